#include "db/SqliteEngine.h"

#include "support/QtPrinters.h"
#include "support/SampleDatabase.h"
#include "support/TempHost.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

class SqliteEngineTest : public testing::Test {
public:
    QString db() const { return m_dir.path() + u"/WQUENLO.MDB"_s; }

    // Another process using the database: python holding it inside a read transaction, or a
    // shell that merely has it open.
    void startHolder(QProcess& holder, bool inTransaction) {
        if (inTransaction) {
            holder.start(u"python3"_s, {u"-c"_s,
                                        u"import sqlite3, sys, time\n"
                                        u"c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                        u"c.execute('BEGIN')\n"
                                        u"c.execute('SELECT count(*) FROM Invoices').fetchall()\n"
                                        u"print('ready', flush=True)\n"
                                        u"time.sleep(60)\n"_s,
                                        db()});
        } else {
            holder.start(u"sh"_s, {u"-c"_s, u"exec 3<\"$0\"; echo ready; exec sleep 60"_s, db()});
        }
        ASSERT_TRUE(holder.waitForReadyRead(10000));
    }

    QTemporaryDir m_dir;
    SqliteEngine m_engine;
};

TEST_F(SqliteEngineTest, ExclusiveOpenOnlyWhenNobodyElseUsesTheFile) {
    SampleDatabase::create(db());
    {
        Result<std::unique_ptr<Database>> alone = m_engine.OpenDatabase(db(), true, false);
        ASSERT_TRUE(alone.ok()) << alone.failure().description.toStdString();
        // While we hold it, nobody else gets it either.
        Result<std::unique_ptr<Database>> second = m_engine.OpenDatabase(db(), true, false);
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.failure().number, 3356);
        (*alone)->Close();
    }
    for (const bool inTransaction : {true, false}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "merely open");
        QProcess holder;
        startHolder(holder, inTransaction);
        Result<std::unique_ptr<Database>> busy = m_engine.OpenDatabase(db(), true, false);
        ASSERT_FALSE(busy.ok());
        EXPECT_EQ(busy.failure().number, 3356);
        EXPECT_TRUE(busy.failure().description.contains(u"in use"_s));
        holder.kill();
        holder.waitForFinished();
        Result<std::unique_ptr<Database>> after = m_engine.OpenDatabase(db(), true, false);
        EXPECT_TRUE(after.ok());
    }
}

TEST_F(SqliteEngineTest, OpenFailuresCarryTheEnginesNumbers) {
    TempHost::writeFile(m_dir.path() + u"/TEXT.MDB"_s, TestData::records(10000));
    TempHost::writeFile(m_dir.path() + u"/EMPTY.MDB"_s, QByteArray());
    QDir().mkpath(m_dir.path() + u"/FOLDER.MDB"_s);
    const struct {
        QString path;
        int number;
    } cases[] = {
        {m_dir.path() + u"/MISSING.MDB"_s, 3024},
        {m_dir.path() + u"/no-folder/WQUENLO.MDB"_s, 3044},
        {m_dir.path() + u"/TEXT.MDB"_s, 3049},
        {m_dir.path() + u"/FOLDER.MDB"_s, 3049},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        Result<std::unique_ptr<Database>> opened = m_engine.OpenDatabase(c.path, true, false);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.failure().number, c.number);
        EXPECT_FALSE(opened.failure().description.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(m_dir.path() + u"/MISSING.MDB"_s));
    if (::geteuid() != 0) {
        SampleDatabase::create(db());
        QFile::setPermissions(db(), QFileDevice::ReadOwner);
        Result<std::unique_ptr<Database>> readOnly = m_engine.OpenDatabase(db(), true, false);
        ASSERT_FALSE(readOnly.ok());
        EXPECT_EQ(readOnly.failure().number, 3051);
    }
}

TEST_F(SqliteEngineTest, SnapshotQueryWithNullsAndTheHostsKeyword) {
    SampleDatabase::create(db(), 100, u"Demo Trading Ltd"_s, std::nullopt, u""_s);
    Result<std::unique_ptr<Database>> opened = m_engine.OpenDatabase(db(), true, false);
    ASSERT_TRUE(opened.ok());
    Result<std::unique_ptr<Recordset>> rows =
        (*opened)->OpenRecordset(u"SELECT DISTINCTROW RegistrationData.* From RegistrationData;"_s);
    ASSERT_TRUE(rows.ok()) << rows.failure().description.toStdString();
    ASSERT_FALSE((*rows)->isEmpty());
    EXPECT_EQ(*(*rows)->field(u"RDQuenloName"_s), std::optional<QString>(u"Demo Trading Ltd"_s));
    EXPECT_EQ(*(*rows)->field(u"rdquenloowner"_s), std::nullopt);
    EXPECT_EQ(*(*rows)->field(u"RDPhone"_s), std::optional<QString>(QString()));
    EXPECT_EQ((*rows)->field(u"NoSuchField"_s).failure().number, 3265);

    Result<std::unique_ptr<Recordset>> none =
        (*opened)->OpenRecordset(u"SELECT * FROM Customers WHERE 0"_s);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE((*none)->isEmpty());
    EXPECT_EQ((*none)->field(u"Name"_s).failure().number, 3021);
    EXPECT_FALSE((*opened)->OpenRecordset(u"SELECT * FROM NoSuchTable"_s).ok());
}

TEST_F(SqliteEngineTest, CompactionMakesASmallerCheckedCopyAndLeavesTheSource) {
    SampleDatabase::create(db(), 20000);
    const QByteArray before = TempHost::readFile(db());
    const QString copy = m_dir.path() + u"/NEWQNLO.MDB"_s;
    Result<void> compacted = m_engine.CompactDatabase(db(), copy, QString());
    ASSERT_TRUE(compacted.ok()) << compacted.failure().description.toStdString();
    EXPECT_EQ(TempHost::readFile(db()), before);
    EXPECT_LT(QFileInfo(copy).size(), QFileInfo(db()).size());
    EXPECT_TRUE(SampleDatabase::integrityOk(copy));
    EXPECT_EQ(SampleDatabase::contents(copy), SampleDatabase::contents(db()));

    Result<void> again = m_engine.CompactDatabase(db(), copy, QString());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.failure().number, 3204);
}

TEST_F(SqliteEngineTest, DamagedSourceFailsInsteadOfMakingAShortCopy) {
    SampleDatabase::create(db(), 20000);
    QByteArray damaged = TempHost::readFile(db());
    // Scribble over pages in the middle of the file: table and index pages alike.
    for (qsizetype at = damaged.size() / 3; at < damaged.size() / 3 + 20000; ++at)
        damaged[at] = char(at * 7);
    TempHost::writeFile(db(), damaged);
    const QString copy = m_dir.path() + u"/NEWQNLO.MDB"_s;
    Result<void> compacted = m_engine.CompactDatabase(db(), copy, QString());
    ASSERT_FALSE(compacted.ok());
    EXPECT_EQ(compacted.failure().number, 3049);
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_EQ(TempHost::readFile(db()), damaged);

    Result<void> missing = m_engine.CompactDatabase(m_dir.path() + u"/MISSING.MDB"_s, copy, {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.failure().number, 3024);
}

}  // namespace
