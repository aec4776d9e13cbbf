// The main loop's fixed-step clock: when the next simulated frame and the next presentation are
// due, where a presentation falls between two simulated frames, and how long the loop may
// sleep. It never reads the time: every call gets "now" in seconds from the caller.
#pragma once

#include <cstdint>

// The console's frame rate (NTSC) and the presentation default.
inline constexpr double HOST_CLOCK_DEFAULT_SIMULATION_HZ = 60.098811862;
inline constexpr double HOST_CLOCK_DEFAULT_PRESENTATION_HZ = 60.0;

struct HostClock {
    double next_simulation;    // seconds
    double next_presentation;  // seconds
    double simulation_hz;
    double presentation_hz;
    uint64_t simulations;            // since the last reset
    uint64_t presentations;          // since the last reset
    uint64_t skipped_presentations;  // presentation slots passed without a presentation
};

// ---- host_clock.cpp ---------------------------------------------------------------------------
// Both deadlines at now, counters zero; a rate that is NaN, infinite, zero or negative takes
// its default.
void snes_host_clock_reset(HostClock* clock, double now, double simulation_hz, double presentation_hz);
bool snes_host_clock_simulation_due(const HostClock* clock, double now);
// Advances the deadline by `periods` frame periods (the length of the frame just simulated);
// without keep_backlog a deadline already behind now moves to one period after now. Returns
// the simulation rate.
double snes_host_clock_simulation_done(HostClock* clock, double now, bool keep_backlog, double periods);
bool snes_host_clock_presentation_due(const HostClock* clock, double now);
// Counts the presentation and the slots missed; the deadline stays on its grid. Returns it.
double snes_host_clock_presentation_done(HostClock* clock, double now);
// How far now lies inside the current simulation period, 0..1.
double snes_host_clock_alpha(const HostClock* clock, double now);
// The earlier of the two deadlines.
double snes_host_clock_next_deadline(const HostClock* clock);
// 0 (automatic) and the offered rates 60, 90, 120, 144, 165, 240 and 360.
bool snes_host_valid_fps(unsigned fps);
// A valid non-zero setting as is; otherwise the display rate capped at 360, or 60 when the
// display rate is unusable (NaN, infinite or below 1).
double snes_host_presentation_hz(unsigned setting, double display_hz);
