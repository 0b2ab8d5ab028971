#include "alerts/RunHistory.h"
#include "headless/HeadlessHost.h"
#include "platform/SystemFailure.h"
#include "support/MailSink.h"
#include "support/PingServer.h"
#include "support/QtPrinters.h"
#include "support/SampleDatabase.h"
#include "support/TestData.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// One of rclone's own servers on 127.0.0.1, serving a folder of the test's.
class RcloneServer {
public:
    // asNobody: the server works as the user "nobody" (only root can start it so).
    RcloneServer(const QString& kind, const QString& folder, bool asNobody = false) {
        QStringList arguments = {u"serve"_s,       kind,          folder,        u"--addr"_s,
                                 u"127.0.0.1:0"_s, u"--config"_s, u"/dev/null"_s};
        if (kind == u"sftp")
            arguments += {u"--user"_s, u"office"_s, u"--pass"_s, u"s3cret"_s};
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        if (asNobody) {
            // Its host key goes to a cache of its own.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            ::chown(QFile::encodeName(m_home.path()).constData(), 65534, 65534);
            environment.insert(u"HOME"_s, m_home.path());
            environment.insert(u"XDG_CACHE_HOME"_s, m_home.path());
            m_server.setProcessEnvironment(environment);
            m_server.start(u"setpriv"_s, QStringList{u"--reuid=65534"_s, u"--regid=65534"_s,
                                                     u"--clear-groups"_s, u"rclone"_s} +
                                             arguments);
        } else
            m_server.start(u"rclone"_s, arguments);
        static const QRegularExpression listening(u"127\\.0\\.0\\.1:(\\d+)"_s);
        QByteArray said;
        while (m_port == 0 && m_server.waitForReadyRead(20000)) {
            said += m_server.readAll();
            const QRegularExpressionMatch found = listening.match(QString::fromUtf8(said));
            if (found.hasMatch())
                m_port = found.captured(1).toInt();
        }
    }
    ~RcloneServer() { stop(); }
    void stop() {
        m_server.kill();
        m_server.waitForFinished();
    }
    int port() const { return m_port; }
    pid_t pid() const { return pid_t(m_server.processId()); }

private:
    QTemporaryDir m_home;
    QProcess m_server;
    int m_port = 0;
};

