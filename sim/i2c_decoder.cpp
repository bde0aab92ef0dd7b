/*
 * Decodes resolved line levels into events. A falling SDA under a high SCL opens a transaction, as
 * a start or a repeated start. Each SCL rise inside one shifts in a bit, and every ninth bit
 * yields a byte event.
 */
#include "sim/i2c_decoder.h"

namespace sim {

void BusDecoder::resetState() {
    inTransaction_ = false;
    bits_ = 0;
    shift_ = 0;
}

void BusDecoder::lines(bool scl, bool sda, std::uint64_t t) {
    const bool sclRose = scl && !scl_;
    const bool sdaFell = !sda && sda_;
    const bool sdaRose = sda && !sda_;
    scl_ = scl;
    sda_ = sda;
    if (sclRose) {
        // Clock pulses before any start decode nothing.
        if (!inTransaction_) return;
        shift_ = static_cast<std::uint16_t>((shift_ << 1) | (sda ? 1 : 0));
        // The top eight of the nine bits are the byte and bit 0 is the acknowledge; 0x141 gives
        // byte 0xA0, not acknowledged.
        if (++bits_ == 9) {
            events_.push_back(
                {BusEvent::Byte, static_cast<std::uint8_t>(shift_ >> 1), (shift_ & 1) == 0, t});
            bits_ = 0;
            shift_ = 0;
        }
    } else if (scl && sdaFell) {
        events_.push_back(
            {inTransaction_ ? BusEvent::RepeatedStart : BusEvent::Start, 0, false, t});
        inTransaction_ = true;
        bits_ = 0;
        shift_ = 0;
    } else if (scl && sdaRose) {
        // A stop outside a transaction is still a stop on the wire; show it.
        events_.push_back({BusEvent::Stop, 0, false, t});
        resetState();
    }
}

} // namespace sim
