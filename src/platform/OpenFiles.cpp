#include "OpenFiles.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

bool IsOpenByAnotherProcess(const QString& path) {
    struct stat target {};
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return false;

    const QString self = QString::number(::getpid());
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : processes) {
        if (pid == self || pid.isEmpty() || !pid[0].isDigit())
            continue;
        const QString fdFolder = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
        const QStringList descriptors = QDir(fdFolder).entryList(QDir::AllEntries | QDir::System);
        for (const QString& fd : descriptors) {
            struct stat open {};
            const QByteArray link = QFile::encodeName(fdFolder + u'/' + fd);
            if (::stat(link.constData(), &open) == 0 && open.st_dev == target.st_dev &&
                open.st_ino == target.st_ino)
                return true;
        }
    }
    return false;
}
