/*
 * Wraps the zip component's create, test and extract runs for the commands. It converts drive
 * paths to native ones through the context's drive map and takes the passphrase from the shared
 * state's key. Every run goes through RunZipGuarded, so a thrown exception becomes result 999
 * while a program stop still propagates. New archives get their names from PickFreeNameOn, and a
 * create run can move to a fresh name through the nextName callback, which updates the caller's
 * archive string in place. The remaining helpers describe made files for the outcome, name
 * processes holding a database, and word the prompt and refusal for unencrypted archives.
 */
#include "ZipRuns.h"

#include "SharedState.h"
#include "UserInterface.h"
#include "platform/OpenFiles.h"

#include "BackupNames.h"
#include "archive/ZipComponent.h"
#include "platform/DriveMap.h"
#include "platform/Probes.h"
#include "platform/SystemFailure.h"

#include <QFile>
#include <QFileInfo>

// The key is asked separately for new archives (forNew) and for reading existing ones
// (forReading); every create run here takes its passphrase through this function.
Secret PassphraseForNew(const CommandContext& context) {
    return context.state.Key.forNew();
}

// The component is passed in rather than taken from the context, so a caller can test through a
// component other than context.zip.
qint32 TestArchiveOf(CommandContext& context, ZipComponent& zip, const QString& archive) {
    return RunZipGuarded([&] { return zip.TestArchive(archive, context.state.Key.forReading()); });
}

qint32 CreateArchiveAt(CommandContext& context, const QString& archive, const QString& sourceFolder,
                       const QString& fileName, const QStringList& extraFiles) {
    // Both paths are converted to native form before the request is built; fileName and extraFiles
    // go in as given.
    CreateRequest request{context.drives.toNative(archive), context.drives.toNative(sourceFolder),
                          fileName, extraFiles};
    request.passphrase = PassphraseForNew(context);
    // The return value of remove is ignored; whether a file still lying there matters is left to
    // CreateArchive.
    QFile::remove(request.archivePath);
    return RunZipGuarded([&] { return context.zip.CreateArchive(request); });
}

std::optional<QString> PickFreeNameOn(CommandContext& context, const QString& baseName) {
    return PickFreeName(baseName, [&context](const QString& path) {
        const QString native = context.drives.toNative(path);
        // Whatever lies at the name takes it (a folder, a FIFO, a link that leads nowhere): one
        // that is not a file would otherwise be picked again each time the name is found taken.
        const QFileInfo there(native);
        // QFileInfo::exists follows links, so a link whose target is missing counts as taken only
        // through isSymLink.
        return context.probes.fileExists(native) || there.exists() || there.isSymLink();
    });
}

qint32 CreateNewArchive(CommandContext& context, QString& archive, const QString& sourceFolder,
                        const QString& fileName) {
    // Delegates with the context's own component and a request whose archive path is still empty
    // (the first member); the overload below fills it in.
    return CreateNewArchive(context, context.zip, archive, {{}, sourceFolder, fileName});
}

qint32 CreateNewArchive(CommandContext& context, ZipComponent& zip, QString& archive,
                        CreateRequest request) {
    // The request's source folder arrives as a drive path and is converted here, together with the
    // archive path and the passphrase.
    request.archivePath = context.drives.toNative(archive);
    request.sourceFolder = context.drives.toNative(request.sourceFolder);
    request.passphrase = PassphraseForNew(context);
    // When the component asks for another name, the next free one after archive is picked, stored
    // in the caller's archive so the caller learns the final name, and returned in native form. An
    // empty string means no free name was found. archive is captured by reference, so the callback
    // is only valid during this call.
    request.nextName = [&](const QString&) {
        const std::optional<QString> next = PickFreeNameOn(context, archive);
        if (!next)
            return QString();
        archive = *next;
        return context.drives.toNative(archive);
    };
    return RunZipGuarded([&] { return zip.CreateArchive(request); });
}

RunOutcome::File MadeFileOf(CommandContext& context, const QString& drivePath, bool verified) {
    const QString native = context.drives.toNative(drivePath);
    const QFileInfo file(native);
    // What the file is, not what the settings asked for: a .bak is no zip, and an archive read
    // is whatever it was made as.
    const bool encrypted = context.zip.SealingOf(native, {}) == Sealing::Refuses;
    // canonicalFilePath is empty and size is 0 when the file no longer exists, so a vanished file
    // still yields an entry.
    return {drivePath, file.canonicalFilePath(), file.size(), verified, encrypted};
}

QString FileDetail(const QString& label, const RunOutcome::File& file) {
    // Example: label "Archive", drive path E:\a.zip, real path /mnt/usb/a.zip and a 71.2 MB size
    // give "Archive: E:\a.zip (/mnt/usb/a.zip), 71.2 MB"; then ", verified" and ", encrypted"
    // follow in that order when set.
    QString line = QStringLiteral("%1: %2 (%3), %4")
                       .arg(label, file.drivePath, file.realPath, ReadableSize(file.size));
    if (file.verified)
        line += QStringLiteral(", verified");
    if (file.encrypted)
        line += QStringLiteral(", encrypted");
    return line;
}

QString FileDetail(CommandContext& context, const QString& label, const QString& drivePath,
                   bool verified) {
    return FileDetail(label, MadeFileOf(context, drivePath, verified));
}

qint32 ExtractArchiveFrom(CommandContext& context, const QString& archive, const QString& fileName,
                          const QString& targetFolder, const QStringList& alongside) {
    // Unlike the create runs, the archive and target folder are used as given with no drive-map
    // conversion, and the passphrase is the reading one.
    const ExtractRequest request{archive, fileName, targetFolder, alongside,
                                 context.state.Key.forReading()};
    return RunZipGuarded([&] { return context.zip.ExtractArchive(request); });
}

void TellHolders(CommandContext& context, const QString& database) {
    bool named = false;
    // The empty suffix checks the database itself; the others are the rollback journal,
    // write-ahead log and shared-memory files that may lie beside it.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString file = database + QLatin1String(suffix);
        // Each holder of each file gets its own Cause line, and named records whether any holder
        // was found.
        for (const QString& holder : HoldersOf(file)) {
            context.user.detail(
                QStringLiteral("Cause: %1 is in use by %2").arg(RealPath(file), holder),
                LineKind::Cause);
            named = true;
        }
    }
    // When no holder of any of the four files was found, one generic Cause line still explains the
    // failure, naming only the database.
    if (!named)
        context.user.detail(QStringLiteral("Cause: %1 is in use by another user or program, "
                                           "which this run cannot name")
                                .arg(RealPath(database)),
                            LineKind::Cause);
}

bool UnsealedAccepted(CommandContext& context, const QString& shown) {
    return context.user.confirmUnsealed(
        QStringLiteral("%1 is not encrypted, although every backup made here is. An archive put "
                       "on the drive by someone else looks just so. Do you want to use it all the "
                       "same?")
            .arg(shown),
        QStringLiteral("Archive not encrypted"));
}

// With notDone "restored", the text reads "...it was not restored. Where you know...", and it
// points at the --unsealed option.
QString UnsealedRefusal(const QString& shown, const QString& notDone) {
    return QStringLiteral(
               "%1 is not encrypted, although every backup made here is: it was not "
               "%2. Where you know where it comes from, take it with --unsealed.")
        .arg(shown, notDone);
}
