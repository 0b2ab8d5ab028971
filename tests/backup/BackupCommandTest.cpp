/*
 * Tests BackupCommand end to end on a CommandHost, which supplies the temporary drives, settings
 * file, scripted user, clock and engine. A table of cases each sets the compress flag, arranges
 * the host, queues the user's answers and runs the command. The run is then checked on the boxes
 * shown, whether it ended, the database bytes or compacted contents, the archive on drive E and
 * the remembered drive setting. The edge tests swap one collaborator in a CommandContext: a
 * throwing component, an engine wrapped by HandedOn with one call changed, or a listener that
 * starts a writer. Tests that mount file systems run the backup in a child through InChild and
 * skip when they get no mount namespace.
 */
#include "backup/BackupCommand.h"
#include "commands/BackupNames.h"

#include "archive/ZipComponent.h"
#include "backup/OffsiteCopy.h"
#include "db/SqliteEngine.h"
#include "offsite/Rclone.h"
#include "platform/SettingsFile.h"
#include "platform/SystemFailure.h"
#include "support/CommandHost.h"
#include "support/InChild.h"
#include "support/QtPrinters.h"
#include "support/SampleDatabase.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

// Expected text when the destination drive cannot take the zip; the case for drive Q expects it
// even with compaction on.
const QString kFileDatabase503 =
    u"Error 503: The zip file could not be created to the specified drive. Please set the "
    u"destination to a local, writable drive. If this is your local hard drive, make sure you "
    u"have permissions to write to that drive. If it is a removeable drive, make sure you have "
    u"the permissions to write to it, and that the drive is valid and working properly."_s;
// Expected text when the plain archive run skips the database because another process holds it
// open.
const QString k527 =
    u"Error 527: Some of the files to process were skipped (not processed) during the operation "
    u"because of errors. The most likely cause for this is that Varnholt is open on a computer. "
    u"Please close Varnholt on all computers and try to restore your data again."_s;

// Untouched means the database bytes must equal those read before the run. Compacted means the
// integrity check passes, the rows are the same and the file is strictly smaller.
enum class Db { Untouched, Compacted };

// One row of the parameterized table. FollowsItsPath reads every field after the run, except
// arrange and answers, which it uses before it.
struct BackupCase {
    const char* name;
    // Runs after the compress flag is set and before the answers are queued, so it may change the
    // window, probes, settings or files.
    std::function<void(CommandHost&)> arrange;
    // Queued in order. Every one must be consumed, or allAnswersUsed fails.
    QList<Answer> answers;
    bool compress;
    // Built after the run and compared with the shown boxes exactly and in order.
    std::function<QList<ShownMessage>(CommandHost&)> boxes;
    // Compared with the bool that run() returns for the command.
    bool ends;
    QString archive;  // the drive path of the archive made, if any
    Db database;
    QString rememberedDrive;  // DARiduDrive afterwards
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const BackupCase& c, std::ostream* os) {
    *os << c.name;
}

// Another process holding the database open, for as long as one case runs.
std::shared_ptr<QProcess> g_holder;

class BackupCommandTest : public CommandHost, public testing::WithParamInterface<BackupCase> {
public:
    // A failed assertion must not leave the holder running.
    void TearDown() override {
        // Killing and then waiting reaps the holder, so the next case starts with no process
        // holding the database. The reset leaves g_holder null for the cases that never set it.
        if (g_holder) {
            g_holder->kill();
            g_holder->waitForFinished();
            g_holder.reset();
        }
    }
};

QByteArray archivedDatabase(const QString& archive, const QString& entry) {
    // unzip -p writes the entry's bytes to standard output, so the captured output is the archived
    // file itself.
    return TestData::runTool(u"unzip"_s, {u"-p"_s, archive, entry}).output;
}

TEST_P(BackupCommandTest, FollowsItsPath) {
    const BackupCase& c = GetParam();
    m_window.compress = c.compress;
    c.arrange(*this);
    for (Answer answer : c.answers)
        m_user.setNextAnswer(answer);
    // Snapshots taken before the run: the bytes for the Untouched check, the rows for the
    // Compacted check, and E's listing so a case with no archive must leave E as it was.
    const QByteArray before = TempHost::readFile(database());
    const QStringList rows = SampleDatabase::contents(database());
    const QStringList onEBefore = entries(driveE());

    NoSupportMail mail;
    BackupCommand command(m_context, mail, nullptr);
    // run executes the lambda in the host and reports whether the command ended; that is compared
    // with c.ends.
    const bool ended = run([&] { command.run(); });

    EXPECT_EQ(m_user.shown(), c.boxes(*this));
    EXPECT_TRUE(m_user.allAnswersUsed());
    EXPECT_EQ(ended, c.ends);
    EXPECT_FALSE(m_user.busy());
    // Every message comes with the normal pointer back.
    for (const ShownMessage& box : m_user.shown())
        EXPECT_FALSE(box.busy) << box.title.toStdString();
    EXPECT_EQ(m_state.CurrentOperation, u"Backup"_s);
    EXPECT_FALSE(m_state.IsSqlServer);

    if (c.database == Db::Untouched) {
        EXPECT_EQ(TempHost::readFile(database()), before);
    } else {
        EXPECT_TRUE(SampleDatabase::integrityOk(database()));
        EXPECT_EQ(SampleDatabase::contents(database()), rows);
        // Strictly less, so a compaction that left the size unchanged fails the Compacted case.
        EXPECT_LT(QFileInfo(database()).size(), before.size());
    }
    // No compacted copy is left beside the database (unless it is the database).
    const QFileInfo copy(dataFolder() + u"/NEWQNLO.MDB"_s);
    // Canonical paths resolve the symbolic links some arrangements make, so a copy passes only
    // when it is the database file itself.
    EXPECT_TRUE(!copy.exists() ||
                copy.canonicalFilePath() == QFileInfo(database()).canonicalFilePath());

    const QStringList onE = entries(driveE());
    if (c.archive.isEmpty()) {
        EXPECT_EQ(onE, onEBefore);
    } else {
        // Turns a drive path such as E:\VH612042026.zip into the matching path under the host's
        // folders.
        const QString archive = m_drives.toNative(c.archive);
        ASSERT_TRUE(QFileInfo(archive).isFile()) << c.archive.toStdString();
        const QByteArray archived = archivedDatabase(archive, u"WQUENLO.MDB"_s);
        if (c.database == Db::Untouched) {
            // Compared inside EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print both
            // whole files.
            EXPECT_TRUE(archived == TempHost::readFile(database()));
        } else {
            // The archive holds the compacted copy; the engine compacted the file itself.
            QTemporaryDir look;
            TempHost::writeFile(look.path() + u"/archived.mdb"_s, archived);
            EXPECT_EQ(SampleDatabase::contents(look.path() + u"/archived.mdb"_s), rows);
            // Equal sizes show that the archived file is the same compacted file that replaced the
            // database.
            EXPECT_EQ(archived.size(), QFileInfo(database()).size());
        }
    }
    // No name beginning with a dot may remain on drive E after any case.
    for (const QString& name : onE)
        EXPECT_FALSE(name.startsWith(u"."_s)) << name.toStdString();
    // The table expects E after each successful backup and C after every case that stopped or
    // failed.
    EXPECT_EQ(ReadSetting(u"Settings"_s, u"DARiduDrive"_s,
                          HostSettings::readOrEmpty(m_host.settingsFile())),
              c.rememberedDrive);
}

