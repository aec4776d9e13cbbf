// The launcher frame driven on a real window system: keyboard navigation from PLAY to the
// header's "Settings" and Backspace back to the footer; gamepad navigation from a virtual
// controller that arms it, walks to "Settings", activates it, returns to the footer with Start and
// stops during a capture; and the pointer and keys of the X server itself (xdotool).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imgui_internal.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/ui_probe.h"
#include "launcher_e2e_host.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_gamepad.h"
#include "platform/platform_process.h"
#include "platform/platform_sdl.h"
#include "platform/platform_time.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

constexpr int kFrameLimit = 900;
constexpr int32_t kScSpace = 44, kScUp = 82, kScLeft = 80, kScBackspace = 42;
constexpr uint32_t kKeySpace = 32, kKeyUp = 0x40000052, kKeyLeft = 0x40000050, kKeyBackspace = 8;

#define SKIP_WITHOUT_X11()                                                  \
    do {                                                                    \
        std::string why;                                                    \
        if (!LauncherE2eHost::x11_available(&why)) PELLORY_TEST_NEEDS(why); \
    } while (0)

ImGuiID launcher_item(const char* str_id) {
    const ImGuiWindow* w = ImGui::FindWindowByName("##launcher");
    return w ? ImHashStr(str_id, 0, w->ID) : 0;
}

ImGuiID settings_button() {
    const UiProbeItem* item = ui_probe_find("Settings");
    return item ? item->id : 0;
}

// xdotool on the X server the launcher runs on (never through a shell): its exit status, what it
// printed in `*out`; -1 when it is not installed.
int xdotool(const LauncherE2eHost& host, const std::vector<std::string>& args, std::string* out = nullptr) {
    std::string program;
    const char* path = platform_env_get("PATH");
    if (!platform_find_in_path("xdotool", path ? path : "/usr/bin:/bin", &program)) return -1;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = host.dir() + "/xdotool.out";
    const int status = platform_run_process(argv, log);
    if (out) *out = pellory_test_read_file(log);
    return status;
}

// Steps of a run, each waiting for its condition: for at most a few frames when the launcher
// alone brings it about, and for the shared patience when the X server must act first (it runs
// at its own pace beside the launcher's frames).
struct Script {
    int step = 0;
    int since = 0;                            // frame the step began
    uint64_t since_ms = platform_ticks_ms();  // and when
    void next(int frame) {
        step++;
        since = frame;
        since_ms = platform_ticks_ms();
    }
    bool overdue() const { return platform_ticks_ms() - since_ms > PELLORY_TEST_PATIENCE_MS; }
};

