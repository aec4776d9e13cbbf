// Waiting in tests for what must happen, with one limit for the whole tree: long enough for a
// sanitizer build on two loaded processors, so running out of it means stuck, not slow.
#pragma once

#include <functional>

constexpr int PELLORY_TEST_PATIENCE_MS = 60000;

// Asks `done` until it answers true, sleeping `step_ms` between asks; false when `timeout_ms`
// passed first (it is asked once more at the end).
bool pellory_test_wait_until(const std::function<bool()>& done, int timeout_ms = PELLORY_TEST_PATIENCE_MS,
                             int step_ms = 2);
