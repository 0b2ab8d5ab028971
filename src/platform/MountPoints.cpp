/*
 * Tells whether a folder lies under a mount point that fstab or an administrator's mount unit
 * names but that nothing is mounted on now. Both tables are read into sets of cleaned paths, and a
 * table file that cannot be opened counts as empty. The folder's longest known mount point is then
 * checked against the mount points that mountinfo lists.
 */
#include "MountPoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// A path as the tables write it: blanks and the like as three octal digits after a backslash.
QString unescaped(const QByteArray& field) {
    QByteArray plain;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Three more bytes must follow the backslash: "\040" becomes a blank, and a backslash that
        // is not followed by three octal digits below 256 is kept as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool octal = false;
            const int code = field.mid(i + 1, 3).toInt(&octal, 8);
            if (octal && code < 256) {
                plain.append(char(code));
                i += 3;
                continue;
            }
        }
        plain.append(field[i]);
    }
    return QDir::cleanPath(QFile::decodeName(plain));
}

QList<QByteArray> linesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().split('\n');
}

QSet<QString> knownMountPoints(const MountTables& tables) {
    QSet<QString> known;
    for (const QByteArray& line : linesOf(tables.fstab)) {
        // simplified() turns tabs and runs of blanks into single blanks, so fields[1] is the mount
        // point; entries whose second field does not start with '/' are skipped.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 3 || fields[0].startsWith('#') || !fields[1].startsWith('/'))
            continue;
        known.insert(unescaped(fields[1]));
    }
    for (const QString& folder : tables.unitFolders) {
        for (const QFileInfo& unit :
             QDir(folder).entryInfoList({QStringLiteral("*.mount")}, QDir::Files)) {
            for (const QByteArray& line : linesOf(unit.filePath())) {
                const QByteArray trimmed = line.trimmed();
                // Only the Where= line of a unit gives its mount point; every other line of the
                // unit is ignored.
                if (trimmed.startsWith("Where="))
                    known.insert(QDir::cleanPath(QFile::decodeName(trimmed.mid(6).trimmed())));
            }
        }
    }
    return known;
}

QSet<QString> mountedNow(const MountTables& tables) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the fifth field.
    QSet<QString> mounted;
    for (const QByteArray& line : linesOf(tables.mounted)) {
        // mountinfo separates its fields by single blanks and escapes any blanks inside paths, so
        // a plain split is enough.
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4)
            mounted.insert(unescaped(fields[4]));
    }
    return mounted;
}

bool liesUnder(const QString& path, const QString& mountPoint) {
    return path == mountPoint || mountPoint == u"/" || path.startsWith(mountPoint + u'/');
}

}  // namespace

QString UnmountedMountPointOf(const QString& folder, const MountTables& tables) {
    // A folder that does not exist has no canonical path, so its cleaned absolute path is used
    // instead.
    QString path = QFileInfo(folder).canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QString known;
    for (const QString& point : knownMountPoints(tables)) {
        // The longest matching point wins: for /mnt/backup/data with / and /mnt/backup known,
        // /mnt/backup is chosen.
        if (liesUnder(path, point) && point.size() > known.size())
            known = point;
    }
    if (known.isEmpty())
        return {};
    for (const QString& point : mountedNow(tables)) {
        // Something mounted at that point or deeper, over the path, means the folder lies on a
        // mounted file system; a shorter mount such as / does not count.
        if (liesUnder(path, point) && point.size() >= known.size())
            return {};
    }
    return known;
}
