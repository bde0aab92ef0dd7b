// The simulator's window beside the panel, in process, on the simulated clock:
// the panel's monitor is ticked by hand, the window refreshed by hand.
#include "app/callbacks.h"
#include "control/panel_view.h"
#include "control/settings_model.h"
#include "control/analog.h"
#include "control/clock.h"
#include "control/connection.h"
#include "control/presets.h"
#include "session/monitor.h"
#include "sim/sim.h"
#include "simapp/bus_log.h"
#include "simapp/simulator_window.h"
#include "tests/support/monitor_start.h"
#include "tests/support/sigrok.h"
#include "tests/support/ui_access.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr const char *kSerial = "ZTX880Q-0001";

class SimulatorWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetWorldAndMonitor();
        instrument_ = sim::AttachSimulatedUsb();
        ResetSettingsModel();
        SetCallbackTable(ProgramCallbacks());
        panelHandle = LoadPanel(0, "main.uir", PANELMAIN);
        ASSERT_GT(panelHandle, 0);
        window_ = std::make_unique<sim::SimulatorWindow>(instrument_);
    }

    void TearDown() override {
        window_.reset();
        connected = 0;
        lowlevel::close();
        DiscardPanel(panelHandle);
        panelHandle = -1;
    }

    // One tick of the panel's timer, then one refresh of the window.
    void tick() {
        CBTimer(panelHandle, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
        window_->refresh();
    }

    static std::string text(int control) {
        char buffer[128] = {};
        GetCtrlVal(panelHandle, control, buffer);
        return buffer;
    }
    static int intValue(int control) {
        int v = -1;
        GetCtrlVal(panelHandle, control, &v);
        return v;
    }
    QString shown(const char *name) const {
        const auto *label = window_->findChild<QLabel *>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
    }

    int instrument_ = -1;
    std::unique_ptr<sim::SimulatorWindow> window_;
};

TEST_F(SimulatorWindowTest, ConnectShowsOnThePanelAndTheInstrumentFollowsIt) {
    EXPECT_EQ(shown("plugState"), "PLUGGED");
    tick();

    EXPECT_EQ(text(PANELMAIN_NOTIFY_USER), "USB CONNECTED");
    // The other FTDI device comes first in the list; its serial must not show.
    EXPECT_NE(text(PANELMAIN_SERIAL_N).find(kSerial), std::string::npos)
        << text(PANELMAIN_SERIAL_N);
    EXPECT_EQ(text(PANELMAIN_SERIAL_N).find(sim::kOtherDeviceSerial), std::string::npos);

    // What the connect sequence re-applied, read back from the instrument.
    ASSERT_EQ(intValue(PANELMAIN_EXT_CLK), 1);
    EXPECT_EQ(shown("source"), "External clock");
    EXPECT_EQ(shown("divideRatio"), QString::number(intValue(PANELMAIN_DIV_RING)));
    EXPECT_NE(shown("resets"), "none");
    EXPECT_EQ(shown("opened"), "the program (device open)");

    // The user's own changes reach the window on its next refresh.
    SetShown(PANELMAIN_VCO_SEL, 3);
    set_clock(panelHandle, PANELMAIN_INT_VCO, EVENT_COMMIT, nullptr, 0, 0);
    SetShown(PANELMAIN_D1, 1.65);
    CB_DAC(panelHandle, PANELMAIN_D1, EVENT_VAL_CHANGED, nullptr, 0, 0);
    window_->refresh();
    EXPECT_EQ(shown("source"), "Internal VCO, band 3 (6.05-6.875 GHz)");
    EXPECT_NEAR(shown("dac0D").toDouble(), 1.65, 3.3 / 4096 + 1e-4) << shown("dac0D").toStdString();
}

TEST_F(SimulatorWindowTest, PlugButtonIsSeenByTheMonitorWithinOneTick) {
    tick();
    ASSERT_EQ(text(PANELMAIN_NOTIFY_USER), "USB CONNECTED");

    QTest::mouseClick(window_->plugButton(), Qt::LeftButton);
    EXPECT_FALSE(sim::world().plugged(instrument_));
    EXPECT_EQ(shown("plugState"), "UNPLUGGED");
    EXPECT_EQ(window_->plugButton()->text(), "Plug in");
    tick();
    EXPECT_EQ(text(PANELMAIN_NOTIFY_USER), "USB NOT CONNECTED");
    EXPECT_EQ(connected, 0);

    QTest::mouseClick(window_->plugButton(), Qt::LeftButton);
    EXPECT_TRUE(sim::world().plugged(instrument_));
    EXPECT_EQ(window_->plugButton()->text(), "Unplug");
    sim::world().clearBusEvents();
    tick();
    EXPECT_EQ(text(PANELMAIN_NOTIFY_USER), "USB CONNECTED");
    EXPECT_EQ(shown("source"), "External clock"); // a full connect sequence again
    EXPECT_FALSE(sim::world().busEvents().empty());
}

