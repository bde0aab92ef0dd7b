// A value change dump (IEEE 1364) of a bridge's eight data pins, as PulseView,
// GTKWave and sigrok-cli read it. D0 is named SCL and D1 SDA, the others D2..D7.
// Time stamps are nanoseconds of simulated time; they must rise strictly, which
// the bridge guarantees (see TimeCursor), so that two lines that changed in one
// driver call appear in the order they settled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class VcdTrace {
  public:
    // Starts a new dump whose first values are pins, at time t.
    void restart(std::uint8_t pins, std::uint64_t t);
    // The pins now read pins, from time t on (ignored when nothing changed).
    void record(std::uint8_t pins, std::uint64_t t);
    std::uint8_t last() const { return last_; }
    // The dump up to time end; it closes with a time stamp after the last change
    // (at end, or 1 ns later when end is not past it), since readers take the
    // last stamp as the end of the capture and would drop a change made there.
    std::string text(std::uint64_t end = 0) const;

  private:
    struct Change {
        std::uint64_t t;
        std::uint8_t pins;
    };
    std::uint8_t initial_ = 0xFF;
    std::uint64_t start_ = 0;
    std::uint8_t last_ = 0xFF;
    std::vector<Change> changes_;
};

} // namespace sim
