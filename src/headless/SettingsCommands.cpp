/*
 * Carries out two commands without the window. MoveSettings, as root, merges the administrator's
 * keys found in WQUENLO.INI into the administrator's file, never overwriting a key that file
 * already holds. It adds RunAs= when it can and writes the file by rename. Only then does it strip
 * those keys from WQUENLO.INI. CheckSettings prints the settings in force and the account in use,
 * keeps the first error found by the checks, and prints the retention plan for each existing drive
 * and for the off-site folder; any error yields exit status 2 at the end.
 */
#include "SettingsCommands.h"

#include "RootTrust.h"
#include "backup/OffsiteCopy.h"
#include "commands/ArchiveKey.h"
#include "commands/Retention.h"
#include "commands/SettingsCheck.h"
#include "platform/AdministratorSettings.h"
#include "platform/Journal.h"
#include "platform/OwnFiles.h"
#include "platform/SettingsKeys.h"
#include "platform/SystemFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace {

// These match ExitStatus::Success and ExitStatus::Usage.
constexpr int kSuccess = 0;
constexpr int kUsage = 2;

int refuse(const QString& text) {
    PrintLine(stderr, Priority::Error, QStringLiteral("vh6backup: ") + text);
    return kUsage;
}

// Writes the administrator's file whole, root's and readable by every user (the window reads
// it), in one rename inside a folder only root may write.
bool writeAdministratorFile(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    ::mkdir(QFile::encodeName(folder).constData(), 0755);
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".new"));
    ::unlink(temporary.constData());
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const Descriptor file(fd);
    // fchmod sets 0644 whatever the umask is. The chain stops at the first failure, and a short
    // write also counts as failure. Because rename comes after fsync, the path always holds either
    // the old file or the whole new one.
    const bool written = ::fchmod(fd, 0644) == 0 &&
                         ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() &&
                         ::fsync(fd) == 0 &&
                         ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0;
    if (!written)
        ::unlink(temporary.constData());
    return written;
}

QString keyLine(const SettingsDocument::Entry& entry) {
    return QStringLiteral("[%1] %2=%3").arg(entry.section, entry.key, entry.value);
}

void printPlan(const QString& heading, const QStringList& names, const KeepRules& rules) {
    // Both kinds are planned over the same names; a name that fits neither kind gives no line.
    QList<KeptBackup> plan = RetentionPlan(names, BackupKind::FileDatabase, rules);
    plan += RetentionPlan(names, BackupKind::SqlServer, rules);
    if (plan.isEmpty())
        return;
    std::printf("%s\n", qPrintable(heading));
    for (const KeptBackup& backup : plan)
        std::printf("  %s  %s\n", qPrintable(backup.name.leftJustified(24)),
                    qPrintable(backup.rules.isEmpty()
                                   ? QStringLiteral("removed by the next run")
                                   : QStringLiteral("kept: ") + backup.rules.join(u", ")));
}

}  // namespace

int MoveSettings(const QString& host, HostSettings& settings,
                 const std::optional<HostSettings>& administrator) {
    const QString path = AdministratorFilePathFor(host);
    if (::geteuid() != 0)
        return refuse(QStringLiteral("--move-settings writes %1, which only root may: run it as "
                                     "root.")
                          .arg(path));
    const QList<SettingsDocument::Entry> moved = AdministratorKeysIn(settings);
    QByteArray bytes = administrator ? administrator->bytes() : QByteArray();
    QStringList said;
    const auto add = [&](const QString& section, const QString& key, const QString& value) {
        // What the administrator's file says already stays as it is.
        if (SettingsDocument::parse(bytes).value(section, key))
            return false;
        bytes = SettingsDocument::parse(bytes).withValue(section, key, value);
        return true;
    };
    for (const SettingsDocument::Entry& entry : moved) {
        if (add(entry.section, entry.key, entry.value))
            said << keyLine(entry);
    }
    const QString account = HostAccount(settings, host);
    // RunAs= is added only when the host's account is known and the file names none already.
    if (!account.isEmpty() && add(QStringLiteral("Settings"), QStringLiteral("RunAs"), account))
        said << QStringLiteral("[Settings] RunAs=%1").arg(account);
    // Writing only when something is new leaves an unchanged file alone. A failure here returns
    // before WQUENLO.INI is touched, so the keys are never lost from both files.
    if (!said.isEmpty() && !writeAdministratorFile(path, bytes))
        return refuse(QStringLiteral("%1 cannot be written: %2.").arg(path, SystemReason(errno)));
    // Runs even when said is empty: keys that the administrator's file already held are still
    // taken out of WQUENLO.INI.
    if (!moved.isEmpty() &&
        !settings.rewrite([&](const QByteArray& current) -> std::optional<QByteArray> {
            // The lines as the file holds them now: the host may have written it meanwhile.
            const SettingsDocument now = SettingsDocument::parse(current);
            // Removes the administrator's entries and whole sections of the administrator's,
            // leaving every other line as it is.
            return now.without(AdministratorEntries(now.entries()), IsAdministratorSection);
        }))
        return refuse(QStringLiteral("The keys are in %1, but %2 could not be changed: take them "
                                     "out by hand.")
                          .arg(path, settings.path()));
    if (said.isEmpty() && moved.isEmpty()) {
        std::printf("Nothing to move: %s holds none of the administrator's keys.\n",
                    qPrintable(settings.path()));
        return kSuccess;
    }
    std::printf("Written to %s: %s.\n", qPrintable(path),
                qPrintable(said.isEmpty() ? QStringLiteral("nothing new") : said.join(u"; ")));
    QStringList taken;
    for (const SettingsDocument::Entry& entry : moved)
        taken << keyLine(entry);
    if (!taken.isEmpty())
        std::printf("Taken out of %s: %s; every other line is as it was.\n",
                    qPrintable(settings.path()), qPrintable(taken.join(u"; ")));
    return kSuccess;
}

