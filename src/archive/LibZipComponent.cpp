#include "LibZipComponent.h"

#include "CheckedWriter.h"
#include "ParallelDeflate.h"
#include "platform/FileNames.h"
#include "platform/OpenFiles.h"
#include "platform/PhaseTimer.h"
#include "platform/StagedFile.h"
#include "platform/StopSignal.h"
#include "platform/SystemFailure.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStorageInfo>

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace {

constexpr qint64 kReadBuffer = 1 << 20;
// The share of the bar that compressing takes; reading the archive back takes the rest.
constexpr int kCompressShare = 95;

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool isUsableName(const QString& name) {
    return !name.isEmpty() && name != u'.' && name != QStringLiteral("..");
}

bool writableFolder(const QString& folder) {
    const QFileInfo info(folder);
    return info.isDir() && ::access(native(folder).constData(), W_OK | X_OK) == 0;
}

// Why a folder cannot take new files, as the system says it.
int folderError(const QString& folder) {
    struct stat st {};
    if (::stat(native(folder).constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return ::access(native(folder).constData(), W_OK | X_OK) == 0 ? 0 : errno;
}

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

// libzip's error while reading an entry's data, in our terms.
ZipFailure readFailure(int zipError) {
    switch (zipError) {
        case ZIP_ER_MEMORY:
            return ZipFailure::OutOfMemory;
        case ZIP_ER_EOF:
        case ZIP_ER_READ:
            return ZipFailure::Truncated;
        case ZIP_ER_SEEK:
            return ZipFailure::CannotSeek;
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return ZipFailure::EntryEncrypted;
        case ZIP_ER_COMPNOTSUPP:
            return ZipFailure::MethodUnsupported;
        default:
            return ZipFailure::DataDamaged;
    }
}

// Whether the file still ends in an end-of-central-directory record. A zip whose local headers
// are there but whose end is gone was cut short; anything else libzip refuses is damaged.
bool hasEndRecord(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 tail = std::min<qint64>(file.size(), 65535 + 22);
    file.seek(file.size() - tail);
    const QByteArray end = file.read(tail);
    const qsizetype at = end.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    return at >= 0 && end.size() - at >= 22;
}

bool startsLikeZip(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArrayLiteral("PK\x03\x04");
}

ZipFailure openFailure(int zipError, const QString& path) {
    switch (zipError) {
        case ZIP_ER_NOENT:
        case ZIP_ER_OPEN:
            return ZipFailure::ArchiveUnreadable;
        case ZIP_ER_MEMORY:
            return ZipFailure::OutOfMemory;
        case ZIP_ER_SEEK:
            return ZipFailure::CannotSeek;
        case ZIP_ER_NOZIP:
        case ZIP_ER_INCONS:
        case ZIP_ER_READ:
        case ZIP_ER_EOF:
            if (!hasEndRecord(path) && startsLikeZip(path))
                return ZipFailure::Truncated;
            return zipError == ZIP_ER_NOZIP ? ZipFailure::NotAZip : ZipFailure::DamagedDirectory;
        default:
            return ZipFailure::DamagedDirectory;
    }
}

bool isSymbolicLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The stream that libzip stores as the entry: deflated already, so libzip copies it unchanged.
// The compressor and its check start when libzip first reads, so that only one entry's threads
// run at a time.
struct DeflatedSource {
    QString name;
    int fd = -1;
    qint64 size = 0;
    time_t mtime = 0;
    mode_t mode = 0;
    FaultPoint fault;
    int level = kBackupLevel;
    std::unique_ptr<ParallelDeflate> deflate;
    QByteArray pending;
    qsizetype offset = 0;
    bool finished = false;
    std::optional<ZipFailure> failure;
    int systemError = 0;
    zip_error_t error{};
    std::function<void(qint64)> onProgress;

    DeflatedSource() { zip_error_init(&error); }
    ~DeflatedSource() {
        // The threads first: they read from the descriptor.
        deflate.reset();
        if (fd >= 0)
            ::close(fd);
        zip_error_fini(&error);
    }
    DeflatedSource(const DeflatedSource&) = delete;
    DeflatedSource& operator=(const DeflatedSource&) = delete;

    void start() {
        const int source = fd;
        const FaultPoint& point = fault;
        deflate = std::make_unique<ParallelDeflate>(
            [source, &point](char* buffer, qint64 length) -> Result<qint64> {
                Reach(point, "source read");
                for (;;) {
                    const ssize_t got = ::read(source, buffer, size_t(length));
                    if (got >= 0)
                        return qint64(got);
                    if (errno != EINTR)
                        return SystemFailure(errno);
                }
            },
            level, 0, ParallelDeflate::kBlockSize, fault);
    }

    zip_int64_t fail(ZipFailure why, int zipError, int system = 0) {
        failure = why;
        systemError = system;
        zip_error_set(&error, zipError, system);
        return -1;
    }

    zip_int64_t read(char* data, zip_uint64_t length) {
        if (!deflate)
            start();
        zip_uint64_t copied = 0;
        while (copied < length) {
            if (offset == pending.size()) {
                if (finished)
                    break;
                if (StopSignal::requested())
                    return fail(ZipFailure::Stopped, ZIP_ER_CANCELLED);
                Result<std::optional<QByteArray>> piece = deflate->next();
                if (!piece) {
                    const int number = piece.failure().number;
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
                    continue;
                }
                pending = std::move(**piece);
                offset = 0;
                onProgress(qint64(deflate->bytesIn()));
            }
            const qsizetype take =
                std::min<qsizetype>(pending.size() - offset, qsizetype(length - copied));
            memcpy(data + copied, pending.constData() + offset, size_t(take));
            offset += take;
            copied += zip_uint64_t(take);
        }
        return zip_int64_t(copied);
    }

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_OPEN:
                return 0;
            case ZIP_SOURCE_READ:
                return read(static_cast<char*>(data), length);
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
                st->size = zip_uint64_t(size);
                st->comp_method = ZIP_CM_DEFLATE;
                st->mtime = mtime;
                if (finished) {
                    st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
                    st->crc = deflate->crc();
                    st->comp_size = deflate->bytesOut();
                }
                return sizeof(*st);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error, data, length);
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                      ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                zip_error_set(&error, ZIP_ER_INVAL, 0);
                return -1;
        }
    }

    // No exception may cross libzip's C frames.
    static zip_int64_t callback(void* state, void* data, zip_uint64_t length,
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
};

}  // namespace

