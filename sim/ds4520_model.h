// Maxim DS4520 "9-Bit I2C Nonvolatile I/O Expander Plus Memory", modelled from
// its data sheet (19-3384).
//
// Memory map:
//   00h-3Fh  user EEPROM (64 bytes)
//   F0h F1h  pull-up enable 0/1   (bit n = pull-up of pin n; F1h bit 0 = pin 8)
//   F2h F3h  I/O control 0/1      (0 = pin pulled low, 1 = open drain off)
//   F4h      configuration        (bit 0 SEE: 0 = F0h-F3h writes also program EEPROM)
//   F8h F9h  I/O status 0/1       (the levels on the pins, read only)
// F0h-F3h are SRAM shadowed EEPROM; F4h is modelled volatile (power-up 00h).
//
//   write: S A0 F2 dd dd P        read: S A0 F8 Sr A1 rd.. P  or  S A0 F8 P  S A1 rd.. P
//
// The address counter wraps inside the 8-byte row it points into (F0-F7, F8-FF, 00-07, ...).
// An EEPROM write cycle starts at the stop; until it ends the chip does not acknowledge.
#pragma once

#include "sim/i2c_slave.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace sim {

class Ds4520Model : public I2cSlave {
  public:
    static constexpr std::uint8_t kBaseAddress = 0xA0;
    static constexpr int kPins = 9;
    static constexpr int kEepromSize = 64;
    // tW is 10 ms typical, 20 ms maximum; the typical figure makes a caller that
    // does not wait long enough visible without being harsher than most parts.
    static constexpr std::uint64_t kEepromWriteNs = 10'000'000;

    // Register addresses.
    static constexpr std::uint8_t kPullup0 = 0xF0, kPullup1 = 0xF1;
    static constexpr std::uint8_t kControl0 = 0xF2, kControl1 = 0xF3;
    static constexpr std::uint8_t kConfig = 0xF4;
    static constexpr std::uint8_t kStatus0 = 0xF8, kStatus1 = 0xF9;
    static constexpr std::uint8_t kSeeBit = 0x01;

    // Factory state: pull-ups off and every output off, so an unprogrammed
    // part leaves its pins to the board; user EEPROM erased to 00h.
    static constexpr std::uint8_t kFactoryPullup = 0x00;
    static constexpr std::uint8_t kFactoryControl0 = 0xFF, kFactoryControl1 = 0x01;
    static constexpr std::uint8_t kFactoryUserByte = 0x00;

    // Called with the new pin levels (bits 0-8) and the time whenever they change.
    using PinListener = std::function<void(std::uint16_t levels, std::uint64_t t)>;

    explicit Ds4520Model(int index);

    // Every register back from EEPROM, F4h cleared, no write cycle pending.
    void powerUp();
    // Back to the factory EEPROM contents, then power up.
    void factoryReset();

    // What the board puts on a pin that the chip neither pulls low nor pulls up
    // (an outside pull-up or a driven line). Default: high on every pin.
    void setBoardLevel(int pin, bool high, std::uint64_t t = 0);
    bool boardLevel(int pin) const { return (boardLevels_ >> pin) & 1; }

    // --- state, for tests and the instrument view ---
    std::uint8_t reg(std::uint8_t address) const; // as a read at that address would give
    std::span<const std::uint8_t> eeprom() const; // user EEPROM 00h-3Fh
    // The EEPROM copy behind F0h-F3h (index 0-3).
    std::uint8_t shadowEeprom(int i) const { return shadow_[i]; }
    std::uint16_t pinLevels() const;
    bool pin(int n) const { return (pinLevels() >> n) & 1; }
    bool busy(std::uint64_t t) const { return t < busyUntil_; }
    int eepromCycles() const { return eepromCycles_; } // write cycles started

    void setPinListener(PinListener listener) { listener_ = std::move(listener); }

  protected:
    bool acceptAddress(bool read, std::uint64_t t) override;
    bool writeByte(std::uint8_t byte, std::uint64_t t) override;
    std::uint8_t readByte(std::uint64_t t) override;
    void started(bool repeated, std::uint64_t t) override;
    void stopped(std::uint64_t t) override;

  private:
    void store(std::uint8_t address, std::uint8_t value, std::uint64_t t);
    void advance();
    void notifyIfChanged(std::uint64_t t);

    std::array<std::uint8_t, kEepromSize> user_{};
    std::array<std::uint8_t, 4> shadow_{}; // EEPROM behind F0h-F3h
    std::array<std::uint8_t, 4> sram_{};   // F0h-F3h as the pins see them
    std::uint8_t config_ = 0;
    std::uint8_t pointer_ = 0;
    bool gotPointer_ = false; // the first byte of a write sets the pointer
    bool eepromPending_ = false;
    std::uint64_t busyUntil_ = 0;
    int eepromCycles_ = 0;
    std::uint16_t boardLevels_ = 0x1FF;
    std::uint16_t lastLevels_ = 0;
    PinListener listener_;
};

} // namespace sim
