#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Drive letters, the way Wine maps them: <application folder>/dosdevices/<letter>: is a link to,
// or a folder standing for, the root of that drive. A letter without an entry is a drive that
// does not exist, so every operation on its paths fails as on a missing drive.
class DriveMap {
public:
    explicit DriveMap(QString applicationFolder);

    // "E:\VH6\DATA" -> ".../dosdevices/e:/VH6/DATA". ".." stops at the drive's root, and a
    // component that exists in another letter case is found, as the drive's own file system would.
    // A native (absolute) path is returned unchanged; anything else names a place that cannot
    // exist, as a missing drive.
    QString toNative(const QString& drivePath) const;

    // The drive path of a native path inside a mapped drive, for messages; otherwise unchanged.
    QString toDrivePath(const QString& nativePath) const;

    QString devicesFolder() const;

    // A native path through a drive's entry of a drive map ("…/dosdevices/e:/VH6/DATA"): the
    // entry, and the components below it; nothing for a path through no drive.
    struct Split {
        QString driveRoot;
        QStringList below;
    };
    static std::optional<Split> splitAtDriveRoot(const QString& nativePath);

private:
    QString driveRoot(QChar letter) const;

    QString m_applicationFolder;
};
