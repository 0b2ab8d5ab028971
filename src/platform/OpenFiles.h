#pragma once

#include <QString>

// Whether another process has the file open, found the way fuser finds it: through the open
// descriptors that /proc lists. Processes this user may not look into are not seen.
bool IsOpenByAnotherProcess(const QString& path);
