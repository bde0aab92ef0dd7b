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

namespace {

constexpr int kConnectedColour = 0x008000;
constexpr int kNoResponseColour = 0x806000;
constexpr int kNotConnectedColour = 0x800000;

// Whether the status shows the chips as silent (only meaningful while connected).
bool showingSilent = false;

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

} // namespace

void ShowSerialNumber(const char *serial) {
    SetCtrlVal(panelHandle, PANELMAIN_SERIAL_N, serial);
}

// Every call is a poll, whatever the event: the arguments are not looked at.
// The connected flag is the presence the last tick settled on: it goes up only
// once the instrument is open, so an open that failed is tried again.
int CBTimer(int, int, int, void *, int, int) {
    const int present = usb_aliveQ();
    // Present and connected, but the device we hold is not the one attached (a
    // replug between two ticks, a transfer that failed or timed out): open it
    // afresh and re-apply, without showing a disconnection that never showed
    // at a tick.
    const bool stale = present == 1 && connected == 1 && usb_lostQ() == 1;
    if (present == connected && !stale) {
        if (connected == 1) showBusHealth();
        return 0;
    }

    if (present != 1) {
        // The handle is kept; the next successful init_usb replaces it.
        showNotConnected();
        return 0;
    }
    if (init_usb(ShowSerialNumber) != 1) {
        showNotConnected();
        return 0;
    }
    // The flag goes up first: the re-applied callbacks write only while connected.
    connected = 1;
    showConnected(false);
    {
        WaitCursor busy;
        ReapplyOnConnect();
    }
    showBusHealth();
    return 0;
}
