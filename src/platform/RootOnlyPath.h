#pragma once

#include <QString>

#include <sys/types.h>

#include <optional>

// Who besides root may change what a path leads to: the first place on the way (every folder from
// the root down, every link followed, and the file itself) that a user other than root, or a
// group other than root's, may write. A world-writable sticky folder of root's counts only for
// what root owns in it. A path that does not exist counts as far as it goes.
struct OthersMayChange {
    QString place;               // the folder, link or file that others may write
    QString who;                 // "the user clerk", "the group office", "every user"
    QString fix;                 // the command that leaves the place to root alone
    QString user;                // the account that may write it, where one user may
    std::optional<gid_t> group;  // the group that may write it, where a group may
};
std::optional<OthersMayChange> WhoElseMayChange(const QString& path);
