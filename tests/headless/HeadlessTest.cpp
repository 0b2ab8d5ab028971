#include "alerts/RunHistory.h"
#include "headless/HeadlessHost.h"
#include "platform/OwnFiles.h"
#include "platform/SettingsFile.h"
#include "platform/SingleInstance.h"
#include "platform/SystemFailure.h"
#include "support/QtPrinters.h"
#include "support/SampleDatabase.h"
#include "support/TdsTestServer.h"
#include "support/TempHost.h"
#include "support/TestData.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <utility>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray kBackedUp =
    "Success!: Database backed up successfully. You may now start Varnholt.\n";
const QByteArray kRestored =
    "Restore successful: Varnholt database successfully restored.  You may now start Varnholt.\n";

const QByteArray kAlreadyRunning =
    "Application error: The backup/restore utility is already running.\n";

// The line that names who holds the host folder's lock: the process, its user, and since when.
QByteArray heldBy(qint64 pid, const QString& program, const QString& user, const QString& lock) {
    const QString since =
        QFileInfo(u"/proc/"_s + QString::number(pid)).lastModified().toString(u"HH:mm"_s);
    return u"Cause: %1 (process %2, user %3, since %4) holds %5.\n"_s
        .arg(program, QString::number(pid), user, since, lock)
        .toLocal8Bit();
}

class HeadlessTest : public testing::Test, public HeadlessHost {};

// Without a display the window is not attempted: one line says what to run instead.
TEST_F(HeadlessTest, TheWindowWithoutADisplayNamesTheWayWithoutIt) {
    const Outcome r = run({});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, QByteArray());
    EXPECT_EQ(r.err,
              "vh6backup: The window needs a desktop session, and there is none here. Without it, "
              "run vh6backup --backup (or --restore, --verify); vh6backup --help lists them.\n");
    EXPECT_EQ(onE(), QStringList());
}

// A display that nothing answers (no server at the socket; ssh -X whose other end has no X
// server, which accepts and hangs up) is told as a missing one is, never with an abort.
TEST_F(HeadlessTest, ADisplayThatNothingAnswersIsNamedInALine) {
    QProcess hangsUp;
    hangsUp.start(u"python3"_s, {u"-c"_s,
                                 uR"(
import socket, sys
for number in range(50, 100):
    server = socket.socket()
    try:
        server.bind(("127.0.0.1", 6000 + number))
        break
    except OSError:
        server.close()
server.listen(5)
print(number, flush=True)
while True:
    server.accept()[0].close()
)"_s});
    ASSERT_TRUE(hangsUp.waitForReadyRead(10000));
    const QString forwarded = u"127.0.0.1:%1.0"_s.arg(hangsUp.readLine().trimmed().toInt());
    for (const QString& display : {u":97"_s, forwarded}) {
        SCOPED_TRACE(display.toStdString());
        QProcessEnvironment environment = runEnvironment();
        environment.insert(u"DISPLAY"_s, display);
        QProcess window;
        window.setProcessEnvironment(environment);
        window.start(kProgram, {u"--host"_s, m_host.folder()});
        ASSERT_TRUE(window.waitForFinished(30000));
        EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(window.exitCode(), 2);
        EXPECT_EQ(window.readAllStandardError(),
                  "vh6backup: The window needs a desktop session, and the display " +
                      display.toUtf8() +
                      " does not answer. Without it, run vh6backup --backup (or --restore, "
                      "--verify); vh6backup --help lists them.\n");
    }
    hangsUp.kill();
    hangsUp.waitForFinished();
}

// A value that says nothing is refused before anything is done, naming where it stands.
TEST_F(HeadlessTest, AnUnreadableSettingIsRefusedBeforeAnything) {
    settings("KeepBackups=three\r\n");
    const QByteArray before = TempHost::readFile(database());
    const Outcome r = run({u"--backup"_s});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, QByteArray());
    EXPECT_EQ(r.err, "vh6backup: KeepBackups=three in [Settings] of " +
                         QFile::encodeName(m_host.settingsFile()) +
                         " cannot be read: it must be a whole number of backups, 0 or more.\n"
                         "Try 'vh6backup --help' for the options.\n");
    EXPECT_EQ(onE(), QStringList());
    EXPECT_TRUE(TempHost::readFile(database()) == before);
}

TEST_F(HeadlessTest, UsageErrorsTouchNothing) {
    const QByteArray settingsBefore = m_host.settingsBytes();
    const QByteArray databaseBefore = TempHost::readFile(database());
    const QList<QStringList> lines = {
        {u"--frobnicate"_s},
        {u"--restore"_s, m_e + u"/missing.zip"_s},
        {u"--backup"_s, u"--restore"_s, u"x.zip"_s, u"--yes"_s},
        {u"--backup"_s, u"--compact"_s, u"--no-compact"_s},
        {u"--backup"_s, u"--drive"_s, u"EE"_s},
        {u"--verify"_s, m_e + u"/missing.zip"_s},
        {u"--restore"_s, u"E:\\missing.zip"_s, u"--yes"_s},
        {u"--backup"_s, u"now"_s},
        {u"--host"_s, m_host.folder() + u"/nowhere"_s, u"--backup"_s},
    };
    for (const QStringList& line : lines) {
        SCOPED_TRACE(line.join(u' ').toStdString());
        const Outcome r = run(line);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, QByteArray());
        EXPECT_TRUE(r.err.startsWith("vh6backup: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith("Try 'vh6backup --help' for the options.\n"));
    }
    EXPECT_EQ(m_host.settingsBytes(), settingsBefore);
    EXPECT_EQ(TempHost::readFile(database()), databaseBefore);
    EXPECT_EQ(onE(), QStringList());
}

// A host folder without its settings file names the folder, not a path built from nothing.
TEST_F(HeadlessTest, AHostFolderWithoutSettingsIsAUsageError) {
    QTemporaryDir empty;
    for (const QString& folder : {empty.path(), m_host.folder()}) {
        QFile::remove(m_host.settingsFile());
        const Outcome r = runOn(folder, {u"--backup"_s});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "vh6backup: There is no settings file WQUENLO.INI in the host folder " +
                             QFile::encodeName(folder) +
                             ".\nTry 'vh6backup --help' for the options.\n");
    }
    EXPECT_EQ(onE(), QStringList());
}

