// MCP4561: single 8-bit (257-step) digital potentiometer with non-volatile memory.
#pragma once

// 1 when every byte was acknowledged, 0 when not (an address/command pair the
// chip refuses is not acknowledged at the command byte).
int mcp4561_pot_write(unsigned device, unsigned address, unsigned operation, int data);
