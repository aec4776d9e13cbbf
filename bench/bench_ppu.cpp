// Whole 224-line frames of the PPU: a busy mode 1 scene (three layers, 64 sprites, windows,
// colour math with a sub screen) and a rotated Mode 7 scene with sprites, each drawn by the line
// renderer and, for comparison, by the per-pixel renderer. Reported per frame; every frame is
// hashed and must equal the per-pixel renderer's picture of the same state. The busy scene is
// also drawn widened by 108 columns a side with the world-tile shadow answering BG1's and BG2's
// margin tiles, the host's settings call and the shadow's frame pass included; its frames must
// all equal the first.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_widescreen.h"
#include "hw/ppu/ws_shadow.h"

namespace {

struct PpuDeleter {
    void operator()(Ppu* p) const { ppu_free(p); }
};
using PpuPtr = std::unique_ptr<Ppu, PpuDeleter>;

void w(Ppu* p, uint8_t reg, uint8_t v) {
    ppu_write(p, reg, v);
}

void w2(Ppu* p, uint8_t reg, uint16_t v) {
    w(p, reg, v & 0xFF);
    w(p, reg, v >> 8);
}

// A fixed pseudo-random sequence, the same on every run.
struct Lcg {
    uint32_t s = 12345;
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
};

void fill_vram(Ppu* p, Lcg& r, int zero_percent) {
    w(p, 0x15, 0x80);
    w(p, 0x16, 0);
    w(p, 0x17, 0);
    for (int i = 0; i < 32768; i++) {
        const uint32_t v = r.next();
        const uint16_t word =
            (v % 100) < static_cast<uint32_t>(zero_percent) ? 0 : static_cast<uint16_t>(v >> 4);
        w(p, 0x18, word & 0xFF);
        w(p, 0x19, word >> 8);
    }
}

void fill_cgram(Ppu* p, Lcg& r) {
    w(p, 0x21, 0);
    for (int i = 0; i < 256; i++) {
        const uint32_t v = r.next();
        w(p, 0x22, v & 0xFF);
        w(p, 0x22, (v >> 8) & 0x7F);
    }
}

// 64 sprites spread over the picture, the other 64 parked below it.
void fill_oam(Ppu* p, Lcg& r) {
    w(p, 0x02, 0);
    w(p, 0x03, 0);
    for (int i = 0; i < 128; i++) {
        const uint32_t v = r.next();
        w(p, 0x04, v & 0xFF);                                                  // X
        w(p, 0x04, i < 64 ? static_cast<uint8_t>((v >> 8) % 216) : 0xF0);      // Y
        w(p, 0x04, (v >> 16) & 0xFF);                                          // tile
        w(p, 0x04, static_cast<uint8_t>(((v >> 3) & 0x3E) | 0x30 * (i & 1)));  // palette, priority
    }
    for (int i = 0; i < 32; i++) w(p, 0x04, static_cast<uint8_t>(r.next() & 0xAA));  // some large
}

void busy_mode1(Ppu* p) {
    Lcg r;
    fill_vram(p, r, 30);
    fill_cgram(p, r);
    fill_oam(p, r);
    w(p, 0x01, 0x62);  // 16x16 and 32x32 sprites, characters at word 0x4000
    w(p, 0x05, 0x09);  // mode 1, BG3 in front
    w(p, 0x07, 0x10);
    w(p, 0x08, 0x14);
    w(p, 0x09, 0x19);  // BG3 64 wide
    w(p, 0x0B, 0x32);
    w(p, 0x0C, 0x05);
    w2(p, 0x0D, 37);
    w2(p, 0x0E, 11);
    w2(p, 0x0F, 301);
    w2(p, 0x10, 70);
    w2(p, 0x11, 5);
    w2(p, 0x12, 200);
    w(p, 0x23, 0x02);  // BG1 window 1
    w(p, 0x25, 0x28);  // sprites: window 2; colour window: window 1
    w(p, 0x26, 40);
    w(p, 0x27, 180);
    w(p, 0x28, 90);
    w(p, 0x29, 220);
    w(p, 0x2C, 0x17);  // BG1-BG3 and sprites on the main screen
    w(p, 0x2D, 0x04);  // BG3 on the sub screen
    w(p, 0x2E, 0x11);  // windows on BG1 and the sprites
    w(p, 0x30, 0x12);  // sub screen, math inside the colour window only
    w(p, 0x31, 0x53);  // halved add on BG1, BG2 and sprites
    w(p, 0x32, 0x84);
    w(p, 0x00, 0x0F);
}

void rotated_mode7(Ppu* p) {
    Lcg r;
    fill_vram(p, r, 10);
    fill_cgram(p, r);
    fill_oam(p, r);
    w(p, 0x01, 0x02);
    w(p, 0x05, 0x07);
    w(p, 0x1A, 0x80);  // outside the map is transparent
    const double a = 0.5;
    const int16_t c = static_cast<int16_t>(std::cos(a) * 256 * 1.3),
                  s = static_cast<int16_t>(std::sin(a) * 256 * 1.3);
    w2(p, 0x1B, static_cast<uint16_t>(c));
    w2(p, 0x1C, static_cast<uint16_t>(s));
    w2(p, 0x1D, static_cast<uint16_t>(-s));
    w2(p, 0x1E, static_cast<uint16_t>(c));
    w2(p, 0x1F, 512);
    w2(p, 0x20, 512);
    w2(p, 0x0D, 400);
    w2(p, 0x0E, 380);
    w(p, 0x2C, 0x11);
    w(p, 0x00, 0x0F);
}

uint64_t fnv1a(const std::vector<uint32_t>& frame) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t v : frame)
        for (int b = 0; b < 4; b++) {
            h ^= (v >> (8 * b)) & 0xFF;
            h *= 1099511628211ull;
        }
    return h;
}