// The shell receives the path as $0, opens it on descriptor 3, prints ready, then execs sleep. The
// same process keeps the descriptor open for up to 60 seconds. Waiting for the ready line, at most
// 5000 ms, means the file is held before the backup starts.
std::shared_ptr<QProcess> holdOpen(const QString& path) {
    auto holder = std::make_shared<QProcess>();
    holder->start(u"sh"_s, {u"-c"_s, u"exec 3<\"$0\"; echo ready; exec sleep 60"_s, path});
    holder->waitForReadyRead(5000);
    return holder;
}

const auto noArrangement = [](CommandHost&) {};
// The boxes of a good run: the question for drive E, then the backed-up box.
const auto succeeded = [](CommandHost&) {
    return QList<ShownMessage>{Boxes::backupQuestion(u"E"_s), Boxes::backedUp()};
};

// Archive names are VH6 followed by the MMDDYYYY stamp of the host clock. DateStamp maps 4
// December 2026 to 12042026, hence E:\VH612042026.zip.
const BackupCase kCases[] = {
    {"yes, with compaction",
     noArrangement,
     {Answer::Yes, Answer::Ok},
     true,
     succeeded,
     true,
     u"E:\\VH612042026.zip"_s,
     Db::Compacted,
     u"E"_s},
    {"no",
     noArrangement,
     {Answer::No},
     true,
     [](CommandHost&) { return QList<ShownMessage>{Boxes::backupQuestion(u"E"_s)}; },
     false,
     {},
     Db::Untouched,
     u"C"_s},
    {"yes, without compaction",
     noArrangement,
     {Answer::Yes, Answer::Ok},
     false,
     succeeded,
     true,
     u"E:\\VH612042026.zip"_s,
     Db::Untouched,
     u"E"_s},
    {"database in use, with compaction",
     [](CommandHost& h) { g_holder = holdOpen(h.database()); },
     {Answer::Yes, Answer::Ok},
     true,
     [](CommandHost&) {
         // With compaction a held database ends the command with the in-use box. No archive is
         // made and the file is left as it was.
         return QList<ShownMessage>{Boxes::backupQuestion(u"E"_s), Boxes::inUse()};
     },
     true,
     {},
     Db::Untouched,
     u"C"_s},
    {"database in use, without compaction",
     [](CommandHost& h) { g_holder = holdOpen(h.database()); },
     {Answer::Yes, Answer::Ok},
     false,
     [](CommandHost&) {
         // Without compaction the archive run itself reports 527, and the command does not end.
         return QList<ShownMessage>{Boxes::backupQuestion(u"E"_s), Boxes::zipError(k527)};
     },
     false,
     {},
     Db::Untouched,
     u"C"_s},
    {"damaged database",
     [](CommandHost& h) {
         // Overwrites 20000 bytes starting a third of the way into the file with the pattern at*7.
         // The engine then reports error 3049, and nothing is compacted or archived.
         QByteArray bytes = TempHost::readFile(h.database());
         for (qsizetype at = bytes.size() / 3; at < bytes.size() / 3 + 20000; ++at)
             bytes[at] = char(at * 7);
         TempHost::writeFile(h.database(), bytes);
     },
     {Answer::Yes, Answer::Ok},
     true,
     [](CommandHost&) {
         return QList<ShownMessage>{
             Boxes::backupQuestion(u"E"_s),
             Boxes::databaseError(3049,
                                  u"The database 'C:\\VH6\\DATA\\WQUENLO.MDB' is "
                                  u"damaged or is not a database (database disk image is "
                                  u"malformed)."_s)};
     },
     true,
     {},
     Db::Untouched,
     u"C"_s},
    {"empty data folder",
     [](CommandHost& h) {
         // Moves the database to the root of drive C and links its old path to it. The settings
         // then name an empty DataDir, so the database is found directly on the drive.
         QFile::rename(h.database(), h.driveC() + u"/WQUENLO.MDB"_s);
         QFile::link(h.driveC() + u"/WQUENLO.MDB"_s, h.database());
         h.writeSettings(u"C"_s, QString(), u"WQUENLO.MDB"_s);
     },
     {Answer::Yes, Answer::Ok},
     false,
     succeeded,
     true,
     u"E:\\VH612042026.zip"_s,
     Db::Untouched,
     u"E"_s},
    {"Program Files on class 9",
     [](CommandHost& h) {
         // With osClass 9 and the database under Program Files, only the incompatibility box is
         // shown. Its only answer is Ok, and no backup is attempted.
         h.m_probes.osClass = 9;
         h.writeSettings(u"C"_s, u"Program Files\\VH6"_s, u"WQUENLO.MDB"_s);
     },
     {Answer::Ok},
     true,
     [](CommandHost&) {
         return QList<ShownMessage>{
             {u"Due to Windows Vista/7 security constraints, the Varnholt Backup/Restore Utility "
              u"will not work on Windows Vista when the database is stored in the C:\\Program "
              u"Files folder. To backup your database, save the WQUENLO.MDB file from your "
              u"C:\\Program Files\\VH6 folder to a suitable backup device such as a Zip drive, "
              u"USB drive, or CD."_s,
              u"Incompatible OS version"_s, 16}};
     },
     true,
     {},
     Db::Untouched,
     u"C"_s},
    {"Program Files on class 0",
     [](CommandHost& h) {
         // The folder really moves under Program Files, with a link back to its old place. On
         // class 0 the same setting lets the backup go through.
         QDir().mkpath(h.driveC() + u"/Program Files"_s);
         QFile::rename(h.driveC() + u"/VH6"_s, h.driveC() + u"/Program Files/VH6"_s);
         QFile::link(h.driveC() + u"/Program Files/VH6"_s, h.driveC() + u"/VH6"_s);
         h.writeSettings(u"C"_s, u"Program Files\\VH6\\DATA"_s, u"WQUENLO.MDB"_s);
     },
     {Answer::Yes, Answer::Ok},
     false,
     succeeded,
     true,
     u"E:\\VH612042026.zip"_s,
     Db::Untouched,
     u"E"_s},
    {"program files in other letters on class 9",
     [](CommandHost& h) {
         // The same folder spelt in lower case is not stopped on class 9: the expected result is a
         // normal successful backup.
         h.m_probes.osClass = 9;
         QDir().mkpath(h.driveC() + u"/program files"_s);
         QFile::link(h.dataFolder(), h.driveC() + u"/program files/vh6"_s);
         h.writeSettings(u"C"_s, u"program files\\vh6"_s, u"WQUENLO.MDB"_s);
     },
     {Answer::Yes, Answer::Ok},
     false,
     succeeded,
     true,
     u"E:\\VH612042026.zip"_s,
     Db::Untouched,
     u"E"_s},
    {"names taken up to counter 1",
     [](CommandHost& h) {
         // The plain name and -1 are taken, so the run picks -2.
         TempHost::writeFile(h.driveE() + u"/VH612042026.zip"_s, "older");
         TempHost::writeFile(h.driveE() + u"/VH612042026-1.zip"_s, "older");
     },
     {Answer::Yes, Answer::Ok},
     false,
     succeeded,
     true,
     u"E:\\VH612042026-2.zip"_s,
     Db::Untouched,
     u"E"_s},
    // A new name sorts above every one of the day: a gap is never filled again.
    {"a gap among the day's names",
     [](CommandHost& h) { TempHost::writeFile(h.driveE() + u"/VH612042026-3.zip"_s, "older"); },
     {Answer::Yes, Answer::Ok},
     false,
     succeeded,
     true,
     u"E:\\VH612042026-4.zip"_s,
     Db::Untouched,
     u"E"_s},
    // Past the last counter nothing is replaced: the backup stops before the archive run.
    {"names taken up to counter 250",
     [](CommandHost& h) { TempHost::writeFile(h.driveE() + u"/VH612042026-250.zip"_s, "older"); },
     {Answer::Yes, Answer::Ok},
     false,
     [](CommandHost&) {
         // Error 3204 is shown before any archive run. The database stays untouched and the
         // remembered drive stays C.
         return QList<ShownMessage>{
             Boxes::backupQuestion(u"E"_s),
             Boxes::databaseError(3204,
                                  u"E:\\VH612042026-250.zip already exists: no name is "
                                  u"left for another backup today."_s)};
     },
     true,
     {},
     Db::Untouched,
     u"C"_s},
    // Told before the database is compacted.
    {"drive that does not exist",
     [](CommandHost& h) { h.m_window.drive = u"Q"_s; },
     {Answer::Yes, Answer::Ok},
     true,
     [](CommandHost&) {
         // The question still names Q. The 503 box follows, and the database is not compacted
         // although compress is set.
         return QList<ShownMessage>{Boxes::backupQuestion(u"Q"_s),
                                    Boxes::zipError(kFileDatabase503)};
     },
     false,
     {},
     Db::Untouched,
     u"C"_s},
};

