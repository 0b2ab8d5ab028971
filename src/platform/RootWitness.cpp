#include "RootWitness.h"

#include <QByteArray>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/fsuid.h>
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
// The helper ended without answering: nothing can be told any more.
bool g_blind = false;
std::uint64_t g_asked = 0;

// A question: its number; the file comes beside it as a descriptor.
struct Question {
    std::uint64_t number;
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
            const int file = receive(question);
            if (file < 0)
                ::_exit(0);  // the run has ended, or asks what it may not
            m_length = 0;
            m_pids = 0;
            struct stat st {};
            const bool known = ::fstat(file, &st) == 0;
            const bool allowed = known && runMayOpen(file);
            ::close(file);
            // The answer's first line names the question and the file it answers for.
            append("%llu %llu %llu %s\n", static_cast<unsigned long long>(question.number),
                   static_cast<unsigned long long>(st.st_dev),
                   static_cast<unsigned long long>(st.st_ino), allowed ? "seen" : "refused");
            if (allowed)
                look({std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)});
            ::send(m_socket, m_answer, m_length, MSG_NOSIGNAL);
        }
    }

private:
    struct File {
        std::uint64_t device;
        std::uint64_t inode;
    };

    // The question's number and the descriptor that came with it; -1 where none came.
    int receive(Question& question) {
        char control[CMSG_SPACE(sizeof(int))] = {};
        iovec part{&question, sizeof question};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(m_socket, &message, MSG_CMSG_CLOEXEC) != sizeof question)
            return -1;
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
            header->cmsg_len != CMSG_LEN(sizeof(int)))
            return -1;
        int file = -1;
        std::memcpy(&file, CMSG_DATA(header), sizeof file);
        return file;
    }

    // Whether the run's account, with its groups, may open the file for reading: the helper
    // takes the run's credentials for its file system checks and opens the file anew.
    bool runMayOpen(int file) {
        uid_t uid = 0;
        gid_t gid = 0;
        gid_t groups[256];
        int count = 0;
        if (!credentialsOfRun(uid, gid, groups, count))
            return false;
        if (::setgroups(size_t(count), groups) != 0)
            return false;
        ::setfsgid(gid);
        ::setfsuid(uid);
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", file);
        const int opened = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        ::setfsuid(0);
        ::setfsgid(0);
        ::setgroups(0, nullptr);
        if (opened < 0)
            return false;
        ::close(opened);
        return true;
    }

    // The effective user, group and groups of the run, as /proc tells them now.
    bool credentialsOfRun(uid_t& uid, gid_t& gid, gid_t* groups, int& count) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/status", int(::getppid()));
        const int status = ::open(path, O_RDONLY | O_CLOEXEC);
        if (status < 0)
            return false;
        char text[8192];
        const ssize_t read = ::read(status, text, sizeof text - 1);
        ::close(status);
        if (read <= 0)
            return false;
        text[read] = '\0';
        const char* uids = std::strstr(text, "\nUid:");
        const char* gids = std::strstr(text, "\nGid:");
        const char* list = std::strstr(text, "\nGroups:");
        if (!uids || !gids || !list)
            return false;
        unsigned long real = 0, effective = 0;
        if (std::sscanf(uids + 5, "%lu %lu", &real, &effective) != 2)
            return false;
        uid = uid_t(effective);
        if (std::sscanf(gids + 5, "%lu %lu", &real, &effective) != 2)
            return false;
        gid = gid_t(effective);
        count = 0;
        for (char* at = const_cast<char*>(list) + 8; *at && *at != '\n' && count < 256;) {
            char* end = nullptr;
            const unsigned long group = std::strtoul(at, &end, 10);
            if (end == at)
                break;
            groups[count++] = gid_t(group);
            at = end;
            while (*at == ' ' || *at == '\t')
                ++at;
        }
        return true;
    }

    void append(const char* format, unsigned long long a, unsigned long long b,
                unsigned long long c, const char* d) {
        const int written =
            std::snprintf(m_answer + m_length, kAnswerSize - m_length, format, a, b, c, d);
        if (written > 0 && size_t(written) < kAnswerSize - m_length)
            m_length += size_t(written);
    }

    void look(const File& question) {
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

    static bool hasOpen(int proc, pid_t pid, const File& question) {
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
    void lockHolders(int proc, const File& question) {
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
    // A helper that stops answering leaves the run blind, not waiting for ever.
    const timeval wait{RootWitness::kAnswerSeconds, 0};
    ::setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    g_witness = ends[0];
    return true;
}

namespace {

// The helper that did not answer, or answered another question, is ended: a late answer must
// never be read as the next one's.
RootWitness::Sight blind() {
    // The run works as another account now and may not signal root's helper: closing its end
    // ends the helper once it reads again, and the run's own end takes it with it.
    if (g_witness >= 0) {
        ::close(g_witness);
        g_witness = -1;
    }
    g_blind = true;
    return {RootWitness::Sight::Kind::CannotTell, {}};
}

bool ask(int file, std::uint64_t number) {
    Question question{number};
    iovec part{&question, sizeof question};
    char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &file, sizeof file);
    return ::sendmsg(g_witness, &message, MSG_NOSIGNAL) == sizeof question;
}

}  // namespace

RootWitness::Sight RootWitness::whoHas(const QString& path) {
    if (g_blind)
        return {Sight::Kind::CannotTell, {}};
    if (g_witness < 0)
        return {};
    // A descriptor that opens nothing: closing it drops no lock this process holds on the file.
    const int file = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (file < 0)
        return {};
    struct stat st {};
    const bool known = ::fstat(file, &st) == 0;
    const std::uint64_t number = ++g_asked;
    const bool asked = known && ask(file, number);
    ::close(file);
    if (!asked)
        return blind();
    QByteArray answer(int(kAnswerSize), '\0');
    const ssize_t got = ::recv(g_witness, answer.data(), size_t(answer.size()), 0);
    if (got <= 0)
        return blind();
    answer.truncate(got);
    QList<QByteArray> lines = answer.split('\n');
    const QByteArray expected = QByteArray::number(number) + ' ' +
                                QByteArray::number(quint64(st.st_dev)) + ' ' +
                                QByteArray::number(quint64(st.st_ino)) + ' ';
    if (lines.isEmpty() || !lines.first().startsWith(expected))
        return blind();
    // The account may not open the file: root's sight is not the account's to have.
    if (!lines.takeFirst().endsWith("seen"))
        return {};
    Sight sight{Sight::Kind::Root, {}};
    const QByteArray self = QByteArray::number(::getpid());
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 4 || fields[0] == self)
            continue;
        sight.seen.append(
            {pid_t(fields[0].toInt()), uid_t(fields[1].toUInt()), fields[2].toLongLong(),
             QString::fromLocal8Bit(
                 line.mid(fields[0].size() + fields[1].size() + fields[2].size() + 3))});
    }
    return sight;
}
