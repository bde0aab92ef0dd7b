// An FT232R-like USB bridge at pin level: serial (reset) mode and the two
// bit-bang modes, with the chip's buffer of samples for the host.
//
// It knows what the chip knows: whether it is attached, its USB identity
// (description, serial number, VID/PID, bcdDevice), whether a host has it open,
// the baud rate, the bit mode (0 reset, 1 asynchronous bit-bang, 4 synchronous
// bit-bang), the direction mask, the output latch, the modem control lines and
// the pin samples waiting for the host.
//
// What the chip does, and where we read it:
//  - D0-D7 are the UART's pins TXD, RXD, RTS#, CTS#, DTR#, DSR#, DCD#, RI#
//    (FTDI AN232R-01, "Bit Bang Modes for the FT232R and FT245R"; the same map
//    in public drivers such as OpenOCD's ft232r.c).
//  - Serial (reset) mode: TXD, RTS# and DTR# are outputs, the five others inputs
//    (DS_FT232R, pin description of the UART interface). TXD rests high, as a
//    UART line at rest does, and carries each written byte as a frame: a start
//    bit, eight data bits from bit 0, a stop bit, at the baud rate. RTS# and
//    DTR# are active low and start deasserted, so high: the chip's reset
//    request deasserts both (Linux ftdi_sio.h, "The Reset SIO command ...
//    Clear DTR, Clear RTS"); a modem-control request asserts them (pin low).
//  - An input pin is pulled up to VCCIO by an internal resistor of about 200 kOhm
//    (DS_FT232R; FTDI AN_184, "FTDI Device Input Output Pin States"), so an
//    input with nothing on it reads 1.
//  - Bit-bang: a pin whose mask bit is set drives the latch level push-pull,
//    any other pin is an input. Bytes reach the latch on the bit-bang clock,
//    16 times the baud rate (AN232R-01).
//  - Synchronous bit-bang: the chip samples the pins just before it clocks each
//    byte out, into its to-host buffer, and takes no byte while that buffer is
//    full (FTDI knowledge base, "Synchronous Bit Bang Mode": "data will only be
//    sent out if there is space in the device for data to be read from the
//    pins").
//  - Asynchronous bit-bang: the chip samples the pins on its own, over and over,
//    into the to-host buffer, whether or not anything is written; what the host
//    does not read in time is lost (how logic-analyser drivers use the mode, e.g.
//    sigrok's ftdi-la, and the buffer overruns they report).
//  - Buffers: 256 bytes to the host, 128 from the host (DS_FT232R: "256 byte
//    receive buffer and 128 byte transmit buffer", named from the UART's side;
//    later editions name them from the USB side and the two figures swap
//    places: the same two buffers).
//
// What stays unknown (not in any public document we found; modelled simply and
// easy to change, and none of it touches what the program does):
//  - Asynchronous sampling: its rate (taken as the bit-bang clock, one sample a
//    period, the first one period after the mode is entered), whether a full
//    buffer drops the newest samples or overwrites the oldest (taken: the
//    newest are dropped, sampling resumes when the host makes room), and
//    whether a write waits for room (taken: it does not; only synchronous mode
//    stalls). FTDI's FT232R errata (TN_120) say bit-bang timing is irregular on
//    real parts; the model's clock is exact.
//  - Serial mode: the pins during USB enumeration (AN_184 has the outputs
//    tristate until the device is configured; the model starts configured),
//    whether a set-bit-mode request or a port reset keeps the modem lines
//    (taken: the lines are kept across bit-bang modes, deasserted by a port
//    reset), whether RXD going low is received as data (not modelled: no sample
//    reaches the host in serial mode), and the line format (not modelled: always
//    8N1, whatever a format request asks).
//  - Mode changes: whether entering a bit-bang mode keeps the latch written
//    before (taken: the latch is kept; power-up and port reset clear it to 0),
//    whether the reset request leaves bit-bang mode (taken: it does not; the
//    libusb path sends one at every open), and whether closing the device or
//    releasing its interface changes anything on the chip (taken: nothing; no
//    request reaches it).
//  - A synchronous write that finds the buffer full: whether the chip clocks
//    the waiting bytes out later with the mask in force by then (the USB
//    emulator's reading of the application notes) is unverified.
//
// The instrument's bridge carries an I2C bus (withBus): D0 is SCL and D1 is SDA,
// open drain with pull-ups, shared with the board's chips (see I2cBus). In
// serial mode TXD drives SCL high push-pull and RXD leaves SDA to its pull-up:
// an idle bus keeps its levels, so attaching, opening and closing make no edge.
// A written byte in serial mode would clock SCL (the program writes only in
// bit-bang modes), and a chip holding SCL low meanwhile is a contention.
//
// The class stands alone: it does not know the D2XX functions, handles or the
// simulated clock; every operation takes the simulated time (ns) at which it
// happens. The simulated D2XX functions (sim/d2xx_sim.cpp, through World)
// drive it, and so can a USB-level emulator: attach the board's chips with
// bus()->addSlave(...), call setBitMode / write / readPins / takeSamples as the
// requests arrive, and call Board::powerUp() yourself after attach() when the
// board loses power with the bridge.
#pragma once

