// The main panel as the monitor's tests look at it: a tick of its timer, the
// text of a control, the status display's colour.
#pragma once

#include "app/monitor.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <string>

inline void MonitorTick(int event = EVENT_TIMER_TICK) {
    CBTimer(panelHandle, PANELMAIN_TIMER, event, nullptr, 0, 0);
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
