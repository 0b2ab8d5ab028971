#include "archive/LibZipComponent.h"

#include "support/QtPrinters.h"
#include "support/TempHost.h"
#include "support/TestData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kRunner = QStringLiteral(ZIP_RUNNER_PATH);

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Runs the runner in a mount namespace of its own, where FOLDER is a tmpfs of the given size,
// seeded with what SEED holds. Returns the runner's output and what the tmpfs held afterwards.
struct SmallDiskRun {
    bool available = false;
    QByteArray output;
};

SmallDiskRun runOnSmallDisk(const QString& folder, const QString& seed, const QString& size,
                            const QStringList& runnerArguments, const QString& inspect) {
    QStringList quoted;
    for (const QString& a : runnerArguments)
        quoted.append(u'\'' + a + u'\'');
    const QString script = u"mount -t tmpfs -o size="_s + size + u" tmpfs '"_s + folder +
                           u"' || exit 77; "_s + u"cp -a '"_s + seed + u"'/. '"_s + folder +
                           u"'/; '"_s + kRunner + u"' "_s + quoted.join(u' ') +
                           u"; echo ---; cd '"_s + folder + u"' && ls -A1 && "_s + inspect;
    const TestData::ToolRun run =
        TestData::runTool(u"unshare"_s, {u"-rm"_s, u"sh"_s, u"-c"_s, script});
    if (run.exitCode == 77 || run.exitCode == -1 || run.output.contains("unshare failed"))
        return {};
    return {true, run.output};
}

TEST(ZipFaults, FullDiskNeverLeavesAPartialFile) {
    QTemporaryDir dir;
    const QString seed = dir.path() + u"/seed"_s;
    const QString small = dir.path() + u"/small"_s;
    const QString source = dir.path() + u"/source"_s;
    QDir().mkpath(seed);
    QDir().mkpath(small);
    QDir().mkpath(source);
    const QByteArray database = TestData::noise(3 << 20, 5);
    TempHost::writeFile(source + u"/WQUENLO.MDB"_s, database);
    TempHost::writeFile(seed + u"/WQUENLO.MDB"_s, "old database");

    // An archive that does not fit: nothing but the old file stays.
    SmallDiskRun run = runOnSmallDisk(
        small, seed, u"1m"_s, {u"create"_s, small + u"/VH6.zip"_s, source, u"WQUENLO.MDB"_s},
        u"cat WQUENLO.MDB"_s);
    if (!run.available)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_TRUE(run.output.startsWith("result 507\n")) << run.output.toStdString();
    EXPECT_TRUE(run.output.endsWith("---\nWQUENLO.MDB\nold database")) << run.output.toStdString();

    // An entry larger than the free space: refused before a byte is written.
    LibZipComponent zip;
    zip.setArchivePath(dir.path() + u"/VH6.zip"_s);
    zip.setSourceFolder(source);
    zip.setFileSpec(u"WQUENLO.MDB"_s);
    ASSERT_EQ(zip.CreateArchive(), 0);
    run = runOnSmallDisk(small, seed, u"1m"_s,
                         {u"extract"_s, dir.path() + u"/VH6.zip"_s, small, u"WQUENLO.MDB"_s},
                         u"cat WQUENLO.MDB"_s);
    EXPECT_TRUE(run.output.startsWith("result 506\n")) << run.output.toStdString();
    EXPECT_TRUE(run.output.endsWith("---\nWQUENLO.MDB\nold database")) << run.output.toStdString();
}

