#pragma once

#include "Channels.h"

#include <QString>

// Pings over HTTP(S) with Qt Network: short time-outs and a few tries, so that a monitoring
// service that is down never holds a backup up for long.
class HttpPinger : public Pinger {
public:
    // userAgent names the program and its version to the monitoring service.
    explicit HttpPinger(QString userAgent = {}, int timeoutMs = 10000, int tries = 3,
                        int pauseMs = 1000)
        : m_userAgent(std::move(userAgent)),
          m_timeoutMs(timeoutMs),
          m_tries(tries),
          m_pauseMs(pauseMs) {}

    Result<void> ping(const QString& url, const QByteArray& body) override;

private:
    QString m_userAgent;
    int m_timeoutMs;
    int m_tries;
    int m_pauseMs;
};
