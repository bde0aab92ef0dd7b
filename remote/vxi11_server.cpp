// The VXI-11 server; see vxi11_server.h.
//
// ONC RPC over TCP is served here by hand on the event loop: the record
// marking (RFC 5531, section 11), the call and reply headers, and the
// arguments and results through the XDR routines rpcgen made from vxi11.x,
// taken apart and put together in vxi11_wire.cpp.
// libtirpc's own server loop is not used: it reads a call with a blocking wait
// of up to half a minute for a peer that stops mid-call, which would freeze
// the panel, and it answers a call before its dispatch returns, where a call
// here may have to wait for the lock or for its commands' turns. libtirpc
// does the registration with rpcbind.
#include "remote/vxi11_server.h"

#include "remote/command_port.h"
#include "remote/client_socket.h"
#include "remote/commands.h"
#include "remote/remote_lock.h"
#include "remote/scpi.h"
#include "remote/vxi11_wire.h"
#include "platform/text.h"

#include "vxi11.h"

#include <rpc/pmap_clnt.h>
#include <rpc/rpcb_clnt.h>
#include <rpc/rpc.h>

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace {

using vxi11::kSuccess;

// ---- VXI-11 -------------------------------------------------------------------------

enum Vxi11Error : int {
    kOk = 0,
    kDeviceNotAccessible = 3,
    kInvalidLink = 4,
    kOperationNotSupported = 8,
    kOutOfResources = 9,
    kLockedByAnotherLink = 11,
    kNoLockHeld = 12,
    kIoTimeout = 15,
    kAborted = 23,
};
constexpr int kWaitLockFlag = 1 << 0;
constexpr int kEndFlag = 1 << 3;
constexpr int kTermCharSetFlag = 1 << 7;
constexpr int kReasonRequestCount = 1 << 0;
constexpr int kReasonTermChar = 1 << 1;
constexpr int kReasonEnd = 1 << 2;

// The instrument's one device: "inst0", as VISA names the first one.
constexpr std::string_view kDeviceName = "inst0";


// A link's answers kept unread: more than the answers of any one line (400
// preset catalogues on a line of 4 KiB make about a megabyte).
constexpr std::size_t kMaxLinkOutputBytes = 2 * 1024 * 1024;
constexpr std::size_t kReadChunkBytes = 4 * 1024;
// Read ahead of serving: one whole call and the start of the next.
constexpr std::size_t kReadAheadBytes = 2 * kVxi11MaxCallBytes;
constexpr int kHousekeepingMs = 250;

struct Link {
    int id = 0;
    remote_lock::Owner owner = remote_lock::kNobody;
    std::uint64_t connection = 0;
    std::string input;       // the message being received, up to its end
    bool discarding = false; // inside an over-long line, up to its end
    std::deque<std::string> lines; // whole lines, not yet run
    std::optional<scpi::ParsedLine> line; // the line being run, one command per turn
    std::size_t nextCommand = 0;
    std::optional<std::string> answers; // of the line being run
    std::string output;                 // answers not yet read
    scpi::Status status;
    bool scheduled = false;
};

// A call being served: its header and arguments, and where it stands.
struct Call : vxi11::CallArgs {
    bool waitingForLock = false;
    bool running = false; // device_write: its commands run
    std::uint64_t waitSequence = 0;
    std::unique_ptr<QTimer> lockTimer;
};

struct Connection {
    std::uint64_t id = 0;
    int fd = -1;
    std::string peer;
    QSocketNotifier *readable = nullptr; // children of the server
    QSocketNotifier *writable = nullptr;
    std::string input;  // bytes received, not yet taken as a call
    std::string output; // replies the system has not taken yet
    bool inputEnded = false;
    bool gone = false;
    bool scheduled = false;     // a turn is queued on the event loop
    std::unique_ptr<Call> call; // the call being served
    remote::Stopwatch lastActivity;
    remote::Stopwatch lastSent;
};

class Listener : public QTcpServer {
  protected:
    void incomingConnection(qintptr fd) override;
};

struct Server {
    std::unique_ptr<Listener> listener;
    std::unique_ptr<QTimer> housekeeping;
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<std::unique_ptr<Link>> links;
    std::uint64_t nextConnection = 1;
    int nextLink = 1;
    std::uint64_t nextWait = 1;
    bool registered = false;
    std::ostream *log = nullptr;
    remote::Refusals refusals; // since the server opened
};

Server &S() {
    static Server server;
    return server;
}

void Say(const std::string &line) {
    if (S().log) *S().log << "remote: VXI-11: " << line << std::endl;
}

Connection *FindConnection(std::uint64_t id) {
    for (const auto &c : S().connections)
        if (c->id == id) return c.get();
    return nullptr;
}

Link *FindLink(int lid) {
    for (const auto &l : S().links)
        if (l->id == lid) return l.get();
    return nullptr;
}

// The link lid when it belongs to the connection: a link is used only on the
// connection that made it.
Link *LinkOf(const Connection *c, int lid) {
    Link *l = FindLink(lid);
    return l && l->connection == c->id ? l : nullptr;
}

void RemoveLink(Link *l) {
    remote_lock::Release(l->owner);
    auto &links = S().links;
    links.erase(std::remove_if(links.begin(), links.end(),
                               [l](const auto &p) { return p.get() == l; }),
                links.end());
}

void RemoveConnection(Connection *c, bool abort) {
    const std::uint64_t id = c->id;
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
    auto &connections = S().connections;
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [c](const auto &p) { return p.get() == c; }),
                      connections.end());
    // Its links go with it, and the lock one of them held (which lets the
    // others' waiting calls go on).
    for (;;) {
        auto &links = S().links;
        const auto it = std::find_if(links.begin(), links.end(),
                                     [id](const auto &l) { return l->connection == id; });
        if (it == links.end()) break;
        RemoveLink(it->get());
    }
}

