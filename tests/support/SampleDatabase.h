#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Real SQLite files for the tests: a business-like database, and what it holds.
namespace SampleDatabase {

// Customers and invoices with about `rows` invoices, every third deleted, and one
// RegistrationData record whose fields may be null.
void create(const QString& path, int rows = 3000,
            std::optional<QString> name = QStringLiteral("Demo Trading Ltd"),
            std::optional<QString> owner = QStringLiteral("Alex Example"),
            std::optional<QString> phone = QStringLiteral("0113 496 0000"));

// Every row of every table, in order: equal for two databases holding the same data.
QStringList contents(const QString& path);
bool integrityOk(const QString& path);
// Runs statements on the file; false when any failed.
bool execute(const QString& path, const QString& sql);

// What a program that dies in the middle of writing leaves beside the database.
enum class Crash {
    HotJournal,  // a rollback journal, the file itself half-written
    LiveLog,     // a write-ahead log holding committed changes and an unfinished one
};
// Has another process (SQLite in Python) write to the database and die before it is done.
void dieMidWrite(const QString& path, Crash crash);
// What the database holds once the engine has taken in what lies beside it, read from a copy of
// the files so that the originals stay as they are.
QStringList recoveredContents(const QString& path);
// The side files that lie beside a database.
QStringList sideFiles(const QString& path);

}  // namespace SampleDatabase
