#include "SingleInstance.h"

#include <QDir>
#include <QStandardPaths>

SingleInstance::SingleInstance(const QString& lockPath) : m_lock(lockPath) {
    // Only a dead owner makes the lock stale, never its age: a long backup keeps it.
    m_lock.setStaleLockTime(0);
}

QString SingleInstance::defaultLockPath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/vh6backup.lock");
}

bool SingleInstance::acquire() {
    return m_lock.isLocked() || m_lock.tryLock(0);
}

void SingleInstance::release() {
    if (m_lock.isLocked())
        m_lock.unlock();
}
