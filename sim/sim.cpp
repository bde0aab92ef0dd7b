/*
 * Keeps the whole simulated world in one process-wide State reached through state(): attached
 * devices with their bridge and optional board, open handles, injected failures, scheduled
 * unplugs, the call log and the clock. World's methods are the test-facing controls over this
 * state. The host functions serve the D2XX layer: beginCall runs before each driver call
 * (scheduled unplugs first, then injected failures), and endCall logs the call and moves virtual
 * time. Each handle maps to a device and that device's generation, so bumping the generation on
 * unplug or invalidate makes all older handles stale without editing the table.
 */
#include "sim/sim.h"

#include "sim/board.h"
#include "sim/bridge.h"
#include "sim/call_log.h"
#include "sim/i2c_slave.h"
#include "sim/usb_host.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>

namespace sim {

namespace {

constexpr std::uint64_t kDefaultLatencyNs = 125'000;
constexpr const char *kInstrumentDescription = "ORVA_ZTX880Q";
// Handles are opaque numbers that look like pointers but never point anywhere:
// nothing ever dereferences one, and a forged or stale value is simply not found.
constexpr std::uintptr_t kFirstHandle = 0x5A0000;
// Each new handle is one step above the last and values are not reused until reset, so a closed
// handle cannot match a newer one.
constexpr std::uintptr_t kHandleStep = 0x10;

struct Device {
    DeviceInfo info;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<Board> board;
    // Bumped each time the device leaves the bus; a handle from an older
    // generation is stale.
    std::uint32_t generation = 0;
};

struct OpenHandle {
    int device;
    // The device's generation when the handle was opened; lookup compares it with the current
    // generation.
    std::uint32_t generation;
};

struct Failure {
    int count;
    FT_STATUS status;
};

struct ScheduledUnplug {
    int device;
    // Counted down once per driver call in beginCall; the unplug happens when the count reaches 0.
    int callsLeft;
};

struct State {
    std::vector<Device> devices;
    // Index into devices of the shown instrument, or -1 when there is none.
    int instrument = -1;
    // Not owned here. These slaves are moved onto whichever instrument's bus is shown.
    std::vector<I2cSlave *> extraSlaves;
    std::vector<int> snapshot;
    std::map<std::uintptr_t, OpenHandle> handles;
    std::uintptr_t nextHandle = kFirstHandle;
    // std::less<> lets beginCall look up entries by string_view without building a std::string.
    std::map<std::string, Failure, std::less<>> failures;
    std::vector<ScheduledUnplug> unplugs;
    CallLog calls;
    std::uint64_t latency = kDefaultLatencyNs;
    std::uint64_t virtualNow = 0;
    bool realTime = false;
    std::chrono::steady_clock::time_point realBase{};
};

State &state() {
    static State s;
    return s;
}

Device *device(int id) {
    State &s = state();
    if (id < 0 || id >= static_cast<int>(s.devices.size())) return nullptr;
    // Points into the devices vector, which attach appends to and reset clears.
    return &s.devices[static_cast<std::size_t>(id)];
}

Bridge *instrumentBridge() {
    Device *d = device(state().instrument);
    return d ? d->bridge.get() : nullptr;
}

} // namespace

// --- time ---------------------------------------------------------------------------

std::uint64_t now() {
    const State &s = state();
    if (!s.realTime) return s.virtualNow;
    const auto elapsed = std::chrono::steady_clock::now() - s.realBase;
    // In real-time mode the steady-clock time since realBase is added to virtualNow, so advance
    // shifts the clock in both modes.
    return s.virtualNow +
           static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

void advance(std::uint64_t ns) {
    state().virtualNow += ns;
}

void setRealTime(bool on) {
    State &s = state();
    if (on == s.realTime) return;
    // Time stays continuous across the switch.
    s.virtualNow = now();
    // now() must be read in the old mode, before realTime and realBase change.
    s.realTime = on;
    s.realBase = std::chrono::steady_clock::now();
}

void recordCall(std::string text) {
    state().calls.addNote(std::move(text), now());
}

void recordDelay(double seconds) {
    state().calls.addDelay(seconds, now());
}

// --- world --------------------------------------------------------------------------

World &world() {
    static World w;
    return w;
}

void World::reset() {
    State &s = state();
    s.devices.clear();
    s.instrument = -1;
    s.extraSlaves.clear();
    s.snapshot.clear();
    s.handles.clear();
    s.nextHandle = kFirstHandle;
    s.failures.clear();
    s.unplugs.clear();
    s.calls.clear();
    s.latency = kDefaultLatencyNs;
    s.virtualNow = 0;
    s.realTime = false;
}

int World::attach(const DeviceInfo &info) {
    State &s = state();
    const int id = static_cast<int>(s.devices.size());
    Device d;
    d.info = info;
    d.bridge = std::make_unique<Bridge>(info, info.instrument);
    if (info.instrument) {
        d.board = std::make_unique<Board>();
        // The board's own chips join the new bridge's bus. The extra slaves join only the first
        // instrument attached, which becomes the one shown.
        for (I2cSlave *slave : d.board->slaves())
            d.bridge->bus()->addSlave(slave);
        if (s.instrument < 0) {
            s.instrument = id;
            for (I2cSlave *slave : s.extraSlaves)
                d.bridge->bus()->addSlave(slave);
        }
    }
    // Bridge and board live on the heap, so moving the Device into the vector leaves the bridge
    // reference below pointing at the same object.
    s.devices.push_back(std::move(d));
    Bridge &bridge = *s.devices.back().bridge;
    bridge.attach(now());
    bridge.restartVcd(now());
    return id;
}

int World::attachInstrument(const std::string &serial) {
    DeviceInfo info;
    info.description = kInstrumentDescription;
    info.serial = serial;
    info.instrument = true;
    return attach(info);
}

void World::plug(int id) {
    Device *d = device(id);
    // An unknown or already attached device is left alone, so its board is not powered up again.
    if (!d || d->bridge->attached()) return;
    d->bridge->attach(now());
    // The board is powered from the bus: it comes up as from cold.
    if (d->board) d->board->powerUp();
}

void World::unplug(int id) {
    Device *d = device(id);
    if (!d || !d->bridge->attached()) return;
    // The generation is bumped before detaching, so every handle opened before this unplug stays
    // stale even after a later plug.
    ++d->generation;
    d->bridge->detach(now());
}

void World::holdElsewhere(int id, bool held) {
    Device *d = device(id);
    // Does nothing while this process holds a live handle, so the open flag set by that handle is
    // kept.
    if (d && d->bridge->attached() && !host::liveHandleOf(id)) d->bridge->setOpen(held);
}

bool World::plugged(int id) const {
    const Device *d = device(id);
    return d && d->bridge->attached();
}

void World::showInstrument(int id) {
    State &s = state();
    Device *d = device(id);
    // Only a device with a board can be shown. Showing the current instrument again returns early,
    // which keeps the extra slaves from being added twice.
    if (!d || !d->board || id == s.instrument) return;
    // The tests' extra slaves follow the instrument shown.
    if (Bridge *b = instrumentBridge())
        for (I2cSlave *slave : s.extraSlaves)
            b->bus()->removeSlave(slave);
    s.instrument = id;
    for (I2cSlave *slave : s.extraSlaves)
        d->bridge->bus()->addSlave(slave);
}

int World::instrumentId() const {
    return state().instrument;
}

void World::setLatency(std::uint64_t ns) {
    state().latency = ns;
}

void World::failNext(const std::string &function, int count, FT_STATUS status) {
    if (count <= 0) {
        // A count of 0 or less cancels any pending failure for the function; any other count
        // replaces the pending count and status.
        state().failures.erase(function);
        return;
    }
    state().failures[function] = {count, status};
}

void World::unplugBeforeCall(int id, int n) {
    // n counts from the next driver call, so n = 1 unplugs just before that call.
    if (n <= 0) return;
    state().unplugs.push_back({id, n});
}

const std::vector<Call> &World::calls() const {
    return state().calls.read();
}
void World::clearCalls() {
    state().calls.clear();
}

const std::vector<BusEvent> &World::busEvents() const {
    static const std::vector<BusEvent> none;
    const Bridge *b = instrumentBridge();
    return b ? b->bus()->decoder().events() : none;
}

void World::clearBusEvents() {
    if (Bridge *b = instrumentBridge()) b->bus()->decoder().clearEvents();
}

std::string World::busText(bool withAcks) const {
    std::string out;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const BusEvent &e : busEvents()) {
        if (!out.empty()) out += ' ';
        switch (e.kind) {
        case BusEvent::Start:
            out += 'S';
            break;
        case BusEvent::RepeatedStart:
            out += "Sr";
            break;
        case BusEvent::Stop:
            out += 'P';
            break;
        case BusEvent::Byte:
            // Each byte prints as two upper-case hex digits; for example, an acknowledged A0h
            // prints as A0+ when acks are shown.
            out += kHex[e.byte >> 4];
            out += kHex[e.byte & 0xF];
            if (withAcks) out += e.ack ? '+' : '-';
            break;
        }
    }
    return out;
}

std::string World::vcd() const {
    const Bridge *b = instrumentBridge();
    return b ? b->vcd().text(now()) : std::string{};
}

void World::clearVcd() {
    // The new session starts no earlier than the bridge's last stamped time.
    if (Bridge *b = instrumentBridge()) b->restartVcd(std::max(now(), b->lastStamp()));
}

World::VcdCoverage World::vcdCoverage() const {
    const Bridge *b = instrumentBridge();
    if (!b) return {};
    const VcdTrace &vcd = b->vcd();
    return {vcd.sessionStart(), vcd.dumpStart(), std::max(now(), b->lastStamp()), vcd.dropped()};
}

void World::setVcdCapacity(std::size_t changes) {
    if (Bridge *b = instrumentBridge()) b->setVcdCapacity(changes);
}

std::size_t World::vcdCapacity() const {
    const Bridge *b = instrumentBridge();
    return b ? b->vcd().capacity() : 0;
}

int World::contentions() const {
    const Bridge *b = instrumentBridge();
    return b ? b->bus()->contentions() : 0;
}

int World::simultaneousChanges() const {
    const Bridge *b = instrumentBridge();
    return b ? b->bus()->simultaneousChanges() : 0;
}

int World::openHandles() const {
    return static_cast<int>(state().handles.size());
}

Bridge *World::bridge(int id) {
    Device *d = device(id);
    return d ? d->bridge.get() : nullptr;
}

Board &World::board() {
    Device *d = device(state().instrument);
    if (!d) throw std::logic_error("sim::World::board(): no instrument attached");
    // The instrument index is set only for devices attached with a board, so the board pointer is
    // present here.
    return *d->board;
}

InstrumentView World::view() const {
    const Device *d = device(state().instrument);
    return d ? d->board->view(now()) : InstrumentView{};
}

void World::addSlave(I2cSlave *slave) {
    State &s = state();
    // Null and already listed slaves are ignored, so this list adds a slave only once.
    if (!slave ||
        std::find(s.extraSlaves.begin(), s.extraSlaves.end(), slave) != s.extraSlaves.end())
        return;
    s.extraSlaves.push_back(slave);
    if (Bridge *b = instrumentBridge()) b->bus()->addSlave(slave);
}

void World::removeSlave(I2cSlave *slave) {
    std::erase(state().extraSlaves, slave);
    if (Bridge *b = instrumentBridge()) b->bus()->removeSlave(slave);
}

// --- the host side of the D2XX functions ---------------------------------------------

namespace host {

FT_STATUS beginCall(Function function, std::uint64_t &start) {
    State &s = state();
    // Every scheduled entry counts down, and those reaching 0 unplug their device before this
    // call's start time is taken. All spent entries are then dropped.
    for (ScheduledUnplug &u : s.unplugs)
        if (--u.callsLeft == 0) world().unplug(u.device);
    std::erase_if(s.unplugs, [](const ScheduledUnplug &u) { return u.callsLeft <= 0; });
    start = now();
    if (s.failures.empty()) return FT_OK;
    auto it = s.failures.find(std::string_view(functionName(function)));
    if (it == s.failures.end()) return FT_OK;
    const FT_STATUS status = it->second.status;
    // Each matching call uses one count, and the entry is removed when the counts run out. For
    // example, failNext("Write", 2) fails the next two Write calls with the given status.
    if (--it->second.count <= 0) s.failures.erase(it);
    return status;
}

FT_STATUS endCall(const CallRecord &call, std::uint64_t busyNs) {
    State &s = state();
    s.calls.add(call);
    // In virtual mode the clock moves to at least start + latency + busy time. For example, start
    // 1000 with the default 125000 ns latency and no busy time gives 126000. The max keeps the
    // clock from going back if an advance already passed that point.
    if (!s.realTime) s.virtualNow = std::max(s.virtualNow, call.start + s.latency + busyNs);
    return call.status;
}

const std::vector<int> &takeSnapshot() {
    State &s = state();
    s.snapshot.clear();
    // Collects the ids of attached devices in ascending order. The returned reference is always
    // the same vector, refilled on each call.
    for (int id = 0; id < static_cast<int>(s.devices.size()); ++id)
        if (s.devices[static_cast<std::size_t>(id)].bridge->attached()) s.snapshot.push_back(id);
    return s.snapshot;
}

const std::vector<int> &snapshot() {
    return state().snapshot;
}

Bridge *bridge(int id) {
    Device *d = device(id);
    return d ? d->bridge.get() : nullptr;
}

// Bus 1, the root hub's port numbered after the device (id 0 on port 1).
DWORD locationId(int id) {
    // Ports run from 1 to 63, so id 63 gets port 1, the same as id 0.
    const std::uint8_t port[] = {static_cast<std::uint8_t>(id % 63 + 1)};
    return FT_LocIdFromPath(1, port, 1);
}

HandleState lookup(FT_HANDLE handle, int &deviceId) {
    const State &s = state();
    const auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == s.handles.end()) return HandleState::Unknown;
    // deviceId is filled in for stale handles too, so callers learn which device a stale handle
    // belonged to.
    deviceId = it->second.device;
    const Device *d = device(deviceId);
    // A handle is stale when its device is gone, has been unplugged or invalidated since the open,
    // or is not attached now.
    if (!d || d->generation != it->second.generation || !d->bridge->attached())
        return HandleState::Stale;
    return HandleState::Live;
}

FT_HANDLE openHandle(int deviceId) {
    State &s = state();
    const std::uintptr_t value = s.nextHandle;
    s.nextHandle += kHandleStep;
    // deviceId must name an existing device; the handle records the device's current generation.
    s.handles[value] = {deviceId, device(deviceId)->generation};
    device(deviceId)->bridge->setOpen(true);
    return reinterpret_cast<FT_HANDLE>(value);
}

void forget(FT_HANDLE handle) {
    State &s = state();
    const auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == s.handles.end()) return;
    int id = -1;
    // Only a live handle clears the bridge's open flag, so forgetting a stale handle leaves the
    // open flag of a later open alone.
    if (lookup(handle, id) == HandleState::Live) device(id)->bridge->setOpen(false);
    s.handles.erase(it);
}

FT_HANDLE liveHandleOf(int deviceId) {
    // The map iterates in ascending handle value, so the oldest live handle is returned.
    for (const auto &[value, h] : state().handles) {
        int id = -1;
        const auto handle = reinterpret_cast<FT_HANDLE>(value);
        if (h.device == deviceId && lookup(handle, id) == HandleState::Live) return handle;
    }
    return nullptr;
}

void invalidate(int deviceId) {
    // Makes every existing handle of the device stale without detaching the device.
    if (Device *d = device(deviceId)) ++d->generation;
}

} // namespace host
} // namespace sim
