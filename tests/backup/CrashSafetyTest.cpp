#include "support/QtPrinters.h"
#include "support/SampleDatabase.h"
#include "support/TempHost.h"
#include "support/TestData.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A host whose settings name the database C:\VH6\DATA\WQUENLO.MDB, with E: to back up to.
struct CrashHost {
    CrashHost() {
        QDir().mkpath(data);
        host.writeSettings(
            "[Parameters]\r\nDataDrive=C\r\nDataDir=VH6\\DATA\r\nDBName=WQUENLO.MDB\r\n");
    }

    TempHost host;
    QString data = host.addDrive(u'c') + u"/VH6/DATA"_s;
    QString drive = host.addDrive(u'e');
    QString db = data + u"/WQUENLO.MDB"_s;
};

// A backup with compaction, killed at random moments: the database is always under its own
// name, the original or the whole compacted copy, and the archive path never holds part of one.
// The copy is archived before it takes the database's place, so an archive may stand beside the
// original: it holds the same rows.
TEST(CrashSafety, KilledBackupNeverCostsTheDatabase) {
    const CrashHost crashHost;
    const TempHost& host = crashHost.host;
    const QString& drive = crashHost.drive;
    const QString& db = crashHost.db;
    SampleDatabase::create(db, 300000);
    const QByteArray original = TempHost::readFile(db);
    const QStringList rows = SampleDatabase::contents(db);
    const QString archive =
        drive + u"/VH6"_s + QDate::currentDate().toString(u"MMddyyyy"_s) + u".zip"_s;

    int late = 0;
    const bool ran = TestData::killAtRandomMoments(
        QStringLiteral(COMMAND_BENCH_PATH), {u"backup"_s, host.folder()}, 20, 2026,
        [&] {
            TempHost::writeFile(db, original);
            QDir(drive).removeRecursively();
            QDir().mkpath(drive);
        },
        [&](int round) {
            SCOPED_TRACE(round);
            const QByteArray now = TempHost::readFile(db);
            if (now != original) {
                // A compaction killed in the file itself leaves the engine's journal: the host's
                // next open rolls it back, as this one does.
                TestData::runTool(u"sqlite3"_s, {db, u"PRAGMA quick_check;"_s});
                // One killed between the commit and the close leaves the journal it emptied:
                // that one is never applied.
                for (const QString& journal :
                     QDir(QFileInfo(db).path()).entryList({u"*-journal"_s}, QDir::Files)) {
                    const QByteArray header =
                        TempHost::readFile(QFileInfo(db).path() + u'/' + journal).left(8);
                    EXPECT_EQ(header.count('\0'), header.size()) << journal.toStdString();
                }
                EXPECT_TRUE(SampleDatabase::integrityOk(db));
                EXPECT_EQ(SampleDatabase::contents(db), rows);
            }
            if (QFile::exists(archive)) {
                const TestData::ToolRun test = TestData::runTool(u"unzip"_s, {u"-tq"_s, archive});
                EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
                QTemporaryDir look;
                TestData::runTool(u"unzip"_s, {u"-qo"_s, archive, u"-d"_s, look.path()});
                EXPECT_EQ(SampleDatabase::contents(look.path() + u"/WQUENLO.MDB"_s), rows);
            }
            if (now != original || QFile::exists(archive))
                ++late;
            for (const QString& name : QDir(drive).entryList(QDir::Files | QDir::Hidden))
                EXPECT_TRUE(name.startsWith(u"VH6"_s) ? name == QFileInfo(archive).fileName()
                                                      : name.startsWith(u".vh6backup-"_s))
                    << name.toStdString();
        },
        {u"compaction: copy made"_s, u"archive run"_s, u"compaction: copy in place"_s});
    EXPECT_TRUE(ran);
    // Kills that all landed before the archive took its name would prove little.
    EXPECT_GT(late, 0);
    RecordProperty("late", late);
}

// A restore over a database that a program left in the middle of a write, killed at random
// moments and just after each of its phases: once the engine has taken in what lies beside it,
// as the host's next start does, the database holds the old rows or the restored ones, whole.
TEST(CrashSafety, KilledRestoreLeavesTheOldDatabaseOrTheNewWhole) {
    for (const SampleDatabase::Crash crash :
         {SampleDatabase::Crash::HotJournal, SampleDatabase::Crash::LiveLog}) {
        SCOPED_TRACE(crash == SampleDatabase::Crash::HotJournal ? "hot journal" : "live log");
        const CrashHost crashHost;
        const TempHost& host = crashHost.host;
        const QString& data = crashHost.data;
        const QString& drive = crashHost.drive;
        const QString& db = crashHost.db;

        // The backup to restore.
        const QString made = host.folder() + u"/made"_s;
        QDir().mkpath(made);
        SampleDatabase::create(made + u"/WQUENLO.MDB"_s, 60000, u"Backed Up Ltd"_s);
        const QStringList restoredRows = SampleDatabase::contents(made + u"/WQUENLO.MDB"_s);
        const QString archive = drive + u"/VH612042026.zip"_s;
        TestData::runTool(u"zip"_s, {u"-qj"_s, archive, made + u"/WQUENLO.MDB"_s});

        // The crashed database, as it must come back before every run.
        SampleDatabase::create(db, 60000);
        SampleDatabase::dieMidWrite(db, crash);
        const QStringList oldRows = SampleDatabase::recoveredContents(db);
        QMap<QString, QByteArray> crashed;
        for (const QString& file : QStringList{db} + SampleDatabase::sideFiles(db))
            crashed.insert(file, TempHost::readFile(file));

        int old = 0;
        int fresh = 0;
        const bool ran = TestData::killAtRandomMoments(
            QStringLiteral(COMMAND_BENCH_PATH),
            {u"restore"_s, host.folder(), u"--source"_s, archive}, 20, 2027,
            [&] {
                QDir(data).removeRecursively();
                QDir().mkpath(data);
                for (auto file = crashed.cbegin(); file != crashed.cend(); ++file)
                    TempHost::writeFile(file.key(), file.value());
            },
            [&](int round) {
                SCOPED_TRACE(round);
                TestData::runTool(u"sqlite3"_s, {db, u"PRAGMA quick_check;"_s});
                EXPECT_TRUE(SampleDatabase::integrityOk(db));
                const QStringList now = SampleDatabase::contents(db);
                if (now == restoredRows) {
                    ++fresh;
                } else {
                    ++old;
                    EXPECT_EQ(now, oldRows);
                }
            },
            {u"extraction"_s, u"waiting for the safety copy"_s,
             u"writing the restored database"_s});
        EXPECT_TRUE(ran);
        EXPECT_GT(old, 0);
        EXPECT_GT(fresh, 0);
        RecordProperty(crash == SampleDatabase::Crash::HotJournal ? "journalOld" : "logOld", old);
    }
}

}  // namespace
