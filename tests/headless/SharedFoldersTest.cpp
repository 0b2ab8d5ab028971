// A run as root, or as one member of the office group, in folders that other users may write:
// what they plant there while it works is never followed, what it makes is never readable by
// more users than the database, and a root run works as the owner of the settings.
#include "headless/HeadlessHost.h"
#include "platform/AdministratorSettings.h"
#include "platform/OwnFiles.h"
#include "support/SampleDatabase.h"
#include "support/TempHost.h"
#include "support/TestData.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kVarnholt = 4242;  // owns the database, as the host's own account
constexpr uid_t kClerk = 4243;     // another member of the office group

const QByteArray kBackedUp =
    "Success!: Database backed up successfully. You may now start Varnholt.\n";

bool asOthersPossible() {
    return ::geteuid() == 0 && !TestData::findTool({u"setpriv"_s}).isEmpty();
}

// A file readable by its owner alone (root's, or the account a run works as), that a planted
// link leads to.
struct Victim {
    QTemporaryDir dir;
    uid_t owner;
    QString file() const { return dir.path() + u"/shadow"_s; }
    explicit Victim(uid_t owner = 0) : owner(owner) {
        TempHost::writeFile(file(), "root:secret");
        ::chmod(QFile::encodeName(file()).constData(), 0600);
        ::chown(QFile::encodeName(file()).constData(), owner, owner);
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    }
    void expectUntouched() const {
        const struct stat st = StatOf(file());
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(TempHost::readFile(file()), "root:secret");
    }
};

class SharedFolders : public testing::Test, public HeadlessHost {
protected:
    void SetUp() override {
        // Other users reach the host folder as they would under /srv.
        ::chmod(QFile::encodeName(m_host.folder()).constData(), 0755);
    }

    // The program as another user, with the groups given, a runtime folder of that user's own.
    Outcome runAs(uid_t uid, const QStringList& groups, const QStringList& arguments) {
        QTemporaryDir runtime;
        ::chown(QFile::encodeName(runtime.path()).constData(), uid, uid);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
        process.setProcessEnvironment(environment);
        QStringList line = {u"--reuid="_s + QString::number(uid),
                            u"--regid="_s + QString::number(uid)};
        line += groups.isEmpty() ? QStringList{u"--clear-groups"_s}
                                 : QStringList{u"--groups="_s + groups.join(u',')};
        process.start(TestData::findTool({u"setpriv"_s}),
                      line + QStringList{kProgram, u"--host"_s, m_host.folder()} + arguments);
        if (!process.waitForFinished(120000))
            return {};
        return {process.exitCode(), process.readAllStandardOutput(),
                process.readAllStandardError()};
    }

    QString archiveOnE() const { return m_e + u'/' + today(); }
};

