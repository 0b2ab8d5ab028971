/*
 * Drives RestoreCommand end to end inside a CommandHost fixture. Each test sets the window's
 * source, queues the user's answers, runs the command, then checks the boxes shown, the busy
 * pointer, the data folder's listing and the database's rows. A table of cases walks the dialog
 * paths: no source, declined questions, and missing, foreign, cut-short or tool-made archives. The
 * RestoreSafety tests cover the safety copy of the current database (VH6-before-restore-…zip),
 * leftovers of a crashed program, and files changed or swapped mid-run. They also check ownership
 * and permissions. Timing comes from LibZipComponent callbacks fired at named points ("source
 * read", "writer chunk") and from engine subclasses, passed in a CommandContext built per test.
 */
#include "restore/RestoreCommand.h"

#include "platform/SettingsFile.h"
#include "support/CommandHost.h"
#include "support/QtPrinters.h"
#include "support/SampleDatabase.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <new>
#include <thread>

#include "platform/OpenFiles.h"
#include "support/InChild.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The box text of a restore refused because the database is in use. Three RestoreSafety tests
// expect it as the last box.
const QString kInUse527 =
    u"Error 527: Some of the files to process were skipped (not processed) during the operation "
    u"because of errors. The most likely cause for this is that Varnholt is open on a computer. "
    u"Please close Varnholt on all computers and try to restore your data again."_s;

// Opens the way from the host folder down to the data folder, and the files in it, to every user.
void openToEveryone(const QString& from, const QString& to) {
    // Walks upward from `to` while the path still starts with `from`, adding read, write and
    // search for others to each folder. For example, from=/t/h and to=/t/h/VH6/DATA touches DATA,
    // then VH6, then /t/h. The next path is /t, which fails startsWith, so the loop stops.
    for (QString folder = to; folder.startsWith(from) && folder.size() >= from.size();
         folder = QFileInfo(folder).path())
        QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther);
    TempHost::letEveryonePassTo(from);
    // Only the files directly in `to` gain read and write for others. Subfolders are not visited,
    // and files get no execute bit.
    for (const QFileInfo& file : QDir(to).entryInfoList(QDir::Files))
        QFile::setPermissions(file.filePath(),
                              file.permissions() | QFile::ReadOther | QFile::WriteOther);
}

// Switching to another user needs an effective uid of 0 and a setpriv on the path. Tests that call
// this skip otherwise, instead of failing on an unprivileged machine.
bool canRunAsNobody() {
    return ::geteuid() == 0 && !TestData::findTool({u"setpriv"_s}).isEmpty();
}

const QString kRestore503 =
    u"Error 503: The zip file could not be found on the specified drive. Please verify that the "
    u"drive is valid, and that the file exists."_s;

// One path through the restore dialog: how the source is made, the answers queued in order, the
// boxes expected, what run() must return, and whether the database must end up holding the
// archive's rows.
struct RestoreCase {
    const char* name;
    // Makes the source (a native path) and returns it; empty for none.
    std::function<QString(CommandHost&)> arrange;
    // Consumed one per box, in order. FollowsItsPath checks that none is left over.
    QList<Answer> answers;
    // Built from the source as shown to the user, because the question's text contains it.
    std::function<QList<ShownMessage>(const QString& shownSource)> boxes;
    bool ends;
    bool restored;
    // The literal "<outside>" means the box must show the arranged native path itself, for a
    // source that lies on no drive letter.
    QString shownSource;
};

void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the CommandHost fixture with a parameter. backupOnE and m_backedUp let any case or
// subclass make a known archive and compare against it.
class RestoreCommandTest : public CommandHost, public testing::WithParamInterface<RestoreCase> {
public:
    // A backup of a database with other rows than the current one, made by the component.
    QString backupOnE(const QString& name = u"VH612042026.zip"_s) {
        // The folder is removed and recreated, so a second call in the same test (RestoreSafety
        // does this) starts from a clean source.
        const QString folder = m_host.folder() + u"/backup-source"_s;
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // The 500 rows and the company name differ from the current database, so a restored file
        // can be told apart from the file it replaced.
        SampleDatabase::create(folder + u"/WQUENLO.MDB"_s, 500, u"Backed Up Ltd"_s);
        // Rows are read before zipping, from the file the archive will hold.
        m_backedUp = SampleDatabase::contents(folder + u"/WQUENLO.MDB"_s);
        LibZipComponent zip;
        // The archive is made through the same LibZipComponent the command uses. 0 is the success
        // result expected from it.
        EXPECT_EQ(zip.CreateArchive({driveE() + u'/' + name, folder, u"WQUENLO.MDB"_s}), 0);
        return driveE() + u'/' + name;
    }

    // Written into the database through the engine, the restored file holds these rows, not
    // these bytes.
    QStringList m_backedUp;
};

// One table row per run. The checks after run() apply to every path, including paths that stop at
// the first box.
TEST_P(RestoreCommandTest, FollowsItsPath) {
    const RestoreCase& c = GetParam();
    const QString source = c.arrange(*this);
    m_window.source = source;
    for (Answer answer : c.answers)
        m_user.setNextAnswer(answer);
    // Snapshots taken before the run: the settings bytes are compared at the end, and the database
    // bytes are compared where nothing is to be restored.
    const QByteArray settings = m_host.settingsBytes();
    const QByteArray before = TempHost::readFile(database());

    RestoreCommand command(m_context, nullptr);
    const bool ended = run([&] { command.run(); });

    const QString shown = c.shownSource == u"<outside>"_s ? source : c.shownSource;
    EXPECT_EQ(m_user.shown(), c.boxes(shown));
    // Ensures that the command asked as many questions as answers were queued. A path that stopped
    // early would leave answers unused.
    EXPECT_TRUE(m_user.allAnswersUsed());
    EXPECT_EQ(ended, c.ends);
    // The busy pointer must be back to normal after every path, and no box may be shown while it
    // is busy. Otherwise the pointer would sit over a modal question.
    EXPECT_FALSE(m_user.busy());
    for (const ShownMessage& box : m_user.shown())
        EXPECT_FALSE(box.busy) << box.title.toStdString();
    EXPECT_EQ(m_state.CurrentOperation, u"Restore"_s);
    if (source.isEmpty()) {
        EXPECT_EQ(m_user.busyChanges(), 0);  // the pointer is never touched
    }
    EXPECT_EQ(m_host.settingsBytes(), settings);  // a restore never writes the settings
    // The command must not alter the source it was given.
    EXPECT_EQ(m_window.source, source);
    if (c.restored)
        EXPECT_EQ(SampleDatabase::contents(database()), m_backedUp);
    else
        EXPECT_TRUE(TempHost::readFile(database()) == before);
    // A restore keeps the database it replaced; one that replaced nothing leaves nothing.
    const QStringList left =
        c.restored ? QStringList{u"VH6-before-restore-12042026.zip"_s, u"WQUENLO.MDB"_s}
                   : QStringList{u"WQUENLO.MDB"_s};
    // After a successful restore, the listing must hold exactly the safety copy and the database.
    // After a failed one, it must hold only the database.
    EXPECT_EQ(entries(dataFolder()), left);
}

