// Runs the backup or the restore command on a host folder without a display, answering every
// question with Yes, as a user in a hurry would. Prints every message box it was shown.
// Usage: command_bench backup|restore HOST_FOLDER [--drive E] [--no-compact] [--source PATH]
#include "app/CommandSet.h"
#include "commands/Clock.h"
#include "commands/ProgramControl.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "headless/HeadlessWindow.h"
#include "platform/PhaseTimer.h"
#include "platform/Probes.h"

#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

// Runs the backup or restore command once with no display, answering each question with Yes, and
// prints each message box it shows. The user object prints every message box and answers Yes to
// yes/no styles and Ok to any other. main reads the options into a HeadlessWindow, then builds a
// CommandSet from the shared state, window, user, program control, clock and probes, and calls one
// command. The program's end callback prints the elapsed time and exits with success, so main goes
// on past the command only when the command returned instead.
struct YesUser : UserInterface {
    Answer showMessage(const QString& text, const QString& title, int style) override {
        std::printf("[%s] %s (%d)\n", qPrintable(title), qPrintable(text), style);
        std::fflush(stdout);
        // Only the button bits of the style decide the answer, so icon or default-button bits set
        // alongside YesNo still get Yes.
        if ((style & MessageStyle::ButtonMask) == MessageStyle::YesNo)
            return Answer::Yes;
        return Answer::Ok;
    }
    void setBusy(bool) override {}
    // A file dialog always counts as cancelled, so a command that needs the user to pick a file
    // sees no choice.
    std::optional<QString> openFile(const FileDialogRequest&) override { return std::nullopt; }
};

}  // namespace

// argv[1] picks the command and argv[2] is the host folder. Any option from argv[3] on that is not
// recognised is skipped, and so is a --drive or --source given as the last argument with no value.
int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: command_bench backup|restore HOST_FOLDER [--drive E] "
                     "[--no-compact] [--source PATH]\n");
        return 2;
    }
    PhaseTimer::enableFromEnvironment();
    const QString command = QString::fromLocal8Bit(argv[1]);
    HeadlessWindow window(nullptr);
    // E is the drive letter unless --drive names another one.
    window.setDriveLetter(QStringLiteral("E"));
    for (int i = 3; i < argc; ++i) {
        const QString option = QString::fromLocal8Bit(argv[i]);
        if (option == u"--no-compact")
            window.setCompressTicked(false);
        else if (option == u"--drive" && i + 1 < argc)
            window.setDriveLetter(QString::fromLocal8Bit(argv[++i]));
        else if (option == u"--source" && i + 1 < argc)
            window.setRestoreSource(QString::fromLocal8Bit(argv[++i]));
    }

    QElapsedTimer clock;
    clock.start();
    YesUser user;
    SharedState state;
    // The end callback leaves through std::_Exit, so it runs no destructors and no atexit
    // handlers. It flushes stdout first so the timing line is not lost.
    const ProgramControl program(QString::fromLocal8Bit(argv[2]), [&clock] {
        std::printf("ended after %.3f s\n", clock.nsecsElapsed() / 1e9);
        std::fflush(stdout);
        std::_Exit(EXIT_SUCCESS);
    });
    const SystemClock today;
    const Probes probes;
    CommandSet commands(state, window, user, program, today, probes);
    // Any command word other than backup runs restore.
    if (command == u"backup")
        commands.backup();
    else
        commands.restore();
    std::printf("returned after %.3f s\n", clock.nsecsElapsed() / 1e9);
    // Reaching this line means the command returned without ending the program through
    // ProgramControl. The bench reports that case with status 1.
    return 1;
}
