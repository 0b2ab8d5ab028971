#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How a command ended and what it left, as the command tells it beside its messages: the
// history, the exit status and the alerts are made from this, never from what was shown, so that
// no changed word or translation can change them.
struct RunOutcome {
    // A file the run made or read, as it names it.
    struct File {
        QString drivePath;  // "E:\VH612132026.zip"
        QString realPath;   // where it lies here
        qint64 size = -1;
        bool verified = false;
        bool encrypted = false;
    };

    bool succeeded = false;      // the command did what it was asked
    bool backedUp = false;       // a backup was made and is good, whatever came after it
    bool offsiteFailed = false;  // the off-site copy of that backup failed
    std::optional<File> archive;
    QString offsite;         // the copy there ("remote:folder/name"); empty: none was made or found
    QString offsiteChecked;  // how it was checked there
    QStringList removed;     // what retention removed: drive paths here, remote paths there

    // Where the run ended well: it did what it was asked, and nothing after that failed.
    bool good() const { return succeeded && !offsiteFailed; }
};
