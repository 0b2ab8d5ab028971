#include "archive/LibZipComponent.h"

#include "support/QtPrinters.h"
#include "support/TempHost.h"
#include "support/TestData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kRunner = QStringLiteral(ZIP_RUNNER_PATH);

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The database of the source folder archived by a run of its own.
qint32 createArchive(const QString& archive, const QString& source) {
    LibZipComponent zip;
    return zip.CreateArchive({archive, source, u"WQUENLO.MDB"_s});
}

void removeTemporaryFiles(const QString& folder) {
    for (const QString& name : entries(folder)) {
        if (name.startsWith(u".vh6backup-"_s))
            QFile::remove(folder + u'/' + name);
    }
}

// Whether a killed run left a temporary file with data in it: the kill landed mid-write.
bool partlyWritten(const QString& folder) {
    for (const QString& name : entries(folder)) {
        if (name.startsWith(u".vh6backup-"_s) && QFileInfo(folder + u'/' + name).size() > 0)
            return true;
    }
    return false;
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

// A temporary folder holding source/WQUENLO.MDB and an empty folder beside it to work in.
struct SourceAndFolder {
    SourceAndFolder(const QByteArray& database, const QString& folderName) {
        QDir().mkpath(source);
        QDir().mkpath(folder = dir.path() + u'/' + folderName);
        TempHost::writeFile(source + u"/WQUENLO.MDB"_s, database);
    }

    QTemporaryDir dir;
    QString source = dir.path() + u"/source"_s;
    QString folder;
};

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
    ASSERT_EQ(createArchive(dir.path() + u"/VH6.zip"_s, source), 0);
    run = runOnSmallDisk(small, seed, u"1m"_s,
                         {u"extract"_s, dir.path() + u"/VH6.zip"_s, small, u"WQUENLO.MDB"_s},
                         u"cat WQUENLO.MDB"_s);
    EXPECT_TRUE(run.output.startsWith("result 506\n")) << run.output.toStdString();
    EXPECT_TRUE(run.output.endsWith("---\nWQUENLO.MDB\nold database")) << run.output.toStdString();
}

// A run killed at any moment leaves the final name either as it was or complete.
TEST(ZipFaults, KilledExtractLeavesTheOldOrTheNewDatabase) {
    const QByteArray database = TestData::records(48 << 20, 9);
    const QByteArray old = TestData::records(1 << 20, 10);
    const SourceAndFolder work(database, u"target"_s);
    const QString& target = work.folder;
    const QString archive = work.dir.path() + u"/VH6.zip"_s;
    ASSERT_EQ(createArchive(archive, work.source), 0);
    const QString db = target + u"/WQUENLO.MDB"_s;

    const QStringList arguments = {u"extract"_s, archive, target, u"WQUENLO.MDB"_s};
    int midWrite = 0;
    const bool ran = TestData::killAtRandomMoments(
        kRunner, arguments, 12, 42,
        [&] {
            removeTemporaryFiles(target);
            TempHost::writeFile(db, old);
        },
        [&](int round) {
            const QByteArray now = TempHost::readFile(db);
            ASSERT_TRUE(now == old || now == database)
                << "round " << round << ": " << now.size() << " bytes";
            for (const QString& name : entries(target))
                EXPECT_TRUE(name == u"WQUENLO.MDB"_s || name.startsWith(u".vh6backup-"_s))
                    << name.toStdString();
            midWrite += partlyWritten(target) ? 1 : 0;
        });
    EXPECT_TRUE(ran);
    // Kills that all landed before or after the write would prove nothing.
    EXPECT_GT(midWrite, 0);
    RecordProperty("midWrite", midWrite);
}

TEST(ZipFaults, KilledCreateNeverLeavesAPartialArchive) {
    const SourceAndFolder work(TestData::records(32 << 20, 4), u"drive"_s);
    const QString& source = work.source;
    const QString& drive = work.folder;
    const QString archive = drive + u"/VH6.zip"_s;
    const QStringList arguments = {u"create"_s, archive, source, u"WQUENLO.MDB"_s};
    int midWrite = 0;
    const bool ran = TestData::killAtRandomMoments(
        kRunner, arguments, 10, 7,
        [&] {
            removeTemporaryFiles(drive);
            QFile::remove(archive);
        },
        [&](int round) {
            if (QFile::exists(archive)) {
                const TestData::ToolRun test = TestData::runTool(u"unzip"_s, {u"-tq"_s, archive});
                EXPECT_EQ(test.exitCode, 0)
                    << "round " << round << ": " << test.output.toStdString();
            }
            midWrite += partlyWritten(drive) ? 1 : 0;
        });
    EXPECT_TRUE(ran);
    EXPECT_GT(midWrite, 0);
    RecordProperty("midWrite", midWrite);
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
    ASSERT_EQ(createArchive(target + u"/VH6.zip"_s, source), 0);

    EXPECT_FALSE(QFile::exists(abandoned));
    EXPECT_FALSE(QFile::exists(libraryTemp));
    EXPECT_TRUE(QFile::exists(inUse));
    EXPECT_TRUE(QFile::exists(elsewhere));
    EXPECT_TRUE(QFile::exists(unrelated));
}

