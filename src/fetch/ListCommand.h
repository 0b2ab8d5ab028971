#pragma once

#include "alerts/RunHistory.h"
#include "archive/ZipComponent.h"
#include "backup/OffsiteCopy.h"
#include "platform/DriveMap.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A backup on a drive of the drive map.
struct BackupHere {
    QString drivePath;  // "E:\VH612132026.zip"
    QString path;       // where it lies here
    qint64 size = -1;
    QDateTime modified;
    bool verified = false;   // a run read it back whole, as the history tells
    bool encrypted = false;  // its entries are encrypted
};

// A backup there, and how it compares with the backup of its name here.
struct BackupThere {
    CopyThere copy;
    enum class Here { None, Same, Different, NotCompared } here = Here::None;
    QString hereAs;  // the drive path of the backup of its name here
};

// Every backup of this host folder that the utility can reach.
struct BackupListing {
    QList<BackupHere> here;  // newest first
    QString remote;          // empty: no off-site copies are set up
    QList<BackupThere> there;
    std::optional<QString> unreachable;  // why the copies there could not be listed

    // The table, one backup a line, as --list prints it.
    QString text() const;
};

// vh6backup --list: the backups on the drives of the drive map and there. It only reads, and so
// runs beside a run that holds the host folder.
BackupListing ListBackups(const HostSettings& settingsFile, const DriveMap& drives,
                          RemoteStore& store, ZipComponent& zip, const QList<RunRecord>& history);
