// The two operating-system helpers every layer may use. Delay has two
// definitions chosen at link time: real sleep for the programs
// (platform/delay.cpp), the simulated clock for the tests (sim/).
#pragma once

// Waits at least the given time; no callback runs meanwhile.
void Delay(double seconds);

// 0 when the two texts are equal regardless of letter case (ASCII letters only,
// whatever the locale: see text.h); a null text reads as empty.
int StrICmp(const char *a, const char *b);