// The archive's data are on the device before it has its final name, and the name is on the
// device after: read from the system calls the run makes.
TEST(ZipFaults, ArchiveIsOnTheDeviceBeforeItHasItsName) {
    const QString strace = TestData::findTool({u"strace"_s});
    ASSERT_FALSE(strace.isEmpty()) << "strace is one of the test packages";
    const SourceAndFolder work(TestData::records(3 << 20, 8), u"drive"_s);
    const QString& source = work.source;
    const QString& drive = work.folder;
    const QString archive = drive + u"/VH6.zip"_s;
    const QString log = work.dir.path() + u"/calls"_s;
    const TestData::ToolRun run =
        TestData::runTool(strace, {u"-f"_s, u"-qq"_s, u"-y"_s, u"-e"_s,
                                   u"trace=fsync,fdatasync,rename,renameat,renameat2"_s, u"-o"_s,
                                   // LeakSanitizer cannot work under a tracer.
                                   log, u"-E"_s, u"ASAN_OPTIONS=detect_leaks=0"_s, kRunner,
                                   u"create"_s, archive, source, u"WQUENLO.MDB"_s});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    ASSERT_TRUE(run.output.contains("result 0")) << run.output.toStdString();

    QStringList calls;
    for (const QByteArray& line : TempHost::readFile(log).split('\n')) {
        if (!line.isEmpty())
            calls.append(QString::fromLocal8Bit(line).section(u' ', 1).simplified());
    }
    // The rename that gives the archive its name, and the temporary file it came from.
    const auto renamesTo = [&](const QString& path) {
        for (qsizetype i = calls.size() - 1; i >= 0; --i) {
            if (calls[i].startsWith(u"rename"_s) && calls[i].contains(u", \""_s + path + u"\")"_s))
                return i;
        }
        return qsizetype(-1);
    };
    const qsizetype named = renamesTo(archive);
    ASSERT_GE(named, 0) << calls.join(u'\n').toStdString();
    const QString temporary = calls[named].section(u'"', 1, 1);
    ASSERT_TRUE(QFileInfo(temporary).fileName().startsWith(u".vh6backup-"_s));
    // The library writes the temporary file under another name and renames it: the flush must
    // come after that, and before the final rename.
    const qsizetype written = renamesTo(temporary);
    qsizetype flushed = -1;
    for (qsizetype i = std::max<qsizetype>(written, 0); i < named; ++i) {
        if (calls[i].contains(u"sync("_s) && calls[i].contains(u"<"_s + temporary + u">"_s))
            flushed = i;
    }
    EXPECT_GE(flushed, 0) << calls.join(u'\n').toStdString();
    bool folderFlushed = false;
    for (qsizetype i = named + 1; i < calls.size(); ++i)
        folderFlushed |=
            calls[i].startsWith(u"fsync("_s) && calls[i].contains(u"<"_s + drive + u">"_s);
    EXPECT_TRUE(folderFlushed) << calls.join(u'\n').toStdString();
}

// Failures that cannot be caused for real: a thread that does not start, memory that runs out,
// anything thrown inside the library's callbacks or the component's threads. Each ends its run
// with a code and leaves no partial file, and the component works again at once.
TEST(ZipFaults, InjectedFailuresEndOnlyTheirRun) {
    const QByteArray database = TestData::records(3 << 20, 11);
    const SourceAndFolder work(database, u"target"_s);
    const QString& source = work.source;
    const QString& target = work.folder;
    const QString archive = work.dir.path() + u"/VH6.zip"_s;
    ASSERT_EQ(createArchive(archive, source), 0);
    const struct {
        const char* point;
        int nth;  // which time the point is reached
        bool create;
    } points[] = {
        {"deflate thread", 2, true},                             // one worker already runs
        {"deflate block", 1, true},                              // inside a worker
        {"source read", 2, true},                                // inside the library's callback
        {"writer thread", 1, false}, {"entry write", 2, false},  // the writer thread holds a chunk
        {"check block", 1, true},                                // inside a worker, its block made
        {"writer chunk", 2, false},                              // on the writer's thread
    };
    const struct {
        const char* name;
        std::function<void()> raise;
        qint32 code;
    } faults[] = {
        {"no thread", [] { throw std::system_error(EAGAIN, std::generic_category()); }, 999},
        {"no memory", [] { throw std::bad_alloc(); }, 511},
        {"anything", [] { throw std::runtime_error("unforeseen"); }, 999},
    };
    for (const auto& p : points) {
        for (const auto& f : faults) {
            SCOPED_TRACE(std::string(p.point) + ", " + f.name);
            std::atomic<bool> armed = true;
            std::atomic<int> reached = 0;
            LibZipComponent zip([&](std::string_view where) {
                if (armed && where == p.point && ++reached == p.nth)
                    f.raise();
            });
            const QString made = work.dir.path() + u"/made.zip"_s;
            TempHost::writeFile(target + u"/WQUENLO.MDB"_s, "old");
            const auto runOnce = [&] {
                if (p.create) {
                    return zip.CreateArchive({made, source, u"WQUENLO.MDB"_s});
                }
                return zip.ExtractArchive({archive, u"WQUENLO.MDB"_s, target});
            };
            EXPECT_EQ(runOnce(), f.code);
            EXPECT_GE(reached, p.nth);
            EXPECT_FALSE(QFile::exists(made));
            EXPECT_EQ(TempHost::readFile(target + u"/WQUENLO.MDB"_s), "old");
            EXPECT_EQ(entries(work.dir.path()),
                      (QStringList{u"VH6.zip"_s, u"source"_s, u"target"_s}));
            EXPECT_EQ(entries(target), QStringList{u"WQUENLO.MDB"_s});

            armed = false;
            EXPECT_EQ(runOnce(), 0);
            if (p.create) {
                EXPECT_EQ(TestData::runTool(u"unzip"_s, {u"-p"_s, made}).output, database);
                QFile::remove(made);
            } else {
                EXPECT_EQ(TempHost::readFile(target + u"/WQUENLO.MDB"_s), database);
            }
        }
    }
}

}  // namespace