// ---- sending ------------------------------------------------------------------------------

// One record: the reply header, then the results through their XDR routine
// (none for a refused call).
void SendReply(Connection *c, std::uint32_t xid, bool accepted, std::uint32_t stat,
               xdrproc_t results, void *result) {
    const std::string record = vxi11::EncodeReply(xid, accepted, stat, results, result);
    if (!c->gone) c->output += record; // empty: cannot happen, the results are the server's
    remote::FlushOutput(c);
}

template <typename Result>
void Answer(Connection *c, std::uint32_t xid, bool_t (*results)(XDR *, Result *), Result *result) {
    SendReply(c, xid, true, kSuccess, reinterpret_cast<xdrproc_t>(results), result);
}

void Serve(std::uint64_t id);

void ScheduleConnection(Connection *c) {
    if (c->scheduled) return;
    c->scheduled = true;
    QTimer::singleShot(0, S().listener.get(), [id = c->id] { Serve(id); });
}

// The call is answered: the connection's next call may be taken.
void Finished(Connection *c) {
    c->call.reset();
    c->lastActivity.restart();
    ScheduleConnection(c);
}

void AnswerError(Connection *c, int error) {
    Device_Error result{error};
    Answer(c, c->call->xid, xdr_Device_Error, &result);
    Finished(c);
}

// ---- a link's messages ----------------------------------------------------------------

// Takes device_write's data into the link: whole lines to be run; the message's
// end (END) ends its last line too.
void Absorb(Link *l, std::string_view data, bool end) {
    // A new message while answers of the last wait unread: IEEE 488.2 drops
    // them, so unread answers never pile up.
    if (l->input.empty() && !l->discarding && !data.empty() && !l->output.empty()) {
        l->output.clear();
        l->status.error(scpi::kQueryInterrupted);
    }
    l->input.append(data);
    for (;;) {
        const std::size_t newline = l->input.find('\n');
        if (newline == std::string::npos) break;
        std::string line = l->input.substr(0, newline);
        l->input.erase(0, newline + 1);
        if (l->discarding) {
            l->discarding = false;
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > static_cast<std::size_t>(kMaxLineBytes))
            l->status.error(scpi::kInputBufferOverrun);
        else
            l->lines.push_back(std::move(line));
    }
    if (!l->discarding && l->input.size() > static_cast<std::size_t>(kMaxLineBytes) + 1) {
        l->status.error(scpi::kInputBufferOverrun);
        l->discarding = true;
    }
    if (l->discarding) l->input.clear();
    if (end) {
        if (!l->discarding && !l->input.empty()) {
            std::string line = std::move(l->input);
            if (line.back() == '\r') line.pop_back();
            if (line.size() > static_cast<std::size_t>(kMaxLineBytes))
                l->status.error(scpi::kInputBufferOverrun);
            else
                l->lines.push_back(std::move(line));
        }
        l->input.clear();
        l->discarding = false;
    }
}

