#include "ReplaceFile.h"

#include "SystemFailure.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

Result<void> ReplaceFile(const QString& replacement, const QString& target) {
    const QByteArray from = QFile::encodeName(replacement);
    const QByteArray to = QFile::encodeName(target);
    const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FileOperationFailure(errno);
    struct stat old {};
    if (::stat(to.constData(), &old) == 0) {
        // Owner first: giving a file away may clear its set-id bits, which fchmod puts back. A
        // file that its owner could no longer write must not take the place of theirs.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            const int error = errno;
            ::close(fd);
            return FileOperationFailure(error);
        }
        ::fchmod(fd, old.st_mode & 07777);
    }
    const int synced = ::fsync(fd);
    const int syncError = errno;
    ::close(fd);
    if (synced != 0)
        return FileOperationFailure(syncError);
    if (::rename(from.constData(), to.constData()) != 0)
        return FileOperationFailure(errno);
    (void)FlushToDevice(QFileInfo(target).absolutePath());
    return {};
}

bool RenameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the atomic form: a second link is refused where the name is taken.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return true;
    }
    if (errno == EEXIST)
        return false;
    // Nor links (FAT): the last look is as close as this file system lets one come.
    struct stat there {};
    if (::lstat(to, &there) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from, to) == 0;
}

Result<void> GiveOwnerOf(const QString& target, const QString& file) {
    struct stat old {};
    if (::lstat(QFile::encodeName(target).constData(), &old) != 0 || !S_ISREG(old.st_mode))
        return {};
    if (::chown(QFile::encodeName(file).constData(), old.st_uid, old.st_gid) != 0)
        return FileOperationFailure(errno);
    return {};
}

mode_t CurrentUmask() {
    // umask() can only be read by setting it, and the setting is the whole process's.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool octal = false;
                const uint mask = line.mid(6).trimmed().toUInt(&octal, 8);
                if (octal)
                    return mode_t(mask & 0777);
            }
        }
    }
    return 022;
}

Result<void> FlushToDevice(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return SystemFailure(errno);
    const int synced = ::fsync(fd);
    const int syncError = errno;
    ::close(fd);
    if (synced != 0)
        return SystemFailure(syncError);
    return {};
}
