#include "sim/i2c_bus.h"

#include "sim/i2c_slave.h"

#include <algorithm>

namespace sim {

namespace {
// More rounds than any slave needs to answer an edge; a bus still moving after
// that would be a model fault, and stopping beats hanging the test.
constexpr int kMaxSettleRounds = 64;
} // namespace

void I2cBus::addSlave(I2cSlave *slave) {
    if (slave && std::find(slaves_.begin(), slaves_.end(), slave) == slaves_.end())
        slaves_.push_back(slave);
}

void I2cBus::removeSlave(I2cSlave *slave) {
    std::erase(slaves_, slave);
}

bool I2cBus::slavePullsScl() const {
    return std::any_of(slaves_.begin(), slaves_.end(),
                       [](const I2cSlave *s) { return s->pullsSclLow(); });
}

bool I2cBus::slavePullsSda() const {
    return std::any_of(slaves_.begin(), slaves_.end(),
                       [](const I2cSlave *s) { return s->pullsSdaLow(); });
}

void I2cBus::drive(LineDrive scl, LineDrive sda, TimeCursor &clock, std::uint64_t t) {
    const bool masterLetSclGo = sclDrive_ == LineDrive::Low && scl != LineDrive::Low;
    sclDrive_ = scl;
    sdaDrive_ = sda;
    // A stretching slave grabs the clock the moment the master lets go of it,
    // before the line can rise.
    if (masterLetSclGo)
        for (I2cSlave *s : slaves_)
            s->masterReleasedScl();
    settle(clock, t);
}

void I2cBus::masterSampled(TimeCursor &clock, std::uint64_t t) {
    for (I2cSlave *s : slaves_)
        s->pinRead();
    settle(clock, t);
}

void I2cBus::powerLoss(TimeCursor &clock, std::uint64_t t) {
    for (I2cSlave *s : slaves_)
        s->busReset();
    decoder_.resetState();
    sclDrive_ = sdaDrive_ = LineDrive::Released;
    contending_ = false;
    if (!scl_ || !sda_) {
        scl_ = sda_ = true;
        if (onChange) onChange(scl_, sda_, clock.at(t));
    }
    decoder_.setLevels(true, true);
}

void I2cBus::set(bool scl, bool sda, std::uint64_t t) {
    scl_ = scl;
    sda_ = sda;
    decoder_.lines(scl, sda, t);
    if (onChange) onChange(scl, sda, t);
    // By index, not by iterator or copy: this runs on every line change, and a
    // hook that did add or remove a slave could not leave a dangling iterator.
    for (std::size_t i = 0; i < slaves_.size(); ++i)
        slaves_[i]->lines(scl, sda, t);
}

void I2cBus::settle(TimeCursor &clock, std::uint64_t t) {
    bool countedBoth = false;
    for (int round = 0; round < kMaxSettleRounds; ++round) {
        const bool sclPulled = slavePullsScl();
        const bool sdaPulled = slavePullsSda();
        const bool contending = (sclDrive_ == LineDrive::High && sclPulled) ||
                                (sdaDrive_ == LineDrive::High && sdaPulled);
        if (contending && !contending_) ++contentions_;
        contending_ = contending;

        // A push-pull high and a chip's low: the low wins on the wire (the chip's
        // output transistor sinks more than the bridge sources); the fault is counted.
        const bool scl = !(sclDrive_ == LineDrive::Low || sclPulled);
        const bool sda = !(sdaDrive_ == LineDrive::Low || sdaPulled);
        if (scl == scl_ && sda == sda_) return;
        if (scl != scl_ && sda != sda_) {
            if (!countedBoth) ++simultaneous_;
            countedBoth = true;
            // Data settles before a rising clock and after a falling one, so that
            // the pair is never read as a start or stop condition.
            if (scl) {
                set(scl_, sda, clock.at(t));
                continue;
            }
            set(scl, sda_, clock.at(t));
            continue;
        }
        set(scl, sda, clock.at(t));
    }
}

} // namespace sim
