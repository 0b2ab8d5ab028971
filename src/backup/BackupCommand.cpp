/*
 * Carries out the backup button. It first refuses unreadable settings or an unusable passphrase
 * file. It then hands a SQL Server database to SqlServerBackupSteps, or archives the file database
 * into a dated zip at the root of the drive chosen in the window. For a file database, control
 * passes through the Program Files stop, the mail inputs, the user's confirmation and
 * BackupDrive's check of the destination. It then picks a BackupSource, which prepares, archives
 * and settles, and finishes with the mail and the ending or the error routine. Results travel as
 * ResultCode numbers, where 0 is success.
 */
#include "BackupCommand.h"

#include "BackupDrive.h"
#include "BackupEnding.h"
#include "Compaction.h"
#include "DatabaseAsItLies.h"
#include "SupportMail.h"
#include "archive/ZipResult.h"
#include "commands/BackupNames.h"
#include "commands/Clock.h"
#include "commands/DatabaseLocation.h"
#include "commands/EnterCommand.h"
#include "commands/SettingsCheck.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "commands/WindowState.h"
#include "commands/ZipMessages.h"
#include "commands/ZipRuns.h"
#include "db/FileDatabase.h"
#include "platform/DriveMap.h"
#include "platform/OpenFiles.h"
#include "platform/PhaseTimer.h"
#include "platform/Probes.h"
#include "platform/SettingsFile.h"

namespace {

constexpr int kOsClassVista = 9;

// Section and key arrive as UTF-16 literals and are read from the settings held in the shared
// state.
QString setting(const CommandContext& m, const char16_t* section, const char16_t* key) {
    return ReadSetting(QString::fromUtf16(section), QString::fromUtf16(key), m.state.Settings);
}

}  // namespace

void BackupCommand::run() {
    EnterCommand(m, QStringLiteral("Backup"));
    // A value that says nothing is refused before anything is done, as is encryption with a
    // passphrase this run cannot read or others may.
    std::optional<QString> refused = UnreadableSetting(m.state.Settings);
    // Settings are checked before the passphrase file, and the first refusal found is the one
    // shown. The passphrase file is only checked when the key encrypts.
    if (!refused && m.state.Key.encrypts)
        refused = UnusablePassphraseFile(m.state.Key, m.state.Settings);
    if (refused) {
        m.user.showMessage(*refused, SettingsErrorTitle(),
                           MessageStyle::Ok | MessageStyle::Exclamation);
        return;
    }
    ReadDatabaseLocation(m.state);
    const QString database = setting(m, u"SQLServer", u"Database");
    const QString server = setting(m, u"SQLServer", u"Server");
    // A non-empty Server key is all that selects SQL Server; with none, the file database is
    // backed up.
    m.state.IsSqlServer = !server.isEmpty();
    // One reading of the clock, so that a run across midnight names one real date.
    const QString dateStamp = DateStamp(m.clock.today());

    if (m.state.IsSqlServer) {
        // With no SQL Server steps supplied, a SQL Server run returns without doing anything.
        if (m_sqlServer)
            m_sqlServer->run(dateStamp, server, database);
        return;
    }
    backUpFileDatabase(dateStamp);
}

void BackupCommand::backUpFileDatabase(const QString& dateStamp) {
    stopInProgramFiles();
    // The mail inputs are checked before the user is asked to confirm, so an incomplete mail stops
    // the run before any question.
    const bool email = m.window.emailTicked();
    if (email && !m_mail.inputsComplete())
        return;
    if (!BackupConfirmed(m, QStringLiteral("database file")))
        return;
    m.window.refresh();

    // The busy pointer is held from here on and restored before any message of the ending or of
    // the error routine.
    BusyPointer busy(m.user);
    const QString dataFolder = EnterDataFolder(m.state);
    // The path is put in native form, because BackupDrive sizes this file to estimate the room
    // needed.
    const QString database = m.drives.toNative(dataFolder + m.state.DBName);
    // A drive that cannot take the archive is told before the database is touched.
    if (!destinationReady(database, busy))
        return;
    // The box is read once, so the same choice drives both the source and the mail.
    const bool compact = compacts();
    const ArchiveOutcome archived = archiveDatabase(dataFolder, dateStamp, compact);
    // What the run held or made for itself is gone now: the program may end.
    if (archived.guardFailure)
        DatabaseGuardFailed(m, &busy, *archived.guardFailure, dataFolder + m.state.DBName);
    // A mail is only ever about an archive that exists.
    if (email && archived.result == 0)
        m_mail.send(archived.archive, compact, busy);
    busy.restore();
    if (archived.result != 0) {
        DoErrorRoutine(archived.result, m.state, m.user);
        return;
    }
    EndGoodBackup(m, m_offsite,
                  {.kind = BackupKind::FileDatabase,
                   .files = {{QStringLiteral("Archive"), archived.archive, true}},
                   .text = email ? QStringLiteral("Database backed up and emailed successfully. "
                                                  "You may now start Varnholt. The Varnholt "
                                                  "Support Team will be contacting you if "
                                                  "necessary.")
                                 : QStringLiteral("Database backed up successfully. You may now "
                                                  "start Varnholt."),
                   .title = QStringLiteral("Success!"),
                   .style = MessageStyle::Ok | MessageStyle::Information,
                   .remembersDrive = true});
}

