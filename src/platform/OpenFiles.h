#pragma once

#include <QString>

// Whether another process has the file open, found the way fuser finds it: through the open
// descriptors that /proc lists. Processes this user may not look into are not seen.
bool IsOpenByAnotherProcess(const QString& path);

// Whether another process holds a lock on the file (fcntl, flock or open-file-description locks),
// found in /proc/locks, which shows every user's locks.
bool IsLockedByAnotherProcess(const QString& path);