// An object store on 127.0.0.1 that keeps its buckets as folders of the test's, and refuses
// every deletion, as a store does for a key that may write but not delete.
class ObjectStore {
public:
    explicit ObjectStore(const QString& folder) {
        m_server.start(u"python3"_s, {QStringLiteral(S3_SERVER_PATH), folder});
        if (m_server.waitForReadyRead(10000))
            m_port = m_server.readLine().trimmed().toInt();
    }
    ~ObjectStore() {
        m_server.closeWriteChannel();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
    }
    int port() const { return m_port; }
    // Every request heard, "METHOD PATH".
    QStringList heard() {
        m_server.waitForReadyRead(200);
        return QString::fromUtf8(m_server.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QProcess m_server;
    int m_port = 0;
};

QStringList sorted(QStringList names) {
    names.sort();
    return names;
}

QByteArray obscured(const QString& secret) {
    return TestData::runTool(u"rclone"_s, {u"obscure"_s, secret}).output.trimmed();
}

struct RemoteCase {
    const char* name;
    QString remote;      // as [Offsite] Remote names it
    QByteArray checked;  // how the copy is checked there
};

void PrintTo(const RemoteCase& c, std::ostream* os) {
    *os << c.name;
}

// A host whose backups go to a remote as well: sftp (hashes), WebDAV (none: checked by reading
// back), and an encrypting remote over the sftp one.
class OffsiteTest : public testing::TestWithParam<RemoteCase>, public HeadlessHost {
public:
    void SetUp() override {
        if (QStandardPaths::findExecutable(u"rclone"_s).isEmpty())
            GTEST_FAIL() << "rclone is one of the test packages";
        QDir().mkpath(sftpFolder());
        QDir().mkpath(davFolder());
        startServers();
    }

    QString sftpFolder() const { return m_remotes.path() + u"/sftp"_s; }
    QString davFolder() const { return m_remotes.path() + u"/dav"_s; }
    QString config() const { return m_remotes.path() + u"/rclone.conf"_s; }

    void startServers(bool sftpAsNobody = false) {
        m_sftp = std::make_unique<RcloneServer>(u"sftp"_s, sftpFolder(), sftpAsNobody);
        m_dav = std::make_unique<RcloneServer>(u"webdav"_s, davFolder());
        ASSERT_GT(m_sftp->port(), 0);
        ASSERT_GT(m_dav->port(), 0);
        TempHost::writeFile(
            config(),
            "[off]\ntype = sftp\nhost = 127.0.0.1\nport = " + QByteArray::number(m_sftp->port()) +
                "\nuser = office\npass = " + obscured(u"s3cret"_s) +
                "\n\n[dav]\ntype = webdav\nurl = http://127.0.0.1:" +
                QByteArray::number(m_dav->port()) +
                "/\nvendor = other\n\n[sec]\ntype = crypt\nremote = off:enc\n"
                "password = " +
                obscured(u"first secret"_s) + "\npassword2 = " + obscured(u"second secret"_s) +
                "\n\n[bare]\ntype = sftp\nhost = 127.0.0.1\nport = " +
                QByteArray::number(m_sftp->port()) +
                "\nuser = office\npass = " + obscured(u"s3cret"_s) +
                "\ndisable_hashcheck = true\n\n[sealed]\ntype = crypt\nremote = bare:enc\n"
                "password = " +
                obscured(u"first secret"_s) + "\npassword2 = " + obscured(u"second secret"_s) +
                "\n");
    }

    void offsite(const QByteArray& remote, int keep = 2, const QByteArray& more = {}) {
        settings("KeepBackups=5\r\n[Offsite]\r\nRemote=" + remote +
                 "\r\nConfig=" + QFile::encodeName(config()) +
                 "\r\nKeep=" + QByteArray::number(keep) + "\r\n" + more);
    }

    TestData::ToolRun rclone(const QStringList& arguments) {
        return TestData::runTool(u"rclone"_s, QStringList{u"--config"_s, config()} + arguments);
    }
    QStringList there(const QString& remote, const QString& which = u"--files-only"_s) {
        QStringList names = QString::fromUtf8(rclone({u"lsf"_s, which, remote}).output)
                                .split(u'\n', Qt::SkipEmptyParts);
        names.sort();
        return names;
    }
    // Every file there, in every folder, by its path below remote.
    QStringList allThere(const QString& remote) {
        return there(remote, u"--recursive"_s).filter(QRegularExpression(u"[^/]$"_s));
    }
    // The folder there of this host folder's runs: the one folder they made.
    QString own(const QString& remote) {
        const QStringList folders = there(remote, u"--dirs-only"_s);
        return folders.size() == 1 ? remote + u'/' + folders.first().chopped(1) : QString();
    }
    // The upload folders of runs left on the sftp server, below the host folders' own folders.
    QStringList uploadsLeft() const {
        QStringList left;
        const QDir remote(sftpFolder() + u"/varnholt"_s);
        for (const QString& folder : remote.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            for (const QString& stage :
                 QDir(remote.filePath(folder))
                     .entryList({u".vh6backup-upload-*"_s}, QDir::Dirs | QDir::Hidden))
                left.append(folder + u'/' + stage);
        }
        return left;
    }
    // A backup of a larger database, its upload slowed to limit, once that has begun to arrive.
    bool uploading(QProcess& night, const QByteArray& limit) {
        QFile::remove(database());
        SampleDatabase::create(database(), 150000);
        offsite("off:varnholt", 2, "BwLimit=" + limit + "\r\n");
        start(night, {u"--backup"_s, u"--no-compact"_s});
        return uploadArrives(night);
    }
    // Waits until a run's upload has begun to arrive on the sftp server.
    bool uploadArrives(const QProcess& process) {
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            for (const QString& stage : uploadsLeft()) {
                if (!QDir(sftpFolder() + u"/varnholt/"_s + stage).isEmpty(QDir::Files))
                    return true;
            }
            QThread::msleep(20);
        }
        return false;
    }

    QTemporaryDir m_remotes;
    std::unique_ptr<RcloneServer> m_sftp;
    std::unique_ptr<RcloneServer> m_dav;
};

TEST_P(OffsiteTest, EveryBackupGoesOffSiteCheckedAndKept) {
    const QString remote = GetParam().remote;
    offsite(remote.toUtf8(), 1);
    // Older backups there, and a file that is none of the utility's.
    const QString older = m_remotes.path() + u"/older"_s;
    QDir().mkpath(older);
    for (const QString& name :
         {u"VH612012026.zip"_s, u"VH612022026.zip"_s, u"VH612032026-1.zip"_s, u"notes.txt"_s})
        TempHost::writeFile(older + u'/' + name, name.toUtf8());
    ASSERT_EQ(rclone({u"copy"_s, older, remote}).exitCode, 0);

    const Outcome backup = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(backup.exitCode, 0) << backup.err.toStdString();
    EXPECT_TRUE(backup.out.startsWith("Success!: ")) << backup.out.toStdString();
    // The copy goes to a folder of this computer's and host folder's alone; the bytes that
    // arrived are the archive's, and what lies beside the folder stays as it was.
    const QString mine = own(remote);
    EXPECT_TRUE(QRegularExpression(u"/[A-Za-z0-9_-]+-[0-9a-f]{8}$"_s).match(mine).hasMatch())
        << mine.toStdString();
    EXPECT_EQ(rclone({u"cat"_s, mine + u'/' + today()}).output,
              TempHost::readFile(m_e + u'/' + today()));
    EXPECT_EQ(there(mine), QStringList{today()});
    const QStringList older4 = sorted(
        {u"VH612012026.zip"_s, u"VH612022026.zip"_s, u"VH612032026-1.zip"_s, u"notes.txt"_s});
    EXPECT_EQ(there(remote), older4);
    if (remote.startsWith(u"sec:")) {
        // What lies on the server is neither the archive's name nor its bytes.
        QStringList stored;
        QDirIterator files(sftpFolder() + u"/enc"_s, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            stored.append(QFileInfo(files.next()).fileName());
        EXPECT_EQ(stored.size(), 5);
        EXPECT_FALSE(stored.contains(today()));
        EXPECT_FALSE(stored.contains(u"notes.txt"_s));
    }

    // The server is down: the local backup is good and said so; the copy's failure has a status
    // of its own.
    SampleDatabase::execute(database(), u"UPDATE Invoices SET Notes = 'the next night'"_s);
    m_sftp->stop();
    m_dav->stop();
    const Outcome down = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(down.exitCode, 4) << down.err.toStdString();
    const QString second = today().chopped(4) + u"-1.zip"_s;
    EXPECT_TRUE(down.out.startsWith("Success!: Database backed up successfully."))
        << down.out.toStdString();
    EXPECT_TRUE(down.err.startsWith("Off-site copy failed: Your backup E:\\" + second.toUtf8() +
                                    " was made and checked, and it is good. Its off-site copy to " +
                                    remote.toUtf8() + " failed: rclone lsjson: "))
        << down.err.toStdString();
    EXPECT_TRUE(down.err.contains(". Send it again with vh6backup --offsite E:\\" +
                                  second.toUtf8() + ".\n"))
        << down.err.toStdString();
    EXPECT_TRUE(QFile::exists(m_e + u'/' + second));

    // Back again: the retry sends it.
    startServers();
    const Outcome retry = run({u"--offsite"_s, u"E:\\"_s + second});
    EXPECT_EQ(retry.exitCode, 0) << retry.err.toStdString();
    EXPECT_EQ(retry.out, "Off-site copy successful: E:\\" + second.toUtf8() + " was copied to " +
                             remote.toUtf8() +
                             " and checked there.\nOff-site copy: " + mine.toUtf8() + '/' +
                             second.toUtf8() + ", checked " + GetParam().checked +
                             "\nRemoved there: " + mine.toUtf8() + '/' + today().toUtf8() + "\n");
    EXPECT_EQ(rclone({u"cat"_s, mine + u'/' + second}).output,
              TempHost::readFile(m_e + u'/' + second));
    EXPECT_EQ(there(mine), QStringList{second});
    EXPECT_EQ(there(remote), older4);
    // The history names each run by what it did.
    const QByteArray history = TempHost::readFile(m_host.folder() + u"/vh6backup-history.jsonl"_s);
    EXPECT_EQ(history.count("\"command\":\"backup\""), 2);
    EXPECT_EQ(history.count("\"command\":\"offsite\""), 1);
}

// After the disk is lost: what is there is listed beside what is here, fetched back to another
// drive (checked, verified, under a name of its own), restored, and the newest copy there
// test-restored.
TEST_P(OffsiteTest, CopiesThereAreListedFetchedRestoredAndTested) {
    const QString remote = GetParam().remote;
    const bool hashes = remote.startsWith(u"off:");
    offsite(remote.toUtf8(), 0);
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    const QStringList first = SampleDatabase::contents(database());
    SampleDatabase::execute(database(), u"UPDATE Invoices SET Notes = 'the second backup'"_s);
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    const QString second = today().chopped(4) + u"-1.zip"_s;
    const QString mine = own(remote);

    const Outcome listed = run({u"--list"_s});
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    const QStringList lines = QString::fromUtf8(listed.out).split(u'\n');
    ASSERT_EQ(lines.size(), 7) << listed.out.toStdString();
    EXPECT_EQ(lines[0], u"Here:"_s);
    for (const QString& line : lines.mid(1, 2))
        EXPECT_TRUE(QRegularExpression(u"^  E:\\\\VH6\\d{8}(-1)?\\.zip +[0-9.]+ [kM]?B  "
                                       u"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d  verified$"_s)
                        .match(line)
                        .hasMatch())
            << line.toStdString();
    EXPECT_EQ(lines[3], u"There (%1):"_s.arg(remote));
    for (const QString& name : {second, today()}) {
        const QString line = lines[name == second ? 4 : 5];
        EXPECT_TRUE(line.startsWith(u"  %1/%2  "_s.arg(mine, name))) << line.toStdString();
        EXPECT_TRUE(
            line.endsWith(hashes ? u"  matches E:\\%1 by hash"_s.arg(name)
                                 : u"  same size as E:\\%1 (the remote keeps no hash)"_s.arg(name)))
            << line.toStdString();
    }

    // The disk with the first backup is lost; it is fetched to another drive, twice.
    const QByteArray archive = TempHost::readFile(m_e + u'/' + today());
    ASSERT_TRUE(QFile::remove(m_e + u'/' + today()));
    const QString f = m_host.addDrive(u'f');
    const QString checked =
        hashes ? u"by hash"_s : u"by its size, as the remote keeps no hash of it"_s;
    for (const QString& name : {today(), today().chopped(4) + u"-1.zip"_s}) {
        SCOPED_TRACE(name.toStdString());
        const Outcome fetched = run({u"--fetch"_s, today(), u"--drive"_s, u"F"_s});
        EXPECT_EQ(fetched.exitCode, 0) << fetched.err.toStdString();
        EXPECT_EQ(
            fetched.out,
            u"Fetch successful: %1/%2 was fetched to F:\\%3 and checked %4 against the copy "
            u"there. %2 is sound: every file in it reads back whole, and WQUENLO.MDB opens as "
            u"a database and passes its integrity check. Restore it with vh6backup --restore "
            u"F:\\%3 --yes.\nFetched: F:\\%3 (%5), %6, verified\n"_s
                .arg(mine, today(), name, checked, QFileInfo(f + u'/' + name).canonicalFilePath(),
                     ReadableSize(archive.size()))
                .toUtf8());
        EXPECT_EQ(TempHost::readFile(f + u'/' + name), archive);
    }
    EXPECT_EQ(QDir(f).entryList(QDir::Files | QDir::Hidden).size(), 2);
    const Outcome restored = run({u"--restore"_s, u"F:\\"_s + today(), u"--yes"_s});
    EXPECT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    EXPECT_EQ(SampleDatabase::contents(database()), first);

    // The newest copy there, tested in a folder of the run's own, which goes with it.
    QTemporaryDir temp;
    m_environment.insert(u"TMPDIR"_s, temp.path());
    const Outcome drill = run({u"--drill"_s});
    EXPECT_EQ(drill.exitCode, 0) << drill.err.toStdString();
    EXPECT_EQ(drill.out,
              u"Restore test: %1/%2, %3, every file read back, the database opens and "
              u"checks\n"_s.arg(mine, second, ReadableSize(QFileInfo(m_e + u'/' + second).size()))
                  .toUtf8());
    EXPECT_TRUE(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    const QByteArray history = TempHost::readFile(m_host.folder() + u"/vh6backup-history.jsonl"_s);
    EXPECT_EQ(history.count("\"command\":\"fetch\""), 2);
    EXPECT_EQ(history.count("\"command\":\"drill\""), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Remotes, OffsiteTest,
    testing::Values(RemoteCase{"sftp", u"off:varnholt"_s, "by hash"},
                    RemoteCase{"webdav", u"dav:varnholt"_s, "by reading it back"},
                    RemoteCase{"crypt", u"sec:varnholt"_s, "through its encryption"}),
    [](const testing::TestParamInfo<RemoteCase>& info) { return std::string(info.param.name); });

// The README's encrypted example on a server that computes no hashes: the copy is checked by
// reading it back through its encryption, every night.
TEST_F(OffsiteTest, AnEncryptedCopyOnAServerWithoutHashesIsReadBack) {
    offsite("sealed:varnholt");
    const Outcome backup = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(backup.exitCode, 0) << backup.err.toStdString();
    const QString mine = own(u"sealed:varnholt"_s);
    EXPECT_TRUE(backup.out.contains("\nOff-site copy: " + mine.toUtf8() + '/' + today().toUtf8() +
                                    ", checked by reading it back through its encryption\n"))
        << backup.out.toStdString();
    EXPECT_EQ(rclone({u"cat"_s, mine + u'/' + today()}).output,
              TempHost::readFile(m_e + u'/' + today()));
}

// An encrypted backup goes there as it was made, comes back from there and passes its restore
// test; neither rclone nor sendmail is ever given the passphrase, by argument or environment.
TEST_F(OffsiteTest, AnEncryptedBackupTravelsSealedAndNoChildHearsThePassphrase) {
    PrivateSendmail sendmail;
    MailSink mail;
    ASSERT_TRUE(sendmail.ready() && mail.ready()) << "msmtp is one of the test packages";
    const QByteArray passphrase = "never-given-to-a-child-4711";
    const QString passphraseFile = m_remotes.path() + u"/passphrase"_s;
    TempHost::writeFile(passphraseFile, passphrase + '\n');
    ::chmod(QFile::encodeName(passphraseFile).constData(), 0600);
    // Each child, as it is started, writes down its arguments and its environment.
    QTemporaryDir tools;
    const QString seen = tools.path() + u"/seen"_s;
    const auto wrap = [&](const QString& name, const QString& real) {
        const QString path = tools.path() + u'/' + name;
        TempHost::writeFile(path,
                            "#!/bin/sh\n{ tr '\\0' '\\n' </proc/$$/cmdline; tr '\\0' '\\n' "
                            "</proc/$$/environ; } >>'" +
                                QFile::encodeName(seen) + "'\nexec '" + QFile::encodeName(real) +
                                "' \"$@\"\n");
        ::chmod(QFile::encodeName(path).constData(), 0755);
    };
    wrap(u"rclone"_s, QStandardPaths::findExecutable(u"rclone"_s));
    wrap(u"sendmail"_s, QStandardPaths::findExecutable(u"msmtp"_s));
    m_environment.insert(u"PATH"_s, tools.path() + u':' + qEnvironmentVariable("PATH"));
    offsite("off:varnholt", 0,
            "[Alerts]\r\nMailTo=office@example.com\r\nMailOn=always\r\n[Backup]\r\n"
            "Encrypt=AES-256\r\nPassphraseFile=" +
                QFile::encodeName(passphraseFile) + "\r\n");

    const Outcome backup = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(backup.exitCode, 0) << backup.err.toStdString();
    EXPECT_TRUE(backup.out.contains(", verified, encrypted\n")) << backup.out.toStdString();
    const QString mine = own(u"off:varnholt"_s);
    const QByteArray archive = TempHost::readFile(m_e + u'/' + today());
    EXPECT_EQ(rclone({u"cat"_s, mine + u'/' + today()}).output, archive);

    ASSERT_TRUE(QFile::remove(m_e + u'/' + today()));
    const QString f = m_host.addDrive(u'f');
    const Outcome fetched = run({u"--fetch"_s, today(), u"--drive"_s, u"F"_s});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err.toStdString();
    EXPECT_TRUE(fetched.out.endsWith(", verified, encrypted\n")) << fetched.out.toStdString();
    EXPECT_EQ(TempHost::readFile(f + u'/' + today()), archive);
    const Outcome drill = run({u"--drill"_s});
    EXPECT_EQ(drill.exitCode, 0) << drill.err.toStdString();
    const Outcome sent = run({u"--offsite"_s, u"F:\\"_s + today()});
    EXPECT_EQ(sent.exitCode, 0) << sent.err.toStdString();

    const QByteArray children = TempHost::readFile(seen);
    EXPECT_GE(children.count("\nrclone\n") + children.count("/rclone\n"), 4)
        << children.toStdString();
    EXPECT_TRUE(children.contains("sendmail")) << children.toStdString();
    EXPECT_FALSE(children.contains(passphrase));
    EXPECT_FALSE(children.contains(QFile::encodeName(passphraseFile)));
    ASSERT_FALSE(mail.messages().isEmpty());
    for (const QString& message : mail.messages())
        EXPECT_FALSE(TempHost::readFile(message).contains(passphrase));
}

// Where every backup made here is sealed, a copy there that is not looks like one somebody else
// put there: fetched only where the command line says so, and nothing is kept on the drive before.
TEST_F(OffsiteTest, AnUnsealedCopyThereIsFetchedOnlyWhereTheCommandLineSaysSo) {
    offsite("off:varnholt", 0);
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    const QString mine = own(u"off:varnholt"_s);
    const QString passphraseFile = m_remotes.path() + u"/passphrase"_s;
    TempHost::writeFile(passphraseFile, "sealed from now on\n");
    ::chmod(QFile::encodeName(passphraseFile).constData(), 0600);
    offsite("off:varnholt", 0,
            "[Backup]\r\nEncrypt=AES-256\r\nPassphraseFile=" + QFile::encodeName(passphraseFile) +
                "\r\n");
    const QString f = m_host.addDrive(u'f');

    const Outcome refused = run({u"--fetch"_s, today(), u"--drive"_s, u"F"_s});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(
        (mine + u'/' + today()).toUtf8() +
        " is not encrypted, although every backup made here is: it was not kept. Where you know "
        "where it comes from, take it with --unsealed.\n"))
        << refused.err.toStdString();
    EXPECT_EQ(QDir(f).entryList(QDir::Files | QDir::Hidden), QStringList());

    const Outcome taken = run({u"--fetch"_s, today(), u"--drive"_s, u"F"_s, u"--unsealed"_s});
    EXPECT_EQ(taken.exitCode, 0) << taken.err.toStdString();
    EXPECT_EQ(QDir(f).entryList(QDir::Files | QDir::Hidden), QStringList{today()});
}

// Without rclone the backup is still made, and the copy's failure says what is missing.
TEST_F(OffsiteTest, WithoutRcloneTheBackupIsKeptAndTheCauseNamed) {
    offsite("off:varnholt");
    QTemporaryDir bare;
    for (const char* tool : {"sh", "python3", "sendmail"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(tool));
        if (!found.isEmpty())
            QFile::link(found, bare.path() + u'/' + QString::fromLatin1(tool));
    }
    m_environment.insert(u"PATH"_s, bare.path());
    const Outcome backup = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(backup.exitCode, 4);
    EXPECT_TRUE(
        backup.err.contains("failed: rclone is not installed (apt install rclone). Send it "
                            "again"))
        << backup.err.toStdString();
    EXPECT_EQ(onE(), QStringList{today()});
}

// Two backup disks used in turn make two backups of one name on one day: the second one there
// takes the next free name, and the first one's only off-site copy stays as it was.
TEST_F(OffsiteTest, ANameThatIsTakenThereIsNeverReplaced) {
    offsite("off:varnholt", 0);
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    const QByteArray first = TempHost::readFile(m_e + u'/' + today());
    const QString f = m_host.addDrive(u'f');
    SampleDatabase::execute(database(), u"UPDATE Invoices SET Notes = 'the second disk'"_s);
    const Outcome second = run({u"--backup"_s, u"--no-compact"_s, u"--drive"_s, u"F"_s});
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    const QString taken = today().chopped(4) + u"-1.zip"_s;
    const QString mine = own(u"off:varnholt"_s);
    EXPECT_TRUE(second.out.contains("\nOff-site copy: " + mine.toUtf8() + '/' + taken.toUtf8() +
                                    ", checked by hash\n"))
        << second.out.toStdString();
    EXPECT_EQ(there(mine), sorted({today(), taken}));
    EXPECT_EQ(rclone({u"cat"_s, mine + u'/' + today()}).output, first);
    EXPECT_EQ(rclone({u"cat"_s, mine + u'/' + taken}).output,
              TempHost::readFile(f + u'/' + today()));
}

// An upload stopped by a signal, and one cut by a server that goes away: nothing partial ever
// carries a backup's name there, and what was left is removed by the next send.
TEST_F(OffsiteTest, AStoppedOrCutUploadLeavesNoPartialBackup) {
    QProcess stopped;
    ASSERT_TRUE(uploading(stopped, "200k"));
    ::kill(pid_t(stopped.processId()), SIGTERM);
    ASSERT_TRUE(stopped.waitForFinished(60000));
    EXPECT_EQ(stopped.exitCode(), 4);
    const QByteArray said = stopped.readAllStandardError();
    EXPECT_TRUE(
        said.contains("\nStopped by SIGTERM during the off-site copy: the backup is made "
                      "and good; what had arrived there was removed.\n"))
        << said.toStdString();
    EXPECT_TRUE(said.contains("the upload was stopped by SIGTERM")) << said.toStdString();
    EXPECT_EQ(allThere(u"off:varnholt"_s), QStringList());
    EXPECT_EQ(uploadsLeft(), QStringList());
    EXPECT_EQ(onE(), QStringList{today()});

    QProcess cut;
    start(cut, {u"--backup"_s, u"--no-compact"_s});
    ASSERT_TRUE(uploadArrives(cut));
    m_sftp->stop();
    // A refused connection ends the night within two minutes of the server's going away.
    ASSERT_TRUE(cut.waitForFinished(120000));
    EXPECT_EQ(cut.exitCode(), 4) << cut.readAllStandardError().toStdString();

    startServers();
    offsite("off:varnholt");
    const QString second = today().chopped(4) + u"-1.zip"_s;
    const Outcome again = run({u"--offsite"_s, u"E:\\"_s + second});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(allThere(u"off:varnholt"_s),
              QStringList{own(u"off:varnholt"_s).section(u'/', -1) + u'/' + second});
    EXPECT_EQ(uploadsLeft(), QStringList());
}

// A server that stops answering in the middle of an upload (stopped, its connections left open):
// the night ends within two minutes of its last answer, exit 4, with its record in the history.
TEST_F(OffsiteTest, ARemoteThatStopsAnsweringEndsTheNightSoon) {
    // Slow enough to be caught in the middle, fast enough that what the system still takes in
    // once the server is stopped (its buffers) does not look like answers for long.
    QProcess night;
    ASSERT_TRUE(uploading(night, "1M"));
    QElapsedTimer silent;
    silent.start();
    ::kill(m_sftp->pid(), SIGSTOP);
    const bool ended = night.waitForFinished(240000);
    const qint64 took = silent.elapsed();
    ::kill(m_sftp->pid(), SIGCONT);
    ASSERT_TRUE(ended);
    const QByteArray said = night.readAllStandardError();
    EXPECT_EQ(night.exitCode(), 4) << said.toStdString();
    EXPECT_LT(took, 120000) << said.toStdString();
    EXPECT_TRUE(said.contains("failed: rclone copyto: the remote has not answered for 45 s. "))
        << said.toStdString();
    const QByteArray history = TempHost::readFile(m_host.folder() + u"/vh6backup-history.jsonl"_s);
    EXPECT_EQ(history.count("\"command\":\"backup\""), 1);
    EXPECT_EQ(onE(), QStringList{today()});
}

// The check names the file exactly and compares it: a name that reads as a pattern, and a copy
// that changed there between the upload and the check, fail it.
TEST_F(OffsiteTest, TheCheckComparesTheFileItself) {
    offsite("off:varnholt");
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    const QString mine = own(u"off:varnholt"_s);
    // An archive that is not there yet, under two names.
    const QString f = m_host.addDrive(u'f');
    SampleDatabase::execute(database(), u"UPDATE Invoices SET Notes = 'not sent yet'"_s);
    settings("KeepBackups=5\r\n");
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s, u"--drive"_s, u"F"_s}).exitCode, 0);
    const QString odd = u"VH6 [1] {a}.zip"_s;
    ASSERT_TRUE(QFile::copy(f + u'/' + today(), m_e + u'/' + odd));
    ASSERT_TRUE(QFile::copy(f + u'/' + today(), m_e + u"/VH612012026.zip"_s));
    offsite("off:varnholt");
    // rclone itself, but the copy there gains a byte once it has arrived.
    QTemporaryDir bin;
    TempHost::writeFile(
        bin.path() + u"/rclone"_s,
        "#!/bin/sh\n\"" + QFile::encodeName(QStandardPaths::findExecutable(u"rclone"_s)) +
            "\" \"$@\"; status=$?\n"
            "if [ \"$1\" = copyto ]; then for f in \"$CHANGED\"/.vh6backup-upload-*/*; do "
            "printf x >> \"$f\"; done; fi\nexit $status\n");
    QFile::setPermissions(bin.path() + u"/rclone"_s, QFile::ReadOwner | QFile::ExeOwner);
    m_environment.insert(u"PATH"_s, bin.path() + u':' + qEnvironmentVariable("PATH"));
    m_environment.insert(u"CHANGED"_s, sftpFolder() + u"/varnholt/"_s + mine.section(u'/', -1));
    const QStringList before = allThere(u"off:varnholt"_s);
    for (const QString& name : {odd, u"VH612012026.zip"_s}) {
        SCOPED_TRACE(name.toStdString());
        const Outcome sent = run({u"--offsite"_s, u"E:\\"_s + name});
        EXPECT_EQ(sent.exitCode, 1);
        EXPECT_TRUE(sent.err.contains(": the check of the copy there failed: rclone check: "))
            << sent.err.toStdString();
        EXPECT_EQ(allThere(u"off:varnholt"_s), before);
        EXPECT_EQ(uploadsLeft(), QStringList());
    }
}