// The set-up the README recommends: the database belongs to the host's account and the office
// group, and a clerk of that group runs the backup and the restore. The engine compacts and
// restores the database in its own file: it keeps its inode, owner, group and mode.
TEST_F(SharedFolders, AGroupMemberCompactsAndRestoresTheDatabaseInItsOwnFile) {
    if (!asOthersPossible())
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    const QByteArray before = TempHost::readFile(database());
    const QStringList rows = SampleDatabase::contents(database());
    ChownTree(m_c, kVarnholt, kVarnholt);
    ::chmod(QFile::encodeName(data()).constData(), 02770);
    ::chmod(QFile::encodeName(database()).constData(), 0660);
    ::chmod(QFile::encodeName(m_e).constData(), 0777);
    ::chmod(QFile::encodeName(m_host.folder()).constData(), 0777);
    ::chmod(QFile::encodeName(m_host.settingsFile()).constData(), 0666);

    const struct stat held = StatOf(database());

    const Outcome r = runAs(kClerk, {QString::number(kVarnholt)}, {u"--backup"_s, u"--compact"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(kBackedUp)) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("Not compacted")) << r.out.toStdString();
    ExpectTheSameFile(database(), held);
    EXPECT_EQ(held.st_uid, kVarnholt);
    EXPECT_EQ(held.st_mode & 07777, 0660u);
    EXPECT_LT(StatOf(database()).st_size, before.size());
    EXPECT_TRUE(SampleDatabase::integrityOk(database()));
    EXPECT_EQ(SampleDatabase::contents(database()), rows);
    ASSERT_TRUE(QFileInfo::exists(archiveOnE()));
    QTemporaryDir look;
    TestData::runTool(u"unzip"_s, {u"-qo"_s, archiveOnE(), u"-d"_s, look.path()});
    EXPECT_EQ(SampleDatabase::contents(look.path() + u"/WQUENLO.MDB"_s), rows);
    // No more readable than the database: the office group's, and nobody else's.
    const struct stat archive = StatOf(archiveOnE());
    EXPECT_EQ(archive.st_mode & 0777, 0640u);
    EXPECT_EQ(archive.st_gid, kVarnholt);
    EXPECT_EQ(QDir(data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{u"WQUENLO.MDB"_s});

    ASSERT_TRUE(SampleDatabase::execute(database(), u"DELETE FROM Invoices"_s));
    const QStringList emptied = SampleDatabase::contents(database());
    const Outcome restored =
        runAs(kClerk, {QString::number(kVarnholt)}, {u"--restore"_s, archiveOnE(), u"--yes"_s});
    EXPECT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    ExpectTheSameFile(database(), held);
    EXPECT_TRUE(SampleDatabase::integrityOk(database()));
    EXPECT_EQ(SampleDatabase::contents(database()), rows);
    const QStringList kept = QDir(data()).entryList({u"VH6-before-restore-*.zip"_s}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QTemporaryDir keptCopy;
    TestData::runTool(u"unzip"_s,
                      {u"-qo"_s, data() + u'/' + kept.first(), u"-d"_s, keptCopy.path()});
    EXPECT_EQ(SampleDatabase::contents(keptCopy.path() + u"/WQUENLO.MDB"_s), emptied);
}

// A program inside a write transaction while the night's backup runs: the backup archives the
// rows as last committed, names the program, leaves the compaction for another night and
// succeeds; the program's commit then lands.
TEST_F(SharedFolders, ANightBesideAWriterArchivesWhatWasCommitted) {
    const QStringList rows = SampleDatabase::contents(database());
    QTemporaryDir go;
    const QString script =
        uR"py(
import os, sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=30)
c.execute('BEGIN IMMEDIATE')
c.execute("INSERT INTO Customers (Name, City) VALUES ('Not yet', 'Hull')")
print('holding', flush=True)
while not os.path.exists(sys.argv[2]):
    time.sleep(0.02)
c.execute('COMMIT')
print('committed', flush=True)
)py"_s;
    QProcess writer;
    writer.setProcessChannelMode(QProcess::MergedChannels);
    writer.start(u"/usr/bin/python3"_s, {u"-c"_s, script, database(), go.path() + u"/go"_s});
    ASSERT_TRUE(writer.waitForReadyRead(10000));
    ASSERT_EQ(writer.readLine().trimmed(), "holding") << writer.readAll().toStdString();

    const Outcome r = run({u"--backup"_s, u"--compact"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(kBackedUp)) << r.out.toStdString();
    EXPECT_TRUE(
        r.out.contains("\nNot compacted: C:\\VH6\\DATA\\WQUENLO.MDB is in use by python3 "
                       "(process " +
                       QByteArray::number(writer.processId()) + ", user "))
        << r.out.toStdString();
    EXPECT_TRUE(
        r.out.contains(": the archive holds what was last committed, and the database is "
                       "compacted on a night when nobody uses it.\n"))
        << r.out.toStdString();
    QTemporaryDir look;
    TestData::runTool(u"unzip"_s, {u"-qo"_s, archiveOnE(), u"-d"_s, look.path()});
    EXPECT_EQ(SampleDatabase::contents(look.path() + u"/WQUENLO.MDB"_s), rows);

    TempHost::writeFile(go.path() + u"/go"_s, {});
    ASSERT_TRUE(writer.waitForFinished(20000));
    EXPECT_EQ(writer.readAll().trimmed(), "committed");
    EXPECT_EQ(SampleDatabase::contents(database()).filter(u"|Not yet|Hull"_s).size(), 1);
}

// A journal that a killed writer left, empty or with a zeroed header, is no program: the engine
// never applies it, nobody holds it, and the night compacts as any other.
TEST_F(SharedFolders, AStaleJournalIsNotAProgram) {
    const QStringList rows = SampleDatabase::contents(database());
    const qint64 before = QFileInfo(database()).size();
    for (const QByteArray& journal : {QByteArray(), QByteArray(512, '\0')}) {
        SCOPED_TRACE(journal.size());
        TempHost::writeFile(database() + u"-journal"_s, journal);
        const Outcome r = run({u"--backup"_s, u"--compact"_s});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains("Not compacted")) << r.out.toStdString();
        EXPECT_FALSE(r.out.contains("in use")) << r.out.toStdString();
        EXPECT_TRUE(SampleDatabase::integrityOk(database()));
        EXPECT_EQ(SampleDatabase::contents(database()), rows);
    }
    EXPECT_LT(QFileInfo(database()).size(), before);
}

