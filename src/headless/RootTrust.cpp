/*
 * Decides whom a run started as root works as, and which secrets others may reach.
 * DecideRootAccount checks the administrator's file first and obeys its RunAs=. Otherwise othersOn
 * gathers every place, and every secret from secrets, that accounts other than root may change or
 * read. None means the run stays root. Otherwise a single owner's settings file names that owner,
 * or the run is refused with a mend that uses suggestedAccount's guess. SecretsOthersMayReach
 * applies the same secret list to one chosen account.
 */
#include "RootTrust.h"

#include "backup/OffsiteCopy.h"
#include "commands/ArchiveKey.h"
#include "platform/AdministratorSettings.h"
#include "platform/DriveMap.h"
#include "platform/OwnFiles.h"
#include "platform/SettingsFile.h"

#include <QFile>
#include <QStringList>

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

// rclone's own choice of its configuration where none is named, as the run's account would
// make it.
QStringList defaultRcloneConfigs() {
    // Every candidate is listed, not just the one rclone would pick, so each of them is judged.
    // With HOME unset, /root is assumed.
    QStringList places;
    if (!qEnvironmentVariableIsEmpty("RCLONE_CONFIG"))
        places << qEnvironmentVariable("RCLONE_CONFIG");
    if (!qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"))
        places << qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/rclone/rclone.conf");
    const QString home = qEnvironmentVariable("HOME", QStringLiteral("/root"));
    places << home + QStringLiteral("/.config/rclone/rclone.conf")
           << home + QStringLiteral("/.rclone.conf");
    return places;
}

// The secrets a run reads: who may read them may read every backup, or the copies there.
QStringList secrets(const HostSettings& settings) {
    QStringList places;
    const QString passphrase = ReadArchiveKey(settings, ArchiveKey::Read::SettingsAlone).file;
    // An empty name means no passphrase file, so there is nothing to judge.
    if (!passphrase.isEmpty())
        places << passphrase;
    const OffsiteSettings offsite = OffsiteSettings::read(settings);
    // Without a remote no copy goes there, so rclone's configuration is not judged. A named
    // configuration replaces the defaults.
    if (!offsite.remote.isEmpty())
        places << (offsite.config.isEmpty() ? defaultRcloneConfigs() : QStringList{offsite.config});
    return places;
}

// Every place that others than the trusted accounts may change (or, for a secret, read).
QList<OthersMayChange> othersOn(const HostSettings& settings, const QString& host,
                                const QList<uid_t>& trusted) {
    // The settings file and the host folder are judged in every case.
    QStringList changed = {settings.path(), host};
    const QString section = QStringLiteral("Parameters");
    const QString drive = ReadSetting(section, QStringLiteral("DataDrive"), settings).trimmed();
    // The data folder counts only when no SQL server is named and a data drive is set. For
    // example, DataDrive=D and DataDir=WQ give "D:\WQ", which DriveMap turns into a native path.
    if (ReadSetting(QStringLiteral("SQLServer"), QStringLiteral("Server"), settings).isEmpty() &&
        !drive.isEmpty())
        changed << DriveMap(host).toNative(
            drive + QStringLiteral(":\\") +
            ReadSetting(section, QStringLiteral("DataDir"), settings));
    if (settings.administrator())
        changed << settings.administrator()->path();
    QList<OthersMayChange> others;
    // Drops an entry equal to one already held in place, who and reads, so each finding is
    // described once.
    const auto add = [&](const QList<OthersMayChange>& more) {
        for (const OthersMayChange& one : more) {
            const bool known = std::any_of(others.begin(), others.end(), [&](const auto& o) {
                return o.place == one.place && o.who == one.who && o.reads == one.reads;
            });
            if (!known)
                others.append(one);
        }
    };
    for (const QString& place : changed)
        add(OthersWhoMay(Access::Change, place, trusted));
    for (const QString& place : secrets(settings))
        add(OthersWhoMay(Access::Read, place, trusted, host));
    return others;
}

// The account to name in RunAs=: the host's, as its files show it.
QString suggestedAccount(const HostSettings& settings, const QString& host,
                         const QList<OthersMayChange>& others) {
    // Order of preference: the owner of the host's files, then any account named as able to
    // change, then an account whose primary group may.
    if (const QString account = HostAccount(settings, host); !account.isEmpty())
        return account;
    for (const OthersMayChange& one : others) {
        if (!one.user.isEmpty())
            return one.user;
    }
    // The account whose own group may change it.
    for (const OthersMayChange& one : others) {
        if (!one.group)
            continue;
        // setpwent rewinds the account list and endpwent closes it. The first non-root account
        // with that primary group wins.
        QString account;
        ::setpwent();
        while (const passwd* entry = ::getpwent()) {
            if (entry->pw_gid == *one.group && entry->pw_uid != 0) {
                account = QString::fromLocal8Bit(entry->pw_name);
                break;
            }
        }
        ::endpwent();
        if (!account.isEmpty())
            return account;
    }
    return QStringLiteral("ACCOUNT");
}

}  // namespace