void LibZipComponent::ArchiveCloser::operator()(zip* archive) const {
    zip_discard(archive);
}

QString LibZipComponent::DescribeResult(qint32, qint32 resultCode) const {
    return DescribeZipResult(resultCode);
}

void LibZipComponent::progress(const QString& fileName, qint64 done, qint64 total, int from,
                               int to) {
    const int percent = total > 0 ? from + int((to - from) * (done * 1.0 / total)) : to;
    if (percent == m_lastPercent || !m_listener)
        return;
    m_lastPercent = percent;
    m_listener->ProgressUpdate(fileName, qint16(percent));
}

qint32 LibZipComponent::run(ZipActivity activity, const std::function<Outcome(Counts&)>& body) {
    if (m_running)
        return ResultCode(ZipFailure::RunInProgress);
    m_running = true;
    // Whatever happens below, the next run is not refused as running.
    const auto idle = qScopeGuard([this] { m_running = false; });
    m_activity = activity;
    m_lastPercent = -1;
    m_cause.clear();
    Counts counts;
    Outcome outcome;
    try {
        outcome = body(counts);
    } catch (const std::bad_alloc&) {
        outcome = ZipFailure::OutOfMemory;
    } catch (...) {
        outcome = ZipFailure::Unexpected;
    }
    const qint32 code = outcome ? ResultCode(*outcome) : ZipResult::Success;
    if (outcome && (*outcome == ZipFailure::FileInUse || *outcome == ZipFailure::SourceUnreadable ||
                    *outcome == ZipFailure::OverwriteRefused))
        counts.skipped = std::max(counts.skipped, 1);
    m_running = false;
    if (m_listener)
        m_listener->ProcessCompleted(counts.counted, counts.processed, counts.skipped, code);
    return code;
}