// While a run (working as the host's account) archives, a user who may write the data folder
// puts a file of theirs at the database's name. The engine compacts only the file the run opened
// and checked: nothing of the planted file becomes the database, and the run says why.
TEST_F(SharedFolders, AFilePutAtTheDatabasesNameIsNeverWritten) {
    if (!asOthersPossible())
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    QFile::remove(database());
    SampleDatabase::create(database(), 300000);
    ChownTree(m_host.folder(), kVarnholt, kVarnholt);
    ::chmod(QFile::encodeName(data()).constData(), 0777);
    TempHost::writeFile(m_host.folder() + u"/planted"_s, "not the database");
    ::chmod(QFile::encodeName(m_host.folder() + u"/planted"_s).constData(), 0666);
    Planter planter;
    planter.start({u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s}, m_e,
                  uR"(cp "$1" "$2/planted" && mv "$2/planted" "$2/WQUENLO.MDB" &&
                      echo planted; exit 0)"_s,
                  {m_host.folder() + u"/planted"_s, data()});
    const Outcome r = run({u"--backup"_s, u"--compact"_s});
    ASSERT_EQ(planter.said(), "planted");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(
        r.out.contains("\nNot compacted: 'C:\\VH6\\DATA\\WQUENLO.MDB' is no longer the "
                       "file this run opened."))
        << r.out.toStdString();
    EXPECT_EQ(TempHost::readFile(database()), "not the database");
    EXPECT_EQ(StatOf(database()).st_uid, kNobody);
}

