#include "ReplaceFile.h"

#include "SystemFailure.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// The regular file at entry, opened without following a link; EPERM where it is not the file
// expected.
Result<Descriptor> openOwnFile(const FileAt& entry, const FileIdentity* expected) {
    struct stat st {};
    Result<Descriptor> file = OpenToRead(entry, st);
    if (!file)
        return FileOperationFailure(file.failure().number);
    const int fd = file->get();
    // A file the run made and has since given its owner is known by its identity alone.
    const bool ours = expected ? FileIdentity::of(st) == *expected : OwnedByThisUser(fd, st);
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !ours)
        return FileOperationFailure(EPERM);
    return file;
}

}  // namespace

Result<FileIdentity> IdentityOfOwnFile(const FileAt& entry) {
    Result<Descriptor> file = openOwnFile(entry, nullptr);
    if (!file)
        return file.failure();
    struct stat st {};
    ::fstat(file->get(), &st);
    return FileIdentity::of(st);
}

Result<void> ReplaceFile(const FileAt& replacement, const FileIdentity& expected,
                         const QString& target) {
    Result<Descriptor> file = openOwnFile(replacement, &expected);
    if (!file)
        return file.failure();
    const QFileInfo targetInfo(target);
    Result<Descriptor> folder = OpenFolder(targetInfo.absolutePath());
    if (!folder)
        return FileOperationFailure(folder.failure().number);
    const QByteArray name = QFile::encodeName(targetInfo.fileName());
    struct stat old {};
    if (::fstatat(folder->get(), name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only a regular file is replaced: a link put at its name must not be.
        if (!S_ISREG(old.st_mode))
            return FileOperationFailure(EPERM);
        // Owner first: giving a file away may clear its set-id bits, which fchmod puts back. A
        // file that its owner could no longer write must not take the place of theirs.
        if (::fchown(file->get(), old.st_uid, old.st_gid) != 0)
            return FileOperationFailure(errno);
        ::fchmod(file->get(), old.st_mode & 07777);
    }
    if (::fsync(file->get()) != 0)
        return FileOperationFailure(errno);
    if (::renameat(replacement.folder, replacement.name.constData(), folder->get(),
                   name.constData()) != 0)
        return FileOperationFailure(errno);
    (void)::fsync(folder->get());
    return {};
}

bool RenameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the atomic form: a second link is refused where the name is taken.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return true;
    }
    if (errno == EEXIST)
        return false;
    // Nor links (FAT): the last look is as close as this file system lets one come.
    struct stat there {};
    if (::lstat(to, &there) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from, to) == 0;
}

Result<void> GiveOwnerOf(const QString& target, const FileAt& file) {
    struct stat old {};
    if (::lstat(QFile::encodeName(target).constData(), &old) != 0 || !S_ISREG(old.st_mode))
        return {};
    Result<Descriptor> opened = openOwnFile(file, nullptr);
    if (!opened)
        return opened.failure();
    if (::fchown(opened->get(), old.st_uid, old.st_gid) != 0)
        return FileOperationFailure(errno);
    return {};
}

bool MayGiveOwnerOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    return MayGiveOwnerAndGroup(st);
}

bool MayGiveOwnerAndGroup(const struct stat& st) {
    if (::geteuid() == 0)
        return true;
    if (st.st_uid != ::geteuid())
        return false;
    if (st.st_gid == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(std::max(count, 0)));
    if (count > 0 && ::getgroups(count, groups.data()) == count)
        return std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
    return false;
}

mode_t CurrentUmask() {
    // umask() can only be read by setting it, and the setting is the whole process's.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool octal = false;
                const uint mask = line.mid(6).trimmed().toUInt(&octal, 8);
                if (octal)
                    return mode_t(mask & 0777);
            }
        }
    }
    return 022;
}

Result<void> FlushToDevice(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return SystemFailure(errno);
    const int synced = ::fsync(fd);
    const int syncError = errno;
    ::close(fd);
    if (synced != 0)
        return SystemFailure(syncError);
    return {};
}
