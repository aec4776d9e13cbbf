// Guards the boot-timing switch against the wrong variable winning ("0" in the launcher's own
// one must switch timing off whatever the other says; an empty one defers to the other) and
// marks that lose their label or their running totals.
#include "launcher/launcher_boot_timing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "test_support.h"

namespace {

// Each row sets both variables, makes one mark and counts the printed lines, so the switch is
// judged by its output alone. The rows also fix how a value reads: a leading 0 means off ("0ff",
// "0x"), while other non-empty text such as "yes" means on.
TEST(LauncherBootTiming, TheLauncherVariableWinsUnlessItIsEmpty) {
    struct Case {
        const char* launcher;  // null: unset
        const char* general;
        bool on;
    } cases[] = {
        {"0", "1", false},     {"", "1", true},           {nullptr, "1", true},    {"1", "0", true},
        {"", "", false},       {nullptr, nullptr, false}, {"0ff", nullptr, false}, {"yes", nullptr, true},
        {nullptr, "0", false}, {"", "0x", false},
    };
    for (const Case& c : cases) {
        PelloryScopedEnv launcher("VOD_LAUNCHER_BOOT_TIMING", c.launcher);
        PelloryScopedEnv general("ZID_BOOT_TIMING", c.general);
        // Must follow both overrides and precede the mark, so that the mark answers for this row's
        // values and not the previous row's.
        platform_env_reset();
        PlatformDiagCapture diag;
        launcher_boot_timing_mark("vui:run_window:enter");
        EXPECT_EQ(diag.count_containing("[boot-timing]"), c.on ? 1u : 0u)
            << (c.launcher ? c.launcher : "(unset)") << " / " << (c.general ? c.general : "(unset)");
    }
    // The last row's overrides ended with the loop body, so this reset leaves none of them behind
    // for later tests.
    platform_env_reset();
}

TEST(LauncherBootTiming, MarksCountFromTheFirstAndThePrevious) {
    PelloryScopedEnv launcher("VOD_LAUNCHER_BOOT_TIMING", "1");
    platform_env_reset();
    PlatformDiagCapture diag;
    launcher_boot_timing_mark("first");
    launcher_boot_timing_mark("");
    launcher_boot_timing_mark(nullptr);
    const auto lines = diag.texts("boot-timing");
    ASSERT_EQ(lines.size(), 3u);
    // No valid time is negative, so a leftover -1 shows a field that was never read.
    double since = -1, total = -1;
    char label[64] = "";
    ASSERT_EQ(
        std::sscanf(lines[0].c_str(), "[boot-timing] +%lf ms  total %lf ms  %63s", &since, &total, label), 3)
        << lines[0];
    EXPECT_EQ(since, 0.0);
    EXPECT_EQ(total, 0.0);
    EXPECT_STREQ(label, "first");
    // An empty or null label still prints its line, with "?" in the label's place.
    EXPECT_NE(lines[1].find("ms  ?"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("ms  ?"), std::string::npos) << lines[2];
    double total2 = -1;
    ASSERT_EQ(std::sscanf(lines[2].c_str(), "[boot-timing] +%lf ms  total %lf", &since, &total2), 2);
    // The total spans both gaps and the step only the last: gaps of 2 and 3 ms give +3 and total
    // 5.
    EXPECT_GE(total2, since);
    platform_env_reset();
}

}  // namespace
