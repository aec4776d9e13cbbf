// Waiting in tests for what must happen, with one limit for the whole tree: long enough for a
// sanitizer build on two loaded processors, so running out of it means stuck, not slow.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/platform_time.h"

constexpr int PELLORY_TEST_PATIENCE_MS = 60000;

// Asks `done` until it answers true, sleeping `step_ms` between asks; false when `timeout_ms`
// passed first (it is asked once more at the end).
// Defined here so that test programs without the shared test support can wait too.
inline bool pellory_test_wait_until(const std::function<bool()>& done,
                                    int timeout_ms = PELLORY_TEST_PATIENCE_MS, int step_ms = 2) {
    const uint64_t deadline = platform_ticks_ms() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (done()) return true;
        if (platform_ticks_ms() >= deadline) return done();
        platform_sleep_ms(static_cast<uint32_t>(step_ms < 0 ? 0 : step_ms));
    }
}
