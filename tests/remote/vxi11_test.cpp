// The VXI-11 server on real loopback sockets, called by libtirpc's own client
// (clnttcp_create, clnt_call with the XDR routines rpcgen made): links, the
// message exchange with END, the status byte per link, device clear, the lock
// against other links and the raw port, the abort channel, and what a hostile
// or confused peer gets. The client's calls block, so they run on a thread of
// their own while the test's thread serves the event loop (the panel, the
// server), as the program's does.
#include "remote_fixture.h"

#include "remote/remote_lock.h"
#include "remote/vxi11_server.h"

#include "vxi11.h"

#include <rpc/rpc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <thread>

namespace {

constexpr int kWaitLock = 1 << 0;
constexpr int kEnd = 1 << 3;
constexpr int kTermCharSet = 1 << 7;
constexpr int kReasonRequestCount = 1, kReasonTermChar = 2, kReasonEnd = 4;
// A bound for a call that hangs, not a speed requirement: a loaded machine
// running the suite under the sanitizers answers a loopback call in far less.
// It is the one bound of a call: a hang is told as the call's RPC_TIMEDOUT.
constexpr int kRpcGiveUpSeconds = kGiveUpMs / 1000;

// Runs f (a call, bounded by kRpcGiveUpSeconds) on a thread of its own while
// this thread serves the event loop, until f has returned.
template <typename F> auto Meanwhile(F f) {
    std::optional<decltype(f())> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = f();
        done = true;
        // Wakes the loop of the test's thread, which may be waiting for events.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    while (!done.load()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    worker.join();
    return *result;
}

// One connection of libtirpc's client to the server's port, program core or abort.
class RpcClient {
  public:
    explicit RpcClient(int port, u_long program = DEVICE_CORE, u_long version = DEVICE_CORE_VERSION) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int sock = RPC_ANYSOCK;
        // clnttcp_create connects, and blocks doing it: the server accepts on
        // the event loop of this thread, which the kernel's backlog covers.
        client_ = clnttcp_create(&to, program, version, &sock, 0, 0);
        EXPECT_NE(client_, nullptr) << clnt_spcreateerror("clnttcp_create");
    }
    ~RpcClient() {
        if (client_) clnt_destroy(client_);
    }
    RpcClient(const RpcClient &) = delete;
    RpcClient &operator=(const RpcClient &) = delete;

    // One call, on a thread of its own; the call's status.
    template <typename Args, typename Result>
    clnt_stat call(u_long procedure, bool_t (*encode)(XDR *, Args *), Args *args,
                   bool_t (*decode)(XDR *, Result *), Result *result) {
        return Meanwhile([&] { return callHere(procedure, encode, args, decode, result); });
    }
    // The same, on the calling thread (already a thread of its own).
    template <typename Args, typename Result>
    clnt_stat callHere(u_long procedure, bool_t (*encode)(XDR *, Args *), Args *args,
                       bool_t (*decode)(XDR *, Result *), Result *result) {
        const timeval giveUp{kRpcGiveUpSeconds, 0};
        return clnt_call(client_, procedure, reinterpret_cast<xdrproc_t>(encode),
                         reinterpret_cast<char *>(args), reinterpret_cast<xdrproc_t>(decode),
                         reinterpret_cast<char *>(result), giveUp);
    }

