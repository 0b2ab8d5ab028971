/*
 * Serves one zip entry to libzip through its source callback. The first read starts the parallel
 * compressor. read hands out the bytes of pending, refill fetches each next deflated piece, and
 * seal encrypts it where a sealer is set and counts what is stored. fail keeps the reason for the
 * caller and the libzip error that ZIP_SOURCE_ERROR returns.
 */
#include "DeflatedSource.h"

#include "platform/StopSignal.h"
#include "platform/SystemFailure.h"

#include <libdeflate.h>
#include <zlib.h>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

DeflatedSource::~DeflatedSource() {
    // The threads first: they read from the descriptor.
    deflate.reset();
    if (fd >= 0)
        ::close(fd);
    zip_error_fini(&error);
}

void DeflatedSource::start() {
    const int source = fd;
    const FaultPoint& point = fault;
    // A read of zero marks the source's end, and EINTR is retried so that a signal does not make
    // the entry unreadable.
    ParallelDeflate::Reader fromDescriptor = [source](char* buffer,
                                                      qint64 length) -> Result<qint64> {
        for (;;) {
            const ssize_t got = ::read(source, buffer, size_t(length));
            if (got >= 0)
                return qint64(got);
            if (errno != EINTR)
                return SystemFailure(errno);
        }
    };
    // A caller's reader takes the place of the descriptor, and each read first passes the fault
    // point. The point is captured by reference, so this object must outlive the compressor.
    deflate = std::make_unique<ParallelDeflate>(
        [read = reader ? reader : std::move(fromDescriptor), &point](
            char* buffer, qint64 length) -> Result<qint64> {
            Reach(point, "source read");
            return read(buffer, length);
        },
        level, 0, ParallelDeflate::kBlockSize, fault);
}

zip_int64_t DeflatedSource::fail(ZipFailure why, int zipError, int system) {
    failure = why;
    systemError = system;
    zip_error_set(&error, zipError, system);
    // -1 tells libzip the call failed, and libzip then asks for the reason through
    // ZIP_SOURCE_ERROR.
    return -1;
}

std::optional<zip_int64_t> DeflatedSource::refill() {
    // Checked before every piece, so a stop takes effect within one piece.
    if (StopSignal::requested())
        return fail(ZipFailure::Stopped, ZIP_ER_CANCELLED);
    Result<std::optional<QByteArray>> piece = deflate->next();
    if (!piece) {
        const int number = piece.failure().number;
        // zlib's codes are negative and errno values positive, so one number tells them apart. Any
        // other errno is a read error of the source and is kept as the system error.
        if (number == ENOMEM || number == Z_MEM_ERROR)
            return fail(ZipFailure::OutOfMemory, ZIP_ER_MEMORY);
        if (number == Z_ERRNO)
            return fail(ZipFailure::Unexpected, ZIP_ER_INTERNAL);
        return fail(ZipFailure::SourceUnreadable, ZIP_ER_READ, number);
    }
    if (!piece->has_value()) {
        finished = true;
        // The file changed while it was read: the copy would not be the file.
        if (qint64(deflate->bytesIn()) != size)
            return fail(ZipFailure::SourceUnreadable, ZIP_ER_READ);
        pending.clear();
        offset = 0;
        // Sealed with pending empty, so that a sealer's trailer is still handed out. With no
        // sealer nothing is left, and read stops.
        return seal(true);
    }
    pending = std::move(**piece);
    offset = 0;
    onProgress(qint64(deflate->bytesIn()));
    return seal(false);
}

std::optional<zip_int64_t> DeflatedSource::seal(bool last) {
    if (sealer) {
        const bool first = storedBytes == 0;
        if (Result<void> sealed = sealer->seal(pending.data(), pending.size()); !sealed)
            return fail(ZipFailure::Unexpected, ZIP_ER_INTERNAL);
        // first is decided before storedBytes grows, so only the first piece gets the header, and
        // an empty source's single final call adds both header and trailer. The header is
        // prepended after sealing, so it is not encrypted.
        if (first)
            pending.prepend(sealer->header());
        if (last) {
            Result<QByteArray> code = sealer->trailer();
            if (!code)
                return fail(ZipFailure::Unexpected, ZIP_ER_INTERNAL);
            pending.append(*code);
        }
    }
    storedCrc = libdeflate_crc32(storedCrc, pending.constData(), size_t(pending.size()));
    storedBytes += quint64(pending.size());
    return std::nullopt;
}

zip_int64_t DeflatedSource::read(char* data, zip_uint64_t length) {
    if (!deflate)
        start();
    zip_uint64_t copied = 0;
    while (copied < length) {
        if (offset == pending.size()) {
            // A short count, and then zero, tells libzip the stream has ended.
            if (finished)
                break;
            if (const std::optional<zip_int64_t> failed = refill())
                return *failed;
            continue;
        }
        const qsizetype take =
            std::min<qsizetype>(pending.size() - offset, qsizetype(length - copied));
        memcpy(data + copied, pending.constData() + offset, size_t(take));
        offset += take;
        copied += zip_uint64_t(take);
    }
    return zip_int64_t(copied);
}

zip_int64_t DeflatedSource::stat(void* data) {
    auto* st = static_cast<zip_stat_t*>(data);
    zip_stat_init(st);
    st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
    st->size = zip_uint64_t(size);
    st->comp_method = ZIP_CM_DEFLATE;
    st->mtime = mtime;
    if (sealer) {
        // Already encrypted: libzip stores it as it comes and writes the entry's AES record.
        st->valid |= ZIP_STAT_ENCRYPTION_METHOD;
        st->encryption_method = ZIP_EM_AES_256;
    }
    // Until the last piece, neither the checksum nor the stored size is known.
    if (finished) {
        st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
        // An AE-2 entry keeps no checksum of its plaintext, which would tell of it: the
        // authentication code stands for it.
        st->crc = sealer ? 0 : deflate->crc();
        st->comp_size = storedBytes;
    }
    return sizeof(*st);
}

zip_int64_t DeflatedSource::handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            // FREE deletes nothing: the object's owner destroys it.
            return 0;
        case ZIP_SOURCE_READ:
            return read(static_cast<char*>(data), length);
        case ZIP_SOURCE_STAT:
            return stat(data);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error, data, length);
        case ZIP_SOURCE_SUPPORTS:
            // No seek command is offered, so libzip reads the stream once from front to back.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&error, ZIP_ER_INVAL, 0);
            return -1;
    }
}

zip_int64_t DeflatedSource::callback(void* state, void* data, zip_uint64_t length,
                                     zip_source_cmd_t command) {
    auto* self = static_cast<DeflatedSource*>(state);
    try {
        return self->handle(data, length, command);
    } catch (const std::bad_alloc&) {
        return self->fail(ZipFailure::OutOfMemory, ZIP_ER_MEMORY);
    } catch (...) {
        return self->fail(ZipFailure::Unexpected, ZIP_ER_INTERNAL);
    }
}
