/*
 * Turns the end of a run into alerts on three channels: mail, a ping to a monitoring URL, and a
 * desktop notice. It also builds the backup status as text and as JSON from the run history.
 * AlertSettings::read parses the Alerts section once. runStarts, runEnded, runRefused and test
 * then send through the private mail, ping and desktop helpers, each of which turns a channel's
 * Result into a ChannelReport. The run methods return only the reports that were not sent, while
 * test returns every report. Both status functions take their freshness from statusFacts, so the
 * text and the JSON never disagree on staleness.
 */
#include "Alerts.h"

#include <functional>

#include "commands/Retention.h"
#include "platform/SettingsFile.h"
#include "platform/SystemFailure.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace {

// The number of past runs a failure mail lists, newest first.
constexpr int kRunsInMail = 5;

// Values are trimmed, so blanks around a setting do not defeat the comparisons and the address
// check below.
QString setting(const QString& key, const HostSettings& file) {
    return ReadSetting(QStringLiteral("Alerts"), key, file).trimmed();
}

QString localTime(const QDateTime& when) {
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Used in mail subjects and desktop summaries. A command not listed here reads as "run".
QString verb(const QString& command) {
    if (command == u"backup")
        return QStringLiteral("backup");
    if (command == u"restore")
        return QStringLiteral("restore");
    if (command == u"verify")
        return QStringLiteral("verification");
    if (command == u"drill")
        return QStringLiteral("restore test");
    if (command == u"fetch")
        return QStringLiteral("fetch");
    if (command == u"forget")
        return QStringLiteral("retention");
    return QStringLiteral("run");
}

}  // namespace

// For example, MailTo "a@b, x y, ,c@d" gives mailTo [a@b, c@d] and notAddresses ["x y"]. The empty
// piece is dropped, and "x y" fails the address pattern because it contains a blank.
AlertSettings AlertSettings::read(const HostSettings& settingsFile, const QString& computer) {
    AlertSettings s;
    // An address is one mailbox, nothing a mail header could take as more.
    static const QRegularExpression address(
        QStringLiteral("^[^\\s@,;<>()\"']+@[^\\s@,;<>()\"']+$"));
    for (const QString& part : setting(QStringLiteral("MailTo"), settingsFile).split(u',')) {
        const QString candidate = part.trimmed();
        if (candidate.isEmpty())
            continue;
        (address.match(candidate).hasMatch() ? s.mailTo : s.notAddresses).append(candidate);
    }
    // The value is compared in lower case. Anything other than always or never, including an empty
    // value, keeps the default of mailing on failure.
    const QString mailOn = setting(QStringLiteral("MailOn"), settingsFile).toLower();
    if (mailOn == u"always")
        s.mailOn = MailOn::Always;
    else if (mailOn == u"never")
        s.mailOn = MailOn::Never;
    s.mailFrom = setting(QStringLiteral("MailFrom"), settingsFile);
    // An empty MailFrom becomes an address at the computer's name, and that address is not checked
    // against the pattern. A MailFrom that is given but fails the pattern is cleared rather than
    // used. When both MailFrom and the computer name are empty, the sender stays empty.
    if (s.mailFrom.isEmpty() && !computer.isEmpty())
        s.mailFrom = QStringLiteral("vh6backup@") + computer;
    else if (!address.match(s.mailFrom).hasMatch())
        s.mailFrom.clear();
    s.pingUrl = setting(QStringLiteral("PingUrl"), settingsFile);
    // Trailing slashes are removed so that the suffixes ping appends ("/start", "/fail", "/log")
    // never produce a double slash.
    while (s.pingUrl.endsWith(u'/'))
        s.pingUrl.chop(1);
    // Only the exact value "0" turns desktop notices off. An empty value or any other value leaves
    // them on.
    s.desktop = setting(QStringLiteral("Desktop"), settingsFile) != u"0";
    bool number = false;
    // A value that is not a number, or is zero or negative, leaves the default maximum age in
    // place.
    const int hours = setting(QStringLiteral("MaxAgeHours"), settingsFile).toInt(&number);
    if (number && hours > 0)
        s.maxAgeHours = hours;
    return s;
}

