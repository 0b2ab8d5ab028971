/*
 * Matches file names regardless of letter case: resolveInFolder returns an existing exact name,
 * else the first case-insensitive match in name order, else the name unchanged.
 */
#include "FileNames.h"

#include <QDir>
#include <QFileInfo>

namespace FileNames {

QString resolveInFolder(const QString& folder, const QString& name) {
    if (name.isEmpty() || QFileInfo::exists(folder + u'/' + name))
        return name;
    const QStringList entries = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        if (same(entry, name))
            return entry;
    }
    return name;
}

QString bareName(const QString& path) {
    // A path with neither separator gives -1, so the whole path is the name.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

bool same(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

}  // namespace FileNames
