/*
 * Drives LibZipComponent through create and extract and checks the archive, the restored bytes,
 * the result codes and what the component reports to its listener. SetUp makes data, drive and
 * restore folders under a fresh temporary directory and hands the component a ZipRecorder, which
 * keeps progress steps, one completion record per run and overwritten paths, and answers the
 * overwrite question through its replace field. create archives from data into
 * drive/VH612042026.zip and extract restores into restore, so tests write source files first and
 * remove restored files between rounds. Outside tools such as unzip, stat and a shell holding a
 * file open confirm what the component reports.
 */
#include "archive/LibZipComponent.h"
#include "archive/ZipResult.h"

#include "support/InChild.h"
#include "support/QtPrinters.h"
#include "support/TempHost.h"
#include "support/TestData.h"
#include "support/ZipRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

class ZipTest : public testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(source()));
        ASSERT_TRUE(QDir().mkpath(drive()));
        ASSERT_TRUE(QDir().mkpath(target()));
        // The listener is set once and the recorder is a member, so every run's events accumulate
        // in m_events until a test resets it.
        m_zip.setListener(&m_events);
    }

    QString source() const { return m_dir.path() + u"/data"_s; }
    QString drive() const { return m_dir.path() + u"/drive"_s; }
    QString target() const { return m_dir.path() + u"/restore"_s; }
    // The archive name is fixed, so each create meets whatever an earlier run or the test left at
    // that name.
    QString archive() const { return drive() + u"/VH612042026.zip"_s; }

    // extra lists further files from the same folder, stored after the first in the given order.
    qint32 create(const QString& fileSpec = u"WQUENLO.MDB"_s, const QStringList& extra = {}) {
        return m_zip.CreateArchive({archive(), source(), fileSpec, extra});
    }

    qint32 extract(const QString& archivePath, const QString& fileSpec = u"WQUENLO.MDB"_s) {
        return m_zip.ExtractArchive({archivePath, fileSpec, target()});
    }

    // Hidden entries are included so a leftover temporary file starting with a dot shows up; no
    // sort is passed, so QDir's default order applies.
    QStringList folderEntries(const QString& folder) const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
    LibZipComponent m_zip;
    ZipRecorder m_events;
};

TEST_F(ZipTest, CreatesWhatExtractGivesBackByteForByte) {
    // Sizes reach exactly 1 MiB and 3.5 MiB plus 12345 bytes (3682361), around block sizes the
    // case names refer to.
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"one byte", QByteArray("x")},
        {"exactly one block", TestData::records(1 << 20)},
        {"several blocks and a tail", TestData::records((7 << 20) / 2 + 12345, 7)},
        {"incompressible", TestData::noise(3 << 20, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHost::writeFile(source() + u"/WQUENLO.MDB"_s, c.data);
        QFile::remove(target() + u"/WQUENLO.MDB"_s);
        // The recorder is reset so each case's completion records start at index 0.
        m_events = ZipRecorder();

        ASSERT_EQ(create(), 0);
        // The test expects ActivityKind to read 3 right after a create and 4 right after an
        // extract.
        EXPECT_EQ(m_zip.ActivityKind(), 3);
        ASSERT_EQ(m_events.completed.size(), 1);
        // A completion record is four numbers; the last is the run's code, and for one file
        // archived in full it is {1, 1, 0, 0}.
        EXPECT_EQ(m_events.completed[0], (QList<qint32>{1, 1, 0, 0}));
        EXPECT_EQ(folderEntries(drive()), QStringList{u"VH612042026.zip"_s});

        // Progress goes up to 100, smoothly but not more than about a hundred times.
        ASSERT_FALSE(m_events.progress.isEmpty());
        // Percentages that strictly increase and end at 100 can take at most the 101 values 0 to
        // 100.
        EXPECT_LE(m_events.progress.size(), 101);
        EXPECT_EQ(m_events.progress.last().percent, 100);
        EXPECT_EQ(m_events.progress.first().fileName, u"WQUENLO.MDB"_s);
        for (qsizetype i = 1; i < m_events.progress.size(); ++i)
            EXPECT_GT(m_events.progress[i].percent, m_events.progress[i - 1].percent);

        ASSERT_EQ(extract(archive()), 0);
        EXPECT_EQ(m_zip.ActivityKind(), 4);
        // Even for the empty case, a zero-byte file must be restored and nothing else left beside
        // it.
        EXPECT_EQ(TempHost::readFile(target() + u"/WQUENLO.MDB"_s), c.data);
        EXPECT_EQ(folderEntries(target()), QStringList{u"WQUENLO.MDB"_s});
        // The extract adds the second completion record, with the same counts as the create.
        ASSERT_EQ(m_events.completed.size(), 2);
        EXPECT_EQ(m_events.completed[1], (QList<qint32>{1, 1, 0, 0}));
    }
}

