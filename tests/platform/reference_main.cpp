// The connect sequence on the D2XX simulator: prints what the instrument saw, for
// the platform test to compare with the same sequence over emulated USB.
#include "tests/platform/connect_sequence.h"

#include "ui/userint.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (!InitUserInterface(argc, argv)) return 2;
    sim::World &w = sim::world();
    w.reset();
    w.attachInstrument();
    const int connected = runConnectSequence();
    sim::advance(kSettleNs);
    std::printf("connected %d\n", connected);
    std::printf("bus %s\n", busTraffic(w.busEvents()).c_str());
    std::printf("view %s\n", w.view().describe().c_str());
    return 0;
}
