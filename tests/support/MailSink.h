#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The tests' own sendmail: msmtp under that name, first on the PATH, so that no mail transfer
// agent need be installed and the system's, if any, is never used.
class PrivateSendmail {
public:
    PrivateSendmail();
    ~PrivateSendmail();
    bool ready() const { return m_ready; }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    bool m_ready = false;
};

// A local SMTP sink, and msmtp, the system's sendmail, pointed at it through a home of its own.
class MailSink {
public:
    MailSink();
    ~MailSink();
    bool ready() const { return m_ready; }
    // The messages received, oldest first: a file each.
    QStringList messages() const;

private:
    QTemporaryDir m_dir;
    QProcess m_sink;
    QByteArray m_home;
    bool m_ready = false;
};
