// The connect sequence on the D2XX simulator: prints what the instrument saw, for
// the platform test to compare with the same sequence over emulated USB.
#include "tests/platform/connect_sequence.h"

#include "ui/userint.h"

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
    if (!InitUserInterface(argc, argv)) return 2;
    sim::World &w = sim::world();
    w.reset();
    w.attachInstrument();
    if (argc > 1 && std::strcmp(argv[1], "panel") == 0) {
        // The full connect and a preset apply, every D2XX call reaching the bridge.
        const int connected = runPanelSequence();
        std::vector<std::uint8_t> reads;
        for (const sim::Call &c : w.calls())
            if (c.text == "GetBitMode" && c.status == FT_OK) reads.push_back(c.value);
        std::printf("connected %d\n", connected);
        std::printf("pins %s\n", pinSequence(w.vcd()).c_str());
        std::printf("reads %s\n", hexText(reads).c_str());
        std::printf("bus %s\n", busTraffic(w.busEvents()).c_str());
        return 0;
    }
    const int connected = runConnectSequence();
    sim::advance(kSettleNs);
    std::printf("connected %d\n", connected);
    std::printf("bus %s\n", busTraffic(w.busEvents()).c_str());
    std::printf("view %s\n", w.view().describe().c_str());
    return 0;
}