// A resend is tested first: a damaged archive is refused and the copies there stay. A good old
// one sent again ranks by the date in its name: this morning's copy stays with Keep=1. An archive
// that is there already is not sent again, and nothing there changes.
TEST_F(OffsiteTest, AResendIsTestedRankedByItsNameAndNeverSentTwice) {
    offsite("off:varnholt", 1);
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    const QString mine = own(u"off:varnholt"_s);
    const QByteArray good = TempHost::readFile(m_e + u'/' + today());
    QByteArray damaged = good;
    for (qsizetype at = damaged.size() / 3; at < damaged.size() / 3 + 64; ++at)
        damaged[at] = char(~damaged[at]);
    TempHost::writeFile(m_e + u"/VH612022026.zip"_s, damaged);
    const Outcome refused = run({u"--offsite"_s, u"E:\\VH612022026.zip"_s});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.startsWith(
        "Off-site copy failed: E:\\VH612022026.zip was not sent to off:varnholt: it does not "
        "read back whole ("))
        << refused.err.toStdString();
    EXPECT_EQ(there(mine), QStringList{today()});

    // The same archive under another name, and again under its own: already there.
    TempHost::writeFile(m_e + u"/VH612012026.zip"_s, good);
    for (const QString& name : {u"VH612012026.zip"_s, today()}) {
        SCOPED_TRACE(name.toStdString());
        const Outcome again = run({u"--offsite"_s, u"E:\\"_s + name});
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_EQ(again.out, "Off-site copy successful: E:\\" + name.toUtf8() +
                                 " is in off:varnholt already, and was checked there.\n"
                                 "Off-site copy: already there as " +
                                 mine.toUtf8() + '/' + today().toUtf8() + ", checked by hash\n");
        EXPECT_EQ(there(mine), QStringList{today()});
    }

    // An old backup of other rows, sent again: this morning's copy is the newest there.
    SampleDatabase::execute(database(), u"UPDATE Invoices SET Notes = 'an older day'"_s);
    const QString f = m_host.addDrive(u'f');
    settings("KeepBackups=5\r\n");
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s, u"--drive"_s, u"F"_s}).exitCode, 0);
    offsite("off:varnholt", 1);
    TempHost::writeFile(m_e + u"/VH612012026.zip"_s, TempHost::readFile(f + u'/' + today()));
    const Outcome old = run({u"--offsite"_s, u"E:\\VH612012026.zip"_s});
    EXPECT_EQ(old.exitCode, 0) << old.err.toStdString();
    EXPECT_TRUE(there(mine).contains(today()));
    EXPECT_EQ(rclone({u"cat"_s, mine + u'/' + today()}).output, good);
}

