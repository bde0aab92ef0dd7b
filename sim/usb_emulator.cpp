// The emulated FT232R bus behind libusb-1.0 (see usb_emulator.h).
#include "sim/usb_emulator.h"

#include "sim/board.h"
#include "sim/bridge.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

// libusb's opaque types, as the emulator sees them.
struct libusb_context {
    int unused = 0;
};

struct Gadget;

// One appearance of a device on the bus: a replug is a new libusb_device with a
// new address, and handles on the old one stay dead.
struct libusb_device {
    Gadget *gadget = nullptr;
    int generation = 0;
    std::uint8_t address = 0;
    int refs = 0;
};

struct libusb_device_handle {
    libusb_device *dev = nullptr;
    bool claimed = false;
};

struct Gadget {
    int id = 0;
    sim::DeviceInfo info;
    std::unique_ptr<sim::Bridge> bridge;
    std::unique_ptr<sim::Board> board;
    bool plugged = false;
    int generation = 0;
    libusb_device *current = nullptr;
    bool denyOpen = false;
    bool claimedElsewhere = false;
    std::deque<std::uint8_t> parked; // bytes from the host the chip holds back
    usbemu::ChipState state;
    usbemu::Counters counters; // this device's share of the bus's counts
    bool wedged = false;
    int failAt = 0;         // transfers to go before the failing one (0: none)
    std::size_t toLose = 0; // samples still to be lost on their way to the host
};

