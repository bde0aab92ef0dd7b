// A dropout of the board's supply of any length, at any phase of the monitor's
// idle looks, is found while idle with no user action: the instrument is in
// line again (its clock path, divider and the DACs the panel shows) and the
// status green within 8 ticks of the supply's return. A dropout between two
// looks is found by the read-back (a DAC back at its power-up value); one that
// spans a look by its missing answer. Run on each way to the instrument (the
// D2XX simulator, the emulated USB) with the same table.
#pragma once

#include "tests/support/main_panel_fixture.h"

#include "control/analog.h"
#include "session/monitor.h"
#include "sim/board.h"
#include "sim/sim.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

inline constexpr std::uint64_t kTickNs = 500'000'000;

// The board holds what the panel shows: the external clock, the ratio on the
// ring, D1 and VBIAS.
inline bool BoardInLineWithPanel(const sim::Board &board) {
    const sim::InstrumentView v = board.view(sim::now());
    int ratio = 0;
    float d1 = 0, vbias = 0;
    GetCtrlVal(panelHandle, PANELMAIN_DIV_RING, &ratio);
    GetCtrlVal(panelHandle, PANELMAIN_D1, &d1);
    GetCtrlVal(panelHandle, PANELMAIN_VBIAS, &vbias);
    return v.source == sim::InstrumentView::Source::External && v.divideRatio == ratio &&
           std::abs(v.dacVolts[0][3] - 3.3 * DacCodeFromVolts(d1) / 4096) < 1e-6 &&
           std::abs(v.dacVolts[1][0] - 3.3 * DacCodeFromVolts(vbias) / 4096) < 1e-6;
}

// The instrument is connected, in line and idle when it is called. The ticks
// come every half second of the simulated clock, as the panel's timer gives
// them (one that comes late, after a long re-apply, is not made up for); the
// supply goes off half-way between two ticks, so a dropout of n half seconds
// has n ticks in it.
inline void ExpectPowerCyclesFoundWhileIdle(sim::Board &board) {
    std::uint64_t nextTick = sim::now() + kTickNs;
    const auto runUntil = [&nextTick](std::uint64_t t) {
        while (nextTick <= t) {
            if (sim::now() < nextTick) sim::advance(nextTick - sim::now());
            MonitorTick();
            // Qt's timer rule: the next one an interval on, or an interval
            // after now when the tick ran past it.
            nextTick += kTickNs;
            if (nextTick < sim::now()) nextTick = sim::now() + kTickNs;
        }
        if (sim::now() < t) sim::advance(t - sim::now());
    };
    const auto inLine = [&board] {
        return BoardInLineWithPanel(board) &&
               ShownConnectionStatus() == ConnectionStatus::Connected;
    };
    ASSERT_TRUE(inLine());
    for (int offTicks : {1, 2, 3}) { // 0.5, 1.0 and 1.5 s
        for (int phase = 0; phase < kIdleProbeTicks; ++phase) {
            SCOPED_TRACE(std::to_string(offTicks * 0.5) + " s at phase " + std::to_string(phase));
            runUntil(nextTick + phase * kTickNs - kTickNs / 2);
            board.setPowered(false);
            runUntil(sim::now() + offTicks * kTickNs);
            board.setPowered(true);
            int ticks = 0;
            while (!inLine() && ticks < 20) {
                runUntil(nextTick);
                ++ticks;
            }
            EXPECT_LE(ticks, 8);
            EXPECT_TRUE(BoardInLineWithPanel(board));
            EXPECT_EQ(ShownConnectionStatus(), ConnectionStatus::Connected);
        }
    }
}
