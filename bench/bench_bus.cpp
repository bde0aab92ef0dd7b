// What our side of the bus costs: one DAC-write-sized transaction (start, four
// bytes, stop) on the simulated instrument with no modelled USB latency, so the
// figure is our own CPU time plus the simulator's, per driver call. On the real
// bridge each of those calls is a USB round trip, orders of magnitude longer.
#include "sim/sim.h"
#include "transport/i2c_comms.h"
#include "transport/lowlevel.h"

#include <benchmark/benchmark.h>

#include <cstddef>

namespace {

void dacSizedTransaction() {
    issue_i2c_start(ftHandle);
    tx_i2c_byte(ftHandle, 0xC0);
    tx_i2c_byte(ftHandle, 0x46);
    tx_i2c_byte(ftHandle, 0x17);
    tx_i2c_byte(ftHandle, 0xFF);
    issue_i2c_stop(ftHandle);
}

// The traces grow with every call; drop them now and then so that the run
// measures the bus, not a growing vector.
void clearTraces() {
    sim::world().clearCalls();
    sim::world().clearBusEvents();
    sim::world().clearVcd();
}

void BM_DacSizedTransaction(benchmark::State &state) {
    sim::world().reset();
    sim::world().attachInstrument();
    sim::world().setLatency(0);
    lowlevel::close();
    if (init_usb() != 1) {
        state.SkipWithError("the simulated instrument did not open");
        return;
    }
    clearTraces();
    dacSizedTransaction();
    const std::size_t callsPerTransaction = sim::world().calls().size();
    clearTraces();

    std::size_t sinceClear = 0;
    for (auto _ : state) {
        dacSizedTransaction();
        if (++sinceClear == 1000) {
            state.PauseTiming();
            clearTraces();
            state.ResumeTiming();
            sinceClear = 0;
        }
    }
    state.counters["calls/transaction"] = static_cast<double>(callsPerTransaction);
    state.counters["time/call"] =
        benchmark::Counter(static_cast<double>(state.iterations() * callsPerTransaction),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    lowlevel::close();
}
BENCHMARK(BM_DacSizedTransaction);

} // namespace

BENCHMARK_MAIN();