// A program that commits every few milliseconds while compacting nights run: whether a night
// finds it at work (and archives what was committed) or between two commits (and compacts the
// file itself), the database and every archive always open and pass their check, and no commit
// is lost.
TEST_F(SharedFolders, CompactionsBesideAWriterNeverTearTheDatabase) {
    QFile::remove(database());
    SampleDatabase::create(database(), 200000);
    const QString writerScript =
        uR"py(
import os, sqlite3, sys, time
n = 0
while not os.path.exists(sys.argv[2]):
    c = sqlite3.connect(sys.argv[1], timeout=0, isolation_level=None)
    try:
        c.execute('BEGIN IMMEDIATE')
        c.execute("UPDATE Invoices SET Notes = printf('%d %s', ?, "
                  "hex(randomblob(abs(random()) % 300))) WHERE InvoiceID % 97 = ?", (n, n % 97))
        c.execute("INSERT INTO Customers (Name, City) VALUES ('Commit', ?)", (str(n),))
        c.execute('COMMIT')
        n += 1
    except sqlite3.Error:
        pass
    c.close()
    # Pauses of every length: some nights find it at work, some between two commits.
    time.sleep(0.04 + (n % 5) * 0.05)
print(n))py"_s;
    QProcess writer;
    QTemporaryDir stop;
    writer.start(u"/usr/bin/python3"_s,
                 {u"-c"_s, writerScript, database(), stop.path() + u"/stop"_s});
    ASSERT_TRUE(writer.waitForStarted());
    int compacted = 0;
    QDeadlineTimer deadline(20000);
    for (int round = 0; round < 12 && !deadline.hasExpired(); ++round) {
        SCOPED_TRACE(round);
        const Outcome r = run({u"--backup"_s, u"--compact"_s});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        compacted += r.out.contains("Not compacted") ? 0 : 1;
        for (const QString& name : QDir(m_e).entryList({u"VH6*.zip"_s}, QDir::Files)) {
            QTemporaryDir look;
            TestData::runTool(u"unzip"_s, {u"-qo"_s, m_e + u'/' + name, u"-d"_s, look.path()});
            EXPECT_TRUE(SampleDatabase::integrityOk(look.path() + u"/WQUENLO.MDB"_s))
                << name.toStdString();
            QFile::remove(m_e + u'/' + name);
        }
    }
    TempHost::writeFile(stop.path() + u"/stop"_s, "");
    ASSERT_TRUE(writer.waitForFinished(10000));
    const int commits = writer.readAllStandardOutput().trimmed().toInt();
    EXPECT_GT(commits, 0);
    RecordProperty("compacted", compacted);
    TestData::runTool(u"sqlite3"_s, {database(), u"PRAGMA quick_check;"_s});
    EXPECT_TRUE(SampleDatabase::integrityOk(database()));
    EXPECT_EQ(SampleDatabase::contents(database()).filter(u"|Commit|"_s).size(), commits);
}

// A compaction that fails before its copy is made (the run may not enter the data folder) says
// the engine's reason as it was: no name of a copy that does not exist is put into it.
TEST_F(SharedFolders, ACompactionThatCannotBeginSaysWhyWhole) {
    if (!asOthersPossible())
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    ::chmod(QFile::encodeName(m_e).constData(), 0777);
    ::chmod(QFile::encodeName(m_host.folder()).constData(), 0777);
    ::chmod(QFile::encodeName(data()).constData(), 0700);
    const Outcome r = runAs(kNobody, {}, {u"--backup"_s, u"--compact"_s});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(
        r.err.startsWith("Database error: Database error 3051: The file "
                         "'C:\\VH6\\DATA\\WQUENLO.MDB' cannot be opened: permission "
                         "denied.\n"))
        << r.err.toStdString();
}

// A run that may not read the database, or enter its folder, keeps the message it always had,
// and its one cause names the permission that denies it: whose, what mode, who the run is, the
// real path. Never "in use".
TEST_F(SharedFolders, APermissionThatDeniesIsTheCause) {
    if (!asOthersPossible())
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    ASSERT_TRUE(QFile::rename(archiveOnE(), m_e + u"/VH612012026.zip"_s));
    ::chmod(QFile::encodeName(m_e).constData(), 0777);
    ::chmod(QFile::encodeName(m_host.folder()).constData(), 0777);
    const QString real = QFileInfo(data()).canonicalFilePath();
    const struct {
        const char* name;
        mode_t folder;
        mode_t file;
        QStringList arguments;
        QByteArray message;
        QString cause;
    } cases[] = {
        {"an unreadable database",
         0755,
         0600,
         {u"--backup"_s, u"--no-compact"_s},
         "Backup error message: Error 527: ",
         u"%1/WQUENLO.MDB: permission denied: %1/WQUENLO.MDB belongs to root and the group "
         u"root, mode 0600"_s},
        {"a data folder it may not enter",
         0700,
         0644,
         {u"--backup"_s, u"--no-compact"_s},
         "Backup error message: Error 509: Nothing to do! ",
         u"%1/WQUENLO.MDB: permission denied: %1 belongs to root and the group root, mode "
         u"0700"_s},
        {"a data folder it may not write",
         0755,
         0644,
         {u"--restore"_s, u"E:\\VH612012026.zip"_s, u"--yes"_s},
         "Backup error message: Error 504: ",
         u"%1: permission denied: %1 belongs to root and the group root, mode 0755"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(QFile::encodeName(data()).constData(), c.folder);
        ::chmod(QFile::encodeName(database()).constData(), c.file);
        // The lock root's run made is root's to open: the other user makes one of its own.
        QFile::remove(m_host.folder() + u"/.vh6backup.lock"_s);
        const Outcome r = runAs(kNobody, {}, c.arguments);
        EXPECT_EQ(r.exitCode, 1);
        const QList<QByteArray> lines = r.err.split('\n');
        ASSERT_GE(lines.size(), 3) << r.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(c.message)) << r.err.toStdString();
        EXPECT_EQ(lines[1], "Cause: " + c.cause.arg(real).toUtf8() + "; this run works as nobody");
        EXPECT_FALSE(r.err.contains("in use")) << r.err.toStdString();
    }
}

