/*
 * Times one phase only when the timings category's info level is on, and logs its name and elapsed
 * seconds once, from end() or the destructor, whichever comes first.
 */
#include "PhaseTimer.h"

Q_LOGGING_CATEGORY(lcTimings, "vh6backup.timings", QtWarningMsg)

PhaseTimer::PhaseTimer(const char* phase) : m_phase(phase) {
    if (lcTimings().isInfoEnabled()) {
        m_clock.start();
        m_running = true;
    }
}

PhaseTimer::~PhaseTimer() {
    end();
}

void PhaseTimer::end() {
    if (!m_running)
        return;
    // Cleared before logging, so the destructor after an explicit end() logs nothing.
    m_running = false;
    qCInfo(lcTimings, "%-28s %8.3f s", m_phase, double(m_clock.nsecsElapsed()) / 1e9);
}

void PhaseTimer::enableFromEnvironment() {
    if (qEnvironmentVariableIntValue("VH6BACKUP_TIMINGS") == 1)
        QLoggingCategory::setFilterRules(QStringLiteral("vh6backup.timings.info=true"));
}
