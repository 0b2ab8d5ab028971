#pragma once

#include "RemoteStore.h"

#include <QJsonObject>

#include <optional>

// The remote through rclone, run as a child process with its arguments as a list (no shell). Its
// secrets stay in its own configuration: nothing here reads, prints or keeps them.
class Rclone : public RemoteStore {
public:
    explicit Rclone(QString program = QStringLiteral("rclone")) : m_program(std::move(program)) {}

    void setOptions(const RemoteOptions& options) override { m_options = options; }
    Result<void> send(const QString& file, const QString& folder, const QString& name,
                      const std::function<void(int percent)>& progress) override;
    Result<QString> check(const QString& file, const QString& folder, const QString& name) override;
    Result<QList<RemoteFile>> files(const QString& folder) override;
    Result<QList<RemoteFile>> filesWithHashes(const QString& folder) override;
    Result<void> fetch(const QString& folder, const QString& name,
                       const std::function<bool(QByteArrayView piece)>& sink,
                       const std::function<void(int percent)>& progress) override;
    Result<QStringList> listFolders(const QString& folder) override;
    Result<bool> movesOnServer(const QString& folder) override;
    Result<void> move(const QString& folder, const QString& name, const QString& toFolder,
                      const QString& toName) override;
    Result<void> remove(const QString& folder, const QString& name) override;
    Result<void> removeFolder(const QString& folder) override;

    // folder/name as rclone writes it: "office:varnholt/VH6….zip", "office:VH6….zip".
    static QString remotePath(const QString& folder, const QString& name);
    // Why this user cannot read a configuration file that was named, with its owner, mode and the
    // chown that mends it (`sudo rclone config` writes it back as root's); nothing where it can.
    static std::optional<QString> unreadableConfiguration(const QString& config);

private:
    struct Ran {
        int exitCode = -1;
        QByteArray out;
        QString lastError;  // rclone's last error line
    };
    enum class OnStop { End, Finish };
    // output, where given, takes rclone's standard output as it comes, and may end the run.
    Result<Ran> run(QStringList arguments, int timeoutMs,
                    const std::function<void(int percent)>& progress = {},
                    OnStop onStop = OnStop::End,
                    const std::function<bool(QByteArrayView piece)>& output = {});
    Result<QList<RemoteFile>> entries(const QString& folder, const QStringList& which);
    Result<void> succeeded(const Result<Ran>& ran, const QString& doing);
    // What rclone tells of the remote of folder: its features and hashes.
    Result<QJsonObject> featuresOf(const QString& folder);

    QString m_program;
    RemoteOptions m_options;
};
