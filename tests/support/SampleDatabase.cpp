/*
 * Builds, reads and disturbs real SQLite files for the tests. Direct reads and writes go through
 * the SQLite C library, and short Python scripts in child processes act as other connections that
 * crash, hold a write-ahead log or race to insert. create fills a file through execute, and
 * contents turns every row into text so that two databases compare as lists. dieMidWrite and
 * holdInLogMode leave side files, which sideFiles finds and recoveredContents takes in on a copy.
 * create and dieMidWrite report problems through GoogleTest assertions, while the others return
 * false or a marker row.
 */
#include "SampleDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace SampleDatabase {

namespace {

sqlite3* openFile(const QString& path, int flags) {
    sqlite3* db = nullptr;
    // sqlite3_open_v2 usually hands back a handle even when it fails, so the handle is closed
    // here; sqlite3_close also accepts null.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

QString quoted(const std::optional<QString>& value) {
    if (!value)
        return QStringLiteral("NULL");
    // Single quotes are doubled, SQL's own escape, so O'Brien becomes 'O''Brien'. A missing value
    // becomes the bare keyword NULL.
    return u'\'' + QString(*value).replace(u'\'', QStringLiteral("''")) + u'\'';
}

}  // namespace

bool execute(const QString& path, const QString& sql) {
    sqlite3* db = openFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db)
        return false;
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    // sqlite3_exec stops at the first failing statement. Its message becomes a non-fatal test
    // failure and is freed, and the return code alone decides the result.
    if (error) {
        ADD_FAILURE() << error;
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

void create(const QString& path, int rows, std::optional<QString> name,
            std::optional<QString> owner, std::optional<QString> phone) {
    // The three quoted values fill %1 to %3, then the second arg fills %4 with rows. With the
    // default 3000, the 1000 invoices whose id is a multiple of 3 are deleted, leaving 2000.
    // Customers cycle as 1 + i % 200, so invoice 200 belongs to customer 1.
    const QString sql =
        QStringLiteral(
            "CREATE TABLE RegistrationData (RDQuenloName TEXT, RDQuenloOwner TEXT, RDPhone TEXT);"
            "INSERT INTO RegistrationData VALUES (%1, %2, %3);"
            "CREATE TABLE Customers (CustomerID INTEGER PRIMARY KEY, Name TEXT, City TEXT);"
            "CREATE TABLE Invoices (InvoiceID INTEGER PRIMARY KEY, CustomerID INTEGER,"
            "                       Issued TEXT, Amount NUMERIC, Notes TEXT);"
            "CREATE INDEX InvoicesByCustomer ON Invoices (CustomerID);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
            " INSERT INTO Customers SELECT i, 'Customer ' || i, 'City ' || (i % 17) FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %4)"
            " INSERT INTO Invoices SELECT i, 1 + i % 200, date('2026-01-01', '+' || (i % 300) || "
            " ' days'), (i * 37) % 10000 / 100.0, 'Invoice ' || i || ' for goods delivered' FROM n;"
            "DELETE FROM Invoices WHERE InvoiceID % 3 = 0;")
            .arg(quoted(name), quoted(owner), quoted(phone))
            .arg(rows);
    // ASSERT_TRUE returns only from create, so a caller goes on unless it checks for a fatal
    // failure.
    ASSERT_TRUE(execute(path, sql)) << path.toStdString();
}

QStringList contents(const QString& path) {
    QStringList rows;
    sqlite3* db = openFile(path, SQLITE_OPEN_READONLY);
    if (!db)
        return {QStringLiteral("<cannot open>")};
    for (const char* table : {"RegistrationData", "Customers", "Invoices"}) {
        sqlite3_stmt* statement = nullptr;
        // Rows come out in rowid order, so two files holding the same data give equal lists.
        const QByteArray sql = QByteArray("SELECT * FROM ") + table + " ORDER BY rowid";
        // A missing table becomes a marker row instead of ending the listing, so the lists of the
        // two databases still differ.
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) != SQLITE_OK) {
            rows.append(QStringLiteral("<no table %1>").arg(QString::fromLatin1(table)));
            continue;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList fields;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                // NULL columns are shown as <null>, which keeps them apart from empty text.
                // Numbers come back in SQLite's text form.
                fields.append(text ? QString::fromUtf8(text) : QStringLiteral("<null>"));
            }
            rows.append(fields.join(u'|'));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

bool integrityOk(const QString& path) {
    sqlite3* db = openFile(path, SQLITE_OPEN_READONLY);
    if (!db)
        return false;
    sqlite3_stmt* statement = nullptr;
    bool ok = false;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        ok = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) == "ok";
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ok;
}

// With the cache held to two pages, the uncommitted updates spill into the database file before
// os._exit. In the LiveLog case, the first update commits into a log that is never checkpointed,
// and a second transaction is left open.
void dieMidWrite(const QString& path, Crash crash) {
    // os._exit skips every clean-up, as a killed or crashed program does.
    const QString script =
        crash == Crash::HotJournal
            ? QStringLiteral(
                  "import os, sqlite3, sys\n"
                  "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                  "c.execute('PRAGMA cache_size=2')\n"
                  "c.execute('BEGIN')\n"
                  "c.execute(\"UPDATE Invoices SET Notes = 'half ' || Notes\")\n"
                  "c.execute('DELETE FROM Customers')\n"
                  "os._exit(0)\n")
            : QStringLiteral(
                  "import os, sqlite3, sys\n"
                  "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                  "c.execute('PRAGMA journal_mode=WAL')\n"
                  "c.execute('PRAGMA wal_autocheckpoint=0')\n"
                  "c.execute(\"UPDATE Invoices SET Notes = 'logged' \"\n"
                  "          \"WHERE InvoiceID % 2 = 0\")\n"
                  "c.execute('PRAGMA cache_size=2')\n"
                  "c.execute('BEGIN')\n"
                  "c.execute(\"UPDATE Invoices SET Notes = 'never committed'\")\n"
                  "os._exit(0)\n");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, path});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // The crash only counts if it left at least one -journal, -wal or -shm file.
    ASSERT_FALSE(sideFiles(path).isEmpty());
}

