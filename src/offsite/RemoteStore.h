#pragma once

#include "platform/Failure.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// How the remote is reached: the transport's own configuration file (empty: its default) and a
// bandwidth limit (empty: none).
struct RemoteOptions {
    QString config;
    QString bandwidthLimit;
};

// A file there, as a listing gives it.
struct RemoteFile {
    QString name;
    qint64 size = -1;
    QDateTime modified;
    // A hash the remote keeps of it, where it was asked for and the remote knows one: its kind as
    // rclone names it ("md5", "sha1") and its value in hex.
    QString hashKind;
    QString hash;
};

// The names of the files a listing gave, or why there is none.
inline Result<QStringList> NamesOf(const Result<QList<RemoteFile>>& listed) {
    if (!listed)
        return listed.failure();
    QStringList names;
    for (const RemoteFile& file : *listed)
        names.append(file.name);
    return names;
}

// A place off the premises that keeps copies of files, as a transport program reaches it. A
// folder is written "remote:path". A failure's description is the transport's own last word.
class RemoteStore {
public:
    virtual ~RemoteStore() = default;

    virtual void setOptions(const RemoteOptions& options) = 0;
    // Copies file into folder under name, never over another file there; progress takes
    // percents. A stop asked for meanwhile ends the transfer (kStopped).
    virtual Result<void> send(const QString& file, const QString& folder, const QString& name,
                              const std::function<void(int percent)>& progress) = 0;
    // Whether the copy of file at folder/name holds the same bytes, whatever the names: by a hash
    // where both sides share one, by reading it back where they do not, through the encryption of
    // an encrypting remote. Exactly that one file is compared, or the check fails. How it was
    // checked.
    virtual Result<QString> check(const QString& file, const QString& folder,
                                  const QString& name) = 0;
    // The files, or the names of the folders, in folder; a folder that is not there holds none.
    virtual Result<QList<RemoteFile>> files(const QString& folder) = 0;
    Result<QStringList> list(const QString& folder) { return NamesOf(files(folder)); }
    // The files with the hashes the remote keeps of them (one kind that this side computes too),
    // which may take the server a while.
    virtual Result<QList<RemoteFile>> filesWithHashes(const QString& folder) = 0;
    // Reads folder/name out, in pieces, into sink; a sink that says false ends it. A stop asked
    // for meanwhile ends it (kStopped).
    virtual Result<void> fetch(const QString& folder, const QString& name,
                               const std::function<bool(QByteArrayView piece)>& sink,
                               const std::function<void(int percent)>& progress) = 0;
    virtual Result<QStringList> listFolders(const QString& folder) = 0;
    // Whether the remote of folder renames a file on its server, as a file system does. Where
    // it cannot (object stores), a move is a copy and a delete, and an upload shows whole or not
    // at all.
    virtual Result<bool> movesOnServer(const QString& folder) = 0;
    // Gives folder/name the name toName in the same remote, on the server where it can.
    virtual Result<void> move(const QString& folder, const QString& name, const QString& toFolder,
                              const QString& toName) = 0;
    virtual Result<void> remove(const QString& folder, const QString& name) = 0;
    // Removes a folder and everything in it; done also after a stop was asked for.
    virtual Result<void> removeFolder(const QString& folder) = 0;

    static constexpr int kStopped = 130;
};