TEST(LauncherComposeE2e, KeyboardReachesSettingsAndTheFooter) {
    SKIP_WITHOUT_X11();
    PelloryScopedEnv nav("ZID_NAV_ALWAYS", "1");
    LauncherE2eHost host;
    ASSERT_TRUE(host.open(900, 600)) << host.error();
    Script s;
    int moves = 0;
    const int action = host.run([&](LauncherE2eHost& h, int frame) {
        LauncherModel* m = h.model();
        const ImGuiContext& g = *GImGui;
        if (frame >= kFrameLimit) {
            ADD_FAILURE() << "stuck at step " << s.step;
            m->action = LAUNCHER_ACTION_QUIT;
            return;
        }
        if (!ui_probe_enabled()) ui_probe_enable(true);
        switch (s.step) {
            case 0:  // the focus starts on PLAY
                if (frame < 3) return;
                EXPECT_EQ(g.NavId, launcher_item("##play"));
                s.next(frame);
                return;
            case 1:  // the arrows walk up from PLAY until "Settings" holds the focus
                if (settings_button() && g.NavId == settings_button()) {
                    s.next(frame);
                    return;
                }
                if (frame % 2 == 0) {
                    if (moves++ > 40) {
                        ADD_FAILURE() << "the arrows never reached Settings";
                        m->action = LAUNCHER_ACTION_QUIT;
                        return;
                    }
                    if (moves % 3)
                        h.press_key(kScUp, kKeyUp);
                    else
                        h.press_key(kScLeft, kKeyLeft);
                }
                return;
            case 2:  // Space activates it
                h.press_key(kScSpace, kKeySpace);
                s.next(frame);
                return;
            case 3:
                if (m->view != LAUNCHER_VIEW_SETTINGS) {
                    if (frame - s.since > 10) {
                        ADD_FAILURE() << "Space did not open the settings";
                        m->action = LAUNCHER_ACTION_QUIT;
                    }
                    return;
                }
                // The shortcut waits while an item is active, and ImGui lets go of the Settings
                // button Space activated only in the frame after the one that stops drawing it.
                if (g.ActiveId != 0) {
                    if (frame - s.since > 10) {
                        ADD_FAILURE() << "an item stays active after the view changed";
                        m->action = LAUNCHER_ACTION_QUIT;
                    }
                    return;
                }
                EXPECT_NE(g.NavId, launcher_item("##play"));
                h.press_key(kScBackspace, kKeyBackspace);  // Backspace: focus to the footer
                s.next(frame);
                return;
            case 4:
                if (g.NavId != launcher_item("##play")) {
                    if (frame - s.since > 10) {
                        ADD_FAILURE() << "Backspace did not move the focus to PLAY";
                        m->action = LAUNCHER_ACTION_QUIT;
                    }
                    return;
                }
                m->action = LAUNCHER_ACTION_QUIT;
                s.next(frame);
                return;
        }
    });
    ui_probe_enable(false);
    EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(s.step, 5);
}

