#pragma once

#include "FaultPoint.h"
#include "ZipComponent.h"
#include "ZipResult.h"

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

    void setArchivePath(const QString& path) override { m_archivePath = path; }
    void setSourceFolder(const QString& folder) override { m_sourceFolder = folder; }
    void setFileSpec(const QString& fileName) override { m_fileSpec = fileName; }
    void setExtraFiles(const QStringList& fileNames) override { m_extraFiles = fileNames; }
    void setTargetFolder(const QString& folder) override { m_targetFolder = folder; }
    void setArchiveSetting102(qint32 value) override { m_setting102 = value; }
    void setArchiveSetting103(bool value) override { m_setting103 = value; }
    void setArchiveSetting104(const QString& value) override { m_setting104 = value; }
    void setArchiveSetting201(bool value) override { m_setting201 = value; }

    qint32 CreateArchive() override;
    qint32 ExtractArchive() override;

    QString DescribeResult(qint32 reserved, qint32 resultCode) const override;
    qint32 ActivityKind() const override { return static_cast<qint32>(m_activity); }

private:
    struct Counts {
        qint32 counted = 0;
        qint32 processed = 0;
        qint32 skipped = 0;
    };
    using Outcome = std::optional<ZipFailure>;  // nothing: success

    Outcome create(Counts& counts);
    Outcome extract(Counts& counts);
    Outcome copyEntry(zip* archive, quint64 index, const zip_stat& st, CheckedWriter& writer,
                      const QString& name);
    qint32 run(ZipActivity activity, Outcome (LibZipComponent::*body)(Counts&));
    void progress(const QString& fileName, qint64 done, qint64 total, int from, int to);

    FaultPoint m_fault;
    ZipListener* m_listener = nullptr;
    QString m_archivePath;
    QString m_sourceFolder;
    QString m_fileSpec;
    QStringList m_extraFiles;
    QString m_targetFolder;
    qint32 m_setting102 = 0;
    bool m_setting103 = false;
    QString m_setting104;
    bool m_setting201 = false;

    ZipActivity m_activity = ZipActivity::Idle;
    bool m_running = false;
    int m_lastPercent = -1;
};
