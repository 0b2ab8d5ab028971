#include "WindowProgram.h"

#include "CommandSet.h"
#include "alerts/RunHistory.h"
#include "alerts/RunRecorder.h"
#include "commands/Clock.h"
#include "commands/HostFolder.h"
#include "commands/ProgramControl.h"
#include "commands/RunLock.h"
#include "commands/SharedState.h"
#include "platform/DisplayProbe.h"
#include "platform/Probes.h"
#include "platform/ProgramFolder.h"
#include "platform/SingleInstance.h"
#include "ui/BackupRestoreWindow.h"
#include "ui/QtUserInterface.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

int RunWindow(int& argc, char* argv[], const QString& host) {
    // Over SSH or from a scheduler there is nothing to show a window on: Qt would abort.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs(
            "vh6backup: The window needs a desktop session, and there is none here. Without "
            "it, run vh6backup --backup (or --restore, --verify); vh6backup --help lists "
            "them.\n",
            stderr);
        return 2;
    }
    // A display that nothing answers makes the toolkit abort: it is told as a missing one is.
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!display.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        (platform.isEmpty() || platform == u"xcb") && !XDisplayAnswers(display)) {
        std::fprintf(stderr,
                     "vh6backup: The window needs a desktop session, and the display %s does not "
                     "answer. Without it, run vh6backup --backup (or --restore, --verify); "
                     "vh6backup --help lists them.\n",
                     qPrintable(display));
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vh6backup"));

    QtUserInterface screen;
    const std::optional<QString> found =
        FindHostFolder(host, ProgramFolder(QString::fromLocal8Bit(argv[0])), screen);
    if (!found)
        return EXIT_FAILURE;
    const QString folder = *found;
    // The person at the screen sees every message; the history keeps how each run went.
    RunHistory history(RunHistory::pathFor(QFileInfo(folder).absoluteFilePath()));
    // The window keeps a second window out for as long as it is open; the run lock is held only
    // while a backup or restore works, so that a scheduled run goes ahead beside an idle window.
    SingleInstance instance(SingleInstance::windowLockPathFor(folder));
    SingleInstance runLock(SingleInstance::lockPathFor(folder));
    LockWhileWorking working(runLock, screen);
    SharedState state;
    RunRecorder user(working, history, QStringLiteral("window"), state.Outcome);
    // Ends at once: the window's closing step must not run, nor anything after the caller.
    const ProgramControl program(folder, [&instance, &user] {
        (void)user.end();
        instance.release();
        std::fflush(nullptr);
        std::_Exit(EXIT_SUCCESS);
    });

    const SystemClock clock;
    const Probes probes;
    BackupRestoreWindow window(user, program, state);
    CommandSet commands(state, window, user, program, clock, probes);
    window.setCommands(
        [&] {
            user.begin(QStringLiteral("backup"), window.driveLetter());
            RunWhileHolding(runLock, user, [&] { commands.backup(); });
            (void)user.end();
        },
        [&] {
            user.begin(QStringLiteral("restore"), {}, window.restoreSource());
            RunWhileHolding(runLock, user, [&] { commands.restore(); });
            (void)user.end();
        });
    window.load(instance);
    window.show();
    return QApplication::exec();
}
