// Delay on simulated time: the pause is logged with the driver calls and moves
// the clock on; nothing sleeps.
#include "platform/platform.h"
#include "sim/sim.h"

#include <cmath>
#include <cstdio>

void Delay(double seconds) {
    char text[40];
    std::snprintf(text, sizeof text, "Delay %g", seconds);
    sim::recordCall(text);
    if (!(seconds > 0) || !std::isfinite(seconds)) return;
    sim::advance(static_cast<std::uint64_t>(std::llround(seconds * 1e9)));
}
