/*
 * Models the MCP4728's write commands, read-back and EEPROM through the I2cSlave hooks. started
 * puts decoding back in Command mode, and command() turns the first byte into a Mode. writeByte
 * assembles the bytes that follow into two-byte pairs, stores them in input registers and moves
 * them to the outputs through latch. Sequential and single writes mark their channels dirty;
 * stopped copies those to EEPROM and opens one busy window, during which writes are acknowledged
 * but dropped and RDY reads 0.
 */
#include "sim/mcp4728_model.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::uint8_t kRdy = 0x80, kPor = 0x40;
constexpr std::uint8_t kMulti = 0x40, kSequential = 0x50, kSingle = 0x58;
} // namespace

Mcp4728Model::Mcp4728Model(int index)
    : I2cSlave(static_cast<std::uint8_t>(kBaseAddress | (index << 1))), index_(index & 7) {
    factoryReset();
}

void Mcp4728Model::factoryReset() {
    eeprom_.fill(Channel{});
    powerUp();
}

void Mcp4728Model::powerUp() {
    input_ = eeprom_;
    output_ = eeprom_;
    eepromDirty_.fill(false);
    busyUntil_ = 0;
    mode_ = Mode::Command;
}

double Mcp4728Model::volts(int ch) const {
    const Channel &o = output_[ch];
    if (o.pd != 0) return 0.0; // pulled down through its resistor, unloaded
    const double fraction = o.code / 4096.0;
    if (!o.vref) return kVdd * fraction; // gain has no effect on the VDD reference
    // With the internal reference the result is clamped to the supply: code 4095 at gain x2 would
    // be about 4.09 V and reads 3.3 V. On VDD, code 2048 gives 1.65 V.
    return std::min(kVdd, kInternalVref * fraction * (o.gain ? 2 : 1));
}

void Mcp4728Model::latch(int ch, bool update) {
    // The output follows the input only when the caller asks for the update or LDAC is held low.
    if (update || ldacLow_) output_[ch] = input_[ch];
}

void Mcp4728Model::started(bool, std::uint64_t) {
    mode_ = Mode::Command;
    byteInFrame_ = 0;
    readIndex_ = 0;
}

void Mcp4728Model::command(std::uint8_t byte) {
    byteInFrame_ = 0;
    channel_ = (byte >> 1) & 3;
    udac_ = (byte & 1) != 0;
    switch (byte >> 5) {
    case 0b000:
    case 0b001: // fast write: the command byte is already channel A's first byte
        mode_ = Mode::Fast;
        channel_ = 0;
        first_ = byte;
        byteInFrame_ = 1;
        return;
    case 0b010:
        // Masking with F8h drops DAC1, DAC0 and UDAC. So 40h-47h are multi-writes, 50h-57h
        // sequential writes and 58h-5Fh single writes.
        if ((byte & 0xF8) == kMulti)
            mode_ = Mode::Multi;
        else if ((byte & 0xF8) == kSequential)
            mode_ = Mode::Sequential;
        else if ((byte & 0xF8) == kSingle)
            mode_ = Mode::Single;
        else
            mode_ = Mode::Ignore;
        return;
    case 0b100: // reference select, one bit per channel, A in bit 3
        for (int ch = 0; ch < kChannels; ++ch) {
            input_[ch].vref = (byte >> (3 - ch)) & 1;
            latch(ch, true);
        }
        return;
    case 0b110: // gain select
        for (int ch = 0; ch < kChannels; ++ch) {
            input_[ch].gain = (byte >> (3 - ch)) & 1;
            latch(ch, true);
        }
        return;
    case 0b101: // power-down select, A and B here, C and D in the next byte
        input_[0].pd = (byte >> 2) & 3;
        input_[1].pd = byte & 3;
        mode_ = Mode::PowerDown;
        return;
    default: // address-bit programming needs LDAC timing the model does not have
        mode_ = Mode::Ignore;
        return;
    }
}

