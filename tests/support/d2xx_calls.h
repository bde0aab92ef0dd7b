// Single D2XX calls for tests, written once for both implementations of the
// functions: the simulator's and the one on libftdi1 (run against the emulated
// USB). They go straight to the bridge, below the transport, for tests of the
// bridge itself and of bus states the transport never makes.
#pragma once

#include "platform/d2xx.h"
#include "sim/sim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A fresh device list: the snapshot, then every entry of it.
inline std::vector<FT_DEVICE_LIST_INFO_NODE> deviceList() {
    DWORD n = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(n);
    EXPECT_EQ(FT_GetDeviceInfoList(nodes.data(), &n), FT_OK);
    nodes.resize(n);
    return nodes;
}

// Opens entry i of the last list (null, and a failed expectation, when refused).
inline FT_HANDLE openDevice(int i) {
    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_Open(i, &h), FT_OK);
    return h;
}

// The output latch: one byte written.
inline FT_STATUS writeByte(FT_HANDLE h, std::uint8_t b) {
    DWORD written = 0;
    return FT_Write(h, &b, 1, &written);
}

// The direction mask in synchronous bit-bang mode: a set bit drives its pin.
inline FT_STATUS syncMask(FT_HANDLE h, std::uint8_t mask) {
    return FT_SetBitMode(h, mask, FT_BITMODE_SYNC_BITBANG);
}

// The levels of D0-D7 now (bit 0 SCL, bit 1 SDA on the instrument's bridge).
inline std::uint8_t readPins(FT_HANDLE h) {
    UCHAR pins = 0;
    FT_GetBitMode(h, &pins);
    return pins;
}

// An FT232R that is not the instrument (other identities: set the fields).
inline sim::DeviceInfo otherDevice(const std::string &description,
                                   const std::string &serial = "OTHER") {
    sim::DeviceInfo info;
    info.description = description;
    info.serial = serial;
    return info;
}
