// The host side of the simulated USB, as the simulated D2XX functions see it:
// the device snapshot, the handle registry, and the bookkeeping every driver call
// shares (scheduled unplugs, injected failures, the call log, the round trip).
// Internal to sim/; tests and tools use World (sim/sim.h).
#pragma once

#include "platform/d2xx.h"
#include "sim/call_log.h"

#include <cstdint>
#include <vector>

namespace sim {

class Bridge;

namespace host {

// Starts one driver call: unplugs what was scheduled to go before it and notes
// the start time. Returns the injected failure for this function, or FT_OK.
FT_STATUS beginCall(Function function, std::uint64_t &start);
// Ends it: logs the call and advances simulated time by the round trip plus
// busyNs (the time the device spent clocking out bytes). Returns call.status.
FT_STATUS endCall(const CallRecord &call, std::uint64_t busyNs = 0);

// Device ids of the attached FTDI devices, in the order the bus enumerates them.
const std::vector<int> &takeSnapshot();
const std::vector<int> &snapshot();
Bridge *bridge(int id); // null for an unknown id
DWORD locationId(int id);

// Handles. A handle names one opening of one device; it goes stale when the
// device leaves the bus (unplug, port reset) and is forgotten when closed.
enum class HandleState { Unknown, Stale, Live };
HandleState lookup(FT_HANDLE handle, int &deviceId);
FT_HANDLE openHandle(int deviceId);
void forget(FT_HANDLE handle);
FT_HANDLE liveHandleOf(int deviceId); // null when this process has not got it open
// The device went away from under its handle (a port reset re-enumerates it).
void invalidate(int deviceId);

} // namespace host
} // namespace sim
