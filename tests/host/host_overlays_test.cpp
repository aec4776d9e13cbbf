// Guards the overlays' pad handling: a filmstrip direction that repeats too soon, too often or
// while both directions are held, commit and close taken from held rather than newly pressed
// buttons, and a button held when an overlay closed that reaches the game before it is released;
// a window closed inside an overlay that is not heard; and the in-game launcher's comparisons of
// the mod state and of the chosen ROM, where a file too large or unreadable must count as a
// change rather than as the same file.
#include "host/host_overlays.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_main.h"
#include "host/present.h"
#include "host/renderer.h"
#include "host/savestate_menu.h"
#include "platform/platform_sdl.h"
#include "test_support.h"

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
         {{A, 0, {}, HOST_FILMSTRIP_COMMIT},
          {A, 10, {}, 0},
          {0, 20, {}, 0},
          {B, 30, {}, HOST_FILMSTRIP_CLOSE},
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

TEST(HostOverlays, ModStateAndRomComparisonsCountWhatCannotBeReadAsChanged) {
    namespace fs = std::filesystem;
    const std::string dir = pellory_test_temp_dir("host_overlays");
    auto put = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
        return dir + "/" + name;
    };
    const std::string a = put("a.toml", "mods = [\"one\"]\n");
    const std::string a_copy = put("a_copy.toml", "mods = [\"one\"]\n");
    const std::string same_size = put("b.toml", "mods = [\"two\"]\n");
    const std::string longer = put("c.toml", "mods = [\"one\", \"two\"]\n");
    const std::string huge = put("huge.toml", std::string(HOST_FILE_SNAPSHOT_CAP + 1, 'x'));
    const std::string missing = dir + "/missing.toml";
    fs::create_directories(dir + "/folder");
    const std::string folder = dir + "/folder";
    const struct {
        const char* what;
        std::string before, after;
        bool changed;
    } mods[] = {
        {"absent both times", missing, missing, false},
        {"unchanged", a, a_copy, false},
        {"appeared", missing, a, true},
        {"went", a, missing, true},
        {"same size, other bytes", a, same_size, true},
        {"other size", a, longer, true},
        {"too large to compare", huge, huge, true},
        {"unreadable", folder, folder, true},
    };
    for (const auto& m : mods) {
        SCOPED_TRACE(m.what);
        EXPECT_EQ(host_file_snapshot_changed(host_file_snapshot(m.before.c_str()),
                                             host_file_snapshot(m.after.c_str())),
                  m.changed);
    }
    EXPECT_FALSE(host_file_snapshot(huge.c_str()).readable);
    EXPECT_TRUE(host_file_snapshot(huge.c_str()).bytes.empty()) << "nothing of a file too large is kept";

    const struct {
        const char* what;
        std::string a, b;
        bool same;
    } roms[] = {
        {"a byte-identical copy", a, a_copy, true}, {"other bytes", a, same_size, false},
        {"other size", a, longer, false},           {"one cannot be read", a, missing, false},
        {"a folder", folder, folder, false},
    };
    for (const auto& r : roms) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(host_files_same_contents(r.a.c_str(), r.b.c_str()), r.same);
    }
}

// A presentation backend that records the sizes asked of it and offers a surface.
std::vector<uint32_t> s_surface;
int s_draws = 0, s_last_w = 0, s_last_h = 0;
void stub_begin(int32_t w, int32_t h, uint8_t** pixels, int32_t* pitch) {
    s_draws++;
    s_last_w = w;
    s_last_h = h;
    s_surface.assign(static_cast<size_t>(w) * h, 0);
    *pixels = reinterpret_cast<uint8_t*>(s_surface.data());
    *pitch = w * 4;
}
void stub_end(void) {}

TEST(HostOverlays, ClosingTheWindowInsideTheBrowserEndsItsLoopAndTheRun) {
    ASSERT_TRUE(platform_sdl_init(PLATFORM_SDL_INIT_VIDEO)) << platform_sdl_get_error();
    snes_savestate_menu_reset();
    const RendererFuncs saved = g_renderer_funcs;
    g_renderer_funcs = RendererFuncs{};
    g_renderer_funcs.BeginDraw = stub_begin;
    g_renderer_funcs.EndDraw = stub_end;
    g_frozen_w = 256;
    g_frozen_h = 224;
    s_draws = 0;
    snes_savestate_menu_poll_open(0);
    ASSERT_EQ(snes_savestate_menu_poll_open(0x804), 1);
    PlatformSdlEvent quit{};
    quit.type = PLATFORM_SDL_EVENT_QUIT;
    ASSERT_TRUE(platform_sdl_push_event(&quit));
    bool running = true;
    RunSaveStateBrowserLoop(&running);
    EXPECT_FALSE(running);
    EXPECT_FALSE(snes_savestate_menu_is_open()) << "the menu is closed on the way out";
    EXPECT_EQ(g_overlay_modal, 0);
    EXPECT_EQ(g_reset_clock, 1) << "the clock restarts after the overlay";
    // The panel was drawn at twice the frozen frame's size.
    EXPECT_EQ(s_draws, 1);
    EXPECT_EQ(s_last_w, 512);
    EXPECT_EQ(s_last_h, 448);
    g_renderer_funcs = saved;
    g_reset_clock = 0;
    g_frozen_w = g_frozen_h = 0;
    snes_savestate_menu_reset();
    platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_VIDEO);
}

}  // namespace
