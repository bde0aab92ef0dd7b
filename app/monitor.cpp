// The connection monitor: on every timer tick, is the instrument there? Only a
// change of the answer costs more than one device enumeration.
#include "app/monitor.h"

#include "control/connection.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

namespace {

constexpr int kConnectedColour = 0x008000;
constexpr int kNotConnectedColour = 0x800000;

void showStatus(const char *text, int colour) {
    SetCtrlVal(panelHandle, PANELMAIN_NOTIFY_USER, text);
    SetCtrlAttribute(panelHandle, PANELMAIN_NOTIFY_USER, ATTR_STATUS_COLOR, colour);
}

void showNotConnected() {
    connected = 0;
    showStatus("USB NOT CONNECTED", kNotConnectedColour);
}

} // namespace

// Every call is a poll, whatever the event: the arguments are not looked at.
// The connected flag is the presence the last tick settled on: it goes up only
// once the instrument is open, so an open that failed is tried again.
int CBTimer(int, int, int, void *, int, int) {
    const int present = usb_aliveQ();
    if (present == connected) return 0;

    if (present != 1) {
        // The handle is kept; the next successful init_usb replaces it.
        showNotConnected();
        return 0;
    }
    if (init_usb() != 1) {
        showNotConnected();
        return 0;
    }
    // The flag goes up first: the re-applied callbacks write only while connected.
    connected = 1;
    showStatus("USB CONNECTED", kConnectedColour);
    ReapplyOnConnect();
    return 0;
}
