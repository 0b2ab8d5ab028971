#pragma once

#include <QString>
#include <QStringList>

class QProcess;

#include <memory>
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
// Another program that has the database open in write-ahead-log mode, with a commit in its log
// (Notes 'held' on every fifth invoice), until its standard input closes; run as the user
// "nobody" where asked. Started and ready, or null.
std::unique_ptr<QProcess> holdInLogMode(const QString& path, bool asNobody);
// A program that, as it starts, adds an invoice numbered `id` with a busy time-out of `waitMs`,
// and says "committed" or the engine's error on standard output.
std::unique_ptr<QProcess> startWriter(const QString& path, int id, int waitMs);
// The side files that lie beside a database.
QStringList sideFiles(const QString& path);

}  // namespace SampleDatabase