TEST_F(ZipTest, StoresTheBareNameDeflatedAndReplacesAnOlderArchive) {
    TempHost::writeFile(source() + u"/WQUENLO.MDB"_s, TestData::records(200000));
    TempHost::writeFile(archive(), "an older archive of the same name");
    ASSERT_EQ(create(), 0);
    const TestData::ToolRun listing = TestData::runTool(u"unzip"_s, {u"-Z"_s, u"-l"_s, archive()});
    ASSERT_EQ(listing.exitCode, 0) << listing.output.toStdString();
    const QList<QByteArray> lines = listing.output.split('\n');
    ASSERT_GE(lines.size(), 4) << listing.output.toStdString();
    // One entry, deflated, under its bare name.
    EXPECT_TRUE(lines[2].contains(" defN ") || lines[2].contains(" defX ") ||
                lines[2].contains(" defF ") || lines[2].contains(" defS "))
        << lines[2].toStdString();
    // Ending in a space and the name shows no folder is stored before it; the older file at the
    // name was replaced, as unzip could read the result.
    EXPECT_TRUE(lines[2].endsWith(" WQUENLO.MDB")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("1 file")) << lines[3].toStdString();
}

// Every level makes an archive that other tools read and that gives the file back; the faster
// ones are larger, the stored one about the file's size.
TEST_F(ZipTest, EveryLevelGivesTheFileBack) {
    // 4718592 plus 777 bytes, 4719369 in all, archived at each level in turn into the same name.
    const QByteArray database = TestData::records((9 << 20) / 2 + 777, 9);
    TempHost::writeFile(source() + u"/WQUENLO.MDB"_s, database);
    qint64 before = 0;
    for (const int level : {kBackupLevel, kQuickLevel, kStoredLevel}) {
        SCOPED_TRACE(level);
        QFile::remove(archive());
        QFile::remove(target() + u"/WQUENLO.MDB"_s);
        CreateRequest request{archive(), source(), u"WQUENLO.MDB"_s};
        request.level = level;
        ASSERT_EQ(m_zip.CreateArchive(request), 0);
        const TestData::ToolRun test = TestData::runTool(u"unzip"_s, {u"-tq"_s, archive()});
        EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
        ASSERT_EQ(extract(archive()), 0);
        EXPECT_TRUE(TempHost::readFile(target() + u"/WQUENLO.MDB"_s) == database);
        const qint64 size = QFileInfo(archive()).size();
        // before starts at 0 and takes each archive's size, so backup, quick and stored must each
        // be strictly larger than the one before.
        EXPECT_GT(size, before);
        before = size;
    }
    // The stored archive must hold at least the 4719369 bytes and stay under one percent more,
    // 4766562 bytes.
    EXPECT_GE(before, database.size());
    EXPECT_LT(before, database.size() + database.size() / 100);
}

// A file archived under another name, and an archive that its caller stops before it is named.
TEST_F(ZipTest, TheCallerNamesTheEntryAndMayStopTheArchiveBeforeItIsNamed) {
    const QByteArray copy = TestData::records(300000, 12);
    TempHost::writeFile(source() + u"/NEWQNLO.MDB"_s, copy);
    CreateRequest request{archive(), source(), u"newqnlo.mdb"_s};
    request.storedAs = u"WQUENLO.MDB"_s;
    int asked = 0;
    // The first call gives asked 1, not above 1, so the run is stopped; the second gives 2 and
    // lets the archive be placed.
    request.readyToPlace = [&asked] { return ++asked > 1; };
    EXPECT_EQ(m_zip.CreateArchive(request), ResultCode(ZipFailure::Stopped));
    EXPECT_EQ(asked, 1);
    // A stopped run leaves the drive empty, not even a temporary file.
    EXPECT_EQ(folderEntries(drive()), QStringList());
    ASSERT_EQ(m_zip.CreateArchive(request), 0);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(TestData::runTool(u"unzip"_s, {u"-Z1"_s, archive()}).output, "WQUENLO.MDB\n");
    ASSERT_EQ(extract(archive()), 0);
    EXPECT_TRUE(TempHost::readFile(target() + u"/WQUENLO.MDB"_s) == copy);
    // Looking the source up as newqnlo.mdb found NEWQNLO.MDB, and the source folder keeps its file
    // under its own name.
    EXPECT_EQ(folderEntries(source()), QStringList{u"NEWQNLO.MDB"_s});
}

