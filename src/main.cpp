#include "app/HeadlessProgram.h"
#include "app/WindowProgram.h"
#include "headless/CommandLine.h"

#include <QStringList>

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine line = ParseCommandLine(arguments);
    // The window only when nothing else is asked; anything else runs without a display.
    if (line.action == CommandLine::Action::Window && line.usageError.isEmpty())
        return RunWindow(argc, argv, line.host);
    return RunHeadless(argc, argv, line);
}