    Create_LinkResp createLink(const char *device = "inst0", bool lock = false,
                               unsigned lockTimeoutMs = 0) {
        Create_LinkParms p{};
        p.clientId = 7;
        p.lockDevice = lock;
        p.lock_timeout = lockTimeoutMs;
        p.device = const_cast<char *>(device);
        Create_LinkResp r{};
        EXPECT_EQ(call(create_link, xdr_Create_LinkParms, &p, xdr_Create_LinkResp, &r), RPC_SUCCESS);
        return r;
    }
    Device_WriteResp write(int lid, const std::string &data, int flags = kEnd,
                           unsigned lockTimeoutMs = 0) {
        Device_WriteParms p = writeParms(lid, data, flags, lockTimeoutMs);
        Device_WriteResp r{};
        EXPECT_EQ(call(device_write, xdr_Device_WriteParms, &p, xdr_Device_WriteResp, &r),
                  RPC_SUCCESS);
        return r;
    }
    static Device_WriteParms writeParms(int lid, const std::string &data, int flags,
                                        unsigned lockTimeoutMs) {
        Device_WriteParms p{};
        p.lid = lid;
        p.io_timeout = 1000;
        p.lock_timeout = lockTimeoutMs;
        p.flags = flags;
        p.data.data_len = static_cast<u_int>(data.size());
        p.data.data_val = const_cast<char *>(data.data());
        return p;
    }
    struct ReadResult {
        int error = 0;
        int reason = 0;
        std::string data;
    };
    ReadResult read(int lid, unsigned requestSize = 1024, int flags = 0, char termChar = 0) {
        Device_ReadParms p{lid, requestSize, 1000, 0, flags, termChar};
        Device_ReadResp r{};
        EXPECT_EQ(call(device_read, xdr_Device_ReadParms, &p, xdr_Device_ReadResp, &r),
                  RPC_SUCCESS);
        ReadResult out{r.error, r.reason, std::string(r.data.data_val ? r.data.data_val : "",
                                                      r.data.data_len)};
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char *>(&r));
        return out;
    }
    // A query and its answer without the line end ("" when none came).
    std::string ask(int lid, const std::string &query) {
        EXPECT_EQ(write(lid, query + "\n").error, 0) << query;
        const ReadResult r = read(lid);
        EXPECT_EQ(r.error, 0) << query;
        EXPECT_EQ(r.reason & kReasonEnd, kReasonEnd) << query;
        return r.data.empty() ? r.data : r.data.substr(0, r.data.size() - 1);
    }
    Device_ReadStbResp readStb(int lid) {
        Device_GenericParms p{lid, 0, 0, 1000};
        Device_ReadStbResp r{};
        EXPECT_EQ(call(device_readstb, xdr_Device_GenericParms, &p, xdr_Device_ReadStbResp, &r),
                  RPC_SUCCESS);
        return r;
    }
    int generic(u_long procedure, int lid) {
        Device_GenericParms p{lid, 0, 0, 1000};
        Device_Error r{};
        EXPECT_EQ(call(procedure, xdr_Device_GenericParms, &p, xdr_Device_Error, &r), RPC_SUCCESS);
        return r.error;
    }
    int lock(int lid, int flags = 0, unsigned lockTimeoutMs = 0) {
        Device_LockParms p{lid, flags, lockTimeoutMs};
        Device_Error r{};
        EXPECT_EQ(call(device_lock, xdr_Device_LockParms, &p, xdr_Device_Error, &r), RPC_SUCCESS);
        return r.error;
    }
    int onLink(u_long procedure, int lid) { // unlock, destroy_link, abort
        Device_Error r{};
        EXPECT_EQ(call(procedure, xdr_Device_Link, &lid, xdr_Device_Error, &r), RPC_SUCCESS);
        return r.error;
    }

    CLIENT *handle() { return client_; }
    void forget() { client_ = nullptr; }

  private:
    CLIENT *client_ = nullptr;
};

class Vxi11Test : public RemoteTest {
  protected:
    void SetUp() override {
        RemoteTest::SetUp();
        std::string why;
        ASSERT_TRUE(OpenVxi11Server("127.0.0.1", vxiLog_, &why)) << why;
        AcceptVxi11Clients();
        vxiPort_ = Vxi11PortNumber();
        ASSERT_GT(vxiPort_, 0);
    }
    void TearDown() override {
        CloseVxi11Server();
        RemoteTest::TearDown();
    }
    int vxiPort() const { return vxiPort_; }
    std::string vxiLog() const { return vxiLog_.str(); }

  private:
    std::ostringstream vxiLog_;
    int vxiPort_ = -1;
};