// A database with what lies beside it, as one archive: every file checked, each under its name.
TEST_F(ZipTest, StoresExtraFilesBesideTheFirst) {
    const QByteArray database = TestData::records(3 << 20, 3);
    const QByteArray log = TestData::noise(200000, 4);
    TempHost::writeFile(source() + u"/WQUENLO.MDB"_s, database);
    TempHost::writeFile(source() + u"/WQUENLO.MDB-wal"_s, log);
    TempHost::writeFile(source() + u"/WQUENLO.MDB-shm"_s, QByteArray());
    const QStringList extra = {u"WQUENLO.MDB-wal"_s, u"WQUENLO.MDB-shm"_s};
    ASSERT_EQ(create(u"WQUENLO.MDB"_s, extra), 0);
    // Three files archived in full make {3, 3, 0, 0}; the empty -shm file counts as one.
    EXPECT_EQ(m_events.completed.last(), (QList<qint32>{3, 3, 0, 0}));
    EXPECT_EQ(m_events.progress.last().percent, 100);
    const TestData::ToolRun test = TestData::runTool(u"unzip"_s, {u"-tq"_s, archive()});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
    const TestData::ToolRun names = TestData::runTool(u"unzip"_s, {u"-Z1"_s, archive()});
    // Entries come in the order of the first name and then the extras as listed.
    EXPECT_EQ(names.output, "WQUENLO.MDB\nWQUENLO.MDB-wal\nWQUENLO.MDB-shm\n");
    EXPECT_EQ(TestData::runTool(u"unzip"_s, {u"-p"_s, archive(), u"WQUENLO.MDB-wal"_s}).output,
              log);
    ASSERT_EQ(extract(archive()), 0);
    EXPECT_EQ(TempHost::readFile(target() + u"/WQUENLO.MDB"_s), database);

    // An extra file that is not there: nothing is stored.
    QFile::remove(archive());
    // The archive is removed first so its absence afterwards shows this run placed nothing; a
    // missing extra is expected to give 509.
    QFile::remove(source() + u"/WQUENLO.MDB-shm"_s);
    EXPECT_EQ(create(u"WQUENLO.MDB"_s, extra), 509);
    EXPECT_FALSE(QFile::exists(archive()));
}

// Another computer backing up to the same drive may take the name while the archive is made: what
// it wrote stays, and the archive takes the next name it is given, or none.
TEST_F(ZipTest, ANewArchiveNeverReplacesWhatAppearedUnderItsName) {
    TempHost::writeFile(source() + u"/WQUENLO.MDB"_s, TestData::records(300000));
    const QString first = drive() + u"/VH612042026-1.zip"_s;
    const QString second = drive() + u"/VH612042026-2.zip"_s;
    // Both names the archive could take are occupied before each round; only the answer of
    // nextName differs.
    for (const bool nameLeft : {true, false}) {
        SCOPED_TRACE(nameLeft ? "a name is left" : "no name is left");
        QDir(drive()).removeRecursively();
        QDir().mkpath(drive());
        TempHost::writeFile(archive(), "another computer's");
        TempHost::writeFile(first, "another computer's too");
        QStringList taken;
        CreateRequest request{archive(), source(), u"WQUENLO.MDB"_s};
        // nextName receives each name found taken and returns the next to try, first after the
        // archive's name and then second or an empty string, which ends the search.
        request.nextName = [&](const QString& name) {
            taken.append(name);
            return name == archive() ? first : nameLeft ? second : QString();
        };
        const qint32 result = m_zip.CreateArchive(request);
        // Neither occupant is overwritten, whether or not a name was left.
        EXPECT_EQ(TempHost::readFile(archive()), "another computer's");
        EXPECT_EQ(TempHost::readFile(first), "another computer's too");
        if (nameLeft) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(taken, (QStringList{archive(), first}));
            EXPECT_EQ(TestData::runTool(u"unzip"_s, {u"-tq"_s, second}).exitCode, 0);
        } else {
            // With no name left the run fails and the drive holds only the two occupants, no
            // temporary file.
            EXPECT_NE(result, 0);
            EXPECT_EQ(folderEntries(drive()),
                      (QStringList{u"VH612042026-1.zip"_s, u"VH612042026.zip"_s}));
        }
    }
}

