// A run started as root (the package's nightly service) on an office's host folder: it obeys only
// settings that root alone may change, or works as their owner; nobody can put other settings
// before it while it works, take its lock, or inherit its descriptors. The office's users and
// groups have names, as on an installation: each run sees them in a mount namespace of its own.
#include "headless/HeadlessHost.h"
#include "platform/AdministratorSettings.h"
#include "support/SampleDatabase.h"
#include "support/TempHost.h"
#include "support/TestData.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr uid_t kVarnholt = 4242;  // the host's account; its own group is the office's
constexpr uid_t kClerk = 4243;     // a member of the office group
constexpr gid_t kOffice = 4242;

const QByteArray kBackedUp =
    "Success!: Database backed up successfully. You may now start Varnholt.\n";

void setMode(const QString& path, mode_t mode, std::optional<gid_t> group = {}) {
    if (group)
        ::lchown(QFile::encodeName(path).constData(), uid_t(-1), *group);
    ::chmod(QFile::encodeName(path).constData(), mode);
}

bool officePossible() {
    return ::geteuid() == 0 && !TestData::findTool({u"setpriv"_s}).isEmpty() &&
           !TestData::findTool({u"unshare"_s}).isEmpty() &&
           TestData::runTool(u"unshare"_s, {u"--mount"_s, u"true"_s}).exitCode == 0;
}

// A clerk's program that has the database open and idle, where a run working as the host's
// account cannot see it, until it is told to write one row: what its write came to.
class ClerksProgram {
public:
    ClerksProgram(const QString& database, const QString& city) {
        ::chmod(QFile::encodeName(m_go.path()).constData(), 0777);
        const QString script =
            uR"py(
import os, sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute('SELECT count(*) FROM Customers').fetchone()
print('open', flush=True)
while not os.path.exists(sys.argv[2]):
    time.sleep(0.02)
try:
    c.execute("INSERT INTO Customers (Name, City) VALUES ('Written later', ?)", (sys.argv[3],))
    print('written', flush=True)
except sqlite3.Error as e:
    print('refused: %s' % e, flush=True)
)py"_s;
        m_program.setProcessChannelMode(QProcess::MergedChannels);
        m_program.start(TestData::findTool({u"setpriv"_s}),
                        {u"--reuid=4243"_s, u"--regid=4243"_s, u"--groups=4242"_s,
                         u"/usr/bin/python3"_s, u"-c"_s, script, database, go(), city});
    }
    // Whether it has the database open.
    bool open() {
        return m_program.waitForReadyRead(10000) && m_program.readLine().trimmed() == "open";
    }
    qint64 pid() const { return m_program.processId(); }
    QByteArray writeNow() {
        TempHost::writeFile(go(), {});
        m_program.waitForFinished(20000);
        return m_program.readAll().trimmed();
    }

private:
    QString go() const { return m_go.path() + u"/go"_s; }
    QTemporaryDir m_go;
    QProcess m_program;
};

class RootRun : public testing::Test, public HeadlessHost {
protected:
    void SetUp() override {
        if (!officePossible())
            GTEST_SKIP() << "needs root, setpriv and mount namespaces";
        // Other users reach the host folder as they would under /srv.
        setMode(m_host.folder(), 0755);
        // The office's /etc: the machine's, with its own users and the administrator's folder
        // laid over it in the run's namespace alone.
        QDir().mkpath(m_office.path() + u"/etc/vh6backup"_s);
        QDir().mkpath(m_office.path() + u"/work"_s);
        setMode(m_office.path() + u"/etc"_s, 0755);
        TempHost::writeFile(m_office.path() + u"/etc/passwd"_s,
                            "root:x:0:0:root:/root:/bin/sh\n"
                            "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                            "varnholt:x:4242:4242:Varnholt:/nonexistent:/bin/sh\n"
                            "clerk:x:4243:4243:Clerk:/nonexistent:/bin/sh\n");
        TempHost::writeFile(m_office.path() + u"/etc/group"_s,
                            "root:x:0:\nnogroup:x:65534:\noffice:x:4242:clerk\nclerk:x:4243:\n");
    }

    // The program, as root or as the user given (with their groups), in the office's namespace.
    void startInOffice(QProcess& process, std::optional<uid_t> as, const QStringList& arguments) {
        QStringList command;
        if (as) {
            ::chown(QFile::encodeName(m_runtime.path()).constData(), *as, *as);
            command = {TestData::findTool({u"setpriv"_s}), u"--reuid="_s + QString::number(*as),
                       u"--regid="_s + QString::number(*as), u"--init-groups"_s};
        }
        command += QStringList{kProgram, u"--host"_s, m_host.folder()} + arguments;
        process.setProcessEnvironment(runEnvironment());
        process.start(
            u"unshare"_s,
            QStringList{u"--mount"_s, u"--propagation"_s, u"private"_s, u"sh"_s, u"-c"_s,
                        u"mount -t overlay overlay -o lowerdir=/etc,upperdir=\"$1\",workdir=\"$2\" "
                        u"/etc && shift 2 && exec \"$@\""_s,
                        u"sh"_s, m_office.path() + u"/etc"_s, m_office.path() + u"/work"_s} +
                command);
    }