TEST_F(Vxi11Test, ALinkRunsTheCommandsOfThePortAndReadsTheirAnswersWithEnd) {
    RpcClient client(vxiPort());
    const Create_LinkResp link = client.createLink();
    ASSERT_EQ(link.error, 0);
    EXPECT_GT(link.lid, 0);
    EXPECT_EQ(link.abortPort, vxiPort()); // the abort channel shares the port
    EXPECT_EQ(link.maxRecvSize, static_cast<u_int>(kVxi11MaxRecvSize));

    EXPECT_EQ(client.ask(link.lid, "*IDN?"), InstrumentIdentity());
    // A set and its read-back, on the panel as from the raw port.
    const Device_WriteResp w = client.write(link.lid, "SYNC:DIV 100"); // END ends the line
    EXPECT_EQ(w.error, 0);
    EXPECT_EQ(w.size, 12u);
    EXPECT_EQ(intValue(PANELMAIN_DIV_RING), 100);
    EXPECT_EQ(client.ask(link.lid, "SYNC:DIV?"), "100");
    TestClient raw(port());
    EXPECT_EQ(raw.ask("SYNC:DIV?"), "100");

    // Several queries of one line: one answer, ';' between.
    EXPECT_EQ(client.ask(link.lid, "SYNC:DIV?;*OPC?"), "100;1");
    // The same errors as the raw port, in the link's own queue.
    EXPECT_EQ(client.write(link.lid, "SYNC:DIV 9999\nNOPE\n").error, 0);
    EXPECT_EQ(client.ask(link.lid, "SYST:ERR?"), "-222,\"Data out of range\"");
    EXPECT_EQ(client.ask(link.lid, "SYST:ERR?"), "-113,\"Undefined header\"");
    EXPECT_EQ(raw.nextError(), "0,\"No error\"");
}

TEST_F(Vxi11Test, AMessageMayComeInPiecesAndAnswersMayBeReadInPieces) {
    RpcClient client(vxiPort());
    const int lid = client.createLink().lid;
    // Without END nothing runs until the line is whole.
    EXPECT_EQ(client.write(lid, "*ID", 0).error, 0);
    EXPECT_EQ(client.write(lid, "N?", kEnd).error, 0);
    const std::string idn = InstrumentIdentity() + "\n";
    RpcClient::ReadResult part = client.read(lid, 4);
    EXPECT_EQ(part.data, idn.substr(0, 4));
    EXPECT_EQ(part.reason, kReasonRequestCount);
    part = client.read(lid, 1024, kTermCharSet, ',');
    EXPECT_EQ(part.data, idn.substr(4, idn.find(',', 4) - 3));
    EXPECT_EQ(part.reason, kReasonTermChar);
    part = client.read(lid);
    EXPECT_EQ(part.data, idn.substr(idn.find(',', 4) + 1));
    EXPECT_EQ(part.reason, kReasonEnd);

    // Two messages' answers: each read ends at the end of one.
    EXPECT_EQ(client.write(lid, "*OPC?\n*OPC?;*OPC?\n").error, 0);
    EXPECT_EQ(client.read(lid).data, "1\n");
    EXPECT_EQ(client.read(lid).data, "1;1\n");

    // Nothing to read: a timeout at once, and -420 in the queue.
    part = client.read(lid);
    EXPECT_EQ(part.error, 15);
    EXPECT_EQ(part.data, "");
    // A new message while an answer waits unread: the answer is dropped, -410.
    EXPECT_EQ(client.write(lid, "*IDN?\n").error, 0);
    EXPECT_EQ(client.ask(lid, "SYST:ERR?"), "-420,\"Query UNTERMINATED\"");
    EXPECT_EQ(client.ask(lid, "SYST:ERR?;SYST:ERR?"),
              "-410,\"Query INTERRUPTED\";0,\"No error\"");

    // A line over 4 KiB, whole or in pieces, is dropped with -363; the next runs.
    EXPECT_EQ(client.write(lid, std::string(kMaxLineBytes + 1, 'A'), 0).error, 0);
    EXPECT_EQ(client.write(lid, std::string(100, 'A') + "\n*OPC?\n").error, 0);
    EXPECT_EQ(client.read(lid).data, "1\n");
    EXPECT_EQ(client.ask(lid, "SYST:ERR?"), "-363,\"Input buffer overrun\"");
    EXPECT_EQ(client.ask(lid, std::string(kMaxLineBytes - 5, ' ') + "*OPC?"), "1");

}

