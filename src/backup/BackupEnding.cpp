/*
 * The endings of a backup run. EndGoodBackup takes a good backup through retention, tells each
 * file it made, sends the off-site copy, shows the success message, remembers the drive and ends
 * the program. DatabaseGuardFailed tells a guard failure, naming the database's owner where
 * permission was the cause, and ends the program. Both call EndProgram last, so the caller never
 * goes on after them. NoNameLeft words the failure when a day's names are all used.
 */
#include "BackupEnding.h"

#include "OffsiteCopy.h"
#include "commands/ProgramControl.h"
#include "commands/SharedState.h"
#include "commands/WindowState.h"
#include "commands/ZipRuns.h"
#include "db/FileDatabase.h"
#include "platform/DriveMap.h"
#include "platform/OpenFiles.h"
#include "platform/OwnFiles.h"
#include "platform/SettingsFile.h"

namespace {

// The off-site copy of a backup that is good here: why it failed, or nothing (also when no copy
// is wanted).
std::optional<QString> sendOffsite(CommandContext& context, OffsiteCopy* offsite,
                                   const QString& archive, BackupKind kind) {
    // No copy object, or one that is not wanted, sends nothing and reports no failure.
    if (!offsite || !offsite->wanted())
        return std::nullopt;
    BusyPointer busy(context.user);
    return offsite->send(archive, kind);
}

// Whose the database is and who the run is: "Permission denied" alone says neither, nor what
// would work.
void tellPermissions(CommandContext& context, const QString& database) {
    const QString whose = WhoseAndWho(RealPath(database));
    // An empty answer names nobody, so no cause line is added.
    if (whose.isEmpty())
        return;
    context.user.detail(QStringLiteral("Cause: %1. Back it up with --no-compact, or run it as its "
                                       "owner.")
                            .arg(whose),
                        LineKind::Cause);
}

}  // namespace

void EndGoodBackup(CommandContext& context, OffsiteCopy* offsite, const GoodBackup& backup) {
    QStringList made;
    for (const MadeFile& file : backup.files)
        made.append(file.drivePath);
    // Retention runs before the files are told, with the files just made passed along so they are
    // kept as the newest.
    KeepNewestBackups(context, context.window.driveLetter(), backup.kind, made);
    RunOutcome& outcome = context.state.Outcome;
    for (const MadeFile& file : backup.files) {
        // The first file becomes the outcome's archive, and one labelled "Archive" replaces it.
        // With files Backup then Archive, the archive is the zip.
        const RunOutcome::File told = MadeFileOf(context, file.drivePath, file.verified);
        context.user.detail(FileDetail(file.label, told));
        // The archive is the zip where there is one, else the server's backup file.
        if (!outcome.archive || file.label == u"Archive")
            outcome.archive = told;
    }
    outcome.succeeded = true;
    outcome.backedUp = true;
    // The last file made is the one sent, so files must not be empty.
    const QString sent = made.last();
    const std::optional<QString> offsiteFailed = sendOffsite(context, offsite, sent, backup.kind);
    // The success message comes before any off-site failure: the backup is good either way.
    context.user.showMessage(backup.text, backup.title, backup.style);
    if (offsiteFailed)
        offsite->tellFailure(sent, *offsiteFailed);
    // The drive is written only when both the backup allows it and the window's box asks for it.
    if (backup.remembersDrive && context.window.remembersDrive())
        WriteSetting(QStringLiteral("Settings"), QStringLiteral("DARiduDrive"),
                     context.window.driveLetter(), context.state.Settings);
    context.program.EndProgram();
}

void DatabaseGuardFailed(CommandContext& context, BusyPointer* busy, const Failure& failure,
                         const QString& database) {
    // The owner is told only for a given database and a failure numbered 70, or a CannotWrite
    // failure whose text says "permission denied" in any case.
    if (!database.isEmpty() &&
        (failure.number == 70 ||
         (failure.number == DbError::CannotWrite &&
          failure.description.contains(QStringLiteral("permission denied"), Qt::CaseInsensitive))))
        tellPermissions(context, context.drives.toNative(database));
    // The caller's busy pointer is restored where one was passed; otherwise the busy state is
    // simply cleared.
    if (busy)
        busy->restore();
    else
        context.user.setBusy(false);
    // InUse gets its own wording; every other failure shows its number and description.
    if (failure.number == DbError::InUse) {
        context.user.showMessage(
            QStringLiteral("Your database can't be opened exclusively. Someone may have the "
                           "Varnholt running. Please verify that all users have exited the "
                           "program before attempting to backup the database."),
            QStringLiteral("Database error"), MessageStyle::Ok | MessageStyle::Exclamation);
    } else {
        context.user.showMessage(
            QStringLiteral("Database error ") + QString::number(failure.number) +
                QStringLiteral(": ") + failure.description,
            QStringLiteral("Database error"), MessageStyle::Ok | MessageStyle::Exclamation);
    }
    context.program.EndProgram();
}

// For "X.zip" the text names "X-250.zip": the counter goes in before the extension.
Failure NoNameLeft(const QString& baseName) {
    const qsizetype dot = baseName.lastIndexOf(u'.');
    return Failure{DbError::AlreadyExists,
                   QStringLiteral("%1-250%2 already exists: no name is left for another backup "
                                  "today.")
                       .arg(baseName.left(dot), baseName.mid(dot))};
}