TEST(LauncherComposeE2e, GamepadNavigatesOnceArmed) {
    SKIP_WITHOUT_X11();
    PelloryScopedEnv nav("ZID_NAV_ALWAYS", "1");
    PelloryScopedEnv background("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    LauncherE2eHost host;
    ASSERT_TRUE(host.open(900, 600)) << host.error();
    const int32_t pad = platform_gamepad_attach_virtual("e2e nav pad", 6, 21, true, 0x045e, 0x028e);
    ASSERT_GE(pad, 0) << platform_sdl_get_error();
    Script s;
    int moves = 0;
    auto tap = [&](int button, bool down) { platform_gamepad_set_virtual_button(pad, button, down); };
    const int action = host.run([&](LauncherE2eHost& h, int frame) {
        LauncherModel* m = h.model();
        const ImGuiContext& g = *GImGui;
        if (frame >= kFrameLimit) {
            ADD_FAILURE() << "stuck at step " << s.step;
            m->action = LAUNCHER_ACTION_QUIT;
            return;
        }
        if (!ui_probe_enabled()) ui_probe_enable(true);
        const bool pad_nav = (g.IO.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) != 0;
        switch (s.step) {
            case 0:  // no navigation before the first press
                if (g_pad_count < 1) return;
                EXPECT_FALSE(pad_nav);
                tap(PLATFORM_GAMEPAD_BUTTON_WEST, true);
                s.next(frame);
                return;
            case 1:
                tap(PLATFORM_GAMEPAD_BUTTON_WEST, false);
                if (!pad_nav) {
                    if (frame - s.since > 20) {
                        ADD_FAILURE() << "the first press did not arm navigation";
                        m->action = LAUNCHER_ACTION_QUIT;
                    }
                    return;
                }
                moves = 0;
                s.next(frame);
                return;
            case 2:  // the d-pad walks up to the header's "Settings"
                if (settings_button() && g.NavId == settings_button()) {
                    tap(PLATFORM_GAMEPAD_BUTTON_DPAD_UP, false);
                    s.next(frame);
                    return;
                }
                if (frame % 4 == 0) {
                    if (moves++ > 30) {
                        ADD_FAILURE() << "the d-pad never reached Settings";
                        m->action = LAUNCHER_ACTION_QUIT;
                        return;
                    }
                    tap(moves % 3 ? PLATFORM_GAMEPAD_BUTTON_DPAD_UP : PLATFORM_GAMEPAD_BUTTON_DPAD_LEFT,
                        true);
                } else if (frame % 4 == 2) {
                    tap(PLATFORM_GAMEPAD_BUTTON_DPAD_UP, false);
                    tap(PLATFORM_GAMEPAD_BUTTON_DPAD_LEFT, false);
                }
                return;
            case 3:  // south activates
                if (frame - s.since < 2) return;
                tap(PLATFORM_GAMEPAD_BUTTON_SOUTH, true);
                s.next(frame);
                return;
            case 4:
                if (frame - s.since == 2) tap(PLATFORM_GAMEPAD_BUTTON_SOUTH, false);
                if (m->view != LAUNCHER_VIEW_SETTINGS) {
                    if (frame - s.since > 20) {
                        ADD_FAILURE() << "south did not activate Settings";
                        m->action = LAUNCHER_ACTION_QUIT;
                    }
                    return;
                }
                tap(PLATFORM_GAMEPAD_BUTTON_SOUTH, false);
                if (frame - s.since < 4) return;
                tap(PLATFORM_GAMEPAD_BUTTON_START, true);  // Start: focus to the footer
                s.next(frame);
                return;
            case 5:
                if (frame - s.since == 2) tap(PLATFORM_GAMEPAD_BUTTON_START, false);
                if (frame - s.since < 4) return;
                EXPECT_EQ(g.NavId, launcher_item("##play"));
                // A capture switches pad navigation off.
                ASSERT_EQ(launcher_model_begin_capture(m, 4), 1);
                s.next(frame);
                return;
            case 6:
                if (frame - s.since < 2) return;
                EXPECT_FALSE(pad_nav);
                launcher_model_cancel_capture(m);
                m->action = LAUNCHER_ACTION_QUIT;
                s.next(frame);
                return;
        }
    });
    ui_probe_enable(false);
    platform_gamepad_detach_virtual(pad);
    EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(s.step, 7);
}

// At display scale 2 the window has twice as many pixels as launcher units, and the pointer's
// window pixels become units.
struct PointerCase {
    const char* scale;  // ZID_FORCE_SCALE, or null for the display's own
    int w, h;           // launcher units
    float window_to_logical;
};

void pointer_and_keys(const PointerCase& c) {
    LauncherE2eHost host;
    if (xdotool(host, {"version"}) != 0) PELLORY_TEST_NEEDS("xdotool is not installed");
    PelloryScopedEnv scale("ZID_FORCE_SCALE", c.scale);
    ASSERT_TRUE(host.open(c.w, c.h)) << host.error();
    ASSERT_EQ(host.platform()->window_to_logical, c.window_to_logical);
    Script s;
    std::string window;
    ImVec2 target;
    const int action = host.run([&](LauncherE2eHost& h, int frame) {
        LauncherModel* m = h.model();
        const ImGuiContext& g = *GImGui;
        auto fail = [&](const char* why) {
            ADD_FAILURE() << why << " (step " << s.step << ")";
            m->action = LAUNCHER_ACTION_QUIT;
        };
        if (!ui_probe_enabled()) ui_probe_enable(true);
        switch (s.step) {
            case 0: {  // the window is on the screen: focus it
                if (frame < 3) return;
                if (frame == 3) {
                    ASSERT_TRUE(h.move_window(0, 0)) << platform_sdl_get_error();
                }
                int x = -1, y = -1;
                platform_sdl_get_window_position(h.platform()->window, &x, &y);
                if (x != 0 || y != 0) {
                    if (s.overdue()) fail("the window did not come onto the screen");
                    return;
                }
                std::string out;
                if (xdotool(h, {"search", "--onlyvisible", "--pid", std::to_string(platform_process_id())},
                            &out) != 0 ||
                    std::strtoull(out.c_str(), nullptr, 10) == 0) {
                    if (s.overdue()) fail("the launcher window is not on the screen");
                    return;
                }
                window = std::to_string(std::strtoull(out.c_str(), nullptr, 10));
                ASSERT_EQ(xdotool(h, {"windowfocus", "--sync", window}), 0);
                s.next(frame);
                return;
            }
            case 1: {  // the pointer goes onto "Settings" (in pixels; the window is at 0, 0)
                if (!(platform_sdl_get_window_flags(h.platform()->window) &
                      PLATFORM_SDL_WINDOW_INPUT_FOCUS)) {
                    if (s.overdue()) fail("the window never took the focus");
                    return;
                }
                const UiProbeItem* item = ui_probe_find("Settings");
                if (!item) return fail("no Settings button");
                const int px = static_cast<int>(item->center().x * c.window_to_logical);
                const int py = static_cast<int>(item->center().y * c.window_to_logical);
                target = ImVec2(static_cast<float>(px) / c.window_to_logical,
                                static_cast<float>(py) / c.window_to_logical);
                // Moved as a mouse moves it: the last step comes from the pointer device, so the
                // X server reports it as device motion too. SDL takes the global position it
                // hands out (which the launcher reads when launcher units are not pixels) again
                // only after such motion; a bare warp of the pointer leaves it where it was.
                ASSERT_EQ(xdotool(h, {"mousemove", "--sync", std::to_string(px - 1), std::to_string(py - 1)}),
                          0);
                ASSERT_EQ(xdotool(h, {"mousemove_relative", "--sync", "1", "1"}), 0);
                s.next(frame);
                return;
            }
            case 2:  // ImGui sees the pointer there, then the click
                if (std::abs(g.IO.MousePos.x - target.x) > 0.5f ||
                    std::abs(g.IO.MousePos.y - target.y) > 0.5f) {
                    if (s.overdue())
                        fail(("the pointer never reached ImGui: " + std::to_string(g.IO.MousePos.x) + "," +
                              std::to_string(g.IO.MousePos.y))
                                 .c_str());
                    return;
                }
                EXPECT_EQ(m->view, LAUNCHER_VIEW_DASHBOARD);
                ASSERT_EQ(xdotool(h, {"click", "1"}), 0);
                s.next(frame);
                return;
            case 3:
                if (m->view != LAUNCHER_VIEW_SETTINGS) {
                    if (s.overdue()) fail("the click did not open the settings");
                    return;
                }
                ASSERT_NE(g.NavId, launcher_item("##play"));
                ASSERT_EQ(xdotool(h, {"key", "BackSpace"}), 0);
                s.next(frame);
                return;
            case 4:
                if (g.NavId != launcher_item("##play")) {
                    if (s.overdue()) fail("Backspace did not move the focus to PLAY");
                    return;
                }
                m->action = LAUNCHER_ACTION_QUIT;
                s.next(frame);
                return;
        }
    });
    ui_probe_enable(false);
    EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(s.step, 5);
}

// What a person does on the real window system: xdotool focuses the launcher window, moves the
// pointer onto "Settings" where the item probe reports it, clicks, then presses Backspace, which
// sends the keyboard focus to PLAY in the footer.
TEST(LauncherComposeE2e, PointerAndKeysFromTheWindowSystem) {
    SKIP_WITHOUT_X11();
    static const PointerCase kCases[] = {
        {nullptr, 900, 600, 1.0f},
        {"2", 600, 400, 2.0f},  // 1200 × 800 pixels: still inside the X server's screen
    };
    for (const PointerCase& c : kCases) {
        SCOPED_TRACE(std::string("scale ") + (c.scale ? c.scale : "of the display"));
        pointer_and_keys(c);
        if (testing::Test::IsSkipped()) return;
    }
}

}  // namespace
