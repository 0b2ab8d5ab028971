/*
 * Opens, removes and describes files through descriptors, so that each step acts on the object an
 * earlier step examined rather than on whatever a name leads to by then. OpenFolder descends below
 * a drive root one openat at a time. RemoveOwnEntry opens the parent folder and passes a FileAt to
 * RemoveOwnTree, which checks ownership and identity, empties a folder through EmptyOwnFolder and
 * removeChildren, and calls back into RemoveOwnTree for each subfolder. Ownership means the
 * effective uid, or a file system type that records no owners. The naming helpers turn uids, gids,
 * modes and errno into the text that failures carry.
 */
#include "OwnFiles.h"

#include "DriveMap.h"
#include "OpenFiles.h"
#include "SystemFailure.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

namespace {

// O_DIRECTORY refuses anything but a folder and O_NOFOLLOW refuses a link at the last step, with
// ELOOP or ENOTDIR as the failure.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Every refusal that is not a system error is reported as EPERM, with the entry's name decoded for
// the message.
Failure notOurs(const QByteArray& name, const char* why) {
    return Failure{EPERM,
                   QStringLiteral("%1: %2").arg(QFile::decodeName(name), QString::fromLatin1(why))};
}

// Everything inside the folder fd, which the caller has proved is ours.
Result<void> removeChildren(int fd, dev_t device) {
    // The names are read first: removing while reading may skip entries.
    std::vector<QByteArray> names;
    {
        // fdopendir takes ownership of the descriptor it is given and closedir closes it, so a
        // duplicate is listed to keep fd open for the unlinks below. The duplicate shares fd's
        // read offset, which is why the listing is rewound first.
        const int listed = DuplicateDescriptor(fd);
        if (listed < 0)
            return SystemFailure(errno);
        DIR* dir = ::fdopendir(listed);
        if (!dir) {
            ::close(listed);
            return SystemFailure(errno);
        }
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    for (const QByteArray& name : names) {
        struct stat st {};
        // An entry that vanished after the listing is skipped, not treated as a failure.
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // A folder on a different device than the one being emptied is a mount point, so the
            // walk stops rather than cross it.
            if (st.st_dev != device)
                return notOurs(name, "lies on another device");
            // Mutual recursion: RemoveOwnTree empties this subfolder through EmptyOwnFolder, which
            // comes back here, so the stack grows with the tree's depth.
            if (Result<void> removed = RemoveOwnTree({fd, name}); !removed)
                return removed;
        } else if (::unlinkat(fd, name.constData(), 0) != 0 && errno != ENOENT) {
            return SystemFailure(errno);
        }
    }
    return {};
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    // Without this guard, self-assignment would close the descriptor and then keep its number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int DuplicateDescriptor(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

Result<Descriptor> OpenFolder(const QString& path) {
    const std::optional<DriveMap::Split> drive = DriveMap::splitAtDriveRoot(path);
    if (!drive) {
        // With no drive split, the kernel follows links in every step but the last.
        const int fd = ::open(QFile::encodeName(path).constData(), kFolderFlags);
        if (fd < 0)
            return SystemFailure(errno);
        return Descriptor(fd);
    }
    // A drive's entry is a link by design, like the settings file the host's own configuration:
    // it is followed once, on purpose, to the drive's folder. Below it, no step follows a link.
    int fd = ::open(QFile::encodeName(drive->driveRoot).constData(), kFolderFlags & ~O_NOFOLLOW);
    if (fd < 0)
        return SystemFailure(errno);
    Descriptor folder(fd);
    // Each step opens the next name under the previous descriptor; assigning to folder closes the
    // step just left.
    for (const QString& name : drive->below) {
        fd = ::openat(folder.get(), QFile::encodeName(name).constData(), kFolderFlags);
        if (fd < 0)
            return SystemFailure(errno);
        folder = Descriptor(fd);
    }
    return folder;
}

QByteArray FileSystemTypeOf(int fd) {
    QFile info(QStringLiteral("/proc/self/fdinfo/") + QString::number(fd));
    if (!info.open(QIODevice::ReadOnly))
        return {};
    QByteArray mount;
    for (const QByteArray& line : info.readAll().split('\n')) {
        // "mnt_id:" is seven bytes, so mid(7) keeps the number after it.
        if (line.startsWith("mnt_id:"))
            mount = line.mid(7).trimmed();
    }
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (mount.isEmpty() || !mounts.open(QIODevice::ReadOnly))
        return {};
    return MountTypeIn(mounts.readAll(), mount.toInt());
}

QByteArray MountTypeIn(const QByteArray& mountinfo, int mountId) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - fuseblk /dev/sdb1 rw,…": the id first, the
    // type after the lone dash that ends the optional fields.
    for (const QByteArray& line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // A mountinfo line has six fixed fields before the optional ones, plus the dash, type and
        // source, hence at least nine fields.
        if (fields.size() < 9 || fields.first().toInt() != mountId)
            continue;
        // The search starts at index 6, where the optional fields begin; in the example the dash
        // is field 7 and "fuseblk" field 8.
        const qsizetype dash = fields.indexOf("-", 6);
        return dash > 0 && dash + 1 < fields.size() ? fields.at(dash + 1) : QByteArray();
    }
    return {};
}

bool OwnedByThisUser(int fd, const struct stat& st) {
    if (st.st_uid == ::geteuid())
        return true;
    struct statfs fs {};
    // If the file system cannot be asked about, the file is not counted as this user's.
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x4d44UL:      // FAT
        case 0x2011bab0UL:  // exFAT
        case 0x7366746eUL:  // NTFS
        case 0x5346544eUL:  // NTFS (ntfs-3g's kernel name)
            return true;
        case 0x65735546UL:  // FUSE: ntfs-3g and exfat-fuse have no owners; sshfs, bindfs have
            return FileSystemTypeOf(fd) == "fuseblk";
        default:
            return false;
    }
}

