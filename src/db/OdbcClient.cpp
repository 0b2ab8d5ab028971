/*
 * Implements the SQL Server client over the wide-character ODBC C API. open allocates an
 * environment and a connection handle, connects for integrated login and optionally sets
 * serializable isolation. It then hands both handles to an OdbcConnection, which owns them through
 * Handle wrappers and disconnects on close or destruction. Each query or command allocates a fresh
 * statement handle in run, executes the text directly with the configured timeout, and drains
 * every result, because an error may arrive only in a later one. diagnostics turns any failed call
 * into a Failure, preferring the server's own error number and text over the driver's.
 */
#include "OdbcClient.h"

#include "SqlText.h"

#include <QList>
#include <QRegularExpression>

#include <sql.h>
#include <sqlext.h>

#include <vector>

namespace {

// fromWide reinterprets SQLWCHAR buffers as char16_t, and wide copies QChar units straight in.
// Both are sound only when the types are two bytes, so the build stops otherwise.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters are UTF-16 here");

// The driver numbers its own messages in this range; any other nonzero native number is taken as
// the server's error number.
constexpr SQLINTEGER kDriverMessagesFrom = 20000;
constexpr SQLINTEGER kDriverMessagesTo = 20999;
// The driver's native number for a timeout, counted alongside the standard SQLSTATEs HYT00 and
// HYT01.
constexpr SQLINTEGER kDriverTimeout = 20003;

// Matches the run of bracketed component tags at the start of a message; it is anchored, so
// brackets later in the text are kept.
const QRegularExpression kComponentPrefix(QStringLiteral("^(\\[[^\\]]*\\])+"));

std::vector<SQLWCHAR> wide(const QString& text) {
    // One extra element stays zero as the terminator, so the result can be passed with SQL_NTS.
    // Each QChar's UTF-16 unit is copied as is, surrogates included.
    std::vector<SQLWCHAR> out(size_t(text.size()) + 1, 0);
    for (qsizetype i = 0; i < text.size(); ++i)
        out[size_t(i)] = text[i].unicode();
    return out;
}

QString fromWide(const SQLWCHAR* text, qsizetype length) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length);
}

// The first real failure among a handle's diagnostics: the server's number and text when it
// sent one, else the driver's text under a negative number.
Failure diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::optional<Failure> first;
    std::optional<QString> information;
    // Records are numbered from 1 and read until SQLGetDiagRecW stops succeeding, which includes
    // SQL_NO_DATA past the last one.
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[2048] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, text,
                                            SQLSMALLINT(std::size(text)), &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        // A SQLSTATE is five characters; the sixth slot of its buffer is the terminator.
        const QString sqlState = fromWide(state, 5);
        // length is the full message length even when the text was cut to fit, so it is capped at
        // the buffer minus the terminator: a 3000-character message yields 2047.
        const QString message =
            fromWide(text, std::min<qsizetype>(length, qsizetype(std::size(text)) - 1));
        if (sqlState.startsWith(u"01")) {
            // Information, not a failure; but it may be all there is to say.
            if (!information)
                information = message;
            continue;
        }
        // The server's own words, without the driver's "[FreeTDS][SQL Server]" in front. The
        // driver numbers its own messages from 20000 on: those are the client's failures.
        const bool fromServer =
            native != 0 && (native < kDriverMessagesFrom || native > kDriverMessagesTo);
        if (fromServer)
            return {int(native), QString(message).remove(kComponentPrefix)};
        // Only the first driver-side failure is kept, but the scan goes on, because a later record
        // with a server number wins over it.
        if (!first) {
            const bool timeout =
                sqlState == u"HYT00" || sqlState == u"HYT01" || native == kDriverTimeout;
            first = Failure{timeout ? SqlClientError::TimedOut : SqlClientError::Failed, message};
        }
    }
    // With no failure record, the first informational message is used, and a generic text only
    // when there was none. Every caller here runs this after a failed call, so a Failure is always
    // the answer.
    return first.value_or(Failure{SqlClientError::Failed,
                                  information.value_or(QStringLiteral("The request failed."))});
}

// Owns one ODBC handle of the given type and frees it on destruction unless it was never
// allocated. Copying is disabled so a handle is freed once.
struct Handle {
    SQLSMALLINT type;
    SQLHANDLE handle = SQL_NULL_HANDLE;
    explicit Handle(SQLSMALLINT t) : type(t) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle != SQL_NULL_HANDLE)
            SQLFreeHandle(type, handle);
    }
};

