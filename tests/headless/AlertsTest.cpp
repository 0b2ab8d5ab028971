#include "alerts/RunHistory.h"
#include "headless/HeadlessHost.h"
#include "platform/SingleInstance.h"
#include "support/MailSink.h"
#include "support/PingServer.h"
#include "support/QtPrinters.h"
#include "support/TestData.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A private session bus with a notification server on it.
class NotificationBus {
public:
    NotificationBus() {
        m_daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        if (!m_daemon.waitForReadyRead(10000))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_address);
        m_sink.setProcessEnvironment(environment);
        m_sink.start(QStringLiteral(NOTIFICATION_SINK_PATH), QStringList());
        m_ready = m_sink.waitForReadyRead(10000) && m_sink.readLine().trimmed() == "ready";
    }
    ~NotificationBus() {
        m_sink.closeWriteChannel();
        if (!m_sink.waitForFinished(5000))
            m_sink.kill();
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    bool ready() const { return m_ready; }
    const QString& address() const { return m_address; }
    QStringList shown() {
        m_sink.waitForReadyRead(200);
        m_shown += QString::fromUtf8(m_sink.readAll()).split(u'\n', Qt::SkipEmptyParts);
        return m_shown;
    }

private:
    QProcess m_daemon;
    QProcess m_sink;
    QString m_address;
    QStringList m_shown;
    bool m_ready = false;
};

// The headless program with its three alert channels, each pointed at a server of the test's.
class AlertsTest : public testing::Test, public HeadlessHost {
public:
    void SetUp() override {
        ASSERT_TRUE(m_sendmail.ready()) << "msmtp is one of the test packages";
        ASSERT_TRUE(m_mail.ready());
        ASSERT_TRUE(m_ping.ready());
        ASSERT_TRUE(m_bus.ready()) << "dbus-daemon is one of the test packages";
        m_environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus.address());
    }

    void alerts(const QByteArray& more) {
        settings("[Alerts]\r\nMailTo=office@example.com, boss@example.com\r\nPingUrl=" +
                 m_ping.url().toUtf8() + "\r\n" + more);
    }

    // A received message's headers and its text, as a mail program shows them.
    static QString received(const QString& path) {
        const QString script =
            u"import email, sys\n"
            u"m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
            u"print('From: ' + m['From'])\n"
            u"print('To: ' + m['To'])\n"
            u"print('Subject: ' + str(m['Subject']))\n"
            u"print(m.get_payload(decode=True).decode())\n"_s;
        return QString::fromUtf8(TestData::runTool(u"python3"_s, {u"-c"_s, script, path}).output);
    }

    static QString computer() { return QSysInfo::machineHostName().section(u'.', 0, 0); }

    // A process that holds the host folder's lock under the program name given, as a run of the
    // utility (vh6backup) or a stray program would.
    void holdTheLockAs(QProcess& holder, const QString& program) {
        const QString link = m_tools.path() + u'/' + program;
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(TestData::findTool({u"flock"_s}), link));
        holder.start(link, {u"-n"_s, u"-o"_s, SingleInstance::lockPathFor(m_host.folder()), u"-c"_s,
                            u"echo held; exec sleep 30"_s});
        ASSERT_TRUE(holder.waitForReadyRead(5000));
    }

    QTemporaryDir m_tools;

    PrivateSendmail m_sendmail;
    MailSink m_mail;
    PingServer m_ping;
    NotificationBus m_bus;
};

const QByteArray kMissingDrive =
    "Backup error message: Error 503: The zip file could not be created to the specified drive. "
    "Please set the destination to a local, writable drive. If this is your local hard drive, "
    "make sure you have permissions to write to that drive. If it is a removeable drive, make "
    "sure you have the permissions to write to it, and that the drive is valid and working "
    "properly.";

