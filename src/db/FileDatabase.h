#pragma once

#include "platform/Failure.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Error numbers of the file-database engine, as the host's own engine numbered them.
namespace DbError {
constexpr int FileNotFound = 3024;     // "Could not find file"
constexpr int PathNotValid = 3044;     // "Not a valid path"
constexpr int NotADatabase = 3049;     // "Cannot open database: damaged or not a database"
constexpr int CannotWrite = 3051;      // "Cannot open the file for writing"
constexpr int AlreadyExists = 3204;    // "Database already exists"
constexpr int InUse = 3356;            // "Opened exclusively by another user"
constexpr int QueryFailed = 3075;      // "Syntax or other error in the query"
constexpr int NoCurrentRecord = 3021;  // "No current record"
}  // namespace DbError

// A read-only snapshot of the rows a query gave; the first row is current.
class Recordset {
public:
    virtual ~Recordset() = default;
    virtual bool isEmpty() const = 0;
    // The current row's field, nothing when it is null; fails for an unknown field or no row.
    virtual Result<std::optional<QString>> field(const QString& name) const = 0;
};

// A database opened by the engine.
class Database {
public:
    virtual ~Database() = default;
    virtual Result<std::unique_ptr<Recordset>> OpenRecordset(const QString& query) = 0;
    // A compacted copy of this database at target, made on this connection; a failed copy
    // leaves nothing. It is not yet checked: CheckCopy does that, on any thread, with a
    // connection of its own, so that the copy can be archived meanwhile.
    virtual Result<void> CopyInto(const QString& target) = 0;
    virtual Result<void> CheckCopy(const QString& target) const = 0;
    // Holds a read lock until Close: no writer changes the file meanwhile.
    virtual Result<void> HoldReadLock() = 0;
    // Compacts the database held for compaction in its own file, through the engine under the
    // hold's lock: the file keeps its inode, owner, group, mode and attributes, a program that
    // has it open keeps working on it, and a stop or a crash leaves it as it was (the engine's
    // journal). Refused, nothing written, where the name no longer leads to the file opened.
    virtual Result<void> CompactInPlace() = 0;
    // The held file's bytes as they lie, read through the engine's own handle under the hold's
    // lock, on any one thread while this connection is otherwise left alone.
    virtual Result<qint64> HeldFileSize() = 0;
    virtual Result<qint64> ReadHeldFile(char* buffer, qint64 offset, qint64 length) = 0;
    // Writes the database at source into the file held for compaction, through the engine under
    // the hold's lock, in one transaction: a stop, a crash or a kill leaves the database as it
    // was or as source is, never a mix (the engine's journal); the file keeps its inode, owner,
    // group, mode and attributes. The transaction commits only once mayCommit, asked just before,
    // says yes: a check of source may run beside the write. Refused, nothing written, where the
    // name no longer leads to the file opened or its owner changed.
    virtual Result<void> RestoreFrom(const QString& source,
                                     const std::function<bool()>& mayCommit) = 0;
    virtual void Close() = 0;
};

// The file-database engine: exclusive open, snapshot queries and compaction.
class FileDatabaseEngine {
public:
    virtual ~FileDatabaseEngine() = default;

    // Where the engine would take its own settings from.
    virtual void setIniPath(const QString& path) = 0;
    virtual QString iniPath() const = 0;
    // Exclusive: fails with DbError::InUse while anyone else uses the file.
    virtual Result<std::unique_ptr<Database>> OpenDatabase(const QString& path, bool exclusive,
                                                           bool readOnly) = 0;
    // Opens a database that a compaction is about to replace: settled, in rollback-journal mode
    // (the mode its compacted copy has), and held against every other connection until closed,
    // so that no commit can land in the file that the copy replaces. DbError::InUse while anyone
    // else uses it.
    virtual Result<std::unique_ptr<Database>> OpenForCompaction(const QString& path) = 0;
    // Opens the database beside the programs that use it, to read what was last committed: a
    // commit under way is waited for, up to 30 s; nothing is settled, held or changed.
    virtual Result<std::unique_ptr<Database>> OpenCommitted(const QString& path) = 0;
    // Whether another program has the database or its side files open or locked, as far as this
    // user can see: every user's locks, this user's open files (every user's, for root).
    virtual bool isInUse(const QString& path) const = 0;
    // A compacted, checked copy of source at target; source stays as it is.
    virtual Result<void> CompactDatabase(const QString& source, const QString& target,
                                         const QString& destinationLocale) = 0;

    // The files beside a database that the engine would read with it on the next open (a
    // rollback journal, a write-ahead log): those that exist now.
    virtual QStringList sideFiles(const QString& path) const = 0;
    // Brings a database that a program left with side files (it died in the middle of a write)
    // to its last committed state, as the next open would; the engine removes the log and its
    // index as its last connection closes. Fails with DbError::InUse, removing nothing, while
    // another connection may use them, and leaving them when the engine cannot open the
    // database. A journal that is left was not hot: the engine will never apply it.
    virtual Result<void> settleDatabase(const QString& path) = 0;
    // Whether a file opens as a database and passes an integrity check, quick (every page read)
    // or full (every index matched to its table too); DbError::NotADatabase when not. Reads the
    // file alone and leaves nothing beside it.
    enum class Check { Quick, Full };
    virtual Result<void> checkDatabase(const QString& path, Check depth) = 0;
};
