#include "SettingsCheck.h"

#include "ArchiveKey.h"
#include "platform/SettingsFile.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace {

struct Rule {
    const char* section;
    const char* key;
    // Whether the value, trimmed and not empty, is one the utility reads.
    std::function<bool(const QString&)> readable;
    const char* expected;
};

bool wholeNumber(const QString& value, int least) {
    bool number = false;
    const int n = value.toInt(&number);
    return number && n >= least;
}

bool bandwidth(const QString& value) {
    // rclone's --bwlimit: a rate, an upload:download pair, or a timetable of them.
    static const QString rate = QStringLiteral("(?:off|\\d+(?:\\.\\d+)?[bkmgtp]?)");
    static const QString pair = rate + QStringLiteral("(?::") + rate + u')' + u'?';
    static const QRegularExpression plain(u'^' + pair + u'$',
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression slot(
        QStringLiteral("^(?:(?:mon|tue|wed|thu|fri|sat|sun)-)?\\d\\d:\\d\\d,") + pair + u'$',
        QRegularExpression::CaseInsensitiveOption);
    if (plain.match(value).hasMatch())
        return true;
    const QStringList slots = value.split(u' ', Qt::SkipEmptyParts);
    for (const QString& entry : slots) {
        if (!slot.match(entry).hasMatch())
            return false;
    }
    return !slots.isEmpty();
}

const Rule kRules[] = {
    {"Parameters", "DataDrive", [](const QString& v) { return v.size() == 1 && v[0].isLetter(); },
     "a drive letter alone, such as C"},
    {"Settings", "KeepBackups", [](const QString& v) { return wholeNumber(v, 0); },
     "a whole number of backups, 0 or more"},
    {"Settings", "KeepDaily", [](const QString& v) { return wholeNumber(v, 0); },
     "a whole number of days, 0 or more"},
    {"Settings", "KeepWeekly", [](const QString& v) { return wholeNumber(v, 0); },
     "a whole number of weeks, 0 or more"},
    {"Settings", "KeepMonthly", [](const QString& v) { return wholeNumber(v, 0); },
     "a whole number of months, 0 or more"},
    {"Settings", "KeepYearly", [](const QString& v) { return wholeNumber(v, 0); },
     "a whole number of years, 0 or more"},
    {"Offsite", "KeepDaily", [](const QString& v) { return wholeNumber(v, 0); },
     "a whole number of days, 0 or more"},
    {"Offsite", "KeepWeekly", [](const QString& v) { return wholeNumber(v, 0); },
     "a whole number of weeks, 0 or more"},
    {"Offsite", "KeepMonthly", [](const QString& v) { return wholeNumber(v, 0); },
     "a whole number of months, 0 or more"},
    {"Offsite", "KeepYearly", [](const QString& v) { return wholeNumber(v, 0); },
     "a whole number of years, 0 or more"},
    {"Offsite", "DrillDays", [](const QString& v) { return wholeNumber(v, 0); },
     "a whole number of days, 0 or more"},
    {"Alerts", "MaxAgeHours", [](const QString& v) { return wholeNumber(v, 1); },
     "a whole number of hours, 1 or more"},
    {"Alerts", "MailOn",
     [](const QString& v) {
         return QStringList{QStringLiteral("failure"), QStringLiteral("always"),
                            QStringLiteral("never")}
             .contains(v.toLower());
     },
     "failure, always or never"},
    {"Alerts", "PingUrl",
     [](const QString& v) {
         const QUrl url(v, QUrl::StrictMode);
         return url.isValid() && !url.host().isEmpty() &&
                (url.scheme() == u"http" || url.scheme() == u"https");
     },
     "an http or https URL"},
    {"Alerts", "Desktop", [](const QString& v) { return v == u"0" || v == u"1"; }, "0 or 1"},
    {"Offsite", "Keep", [](const QString& v) { return wholeNumber(v, 0); },
     "a whole number of backups, 0 or more"},
    {"Offsite", "BwLimit", bandwidth, "a bandwidth rclone reads, such as 2M or 512k"},
    {"Backup", "Encrypt",
     [](const QString& v) {
         return v.compare(QStringLiteral("AES-256"), Qt::CaseInsensitive) == 0 ||
                v.compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0;
     },
     "AES-256 or none"},
};

}  // namespace

std::optional<QString> UnreadableSetting(const HostSettings& settingsFile) {
    for (const Rule& rule : kRules) {
        const QString section = QString::fromLatin1(rule.section);
        const QString key = QString::fromLatin1(rule.key);
        const QString value = ReadSetting(section, key, settingsFile).trimmed();
        if (!value.isEmpty() && !rule.readable(value))
            return QStringLiteral("%1=%2 in [%3] of %4 cannot be read: it must be %5.")
                .arg(key, value, section, settingsFile.path(), QString::fromLatin1(rule.expected));
    }
    // Encryption without a passphrase would make archives that nobody can read.
    const ArchiveKey key = ReadArchiveKey(settingsFile, ArchiveKey::Read::SettingsAlone);
    if (key.encrypts && key.file.isEmpty())
        return QStringLiteral(
                   "PassphraseFile in [Backup] of %1 is empty or missing: Encrypt=AES-256 needs "
                   "the file that holds the passphrase.")
            .arg(settingsFile.path());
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