bool HasWork(const Link &l) {
    return l.line.has_value() || !l.lines.empty();
}

void Step(int lid);

void ScheduleLink(Link *l) {
    if (l->scheduled) return;
    l->scheduled = true;
    QTimer::singleShot(0, S().listener.get(), [lid = l->id] { Step(lid); });
}

// The write whose commands ran to their end is answered.
void WriteDone(Link *l) {
    Connection *c = FindConnection(l->connection);
    if (!c || !c->call || !c->call->running || c->call->lid != l->id) return;
    Device_WriteResp result{kOk, static_cast<u_int>(c->call->data.size())};
    Answer(c, c->call->xid, xdr_Device_WriteResp, &result);
    Finished(c);
}

// One turn of a link: at most one command runs, so that a long message takes
// turns with the panel's own events, the raw port's clients and other links.
void Step(int lid) {
    Link *l = FindLink(lid);
    if (!l) return;
    l->scheduled = false;
    if (!l->line && !l->lines.empty()) {
        scpi::ParsedLine parsed = scpi::ParseLine(l->lines.front());
        l->lines.pop_front();
        if (parsed.error != scpi::kNoError)
            l->status.error(parsed.error);
        else if (!parsed.commands.empty())
            l->line = std::move(parsed);
        l->nextCommand = 0;
        l->answers.reset();
    }
    if (l->line) {
        const scpi::Command command = l->line->commands[l->nextCommand++];
        // The command may end the program's server (a quit): it works on a copy
        // of the link's status, put back if the link is still there.
        scpi::Status status = l->status;
        const bool messageAvailable = l->answers.has_value() || !l->output.empty();
        std::optional<std::string> answer = RunCommand(command, status, messageAvailable);
        l = FindLink(lid);
        if (!l) return;
        l->status = status;
        if (answer) {
            if (l->answers)
                *l->answers += ';' + *answer;
            else
                l->answers = std::move(answer);
        }
        if (l->nextCommand >= l->line->commands.size()) {
            // The answers of one write wait unread until a read: past the
            // bound, further answers are dropped, as IEEE 488.2 has it when
            // the output queue is full.
            if (l->answers && l->output.size() + l->answers->size() >= kMaxLinkOutputBytes)
                l->status.error(scpi::kQueryDeadlocked);
            else if (l->answers)
                l->output += *l->answers + '\n';
            l->answers.reset();
            l->line.reset();
        }
    }
    if (HasWork(*l))
        ScheduleLink(l);
    else
        WriteDone(l);
}

// device_read: the answers, up to the end of one (END), the end character the
// client asked for, or the size it asked for.
void Read(Connection *c, Link *l) {
    const Call &call = *c->call;
    Device_ReadResp result{};
    if (l->output.empty()) {
        // Nothing to read, and nothing that runs will bring any (the write's
        // answer waited for its commands): the timeout is answered now rather
        // than waited out.
        l->status.error(scpi::kQueryUnterminated);
        result.error = kIoTimeout;
        Answer(c, call.xid, xdr_Device_ReadResp, &result);
        Finished(c);
        return;
    }
    std::size_t take = std::min<std::size_t>({call.requestSize, l->output.size(), VXI11_MAX_DATA});
    // An answer ends with its line end, which is where END goes; the end
    // character, when the client asked for one, may end the read earlier.
    const std::size_t newline = l->output.find('\n');
    if (newline != std::string::npos && newline < take) take = newline + 1;
    const bool termChar = (call.flags & kTermCharSetFlag) != 0;
    if (termChar) {
        const std::size_t at = l->output.find(call.termChar);
        if (at != std::string::npos && at < take) take = at + 1;
    }
    int reason = 0;
    if (newline != std::string::npos && take == newline + 1) reason |= kReasonEnd;
    if (termChar && take > 0 && l->output[take - 1] == call.termChar) reason |= kReasonTermChar;
    if (take == call.requestSize) reason |= kReasonRequestCount;
    std::string data = l->output.substr(0, take);
    l->output.erase(0, take);
    result.reason = reason;
    result.data.data_len = static_cast<u_int>(data.size());
    result.data.data_val = data.data();
    Answer(c, call.xid, xdr_Device_ReadResp, &result);
    Finished(c);
}

