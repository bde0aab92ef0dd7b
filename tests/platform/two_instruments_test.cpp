// Two instruments on the real USB path (libftdi1 over the emulated FT232Rs):
// one process per instrument, chosen by serial number, an instrument that
// another program holds, and a program that keeps to the instrument it opened.
#include "sim/usb_emulator.h"
#include "tests/platform/fresh_usb.h"
#include "tests/platform/link_fixture.h"

#include "sim/bridge.h"
#include "transport/lowlevel.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

class TwoInstruments : public ::testing::Test {
  protected:
    void SetUp() override {
        usbemu::startEmpty();
        first = usbemu::attachInstrument("ZTX880Q-0001");
        second = usbemu::attachInstrument("ZTX880Q-0002");
        usbemu::clearCounters();
    }
    void TearDown() override {
        lowlevel::close();
        usb_select_serial("");
    }
    int first = -1, second = -1;
};

TEST_F(TwoInstruments, EachSerialOpensItsOwnBridge) {
    for (const int id : {first, second}) {
        const std::string serial = id == first ? "ZTX880Q-0001" : "ZTX880Q-0002";
        SCOPED_TRACE(serial);
        lowlevel::close();
        usb_select_serial(serial);
        ASSERT_EQ(usb_aliveQ(), 1);
        ASSERT_EQ(init_usb(), 1);
        EXPECT_TRUE(usbemu::bridge(id).isOpen());
        EXPECT_FALSE(usbemu::bridge(id == first ? second : first).isOpen());
        EXPECT_EQ(usbemu::bridge(id).bitMode(), FT_BITMODE_ASYNC_BITBANG);
        EXPECT_EQ(usbemu::openHandles(), 1);
    }
}

TEST_F(TwoInstruments, OneHeldElsewhereIsInUseAndThePollDoesNotTryToOpenIt) {
    usbemu::claimElsewhere(second, true);
    usb_select_serial("ZTX880Q-0002");
    ASSERT_EQ(usb_aliveQ(), 1);
    EXPECT_EQ(init_usb(), 0);
    EXPECT_EQ(usb_in_useQ(), 1); // the refused claim says so
    EXPECT_EQ(usbemu::openHandles(), 0);

    // Later polls see it in the list alone: no open, no transfer at all.
    usbemu::clearCounters();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(usb_aliveQ(), 1);
        EXPECT_EQ(usb_in_useQ(), 1);
    }
    EXPECT_EQ(usbemu::counters().total(), 0);
    EXPECT_EQ(usbemu::openHandles(), 0);

    // The other program lets go: the next try opens it, and it is ours.
    usbemu::claimElsewhere(second, false);
    ASSERT_EQ(init_usb(), 1);
    EXPECT_EQ(usb_in_useQ(), 0);
    EXPECT_TRUE(usbemu::bridge(second).isOpen());
    EXPECT_EQ(usb_aliveQ(), 1);
    EXPECT_EQ(usb_in_useQ(), 0);
}

TEST_F(TwoInstruments, TheListTellsTheirPlacesAndWhichIsHeld) {
    usbemu::claimElsewhere(second, true);
    std::array<InstrumentListing, kDeviceListSize> found{};
    ASSERT_EQ(usb_list_instruments(found), 2);
    char place[32];
    EXPECT_STREQ(found[0].serial, "ZTX880Q-0001");
    usb_location_text(found[0].location, place);
    EXPECT_STREQ(place, "1-1.1");
    EXPECT_FALSE(found[0].heldElsewhere);
    EXPECT_TRUE(found[0].openable);
    EXPECT_STREQ(found[1].serial, "ZTX880Q-0002");
    usb_location_text(found[1].location, place);
    EXPECT_STREQ(place, "1-1.2");
    EXPECT_TRUE(found[1].heldElsewhere);
    EXPECT_FALSE(found[1].openable);
    // The look leaves both as they were: nothing open, no pin touched.
    EXPECT_EQ(usbemu::openHandles(), 0);
    EXPECT_EQ(usbemu::bridge(first).bitMode(), FT_BITMODE_RESET);
    EXPECT_TRUE(usbemu::chip(first).clockedOut.empty());
}

// Without a serial number the program opens the last instrument listed and
// keeps to it for its life: while it is unplugged the others are left alone
// (not opened, not one transfer), the strip says so, and it is taken up again,
// in line, when it returns. With several attached at its return, it is still
// that one.
TEST_F(LinkPath, TheProgramKeepsToTheInstrumentItOpened) {
    const int ids[] = {usbemu::attachInstrument("ZTX880Q-0001"),
                       usbemu::attachInstrument("ZTX880Q-0002"),
                       usbemu::attachInstrument("ZTX880Q-0003")};
    const int mine = ids[2], others[] = {ids[0], ids[1]};
    tick();
    ASSERT_EQ(status(), "USB CONNECTED");
    EXPECT_EQ(CtrlText(PANELMAIN_SERIAL_N), "ZTX880Q-0003");
    expectInLine(mine);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        usbemu::clearCounters();
        testing::internal::CaptureStderr();
        usbemu::unplug(mine);
        for (int i = 0; i < 10; ++i) {
            tick();
            EXPECT_EQ(status(), "USB NOT CONNECTED");
            EXPECT_EQ(statusColour(), kRed); // dark red
            EXPECT_EQ(CtrlText(PANELMAIN_SERIAL_N), "");
        }
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_NE(told.find("no instrument ZTX880Q-0003 is attached (attached: ZTX880Q-0001, "
                            "ZTX880Q-0002); waiting for it"),
                  std::string::npos)
            << told;
        for (int other : others) {
            const usbemu::Counters c = usbemu::counters(other);
            EXPECT_EQ(c.total() + c.opens + c.portResets, 0) << other;
            EXPECT_FALSE(usbemu::bridge(other).isOpen()) << other;
            EXPECT_TRUE(usbemu::chip(other).clockedOut.empty()) << other;
        }

        usbemu::plug(mine);
        tick();
        EXPECT_EQ(status(), "USB CONNECTED");
        EXPECT_EQ(CtrlText(PANELMAIN_SERIAL_N), "ZTX880Q-0003");
        expectInLine(mine);
        EXPECT_EQ(usbemu::openHandles(), 1);
        for (int other : others)
            EXPECT_EQ(usbemu::counters(other).opens, 0) << other;
    }
}

} // namespace
