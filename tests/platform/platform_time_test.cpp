// Guards the clocks against going backwards, running at the wrong scale, and sleeps that
// return early.
#include "platform/platform_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(PlatformTime, MonotonicClocksAdvanceAndAgreeInScale) {
    const uint64_t ns0 = pellory_host_now_ns();
    const uint64_t ms0 = platform_ticks_ms();
    ASSERT_NE(ns0, 0u);
    uint64_t last = ns0;
    for (int i = 0; i < 1000; i++) {
        const uint64_t now = pellory_host_now_ns();
        ASSERT_GE(now, last);
        last = now;
    }
    platform_sleep_ms(20);
    const uint64_t ns_elapsed = pellory_host_now_ns() - ns0;
    const uint64_t ms_elapsed = platform_ticks_ms() - ms0;
    EXPECT_GE(ns_elapsed, 20000000u);
    EXPECT_LT(ns_elapsed, 2000000000u);
    EXPECT_GE(ms_elapsed, 19u);
    EXPECT_LT(ms_elapsed, 2000u);
}

TEST(PlatformTime, WallClockIsSecondsSinceEpoch) {
    const int64_t now = platform_wall_seconds();
    const int64_t libc = static_cast<int64_t>(std::time(nullptr));
    EXPECT_LE(now > libc ? now - libc : libc - now, 2);
    EXPECT_GT(now, 1600000000);  // after September 2020
}

TEST(PlatformTime, SleepZeroReturnsAtOnce) {
    const uint64_t t0 = pellory_host_now_ns();
    platform_sleep_ms(0);
    EXPECT_LT(pellory_host_now_ns() - t0, 100000000u);
}

}  // namespace
