#include "sim/bridge.h"

namespace sim {

namespace {
constexpr std::uint8_t kScl = 0x01;
constexpr std::uint8_t kSda = 0x02;
constexpr std::uint8_t kBusPins = kScl | kSda;
} // namespace

Bridge::Bridge(const DeviceSpec &info, bool withBus) : info_(info) {
    if (withBus) {
        bus_ = std::make_unique<I2cBus>();
        bus_->onChange = [this](bool, bool, std::uint64_t t) { vcd_.record(pins(), t); };
    }
    vcd_.restart(pins(), 0);
}

std::uint64_t Bridge::bytePeriod() const {
    const std::uint64_t rate = std::uint64_t{baud_ ? baud_ : 9600} * 16;
    const std::uint64_t ns = 1'000'000'000ull / rate;
    return ns ? ns : 1;
}

std::uint8_t Bridge::ownPins() const {
    // Driven pins show the latch; inputs float up on the internal pull-ups.
    const std::uint8_t driven = mode_ == FT_BITMODE_RESET ? 0 : mask_;
    return static_cast<std::uint8_t>((latch_ & driven) | ~driven);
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
    const std::uint8_t driven = mode_ == FT_BITMODE_RESET ? 0 : mask_;
    auto lineDrive = [&](std::uint8_t bit) {
        if (!(driven & bit)) return LineDrive::Released;
        return (latch_ & bit) ? LineDrive::High : LineDrive::Low;
    };
    bus_->drive(lineDrive(kScl), lineDrive(kSda), clock_, t);
}

void Bridge::letGo() {
    open_ = false;
    mode_ = FT_BITMODE_RESET;
    mask_ = 0;
    latch_ = 0;
}

void Bridge::attach(std::uint64_t t) {
    attached_ = true;
    letGo();
    baud_ = 9600;
    apply(t);
}

void Bridge::detach(std::uint64_t t) {
    attached_ = false;
    letGo();
    if (bus_) bus_->powerLoss(clock_, t);
    apply(t);
}

void Bridge::portReset(std::uint64_t t) {
    letGo();
    apply(t);
}

void Bridge::setBitMode(std::uint8_t mask, std::uint8_t mode, std::uint64_t t) {
    mask_ = mask;
    mode_ = mode;
    apply(t);
}

std::uint64_t Bridge::write(std::span<const std::uint8_t> bytes, std::uint64_t t) {
    std::uint64_t at = t;
    const std::uint64_t period = bytePeriod();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        at = t + i * period;
        if (mode_ == FT_BITMODE_RESET) continue;
        latch_ = bytes[i];
        apply(at);
    }
    return at;
}

std::uint8_t Bridge::readPins(std::uint64_t t) {
    const std::uint8_t levels = pins();
    if (bus_) bus_->masterSampled(clock_, t);
    return levels;
}

} // namespace sim