#include "sim/i2c_bus.h"
#include "sim/sim.h"
#include "sim/vcd.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace sim {

class Bridge {
  public:
    // The chip's buffers (see above): pin samples for the host, and bytes from
    // the host not yet clocked out.
    static constexpr std::size_t kToHostBuffer = 256;
    static constexpr std::size_t kFromHostBuffer = 128;

    Bridge(const DeviceInfo &info, bool withBus);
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
    // Plugged in: powered up in serial mode, not open.
    void attach(std::uint64_t t);
    // Pulled out: everything it drove lets go, the bus loses power.
    void detach(std::uint64_t t);
    // USB port reset: back to serial mode as at power-up, no longer open.
    void portReset(std::uint64_t t);

    bool isOpen() const { return open_; }
    void setOpen(bool open) { open_ = open; }

    // --- the chip's settings ------------------------------------------------------
    std::uint32_t baudRate() const { return baud_; }
    void setBaudRate(std::uint32_t baud, std::uint64_t t);
    // How long one byte of a write holds the pins: a bit-bang clock period, or
    // in serial mode a whole frame (ten bits at the baud rate).
    std::uint64_t byteTime() const;
    std::uint8_t bitMode() const { return mode_; }
    std::uint8_t directionMask() const { return mask_; }
    std::uint8_t latch() const { return latch_; }

    // --- the serial engine ----------------------------------------------------------
    // The modem-control request: a line asserted drives its pin low in serial mode.
    void setDtr(bool asserted, std::uint64_t t);
    void setRts(bool asserted, std::uint64_t t);
    // The reset request: DTR and RTS deasserted, the to-host buffer emptied.
    void serialReset(std::uint64_t t);

    // --- pins ---------------------------------------------------------------------
    void setBitMode(std::uint8_t mask, std::uint8_t mode, std::uint64_t t);
    struct Clocked {
        std::size_t taken;  // bytes the chip took
        std::uint64_t last; // when the last of them reached the pins (t when none)
    };
    // Clocks bytes out from t on, one byteTime() apart. In a bit-bang mode each
    // byte becomes the output latch in turn; in synchronous mode the pins are
    // sampled into the to-host buffer first, and a byte that finds it full is
    // not taken, nor any after it. In serial mode each byte leaves on TXD as a
    // frame (last is then the frame's stop bit).
    Clocked write(std::span<const std::uint8_t> bytes, std::uint64_t t);
    // The real levels of D0-D7 at t, as the chip samples them; the sample counts
    // as a read for a slave that stretches the clock.
    std::uint8_t readPins(std::uint64_t t);
    // The levels now, without touching anything.
    std::uint8_t pins() const;

    // --- samples for the host -----------------------------------------------------
    // How many wait at t (asynchronous bit-bang keeps adding until it is full).
    std::size_t toHostCount(std::uint64_t t);
    // Moves up to out.size() of them into out, oldest first; returns how many.
    std::size_t takeSamples(std::span<std::uint8_t> out, std::uint64_t t);
    // The purge request: they are dropped.
    void purgeToHost(std::uint64_t t);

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
    std::uint8_t drivenPins() const;
    std::uint8_t outputLevels() const;
    std::uint8_t ownPins() const;
    // Serial mode, outputs at rest, latch 0, modem lines deasserted, no samples,
    // not open: what the chip is after power-up, unplug or a port reset (the
    // pins follow at the next apply).
    void letGo(std::uint64_t t);
    // Asynchronous bit-bang: the samples taken from the last catch-up until t.
    // Called before anything can change the pins, the mode or the buffer.
    void sampleUntil(std::uint64_t t) {
        if (mode_ == FT_BITMODE_ASYNC_BITBANG) sampleAsync(t);
    }
    void sampleAsync(std::uint64_t t);
    void pushSample(std::uint8_t levels);
    void setPeriods();

    DeviceInfo info_;
    bool attached_ = false;
    bool open_ = false;
    std::uint32_t baud_ = 9600;
    std::uint64_t bytePeriod_ = 1; // the bit-bang clock's period (ns)
    std::uint64_t bitTime_ = 1;    // a serial bit (ns)
    std::uint8_t mode_ = FT_BITMODE_RESET;
    std::uint8_t mask_ = 0;
    std::uint8_t latch_ = 0;
    bool txd_ = true; // TXD's level in serial mode: high at rest
    bool dtr_ = false, rts_ = false;
    // The to-host buffer, a ring.
    std::array<std::uint8_t, kToHostBuffer> toHost_{};
    std::size_t toHostHead_ = 0;
    std::size_t toHostCount_ = 0;
    // Asynchronous sampling has been caught up to here (set as the mode is entered).
    std::uint64_t sampledTo_ = 0;
    std::unique_ptr<I2cBus> bus_;
    VcdTrace vcd_;
    TimeCursor clock_;
};

} // namespace sim
