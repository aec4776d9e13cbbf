// The Controller view and the hotkeys panel on a real window system, read back by the host: a
// key captured from a click on the Start binding reaches keybinds.ini where the host's keyboard
// reader finds it; "Auto Map All" walks a virtual controller through the twelve buttons, waiting
// while a button is still held, and the host's config reader maps the [GamepadMap] line it
// leaves; a hotkey chord captured on the hotkeys panel lands in [KeyMap] and the host maps it;
// and the reference pictures of the Controller view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/host_input.h"
#include "imgui_internal.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/ui_probe.h"
#include "launcher_e2e_host.h"
#include "platform/platform_gamepad.h"
#include "platform/platform_sdl.h"
#include "shell/keybinds.h"
#include "test_support.h"
#include "ui_gl_harness.h"

namespace {

constexpr int kFrameLimit = 900;
constexpr int kSnesStart = 10;  // the launcher's button for the SNES pad's Start
constexpr int32_t kScReturn = 40, kScInsert = 73, kScS = 22, kScLCtrl = 224, kScLShift = 225;
constexpr uint32_t kKeyReturn = 13, kKeyS = 's', kKeyLCtrl = 0x400000E0, kKeyLShift = 0x400000E1;

#define SKIP_WITHOUT_X11()                                                  \
    do {                                                                    \
        std::string why;                                                    \
        if (!LauncherE2eHost::x11_available(&why)) PELLORY_TEST_NEEDS(why); \
    } while (0)

// Steps of a run, each waiting for its condition for at most a few frames.
struct Script {
    int step = 0;
    int since = 0;
    void next(int frame) {
        step++;
        since = frame;
    }
};

// The item of the last frame whose label is `label` exactly, or null.
const UiProbeItem* item_labelled(const std::string& label) {
    for (const UiProbeItem& item : ui_probe_items())
        if (item.label == label) return &item;
    return nullptr;
}

// A click of the left button at the item's centre, as the window system delivers it: the pointer
// moves there, then the button goes down and up (each in a frame of its own).
struct PointerClick {
    ImVec2 at;
    int phase = -1;  // -1 idle, 0..2 motion, down, up
    void start(const UiProbeItem& item, float to_logical) {
        at = ImVec2(item.center().x / to_logical, item.center().y / to_logical);
        phase = 0;
    }
    // Pushes the next event; true once the button went up.
    bool step(LauncherE2eHost& h) {
        if (phase < 0) return false;
        PlatformSdlEvent e{};
        e.window_id = platform_sdl_get_window_id(h.platform()->window);
        if (phase == 0) {
            e.type = PLATFORM_SDL_EVENT_MOUSE_MOTION;
            e.motion.x = at.x;
            e.motion.y = at.y;
        } else {
            e.type = phase == 1 ? PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN : PLATFORM_SDL_EVENT_MOUSE_BUTTON_UP;
            e.button.button = 1;
            e.button.down = phase == 1;
            e.button.clicks = 1;
            e.button.x = at.x;
            e.button.y = at.y;
        }
        EXPECT_TRUE(platform_sdl_push_event(&e)) << platform_sdl_get_error();
        if (++phase == 3) {
            phase = -1;
            return true;
        }
        return false;
    }
};

// Whether an item of the last frame has a label starting with `prefix`.
bool drew_prompt(const char* prefix) {
    for (const UiProbeItem& item : ui_probe_items())
        if (item.label.rfind(prefix, 0) == 0) return true;
    return false;
}

class ControllerE2e : public ::testing::Test {
   protected:
    void TearDown() override {
        ui_probe_enable(false);
        s_automap_i = -1;
        s_automap_player = -1;
        ConfigReset();
    }
};

TEST_F(ControllerE2e, KeyboardCaptureReachesTheHostsKeyboardReader) {
    SKIP_WITHOUT_X11();
    LauncherE2eHost host;
    host.settings().player_source[0] = 1;
    ASSERT_TRUE(host.open(900, 700)) << host.error();
    LauncherModel* model = host.model();
    model->view = LAUNCHER_VIEW_CONTROLLER;
    model->config_player = 0;
    // Start first on Insert, so the capture visibly changes it.
    launcher_binds_set_button(model, 1, kSnesStart, kScInsert);
    ASSERT_STREQ(model->key_labels[0][kSnesStart], "Insert");

    Script s;
    PointerClick click;
    std::vector<uint32_t> prompt_picture;
    int width = 0, height = 0;
    const int action = host.run([&](LauncherE2eHost& h, int frame) {
        LauncherModel* m = h.model();
        auto fail = [&](const char* why) {
            ADD_FAILURE() << why << " (step " << s.step << ")";
            m->action = LAUNCHER_ACTION_QUIT;
        };
        if (frame >= kFrameLimit) return fail("stuck");
        if (!ui_probe_enabled()) ui_probe_enable(true);
        if (click.step(h)) return;
        switch (s.step) {
            case 0: {  // the Start binding, where the probe saw it
                if (frame < 3) return;
                const UiProbeItem* start = item_labelled("Insert###key");
                if (!start) return fail("no Start binding showing Insert");
                click.start(*start, h.platform()->window_to_logical);
                s.next(frame);
                return;
            }
            case 1:
                if (!drew_prompt("[ press a key... ]")) {
                    if (frame - s.since > 60) fail("the capture prompt never showed");
                    return;
                }
                EXPECT_TRUE(m->capture_active);
                EXPECT_EQ(m->capture_button, kSnesStart);
                prompt_picture = h.pixels();
                width = h.platform()->pixel_width;
                height = h.platform()->pixel_height;
                h.press_key(kScReturn, kKeyReturn);
                s.next(frame);
                return;
            case 2:
                if (m->capture_active) {
                    if (frame - s.since > 60) fail("the key did not end the capture");
                    return;
                }
                m->action = LAUNCHER_ACTION_QUIT;
                s.next(frame);
                return;
        }
    });
    EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(s.step, 3);
    EXPECT_STREQ(host.model()->key_labels[0][kSnesStart], "Return");
    const std::string file = pellory_test_read_file(host.dir() + "/keybinds.ini");
    const size_t p1 = file.find("[player1]");
    const size_t p2 = file.find("[player2]");
    ASSERT_NE(p1, std::string::npos) << file;
    const size_t line = file.find("start   = Return", p1);
    EXPECT_NE(line, std::string::npos) << file;
    EXPECT_LT(line, p2) << "under [player1]";

    // The host's own reader of the file.
    keybinds_init((host.dir() + "/pellory").c_str());
    EXPECT_EQ(keybinds_get_button(1, KEYBINDS_START), kScReturn);
    EXPECT_STREQ(keybinds_path(), (host.dir() + "/keybinds.ini").c_str());
    keybinds_init(nullptr);

    ASSERT_FALSE(prompt_picture.empty());
    expect_reference("controller_capture_prompt_900x700", prompt_picture, width, height);
}

TEST_F(ControllerE2e, AutoMapAllWithAVirtualPadReachesTheHostsGamepadMap) {
    SKIP_WITHOUT_X11();
    LauncherE2eHost host;
    host.settings().player_source[0] = 2;
    ASSERT_TRUE(host.open(900, 700)) << host.error();
    // The pads go to gamepad players through the model, as the launcher entry arranges.
    launcher_binds_install_model_ops(launcher_model_set_source, launcher_model_visible_player_count);
    // SDL 2 numbers its first device 0, which the model reads as "no pad"; a pad attached and
    // detached first takes that number.
    const int32_t first = platform_gamepad_attach_virtual("e2e first", 6, 21, true, HOST_SELFTEST_PAD_VENDOR,
                                                          HOST_SELFTEST_PAD_PRODUCT);
    ASSERT_GE(first, 0) << platform_sdl_get_error();
    platform_gamepad_detach_virtual(first);
    const int32_t pad = platform_gamepad_attach_virtual("e2e pad", 6, 21, true, HOST_SELFTEST_PAD_VENDOR,
                                                        HOST_SELFTEST_PAD_PRODUCT);
    ASSERT_GT(pad, 0) << platform_sdl_get_error();
    LauncherModel* model = host.model();
    model->view = LAUNCHER_VIEW_CONTROLLER;
    model->config_player = 0;

    // What each of the twelve steps presses, in the order the grid's columns run: the launcher's
    // buttons Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select. Most differ from the
    // defaults, so the result cannot be them.
    const int presses[12] = {
        PLATFORM_GAMEPAD_BUTTON_DPAD_DOWN,      PLATFORM_GAMEPAD_BUTTON_DPAD_UP,
        PLATFORM_GAMEPAD_BUTTON_DPAD_LEFT,      PLATFORM_GAMEPAD_BUTTON_DPAD_RIGHT,
        PLATFORM_GAMEPAD_BUTTON_SOUTH,          PLATFORM_GAMEPAD_BUTTON_EAST,
        PLATFORM_GAMEPAD_BUTTON_WEST,           PLATFORM_GAMEPAD_BUTTON_NORTH,
        PLATFORM_GAMEPAD_BUTTON_RIGHT_SHOULDER, PLATFORM_GAMEPAD_BUTTON_LEFT_SHOULDER,
        PLATFORM_GAMEPAD_BUTTON_BACK,           PLATFORM_GAMEPAD_BUTTON_START,
    };
    const char* const names[12] = {"Up", "Down", "Left", "Right", "A",     "B",
                                   "X",  "Y",    "L",    "R",     "Start", "Select"};
    Script s;
    PointerClick click;
    int index = 0;
    std::vector<int> asked;
    int held_waits = 0;
    std::vector<uint32_t> gamepad_picture;
    int width = 0, height = 0;
    const int action = host.run([&](LauncherE2eHost& h, int frame) {
        LauncherModel* m = h.model();
        auto fail = [&](const char* why) {
            ADD_FAILURE() << why << " (step " << s.step << ", button " << index << ")";
            m->action = LAUNCHER_ACTION_QUIT;
        };
        if (frame >= kFrameLimit) return fail("stuck");
        if (!ui_probe_enabled()) ui_probe_enable(true);
        if (click.step(h)) return;
        switch (s.step) {
            case 0: {  // the poll gave player 1 the pad
                if (m->pad_id[0] == LAUNCHER_NO_PAD || frame < 3) {
                    if (frame > 120) fail("the pad was never assigned");
                    return;
                }
                gamepad_picture = h.pixels();
                width = h.platform()->pixel_width;
                height = h.platform()->pixel_height;
                const UiProbeItem* automap = item_labelled("Auto Map All");
                if (!automap) return fail("no Auto Map All");
                click.start(*automap, h.platform()->window_to_logical);
                s.next(frame);
                return;
            }
            case 1:  // a capture for the next button, then the press
                if (!m->capture_active) {
                    if (frame - s.since > 60) fail("no capture started");
                    return;
                }
                EXPECT_TRUE(m->capture_pad);
                asked.push_back(m->capture_button);
                platform_gamepad_set_virtual_button(pad, presses[index], true);
                s.next(frame);
                return;
            case 2:  // the press ends the capture
                if (m->capture_active) {
                    if (frame - s.since > 60) fail("the press did not end the capture");
                    return;
                }
                s.next(frame);
                return;
            case 3:  // while the button is held, the next capture waits
                if (m->capture_active) return fail("a capture started while the button was held");
                if (frame - s.since < 4) return;
                if (index + 1 < 12) {
                    EXPECT_EQ(s_automap_i, index + 1);
                    EXPECT_FALSE(launcher_input_gamepad_at_rest(static_cast<unsigned>(m->pad_id[0])));
                    held_waits++;
                }
                platform_gamepad_set_virtual_button(pad, presses[index], false);
                index++;
                s.step = index == 12 ? 4 : 1;
                s.since = frame;
                return;
            case 4:
                if (s_automap_i >= 0) {
                    if (frame - s.since > 60) fail("the mapping did not finish");
                    return;
                }
                m->action = LAUNCHER_ACTION_QUIT;
                s.step = 5;
                return;
        }
    });
    platform_gamepad_detach_virtual(pad);
    EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(s.step, 5);
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(held_waits, 11);

    // The line in the slot order Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
    const std::string controls = host.config_value("GamepadMap", "Controls");
    const char* const expected[12] = {"DpadDown", "DpadUp", "DpadLeft", "DpadRight", "Start", "Back",
                                      "A",        "B",      "X",        "Y",         "Rb",    "Lb"};
    for (int slot = 0; slot < 12; ++slot)
        EXPECT_EQ(LauncherE2eHost::field(controls, slot), expected[slot]) << slot << ": " << controls;

    // The host's config reader maps each pad button to player 1's command of that slot.
    ConfigReset();
    ParseConfigFile(host.config_path().c_str());
    const int slot_of_press[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(FindCmdForGamepadButton(presses[i], 0), kKeys_Controls + slot_of_press[i]) << names[i];

    ASSERT_FALSE(gamepad_picture.empty());
    expect_reference("controller_gamepad_900x700", gamepad_picture, width, height);
}

TEST_F(ControllerE2e, HotkeyChordFromTheHotkeysPanelReachesTheHostsKeyMap) {
    SKIP_WITHOUT_X11();
    // The Controller view of a keyboard player.
    std::vector<uint32_t> keyboard_picture;
    int width = 0, height = 0;
    {
        LauncherE2eHost host;
        host.settings().player_source[0] = 1;
        ASSERT_TRUE(host.open(900, 700)) << host.error();
        host.model()->view = LAUNCHER_VIEW_CONTROLLER;
        host.run([&](LauncherE2eHost& h, int frame) {
            if (frame < 3) return;
            keyboard_picture = h.pixels();
            width = h.platform()->pixel_width;
            height = h.platform()->pixel_height;
            h.model()->action = LAUNCHER_ACTION_QUIT;
        });
    }
    ASSERT_FALSE(keyboard_picture.empty());
    expect_reference("controller_keyboard_900x700", keyboard_picture, width, height);

    // The settings view, tall enough that its hotkeys panel shows without scrolling.
    LauncherE2eHost host;
    host.settings().player_source[0] = 1;
    ASSERT_TRUE(host.open(900, 1000)) << host.error();
    host.model()->view = LAUNCHER_VIEW_SETTINGS;
    Script s;
    PointerClick click;
    const int action = host.run([&](LauncherE2eHost& h, int frame) {
        LauncherModel* m = h.model();
        auto fail = [&](const char* why) {
            ADD_FAILURE() << why << " (step " << s.step << ")";
            m->action = LAUNCHER_ACTION_QUIT;
        };
        if (frame >= kFrameLimit) return fail("stuck");
        if (!ui_probe_enabled()) ui_probe_enable(true);
        if (click.step(h)) return;
        switch (s.step) {
            case 0: s.next(frame); return;
            case 1: {
                if (frame - s.since < 10) return;
                const UiProbeItem* row = nullptr;
                for (const UiProbeItem& item : ui_probe_items())
                    if (item.label == "F11##hk") row = &item;  // Save states menu's default
                if (!row) return fail("no Save states menu row");
                click.start(*row, h.platform()->window_to_logical);
                s.next(frame);
                return;
            }
            case 2:
                if (!m->hotkey_capture) {
                    if (frame - s.since > 60) fail("the click did not start the capture");
                    return;
                }
                EXPECT_EQ(m->hotkey_index, 15);
                h.push_key(kScLCtrl, kKeyLCtrl, PLATFORM_SDL_KMOD_LCTRL);
                h.push_key(kScLShift, kKeyLShift, PLATFORM_SDL_KMOD_LCTRL | PLATFORM_SDL_KMOD_LSHIFT);
                h.press_key(kScS, kKeyS, PLATFORM_SDL_KMOD_LCTRL | PLATFORM_SDL_KMOD_LSHIFT);
                s.next(frame);
                return;
            case 3:
                if (m->hotkey_capture) {
                    if (frame - s.since > 60) fail("the chord did not end the capture");
                    return;
                }
                h.push_key(kScLShift, kKeyLShift, PLATFORM_SDL_KMOD_LCTRL, false);
                h.push_key(kScLCtrl, kKeyLCtrl, 0, false);
                m->action = LAUNCHER_ACTION_QUIT;
                s.next(frame);
                return;
        }
    });
    EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(s.step, 4);
    EXPECT_EQ(host.config_value("KeyMap", "SaveStateMenu"), "Ctrl+Shift+S");
    EXPECT_STREQ(host.model()->hotkey_labels[15], "Ctrl+Shift+S");
    ConfigReset();
    ParseConfigFile(host.config_path().c_str());
    EXPECT_EQ(FindCmdForSdlKey(kKeyS, HOST_KMOD_LCTRL | HOST_KMOD_LSHIFT), kKeys_SaveStateMenu);
    EXPECT_NE(FindCmdForSdlKey(kKeyS, 0), kKeys_SaveStateMenu);
}

// Save, rename and delete a pad profile through the source block's buttons, the rename dialog
// driven by keys alone: its field has the focus, Backspace empties it, typed text and Return
// confirm.
TEST_F(ControllerE2e, PadProfileSaveRenameAndDeleteThroughTheDialog) {
    SKIP_WITHOUT_X11();
    LauncherE2eHost host;
    host.settings().player_source[0] = 2;
    ASSERT_TRUE(host.open(900, 700)) << host.error();
    launcher_binds_install_model_ops(launcher_model_set_source, launcher_model_visible_player_count);
    const int32_t first = platform_gamepad_attach_virtual("e2e first", 6, 21, true, HOST_SELFTEST_PAD_VENDOR,
                                                          HOST_SELFTEST_PAD_PRODUCT);
    ASSERT_GE(first, 0) << platform_sdl_get_error();
    platform_gamepad_detach_virtual(first);
    const int32_t pad = platform_gamepad_attach_virtual("e2e pad", 6, 21, true, HOST_SELFTEST_PAD_VENDOR,
                                                        HOST_SELFTEST_PAD_PRODUCT);
    ASSERT_GT(pad, 0) << platform_sdl_get_error();
    host.model()->view = LAUNCHER_VIEW_CONTROLLER;
    Script s;
    PointerClick click;
    std::string section, saved_controls, renamed, shown_name, deleted;
    const int action = host.run([&](LauncherE2eHost& h, int frame) {
        LauncherModel* m = h.model();
        auto fail = [&](const char* why) {
            ADD_FAILURE() << why << " (step " << s.step << ")";
            m->action = LAUNCHER_ACTION_QUIT;
        };
        if (frame >= kFrameLimit) return fail("stuck");
        if (!ui_probe_enabled()) ui_probe_enable(true);
        if (click.step(h)) return;
        auto press = [&](const char* label) {
            const UiProbeItem* item = item_labelled(label);
            if (!item) return fail((std::string("no ") + label).c_str());
            click.start(*item, h.platform()->window_to_logical);
            s.next(frame);
        };
        switch (s.step) {
            case 0:
                if (!m->settings.gamepad_guid[0][0] || frame < 3) {
                    if (frame > 120) fail("the pad was never assigned");
                    return;
                }
                section = std::string("Controller.") + m->settings.gamepad_guid[0];
                return press("Save Profile");
            case 1:
                if (h.config_value(section.c_str(), "Controls").empty()) {
                    if (frame - s.since > 60) fail("Save Profile wrote nothing");
                    return;
                }
                saved_controls = h.config_value(section.c_str(), "Controls");
                return press("Rename");
            case 2:  // the dialog, its field holding the pad's name and the keyboard focus
                if (!item_labelled("##snes_rename_pad") || !ImGui::GetIO().WantTextInput) {
                    if (frame - s.since > 60) fail("the rename dialog did not open with its field focused");
                    return;
                }
                s.next(frame);
                return;
            case 3: {  // Backspace, one press every other frame, until the field is empty; then the name
                const int n = frame - s.since;
                if (n < 2 * 10) {
                    if (n % 2 == 0) h.press_key(42, 8);
                    return;
                }
                PlatformSdlEvent text{};
                text.type = PLATFORM_SDL_EVENT_TEXT_INPUT;
                text.window_id = platform_sdl_get_window_id(h.platform()->window);
                std::snprintf(text.text.text, sizeof text.text.text, "%s", "Arcade Stick");
                EXPECT_TRUE(platform_sdl_push_event(&text));
                s.next(frame);
                return;
            }
            case 4:
                if (frame - s.since < 3) return;
                h.press_key(kScReturn, kKeyReturn);
                s.next(frame);
                return;
            case 5:
                if (item_labelled("##snes_rename_pad")) {
                    if (frame - s.since > 60) fail("Return did not close the dialog");
                    return;
                }
                renamed = h.config_value(section.c_str(), "Name");
                shown_name = m->pad_name[0];
                return press("Delete Profile");
            case 6:
                if (!h.config_value(section.c_str(), "Controls").empty()) {
                    if (frame - s.since > 60) fail("Delete Profile left the mapping");
                    return;
                }
                deleted = h.config_value(section.c_str(), "NameCustom");
                m->action = LAUNCHER_ACTION_QUIT;
                s.next(frame);
                return;
        }
    });
    platform_gamepad_detach_virtual(pad);
    EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(s.step, 7);
    // The mapping in use: the default order, as config.ini does not name one yet.
    EXPECT_EQ(saved_controls, "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb");
    EXPECT_EQ(renamed, "Arcade Stick");
    EXPECT_EQ(shown_name, "Arcade Stick");
    EXPECT_EQ(deleted, "0");
    EXPECT_EQ(host.config_value(section.c_str(), "Name"), "");
}

// A virtual pad that steers ImGui's navigation cursor with the d-pad towards an item of the last
// frame and activates with the south button, each press held for two frames.
struct PadSteer {
    int32_t pad = -1;
    int held = -1;  // the button down, or -1
    int since = 0;
    int moves = 0;
    bool stopped_at_panel = false;
    // Releases a held button after two frames; true while one is still down.
    bool busy(int frame) {
        if (held < 0) return false;
        if (frame - since < 2) return true;
        platform_gamepad_set_virtual_button(pad, held, false);
        held = -1;
        since = frame;
        return true;
    }
    void tap(int button, int frame) {
        platform_gamepad_set_virtual_button(pad, button, true);
        held = button;
        since = frame;
    }
    // One d-pad step towards the item labelled `label`; true once the cursor is on it.
    bool towards(const char* label, int frame) {
        if (busy(frame) || frame - since < 2) return false;
        const UiProbeItem* target = item_labelled(label);
        const ImGuiContext& g = *GImGui;
        if (target && g.NavId == target->id) return true;
        const UiProbeItem* at = nullptr;
        for (const UiProbeItem& item : ui_probe_items())
            if (item.id == g.NavId) at = &item;
        moves++;
        // A scrolling child on the way (the view's page) is one item until south enters it; a
        // panel that never scrolls must let the cursor through and is noted when it does not.
        for (const ImGuiWindow* w : g.Windows)
            if (g.NavId && w->ChildId == g.NavId) {
                if (w->Flags & ImGuiWindowFlags_NoScrollbar) stopped_at_panel = true;
                tap(PLATFORM_GAMEPAD_BUTTON_SOUTH, frame);
                return false;
            }
        if (!target || !at) {
            tap(PLATFORM_GAMEPAD_BUTTON_DPAD_DOWN, frame);
            return false;
        }
        const float dy = target->center().y - at->center().y, dx = target->center().x - at->center().x;
        if (std::fabs(dy) > (at->max.y - at->min.y) * 0.5f)
            tap(dy < 0 ? PLATFORM_GAMEPAD_BUTTON_DPAD_UP : PLATFORM_GAMEPAD_BUTTON_DPAD_DOWN, frame);
        else
            tap(dx < 0 ? PLATFORM_GAMEPAD_BUTTON_DPAD_LEFT : PLATFORM_GAMEPAD_BUTTON_DPAD_RIGHT, frame);
        return false;
    }
};

// The same profile round trip with the pad's navigation alone: the d-pad walks into the source
// block's bordered panel to Save Profile, Rename and Delete Profile, and in the dialog from the
// field to OK; the south button activates (and enters the view's scrolling page). Only the new
// name's text comes from the keyboard (a pad has no letters): the field, entered again with the
// pad's text-input button, selects its old name for replacing.
TEST_F(ControllerE2e, PadProfileSaveRenameAndDeleteByPadNavigation) {
    SKIP_WITHOUT_X11();
    PelloryScopedEnv nav("ZID_NAV_ALWAYS", "1");
    PelloryScopedEnv background("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    LauncherE2eHost host;
    host.settings().player_source[0] = 2;
    ASSERT_TRUE(host.open(900, 700)) << host.error();
    launcher_binds_install_model_ops(launcher_model_set_source, launcher_model_visible_player_count);
    const int32_t first = platform_gamepad_attach_virtual("e2e first", 6, 21, true, HOST_SELFTEST_PAD_VENDOR,
                                                          HOST_SELFTEST_PAD_PRODUCT);
    ASSERT_GE(first, 0) << platform_sdl_get_error();
    platform_gamepad_detach_virtual(first);
    const int32_t pad = platform_gamepad_attach_virtual("e2e pad", 6, 21, true, HOST_SELFTEST_PAD_VENDOR,
                                                        HOST_SELFTEST_PAD_PRODUCT);
    ASSERT_GT(pad, 0) << platform_sdl_get_error();
    host.model()->view = LAUNCHER_VIEW_CONTROLLER;
    Script s;
    PadSteer steer;
    steer.pad = pad;
    std::string section, saved_controls, renamed, shown_name, deleted;
    const int action = host.run([&](LauncherE2eHost& h, int frame) {
        LauncherModel* m = h.model();
        auto fail = [&](const char* why) {
            ADD_FAILURE() << why << " (step " << s.step << ")";
            m->action = LAUNCHER_ACTION_QUIT;
        };
        if (frame >= kFrameLimit) return fail("stuck");
        if (steer.moves > 60) return fail("the d-pad did not reach its item");
        if (steer.stopped_at_panel) return fail("a bordered panel stopped the cursor as one item");
        if (!ui_probe_enabled()) ui_probe_enable(true);
        const bool pad_nav = (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) != 0;
        // Steps a d-pad walk to `label` and then a press of south on it.
        auto activate = [&](const char* label, int button = PLATFORM_GAMEPAD_BUTTON_SOUTH) {
            if (!steer.towards(label, frame)) return;
            steer.moves = 0;
            steer.tap(button, frame);
            s.next(frame);
        };
        switch (s.step) {
            case 0:  // the pad assigned, its first press arms navigation
                if (!m->settings.gamepad_guid[0][0] || frame < 3) {
                    if (frame > 120) fail("the pad was never assigned");
                    return;
                }
                section = std::string("Controller.") + m->settings.gamepad_guid[0];
                EXPECT_TRUE(h.config_value(section.c_str(), "Controls").empty());
                steer.tap(PLATFORM_GAMEPAD_BUTTON_WEST, frame);
                s.next(frame);
                return;
            case 1:
                if (steer.busy(frame)) return;
                if (!pad_nav) {
                    if (frame - s.since > 30) fail("the pad did not arm navigation");
                    return;
                }
                s.next(frame);
                return;
            case 2: return activate("Save Profile");
            case 3:
                if (steer.busy(frame)) return;
                if (h.config_value(section.c_str(), "Controls").empty()) {
                    if (frame - s.since > 60) fail("Save Profile wrote nothing");
                    return;
                }
                saved_controls = h.config_value(section.c_str(), "Controls");
                s.next(frame);
                return;
            case 4: return activate("Rename");
            case 5:  // the dialog
                if (steer.busy(frame)) return;
                if (!item_labelled("##snes_rename_pad")) {
                    if (frame - s.since > 60) fail("Rename did not open the dialog");
                    return;
                }
                s.next(frame);
                return;
            case 6:  // out of the field, then back into it
                if (steer.towards("OK", frame)) s.next(frame);
                return;
            case 7:  // north, the pad's text-input button, edits a field with its text selected
                return activate("##snes_rename_pad", PLATFORM_GAMEPAD_BUTTON_NORTH);
            case 8:
                if (steer.busy(frame)) return;
                if (!ImGui::GetIO().WantTextInput) {
                    if (frame - s.since > 60) fail("north did not enter the field");
                    return;
                }
                {
                    PlatformSdlEvent text{};
                    text.type = PLATFORM_SDL_EVENT_TEXT_INPUT;
                    text.window_id = platform_sdl_get_window_id(h.platform()->window);
                    std::snprintf(text.text.text, sizeof text.text.text, "%s", "Arcade Stick");
                    EXPECT_TRUE(platform_sdl_push_event(&text));
                }
                s.next(frame);
                return;
            case 9:
                if (frame - s.since < 3) return;
                return activate("OK");
            case 10:
                if (steer.busy(frame)) return;
                if (item_labelled("##snes_rename_pad")) {
                    if (frame - s.since > 60) fail("OK did not close the dialog");
                    return;
                }
                renamed = h.config_value(section.c_str(), "Name");
                shown_name = m->pad_name[0];
                s.next(frame);
                return;
            case 11: return activate("Delete Profile");
            case 12:
                if (steer.busy(frame)) return;
                if (!h.config_value(section.c_str(), "Controls").empty()) {
                    if (frame - s.since > 60) fail("Delete Profile left the mapping");
                    return;
                }
                deleted = h.config_value(section.c_str(), "NameCustom");
                m->action = LAUNCHER_ACTION_QUIT;
                s.next(frame);
                return;
        }
    });
    platform_gamepad_detach_virtual(pad);
    EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(s.step, 13);
    EXPECT_EQ(saved_controls, "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb");
    EXPECT_EQ(renamed, "Arcade Stick");
    EXPECT_EQ(shown_name, "Arcade Stick");
    EXPECT_EQ(deleted, "0");
    EXPECT_EQ(host.config_value(section.c_str(), "Name"), "");
}

}  // namespace