// A store that may write but not delete: the old copy it keeps is a remark in the output and the
// history, and the night is good.
TEST_F(OffsiteTest, ARefusedDeletionIsARemark) {
    if (::geteuid() != 0 || TestData::findTool({u"setpriv"_s}).isEmpty())
        GTEST_SKIP() << "needs root and setpriv to serve as another user";
    // The server works as another user in a folder where only the owner of a file may remove
    // it: root's old copy stays there.
    const QString folder = sftpFolder() + u"/varnholt"_s;
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(m_remotes.path()).constData(), 0755);
    ::chmod(QFile::encodeName(sftpFolder()).constData(), 0755);
    ::chmod(QFile::encodeName(folder).constData(), 01777);
    startServers(true);
    // rclone's configuration holds the server's password: the run's account's alone.
    ::chmod(QFile::encodeName(config()).constData(), 0600);
    offsite("off:varnholt", 1);
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    const QString mine = own(u"off:varnholt"_s);
    const QString onDisk = sftpFolder() + u"/varnholt/"_s + mine.section(u'/', -1);
    TempHost::writeFile(onDisk + u"/VH612012026.zip"_s, "an old copy");
    ASSERT_EQ(::chown(QFile::encodeName(onDisk).constData(), 0, 0), 0);
    ::chmod(QFile::encodeName(onDisk).constData(), 01777);
    // Served anew: the server lists what it has not seen written only once it starts again.
    startServers(true);
    SampleDatabase::execute(database(), u"UPDATE Invoices SET Notes = 'the next night'"_s);

    const Outcome backup = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(backup.exitCode, 0) << backup.err.toStdString();
    EXPECT_TRUE(backup.out.contains("\nNot removed there: " + mine.toUtf8() +
                                    "/VH612012026.zip: rclone deletefile: "))
        << backup.out.toStdString();
    // On the server's disk: its own listing forgets a file it failed to delete.
    const QString second = today().chopped(4) + u"-1.zip"_s;
    EXPECT_EQ(QDir(onDisk).entryList(QDir::Files, QDir::Name),
              sorted({u"VH612012026.zip"_s, second}));
    EXPECT_TRUE(TempHost::readFile(m_host.folder() + u"/vh6backup-history.jsonl"_s)
                    .contains("Not removed there: " + mine.toUtf8() + "/VH612012026.zip"));
}