INSTANTIATE_TEST_SUITE_P(Paths, BackupCommandTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BackupCase>& info) {
                             // testName turns the case's name into a string gtest accepts as a
                             // test name.
                             return TestData::testName(info.param.name);
                         });

class BackupCommandEdges : public CommandHost {};

// DateStamp is month, day, then four-digit year, each part zero-padded to two digits. For example,
// 5 March 2027 gives 03052027.
TEST_F(BackupCommandEdges, DateStampAndFreeNames) {
    const struct {
        QDate date;
        QString stamp;
    } dates[] = {{{2026, 12, 4}, u"12042026"_s},
                 {{2027, 3, 5}, u"03052027"_s},
                 {{2030, 10, 31}, u"10312030"_s},
                 {{2027, 1, 1}, u"01012027"_s}};
    for (const auto& d : dates)
        EXPECT_EQ(DateStamp(d.date), d.stamp);

    // Builds a predicate over a captured copy of the list, standing in for a check of which files
    // exist.
    const auto taken = [](const QStringList& names) {
        return [names](const QString& name) { return names.contains(name); };
    };
    // PickFreeName takes the base name when no counter is taken, otherwise one above the highest
    // taken counter. A taken VH6.zip and VH6-2.zip give -3. A taken -250 yields no name at all. A
    // -251, outside the counters, is ignored, so the base name is picked.
    const struct {
        QStringList taken;
        std::optional<QString> picked;
    } names[] = {
        {{}, u"E:\\VH6.zip"_s},
        {{u"E:\\VH6.zip"_s}, u"E:\\VH6-1.zip"_s},
        {{u"E:\\VH6.zip"_s, u"E:\\VH6-1.zip"_s}, u"E:\\VH6-2.zip"_s},
        // Above the highest, whatever lies below it: never below a newer backup of the day.
        {{u"E:\\VH6-7.zip"_s}, u"E:\\VH6-8.zip"_s},
        {{u"E:\\VH6.zip"_s, u"E:\\VH6-2.zip"_s}, u"E:\\VH6-3.zip"_s},
        {{u"E:\\VH6-249.zip"_s}, u"E:\\VH6-250.zip"_s},
        // The last counter is taken: no name, never that one again.
        {{u"E:\\VH6-250.zip"_s}, std::nullopt},
        {{u"E:\\VH6-251.zip"_s}, u"E:\\VH6.zip"_s},
    };
    for (const auto& n : names)
        EXPECT_EQ(PickFreeName(u"E:\\VH6.zip"_s, taken(n.taken)), n.picked)
            << n.taken.join(u' ').toStdString();

    // The date in the archive's name is the clock's.
    m_clock.date = QDate(2027, 3, 5);
    EXPECT_TRUE(backUp(false));
    EXPECT_EQ(entries(driveE()), QStringList{u"VH603052027.zip"_s});
}

