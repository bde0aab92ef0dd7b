// An I2C slave on the simulated open-drain bus, driven by line edges only:
// start = SDA falls while SCL is high, stop = SDA rises while SCL is high, bits
// are sampled on the rising edge of SCL, and the slave changes SDA (acknowledge,
// read data) just after a falling edge, as real chips do.
//
// Chip models derive from it and implement the byte-level hooks.
#pragma once

#include <cstdint>

namespace sim {

class I2cSlave {
  public:
    // addressByte: the 8-bit address in its write form (bit 0 clear).
    explicit I2cSlave(std::uint8_t addressByte);
    virtual ~I2cSlave();
    I2cSlave(const I2cSlave &) = delete;
    I2cSlave &operator=(const I2cSlave &) = delete;

    std::uint8_t addressByte() const { return address_; }

    // --- called by the bus ---
    // The resolved levels after a change of either line, at simulated time t (ns).
    void lines(bool scl, bool sda, std::uint64_t t);
    // The master has just sampled the pins (a clock-stretch wait's read).
    void pinRead();
    // The master stopped pulling SCL low: a stretching slave starts holding it.
    void masterReleasedScl();
    // Power loss: forget the transaction under way and let go of both lines.
    void busReset();
    bool pullsSdaLow() const { return holdSda_; }
    bool pullsSclLow() const { return holdScl_; }

    // --- faults a test can inject ---
    // An absent chip never acknowledges and never drives SDA: reads give 0xFF.
    void setAbsent(bool absent) { absent_ = absent; }
    bool absent() const { return absent_; }
    // Once addressed, hold SCL low for the next k pin reads each time the master
    // releases it (a chip that is not addressed never stretches the clock).
    void setClockStretch(int reads) { stretchReads_ = reads; }

  protected:
    // Address matched (read = R/W bit). Return false to not acknowledge (busy).
    virtual bool acceptAddress(bool read, std::uint64_t t);
    // A byte written by the master after the address. Return the acknowledge.
    virtual bool writeByte(std::uint8_t byte, std::uint64_t t) = 0;
    // The next byte to send to the master in a read.
    virtual std::uint8_t readByte(std::uint64_t t) = 0;
    // The master's answer to a byte sent: true = acknowledge (it wants more).
    virtual void readAnswered(bool acknowledged, std::uint64_t t);
    virtual void started(bool repeated, std::uint64_t t);
    virtual void stopped(std::uint64_t t);

  private:
    enum class Phase { Idle, Address, AddressAck, WriteData, WriteAck, ReadData, ReadAck, Ignore };
    void onRise(bool sda, std::uint64_t t);
    void onFall(std::uint64_t t);
    void sendNextByte(std::uint64_t t);
    void driveBit(bool level) { holdSda_ = !level; }

    std::uint8_t address_;
    bool absent_ = false;
    int stretchReads_ = 0;
    int stretchLeft_ = 0;
    bool holdSda_ = false;
    bool holdScl_ = false;
    bool scl_ = true, sda_ = true;
    bool inTransaction_ = false;
    bool reading_ = false;
    bool nacked_ = false;
    bool masterAck_ = false;
    Phase phase_ = Phase::Idle;
    int bits_ = 0;
    std::uint8_t shift_ = 0;
};

} // namespace sim
