#include "RunHistory.h"

#include "platform/ReplaceFile.h"
#include "platform/StagedFile.h"
#include "platform/SystemFailure.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace {

constexpr int kFormat = 1;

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
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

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
    return r;
}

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

Result<void> RunHistory::append(const RunRecord& record) {
    const QByteArray line = lineOf(record);
    const QByteArray path = QFile::encodeName(m_path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Never through a link; every user of the host appends to it in turn.
        const int fd =
            ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return SystemFailure(errno);
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && opened.st_size == 0 && opened.st_uid == ::geteuid())
            ::fchmod(fd, 0666);
        ::flock(fd, LOCK_SH);
        // A trim put a new file in its place meanwhile: append to that one.
        struct stat named {};
        if (::stat(path.constData(), &named) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev) {
            ::close(fd);
            continue;
        }
        const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
        const int error = errno;
        if (written == line.size() && opened.st_size > 0) {
            ::flock(fd, LOCK_UN);
            trim(fd);
        }
        ::close(fd);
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
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return;  // another run is at it, or appending: the next run trims
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    QList<QByteArray> kept;
    for (const QByteArray& line : lines) {
        if (recordOf(line))
            kept.append(line);
    }
    if (kept.size() <= m_keep && kept.size() == lines.size() - 1)
        return;
    Result<StagedFile> staged = StagedFile::create(QFileInfo(m_path).absolutePath());
    if (!staged)
        return;
    QByteArray bytes;
    for (qsizetype i = std::max<qsizetype>(0, kept.size() - m_keep); i < kept.size(); ++i)
        bytes += kept[i] + '\n';
    if (!staged->write(bytes.constData(), bytes.size()))
        return;
    staged->takePermissionsOf(m_path);
    (void)staged->commitAs(m_path);
}

QList<RunRecord> RunHistory::read() const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return recordsIn(file.readAll());
}
