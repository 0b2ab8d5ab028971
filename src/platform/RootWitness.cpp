#include "RootWitness.h"

#include <QByteArray>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The run's end of the socket pair; -1 where no helper runs.
int g_witness = -1;

struct Question {
    std::uint64_t device;
    std::uint64_t inode;
};

constexpr size_t kAnswerSize = 1 << 16;

// What the helper does, from the fork to its end: it allocates nothing (the run may have had
// other threads at the fork), reads only what /proc shows, and answers in lines of
// "pid uid since program".
class Helper {
public:
    explicit Helper(int socket) : m_socket(socket) {}

    [[noreturn]] void serve() {
        for (;;) {
            Question question{};
            const ssize_t got = ::recv(m_socket, &question, sizeof question, 0);
            if (got != sizeof question)
                ::_exit(0);  // the run has ended, or asks what it may not
            m_length = 0;
            m_pids = 0;
            look(question);
            ::send(m_socket, m_answer, m_length, MSG_NOSIGNAL);
        }
    }

private:
    void look(const Question& question) {
        const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (proc < 0)
            return;
        char entries[8192];
        for (;;) {
            const long read = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
            if (read <= 0)
                break;
            for (long at = 0; at < read;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                const pid_t pid = pid_t(std::strtol(entry->d_name, nullptr, 10));
                if (pid > 0 && pid != ::getpid() && hasOpen(proc, pid, question))
                    tell(proc, pid);
            }
        }
        lockHolders(proc, question);
        ::close(proc);
    }

    static bool hasOpen(int proc, pid_t pid, const Question& question) {
        char path[64];
        std::snprintf(path, sizeof path, "%d/fd", int(pid));
        const int fds = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fds < 0)
            return false;
        bool found = false;
        char entries[4096];
        long read;
        while (!found && (read = ::syscall(SYS_getdents64, fds, entries, sizeof entries)) > 0) {
            for (long at = 0; at < read && !found;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                struct stat st {};
                found = entry->d_name[0] != '.' && ::fstatat(fds, entry->d_name, &st, 0) == 0 &&
                        std::uint64_t(st.st_dev) == question.device &&
                        std::uint64_t(st.st_ino) == question.inode;
            }
        }
        ::close(fds);
        return found;
    }

    // "1: POSIX  ADVISORY  WRITE 4711 08:01:131090 0 EOF": the inode decides, as the run's own
    // reading of the table does.
    void lockHolders(int proc, const Question& question) {
        const int locks = ::openat(proc, "locks", O_RDONLY | O_CLOEXEC);
        if (locks < 0)
            return;
        char table[1 << 16];
        const ssize_t read = ::read(locks, table, sizeof table - 1);
        ::close(locks);
        if (read <= 0)
            return;
        table[read] = '\0';
        char wanted[32];
        std::snprintf(wanted, sizeof wanted, ":%llu ",
                      static_cast<unsigned long long>(question.inode));
        for (char* line = table; line && *line;) {
            char* next = std::strchr(line, '\n');
            if (next)
                *next++ = '\0';
            if (!std::strstr(line, "->") && std::strstr(line, wanted)) {
                // The process is the fifth field.
                const char* field = line;
                for (int skipped = 0; skipped < 4 && field; ++skipped) {
                    field = std::strchr(field, ' ');
                    while (field && *field == ' ')
                        ++field;
                }
                const pid_t pid = field ? pid_t(std::strtol(field, nullptr, 10)) : 0;
                if (pid > 0 && pid != ::getpid())
                    tell(proc, pid);
            }
            line = next;
        }
    }

    void tell(int proc, pid_t pid) {
        for (int i = 0; i < m_pids; ++i) {
            if (m_told[i] == pid)
                return;
        }
        if (m_pids < int(sizeof m_told / sizeof m_told[0]))
            m_told[m_pids++] = pid;
        char path[64];
        std::snprintf(path, sizeof path, "%d", pid);
        struct stat st {};
        if (::fstatat(proc, path, &st, 0) != 0)
            return;
        char program[64] = {};
        std::snprintf(path, sizeof path, "%d/comm", pid);
        const int comm = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
        if (comm >= 0) {
            const ssize_t got = ::read(comm, program, sizeof program - 1);
            ::close(comm);
            if (got > 0 && program[got - 1] == '\n')
                program[got - 1] = '\0';
        }
        const int written =
            std::snprintf(m_answer + m_length, kAnswerSize - m_length, "%d %u %lld %s\n", pid,
                          unsigned(st.st_uid), static_cast<long long>(st.st_mtime), program);
        if (written > 0 && size_t(written) < kAnswerSize - m_length)
            m_length += size_t(written);
    }

    int m_socket;
    char m_answer[kAnswerSize] = {};
    size_t m_length = 0;
    pid_t m_told[512] = {};
    int m_pids = 0;
};

}  // namespace

bool RootWitness::start() {
    if (g_witness >= 0)
        return true;
    if (::geteuid() != 0)
        return false;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    const pid_t run = ::getpid();
    const pid_t helper = ::fork();
    if (helper < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (helper == 0) {
        // Nothing of the run's but its question: every other descriptor goes, and the helper
        // goes with the run.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != run)
            ::_exit(0);
        ::dup2(ends[1], 3);
        ::syscall(SYS_close_range, 4U, ~0U, 0U);
        // Not the run's output either: a pipe read to its end would wait for the helper too.
        const int nothing = ::open("/dev/null", O_RDWR);
        for (int stream = 0; stream < 3 && nothing >= 0; ++stream)
            ::dup2(nothing, stream);
        if (nothing > 3)
            ::close(nothing);
        Helper serving(3);
        serving.serve();
    }
    ::close(ends[1]);
    // A helper that stops answering leaves the run with its own sight, not waiting for ever.
    const timeval wait{10, 0};
    ::setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    g_witness = ends[0];
    return true;
}

std::optional<QList<RootWitness::Seen>> RootWitness::whoHas(dev_t device, ino_t inode) {
    if (g_witness < 0)
        return std::nullopt;
    const Question question{std::uint64_t(device), std::uint64_t(inode)};
    if (::send(g_witness, &question, sizeof question, MSG_NOSIGNAL) != sizeof question)
        return std::nullopt;
    QByteArray answer(int(kAnswerSize), '\0');
    const ssize_t got = ::recv(g_witness, answer.data(), size_t(answer.size()), 0);
    if (got < 0)
        return std::nullopt;
    answer.truncate(got);
    QList<Seen> seen;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QByteArray& line : answer.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 4 || fields[0] == self)
            continue;
        seen.append({pid_t(fields[0].toInt()), uid_t(fields[1].toUInt()), fields[2].toLongLong(),
                     QString::fromLocal8Bit(
                         line.mid(fields[0].size() + fields[1].size() + fields[2].size() + 3))});
    }
    return seen;
}
