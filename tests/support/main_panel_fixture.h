// The main panel as the panel-level tests set it up and look at it: the
// program's state back at start-up with the panel loaded afresh, a tick of its
// monitor, the text of a control, the status display's colour.
#pragma once

#include "app/callbacks.h"
#include "control/settings_model.h"
#include "chips/ds4520.h"
#include "control/connection.h"
#include "control/presets.h"
#include "session/monitor.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <string>

// Disconnected, for any instrument (none kept from an earlier test), no pinned
// expander pin, an empty preset table, and the main panel loaded with the
// program's callbacks. Returns the panel handle.
inline int LoadFreshMainPanel() {
    connected = 0;
    usb_select_serial("");
    ds4520PinnedPin = DS4520_NO_PINNED_PIN;
    ds4520PinnedDevice = 0;
    ResetSettingsModel();
    SetCallbackTable(ProgramCallbacks());
    return panelHandle = LoadPanel(0, "main.uir", PANELMAIN);
}

// Disconnected, the instrument closed and the panel gone.
inline void CloseMainPanel() {
    connected = 0;
    lowlevel::close();
    DiscardPanel(panelHandle);
    panelHandle = -1;
}

inline void MonitorTick(int event = EVENT_TIMER_TICK) {
    CBTimer(panelHandle, PANELMAIN_TIMER, event, nullptr, 0, 0);
}

inline std::string CtrlToolTip(int control) {
    char buffer[1024] = {};
    GetCtrlToolTip(panelHandle, control, buffer);
    return buffer;
}

inline std::string CtrlText(int control) {
    char buffer[128] = {};
    GetCtrlVal(panelHandle, control, buffer);
    return buffer;
}

inline int StatusColour() {
    int c = -1;
    GetCtrlAttribute(panelHandle, PANELMAIN_NOTIFY_USER, ATTR_STATUS_COLOR, &c);
    return c;
}