// ---- the calls -----------------------------------------------------------------------------

// Whether the call has to wait for, or be refused by, another link's lock.
bool NeedsLock(std::uint32_t procedure) {
    switch (procedure) {
    case create_link:
    case device_write:
    case device_read:
    case device_readstb:
    case device_trigger:
    case device_clear:
    case device_remote:
    case device_local:
    case device_lock:
    case device_docmd:
        return true;
    default:
        return false;
    }
}

void LockWaitEnded(std::uint64_t connection, std::uint64_t sequence);

// Serves the connection's call once the lock lets it (or answers that it cannot).
void Attempt(Connection *c) {
    Call &call = *c->call;
    Link *l = LinkOf(c, call.lid);
    if (!l && call.procedure != destroy_intr_chan && call.procedure != create_intr_chan) {
        if (call.procedure == device_read) {
            Device_ReadResp result{};
            result.error = kInvalidLink;
            Answer(c, call.xid, xdr_Device_ReadResp, &result);
            Finished(c);
        } else if (call.procedure == device_write) {
            Device_WriteResp result{kInvalidLink, 0};
            Answer(c, call.xid, xdr_Device_WriteResp, &result);
            Finished(c);
        } else if (call.procedure == device_readstb) {
            Device_ReadStbResp result{kInvalidLink, 0};
            Answer(c, call.xid, xdr_Device_ReadStbResp, &result);
            Finished(c);
        } else if (call.procedure == device_docmd) {
            Device_DocmdResp result{};
            result.error = kInvalidLink;
            Answer(c, call.xid, xdr_Device_DocmdResp, &result);
            Finished(c);
        } else {
            AnswerError(c, kInvalidLink);
        }
        return;
    }
    const bool locking = NeedsLock(call.procedure) &&
                         (call.procedure != create_link || call.lockDevice);
    if (l && locking && remote_lock::HeldOff(l->owner)) {
        const bool mayWait = (call.flags & kWaitLockFlag) != 0 && call.lockTimeoutMs > 0;
        if (mayWait && !call.waitingForLock) {
            call.waitingForLock = true;
            call.waitSequence = S().nextWait++;
            call.lockTimer = std::make_unique<QTimer>();
            call.lockTimer->setSingleShot(true);
            QObject::connect(call.lockTimer.get(), &QTimer::timeout,
                             [id = c->id, seq = call.waitSequence] { LockWaitEnded(id, seq); });
            call.lockTimer->start(static_cast<int>(std::min<unsigned>(call.lockTimeoutMs,
                                                                      0x7fffffff)));
        }
        if (mayWait) return; // the release or the timer comes back here
        call.waitingForLock = false;
        call.lockTimer.reset();
        const int error = kLockedByAnotherLink;
        if (call.procedure == create_link) {
            RemoveLink(l);
            Create_LinkResp result{error, 0, 0, 0};
            Answer(c, call.xid, xdr_Create_LinkResp, &result);
            Finished(c);
        } else if (call.procedure == device_write) {
            Device_WriteResp result{error, 0};
            Answer(c, call.xid, xdr_Device_WriteResp, &result);
            Finished(c);
        } else if (call.procedure == device_read) {
            Device_ReadResp result{};
            result.error = error;
            Answer(c, call.xid, xdr_Device_ReadResp, &result);
            Finished(c);
        } else if (call.procedure == device_readstb) {
            Device_ReadStbResp result{error, 0};
            Answer(c, call.xid, xdr_Device_ReadStbResp, &result);
            Finished(c);
        } else if (call.procedure == device_docmd) {
            Device_DocmdResp result{};
            result.error = error;
            Answer(c, call.xid, xdr_Device_DocmdResp, &result);
            Finished(c);
        } else {
            AnswerError(c, error);
        }
        return;
    }
    call.waitingForLock = false;
    call.lockTimer.reset();
    switch (call.procedure) {
    case create_link: {
        if (call.lockDevice) remote_lock::Take(l->owner);
        Create_LinkResp result{kOk, l->id, static_cast<u_short>(Vxi11PortNumber()),
                               static_cast<u_int>(kVxi11MaxRecvSize)};
        Say(c->peer + " opened link " + std::to_string(l->id));
        Answer(c, call.xid, xdr_Create_LinkResp, &result);
        Finished(c);
        return;
    }
    case device_write:
        Absorb(l, call.data, (call.flags & kEndFlag) != 0);
        if (HasWork(*l)) {
            call.running = true;
            ScheduleLink(l);
        } else {
            Device_WriteResp result{kOk, static_cast<u_int>(call.data.size())};
            Answer(c, call.xid, xdr_Device_WriteResp, &result);
            Finished(c);
        }
        return;
    case device_read:
        Read(c, l);
        return;
    case device_readstb: {
        l->status.questionable.setCondition(QuestionableCondition());
        Device_ReadStbResp result{
            kOk, static_cast<u_char>(l->status.statusByte(!l->output.empty()) & 0xFF)};
        Answer(c, call.xid, xdr_Device_ReadStbResp, &result);
        Finished(c);
        return;
    }
    case device_clear:
        // The link's input and output, as a device clear has it; its status stays.
        l->input.clear();
        l->discarding = false;
        l->lines.clear();
        l->output.clear();
        AnswerError(c, kOk);
        return;
    case device_lock:
        remote_lock::Take(l->owner);
        AnswerError(c, kOk);
        return;
    case device_unlock:
        AnswerError(c, remote_lock::Release(l->owner) ? kOk : kNoLockHeld);
        return;
    case destroy_link:
        Say(c->peer + " closed link " + std::to_string(l->id));
        RemoveLink(l);
        AnswerError(c, kOk);
        return;
    case device_docmd: {
        Device_DocmdResp result{};
        result.error = kOperationNotSupported;
        Answer(c, call.xid, xdr_Device_DocmdResp, &result);
        Finished(c);
        return;
    }
    default:
        // trigger, remote, local, service requests and their interrupt
        // channel: the instrument has none of them.
        AnswerError(c, kOperationNotSupported);
        return;
    }
}

