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

int address(unsigned device) {
    return DS4520_address(device);
}

// S W reg value P; whether every byte was acknowledged.
bool writeRegister(unsigned device, int reg, int value) {
    const unsigned char bytes[] = {static_cast<unsigned char>(reg),
                                   static_cast<unsigned char>(value)};
    return i2c_write(ftHandle, address(device), bytes).all();
}

// A register read and whether the chip answered it: acknowledged every byte
// sent. What a chip that did not answer leaves on the bus (the pull-up's FFh,
// or 00h from a device that is gone) is no register value.
struct RegisterRead {
    int value;
    bool answered;
};

// S W reg P, S R rd P
RegisterRead readRegisterStopped(unsigned device, int reg) {
    const unsigned char pointer[] = {static_cast<unsigned char>(reg)};
    const I2cAcks set = i2c_write(ftHandle, address(device), pointer);
    unsigned char value[1] = {};
    const I2cAcks read = i2c_write_read(ftHandle, address(device), {}, value);
    return {value[0], set.all() && read.all()};
}

// S W reg Sr R rd P
RegisterRead readRegisterRepeated(unsigned device, int reg) {
    const unsigned char pointer[] = {static_cast<unsigned char>(reg)};
    unsigned char value[1] = {};
    const I2cAcks acks = i2c_write_read(ftHandle, address(device), pointer, value);
    return {value[0], acks.all()};
}

// Single-pin write, with or without the settle pauses.
// S W F8+k P, S R rd P, S W F0+k u P, [20 ms], S W F2+k c P, [20 ms]
// (k = 1 for pin 8, whose bits sit in bit 0 of the odd registers)
int ioWrite(unsigned device, unsigned pin, int action, bool settle) {
    // Nothing sensible can be written for a pin the chip lacks or an action we do
    // not know; leave the chip alone rather than rewrite its registers.
    if (pin > 8) return 0;
    if (action != DS4520_LOW && action != DS4520_HIGH && action != DS4520_RELEASE_AND_PIN) return 0;

    const int k = pin == 8 ? 1 : 0;
    const int m = pin == 8 ? 0x01 : 1 << pin;

    // The values written are built from the status read: from a status the chip
    // did not give (FFh, every pin high) they would drive every pin of the chip.
    // Write nothing then, and say so: the caller learns that the pin did not
    // change.
    // The pin is pinned even when the chip does not answer now: the later writes
    // to it keep it released all the same.
    if (action == DS4520_RELEASE_AND_PIN) {
        ds4520PinnedPin = static_cast<unsigned char>(pin);
        ds4520PinnedDevice = static_cast<unsigned char>(device & 0x07);
    }
    const RegisterRead status = readRegisterStopped(device, kStatus0 + k);
    if (!status.answered) return 0;
    const int s = status.value;
    const int u = action == DS4520_HIGH ? (s | m) : (s & ~m);
    int c = u;

    // Both registers are written whatever the first write's acknowledges: the
    // sequence is the chip's, and the caller decides what a refusal means.
    const bool pullUps = writeRegister(device, kPullUp0 + k, u);
    if (settle) Delay(kSettle);

    // Released, without pull-up: whatever drives it from outside wins.
    if (action == DS4520_RELEASE_AND_PIN) c = s | m;
    // The pinned pin stays released on its own chip only: forcing it into another
    // expander's write would keep an unrelated pin there (the clock-path select on
    // device 3, say) from ever being driven low. A pinned pin 8 has no bit here.
    if (k == 0 && ds4520PinnedPin < 8 && (device & 0x07) == ds4520PinnedDevice)
        c |= 1 << ds4520PinnedPin;

    const bool control = writeRegister(device, kIoControl0 + k, c);
    if (settle) Delay(kSettle);
    return pullUps && control ? 1 : 0;
}

} // namespace

int DS4520_IO_write(unsigned device, unsigned pin, int action) {
    return ioWrite(device, pin, action, true);
}

// For bursts between DS4520_IO_ee_wr_off and _on: with EEPROM shadowing off
// the registers change at once and no settle time is needed.
int DS4520_IO_write_fast(unsigned device, unsigned pin, int action) {
    return ioWrite(device, pin, action, false);
}

// S W F8 Sr R rd P, S W F0 n P, 20 ms, S W F2 n P, 20 ms
// The value is not limited to the mask, and the pinned pin is not applied.
// Nothing is written when the status read went unanswered (see ioWrite).
int DS4520_IOX_wr_multibit(unsigned device, int mask, int value) {
    const RegisterRead status = readRegisterRepeated(device, kStatus0);
    if (!status.answered) return 0;
    const int s = status.value;
    const int n = ((s & ~mask) | value) & 0xFF;
    const bool pullUps = writeRegister(device, kPullUp0, n);
    Delay(kSettle);
    const bool control = writeRegister(device, kIoControl0, n);
    Delay(kSettle);
    return pullUps && control ? 1 : 0;
}

// S W F8 P, S R rd P (pins 0-7), then S W F9 P, S R rd P (pin 8). The pin
// levels come from the chip only when it answered: a chip that does not answer
// leaves SDA to the pull-up (FFh), a device that is gone reads 00h.
int DS4520_IO_read_levels(unsigned device, unsigned pins) {
    constexpr unsigned kPins0To7 = 0xFF;
    constexpr unsigned kPin8 = 0x100;
    unsigned levels = 0;
    if (pins & kPins0To7) {
        const RegisterRead status = readRegisterStopped(device, kStatus0);
        if (!status.answered) return -1;
        levels |= static_cast<unsigned>(status.value);
    }
    if (pins & kPin8) {
        const RegisterRead status = readRegisterStopped(device, kStatus0 + 1);
        if (!status.answered) return -1;
        levels |= (static_cast<unsigned>(status.value) & 0x01) << 8;
    }
    return static_cast<int>(levels & pins);
}

// S W F8 Sr R rd rd P
bool DS4520_IO_read_status(unsigned device, unsigned *levels) {
    const unsigned char pointer[] = {static_cast<unsigned char>(kStatus0)};
    unsigned char status[2] = {};
    const I2cAcks acks = i2c_write_read(ftHandle, address(device), pointer, status);
    *levels = (static_cast<unsigned>(status[1]) & 0x01) << 8 | status[0];
    return acks.addressed();
}

// S W F4 FF P
int DS4520_IO_ee_wr_off(unsigned device) {
    return writeRegister(device, kConfig, kEepromShadowOff) ? 1 : 0;
}

// S W F4 00 P
int DS4520_IO_ee_wr_on(unsigned device) {
    return writeRegister(device, kConfig, kEepromShadowOn) ? 1 : 0;
}
