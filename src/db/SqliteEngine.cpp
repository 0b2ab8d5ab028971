#include "SqliteEngine.h"

#include "platform/Beside.h"
#include "platform/OpenFiles.h"
#include "platform/PhaseTimer.h"
#include "platform/ReplaceFile.h"
#include "platform/StopSignal.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>

namespace {

// How long a query may wait for a lock held by someone else before it fails.
constexpr int kBusyTimeoutMs = 2000;
// How long a read of what was committed waits for a program's commit under way.
constexpr int kCommitWaitMs = 30000;

Failure failure(int number, const QString& text) {
    return {number, text};
}

Failure inUse(const QString& path) {
    return failure(
        DbError::InUse,
        QStringLiteral("The database '%1' is in use by another user or program.").arg(path));
}

// Why a file cannot be reached, by the engine's numbers, from the system's reason: the one table
// that turns an errno into the number the user sees.
Failure fileFailure(int error, const QString& path) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return failure(
                DbError::CannotWrite,
                QStringLiteral("The file '%1' cannot be opened: permission denied.").arg(path));
        case ENOENT:
            if (QFileInfo(QFileInfo(path).absolutePath()).isDir())
                return failure(DbError::FileNotFound,
                               QStringLiteral("Could not find file '%1'.").arg(path));
            [[fallthrough]];
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return failure(DbError::PathNotValid,
                           QStringLiteral("'%1' is not a valid path.").arg(path));
        default:
            return failure(DbError::CannotWrite,
                           QStringLiteral("The file '%1' cannot be opened (%2).")
                               .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
}

// The system's reason why the user may not reach path with mode (see access(2)); 0 when they may.
int accessError(const QString& path, int mode) {
    return ::access(QFile::encodeName(path).constData(), mode) == 0 ? 0 : errno;
}

// The system's reason why the engine cannot open path to read or, unless readOnly, to write, for
// which it also needs to create its journal beside the file; 0 when it can.
int openError(const QString& path, bool readOnly) {
    if (const int error = accessError(path, readOnly ? R_OK : R_OK | W_OK))
        return error;
    return readOnly ? 0 : accessError(QFileInfo(path).absolutePath(), W_OK | X_OK);
}

Failure fromSqlite(sqlite3* db, int code, const QString& path) {
    const QString detail =
        db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return inUse(path);
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return failure(DbError::NotADatabase,
                           QStringLiteral("The database '%1' is damaged or is not a database "
                                          "(%2).")
                               .arg(path, detail));
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return failure(
                DbError::CannotWrite,
                QStringLiteral("The database '%1' cannot be opened for writing.").arg(path));
        case SQLITE_CANTOPEN:
            if (const int error = openError(path, false); error != 0)
                return fileFailure(error, path);
            return fileFailure(ENOENT, path);
        case SQLITE_INTERRUPT:
            return failure(DbError::QueryFailed,
                           QStringLiteral("The work on '%1' was stopped.").arg(path));
        case SQLITE_FULL:
        case SQLITE_IOERR:
            return failure(DbError::CannotWrite,
                           QStringLiteral("Cannot write '%1' (%2).").arg(path, detail));
        default:
            return failure(DbError::QueryFailed, detail);
    }
}

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() {
        if (db)
            sqlite3_close_v2(db);
    }
};

Result<void> execute(sqlite3* db, const char* sql, const QString& path) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return fromSqlite(db, rc, path);
    return {};
}

Result<std::unique_ptr<Connection>> open(const QString& path, int flags) {
    // A file the user may not reach is there all the same: say why it cannot be opened.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return fileFailure(errno, path);
    const QFileInfo info(path);
    if (!info.isFile())
        return failure(DbError::NotADatabase,
                       QStringLiteral("'%1' is not a database file.").arg(path));
    // The engine would quietly open a file it may not write read-only, and only fail at the
    // first write; whoever may not write it must not have it replaced either.
    if (const int error = openError(path, !(flags & SQLITE_OPEN_READWRITE)))
        return fileFailure(error, path);
    auto connection = std::make_unique<Connection>();
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &connection->db,
                                   flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return fromSqlite(connection->db, rc, path);
    sqlite3_busy_timeout(connection->db, 0);
    return connection;
}

