#include "HeadlessProgram.h"

#include "CommandSet.h"
#include "alerts/Alerts.h"
#include "alerts/RunHistory.h"
#include "alerts/RunRecorder.h"
#include "backup/OffsiteCopy.h"
#include "commands/Clock.h"
#include "commands/ProgramControl.h"
#include "commands/SettingsCheck.h"
#include "commands/SharedState.h"
#include "commands/Startup.h"
#include "headless/CommandLine.h"
#include "headless/ConsoleUser.h"
#include "headless/HeadlessWindow.h"
#include "mail/SendmailMail.h"
#include "notify/DBusNotifier.h"
#include "notify/HttpPinger.h"
#include "platform/DriveMap.h"
#include "platform/OpenFiles.h"
#include "platform/SystemFailure.h"
#include "platform/PhaseTimer.h"
#include "platform/Probes.h"
#include "platform/ProgramFolder.h"
#include "platform/RunAsOwner.h"
#include "platform/SingleInstance.h"
#include "platform/StopSignal.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace {

int usageError(const QString& text) {
    std::fprintf(stderr, "vh6backup: %s\nTry 'vh6backup --help' for the options.\n",
                 qPrintable(text));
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
        std::fprintf(stderr, "Alert not sent: %s\n", qPrintable(report.line()));
        RunRecord record;
        record.start = record.end = QDateTime::currentDateTimeUtc();
        record.frontEnd = QStringLiteral("headless");
        record.command = QStringLiteral("alert");
        record.title = QStringLiteral("Alert not sent");
        record.text = report.line();
        (void)history.append(record);
    }
}

int showStatus(const RunHistory& history, const AlertSettings& settings, bool offsiteWanted) {
    const BackupStatus status = DescribeStatus(history.read(), QDateTime::currentDateTimeUtc(),
                                               settings.maxAgeHours, offsiteWanted);
    std::fputs(status.text.toLocal8Bit().constData(), stdout);
    return status.fresh ? ExitStatus::Success : ExitStatus::Failed;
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
        std::fprintf(report.sent ? stdout : stderr, "%s\n", qPrintable(report.line()));
        all = all && report.sent;
    }
    return all ? ExitStatus::Success : ExitStatus::Failed;
}

// systemd's OnFailure= handler: a run that ended with one of its own exit statuses has told of
// itself already; anything else (killed, out of memory) is told here.
int reportFailure(const QString& text, RunHistory& history, Alerts& alerts) {
    const QString how = qEnvironmentVariable("MONITOR_EXIT_CODE");
    const int exit = qEnvironmentVariableIntValue("MONITOR_EXIT_STATUS");
    if (how == u"exited" && exit >= ExitStatus::Failed && exit <= ExitStatus::AlreadyRunning + 1) {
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
        std::fprintf(stderr, "The history could not keep this failure: %s\n",
                     qPrintable(kept.failure().description));
    const QString line = ConsoleUser::line(run.title, run.text);
    std::fprintf(stderr, "%s\n", qPrintable(line));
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
        default:
            return QStringLiteral("verify");
    }
}

}  // namespace

