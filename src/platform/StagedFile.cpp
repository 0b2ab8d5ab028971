#include "StagedFile.h"

#include "Journal.h"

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
    Result<Descriptor> held = OpenFolder(folder);
    if (!held)
        return;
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
        // Only what this user made, through the folder's descriptor: a leftover swapped for a
        // link, or made by another user, is never followed or removed.
        if (Result<void> removed = RemoveOwnTree({held->get(), QFile::encodeName(name)}); !removed)
            PrintLine(
                stderr, Priority::Warning,
                QStringLiteral("Left alone: %1/%2").arg(folder, removed.failure().description));
    }
}

QString StagedFile::temporaryPrefix(const QString& folder) {
    return folder + u'/' + kPrefix + QString::number(::getpid()) + u'@' + thisComputer() + u'@';
}

Result<StagedFile> StagedFile::create(const QString& folder) {
    // A run that was killed left its temporary file behind: it is of no use to anyone.
    removeAbandoned(folder);
    QByteArray pattern = QFile::encodeName(temporaryPrefix(folder) + QStringLiteral("XXXXXX.tmp"));
    const int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0)
        return SystemFailure(errno);
    StagedFile staged(QFile::decodeName(pattern), fd);
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        staged.m_identity = FileIdentity::of(st);
    return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_fd(other.m_fd),
      m_committed(other.m_committed),
      m_flushed(other.m_flushed),
      m_written(other.m_written),
      m_writtenBack(other.m_writtenBack),
      m_handedOver(other.m_handedOver),
      m_identity(other.m_identity) {
    other.m_fd = -1;
    other.m_committed = true;
}

StagedFile::~StagedFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed)
        removeUnlessReplaced();
}

void StagedFile::removeUnlessReplaced() {
    // The name lies in a folder others may write: only the file this run made goes.
    const QByteArray path = QFile::encodeName(m_path);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return;
    if (!S_ISREG(st.st_mode))
        return;
    if (!m_handedOver && FileIdentity::of(st) != m_identity)
        return;
    ::unlink(path.constData());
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
    m_handedOver = true;
}

Result<Descriptor> StagedFile::reopen() const {
    struct stat st {};
    Result<Descriptor> file = OpenToRead({AT_FDCWD, QFile::encodeName(m_path)}, st);
    if (!file)
        return file;
    const int fd = file->get();
    // What a library left is a file of this user's with this one name; anything else, or another
    // file than the one this object made, was put there by someone else.
    const bool ours = m_handedOver ? OwnedByThisUser(fd, st) && st.st_nlink == 1
                                   : FileIdentity::of(st) == m_identity;
    if (!S_ISREG(st.st_mode) || !ours)
        return SystemFailure(EPERM);
    return file;
}

Result<void> StagedFile::adopt() {
    if (!m_handedOver)
        return {};
    Result<Descriptor> file = reopen();
    if (!file)
        return file.failure();
    struct stat st {};
    ::fstat(file->get(), &st);
    m_identity = FileIdentity::of(st);
    m_handedOver = false;
    m_fd = DuplicateDescriptor(file->get());
    return {};
}

void StagedFile::takePermissionsOf(const QString& otherPath, const QString& limitedBy) {
    if (!adopt())
        return;
    Descriptor reopened;
    if (m_fd < 0) {
        Result<Descriptor> file = reopen();
        if (!file)
            return;
        reopened = std::move(*file);
    }
    const int fd = m_fd >= 0 ? m_fd : reopened.get();
    struct stat other {};
    mode_t mode = 0666 & ~CurrentUmask();
    gid_t group = gid_t(-1);
    // Only a regular file that the rename will replace hands on its owner and mode: a link
    // planted at the name must not give the archive its target's.
    if (::lstat(QFile::encodeName(otherPath).constData(), &other) == 0 && S_ISREG(other.st_mode)) {
        // Only a privileged process may give a file away; anyone else keeps it as its own.
        if (::fchown(fd, other.st_uid, other.st_gid) != 0)
            TryGiveGroup(fd, other.st_gid);
        mode = other.st_mode & 07777;
    }
    // Never readable by more users than the file it holds.
    struct stat model {};
    if (!limitedBy.isEmpty() && ::stat(QFile::encodeName(limitedBy).constData(), &model) == 0 &&
        S_ISREG(model.st_mode)) {
        mode &= model.st_mode & 0777;
        group = model.st_gid;
    }
    if (group != gid_t(-1))
        TryGiveGroup(fd, group);
    ::fchmod(fd, mode);
}

Result<void> StagedFile::commitAsNew(const QString& finalPath) {
    return commit(finalPath, false);
}

Result<void> StagedFile::commitAs(const QString& finalPath) {
    return commit(finalPath, true);
}

Result<void> StagedFile::commit(const QString& finalPath, bool replace) {
    if (Result<void> adopted = adopt(); !adopted)
        return adopted;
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
    // Whatever was swapped in under the temporary name before the rename took its place: that
    // is not the file this run made, and it does not keep the name.
    struct stat placed {};
    if (::lstat(to.constData(), &placed) != 0 || FileIdentity::of(placed) != m_identity) {
        ::unlink(to.constData());
        return SystemFailure(EPERM);
    }
    m_committed = true;
    (void)FlushToDevice(QFileInfo(finalPath).absolutePath());
    return {};
}