// For example, channel "mail", sent, said "a@b" gives "mail: sent (a@b)". Skipped takes precedence
// over sent, and an empty said adds no parentheses.
QString ChannelReport::line() const {
    return channel + QStringLiteral(": ") +
           (skipped ? QStringLiteral("skipped")
            : sent  ? QStringLiteral("sent")
                    : QStringLiteral("not sent")) +
           (said.isEmpty() ? QString() : QStringLiteral(" (") + said + u')');
}

// The first address is the recipient and the rest go as further recipients. On success, said lists
// every address; on failure, it holds the failure's description.
ChannelReport Alerts::mail(const QString& subject, const QString& note) {
    ChannelReport report{QStringLiteral("mail"), false, false, {}};
    if (m_settings.mailTo.isEmpty()) {
        report.said = QStringLiteral("MailTo names no address");
        return report;
    }
    Mail message;
    message.recipientAddress = m_settings.mailTo.first();
    message.moreRecipients = m_settings.mailTo.mid(1);
    message.subject = subject;
    message.note = note;
    message.fromAddress = m_settings.mailFrom;
    const Result<void> sent = m_mail.send(message);
    report.sent = bool(sent);
    report.said = sent ? m_settings.mailTo.join(QStringLiteral(", ")) : sent.failure().description;
    return report;
}

// The URL is pingUrl with the suffix appended, and the body goes as UTF-8. mid(1) drops the slash
// from the label, so "/fail" is reported as "ping (fail)" and the bare URL is reported as "ping
// (success)".
ChannelReport Alerts::ping(const QString& suffix, const QString& body) {
    // Which ping: the check's start, success, failure or log.
    const QString which = suffix.isEmpty() ? QStringLiteral("success") : suffix.mid(1);
    ChannelReport report{QStringLiteral("ping (%1)").arg(which), false, false, {}};
    const Result<void> sent = m_pinger.ping(m_settings.pingUrl + suffix, body.toUtf8());
    report.sent = bool(sent);
    if (!sent)
        report.said = sent.failure().description;
    return report;
}

ChannelReport Alerts::desktop(const QString& summary, const QString& body, bool critical) {
    ChannelReport report{QStringLiteral("desktop"), false, false, {}};
    const Result<void> shown = m_notifier.notify(summary, body, critical);
    report.sent = bool(shown);
    if (!shown)
        report.said = shown.failure().description;
    return report;
}

// With no ping URL, or for any command other than backup, nothing is sent. The start report is
// returned only when it failed, so a caller prints problems only.
QList<ChannelReport> Alerts::runStarts(const QString& command) {
    // Only a backup is what the check waits for.
    if (m_settings.pingUrl.isEmpty() || command != u"backup")
        return {};
    const ChannelReport started =
        ping(QStringLiteral("/start"), QStringLiteral("%1 starts on %2").arg(command, m_computer));
    return started.sent ? QList<ChannelReport>{} : QList<ChannelReport>{started};
}

QList<ChannelReport> Alerts::runEnded(const RunRecord& run, const QString& outcome,
                                      const QList<RunRecord>& recent) {
    QList<ChannelReport> reports;
    // A good verification, restore or resend never turns the check green on a night without a
    // backup.
    if (!m_settings.pingUrl.isEmpty())
        reports.append(ping(!run.success               ? QStringLiteral("/fail")
                            : run.command == u"backup" ? QString()
                                                       : QStringLiteral("/log"),
                            outcome));

    // No mail goes out when MailTo held no valid address, so mail()'s "names no address" report
    // never comes from this method. Never suppresses every mail, Failure mails only failed runs,
    // and Always mails each run.
    const bool mailIt = !m_settings.mailTo.isEmpty() &&
                        (m_settings.mailOn == AlertSettings::MailOn::Always ||
                         (m_settings.mailOn == AlertSettings::MailOn::Failure && !run.success));
    if (mailIt) {
        // The mail body is the outcome, then the drive and archive where they are known, then the
        // start and end times in local time.
        QString note = outcome + QStringLiteral("\n\n");
        if (!run.drive.isEmpty())
            note += QStringLiteral("Drive: %1:\n").arg(run.drive);
        if (!run.archive.isEmpty())
            note += QStringLiteral("Archive: %1\n").arg(run.archive);
        note += QStringLiteral("Started: %1\nEnded: %2\n")
                    .arg(localTime(run.start), localTime(run.end));
        if (!run.success) {
            note += QStringLiteral("\nThe last runs, newest first:\n");
            // recent is oldest first, so walking back from its end lists the newest runs first.
            // With 8 records, i runs from 7 down to 3 and gives five lines; with 2 records, i is 1
            // and then 0.
            for (qsizetype i = recent.size() - 1; i >= 0 && i >= recent.size() - kRunsInMail; --i)
                note += RunLine(recent[i]) + u'\n';
        }
        // For example, a failed drill gives "... on HOST: restore test FAILED".
        const QString subject =
            QStringLiteral("vh6backup on %1: %2 %3")
                .arg(m_computer, verb(run.command),
                     run.success ? QStringLiteral("succeeded") : QStringLiteral("FAILED"));
        reports.append(mail(subject, note));
    }
    // A desktop notice goes out only for a failure, and only when the setting allows it and the
    // notifier reports a session. Its body is just the first line of the outcome.
    if (!run.success && m_settings.desktop && m_notifier.available())
        reports.append(
            desktop(QStringLiteral("The %1 on %2 failed").arg(verb(run.command), m_computer),
                    outcome.section(u'\n', 0, 0), true));
    // Only unsent reports are returned, so a run whose channels all worked yields an empty list.
    QList<ChannelReport> failed;
    for (const ChannelReport& report : reports) {
        if (!report.sent)
            failed.append(report);
    }
    return failed;
}

