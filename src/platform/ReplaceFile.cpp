#include "ReplaceFile.h"

#include "SystemFailure.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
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
        // Owner first: giving a file away may clear its set-id bits, which fchmod puts back.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd, uid_t(-1), old.st_gid);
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
