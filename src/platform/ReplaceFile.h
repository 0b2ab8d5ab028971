#pragma once

#include "Failure.h"
#include "OwnFiles.h"

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// Puts replacement, a file in a folder of the run's own, in the place of target in one rename,
// after flushing it to the device and giving it target's permission bits, owner and group, so
// that target names either file at every moment. Only the file the run made moves: replacement
// must still be that regular file (expected), else nothing is changed and it fails with EPERM.
Result<void> ReplaceFile(const FileAt& replacement, const FileIdentity& expected,
                         const QString& target);

// The identity of the regular file at entry, which must belong to this user; EPERM otherwise.
Result<FileIdentity> IdentityOfOwnFile(const FileAt& entry);

// Renames from to to unless to exists (errno EEXIST then), also on file systems that refuse the
// atomic form; true when renamed.
bool RenameNoReplace(const char* from, const char* to);

// Gives file the owner and group of the regular file target, where target exists; fails, changing
// nothing, when this user may not give them.
Result<void> GiveOwnerOf(const QString& target, const FileAt& file);

// Whether this process may give a file of its own the owner and group of the regular file at
// path (nothing to give where there is none): root may, and an owner who is in the group.
bool MayGiveOwnerOf(const QString& path);
// The same for the owner and group that st names.
bool MayGiveOwnerAndGroup(const struct stat& st);

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask();

// Flushes a file, or a folder's list of names, to the device.
Result<void> FlushToDevice(const QString& path);
