// A value change dump (IEEE 1364) of a bridge's eight data pins, as PulseView,
// GTKWave and sigrok-cli read it. D0 is named SCL and D1 SDA, the others D2..D7.
// Time stamps are nanoseconds of simulated time; they must rise strictly, which
// the bridge guarantees (see TimeCursor), so that two lines that changed in one
// driver call appear in the order they settled.
//
// A session of hours must not hold every change it made: the trace keeps the
// newest `capacity` changes and drops the oldest. The dump then starts at the
// oldest change kept, with the levels of that moment, and says in a comment
// from when on it holds the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace sim {

class VcdTrace {
  public:
    // 16 bytes a change: 4 MiB, a few thousand DAC writes of a busy bus.
    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 18;

    explicit VcdTrace(std::size_t capacity = kDefaultCapacity);

    // Starts a new dump whose first values are pins, at time t.
    void restart(std::uint8_t pins, std::uint64_t t);
    // The pins now read pins, from time t on (ignored when nothing changed).
    void record(std::uint8_t pins, std::uint64_t t);
    std::uint8_t last() const { return last_; }
    // The dump up to time end; it closes with a time stamp after the last change
    // (at end, or 1 ns later when end is not past it), since readers take the
    // last stamp as the end of the capture and would drop a change made there.
    std::string text(std::uint64_t end = 0) const;

    // The most changes kept (at least 1); a smaller bound drops the oldest now.
    void setCapacity(std::size_t changes);
    std::size_t capacity() const { return capacity_; }

    // Where the session began (the last restart) and where the dump begins: the
    // same moment until older changes were dropped, then the oldest change kept.
    std::uint64_t sessionStart() const { return sessionStart_; }
    std::uint64_t dumpStart() const { return start_; }
    // Changes of this session no longer in the dump.
    std::uint64_t dropped() const { return dropped_; }

  private:
    struct Change {
        std::uint64_t t;
        std::uint8_t pins;
    };
    void dropOldest();

    std::size_t capacity_;
    std::uint8_t initial_ = 0xFF;
    std::uint64_t start_ = 0;
    std::uint64_t sessionStart_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint8_t last_ = 0xFF;
    std::deque<Change> changes_;
};

} // namespace sim
