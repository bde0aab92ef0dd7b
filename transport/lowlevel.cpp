// lowlevel: discovery and opening of the instrument's FTDI bridge, the device
// handle, and the buffered 8-bit output port.
//
// The bridge is found by its USB description, and by its serial number when
// the process is for one instrument of several; the serial number is reported
// to whoever opens it (the program shows it to the user). The device list is refilled on
// every call and never kept.
#include "transport/lowlevel.h"

#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

FT_HANDLE ftHandle = kNoDevice;
int outputShadow = 0;

namespace {

std::array<FT_DEVICE_LIST_INFO_NODE, kDeviceListSize> deviceList{};

std::array<unsigned char, kOutputQueueSize> outputQueue{};
int outputQueued = 0;

// The serial number of the instrument this process is for; empty: any.
std::string selectedSerial;
// The serial number of the device the last successful init_usb opened.
std::string openedSerial;
// The last list showed the instrument open in another program.
bool inUseElsewhere = false;

// The held device failed a call since it was opened.
bool deviceFailed = false;
// The last enumeration listed the held handle as an open device of ours.
bool heldListed = false;

// The node's text fields are fixed-size and need not be terminated when full;
// copy one into a terminated buffer before it goes anywhere as a C string.
template <std::size_t N> struct NodeText {
    char text[N + 1];
    explicit NodeText(const char (&field)[N]) {
        const std::size_t n = strnlen(field, N);
        std::memcpy(text, field, n);
        text[n] = '\0';
    }
};

// Closes the device we hold and drops what was queued for it: bytes laid down
// for one connection must not reach the pins of the next.
void releaseDevice() {
    FT_Close(ftHandle);
    ftHandle = kNoDevice;
    outputQueued = 0;
    deviceFailed = false;
    heldListed = false;
}

// Whether the list shows the held handle as open. A list cut at its capacity
// may have left the device out, so it is taken as listed then.
bool listsHeld(int listed, DWORD attached) {
    if (ftHandle == kNoDevice) return false;
    if (attached > static_cast<DWORD>(listed)) return true;
    for (int i = 0; i < listed; ++i)
        if (deviceList[i].ftHandle == ftHandle) return true;
    return false;
}

bool isInstrument(const FT_DEVICE_LIST_INFO_NODE &node) {
    return StrICmp(NodeText(node.Description).text, kInstrumentDescription) == 0 &&
           (selectedSerial.empty() || selectedSerial == NodeText(node.SerialNumber).text);
}

// Open, but not by us.
bool openElsewhere(const FT_DEVICE_LIST_INFO_NODE &node) {
    return (node.Flags & FT_FLAGS_OPENED) != 0 && node.ftHandle == nullptr;
}

// Fills the device list and returns how many entries were written. Our
// FT_GetDeviceInfoList takes the list's capacity in the count, so however many
// bridges are attached, only the first kDeviceListSize are ever copied here.
// Returns 0 on failure.
int listedCount = 0; // entries of deviceList the last read filled

int readDeviceList() {
    DWORD count = kDeviceListSize;
    listedCount = 0;
    if (!FT_SUCCESS(FT_GetDeviceInfoList(deviceList.data(), &count))) return 0;
    listedCount = static_cast<int>(std::min<DWORD>(count, kDeviceListSize));
    return listedCount;
}

} // namespace

void usb_select_serial(std::string_view serial) {
    selectedSerial = serial;
}

std::string_view usb_selected_serial() {
    return selectedSerial;
}

std::string_view usb_opened_serial() {
    return openedSerial;
}

int usb_aliveQ() {
    inUseElsewhere = false;
    DWORD attached = 0;
    if (!FT_SUCCESS(FT_CreateDeviceInfoList(&attached))) return 0;
    const int listed = readDeviceList();
    // The same list tells whether the device we hold is still the one attached:
    // a device unplugged and plugged back in between two polls is listed
    // again, but no longer as open by us.
    heldListed = listsHeld(listed, attached);
    for (int i = 0; i < listed; ++i) {
        if (isInstrument(deviceList[i])) {
            inUseElsewhere = openElsewhere(deviceList[i]);
            return 1;
        }
    }
    return 0;
}

int usb_listed_instruments(std::span<InstrumentSerial> into) {
    int n = 0;
    for (int i = 0; i < listedCount && n < static_cast<int>(into.size()); ++i) {
        if (StrICmp(NodeText(deviceList[i].Description).text, kInstrumentDescription) != 0)
            continue;
        const NodeText serial(deviceList[i].SerialNumber);
        std::memcpy(into[static_cast<std::size_t>(n)].data(), serial.text, sizeof serial.text);
        ++n;
    }
    return n;
}

int usb_in_useQ() {
    return inUseElsewhere ? 1 : 0;
}

