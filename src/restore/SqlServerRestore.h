#pragma once

#include "RestoreCommand.h"
#include "db/SqlServerClient.h"

// The restore of the SQL Server database wquenlo from a backup file the server reads itself.
// Only on the computer that runs the server.
class SqlServerRestore : public SqlServerRestoreSteps {
public:
    SqlServerRestore(CommandContext& context, SqlServerClient& client,
                     SqlConnectionSettings timeouts = {})
        : m(context), m_client(client), m_settings(std::move(timeouts)) {}

    void run(const QString& server, const QString& source, BusyPointer& busy) override;

private:
    [[noreturn]] void failed(const Failure& failure, BusyPointer& busy);

    CommandContext& m;
    SqlServerClient& m_client;
    SqlConnectionSettings m_settings;
};
