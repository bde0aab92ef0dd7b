// The D2XX functions on libftdi1 1.5 over libusb-1.0: the real USB path.
//
// What this file has to get right, learnt the hard way on FT232R bridges:
//  - Discovery runs twice a second while the instrument is open. Reading a
//    device's strings costs several control transfers and, through a libftdi
//    context that has a device open, silently reads the OPEN device instead. So
//    discovery owns one long-lived context of its own and caches the strings by
//    bus number, device address and VID/PID: an idle poll makes no transfer.
//  - libftdi multiplies the baud rate by 4 while a bit-bang mode is on, and
//    921600 x 4 is beyond the chip: the rate is always set as in serial mode.
//  - In synchronous bit-bang the chip returns one pin sample per byte it clocks
//    out and stops taking bytes once its 256-byte to-host buffer is full. The
//    vendor's driver reads them in the background; we have no background, so we
//    count the samples owed and read them back in batches before the buffer can
//    fill. Otherwise a write stalls for the USB timeout and the bytes parked in
//    the chip reach the pins later, after direction changes they were not meant
//    for.
//  - A handle is an opaque number looked up in a table, never a pointer we
//    follow: closed, stale or made-up handles get FT_INVALID_HANDLE.
//  - libftdi waits 5 s for every transfer by default, and a bridge that stays on
//    the bus but stops answering would freeze the panel for hours. Transfers are
//    bounded well under a second, and the first one that fails or times out
//    marks the port lost: from then on every call on it fails at once, without
//    touching the USB, and the device list no longer shows it as ours, so the
//    connection monitor reopens the device on its next tick.
//  - The I2C master changes one pin direction or one latch level per call, and
//    about a third of those calls set what the chip already holds. A mask or a
//    latch byte that changes nothing on the pins is not sent; what the chip
//    holds is forgotten on open, mode change, purge and failure, so the first
//    request after any of them always goes out.
#include "platform/d2xx.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace {

// Samples owed before a batch is read back: two full 62-byte packets, which one
// bulk read brings in whole, and far below the chip's 256-byte to-host buffer.
constexpr int kOwedLimit = 124;
// The latency timer bounds how long the chip sits on a short packet (the tail of
// a batch). Its default of 16 ms would dominate every bus transaction.
constexpr unsigned char kLatencyMs = 1;
constexpr std::size_t kMaxPorts = 16;
// Every transfer on an open device is given this long. A round trip takes well
// under a millisecond and the longest write we make (1024 bytes) a few more; a
// transfer that has not ended by then will not end.
constexpr int kTransferTimeoutMs = 100;
// What the chip holds is not known (after open, a mode change, a purge, a failure).
constexpr int kUnknown = -1;
// ftdi_usb_open_dev's result when the interface could not be claimed.
constexpr int kClaimFailed = -5;

struct UsbKey {
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    bool operator==(const UsbKey &) const = default;
};

// One attached FTDI device as the last discovery saw it.
struct Listed {
    UsbKey key;
    std::uint16_t bcdDevice = 0;
    bool stringsKnown = false; // false: the device could not be read yet (permissions)
    // The last open failed because another program has the interface claimed.
    // libusb cannot tell without trying, so it is what the last try found.
    bool heldElsewhere = false;
    DWORD location = 0; // FT_LocIdFromPath
    std::array<char, sizeof(FT_DEVICE_LIST_INFO_NODE::Description)> description{};
    std::array<char, sizeof(FT_DEVICE_LIST_INFO_NODE::SerialNumber)> serial{};
};

// An open device.
struct Port {
    std::uintptr_t id = 0; // 0: slot free
    ftdi_context *ftdi = nullptr;
    UsbKey key;
    UCHAR mode = FT_BITMODE_RESET;
    int owed = 0;      // synchronous bit-bang samples not yet read back
    bool lost = false; // a transfer failed or timed out: the device is gone for us
    // What the chip holds, as far as we set it ourselves.
    int mask = kUnknown;
    int latch = kUnknown;
    int pending = kUnknown; // the latch the program last wrote, when not sent
    int baud = kUnknown;
};