// While a root run archives the compacted copy, a user who may write the data folder takes the
// copy (or the folder it lies in) away and puts a link to a file at its name: one of the account
// the run works as (a root run stays root only where nobody else may write the data folder). The
// run follows none of it: the file keeps its owner, mode and bytes, and the database is the copy
// the run made.
TEST_F(SharedFolders, ALinkPlantedDuringTheCompactionIsNeverFollowed) {
    if (!asOthersPossible())
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    QFile::remove(database());
    SampleDatabase::create(database(), 300000);
    const QStringList rows = SampleDatabase::contents(database());
    ChownTree(m_host.folder(), kVarnholt, kVarnholt);
    ::chmod(QFile::encodeName(data()).constData(), 0777);
    const Victim victim(kVarnholt);
    // Once the archive run begins on E:, the planter swaps what it finds.
    Planter planter;
    planter.start({u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s}, m_e,
                  uR"(d=$1; victim=$2
                  if [ -e "$d/NEWQNLO.MDB" ]; then
                      mv "$d/NEWQNLO.MDB" "$d/taken" && ln -s "$victim" "$d/NEWQNLO.MDB"
                      echo planted; exit 0
                  fi
                  for f in "$d"/.vh6backup-*; do
                      [ -d "$f" ] || continue
                      mv "$f" "$d/taken" && mkdir "$d/evil" &&
                          ln -s "$victim" "$d/evil/NEWQNLO.MDB" && ln -s "$d/evil" "$f"
                      echo planted; exit 0
                  done)"_s,
                  {data(), victim.file()});

    const Outcome r = run({u"--backup"_s, u"--compact"_s});
    ASSERT_EQ(planter.said(), "planted");
    victim.expectUntouched();
    EXPECT_FALSE(QFileInfo(database()).isSymLink());
    EXPECT_TRUE(SampleDatabase::integrityOk(database()));
    EXPECT_EQ(SampleDatabase::contents(database()), rows);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(kBackedUp)) << r.out.toStdString();
}