// The night a backup fails, every channel hears of it, and the run ends as it would without them.
TEST_F(AlertsTest, AFailedNightIsHeardOnEveryChannel) {
    alerts({});
    const Outcome failed = run({u"--backup"_s, u"--drive"_s, u"Q"_s});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.startsWith(kMissingDrive + '\n')) << failed.err.toStdString();
    EXPECT_FALSE(failed.err.contains("Alert not sent")) << failed.err.toStdString();

    // The cause goes with the outcome: "Error 503" alone tells nobody what to do.
    const QString cause =
        u"\nCause: Q: is no drive here: there is no "_s + m_host.folder() + u"/dosdevices/q:"_s;
    EXPECT_EQ(m_ping.heard(),
              (QStringList{u"POST /ping/abc/start backup starts on "_s + computer(),
                           u"POST /ping/abc/fail "_s + QString::fromUtf8(kMissingDrive) +
                               QString(cause).replace(u"\n"_s, u"\\n"_s)}));
    ASSERT_EQ(m_mail.messages().size(), 1);
    // Readable as it lies in the mailbox: a preview and grep find the outcome's words.
    const QByteArray raw = TempHost::readFile(m_mail.messages().first());
    EXPECT_TRUE(raw.contains("Content-Transfer-Encoding: quoted-printable")) << raw.toStdString();
    EXPECT_TRUE(raw.contains("\nBackup error message: Error 503: The zip file"))
        << raw.toStdString();
    const QString mail = received(m_mail.messages().first());
    EXPECT_TRUE(
        mail.startsWith(u"From: vh6backup@"_s + computer() +
                        u"\nTo: office@example.com, boss@example.com\nSubject: vh6backup on "_s +
                        computer() + u": backup FAILED\n"_s + QString::fromUtf8(kMissingDrive) +
                        cause + u"\n\nDrive: Q:\nStarted: "_s))
        << mail.toStdString();
    EXPECT_TRUE(mail.contains(u"\nThe last runs, newest first:\n"_s)) << mail.toStdString();
    EXPECT_TRUE(mail.contains(u"  headless  backup   FAILED   Backup error message: Error 503"_s))
        << mail.toStdString();
    // The history keeps the cause, and the status shows it.
    const QByteArray status = run({u"--status"_s}).out;
    EXPECT_TRUE(status.contains("working properly.  Cause: Q: is no drive here: there is no "))
        << status.toStdString();
    EXPECT_EQ(m_bus.shown(), QStringList{u"2|The backup on "_s + computer() + u" failed|"_s +
                                         QString::fromUtf8(kMissingDrive)});
}

// A good night is pinged, and mailed only where MailOn asks for it; the desktop stays quiet.
TEST_F(AlertsTest, AGoodNightIsPingedAndMailedWhenAskedFor) {
    for (const QByteArray& mailOn : {QByteArray("failure"), QByteArray("always")}) {
        SCOPED_TRACE(mailOn.toStdString());
        alerts("MailOn=" + mailOn + "\r\n");
        const int mailsBefore = int(m_mail.messages().size());
        const Outcome backup = run({u"--backup"_s});
        EXPECT_EQ(backup.exitCode, 0) << backup.err.toStdString();
        ASSERT_FALSE(m_ping.heard().isEmpty());
        EXPECT_TRUE(m_ping.heard().last().startsWith(
            u"POST /ping/abc Success!: Database backed up successfully. You may now start "
            u"Varnholt.\\nArchive: E:\\"_s))
            << m_ping.heard().last().toStdString();
        const int mails = int(m_mail.messages().size()) - mailsBefore;
        EXPECT_EQ(mails, mailOn == "always" ? 1 : 0);
        if (mails == 1) {
            const QString mail = received(m_mail.messages().last());
            EXPECT_TRUE(mail.contains(u"Subject: vh6backup on "_s + computer() +
                                      u": backup succeeded\nSuccess!: "_s))
                << mail.toStdString();
            EXPECT_TRUE(
                mail.contains(u"\nDrive: E:\nArchive: E:\\"_s + today().chopped(4) + u"-1.zip\n"_s))
                << mail.toStdString();
        }
    }
    EXPECT_EQ(m_bus.shown(), QStringList());
}

