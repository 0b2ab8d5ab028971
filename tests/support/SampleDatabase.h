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

}  // namespace SampleDatabase
