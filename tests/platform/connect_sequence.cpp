/*
 * Runs fixed connect sequences against whatever USB layer is linked in, and turns the simulator's
 * records into strings without time stamps so two runs can be compared as text. runConnectSequence
 * and runPanelSequence drive the hardware, one directly through the chip functions and one through
 * the panel callbacks. busTraffic renders decoded bus events as tokens. pinSequence reduces a VCD
 * dump to the successive D0–D7 levels and formats them through hexText.
 */
#include "tests/platform/connect_sequence.h"
#include "control/panel_view.h"
#include "control/settings_model.h"

#include "app/callbacks.h"
#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "control/connection.h"
#include "control/datarate.h"
#include "control/presets.h"
#include "session/monitor.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <cstdio>
#include <sstream>

int runConnectSequence() {
    const int connected = init_usb();
    // With no connection the sequence ends here, so no chip is written.
    if (!connected) return 0;
    // The order of these calls is the order of the bus trace, so any change here changes what
    // ConnectSequenceMatchesTheSimulator compares.
    DS4520_IO_ee_wr_off(3);
    DS4520_IO_write(3, 6, DS4520_HIGH);    // an output stage on
    DS4520_IOX_wr_multibit(1, 0xFF, 0x20); // the divider port
    DS4520_IO_write(1, 8, DS4520_LOW);     // PRBS15
    mcp4728_dac_write(0, 3, 2047, 1);      // volatile
    mcp4728_dac_write(1, 2, 1000, 0);      // with EEPROM
    mcp4561_pot_write(0, 0, 0, 128);
    mcp4561_pot_write(1, 0, 0, 300);
    return connected;
}

std::string busTraffic(const std::vector<sim::BusEvent> &events) {
    std::string text;
    for (const sim::BusEvent &e : events) {
        // Tokens are separated by single spaces, with no leading or trailing space.
        if (!text.empty()) text += ' ';
        switch (e.kind) {
        case sim::BusEvent::Start:
            text += 'S';
            break;
        case sim::BusEvent::RepeatedStart:
            text += "Sr";
            break;
        case sim::BusEvent::Stop:
            text += 'P';
            break;
        case sim::BusEvent::Byte: {
            char b[4];
            // A byte becomes two hex digits plus its acknowledge, e.g. 0xA0 acknowledged gives
            // "A0+"; four chars hold the three characters and the terminator.
            std::snprintf(b, sizeof b, "%02X%c", e.byte, e.ack ? '+' : '-');
            text += b;
            break;
        }
        }
    }
    return text;
}

int runPanelSequence() {
    ResetSettingsModel();
    SetCallbackTable(ProgramCallbacks());
    panelHandle = LoadPanel(0, "main.uir", PANELMAIN);
    // A panel that fails to load yields 0 before any callback runs.
    if (panelHandle <= 0) return 0;
    SetShown(PANELMAIN_D1, 1.25);
    SetShown(PANELMAIN_AMP_2622, 0.8);
    SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, "waveform");
    // The callbacks are called directly with the events the panel would deliver, in this order:
    // commit a preset, change the divider ring, one timer tick, then reselect the list entry.
    program_frequency(panelHandle, PANELMAIN_PROGRAM, EVENT_COMMIT, nullptr, 0, 0);
    SetShown(PANELMAIN_DIV_RING, 100);
    CBTimer(panelHandle, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
    edit_freq(panelHandle, PANELMAIN_LISTBOX, EVENT_VAL_CHANGED, nullptr, 0, 0);
    return connected;
}

std::string hexText(const std::vector<std::uint8_t> &bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        char hex[4];
        // Every byte after the first gets a leading space, so {0xFF, 0x00} gives "FF 00"; " FF"
        // plus the terminator fills the four chars.
        std::snprintf(hex, sizeof hex, text.empty() ? "%02X" : " %02X", b);
        text += hex;
    }
    return text;
}

std::string pinSequence(const std::string &vcd) {
    // Identifiers '!' .. '(' are D0 .. D7 (sim/vcd.cpp).
    std::vector<std::uint8_t> levels;
    std::uint8_t pins = 0;
    bool values = false;
    std::istringstream in(vcd);
    std::string line;
    // Records the current levels once per time stamp, and only after $dumpvars has been seen,
    // skipping a value equal to the last one recorded; e.g. "1!" and "1\"" before "#5" record
    // 0x03.
    auto flush = [&] {
        if (values && (levels.empty() || levels.back() != pins)) levels.push_back(pins);
    };
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '#') {
            flush();
        } else if (line == "$dumpvars") {
            values = true;
        } else if ((line[0] == '0' || line[0] == '1') && line.size() == 2) {
            const int pin = line[1] - '!';
            // Identifiers outside '!'..'(' belong to other signals and are ignored.
            if (pin < 0 || pin > 7) continue;
            pins = static_cast<std::uint8_t>(line[0] == '1' ? pins | 1 << pin : pins & ~(1 << pin));
        }
    }
    // The last block of changes has no following time stamp, so it is recorded here.
    flush();
    return hexText(levels);
}
