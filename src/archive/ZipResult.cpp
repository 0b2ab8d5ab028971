/*
 * Maps each ZipFailure to the result code its run ends with, and each result code to a short text
 * for the results list. ResultCode and DescribeZipResult each do a linear scan of their own table,
 * and the two tables are independent of each other. Several failures share one code:
 * ArchiveMissing, ArchiveUnreadable and DestinationUnusable all give 503. The code alone therefore
 * cannot tell which failure ended a run.
 */
#include "ZipResult.h"

#include <array>
#include <utility>

namespace {

// Every failure and the code it is reported with: the closest meaning among the codes the
// utility's messages explain.
constexpr std::array<std::pair<ZipFailure, qint32>, 27> kCodes = {{
    {ZipFailure::RunInProgress, 516},
    {ZipFailure::ArchiveMissing, 503},
    {ZipFailure::ArchiveUnreadable, 503},
    {ZipFailure::DestinationUnusable, 503},
    {ZipFailure::NothingToStore, 509},
    {ZipFailure::EntryMissing, 509},
    {ZipFailure::EmptyArchive, 500},
    {ZipFailure::NotAZip, 519},
    {ZipFailure::DamagedDirectory, 519},
    {ZipFailure::Truncated, 502},
    {ZipFailure::CannotSeek, 501},
    {ZipFailure::DataDamaged, 505},
    {ZipFailure::EntryEncrypted, 505},
    {ZipFailure::MethodUnsupported, 505},
    {ZipFailure::EntryTooLarge, 506},
    {ZipFailure::TempCreate, 504},
    {ZipFailure::TempWrite, 506},
    {ZipFailure::ArchiveWrite, 507},
    {ZipFailure::FinalMove, 508},
    {ZipFailure::SourceUnreadable, 527},
    {ZipFailure::FileInUse, 527},
    {ZipFailure::OverwriteRefused, 527},
    {ZipFailure::OutOfMemory, 511},
    {ZipFailure::DiskPromptCancelled, 517},
    {ZipFailure::Stopped, 518},
    {ZipFailure::Unexpected, 999},
    {ZipFailure::PassphraseRefused, kPassphraseRefused},
}};

// The text is a UTF-16 literal, so QString::fromUtf16 reads it as it stands.
struct Description {
    qint32 code;
    const char16_t* text;
};

// This table covers more codes than kCodes ever produces, such as 0, 1, 510 and 512 to 515, so
// DescribeZipResult can describe any of them.
constexpr Description kDescriptions[] = {
    {0, u"The operation completed successfully."},
    {1, u"A backup is already in progress."},
    {500, u"The zip file is empty."},
    {501, u"The zip file cannot be positioned."},
    {502, u"The zip file ends too early."},
    {503, u"The zip file cannot be opened or created there."},
    {504, u"The temporary file cannot be created."},
    {505, u"The data in the zip file are damaged or cannot be read."},
    {506, u"The temporary file cannot be written."},
    {507, u"The zip file cannot be written."},
    {508, u"The temporary file cannot be moved into place."},
    {509, u"There is no such file to process."},
    {510, u"A spanned zip file cannot be updated."},
    {511, u"Out of memory."},
    {512, u"A value is too small."},
    {513, u"The self-extractor cannot be found."},
    {514, u"The self-extractor cannot be read."},
    {515, u"A spanned or split zip file cannot be changed."},
    {516, u"Another operation is running."},
    {517, u"Cancelled at a disk prompt."},
    {518, u"The operation was aborted."},
    {519, u"This is not a valid zip file."},
    {526, u"There were warnings."},
    {527, u"Files were skipped because of errors."},
    {528, u"Cancelled at a disk prompt."},
    {529, u"Files cannot be removed without a temporary file."},
    {531, u"No message."},
    {kPassphraseRefused, u"The passphrase does not open this archive."},
    {999, u"An unexpected error occurred."},
};

}  // namespace

// kCodes' type fixes its size at 27, one entry per ZipFailure. A new failure needs both a new
// entry and a larger size, because an initializer beyond the size does not compile.
qint32 ResultCode(ZipFailure failure) {
    for (const auto& [kind, code] : kCodes) {
        if (kind == failure)
            return code;
    }
    // A failure missing from the table reports 999, the same code as Unexpected.
    return 999;
}

QString DescribeZipResult(qint32 code) {
    for (const Description& d : kDescriptions) {
        if (d.code == code)
            return QString::fromUtf16(d.text);
    }
    // A code missing from the table still gets a line: 530, for example, gives "Unknown result
    // 530."
    return QStringLiteral("Unknown result %1.").arg(code);
}
