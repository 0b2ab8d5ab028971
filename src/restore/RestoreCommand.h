#pragma once

#include "app/CommandContext.h"

#include <QString>

// The SQL Server side of the restore, after the common entry; the hourglass is showing.
class SqlServerRestoreSteps {
public:
    virtual ~SqlServerRestoreSteps() = default;
    virtual void run(const QString& server, const QString& source) = 0;
};

// The restore button: the database back from the file the user picked.
class RestoreCommand {
public:
    RestoreCommand(CommandContext& context, SqlServerRestoreSteps* sqlServer)
        : m(context), m_sqlServer(sqlServer) {}

    void run();

private:
    void readLocations();

    CommandContext& m;
    SqlServerRestoreSteps* m_sqlServer;
};
