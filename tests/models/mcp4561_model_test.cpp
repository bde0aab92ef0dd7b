/*
 * Checks the Mcp4561Model pot at address 5Eh through a BitMaster. It covers the power-up
 * registers, wiper writes, increment and decrement commands, refused address/command pairs, and a
 * non-volatile write with its EEPROM cycle. readReg builds the read command for one register,
 * reads two bytes and joins them high byte first.
 */
#include "bit_master.h"
#include "sim/mcp4561_model.h"

#include <gtest/gtest.h>

using models_test::BitMaster;
using sim::Mcp4561Model;

namespace {

constexpr std::uint64_t kMs = 1'000'000;

struct Mcp4561Test : ::testing::Test {
    Mcp4561Model pot{1}; // address 5E
    BitMaster bus{&pot};
    int readReg(std::uint8_t address) {
        char script[64];
        // The register address goes in the upper nibble and 0Ch marks a read, so register 5 gives
        // 5Ch; bytes 01h 00h join to 100h.
        std::snprintf(script, sizeof script, "S 5E %02X S 5F rda rd P", (address << 4) | 0x0C);
        bus.run(script);
        return bus.lastReads()[0] << 8 | bus.lastReads()[1];
    }
};

TEST_F(Mcp4561Test, PowersUpFromTheNonVolatileWiper) {
    EXPECT_EQ(pot.wiper(), 0x80);
    EXPECT_EQ(readReg(0x00), 0x080);
    EXPECT_EQ(readReg(0x02), 0x080);
    // Register 04h reads 1FFh and STATUS 05h reads 1F0h while no EEPROM cycle runs.
    EXPECT_EQ(readReg(0x04), 0x1FF);
    EXPECT_EQ(readReg(0x05), 0x1F0);
}

TEST_F(Mcp4561Test, WriteIncrementDecrementAndRead) {
    EXPECT_EQ(bus.run("S 5E 00 C8 P"), "S 5E+ 00+ C8+ P");
    EXPECT_EQ(pot.wiper(), 200);
    // 04h increments register 0 and 08h decrements it; neither takes a data byte.
    EXPECT_EQ(bus.run("S 5E 04 P"), "S 5E+ 04+ P");
    EXPECT_EQ(pot.wiper(), 201);
    // Commands follow one another in one transaction.
    EXPECT_EQ(bus.run("S 5E 08 08 08 P"), "S 5E+ 08+ 08+ 08+ P");
    EXPECT_EQ(pot.wiper(), 198);
    // 00h C6h is 198, which is 201 minus three decrements.
    EXPECT_EQ(bus.run("S 5E 0C S 5F rda rd P"), "S 5E+ 0C+ S 5F+ 00+ C6- P");
    // D8 in the command byte: full scale; increment stops there, decrement at zero.
    bus.run("S 5E 01 00 04 P");
    EXPECT_EQ(pot.wiper(), 256);
    EXPECT_EQ(bus.run("S 5E 0C S 5F rda rd P"), "S 5E+ 0C+ S 5F+ 01+ 00- P");
    bus.run("S 5E 00 00 08 P");
    EXPECT_EQ(pot.wiper(), 0);
    bus.run("S 5E 01 FF P"); // above full scale is full scale
    EXPECT_EQ(pot.wiper(), 256);
    // The register reads back 1FFh while wiper() reports the clamped 256.
    EXPECT_EQ(pot.reg(0x00), 0x1FF);
}

TEST_F(Mcp4561Test, InvalidAddressCommandPairIsRefusedUntilTheNextStart) {
    struct Case {
        const char *command;
        const char *what;
    };
    const Case cases[] = {
        {"14", "increment of the missing second wiper"},
        {"10", "write to the missing second wiper"},
        {"24", "increment of the non-volatile wiper"},
        {"50", "write to STATUS"},
        {"48", "decrement of TCON"},
        {"64", "increment of EEPROM"},
        {"30", "write to the reserved 03h"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cmd = c.command;
        // The refused command byte and every data byte after it go unacknowledged, so the 04h
        // increment is dropped and the wiper stays at 80h.
        EXPECT_EQ(bus.run("S 5E " + cmd + " 00 04 P"), "S 5E+ " + cmd + "- 00- 04- P");
        EXPECT_EQ(pot.wiper(), 0x80);
    }
    EXPECT_EQ(bus.run("S 5E 04 P"), "S 5E+ 04+ P"); // a new start is heard again
    EXPECT_EQ(pot.wiper(), 0x81);
}

TEST_F(Mcp4561Test, NonVolatileWriteTakesEffectAtPowerUp) {
    // 20h writes the non-volatile wiper (register 02h); the volatile wiper only takes that value
    // at powerUp.
    bus.run("S 5E 20 40 P");
    EXPECT_EQ(pot.nvWiper(), 0x40);
    EXPECT_EQ(pot.wiper(), 0x80);
    // During the EEPROM cycle: STATUS shows it, non-volatile commands are refused,
    // the volatile wiper still works.
    EXPECT_EQ(readReg(0x05), 0x1F2);
    EXPECT_EQ(bus.run("S 5E 60 11 P"), "S 5E+ 60- 11- P");
    EXPECT_EQ(bus.run("S 5E 04 P"), "S 5E+ 04+ P");
    // 10 ms outlasts the EEPROM cycle, so STATUS reads idle again and the EEPROM write to register
    // 06h is accepted.
    bus.wait(10 * kMs);
    EXPECT_EQ(readReg(0x05), 0x1F0);
    bus.run("S 5E 60 11 P");
    EXPECT_EQ(pot.reg(0x06), 0x11);
    // The wiper comes back as 40h, although the increment had raised the volatile wiper to 81h.
    pot.powerUp();
    EXPECT_EQ(pot.wiper(), 0x40);
}

} // namespace
