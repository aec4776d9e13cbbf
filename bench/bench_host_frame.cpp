// One simulated and presented frame through the host's frame path: the CPU-heavy test ROM
// (tests/roms/run_cpu_heavy.s) interpreted through the beam frame driver, the picture prepared,
// composed and presented by the SDL software renderer in an offscreen window at scale 2 (with
// PELLORY_BENCH_OUTPUT=OpenGL: by the OpenGL backend, Mesa's llvmpipe under the offscreen driver).
// Reports milliseconds per frame; the runtime alone does about 800 frames a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_rom.h"
#include "host/config.h"
#include "host/host_main.h"
#include "host/opengl.h"
#include "host/renderer.h"
#include "platform/platform_env.h"
#include "platform/platform_sdl.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/rtl_machine.h"

namespace {

void BM_HostFrame(benchmark::State& state) {
    const std::vector<uint8_t> rom = bench_rom_load();
    if (rom.empty()) {
        state.SkipWithError("run_cpu_heavy.sfc not found (set PELLORY_BENCH_ROM)");
        return;
    }
    if (!platform_env_is_set("SDL_VIDEODRIVER")) platform_env_set("SDL_VIDEODRIVER", "offscreen");
    ConfigReset();
    const char* output = platform_env_get("PELLORY_BENCH_OUTPUT");
    const bool opengl = output && std::string(output) == "OpenGL";
    g_config.output_method = opengl ? 2 : 1;  // OpenGL, or the SDL software renderer
    g_config.vsync = 0;
    static DesktopGameDescriptor game{};
    game.display_name = "bench";
    game.game_info = snes_beam_frame_driver_game_info("bench");
    if (!pellory_desktop_adopt_descriptor(&game) || !platform_sdl_init(PLATFORM_SDL_INIT_VIDEO)) {
        state.SkipWithError("no video");
        return;
    }
    if (opengl) {
        pellory_opengl_set_vsync(0);
        OpenGLRenderer_Create(&g_renderer_funcs);
    } else {
        g_renderer_funcs = kSdlRendererFuncs;
    }
    g_window = platform_sdl_create_window(
        "bench", 0, 0, 640, 480, PLATFORM_SDL_WINDOW_HIDDEN | (opengl ? PLATFORM_SDL_WINDOW_OPENGL : 0));
    RtlMachineStart start;
    start.rom = rom.data();
    start.rom_size = rom.size();
    start.game = game.game_info;
    start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
    Snes* machine =
        g_window && g_renderer_funcs.Init(g_window) ? rtl_machine_start(&start, nullptr) : nullptr;
    if (!machine) {
        state.SkipWithError("no window, renderer or machine");
    } else {
        // The first presentation sets up the renderer's surfaces; it is no frame of the run.
        pellory_desktop_step_frame(0);
        for (auto _ : state) pellory_desktop_step_frame(0);
        rtl_machine_stop(machine);
        g_renderer_funcs.Destroy();
    }
    g_renderer_funcs = RendererFuncs{};
    if (g_window) platform_sdl_destroy_window(g_window);
    g_window = nullptr;
    platform_sdl_quit();
    snes_beam_frame_driver_reset();
}
BENCHMARK(BM_HostFrame)->Name("bench_host_frame")->Unit(benchmark::kMillisecond);

}  // namespace
