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
#include <tuple>

namespace {

// Year, month, day, counter: the order in which backups were made.
using Made = std::tuple<int, int, int, int>;
constexpr Made kNewest{10000, 0, 0, 0};

struct Backup {
    Made made;
    QString date;  // MMDDYYYY, as in the name
    QStringList files;
};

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

int KeptBackups(const HostSettings& settingsFile) {
    bool number = false;
    const int keep =
        ReadSetting(QStringLiteral("Settings"), QStringLiteral("KeepBackups"), settingsFile)
            .trimmed()
            .toInt(&number);
    return number && keep > 0 ? keep : 0;
}

QStringList OldBackups(const QStringList& names, BackupKind kind, int keep,
                       const QStringList& justMade, Ranked ranked) {
    if (keep <= 0)
        return {};
    const bool sql = kind == BackupKind::SqlServer;
    // The zip of a SQL Server backup is named by the date alone, without the counter.
    const QRegularExpression& archive = fileDatabaseArchive();
    static const QRegularExpression serverBackup(
        QStringLiteral("^VH6SQL(\\d\\d)(\\d\\d)(\\d{4})(?:-(\\d{1,3}))?\\.bak$"));
    static const QRegularExpression serverZip(
        QStringLiteral("^VH6SQL(\\d\\d)(\\d\\d)(\\d{4})(?:-(\\d{1,3}))?\\.zip$"));

    QMap<Made, Backup> backups;
    QStringList zips;
    QStringList sorted = names;
    sorted.sort();
    for (const QString& name : std::as_const(sorted)) {
        const QRegularExpressionMatch match = (sql ? serverBackup : archive).match(name);
        if (!match.hasMatch()) {
            if (sql && serverZip.match(name).hasMatch())
                zips.append(name);
            continue;
        }
        Made made{match.captured(3).toInt(), match.captured(1).toInt(), match.captured(2).toInt(),
                  match.captured(4).toInt()};
        // A name that holds no real date was not made by a backup.
        if (!QDate(std::get<0>(made), std::get<1>(made), std::get<2>(made)).isValid())
            continue;
        // What this run made is the newest, whatever a clock that was once wrong put beside it.
        if (ranked == Ranked::JustMadeNewest && justMade.contains(name))
            made = kNewest;
        Backup& backup = backups[made];
        backup.made = made;
        backup.date = match.captured(1) + match.captured(2) + match.captured(3);
        backup.files.append(name);
    }
    if (backups.size() <= keep)
        return {};

    QStringList remove;
    QStringList keptDates;
    qsizetype index = 0;
    for (const Backup& backup : backups) {
        if (index++ < backups.size() - keep) {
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

QStringList RemoveOldBackups(const QString& folder, BackupKind kind, int keep,
                             const QStringList& justMade, QStringList* removed) {
    QStringList left;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : OldBackups(names, kind, keep, justMade)) {
        if (!QFile::remove(folder + u'/' + name))
            left.append(name);
        else if (removed)
            removed->append(name);
    }
    return left;
}

void KeepNewestBackups(CommandContext& context, const QString& driveLetter, BackupKind kind,
                       const QStringList& justMade) {
    const int keep = KeptBackups(context.state.Settings);
    if (keep == 0)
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
        context.user.detail(
            QStringLiteral("Removed: %1 (KeepBackups=%2)").arg(root + name).arg(keep));
    }
}
