// Guards the overlays' pad handling: a filmstrip direction that repeats too soon, too often or
// while both directions are held, commit and close taken from held rather than newly pressed
// buttons, and a button held when an overlay closed that reaches the game before it is released.
#include "host/host_overlays.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/host_main.h"

namespace {

TEST(HostOverlays, FilmstripDirectionsStepOnceThenRepeatAfterTheirDelay) {
    struct Tick {
        uint32_t buttons;
        uint32_t ms;
        std::vector<int32_t> steps;
        int32_t action;
    };
    const uint32_t L = HOST_PAD_LEFT, R = HOST_PAD_RIGHT, A = HOST_PAD_A, B = HOST_PAD_B;
    const struct {
        const char* what;
        std::vector<Tick> ticks;
    } cases[] = {
        {"Right held: once at once, at 350 ms, then every 90 ms",
         {{R, 1000, {1}, 0},
          {R, 1349, {}, 0},
          {R, 1350, {1}, 0},
          {R, 1439, {}, 0},
          {R, 1440, {1}, 0},
          {R, 1530, {1}, 0},
          {0, 1600, {}, 0},
          {0, 2000, {}, 0}}},
        {"Left held steps back the same way",
         {{L, 0, {-1}, 0}, {L, 200, {}, 0}, {L, 350, {-1}, 0}, {L, 440, {-1}, 0}}},
        {"Left and Right together do not repeat",
         {{L | R, 0, {-1, 1}, 0}, {L | R, 400, {}, 0}, {L | R, 1000, {}, 0}}},
        {"A commits and B closes once, when pressed",
         {{A, 0, {}, HOST_FILMSTRIP_COMMIT}, {A, 10, {}, 0}, {0, 20, {}, 0}, {B, 30, {}, HOST_FILMSTRIP_CLOSE},
          {B, 40, {}, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostFilmstripNav nav{};
        for (const Tick& t : c.ticks) {
            SCOPED_TRACE(t.ms);
            int32_t steps[3] = {};
            int32_t count = -1;
            const int32_t action = host_filmstrip_nav(&nav, t.buttons, t.ms, steps, &count);
            EXPECT_EQ(std::vector<int32_t>(steps, steps + count), t.steps);
            EXPECT_EQ(action, t.action);
        }
    }
}

TEST(HostOverlays, AButtonHeldAtCloseReachesTheGameOnlyAfterItsRelease) {
    g_overlay_release_mask = 0;
    g_input_state = 0;
    g_gamepad[0].stick_dpad = 0;
    g_pad_buttons = HOST_PAD_B | HOST_PAD_A;  // B closed the overlay, A is held too
    host_overlay_leave();
    g_pad_buttons = 0;
    // Still held: neither reaches the game; other buttons do.
    EXPECT_EQ(host_overlay_mask_guest(HOST_PAD_B | HOST_PAD_A | HOST_PAD_UP), HOST_PAD_UP);
    // B released, A still held: A stays away.
    EXPECT_EQ(host_overlay_mask_guest(HOST_PAD_A), 0u);
    // B pressed again after its release: a fresh press reaches the game.
    EXPECT_EQ(host_overlay_mask_guest(HOST_PAD_B | HOST_PAD_A), HOST_PAD_B);
    EXPECT_EQ(host_overlay_mask_guest(0), 0u);
    EXPECT_EQ(host_overlay_mask_guest(HOST_PAD_A), HOST_PAD_A);
    EXPECT_EQ(g_overlay_release_mask, 0u);
    EXPECT_EQ(g_overlay_modal, 0);
    g_reset_clock = 0;
}

}  // namespace
