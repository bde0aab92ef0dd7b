#include "sim/ds4520_model.h"

namespace sim {

namespace {
constexpr std::uint8_t kUserEnd = 0x40;
constexpr bool isShadowed(std::uint8_t a) {
    return a >= 0xF0 && a <= 0xF3;
}
} // namespace

Ds4520Model::Ds4520Model(int index)
    : I2cSlave(static_cast<std::uint8_t>(kBaseAddress | (index << 1))) {
    factoryReset();
}

void Ds4520Model::factoryReset() {
    user_.fill(kFactoryUserByte);
    shadow_ = {kFactoryPullup, kFactoryPullup, kFactoryControl0, kFactoryControl1};
    powerUp();
}

void Ds4520Model::powerUp() {
    sram_ = shadow_;
    config_ = 0;
    pointer_ = 0;
    gotPointer_ = false;
    eepromPending_ = false;
    busyUntil_ = 0;
    // A restart is not a change seen on a running board: take the levels silently.
    lastLevels_ = pinLevels();
}

void Ds4520Model::setBoardLevel(int pin, bool high, std::uint64_t t) {
    if (pin < 0 || pin >= kPins) return;
    const auto bit = static_cast<std::uint16_t>(1u << pin);
    boardLevels_ = high ? (boardLevels_ | bit) : (boardLevels_ & ~bit);
    notifyIfChanged(t);
}

std::uint16_t Ds4520Model::pinLevels() const {
    const unsigned pullup = sram_[0] | ((sram_[1] & 1u) << 8);
    const unsigned released = sram_[2] | ((sram_[3] & 1u) << 8);
    // Low when the output transistor is on; a released pin is high through its
    // own pull-up, else it shows whatever the board puts on it.
    const unsigned levels = released & (pullup | boardLevels_);
    return static_cast<std::uint16_t>(levels & 0x1FF);
}

std::span<const std::uint8_t> Ds4520Model::eeprom() const {
    return user_;
}

std::uint8_t Ds4520Model::reg(std::uint8_t a) const {
    if (a < kUserEnd) return user_[a];
    if (isShadowed(a)) return sram_[a - kPullup0];
    if (a == kConfig) return config_;
    if (a == kStatus0) return static_cast<std::uint8_t>(pinLevels() & 0xFF);
    if (a == kStatus1) return static_cast<std::uint8_t>(pinLevels() >> 8);
    return 0x00; // reserved
}

void Ds4520Model::notifyIfChanged(std::uint64_t t) {
    const std::uint16_t levels = pinLevels();
    if (levels == lastLevels_) return;
    lastLevels_ = levels;
    if (listener_) listener_(levels, t);
}

bool Ds4520Model::acceptAddress(bool, std::uint64_t t) {
    // During an EEPROM write cycle the part ignores its address entirely.
    return !busy(t);
}

void Ds4520Model::started(bool, std::uint64_t) {
    gotPointer_ = false;
}

void Ds4520Model::advance() {
    pointer_ = static_cast<std::uint8_t>((pointer_ & 0xF8) | ((pointer_ + 1) & 0x07));
}

void Ds4520Model::store(std::uint8_t a, std::uint8_t value, std::uint64_t t) {
    if (a < kUserEnd) {
        user_[a] = value;
        eepromPending_ = true;
    } else if (isShadowed(a)) {
        sram_[a - kPullup0] = value;
        if (!(config_ & kSeeBit)) {
            shadow_[a - kPullup0] = value;
            eepromPending_ = true;
        }
        notifyIfChanged(t);
    } else if (a == kConfig) {
        config_ = value;
    }
    // F8h/F9h are read only; reserved locations take nothing.
}

bool Ds4520Model::writeByte(std::uint8_t byte, std::uint64_t t) {
    if (!gotPointer_) {
        pointer_ = byte;
        gotPointer_ = true;
        return true;
    }
    store(pointer_, byte, t);
    advance();
    return true;
}

std::uint8_t Ds4520Model::readByte(std::uint64_t) {
    const std::uint8_t value = reg(pointer_);
    advance();
    return value;
}

void Ds4520Model::stopped(std::uint64_t t) {
    if (!eepromPending_) return;
    eepromPending_ = false;
    busyUntil_ = t + kEepromWriteNs;
    ++eepromCycles_;
}

} // namespace sim
