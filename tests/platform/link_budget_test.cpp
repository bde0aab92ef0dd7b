// What the panel's actions cost in USB transfers and modelled time on the real
// path, against the emulated FT232R.
#include "tests/platform/link_fixture.h"

#include "chips/mcp4728.h"
#include "control/prbs.h"

#include <cstdio>

namespace {

struct Cost {
    usbemu::Counters usb;
    double seconds;
};

template <class F> Cost cost(F &&work) {
    usbemu::clearCounters();
    const double s = timed(work);
    return {usbemu::counters(), s};
}

void print(const char *what, const Cost &c) {
    std::printf("%-22s %6d transfers (%d control, %d bulk out, %d bulk in) %.4f s\n", what,
                c.usb.total(), c.usb.control, c.usb.bulkOut, c.usb.bulkIn, c.seconds);
}

TEST_F(LinkPath, TransferBudget) {
    usbemu::attachInstrument();
    const Cost connect = cost([] { tick(); });
    ASSERT_EQ(connected, 1);
    const Cost idle = cost([] { tick(); });
    const Cost dac = cost([] { mcp4728_dac_write(0, 3, 2047, 1); });
    const Cost preset = cost([] { applyPreset(); });
    // A connect ends by reading the output stages and the pattern back from
    // the expanders; what that costs is counted on its own.
    const Cost readBack = cost([] {
        ReadBackOutputSwitches();
        ReadBackPattern();
    });
    print("connect + re-apply", connect);
    print("idle tick", idle);
    print("DAC write", dac);
    print("preset apply", preset);
    print("read-back", readBack);
    // Masks and latch bytes that change nothing on the pins are not sent.
    EXPECT_LE(dac.usb.total(), 140);
    EXPECT_LE(preset.usb.total(), 2100);
    EXPECT_LE(connect.usb.total() - readBack.usb.total(), 5600);
    EXPECT_LE(readBack.usb.total(), 300);
    EXPECT_EQ(idle.usb.total(), 0);
}

// The same actions on a bridge that stays on the bus but answers nothing.
TEST_F(LinkPath, WedgedTimes) {
    const int id = usbemu::attachInstrument();
    tick();
    ASSERT_EQ(connected, 1);
    usbemu::wedge(id, true);
    const Cost dac = cost([] { mcp4728_dac_write(0, 3, 2047, 1); });
    const Cost preset = cost([] { applyPreset(); });
    const Cost lost = cost([] { tick(); });
    const Cost retry = cost([] { tick(); });
    print("wedged: DAC write", dac);
    print("wedged: preset apply", preset);
    print("wedged: next tick", lost);
    print("wedged: later ticks", retry);
    EXPECT_LT(dac.seconds + preset.seconds + lost.seconds + retry.seconds, 1.0);
}

} // namespace
