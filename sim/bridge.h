// An FT232R-like USB bridge in bit-bang mode, at pin level.
//
// It knows what the chip knows: whether it is attached, its USB identity
// (description, serial number, VID/PID, bcdDevice), whether a host has it open,
// the baud rate, the bit mode (0 reset, 1 asynchronous bit-bang, 4 synchronous
// bit-bang), the direction mask and the output latch. A pin whose mask bit is
// set drives the latch level push-pull; any other pin is an input. In reset mode
// every pin is an input. An input with nothing on it reads 1 (the chip's
// internal pull-ups).
//
// The instrument's bridge carries an I2C bus (withBus): D0 is SCL and D1 is SDA,
// open drain with pull-ups, shared with the board's chips (see I2cBus).
//
// The class stands alone: it does not know the D2XX functions, handles or the
// simulated clock; every operation takes the simulated time (ns) at which it
// happens. The simulated D2XX functions (sim/d2xx_sim.cpp, through World) drive
// it, and so can a USB-level emulator: attach the board's chips with
// bus()->addSlave(...), call setBitMode / write / readPins as the requests
// arrive, and call Board::powerUp() yourself after attach() when the board loses
// power with the bridge.
#pragma once

#include "sim/i2c_bus.h"
#include "sim/sim.h"
#include "sim/vcd.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace sim {

class Bridge {
  public:
    Bridge(const DeviceSpec &info, bool withBus);
    Bridge(const Bridge &) = delete;
    Bridge &operator=(const Bridge &) = delete;

    // --- identity -----------------------------------------------------------------
    const std::string &description() const { return info_.description; }
    const std::string &serial() const { return info_.serial; }
    std::uint16_t vid() const { return info_.vid; }
    std::uint16_t pid() const { return info_.pid; }
    std::uint16_t bcdDevice() const { return info_.bcdDevice; }

    // --- USB presence -------------------------------------------------------------
    bool attached() const { return attached_; }
    // Plugged in: powered up in reset mode, all pins inputs, not open.
    void attach(std::uint64_t t);
    // Pulled out: everything it drove lets go, the bus loses power.
    void detach(std::uint64_t t);
    // USB port reset: back to reset mode with all pins inputs, no longer open.
    void portReset(std::uint64_t t);

    bool isOpen() const { return open_; }
    void setOpen(bool open) { open_ = open; }

    // --- the chip's settings ------------------------------------------------------
    std::uint32_t baudRate() const { return baud_; }
    void setBaudRate(std::uint32_t baud) { baud_ = baud; }
    // Time between two bytes of one write reaching the pins: the bit-bang clock
    // runs at 16 times the baud rate.
    std::uint64_t bytePeriod() const;
    std::uint8_t bitMode() const { return mode_; }
    std::uint8_t directionMask() const { return mask_; }
    std::uint8_t latch() const { return latch_; }

    // --- pins ---------------------------------------------------------------------
    void setBitMode(std::uint8_t mask, std::uint8_t mode, std::uint64_t t);
    // Each byte becomes the output latch in turn, one bytePeriod() apart from t on
    // (in reset mode the bytes leave on the serial line and the pins keep still).
    // Returns the time of the last byte.
    std::uint64_t write(std::span<const std::uint8_t> bytes, std::uint64_t t);
    // The real levels of D0-D7 at t, as the chip samples them; the sample counts
    // as a read for a slave that stretches the clock.
    std::uint8_t readPins(std::uint64_t t);
    // The levels now, without touching anything.
    std::uint8_t pins() const;

    // --- the instrument's bus and the trace of the pins ---------------------------
    I2cBus *bus() { return bus_.get(); }
    const I2cBus *bus() const { return bus_.get(); }
    const VcdTrace &vcd() const { return vcd_; }
    // Starts the dump afresh from the present levels.
    void restartVcd(std::uint64_t t) { vcd_.restart(pins(), t); }
    // The most pin changes the dump keeps (VcdTrace::kDefaultCapacity at first).
    void setVcdCapacity(std::size_t changes) { vcd_.setCapacity(changes); }
    // The last time stamp given to a pin change (changes within one call are
    // spread 1 ns apart so that their order survives in the trace).
    std::uint64_t lastStamp() const { return clock_.last(); }

  private:
    void apply(std::uint64_t t);
    std::uint8_t ownPins() const;
    // Reset mode, every pin an input, latch 0, not open: what the chip is after
    // power-up, unplug or a port reset (the pins follow at the next apply).
    void letGo();

    DeviceSpec info_;
    bool attached_ = false;
    bool open_ = false;
    std::uint32_t baud_ = 9600;
    std::uint8_t mode_ = FT_BITMODE_RESET;
    std::uint8_t mask_ = 0;
    std::uint8_t latch_ = 0;
    std::unique_ptr<I2cBus> bus_;
    VcdTrace vcd_;
    TimeCursor clock_;
};

} // namespace sim
