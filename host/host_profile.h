// The host's profiling: nine stages of a main-loop pass, each with its total, count and longest
// duration, and the optional frame-timing table of one record per presentation (FRAME_TIMING).
// The main loop switches profiling on and writes the table out at shutdown; the stages are
// measured where their work is done.
#pragma once

#include <cstdint>

enum HostProfileStage {
    HOST_STAGE_GUEST = 0,
    HOST_STAGE_RASTER_CAPTURE,
    HOST_STAGE_SURFACE_ACQUIRE,
    HOST_STAGE_COMPOSE,
    HOST_STAGE_UPLOAD_PRESENT,
    HOST_STAGE_STATE_TRACE,
    HOST_STAGE_GAME_HOOK,
    HOST_STAGE_EVENT_PUMP,
    HOST_STAGE_DEADLINE_WAIT,
    HOST_STAGE_COUNT
};

struct HostStageTiming {
    double total_seconds;
    double longest_seconds;
    uint32_t count;
    uint32_t longest_frame;
};

// One presentation: its frame, the performance counter in seconds, the guest's frame periods,
// and the time each stage added since the previous record.
struct FrameTimingRecord {
    uint32_t frame;
    double present_seconds;
    double guest_periods;
    double stage_seconds[HOST_STAGE_COUNT];
};
static_assert(sizeof(FrameTimingRecord) == 96, "the frame-timing record is 96 bytes");

constexpr uint32_t FRAME_TIMING_CAPACITY = 36000;

// ---- host_profile.cpp --------------------------------------------------------------------------
extern uint8_t g_profile;  // stages are recorded
extern HostStageTiming g_timings[HOST_STAGE_COUNT];
extern FrameTimingRecord* g_frame_timing;  // null without FRAME_TIMING
extern uint32_t g_frame_timing_count;
// "guest", "raster-capture", ... in stage order.
extern const char* const kHostStageNames[HOST_STAGE_COUNT];

// The performance counter in seconds: the monotonic clock, or the clock installed in its place.
double host_profile_now(void);
// Puts `now` in the monotonic clock's place; null puts the monotonic clock back.
void host_profile_set_clock(double (*now)(void));
// Adds one measurement of `stage` taken during frame `frame`; nothing while profiling is off.
void host_profile_add(int stage, double seconds, uint32_t frame);
// Appends a record (dropped once the table is full or when there is none) holding each stage's
// time since the previous record.
void host_profile_record_present(uint32_t frame, double present_seconds, double guest_periods);
// Profiling off, zero stages, the table freed.
void host_profile_reset(void);
