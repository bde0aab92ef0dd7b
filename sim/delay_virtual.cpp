// Delay and the program's clock on simulated time: the pause is logged with
// the driver calls and moves the clock on; nothing sleeps.
#include "platform/platform.h"
#include "sim/sim.h"

#include <cmath>

void Delay(double seconds) {
    sim::recordDelay(seconds);
    if (!(seconds > 0) || !std::isfinite(seconds)) return;
    sim::advance(static_cast<std::uint64_t>(std::llround(seconds * 1e9)));
}

std::int64_t MonotonicNs() {
    return static_cast<std::int64_t>(sim::now());
}
