/*
 * Keeps two independent deadlines, one for simulation steps and one for presented frames, on a
 * time in seconds that the caller passes in. After a reset both are due at once; the caller asks
 * whether one is due, does the work, then reports it done to move that deadline on.
 */
#include "host/host_clock.h"

#include <cmath>

static double usable_rate(double hz, double fallback) {
    return std::isfinite(hz) && hz > 0.0 ? hz : fallback;
}

void snes_host_clock_reset(HostClock* clock, double now, double simulation_hz, double presentation_hz) {
    clock->next_simulation = now;
    clock->next_presentation = now;
    clock->simulation_hz = usable_rate(simulation_hz, HOST_CLOCK_DEFAULT_SIMULATION_HZ);
    clock->presentation_hz = usable_rate(presentation_hz, HOST_CLOCK_DEFAULT_PRESENTATION_HZ);
    clock->simulations = 0;
    clock->presentations = 0;
    clock->skipped_presentations = 0;
}

bool snes_host_clock_simulation_due(const HostClock* clock, double now) {
    return now >= clock->next_simulation;
}

double snes_host_clock_simulation_done(HostClock* clock, double now, bool keep_backlog, double periods) {
    const double next = clock->next_simulation + periods / clock->simulation_hz;
    // At 50 Hz, with a step due at 1.00 and finished at 1.05, keeping the backlog sets 1.02, due
    // again at once; otherwise the lost time is dropped and 1.07 is set.
    clock->next_simulation = !keep_backlog && now > next ? now + 1.0 / clock->simulation_hz : next;
    clock->simulations++;
    return clock->simulation_hz;
}

bool snes_host_clock_presentation_due(const HostClock* clock, double now) {
    return now >= clock->next_presentation;
}

double snes_host_clock_presentation_done(HostClock* clock, double now) {
    const double period = 1.0 / clock->presentation_hz;
    const double late = now - clock->next_presentation;
    // Whole periods missed. At 100 Hz, due at 1.00 and done at 1.025, k is 2: two frames count as
    // skipped and the next is due at 1.03, still on the original grid.
    const double k = std::floor((late > 0.0 ? late : 0.0) / period);
    clock->presentations++;
    clock->skipped_presentations += static_cast<uint64_t>(k);
    clock->next_presentation += (k + 1.0) * period;
    return clock->next_presentation;
}

double snes_host_clock_alpha(const HostClock* clock, double now) {
    const double a = 1.0 - (clock->next_simulation - now) * clock->simulation_hz;
    // Written as a negation so that NaN also gives 0.
    if (!(a > 0.0)) return 0.0;
    return a < 1.0 ? a : 1.0;
}

double snes_host_clock_next_deadline(const HostClock* clock) {
    return clock->next_presentation < clock->next_simulation ? clock->next_presentation
                                                             : clock->next_simulation;
}

bool snes_host_valid_fps(unsigned fps) {
    switch (fps) {
        case 0:
        case 60:
        case 90:
        case 120:
        case 144:
        case 165:
        case 240:
        case 360: return true;
        default: return false;
    }
}

double snes_host_presentation_hz(unsigned setting, double display_hz) {
    // Zero and unlisted rates follow the display: 500 Hz is capped to 360, and an unusable reading
    // gives 60.
    if (setting != 0 && snes_host_valid_fps(setting)) return setting;
    if (!std::isfinite(display_hz) || display_hz < 1.0) return 60.0;
    return display_hz > 360.0 ? 360.0 : display_hz;
}
