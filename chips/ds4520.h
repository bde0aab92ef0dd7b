// DS4520: 9-bit I2C I/O expander with EEPROM-shadowed pin registers.
#pragma once

// Address byte 1010 A2 A1 A0 R/W. Only three address bits exist: a larger
// index must not spill into the fixed device code and address another chip.
constexpr int DS4520_address(unsigned device) {
    return 0xA0 | static_cast<int>((device & 0x07) << 1);
}

// Pin actions of the single-pin writes.
enum : int { DS4520_LOW = 0, DS4520_HIGH = 1, DS4520_RELEASE_AND_PIN = 3 };
inline constexpr unsigned char DS4520_NO_PINNED_PIN = 0xFF;

// The pinned pin, 0xFF = none, and the chip it was pinned on (device index,
// three bits). Every single-pin write to that chip keeps this pin's I/O-control
// bit released; writes to the other expanders are not changed by it (their pin of
// the same number is another signal altogether).
extern unsigned char ds4520PinnedPin;
extern unsigned char ds4520PinnedDevice;

// Every write returns 1 when each of its transactions was acknowledged in full
// (the status read it starts from included), 0 when not: then it may have
// written nothing (an unanswered status read stops it before any write), or
// only part. A pin or action the chip does not have writes nothing and gives 0.
int DS4520_IO_write(unsigned device, unsigned pin, int action);
int DS4520_IO_write_fast(unsigned device, unsigned pin, int action);
int DS4520_IOX_wr_multibit(unsigned device, int mask, int value);
// The present levels of the pins set in `pins` (bit n = pin n, 0-8), read from
// the I/O status registers; nothing is written. F8h is read only when one of
// pins 0-7 is asked for, F9h only for pin 8. Bits of pins not asked for are 0.
// -1 when a byte of the reads went unacknowledged (the chip did not answer, or
// the device is gone): what came back then is no pin level.
int DS4520_IO_read_levels(unsigned device, unsigned pins);
// The bus probe's read: S W F8 Sr R rd rd P, both I/O status registers in one
// read (the register counter runs on). *levels: bit n = the level of pin n
// (0-8), as read (the pull-up's 1s from a chip that did not answer). True
// when the chip acknowledged its address.
bool DS4520_IO_read_status(unsigned device, unsigned *levels);
int DS4520_IO_ee_wr_off(unsigned device);
int DS4520_IO_ee_wr_on(unsigned device);