struct State {
    ftdi_context *discovery = nullptr; // long-lived, never opens a device for long
    std::vector<Listed> listed;        // last snapshot, doubles as the string cache
    std::array<Port, kMaxPorts> ports{};
    // One libftdi context (and so one libusb context) per port slot, made on its
    // first open and reused by every later one: a libusb context costs a scan of
    // the whole bus.
    std::array<ftdi_context *, kMaxPorts> contexts{};
    std::uintptr_t nextId = 1; // handles are never reused
};

State &state() {
    static State s;
    return s;
}

FT_HANDLE toHandle(std::uintptr_t id) {
    return reinterpret_cast<FT_HANDLE>(id);
}

// The open port behind a handle, or null. Compares numbers only.
Port *find(FT_HANDLE handle) {
    const auto id = reinterpret_cast<std::uintptr_t>(handle);
    if (id == 0) return nullptr;
    for (auto &p : state().ports)
        if (p.id == id) return &p;
    return nullptr;
}

Port *findByKey(const UsbKey &key) {
    for (auto &p : state().ports)
        if (p.id != 0 && p.key == key) return &p;
    return nullptr;
}

std::optional<UsbKey> keyOf(libusb_device *dev) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(dev, &desc) < 0) return std::nullopt;
    return UsbKey{libusb_get_bus_number(dev), libusb_get_device_address(dev), desc.idVendor,
                  desc.idProduct};
}

// The port after a failed or timed-out transfer: nothing more is sent to it.
bool fail(Port &p) {
    p.lost = true;
    p.owed = 0;
    p.mask = p.latch = p.pending = p.baud = kUnknown;
    return false;
}

// Reads back the samples owed, in one libftdi read: one bulk transfer when the
// chip has them all, and at most one more when it is still sending the tail.
// A read that ends on a packet without data means the chip has nothing left:
// whatever we still counted was never coming (a lost packet, a write counted
// but not taken, a flush by the chip), and the count starts again from zero.
// Otherwise a count that drifted up would, once at the limit, fail every write.
bool drain(Port &p) {
    if (p.owed <= 0) return true;
    std::array<unsigned char, kOwedLimit> sink{};
    const int want = std::min(p.owed, kOwedLimit);
    const int got = ftdi_read_data(p.ftdi, sink.data(), want);
    if (got < 0) return fail(p);
    p.owed = got < want ? 0 : p.owed - got;
    return true;
}

void release(Port &p) {
    if (p.mode == FT_BITMODE_SYNC_BITBANG && !p.lost) drain(p);
    ftdi_usb_close(p.ftdi);
    p.ftdi->bitbang_enabled = 0; // the context serves the slot's next open
    p = Port{};
}

// The open, usable port behind a handle: null for an unknown handle (status
// FT_INVALID_HANDLE) and for a lost port (FT_IO_ERROR, no transfer made).
Port *usable(FT_HANDLE handle, FT_STATUS &status) {
    Port *p = find(handle);
    status = p == nullptr ? FT_INVALID_HANDLE : p->lost ? FT_IO_ERROR : FT_OK;
    return status == FT_OK ? p : nullptr;
}

bool bitBang(UCHAR mode) {
    return mode == FT_BITMODE_ASYNC_BITBANG || mode == FT_BITMODE_SYNC_BITBANG;
}

