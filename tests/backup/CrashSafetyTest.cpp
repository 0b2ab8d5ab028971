#include "support/QtPrinters.h"
#include "support/SampleDatabase.h"
#include "support/TempHost.h"
#include "support/TestData.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A backup with compaction, killed at random moments: the database is always under its own
// name, the original or the whole compacted copy, and the archive path never holds part of one.
TEST(CrashSafety, KilledBackupNeverCostsTheDatabase) {
    TempHost host;
    const QString data = host.addDrive(u'c') + u"/VH6/DATA"_s;
    const QString drive = host.addDrive(u'e');
    QDir().mkpath(data);
    host.writeSettings(
        "[Parameters]\r\nDataDrive=C\r\nDataDir=VH6\\DATA\r\nDBName=WQUENLO.MDB\r\n");
    const QString db = data + u"/WQUENLO.MDB"_s;
    SampleDatabase::create(db, 300000);
    const QByteArray original = TempHost::readFile(db);
    const QStringList rows = SampleDatabase::contents(db);
    const QString archive =
        drive + u"/VH6"_s + QDate::currentDate().toString(u"MMddyyyy"_s) + u".zip"_s;

    int compacted = 0;
    const bool ran = TestData::killAtRandomMoments(
        QStringLiteral(COMMAND_BENCH_PATH), {u"backup"_s, host.folder()}, 12, 2026,
        [&] {
            TempHost::writeFile(db, original);
            QDir(drive).removeRecursively();
            QDir().mkpath(drive);
        },
        [&](int round) {
            SCOPED_TRACE(round);
            const QByteArray now = TempHost::readFile(db);
            if (now != original) {
                ++compacted;
                EXPECT_TRUE(SampleDatabase::integrityOk(db));
                EXPECT_EQ(SampleDatabase::contents(db), rows);
            }
            if (QFile::exists(archive)) {
                const TestData::ToolRun test = TestData::runTool(u"unzip"_s, {u"-tq"_s, archive});
                EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
            }
            for (const QString& name : QDir(drive).entryList(QDir::Files | QDir::Hidden))
                EXPECT_TRUE(name.startsWith(u"VH6"_s) ? name == QFileInfo(archive).fileName()
                                                      : name.startsWith(u".vh6backup-"_s))
                    << name.toStdString();
        });
    EXPECT_TRUE(ran);
    RecordProperty("compacted", compacted);
}

}  // namespace
