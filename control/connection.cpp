#include "control/connection.h"

#include <cstdio>

int connected = 0;

namespace {

constexpr int kExpanderCode = 0xA0;
constexpr int kDacCode = 0xC0;
constexpr int kPotCode = 0x5C;

unsigned unanswered = 0;
unsigned answered = 0;
char lastChip[40] = "";
int lastAddress = -1;
UnansweredWriteReport reportTo = nullptr;

// The chip drivers cut the index to the chip's address bits the same way.
int writeAddress(ChipKind kind, unsigned device) {
    switch (kind) {
    case ChipKind::Expander:
        return kExpanderCode | static_cast<int>((device & 0x07) << 1);
    case ChipKind::Dac:
        return kDacCode | static_cast<int>((device & 0x07) << 1);
    case ChipKind::Pot:
        return kPotCode | static_cast<int>((device & 0x01) << 1);
    }
    return 0;
}

} // namespace

void ChipNameOf(int address, char (&name)[40]) {
    const int a = address & 0xFE;
    const char *kind = nullptr;
    int index = 0;
    if ((a & 0xF0) == kExpanderCode) {
        kind = "expander";
        index = (a >> 1) & 0x07;
    } else if ((a & 0xF0) == kDacCode) {
        kind = "DAC";
        index = (a >> 1) & 0x07;
    } else if ((a & 0xFC) == kPotCode) {
        kind = "potentiometer";
        index = (a >> 1) & 0x01;
    }
    if (kind)
        std::snprintf(name, sizeof name, "%s %d (%02Xh)", kind, index, a);
    else
        std::snprintf(name, sizeof name, "chip %02Xh", a);
}

bool Landed(int acknowledged, ChipKind kind, unsigned device) {
    if (acknowledged == 1) {
        ++answered;
        return true;
    }
    ++unanswered;
    lastAddress = writeAddress(kind, device);
    ChipNameOf(lastAddress, lastChip);
    if (reportTo) reportTo(lastChip);
    return false;
}

bool LevelsAnswered(int levels, unsigned expander) {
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
