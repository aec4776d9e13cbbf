// Guards the processor-time clock against counting wall time (sleeps) or not advancing while the
// process computes, either of which would make a time limit built on it meaningless.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/platform_time.h"

namespace {

TEST(ProcessCpuTimeTest, AdvancesWithWorkNotWithSleep) {
    const uint64_t t0 = platform_process_cpu_ns();
    ASSERT_GT(t0, 0u);
    // Busy work until 50 ms of processor time show, within a generous wall-clock bound so a
    // loaded machine only slows the test down.
    const uint64_t wall0 = pellory_host_now_ns();
    volatile uint64_t sink = 0;
    uint64_t t1 = t0;
    while (t1 - t0 < 50000000ull && pellory_host_now_ns() - wall0 < 10000000000ull) {
        for (int i = 0; i < 10000; i++) sink = sink + 1;
        t1 = platform_process_cpu_ns();
    }
    EXPECT_GE(t1 - t0, 50000000ull);

    platform_sleep_ms(150);
    const uint64_t t2 = platform_process_cpu_ns();
    EXPECT_LT(t2 - t1, 75000000ull) << "150 ms asleep costs next to no processor time";
}

}  // namespace
