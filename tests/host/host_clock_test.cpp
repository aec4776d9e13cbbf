// Guards the fixed-step clock against deadlines that drift off their grid, backlogs kept or
// dropped the wrong way, unusable rates taken as given and interpolation outside 0..1.
#include "host/host_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// NaN compares false with every number, so a rate check written only as "hz <= 0" would let it
// through.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(HostClock, ResetReplacesUnusableRatesWithDefaults) {
    struct Case {
        double sim_in, pres_in, sim_out, pres_out;
    };
    // The first three rows make both rates unusable, and each rate gets its own default; the last
    // row shows that usable rates come back unchanged.
    const Case cases[] = {
        {kNan, -1.0, 60.098811862, 60.0},
        {0.0, kInf, 60.098811862, 60.0},
        {-kInf, 0.0, 60.098811862, 60.0},
        {50.0, 144.0, 50.0, 144.0},
    };
    for (const Case& c : cases) {
        // The nonzero start values expose a deadline or counter that the reset leaves alone.
        HostClock clock{1, 2, 3, 4, 5, 6, 7};
        snes_host_clock_reset(&clock, 10.0, c.sim_in, c.pres_in);
        EXPECT_EQ(clock.simulation_hz, c.sim_out) << c.sim_in;
        EXPECT_EQ(clock.presentation_hz, c.pres_out) << c.pres_in;
        EXPECT_EQ(clock.next_simulation, 10.0);
        EXPECT_EQ(clock.next_presentation, 10.0);
        EXPECT_EQ(clock.simulations + clock.presentations + clock.skipped_presentations, 0u);
    }
}

TEST(HostClock, SimulationDeadlineKeepsOrDropsTheBacklog) {
    struct Case {
        const char* what;
        double now;
        bool keep_backlog;
        double periods;
        double expected_next;  // in periods after the old deadline of 0
    };
    // Times are in periods of 20 ms. At 100 periods late, a kept backlog moves the deadline only
    // to period 1, so further steps are still due, while a dropped one restarts from now: 2.0 s +
    // 0.02 s = 2.02 s, period 101. At 0.5 late the new deadline is still ahead, so the grid holds
    // even without keeping the backlog.
    const Case cases[] = {
        {"on time", 0.0, false, 1.0, 1.0},
        {"slow frame on time", 0.0, false, 1.5, 1.5},
        {"far behind, backlog kept", 100.0, true, 1.0, 1.0},
        {"far behind, backlog dropped", 100.0, false, 1.0, 101.0},
        {"just inside the new deadline", 0.5, false, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        HostClock clock;
        snes_host_clock_reset(&clock, 0.0, 50.0, 60.0);
        const double now = c.now / 50.0;
        EXPECT_TRUE(snes_host_clock_simulation_due(&clock, now)) << c.what;
        // The result is the simulation rate, not the next deadline, and it stays 50 even for the
        // frame of 1.5 periods.
        EXPECT_EQ(snes_host_clock_simulation_done(&clock, now, c.keep_backlog, c.periods), 50.0);
        EXPECT_NEAR(clock.next_simulation, c.expected_next / 50.0, 1e-12) << c.what;
        EXPECT_EQ(clock.simulations, 1u) << c.what;
    }
}

TEST(HostClock, PresentationStaysOnItsGridAndCountsSkippedSlots) {
    struct Case {
        double late_periods;
        uint64_t skipped;
        double next_periods;
    };
    // Next slots count from the old deadline, not from now: 2.5 periods late passes slots 1 and 2,
    // so both count as skipped and slot 3 is next.
    const Case cases[] = {
        {0.0, 0, 1.0},   // exactly on time
        {0.4, 0, 1.0},   // late within the slot
        {2.5, 2, 3.0},   // two slots missed
        {-0.5, 0, 1.0},  // early: never negative skips
    };
    for (const Case& c : cases) {
        HostClock clock;
        snes_host_clock_reset(&clock, 1.0, 60.0, 60.0);
        const double now = 1.0 + c.late_periods / 60.0;
        EXPECT_EQ(snes_host_clock_presentation_due(&clock, now), c.late_periods >= 0.0);
        // This also runs in the early row, where nothing was due; the deadline still moves on by
        // exactly one period.
        const double next = snes_host_clock_presentation_done(&clock, now);
        EXPECT_EQ(next, clock.next_presentation);
        EXPECT_NEAR(next, 1.0 + c.next_periods / 60.0, 1e-12) << c.late_periods;
        EXPECT_EQ(clock.skipped_presentations, c.skipped) << c.late_periods;
        EXPECT_EQ(clock.presentations, 1u);
    }
}

TEST(HostClock, AlphaIsClampedToOnePeriod) {
    struct Case {
        double before_deadline_periods;
        double alpha;
    };
    // Alpha is 1 minus the periods left: 0.25 left gives 0.75. Unclamped, 7 left would give -6 and
    // 3 past would give 4.
    const Case cases[] = {
        {-3.0, 1.0},               // deadline passed
        {0.0, 1.0},                // at the deadline
        {0.25, 0.75}, {1.0, 0.0},  // a whole period before
        {7.0, 0.0},
    };
    for (const Case& c : cases) {
        HostClock clock;
        snes_host_clock_reset(&clock, 2.0, 40.0, 60.0);
        const double now = 2.0 - c.before_deadline_periods / 40.0;
        EXPECT_NEAR(snes_host_clock_alpha(&clock, now), c.alpha, 1e-12) << c.before_deadline_periods;
    }
}

TEST(HostClock, NextDeadlineIsTheEarlierOne) {
    HostClock clock;
    snes_host_clock_reset(&clock, 0.0, 60.0, 30.0);
    snes_host_clock_simulation_done(&clock, 0.0, true, 1.0);
    snes_host_clock_presentation_done(&clock, 0.0);
    EXPECT_NEAR(snes_host_clock_next_deadline(&clock), 1.0 / 60.0, 1e-12);
    // The simulation moves from 1/60 to 3/60 s, past the presentation's 1/30 s, so the earlier
    // deadline changes sides.
    snes_host_clock_simulation_done(&clock, 0.0, true, 2.0);
    EXPECT_NEAR(snes_host_clock_next_deadline(&clock), 1.0 / 30.0, 1e-12);
}

TEST(HostClock, FpsSettingsAndPresentationRate) {
    for (unsigned fps : {0u, 60u, 90u, 120u, 144u, 165u, 240u, 360u})
        EXPECT_TRUE(snes_host_valid_fps(fps)) << fps;
    for (unsigned fps : {1u, 59u, 75u, 100u, 144000u, 361u}) EXPECT_FALSE(snes_host_valid_fps(fps)) << fps;

    struct Case {
        unsigned setting;
        double display_hz;
        double expected;
    };
    // A valid nonzero setting wins whatever the display reports. Setting 0, or an invalid one such
    // as 100, follows the display, capped at 360; a display rate that is below 1 or not finite
    // gives 60.
    const Case cases[] = {
        {0, 75.0, 75.0}, {0, 500.0, 360.0}, {100, 0.5, 60.0},    {240, 60.0, 240.0}, {0, kNan, 60.0},
        {0, kInf, 60.0}, {0, 0.99, 60.0},   {100, 59.94, 59.94}, {144, kNan, 144.0}, {0, 1.0, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(snes_host_presentation_hz(c.setting, c.display_hz), c.expected)
            << c.setting << " " << c.display_hz;
}

}  // namespace