TEST_F(Vxi11Test, AnswersKeptUnreadAreBoundedAndWhatIsKeptReadsOutWhole) {
    RpcClient client(vxiPort());
    const int lid = client.createLink().lid;
    // 100 presets of 29-byte names: a catalogue answer of about 3 KiB.
    for (int i = 0; i < kMaxPresets; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%02d%s", i, std::string(27, 'x').c_str());
        EXPECT_EQ(client.write(lid, std::string("PRES:ADD \"") + name + "\"\n").error, 0);
    }
    // Four lines of 409 catalogues each: one line's answers (about 1.3 MB)
    // are kept, the next three lines' would pass the bound and are dropped.
    std::string line;
    for (int i = 0; i < 409; ++i)
        line += i ? ";PRES:CAT?" : "PRES:CAT?";
    ASSERT_LE(line.size(), static_cast<std::size_t>(kMaxLineBytes));
    std::string message;
    for (int i = 0; i < 4; ++i)
        message += line + "\n";
    EXPECT_EQ(client.write(lid, message).error, 0);
    std::string got;
    RpcClient::ReadResult r;
    while ((r = client.read(lid, VXI11_MAX_DATA)).error == 0)
        got += r.data;
    EXPECT_GT(got.size(), 1000u * 1000u);
    EXPECT_LT(got.size(), 2u * 1024u * 1024u);
    EXPECT_EQ(got.find('\n'), got.size() - 1); // one line's answers, whole
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.ask(lid, "SYST:ERR?"), "-430,\"Query DEADLOCKED\"");
    EXPECT_EQ(client.ask(lid, "SYST:ERR?"), "-420,\"Query UNTERMINATED\"");
}

TEST_F(Vxi11Test, EachLinkHasItsOwnStatusByteAndDeviceClearEmptiesOnlyItsBuffers) {
    RpcClient one(vxiPort()), two(vxiPort());
    const int a = one.createLink().lid, b = two.createLink().lid;
    EXPECT_NE(a, b);
    EXPECT_EQ(one.write(a, "NOPE\n").error, 0);
    EXPECT_EQ(one.readStb(a).stb & scpi::kErrorQueueBit, scpi::kErrorQueueBit);
    EXPECT_EQ(two.readStb(b).stb, 0);
    EXPECT_EQ(two.write(b, "*IDN?\n").error, 0);
    const Device_ReadStbResp stb = two.readStb(b);
    EXPECT_EQ(stb.error, 0);
    EXPECT_EQ(stb.stb, scpi::kMessageAvailableBit);

    // device_clear: the answer waiting is gone, and so is a message half
    // received; the errors stay.
    EXPECT_EQ(two.generic(device_clear, b), 0);
    EXPECT_EQ(two.readStb(b).stb, 0);
    EXPECT_EQ(two.read(b).error, 15); // and -420
    EXPECT_EQ(two.write(b, "SYNC:D", 0).error, 0);
    EXPECT_EQ(two.generic(device_clear, b), 0);
    EXPECT_EQ(two.ask(b, "*OPC?"), "1");
    EXPECT_EQ(two.readStb(b).stb, scpi::kErrorQueueBit);
    EXPECT_EQ(two.ask(b, "SYST:ERR?;SYST:ERR?"), "-420,\"Query UNTERMINATED\";0,\"No error\"");
    EXPECT_EQ(one.readStb(a).stb & scpi::kErrorQueueBit, scpi::kErrorQueueBit);

    // A link of another connection is not this one's to use.
    EXPECT_EQ(one.generic(device_clear, b), 4);
    EXPECT_EQ(one.readStb(b).error, 4);
    // What the instrument has not: not supported, the link still serves.
    EXPECT_EQ(one.generic(device_trigger, a), 8);
    EXPECT_EQ(one.generic(device_remote, a), 8);
    EXPECT_EQ(one.ask(a, "*OPC?"), "1");
}