void LockWaitEnded(std::uint64_t connection, std::uint64_t sequence) {
    Connection *c = FindConnection(connection);
    if (!c || !c->call || !c->call->waitingForLock || c->call->waitSequence != sequence) return;
    c->call->flags &= ~kWaitLockFlag; // time is up: the next look answers
    Attempt(c);
}

// A released lock: the calls that wait for it look again, longest waiting first.
void LockReleased() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> waiting; // sequence, connection
    for (const auto &c : S().connections)
        if (c->call && c->call->waitingForLock)
            waiting.emplace_back(c->call->waitSequence, c->id);
    std::sort(waiting.begin(), waiting.end());
    for (const auto &[sequence, id] : waiting)
        if (Connection *c = FindConnection(id); c && c->call && c->call->waitingForLock)
            Attempt(c);
}

// device_abort, on the abort channel: a call of the link that waits ends now.
int Abort(int lid) {
    Link *l = FindLink(lid);
    if (!l) return kInvalidLink;
    Connection *c = FindConnection(l->connection);
    if (c && c->call && c->call->lid == lid && c->call->waitingForLock) {
        c->call->waitingForLock = false;
        c->call->lockTimer.reset();
        const std::uint32_t procedure = c->call->procedure;
        if (procedure == create_link) {
            RemoveLink(l);
            Create_LinkResp result{kAborted, 0, 0, 0};
            Answer(c, c->call->xid, xdr_Create_LinkResp, &result);
            Finished(c);
        } else if (procedure == device_write) {
            Device_WriteResp result{kAborted, 0};
            Answer(c, c->call->xid, xdr_Device_WriteResp, &result);
            Finished(c);
        } else if (procedure == device_read) {
            Device_ReadResp result{};
            result.error = kAborted;
            Answer(c, c->call->xid, xdr_Device_ReadResp, &result);
            Finished(c);
        } else if (procedure == device_readstb) {
            Device_ReadStbResp result{kAborted, 0};
            Answer(c, c->call->xid, xdr_Device_ReadStbResp, &result);
            Finished(c);
        } else {
            AnswerError(c, kAborted);
        }
    }
    return kOk;
}

