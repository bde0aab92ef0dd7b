#include "sim/bridge.h"

#include <algorithm>

namespace sim {

namespace {
// The I2C bus on the instrument's bridge.
constexpr std::uint8_t kScl = 0x01;
constexpr std::uint8_t kSda = 0x02;
constexpr std::uint8_t kBusPins = kScl | kSda;
// The UART's outputs among D0-D7 (the other five are its inputs).
constexpr std::uint8_t kTxd = 0x01;
constexpr std::uint8_t kRts = 0x04; // RTS#, active low
constexpr std::uint8_t kDtr = 0x10; // DTR#, active low
constexpr std::uint8_t kSerialOutputs = kTxd | kRts | kDtr;
// A serial frame: start bit, eight data bits, stop bit.
constexpr int kFrameBits = 10;
constexpr std::uint32_t kPowerUpBaud = 9600;
} // namespace

Bridge::Bridge(const DeviceInfo &info, bool withBus) : info_(info) {
    setPeriods();
    if (withBus) {
        bus_ = std::make_unique<I2cBus>();
        bus_->onChange = [this](bool, bool, std::uint64_t t) { vcd_.record(pins(), t); };
    }
    vcd_.restart(pins(), 0);
}

void Bridge::setPeriods() {
    // Worked out once per rate: they are asked for on every byte.
    const std::uint64_t baud = baud_ ? baud_ : kPowerUpBaud;
    bytePeriod_ = std::max<std::uint64_t>(1'000'000'000ull / (baud * 16), 1);
    bitTime_ = std::max<std::uint64_t>(1'000'000'000ull / baud, 1);
}

std::uint64_t Bridge::byteTime() const {
    return mode_ == FT_BITMODE_RESET ? kFrameBits * bitTime_ : bytePeriod_;
}

std::uint8_t Bridge::drivenPins() const {
    if (!attached_) return 0; // without power the chip drives nothing
    return mode_ == FT_BITMODE_RESET ? kSerialOutputs : mask_;
}

std::uint8_t Bridge::outputLevels() const {
    if (mode_ != FT_BITMODE_RESET) return latch_;
    return static_cast<std::uint8_t>((txd_ ? kTxd : 0) | (rts_ ? 0 : kRts) | (dtr_ ? 0 : kDtr));
}

std::uint8_t Bridge::ownPins() const {
    // Driven pins show their output level; inputs float up on the internal pull-ups.
    const std::uint8_t driven = drivenPins();
    return static_cast<std::uint8_t>((outputLevels() & driven) | ~driven);
}

std::uint8_t Bridge::pins() const {
    std::uint8_t levels = ownPins();
    if (bus_) {
        levels = static_cast<std::uint8_t>((levels & ~kBusPins) | (bus_->scl() ? kScl : 0) |
                                           (bus_->sda() ? kSda : 0));
    }
    return levels;
}

void Bridge::apply(std::uint64_t t) {
    // The pins off the bus change first, at the call's moment; the bus lines
    // then settle one at a time, each change recorded as it happens.
    if (pins() != vcd_.last()) vcd_.record(pins(), clock_.at(t));
    if (!bus_) return;
    const std::uint8_t driven = drivenPins();
    const std::uint8_t levels = outputLevels();
    auto lineDrive = [&](std::uint8_t bit) {
        if (!(driven & bit)) return LineDrive::Released;
        return (levels & bit) ? LineDrive::High : LineDrive::Low;
    };
    bus_->drive(lineDrive(kScl), lineDrive(kSda), clock_, t);
}

void Bridge::pushSample(std::uint8_t levels) {
    toHost_[(toHostHead_ + toHostCount_) % kToHostBuffer] = levels;
    ++toHostCount_;
}

void Bridge::sampleAsync(std::uint64_t t) {
    if (t <= sampledTo_) return;
    if (toHostCount_ == kToHostBuffer) {
        // Nothing is being sampled: the count starts afresh from t.
        sampledTo_ = t;
        return;
    }
    // The pins held still since the last catch-up (every change catches up
    // first), so every sample since then reads the present levels.
    const std::uint64_t period = bytePeriod_;
    const std::uint64_t due = (t - sampledTo_) / period;
    const std::uint64_t n = std::min<std::uint64_t>(due, kToHostBuffer - toHostCount_);
    const std::uint8_t levels = pins();
    for (std::uint64_t i = 0; i < n; ++i)
        pushSample(levels);
    sampledTo_ = toHostCount_ == kToHostBuffer ? t : sampledTo_ + n * period;
}

void Bridge::letGo(std::uint64_t t) {
    open_ = false;
    mode_ = FT_BITMODE_RESET;
    mask_ = 0;
    latch_ = 0;
    txd_ = true;
    dtr_ = rts_ = false;
    toHostHead_ = toHostCount_ = 0;
    sampledTo_ = t;
}

void Bridge::attach(std::uint64_t t) {
    attached_ = true;
    letGo(t);
    baud_ = kPowerUpBaud;
    setPeriods();
    apply(t);
}

void Bridge::detach(std::uint64_t t) {
    attached_ = false;
    letGo(t);
    if (bus_) bus_->powerLoss(clock_, t);
    apply(t);
}

void Bridge::portReset(std::uint64_t t) {
    letGo(t);
    apply(t);
}

void Bridge::setBaudRate(std::uint32_t baud, std::uint64_t t) {
    sampleUntil(t);
    baud_ = baud;
    setPeriods();
}

void Bridge::setDtr(bool asserted, std::uint64_t t) {
    sampleUntil(t);
    dtr_ = asserted;
    apply(t);
}

void Bridge::setRts(bool asserted, std::uint64_t t) {
    sampleUntil(t);
    rts_ = asserted;
    apply(t);
}

void Bridge::serialReset(std::uint64_t t) {
    purgeToHost(t);
    dtr_ = rts_ = false;
    apply(t);
}

void Bridge::setBitMode(std::uint8_t mask, std::uint8_t mode, std::uint64_t t) {
    sampleUntil(t);
    mask_ = mask;
    mode_ = mode;
    sampledTo_ = t;
    apply(t);
}

Bridge::Clocked Bridge::write(std::span<const std::uint8_t> bytes, std::uint64_t t) {
    Clocked done{0, t};
    const std::uint64_t step = byteTime();
    for (const std::uint8_t byte : bytes) {
        const std::uint64_t at = t + done.taken * step;
        sampleUntil(at);
        if (mode_ == FT_BITMODE_RESET) {
            // A frame on TXD: start bit, data bits from bit 0, stop bit.
            const std::uint64_t bit = bitTime_;
            for (int i = 0; i < kFrameBits; ++i) {
                txd_ = i == 0 ? false : i == kFrameBits - 1 ? true : ((byte >> (i - 1)) & 1) != 0;
                done.last = at + i * bit;
                apply(done.last);
            }
        } else {
            if (mode_ == FT_BITMODE_SYNC_BITBANG) {
                if (toHostCount_ == kToHostBuffer) break;
                pushSample(pins());
            }
            latch_ = byte;
            done.last = at;
            apply(at);
        }
        ++done.taken;
    }
    return done;
}

std::uint8_t Bridge::readPins(std::uint64_t t) {
    sampleUntil(t);
    const std::uint8_t levels = pins();
    if (bus_) bus_->masterSampled(clock_, t);
    return levels;
}

std::size_t Bridge::toHostCount(std::uint64_t t) {
    sampleUntil(t);
    return toHostCount_;
}

std::size_t Bridge::takeSamples(std::span<std::uint8_t> out, std::uint64_t t) {
    sampleUntil(t);
    const std::size_t n = std::min(out.size(), toHostCount_);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = toHost_[toHostHead_];
        toHostHead_ = (toHostHead_ + 1) % kToHostBuffer;
    }
    toHostCount_ -= n;
    return n;
}

void Bridge::purgeToHost(std::uint64_t t) {
    sampleUntil(t);
    toHostHead_ = toHostCount_ = 0;
}

} // namespace sim
