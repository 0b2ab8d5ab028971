#pragma once

#include "commands/CommandContext.h"
#include "commands/UserInterface.h"

#include <QString>
#include <QStringList>

#include <optional>

// The SQL Server side of the restore, after the common entry; the hourglass is showing.
class SqlServerRestoreSteps {
public:
    virtual ~SqlServerRestoreSteps() = default;
    virtual void run(const QString& server, const QString& source, BusyPointer& busy) = 0;
};

// The restore button: the database back from the file the user picked.
class RestoreCommand {
public:
    RestoreCommand(CommandContext& context, SqlServerRestoreSteps* sqlServer)
        : m(context), m_sqlServer(sqlServer) {}

    void run();

private:
    void readLocations();
    void restoreFileDatabase(const QString& source, BusyPointer& busy);
    // Puts the database of the archive in place; false, after telling the user, when it did not.
    bool replaceDatabase(const QString& source, BusyPointer& busy);
    // Keeps the database about to be replaced and whatever a program that died left beside it
    // (also where the database itself is gone) in an archive in the data folder. The side files
    // it holds; nothing, after telling the user, when it cannot.
    std::optional<QStringList> keepCurrentDatabase(const QString& database, BusyPointer& busy);
    void failed(BusyPointer& busy, const QString& text);
    void zipFailed(BusyPointer& busy, qint32 result);

    CommandContext& m;
    SqlServerRestoreSteps* m_sqlServer;
};
