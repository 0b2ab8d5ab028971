#pragma once

#include "BackupCommand.h"
#include "db/SqlServerClient.h"

#include <memory>

class BusyPointer;

// The backup of a SQL Server database: the server writes a full backup into the root of the
// chosen drive, optionally zipped as well. Only on the computer that runs the server.
class SqlServerBackup : public SqlServerBackupSteps {
public:
    SqlServerBackup(CommandContext& context, SqlServerClient& client,
                    SqlConnectionSettings timeouts = {}, OffsiteCopy* offsite = nullptr)
        : m(context), m_client(client), m_settings(std::move(timeouts)), m_offsite(offsite) {}

    void run(const QString& dateStamp, const QString& server, const QString& database) override;

private:
    // A connection to the server, which runs on this computer; nothing where the server names
    // no name.
    std::unique_ptr<SqlConnection> connectToThisServer(const QString& server);
    // The server's full backup of the database into a free dated name in the root of the drive
    // shown; its drive path.
    QString backUpOnServer(std::unique_ptr<SqlConnection> connection, const QString& database,
                           const QString& dateStamp, BusyPointer& busy);
    // The backup zipped as well, and the run's end.
    void zipAndEnd(const QString& backupPath, const QString& dateStamp, BusyPointer& busy);

    CommandContext& m;
    SqlServerClient& m_client;
    SqlConnectionSettings m_settings;
    OffsiteCopy* m_offsite;
};
