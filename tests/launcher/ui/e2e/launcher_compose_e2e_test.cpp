// The launcher frame driven on a real window system: keyboard navigation from PLAY to the
// header's "Settings", and gamepad navigation from a virtual controller that arms it, walks to
// "Settings", activates it, returns to the footer with Start and stops during a capture.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "imgui_internal.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/ui_probe.h"
#include "launcher_e2e_host.h"
#include "platform/platform_gamepad.h"
#include "platform/platform_sdl.h"
#include "test_support.h"

namespace {

constexpr int kFrameLimit = 900;
constexpr int32_t kScSpace = 44, kScUp = 82, kScLeft = 80;
constexpr uint32_t kKeySpace = 32, kKeyUp = 0x40000052, kKeyLeft = 0x40000050;

#define SKIP_WITHOUT_X11()                                              \
    do {                                                                \
        std::string why;                                                \
        if (!LauncherE2eHost::x11_available(&why)) GTEST_SKIP() << why; \
    } while (0)

ImGuiID launcher_item(const char* str_id) {
    const ImGuiWindow* w = ImGui::FindWindowByName("##launcher");
    return w ? ImHashStr(str_id, 0, w->ID) : 0;
}

ImGuiID settings_button() {
    const UiProbeItem* item = ui_probe_find("Settings");
    return item ? item->id : 0;
}

// Steps of a run, each waiting for its condition for at most a few frames.
struct Script {
    int step = 0;
    int since = 0;  // frame the step began
    void next(int frame) {
        step++;
        since = frame;
    }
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
                m->action = LAUNCHER_ACTION_QUIT;
                s.next(frame);
                return;
        }
    });
    ui_probe_enable(false);
    EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(s.step, 4);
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

}  // namespace
