/*
 * Runs the SQLite-backed file database engine against real files in a fresh temporary folder. It
 * covers exclusive opening, snapshot recordsets, compacting into a new file, settling what a
 * crashed writer left, and checking a file without touching it. Failures are judged by the
 * engine's numbers and by what is left on disk, so most tests compare bytes, folder listings or
 * table contents before and after. Other users of the file are real processes: a python or sh
 * holder, or a child started through InChild that runs as nobody or on a small mounted file
 * system.
 */
#include "db/SqliteEngine.h"

#include "support/InChild.h"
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

#include <iostream>

using namespace Qt::Literals::StringLiterals;

namespace {

class SqliteEngineTest : public testing::Test {
public:
    // The database path every test shares, inside this test's own temporary folder.
    QString db() const { return m_dir.path() + u"/WQUENLO.MDB"_s; }

    // Another process using the database: python holding it inside a read transaction, or a
    // shell that merely has it open.
    void startHolder(QProcess& holder, bool inTransaction) {
        if (inTransaction) {
            // isolation_level=None lets the explicit BEGIN stand. The SELECT then holds a read
            // transaction open for the full minute, and ready is flushed only once that is true.
            holder.start(u"python3"_s, {u"-c"_s,
                                        u"import sqlite3, sys, time\n"
                                        u"c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                        u"c.execute('BEGIN')\n"
                                        u"c.execute('SELECT count(*) FROM Invoices').fetchall()\n"
                                        u"print('ready', flush=True)\n"
                                        u"time.sleep(60)\n"_s,
                                        db()});
        } else {
            // The shell keeps descriptor 3 open on the file. It prints ready, and the exec leaves
            // sleep holding that descriptor without touching the database at all.
            holder.start(u"sh"_s, {u"-c"_s, u"exec 3<\"$0\"; echo ready; exec sleep 60"_s, db()});
        }
        // The engine is tried only after the holder reports ready. Without this wait the open
        // could win the race and pass by accident.
        ASSERT_TRUE(holder.waitForReadyRead(10000));
    }

    // A new folder for each test, so files from one test never reach another.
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
        // 3356 is the number for a file already in use, here by this same engine's first open.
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
        // Once the holder is killed and reaped, the very same open has to succeed. This shows the
        // refusal came from the holder and not from the file.
        holder.kill();
        holder.waitForFinished();
        Result<std::unique_ptr<Database>> after = m_engine.OpenDatabase(db(), true, false);
        EXPECT_TRUE(after.ok());
    }
}

TEST_F(SqliteEngineTest, OpenFailuresCarryTheEnginesNumbers) {
    // A file of text records, an empty file and a folder all carry the database's extension, and
    // none of them is a database.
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
    // Failing to open a missing path must not create the file as a side effect.
    EXPECT_FALSE(QFile::exists(m_dir.path() + u"/MISSING.MDB"_s));
}

