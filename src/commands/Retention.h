#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include "platform/HostSettings.h"

#include <optional>

struct CommandContext;

// The utility's own dated backups in a drive's root: file-database archives
// VH6<MMDDYYYY>[-n].zip, and SQL Server backup files VH6SQL<MMDDYYYY>[-n].bak with their zip.
enum class BackupKind { FileDatabase, SqlServer };

// Whether a name is that of a file-database archive the utility makes (VH6<MMDDYYYY>[-n].zip).
bool IsFileDatabaseArchive(const QString& name);

// The day in the name of one of the utility's backups (VH6<MMDDYYYY>[-n].zip,
// VH6SQL<MMDDYYYY>[-n].bak or .zip); nothing for any other name.
std::optional<QDate> DateInBackupName(const QString& name);

// A number of backups in words: "1 backup", "3 backups".
QString BackupsCounted(qsizetype count);

// KeepBackups of the settings file: how many backups of each kind to keep; 0 keeps them all.
int KeptBackups(const HostSettings& settingsFile);

// Which backups of a kind to keep: the newest `last`, and the newest of each of the last `daily`
// days, `weekly` ISO weeks (Monday first), `monthly` months and `yearly` years that have backups,
// counted back from the newest backup there (not from today: a month without backups removes
// nothing). A backup is kept where any rule keeps it; the newest is always kept. All none: every
// backup is kept.
struct KeepRules {
    int last = 0;
    int daily = 0;
    int weekly = 0;
    int monthly = 0;
    int yearly = 0;

    KeepRules() = default;
    // A count alone, as KeepBackups and [Offsite] Keep give it.
    KeepRules(int keepLast) : last(keepLast) {}  // NOLINT: a count is a rule

    bool keepsAll() const {
        return last <= 0 && daily <= 0 && weekly <= 0 && monthly <= 0 && yearly <= 0;
    }
    // The settings that make them, as a removal names them: "KeepBackups=4, KeepDaily=7".
    QString text() const;
};

// The rules of [Settings] (KeepBackups, KeepDaily, KeepWeekly, KeepMonthly, KeepYearly).
KeepRules RetentionRules(const HostSettings& settingsFile);

// How the names in justMade rank among the others: as the newest (the run made them now, whatever
// a clock that was once wrong put beside them), or by the date and counter in their names (an old
// backup sent again).
enum class Ranked { JustMadeNewest, ByName };

// Of the names in a folder, the oldest backups of one kind, by the date in their names and then
// the counter, whose removal leaves `keep`; never one in justMade, which the run has just made.
QStringList OldBackups(const QStringList& names, BackupKind kind, const KeepRules& keep,
                       const QStringList& justMade = {}, Ranked ranked = Ranked::JustMadeNewest);

// The backups of a kind among the names, newest first by the date and counter in their names, each
// with the rules that keep it ("KeepDaily", "newest", …); none: the rules remove it.
struct KeptBackup {
    QString name;
    QStringList rules;
};
QList<KeptBackup> RetentionPlan(const QStringList& names, BackupKind kind, const KeepRules& keep);

// Removes the oldest backups of one kind in folder, by the date in their names and then the
// counter, so that `keep` remain; touches no other file. The names in justMade, which the run has
// just made, count as the newest and are never removed. The names it could not remove; those it
// removed go to removed, where given.
// The names in coming count as well, as made and the newest, though no file has them yet: the
// backup about to be made.
QStringList RemoveOldBackups(const QString& folder, BackupKind kind, const KeepRules& keep,
                             const QStringList& justMade = {}, QStringList* removed = nullptr,
                             const QStringList& coming = {});

// After a backup to the drive succeeded: keeps as many of its kind as the settings say, and
// remarks on every old one that could not be removed, which is no failure of the backup. justMade
// holds the drive paths of what the run made.
void KeepNewestBackups(CommandContext& context, const QString& driveLetter, BackupKind kind,
                       const QStringList& justMade);
