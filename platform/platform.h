// The operating-system helpers every layer may use. Delay and MonotonicNs
// have two definitions chosen at link time: the machine's clock for the
// programs (platform/delay.cpp), the simulated clock for the tests (sim/), so
// that what waits on time is tested without waiting.
#pragma once

#include <cstdint>

// Waits at least the given time; no callback runs meanwhile.
void Delay(double seconds);

// The clock Delay waits on, in nanoseconds from an arbitrary start; never goes
// back. Safe in a signal handler.
std::int64_t MonotonicNs();

// 0 when the two texts are equal regardless of letter case (ASCII letters only,
// whatever the locale: see text.h); a null text reads as empty.
int StrICmp(const char *a, const char *b);
