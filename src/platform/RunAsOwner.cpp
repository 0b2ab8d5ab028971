#include "RunAsOwner.h"

#include "OwnFiles.h"
#include "RootWitness.h"
#include "SystemFailure.h"

#include <QList>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

Result<void> become(const Account& account) {
    const int grouped = account.name.isEmpty()
                            ? ::setgroups(1, &account.gid)
                            : ::initgroups(account.name.constData(), account.gid);
    if (grouped != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)
        return SystemFailure(errno);
    // A switch that left any way back to root is no switch.
    if (::getuid() != account.uid || ::geteuid() != account.uid || ::getgid() != account.gid ||
        ::getegid() != account.gid || ::setuid(0) == 0)
        return SystemFailure(EPERM);
    return {};
}

// Whether a variable of the starter's may reach the account's children: the language, the time
// zone and the journal's stream alone. Secrets, proxies, library paths and scratch folders of
// root's stay root's.
bool passedOn(const QByteArray& name) {
    return name == "LANG" || name == "LANGUAGE" || name.startsWith("LC_") || name == "TZ" ||
           name == "JOURNAL_STREAM";
}

// The children a run starts (rclone, sendmail) see the new account's world alone: its home (and
// so its rclone configuration), its name and the system's search path.
void describe(const Account& account) {
    QList<QByteArray> kept;
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray variable(*entry);
        if (passedOn(variable.left(variable.indexOf('='))))
            kept.append(variable);
    }
    ::clearenv();
    for (const QByteArray& variable : kept) {
        const qsizetype equals = variable.indexOf('=');
        ::setenv(variable.left(equals).constData(), variable.mid(equals + 1).constData(), 1);
    }
    if (!account.home.isEmpty())
        ::setenv("HOME", account.home.constData(), 1);
    if (!account.name.isEmpty()) {
        ::setenv("USER", account.name.constData(), 1);
        ::setenv("LOGNAME", account.name.constData(), 1);
    }
    ::setenv("PATH", kSystemPath, 1);
}

Account fromEntry(const passwd& entry) {
    return {entry.pw_uid, entry.pw_gid, entry.pw_name, entry.pw_dir};
}

}  // namespace

std::optional<Account> AccountNamed(const QString& name) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.toLocal8Bit().constData(), &entry, buffer.data(), buffer.size(),
                     &found) != 0 ||
        !found)
        return std::nullopt;
    return fromEntry(*found);
}

Account OwnerOf(const struct stat& st) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return fromEntry(*found);
    return {st.st_uid, st.st_gid, {}, {}};
}

Result<QString> WorkAs(const Account& account, const QString& why) {
    // Who has the database open stays known as root knows it: a program of another user's that
    // the account could not see must not have its database compacted or restored under it.
    RootWitness::start();
    if (Result<void> switched = become(account); !switched)
        return Failure{switched.failure().number,
                       QStringLiteral("The run cannot work as %1, %2: %3")
                           .arg(UserName(account.uid), why, switched.failure().description)};
    describe(account);
    return QStringLiteral("Working as %1 (uid %2, group %3), %4.")
        .arg(UserName(account.uid), QString::number(account.uid), GroupName(account.gid), why);
}