// A stop from systemd, Ctrl+C or a closed terminal ends the run at its next safe point: nothing
// it began is left on the drive, and the database is as it was.
TEST_F(HeadlessTest, AStoppedRunLeavesNothingBehind) {
    QFile::remove(database());
    SampleDatabase::create(database(), 2000);
    ASSERT_TRUE(SampleDatabase::execute(
        database(),
        u"CREATE TABLE Scans (Image BLOB);"
        u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
        u" INSERT INTO Scans SELECT randomblob(1000000) FROM n;"_s));
    const QByteArray before = TempHost::readFile(database());
    for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"},
                                       std::pair{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        QProcess process;
        start(process, {u"--backup"_s, u"--no-compact"_s});
        ASSERT_TRUE(process.waitForStarted());
        // Once the archive is being written, a stop comes.
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && process.state() != QProcess::NotRunning &&
               QDir(m_e).entryList({u".vh6backup-*"_s}, QDir::Files | QDir::Hidden).isEmpty())
            QThread::msleep(5);
        ASSERT_EQ(process.state(), QProcess::Running) << "the run ended before it could be stopped";
        ::kill(pid_t(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        const QByteArray err = process.readAllStandardError();
        EXPECT_TRUE(err.startsWith("Backup error message: Error 518: ")) << err.toStdString();
        EXPECT_TRUE(err.endsWith("Stopped by " + QByteArray(name) +
                                 ": what the run had begun is removed, and the database is as it "
                                 "was.\n"))
            << err.toStdString();
        EXPECT_EQ(QDir(m_e).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
        EXPECT_TRUE(TempHost::readFile(database()) == before);
        EXPECT_EQ(SampleDatabase::sideFiles(database()), QStringList());
    }
}

TEST_F(HeadlessTest, HelpAndVersion) {
    const Outcome help = run({u"--help"_s});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option :
         {"--backup", "--drive <X>", "--no-compact", "--no-zip", "--restore <ARCHIVE>", "--yes",
          "--verify <ARCHIVE>", "--host <DIR>", "--version"})
        EXPECT_TRUE(help.out.contains(option)) << option;
    const Outcome version = run({u"--version"_s});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Rev. 1.0.7\n");  // what the window shows in its Rev. panel
    EXPECT_EQ(version.err, QByteArray());
}

TEST_F(HeadlessTest, BackupAndRestoreOfAFileDatabase) {
    const QStringList rows = SampleDatabase::contents(database());
    const Outcome backup = run({u"--backup"_s});
    EXPECT_EQ(backup.exitCode, 0) << backup.err.toStdString();
    // The message, and the archive by its drive path, its real path and its size.
    const QString archive = QFileInfo(m_e + u'/' + today()).canonicalFilePath();
    EXPECT_EQ(backup.out, kBackedUp + "Archive: E:\\" + today().toUtf8() + " (" +
                              QFile::encodeName(archive) + "), " +
                              ReadableSize(QFileInfo(archive).size()).toUtf8() + ", verified\n");
    EXPECT_EQ(backup.err, QByteArray());  // no progress where there is no terminal
    EXPECT_EQ(onE(), QStringList{today()});

    // Somewhere else, uncompacted, by drive letter.
    const QString f = m_host.addDrive(u'f');
    const QByteArray bytes = TempHost::readFile(database());
    const Outcome elsewhere = run({u"--backup"_s, u"--drive"_s, u"f"_s, u"--no-compact"_s});
    EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.err.toStdString();
    EXPECT_EQ(TestData::runTool(u"unzip"_s, {u"-p"_s, f + u'/' + today()}).output, bytes);
    // A drive given for one run is not the one the next scheduled run takes.
    EXPECT_EQ(ReadSetting(u"Settings"_s, u"DARiduDrive"_s,
                          HostSettings::readOrEmpty(m_host.settingsFile())),
              u"E"_s);

    SampleDatabase::execute(database(), u"DELETE FROM Invoices;"_s);
    const Outcome restore = run({u"--restore"_s, u"E:\\"_s + today(), u"--yes"_s});
    EXPECT_EQ(restore.exitCode, 0) << restore.err.toStdString();
    const QString kept =
        u"VH6-before-restore-"_s + QDate::currentDate().toString(u"MMddyyyy"_s) + u".zip"_s;
    const QString keptPath = QFileInfo(data() + u'/' + kept).canonicalFilePath();
    EXPECT_EQ(restore.out, kRestored + "Kept: C:\\VH6\\DATA\\" + kept.toUtf8() + " (" +
                               QFile::encodeName(keptPath) + "), " +
                               ReadableSize(QFileInfo(keptPath).size()).toUtf8() +
                               ", verified: the database as it was before the restore\n");
    EXPECT_EQ(SampleDatabase::contents(database()), rows);
    EXPECT_TRUE(QFile::exists(keptPath));
}

// Asked for, each phase of a run tells its time on standard error, one line each, and nothing
// else changes; the test above shows that nothing is printed otherwise.
TEST_F(HeadlessTest, TimingsTellWhereARunSpendsItsTime) {
    m_environment.insert(u"VH6BACKUP_TIMINGS"_s, u"1"_s);
    const auto phases = [](const QByteArray& err) {
        QStringList names;
        for (const QByteArray& line : err.split('\n')) {
            if (line.isEmpty())
                continue;
            const QString text = QString::fromUtf8(line);
            // "vh6backup.timings: archive run      1.234 s"
            static const QRegularExpression form(
                u"^vh6backup\\.timings: (.+?) +[0-9]+\\.[0-9]{3} s$"_s);
            const QRegularExpressionMatch match = form.match(text);
            EXPECT_TRUE(match.hasMatch()) << line.toStdString();
            names.append(match.captured(1));
        }
        return names;
    };
    const Outcome backup = run({u"--backup"_s});
    EXPECT_EQ(backup.exitCode, 0) << backup.err.toStdString();
    EXPECT_TRUE(backup.out.startsWith(kBackedUp));
    // The check of the compacted copy runs beside the archive run: its line comes when it ends.
    const QStringList backupPhases = phases(backup.err);
    EXPECT_EQ(backupPhases.size(), 9) << backupPhases.join(u", "_s).toStdString();
    for (const QString& phase :
         {u"compaction: copy"_s, u"compaction: copy made"_s, u"compaction: check of the copy"_s,
          u"archive: deflate and write"_s, u"archive: read back"_s, u"archive: flush and rename"_s,
          u"compaction: copy in place"_s, u"archive run"_s, u"whole run"_s})
        EXPECT_TRUE(backupPhases.contains(phase)) << backupPhases.join(u", "_s).toStdString();
    EXPECT_EQ(backupPhases.last(), u"whole run"_s);
    const Outcome restore = run({u"--restore"_s, u"E:\\"_s + today(), u"--yes"_s});
    EXPECT_EQ(restore.exitCode, 0) << restore.err.toStdString();
    EXPECT_TRUE(restore.out.startsWith(kRestored));
    const QStringList restorePhases = phases(restore.err);
    for (const QString& phase : {u"extraction"_s, u"database check"_s, u"safety copy"_s,
                                 u"writing the restored database"_s, u"whole run"_s})
        EXPECT_TRUE(restorePhases.contains(phase)) << restorePhases.join(u", "_s).toStdString();
}

TEST_F(HeadlessTest, FailuresAreExitOneWithTheMessageOnStandardError) {
    const Outcome missingDrive = run({u"--backup"_s, u"--drive"_s, u"Q"_s});
    EXPECT_EQ(missingDrive.exitCode, 1);
    EXPECT_EQ(missingDrive.out, QByteArray());
    EXPECT_EQ(missingDrive.err,
              "Backup error message: Error 503: The zip file could not be created to the "
              "specified drive. Please set the destination to a local, writable drive. If this "
              "is your local hard drive, make sure you have permissions to write to that drive. "
              "If it is a removeable drive, make sure you have the permissions to write to it, "
              "and that the drive is valid and working properly.\nCause: Q: is no drive here: "
              "there is no " +
                  QFile::encodeName(m_host.folder()) + "/dosdevices/q:\n");
    EXPECT_EQ(ReadSetting(u"Settings"_s, u"DARiduDrive"_s,
                          HostSettings::readOrEmpty(m_host.settingsFile())),
              u"E"_s);

    // Line breaks of a message are folded into the one line.
    TempHost::writeFile(m_e + u"/notes.zip"_s, "PK not an archive");
    const Outcome notAnArchive = run({u"--restore"_s, m_e + u"/notes.zip"_s, u"--yes"_s});
    EXPECT_EQ(notAnArchive.exitCode, 1);
    EXPECT_FALSE(notAnArchive.err.contains('\r'));
    // The cause is what libzip found, as a backup's is what the system said.
    EXPECT_TRUE(notAnArchive.err.endsWith(
        "\nCause: " + QFile::encodeName(QFileInfo(m_e).canonicalFilePath()) +
        "/notes.zip: Not a zip archive\n"))
        << notAnArchive.err.toStdString();
    EXPECT_EQ(notAnArchive.err.count('\n'), 2);
}

// Where the output is systemd's journal, each line carries the priority it is filed at, so that
// `journalctl -p err` lists the failed nights alone; into a file that is no journal, nothing
// changes.
TEST_F(HeadlessTest, TheJournalFilesEachLineAtItsPriority) {
    const QString kMissingDrive =
        u"Backup error message: Error 503: The zip file could not be created to the specified "
        u"drive. Please set the destination to a local, writable drive. If this is your local "
        u"hard drive, make sure you have permissions to write to that drive. If it is a "
        u"removeable drive, make sure you have the permissions to write to it, and that the "
        u"drive is valid and working properly."_s;
    settings("[Alerts]\r\nPingUrl=http://127.0.0.1:9/ping\r\nDesktop=0\r\n");
    QTemporaryDir logs;
    const auto runInto = [&](const QString& log, const QString& named,
                             const QStringList& arguments) {
        TempHost::writeFile(log, {});
        const struct stat st = StatOf(named);
        m_environment.insert(u"JOURNAL_STREAM"_s, u"%1:%2"_s.arg(st.st_dev).arg(st.st_ino));
        QProcess process;
        process.setStandardOutputFile(log, QIODevice::Append);
        process.setStandardErrorFile(log, QIODevice::Append);
        startOn(process, m_host.folder(), arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return QString::fromUtf8(TempHost::readFile(log)).split(u'\n', Qt::SkipEmptyParts);
    };
    const QString journal = logs.path() + u"/journal"_s;
    EXPECT_EQ(runInto(journal, journal, {u"--backup"_s, u"--drive"_s, u"Q"_s}),
              QStringList({u"<4>Alert not sent: ping (start): not sent (Connection refused)"_s,
                           u"<3>"_s + kMissingDrive,
                           u"<3>Cause: Q: is no drive here: there is no %1/dosdevices/q:"_s.arg(
                               m_host.folder()),
                           u"<4>Alert not sent: ping (fail): not sent (Connection refused)"_s}));
    const QStringList good = runInto(journal, journal, {u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(good.filter(QRegularExpression(u"^<6>(Success!|Archive): "_s)).size(), 2)
        << good.join(u'\n').toStdString();
    EXPECT_EQ(good.filter(QRegularExpression(u"^<4>Alert not sent: "_s)).size(), 2)
        << good.join(u'\n').toStdString();

    const QString file = logs.path() + u"/file"_s;
    const QStringList plain = runInto(file, journal, {u"--backup"_s, u"--drive"_s, u"Q"_s});
    ASSERT_EQ(plain.size(), 4) << plain.join(u'\n').toStdString();
    EXPECT_EQ(plain[1], kMissingDrive);
}

// --check prints the settings in force and where each comes from, and for each drive which
// backups the rules keep and which rule keeps each, as the README's example has them; it changes
// nothing. A key misspelt is an error, with the key that was meant.
TEST_F(HeadlessTest, TheCheckShowsWhatTheRulesKeepAndWhy) {
    settings("KeepDaily=7\r\nKeepWeekly=4\r\nKeepMonthly=12\r\nKeepYearly=3\r\n");
    const QStringList names = {u"VH612142026.zip"_s, u"VH612132026-1.zip"_s, u"VH612132026.zip"_s,
                               u"VH612122026.zip"_s, u"VH612112026.zip"_s,   u"VH612102026.zip"_s,
                               u"VH612092026.zip"_s, u"VH612082026.zip"_s,   u"VH612072026.zip"_s,
                               u"VH611302026.zip"_s, u"VH606152026.zip"_s,   u"VH612312025.zip"_s,
                               u"VH601022024.zip"_s};
    for (const QString& name : names)
        TempHost::writeFile(m_e + u'/' + name, "a backup");
    const Outcome r = run({u"--check"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto row = [](const char* name, const char* said) {
        return "  " + QByteArray(name).leftJustified(24) + "  " + said + "\n";
    };
    const QByteArray drive =
        "Drive E:\\ (" + QFile::encodeName(QFileInfo(m_e).canonicalFilePath()) +
        "), KeepDaily=7, KeepWeekly=4, KeepMonthly=12, KeepYearly=3:\n" +
        row("VH612142026.zip", "kept: KeepDaily, KeepWeekly, KeepMonthly, KeepYearly, newest") +
        row("VH612132026-1.zip", "kept: KeepDaily, KeepWeekly") +
        row("VH612132026.zip", "removed by the next run") +
        row("VH612122026.zip", "kept: KeepDaily") + row("VH612112026.zip", "kept: KeepDaily") +
        row("VH612102026.zip", "kept: KeepDaily") + row("VH612092026.zip", "kept: KeepDaily") +
        row("VH612082026.zip", "kept: KeepDaily") +
        row("VH612072026.zip", "removed by the next run") +
        row("VH611302026.zip", "kept: KeepWeekly, KeepMonthly") +
        row("VH606152026.zip", "kept: KeepWeekly, KeepMonthly") +
        row("VH612312025.zip", "kept: KeepMonthly, KeepYearly") +
        row("VH601022024.zip", "kept: KeepMonthly, KeepYearly");
    EXPECT_TRUE(r.out.contains(drive)) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("  [Settings] KeepDaily=7  (" +
                               QFile::encodeName(m_host.settingsFile()) + ")\n"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith("The settings are sound.\n")) << r.out.toStdString();
    EXPECT_EQ(onE().size(), names.size());

    settings("KeepDayly=7\r\n");
    const Outcome misspelt = run({u"--check"_s});
    EXPECT_EQ(misspelt.exitCode, 2);
    EXPECT_EQ(misspelt.err, "Settings error: KeepDayly in [Settings] of " +
                                QFile::encodeName(m_host.settingsFile()) +
                                ", line 11: no such key; did you mean KeepDaily?\n");
}

TEST_F(HeadlessTest, RetentionLeavesExactlyTheNewestAndNothingElseTouched) {
    settings("KeepBackups=2\r\n");
    const QStringList older = {u"VH612312019.zip"_s, u"VH601012020.zip"_s, u"VH601012020-1.zip"_s};
    const QStringList unrelated = {u"notes.txt"_s, u"VH6SQL01012020.bak"_s, u"VH6old.zip"_s};
    for (const QString& name : older + unrelated)
        TempHost::writeFile(m_e + u'/' + name, name.toUtf8());
    const Outcome backup = run({u"--backup"_s});
    EXPECT_EQ(backup.exitCode, 0) << backup.err.toStdString();
    QStringList expected = unrelated + QStringList{u"VH601012020-1.zip"_s, today()};
    expected.sort();
    EXPECT_EQ(onE(), expected);
    for (const QString& name : unrelated)
        EXPECT_EQ(TempHost::readFile(m_e + u'/' + name), name.toUtf8());
    // The history keeps what was removed, as data.
    const QList<RunRecord> history = RunHistory(RunHistory::pathFor(m_host.folder())).read();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.first().removed,
              QStringList({u"E:\\VH612312019.zip"_s, u"E:\\VH601012020.zip"_s}));

    // A failed backup removes nothing.
    const Outcome failed = run({u"--backup"_s, u"--drive"_s, u"Q"_s});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(onE(), expected);
}

// Retention never takes the backup that the run has just made, whatever lies beside it: the day's
// earlier backups, or one dated in the future by a clock that was once wrong.
// A drive root others may write, with a link to nothing and a FIFO at the day's names: the
// backup takes the next name, and follows and replaces neither (it used to pick the link's name
// again and again, and the night never ended).
TEST_F(HeadlessTest, ABackupTakesANameOfItsOwnBesideWhatWasPlanted) {
    const QString next = today().chopped(4) + u"-1.zip"_s;
    const QString victim = m_host.folder() + u"/victim"_s;
    ASSERT_TRUE(QFile::link(victim, m_e + u'/' + today()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_e + u'/' + next).constData(), 0666), 0);
    const Outcome r = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("\nArchive: E:\\" + today().chopped(4).toUtf8() + "-2.zip ("))
        << r.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(victim));
    EXPECT_EQ(QFileInfo(m_e + u'/' + today()).symLinkTarget(), victim);
    EXPECT_FALSE(QFileInfo(m_e + u'/' + next).isFile());
}

TEST_F(HeadlessTest, RetentionKeepsTheBackupItHasJustMade) {
    settings("KeepBackups=1\r\n");
    const QString stem = today().chopped(4);
    for (const QString& made : {today(), stem + u"-1.zip"_s, stem + u"-2.zip"_s}) {
        const Outcome backup = run({u"--backup"_s, u"--no-compact"_s});
        EXPECT_EQ(backup.exitCode, 0) << backup.err.toStdString();
        EXPECT_EQ(onE(), QStringList{made});
    }
    TempHost::writeFile(m_e + u"/VH612312099.zip"_s, "from a clock that was wrong");
    const Outcome backup = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(backup.exitCode, 0) << backup.err.toStdString();
    EXPECT_EQ(onE(), QStringList{stem + u"-3.zip"_s});
    // What retention removed is said.
    EXPECT_TRUE(backup.out.contains("\nRemoved: E:\\" + stem.toUtf8() +
                                    "-2.zip (KeepBackups=1)\nRemoved: E:\\VH612312099.zip "
                                    "(KeepBackups=1)\n"))
        << backup.out.toStdString();
}

TEST_F(HeadlessTest, SqlServerRetentionKeepsTheBackupItHasJustMade) {
    TdsTestServer server({u"--server-name"_s, QSysInfo::machineHostName() + u"\\SQLEXPRESS"_s});
    ASSERT_TRUE(server.ready());
    settings("KeepBackups=1\r\n", server.serverSetting().toUtf8());
    const QString stamp = QDate::currentDate().toString(u"MMddyyyy"_s);
    TempHost::writeFile(m_e + u"/VH6SQL12312099.bak"_s, "from a clock that was wrong");
    for (const QString& made :
         {u"VH6SQL"_s + stamp + u".bak"_s, u"VH6SQL"_s + stamp + u"-1.bak"_s}) {
        const Outcome backup = run({u"--backup"_s, u"--no-zip"_s});
        EXPECT_EQ(backup.exitCode, 0) << backup.err.toStdString();
        EXPECT_EQ(onE(), QStringList{made});
    }
}

TEST_F(HeadlessTest, VerificationProvesWhatRestores) {
    ASSERT_EQ(run({u"--backup"_s}).exitCode, 0);
    const QString sound = m_e + u'/' + today();
    const Outcome good = run({u"--verify"_s, sound});
    EXPECT_EQ(good.exitCode, 0) << good.err.toStdString();
    EXPECT_EQ(good.out, "Archive verified: E:\\" + today().toUtf8() +
                            " is sound: every file in it reads back whole, and WQUENLO.MDB opens "
                            "as a database and passes its integrity check.\n");

    QByteArray damaged = TempHost::readFile(sound);
    for (qsizetype at = damaged.size() / 3; at < damaged.size() / 3 + 64; ++at)
        damaged[at] = char(~damaged[at]);
    TempHost::writeFile(m_e + u"/damaged.zip"_s, damaged);
    const Outcome bad = run({u"--verify"_s, m_e + u"/damaged.zip"_s});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, QByteArray());
    EXPECT_TRUE(bad.err.startsWith("Verification failed: Error 505: E:\\damaged.zip is damaged"))
        << bad.err.toStdString();

    const QString made = m_host.folder() + u"/made"_s;
    QDir().mkpath(made);
    TempHost::writeFile(made + u"/WQUENLO.MDB"_s, TestData::records(20000));
    TestData::runTool(u"zip"_s, {u"-qj"_s, m_e + u"/text.zip"_s, made + u"/WQUENLO.MDB"_s});
    const Outcome text = run({u"--verify"_s, u"E:\\text.zip"_s});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.err,
              "Verification failed: Error 3049: E:\\text.zip does not hold a usable "
              "database: its WQUENLO.MDB is damaged or is not a database.\n");
}