// A database that is there but that the user may not reach is a permission failure, never a
// missing file: root runs the engine as "nobody" on files and folders of root's.
TEST_F(SqliteEngineTest, WhatTheUserMayNotReachIsAPermissionFailure) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    using P = QFileDevice;
    // open and closed differ only in write for others. readable lets others read the file but not
    // write it, and writable adds that write.
    const P::Permissions open =
        P::ReadOwner | P::WriteOwner | P::ExeOwner | P::ReadOther | P::WriteOther | P::ExeOther;
    const P::Permissions closed =
        P::ReadOwner | P::WriteOwner | P::ExeOwner | P::ReadOther | P::ExeOther;
    const P::Permissions readable = P::ReadOwner | P::WriteOwner | P::ReadOther;
    const P::Permissions writable = readable | P::WriteOther;
    // What opening the database to check that nobody uses it, and compacting it into its own
    // folder, give.
    const struct {
        const char* name;
        P::Permissions folder;
        P::Permissions file;
        QByteArray numbers;
    } cases[] = {
        {"a file it may only read", open, readable, "3051 3051"},
        {"a file it may not read", open, P::ReadOwner | P::WriteOwner, "3051 3051"},
        {"a folder it may not enter", P::ReadOwner | P::WriteOwner | P::ExeOwner, writable,
         "3051 3051"},
        {"a folder it may not write", closed, writable, "3051 3051"},
        {"both its own to write", open, writable, "0 0"},
    };
    // The temporary folder itself must be passable for nobody, or every case would fail at the top
    // folder.
    QFile::setPermissions(m_dir.path(), open);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = m_dir.path() + u"/data"_s;
        // The folder is rebuilt for each case, so a NEWQNLO.MDB left by the successful case cannot
        // turn a later compaction into the existing-target failure (3204).
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QString path = folder + u"/WQUENLO.MDB"_s;
        SampleDatabase::create(path, 100);
        QFile::setPermissions(path, c.file);
        QFile::setPermissions(folder, c.folder);
        // The child reports both outcomes as text, with 0 for success: a read-only file, for
        // example, gives "3051 3051", failing the exclusive open and the compaction alike.
        const std::optional<QByteArray> numbers = InChild::run([&] {
            if (!InChild::becomeNobody())
                return QByteArray("not nobody");
            Result<std::unique_ptr<Database>> opened = m_engine.OpenDatabase(path, true, false);
            if (opened)
                (*opened)->Close();
            Result<void> compacted =
                m_engine.CompactDatabase(path, folder + u"/NEWQNLO.MDB"_s, QString());
            return QByteArray::number(opened ? 0 : opened.failure().number) + ' ' +
                   QByteArray::number(compacted ? 0 : compacted.failure().number);
        });
        EXPECT_EQ(numbers, c.numbers);
        // Restores the folder's mode so the next case can clear and rebuild it.
        QFile::setPermissions(folder, open);
    }
}

// A compaction that fails, here on a full disk, leaves nothing of its copy behind; and what an
// earlier run left beside the copy's name never reaches the new copy.
TEST_F(SqliteEngineTest, ACompactionLeavesNoCopyNorItsSideFiles) {
    SampleDatabase::create(db(), 4000);
    const QByteArray source = TempHost::readFile(db());
    const QString disk = m_dir.path() + u"/disk"_s;
    QDir().mkpath(disk);
    // The small file system holds the source and a quarter more. For a source of 800 KB that is
    // 1000 KB, so a copy of about the same size cannot be finished.
    const std::optional<QByteArray> onAFullDisk = InChild::run([&] {
        // Room for the database and little more: the copy cannot be finished.
        if (!InChild::mountSmallFileSystem(disk, source.size() + source.size() / 4))
            return QByteArray("no namespace");
        const QString path = disk + u"/WQUENLO.MDB"_s;
        if (!QFile::copy(db(), path))
            return QByteArray("no copy");
        Result<void> compacted =
            m_engine.CompactDatabase(path, disk + u"/NEWQNLO.MDB"_s, QString());
        // One line holds the failure number, every file left on the disk (hidden ones included)
        // and whether the source still matches byte for byte.
        return QByteArray::number(compacted ? 0 : compacted.failure().number) + ' ' +
               QDir(disk).entryList(QDir::Files | QDir::Hidden).join(u' ').toUtf8() +
               (TempHost::readFile(path) == source ? " unchanged" : " changed");
    });
    // The "no namespace" sentinel marks a host where the small disk could not be mounted. It is
    // noted rather than failed.
    if (onAFullDisk == QByteArray("no namespace")) {
        // Only where a mount namespace can be made (root, or a system that lets users have one).
        std::cout << "[   NOTE   ] no mount namespace here: the full disk is not tried\n";
    } else {
        // Only the source may remain: no partial copy and no journal or log under its name.
        EXPECT_EQ(onAFullDisk, QByteArray("3051 WQUENLO.MDB unchanged"));
    }

    // A journal and a log that another database left under the copy's names.
    const QString copy = m_dir.path() + u"/NEWQNLO.MDB"_s;
    const QString other = m_dir.path() + u"/other/NEWQNLO.MDB"_s;
    QDir().mkpath(m_dir.path() + u"/other"_s);
    SampleDatabase::create(other, 500, u"Another Firm"_s);
    SampleDatabase::dieMidWrite(other, SampleDatabase::Crash::HotJournal);
    // A hot journal and a live log from a different database are planted under the copy's -journal
    // and -wal names before the copy exists.
    ASSERT_TRUE(QFile::copy(other + u"-journal"_s, copy + u"-journal"_s));
    SampleDatabase::create(other + u"2"_s, 500, u"Another Firm"_s);
    SampleDatabase::dieMidWrite(other + u"2"_s, SampleDatabase::Crash::LiveLog);
    ASSERT_TRUE(QFile::copy(other + u"2-wal"_s, copy + u"-wal"_s));
    Result<void> compacted = m_engine.CompactDatabase(db(), copy, QString());
    ASSERT_TRUE(compacted.ok()) << compacted.failure().description.toStdString();
    // The copy must end with no side files and with the source's contents, so neither planted file
    // was replayed into it.
    EXPECT_EQ(m_engine.sideFiles(copy), QStringList());
    EXPECT_EQ(SampleDatabase::contents(copy), SampleDatabase::contents(db()));
    EXPECT_TRUE(SampleDatabase::integrityOk(copy));
}

