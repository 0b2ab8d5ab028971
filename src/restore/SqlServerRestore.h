#pragma once

#include "RestoreCommand.h"
#include "db/SqlServerClient.h"

#include <memory>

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
    // The server's edition, EXPRESS or STANDARD; any other ends the program after saying so.
    QString readEdition(BusyPointer& busy);
    // A connection to the server, which runs on this computer; nothing where the server names
    // no name.
    std::unique_ptr<SqlConnection> connectToThisServer(const QString& server, BusyPointer& busy);
    // Puts the database back in place; a full edition's files go to the program's folder.
    QString restoreStatement(const QString& source, const QString& edition) const;

    CommandContext& m;
    SqlServerClient& m_client;
    SqlConnectionSettings m_settings;
};
