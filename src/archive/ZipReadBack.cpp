#include "ZipReadBack.h"

#include "DeflatedSource.h"
#include "ZipReading.h"
#include "platform/StopSignal.h"

#include <libdeflate.h>
#include <zip.h>

using namespace ZipReading;

namespace {

// Whether the directory's record of an entry is the stream its source made, encrypted where a
// passphrase was given.
bool recordedAsMade(zip_t* archive, zip_uint64_t index, const DeflatedSource& data,
                    bool encrypted) {
    if (!data.deflate || !data.finished)
        return false;
    zip_stat_t st;
    const zip_uint16_t method = encrypted ? ZIP_EM_AES_256 : ZIP_EM_NONE;
    if (zip_stat_index(archive, index, 0, &st) != 0)
        return false;
    const bool checksum = encrypted ? authenticatedOnly(st) : st.crc == data.deflate->crc();
    return qint64(st.size) == data.size && checksum && st.comp_size == data.storedBytes &&
           st.encryption_method == method && st.comp_method == ZIP_CM_DEFLATE &&
           QString::fromUtf8(st.name) == data.name;
}

// Reads the stored stream itself, as the file holds it (encrypted where it was stored so),
// against the checksum of what was made; an encrypted one must also open with the passphrase.
// readBack counts what every stream read so far gave, of total.
ZipOutcome readStream(zip_t* archive, zip_uint64_t index, const DeflatedSource& data,
                      const Secret& passphrase, QByteArray& buffer, qint64& readBack, qint64 total,
                      ZipRun& run) {
    if (!passphrase.isEmpty() && !EntryHandle(openEntry(archive, index, 0, passphrase)))
        return ZipFailure::ArchiveWrite;
    EntryHandle entry(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED | ZIP_FL_ENCRYPTED));
    if (!entry)
        return ZipFailure::ArchiveWrite;
    quint64 entryTotal = 0;
    quint32 crc = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(entry.get(), buffer.data(), zip_uint64_t(buffer.size()));
        if (got < 0)
            return ZipFailure::ArchiveWrite;
        if (got == 0)
            break;
        if (StopSignal::requested())
            return ZipFailure::Stopped;
        crc = libdeflate_crc32(crc, buffer.constData(), size_t(got));
        entryTotal += quint64(got);
        readBack += got;
        run.progress(data.name, readBack, total, kCompressShare, 100);
    }
    if (entryTotal != data.storedBytes || crc != data.storedCrc)
        return ZipFailure::ArchiveWrite;
    return std::nullopt;
}

}  // namespace

ZipOutcome ReadBack(const QString& path,
                    const std::vector<std::unique_ptr<DeflatedSource>>& sources,
                    const Secret& passphrase, ZipRun& run) {
    int error = 0;
    ArchiveHandle written(zip_open(native(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!written || zip_get_num_entries(written.get(), 0) != zip_int64_t(sources.size()))
        return ZipFailure::ArchiveWrite;
    qint64 compressedTotal = 0;
    for (const auto& data : sources)
        compressedTotal += qint64(data->storedBytes);
    QByteArray buffer(kReadBuffer, Qt::Uninitialized);
    qint64 readBack = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!recordedAsMade(written.get(), i, *sources[i], !passphrase.isEmpty()))
            return ZipFailure::ArchiveWrite;
        if (ZipOutcome read = readStream(written.get(), i, *sources[i], passphrase, buffer,
                                         readBack, compressedTotal, run))
            return read;
    }
    return std::nullopt;
}
