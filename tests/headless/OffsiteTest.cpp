#include "headless/HeadlessHost.h"
#include "support/QtPrinters.h"
#include "support/TestData.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// One of rclone's own servers on 127.0.0.1, serving a folder of the test's.
class RcloneServer {
public:
    RcloneServer(const QString& kind, const QString& folder) {
        QStringList arguments = {u"serve"_s,       kind,          folder,        u"--addr"_s,
                                 u"127.0.0.1:0"_s, u"--config"_s, u"/dev/null"_s};
        if (kind == u"sftp")
            arguments += {u"--user"_s, u"office"_s, u"--pass"_s, u"s3cret"_s};
        m_server.setProcessChannelMode(QProcess::MergedChannels);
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
    QString remote;  // as [Offsite] Remote names it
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

    void startServers() {
        m_sftp = std::make_unique<RcloneServer>(u"sftp"_s, sftpFolder());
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
                "\n");
    }

    void offsite(const QByteArray& remote) {
        settings("KeepBackups=5\r\n[Offsite]\r\nRemote=" + remote +
                 "\r\nConfig=" + QFile::encodeName(config()) + "\r\nKeep=2\r\n");
    }

    TestData::ToolRun rclone(const QStringList& arguments) {
        return TestData::runTool(u"rclone"_s, QStringList{u"--config"_s, config()} + arguments);
    }
    QStringList there(const QString& remote) {
        QStringList names = QString::fromUtf8(rclone({u"lsf"_s, u"--files-only"_s, remote}).output)
                                .split(u'\n', Qt::SkipEmptyParts);
        names.sort();
        return names;
    }

    QTemporaryDir m_remotes;
    std::unique_ptr<RcloneServer> m_sftp;
    std::unique_ptr<RcloneServer> m_dav;
};

TEST_P(OffsiteTest, EveryBackupGoesOffSiteCheckedAndKept) {
    const QString remote = GetParam().remote;
    offsite(remote.toUtf8());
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
    // The bytes that arrived are the archive's; the newest two of its kind remain, and the rest.
    EXPECT_EQ(rclone({u"cat"_s, remote + u'/' + today()}).output,
              TempHost::readFile(m_e + u'/' + today()));
    EXPECT_EQ(there(remote), sorted({today(), u"VH612032026-1.zip"_s, u"notes.txt"_s}));
    if (remote.startsWith(u"sec:")) {
        // What lies on the server is neither the archive's name nor its bytes.
        QStringList stored;
        QDirIterator files(sftpFolder() + u"/enc"_s, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            stored.append(QFileInfo(files.next()).fileName());
        EXPECT_EQ(stored.size(), 3);
        EXPECT_FALSE(stored.contains(today()));
        EXPECT_FALSE(stored.contains(u"notes.txt"_s));
    }

    // The server is down: the local backup is good and said so; the copy's failure has a status
    // of its own.
    m_sftp->stop();
    m_dav->stop();
    const Outcome down = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(down.exitCode, 4) << down.err.toStdString();
    const QString second = today().chopped(4) + u"-1.zip"_s;
    EXPECT_TRUE(down.out.startsWith("Success!: Database backed up successfully."))
        << down.out.toStdString();
    EXPECT_TRUE(down.err.startsWith("Off-site copy failed: Your backup E:\\" + second.toUtf8() +
                                    " was made and checked, and it is good. Its off-site copy to " +
                                    remote.toUtf8() + " failed: rclone copyto: "))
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
                             remote.toUtf8() + " and checked there.\n");
    EXPECT_EQ(rclone({u"cat"_s, remote + u'/' + second}).output,
              TempHost::readFile(m_e + u'/' + second));
    EXPECT_EQ(there(remote), sorted({today(), second, u"notes.txt"_s}));
    // The history names each run by what it did.
    const QByteArray history = TempHost::readFile(m_host.folder() + u"/vh6backup-history.jsonl"_s);
    EXPECT_EQ(history.count("\"command\":\"backup\""), 2);
    EXPECT_EQ(history.count("\"command\":\"offsite\""), 1);
}

INSTANTIATE_TEST_SUITE_P(Remotes, OffsiteTest,
                         testing::Values(RemoteCase{"sftp", u"off:varnholt"_s},
                                         RemoteCase{"webdav", u"dav:varnholt"_s},
                                         RemoteCase{"crypt", u"sec:varnholt"_s}),
                         [](const testing::TestParamInfo<RemoteCase>& info) {
                             return std::string(info.param.name);
                         });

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

}  // namespace
