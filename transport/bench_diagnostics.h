// Bench diagnostics of the bridge: a 3-wire serial loader on the output port.
// No caller in the panel or the command port; kept for bring-up at the bench
// (a board variant with a 3-wire DAC on D0-D3), where a developer calls it from
// a debugger or a scratch program.
#pragma once

// Shifts a 16-bit word out on D0 (data), D1 (clock) and a select line (D2 when
// select is 0, else D3), MSB first, through lowlevel's output queue: the frame
// goes out in one write.
void bit_load_dac(int select, int word);
