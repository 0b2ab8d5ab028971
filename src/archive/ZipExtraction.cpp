/*
 * Takes one named file out of a zip archive into a target folder, then any entries the request
 * wants beside it that the archive holds. make checks the archive and folder and opens the
 * archive. It then finds each wanted entry by its bare name, skipping directories and symbolic
 * links. takeOut checks an entry and writes it through EntryCopy and a CheckedWriter into a
 * StagedFile in the target folder. The size and CRC are checked against the directory, the user is
 * asked before a file is replaced, and the staged file is then committed under the final name. The
 * run's counts, causes and progress are updated along the way, and the first failure ends the
 * whole extraction.
 */
#include "ZipExtraction.h"

#include "CheckedWriter.h"
#include "ZipComponent.h"
#include "platform/FileNames.h"
#include "platform/OpenFiles.h"
#include "platform/PhaseTimer.h"
#include "platform/StagedFile.h"
#include "platform/StopSignal.h"
#include "platform/SystemFailure.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <zip.h>
#include <zlib.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace ZipReading;

namespace {

// Unix-made entries keep st_mode in the high 16 bits of their external attributes. An entry whose
// file type there is a link is skipped by findEntry. An entry whose attributes cannot be read
// counts as no link.
bool isSymbolicLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The entry stored under a bare name, without regard to case; -1 when there is none.
qint64 findEntry(zip_t* archive, const QString& wanted) {
    // Empty, "." and ".." are refused before any scan, so no entry can match them.
    if (!isUsableName(wanted))
        return -1;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* raw = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            continue;
        const QString name = QString::fromUtf8(raw);
        // Directories (names ending in '/') and links are passed over. The first other entry whose
        // last component FileNames::same matches wins, so with a/db and b/DB both matching, the
        // lower index is taken.
        if (name.endsWith(u'/') || isSymbolicLink(archive, zip_uint64_t(i)))
            continue;
        if (FileNames::same(FileNames::bareName(name), wanted))
            return i;
    }
    return -1;
}

// One entry's data through to a writer. Deflated and stored data are inflated here, in large
// steps, while the writer writes; anything else goes through libzip's own decompression.
class EntryCopy {
public:
    // Deflate and store are read raw with ZIP_FL_COMPRESSED and handled here. Only deflate needs
    // an inflate stream, so for store the stream counts as already ended and the end check in copy
    // passes.
    EntryCopy(CheckedWriter& writer, const zip_stat_t& st, const QString& name, ZipRun& run)
        : m_writer(writer),
          m_size(qint64(st.size)),
          m_name(name),
          m_run(run),
          m_inflateHere(st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_STORE),
          m_deflated(st.comp_method == ZIP_CM_DEFLATE),
          m_streamEnded(!m_deflated) {}
    // inflateEnd must follow only a successful inflateInit2, which m_streamStarted records.
    ~EntryCopy() {
        if (m_streamStarted)
            inflateEnd(&m_stream);
    }
    EntryCopy(const EntryCopy&) = delete;
    EntryCopy& operator=(const EntryCopy&) = delete;

