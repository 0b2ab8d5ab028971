/*
 * Points mail at test-owned places for the lifetime of each object. PrivateSendmail puts a
 * temporary folder with a sendmail link to msmtp first on PATH. MailSink starts a Python SMTP sink
 * and writes an msmtp configuration into a temporary home. Each destructor puts back the variable
 * it changed.
 */
#include "MailSink.h"

#include "TempHost.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

PrivateSendmail::PrivateSendmail() : m_path(qgetenv("PATH")) {
    const QString msmtp = QStandardPaths::findExecutable(u"msmtp"_s);
    // On failure PATH is left untouched and ready stays false.
    if (msmtp.isEmpty() || !QFile::link(msmtp, m_dir.path() + u"/sendmail"_s))
        return;
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_path);
    m_ready = true;
}

PrivateSendmail::~PrivateSendmail() {
    qputenv("PATH", m_path);
}

MailSink::MailSink() {
    m_sink.start(u"python3"_s, {QStringLiteral(SMTP_SINK_PATH), m_dir.path()});
    // The sink prints its port as its first line. Without that line within ten seconds, no
    // configuration is written, HOME stays as it was and the object is not ready.
    if (!m_sink.waitForReadyRead(10000))
        return;
    const QByteArray port = m_sink.readLine().trimmed();
    TempHost::writeFile(m_dir.path() + u"/.msmtprc"_s,
                        "defaults\nauth off\ntls off\naccount default\nhost 127.0.0.1\nport " +
                            port + "\nfrom backup@localhost\n");
    QFile::setPermissions(m_dir.path() + u"/.msmtprc"_s,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    m_ready = true;
}

MailSink::~MailSink() {
    qputenv("HOME", m_home);
    // Closes the sink's standard input, then waits up to five seconds before killing it.
    m_sink.closeWriteChannel();
    if (!m_sink.waitForFinished(5000))
        m_sink.kill();
}

QStringList MailSink::messages() const {
    QStringList found;
    // Only .eml files count, sorted by file name.
    for (const QString& name : QDir(m_dir.path()).entryList({u"*.eml"_s}, QDir::Files, QDir::Name))
        found.append(m_dir.path() + u'/' + name);
    return found;
}
