// Clocks and sleeping: the host's monotonic counters, wall-clock time and a plain sleep.
#pragma once

#include <cstdint>

// ---- platform_time.cpp ------------------------------------------------------------------
// Monotonic host time in nanoseconds; 0 when no monotonic clock is usable.
uint64_t pellory_host_now_ns(void);
// Monotonic milliseconds from an arbitrary origin; 0 when no monotonic clock is usable.
uint64_t platform_ticks_ms(void);
// Processor time consumed by the whole process, in nanoseconds; 0 when it cannot be read.
uint64_t platform_process_cpu_ns(void);
// Seconds since 1970-01-01 UTC; 0 when the wall clock cannot be read.
int64_t platform_wall_seconds(void);
// Milliseconds since 1970-01-01 UTC; 0 when the wall clock cannot be read.
uint64_t platform_wall_ms(void);
// Calendar fields of `seconds` (since 1970-01-01 UTC) in the local time zone: year (e.g. 2026),
// month 1..12, day 1..31, hour, minute, second. False when the conversion fails.
bool platform_local_time(int64_t seconds, int fields[6]);
// Sleeps at least `ms` milliseconds (signals do not cut it short).
void platform_sleep_ms(uint32_t ms);
// Sleeps at least `us` microseconds on the monotonic clock (signals do not cut it short).
void platform_sleep_micros(uint64_t us);
