// Guards the clocks against going backwards, running at the wrong scale, and sleeps that
// return early.
#include "platform/platform_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace {

TEST(PlatformTime, MonotonicClocksAdvanceAndAgreeInScale) {
    // Each reading of ours is taken between two readings of the standard library's steady clock,
    // so what our clocks count between them lies between what the steady clock counted between
    // the inner and the outer pair, however long the machine keeps the test from running.
    using Steady = std::chrono::steady_clock;
    const auto nanos = [](Steady::duration d) {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    };
    const Steady::time_point outer0 = Steady::now();
    const uint64_t ns0 = pellory_host_now_ns();
    const uint64_t ms0 = platform_ticks_ms();
    const Steady::time_point inner0 = Steady::now();
    ASSERT_NE(ns0, 0u);
    uint64_t last = ns0;
    for (int i = 0; i < 1000; i++) {
        const uint64_t now = pellory_host_now_ns();
        ASSERT_GE(now, last);
        last = now;
    }
    platform_sleep_ms(20);
    const Steady::time_point inner1 = Steady::now();
    const uint64_t ns_elapsed = pellory_host_now_ns() - ns0;
    const uint64_t ms_elapsed = platform_ticks_ms() - ms0;
    const Steady::time_point outer1 = Steady::now();
    EXPECT_GE(ns_elapsed, 20000000u);
    EXPECT_GE(ms_elapsed, 19u);
    const uint64_t least = nanos(inner1 - inner0), most = nanos(outer1 - outer0);
    EXPECT_GE(ns_elapsed, least);
    EXPECT_LE(ns_elapsed, most);
    // Whole milliseconds: each reading may be up to one short.
    EXPECT_GE(ms_elapsed + 1, least / 1000000u);
    EXPECT_LE(ms_elapsed, most / 1000000u + 1);
}

TEST(PlatformTime, WallClockIsSecondsSinceEpoch) {
    const int64_t now = platform_wall_seconds();
    const int64_t libc = static_cast<int64_t>(std::time(nullptr));
    EXPECT_LE(now > libc ? now - libc : libc - now, 2);
    EXPECT_GT(now, 1600000000);  // after September 2020
}

// A sleep of nothing is not rounded up to some default step. Only a sleep of its own would take
// a second; a loaded machine delays a thread by far less.
TEST(PlatformTime, SleepZeroReturnsAtOnce) {
    const uint64_t t0 = pellory_host_now_ns();
    platform_sleep_ms(0);
    EXPECT_LT(pellory_host_now_ns() - t0, 1000000000u);
}

}  // namespace