// A refused run only pings the log endpoint, and the report is returned only when that ping
// failed.
QList<ChannelReport> Alerts::runRefused(const QString& outcome) {
    if (m_settings.pingUrl.isEmpty())
        return {};
    const ChannelReport logged = ping(QStringLiteral("/log"), outcome);
    return logged.sent ? QList<ChannelReport>{} : QList<ChannelReport>{logged};
}

// Each configured channel is tried, and every report is returned, including the ones that worked.
QList<ChannelReport> Alerts::test() {
    const QString text = QStringLiteral("A test of the alerts of vh6backup on %1.").arg(m_computer);
    QList<ChannelReport> reports;
    if (!m_settings.mailTo.isEmpty() || !m_settings.notAddresses.isEmpty()) {
        ChannelReport mailed = mail(
            QStringLiteral("vh6backup on %1: a test of the alerts").arg(m_computer), text + u'\n');
        // Mail is still sent to any valid addresses, but the report is then forced to not sent and
        // names the entries that are not addresses. This also replaces the "names no address"
        // report when MailTo held nothing valid.
        if (!m_settings.notAddresses.isEmpty()) {
            mailed.sent = false;
            mailed.said = QStringLiteral("MailTo holds what is no address: %1")
                              .arg(m_settings.notAddresses.join(QStringLiteral(", ")));
        }
        reports.append(mailed);
    }
    // The log endpoint changes nothing of the check's state.
    if (!m_settings.pingUrl.isEmpty())
        reports.append(ping(QStringLiteral("/log"), text));
    if (m_settings.desktop) {
        if (m_notifier.available())
            reports.append(desktop(QStringLiteral("vh6backup"), text, false));
        else
            reports.append({QStringLiteral("desktop"), true, true,
                            QStringLiteral("there is no desktop session here")});
    }
    return reports;
}

// The columns are the local start minute, the front end padded to 8 characters, and the command
// padded to 7. "FAILED " carries a trailing blank to match the width of "success". The archive is
// added only when known.
QString RunLine(const RunRecord& run) {
    QString line = QStringLiteral("%1  %2  %3  %4")
                       .arg(run.start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                            run.frontEnd.leftJustified(8), run.command.leftJustified(7),
                            run.success ? QStringLiteral("success") : QStringLiteral("FAILED "));
    if (!run.archive.isEmpty())
        line += QStringLiteral("  ") + run.archive;
    QString said = run.title + QStringLiteral(": ") + run.text;
    // The cause the system gave tells what the number alone cannot.
    for (const QString& more : run.lines) {
        if (more.startsWith(u"Cause: "))
            said += QStringLiteral("  ") + more;
    }
    // CRLF is replaced before a bare LF, so a CRLF becomes one space instead of two, and the whole
    // record stays on one line.
    said.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\n', u' ');
    return line + QStringLiteral("  ") + said;
}

namespace {
// How far another computer's clock may run ahead of this one's.
constexpr qint64 kClockSlack = 5 * 60;
}  // namespace

