// libFuzzer over the run history, a file that other users of the host may have written: whatever
// it holds, reading it and describing the status from it never crashes or hangs, and no record it
// gives has a result other than success or failure.
#include "alerts/Alerts.h"
#include "alerts/RunHistory.h"

#include <QDateTime>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<RunRecord> records = RunHistory::parse(bytes);
    for (const RunRecord& record : records) {
        if (!record.start.isValid() || !record.end.isValid())
            std::abort();
        (void)RunLine(record);
    }
    const QDateTime now =
        QDateTime::fromString(QStringLiteral("2026-12-13T02:30:00Z"), Qt::ISODate);
    for (const bool offsite : {false, true}) {
        const BackupStatus status = DescribeStatus(records, now, 36, offsite);
        if (status.text.isEmpty())
            std::abort();
    }
    return 0;
}
