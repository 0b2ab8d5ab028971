#pragma once

#include "BackupSource.h"
#include "commands/CommandContext.h"

#include <QString>

#include <memory>

class BusyPointer;
class OffsiteCopy;
class SupportMail;

// The SQL Server side of the backup, after the common entry.
class SqlServerBackupSteps {
public:
    virtual ~SqlServerBackupSteps() = default;
    virtual void run(const QString& dateStamp, const QString& server, const QString& database) = 0;
};

// Whether the user goes on with a backup of what (a database file) to the drive shown.
bool BackupConfirmed(CommandContext& context, const QString& what);

// The backup button: the database into a dated zip in the root of the chosen drive.
class BackupCommand {
public:
    BackupCommand(CommandContext& context, SupportMail& mail, SqlServerBackupSteps* sqlServer,
                  OffsiteCopy* offsite = nullptr)
        : m(context), m_mail(mail), m_sqlServer(sqlServer), m_offsite(offsite) {}

    void run();

private:
    void backUpFileDatabase(const QString& dateStamp);
    // Stops the program where the system keeps a database in Program Files from the utility.
    void stopInProgramFiles();
    // Whether the database is compacted: where the box asks for it.
    // What a backup archives: the database as it lies or compacted as the box asks, or what was
    // last committed where a scheduled run finds another program using it.
    std::unique_ptr<BackupSource> sourceFor(const QString& dataFolder, bool compact);
    // What was last committed, beside a program that uses the database, with a remark that says
    // so and names it.
    std::unique_ptr<BackupSource> whatWasCommitted(const QString& dataFolder, bool compact);
    bool compacts() const;
    // The archive of the database, and what its source does around it; what the source held or
    // made for itself is gone once this returns.
    ArchiveOutcome archiveDatabase(const QString& dataFolder, const QString& dateStamp,
                                   bool compact);
    // Whether the drive shown can take the archive: it exists, a disk is mounted on it, it may be
    // written and has room. False, after telling the user, when not.
    bool destinationReady(const QString& database, BusyPointer& busy);

    CommandContext& m;
    SupportMail& m_mail;
    SqlServerBackupSteps* m_sqlServer;
    OffsiteCopy* m_offsite;
};
