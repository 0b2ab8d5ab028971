#pragma once

#include <QString>

// Everything that can end a zip run other than success.
enum class ZipFailure {
    RunInProgress,
    ArchiveMissing,
    ArchiveUnreadable,
    DestinationUnusable,
    NothingToStore,
    EntryMissing,
    EmptyArchive,
    NotAZip,
    DamagedDirectory,
    Truncated,
    CannotSeek,
    DataDamaged,
    EntryEncrypted,
    MethodUnsupported,
    EntryTooLarge,
    TempCreate,
    TempWrite,
    ArchiveWrite,
    FinalMove,
    SourceUnreadable,
    FileInUse,
    OverwriteRefused,
    OutOfMemory,
    DiskPromptCancelled,
    Stopped,  // a stop signal came
    Unexpected,
};

namespace ZipResult {
constexpr qint32 Success = 0;
}

// The result code that a failure ends its run with.
qint32 ResultCode(ZipFailure failure);

// A short description of a result code, for the results list.
QString DescribeZipResult(qint32 code);
