// The simulated instrument's own window: the USB plug, what the instrument does
// with its pins, the last bus transactions, and the bus saved as a VCD file.
//
// Everything runs on the user-interface thread: a timer on the same event loop
// as the panel reads the simulated world, so no lock is needed.
#pragma once

#include "simapp/bus_log.h"

#include <QWidget>

#include <array>
#include <ostream>
#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace sim {

// Puts an unrelated FTDI serial converter and the instruments (in that order,
// so the program has to look past the first entry) on an empty simulated USB,
// serial numbers ZTX880Q-0001, ZTX880Q-0002, ... All are plugged in. Returns
// the device id of the instrument the program will open (the one with the
// given serial number; without one, the last), whose view and traces the
// world then shows.
int AttachSimulatedUsb(int instruments = 1, std::string_view serial = {});
// "ZTX880Q-0001" for n = 1.
std::string SimulatedSerial(int n);

inline constexpr const char *kOtherDeviceDescription = "USB Serial Converter";
inline constexpr const char *kOtherDeviceSerial = "FT4ZQ7NA";
inline constexpr const char *kDefaultVcdName = "ztx880q-bus.vcd";

class SimulatorWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kRefreshMs = 150;

    // instrumentId: the world's device id of the instrument's bridge.
    explicit SimulatorWindow(int instrumentId, QWidget *parent = nullptr);
    ~SimulatorWindow() override;

    // Reads the world now (the timer does this every kRefreshMs).
    void refresh();
    // Plugs the instrument in or pulls it out, as the button does.
    void setPlugged(bool plugged);
    // Switches the board's own supply on or off, as the check box does: off,
    // its chips stop answering while the bridge stays on USB.
    void setBoardPowered(bool on);
    // Writes the recorded bus to path. false (and the reason on the window)
    // when the file cannot be written.
    bool saveVcd(const QString &path);
    // Moves the window just right of the given window, on the same screen.
    void placeBeside(const QWidget *other);
    // Changes of plug state and of the instrument view are also written here
    // (nullptr: nowhere), one line each, for runs without a screen.
    void setLog(std::ostream *log) { log_ = log; }
    // A long session must not grow without end: with this on, each refresh
    // empties the world's call log and bus events once it has read them. The VCD
    // bounds itself (it keeps the newest pin changes); the window says how much
    // of the session a saved file covers.
    void setDropTracesWhenRead(bool on) { dropTraces_ = on; }

    const BusLog &busLog() const { return busLog_; }
    QPushButton *plugButton() const { return plugButton_; }
    QCheckBox *boardPowerSwitch() const { return boardPower_; }

  private:
    void togglePlug();
    void chooseVcdFile();
    void showPlugState(bool plugged);
    void showView();
    void showBus();
    void showVcdCoverage();

    int instrumentId_;
    std::ostream *log_ = nullptr;
    bool dropTraces_ = false;
    BusLog busLog_;
    bool lastPlugged_ = false;
    std::string lastDescription_;

    QTimer *timer_ = nullptr;
    QLabel *plugState_ = nullptr;
    QPushButton *plugButton_ = nullptr;
    QCheckBox *boardPower_ = nullptr;
    QLabel *opened_ = nullptr;
    QLabel *source_ = nullptr;
    QLabel *divideRatio_ = nullptr;
    QLabel *prbs_ = nullptr;
    QLabel *resets_ = nullptr;
    std::array<QLabel *, 3> outputs_{}; // 2633, 2611, 2622
    std::array<std::array<QLabel *, 4>, 2> dac_{};
    std::array<QLabel *, 2> wipers_{};
    std::array<std::array<QLabel *, 9>, 3> pins_{}; // expanders 0, 1, 3; pin 8 first
    QPlainTextEdit *bus_ = nullptr;
    QLabel *busCount_ = nullptr;
    QLabel *saveStatus_ = nullptr;
    QLabel *vcdCoverage_ = nullptr;
};

} // namespace sim
