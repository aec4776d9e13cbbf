// The line renderer's vector row kernels against their plain forms: the colour composition of
// a span (colour math, halving, clipping, brightness), the store of an 8-pixel character row
// and the test of which sprites cover a row.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_render.h"

namespace {

struct PpuOwner {
    Ppu* p = ppu_init();
    PpuOwner() { ppu_reset(p); }
    ~PpuOwner() { ppu_free(p); }
};

// Every pair of 5-bit fields (main i, sub j) in all three channels at once, with each of the
// four flag combinations (math on/off, halved or not), then random colours; the span starts and
// ends off a multiple of eight so that the tails are covered too.
std::vector<uint16_t> compose_inputs(bool main_side, std::mt19937& rng) {
    std::vector<uint16_t> v;
    for (int flags = 0; flags < 4; flags++)
        for (int i = 0; i < 32; i++)
            for (int j = 0; j < 32; j++) {
                const int f = main_side ? i : j;
                const bool flag = main_side ? (flags & 1) : (flags & 2);
                v.push_back(static_cast<uint16_t>(f | f << 5 | f << 10 | (flag ? 0x8000 : 0)));
            }
    for (int n = 0; n < 1000; n++) v.push_back(static_cast<uint16_t>(rng()));
    return v;
}

TEST(PpuRowKernels, ComposedPixelsMatchTheTableLookUpsForEveryBrightnessAndMathMode) {
    PpuOwner o;
    std::mt19937 rng(77);
    const std::vector<uint16_t> main = compose_inputs(true, rng), sub = compose_inputs(false, rng);
    const int n = static_cast<int>(main.size());
    ASSERT_EQ(static_cast<int>(sub.size()), n);
    int math_pixels_differing_from_plain = 0;
    for (int b = 0; b < 16; b++) {
        ppu_write(o.p, 0x00, static_cast<uint8_t>(b));
        ppu_runLine(o.p, 1);  // builds the brightness tables for b
        ASSERT_EQ(o.p->brightness_key, b);
        for (int math : {PPU_COMPOSE_PLAIN, PPU_COMPOSE_ADD, PPU_COMPOSE_SUBTRACT})
            for (bool keep : {true, false}) {
                PpuComposeRun run{main.data(),      sub.data(), math, keep, static_cast<uint8_t>(b),
                                  o.p->color_tables};
                std::vector<uint32_t> fast(n, 0xDEADBEEFu), plain(n, 0xDEADBEEFu);
                ppu_compose_pixels(run, 3, n - 5, fast.data());
                ppu_compose_pixels_plain(run, 3, n - 5, plain.data());
                for (int i = 0; i < n; i++) {
                    ASSERT_EQ(fast[i], plain[i])
                        << "brightness " << b << " math " << math << " keep " << keep << " pixel " << i
                        << " main " << std::hex << main[i] << " sub " << sub[i];
                }
                EXPECT_EQ(fast[0], 0xDEADBEEFu);  // outside the span nothing is written
                EXPECT_EQ(fast[n - 1], 0xDEADBEEFu);
                if (b == 15 && keep && math == PPU_COMPOSE_ADD) {
                    PpuComposeRun off = run;
                    off.math = PPU_COMPOSE_PLAIN;
                    std::vector<uint32_t> no_math(n);
                    ppu_compose_pixels_plain(off, 0, n, no_math.data());
                    for (int i = 3; i < n - 5; i++) math_pixels_differing_from_plain += fast[i] != no_math[i];
                }
            }
    }
    // The inputs must exercise the math, or the comparison proves little.
    EXPECT_GT(math_pixels_differing_from_plain, 1000);
}

TEST(PpuRowKernels, CharacterRowStoreKeepsWhatSortsInFrontAndSkipsTransparentPixels) {
    struct Case {
        uint64_t px;
        uint16_t base;
        uint16_t cur[8];
    };
    // Bases and line entries on both sides of 0x8000, where a signed compare would go wrong.
    const Case cases[] = {
        {0x0F0E0D0C0B0A0901ull, 0x7100, {0x0500, 0x7100, 0x70FF, 0x7101, 0x8000, 0xFFFF, 0x0000, 0x7200}},
        {0x000F00000A000300ull, 0xC000, {0x0500, 0x8000, 0xBFFF, 0xC000, 0xC001, 0x7FFF, 0xF200, 0x0500}},
        {0x0101010101010101ull, 0xF200, {0xF1FF, 0xF200, 0xF201, 0x0000, 0x8000, 0x7FFF, 0xFFFF, 0x3200}},
        {0x0000000000000000ull, 0x1200, {0x0500, 0x0500, 0x0500, 0x0500, 0x0500, 0x0500, 0x0500, 0x0500}},
    };
    for (const Case& c : cases) {
        for (bool depth : {true, false}) {
            uint16_t d[10];
            d[0] = d[9] = 0xABCD;
            for (int k = 0; k < 8; k++) d[k + 1] = c.cur[k];
            if (depth)
                ppu_store_row8<true>(d + 1, c.px, c.base);
            else
                ppu_store_row8<false>(d + 1, c.px, c.base);
            EXPECT_EQ(d[0], 0xABCD);
            EXPECT_EQ(d[9], 0xABCD);
            for (int k = 0; k < 8; k++) {
                const uint16_t v = static_cast<uint16_t>((c.px >> (8 * k)) & 0xFF);
                const bool take = v != 0 && (!depth || c.cur[k] < c.base);
                const uint16_t want = take ? static_cast<uint16_t>(c.base + v) : c.cur[k];
                EXPECT_EQ(d[k + 1], want) << "base " << std::hex << c.base << " entry " << c.cur[k]
                                          << " pixel " << v << " depth " << depth;
            }
        }
    }
}

TEST(PpuRowKernels, SpriteRowTestMatchesTheEntryByEntryTestForEverySizeAndRow) {
    PpuOwner o;
    std::mt19937 rng(5);
    int hits = 0;
    for (int round = 0; round < 24; round++) {
        for (uint16_t& w : o.p->oam) w = static_cast<uint16_t>(rng());
        for (uint8_t& h : o.p->oam_hi) h = static_cast<uint8_t>(rng());
        if (round % 3 == 0) o.p->oam[2 * (rng() % 128)] |= 0xFF00;  // Y = 255 wraps to the top
        o.p->regs.obsel = static_cast<uint8_t>((round % 8) << 5);
        o.p->regs.setini = (round & 8) ? 2 : 0;  // object interlace halves the height
        for (int y = 0; y < 256; y++) {
            uint64_t fast[2], plain[2];
            ppu_sprites_on_line(o.p, y, fast);
            ppu_sprites_on_line_plain(o.p, y, plain);
            ASSERT_EQ(fast[0], plain[0]) << "obsel " << int(o.p->regs.obsel) << " row " << y;
            ASSERT_EQ(fast[1], plain[1]) << "obsel " << int(o.p->regs.obsel) << " row " << y;
            hits += __builtin_popcountll(plain[0]) + __builtin_popcountll(plain[1]);
        }
    }
    EXPECT_GT(hits, 24 * 256);  // the rows do find entries
}

}  // namespace
