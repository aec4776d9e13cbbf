// Interpreted play through the beam frame driver: 600 frames of a CPU-bound test ROM
// (tests/roms/run_cpu_heavy.s) from power-on, bridge, bus callbacks, beam, APU and frame step
// included, once under the driver's own record and once under the game's record (its frame
// glue with no diagnostic tool armed, and its profile). Reports frames per second and host
// nanoseconds per interpreted guest instruction.
// The work RAM the ROM leaves is checked against a plain C++ model of its loop, so a fast but
// wrong build fails.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_rom.h"
#include "core/game_profile.h"
#include "game/game_rtl.h"
#include "hw/cart/cart.h"
#include "platform/platform_time.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_cpu_info.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"
#include "runtime/vantrel_hw.h"

namespace {

constexpr int FRAMES = 600;
constexpr int ROUNDS = 560;  // per frame, as in the ROM

uint64_t fnv1a(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The ROM's work after `units` frames of it: seed, sum, and the 256-word table as bytes.
struct Model {
    uint16_t seed = 0xACE1;
    uint16_t sum = 0;
    uint8_t table[512] = {};
};

Model model(uint32_t units) {
    Model m;
    for (uint32_t u = 0; u < units; u++) {
        for (int r = 0; r < ROUNDS; r++) {
            m.seed = static_cast<uint16_t>(m.seed * 5 + 0x3619);
            const uint32_t at = (m.seed >> 8) * 2;
            const uint16_t word = static_cast<uint16_t>((m.table[at] | m.table[at + 1] << 8) ^ m.seed);
            m.table[at] = static_cast<uint8_t>(word);
            m.table[at + 1] = static_cast<uint8_t>(word >> 8);
            m.sum = static_cast<uint16_t>(m.sum + m.seed);
        }
    }
    return m;
}

Snes* boot(const std::vector<uint8_t>& rom, const RtlGameInfo* game) {
    RtlMachineStart start;
    start.rom = rom.data();
    start.rom_size = rom.size();
    start.game = game;
    start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
    return rtl_machine_start(&start, nullptr);
}

void run_cpu_heavy_rom(benchmark::State& state, const RtlGameInfo* game) {
    const std::vector<uint8_t> rom = bench_rom_load();
    if (rom.empty()) {
        state.SkipWithError("run_cpu_heavy.sfc not found (build the tests or set PELLORY_BENCH_ROM)");
        return;
    }
    uint64_t ns = 0, insns = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Snes* machine = boot(rom, game);
        if (!machine) {
            state.SkipWithError("the ROM does not load");
            return;
        }
        const uint64_t steps0 = g_interp_bridge_steps;
        const uint64_t t0 = pellory_host_now_ns();
        state.ResumeTiming();
        for (int f = 0; f < FRAMES; f++) RtlRunFrame(0);
        state.PauseTiming();
        ns += pellory_host_now_ns() - t0;
        insns += g_interp_bridge_steps - steps0;
        frames += FRAMES;

        const uint32_t units = static_cast<uint32_t>(g_ram[4] | g_ram[5] << 8);
        const Model want = model(units);
        const bool same = g_ram[0] == (want.seed & 0xFF) && g_ram[1] == (want.seed >> 8) &&
                          g_ram[2] == (want.sum & 0xFF) && g_ram[3] == (want.sum >> 8) &&
                          fnv1a(&g_ram[0x2000], sizeof want.table) == fnv1a(want.table, sizeof want.table);
        rtl_machine_stop(machine);
        game_profile_install(nullptr);
        snes_beam_frame_driver_reset();
        if (units < FRAMES - 10) {
            state.SkipWithError("the ROM finished fewer work units than frames: the frames ran short");
            return;
        }
        if (!same) {
            state.SkipWithError("work RAM differs from the model of the ROM's loop");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["frames_per_s"] = ns ? static_cast<double>(frames) * 1e9 / static_cast<double>(ns) : 0;
    state.counters["ns_per_guest_insn"] = insns ? static_cast<double>(ns) / static_cast<double>(insns) : 0;
    state.counters["guest_insns_per_frame"] =
        frames ? static_cast<double>(insns) / static_cast<double>(frames) : 0;
}

void BM_BeamDriverCpuHeavyRom(benchmark::State& state) {
    run_cpu_heavy_rom(state, snes_beam_frame_driver_game_info("bench"));
}
BENCHMARK(BM_BeamDriverCpuHeavyRom)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GameRecordCpuHeavyRom(benchmark::State& state) {
    run_cpu_heavy_rom(state, &kGameInfo);
}
BENCHMARK(BM_GameRecordCpuHeavyRom)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
