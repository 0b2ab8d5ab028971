#pragma once

#include <QString>
#include <QStringList>

// Whether another process has the file open, found the way fuser finds it: through the open
// descriptors that /proc lists. Processes this user may not look into are not seen.
bool IsOpenByAnotherProcess(const QString& path);

// Whether this process has the file open: that the file a library opened by its name is the one
// at the name now.
bool IsOpenInThisProcess(const QString& path);

// Whether another process holds a lock on the file (fcntl, flock or open-file-description locks),
// found in /proc/locks, which shows every user's locks.
bool IsLockedByAnotherProcess(const QString& path);

// A process that has a file open or locked: its program's name, and the process described.
struct Holder {
    QString program;
    QString description;
};
QList<Holder> HoldingProcesses(const QString& path);

// Who holds the file, as /proc shows them: "sqlite3 (process 4711, user office)", one for each
// other process that has it open or locked; empty where none can be seen.
QStringList HoldersOf(const QString& path);

// A path as it really is, never through a drive-map entry: the nearest part that exists made
// canonical, the rest as it was.
QString RealPath(const QString& path);