// Every path that goes through both questions queues Yes, Yes, Ok: the restore question, the
// warning, then the final box. "archive missing" makes no file, so the 503 box comes only after
// both questions are answered. The tool-made archive stores the database under VH6/DATA and still
// restores.
const RestoreCase kCases[] = {
    {"no source picked",
     [](CommandHost&) { return QString(); },
     {Answer::Ok},
     [](const QString&) { return QList<ShownMessage>{Boxes::missingFile()}; },
     false,
     false,
     {}},
    {"no to the first question",
     [](CommandHost& h) { return static_cast<RestoreCommandTest&>(h).backupOnE(); },
     {Answer::No},
     [](const QString& s) { return QList<ShownMessage>{Boxes::restoreQuestion(s)}; },
     false,
     false,
     u"E:\\VH612042026.zip"_s},
    {"no to the warning",
     [](CommandHost& h) { return static_cast<RestoreCommandTest&>(h).backupOnE(); },
     {Answer::Yes, Answer::No},
     [](const QString& s) {
         return QList<ShownMessage>{Boxes::restoreQuestion(s), Boxes::restoreWarning()};
     },
     false,
     false,
     u"E:\\VH612042026.zip"_s},
    {"yes and yes",
     [](CommandHost& h) { return static_cast<RestoreCommandTest&>(h).backupOnE(); },
     {Answer::Yes, Answer::Yes, Answer::Ok},
     [](const QString& s) {
         return QList<ShownMessage>{Boxes::restoreQuestion(s), Boxes::restoreWarning(),
                                    Boxes::restored()};
     },
     true,
     true,
     u"E:\\VH612042026.zip"_s},
    {"archive missing",
     [](CommandHost& h) { return h.driveE() + u"/VH612042026.zip"_s; },
     {Answer::Yes, Answer::Yes, Answer::Ok},
     [](const QString& s) {
         return QList<ShownMessage>{Boxes::restoreQuestion(s), Boxes::restoreWarning(),
                                    Boxes::zipError(kRestore503, u"Restore error message"_s)};
     },
     false,
     false,
     u"E:\\VH612042026.zip"_s},
    {"archive without the database",
     [](CommandHost& h) {
         // Builds an archive whose only entry is NOTES.TXT. -j stores the entry without folders,
         // so the archive holds a file but not the database.
         const QString other = h.m_host.folder() + u"/other"_s;
         QDir().mkpath(other);
         TempHost::writeFile(other + u"/NOTES.TXT"_s, "notes");
         TestData::runTool(u"zip"_s,
                           {u"-qj"_s, h.driveE() + u"/notes.zip"_s, other + u"/NOTES.TXT"_s});
         return h.driveE() + u"/notes.zip"_s;
     },
     {Answer::Yes, Answer::Yes, Answer::Ok},
     [](const QString& s) {
         return QList<ShownMessage>{
             Boxes::restoreQuestion(s), Boxes::restoreWarning(),
             Boxes::zipError(u"Error 509: Nothing to do! Perhaps the VH6 file is not in the root "
                             u"folder?"_s)};
     },
     false,
     false,
     u"E:\\notes.zip"_s},
    {"archive cut short",
     [](CommandHost& h) {
         // Keeps the first half of a valid archive, so the archive's end is missing and the zip
         // component reports error 502.
         const QString archive = static_cast<RestoreCommandTest&>(h).backupOnE();
         const QByteArray whole = TempHost::readFile(archive);
         TempHost::writeFile(archive, whole.left(whole.size() / 2));
         return archive;
     },
     {Answer::Yes, Answer::Yes, Answer::Ok},
     [](const QString& s) {
         return QList<ShownMessage>{
             Boxes::restoreQuestion(s), Boxes::restoreWarning(),
             Boxes::zipError(u"Error 502: Premature end of the zip file encountered."_s)};
     },
     false,
     false,
     u"E:\\VH612042026.zip"_s},
    {"archive of another tool, under a folder",
     [](CommandHost& h) {
         // Unzips a backup into staging/VH6/DATA and zips VH6 again from the staging folder, so
         // the entry's path carries the VH6/DATA/ prefix. ours.zip is then removed, leaving only
         // tool.zip on E.
         auto& t = static_cast<RestoreCommandTest&>(h);
         const QString made = t.backupOnE(u"ours.zip"_s);
         const QString staging = h.m_host.folder() + u"/staging/VH6/DATA"_s;
         QDir().mkpath(staging);
         TestData::runTool(u"unzip"_s, {u"-q"_s, made, u"-d"_s, staging});
         TestData::runTool(u"zip"_s, {u"-qr"_s, h.driveE() + u"/tool.zip"_s, u"VH6"_s},
                           h.m_host.folder() + u"/staging"_s);
         QFile::remove(made);
         return h.driveE() + u"/tool.zip"_s;
     },
     {Answer::Yes, Answer::Yes, Answer::Ok},
     [](const QString& s) {
         return QList<ShownMessage>{Boxes::restoreQuestion(s), Boxes::restoreWarning(),
                                    Boxes::restored()};
     },
     true,
     true,
     u"E:\\tool.zip"_s},
    {"source outside every drive",
     [](CommandHost& h) {
         // Moves the archive into the host folder, which lies on no drive, under a name with a
         // space. That is the "<outside>" case.
         const QString archive = static_cast<RestoreCommandTest&>(h).backupOnE();
         const QString outside = h.m_host.folder() + u"/VH6 backup.zip"_s;
         QFile::rename(archive, outside);
         return outside;
     },
     {Answer::Yes, Answer::Yes, Answer::Ok},
     [](const QString& s) {
         return QList<ShownMessage>{Boxes::restoreQuestion(s), Boxes::restoreWarning(),
                                    Boxes::restored()};
     },
     true,
     true,
     u"<outside>"_s},
};

// Test names come from each case's name through TestData::testName, so a failure names the path
// rather than an index.
INSTANTIATE_TEST_SUITE_P(Paths, RestoreCommandTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RestoreCase>& info) {
                             return TestData::testName(info.param.name);
                         });

// Same fixture without the table. TEST_F here runs single scenarios that need their own setup.
class RestoreCommandEdges : public RestoreCommandTest {};

