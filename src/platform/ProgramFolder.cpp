#include "ProgramFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString ProgramFolder(const QString& startedAs) {
    QString path = startedAs;
    if (!path.contains(u'/')) {
        const QString found = QStandardPaths::findExecutable(path);
        if (!found.isEmpty())
            path = found;
    }
    // cleanPath, not canonicalPath: the link's own folder, not its target's.
    return QDir::cleanPath(QFileInfo(path).absolutePath());
}
