#include "SingleInstance.h"

#include "OwnFiles.h"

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
    if (folder.isEmpty()) {
        folder = QDir::tempPath() + QStringLiteral("/vh6backup-") + user;
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
    }
    return folder;
}

// A folder that only this user can change: nobody else can put a link or a file of their own in
// it.
bool ownFolder(const QString& folder) {
    struct stat st {};
    return ::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

QString SingleInstance::lockPathFor(const QString& hostFolder) {
    return pathFor(hostFolder, QStringLiteral("vh6backup"));
}

QString SingleInstance::windowLockPathFor(const QString& hostFolder) {
    return pathFor(hostFolder, QStringLiteral("vh6backup-window"));
}

QString SingleInstance::pathFor(const QString& hostFolder, const QString& name) {
    const QString inHost = hostFolder + QStringLiteral("/.") + name + QStringLiteral(".lock");
    const QFileInfo lock(inHost);
    if ((lock.isFile() && lock.isReadable()) || QFileInfo(hostFolder).isWritable())
        return inHost;
    const QString key = QFileInfo(hostFolder).canonicalFilePath();
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(key.isEmpty() ? hostFolder : key),
                                 QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    return runtimeFolder() + u'/' + name + u'-' + QString::fromLatin1(hash) +
           QStringLiteral(".lock");
}

SingleInstance::Outcome SingleInstance::acquire() {
    m_outcome = take();
    return m_outcome;
}

SingleInstance::Outcome SingleInstance::take() {
    if (m_file)
        return Outcome::Taken;
    m_exposure = Exposure::None;
    const QString folder = QFileInfo(m_path).absolutePath();
    // The host folder's own lock files are hidden; those in the runtime folder are not.
    const bool inRuntime = !QFileInfo(m_path).fileName().startsWith(u'.');
    if (inRuntime && !ownFolder(folder))
        return Outcome::Unsafe;
    // Never through a link, never a FIFO: one planted in a writable host folder would have a
    // privileged run open or create any file, or wait forever. A lock needs only read access.
    Result<Descriptor> opened = OpenSharedFile(m_path, O_RDWR);
    if (!opened && (opened.failure().number == EACCES || opened.failure().number == EROFS))
        opened = OpenSharedFile(m_path, O_RDONLY);
    if (!opened) {
        const int error = opened.failure().number;
        if (error == ELOOP || error == ENXIO || error == EISDIR)
            return Outcome::Unsafe;
        // Where no lock file can be made at all, nothing can be guarded: the run goes on.
        return Outcome::Taken;
    }
    // Whoever may open the file may hold the lock: only the run's account and its group.
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0)
        return Outcome::Taken;
    const bool wasOpen = st.st_mode & 007;
    if (wasOpen &&
        (!OwnedByThisUser(opened->get(), st) || ::fchmod(opened->get(), st.st_mode & 0770) != 0)) {
        m_exposure = Exposure::OpenToOthers;
        return Outcome::Unsafe;
    }
    if (::flock(opened->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return Outcome::Taken;
        // Closed to others now, but whoever opened it before keeps it.
        if (wasOpen) {
            m_exposure = Exposure::HeldWhileOpen;
            return Outcome::Unsafe;
        }
        return Outcome::HeldByAnother;
    }
    m_file = std::move(*opened);
    return Outcome::Taken;
}

void SingleInstance::release() {
    if (!m_file)
        return;
    ::flock(m_file.get(), LOCK_UN);
    m_file = Descriptor();
}
