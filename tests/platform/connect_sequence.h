// One connection and a handful of chip writes, run identically on the emulated
// USB path (the platform test) and on the D2XX simulator (the reference program),
// so that the two can be compared trace for trace.
#pragma once

#include "sim/sim.h"

#include <string>
#include <vector>

// init_usb, then writes to every kind of chip on the board (reads included:
// the expander writes read the port first). Returns init_usb's result.
int runConnectSequence();

// The full connect of the panel (the monitor's tick with its re-apply, one
// preset selected), then that preset applied again. The panel must be loadable
// (main.uir in the working directory). Returns the connected flag.
int runPanelSequence();

// The levels of D0-D7 a VCD dump went through, in order, without time stamps,
// as hex bytes: "FF 00 FC ...".
std::string pinSequence(const std::string &vcd);

// Bytes as hex text: "FF 00 FC".
std::string hexText(const std::vector<std::uint8_t> &bytes);

// The decoded bus traffic without time stamps: "S A0+ F4+ FF+ P ...".
std::string busTraffic(const std::vector<sim::BusEvent> &events);

// Simulated time to let EEPROM writes finish before the instrument is looked at.
inline constexpr std::uint64_t kSettleNs = 1'000'000'000;
