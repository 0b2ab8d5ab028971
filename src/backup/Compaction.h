#pragma once

#include "BackupSource.h"
#include "commands/CommandContext.h"
#include "platform/OwnFiles.h"
#include "platform/ScratchFolder.h"

#include <future>
#include <memory>
#include <optional>

class Database;
class SupportMail;

// A compacting backup: the database held against everyone, its compacted copy made in a folder
// of the run's own beside it and checked on a thread of its own while the copy is archived; the
// copy replaces the database once both have gone well. The hold, the folder and the check go
// with the object.
class Compaction : public BackupSource {
public:
    // dataFolder: a drive path ending in its separator.
    Compaction(CommandContext& context, SupportMail& mail, const QString& dataFolder);
    ~Compaction() override;

    // Why this run cannot give a compacted copy of database (a file) its owner and group, or
    // nothing.
    static std::optional<QString> whyNot(CommandContext& context, const QString& database);

    std::optional<ArchiveOutcome> prepare() override;
    qint32 archive(QString& archive) override;
    std::optional<ArchiveOutcome> settle(const QString& archive, qint32 result) override;

private:
    Result<void> start();
    // The copy's check beside the caller's thread.
    void startCheck();
    // Whether the check found the copy good; waits for it.
    Result<void> checkedCopy();
    // The copy in the database's place, once its archive is made. A copy that is not the file
    // the run made fails with `foreign` set; the database is then untouched.
    Result<void> finish(bool& foreign);
    // Nothing of a compaction that does not go ahead is left.
    void abandon();
    // A failure of the engine's, told by the drive paths the user knows.
    Failure told(Failure failure);

    CommandContext& m;
    SupportMail& m_mail;
    QString m_databasePath;  // drive paths, as the user knows them
    QString m_copyPath;
    QString m_database;   // the files themselves
    QString m_copy;       // through the folder's descriptor
    QString m_copyShown;  // where it lies, for a cause
    std::optional<ScratchFolder> m_folder;
    FileIdentity m_copyIdentity;
    std::unique_ptr<Database> m_held;
    std::future<Result<void>> m_check;
    std::optional<Result<void>> m_verdict;
};