// --status names the off-site copy of the last good backup, and is stale once the newest copy
// there is older than MaxAgeHours, whatever the local backups.
TEST_F(OffsiteTest, StatusNamesTheOffSiteCopy) {
    offsite("off:varnholt");
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    Outcome status = run({u"--status"_s});
    EXPECT_EQ(status.exitCode, 0) << status.out.toStdString();
    const QByteArray mine = own(u"off:varnholt"_s).toUtf8();
    EXPECT_TRUE(status.out.contains("\nIts off-site copy: " + mine + '/' + today().toUtf8() + "\n"))
        << status.out.toStdString();

    m_sftp->stop();
    m_dav->stop();
    offsite("off:varnholt", 2, "[Alerts]\r\nMaxAgeHours=1\r\n");
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 4);
    status = run({u"--status"_s});
    EXPECT_EQ(status.exitCode, 0) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains("\nIts off-site copy: none\n")) << status.out.toStdString();
    // The newest copy there, an hour and more ago.
    QByteArray history = TempHost::readFile(m_host.folder() + u"/vh6backup-history.jsonl"_s);
    const QString hourAgo =
        QDateTime::currentDateTimeUtc().addSecs(-2 * 3600).toString(Qt::ISODateWithMs);
    const qsizetype sent = history.indexOf("\"offsite\":");
    ASSERT_GE(sent, 0);
    const qsizetype lineStart = history.lastIndexOf('\n', sent) + 1;
    QByteArray line = history.mid(lineStart, history.indexOf('\n', sent) - lineStart);
    const QByteArray old = line;
    line.replace(line.indexOf("\"end\":\"") + 7, 24, hourAgo.toUtf8());
    history.replace(old, line);
    TempHost::writeFile(m_host.folder() + u"/vh6backup-history.jsonl"_s, history);
    status = run({u"--status"_s});
    EXPECT_EQ(status.exitCode, 1) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains("older than 1 hours), " + mine + '/' + today().toUtf8()))
        << status.out.toStdString();
}

