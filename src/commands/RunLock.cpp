/*
 * Puts the run lock in the hands of LockWhileWorking, which passes every call through to the
 * screen but gives the lock back before each message box or dialog and takes it again when the run
 * asks for the hourglass. A failed take throws KeptOut out of setBusy, so the run stops before it
 * changes anything. RunWhileHolding runs the work, catches KeptOut, tells the user why the run
 * could not start, and gives the lock back however the run ends.
 */
#include "RunLock.h"

#include "Startup.h"
#include "platform/OpenFiles.h"
#include "platform/SingleInstance.h"

#include <QScopeGuard>

namespace {

// Thrown where the run would start working without the lock; it leaves through the run's own
// clean-up, as a stop does, before anything was changed.
struct KeptOut {
    // The result of acquire other than Taken; RunWhileHolding treats Unsafe apart and any other
    // outcome as a lock held by someone else.
    SingleInstance::Outcome outcome;
};

}  // namespace

Answer LockWhileWorking::showMessage(const QString& text, const QString& title, int style) {
    // Released so that a scheduled run can start while the user reads; the next setBusy(true)
    // takes it back.
    m_lock.release();
    return m_screen.showMessage(text, title, style);
}

void LockWhileWorking::setBusy(bool busy) {
    if (busy) {
        // Only turning busy on takes the lock; setBusy(false) keeps it until the next dialog or
        // the guard in RunWhileHolding. A throw here means the hourglass is never shown, and a
        // BusyPointer whose constructor threw never runs its destructor.
        const SingleInstance::Outcome taken = m_lock.acquire();
        if (taken != SingleInstance::Outcome::Taken)
            throw KeptOut{taken};
    }
    m_screen.setBusy(busy);
}

std::optional<QString> LockWhileWorking::openFile(const FileDialogRequest& request) {
    m_lock.release();
    return m_screen.openFile(request);
}

std::optional<QString> LockWhileWorking::chooseFolder(const QString& title, const QString& start) {
    m_lock.release();
    return m_screen.chooseFolder(title, start);
}

std::optional<Secret> LockWhileWorking::askPassphrase(const QString& archive) {
    m_lock.release();
    return m_screen.askPassphrase(archive);
}

bool LockWhileWorking::confirmUnsealed(const QString& text, const QString& title) {
    m_lock.release();
    return m_screen.confirmUnsealed(text, title);
}

bool RunWhileHolding(SingleInstance& lock, UserInterface& user, const std::function<void()>& run) {
    // Gives the lock back on a normal return, a KeptOut, and any other exception that leaves run.
    const auto release = qScopeGuard([&lock] { lock.release(); });
    try {
        run();
        return true;
    } catch (const KeptOut& keptOut) {
        // An untrusted lock names no holder; the text says what to change before starting again.
        if (keptOut.outcome == SingleInstance::Outcome::Unsafe) {
            user.showMessage(CannotRunAloneText(lock), QStringLiteral("Application error"),
                             MessageStyle::Ok | MessageStyle::Exclamation);
            return false;
        }
        // Only the first holder is named; with none found the text falls back to a run without the
        // window.
        const QStringList holders = HoldersOf(lock.path());
        user.showMessage(
            QStringLiteral("Another backup or restore is working on this host folder: %1. "
                           "Please try again once it has ended.")
                .arg(holders.isEmpty() ? QStringLiteral("a run without the window")
                                       : holders.first()),
            QStringLiteral("Application error"), MessageStyle::Ok | MessageStyle::Exclamation);
        return false;
    }
}
