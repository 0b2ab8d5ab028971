#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

#include <optional>

// Root's sight of who has a file open, kept for a run that started as root and works as another
// account: a small helper, forked before the switch, stays root and answers one question over a
// socket pair (which processes have this file open, or hold a lock on it). The run hands it the
// file itself, as a descriptor that opens nothing, and the helper answers only where the run's
// account may open that file; each answer names its question and the file it answers for. It
// ends with the run, and at once where it did not answer in time or answered another question:
// from then on the run cannot tell, which never reads as free.
namespace RootWitness {

struct Seen {
    pid_t pid = 0;
    uid_t uid = 0;
    qint64 since = 0;  // when the process started, seconds since the epoch
    QString program;
};

// Forks the helper, where this process is root; false where it could not be started.
bool start();

struct Sight {
    enum class Kind {
        Own,        // no helper runs: the run's own sight is all there is
        Root,       // the helper answered: seen holds every other process
        CannotTell  // the helper ended without an answer: someone may hold it
    };
    Kind kind = Kind::Own;
    QList<Seen> seen;
};

// The processes beside this one that have the file at path open or locked, as root sees them.
Sight whoHas(const QString& path);

// How long the helper has for an answer.
constexpr int kAnswerSeconds = 10;

}  // namespace RootWitness