    ZipOutcome copy(zip_t* archive, zip_uint64_t index, const Secret& passphrase) {
        EntryHandle entry(
            openEntry(archive, index, m_inflateHere ? ZIP_FL_COMPRESSED : 0, passphrase));
        if (!entry)
            return readFailure(zip_error_code_zip(zip_get_error(archive)));
        // Negative window bits select a raw deflate stream with no zlib header, as zip entries
        // store it.
        if (m_deflated) {
            if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
                return ZipFailure::OutOfMemory;
            m_streamStarted = true;
        }
        QByteArray in(kReadBuffer, Qt::Uninitialized);
        // m_out is a buffer taken from the writer. flush hands it over full and takes the next
        // one, so inflating continues while the writer writes.
        m_out = m_writer.take();
        for (;;) {
            // A stop is checked before each read, so at most one buffer's work follows a request.
            if (StopSignal::requested())
                return ZipFailure::Stopped;
            const zip_int64_t got = zip_fread(entry.get(), in.data(), zip_uint64_t(in.size()));
            if (got < 0)
                return readFailure(zip_error_code_zip(zip_file_get_error(entry.get())));
            if (got == 0)
                break;
            // Stored data, and data libzip already decompressed, are copied unchanged; only raw
            // deflate is inflated here.
            const ZipOutcome taken = m_inflateHere && m_deflated
                                         ? inflateFrom(in.data(), qsizetype(got))
                                         : takeAsItIs(in.constData(), qsizetype(got));
            if (taken)
                return taken;
        }
        // A deflate stream whose input ran out before its end marker is truncated or damaged.
        if (!m_streamEnded)
            return ZipFailure::DataDamaged;
        // Only a partly filled last buffer is left; a full one was flushed in the loop, leaving
        // m_filled at 0.
        return m_filled > 0 ? flush() : std::nullopt;
    }

private:
    ZipOutcome takeAsItIs(const char* data, qsizetype length) {
        for (qsizetype at = 0; at < length;) {
            // Copies in pieces no larger than the room left. For example, 100 KiB of input into a
            // buffer with 40 KiB free fills and flushes it, then goes on into the next buffer.
            const qsizetype take = std::min<qsizetype>(length - at, m_out.size() - m_filled);
            memcpy(m_out.data() + m_filled, data + at, size_t(take));
            m_filled += take;
            at += take;
            if (ZipOutcome failed = flushWhenFull())
                return failed;
        }
        return std::nullopt;
    }

    ZipOutcome inflateFrom(char* data, qsizetype length) {
        m_stream.next_in = reinterpret_cast<Bytef*>(data);
        m_stream.avail_in = uInt(length);
        // inflate may use up its input before filling the output, or fill the output first. The
        // loop runs until the input is used, flushing each time the buffer is full, so Z_BUF_ERROR
        // from a full buffer is not a failure.
        while (m_stream.avail_in > 0) {
            if (m_streamEnded)
                return ZipFailure::DataDamaged;  // bytes after the end of the stream
            m_stream.next_out = reinterpret_cast<Bytef*>(m_out.data() + m_filled);
            m_stream.avail_out = uInt(m_out.size() - m_filled);
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            // avail_out counts from the buffer's end, so m_filled includes what earlier calls left
            // there.
            m_filled = m_out.size() - m_stream.avail_out;
            if (status == Z_STREAM_END)
                m_streamEnded = true;
            else if (status == Z_MEM_ERROR)
                return ZipFailure::OutOfMemory;
            else if (status != Z_OK && status != Z_BUF_ERROR)
                return ZipFailure::DataDamaged;
            if (ZipOutcome failed = flushWhenFull())
                return failed;
        }
        return std::nullopt;
    }

    ZipOutcome flushWhenFull() { return m_filled == m_out.size() ? flush() : std::nullopt; }

    ZipOutcome flush() {
        // The total is checked before the buffer is submitted. An entry that inflates past its
        // claimed size is therefore stopped at the first buffer beyond it and never fully written.
        m_total += m_filled;
        // More data than the entry claims is a bomb or damage; either way not the database.
        if (m_total > m_size)
            return ZipFailure::DataDamaged;
        // Only the filled part is submitted; ownership passes to the writer and a fresh buffer is
        // taken.
        m_out.resize(m_filled);
        Reach(m_run.fault(), "entry write");
        if (!m_writer.submit(std::move(m_out)))
            return ZipFailure::TempWrite;
        m_out = m_writer.take();
        m_filled = 0;
        m_run.progress(m_name, m_total, m_size, 0, 100);
        return std::nullopt;
    }

