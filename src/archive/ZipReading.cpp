/*
 * Zip reading on top of libzip, shared by extracting, testing and reading back. It provides owned
 * archive and entry handles, and maps libzip error codes to ZipFailure values. Its opener tells a
 * cut-short file from a damaged one and asks once for the last disk of a multi-disk set.
 * TestEveryEntry builds on these: it sums every entry's size for the bar, then reads each entry to
 * its end through readThrough. There, AE-2 deflate entries are inflated by Inflater and the rest
 * by libzip. SealingOf opens each encrypted entry to learn whether the passphrase is accepted,
 * reading no data.
 */
#include "ZipReading.h"

#include "platform/OpenFiles.h"

#include "ZipComponent.h"
#include "platform/FileNames.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace ZipReading {

void ArchiveCloser::operator()(zip* archive) const {
    // zip_discard closes without writing anything back, so a handle never changes the archive.
    zip_discard(archive);
}

void EntryCloser::operator()(zip_file* entry) const {
    zip_fclose(entry);
}

QByteArray native(const QString& path) {
    // Gives the path in the local 8-bit file-name encoding that the C calls here take.
    return QFile::encodeName(path);
}

bool isUsableName(const QString& name) {
    return !name.isEmpty() && name != u'.' && name != QStringLiteral("..");
}

bool writableFolder(const QString& folder) {
    const QFileInfo info(folder);
    // Creating a file in a folder needs both write and search permission. access checks these with
    // the real user ID.
    return info.isDir() && ::access(native(folder).constData(), W_OK | X_OK) == 0;
}

