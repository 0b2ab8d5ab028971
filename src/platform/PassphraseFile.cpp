#include "PassphraseFile.h"

#include "OwnFiles.h"
#include "SystemFailure.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

// What is read of the file: its first line, and enough to see where it ends.
constexpr size_t kRead = 4096;
// 7-Zip takes a zip passphrase of at most 99 bytes; a longer one would seal archives that it
// cannot open.
constexpr size_t kLongest = 99;

PassphraseFileRead refused(QString why, QString fix = {}, int error = 0) {
    return {{}, PassphraseFileRefusal{std::move(why), std::move(fix), error}};
}

QString modeOf(const struct stat& st) {
    return QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0');
}

}  // namespace

PassphraseFileRead ReadPassphraseFile(const QString& path) {
    // O_NONBLOCK: a FIFO at the name must not hold the run.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            return refused(QStringLiteral("it is a symbolic link"), {}, error);
        return refused(AccessCause(error, path), {}, error);
    }
    const Descriptor file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return refused(SystemReason(errno), {}, errno);
    if (!S_ISREG(st.st_mode))
        return refused(QStringLiteral("it is not a regular file"));
    const QString who = UserName(::geteuid());
    if (st.st_uid != ::geteuid())
        return refused(QStringLiteral("it belongs to %1, not to %2, whom this run works as")
                           .arg(UserName(st.st_uid), who),
                       QStringLiteral("chown %1 %2").arg(who, path));
    const mode_t mode = st.st_mode & 07777;
    if (mode != 0600 && mode != 0400)
        return refused(QStringLiteral("its mode is %1, where only %2 may read it (0600 or 0400)")
                           .arg(modeOf(st), who),
                       QStringLiteral("chmod 600 %1").arg(path));
    std::string bytes(kRead, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refused(SystemReason(errno), {}, errno);
        if (n == 0)
            break;
        got += size_t(n);
    }
    const size_t end = bytes.find_first_of("\r\n");
    const size_t length = end == std::string::npos ? got : std::min(end, got);
    // A NUL would end the passphrase early for every program that takes it as text.
    const bool nul = bytes.find('\0') < length;
    const bool tooLong = length > kLongest;
    if (nul || tooLong) {
        explicit_bzero(bytes.data(), bytes.size());
        return refused(nul ? QStringLiteral("its first line holds a NUL byte, which ends a "
                                            "passphrase early for the programs that read archives")
                           : QStringLiteral("its first line is longer than %1 bytes, the most "
                                            "that 7-Zip reads of a passphrase")
                                 .arg(kLongest));
    }
    Secret passphrase(bytes.substr(0, length));
    explicit_bzero(bytes.data(), bytes.size());
    if (passphrase.isEmpty())
        return refused(QStringLiteral("its first line is empty"));
    return {std::move(passphrase), std::nullopt};
}
