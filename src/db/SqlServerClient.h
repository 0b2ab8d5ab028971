#pragma once

#include "platform/Failure.h"

#include <QString>

#include <memory>
#include <optional>

// Error numbers the client gives when the server sent none: negative, as the host platform's
// data-access layer numbered its own failures.
namespace SqlClientError {
constexpr int Failed = -2147467259;    // unspecified failure: no driver, no server, no login
constexpr int TimedOut = -2147217871;  // the time-out expired
}  // namespace SqlClientError

struct SqlConnectionSettings {
    QString server;               // the SQLServer setting, as it stands
    int connectionTimeout = 600;  // seconds
    int commandTimeout = 600;     // seconds
    // For the restore: serializable isolation. ODBC offers no exclusive access mode for a
    // connection, and none is needed: the server itself refuses to restore a database that any
    // other connection uses, so the restore cannot run beside a user.
    bool serializable = false;
};

// How many rows a query gave, and a named column of its first row: nothing when that is null.
struct FirstRow {
    int rows = 0;
    std::optional<QString> value;
};

class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    virtual Result<FirstRow> queryFirstRow(const QString& sql, const QString& column) = 0;
    // Runs a statement and reads every result the server sends, so that no error is missed.
    virtual Result<void> execute(const QString& sql) = 0;
    virtual Result<void> close() = 0;
};

// The SQL Server client: "Driver={SQL Server};Server=...;Database=master;Trusted=yes" with an
// empty user name and password, the integrated login.
class SqlServerClient {
public:
    virtual ~SqlServerClient() = default;
    virtual Result<std::unique_ptr<SqlConnection>> open(const SqlConnectionSettings& settings) = 0;
};
