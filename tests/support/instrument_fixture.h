// The instrument alone on the simulated USB, opened by the program's own
// transport (init_usb), with empty traces: where the chip drivers and the bus
// master are tested.
#pragma once

#include "sim/sim.h"
#include "tests/support/sim_traces.h"
#include "transport/lowlevel.h"

#include <gtest/gtest.h>

class OpenInstrumentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lowlevel::close();
        sim::world().reset();
        sim::world().attachInstrument();
        ASSERT_EQ(init_usb(), 1);
        clearTraces();
    }
    void TearDown() override { lowlevel::close(); }
};