int CheckSettings(const HostSettings& settings, const QString& host, const DriveMap& drives,
                  RemoteStore& store) {
    std::printf("Settings in force for %s:\n", qPrintable(host));
    for (const SettingsDocument::Entry& entry : settings.entries()) {
        // Administrator keys are left out here and listed below with sourceOf, because their value
        // in force may come from the administrator's file.
        if (!IsAdministratorKey(entry.section, entry.key) && !IsAdministratorSection(entry.section))
            std::printf("  %s  (%s, line %d)\n", qPrintable(keyLine(entry)),
                        qPrintable(settings.path()), entry.line);
    }
    for (const SettingsKey& key : AdministratorKeys()) {
        const QString section = QString::fromLatin1(key.section);
        const QString name = QString::fromLatin1(key.key);
        const QString value = settings.value(section, name);
        if (!value.isEmpty())
            std::printf("  [%s] %s=%s  (%s)\n", key.section, key.key, qPrintable(value),
                        qPrintable(settings.sourceOf(section, name)));
    }
    std::printf("This run works as %s (uid %u).\n", qPrintable(UserName(::geteuid())),
                unsigned(::geteuid()));
    // Each check runs only while no error has been found, so only the first error is reported.
    std::optional<QString> error = UnreadableSetting(settings);
    if (!error)
        error = SecretsOthersMayReach(settings, ::geteuid(), host);
    if (!error)
        error = UnusablePassphraseFile(ReadArchiveKey(settings), settings);

    const KeepRules rules = RetentionRules(settings);
    // Every letter from A to Z is mapped through DriveMap. Only folders that exist are listed,
    // with file names sorted by name.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const QString root = QStringLiteral("%1:\\").arg(QLatin1Char(letter));
        const QDir folder(drives.toNative(root));
        if (folder.exists())
            printPlan(
                QStringLiteral("Drive %1 (%2), %3:")
                    .arg(root, QFileInfo(folder.path()).canonicalFilePath(),
                         rules.keepsAll() ? QStringLiteral("every backup kept") : rules.text()),
                folder.entryList(QDir::Files, QDir::Name), rules);
    }
    const OffsiteSettings offsite = OffsiteSettings::read(settings);
    // The remote is listed only when the settings showed no error and a remote is set.
    if (!error && !offsite.remote.isEmpty()) {
        const Result<QList<CopyThere>> there = BackupsThere(settings, store, Hashes::Without);
        const QString own = OwnFolderThere(offsite, settings);
        // A failed listing is printed but does not by itself make the exit status 2.
        if (!there) {
            std::printf("There (%s): cannot be listed: %s\n", qPrintable(offsite.remote),
                        qPrintable(there.failure().description));
        } else {
            QStringList names;
            for (const CopyThere& copy : *there) {
                // Only copies in this host's own folder there enter the plan.
                if (copy.folder == own)
                    names << copy.file.name;
            }
            printPlan(QStringLiteral("There (%1), %2:")
                          .arg(own, offsite.keep.keepsAll() ? QStringLiteral("every backup kept")
                                                            : offsite.keep.text()),
                      names, offsite.keep);
        }
    }
    // Reported after the plans, so the listing is printed in full even with an error.
    if (error) {
        PrintLine(stderr, Priority::Error, QStringLiteral("Settings error: ") + *error);
        return kUsage;
    }
    std::printf("The settings are sound.\n");
    return kSuccess;
}