// A root run for a host folder whose settings belong to another user works as that user from its
// first step, and says so: what it makes is theirs.
TEST_F(SharedFolders, ARootRunWorksAsTheOwnerOfTheSettings) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ChownTree(m_host.folder(), kNobody, kNobody);
    const Outcome r = run({u"--backup"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Said beside the outcome, which stays first on standard output.
    EXPECT_EQ(r.err, "Working as " + UserName(kNobody).toUtf8() + " (uid 65534, group " +
                         GroupName(kNobody).toUtf8() + "), the owner of " +
                         QFile::encodeName(m_host.settingsFile()) + ".\n");
    EXPECT_TRUE(r.out.startsWith(kBackedUp)) << r.out.toStdString();
    EXPECT_EQ(StatOf(archiveOnE()).st_uid, kNobody);
    EXPECT_EQ(StatOf(m_host.folder() + u"/vh6backup-history.jsonl"_s).st_uid, kNobody);
    EXPECT_EQ(StatOf(database()).st_uid, kNobody);

    // Settings of root's in a folder of nobody's: nobody could put others in their place, so a
    // run that stays root does nothing. In a host folder of root's alone, it runs as root.
    ::lchown(QFile::encodeName(m_host.settingsFile()).constData(), 0, 0);
    const Outcome refused = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(refused.exitCode, 2);
    // Every place nobody may change is named at once, and the line that names the account.
    const QByteArray host = QFile::encodeName(m_host.folder());
    const QByteArray nobody = UserName(kNobody).toUtf8();
    EXPECT_TRUE(refused.err.startsWith(
        "vh6backup: As root this run obeys only what root alone may change, and others may "
        "change what it obeys: the user " +
        nobody + " may change " + host + " (chown root " + host + "); the user " + nobody +
        " may change " + host + "/dosdevices (chown root " + host + "/dosdevices); "))
        << refused.err.toStdString();
    EXPECT_TRUE(
        refused.err.endsWith(". Mend that, or name the account the runs work as: add "
                             "RunAs=" +
                             nobody + " to [Settings] of /etc/vh6backup/" +
                             EscapedPath(m_host.folder()).toUtf8() + ".ini.\n"))
        << refused.err.toStdString();
    ChownTree(m_host.folder(), 0, 0);
    const Outcome asRoot = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(asRoot.exitCode, 0) << asRoot.err.toStdString();
    EXPECT_TRUE(asRoot.out.startsWith(kBackedUp)) << asRoot.out.toStdString();
}

// The files every run of the host shares: a FIFO at the history's name never holds the run up
// after its outcome (the alerts come after it); a record dated in the future never keeps the
// status fresh.
TEST_F(SharedFolders, TheHistoryCannotHoldARunOrLieAboutIt) {
    const QString history = m_host.folder() + u"/vh6backup-history.jsonl"_s;
    ASSERT_EQ(::mkfifo(QFile::encodeName(history).constData(), 0666), 0);
    QProcess process;
    start(process, {u"--backup"_s, u"--no-compact"_s});
    const bool ended = process.waitForFinished(30000);
    if (!ended)
        process.kill();
    ASSERT_TRUE(ended) << "the run waits on the FIFO";
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardError(),
              "The history could not keep this run: " + QFile::encodeName(history) +
                  ": it is not a regular file\n");
    QFile::remove(history);

    TempHost::writeFile(
        history,
        R"({"v":1,"start":"2030-01-01T02:30:00.000Z","end":"2030-01-01T02:31:00.000Z",)"
        R"("frontEnd":"headless","command":"backup","drive":"E","archive":"E:\\VH601012030.zip",)"
        R"("size":1000,"seconds":60,"result":"success","title":"Success!","text":"written by hand"})"
        "\n");
    const Outcome status = run({u"--status"_s});
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_TRUE(status.out.startsWith("Last good backup: none\n")) << status.out.toStdString();
}

