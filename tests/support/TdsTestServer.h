#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The project's TDS test server on 127.0.0.1, started for one test and stopped with it, and the
// client's surroundings pointed at it: the driver registered as "SQL Server" (FreeTDS, TDS 7.4),
// and a Kerberos setup of its own whose credential cache holds the server's service ticket, so
// that the integrated login runs for real without any KDC.
class TdsTestServer {
public:
    explicit TdsTestServer(const QStringList& options = {});
    ~TdsTestServer();

    bool ready() const { return m_port > 0; }
    // Stops the server; the client's surroundings stay, so that its address is now unreachable.
    void stop();
    // The SQLServer setting that reaches this server.
    QString serverSetting() const { return QStringLiteral("localhost,%1").arg(m_port); }
    // Every SQL batch the server received, in order.
    QStringList batches() const;
    // Whether each login carried an integrated-login token.
    QList<bool> integratedLogins() const;

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    int m_port = 0;
    QList<QPair<QByteArray, QByteArray>> m_savedEnvironment;
};
