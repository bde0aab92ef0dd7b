// The instrument's board: the chips on its I2C bus, and the instrument view
// derived from their pins and registers.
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

    Ds4520Model &ds4520(int index);   // 0, 1 or 3
    Mcp4728Model &mcp4728(int index); // 0 or 1
    Mcp4561Model &mcp4561(int index); // 0 or 1

    // What the instrument does with its pins at simulated time now.
    InstrumentView view(std::uint64_t now) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
