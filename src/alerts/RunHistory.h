#pragma once

#include "platform/Failure.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// One run of the utility, as the history keeps it.
struct RunRecord {
    QDateTime start;         // UTC
    QDateTime end;           // UTC
    QString frontEnd;        // "window", "headless"
    QString command;         // "backup", "restore", "verify", "report", "alert"
    QString drive;           // the backup drive's letter, where there is one
    QString archive;         // the archive made or read, by its drive path
    QString archivePath;     // where the archive made lies here; empty: unknown
    qint64 size = -1;        // its size in bytes; -1: unknown
    bool verified = false;   // the archive made was read back whole
    bool encrypted = false;  // its entries are encrypted
    bool success = false;
    QString title;  // the outcome's message
    QString text;
    QStringList lines;       // what was said after it: the archive, the cause, the off-site copy
    QString offsite;         // where the off-site copy of the backup went; empty: none was made
    QString offsiteChecked;  // how that copy was checked there
    bool backedUp = false;   // the backup itself was made and good, whatever came after it
    int exitStatus = -1;     // of a run without the window; -1: none
    QStringList causes;      // the causes the system gave for a failure
    QStringList removed;     // what retention removed, here and there

    double seconds() const { return double(start.msecsTo(end)) / 1000.0; }
};

// The runs of a host folder, one line of JSON each, in a file in the host folder that every
// user's runs append to. Appending takes one write, so that two runs ending at once never mix
// their lines; a line that is damaged or not ours is passed over.
class RunHistory {
public:
    // The file is cut back to the newest `keep` records once it grows past maxBytes.
    explicit RunHistory(QString path, qint64 maxBytes = kMaxBytes, int keep = kKeep)
        : m_path(std::move(path)), m_maxBytes(maxBytes), m_keep(keep) {}
    static QString pathFor(const QString& hostFolder);

    Result<void> append(const RunRecord& record);
    // Oldest first.
    QList<RunRecord> read() const;
    // The records, and who owns the file they were read from.
    struct Reading {
        QList<RunRecord> records;
        uid_t owner = 0;
        bool exists = false;
    };
    Reading readWithOwner() const;
    // The records that bytes hold, oldest first: whatever another user wrote there.
    static QList<RunRecord> parse(const QByteArray& bytes);
    const QString& path() const { return m_path; }

    // A few thousand runs: years of nightly backups.
    static constexpr qint64 kMaxBytes = 2 << 20;
    static constexpr int kKeep = 4000;
    // What is read of it at the most: a history grown far past its size is read from its end.
    static constexpr qint64 kMaxRead = 16 << 20;

private:
    void trim(int fd);

    QString m_path;
    qint64 m_maxBytes;
    int m_keep;
};