TEST_F(HeadlessTest, SqlServerBackupAndVerification) {
    TdsTestServer server({u"--server-name"_s, QSysInfo::machineHostName() + u"\\SQLEXPRESS"_s});
    ASSERT_TRUE(server.ready());
    settings({}, server.serverSetting().toUtf8());
    const Outcome backup = run({u"--backup"_s, u"--zip"_s});
    EXPECT_EQ(backup.exitCode, 0) << backup.err.toStdString();
    const QString stamp = QDate::currentDate().toString(u"MMddyyyy"_s);
    const auto real = [this](const QString& name) {
        const QString path = QFileInfo(m_e + u'/' + name).canonicalFilePath();
        return "E:\\" + name.toUtf8() + " (" + QFile::encodeName(path) + "), " +
               ReadableSize(QFileInfo(path).size()).toUtf8();
    };
    EXPECT_EQ(backup.out,
              "Backup successful: Your Varnholt database has been zipped successfully "
              "backed up (E:\\VH6SQL" +
                  stamp.toUtf8() + ".bak), and zipped into E:\\VH6SQL" + stamp.toUtf8() +
                  ".zip.\nBackup: " + real(u"VH6SQL"_s + stamp + u".bak"_s) +
                  "\nArchive: " + real(u"VH6SQL"_s + stamp + u".zip"_s) + ", verified\n");
    EXPECT_EQ(onE(),
              (QStringList{u"VH6SQL"_s + stamp + u".bak"_s, u"VH6SQL"_s + stamp + u".zip"_s}));

    const Outcome verify = run({u"--verify"_s, u"E:\\VH6SQL"_s + stamp + u".bak"_s});
    EXPECT_EQ(verify.exitCode, 0) << verify.err.toStdString();
    EXPECT_EQ(verify.out, "Archive verified: E:\\VH6SQL" + stamp.toUtf8() +
                              ".bak is sound: the server read the backup through and found it "
                              "whole.\n");
    TempHost::writeFile(m_e + u"/other.bak"_s, "not a backup");
    const Outcome bad = run({u"--verify"_s, m_e + u"/other.bak"_s});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.startsWith("Verification failed: Error 3241: ")) << bad.err.toStdString();
    EXPECT_TRUE(server.batches().last().startsWith(u"RESTORE VERIFYONLY FROM DISK = '"_s));
}