// The first row of a one-column statement, or what went wrong.
Result<QString> firstValue(sqlite3* db, const char* sql, const QString& path) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc != SQLITE_OK)
        return fromSqlite(db, rc, path);
    const auto finalize = qScopeGuard([statement] { sqlite3_finalize(statement); });
    rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE)
        return QString();
    if (rc != SQLITE_ROW)
        return fromSqlite(db, rc, path);
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
}

// A journal or log left beside the copy's name by an earlier run must never be applied to the
// new copy; a failed copy leaves neither itself nor anything beside it.
void removeCopy(const QString& target) {
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(target + QLatin1String(suffix));
    QFile::remove(target);
}

// A compacted copy of the database that db has open at target, not yet checked.
Result<void> copyInto(sqlite3* db, const QString& source, const QString& target, int waitMs) {
    if (QFileInfo::exists(target))
        return failure(DbError::AlreadyExists,
                       QStringLiteral("Database '%1' already exists.").arg(target));
    if (!QFileInfo(QFileInfo(target).absolutePath()).isDir())
        return failure(DbError::PathNotValid,
                       QStringLiteral("'%1' is not a valid path.").arg(target));
    removeCopy(target);
    sqlite3_busy_timeout(db, waitMs);

    // The copy is flushed to the device once it is checked, beside its archive run, rather than
    // inside the copy, where everything waits for it.
    Result<QString> synchronous = firstValue(db, "PRAGMA synchronous", source);
    if (!synchronous)
        return synchronous.failure();
    if (Result<void> off = execute(db, "PRAGMA synchronous = OFF", source); !off)
        return off;
    const auto syncAgain = qScopeGuard([db, &synchronous, &source] {
        (void)execute(db, ("PRAGMA synchronous = " + synchronous->toUtf8()).constData(), source);
    });
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "VACUUM INTO ?1", -1, &statement, nullptr);
    if (rc != SQLITE_OK)
        return fromSqlite(db, rc, source);
    const QByteArray targetName = QFile::encodeName(target);
    sqlite3_bind_text(statement, 1, targetName.constData(), int(targetName.size()),
                      SQLITE_TRANSIENT);
    // A stop asked for meanwhile ends the copy; the database itself stays as it was.
    sqlite3_progress_handler(
        db, 10000, [](void*) { return StopSignal::requested() ? 1 : 0; }, nullptr);
    PhaseTimer vacuum("compaction: copy");
    rc = sqlite3_step(statement);
    vacuum.end();
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    sqlite3_finalize(statement);
    auto removeTarget = qScopeGuard([&target] { removeCopy(target); });
    if (rc == SQLITE_CANTOPEN) {
        if (const int error = accessError(QFileInfo(target).absolutePath(), W_OK | X_OK))
            return fileFailure(error, target);
    }
    if (rc != SQLITE_DONE)
        return fromSqlite(db, rc, source);
    removeTarget.dismiss();
    return {};
}

// The full check of a compacted copy, on a connection of its own, and the copy on the device.
Result<void> checkCopy(const QString& source, const QString& target) {
    // The copy is written out while it is checked.
    std::future<Result<void>> flushed = StartBeside([target] { return FlushToDevice(target); });
    // Whatever the check comes to, the flush is waited for: it names the copy.
    const auto waitForFlush = qScopeGuard([&flushed] {
        if (flushed.valid())
            flushed.wait();
    });
    Result<std::unique_ptr<Connection>> copy = open(target, SQLITE_OPEN_READONLY);
    if (!copy)
        return copy.failure();
    // Every index entry is looked up row by row: a cache that holds the indexes' upper levels
    // saves reading them again for each.
    if (Result<void> sized = execute((*copy)->db, "PRAGMA cache_size = -49152", target); !sized)
        return sized;
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2((*copy)->db, "PRAGMA integrity_check", -1, &check, nullptr);
    if (rc != SQLITE_OK)
        return fromSqlite((*copy)->db, rc, target);
    const PhaseTimer checking("compaction: check of the copy");
    rc = sqlite3_step(check);
    const QString verdict =
        rc == SQLITE_ROW
            ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)))
            : QString();
    sqlite3_finalize(check);
    if (verdict != u"ok")
        return failure(
            DbError::NotADatabase,
            QStringLiteral("The compacted copy of '%1' failed its check: %2")
                .arg(source, verdict.isEmpty() ? QStringLiteral("unreadable") : verdict));
    if (Result<void> written = flushed.get(); !written)
        return fileFailure(written.failure().number, target);
    return {};
}