// Sends bytes to the pins. In synchronous mode every byte the chip clocks out
// brings a sample back; they are counted and read back in batches so that its
// to-host buffer never fills. `done` counts the bytes taken.
bool send(Port &p, const unsigned char *bytes, DWORD count, DWORD &done) {
    done = 0;
    while (done < count) {
        DWORD chunk = count - done;
        if (p.mode == FT_BITMODE_SYNC_BITBANG) {
            // Never let the chip hold more samples than one read brings back.
            if (p.owed >= kOwedLimit && !drain(p)) return false;
            const int room = kOwedLimit - p.owed;
            if (room <= 0) return fail(p); // the chip is not giving its samples back
            chunk = std::min<DWORD>(chunk, DWORD(room));
            // Counted before the transfer: bytes of a failed write may still have
            // been taken, and an extra read costs less than a stalled chip.
            p.owed += int(chunk);
        }
        const int r = ftdi_write_data(p.ftdi, bytes + done, int(chunk));
        if (r < 0) return fail(p);
        done += DWORD(r);
    }
    if (count > 0) p.latch = p.pending = bitBang(p.mode) ? int(bytes[count - 1]) : kUnknown;
    return true;
}

// A context for discovery or for one open port, its transfers bounded.
ftdi_context *newContext() {
    ftdi_context *ftdi = ftdi_new();
    if (ftdi == nullptr) return nullptr;
    ftdi->usb_read_timeout = kTransferTimeoutMs;
    ftdi->usb_write_timeout = kTransferTimeoutMs;
    return ftdi;
}

// One string descriptor (index 0: the language table) into raw, read with our
// bounded timeout: libusb's own string reads wait a fixed second, and a bridge
// that has stopped answering would freeze the panel for that long at every
// poll. Returns the descriptor's length, or -1 when it is not one.
int getStringDescriptor(libusb_device_handle *h, std::uint8_t index, std::uint16_t language,
                        std::span<unsigned char> raw) {
    const int r = libusb_control_transfer(
        h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
        std::uint16_t(LIBUSB_DT_STRING << 8 | index), language, raw.data(),
        std::uint16_t(std::min<std::size_t>(raw.size(), 255)), kTransferTimeoutMs);
    if (r < 2 || raw[1] != LIBUSB_DT_STRING || raw[0] > r) return -1;
    return raw[0];
}

// One string as text: UTF-16LE code units below 0x80 as themselves, any other
// as '?' (what libusb's own ASCII read gives).
bool readString(libusb_device_handle *h, std::uint8_t index, std::uint16_t language,
                std::span<char> text) {
    text[0] = 0;
    if (index == 0) return true; // the device has no such string
    std::array<unsigned char, 255> raw{};
    const int length = getStringDescriptor(h, index, language, raw);
    if (length < 0) return false;
    std::size_t n = 0;
    for (int i = 2; i + 1 < length && n + 1 < text.size(); i += 2)
        text[n++] = raw[i + 1] == 0 && raw[i] < 0x80 ? char(raw[i]) : '?';
    text[n] = 0;
    return true;
}

// The strings of a device not seen before (description and serial number, in
// the first language the device lists), through a short-lived handle of the
// discovery context, so the strings are this device's own.
bool readStrings(libusb_device *dev, const libusb_device_descriptor &desc, Listed &entry) {
    auto &d = entry.description;
    auto &s = entry.serial;
    libusb_device_handle *h = nullptr;
    if (libusb_open(dev, &h) < 0) return false;
    std::array<unsigned char, 255> languages{};
    bool ok = getStringDescriptor(h, 0, 0, languages) >= 4; // at least one language
    const auto language = std::uint16_t(languages[2] | languages[3] << 8);
    ok = ok && readString(h, desc.iProduct, language, d) &&
         readString(h, desc.iSerialNumber, language, s);
    libusb_close(h);
    if (!ok) {
        d.fill(0);
        s.fill(0);
    }
    return ok;
}

template <std::size_t N> void copyText(char (&dest)[N], std::span<const char, N> src) {
    std::memcpy(dest, src.data(), N);
    dest[N - 1] = 0;
}

} // namespace

