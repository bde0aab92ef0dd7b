/*
 * Names chip kinds, maps an 8-bit address back to a kind and index by trying every kind at indices
 * 0 to 7, and looks for a board restart one DAC per call.
 */
#include "chips/board.h"

namespace {

constexpr unsigned kMaxIndex = 7; // three address pins at most

} // namespace

const char *ChipPart(ChipKind kind) {
    switch (kind) {
    case ChipKind::Expander:
        return "DS4520";
    case ChipKind::Dac:
        return "MCP4728";
    case ChipKind::Pot:
        return "MCP4561";
    }
    return "";
}

bool DecodeChipAddress(int address, ChipKind *kind, unsigned *index) {
    // The R/W bit is cleared, so a chip's read and write addresses decode alike.
    const int write = address & 0xFE;
    for (const ChipKind k : {ChipKind::Expander, ChipKind::Dac, ChipKind::Pot})
        for (unsigned i = 0; i <= kMaxIndex; ++i)
            if (ChipAddress(k, i) == write) {
                *kind = k;
                *index = i;
                return true;
            }
    return false;
}

RestartLook LookForBoardRestart() {
    // The DACs of the board, in turn.
    static int next = 0;
    int seen = 0;
    for (const BoardChip &c : kBoardChips) {
        if (c.kind != ChipKind::Dac) continue;
        // Counts DACs in table order and skips until the one whose turn it is.
        if (seen++ != next) continue;
        // The shared counter wraps after the last DAC, so with two DACs calls alternate 0, 1, 0.
        next = (next + 1) % CountBoardChips(ChipKind::Dac);
        return {c.address, mcp4728_channel_a_changed(c.index)};
    }
    return {-1, -1};
}
