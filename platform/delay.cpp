#include "platform/platform.h"

#include <chrono>
#include <thread>
#include <time.h>

void Delay(double seconds) {
    if (!(seconds > 0)) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::int64_t MonotonicNs() {
    // clock_gettime is async-signal-safe; steady_clock is not promised to be.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}