// Settings with drive D and an empty data folder put the database at D's root. The "old" bytes
// there must be replaced by the archive's rows.
TEST_F(RestoreCommandEdges, EmptyDataFolderIsTheDrivesRoot) {
    const QString archive = backupOnE();
    const QString d = m_host.addDrive(u'd');
    TempHost::writeFile(d + u"/WQUENLO.MDB"_s, "old");
    writeSettings(u"D"_s, QString(), u"WQUENLO.MDB"_s);
    m_window.source = archive;
    for (Answer a : {Answer::Yes, Answer::Yes, Answer::Ok})
        m_user.setNextAnswer(a);
    RestoreCommand command(m_context, nullptr);
    EXPECT_TRUE(run([&] { command.run(); }));
    EXPECT_EQ(SampleDatabase::contents(d + u"/WQUENLO.MDB"_s), m_backedUp);
}

// A single RestoreCommand is used twice. A failed first run (missing archive) must leave nothing
// that stops the second run from restoring.
TEST_F(RestoreCommandEdges, SecondAttemptAfterAFailureWorksWithoutRestarting) {
    RestoreCommand command(m_context, nullptr);
    m_window.source = driveE() + u"/missing.zip"_s;
    for (Answer a : {Answer::Yes, Answer::Yes, Answer::Ok})
        m_user.setNextAnswer(a);
    EXPECT_FALSE(run([&] { command.run(); }));
    m_window.source = backupOnE();
    for (Answer a : {Answer::Yes, Answer::Yes, Answer::Ok})
        m_user.setNextAnswer(a);
    EXPECT_TRUE(run([&] { command.run(); }));
    EXPECT_EQ(m_user.shown().last(), Boxes::restored());
    EXPECT_EQ(SampleDatabase::contents(database()), m_backedUp);
}

// Settings that name a server make the command ask its server question for a .bak source. One No
// ends the run after that single box.
TEST_F(RestoreCommandEdges, SqlServerModeAsksTheSqlServerQuestion) {
    writeSettings(u"C"_s, u"VH6\\DATA"_s, u"WQUENLO.MDB"_s, u"MYPC\\SQLEXPRESS"_s);
    m_window.source = driveE() + u"/VH6SQL12042026.bak"_s;
    m_user.setNextAnswer(Answer::No);
    RestoreCommand command(m_context, nullptr);
    EXPECT_FALSE(run([&] { command.run(); }));
    const QList<ShownMessage> expected = {
        {u"This procedure will restore your Varnholt SQL Server database file from "
         u"E:\\VH6SQL12042026.bak. Do you want to continue?"_s,
         u"Restore database?"_s, 68}};
    EXPECT_EQ(m_user.shown(), expected);
    // Shows that the mode was taken from the settings written above.
    EXPECT_TRUE(m_state.IsSqlServer);
}

// Back up with compaction, restore into an emptied data folder: every row comes back.
TEST_F(RestoreCommandEdges, RoundTripKeepsEveryRow) {
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "with compaction" : "without compaction");
        // E is emptied, so the backup lands under the fixed archive name used below and not under
        // a free name beside an older archive.
        QDir(driveE()).removeRecursively();
        QDir().mkpath(driveE());
        // Created under a temporary name and renamed into place, so the database file is entirely
        // new rather than opened over the old one.
        SampleDatabase::create(database() + u".new"_s, 4000);
        QFile::remove(database());
        QFile::rename(database() + u".new"_s, database());
        const QStringList rows = SampleDatabase::contents(database());
        const QByteArray bytes = TempHost::readFile(database());

        // Uses the fixture's backup path, so the round trip is made from the command's own
        // archive.
        ASSERT_TRUE(backUp(compress));

        // With no database left, the restore has nothing to keep, so any file found afterwards can
        // only come from the archive.
        QFile::remove(database());
        ASSERT_TRUE(entries(dataFolder()).isEmpty());
        m_window.source = driveE() + u"/VH612042026.zip"_s;
        for (Answer a : {Answer::Yes, Answer::Yes, Answer::Ok})
            m_user.setNextAnswer(a);
        RestoreCommand restore(m_context, nullptr);
        ASSERT_TRUE(run([&] { restore.run(); }));
        EXPECT_EQ(SampleDatabase::contents(database()), rows);
        EXPECT_TRUE(SampleDatabase::integrityOk(database()));
        // Only without compaction must the bytes be identical. A compacted file holds the same
        // rows in a different layout.
        if (!compress) {
            EXPECT_TRUE(TempHost::readFile(database()) == bytes);
        }
    }
}

// Restores over what a program that died left, and with archives that must not be put in place.
class RestoreSafety : public RestoreCommandTest {
public:
    // Starts a fresh ScriptedUser, so shown() and details() cover only this run. The context
    // parameter lets a test swap the zip components or the engine.
    bool restoreFrom(const QString& source, CommandContext& context) {
        m_window.source = source;
        m_user = ScriptedUser();
        for (Answer a : {Answer::Yes, Answer::Yes, Answer::Ok})
            m_user.setNextAnswer(a);
        RestoreCommand command(context, nullptr);
        return run([&] { command.run(); });
    }
    bool restoreFrom(const QString& source) { return restoreFrom(source, m_context); }

    // The database an archive holds, taken out with another tool.
    static QString unzipped(const QString& archive, const QTemporaryDir& into) {
        TestData::runTool(u"unzip"_s, {u"-qo"_s, archive, u"-d"_s, into.path()});
        return into.path() + u"/WQUENLO.MDB"_s;
    }

    // A data folder that holds only a database whose program died in the middle of a write.
    void crashInDataFolder(SampleDatabase::Crash crash) {
        QDir(dataFolder()).removeRecursively();
        QDir().mkpath(dataFolder());
        SampleDatabase::create(database(), 5000, u"Before The Crash Ltd"_s);
        SampleDatabase::dieMidWrite(database(), crash);
    }

    // The safety copy's name in the data folder. With suffix "-1" it is the next free name, used
    // when the plain one is taken.
    QString copyName(const QString& suffix = {}) const {
        return dataFolder() + u"/VH6-before-restore-12042026"_s + suffix + u".zip"_s;
    }
};