// A link planted at the archive's name hands the archive neither its target's owner nor its mode.
TEST_F(ZipTest, ALinkAtTheArchivesNameLendsItNothing) {
    TempHost::writeFile(source() + u"/WQUENLO.MDB"_s, TestData::records(100000));
    const QString elsewhere = m_dir.path() + u"/elsewhere"_s;
    TempHost::writeFile(elsewhere, "not the archive's");
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0604), 0);
    ASSERT_TRUE(QFile::link(elsewhere, archive()));
    // With umask 027 a new file made with mode 0666 gets 0640, which the archive must have instead
    // of the link target's 0604; the old mask is restored right after the run so later tests see
    // it.
    const mode_t mask = ::umask(027);
    const qint32 result = create();
    ::umask(mask);
    ASSERT_EQ(result, 0);
    struct stat made {};
    ASSERT_EQ(::lstat(QFile::encodeName(archive()).constData(), &made), 0);
    // lstat does not follow links, so S_ISREG shows the link itself was replaced by a regular
    // file.
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0640u);
    // The link's target keeps its contents.
    EXPECT_EQ(TempHost::readFile(elsewhere), "not the archive's");
}

// A safety copy holds the side files of a database the engine could not open: they come back
// beside it, where the archive holds them.
TEST_F(ZipTest, ExtractTakesOutTheEntriesAlongsideWhereThereAreAny) {
    const QByteArray database = TestData::records(400000, 5);
    const QByteArray journal = TestData::noise(5000, 6);
    TempHost::writeFile(source() + u"/WQUENLO.MDB"_s, database);
    TempHost::writeFile(source() + u"/WQUENLO.MDB-journal"_s, journal);
    ASSERT_EQ(create(u"WQUENLO.MDB"_s, {u"WQUENLO.MDB-journal"_s}), 0);
    // The fourth field lists entries to take out beside the database; the -wal one is not in the
    // archive and is passed over.
    ASSERT_EQ(m_zip.ExtractArchive({archive(),
                                    u"WQUENLO.MDB"_s,
                                    target(),
                                    {u"WQUENLO.MDB-journal"_s, u"WQUENLO.MDB-wal"_s}}),
              0);
    // Only the two entries present are counted, and both completed.
    EXPECT_EQ(m_events.completed.last(), (QList<qint32>{2, 2, 0, 0}));
    EXPECT_EQ(folderEntries(target()), (QStringList{u"WQUENLO.MDB"_s, u"WQUENLO.MDB-journal"_s}));
    EXPECT_EQ(TempHost::readFile(target() + u"/WQUENLO.MDB-journal"_s), journal);
}

// Unpacked by hand, a database gets the permissions it had, not ones that let anyone write it.
TEST_F(ZipTest, EntriesKeepTheFilesPermissionBits) {
    TempHost::writeFile(source() + u"/WQUENLO.MDB"_s, TestData::records(100000));
    for (const mode_t mode : {mode_t(0640), mode_t(0600), mode_t(0664)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(source() + u"/WQUENLO.MDB"_s).constData(), mode), 0);
        QFile::remove(archive());
        ASSERT_EQ(create(), 0);
        QTemporaryDir unpacked;
        // unzip restores the mode kept in each entry, so the unpacked file shows the bits the
        // archive stored.
        ASSERT_EQ(
            TestData::runTool(u"unzip"_s, {u"-q"_s, archive(), u"-d"_s, unpacked.path()}).exitCode,
            0);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(unpacked.path() + u"/WQUENLO.MDB"_s).constData(), &st),
                  0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

