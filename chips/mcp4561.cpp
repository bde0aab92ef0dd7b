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

#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"

namespace {

constexpr int kReadCommand = 0x0C;

int addressByte(unsigned device) {
    return mcp4561_address(device);
}

} // namespace

// S 5C|i<<1 (AD<<4 | C<<2 | D8) D7-D0 P; three bytes whatever the command.
int mcp4561_pot_write(unsigned device, unsigned address, unsigned operation, int data) {
    // D9 is never sent; data bits above D8 are dropped rather than carried into
    // the command bits, and an operation above 3 is cut to C1 C0 rather than
    // carried into the memory address.
    const int command = static_cast<int>(((address & 0x0F) << 4) | ((operation & 0x03) << 2)) |
                        ((data >> 8) & 0x01);
    const unsigned char bytes[] = {static_cast<unsigned char>(command),
                                   static_cast<unsigned char>(data & 0xFF)};
    return i2c_write(ftHandle, addressByte(device), bytes).all() ? 1 : 0;
}

// S 5C|i<<1 (AD<<4 | 0Ch) Sr 5D|i<<1 rd rd P
bool mcp4561_pot_read(unsigned device, unsigned address, int *value) {
    const unsigned char command[] = {
        static_cast<unsigned char>((address & 0x0F) << 4 | kReadCommand)};
    unsigned char read[2] = {};
    const I2cAcks acks = i2c_write_read(ftHandle, addressByte(device), command, read);
    *value = (read[0] & 0x01) << 8 | read[1];
    return acks.addressed();
}