// A compacted copy, checked; a copy that fails leaves nothing.
Result<void> compactInto(sqlite3* db, const QString& source, const QString& target) {
    if (Result<void> copied = copyInto(db, source, target, kBusyTimeoutMs); !copied)
        return copied;
    Result<void> checked = checkCopy(source, target);
    if (!checked)
        removeCopy(target);
    return checked;
}

class SnapshotRecordset : public Recordset {
public:
    SnapshotRecordset(QStringList columns, QList<QList<std::optional<QString>>> rows)
        : m_columns(std::move(columns)), m_rows(std::move(rows)) {}

    bool isEmpty() const override { return m_rows.isEmpty(); }

    Result<std::optional<QString>> field(const QString& name) const override {
        if (m_rows.isEmpty())
            return failure(DbError::NoCurrentRecord, QStringLiteral("No current record."));
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            if (QString::compare(m_columns[i], name, Qt::CaseInsensitive) == 0)
                return m_rows.front()[i];
        }
        return failure(3265, QStringLiteral("Item not found in this collection: %1.").arg(name));
    }

private:
    QStringList m_columns;
    QList<QList<std::optional<QString>>> m_rows;
};

class SqliteDatabase : public Database {
public:
    SqliteDatabase(std::unique_ptr<Connection> connection, QString path,
                   int waitMs = kBusyTimeoutMs)
        : m_connection(std::move(connection)), m_path(std::move(path)), m_waitMs(waitMs) {}