// A night whose upload failed, then October's archive sent again: the copies there are as old as
// they were, and --status says so; the night's own archive sent makes them fresh again.
TEST_F(OffsiteTest, AnOldArchiveSentAgainLeavesTheCopiesThereOld) {
    settings("KeepBackups=5\r\n");
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    ASSERT_TRUE(QFile::rename(m_e + u'/' + today(), m_e + u"/VH610012026.zip"_s));
    SampleDatabase::execute(database(), u"UPDATE Invoices SET Notes = 'in December'"_s);
    offsite("off:varnholt", 0, "[Alerts]\r\nMaxAgeHours=26\r\n");
    m_sftp->stop();
    m_dav->stop();
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 4);
    startServers();
    ASSERT_EQ(run({u"--offsite"_s, u"E:\\VH610012026.zip"_s}).exitCode, 0);

    Outcome status = run({u"--status"_s});
    EXPECT_EQ(status.exitCode, 1) << status.out.toStdString();
    const QByteArray mine = own(u"off:varnholt"_s).toUtf8();
    EXPECT_TRUE(status.out.contains(", older than 26 hours), " + mine + "/VH610012026.zip\n"))
        << status.out.toStdString();

    ASSERT_EQ(run({u"--offsite"_s, u"E:\\"_s + today()}).exitCode, 0);
    status = run({u"--status"_s});
    EXPECT_EQ(status.exitCode, 0) << status.out.toStdString();
}

// Two host folders send to one remote folder, their runs started together, ten times: each
// copy goes to its host folder's own folder there, none ever takes another's name, and each is
// the archive it was made from.
TEST_F(OffsiteTest, TwoHostFoldersNeverWriteOneNameThere) {
    // Every backup stays on the drives as well, to be compared with its copy there.
    settings("KeepBackups=0\r\n[Offsite]\r\nRemote=off:varnholt\r\nConfig=" +
             QFile::encodeName(config()) + "\r\nKeep=0\r\n");
    TempHost other;
    const QString otherData = other.addDrive(u'c') + u"/VH6/DATA"_s;
    const QString otherE = other.addDrive(u'e');
    QDir().mkpath(otherData);
    SampleDatabase::create(otherData + u"/WQUENLO.MDB"_s, 2000, u"Other Office Ltd"_s);
    other.writeSettings(TempHost::readFile(m_host.settingsFile()));
    for (int pair = 0; pair < 10; ++pair) {
        SCOPED_TRACE(pair);
        // Rows of its own for every backup: a copy of the same bytes would not be sent again.
        const QString rows = u"UPDATE Invoices SET Notes = 'pair %1'"_s.arg(pair);
        SampleDatabase::execute(database(), rows);
        SampleDatabase::execute(otherData + u"/WQUENLO.MDB"_s, rows);
        QProcess ours;
        QProcess theirs;
        start(ours, {u"--backup"_s, u"--no-compact"_s});
        startOn(theirs, other.folder(), {u"--backup"_s, u"--no-compact"_s});
        for (QProcess* run : {&ours, &theirs}) {
            ASSERT_TRUE(run->waitForFinished(120000));
            EXPECT_EQ(run->exitCode(), 0) << run->readAllStandardError().toStdString();
        }
    }
    const QStringList folders = there(u"off:varnholt"_s, u"--dirs-only"_s);
    ASSERT_EQ(folders.size(), 2);
    QStringList seen;
    for (const QString& folder : folders) {
        const QString remote = u"off:varnholt/"_s + folder.chopped(1);
        const QStringList copies = there(remote);
        EXPECT_EQ(copies.size(), 10);
        const QString ours = m_e + u'/' + copies.value(0);
        const QString drive =
            rclone({u"cat"_s, remote + u'/' + copies.value(0)}).output == TempHost::readFile(ours)
                ? m_e
                : otherE;
        seen.append(drive);
        for (const QString& copy : copies)
            EXPECT_EQ(rclone({u"cat"_s, remote + u'/' + copy}).output,
                      TempHost::readFile(drive + u'/' + copy))
                << copy.toStdString();
    }
    EXPECT_EQ(sorted(seen), sorted({m_e, otherE}));
    // Each host folder lists its own ten copies there, each the backup of its name here.
    for (const QString& host : {m_host.folder(), other.folder()}) {
        const Outcome listed = runOn(host, {u"--list"_s});
        EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(listed.out)
                      .count(QRegularExpression(u"  matches E:\\\\VH6[0-9-]+\\.zip by hash\n"_s)),
                  10)
            << listed.out.toStdString();
    }
}

