#pragma once

#include "OthersAccess.h"
#include "OwnFiles.h"

#include <QString>

// One run of the utility per host folder, whoever runs it and whether with the window or without:
// an exclusive lock on a file, which the system releases when its holder ends, crash or not.
class SingleInstance {
public:
    explicit SingleInstance(QString lockPath) : m_path(std::move(lockPath)) {}
    ~SingleInstance() { release(); }
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The lock of a host folder, held while a backup or restore works on it: a file in it, or,
    // where the folder holds no file of ours (it is read-only), one in the user's runtime folder
    // named after the host folder's path.
    static QString lockPathFor(const QString& hostFolder);
    // The lock that keeps a second window of a host folder out, held while the window is open.
    static QString windowLockPathFor(const QString& hostFolder);

    enum class Outcome {
        Taken,
        HeldByAnother,
        // The lock file is not one this run can trust (a link, or no regular file, or in a
        // folder that is not the user's own): no lock can be had, and no run may go on.
        Unsafe,
    };
    Outcome acquire();
    // What the last acquire() found.
    Outcome outcome() const { return m_outcome; }
    const QString& path() const { return m_path; }
    // Why a lock file was Unsafe, where every user could open it, and so hold it: it still may
    // be (this run cannot close it to others), or it was (an earlier version made it so) and a
    // process holds it now.
    // CannotOpen: the run may not open or make the lock file (no folder of its own holds one,
    // or it is outside the lock's group); OpenThroughAcl: an ACL lets others open it.
    enum class Exposure { None, OpenToOthers, HeldWhileOpen, CannotOpen, OpenThroughAcl };
    Exposure exposure() const { return m_exposure; }
    // Who else may open the lock file, where an ACL lets them.
    const QList<OthersMayChange>& others() const { return m_others; }
    void release();

private:
    static QString pathFor(const QString& hostFolder, const QString& name);
    QString m_path;
    Outcome take();

    Descriptor m_file;
    Outcome m_outcome = Outcome::Taken;
    Exposure m_exposure = Exposure::None;
    QList<OthersMayChange> m_others;
};