int init_usb(SerialNumberReport report) {
    inUseElsewhere = false;
    DWORD attached = 0;
    if (!FT_SUCCESS(FT_CreateDeviceInfoList(&attached)) || attached == 0) return 0;
    const int listed = readDeviceList();
    if (listed == 0) {
        // An empty or unreadable list after a non-empty count: the bridge is in a
        // bad way, and a port reset is the only remedy the driver offers.
        FT_CyclePort(ftHandle);
        return 0;
    }

    // Every entry is examined; with several instruments attached the last one is
    // opened, and its serial number is the one left on show.
    int chosen = -1;
    for (int i = 0; i < listed; ++i) {
        if (!isInstrument(deviceList[i])) continue;
        chosen = i;
        if (report) report(NodeText(deviceList[i].SerialNumber).text);
    }
    if (chosen < 0) return 0;

    // A reconnect finds the handle of the earlier connection still held (the
    // monitor does not close on unplug). Release it before opening again, or
    // every unplug/replug would leak one open device, and a bridge left open by
    // a failed set-up could never be opened again. For the same reason the
    // entry's own handle field is not taken over: the handle is ours only once
    // FT_Open has written it.
    if (ftHandle != kNoDevice) releaseDevice();
    if (const FT_STATUS status = FT_Open(chosen, &ftHandle); !FT_SUCCESS(status)) {
        ftHandle = kNoDevice; // nothing was opened, so nothing is held
        // Refused: the list, copied afresh (no USB traffic), tells whether
        // another program holds the device.
        if (status == FT_DEVICE_NOT_OPENED && readDeviceList() > chosen)
            inUseElsewhere = openElsewhere(deviceList[chosen]);
        return 0;
    }
    // A failure below leaves the device open and the handle held: the next
    // init_usb releases it before it tries again.
    if (!FT_SUCCESS(FT_SetBaudRate(ftHandle, kBaudRate))) return 0;
    if (!FT_SUCCESS(FT_SetBitMode(ftHandle, kOpenMask, FT_BITMODE_ASYNC_BITBANG))) return 0;
    deviceFailed = false;
    heldListed = true;
    usb_output(1); // put the port at the shadow's levels (all low from start)
    if (deviceFailed) return 0;
    openedSerial = NodeText(deviceList[chosen].SerialNumber).text;
    return 1;
}

void usb_output(int flush) {
    if (ftHandle == kNoDevice) return;
    outputQueue[outputQueued++] = static_cast<unsigned char>(outputShadow & 0xFF);
    if (flush == 0 && outputQueued < kOutputQueueSize) return;
    DWORD written = 0;
    usb_note(ftHandle,
             FT_Write(ftHandle, outputQueue.data(), static_cast<DWORD>(outputQueued), &written));
    outputQueued = 0; // a failed write is dropped, never retried
}

int usb_input() {
    if (ftHandle == kNoDevice) return 255;
    UCHAR pins = 0;
    const FT_STATUS status = FT_GetBitMode(ftHandle, &pins);
    usb_note(ftHandle, status);
    if (!FT_SUCCESS(status)) return 255;
    return pins;
}

int usb_lostQ() {
    if (ftHandle == kNoDevice) return 0;
    return deviceFailed || !heldListed ? 1 : 0;
}

void usb_note(FT_HANDLE handle, FT_STATUS status) {
    if (handle == ftHandle && ftHandle != kNoDevice && !FT_SUCCESS(status)) deviceFailed = true;
}

int usb_list_instruments(std::span<InstrumentListing> into) {
    DWORD attached = 0;
    if (!FT_SUCCESS(FT_CreateDeviceInfoList(&attached)) || attached == 0) return 0;
    int listed = readDeviceList();
    // Whether another program holds a device is known only by trying to open it.
    std::array<bool, kDeviceListSize> openable{};
    for (int i = 0; i < listed; ++i) {
        if (!isInstrument(deviceList[i])) continue;
        const auto at = static_cast<std::size_t>(i);
        if (deviceList[i].ftHandle != nullptr) {
            openable[at] = true; // ours already
            continue;
        }
        FT_HANDLE probe = nullptr;
        if (FT_SUCCESS(FT_Open(i, &probe))) {
            openable[at] = true;
            FT_Close(probe);
        }
    }
    listed = readDeviceList();
    std::size_t n = 0;
    for (int i = 0; i < listed && n < into.size(); ++i) {
        const FT_DEVICE_LIST_INFO_NODE &node = deviceList[i];
        if (!isInstrument(node)) continue;
        InstrumentListing &entry = into[n++];
        std::snprintf(entry.serial, sizeof entry.serial, "%s", NodeText(node.SerialNumber).text);
        std::snprintf(entry.description, sizeof entry.description, "%s",
                      NodeText(node.Description).text);
        entry.location = node.LocId;
        entry.heldElsewhere = openElsewhere(node);
        entry.openable = openable[static_cast<std::size_t>(i)];
    }
    return static_cast<int>(n);
}

void usb_location_text(DWORD location, char (&text)[32]) {
    int used = std::snprintf(text, sizeof text, "%u", unsigned(location >> 24));
    for (int i = 0; i < kLocIdMaxPorts; ++i) {
        const unsigned port = (location >> (18 - 6 * i)) & 0x3F;
        if (port == 0) break;
        used += std::snprintf(text + used, sizeof text - std::size_t(used), "%c%u",
                              i == 0 ? '-' : '.', port);
    }
}

namespace lowlevel {

// With no device open the driver refuses the handle; nothing else happens.
void close() {
    releaseDevice();
}

} // namespace lowlevel