std::unique_ptr<QProcess> holdInLogMode(const QString& path, bool asNobody) {
    // The script blocks reading standard input, so the connection and its uncheckpointed commit
    // stay open until the caller closes that input.
    const QString script = QStringLiteral(
        "import sqlite3, sys\n"
        "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
        "c.execute('PRAGMA journal_mode=WAL')\n"
        "c.execute('PRAGMA wal_autocheckpoint=0')\n"
        "c.execute(\"UPDATE Invoices SET Notes = 'held' WHERE InvoiceID % 5 = 0\")\n"
        "print('ready', flush=True)\n"
        "sys.stdin.read()\n");
    auto holder = std::make_unique<QProcess>();
    // Another user may not reach an interpreter in root's home: the system's own.
    const QString python = asNobody && QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    QStringList arguments = {python, QStringLiteral("-c"), script, path};
    // setpriv switches uid and gid and clears groups before running the interpreter. Without
    // asNobody, takeFirst makes the interpreter the program and leaves its own arguments.
    if (asNobody)
        arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups")} +
                    arguments;
    holder->start(asNobody ? QStringLiteral("setpriv") : arguments.takeFirst(), arguments);
    // On a time-out or on output without "ready", the holder is dropped with the unique_ptr, and
    // QProcess's destructor kills a process still running.
    if (!holder->waitForReadyRead(20000) || !holder->readAllStandardOutput().contains("ready"))
        return nullptr;
    return holder;
}

std::unique_ptr<QProcess> startWriter(const QString& path, int id, int waitMs) {
    // Python's sqlite3 takes its time-out in seconds, so a waitMs of 2500 becomes 2.5 s of busy
    // waiting. With isolation_level None the insert commits at once, and errors are printed rather
    // than raised, so the process ends normally in both cases.
    const QString script = QStringLiteral(
        "import sqlite3, sys\n"
        "try:\n"
        "    c = sqlite3.connect(sys.argv[1], timeout=int(sys.argv[3]) / 1000,\n"
        "                        isolation_level=None)\n"
        "    c.execute('INSERT INTO Invoices (InvoiceID, CustomerID, Notes) '\n"
        "              'VALUES (?, 1, ?)', (int(sys.argv[2]), 'arrived meanwhile'))\n"
        "    c.close()\n"
        "    print('committed')\n"
        "except Exception as e:\n"
        "    print(e)\n");
    auto writer = std::make_unique<QProcess>();
    writer->start(QStringLiteral("python3"), {QStringLiteral("-c"), script, path,
                                              QString::number(id), QString::number(waitMs)});
    // Only the start is awaited; the caller reads the outcome from standard output.
    writer->waitForStarted();
    return writer;
}

QStringList sideFiles(const QString& path) {
    QStringList found;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        if (QFileInfo::exists(path + QLatin1String(suffix)))
            found.append(path + QLatin1String(suffix));
    }
    return found;
}

QStringList recoveredContents(const QString& path) {
    QTemporaryDir copy;
    const QString name = QFileInfo(path).fileName();
    // The side files are copied under their own names, since SQLite finds a journal or log by the
    // database's name plus its suffix.
    for (const QString& file : QStringList{path} + sideFiles(path))
        QFile::copy(file, copy.path() + u'/' + QFileInfo(file).fileName());
    const QString database = copy.path() + u'/' + name;
    // A connection that may write is what takes a journal or log in.
    if (!execute(database, QStringLiteral("SELECT count(*) FROM sqlite_master;")))
        return {QStringLiteral("<cannot recover>")};
    return contents(database);
}

}  // namespace SampleDatabase
