// The board: every chip it carries, one row each (its kind, its device index
// on the bus, its address, and what it drives), and the reads that tell
// whether the board is there and as the program left it. Whoever needs a
// chip's address (the probe, the connection monitor, the naming of a chip
// that did not answer) takes it from here.
#pragma once

#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"

#include <array>

enum class ChipKind {
    Expander, // DS4520 I/O expander
    Dac,      // MCP4728 quad DAC
    Pot,      // MCP4561 digital potentiometer
};

struct BoardChip {
    ChipKind kind;
    unsigned index;     // the chip's device index: its address pins
    int address;        // its 8-bit write address
    const char *drives; // what it drives on the board
};

// The 8-bit write address of a chip of this kind at this device index, the
// index cut to the address pins the kind has (as its driver addresses it).
constexpr int ChipAddress(ChipKind kind, unsigned index) {
    switch (kind) {
    case ChipKind::Expander:
        return DS4520_address(index);
    case ChipKind::Dac:
        return mcp4728_address(index);
    case ChipKind::Pot:
        return mcp4561_address(index);
    }
    return 0;
}

// The part number of a kind: "DS4520", "MCP4728", "MCP4561".
const char *ChipPart(ChipKind kind);

// The kind and device index an 8-bit address (its R/W bit ignored) belongs
// to, whether the board carries that chip or not; false for an address of no
// kind of ours.
bool DecodeChipAddress(int address, ChipKind *kind, unsigned *index);

// Every chip of the board: the expanders, then the DACs, then the
// potentiometers, each by index.
// clang-format off
inline constexpr std::array<BoardChip, 7> kBoardChips{{
    {ChipKind::Expander, 0, DS4520_address(0),  "clock path: VCO and band select (pins 0, 2-6); PRBS reset (pin 7)"},
    {ChipKind::Expander, 1, DS4520_address(1),  "divide ratio (pins 0-7); PRBS pattern, 7 or 15 (pin 8)"},
    {ChipKind::Expander, 3, DS4520_address(3),  "clock path select (pins 0-3); output stages 2622, 2611, 2633 on/off (pins 4-6)"},
    {ChipKind::Dac,      0, mcp4728_address(0), "PHS3_2633 (A), PHS4_2611 (B), D2 (C), D1 (D)"},
    {ChipKind::Dac,      1, mcp4728_address(1), "VBIAS (A), C2 (B), C1 (C), AMP1_2633 (D)"},
    {ChipKind::Pot,      0, mcp4561_address(0), "AMP_2611 amplitude (wiper 0)"},
    {ChipKind::Pot,      1, mcp4561_address(1), "AMP_2622 amplitude (wiper 0)"},
}};
// clang-format on

// How many chips of a kind the board carries.
constexpr int CountBoardChips(ChipKind kind) {
    int n = 0;
    for (const BoardChip &c : kBoardChips)
        n += c.kind == kind;
    return n;
}

// The idle look for a board that restarted between two looks, one chip a
// call: the DACs in turn, channel A's input register read back against what
// was last written to it (a board that restarted has its chips back at their
// power-up values).
struct RestartLook {
    int address; // the write address of the chip looked at
    // 1: it holds what it was not given (the board restarted); 0: it holds
    // what it was given, or nothing is known to compare; -1: it did not answer.
    int changed;
};
RestartLook LookForBoardRestart();
