/*
 * Builds each run's record from begin() to end(). begin() starts a fresh record and clears what
 * the last run gathered. showMessage() and detail() pass everything on to the user and also
 * collect the closing message and the lines said. end() fills the record from the outcome the
 * command reported, appends it to the history and returns it. A run that never showed an OK-only
 * message yields no record.
 */
#include "RunRecorder.h"

#include <QFileInfo>

void RunRecorder::begin(const QString& command, const QString& drive, const QString& archive) {
    RunRecord run;
    run.start = QDateTime::currentDateTimeUtc();
    run.frontEnd = m_frontEnd;
    run.command = command;
    run.drive = drive;
    run.archive = archive;
    m_run = run;
    m_outcome = {};
    m_told = false;
    m_details.clear();
    m_causes.clear();
}

Answer RunRecorder::showMessage(const QString& text, const QString& title, int style) {
    // Questions are part of the run; a message with only OK tells how it went.
    if (m_run && (style & MessageStyle::ButtonMask) == MessageStyle::Ok) {
        m_run->title = title;
        m_run->text = text;
        m_told = true;
    }
    return m_user.showMessage(text, title, style);
}

void RunRecorder::detail(const QString& text, LineKind kind) {
    m_details.append(text);
    if (kind == LineKind::Cause)
        m_causes.append(text.section(QStringLiteral(": "), 1));
    m_user.detail(text, kind);
}

std::optional<RunRecord> RunRecorder::end(int exitStatus) {
    if (!m_run || !m_told) {
        m_run.reset();
        return std::nullopt;
    }
    // Exchanging leaves m_run empty, so a second end() without a new begin() returns nothing and
    // appends nothing.
    RunRecord run = *std::exchange(m_run, std::nullopt);
    run.end = QDateTime::currentDateTimeUtc();
    run.lines = m_details;
    // How it went is what the command told as data; the messages are only how it was shown.
    run.success = m_outcome.good();
    run.backedUp = m_outcome.backedUp;
    if (m_outcome.archive) {
        run.archive = m_outcome.archive->drivePath;
        run.archivePath = m_outcome.archive->realPath;
        run.size = m_outcome.archive->size;
        run.verified = m_outcome.archive->verified;
        run.encrypted = m_outcome.archive->encrypted;
    }
    run.offsite = m_outcome.offsite;
    run.offsiteChecked = m_outcome.offsiteChecked;
    run.causes = m_causes;
    run.removed = m_outcome.removed;
    run.exitStatus = exitStatus;
    // The failure is kept for historyFailure(), and a good append clears it, so it only ever
    // speaks of the latest record.
    if (Result<void> kept = m_history.append(run); !kept)
        m_historyFailure =
            QStringLiteral("%1: %2").arg(m_history.path(), kept.failure().description);
    else
        m_historyFailure.clear();
    return run;
}
