#pragma once

#include "FaultPoint.h"
#include "ZipComponent.h"
#include "ZipRun.h"

#include <functional>

// The zip component over libzip. A create deflates on every core and is read back before it
// reports success; an extract writes beside the target and replaces it only when the data are
// complete and their checksum matches. Neither ever leaves a partial file under a final name.
class LibZipComponent : public ZipComponent {
public:
    LibZipComponent() = default;
    explicit LibZipComponent(FaultPoint fault) : m_fault(std::move(fault)) {}

    void setListener(ZipListener* listener) override { m_listener = listener; }

    qint32 CreateArchive(const CreateRequest& request) override;
    qint32 ExtractArchive(const ExtractRequest& request) override;
    qint32 TestArchive(const QString& archivePath, const Secret& passphrase) override;
    Sealing SealingOf(const QString& archivePath, const Secret& passphrase) override;

    QString DescribeResult(qint32 reserved, qint32 resultCode) const override;
    qint32 ActivityKind() const override { return static_cast<qint32>(m_activity); }
    QString LastCause() const override { return m_cause; }

private:
    // Runs one job, one at a time, and tells the listener how it ended.
    qint32 run(ZipActivity activity, const std::function<ZipOutcome(ZipRun&)>& job);

    FaultPoint m_fault;
    QString m_cause;
    ZipListener* m_listener = nullptr;

    ZipActivity m_activity = ZipActivity::Idle;
    bool m_running = false;
};
