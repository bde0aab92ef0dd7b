#include "tests/platform/connect_sequence.h"

#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "transport/lowlevel.h"

#include <cstdio>

int runConnectSequence() {
    const int connected = init_usb();
    if (!connected) return 0;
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
            std::snprintf(b, sizeof b, "%02X%c", e.byte, e.ack ? '+' : '-');
            text += b;
            break;
        }
        }
    }
    return text;
}
