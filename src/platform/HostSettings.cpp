#include "HostSettings.h"

#include "OwnFiles.h"
#include "ReplaceFile.h"
#include "SettingsDocument.h"
#include "SettingsKeys.h"
#include "SystemFailure.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace {

// Nothing larger is a settings file; reading it would only waste memory.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

// The platform's reader gives the caller a 255-character buffer, NUL included.
constexpr qsizetype kMaxValueLength = 254;

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

Result<QByteArray> readWhole(int fd, const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return Failure{EINVAL, QStringLiteral("it is not a regular file")};
    if (st.st_size > kMaxFileSize)
        return Failure{EFBIG, SystemReason(EFBIG)};
    QByteArray raw;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return SystemFailure(errno);
        if (got == 0)
            return raw;
        raw.append(buffer, got);
        at += got;
        if (raw.size() > kMaxFileSize)
            return Failure{EFBIG, SystemReason(EFBIG)};
    }
}

bool writeWhole(int fd, const QByteArray& bytes) {
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t put = ::pwrite(fd, bytes.constData() + at, size_t(bytes.size() - at), at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
    }
    return ::ftruncate(fd, bytes.size()) == 0 && ::fsync(fd) == 0;
}

// Puts bytes in the place of the file open at fd, in one rename inside the folder where that
// file lies (a link's target's folder), as a new file with its owner, group and mode; what
// fstat says of the new file.
Result<struct stat> replaceWhole(int fd, const struct stat& old, const QByteArray& bytes) {
    const QFileInfo real(QFileInfo(DescriptorPath(fd)).canonicalFilePath());
    Result<Descriptor> folder = OpenFolder(real.absolutePath());
    if (!folder)
        return folder.failure();
    const QByteArray name = QFile::encodeName(real.fileName());
    const auto stillThere = [&] {
        struct stat now {};
        return ::fstatat(folder->get(), name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
               FileIdentity::of(now) == FileIdentity::of(old);
    };
    if (!stillThere())
        return Failure{EPERM, QStringLiteral("the settings file changed")};
    const QByteArray temporary = '.' + name + ".vh6backup-" + QByteArray::number(::getpid());
    const int made = ::openat(folder->get(), temporary.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, 0600);
    if (made < 0)
        return SystemFailure(errno);
    const Descriptor file(made);
    struct stat st {};
    // Owner first: giving a file away may clear bits that fchmod then puts back.
    const bool written = ::fchown(made, old.st_uid, old.st_gid) == 0 &&
                         ::fchmod(made, old.st_mode & 07777) == 0 && writeWhole(made, bytes) &&
                         ::fstat(made, &st) == 0;
    if (!written || !stillThere() ||
        ::renameat(folder->get(), temporary.constData(), folder->get(), name.constData()) != 0) {
        const int error = errno;
        ::unlinkat(folder->get(), temporary.constData(), 0);
        return SystemFailure(error ? error : EPERM);
    }
    (void)::fsync(folder->get());
    return st;
}

}  // namespace

Result<HostSettings> HostSettings::read(const QString& path) {
    HostSettings settings(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | kOpenFlags);
    if (fd < 0) {
        if (errno == ENOENT)
            return settings;
        return SystemFailure(errno);
    }
    const Descriptor file(fd);
    if (::fstat(fd, &settings.m_status) != 0)
        return SystemFailure(errno);
    Result<QByteArray> raw = readWhole(fd, settings.m_status);
    if (!raw)
        return raw.failure();
    settings.m_raw = std::move(*raw);
    settings.m_exists = true;
    return settings;
}

HostSettings HostSettings::readOrEmpty(const QString& path) {
    Result<HostSettings> settings = read(path);
    return settings ? std::move(*settings) : HostSettings(path);
}

QString HostSettings::value(const QString& section, const QString& key) const {
    if (IsAdministratorKey(section, key)) {
        if (m_administratorKeys == AdministratorKeys::Nowhere)
            return {};
        if (m_administratorKeys == AdministratorKeys::There)
            return m_administrator->ownValue(section, key);
    }
    return ownValue(section, key);
}

void HostSettings::takeAdministratorKeysFrom(std::shared_ptr<const HostSettings> administrator) {
    m_administrator = std::move(administrator);
    m_administratorKeys = AdministratorKeys::There;
}

void HostSettings::takeAdministratorKeysHere() {
    m_administrator.reset();
    m_administratorKeys = AdministratorKeys::Here;
}

void HostSettings::takeNoAdministratorKeys() {
    m_administrator.reset();
    m_administratorKeys = AdministratorKeys::Nowhere;
}

QString HostSettings::sourceOf(const QString& section, const QString& key) const {
    if (IsAdministratorKey(section, key) && m_administratorKeys == AdministratorKeys::There)
        return m_administrator->path();
    return m_path;
}

QList<SettingsDocument::Entry> HostSettings::entries() const {
    return SettingsDocument::parse(m_raw).entries();
}

QString HostSettings::ownValue(const QString& section, const QString& key) const {
    QString value = SettingsDocument::parse(m_raw).value(section, key).value_or(QString());
    if (value.size() > kMaxValueLength) {
        value.truncate(kMaxValueLength);
        if (value.back().isHighSurrogate())
            value.chop(1);
    }
    return value;
}

bool HostSettings::write(const QString& section, const QString& key, const QString& value) {
    // A value the reader could not give back as it was (a line break in it, too long, a
    // character the file's encoding lacks) is refused rather than stored changed.
    if (value.size() > kMaxValueLength || m_path.isEmpty())
        return false;
    const QByteArray name = QFile::encodeName(m_path);
    if (!m_exists) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0666);
        if (fd < 0)
            return false;
        const Descriptor file(fd);
        const QByteArray updated = SettingsDocument::parse({}).withValue(section, key, value);
        if (SettingsDocument::parse(updated).value(section, key) != std::optional<QString>(value) ||
            !writeWhole(fd, updated) || ::fstat(fd, &m_status) != 0)
            return false;
        m_raw = updated;
        m_exists = true;
        return true;
    }
    return rewrite([&](const QByteArray& current) -> std::optional<QByteArray> {
        const QByteArray updated = SettingsDocument::parse(current).withValue(section, key, value);
        if (SettingsDocument::parse(updated).value(section, key) != std::optional<QString>(value))
            return std::nullopt;
        return updated;
    });
}

bool HostSettings::rewrite(
    const std::function<std::optional<QByteArray>(const QByteArray&)>& change) {
    if (m_path.isEmpty() || !m_exists)
        return false;
    const QByteArray name = QFile::encodeName(m_path);
    // The file that was read, and only that: the host may have changed other values since.
    const int fd = ::open(name.constData(), O_RDWR | kOpenFlags);
    if (fd < 0)
        return false;
    const Descriptor file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || FileIdentity::of(st) != FileIdentity::of(m_status))
        return false;
    Result<QByteArray> current = readWhole(fd, st);
    if (!current)
        return false;
    const std::optional<QByteArray> updated = change(*current);
    if (!updated)
        return false;
    if (*updated != *current) {
        // Whoever writes, the file stays its owner's: where this user cannot give a new file
        // that owner and group, the one write goes into the file itself.
        if (MayGiveOwnerAndGroup(st)) {
            Result<struct stat> replaced = replaceWhole(fd, st, *updated);
            if (!replaced)
                return false;
            st = *replaced;
        } else if (!writeWhole(fd, *updated)) {
            return false;
        }
    }
    m_raw = *updated;
    m_status = st;
    return true;
}