// m_environment is declared before m_connection, so members are destroyed in reverse and the
// connection handle is freed before the environment it came from.
class OdbcConnection : public SqlConnection {
public:
    OdbcConnection(std::unique_ptr<Handle> environment, std::unique_ptr<Handle> connection,
                   int commandTimeout)
        : m_environment(std::move(environment)),
          m_connection(std::move(connection)),
          m_commandTimeout(commandTimeout) {}

    // The disconnect runs in the body, before the members free the connection handle and then the
    // environment handle.
    ~OdbcConnection() override {
        if (m_connected)
            SQLDisconnect(m_connection->handle);
    }

    // Returns the row count and, from the first row only, the value of the named column, matched
    // case-insensitively. When no column has that name, rows are still counted and no value is
    // set.
    Result<FirstRow> queryFirstRow(const QString& sql, const QString& column) override {
        Result<std::unique_ptr<Handle>> statement = run(sql);
        if (!statement)
            return statement.failure();
        SQLHANDLE stmt = (*statement)->handle;
        SQLSMALLINT columns = 0;
        // When several columns share the name, the last one is used, since the loop keeps
        // overwriting wanted.
        SQLNumResultCols(stmt, &columns);
        SQLUSMALLINT wanted = 0;
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            SQLWCHAR name[256] = {};
            SQLSMALLINT length = 0;
            // The name's length comes back in bytes, hence the division by the size of a wide
            // character.
            SQLColAttributeW(stmt, c, SQL_DESC_NAME, name, sizeof(name), &length, nullptr);
            if (fromWide(name, length / SQLSMALLINT(sizeof(SQLWCHAR)))
                    .compare(column, Qt::CaseInsensitive) == 0)
                wanted = c;
        }
        // The driver's row count of a query is not to be trusted: count by fetching.
        FirstRow result;
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc))
                return diagnostics(SQL_HANDLE_STMT, stmt);
            // Only the first row's value is read; later rows are fetched just to be counted.
            if (++result.rows == 1 && wanted != 0) {
                QString value;
                SQLWCHAR buffer[512];
                // SQLGetData returns a long value in pieces: SQL_SUCCESS_WITH_INFO means more
                // remains and the loop calls again, and SQL_SUCCESS ends it.
                for (;;) {
                    SQLLEN indicator = 0;
                    const SQLRETURN got =
                        SQLGetData(stmt, wanted, SQL_C_WCHAR, buffer, sizeof(buffer), &indicator);
                    if (got == SQL_NO_DATA)
                        break;
                    if (!SQL_SUCCEEDED(got))
                        return diagnostics(SQL_HANDLE_STMT, stmt);
                    // A NULL column clears the value, so the row counts but the result carries no
                    // value.
                    if (indicator == SQL_NULL_DATA) {
                        value = QString();
                        result.value.reset();
                        break;
                    }
                    // Each piece holds at most 511 characters, since the last slot takes the
                    // terminator. indicator gives the remaining bytes, halved to characters: with
                    // 1500 bytes left, 750 exceeds 511, so 511 are taken; with 200 bytes left, 100
                    // are taken.
                    const qsizetype available = qsizetype(std::size(buffer)) - 1;
                    const qsizetype chars = indicator == SQL_NO_TOTAL || indicator / 2 > available
                                                ? available
                                                : qsizetype(indicator / 2);
                    value += fromWide(buffer, chars);
                    result.value = value;
                    if (got == SQL_SUCCESS)
                        break;
                }
            }
        }
        // An error in a later result of the batch counts as much as one in the first.
        for (;;) {
            const SQLRETURN more = SQLMoreResults(stmt);
            if (more == SQL_NO_DATA)
                return result;
            if (!SQL_SUCCEEDED(more))
                return diagnostics(SQL_HANDLE_STMT, stmt);
        }
    }

    // For statements whose results are not wanted: run executes the text, and the loop only drains
    // results so that a failure in any of them is reported.
    Result<void> execute(const QString& sql) override {
        Result<std::unique_ptr<Handle>> statement = run(sql);
        if (!statement)
            return statement.failure();
        // BACKUP and RESTORE send progress messages before an error: read every result.
        for (;;) {
            const SQLRETURN rc = SQLMoreResults((*statement)->handle);
            if (rc == SQL_NO_DATA)
                return {};
            if (!SQL_SUCCEEDED(rc))
                return diagnostics(SQL_HANDLE_STMT, (*statement)->handle);
        }
    }

    // m_connected is cleared before disconnecting, so a failed disconnect is reported once and the
    // destructor does not try again.
    Result<void> close() override {
        if (m_connected) {
            m_connected = false;
            const SQLRETURN rc = SQLDisconnect(m_connection->handle);
            if (!SQL_SUCCEEDED(rc))
                return diagnostics(SQL_HANDLE_DBC, m_connection->handle);
        }
        return {};
    }

    // True from construction, because open builds a connection only after a successful connect.
    bool m_connected = true;