TEST_F(SqliteEngineTest, SnapshotQueryWithNullsAndTheHostsKeyword) {
    // The owner is stored as null and the phone as an empty string, which the field checks below
    // rely on.
    SampleDatabase::create(db(), 100, u"Demo Trading Ltd"_s, std::nullopt, u""_s);
    Result<std::unique_ptr<Database>> opened = m_engine.OpenDatabase(db(), true, false);
    ASSERT_TRUE(opened.ok());
    Result<std::unique_ptr<Recordset>> rows =
        (*opened)->OpenRecordset(u"SELECT DISTINCTROW RegistrationData.* From RegistrationData;"_s);
    ASSERT_TRUE(rows.ok()) << rows.failure().description.toStdString();
    ASSERT_FALSE((*rows)->isEmpty());
    EXPECT_EQ(*(*rows)->field(u"RDQuenloName"_s), std::optional<QString>(u"Demo Trading Ltd"_s));
    // Field names match without regard to case, and a null column comes back as nullopt.
    EXPECT_EQ(*(*rows)->field(u"rdquenloowner"_s), std::nullopt);
    // An empty string stays an empty string and is not turned into null.
    EXPECT_EQ(*(*rows)->field(u"RDPhone"_s), std::optional<QString>(QString()));
    EXPECT_EQ((*rows)->field(u"NoSuchField"_s).failure().number, 3265);

    Result<std::unique_ptr<Recordset>> none =
        (*opened)->OpenRecordset(u"SELECT * FROM Customers WHERE 0"_s);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE((*none)->isEmpty());
    // Asking an empty recordset for a field fails with 3021, while an unknown field name on a
    // filled one fails with 3265.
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
    // 20000 records give enough free space for the compacted copy to come out strictly smaller.
    EXPECT_LT(QFileInfo(copy).size(), QFileInfo(db()).size());
    EXPECT_TRUE(SampleDatabase::integrityOk(copy));
    EXPECT_EQ(SampleDatabase::contents(copy), SampleDatabase::contents(db()));

    // A second compaction into a copy that already exists is refused with 3204 rather than
    // overwriting it.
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
    // A damaged source must give 3049 and no copy at all, never a copy holding only the readable
    // part.
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_EQ(TempHost::readFile(db()), damaged);

    Result<void> missing = m_engine.CompactDatabase(m_dir.path() + u"/MISSING.MDB"_s, copy, {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.failure().number, 3024);
}

// A program that died in the middle of a write: the engine brings the file to what the program
// had committed, and nothing is left beside it that a replaced file could be mixed with.
TEST_F(SqliteEngineTest, SettlingTakesInWhatACrashedProgramLeft) {
    for (const SampleDatabase::Crash crash :
         {SampleDatabase::Crash::HotJournal, SampleDatabase::Crash::LiveLog}) {
        SCOPED_TRACE(crash == SampleDatabase::Crash::HotJournal ? "hot journal" : "live log");
        // The folder is emptied each round so side files from the first crash cannot reach the
        // second.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        SampleDatabase::create(db(), 5000);
        const QStringList committed = SampleDatabase::contents(db());
        SampleDatabase::dieMidWrite(db(), crash);
        // The contents SQLite itself recovers serve as the reference: a hot journal rolls the
        // write back, while a live log keeps its committed row.
        const QStringList recovered = SampleDatabase::recoveredContents(db());
        if (crash == SampleDatabase::Crash::HotJournal) {
            EXPECT_EQ(recovered, committed);  // the half-written change is rolled back
        } else {
            EXPECT_NE(recovered, committed);  // the committed change in the log is kept
            EXPECT_TRUE(recovered.join(u'\n').contains(u"logged"_s));
        }
        // Before settling, the crash must have left a journal or log beside the file, or the test
        // would prove nothing.
        EXPECT_FALSE(m_engine.sideFiles(db()).isEmpty());

        Result<void> settled = m_engine.settleDatabase(db());
        ASSERT_TRUE(settled.ok()) << settled.failure().description.toStdString();
        // Once settled, no side files remain and the contents are the recovered ones.
        EXPECT_EQ(m_engine.sideFiles(db()), QStringList());
        EXPECT_EQ(SampleDatabase::contents(db()), recovered);
        EXPECT_TRUE(SampleDatabase::integrityOk(db()));
        EXPECT_TRUE(m_engine.settleDatabase(db()).ok());  // nothing to do the second time
    }
}

TEST_F(SqliteEngineTest, SettlingWhatIsNotADatabaseFailsAndLeavesTheFile) {
    const QByteArray text = TestData::records(50000);
    TempHost::writeFile(db(), text);
    // A -wal file of noise beside text that is not a database. Settling must fail with 3049 and
    // leave the text exactly as it was.
    TempHost::writeFile(db() + u"-wal"_s, TestData::noise(4096));
    Result<void> settled = m_engine.settleDatabase(db());
    ASSERT_FALSE(settled.ok());
    EXPECT_EQ(settled.failure().number, 3049);
    EXPECT_EQ(TempHost::readFile(db()), text);
}

TEST_F(SqliteEngineTest, CheckTellsADatabaseFromWhatIsNot) {
    SampleDatabase::create(db(), 20000);
    QByteArray damaged = TempHost::readFile(db());
    for (qsizetype at = damaged.size() / 3; at < damaged.size() / 3 + 20000; ++at)
        damaged[at] = char(at * 7);
    const QString folder = m_dir.path() + u"/check"_s;
    QDir().mkpath(folder);
    TempHost::writeFile(folder + u"/DAMAGED.MDB"_s, damaged);
    TempHost::writeFile(folder + u"/TEXT.MDB"_s, TestData::records(10000));
    TempHost::writeFile(folder + u"/EMPTY.MDB"_s, QByteArray());
    QFile::copy(db(), folder + u"/GOOD.MDB"_s);
    SampleDatabase::create(folder + u"/LOGGED.MDB"_s, 100);
    // One sound database is switched to WAL mode, so the check also has to accept a logged
    // database.
    ASSERT_TRUE(SampleDatabase::execute(folder + u"/LOGGED.MDB"_s, u"PRAGMA journal_mode=WAL;"_s));
    const struct {
        const char16_t* name;
        int number;  // 0: a sound database
    } cases[] = {
        {u"GOOD.MDB", 0},    {u"LOGGED.MDB", 0},   {u"DAMAGED.MDB", 3049},
        {u"TEXT.MDB", 3049}, {u"EMPTY.MDB", 3049}, {u"MISSING.MDB", 3049},
    };
    for (const auto& c : cases) {
        const QString path = folder + u'/' + QString::fromUtf16(c.name);
        SCOPED_TRACE(path.toStdString());
        for (const auto depth :
             {FileDatabaseEngine::Check::Quick, FileDatabaseEngine::Check::Full}) {
            Result<void> checked = m_engine.checkDatabase(path, depth);
            // Both depths must agree on every file. A missing file counts as not a database (3049)
            // here, where opening one gives 3024.
            EXPECT_EQ(checked.ok() ? 0 : checked.failure().number, c.number);
        }
    }
    // The check reads the file alone: it locks nothing and leaves nothing beside it.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{u"DAMAGED.MDB"_s, u"EMPTY.MDB"_s, u"GOOD.MDB"_s, u"LOGGED.MDB"_s,
                           u"TEXT.MDB"_s}));
}

}  // namespace