namespace {

constexpr std::uint8_t kBus = 1;
constexpr unsigned char kEndpointIn = 0x81;
constexpr unsigned char kEndpointOut = 0x02;
constexpr int kPacketSize = 64;
constexpr int kPayload = kPacketSize - 2;
constexpr std::uint8_t kStatus0 = 0x01, kStatus1 = 0x60; // modem and line status of an idle FT232R

// Vendor requests of the FTDI chips (Linux ftdi_sio.h).
constexpr std::uint8_t kReqReset = 0x00;
constexpr std::uint8_t kReqModemCtrl = 0x01;
constexpr std::uint8_t kReqFlowCtrl = 0x02;
constexpr std::uint8_t kReqBaudRate = 0x03;
constexpr std::uint8_t kReqData = 0x04;
constexpr std::uint8_t kReqLatency = 0x09;
constexpr std::uint8_t kReqGetLatency = 0x0A;
constexpr std::uint8_t kReqBitMode = 0x0B;
constexpr std::uint8_t kReqReadPins = 0x0C;
// wValue of the reset request.
constexpr std::uint16_t kResetSio = 0, kPurgeFromHost = 1, kPurgeToHost = 2;
// wValue of the modem-control request: a line's new state, and which lines change.
constexpr std::uint16_t kDtr = 0x0001, kRts = 0x0002, kSetDtr = 0x0100, kSetRts = 0x0200;

struct Scheduled {
    int transfersLeft;
    std::function<void()> action;
};

struct Bus {
    std::vector<std::unique_ptr<Gadget>> gadgets;
    std::vector<Scheduled> scheduled;
    std::deque<std::unique_ptr<libusb_device>> appearances; // kept: stale pointers stay safe
    std::uint8_t nextAddress = 2;
    usbemu::Counters counters;
    int openHandles = 0;
    int deviceRefs = 0;
    int configs = 0;
};

Bus &bus() {
    static Bus b;
    return b;
}

Gadget &gadget(int id) {
    auto &g = bus().gadgets;
    if (id < 0 || std::size_t(id) >= g.size()) throw std::out_of_range("no such emulated device");
    return *g[std::size_t(id)];
}

bool present(const libusb_device *dev) {
    return dev && dev->gadget && dev->gadget->plugged && dev->gadget->generation == dev->generation;
}

void roundTrip() {
    sim::advance(usbemu::kRoundTripNs);
}

// Every transfer starts here, before the device is looked at: what was
// scheduled for this transfer happens first (an unplug, a wedge).
void beginTransfer() {
    auto &due = bus().scheduled;
    std::vector<std::function<void()>> now;
    for (Scheduled &s : due)
        if (--s.transfersLeft == 0) now.push_back(std::move(s.action));
    std::erase_if(due, [](const Scheduled &s) { return s.transfersLeft <= 0; });
    for (auto &action : now)
        action();
}

// The device's answer to a transfer it cannot serve, or 0 when it can: a
// wedged chip lets the host wait for its whole timeout, a failing transfer
// comes back at once.
int refusal(Gadget &g, unsigned int timeoutMs) {
    if (g.wedged) {
        sim::advance(std::uint64_t{timeoutMs} * 1'000'000);
        return LIBUSB_ERROR_TIMEOUT;
    }
    if (g.failAt > 0 && --g.failAt == 0) {
        roundTrip();
        return LIBUSB_ERROR_IO;
    }
    return 0;
}

void appear(Gadget &g) {
    Bus &b = bus();
    g.plugged = true;
    ++g.generation;
    auto dev = std::make_unique<libusb_device>();
    dev->gadget = &g;
    dev->generation = g.generation;
    dev->address = b.nextAddress;
    b.nextAddress = b.nextAddress >= 127 ? 2 : std::uint8_t(b.nextAddress + 1);
    g.current = dev.get();
    b.appearances.push_back(std::move(dev));
    g.parked.clear();
    g.bridge->attach(sim::now());
    if (g.board) g.board->powerUp();
}

// One byte to the pins, when the chip takes it: in synchronous bit-bang it
// first samples the pins into its to-host buffer, and takes nothing while that
// is full. Returns whether the byte was taken.
bool clockOut(Gadget &g, std::uint8_t byte) {
    const std::uint64_t t = sim::now();
    const std::uint8_t one[] = {byte};
    if (g.bridge->write(one, t).taken == 0) return false;
    if (g.bridge->bitMode() == FT_BITMODE_SYNC_BITBANG)
        g.state.toHostPeak = std::max(g.state.toHostPeak, g.bridge->toHostCount(t));
    sim::advance(g.bridge->byteTime());
    g.state.clockedOut.push_back(byte);
    return true;
}

// Bytes parked while the to-host buffer was full go out, in their order, as
// soon as it has room, with whatever mode and direction mask are in force by then.
void unpark(Gadget &g) {
    while (!g.parked.empty() && clockOut(g, g.parked.front()))
        g.parked.pop_front();
}

void syncState(Gadget &g) {
    g.state.toHost = g.bridge->toHostCount(sim::now());
    g.state.parked = g.parked.size();
}

// Baud-rate divisor of the FT232R: 3 MHz / (n + fraction), with two special values.
std::uint32_t decodeBaud(std::uint16_t value, std::uint16_t index) {
    if (value == 0) return 3'000'000;
    if (value == 1) return 2'000'000;
    static constexpr double kFraction[8] = {0, 0.5, 0.25, 0.125, 0.375, 0.625, 0.75, 0.875};
    const int code = (value >> 14) | ((index & 1) << 2);
    const double divisor = (value & 0x3FFF) + kFraction[code];
    return std::uint32_t(3'000'000 / divisor);
}

int vendorOut(Gadget &g, std::uint8_t request, std::uint16_t value, std::uint16_t index) {
    const std::uint64_t t = sim::now();
    switch (request) {
    case kReqReset:
        if (value == kResetSio) g.bridge->serialReset(t);
        if (value == kPurgeToHost) g.bridge->purgeToHost(t);
        if (value == kResetSio || value == kPurgeFromHost) g.parked.clear();
        unpark(g);
        return 0;
    case kReqBaudRate:
        g.state.baudValue = value;
        g.state.baudIndex = index;
        g.bridge->setBaudRate(decodeBaud(value, index), t);
        return 0;
    case kReqLatency:
        g.state.latencyMs = std::uint8_t(value & 0xFF);
        return 0;
    case kReqBitMode:
        g.bridge->setBitMode(std::uint8_t(value & 0xFF), std::uint8_t(value >> 8), t);
        unpark(g);
        return 0;
    case kReqModemCtrl:
        if (value & kSetDtr) g.bridge->setDtr((value & kDtr) != 0, t);
        if (value & kSetRts) g.bridge->setRts((value & kRts) != 0, t);
        return 0;
    case kReqFlowCtrl:
    case kReqData:
        return 0;
    default:
        return LIBUSB_ERROR_PIPE; // the chip stalls a request it does not know
    }
}

int vendorIn(Gadget &g, std::uint8_t request, unsigned char *data, std::uint16_t length) {
    if (length < 1 || data == nullptr) return LIBUSB_ERROR_OVERFLOW;
    switch (request) {
    case kReqReadPins:
        data[0] = g.bridge->readPins(sim::now());
        g.state.pinReads.push_back(data[0]);
        return 1;
    case kReqGetLatency:
        data[0] = g.state.latencyMs;
        return 1;
    default:
        return LIBUSB_ERROR_PIPE;
    }
}

// Packs waiting samples into 64-byte packets; a packet shorter than 64 bytes
// (down to the bare two status bytes) ends the transfer. The chip sends a short
// packet only when its latency timer runs out (FTDI AN232B-04): the host waits
// that long for the tail of a read, and for a read that finds nothing.
int bulkIn(Gadget &g, unsigned char *data, int length, int *actual) {
    const std::uint64_t t = sim::now();
    // Samples the chip sends in a packet that never arrives.
    while (g.toLose > 0) {
        std::array<std::uint8_t, sim::Bridge::kToHostBuffer> lost;
        const std::size_t n =
            g.bridge->takeSamples(std::span(lost).first(std::min(g.toLose, lost.size())), t);
        if (n == 0) break;
        g.toLose -= n;
    }
    int filled = 0;
    while (length - filled >= 2) {
        const int room = std::min(kPayload, length - filled - 2);
        data[filled++] = kStatus0;
        data[filled++] = kStatus1;
        const int n = int(g.bridge->takeSamples({data + filled, std::size_t(room)}, t));
        filled += n;
        if (n < kPayload) {
            sim::advance(std::uint64_t{g.state.latencyMs} * 1'000'000);
            break;
        }
    }
    *actual = filled;
    unpark(g);
    return 0;
}

int bulkOut(Gadget &g, const unsigned char *data, int length, int *actual, unsigned int timeoutMs) {
    int taken = 0;
    for (; taken < length; ++taken) {
        if (g.parked.empty() && clockOut(g, data[taken])) continue;
        if (g.parked.size() >= usbemu::kFromHostBuffer) break;
        g.parked.push_back(data[taken]);
    }
    *actual = taken;
    if (taken < length) {
        // Nobody reads the samples, so the chip takes nothing more: the host
        // gives up after its timeout.
        ++g.state.timeouts;
        sim::advance(std::uint64_t{timeoutMs} * 1'000'000);
        return LIBUSB_ERROR_TIMEOUT;
    }
    return 0;
}

Gadget *usable(libusb_device_handle *h) {
    if (h == nullptr || !present(h->dev)) return nullptr;
    return h->dev->gadget;
}

// The device's strings by descriptor index (1 manufacturer, 2 product, 3 serial).
std::optional<std::string_view> stringOf(const Gadget &g, unsigned index) {
    switch (index) {
    case 1:
        return "FTDI";
    case 2:
        return g.info.description;
    case 3:
        return g.info.serial;
    default:
        return std::nullopt;
    }
}

// A string descriptor as the chip sends it: index 0 the language table (US
// English only), any other the string in UTF-16LE, cut to the length asked for.
int stringDescriptor(const Gadget &g, unsigned index, unsigned char *data, int length) {
    std::vector<unsigned char> d{0, LIBUSB_DT_STRING};
    if (index == 0) {
        d.insert(d.end(), {0x09, 0x04});
    } else {
        const auto text = stringOf(g, index);
        if (!text) return LIBUSB_ERROR_PIPE;
        for (char c : *text)
            d.insert(d.end(), {static_cast<unsigned char>(c), 0});
    }
    d[0] = static_cast<unsigned char>(d.size());
    const int n = std::min(int(d.size()), length);
    std::memcpy(data, d.data(), std::size_t(std::max(n, 0)));
    return n;
}

struct ConfigBundle {
    libusb_config_descriptor config; // first: the pointer handed out is the bundle's
    libusb_interface interface;
    libusb_interface_descriptor alt;
    libusb_endpoint_descriptor endpoints[2];
};

void unsupported() {
    ++bus().counters.unsupported;
}

} // namespace

