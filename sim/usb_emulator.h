// An emulated USB bus of FTDI FT232R bridges, spoken to through libusb-1.0.
//
// usb_emulator.cpp defines the libusb-1.0 functions that libftdi1 imports, and
// the test executable exports them, so the real libftdi1 (and our D2XX functions
// on it) runs against these devices instead of the machine's USB. Each device
// answers the requests a real FT232R gets: its descriptors and strings, the
// vendor requests (reset and purge, modem control, baud rate, latency, bit mode,
// read pins), and bulk transfers on endpoints 0x02 (to the pins) and 0x81 (pin samples, in 64-byte
// packets that start with the two status bytes 01 60). The instrument's bridge
// drives the same bridge model, bus and chips as the D2XX simulator.
//
// Time is the simulator's virtual clock: every transfer advances it by one USB
// round trip, so nothing here ever sleeps.
#pragma once

#include "sim/bridge.h"
#include "sim/sim.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {
class Board;
} // namespace sim

namespace usbemu {

// The FT232R's buffers: samples waiting for the host (in the bridge model), and
// bytes from the host the chip has taken but not yet clocked out, held here
// while the first is full. Their sizes and sources: sim/bridge.h.
inline constexpr std::size_t kToHostBuffer = sim::Bridge::kToHostBuffer;
inline constexpr std::size_t kFromHostBuffer = sim::Bridge::kFromHostBuffer;
inline constexpr std::uint64_t kRoundTripNs = 125'000;

struct Counters {
    int control = 0;     // vendor requests and string descriptor reads
    int bulkOut = 0;     // transfers to endpoint 0x02
    int bulkIn = 0;      // transfers from endpoint 0x81
    int portResets = 0;  // libusb_reset_device
    int inits = 0;       // libusb_init
    int unsupported = 0; // async transfers, event handling: nothing of ours should need them
    int opens = 0;       // libusb_open (counted per device only)
    int total() const { return control + bulkOut + bulkIn; }
};

// Forgets every device (the ones attached so far are unplugged) and the counters.
void reset();
// Attaches a device (plugged in). An instrument gets the board and its bus.
int attach(const sim::DeviceInfo &info);
int attachInstrument(const std::string &serial = "ZTX880Q-0001");
void unplug(int id);
// Plugs a device in again: a new device address, its board powered up afresh.
void plug(int id);
// The device answers libusb_open with an access error (no udev rule yet).
void denyOpen(int id, bool deny);
// Another program has the device's interface claimed.
void claimElsewhere(int id, bool claimed);

sim::Bridge &bridge(int id);
sim::Board &board(int id);
std::uint8_t address(int id);

// What the device's registers were last set to through vendor requests.
struct ChipState {
    std::uint16_t baudValue = 0; // wValue of the last baud-rate request
    std::uint16_t baudIndex = 0;
    std::uint8_t latencyMs = 16;
    std::size_t toHost = 0;               // samples waiting now
    std::size_t toHostPeak = 0;           // the most that ever waited in synchronous bit-bang
    std::size_t parked = 0;               // bytes taken but not clocked out
    int timeouts = 0;                     // bulk writes that could not complete
    std::vector<std::uint8_t> clockedOut; // every byte that reached the latch, in order
    std::vector<std::uint8_t> pinReads;   // every answer to a read-pins request, in order
};
const ChipState &chip(int id);

// Faults. A transfer is a control or bulk transfer (a string descriptor read is one).
// The bridge stays on the bus but answers nothing: every transfer to it times
// out, after the timeout its caller gave.
void wedge(int id, bool wedged);
// The n-th transfer (1-based) to the device from now fails with an I/O error,
// and the chip does nothing with it.
void failTransfer(int id, int n);
// Runs action just before the n-th transfer (1-based, any device) from now.
void atTransfer(int n, std::function<void()> action);
// The next n pin samples the chip sends never reach the host (a lost packet).
void loseSamples(int id, std::size_t n);

Counters counters();
// One device's share: its transfers, port resets and opens (never inits).
Counters counters(int id);
void clearCounters();
// Resources the library holds right now: open device handles, referenced
// devices (beyond the bus's own reference), configuration descriptors.
int openHandles();
int deviceRefs();
int configDescriptors();

} // namespace usbemu
