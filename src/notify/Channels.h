#pragma once

#include "platform/Failure.h"

#include <QByteArray>
#include <QString>

// A monitoring service's URL, told of a run by an HTTP POST whose body is the outcome.
class Pinger {
public:
    virtual ~Pinger() = default;
    // A failure says what went wrong after the last try.
    virtual Result<void> ping(const QString& url, const QByteArray& body) = 0;
};

// The desktop's notifications.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Whether there is a desktop session to show them in.
    virtual bool available() = 0;
    // Critical ones stay on the screen until someone closes them.
    virtual Result<void> notify(const QString& summary, const QString& body, bool critical) = 0;
};
