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

// A compacting backup: the database held against every writer, its compacted copy made in a
// folder of the run's own beside it and checked on a thread of its own while the copy is
// archived; once both have gone well, the engine compacts the database in its own file, under
// the same hold. The hold, the folder and the check go with the object.
class Compaction : public BackupSource {
public:
    // What is compacted: the database's own file as well, under a hold that keeps every writer
    // out; or, beside a program that uses it, a copy of what it last committed alone.
    enum class Of { TheFile, WhatWasCommitted };
    // dataFolder: a drive path ending in its separator.
    Compaction(CommandContext& context, SupportMail& mail, const QString& dataFolder,
               Of what = Of::TheFile);
    ~Compaction() override;

    std::optional<ArchiveOutcome> prepare() override;
    qint32 archive(QString& archive) override;
    std::optional<ArchiveOutcome> settle(const QString& archive, qint32 result) override;

private:
    Result<void> start();
    // The copy's check beside the caller's thread.
    void startCheck();
    // Whether the check found the copy good; waits for it.
    Result<void> checkedCopy();
    // The database compacted in its own file, once its archive is made.
    Result<void> finish();
    // Nothing of a compaction that does not go ahead is left.
    void abandon();
    // A failure of the engine's, told by the drive paths the user knows.
    Failure told(Failure failure);

    CommandContext& m;
    SupportMail& m_mail;
    Of m_what;
    QString m_databasePath;  // drive paths, as the user knows them
    QString m_copyPath;
    QString m_database;   // the files themselves
    QString m_copy;       // through the folder's descriptor
    QString m_copyShown;  // where it lies, for a cause
    std::optional<ScratchFolder> m_folder;
    std::unique_ptr<Database> m_held;
    std::future<Result<void>> m_check;
    std::optional<Result<void>> m_verdict;
};
