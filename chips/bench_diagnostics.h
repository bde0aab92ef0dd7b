// Bench diagnostics of the board's chips: register dumps printed to stdout and
// a printed DAC ramp. None of them has a caller in the panel or the command
// port; they are kept for bring-up at the bench, where a developer calls them
// from a debugger or a scratch program.
#pragma once

// DS4520 at index 2 and 3: writes a test pattern into the scratch registers
// FAh-FFh, reads them back and the I/O status F8h, and prints what it read.
void DS4520_IO_dump();
// Both MCP4728: reads the 24-byte read-back and prints each channel's input
// register and EEPROM copy.
void mcp4728_dac_dump();
// Prints a 0 to 3.3 V ramp in 0.1 V steps, 1000 times; touches no chip.
void dac_sweep();
// MCP4561 at index 1: prints memory 0h-Fh, then rewrites its EEPROM 06h-0Fh
// with a test pattern.
void mcp4561_pot_dump();
