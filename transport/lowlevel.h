// lowlevel: the program's only door to the instrument. Finds the instrument's
// FTDI bridge by its USB description, opens it in bit-bang mode, owns the device
// handle every bus operation uses, and keeps a buffered 8-bit output port.
#pragma once

#include "platform/d2xx.h"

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

// 1 when an attached FTDI device carries the instrument description, else 0.
// Opens nothing and does not touch an open device.
int usb_aliveQ();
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

// The module's close() is kept in a namespace: it shares its name with POSIX
// close(int), and a bare call must never reach the wrong one.
namespace lowlevel {
// Closes the device (harmless without one) and forgets the handle.
void close();
} // namespace lowlevel
