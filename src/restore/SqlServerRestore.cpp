/*
 * Restores the SQL Server database wquenlo by sending one RESTORE statement to the server, from
 * the computer that runs it. run() reads the edition from the settings, connects, checks that the
 * server is this computer, then executes and closes. Each failing step ends the program, through
 * failed() or its own message; the only way back to the caller is a server that names no name. A
 * good restore ends in EndGoodRestore, which does not return.
 */
#include "SqlServerRestore.h"

#include "commands/NotTheServer.h"
#include "commands/ProgramControl.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "db/SqlText.h"
#include "platform/Probes.h"
#include "platform/SettingsFile.h"

void SqlServerRestore::failed(const Failure& failure, BusyPointer& busy) {
    // The hourglass goes before the message, unlike the case of a server on another computer.
    busy.restore();
    m.user.showMessage(QStringLiteral("An error ") + QString::number(failure.number) +
                           QStringLiteral(" has occurred while attempting your restore.\r\n\r\n"
                                          "Description: ") +
                           failure.description,
                       QStringLiteral("Error"), MessageStyle::Ok | MessageStyle::Information);
    m.program.EndProgram();
}

void SqlServerRestore::run(const QString& server, const QString& source, BusyPointer& busy) {
    // Read before connecting, so a bad setting ends the program without touching the server.
    const QString edition = readEdition(busy);
    std::unique_ptr<SqlConnection> connection = connectToThisServer(server, busy);
    // A server that names no name gets no message: the hourglass goes and the command simply
    // stops.
    if (!connection) {
        busy.restore();
        return;
    }
    if (Result<void> done = connection->execute(restoreStatement(source, edition)); !done)
        failed(done.failure(), busy);
    if (Result<void> closed = connection->close(); !closed)
        failed(closed.failure(), busy);
    // The connection is dropped before the success message, which ends the program.
    connection.reset();

    EndGoodRestore(m, busy,
                   QStringLiteral("Varnholt database successfully restored. You may now start "
                                  "Varnholt."));
}

QString SqlServerRestore::readEdition(BusyPointer& busy) {
    const QString edition =
        ReadSetting(QStringLiteral("SQLServer"), QStringLiteral("SQLType"), m.state.Settings);
    // The match is exact and case-sensitive: "Express" or an empty value ends the program.
    if (edition == u"STANDARD" || edition == u"EXPRESS")
        return edition;
    busy.restore();
    m.user.showMessage(
        QStringLiteral("The SQL Server parameter for 'SQLType' hasn't been set properly in the "
                       "WQUENLO.INI file. The values are either EXPRESS or STANDARD. Please "
                       "rerun the configuration utility so that this parameter is properly "
                       "set. The migration utility will not run properly until this value is "
                       "set."),
        QStringLiteral("Missing SQL parameter"), MessageStyle::Ok | MessageStyle::Critical);
    m.program.EndProgram();
}

std::unique_ptr<SqlConnection> SqlServerRestore::connectToThisServer(const QString& server,
                                                                     BusyPointer& busy) {
    const QString computer = m.probes.computerName();
    // A copy, so the server name and serializable setting are not left in the settings given at
    // construction.
    SqlConnectionSettings settings = m_settings;
    settings.server = server;
    settings.serializable = true;
    // Failures before the restore itself are told in the same manner as its own.
    Result<std::unique_ptr<SqlConnection>> connection = m_client.open(settings);
    if (!connection)
        failed(connection.failure(), busy);
    Result<FirstRow> name =
        (*connection)
            ->queryFirstRow(QStringLiteral("SELECT @@SERVERNAME AS 'ServerName'"),
                            QStringLiteral("ServerName"));
    if (!name)
        failed(name.failure(), busy);
    // No row for @@SERVERNAME gives nullptr, which run() treats as a quiet stop.
    if (name->rows <= 0)
        return nullptr;
    // The name is checked against the computer name read before connecting.
    if (!IsThisComputerTheServer(name->value, computer)) {
        // The hourglass stays while this is said.
        TellNotTheServer(m.user);
        m.program.EndProgram();
    }
    return std::move(*connection);
}

QString SqlServerRestore::restoreStatement(const QString& source, const QString& edition) const {
    // For EXPRESS the statement is RESTORE DATABASE wquenlo FROM DISK = <quoted source> WITH
    // REPLACE, so the files go where the backup recorded them; STANDARD adds MOVE clauses taking
    // the logical files wquenlo_data and wquenlo_log to wquenlo_data.mdf and wquenlo_log.ldf in
    // the program's folder. REPLACE lets the restore overwrite an existing wquenlo.
    QString statement = QStringLiteral("RESTORE DATABASE wquenlo FROM DISK = ") +
                        SqlText::literal(source) + QStringLiteral(" WITH REPLACE");
    if (edition != u"EXPRESS") {
        const QString folder = m.program.applicationFolder();
        statement += QStringLiteral(", Move 'wquenlo_data' to ") +
                     SqlText::literal(folder + QStringLiteral("/wquenlo_data.mdf")) +
                     QStringLiteral(", Move 'wquenlo_log' to ") +
                     SqlText::literal(folder + QStringLiteral("/wquenlo_log.ldf")) + u' ';
    }
    return statement;
}
