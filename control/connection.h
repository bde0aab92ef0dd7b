// The connected flag: 1 while the instrument is open and usable, else 0.
// The connection monitor (session/monitor) is its only writer; the callbacks that
// write to the instrument test it first.
//
// And the results of the writes: every write the callbacks make to the
// instrument is checked here. One that was not acknowledged in full did not
// land (or landed in part): it is counted, its chip is named, and whoever
// registered for it (the monitor) is told at once, while the panel keeps the
// user's value for the re-apply to send once the chips answer again.
#pragma once

extern int connected;

enum class ChipKind { Expander, Dac, Pot };

// acknowledged: what the chip driver's write returned (1: acknowledged in
// full). Returns whether it landed.
bool Landed(int acknowledged, ChipKind kind, unsigned device);
// The same for an expander's pin-level read (-1: not answered; the levels
// otherwise), which the panel takes over: a read that was not answered leaves
// the panel showing what the instrument may not hold. Returns whether it was
// answered.
bool LevelsAnswered(int levels, unsigned expander);

// Writes checked by Landed that did not land, and that did, since the program
// started (they wrap). Whoever compares two readings learns what happened in
// between.
unsigned UnansweredWrites();
unsigned AnsweredWrites();
// The chip of the last write that did not land, as the user reads it:
// "DAC 1 (C2h)"; empty before the first. Its 8-bit write address, -1 before.
const char *LastUnansweredChip();
int LastUnansweredAddress();
// The chip's name for an 8-bit write address of the board, "expander 3 (A6h)";
// "chip 50h" for an address the board does not carry.
void ChipNameOf(int address, char (&name)[40]);

// Told of each write that did not land, as it happens, with the chip's name.
using UnansweredWriteReport = void (*)(const char *chip);
void SetUnansweredWriteReport(UnansweredWriteReport report);
