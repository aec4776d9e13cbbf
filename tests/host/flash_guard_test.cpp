// Guards the flash guard against limits outside their range, a first frame limited against a
// stale history, blends of the wrong strength, runs of limited frames that never end outside a
// flash window, flashes counted twice, and strides that would read outside the frame.
#include "host/flash_guard.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Guard {
    VantrelFlashGuard* g = vantrel_flash_guard_create();
    ~Guard() { vantrel_flash_guard_destroy(g); }
};

constexpr int W = 16, H = 8;

std::vector<uint32_t> frame(uint8_t grey) {
    return std::vector<uint32_t>(W * H, 0xFF000000u | grey * 0x010101u);
}

int show(VantrelFlashGuard* g, std::vector<uint32_t>& f) {
    return vantrel_flash_guard_apply(g, f.data(), W, H, W * 4);
}

VantrelFlashGuardStats stats(const VantrelFlashGuard* g) {
    VantrelFlashGuardStats s;
    vantrel_flash_guard_get_stats(g, &s);
    return s;
}

TEST(FlashGuard, LimitClamping) {
    Guard gd;
    EXPECT_EQ(vantrel_flash_guard_get_limit(gd.g), 12);
    struct Case {
        int set, read;
    };
    for (const Case& c : {Case{300, 255}, Case{-5, 0}, Case{40, 40}, Case{255, 255}}) {
        vantrel_flash_guard_set_limit(gd.g, c.set);
        EXPECT_EQ(vantrel_flash_guard_get_limit(gd.g), c.read) << c.set;
    }
    // Limit 0: the guard is off.
    vantrel_flash_guard_set_limit(gd.g, 0);
    auto black = frame(0), white = frame(255);
    EXPECT_EQ(show(gd.g, black), 0);
    EXPECT_EQ(show(gd.g, white), 0);
    EXPECT_EQ(white, frame(255));
    EXPECT_EQ(stats(gd.g).framesProcessed, 0u);
    EXPECT_EQ(vantrel_flash_guard_get_limit(nullptr), 0);
    vantrel_flash_guard_set_limit(nullptr, 5);
}

TEST(FlashGuard, QuarterStepForAChangeOfFortyEight) {
    Guard gd;
    auto f = frame(100);
    EXPECT_EQ(show(gd.g, f), 0);
    auto g = frame(148);  // 48 brighter: factor 12 × 256 / 48 = 64, a quarter of the way
    EXPECT_EQ(show(gd.g, g), 1);
    EXPECT_EQ(g[0], 0xFF000000u | 112 * 0x010101u);
    EXPECT_EQ(g[W * H - 1], g[0]);
    // Alpha comes from the new frame.
    Guard ga;
    std::vector<uint32_t> a(W * H, 0x10000000u), b(W * H, 0x80FFFFFFu);
    show(ga.g, a);
    EXPECT_EQ(show(ga.g, b), 1);
    EXPECT_EQ(b[0] >> 24, 0x80u);
}

TEST(FlashGuard, FirstFrameAfterSizeChangeOrResetIsNeverLimited) {
    Guard gd;
    auto black = frame(0);
    show(gd.g, black);
    std::vector<uint32_t> wide(W * 2 * H, 0xFFFFFFFFu);
    EXPECT_EQ(vantrel_flash_guard_apply(gd.g, wide.data(), W * 2, H, W * 8), 0);
    EXPECT_EQ(wide[0], 0xFFFFFFFFu);
    auto black2 = frame(0);
    show(gd.g, black2);
    vantrel_flash_guard_reset(gd.g);
    auto white = frame(255);
    EXPECT_EQ(show(gd.g, white), 0);
    EXPECT_EQ(stats(gd.g).framesProcessed, 4u);  // statistics stay over resets
}

TEST(FlashGuard, AtMostTwoLimitedFramesInARowOutsideAWindow) {
    Guard gd;
    auto f = frame(0);
    show(gd.g, f);
    std::vector<int> changed;
    for (int i = 0; i < 4; i++) {
        auto w = frame(255);
        changed.push_back(show(gd.g, w));
        if (i == 2) {
            EXPECT_EQ(w, frame(255)) << "the third is shown unchanged";
        }
    }
    EXPECT_EQ(changed, (std::vector<int>{1, 1, 0, 0}));
    EXPECT_EQ(stats(gd.g).flashes, 0u);
    EXPECT_EQ(stats(gd.g).framesLimited, 2u);
}

TEST(FlashGuard, AlternatingFramesCountOneFlash) {
    Guard gd;
    for (int i = 0; i < 40; i++) {
        auto f = frame(i % 2 ? 255 : 0);
        const int changed = show(gd.g, f);
        // Every frame that would jump past the limit is limited while the window is open: the
        // white frames, each brought within 12 of the shown black.
        if (i % 2 == 1) {
            EXPECT_EQ(changed, 1) << "frame " << i;
        }
        EXPECT_LE(f[0] & 0xFF, 12u) << "frame " << i;
    }
    const VantrelFlashGuardStats s = stats(gd.g);
    EXPECT_EQ(s.flashes, 1u);
    EXPECT_EQ(s.windowOpen, 1u);
    EXPECT_EQ(s.maxDelta, 255u);
    EXPECT_EQ(s.framesProcessed, 40u);
    // Within the window a steady climb is limited frame after frame, beyond two in a row.
    int in_row = 0;
    for (int i = 0; i < 5; i++) {
        auto w = frame(255);
        in_row += show(gd.g, w);
    }
    EXPECT_EQ(in_row, 5);
    // The window closes after 44 quiet frames.
    for (int i = 0; i < 44; i++) {
        auto w = frame(255);
        show(gd.g, w);
    }
    EXPECT_EQ(stats(gd.g).windowOpen, 0u);
}

TEST(FlashGuard, BadArgumentsChangeNothing) {
    Guard gd;
    auto f = frame(0);
    show(gd.g, f);
    auto w = frame(255);
    EXPECT_EQ(vantrel_flash_guard_apply(gd.g, w.data(), W, H, W * 4 - 1), 0);  // stride short
    EXPECT_EQ(vantrel_flash_guard_apply(gd.g, nullptr, W, H, W * 4), 0);
    EXPECT_EQ(vantrel_flash_guard_apply(nullptr, w.data(), W, H, W * 4), 0);
    EXPECT_EQ(vantrel_flash_guard_apply(gd.g, w.data(), 0, H, W * 4), 0);
    EXPECT_EQ(vantrel_flash_guard_apply(gd.g, w.data(), W, -2, W * 4), 0);
    EXPECT_EQ(w, frame(255));
    EXPECT_EQ(stats(gd.g).framesProcessed, 1u);
    VantrelFlashGuardStats s;
    s.flashes = 99;
    vantrel_flash_guard_get_stats(nullptr, &s);
    EXPECT_EQ(s.flashes, 0u);
    vantrel_flash_guard_get_stats(gd.g, nullptr);
    vantrel_flash_guard_destroy(nullptr);
}

}  // namespace
