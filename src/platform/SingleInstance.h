#pragma once

#include <QLockFile>
#include <QString>

// One running utility per user. The lock names the process that holds it, so a first instance
// that crashed does not keep later ones out.
class SingleInstance {
public:
    explicit SingleInstance(const QString& lockPath);

    // The lock in the user's runtime folder.
    static QString defaultLockPath();

    bool acquire();
    void release();

private:
    QLockFile m_lock;
};
