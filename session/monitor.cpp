// The connection monitor: on every timer tick, is the instrument there, and is
// the device we hold still the one attached? Only a change of the answer costs
// more than one device enumeration.
#include "session/monitor.h"

#include "chips/board.h"
#include "control/connection.h"
#include "control/held_controls.h"
#include "control/panel_view.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"
#include "ui/wait_cursor.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace {

constexpr int kConnectedColour = 0x008000;
constexpr int kNoResponseColour = 0x806000;
constexpr int kNotConnectedColour = 0x800000;
constexpr int kInUseColour = 0x7A4A00; // dark amber: not ours now, nothing at fault

// An instrument another program holds is tried again after 2 ticks, then 4, 8
// and 16, and every 16 ticks (8 s) from then on: the other program is not
// disturbed by an open attempt twice a second, and the instrument is taken up
// within seconds of being let go. The list shows it free again as soon as the
// driver knows (it is then opened at once).
constexpr int kFirstInUseWait = 2;
constexpr int kLongestInUseWait = 16;

// A re-apply that a chip refused again (it acknowledges its address but not a
// write, say) is tried again after 2 ticks, then 4, 8 and 16: a chip at fault
// must not cost a whole re-apply twice a second.
constexpr int kFirstRetryWait = 2;
constexpr int kLongestRetryWait = 16;

// Whether the status shows the chips as silent (only meaningful while connected).
bool showingSilent = false;
// The chip whose write (or answer) was missed, by its write address; -1: the
// board as a whole (the idle probes found no chip answering).
int silentChip = -1;
// Said on stderr, once an episode, that one chip does not answer while others do.
bool singleChipTold = false;
// Ticks to wait before the next try of a chip that refused a re-apply.
int retryWait = 0;
int nextRetryWait = kFirstRetryWait;
// Set while the monitor itself brings the instrument in line: the writes that
// do not land then are judged at its end, not one by one.
bool reapplying = false;
// Ticks to wait before the next open attempt on an instrument in use, and the
// wait after that one. inUseWait is 0 while the instrument is not in use.
int inUseWait = 0;
int nextInUseWait = kFirstInUseWait;
bool inUseTold = false; // said on stderr, once for each time it is found in use

// The board's power watch. The chips the board carries, by their write
// addresses, one of each kind in turn (the first expander, DAC and
// potentiometer, then the second of each ...); each probe asks the next, so a
// chip busy with its EEPROM is not asked twice running.
constexpr std::array<int, kBoardChips.size()> ChipsInTurn() {
    std::array<int, kBoardChips.size()> order{};
    std::size_t n = 0;
    for (std::size_t round = 0; n < order.size(); ++round)
        for (const ChipKind kind : {ChipKind::Expander, ChipKind::Dac, ChipKind::Pot}) {
            std::size_t seen = 0;
            for (const BoardChip &c : kBoardChips)
                if (c.kind == kind && seen++ == round) order[n++] = c.address;
        }
    return order;
}
constexpr std::array<int, kBoardChips.size()> kChipsInTurn = ChipsInTurn();
constexpr int kBoardChipCount = static_cast<int>(kChipsInTurn.size());
int nextChip = 0;
// Ticks since a chip last answered (a probe or the user's own traffic).
int idleTicks = 0;
// i2c_answered_addresses at the end of the last tick.
unsigned answeredSeen = 0;

// Asks the next chip in turn, skipping `except` (a write address, or -1).
bool probeNextChip(int except = -1) {
    int address = kChipsInTurn[nextChip];
    nextChip = (nextChip + 1) % kBoardChipCount;
    if (address == except) {
        address = kChipsInTurn[nextChip];
        nextChip = (nextChip + 1) % kBoardChipCount;
    }
    return i2c_probe(ftHandle, address) == 1;
}

void showTooltip(const char *detail) {
    ShowReasonOnTooltip(PANELMAIN_NOTIFY_USER, detail);
}

void showStatus(const char *text, int colour) {
    SetCtrlVal(panelHandle, PANELMAIN_NOTIFY_USER, text);
    SetCtrlAttribute(panelHandle, PANELMAIN_NOTIFY_USER, ATTR_STATUS_COLOR, colour);
    ShowHeldControls();
}

void endEpisode() {
    showingSilent = false;
    silentChip = -1;
    singleChipTold = false;
    retryWait = 0;
    nextRetryWait = kFirstRetryWait;
}

// The serial number is shown only for an instrument the panel is connected
// to: not after it has gone, nor for one that could not be opened (init_usb
// reports the number before it opens), which might go away unseen.
void showNotConnected() {
    connected = 0;
    endEpisode();
    showStatus("USB NOT CONNECTED", kNotConnectedColour);
    showTooltip(nullptr);
    SetShown(PANELMAIN_SERIAL_N, "");
}

void forgetInUse() {
    inUseWait = 0;
    nextInUseWait = kFirstInUseWait;
    inUseTold = false;
}