void LibZipComponent::noteCause(int error, const QString& path) {
    // The first cause is the one that ended the run; what follows it only says the same.
    if (error != 0 && m_cause.isEmpty())
        m_cause = RealPath(path) + QStringLiteral(": ") + SystemReason(error);
}

qint32 LibZipComponent::CreateArchive(const CreateRequest& request) {
    return run(ZipActivity::Zipping, [&](Counts& counts) { return create(request, counts); });
}

qint32 LibZipComponent::TestArchive(const QString& archivePath) {
    return run(ZipActivity::Unzipping, [&](Counts& counts) { return test(archivePath, counts); });
}

qint32 LibZipComponent::ExtractArchive(const ExtractRequest& request) {
    return run(ZipActivity::Unzipping, [&](Counts& counts) { return extract(request, counts); });
}

namespace {

// Gives a finished archive its name; one that appeared there meanwhile stays, where the request
// asks for that, and the archive takes the next name it is given.
bool place(StagedFile& staged, const CreateRequest& request) {
    const QString readableAs =
        request.readableAs.isEmpty()
            ? request.sourceFolder + u'/' +
                  FileNames::resolveInFolder(request.sourceFolder,
                                             FileNames::bareName(request.fileName))
            : request.readableAs;
    if (!request.nextName) {
        staged.takePermissionsOf(request.archivePath, readableAs);
        return bool(staged.commitAs(request.archivePath));
    }
    staged.takePermissionsOf(QString(), readableAs);
    QString name = request.archivePath;
    while (!name.isEmpty()) {
        const Result<void> placed = staged.commitAsNew(name);
        if (placed)
            return true;
        if (placed.failure().number != EEXIST)
            return false;
        name = request.nextName(name);
    }
    return false;
}

}  // namespace

