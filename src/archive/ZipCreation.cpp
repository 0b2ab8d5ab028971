/*
 * make() runs eight steps in a fixed order, and each step uses what earlier ones left. The steps
 * gather names into m_paths and m_sources, which share one index. They check the destination and
 * open each source, then stage a temporary file and open libzip on it. They add one callback
 * source per file, let zip_close deflate and write, and read the result back. Only the last step
 * gives the archive its final name. The first failing step ends the run and leaves no archive
 * under that name.
 */
#include "ZipCreation.h"

#include "DeflatedSource.h"
#include "ZipComponent.h"
#include "ZipReadBack.h"
#include "platform/FileNames.h"
#include "platform/OpenFiles.h"
#include "platform/PhaseTimer.h"
#include "platform/StagedFile.h"

#include <QFileInfo>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>

using namespace ZipReading;

namespace {

// The file from its start, piece after piece, as a descriptor would give it.
ParallelDeflate::Reader readerOf(const ReadThrough& through) {
    // The closure holds its own offset and advances it only on a successful read. With size 10 and
    // requests of 4, the reads give 4, 4, 2, then 0.
    return [read = through.read, size = through.size, offset = qint64(0)](
               char* buffer, qint64 length) mutable -> Result<qint64> {
        if (offset >= size)
            return qint64(0);
        Result<qint64> got = read(buffer, offset, std::min(length, size - offset));
        if (got)
            offset += *got;
        return got;
    };
}

}  // namespace

ZipCreation::ZipCreation(const CreateRequest& request, ZipRun& run)
    : m_request(request), m_run(run) {}

ZipCreation::~ZipCreation() = default;

ZipOutcome ZipCreation::make() {
    using Step = ZipOutcome (ZipCreation::*)();
    // Each step is taken only once those before it have gone well.
    for (const Step step :
         {&ZipCreation::gatherSources, &ZipCreation::checkPlaces, &ZipCreation::openSources,
          &ZipCreation::stage, &ZipCreation::addEntries, &ZipCreation::write,
          &ZipCreation::readBack, &ZipCreation::placeArchive}) {
        // A step's failure is returned as is, and no later step runs.
        if (ZipOutcome failed = (this->*step)())
            return failed;
    }
    return std::nullopt;
}

ZipOutcome ZipCreation::gatherSources() {
    QStringList files = {FileNames::bareName(m_request.fileName)};
    for (const QString& extra : m_request.extraFiles)
        files.append(FileNames::bareName(extra));
    for (const QString& file : files) {
        // m_sources is empty only on the first pass, so storedAs renames only the first file.
        const QString name =
            m_sources.empty() && !m_request.storedAs.isEmpty() ? m_request.storedAs : file;
        if (!isUsableName(name) || !isUsableName(file))
            return ZipFailure::NothingToStore;
        const QString path = m_request.sourceFolder + u'/' +
                             FileNames::resolveInFolder(m_request.sourceFolder, file);
        if (!QFileInfo(path).isFile()) {
            // A file that may be there, behind a folder the run may not enter, says why.
            struct stat st {};
            // Missing files (ENOENT, ENOTDIR) note no cause; any other stat failure, such as a
            // denied folder, is noted with its errno.
            if (::stat(native(path).constData(), &st) != 0 && errno != ENOENT && errno != ENOTDIR)
                m_run.noteCause(errno, path);
            return ZipFailure::NothingToStore;
        }
        m_paths.append(path);
        auto data = std::make_unique<DeflatedSource>();
        data->name = name;
        data->fault = m_run.fault();
        // The level is clamped into 0 to 12 before reaching the deflater.
        data->level = std::clamp(m_request.level, 0, 12);
        m_sources.push_back(std::move(data));
    }
    m_run.counts().counted = int(m_sources.size());
    return std::nullopt;
}

ZipOutcome ZipCreation::checkPlaces() {
    m_archiveFolder = QFileInfo(m_request.archivePath).absolutePath();
    if (!writableFolder(m_archiveFolder)) {
        m_run.noteCause(folderError(m_archiveFolder), m_archiveFolder);
        return ZipFailure::DestinationUnusable;
    }
    for (const QString& path : m_paths) {
        // FileInUse makes run() count the file as skipped.
        if (IsOpenByAnotherProcess(path))
            return ZipFailure::FileInUse;
    }
    return std::nullopt;
}

