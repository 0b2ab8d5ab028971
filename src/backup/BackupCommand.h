#pragma once

#include "commands/CommandContext.h"
#include "commands/Retention.h"
#include "platform/Failure.h"
#include "platform/OwnFiles.h"
#include "platform/ScratchFolder.h"

#include <QString>

#include <future>
#include <memory>
#include <optional>

class BusyPointer;
class Database;
class OffsiteCopy;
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
    BackupCommand(CommandContext& context, SupportMail& mail, SqlServerBackupSteps* sqlServer,
                  OffsiteCopy* offsite = nullptr)
        : m(context), m_mail(mail), m_sqlServer(sqlServer), m_offsite(offsite) {}

    void run();

    // The database guard's end: the failure told, the program ended.
    [[noreturn]] static void databaseGuardFailed(CommandContext& context, BusyPointer* busy,
                                                 const Failure& failure);
    // The off-site copy of a backup that is good here: why it failed, or nothing (also when no
    // copy is wanted).
    static std::optional<QString> sendOffsite(CommandContext& context, OffsiteCopy* offsite,
                                              const QString& archive, BackupKind kind);
    // Why a backup finds no name: the last counter of the day is taken for baseName.
    static Failure noNameLeft(const QString& baseName);

private:
    void backUpFileDatabase(const QString& dateStamp);
    // A compaction under way: the database held against everyone, and its compacted copy in a
    // folder of the run's own beside it, checked on a thread of its own while the copy is
    // archived.
    struct Compaction {
        QString databasePath;  // drive paths, as the user knows them
        QString copyPath;
        QString database;   // the files themselves
        QString copy;       // through the folder's descriptor
        QString copyShown;  // where it lies, for a cause
        std::optional<ScratchFolder> folder;
        FileIdentity copyIdentity;
        std::unique_ptr<Database> held;
        std::future<Result<void>> check;
        std::optional<Result<void>> verdict;
    };
    // Why this run cannot give a compacted copy the database's owner and group, or nothing.
    std::optional<QString> whyNotCompacted(const QString& database) const;
    Result<void> startCompaction(Compaction& compaction);
    // Whether the check found the copy good; waits for it.
    Result<void> checkedCopy(Compaction& compaction);
    // The copy in the database's place, once its archive is made. A copy that is not the file
    // the run made fails with `foreign` set; the database is then untouched.
    Result<void> finishCompaction(Compaction& compaction, bool& foreign);
    // Nothing of a compaction that does not go ahead is left.
    static void abandon(Compaction& compaction);
    // A failure of the engine's, told by the drive paths the user knows.
    Failure told(const Compaction& compaction, Failure failure);
    // The database settled and held against writers for a plain archive run; DbError::InUse when
    // another program uses it.
    Result<std::unique_ptr<Database>> holdForReading(const QString& database);
    void inUseForArchive(BusyPointer& busy);
    // Whether the drive shown can take the archive: it exists, a disk is mounted on it, it may be
    // written and has room. False, after telling the user, when not.
    bool destinationReady(const QString& database, BusyPointer& busy);

    CommandContext& m;
    SupportMail& m_mail;
    SqlServerBackupSteps* m_sqlServer;
    OffsiteCopy* m_offsite;
};