namespace {

// Minutes are whole numbers. Below 120 minutes the age shows in minutes; above that it shows in
// truncated hours, so 150 minutes reads "2 hours ago".
QString ageOf(const QDateTime& when, const QDateTime& now) {
    const qint64 minutes = when.secsTo(now) / 60;
    return minutes < 120 ? QStringLiteral("%1 minutes ago").arg(minutes)
                         : QStringLiteral("%1 hours ago").arg(minutes / 60);
}

QString localMinute(const QDateTime& when) {
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The newest record that passes, never one from the future: a clock that was wrong, or a record
// someone wrote, would keep the status fresh whatever fails after it.
const RunRecord* newest(const QList<RunRecord>& history, const QDateTime& now,
                        const std::function<bool(const RunRecord&)>& passes) {
    // Among records with equal end times, the later one in the list wins because the comparison is
    // >=. A record ending more than kClockSlack after now is skipped.
    const RunRecord* found = nullptr;
    for (const RunRecord& run : history) {
        if (passes(run) && run.end <= now.addSecs(kClockSlack) && (!found || run.end >= found->end))
            found = &run;
    }
    return found;
}

// Whether an off-site copy keeps the copies there fresh: sent lately, and a copy of the last good
// backup or named by a day within maxAge. October's archive sent again today leaves them as old
// as they were.
bool freshThere(const RunRecord& sent, const RunRecord* good, const QDateTime& now, qint64 maxAge) {
    // Only the final path part of each name is compared: after '/' in the off-site name and after
    // '\\' in the archive. For a name dated day D, the copy counts until maxAge has passed from
    // the midnight after D. With 36 hours, that is noon on D+2.
    if (sent.end.secsTo(now) >= maxAge)
        return false;
    const QString sentName = sent.offsite.section(u'/', -1);
    if (good && (&sent == good || sentName == good->archive.section(u'\\', -1)))
        return true;
    const std::optional<QDate> named = DateInBackupName(sentName);
    return named && QDateTime(named->addDays(1), QTime(0, 0)).secsTo(now) < maxAge;
}

}  // namespace

namespace {

// What the status is made of, read from the history once for the text and for the machines.
struct StatusFacts {
    // Each pointer refers into the history list passed to statusFacts, so it is valid only while
    // that list lives.
    const RunRecord* good = nullptr;    // the last good backup
    const RunRecord* sent = nullptr;    // the newest off-site copy that counts
    bool sentLately = false;            // ... and it keeps the copies there fresh
    const RunRecord* tested = nullptr;  // the last restore test
    // This starts true, so a host with no DrillDays is never stale for lack of a drill and prints
    // no warning about it.
    bool testedLately = true;           // a restore test passed within drillDays, where asked
    // Set from the good backup's age and afterwards only lowered by the off-site and drill checks.
    bool fresh = false;
    QStringList why;  // what makes the status stale
};

bool sentOff(const RunRecord& run) {
    // A copy sent again later counts as well, where it keeps the copies there fresh.
    return !run.offsite.isEmpty() && (run.command == u"backup" || run.command == u"offsite");
}

bool drill(const RunRecord& run) {
    return run.command == u"drill";
}

// maxAgeHours becomes seconds here, so 36 gives 129600. Reasons are appended to why in order:
// backup, then off-site, then restore test.
StatusFacts statusFacts(const QList<RunRecord>& history, const QDateTime& now, int maxAgeHours,
                        bool offsiteWanted, int drillDays) {
    StatusFacts facts;
    const qint64 maxAge = qint64(maxAgeHours) * 3600;
    facts.good = newest(history, now, [](const RunRecord& run) {
        return run.backedUp && run.command == u"backup";
    });
    // The age must be strictly below maxAge, so a backup exactly 36 hours old is already stale.
    facts.fresh = facts.good && facts.good->end.secsTo(now) < maxAge;
    if (!facts.good)
        facts.why.append(QStringLiteral("there is no good backup"));
    else if (!facts.fresh)
        facts.why.append(
            QStringLiteral("the last good backup is older than %1 hours").arg(maxAgeHours));
    if (offsiteWanted) {
        const RunRecord* fresh = newest(history, now, [&](const RunRecord& run) {
            return sentOff(run) && freshThere(run, facts.good, now, maxAge);
        });
        // When no copy keeps the off-site copies fresh, the newest copy of any age is still kept
        // for display, and sentLately records the difference.
        facts.sent = fresh ? fresh : newest(history, now, sentOff);
        facts.sentLately = fresh != nullptr;
        facts.fresh = facts.fresh && facts.sentLately;
        if (!facts.sentLately)
            facts.why.append(
                QStringLiteral("no off-site copy of a backup of the last %1 hours was sent")
                    .arg(maxAgeHours));
    }
    // tested is the newest drill whether it passed or failed. testedLately looks only at passed
    // drills, so a failed drill after a recent pass still counts as tested lately.
    facts.tested = newest(history, now, drill);
    if (drillDays > 0) {
        const RunRecord* passed =
            newest(history, now, [&](const RunRecord& run) { return drill(run) && run.success; });
        // For example, drillDays 7 allows 604800 seconds since the newest passed drill.
        facts.testedLately = passed && passed->end.secsTo(now) < qint64(drillDays) * 86400;
        if (!facts.testedLately) {
            facts.fresh = false;
            facts.why.append(
                QStringLiteral("no restore test passed in the last %1 days").arg(drillDays));
        }
    }
    return facts;
}

QJsonValue utc(const QDateTime& when) {
    return when.toUTC().toString(Qt::ISODate);
}

QJsonValue hoursSince(const QDateTime& when, const QDateTime& now) {
    // Seconds are divided by 36, rounded, then divided by 100, which gives hours to two decimals:
    // 5400 seconds gives 150, then 1.5.
    return std::round(double(when.secsTo(now)) / 36.0) / 100.0;
}

QJsonValue orNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

}  // namespace

BackupStatus DescribeStatus(const QList<RunRecord>& history, const QDateTime& now, int maxAgeHours,
                            bool offsiteWanted, int drillDays, int runsShown) {
    const StatusFacts facts = statusFacts(history, now, maxAgeHours, offsiteWanted, drillDays);
    const RunRecord* good = facts.good;
    BackupStatus status;
    status.fresh = facts.fresh;
    if (!good) {
        status.text = QStringLiteral("Last good backup: none\n");
    } else {
        // This repeats the age test for the backup alone, because status.fresh can be false for
        // off-site or drill reasons while the backup itself is young.
        const bool young = good->end.secsTo(now) < qint64(maxAgeHours) * 3600;
        status.text =
            QStringLiteral("Last good backup: %1 (%2%3), %4%5\n")
                .arg(localMinute(good->end), ageOf(good->end, now),
                     young ? QString() : QStringLiteral(", older than %1 hours").arg(maxAgeHours),
                     good->archive,
                     good->size >= 0 ? QStringLiteral(", ") + ReadableSize(good->size) : QString());
    }
    if (offsiteWanted) {
        if (good)
            status.text += good->offsite.isEmpty()
                               ? QStringLiteral("Its off-site copy: none\n")
                               : QStringLiteral("Its off-site copy: %1\n").arg(good->offsite);
        const RunRecord* sent = facts.sent;
        // The newest copy line is left out when it is the good backup's own copy and fresh,
        // because the line above already names it.
        if (!sent)
            status.text += QStringLiteral("Newest off-site copy: none\n");
        else if (!facts.sentLately || sent != good)
            status.text += QStringLiteral("Newest off-site copy: %1 (%2%3), %4\n")
                               .arg(localMinute(sent->end), ageOf(sent->end, now),
                                    facts.sentLately
                                        ? QString()
                                        : QStringLiteral(", older than %1 hours").arg(maxAgeHours),
                                    sent->offsite);
    }
    // The restore test line appears when a drill exists or DrillDays asks for one.
    if (const RunRecord* tested = facts.tested; tested || drillDays > 0) {
        status.text +=
            tested ? QStringLiteral("Last restore test: %1 (%2), %3: %4\n")
                         .arg(localMinute(tested->end), ageOf(tested->end, now),
                              tested->success ? QStringLiteral("passed") : QStringLiteral("FAILED"),
                              tested->text)
                   : QStringLiteral("Last restore test: none\n");
    }
    // testedLately can be false only when drillDays is above 0.
    if (!facts.testedLately)
        status.text += QStringLiteral(
                           "No restore test passed in the last %1 days ([Offsite] "
                           "DrillDays=%1)\n")
                           .arg(drillDays);
    status.text += QStringLiteral("Last runs, newest first:\n");
    if (history.isEmpty())
        status.text += QStringLiteral("(none)\n");
    // This lists at most runsShown runs, newest first. A runsShown of 0 or less leaves only the
    // header.
    for (qsizetype i = history.size() - 1; i >= 0 && i >= history.size() - runsShown; --i)
        status.text += RunLine(history[i]) + u'\n';
    return status;
}

BackupStatus DescribeStatusForMachines(const QList<RunRecord>& history, const QDateTime& now,
                                       int maxAgeHours, bool offsiteWanted, int drillDays,
                                       int runsShown) {
    // Each missing item is written as JSON null rather than left out, so readers always find the
    // same keys.
    const StatusFacts facts = statusFacts(history, now, maxAgeHours, offsiteWanted, drillDays);
    QJsonObject status;
    QJsonValue good(QJsonValue::Null);
    if (facts.good) {
        const RunRecord& run = *facts.good;
        QJsonValue offsite(QJsonValue::Null);
        if (!run.offsite.isEmpty())
            offsite = QJsonObject{{QStringLiteral("name"), run.offsite},
                                  {QStringLiteral("checked"), orNull(run.offsiteChecked)}};
        good = QJsonObject{{QStringLiteral("time"), utc(run.end)},
                           {QStringLiteral("ageHours"), hoursSince(run.end, now)},
                           {QStringLiteral("archive"), run.archive},
                           {QStringLiteral("path"), orNull(run.archivePath)},
                           {QStringLiteral("size"), run.size >= 0 ? QJsonValue(double(run.size))
                                                                  : QJsonValue(QJsonValue::Null)},
                           {QStringLiteral("verified"), run.verified},
                           {QStringLiteral("encrypted"), run.encrypted},
                           {QStringLiteral("offsite"), offsite}};
    }
    status.insert(QStringLiteral("lastGoodBackup"), good);
    QJsonValue sent(QJsonValue::Null);
    if (facts.sent)
        sent = QJsonObject{{QStringLiteral("time"), utc(facts.sent->end)},
                           {QStringLiteral("ageHours"), hoursSince(facts.sent->end, now)},
                           {QStringLiteral("name"), facts.sent->offsite},
                           {QStringLiteral("checked"), orNull(facts.sent->offsiteChecked)},
                           {QStringLiteral("fresh"), facts.sentLately}};
    status.insert(QStringLiteral("newestOffsiteCopy"), sent);
    QJsonValue tested(QJsonValue::Null);
    if (facts.tested)
        tested = QJsonObject{{QStringLiteral("time"), utc(facts.tested->end)},
                             {QStringLiteral("ageHours"), hoursSince(facts.tested->end, now)},
                             {QStringLiteral("passed"), facts.tested->success},
                             {QStringLiteral("copy"), orNull(facts.tested->offsite)},
                             {QStringLiteral("text"), facts.tested->text}};
    status.insert(QStringLiteral("lastRestoreTest"), tested);
    QJsonArray runs;
    for (qsizetype i = history.size() - 1; i >= 0 && i >= history.size() - runsShown; --i) {
        const RunRecord& run = history[i];
        runs.append(QJsonObject{
            {QStringLiteral("time"), utc(run.start)},
            {QStringLiteral("end"), utc(run.end)},
            {QStringLiteral("frontEnd"), run.frontEnd},
            {QStringLiteral("command"), run.command},
            {QStringLiteral("exitStatus"),
             run.exitStatus >= 0 ? QJsonValue(run.exitStatus) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("outcome"),
             run.success ? QStringLiteral("success") : QStringLiteral("failure")},
            {QStringLiteral("title"), run.title},
            {QStringLiteral("text"), run.text},
            {QStringLiteral("archive"), orNull(run.archive)},
            {QStringLiteral("cause"), orNull(run.causes.value(0))}});
    }
    status.insert(QStringLiteral("lastRuns"), runs);
    status.insert(QStringLiteral("maxAgeHours"), maxAgeHours);
    status.insert(QStringLiteral("drillDays"), drillDays);
    status.insert(QStringLiteral("stale"), !facts.fresh);
    status.insert(QStringLiteral("why"), QJsonArray::fromStringList(facts.why));
    // The returned text is the indented JSON, and the flag repeats fresh. The "stale" key is its
    // negation.
    return {QString::fromUtf8(QJsonDocument(status).toJson(QJsonDocument::Indented)), facts.fresh};
}
