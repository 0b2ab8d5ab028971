/*
 * Holds the table of keys an administrator may set, each with a check of its value and a phrase
 * saying what the check accepts. It answers three questions from that table: whether a section and
 * key are in it, whether a section is one of its own rather than the host's, and which known key a
 * misspelt one most likely meant. All name comparisons ignore case.
 */
#include "SettingsKeys.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

// A value outside int's range fails conversion and so fails the check; least is the lower bound,
// so "-1" fails with least 0.
bool wholeNumber(const QString& value, int least) {
    bool number = false;
    const int n = value.toInt(&number);
    return number && n >= least;
}

bool anything(const QString&) {
    return true;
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
    // Example: "10M", "1.5k" and "512k:off" match as plain; "08:00,512k Mon-19:00,off" passes as a
    // timetable, each space-separated slot a time, a comma and a pair.
    if (plain.match(value).hasMatch())
        return true;
    const QStringList slots = value.split(u' ', Qt::SkipEmptyParts);
    for (const QString& entry : slots) {
        if (!slot.match(entry).hasMatch())
            return false;
    }
    // An empty or all-space value splits into no slots and is refused.
    return !slots.isEmpty();
}

bool account(const QString& value) {
    // A name starts with a letter, digit or underscore, may go on with dots and hyphens, and may
    // end in one '$'; "-x" and "a b" fail.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*\\$?$"));
    return name.match(value).hasMatch();
}

// Also used for counts of backups, weeks, months and years: any whole number from 0.
const auto kDays = [](const QString& v) { return wholeNumber(v, 0); };

// The host's own keys, which no check of ours may call misspelt.
const char* const kHostSections[] = {"Parameters", "SQLServer", "Settings"};

// Edit distance with letters compared case-insensitively, kept in one row plus the diagonal of the
// row before. Example: "KepDaily" against "KeepDaily" gives 1, and two swapped letters cost 2.
int distance(const QString& a, const QString& b) {
    std::vector<int> row(size_t(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[size_t(j)] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            const bool same = a[i - 1].toLower() == b[j - 1].toLower();
            row[size_t(j)] =
                std::min({above + 1, row[size_t(j - 1)] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[size_t(b.size())];
}

}  // namespace

// Built once on first call and returned by reference; each entry gives section, key, value check
// and the phrase shown for what the check accepts.
const QList<SettingsKey>& AdministratorKeys() {
    static const QList<SettingsKey> keys = {
        {"Settings", "KeepBackups", kDays, "a whole number of backups, 0 or more"},
        {"Settings", "KeepDaily", kDays, "a whole number of days, 0 or more"},
        {"Settings", "KeepWeekly", kDays, "a whole number of weeks, 0 or more"},
        {"Settings", "KeepMonthly", kDays, "a whole number of months, 0 or more"},
        {"Settings", "KeepYearly", kDays, "a whole number of years, 0 or more"},
        {"Settings", "RunAs", account, "the name of an account of this computer"},
        {"Backup", "Encrypt",
         [](const QString& v) {
             return v.compare(QStringLiteral("AES-256"), Qt::CaseInsensitive) == 0 ||
                    v.compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0;
         },
         "AES-256 or none"},
        {"Backup", "PassphraseFile", anything, "a file"},
        {"Offsite", "Remote", anything, "an rclone remote"},
        {"Offsite", "Config", anything, "a file"},
        {"Offsite", "Keep", kDays, "a whole number of backups, 0 or more"},
        {"Offsite", "KeepDaily", kDays, "a whole number of days, 0 or more"},
        {"Offsite", "KeepWeekly", kDays, "a whole number of weeks, 0 or more"},
        {"Offsite", "KeepMonthly", kDays, "a whole number of months, 0 or more"},
        {"Offsite", "KeepYearly", kDays, "a whole number of years, 0 or more"},
        {"Offsite", "DrillDays", kDays, "a whole number of days, 0 or more"},
        {"Offsite", "BwLimit", bandwidth, "a bandwidth rclone reads, such as 2M or 512k"},
        {"Alerts", "MaxAgeHours", [](const QString& v) { return wholeNumber(v, 1); },
         "a whole number of hours, 1 or more"},
        {"Alerts", "MailOn",
         [](const QString& v) {
             return QStringList{QStringLiteral("failure"), QStringLiteral("always"),
                                QStringLiteral("never")}
                 .contains(v.toLower());
         },
         "failure, always or never"},
        {"Alerts", "MailTo", anything, "addresses"},
        {"Alerts", "MailFrom", anything, "an address"},
        {"Alerts", "PingUrl",
         [](const QString& v) {
             const QUrl url(v, QUrl::StrictMode);
             return url.isValid() && !url.host().isEmpty() &&
                    (url.scheme() == u"http" || url.scheme() == u"https");
         },
         "an http or https URL"},
        {"Alerts", "Desktop", [](const QString& v) { return v == u"0" || v == u"1"; }, "0 or 1"},
    };
    return keys;
}

// Section and key must both match the same table entry.
bool IsAdministratorKey(const QString& section, const QString& key) {
    return std::any_of(
        AdministratorKeys().begin(), AdministratorKeys().end(), [&](const SettingsKey& known) {
            return section.compare(QLatin1String(known.section), Qt::CaseInsensitive) == 0 &&
                   key.compare(QLatin1String(known.key), Qt::CaseInsensitive) == 0;
        });
}

bool IsAdministratorSection(const QString& section) {
    // Host section names are tested first: "Settings" holds administrator keys in the table yet
    // returns false here, as does any case variant of it.
    if (std::any_of(std::begin(kHostSections), std::end(kHostSections), [&](const char* host) {
            return section.compare(QLatin1String(host), Qt::CaseInsensitive) == 0;
        }))
        return false;
    return std::any_of(
        AdministratorKeys().begin(), AdministratorKeys().end(), [&](const SettingsKey& known) {
            return section.compare(QLatin1String(known.section), Qt::CaseInsensitive) == 0;
        });
}

std::optional<QString> NearestKey(const QString& section, const QString& key) {
    std::optional<QString> nearest;
    int best = 3;  // two edits at most: a letter lost, doubled or swapped
    for (const SettingsKey& known : AdministratorKeys()) {
        // Only keys of the same section are candidates, so a key put in the wrong section gets no
        // suggestion.
        if (section.compare(QLatin1String(known.section), Qt::CaseInsensitive) != 0)
            continue;
        const int d = distance(key, QLatin1String(known.key));
        // Strict less-than keeps the first of equally near keys in table order; an exact match,
        // case aside, returns the table's spelling of it.
        if (d < best) {
            best = d;
            nearest = QString::fromLatin1(known.key);
        }
    }
    return nearest;
}