// In use by another program: shown, told once, and tried again later.
void showInUse() {
    connected = 0;
    endEpisode();
    showStatus("USB IN USE", kInUseColour);
    showTooltip(nullptr);
    SetShown(PANELMAIN_SERIAL_N, "");
    if (!inUseTold) {
        const std::string serial(usb_selected_serial());
        std::fprintf(stderr,
                     "ztx880q: the instrument%s%s is in use by another program; "
                     "trying again every few seconds\n",
                     serial.empty() ? "" : " ", serial.c_str());
        inUseTold = true;
    }
    inUseWait = nextInUseWait;
    nextInUseWait = std::min(nextInUseWait * 2, kLongestInUseWait);
}

void showConnected() {
    endEpisode();
    showStatus("USB CONNECTED", kConnectedColour);
    showTooltip(nullptr);
}

// The chips, or one of them, did not answer. chip: the write address of the
// one that did not (-1: none answered the probes). othersAnswer: other chips
// acknowledged meanwhile, so it is this chip, not the board's power; said on
// stderr once an episode as well.
void showNoResponse(int chip, bool othersAnswer) {
    if (!showingSilent || silentChip < 0) silentChip = chip;
    showingSilent = true;
    showStatus("USB CONNECTED - NO RESPONSE", kNoResponseColour);
    if (silentChip < 0) {
        showTooltip("No chip of the board answers (no board power?)");
        return;
    }
    char name[40];
    ChipNameOf(silentChip, name);
    const std::string detail =
        std::string(name) + (othersAnswer ? " does not acknowledge while the other chips answer"
                                          : " did not acknowledge");
    showTooltip(detail.c_str());
    if (othersAnswer && !singleChipTold) {
        std::fprintf(stderr, "ztx880q: %s\n", detail.c_str());
        singleChipTold = true;
    }
}

// A write of the user's (a callback outside the monitor) did not land: shown
// in that same event. A transfer that failed is the next tick's (it re-opens).
void onUnansweredWrite(const char *) {
    if (reapplying || connected != 1 || usb_lostQ() == 1) return;
    showNoResponse(LastUnansweredAddress(), false);
}

// The monitor is told of every write that does not land, from the start (the
// report's holder is constant-initialised, so the order of start-up does not
// matter).
[[maybe_unused]] const bool reportRegistered = (SetUnansweredWriteReport(onUnansweredWrite), true);

// Brings the instrument in line with the panel after it came back (opened, or
// its chips answer again), then shows how its chips took it: green only when
// every write landed.
void reapplyAndShow(bool opened = false) {
    const unsigned unansweredBefore = UnansweredWrites();
    const unsigned answeredBefore = AnsweredWrites();
    reapplying = true;
    {
        WaitCursor busy;
        // Whatever the last connection's cut transaction left a chip in, the
        // first transaction of this one must find the bus idle.
        if (opened) i2c_bus_clear(ftHandle);
        ReapplyOnConnect();
    }
    reapplying = false;
    idleTicks = 0;
    nextChip = 0;
    answeredSeen = i2c_answered_addresses();
    // A transfer that failed on the way: the next tick opens it afresh.
    if (usb_lostQ() == 1) return;
    if (UnansweredWrites() == unansweredBefore) {
        showConnected();
        return;
    }
    showNoResponse(LastUnansweredAddress(), AnsweredWrites() != answeredBefore);
}

// A tick while "NO RESPONSE": the chip that did not answer is asked (one
// address byte); when it answers, the instrument is brought in line. While it
// does not, another chip is asked every few ticks: one that answers tells a
// chip at fault from a board without power.
void watchSilentBoard() {
    if (retryWait > 0) {
        --retryWait;
        return;
    }
    bool back = false;
    if (silentChip < 0) {
        back = probeNextChip();
    } else {
        back = i2c_probe(ftHandle, silentChip) == 1;
        if (!back && usb_lostQ() != 1 && ++idleTicks >= kIdleProbeTicks) {
            idleTicks = 0;
            if (probeNextChip(silentChip)) showNoResponse(silentChip, true);
        }
    }
    if (usb_lostQ() == 1) return; // the next tick re-opens and re-applies
    if (!back) return;
    const int wait = nextRetryWait;
    reapplyAndShow();
    // The chip answered its address yet refused the re-apply: not again at once.
    if (showingSilent) {
        retryWait = wait;
        nextRetryWait = std::min(wait * 2, kLongestRetryWait);
    }
}

// The idle look at the board (LookForBoardRestart): one DAC read back. A
// register that no longer holds what was written means the board restarted
// between two looks (its chips back at their power-up values); it is brought
// in line at once.
void checkBoard() {
    const RestartLook look = LookForBoardRestart();
    if (usb_lostQ() == 1) return; // the next tick re-opens and re-applies
    if (look.changed == 1) {
        std::fprintf(stderr, "ztx880q: the instrument's board restarted (a DAC is back at its "
                             "power-up value); bringing it in line\n");
        showConnected();
        reapplyAndShow();
        return;
    }
    if (look.changed == 0) return;
    // Not answered: the other chips are asked, as for a probe.
    for (int i = 1; i < kProbesBeforeSilent; ++i) {
        if (probeNextChip(look.address)) {
            showNoResponse(look.address, true);
            return;
        }
        if (usb_lostQ() == 1) return;
    }
    showNoResponse(-1, false);
}

