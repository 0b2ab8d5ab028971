/*
 * Gathers what --list shows. backupsHere scans the roots of drives A to Z for files whose names
 * carry a backup date, marking each as verified from the run history and as encrypted when
 * SealingOf with no key says Refuses. Those files are sorted newest first. ListBackups adds the
 * remote's copies when a remote is set, and compared matches each copy to a backup here by file
 * name, then checks size and hash. BackupListing::text renders both lists as a table.
 */
#include "ListCommand.h"

#include "commands/BackupNames.h"
#include "commands/Retention.h"
#include "offsite/Rclone.h"
#include "platform/DriveMap.h"
#include "platform/SystemFailure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// The archives that a run read back whole: a backup verified as it was made, a --verify, a
// fetch.
QSet<QString> verifiedArchives(const QList<RunRecord>& history) {
    // Paths are stored in upper case, so the lookup in backupsHere ignores case.
    QSet<QString> verified;
    for (const RunRecord& run : history) {
        // Failed runs, and runs that named no archive, never count.
        if (!run.success || run.archive.isEmpty())
            continue;
        if (run.command == u"verify" || run.verified)
            verified.insert(run.archive.toUpper());
        // Records of earlier versions tell it in their lines alone.
        for (const QString& line : run.lines) {
            if ((line.startsWith(u"Archive: ") || line.startsWith(u"Fetched: ")) &&
                (line.endsWith(u", verified") || line.endsWith(u", verified, encrypted")))
                verified.insert(line.section(u' ', 1, 1).toUpper());
        }
    }
    return verified;
}

QList<BackupHere> backupsHere(const DriveMap& drives, ZipComponent& zip,
                              const QList<RunRecord>& history) {
    const QSet<QString> verified = verifiedArchives(history);
    QList<BackupHere> found;
    // A letter whose mapped folder does not exist is skipped.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const QString root = QStringLiteral("%1:\\").arg(QLatin1Char(letter));
        const QDir folder(drives.toNative(root));
        if (!folder.exists())
            continue;
        // Files come in name order; the stable sort below keeps that order among backups with the
        // same time.
        for (const QFileInfo& file : folder.entryInfoList(QDir::Files, QDir::Name)) {
            if (!DateInBackupName(file.fileName()))
                continue;
            const QString drivePath = root + file.fileName();
            found.append({drivePath, file.absoluteFilePath(), file.size(),
                          file.lastModified().toUTC(), verified.contains(drivePath.toUpper()),
                          zip.SealingOf(file.absoluteFilePath(), {}) == Sealing::Refuses});
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const BackupHere& a, const BackupHere& b) {
        return a.modified > b.modified;
    });
    return found;
}

QString hashOf(const QString& path, const QString& kind) {
    QFile file(path);
    // Any kind other than "md5" is hashed with SHA-1.
    QCryptographicHash hash(kind == u"md5" ? QCryptographicHash::Md5 : QCryptographicHash::Sha1);
    // When the file cannot be opened or read, the result is empty; it then differs from the
    // non-empty remote hash, and the backup shows as Different.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// How a copy there compares with the backup of its name here, by the hash the remote keeps.
BackupThere compared(const CopyThere& copy, const QList<BackupHere>& here) {
    BackupThere there{copy, BackupThere::Here::None, {}};
    // The match is by file name only. Since here is sorted newest first, the newest backup of that
    // name on any drive is the one compared.
    const auto local = std::find_if(here.begin(), here.end(), [&](const BackupHere& backup) {
        return QFileInfo(backup.path).fileName() == copy.file.name;
    });
    if (local == here.end())
        return there;
    there.hereAs = local->drivePath;
    // A size mismatch gives Different without any hashing; an equal size with no remote hash gives
    // NotCompared.
    if (local->size != copy.file.size)
        there.here = BackupThere::Here::Different;
    else if (copy.file.hash.isEmpty())
        there.here = BackupThere::Here::NotCompared;
    else
        there.here = hashOf(local->path, copy.file.hashKind) == copy.file.hash
                         ? BackupThere::Here::Same
                         : BackupThere::Here::Different;
    return there;
}

QString when(const QDateTime& time) {
    // An invalid time is shown as "?".
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                          : QStringLiteral("?");
}

}  // namespace

BackupListing ListBackups(const HostSettings& settingsFile, const DriveMap& drives,
                          RemoteStore& store, ZipComponent& zip, const QList<RunRecord>& history) {
    BackupListing listing;
    listing.here = backupsHere(drives, zip, history);
    listing.remote = OffsiteSettings::read(settingsFile).remote;
    // With no remote set, there and unreachable both stay empty, and text() says that no off-site
    // copies are set up.
    if (listing.remote.isEmpty())
        return listing;
    const Result<QList<CopyThere>> there = BackupsThere(settingsFile, store, Hashes::With);
    if (!there) {
        // The backups here are still returned when the remote cannot be listed.
        listing.unreachable = there.failure().description;
        return listing;
    }
    for (const CopyThere& one : *there)
        listing.there.append(compared(one, listing.here));
    return listing;
}

QString BackupListing::text() const {
    QString text = QStringLiteral("Here:\n");
    if (here.isEmpty())
        text += QStringLiteral("  (none)\n");
    // Drive paths are padded to 24 characters and sizes right-aligned to 9, so the columns line
    // up.
    for (const BackupHere& backup : here)
        text += QStringLiteral("  %1  %2  %3  %4\n")
                    .arg(backup.drivePath.leftJustified(24),
                         ReadableSize(backup.size).rightJustified(9), when(backup.modified),
                         (backup.verified ? QStringLiteral("verified")
                                          : QStringLiteral("not verified")) +
                             (backup.encrypted ? QStringLiteral(", encrypted") : QString()));
    if (remote.isEmpty())
        return text + QStringLiteral("There: no off-site copies are set up ([Offsite] Remote)\n");
    text += QStringLiteral("There (%1):\n").arg(remote);
    // When the remote could not be listed, the reason ends the table.
    if (unreachable)
        return text + QStringLiteral("  cannot be listed: %1\n").arg(*unreachable);
    if (there.isEmpty())
        text += QStringLiteral("  (none)\n");
    for (const BackupThere& backup : there) {
        QString here;
        switch (backup.here) {
            case BackupThere::Here::None:
                here = QStringLiteral("none here");
                break;
            case BackupThere::Here::Same:
                here = QStringLiteral("matches %1 by hash").arg(backup.hereAs);
                break;
            case BackupThere::Here::Different:
                here = QStringLiteral("DIFFERS from %1").arg(backup.hereAs);
                break;
            case BackupThere::Here::NotCompared:
                here =
                    QStringLiteral("same size as %1 (the remote keeps no hash)").arg(backup.hereAs);
                break;
        }
        text += QStringLiteral("  %1  %2  %3  %4\n")
                    .arg(backup.copy.path(), ReadableSize(backup.copy.file.size).rightJustified(9),
                         when(backup.copy.file.modified), here);
    }
    return text;
}
