// MCP4561: single 8-bit (257-step) digital potentiometer with non-volatile memory.
#pragma once

// Address byte 0101 11 A0 R/W. Only A0 exists: a larger index would change the
// fixed address bits.
constexpr int mcp4561_address(unsigned device) {
    return 0x5C | static_cast<int>((device & 0x01) << 1);
}

// 1 when every byte was acknowledged, 0 when not (an address/command pair the
// chip refuses is not acknowledged at the command byte).
int mcp4561_pot_write(unsigned device, unsigned address, unsigned operation, int data);
// Reads memory address `address` (00h volatile wiper 0, 05h STATUS ...):
// S W (AD << 4 | 0Ch) Sr R rd rd P. *value: the 9-bit value (D8-D0), as read
// (the pull-up's 1s from a chip that did not answer). True when the chip
// acknowledged its address.
bool mcp4561_pot_read(unsigned device, unsigned address, int *value);
