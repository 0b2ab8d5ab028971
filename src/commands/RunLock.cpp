#include "RunLock.h"

#include "Startup.h"
#include "UserInterface.h"
#include "platform/OpenFiles.h"
#include "platform/SingleInstance.h"

#include <QScopeGuard>

bool RunWhileHolding(SingleInstance& lock, UserInterface& user, const std::function<void()>& run) {
    switch (lock.acquire()) {
        case SingleInstance::Outcome::Taken:
            break;
        case SingleInstance::Outcome::HeldByAnother: {
            const QStringList holders = HoldersOf(lock.path());
            user.showMessage(
                QStringLiteral("Another backup or restore is working on this host folder: %1. "
                               "Please try again once it has ended.")
                    .arg(holders.isEmpty() ? QStringLiteral("a run without the window")
                                           : holders.first()),
                QStringLiteral("Application error"), MessageStyle::Ok | MessageStyle::Exclamation);
            return false;
        }
        case SingleInstance::Outcome::Unsafe:
            user.showMessage(CannotRunAloneText(lock.path()), QStringLiteral("Application error"),
                             MessageStyle::Ok | MessageStyle::Exclamation);
            return false;
    }
    const auto release = qScopeGuard([&lock] { lock.release(); });
    run();
    return true;
}
