/*
 * Shows a desktop notification through the freedesktop Notify method on the session bus, waiting
 * up to five seconds for the server's reply. available checks for a session before notify is
 * called. A critical notification gets urgency 2 and an expire time of 0, so it does not expire by
 * itself.
 */
#include "DBusNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// How long the call may wait for the notification server.
constexpr int kCallTimeoutMs = 5000;

}  // namespace

// The environment variable is checked first, so no bus connection is tried in a session that has
// no bus address.
bool DBusNotifier::available() {
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
           QDBusConnection::sessionBus().isConnected();
}

Result<void> DBusNotifier::notify(const QString& summary, const QString& body, bool critical) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Failure{1, QStringLiteral("there is no session bus")};
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    // 2: critical, which the desktop keeps on screen.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(critical ? 2 : 1)));
    // Notify's arguments in their order: the application name, replaces id 0 for a new
    // notification, the icon, summary and body, no actions, the hints, then the expire time (0
    // never, -1 the server's default).
    call << QStringLiteral("vh6backup") << uint(0) << QStringLiteral("drive-harddisk") << summary
         << body << QStringList() << hints << int(critical ? 0 : -1);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // The error's message is used when there is one, and the error's name otherwise.
    if (reply.type() == QDBusMessage::ErrorMessage)
        return Failure{2,
                       reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()};
    return {};
}
