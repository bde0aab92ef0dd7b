// The bus probe. Every transaction is a read: the expanders' pin status, the
// DACs' 24-byte read-back, the potentiometers' volatile wiper and status. The
// acknowledge of the address byte tells whether the chip is there; a chip that
// does not answer reads 0xFF throughout (the pull-up holds SDA high).
#include "session/probe.h"

#include "chips/board.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"

#include <array>
#include <string>
#include <string_view>

namespace {

// MCP4561 memory addresses the probe reads.
constexpr unsigned kVolatileWiper0 = 0x00;
constexpr unsigned kPotStatus = 0x05;

struct Row {
    const char *chip;
    unsigned index;
    int address;
    bool answered;
    std::string read;
};

std::string format(const char *fmt, auto... values) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, values...);
    return text;
}

Row probe(const BoardChip &chip) {
    Row row{ChipPart(chip.kind), chip.index, chip.address, false, {}};
    switch (chip.kind) {
    case ChipKind::Expander: {
        // The I/O status registers F8h/F9h, the pins' actual levels.
        unsigned levels = 0;
        row.answered = DS4520_IO_read_status(chip.index, &levels);
        row.read = format("pins 0x%03X", levels);
        break;
    }
    case ChipKind::Dac: {
        // Per channel the input register's code (what the outputs show).
        int codes[4] = {};
        row.answered = mcp4728_read_codes(chip.index, codes);
        for (int ch = 0; ch < 4; ++ch)
            row.read += format("%s%c %4d", ch ? "  " : "", 'A' + ch, codes[ch]);
        break;
    }
    case ChipKind::Pot: {
        // The volatile wiper 0 and the STATUS register.
        int wiper = 0, status = 0;
        const bool answered = mcp4561_pot_read(chip.index, kVolatileWiper0, &wiper);
        const bool again = mcp4561_pot_read(chip.index, kPotStatus, &status);
        row.answered = answered && again;
        row.read = format("wiper %3d  status 0x%03X", wiper, status);
        break;
    }
    }
    return row;
}

constexpr std::size_t kChips = kBoardChips.size();

// Every chip of the board, in the board table's order, on the device held open.
std::array<Row, kChips> ProbeEveryChip() {
    std::array<Row, kChips> rows;
    for (std::size_t i = 0; i < kChips; ++i)
        rows[i] = probe(kBoardChips[i]);
    return rows;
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
    const std::array<Row, kChips> rows = ProbeEveryChip();
    lowlevel::close();

    std::fprintf(out, "%-8s %-5s %-7s %-6s %s\n", "chip", "index", "address", "answer", "read");
    int silent = 0;
    for (const Row &r : rows) {
        std::fprintf(out, "%-8s %-5u 0x%02X    %-6s %s\n", r.chip, r.index, r.address,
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