TEST_F(RestoreSafety, CrashedDatabaseIsReplacedWholeAndKept) {
    for (const SampleDatabase::Crash crash :
         {SampleDatabase::Crash::HotJournal, SampleDatabase::Crash::LiveLog}) {
        SCOPED_TRACE(crash == SampleDatabase::Crash::HotJournal ? "hot journal" : "live log");
        crashInDataFolder(crash);
        // The rows the crashed database yields once its side files are applied. The kept copy must
        // restore to exactly these.
        const QStringList old = SampleDatabase::recoveredContents(database());
        const QString archive = backupOnE();
        const QStringList archived =
            SampleDatabase::contents(m_host.folder() + u"/backup-source/WQUENLO.MDB"_s);

        ASSERT_TRUE(restoreFrom(archive));
        EXPECT_EQ(m_user.shown().last(), Boxes::restored());
        // Exactly the archive's file, with nothing beside it that the engine would apply to it.
        EXPECT_EQ(SampleDatabase::contents(database()), m_backedUp);
        // The old journal or log must not remain beside the new database, or the engine could
        // apply it to the restored file.
        EXPECT_EQ(SampleDatabase::sideFiles(database()), QStringList());
        EXPECT_EQ(SampleDatabase::recoveredContents(database()), archived);
        EXPECT_EQ(entries(dataFolder()),
                  (QStringList{QFileInfo(copyName()).fileName(), u"WQUENLO.MDB"_s}));

        // The replaced database is kept as it stood, with what it had committed, and restores.
        QTemporaryDir look;
        // The copy holds the old database with its side files, so recovering what was unzipped
        // gives back the committed rows.
        EXPECT_EQ(SampleDatabase::recoveredContents(unzipped(copyName(), look)), old);
        // Restoring the copy makes a second safety copy. Since the first one still exists, that
        // copy takes the -1 name.
        ASSERT_TRUE(restoreFrom(copyName()));
        EXPECT_EQ(SampleDatabase::contents(database()), old);
        EXPECT_TRUE(QFile::exists(copyName(u"-1"_s)));  // the free-name rule of backups
    }
}

// A database that nobody left mid-write is kept while the archive is taken out: stored as it is
// where the disk has room, and it restores like any backup.
TEST_F(RestoreSafety, ASettledDatabaseIsKeptWhileTheArchiveIsTakenOut) {
    // With a fresh 20000-row database that no crash has touched, the command keeps a copy while
    // extracting and reports it in one details line.
    QFile::remove(database());
    SampleDatabase::create(database(), 20000, u"Kept Beside Ltd"_s);
    const QByteArray old = TempHost::readFile(database());
    const QStringList oldRows = SampleDatabase::contents(database());
    const QString archive = backupOnE();

    ASSERT_TRUE(restoreFrom(archive));
    EXPECT_EQ(m_user.shown().last(), Boxes::restored());
    EXPECT_EQ(SampleDatabase::contents(database()), m_backedUp);
    EXPECT_EQ(entries(dataFolder()),
              (QStringList{QFileInfo(copyName()).fileName(), u"WQUENLO.MDB"_s}));
    // Exactly one details line, starting with the kept copy's native path.
    ASSERT_EQ(m_user.details().size(), 1);
    EXPECT_TRUE(m_user.details()[0].startsWith(u"Kept: C:\\VH6\\DATA\\"_s +
                                               QFileInfo(copyName()).fileName()))
        << m_user.details()[0].toStdString();
    // The window's results list tells of both runs, the extraction's first.
    EXPECT_EQ(m_window.results.filter(u"Process Completed"_s).size(), 2);
    // The copy is stored rather than compressed. For a 1,000,000-byte database, it must be at
    // least 1,000,000 bytes and under 1,020,000 (old + old/50).
    const qint64 kept = QFileInfo(copyName()).size();
    EXPECT_GE(kept, old.size());
    EXPECT_LT(kept, old.size() + old.size() / 50);
    // unzip -t checks every entry's CRC. A kept copy that fails here could not be restored.
    const TestData::ToolRun test = TestData::runTool(u"unzip"_s, {u"-tq"_s, copyName()});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();

    ASSERT_TRUE(restoreFrom(copyName()));
    EXPECT_EQ(SampleDatabase::contents(database()), oldRows);
}

TEST_F(RestoreSafety, ArchiveWithoutAUsableDatabaseChangesNothing) {
    // Zips the given bytes under the database's name into E:/bad.zip. The old archive is removed
    // first so zip does not add to it.
    const auto zipped = [this](const QByteArray& bytes) {
        const QString folder = m_host.folder() + u"/made"_s;
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        TempHost::writeFile(folder + u"/WQUENLO.MDB"_s, bytes);
        const QString archive = driveE() + u"/bad.zip"_s;
        QFile::remove(archive);
        TestData::runTool(u"zip"_s, {u"-qj"_s, archive, folder + u"/WQUENLO.MDB"_s});
        return archive;
    };
    SampleDatabase::create(m_host.folder() + u"/sound.mdb"_s, 20000);
    QByteArray damaged = TempHost::readFile(m_host.folder() + u"/sound.mdb"_s);
    // Overwrites 20000 bytes starting a third of the way in with a pattern (at*7), leaving the
    // header intact but the content damaged.
    for (qsizetype at = damaged.size() / 3; at < damaged.size() / 3 + 20000; ++at)
        damaged[at] = char(at * 7);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"text under the database's name", TestData::records(30000)},
        {"damaged database", damaged},
        {"empty file", QByteArray()},
    };
    // A crashed database with a hot journal. The refused restores must leave both files byte for
    // byte.
    SampleDatabase::dieMidWrite(database(), SampleDatabase::Crash::HotJournal);
    const QByteArray before = TempHost::readFile(database());
    const QByteArray journal = TempHost::readFile(database() + u"-journal"_s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each archive passes both questions, then gets error 3049 as the third box. No copy and
        // no other file may remain.
        EXPECT_FALSE(restoreFrom(zipped(c.bytes)));
        const QList<ShownMessage> expected = {
            Boxes::restoreQuestion(u"E:\\bad.zip"_s),
            Boxes::restoreWarning(),
            {u"Error 3049: E:\\bad.zip does not hold a usable database: its WQUENLO.MDB is "
             u"damaged or is not a database. Your database was not changed."_s,
             u"Restore error message"_s, 64}};
        EXPECT_EQ(m_user.shown(), expected);
        EXPECT_FALSE(m_user.busy());
        EXPECT_TRUE(TempHost::readFile(database()) == before);
        EXPECT_TRUE(TempHost::readFile(database() + u"-journal"_s) == journal);
        // Only the database and its journal. A safety copy made for a refused restore must not
        // remain.
        EXPECT_EQ(entries(dataFolder()), (QStringList{u"WQUENLO.MDB"_s, u"WQUENLO.MDB-journal"_s}));
    }
    // A settled database is copied while the archive is taken out: that copy goes with the
    // failed restore.
    QFile::remove(database() + u"-journal"_s);
    QFile::remove(database());
    // Rerun against a settled database, where the copy made during extraction has to be removed
    // after the refusal.
    SampleDatabase::create(database(), 20000);
    const QByteArray settled = TempHost::readFile(database());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", settled database");
        EXPECT_FALSE(restoreFrom(zipped(c.bytes)));
        EXPECT_EQ(m_user.shown().size(), 3);
        EXPECT_TRUE(TempHost::readFile(database()) == settled);
        EXPECT_EQ(entries(dataFolder()), QStringList{u"WQUENLO.MDB"_s});
    }
}

