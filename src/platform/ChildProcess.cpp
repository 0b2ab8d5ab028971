/*
 * Sets a child-process modifier that marks descriptors from 3 up close-on-exec, so exec leaves the
 * child only standard input, output and error.
 */
#include "ChildProcess.h"

#include <QProcess>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Runs in the child between fork and exec: async-signal-safe calls only.
void closeOnExecAboveStandardStreams() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    rlimit limit{};
    // Fallback when close_range fails: mark each descriptor up to the soft limit, or up to 65536
    // where it is unlimited or unreadable.
    const long last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? long(limit.rlim_cur)
                          : 65536L;
    for (int fd = 3; fd < last; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

void InheritStandardStreamsOnly(QProcess& process) {
    process.setChildProcessModifier(closeOnExecAboveStandardStreams);
}
