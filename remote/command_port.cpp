// The command port: Qt's TCP server listens and accepts; each client's socket
// is then served directly through the system's socket calls, watched by Qt's
// socket notifiers on the same event loop. Qt's own client socket cannot be
// used: it takes a client's end of sending (a half-close, as `nc -N` and
// `printf ... | nc` do) for the client leaving and closes the connection before
// the answers to what it sent could go out.
#include "remote/command_port.h"

#include "remote/announce.h"
#include "remote/client_socket.h"
#include "remote/commands.h"
#include "remote/remote_lock.h"
#include "remote/scpi.h"
#include "remote/vxi11_server.h"
#include "remote/web_server.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <vector>

namespace {

// What is read from the system ahead of serving, for one client: past it the
// client's sends wait in the network, not in our memory.
constexpr std::size_t kReadAheadBytes = 16 * 1024;
constexpr std::size_t kReadChunkBytes = 4 * 1024;
// What is read for one client in one turn of the event loop: a flood (a line
// of 100 MiB thrown away as it arrives) takes turns with everyone else.
constexpr std::size_t kReadPerTurnBytes = 64 * 1024;
// How often the clients' status registers follow the instrument's condition
// (the connection monitor changes it at most every 0.5 s) and the clients'
// reading is looked at.
constexpr int kHousekeepingMs = 250;

// A whole line read from a client and not yet served, or the place of a line
// that was too long (its -363 is queued when its turn comes, in order).
struct PendingLine {
    std::string text;
    bool overrun = false;
};

struct Client {
    std::uint64_t id = 0;
    int fd = -1;
    std::string peer;
    QSocketNotifier *readable = nullptr; // children of the server
    QSocketNotifier *writable = nullptr;
    std::deque<PendingLine> lines; // read, not yet served
    std::string partial;           // the line being received, without its end
    std::size_t buffered = 0;      // bytes held in lines and partial
    bool discarding = false;       // inside an over-long line, up to its end
    bool inputEnded = false;       // the peer sends no more (it half-closed or left)
    bool gone = false;             // the connection failed: the client is let go
    bool scheduled = false;  // a turn is queued on the event loop
    bool running = false;    // a command of it is running
    // The line being served, one command per turn.
    std::optional<scpi::ParsedLine> line;
    std::size_t nextCommand = 0;
    std::optional<std::string> answers;
    std::string output; // answers the system has not taken yet
    scpi::Status status;
    remote::Stopwatch lastActivity; // anything received, sent or run
    remote::Stopwatch lastSent;     // the system last took answers from us
};

struct Port;

// Qt's server, for listening and accepting only: the accepted socket is ours.
class Listener : public QTcpServer {
  protected:
    void incomingConnection(qintptr fd) override;
};

struct Port {
    std::unique_ptr<Listener> server;
    std::unique_ptr<QTimer> housekeeping;
    std::vector<std::unique_ptr<Client>> clients;
    std::uint64_t nextId = 1;
    std::ostream *log = nullptr;
    remote::Refusals refusals; // since the port opened
};

Port &P() {
    static Port port;
    return port;
}

void Say(const std::string &line) {
    if (P().log) *P().log << "remote: " << line << std::endl;
}

Client *Find(std::uint64_t id) {
    for (const auto &c : P().clients)
        if (c->id == id) return c.get();
    return nullptr;
}

// Answers handed to the system but not yet taken by the peer's side: what the
// system still holds for it, unacknowledged (Linux: TIOCOUTQ on a socket).
std::size_t UnsentBytes(int fd) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

// What the client has not read of its answers, as far as we can know it.
std::size_t Unread(const Client &c) {
    return c.output.size() + UnsentBytes(c.fd);
}

// Forgets the client. abort: end the connection at once (reset), instead of
// the orderly close after which the peer still gets what is on its way.
void Remove(Client *c, bool abort) {
    c->readable->setEnabled(false);
    c->writable->setEnabled(false);
    c->readable->deleteLater();
    c->writable->deleteLater();
    if (abort) {
        const linger now{1, 0};
        setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(c->fd);
    } else {
        remote::CloseOrderly(c->fd);
    }
    auto &clients = P().clients;
    clients.erase(
        std::remove_if(clients.begin(), clients.end(), [c](const auto &p) { return p.get() == c; }),
        clients.end());
}

void Serve(std::uint64_t id);

void Schedule(Client *c) {
    if (c->scheduled) return;
    c->scheduled = true;
    QTimer::singleShot(0, P().server.get(), [id = c->id] { Serve(id); });
}

void UpdateReading(Client *c) {
    c->readable->setEnabled(!c->inputEnded && !c->gone && c->buffered < kReadAheadBytes);
}

// Sorts what arrived into whole lines. An over-long line becomes its -363 at
// once, and the rest of it is thrown away as it arrives, up to its end: it is
// never held, whatever its size.
void Take(Client *c, const char *data, std::size_t size) {
    constexpr std::size_t kLongest = kMaxLineBytes + 1; // + a CR before the LF
    while (size > 0) {
        const char *end = static_cast<const char *>(std::memchr(data, '\n', size));
        const std::size_t piece = end ? static_cast<std::size_t>(end - data) : size;
        if (!c->discarding) {
            const std::size_t room = kLongest + 1 - c->partial.size();
            c->partial.append(data, std::min(piece, room));
            c->buffered += std::min(piece, room);
            if (c->partial.size() > kLongest) {
                c->buffered -= c->partial.size();
                c->partial.clear();
                c->lines.push_back({{}, true});
                c->discarding = true;
            } else if (end) {
                c->lines.push_back({std::move(c->partial), false});
                c->partial.clear();
            }
        }
        if (!end) return;
        c->discarding = false;
        data = end + 1;
        size -= piece + 1;
    }
}

// Takes in what the peer has sent, up to the read-ahead bound, and at most
// kReadPerTurnBytes now (the notifier brings the rest at the next turn).
void Receive(Client *c) {
    char chunk[kReadChunkBytes];
    std::size_t taken = 0;
    while (!c->inputEnded && !c->gone && c->buffered < kReadAheadBytes &&
           taken < kReadPerTurnBytes) {
        const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            Take(c, chunk, static_cast<std::size_t>(n));
            taken += static_cast<std::size_t>(n);
            c->lastActivity.restart();
        } else if (n == 0) {
            c->inputEnded = true; // a half-close or a close: answers may still go
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            c->inputEnded = true; // reset: the client has left
            c->gone = true;
        }
    }
    UpdateReading(c);
}