ZipOutcome ZipCreation::openSources() {
    for (size_t i = 0; i < m_sources.size(); ++i) {
        DeflatedSource& data = *m_sources[i];
        const QString& path = m_paths[qsizetype(i)];
        // Only the first file can be read through the holder; the others are opened here.
        const bool readThrough = i == 0 && m_request.firstReadThrough;
        struct stat sourceStat {};
        if (readThrough) {
            // Only the time and permissions come from the name: the bytes come from the holder.
            if (::stat(native(path).constData(), &sourceStat) != 0) {
                m_run.noteCause(errno, path);
                return ZipFailure::SourceUnreadable;
            }
            // The size is the holder's, not the one stat reported for the name.
            sourceStat.st_size = m_request.firstReadThrough->size;
            data.reader = readerOf(*m_request.firstReadThrough);
        } else {
            data.fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
            if (data.fd < 0) {
                m_run.noteCause(errno, path);
                return ZipFailure::SourceUnreadable;
            }
            // fstat on the open descriptor, so size, time and mode are those of the file actually
            // read.
            if (::fstat(data.fd, &sourceStat) != 0)
                return ZipFailure::SourceUnreadable;
        }
        data.size = sourceStat.st_size;
        data.mtime = sourceStat.st_mtime;
        data.mode = sourceStat.st_mode;
        // Progress is cumulative over all files. With sizes 100 and 300, the second file reports
        // 100 plus its own progress, out of 400.
        const qint64 before = m_total;
        m_total += data.size;
        data.onProgress = [this, &data, before](qint64 done) {
            m_run.progress(data.name, before + done, m_total, 0, kCompressShare);
        };
    }
    return std::nullopt;
}

ZipOutcome ZipCreation::stage() {
    Result<StagedFile> staged = StagedFile::create(m_archiveFolder);
    if (!staged) {
        const int number = staged.failure().number;
        m_run.noteCause(number, m_archiveFolder);
        // A denied or read-only folder counts as an unusable destination; other errors count as a
        // failed temporary file.
        return number == EACCES || number == EROFS ? ZipFailure::DestinationUnusable
                                                   : ZipFailure::TempCreate;
    }
    m_staged.emplace(std::move(*staged));
    m_staged->handOver();
    int openError = 0;
    m_archive.reset(
        zip_open(native(m_staged->path()).constData(), ZIP_CREATE | ZIP_TRUNCATE, &openError));
    if (!m_archive)
        return openError == ZIP_ER_MEMORY ? ZipFailure::OutOfMemory : ZipFailure::TempCreate;
    return std::nullopt;
}

ZipOutcome ZipCreation::addEntries() {
    for (const auto& data : m_sources) {
        zip_source_t* entrySource =
            zip_source_function(m_archive.get(), &DeflatedSource::callback, data.get());
        if (!entrySource)
            return ZipFailure::OutOfMemory;
        const zip_int64_t index = zip_file_add(m_archive.get(), data->name.toUtf8().constData(),
                                               entrySource, ZIP_FL_ENC_UTF_8);
        // libzip did not take the source, so it is freed here.
        if (index < 0) {
            zip_source_free(entrySource);
            return ZipFailure::Unexpected;
        }
        zip_file_set_mtime(m_archive.get(), zip_uint64_t(index), data->mtime, 0);
        if (ZipOutcome sealed = sealEntry(index, *data))
            return sealed;
        // An archive unpacked by hand gives the file the permissions it had, not rw-rw-rw-.
        zip_file_set_external_attributes(m_archive.get(), zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t(S_IFREG | (data->mode & 0777)) << 16);
    }
    return std::nullopt;
}

