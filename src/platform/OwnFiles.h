#pragma once

#include "Failure.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// Files in folders that other users may write: reached through descriptors, never by a name
// someone else can change between two steps.

// The same device and inode are the same file, whatever its name is now.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    static FileIdentity of(const struct stat& st) { return {st.st_dev, st.st_ino}; }
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A descriptor that closes itself.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A second descriptor of the same open file, closed on exec like every descriptor the program
// opens: a child inherits standard input, output and error only.
int DuplicateDescriptor(int fd);

// A folder opened without following a link at its last step.
Result<Descriptor> OpenFolder(const QString& path);

// A name inside a folder held by its descriptor: the name can only ever mean a file in that
// folder.
struct FileAt {
    int folder = -1;
    QByteArray name;
};

// Whether the file open at fd belongs to this process's user. On a file system that records no
// owners (FAT, exFAT, NTFS: every file shows the owner the mount gives, and there are no links)
// nothing tells one user's files from another's, and every file counts as this user's. FUSE
// counts so only as fuseblk (NTFS, exFAT); sshfs, bindfs and rclone mounts have owners.
bool OwnedByThisUser(int fd, const struct stat& st);

// The type of the file system that the file open at fd lies on, as /proc/self/mountinfo names
// it ("ext4", "fuseblk", "fuse.sshfs"); empty where it cannot be told.
QByteArray FileSystemTypeOf(int fd);
// The type of the mount with that id in the text of a mountinfo file.
QByteArray MountTypeIn(const QByteArray& mountinfo, int mountId);

// Opens the file at entry to read, never through a link and never waiting on a FIFO, and gives
// what fstat says of it; errno as the failure's number.
Result<Descriptor> OpenToRead(const FileAt& entry, struct stat& st);

// Opens, or makes, a file that every run of the host folder shares (the lock, the history), with
// access (O_RDWR, O_RDONLY, O_WRONLY | O_APPEND): never through a link, and only a regular file
// (a FIFO or a device put at its name is refused, never waited on). A new file gets the folder's
// group and mode 0660 where the folder is group-writable, else 0640: never open to all.
Result<Descriptor> OpenSharedFile(const QString& path, int access);

// Gives the file open at fd the group, where this user may; whether it did.
bool TryGiveGroup(int fd, gid_t group);

// A user's or a group's name, or its number where the system knows no name for it.
QString UserName(uid_t uid);
// Why a path could not be reached, as a cause names it: its real path and the system's reason;
// where permission was denied, also the folder on the way or the file that denies it, with its
// owner, group and mode, and the user the run works as.
QString AccessCause(int error, const QString& path);
// Whose a file or folder is and who the run is: "/srv/data belongs to root and the group root,
// mode 0700; this run works as clerk". Empty where it cannot be looked at.
QString WhoseAndWho(const QString& path);
QString GroupName(gid_t gid);

// The descriptor's path under /proc: a library that works by name reaches the folder through it,
// wherever the folder's own name leads meanwhile.
QString DescriptorPath(int fd);

// Removes what this process's user made at name in folder: a regular file, or a folder with
// everything in it, walked through descriptors, never through a link and never onto another
// device. Anything else (a link, a device, a file of another user) is left alone; the reason is
// returned.
Result<void> RemoveOwnTree(const FileAt& entry);
// RemoveOwnTree of the last step of path, reached through its folder: a file the run made is
// removed, and whatever someone else put at its name since is left alone.
Result<void> RemoveOwnEntry(const QString& path);
// Removes everything inside a folder of this user's, held by its descriptor, the same way.
Result<void> EmptyOwnFolder(int folder);
