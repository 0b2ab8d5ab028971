/*
 * Keeps a shared log of runs in the host folder, one compact JSON object per line. append encodes
 * the record, opens the file with OpenSharedFile and writes under a shared flock, so several
 * processes can append. After a good write into a non-empty file it calls trim, which needs an
 * exclusive lock and swaps in a staged file that holds only the last m_keep valid lines. Readers
 * parse only the last kMaxRead bytes and drop lines that are not objects of the current format.
 * Because a trim replaces the file, append and trim both check that the open descriptor still
 * matches the path.
 */
#include "RunHistory.h"

#include "platform/OwnFiles.h"
#include "platform/ReplaceFile.h"
#include "platform/StagedFile.h"
#include "platform/SystemFailure.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace {

// Every line carries this number as "v". Lines with another number are skipped on reading and
// removed by a trim.
constexpr int kFormat = 1;

// Optional fields are written only when set. Compact JSON escapes newlines inside strings, so each
// record stays on the single line that recordsIn splits on.
QByteArray lineOf(const RunRecord& r) {
    QJsonObject o;
    o.insert(QStringLiteral("v"), kFormat);
    o.insert(QStringLiteral("start"), r.start.toUTC().toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("end"), r.end.toUTC().toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("frontEnd"), r.frontEnd);
    o.insert(QStringLiteral("command"), r.command);
    o.insert(QStringLiteral("drive"), r.drive);
    o.insert(QStringLiteral("archive"), r.archive);
    o.insert(QStringLiteral("size"), double(r.size));
    o.insert(QStringLiteral("seconds"), r.seconds());
    o.insert(QStringLiteral("result"),
             r.success ? QStringLiteral("success") : QStringLiteral("failure"));
    o.insert(QStringLiteral("title"), r.title);
    o.insert(QStringLiteral("text"), r.text);
    if (!r.lines.isEmpty())
        o.insert(QStringLiteral("lines"), QJsonArray::fromStringList(r.lines));
    if (!r.offsite.isEmpty())
        o.insert(QStringLiteral("offsite"), r.offsite);
    if (r.backedUp)
        o.insert(QStringLiteral("backedUp"), true);
    if (!r.archivePath.isEmpty())
        o.insert(QStringLiteral("path"), r.archivePath);
    if (r.verified)
        o.insert(QStringLiteral("verified"), true);
    if (r.encrypted)
        o.insert(QStringLiteral("encrypted"), true);
    if (!r.offsiteChecked.isEmpty())
        o.insert(QStringLiteral("offsiteChecked"), r.offsiteChecked);
    if (r.exitStatus >= 0)
        o.insert(QStringLiteral("exit"), r.exitStatus);
    if (!r.causes.isEmpty())
        o.insert(QStringLiteral("causes"), QJsonArray::fromStringList(r.causes));
    if (!r.removed.isEmpty())
        o.insert(QStringLiteral("removed"), QJsonArray::fromStringList(r.removed));
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// The parse rejects bad JSON, non-objects, another format number, invalid times, and any result
// other than success or failure. Missing fields take defaults, with -1 for size and exit.
std::optional<RunRecord> recordOf(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    if (o.value(QStringLiteral("v")).toInt() != kFormat)
        return std::nullopt;
    RunRecord r;
    r.start = QDateTime::fromString(o.value(QStringLiteral("start")).toString(), Qt::ISODateWithMs);
    r.end = QDateTime::fromString(o.value(QStringLiteral("end")).toString(), Qt::ISODateWithMs);
    const QString result = o.value(QStringLiteral("result")).toString();
    if (!r.start.isValid() || !r.end.isValid() || (result != u"success" && result != u"failure"))
        return std::nullopt;
    r.frontEnd = o.value(QStringLiteral("frontEnd")).toString();
    r.command = o.value(QStringLiteral("command")).toString();
    r.drive = o.value(QStringLiteral("drive")).toString();
    r.archive = o.value(QStringLiteral("archive")).toString();
    r.size = qint64(o.value(QStringLiteral("size")).toDouble(-1));
    r.success = result == u"success";
    r.title = o.value(QStringLiteral("title")).toString();
    r.text = o.value(QStringLiteral("text")).toString();
    for (const QJsonValue& line : o.value(QStringLiteral("lines")).toArray())
        r.lines.append(line.toString());
    r.offsite = o.value(QStringLiteral("offsite")).toString();
    // A successful run counts as backed up even when the flag is absent.
    r.backedUp = o.value(QStringLiteral("backedUp")).toBool() || r.success;
    r.archivePath = o.value(QStringLiteral("path")).toString();
    r.verified = o.value(QStringLiteral("verified")).toBool();
    r.encrypted = o.value(QStringLiteral("encrypted")).toBool();
    r.offsiteChecked = o.value(QStringLiteral("offsiteChecked")).toString();
    r.exitStatus = o.value(QStringLiteral("exit")).toInt(-1);
    for (const QJsonValue& cause : o.value(QStringLiteral("causes")).toArray())
        r.causes.append(cause.toString());
    for (const QJsonValue& gone : o.value(QStringLiteral("removed")).toArray())
        r.removed.append(gone.toString());
    return r;
}

// The empty piece after the final newline, and any partial first line of a tail, fail to parse and
// are dropped.
QList<RunRecord> recordsIn(const QByteArray& bytes) {
    QList<RunRecord> records;
    for (const QByteArray& line : bytes.split('\n')) {
        if (std::optional<RunRecord> record = recordOf(line))
            records.append(*record);
    }
    return records;
}

}  // namespace

