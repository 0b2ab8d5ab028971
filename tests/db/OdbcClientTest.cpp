/*
 * Runs OdbcClient against the TDS test server helper: a first-row query over an integrated login,
 * and a batch whose later result carries an error.
 */
#include "db/OdbcClient.h"

#include "support/QtPrinters.h"
#include "support/TdsTestServer.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The client's connection to the test server, with its integrated login.
Result<std::unique_ptr<SqlConnection>> connect(const TdsTestServer& server) {
    // Short connection and command timeouts keep a stuck server from holding up the test; the
    // server setting comes from the helper so the client reaches it.
    OdbcClient client;
    SqlConnectionSettings settings;
    settings.server = server.serverSetting();
    settings.connectionTimeout = 5;
    settings.commandTimeout = 5;
    return client.open(settings);
}

TEST(OdbcClient, QueriesAndStatementsOverTheIntegratedLogin) {
    TdsTestServer server({u"--server-name"_s, u"MYPC\\SQLEXPRESS"_s});
    ASSERT_TRUE(server.ready());
    Result<std::unique_ptr<SqlConnection>> connection = connect(server);
    ASSERT_TRUE(connection.ok()) << connection.failure().number << " "
                                 << connection.failure().description.toStdString();
    Result<FirstRow> row =
        (*connection)
            ->queryFirstRow(u"SELECT serverproperty('servername') AS 'ServerName'"_s,
                            u"ServerName"_s);
    ASSERT_TRUE(row.ok()) << row.failure().description.toStdString();
    // One row came back, and value holds its named column.
    EXPECT_EQ(row->rows, 1);
    EXPECT_EQ(row->value, std::optional<QString>(u"MYPC\\SQLEXPRESS"_s));
    EXPECT_TRUE((*connection)->close().ok());
    // The helper saw exactly one login, and it was integrated; the batch reached it word for word.
    EXPECT_EQ(server.integratedLogins(), QList<bool>{true});
    EXPECT_EQ(server.batches(),
              QStringList{u"SELECT serverproperty('servername') AS 'ServerName'"_s});
}

// An error in a later result of a batch fails the query as one in the first would.
TEST(OdbcClient, AnErrorInALaterResultIsNotDropped) {
    TdsTestServer server({u"--server-name"_s, u"MYPC\\SQLEXPRESS"_s, u"--late-error"_s});
    ASSERT_TRUE(server.ready());
    Result<std::unique_ptr<SqlConnection>> connection = connect(server);
    ASSERT_TRUE(connection.ok()) << connection.failure().description.toStdString();
    Result<FirstRow> row =
        (*connection)->queryFirstRow(u"SELECT @@SERVERNAME AS 'ServerName'"_s, u"ServerName"_s);
    ASSERT_FALSE(row.ok());
    // The late error's own number and text come through, rather than a success taken from the
    // first result.
    EXPECT_EQ(row.failure().number, 50000);
    EXPECT_TRUE(row.failure().description.contains(u"A later statement of the batch failed."_s))
        << row.failure().description.toStdString();
}

}  // namespace
