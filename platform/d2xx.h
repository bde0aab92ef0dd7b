// The FTDI D2XX functions the transport calls, declared once, in our own words.
//
// Two definitions exist and CMake picks one at link time: platform/d2xx_ftdi.cpp
// (libftdi1 over libusb-1.0) for the real executable, sim/d2xx_sim.cpp for the
// tests and the simulator. Nothing here is copied from a vendor header; the
// names, status numbers and node layout follow the vendor's published API so
// that the transport reads like every other D2XX program.
#pragma once

#include <cstdint>

using FT_HANDLE = void *;
using FT_STATUS = std::uint32_t;
using DWORD = std::uint32_t;
using LPDWORD = DWORD *;
using UCHAR = unsigned char;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};

inline bool FT_SUCCESS(FT_STATUS s) {
    return s == FT_OK;
}

// Bit modes used by this program.
enum : UCHAR {
    FT_BITMODE_RESET = 0x00,
    FT_BITMODE_ASYNC_BITBANG = 0x01,
    FT_BITMODE_SYNC_BITBANG = 0x04,
};

// Device types reported in the node (from bcdDevice).
enum : DWORD {
    FT_DEVICE_BM = 0,
    FT_DEVICE_AM = 1,
    FT_DEVICE_100AX = 2,
    FT_DEVICE_UNKNOWN = 3,
    FT_DEVICE_2232C = 4,
    FT_DEVICE_232R = 5,
    FT_DEVICE_2232H = 6,
    FT_DEVICE_4232H = 7,
    FT_DEVICE_232H = 8,
    FT_DEVICE_X_SERIES = 9,
};

// The node's Type, as both definitions derive it from the USB device release
// number (bcdDevice), which tells the FTDI chip generations apart.
constexpr DWORD FT_DeviceTypeFromBcd(std::uint16_t bcdDevice) {
    switch (bcdDevice) {
    case 0x0200:
        return FT_DEVICE_AM;
    case 0x0400:
        return FT_DEVICE_BM;
    case 0x0500:
        return FT_DEVICE_2232C;
    case 0x0600:
        return FT_DEVICE_232R;
    case 0x0700:
        return FT_DEVICE_2232H;
    case 0x0800:
        return FT_DEVICE_4232H;
    case 0x0900:
        return FT_DEVICE_232H;
    case 0x1000:
        return FT_DEVICE_X_SERIES;
    default:
        return FT_DEVICE_UNKNOWN;
    }
}

// Node flag: the device is open. With a null ftHandle in the node, it is open
// in another program (as far as the last attempt to open it found).
enum : DWORD { FT_FLAGS_OPENED = 1 };

// The node's LocId: where the device is plugged in, which stays the same over a
// replug into the same socket (the device address does not). The USB bus number
// in bits 24-31, then the port path from the root hub down, one port per 6 bits
// (bits 18-23 the root hub's port, 12-17 the next hub's, ...), 0 after the last.
// A path the field cannot hold (deeper than four ports, or a port above 63) is
// left out: only the bus is given.
inline constexpr int kLocIdMaxPorts = 4;
constexpr DWORD FT_LocIdFromPath(std::uint8_t bus, const std::uint8_t *ports, int depth) {
    DWORD loc = DWORD{bus} << 24;
    if (depth <= 0 || depth > kLocIdMaxPorts) return loc;
    for (int i = 0; i < depth; ++i)
        if (ports[i] == 0 || ports[i] > 63) return loc;
    for (int i = 0; i < depth; ++i)
        loc |= DWORD{ports[i]} << (18 - 6 * i);
    return loc;
}

// One entry of the device list, as the vendor's API publishes it.
struct FT_DEVICE_LIST_INFO_NODE {
    DWORD Flags;
    DWORD Type;
    DWORD ID;    // VID << 16 | PID
    DWORD LocId; // FT_LocIdFromPath
    char SerialNumber[16];
    char Description[64];
    FT_HANDLE ftHandle; // the open handle when this process has the device open, else null
};

extern "C" {
// Builds the device list snapshot and reports how many FTDI devices it holds.
FT_STATUS FT_CreateDeviceInfoList(LPDWORD lpdwNumDevs);
// Copies the last snapshot into dest. Unlike the vendor's driver, which trusts the
// caller to have sized dest from the last count, ours takes the capacity of dest
// in *lpdwNumDevs and returns there the number of entries written: it never
// writes past the caller's array, however many devices are attached.
FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *dest, LPDWORD lpdwNumDevs);
// Opens the deviceNumber-th device of the last snapshot.
FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle);
FT_STATUS FT_SetBaudRate(FT_HANDLE ftHandle, DWORD baudRate);
FT_STATUS FT_SetBitMode(FT_HANDLE ftHandle, UCHAR mask, UCHAR mode);
FT_STATUS FT_GetBitMode(FT_HANDLE ftHandle, UCHAR *pucMode);
FT_STATUS FT_Write(FT_HANDLE ftHandle, void *lpBuffer, DWORD bytesToWrite, LPDWORD lpBytesWritten);
FT_STATUS FT_CyclePort(FT_HANDLE ftHandle);
FT_STATUS FT_Close(FT_HANDLE ftHandle);
}
