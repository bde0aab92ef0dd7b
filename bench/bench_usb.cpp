// The real USB path measured on the emulated FT232R: how many USB transfers of
// each kind the panel's actions cost, and our own CPU time per D2XX call (our
// code, libftdi and the emulator; no USB latency). The transfer counts, with
// the round trip of the machine's USB, give the time the panel waits:
// transfers x round trip (docs/usb-performance.md).
#include "sim/usb_emulator.h"
#include "control/panel_view.h"
#include "control/settings_model.h"

#include "app/callbacks.h"
#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "control/connection.h"
#include "control/datarate.h"
#include "control/presets.h"
#include "session/monitor.h"
#include "sim/board.h"
#include "sim/sim.h"
#include "transport/lowlevel.h"
#include "ui/main_panel.h"
#include "ui/userint.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>

// Every D2XX call the product makes passes through the wrappers at the end: the
// bench is linked with --wrap for each function (bench/CMakeLists.txt), so the
// count costs no hook in the product.
static long d2xxCalls = 0;
// The emulated instrument of the running benchmark.
static int instrument = -1;

namespace {

// The panel with one preset, on a freshly attached instrument.
bool setUpPanel() {
    static bool ui = false;
    if (!ui) {
        static char name[] = "bench_usb";
        static char *argv[] = {name, nullptr};
        ui = InitUserInterface(1, argv) != 0;
        if (!ui) return false;
        SetCallbackTable(ProgramCallbacks());
    }
    usbemu::reset();
    lowlevel::close();
    DWORD n = 0;
    FT_CreateDeviceInfoList(&n);
    connected = 0;
    ResetSettingsModel();
    if (panelHandle > 0) DiscardPanel(panelHandle);
    panelHandle = LoadPanel(0, "main.uir", PANELMAIN);
    if (panelHandle <= 0) return false;
    SetShown(PANELMAIN_ADD_EDIT_FREQUENCY, "bench");
    program_frequency(panelHandle, PANELMAIN_PROGRAM, EVENT_COMMIT, nullptr, 0, 0);
    instrument = usbemu::attachInstrument();
    return true;
}

void tick() {
    CBTimer(panelHandle, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
}

// Runs one action per iteration; reports transfers per action by kind and the
// CPU time per D2XX call.
void measure(benchmark::State &state, const std::function<void()> &prepare,
             const std::function<void()> &action) {
    if (!setUpPanel()) {
        state.SkipWithError("no panel (run from the build's bin directory)");
        return;
    }
    prepare();
    usbemu::clearCounters();
    d2xxCalls = 0;
    for (auto _ : state)
        action();
    const usbemu::Counters c = usbemu::counters();
    const double n = double(state.iterations());
    state.counters["control"] = c.control / n;
    state.counters["bulk_out"] = c.bulkOut / n;
    state.counters["bulk_in"] = c.bulkIn / n;
    state.counters["transfers"] = c.total() / n;
    state.counters["D2XX_calls"] = double(d2xxCalls) / n;
    state.counters["time/D2XX_call"] = benchmark::Counter(
        double(d2xxCalls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    lowlevel::close();
}

void connectFirst() {
    tick();
}

void BM_DacWrite(benchmark::State &state) {
    measure(state, connectFirst, [] { mcp4728_dac_write(0, 3, 2047, 1); });
}
void BM_PotWrite(benchmark::State &state) {
    measure(state, connectFirst, [] { mcp4561_pot_write(0, 0, 0, 128); });
}
void BM_PinWrite(benchmark::State &state) {
    measure(state, connectFirst, [] { DS4520_IO_write(3, 6, DS4520_HIGH); });
}
void BM_PresetApply(benchmark::State &state) {
    measure(state, connectFirst,
            [] { edit_freq(panelHandle, PANELMAIN_LISTBOX, EVENT_VAL_CHANGED, nullptr, 0, 0); });
}
// The instrument plugged in afresh each time (a new address, its board powered
// up): the tick that finds it reads its strings, opens it and re-applies.
void BM_ConnectWithReapply(benchmark::State &state) {
    measure(state, connectFirst, [] {
        usbemu::unplug(instrument);
        usbemu::plug(instrument);
        connected = 0;
        tick();
    });
}

// The connection monitor's ticks on an open instrument, idle. kIdleProbeTicks
// ticks per iteration: the ones between looks cost no transfer, so the
// transfers are those of the one tick that reads a DAC register back.
void BM_IdleTicksWithOneProbe(benchmark::State &state) {
    measure(state, connectFirst, [] {
        for (int i = 0; i < kIdleProbeTicks; ++i)
            tick();
    });
}
// A tick while the board does not answer ("NO RESPONSE"): one unanswered probe.
void BM_NoResponseTick(benchmark::State &state) {
    measure(
        state,
        [] {
            connectFirst();
            usbemu::board(instrument).setPowered(false);
            while (ShownConnectionStatus() != ConnectionStatus::NoResponse)
                tick();
        },
        [] { tick(); });
}

// A minute of the monitor's ticks (120, 0.5 s apart) on an open, idle
// instrument: the average transfers per second and the largest single tick.
void BM_IdleMinute(benchmark::State &state) {
    if (!setUpPanel()) {
        state.SkipWithError("no panel (run from the build's bin directory)");
        return;
    }
    connectFirst();
    constexpr int kTicksPerMinute = 120;
    double perSecond = 0.0;
    int largest = 0;
    for (auto _ : state) {
        usbemu::clearCounters();
        largest = 0;
        int before = 0;
        for (int i = 0; i < kTicksPerMinute; ++i) {
            tick();
            const int now = usbemu::counters().total();
            largest = std::max(largest, now - before);
            before = now;
        }
        perSecond = usbemu::counters().total() / 60.0;
    }
    state.counters["transfers/s"] = perSecond;
    state.counters["largest_tick"] = largest;
    lowlevel::close();
}

BENCHMARK(BM_DacWrite);
BENCHMARK(BM_PotWrite);
BENCHMARK(BM_PinWrite);
BENCHMARK(BM_PresetApply);
BENCHMARK(BM_ConnectWithReapply);
BENCHMARK(BM_IdleTicksWithOneProbe);
BENCHMARK(BM_NoResponseTick);
BENCHMARK(BM_IdleMinute)->Iterations(3);

} // namespace

extern "C" {
FT_STATUS __real_FT_CreateDeviceInfoList(LPDWORD);
FT_STATUS __real_FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *, LPDWORD);
FT_STATUS __real_FT_Open(int, FT_HANDLE *);
FT_STATUS __real_FT_SetBaudRate(FT_HANDLE, DWORD);
FT_STATUS __real_FT_SetBitMode(FT_HANDLE, UCHAR, UCHAR);
FT_STATUS __real_FT_GetBitMode(FT_HANDLE, UCHAR *);
FT_STATUS __real_FT_Write(FT_HANDLE, void *, DWORD, LPDWORD);
FT_STATUS __real_FT_CyclePort(FT_HANDLE);
FT_STATUS __real_FT_Close(FT_HANDLE);

FT_STATUS __wrap_FT_CreateDeviceInfoList(LPDWORD n) {
    ++d2xxCalls;
    return __real_FT_CreateDeviceInfoList(n);
}
FT_STATUS __wrap_FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *d, LPDWORD n) {
    ++d2xxCalls;
    return __real_FT_GetDeviceInfoList(d, n);
}
FT_STATUS __wrap_FT_Open(int i, FT_HANDLE *h) {
    ++d2xxCalls;
    return __real_FT_Open(i, h);
}
FT_STATUS __wrap_FT_SetBaudRate(FT_HANDLE h, DWORD b) {
    ++d2xxCalls;
    return __real_FT_SetBaudRate(h, b);
}
FT_STATUS __wrap_FT_SetBitMode(FT_HANDLE h, UCHAR m, UCHAR mode) {
    ++d2xxCalls;
    return __real_FT_SetBitMode(h, m, mode);
}
FT_STATUS __wrap_FT_GetBitMode(FT_HANDLE h, UCHAR *p) {
    ++d2xxCalls;
    return __real_FT_GetBitMode(h, p);
}
FT_STATUS __wrap_FT_Write(FT_HANDLE h, void *b, DWORD n, LPDWORD w) {
    ++d2xxCalls;
    return __real_FT_Write(h, b, n, w);
}
FT_STATUS __wrap_FT_CyclePort(FT_HANDLE h) {
    ++d2xxCalls;
    return __real_FT_CyclePort(h);
}
FT_STATUS __wrap_FT_Close(FT_HANDLE h) {
    ++d2xxCalls;
    return __real_FT_Close(h);
}
}

BENCHMARK_MAIN();
