// The whole program on the real USB path: the panel, the connection monitor and
// the callbacks over our D2XX functions, libftdi1 and the emulated FT232R.
#pragma once

#include "sim/usb_emulator.h"
#include "control/panel_view.h"
#include "tests/platform/fresh_usb.h"
#include "tests/support/main_panel_fixture.h"

#include "app/callbacks.h"
#include "chips/ds4520.h"
#include "control/analog.h"
#include "control/connection.h"
#include "control/datarate.h"
#include "control/presets.h"
#include "session/monitor.h"
#include "sim/board.h"
#include "sim/sim.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Modelled time a piece of work took, in seconds.
template <class F> double timed(F &&work) {
    const std::uint64_t t0 = sim::now();
    work();
    return double(sim::now() - t0) / 1e9;
}

class LinkPath : public ::testing::Test {
  protected:
    void SetUp() override {
        usbemu::startEmpty();
        ASSERT_GT(LoadFreshMainPanel(), 0);
        // One preset, selected: a connect then sends divider, clock and preset.
        SetShown(PANELMAIN_D1, 1.25);
        SetShown(PANELMAIN_VBIAS, 2.5);
        SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, "bench");
        program_frequency(panelHandle, PANELMAIN_PROGRAM, EVENT_COMMIT, nullptr, 0, 0);
        SetShown(PANELMAIN_DIV_RING, 100);
        usbemu::clearCounters();
    }
    void TearDown() override {
        CloseMainPanel();
        usbemu::reset();
    }

    static void tick() { MonitorTick(); }
    static void applyPreset() {
        edit_freq(panelHandle, PANELMAIN_LISTBOX, EVENT_VAL_CHANGED, nullptr, 0, 0);
    }
    static constexpr int kGreen = 0x008000;
    static constexpr int kRed = 0x800000;
    static std::string status() { return CtrlText(PANELMAIN_NOTIFY_USER); }
    static int statusColour() { return StatusColour(); }
    // Lets EEPROM writes finish, so that the instrument is looked at at rest.
    static void settle() { sim::advance(1'000'000'000); }
    // Connected, green, with one handle open, and in line.
    static void expectGreenAndInLine(int id) {
        EXPECT_EQ(connected, 1);
        EXPECT_EQ(status(), "USB CONNECTED");
        EXPECT_EQ(statusColour(), kGreen);
        expectInLine(id);
        EXPECT_EQ(usbemu::openHandles(), 1);
    }
    // The instrument holds what the panel shows (divider, clock, two DACs of the preset).
    static void expectInLine(int id) {
        settle();
        const sim::InstrumentView view = usbemu::board(id).view(sim::now());
        int ratio = 0;
        GetCtrlVal(panelHandle, PANELMAIN_DIV_RING, &ratio);
        EXPECT_EQ(view.divideRatio, ratio);
        EXPECT_EQ(view.source, sim::InstrumentView::Source::External);
        float d1 = 0, vbias = 0;
        GetCtrlVal(panelHandle, PANELMAIN_D1, &d1);
        GetCtrlVal(panelHandle, PANELMAIN_VBIAS, &vbias);
        EXPECT_NEAR(view.dacVolts[0][3], 3.3 * DacCodeFromVolts(d1) / 4096, 1e-3);
        EXPECT_NEAR(view.dacVolts[1][0], 3.3 * DacCodeFromVolts(vbias) / 4096, 1e-3);
    }
};