LibZipComponent::Outcome LibZipComponent::create(const CreateRequest& request, Counts& counts) {
    QStringList files = {FileNames::bareName(request.fileName)};
    for (const QString& extra : request.extraFiles)
        files.append(FileNames::bareName(extra));
    std::vector<std::unique_ptr<DeflatedSource>> sources;
    QStringList paths;
    qint64 total = 0;
    for (const QString& file : files) {
        const QString name =
            sources.empty() && !request.storedAs.isEmpty() ? request.storedAs : file;
        if (!isUsableName(name) || !isUsableName(file))
            return ZipFailure::NothingToStore;
        const QString path =
            request.sourceFolder + u'/' + FileNames::resolveInFolder(request.sourceFolder, file);
        if (!QFileInfo(path).isFile())
            return ZipFailure::NothingToStore;
        paths.append(path);
        auto data = std::make_unique<DeflatedSource>();
        data->name = name;
        data->fault = m_fault;
        data->level = std::clamp(request.level, 0, 12);
        sources.push_back(std::move(data));
    }
    counts.counted = int(sources.size());

    const QString archiveFolder = QFileInfo(request.archivePath).absolutePath();
    if (!writableFolder(archiveFolder)) {
        noteCause(folderError(archiveFolder), archiveFolder);
        return ZipFailure::DestinationUnusable;
    }
    for (const QString& path : paths) {
        if (IsOpenByAnotherProcess(path))
            return ZipFailure::FileInUse;
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        DeflatedSource& data = *sources[i];
        data.fd = ::open(native(paths[qsizetype(i)]).constData(), O_RDONLY | O_CLOEXEC);
        if (data.fd < 0) {
            noteCause(errno, paths[qsizetype(i)]);
            return ZipFailure::SourceUnreadable;
        }
        struct stat sourceStat {};
        if (::fstat(data.fd, &sourceStat) != 0)
            return ZipFailure::SourceUnreadable;
        data.size = sourceStat.st_size;
        data.mtime = sourceStat.st_mtime;
        data.mode = sourceStat.st_mode;
        const qint64 before = total;
        total += data.size;
        data.onProgress = [this, &data, before, &total](qint64 done) {
            progress(data.name, before + done, total, 0, kCompressShare);
        };
    }

    Result<StagedFile> staged = StagedFile::create(archiveFolder);
    if (!staged)
        noteCause(staged.failure().number, archiveFolder);
    if (!staged)
        return staged.failure().number == EACCES || staged.failure().number == EROFS
                   ? ZipFailure::DestinationUnusable
                   : ZipFailure::TempCreate;
    staged->handOver();

    int openError = 0;
    ArchiveHandle archive(
        zip_open(native(staged->path()).constData(), ZIP_CREATE | ZIP_TRUNCATE, &openError));
    if (!archive)
        return openError == ZIP_ER_MEMORY ? ZipFailure::OutOfMemory : ZipFailure::TempCreate;
    for (const auto& data : sources) {
        zip_source_t* entrySource =
            zip_source_function(archive.get(), &DeflatedSource::callback, data.get());
        if (!entrySource)
            return ZipFailure::OutOfMemory;
        const zip_int64_t index = zip_file_add(archive.get(), data->name.toUtf8().constData(),
                                               entrySource, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(entrySource);
            return ZipFailure::Unexpected;
        }
        zip_file_set_mtime(archive.get(), zip_uint64_t(index), data->mtime, 0);
        // An archive unpacked by hand gives the file the permissions it had, not rw-rw-rw-.
        zip_file_set_external_attributes(archive.get(), zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t(S_IFREG | (data->mode & 0777)) << 16);
    }

    PhaseTimer making("archive: deflate and write");
    const int closed = zip_close(archive.get());
    making.end();
    if (closed != 0) {
        for (size_t i = 0; i < sources.size(); ++i) {
            if (sources[i]->failure) {
                noteCause(sources[i]->systemError, paths[qsizetype(i)]);
                return sources[i]->failure;
            }
        }
        const zip_error_t* error = zip_get_error(archive.get());
        if (zip_error_system_type(error) == ZIP_ET_SYS)
            noteCause(zip_error_code_system(error), archiveFolder);
        switch (zip_error_code_zip(error)) {
            case ZIP_ER_MEMORY:
                return ZipFailure::OutOfMemory;
            case ZIP_ER_TMPOPEN:
                return ZipFailure::TempCreate;
            case ZIP_ER_RENAME:
                return ZipFailure::FinalMove;
            default:
                return ZipFailure::ArchiveWrite;
        }
    }
    (void)archive.release();  // zip_close freed it

    // Success is only ever reported for a backup that can be restored: each stream, inflated as
    // it was made, gave back its file, and the archive read back holds exactly those streams.
    PhaseTimer readingBack("archive: read back");
    // What the library left under the temporary name is taken on, and read back, only as the
    // file it wrote: the folder may be one that others write.
    if (Result<void> ours = staged->takeOver(); !ours) {
        noteCause(ours.failure().number, staged->path());
        return ZipFailure::ArchiveWrite;
    }
    int verifyError = 0;
    ArchiveHandle written(zip_open(native(staged->descriptorPath()).constData(),
                                   ZIP_RDONLY | ZIP_CHECKCONS, &verifyError));
    if (!written || zip_get_num_entries(written.get(), 0) != zip_int64_t(sources.size()))
        return ZipFailure::ArchiveWrite;
    qint64 compressedTotal = 0;
    for (const auto& data : sources)
        compressedTotal += qint64(data->deflate ? data->deflate->bytesOut() : 0);
    QByteArray buffer(kReadBuffer, Qt::Uninitialized);
    qint64 readBack = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        const DeflatedSource& data = *sources[i];
        if (!data.deflate || !data.finished)
            return ZipFailure::ArchiveWrite;
        zip_stat_t st;
        if (zip_stat_index(written.get(), i, 0, &st) != 0 || qint64(st.size) != data.size ||
            st.crc != data.deflate->crc() || st.comp_size != data.deflate->bytesOut() ||
            st.comp_method != ZIP_CM_DEFLATE || QString::fromUtf8(st.name) != data.name)
            return ZipFailure::ArchiveWrite;
        ZipFileHandle entry(zip_fopen_index(written.get(), i, ZIP_FL_COMPRESSED));
        if (!entry)
            return ZipFailure::ArchiveWrite;
        quint64 entryTotal = 0;
        quint32 crc = 0;
        for (;;) {
            const zip_int64_t got =
                zip_fread(entry.get(), buffer.data(), zip_uint64_t(buffer.size()));
            if (got < 0)
                return ZipFailure::ArchiveWrite;
            if (got == 0)
                break;
            if (StopSignal::requested())
                return ZipFailure::Stopped;
            crc = libdeflate_crc32(crc, buffer.constData(), size_t(got));
            entryTotal += quint64(got);
            readBack += got;
            progress(data.name, readBack, compressedTotal, kCompressShare, 100);
        }
        if (entryTotal != data.deflate->bytesOut() || crc != data.deflate->streamCrc())
            return ZipFailure::ArchiveWrite;
    }
    written.reset();
    readingBack.end();
    if (request.readyToPlace && !request.readyToPlace())
        return ZipFailure::Stopped;

    const PhaseTimer placing("archive: flush and rename");
    if (!place(*staged, request)) {
        noteCause(errno, archiveFolder);
        return ZipFailure::FinalMove;
    }
    progress(sources.front()->name, 1, 1, 100, 100);
    counts.processed = int(sources.size());
    return std::nullopt;
}