    CheckedWriter& m_writer;
    // Uncompressed size from the directory, the ceiling flush enforces.
    const qint64 m_size;
    const QString m_name;
    ZipRun& m_run;
    const bool m_inflateHere;
    const bool m_deflated;
    bool m_streamEnded;
    bool m_streamStarted = false;
    z_stream m_stream{};
    QByteArray m_out;
    // Bytes of m_out in use, always less than its size between calls.
    qsizetype m_filled = 0;
    // Bytes submitted so far for this entry.
    qint64 m_total = 0;
};

}  // namespace

ZipOutcome ZipExtraction::make() {
    if (ZipOutcome refused = checkPlaces())
        return refused;
    if (ZipOutcome opened = openForReading(m_request.archivePath, m_run, m_archive))
        return opened;
    // An archive with no entries is refused before any lookup.
    if (zip_get_num_entries(m_archive.get(), 0) <= 0)
        return ZipFailure::EmptyArchive;
    // The request may name a path; only its last component is looked up.
    const QString wanted = FileNames::bareName(m_request.fileName);
    const qint64 found = findEntry(m_archive.get(), wanted);
    if (found < 0)
        return ZipFailure::EntryMissing;
    // The requested file is counted before it is taken out, and processed only once it is in
    // place, so the alongside entries start only after it succeeded.
    m_run.counts().counted = 1;
    if (ZipOutcome taken = takeOut(found, wanted))
        return taken;
    m_run.counts().processed = 1;
    return takeOutAlongside();
}

ZipOutcome ZipExtraction::checkPlaces() {
    const QFileInfo archiveInfo(m_request.archivePath);
    if (!archiveInfo.exists()) {
        m_run.noteCause(ENOENT, m_request.archivePath);
        return ZipFailure::ArchiveMissing;
    }
    if (!archiveInfo.isFile())
        return ZipFailure::ArchiveUnreadable;
    // The file is written beside its final place first: a target folder that is missing or
    // cannot be written is where that temporary file cannot be made.
    if (!writableFolder(m_request.targetFolder)) {
        // folderError gives the errno explaining why the folder was refused.
        m_run.noteCause(folderError(m_request.targetFolder), m_request.targetFolder);
        return ZipFailure::TempCreate;
    }
    // This check comes after the folder check, so a missing folder is reported even for an empty
    // archive.
    if (archiveInfo.size() == 0)
        return ZipFailure::EmptyArchive;
    return std::nullopt;
}

ZipOutcome ZipExtraction::takeOutAlongside() {
    // A name the archive lacks is skipped without counting; one that fails ends the run with its
    // failure.
    for (const QString& extra : m_request.alongside) {
        const QString name = FileNames::bareName(extra);
        const qint64 index = findEntry(m_archive.get(), name);
        if (index < 0)
            continue;
        ++m_run.counts().counted;
        if (ZipOutcome taken = takeOut(index, name))
            return taken;
        ++m_run.counts().processed;
    }
    return std::nullopt;
}

ZipOutcome ZipExtraction::takeOut(qint64 index, const QString& name) {
    zip_stat_t st;
    if (ZipOutcome unusable = checkEntry(index, st))
        return unusable;
    const QString& folder = m_request.targetFolder;
    const QString finalPath = folder + u'/' + FileNames::resolveInFolder(folder, name);
    if (ZipOutcome refused = checkFinalName(finalPath))
        return refused;
    // The staged file is made in the target folder itself, so that commitAs can place it there;
    // its creation errno is kept as the cause.
    Result<StagedFile> staged = StagedFile::create(folder);
    if (!staged) {
        m_run.noteCause(staged.failure().number, folder);
        return ZipFailure::TempCreate;
    }
    if (ZipOutcome written = writeEntry(index, st, *staged, name))
        return written;
    // The user is asked only after the data are written and checked, so a refusal leaves the
    // existing file untouched.
    if (ZipOutcome refused = mayReplace(finalPath, name))
        return refused;
    staged->takePermissionsOf(finalPath);
    if (Result<void> placed = staged->commitAs(finalPath); !placed) {
        m_run.noteCause(placed.failure().number, finalPath);
        return ZipFailure::FinalMove;
    }
    m_run.progress(name, 1, 1, 100, 100);
    return std::nullopt;
}

