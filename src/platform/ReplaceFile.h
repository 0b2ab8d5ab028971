#pragma once

#include "Failure.h"

#include <QString>

#include <sys/types.h>

// Puts replacement in the place of target in one rename, after flushing it to the device and
// giving it target's permission bits, owner and group, so that target names either file at every
// moment.
Result<void> ReplaceFile(const QString& replacement, const QString& target);

// Renames from to to unless to exists (errno EEXIST then), also on file systems that refuse the
// atomic form; true when renamed.
bool RenameNoReplace(const char* from, const char* to);

// Gives file the owner and group of the regular file target, where target exists; fails, changing
// nothing, when this user may not give them.
Result<void> GiveOwnerOf(const QString& target, const QString& file);

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask();

// Flushes a file, or a folder's list of names, to the device.
Result<void> FlushToDevice(const QString& path);