// A component that raises instead of returning a code: the run counts as failed in the library.
struct ThrowingZip : LibZipComponent {
    // Both overrides throw instead of returning a code; the command must turn that into error 999
    // and a cleared busy pointer.
    qint32 CreateArchive(const CreateRequest&) override {
        throw std::runtime_error("component failure");
    }
    qint32 ExtractArchive(const ExtractRequest&) override {
        throw std::runtime_error("component failure");
    }
};

TEST_F(BackupCommandEdges, ComponentThatRaisesEndsTheCommandInOrder) {
    ThrowingZip zip;
    // The throwing component fills both component slots, where the other tests pass m_zip and
    // m_besideZip.
    CommandContext context{m_state, m_window, m_user,  m_program, m_drives,
                           zip,     m_engine, m_clock, m_probes,  zip};
    m_window.compress = false;
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    NoSupportMail mail;
    BackupCommand command(context, mail, nullptr);
    EXPECT_FALSE(run([&] { command.run(); }));
    const QList<ShownMessage> expected = {
        Boxes::backupQuestion(u"E"_s),
        Boxes::zipError(u"Error 999: An unexpected error occured in the library."_s)};
    EXPECT_EQ(m_user.shown(), expected);
    EXPECT_FALSE(m_user.busy());
}

// What a program that died in the middle of a write left beside the database is taken in before
// the copy is made: the archive holds what the program had committed, and the compacted file
// never meets the old journal or log.
TEST_F(BackupCommandEdges, CrashedDatabaseIsTakenInBeforeItIsCopied) {
    // Four runs, each compaction setting with each crash kind. Every run rebuilds the data folder
    // and drive E, so the archive name is free and no side file from the previous run remains.
    for (const bool compress : {true, false}) {
        for (const SampleDatabase::Crash crash :
             {SampleDatabase::Crash::HotJournal, SampleDatabase::Crash::LiveLog}) {
            SCOPED_TRACE(crash == SampleDatabase::Crash::HotJournal ? "hot journal" : "live log");
            SCOPED_TRACE(compress ? "with compaction" : "without compaction");
            QDir(dataFolder()).removeRecursively();
            QDir().mkpath(dataFolder());
            QDir(driveE()).removeRecursively();
            QDir().mkpath(driveE());
            SampleDatabase::create(database(), 5000);
            SampleDatabase::dieMidWrite(database(), crash);
            // What the engine's own recovery would keep: the rows the database and the archive
            // must both hold after the backup.
            const QStringList committed = SampleDatabase::recoveredContents(database());

            // A fresh ScriptedUser, so shown().last() belongs to this run alone.
            m_user = ScriptedUser();
            ASSERT_TRUE(backUp(compress));
            EXPECT_EQ(m_user.shown().last(), Boxes::backedUp());

            // After the backup no journal or log file remains beside the database.
            EXPECT_EQ(SampleDatabase::sideFiles(database()), QStringList());
            EXPECT_EQ(SampleDatabase::contents(database()), committed);
            QTemporaryDir look;
            TestData::runTool(u"unzip"_s,
                              {u"-q"_s, driveE() + u"/VH612042026.zip"_s, u"-d"_s, look.path()});
            const QString archived = look.path() + u"/WQUENLO.MDB"_s;
            EXPECT_TRUE(SampleDatabase::integrityOk(archived));
            EXPECT_EQ(SampleDatabase::contents(archived), committed);
        }
    }
}

