// The simulated instrument: the USB bus with FTDI bridges, the instrument's
// bridge with its open-drain I2C bus and chips, simulated time, traces and
// injected faults. The D2XX functions of sim/d2xx_sim.cpp run over it.
//
// One world per process (sim::world()); tests call reset() in their fixture.
#pragma once

#include "platform/d2xx.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class Board;
class Bridge;
class I2cSlave;

// --- time ---------------------------------------------------------------------
// Simulated time in nanoseconds. In virtual mode (tests) it moves only when a
// driver call is made (by the modelled USB round trip) or Delay is called; in
// real-time mode (the simulator app) it follows the steady clock.
std::uint64_t now();
void advance(std::uint64_t ns);
void setRealTime(bool on);

// --- traces -------------------------------------------------------------------
// One D2XX call (or a Delay) as made by the program. text is canonical:
//   "CreateDeviceInfoList", "GetDeviceInfoList", "Open 3", "SetBaudRate 921600",
//   "SetBitMode 7F 1", "GetBitMode", "Write 00", "Write 06 04 03 ...",
//   "CyclePort", "Close", "Delay 0.001"
// status is the FT_STATUS returned (0 for Delay); value is the byte read by
// GetBitMode (else 0); t is the simulated time at the call's start.
// Every driver call then takes one round trip (setLatency); a Write of n bytes
// takes n - 1 bit-bang byte periods more (16 x baud rate), which is also when its
// bytes reach the pins (in serial mode: until the last byte's stop bit, each
// byte a frame of ten bits at the baud rate).
struct Call {
    std::string text;
    FT_STATUS status;
    std::uint8_t value;
    std::uint64_t t;
};

// One decoded bus event.
struct BusEvent {
    enum Kind { Start, RepeatedStart, Byte, Stop } kind;
    std::uint8_t byte; // for Byte
    bool ack;          // for Byte: the 9th bit was low
    std::uint64_t t;
};

// Appends an entry to the call log at the present time with status 0 (a tool
// may mark the log this way).
void recordCall(std::string text);
// Appends "Delay <seconds>" (%g) to the call log at the present time, as the
// simulated clock's Delay does.
void recordDelay(double seconds);

// --- devices ------------------------------------------------------------------
struct DeviceInfo {
    std::string description;
    std::string serial;
    std::uint16_t vid = 0x0403;
    std::uint16_t pid = 0x6001;
    std::uint16_t bcdDevice = 0x0600; // FT232R
    bool instrument = false;          // carries the instrument's I2C bus and board
};

// The levels of the instrument derived from its chips' pins and registers.
struct InstrumentView {
    enum class Source { Unknown, External, Vco };
    Source source = Source::Unknown;
    int band = 0;                       // 1..10 while source is Vco
    int divideRatio = 0;                // 2..512 (port 0 means 512)
    int prbsPattern = 0;                // 7 or 15
    int resetPulses = 0;                // low pulses seen on expander 0 pin 7
    double lastResetWidth = 0;          // seconds, of the last completed low pulse
    bool output2633 = false;            // expander 3 pin 6 high
    bool output2611 = false;            // expander 3 pin 5 high
    bool output2622 = false;            // expander 3 pin 4 high
    double dacVolts[2][4] = {};         // [chip][channel A..D]
    int wiper[2] = {};                  // volatile wipers, 0..256
    std::uint16_t expanderPins[4] = {}; // pin levels (bits 0..8) of expanders 0..3
    bool boardPowered = true;           // the board's supply (its chips silent while off)
    std::string describe() const;       // one-line summary for logs and the sim window
};

class World {
  public:
    // Empty USB, time 0, no faults, traces cleared, latency 125 us, realtime off.
    void reset();

    // Attaches a device (plugged in) and returns its id (stable for the run).
    int attach(const DeviceInfo &info);
    // Attaches the instrument's bridge ("ORVA_ZTX880Q") with its board.
    int attachInstrument(const std::string &serial = "ZTX880Q-0001");
    void plug(int id);
    void unplug(int id);
    bool plugged(int id) const;
    // Another program has device id open (or lets it go): this process's
    // FT_Open fails and the list shows it open, without a handle. Ignored for
    // a device this process has open.
    void holdElsewhere(int id, bool held);
    int instrumentId() const; // -1 when none attached
    // With several instruments attached: the one whose view, bus events and
    // VCD the world shows (the first attached until this is called).
    void showInstrument(int id);

    // Modelled USB round trip of every driver call (ns).
    void setLatency(std::uint64_t ns);

    // Injected failures: the next `count` calls of the named D2XX function
    // ("Open", "SetBitMode", "CreateDeviceInfoList", "Write", ...) return status.
    void failNext(const std::string &function, int count = 1, FT_STATUS status = FT_IO_ERROR);
    // Unplugs device id just before the n-th (1-based) driver call from now.
    void unplugBeforeCall(int id, int n);

    // Traces. The call log is kept compact and turned into text as it is read:
    // the vector returned holds the calls made up to this read (call again to see
    // later ones) and stays valid until the next read or clearCalls().
    const std::vector<Call> &calls() const;
    void clearCalls();
    const std::vector<BusEvent> &busEvents() const;
    void clearBusEvents();
    // The bus events as text: "S A0 F8 P S A1 FF P"; with acks each byte is
    // followed by + (acknowledged) or - (not acknowledged): "S A0+ F8+ P".
    std::string busText(bool withAcks = false) const;
    // VCD (IEEE 1364) of the instrument bridge's D0-D7, SCL and SDA named. It
    // holds the newest pin changes only (see setVcdCapacity); vcdCoverage() says
    // which part of the session that is.
    std::string vcd() const;
    void clearVcd();
    struct VcdCoverage {
        std::uint64_t sessionStart = 0; // the instrument's attach, or the last clearVcd
        std::uint64_t dumpStart = 0;    // the dump's first time stamp
        std::uint64_t end = 0;          // now
        std::uint64_t dropped = 0;      // pin changes of the session no longer held
    };
    VcdCoverage vcdCoverage() const;
    // The most pin changes the instrument's VCD keeps; the oldest go first. Back
    // to VcdTrace::kDefaultCapacity when an instrument is attached anew.
    void setVcdCapacity(std::size_t changes);
    std::size_t vcdCapacity() const; // 0 when no instrument is attached

    // Counters of the bus model.
    int contentions() const;         // bridge drove high while someone pulled low
    int simultaneousChanges() const; // one call changed both lines
    int openHandles() const;         // handles open in this process

    // The bridge model of device id (pins, mode, bus), null for an unknown id.
    Bridge *bridge(int id);

    // The instrument's board and what it shows. board() throws std::logic_error
    // when no instrument was attached since the last reset.
    Board &board();
    InstrumentView view() const;

    // Extra slaves on the instrument's bus (tests: generic slaves).
    void addSlave(I2cSlave *slave);
    void removeSlave(I2cSlave *slave);
};

World &world();

} // namespace sim
