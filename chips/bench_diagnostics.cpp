// Bench diagnostics of the board's chips (see the header): no caller in the
// panel. The transactions follow the same data sheets as the drivers beside
// this file; the addresses are spelled out here because these routines reach
// chips (DS4520 index 2) the panel never drives.
#include "chips/bench_diagnostics.h"

#include "chips/mcp4561.h"
#include "platform/platform.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"

#include <array>
#include <cstdio>
#include <span>

namespace {

// S W reg Sr R rd P, the DS4520's read of one register.
int ds4520ReadRepeated(int address, int reg) {
    const unsigned char pointer[] = {static_cast<unsigned char>(reg)};
    unsigned char value[1] = {};
    i2c_write_read(ftHandle, address, pointer, value);
    return value[0];
}

} // namespace

// For the chips at index 2 and 3: per scratch register S W reg Sr W pattern P,
// then per register S W reg Sr R rd P, then S W F8 Sr R rd P; prints what it read.
void DS4520_IO_dump() {
    constexpr std::array<int, 2> kAddresses{0xA4, 0xA6};
    constexpr int kFirstScratch = 0xFA;
    constexpr int kStatus0 = 0xF8;
    constexpr std::array<int, 6> kPatterns{0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0};

    for (const int address : kAddresses) {
        // The pattern follows a repeated start and the write address again, a
        // form no transaction call makes: the primitives, as the dump was written.
        for (int i = 0; i < static_cast<int>(kPatterns.size()); ++i) {
            issue_i2c_start(ftHandle);
            tx_i2c_byte(ftHandle, address);
            tx_i2c_byte(ftHandle, kFirstScratch + i);
            issue_i2c_start(ftHandle);
            tx_i2c_byte(ftHandle, address);
            tx_i2c_byte(ftHandle, kPatterns[i]);
            issue_i2c_stop(ftHandle);
        }
        for (int i = 0; i < static_cast<int>(kPatterns.size()); ++i) {
            const int reg = kFirstScratch + i;
            std::printf("4520 byte, addr %X: %X\n", reg, ds4520ReadRepeated(address, reg));
        }
        std::printf("4520 status, i2c_slave_addr %X: %X\n", address,
                    ds4520ReadRepeated(address, kStatus0));
    }
}

// Per chip: S C1|i<<1 rd x 23 (ack) rd (nack) P, then the clock-stretch wait.
// Prints each channel's input register (R) and EEPROM copy (E) raw.
void mcp4728_dac_dump() {
    constexpr int kDeviceCode = 0xC0;
    constexpr int kChips = 2;
    constexpr int kReadBackBytes = 24; // 4 channels x (input register + EEPROM) x 3
    constexpr int kRecordBytes = 6;
    std::array<unsigned char, kChips * kReadBackBytes> buffer{};
    for (int chip = 0; chip < kChips; ++chip) {
        i2c_write_read(ftHandle, kDeviceCode | chip << 1, {},
                       std::span(buffer).subspan(chip * kReadBackBytes, kReadBackBytes));
        wait_i2c_scl_high(ftHandle);
    }
    for (int r = 0; r < kChips * kReadBackBytes / kRecordBytes; ++r) {
        const unsigned char *rec = &buffer[r * kRecordBytes];
        std::printf("DAC R: %d-%02X %02X %02X\n", r, rec[0], rec[1], rec[2]);
        std::printf("DAC E: %d-%02X %02X %02X\n", r, rec[3], rec[4], rec[5]);
    }
    std::printf("\n");
}

// The sum is formed in double and stored in float, so a pass ends at 3.299999.
void dac_sweep() {
    for (int pass = 0; pass < 1000; ++pass) {
        for (float volts = 0; static_cast<double>(volts) < 3.3;
             volts = static_cast<float>(static_cast<double>(volts) + 0.1)) {
            Delay(0.001);
            std::printf("%f \n", static_cast<double>(volts));
        }
    }
}

// Pot 1 only. Per address m: S 5E (m<<4|0C) Sr 5F rd(ack) rd(nack) P, then the
// clock-stretch wait. Then rewrites its EEPROM 06h-0Fh with a test pattern,
// 200 ms apart (well beyond the chip's 10 ms write time).
void mcp4561_pot_dump() {
    constexpr unsigned kPot = 1;
    constexpr int kAddress = 0x5C | kPot << 1;
    constexpr int kReadCommand = 0x0C;
    for (int m = 0; m < 16; ++m) {
        const unsigned char command[] = {static_cast<unsigned char>((m << 4) | kReadCommand)};
        unsigned char memory[2] = {};
        i2c_write_read(ftHandle, kAddress, command, memory);
        wait_i2c_scl_high(ftHandle);
        std::printf("Pot %X: %04X\n", m, memory[0] * 256 + memory[1]);
    }
    std::printf("\n");

    constexpr std::array<int, 10> kPattern{0x55, 0x2A, 0x33, 0x4C, 0x0F,
                                           0x70, 0x00, 0x7F, 0x12, 0x34};
    for (unsigned i = 0; i < kPattern.size(); ++i) {
        mcp4561_pot_write(kPot, 6 + i, 0, kPattern[i]);
        Delay(0.2);
    }
}
