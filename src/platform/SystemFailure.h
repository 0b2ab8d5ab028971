#pragma once

#include "Failure.h"

// The failure of the last system call, as {errno, its text}.
Failure SystemFailure(int error);

// A failed file operation as the host's platform numbered it (53 file not found, 70 permission
// denied, 61 disk full, 75 path/file access error, 76 path not found).
Failure FileOperationFailure(int error);

// What a system error means, in a few words a user understands: "the disk is full" for ENOSPC.
QString SystemReason(int error);

// A size as a user reads it: "45.3 kB", "71.2 MB", "12.3 GB".
QString ReadableSize(qint64 bytes);
