#pragma once

#include "FaultPoint.h"
#include "ZipComponent.h"
#include "ZipResult.h"

#include <functional>
#include <memory>
#include <optional>

class CheckedWriter;
struct zip;
struct zip_stat;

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
    qint32 TestArchive(const QString& archivePath) override;

    QString DescribeResult(qint32 reserved, qint32 resultCode) const override;
    qint32 ActivityKind() const override { return static_cast<qint32>(m_activity); }
    QString LastCause() const override { return m_cause; }

private:
    struct Counts {
        qint32 counted = 0;
        qint32 processed = 0;
        qint32 skipped = 0;
    };
    using Outcome = std::optional<ZipFailure>;  // nothing: success
    struct ArchiveCloser {
        void operator()(zip* archive) const;
    };
    using ArchiveHandle = std::unique_ptr<zip, ArchiveCloser>;

    Outcome create(const CreateRequest& request, Counts& counts);
    Outcome extract(const ExtractRequest& request, Counts& counts);
    Outcome test(const QString& path, Counts& counts);
    // The entry stored under a bare name, without regard to case; -1 when there is none.
    static qint64 findEntry(zip* archive, const QString& wanted);
    Outcome extractEntry(zip* archive, qint64 index, const QString& targetFolder,
                         const QString& wanted);
    // Opens an archive for reading, asking for the last disk of a multi-disk set.
    Outcome openForReading(const QString& path, ArchiveHandle& archive);
    Outcome copyEntry(zip* archive, quint64 index, const zip_stat& st, CheckedWriter& writer,
                      const QString& name);
    qint32 run(ZipActivity activity, const std::function<Outcome(Counts&)>& body);
    void progress(const QString& fileName, qint64 done, qint64 total, int from, int to);

    // Keeps the system's reason for a failure, unless one is kept already.
    void noteCause(int error, const QString& path);

    FaultPoint m_fault;
    QString m_cause;
    ZipListener* m_listener = nullptr;

    ZipActivity m_activity = ZipActivity::Idle;
    bool m_running = false;
    int m_lastPercent = -1;
};
