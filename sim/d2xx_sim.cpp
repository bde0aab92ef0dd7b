// The D2XX functions over the simulated USB. Every call is logged (a compact
// record that reads as its canonical text, see sim.h), takes one modelled USB
// round trip of simulated time, and answers as the vendor's driver would, with
// two deliberate strictnesses: a handle is looked up in a registry and never
// dereferenced, so a forged, closed or stale handle gets an error instead of a
// crash, and the device list copy never writes past the caller's array.
#include "platform/d2xx.h"

#include "sim/bridge.h"
#include "sim/usb_host.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>

using sim::Bridge;
using sim::Function;
using sim::host::HandleState;

namespace {

// Lowest and highest baud rate an FT232R accepts.
constexpr DWORD kMinBaud = 183;
constexpr DWORD kMaxBaud = 3'000'000;

// Copies text into a fixed field, always terminated, cut when too long.
template <std::size_t N> void copyField(char (&field)[N], const std::string &text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// The status for a handle that cannot be used for I/O, or FT_OK with its bridge.
FT_STATUS usable(FT_HANDLE handle, Bridge *&bridge) {
    int id = -1;
    switch (sim::host::lookup(handle, id)) {
    case HandleState::Unknown:
        return FT_INVALID_HANDLE;
    case HandleState::Stale:
        return FT_IO_ERROR;
    case HandleState::Live:
        break;
    }
    bridge = sim::host::bridge(id);
    return bridge ? FT_OK : FT_INVALID_HANDLE;
}

// Hands the bytes of one write to the chip from t on; returns when the last
// reached the pins. The vendor's driver keeps a read pending on the chip at all
// times, so in synchronous bit-bang no byte waits for room in the chip's
// to-host buffer: the samples move on to the driver's queue, which nothing of
// ours reads. (They are moved here only when a byte needs the room; nothing
// can tell the difference.)
std::uint64_t clockOut(Bridge &b, std::span<const std::uint8_t> bytes, std::uint64_t t) {
    std::uint64_t last = t;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const Bridge::Clocked c = b.write(bytes.subspan(done), t + done * b.byteTime());
        if (c.taken > 0) last = c.last;
        done += c.taken;
        if (done == bytes.size()) break;
        // Stopped on a full buffer: the driver's read makes room. (A chip that
        // stopped with nothing to give cannot be, but must not hang us.)
        const std::uint64_t at = t + done * b.byteTime();
        if (b.toHostCount(at) == 0) break;
        b.purgeToHost(at);
    }
    return last;
}

} // namespace

extern "C" {

FT_STATUS FT_CreateDeviceInfoList(LPDWORD lpdwNumDevs) {
    std::uint64_t start = 0;
    FT_STATUS status = sim::host::beginCall(Function::CreateDeviceInfoList, start);
    if (status == FT_OK) {
        const auto &devices = sim::host::takeSnapshot();
        if (lpdwNumDevs)
            *lpdwNumDevs = static_cast<DWORD>(devices.size());
        else
            status = FT_INVALID_PARAMETER;
    }
    return sim::host::endCall({Function::CreateDeviceInfoList, status, start});
}

FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *dest, LPDWORD lpdwNumDevs) {
    std::uint64_t start = 0;
    FT_STATUS status = sim::host::beginCall(Function::GetDeviceInfoList, start);
    // An empty array may come as a null pointer: nothing is written to it.
    if (status == FT_OK && (!lpdwNumDevs || (!dest && *lpdwNumDevs > 0)))
        status = FT_INVALID_PARAMETER;
    if (status == FT_OK) {
        const auto &devices = sim::host::snapshot();
        const std::size_t n = std::min<std::size_t>(*lpdwNumDevs, devices.size());
        for (std::size_t i = 0; i < n; ++i) {
            const int id = devices[i];
            const Bridge *b = sim::host::bridge(id);
            FT_DEVICE_LIST_INFO_NODE &node = dest[i];
            const FT_HANDLE open = sim::host::liveHandleOf(id);
            // Open by anyone; the handle only when it is ours.
            node.Flags = b->isOpen() ? DWORD{FT_FLAGS_OPENED} : DWORD{0};
            node.Type = FT_DeviceTypeFromBcd(b->bcdDevice());
            node.ID = static_cast<DWORD>(b->vid()) << 16 | b->pid();
            node.LocId = sim::host::locationId(id);
            copyField(node.SerialNumber, b->serial());
            copyField(node.Description, b->description());
            node.ftHandle = open;
        }
        *lpdwNumDevs = static_cast<DWORD>(n);
    }
    return sim::host::endCall({Function::GetDeviceInfoList, status, start});
}

FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle) {
    std::uint64_t start = 0;
    FT_STATUS status = sim::host::beginCall(Function::Open, start);
    if (status == FT_OK && !pHandle) status = FT_INVALID_PARAMETER;
    if (status == FT_OK) {
        const auto &devices = sim::host::snapshot();
        Bridge *b = nullptr;
        if (deviceNumber >= 0 && deviceNumber < static_cast<int>(devices.size()))
            b = sim::host::bridge(devices[static_cast<std::size_t>(deviceNumber)]);
        if (!b || !b->attached())
            status = FT_DEVICE_NOT_FOUND;
        else if (b->isOpen())
            status = FT_DEVICE_NOT_OPENED;
        else
            *pHandle = sim::host::openHandle(devices[static_cast<std::size_t>(deviceNumber)]);
    }
    return sim::host::endCall({Function::Open, status, start, deviceNumber});
}

FT_STATUS FT_SetBaudRate(FT_HANDLE ftHandle, DWORD baudRate) {
    std::uint64_t start = 0;
    FT_STATUS status = sim::host::beginCall(Function::SetBaudRate, start);
    Bridge *b = nullptr;
    if (status == FT_OK) status = usable(ftHandle, b);
    if (status == FT_OK && (baudRate < kMinBaud || baudRate > kMaxBaud))
        status = FT_INVALID_BAUD_RATE;
    if (status == FT_OK) b->setBaudRate(baudRate, start);
    return sim::host::endCall({Function::SetBaudRate, status, start, baudRate});
}

FT_STATUS FT_SetBitMode(FT_HANDLE ftHandle, UCHAR mask, UCHAR mode) {
    std::uint64_t start = 0;
    FT_STATUS status = sim::host::beginCall(Function::SetBitMode, start);
    Bridge *b = nullptr;
    if (status == FT_OK) status = usable(ftHandle, b);
    if (status == FT_OK && mode != FT_BITMODE_RESET && mode != FT_BITMODE_ASYNC_BITBANG &&
        mode != FT_BITMODE_SYNC_BITBANG)
        status = FT_INVALID_PARAMETER;
    if (status == FT_OK) b->setBitMode(mask, mode, start);
    return sim::host::endCall({Function::SetBitMode, status, start, mask << 8 | mode});
}

FT_STATUS FT_GetBitMode(FT_HANDLE ftHandle, UCHAR *pucMode) {
    std::uint64_t start = 0;
    FT_STATUS status = sim::host::beginCall(Function::GetBitMode, start);
    Bridge *b = nullptr;
    if (status == FT_OK) status = usable(ftHandle, b);
    if (status == FT_OK && !pucMode) status = FT_INVALID_PARAMETER;
    std::uint8_t value = 0;
    if (status == FT_OK) {
        value = b->readPins(start);
        *pucMode = value;
    }
    return sim::host::endCall(
        {.function = Function::GetBitMode, .status = status, .start = start, .value = value});
}

FT_STATUS FT_Write(FT_HANDLE ftHandle, void *lpBuffer, DWORD bytesToWrite, LPDWORD lpBytesWritten) {
    std::uint64_t start = 0;
    FT_STATUS status = sim::host::beginCall(Function::Write, start);
    std::span<const std::uint8_t> bytes;
    if (lpBuffer) bytes = {static_cast<const std::uint8_t *>(lpBuffer), bytesToWrite};
    Bridge *b = nullptr;
    if (status == FT_OK) status = usable(ftHandle, b);
    if (status == FT_OK && (!lpBytesWritten || (!lpBuffer && bytesToWrite)))
        status = FT_INVALID_PARAMETER;
    std::uint64_t busy = 0;
    if (status == FT_OK) {
        busy = clockOut(*b, bytes, start) - start;
        *lpBytesWritten = bytesToWrite;
    } else if (lpBytesWritten) {
        *lpBytesWritten = 0;
    }
    return sim::host::endCall(
        {.function = Function::Write, .status = status, .start = start, .bytes = bytes}, busy);
}

FT_STATUS FT_CyclePort(FT_HANDLE ftHandle) {
    std::uint64_t start = 0;
    FT_STATUS status = sim::host::beginCall(Function::CyclePort, start);
    Bridge *b = nullptr;
    if (status == FT_OK) status = usable(ftHandle, b);
    if (status == FT_OK) {
        int id = -1;
        sim::host::lookup(ftHandle, id);
        // The device re-enumerates: its handle is dead from here on.
        b->portReset(start);
        sim::host::invalidate(id);
    }
    return sim::host::endCall({Function::CyclePort, status, start});
}

FT_STATUS FT_Close(FT_HANDLE ftHandle) {
    std::uint64_t start = 0;
    FT_STATUS status = sim::host::beginCall(Function::Close, start);
    if (status == FT_OK) {
        int id = -1;
        switch (sim::host::lookup(ftHandle, id)) {
        case HandleState::Unknown:
            status = FT_INVALID_HANDLE;
            break;
        case HandleState::Stale:
            // The device is gone; the handle's resources are released all the same.
            sim::host::forget(ftHandle);
            status = FT_INVALID_HANDLE;
            break;
        case HandleState::Live:
            sim::host::forget(ftHandle);
            break;
        }
    }
    return sim::host::endCall({Function::Close, status, start});
}

} // extern "C"