TEST_F(HeadlessTest, ASecondCopyIsRefused) {
    SingleInstance window(SingleInstance::lockPathFor(m_host.folder()));
    ASSERT_EQ(window.acquire(), SingleInstance::Outcome::Taken);
    const Outcome second = run({u"--backup"_s});
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_EQ(second.out, QByteArray());
    EXPECT_EQ(second.err, kAlreadyRunning + heldBy(::getpid(), u"headless_tests"_s, u"root"_s,
                                                   SingleInstance::lockPathFor(m_host.folder())));
    EXPECT_EQ(onE(), QStringList());
    window.release();
    EXPECT_EQ(run({u"--backup"_s}).exitCode, 0);
}

// Runs of another user's on the same host folders: "nobody", which root can start, with a
// runtime folder of its own.
class Nobody {
public:
    static bool possible() {
        return ::geteuid() == 0 && !TestData::findTool({u"setpriv"_s}).isEmpty();
    }

    Nobody() {
        constexpr uid_t kNobody = 65534;
        m_ready = ::chown(QFile::encodeName(m_runtime.path()).constData(), kNobody, kNobody) == 0;
    }
    ~Nobody() {
        m_window.kill();
        m_window.waitForFinished();
    }
    bool ready() const { return m_ready; }
    QString runtime() const { return m_runtime.path(); }

