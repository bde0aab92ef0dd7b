// MCP4728 — Microchip quad 12-bit DAC with EEPROM (follows the MCP4728 data sheet).
//
// Address byte:  1100 A2 A1 A0 R/W          0xC0 | index << 1 (index 0-7)
// Multi-Write:   0 1 0 0 0 DAC1 DAC0 UDAC    0x40 | channel << 1   input register only
// Single Write:  0 1 0 1 1 DAC1 DAC0 UDAC    0x58 | channel << 1   input register + EEPROM
// Data bytes:    VREF PD1 PD0 Gx D11-D8, then D7-D0
//                we send VREF 0 (VDD), PD 00 (normal), Gx 1: 0x10 | D11-D8
// UDAC 0: the output takes the new code as soon as the write completes.
// EEPROM write: up to 50 ms, RDY/BSY low meanwhile.
// Read (S 0xC1 ...): 24 bytes; per channel A-D three bytes of the input register,
// then three of its EEPROM copy (status, VREF/PD/Gx/D11-D8, D7-D0).
#include "chips/mcp4728.h"

#include "platform/platform.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"

namespace {

constexpr int kMultiWrite = 0x40;
constexpr int kSingleWrite = 0x58;
constexpr int kVddGain1 = 0x10;
constexpr int kVolatile = 1;
constexpr double kEepromWrite = 0.05;

constexpr int kReadBit = 0x01;
constexpr int kUpperMask = 0xFF; // VREF PD1 PD0 Gx D11-D8, as written

// Channel A's second byte as last written and acknowledged, per index; -1 unknown.
int channelAWritten[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

// Each field is cut to its width: an index above 7 must not change the device
// code, a channel above 3 the command, a code above 4095 the reference,
// power-down and gain bits.
int addressByte(unsigned device) {
    return mcp4728_address(device);
}

} // namespace

// S C0|i<<1 cmd|ch<<1 (10|D11-D8) D7-D0 P [50 ms when written to EEPROM]
int mcp4728_dac_write(unsigned device, unsigned channel, int code, int mode) {
    const int command =
        (mode == kVolatile ? kMultiWrite : kSingleWrite) | static_cast<int>((channel & 0x03) << 1);
    const int data = code & 0x0FFF;

    const unsigned char bytes[] = {static_cast<unsigned char>(command),
                                   static_cast<unsigned char>(kVddGain1 | (data >> 8)),
                                   static_cast<unsigned char>(data & 0xFF)};
    const bool landed = i2c_write(ftHandle, addressByte(device), bytes).all();
    if ((channel & 0x03) == 0) channelAWritten[device & 0x07] = landed ? bytes[1] : -1;
    if (mode != kVolatile) Delay(kEepromWrite);
    return landed ? 1 : 0;
}

// S C1|i<<1 rd(A) rd(N) P: the status byte, then VREF PD1 PD0 Gx D11-D8 of
// channel A's input register. Cheaper than the full 24 bytes, and enough: we
// always write Gx 1 and PD 00, so a register reloaded from an EEPROM of other
// contents shows it in this byte; the low code byte is not read.
int mcp4728_channel_a_changed(unsigned device) {
    unsigned char read[2] = {};
    const I2cAcks acks = i2c_write_read(ftHandle, addressByte(device) | kReadBit, {}, read);
    if (!acks.all()) return -1;
    const int written = channelAWritten[device & 0x07];
    if (written < 0) return 0;
    return (read[1] & kUpperMask) != written ? 1 : 0;
}

// S R rd x 24 P: per channel A-D three bytes of the input register (status,
// VREF PD1 PD0 Gx D11-D8, D7-D0), then three of its EEPROM copy.
bool mcp4728_read_codes(unsigned device, int (&codes)[4]) {
    unsigned char back[24] = {};
    const I2cAcks acks = i2c_write_read(ftHandle, addressByte(device), {}, back);
    for (int ch = 0; ch < 4; ++ch)
        codes[ch] = (back[ch * 6 + 1] & 0x0F) << 8 | back[ch * 6 + 2];
    return acks.addressed();
}