private:
    // A fresh statement handle per call, returned so the caller can read its results; it is freed
    // when that unique_ptr goes.
    Result<std::unique_ptr<Handle>> run(const QString& sql) {
        auto statement = std::make_unique<Handle>(SQL_HANDLE_STMT);
        if (!SQL_SUCCEEDED(
                SQLAllocHandle(SQL_HANDLE_STMT, m_connection->handle, &statement->handle)))
            return diagnostics(SQL_HANDLE_DBC, m_connection->handle);
        // The command timeout applies to each statement, in seconds as ODBC defines the query
        // timeout; the result of setting it is not checked.
        SQLSetStmtAttr(statement->handle, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(SQLULEN(m_commandTimeout)), 0);
        std::vector<SQLWCHAR> text = wide(sql);
        const SQLRETURN rc = SQLExecDirectW(statement->handle, text.data(), SQL_NTS);
        // SQL_NO_DATA is accepted because a searched UPDATE or DELETE that matches no rows returns
        // it without failing.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            return diagnostics(SQL_HANDLE_STMT, statement->handle);
        return statement;
    }

    std::unique_ptr<Handle> m_environment;
    std::unique_ptr<Handle> m_connection;
    int m_commandTimeout;
};

}  // namespace

Result<std::unique_ptr<SqlConnection>> OdbcClient::open(const SqlConnectionSettings& settings) {
    // A failed environment allocation leaves no handle to read diagnostics from, so a fixed text
    // is returned instead.
    auto environment = std::make_unique<Handle>(SQL_HANDLE_ENV);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment->handle)))
        return Failure{SqlClientError::Failed,
                       QStringLiteral("The ODBC driver manager is not available.")};
    // ODBC 3 behaviour has to be requested on the environment before a connection handle is
    // allocated from it.
    SQLSetEnvAttr(environment->handle, SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    auto connection = std::make_unique<Handle>(SQL_HANDLE_DBC);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment->handle, &connection->handle)))
        return diagnostics(SQL_HANDLE_ENV, environment->handle);
    // The same setting bounds both the login and later requests on the connection that are not
    // statements.
    SQLSetConnectAttr(connection->handle, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(SQLULEN(settings.connectionTimeout)), 0);
    SQLSetConnectAttr(connection->handle, SQL_ATTR_CONNECTION_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(SQLULEN(settings.connectionTimeout)), 0);

    // The user name and password are empty: the login is the integrated one.
    std::vector<SQLWCHAR> text =
        wide(SqlConnectionString(settings.server) + QStringLiteral(";UID=;PWD="));
    // The completed connection string is asked for but not used. SQL_DRIVER_NOPROMPT means no
    // dialog, so any missing detail fails the connect.
    SQLWCHAR completed[1024];
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLDriverConnectW(connection->handle, nullptr, text.data(), SQL_NTS, completed,
                          SQLSMALLINT(std::size(completed)), &length, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc))
        return diagnostics(SQL_HANDLE_DBC, connection->handle);
    // Isolation is set after connecting. If that fails, the connection is disconnected here, so
    // the Handle destructors only have to free the handles.
    if (settings.serializable &&
        !SQL_SUCCEEDED(
            SQLSetConnectAttr(connection->handle, SQL_ATTR_TXN_ISOLATION,
                              reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_TXN_SERIALIZABLE)), 0))) {
        Failure failure = diagnostics(SQL_HANDLE_DBC, connection->handle);
        SQLDisconnect(connection->handle);
        return failure;
    }
    // Both handles move into the connection, which owns them from now on.
    return std::unique_ptr<SqlConnection>(
        new OdbcConnection(std::move(environment), std::move(connection), settings.commandTimeout));
}
