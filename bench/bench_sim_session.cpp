// A long session of the simulator program: its window (offscreen) over the
// simulated instrument in real time, reading and dropping the traces on each
// refresh as ztx880q-sim does, while the DAC is written again and again as a
// turning wheel writes it. What it shows is what such a session costs: the
// memory the process holds at the end against the start (it must stay flat),
// and the CPU time per DAC write.
//
// Run it whole under /usr/bin/time -v for the process's peak memory:
//   QT_QPA_PLATFORM=offscreen /usr/bin/time -v bin/bench_sim_session
//   --benchmark_filter=BM_SimulatorSession/100000
#include "chips/mcp4728.h"
#include "sim/sim.h"
#include "simapp/simulator_window.h"
#include "transport/lowlevel.h"
#include "ui/userint.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <fstream>
#include <string>

namespace {

// About one refresh of the window (every 150 ms) per this many writes while a
// wheel turns at full speed.
constexpr int kWritesPerRefresh = 100;

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

void BM_SimulatorSession(benchmark::State &state) {
    const int instrument = sim::AttachSimulatedUsb();
    sim::setRealTime(true);
    sim::SimulatorWindow window(instrument);
    window.setDropTracesWhenRead(true);
    window.show();
    lowlevel::close();
    if (init_usb() != 1) {
        state.SkipWithError("the simulated instrument did not open");
        return;
    }
    const auto writes = static_cast<int>(state.range(0));
    double before = 0.0;
    double after = 0.0;
    for (auto _ : state) {
        window.refresh();
        QCoreApplication::processEvents();
        before = residentMegabytes();
        for (int i = 0; i < writes; ++i) {
            mcp4728_dac_write(static_cast<unsigned>(i & 1), static_cast<unsigned>(i & 3),
                              i & 0x0FFF, 1);
            if ((i + 1) % kWritesPerRefresh == 0) {
                window.refresh();
                QCoreApplication::processEvents();
            }
        }
        after = residentMegabytes();
    }
    state.counters["rss_start_MB"] = before;
    state.counters["rss_end_MB"] = after;
    state.counters["rss_growth_MB"] = after - before;
    // How many of the last DAC writes the VCD still holds at the end (this run
    // writes far faster than a hand turns a wheel, so its seconds say little).
    const sim::World::VcdCoverage vcd = sim::world().vcdCoverage();
    const double changesPerWrite =
        static_cast<double>(vcd.dropped + sim::world().vcdCapacity()) / writes;
    state.counters["vcd_changes/write"] = changesPerWrite;
    state.counters["vcd_writes_kept"] =
        static_cast<double>(sim::world().vcdCapacity()) / changesPerWrite;
    state.counters["time/write"] =
        benchmark::Counter(static_cast<double>(state.iterations() * writes),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    lowlevel::close();
}
BENCHMARK(BM_SimulatorSession)
    ->Arg(20000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char *argv[]) {
    benchmark::Initialize(&argc, argv);
    if (!InitUserInterface(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