    Result<std::unique_ptr<Recordset>> OpenRecordset(const QString& query) override {
        if (!m_connection)
            return failure(3420, QStringLiteral("Object invalid or no longer set."));
        // The host's engine knows DISTINCTROW; on one table it changes nothing.
        static const QRegularExpression distinctRow(QStringLiteral("^\\s*SELECT\\s+DISTINCTROW\\b"),
                                                    QRegularExpression::CaseInsensitiveOption);
        QString sql = query;
        sql.replace(distinctRow, QStringLiteral("SELECT"));

        sqlite3_stmt* statement = nullptr;
        const QByteArray text = sql.toUtf8();
        int rc = sqlite3_prepare_v2(m_connection->db, text.constData(), int(text.size()),
                                    &statement, nullptr);
        if (rc != SQLITE_OK)
            return fromSqlite(m_connection->db, rc, m_path);
        const auto finalize = qScopeGuard([statement] { sqlite3_finalize(statement); });
        QStringList columns;
        for (int c = 0; c < sqlite3_column_count(statement); ++c)
            columns.append(QString::fromUtf8(sqlite3_column_name(statement, c)));
        QList<QList<std::optional<QString>>> rows;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            QList<std::optional<QString>> row;
            for (int c = 0; c < columns.size(); ++c) {
                if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
                    row.append(std::nullopt);
                } else {
                    const auto* value =
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    row.append(QString::fromUtf8(value, sqlite3_column_bytes(statement, c)));
                }
            }
            rows.append(row);
        }
        if (rc != SQLITE_DONE)
            return fromSqlite(m_connection->db, rc, m_path);
        return std::unique_ptr<Recordset>(new SnapshotRecordset(columns, rows));
    }

    Result<void> CopyInto(const QString& target) override {
        if (!m_connection)
            return failure(3420, QStringLiteral("Object invalid or no longer set."));
        return copyInto(m_connection->db, m_path, target, m_waitMs);
    }

    Result<void> CheckCopy(const QString& target) const override {
        return checkCopy(m_path, target);
    }

    Result<void> HoldReadLock() override {
        if (!m_connection)
            return failure(3420, QStringLiteral("Object invalid or no longer set."));
        // A writer about to commit is waited for; one that comes later waits for the close.
        sqlite3_busy_timeout(m_connection->db, kBusyTimeoutMs);
        return execute(m_connection->db, "BEGIN; SELECT count(*) FROM sqlite_master", m_path);
    }

    Result<void> CompactInPlace() override {
        if (Result<void> same = stillTheFileOpened(); !same)
            return same;
        sqlite3* db = m_connection->db;
        sqlite3_progress_handler(
            db, 10000, [](void*) { return StopSignal::requested() ? 1 : 0; }, nullptr);
        const auto noHandler =
            qScopeGuard([db] { sqlite3_progress_handler(db, 0, nullptr, nullptr); });
        return execute(db, "VACUUM", m_path);
    }

    Result<qint64> HeldFileSize() override {
        sqlite3_file* file = heldFile();
        if (!file)
            return failure(3420, QStringLiteral("Object invalid or no longer set."));
        sqlite3_int64 size = 0;
        if (const int rc = file->pMethods->xFileSize(file, &size); rc != SQLITE_OK)
            return fromSqlite(nullptr, rc, m_path);
        return qint64(size);
    }

    Result<qint64> ReadHeldFile(char* buffer, qint64 offset, qint64 length) override {
        sqlite3_file* file = heldFile();
        if (!file)
            return failure(3420, QStringLiteral("Object invalid or no longer set."));
        // Nothing writes the file while the hold lasts: a read that comes short is a fault.
        for (qint64 done = 0; done < length;) {
            const int piece = int(std::min<qint64>(length - done, 1 << 30));
            if (const int rc = file->pMethods->xRead(file, buffer + done, piece, offset + done);
                rc != SQLITE_OK)
                return fromSqlite(nullptr, rc, m_path);
            done += piece;
        }
        return length;
    }

    Result<void> RestoreFrom(const QString& source,
                             const std::function<bool()>& mayCommit) override {
        if (Result<void> same = stillTheFileOpened(); !same)
            return same;
        if (QFileInfo(source).size() == 0)
            return failure(DbError::NotADatabase,
                           QStringLiteral("'%1' is not a database file.").arg(source));
        Connection from;
        const QByteArray uri =
            QUrl::fromLocalFile(QFileInfo(source).absoluteFilePath()).toEncoded() + "?immutable=1";
        if (const int rc = sqlite3_open_v2(
                uri.constData(), &from.db,
                SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
            rc != SQLITE_OK)
            return fromSqlite(from.db, rc, source);
        sqlite3* db = m_connection->db;
        // Every commit of the restore reaches the device before it counts.
        if (Result<void> synced = execute(db, "PRAGMA synchronous = FULL", m_path); !synced)
            return synced;
        sqlite3_backup* backup = sqlite3_backup_init(db, "main", from.db, "main");
        if (!backup)
            return fromSqlite(db, sqlite3_errcode(db), m_path);
        // One transaction for the whole copy, however many steps it takes: the step that copies
        // the last pages commits it, and finishing before that rolls everything back.
        // A first step of no pages opens the transaction and counts the pages; only an empty
        // source, refused before, would be done by it.
        constexpr int kPagesAStep = 4096;
        int rc = sqlite3_backup_step(backup, 0);
        while (rc == SQLITE_OK && sqlite3_backup_remaining(backup) > kPagesAStep &&
               !StopSignal::requested())
            rc = sqlite3_backup_step(backup, kPagesAStep);
        const bool refused = rc == SQLITE_OK && !mayCommit();
        if (rc == SQLITE_OK && !refused && !StopSignal::requested())
            rc = sqlite3_backup_step(backup, -1);
        const int finished = sqlite3_backup_finish(backup);
        if (refused)
            return failure(
                DbError::NotADatabase,
                QStringLiteral("'%1' was not written: its source was refused.").arg(m_path));
        if (rc == SQLITE_OK)
            return failure(DbError::QueryFailed,
                           QStringLiteral("The work on '%1' was stopped.").arg(m_path));
        if (rc != SQLITE_DONE)
            return fromSqlite(db, rc, m_path);
        if (finished != SQLITE_OK)
            return fromSqlite(db, finished, m_path);
        return {};
    }

    void Close() override { m_connection.reset(); }

    // The file as it is once opened and held, for the writes to come: the file at the name must
    // be the one the engine opened.
    Result<void> keepIdentity() {
        struct stat st {};
        if (::stat(QFile::encodeName(m_path).constData(), &st) != 0 || !IsOpenInThisProcess(m_path))
            return notTheFileOpened();
        m_identity = FileIdentity::of(st);
        m_owner = st.st_uid;
        return {};
    }

private:
    sqlite3_file* heldFile() const {
        sqlite3_file* file = nullptr;
        if (!m_connection ||
            sqlite3_file_control(m_connection->db, "main", SQLITE_FCNTL_FILE_POINTER, &file) !=
                SQLITE_OK ||
            !file || !file->pMethods)
            return nullptr;
        return file;
    }

    Failure notTheFileOpened() const {
        return failure(DbError::CannotWrite,
                       QStringLiteral("'%1' is no longer the file this run opened.").arg(m_path));
    }

    // The file written is the file opened and held: nothing put at its name since, and nobody
    // else made its owner.
    Result<void> stillTheFileOpened() const {
        if (!m_connection)
            return failure(3420, QStringLiteral("Object invalid or no longer set."));
        struct stat now {};
        if (::stat(QFile::encodeName(m_path).constData(), &now) != 0 ||
            FileIdentity::of(now) != m_identity)
            return notTheFileOpened();
        if (now.st_uid != m_owner)
            return failure(
                DbError::CannotWrite,
                QStringLiteral("'%1' was given another owner while this run held it.").arg(m_path));
        return {};
    }

    std::unique_ptr<Connection> m_connection;
    QString m_path;
    int m_waitMs;
    FileIdentity m_identity;
    uid_t m_owner = 0;
};

}  // namespace

