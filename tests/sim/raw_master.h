// A bare I2C master made of D2XX calls, written for these tests only: it
// drives the pins the way a bit-banging host does (direction mask in synchronous
// bit-bang mode, latch bytes of one byte) and reports what it saw, so the tests
// can check the simulated bridge and bus against it.
#pragma once

#include "platform/d2xx.h"

#include <cstdint>

namespace rawmaster {

inline void mask(FT_HANDLE h, UCHAR m) {
    FT_SetBitMode(h, m, FT_BITMODE_SYNC_BITBANG);
}
inline void latch(FT_HANDLE h, UCHAR l) {
    DWORD written = 0;
    FT_Write(h, &l, 1, &written);
}
inline UCHAR read(FT_HANDLE h) {
    UCHAR pins = 0;
    FT_GetBitMode(h, &pins);
    return pins;
}

// Reads until SCL is high, at most `tries` reads (a stretching slave counts them).
inline UCHAR waitScl(FT_HANDLE h, int tries = 10) {
    UCHAR pins = 0;
    for (int i = 0; i < tries; ++i) {
        pins = read(h);
        if (pins & 1) break;
    }
    return pins;
}

inline void start(FT_HANDLE h) {
    mask(h, 0x00);
    read(h);
    latch(h, 0x01);
    mask(h, 0x02);
    latch(h, 0x00);
    mask(h, 0x03);
}

inline void stop(FT_HANDLE h) {
    latch(h, 0x00);
    mask(h, 0x03);
    mask(h, 0x02);
    mask(h, 0x00);
}

inline void bit(FT_HANDLE h, bool one) {
    latch(h, one ? 0x02 : 0x00);
    mask(h, one ? 0x01 : 0x03);
    mask(h, one ? 0x00 : 0x02);
    waitScl(h);
    latch(h, one ? 0x02 : 0x00);
    mask(h, one ? 0x01 : 0x03);
}

// Returns true when the byte was acknowledged.
inline bool tx(FT_HANDLE h, int value) {
    for (int b = 7; b >= 0; --b)
        bit(h, (value >> b) & 1);
    mask(h, 0x00);
    const UCHAR pins = waitScl(h);
    latch(h, 0x02);
    mask(h, 0x01);
    return (pins & 2) == 0;
}

inline std::uint8_t rx(FT_HANDLE h, bool acknowledge) {
    std::uint8_t value = 0;
    for (int i = 0; i < 8; ++i) {
        mask(h, 0x00);
        const UCHAR pins = waitScl(h);
        value = static_cast<std::uint8_t>((value << 1) | ((pins >> 1) & 1));
        latch(h, 0x02);
        mask(h, 0x01);
    }
    bit(h, !acknowledge);
    return value;
}

} // namespace rawmaster