ZipOutcome ZipExtraction::checkEntry(qint64 index, zip_stat_t& st) {
    if (zip_stat_index(m_archive.get(), zip_uint64_t(index), 0, &st) != 0)
        return ZipFailure::DamagedDirectory;
    // A method libzip cannot decompress is refused before any staged file exists.
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
        return ZipFailure::MethodUnsupported;
    // Without a known uncompressed size neither the space check nor the final size comparison can
    // be made, so the entry counts as damaged.
    const qint64 size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : -1;
    if (size < 0)
        return ZipFailure::DamagedDirectory;
    // Free space the system cannot tell is unknown, not none: the writes will say if it runs out.
    const QStorageInfo storage(m_request.targetFolder);
    const qint64 available = storage.isValid() ? storage.bytesAvailable() : -1;
    // Compares the uncompressed size with free space. For example, 3 GiB needed with 2 GiB free
    // refuses the entry, while -1 for unknown lets it through.
    if (available >= 0 && size > available) {
        m_run.setCause(
            QStringLiteral("%1: the disk is full (%2 free, %3 needed)")
                .arg(m_request.targetFolder, ReadableSize(available), ReadableSize(size)));
        return ZipFailure::EntryTooLarge;
    }
    return std::nullopt;
}

ZipOutcome ZipExtraction::checkFinalName(const QString& finalPath) {
    const QFileInfo finalInfo(finalPath);
    // Kept for mayReplace, which asks only where a file was found here.
    m_replaces = finalInfo.exists();
    // A directory or other non-file under the final name cannot be replaced.
    if (m_replaces && !finalInfo.isFile())
        return ZipFailure::FinalMove;
    if (IsOpenByAnotherProcess(finalPath))
        return ZipFailure::FileInUse;
    return std::nullopt;
}

ZipOutcome ZipExtraction::writeEntry(qint64 index, const zip_stat_t& st, StagedFile& staged,
                                     const QString& name) {
    Reach(m_run.fault(), "writer thread");
    PhaseTimer inflating("archive: inflate and write");
    CheckedWriter writer(staged, m_run.fault());
    // EntryCopy is a temporary, so its inflate stream is ended at the end of this statement,
    // before finish.
    if (ZipOutcome read = EntryCopy(writer, st, name, m_run)
                              .copy(m_archive.get(), zip_uint64_t(index), m_request.passphrase))
        return read;
    if (Result<void> written = writer.finish(); !written) {
        m_run.noteCause(written.failure().number, m_request.targetFolder);
        return ZipFailure::TempWrite;
    }
    // AE-2 entries keep no CRC (authenticatedOnly), so for them only the size is compared. For all
    // others with a known CRC, both size and CRC must match.
    if (qint64(writer.size()) != qint64(st.size) ||
        ((st.valid & ZIP_STAT_CRC) && writer.crc() != st.crc && !authenticatedOnly(st)))
        return ZipFailure::DataDamaged;
    inflating.end();
    const PhaseTimer flushing("archive: flush to disk");
    // Only data that passed the size and checksum checks reach staged.finish.
    if (Result<void> flushed = staged.finish(); !flushed) {
        m_run.noteCause(flushed.failure().number, m_request.targetFolder);
        return ZipFailure::TempWrite;
    }
    return std::nullopt;
}

ZipOutcome ZipExtraction::mayReplace(const QString& finalPath, const QString& name) {
    if (!m_replaces)
        return std::nullopt;
    // With no listener to ask, replacing is allowed.
    bool replace = true;
    if (m_run.listener())
        m_run.listener()->OverwriteQuery(finalPath, name, replace);
    if (!replace)
        return ZipFailure::OverwriteRefused;
    // The final name was checked before the data were written; this repeats the check, since
    // another program may have opened the file during the write.
    if (IsOpenByAnotherProcess(finalPath))
        return ZipFailure::FileInUse;
    return std::nullopt;
}