// Only a backup turns the check green or starts it: a good verification goes to the check's log.
// A run refused because another one works is logged there too, and mailed to nobody. Every ping
// names the program, and every mail its sender.
TEST_F(AlertsTest, OnlyABackupTurnsTheCheckGreen) {
    alerts("MailOn=always\r\nMailFrom=backups@office.example\r\n");
    ASSERT_EQ(run({u"--backup"_s}).exitCode, 0);
    const int pings = int(m_ping.heard().size());
    const int mails = int(m_mail.messages().size());
    const Outcome verified = run({u"--verify"_s, m_e + u'/' + today()});
    EXPECT_EQ(verified.exitCode, 0) << verified.err.toStdString();
    ASSERT_EQ(m_ping.heard().size(), pings + 1);
    EXPECT_TRUE(m_ping.heard().last().startsWith(u"POST /ping/abc/log Archive verified: "_s))
        << m_ping.heard().last().toStdString();
    EXPECT_TRUE(received(m_mail.messages().last())
                    .startsWith(u"From: backups@office.example\nTo: office@example.com"_s));
    EXPECT_EQ(m_mail.messages().size(), mails + 1);

    QProcess running;
    holdTheLockAs(running, u"vh6backup"_s);
    const Outcome refused = run({u"--backup"_s});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_TRUE(m_ping.heard().last().startsWith(
        u"POST /ping/abc/log Application error: The backup/restore utility is already running."_s))
        << m_ping.heard().last().toStdString();
    EXPECT_EQ(m_mail.messages().size(), mails + 1);
    EXPECT_EQ(m_bus.shown(), QStringList());
    EXPECT_EQ(RunHistory(RunHistory::pathFor(m_host.folder())).read().last().title,
              u"Application error"_s);
    for (const QString& agent : m_ping.agents())
        EXPECT_EQ(agent, u"vh6backup/"_s + QString::fromLatin1(VH6_VERSION_TEXT));
}

// A run kept out of the host folder by something that is no run of the utility, or while no
// fresh backup is there, may hide a night that never comes: it is a failure, named, pinged at
// /fail and mailed.
TEST_F(AlertsTest, ARefusalThatMayHideAProblemIsHeard) {
    alerts("MailOn=failure\r\nMaxAgeHours=36\r\n");
    const struct {
        const char* name;
        const char* holder;
        bool freshBackup;
    } cases[] = {
        {"a stray program holds the lock", "flock", true},
        {"a run of the utility holds it, and no good backup is fresh", "vh6backup", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_host.folder() + u"/vh6backup-history.jsonl"_s);
        if (c.freshBackup) {
            ASSERT_EQ(run({u"--backup"_s}).exitCode, 0);
        }
        const qsizetype mails = m_mail.messages().size();
        QProcess holder;
        holdTheLockAs(holder, QString::fromLatin1(c.holder));
        const Outcome refused = run({u"--backup"_s});
        EXPECT_EQ(refused.exitCode, 3);
        EXPECT_TRUE(refused.err.startsWith(
            "Application error: The backup/restore utility is already running.\nCause: " +
            QByteArray(c.holder) + " (process " + QByteArray::number(holder.processId()) +
            ", user root, since "))
            << refused.err.toStdString();
        EXPECT_TRUE(m_ping.heard().last().startsWith(
            u"POST /ping/abc/fail Application error: The backup/restore utility is already "
            u"running.\\nCause: "_s +
            QString::fromLatin1(c.holder) + u" (process "_s))
            << m_ping.heard().last().toStdString();
        ASSERT_EQ(m_mail.messages().size(), mails + 1);
        EXPECT_TRUE(received(m_mail.messages().last()).contains(u"backup FAILED"_s));
        holder.kill();
        holder.waitForFinished();
    }
}

// An alert that cannot go out is said and kept, and changes nothing of how the run ended.
TEST_F(AlertsTest, AnAlertThatCannotGoOutChangesNothing) {
    PingServer broken(500);
    ASSERT_TRUE(broken.ready());
    settings("[Alerts]\r\nPingUrl=" + broken.url().toUtf8() + "\r\nDesktop=0\r\n");
    const Outcome backup = run({u"--backup"_s});
    EXPECT_EQ(backup.exitCode, 0);
    EXPECT_TRUE(backup.out.startsWith("Success!: "));
    EXPECT_TRUE(
        backup.err.contains("Alert not sent: ping (start): not sent (the server answered 500)\n"
                            "Alert not sent: ping (success): not sent (the server answered 500)\n"))
        << backup.err.toStdString();
    const QList<RunRecord> history = RunHistory(RunHistory::pathFor(m_host.folder())).read();
    ASSERT_FALSE(history.isEmpty());
    EXPECT_EQ(history.last().command, u"alert"_s);
    EXPECT_FALSE(history.last().success);
    EXPECT_EQ(history.first().command, u"alert"_s);  // the start that was not heard
    EXPECT_EQ(onE(), QStringList{today()});
}

