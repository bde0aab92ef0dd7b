// The panel on the simulated instrument, connected, with empty traces.
#pragma once

#include "app/callbacks.h"
#include "chips/ds4520.h"
#include "control/connection.h"
#include "control/prbs.h"
#include "control/presets.h"
#include "session/monitor.h"
#include "sim/sim.h"
#include "tests/support/main_panel_fixture.h"
#include "tests/support/monitor_start.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The bytes of one bus transaction, from a start (or repeated start) to the next.
using Transaction = std::vector<std::uint8_t>;

// Each start or repeated start opens a new transaction and each byte joins the latest one. Bytes
// seen before the first start are dropped, and other event kinds are ignored.
inline std::vector<Transaction> busTransactions() {
    std::vector<Transaction> out;
    for (const sim::BusEvent &e : sim::world().busEvents()) {
        if (e.kind == sim::BusEvent::Start || e.kind == sim::BusEvent::RepeatedStart)
            out.emplace_back();
        else if (e.kind == sim::BusEvent::Byte && !out.empty())
            out.back().push_back(e.byte);
    }
    return out;
}

// Only the transactions addressed to one of the given address bytes (write form).
inline std::vector<Transaction> busTransactionsTo(std::initializer_list<std::uint8_t> addresses) {
    // Matches on the first byte only and keeps the order of the full trace; an empty transaction
    // never matches.
    std::vector<Transaction> out;
    for (Transaction &t : busTransactions())
        for (std::uint8_t a : addresses)
            if (!t.empty() && t[0] == a) out.push_back(t);
    return out;
}

class ControlTest : public ::testing::Test {
  protected:
    // The world is reset and the instrument attached before the panel loads and connects. Traces
    // are cleared last, so the traffic from connect never reaches a test.
    void SetUp() override {
        ResetWorldAndMonitor();
        sim::world().attachInstrument();
        debugFlag = 0;
        ASSERT_GT(LoadFreshMainPanel(), 0);
        connect();
        clearTraces();
    }

    void TearDown() override { CloseMainPanel(); }

    // The ASSERT only returns from this helper, so the flag is set only when init_usb returned 1.
    void connect() {
        ASSERT_EQ(init_usb(), 1);
        connected = 1;
    }

    static void clearTraces() {
        sim::world().clearBusEvents();
        sim::world().clearCalls();
    }

    // The -1 start value is what a caller gets if GetCtrlVal writes nothing.
    static float value(int control) {
        float v = -1.0f;
        GetCtrlVal(panelHandle, control, &v);
        return v;
    }
    static int intValue(int control) {
        int v = -1;
        GetCtrlVal(panelHandle, control, &v);
        return v;
    }
    static std::string text(int control) {
        // The zeroed buffer gives an empty string if nothing is written.
        char buffer[256] = {};
        GetCtrlVal(panelHandle, control, buffer);
        return buffer;
    }
    static int attribute(int control, int attr) {
        int v = -1;
        GetCtrlAttribute(panelHandle, control, attr, &v);
        return v;
    }
    static std::string bus() { return sim::world().busText(); }
};
