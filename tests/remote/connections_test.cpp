// The command port's connections on real loopback sockets: a client that
// half-closes, a long line beside another client, keepalive, the idle rule
// for a ninth client, long answers to a reading client, lines too long at any
// size, clients that come and go by the thousand, and the port's closes.
#include "remote_fixture.h"
#include "control/panel_view.h"

#include "control/datarate.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <vector>

namespace {

// A client on a plain socket, for what Qt's socket cannot do (a half-close);
// never blocks, so the port is served meanwhile.
class RawClient {
  public:
    explicit RawClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }

    void send(const std::string &bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // All of bytes, as fast as the port takes them, the port served meanwhile.
    void sendAll(const std::string &bytes) {
        std::size_t sent = 0;
        EXPECT_TRUE(Pump([&] {
            while (sent < bytes.size()) {
                const ssize_t n =
                    ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            return sent == bytes.size();
        }));
    }
    void endSending() { shutdown(fd_, SHUT_WR); }
    // Everything the port sends until it closes the connection.
    std::string readUntilClosed() {
        std::string got;
        closed_ = false;
        reset_ = false;
        EXPECT_TRUE(Pump([&] {
            char chunk[4096];
            for (;;) {
                const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
                if (n > 0) {
                    got.append(chunk, static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) reset_ = true;
                if (n == 0 || reset_) closed_ = true;
                return closed_;
            }
        })) << got;
        return got;
    }
    // One line and its answer, the port served meanwhile.
    std::string ask(const std::string &line) {
        send(line + "\n");
        std::string got;
        EXPECT_TRUE(Pump([&] {
            char chunk[4096];
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
            return (!got.empty() && got.back() == '\n') || n == 0 ||
                   (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        })) << line;
        if (!got.empty() && got.back() == '\n') got.pop_back();
        return got;
    }
    // The last close was a reset, not the orderly end of the connection.
    bool wasReset() const { return reset_; }
    // Closes with a reset (SO_LINGER 0), as a client killed mid-session does.
    void abort() {
        const linger now{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    bool closed_ = false;
    bool reset_ = false;
};

int OpenFds() {
    int count = 0;
    if (DIR *fds = opendir("/proc/self/fd")) {
        while (readdir(fds))
            ++count;
        closedir(fds);
    }
    return count;
}

class ConnectionsTest : public RemoteTest {};

TEST_F(ConnectionsTest, AClientThatHalfClosesGetsEveryAnswerThenTheClose) {
    for (int i = 0; i < 5; ++i) {
        RawClient client(port());
        client.send("*IDN?\nANAL:D1 1.5;*OPC?\nANAL:D1?\nSYST:ERR?\n");
        client.endSending();
        EXPECT_EQ(client.readUntilClosed(), InstrumentIdentity() + "\n1\n1.5\n0,\"No error\"\n");
    }
    EXPECT_TRUE(Pump([] { return CommandPortClients() == 0; }));
}

TEST_F(ConnectionsTest, ALongLineRunsOneCommandPerTurnBesideAnotherClient) {
    TestClient busy(port());
    TestClient other(port());
    ASSERT_EQ(busy.ask("*OPC?"), "1");
    ASSERT_EQ(other.ask("*OPC?"), "1");
    const int resetsBefore = sim::world().view().resetPulses;
    constexpr int kResets = 250;
    std::string line;
    for (int i = 0; i < kResets; ++i)
        line += "PRBS:RES;";
    line += "*OPC?\n";
    ASSERT_LE(line.size(), static_cast<std::size_t>(kMaxLineBytes));
    busy.send(QByteArray::fromStdString(line));
    ASSERT_TRUE(Pump([&] { return sim::world().view().resetPulses > resetsBefore; }));
    // The other client is answered in the middle of the long line.
    EXPECT_EQ(other.ask("*IDN?"), InstrumentIdentity());
    EXPECT_LT(sim::world().view().resetPulses, resetsBefore + kResets);
    EXPECT_FALSE(busy.socket().canReadLine());
    // And the long line runs to its end.
    EXPECT_EQ(busy.answer(), "1");
    EXPECT_EQ(sim::world().view().resetPulses, resetsBefore + kResets);
}

// The port's end of a connection: the socket of this process whose peer is
// the client's own address.
int ServerSideSocket(const QTcpSocket &client) {
    DIR *fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    int found = -1;
    while (dirent *e = readdir(fds)) {
        const int fd = std::atoi(e->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (fd <= 2 || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 ||
            peer.sin_family != AF_INET)
            continue;
        if (ntohs(peer.sin_port) == client.localPort()) found = fd;
    }
    closedir(fds);
    return found;
}

TEST_F(ConnectionsTest, EveryConnectionHasKeepaliveOn) {
    TestClient client(port());
    ASSERT_EQ(client.ask("*OPC?"), "1");
    const int fd = ServerSideSocket(client.socket());
    ASSERT_GE(fd, 0);
    int on = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &length), 0);
    EXPECT_EQ(on, 1);
}

TEST_F(ConnectionsTest, ANinthClientTakesTheLongestIdlePlaceOnlyWhenAllAreIdle) {
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < kMaxClients; ++i) {
        clients.push_back(std::make_unique<TestClient>(port()));
        ASSERT_EQ(clients.back()->ask("*OPC?"), "1") << i;
        sim::advance(1'000'000); // they speak a millisecond apart
    }
    // Idle for a second less than the limit, on the program's clock: no room.
    sim::advance((kIdleClientSeconds - 1) * 1'000'000'000ull);
    {
        TestClient early(port());
        EXPECT_TRUE(early.closedByServer());
        EXPECT_EQ(CommandPortRefusals(), 1);
    }
    // Idle for over the limit.
    sim::advance(2'000'000'000ull);

    TestClient ninth(port());
    EXPECT_EQ(ninth.ask("*OPC?"), "1");
    EXPECT_TRUE(clients.front()->closedByServer()); // the first was idle longest
    EXPECT_NE(log().find("s, to make room for 127.0.0.1:"), std::string::npos) << log();

    // Now one of them has just spoken: a tenth is refused.
    TestClient tenth(port());
    EXPECT_TRUE(tenth.closedByServer());
    EXPECT_EQ(CommandPortRefusals(), 2);
    EXPECT_NE(log().find("refused: 8 clients already"), std::string::npos) << log();
    for (std::size_t i = 1; i < clients.size(); ++i)
        EXPECT_EQ(clients[i]->ask("SYST:CONN?"), "1") << i;
}

TEST_F(ConnectionsTest, AReadingClientGetsAnAnswerFarLongerThanTheUnreadLimit) {
    // A full list of long names: each catalogue is some 3 KiB.
    connected = 0;
    for (int i = 0; i < kMaxPresets; ++i) {
        SetShown(PANELMAIN_ADD_EDIT_FREQUENCY,
                   ("a data rate named long " + std::to_string(i)).c_str());
        program_frequency(panelHandle, PANELMAIN_PROGRAM, EVENT_COMMIT, nullptr, 0, 0);
    }
    connected = 1;
    TestClient client(port());
    const std::string one = client.ask("PRES:CAT?");
    std::string line;
    for (int i = 0; i < 400; ++i)
        line += "PRES:CAT?;";
    line.pop_back();
    ASSERT_LE(line.size(), static_cast<std::size_t>(kMaxLineBytes));
    // Read as it comes, with the event loop turning in between.
    client.send(QByteArray::fromStdString(line + "\n"));
    std::string answer;
    ASSERT_TRUE(Pump([&] {
        answer += client.socket().readAll().toStdString();
        return !answer.empty() && answer.back() == '\n';
    }));
    answer.pop_back();
    EXPECT_EQ(answer.size(), 400 * (one.size() + 1) - 1);
    EXPECT_GT(answer.size(), 8u * static_cast<std::size_t>(kMaxUnreadAnswerBytes));
    EXPECT_EQ(client.ask("*OPC?"), "1");
    EXPECT_EQ(log().find("dropped"), std::string::npos) << log();
}

// The descriptors open once a client has come and gone (Qt opens some of its
// own on first use).
int SettledFds(int port) {
    {
        RawClient first(port);
        EXPECT_EQ(first.ask("*OPC?"), "1");
    }
    EXPECT_TRUE(Pump([] { return CommandPortClients() == 0; }));
    return OpenFds();
}

TEST_F(ConnectionsTest, ALineTooLongIsRefusedAtAnySizeAndTheConnectionServedOn) {
    const int fdsBefore = SettledFds(port());
    for (std::size_t size : {std::size_t{kMaxLineBytes} + 1, std::size_t{32 * 1024},
                             std::size_t{32 * 1024 + 1}, std::size_t{1024 * 1024}}) {
        RawClient client(port());
        client.sendAll(std::string(size, 'A') + "\n");
        EXPECT_EQ(client.ask("*IDN?;SYST:ERR?;SYST:ERR?"),
                  InstrumentIdentity() + ";-363,\"Input buffer overrun\";0,\"No error\"")
            << size;
        RawClient other(port());
        EXPECT_EQ(other.ask("*IDN?"), InstrumentIdentity()) << size;
    }
    {
        // The -363 is queued where the line was; a line of the limit is no error.
        RawClient client(port());
        client.sendAll(std::string(kMaxLineBytes, ' ') + "\r\n" + std::string(200000, 'x') +
                       "\r\n*IDN?;SYST:ERR?;SYST:ERR?\n");
        client.endSending();
        EXPECT_EQ(client.readUntilClosed(),
                  InstrumentIdentity() + ";-363,\"Input buffer overrun\";0,\"No error\"\n");
        EXPECT_FALSE(client.wasReset());
    }
    EXPECT_TRUE(Pump([] { return CommandPortClients() == 0; }));
    EXPECT_EQ(OpenFds(), fdsBefore);
}

TEST_F(ConnectionsTest, OnlyClientsConnectedNowCountAgainstTheLimit) {
    const int fdsBefore = SettledFds(port());
    // Connect and close, never more than one open at a time, the port
    // served only now and then: departures wait unread beside newcomers.
    for (bool reset : {false, true}) {
        for (int i = 0; i < 1000; ++i) {
            RawClient client(port());
            if (reset) client.abort();
            if (i % 50 == 0) QCoreApplication::processEvents();
        }
        EXPECT_TRUE(Pump([] { return CommandPortClients() == 0; })) << CommandPortClients();
    }
    EXPECT_EQ(CommandPortRefusals(), 0) << log().substr(log().rfind("refused") - 200, 400);

    // Eight that asked and left, then eight newcomers: all served.
    {
        std::vector<std::unique_ptr<RawClient>> left;
        for (int i = 0; i < kMaxClients; ++i) {
            left.push_back(std::make_unique<RawClient>(port()));
            EXPECT_EQ(left.back()->ask("*OPC?"), "1");
        }
        // A line too long, sent in a burst before leaving, is no excuse to stay.
        for (auto &c : left)
            c->send(std::string(32 * 1024 + 1, 'B'));
    }
    std::vector<std::unique_ptr<RawClient>> newcomers;
    for (int i = 0; i < kMaxClients; ++i)
        newcomers.push_back(std::make_unique<RawClient>(port()));
    for (auto &c : newcomers)
        EXPECT_EQ(c->ask("*OPC?"), "1");
    EXPECT_EQ(CommandPortRefusals(), 0);
    newcomers.clear();
    EXPECT_TRUE(Pump([] { return CommandPortClients() == 0; }));
    EXPECT_EQ(OpenFds(), fdsBefore);
}

TEST_F(ConnectionsTest, RefusalsCloseCleanlyAndAreToldOnceASecondWithACount) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kMaxClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(port()));
        ASSERT_EQ(clients.back()->ask("*OPC?"), "1");
    }
    constexpr int kNewcomers = 20;
    for (int i = 0; i < kNewcomers; ++i) {
        RawClient late(port());
        late.send("*IDN?\n");
        EXPECT_EQ(late.readUntilClosed(), "") << i;
        EXPECT_FALSE(late.wasReset()) << i;
    }
    EXPECT_EQ(CommandPortRefusals(), kNewcomers);
    // The rest are told together, once a second has passed.
    ASSERT_TRUE(Pump([&] {
        return log().find(std::to_string(kNewcomers - 1) + " more refused: 8 clients already") !=
               std::string::npos;
    })) << log();
    std::size_t told = 0;
    for (std::size_t at = log().find("refused"); at != std::string::npos;
         at = log().find("refused", at + 1))
        ++told;
    EXPECT_EQ(told, 2u) << log();
    for (auto &c : clients)
        EXPECT_EQ(c->ask("*OPC?"), "1");
}

TEST_F(ConnectionsTest, ClosingThePortEndsEachClientInOrderAfterItsAnswers) {
    RawClient answered(port());
    EXPECT_EQ(answered.ask("*IDN?"), InstrumentIdentity());
    RawClient waiting(port());
    ASSERT_TRUE(Pump([] { return CommandPortClients() == 2; }));
    waiting.send("PRBS:RES;*OPC?\n"); // not read by the port before it closes
    CloseCommandPort();
    EXPECT_EQ(answered.readUntilClosed(), "");
    EXPECT_FALSE(answered.wasReset());
    EXPECT_EQ(waiting.readUntilClosed(), "");
    EXPECT_FALSE(waiting.wasReset());
}

} // namespace