Result<std::unique_ptr<Database>> SqliteEngine::OpenDatabase(const QString& path, bool exclusive,
                                                             bool readOnly) {
    Result<std::unique_ptr<Connection>> connection =
        open(path, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    if (!connection)
        return connection.failure();
    sqlite3* db = (*connection)->db;
    if (exclusive) {
        // An idle connection of the host holds no lock, yet it would go on writing into the old
        // file once a compacted copy replaces it: a process holding the file open counts as a
        // user too.
        if (IsOpenByAnotherProcess(path))
            return inUse(path);
        if (Result<void> locked = execute(db, "PRAGMA locking_mode = EXCLUSIVE", path); !locked)
            return locked.failure();
        const char* take = readOnly ? "BEGIN; SELECT count(*) FROM sqlite_master; COMMIT"
                                    : "BEGIN EXCLUSIVE; COMMIT";
        if (Result<void> locked = execute(db, take, path); !locked)
            return locked.failure();
    } else {
        // Reading the schema is the test that the file is a database at all.
        if (Result<void> read = execute(db, "SELECT count(*) FROM sqlite_master", path); !read)
            return read.failure();
    }
    return std::unique_ptr<Database>(new SqliteDatabase(std::move(*connection), path));
}

Result<void> SqliteEngine::CompactDatabase(const QString& source, const QString& target,
                                           const QString&) {
    // A connection that may write, though it writes nothing: only such a one removes the log it
    // opens for a database in write-ahead-log mode when it closes.
    Result<std::unique_ptr<Connection>> connection = open(source, SQLITE_OPEN_READWRITE);
    if (!connection)
        return connection.failure();
    return compactInto((*connection)->db, source, target);
}

Result<std::unique_ptr<Database>> SqliteEngine::OpenForCompaction(const QString& path) {
    if (isInUse(path))
        return inUse(path);
    if (Result<void> settled = settleDatabase(path); !settled)
        return settled.failure();
    Result<std::unique_ptr<Connection>> connection = open(path, SQLITE_OPEN_READWRITE);
    if (!connection)
        return connection.failure();
    sqlite3* db = (*connection)->db;
    // A connection that holds the file in write-ahead-log mode keeps a log open under the
    // database's name, which the engine removes by that name when it closes, after the copy has
    // taken the name. The copy is in rollback-journal mode anyway.
    Result<QString> mode = firstValue(db, "PRAGMA journal_mode", path);
    if (mode && mode->compare(u"wal", Qt::CaseInsensitive) == 0)
        mode = firstValue(db, "PRAGMA journal_mode = DELETE", path);
    if (!mode)
        return mode.failure();
    if (mode->compare(u"wal", Qt::CaseInsensitive) == 0)
        return inUse(path);
    if (Result<void> held = execute(db, "PRAGMA locking_mode = EXCLUSIVE", path); !held)
        return held.failure();
    if (Result<void> held = execute(db, "BEGIN EXCLUSIVE; COMMIT", path); !held)
        return held.failure();
    // Someone who opened it between the two steps may have put it back into that mode.
    mode = firstValue(db, "PRAGMA journal_mode", path);
    if (!mode)
        return mode.failure();
    if (mode->compare(u"wal", Qt::CaseInsensitive) == 0 ||
        sideFiles(path).filter(QRegularExpression(QStringLiteral("-(wal|shm)$"))).size() > 0)
        return inUse(path);
    auto held = std::make_unique<SqliteDatabase>(std::move(*connection), path);
    if (Result<void> same = held->keepIdentity(); !same)
        return same.failure();
    return std::unique_ptr<Database>(std::move(held));
}

Result<std::unique_ptr<Database>> SqliteEngine::OpenCommitted(const QString& path) {
    // Read-write, though it writes nothing: only such a connection may read a database in
    // write-ahead-log mode beside its writer.
    Result<std::unique_ptr<Connection>> connection = open(path, SQLITE_OPEN_READWRITE);
    if (!connection)
        return connection.failure();
    sqlite3* db = (*connection)->db;
    sqlite3_busy_timeout(db, kCommitWaitMs);
    if (Result<void> read = execute(db, "SELECT count(*) FROM sqlite_master", path); !read)
        return read.failure();
    return std::unique_ptr<Database>(
        new SqliteDatabase(std::move(*connection), path, kCommitWaitMs));
}

bool SqliteEngine::isInUse(const QString& path) const {
    for (const char16_t* suffix : {u"", u"-journal", u"-wal", u"-shm"}) {
        const QString file = path + QString::fromUtf16(suffix);
        if (IsLockedByAnotherProcess(file) || IsOpenByAnotherProcess(file))
            return true;
    }
    return false;
}

QStringList SqliteEngine::sideFiles(const QString& path) const {
    QStringList found;
    for (const char16_t* suffix : {u"-journal", u"-wal", u"-shm"}) {
        const QString side = path + QString::fromUtf16(suffix);
        if (QFileInfo(side).isFile())
            found.append(side);
    }
    return found;
}

Result<void> SqliteEngine::settleDatabase(const QString& path) {
    if (sideFiles(path).isEmpty())
        return {};
    // The side files of a connection that is open are its own, whatever they look like.
    if (isInUse(path))
        return inUse(path);
    {
        Result<std::unique_ptr<Connection>> connection = open(path, SQLITE_OPEN_READWRITE);
        if (!connection)
            return connection.failure();
        sqlite3* db = (*connection)->db;
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // The first read rolls a hot journal back or takes the log in; the checkpoint then moves
        // the log's pages into the file.
        if (Result<QString> read = firstValue(db, "SELECT count(*) FROM sqlite_master", path);
            !read)
            return read.failure();
        if (Result<QString> folded = firstValue(db, "PRAGMA wal_checkpoint(TRUNCATE)", path);
            !folded)
            return folded.failure();
    }
    // The last connection to close removes the log and its index: where they are left, another
    // connection has come, and they are its.
    for (const QString& side : sideFiles(path)) {
        if (!side.endsWith(u"-journal"))
            return inUse(path);
    }
    return {};
}

Result<void> SqliteEngine::checkDatabase(const QString& path, Check depth) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0)
        return failure(DbError::NotADatabase,
                       QStringLiteral("'%1' is not a database file.").arg(path));
    // Immutable: no lock is taken, and no journal or log is looked for or made beside the file.
    const QByteArray uri =
        QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded() + "?immutable=1";
    Connection connection;
    int rc = sqlite3_open_v2(uri.constData(), &connection.db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return fromSqlite(connection.db, rc, path);
    const PhaseTimer checking("database check");
    Result<QString> verdict =
        firstValue(connection.db,
                   depth == Check::Quick ? "PRAGMA quick_check" : "PRAGMA integrity_check", path);
    if (!verdict) {
        Failure why = verdict.failure();
        if (why.number == DbError::QueryFailed || why.number == DbError::InUse)
            why.number = DbError::NotADatabase;
        return why;
    }
    if (*verdict != u"ok")
        return failure(DbError::NotADatabase,
                       QStringLiteral("The database '%1' is damaged or is not a database (%2).")
                           .arg(path, *verdict));
    return {};
}
