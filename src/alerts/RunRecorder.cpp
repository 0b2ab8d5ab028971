#include "RunRecorder.h"

#include <QFileInfo>
#include <QRegularExpression>

bool IsSuccessTitle(const QString& title) {
    static const QStringList titles = {QStringLiteral("Success!"),
                                       QStringLiteral("Restore successful"),
                                       QStringLiteral("Backup successful"),
                                       QStringLiteral("Archive verified"),
                                       QStringLiteral("Off-site copy successful"),
                                       QStringLiteral("Fetch successful"),
                                       QStringLiteral("Restore test")};
    return titles.contains(title);
}

void RunRecorder::begin(const QString& command, const QString& drive, const QString& archive) {
    RunRecord run;
    run.start = QDateTime::currentDateTimeUtc();
    run.frontEnd = m_frontEnd;
    run.command = command;
    run.drive = drive;
    run.archive = archive;
    m_run = run;
    m_told = false;
    m_details.clear();
}

Answer RunRecorder::showMessage(const QString& text, const QString& title, int style) {
    // Questions are part of the run; a message with only OK tells how it went.
    if (m_run && (style & MessageStyle::ButtonMask) == MessageStyle::Ok) {
        m_run->title = title;
        m_run->text = text;
        m_run->success = IsSuccessTitle(title);
        // A backup told good stays made when its off-site copy fails after it.
        m_run->backedUp = m_run->backedUp || (m_run->success && m_run->command == u"backup");
        m_told = true;
    }
    return m_user.showMessage(text, title, style);
}

void RunRecorder::detail(const QString& text) {
    m_details.append(text);
    m_user.detail(text);
}

std::optional<RunRecord> RunRecorder::end() {
    if (!m_run || !m_told) {
        m_run.reset();
        return std::nullopt;
    }
    RunRecord run = *std::exchange(m_run, std::nullopt);
    run.end = QDateTime::currentDateTimeUtc();
    // "Archive: E:\VH6….zip (/mnt/usb/VH6….zip), 71.2 MB, verified": the file the run made.
    static const QRegularExpression made(QStringLiteral("^(Archive|Backup): (.+) \\((.*)\\), "));
    static const QRegularExpression sentOff(
        QStringLiteral("^Off-site copy: (?:already there as )?(.+), checked "));
    run.lines = m_details;
    for (const QString& line : m_details) {
        if (const QRegularExpressionMatch sent = sentOff.match(line); sent.hasMatch())
            run.offsite = sent.captured(1);
        const QRegularExpressionMatch match = made.match(line);
        if (match.hasMatch() && (run.archive.isEmpty() || match.captured(1) == u"Archive")) {
            run.archive = match.captured(2);
            run.size = QFileInfo(match.captured(3)).size();
        }
    }
    if (Result<void> kept = m_history.append(run); !kept)
        m_historyFailure =
            QStringLiteral("%1: %2").arg(m_history.path(), kept.failure().description);
    else
        m_historyFailure.clear();
    return run;
}
