#pragma once

#include "UserInterface.h"

#include <functional>

class SingleInstance;

// The host folder's run lock as the window holds it: only while a backup or restore works, so
// that an idle window, an unanswered question or an unread outcome keeps no scheduled run out.
// It sits between the screen and the run: the lock is taken when the run first shows the
// hourglass (its questions answered) and given back before every message box or dialog.
class LockWhileWorking : public UserInterface {
public:
    LockWhileWorking(SingleInstance& lock, UserInterface& screen)
        : m_lock(lock), m_screen(screen) {}

    Answer showMessage(const QString& text, const QString& title, int style) override;
    void setBusy(bool busy) override;
    std::optional<QString> openFile(const FileDialogRequest& request) override;
    std::optional<QString> chooseFolder(const QString& title, const QString& start) override;
    std::optional<Secret> askPassphrase(const QString& archive) override;
    bool confirmUnsealed(const QString& text, const QString& title) override;
    void remark(const QString& text) override { m_screen.remark(text); }
    void detail(const QString& text, LineKind kind) override { m_screen.detail(text, kind); }

private:
    SingleInstance& m_lock;
    UserInterface& m_screen;
};

// Runs a backup or restore whose user reaches the screen through a LockWhileWorking of lock. A
// run that finds the lock held is told who holds it and since when, and stops before it works;
// the window stays as it was. False when it was kept out.
bool RunWhileHolding(SingleInstance& lock, UserInterface& user, const std::function<void()>& run);
