#include "HeadlessProgram.h"

#include "CommandSet.h"
#include "alerts/Alerts.h"
#include "alerts/RunHistory.h"
#include "alerts/RunRecorder.h"
#include "archive/LibZipComponent.h"
#include "backup/OffsiteCopy.h"
#include "commands/ArchiveKey.h"
#include "commands/Clock.h"
#include "commands/ProgramControl.h"
#include "commands/SettingsCheck.h"
#include "commands/SharedState.h"
#include "commands/Startup.h"
#include "fetch/ListCommand.h"
#include "headless/CommandLine.h"
#include "headless/ConsoleUser.h"
#include "headless/HeadlessWindow.h"
#include "headless/RootTrust.h"
#include "headless/SettingsCommands.h"
#include "mail/SendmailMail.h"
#include "notify/DBusNotifier.h"
#include "notify/HttpPinger.h"
#include "offsite/Rclone.h"
#include "platform/AdministratorSettings.h"
#include "platform/DriveMap.h"
#include "platform/Journal.h"
#include "platform/OpenFiles.h"
#include "platform/OwnFiles.h"
#include "platform/PhaseTimer.h"
#include "platform/Probes.h"
#include "platform/ProgramFolder.h"
#include "platform/RunAsOwner.h"
#include "platform/SingleInstance.h"
#include "platform/StopSignal.h"
#include "platform/SystemFailure.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