// A restore test is a run like any other: a good one is logged with the monitor and keeps
// DrillDays content; a copy there that no longer reads back fails it, loudly.
TEST_F(OffsiteTest, ADamagedCopyThereFailsTheRestoreTestAndIsHeard) {
    PingServer ping;
    ASSERT_TRUE(ping.ready());
    offsite("off:varnholt", 2,
            "DrillDays=30\r\n[Alerts]\r\nPingUrl=" + ping.url().toUtf8() + "\r\n");
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    const QString mine = own(u"off:varnholt"_s);
    Outcome status = run({u"--status"_s});
    EXPECT_EQ(status.exitCode, 1) << status.out.toStdString();
    EXPECT_TRUE(
        status.out.contains("\nLast restore test: none\nNo restore test passed in the last "
                            "30 days ([Offsite] DrillDays=30)\n"))
        << status.out.toStdString();

    const Outcome good = run({u"--drill"_s});
    EXPECT_EQ(good.exitCode, 0) << good.err.toStdString();
    EXPECT_TRUE(ping.heard().last().startsWith(u"POST /ping/abc/log Restore test: "_s))
        << ping.heard().join(u'\n').toStdString();
    status = run({u"--status"_s});
    EXPECT_EQ(status.exitCode, 0) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(", passed: " + mine.toUtf8() + '/' + today().toUtf8()))
        << status.out.toStdString();

    // The copy on the server's disk is damaged, its size unchanged.
    const QString onDisk = sftpFolder() + u"/varnholt/"_s + mine.section(u'/', -1) + u'/' + today();
    QByteArray bytes = TempHost::readFile(onDisk);
    for (qsizetype at = bytes.size() / 3; at < bytes.size() / 3 + 64; ++at)
        bytes[at] = char(~bytes[at]);
    TempHost::writeFile(onDisk, bytes);
    startServers();
    offsite("off:varnholt", 2,
            "DrillDays=30\r\n[Alerts]\r\nPingUrl=" + ping.url().toUtf8() + "\r\n");
    const Outcome damaged = run({u"--drill"_s});
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_TRUE(damaged.err.startsWith("Restore test failed: " + mine.toUtf8() + '/' +
                                       today().toUtf8() + ": Error "))
        << damaged.err.toStdString();
    EXPECT_TRUE(damaged.err.contains(today().toUtf8() + " is damaged or cannot be read: "))
        << damaged.err.toStdString();
    EXPECT_TRUE(ping.heard().last().startsWith(u"POST /ping/abc/fail Restore test failed: "_s))
        << ping.heard().join(u'\n').toStdString();
    status = run({u"--status"_s});
    EXPECT_TRUE(status.out.contains(", FAILED: " + mine.toUtf8() + '/' + today().toUtf8()))
        << status.out.toStdString();

    // With the server gone, the list still shows what is here, and names why there is nothing.
    m_sftp->stop();
    const Outcome listed = run({u"--list"_s});
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_TRUE(listed.out.startsWith("Here:\n  E:\\" + today().toUtf8()))
        << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains("\nThere (off:varnholt):\n  cannot be listed: rclone lsjson: "))
        << listed.out.toStdString();
}

// An object store whose key may write but not delete: every copy goes straight to its name and
// is checked there; no upload folder is ever made, and an old copy the store keeps is a remark.
TEST_F(OffsiteTest, AnObjectStoreThatRefusesDeletionTakesEveryCopyWhole) {
    // rclone's S3 client would take a CA bundle from the environment for a plain-HTTP endpoint.
    m_environment.insert(u"AWS_CA_BUNDLE"_s, QString());
    qunsetenv("AWS_CA_BUNDLE");
    QTemporaryDir buckets;
    QDir().mkpath(buckets.path() + u"/vault"_s);
    ObjectStore store(buckets.path());
    ASSERT_GT(store.port(), 0);
    TempHost::writeFile(config(), TempHost::readFile(config()) +
                                      "\n[obj]\ntype = s3\nprovider = Other\naccess_key_id = "
                                      "office\nsecret_access_key = s3cret\nendpoint = "
                                      "http://127.0.0.1:" +
                                      QByteArray::number(store.port()) + "\n");
    offsite("obj:vault/varnholt", 1);
    const Outcome first = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    const QString mine = own(u"obj:vault/varnholt"_s);
    EXPECT_TRUE(first.out.contains("\nOff-site copy: " + mine.toUtf8() + '/' + today().toUtf8() +
                                   ", checked by hash\n"))
        << first.out.toStdString();
    const QString onDisk = buckets.path() + u"/vault/varnholt/"_s + mine.section(u'/', -1);
    EXPECT_EQ(TempHost::readFile(onDisk + u'/' + today()),
              TempHost::readFile(m_e + u'/' + today()));

    SampleDatabase::execute(database(), u"UPDATE Invoices SET Notes = 'the next night'"_s);
    const Outcome second = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    const QString next = today().chopped(4) + u"-1.zip"_s;
    EXPECT_TRUE(second.out.contains("\nOff-site copy: " + mine.toUtf8() + '/' + next.toUtf8() +
                                    ", checked by hash\nNot removed there: " + mine.toUtf8() + '/' +
                                    today().toUtf8() + ": rclone deletefile: "))
        << second.out.toStdString();
    EXPECT_EQ(QDir(onDisk).entryList({u"*.zip"_s}, QDir::Files, QDir::Name),
              sorted({today(), next}));
    EXPECT_EQ(TempHost::readFile(onDisk + u'/' + next), TempHost::readFile(m_e + u'/' + next));
    // Each copy was written once, under its name; nothing was ever staged or moved there.
    const QStringList heard = store.heard();
    EXPECT_EQ(heard.filter(QRegularExpression(u"^PUT /vault/varnholt/"_s)).size(), 2)
        << heard.join(u'\n').toStdString();
    EXPECT_TRUE(heard.filter(u".vh6backup-upload-"_s).isEmpty()) << heard.join(u'\n').toStdString();
}