bool Mcp4728Model::writeByte(std::uint8_t byte, std::uint64_t t) {
    if (busy(t)) return true; // acknowledged, but the part does nothing with it
    switch (mode_) {
    case Mode::Command:
        command(byte);
        break;
    case Mode::Fast:
        if (byteInFrame_ == 0) {
            first_ = byte;
            byteInFrame_ = 1;
            break;
        }
        // In a fast-write pair, PD sits in bits 5-4 of the first byte and D11-D8 in bits 3-0;
        // reference and gain keep their values. After channel D, the next pair wraps round to A.
        input_[channel_].pd = (first_ >> 4) & 3;
        input_[channel_].code = static_cast<std::uint16_t>(((first_ & 0x0F) << 8) | byte);
        latch(channel_, false); // no UDAC bit here: only LDAC moves it to the output
        channel_ = (channel_ + 1) % kChannels;
        byteInFrame_ = 0;
        break;
    case Mode::Multi:
    case Mode::Sequential:
    case Mode::Single: {
        if (byteInFrame_ == 0) {
            first_ = byte;
            byteInFrame_ = 1;
            break;
        }
        Channel &c = input_[channel_];
        // The first byte holds VREF in bit 7, PD in bits 6-5, gain in bit 4 and D11-D8 in bits
        // 3-0.
        c.vref = (first_ & 0x80) != 0;
        c.pd = (first_ >> 5) & 3;
        c.gain = (first_ & 0x10) != 0;
        c.code = static_cast<std::uint16_t>(((first_ & 0x0F) << 8) | byte);
        latch(channel_, !udac_);
        byteInFrame_ = 0;
        // A multi-write may name a new channel after each pair, and a single write stops after one
        // pair. A sequential write fills from the named channel up to D: for example, 54h writes
        // C, then D, and ignores any further bytes.
        if (mode_ == Mode::Multi) {
            mode_ = Mode::Command; // the next byte names the next channel
        } else if (mode_ == Mode::Single) {
            eepromDirty_[channel_] = true;
            mode_ = Mode::Ignore;
        } else {
            eepromDirty_[channel_] = true;
            if (++channel_ >= kChannels) mode_ = Mode::Ignore;
        }
        break;
    }
    case Mode::PowerDown:
        // The second power-down byte carries C in bits 7-6 and D in bits 5-4; all four channels
        // are then updated together.
        input_[2].pd = (byte >> 6) & 3;
        input_[3].pd = (byte >> 4) & 3;
        for (int ch = 0; ch < kChannels; ++ch)
            latch(ch, true);
        mode_ = Mode::Ignore;
        break;
    case Mode::Ignore:
        break;
    }
    return true;
}

std::uint8_t Mcp4728Model::readBackByte(int i, bool busyNow) const {
    const int ch = i / 6;
    const int within = i % 6;
    // Indexes 0-23 give six bytes per channel: three from its input register, then three from its
    // EEPROM. For example, index 9 is channel B's EEPROM status byte.
    const Channel &c = within < 3 ? input_[ch] : eeprom_[ch];
    switch (within % 3) {
    case 0:
        // POR is always reported set; RDY clears while the EEPROM cycle runs.
        return static_cast<std::uint8_t>((busyNow ? 0 : kRdy) | kPor | (ch << 4) | index_);
    case 1:
        return static_cast<std::uint8_t>((c.vref ? 0x80 : 0) | (c.pd << 5) | (c.gain ? 0x10 : 0) |
                                         (c.code >> 8));
    default:
        return static_cast<std::uint8_t>(c.code & 0xFF);
    }
}

std::uint8_t Mcp4728Model::readByte(std::uint64_t t) {
    const std::uint8_t value = readBackByte(readIndex_, busy(t));
    // After 24 bytes the read wraps back to channel A; a new start also resets it to 0.
    readIndex_ = (readIndex_ + 1) % kReadBackBytes;
    return value;
}

void Mcp4728Model::stopped(std::uint64_t t) {
    mode_ = Mode::Command;
    bool any = false;
    for (int ch = 0; ch < kChannels; ++ch) {
        if (!eepromDirty_[ch]) continue;
        // EEPROM takes each input register as it stands at the stop. eepromCycles_ counts stops
        // that wrote anything, not channels written.
        eeprom_[ch] = input_[ch];
        eepromDirty_[ch] = false;
        any = true;
    }
    if (!any) return;
    busyUntil_ = t + kEepromWriteNs;
    ++eepromCycles_;
}

} // namespace sim
