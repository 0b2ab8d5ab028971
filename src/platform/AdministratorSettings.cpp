/*
 * Decides which file supplies a host folder's administrator keys and when a run is refused.
 * ReadAdministratorFile reads the per-host file under kFolder, named by EscapedPath;
 * ObeyAdministrator then gives settings that file's keys or leaves them in the host's own file,
 * and refuses the run wherever the deciding file may be changed by others than the run's account
 * and root.
 */
#include "AdministratorSettings.h"

#include "OthersAccess.h"
#include "OwnFiles.h"
#include "RunAsOwner.h"
#include "SettingsKeys.h"

#include <QDir>

#include <unistd.h>

#include <memory>

namespace {

const QString kFolder = QStringLiteral("/etc/vh6backup");

// Lists entries as "key in [section]", each pair once even where several lines hold it, in the
// order first met.
QString keyNames(const QList<SettingsDocument::Entry>& entries) {
    QStringList names;
    for (const SettingsDocument::Entry& entry : entries) {
        const QString name = QStringLiteral("%1 in [%2]").arg(entry.key, entry.section);
        if (!names.contains(name))
            names << name;
    }
    return names.join(QStringLiteral(", "));
}

// The accounts a message names as allowed to change the deciding file: uid 0 alone reads "root",
// any other uid reads as its user name and root.
QString trustedNames(uid_t account) {
    return account == 0 ? QStringLiteral("root")
                        : QStringLiteral("%1 and root").arg(UserName(account));
}

}  // namespace

QString EscapedPath(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    // A path with no components, such as "" or "/", escapes to "-".
    if (parts.isEmpty())
        return QStringLiteral("-");
    QString escaped;
    const QByteArray bytes = parts.join(u'/').toUtf8();
    // Escapes byte by byte over UTF-8, so a non-ASCII character gives one \xNN per byte; a dot is
    // plain except as the first byte, so ".x" gives \x2ex.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == ':' || c == '_' || (c == '.' && i > 0);
        if (c == '/')
            escaped += u'-';
        else if (plain)
            escaped += QLatin1Char(c);
        else
            escaped += QStringLiteral("\\x%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0'));
    }
    return escaped;
}

QString AdministratorFilePathFor(const QString& host) {
    return kFolder + u'/' + EscapedPath(host) + QStringLiteral(".ini");
}

Result<std::optional<HostSettings>> ReadAdministratorFile(const QString& host) {
    Result<HostSettings> read = HostSettings::read(AdministratorFilePathFor(host));
    if (!read)
        return read.failure();
    // A file that reads without failure but does not exist is no administrator's file, not a
    // failure.
    if (!read->exists())
        return std::optional<HostSettings>();
    return std::optional<HostSettings>(std::move(*read));
}

QList<SettingsDocument::Entry> AdministratorEntries(QList<SettingsDocument::Entry> entries) {
    entries.removeIf([](const SettingsDocument::Entry& entry) {
        return !IsAdministratorKey(entry.section, entry.key) &&
               !IsAdministratorSection(entry.section);
    });
    return entries;
}

QList<SettingsDocument::Entry> AdministratorKeysIn(const HostSettings& settings) {
    return AdministratorEntries(settings.entries());
}

uid_t NightlyAccount(const HostSettings& settings) {
    if (const HostSettings* administrator = settings.administrator()) {
        const QString runAs =
            administrator->value(QStringLiteral("Settings"), QStringLiteral("RunAs")).trimmed();
        // RunAs=root gives uid 0; an empty, missing or unknown name falls through to the owner of
        // the host's own file.
        if (runAs == u"root")
            return 0;
        if (const std::optional<Account> named = AccountNamed(runAs))
            return named->uid;
    }
    return settings.status().st_uid;
}

QString MoveSettingsCommand(const QString& host) {
    return QStringLiteral("vh6backup --host %1 --move-settings").arg(host);
}

QStringList ObeyAdministrator(HostSettings& settings,
                              const std::optional<HostSettings>& administrator, uid_t account,
                              const QString& host) {
    // Collected from the host's own file before settings takes keys from anywhere else; these
    // decide the messages below.
    const QList<SettingsDocument::Entry> here = AdministratorKeysIn(settings);
    if (administrator) {
        settings.takeAdministratorKeysFrom(std::make_shared<const HostSettings>(*administrator));
        const QList<OthersMayChange> others =
            OthersWhoMay(Access::Change, administrator->path(), {account});
        if (!others.isEmpty())
            settings.refuse(
                QStringLiteral("The administrator's file %1 may be changed by others "
                               "than %2: %3.")
                    .arg(administrator->path(), trustedNames(account), DescribeOthers(others)));
        if (here.isEmpty())
            return {};
        // With an administrator's file, such keys in the host's own file are only reported as
        // ignored, not refused.
        return {QStringLiteral("Not obeyed: %1 of %2; the administrator's file %3 decides them.")
                    .arg(keyNames(here), settings.path(), administrator->path())};
    }
    if (here.isEmpty())
        return {};
    const QList<OthersMayChange> others = OthersWhoMay(Access::Change, settings.path(), {account});
    // Without an administrator's file, keys in the host's own file count where only the run's
    // account and root may change it, and nothing is said.
    if (others.isEmpty())
        return {};
    // Otherwise no file supplies the administrator's keys, and the refusal names the command that
    // moves them.
    settings.takeNoAdministratorKeys();
    settings.refuse(QStringLiteral("%1 holds what only the administrator may decide (%2), and "
                                   "others than %3 may change it: %4. As root, move them to %5 "
                                   "with %6.")
                        .arg(settings.path(), keyNames(here), trustedNames(account),
                             DescribeOthers(others), AdministratorFilePathFor(host),
                             MoveSettingsCommand(host)));
    return {};
}

void ObeyAdministratorAsThisUser(HostSettings& settings, const QString& host) {
    const Result<std::optional<HostSettings>> administrator = ReadAdministratorFile(host);
    if (!administrator) {
        settings.takeNoAdministratorKeys();
        settings.refuse(
            QStringLiteral("The administrator's file %1 cannot be read: %2.")
                .arg(AdministratorFilePathFor(host), administrator.failure().description));
        return;
    }
    (void)ObeyAdministrator(settings, *administrator, ::geteuid(), host);
}
