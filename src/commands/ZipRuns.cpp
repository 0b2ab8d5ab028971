#include "ZipRuns.h"

#include "archive/ZipComponent.h"
#include "platform/DriveMap.h"

#include <QFile>

qint32 CreateArchiveAt(CommandContext& context, const QString& archive, const QString& sourceFolder,
                       const QString& fileName, const QStringList& extraFiles) {
    const CreateRequest request{context.drives.toNative(archive),
                                context.drives.toNative(sourceFolder), fileName, extraFiles};
    QFile::remove(request.archivePath);
    return RunZipGuarded([&] { return context.zip.CreateArchive(request); });
}

qint32 ExtractArchiveFrom(CommandContext& context, const QString& archive, const QString& fileName,
                          const QString& targetFolder) {
    const ExtractRequest request{archive, fileName, targetFolder};
    return RunZipGuarded([&] { return context.zip.ExtractArchive(request); });
}
