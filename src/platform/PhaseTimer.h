#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>

// Where a run's time goes, one line a phase, off unless asked for (VH6BACKUP_TIMINGS=1 turns
// the category on).
Q_DECLARE_LOGGING_CATEGORY(lcTimings)

// Tells on the timings category how long a phase took, when it ends or goes out of scope.
class PhaseTimer {
public:
    explicit PhaseTimer(const char* phase);
    ~PhaseTimer();
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

    void end();

    // Turns the category on when the environment asks for it.
    static void enableFromEnvironment();

private:
    const char* m_phase;
    QElapsedTimer m_clock;
    bool m_running = false;
};
