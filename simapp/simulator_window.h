// The simulated instrument's own window: the USB plug, what the instrument does
// with its pins, the last bus transactions, and the bus saved as a VCD file.
//
// Everything runs on the user-interface thread: a timer on the same event loop
// as the panel reads the simulated world, so no lock is needed.
#pragma once

#include "simapp/bus_log.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <array>
#include <ostream>
#include <string>
#include <string_view>

#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QCloseEvent;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace sim {

// Keeps one top-level window whole on its screen once its window manager has
// framed it: moves and shrinks it as little as it takes, looking again after
// each request (a few times at most). Where the toolkit never learns a
// window's frame (seen with the panel under openbox), that of a window framed
// alike stands in for it.
class OnScreenKeeper : public QObject {
  public:
    // A child of window; framedAlike (may be null) must outlive it.
    explicit OnScreenKeeper(QWidget *window, const QWidget *framedAlike = nullptr);
    void restart(); // after the window was placed anew
    void keep();

  private:
    QMargins margins() const;

    static constexpr int kTries = 3;
    static constexpr int kUnframedLooks = 20;
    static constexpr int kSettleMs = 300;
    QWidget *window_;
    const QWidget *framedAlike_;
    int tries_ = 0;
    int unframedLooks_ = 0;
    std::optional<QPoint> asked_; // the client position last asked for
    QPoint offset_;               // where such a request came out, from where it was asked
};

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
// On the panel: shows the simulator's window again once it was closed.
inline constexpr const char *kReopenShortcut = "Ctrl+I";

// Where the simulator window goes beside the panel (frame rectangles, on one
// screen's free area `room`): right of the panel, below it, left of it or above
// it, the first side where it fits whole at the size it wants. Where none does
// and the panel may move, the pair is laid out together (side by side, or one
// above the other) and, should even that not fit, the panel goes to the top
// left corner and the window takes the larger free side, scrolling what does
// not fit. Never smaller than `least`, never off the screen (it covers part of
// the panel only on a screen too small for both).
struct PairPlacement {
    QRect panel;
    QRect window;
};
PairPlacement PlaceBesidePanel(const QRect &room, const QRect &panel, QSize wanted, QSize least,
                               bool panelMayMove);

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
    // Places the window beside the panel on the panel's screen (see
    // PlaceBesidePanel), moving the panel too when panelMayMove.
    void placeBeside(QWidget *panel, bool panelMayMove = false);
    // Shows the window again (after the user closed it) beside the panel, or
    // raises it when it is open.
    void showBeside(QWidget *panel);
    // Moves and shrinks the window (and the panel, when placeBeside moved it)
    // as little as it takes to have each whole on its screen.
    void keepOnScreen();
    // The least size the window is usable at; it scrolls what does not fit.
    static QSize leastSize();
    // Which instrument's serial number the program holds, for its mark in the
    // list of instruments: the one whose bridge this process has open, else
    // the one this returns (empty: none).
    void setHeldSerial(std::function<std::string()> held) { heldSerial_ = std::move(held); }
    // Shows that instrument and makes the plug and supply controls act on it.
    void chooseInstrument(int id);
    int chosenInstrument() const { return instrumentId_; }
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
    QListWidget *instrumentList() const { return instrumentList_; }
    QCheckBox *boardPowerSwitch() const { return boardPower_; }

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void showInstruments();
    int heldInstrument() const;
    void togglePlug();
    void chooseVcdFile();
    void showPlugState(bool plugged);
    void showView();
    void showBus();
    void showVcdCoverage();

    int instrumentId_;
    std::vector<int> instruments_; // device ids of the attached instruments, in list order
    std::function<std::string()> heldSerial_;
    std::ostream *log_ = nullptr;
    bool dropTraces_ = false;
    BusLog busLog_;
    bool lastPlugged_ = false;
    std::string lastDescription_;

    OnScreenKeeper *keeper_ = nullptr;      // this window's
    QPointer<OnScreenKeeper> panelKeeper_;  // the panel's, once it was moved (a child of it)

    QTimer *timer_ = nullptr;
    QListWidget *instrumentList_ = nullptr;
    QLabel *chosen_ = nullptr;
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