// A failed run keeps what the system said, with the real path, for the line after the message.
TEST_F(ZipTest, AFailureKeepsTheSystemsCause) {
    TempHost::writeFile(source() + u"/WQUENLO.MDB"_s, TestData::noise(3 << 20, 9));
    const QString missing = drive() + u"/missing"_s;
    // The drive folder does not exist, so create is expected to give 503 with the missing folder
    // named in the cause, and extract the same code with the archive's full path named.
    EXPECT_EQ(m_zip.CreateArchive({missing + u"/VH6.zip"_s, source(), u"WQUENLO.MDB"_s}), 503);
    EXPECT_EQ(m_zip.LastCause(), missing + u": there is no such file or folder"_s);
    EXPECT_EQ(m_zip.ExtractArchive({missing + u"/VH6.zip"_s, u"WQUENLO.MDB"_s, target()}), 503);
    EXPECT_EQ(m_zip.LastCause(), missing + u"/VH6.zip: there is no such file or folder"_s);
    ASSERT_EQ(create(), 0);
    // A successful run clears the cause left by the failed one.
    EXPECT_EQ(m_zip.LastCause(), QString());

    // Mounting a file system needs root, so the rest is skipped for other users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a file system of its own";
    // The lambda's result comes back as bytes from InChild::run; an empty optional fails the
    // assertion below.
    const std::optional<QByteArray> full = InChild::run([&] {
        if (!InChild::mountSmallFileSystem(drive(), 1 << 20))
            return QByteArray("no mount");
        const qint32 result = create();
        return QByteArray::number(result) + ' ' + m_zip.LastCause().toUtf8() + ' ' +
               folderEntries(drive()).join(u' ').toUtf8();
    });
    ASSERT_TRUE(full);
    if (*full == "no mount")
        GTEST_SKIP() << "no mount namespace here";
    // A 1 MiB file system cannot hold 3 MiB of noise; the trailing space after the cause is the
    // join of an empty folder listing, showing nothing was left on the drive.
    EXPECT_EQ(*full, "507 " + QFile::encodeName(drive()) + ": the disk is full ");
}

TEST_F(ZipTest, FindsTheSourceAndTheEntryWithoutRegardToCase) {
    const QByteArray data = TestData::records(50000);
    // The source is written in lower case and asked for in upper case.
    TempHost::writeFile(source() + u"/wquenlo.mdb"_s, data);
    ASSERT_EQ(create(u"WQUENLO.MDB"_s), 0);
    // The existing file is replaced under the name it has; no second file appears.
    TempHost::writeFile(target() + u"/Wquenlo.Mdb"_s, "old");
    // The entry is asked for in mixed case and must replace Wquenlo.Mdb under that name, with the
    // overwrite reported through the listener.
    ASSERT_EQ(extract(archive(), u"wQuEnLo.mDb"_s), 0);
    EXPECT_EQ(folderEntries(target()), QStringList{u"Wquenlo.Mdb"_s});
    EXPECT_EQ(TempHost::readFile(target() + u"/Wquenlo.Mdb"_s), data);
    EXPECT_EQ(m_events.overwritten, QStringList{target() + u"/Wquenlo.Mdb"_s});
}

