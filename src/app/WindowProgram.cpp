#include "WindowProgram.h"

#include "CommandSet.h"
#include "commands/Clock.h"
#include "commands/ProgramControl.h"
#include "commands/SharedState.h"
#include "platform/Probes.h"
#include "platform/SingleInstance.h"
#include "ui/BackupRestoreWindow.h"
#include "ui/QtUserInterface.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int RunWindow(int& argc, char* argv[], const QString& host) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vh6backup"));

    QtUserInterface user;
    const QString folder = host.isEmpty() ? QApplication::applicationDirPath() : host;
    SingleInstance instance(SingleInstance::lockPathFor(folder));
    // Ends at once: the window's closing step must not run, nor anything after the caller.
    const ProgramControl program(folder, [&instance] {
        instance.release();
        std::fflush(nullptr);
        std::_Exit(EXIT_SUCCESS);
    });

    SharedState state;
    const SystemClock clock;
    const Probes probes;
    BackupRestoreWindow window(user, program, state);
    CommandSet commands(state, window, user, program, clock, probes);
    window.setCommands([&commands] { commands.backup(); }, [&commands] { commands.restore(); });
    window.load(instance);
    window.show();
    return QApplication::exec();
}