TEST_F(Vxi11Test, LinksAreMadeForInst0UpToTheClientLimitAndEndWithTheirConnection) {
    RpcClient client(vxiPort());
    EXPECT_EQ(client.createLink("gpib0,5").error, 3);
    std::vector<int> lids;
    for (int i = 0; i < kMaxClients; ++i) {
        const Create_LinkResp r = client.createLink(i == 0 ? "INST0" : "inst0");
        ASSERT_EQ(r.error, 0);
        lids.push_back(r.lid);
    }
    EXPECT_EQ(client.createLink().error, 9); // out of resources
    EXPECT_EQ(client.onLink(destroy_link, lids[0]), 0);
    EXPECT_EQ(client.onLink(destroy_link, lids[0]), 4);
    const Create_LinkResp again = client.createLink();
    EXPECT_EQ(again.error, 0);
    EXPECT_NE(again.lid, lids[0]); // ids are not reused
    EXPECT_EQ(Vxi11Links(), kMaxClients);
    {
        RpcClient other(vxiPort());
        EXPECT_EQ(other.createLink().error, 9);
    }
    // The connection's end takes its links, and the lock one of them held.
    EXPECT_EQ(client.lock(lids[1]), 0);
    EXPECT_NE(remote_lock::Holder(), remote_lock::kNobody);
    clnt_destroy(client.handle());
    client.forget();
    EXPECT_TRUE(Pump([] { return Vxi11Links() == 0; }));
    EXPECT_EQ(remote_lock::Holder(), remote_lock::kNobody);
}

