// I2C Comms: a bit-banged I2C master on the bridge's D0 (SCL) and D1 (SDA).
//
// The bridge pins are push-pull, so the open-drain bus is emulated through the
// direction mask: a pin that is an input lets the pull-up (or a slave) set the
// line; a pin that is an output drives its latch level, and we only ever make a
// pin an output while its latch bit is 0. Every step is one driver call and there
// is no clock of our own: the bus runs at the pace of the USB round trips.
//
// Synchronous bit-bang mode (4) is set by every mask change, so the first bus
// operation moves the bridge out of the asynchronous mode it was opened in.
#include "transport/i2c_comms.h"

#include "platform/platform.h"
#include "transport/lowlevel.h"

namespace {

constexpr UCHAR kScl = 0x01;
constexpr UCHAR kSda = 0x02;
// OR'ed into every mask and latch: D2-D7 stay inputs with latch 0 on the bus.
constexpr UCHAR kBaseMask = 0x00;

// Direction masks: a set bit pulls that line low.
constexpr UCHAR kReleaseBoth = 0x00;
constexpr UCHAR kSclLow = kScl;
constexpr UCHAR kSdaLow = kSda;
constexpr UCHAR kBothLow = kScl | kSda;

// A wait reads the pins in its first three passes only, but pauses up to ten
// times: a slow slave gets 10 ms, yet the bus costs at most three reads.
constexpr int kWaitReads = 3;
constexpr int kWaitPauses = 10;
constexpr double kWaitPause = 0.001;

// Whether the chips are heard from, from acknowledge bits the waits read
// anyway (what a missing acknowledge means is the caller's: the chip drivers
// return them).
bool addressNext = false;       // the next byte sent follows a start
unsigned answeredAddresses = 0; // address bytes acknowledged, ever (wraps)

void mask(FT_HANDLE h, UCHAR m) {
    usb_note(h, FT_SetBitMode(h, m | kBaseMask, FT_BITMODE_SYNC_BITBANG));
}

void latch(FT_HANDLE h, UCHAR l) {
    UCHAR byte = l | kBaseMask;
    DWORD written = 0;
    usb_note(h, FT_Write(h, &byte, 1, &written));
}

// A failed read leaves the pin byte as it was; with no device it stays 0.
// Returns whether the read succeeded.
bool readPins(FT_HANDLE h, UCHAR &pins) {
    UCHAR now = 0;
    const FT_STATUS status = FT_GetBitMode(h, &now);
    usb_note(h, status);
    if (!FT_SUCCESS(status)) return false;
    pins = now;
    return true;
}

// Waits until every line in `lines` reads high, with the bounded shape above.
// Returns the pin byte last read; `seen`, when asked for, tells whether that
// byte came from a read that succeeded with the lines high. The pauses give a slow slave time;
// they are not spent on a device known to be gone, whose reads fail at once.
UCHAR waitHigh(FT_HANDLE h, UCHAR lines, bool *seen = nullptr) {
    UCHAR pins = 0;
    bool readFailed = false;
    if (seen) *seen = false;
    for (int pass = 0; pass < kWaitPauses; ++pass) {
        if (pass < kWaitReads) readFailed = !readPins(h, pins);
        if ((pins & lines) == lines) {
            if (seen) *seen = !readFailed;
            return pins;
        }
        if (readFailed && usb_lostQ()) return pins;
        Delay(kWaitPause);
    }
    return pins;
}

// One data bit. Entry: SCL low (driven). Exit: SCL low, SDA released for a 1
// (driven high by the latch for one step first) or held low for a 0.
void sendBit(FT_HANDLE h, bool one) {
    if (one) {
        latch(h, kSda);
        mask(h, kSclLow);
        mask(h, kReleaseBoth);
        wait_i2c_scl_high(h);
        latch(h, kSda);
        mask(h, kSclLow);
    } else {
        latch(h, 0x00);
        mask(h, kBothLow);
        mask(h, kSdaLow);
        wait_i2c_scl_high(h);
        latch(h, 0x00);
        mask(h, kBothLow);
    }
}

} // namespace

// Entry: anything (idle, or SCL low after a byte for a repeated start).
// Exit: SCL low, SDA low.
void issue_i2c_start(FT_HANDLE handle) {
    addressNext = true;
    mask(handle, kReleaseBoth);
    // A bus not seen idle is driven anyway after the last pause: a stuck slave
    // must not hang the panel.
    waitHigh(handle, kScl | kSda);
    latch(handle, 0x01);
    mask(handle, kSdaLow); // SDA falls while SCL is high: start
    latch(handle, 0x00);
    mask(handle, kBothLow);
}

// Entry: SCL low. Exit: SCL released, SDA released. Does not wait for SCL.
void issue_i2c_stop(FT_HANDLE handle) {
    latch(handle, 0x00);
    mask(handle, kBothLow);
    mask(handle, kSdaLow);      // SCL up, SDA still low
    mask(handle, kReleaseBoth); // SDA rises while SCL is high: stop
}

