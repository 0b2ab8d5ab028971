#include "ZipReadBack.h"

#include "DeflatedSource.h"
#include "ZipReading.h"
#include "platform/StopSignal.h"

#include <libdeflate.h>
#include <zip.h>

using namespace ZipReading;

namespace {

// Whether the directory's record of an entry is the stream its source made.
bool recordedAsMade(zip_t* archive, zip_uint64_t index, const DeflatedSource& data) {
    if (!data.deflate || !data.finished)
        return false;
    zip_stat_t st;
    return zip_stat_index(archive, index, 0, &st) == 0 && qint64(st.size) == data.size &&
           st.crc == data.deflate->crc() && st.comp_size == data.deflate->bytesOut() &&
           st.comp_method == ZIP_CM_DEFLATE && QString::fromUtf8(st.name) == data.name;
}

// Reads the stored stream itself, as the file holds it, against the checksum of what was made.
// readBack counts what every stream read so far gave, of total.
ZipOutcome readStream(zip_t* archive, zip_uint64_t index, const DeflatedSource& data,
                      QByteArray& buffer, qint64& readBack, qint64 total, ZipRun& run) {
    EntryHandle entry(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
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
    if (entryTotal != data.deflate->bytesOut() || crc != data.deflate->streamCrc())
        return ZipFailure::ArchiveWrite;
    return std::nullopt;
}

}  // namespace

ZipOutcome ReadBack(const QString& path,
                    const std::vector<std::unique_ptr<DeflatedSource>>& sources, ZipRun& run) {
    int error = 0;
    ArchiveHandle written(zip_open(native(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!written || zip_get_num_entries(written.get(), 0) != zip_int64_t(sources.size()))
        return ZipFailure::ArchiveWrite;
    qint64 compressedTotal = 0;
    for (const auto& data : sources)
        compressedTotal += qint64(data->deflate ? data->deflate->bytesOut() : 0);
    QByteArray buffer(kReadBuffer, Qt::Uninitialized);
    qint64 readBack = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!recordedAsMade(written.get(), i, *sources[i]))
            return ZipFailure::ArchiveWrite;
        if (ZipOutcome read =
                readStream(written.get(), i, *sources[i], buffer, readBack, compressedTotal, run))
            return read;
    }
    return std::nullopt;
}
