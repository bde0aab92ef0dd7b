/*
 * Keeps the bridge's eight data pins as a bounded list of timed changes and writes them out as a
 * value change dump. restart sets the starting levels and time and empties the list. record
 * appends a change only when the pin byte differs from the last one, and merges changes that share
 * a time stamp. When the list is full, the oldest change is folded into the starting levels, so
 * the dump still opens with the levels of a known moment. text walks the kept changes and writes
 * only the pins whose bit flipped since the change before.
 */
#include "sim/vcd.h"

#include <array>
#include <string_view>

namespace sim {

namespace {
constexpr std::array<std::string_view, 8> kPinNames{"SCL", "SDA", "D2", "D3",
                                                    "D4",  "D5",  "D6", "D7"};
// VCD identifiers: one printable character per pin.
constexpr std::array<char, 8> kIds{'!', '"', '#', '$', '%', '&', '\'', '('};

// Writes one scalar change as the level, the pin's identifier and a newline; pin 0 going high
// gives "1!".
void appendValue(std::string &out, bool level, int pin) {
    out += level ? '1' : '0';
    out += kIds[static_cast<std::size_t>(pin)];
    out += '\n';
}
} // namespace

// A zero capacity becomes 1, because with 0 the full check in record would be true on an empty
// deque and dropOldest would read front() of nothing.
VcdTrace::VcdTrace(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

void VcdTrace::restart(std::uint8_t pins, std::uint64_t t) {
    initial_ = last_ = pins;
    start_ = sessionStart_ = t;
    dropped_ = 0;
    // A plain clear would keep the deque's blocks; a new session starts small.
    std::deque<Change>().swap(changes_);
}

void VcdTrace::dropOldest() {
    // The oldest change becomes the dump's starting point: from its moment on
    // the pins read what it recorded.
    const Change &oldest = changes_.front();
    initial_ = oldest.pins;
    start_ = oldest.t;
    changes_.pop_front();
    ++dropped_;
}

void VcdTrace::record(std::uint8_t pins, std::uint64_t t) {
    if (pins == last_) return;
    last_ = pins;
    // A second change at the same time stamp would break the strictly rising stamps, so it
    // overwrites the earlier one and only the level that settled at that moment is kept; last_ has
    // already been updated.
    if (!changes_.empty() && changes_.back().t == t) {
        changes_.back().pins = pins;
        return;
    }
    // The oldest change is dropped before the push, so the size never exceeds capacity_.
    if (changes_.size() == capacity_) dropOldest();
    changes_.push_back({t, pins});
}

void VcdTrace::setCapacity(std::size_t changes) {
    capacity_ = changes ? changes : 1;
    while (changes_.size() > capacity_)
        dropOldest();
}

std::string VcdTrace::text(std::uint64_t end) const {
    std::string out;
    out.reserve(256 + changes_.size() * 16);
    out += "$version ztx880q simulated bridge $end\n";
    if (dropped_ > 0) {
        out += "$comment the session began at ";
        out += std::to_string(sessionStart_);
        out += " ns; its ";
        out += std::to_string(dropped_);
        out += " oldest changes were dropped, this dump holds it from ";
        out += std::to_string(start_);
        out += " ns on $end\n";
    }
    out += "$timescale 1 ns $end\n$scope module bridge $end\n";
    for (int pin = 0; pin < 8; ++pin) {
        out += "$var wire 1 ";
        out += kIds[static_cast<std::size_t>(pin)];
        out += ' ';
        out += kPinNames[static_cast<std::size_t>(pin)];
        out += " $end\n";
    }
    out += "$upscope $end\n$enddefinitions $end\n#";
    out += std::to_string(start_);
    out += "\n$dumpvars\n";
    for (int pin = 0; pin < 8; ++pin)
        appendValue(out, (initial_ >> pin) & 1, pin);
    out += "$end\n";
    std::uint8_t previous = initial_;
    for (const Change &c : changes_) {
        out += '#';
        out += std::to_string(c.t);
        out += '\n';
        for (int pin = 0; pin < 8; ++pin)
            if (((c.pins ^ previous) >> pin) & 1) appendValue(out, (c.pins >> pin) & 1, pin);
        previous = c.pins;
    }
    // With no changes kept, the dump's start stands in for the last change, so the closing stamp
    // is at least start_ + 1.
    const std::uint64_t last = changes_.empty() ? start_ : changes_.back().t;
    out += '#';
    out += std::to_string(end > last ? end : last + 1);
    out += '\n';
    return out;
}

} // namespace sim