// --- the libusb-1.0 functions libftdi1 imports (and libusb_reset_device) --------

extern "C" {

int libusb_init(libusb_context **ctx) {
    ++bus().counters.inits;
    auto *c = new libusb_context{};
    if (ctx) *ctx = c;
    return 0;
}

void libusb_exit(libusb_context *ctx) {
    delete ctx;
}

ssize_t libusb_get_device_list(libusb_context *, libusb_device ***list) {
    Bus &b = bus();
    std::vector<libusb_device *> now;
    for (auto &g : b.gadgets)
        if (g->plugged) now.push_back(g->current);
    auto **out = new libusb_device *[now.size() + 1];
    for (std::size_t i = 0; i < now.size(); ++i) {
        out[i] = libusb_ref_device(now[i]);
    }
    out[now.size()] = nullptr;
    *list = out;
    return ssize_t(now.size());
}

void libusb_free_device_list(libusb_device **list, int unref_devices) {
    if (list == nullptr) return;
    if (unref_devices)
        for (libusb_device **d = list; *d; ++d)
            libusb_unref_device(*d);
    delete[] list;
}

libusb_device *libusb_ref_device(libusb_device *dev) {
    ++dev->refs;
    ++bus().deviceRefs;
    return dev;
}

void libusb_unref_device(libusb_device *dev) {
    if (dev == nullptr) return;
    --dev->refs;
    --bus().deviceRefs;
}

uint8_t libusb_get_bus_number(libusb_device *) {
    return kBus;
}
uint8_t libusb_get_device_address(libusb_device *dev) {
    return dev->address;
}

// Every device sits behind one hub on the root hub's first port, in the hub's
// port numbered after it (id 0 on port 1): its place stays over a replug.
int libusb_get_port_numbers(libusb_device *dev, uint8_t *port_numbers, int port_numbers_len) {
    if (port_numbers_len < 2) return LIBUSB_ERROR_OVERFLOW;
    port_numbers[0] = 1;
    port_numbers[1] = std::uint8_t(dev->gadget->id + 1);
    return 2;
}

int libusb_get_device_descriptor(libusb_device *dev, libusb_device_descriptor *desc) {
    // Cached by the library at enumeration: no transfer, and still there after
    // the device has gone.
    const sim::DeviceInfo &s = dev->gadget->info;
    *desc = libusb_device_descriptor{};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 8;
    desc->idVendor = s.vid;
    desc->idProduct = s.pid;
    desc->bcdDevice = s.bcdDevice;
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
    return 0;
}

int libusb_get_config_descriptor(libusb_device *, uint8_t config_index,
                                 libusb_config_descriptor **config) {
    if (config_index != 0) return LIBUSB_ERROR_NOT_FOUND;
    auto *b = new ConfigBundle{};
    for (int i = 0; i < 2; ++i) {
        libusb_endpoint_descriptor &e = b->endpoints[i];
        e.bLength = LIBUSB_DT_ENDPOINT_SIZE;
        e.bDescriptorType = LIBUSB_DT_ENDPOINT;
        e.bEndpointAddress = i == 0 ? kEndpointIn : kEndpointOut;
        e.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        e.wMaxPacketSize = kPacketSize;
    }
    b->alt.bLength = LIBUSB_DT_INTERFACE_SIZE;
    b->alt.bDescriptorType = LIBUSB_DT_INTERFACE;
    b->alt.bNumEndpoints = 2;
    b->alt.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    b->alt.bInterfaceSubClass = 0xFF;
    b->alt.bInterfaceProtocol = 0xFF;
    b->alt.iInterface = 2;
    b->alt.endpoint = b->endpoints;
    b->interface.altsetting = &b->alt;
    b->interface.num_altsetting = 1;
    b->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    b->config.bDescriptorType = LIBUSB_DT_CONFIG;
    b->config.wTotalLength =
        LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE + 2 * LIBUSB_DT_ENDPOINT_SIZE;
    b->config.bNumInterfaces = 1;
    b->config.bConfigurationValue = 1;
    b->config.bmAttributes = 0xA0;
    b->config.MaxPower = 45;
    b->config.interface = &b->interface;
    ++bus().configs;
    *config = &b->config;
    return 0;
}

void libusb_free_config_descriptor(libusb_config_descriptor *config) {
    if (config == nullptr) return;
    --bus().configs;
    delete reinterpret_cast<ConfigBundle *>(config);
}

int libusb_open(libusb_device *dev, libusb_device_handle **dev_handle) {
    if (!present(dev)) return LIBUSB_ERROR_NO_DEVICE;
    if (dev->gadget->denyOpen) return LIBUSB_ERROR_ACCESS;
    libusb_ref_device(dev);
    *dev_handle = new libusb_device_handle{dev, false};
    ++bus().openHandles;
    ++dev->gadget->counters.opens;
    return 0;
}

void libusb_close(libusb_device_handle *dev_handle) {
    if (dev_handle == nullptr) return;
    if (dev_handle->claimed && present(dev_handle->dev))
        dev_handle->dev->gadget->bridge->setOpen(false);
    libusb_unref_device(dev_handle->dev);
    delete dev_handle;
    --bus().openHandles;
}

// libftdi imports it; the program reads its strings as descriptors through
// libusb_control_transfer, where faults and counts apply.
int libusb_get_string_descriptor_ascii(libusb_device_handle *dev_handle, uint8_t desc_index,
                                       unsigned char *data, int length) {
    Gadget *g = usable(dev_handle);
    if (g == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    const auto found = stringOf(*g, desc_index);
    if (!found) return LIBUSB_ERROR_PIPE;
    const std::string_view text = *found;
    if (length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
    const std::size_t n = std::min(text.size(), std::size_t(length - 1));
    std::memcpy(data, text.data(), n);
    data[n] = 0;
    return int(n);
}

int libusb_detach_kernel_driver(libusb_device_handle *dev_handle, int) {
    // No serial driver is bound to an emulated device.
    return usable(dev_handle) ? LIBUSB_ERROR_NOT_FOUND : LIBUSB_ERROR_NO_DEVICE;
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle *, int) {
    return 0;
}

int libusb_get_configuration(libusb_device_handle *dev_handle, int *config) {
    if (!usable(dev_handle)) return LIBUSB_ERROR_NO_DEVICE;
    *config = 1;
    return 0;
}

int libusb_set_configuration(libusb_device_handle *dev_handle, int configuration) {
    Gadget *g = usable(dev_handle);
    if (g == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    ++bus().counters.control;
    ++g->counters.control;
    return configuration == 1 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int libusb_claim_interface(libusb_device_handle *dev_handle, int interface_number) {
    Gadget *g = usable(dev_handle);
    if (g == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    if (interface_number != 0) return LIBUSB_ERROR_NOT_FOUND;
    if (g->claimedElsewhere) return LIBUSB_ERROR_BUSY;
    // The kernel allows one claim of an interface, whoever asks.
    if (g->bridge->isOpen() && !dev_handle->claimed) return LIBUSB_ERROR_BUSY;
    dev_handle->claimed = true;
    g->bridge->setOpen(true);
    return 0;
}

int libusb_release_interface(libusb_device_handle *dev_handle, int) {
    Gadget *g = usable(dev_handle);
    if (g == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    if (!dev_handle->claimed) return LIBUSB_ERROR_NOT_FOUND;
    dev_handle->claimed = false;
    g->bridge->setOpen(false);
    return 0;
}

int libusb_control_transfer(libusb_device_handle *dev_handle, uint8_t request_type,
                            uint8_t bRequest, uint16_t wValue, uint16_t wIndex, unsigned char *data,
                            uint16_t wLength, unsigned int timeout) {
    beginTransfer();
    Gadget *g = usable(dev_handle);
    if (g == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    ++bus().counters.control;
    ++g->counters.control;
    if (const int r = refusal(*g, timeout)) return r;
    roundTrip();
    const bool vendor = (request_type & 0x60) == LIBUSB_REQUEST_TYPE_VENDOR;
    if (request_type == LIBUSB_ENDPOINT_IN && bRequest == LIBUSB_REQUEST_GET_DESCRIPTOR &&
        wValue >> 8 == LIBUSB_DT_STRING)
        return stringDescriptor(*g, std::uint8_t(wValue & 0xFF), data, wLength);
    if (!vendor) return LIBUSB_ERROR_PIPE;
    const int r = (request_type & LIBUSB_ENDPOINT_IN) ? vendorIn(*g, bRequest, data, wLength)
                                                      : vendorOut(*g, bRequest, wValue, wIndex);
    syncState(*g);
    return r;
}

int libusb_bulk_transfer(libusb_device_handle *dev_handle, unsigned char endpoint,
                         unsigned char *data, int length, int *actual_length,
                         unsigned int timeout) {
    if (actual_length) *actual_length = 0;
    beginTransfer();
    Gadget *g = usable(dev_handle);
    if (g == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    if (!dev_handle->claimed) return LIBUSB_ERROR_NOT_FOUND;
    for (usbemu::Counters *count : {&bus().counters, &g->counters}) {
        if (endpoint == kEndpointOut) ++count->bulkOut;
        if (endpoint == kEndpointIn) ++count->bulkIn;
    }
    if (const int r = refusal(*g, timeout)) return r;
    int actual = 0;
    int r = LIBUSB_ERROR_INVALID_PARAM;
    roundTrip();
    if (endpoint == kEndpointOut) {
        r = bulkOut(*g, data, length, &actual, timeout);
    } else if (endpoint == kEndpointIn) {
        r = bulkIn(*g, data, length, &actual);
    }
    syncState(*g);
    if (actual_length) *actual_length = actual;
    return r;
}

int libusb_reset_device(libusb_device_handle *dev_handle) {
    Gadget *g = usable(dev_handle);
    if (g == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    ++bus().counters.portResets;
    ++g->counters.portResets;
    roundTrip();
    g->parked.clear();
    g->bridge->portReset(sim::now());
    // The descriptors are unchanged, so the device keeps its address and the
    // handle its claim.
    g->bridge->setOpen(dev_handle->claimed);
    syncState(*g);
    return 0;
}

// Asynchronous transfers: libftdi uses them only in calls we do not make. They
// are counted so that a test notices if that changes.
libusb_transfer *libusb_alloc_transfer(int iso_packets) {
    unsupported();
    const std::size_t size =
        sizeof(libusb_transfer) + sizeof(libusb_iso_packet_descriptor) * std::size_t(iso_packets);
    return static_cast<libusb_transfer *>(std::calloc(1, size));
}
void libusb_free_transfer(libusb_transfer *transfer) {
    std::free(transfer);
}
int libusb_submit_transfer(libusb_transfer *) {
    unsupported();
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int libusb_cancel_transfer(libusb_transfer *) {
    unsupported();
    return LIBUSB_ERROR_NOT_FOUND;
}
int libusb_handle_events_timeout(libusb_context *, struct timeval *) {
    unsupported();
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int libusb_handle_events_timeout_completed(libusb_context *, struct timeval *, int *) {
    unsupported();
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

} // extern "C"

// --- the test's side of the bus ----------------------------------------------------

namespace usbemu {

void reset() {
    Bus &b = bus();
    for (auto &g : b.gadgets)
        if (g->plugged) {
            g->plugged = false;
            g->bridge->detach(sim::now());
        }
    // The devices themselves are kept: a handle the library still holds must
    // find a dead device behind it, not freed memory.
    b.counters = Counters{};
    for (auto &g : b.gadgets)
        g->counters = Counters{};
    b.scheduled.clear();
}

int attach(const sim::DeviceInfo &info) {
    Bus &b = bus();
    auto g = std::make_unique<Gadget>();
    g->id = int(b.gadgets.size());
    g->info = info;
    g->bridge = std::make_unique<sim::Bridge>(info, info.instrument);
    if (info.instrument) {
        g->board = std::make_unique<sim::Board>();
        for (sim::I2cSlave *s : g->board->slaves())
            g->bridge->bus()->addSlave(s);
    }
    b.gadgets.push_back(std::move(g));
    appear(*b.gadgets.back());
    return b.gadgets.back()->id;
}

int attachInstrument(const std::string &serial) {
    sim::DeviceInfo info;
    info.description = "ORVA_ZTX880Q";
    info.serial = serial;
    info.instrument = true;
    return attach(info);
}

void unplug(int id) {
    Gadget &g = gadget(id);
    if (!g.plugged) return;
    g.plugged = false;
    g.bridge->detach(sim::now());
}

void plug(int id) {
    Gadget &g = gadget(id);
    if (!g.plugged) appear(g);
}

void denyOpen(int id, bool deny) {
    gadget(id).denyOpen = deny;
}
void claimElsewhere(int id, bool claimed) {
    gadget(id).claimedElsewhere = claimed;
}

sim::Bridge &bridge(int id) {
    return *gadget(id).bridge;
}
sim::Board &board(int id) {
    Gadget &g = gadget(id);
    if (!g.board) throw std::logic_error("not the instrument");
    return *g.board;
}
std::uint8_t address(int id) {
    return gadget(id).current->address;
}
const ChipState &chip(int id) {
    return gadget(id).state;
}

void wedge(int id, bool wedged) {
    gadget(id).wedged = wedged;
}
void failTransfer(int id, int n) {
    gadget(id).failAt = n;
}
void atTransfer(int n, std::function<void()> action) {
    if (n > 0) bus().scheduled.push_back({n, std::move(action)});
}
void loseSamples(int id, std::size_t n) {
    gadget(id).toLose = n;
}

Counters counters() {
    return bus().counters;
}
Counters counters(int id) {
    return gadget(id).counters;
}
void clearCounters() {
    bus().counters = Counters{};
    for (auto &g : bus().gadgets)
        g->counters = Counters{};
}
int openHandles() {
    return bus().openHandles;
}
int deviceRefs() {
    return bus().deviceRefs;
}
int configDescriptors() {
    return bus().configs;
}

} // namespace usbemu
