#pragma once

#include "Failure.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

// An account a run started as root may work as: the one the administrator names (RunAs=), or
// the owner of a settings file that nobody else may change.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray name;  // empty where the system knows no name for the uid
    QByteArray home;
};

std::optional<Account> AccountNamed(const QString& name);
Account OwnerOf(const struct stat& st);

// Works as the account from here on: its user, primary group and supplementary groups (in that
// order, each checked), and an environment built for it alone from what may be passed on. A
// small helper that stays root keeps root's sight of who has a file open. Returns the line that
// says so, with why; a failure, with nothing changed that matters, where the switch could not be
// made whole.
Result<QString> WorkAs(const Account& account, const QString& why);

// The search path a run uses once it works as another account: the system's, none of root's.
inline constexpr const char* kSystemPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
