#include "SingleInstance.h"

#include "OthersAccess.h"
#include "OwnFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace {

// A folder that only this user can change: nobody else can put a link or a file of their own in
// it.
bool ownFolder(const QString& folder) {
    struct stat st {};
    return !folder.isEmpty() && ::lstat(QFile::encodeName(folder).constData(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The user's runtime folder, also when a scheduler starts the program without the session's
// environment; none where the user has no folder of their own there. A folder everyone shares
// (/tmp) is no place for a lock: whoever makes the name first would keep every run out.
QString runtimeFolder() {
    const QString given = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (ownFolder(given))
        return given;
    const QString session = QStringLiteral("/run/user/") + QString::number(::getuid());
    return ownFolder(session) ? session : QString();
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
    const QString runtime = runtimeFolder();
    if (lock.exists() || QFileInfo(hostFolder).isWritable() || runtime.isEmpty())
        return inHost;
    const QString key = QFileInfo(hostFolder).canonicalFilePath();
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(key.isEmpty() ? hostFolder : key),
                                 QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    return runtime + u'/' + name + u'-' + QString::fromLatin1(hash) +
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
        // Without a lock that this run may hold nothing can be guarded, and a run that went on
        // unguarded would work beside whichever run holds it.
        if (error != ELOOP && error != ENXIO && error != EISDIR)
            m_exposure = Exposure::CannotOpen;
        return Outcome::Unsafe;
    }
    // Whoever may open the file may hold the lock: only the run's account and its group.
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0)
        return Outcome::Unsafe;
    m_others = OthersWhoMay(Access::Open, DescriptorPath(opened->get()), {::getuid()});
    const bool namedInAcl = std::any_of(m_others.begin(), m_others.end(), [](const auto& o) {
        return o.fix.startsWith(QStringLiteral("setfacl"));
    });
    if (namedInAcl) {
        m_exposure = Exposure::OpenThroughAcl;
        return Outcome::Unsafe;
    }
    const bool wasOpen = st.st_mode & 007;
    if (wasOpen &&
        (!OwnedByThisUser(opened->get(), st) || ::fchmod(opened->get(), st.st_mode & 0770) != 0)) {
        m_exposure = Exposure::OpenToOthers;
        return Outcome::Unsafe;
    }
    if (::flock(opened->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return Outcome::Unsafe;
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
