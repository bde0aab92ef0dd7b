/*
 * Drives a slave as a state machine fed by lines(), which sorts each line change into an SCL rise,
 * an SCL fall, a start or a stop. Bits are sampled on rises, while every answer happens on falls,
 * when SCL is low. The answers are acknowledging, putting the next data bit on SDA and changing
 * phase. Phases run from Address to AddressAck, then loop through WriteData and WriteAck or
 * through ReadData and ReadAck. A wrong or refused address, a refused write or the master's
 * not-acknowledge parks the slave in Ignore until the next start or stop. Subclasses answer
 * through the virtual hooks.
 */
#include "sim/i2c_slave.h"

namespace sim {

// The read/write bit is cleared, so 0xA1 is kept as 0xA0 and compared with the top seven bits of
// an address byte.
I2cSlave::I2cSlave(std::uint8_t addressByte) : address_(addressByte & 0xFE) {}
I2cSlave::~I2cSlave() = default;

bool I2cSlave::acceptAddress(bool, std::uint64_t) {
    return true;
}
void I2cSlave::readAnswered(bool, std::uint64_t) {}
void I2cSlave::started(bool, std::uint64_t) {}
void I2cSlave::stopped(std::uint64_t) {}

void I2cSlave::pinRead() {
    // With stretchLeft_ at 3, the third master sample lets SCL go.
    if (holdScl_ && --stretchLeft_ <= 0) holdScl_ = false;
}

void I2cSlave::busReset() {
    holdSda_ = holdScl_ = false;
    stretchLeft_ = 0;
    scl_ = sda_ = true;
    inTransaction_ = false;
    phase_ = Phase::Idle;
    bits_ = 0;
    shift_ = 0;
}

void I2cSlave::masterReleasedScl() {
    if (absent_ || stretchReads_ <= 0) return;
    // Only the chip taking part in the transfer may stretch; others have let go.
    if (phase_ == Phase::Idle || phase_ == Phase::Ignore || phase_ == Phase::Address) return;
    holdScl_ = true;
    stretchLeft_ = stretchReads_;
}

void I2cSlave::lines(bool scl, bool sda, std::uint64_t t) {
    const bool sclRose = scl && !scl_;
    const bool sclFell = !scl && scl_;
    const bool sdaFell = !sda && sda_;
    const bool sdaRose = sda && !sda_;
    scl_ = scl;
    sda_ = sda;
    if (sclRose)
        onRise(sda, t);
    else if (sclFell)
        onFall(t);
    else if (scl && sdaFell) { // start or repeated start
        // A repeated start resets the phase to Address, so the next address byte may switch the
        // direction.
        const bool repeated = inTransaction_;
        inTransaction_ = true;
        holdSda_ = false;
        phase_ = Phase::Address;
        bits_ = 0;
        shift_ = 0;
        if (!absent_) started(repeated, t);
    } else if (scl && sdaRose) { // stop
        const bool was = inTransaction_;
        inTransaction_ = false;
        holdSda_ = false;
        phase_ = Phase::Idle;
        // An absent slave still tracks the lines but calls no hooks.
        if (was && !absent_) stopped(t);
    }
}

void I2cSlave::onRise(bool sda, std::uint64_t) {
    switch (phase_) {
    case Phase::Address:
    case Phase::WriteData:
        if (bits_ < 8) {
            shift_ = static_cast<std::uint8_t>((shift_ << 1) | (sda ? 1 : 0));
            ++bits_;
        }
        break;
    case Phase::ReadAck:
        // The master's answer is sampled on the ninth rise and acted on at the following fall.
        masterAck_ = !sda;
        break;
    default:
        break;
    }
}

void I2cSlave::sendNextByte(std::uint64_t t) {
    // Its first bit goes on SDA now, while SCL is low; the rest follow the
    // falling edges of the data clocks.
    shift_ = readByte(t);
    bits_ = 0;
    driveBit(shift_ & 0x80);
    phase_ = Phase::ReadData;
}

void I2cSlave::onFall(std::uint64_t t) {
    switch (phase_) {
    case Phase::Address:
        if (bits_ < 8) break;
        if (absent_ || (shift_ & 0xFE) != address_) {
            phase_ = Phase::Ignore;
            break;
        }
        reading_ = (shift_ & 1) != 0;
        if (!acceptAddress(reading_, t)) {
            phase_ = Phase::Ignore;
            break;
        }
        // SDA is held low from the fall after the eighth bit through the ninth clock, and released
        // at the next fall.
        holdSda_ = true; // acknowledge
        phase_ = Phase::AddressAck;
        break;
    case Phase::WriteData:
        if (bits_ < 8) break;
        nacked_ = !writeByte(shift_, t);
        holdSda_ = !nacked_;
        phase_ = Phase::WriteAck;
        break;
    case Phase::AddressAck:
        holdSda_ = false;
        if (reading_) {
            sendNextByte(t);
        } else {
            bits_ = 0;
            shift_ = 0;
            phase_ = Phase::WriteData;
        }
        break;
    case Phase::WriteAck:
        holdSda_ = false;
        bits_ = 0;
        shift_ = 0;
        phase_ = nacked_ ? Phase::Ignore : Phase::WriteData;
        break;
    case Phase::ReadData:
        ++bits_;
        // Bit 7 went out on entry with bits_ at 0. Falls 1 to 7 drive bits 6 down to 0, and the
        // eighth fall releases SDA for the master's answer.
        if (bits_ >= 8) {
            holdSda_ = false;
            masterAck_ = false;
            phase_ = Phase::ReadAck;
        } else {
            driveBit((shift_ >> (7 - bits_)) & 1);
        }
        break;
    case Phase::ReadAck:
        readAnswered(masterAck_, t);
        // The next byte's first bit goes out at once, before the next rise.
        if (masterAck_) {
            sendNextByte(t);
        } else {
            holdSda_ = false;
            phase_ = Phase::Ignore;
        }
        break;
    case Phase::Idle:
    case Phase::Ignore:
        break;
    }
}

} // namespace sim
