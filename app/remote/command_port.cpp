// The command port on Qt's TCP server; see command_port.h.
#include "app/remote/command_port.h"

#include "app/remote/announce.h"
#include "app/remote/commands.h"
#include "app/remote/scpi.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// What Qt reads from the system ahead of us for one client: past it the
// client's sends wait in the network, not in our memory.
constexpr qint64 kReadAheadBytes = 16 * 1024;
constexpr qint64 kReadChunkBytes = 4 * 1024;
// The system's own buffer of answers on their way to one client; with our
// kMaxUnreadAnswerBytes it bounds what a client that never reads can hold.
constexpr int kSendBufferBytes = 64 * 1024;

struct Client {
    QTcpSocket *socket = nullptr; // a child of the server
    std::string peer;
    QByteArray pending;      // read, not yet a whole line
    bool discarding = false; // inside an over-long line, up to its end
    bool scheduled = false;  // a turn is queued on the event loop
    bool gone = false;       // the peer has closed; its whole lines still run
    scpi::ErrorQueue errors;
};

struct Port {
    std::unique_ptr<QTcpServer> server;
    std::vector<std::unique_ptr<Client>> clients;
    std::ostream *log = nullptr;
};

Port &P() {
    static Port port;
    return port;
}

std::string Peer(const QTcpSocket &s) {
    const QString host = s.peerAddress().toString();
    return (s.peerAddress().protocol() == QAbstractSocket::IPv6Protocol ? "[" + host + "]" : host)
               .toStdString() +
           ":" + std::to_string(s.peerPort());
}

Client *Find(const QTcpSocket *socket) {
    for (const auto &c : P().clients)
        if (c->socket == socket) return c.get();
    return nullptr;
}

void Say(const std::string &line) {
    if (P().log) *P().log << "remote: " << line << std::endl;
}

// Forgets the client; its socket goes once control is back in the loop.
void Remove(Client *c) {
    QTcpSocket *socket = c->socket;
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
    auto &clients = P().clients;
    clients.erase(
        std::remove_if(clients.begin(), clients.end(), [c](const auto &p) { return p.get() == c; }),
        clients.end());
}

void Serve(QTcpSocket *socket);

void Schedule(Client *c) {
    if (c->scheduled) return;
    c->scheduled = true;
    QTimer::singleShot(0, c->socket, [socket = c->socket] { Serve(socket); });
}

// Runs one line and sends its answer. False when the client was dropped.
bool Execute(Client *c, const QByteArray &line) {
    std::optional<std::string> answer = RunCommandLine(
        std::string_view(line.constData(), static_cast<std::size_t>(line.size())), c->errors);
    if (!answer || c->gone) return true;
    answer->push_back('\n');
    c->socket->write(answer->data(), static_cast<qint64>(answer->size()));
    if (c->socket->bytesToWrite() > kMaxUnreadAnswerBytes) {
        Say(c->peer + " dropped: it does not read its answers");
        Remove(c);
        return false;
    }
    return true;
}

// One turn of a client: at most one line runs, so that a client with much to
// say takes turns with the panel's own events and with the other clients.
void Serve(QTcpSocket *socket) {
    Client *c = Find(socket);
    if (!c) return;
    c->scheduled = false;
    for (;;) {
        const qsizetype end = c->pending.indexOf('\n');
        if (end < 0) {
            if (c->discarding) {
                c->pending.clear();
            } else if (c->pending.size() > kMaxLineBytes + 1) { // + a CR before the LF
                c->errors.push(scpi::kInputBufferOverrun);
                c->discarding = true;
                c->pending.clear();
            }
            const QByteArray more = c->socket->read(kReadChunkBytes);
            if (more.isEmpty()) break;
            c->pending += more;
            continue;
        }
        QByteArray line = c->pending.left(end);
        c->pending.remove(0, end + 1);
        if (c->discarding) {
            c->discarding = false;
            continue;
        }
        if (line.endsWith('\r')) line.chop(1);
        if (line.size() > kMaxLineBytes) {
            c->errors.push(scpi::kInputBufferOverrun);
            continue;
        }
        if (!Execute(c, line)) return;
        if (c->pending.contains('\n') || c->socket->bytesAvailable() > 0 || c->gone) Schedule(c);
        return;
    }
    if (c->gone) {
        // A line cut off by the peer's leaving is never run: it may be a
        // different command than the one meant.
        if (!c->pending.isEmpty() && !c->discarding)
            Say(c->peer + " left in the middle of a line; the unfinished line was dropped");
        else
            Say(c->peer + " left");
        Remove(c);
    }
}

void PeerLeft(QTcpSocket *socket) {
    Client *c = Find(socket);
    if (!c || c->gone) return;
    c->gone = true;
    if (!c->scheduled) Serve(socket);
}

void Welcome(QTcpSocket *socket) {
    auto &clients = P().clients;
    const std::string peer = Peer(*socket);
    if (static_cast<int>(clients.size()) >= kMaxClients) {
        Say(peer + " refused: " + std::to_string(kMaxClients) + " clients already");
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setReadBufferSize(kReadAheadBytes);
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBufferBytes);
    // Answers are small and awaited: send each at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto client = std::make_unique<Client>();
    client->socket = socket;
    client->peer = peer;
    clients.push_back(std::move(client));
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        if (Client *c = Find(socket); c && !c->scheduled) Serve(socket);
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket] { PeerLeft(socket); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket] {
        if (socket->state() == QAbstractSocket::UnconnectedState) PeerLeft(socket);
    });
    Say(peer + " connected");
    // Lines may have come with the connection.
    if (socket->bytesAvailable() > 0) Schedule(Find(socket));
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
    auto server = std::make_unique<QTcpServer>();
    if (port < 0 || port > 65535 || !server->listen(host, static_cast<quint16>(port))) {
        *why =
            "cannot open the command port on " + where + ": " + server->errorString().toStdString();
        return false;
    }
    // Clients wait in the system's queue until start-up is done.
    server->pauseAccepting();
    QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [s = server.get()] {
        while (QTcpSocket *socket = s->nextPendingConnection())
            Welcome(socket);
    });
    Port &p = P();
    p.server = std::move(server);
    p.log = &log;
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
        if (options.announce)
            StartAnnouncing(options.address, CommandPortNumber(), options.serial, err);
        return true;
    }
    err << program << ": " << why << std::endl;
    return false;
}

void AcceptCommands() {
    if (P().server) P().server->resumeAccepting();
}

void CloseCommandPort() {
    StopAnnouncing();
    Port &p = P();
    while (!p.clients.empty())
        Remove(p.clients.back().get());
    p.server.reset();
}

int CommandPortNumber() {
    return P().server ? P().server->serverPort() : -1;
}

int CommandPortClients() {
    return static_cast<int>(P().clients.size());
}
