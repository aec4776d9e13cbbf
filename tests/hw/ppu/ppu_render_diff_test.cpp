// Guards against the line renderer and the per-pixel renderer drawing different pictures from
// the same PPU state: priorities, windows, colour math, mosaic, sprites or Mode 7 disagreeing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "hw/ppu/ppu.h"
#include "ppu_scene.h"

namespace {

struct Gen {
    std::mt19937 rng;
    explicit Gen(uint32_t seed) : rng(seed) {}
    uint32_t u(uint32_t n) { return rng() % n; }
    uint8_t byte() { return static_cast<uint8_t>(rng()); }
    bool chance(uint32_t percent) { return u(100) < percent; }
};

// Writes one generated state through the ports. Tiles are sparse so that layers overlap with
// holes; sprites crowd a band of lines so that the 32-sprite and 34-tile limits are reached.
void build_state(PpuScene& s, Gen& g, int mode) {
    s.w(0x15, 0x80);
    s.w(0x16, 0);
    s.w(0x17, 0);
    for (int i = 0; i < 32768; i++) {
        const uint8_t lo = g.chance(45) ? 0 : g.byte();
        const uint8_t hi = g.chance(45) ? 0 : g.byte();
        s.w(0x18, lo);
        s.w(0x19, hi);
    }
    for (int i = 0; i < 256; i++) s.cgram(static_cast<uint8_t>(i), static_cast<uint16_t>(g.rng()));
    const int crowd_y = static_cast<int>(g.u(200));
    for (int i = 0; i < 128; i++) {
        const int y = g.chance(60) ? crowd_y + static_cast<int>(g.u(24)) - 8 : static_cast<int>(g.u(256));
        s.sprite(i, static_cast<int>(g.u(512)), y & 0xFF, g.byte(), g.byte(), g.chance(30));
    }

    s.w(0x01, g.byte());                                                        // OBSEL
    if (g.chance(30)) s.w(0x02, g.byte()), s.w(0x03, g.chance(50) ? 0x80 : 0);  // rotation
    s.w(0x05, static_cast<uint8_t>((g.byte() & 0xF8) | mode));                  // BGMODE
    s.w(0x06, g.chance(40) ? g.byte() : 0);                                     // MOSAIC
    for (int r = 0x07; r <= 0x0C; r++) s.w(static_cast<uint8_t>(r), g.byte());
    for (int r = 0x0D; r <= 0x14; r++) s.w2(static_cast<uint8_t>(r), static_cast<uint16_t>(g.rng()));
    s.w(0x1A, g.byte());                // M7SEL
    for (int r = 0x1B; r <= 0x1E; r++)  // matrix, mostly gentle
        s.w2(static_cast<uint8_t>(r),
             g.chance(70) ? static_cast<uint16_t>(g.u(0x200) - 0x100) : static_cast<uint16_t>(g.rng()));
    s.w2(0x1F, static_cast<uint16_t>(g.rng()));
    s.w2(0x20, static_cast<uint16_t>(g.rng()));
    for (int r = 0x23; r <= 0x2B; r++) s.w(static_cast<uint8_t>(r), g.chance(50) ? g.byte() : 0);
    s.w(0x2C, g.byte() & 0x1F);  // TM
    s.w(0x2D, g.byte() & 0x1F);  // TS
    s.w(0x2E, g.byte() & 0x1F);  // TMW
    s.w(0x2F, g.byte() & 0x1F);  // TSW
    s.w(0x30, g.byte());         // CGWSEL
    s.w(0x31, g.byte());         // CGADSUB
    s.w(0x32, g.byte());
    s.w(0x32, g.byte());
    s.w(0x32, g.byte());
    s.w(0x33, g.byte() & 0x43);  // SETINI: EXTBG, object interlace, interlace
    s.w(0x00, g.chance(5) ? 0x80 : static_cast<uint8_t>(g.u(16)));  // INIDISP
}

std::string describe(const Ppu* p) {
    const PpuRegs& r = p->regs;
    char buf[400];
    std::snprintf(
        buf, sizeof buf,
        "bgmode=%02X mosaic=%02X obsel=%02X setini=%02X m7sel=%02X tm=%02X ts=%02X tmw=%02X tsw=%02X "
        "cgwsel=%02X cgadsub=%02X fixed=%04X inidisp=%02X w12=%02X w34=%02X wobj=%02X wh=%02X,%02X,%02X,%02X "
        "log=%02X/%02X",
        r.bgmode, r.mosaic, r.obsel, r.setini, r.m7sel, r.tm, r.ts, r.tmw, r.tsw, r.cgwsel, r.cgadsub,
        r.fixed_color, r.inidisp, r.w12sel, r.w34sel, r.wobjsel, r.wh[0], r.wh[1], r.wh[2], r.wh[3], r.wbglog,
        r.wobjlog);
    return buf;
}

TEST(PpuRenderDiff, LineRendererMatchesPixelRendererOnGeneratedStates) {
    constexpr int kStates = 160;
    // Weighted towards the modes the line renderer draws itself; modes 4-6 are handed over.
    static const int kModes[] = {0, 1, 1, 2, 3, 7, 7, 0, 1, 2, 3, 7, 4, 5, 6};
    int mismatched_pixels = 0, mismatched_states = 0, shown = 0;
    int range_over_seen = 0, time_over_seen = 0;
    for (int n = 0; n < kStates; n++) {
        const uint32_t seed = 0x5EED0000u + static_cast<uint32_t>(n);
        const int mode = kModes[n % (sizeof kModes / sizeof kModes[0])];
        PpuScene a, b;
        Gen ga(seed), gb(seed);
        build_state(a, ga, mode);
        build_state(b, gb, mode);
        const uint32_t limits = (n % 7 == 3) ? 8u : 0u;  // now and then with the sprite limits lifted
        a.begin(1 | limits);
        b.begin(0 | limits);
        if (n % 5 == 1) {  // a MOSAIC write after the frame start moves the blocks' origin
            a.w(0x06, a.ppu->regs.mosaic);
            b.w(0x06, b.ppu->regs.mosaic);
        }
        a.lines(1, 224);
        b.lines(1, 224);
        range_over_seen += a.ppu->range_over;
        time_over_seen += a.ppu->time_over;
        int bad = 0;
        for (int i = 0; i < 256 * 224; i++) {
            if (a.frame[i] == b.frame[i]) continue;
            if (shown++ == 0)
                ADD_FAILURE() << "state " << n << " (seed " << seed << ") line " << i / 256 + 1 << " column "
                              << i % 256 << ": line renderer " << std::hex << a.frame[i]
                              << ", pixel renderer " << b.frame[i] << std::dec << "\n  " << describe(a.ppu);
            bad++;
        }
        if (bad) mismatched_states++;
        mismatched_pixels += bad;
    }
    EXPECT_EQ(mismatched_pixels, 0) << "in " << mismatched_states << " of " << kStates << " states";
    // The generator must actually reach the sprite limits, or the comparison misses them.
    EXPECT_GT(range_over_seen, 0);
    EXPECT_GT(time_over_seen, 0);
}

// Layers shown on both screens, with their windows on both, on one or on neither: the sub
// screen's row must be what the layer shows there, also after the tiles and scroll change
// between frames and with a layer left off the main screen.
TEST(PpuRenderDiff, LayersOnBothScreensMatchThePixelRenderer) {
    struct Case {
        int mode;
        uint8_t tmw, tsw;
        uint8_t cgadsub;
    };
    static const Case kCases[] = {
        {1, 0x00, 0x00, 0x1F}, {1, 0x0F, 0x0F, 0x1F}, {1, 0x05, 0x00, 0x5F}, {1, 0x00, 0x06, 0x9F},
        {0, 0x00, 0x00, 0x1F}, {0, 0x0F, 0x0F, 0xDF}, {0, 0x0A, 0x00, 0x1F}, {0, 0x00, 0x0C, 0x1F},
    };
    for (const Case& c : kCases) {
        PpuScene a, b;
        Gen ga(0xB07Au), gb(0xB07Au);
        for (PpuScene* s : {&a, &b}) {
            Gen& g = s == &a ? ga : gb;
            s->w(0x15, 0x80);
            s->w(0x16, 0);
            s->w(0x17, 0);
            for (int i = 0; i < 32768; i++) {
                const uint16_t word = g.chance(40) ? 0 : static_cast<uint16_t>(g.rng());
                s->w(0x18, word & 0xFF);
                s->w(0x19, word >> 8);
            }
            for (int i = 0; i < 256; i++) s->cgram(static_cast<uint8_t>(i), static_cast<uint16_t>(g.rng()));
            s->w(0x05, static_cast<uint8_t>(c.mode | 0x08));
            s->w(0x07, 0x10);
            s->w(0x08, 0x15);
            s->w(0x09, 0x1A);
            s->w(0x0A, 0x1F);
            s->w(0x0B, 0x42);
            s->w(0x0C, 0x64);
            for (int r = 0x0D; r <= 0x14; r++)
                s->w2(static_cast<uint8_t>(r), static_cast<uint16_t>(g.u(1024)));
            s->w(0x23, 0x22);  // window 1 on BG1-BG4, inverted on BG2 and BG4
            s->w(0x24, 0x23);
            s->w(0x26, 37);
            s->w(0x27, 201);
            s->w(0x2C, 0x0F);
            s->w(0x2D, 0x0F);
            s->w(0x2E, c.tmw);
            s->w(0x2F, c.tsw);
            s->w(0x30, 0x02);  // the sub screen takes part in colour math everywhere
            s->w(0x31, c.cgadsub);
            s->w(0x00, 0x0F);
        }
        for (int frame = 0; frame < 2; frame++) {
            if (frame == 1) {  // new tiles and scroll positions, BG1 on the sub screen only
                for (PpuScene* s : {&a, &b}) {
                    s->w(0x2C, 0x0E);
                    for (uint16_t addr = 0x1000; addr < 0x1400; addr++)
                        s->vram(addr, static_cast<uint16_t>(addr * 0x9E37u));
                    s->w2(0x11, 123);
                    s->w2(0x12, 45);
                }
            }
            a.begin(1);
            b.begin(0);
            a.lines(1, 224);
            b.lines(1, 224);
            int bad = 0;
            for (int i = 0; i < 256 * 224; i++) bad += a.frame[i] != b.frame[i];
            EXPECT_EQ(bad, 0) << "mode " << c.mode << " tmw " << int{c.tmw} << " tsw " << int{c.tsw}
                              << " cgadsub " << int{c.cgadsub} << " frame " << frame << "\n  "
                              << describe(a.ppu);
        }
    }
}

}  // namespace
