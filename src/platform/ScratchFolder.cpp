#include "ScratchFolder.h"

#include "StagedFile.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

Result<ScratchFolder> ScratchFolder::create(const QString& parent) {
    Result<Descriptor> parentFd = OpenFolder(parent);
    if (!parentFd)
        return parentFd.failure();
    // Named like a staged file, so that what a killed run left is cleared the same way.
    StagedFile::removeAbandoned(parent);
    QByteArray pattern =
        QFile::encodeName(StagedFile::temporaryPrefix(parent) + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return SystemFailure(errno);
    const QByteArray name = QFile::encodeName(QFileInfo(QFile::decodeName(pattern)).fileName());
    const int fd = ::openat(parentFd->get(), name.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // Between mkdtemp and the open, the name may have been given to another folder.
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        const int error = fd < 0 ? errno : EPERM;
        if (fd >= 0)
            ::close(fd);
        return SystemFailure(error);
    }
    return ScratchFolder(std::move(*parentFd), Descriptor(fd), name);
}

ScratchFolder::ScratchFolder(Descriptor parent, Descriptor fd, QByteArray name)
    : m_parent(std::move(parent)),
      m_fd(std::move(fd)),
      m_name(std::move(name)),
      m_path(DescriptorPath(m_fd.get())) {}

FileAt ScratchFolder::at(const QString& name) const {
    return {m_fd.get(), QFile::encodeName(name)};
}

ScratchFolder::~ScratchFolder() {
    if (!m_fd)
        return;
    (void)EmptyOwnFolder(m_fd.get());
    // Only the folder this object made goes: a name given to another one meanwhile stays.
    struct stat mine {};
    struct stat named {};
    if (::fstat(m_fd.get(), &mine) == 0 &&
        ::fstatat(m_parent.get(), m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        FileIdentity::of(mine) == FileIdentity::of(named)) {
        (void)RemoveOwnTree({m_parent.get(), m_name});
    }
}
