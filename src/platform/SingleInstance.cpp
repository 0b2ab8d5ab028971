#include "SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

SingleInstance::SingleInstance(const QString& lockPath) : m_lock(lockPath) {
    // Only a dead owner makes the lock stale, never its age: a long backup keeps it.
    m_lock.setStaleLockTime(0);
}

QString SingleInstance::defaultLockPath() {
    // The user's runtime folder, also when a scheduler starts the program without the session's
    // environment, so that the window and a scheduled run see the same lock.
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
#ifdef Q_OS_UNIX
    const QString user = QString::number(::getuid());
#else
    const QString user = qEnvironmentVariable("USERNAME");
#endif
    const QString session = QStringLiteral("/run/user/") + user;
    if (folder.isEmpty() && QFileInfo(session).isDir() && QFileInfo(session).isWritable())
        folder = session;
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/vh6backup-") + user;
    QDir().mkpath(folder);
    return folder + QStringLiteral("/vh6backup.lock");
}

bool SingleInstance::acquire() {
    return m_lock.isLocked() || m_lock.tryLock(0);
}

void SingleInstance::release() {
    if (m_lock.isLocked())
        m_lock.unlock();
}
