#pragma once

#include <QString>
#include <QStringList>

// What a zip run tells while it works; delivered on the thread that started the run.
class ZipListener {
public:
    virtual ~ZipListener() = default;

    virtual void ProgressUpdate(const QString& fileName, qint16 percent) = 0;
    // Asks for a disk of a multi-disk set (0: the last one); false abandons the run.
    virtual void InsertDisk(qint32 diskNumber, bool& continueRun) = 0;
    virtual void OverwriteQuery(const QString& existingFile, const QString& newFile,
                                bool& replace) = 0;
    virtual void ProcessCompleted(qint32 filesCounted, qint32 filesProcessed, qint32 filesSkipped,
                                  qint32 resultCode) = 0;
};

// What a run is doing, as ActivityKind reports it.
enum class ZipActivity : qint32 {
    Idle = 0,
    Previewing = 1,
    Listing = 2,
    Zipping = 3,
    Unzipping = 4
};

// The zip component: one file into an archive, or one file out of one. Every run returns a
// result code, 0 for success; the codes are those of ZipResult.h.
class ZipComponent {
public:
    virtual ~ZipComponent() = default;

    virtual void setListener(ZipListener* listener) = 0;

    virtual void setArchivePath(const QString& path) = 0;
    virtual void setSourceFolder(const QString& folder) = 0;
    virtual void setFileSpec(const QString& fileName) = 0;
    // Files of the source folder that a create stores after FileSpec, each under its bare name.
    virtual void setExtraFiles(const QStringList& fileNames) = 0;
    virtual void setTargetFolder(const QString& folder) = 0;
    // Settings the commands pass along; this component's runs do not depend on them.
    virtual void setArchiveSetting102(qint32 value) = 0;
    virtual void setArchiveSetting103(bool value) = 0;
    virtual void setArchiveSetting104(const QString& value) = 0;
    virtual void setArchiveSetting201(bool value) = 0;

    virtual qint32 CreateArchive() = 0;
    virtual qint32 ExtractArchive() = 0;

    virtual QString DescribeResult(qint32 reserved, qint32 resultCode) const = 0;
    virtual qint32 ActivityKind() const = 0;
};
