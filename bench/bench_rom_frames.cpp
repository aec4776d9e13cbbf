// Whole frames of test ROMs that keep the paths the CPU-bound ROM leaves idle busy, run from
// power-on through the beam frame driver with every frame drawn: HDMA on every visible line
// (tests/roms/ref_hdma.s: all transfer modes, several channels, one of them writing work RAM
// each line) and the SuperFX (tests/roms/gsu_min.s, a GSU job every frame, and, when the
// shared test data is there, a public SuperFX ROM filling polygons). Reports frames per second
// and, as the label, hashes of the last picture and of work RAM; every run must give the same
// hashes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_rom.h"
#include "core/game_profile.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_time.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_cpu_info.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"

namespace {

constexpr int FRAMES = 300;

uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

struct RunResult {
    bool ok = false;
    uint64_t picture = 0, wram = 0, ns = 0;
};

RunResult run_rom(const std::vector<uint8_t>& rom, const char* title, benchmark::State& state) {
    RunResult out;
    RtlMachineStart start;
    start.rom = rom.data();
    start.rom_size = rom.size();
    start.game = snes_beam_frame_driver_game_info(title);
    start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
    Snes* machine = rtl_machine_start(&start, nullptr);
    if (!machine) return out;
    std::vector<uint32_t> picture(256 * 224);
    PpuBeginDrawing(g_ppu, picture.data(), 256 * 4, 1);
    const uint64_t t0 = pellory_host_now_ns();
    state.ResumeTiming();
    for (int f = 0; f < FRAMES; f++) {
        RtlRunFrame(0);
        snes_beam_frame_driver_draw_ppu_frame();
    }
    state.PauseTiming();
    out.ns = pellory_host_now_ns() - t0;
    out.picture = fnv1a(reinterpret_cast<const uint8_t*>(picture.data()), picture.size() * 4);
    out.wram = fnv1a(g_ram, SNES_WRAM_SIZE);
    out.ok = true;
    rtl_machine_stop(machine);
    game_profile_install(nullptr);
    snes_beam_frame_driver_reset();
    return out;
}

void rom_frames(benchmark::State& state, const std::string& path, const char* title) {
    const std::vector<uint8_t> rom = bench_read_file(path);
    if (rom.empty()) {
        state.SkipWithError(("cannot read " + path + " (build the tests)").c_str());
        return;
    }
    uint64_t ns = 0, frames = 0, picture = 0, wram = 0;
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        const RunResult r = run_rom(rom, title, state);
        if (!r.ok) {
            state.SkipWithError("the ROM does not load");
            return;
        }
        if (!first && (r.picture != picture || r.wram != wram)) {
            state.SkipWithError("two runs of the same ROM gave different pictures or work RAM");
            return;
        }
        first = false;
        picture = r.picture;
        wram = r.wram;
        ns += r.ns;
        frames += FRAMES;
        state.ResumeTiming();
    }
    state.counters["frames_per_s"] = ns ? static_cast<double>(frames) * 1e9 / static_cast<double>(ns) : 0;
    char label[64];
    std::snprintf(label, sizeof label, "picture %016llx wram %016llx",
                  static_cast<unsigned long long>(picture), static_cast<unsigned long long>(wram));
    state.SetLabel(label);
}

void BM_BeamDriverHdmaEveryLineRom(benchmark::State& state) {
    rom_frames(state, bench_test_rom_path("ref_hdma.sfc"), "bench-hdma");
}
BENCHMARK(BM_BeamDriverHdmaEveryLineRom)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BeamDriverSuperFxRom(benchmark::State& state) {
    rom_frames(state, bench_test_rom_path("gsu_min.sfc"), "bench-superfx");
}
BENCHMARK(BM_BeamDriverSuperFxRom)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef PELLORY_BENCH_DATA_DIR
void BM_BeamDriverSuperFxPolygonRom(benchmark::State& state) {
    rom_frames(state,
               std::string(PELLORY_BENCH_DATA_DIR) +
                   "/roms/public/peterlemon/CHIP/GSU/8BPP/FillPoly/256x192/GSU8BPP256x192FillPoly.sfc",
               "bench-superfx-poly");
}
BENCHMARK(BM_BeamDriverSuperFxPolygonRom)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

}  // namespace
