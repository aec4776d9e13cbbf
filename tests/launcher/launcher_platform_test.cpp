// Guards the launcher's window against a first size that leaves the usable area or shrinks
// below the smallest useful size, environment switches read wrongly (forced scale and usable
// bounds), metrics that mix window units and pixels, a close that does not undo what open made
// (or shuts SDL down under the game that keeps it), and a record that cannot be opened again.
#include "launcher/launcher_platform.h"

#include <gtest/gtest.h>

#include "launcher_window_fixture.h"
#include "platform/platform_sdl.h"

namespace {

TEST(LauncherFirstSize, FitsTheUsableAreaButKeepsTheSmallestUsefulSize) {
    struct Case {
        int wish_w, wish_h, bounds_w, bounds_h;
        int want_w, want_h;
    } cases[] = {
        {1100, 880, 1000, 700, 820, 636},    // k = 636/880: 795 wide, raised to 820
        {1100, 880, 2560, 1400, 1100, 880},  // fits: kept
        {1100, 880, 1164, 944, 1100, 880},   // fits exactly within the 64 margin
        {1100, 880, 1920, 900, 1045, 836},   // only the height is short: k = 836/880
        {1100, 880, 800, 700, 736, 600},     // no room for 820: the scaled width; 588 raised to 600
        {1100, 880, 1000, 600, 820, 536},    // no room for 600 in height
        {2000, 500, 1000, 700, 936, 600},    // a flat wish: the height is raised to 600
        {1100, 880, 64, 700, 1100, 880},     // no room at all: the wish
        {1100, 880, 0, 0, 1100, 880},        // bounds unknown
        {100000, 100000, 1000, 700, 820, 636}, {0, 880, 1000, 700, 0, 880},  // no wish: nothing to fit
        {-5, -5, 1000, 700, -5, -5},
    };
    for (const Case& c : cases) {
        int w = -1, h = -1;
        launcher_platform_first_size(c.wish_w, c.wish_h, c.bounds_w, c.bounds_h, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.wish_w << "x" << c.wish_h << " on " << c.bounds_w << "x" << c.bounds_h;
        EXPECT_EQ(h, c.want_h) << c.wish_w << "x" << c.wish_h << " on " << c.bounds_w << "x" << c.bounds_h;
    }
}

TEST(LauncherFirstSize, ForcedUsableBoundsOnlyAsTwoPositiveNumbers) {
    struct Case {
        const char* value;
        bool taken;
        int w, h;
    } cases[] = {
        {"1000x700", true, 1000, 700}, {"1000", false, 0, 0},  {"0x0", false, 0, 0},
        {"x700", false, 0, 0},         {"1000x", false, 0, 0}, {"1000x0", false, 0, 0},
        {"-5x700", false, 0, 0},       {"", false, 0, 0},      {"99999999999x700", false, 0, 0},
    };
    for (const Case& c : cases) {
        PelloryScopedEnv bounds("ZID_FORCE_USABLE_BOUNDS", c.value);
        platform_env_reset();
        int w = 0, h = 0;
        EXPECT_EQ(launcher_platform_forced_usable_bounds(&w, &h), c.taken) << c.value;
        if (c.taken) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        }
    }
    platform_env_reset();
    int w = 0, h = 0;
    EXPECT_FALSE(launcher_platform_forced_usable_bounds(&w, &h)) << "unset";
}

TEST_F(LauncherWindowTest, OpensClosesAndOpensTheSameRecordAgain) {
    ASSERT_TRUE(open());
    EXPECT_NE(m_platform.window, nullptr);
    EXPECT_NE(m_platform.gl_context, nullptr);
    EXPECT_GT(m_platform.pixel_width, 0);
    EXPECT_EQ(m_platform.close_requested, 0);
    const uint64_t flags = platform_sdl_get_window_flags(m_platform.window);
    EXPECT_TRUE(flags & PLATFORM_SDL_WINDOW_OPENGL);
    EXPECT_TRUE(flags & PLATFORM_SDL_WINDOW_RESIZABLE);
    EXPECT_NE(platform_sdl_was_init(PLATFORM_SDL_INIT_GAMEPAD | PLATFORM_SDL_INIT_SENSOR), 0u);
    EXPECT_STREQ(platform_sdl_get_hint("SDL_JOYSTICK_HIDAPI_PS5"), "1");
    m_platform.close_requested = 1;
    launcher_platform_close(&m_platform);
    EXPECT_EQ(m_platform.window, nullptr);
    EXPECT_EQ(m_platform.gl_context, nullptr);
    EXPECT_EQ(platform_sdl_was_init(PLATFORM_SDL_INIT_VIDEO), 0u) << "SDL shut down with the window";
    launcher_platform_present(&m_platform);  // nothing to present, no crash
    launcher_platform_refresh_metrics(&m_platform);
    launcher_platform_refresh_metrics(nullptr);

    ASSERT_TRUE(open());
    EXPECT_NE(m_platform.window, nullptr);
    EXPECT_EQ(m_platform.close_requested, 0) << "open zeroes the record";
    launcher_platform_present(&m_platform);
}

TEST_F(LauncherWindowTest, WithQuitSdlClearedCloseLeavesSdlRunning) {
    launcher_platform_set_quit_sdl(0);
    ASSERT_TRUE(open());
    launcher_platform_close(&m_platform);
    EXPECT_EQ(m_platform.window, nullptr);
    EXPECT_NE(platform_sdl_was_init(PLATFORM_SDL_INIT_VIDEO), 0u);
    launcher_platform_set_quit_sdl(1);
    launcher_platform_close(&m_platform);
    EXPECT_EQ(platform_sdl_was_init(PLATFORM_SDL_INIT_VIDEO), 0u);
}

// The offscreen window reports its size in pixels, as an X11 window on a scaled display does:
// a forced scale of 2 halves the logical size; values outside (1, 4] are ignored.
TEST_F(LauncherWindowTest, ForcedScaleActsOnWindowsThatReportPixels) {
    ASSERT_TRUE(open(640, 480));
    struct Case {
        const char* value;
        float scale;
    } cases[] = {{"2", 2.0f}, {"4", 4.0f}, {"5", 1.0f}, {"1", 1.0f}, {"", 1.0f}, {"abc", 1.0f}, {"-2", 1.0f}};
    for (const Case& c : cases) {
        PelloryScopedEnv scale("ZID_FORCE_SCALE", c.value);
        platform_env_reset();
        launcher_platform_refresh_metrics(&m_platform);
        ASSERT_EQ(m_platform.pixel_width, 640) << c.value;
        EXPECT_EQ(m_platform.display_scale, c.scale) << c.value;
        EXPECT_EQ(m_platform.logical_width, static_cast<int>(640 / c.scale)) << c.value;
        EXPECT_EQ(m_platform.logical_height, static_cast<int>(480 / c.scale)) << c.value;
        EXPECT_EQ(m_platform.window_to_logical, c.scale) << c.value;
    }
}

// Wishes the area cannot hold end as large as the area allows; no wish is no failure.
TEST_F(LauncherWindowTest, WishesAreFittedToTheForcedUsableArea) {
    PelloryScopedEnv bounds("ZID_FORCE_USABLE_BOUNDS", "1000x700");
    platform_env_reset();
    struct Case {
        int w, h;
        int want_w, want_h;  // 0: whatever SDL makes of no wish
    } cases[] = {{640, 480, 640, 480},
                 {1100, 880, 968, 668},
                 {100000, 100000, 968, 668},
                 {0, 0, 0, 0},
                 {-1, 480, 0, 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(open(c.w, c.h)) << c.w;
        int w = 0, h = 0;
        platform_sdl_get_window_size(m_platform.window, &w, &h);
        if (c.want_w) {
            EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
            EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
        } else {
            EXPECT_GT(w, 0);
            EXPECT_LE(w, 1000);
        }
        EXPECT_EQ(m_platform.logical_width, w);
        launcher_platform_close(&m_platform);
    }
}

}  // namespace
