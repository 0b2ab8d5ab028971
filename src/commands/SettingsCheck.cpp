/*
 * Checks the host's settings file before a run and returns the first problem it finds as a
 * message, or nothing. The order is: the reading's own refusal, values of the host's and the
 * administrator's keys that fail their test, unknown keys in the host file and then the
 * administrator's file, encryption without a passphrase file, and a missing database name where no
 * SQL Server is set. The first problem found is returned, so the user sees one at a time.
 */
#include "SettingsCheck.h"

#include "ArchiveKey.h"
#include "platform/SettingsFile.h"

#include "platform/SettingsKeys.h"

#include <QStringList>

namespace {

// The host's own keys that the utility reads and can tell unreadable.
const SettingsKey kHostKeys[] = {
    {"Parameters", "DataDrive", [](const QString& v) { return v.size() == 1 && v[0].isLetter(); },
     "a drive letter alone, such as C"},
};

// A key the utility does not know where only its keys stand (its own sections, the
// administrator's file), or one in [Settings] that looks like one of its own misspelt.
std::optional<QString> unknownKey(const HostSettings& file, bool administrators) {
    // Entries are taken in file order, so the first unknown key in the file is the one reported.
    for (const SettingsDocument::Entry& entry : file.entries()) {
        if (IsAdministratorKey(entry.section, entry.key))
            continue;
        // In the host file, unknown keys outside the utility's own sections belong to the host and
        // pass; only a [Settings] key starting with Keep is taken as a likely misspelling, so
        // KeepDialy there is reported and Colour there is not.
        const bool ours = administrators || IsAdministratorSection(entry.section);
        const std::optional<QString> nearest = NearestKey(entry.section, entry.key);
        const bool misspelt =
            entry.section.compare(QStringLiteral("Settings"), Qt::CaseInsensitive) == 0 &&
            entry.key.startsWith(QStringLiteral("Keep"), Qt::CaseInsensitive);
        if (!ours && !misspelt)
            continue;
        QString text = QStringLiteral("%1 in [%2] of %3, line %4: no such key")
                           .arg(entry.key, entry.section, file.path())
                           .arg(entry.line);
        if (nearest)
            text += QStringLiteral("; did you mean %1?").arg(*nearest);
        else
            text += u'.';
        return text;
    }
    return std::nullopt;
}

std::optional<QString> unreadableValue(const SettingsKey& rule, const HostSettings& settingsFile) {
    const QString section = QString::fromLatin1(rule.section);
    const QString key = QString::fromLatin1(rule.key);
    // A blank or absent value passes, and the value is trimmed first: " C " reads as C, while CD
    // or 1 fails the DataDrive test.
    const QString value = ReadSetting(section, key, settingsFile).trimmed();
    if (value.isEmpty() || rule.readable(value))
        return std::nullopt;
    return QStringLiteral("%1=%2 in [%3] of %4 cannot be read: it must be %5.")
        .arg(key, value, section, settingsFile.sourceOf(section, key),
             QString::fromLatin1(rule.expected));
}

}  // namespace

std::optional<QString> UnreadableSetting(const HostSettings& settingsFile) {
    // A reading that was refused reports its own reason before any value is tested.
    if (settingsFile.refusal())
        return settingsFile.refusal();
    for (const SettingsKey& rule : kHostKeys) {
        if (std::optional<QString> unreadable = unreadableValue(rule, settingsFile))
            return unreadable;
    }
    for (const SettingsKey& rule : AdministratorKeys()) {
        if (std::optional<QString> unreadable = unreadableValue(rule, settingsFile))
            return unreadable;
    }
    // false: in the host file only the utility's sections and Keep keys count; true: every key in
    // the administrator's file must be one the utility knows.
    if (std::optional<QString> unknown = unknownKey(settingsFile, false))
        return unknown;
    if (settingsFile.administrator())
        if (std::optional<QString> unknown = unknownKey(*settingsFile.administrator(), true))
            return unknown;
    // Encryption without a passphrase would make archives that nobody can read.
    const ArchiveKey key = ReadArchiveKey(settingsFile, ArchiveKey::Read::SettingsAlone);
    if (key.encrypts && key.file.isEmpty())
        return QStringLiteral(
                   "PassphraseFile in [Backup] of %1 is empty or missing: Encrypt=AES-256 needs "
                   "the file that holds the passphrase.")
            .arg(settingsFile.sourceOf(QStringLiteral("Backup"), QStringLiteral("Encrypt")));
    // A misspelt section leaves the database nameless: say which key is missing.
    if (ReadSetting(QStringLiteral("SQLServer"), QStringLiteral("Server"), settingsFile)
            .isEmpty() &&
        ReadSetting(QStringLiteral("Parameters"), QStringLiteral("DBName"), settingsFile)
            .trimmed()
            .isEmpty())
        return QStringLiteral(
                   "DBName in [Parameters] of %1 is empty or missing: it names the "
                   "database file (WQUENLO.MDB).")
            .arg(settingsFile.path());
    return std::nullopt;
}
