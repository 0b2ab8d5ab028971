/*
 * Decides whether the drive letter chosen in the window can take tonight's archive. refusal first
 * checks the drive itself: that it exists, has a disk mounted, is a directory, and can be written
 * and searched. Only then does it check room. When room is short, old backups are removed as the
 * retention rules allow and space is measured again. Each refusal carries a ZipFailure and a cause
 * in words that names the real path.
 */
#include "BackupDrive.h"

#include "commands/BackupNames.h"
#include "commands/Clock.h"
#include "commands/Retention.h"
#include "commands/SharedState.h"
#include "commands/UserInterface.h"
#include "commands/WindowState.h"
#include "platform/DriveMap.h"
#include "platform/MountPoints.h"
#include "platform/SystemFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <unistd.h>
#include <algorithm>
#include <cerrno>

// m_root is the native path that the drive map gives for "<letter>:\". Every check and measurement
// uses it.
BackupDrive::BackupDrive(CommandContext& context)
    : m(context),
      m_letter(context.window.driveLetter()),
      m_root(context.drives.toNative(m_letter + QStringLiteral(":\\"))) {}

std::optional<BackupDrive::Refusal> BackupDrive::refusal(const QString& database) {
    if (std::optional<Refusal> refused = unusable())
        return refused;
    return tooFull(database);
}

std::optional<BackupDrive::Refusal> BackupDrive::unusable() const {
    const QFileInfo drive(m_root);
    if (!drive.exists()) {
        // For a missing drive, the entry "<devices folder>/e:" for letter E tells apart a link
        // whose target is gone from no entry at all.
        const QFileInfo entry(m.drives.devicesFolder() + u'/' + m_letter.toLower() + u':');
        return Refusal{ZipFailure::DestinationUnusable,
                       entry.isSymLink() ? QStringLiteral("%1: leads to %2, which does not exist")
                                               .arg(m_letter, entry.symLinkTarget())
                                         : QStringLiteral("%1: is no drive here: there is no %2")
                                               .arg(m_letter, entry.absoluteFilePath())};
    }
    if (const QString unmounted = UnmountedMountPointOf(m_root); !unmounted.isEmpty())
        return Refusal{ZipFailure::DestinationUnusable,
                       QStringLiteral("%1 is where the system mounts a disk, and no disk is "
                                      "mounted there now")
                           .arg(unmounted)};
    const QString real = drive.canonicalFilePath();
    if (!drive.isDir())
        return Refusal{ZipFailure::DestinationUnusable,
                       real + QStringLiteral(": ") + SystemReason(ENOTDIR)};
    // Creating a file in a directory needs both write and search permission. errno is read
    // straight after the call for the reason.
    if (::access(QFile::encodeName(m_root).constData(), W_OK | X_OK) != 0)
        return Refusal{ZipFailure::DestinationUnusable,
                       real + QStringLiteral(": ") + SystemReason(errno)};
    return std::nullopt;
}

std::optional<BackupDrive::Refusal> BackupDrive::tooFull(const QString& database) {
    const qint64 needed = roomNeeded(database);
    // A free space that cannot be measured (-1) never refuses. Each call to available asks the
    // system afresh, so the second measure sees what makeRoom freed.
    if (available() < 0 || available() >= needed)
        return std::nullopt;
    makeRoom();
    if (available() >= needed)
        return std::nullopt;
    qint64 taken = 0;
    int count = 0;
    // The refusal reports how many of the utility's file-database archives remain on the drive and
    // their total size.
    for (const QFileInfo& file : QDir(m_root).entryInfoList(QDir::Files)) {
        if (IsFileDatabaseArchive(file.fileName())) {
            taken += file.size();
            ++count;
        }
    }
    return Refusal{ZipFailure::ArchiveWrite,
                   QStringLiteral("%1: the disk is full (%2 free, about %3 needed); %4 of the "
                                  "utility's lie there, taking %5")
                       .arg(QFileInfo(m_root).canonicalFilePath(), ReadableSize(available()),
                            ReadableSize(needed), BackupsCounted(count), ReadableSize(taken))};
}

qint64 BackupDrive::roomNeeded(const QString& database) const {
    const qint64 quarter = QFileInfo(database).size() / 4;
    // QDir::Time sorts newest first, so the first archive found is the latest. For example, a 40
    // MB database needs 10 MB, but 12 MB if the latest archive is 12 MB.
    for (const QFileInfo& file : QDir(m_root).entryInfoList(QDir::Files, QDir::Time)) {
        if (IsFileDatabaseArchive(file.fileName()))
            return std::max(quarter, file.size());
    }
    return quarter;
}

qint64 BackupDrive::available() const {
    const QStorageInfo storage(m_root);
    // -1 stands for a root whose storage cannot be read.
    return storage.isValid() ? storage.bytesAvailable() : qint64(-1);
}

void BackupDrive::makeRoom() {
    const KeepRules keep = RetentionRules(m.state.Settings);
    // What the rules would remove once tonight's backup is made, counting it as made: a disk
    // that holds as many as the rules keep still takes the next one. A counter no run reaches
    // stands for its name, so that it meets no backup there.
    const QString coming = QStringLiteral("VH6%1-999.zip").arg(DateStamp(m.clock.today()));
    QStringList removed;
    RemoveOldBackups(m_root, BackupKind::FileDatabase, keep, {}, &removed, {coming});
    // Each removed archive is recorded in the run's outcome as "<letter>:\<name>" and shown along
    // with the text of the rules that removed it.
    for (const QString& name : removed) {
        m.state.Outcome.removed.append(QStringLiteral("%1:\\%2").arg(m_letter, name));
        m.user.detail(
            QStringLiteral("Removed to make room: %1:\\%2 (%3)").arg(m_letter, name, keep.text()));
    }
}