void draw_frame(Ppu* p, std::vector<uint32_t>& frame, uint32_t flags) {
    PpuBeginDrawing(p, frame.data(), 1024, flags);
    for (int line = 0; line <= 224; line++) ppu_runLine(p, line);
}

void frame_bench(benchmark::State& state, void (*build)(Ppu*), uint32_t flags) {
    PpuPtr p(ppu_init());
    ppu_reset(p.get());
    build(p.get());
    std::vector<uint32_t> frame(256 * 224), reference(256 * 224);
    draw_frame(p.get(), reference, 0);  // the per-pixel renderer's picture
    const uint64_t want = fnv1a(reference);
    for (auto _ : state) {
        draw_frame(p.get(), frame, flags);
        benchmark::ClobberMemory();
        state.PauseTiming();
        if (fnv1a(frame) != want) {
            state.SkipWithError("frame differs from the per-pixel renderer's");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["frame_hash_low32"] = static_cast<double>(want & 0xFFFFFFFFu);
}

void BM_PpuFrame_Mode1Busy_LineRenderer(benchmark::State& s) {
    frame_bench(s, busy_mode1, 1);
}
void BM_PpuFrame_Mode1Busy_PixelRenderer(benchmark::State& s) {
    frame_bench(s, busy_mode1, 0);
}
void BM_PpuFrame_Mode7_LineRenderer(benchmark::State& s) {
    frame_bench(s, rotated_mode7, 1);
}
void BM_PpuFrame_Mode7_PixelRenderer(benchmark::State& s) {
    frame_bench(s, rotated_mode7, 0);
}

// One widescreen frame as the host and the game drive it: settings, shadow pass, 224 lines.
void draw_widescreen_frame(Ppu* p, std::vector<uint32_t>& frame, int extra) {
    PpuSetExtraSpace(p, extra);
    WsShadowSetWorld(0, 8192 + 37, 300);
    WsShadowSetScroll(0, 37, 11);
    WsShadowSetWorld(1, 6400 + 301, 200);
    WsShadowSetScroll(1, 301, 70);
    WsShadowFrame(p);
    PpuBeginDrawing(p, frame.data(), static_cast<uint32_t>((256 + 2 * extra) * 4), 1);
    for (int line = 0; line <= 224; line++) ppu_runLine(p, line);
}

void BM_PpuFrame_Mode1Busy_Widescreen108_Shadow(benchmark::State& state) {
    constexpr int kExtra = 108;
    PpuPtr p(ppu_init());
    ppu_reset(p.get());
    busy_mode1(p.get());
    std::vector<uint32_t> frame(static_cast<size_t>(256 + 2 * kExtra) * 224);
    draw_widescreen_frame(p.get(), frame, kExtra);
    // Margin cells as a game's earlier frames would have taught them.
    for (int layer = 0; layer < 2; layer++)
        for (uint32_t y = 0; y < 80; y++)
            for (uint32_t x = 780; x < 1100; x++)
                WsShadowPrefillTile(layer, x, y, p->vram[(x * 37 + y * 11) & 0x7FFF]);
    draw_widescreen_frame(p.get(), frame, kExtra);
    const uint64_t want = fnv1a(frame);
    WsShadowMarginStats before;
    WsShadowGetMarginStats(0, &before);
    for (auto _ : state) {
        draw_widescreen_frame(p.get(), frame, kExtra);
        benchmark::ClobberMemory();
        state.PauseTiming();
        if (fnv1a(frame) != want) {
            state.SkipWithError("widescreen frames differ");
            break;
        }
        state.ResumeTiming();
    }
    WsShadowMarginStats st;
    WsShadowGetMarginStats(0, &st);
    const double frames = static_cast<double>(state.iterations() ? state.iterations() : 1);
    state.counters["bg1_hits_per_frame"] =
        static_cast<double>(st.left_hits + st.right_hits - before.left_hits - before.right_hits) / frames;
    state.counters["bg1_misses_per_frame"] =
        static_cast<double>(st.left_misses + st.right_misses - before.left_misses - before.right_misses) /
        frames;
    state.counters["shadow_bytes_per_layer"] = static_cast<double>(WS_SHADOW_LAYER_BYTES);
    state.counters["frame_hash_low32"] = static_cast<double>(want & 0xFFFFFFFFu);
}

BENCHMARK(BM_PpuFrame_Mode1Busy_LineRenderer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PpuFrame_Mode1Busy_PixelRenderer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PpuFrame_Mode7_LineRenderer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PpuFrame_Mode7_PixelRenderer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PpuFrame_Mode1Busy_Widescreen108_Shadow)->Unit(benchmark::kMicrosecond);

}  // namespace
