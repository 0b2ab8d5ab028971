#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

#include <optional>

// Root's sight of who has a file open, kept for a run that started as root and works as another
// account: a small helper, forked before the switch, stays root and answers one question over a
// socket pair (which processes have this device and inode open, or hold a lock on it). It reads
// nothing from the run but a device and an inode, and it ends with the run.
namespace RootWitness {

struct Seen {
    pid_t pid = 0;
    uid_t uid = 0;
    qint64 since = 0;  // when the process started, seconds since the epoch
    QString program;
};

// Forks the helper, where this process is root; false where it could not be started.
bool start();

// The processes beside this one that have the file open or locked, as root sees them; nothing
// where no helper runs or it did not answer.
std::optional<QList<Seen>> whoHas(dev_t device, ino_t inode);

}  // namespace RootWitness
