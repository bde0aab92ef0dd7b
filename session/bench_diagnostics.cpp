// Bench diagnostics of the program (see the header): no caller in the panel.
#include "session/bench_diagnostics.h"

#include "session/monitor.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"
#include "ui/userint.h"

int DAC_RESET(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    lowlevel::close();
    if (init_usb(ShowSerialNumber) == 1) i2c_bus_clear(ftHandle);
    return 0;
}