// Explains a writableFolder refusal. It gives stat's errno, ENOTDIR for a non-directory, access's
// errno, or 0 where the folder is in fact writable.
int folderError(const QString& folder) {
    struct stat st {};
    if (::stat(native(folder).constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return ::access(native(folder).constData(), W_OK | X_OK) == 0 ? 0 : errno;
}

ZipFailure Translated(int zipError, std::initializer_list<Translation> known,
                      ZipFailure otherwise) {
    // The first pair whose code matches wins; a code not listed gives otherwise.
    for (const Translation& translation : known) {
        if (translation.zipError == zipError)
            return translation.failure;
    }
    return otherwise;
}

ZipFailure readFailure(int zipError) {
    // EOF and read errors both mean the data stopped short; any unlisted code is taken as damaged
    // data.
    return Translated(zipError,
                      {{ZIP_ER_MEMORY, ZipFailure::OutOfMemory},
                       {ZIP_ER_EOF, ZipFailure::Truncated},
                       {ZIP_ER_READ, ZipFailure::Truncated},
                       {ZIP_ER_SEEK, ZipFailure::CannotSeek},
                       {ZIP_ER_ENCRNOTSUPP, ZipFailure::EntryEncrypted},
                       {ZIP_ER_NOPASSWD, ZipFailure::PassphraseRefused},
                       {ZIP_ER_WRONGPASSWD, ZipFailure::PassphraseRefused},
                       {ZIP_ER_COMPNOTSUPP, ZipFailure::MethodUnsupported}},
                      ZipFailure::DataDamaged);
}

namespace {

// Whether the file still ends in an end-of-central-directory record. A zip whose local headers
// are there but whose end is gone was cut short; anything else libzip refuses is damaged.
bool hasEndRecord(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The end record is 22 bytes plus a comment of at most 65535, so it lies within the last 65557
    // bytes; a shorter file is read whole.
    const qint64 tail = std::min<qint64>(file.size(), 65535 + 22);
    file.seek(file.size() - tail);
    const QByteArray end = file.read(tail);
    const qsizetype at = end.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    // The last match is taken, and at least 22 bytes must follow its start for a whole record.
    return at >= 0 && end.size() - at >= 22;
}

bool startsLikeZip(const QString& path) {
    QFile file(path);
    // True where the file's first four bytes are a local header signature.
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArrayLiteral("PK\x03\x04");
}

ZipFailure openFailure(int zipError, const QString& path) {
    switch (zipError) {
        case ZIP_ER_NOZIP:
        case ZIP_ER_INCONS:
        case ZIP_ER_READ:
        case ZIP_ER_EOF:
            // A file that starts like a zip but has lost its end record was cut short. Otherwise
            // NOZIP means not a zip, and the other structural codes mean a damaged directory.
            if (!hasEndRecord(path) && startsLikeZip(path))
                return ZipFailure::Truncated;
            return zipError == ZIP_ER_NOZIP ? ZipFailure::NotAZip : ZipFailure::DamagedDirectory;
        default:
            return Translated(zipError,
                              {{ZIP_ER_NOENT, ZipFailure::ArchiveUnreadable},
                               {ZIP_ER_OPEN, ZipFailure::ArchiveUnreadable},
                               {ZIP_ER_MEMORY, ZipFailure::OutOfMemory},
                               {ZIP_ER_SEEK, ZipFailure::CannotSeek}},
                              ZipFailure::DamagedDirectory);
    }
}

}  // namespace

namespace {

// What libzip found, in its own words.
QString libzipSays(int zipError) {
    zip_error_t error;
    // The error struct is built from the bare code only to get its message, then released.
    zip_error_init_with_code(&error, zipError);
    const QString said = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return said;
}

}  // namespace

ZipOutcome openForReading(const QString& path, ZipRun& run, ArchiveHandle& archive) {
    int error = 0;
    // ZIP_CHECKCONS makes libzip run its stricter consistency checks on the directory while
    // opening.
    archive.reset(zip_open(native(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (archive)
        return std::nullopt;
    if (error != ZIP_ER_MULTIDISK) {
        // Every failure but a multi-disk one keeps libzip's message as the cause before being
        // classified.
        run.noteCause(QStringLiteral("%1: %2").arg(RealPath(path), libzipSays(error)));
        return openFailure(error, path);
    }
    // The end of a multi-disk set is on its last disk: asked for once, then read again.
    bool continueRun = false;
    // With no listener, continueRun stays false and the run ends as cancelled.
    if (run.listener())
        run.listener()->InsertDisk(0, continueRun);
    if (!continueRun)
        return ZipFailure::DiskPromptCancelled;
    // The same path is opened once more. A second multi-disk error is reported as damaged data;
    // any other error is classified as usual.
    archive.reset(zip_open(native(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (archive)
        return std::nullopt;
    // Still part of a set: the component reads no archive spread over disks.
    return error == ZIP_ER_MULTIDISK ? ZipFailure::DataDamaged : openFailure(error, path);
}

namespace {

// Every entry's size together, for the bar; a directory that cannot say is damaged.
std::optional<qint64> sizeOfEntries(zip_t* archive, zip_int64_t entries) {
    qint64 total = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0)
            return std::nullopt;
        // An entry whose size is unknown adds 0, so the total can fall short of what readThrough
        // counts.
        total += (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
    }
    return total;
}

// What a read entry holds: the bytes as they come, or a raw deflate stream inflated into
// nothing, counting what it gave.
class Inflater {
public:
    // A pass-through inflater is ready and ended from the start, so neither check fails a read
    // libzip decompressed.
    explicit Inflater(bool inflating) : m_inflating(inflating), m_ended(!inflating) {
        if (m_inflating)
            m_ready = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;
    }
    ~Inflater() {
        if (m_inflating && m_ready)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ready() const { return m_ready; }
    bool ended() const { return m_ended; }

    // What the bytes gave; nothing where the stream is damaged.
    std::optional<qint64> take(char* data, zip_int64_t length) {
        // Passed-through bytes count as given, unchanged.
        if (!m_inflating)
            return qint64(length);
        m_stream.next_in = reinterpret_cast<Bytef*>(data);
        m_stream.avail_in = uInt(length);
        qint64 gave = 0;
        while (m_stream.avail_in > 0) {
            if (m_ended)
                return std::nullopt;  // bytes after the end of the stream
            // Each call writes into the scratch buffer from its start. The output is only counted
            // and then overwritten; nothing keeps it.
            m_stream.next_out = m_out;
            m_stream.avail_out = sizeof m_out;
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            gave += qint64(sizeof m_out - m_stream.avail_out);
            if (status == Z_STREAM_END)
                m_ended = true;
            else if (status != Z_OK && status != Z_BUF_ERROR)
                return std::nullopt;
        }
        return gave;
    }

private:
    bool m_inflating;
    bool m_ended;
    bool m_ready = true;
    z_stream m_stream{};
    Bytef m_out[65536];
};

// Reads one entry to its end; done counts what every entry read so far gave.
ZipOutcome readThrough(zip_t* archive, zip_uint64_t index, const Secret& passphrase,
                       QByteArray& buffer, qint64& done, qint64 total, ZipRun& run) {
    zip_stat_t st;
    if (zip_stat_index(archive, index, 0, &st) != 0)
        return ZipFailure::DamagedDirectory;
    const QString name = FileNames::bareName(QString::fromUtf8(st.name));
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
        return ZipFailure::MethodUnsupported;
    // Maps a libzip error to a failure. It notes the cause, naming the entry, except for a refused
    // passphrase.
    const auto failed = [&](zip_error_t* error) {
        const int code = zip_error_code_zip(error);
        const ZipFailure failure = readFailure(code);
        // Nothing is said of a passphrase refused but that it was.
        if (failure != ZipFailure::PassphraseRefused)
            run.noteCause(QStringLiteral("%1 in the archive: %2").arg(name, libzipSays(code)));
        return failure;
    };
    // An AE-2 entry keeps no checksum, which this libzip takes for one of 0 past 20 bytes: it
    // is decrypted (and authenticated) there and inflated here, where no checksum is asked for.
    const bool inflateHere = authenticatedOnly(st) && st.comp_method == ZIP_CM_DEFLATE;
    EntryHandle entry(openEntry(archive, index, inflateHere ? ZIP_FL_COMPRESSED : 0, passphrase));
    if (!entry)
        return failed(zip_get_error(archive));
    // Init failure in the constructor is reported here as out of memory.
    Inflater inflater(inflateHere);
    if (!inflater.ready())
        return ZipFailure::OutOfMemory;
    qint64 read = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(entry.get(), buffer.data(), zip_uint64_t(buffer.size()));
        if (got < 0)
            return failed(zip_file_get_error(entry.get()));
        if (got == 0)
            break;
        const std::optional<qint64> gave = inflater.take(buffer.data(), got);
        if (!gave)
            return ZipFailure::DataDamaged;
        read += *gave;
        done += *gave;
        run.progress(name, done, total, 0, 100);
    }
    // A deflate stream inflated here must reach its end marker. Where the size is known, the bytes
    // read must equal it, so a short or long entry is damaged.
    if (!inflater.ended() || ((st.valid & ZIP_STAT_SIZE) && read != qint64(st.size)))
        return ZipFailure::DataDamaged;
    return std::nullopt;
}

}  // namespace

bool authenticatedOnly(const struct zip_stat& st) {
    // Any encryption other than none and traditional PKWARE, with a zero CRC. For example, an
    // AES-256 entry with crc 0 counts, but the same entry with a nonzero crc does not.
    return (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE &&
           st.encryption_method != ZIP_EM_TRAD_PKWARE && st.crc == 0;
}

zip_file* openEntry(zip* archive, quint64 index, int flags, const Secret& passphrase) {
    // An empty passphrase goes to libzip as null rather than as an empty string.
    return zip_fopen_index_encrypted(archive, index, zip_flags_t(flags),
                                     passphrase.isEmpty() ? nullptr : passphrase.data());
}

Sealing SealingOf(const QString& path, const Secret& passphrase) {
    int error = 0;
    // Opened without ZIP_CHECKCONS: only each entry's encryption is looked at here.
    const ArchiveHandle archive(zip_open(native(path).constData(), ZIP_RDONLY, &error));
    if (!archive)
        return Sealing::Unreadable;
    bool encrypted = false;
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0)
            return Sealing::Unreadable;
        // Plain entries are skipped; the result is Plain only where no entry is encrypted.
        if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE)
            continue;
        encrypted = true;
        // Opening reads the entry's salt and check value alone: a wrong passphrase is refused
        // here, before its data are read.
        const EntryHandle entry(openEntry(archive.get(), zip_uint64_t(i), 0, passphrase));
        // The first entry that fails to open decides: a refused passphrase gives Refuses, and any
        // other error gives Unreadable.
        if (!entry)
            return readFailure(zip_error_code_zip(zip_get_error(archive.get()))) ==
                           ZipFailure::PassphraseRefused
                       ? Sealing::Refuses
                       : Sealing::Unreadable;
    }
    return encrypted ? Sealing::Opens : Sealing::Plain;
}

ZipOutcome TestEveryEntry(const QString& path, const Secret& passphrase, ZipRun& run) {
    const QFileInfo archiveInfo(path);
    if (!archiveInfo.exists())
        return ZipFailure::ArchiveMissing;
    if (!archiveInfo.isFile())
        return ZipFailure::ArchiveUnreadable;
    // An empty file is refused before libzip sees it.
    if (archiveInfo.size() == 0)
        return ZipFailure::EmptyArchive;
    ArchiveHandle archive;
    if (ZipOutcome opened = openForReading(path, run, archive); opened)
        return opened;
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    if (entries <= 0)
        return ZipFailure::EmptyArchive;
    const std::optional<qint64> total = sizeOfEntries(archive.get(), entries);
    if (!total)
        return ZipFailure::DamagedDirectory;
    // counted is set for all entries at once; processed rises as each one reads through.
    run.counts().counted = int(entries);
    // One buffer serves every entry in turn.
    QByteArray buffer(kReadBuffer, Qt::Uninitialized);
    qint64 done = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        if (ZipOutcome read =
                readThrough(archive.get(), zip_uint64_t(i), passphrase, buffer, done, *total, run))
            return read;
        ++run.counts().processed;
    }
    return std::nullopt;
}

}  // namespace ZipReading
