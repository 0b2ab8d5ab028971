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
    EntryEncrypted,     // in a way this component cannot read
    PassphraseRefused,  // encrypted, and the passphrase given (or none) does not open it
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

// An encrypted archive that the passphrase given does not open: a code of this utility's own,
// past those the platform's component numbered.
inline constexpr qint32 kPassphraseRefused = 532;

// The result code that a failure ends its run with.
qint32 ResultCode(ZipFailure failure);

// A short description of a result code, for the results list.
QString DescribeZipResult(qint32 code);
