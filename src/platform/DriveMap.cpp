#include "DriveMap.h"

#include "FileNames.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

bool isDrivePath(const QString& path) {
    return path.size() >= 2 && path[1] == u':' && path[0].isLetter() && path[0].unicode() < 0x80;
}

}  // namespace

DriveMap::DriveMap(QString applicationFolder) : m_applicationFolder(std::move(applicationFolder)) {}

QString DriveMap::devicesFolder() const {
    return m_applicationFolder + QStringLiteral("/dosdevices");
}

std::optional<DriveMap::Split> DriveMap::splitAtDriveRoot(const QString& nativePath) {
    static const QRegularExpression entry(QStringLiteral("/dosdevices/[A-Za-z]:(?=/|$)"));
    QRegularExpressionMatch last;
    for (QRegularExpressionMatchIterator it = entry.globalMatch(nativePath); it.hasNext();)
        last = it.next();
    if (!last.hasMatch())
        return std::nullopt;
    return Split{nativePath.left(last.capturedEnd()),
                 nativePath.mid(last.capturedEnd()).split(u'/', Qt::SkipEmptyParts)};
}

QString DriveMap::driveRoot(QChar letter) const {
    const QString wanted = QString(letter.toLower()) + u':';
    return devicesFolder() + u'/' + FileNames::resolveInFolder(devicesFolder(), wanted);
}

QString DriveMap::toNative(const QString& drivePath) const {
    if (!isDrivePath(drivePath)) {
        if (drivePath.startsWith(u'/'))
            return drivePath;
        // Not a path on any drive: a place that cannot exist, so that it fails as a missing
        // drive does, and never a path relative to wherever the program runs.
        return devicesFolder() + QStringLiteral("/?:/") +
               QString(drivePath).replace(u'\\', u'_').replace(u'/', u'_');
    }

    QStringList parts;
    const QStringList components =
        drivePath.mid(2).split(QRegularExpression(QStringLiteral("[\\\\/]")));
    for (const QString& component : components) {
        if (component.isEmpty() || component == u'.')
            continue;
        if (component == QStringLiteral("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(component);
    }

    QString native = driveRoot(drivePath[0]);
    for (const QString& part : parts)
        native += u'/' + FileNames::resolveInFolder(native, part);
    // A trailing separator names a folder; keep it so that joining after it stays a join.
    if (!parts.isEmpty() && (drivePath.endsWith(u'\\') || drivePath.endsWith(u'/')))
        native += u'/';
    return native;
}

QString DriveMap::toDrivePath(const QString& nativePath) const {
    const QFileInfo target(nativePath);
    // A file that does not exist yet has no canonical path; its folder has.
    QString canonical = target.canonicalFilePath();
    if (canonical.isEmpty()) {
        const QString folder = QFileInfo(target.absolutePath()).canonicalFilePath();
        if (folder.isEmpty())
            return nativePath;
        canonical =
            folder + (folder.endsWith(u'/') ? QString() : QStringLiteral("/")) + target.fileName();
    }

    // The deepest root wins: a drive may stand for a folder inside another drive.
    const QDir devices(devicesFolder());
    const QStringList entries = devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QString bestLetter;
    QString bestRest;
    qsizetype bestLength = -1;
    for (const QString& entry : entries) {
        if (entry.size() != 2 || entry[1] != u':' || !entry[0].isLetter())
            continue;
        const QString root = QFileInfo(devices.filePath(entry)).canonicalFilePath();
        if (root.isEmpty() || root.size() <= bestLength)
            continue;
        const QString prefix = root.endsWith(u'/') ? root : root + u'/';
        if (canonical != root && !canonical.startsWith(prefix))
            continue;
        bestLetter = entry.left(1).toUpper();
        bestRest = canonical == root ? QString() : canonical.mid(prefix.size());
        bestLength = root.size();
    }
    if (bestLength < 0)
        return nativePath;
    bestRest.replace(u'/', u'\\');
    return bestLetter + QStringLiteral(":\\") + bestRest;
}