QString HostAccount(const HostSettings& settings, const QString& host) {
    // The host folder first: a clerk whose editor saved WQUENLO.INI anew owns that file.
    struct stat st {};
    // If stat fails or root owns the host folder, the answer falls through to the owner of the
    // settings file.
    if (::stat(QFile::encodeName(host).constData(), &st) == 0 && st.st_uid != 0)
        return UserName(st.st_uid);
    if (settings.status().st_uid != 0)
        return UserName(settings.status().st_uid);
    return {};
}

RootAccount DecideRootAccount(const HostSettings& settings,
                              const std::optional<HostSettings>& administrator,
                              const QString& host) {
    // Computed even when no administrator's file exists, because the mend text names where one
    // would go.
    const QString adminPath = AdministratorFilePathFor(host);
    // A copy, so that the administrator's keys can be merged without touching the caller's
    // settings.
    HostSettings judged = settings;
    if (administrator) {
        // The file that names the account: the account may not name itself.
        const QList<OthersMayChange> others =
            OthersWhoMay(Access::Change, administrator->path(), {0});
        if (!others.isEmpty())
            return {std::nullopt,
                    {},
                    QStringLiteral("As root this run obeys the administrator's file %1, and "
                                   "others than root may change it: %2.")
                        .arg(administrator->path(), DescribeOthers(others))};
        judged.takeAdministratorKeysFrom(std::make_shared<const HostSettings>(*administrator));
        const QString runAs =
            administrator->value(QStringLiteral("Settings"), QStringLiteral("RunAs")).trimmed();
        // An empty RunAs= or RunAs=root falls through to the same check as a run with no such
        // line.
        if (!runAs.isEmpty() && runAs != u"root") {
            const std::optional<Account> named = AccountNamed(runAs);
            if (!named)
                return {std::nullopt,
                        {},
                        QStringLiteral("RunAs=%1 in [Settings] of %2 names no account of this "
                                       "computer.")
                            .arg(runAs, administrator->path())};
            return {named, QStringLiteral("as RunAs= in %1 says").arg(administrator->path()),
                    std::nullopt};
        }
    }
    const QList<OthersMayChange> others = othersOn(judged, host, {0});
    // Default members: no account and no refusal, so the run stays root.
    if (others.isEmpty())
        return {};
    // A settings file that nobody but its owner may change: a single user's installation.
    const uid_t owner = settings.status().st_uid;
    // Only without an administrator's file, and only for an owner other than root whom nobody else
    // can overrule in the settings file.
    if (!administrator && owner != 0 &&
        OthersWhoMay(Access::Change, settings.path(), {owner}).isEmpty())
        return {OwnerOf(settings.status()), QStringLiteral("the owner of %1").arg(settings.path()),
                std::nullopt};
    const QString account = suggestedAccount(settings, host, others);
    // Keys of the administrator's in a file the office may change would be lost by a RunAs=
    // alone: they move with it.
    const QString mend =
        !administrator && !AdministratorKeysIn(settings).isEmpty()
            ? QStringLiteral(
                  "move what only the administrator decides out of %1 and name the "
                  "account the runs work as: %2 (it writes RunAs=%3 into %4)")
                  .arg(settings.path(), MoveSettingsCommand(host), account, adminPath)
            : QStringLiteral("name the account the runs work as: add RunAs=%1 to [Settings] of %2")
                  .arg(account, adminPath);
    return {std::nullopt,
            {},
            QStringLiteral("As root this run obeys only what root alone may change, and others "
                           "may change what it obeys: %1. Mend that, or %2.")
                .arg(DescribeOthers(others), mend)};
}

std::optional<QString> SecretsOthersMayReach(const HostSettings& settings, uid_t account,
                                             const QString& host) {
    QList<OthersMayChange> others;
    // Here only the given account is trusted, so even root's own secrets count as reachable when
    // that account is not root.
    for (const QString& place : secrets(settings))
        others += OthersWhoMay(Access::Read, place, {account}, host);
    if (others.isEmpty())
        return std::nullopt;
    return QStringLiteral("The run's secrets are not %1's alone: %2.")
        .arg(UserName(account), DescribeOthers(others));
}
