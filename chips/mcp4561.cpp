// MCP4561 — Microchip single 8-bit (257-step) digital potentiometer with
// non-volatile memory (follows the MCP4561 data sheet).
//
// Address byte:  0101 11 A0 R/W             0x5C | index << 1 (index 0-1)
// Command byte:  AD3-AD0 C1 C0 D9 D8        C: 00 write, 01 increment, 10 decrement, 11 read
// Data byte:     D7-D0
// Memory:        00h volatile wiper 0 (the only one the panel writes),
//                02h non-volatile wiper 0, 04h TCON, 05h STATUS, 06h-0Fh EEPROM
// Read:          S 5C (AD << 4 | 0Ch) Sr 5D, then two bytes: 0000000 D8, D7-D0
#include "chips/mcp4561.h"

#include "platform/platform.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"

#include <array>
#include <cstdio>

namespace {

constexpr int kDeviceCode = 0x5C;
constexpr int kReadCommand = 0x0C;

// Only A0 exists: a larger index would change the fixed address bits.
int addressByte(unsigned device) {
    return kDeviceCode | static_cast<int>((device & 0x01) << 1);
}

} // namespace

// S 5C|i<<1 (AD<<4 | C<<2 | D8) D7-D0 P; three bytes whatever the command.
void mcp4561_pot_write(unsigned device, unsigned address, unsigned operation, int data) {
    // D9 is never sent; data bits above D8 are dropped rather than carried into
    // the command bits, and an operation above 3 is cut to C1 C0 rather than
    // carried into the memory address.
    const int command = static_cast<int>(((address & 0x0F) << 4) | ((operation & 0x03) << 2)) |
                        ((data >> 8) & 0x01);
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, addressByte(device));
    tx_i2c_byte(ftHandle, command);
    tx_i2c_byte(ftHandle, data & 0xFF);
    issue_i2c_stop(ftHandle);
}

// Pot 1 only. Per address m: S 5E (m<<4|0C) Sr 5F rd(ack) rd(nack) P, then the
// clock-stretch wait. Then rewrites its EEPROM 06h-0Fh with a test pattern,
// 200 ms apart (well beyond the chip's 10 ms write time).
void mcp4561_pot_dump() {
    constexpr unsigned kPot = 1;
    for (int m = 0; m < 16; ++m) {
        issue_i2c_start(ftHandle);
        tx_i2c_byte(ftHandle, addressByte(kPot));
        tx_i2c_byte(ftHandle, (m << 4) | kReadCommand);
        issue_i2c_start(ftHandle);
        tx_i2c_byte(ftHandle, addressByte(kPot) | 0x01);
        const int high = rx_i2c_byte(ftHandle, 0);
        const int low = rx_i2c_byte(ftHandle, 1);
        issue_i2c_stop(ftHandle);
        wait_i2c_scl_high(ftHandle);
        std::printf("Pot %X: %04X\n", m, high * 256 + low);
    }
    std::printf("\n");

    constexpr std::array<int, 10> kPattern{0x55, 0x2A, 0x33, 0x4C, 0x0F,
                                           0x70, 0x00, 0x7F, 0x12, 0x34};
    for (unsigned i = 0; i < kPattern.size(); ++i) {
        mcp4561_pot_write(kPot, 6 + i, 0, kPattern[i]);
        Delay(0.2);
    }
}
