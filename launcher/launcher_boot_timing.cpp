/*
 * A mark first checks whether the environment changed, in which case it decides again whether
 * timing is on and restarts both times; then it prints and moves the previous time forward.
 */
#include "launcher/launcher_boot_timing.h"

#include <cstdint>

#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_time.h"

namespace {

// The launcher's UI thread alone prints marks; the state is unguarded.
uint32_t s_generation = 0;
bool s_on = false;
uint64_t s_first_ns = 0;
uint64_t s_previous_ns = 0;

bool timing_wanted() {
    const char* value = platform_env_get("VOD_LAUNCHER_BOOT_TIMING");
    if (!value || !*value) value = platform_env_get("ZID_BOOT_TIMING");
    return value && *value && *value != '0';
}

// Nanoseconds to milliseconds: 2500000 gives 2.5. The subtraction is unsigned, so from_ns must not
// be later than to_ns.
double ms_between(uint64_t from_ns, uint64_t to_ns) {
    return static_cast<double>(to_ns - from_ns) / 1e6;
}

}  // namespace

int launcher_boot_timing_mark(const char* label) {
    if (platform_env_stale(&s_generation)) {
        s_on = timing_wanted();
        // Without a monotonic clock there is nothing to measure.
        if (s_on) s_first_ns = s_previous_ns = pellory_host_now_ns();
        if (s_first_ns == 0) s_on = false;
    }
    if (!s_on) return 0;
    const uint64_t now = pellory_host_now_ns();
    platform_diag("boot-timing", "[boot-timing] +%7.1f ms  total %7.1f ms  %s",
                  ms_between(s_previous_ns, now), ms_between(s_first_ns, now), label && *label ? label : "?");
    // The time taken before printing is kept, so the cost of printing counts towards the next
    // interval.
    s_previous_ns = now;
    return 1;
}