TEST_F(Vxi11Test, ALockHoldsOffOtherLinksAndTheRawPortUntilReleasedOrTimedOut) {
    RpcClient one(vxiPort()), two(vxiPort());
    const int a = one.createLink().lid, b = two.createLink().lid;
    TestClient raw(port());
    const std::string before = raw.ask("SYNC:DIV?");
    EXPECT_EQ(one.onLink(device_unlock, a), 12); // no lock held
    EXPECT_EQ(one.lock(a), 0);
    EXPECT_EQ(one.lock(a), 0); // taking it again changes nothing

    // Without waitlock: refused at once, nothing run.
    EXPECT_EQ(two.write(b, "SYNC:DIV 100\n").error, 11);
    EXPECT_EQ(two.lock(b), 11);
    EXPECT_EQ(one.ask(a, "SYNC:DIV?"), before);
    // With waitlock: refused once the client's lock timeout has passed.
    // The parameters point into the message: it outlives the calls.
    const std::string message = "SYNC:DIV 100\n";
    Device_WriteParms p = RpcClient::writeParms(b, message, kEnd | kWaitLock, 100);
    Device_WriteResp r{};
    EXPECT_EQ(two.call(device_write, xdr_Device_WriteParms, &p, xdr_Device_WriteResp, &r),
              RPC_SUCCESS);
    EXPECT_EQ(r.error, 11);
    EXPECT_EQ(one.ask(a, "SYNC:DIV?"), before);
    // A raw port client's line waits too, while the holder goes on.
    raw.send("SYNC:DIV 50;*OPC?\n");
    EXPECT_EQ(one.ask(a, "SYNC:DIV?"), before);
    EXPECT_FALSE(raw.socket().canReadLine());

    // A waiting write of the other link goes on when the lock is released,
    // and so does the raw port's line.
    std::atomic<bool> written{false};
    r = {};
    p = RpcClient::writeParms(b, message, kEnd | kWaitLock, kGiveUpMs);
    std::thread waiter([&] {
        two.callHere(device_write, xdr_Device_WriteParms, &p, xdr_Device_WriteResp, &r);
        written = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    EXPECT_TRUE(Pump([] { return Vxi11CallsWaitingForLock() == 1; }));
    EXPECT_EQ(one.ask(a, "*OPC?"), "1");
    EXPECT_FALSE(written.load());
    EXPECT_EQ(one.onLink(device_unlock, a), 0);
    EXPECT_TRUE(Pump([&] { return written.load(); }));
    waiter.join();
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(raw.answer(), "1");
    // Both ran, in turns, once the lock was free.
    const std::string after = raw.ask("SYNC:DIV?");
    EXPECT_TRUE(after == "50" || after == "100") << after;
    EXPECT_EQ(one.onLink(device_unlock, a), 12);

    // create_link with lockDevice takes the lock; its destruction frees it.
    const Create_LinkResp holder = one.createLink("inst0", true, 0);
    ASSERT_EQ(holder.error, 0);
    EXPECT_EQ(two.createLink("inst0", true, 50).error, 11);
    EXPECT_EQ(two.write(b, "*OPC?\n").error, 11);
    EXPECT_EQ(one.onLink(destroy_link, holder.lid), 0);
    EXPECT_EQ(two.ask(b, "*OPC?"), "1");
}

TEST_F(Vxi11Test, TheAbortChannelEndsACallThatWaitsForTheLock) {
    RpcClient one(vxiPort()), two(vxiPort());
    const int a = one.createLink().lid, b = two.createLink().lid;
    ASSERT_EQ(one.lock(a), 0);
    Device_LockParms p{b, kWaitLock, static_cast<u_int>(kGiveUpMs)};
    Device_Error r{-1};
    std::atomic<bool> answered{false};
    std::thread waiter([&] {
        two.callHere(device_lock, xdr_Device_LockParms, &p, xdr_Device_Error, &r);
        answered = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    EXPECT_TRUE(Pump([] { return Vxi11CallsWaitingForLock() == 1; }));
    RpcClient abort(vxiPort(), DEVICE_ASYNC, DEVICE_ASYNC_VERSION);
    EXPECT_EQ(abort.onLink(device_abort, 999), 4);
    EXPECT_EQ(abort.onLink(device_abort, b), 0);
    EXPECT_TRUE(Pump([&] { return answered.load(); }));
    waiter.join();
    EXPECT_EQ(r.error, 23);
    EXPECT_EQ(one.onLink(device_unlock, a), 0);
}

// A call record made by hand: what no well-behaved client sends.
std::string Record(std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                   const std::vector<std::uint32_t> &args, std::uint32_t rpcVersion = 2) {
    std::vector<std::uint32_t> words{0x1234, 0, rpcVersion, program, version, procedure,
                                     0,      0, 0,          0};
    words.insert(words.end(), args.begin(), args.end());
    std::string out;
    const std::uint32_t mark = htonl(0x80000000u | static_cast<std::uint32_t>(words.size() * 4));
    out.append(reinterpret_cast<const char *>(&mark), 4);
    for (std::uint32_t w : words) {
        const std::uint32_t n = htonl(w);
        out.append(reinterpret_cast<const char *>(&n), 4);
    }
    return out;
}

// The reply's words after the xid and message type.
std::vector<std::uint32_t> ReplyWords(QTcpSocket &s) {
    EXPECT_TRUE(Pump([&] { return s.bytesAvailable() >= 4; }));
    std::uint32_t mark = 0;
    s.read(reinterpret_cast<char *>(&mark), 4);
    const std::uint32_t length = ntohl(mark) & 0x7fffffffu;
    EXPECT_TRUE(Pump([&] { return s.bytesAvailable() >= length; }));
    std::vector<std::uint32_t> words(length / 4);
    s.read(reinterpret_cast<char *>(words.data()), length);
    for (auto &w : words)
        w = ntohl(w);
    return words.size() > 2 ? std::vector<std::uint32_t>(words.begin() + 2, words.end())
                            : std::vector<std::uint32_t>{};
}

// A peer on a plain blocking socket, driven from the test's thread between
// turns of the event loop: what it sends lands exactly where the test puts it.
class RawPeer {
  public:
    explicit RawPeer(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel's backlog takes the connection before the server accepts it.
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    }
    ~RawPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    void send(const std::string &bytes) {
        EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The next reply's words after the xid and message type, once it is whole.
    std::optional<std::vector<std::uint32_t>> reply() {
        char chunk[4096];
        ssize_t n;
        while ((n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
            input_.append(chunk, static_cast<std::size_t>(n));
        if (input_.size() < 4) return std::nullopt;
        std::uint32_t mark = 0;
        std::memcpy(&mark, input_.data(), 4);
        const std::size_t length = ntohl(mark) & 0x7fffffffu;
        if (input_.size() < 4 + length) return std::nullopt;
        std::vector<std::uint32_t> words(length / 4);
        std::memcpy(words.data(), input_.data() + 4, length);
        input_.erase(0, 4 + length);
        for (auto &w : words)
            w = ntohl(w);
        if (words.size() < 2) return std::vector<std::uint32_t>{};
        return std::vector<std::uint32_t>(words.begin() + 2, words.end());
    }
    // Whether the server ended the connection with an orderly close (a FIN,
    // read as the end of the stream) rather than a reset; the loop is served
    // until it has ended it either way.
    bool closedCleanly() {
        bool clean = false;
        QTimer wake;
        wake.start(50);
        EXPECT_TRUE(Pump([&] {
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0) clean = true;
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        })) << "not closed";
        return clean;
    }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }
    // The reply, the event loop served until it has come.
    std::vector<std::uint32_t> awaitReply() {
        std::optional<std::vector<std::uint32_t>> r;
        // The server's answer comes in a turn of the loop; the wake-up timer
        // only bounds a hang.
        QTimer wake;
        wake.start(50);
        EXPECT_TRUE(Pump([&] { return (r = reply()).has_value(); })) << "no reply";
        return r.value_or(std::vector<std::uint32_t>{});
    }

  private:
    int fd_;
    std::string input_;
};

// A client sends its next call as soon as the last one is answered, and that
// call may land in the very turn the server takes to look for it, after it
// looked and before it read: the turn must look again, or the call sits read
// but unserved (and the client times out). Here the call is sent from an
// event queued just ahead of that turn, so it lands there every time.
TEST_F(Vxi11Test, ACallThatLandsWhileTheServerLooksForItIsServed) {
    RawPeer peer(vxiPort());
    peer.send(Record(DEVICE_CORE, 1, create_link, {7, 0, 0, 5, 0x696e7374, 0x30000000}));
    const std::vector<std::uint32_t> link = peer.awaitReply();
    ASSERT_EQ(link.size(), 8u);
    ASSERT_EQ(link[4], 0u);
    const std::uint32_t lid = link[5];
    // A call that waits for the lock, answered when the lock is released.
    const remote_lock::Owner holder = remote_lock::NewOwner();
    ASSERT_TRUE(remote_lock::Take(holder));
    peer.send(Record(DEVICE_CORE, 1, device_readstb,
                     {lid, static_cast<std::uint32_t>(kWaitLock), kGiveUpMs, 1000}));
    ASSERT_TRUE(Pump([] { return Vxi11CallsWaitingForLock() == 1; }));
    // Queued first: the next call (a read), sent at once when its turn comes.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] { peer.send(Record(DEVICE_CORE, 1, device_read, {lid, 1024, 1000, 0, 0, 0})); },
        Qt::QueuedConnection);
    // The release answers the waiting call and queues the connection's turn
    // to look for its next call.
    remote_lock::Release(holder);
    const std::vector<std::uint32_t> stb = peer.awaitReply();
    ASSERT_EQ(stb.size(), 6u);
    EXPECT_EQ(stb[4], 0u);
    const std::vector<std::uint32_t> read = peer.awaitReply();
    ASSERT_GE(read.size(), 5u);
    EXPECT_EQ(read[4], 15u); // nothing to read: the I/O timeout, at once
}

TEST_F(Vxi11Test, CallsItCannotServeGetTheRpcAnswerAndTheConnectionStays) {
    TestClient peer(vxiPort());
    struct Case {
        const char *what;
        std::string record;
        std::vector<std::uint32_t> reply; // reply stat, then verifier and accept stat
    };
    const std::vector<Case> cases{
        {"another program", Record(100000, 2, 0, {}), {0, 0, 0, 1}},
        {"another version", Record(DEVICE_CORE, 3, device_write, {}), {0, 0, 0, 2, 1, 1}},
        {"an unknown procedure", Record(DEVICE_CORE, 1, 99, {}), {0, 0, 0, 3}},
        {"RPC version 3", Record(DEVICE_CORE, 1, device_write, {}, 3), {1, 0, 2, 2}},
        {"arguments cut short", Record(DEVICE_CORE, 1, device_write, {1, 2}), {0, 0, 0, 4}},
        // A write that claims more data than a call may carry: refused
        // before anything is allocated for it.
        {"data over the bound",
         Record(DEVICE_CORE, 1, device_write, {1, 0, 0, kEnd, VXI11_MAX_DATA + 1}),
         {0, 0, 0, 4}},
        {"a device name over the bound",
         Record(DEVICE_CORE, 1, create_link, {1, 0, 0, VXI11_MAX_DEVICE_NAME + 1}),
         {0, 0, 0, 4}},
    };
    for (const Case &c : cases) {
        peer.send(QByteArray::fromStdString(c.record));
        EXPECT_EQ(ReplyWords(peer.socket()), c.reply) << c.what;
    }
    // Still served: a well-formed create_link on the same connection.
    peer.send(QByteArray::fromStdString(
        Record(DEVICE_CORE, 1, create_link, {7, 0, 0, 5, 0x696e7374, 0x30000000})));
    const std::vector<std::uint32_t> link = ReplyWords(peer.socket());
    ASSERT_EQ(link.size(), 8u);
    EXPECT_EQ(link[3], 0u); // accepted: success
    EXPECT_EQ(link[4], 0u); // no VXI-11 error
}

TEST_F(Vxi11Test, APeerThatIsNotAnRpcClientIsDroppedAndOthersAreServed) {
    RpcClient client(vxiPort());
    const int lid = client.createLink().lid;
    // "GET " read as a record mark claims a fragment of about a gigabyte.
    TestClient web(vxiPort());
    web.send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(web.closedByServer());
    // A reply where a call belongs.
    TestClient confused(vxiPort());
    std::string reply = Record(DEVICE_CORE, 1, 0, {});
    reply[11] = 1; // message type REPLY
    confused.send(QByteArray::fromStdString(reply));
    EXPECT_TRUE(confused.closedByServer());
    // Empty fragments without end.
    TestClient stutter(vxiPort());
    stutter.send(QByteArray(4 * (kVxi11MaxCallBytes / 4 + 100), '\0'));
    EXPECT_TRUE(stutter.closedByServer());
    EXPECT_EQ(client.ask(lid, "*OPC?"), "1");
    EXPECT_NE(vxiLog().find("does not send ONC RPC calls"), std::string::npos);

    EXPECT_EQ(client.ask(lid, "*OPC?"), "1");
}

TEST_F(Vxi11Test, ANewcomerBeyondTheLimitIsClosedCleanlyAndOneThatLeftFreesItsPlace) {
    RpcClient client(vxiPort());
    const int lid = client.createLink().lid;
    std::vector<std::unique_ptr<RawPeer>> others;
    for (int i = 1; i < kMaxClients; ++i)
        others.push_back(std::make_unique<RawPeer>(vxiPort()));
    EXPECT_TRUE(Pump([] { return Vxi11Connections() == kMaxClients; }));
    // Refused with an orderly close, as on the raw port, and told once a
    // second at most.
    for (int i = 0; i < 3; ++i) {
        RawPeer late(vxiPort());
        EXPECT_TRUE(late.closedCleanly()) << i;
    }
    EXPECT_EQ(Vxi11Refusals(), 3);
    EXPECT_NE(vxiLog().find("refused: 8 clients already"), std::string::npos) << vxiLog();
    EXPECT_EQ(client.ask(lid, "*OPC?"), "1");
    // A client that has left is not counted, even before its leaving is read.
    others.back()->close();
    RawPeer newcomer(vxiPort());
    newcomer.send(Record(DEVICE_CORE, 1, create_link, {7, 0, 0, 5, 0x696e7374, 0x30000000}));
    const std::vector<std::uint32_t> link = newcomer.awaitReply();
    ASSERT_EQ(link.size(), 8u);
    EXPECT_EQ(link[4], 0u);
    EXPECT_EQ(Vxi11Refusals(), 3);
}

} // namespace