namespace {

int usageError(const QString& text) {
    PrintLine(stderr, Priority::Error, QStringLiteral("vh6backup: ") + text);
    PrintLine(stderr, Priority::Info, QStringLiteral("Try 'vh6backup --help' for the options."));
    return ExitStatus::Usage;
}

// A path as the user gave it: a drive path (E:\VH6....zip) through the drive map, anything else
// from the folder the program was started in.
QString archivePath(const QString& given, const DriveMap& drives) {
    if (given.size() > 2 && given[1] == u':' && given[0].isLetter())
        return drives.toNative(given);
    return QFileInfo(given).absoluteFilePath();
}

// Says on standard error, and keeps in the history, every alert that could not be sent.
void sayUnsent(const QList<ChannelReport>& unsent, RunHistory& history) {
    for (const ChannelReport& report : unsent) {
        PrintLine(stderr, Priority::Warning, QStringLiteral("Alert not sent: ") + report.line());
        RunRecord record;
        record.start = record.end = QDateTime::currentDateTimeUtc();
        record.frontEnd = QStringLiteral("headless");
        record.command = QStringLiteral("alert");
        record.title = QStringLiteral("Alert not sent");
        record.text = report.line();
        (void)history.append(record);
    }
}

// The records of the history, where they can be trusted: the nightly run works as the owner of
// the settings, so a history of anyone else's (a group member's, whose lines could be forged)
// counts for nothing.
QList<RunRecord> trustedRecords(const RunHistory& history, const HostSettings& settings) {
    RunHistory::Reading reading = history.readWithOwner();
    const uid_t nightly = NightlyAccount(settings);
    if (!reading.exists || reading.owner == nightly || reading.owner == 0)
        return reading.records;
    PrintLine(stderr, Priority::Warning,
              QStringLiteral("The history %1 belongs to %2, not to %3, the account the nightly "
                             "runs work as: its records are not counted (chown %3 %1).")
                  .arg(history.path(), UserName(reading.owner), UserName(nightly)));
    return {};
}

int showStatus(const RunHistory& history, const HostSettings& hostSettings,
               const AlertSettings& settings, bool json) {
    const OffsiteSettings offsite = OffsiteSettings::read(hostSettings);
    const bool offsiteWanted = !offsite.remote.isEmpty();
    const BackupStatus status = (json ? DescribeStatusForMachines : DescribeStatus)(
        trustedRecords(history, hostSettings), QDateTime::currentDateTimeUtc(),
        settings.maxAgeHours, offsiteWanted, offsiteWanted ? offsite.drillDays : 0, 10);
    std::fputs(status.text.toLocal8Bit().constData(), stdout);
    return status.fresh ? ExitStatus::Success : ExitStatus::Failed;
}

int listBackups(const HostSettings& settings, const DriveMap& drives, const RunHistory& history) {
    Rclone rclone;
    LibZipComponent zip;
    const BackupListing listing =
        ListBackups(settings, drives, rclone, zip, trustedRecords(history, settings));
    std::fputs(listing.text().toLocal8Bit().constData(), stdout);
    return listing.unreachable ? ExitStatus::Failed : ExitStatus::Success;
}

int testAlerts(Alerts& alerts) {
    const QList<ChannelReport> reports = alerts.test();
    if (reports.isEmpty()) {
        std::puts(
            "No alert channel is configured: [Alerts] names no MailTo and no PingUrl, and "
            "Desktop=0.");
        return ExitStatus::Failed;
    }
    bool all = true;
    for (const ChannelReport& report : reports) {
        PrintLine(report.sent ? stdout : stderr, report.sent ? Priority::Info : Priority::Warning,
                  report.line());
        all = all && report.sent;
    }
    return all ? ExitStatus::Success : ExitStatus::Failed;
}

// systemd's OnFailure= handler: a run that ended with one of its own exit statuses has told of
// itself already; anything else (killed, out of memory) is told here.
int reportFailure(const QString& text, RunHistory& history, Alerts& alerts) {
    const QString how = qEnvironmentVariable("MONITOR_EXIT_CODE");
    const int exit = qEnvironmentVariableIntValue("MONITOR_EXIT_STATUS");
    // A refusal before the run (exit 2) may have had no channel to tell of itself by.
    if (how == u"exited" && exit >= ExitStatus::Failed && exit <= ExitStatus::OffsiteFailed &&
        exit != ExitStatus::Usage) {
        std::puts("The run told of its failure itself: nothing more is sent.");
        return ExitStatus::Success;
    }
    RunRecord run;
    run.start = run.end = QDateTime::currentDateTimeUtc();
    run.frontEnd = QStringLiteral("headless");
    run.command = QStringLiteral("report");
    run.title = QStringLiteral("Run failed");
    run.text = text.isEmpty() ? QStringLiteral("A run ended without saying how.") : text;
    if (Result<void> kept = history.append(run); !kept)
        PrintLine(stderr, Priority::Warning,
                  QStringLiteral("The history could not keep this failure: ") +
                      kept.failure().description);
    const QString line = ConsoleUser::line(run.title, run.text);
    PrintLine(stderr, Priority::Error, line);
    const QList<ChannelReport> unsent = alerts.runEnded(run, line, history.read());
    sayUnsent(unsent, history);
    return unsent.isEmpty() ? ExitStatus::Success : ExitStatus::Failed;
}

// A run's command, as the history and the alerts name it.
QString commandName(CommandLine::Action action) {
    switch (action) {
        case CommandLine::Action::Backup:
            return QStringLiteral("backup");
        case CommandLine::Action::Restore:
            return QStringLiteral("restore");
        case CommandLine::Action::Offsite:
            return QStringLiteral("offsite");
        case CommandLine::Action::Fetch:
            return QStringLiteral("fetch");
        case CommandLine::Action::Drill:
            return QStringLiteral("drill");
        case CommandLine::Action::Forget:
            return QStringLiteral("forget");
        default:
            return QStringLiteral("verify");
    }
}

// Whether the command is a run, which the history keeps and the alerts tell of: not the window,
// nor what only reads or only sends.
bool isRun(CommandLine::Action action) {
    switch (action) {
        case CommandLine::Action::Backup:
        case CommandLine::Action::Restore:
        case CommandLine::Action::Verify:
        case CommandLine::Action::Offsite:
        case CommandLine::Action::Fetch:
        case CommandLine::Action::Drill:
        case CommandLine::Action::Forget:
            return true;
        default:
            return false;
    }
}

// What needs neither a host folder nor its settings: a usage error, the help, the version.
std::optional<int> answerWithoutHost(const CommandLine& line) {
    if (!line.usageError.isEmpty())
        return usageError(line.usageError);
    if (line.action == CommandLine::Action::Help) {
        std::fputs(qPrintable(CommandLineHelp()), stdout);
        return ExitStatus::Success;
    }
    if (line.action == CommandLine::Action::Version) {
        std::printf("%s\n", qPrintable(RevisionCaption(kProgramVersion)));
        return ExitStatus::Success;
    }
    return std::nullopt;
}

// A refusal before anything is done: one line, and the usage status.
int refuse(const QString& text) {
    PrintLine(stderr, Priority::Error, QStringLiteral("vh6backup: ") + text);
    return ExitStatus::Usage;
}

// What a refusal before the run tells the history and the alerts, where the host's settings may
// still be obeyed for that: the run works as their owner, or root alone may change them.
struct Refused {
    QString title;
    QString text;
};

// The host folder made the run's own: it exists, its settings and the administrator's file are
// read once, a run started as root works as the account it may trust, and the administrator's
// keys are taken only from a file that nobody but that account and root may change. Where not,
// the exit status, and in heard what is to be told of it.
std::optional<int> enterHost(const QString& host, const CommandLine& line, HostSettings& settings,
                             std::optional<Refused>& heard) {
    if (!QFileInfo(host).isDir())
        return usageError(QStringLiteral("The host folder %1 does not exist.").arg(host));
    Result<HostSettings> read = HostSettings::read(SettingsFilePathFor(host));
    if (!read)
        return refuse(QStringLiteral("The settings file %1 cannot be read: %2.")
                          .arg(SettingsFilePathFor(host), read.failure().description));
    // Without the host's settings every path would be read from nothing.
    if (!read->exists())
        return usageError(
            QStringLiteral("There is no settings file WQUENLO.INI in the host folder %1.")
                .arg(host));
    settings = std::move(*read);
    const Result<std::optional<HostSettings>> administrator = ReadAdministratorFile(host);
    if (!administrator)
        return refuse(
            QStringLiteral("The administrator's file %1 cannot be read: %2.")
                .arg(AdministratorFilePathFor(host), administrator.failure().description));
    if (line.action == CommandLine::Action::MoveSettings)
        return MoveSettings(host, settings, *administrator);
    uid_t account = ::geteuid();
    if (account == 0) {
        const RootAccount decided = DecideRootAccount(settings, *administrator, host);
        if (decided.refusal)
            return refuse(*decided.refusal);
        if (decided.account) {
            const Result<QString> working = WorkAs(*decided.account, decided.why);
            if (!working) {
                const Refused refused{QStringLiteral("Application error"),
                                      working.failure().description};
                PrintLine(stderr, Priority::Error,
                          refused.title + QStringLiteral(": ") + refused.text);
                heard = refused;
                return ExitStatus::Failed;
            }
            PrintLine(stderr, Priority::Info, *working);
            account = decided.account->uid;
        }
    }
    for (const QString& remark : ObeyAdministrator(settings, *administrator, account, host))
        PrintLine(stderr, Priority::Warning, remark);
    // A value that says nothing is refused before anything is done.
    if (isRun(line.action)) {
        std::optional<QString> refused = UnreadableSetting(settings);
        // Secrets that others may read, or change, are no secrets: a passphrase file or rclone's
        // configuration is refused for every run, as one the run cannot read is.
        if (!refused)
            refused = SecretsOthersMayReach(settings, account, host);
        if (!refused)
            refused = UnusablePassphraseFile(ReadArchiveKey(settings), settings);
        if (refused) {
            heard = Refused{SettingsErrorTitle(), *refused};
            return usageError(*refused);
        }
    }
    return std::nullopt;
}

// The settings a refusal is heard by: the administrator's alert lines, or, where the run refused
// to take them from WQUENLO.INI, that file's own (the worst its writer can do with them is hear
// of a failure).
HostSettings heardBy(const HostSettings& settings) {
    HostSettings heard = settings;
    if (settings.refusal() && !settings.administrator())
        heard.takeAdministratorKeysHere();
    return heard;
}

// The archive the command line names, as a path here, where it names one that can be read;
// empty where it names none.
Result<QString> archiveOf(const CommandLine& line, const DriveMap& drives) {
    if (line.archive.isEmpty())
        return QString();
    const QString archive = archivePath(line.archive, drives);
    const auto unreadable = [&](const QString& why) {
        return Failure{ExitStatus::Usage,
                       QStringLiteral("The archive %1 cannot be read: %2").arg(line.archive, why)};
    };
    // "No archive" only where there is none: one that cannot be read says why.
    struct stat st {};
    if (::stat(QFile::encodeName(archive).constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return Failure{ExitStatus::Usage,
                           QStringLiteral("There is no archive %1.").arg(line.archive)};
        return unreadable(QStringLiteral("%1: %2.").arg(RealPath(archive), SystemReason(error)));
    }
    if (!S_ISREG(st.st_mode))
        return unreadable(QStringLiteral("%1 is not a file.").arg(RealPath(archive)));
    if (::access(QFile::encodeName(archive).constData(), R_OK) != 0) {
        const int error = errno;
        return unreadable(QStringLiteral("%1: %2.").arg(RealPath(archive), SystemReason(error)));
    }
    return archive;
}

// The channels the alerts go out by, for the host's settings.
struct AlertChannels {
    explicit AlertChannels(const HostSettings& settings)
        : pinger(QStringLiteral("vh6backup/%1.%2.%3")
                     .arg(kProgramVersion.major)
                     .arg(kProgramVersion.minor)
                     .arg(kProgramVersion.revision)),
          alerts(AlertSettings::read(settings, ThisComputerName()), mail, pinger, notifier,
                 ThisComputerName()) {}

    SendmailMail mail;
    HttpPinger pinger;
    DBusNotifier notifier;
    Alerts alerts;
};

// A run that never began is a failed night all the same: its record, where the history can be
// kept, and every alert channel whose settings can be read.
void tellRefusal(const CommandLine& line, const QString& host, const HostSettings& settings,
                 int status, const Refused& refused) {
    RunHistory history(RunHistory::pathFor(host));
    AlertChannels channels(heardBy(settings));
    RunRecord run;
    run.start = run.end = QDateTime::currentDateTimeUtc();
    run.frontEnd = QStringLiteral("headless");
    run.command = commandName(line.action);
    run.title = refused.title;
    run.text = refused.text;
    run.exitStatus = status;
    if (Result<void> kept = history.append(run); !kept)
        PrintLine(
            stderr, Priority::Warning,
            QStringLiteral("The history could not keep this run: ") + kept.failure().description);
    sayUnsent(channels.alerts.runEnded(run, ConsoleUser::line(run.title, run.text), history.read()),
              history);
}

// What only reads or only sends, and so runs beside a run that holds the host folder.
std::optional<int> answerBesideRuns(const CommandLine& line, const HostSettings& settings,
                                    const DriveMap& drives, RunHistory& history, Alerts& alerts) {
    switch (line.action) {
        case CommandLine::Action::List:
            return listBackups(settings, drives, history);
        case CommandLine::Action::Status:
            return showStatus(history, settings, alerts.settings(), line.json);
        case CommandLine::Action::TestAlerts:
            return testAlerts(alerts);
        case CommandLine::Action::ReportFailure:
            return reportFailure(line.report, history, alerts);
        default:
            return std::nullopt;
    }
}

// One command, run as the window would run it, with its record and alerts around it.
class HeadlessRun {
public:
    HeadlessRun(const CommandLine& line, const QString& host, const HostSettings& settings,
                const DriveMap& drives, const QString& archive, RunHistory& history, Alerts& alerts)
        : m_line(line),
          m_archive(archive),
          m_command(commandName(line.action)),
          m_history(history),
          m_alerts(alerts),
          m_console(stdout, stderr, m_state.Outcome),
          m_user(m_console, history, QStringLiteral("headless"), m_state.Outcome),
          m_window(stderr),
          m_program(host, nullptr),
          m_instance(SingleInstance::lockPathFor(m_program.applicationFolder())) {
        m_user.begin(m_command, line.drive,
                     archive.isEmpty() ? QString() : drives.toDrivePath(archive));
        m_state.Settings = settings;
        m_state.SettingsReadOnce = true;
        m_console.acceptUnsealed(line.unsealed);
    }

    int run() {
        sayUnsent(m_alerts.runStarts(m_command), m_history);
        const int status = work();
        tellEnd(status);
        return status;
    }

private:
    // The window's start-up, which also refuses a second copy of the utility, then the command.
    int work() {
        try {
            RunStartup(m_window, m_user, m_program, m_state, m_instance, kProgramVersion);
            tickAsAsked();
            CommandSet commands(m_state, m_window, m_user, m_program, m_clock, m_probes);
            StopSignal::catchTerminating();
            PhaseTimer whole("whole run");
            runCommand(commands);
            whole.end();
            m_instance.release();
            const int status = outcome();
            sayStopped(status);
            return status;
        } catch (const ProgramEnded&) {
            return m_instance.outcome() == SingleInstance::Outcome::Unsafe
                       ? ExitStatus::Failed
                       : ExitStatus::AlreadyRunning;
        }
    }

    // The drive and the box of the command line, in place of the window's.
    void tickAsAsked() {
        if (!m_line.drive.isEmpty())
            m_window.setOneOffDrive(m_line.drive);
        else if (m_line.action == CommandLine::Action::Backup ||
                 m_line.action == CommandLine::Action::Fetch ||
                 m_line.action == CommandLine::Action::Forget)
            m_user.begin(m_command, m_window.driveLetter());
        const std::optional<bool> ticked = m_state.IsSqlServer ? m_line.zip : m_line.compact;
        if (ticked)
            m_window.setCompressTicked(*ticked);
    }

    // Ending the program ends the command here; the process then leaves in order.
    void runCommand(CommandSet& commands) {
        try {
            switch (m_line.action) {
                case CommandLine::Action::Backup:
                    commands.backup();
                    break;
                case CommandLine::Action::Restore:
                    m_window.setRestoreSource(m_archive);
                    commands.restore();
                    break;
                case CommandLine::Action::Verify:
                    commands.verify(m_archive);
                    break;
                case CommandLine::Action::Offsite:
                    commands.offsite(m_archive);
                    break;
                case CommandLine::Action::Fetch:
                    commands.fetch(m_line.fetched);
                    break;
                case CommandLine::Action::Drill:
                    commands.drill();
                    break;
                case CommandLine::Action::Forget:
                    commands.forget(m_line.dryRun);
                    break;
                default:
                    break;
            }
        } catch (const ProgramEnded&) {
        }
    }

    int outcome() const {
        // Good here, and only the copy off the premises failed: a status of its own.
        const RunOutcome& outcome = m_state.Outcome;
        if (outcome.backedUp && outcome.offsiteFailed)
            return ExitStatus::OffsiteFailed;
        return outcome.good() ? ExitStatus::Success : ExitStatus::Failed;
    }

    static void sayStopped(int status) {
        if (!StopSignal::requested())
            return;
        if (status == ExitStatus::OffsiteFailed)
            PrintLine(stderr, Priority::Error,
                      QStringLiteral("Stopped by %1 during the off-site copy: the backup is made "
                                     "and good; what had arrived there was removed.")
                          .arg(StopSignal::name()));
        else if (status != ExitStatus::Success)
            PrintLine(stderr, Priority::Error,
                      QStringLiteral("Stopped by %1: what the run had begun is removed, and the "
                                     "database is as it was.")
                          .arg(StopSignal::name()));
    }

    // The run is over: its record, and the alerts, which never change how it ended.
    void tellEnd(int status) {
        const std::optional<RunRecord> run = m_user.end(status);
        if (!run)
            return;
        if (!m_user.historyFailure().isEmpty())
            PrintLine(
                stderr, Priority::Warning,
                QStringLiteral("The history could not keep this run: ") + m_user.historyFailure());
        // The lines after the outcome tell what the outcome alone cannot: the cause, the copy.
        QString told = ConsoleUser::line(run->title, run->text);
        for (const QString& more : run->lines)
            told += u'\n' + more;
        sayUnsent(status == ExitStatus::AlreadyRunning && !refusalWorries()
                      ? m_alerts.runRefused(told)
                      : m_alerts.runEnded(*run, told, m_history.read()),
                  m_history);
    }

    // A run kept out by another run of the utility is an ordinary night's overlap while the last
    // good backup is fresh; kept out by anything else (a stray program holding the lock), or
    // while no fresh backup is there, it is a failure somebody must hear of.
    bool refusalWorries() const {
        const QList<Holder> holders = HoldingProcesses(m_instance.path());
        const bool byUtility =
            !holders.isEmpty() && std::all_of(holders.begin(), holders.end(), [](const Holder& h) {
                return h.program == QCoreApplication::applicationName();
            });
        const bool fresh = DescribeStatus(m_history.read(), QDateTime::currentDateTimeUtc(),
                                          m_alerts.settings().maxAgeHours, false)
                               .fresh;
        return !byUtility || !fresh;
    }

    const CommandLine& m_line;
    const QString m_archive;
    const QString m_command;
    RunHistory& m_history;
    Alerts& m_alerts;
    SharedState m_state;
    ConsoleUser m_console;
    RunRecorder m_user;
    HeadlessWindow m_window;
    const ProgramControl m_program;
    SingleInstance m_instance;
    const SystemClock m_clock;
    const Probes m_probes;
};

}  // namespace

int RunHeadless(int& argc, char* argv[], const CommandLine& line) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vh6backup"));
    PhaseTimer::enableFromEnvironment();
    if (const std::optional<int> answered = answerWithoutHost(line))
        return *answered;
    const QString host = line.host.isEmpty() ? ProgramFolder(QString::fromLocal8Bit(argv[0]))
                                             : QFileInfo(line.host).absoluteFilePath();
    HostSettings settings;
    std::optional<Refused> heard;
    if (const std::optional<int> refused = enterHost(host, line, settings, heard)) {
        if (heard && isRun(line.action))
            tellRefusal(line, host, settings, *refused, *heard);
        return *refused;
    }
    const DriveMap drives(host);
    const Result<QString> archive = archiveOf(line, drives);
    if (!archive)
        return usageError(archive.failure().description);
    RunHistory history(RunHistory::pathFor(host));
    AlertChannels channels(heardBy(settings));
    if (line.action == CommandLine::Action::Check) {
        Rclone rclone;
        return CheckSettings(settings, host, drives, rclone);
    }
    if (const std::optional<int> answered =
            answerBesideRuns(line, settings, drives, history, channels.alerts))
        return *answered;
    return HeadlessRun(line, host, settings, drives, *archive, history, channels.alerts).run();
}
