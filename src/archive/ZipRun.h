#pragma once

#include "FaultPoint.h"
#include "ZipResult.h"

#include <QString>

#include <optional>

class ZipListener;

// How a job of the component ends: nothing for success.
using ZipOutcome = std::optional<ZipFailure>;

// What one run of the component shares with the job it does: the listener it tells, the tests'
// fault points, the files it counted, and the system's cause of its failure.
class ZipRun {
public:
    struct Counts {
        qint32 counted = 0;
        qint32 processed = 0;
        qint32 skipped = 0;
    };

    ZipRun(ZipListener* listener, const FaultPoint& fault) : m_listener(listener), m_fault(fault) {}

    ZipListener* listener() const { return m_listener; }
    const FaultPoint& fault() const { return m_fault; }
    Counts& counts() { return m_counts; }
    const QString& cause() const { return m_cause; }

    // Tells the share from..to of the bar that done of total stands for, once per percent.
    void progress(const QString& fileName, qint64 done, qint64 total, int from, int to);
    // Keeps the system's reason for a failure, unless one is kept already.
    void noteCause(int error, const QString& path);
    // A cause of the run's own, in place of any kept.
    void setCause(const QString& cause) { m_cause = cause; }
    // A cause in words, where none was noted before it.
    void noteCause(const QString& cause) {
        if (m_cause.isEmpty())
            m_cause = cause;
    }

private:
    ZipListener* m_listener;
    const FaultPoint& m_fault;
    Counts m_counts;
    QString m_cause;
    int m_lastPercent = -1;
};