// The next whole line of the input, without its line end; over-long lines
// are dropped with -363 on the way. nullopt while no whole line is there.
std::optional<std::string> NextLine(Client *c) {
    while (!c->lines.empty()) {
        PendingLine pending = std::move(c->lines.front());
        c->lines.pop_front();
        c->buffered -= pending.text.size();
        UpdateReading(c);
        std::string &line = pending.text;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (pending.overrun || line.size() > static_cast<std::size_t>(kMaxLineBytes)) {
            c->status.error(scpi::kInputBufferOverrun);
            continue;
        }
        return std::move(line);
    }
    return std::nullopt;
}

// Runs the next command of the line being served; sends the line's answers
// once its last command has run. False when the client went meanwhile.
bool RunNextCommand(Client *c) {
    const std::uint64_t id = c->id;
    const scpi::Command &command = c->line->commands[c->nextCommand++];
    c->running = true;
    std::optional<std::string> answer = RunCommand(command, c->status, c->answers.has_value());
    c = Find(id); // a command may have ended the program's port
    if (!c) return false;
    c->running = false;
    c->lastActivity.restart();
    if (answer) {
        if (c->answers)
            *c->answers += ';' + *answer;
        else
            c->answers = std::move(answer);
    }
    if (c->nextCommand < c->line->commands.size()) return true;
    if (c->answers && !c->gone) c->output += *c->answers + '\n';
    c->line.reset();
    c->answers.reset();
    return true;
}

bool HasWholeLine(const Client &c) {
    return !c.lines.empty();
}

// Nothing left that a client which sends no more could read an answer of:
// an over-long line at the end only queues an error nobody asks for.
bool NothingToAnswer(const Client &c) {
    return std::all_of(c.lines.begin(), c.lines.end(),
                       [](const PendingLine &l) { return l.overrun; });
}

// Ends a client that has left: at once when its connection failed (what it
// sent and was not run yet is not run: nobody would read the answers), else
// once all it sent is answered. True when it was removed.
bool FinishIfDone(Client *c) {
    if (c->running) return false;
    if (c->gone) {
        const std::size_t unrun = c->lines.size() + (c->line ? 1 : 0);
        Say(c->peer + " left (connection reset)" +
            (unrun ? "; " + std::to_string(unrun) + " line(s) it sent were not run" : ""));
        Remove(c, false);
        return true;
    }
    if (!c->inputEnded || c->line || !NothingToAnswer(*c) || !c->output.empty()) return false;
    // A line cut off by the peer's leaving is never run: it may be a
    // different command than the one meant.
    if (!c->partial.empty() && !c->discarding)
        Say(c->peer + " left in the middle of a line; the unfinished line was dropped");
    else
        Say(c->peer + " left");
    Remove(c, false);
    return true;
}

