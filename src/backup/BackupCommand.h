#pragma once

#include "commands/CommandContext.h"
#include "platform/Failure.h"

#include <QString>

class BusyPointer;
class SupportMail;

// The SQL Server side of the backup, after the common entry.
class SqlServerBackupSteps {
public:
    virtual ~SqlServerBackupSteps() = default;
    virtual void run(const QString& dateStamp, const QString& server, const QString& database) = 0;
};

// The backup button: the database into a dated zip in the root of the chosen drive.
class BackupCommand {
public:
    BackupCommand(CommandContext& context, SupportMail& mail, SqlServerBackupSteps* sqlServer)
        : m(context), m_mail(mail), m_sqlServer(sqlServer) {}

    void run();

    // The database guard's end: the failure told, the program ended.
    [[noreturn]] static void databaseGuardFailed(CommandContext& context, BusyPointer* busy,
                                                 const Failure& failure);

private:
    void backUpFileDatabase(const QString& dateStamp);
    Result<void> compact(const QString& databasePath, const QString& compactPath);

    CommandContext& m;
    SupportMail& m_mail;
    SqlServerBackupSteps* m_sqlServer;
};
