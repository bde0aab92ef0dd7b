// The command port's connections on real loopback sockets: a client that
// half-closes, a long line beside another client, keepalive, the idle rule
// for a ninth client, long answers to a reading client.
#include "remote_fixture.h"

#include "control/datarate.h"

#include <QElapsedTimer>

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
    ~RawClient() { ::close(fd_); }

    void send(const std::string &bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void endSending() { shutdown(fd_, SHUT_WR); }
    // Everything the port sends until it closes the connection.
    std::string readUntilClosed() {
        std::string got;
        closed_ = false;
        EXPECT_TRUE(Pump([&] {
            char chunk[4096];
            for (;;) {
                const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
                if (n > 0) {
                    got.append(chunk, static_cast<std::size_t>(n));
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
                return closed_;
            }
        })) << got;
        return got;
    }

  private:
    int fd_ = -1;
    bool closed_ = false;
};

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
    }
    // Idle for over the limit: real time, there is no other way to be idle.
    QElapsedTimer waited;
    waited.start();
    const qint64 idleMs = (kIdleClientSeconds + 1) * 1000;
    while (waited.elapsed() < idleMs)
        QTest::qWait(static_cast<int>(std::min<qint64>(1000, idleMs - waited.elapsed() + 1)));

    TestClient ninth(port());
    EXPECT_EQ(ninth.ask("*OPC?"), "1");
    EXPECT_TRUE(clients.front()->closedByServer()); // the first was idle longest
    EXPECT_NE(log().find("s, to make room for 127.0.0.1:"), std::string::npos) << log();

    // Now one of them has just spoken: a tenth is refused.
    TestClient tenth(port());
    EXPECT_TRUE(tenth.closedByServer());
    EXPECT_NE(log().find("refused: 8 clients already"), std::string::npos) << log();
    for (std::size_t i = 1; i < clients.size(); ++i)
        EXPECT_EQ(clients[i]->ask("SYST:CONN?"), "1") << i;
}

TEST_F(ConnectionsTest, AReadingClientGetsAnAnswerFarLongerThanTheUnreadLimit) {
    // A full list of long names: each catalogue is some 3 KiB.
    connected = 0;
    for (int i = 0; i < kMaxPresets; ++i) {
        SetCtrlVal(panelHandle, PANELMAIN_ADD_EDIT_FREQUENCY,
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

} // namespace
