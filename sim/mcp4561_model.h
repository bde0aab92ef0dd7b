// Microchip MCP4561 (MCP454X/456X/464X/466X family data sheet, DS22107): one
// 8-bit potentiometer, 257 wiper positions, non-volatile wiper and EEPROM.
//
// Command byte: AD3-AD0 C1 C0 D9 D8.  C = 00 write (a data byte D7-D0 follows),
// 01 increment, 10 decrement (no data byte), 11 read (the data comes in a read
// transfer). Every byte after a complete command is the next command byte.
//   write:  S 5C 00 80 P              increment: S 5C 04 P
//   read:   S 5C 0C Sr 5D hi lo P     (hi = 0000 000 D8, lo = D7-D0)
// Memory: 00h volatile wiper (R W I D), 02h non-volatile wiper (R W), 04h TCON
// (R W), 05h STATUS (R), 06h-0Fh EEPROM (R W); any other pair is refused: the
// command byte is not acknowledged and the part ignores the bus until the next start.
// A write to non-volatile memory starts an EEPROM cycle at the stop; meanwhile
// the part refuses commands to non-volatile memory and STATUS shows EEWA.
#pragma once

#include "sim/i2c_slave.h"

#include <array>
#include <cstdint>

namespace sim {

class Mcp4561Model : public I2cSlave {
  public:
    static constexpr std::uint8_t kBaseAddress = 0x5C;
    static constexpr int kFullScale = 256;
    // EEPROM write 5 ms typical (10 ms maximum).
    static constexpr std::uint64_t kEepromWriteNs = 5'000'000;

    static constexpr std::uint8_t kWiper0 = 0x00, kNvWiper0 = 0x02, kTcon = 0x04, kStatus = 0x05,
                                  kEepromFirst = 0x06, kEepromLast = 0x0F;
    static constexpr std::uint16_t kFactoryNvWiper = 0x080; // mid-scale
    static constexpr std::uint16_t kTconPowerUp = 0x1FF;    // every terminal connected
    static constexpr std::uint16_t kStatusIdle = 0x1F0;     // reserved bits read 1
    static constexpr std::uint16_t kEewa = 0x002;           // EEPROM write active
    static constexpr std::uint16_t kFactoryEeprom = 0x000;

    explicit Mcp4561Model(int index);

    void powerUp(); // volatile wiper from the non-volatile one, TCON 1FFh
    void factoryReset();

    // --- state ---
    int wiper() const; // the volatile wiper's position, 0-256 (above 256: full scale)
    int nvWiper() const { return nv_[0]; }
    std::uint16_t reg(std::uint8_t address, std::uint64_t t = 0) const; // 9-bit memory
    bool busy(std::uint64_t t) const { return t < busyUntil_; }
    int refusedCommands() const { return refused_; }

  protected:
    bool writeByte(std::uint8_t byte, std::uint64_t t) override;
    std::uint8_t readByte(std::uint64_t t) override;
    void started(bool repeated, std::uint64_t t) override;
    void stopped(std::uint64_t t) override;

  private:
    static bool nonVolatile(std::uint8_t a) { return a == kNvWiper0 || a >= kEepromFirst; }
    bool valid(std::uint8_t address, int op, std::uint64_t t) const;
    void write(std::uint8_t address, std::uint16_t value);

    std::uint16_t wiper0_ = 0;
    std::uint16_t tcon_ = kTconPowerUp;
    // Non-volatile memory: [0] = 02h, [1 + n] = 06h + n.
    std::array<std::uint16_t, 11> nv_{};
    bool nvPending_ = false;
    std::uint64_t busyUntil_ = 0;
    int refused_ = 0;

    // Decoding.
    bool awaitingData_ = false;
    bool readHigh_ = true;
    std::uint8_t address_ = 0; // of the last command: a read transfer returns it
    std::uint8_t d8_ = 0;
};

} // namespace sim
