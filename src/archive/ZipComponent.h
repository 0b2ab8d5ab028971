#pragma once

#include "platform/Failure.h"
#include "platform/Secret.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What a run tells while it works; delivered on the thread that started the run.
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

// Deflate's levels: backups are kept for years and are made as small as zip -6 makes them; a
// copy kept only until a restore has proved itself is made several times faster, stored as it is
// where the disk has room to spare.
inline constexpr int kBackupLevel = 6;
inline constexpr int kQuickLevel = 1;
inline constexpr int kStoredLevel = 0;

// A file read for the run by whoever holds it, in place of a descriptor of the run's own: an engine
// that holds a file locked loses every lock of its process on it when any descriptor of that file
// in the process is closed.
struct ReadThrough {
    qint64 size = 0;
    // Up to length bytes from offset; fewer only at the end.
    std::function<Result<qint64>(char* buffer, qint64 offset, qint64 length)> read;
};

// One file of a folder into an archive, under its bare name; extra files of the same folder
// follow it, each under its own bare name.
struct CreateRequest {
    QString archivePath;
    QString sourceFolder;
    QString fileName;
    QStringList extraFiles = {};
    // Where set, the archive never replaces a file that appears under its name meanwhile: it
    // takes the name this gives for the one taken, until one is free or it gives none.
    std::function<QString(const QString& taken)> nextName = {};
    int level = kBackupLevel;
    // The first file's name in the archive, where it is not the file's own.
    QString storedAs = {};
    // Asked once the archive is made and read back, before it takes its name: false leaves no
    // archive, and the run ends as stopped.
    std::function<bool()> readyToPlace = {};
    // The file whose readers may read the archive: it gets no more permission bits than this
    // file has, and its group where that may be set. Empty: the first file archived.
    QString readableAs = {};
    // Where set, the first file is read through this and never opened by the run.
    std::optional<ReadThrough> firstReadThrough = {};
    // Where not empty, every entry is encrypted with it (WinZip AES-256).
    Secret passphrase = {};
};

// One file out of an archive into a folder, replacing a file of that name. The entry is found
// by its bare name, without regard to case.
struct ExtractRequest {
    QString archivePath;
    QString fileName;
    QString targetFolder;
    // Entries taken out beside the file where the archive holds them.
    QStringList alongside = {};
    // What encrypted entries are read with.
    Secret passphrase = {};
};

// Whether an archive's entries are encrypted, and whether a passphrase opens them.
enum class Sealing {
    Plain,      // no entry is encrypted
    Opens,      // the passphrase opens every encrypted entry
    Refuses,    // an encrypted entry refuses it (or none was given)
    Unreadable  // the archive could not be looked at: its reading will say why
};

// The zip component. Every run returns a result code, 0 for success; the codes are those of
// ZipResult.h.
class ZipComponent {
public:
    virtual ~ZipComponent() = default;

    virtual void setListener(ZipListener* listener) = 0;

    virtual qint32 CreateArchive(const CreateRequest& request) = 0;
    virtual qint32 ExtractArchive(const ExtractRequest& request) = 0;
    // Reads every entry of an archive through, checking each one's size and checksum; encrypted
    // ones with the passphrase.
    virtual qint32 TestArchive(const QString& archivePath, const Secret& passphrase) = 0;
    // Looks at the archive's directory and at each encrypted entry's check value only: quick.
    virtual Sealing SealingOf(const QString& archivePath, const Secret& passphrase) = 0;

    virtual QString DescribeResult(qint32 reserved, qint32 resultCode) const = 0;
    // What the system said of the last run's failure, with the real path ("/mnt/usb: the disk is
    // full"); empty where nothing is known.
    virtual QString LastCause() const { return {}; }
    virtual qint32 ActivityKind() const = 0;
};
