#pragma once

#include "RunHistory.h"
#include "mail/MailSystem.h"
#include "notify/Channels.h"
#include "platform/HostSettings.h"

#include <QList>
#include <QString>
#include <QStringList>

// The [Alerts] section of the host's settings file.
struct AlertSettings {
    enum class MailOn { Failure, Always, Never };

    QStringList mailTo;        // the addresses that are addresses
    QStringList notAddresses;  // what MailTo held besides them
    MailOn mailOn = MailOn::Failure;
    QString mailFrom;  // the sender the mails name
    QString pingUrl;
    bool desktop = true;
    int maxAgeHours = 36;

    // computer: the host name that the default sender is at.
    static AlertSettings read(const HostSettings& settingsFile, const QString& computer = {});
};

// What one channel did with an alert.
struct ChannelReport {
    QString channel;  // "mail", "ping", "desktop"
    bool sent = false;     // or, where skipped, nothing went wrong
    bool skipped = false;  // there was nowhere to send it
    QString said;          // why not, or what it did

    QString line() const;
};

// Tells the people who look after the office of a run that went wrong, and a monitoring service
// of every run: by mail, by a ping to its URL, and on the desktop. An alert that cannot be sent
// is reported, never fatal.
class Alerts {
public:
    Alerts(AlertSettings settings, MailSystem& mail, Pinger& pinger, Notifier& notifier,
           QString computer)
        : m_settings(std::move(settings)),
          m_mail(mail),
          m_pinger(pinger),
          m_notifier(notifier),
          m_computer(std::move(computer)) {}

    // The monitoring service hears that a backup starts. The reports of what failed.
    QList<ChannelReport> runStarts(const QString& command);
    // A run that ended: a failure goes out on every channel; a good backup turns the check green
    // and anything else good goes to its log, and is mailed with MailOn=always. `outcome` is what
    // the run printed; `recent` the history, oldest first. The reports of what failed.
    QList<ChannelReport> runEnded(const RunRecord& run, const QString& outcome,
                                  const QList<RunRecord>& recent);
    // A run refused because another one works on the host folder: only the check's log hears of
    // it; the run at work tells its own outcome.
    QList<ChannelReport> runRefused(const QString& outcome);
    // A test through every channel that is configured: what each did.
    QList<ChannelReport> test();

    const AlertSettings& settings() const { return m_settings; }

private:
    ChannelReport mail(const QString& subject, const QString& note);
    ChannelReport ping(const QString& suffix, const QString& body);
    ChannelReport desktop(const QString& summary, const QString& body, bool critical);

    AlertSettings m_settings;
    MailSystem& m_mail;
    Pinger& m_pinger;
    Notifier& m_notifier;
    QString m_computer;
};

// The status a monitoring system asks for: the last runs, newest first, and the last good
// backup with its age. fresh: that backup is younger than maxAgeHours.
struct BackupStatus {
    QString text;
    bool fresh = false;
};
// Where off-site copies are wanted, the last good backup's copy is named, and the status is fresh
// only while the newest copy there is younger than maxAgeHours as well.
// The last restore test of the copies there is named where one was made or drillDays asks for
// them; with drillDays, the status is fresh only while a good one is younger than that.
BackupStatus DescribeStatus(const QList<RunRecord>& history, const QDateTime& now, int maxAgeHours,
                            bool offsiteWanted = false, int drillDays = 0, int runsShown = 10);
// The same status as one JSON object for monitoring systems (--status --json), with the same
// freshness: the last good backup, its off-site copy, the newest copy there, the last restore
// test, the last runs, and whether it is stale and why.
BackupStatus DescribeStatusForMachines(const QList<RunRecord>& history, const QDateTime& now,
                                       int maxAgeHours, bool offsiteWanted = false,
                                       int drillDays = 0, int runsShown = 10);

// One run in a line, for the status and the mails.
QString RunLine(const RunRecord& run);
