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

#include <array>
#include <cstdio>

namespace {

constexpr int kDeviceCode = 0xC0;
constexpr int kMultiWrite = 0x40;
constexpr int kSingleWrite = 0x58;
constexpr int kVddGain1 = 0x10;
constexpr int kVolatile = 1;
constexpr double kEepromWrite = 0.05;

constexpr int kChips = 2;
constexpr int kReadBackBytes = 24; // 4 channels x (input register + EEPROM) x 3
constexpr int kRecordBytes = 6;

// Each field is cut to its width: an index above 7 must not change the device
// code, a channel above 3 the command, a code above 4095 the reference,
// power-down and gain bits.
int addressByte(unsigned device) {
    return kDeviceCode | static_cast<int>((device & 0x07) << 1);
}

} // namespace

// S C0|i<<1 cmd|ch<<1 (10|D11-D8) D7-D0 P [50 ms when written to EEPROM]
void mcp4728_dac_write(unsigned device, unsigned channel, int code, int mode) {
    const int command =
        (mode == kVolatile ? kMultiWrite : kSingleWrite) | static_cast<int>((channel & 0x03) << 1);
    const int data = code & 0x0FFF;

    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, addressByte(device));
    tx_i2c_byte(ftHandle, command);
    tx_i2c_byte(ftHandle, kVddGain1 | (data >> 8));
    tx_i2c_byte(ftHandle, data & 0xFF);
    issue_i2c_stop(ftHandle);
    if (mode != kVolatile) Delay(kEepromWrite);
}

// Per chip: S C1|i<<1 rd x 23 (ack) rd (nack) P, then the clock-stretch wait.
// Prints each channel's input register (R) and EEPROM copy (E) raw.
void mcp4728_dac_dump() {
    std::array<unsigned char, kChips * kReadBackBytes> buffer{};
    for (int chip = 0; chip < kChips; ++chip) {
        issue_i2c_start(ftHandle);
        tx_i2c_byte(ftHandle, addressByte(static_cast<unsigned>(chip)) | 0x01);
        for (int i = 0; i < kReadBackBytes; ++i)
            buffer[chip * kReadBackBytes + i] = rx_i2c_byte(ftHandle, i == kReadBackBytes - 1);
        issue_i2c_stop(ftHandle);
        wait_i2c_scl_high(ftHandle);
    }
    for (int r = 0; r < kChips * kReadBackBytes / kRecordBytes; ++r) {
        const unsigned char *rec = &buffer[r * kRecordBytes];
        std::printf("DAC R: %d-%02X %02X %02X\n", r, rec[0], rec[1], rec[2]);
        std::printf("DAC E: %d-%02X %02X %02X\n", r, rec[3], rec[4], rec[5]);
    }
    std::printf("\n");
}

// Prints a 0 to 3.3 V ramp in 0.1 V steps, 1000 times; touches no chip. The sum
// is formed in double and stored in float, so a pass ends at 3.299999.
void dac_sweep() {
    for (int pass = 0; pass < 1000; ++pass) {
        for (float volts = 0; static_cast<double>(volts) < 3.3;
             volts = static_cast<float>(static_cast<double>(volts) + 0.1)) {
            Delay(0.001);
            std::printf("%f \n", static_cast<double>(volts));
        }
    }
}
