/*
 * Reads the system clocks through clock_gettime and sleeps. Intervals come from the monotonic
 * clock, which setting the date does not move; the wall-clock calls can jump. A failed clock read
 * gives 0, so callers should take 0 as no reading.
 */
#include "platform/platform_time.h"

#include <cerrno>
#include <ctime>

uint64_t pellory_host_now_ns(void) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t platform_ticks_ms(void) {
    return pellory_host_now_ns() / 1000000ull;
}

// Adds up the time of all threads, so it can run faster than real time.
uint64_t platform_process_cpu_ns(void) {
    struct timespec ts;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t platform_wall_seconds(void) {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec);
}

uint64_t platform_wall_ms(void) {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000000ull;
}

bool platform_local_time(int64_t seconds, int fields[6]) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local;
    if (!localtime_r(&t, &local)) return false;
    // The C library counts years from 1900 and months from 0: 126 and 0 become 2026 and 1.
    fields[0] = local.tm_year + 1900;
    fields[1] = local.tm_mon + 1;
    fields[2] = local.tm_mday;
    fields[3] = local.tm_hour;
    fields[4] = local.tm_min;
    fields[5] = local.tm_sec;
    return true;
}

void platform_sleep_micros(uint64_t us) {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return;
    // An absolute deadline, so a wake-up by a signal resumes without drifting.
    const uint64_t ns = static_cast<uint64_t>(now.tv_nsec) + (us % 1000000ull) * 1000ull;
    struct timespec due;
    // Carries whole seconds out of the nanoseconds, which must stay below 1000000000: 2500000 us
    // from a tv_nsec of 700000000 gives ns = 1200000000, so tv_sec grows by 3 and tv_nsec is
    // 200000000.
    due.tv_sec = now.tv_sec + static_cast<time_t>(us / 1000000ull + ns / 1000000000ull);
    due.tv_nsec = static_cast<long>(ns % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

void platform_sleep_ms(uint32_t ms) {
    struct timespec want;
    want.tv_sec = static_cast<time_t>(ms / 1000u);
    want.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    // On a signal nanosleep leaves the time not yet slept here, and the next round asks for that.
    struct timespec left;
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}
