#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

// The user's runtime folder, also when a scheduler starts the program without the session's
// environment.
QString runtimeFolder() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString user = QString::number(::getuid());
    const QString session = QStringLiteral("/run/user/") + user;
    if (folder.isEmpty() && QFileInfo(session).isDir() && QFileInfo(session).isWritable())
        folder = session;
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/vh6backup-") + user;
    QDir().mkpath(folder);
    return folder;
}

}  // namespace

QString SingleInstance::lockPathFor(const QString& hostFolder) {
    const QString inHost = hostFolder + QStringLiteral("/.vh6backup.lock");
    const QFileInfo lock(inHost);
    if ((lock.isFile() && lock.isReadable()) || QFileInfo(hostFolder).isWritable())
        return inHost;
    const QString key = QFileInfo(hostFolder).canonicalFilePath();
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(key.isEmpty() ? hostFolder : key),
                                 QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    return runtimeFolder() + QStringLiteral("/vh6backup-") + QString::fromLatin1(hash) +
           QStringLiteral(".lock");
}

bool SingleInstance::acquire() {
    if (m_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_path);
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        // Every user of the host must be able to take it in turn.
        ::fchmod(fd, 0666);
    } else {
        fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    }
    // Where no lock can be had at all, nothing can be guarded: the run goes on.
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return !held;
    }
    m_fd = fd;
    return true;
}

void SingleInstance::release() {
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}
