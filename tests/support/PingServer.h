/*
 * Starts a Python ping server with the status it should answer, and reads its port from the first
 * line it prints. It keeps collecting what the server prints: request lines on standard output and
 * User-Agent values on standard error. Each accessor appends only output not yet read to the lines
 * it keeps.
 */
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A monitoring service on 127.0.0.1 that answers every ping with `status`; the lines it heard.
class PingServer {
public:
    explicit PingServer(int status = 200) {
        m_server.start(QStringLiteral("python3"),
                       {QStringLiteral(PING_SERVER_PATH), QString::number(status)});
        // When no port line arrives within ten seconds, the port stays 0 and ready() is false.
        if (m_server.waitForReadyRead(10000))
            m_port = m_server.readLine().trimmed().toInt();
    }
    ~PingServer() {
        m_server.closeWriteChannel();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/ping/abc").arg(m_port); }
    bool ready() const { return m_port > 0; }
    QStringList heard() {
        // The short wait picks up a line printed just after a request. It returns after 200 ms
        // even when nothing came.
        m_server.waitForReadyRead(200);
        m_heard += QString::fromUtf8(m_server.readAll()).split(u'\n', Qt::SkipEmptyParts);
        return m_heard;
    }
    // The User-Agent of every request heard, in turn.
    QStringList agents() {
        m_agents +=
            QString::fromUtf8(m_server.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        return m_agents;
    }

private:
    QProcess m_server;
    int m_port = 0;
    QStringList m_heard;
    QStringList m_agents;
};