QString RunHistory::pathFor(const QString& hostFolder) {
    return hostFolder + QStringLiteral("/vh6backup-history.jsonl");
}

namespace {

// The lock a trim takes keeps appenders waiting for a moment; one held for longer is no reason to
// hold up the end of a run.
// A history that an earlier version made readable by all is closed to others, where it is the
// run's own: what the office's runs did is the office's business.
void closeToOthers(int fd) {
    struct stat st {};
    // This clears the bits for others only when one is set and the effective user owns the file.
    // For example, 0644 becomes 0640.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 007) && st.st_uid == ::geteuid())
        ::fchmod(fd, st.st_mode & 0770);
}

// Each try is non-blocking with a 20 ms pause, so 100 tries wait about two seconds. Any error
// other than would-block or an interrupt fails at once.
bool lockWithin(int fd, int operation, int tries) {
    for (int i = 0; i < tries; ++i) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        ::usleep(20000);
    }
    return false;
}

bool sameFile(int fd, const QByteArray& path) {
    struct stat opened {};
    struct stat named {};
    // lstat does not follow a link, so a link now standing at the path never matches the opened
    // file.
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 &&
           FileIdentity::of(opened) == FileIdentity::of(named);
}

// The newest bytes of a history, at most `limit` of them.
QByteArray readTail(int fd, qint64 limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    // For example, a 5 MB file read with a 1 MB limit is read from offset 4 MB. A short or failed
    // read keeps only the bytes already read.
    const qint64 from = std::max<qint64>(0, st.st_size - limit);
    QByteArray bytes(st.st_size - from, Qt::Uninitialized);
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            ::pread(fd, bytes.data() + done, size_t(bytes.size() - done), off_t(from + done));
        if (got <= 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

}  // namespace

QList<RunRecord> RunHistory::parse(const QByteArray& bytes) {
    return recordsIn(bytes);
}

Result<void> RunHistory::append(const RunRecord& record) {
    const QByteArray line = lineOf(record);
    const QByteArray path = QFile::encodeName(m_path);
    // Each retry reopens the path after a trim replaced the file. After three replacements in a
    // row, append gives up with EAGAIN.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Every user of the host appends to it in turn; never through a link, never a FIFO.
        Result<Descriptor> opened = OpenSharedFile(m_path, O_RDWR | O_APPEND);
        if (!opened)
            return opened.failure();
        const int fd = opened->get();
        closeToOthers(fd);
        if (!lockWithin(fd, LOCK_SH, 100))
            return Failure{EWOULDBLOCK, QStringLiteral("another process holds it locked")};
        // A trim put a new file in its place meanwhile: append to that one.
        if (!sameFile(fd, path))
            continue;
        struct stat before {};
        ::fstat(fd, &before);
        const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
        // errno is saved straight after the write, because the flock and trim calls that follow
        // may change it.
        const int error = errno;
        if (written == line.size() && before.st_size > 0) {
            ::flock(fd, LOCK_UN);
            trim(fd);
        }
        if (written != line.size())
            return SystemFailure(written < 0 ? error : ENOSPC);
        return {};
    }
    return SystemFailure(EAGAIN);
}

void RunHistory::trim(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= m_maxBytes)
        return;
    // The file stays its owner's: a group member's run appends, and leaves the trim to them.
    if (st.st_uid != ::geteuid() && ::geteuid() != 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return;  // another run is at it, or appending: the next run trims
    // Another trim may have put a new file in its place before this one got the lock.
    if (!sameFile(fd, QFile::encodeName(m_path)))
        return;
    const QList<QByteArray> lines = readTail(fd, kMaxRead).split('\n');
    QList<QByteArray> kept;
    for (const QByteArray& line : lines) {
        if (recordOf(line))
            kept.append(line);
    }
    // Splitting text that ends in a newline yields one extra empty piece, hence lines.size() - 1.
    // For "a\nb\nc\n" there are 4 pieces and 3 kept lines, so a small, fully valid file is left
    // alone.
    if (kept.size() <= m_keep && kept.size() == lines.size() - 1)
        return;
    Result<StagedFile> staged = StagedFile::create(QFileInfo(m_path).absolutePath());
    if (!staged)
        return;
    QByteArray bytes;
    // Only the last m_keep valid lines are kept, oldest first as before.
    for (qsizetype i = std::max<qsizetype>(0, kept.size() - m_keep); i < kept.size(); ++i)
        bytes += kept[i] + '\n';
    if (!staged->write(bytes.constData(), bytes.size()))
        return;
    // The staged file takes the old file's permissions before it replaces the file. A failed
    // commit is ignored, and a later append tries the trim again.
    staged->takePermissionsOf(m_path);
    (void)staged->commitAs(m_path);
}

QList<RunRecord> RunHistory::read() const {
    return readWithOwner().records;
}

// A file that is missing, cannot be opened, or is not a regular file gives a default Reading.
// Otherwise the result holds the records, the file owner's uid, and true.
RunHistory::Reading RunHistory::readWithOwner() const {
    struct stat st {};
    const Result<Descriptor> file = OpenToRead({AT_FDCWD, QFile::encodeName(m_path)}, st);
    if (!file || !S_ISREG(st.st_mode))
        return {};
    return {recordsIn(readTail(file->get(), kMaxRead)), st.st_uid, true};
}
