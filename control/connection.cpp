/*
 * Every write result the callbacks check passes through Landed, which either counts it as answered
 * or counts it as unanswered. For an unanswered write it also records the chip's address and name
 * and calls the registered report with that name. LevelsAnswered turns a pin-level read into the
 * same acknowledged-or-not result. The counters, the last chip and the report pointer are
 * file-level state shared by all callers.
 */
#include "control/connection.h"

#include "chips/board.h"

#include <cstdio>

int connected = 0;

namespace {

unsigned unanswered = 0;
unsigned answered = 0;
char lastChip[40] = "";
int lastAddress = -1;
UnansweredWriteReport reportTo = nullptr;

} // namespace

void ChipNameOf(int address, char (&name)[40]) {
    // Bit 0 is cleared so a read address names the same chip as its write address, e.g. A7h
    // becomes A6h.
    const int a = address & 0xFE;
    ChipKind kind{};
    unsigned index = 0;
    if (!DecodeChipAddress(a, &kind, &index)) {
        std::snprintf(name, sizeof name, "chip %02Xh", a);
        return;
    }
    const char *what = kind == ChipKind::Expander ? "expander"
                       : kind == ChipKind::Dac    ? "DAC"
                                                  : "potentiometer";
    std::snprintf(name, sizeof name, "%s %u (%02Xh)", what, index, a);
}

bool Landed(int acknowledged, ChipKind kind, unsigned device) {
    if (acknowledged == 1) {
        ++answered;
        return true;
    }
    ++unanswered;
    // The address is stored before the name is built, so LastUnansweredAddress and
    // LastUnansweredChip always describe the same chip.
    lastAddress = ChipAddress(kind, device);
    ChipNameOf(lastAddress, lastChip);
    if (reportTo) reportTo(lastChip);
    return false;
}

bool LevelsAnswered(int levels, unsigned expander) {
    // Any non-negative level pattern counts as acknowledged (1); only a negative result counts as
    // a miss.
    return Landed(levels >= 0 ? 1 : 0, ChipKind::Expander, expander);
}

unsigned UnansweredWrites() {
    return unanswered;
}

unsigned AnsweredWrites() {
    return answered;
}

const char *LastUnansweredChip() {
    return lastChip;
}

int LastUnansweredAddress() {
    return lastAddress;
}

void SetUnansweredWriteReport(UnansweredWriteReport report) {
    reportTo = report;
}
