#include "ZipRun.h"

#include "ZipComponent.h"
#include "platform/OpenFiles.h"
#include "platform/OwnFiles.h"
#include "platform/SystemFailure.h"

void ZipRun::progress(const QString& fileName, qint64 done, qint64 total, int from, int to) {
    const int percent = total > 0 ? from + int((to - from) * (done * 1.0 / total)) : to;
    if (percent == m_lastPercent || !m_listener)
        return;
    m_lastPercent = percent;
    m_listener->ProgressUpdate(fileName, qint16(percent));
}

void ZipRun::noteCause(int error, const QString& path) {
    // The first cause is the one that ended the run; what follows it only says the same.
    if (error != 0 && m_cause.isEmpty())
        m_cause = AccessCause(error, path);
}
