#pragma once

#include "Channels.h"

// The desktop's notifications through org.freedesktop.Notifications on the session bus; a
// system service, which has none, has no desktop to tell.
class DBusNotifier : public Notifier {
public:
    bool available() override;
    Result<void> notify(const QString& summary, const QString& body, bool critical) override;
};
