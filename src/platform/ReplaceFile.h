#pragma once

#include "Failure.h"

#include <QString>

// Puts replacement in the place of target in one rename, after flushing it to the device and
// giving it target's permission bits, owner and group, so that target names either file at every
// moment.
Result<void> ReplaceFile(const QString& replacement, const QString& target);

// Flushes a file, or a folder's list of names, to the device.
Result<void> FlushToDevice(const QString& path);
