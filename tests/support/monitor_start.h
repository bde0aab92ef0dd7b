// The connection monitor back at its start state, reached the way the program
// reaches it: a poll that finds no instrument forgets the one seen before, and
// the process is for any instrument again (no serial number kept from an
// earlier test). The world is emptied for that poll and again after it, so the
// test still begins at time 0 with empty traces.
#pragma once

#include "session/monitor.h"
#include "sim/sim.h"
#include "transport/lowlevel.h"
#include "ui/userint.h"

inline void ResetWorldAndMonitor() {
    sim::world().reset();
    usb_select_serial("");
    CBTimer(0, 0, EVENT_TIMER_TICK, nullptr, 0, 0);
    sim::world().reset();
}
