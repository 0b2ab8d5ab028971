#pragma once

#include "archive/ZipResult.h"
#include "commands/CommandContext.h"

#include <QString>

#include <optional>

// The drive the window shows, as the place of a backup's archive.
class BackupDrive {
public:
    // Why an archive cannot be made there, as the archive run would say it, and the cause.
    struct Refusal {
        ZipFailure failure;
        QString cause;
    };

    explicit BackupDrive(CommandContext& context);

    // Why the drive cannot take an archive of database (a file): it does not exist, no disk is
    // mounted on it, it may not be written, or it has no room even once the backups beyond
    // KeepBackups are gone. Nothing when it can.
    std::optional<Refusal> refusal(const QString& database);

private:
    std::optional<Refusal> unusable() const;
    std::optional<Refusal> tooFull(const QString& database);
    // Room for an archive about the size of the last one, or a quarter of the database.
    qint64 roomNeeded(const QString& database) const;
    // Free room, or -1 where the system cannot tell.
    qint64 available() const;
    // A full drive heals: the backups beyond KeepBackups that retention would remove after this
    // one go first, never the newest and never so many that fewer than KeepBackups remain.
    void makeRoom();

    CommandContext& m;
    QString m_letter;
    QString m_root;
};
