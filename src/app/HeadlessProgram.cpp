#include "HeadlessProgram.h"

#include "CommandSet.h"
#include "commands/Clock.h"
#include "commands/ProgramControl.h"
#include "commands/SharedState.h"
#include "commands/Startup.h"
#include "headless/CommandLine.h"
#include "headless/ConsoleUser.h"
#include "headless/HeadlessWindow.h"
#include "platform/DriveMap.h"
#include "platform/Probes.h"
#include "platform/SingleInstance.h"
#include "platform/StopSignal.h"

#include <QCoreApplication>
#include <QFileInfo>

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

}  // namespace

int RunHeadless(int& argc, char* argv[], const CommandLine& line) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vh6backup"));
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

    const QString host = line.host.isEmpty() ? QCoreApplication::applicationDirPath()
                                             : QFileInfo(line.host).absoluteFilePath();
    if (!QFileInfo(host).isDir())
        return usageError(QStringLiteral("The host folder %1 does not exist.").arg(host));
    // Without the host's settings every path would be read from nothing.
    if (!QFileInfo(SettingsFilePathFor(host)).isFile())
        return usageError(
            QStringLiteral("There is no settings file WQUENLO.INI in the host folder %1.")
                .arg(host));
    const DriveMap drives(host);
    QString archive;
    if (!line.archive.isEmpty()) {
        archive = archivePath(line.archive, drives);
        if (!QFileInfo(archive).isFile())
            return usageError(QStringLiteral("There is no archive %1.").arg(line.archive));
    }

    ConsoleUser user(stdout, stderr);
    HeadlessWindow window(stderr);
    SharedState state;
    // Ending the program ends the command here; the process then leaves in order.
    const ProgramControl program(host, nullptr);
    SingleInstance instance(SingleInstance::lockPathFor(program.applicationFolder()));
    const SystemClock clock;
    const Probes probes;

    // The window's start-up, which also refuses a second copy of the utility.
    try {
        RunStartup(window, user, program, state, instance, kProgramVersion);
    } catch (const ProgramEnded&) {
        return instance.outcome() == SingleInstance::Outcome::Unsafe ? ExitStatus::Failed
                                                                     : ExitStatus::AlreadyRunning;
    }
    if (!line.drive.isEmpty())
        window.setOneOffDrive(line.drive);
    const std::optional<bool> ticked = state.IsSqlServer ? line.zip : line.compact;
    if (ticked)
        window.setCompressTicked(*ticked);

    CommandSet commands(state, window, user, program, clock, probes);
    StopSignal::catchTerminating();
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
            default:
                break;
        }
    } catch (const ProgramEnded&) {
    }
    instance.release();
    if (StopSignal::requested() && !user.succeeded())
        std::fprintf(stderr,
                     "Stopped by %s: what the run had begun is removed, and the database is as "
                     "it was.\n",
                     qPrintable(StopSignal::name()));
    return user.succeeded() ? ExitStatus::Success : ExitStatus::Failed;
}
