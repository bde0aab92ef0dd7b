// The instrument's board: the chips on its I2C bus, and the instrument view
// derived from their pins and registers.
//
// The board's own wiring, as far as the view reads it:
//   expander 0  pins 0, 2-6 clock path (VCO band select), pin 7 generator reset (low pulse)
//   expander 1  pins 0-7 divider port (half the ratio, 0 = 512), pin 8 pattern (low PRBS15)
//   expander 3  pins 0-3 clock path, pin 4/5/6 output stages 2622/2611/2633 (high = on)
// Lines the expanders leave released without pull-up sit high on this board
// (each expander's setBoardLevel changes that per pin; released to a low level,
// bands 1 and 2 look like 6 and 7 to the instrument, and the lower band is reported).
#pragma once

#include "sim/sim.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

class Ds4520Model;
class Mcp4728Model;
class Mcp4561Model;

class Board {
  public:
    Board();
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // The chips, for the bus to attach: DS4520 at 0, 1, 3; MCP4728 at 0, 1; MCP4561 at 0, 1.
    std::vector<I2cSlave *> slaves();

    // Other indexes throw std::out_of_range.
    Ds4520Model &ds4520(int index);   // 0, 1 or 3
    Mcp4728Model &mcp4728(int index); // 0 or 1
    Mcp4561Model &mcp4561(int index); // 0 or 1
    const Ds4520Model &ds4520(int index) const;
    const Mcp4728Model &mcp4728(int index) const;
    const Mcp4561Model &mcp4561(int index) const;

    // The instrument is powered from USB: plugging it in again restarts every
    // chip from its EEPROM. Counters and the pin history are kept.
    void powerUp();

    // The board's own supply, apart from the bridge's USB power: switched off,
    // every chip is silent (no acknowledge, SDA left to the pull-up); switched
    // on, every chip answers again, restarted at its power-up values. A chip a
    // test made absent on its own answers again after a switch-on too.
    void setPowered(bool on);
    bool powered() const;

    // What the instrument does with its pins at simulated time now.
    InstrumentView view(std::uint64_t now) const;

    // Every change of an expander's pin levels, in order (device index, levels
    // of pins 0-8, simulated time).
    struct PinChange {
        int device;
        std::uint16_t levels;
        std::uint64_t t;
    };
    const std::vector<PinChange> &pinHistory() const;
    void clearPinHistory();
    int resetPulses() const;
    std::uint64_t lastResetWidthNs() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
