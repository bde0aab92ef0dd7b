// Bench diagnostics of the bridge (see the header): no caller in the panel.
#include "transport/bench_diagnostics.h"

#include "transport/lowlevel.h"

void bit_load_dac(int select, int word) {
    constexpr int kData = 0x01;  // D0
    constexpr int kClock = 0x02; // D1
    const int selectBit = select == 0 ? 0x04 : 0x08;

    // One bit cell: the data and select levels with the clock high, then low.
    auto cell = [&](bool selectHigh, bool data, int flushLast) {
        outputShadow &= ~(kData | kClock | selectBit);
        if (selectHigh) outputShadow |= selectBit;
        if (data) outputShadow |= kData;
        outputShadow |= kClock;
        usb_output(0);
        outputShadow &= ~kClock;
        usb_output(flushLast);
    };

    cell(true, false, 0);
    for (int bit = 15; bit >= 1; --bit)
        cell(false, ((word >> bit) & 1) != 0, 0);
    cell(true, (word & 1) != 0, 0);
    cell(true, false, 1); // the frame goes out in one write
}