// A tick on an open instrument whose device is still the one attached. A board
// that loses power while the bridge stays on USB is noticed by the probes (or
// at once by a write of the user's that does not land); a board that answers
// again has lost its state, or may have: it is a reconnect like a replug, and
// gets the re-apply.
void watchBoard() {
    if (showingSilent) {
        watchSilentBoard();
    } else if (i2c_answered_addresses() != answeredSeen) {
        idleTicks = 0; // the user's traffic was answered: the board is there
    } else if (++idleTicks >= kIdleProbeTicks) {
        idleTicks = 0;
        checkBoard();
    }
    answeredSeen = i2c_answered_addresses();
}

// With --serial, or once the program has opened its instrument, an
// instrument that is not there is waited for; stderr says so on the first tick
// (and again when the instruments attached change), with the serial numbers
// that are there instead, so a mistyped number shows.
std::string lastToldThere = "\x01"; // never a listing

void tellWhichAreThere() {
    const std::string wanted(usb_selected_serial());
    if (wanted.empty()) return;
    std::array<InstrumentSerial, kDeviceListSize> serials{};
    const int n = usb_listed_instruments(serials);
    std::string there;
    for (int i = 0; i < n; ++i)
        there += (i ? ", " : "") + std::string(serials[static_cast<std::size_t>(i)].data());
    if (there == lastToldThere) return;
    lastToldThere = there;
    std::fprintf(stderr, "ztx880q: no instrument %s is attached (%s); waiting for it\n",
                 wanted.c_str(),
                 there.empty() ? "no instrument is attached" : ("attached: " + there).c_str());
}

} // namespace

void ShowSerialNumber(const char *serial) {
    SetShown(PANELMAIN_SERIAL_N, serial);
}

ConnectionStatus ShownConnectionStatus() {
    if (connected != 1) return ConnectionStatus::NotConnected;
    return showingSilent ? ConnectionStatus::NoResponse : ConnectionStatus::Connected;
}

void ShowHeldControls() {
    switch (ShownConnectionStatus()) {
    case ConnectionStatus::Connected:
        DimHeldControls(nullptr);
        return;
    case ConnectionStatus::NotConnected:
        DimHeldControls("Dimmed while no instrument is connected: the instrument keeps this "
                        "setting, and the panel shows what it holds once it is connected again.");
        return;
    case ConnectionStatus::NoResponse:
        DimHeldControls("Dimmed while the instrument's board does not answer: a change would "
                        "not reach it, and the panel shows what it holds once it answers again.");
        return;
    }
}

namespace {

// Called once at the end of the next tick.
void (*afterNextTick)() = nullptr;

// One poll. The connected flag is the presence the last tick settled on: it
// goes up only once the instrument is open, so an open that failed is tried
// again.
void pollInstrument() {
    const int present = usb_aliveQ();
    if (present != 1)
        tellWhichAreThere();
    else
        lastToldThere = "\x01"; // each time it is away again is told again
    // Present and connected, but the device we hold is not the one attached (a
    // replug between two ticks, a transfer that failed or timed out): open it
    // afresh and re-apply, without showing a disconnection that never showed
    // at a tick.
    const bool stale = present == 1 && connected == 1 && usb_lostQ() == 1;
    if (present == connected && !stale) {
        if (connected == 1) watchBoard();
        return;
    }

    if (present != 1) {
        // The handle is kept; the next successful init_usb replaces it.
        forgetInUse();
        showNotConnected();
        return;
    }
    // Held by another program, as the list shows: no open until the wait is over.
    if (inUseWait > 0 && usb_in_useQ() == 1) {
        --inUseWait;
        if (inUseWait > 0) return;
    }
    if (init_usb(ShowSerialNumber) != 1) {
        if (usb_in_useQ() == 1) {
            showInUse();
        } else {
            forgetInUse();
            showNotConnected();
        }
        return;
    }
    forgetInUse();
    // The program keeps to this instrument for its life: while it is away no
    // other is opened (the panel's settings, and a script's, are meant for
    // this one), and it is taken up again when its serial number returns.
    if (usb_selected_serial().empty()) usb_select_serial(usb_opened_serial());
    // The flag goes up first: the re-applied callbacks write only while connected.
    connected = 1;
    showConnected();
    reapplyAndShow(true);
}

} // namespace

// Every call is a poll, whatever the event: the arguments are not looked at.
int CBTimer(int, int, int, void *, int, int) {
    pollInstrument();
    if (void (*then)() = afterNextTick) {
        afterNextTick = nullptr;
        then();
    }
    return 0;
}

void CallAfterNextTick(void (*then)()) {
    afterNextTick = then;
}
