// The instrument's I2C bus: two open-drain lines with pull-ups, a master (the
// bridge's D0 = SCL and D1 = SDA) and any number of slaves. A line is low when
// anyone pulls it low. Every change reaches the slaves and the decoder one line
// at a time, in the order a real bus would settle in.
#pragma once

#include "sim/i2c_decoder.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class I2cSlave;

// Hands out strictly increasing time stamps: changes that happen "at once" in
// one driver call still get distinct, ordered stamps (1 ns apart), so a trace
// shows them in the order the bus settled.
class TimeCursor {
  public:
    std::uint64_t at(std::uint64_t t) {
        last_ = (started_ && t <= last_) ? last_ + 1 : t;
        started_ = true;
        return last_;
    }
    std::uint64_t last() const { return last_; }

  private:
    std::uint64_t last_ = 0;
    bool started_ = false;
};

// What the master does to one line.
enum class LineDrive { Released, Low, High };

class I2cBus {
  public:
    void addSlave(I2cSlave *slave);
    void removeSlave(I2cSlave *slave);
    const std::vector<I2cSlave *> &slaves() const { return slaves_; }

    // The master's drive of both lines changes; the bus settles.
    void drive(LineDrive scl, LineDrive sda, TimeCursor &clock, std::uint64_t t);
    // The master sampled the lines: stretching slaves count the read, then the
    // bus settles again (a slave may let SCL go).
    void masterSampled(TimeCursor &clock, std::uint64_t t);
    // Power went away: slaves forget their transaction and let go, the lines
    // float up. No edge reaches the slaves or the decoder.
    void powerLoss(TimeCursor &clock, std::uint64_t t);

    bool scl() const { return scl_; }
    bool sda() const { return sda_; }

    // Called after each change of a line, with the new levels.
    std::function<void(bool scl, bool sda, std::uint64_t t)> onChange;

    const BusDecoder &decoder() const { return decoder_; }
    BusDecoder &decoder() { return decoder_; }
    int contentions() const { return contentions_; }
    int simultaneousChanges() const { return simultaneous_; }
    void clearCounters() { contentions_ = simultaneous_ = 0; }

  private:
    void settle(TimeCursor &clock, std::uint64_t t);
    void set(bool scl, bool sda, std::uint64_t t);
    bool slavePullsScl() const;
    bool slavePullsSda() const;

    std::vector<I2cSlave *> slaves_;
    BusDecoder decoder_;
    LineDrive sclDrive_ = LineDrive::Released;
    LineDrive sdaDrive_ = LineDrive::Released;
    bool scl_ = true, sda_ = true;
    bool contending_ = false;
    int contentions_ = 0;
    int simultaneous_ = 0;
};

} // namespace sim
