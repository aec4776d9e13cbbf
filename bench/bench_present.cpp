// The CPU side of one presentation of a 256 x 224 frame: the widescreen presenter's copy, frame
// blending, the on-screen display blended over it and the staging copy into the surface, with
// a backend in memory (no SDL upload). Also the two per-frame filters on their own.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/config.h"
#include "host/flash_guard.h"
#include "host/frame_blend.h"
#include "host/host_main.h"
#include "host/osd.h"
#include "host/present.h"
#include "host/renderer.h"

namespace {

std::vector<uint32_t> s_surface(256 * 224);

void mem_begin(int32_t, int32_t, uint8_t** pixels, int32_t* pitch) {
    *pixels = reinterpret_cast<uint8_t*>(s_surface.data());
    *pitch = 256 * 4;
}
void mem_end() {}
void mem_size(int32_t* w, int32_t* h) {
    *w = 768;
    *h = 672;
}

void fill_picture(uint32_t* p, int n, uint32_t seed) {
    for (int i = 0; i < n; i++) p[i] = 0xFF000000u | ((i * 2654435761u + seed) & 0xFFFFFFu);
}

void BM_PresentFrame256x224(benchmark::State& state) {
    static DesktopGameDescriptor game{};
    game.display_name = "bench";
    const DesktopGameDescriptor* saved = g_game;
    g_game = &game;
    g_renderer_funcs = RendererFuncs{nullptr, nullptr, mem_size, mem_begin, mem_end, nullptr};
    g_config.frame_blend = 1;
    FrameBlendConfigure();
    snes_osd_set_fps_visible(1);
    snes_osd_push("Slot 1 saved", 60000);
    snes_osd_note_volume(70);
    uint32_t frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fill_picture(g_my_pixels, 256 * 224, frame);
        state.ResumeTiming();
        g_present_frame = ++frame;
        DrawPpuFrameWithPerf();
        benchmark::DoNotOptimize(s_surface.data());
    }
    snes_osd_reset();
    g_renderer_funcs = RendererFuncs{};
    vantrel_frame_blend_destroy(g_blend);
    g_blend = nullptr;
    g_config.frame_blend = 0;
    g_game = saved;
}
BENCHMARK(BM_PresentFrame256x224)->Unit(benchmark::kMillisecond);

void BM_FrameBlendApply256x224(benchmark::State& state) {
    VantrelFrameBlend* blend = vantrel_frame_blend_create();
    std::vector<uint32_t> a(256 * 224), b(256 * 224);
    fill_picture(a.data(), 256 * 224, 1);
    fill_picture(b.data(), 256 * 224, 2);
    vantrel_frame_blend_apply(blend, a.data(), 256, 224, 1024);
    bool odd = false;
    for (auto _ : state) {
        std::vector<uint32_t>& f = odd ? a : b;
        odd = !odd;
        benchmark::DoNotOptimize(vantrel_frame_blend_apply(blend, f.data(), 256, 224, 1024));
    }
    vantrel_frame_blend_destroy(blend);
}
BENCHMARK(BM_FrameBlendApply256x224)->Unit(benchmark::kMillisecond);

// A steady picture is never limited: the averaging pass and the copy of the shown frame.
void BM_FlashGuardUnlimited256x224(benchmark::State& state) {
    VantrelFlashGuard* guard = vantrel_flash_guard_create();
    std::vector<uint32_t> f(256 * 224);
    fill_picture(f.data(), 256 * 224, 3);
    vantrel_flash_guard_apply(guard, f.data(), 256, 224, 1024);
    for (auto _ : state) benchmark::DoNotOptimize(vantrel_flash_guard_apply(guard, f.data(), 256, 224, 1024));
    vantrel_flash_guard_destroy(guard);
}
BENCHMARK(BM_FlashGuardUnlimited256x224)->Unit(benchmark::kMillisecond);

}  // namespace
