// The bus probe. Every transaction is a read: the expanders' pin status, the
// DACs' 24-byte read-back, the potentiometers' volatile wiper and status. The
// acknowledge of the address byte tells whether the chip is there; a chip that
// does not answer reads 0xFF throughout (the pull-up holds SDA high).
#include "session/probe.h"

#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace {

// S address(W) command Sr address(R) into... P. Whether the chip answered its
// address; the bytes land in `into`.
bool readRegisters(int address, unsigned char command, std::span<unsigned char> into) {
    const unsigned char bytes[] = {command};
    return i2c_write_read(ftHandle, address, bytes, into).addressed();
}

struct Row {
    const char *chip;
    int index;
    int address;
    bool answered;
    std::string read;
};

std::string format(const char *fmt, auto... values) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, values...);
    return text;
}

// DS4520: the I/O status registers F8h/F9h, the pins' actual levels.
Row probeExpander(int index) {
    const int address = 0xA0 | index << 1;
    std::array<unsigned char, 2> status{};
    const bool answered = readRegisters(address, 0xF8, status);
    return {"DS4520", index, address, answered,
            format("pins 0x%03X", (status[1] & 0x01) << 8 | status[0])};
}

// MCP4728: per channel the input register's code (the EEPROM copies follow it
// in the read-back, the input registers are what the outputs show).
Row probeDac(int index) {
    const int address = 0xC0 | index << 1;
    std::array<unsigned char, 24> back{};
    const bool answered = i2c_write_read(ftHandle, address, {}, back).addressed();
    std::string text;
    for (int ch = 0; ch < 4; ++ch) {
        const int code =
            (back[std::size_t(ch * 6 + 1)] & 0x0F) << 8 | back[std::size_t(ch * 6 + 2)];
        text += format("%s%c %4d", ch ? "  " : "", 'A' + ch, code);
    }
    return {"MCP4728", index, address, answered, text};
}

// MCP4561: read commands (AD3-AD0 11 D9 D8) for the volatile wiper 0 (00h)
// and the STATUS register (05h).
Row probePot(int index) {
    const int address = 0x5C | index << 1;
    std::array<unsigned char, 2> wiper{}, status{};
    const bool answered = readRegisters(address, 0x00 << 4 | 0x0C, wiper);
    const bool again = readRegisters(address, 0x05 << 4 | 0x0C, status);
    return {"MCP4561", index, address, answered && again,
            format("wiper %3d  status 0x%03X", (wiper[0] & 0x01) << 8 | wiper[1],
                   (status[0] & 0x01) << 8 | status[1])};
}

// Every chip of the board, in the probe's order, on the device held open.
std::array<Row, 7> ProbeEveryChip() {
    return {probeExpander(0), probeExpander(1), probeExpander(3), probeDac(0),
            probeDac(1),      probePot(0),      probePot(1)};
}

} // namespace

int SilentChips() {
    int silent = 0;
    for (const Row &r : ProbeEveryChip())
        silent += r.answered ? 0 : 1;
    return silent;
}

int RunProbe(std::FILE *out) {
    if (usb_aliveQ() != 1) {
        std::fprintf(out, "No instrument found (no USB device described \"%s\").\n",
                     kInstrumentDescription);
        return PROBE_NO_INSTRUMENT;
    }
    if (init_usb() != 1) {
        std::fprintf(out, "The instrument is attached but could not be opened "
                          "(permissions, or another program holds it).\n");
        lowlevel::close();
        return PROBE_NO_INSTRUMENT;
    }
    i2c_bus_clear(ftHandle); // a chip left mid-byte must not spoil the first read
    const std::array<Row, 7> rows = ProbeEveryChip();
    lowlevel::close();

    std::fprintf(out, "%-8s %-5s %-7s %-6s %s\n", "chip", "index", "address", "answer", "read");
    int silent = 0;
    for (const Row &r : rows) {
        std::fprintf(out, "%-8s %-5d 0x%02X    %-6s %s\n", r.chip, r.index, r.address,
                     r.answered ? "ack" : "NACK", r.answered ? r.read.c_str() : "-");
        silent += r.answered ? 0 : 1;
    }
    if (silent > 0) std::fprintf(out, "%d of %zu chips did not answer.\n", silent, rows.size());
    return silent == 0 ? PROBE_ALL_ANSWERED : PROBE_SILENT_CHIP;
}

int RunList(std::FILE *out) {
    std::array<InstrumentListing, kDeviceListSize> found{};
    const int n = usb_list_instruments(found);
    for (int i = 0; i < n; ++i) {
        const InstrumentListing &entry = found[std::size_t(i)];
        char place[32];
        usb_location_text(entry.location, place);
        const char *state = entry.heldElsewhere ? "held by another program"
                            : entry.openable    ? "free"
                                                : "cannot be opened (permissions?)";
        std::fprintf(out, "%-16s %-16s usb %-10s %s\n", entry.serial, entry.description, place,
                     state);
    }
    if (n == 0) {
        const std::string_view serial = usb_selected_serial();
        std::fprintf(stderr, "No instrument found (no USB device described \"%s\"%s%.*s).\n",
                     kInstrumentDescription, serial.empty() ? "" : " with serial number ",
                     int(serial.size()), serial.data());
    }
    return n > 0 ? 0 : kListFoundNone;
}