// One turn of a client: at most one command runs, so that a client with much
// to say, even in one line, takes turns with the panel's own events and with
// the other clients. A client whose answers the system has not taken yet gets
// no new line until it has: its unread answers cannot pile up.
void Serve(std::uint64_t id) {
    Client *c = Find(id);
    if (!c || c->running) return;
    c->scheduled = false;
    if (!c->line && !c->output.empty()) return; // Flush reschedules it once taken
    // A VXI-11 link that holds the lock holds off every other way in: this
    // client's lines wait (its reading goes on), and the release schedules it.
    const bool heldOff = remote_lock::HeldOff();
    if (!heldOff && !c->line) {
        if (std::optional<std::string> text = NextLine(c)) {
            scpi::ParsedLine parsed = scpi::ParseLine(*text);
            c->lastActivity.restart();
            if (parsed.error != scpi::kNoError)
                c->status.error(parsed.error);
            else if (!parsed.commands.empty())
                c->line = std::move(parsed);
            c->nextCommand = 0;
        }
    }
    if (!heldOff && c->line && !RunNextCommand(c)) return;
    remote::FlushOutput(c);
    Receive(c);
    if (FinishIfDone(c)) return;
    if (!heldOff && (c->line || (HasWholeLine(*c) && c->output.empty()))) Schedule(c);
}

void Readable(std::uint64_t id) {
    Client *c = Find(id);
    if (!c) return;
    Receive(c);
    if (FinishIfDone(c)) return;
    if (!c->running) Schedule(c);
}

void Writable(std::uint64_t id) {
    Client *c = Find(id);
    if (!c) return;
    remote::FlushOutput(c);
    if (FinishIfDone(c)) return;
    if (c->output.empty() && !c->running) Schedule(c);
}

// Lets go of every client that has left, even one whose leaving has not
// been read yet: only clients connected now count against the limit.
void ForgetDeparted() {
    std::vector<std::uint64_t> ids;
    for (const auto &c : P().clients)
        ids.push_back(c->id);
    for (std::uint64_t id : ids) {
        Readable(id);
    }
}

// Room for a newcomer when all places are taken: the longest idle client goes
// if every one of them has been idle for over kIdleClientSeconds. False when
// someone is still active.
bool MakeRoom(const std::string &newcomer) {
    auto &clients = P().clients;
    const qint64 idleMs = static_cast<qint64>(kIdleClientSeconds) * 1000;
    Client *longest = nullptr;
    for (const auto &c : clients) {
        if (c->lastActivity.elapsed() <= idleMs || c->line || c->running) return false;
        if (!longest || c->lastActivity.elapsed() > longest->lastActivity.elapsed())
            longest = c.get();
    }
    if (!longest) return false;
    Say(longest->peer + " closed: idle for " +
        std::to_string(longest->lastActivity.elapsed() / 1000) + " s, to make room for " +
        newcomer);
    Remove(longest, false);
    return true;
}

void Welcome(int fd) {
    auto &clients = P().clients;
    const std::string peer = remote::PeerOf(fd);
    if (static_cast<int>(clients.size()) >= kMaxClients) ForgetDeparted();
    if (static_cast<int>(clients.size()) >= kMaxClients && !MakeRoom(peer)) {
        P().refusals.refuse(fd, peer, kMaxClients, Say);
        return;
    }
    remote::SetClientSocketOptions(fd);
    auto client = std::make_unique<Client>();
    Client *c = client.get();
    remote::TakeUp(c, fd, peer, P().nextId++, P().server.get(), Readable, Writable);
    c->status.questionable.setCondition(QuestionableCondition());
    clients.push_back(std::move(client));
    Say(peer + " connected");
    // Lines may have come with the connection.
    Readable(c->id);
}

void Listener::incomingConnection(qintptr fd) {
    Welcome(static_cast<int>(fd));
}

