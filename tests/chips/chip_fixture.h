// The instrument's board on the simulated bus, opened, with empty traces.
#pragma once

#include "chips/bench_diagnostics.h"
#include "sim/board.h"
#include "sim/sim.h"
#include "tests/support/instrument_fixture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

class ChipTest : public OpenInstrumentTest {
  protected:
    static sim::Board &board() { return sim::world().board(); }
    static std::string bus() { return sim::world().busText(); }
    static std::string busWithAcks() { return sim::world().busText(true); }

    // The pauses made, as "Delay <seconds>" texts in order.
    static std::vector<std::string> pauses() {
        std::vector<std::string> out;
        for (const sim::Call &c : sim::world().calls())
            if (c.text.rfind("Delay", 0) == 0) out.push_back(c.text);
        return out;
    }
    // What `print` writes to standard output, one entry per line.
    template <typename Print> static std::vector<std::string> printedLines(Print print) {
        testing::internal::CaptureStdout();
        print();
        std::istringstream in(testing::internal::GetCapturedStdout());
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
};