// What a run makes beside the database is never readable by more users than the database: the
// archive on the drive, and the safety copy a restore keeps.
TEST_F(SharedFolders, ArchivesAreNoMoreReadableThanTheDatabase) {
    ::chmod(QFile::encodeName(database()).constData(), 0640);
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    EXPECT_EQ(StatOf(archiveOnE()).st_mode & 0777, 0640u);
    ::chmod(QFile::encodeName(database()).constData(), 0600);
    const Outcome restored = run({u"--restore"_s, archiveOnE(), u"--yes"_s});
    ASSERT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    const QStringList kept = QDir(data()).entryList({u"VH6-before-restore-*.zip"_s}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(StatOf(data() + u'/' + kept.first()).st_mode & 0777, 0600u);
}

// A backup killed while its archive is being written leaves it under a temporary name; the next
// run removes it, whole folder and all.
TEST_F(SharedFolders, WhatAKilledRunLeftOnTheDriveGoesAtTheNextRun) {
    QFile::remove(database());
    SampleDatabase::create(database(), 300000);
    QProcess process;
    start(process, {u"--backup"_s, u"--no-compact"_s});
    ASSERT_TRUE(process.waitForStarted());
    const auto leftovers = [&] {
        return QDir(m_e).entryList({u".vh6backup-*"_s},
                                   QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && process.state() != QProcess::NotRunning &&
           leftovers().isEmpty())
        QThread::msleep(2);
    ASSERT_EQ(process.state(), QProcess::Running);
    ::kill(pid_t(process.processId()), SIGKILL);
    process.waitForFinished();
    ASSERT_FALSE(leftovers().isEmpty());

    const Outcome next = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
    EXPECT_EQ(leftovers(), QStringList());
}

// Two computers whose host folders share one data folder: the compacted copy of one never takes
// or removes a file of the other's.
TEST_F(SharedFolders, AnotherComputersCompactedCopyIsNeverTouched) {
    const QString theirs = data() + u"/NEWQNLO.MDB"_s;
    TempHost::writeFile(theirs, "the other computer's copy, being archived");
    const Outcome r = run({u"--backup"_s, u"--compact"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(TempHost::readFile(theirs), "the other computer's copy, being archived");
    EXPECT_TRUE(SampleDatabase::integrityOk(database()));
}

// A program that commits every few milliseconds while restores run: the safety copy each one
// keeps is the database as last committed, and always opens and passes its check.
TEST_F(SharedFolders, TheSafetyCopyIsMadeUnderTheDatabasesLock) {
    QFile::remove(database());
    SampleDatabase::create(database(), 200000);
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    const QString writerScript =
        uR"(
import os, sqlite3, sys, time
n = 0
while not os.path.exists(sys.argv[2]):
    c = sqlite3.connect(sys.argv[1], timeout=0, isolation_level=None)
    try:
        c.execute('BEGIN IMMEDIATE')
        # Rows of another length every time: pages split and merge all over the file.
        c.execute("UPDATE Invoices SET Notes = printf('%d %s', ?, "
                  "hex(randomblob(abs(random()) % 300))) WHERE InvoiceID % 97 = ?", (n, n % 97))
        c.execute('COMMIT')
        n += 1
    except sqlite3.Error:
        pass
    c.close()
    time.sleep(0.04)
print(n))"_s;
    QProcess writer;
    QTemporaryDir stop;
    writer.start(u"python3"_s, {u"-c"_s, writerScript, database(), stop.path() + u"/stop"_s});
    ASSERT_TRUE(writer.waitForStarted());
    int restored = 0;
    QDeadlineTimer deadline(18000);
    for (int round = 0; round < 12 && !deadline.hasExpired(); ++round) {
        SCOPED_TRACE(round);
        const Outcome r = run({u"--restore"_s, archiveOnE(), u"--yes"_s});
        // A restore that finds the writer at work is refused: that is no fault.
        restored += r.exitCode == 0 ? 1 : 0;
        for (const QString& name :
             QDir(data()).entryList({u"VH6-before-restore-*.zip"_s}, QDir::Files)) {
            QTemporaryDir look;
            TestData::runTool(u"unzip"_s, {u"-qo"_s, data() + u'/' + name, u"-d"_s, look.path()});
            EXPECT_TRUE(SampleDatabase::integrityOk(look.path() + u"/WQUENLO.MDB"_s))
                << name.toStdString();
            QFile::remove(data() + u'/' + name);
        }
    }
    // Stopped between two commits: one killed in the middle of one leaves a journal to roll back.
    TempHost::writeFile(stop.path() + u"/stop"_s, "");
    ASSERT_TRUE(writer.waitForFinished(10000));
    EXPECT_GT(writer.readAllStandardOutput().trimmed().toInt(), 0);
    // How many went ahead depends on the moments the writer was at work; RestoreSafety's
    // commit at the moment of the copy proves the lock every time.
    RecordProperty("restored", restored);
    EXPECT_TRUE(SampleDatabase::integrityOk(database()));
}

}  // namespace
