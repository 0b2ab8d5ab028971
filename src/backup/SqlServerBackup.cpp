/*
 * Backs up a SQL Server database that runs on this computer. run asks for confirmation, connects,
 * and checks that the server's own name matches this computer. The server then writes a full
 * backup to a free dated .bak name in the root of the chosen drive. The run ends with that file
 * alone or zips it and ends with both. The connection passes into backUpOnServer, which closes it.
 * The BusyPointer is handed down so failure paths and endings can restore it.
 */
#include "SqlServerBackup.h"

#include "BackupEnding.h"
#include "OffsiteCopy.h"

#include "archive/ZipComponent.h"
#include "commands/BackupNames.h"
#include "commands/NotTheServer.h"
#include "commands/Retention.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "commands/WindowState.h"
#include "commands/ZipMessages.h"
#include "commands/ZipRuns.h"
#include "db/SqlText.h"
#include "platform/DriveMap.h"
#include "platform/Probes.h"
#include "platform/SettingsFile.h"

#include <QFile>

void SqlServerBackup::run(const QString& dateStamp, const QString& server,
                          const QString& database) {
    if (!BackupConfirmed(m, QStringLiteral("Varnholt SQL Server database file")))
        return;
    m.window.refresh();
    // A null connection means the server returned no row for its name, and run then stops without
    // a message of its own.
    std::unique_ptr<SqlConnection> connection = connectToThisServer(server);
    if (!connection)
        return;
    // The busy pointer starts only after connecting, which is why connection failures are reported
    // with nullptr and later ones with &busy.
    BusyPointer busy(m.user);
    const QString backupPath = backUpOnServer(std::move(connection), database, dateStamp, busy);
    if (!m.window.compressTicked()) {
        busy.restore();
        EndGoodBackup(m, m_offsite,
                      {.kind = BackupKind::SqlServer,
                       .files = {{QStringLiteral("Backup"), backupPath, false}},
                       .text = QStringLiteral("Your Varnholt database has been backed up "
                                              "successfully into ") +
                               backupPath + QStringLiteral("."),
                       .title = QStringLiteral("Backup successful"),
                       .style = MessageStyle::Ok | MessageStyle::Exclamation,
                       .remembersDrive = true});
    }
    zipAndEnd(backupPath, dateStamp, busy);
}

std::unique_ptr<SqlConnection> SqlServerBackup::connectToThisServer(const QString& server) {
    const QString computer = m.probes.computerName();
    // The stored settings are copied, so the server passed in changes this connection only and
    // never m_settings.
    SqlConnectionSettings settings = m_settings;
    settings.server = server;
    Result<std::unique_ptr<SqlConnection>> connection = m_client.open(settings);
    if (!connection)
        DatabaseGuardFailed(m, nullptr, connection.failure());
    Result<FirstRow> name =
        (*connection)
            ->queryFirstRow(QStringLiteral("SELECT serverproperty('servername') AS 'ServerName'"),
                            QStringLiteral("ServerName"));
    if (!name)
        DatabaseGuardFailed(m, nullptr, name.failure());
    // An empty result for serverproperty('servername') gives no connection rather than a failure.
    if (name->rows <= 0)
        return nullptr;
    // A server name that does not match this computer's name is told to the user and ends the
    // program.
    if (!IsThisComputerTheServer(name->value, computer)) {
        TellNotTheServer(m.user);
        m.program.EndProgram();
    }
    return std::move(*connection);
}

QString SqlServerBackup::backUpOnServer(std::unique_ptr<SqlConnection> connection,
                                        const QString& database, const QString& dateStamp,
                                        BusyPointer& busy) {
    // For drive E and stamp S the base name is E:\VH6SQLS.bak. PickFreeNameOn may return another
    // name when that one is taken, and having no free name at all is reported through
    // DatabaseGuardFailed.
    const QString baseName =
        m.window.driveLetter() + QStringLiteral(":\\VH6SQL") + dateStamp + QStringLiteral(".bak");
    const std::optional<QString> picked = PickFreeNameOn(m, baseName);
    if (!picked)
        DatabaseGuardFailed(m, &busy, NoNameLeft(baseName));
    // The server runs on this computer, so it reads the path as the drive map gives it.
    const QString statement = QStringLiteral("BACKUP DATABASE ") + SqlText::identifier(database) +
                              QStringLiteral(" TO DISK = ") +
                              SqlText::literal(m.drives.toNative(*picked));
    // The database name and the native path pass through SqlText as an identifier and a literal
    // instead of being pasted into the statement as they are.
    if (Result<void> done = connection->execute(statement); !done)
        DatabaseGuardFailed(m, &busy, done.failure());
    if (Result<void> closed = connection->close(); !closed)
        DatabaseGuardFailed(m, &busy, closed.failure());
    return *picked;
}

void SqlServerBackup::zipAndEnd(const QString& backupPath, const QString& dateStamp,
                                BusyPointer& busy) {
    const QString drive = m.window.driveLetter();
    const QString archive =
        drive + QStringLiteral(":\\VH6SQL") + dateStamp + QStringLiteral(".zip");
    // The archive stores the .bak relative to the drive root: mid(3) drops the three-character
    // root, so E:\VH6SQLS.bak is stored as VH6SQLS.bak.
    const qint32 result =
        CreateArchiveAt(m, archive, drive + QStringLiteral(":\\"), backupPath.mid(3));
    busy.restore();
    // A nonzero result goes to DoErrorRoutine, and the run ends without the good-backup ending.
    if (result != 0) {
        DoErrorRoutine(result, m.state, m.user);
        return;
    }
    // The zipped backup leaves the drive as it was remembered.
    EndGoodBackup(
        m, m_offsite,
        {.kind = BackupKind::SqlServer,
         .files = {{QStringLiteral("Backup"), backupPath, false},
                   {QStringLiteral("Archive"), archive, true}},
         .text = QStringLiteral("Your Varnholt database has been zipped successfully "
                                "backed up (") +
                 backupPath + QStringLiteral("), and zipped into ") + archive + QStringLiteral("."),
         .title = QStringLiteral("Backup successful"),
         .style = MessageStyle::Ok | MessageStyle::Exclamation,
         .remembersDrive = false});
}
