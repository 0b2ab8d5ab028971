#include "StagedFile.h"

#include "ReplaceFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

const QString kPrefix = QStringLiteral(".vh6backup-");

// The computer a temporary file was made on: a process number means something only there.
QString thisComputer() {
    QString name = QSysInfo::machineHostName();
    for (QChar& c : name) {
        if (!c.isLetterOrNumber() && c != u'-' && c != u'.')
            c = u'_';
    }
    return name;
}

}  // namespace

void StagedFile::removeAbandoned(const QString& folder) {
    const QStringList names = QDir(folder).entryList(
        {kPrefix + u'*'}, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System);
    const QString computer = thisComputer();
    for (const QString& name : names) {
        // .vh6backup-<pid>@<computer>@XXXXXX.tmp, and whatever a library made of it.
        const QString maker = name.mid(kPrefix.size());
        bool number = false;
        const qint64 pid = maker.section(u'@', 0, 0).toLongLong(&number);
        if (!number || pid <= 0 || maker.section(u'@', 1, 1) != computer)
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;  // the maker may still be at work
        const QString path = folder + u'/' + name;
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            ::unlink(QFile::encodeName(path).constData());
    }
}

QString StagedFile::temporaryPrefix(const QString& folder) {
    return folder + u'/' + kPrefix + QString::number(::getpid()) + u'@' + thisComputer() + u'@';
}

Result<StagedFile> StagedFile::create(const QString& folder) {
    // A run that was killed left its temporary file behind: it is of no use to anyone.
    removeAbandoned(folder);
    QByteArray pattern = QFile::encodeName(temporaryPrefix(folder) + QStringLiteral("XXXXXX.tmp"));
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0)
        return SystemFailure(errno);
    return StagedFile(QFile::decodeName(pattern), fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_fd(other.m_fd),
      m_committed(other.m_committed),
      m_flushed(other.m_flushed),
      m_written(other.m_written),
      m_writtenBack(other.m_writtenBack) {
    other.m_fd = -1;
    other.m_committed = true;
}

StagedFile::~StagedFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed)
        ::unlink(QFile::encodeName(m_path).constData());
}

Result<void> StagedFile::write(const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return SystemFailure(errno);
        }
        data += written;
        size -= written;
        m_written += written;
    }
    return {};
}

void StagedFile::startWriteback() {
#ifdef SYNC_FILE_RANGE_WRITE
    if (m_fd >= 0 && m_written > m_writtenBack) {
        ::sync_file_range(m_fd, m_writtenBack, m_written - m_writtenBack, SYNC_FILE_RANGE_WRITE);
        m_writtenBack = m_written;
    }
#endif
}

Result<void> StagedFile::finish() {
    if (m_fd < 0)
        return {};
    const int synced = ::fsync(m_fd);
    const int syncError = errno;
    const int closed = ::close(m_fd);
    const int closeError = errno;
    m_fd = -1;
    if (synced != 0)
        return SystemFailure(syncError);
    if (closed != 0)
        return SystemFailure(closeError);
    m_flushed = true;
    return {};
}

void StagedFile::handOver() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_flushed = false;
}

void StagedFile::takePermissionsOf(const QString& otherPath) {
    struct stat other {};
    mode_t mode = 0666 & ~CurrentUmask();
    // Only a regular file that the rename will replace hands on its owner and mode: a link
    // planted at the name must not give the archive its target's.
    if (::lstat(QFile::encodeName(otherPath).constData(), &other) == 0 && S_ISREG(other.st_mode)) {
        // Only a privileged process may give a file away; anyone else keeps it as its own.
        if (::chown(QFile::encodeName(m_path).constData(), other.st_uid, other.st_gid) != 0)
            (void)::chown(QFile::encodeName(m_path).constData(), uid_t(-1), other.st_gid);
        mode = other.st_mode & 07777;
    }
    ::chmod(QFile::encodeName(m_path).constData(), mode);
}

Result<void> StagedFile::commitAsNew(const QString& finalPath) {
    return commit(finalPath, false);
}

Result<void> StagedFile::commitAs(const QString& finalPath) {
    return commit(finalPath, true);
}

Result<void> StagedFile::commit(const QString& finalPath, bool replace) {
    if (Result<void> finished = finish(); !finished)
        return finished;
    // What another writer left under our name is on the device before the name is final.
    if (!m_flushed) {
        if (Result<void> flushed = FlushToDevice(m_path); !flushed)
            return flushed;
        m_flushed = true;
    }
    const QByteArray from = QFile::encodeName(m_path);
    const QByteArray to = QFile::encodeName(finalPath);
    if (replace ? ::rename(from.constData(), to.constData()) != 0
                : !RenameNoReplace(from.constData(), to.constData()))
        return SystemFailure(errno);
    m_committed = true;
    (void)FlushToDevice(QFileInfo(finalPath).absolutePath());
    return {};
}
