/*
 * Decodes MCP4561 commands through the I2cSlave byte hooks. writeByte takes each byte either as
 * the data byte of a pending write or as a new command: it splits out address, operation and D8,
 * checks them with valid, then applies them through write or the increment and decrement steps.
 * readByte serves the last command's location as alternating high and low bytes. A non-volatile
 * write only sets nvPending_; stopped turns that into a busy window during which valid refuses
 * non-volatile addresses.
 */
#include "sim/mcp4561_model.h"

#include <algorithm>

namespace sim {

namespace {
enum Op { kWrite = 0, kIncrement = 1, kDecrement = 2, kRead = 3 };

int nvIndex(std::uint8_t a) {
    // 02h maps to slot 0 and 06h-0Fh to slots 1-10; for example, 09h gives 1 + 9 - 6 = 4. Callers
    // pass only these addresses.
    return a == Mcp4561Model::kNvWiper0 ? 0 : 1 + a - 0x06;
}
} // namespace

Mcp4561Model::Mcp4561Model(int index)
    : I2cSlave(static_cast<std::uint8_t>(kBaseAddress | ((index & 1) << 1))) {
    factoryReset();
}

void Mcp4561Model::factoryReset() {
    nv_.fill(kFactoryEeprom);
    nv_[0] = kFactoryNvWiper;
    powerUp();
}

void Mcp4561Model::powerUp() {
    wiper0_ = nv_[0];
    tcon_ = kTconPowerUp;
    nvPending_ = false;
    busyUntil_ = 0;
    awaitingData_ = false;
    // With no command received since power-up, a read transfer returns the volatile wiper at 00h.
    address_ = 0;
}

int Mcp4561Model::wiper() const {
    return std::min<int>(wiper0_, kFullScale);
}

std::uint16_t Mcp4561Model::reg(std::uint8_t a, std::uint64_t t) const {
    switch (a) {
    case kWiper0:
        return wiper0_;
    case kTcon:
        return tcon_;
    case kStatus:
        return busy(t) ? kStatusIdle | kEewa : kStatusIdle;
    default:
        break;
    }
    if (a == kNvWiper0 || (a >= kEepromFirst && a <= kEepromLast)) return nv_[nvIndex(a)];
    return 0;
}

bool Mcp4561Model::valid(std::uint8_t a, int op, std::uint64_t t) const {
    // While the EEPROM is busy, every operation on 02h and 06h-0Fh is refused, reads included.
    if (nonVolatile(a) && busy(t)) return false;
    switch (a) {
    case kWiper0:
        return true;
    case kStatus:
        return op == kRead;
    case kNvWiper0:
    case kTcon:
        return op == kWrite || op == kRead;
    default:
        // Below 06h only 01h and 03h reach this branch, and the 4-bit address cannot exceed 0Fh.
        return a >= kEepromFirst && (op == kWrite || op == kRead);
    }
}

void Mcp4561Model::write(std::uint8_t a, std::uint16_t value) {
    // Values are 9 bits: D8 from the command byte above the data byte. For example, command 01h
    // (D8 = 1) with data 00h gives 100h, which is full scale.
    value &= 0x1FF;
    if (a == kWiper0)
        wiper0_ = value;
    else if (a == kTcon)
        tcon_ = value;
    else {
        nv_[nvIndex(a)] = value;
        nvPending_ = true;
    }
}

void Mcp4561Model::started(bool, std::uint64_t) {
    awaitingData_ = false;
    readHigh_ = true;
}

bool Mcp4561Model::writeByte(std::uint8_t byte, std::uint64_t t) {
    if (awaitingData_) {
        awaitingData_ = false;
        write(address_, static_cast<std::uint16_t>((d8_ << 8) | byte));
        return true;
    }
    // Bits 7-4 are the address, bits 3-2 the operation and bit 0 is D8; bit 1 is not used. For
    // example, 0Ch is a read of address 0.
    const auto a = static_cast<std::uint8_t>(byte >> 4);
    const int op = (byte >> 2) & 3;
    if (!valid(a, op, t)) {
        ++refused_;
        return false; // the base ignores everything up to the next start
    }
    address_ = a;
    d8_ = byte & 1;
    switch (op) {
    case kWrite:
        awaitingData_ = true;
        break;
    case kIncrement:
        // Steps stop at the ends of the resistor; a value above full scale counts as full scale.
        if (wiper0_ < kFullScale) ++wiper0_;
        break;
    case kDecrement:
        if (wiper0_ > kFullScale)
            wiper0_ = kFullScale - 1;
        else if (wiper0_ > 0)
            --wiper0_;
        break;
    case kRead:
        readHigh_ = true;
        break;
    }
    return true;
}

std::uint8_t Mcp4561Model::readByte(std::uint64_t t) {
    const std::uint16_t value = reg(address_, t);
    const bool high = readHigh_;
    readHigh_ = !readHigh_; // a longer read repeats the same location
    return high ? static_cast<std::uint8_t>(value >> 8) : static_cast<std::uint8_t>(value);
}

void Mcp4561Model::stopped(std::uint64_t t) {
    awaitingData_ = false;
    if (!nvPending_) return;
    nvPending_ = false;
    busyUntil_ = t + kEepromWriteNs;
}

} // namespace sim
