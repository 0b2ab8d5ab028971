#pragma once

#include <QString>

// One run of the utility per host folder, whoever runs it and whether with the window or without:
// an exclusive lock on a file, which the system releases when its holder ends, crash or not.
class SingleInstance {
public:
    explicit SingleInstance(QString lockPath) : m_path(std::move(lockPath)) {}
    ~SingleInstance() { release(); }
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The lock of a host folder: a file in it, or, where the folder holds no file of ours (it is
    // read-only), one in the user's runtime folder named after the host folder's path.
    static QString lockPathFor(const QString& hostFolder);

    // False only while another run holds the lock.
    bool acquire();
    void release();

private:
    QString m_path;
    int m_fd = -1;
};