void BackupCommand::stopInProgramFiles() {
    const SharedState& state = m.state;
    // QString::contains is case-sensitive here, so only a data folder spelled exactly "Program
    // Files" is stopped, and only on the system class kOsClassVista names.
    if (m.probes.osVersionClass() != kOsClassVista ||
        !state.DataDir.contains(QStringLiteral("Program Files")))
        return;
    m.user.showMessage(
        QStringLiteral("Due to Windows Vista/7 security constraints, the Varnholt Backup/Restore "
                       "Utility will not work on Windows Vista when the database is stored in "
                       "the C:\\Program Files folder. To backup your database, save the "
                       "WQUENLO.MDB file from your ") +
            state.DataDrive + QStringLiteral(":\\") + state.DataDir +
            QStringLiteral(" folder to a suitable backup device such as a Zip drive, USB drive, "
                           "or CD."),
        QStringLiteral("Incompatible OS version"), MessageStyle::Ok | MessageStyle::Critical);
    // The message gives the data drive and folder as DataDrive + ":\" + DataDir, so the user can
    // copy the file by hand.
    m.program.EndProgram();
}

bool BackupConfirmed(CommandContext& context, const QString& what) {
    // Only Answer::Yes confirms. For example, "database file" with drive E asks to "backup your
    // database file to your E: drive."
    return context.user.showMessage(QStringLiteral("This procedure will backup your %1 to your %2: "
                                                   "drive. Do you want to continue?")
                                        .arg(what, context.window.driveLetter()),
                                    QStringLiteral("Backup database?"),
                                    MessageStyle::YesNo | MessageStyle::Information) == Answer::Yes;
}

bool BackupCommand::compacts() const {
    return m.window.compressTicked();
}

ArchiveOutcome BackupCommand::archiveDatabase(const QString& dataFolder, const QString& dateStamp,
                                              bool compact) {
    std::unique_ptr<BackupSource> source = sourceFor(dataFolder, compact);
    std::optional<ArchiveOutcome> refused = source->prepare();
    // The match is by code, so any refusal reported as 527 counts as in use, as does a guard
    // failure numbered DbError::InUse.
    const bool inUse =
        refused && (refused->result == ResultCode(ZipFailure::FileInUse) ||
                    (refused->guardFailure && refused->guardFailure->number == DbError::InUse));
    // An unattended run swaps the source once for what was last committed and prepares again. An
    // attended run names the holders and returns the refusal.
    if (inUse && m.window.unattended()) {
        // A program came between the look and the hold: a night as beside any program.
        source = whatWasCommitted(dataFolder, compact);
        refused = source->prepare();
    } else if (inUse) {
        TellHolders(m, m.drives.toNative(dataFolder + m.state.DBName));
    }
    if (refused)
        return *refused;
    const QString baseName =
        m.window.driveLetter() + QStringLiteral(":\\VH6") + dateStamp + QStringLiteral(".zip");
    const std::optional<QString> picked = PickFreeNameOn(m, baseName);
    if (!picked)
        return ArchiveOutcome{.guardFailure = NoNameLeft(baseName)};
    QString archive = *picked;
    // Only the archive call itself is timed; preparing and settling are left out.
    PhaseTimer archiving("archive run");
    const qint32 result = source->archive(archive);
    archiving.end();
    // settle sees the archive's name and result, and any outcome it returns replaces the plain
    // one.
    if (std::optional<ArchiveOutcome> settled = source->settle(archive, result))
        return *settled;
    return ArchiveOutcome{.archive = archive, .result = result};
}

std::unique_ptr<BackupSource> BackupCommand::sourceFor(const QString& dataFolder, bool compact) {
    // A scheduled run never stops for a program that uses the database.
    if (m.window.unattended() && m.engine.isInUse(m.drives.toNative(dataFolder + m.state.DBName)))
        return whatWasCommitted(dataFolder, compact);
    if (compact)
        return std::make_unique<Compaction>(m, m_mail, dataFolder);
    return std::make_unique<DatabaseAsItLies>(m, dataFolder);
}

std::unique_ptr<BackupSource> BackupCommand::whatWasCommitted(const QString& dataFolder,
                                                              bool compact) {
    // The archive holds what was last committed; the remark says who uses the database, and the
    // compaction waits for a night when nobody does.
    const QString database = m.drives.toNative(dataFolder + m.state.DBName);
    QStringList holders;
    // The holders of the database and of its -journal, -wal and -shm files are gathered without
    // duplicates, in the order they are first found.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        for (const QString& holder : HoldersOf(database + QLatin1String(suffix))) {
            if (!holders.contains(holder))
                holders.append(holder);
        }
    }
    // With holders A and B, the text reads "<folder><name> is in use by A, B: the archive holds
    // what was last committed". With no holders, the " by" part is dropped.
    const QString inUse =
        QStringLiteral("%1 is in use%2: the archive holds what was last committed")
            .arg(dataFolder + m.state.DBName,
                 holders.isEmpty() ? QString()
                                   : QStringLiteral(" by ") + holders.join(QStringLiteral(", ")));
    m.user.detail(compact ? QStringLiteral("Not compacted: ") + inUse +
                                QStringLiteral(", and the database is compacted on a night "
                                               "when nobody uses it.")
                          : QStringLiteral("In use: ") + inUse + u'.',
                  LineKind::Remark);
    // A Compaction of what was committed is returned whether or not compaction was ticked; only
    // the remark differs.
    return std::make_unique<Compaction>(m, m_mail, dataFolder, Compaction::Of::WhatWasCommitted);
}

bool BackupCommand::destinationReady(const QString& database, BusyPointer& busy) {
    const std::optional<BackupDrive::Refusal> refused = BackupDrive(m).refusal(database);
    if (!refused)
        return true;
    // The refusal's cause goes to the details as a Cause line before the error routine shows the
    // code of its failure.
    m.user.detail(QStringLiteral("Cause: ") + refused->cause, LineKind::Cause);
    busy.restore();
    DoErrorRoutine(ResultCode(refused->failure), m.state, m.user);
    return false;
}
