/*
 * Every public request except SealingOf goes through run(). run() allows one job at a time and
 * records the activity. It turns anything the job throws into a failure, keeps the cause the job
 * noted, and reports counts and the result code to the listener. SealingOf calls ZipReading
 * directly, so it changes neither activity nor cause and reports nothing to the listener.
 */
#include "LibZipComponent.h"

#include "ZipCreation.h"
#include "ZipExtraction.h"
#include "ZipReading.h"

#include <QScopeGuard>

#include <algorithm>
#include <new>

// The first argument is ignored; only the code decides the text.
QString LibZipComponent::DescribeResult(qint32, qint32 resultCode) const {
    return DescribeZipResult(resultCode);
}

qint32 LibZipComponent::run(ZipActivity activity, const std::function<ZipOutcome(ZipRun&)>& job) {
    // A call made while a job runs, for instance from a listener callback, is refused at once and
    // is not reported to the listener.
    if (m_running)
        return ResultCode(ZipFailure::RunInProgress);
    m_running = true;
    // Whatever happens below, the next run is not refused as running.
    const auto idle = qScopeGuard([this] { m_running = false; });
    m_activity = activity;
    ZipRun run(m_listener, m_fault);
    ZipOutcome outcome;
    try {
        outcome = job(run);
    } catch (const std::bad_alloc&) {
        outcome = ZipFailure::OutOfMemory;
    } catch (...) {
        outcome = ZipFailure::Unexpected;
    }
    m_cause = run.cause();
    // An empty outcome means success, so it is the only case that yields ZipResult::Success.
    const qint32 code = outcome ? ResultCode(*outcome) : ZipResult::Success;
    ZipRun::Counts& counts = run.counts();
    // These three failures each leave a file untouched, so at least one file counts as skipped
    // even when the job counted none: skipped 0 becomes 1, and skipped 3 stays 3.
    if (outcome && (*outcome == ZipFailure::FileInUse || *outcome == ZipFailure::SourceUnreadable ||
                    *outcome == ZipFailure::OverwriteRefused))
        counts.skipped = std::max(counts.skipped, 1);
    // Cleared before the listener hears of the end, so ProcessCompleted may start the next run
    // without being refused.
    m_running = false;
    if (m_listener)
        m_listener->ProcessCompleted(counts.counted, counts.processed, counts.skipped, code);
    return code;
}

qint32 LibZipComponent::CreateArchive(const CreateRequest& request) {
    return run(ZipActivity::Zipping, [&](ZipRun& run) { return ZipCreation(request, run).make(); });
}

qint32 LibZipComponent::TestArchive(const QString& archivePath, const Secret& passphrase) {
    return run(ZipActivity::Unzipping, [&](ZipRun& run) {
        return ZipReading::TestEveryEntry(archivePath, passphrase, run);
    });
}

Sealing LibZipComponent::SealingOf(const QString& archivePath, const Secret& passphrase) {
    return ZipReading::SealingOf(archivePath, passphrase);
}

qint32 LibZipComponent::ExtractArchive(const ExtractRequest& request) {
    return run(ZipActivity::Unzipping,
               [&](ZipRun& run) { return ZipExtraction(request, run).make(); });
}