TEST_F(SimulatorWindowTest, SavedConnectTraceDecodesByLogicAnalyserAsBySimulator) {
    if (!haveSigrok()) GTEST_SKIP() << "sigrok-cli is not installed: nothing to decode with";

    sim::world().clearBusEvents();
    sim::world().clearVcd();
    tick();
    ASSERT_EQ(text(PANELMAIN_NOTIFY_USER), "USB CONNECTED");
    std::string expected = sim::world().busText(true);
    ASSERT_FALSE(expected.empty());
    // The bus clear after the open is a start and a stop with no byte between,
    // which sigrok's I2C decoder does not annotate.
    ASSERT_EQ(expected.rfind("S P ", 0), 0u) << expected;
    expected.erase(0, 4);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QLatin1String(sim::kDefaultVcdName));
    ASSERT_TRUE(window_->saveVcd(file));

    const SigrokDecode decoded = decodeI2cWithSigrok(file.toStdString(), 1000);
    ASSERT_EQ(decoded.status, 0) << decoded.annotations;
    EXPECT_EQ(decoded.busText, expected);
}

// Beside the save button: how much of the session a saved file would cover,
// the whole of it until the oldest pin changes had to go.
TEST_F(SimulatorWindowTest, ShowsHowMuchOfTheSessionTheVcdCovers) {
    const auto seconds = [](std::uint64_t from, std::uint64_t to, double unit) {
        return QString::number(static_cast<double>(to - from) / unit, 'f', 1).toStdString();
    };
    tick(); // a connect: a second or so of simulated time
    window_->refresh();
    sim::World::VcdCoverage c = sim::world().vcdCoverage();
    ASSERT_EQ(c.dropped, 0u);
    ASSERT_LT(c.end - c.sessionStart, 2'000'000'000u);
    const bool underASecond = c.end - c.sessionStart < 1'000'000'000u;
    EXPECT_EQ(shown("vcdCoverage").toStdString(),
              "VCD covers the whole session (" +
                  seconds(c.sessionStart, c.end, underASecond ? 1e6 : 1e9) +
                  (underASecond ? " ms)" : " s)"));

    sim::advance(2'000'000'000);
    sim::world().setVcdCapacity(50);
    window_->refresh();
    c = sim::world().vcdCoverage();
    ASSERT_GT(c.dropped, 0u);
    ASSERT_GT(c.dumpStart, c.sessionStart);
    EXPECT_EQ(shown("vcdCoverage").toStdString(),
              "VCD covers the last " + seconds(c.dumpStart, c.end, 1e9) + " s of the session (" +
                  seconds(c.sessionStart, c.end, 1e9) + " s)");

    // The file saved then holds just that, and says so.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QLatin1String(sim::kDefaultVcdName));
    ASSERT_TRUE(window_->saveVcd(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray vcd = file.readAll();
    EXPECT_TRUE(vcd.contains(QByteArrayLiteral("oldest changes were dropped, this dump holds it "
                                               "from ") +
                             QByteArray::number(static_cast<qulonglong>(c.dumpStart))));
}

TEST_F(SimulatorWindowTest, SaveToAnUnwritablePlaceSaysSo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(window_->saveVcd(dir.filePath(QStringLiteral("no/such/folder/bus.vcd"))));
    EXPECT_TRUE(shown("saveStatus").startsWith(QStringLiteral("Not saved")))
        << shown("saveStatus").toStdString();
}

TEST_F(SimulatorWindowTest, ChangesAreLoggedOncePerChange) {
    std::ostringstream log;
    window_->setLog(&log);
    window_->refresh();
    window_->refresh();
    window_->setPlugged(false);
    const std::string text = log.str();
    // One view line for two refreshes of an unchanged instrument.
    EXPECT_EQ(text.find("instrument: "), text.rfind("instrument: ")) << text;
    EXPECT_NE(text.find("usb: instrument unplugged"), std::string::npos) << text;
}

TEST_F(SimulatorWindowTest, DroppedTracesStayWholeInTheListingAndTheVcd) {
    window_->setDropTracesWhenRead(true);
    window_->refresh();
    CBTimer(panelHandle, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
    const std::string expected = sim::world().busText(true);
    const std::string vcdBefore = sim::world().vcd();
    window_->refresh();

    EXPECT_TRUE(sim::world().busEvents().empty());
    EXPECT_TRUE(sim::world().calls().empty());
    std::string listed;
    for (const auto &t : window_->busLog().transactions())
        listed += (listed.empty() ? "" : " ") + t.text;
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(sim::world().vcd().size(), vcdBefore.size());
}

// Where the window goes beside the panel, on the screens the program meets:
// always whole on the screen, never over the panel where there is room, and
// never under its least size (whose height is at most 600).
TEST(PlaceBesidePanel, KeepsBothWholeOnTheScreen) {
    const QSize least = sim::SimulatorWindow::leastSize().grownBy(QMargins(1, 24, 1, 1));
    ASSERT_LE(least.height(), 600);
    const QSize panel(809, 487); // the panel's frame
    struct Case {
        const char *what;
        QRect room;
        QPoint panelAt;
        QSize wanted;
        bool panelMayMove;
    };
    const Case cases[] = {
        {"1366x768, panel centred", QRect(0, 0, 1366, 768), QPoint(278, 140), QSize(420, 1135), true},
        {"1366x768, second instance", QRect(0, 0, 1366, 768), QPoint(40, 300), QSize(420, 1135), false},
        {"1366x768 at 120 dpi", QRect(0, 0, 1366, 768), QPoint(200, 100), QSize(530, 1420), true},
        {"1920x1080, panel centred", QRect(0, 0, 1920, 1080), QPoint(555, 296), QSize(420, 1000), true},
        {"1920x1080, panel right", QRect(0, 0, 1920, 1080), QPoint(1100, 500), QSize(420, 1000), false},
        {"1920x1080 with a task bar", QRect(0, 32, 1920, 1048), QPoint(0, 557), QSize(420, 946), false},
        {"1024x600", QRect(0, 0, 1024, 600), QPoint(100, 50), QSize(420, 1135), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QRect before(c.panelAt, panel);
        const sim::PairPlacement p =
            sim::PlaceBesidePanel(c.room, before, c.wanted, least, c.panelMayMove);
        EXPECT_TRUE(c.room.contains(p.window))
            << p.window.x() << "," << p.window.y() << " " << p.window.width() << "x"
            << p.window.height();
        EXPECT_TRUE(c.room.contains(p.panel) || p.panel == before);
        if (!c.panelMayMove) {
            EXPECT_EQ(p.panel, before);
        }
        EXPECT_GE(p.window.width(), least.width());
        EXPECT_GE(p.window.height(), least.height());
        EXPECT_LE(p.window.width(), std::max(c.wanted.width(), least.width()));
        if (c.room.width() >= panel.width() + least.width()) {
            EXPECT_FALSE(p.window.intersects(p.panel));
        }
    }
    // Room for both side by side: the window whole at the size it wants.
    const sim::PairPlacement roomy = sim::PlaceBesidePanel(
        QRect(0, 0, 1920, 1080), QRect(QPoint(555, 296), panel), QSize(420, 1000), least, true);
    EXPECT_EQ(roomy.window.size(), QSize(420, 1000));
}

// On the screen this suite runs on: placed beside a shown panel, whole on the
// screen; closed, it comes back beside the panel.
TEST_F(SimulatorWindowTest, PlacedWholeOnTheScreenAndShownAgainOnceClosed) {
    DisplayPanel(panelHandle);
    QWidget *panel = PanelWindow(panelHandle);
    ASSERT_NE(panel, nullptr);
    window_->placeBeside(panel, true);
    window_->show();
    const QRect room = panel->screen()->availableGeometry();
    EXPECT_TRUE(room.contains(window_->frameGeometry()));
    EXPECT_LE(window_->minimumHeight(), 600);

    window_->close();
    EXPECT_FALSE(window_->isVisible());
    window_->showBeside(panel);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(room.contains(window_->frameGeometry()));
}

// With three instruments: all listed, the one the program opened marked, and
// the plug acts on the one chosen in the list.
TEST(SimulatorWindowInstruments, ListsThemAllMarksTheHeldOneAndActsOnTheChosen) {
    ResetWorldAndMonitor();
    const int held = sim::AttachSimulatedUsb(3);
    SetCallbackTable(ProgramCallbacks());
    panelHandle = LoadPanel(0, "main.uir", PANELMAIN);
    ASSERT_GT(panelHandle, 0);
    {
        sim::SimulatorWindow window(held);
        CBTimer(panelHandle, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
        window.refresh();
        QListWidget *list = window.instrumentList();
        ASSERT_EQ(list->count(), 3);
        for (int row = 0; row < 3; ++row) {
            const QString text = list->item(row)->text();
            EXPECT_TRUE(text.startsWith(QString::fromStdString(sim::SimulatedSerial(row + 1))))
                << text.toStdString();
            EXPECT_EQ(text.contains("the program's (open)"), row == 2) << text.toStdString();
        }
        // The first one chosen: its plug, not the program's.
        list->setCurrentRow(0);
        const int first = window.chosenInstrument();
        EXPECT_NE(first, held);
        QTest::mouseClick(window.plugButton(), Qt::LeftButton);
        EXPECT_FALSE(sim::world().plugged(first));
        EXPECT_TRUE(sim::world().plugged(held));
        CBTimer(panelHandle, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
        EXPECT_EQ(connected, 1);
        // The supply switch too: the chosen board goes silent, the held one not.
        window.setBoardPowered(false);
        EXPECT_FALSE(sim::world().view().boardPowered);
        list->setCurrentRow(2);
        EXPECT_TRUE(sim::world().view().boardPowered);
        EXPECT_EQ(window.plugButton()->text(), "Unplug");
    }
    connected = 0;
    lowlevel::close();
    DiscardPanel(panelHandle);
    panelHandle = -1;
}

// The window's listing: whole transactions, newest last, never more than the
// capacity, starting over when the trace is cleared.
sim::BusEvent ev(sim::BusEvent::Kind kind, std::uint8_t byte = 0, bool ack = true) {
    return {kind, byte, ack, 0};
}

TEST(BusLog, KeepsTheNewestTransactionsInTheirNotation) {
    using K = sim::BusEvent;
    std::vector<sim::BusEvent> events;
    const std::size_t n = sim::BusLog::kCapacity + 50;
    for (std::size_t i = 0; i < n; ++i) {
        events.push_back(ev(K::Start));
        events.push_back(ev(K::Byte, 0xA0));
        events.push_back(ev(K::Byte, static_cast<std::uint8_t>(i)));
        events.push_back(ev(K::Stop));
    }
    events.push_back(ev(K::Start));
    events.push_back(ev(K::Byte, 0xC1));
    events.push_back(ev(K::RepeatedStart));
    events.push_back(ev(K::Byte, 0x3C, false));

    sim::BusLog log;
    ASSERT_TRUE(log.update(events));
    EXPECT_FALSE(log.update(events)); // nothing new
    EXPECT_EQ(log.total(), n);
    ASSERT_EQ(log.transactions().size(), sim::BusLog::kCapacity);
    EXPECT_EQ(log.transactions().front().text, "S A0+ 32+ P"); // the 50 oldest dropped
    EXPECT_EQ(log.transactions().back().text, "S A0+ F9+ P");
    EXPECT_EQ(log.pending(), "S C1+ Sr 3C-");

    events.push_back(ev(K::Stop));
    log.update(events);
    EXPECT_EQ(log.transactions().back().text, "S C1+ Sr 3C- P");
    EXPECT_TRUE(log.pending().empty());

    // Emptied by its reader between two transactions' halves: nothing is lost.
    events = {ev(K::Start), ev(K::Byte, 0xC0)};
    sim::BusLog halves;
    halves.update(events);
    halves.rebase();
    halves.update({ev(K::Byte, 0x01), ev(K::Stop)});
    EXPECT_EQ(halves.transactions().back().text, "S C0+ 01+ P");

    // Cleared by its owner and refilled: read from the start again.
    const std::vector<sim::BusEvent> fresh = {ev(K::Start), ev(K::Byte, 0x5C), ev(K::Stop)};
    ASSERT_TRUE(log.update(fresh));
    EXPECT_EQ(log.transactions().back().text, "S 5C+ P");
}

} // namespace
