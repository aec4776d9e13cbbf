// The host's snapshot features on the CPU-heavy test ROM (tests/roms/run_cpu_heavy.s)
// interpreted through the beam frame driver:
// - bench_runahead: one shown frame with run-ahead 2 (the real frame, a rollback save, two
//   hidden frames of which the last is drawn, a rollback load); reports shown frames a second.
// - bench_rewind_note: one rewind snapshot on its interval frame into a ring that has its slot
//   buffers already.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_rom.h"
#include "host/rewind.h"
#include "host/runahead.h"
#include "hw/ppu/ppu.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl.h"
#include "runtime/rtl_machine.h"

namespace {

// A started machine drawing into `pixels`, or null with the benchmark skipped.
Snes* start_machine(benchmark::State& state, const std::vector<uint8_t>& rom, std::vector<uint32_t>& pixels) {
    if (rom.empty()) {
        state.SkipWithError("run_cpu_heavy.sfc not found (set PELLORY_BENCH_ROM)");
        return nullptr;
    }
    RtlMachineStart start;
    start.rom = rom.data();
    start.rom_size = rom.size();
    start.game = snes_beam_frame_driver_game_info("bench");
    start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
    Snes* machine = rtl_machine_start(&start, nullptr);
    if (!machine) {
        state.SkipWithError("no machine");
        return nullptr;
    }
    pixels.assign(256 * 224, 0);
    PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 1);
    for (int i = 0; i < 10; i++) RtlRunFrame(0);
    return machine;
}

void stop_machine(Snes* machine) {
    rtl_machine_stop(machine);
    rtl_reset_host_pacing();
    snes_beam_frame_driver_reset();
}

void draw_capture(void*, int32_t) {
    g_rtl_game_info->draw_ppu_frame();
}

void BM_Runahead(benchmark::State& state) {
    const std::vector<uint8_t> rom = bench_rom_load();
    std::vector<uint32_t> pixels;
    Snes* machine = start_machine(state, rom, pixels);
    if (!machine) return;
    snes_runahead_set_capture(draw_capture, nullptr);
    snes_runahead_set_frames(2);
    snes_runahead_run_frame(0);  // sizes the snapshot buffer
    for (auto _ : state) snes_runahead_run_frame(0);
    state.counters["shown_fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    snes_runahead_reset();
    stop_machine(machine);
}
BENCHMARK(BM_Runahead)->Name("bench_runahead")->Unit(benchmark::kMillisecond);

void BM_RewindNote(benchmark::State& state) {
    const std::vector<uint8_t> rom = bench_rom_load();
    std::vector<uint32_t> pixels;
    Snes* machine = start_machine(state, rom, pixels);
    if (!machine) return;
    snes_rewind_shutdown();
    snes_rewind_set_defaults(1, REWIND_DEFAULT_DEPTH, 1);  // every frame is an interval frame
    snes_rewind_configure();
    // Every slot gets its buffer before the timing.
    for (int i = 0; i < REWIND_DEFAULT_DEPTH + 1; i++) snes_rewind_note_frame();
    for (auto _ : state) snes_rewind_note_frame();
    snes_rewind_shutdown();
    snes_rewind_set_defaults(1, REWIND_DEFAULT_DEPTH, REWIND_DEFAULT_INTERVAL);
    stop_machine(machine);
}
BENCHMARK(BM_RewindNote)->Name("bench_rewind_note")->Unit(benchmark::kMicrosecond);

}  // namespace
