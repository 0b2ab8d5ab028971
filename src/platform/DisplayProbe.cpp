/*
 * Probes an X display without the X libraries: XDisplayAnswers parses the display name and tries
 * the local socket or each TCP address of the host. Each try connects without blocking, sends the
 * start of the handshake and waits for any one byte back. One deadline made from timeoutMs is
 * shared by every wait, so all tries together stay within it.
 */
#include "DisplayProbe.h"

#include "OwnFiles.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QRegularExpression>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

// The start of the X11 handshake: little-endian, protocol 11.0, no authorization.
constexpr unsigned char kSetup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Polls until the deadline, restarting on EINTR with the time left; a passed deadline polls once
// with 0. True only where a wanted event was reported.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline) {
    pollfd one{fd, events, 0};
    int ready;
    do
        ready = ::poll(&one, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
    while (ready < 0 && errno == EINTR);
    return ready == 1 && (one.revents & events);
}

// Whether the server on the connected socket replies to the handshake.
bool replies(int fd, const QDeadlineTimer& deadline) {
    if (!waitFor(fd, POLLOUT, deadline))
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    // The non-blocking connect has ended once the socket is writable; SO_ERROR tells whether it
    // succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return false;
    // MSG_NOSIGNAL makes a peer that closed a failed send rather than a SIGPIPE.
    if (::send(fd, kSetup, sizeof kSetup, MSG_NOSIGNAL) != sizeof kSetup)
        return false;
    char reply = 0;
    return waitFor(fd, POLLIN, deadline) && ::recv(fd, &reply, 1, 0) == 1;
}

bool tryAddress(const sockaddr* address, socklen_t length, const QDeadlineTimer& deadline) {
    const Descriptor fd(
        ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    // EINPROGRESS is the usual answer of a non-blocking connect; replies waits for it to finish.
    if (::connect(fd.get(), address, length) != 0 && errno != EINPROGRESS)
        return false;
    return replies(fd.get(), deadline);
}

bool tryLocal(int number, const QDeadlineTimer& deadline) {
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
    // The abstract name first, as the X libraries try it, then the file.
    for (bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The abstract name is the same path behind a leading zero byte, which the zeroed address
        // already holds; the length counts no terminating zero.
        const int offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
        const socklen_t length =
            socklen_t(offsetof(sockaddr_un, sun_path) + size_t(offset + path.size()));
        if (tryAddress(reinterpret_cast<const sockaddr*>(&address), length, deadline))
            return true;
    }
    return false;
}

bool tryHost(const QByteArray& host, int number, const QDeadlineTimer& deadline) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Display n is tried on TCP port 6000 + n: "host:1" tries port 6001.
    const QByteArray port = QByteArray::number(6000 + number);
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0)
        return false;
    bool answered = false;
    for (addrinfo* each = found; each && !answered; each = each->ai_next)
        answered = tryAddress(each->ai_addr, each->ai_addrlen, deadline);
    ::freeaddrinfo(found);
    return answered;
}

}  // namespace

bool XDisplayAnswers(const QString& display, int timeoutMs) {
    // [protocol/][host]:number[.screen]
    static const QRegularExpression form(
        QStringLiteral("^(?:[a-z]+/)?([^:]*):(\\d+)(?:\\.\\d+)?$"));
    const QRegularExpressionMatch parts = form.match(display);
    if (!parts.hasMatch())
        return false;
    const QByteArray host = parts.captured(1).toUtf8();
    const int number = parts.captured(2).toInt();
    const QDeadlineTimer deadline(timeoutMs);
    // ":0" and "unix:0" go to the local socket; "localhost:10.0" gives host localhost and display
    // 10, so port 6010.
    if (host.isEmpty() || host == "unix")
        return tryLocal(number, deadline);
    return tryHost(host, number, deadline);
}
