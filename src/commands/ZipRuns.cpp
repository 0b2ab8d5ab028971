#include "ZipRuns.h"

#include "UserInterface.h"
#include "platform/OpenFiles.h"

#include "BackupNames.h"
#include "archive/ZipComponent.h"
#include "platform/DriveMap.h"
#include "platform/Probes.h"
#include "platform/SystemFailure.h"

#include <QFile>
#include <QFileInfo>

qint32 CreateArchiveAt(CommandContext& context, const QString& archive, const QString& sourceFolder,
                       const QString& fileName, const QStringList& extraFiles) {
    const CreateRequest request{context.drives.toNative(archive),
                                context.drives.toNative(sourceFolder), fileName, extraFiles};
    QFile::remove(request.archivePath);
    return RunZipGuarded([&] { return context.zip.CreateArchive(request); });
}

std::optional<QString> PickFreeNameOn(CommandContext& context, const QString& baseName) {
    return PickFreeName(baseName, [&context](const QString& path) {
        const QString native = context.drives.toNative(path);
        // Whatever lies at the name takes it (a folder, a FIFO, a link that leads nowhere): one
        // that is not a file would otherwise be picked again each time the name is found taken.
        const QFileInfo there(native);
        return context.probes.fileExists(native) || there.exists() || there.isSymLink();
    });
}

qint32 CreateNewArchive(CommandContext& context, QString& archive, const QString& sourceFolder,
                        const QString& fileName) {
    return CreateNewArchive(context, context.zip, archive, {{}, sourceFolder, fileName});
}

qint32 CreateNewArchive(CommandContext& context, ZipComponent& zip, QString& archive,
                        CreateRequest request) {
    request.archivePath = context.drives.toNative(archive);
    request.sourceFolder = context.drives.toNative(request.sourceFolder);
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
    const QFileInfo file(context.drives.toNative(drivePath));
    return {drivePath, file.canonicalFilePath(), file.size(), verified};
}

QString FileDetail(const QString& label, const RunOutcome::File& file) {
    QString line = QStringLiteral("%1: %2 (%3), %4")
                       .arg(label, file.drivePath, file.realPath, ReadableSize(file.size));
    if (file.verified)
        line += QStringLiteral(", verified");
    return line;
}

QString FileDetail(CommandContext& context, const QString& label, const QString& drivePath,
                   bool verified) {
    return FileDetail(label, MadeFileOf(context, drivePath, verified));
}

qint32 ExtractArchiveFrom(CommandContext& context, const QString& archive, const QString& fileName,
                          const QString& targetFolder, const QStringList& alongside) {
    const ExtractRequest request{archive, fileName, targetFolder, alongside};
    return RunZipGuarded([&] { return context.zip.ExtractArchive(request); });
}

void TellHolders(CommandContext& context, const QString& database) {
    bool named = false;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString file = database + QLatin1String(suffix);
        for (const QString& holder : HoldersOf(file)) {
            context.user.detail(
                QStringLiteral("Cause: %1 is in use by %2").arg(RealPath(file), holder),
                LineKind::Cause);
            named = true;
        }
    }
    if (!named)
        context.user.detail(QStringLiteral("Cause: %1 is in use by another user or program, "
                                           "which this run cannot name")
                                .arg(RealPath(database)),
                            LineKind::Cause);
}
