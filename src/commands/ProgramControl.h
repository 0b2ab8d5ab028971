#pragma once

#include <QFileInfo>
#include <QString>

#include <functional>
#include <utility>

// Thrown when the program has been ended through a hook that returns (tests); the process
// itself never sees it, since ending it stops everything at once.
struct ProgramEnded {};

// The running program: its folder and the way it ends without the window's closing step.
class ProgramControl {
public:
    // The folder is kept absolute: the commands make it the current one, and every path built
    // from it must still lead to the same place afterwards.
    ProgramControl(const QString& applicationFolder, std::function<void()> onEnd)
        : m_applicationFolder(QFileInfo(applicationFolder).absoluteFilePath()),
          m_onEnd(std::move(onEnd)) {}

    const QString& applicationFolder() const { return m_applicationFolder; }

    [[noreturn]] void EndProgram() const {
        if (m_onEnd)
            m_onEnd();
        throw ProgramEnded{};
    }

private:
    QString m_applicationFolder;
    std::function<void()> m_onEnd;
};