TEST_F(BackupCommandEdges, CompactedDatabaseKeepsItsOwnerGroupAndPermissions) {
    // Giving the file to another owner needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a privileged process may give a file away";
    const QByteArray path = QFile::encodeName(database());
    // Owner, group and mode are set to values the runner's own defaults would not produce, so a
    // replacement file made with those defaults fails the checks.
    ASSERT_EQ(::chown(path.constData(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(path.constData(), 0640), 0);
    const QByteArray before = TempHost::readFile(database());
    ASSERT_TRUE(backUp(true));
    // Proves the file was replaced, so the checks below are on the compacted file.
    ASSERT_NE(TempHost::readFile(database()), before);  // the compacted file took its place
    struct stat after {};
    ASSERT_EQ(::stat(path.constData(), &after), 0);
    EXPECT_EQ(after.st_uid, 4242u);
    EXPECT_EQ(after.st_gid, 4343u);
    // The mask keeps the permission and special bits and drops the file-type bits of st_mode.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// Another user's open session of the database in write-ahead-log mode: neither backup touches
// its log, and its commit stays.
TEST_F(BackupCommandEdges, ALiveSessionKeepsItsLogWhicheverBackupRuns) {
    // When root and setpriv are available, the holder runs as another user. The folders from the
    // data folder up to the host folder, and the database, are then opened to others.
    const bool nobody = ::geteuid() == 0 && !TestData::findTool({u"setpriv"_s}).isEmpty();
    if (nobody) {
        // QFileInfo::path gives the parent folder, so the loop climbs until it leaves the host
        // folder.
        for (QString folder = dataFolder(); folder.startsWith(m_host.folder());
             folder = QFileInfo(folder).path())
            QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadOther |
                                              QFile::WriteOther | QFile::ExeOther);
        TempHost::letEveryonePassTo(m_host.folder());
        QFile::setPermissions(
            database(), QFile::permissions(database()) | QFile::ReadOther | QFile::WriteOther);
    }
    const std::unique_ptr<QProcess> holder = SampleDatabase::holdInLogMode(database(), nobody);
    ASSERT_TRUE(holder);
    // The log's bytes before either backup; both runs must leave them exactly as they are.
    const QByteArray log = TempHost::readFile(database() + u"-wal"_s);
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "with compaction" : "without compaction");
        m_user = ScriptedUser();
        // With compaction the command ends with the in-use box. Without it, the 527 box appears
        // and the command does not end.
        EXPECT_EQ(backUp(compress), compress);
        EXPECT_EQ(m_user.shown(),
                  (QList<ShownMessage>{Boxes::backupQuestion(u"E"_s),
                                       compress ? Boxes::inUse() : Boxes::zipError(k527)}));
        EXPECT_TRUE(TempHost::readFile(database() + u"-wal"_s) == log);
        EXPECT_TRUE(QFile::exists(database() + u"-shm"_s));
        EXPECT_EQ(entries(driveE()), QStringList());
    }
    // Closing the holder's input lets it finish. Its commit must then be in the database as a row
    // containing |held.
    holder->closeWriteChannel();
    ASSERT_TRUE(holder->waitForFinished(20000));
    EXPECT_TRUE(SampleDatabase::contents(database()).join(u'\n').contains(u"|held"_s));
}

// A database of the engine's, each call handed on: the faults below change one call each.
struct HandedOn : Database {
    // HandedOn forwards every call to the wrapped handle, so a subclass overrides only the one
    // call it changes.
    std::unique_ptr<Database> inner;
    explicit HandedOn(std::unique_ptr<Database> d) : inner(std::move(d)) {}
    Result<std::unique_ptr<Recordset>> OpenRecordset(const QString& query) override {
        return inner->OpenRecordset(query);
    }
    Result<void> CopyInto(const QString& target) override { return inner->CopyInto(target); }
    Result<void> CheckCopy(const QString& target) const override {
        return inner->CheckCopy(target);
    }
    Result<void> HoldReadLock() override { return inner->HoldReadLock(); }
    Result<void> CompactInPlace() override { return inner->CompactInPlace(); }
    Result<qint64> HeldFileSize() override { return inner->HeldFileSize(); }
    Result<qint64> ReadHeldFile(char* buffer, qint64 offset, qint64 length) override {
        return inner->ReadHeldFile(buffer, offset, length);
    }
    Result<void> RestoreFrom(const QString& source,
                             const std::function<bool()>& mayCommit) override {
        return inner->RestoreFrom(source, mayCommit);
    }
    void Close() override { inner->Close(); }
};

// The engine, but a writer comes along just as the compaction starts: it must find the database
// held, and its commit must never be lost with the replaced file.
struct WriterDuringCompaction : SqliteEngine {
    // Held starts the writer inside CopyInto, the moment the compaction begins copying.
    struct Held : HandedOn {
        QString path;
        std::unique_ptr<QProcess>& writer;
        Held(std::unique_ptr<Database> d, QString p, std::unique_ptr<QProcess>& w)
            : HandedOn(std::move(d)), path(std::move(p)), writer(w) {}
        Result<void> CopyInto(const QString& target) override {
            // The writer lands in the engine's own member through the reference, so the test can
            // wait on it after the run.
            writer = SampleDatabase::startWriter(path, 900001, 5000);
            // Long enough for the writer to reach the database and wait on it.
            writer->waitForReadyRead(400);
            return inner->CopyInto(target);
        }
    };
    std::unique_ptr<QProcess> writer;
    // The real handle is wrapped; a failure to open is returned unchanged.
    Result<std::unique_ptr<Database>> OpenForCompaction(const QString& path) override {
        Result<std::unique_ptr<Database>> held = SqliteEngine::OpenForCompaction(path);
        if (!held)
            return held;
        return std::unique_ptr<Database>(new Held(std::move(*held), path, writer));
    }
};