extern "C" {

FT_STATUS FT_CreateDeviceInfoList(LPDWORD lpdwNumDevs) {
    if (lpdwNumDevs == nullptr) return FT_INVALID_PARAMETER;
    *lpdwNumDevs = 0;
    State &st = state();
    if (st.discovery == nullptr) {
        // Kept for the life of the process: a libusb context per poll would cost
        // a fresh device scan every half second.
        st.discovery = newContext();
        if (st.discovery == nullptr) return FT_OTHER_ERROR;
    }

    ftdi_device_list *devices = nullptr;
    if (ftdi_usb_find_all(st.discovery, &devices, 0, 0) < 0) return FT_IO_ERROR;

    std::vector<Listed> now;
    for (ftdi_device_list *d = devices; d != nullptr; d = d->next) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(d->dev, &desc) < 0) continue;
        Listed entry;
        entry.key = UsbKey{libusb_get_bus_number(d->dev), libusb_get_device_address(d->dev),
                           desc.idVendor, desc.idProduct};
        entry.bcdDevice = desc.bcdDevice;
        std::array<std::uint8_t, 7> ports{}; // USB allows seven tiers
        const int depth = libusb_get_port_numbers(d->dev, ports.data(), int(ports.size()));
        entry.location = FT_LocIdFromPath(entry.key.bus, ports.data(), depth);
        auto known = std::find_if(st.listed.begin(), st.listed.end(), [&](const Listed &l) {
            return l.key == entry.key && l.stringsKnown;
        });
        if (known != st.listed.end()) {
            entry = *known;
        } else {
            // A failure (typically permissions not yet applied to a device just
            // plugged in) is not cached: the next poll tries again.
            entry.stringsKnown = readStrings(d->dev, desc, entry);
        }
        now.push_back(entry);
    }
    ftdi_list_free(&devices);

    // A device gone from the bus never comes back under the same handle: free
    // what its ports hold, so that handles left behind by an unplug cannot pile
    // up, and later calls on them report an invalid handle.
    for (auto &p : st.ports) {
        if (p.id == 0) continue;
        const bool present =
            std::any_of(now.begin(), now.end(), [&](const Listed &l) { return l.key == p.key; });
        if (!present) release(p);
    }

    st.listed = std::move(now);
    *lpdwNumDevs = DWORD(st.listed.size());
    return FT_OK;
}

FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *dest, LPDWORD lpdwNumDevs) {
    if (lpdwNumDevs == nullptr) return FT_INVALID_PARAMETER;
    const std::size_t capacity = *lpdwNumDevs;
    *lpdwNumDevs = 0;
    if (dest == nullptr && capacity > 0) return FT_INVALID_PARAMETER;

    const auto &listed = state().listed;
    const std::size_t n = std::min(capacity, listed.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Listed &l = listed[i];
        FT_DEVICE_LIST_INFO_NODE &node = dest[i];
        node = FT_DEVICE_LIST_INFO_NODE{};
        const Port *open = findByKey(l.key);
        if (open != nullptr && open->lost) open = nullptr; // held, but no longer usable
        node.Flags = open || l.heldElsewhere ? DWORD{FT_FLAGS_OPENED} : DWORD{0};
        node.Type = FT_DeviceTypeFromBcd(l.bcdDevice);
        node.ID = DWORD(l.key.vid) << 16 | l.key.pid;
        node.LocId = l.location;
        copyText(node.SerialNumber, std::span<const char, 16>(l.serial));
        copyText(node.Description, std::span<const char, 64>(l.description));
        node.ftHandle = open ? toHandle(open->id) : nullptr;
    }
    *lpdwNumDevs = DWORD(n);
    return FT_OK;
}

FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle) {
    if (pHandle == nullptr) return FT_INVALID_PARAMETER;
    State &st = state();
    if (deviceNumber < 0 || std::size_t(deviceNumber) >= st.listed.size())
        return FT_DEVICE_NOT_FOUND;
    const UsbKey key = st.listed[std::size_t(deviceNumber)].key;

    // Opening a device this process already holds takes it over. The kernel
    // would refuse the second claim of the interface, and a caller that lost
    // track of its earlier handle (an open sequence that failed half-way) could
    // otherwise never open the device again until it is replugged.
    if (Port *held = findByKey(key)) release(*held);

    auto slot =
        std::find_if(st.ports.begin(), st.ports.end(), [](const Port &p) { return p.id == 0; });
    if (slot == st.ports.end()) return FT_INSUFFICIENT_RESOURCES;

    // A context of its own: the open device must never be seen by discovery.
    ftdi_context *&ftdi = st.contexts[std::size_t(slot - st.ports.begin())];
    if (ftdi == nullptr) ftdi = newContext();
    if (ftdi == nullptr) return FT_INSUFFICIENT_RESOURCES;

    libusb_device **all = nullptr;
    const ssize_t count = libusb_get_device_list(ftdi->usb_ctx, &all);
    libusb_device *target = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        if (keyOf(all[i]) == key) {
            target = all[i];
            break;
        }
    }
    if (target == nullptr) {
        if (count >= 0) libusb_free_device_list(all, 1);
        return FT_DEVICE_NOT_FOUND;
    }
    // Detaches the kernel's serial driver, claims the interface, resets the chip.
    const int opened = ftdi_usb_open_dev(ftdi, target);
    libusb_free_device_list(all, 1);
    // libftdi's -5: the interface could not be claimed, which (the kernel's
    // serial driver being detached first) means another program holds it.
    st.listed[std::size_t(deviceNumber)].heldElsewhere = opened == kClaimFailed;
    if (opened < 0) return FT_DEVICE_NOT_OPENED;
    ftdi_set_latency_timer(ftdi, kLatencyMs); // a slower drain is no reason to fail

    *slot = Port{};
    slot->id = st.nextId++;
    slot->ftdi = ftdi;
    slot->key = key;
    slot->baud = ftdi->baudrate; // what libftdi's open has just set
    *pHandle = toHandle(slot->id);
    return FT_OK;
}

FT_STATUS FT_SetBaudRate(FT_HANDLE ftHandle, DWORD baudRate) {
    FT_STATUS status = FT_OK;
    Port *p = usable(ftHandle, status);
    if (p == nullptr) return status;
    if (baudRate == 0 || baudRate > 3'000'000) return FT_INVALID_BAUD_RATE;
    if (p->baud == int(baudRate)) return FT_OK; // already in force
    // Set as in serial mode, so the divisor is the plain one (921600 -> 0x8003)
    // and not that of four times the rate, which the chip cannot reach.
    const unsigned char bitbang = p->ftdi->bitbang_enabled;
    p->ftdi->bitbang_enabled = 0;
    const int r = ftdi_set_baudrate(p->ftdi, int(baudRate));
    p->ftdi->bitbang_enabled = bitbang;
    if (r == -1) return FT_INVALID_BAUD_RATE;
    if (r < 0) {
        fail(*p);
        return FT_IO_ERROR;
    }
    p->baud = int(baudRate);
    return FT_OK;
}

