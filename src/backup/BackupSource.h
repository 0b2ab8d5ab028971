#pragma once

#include "platform/Failure.h"

#include <QString>

#include <optional>

// Where a backup's archive step ended up. It is told once what the run made for itself is gone,
// since a failure of the database guard ends the program at once.
struct ArchiveOutcome {
    QString archive = {};  // the archive's drive path, where it was made
    qint32 result = 0;
    // The database guard failed: told, and the program ends.
    std::optional<Failure> guardFailure = {};
};

// What a file-database backup archives: the database as it lies, or a compacted copy of it.
// Whatever it holds or makes for itself goes with it.
class BackupSource {
public:
    virtual ~BackupSource() = default;
    // Readies the database for the archive run; where it cannot be, how the backup ends.
    virtual std::optional<ArchiveOutcome> prepare() = 0;
    // The archive run; archive is the drive path of the free name picked, and says the name the
    // archive was given.
    virtual qint32 archive(QString& archive) = 0;
    // What follows the archive run, whose result it was; where the backup cannot end as that
    // result says, how it ends.
    virtual std::optional<ArchiveOutcome> settle(const QString& archive, qint32 result) = 0;
};
