// How the frame loop reads its smoke-test frame count.
#include <gtest/gtest.h>

#include "launcher/ui/launcher_imgui.h"

namespace {

TEST(LauncherSmokeFrames, ReadsTheCount) {
    struct Row {
        const char* text;
        int frames;
    };
    // Text without a leading positive number counts as 0, while " 7" and "12 frames" still parse.
    // The last row overflows 64 bits, so it must clamp to the maximum, not wrap.
    const Row rows[] = {
        {nullptr, 0},
        {"", 0},
        {"three", 0},
        {"-3", 0},
        {"0", 0},
        {"3", 3},
        {" 7", 7},
        {"12 frames", 12},
        {"1000000", kLauncherSmokeFramesMax},
        {"1000001", kLauncherSmokeFramesMax},
        {"99999999999999999999999", kLauncherSmokeFramesMax},
    };
    // Printing "(unset)" tells a failing null row from the empty-string one.
    for (const Row& r : rows)
        EXPECT_EQ(launcher_smoke_frames(r.text), r.frames) << (r.text ? r.text : "(unset)");
}

}  // namespace
