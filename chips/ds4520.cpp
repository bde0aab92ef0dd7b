// DS4520 — Maxim 9-bit I2C nonvolatile I/O expander (follows the DS4520 data sheet).
//
// Address byte:  1010 A2 A1 A0 R/W      0xA0 | index << 1 (index 0-7)
// Registers:     F0h  pull-up enable 0   bit n = pull-up of pin n (1 = on)
//                F1h  pull-up enable 1   bit 0 = pin 8
//                F2h  I/O control 0      bit n = 0 pulls pin n low, 1 releases it
//                F3h  I/O control 1      bit 0 = pin 8
//                F4h  configuration      0xFF: writes to F0h-F3h stay in SRAM;
//                                        0x00: they are programmed into EEPROM too
//                F8h  I/O status 0       present levels of pins 0-7 (read only)
//                F9h  I/O status 1       bit 0 = present level of pin 8
//                FAh-FFh                 scratch, used by the bench dump only
//                                        (chips/bench_diagnostics.cpp)
// An EEPROM write takes up to 20 ms after the stop, during which the chip does
// not answer its address: hence the settle pause after every register write of
// the slow forms.
//
// Values are built from the pins' present levels, not from what we wrote last:
// a pin held low from outside is written back low.
#include "chips/ds4520.h"

#include "platform/platform.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"

unsigned char ds4520PinnedPin = DS4520_NO_PINNED_PIN;
unsigned char ds4520PinnedDevice = 0;

namespace {

constexpr int kPullUp0 = 0xF0;
constexpr int kIoControl0 = 0xF2;
constexpr int kConfig = 0xF4;
constexpr int kStatus0 = 0xF8;
constexpr int kEepromShadowOff = 0xFF;
constexpr int kEepromShadowOn = 0x00;
constexpr double kSettle = 0.02;

// Only three address bits exist; a larger index must not spill into the fixed
// 1010 device code and address some other chip.
int writeAddress(unsigned device) {
    return 0xA0 | static_cast<int>((device & 0x07) << 1);
}
int readAddress(unsigned device) {
    return writeAddress(device) | 0x01;
}

// S W reg value P
void writeRegister(unsigned device, int reg, int value) {
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, writeAddress(device));
    tx_i2c_byte(ftHandle, reg);
    tx_i2c_byte(ftHandle, value);
    issue_i2c_stop(ftHandle);
}

// S W reg P, S R rd P. answered, when asked for, tells whether the chip
// acknowledged every byte sent: the acknowledges are what the bus master reads
// anyway, so asking adds nothing to the transactions.
int readRegisterStopped(unsigned device, int reg, bool *answered = nullptr) {
    bool acked = true;
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, writeAddress(device));
    acked = acked && i2c_last_ack() == 1;
    tx_i2c_byte(ftHandle, reg);
    acked = acked && i2c_last_ack() == 1;
    issue_i2c_stop(ftHandle);
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, readAddress(device));
    acked = acked && i2c_last_ack() == 1;
    const int value = rx_i2c_byte(ftHandle, 1);
    issue_i2c_stop(ftHandle);
    if (answered) *answered = acked;
    return value;
}

// S W reg Sr R rd P
int readRegisterRepeated(unsigned device, int reg) {
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, writeAddress(device));
    tx_i2c_byte(ftHandle, reg);
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, readAddress(device));
    const int value = rx_i2c_byte(ftHandle, 1);
    issue_i2c_stop(ftHandle);
    return value;
}

// Single-pin write, with or without the settle pauses.
// S W F8+k P, S R rd P, S W F0+k u P, [20 ms], S W F2+k c P, [20 ms]
// (k = 1 for pin 8, whose bits sit in bit 0 of the odd registers)
void ioWrite(unsigned device, unsigned pin, int action, bool settle) {
    // Nothing sensible can be written for a pin the chip lacks or an action we do
    // not know; leave the chip alone rather than rewrite its registers.
    if (pin > 8) return;
    if (action != DS4520_LOW && action != DS4520_HIGH && action != DS4520_RELEASE_AND_PIN) return;

    const int k = pin == 8 ? 1 : 0;
    const int m = pin == 8 ? 0x01 : 1 << pin;

    const int s = readRegisterStopped(device, kStatus0 + k);
    const int u = action == DS4520_HIGH ? (s | m) : (s & ~m);
    int c = u;

    writeRegister(device, kPullUp0 + k, u);
    if (settle) Delay(kSettle);

    if (action == DS4520_RELEASE_AND_PIN) {
        ds4520PinnedPin = static_cast<unsigned char>(pin);
        ds4520PinnedDevice = static_cast<unsigned char>(device & 0x07);
        c = s | m; // released, without pull-up: whatever drives it from outside wins
    }
    // The pinned pin stays released on its own chip only: forcing it into another
    // expander's write would keep an unrelated pin there (the clock-path select on
    // device 3, say) from ever being driven low. A pinned pin 8 has no bit here.
    if (k == 0 && ds4520PinnedPin < 8 && (device & 0x07) == ds4520PinnedDevice)
        c |= 1 << ds4520PinnedPin;

    writeRegister(device, kIoControl0 + k, c);
    if (settle) Delay(kSettle);
}

} // namespace

void DS4520_IO_write(unsigned device, unsigned pin, int action) {
    ioWrite(device, pin, action, true);
}

// For bursts between DS4520_IO_ee_wr_off and _on: with EEPROM shadowing off
// the registers change at once and no settle time is needed.
void DS4520_IO_write_fast(unsigned device, unsigned pin, int action) {
    ioWrite(device, pin, action, false);
}

// S W F8 Sr R rd P, S W F0 n P, 20 ms, S W F2 n P, 20 ms
// The value is not limited to the mask, and the pinned pin is not applied.
void DS4520_IOX_wr_multibit(unsigned device, int mask, int value) {
    const int s = readRegisterRepeated(device, kStatus0);
    const int n = ((s & ~mask) | value) & 0xFF;
    writeRegister(device, kPullUp0, n);
    Delay(kSettle);
    writeRegister(device, kIoControl0, n);
    Delay(kSettle);
}

// S W F8 P, S R rd P (pins 0-7), then S W F9 P, S R rd P (pin 8). The pin
// levels come from the chip only when it answered: a chip that does not answer
// leaves SDA to the pull-up (FFh), a device that is gone reads 00h.
int DS4520_IO_read_levels(unsigned device, unsigned pins) {
    constexpr unsigned kPins0To7 = 0xFF;
    constexpr unsigned kPin8 = 0x100;
    unsigned levels = 0;
    if (pins & kPins0To7) {
        bool answered = false;
        const int status = readRegisterStopped(device, kStatus0, &answered);
        if (!answered) return -1;
        levels |= static_cast<unsigned>(status);
    }
    if (pins & kPin8) {
        bool answered = false;
        const int status = readRegisterStopped(device, kStatus0 + 1, &answered);
        if (!answered) return -1;
        levels |= (static_cast<unsigned>(status) & 0x01) << 8;
    }
    return static_cast<int>(levels & pins);
}

// S W F4 FF P
void DS4520_IO_ee_wr_off(unsigned device) {
    writeRegister(device, kConfig, kEepromShadowOff);
}

// S W F4 00 P
void DS4520_IO_ee_wr_on(unsigned device) {
    writeRegister(device, kConfig, kEepromShadowOn);
}