TEST_F(BackupCommandEdges, ACommitDuringTheCompactionIsNeverLost) {
    WriterDuringCompaction engine;
    CommandContext context{m_state, m_window, m_user,  m_program, m_drives,
                           m_zip,   engine,   m_clock, m_probes,  m_besideZip};
    m_window.compress = true;
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    BackupCommand command(context, m_mail, nullptr);
    EXPECT_TRUE(run([&] { command.run(); }));
    // The writer that still has the old file open keeps the compacted copy out; one that had
    // gone would have found the database held.
    EXPECT_TRUE(m_user.shown().last() == Boxes::backedUp() ||
                m_user.shown().last() == Boxes::inUse());
    ASSERT_TRUE(engine.writer);
    ASSERT_TRUE(engine.writer->waitForFinished(20000));
    // The writer's trimmed standard output; committed means it reported success.
    const QByteArray said = engine.writer->readAllStandardOutput().trimmed();
    const bool landed =
        SampleDatabase::contents(database()).join(u'\n').contains(u"arrived meanwhile"_s);
    // Either the writer was told that it failed, or its commit is in the database in place.
    EXPECT_EQ(said == "committed", landed) << said.toStdString();
    // An empty answer would mean the writer never reached an outcome.
    EXPECT_NE(said, QByteArray()) << said.toStdString();
    EXPECT_TRUE(SampleDatabase::integrityOk(database()));
}

// In the window, a value that says nothing is told in a message, and the backup does not start.
TEST_F(BackupCommandEdges, AnUnreadableSettingStopsTheBackupBeforeItStarts) {
    // Appends an [Alerts] section whose MailOn value is none of the accepted words.
    TempHost::writeFile(m_host.settingsFile(), TempHost::readFile(m_host.settingsFile()) +
                                                   "[Alerts]\r\nMailOn=sometimes\r\n");
    const QByteArray before = TempHost::readFile(database());
    m_user.setNextAnswer(Answer::Ok);
    BackupCommand command(m_context, m_mail, nullptr);
    EXPECT_FALSE(run([&] { command.run(); }));
    // Only the settings box is shown, with style 48 and a single Ok. No question is asked, nothing
    // reaches E and the database bytes stay the same.
    const QList<ShownMessage> expected = {
        {u"MailOn=sometimes in [Alerts] of "_s + m_host.settingsFile() +
             u" cannot be read: it must be failure, always or never."_s,
         u"Settings error"_s, 48}};
    EXPECT_EQ(m_user.shown(), expected);
    EXPECT_EQ(entries(driveE()), QStringList());
    EXPECT_TRUE(TempHost::readFile(database()) == before);
}

// The engine, but the compacted copy fails its check (a fault the engine's own copy never shows
// for real): while the copy was being archived, so the archive must never take its name.
struct CopyFailsItsCheck : SqliteEngine {
    struct Held : HandedOn {
        using HandedOn::HandedOn;
        // The 300 ms sleep comes before the failure, so the archive run is already under way when
        // the check fails.
        Result<void> CheckCopy(const QString& target) const override {
            // Slower than the archive run, which waits for it before it names the archive.
            QThread::msleep(300);
            return Failure{
                DbError::NotADatabase,
                u"The compacted copy of '"_s + target +
                    u"' failed its check: row 7 missing from index InvoicesByCustomer"_s};
        }
    };
    Result<std::unique_ptr<Database>> OpenForCompaction(const QString& path) override {
        Result<std::unique_ptr<Database>> held = SqliteEngine::OpenForCompaction(path);
        if (!held)
            return held;
        // Held uses the inherited constructor and needs no path, since it only changes CheckCopy.
        return std::unique_ptr<Database>(new Held(std::move(*held)));
    }
};

TEST_F(BackupCommandEdges, ACompactedCopyThatFailsItsCheckLeavesNoArchiveAndNoChange) {
    CopyFailsItsCheck engine;
    CommandContext context{m_state, m_window, m_user,  m_program, m_drives,
                           m_zip,   engine,   m_clock, m_probes,  m_besideZip};
    const QByteArray before = TempHost::readFile(database());
    m_window.compress = true;
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    BackupCommand command(context, m_mail, nullptr);
    EXPECT_TRUE(run([&] { command.run(); }));
    // The box shows the copy's drive-style path beside the database. The detail line below shows
    // where the copy really was made.
    const QList<ShownMessage> expected = {
        Boxes::backupQuestion(u"E"_s),
        Boxes::databaseError(3049,
                             u"The compacted copy of 'C:\\VH6\\DATA\\NEWQNLO.MDB' failed its "
                             u"check: row 7 missing from index InvoicesByCustomer"_s)};
    EXPECT_EQ(m_user.shown(), expected);
    // The cause names the copy where it was made: a folder of the run's own in the data folder.
    ASSERT_EQ(m_user.details().size(), 1);
    EXPECT_TRUE(
        QRegularExpression(u"^Cause: The compacted copy of '"_s +
                           QRegularExpression::escape(QFileInfo(dataFolder()).canonicalFilePath()) +
                           u"/\\.vh6backup-[^/]+/NEWQNLO\\.MDB' failed its check: row 7 "
                           u"missing from index InvoicesByCustomer$"_s)
            .match(m_user.details().first())
            .hasMatch())
        << m_user.details().first().toStdString();
    EXPECT_FALSE(m_user.busy());
    EXPECT_EQ(entries(driveE()), QStringList());
    // Only the database remains in the data folder, so the run's own folder has been removed.
    EXPECT_EQ(entries(dataFolder()), QStringList{u"WQUENLO.MDB"_s});
    EXPECT_TRUE(TempHost::readFile(database()) == before);
}

