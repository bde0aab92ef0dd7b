/*
 * Simulates the instrument's board: three DS4520 expanders (indices 0, 1 and 3), two MCP4728 DACs
 * and two MCP4561 pots, all handed to the I2C bus through slaves(). Each expander reports its pin
 * changes to Impl, which keeps a bounded history of them and times low pulses on the generator's
 * reset line. view() reads the chips' current levels and decodes them into the instrument's state:
 * divide ratio, PRBS pattern, outputs, DAC voltages, wipers and the clock source or VCO band.
 * setPowered marks every chip absent or present, and on power return calls powerUp, which also
 * re-reads the reset line's level.
 */
#include "sim/board.h"

#include "sim/ds4520_model.h"
#include "sim/mcp4561_model.h"
#include "sim/mcp4728_model.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

namespace sim {

namespace {

// How the clock path's select lines are set for each VCO band. A line is
// driven low (0), pulled high (1) or released to the board's own level (3);
// each band sets only some of expander 0's lines (pins 0, 2 or pins 3, 4) and
// leaves the others as they were, so those are "don't care" (-1) here.
constexpr int kLow = 0, kHigh = 1, kReleased = 3, kAny = -1;

// One row per band, compared pin by pin against the live levels of expander 3 (pins 0-3) and
// expander 0 (pins 0-6).
struct BandPins {
    std::array<int, 4> dev3; // expander 3 pins 0-3
    std::array<int, 7> dev0; // expander 0 pins 0-6
};

// Row b describes band b + 1. view() reports the first row whose lines all match, so the order of
// the rows decides the result when more than one row fits.
constexpr std::array<BandPins, 10> kBands{{
    //  dev3 0..3                  dev0 pin 0  1     2      3      4      5     6
    {{kHigh, kHigh, kLow, kLow}, {kReleased, kAny, kHigh, kAny, kAny, kLow, kLow}}, // 1
    {{kHigh, kHigh, kLow, kLow}, {kReleased, kAny, kLow, kAny, kAny, kLow, kLow}},  // 2
    {{kHigh, kLow, kHigh, kHigh}, {kAny, kAny, kAny, kLow, kLow, kLow, kHigh}},     // 3
    {{kHigh, kLow, kHigh, kHigh}, {kAny, kAny, kAny, kLow, kHigh, kLow, kHigh}},    // 4
    {{kHigh, kLow, kHigh, kHigh}, {kAny, kAny, kAny, kHigh, kLow, kLow, kHigh}},    // 5
    {{kHigh, kHigh, kLow, kLow}, {kLow, kAny, kHigh, kAny, kAny, kLow, kLow}},      // 6
    {{kHigh, kHigh, kLow, kLow}, {kLow, kAny, kLow, kAny, kAny, kLow, kLow}},       // 7
    {{kHigh, kLow, kHigh, kHigh}, {kAny, kAny, kAny, kLow, kLow, kHigh, kLow}},     // 8
    {{kHigh, kLow, kHigh, kHigh}, {kAny, kAny, kAny, kLow, kHigh, kHigh, kLow}},    // 9
    {{kHigh, kLow, kHigh, kHigh}, {kAny, kAny, kAny, kHigh, kLow, kHigh, kLow}},    // 10
}};

constexpr int kResetPin = 7;   // expander 0, low pulse restarts the generator
constexpr int kPatternPin = 8; // expander 1, low = PRBS15
constexpr int kOut2622 = 4, kOut2611 = 5, kOut2633 = 6; // expander 3
constexpr std::array<int, 3> kExpanders{0, 1, 3};
// Once the history reaches 65536 entries, its older half is dropped.
constexpr std::size_t kHistoryLimit = 1 << 16;

// Pin 0 is the least significant bit of levels.
bool bit(std::uint16_t levels, int pin) {
    return (levels >> pin) & 1;
}

// The released level is what the line actually shows, so a band is recognised
// from the levels the instrument sees, not from how the expander got there.
bool lineMatches(int action, const Ds4520Model &chip, int pin) {
    // kAny, or any other action, accepts either level.
    switch (action) {
    case kLow:
        return !chip.pin(pin);
    case kHigh:
        return chip.pin(pin);
    case kReleased:
        return chip.pin(pin) == chip.boardLevel(pin);
    default:
        return true;
    }
}

} // namespace

struct Board::Impl {
    std::array<std::unique_ptr<Ds4520Model>, 4> expanders; // index 2 is not fitted
    std::array<std::unique_ptr<Mcp4728Model>, 2> dacs;
    std::array<std::unique_ptr<Mcp4561Model>, 2> pots;
    std::vector<PinChange> history;
    // resetLow holds the reset line's last known level. sawResetFall is true only between a seen
    // fall and the next rise, so a pulse counts only when both of its edges were seen.
    bool resetLow = false;
    bool sawResetFall = false;
    std::uint64_t resetFellAt = 0;
    int resetPulses = 0;
    std::uint64_t lastResetWidth = 0;
    bool powered = true;

