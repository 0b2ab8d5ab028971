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

bool IsLockedByAnotherProcess(const QString& path) {
    struct stat target {};
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // "1: POSIX  ADVISORY  READ 1234 08:01:131090 1073741824 1073742335"; lines with "->" wait
    // for a lock. The device there is the file system's own, which some (overlays, subvolumes)
    // report otherwise to stat: the inode alone decides, and a stranger's lock on a namesake
    // inode elsewhere only makes the file look busy.
    const QByteArray inode = ':' + QByteArray::number(quint64(target.st_ino));
    const QByteArray self = QByteArray::number(::getpid());
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) == "->")
            continue;
        if (fields.at(5).endsWith(inode) && fields.at(4) != self)
            return true;
    }
    return false;
}
