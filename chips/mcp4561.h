// MCP4561: single 8-bit (257-step) digital potentiometer with non-volatile memory.
#pragma once

void mcp4561_pot_write(unsigned device, unsigned address, unsigned operation, int data);
