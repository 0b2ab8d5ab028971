/*
 * Checks the helpers that put outside text into SQL statements and ODBC connection strings, and
 * the test of whether a reported server name is this computer. Each case feeds in a value that
 * tries to close its quotes, brackets or braces and add its own commands or keywords. The expected
 * output shows that value still enclosed, with the closing character doubled.
 */
#include "db/SqlServerClient.h"
#include "db/SqlText.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

TEST(SqlText, NoSettingOrFileNameCanChangeTheStatement) {
    // A literal is wrapped in single quotes and each quote inside it is doubled, so the injected
    // text stays one string: it's'; becomes 'it''s''; and the DROP never runs as a statement.
    EXPECT_EQ(SqlText::literal(u"E:/VH6SQL.bak"_s), u"'E:/VH6SQL.bak'"_s);
    EXPECT_EQ(SqlText::literal(u"it's'; DROP DATABASE x; --"_s),
              u"'it''s''; DROP DATABASE x; --'"_s);
    EXPECT_EQ(SqlText::identifier(u"wquenlo"_s), u"[wquenlo]"_s);
    // Identifiers are bracketed, so only a ] inside is doubled: x] becomes x]], and the rest of
    // the text stays part of the one name.
    EXPECT_EQ(SqlText::identifier(u"x]; DROP DATABASE y; --"_s), u"[x]]; DROP DATABASE y; --]"_s);
}

TEST(SqlText, ConnectionStringBracesWhatWouldAddKeywords) {
    const struct {
        QString server, string;
    } cases[] = {
        {u"MYPC\\SQLEXPRESS"_s,
         u"Driver={SQL Server};Server=MYPC\\SQLEXPRESS;Database=master;Trusted=yes"_s},
        {u"localhost,1433"_s,
         u"Driver={SQL Server};Server=localhost,1433;Database=master;Trusted=yes"_s},
        {u"x;UID=sa;PWD=1"_s,
         u"Driver={SQL Server};Server={x;UID=sa;PWD=1};Database=master;Trusted=yes"_s},
        {u"a}b{c"_s, u"Driver={SQL Server};Server={a}}b{c};Database=master;Trusted=yes"_s},
    };
    // Only a server name holding a separator or brace is braced. The comma port form stays bare.
    // x;UID=sa;PWD=1 is braced so it cannot add UID and PWD keywords. In a}b{c the } is doubled
    // and the { is left alone.
    for (const auto& c : cases)
        EXPECT_EQ(SqlConnectionString(c.server), c.string);
}

TEST(SqlText, ServerTestFindsTheComputerInsideTheServersName) {
    const struct {
        std::optional<QString> reported;
        QString computer;
        // The comparison ignores case and surrounding spaces, and the computer name may sit
        // anywhere in the reported one: PC is found in MYPC, but MYPC2 is not. A missing or empty
        // report, or a blank computer name, never matches.
        bool match;
    } cases[] = {
        {u"MYPC\\SQLEXPRESS"_s, u"MYPC"_s, true},
        {u"  mypc\\sqlexpress "_s, u" MyPc "_s, true},
        {u"MYPC"_s, u"PC"_s, true},
        {u"MYPC"_s, u"MYPC2"_s, false},
        {u"OTHER\\SQLEXPRESS"_s, u"MYPC"_s, false},
        {std::nullopt, u"MYPC"_s, false},
        {u""_s, u"MYPC"_s, false},
        {u"MYPC"_s, u"   "_s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsThisComputerTheServer(c.reported, c.computer), c.match)
            << c.reported.value_or(u"<null>"_s).toStdString() << " / " << c.computer.toStdString();
}

}  // namespace