// Takes one call (a whole record) and serves it or starts serving it. False
// when the record is not a call the connection may stay for.
bool TakeCall(Connection *c, std::string &record) {
    auto call = std::make_unique<Call>();
    const vxi11::Decoded decoded = vxi11::DecodeCall(record, call.get());
    if (decoded == vxi11::Decoded::NotACall) return false; // the peer does not speak ONC RPC
    const std::uint32_t xid = call->xid;
    c->call = std::move(call);
    Call &k = *c->call;
    if (decoded == vxi11::Decoded::RpcVersionMismatch) {
        SendReply(c, xid, false, 0, nullptr, nullptr);
        Finished(c);
        return true;
    }
    if (decoded != vxi11::Decoded::Call) {
        SendReply(c, xid, true, vxi11::RefusalStat(decoded), nullptr, nullptr);
        Finished(c);
        return true;
    }
    // create_link with lockDevice waits for the lock as a call with the flag does.
    if (k.program == DEVICE_CORE && k.procedure == create_link)
        k.flags = k.lockDevice ? kWaitLockFlag : 0;
    if (k.program == DEVICE_ASYNC) {
        AnswerError(c, Abort(k.lid));
        return true;
    }
    if (k.procedure == create_link) {
        int error = kOk;
        if (!EqualIgnoringCase(k.data, kDeviceName))
            error = kDeviceNotAccessible;
        else if (static_cast<int>(S().links.size()) >= kMaxClients)
            error = kOutOfResources;
        if (error != kOk) {
            Create_LinkResp result{error, 0, 0, 0};
            Answer(c, xid, xdr_Create_LinkResp, &result);
            Finished(c);
            return true;
        }
        auto link = std::make_unique<Link>();
        link->id = S().nextLink++;
        if (S().nextLink <= 0) S().nextLink = 1; // link ids stay positive
        link->owner = remote_lock::NewOwner();
        link->connection = c->id;
        link->status.questionable.setCondition(QuestionableCondition());
        k.lid = link->id;
        S().links.push_back(std::move(link));
    }
    Attempt(c);
    return true;
}

// ---- reading ------------------------------------------------------------------------------

void Receive(Connection *c) {
    char chunk[kReadChunkBytes];
    while (!c->inputEnded && c->input.size() < kReadAheadBytes) {
        const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            c->input.append(chunk, static_cast<std::size_t>(n));
            c->lastActivity.restart();
        } else if (n == 0) {
            c->inputEnded = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            c->inputEnded = true;
            c->gone = true;
        }
    }
    c->readable->setEnabled(!c->inputEnded && c->input.size() < kReadAheadBytes);
}

using vxi11::Record;

// Whether the input starts with a whole call (its fragments, ending at *end).
Record Scan(const Connection *c, std::size_t *end) {
    return vxi11::ScanRecord(c->input, kVxi11MaxCallBytes, end);
}

// Takes the record Scan found out of the input, its fragments joined.
std::string TakeRecord(Connection *c, std::size_t end) {
    std::string record = vxi11::JoinRecord(c->input, end);
    c->input.erase(0, end);
    return record;
}

// One turn of a connection: the next call is taken when the last is answered
// and its answer taken by the system.
void Serve(std::uint64_t id) {
    Connection *c = FindConnection(id);
    if (!c) return;
    c->scheduled = false;
    remote::FlushOutput(c);
    if (!c->inputEnded && c->input.size() < kReadAheadBytes) Receive(c);
    std::size_t end = 0;
    if (!c->call && c->output.empty()) {
        switch (Scan(c, &end)) {
        case Record::TooLong:
            Say(c->peer + " dropped: a call of over " + std::to_string(kVxi11MaxCallBytes) +
                " bytes");
            RemoveConnection(c, true);
            return;
        case Record::Whole: {
            std::string record = TakeRecord(c, end);
            if (!TakeCall(c, record)) {
                Say(c->peer + " dropped: it does not send ONC RPC calls");
                RemoveConnection(c, true);
                return;
            }
            c = FindConnection(id);
            if (!c) return;
            break;
        }
        case Record::Partial:
            break;
        }
    }
    if (!c->inputEnded && c->input.size() < kReadAheadBytes) Receive(c);
    // What this turn read may complete the next call: its bytes were taken
    // here, so no readable notice will come for them, and the client, which
    // waits for the answer, sends nothing more. The next turn takes it.
    if (!c->call && c->output.empty() && !c->gone && Scan(c, &end) != Record::Partial) {
        ScheduleConnection(c);
        return;
    }
    // A peer that sends no more leaves once its whole calls are answered; a
    // call it cut off is never served.
    if (c->inputEnded && !c->call && (c->output.empty() || c->gone)) {
        Say(c->peer + " left");
        RemoveConnection(c, false);
    }
}