Result<Descriptor> OpenToRead(const FileAt& entry, struct stat& st) {
    const int fd = ::openat(entry.folder, entry.name.constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return SystemFailure(errno);
    // Wrapped before fstat so that a failing fstat still closes the file.
    Descriptor file(fd);
    if (::fstat(fd, &st) != 0)
        return SystemFailure(errno);
    return file;
}

Result<Descriptor> OpenSharedFile(const QString& path, int access) {
    const QByteArray name = QFile::encodeName(path);
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    // O_EXCL tells a new file from an existing one, so only a file made here gets its group and
    // mode set.
    int fd = ::open(name.constData(), access | O_CREAT | O_EXCL | kFlags, 0600);
    if (fd >= 0) {
        struct stat folder {};
        const bool shared =
            ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) == 0 &&
            (folder.st_mode & S_IWGRP);
        if (shared)
            TryGiveGroup(fd, folder.st_gid);
        ::fchmod(fd, shared ? 0660 : 0640);
    } else if (errno == EEXIST) {
        // An existing name is opened as it is; O_NOFOLLOW refuses a link there with ELOOP.
        fd = ::open(name.constData(), access | kFlags);
    }
    if (fd < 0)
        return SystemFailure(errno);
    Descriptor file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return SystemFailure(errno);
    if (!S_ISREG(st.st_mode))
        return Failure{ENXIO, QStringLiteral("it is not a regular file")};
    return file;
}

bool TryGiveGroup(int fd, gid_t group) {
    return ::fchown(fd, uid_t(-1), group) == 0;
}

QString UserName(uid_t uid) {
    // Where the lookup fails or finds nothing, the number is returned as text: an unknown uid 1000
    // gives "1000".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString GroupName(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

QString AccessCause(int error, const QString& path) {
    const QString real = RealPath(path);
    QString cause = real + QStringLiteral(": ") + SystemReason(error);
    if (error != EACCES && error != EPERM)
        return cause;
    // The first folder on the way that may not be entered, else the file itself.
    QString denying = real;
    const QStringList parts = real.split(u'/', Qt::SkipEmptyParts);
    QString folder;
    // Only the folders are checked, not the last part: for /srv/a/f that is /srv and then /srv/a.
    // AT_EACCESS tests the effective ids, as opening does.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder += u'/' + parts[i];
        if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), X_OK, AT_EACCESS) != 0 &&
            errno == EACCES) {
            // The first folder denying search is blamed; if none does, the file itself is
            // described.
            denying = folder;
            break;
        }
    }
    const QString whose = WhoseAndWho(denying);
    return whose.isEmpty() ? cause : cause + QStringLiteral(": ") + whose;
}

QString WhoseAndWho(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QStringLiteral("%1 belongs to %2 and the group %3, mode %4; this run works as %5")
        .arg(path, UserName(st.st_uid), GroupName(st.st_gid),
             QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0'), UserName(::geteuid()));
}

QString DescriptorPath(int fd) {
    return QStringLiteral("/proc/self/fd/") + QString::number(fd);
}

Result<void> EmptyOwnFolder(int folder) {
    struct stat st {};
    if (::fstat(folder, &st) != 0)
        return SystemFailure(errno);
    // The folder's own device bounds the walk, so nothing below it on another mount is removed.
    return removeChildren(folder, st.st_dev);
}

Result<void> RemoveOwnEntry(const QString& path) {
    const QFileInfo info(path);
    Result<Descriptor> folder = OpenFolder(info.absolutePath());
    if (!folder)
        return folder.failure();
    // A relative path is resolved against the working directory; only the last step is left for
    // RemoveOwnTree to examine.
    return RemoveOwnTree({folder->get(), QFile::encodeName(info.fileName())});
}

Result<void> RemoveOwnTree(const FileAt& entry) {
    struct stat st {};
    if (::fstatat(entry.folder, entry.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result<void>() : Result<void>(SystemFailure(errno));
    // Here the file system type is read from the parent folder's descriptor, since the entry is
    // not yet open.
    if (!OwnedByThisUser(entry.folder, st))
        return notOurs(entry.name, "belongs to another user");
    if (S_ISREG(st.st_mode)) {
        if (::unlinkat(entry.folder, entry.name.constData(), 0) != 0 && errno != ENOENT)
            return SystemFailure(errno);
        return {};
    }
    if (!S_ISDIR(st.st_mode))
        return notOurs(entry.name, "is neither a file nor a folder");
    const int fd = ::openat(entry.folder, entry.name.constData(), kFolderFlags);
    if (fd < 0)
        return notOurs(entry.name, "cannot be opened as a folder");
    const Descriptor folder(fd);
    // What was looked at is what was opened: not a folder swapped in between.
    struct stat opened {};
    // Same device and inode as the entry examined, and still this user's, or the folder is left
    // alone.
    if (::fstat(fd, &opened) != 0 || FileIdentity::of(opened) != FileIdentity::of(st) ||
        !OwnedByThisUser(fd, opened))
        return notOurs(entry.name, "changed while it was looked at");
    if (Result<void> emptied = EmptyOwnFolder(fd); !emptied)
        return emptied;
    struct stat again {};
    // The name is checked again before rmdir, so a folder swapped in while this one was emptied is
    // never removed.
    if (::fstatat(entry.folder, entry.name.constData(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
        FileIdentity::of(again) != FileIdentity::of(opened))
        return notOurs(entry.name, "changed while it was emptied");
    if (::unlinkat(entry.folder, entry.name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return SystemFailure(errno);
    return {};
}
