// The VCD of the instrument's bridge, read back by an independent decoder
// (sigrok-cli), must tell the same story as the simulator's own bus events.
#include "raw_master.h"
#include "sim/generic_slave.h"
#include "sim/sim.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace rm = rawmaster;

std::string run(const std::string &command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()))
        out += buffer.data();
    return out;
}

bool haveSigrok() {
    return std::system("sigrok-cli --version >/dev/null 2>&1") == 0;
}

// sigrok's I2C annotations in the simulator's busText(true) notation.
std::string sigrokToBusText(const std::string &annotations) {
    std::istringstream in(annotations);
    std::string line, out;
    auto add = [&](const std::string &token) {
        if (!out.empty()) out += ' ';
        out += token;
    };
    auto hexByte = [](unsigned v) {
        char text[3];
        std::snprintf(text, sizeof text, "%02X", v & 0xFF);
        return std::string(text);
    };
    while (std::getline(in, line)) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string what = line.substr(colon + 2);
        unsigned value = 0;
        if (what == "Start")
            add("S");
        else if (what == "Start repeat")
            add("Sr");
        else if (what == "Stop")
            add("P");
        else if (what == "ACK")
            out += '+';
        else if (what == "NACK")
            out += '-';
        else if (std::sscanf(what.c_str(), "Address write: %x", &value) == 1)
            add(hexByte(value << 1));
        else if (std::sscanf(what.c_str(), "Address read: %x", &value) == 1)
            add(hexByte(value << 1 | 1));
        else if (std::sscanf(what.c_str(), "Data write: %x", &value) == 1 ||
                 std::sscanf(what.c_str(), "Data read: %x", &value) == 1)
            add(hexByte(value));
    }
    return out;
}

TEST(VcdTest, SigrokDecodesTheSameTransactionsAsTheSimulator) {
    if (!haveSigrok()) GTEST_SKIP() << "sigrok-cli is not installed; the VCD is not cross-checked";
    sim::world().reset();
    sim::world().attachInstrument();
    sim::GenericSlave slave{0x90};
    slave.queueRead({0xA5, 0x3C});
    sim::world().addSlave(&slave);
    DWORD n = 0;
    FT_CreateDeviceInfoList(&n);
    FT_DEVICE_LIST_INFO_NODE nodes[1];
    n = 1;
    FT_GetDeviceInfoList(nodes, &n);
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    // Open as the program does: asynchronous mode with D0-D6 driven low, then
    // the bus master takes over.
    FT_SetBitMode(h, 0x7F, FT_BITMODE_ASYNC_BITBANG);

    rm::start(h);
    rm::tx(h, 0x90);
    rm::tx(h, 0x07);
    rm::tx(h, 0x80);
    rm::start(h); // repeated start straight after an acknowledged 0 bit
    rm::tx(h, 0x91);
    rm::rx(h, true);
    rm::rx(h, false);
    rm::stop(h);
    rm::start(h);
    rm::tx(h, 0x70); // nobody there
    rm::stop(h);

    const std::string expected = sim::world().busText(true);
    ASSERT_EQ(expected, "S 90+ 07+ 80+ Sr 91+ A5+ 3C- P S 70- P");
    ASSERT_GT(sim::world().simultaneousChanges(), 0) << "the trace must exercise the ordering";

    const auto path =
        std::filesystem::temp_directory_path() / ("ztx-sim-" + std::to_string(::getpid()) + ".vcd");
    {
        std::ofstream out(path);
        out << sim::world().vcd();
    }
    // compress keeps the 1 ns steps between lines that changed in one call and
    // shortens the idle stretches between calls, which would otherwise be
    // expanded into millions of samples.
    const std::string annotations = run("sigrok-cli -I vcd:compress=50 -i " + path.string() +
                                        " -P i2c:scl=SCL:sda=SDA -A i2c 2>&1");
    std::filesystem::remove(path);
    EXPECT_EQ(sigrokToBusText(annotations), expected) << annotations;
    sim::world().reset();
}

} // namespace
