#include "RootTrust.h"

#include "backup/OffsiteCopy.h"
#include "commands/ArchiveKey.h"
#include "platform/DriveMap.h"
#include "platform/RootOnlyPath.h"
#include "platform/SettingsFile.h"

#include <QStringList>

#include <pwd.h>

namespace {

// rclone's own choice of its configuration where none is named, as root's run would make it.
QStringList defaultRcloneConfigs() {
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

// What the run obeys besides the settings file itself.
QStringList obeyed(const HostSettings& settings, const QString& host) {
    QStringList places = {settings.path(), host};
    const QString section = QStringLiteral("Parameters");
    const QString drive = ReadSetting(section, QStringLiteral("DataDrive"), settings).trimmed();
    if (ReadSetting(QStringLiteral("SQLServer"), QStringLiteral("Server"), settings).isEmpty() &&
        !drive.isEmpty())
        places << DriveMap(host).toNative(
            drive + QStringLiteral(":\\") +
            ReadSetting(section, QStringLiteral("DataDir"), settings));
    // A passphrase that others could put there would seal the backups with their key.
    const QString passphrase = ReadArchiveKey(settings, ArchiveKey::Read::SettingsAlone).file;
    if (!passphrase.isEmpty())
        places << passphrase;
    const OffsiteSettings offsite = OffsiteSettings::read(settings);
    if (!offsite.remote.isEmpty())
        places << (offsite.config.isEmpty() ? defaultRcloneConfigs() : QStringList{offsite.config});
    return places;
}

// The account the runs could work as instead: the one user who may change it, or the account
// whose own group it is.
QString accountFor(const OthersMayChange& others) {
    if (!others.user.isEmpty())
        return others.user;
    if (others.group) {
        ::setpwent();
        QString account;
        while (const passwd* entry = ::getpwent()) {
            if (entry->pw_gid == *others.group && entry->pw_uid != 0) {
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

std::optional<QString> WhatRootCannotTrust(const HostSettings& settings, const QString& host) {
    for (const QString& place : obeyed(settings, host)) {
        const std::optional<OthersMayChange> others = WhoElseMayChange(place);
        if (!others)
            continue;
        const QString account = accountFor(*others);
        return QStringLiteral(
                   "As root this run obeys %1, and %2 may change %3: %4, or chown %5 %6 to let "
                   "the runs work as %5.")
            .arg(place, others->who, others->place, others->fix, account, settings.path());
    }
    return std::nullopt;
}