LibZipComponent::Outcome LibZipComponent::copyEntry(zip_t* archive, quint64 index,
                                                    const zip_stat_t& st, CheckedWriter& writer,
                                                    const QString& name) {
    const qint64 size = qint64(st.size);
    // Deflated and stored data are inflated here, in large steps, while the writer writes;
    // anything else goes through libzip's own decompression.
    const bool inflateHere = st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_STORE;
    ZipFileHandle entry(zip_fopen_index(archive, index, inflateHere ? ZIP_FL_COMPRESSED : 0));
    if (!entry)
        return readFailure(zip_error_code_zip(zip_get_error(archive)));

    z_stream stream{};
    const bool deflated = st.comp_method == ZIP_CM_DEFLATE;
    if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return ZipFailure::OutOfMemory;
    const auto endStream = qScopeGuard([&] {
        if (deflated)
            inflateEnd(&stream);
    });

    QByteArray in(kReadBuffer, Qt::Uninitialized);
    QByteArray out = writer.take();
    qsizetype filled = 0;
    qint64 total = 0;
    bool streamEnded = !deflated;
    const auto flush = [&]() -> Outcome {
        total += filled;
        // More data than the entry claims is a bomb or damage; either way not the database.
        if (total > size)
            return ZipFailure::DataDamaged;
        out.resize(filled);
        Reach(m_fault, "entry write");
        if (!writer.submit(std::move(out)))
            return ZipFailure::TempWrite;
        out = writer.take();
        filled = 0;
        progress(name, total, size, 0, 100);
        return std::nullopt;
    };

    for (;;) {
        if (StopSignal::requested())
            return ZipFailure::Stopped;
        const zip_int64_t got = zip_fread(entry.get(), in.data(), zip_uint64_t(in.size()));
        if (got < 0)
            return readFailure(zip_error_code_zip(zip_file_get_error(entry.get())));
        if (got == 0)
            break;
        if (!inflateHere || !deflated) {
            for (qsizetype at = 0; at < got;) {
                const qsizetype take = std::min<qsizetype>(got - at, out.size() - filled);
                memcpy(out.data() + filled, in.constData() + at, size_t(take));
                filled += take;
                at += take;
                if (filled == out.size()) {
                    if (Outcome failed = flush(); failed)
                        return failed;
                }
            }
            continue;
        }
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = uInt(got);
        while (stream.avail_in > 0) {
            if (streamEnded)
                return ZipFailure::DataDamaged;  // bytes after the end of the stream
            stream.next_out = reinterpret_cast<Bytef*>(out.data() + filled);
            stream.avail_out = uInt(out.size() - filled);
            const int status = inflate(&stream, Z_NO_FLUSH);
            filled = out.size() - stream.avail_out;
            if (status == Z_STREAM_END)
                streamEnded = true;
            else if (status == Z_MEM_ERROR)
                return ZipFailure::OutOfMemory;
            else if (status != Z_OK && status != Z_BUF_ERROR)
                return ZipFailure::DataDamaged;
            if (filled == out.size()) {
                if (Outcome failed = flush(); failed)
                    return failed;
            }
        }
    }
    if (!streamEnded)
        return ZipFailure::DataDamaged;
    if (filled > 0) {
        if (Outcome failed = flush(); failed)
            return failed;
    }
    return std::nullopt;
}