int RunHeadless(int& argc, char* argv[], const CommandLine& line) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vh6backup"));
    PhaseTimer::enableFromEnvironment();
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

    const QString host = line.host.isEmpty() ? ProgramFolder(QString::fromLocal8Bit(argv[0]))
                                             : QFileInfo(line.host).absoluteFilePath();
    if (!QFileInfo(host).isDir())
        return usageError(QStringLiteral("The host folder %1 does not exist.").arg(host));
    // Whoever may change the settings decides what the run opens, replaces and sends: a run as
    // root works as their owner.
    const Result<std::optional<QString>> workingAs = WorkAsOwnerOf(SettingsFilePathFor(host));
    if (!workingAs) {
        std::fprintf(stderr, "Application error: %s\n",
                     qPrintable(workingAs.failure().description));
        return ExitStatus::Failed;
    }
    if (*workingAs)
        std::printf("%s\n", qPrintable(**workingAs));
    // Without the host's settings every path would be read from nothing.
    if (!HoldsSettingsFile(host))
        return usageError(
            QStringLiteral("There is no settings file WQUENLO.INI in the host folder %1.")
                .arg(host));
    // A value that says nothing is refused before anything is done.
    switch (line.action) {
        case CommandLine::Action::Backup:
        case CommandLine::Action::Restore:
        case CommandLine::Action::Verify:
        case CommandLine::Action::Offsite:
            if (const std::optional<QString> unreadable =
                    UnreadableSetting(SettingsFilePathFor(host)))
                return usageError(*unreadable);
            break;
        default:
            break;
    }
    const DriveMap drives(host);
    QString archive;
    if (!line.archive.isEmpty()) {
        archive = archivePath(line.archive, drives);
        // "No archive" only where there is none: one that cannot be read says why.
        struct stat st {};
        if (::stat(QFile::encodeName(archive).constData(), &st) != 0)
            return usageError(errno == ENOENT || errno == ENOTDIR
                                  ? QStringLiteral("There is no archive %1.").arg(line.archive)
                                  : QStringLiteral("The archive %1 cannot be read: %2: %3.")
                                        .arg(line.archive, RealPath(archive), SystemReason(errno)));
        if (!S_ISREG(st.st_mode))
            return usageError(QStringLiteral("The archive %1 cannot be read: %2 is not a file.")
                                  .arg(line.archive, RealPath(archive)));
        if (::access(QFile::encodeName(archive).constData(), R_OK) != 0)
            return usageError(QStringLiteral("The archive %1 cannot be read: %2: %3.")
                                  .arg(line.archive, RealPath(archive), SystemReason(errno)));
    }

    RunHistory history(RunHistory::pathFor(host));
    SendmailMail mailSystem;
    HttpPinger pinger(QStringLiteral("vh6backup/%1.%2.%3")
                          .arg(kProgramVersion.major)
                          .arg(kProgramVersion.minor)
                          .arg(kProgramVersion.revision));
    DBusNotifier notifier;
    Alerts alerts(AlertSettings::read(SettingsFilePathFor(host), ThisComputerName()), mailSystem,
                  pinger, notifier, ThisComputerName());
    // These only read or only send: they run beside a run that holds the host folder.
    switch (line.action) {
        case CommandLine::Action::Status:
            return showStatus(history, alerts.settings(),
                              !OffsiteSettings::read(SettingsFilePathFor(host)).remote.isEmpty());
        case CommandLine::Action::TestAlerts:
            return testAlerts(alerts);
        case CommandLine::Action::ReportFailure:
            return reportFailure(line.report, history, alerts);
        default:
            break;
    }

    ConsoleUser console(stdout, stderr);
    RunRecorder user(console, history, QStringLiteral("headless"));
    HeadlessWindow window(stderr);
    SharedState state;
    // Ending the program ends the command here; the process then leaves in order.
    const ProgramControl program(host, nullptr);
    SingleInstance instance(SingleInstance::lockPathFor(program.applicationFolder()));
    const SystemClock clock;
    const Probes probes;

    const QString command = commandName(line.action);
    user.begin(command, line.drive, archive.isEmpty() ? QString() : drives.toDrivePath(archive));
    sayUnsent(alerts.runStarts(command), history);

    int status = ExitStatus::Failed;
    // The window's start-up, which also refuses a second copy of the utility.
    try {
        RunStartup(window, user, program, state, instance, kProgramVersion);
        if (!line.drive.isEmpty())
            window.setOneOffDrive(line.drive);
        else if (line.action == CommandLine::Action::Backup)
            user.begin(command, window.driveLetter());
        const std::optional<bool> ticked = state.IsSqlServer ? line.zip : line.compact;
        if (ticked)
            window.setCompressTicked(*ticked);

        CommandSet commands(state, window, user, program, clock, probes);
        StopSignal::catchTerminating();
        PhaseTimer whole("whole run");
        try {
            switch (line.action) {
                case CommandLine::Action::Backup:
                    commands.backup();
                    break;
                case CommandLine::Action::Restore:
                    window.setRestoreSource(archive);
                    commands.restore();
                    break;
                case CommandLine::Action::Verify:
                    commands.verify(archive);
                    break;
                case CommandLine::Action::Offsite:
                    commands.offsite(archive);
                    break;
                default:
                    break;
            }
        } catch (const ProgramEnded&) {
        }
        whole.end();
        instance.release();
        status = console.succeeded() ? ExitStatus::Success : ExitStatus::Failed;
        // Good here, and only the copy off the premises failed: a status of its own.
        if (line.action == CommandLine::Action::Backup && console.toldSuccess() &&
            console.lastTitle() == OffsiteCopy::failureTitle())
            status = ExitStatus::OffsiteFailed;
        if (StopSignal::requested() && status == ExitStatus::OffsiteFailed)
            std::fprintf(stderr,
                         "Stopped by %s during the off-site copy: the backup is made and good; "
                         "what had arrived there was removed.\n",
                         qPrintable(StopSignal::name()));
        else if (StopSignal::requested() && !console.succeeded())
            std::fprintf(stderr,
                         "Stopped by %s: what the run had begun is removed, and the database is "
                         "as it was.\n",
                         qPrintable(StopSignal::name()));
    } catch (const ProgramEnded&) {
        status = instance.outcome() == SingleInstance::Outcome::Unsafe ? ExitStatus::Failed
                                                                       : ExitStatus::AlreadyRunning;
    }

    // The run is over: its record, and the alerts, which never change how it ended.
    if (const std::optional<RunRecord> run = user.end()) {
        if (!user.historyFailure().isEmpty())
            std::fprintf(stderr, "The history could not keep this run: %s\n",
                         qPrintable(user.historyFailure()));
        // The lines after the outcome tell what the outcome alone cannot: the cause, the copy.
        QString told = ConsoleUser::line(run->title, run->text);
        for (const QString& more : run->lines)
            told += u'\n' + more;
        sayUnsent(status == ExitStatus::AlreadyRunning
                      ? alerts.runRefused(told)
                      : alerts.runEnded(*run, told, history.read()),
                  history);
    }
    return status;
}
