// I2C Comms: a software I2C bus master on two bridge pins, SCL = D0, SDA = D1.
// Open-drain lines are emulated by pin direction: a released pin is an input and
// the pull-up holds the line high; a line is pulled low by making its pin an
// output with latch bit 0. Every level change is one driver call, issued at once.
#pragma once

#include "platform/d2xx.h"

#include <cstdint>
#include <span>

// Start condition; also serves as repeated start. Leaves both lines low.
void issue_i2c_start(FT_HANDLE handle);
// Stop condition. Leaves both lines released.
void issue_i2c_stop(FT_HANDLE handle);
// Sends the low 8 bits of value, MSB first, then clocks the acknowledge: 1 when
// the byte was acknowledged (SDA read low in its ninth clock), 0 when not or
// when the pins could not be read. The acknowledge of an address byte (the
// first byte after a start) is counted by i2c_answered_addresses. Leaves SCL
// low and SDA released.
int tx_i2c_byte(FT_HANDLE handle, int value);
// Receives a byte, MSB first; answers not-acknowledge when ack is 1 and
// acknowledge for any other value.
unsigned char rx_i2c_byte(FT_HANDLE handle, int ack);
// Clock-stretch wait: returns the last pin byte read (bit 0 SCL, bit 1 SDA).
unsigned char wait_i2c_scl_high(FT_HANDLE handle);

// ---- transactions: what the chip drivers and the bus probe use ----------------
//
// One call per transaction, built on the primitives above, returning which bytes
// were acknowledged. A transaction sends every byte whatever the acknowledges
// say: each chip's byte sequence is fixed (a chip that refused a byte ignores
// the rest until the next start), and what a missing acknowledge means is the
// caller's to decide. Addresses are 8-bit bus addresses; their R/W bit is
// ignored and set by the call.

// The acknowledges of one transaction. The bytes sent are numbered in bus
// order: the address, the bytes written, and for a read its read address.
struct I2cAcks {
    static constexpr int kMaxBytes = 32;
    int sent = 0;            // bytes sent, addresses included
    std::uint32_t acked = 0; // bit n set: byte n was acknowledged

    bool byte(int n) const { return n >= 0 && n < sent && ((acked >> n) & 1u) != 0; }
    // The chip acknowledged its address: it is there and not busy.
    bool addressed() const { return byte(0); }
    // Every byte sent was acknowledged.
    bool all() const { return sent > 0 && acked == (sent >= kMaxBytes ? ~0u : (1u << sent) - 1u); }
};

// S address(W) bytes... P. With no bytes, the address-only transaction that
// asks whether a chip is there and writes nothing. At most kMaxBytes - 1 bytes.
I2cAcks i2c_write(FT_HANDLE handle, int address, std::span<const unsigned char> bytes);
// S address(W) bytes... Sr address(R) reads... P, or without bytes to write
// S address(R) reads... P. Fills `into` (every byte read is acknowledged but
// the last). The reads are not counted among the bytes sent: what a chip that
// did not answer "returns" is the pull-up's FFh.
I2cAcks i2c_write_read(FT_HANDLE handle, int address, std::span<const unsigned char> bytes,
                       std::span<unsigned char> into);

// Asks the chip at the 8-bit bus address whether it is there: i2c_write with no
// bytes (S address(W) P). 1 when the address was acknowledged, 0 when not (no
// chip, a chip without power or busy with its EEPROM, or the pins could not be
// read). Counted by i2c_answered_addresses like any address byte.
int i2c_probe(FT_HANDLE handle, int address);
// How many address bytes have been acknowledged since the program started (it
// wraps). Whoever compares two readings learns whether a chip has answered in
// between, at no cost on the bus.
unsigned i2c_answered_addresses();
// Reads the pins once and releases both lines. Returns 0.
int i2c_init(FT_HANDLE handle);
// Bus clear, for the first transaction after an open: a chip that a cut
// transaction left mid-byte may hold SDA low, or take the next start for one
// of its data bits. With SDA released, SCL is clocked until SDA reads high (at
// most nine pulses), then a start and a stop, SCL held high, end whatever the
// chips were in. Returns 1
// when both lines read high at the end, 0 when not (or the pins could not be
// read). On an idle bus it costs one pin read, the start and the stop, then a 20 ms
// pause: a chip that had a whole write pending commits it at the stop and may
// be busy with its EEPROM that long.
int i2c_bus_clear(FT_HANDLE handle);
