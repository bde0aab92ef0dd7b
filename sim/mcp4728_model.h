// Microchip MCP4728 "12-Bit, Quad Digital-to-Analog Converter with EEPROM
// Memory", modelled from its data sheet (DS22187).
//
// Write commands (first byte after the address):
//   00 PD1 PD0 D11-D8, D7-D0 (x4, A..D)         fast write: input registers only
//   0100 0 DAC1 DAC0 UDAC, VREF PD1 PD0 Gx D11-D8, D7-D0 (repeatable)
//                                               multi-write: input registers only
//   0101 0 DAC1 DAC0 UDAC, then pairs for DAC..D sequential write: + EEPROM at stop
//   0101 1 DAC1 DAC0 UDAC, one pair             single write: + EEPROM at stop
//   100x VA VB VC VD | 110x GA GB GC GD         reference / gain select
//   101x PD1A PD0A PD1B PD0B, PD1C PD0C PD1D PD0D xxxx   power-down select
// Read (S C1 rd..): for A..D, three bytes of the input register then three of
// its EEPROM: RDY/BSY POR DAC1 DAC0 0 A2 A1 A0 | VREF PD1 PD0 Gx D11-D8 | D7-D0.
//
// An input register reaches the output after the last acknowledge of its data
// when UDAC is 0 or the LDAC pin is low. The EEPROM write cycle starts at the
// stop; RDY/BSY reads 0 until it ends and write commands meanwhile are ignored.
#pragma once

#include "sim/i2c_slave.h"

#include <array>
#include <cstdint>

namespace sim {

class Mcp4728Model : public I2cSlave {
  public:
    static constexpr std::uint8_t kBaseAddress = 0xC0;
    static constexpr int kChannels = 4;
    // EEPROM write 25 ms typical (50 ms maximum).
    static constexpr std::uint64_t kEepromWriteNs = 25'000'000;
    static constexpr double kVdd = 3.3;            // the board's supply, VREF = 0
    static constexpr double kInternalVref = 2.048; // VREF = 1
    static constexpr int kReadBackBytes = 24;

    // One channel's settings, as held by the input, output and EEPROM registers.
    struct Channel {
        std::uint16_t code = 0; // 0-4095
        bool vref = false;      // false = VDD, true = internal 2.048 V
        std::uint8_t pd = 0;    // 0 normal, 1/2/3 pulled down through 1k/100k/500k
        bool gain = false;      // false = x1, true = x2 (internal reference only)
        bool operator==(const Channel &) const = default;
    };

    explicit Mcp4728Model(int index);

    // Input and output registers from EEPROM, not busy.
    void powerUp();
    // Factory EEPROM (code 0, VDD reference, normal, gain x1), then power up.
    void factoryReset();

    // The board's LDAC level: high (inactive, the default) leaves the update to UDAC.
    void setLdacLow(bool low) { ldacLow_ = low; }

    // --- state ---
    const Channel &input(int ch) const { return input_[ch]; }
    const Channel &output(int ch) const { return output_[ch]; }
    const Channel &eepromChannel(int ch) const { return eeprom_[ch]; }
    int code(int ch) const { return input_[ch].code; }
    int eepromCode(int ch) const { return eeprom_[ch].code; }
    double volts(int ch) const; // the output pin, unloaded
    bool busy(std::uint64_t t) const { return t < busyUntil_; }
    int eepromCycles() const { return eepromCycles_; }

  protected:
    bool writeByte(std::uint8_t byte, std::uint64_t t) override;
    std::uint8_t readByte(std::uint64_t t) override;
    void started(bool repeated, std::uint64_t t) override;
    void stopped(std::uint64_t t) override;

  private:
    enum class Mode { Command, Fast, Multi, Sequential, Single, PowerDown, Ignore };
    void command(std::uint8_t byte);
    void latch(int ch, bool update);
    std::uint8_t readBackByte(int i, bool busyNow) const;

    int index_;
    std::array<Channel, kChannels> input_{}, output_{}, eeprom_{};
    std::array<bool, kChannels> eepromDirty_{};
    bool ldacLow_ = false;
    std::uint64_t busyUntil_ = 0;
    int eepromCycles_ = 0;

    // Write decoding.
    Mode mode_ = Mode::Command;
    int channel_ = 0;
    bool udac_ = false;
    int byteInFrame_ = 0;
    std::uint8_t first_ = 0; // first data byte of a pair
    int readIndex_ = 0;
};

} // namespace sim