// A run killed at any moment leaves the final name either as it was or complete.
TEST(ZipFaults, KilledExtractLeavesTheOldOrTheNewDatabase) {
    QTemporaryDir dir;
    const QString source = dir.path() + u"/source"_s;
    const QString target = dir.path() + u"/target"_s;
    QDir().mkpath(source);
    QDir().mkpath(target);
    const QByteArray database = TestData::records(48 << 20, 9);
    const QByteArray old = TestData::records(1 << 20, 10);
    TempHost::writeFile(source + u"/WQUENLO.MDB"_s, database);
    const QString archive = dir.path() + u"/VH6.zip"_s;
    LibZipComponent zip;
    zip.setArchivePath(archive);
    zip.setSourceFolder(source);
    zip.setFileSpec(u"WQUENLO.MDB"_s);
    ASSERT_EQ(zip.CreateArchive(), 0);
    const QString db = target + u"/WQUENLO.MDB"_s;

    const QStringList arguments = {u"extract"_s, archive, target, u"WQUENLO.MDB"_s};
    const bool ran = TestData::killAtRandomMoments(
        kRunner, arguments, 12, 42, [&] { TempHost::writeFile(db, old); },
        [&](int round) {
            const QByteArray now = TempHost::readFile(db);
            ASSERT_TRUE(now == old || now == database)
                << "round " << round << ": " << now.size() << " bytes";
            for (const QString& name : entries(target))
                EXPECT_TRUE(name == u"WQUENLO.MDB"_s || name.startsWith(u".vh6backup-"_s))
                    << name.toStdString();
        });
    EXPECT_TRUE(ran);
}

TEST(ZipFaults, KilledCreateNeverLeavesAPartialArchive) {
    QTemporaryDir dir;
    const QString source = dir.path() + u"/source"_s;
    const QString drive = dir.path() + u"/drive"_s;
    QDir().mkpath(source);
    QDir().mkpath(drive);
    TempHost::writeFile(source + u"/WQUENLO.MDB"_s, TestData::records(32 << 20, 4));
    const QString archive = drive + u"/VH6.zip"_s;
    const QStringList arguments = {u"create"_s, archive, source, u"WQUENLO.MDB"_s};
    const bool ran = TestData::killAtRandomMoments(
        kRunner, arguments, 10, 7, [&] { QFile::remove(archive); },
        [&](int round) {
            if (QFile::exists(archive)) {
                const TestData::ToolRun test = TestData::runTool(u"unzip"_s, {u"-tq"_s, archive});
                EXPECT_EQ(test.exitCode, 0)
                    << "round " << round << ": " << test.output.toStdString();
            }
        });
    EXPECT_TRUE(ran);
}

// What a killed run left behind is removed by the next one; what a live one is using is not.
TEST(ZipFaults, NextRunRemovesWhatAKilledRunLeft) {
    QTemporaryDir dir;
    const QString target = dir.path() + u"/target"_s;
    QDir().mkpath(target);
    // A process that has ended: its number names nobody now.
    const QString dead =
        QString::fromLatin1(TestData::runTool(u"sh"_s, {u"-c"_s, u"echo $$"_s}).output.trimmed());
    ASSERT_FALSE(dead.isEmpty());
    const QString here = u"@"_s + QSysInfo::machineHostName() + u"@"_s;
    const QString abandoned = target + u"/.vh6backup-"_s + dead + here + u"Ab12Cd.tmp"_s;
    const QString libraryTemp = target + u"/.vh6backup-"_s + dead + here + u"Ab12Cd.tmp.x1y2z3"_s;
    const QString inUse = target + u"/.vh6backup-"_s +
                          QString::number(QCoreApplication::applicationPid()) + here +
                          u"Zz99Yy.tmp"_s;
    // Made on another computer sharing the folder: its process number means nothing here.
    const QString elsewhere = target + u"/.vh6backup-"_s + dead + u"@otherpc@Qq11Ww.tmp"_s;
    const QString unrelated = target + u"/.vh6backup-notes.txt"_s;
    for (const QString& path : {abandoned, libraryTemp, inUse, elsewhere, unrelated})
        TempHost::writeFile(path, "partial");

    const QString source = dir.path() + u"/source"_s;
    QDir().mkpath(source);
    TempHost::writeFile(source + u"/WQUENLO.MDB"_s, "database");
    LibZipComponent zip;
    zip.setArchivePath(target + u"/VH6.zip"_s);
    zip.setSourceFolder(source);
    zip.setFileSpec(u"WQUENLO.MDB"_s);
    ASSERT_EQ(zip.CreateArchive(), 0);

    EXPECT_FALSE(QFile::exists(abandoned));
    EXPECT_FALSE(QFile::exists(libraryTemp));
    EXPECT_TRUE(QFile::exists(inUse));
    EXPECT_TRUE(QFile::exists(elsewhere));
    EXPECT_TRUE(QFile::exists(unrelated));
}

}  // namespace