void Readable(std::uint64_t id) {
    Connection *c = FindConnection(id);
    if (!c) return;
    Receive(c);
    if (!c->call) ScheduleConnection(c);
}

void Writable(std::uint64_t id) {
    Connection *c = FindConnection(id);
    if (!c) return;
    remote::FlushOutput(c);
    if (c->output.empty() && !c->call) ScheduleConnection(c);
}

// As on the raw port: when every place is taken, the longest idle connection
// makes room if all have been idle for over kIdleClientSeconds.
bool MakeRoom(const std::string &newcomer) {
    const qint64 idleMs = static_cast<qint64>(kIdleClientSeconds) * 1000;
    Connection *longest = nullptr;
    for (const auto &c : S().connections) {
        if (c->lastActivity.elapsed() <= idleMs || c->call) return false;
        if (!longest || c->lastActivity.elapsed() > longest->lastActivity.elapsed())
            longest = c.get();
    }
    if (!longest) return false;
    Say(longest->peer + " closed: idle for " +
        std::to_string(longest->lastActivity.elapsed() / 1000) + " s, to make room for " +
        newcomer);
    RemoveConnection(longest, true);
    return true;
}

// Lets go of every connection whose peer has left, even one whose leaving has
// not been read yet: only clients connected now count against the limit. A
// call the peer sent before it half-closed is still served.
void ForgetDeparted() {
    std::vector<std::uint64_t> ids;
    for (const auto &c : S().connections)
        ids.push_back(c->id);
    for (std::uint64_t id : ids) {
        Readable(id);
        Connection *c = FindConnection(id);
        std::size_t end = 0;
        if (c && c->inputEnded && !c->call && (c->output.empty() || c->gone) &&
            (c->gone || Scan(c, &end) == Record::Partial)) {
            Say(c->peer + " left");
            RemoveConnection(c, false);
        }
    }
}

void Welcome(int fd) {
    const std::string peer = remote::PeerOf(fd);
    if (static_cast<int>(S().connections.size()) >= kMaxClients) ForgetDeparted();
    if (static_cast<int>(S().connections.size()) >= kMaxClients && !MakeRoom(peer)) {
        S().refusals.refuse(fd, peer, kMaxClients, Say);
        return;
    }
    remote::SetClientSocketOptions(fd);
    auto connection = std::make_unique<Connection>();
    Connection *c = connection.get();
    remote::TakeUp(c, fd, peer, S().nextConnection++, S().listener.get(), Readable, Writable);
    S().connections.push_back(std::move(connection));
    Say(peer + " connected");
    Readable(c->id);
}

void Listener::incomingConnection(qintptr fd) {
    Welcome(static_cast<int>(fd));
}

// The links' registers follow the instrument's condition between calls, and
// a connection that does not take its answers is let go.
void Housekeeping() {
    S().refusals.tellUntold(kMaxClients, Say);
    const unsigned condition = QuestionableCondition();
    for (const auto &l : S().links)
        l->status.questionable.setCondition(condition);
    const qint64 deafMs = static_cast<qint64>(kDeafClientSeconds) * 1000;
    std::vector<std::uint64_t> deaf;
    for (const auto &c : S().connections)
        if (!c->output.empty() && c->lastSent.elapsed() > deafMs) deaf.push_back(c->id);
    for (std::uint64_t id : deaf)
        if (Connection *c = FindConnection(id)) {
            Say(c->peer + " dropped: it does not read its answers");
            RemoveConnection(c, true);
        }
}

// ---- the port mapper ----------------------------------------------------------------------

// Registers the core channel's port with the machine's rpcbind. A registration
// left by a server that is gone (a crash) is replaced; one of a server that
// still answers is kept. Says on log what it could not do.
// Whether something on this machine listens on the TCP port, on loopback or
// on any of its own IPv4 addresses (another server may be bound to one only).
// The connections are local: a refusal is immediate.
bool Listening(u_short port) {
    std::vector<in_addr> addresses{in_addr{htonl(INADDR_LOOPBACK)}};
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) == 0) {
        for (const ifaddrs *i = all; i; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
                addresses.push_back(reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr);
        freeifaddrs(all);
    }
    for (const in_addr &address : addresses) {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        if (probe < 0) return false;
        sockaddr_in there{};
        there.sin_family = AF_INET;
        there.sin_addr = address;
        there.sin_port = htons(port);
        const bool yes = ::connect(probe, reinterpret_cast<sockaddr *>(&there), sizeof there) == 0;
        ::close(probe);
        if (yes) return true;
    }
    return false;
}

