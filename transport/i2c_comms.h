// I2C Comms: a software I2C bus master on two bridge pins, SCL = D0, SDA = D1.
// Open-drain lines are emulated by pin direction: a released pin is an input and
// the pull-up holds the line high; a line is pulled low by making its pin an
// output with latch bit 0. Every level change is one driver call, issued at once.
#pragma once

#include "platform/d2xx.h"

// Start condition; also serves as repeated start. Leaves both lines low.
void issue_i2c_start(FT_HANDLE handle);
// Stop condition. Leaves both lines released.
void issue_i2c_stop(FT_HANDLE handle);
// Sends the low 8 bits of value, MSB first, then clocks the acknowledge, which
// the caller does not see; the acknowledge of an address byte (the first byte
// after a start) feeds i2c_bus_silent. Leaves SCL low and SDA released.
void tx_i2c_byte(FT_HANDLE handle, int value);
// Receives a byte, MSB first; answers not-acknowledge when ack is 1 and
// acknowledge for any other value.
unsigned char rx_i2c_byte(FT_HANDLE handle, int ack);
// Clock-stretch wait: returns the last pin byte read (bit 0 SCL, bit 1 SDA).
unsigned char wait_i2c_scl_high(FT_HANDLE handle);
// 1 when the byte last sent by tx_i2c_byte was acknowledged (SDA read low in
// its ninth clock), 0 when not or when the pins could not be read. For the bus
// probe and the expanders' level read (whose result is only worth showing when
// the chip answered); the chip drivers' writes do not look at acknowledges.
int i2c_last_ack();
// 1 when the last several address bytes went unacknowledged: the chips have
// stopped answering (a board without power). A chip busy with its EEPROM for
// one transaction does not make it 1. Costs no driver call: the acknowledge is
// the SDA level the clock-stretch wait of the ninth clock reads anyway.
int i2c_bus_silent();
// Asks the chip at the 8-bit bus address (its R/W bit is ignored) whether it is
// there: S address(write) P, an address-only transaction that writes nothing.
// 1 when the address was acknowledged, 0 when not (no chip, a chip without
// power or busy with its EEPROM, or the pins could not be read). Counts for
// i2c_bus_silent like any address byte.
int i2c_probe(FT_HANDLE handle, int address);
// How many address bytes have been acknowledged since the program started (it
// wraps). Whoever compares two readings learns whether a chip has answered in
// between, at no cost on the bus.
unsigned i2c_answered_addresses();
// Reads the pins once and releases both lines. Returns 0.
int i2c_init(FT_HANDLE handle);