FT_STATUS FT_SetBitMode(FT_HANDLE ftHandle, UCHAR mask, UCHAR mode) {
    FT_STATUS status = FT_OK;
    Port *p = usable(ftHandle, status);
    if (p == nullptr) return status;
    // The same mask in the same bit-bang mode changes nothing on the pins.
    if (mode == p->mode && bitBang(mode) && int(mask) == p->mask) return FT_OK;
    // A latch level set while its pin was an input has not been sent; it must
    // be in the chip before the pin drives it (or the mode changes under it).
    if (p->pending != p->latch && p->pending != kUnknown &&
        (mode != p->mode || ((p->pending ^ p->latch) & mask) != 0)) {
        const auto byte = static_cast<unsigned char>(p->pending);
        DWORD sent = 0;
        if (!send(*p, &byte, 1, sent)) return FT_IO_ERROR;
    }
    const bool wasSync = p->mode == FT_BITMODE_SYNC_BITBANG;
    const bool toSync = mode == FT_BITMODE_SYNC_BITBANG;
    // Leaving synchronous mode: collect what the chip still holds for us first.
    if (wasSync && !toSync && !drain(*p)) return FT_IO_ERROR;
    if (ftdi_set_bitmode(p->ftdi, mask, mode) < 0) {
        fail(*p);
        return FT_IO_ERROR;
    }
    // Whether a mode change keeps the latch is not ours to assume.
    if (mode != p->mode) p->latch = p->pending = kUnknown;
    p->mode = mode;
    p->mask = bitBang(mode) ? int(mask) : kUnknown;
    if (toSync && !wasSync) {
        // Start counting from an empty to-host buffer.
        p->owed = 0;
        if (ftdi_tciflush(p->ftdi) < 0) {
            fail(*p);
            return FT_IO_ERROR;
        }
    }
    return FT_OK;
}

FT_STATUS FT_GetBitMode(FT_HANDLE ftHandle, UCHAR *pucMode) {
    FT_STATUS status = FT_OK;
    Port *p = usable(ftHandle, status);
    if (p == nullptr) return status;
    if (pucMode == nullptr) return FT_INVALID_PARAMETER;
    unsigned char pins = 0;
    if (ftdi_read_pins(p->ftdi, &pins) < 0) {
        fail(*p);
        return FT_IO_ERROR;
    }
    *pucMode = pins;
    return FT_OK;
}

FT_STATUS FT_Write(FT_HANDLE ftHandle, void *lpBuffer, DWORD bytesToWrite, LPDWORD lpBytesWritten) {
    if (lpBytesWritten != nullptr) *lpBytesWritten = 0;
    FT_STATUS status = FT_OK;
    Port *p = usable(ftHandle, status);
    if (p == nullptr) return status;
    if (lpBuffer == nullptr && bytesToWrite > 0) return FT_INVALID_PARAMETER;

    const auto *bytes = static_cast<const unsigned char *>(lpBuffer);
    // In a bit-bang mode the bytes only set the latch, and only the latch bits
    // of output pins reach the pins. Bytes that agree with what the chip holds
    // on every output change nothing: they are kept as pending, to be sent
    // before a mask change lets a pin drive a bit they changed. (In serial mode
    // the bytes are data and always go out.)
    if (bitBang(p->mode) && p->latch != kUnknown && p->mask != kUnknown && bytesToWrite > 0 &&
        std::all_of(bytes, bytes + bytesToWrite,
                    [&](unsigned char b) { return ((b ^ p->latch) & p->mask) == 0; })) {
        p->pending = bytes[bytesToWrite - 1];
        if (lpBytesWritten != nullptr) *lpBytesWritten = bytesToWrite;
        return FT_OK;
    }
    DWORD done = 0;
    const bool sent = send(*p, bytes, bytesToWrite, done);
    if (lpBytesWritten != nullptr) *lpBytesWritten = done;
    return sent ? FT_OK : FT_IO_ERROR;
}

FT_STATUS FT_CyclePort(FT_HANDLE ftHandle) {
    Port *p = find(ftHandle);
    if (p == nullptr) return FT_INVALID_HANDLE;
    // A port reset makes the device enumerate afresh: this handle is finished
    // either way, and "not found" is the normal answer of a device doing so.
    const int r = libusb_reset_device(p->ftdi->usb_dev);
    p->owed = 0;
    release(*p);
    return r == 0 || r == LIBUSB_ERROR_NOT_FOUND ? FT_OK : FT_IO_ERROR;
}

FT_STATUS FT_Close(FT_HANDLE ftHandle) {
    Port *p = find(ftHandle);
    if (p == nullptr) return FT_INVALID_HANDLE;
    release(*p);
    return FT_OK;
}

} // extern "C"
