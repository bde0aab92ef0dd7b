// The panel on the simulated instrument with the command port open on a free
// loopback port, and clients that talk to it from the same event loop.
#pragma once

#include "control/presets.h"
#include "remote/command_port.h"
#include "remote/commands.h"
#include "tests/control/control_fixture.h"
#include "tests/support/ui_access.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <sstream>
#include <string>

// A bound for a hang, not a speed requirement.
inline constexpr int kGiveUpMs = 30000;

// Serves the event loop (the port, the clients) until done() holds: waits for
// events, never for time; the timer only ends a hang.
template <typename Done> bool Pump(Done done) {
    const QDeadlineTimer deadline(kGiveUpMs);
    QTimer wake;
    wake.start(kGiveUpMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

class TestClient {
  public:
    explicit TestClient(int port) {
        socket_.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        socket_.waitForConnected(kGiveUpMs);
    }

    QTcpSocket &socket() { return socket_; }

    void send(const QByteArray &bytes) {
        socket_.write(bytes);
        socket_.flush();
    }
    // One line and its answer (empty when none came, which fails the test).
    std::string ask(const std::string &line) {
        send(QByteArray::fromStdString(line + "\n"));
        return answer();
    }
    std::string answer() {
        const bool came = Pump([this] { return socket_.canReadLine(); });
        EXPECT_TRUE(came) << "no answer";
        if (!came) return {};
        return socket_.readLine().chopped(1).toStdString();
    }
    // A line without a query, known to have run once *OPC? answers after it.
    void tell(const std::string &line) { EXPECT_EQ(ask(line + ";*OPC?"), "1") << line; }
    std::string nextError() { return ask("SYST:ERR?"); }
    bool closedByServer() {
        return Pump([this] { return socket_.state() == QAbstractSocket::UnconnectedState; });
    }

  private:
    QTcpSocket socket_;
};

class RemoteTest : public ControlTest {
  protected:
    void SetUp() override {
        ControlTest::SetUp();
        openPort();
    }
    void TearDown() override {
        CloseCommandPort();
        ControlTest::TearDown();
    }

    void openPort() {
        std::string why;
        ASSERT_TRUE(OpenCommandPort("127.0.0.1", 0, log_, &why)) << why;
        AcceptCommands();
        port_ = CommandPortNumber();
        ASSERT_GT(port_, 0);
    }

    // The fixture from scratch: a fresh instrument, panel and port.
    void restart() {
        TearDown();
        SetUp();
    }

    int port() const { return port_; }
    std::string log() const { return log_.str(); }

    // Everything a command may change: the bus, the panel's values, the preset
    // table and the instrument as the simulator sees it.
    static std::string snapshot() {
        std::ostringstream out;
        out << "bus: " << bus() << "\n";
        for (int id : CtrlIds(panelHandle)) {
            CtrlDescription d;
            DescribeCtrl(panelHandle, id, &d);
            out << d.constant << "=";
            if (d.kind == "slide") {
                char v[32];
                std::snprintf(v, sizeof v, "%.9g", static_cast<double>(value(id)));
                out << v;
            } else if (d.kind == "checkbox" || d.kind == "ring" || d.kind == "listbox") {
                out << intValue(id);
            } else if (d.kind == "string") {
                out << text(id);
            }
            out << " dimmed " << attribute(id, ATTR_DIMMED) << "\n";
        }
        int count = 0;
        GetNumListItems(panelHandle, PANELMAIN_LISTBOX, &count);
        for (int i = 0; i < count; ++i) {
            char label[64] = {};
            GetLabelFromIndex(panelHandle, PANELMAIN_LISTBOX, i, label);
            out << "item " << i << " " << label << "\n";
        }
        out << "current " << presets.current << " last " << presets.last << "\n";
        for (int k = 0; k <= presets.last; ++k) {
            out << "preset " << k << ":";
            for (const auto &column : presets.values)
                out << " " << column[k];
            out << "\n";
        }
        out << "instrument: " << sim::world().view().describe() << "\n";
        return out.str();
    }

  private:
    std::ostringstream log_;
    int port_ = -1;
};