constexpr u_short kPortMapperPort = 111;

// Registers the core channel on TCP port with rpcbind (netid "tcp", every
// address, as the port mapper's version 2 answers it). libtirpc's pmap_set
// does the same but loses the address it builds at each call.
bool SetMapping(int port) {
    netconfig *tcp = getnetconfigent("tcp");
    if (!tcp) return false;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(static_cast<u_short>(port));
    netbuf address{sizeof any, sizeof any, &any};
    const bool set = rpcb_set(DEVICE_CORE, DEVICE_CORE_VERSION, tcp, &address);
    freenetconfigent(tcp);
    return set;
}

// Withdraws every registration of the core channel's program and version.
bool UnsetMapping() {
    return rpcb_unset(DEVICE_CORE, DEVICE_CORE_VERSION, nullptr);
}

void Register(int port, std::ostream &log) {
    if (SetMapping(port)) {
        S().registered = true;
        return;
    }
    // libtirpc says the same for "no rpcbind" and "refused": look before asking
    // rpcbind anything that would wait for an answer that never comes.
    if (!Listening(kPortMapperPort)) {
        log << "ztx880q: VXI-11 is not registered with the port mapper (no rpcbind reachable"
            << " on this machine); it serves on port " << port
            << " for clients that are given the port" << std::endl;
        return;
    }
    // Taken already: by a server that still listens, or by one that is gone.
    sockaddr_in mapper{};
    mapper.sin_family = AF_INET;
    mapper.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const u_short other = pmap_getport(&mapper, DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP);
    const bool alive = other != 0 && Listening(other);
    if (!alive && UnsetMapping() && SetMapping(port)) {
        S().registered = true;
        return;
    }
    log << "ztx880q: VXI-11 is not registered with the port mapper ("
        << (alive ? "another VXI-11 server on this machine is, on port " + std::to_string(other)
                  : std::string("rpcbind refused it"))
        << "); it serves on port " << port << " for clients that are given the port"
        << std::endl;
}

} // namespace

bool OpenVxi11Server(const std::string &address, std::ostream &log, std::string *why) {
    CloseVxi11Server();
    QHostAddress host;
    if (!host.setAddress(QString::fromStdString(address))) {
        *why = "cannot open the VXI-11 server on " + address + ": not an address";
        return false;
    }
    auto listener = std::make_unique<Listener>();
    if (!listener->listen(host, 0)) {
        *why = "cannot open the VXI-11 server on " + address + ": " +
               listener->errorString().toStdString();
        return false;
    }
    listener->pauseAccepting();
    Server &s = S();
    static bool listening = false;
    if (!listening) {
        listening = true;
        remote_lock::OnRelease(LockReleased);
    }
    s.listener = std::move(listener);
    s.log = &log;
    s.refusals.restart();
    s.housekeeping = std::make_unique<QTimer>();
    QObject::connect(s.housekeeping.get(), &QTimer::timeout, s.housekeeping.get(), Housekeeping);
    s.housekeeping->start(kHousekeepingMs);
    const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol
                              ? "[" + host.toString() + "]"
                              : host.toString();
    Say("listening on " + shown.toStdString() + ":" + std::to_string(Vxi11PortNumber()));
    Register(Vxi11PortNumber(), log);
    return true;
}

void AcceptVxi11Clients() {
    if (S().listener) S().listener->resumeAccepting();
}

void CloseVxi11Server() {
    Server &s = S();
    if (s.registered) UnsetMapping();
    s.registered = false;
    while (!s.connections.empty())
        RemoveConnection(s.connections.back().get(), true);
    s.housekeeping.reset();
    s.listener.reset();
}

int Vxi11PortNumber() {
    return S().listener ? S().listener->serverPort() : -1;
}

int Vxi11Connections() {
    return static_cast<int>(S().connections.size());
}

int Vxi11Refusals() {
    return S().refusals.count();
}

int Vxi11Links() {
    return static_cast<int>(S().links.size());
}

int Vxi11CallsWaitingForLock() {
    return static_cast<int>(std::count_if(S().connections.begin(), S().connections.end(),
                                          [](const auto &c) {
                                              return c->call && c->call->waitingForLock;
                                          }));
}
