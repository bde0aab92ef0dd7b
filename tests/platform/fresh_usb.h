// A test's start on the emulated USB: nothing attached, nothing open, and the
// driver's enumeration forgetting what was attached before.
#pragma once

#include "platform/d2xx.h"
#include "sim/usb_emulator.h"
#include "transport/lowlevel.h"

namespace usbemu {

inline void startEmpty() {
    reset();
    lowlevel::close();
    DWORD n = 0;
    FT_CreateDeviceInfoList(&n);
}

} // namespace usbemu
