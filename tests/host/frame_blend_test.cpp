// Guards frame blending against averages that carry between channels or round the wrong way, a
// first frame blended with a stale or missing history, a holding pass that moves the history
// on, and frames with a short pitch or a new size that are read or written out of bounds.
#include "host/frame_blend.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/config.h"
#include "platform/platform_diag.h"

namespace {

struct Blender {
    VantrelFrameBlend* b = vantrel_frame_blend_create();
    ~Blender() { vantrel_frame_blend_destroy(b); }
};

int32_t apply(VantrelFrameBlend* b, std::vector<uint32_t>& f, int w, int h) {
    return vantrel_frame_blend_apply(b, f.data(), w, h, static_cast<size_t>(w) * 4);
}

TEST(FrameBlend, PerByteAverage) {
    struct Case {
        uint32_t a, b, want;
    };
    const Case cases[] = {
        {0xFF000000u, 0xFFFFFFFFu, 0xFF7F7F7Fu},  // black and white: alpha 255, 127 each
        {0x01010101u, 0x00000000u, 0x00000000u},  // 1 and 0 round down in every byte
        {0x80FF00FEu, 0x7F01FF02u, 0x7F807F80u},  // no carry from one byte into the next
        {0x12345678u, 0x12345678u, 0x12345678u},
    };
    for (const Case& c : cases) {
        Blender bl;
        std::vector<uint32_t> f = {c.b};
        EXPECT_EQ(apply(bl.b, f, 1, 1), 0);
        f = {c.a};
        EXPECT_EQ(apply(bl.b, f, 1, 1), 1);
        EXPECT_EQ(f[0], c.want) << std::hex << c.a << " with " << c.b;
    }
}

TEST(FrameBlend, FirstFrameAfterResetOrResizeIsShownPlain) {
    Blender bl;
    std::vector<uint32_t> f(4, 0xFF000000u);
    EXPECT_EQ(apply(bl.b, f, 2, 2), 0);  // first frame: stored, shown as it is
    f.assign(4, 0xFFFFFFFFu);
    EXPECT_EQ(apply(bl.b, f, 2, 2), 1);
    EXPECT_EQ(f[0], 0xFF7F7F7Fu);
    // The history holds the unblended frame: white again blends white with white.
    f.assign(4, 0xFFFFFFFFu);
    EXPECT_EQ(apply(bl.b, f, 2, 2), 1);
    EXPECT_EQ(f[3], 0xFFFFFFFFu);

    vantrel_frame_blend_reset(bl.b);
    f.assign(4, 0xFF000000u);
    EXPECT_EQ(apply(bl.b, f, 2, 2), 0);
    EXPECT_EQ(f[0], 0xFF000000u);

    std::vector<uint32_t> big(12, 0xFFFFFFFFu);  // another size: plain, then blended
    EXPECT_EQ(apply(bl.b, big, 4, 3), 0);
    EXPECT_EQ(big[11], 0xFFFFFFFFu);
    big.assign(12, 0xFF000000u);
    EXPECT_EQ(apply(bl.b, big, 4, 3), 1);
    EXPECT_EQ(big[11], 0xFF7F7F7Fu);
}

TEST(FrameBlend, HoldingIsIdempotentAndKeepsTheHistory) {
    Blender bl;
    std::vector<uint32_t> f(4, 0xFF000000u);
    EXPECT_EQ(vantrel_frame_blend_apply_holding(bl.b, f.data(), 2, 2, 8), 0);  // nothing stored yet
    apply(bl.b, f, 2, 2);
    const std::vector<uint32_t> white(4, 0xFFFFFFFFu);
    std::vector<uint32_t> first = white, second = white;
    EXPECT_EQ(vantrel_frame_blend_apply_holding(bl.b, first.data(), 2, 2, 8), 1);
    EXPECT_EQ(vantrel_frame_blend_apply_holding(bl.b, second.data(), 2, 2, 8), 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[0], 0xFF7F7F7Fu);
    // The stored frame is still the black one.
    std::vector<uint32_t> next = white;
    EXPECT_EQ(apply(bl.b, next, 2, 2), 1);
    EXPECT_EQ(next[0], 0xFF7F7F7Fu);
    // A holding pass of another size forgets the history.
    std::vector<uint32_t> other(6, 0xFFFFFFFFu);
    EXPECT_EQ(vantrel_frame_blend_apply_holding(bl.b, other.data(), 3, 2, 12), 0);
    EXPECT_EQ(other[0], 0xFFFFFFFFu);
    EXPECT_EQ(apply(bl.b, other, 3, 2), 0);
}

TEST(FrameBlend, BadArgumentsLeaveTheFrameUntouched) {
    Blender bl;
    std::vector<uint32_t> f(8, 0xFF000000u);
    apply(bl.b, f, 2, 2);
    struct Case {
        const char* name;
        VantrelFrameBlend* blend;
        bool null_pixels;
        int w, h;
        size_t pitch;
    };
    const Case cases[] = {
        {"pitch below width x 4", bl.b, false, 2, 2, 7},
        {"null blender", nullptr, false, 2, 2, 8},
        {"null pixels", bl.b, true, 2, 2, 8},
        {"zero width", bl.b, false, 0, 2, 8},
        {"negative height", bl.b, false, 2, -1, 8},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> frame(8, 0xFFFFFFFFu);
        uint32_t* p = c.null_pixels ? nullptr : frame.data();
        EXPECT_EQ(vantrel_frame_blend_apply(c.blend, p, c.w, c.h, c.pitch), 0) << c.name;
        EXPECT_EQ(vantrel_frame_blend_apply_holding(c.blend, p, c.w, c.h, c.pitch), 0) << c.name;
        EXPECT_EQ(frame, std::vector<uint32_t>(8, 0xFFFFFFFFu)) << c.name;
    }
    // The history survived the refusals.
    std::vector<uint32_t> white(4, 0xFFFFFFFFu);
    EXPECT_EQ(apply(bl.b, white, 2, 2), 1);
    vantrel_frame_blend_reset(nullptr);
    vantrel_frame_blend_destroy(nullptr);
}

TEST(FrameBlend, WidePitchBlendsOnlyTheFrame) {
    Blender bl;
    // Two rows of two pixels, rows three pixels apart; the third column is not the frame's.
    std::vector<uint32_t> f = {0xFF000000u, 0xFF000000u, 0x11111111u, 0xFF000000u, 0xFF000000u, 0x22222222u};
    EXPECT_EQ(vantrel_frame_blend_apply(bl.b, f.data(), 2, 2, 12), 0);
    std::vector<uint32_t> g = {0xFFFFFFFFu, 0xFFFFFFFFu, 0x33333333u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x44444444u};
    EXPECT_EQ(vantrel_frame_blend_apply(bl.b, g.data(), 2, 2, 12), 1);
    EXPECT_EQ(g, (std::vector<uint32_t>{0xFF7F7F7Fu, 0xFF7F7F7Fu, 0x33333333u, 0xFF7F7F7Fu, 0xFF7F7F7Fu,
                                        0x44444444u}));
}

TEST(FrameBlend, ConfigureFollowsTheSetting) {
    ConfigReset();
    g_config.frame_blend = 1;
    g_blend_frame = 17;
    FrameBlendConfigure();
    ASSERT_NE(g_blend, nullptr);
    EXPECT_EQ(g_blend_frame, 0);
    std::vector<uint32_t> f(1, 0xFF000000u);
    apply(g_blend, f, 1, 1);
    // Switching off keeps the blender but forgets its frame.
    g_config.frame_blend = 0;
    VantrelFrameBlend* kept = g_blend;
    FrameBlendConfigure();
    EXPECT_EQ(g_blend, kept);
    std::vector<uint32_t> w(1, 0xFFFFFFFFu);
    EXPECT_EQ(apply(g_blend, w, 1, 1), 0);
    vantrel_frame_blend_destroy(g_blend);
    g_blend = nullptr;
    ConfigReset();
}

}  // namespace
