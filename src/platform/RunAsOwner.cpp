#include "RunAsOwner.h"

#include "OwnFiles.h"
#include "RootWitness.h"
#include "SystemFailure.h"

#include <QList>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray name;  // empty where the system knows no name for the uid
    QByteArray home;
};

Account accountOf(const struct stat& st) {
    Account account{st.st_uid, st.st_gid, {}, {}};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        account.gid = found->pw_gid;
        account.name = found->pw_name;
        account.home = found->pw_dir;
    }
    return account;
}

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

// The children a run starts (rclone, sendmail) see the new account's world alone: its home (and
// so its rclone configuration), its name, the system's search path, and nothing of root's own
// configuration, runtime folder, session bus or rclone settings.
void describe(const Account& account) {
    if (!account.home.isEmpty())
        ::setenv("HOME", account.home.constData(), 1);
    if (!account.name.isEmpty()) {
        ::setenv("USER", account.name.constData(), 1);
        ::setenv("LOGNAME", account.name.constData(), 1);
    }
    ::setenv("PATH", kSystemPath, 1);
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        ::unsetenv(name);
    QList<QByteArray> rclone;
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray variable(*entry);
        if (variable.startsWith("RCLONE_"))
            rclone.append(variable.left(variable.indexOf('=')));
    }
    for (const QByteArray& name : rclone)
        ::unsetenv(name.constData());
}

}  // namespace

Result<std::optional<QString>> WorkAsOwnerOf(const HostSettings& settings) {
    if (::geteuid() != 0 || !settings.exists() || settings.status().st_uid == 0)
        return std::optional<QString>();
    const Account account = accountOf(settings.status());
    const QString& file = settings.path();
    // Who has the database open stays known as root knows it: a program of another user's that
    // the owner could not see must not have its database compacted or restored under it.
    RootWitness::start();
    if (Result<void> switched = become(account); !switched)
        return Failure{switched.failure().number,
                       QStringLiteral("The run cannot work as %1, the owner of %2: %3")
                           .arg(UserName(account.uid), file, switched.failure().description)};
    describe(account);
    return std::optional<QString>(
        QStringLiteral("Working as %1 (uid %2, group %3), the owner of %4.")
            .arg(UserName(account.uid), QString::number(account.uid), GroupName(account.gid),
                 file));
}
