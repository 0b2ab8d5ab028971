#pragma once

#include "BackupCommand.h"
#include "db/SqlServerClient.h"

// The backup of a SQL Server database: the server writes a full backup into the root of the
// chosen drive, optionally zipped as well. Only on the computer that runs the server.
class SqlServerBackup : public SqlServerBackupSteps {
public:
    SqlServerBackup(CommandContext& context, SqlServerClient& client,
                    SqlConnectionSettings timeouts = {}, OffsiteCopy* offsite = nullptr)
        : m(context), m_client(client), m_settings(std::move(timeouts)), m_offsite(offsite) {}

    void run(const QString& dateStamp, const QString& server, const QString& database) override;

private:
    CommandContext& m;
    SqlServerClient& m_client;
    SqlConnectionSettings m_settings;
    OffsiteCopy* m_offsite;
};