// The listener of the window's events, and a writer that tries to commit once the archive run
// has begun to read the database.
struct WriterDuringArchiveRun : ZipListener {
    // The window's real listener; every event is forwarded to it after any writer has run.
    ZipListener& window;
    QString database;
    QByteArray said;
    WriterDuringArchiveRun(ZipListener& w, QString d) : window(w), database(std::move(d)) {}
    // On the first progress event, when said is still empty, a writer is started and waited on for
    // up to 20 seconds. Its output is kept, and later events are only forwarded.
    void ProgressUpdate(const QString& fileName, qint16 percent) override {
        if (said.isEmpty()) {
            const std::unique_ptr<QProcess> writer =
                SampleDatabase::startWriter(database, 900002, 300);
            writer->waitForFinished(20000);
            said = writer->readAllStandardOutput().trimmed();
        }
        window.ProgressUpdate(fileName, percent);
    }
    void InsertDisk(qint32 disk, bool& go) override { window.InsertDisk(disk, go); }
    void OverwriteQuery(const QString& a, const QString& b, bool& replace) override {
        window.OverwriteQuery(a, b, replace);
    }
    void ProcessCompleted(qint32 c, qint32 p, qint32 s, qint32 r) override {
        window.ProcessCompleted(c, p, s, r);
    }
};

TEST_F(BackupCommandEdges, APlainBackupReadsAFileThatNoWriterChanges) {
    QFile::remove(database());
    SampleDatabase::create(database(), 40000);
    const QStringList before = SampleDatabase::contents(database());
    WriterDuringArchiveRun listener(m_events, database());
    // The listener is swapped in for this backup only and the window's listener is restored
    // afterwards.
    m_zip.setListener(&listener);
    EXPECT_TRUE(backUp(false));
    m_zip.setListener(&m_events);
    EXPECT_EQ(m_user.shown().last(), Boxes::backedUp());
    // The writer must have been refused with database is locked while the plain backup read the
    // file. The archive must then match the rows read before the run.
    EXPECT_EQ(listener.said, "database is locked");
    QTemporaryDir look;
    TestData::runTool(u"unzip"_s,
                      {u"-q"_s, driveE() + u"/VH612042026.zip"_s, u"-d"_s, look.path()});
    EXPECT_TRUE(SampleDatabase::integrityOk(look.path() + u"/WQUENLO.MDB"_s));
    EXPECT_EQ(SampleDatabase::contents(look.path() + u"/WQUENLO.MDB"_s), before);
}

