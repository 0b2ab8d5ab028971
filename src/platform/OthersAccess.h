#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

#include <optional>

// Who besides the trusted accounts may change, or read, what a path leads to, judged as the
// kernel judges an access: the owner, the access ACL's named users and groups under its mask,
// the owning group's members (group root's members are users like any other), everyone else;
// every folder from / down and every link on the way, where the user can reach it; a sticky
// folder keeps only what its owner or the entry's owner could replace; a name that does not exist
// is changed by whoever may create it in its folder.
struct OthersMayChange {
    QString place;               // the folder, link or file that others may change or read
    QString who;                 // "the user clerk", "the group office", "every user"
    QString fix;                 // the command that closes the place to them
    QString user;                // the account that may change it, where one user may
    std::optional<gid_t> group;  // the group that may change it, where a group may
    bool reads = false;          // they may read it, not change it
};

enum class Access {
    Change,  // write what the path leads to, or put something else at its name
    Read,    // that, or read it
    Open,    // open the file itself, through its owner's group or no one else's
};

// Every place on the way to path that an account outside trusted may change (or, for Read and
// Open, read), once each; nothing where none may. A relative path is judged from base, the
// folder its user opens it from.
QList<OthersMayChange> OthersWhoMay(Access access, const QString& path, const QList<uid_t>& trusted,
                                    const QString& base = {});

// The places in one sentence: "the group office may change /srv/varnholt (chmod g-w
// /srv/varnholt); every user may read …".
QString DescribeOthers(const QList<OthersMayChange>& others);