// The zip component over a disk that fills as soon as an archive is written.
struct FullDiskOnCreate : LibZipComponent {
    // Every archive creation reports 507 without writing anything.
    qint32 CreateArchive(const CreateRequest&) override { return 507; }
};

TEST_F(RestoreSafety, CopyThatCannotBeMadeChangesNothing) {
    const QString archive = backupOnE();
    // A database with a live log, so keeping it requires writing a copy, which FullDiskOnCreate
    // refuses.
    SampleDatabase::dieMidWrite(database(), SampleDatabase::Crash::LiveLog);
    const QStringList old = SampleDatabase::recoveredContents(database());
    FullDiskOnCreate full;
    // full takes both zip slots, so neither the extraction nor the copy beside it can write an
    // archive.
    CommandContext context{m_state, m_window, m_user,  m_program, m_drives,
                           full,    m_engine, m_clock, m_probes,  full};
    EXPECT_FALSE(restoreFrom(archive, context));
    const QList<ShownMessage> expected = {
        Boxes::restoreQuestion(u"E:\\VH612042026.zip"_s),
        Boxes::restoreWarning(),
        {u"Error 507: Your current database could not be kept in "
         u"C:\\VH6\\DATA\\VH6-before-restore-12042026.zip before the restore: The zip file cannot "
         u"be written. Your database was not changed."_s,
         u"Restore error message"_s, 64}};
    EXPECT_EQ(m_user.shown(), expected);
    EXPECT_FALSE(m_user.busy());
    // The rows after recovery are unchanged, so the side files were neither applied nor removed.
    EXPECT_EQ(SampleDatabase::recoveredContents(database()), old);
    EXPECT_FALSE(QFile::exists(copyName()));
    // Only the database and files named after it may be left: nothing from the failed copy.
    for (const QString& name : entries(dataFolder()))
        EXPECT_TRUE(name.startsWith(u"WQUENLO.MDB"_s)) << name.toStdString();
}

// A program that commits at the moment the safety copy reads the database, and is gone before the
// restore looks for users: it waits or is refused, and the copy is the database as last committed,
// never half of the one and half of the other.
TEST_F(RestoreSafety, ACommitWhileTheCopyIsReadNeverTearsIt) {
    const QString archive = backupOnE();
    QFile::remove(database());
    SampleDatabase::create(database(), 20000, u"Before The Commit Ltd"_s);
    const QStringList before = SampleDatabase::contents(database());
    // Rewrites every note with a random-length hex string, so a copy holding part of this commit
    // and part of the old rows would show in contents().
    const QString update =
        u"UPDATE Invoices SET Notes = printf('rewritten %d %s', InvoiceID, "
        u"hex(randomblob(InvoiceID % 300)))"_s;
    // Applies the same update to a separate copy, to learn what the rows would be if the commit
    // did land.
    QTemporaryDir other;
    QFile::copy(database(), other.path() + u"/WQUENLO.MDB"_s);
    ASSERT_TRUE(SampleDatabase::execute(other.path() + u"/WQUENLO.MDB"_s, update));
    const QStringList committed = SampleDatabase::contents(other.path() + u"/WQUENLO.MDB"_s);

    QByteArray said;
    std::once_flag once;
    // Runs once, at the first "source read" point of the copy. timeout=0 makes the external
    // connection fail at once on a lock instead of waiting, and prints either committed or the
    // error text.
    LibZipComponent besideZip([&](std::string_view where) {
        if (where != "source read")
            return;
        std::call_once(once, [&] {
            said = TestData::runTool(
                       u"python3"_s,
                       {u"-c"_s,
                        u"import sqlite3, sys\n"
                        u"c = sqlite3.connect(sys.argv[1], timeout=0, isolation_level=None)\n"
                        u"try:\n"
                        u"    c.execute(sys.argv[2])\n"
                        u"    print('committed')\n"
                        u"except sqlite3.Error as e:\n"
                        u"    print(e)\n"
                        u"c.close()\n"_s,
                        database(), update})
                       .output.trimmed();
        });
    });
    // Only the beside-zip slot gets the hooked component, so the hook fires while the current
    // database is being copied, not while the archive is extracted.
    CommandContext context{m_state, m_window, m_user,  m_program, m_drives,
                           m_zip,   m_engine, m_clock, m_probes,  besideZip};
    EXPECT_TRUE(restoreFrom(archive, context));
    EXPECT_EQ(m_user.shown().last(), Boxes::restored());
    // Held with the engine's lock while it was read: the commit could not land.
    EXPECT_EQ(said, "database is locked");
    // Whatever the outcome of the commit, the kept copy must be whole and equal to exactly one of
    // the two states.
    QTemporaryDir look;
    const QString kept = unzipped(copyName(), look);
    EXPECT_TRUE(SampleDatabase::integrityOk(kept));
    EXPECT_EQ(SampleDatabase::contents(kept), said == "committed" ? committed : before);
}

// While the archive is taken out, a user who may write the data folder swaps the restore's
// scratch folder for a link to a folder of their own, whose WQUENLO.MDB leads to a file of root's.
// The run reaches its folder through its descriptor: the file keeps its owner, and the database
// is the one the archive holds.
TEST_F(RestoreSafety, AScratchFolderSwappedForALinkLeadsNowhere) {
    if (!canRunAsNobody())
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    const QString archive = backupOnE();
    openToEveryone(m_host.folder(), dataFolder());
    // The database goes to the uid the swap runs as, so that user can write in the data folder and
    // own the file.
    ASSERT_EQ(::chown(QFile::encodeName(database()).constData(), 65534, 65534), 0);
    QTemporaryDir victimFolder;
    // A root-owned file with mode 0600 in a folder others can read. Its owner, mode and content
    // are checked after the run.
    const QString victim = victimFolder.path() + u"/shadow"_s;
    TempHost::writeFile(victim, "root:secret");
    ::chmod(QFile::encodeName(victim).constData(), 0600);
    ::chmod(QFile::encodeName(victimFolder.path()).constData(), 0755);

    QByteArray said;
    std::once_flag once;
    // Fires once, on the first chunk written during extraction, while the scratch folder exists.
    LibZipComponent zip([&](std::string_view where) {
        if (where != "writer chunk")
            return;
        std::call_once(once, [&] {
            // For each .vh6backup-* folder in the data folder: move it aside, make a folder
            // holding a link named WQUENLO.MDB to the file given as $1, and put a link to that
            // folder at the scratch folder's name. Prints swapped when this is done.
            const QString swap =
                u"for f in \"$0\"/.vh6backup-*; do [ -d \"$f\" ] || continue; "
                u"mv \"$f\" \"$0/taken\" && mkdir \"$0/evil\" && "
                u"ln -s \"$1\" \"$0/evil/WQUENLO.MDB\" && ln -s \"$0/evil\" \"$f\" && "
                u"echo swapped; done"_s;
            // Runs as uid and gid 65534 with no extra groups, so only what that user may do in the
            // data folder takes effect.
            said = TestData::runTool(TestData::findTool({u"setpriv"_s}),
                                     {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                                      u"sh"_s, u"-c"_s, swap, dataFolder(), victim})
                       .output.trimmed();
        });
    });
    CommandContext context{m_state, m_window, m_user,  m_program, m_drives,
                           zip,     m_engine, m_clock, m_probes,  m_besideZip};
    // The result is not checked. What matters is that the file outside the data folder is
    // untouched and the database is correct.
    restoreFrom(archive, context);
    EXPECT_EQ(said, "swapped");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
    // Owner, mode and bytes all unchanged, so nothing was written through the link.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(TempHost::readFile(victim), "root:secret");
    // The database must be a regular file, not the link left in the scratch folder.
    EXPECT_FALSE(QFileInfo(database()).isSymLink());
    EXPECT_EQ(m_user.shown().last(), Boxes::restored());
    EXPECT_EQ(SampleDatabase::contents(database()), m_backedUp);
}

