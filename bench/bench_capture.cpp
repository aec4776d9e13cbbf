// The render capture's cost per frame: 300 frames of the game-layout test ROM
// (tests/roms/game_layout.s: mode 1, three backgrounds, sprites, HDMA on two scroll registers)
// run and drawn through the game's record, once without a capture and once with an attach
// capture recording every frame (observers, 224 line records, the pixel copy and the page
// hashes; the ring is never handed to a writer). Reports host microseconds per frame; the
// difference of the two is the recording's cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_rom.h"
#include "core/game_profile.h"
#include "game/game_rtl.h"
#include "game/game_rtl_internal.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_time.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"

namespace {

constexpr int FRAMES = 300;

void BM_GameLayoutFrames(benchmark::State& state) {
    const bool capture = state.range(0) != 0;
    const std::vector<uint8_t> rom = bench_read_file(bench_test_rom_path("game_layout.sfc"));
    if (rom.empty()) {
        state.SkipWithError("game_layout.sfc not found (build the tests)");
        return;
    }
    const std::string out = "/tmp/pellory-bench-capture-" + std::to_string(platform_process_id());
    if (capture && !platform_mkdir(out.c_str())) {
        state.SkipWithError("no folder for the capture");
        return;
    }
    std::vector<uint32_t> pixels(256 * 224);
    uint64_t ns = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rc_forget_for_tests();
        platform_env_set("ZQ_CAPTURE_DIR", capture ? out.c_str() : nullptr);
        RtlMachineStart start;
        start.rom = rom.data();
        start.rom_size = rom.size();
        start.game = &kGameInfo;
        start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
        Snes* machine = rtl_machine_start(&start, nullptr);
        if (!machine) {
            state.SkipWithError("the ROM does not load");
            return;
        }
        PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 1);
        const uint64_t t0 = pellory_host_now_ns();
        state.ResumeTiming();
        for (int f = 0; f < FRAMES; f++) {
            RtlRunFrame(0);
            kGameInfo.draw_ppu_frame();
        }
        state.PauseTiming();
        ns += pellory_host_now_ns() - t0;
        frames += FRAMES;
        const bool recorded = rc_ring_exists();
        rc_forget_for_tests();
        platform_env_set("ZQ_CAPTURE_DIR", nullptr);
        rtl_machine_stop(machine);
        game_profile_install(nullptr);
        snes_beam_frame_driver_reset();
        ppu_rasterReset();
        if (recorded != capture) {
            state.SkipWithError("the capture did not record as asked");
            return;
        }
        state.ResumeTiming();
    }
    if (capture) {
        platform_remove_file((out + "/capture.armed").c_str());
        std::remove(out.c_str());
    }
    state.counters["us_per_frame"] = frames ? static_cast<double>(ns) / 1e3 / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_GameLayoutFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
