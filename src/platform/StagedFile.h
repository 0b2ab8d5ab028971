#pragma once

#include "Failure.h"
#include "OwnFiles.h"
#include "SystemFailure.h"

#include <QString>

// A temporary file in the folder of its final name, moved over that name only when complete.
// Until then the final name keeps whatever it held; an uncommitted file is removed.
class StagedFile {
public:
    static Result<StagedFile> create(const QString& folder);
    // Removes the temporary files and folders that runs which no longer exist left in the folder.
    static void removeAbandoned(const QString& folder);
    // The start of the name of every temporary file or folder this process makes in folder: it
    // tells later runs who made it.
    static QString temporaryPrefix(const QString& folder);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    ~StagedFile();

    const QString& path() const { return m_path; }

    Result<void> write(const char* data, qint64 size);
    // Starts writing what was written so far to the device, so that finish() has less to wait for.
    void startWriteback();
    // Flushes the data to the device and closes the descriptor.
    Result<void> finish();
    // Closes the descriptor unflushed: another writer (a library working by name) fills the file
    // now, and commitAs() flushes what it left there. The file found under the name afterwards is
    // taken on only where it is a regular file of this user's with no other name.
    void handOver();
    // Takes on, after a hand-over, the file found under the name: only a regular file of this
    // user's with no other name; EPERM otherwise.
    Result<void> takeOver() { return adopt(); }
    // A path that reaches the file through the descriptor held, where one is held.
    QString descriptorPath() const { return m_fd >= 0 ? DescriptorPath(m_fd) : m_path; }
    // Gives the file the permission bits, owner and group of the regular file at otherPath, or
    // the usual permission bits for a new file where there is none; where limitedBy names a
    // regular file, never more permission bits than it has, and its group where that may be set.
    void takePermissionsOf(const QString& otherPath, const QString& limitedBy = {});
    // Atomically replaces finalPath once the data are on the device, and makes the rename itself
    // durable.
    Result<void> commitAs(const QString& finalPath);
    // As commitAs, but fails with EEXIST, leaving both files, when finalPath exists.
    Result<void> commitAsNew(const QString& finalPath);

private:
    Result<void> commit(const QString& finalPath, bool replace);
    // The descriptor of the file under m_path, opened again after a hand-over.
    Result<void> adopt();
    Result<Descriptor> reopen() const;
    void removeUnlessReplaced();

    StagedFile(QString path, int fd) : m_path(std::move(path)), m_fd(fd) {}

    QString m_path;
    int m_fd = -1;
    bool m_committed = false;
    bool m_flushed = false;
    qint64 m_written = 0;
    qint64 m_writtenBack = 0;
    bool m_handedOver = false;
    FileIdentity m_identity;
};