// Entry: SCL low. Exit: SCL low, SDA released. The acknowledge is clocked,
// returned, and for an address byte counted.
int tx_i2c_byte(FT_HANDLE handle, int value) {
    const bool address = addressNext;
    addressNext = false;
    for (int bit = 7; bit >= 0; --bit)
        sendBit(handle, ((value >> bit) & 1) != 0);
    mask(handle, kReleaseBoth); // the slave may pull SDA low now
    bool seen = false;
    const UCHAR pins = waitHigh(handle, kScl, &seen); // the clock-stretch wait
    const bool acknowledged = seen && (pins & kSda) == 0;
    if (address && acknowledged) ++answeredAddresses;
    latch(handle, kSda);
    mask(handle, kSclLow);
    return acknowledged ? 1 : 0;
}

// Entry: SCL low, SDA released. Exit: SCL low; SDA released after a
// not-acknowledge (ack == 1), held low after an acknowledge (any other value).
unsigned char rx_i2c_byte(FT_HANDLE handle, int ack) {
    unsigned result = 0;
    for (int bit = 0; bit < 8; ++bit) {
        mask(handle, kReleaseBoth);
        const UCHAR pins = wait_i2c_scl_high(handle);
        result = (result << 1) | ((pins & kSda) ? 1u : 0u);
        latch(handle, kSda);
        mask(handle, kSclLow);
    }
    sendBit(handle, ack == 1);
    return static_cast<unsigned char>(result);
}

// Entry: SCL released by us (a slave may still hold it). Exit: lines as found;
// after ten pauses it gives up and returns the last byte read, SCL low in it.
unsigned char wait_i2c_scl_high(FT_HANDLE handle) {
    return waitHigh(handle, kScl);
}

namespace {

constexpr int kReadBit = 0x01;
constexpr int kAckByte = 0;  // rx_i2c_byte: acknowledge, more bytes follow
constexpr int kNackByte = 1; // rx_i2c_byte: not-acknowledge, the last byte

void send(FT_HANDLE handle, int value, I2cAcks &acks) {
    if (tx_i2c_byte(handle, value) == 1 && acks.sent < I2cAcks::kMaxBytes)
        acks.acked |= 1u << acks.sent;
    ++acks.sent;
}

} // namespace

// Entry: anything. Exit: both lines released.
I2cAcks i2c_write(FT_HANDLE handle, int address, std::span<const unsigned char> bytes) {
    I2cAcks acks;
    issue_i2c_start(handle);
    send(handle, address & ~kReadBit, acks);
    for (const unsigned char b : bytes)
        send(handle, b, acks);
    issue_i2c_stop(handle);
    return acks;
}

// Entry: anything. Exit: both lines released.
I2cAcks i2c_write_read(FT_HANDLE handle, int address, std::span<const unsigned char> bytes,
                       std::span<unsigned char> into) {
    I2cAcks acks;
    issue_i2c_start(handle);
    if (!bytes.empty()) {
        send(handle, address & ~kReadBit, acks);
        for (const unsigned char b : bytes)
            send(handle, b, acks);
        issue_i2c_start(handle); // repeated start
    }
    send(handle, address | kReadBit, acks);
    for (std::size_t i = 0; i < into.size(); ++i)
        into[i] = rx_i2c_byte(handle, i + 1 == into.size() ? kNackByte : kAckByte);
    issue_i2c_stop(handle);
    return acks;
}

// A write address followed at once by a stop is the quick form every chip on
// this bus accepts without effect.
int i2c_probe(FT_HANDLE handle, int address) {
    return i2c_write(handle, address, {}).addressed() ? 1 : 0;
}

unsigned i2c_answered_addresses() {
    return answeredAddresses;
}

// Entry: anything. Exit: both lines released.
int i2c_init(FT_HANDLE handle) {
    UCHAR pins = 0;
    readPins(handle, pins);
    mask(handle, kReleaseBoth);
    return 0;
}

// The longest EEPROM write the panel's chips start at a stop (an expander's
// F0h-F3h with shadowing on; the DACs and potentiometers are written volatile).
constexpr double kEepromAfterStop = 0.02;

// Entry: anything. Exit: both lines released, a start and a stop sent.
int i2c_bus_clear(FT_HANDLE handle) {
    constexpr int kMaxPulses = 9;
    addressNext = false;
    mask(handle, kReleaseBoth);
    bool seen = false;
    UCHAR pins = waitHigh(handle, kScl, &seen);
    for (int pulse = 0; pulse < kMaxPulses && seen && (pins & kSda) == 0; ++pulse) {
        latch(handle, 0x00);
        mask(handle, kSclLow);      // SCL falls; SDA stays released
        mask(handle, kReleaseBoth); // SCL rises: one clock for the chip holding SDA
        pins = waitHigh(handle, kScl, &seen);
    }
    if (!seen && usb_lostQ() == 1) return 0;
    // SDA was read high with SCL high, and a chip changes SDA only after SCL
    // falls: SCL stays high for a start (SDA falls), then the stop (SDA
    // rises). Lowering SCL first would let a chip still sending drive its next
    // bit and swallow the stop.
    latch(handle, 0x00);
    mask(handle, kSdaLow);
    mask(handle, kReleaseBoth);
    bool idle = false;
    waitHigh(handle, kScl | kSda, &idle);
    // A chip that had taken a whole write before the cut commits it at this
    // stop, and an expander then programs its EEPROM, answering nothing
    // meanwhile: the first transaction waits that out.
    Delay(kEepromAfterStop);
    return idle ? 1 : 0;
}