TEST_F(ZipTest, ExtractKeepsTheReplacedFilesPermissions) {
    TempHost::writeFile(source() + u"/WQUENLO.MDB"_s, "new data");
    ASSERT_EQ(create(), 0);
    const QString db = target() + u"/WQUENLO.MDB"_s;
    TempHost::writeFile(db, "old data");
    // Owner and group read and write make 0660, which the restored file must keep rather than the
    // archive's mode.
    QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadGroup | QFileDevice::WriteGroup);
    ASSERT_EQ(extract(archive()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(db).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(ZipTest, RefusedOverwriteLeavesTheFileAndSkipsIt) {
    TempHost::writeFile(source() + u"/WQUENLO.MDB"_s, "new");
    ASSERT_EQ(create(), 0);
    TempHost::writeFile(target() + u"/WQUENLO.MDB"_s, "old");
    // The recorder now refuses the overwrite, so the extract is expected to give 527, keep the old
    // file and record {1, 0, 1, 527}.
    m_events.replace = false;
    EXPECT_EQ(extract(archive()), 527);
    EXPECT_EQ(TempHost::readFile(target() + u"/WQUENLO.MDB"_s), QByteArray("old"));
    EXPECT_EQ(m_events.completed.last(), (QList<qint32>{1, 0, 1, 527}));
    EXPECT_EQ(folderEntries(target()), QStringList{u"WQUENLO.MDB"_s});
}

TEST_F(ZipTest, CreateFailuresLeaveNoArchive) {
    // Each case arranges the folders and gives the code create must return; the last field of the
    // last completion record must match it.
    const struct {
        const char* name;
        std::function<void(ZipTest&)> arrange;
        qint32 code;
    } cases[] = {
        {"source missing", [](ZipTest&) {}, 509},
        {"source is a folder", [](ZipTest& t) { QDir().mkpath(t.source() + u"/WQUENLO.MDB"_s); },
         509},
        {"drive folder missing",
         [](ZipTest& t) {
             TempHost::writeFile(t.source() + u"/WQUENLO.MDB"_s, "db");
             QDir(t.drive()).removeRecursively();
         },
         503},
        {"archive name is a folder",
         [](ZipTest& t) {
             TempHost::writeFile(t.source() + u"/WQUENLO.MDB"_s, "db");
             QDir().mkpath(t.archive());
         },
         508},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are rebuilt empty before each case so one arrangement cannot leak into the
        // next.
        QDir(source()).removeRecursively();
        QDir(drive()).removeRecursively();
        QDir().mkpath(source());
        QDir().mkpath(drive());
        c.arrange(*this);
        EXPECT_EQ(create(), c.code);
        EXPECT_EQ(m_events.completed.last().last(), c.code);
        // The archive name must not be a regular file; for the folder case the drive may still
        // hold that folder, which is the only entry allowed.
        EXPECT_FALSE(QFileInfo(archive()).isFile());
        const QStringList left = folderEntries(drive());
        EXPECT_TRUE(left.isEmpty() || left == QStringList{u"VH612042026.zip"_s})
            << left.join(u' ').toStdString();
    }
    // An empty file spec and .. are both expected to give 509 like a missing source.
    EXPECT_EQ(create(u""_s), 509);
    EXPECT_EQ(create(u".."_s), 509);
}

TEST_F(ZipTest, ADatabaseHeldOpenByAnotherProcessIsNeitherStoredNorReplaced) {
    const QString db = source() + u"/WQUENLO.MDB"_s;
    TempHost::writeFile(db, "in use");
    QProcess holder;
    // The shell opens the database on descriptor 3 before printing ready, so waiting for output
    // means the file is held open before create runs.
    holder.start(u"sh"_s, {u"-c"_s, u"exec 3<\"$0\"; echo ready; exec sleep 30"_s, db});
    ASSERT_TRUE(holder.waitForReadyRead(5000));

    // The held database is expected to give 527, be counted as skipped and produce no archive.
    EXPECT_EQ(create(), 527);
    EXPECT_EQ(m_events.completed.last(), (QList<qint32>{1, 0, 1, 527}));
    EXPECT_FALSE(QFile::exists(archive()));

    // The same file as a restore target: it stays as it is.
    const QString other = m_dir.path() + u"/other"_s;
    QDir().mkpath(other);
    TempHost::writeFile(other + u"/WQUENLO.MDB"_s, "restored");
    // A second source folder supplies an archive whose restore target is the held folder.
    ASSERT_EQ(m_zip.CreateArchive({archive(), other, u"WQUENLO.MDB"_s}), 0);
    const ExtractRequest intoTheHeldFolder{archive(), u"WQUENLO.MDB"_s, source()};
    EXPECT_EQ(m_zip.ExtractArchive(intoTheHeldFolder), 527);
    EXPECT_EQ(TempHost::readFile(db), QByteArray("in use"));

    // Once the holder has ended, the same extract succeeds and replaces the file.
    holder.kill();
    holder.waitForFinished();
    EXPECT_EQ(m_zip.ExtractArchive(intoTheHeldFolder), 0);
    EXPECT_EQ(TempHost::readFile(db), QByteArray("restored"));
}

}  // namespace