ZipOutcome ZipCreation::sealEntry(qint64 index, DeflatedSource& data) {
    // An empty passphrase leaves every entry plain.
    if (m_request.passphrase.isEmpty())
        return std::nullopt;
    // The data are encrypted as they are deflated, on the source's side; libzip, told the method
    // and no passphrase, stores them as they come and records the method in the entry.
    Result<std::unique_ptr<WinZipAesSealer>> sealer = WinZipAesSealer::start(m_request.passphrase);
    if (!sealer) {
        m_run.noteCause(sealer.failure().description);
        return ZipFailure::Unexpected;
    }
    data.sealer = std::move(*sealer);
    if (zip_file_set_encryption(m_archive.get(), zip_uint64_t(index), ZIP_EM_AES_256, nullptr) !=
        0) {
        m_run.noteCause(QStringLiteral("libzip cannot record AES-256 here: ") +
                        QString::fromUtf8(zip_strerror(m_archive.get())));
        return ZipFailure::Unexpected;
    }
    return std::nullopt;
}

ZipOutcome ZipCreation::write() {
    PhaseTimer making("archive: deflate and write");
    // zip_close pulls every source through its callback, so deflating, sealing and writing all
    // happen in this call.
    if (zip_close(m_archive.get()) != 0)
        return writeFailure();
    (void)m_archive.release();  // zip_close freed it
    return std::nullopt;
}

ZipOutcome ZipCreation::writeFailure() {
    // The first source that recorded its own failure decides the outcome, ahead of libzip's error.
    for (size_t i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i]->failure) {
            m_run.noteCause(m_sources[i]->systemError, m_paths[qsizetype(i)]);
            return m_sources[i]->failure;
        }
    }
    const zip_error_t* error = zip_get_error(m_archive.get());
    if (zip_error_system_type(error) == ZIP_ET_SYS)
        m_run.noteCause(zip_error_code_system(error), m_archiveFolder);
    // Only three libzip codes have their own failure; every other code becomes ArchiveWrite.
    return Translated(zip_error_code_zip(error),
                      {{ZIP_ER_MEMORY, ZipFailure::OutOfMemory},
                       {ZIP_ER_TMPOPEN, ZipFailure::TempCreate},
                       {ZIP_ER_RENAME, ZipFailure::FinalMove}},
                      ZipFailure::ArchiveWrite);
}

ZipOutcome ZipCreation::readBack() {
    PhaseTimer readingBack("archive: read back");
    // What the library left under the temporary name is taken on, and read back, only as the
    // file it wrote: the folder may be one that others write.
    if (Result<void> ours = m_staged->takeOver(); !ours) {
        m_run.noteCause(ours.failure().number, m_staged->path());
        return ZipFailure::ArchiveWrite;
    }
    if (ZipOutcome read =
            ReadBack(m_staged->descriptorPath(), m_sources, m_request.passphrase, m_run))
        return read;
    readingBack.end();
    // A false answer leaves the staged archive unplaced, and the run ends as stopped.
    if (m_request.readyToPlace && !m_request.readyToPlace())
        return ZipFailure::Stopped;
    return std::nullopt;
}

ZipOutcome ZipCreation::placeArchive() {
    const PhaseTimer placing("archive: flush and rename");
    if (!place()) {
        m_run.noteCause(errno, m_archiveFolder);
        return ZipFailure::FinalMove;
    }
    m_run.progress(m_sources.front()->name, 1, 1, 100, 100);
    // processed is set only once the archive has its name.
    m_run.counts().processed = int(m_sources.size());
    return std::nullopt;
}

bool ZipCreation::place() {
    // Without readableAs, the first file archived supplies the permissions.
    const QString readableAs =
        m_request.readableAs.isEmpty()
            ? m_request.sourceFolder + u'/' +
                  FileNames::resolveInFolder(m_request.sourceFolder,
                                             FileNames::bareName(m_request.fileName))
            : m_request.readableAs;
    if (!m_request.nextName) {
        m_staged->takePermissionsOf(m_request.archivePath, readableAs);
        return bool(m_staged->commitAs(m_request.archivePath));
    }
    m_staged->takePermissionsOf(QString(), readableAs);
    QString name = m_request.archivePath;
    // Tries names in turn: success ends the loop, and EEXIST asks nextName for another. Any other
    // error, or an empty name, gives up. For example, if the archive name is taken and nextName
    // returns a second name that is free, the archive lands under that second name.
    while (!name.isEmpty()) {
        const Result<void> placed = m_staged->commitAsNew(name);
        if (placed)
            return true;
        if (placed.failure().number != EEXIST)
            return false;
        name = m_request.nextName(name);
    }
    return false;
}
