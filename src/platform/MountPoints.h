#pragma once

#include <QString>
#include <QStringList>

// Where the system says what it mounts (fstab, the administrator's systemd mount units) and what
// is mounted now.
struct MountTables {
    QString fstab = QStringLiteral("/etc/fstab");
    QStringList unitFolders = {QStringLiteral("/etc/systemd/system")};
    QString mounted = QStringLiteral("/proc/self/mountinfo");
};

// The mount point that folder lies under which the system knows of but that nothing is mounted
// on now (a backup disk that is not plugged in leaves an empty folder of the disk below); empty
// where folder lies on what is mounted.
QString UnmountedMountPointOf(const QString& folder, const MountTables& tables = {});
