#include "Retention.h"

#include "CommandContext.h"
#include "SharedState.h"
#include "UserInterface.h"
#include "platform/DriveMap.h"
#include "platform/SettingsFile.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace {

// Year, month, day, counter: the order in which backups were made.
using Made = std::tuple<int, int, int, int>;
constexpr Made kNewest{10000, 0, 0, 0};

struct Backup {
    Made made;
    QString date;  // MMDDYYYY, as in the name
    QDate day;     // the day in the name, also of the backup the run has just made
    QStringList files;
};

// The period a rule counts a day in: the day, its ISO week, its month, its year.
using Period = qint64 (*)(const QDate&);
qint64 dayOf(const QDate& day) {
    return day.toJulianDay();
}
qint64 weekOf(const QDate& day) {
    int year = 0;
    const int week = day.weekNumber(&year);
    return qint64(year) * 100 + week;
}
qint64 monthOf(const QDate& day) {
    return qint64(day.year()) * 100 + day.month();
}
qint64 yearOf(const QDate& day) {
    return day.year();
}

// The backups the rules keep, of those given newest first; in why, the rules that keep each.
std::set<Made> keptBy(const KeepRules& rules, const QList<const Backup*>& newestFirst,
                      std::map<Made, QStringList>* why = nullptr) {
    std::set<Made> kept;
    const auto keep = [&](const Backup* backup, const QString& rule) {
        kept.insert(backup->made);
        if (why)
            (*why)[backup->made].append(rule);
    };
    for (qsizetype i = 0; i < newestFirst.size() && i < rules.last; ++i)
        keep(newestFirst[i], QStringLiteral("KeepBackups"));
    for (const auto& [count, period, rule] :
         {std::tuple{rules.daily, Period(dayOf), "KeepDaily"},
          std::tuple{rules.weekly, Period(weekOf), "KeepWeekly"},
          std::tuple{rules.monthly, Period(monthOf), "KeepMonthly"},
          std::tuple{rules.yearly, Period(yearOf), "KeepYearly"}}) {
        // The first backup met in a period, newest first, is that period's newest.
        int left = count;
        std::optional<qint64> lastPeriod;
        for (const Backup* backup : newestFirst) {
            if (left <= 0)
                break;
            const qint64 in = period(backup->day);
            if (lastPeriod == in)
                continue;
            keep(backup, QLatin1String(rule));
            lastPeriod = in;
            --left;
        }
    }
    if (!newestFirst.isEmpty())
        keep(newestFirst.first(), QStringLiteral("newest"));
    return kept;
}

// VH6SQL<MMDDYYYY>[-n].zip, the zip of a SQL Server backup, named by the date alone where it
// holds the day's last.
const QRegularExpression& serverZipName() {
    static const QRegularExpression zip(
        QStringLiteral("^VH6SQL(\\d\\d)(\\d\\d)(\\d{4})(?:-(\\d{1,3}))?\\.zip$"));
    return zip;
}

// VH6<MMDDYYYY>[-n].zip, its month, day, year and counter.
const QRegularExpression& fileDatabaseArchive() {
    static const QRegularExpression archive(
        QStringLiteral("^VH6(\\d\\d)(\\d\\d)(\\d{4})(?:-(\\d{1,3}))?\\.zip$"));
    return archive;
}

}  // namespace

bool IsFileDatabaseArchive(const QString& name) {
    return fileDatabaseArchive().match(name).hasMatch();
}

std::optional<QDate> DateInBackupName(const QString& name) {
    static const QRegularExpression backup(
        QStringLiteral("^VH6(?:SQL)?(\\d\\d)(\\d\\d)(\\d{4})(?:-\\d{1,3})?\\.(?:zip|bak)$"));
    const QRegularExpressionMatch match = backup.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(3).toInt(), match.captured(1).toInt(),
                     match.captured(2).toInt());
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

namespace {

int count(const QString& section, const QString& key, const HostSettings& settingsFile) {
    bool number = false;
    const int keep = ReadSetting(section, key, settingsFile).trimmed().toInt(&number);
    return number && keep > 0 ? keep : 0;
}

}  // namespace

QString BackupsCounted(qsizetype count) {
    return count == 1 ? QStringLiteral("1 backup") : QStringLiteral("%1 backups").arg(count);
}

int KeptBackups(const HostSettings& settingsFile) {
    return count(QStringLiteral("Settings"), QStringLiteral("KeepBackups"), settingsFile);
}

KeepRules RetentionRules(const HostSettings& settingsFile) {
    const QString section = QStringLiteral("Settings");
    KeepRules rules(KeptBackups(settingsFile));
    rules.daily = count(section, QStringLiteral("KeepDaily"), settingsFile);
    rules.weekly = count(section, QStringLiteral("KeepWeekly"), settingsFile);
    rules.monthly = count(section, QStringLiteral("KeepMonthly"), settingsFile);
    rules.yearly = count(section, QStringLiteral("KeepYearly"), settingsFile);
    return rules;
}

QString KeepRules::text() const {
    QStringList said;
    for (const auto& [key, value] :
         {std::pair{"KeepBackups", last}, std::pair{"KeepDaily", daily},
          std::pair{"KeepWeekly", weekly}, std::pair{"KeepMonthly", monthly},
          std::pair{"KeepYearly", yearly}}) {
        if (value > 0)
            said.append(QStringLiteral("%1=%2").arg(QLatin1String(key)).arg(value));
    }
    return said.join(QStringLiteral(", "));
}

