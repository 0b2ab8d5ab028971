/*
 * Finds out from /proc whether other processes have a file open or locked, and who they are. A
 * file is matched by device and inode through each /proc/<pid>/fd entry, which stat follows to the
 * open file itself, and by inode alone in /proc/locks. RootWitness adds the processes that only
 * root may see, or reports that it cannot tell. A file that cannot be stat'ed counts as held by
 * nobody, in every function here. RealPath stands apart: it resolves a path that may not exist
 * yet.
 */
#include "OpenFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "OwnFiles.h"
#include "RootWitness.h"

#include <sys/stat.h>
#include <unistd.h>

bool IsOpenByAnotherProcess(const QString& path) {
    struct stat target {};
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return false;
    // A run that started as root sees what root sees; where that sight was lost, the file may
    // be held by anyone.
    const RootWitness::Sight sight = RootWitness::whoHas(path);
    // Without root's help the scan below sees only the processes this user may look into, so any
    // process the helper saw settles the answer at once.
    if (sight.kind == RootWitness::Sight::Kind::CannotTell || !sight.seen.isEmpty())
        return true;

    const QString self = QString::number(::getpid());
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : processes) {
        // Only the numeric entries of /proc are processes, and this process's own descriptors are
        // skipped.
        if (pid == self || pid.isEmpty() || !pid[0].isDigit())
            continue;
        const QString fdFolder = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
        const QStringList descriptors = QDir(fdFolder).entryList(QDir::AllEntries | QDir::System);
        for (const QString& fd : descriptors) {
            struct stat open {};
            const QByteArray link = QFile::encodeName(fdFolder + u'/' + fd);
            // stat follows the fd link to the open file, so a file opened through another name or
            // link still matches.
            if (::stat(link.constData(), &open) == 0 && open.st_dev == target.st_dev &&
                open.st_ino == target.st_ino)
                return true;
        }
    }
    return false;
}

bool IsOpenInThisProcess(const QString& path) {
    struct stat target {};
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return false;
    // A match means that some part of this process holds the very file that the name leads to now.
    const QString fdFolder = QStringLiteral("/proc/self/fd");
    for (const QString& fd : QDir(fdFolder).entryList(QDir::AllEntries | QDir::System)) {
        struct stat open {};
        if (::stat(QFile::encodeName(fdFolder + u'/' + fd).constData(), &open) == 0 &&
            FileIdentity::of(open) == FileIdentity::of(target))
            return true;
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
        // simplified() folds the column padding, so in the example above the pid is field 4 and
        // device:inode is field 5.
        if (fields.size() < 6 || fields.at(1) == "->")
            continue;
        // The leading ':' keeps inode 1090 from matching a field that ends in 131090; a lock held
        // by this process is not another's.
        if (fields.at(5).endsWith(inode) && fields.at(4) != self)
            return true;
    }
    return false;
}

namespace {

// The short program name the kernel keeps; empty where the process has ended or cannot be read.
QString programOf(const QString& pid) {
    QFile comm(QStringLiteral("/proc/") + pid + QStringLiteral("/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                          : QString();
}

QString describeProcess(const QString& pid, const QString& program) {
    struct stat owner {};
    // stat of /proc/<pid> gives the process's user as the folder's owner.
    const bool known =
        ::stat(QFile::encodeName(QStringLiteral("/proc/") + pid).constData(), &owner) == 0;
    // The process's folder under /proc is made as the process starts.
    const QString since =
        known ? QDateTime::fromSecsSinceEpoch(owner.st_mtime).toString(QStringLiteral("HH:mm"))
              : QString();
    // Gives, for example, "sqlite3 (process 4711, user office, since 09:30)"; the user and time
    // parts drop out together where /proc/<pid> is gone.
    return QStringLiteral("%1 (process %2%3%4)")
        .arg(program.isEmpty() ? QStringLiteral("a program") : program, pid,
             known ? QStringLiteral(", user ") + UserName(owner.st_uid) : QString(),
             known ? QStringLiteral(", since ") + since : QString());
}

}  // namespace

QList<Holder> HoldingProcesses(const QString& path) {
    struct stat target {};
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return {};
    const QString self = QString::number(::getpid());
    QStringList pids;
    // Each process is listed once, because its first matching descriptor ends the search in it.
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid == self || pid.isEmpty() || !pid[0].isDigit())
            continue;
        const QString fdFolder = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
        for (const QString& fd : QDir(fdFolder).entryList(QDir::AllEntries | QDir::System)) {
            struct stat open {};
            if (::stat(QFile::encodeName(fdFolder + u'/' + fd).constData(), &open) == 0 &&
                open.st_dev == target.st_dev && open.st_ino == target.st_ino) {
                pids.append(pid);
                break;
            }
        }
    }
    QFile locks(QStringLiteral("/proc/locks"));
    if (locks.open(QIODevice::ReadOnly)) {
        const QByteArray inode = ':' + QByteArray::number(quint64(target.st_ino));
        for (const QByteArray& line : locks.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Lock holders are merged with the processes found by descriptor, so a process that
            // both opens and locks the file appears once.
            if (fields.size() >= 6 && fields.at(1) != "->" && fields.at(5).endsWith(inode)) {
                const QString pid = QString::fromLatin1(fields.at(4));
                if (pid != self && !pids.contains(pid))
                    pids.append(pid);
            }
        }
    }
    QList<Holder> holders;
    for (const QString& pid : pids) {
        const QString program = programOf(pid);
        holders.append({program, describeProcess(pid, program)});
    }
    // Those that only root may see, where a run that started as root keeps root's sight.
    const RootWitness::Sight sight = RootWitness::whoHas(path);
    // CannotTell adds one entry with no program, so that callers still see that someone may be
    // hidden.
    if (sight.kind == RootWitness::Sight::Kind::CannotTell)
        holders.append(
            {QString(), QStringLiteral("a process this run cannot name: the helper that sees for "
                                       "root did not answer within %1 s, so the file may be held "
                                       "by another user's program")
                            .arg(RootWitness::kAnswerSeconds)});
    for (const RootWitness::Seen& process : sight.seen) {
        // Processes already found through /proc are not repeated.
        if (pids.contains(QString::number(process.pid)))
            continue;
        holders.append(
            {process.program,
             QStringLiteral("%1 (process %2, user %3, since %4)")
                 .arg(process.program.isEmpty() ? QStringLiteral("a program") : process.program,
                      QString::number(process.pid), UserName(process.uid),
                      QDateTime::fromSecsSinceEpoch(process.since)
                          .toString(QStringLiteral("HH:mm")))});
    }
    return holders;
}

// Only the descriptions, in the order in which HoldingProcesses found them.
QStringList HoldersOf(const QString& path) {
    QStringList described;
    for (const Holder& holder : HoldingProcesses(path))
        described.append(holder.description);
    return described;
}

QString RealPath(const QString& path) {
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    // Climbs until some part exists: for /srv/a/b/c where only /srv/a exists, rest becomes "/b/c"
    // and existing becomes "/srv/a".
    while (!existing.isEmpty() && existing != u"/" && !QFileInfo::exists(existing)) {
        rest = u'/' + QFileInfo(existing).fileName() + rest;
        existing = QFileInfo(existing).path();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    // Where even the existing part has no canonical path, the cleaned path is kept.
    return (canonical.isEmpty() ? existing : canonical) + rest;
}