// While the archive is taken out, the file at the database's name becomes another (a file put in
// its place), or the database is given another owner: the restore writes nothing, and says why.
TEST_F(RestoreSafety, ADatabaseThatChangesUnderTheRestoreIsNeverWritten) {
    // Each change runs at the first written chunk of the extraction. The expected text names what
    // changed.
    struct Change {
        const char* name;
        std::function<void(const QString& database)> make;
        QString text;
    };
    const QList<Change> changes = {
        {"a file put at its name",
         [](const QString& database) {
             // Moves the database aside and puts a different file at its name, so the path now
             // leads to another inode.
             QFile::rename(database, database + u".moved"_s);
             TempHost::writeFile(database, "put here meanwhile");
         },
         u"Error 3051: 'C:\\VH6\\DATA\\WQUENLO.MDB' is no longer the file this run opened. "
         u"Your database was not changed."_s},
        {"another owner",
         [](const QString& database) {
             (void)::chown(QFile::encodeName(database).constData(), 4242, 4242);
         },
         u"Error 3051: 'C:\\VH6\\DATA\\WQUENLO.MDB' was given another owner while this run "
         u"held it. Your database was not changed."_s},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // Giving a file to uid 4242 needs root. Without it, only the first change is tested.
        if (::geteuid() != 0 && QByteArray(change.name) == "another owner")
            continue;
        // A fresh data folder and archive for each change, so the second run does not see what the
        // first one left.
        QDir(dataFolder()).removeRecursively();
        QDir().mkpath(dataFolder());
        SampleDatabase::create(database(), 5000, u"Current Ltd"_s);
        const QStringList rows = SampleDatabase::contents(database());
        const QString archive = backupOnE();
        std::once_flag once;
        // The once_flag is declared inside the loop, so each change fires once per run.
        LibZipComponent zip([&](std::string_view where) {
            if (where == "writer chunk")
                std::call_once(once, [&] { change.make(database()); });
        });
        CommandContext context{m_state, m_window, m_user,  m_program, m_drives,
                               zip,     m_engine, m_clock, m_probes,  m_besideZip};
        EXPECT_FALSE(restoreFrom(archive, context));
        EXPECT_EQ(m_user.shown().last(),
                  (ShownMessage{change.text, u"Restore error message"_s, 64}));
        // Where the file was moved, the one put at its name must be untouched, and the original
        // rows must be under .moved.
        const bool moved = QFile::exists(database() + u".moved"_s);
        if (moved) {
            EXPECT_EQ(TempHost::readFile(database()), "put here meanwhile");
        }
        const QString original = moved ? database() + u".moved"_s : database();
        EXPECT_EQ(SampleDatabase::contents(original), rows);
        EXPECT_TRUE(SampleDatabase::integrityOk(original));
        // No safety copy may remain after the refusal.
        EXPECT_EQ(QDir(dataFolder()).entryList({u"VH6-before-restore-*"_s}), QStringList());
    }
}

// The engine, but memory runs out on the thread that keeps the current database: a fault that
// cannot be caused there for real. No copy means no restore.
struct NoMemoryBeside : SqliteEngine {
    // Captured on the thread that constructs the engine. In the test below, that is the test's own
    // thread.
    std::thread::id caller = std::this_thread::get_id();
    // Throws only when called from another thread, the one that keeps the current database. Calls
    // from the constructing thread reach SqliteEngine unchanged.
    Result<void> settleDatabase(const QString& path) override {
        if (std::this_thread::get_id() != caller)
            throw std::bad_alloc();
        return SqliteEngine::settleDatabase(path);
    }
};

TEST_F(RestoreSafety, ACopyThatFailsOnItsThreadStopsTheRestore) {
    const QString archive = backupOnE();
    const QByteArray before = TempHost::readFile(database());
    NoMemoryBeside engine;
    CommandContext context{m_state, m_window, m_user,  m_program, m_drives,
                           m_zip,   engine,   m_clock, m_probes,  m_besideZip};
    // The exception must become a refusal with error 999, not escape the command.
    EXPECT_FALSE(restoreFrom(archive, context));
    const QList<ShownMessage> expected = {
        Boxes::restoreQuestion(u"E:\\VH612042026.zip"_s),
        Boxes::restoreWarning(),
        {u"Error 999: Your current database could not be kept in "
         u"C:\\VH6\\DATA\\VH6-before-restore-12042026.zip before the restore: An unexpected error "
         u"occurred. Your database was not changed."_s,
         u"Restore error message"_s, 64}};
    EXPECT_EQ(m_user.shown(), expected);
    EXPECT_FALSE(m_user.busy());
    EXPECT_TRUE(TempHost::readFile(database()) == before);
    // Only the database remains: no copy, and no partial archive.
    EXPECT_EQ(entries(dataFolder()), QStringList{u"WQUENLO.MDB"_s});
}

