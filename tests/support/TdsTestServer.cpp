/*
 * Runs the Python TDS server for one test, and points the ODBC driver manager, Kerberos and
 * FreeTDS at files the test controls. sharedFolder sets the process-wide variables once. Each
 * server keeps its own credential cache and batch log in its own temporary folder. The constructor
 * saves KRB5CCNAME before replacing it, and the destructor stops the server and then restores that
 * variable. batches and integratedLogins both read the JSON-lines log the server writes.
 */
#include "TdsTestServer.h"

#include "TempHost.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The driver manager remembers where it found the driver for the rest of the process: the
// registration and the Kerberos configuration live in one folder as long as the process does.
const QString& sharedFolder() {
    // Function-local statics keep the folder until the process ends, and the lambda runs only on
    // the first call.
    static QTemporaryDir folder;
    static const bool written = [] {
        TempHost::writeFile(folder.path() + QStringLiteral("/odbcinst.ini"),
                            "[SQL Server]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n");
        TempHost::writeFile(
            folder.path() + QStringLiteral("/krb5.conf"),
            "[libdefaults]\n default_realm = VH6TEST.LOCAL\n dns_lookup_kdc = false\n"
            " dns_lookup_realm = false\n rdns = false\n"
            " dns_canonicalize_hostname = false\n"
            "[realms]\n VH6TEST.LOCAL = {\n  kdc = 127.0.0.1:1\n }\n");
        qputenv("ODBCSYSINI", QFile::encodeName(folder.path()));
        qputenv("KRB5_CONFIG", QFile::encodeName(folder.path() + QStringLiteral("/krb5.conf")));
        qputenv("TDSVER", "7.4");
        return true;
    }();
    Q_UNUSED(written);
    static const QString path = folder.path();
    return path;
}

}  // namespace

TdsTestServer::TdsTestServer(const QStringList& options) {
    // Called first, so the process-wide variables are set before the server starts.
    sharedFolder();
    const QString folder = m_dir.path();
    // The saved value lets the destructor unset the variable when it was null, or set it back
    // otherwise.
    m_savedEnvironment.append({"KRB5CCNAME", qgetenv("KRB5CCNAME")});
    qputenv("KRB5CCNAME", "FILE:" + QFile::encodeName(folder + QStringLiteral("/ccache")));

    // The server's errors go to the test's own error output, so standard output carries only the
    // port line read below.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(
        QStringLiteral("python3"),
        QStringList{QStringLiteral(TDS_SERVER_PATH), folder + QStringLiteral("/batches.log"),
                    QStringLiteral("--ccache"), folder + QStringLiteral("/ccache")} +
            options);
    // Without a port line within ten seconds, the port stays 0 and ready() is false.
    if (m_server.waitForReadyRead(10000))
        m_port = m_server.readLine().trimmed().toInt();
}

void TdsTestServer::stop() {
    // Closes the server's standard input, then waits up to five seconds before killing it.
    m_server.closeWriteChannel();
    if (!m_server.waitForFinished(5000))
        m_server.kill();
}

TdsTestServer::~TdsTestServer() {
    stop();
    for (const auto& [name, value] : m_savedEnvironment) {
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

QStringList TdsTestServer::batches() const {
    QStringList found;
    const QByteArray log = TempHost::readFile(m_dir.path() + QStringLiteral("/batches.log"));
    // The empty piece after the final newline, and any line that is not a JSON object with the
    // key, are skipped.
    for (const QByteArray& line : log.split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.contains(QStringLiteral("batch")))
            found.append(entry.value(QStringLiteral("batch")).toString());
    }
    return found;
}

QList<bool> TdsTestServer::integratedLogins() const {
    QList<bool> found;
    const QByteArray log = TempHost::readFile(m_dir.path() + QStringLiteral("/batches.log"));
    for (const QByteArray& line : log.split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.contains(QStringLiteral("login")))
            found.append(entry.value(QStringLiteral("login"))
                             .toObject()
                             .value(QStringLiteral("integrated"))
                             .toBool());
    }
    return found;
}