LibZipComponent::Outcome LibZipComponent::openForReading(const QString& path,
                                                         ArchiveHandle& archive) {
    int error = 0;
    archive.reset(zip_open(native(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (archive)
        return std::nullopt;
    if (error != ZIP_ER_MULTIDISK)
        return openFailure(error, path);
    // The end of a multi-disk set is on its last disk: asked for once, then read again.
    bool continueRun = false;
    if (m_listener)
        m_listener->InsertDisk(0, continueRun);
    if (!continueRun)
        return ZipFailure::DiskPromptCancelled;
    archive.reset(zip_open(native(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (archive)
        return std::nullopt;
    // Still part of a set: the component reads no archive spread over disks.
    return error == ZIP_ER_MULTIDISK ? ZipFailure::DataDamaged : openFailure(error, path);
}

LibZipComponent::Outcome LibZipComponent::test(const QString& path, Counts& counts) {
    const QFileInfo archiveInfo(path);
    if (!archiveInfo.exists())
        return ZipFailure::ArchiveMissing;
    if (!archiveInfo.isFile())
        return ZipFailure::ArchiveUnreadable;
    if (archiveInfo.size() == 0)
        return ZipFailure::EmptyArchive;
    ArchiveHandle archive;
    if (Outcome opened = openForReading(path, archive); opened)
        return opened;
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    if (entries <= 0)
        return ZipFailure::EmptyArchive;

    qint64 total = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0)
            return ZipFailure::DamagedDirectory;
        total += (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
    }
    counts.counted = int(entries);
    // Every entry is read through libzip, which checks its checksum at the end of its data.
    QByteArray buffer(kReadBuffer, Qt::Uninitialized);
    qint64 done = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0)
            return ZipFailure::DamagedDirectory;
        const QString name = QString::fromUtf8(st.name);
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return ZipFailure::EntryEncrypted;
        if ((st.valid & ZIP_STAT_COMP_METHOD) &&
            !zip_compression_method_supported(st.comp_method, 0))
            return ZipFailure::MethodUnsupported;
        ZipFileHandle entry(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
        if (!entry)
            return readFailure(zip_error_code_zip(zip_get_error(archive.get())));
        qint64 read = 0;
        for (;;) {
            const zip_int64_t got =
                zip_fread(entry.get(), buffer.data(), zip_uint64_t(buffer.size()));
            if (got < 0)
                return readFailure(zip_error_code_zip(zip_file_get_error(entry.get())));
            if (got == 0)
                break;
            read += got;
            done += got;
            progress(FileNames::bareName(name), done, total, 0, 100);
        }
        if ((st.valid & ZIP_STAT_SIZE) && read != qint64(st.size))
            return ZipFailure::DataDamaged;
        ++counts.processed;
    }
    return std::nullopt;
}

LibZipComponent::Outcome LibZipComponent::extract(const ExtractRequest& request, Counts& counts) {
    const QFileInfo archiveInfo(request.archivePath);
    if (!archiveInfo.exists()) {
        noteCause(ENOENT, request.archivePath);
        return ZipFailure::ArchiveMissing;
    }
    if (!archiveInfo.isFile())
        return ZipFailure::ArchiveUnreadable;
    // The file is written beside its final place first: a target folder that is missing or
    // cannot be written is where that temporary file cannot be made.
    if (!writableFolder(request.targetFolder)) {
        noteCause(folderError(request.targetFolder), request.targetFolder);
        return ZipFailure::TempCreate;
    }
    if (archiveInfo.size() == 0)
        return ZipFailure::EmptyArchive;

    ArchiveHandle archive;
    if (Outcome opened = openForReading(request.archivePath, archive); opened)
        return opened;
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    if (entries <= 0)
        return ZipFailure::EmptyArchive;

    const QString wanted = FileNames::bareName(request.fileName);
    const qint64 found = findEntry(archive.get(), wanted);
    if (found < 0)
        return ZipFailure::EntryMissing;
    counts.counted = 1;
    if (Outcome taken = extractEntry(archive.get(), found, request.targetFolder, wanted); taken)
        return taken;
    counts.processed = 1;
    for (const QString& extra : request.alongside) {
        const QString name = FileNames::bareName(extra);
        const qint64 index = findEntry(archive.get(), name);
        if (index < 0)
            continue;
        ++counts.counted;
        if (Outcome taken = extractEntry(archive.get(), index, request.targetFolder, name); taken)
            return taken;
        ++counts.processed;
    }
    return std::nullopt;
}

qint64 LibZipComponent::findEntry(zip_t* archive, const QString& wanted) {
    if (!isUsableName(wanted))
        return -1;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* raw = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            continue;
        const QString name = QString::fromUtf8(raw);
        if (name.endsWith(u'/') || isSymbolicLink(archive, zip_uint64_t(i)))
            continue;
        if (FileNames::same(FileNames::bareName(name), wanted))
            return i;
    }
    return -1;
}

LibZipComponent::Outcome LibZipComponent::extractEntry(zip_t* archive, qint64 found,
                                                       const QString& targetFolder,
                                                       const QString& wanted) {
    zip_stat_t st;
    if (zip_stat_index(archive, zip_uint64_t(found), 0, &st) != 0)
        return ZipFailure::DamagedDirectory;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return ZipFailure::EntryEncrypted;
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
        return ZipFailure::MethodUnsupported;
    const qint64 size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : -1;
    if (size < 0)
        return ZipFailure::DamagedDirectory;
    // Free space the system cannot tell is unknown, not none: the writes will say if it runs out.
    const QStorageInfo storage(targetFolder);
    const qint64 available = storage.isValid() ? storage.bytesAvailable() : -1;
    if (available >= 0 && size > available) {
        m_cause = QStringLiteral("%1: the disk is full (%2 free, %3 needed)")
                      .arg(targetFolder, ReadableSize(available), ReadableSize(size));
        return ZipFailure::EntryTooLarge;
    }

    const QString finalPath =
        targetFolder + u'/' + FileNames::resolveInFolder(targetFolder, wanted);
    const QFileInfo finalInfo(finalPath);
    if (finalInfo.exists() && !finalInfo.isFile())
        return ZipFailure::FinalMove;
    if (IsOpenByAnotherProcess(finalPath))
        return ZipFailure::FileInUse;

    Result<StagedFile> staged = StagedFile::create(targetFolder);
    if (!staged) {
        noteCause(staged.failure().number, targetFolder);
        return ZipFailure::TempCreate;
    }

    Reach(m_fault, "writer thread");
    PhaseTimer inflating("archive: inflate and write");
    CheckedWriter writer(*staged, m_fault);
    if (Outcome read = copyEntry(archive, zip_uint64_t(found), st, writer, wanted); read)
        return read;
    if (Result<void> written = writer.finish(); !written) {
        noteCause(written.failure().number, targetFolder);
        return ZipFailure::TempWrite;
    }
    if (qint64(writer.size()) != size || ((st.valid & ZIP_STAT_CRC) && writer.crc() != st.crc))
        return ZipFailure::DataDamaged;
    inflating.end();
    const PhaseTimer flushing("archive: flush to disk");
    if (Result<void> flushed = staged->finish(); !flushed) {
        noteCause(flushed.failure().number, targetFolder);
        return ZipFailure::TempWrite;
    }

    if (finalInfo.exists()) {
        bool replace = true;
        if (m_listener)
            m_listener->OverwriteQuery(finalPath, wanted, replace);
        if (!replace)
            return ZipFailure::OverwriteRefused;
        if (IsOpenByAnotherProcess(finalPath))
            return ZipFailure::FileInUse;
    }
    staged->takePermissionsOf(finalPath);
    if (Result<void> placed = staged->commitAs(finalPath); !placed) {
        noteCause(placed.failure().number, finalPath);
        return ZipFailure::FinalMove;
    }
    progress(wanted, 1, 1, 100, 100);
    return std::nullopt;
}