    // Every change of every expander lands here. Trimming before the push keeps the history
    // between 32768 and 65536 entries.
    void pinsChanged(int device, std::uint16_t levels, std::uint64_t t) {
        // A long simulator session keeps only the recent past.
        if (history.size() >= kHistoryLimit)
            history.erase(history.begin(), history.begin() + kHistoryLimit / 2);
        history.push_back({device, levels, t});
        // Only expander 0 carries the reset line.
        if (device != 0) return;
        const bool low = !bit(levels, kResetPin);
        if (low && !resetLow) {
            sawResetFall = true;
            resetFellAt = t;
        } else if (!low && resetLow && sawResetFall) {
            ++resetPulses;
            lastResetWidth = t - resetFellAt;
            sawResetFall = false;
        }
        resetLow = low;
    }

    // Resynchronises the tracker to the line's current level without an edge, so a later rise is
    // not counted as a pulse.
    void takeResetLevel() {
        resetLow = !expanders[0]->pin(kResetPin);
        sawResetFall = false; // a line that came up low was not seen falling
    }
};

Board::Board() : impl_(std::make_unique<Impl>()) {
    for (int i : kExpanders) {
        impl_->expanders[i] = std::make_unique<Ds4520Model>(i);
        // The listener holds a raw Impl pointer. This is sound because Impl owns the chips, so no
        // listener can outlive it.
        impl_->expanders[i]->setPinListener(
            [impl = impl_.get(), i](std::uint16_t levels, std::uint64_t t) {
                impl->pinsChanged(i, levels, t);
            });
    }
    for (int i = 0; i < 2; ++i) {
        impl_->dacs[i] = std::make_unique<Mcp4728Model>(i);
        impl_->pots[i] = std::make_unique<Mcp4561Model>(i);
    }
    // Takes the starting level of the reset line as the baseline, so it is not mistaken for an
    // edge.
    impl_->takeResetLevel();
}

Board::~Board() = default;

std::vector<I2cSlave *> Board::slaves() {
    std::vector<I2cSlave *> all;
    for (int i : kExpanders)
        all.push_back(impl_->expanders[i].get());
    for (auto &d : impl_->dacs)
        all.push_back(d.get());
    for (auto &p : impl_->pots)
        all.push_back(p.get());
    return all;
}

const Ds4520Model &Board::ds4520(int index) const {
    // Index 2 has no chip fitted, so it throws like an index out of range.
    if (index < 0 || index > 3 || !impl_->expanders[index])
        throw std::out_of_range("no DS4520 at that index");
    return *impl_->expanders[index];
}
const Mcp4728Model &Board::mcp4728(int index) const {
    if (index < 0 || index > 1) throw std::out_of_range("no MCP4728 at that index");
    return *impl_->dacs[index];
}
const Mcp4561Model &Board::mcp4561(int index) const {
    if (index < 0 || index > 1) throw std::out_of_range("no MCP4561 at that index");
    return *impl_->pots[index];
}
// The non-const accessors reuse the const ones so that the index checks live in one place.
Ds4520Model &Board::ds4520(int index) {
    return const_cast<Ds4520Model &>(std::as_const(*this).ds4520(index));
}
Mcp4728Model &Board::mcp4728(int index) {
    return const_cast<Mcp4728Model &>(std::as_const(*this).mcp4728(index));
}
Mcp4561Model &Board::mcp4561(int index) {
    return const_cast<Mcp4561Model &>(std::as_const(*this).mcp4561(index));
}

void Board::powerUp() {
    for (int i : kExpanders)
        impl_->expanders[i]->powerUp();
    for (auto &d : impl_->dacs)
        d->powerUp();
    for (auto &p : impl_->pots)
        p->powerUp();
    impl_->takeResetLevel();
}

const std::vector<Board::PinChange> &Board::pinHistory() const {
    return impl_->history;
}
void Board::clearPinHistory() {
    impl_->history.clear();
}
int Board::resetPulses() const {
    return impl_->resetPulses;
}
std::uint64_t Board::lastResetWidthNs() const {
    return impl_->lastResetWidth;
}

// Repeating the current state does nothing, so powerUp runs only on a real off-to-on change.
void Board::setPowered(bool on) {
    if (on == impl_->powered) return;
    impl_->powered = on;
    for (I2cSlave *chip : slaves())
        chip->setAbsent(!on);
    if (on) powerUp();
}

bool Board::powered() const {
    return impl_->powered;
}

InstrumentView Board::view(std::uint64_t now) const {
    (void)now; // every level is already resolved when the registers change
    InstrumentView v;
    v.boardPowered = impl_->powered;
    for (int i : kExpanders)
        v.expanderPins[i] = impl_->expanders[i]->pinLevels();

    const Ds4520Model &e0 = ds4520(0), &e1 = ds4520(1), &e3 = ds4520(3);
    // The divide ratio is twice expander 1's low byte, with 0 meaning 512. For example, a port
    // value of 0x05 gives 10 and 0xFF gives 510.
    const int port = v.expanderPins[1] & 0xFF;
    v.divideRatio = port == 0 ? 512 : port * 2;
    // Pattern pin high selects PRBS7; low selects PRBS15.
    v.prbsPattern = e1.pin(kPatternPin) ? 7 : 15;
    v.resetPulses = impl_->resetPulses;
    // Converts the width from nanoseconds to seconds, for example 5000 ns becomes 5e-6 s.
    v.lastResetWidth = static_cast<double>(impl_->lastResetWidth) / 1e9;
    v.output2633 = e3.pin(kOut2633);
    v.output2611 = e3.pin(kOut2611);
    v.output2622 = e3.pin(kOut2622);
    for (int c = 0; c < 2; ++c) {
        for (int ch = 0; ch < Mcp4728Model::kChannels; ++ch)
            v.dacVolts[c][ch] = mcp4728(c).volts(ch);
        v.wiper[c] = mcp4561(c).wiper();
    }

    // The external clock is tested before the bands. It needs expander 3 pins 0-3 all low and
    // expander 0 pins 5 and 6 both high.
    const bool external =
        !e3.pin(0) && !e3.pin(1) && !e3.pin(2) && !e3.pin(3) && e0.pin(6) && e0.pin(5);
    if (external) {
        v.source = InstrumentView::Source::External;
        return v;
    }
    // Stops at the first band whose every listed line matches; kAny lines are skipped.
    for (std::size_t b = 0; b < kBands.size(); ++b) {
        bool match = true;
        for (int p = 0; p < 4 && match; ++p)
            match = lineMatches(kBands[b].dev3[p], e3, p);
        for (int p = 0; p < 7 && match; ++p)
            match = lineMatches(kBands[b].dev0[p], e0, p);
        if (match) {
            v.source = InstrumentView::Source::Vco;
            v.band = static_cast<int>(b) + 1;
            return v;
        }
    }
    // No band matched, so source keeps its default value.
    return v; // Unknown
}

std::string InstrumentView::describe() const {
    // 32 bytes is enough for any of the three clock texts, including "VCO band" with an int.
    char clock[32];
    switch (source) {
    case Source::External:
        std::snprintf(clock, sizeof clock, "external");
        break;
    case Source::Vco:
        std::snprintf(clock, sizeof clock, "VCO band %d", band);
        break;
    case Source::Unknown:
        std::snprintf(clock, sizeof clock, "unknown");
        break;
    }
    char line[512];
    // snprintf cuts the text to fit the 512-byte buffer. The pin fields print each expander's
    // levels in hexadecimal, at least three digits wide.
    std::snprintf(line, sizeof line,
                  "%sclock %s | divide %d | PRBS%d | resets %d (last %.1f ms) | outputs "
                  "2633 %s 2611 %s 2622 %s | DAC0 %.3f %.3f %.3f %.3f V | DAC1 %.3f %.3f %.3f "
                  "%.3f V | wipers %d %d | pins %03X %03X %03X",
                  boardPowered ? "" : "board unpowered | ", clock, divideRatio, prbsPattern,
                  resetPulses, lastResetWidth * 1e3, output2633 ? "on" : "off",
                  output2611 ? "on" : "off", output2622 ? "on" : "off", dacVolts[0][0],
                  dacVolts[0][1], dacVolts[0][2], dacVolts[0][3], dacVolts[1][0], dacVolts[1][1],
                  dacVolts[1][2], dacVolts[1][3], wiper[0], wiper[1], expanderPins[0],
                  expanderPins[1], expanderPins[3]);
    // The NUL-terminated buffer is copied into the returned std::string.
    return line;
}

} // namespace sim
