#pragma once

#include <QString>

#include <functional>
#include <utility>

// Thrown when the program has been ended through a hook that returns (tests); the process
// itself never sees it, since ending it stops everything at once.
struct ProgramEnded {};

// The running program: its folder and the way it ends without the window's closing step.
class ProgramControl {
public:
    ProgramControl(QString applicationFolder, std::function<void()> onEnd)
        : m_applicationFolder(std::move(applicationFolder)), m_onEnd(std::move(onEnd)) {}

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