// A restore refused once its safety copy is made (here a log that appears beside the database
// while the copy reads it, as a program that opened it meanwhile would leave) changes nothing and
// leaves no copy behind: the database it holds is still in place.
TEST_F(RestoreSafety, ARestoreRefusedAfterItsCopyLeavesNoCopy) {
    const QString archive = backupOnE();
    const QByteArray before = TempHost::readFile(database());
    const QString log = database() + u"-wal"_s;
    // On the first read of the database for the copy, an empty -wal file appears beside it. The
    // restore must then refuse with 527.
    LibZipComponent besideZip([&](std::string_view where) {
        if (where == "source read" && !QFile::exists(log))
            TempHost::writeFile(log, {});
    });
    CommandContext context{m_state, m_window, m_user,  m_program, m_drives,
                           m_zip,   m_engine, m_clock, m_probes,  besideZip};
    EXPECT_FALSE(restoreFrom(archive, context));
    const QList<ShownMessage> expected = {Boxes::restoreQuestion(u"E:\\VH612042026.zip"_s),
                                          Boxes::restoreWarning(), Boxes::zipError(kInUse527)};
    EXPECT_EQ(m_user.shown(), expected);
    EXPECT_FALSE(m_user.busy());
    EXPECT_TRUE(TempHost::readFile(database()) == before);
    // The log this test made is left in place. The copy made before the refusal is gone.
    EXPECT_EQ(entries(dataFolder()), (QStringList{u"WQUENLO.MDB"_s, u"WQUENLO.MDB-wal"_s}));
    // No "Kept" detail line, because the copy was removed rather than reported.
    for (const QString& line : m_user.details())
        EXPECT_FALSE(line.startsWith(u"Kept"_s)) << line.toStdString();
}

// Someone who may write the data folder puts a file of their own at the safety copy's name once
// the copy is made, and opens the database: the refused restore removes only what it made.
struct PlantsAtTheCopy : SqliteEngine {
    // The safety copy's path, set by the test before the run.
    QString copy;
    // mutable so the const isInUse override can record that the swap happened.
    mutable bool planted = false;
    // The first call made after the copy exists puts a file owned by 65534 at the copy's name
    // through rename, then reports the database in use. Every other call defers to SqliteEngine.
    bool isInUse(const QString& path) const override {
        if (planted || !QFileInfo::exists(copy))
            return SqliteEngine::isInUse(path);
        const QString theirs = copy + u".theirs"_s;
        TempHost::writeFile(theirs, "theirs");
        EXPECT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        EXPECT_EQ(
            ::rename(QFile::encodeName(theirs).constData(), QFile::encodeName(copy).constData()),
            0);
        planted = true;
        return true;
    }
};

TEST_F(RestoreSafety, ARefusedRestoreRemovesOnlyTheCopyItMade) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make another user's file";
    const QString archive = backupOnE();
    const QByteArray before = TempHost::readFile(database());
    PlantsAtTheCopy engine;
    engine.copy = copyName();
    CommandContext context{m_state, m_window, m_user,  m_program, m_drives,
                           m_zip,   engine,   m_clock, m_probes,  m_besideZip};
    EXPECT_FALSE(restoreFrom(archive, context));
    // Without the plant, the checks below would pass for the wrong reason.
    ASSERT_TRUE(engine.planted);
    EXPECT_EQ(m_user.shown().last(), Boxes::zipError(kInUse527));
    EXPECT_TRUE(TempHost::readFile(database()) == before);
    // The file at the copy's name is still the one put there, with its owner, so the cleanup
    // removed only what the run made.
    EXPECT_EQ(TempHost::readFile(copyName()), "theirs");
    EXPECT_EQ(QFileInfo(copyName()).ownerId(), 65534u);
}

// With no database in place, nothing is kept and the listing holds only the restored file.
TEST_F(RestoreSafety, NoCurrentDatabaseLeavesNothingToKeep) {
    const QString archive = backupOnE();
    QFile::remove(database());
    ASSERT_TRUE(restoreFrom(archive));
    EXPECT_EQ(SampleDatabase::contents(database()), m_backedUp);
    EXPECT_EQ(entries(dataFolder()), QStringList{u"WQUENLO.MDB"_s});
}

