// The connection monitor: on every timer tick, is the instrument there, and is
// the device we hold still the one attached? Only a change of the answer costs
// more than one device enumeration.
#include "app/monitor.h"

#include "control/connection.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"
#include "ui/wait_cursor.h"

#include <algorithm>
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

// Whether the status shows the chips as silent (only meaningful while connected).
bool showingSilent = false;
// Ticks to wait before the next open attempt on an instrument in use, and the
// wait after that one. inUseWait is 0 while the instrument is not in use.
int inUseWait = 0;
int nextInUseWait = kFirstInUseWait;
bool inUseTold = false; // said on stderr, once for each time it is found in use

// The board's power watch. The chips the board carries, by their write
// addresses (expanders 0, 1, 3, DACs 0, 1, potentiometers 0, 1); each probe asks
// the next in turn, so a chip busy with its EEPROM is not asked twice running.
constexpr int kBoardChips[] = {0xA0, 0xC0, 0x5C, 0xA2, 0xC2, 0x5E, 0xA6};
constexpr int kBoardChipCount = static_cast<int>(sizeof kBoardChips / sizeof kBoardChips[0]);
int nextChip = 0;
// Ticks since a chip last answered (a probe or the user's own traffic).
int idleTicks = 0;
// i2c_answered_addresses at the end of the last tick.
unsigned answeredSeen = 0;
// Called once at the end of the next tick.
void (*afterNextTick)() = nullptr;


bool probeNextChip() {
    const int address = kBoardChips[nextChip];
    nextChip = (nextChip + 1) % kBoardChipCount;
    return i2c_probe(ftHandle, address) == 1;
}

// Asks chips in turn until one answers or kProbesBeforeSilent did not; stops
// early when the device is lost on the way (the next tick re-opens it).
bool probeBoard() {
    for (int i = 0; i < kProbesBeforeSilent; ++i) {
        if (probeNextChip()) return true;
        if (usb_lostQ() == 1) return true;
    }
    return false;
}

void showStatus(const char *text, int colour) {
    SetCtrlVal(panelHandle, PANELMAIN_NOTIFY_USER, text);
    SetCtrlAttribute(panelHandle, PANELMAIN_NOTIFY_USER, ATTR_STATUS_COLOR, colour);
}

// The serial number is shown only for an instrument the panel is connected
// to: not after it has gone, nor for one that could not be opened (init_usb
// reports the number before it opens), which might go away unseen.
void showNotConnected() {
    connected = 0;
    showStatus("USB NOT CONNECTED", kNotConnectedColour);
    SetCtrlVal(panelHandle, PANELMAIN_SERIAL_N, "");
}

void forgetInUse() {
    inUseWait = 0;
    nextInUseWait = kFirstInUseWait;
    inUseTold = false;
}

// In use by another program: shown, told once, and tried again later.
void showInUse() {
    connected = 0;
    showStatus("USB IN USE", kInUseColour);
    SetCtrlVal(panelHandle, PANELMAIN_SERIAL_N, "");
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

void showConnected(bool silent) {
    showingSilent = silent;
    if (silent)
        showStatus("USB CONNECTED - NO RESPONSE", kNoResponseColour);
    else
        showStatus("USB CONNECTED", kConnectedColour);
}

// The bridge answers but the chips behind it may not (a board without power):
// the acknowledges the bus has seen since the last tick tell, at no cost.
void showBusHealth() {
    const bool silent = i2c_bus_silent() == 1;
    if (silent != showingSilent) showConnected(silent);
}

// Brings the instrument in line with the panel after it came back (opened, or
// its chips answer again), then shows how its chips answered.
void reapplyAndShow() {
    {
        WaitCursor busy;
        ReapplyOnConnect();
    }
    showBusHealth();
    idleTicks = 0;
    nextChip = 0;
    answeredSeen = i2c_answered_addresses();
}

// A tick on an open instrument whose device is still the one attached. A board
// that loses power while the bridge stays on USB is noticed by the probes (or
// by the user's unanswered traffic); a board that answers again has lost its
// state, or may have: it is a reconnect like a replug, and gets the re-apply.
void watchBoard() {
    const bool answeredSince = i2c_answered_addresses() != answeredSeen;
    if (showingSilent) {
        // No response: one chip is asked every tick. Any acknowledge since the
        // last tick (the probe's or the user's traffic) means the board is back.
        const bool back = (answeredSince && i2c_bus_silent() == 0) || probeNextChip();
        if (usb_lostQ() == 1) return; // the next tick re-opens and re-applies
        if (back) {
            showConnected(false);
            reapplyAndShow();
            return;
        }
    } else if (i2c_bus_silent() == 1) {
        showConnected(true);
    } else if (answeredSince) {
        idleTicks = 0;
    } else if (++idleTicks >= kIdleProbeTicks) {
        idleTicks = 0;
        if (!probeBoard()) showConnected(true);
    }
    answeredSeen = i2c_answered_addresses();
}

// One poll of the monitor. The connected flag is the presence the last tick
// settled on: it goes up only once the instrument is open, so an open that
// failed is tried again.
void tick() {
    const int present = usb_aliveQ();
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
    // The flag goes up first: the re-applied callbacks write only while connected.
    connected = 1;
    showConnected(false);
    reapplyAndShow();
}

} // namespace

void ShowSerialNumber(const char *serial) {
    SetCtrlVal(panelHandle, PANELMAIN_SERIAL_N, serial);
}

ConnectionStatus ShownConnectionStatus() {
    if (connected != 1) return ConnectionStatus::NotConnected;
    return showingSilent ? ConnectionStatus::NoResponse : ConnectionStatus::Connected;
}

// Every call is a poll, whatever the event: the arguments are not looked at.
int CBTimer(int, int, int, void *, int, int) {
    tick();
    if (void (*then)() = afterNextTick) {
        afterNextTick = nullptr;
        then();
    }
    return 0;
}

void CallAfterNextTick(void (*then)()) {
    afterNextTick = then;
}
