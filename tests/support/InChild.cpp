/*
 * Runs a test body in a forked child, so that it may change its user or its view of the mounts
 * without touching the test process. The child writes the body's bytes into a pipe, and the parent
 * reads them to the end and then reaps the child. The other functions are meant to run inside such
 * a body, and ownMounts must come first so that mountTmpfs and bindFile change only the child's
 * own namespace.
 */
#include "InChild.h"

#include <QFile>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace InChild {

std::optional<QByteArray> run(const std::function<QByteArray()>& body) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        ::close(pipeEnds[0]);
        const QByteArray out = body();
        qsizetype written = 0;
        // A write may take only part of the buffer, hence the loop. A failed or zero-length write
        // ends the child with status 1, which run turns into nullopt.
        while (written < out.size()) {
            const ssize_t n =
                ::write(pipeEnds[1], out.constData() + written, size_t(out.size() - written));
            if (n <= 0)
                ::_exit(1);
            written += n;
        }
        // No exit handlers: they belong to the test process.
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    // Reading to end of file before waitpid lets a child whose output exceeds the pipe's buffer
    // finish instead of blocking.
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    ::close(pipeEnds[0]);
    int status = 0;
    // A signal or a non-zero status yields nullopt even when some bytes already arrived.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

bool becomeNobody() {
    constexpr uid_t kNobody = 65534;
    // The groups and the gid are dropped before the uid, because once the uid is dropped the
    // others can no longer be changed.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

bool mountSmallFileSystem(const QString& folder, qint64 bytes) {
    return ownMounts() && mountTmpfs(folder, bytes);
}

bool ownMounts() {
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    // Nothing mounted here may reach the test process's view of the system.
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mountTmpfs(const QString& folder, qint64 bytes, bool readOnly) {
    const QByteArray options = "size=" + QByteArray::number(bytes);
    return ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs",
                   readOnly ? MS_RDONLY : 0, options.constData()) == 0;
}

bool bindFile(const QString& from, const QString& to) {
    return ::mount(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr,
                   MS_BIND, nullptr) == 0;
}

}  // namespace InChild
