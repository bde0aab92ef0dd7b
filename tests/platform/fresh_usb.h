// A test's start on the emulated USB: nothing attached, nothing open, the
// driver's enumeration forgetting what was attached before, and the process
// for any instrument.
#pragma once

#include "platform/d2xx.h"
#include "sim/usb_emulator.h"
#include "transport/lowlevel.h"

namespace usbemu {

inline void startEmpty() {
    reset();
    lowlevel::close();
    usb_select_serial("");
    DWORD n = 0;
    FT_CreateDeviceInfoList(&n);
}

} // namespace usbemu
