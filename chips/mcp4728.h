// MCP4728: quad 12-bit DAC with EEPROM.
#pragma once

// mode 1: volatile (input register only); any other value: input register and EEPROM.
// 1 when every byte was acknowledged, 0 when not.
int mcp4728_dac_write(unsigned device, unsigned channel, int code, int mode);