    // The window, left running until the test ends; true once it holds its lock.
    bool openWindow(const QString& host) {
        start(m_window, {u"--host"_s, host}, true);
        // The system's table of locks tells: asking by taking the lock could keep the window
        // from getting it.
        QDeadlineTimer deadline(20000);
        const QByteArray holder =
            " FLOCK  ADVISORY  WRITE " + QByteArray::number(m_window.processId());
        while (!deadline.hasExpired() && m_window.state() != QProcess::NotRunning) {
            QFile locks(u"/proc/locks"_s);
            if (locks.open(QIODevice::ReadOnly) && locks.readAll().contains(holder))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    Outcome run(const QString& host, const QStringList& arguments) {
        QProcess process;
        start(process, QStringList{u"--host"_s, host} + arguments, false);
        if (!process.waitForFinished(120000))
            return {};
        return {process.exitCode(), process.readAllStandardOutput(),
                process.readAllStandardError()};
    }

private:
    void start(QProcess& process, const QStringList& arguments, bool display) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (display)
            environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
        process.setProcessEnvironment(environment);
        process.start(
            TestData::findTool({u"setpriv"_s}),
            QStringList{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, kProgram} +
                arguments);
    }

    QTemporaryDir m_runtime;
    QProcess m_window;
    bool m_ready = false;
};

// Opens the way to a folder for another user.
void openTo(const QString& folder, QFile::Permissions more) {
    QFile::setPermissions(folder, QFile::permissions(folder) | more);
}

TEST_F(HeadlessTest, AnIdleWindowNeverStopsTheNight) {
    if (!Nobody::possible())
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    // The window's user owns the host folder and its settings: the night works as that user.
    TestData::runTool(u"chown"_s, {u"-R"_s, u"65534:65534"_s, m_host.folder()});
    Nobody nobody;
    ASSERT_TRUE(nobody.ready());

    // Another user's window stands open on the host folder, idle: the night goes ahead.
    ASSERT_TRUE(nobody.openWindow(m_host.folder()));
    const Outcome night = run({u"--backup"_s});
    EXPECT_EQ(night.exitCode, 0) << night.err.toStdString();
    EXPECT_EQ(onE(), QStringList{today()});

    // A run that works holds the host folder: a scheduled one beside it is refused.
    QProcess working;
    working.start(u"flock"_s, {u"-n"_s, u"-o"_s, SingleInstance::lockPathFor(m_host.folder()),
                               u"-c"_s, u"echo held; exec sleep 30"_s});
    ASSERT_TRUE(working.waitForReadyRead(5000));
    const Outcome same = run({u"--backup"_s});
    EXPECT_EQ(same.exitCode, 3);
    EXPECT_EQ(same.err, "Working as " + UserName(65534).toLocal8Bit() + " (uid 65534, group " +
                            GroupName(65534).toLocal8Bit() + "), the owner of " +
                            QFile::encodeName(m_host.settingsFile()) + ".\n" + kAlreadyRunning +
                            heldBy(working.processId(), u"flock"_s, u"root"_s,
                                   SingleInstance::lockPathFor(m_host.folder())));
    working.kill();
    working.waitForFinished();

    // Another host folder is another run.
    HeadlessHost other;
    const Outcome elsewhere = other.run({u"--backup"_s});
    EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.err.toStdString();
    EXPECT_EQ(other.onE(), QStringList{other.today()});
}

// A host folder that its user cannot write holds no lock file of ours: the locks move to the
// user's runtime folder, named after the host folder.
TEST_F(HeadlessTest, AHostFolderThatCannotHoldTheLock) {
    if (!Nobody::possible())
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    openTo(m_host.folder(), QFile::ReadOther | QFile::ExeOther);
    Nobody nobody;
    ASSERT_TRUE(nobody.ready());

    ASSERT_TRUE(nobody.openWindow(m_host.folder()));
    EXPECT_FALSE(QFile::exists(m_host.folder() + u"/.vh6backup-window.lock"_s));
    EXPECT_EQ(QDir(nobody.runtime()).entryList({u"vh6backup-window-*.lock"_s}, QDir::Files).size(),
              1);
    const Outcome second = nobody.run(m_host.folder(), {u"--backup"_s});
    EXPECT_NE(second.exitCode, 3);
    EXPECT_EQ(QDir(nobody.runtime())
                  .entryList({u"vh6backup-????????????????.lock"_s}, QDir::Files)
                  .size(),
              1);
    // Nor can that user add to the history there: said, not fatal.
    EXPECT_TRUE(second.err.contains(
        "The history could not keep this run: " + QFile::encodeName(m_host.folder()) +
        "/vh6backup-history.jsonl: Permission denied\n"))
        << second.err.toStdString();
}

// A lock file that is not a regular file of the run's own is no lock: the run refuses, and the
// place a planted link points to is never opened or made.
TEST_F(HeadlessTest, ALockFileThatCannotBeTrustedIsARefusal) {
    const QString target = m_host.folder() + u"/elsewhere"_s;
    const QString lock = m_host.folder() + u"/.vh6backup.lock"_s;
    const auto refusal = [](const QString& path) {
        return "Application error: The backup/restore utility cannot make sure that it runs "
               "alone: " +
               path.toUtf8() +
               " is not a file of its own. Remove it, or make its folder yours alone, and start "
               "the utility again.\n";
    };
    ASSERT_TRUE(QFile::link(target, lock));
    Outcome planted = run({u"--backup"_s});
    EXPECT_EQ(planted.exitCode, 1);
    EXPECT_EQ(planted.err, refusal(lock));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(onE(), QStringList());
    QFile::remove(lock);
    ASSERT_TRUE(QDir().mkpath(lock));
    planted = run({u"--backup"_s});
    EXPECT_EQ(planted.exitCode, 1);
    EXPECT_EQ(planted.err, refusal(lock));
    QDir(lock).removeRecursively();

    // A user who may not write the host folder holds a lock in a runtime folder of their own
    // alone: one that others share is no place for it, nor is a folder in /tmp that anyone could
    // have made first. Without one the run is refused, with the command that makes the host
    // folder's lock file.
    if (!Nobody::possible())
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    openTo(m_host.folder(), QFile::ReadOther | QFile::ExeOther);
    openTo(m_host.settingsFile(), QFile::ReadOther);
    Nobody nobody;
    ASSERT_TRUE(nobody.ready());
    const QString squatted = QDir::tempPath() + u"/vh6backup-65534"_s;
    ASSERT_TRUE(QDir().mkpath(squatted));
    ::chmod(QFile::encodeName(squatted).constData(), 0777);
    openTo(nobody.runtime(), QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
    const Outcome shared = nobody.run(m_host.folder(), {u"--verify"_s, m_host.settingsFile()});
    EXPECT_EQ(shared.exitCode, 1);
    EXPECT_TRUE(shared.err.startsWith(
        "Application error: The backup/restore utility cannot make sure that it runs alone: it "
        "may not open " +
        QFile::encodeName(lock) +
        ", and it has no folder of its own to hold a lock in. Run install -m 0660 -o root -g "
        "root /dev/null " +
        QFile::encodeName(lock) + " as root and start the utility again.\n"))
        << shared.err.toStdString();
    EXPECT_EQ(QDir(squatted).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    QDir(squatted).removeRecursively();
}

// Causes the system gave: the program that holds the database, an archive that is there but
// cannot be read (not "there is no archive"). A scheduled backup beside that program archives what
// was last committed and names it; a restore refuses and names it.
TEST_F(HeadlessTest, CausesNameTheHolderAndTheUnreadableArchive) {
    QProcess holder;
    holder.start(u"sh"_s, {u"-c"_s, u"exec 3<\"$0\"; echo ready; exec sleep 60"_s, database()});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    QThread::msleep(100);
    const QByteArray holderSays =
        "sleep (process " + QByteArray::number(holder.processId()) + ", user ";
    const Outcome held = run({u"--backup"_s, u"--no-compact"_s});
    EXPECT_EQ(held.exitCode, 0) << held.err.toStdString();
    EXPECT_TRUE(
        held.out.contains("\nIn use: C:\\VH6\\DATA\\WQUENLO.MDB is in use by " + holderSays))
        << held.out.toStdString();
    EXPECT_TRUE(held.out.contains(": the archive holds what was last committed.\n"))
        << held.out.toStdString();
    const Outcome restore = run({u"--restore"_s, m_e + u'/' + today(), u"--yes"_s});
    EXPECT_EQ(restore.exitCode, 1);
    EXPECT_TRUE(restore.err.contains(
        "\nCause: " + QFile::encodeName(QFileInfo(database()).canonicalFilePath()) +
        " is in use by " + holderSays))
        << restore.err.toStdString();
    holder.kill();
    holder.waitForFinished();

    if (!Nobody::possible())
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    ASSERT_EQ(run({u"--backup"_s, u"--no-compact"_s}).exitCode, 0);
    openTo(m_host.folder(), QFile::ReadOther | QFile::ExeOther);
    openTo(m_host.settingsFile(), QFile::ReadOther);
    // The drive's folder lets nobody in.
    QFile::setPermissions(m_e, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Nobody nobody;
    ASSERT_TRUE(nobody.ready());
    const Outcome unreadable = nobody.run(m_host.folder(), {u"--verify"_s, u"E:\\"_s + today()});
    EXPECT_EQ(unreadable.exitCode, 2);
    EXPECT_TRUE(unreadable.err.startsWith("vh6backup: The archive E:\\" + today().toUtf8() +
                                          " cannot be read: "))
        << unreadable.err.toStdString();
}

// The units that run the backup nightly, as the README has them installed for a user: pointed at
// this build, systemd accepts them for a host folder; pointed at nothing, it does not.
TEST(SystemdUnits, SystemdAcceptsThemOncePointedAtTheProgram) {
    const QString analyze = TestData::findTool({u"systemd-analyze"_s});
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd is not installed";
    const QString shipped = QStringLiteral(UNITS_PATH);
    QTemporaryDir units;
    const QStringList names = {u"vh6backup@.service"_s, u"vh6backup@.timer"_s,
                               u"vh6backup-failure@.service"_s};
    const auto write = [&](bool pointed) {
        for (const QString& name : names) {
            QByteArray unit = TempHost::readFile(shipped + u'/' + name);
            unit.replace("/usr/bin/vh6backup",
                         pointed ? QFile::encodeName(kProgram) : QByteArray("/nowhere/vh6backup"));
            TempHost::writeFile(units.path() + u'/' + name, unit);
        }
    };
    const QStringList verify = {u"verify"_s, u"--man=no"_s,
                                units.path() + u"/vh6backup@srv-varnholt.service"_s,
                                units.path() + u"/vh6backup@srv-varnholt.timer"_s,
                                units.path() + u"/vh6backup-failure@srv-varnholt.service"_s};
    write(false);
    EXPECT_NE(TestData::runTool(analyze, verify).exitCode, 0);
    write(true);
    const TestData::ToolRun accepted = TestData::runTool(analyze, verify);
    EXPECT_EQ(accepted.exitCode, 0) << accepted.output.toStdString();

    const QByteArray service = TempHost::readFile(units.path() + u"/vh6backup@.service"_s);
    EXPECT_TRUE(
        TempHost::readFile(units.path() + u"/vh6backup@.timer"_s).contains("Persistent=true"));
    // The run waits for the backup disk and names its drive: a one-off drive is not remembered.
    EXPECT_TRUE(service.contains("\nRequiresMountsFor=/mnt/usb\n"));
    EXPECT_TRUE(service.contains(" --host %f --backup --drive E\n"));
    // A run that dies without a word is told of by the failure unit of the same host folder.
    EXPECT_TRUE(service.contains("\nOnFailure=vh6backup-failure@%i.service\n"));
    EXPECT_TRUE(TempHost::readFile(units.path() + u"/vh6backup-failure@.service"_s)
                    .contains(" --host %f --report-failure \""));
    for (const QString& name : names)
        EXPECT_TRUE(TempHost::readFile(units.path() + u'/' + name)
                        .contains("\nDocumentation=man:vh6backup(1)\n"))
            << name.toStdString();
}

}  // namespace
