// MCP4728: quad 12-bit DAC with EEPROM.
#pragma once

// Address byte 1100 A2 A1 A0 R/W; the index is cut to its three address bits.
constexpr int mcp4728_address(unsigned device) {
    return 0xC0 | static_cast<int>((device & 0x07) << 1);
}

// mode 1: volatile (input register only); any other value: input register and EEPROM.
// 1 when every byte was acknowledged, 0 when not.
int mcp4728_dac_write(unsigned device, unsigned channel, int code, int mode);

// Whether channel A's input register still holds what was last written to it
// (acknowledged in full) since the program started: S C1 status VREF/PD/Gx/D11-D8 P,
// the first two bytes of the chip's read. 1 when it holds something else (the
// board restarted: the register came back from the EEPROM at power-up), 0 when
// it holds it or nothing is known to compare, -1 when the chip did not answer.
int mcp4728_channel_a_changed(unsigned device);

// The bus probe's read: S R, then the 24 bytes of the read-back, P. codes:
// the input registers' codes of channels A-D (what the outputs show; their
// EEPROM copies are read too, and left out). True when the chip acknowledged
// its address.
bool mcp4728_read_codes(unsigned device, int (&codes)[4]);
