/*
 * Sums the seconds spent in each host stage and splits those running totals into one record per
 * present. host_profile_add feeds g_timings while g_profile is nonzero;
 * host_profile_record_present then stores what accrued since the record before, so a stage added
 * after that call counts towards the next record.
 */
#include "host/host_profile.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform_time.h"

uint8_t g_profile = 0;
HostStageTiming g_timings[HOST_STAGE_COUNT];
FrameTimingRecord* g_frame_timing = nullptr;
uint32_t g_frame_timing_count = 0;

const char* const kHostStageNames[HOST_STAGE_COUNT] = {
    "guest",       "raster-capture", "surface-acquire", "compose",       "upload-present",
    "state-trace", "game-hook",      "event-pump",      "deadline-wait",
};

static double s_recorded_totals[HOST_STAGE_COUNT];
static double (*s_clock)(void) = nullptr;

double host_profile_now(void) {
    if (s_clock) return s_clock();
    return static_cast<double>(pellory_host_now_ns()) * 1e-9;
}

void host_profile_set_clock(double (*now)(void)) {
    s_clock = now;
}

void host_profile_add(int stage, double seconds, uint32_t frame) {
    if (!g_profile || stage < 0 || stage >= HOST_STAGE_COUNT) return;
    HostStageTiming& t = g_timings[stage];
    t.total_seconds += seconds;
    t.count++;
    // Strictly greater, so on a tie the earlier frame stays.
    if (seconds > t.longest_seconds) {
        t.longest_seconds = seconds;
        t.longest_frame = frame;
    }
}

void host_profile_record_present(uint32_t frame, double present_seconds, double guest_periods) {
    // Once the buffer is full, later presents are dropped and the earliest records stay.
    if (!g_frame_timing || g_frame_timing_count >= FRAME_TIMING_CAPACITY) return;
    FrameTimingRecord& r = g_frame_timing[g_frame_timing_count++];
    r.frame = frame;
    r.present_seconds = present_seconds;
    r.guest_periods = guest_periods;
    for (int i = 0; i < HOST_STAGE_COUNT; i++) {
        // Totals of 0.010 then 0.016 give this record 0.006.
        r.stage_seconds[i] = g_timings[i].total_seconds - s_recorded_totals[i];
        s_recorded_totals[i] = g_timings[i].total_seconds;
    }
}

void host_profile_reset(void) {
    g_profile = 0;
    std::memset(g_timings, 0, sizeof g_timings);
    std::memset(s_recorded_totals, 0, sizeof s_recorded_totals);
    // The buffer must come from malloc or calloc; a clock that was set stays in place.
    std::free(g_frame_timing);
    g_frame_timing = nullptr;
    g_frame_timing_count = 0;
}
