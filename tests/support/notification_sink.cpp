// A desktop's notification server for tests, on the session bus it is started on: prints one
// line per notification, "urgency|summary|body", and stays until its standard input closes.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <unistd.h>
#include <cstdio>

// The class info names the D-Bus interface under which the exported slots appear.
class NotificationSink : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public Q_SLOTS:
    uint Notify(const QString& application, uint replaces, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout) {
        (void)application;
        (void)replaces;
        (void)icon;
        (void)actions;
        (void)timeout;
        // A missing urgency hint prints as 0; the flush lets a reader on the pipe see each line as
        // soon as it is printed.
        std::printf("%d|%s|%s\n", hints.value(QStringLiteral("urgency")).toInt(),
                    qPrintable(summary), qPrintable(body));
        std::fflush(stdout);
        // Ids start at 1 and grow with each call; replaces is ignored, so a replacement still gets
        // a new id.
        return ++m_count;
    }
    // Advertises body text as the only capability.
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    uint m_count = 0;
};

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    NotificationSink sink;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // If the name is taken or the object cannot be exported, the sink exits with 1 before printing
    // ready.
    if (!bus.registerService(QStringLiteral("org.freedesktop.Notifications")) ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &sink,
                            QDBusConnection::ExportAllSlots))
        return 1;
    // Tells the starting process that the service is on the bus.
    std::puts("ready");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
        char buffer[64];
        // End of input (a read of 0) or a read error ends the event loop; any bytes read are
        // thrown away.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return QCoreApplication::exec();
}

#include "notification_sink.moc"
