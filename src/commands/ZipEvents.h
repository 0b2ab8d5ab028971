#pragma once

#include "archive/ZipComponent.h"

class UserInterface;
class WindowState;

// The window's handlers of a zip run's events: the progress bar, the disk prompts, replacing
// existing files, and the run's summary in the results list.
class ZipEvents : public ZipListener {
public:
    ZipEvents(WindowState& window, UserInterface& user, const ZipComponent& component)
        : m_window(window), m_user(user), m_component(component) {}

    void ProgressUpdate(const QString& fileName, qint16 percent) override;
    void InsertDisk(qint32 diskNumber, bool& continueRun) override;
    void OverwriteQuery(const QString& existingFile, const QString& newFile,
                        bool& replace) override;
    void ProcessCompleted(qint32 filesCounted, qint32 filesProcessed, qint32 filesSkipped,
                          qint32 resultCode) override;

    // A count as the platform prints a number: a blank in the sign's place when it is positive.
    static QString withSignPlace(qint32 number);

private:
    WindowState& m_window;
    UserInterface& m_user;
    const ZipComponent& m_component;
};
