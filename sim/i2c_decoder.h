// Turns the resolved levels of SCL and SDA into I2C bus events, the way a logic
// analyser's protocol decoder does: start and stop from SDA edges while SCL is
// high, bits sampled on SCL rising, nine bits to a byte (the ninth being the
// acknowledge, low = acknowledged).
#pragma once

#include "sim/sim.h"

#include <cstdint>
#include <vector>

namespace sim {

class BusDecoder {
  public:
    // Feed every change of either line, one line at a time, in time order.
    void lines(bool scl, bool sda, std::uint64_t t);
    // Forgets a half-received byte and the open transaction (power loss); the
    // events already decoded stay.
    void resetState();
    // Takes the levels as they are now without decoding an edge.
    void setLevels(bool scl, bool sda) {
        scl_ = scl;
        sda_ = sda;
    }

    const std::vector<BusEvent> &events() const { return events_; }
    void clearEvents() { events_.clear(); }

  private:
    std::vector<BusEvent> events_;
    bool scl_ = true, sda_ = true;
    bool inTransaction_ = false;
    int bits_ = 0;
    std::uint16_t shift_ = 0;
};

} // namespace sim