    Outcome runInOffice(std::optional<uid_t> as, const QStringList& arguments) {
        QProcess process;
        startInOffice(process, as, arguments);
        if (!process.waitForFinished(120000))
            return {};
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // The administrator's file of the host folder, as root writes it under /etc/vh6backup.
    QString administrator(const QByteArray& bytes = "[Settings]\r\nRunAs=varnholt\r\n") {
        const QString path =
            m_office.path() + u"/etc/vh6backup/"_s + EscapedPath(m_host.folder()) + u".ini"_s;
        TempHost::writeFile(path, bytes);
        setMode(path, 0644);
        return u"/etc/vh6backup/"_s + EscapedPath(m_host.folder()) + u".ini"_s;
    }

    // The README's group set-up: the host's account owns the host and its data, the office
    // group may write them, and the administrator names the account the nights work as.
    void sharedWithTheOffice() {
        administrator();
        ChownTree(m_host.folder(), kVarnholt, kOffice);
        setMode(m_host.folder(), 02775);
        setMode(m_host.settingsFile(), 0664);
        setMode(data(), 02770);
        setMode(database(), 0660);
        setMode(m_e, 02770);
    }

    QString archiveOnE() const { return m_e + u'/' + today(); }
    QString ini() const { return m_host.settingsFile(); }

    QTemporaryDir m_office;
};

// What a run started as root obeys must be root's alone: the settings file, the host folder, the
// data folder and rclone's configuration, with the folders above each. Where another user or a
// group may change one, the run does nothing at all (a clerk's rclone configuration, whose token
// command would run as root, never runs) and says what to fix. --report-failure as root too.
TEST_F(RootRun, ObeysOnlyWhatRootAloneMayChange) {
    QTemporaryDir clerks;
    const QString config = clerks.path() + u"/rclone.conf"_s;
    const QString marker = clerks.path() + u"/ran-as-root"_s;
    TempHost::writeFile(config,
                        "[dav]\ntype = webdav\nurl = http://127.0.0.1:9/\n"
                        "bearer_token_command = touch " +
                            QFile::encodeName(marker) + "\n");
    settings("[Offsite]\r\nRemote=dav:varnholt\r\nConfig=" + QFile::encodeName(config) + "\r\n");
    const QString canonicalC = QFileInfo(m_c).canonicalFilePath();

    const struct Case {
        const char* name;
        std::function<void()> arrange;
        QStringList arguments;
        QString places;
        QString account;
    } cases[] = {
        {"the settings file, writable by the office",
         [&] { setMode(ini(), 0664, kOffice); },
         {u"--backup"_s},
         u"the group office may change %1 (chmod g-w %1)"_s.arg(ini()),
         u"varnholt"_s},
        {"the same, for the failure reporter",
         [&] { setMode(ini(), 0664, kOffice); },
         {u"--report-failure"_s, u"killed"_s},
         u"the group office may change %1 (chmod g-w %1)"_s.arg(ini()),
         u"varnholt"_s},
        {"the host folder, writable by the office",
         [&] { setMode(m_host.folder(), 0775, kOffice); },
         {u"--backup"_s},
         u"the group office may change %1 (chmod g-w %1)"_s.arg(m_host.folder()),
         u"varnholt"_s},
        {"a folder above the data folder, a clerk's",
         [&] { ::chown(QFile::encodeName(m_c + u"/VH6"_s).constData(), kClerk, kClerk); },
         {u"--backup"_s},
         u"the user clerk may change %1 (chown root %1)"_s.arg(canonicalC + u"/VH6"_s),
         u"clerk"_s},
        {"rclone's configuration, in a folder every user may write",
         [&] {
             setMode(clerks.path(), 0777);
             setMode(config, 0600);
         },
         {u"--status"_s},
         u"every user may change %1 (chmod o-w %1)"_s.arg(clerks.path()),
         u"ACCOUNT"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const Outcome r = runInOffice(std::nullopt, c.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, QByteArray());
        EXPECT_EQ(QString::fromLocal8Bit(r.err),
                  u"vh6backup: As root this run obeys only what root alone may change, and "
                  u"others may change what it obeys: %1. Mend that, or move what only the "
                  u"administrator decides out of %2 and name the account the runs work as: "
                  u"vh6backup --host %3 --move-settings (it writes RunAs=%4 into "
                  u"/etc/vh6backup/%5.ini).\n"_s.arg(c.places, ini(), m_host.folder(), c.account,
                                                     EscapedPath(m_host.folder())));
        // Undone for the next case.
        setMode(ini(), 0644, 0);
        setMode(m_host.folder(), 0755, 0);
        ::chown(QFile::encodeName(m_c + u"/VH6"_s).constData(), 0, 0);
        setMode(clerks.path(), 0700);
    }
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_EQ(onE(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(m_host.folder() + u"/vh6backup-history.jsonl"_s));
}

// A link of root's to a user's settings file: the file decides, not the link. The run works as the
// file's owner, says so on standard error, and the outcome stays first on standard output.
TEST_F(RootRun, ALinkOfRootsToAUsersSettingsWorksAsThatUser) {
    ChownTree(m_host.folder(), kVarnholt, kOffice);
    QTemporaryDir theirs;
    setMode(theirs.path(), 0755);
    const QString real = theirs.path() + u"/WQUENLO.INI"_s;
    ASSERT_TRUE(QFile::rename(ini(), real));
    ::chown(QFile::encodeName(real).constData(), kVarnholt, kOffice);
    ASSERT_TRUE(QFile::link(real, ini()));
    ASSERT_EQ(StatOf(ini()).st_uid, 0u);

    const QByteArray working = "Working as varnholt (uid 4242, group office), the owner of " +
                               QFile::encodeName(ini()) + ".\n";
    const Outcome r = runInOffice(std::nullopt, {u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, working);
    EXPECT_TRUE(r.out.startsWith(kBackedUp)) << r.out.toStdString();
    EXPECT_EQ(StatOf(archiveOnE()).st_uid, kVarnholt);

    const Outcome status = runInOffice(std::nullopt, {u"--status"_s});
    EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
    EXPECT_TRUE(status.out.startsWith("Last good backup: ")) << status.out.toStdString();
    EXPECT_EQ(status.err, working);
}

// While a run that works as the host's account holds the host folder, a clerk of the office puts
// another settings file in the place of the one it read. The run goes on with what it read, and
// never writes into the clerk's file: the drive it remembers goes nowhere.
TEST_F(RootRun, SettingsPutInPlaceDuringTheRunAreNotObeyed) {
    QFile::remove(database());
    SampleDatabase::create(database(), 300000);
    settings({}, {});
    TempHost::writeFile(ini(), m_host.settingsBytes().replace("DARiduDrive=E", "DARiduDrive=e"));
    sharedWithTheOffice();
    const QByteArray clerks =
        "[Parameters]\r\nDataDrive=C\r\nDataDir=ELSEWHERE\r\n"
        "DBName=OTHER.MDB\r\n[Settings]\r\nDARiduDrive=Z\r\n";
    Planter planter;
    planter.start({u"--reuid=4243"_s, u"--regid=4243"_s, u"--groups=4242"_s}, m_e,
                  uR"(printf '%s' "$2" > "$1.new" && mv "$1.new" "$1" && echo planted; exit 0)"_s,
                  {ini(), QString::fromLatin1(clerks)});

    const Outcome r = runInOffice(std::nullopt, {u"--backup"_s, u"--no-compact"_s});
    ASSERT_EQ(planter.said(), "planted");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(kBackedUp)) << r.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(archiveOnE()));
    EXPECT_EQ(TempHost::readFile(ini()), clerks);
    EXPECT_EQ(StatOf(ini()).st_uid, kClerk);
}

// A clerk's backup remembers the drive: the settings file stays the host account's, with its
// group, mode and inode, whoever writes it; a later root night still works as that account.
TEST_F(RootRun, AClerksWriteKeepsTheSettingsFileItsOwners) {
    TempHost::writeFile(ini(), m_host.settingsBytes().replace("DARiduDrive=E", "DARiduDrive=e"));
    sharedWithTheOffice();
    const struct stat before = StatOf(ini());
    const Outcome r = runInOffice(kClerk, {u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(m_host.settingsBytes().contains("\r\nDARiduDrive=E\r\n"))
        << m_host.settingsBytes().toStdString();
    const struct stat after = StatOf(ini());
    EXPECT_EQ(after.st_uid, kVarnholt);
    EXPECT_EQ(after.st_gid, kOffice);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_EQ(after.st_ino, before.st_ino);

    const Outcome night = runInOffice(std::nullopt, {u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(night.exitCode, 0) << night.err.toStdString();
    EXPECT_TRUE(night.err.startsWith("Working as varnholt (uid 4242, group office)"))
        << night.err.toStdString();
}

// Anyone who may open the lock file may hold it, and keep every night out. A lock file that
// others may open is closed to them where it is the run's own; one another process already
// holds, or one the run cannot close, is refused with what fixes it.
TEST_F(RootRun, ALockFileOthersMayOpenIsRefused) {
    const QString lock = m_host.folder() + u"/.vh6backup.lock"_s;
    TempHost::writeFile(lock, {});
    setMode(lock, 0644);
    QProcess holder;
    holder.start(TestData::findTool({u"setpriv"_s}),
                 {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"flock"_s, u"-s"_s,
                  u"-n"_s, u"-o"_s, lock, u"-c"_s, u"echo held; exec sleep 30"_s});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    const Outcome held = runInOffice(std::nullopt, {u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(held.exitCode, 1);
    EXPECT_EQ(held.err,
              "Application error: The backup/restore utility cannot make sure that it runs alone: "
              "every user could open " +
                  QFile::encodeName(lock) +
                  ", and a process holds it. It is closed to others now: remove it (rm " +
                  QFile::encodeName(lock) + ") and start the utility again.\n");
    EXPECT_EQ(StatOf(lock).st_mode & 0777, 0640u);
    holder.kill();
    holder.waitForFinished();

    // Nobody holds it any more: the run's own file, closed to others, is the lock again.
    const Outcome free = runInOffice(std::nullopt, {u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(free.exitCode, 0) << free.err.toStdString();

    // Opened to a clerk by an ACL, whatever the mode bits say: refused, naming who and the fix.
    if (!TestData::findTool({u"setfacl"_s}).isEmpty()) {
        setMode(lock, 0640);
        ASSERT_EQ(TestData::runTool(u"setfacl"_s, {u"-m"_s, u"u:4243:r"_s, lock}).exitCode, 0);
        const Outcome acl = runInOffice(std::nullopt, {u"--backup"_s, u"--no-compact"_s});
        EXPECT_EQ(acl.exitCode, 1);
        EXPECT_EQ(acl.err,
                  "Application error: The backup/restore utility cannot make sure that it runs "
                  "alone: an ACL lets others open " +
                      QFile::encodeName(lock) + ", and so hold it: the user clerk may read " +
                      QFile::encodeName(lock) + " (setfacl -x u:clerk " + QFile::encodeName(lock) +
                      "). Run setfacl -b " + QFile::encodeName(lock) +
                      " and start the utility again.\n");
        TestData::runTool(u"setfacl"_s, {u"-b"_s, lock});
    }

    // Another user's, open to all: this run cannot close it.
    ::chown(QFile::encodeName(lock).constData(), 65534, 65534);
    setMode(lock, 0666);
    const Outcome theirs = runInOffice(std::nullopt, {u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(theirs.exitCode, 1);
    EXPECT_EQ(theirs.err,
              "Application error: The backup/restore utility cannot make sure that it runs alone: "
              "every user may open " +
                  QFile::encodeName(lock) + ", and so hold it. Run chmod o-rw " +
                  QFile::encodeName(lock) + " and start the utility again.\n");
}

// rclone and sendmail, started by a run, see standard input, output and error, and nothing else
// of the run's: not the host folder's lock, which a child left over from a killed run would hold
// for hours, nor the database or an archive. Each child here lists its own descriptors.
TEST_F(RootRun, ChildrenInheritOnlyTheStandardStreams) {
    QTemporaryDir tools;
    const QString listings = tools.path() + u"/listings"_s;
    const QString rclone = TestData::findTool({u"rclone"_s});
    ASSERT_FALSE(rclone.isEmpty());
    // ls opens the folder it lists as descriptor 3.
    TempHost::writeFile(tools.path() + u"/sendmail"_s,
                        "#!/bin/sh\nls /proc/self/fd | tr '\\n' ' ' >> " +
                            QFile::encodeName(listings) + "; echo >> " +
                            QFile::encodeName(listings) + "\ncat > /dev/null\n");
    TempHost::writeFile(tools.path() + u"/rclone"_s,
                        "#!/bin/sh\nls /proc/self/fd | tr '\\n' ' ' >> " +
                            QFile::encodeName(listings) + "; echo >> " +
                            QFile::encodeName(listings) + "\nexec " + QFile::encodeName(rclone) +
                            " \"$@\"\n");
    setMode(tools.path() + u"/sendmail"_s, 0755);
    setMode(tools.path() + u"/rclone"_s, 0755);
    const QString remote = tools.path() + u"/remote"_s;
    QDir().mkpath(remote);
    TempHost::writeFile(tools.path() + u"/rclone.conf"_s, "[here]\ntype = local\n");
    settings("[Offsite]\r\nRemote=here:" + QFile::encodeName(remote) +
             "\r\nConfig=" + QFile::encodeName(tools.path() + u"/rclone.conf"_s) +
             "\r\n[Alerts]\r\nMailTo=office@example.com\r\nMailOn=always\r\nDesktop=0\r\n");
    m_environment.insert(u"PATH"_s, tools.path() + u':' + qEnvironmentVariable("PATH"));

    const Outcome r = runInOffice(std::nullopt, {u"--backup"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList folders = QDir(remote).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(remote + u'/' + folders.first() + u'/' + today()));
    const QList<QByteArray> seen = TempHost::readFile(listings).split('\n');
    ASSERT_GE(seen.size(), 3);  // the copy, its check, the mail
    for (const QByteArray& listing : seen.mid(0, seen.size() - 1))
        EXPECT_EQ(listing, "0 1 2 3 ");
}

// rclone's configuration written back as root's (sudo rclone config): the nightly run, working as
// the host's account, names it with its owner, mode and the chown that mends it.
TEST_F(RootRun, AConfigurationTheAccountCannotReadIsNamed) {
    QTemporaryDir tools;
    setMode(tools.path(), 0755);
    const QString config = tools.path() + u"/rclone.conf"_s;
    TempHost::writeFile(config, "[here]\ntype = local\n");
    setMode(config, 0600);
    sharedWithTheOffice();
    administrator("[Settings]\r\nRunAs=varnholt\r\n[Offsite]\r\nRemote=here:" +
                  QFile::encodeName(tools.path() + u"/remote"_s) +
                  "\r\nConfig=" + QFile::encodeName(config) + "\r\n");
    const Outcome r = runInOffice(std::nullopt, {u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    const QByteArray path = QFile::encodeName(config);
    EXPECT_TRUE(r.err.contains("failed: rclone's configuration " + path +
                               " cannot be read by varnholt: it is root's, mode 0600 (chown "
                               "varnholt " +
                               path + "). Send it again"))
        << r.err.toStdString();
}

// Once the run works as the settings' owner, the programs it starts see that account's world
// alone: its home, its name, the system's search path, and nothing of root's configuration,
// runtime folder, session bus or rclone settings. rclone's token command shows what rclone got.
TEST_F(RootRun, ChildrenOfARunAsTheOwnerSeeTheOwnersWorldOnly) {
    ChownTree(m_host.folder(), kVarnholt, kOffice);
    QTemporaryDir theirs;
    const QString seen = theirs.path() + u"/environment"_s;
    TempHost::writeFile(theirs.path() + u"/token"_s,
                        "#!/bin/sh\nenv | sort > " + QFile::encodeName(seen) + "\necho token\n");
    setMode(theirs.path() + u"/token"_s, 0755);
    TempHost::writeFile(theirs.path() + u"/rclone.conf"_s,
                        "[dav]\ntype = webdav\nurl = http://127.0.0.1:9/\nbearer_token_command = " +
                            QFile::encodeName(theirs.path() + u"/token"_s) + "\n");
    ChownTree(theirs.path(), kVarnholt, kOffice);
    TempHost::writeFile(ini(), m_host.settingsBytes() +
                                   "[Offsite]\r\nRemote=dav:varnholt\r\nConfig=" +
                                   QFile::encodeName(theirs.path() + u"/rclone.conf"_s) + "\r\n");
    for (const auto& [name, value] :
         {std::pair{u"XDG_CONFIG_HOME"_s, u"/root/.config"_s},
          std::pair{u"XDG_CACHE_HOME"_s, u"/root/.cache"_s},
          std::pair{u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/run/user/0/bus"_s},
          std::pair{u"RCLONE_CONFIG"_s, u"/root/.config/rclone/rclone.conf"_s},
          std::pair{u"RCLONE_DAV_URL"_s, u"http://127.0.0.1:1/"_s},
          std::pair{u"AWS_SECRET_ACCESS_KEY"_s, u"roots-own-secret"_s},
          std::pair{u"HTTPS_PROXY"_s, u"http://root:secret@127.0.0.1:3/"_s},
          std::pair{u"LD_LIBRARY_PATH"_s, u"/nonexistent/lib"_s},
          std::pair{u"TMPDIR"_s, u"/root/tmp"_s}, std::pair{u"TZ"_s, u"Europe/Berlin"_s},
          std::pair{u"PATH"_s, theirs.path() + u":/usr/bin:/bin"_s}})
        m_environment.insert(name, value);

    const Outcome r = runInOffice(std::nullopt, {u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    const QByteArray environment = TempHost::readFile(seen);
    ASSERT_FALSE(environment.isEmpty()) << r.err.toStdString();
    for (const QByteArray& line :
         {QByteArray("HOME=/nonexistent\n"), QByteArray("USER=varnholt\n"),
          QByteArray("TZ=Europe/Berlin\n"), QByteArray("LOGNAME=varnholt\n"),
          QByteArray("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n")})
        EXPECT_TRUE(environment.contains(line)) << line.toStdString();
    for (const QByteArray& name :
         {QByteArray("XDG_CONFIG_HOME="), QByteArray("XDG_CACHE_HOME="),
          QByteArray("XDG_RUNTIME_DIR="), QByteArray("DBUS_SESSION_BUS_ADDRESS="),
          QByteArray("RCLONE_CONFIG="), QByteArray("RCLONE_DAV_URL="),
          QByteArray("AWS_SECRET_ACCESS_KEY="), QByteArray("HTTPS_PROXY="),
          QByteArray("LD_LIBRARY_PATH=")})
        EXPECT_FALSE(environment.startsWith(name) || environment.contains("\n" + name))
            << name.toStdString();
    // rclone names a scratch folder of its own for what it starts; root's is not it.
    EXPECT_FALSE(environment.contains("TMPDIR=/root/tmp")) << environment.toStdString();
}

// A clerk's program has the database open, idle. A run started by the host's account cannot see
// it: the engine compacts the database in its own file, and the program keeps the same file. A
// run started as root sees what root sees: it names the program and leaves the compaction for
// another night. Either way the program's next write lands in the database.
TEST_F(RootRun, AProgramOfAnotherUsersKeepsWorkingBesideTheCompaction) {
    QFile::remove(database());
    SampleDatabase::create(database(), 20000);
    sharedWithTheOffice();
    const struct stat before = StatOf(database());
    ClerksProgram program(database(), u"Leeds"_s);
    ASSERT_TRUE(program.open());

    const Outcome unseen = runInOffice(kVarnholt, {u"--backup"_s, u"--compact"_s});
    EXPECT_EQ(unseen.exitCode, 0) << unseen.err.toStdString();
    EXPECT_FALSE(unseen.out.contains("Not compacted")) << unseen.out.toStdString();
    EXPECT_LT(StatOf(database()).st_size, before.st_size);

    const Outcome seen = runInOffice(std::nullopt, {u"--backup"_s, u"--compact"_s});
    EXPECT_EQ(seen.exitCode, 0) << seen.err.toStdString();
    EXPECT_TRUE(
        seen.out.contains("\nNot compacted: C:\\VH6\\DATA\\WQUENLO.MDB is in use by "
                          "python3 (process " +
                          QByteArray::number(program.pid()) + ", user clerk, since "))
        << seen.out.toStdString();
    EXPECT_EQ(program.writeNow(), "written");

    const struct stat after = StatOf(database());
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, kVarnholt);
    EXPECT_TRUE(SampleDatabase::integrityOk(database()));
    EXPECT_EQ(SampleDatabase::contents(database()).filter(u"|Written later|Leeds"_s).size(), 1);
}

// A clerk's program that has the database open, idle, while restores run. One started as root
// sees it and refuses, naming it, and changes nothing; one started by the host's account cannot
// see it, and writes the restored database into the file itself: the program's next write lands
// in the restored database.
TEST_F(RootRun, AProgramOfAnotherUsersBesideARestore) {
    QFile::remove(database());
    SampleDatabase::create(database(), 20000);
    sharedWithTheOffice();
    ASSERT_EQ(runInOffice(std::nullopt, {u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    const QStringList backedUp = SampleDatabase::contents(database());
    ASSERT_TRUE(SampleDatabase::execute(database(), u"DELETE FROM Invoices"_s));
    const QByteArray before = TempHost::readFile(database());
    const struct stat held = StatOf(database());
    ClerksProgram program(database(), u"York"_s);
    ASSERT_TRUE(program.open());
    const QStringList restore = {u"--restore"_s, archiveOnE(), u"--yes"_s};

    const Outcome seen = runInOffice(std::nullopt, restore);
    EXPECT_EQ(seen.exitCode, 1);
    EXPECT_TRUE(seen.err.contains("python3 (process " + QByteArray::number(program.pid()) +
                                  ", user clerk, since "))
        << seen.err.toStdString();
    EXPECT_TRUE(TempHost::readFile(database()) == before);

    const Outcome unseen = runInOffice(kVarnholt, restore);
    EXPECT_EQ(unseen.exitCode, 0) << unseen.out.toStdString() << unseen.err.toStdString();
    EXPECT_EQ(program.writeNow(), "written");
    ExpectTheSameFile(database(), held);
    EXPECT_TRUE(SampleDatabase::integrityOk(database()));
    QStringList now = SampleDatabase::contents(database());
    EXPECT_EQ(
        now.removeIf([](const QString& row) { return row.endsWith(u"|Written later|York"_s); }), 1);
    EXPECT_EQ(now, backedUp);
}

// --status, --test-alerts and --report-failure by a user who may not read the settings: said so,
// never that there is none.
TEST_F(RootRun, SettingsThatCannotBeReadAreSaidSo) {
    setMode(ini(), 0600);
    for (const QStringList& arguments :
         {QStringList{u"--status"_s}, QStringList{u"--test-alerts"_s},
          QStringList{u"--report-failure"_s, u"killed"_s}}) {
        SCOPED_TRACE(arguments.first().toStdString());
        const Outcome r = runInOffice(kClerk, arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "vh6backup: The settings file " + QFile::encodeName(ini()) +
                             " cannot be read: Permission denied.\n");
    }
}

// The nightly run works as the owner of the settings: --status counts the history only where it
// is that account's, or root's. A line a clerk wrote into a history of their own counts nothing.
TEST_F(RootRun, AHistoryOfAnotherUsersIsNotCounted) {
    sharedWithTheOffice();
    const QString history = m_host.folder() + u"/vh6backup-history.jsonl"_s;
    const QByteArray hourAgo =
        QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODateWithMs).toLatin1();
    TempHost::writeFile(
        history,
        R"({"v":1,"start":")" + hourAgo + R"(","end":")" + hourAgo +
            R"(","frontEnd":"headless","command":"backup","drive":"E",)"
            R"("archive":"E:\\VH601012026.zip","size":1000,"seconds":60,"result":"success",)"
            R"("title":"Success!","text":"forged"})"
            "\n");
    // The host account's own history: the record counts.
    ::chown(QFile::encodeName(history).constData(), kVarnholt, kOffice);
    EXPECT_EQ(runInOffice(std::nullopt, {u"--status"_s}).exitCode, 0);

    // A clerk's editor that saved WQUENLO.INI anew made the clerk its owner: the nights still
    // work as varnholt, and their history still counts.
    ::chown(QFile::encodeName(ini()).constData(), kClerk, kOffice);
    EXPECT_EQ(runInOffice(std::nullopt, {u"--status"_s}).exitCode, 0);

    ::chown(QFile::encodeName(history).constData(), kClerk, kOffice);
    const Outcome status = runInOffice(std::nullopt, {u"--status"_s});
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_TRUE(status.out.startsWith("Last good backup: none\n")) << status.out.toStdString();
    EXPECT_TRUE(status.err.endsWith(
        "The history " + QFile::encodeName(history) +
        " belongs to clerk, not to varnholt, the account the nightly runs work as: its records "
        "are not counted (chown varnholt " +
        QFile::encodeName(history) + ").\n"))
        << status.err.toStdString();
}

// What decides the night may be opened to a clerk by more than the mode bits: an ACL on the
// settings file, on rclone's configuration or on a folder above it, or a relative Config= that
// rclone opens from the host folder, where a clerk's folder stands. Each is refused before
// anything runs, naming the place and its fix: the clerk's token command never runs as root.
TEST_F(RootRun, AnAclOrARelativePathThatOpensTheNightToAClerkIsRefused) {
    if (TestData::findTool({u"setfacl"_s}).isEmpty())
        GTEST_SKIP() << "needs setfacl";
    QTemporaryDir folder;
    setMode(folder.path(), 0755);
    const QString marker = folder.path() + u"/ran-as-root"_s;
    const QByteArray config =
        "[dav]\ntype = webdav\nurl = http://127.0.0.1:9/\n"
        "bearer_token_command = touch " +
        QFile::encodeName(marker) + "\n";
    const QString configFile = folder.path() + u"/rclone.conf"_s;
    TempHost::writeFile(configFile, config);
    setMode(configFile, 0600);
    const QString conf = m_host.folder() + u"/conf"_s;
    QDir().mkpath(conf);
    TempHost::writeFile(conf + u"/rclone.conf"_s, config);
    const auto acl = [](const QString& entry, const QString& path) {
        return TestData::runTool(u"setfacl"_s, {u"-m"_s, entry, path}).exitCode == 0;
    };
    const struct Case {
        const char* name;
        QByteArray configSetting;
        std::function<void()> arrange;
        QString place;
        QString fix;
        QString who = u"the user clerk"_s;
    } cases[] = {
        {"an ACL on the settings file", QFile::encodeName(configFile),
         [&] { ASSERT_TRUE(acl(u"u:4243:rw"_s, ini())); }, ini(), u"setfacl -x u:clerk "_s + ini()},
        {"an ACL on rclone's configuration", QFile::encodeName(configFile),
         [&] { ASSERT_TRUE(acl(u"u:4243:rw"_s, configFile)); }, configFile,
         u"setfacl -x u:clerk "_s + configFile},
        {"an ACL on the folder above it", QFile::encodeName(configFile),
         [&] { ASSERT_TRUE(acl(u"u:4243:rwx"_s, folder.path())); }, folder.path(),
         u"setfacl -x u:clerk "_s + folder.path()},
        {"a configuration not yet made, in a folder everyone may write",
         QFile::encodeName(folder.path() + u"/open/rclone.conf"_s),
         [&] {
             QDir().mkpath(folder.path() + u"/open"_s);
             setMode(folder.path() + u"/open"_s, 01777);
         },
         folder.path() + u"/open"_s,
         u"make "_s + folder.path() + u"/open/rclone.conf yourself before anyone else does"_s,
         u"every user"_s},
        {"a relative configuration in a clerk's folder", "conf/rclone.conf",
         [&] { ::chown(QFile::encodeName(conf).constData(), kClerk, kClerk); }, conf,
         u"chown root "_s + conf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings("[Offsite]\r\nRemote=dav:varnholt\r\nConfig=" + c.configSetting + "\r\n");
        setMode(ini(), 0644);
        c.arrange();
        const Outcome r = runInOffice(std::nullopt, {u"--backup"_s, u"--no-compact"_s});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, QByteArray());
        EXPECT_TRUE(QString::fromLocal8Bit(r.err).contains(
            u"%1 may change %2 (%3)"_s.arg(c.who, c.place, c.fix)))
            << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(marker));
        // Undone for the next case.
        for (const QString& path : {ini(), configFile, folder.path()})
            TestData::runTool(u"setfacl"_s, {u"-b"_s, path});
        ::chown(QFile::encodeName(conf).constData(), 0, 0);
    }
    EXPECT_EQ(onE(), QStringList());
}

// The README's office: WQUENLO.INI is the office's to write. Before the administrator's keys are
// moved out of it a night is refused, naming the command that moves them; once moved, what a clerk
// writes there (with sed -i, which gives the file to the clerk) changes nothing a night does: the
// account, the backups kept, the sealing, rclone's configuration.
TEST_F(RootRun, TheOfficesWordsChangeNothingOnceTheSettingsAreMoved) {
    QTemporaryDir secrets;
    setMode(secrets.path(), 0755);
    const QString passphrase = secrets.path() + u"/passphrase"_s;
    TempHost::writeFile(passphrase, "correct horse battery staple\n");
    ::chown(QFile::encodeName(passphrase).constData(), kVarnholt, kVarnholt);
    setMode(passphrase, 0600);
    const QString marker = secrets.path() + u"/ran"_s;
    const QString clerksConfig = secrets.path() + u"/clerks.conf"_s;
    TempHost::writeFile(clerksConfig,
                        "[dav]\ntype = webdav\nurl = http://127.0.0.1:9/\n"
                        "bearer_token_command = touch " +
                            QFile::encodeName(marker) + "\n");
    setMode(clerksConfig, 0644);
    settings("KeepBackups=2\r\n[Backup]\r\nEncrypt=AES-256\r\nPassphraseFile=" +
             QFile::encodeName(passphrase) + "\r\n");
    sharedWithTheOffice();
    QFile::remove(m_office.path() + u"/etc/vh6backup/"_s + EscapedPath(m_host.folder()) +
                  u".ini"_s);

    const Outcome before = runInOffice(std::nullopt, {u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(before.exitCode, 2);
    EXPECT_TRUE(before.err.contains("vh6backup --host " + QFile::encodeName(m_host.folder()) +
                                    " --move-settings (it writes RunAs=varnholt into"))
        << before.err.toStdString();

    const QByteArray unmoved = m_host.settingsBytes();
    const Outcome moved = runInOffice(std::nullopt, {u"--move-settings"_s});
    EXPECT_EQ(moved.exitCode, 0) << moved.err.toStdString();
    const QByteArray administrators = TempHost::readFile(m_office.path() + u"/etc/vh6backup/"_s +
                                                         EscapedPath(m_host.folder()) + u".ini"_s);
    EXPECT_EQ(administrators,
              "[Settings]\r\nKeepBackups=2\r\nRunAs=varnholt\r\n[Backup]\r\n"
              "Encrypt=AES-256\r\nPassphraseFile=" +
                  QFile::encodeName(passphrase) + "\r\n");
    // Every other byte of WQUENLO.INI is as it was.
    EXPECT_EQ(m_host.settingsBytes(),
              QByteArray(unmoved)
                  .replace("KeepBackups=2\r\n", "")
                  .replace("[Backup]\r\nEncrypt=AES-256\r\nPassphraseFile=" +
                               QFile::encodeName(passphrase) + "\r\n",
                           ""));

    // A clerk's words, saved the way sed -i saves: a new file, the clerk's.
    const QString words = secrets.path() + u"/words"_s;
    TempHost::writeFile(words,
                        "KeepBackups=1\r\n[Backup]\r\nEncrypt=none\r\n[Offsite]\r\n"
                        "Remote=dav:varnholt\r\nConfig=" +
                            QFile::encodeName(clerksConfig) + "\r\nKeep=1\r\n");
    setMode(words, 0644);
    QProcess clerk;
    clerk.start(TestData::findTool({u"setpriv"_s}),
                {u"--reuid=4243"_s, u"--regid=4243"_s, u"--groups=4242"_s, u"sed"_s, u"-i"_s,
                 u"-e"_s, u"$r "_s + words, ini()});
    ASSERT_TRUE(clerk.waitForFinished(10000));
    ASSERT_EQ(clerk.exitCode(), 0) << clerk.readAllStandardError().toStdString();
    ASSERT_EQ(StatOf(ini()).st_uid, kClerk);
    ASSERT_TRUE(m_host.settingsBytes().contains("Encrypt=none"));

    for (int night = 0; night < 3; ++night) {
        SCOPED_TRACE(night);
        const Outcome r = runInOffice(std::nullopt, {u"--backup"_s, u"--no-compact"_s});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(
            r.err.startsWith("Working as varnholt (uid 4242, group office), as RunAs= in "
                             "/etc/vh6backup/"))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Not obeyed: KeepBackups in [Settings], Encrypt in [Backup]"))
            << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(marker));
    const QStringList kept = onE();
    ASSERT_EQ(kept.size(), 2) << kept.join(u' ').toStdString();
    for (const QString& name : kept) {
        const TestData::ToolRun sealed = TestData::runTool(
            u"python3"_s, {u"-c"_s,
                           u"import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                           u"print(all(i.flag_bits & 1 for i in z.infolist()))"_s,
                           m_e + u'/' + name});
        EXPECT_EQ(sealed.output.trimmed(), "True") << name.toStdString();
    }
}

// Root's helper that sees who holds the database stops answering (here: stopped, as a machine
// under load might leave it). Its late answer never reads as the next question's, and a run that
// cannot tell never takes the database for free: the restore refuses and changes nothing.
TEST_F(RootRun, AWitnessThatDoesNotAnswerNeverReadsAsFree) {
    QFile::remove(database());
    SampleDatabase::create(database(), 20000);
    sharedWithTheOffice();
    ASSERT_EQ(runInOffice(std::nullopt, {u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    ASSERT_TRUE(SampleDatabase::execute(database(), u"DELETE FROM Invoices"_s));
    const QByteArray before = TempHost::readFile(database());
    ClerksProgram program(database(), u"Hull"_s);
    ASSERT_TRUE(program.open());

    QProcess run;
    startInOffice(run, std::nullopt, {u"--restore"_s, archiveOnE(), u"--yes"_s});
    ASSERT_TRUE(run.waitForStarted());
    // The helper is the run's only child: stopped as soon as it is there.
    const QString children = u"/proc/%1/task/%1/children"_s.arg(run.processId());
    pid_t helper = 0;
    const QDeadlineTimer deadline(10000);
    const QString comm = u"/proc/%1/comm"_s;
    while (!helper && !deadline.hasExpired() && run.state() == QProcess::Running) {
        // Before the program there is the namespace's set-up, whose mount is a child too.
        const QByteArray listed = TempHost::readFile(children).trimmed();
        if (listed.isEmpty() ||
            TempHost::readFile(comm.arg(run.processId())).trimmed() != "vh6backup")
            continue;
        const pid_t child = pid_t(listed.split(' ').first().toInt());
        if (TempHost::readFile(comm.arg(child)).trimmed() == "vh6backup")
            helper = child;
    }
    ASSERT_GT(helper, 0);
    ASSERT_EQ(::kill(helper, SIGSTOP), 0);
    ASSERT_TRUE(run.waitForFinished(60000));
    ::kill(helper, SIGCONT);
    const QByteArray err = run.readAllStandardError();
    EXPECT_EQ(run.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(
        err.contains("a process this run cannot name: the helper that sees for root did "
                     "not answer within 10 s"))
        << err.toStdString();
    EXPECT_TRUE(TempHost::readFile(database()) == before);
    EXPECT_EQ(program.writeNow(), "written");
}

}  // namespace
