// lowlevel: the program's only door to the instrument. Finds the instrument's
// FTDI bridge by its USB description, opens it in bit-bang mode, owns the device
// handle every bus operation uses, and keeps a buffered 8-bit output port.
#pragma once

#include "platform/d2xx.h"

#include <array>
#include <span>
#include <string_view>

// USB description of the instrument's bridge (compared without regard to case).
inline constexpr const char *kInstrumentDescription = "ORVA_ZTX880Q";
inline constexpr DWORD kBaudRate = 921600;
inline constexpr UCHAR kOpenMask = 0x7F; // D0-D6 outputs, D7 input
inline constexpr int kDeviceListSize = 10;
inline constexpr int kOutputQueueSize = 1024;

// All bits set: no device open.
inline FT_HANDLE const kNoDevice = reinterpret_cast<FT_HANDLE>(~std::uintptr_t{0});

extern FT_HANDLE ftHandle; // kNoDevice while no device is open
extern int outputShadow;   // low byte is what usb_output queues next

// Which instrument this process is for. With a serial number set, only the
// bridge carrying it (compared exactly) is the instrument: every other one is
// absent to this process. Empty (the default): any bridge with the instrument's
// description. Set before the first call below, or between calls (a program
// that keeps to the instrument it opened first selects that one's number).
void usb_select_serial(std::string_view serial);
std::string_view usb_selected_serial();
// The serial number of the device the last successful init_usb opened; empty
// before one. It stays after the device is closed or gone.
std::string_view usb_opened_serial();

// 1 when an attached FTDI device carries the instrument description (and the
// selected serial number), else 0. Opens nothing and does not touch an open
// device.
int usb_aliveQ();
// 1 when the instrument, as the last usb_aliveQ or init_usb found it, is open
// in another program: an open would fail, and it is in use, not at fault.
int usb_in_useQ();
// The serial numbers of every bridge with the instrument's description in the
// list the last usb_aliveQ or init_usb read, whatever serial is selected (no
// USB traffic of its own). Returns how many were written.
using InstrumentSerial = std::array<char, sizeof(FT_DEVICE_LIST_INFO_NODE::SerialNumber) + 1>;
int usb_listed_instruments(std::span<InstrumentSerial> into);
// Told the serial number of the instrument init_usb has found, the moment it
// finds it (before it opens it); with several instruments attached, once for
// each, the last being the one opened.
using SerialNumberReport = void (*)(const char *serial);
// 1 when the instrument was found, opened and set up, 0 otherwise. Its serial
// number goes to report, when one is given: the transport knows no panel, the
// program shows it.
int init_usb(SerialNumberReport report = nullptr);
// Queues the output shadow's low byte; sends the queue when flush is not 0 or
// the queue is full.
void usb_output(int flush);
// Levels of D0-D7, or 255 without an open device or when the read fails.
int usb_input();

// 1 when the device we hold is no longer the one attached: a driver call on
// it failed (unplugged, a transfer that failed or timed out), or the last
// enumeration no longer lists it as open by us (unplugged and plugged back in
// between two polls). 0 without a device. A successful init_usb clears it.
int usb_lostQ();
// Every driver call made with the held handle reports its status here; any
// failure marks the device lost. Calls on another handle are not counted.
void usb_note(FT_HANDLE handle, FT_STATUS status);
// One attached instrument, as --list shows it.
struct InstrumentListing {
    char serial[sizeof(FT_DEVICE_LIST_INFO_NODE::SerialNumber) + 1];
    char description[sizeof(FT_DEVICE_LIST_INFO_NODE::Description) + 1];
    DWORD location;     // FT_LocIdFromPath
    bool heldElsewhere; // open in another program
    bool openable;      // could be opened now (false when held, or no permission)
};
// Fills into with the attached instruments (the selected one only, when a
// serial number is selected) and returns how many. An instrument this process
// does not hold is opened for a moment and closed again: libusb can tell
// whether another program has it only by trying. Nothing is sent to its pins.
int usb_list_instruments(std::span<InstrumentListing> into);
// "1-2.3" (bus 1, port 2 of the root hub, port 3 of the hub there), the way
// Linux names a USB device's place; "1" when the path is not known.
void usb_location_text(DWORD location, char (&text)[32]);

// The module's close() is kept in a namespace: it shares its name with POSIX
// close(int), and a bare call must never reach the wrong one.
namespace lowlevel {
// Closes the device (harmless without one) and forgets the handle.
void close();
} // namespace lowlevel
