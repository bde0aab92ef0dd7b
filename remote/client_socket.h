// What the raw command port and the VXI-11 server share about a client's
// socket: both accept through Qt's server and then serve the descriptor with
// the system's calls, watched by Qt's socket notifiers.
#pragma once

#include "platform/platform.h"

#include <QElapsedTimer>
#include <QSocketNotifier>

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace remote {

// How long since a client last did something, on the clock Delay waits on
// (MonotonicNs): the idle and deaf rules then hold in simulated time as in
// real time. Read as QElapsedTimer is, in milliseconds.
class Stopwatch {
  public:
    void start() { startNs_ = MonotonicNs(); }
    void restart() { start(); }
    std::int64_t elapsed() const { return (MonotonicNs() - startNs_) / 1'000'000; }

  private:
    std::int64_t startNs_ = MonotonicNs();
};

// "ADDR:PORT" of the peer ("[v6]:PORT" for IPv6), "?" once it has gone.
std::string PeerOf(int fd);

// Keepalive on (a peer that vanished without a word is found out after about
// two minutes of silence), answers sent at once (they are small and awaited),
// a bounded send buffer, and non-blocking calls.
void SetClientSocketOptions(int fd);

// An orderly close: what was handed to the system still goes out, then the
// end of the connection (a FIN, not a reset). What the peer sent and nobody
// read is read and forgotten first: a socket closed with unread input is reset
// by the system, which may throw away the last answers on their way.
void CloseOrderly(int fd);

// Newcomers refused because every place is taken. Each is closed cleanly (a
// client library then says the server closed the connection, not that it was
// reset), and refusals are told at most once a second, with how many there
// were since the last line, so that a flood of them cannot flood the log.
class Refusals {
  public:
    using Say = void (*)(const std::string &line);

    // Refuses the accepted client fd (its name peer), telling say now or later.
    void refuse(int fd, const std::string &peer, int limit, Say say);
    // Tells the refusals not told yet, once a second has passed since the last
    // line; for a timer of the server's.
    void tellUntold(int limit, Say say);
    // Refusals since the last restart.
    int count() const { return count_; }
    void restart();

  private:
    int count_ = 0;
    int untold_ = 0;
    QElapsedTimer lastReport_;
};

// Hands the waiting output to the system, as much as it takes now; a reset or
// a peer that closed marks the client gone and drops what it was owed. The
// write notifier stays on only while output waits. C is a client record with
// fd, output, gone, lastActivity, lastSent and writable.
template <class C> void FlushOutput(C *c) {
    while (!c->output.empty() && !c->gone) {
        const ssize_t n = ::send(c->fd, c->output.data(), c->output.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c->output.erase(0, static_cast<std::size_t>(n));
            c->lastActivity.restart();
            c->lastSent.restart();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            c->gone = true;
        }
    }
    if (c->gone) c->output.clear();
    if (c->output.empty()) c->lastSent.restart();
    c->writable->setEnabled(!c->output.empty());
}

// Takes up an accepted client: its descriptor, name and clocks, and the two
// notifiers that call back with its id (writing is watched only while output
// waits). C is a client record as for FlushOutput, with id and peer.
template <class C>
void TakeUp(C *c, int fd, std::string peer, std::uint64_t id, QObject *parent,
            void (*onReadable)(std::uint64_t), void (*onWritable)(std::uint64_t)) {
    c->id = id;
    c->fd = fd;
    c->peer = std::move(peer);
    c->lastActivity.start();
    c->lastSent.start();
    c->readable = new QSocketNotifier(fd, QSocketNotifier::Read, parent);
    c->writable = new QSocketNotifier(fd, QSocketNotifier::Write, parent);
    c->writable->setEnabled(false);
    QObject::connect(c->readable, &QSocketNotifier::activated, c->readable,
                     [id, onReadable] { onReadable(id); });
    QObject::connect(c->writable, &QSocketNotifier::activated, c->writable,
                     [id, onWritable] { onWritable(id); });
}

} // namespace remote