// A full drive heals: with KeepBackups=3 and eight old backups filling it, what the rules would
// remove once tonight's backup is made (counted as made: two old ones stay) goes before the room
// is looked at again, and the night is good with nothing more to remove.
TEST_F(BackupCommandEdges, AFullDriveHealsItselfDownToKeepBackups) {
    // Mounting a tmpfs of its own needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for file systems of its own";
    TempHost::writeFile(m_host.settingsFile(),
                        TempHost::readFile(m_host.settingsFile()) + "KeepBackups=3\r\n");
    const std::optional<QByteArray> told = InChild::run([&] {
        // A tmpfs of 640 << 10 = 655360 bytes is mounted on drive E inside the child.
        if (!InChild::ownMounts() || !InChild::mountTmpfs(driveE(), 640 << 10))
            return QByteArray("no mounts");
        // One real archive of the database, made outside drive E, supplies the bytes for eight old
        // backups.
        const QByteArray archive = TempHost::readFile([&] {
            LibZipComponent zip;
            zip.CreateArchive({m_host.folder() + u"/one.zip"_s, dataFolder(), u"WQUENLO.MDB"_s});
            return m_host.folder() + u"/one.zip"_s;
        }());
        // Days 1 to 8 with two digits give VH612012026.zip up to VH612082026.zip; day 4 has
        // tonight's name.
        for (int day = 1; day <= 8; ++day)
            TempHost::writeFile(
                driveE() + u"/VH612%1"_s.arg(day, 2, 10, QChar(u'0')) + u"2026.zip"_s, archive);
        // What is left is less than one more backup.
        const QStorageInfo disk(driveE());
        // Fills E until 4096 bytes are left; max with 0 keeps the size from going negative.
        TempHost::writeFile(driveE() + u"/other.bin"_s,
                            QByteArray(std::max<qint64>(0, disk.bytesAvailable() - 4096), 'o'));
        m_user = ScriptedUser();
        backUp(false);
        // The child reports the last box's title, the Removed detail lines and E's final listing.
        QStringList said = {m_user.shown().last().title};
        said += m_user.details().filter(u"Removed"_s);
        said += entries(driveE());
        return said.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(told);
    if (*told == "no mounts")
        GTEST_SKIP() << "no mount namespace here";
    // Six oldest are removed, the old file with tonight's name among them. What stays is tonight's
    // archive plus days 07 and 08, three in all for KeepBackups=3, and other.bin.
    EXPECT_EQ(
        QString::fromUtf8(*told).split(u'\n'),
        (QStringList{u"Success!"_s, u"Removed to make room: E:\\VH612012026.zip (KeepBackups=3)"_s,
                     u"Removed to make room: E:\\VH612022026.zip (KeepBackups=3)"_s,
                     u"Removed to make room: E:\\VH612032026.zip (KeepBackups=3)"_s,
                     u"Removed to make room: E:\\VH612042026.zip (KeepBackups=3)"_s,
                     u"Removed to make room: E:\\VH612052026.zip (KeepBackups=3)"_s,
                     u"Removed to make room: E:\\VH612062026.zip (KeepBackups=3)"_s,
                     u"VH612042026.zip"_s, u"VH612072026.zip"_s, u"VH612082026.zip"_s,
                     u"other.bin"_s}));
}

// A backup drive that cannot take the archive is told, with the cause, before the database is
// compacted: a disk that is not mounted on its folder, a full one, a read-only one.
TEST_F(BackupCommandEdges, ADestinationThatCannotTakeTheArchiveIsToldFirst) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for file systems of its own";
    QFile::remove(database());
    SampleDatabase::create(database(), 20000);
    // The canonical path of E, the form in which each expected cause names the drive.
    const QString e = QFileInfo(driveE()).canonicalFilePath();
    const QString fstab = m_host.folder() + u"/fstab"_s;
    // An fstab naming E as a vfat mount point with noauto,nofail. Bound over /etc/fstab in the
    // child, it makes E a known mount point with no disk on it.
    TempHost::writeFile(fstab, "# the backup disk\nUUID=0000-0000 " + QFile::encodeName(e) +
                                   " vfat noauto,nofail 0 0\n");
    const struct {
        const char* name;
        std::function<bool()> arrange;
        QString cause;  // empty: the backup succeeds
    } cases[] = {
        {"a disk that is not mounted", [&] { return InChild::bindFile(fstab, u"/etc/fstab"_s); },
         u"Cause: "_s + e +
             u" is where the system mounts a disk, and no disk is mounted there now"_s},
        {"the disk mounted",
         [&] {
             return InChild::bindFile(fstab, u"/etc/fstab"_s) &&
                    InChild::mountTmpfs(driveE(), 64 << 20);
         },
         {}},
        {"a full disk", [&] { return InChild::mountTmpfs(driveE(), 64 << 10); },
         u"Cause: "_s + e + u": the disk is full (65.5 kB free, about "_s},
        {"a read-only disk", [&] { return InChild::mountTmpfs(driveE(), 1 << 20, true); },
         u"Cause: "_s + e + u": the disk is read-only"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QByteArray> told = InChild::run([&] {
            // A host without /etc/fstab cannot bind the file over it, so that also counts as no
            // mounts.
            if (!QFile::exists(u"/etc/fstab"_s) || !InChild::ownMounts() || !c.arrange())
                return QByteArray("no mounts");
            m_user = ScriptedUser();
            const QByteArray before = TempHost::readFile(database());
            backUp(true);
            QStringList said;
            for (const ShownMessage& box : m_user.shown())
                said.append(box.title + u": "_s + box.text.left(40));
            said += m_user.details();
            said.append(TempHost::readFile(database()) == before ? u"untouched"_s : u"compacted"_s);
            said.append(entries(dataFolder()).join(u' '));
            return said.join(u'\n').toUtf8();
        });
        ASSERT_TRUE(told);
        if (*told == "no mounts")
            GTEST_SKIP() << "no mount namespace here";
        const QStringList lines = QString::fromUtf8(*told).split(u'\n');
        if (c.cause.isEmpty()) {
            EXPECT_EQ(lines.value(1), u"Success!: Database backed up successfully. You may"_s);
            EXPECT_EQ(lines.value(lines.size() - 2), u"compacted"_s);
            continue;
        }
        // A refused destination gives a 50x error box, then the cause as the first detail line.
        // The database stays untouched and the data folder holds only the database.
        EXPECT_TRUE(lines.value(1).startsWith(u"Backup error message: Error 50"_s))
            << told->toStdString();
        EXPECT_TRUE(lines.value(2).startsWith(c.cause)) << told->toStdString();
        EXPECT_EQ(lines.value(lines.size() - 2), u"untouched"_s) << told->toStdString();
        EXPECT_EQ(lines.last(), u"WQUENLO.MDB"_s);
    }
}

// In the window, a backup that is good here and failed off-site says so in that order: the
// success first, then what failed there.
TEST_F(BackupCommandEdges, AnOffsiteFailureFollowsTheSuccess) {
    const QString config = m_host.folder() + u"/rclone.conf"_s;
    // The config defines only the remote elsewhere, while the settings send the copy to nowhere,
    // which rclone cannot find, so the off-site copy fails.
    TempHost::writeFile(config, "[elsewhere]\ntype = local\n");
    m_host.writeSettings(
        "[Parameters]\r\nDataDrive=C\r\nDataDir=VH6\\DATA\r\nDBName=WQUENLO.MDB\r\n"
        "[Offsite]\r\nRemote=nowhere:varnholt\r\nConfig=" +
        QFile::encodeName(config) + "\r\n");
    Rclone rclone;
    OffsiteCopy offsite(m_context, rclone);
    m_window.compress = false;
    m_user.setNextAnswer(Answer::Yes);
    m_user.setNextAnswer(Answer::Ok);
    m_user.setNextAnswer(Answer::Ok);
    // The off-site copy is passed as the fourth argument and runs after the local archive is made.
    BackupCommand command(m_context, m_mail, nullptr, &offsite);
    EXPECT_TRUE(run([&] { command.run(); }));
    // Three boxes: the question, the success, then the off-site failure with style 48.
    ASSERT_EQ(m_user.shown().size(), 3);
    EXPECT_EQ(m_user.shown()[1], Boxes::backedUp());
    const ShownMessage& failed = m_user.shown()[2];
    EXPECT_EQ(failed.title, u"Off-site copy failed"_s);
    EXPECT_EQ(failed.style, 48);
    EXPECT_TRUE(
        failed.text.startsWith(u"Your backup E:\\VH612042026.zip was made and checked, and "
                               u"it is good. Its off-site copy to nowhere:varnholt "
                               u"failed: "_s))
        << failed.text.toStdString();
    EXPECT_TRUE(
        failed.text.endsWith(u". Send it again with vh6backup --offsite "
                             u"E:\\VH612042026.zip."_s))
        << failed.text.toStdString();
    EXPECT_TRUE(QFile::exists(driveE() + u"/VH612042026.zip"_s));
    // The last detail line gives the archive's drive path, its canonical path, its readable size
    // and the word verified.
    EXPECT_EQ(m_user.details().last(),
              u"Archive: E:\\VH612042026.zip ("_s +
                  QFileInfo(driveE() + u"/VH612042026.zip"_s).canonicalFilePath() + u"), "_s +
                  ReadableSize(QFileInfo(driveE() + u"/VH612042026.zip"_s).size()) +
                  u", verified"_s);
}

}  // namespace