// --test-alerts says what each channel did; one that fails makes it exit 1.
TEST_F(AlertsTest, TestAlertsSaysWhatEachChannelDid) {
    alerts({});
    const Outcome all = run({u"--test-alerts"_s});
    EXPECT_EQ(all.exitCode, 0) << all.err.toStdString();
    EXPECT_EQ(all.out,
              "mail: sent (office@example.com, boss@example.com)\nping (log): sent\ndesktop: "
              "sent\n");
    EXPECT_EQ(m_ping.heard(),
              QStringList{u"POST /ping/abc/log A test of the alerts of vh6backup on "_s +
                          computer() + u"."_s});
    EXPECT_EQ(m_bus.shown().size(), 1);
    EXPECT_EQ(m_mail.messages().size(), 1);

    // The monitoring service is down, and the run holds the host folder meanwhile.
    settings("[Alerts]\r\nMailTo=office@example.com\r\nPingUrl=http://127.0.0.1:9/x\r\n");
    SingleInstance running(SingleInstance::lockPathFor(m_host.folder()));
    ASSERT_EQ(running.acquire(), SingleInstance::Outcome::Taken);
    const Outcome broken = run({u"--test-alerts"_s});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_EQ(broken.out, "mail: sent (office@example.com)\ndesktop: sent\n");
    EXPECT_TRUE(broken.err.startsWith("ping (log): not sent (")) << broken.err.toStdString();

    // Without a desktop session there is nowhere to show one: skipped, which is no failure, and
    // no "sent".
    m_environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/bus"_s);
    const Outcome noDesktop = run({u"--test-alerts"_s});
    EXPECT_TRUE(noDesktop.out.endsWith("desktop: skipped (there is no desktop session here)\n"))
        << noDesktop.out.toStdString();

    settings("[Alerts]\r\nDesktop=0\r\n");
    const Outcome none = run({u"--test-alerts"_s});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.out.startsWith("No alert channel is configured")) << none.out.toStdString();
}

// --status: the last good backup and how old it is, the last runs; exit 1 when there is no good
// backup young enough. It runs while another run holds the host folder.
TEST_F(AlertsTest, StatusTellsTheLastGoodBackup) {
    settings("[Alerts]\r\nDesktop=0\r\n");
    const Outcome before = run({u"--status"_s});
    EXPECT_EQ(before.exitCode, 1);
    EXPECT_EQ(before.out, "Last good backup: none\nLast runs, newest first:\n(none)\n");

    ASSERT_EQ(run({u"--backup"_s}).exitCode, 0);
    ASSERT_EQ(run({u"--backup"_s, u"--drive"_s, u"Q"_s}).exitCode, 1);
    SingleInstance running(SingleInstance::lockPathFor(m_host.folder()));
    ASSERT_EQ(running.acquire(), SingleInstance::Outcome::Taken);
    const Outcome after = run({u"--status"_s});
    EXPECT_EQ(after.exitCode, 0) << after.out.toStdString();
    const QList<QByteArray> lines = after.out.split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("Last good backup: ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("(0 minutes ago), E:\\" + today().toUtf8() + ", "))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], "Last runs, newest first:");
    EXPECT_TRUE(lines[2].contains("  headless  backup   FAILED   Backup error message: Error 503"))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[3].contains("  headless  backup   success  E:\\" + today().toUtf8()))
        << lines[3].toStdString();

    // Older than MaxAgeHours: stale.
    RunRecord old;
    old.start = old.end = QDateTime::currentDateTimeUtc().addSecs(-50 * 3600);
    old.frontEnd = u"window"_s;
    old.command = u"backup"_s;
    old.success = true;
    old.archive = u"E:\\VH612012026.zip"_s;
    QFile::remove(RunHistory::pathFor(m_host.folder()));
    ASSERT_TRUE(RunHistory(RunHistory::pathFor(m_host.folder())).append(old));
    const Outcome stale = run({u"--status"_s});
    EXPECT_EQ(stale.exitCode, 1);
    EXPECT_TRUE(stale.out.startsWith("Last good backup: "));
    EXPECT_TRUE(stale.out.contains("(50 hours ago, older than 36 hours), E:\\VH612012026.zip\n"))
        << stale.out.toStdString();
}