// A database given uid 4242, gid 4343 and mode 0640 must keep all three after being replaced.
TEST_F(RestoreSafety, ReplacedDatabaseKeepsItsOwnerGroupAndPermissions) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a privileged process may give a file away";
    const QString archive = backupOnE();
    const QByteArray path = QFile::encodeName(database());
    ASSERT_EQ(::chown(path.constData(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(path.constData(), 0640), 0);
    ASSERT_TRUE(restoreFrom(archive));
    struct stat after {};
    ASSERT_EQ(::stat(path.constData(), &after), 0);
    EXPECT_EQ(after.st_uid, 4242u);
    EXPECT_EQ(after.st_gid, 4343u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(SampleDatabase::contents(database()), m_backedUp);
}

// The host crashed and the user moved its damaged database away: what it left beside it goes into
// the safety copy and never meets the restored database.
TEST_F(RestoreSafety, SideFilesWhoseDatabaseIsGoneNeverMeetTheRestoredOne) {
    for (const SampleDatabase::Crash crash :
         {SampleDatabase::Crash::HotJournal, SampleDatabase::Crash::LiveLog}) {
        SCOPED_TRACE(crash == SampleDatabase::Crash::HotJournal ? "hot journal" : "live log");
        crashInDataFolder(crash);
        // Captured before the move, because sideFiles looks beside the database path.
        const QStringList sides = SampleDatabase::sideFiles(database());
        const QString moved = m_host.folder() + u"/moved-away.mdb"_s;
        QFile::remove(moved);
        // Leaves the side files in the data folder with no database beside them.
        ASSERT_TRUE(QFile::rename(database(), moved));
        const QString archive = backupOnE();

        ASSERT_TRUE(restoreFrom(archive));
        EXPECT_EQ(m_user.shown().last(), Boxes::restored());
        EXPECT_EQ(SampleDatabase::contents(database()), m_backedUp);
        EXPECT_EQ(SampleDatabase::sideFiles(database()), QStringList());
        EXPECT_EQ(SampleDatabase::recoveredContents(database()),
                  SampleDatabase::contents(m_host.folder() + u"/backup-source/WQUENLO.MDB"_s));
        EXPECT_EQ(entries(dataFolder()),
                  (QStringList{QFileInfo(copyName()).fileName(), u"WQUENLO.MDB"_s}));
        QStringList kept;
        for (const QString& side : sides)
            kept.append(QFileInfo(side).fileName());
        // unzip -Z1 lists the entry names one per line. The copy must hold exactly the side files,
        // in that order, and no database, since none was there.
        EXPECT_EQ(QString::fromUtf8(TestData::runTool(u"unzip"_s, {u"-Z1"_s, copyName()}).output)
                      .split(u'\n', Qt::SkipEmptyParts),
                  kept);
    }
}

// A safety copy of a database the engine could not open holds its side files: a restore of it
// gives back what the host had committed, as the host's next start would have.
TEST_F(RestoreSafety, ACopyWithSideFilesGivesBackWhatWasCommitted) {
    for (const SampleDatabase::Crash crash :
         {SampleDatabase::Crash::HotJournal, SampleDatabase::Crash::LiveLog}) {
        SCOPED_TRACE(crash == SampleDatabase::Crash::HotJournal ? "hot journal" : "live log");
        QTemporaryDir crashed;
        const QString old = crashed.path() + u"/WQUENLO.MDB"_s;
        SampleDatabase::create(old, 5000, u"Crashed Ltd"_s);
        SampleDatabase::dieMidWrite(old, crash);
        const QStringList committed = SampleDatabase::recoveredContents(old);
        // The archive is named like a safety copy and holds a crashed database with its side
        // files, as a copy of an unopenable database would.
        const QString archive = driveE() + u"/VH6-before-restore-12012026.zip"_s;
        QFile::remove(archive);
        // -j stores the database and side files at the archive's root, with no folders.
        TestData::runTool(u"zip"_s,
                          QStringList{u"-qj"_s, archive, old} + SampleDatabase::sideFiles(old));

        ASSERT_TRUE(restoreFrom(archive));
        EXPECT_EQ(m_user.shown().last(), Boxes::restored());
        EXPECT_EQ(SampleDatabase::sideFiles(database()), QStringList());
        // The restored database holds what the side files committed, and no side file is left
        // beside it.
        EXPECT_EQ(SampleDatabase::contents(database()), committed);
        EXPECT_TRUE(SampleDatabase::integrityOk(database()));
    }
}

// The side files of a connection that is open are its own: another user's session, seen through
// the locks it holds, keeps the restore and the settling from touching anything.
TEST_F(RestoreSafety, SideFilesOfAnOpenConnectionAreNeverTouched) {
    const bool nobody = canRunAsNobody();
    const QString archive = backupOnE();
    if (nobody)
        openToEveryone(m_host.folder(), dataFolder());
    // A separate process keeps the database open in log mode, as user 65534 where possible. Its
    // -shm and -wal files belong to that open connection.
    const std::unique_ptr<QProcess> holder = SampleDatabase::holdInLogMode(database(), nobody);
    ASSERT_TRUE(holder);
    const QByteArray before = TempHost::readFile(database());
    const QByteArray log = TempHost::readFile(database() + u"-wal"_s);
    // A non-empty log shows that the holder has uncommitted pages beside the database.
    ASSERT_FALSE(log.isEmpty());

    EXPECT_FALSE(restoreFrom(archive));
    const QList<ShownMessage> expected = {Boxes::restoreQuestion(u"E:\\VH612042026.zip"_s),
                                          Boxes::restoreWarning(), Boxes::zipError(kInUse527)};
    EXPECT_EQ(m_user.shown(), expected);
    // Settling is refused too, and it must leave the holder's files unchanged.
    EXPECT_FALSE(m_engine.settleDatabase(database()));
    EXPECT_TRUE(TempHost::readFile(database()) == before);
    EXPECT_TRUE(TempHost::readFile(database() + u"-wal"_s) == log);
    EXPECT_EQ(entries(dataFolder()),
              (QStringList{u"WQUENLO.MDB"_s, u"WQUENLO.MDB-shm"_s, u"WQUENLO.MDB-wal"_s}));

    // Seen by a third user, who cannot look into the holder's open files: its locks tell.
    if (nobody) {
        // A child process switches to uid and gid 4242. It cannot see the holder's open files, so
        // it may only learn of the connection through the locks. "open " must not appear, only "in
        // use".
        const std::optional<QByteArray> seen = InChild::run([&] {
            if (::setresgid(4242, 4242, 4242) != 0 || ::setresuid(4242, 4242, 4242) != 0)
                return QByteArray("no user");
            return QByteArray(IsOpenByAnotherProcess(database()) ? "open " : "") +
                   (m_engine.isInUse(database()) ? "in use" : "free");
        });
        EXPECT_EQ(seen, QByteArray("in use"));
    }

    // The holder's commit is still there once it closes as it should.
    holder->closeWriteChannel();
    ASSERT_TRUE(holder->waitForFinished(20000));
    EXPECT_EQ(SampleDatabase::sideFiles(database()), QStringList());
    // The holder's commit, marked "|held", is in the database once its log has been applied.
    EXPECT_TRUE(SampleDatabase::contents(database()).join(u'\n').contains(u"|held"_s));
    EXPECT_TRUE(SampleDatabase::integrityOk(database()));
}

// Another user who may write the database and its folder restores into the file itself: it
// stays the owner's, with its mode and inode. Where no database the engine can open is there, the
// restored file takes the name instead, and one who may not give it the owner of what was there
// would leave the owner a database they can no longer write: refused before anything changes.
TEST_F(RestoreSafety, AnotherUserRestoresIntoTheFileAndNeverTakesItFromItsOwner) {
    if (!canRunAsNobody())
        GTEST_SKIP() << "needs root to run as other users";
    const QString archive = backupOnE();
    openToEveryone(m_host.folder(), dataFolder());
    openToEveryone(m_host.folder(), driveE());
    const QByteArray path = QFile::encodeName(database());
    // Runs the whole restore in a child that has become another user, and returns the text of the
    // last box it saw.
    const auto restoreAsNobody = [&] {
        return InChild::run([&] {
            if (!InChild::becomeNobody())
                return QByteArray("no user");
            restoreFrom(archive);
            return m_user.shown().last().text.toUtf8();
        });
    };
    // The database is owned by 4242 and writable by all, so the child may write into it but may
    // not take it over.
    ASSERT_EQ(::chown(path.constData(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(path.constData(), 0666), 0);
    const struct stat before = StatOf(database());

    EXPECT_EQ(restoreAsNobody(), Boxes::restored().text.toUtf8());
    const struct stat after = StatOf(database());
    // The same inode, owner and mode show that the restore wrote into the existing file rather
    // than replacing it.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 4242u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(SampleDatabase::contents(database()), m_backedUp);

    // Removes the safety copy and anything else, leaving only the database for the second run.
    for (const QString& made : entries(dataFolder()))
        if (made != u"WQUENLO.MDB"_s)
            QFile::remove(dataFolder() + u'/' + made);
    // 4096 bytes that are not a database. The restored file would have to take the name and be
    // given owner 4242, which the child cannot do, so error 70 is shown first.
    TempHost::writeFile(database(), QByteArray(4096, 'x'));
    EXPECT_EQ(restoreAsNobody(),
              QByteArray("Error 70: The restored database cannot be given the owner of "
                         "C:\\VH6\\DATA\\WQUENLO.MDB, who could then no longer use it. "
                         "Restore it as that user. Your database was not changed."));
    // Content, owner and listing all unchanged: the refusal came before anything was written.
    EXPECT_TRUE(TempHost::readFile(database()) == QByteArray(4096, 'x'));
    EXPECT_EQ(StatOf(database()).st_uid, 4242u);
    EXPECT_EQ(entries(dataFolder()), QStringList{u"WQUENLO.MDB"_s});
}

}  // namespace