namespace {

// The backups of a kind among the names, by when they were made; the SQL Server zips beside.
QMap<Made, Backup> backupsIn(const QStringList& names, BackupKind kind, const QStringList& justMade,
                             Ranked ranked, QStringList* zips) {
    const bool sql = kind == BackupKind::SqlServer;
    // The zip of a SQL Server backup is named by the date alone, without the counter.
    const QRegularExpression& archive = fileDatabaseArchive();
    static const QRegularExpression serverBackup(
        QStringLiteral("^VH6SQL(\\d\\d)(\\d\\d)(\\d{4})(?:-(\\d{1,3}))?\\.bak$"));
    const QRegularExpression& serverZip = serverZipName();

    QMap<Made, Backup> backups;
    QStringList sorted = names;
    sorted.sort();
    for (const QString& name : std::as_const(sorted)) {
        const QRegularExpressionMatch match = (sql ? serverBackup : archive).match(name);
        if (!match.hasMatch()) {
            if (sql && zips && serverZip.match(name).hasMatch())
                zips->append(name);
            continue;
        }
        Made made{match.captured(3).toInt(), match.captured(1).toInt(), match.captured(2).toInt(),
                  match.captured(4).toInt()};
        // A name that holds no real date was not made by a backup.
        const QDate day(std::get<0>(made), std::get<1>(made), std::get<2>(made));
        if (!day.isValid())
            continue;
        // What this run made is the newest, whatever a clock that was once wrong put beside it.
        if (ranked == Ranked::JustMadeNewest && justMade.contains(name))
            made = kNewest;
        Backup& backup = backups[made];
        backup.made = made;
        backup.date = match.captured(1) + match.captured(2) + match.captured(3);
        backup.day = day;
        backup.files.append(name);
    }
    return backups;
}

}  // namespace

QList<KeptBackup> RetentionPlan(const QStringList& names, BackupKind kind, const KeepRules& keep) {
    const QMap<Made, Backup> backups = backupsIn(names, kind, {}, Ranked::ByName, nullptr);
    QList<const Backup*> newestFirst;
    for (const Backup& backup : backups)
        newestFirst.prepend(&backup);
    std::map<Made, QStringList> why;
    if (!keep.keepsAll())
        keptBy(keep, newestFirst, &why);
    QList<KeptBackup> plan;
    for (const Backup* backup : newestFirst) {
        const QStringList rules =
            keep.keepsAll() ? QStringList{QStringLiteral("no rule removes any")} : why[backup->made];
        for (const QString& file : backup->files)
            plan.append({file, rules});
    }
    return plan;
}

QStringList OldBackups(const QStringList& names, BackupKind kind, const KeepRules& keep,
                       const QStringList& justMade, Ranked ranked) {
    if (keep.keepsAll())
        return {};
    const bool sql = kind == BackupKind::SqlServer;
    const QRegularExpression& serverZip = serverZipName();
    QStringList zips;
    const QMap<Made, Backup> backups = backupsIn(names, kind, justMade, ranked, &zips);
    QList<const Backup*> newestFirst;
    for (const Backup& backup : std::as_const(backups))
        newestFirst.prepend(&backup);
    const std::set<Made> kept = keptBy(keep, newestFirst);

    QStringList remove;
    QStringList keptDates;
    for (const Backup& backup : backups) {
        if (kept.count(backup.made) == 0) {
            remove += backup.files;
            // A zip that names the very same backup file goes with it.
            const QString zip = backup.files.first().chopped(4) + QStringLiteral(".zip");
            if (std::get<3>(backup.made) > 0 && zips.contains(zip))
                remove.append(zip);
        } else {
            keptDates.append(backup.date);
        }
    }
    // A day's zip without a counter goes with the last of that day's backup files.
    if (sql) {
        for (const QString& zip : zips) {
            const QRegularExpressionMatch match = serverZip.match(zip);
            const QString date = match.captured(1) + match.captured(2) + match.captured(3);
            if (match.captured(4).isEmpty() && !keptDates.contains(date) && !remove.contains(zip))
                remove.append(zip);
        }
    }
    remove.removeIf([&justMade](const QString& name) { return justMade.contains(name); });
    return remove;
}

QStringList RemoveOldBackups(const QString& folder, BackupKind kind, const KeepRules& keep,
                             const QStringList& justMade, QStringList* removed,
                             const QStringList& coming) {
    QStringList left;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : OldBackups(names + coming, kind, keep, justMade + coming)) {
        if (!QFile::remove(folder + u'/' + name))
            left.append(name);
        else if (removed)
            removed->append(name);
    }
    return left;
}

void KeepNewestBackups(CommandContext& context, const QString& driveLetter, BackupKind kind,
                       const QStringList& justMade) {
    const KeepRules keep = RetentionRules(context.state.Settings);
    if (keep.keepsAll())
        return;
    const QString root = driveLetter + QStringLiteral(":\\");
    QStringList made;
    for (const QString& path : justMade)
        made.append(path.section(u'\\', -1));
    QStringList removed;
    for (const QString& name :
         RemoveOldBackups(context.drives.toNative(root), kind, keep, made, &removed))
        context.user.remark(
            QStringLiteral("The old backup %1 could not be removed.").arg(root + name));
    for (const QString& name : removed) {
        context.state.Outcome.removed.append(root + name);
        context.user.detail(QStringLiteral("Removed: %1 (%2)").arg(root + name, keep.text()));
    }
}
