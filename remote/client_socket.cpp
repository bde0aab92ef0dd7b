/*
 * Sets up accepted client sockets, names their peers, and closes them by first discarding unread
 * input and then sending a FIN. Refusals closes each refused newcomer that way and rate-limits the
 * log lines. refuse reports at once when a second has passed since the last line, and otherwise
 * counts the refusal as untold. tellUntold, run from a timer, reports the counted ones later, and
 * restart clears the counts and the timing.
 */
#include "remote/client_socket.h"

#include <QHostAddress>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

namespace remote {

namespace {

// The system's own buffer of answers on their way to one client.
constexpr int kSendBufferBytes = 64 * 1024;
// With these settings, a silent peer is given up after 60 s idle plus 6 probes 10 s apart, 120 s
// in all.
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 6;
// What is read and forgotten of a client's unread input before a close: a
// flood still on its way is the peer's to lose.
constexpr std::size_t kDrainChunkBytes = 4 * 1024;
constexpr std::size_t kDrainBytes = 64 * 1024;
// Refusals are told at most this often.
constexpr qint64 kRefusalReportMs = 1000;

void DrainInput(int fd) {
    char chunk[kDrainChunkBytes];
    // Stops after kDrainBytes, so a peer that keeps sending cannot hold up the close; EAGAIN or
    // the end of the stream also ends the loop.
    for (std::size_t taken = 0; taken < kDrainBytes;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0)
            taken += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
}

} // namespace

std::string PeerOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) return "?";
    const QHostAddress host(reinterpret_cast<const sockaddr *>(&address));
    quint16 port = 0;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    const QString text = host.toString();
    // IPv6 addresses go in brackets so that the port's colon stays apart from the address's own
    // colons.
    return (host.protocol() == QAbstractSocket::IPv6Protocol ? "[" + text + "]" : text)
               .toStdString() +
           ":" + std::to_string(port);
}

void SetClientSocketOptions(int fd) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof(int));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds, sizeof(int));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof(int));
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof(int));
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void CloseOrderly(int fd) {
    DrainInput(fd);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

void Refusals::refuse(int fd, const std::string &peer, int limit, Say say) {
    ++count_;
    CloseOrderly(fd);
    // An invalid timer means nothing has been told since the last restart, so the first refusal is
    // always told at once.
    if (lastReport_.isValid() && lastReport_.elapsed() < kRefusalReportMs) {
        ++untold_;
        return;
    }
    std::string line = peer + " refused: " + std::to_string(limit) + " clients already";
    if (untold_ > 0) line += " (" + std::to_string(untold_) + " more refused before it)";
    say(line);
    untold_ = 0;
    lastReport_.start();
}

void Refusals::tellUntold(int limit, Say say) {
    // untold_ is nonzero only after refuse has started the timer, so elapsed reads a valid timer
    // here.
    if (untold_ == 0 || lastReport_.elapsed() < kRefusalReportMs) return;
    say(std::to_string(untold_) + " more refused: " + std::to_string(limit) + " clients already");
    untold_ = 0;
    lastReport_.start();
}

void Refusals::restart() {
    count_ = 0;
    untold_ = 0;
    lastReport_.invalidate();
}

} // namespace remote