// The clients' registers follow the instrument's condition between their
// commands too, so that a change that came and went is still an event; and a
// client that has stopped reading its answers is let go.
void Housekeeping() {
    P().refusals.tellUntold(kMaxClients, Say);
    const unsigned condition = QuestionableCondition();
    const qint64 deafMs = static_cast<qint64>(kDeafClientSeconds) * 1000;
    std::vector<std::uint64_t> deaf;
    for (const auto &c : P().clients) {
        c->status.questionable.setCondition(condition);
        if (!c->output.empty() && c->lastSent.elapsed() > deafMs &&
            Unread(*c) > static_cast<std::size_t>(kMaxUnreadAnswerBytes))
            deaf.push_back(c->id);
    }
    for (std::uint64_t id : deaf) {
        if (Client *c = Find(id); c && !c->running) {
            Say(c->peer + " dropped: it does not read its answers");
            Remove(c, true);
        }
    }
}

} // namespace

bool OpenCommandPort(const std::string &address, int port, std::ostream &log, std::string *why) {
    CloseCommandPort();
    QHostAddress host;
    const std::string where = address + ":" + std::to_string(port);
    if (!host.setAddress(QString::fromStdString(address))) {
        *why = "cannot open the command port on " + where + ": not an address";
        return false;
    }
    auto server = std::make_unique<Listener>();
    if (port < 0 || port > 65535 || !server->listen(host, static_cast<quint16>(port))) {
        *why =
            "cannot open the command port on " + where + ": " + server->errorString().toStdString();
        return false;
    }
    // Clients wait in the system's queue until start-up is done.
    server->pauseAccepting();
    Port &p = P();
    static bool listening = false;
    if (!listening) {
        listening = true;
        // Whatever waited for the lock gets its turn.
        remote_lock::OnRelease([] {
            for (const auto &c : P().clients)
                Schedule(c.get());
        });
    }
    p.server = std::move(server);
    p.log = &log;
    p.refusals.restart();
    p.housekeeping = std::make_unique<QTimer>();
    QObject::connect(p.housekeeping.get(), &QTimer::timeout, p.housekeeping.get(), Housekeeping);
    p.housekeeping->start(kHousekeepingMs);
    const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol
                              ? "[" + host.toString() + "]"
                              : host.toString();
    Say("listening on " + shown.toStdString() + ":" + std::to_string(p.server->serverPort()));
    return true;
}

bool OpenCommandPortIfAsked(const ProgramOptions &options, const char *program, std::ostream &err) {
    if (!options.remote) return true;
    std::string why;
    if (OpenCommandPort(options.address, options.port, err, &why)) {
        std::vector<AnnouncedService> services{{"_scpi-raw._tcp", CommandPortNumber(), {}}};
        // VXI-11 on the same address: without it, the port still serves.
        bool vxi11 = false;
        if (options.vxi11) {
            std::string vxi11Why;
            vxi11 = OpenVxi11Server(options.address, err, &vxi11Why);
            if (vxi11)
                services.push_back({"_vxi-11._tcp", Vxi11PortNumber(), {}});
            else
                err << program << ": " << vxi11Why << std::endl;
        }
        // The page names TCPIP::host::INSTR only while VXI-11 answers it.
        SetWebShowsVxi11(vxi11);
        // The web page on the same address; LXI discovery and browsers look
        // for it as _lxi._tcp and _http._tcp.
        if (OpenWebServerIfAsked(options, err)) {
            services.push_back({"_lxi._tcp", WebServerPort(), {}});
            services.push_back({"_http._tcp", WebServerPort(), {"path=/"}});
        }
        if (options.announce) StartAnnouncing(options.address, services, options.serial, err);
        return true;
    }
    err << program << ": " << why << std::endl;
    return false;
}

void AcceptCommands() {
    if (P().server) P().server->resumeAccepting();
    AcceptVxi11Clients();
    AcceptWebRequests();
}

void CloseCommandPort() {
    StopAnnouncing();
    CloseVxi11Server();
    CloseWebServer();
    Port &p = P();
    // Each client gets the answers it has been given, then the end of the
    // connection; what it sent and was not run yet is not run.
    while (!p.clients.empty()) {
        Client *c = p.clients.back().get();
        remote::FlushOutput(c);
        Remove(c, false);
    }
    p.housekeeping.reset();
    p.server.reset();
}

int CommandPortNumber() {
    return P().server ? P().server->serverPort() : -1;
}

int CommandPortClients() {
    return static_cast<int>(P().clients.size());
}

int CommandPortRefusals() {
    return P().refusals.count();
}