// --status --json is one object a monitoring system reads without parsing text, each field made
// from the history: here a good night with its copy there, a restore test, a failed night and a
// night whose copy failed.
TEST_F(OffsiteTest, StatusForMachinesIsMadeFromTheHistory) {
    offsite("off:varnholt", 2, "DrillDays=30\r\n");
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    ASSERT_EQ(run({u"--drill"_s}).exitCode, 0);
    ASSERT_EQ(run({u"--backup"_s, u"--drive"_s, u"Q"_s}).exitCode, 1);
    m_sftp->stop();
    SampleDatabase::execute(database(), u"UPDATE Invoices SET Notes = 'the next night'"_s);
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 4);

    const Outcome status = run({u"--status"_s, u"--json"_s});
    EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
    QTemporaryDir files;
    TempHost::writeFile(files.path() + u"/status.json"_s, status.out);
    const TestData::ToolRun checked =
        TestData::runTool(u"python3"_s, {u"-c"_s,
                                         uR"(
import json, sys
status = json.load(open(sys.argv[1]))
history = [json.loads(line) for line in open(sys.argv[2]) if line.strip()]
good = [r for r in history if r["command"] == "backup" and r.get("backedUp")][-1]
g = status["lastGoodBackup"]
for key in ("archive", "path", "size"):
    assert g[key] == good[key], (key, g, good)
assert g["verified"] is True and g["encrypted"] is False and g["offsite"] is None, g
assert abs(g["ageHours"]) < 1, g
sent = status["newestOffsiteCopy"]
assert sent["name"] == history[0]["offsite"] and sent["checked"] == "by hash", sent
assert sent["fresh"] is True, sent
test = status["lastRestoreTest"]
assert test["passed"] is True and test["copy"] == history[1]["offsite"], test
assert test["text"].endswith("every file read back, the database opens and checks"), test
runs = status["lastRuns"]
assert [r["command"] for r in runs] == ["backup", "backup", "drill", "backup"], runs
assert [r["exitStatus"] for r in runs] == [4, 1, 0, 0], runs
assert [r["outcome"] for r in runs] == ["failure", "failure", "success", "success"], runs
assert runs[1]["cause"].startswith("Q: is no drive here: "), runs[1]
assert runs[0]["cause"] is None and runs[0]["archive"] == good["archive"], runs[0]
assert status["stale"] is False and status["why"] == [], status
assert status["maxAgeHours"] == 36 and status["drillDays"] == 30, status
print("ok")
)"_s,
                                         files.path() + u"/status.json"_s,
                                         m_host.folder() + u"/vh6backup-history.jsonl"_s});
    EXPECT_EQ(checked.output, "ok\n") << status.out.toStdString();

    // Stale, and why: no restore test is young enough for DrillDays.
    offsite("off:varnholt", 2, "DrillDays=1\r\n[Alerts]\r\nMaxAgeHours=1\r\n");
    QByteArray history = TempHost::readFile(m_host.folder() + u"/vh6backup-history.jsonl"_s);
    const QString dayAgo = QDateTime::currentDateTimeUtc().addDays(-2).toString(Qt::ISODateWithMs);
    const qsizetype drill = history.indexOf("\"command\":\"drill\"");
    const qsizetype lineStart = history.lastIndexOf('\n', drill) + 1;
    const qsizetype end = history.indexOf("\"end\":\"", lineStart) + 7;
    history.replace(end, 24, dayAgo.toUtf8());
    TempHost::writeFile(m_host.folder() + u"/vh6backup-history.jsonl"_s, history);
    const Outcome stale = run({u"--status"_s, u"--json"_s});
    EXPECT_EQ(stale.exitCode, 1);
    EXPECT_TRUE(stale.out.contains("\"stale\": true")) << stale.out.toStdString();
    EXPECT_TRUE(stale.out.contains("\"no restore test passed in the last 1 days\""))
        << stale.out.toStdString();
}

// --forget applies the rules without a backup, here and there: a dry run says what would go and
// removes nothing; the run itself removes exactly that, each a line and in its record. [Offsite]
// Keep rules there, and the local KeepMonthly as [Offsite] gives none of its own.
TEST_F(OffsiteTest, ForgetAppliesTheRulesHereAndThereWithoutABackup) {
    offsite("off:varnholt", 0);
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    const QString mine = own(u"off:varnholt"_s);
    const QStringList older = {u"VH610012025.zip"_s, u"VH611012025.zip"_s, u"VH611152025.zip"_s,
                               u"VH612012025.zip"_s};
    for (const QString& name : older) {
        QFile::copy(m_e + u'/' + today(), m_e + u'/' + name);
        ASSERT_EQ(rclone({u"copyto"_s, m_e + u'/' + name, mine + u'/' + name}).exitCode, 0);
    }
    settings("KeepMonthly=2\r\n[Offsite]\r\nRemote=off:varnholt\r\nConfig=" +
             QFile::encodeName(config()) + "\r\nKeep=1\r\n");
    const QStringList gone = {u"VH610012025.zip"_s, u"VH611012025.zip"_s, u"VH611152025.zip"_s};

    const Outcome dry = run({u"--forget"_s, u"--dry-run"_s});
    EXPECT_EQ(dry.exitCode, 0) << dry.err.toStdString();
    QStringList said = QString::fromUtf8(dry.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(said.isEmpty());
    EXPECT_EQ(said.takeFirst(),
              u"Retention applied: 3 backups on E:\\ would be removed "
              u"(KeepMonthly=2): a dry run, nothing was removed."_s);
    QStringList expected;
    for (const QString& name : gone) {
        expected.append(u"Would be removed: E:\\%1 (KeepMonthly=2)"_s.arg(name));
        expected.append(
            u"Would be removed there: %1/%2 (KeepBackups=1, KeepMonthly=2)"_s.arg(mine, name));
    }
    expected.sort();
    said.sort();
    EXPECT_EQ(said, expected);
    EXPECT_EQ(onE().size(), 5);
    EXPECT_EQ(there(mine).size(), 5);

    const Outcome forgot = run({u"--forget"_s});
    EXPECT_EQ(forgot.exitCode, 0) << forgot.err.toStdString();
    EXPECT_TRUE(
        forgot.out.startsWith("Retention applied: 3 backups on E:\\ were removed "
                              "(KeepMonthly=2).\n"))
        << forgot.out.toStdString();
    EXPECT_EQ(onE(), sorted({today(), u"VH612012025.zip"_s}));
    EXPECT_EQ(there(mine), sorted({today(), u"VH612012025.zip"_s}));
    const QList<RunRecord> history = RunHistory(RunHistory::pathFor(m_host.folder())).read();
    ASSERT_FALSE(history.isEmpty());
    EXPECT_EQ(history.last().command, u"forget"_s);
    EXPECT_EQ(history.last().removed.size(), 6);
}

// A drive root others may write: a link to a file that is not there yet, and a FIFO, planted at
// the names the fetched copy would take. The run follows neither, replaces neither, and the copy
// takes a name of its own.
TEST_F(OffsiteTest, AFetchFollowsNothingPlantedAtItsNames) {
    offsite("off:varnholt", 0);
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    const QByteArray archive = TempHost::readFile(m_e + u'/' + today());
    const QString f = m_host.addDrive(u'f');
    ::chmod(QFile::encodeName(f).constData(), 01777);
    const QString victim = m_remotes.path() + u"/victim"_s;
    const QString next = today().chopped(4) + u"-1.zip"_s;
    ASSERT_TRUE(QFile::link(victim, f + u'/' + today()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(f + u'/' + next).constData(), 0666), 0);

    const Outcome fetched = run({u"--fetch"_s, today(), u"--drive"_s, u"F"_s});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err.toStdString();
    const QString taken = today().chopped(4) + u"-2.zip"_s;
    EXPECT_TRUE(fetched.out.contains(" was fetched to F:\\" + taken.toUtf8() + " and checked "))
        << fetched.out.toStdString();
    EXPECT_EQ(TempHost::readFile(f + u'/' + taken), archive);
    EXPECT_FALSE(QFileInfo::exists(victim));
    EXPECT_EQ(QFileInfo(f + u'/' + today()).symLinkTarget(), victim);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(f + u'/' + next).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