// systemd's OnFailure= handler: a run that was killed is told; one that told itself is not again.
TEST_F(AlertsTest, AFailureReportFromSystemdIsToldOnce) {
    alerts({});
    m_environment.insert(u"MONITOR_EXIT_CODE"_s, u"killed"_s);
    m_environment.insert(u"MONITOR_EXIT_STATUS"_s, u"KILL"_s);
    const Outcome killed =
        run({u"--report-failure"_s, u"vh6backup.service: signal (killed KILL)"_s});
    EXPECT_EQ(killed.exitCode, 0) << killed.err.toStdString();
    EXPECT_EQ(killed.err, "Run failed: vh6backup.service: signal (killed KILL)\n");
    EXPECT_EQ(
        m_ping.heard(),
        QStringList{u"POST /ping/abc/fail Run failed: vh6backup.service: signal (killed KILL)"_s});
    EXPECT_EQ(m_mail.messages().size(), 1);
    EXPECT_EQ(m_bus.shown().size(), 1);
    const QList<RunRecord> history = RunHistory(RunHistory::pathFor(m_host.folder())).read();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.first().command, u"report"_s);

    m_environment.insert(u"MONITOR_EXIT_CODE"_s, u"exited"_s);
    m_environment.insert(u"MONITOR_EXIT_STATUS"_s, u"1"_s);
    const Outcome told = run({u"--report-failure"_s, u"vh6backup.service: exit-code"_s});
    EXPECT_EQ(told.exitCode, 0);
    EXPECT_EQ(m_mail.messages().size(), 1);
    EXPECT_EQ(RunHistory(RunHistory::pathFor(m_host.folder())).read().size(), 1);
}

// A nightly run refused before it begins (a setting that says nothing) is a failed night: its
// record and every alert; systemd's failure report does not take its exit 2 as told. A usage
// error typed at the terminal is no night, and alerts nobody.
TEST_F(AlertsTest, ARefusalBeforeTheRunIsHeard) {
    settings(
        "KeepBackups=seven\r\n[Alerts]\r\nMailTo=office@example.com\r\nMaxAgeHours=soon\r\n"
        "PingUrl=" +
        m_ping.url().toUtf8() + "\r\n");
    const Outcome refused = run({u"--backup"_s});
    EXPECT_EQ(refused.exitCode, 2);
    const QString why = u"KeepBackups=seven in [Settings] of %1 cannot be read: it must be "_s.arg(
        m_host.settingsFile());
    EXPECT_TRUE(refused.err.startsWith("vh6backup: " + why.toUtf8())) << refused.err.toStdString();
    ASSERT_EQ(m_ping.heard().size(), 1) << m_ping.heard().join(u'\n').toStdString();
    EXPECT_TRUE(m_ping.heard().first().startsWith(u"POST /ping/abc/fail Settings error: "_s + why))
        << m_ping.heard().first().toStdString();
    ASSERT_EQ(m_mail.messages().size(), 1);
    EXPECT_TRUE(received(m_mail.messages().first())
                    .contains(u"\nSubject: vh6backup on "_s + computer() + u": backup FAILED\n"_s))
        << received(m_mail.messages().first()).toStdString();
    const QList<RunRecord> history = RunHistory(RunHistory::pathFor(m_host.folder())).read();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.first().command, u"backup"_s);
    EXPECT_FALSE(history.first().success);
    EXPECT_EQ(history.first().exitStatus, 2);
    EXPECT_TRUE(history.first().text.startsWith(why)) << history.first().text.toStdString();

    m_environment.insert(u"MONITOR_EXIT_CODE"_s, u"exited"_s);
    m_environment.insert(u"MONITOR_EXIT_STATUS"_s, u"2"_s);
    const Outcome reported = run({u"--report-failure"_s, u"vh6backup.service: exit-code"_s});
    EXPECT_EQ(reported.exitCode, 0) << reported.err.toStdString();
    EXPECT_EQ(m_mail.messages().size(), 2);
    EXPECT_EQ(m_ping.heard().size(), 2);

    EXPECT_EQ(run({u"--drive"_s, u"E"_s}).exitCode, 2);
    EXPECT_EQ(m_mail.messages().size(), 2);
    EXPECT_EQ(m_ping.heard().size(), 2);
    EXPECT_EQ(RunHistory(RunHistory::pathFor(m_host.folder())).read().size(), 2);
}

}  // namespace
