#pragma once

#include "BackupSource.h"
#include "commands/CommandContext.h"

#include <memory>

class Database;

// Without compaction the file is archived as it lies: a log or hot journal beside it, left by a
// program that died, would be missing from the copy; and a writer must not change it under the
// archive run. The database is settled first and held against writers until the archive is made.
class DatabaseAsItLies : public BackupSource {
public:
    // dataFolder: a drive path ending in its separator.
    DatabaseAsItLies(CommandContext& context, const QString& dataFolder);
    ~DatabaseAsItLies() override;

    std::optional<ArchiveOutcome> prepare() override;
    qint32 archive(QString& archive) override;
    std::optional<ArchiveOutcome> settle(const QString& archive, qint32 result) override;

private:
    // The database settled and held against writers; DbError::InUse when another program uses
    // it.
    Result<std::unique_ptr<Database>> holdForReading();

    CommandContext& m;
    QString m_dataFolder;
    QString m_database;  // the file itself
    std::unique_ptr<Database> m_held;
};
