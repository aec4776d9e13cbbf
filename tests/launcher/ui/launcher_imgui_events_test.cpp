// The frame loop's capture rules, fed one event at a time without a window: what each event does
// to the binding edits, whether it reaches ImGui, and how the capture stands afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/launcher_imgui.h"
#include "platform/platform_gamepad.h"

namespace {

// One text per sink call, in the order the calls came. The recorder, the fixture and the tests
// share it, so whoever counts its entries or reads its front must start from an empty list.
std::vector<std::string> s_calls;

// Joins the name and numbers without spaces: fmt("slot", {1, 4, 1, 27}) gives "slot(1,4,1,27)".
// The expected calls in the table are compared as plain text, so they must be written in exactly
// this form.
std::string fmt(const char* name, std::initializer_list<long> args) {
    std::string s = name;
    s += '(';
    bool first = true;
    for (long a : args) {
        if (!first) s += ',';
        s += std::to_string(a);
        first = false;
    }
    return s + ')';
}

// The functions are matched to the sink's members by position alone. "field" and "pad" take the
// same parameter types, so swapping those two would still compile and record each under the
// other's name. None of them touches the model, so any change a test sees in it was made by the
// event code itself.
const LauncherCaptureSink kRecorder = {
    [](LauncherModel*, int p, int b, int32_t c) {
        s_calls.push_back(fmt("button", {p, b, c}));
    },
    [](LauncherModel*, int p, int b, int slot, int32_t c) {
        s_calls.push_back(fmt("slot", {p, b, slot, c}));
    },
    [](LauncherModel*, int p, int f, int slot, int k, int v) {
        s_calls.push_back(fmt("field", {p, f, slot, k, v}));
    },
    [](LauncherModel*, int p, int b, int t, int c, int sign) {
        s_calls.push_back(fmt("pad", {p, b, t, c, sign}));
    },
    [](LauncherModel*, int a, int32_t c) {
        s_calls.push_back(fmt("camera", {a, c}));
    },
    [](LauncherModel*, int h, int32_t k, uint16_t m) {
        s_calls.push_back(fmt("hotkey", {h, k, m}));
    },
};

// ---- events -------------------------------------------------------------------------------------
PlatformSdlEvent key(int32_t scancode, uint32_t keycode, uint16_t mod = 0, bool repeat = false) {
    PlatformSdlEvent e{};
    e.type = PLATFORM_SDL_EVENT_KEY_DOWN;
    e.key = {scancode, keycode, mod, true, repeat};
    return e;
}
// `which` is the pad's id as events carry it, the same number a model holds in pad_id. It is not
// an index into g_pads.
PlatformSdlEvent pad_button(int32_t which, uint8_t button) {
    PlatformSdlEvent e{};
    e.type = PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    e.device.which = which;
    e.device.button = button;
    e.device.down = true;
    return e;
}
// `value` keeps its sign, since the side an axis is pushed to is part of the binding: 20000 on
// axis 5 is recorded with sign 1, -20000 on axis 0 with sign -1.
PlatformSdlEvent pad_axis(int32_t which, uint8_t axis, int16_t value) {
    PlatformSdlEvent e{};
    e.type = PLATFORM_SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.device.which = which;
    e.device.axis = axis;
    e.device.value = value;
    return e;
}
PlatformSdlEvent mouse_down(uint8_t button) {
    PlatformSdlEvent e{};
    e.type = PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.button.button = button;
    e.button.down = true;
    return e;
}
// For events whose type is all the test needs, such as quit, close and mouse motion. The other
// fields stay zero.
PlatformSdlEvent of_type(uint32_t type) {
    PlatformSdlEvent e{};
    e.type = type;
    return e;
}

// 27 is the scancode of X and also the keycode of Escape below, so a rule that looked at the wrong
// one of the two fields would take X for Escape and fail the plain key cases.
constexpr int32_t kScX = 27, kScR = 21, kScLCtrl = 224, kScEscape = 41, kScBackspace = 42;
// Left Ctrl has no character, so its keycode is its scancode with bit 30 set: 224 is 0xE0, which
// gives 0x400000E0.
constexpr uint32_t kKeyX = 'x', kKeyR = 'r', kKeyLCtrl = 0x400000E0, kKeyEscape = 27, kKeyBackspace = 8;
constexpr int32_t kPad = 7;  // the pad assigned to the player where a case assigns one

// ---- capture states -----------------------------------------------------------------------------
using Setup = std::function<void(LauncherModel*)>;

// Returns a function instead of a model, so a table row can describe its starting state and the
// loop can apply it to a new model. The profile is kept by address and must outlive the row.
Setup keys(const LauncherSystemProfile* profile, int button, int column = 0) {
    return [=](LauncherModel* m) {
        m->profile = profile;
        m->capture_active = 1;
        m->capture_button = button;
        m->capture_slot = column;
    };
}
// A pad capture is a key capture with capture_pad set on top, so capture_active is on in both. The
// pad id is always written, even when none is assigned, because 0 is a valid id and cannot mean
// "no pad"; LAUNCHER_NO_PAD does.
Setup pads(const LauncherSystemProfile* profile, int button, int32_t assigned = LAUNCHER_NO_PAD) {
    return [=](LauncherModel* m) {
        keys(profile, button)(m);
        m->capture_pad = 1;
        m->pad_id[0] = assigned;
    };
}
// Runs `b` after `a` on the same model, so `b` can add to or override what `a` set. Both are
// copied into the result, which lets the table combine temporaries.
Setup then(Setup a, std::function<void(LauncherModel*)> b) {
    return [=](LauncherModel* m) {
        a(m);
        b(m);
    };
}
const Setup kIdle = [](LauncherModel* m) { m->profile = &kSystemProfileSnes; };
// Hotkey capture has its own flag and leaves capture_active off. The index 3 comes back as the
// first number of the expected "hotkey(3,...)" calls.
const Setup kHotkey = [](LauncherModel* m) {
    m->profile = &kSystemProfileSnes;
    m->hotkey_capture = 1;
    m->hotkey_index = 3;
};
const Setup kCamera = [](LauncherModel* m) {
    m->profile = &kSystemProfileNes;
    m->camera_capture = 1;
    m->camera_action = 5;
};

// kEnded means that no capture stands after the event. The idle rows use it too, although none was
// running before.
enum After { kEnded, kGoesOn };

struct Case {
    const char* name;
    Setup setup;
    PlatformSdlEvent event;
    LauncherEventFate fate;
    const char* call;  // "" for none
    After after;
};

// capture_pad is left out because it only says what kind of capture capture_active is; it does not
// start one by itself.
bool capturing(const LauncherModel* m) {
    return m->capture_active || m->hotkey_capture || m->camera_capture;
}

class LauncherImguiEvents : public ::testing::Test {
   protected:
    // The sink, the armed state of pad navigation, the running job and the pad count live outside
    // the fixture and outlast a test, so each test begins by putting them back to a known state.
    void SetUp() override {
        s_calls.clear();
        launcher_capture_set_sink(&kRecorder);
        launcher_pad_nav_reset();
        s_launch_commit = nullptr;
        g_pad_count = 0;
    }
    // s_launch_commit may point at a local of the test body, which is already destroyed when this
    // runs. Clearing it here keeps the dead address from reaching a later test.
    void TearDown() override {
        launcher_capture_set_sink(nullptr);
        s_launch_commit = nullptr;
        g_pad_count = 0;
    }
    // The test framework builds a new fixture for each test, so close_requested starts at 0 every
    // time.
    LauncherPlatform platform{};
};

// The table expects "button" calls from the SNES profile and "slot" calls from the other two
// purely because of these column counts. If a profile's count changes, this test names the cause,
// where the table would only show wrong calls.
TEST_F(LauncherImguiEvents, ProfilesHaveTheKeyColumnsTheRulesAssume) {
    EXPECT_LT(kSystemProfileSnes.key_slot_count, 2);
    EXPECT_GE(kSystemProfileVod.key_slot_count, 2);
    EXPECT_GE(kSystemProfileGb.key_slot_count, 2);
}

TEST_F(LauncherImguiEvents, EventsThroughTheCaptureRules) {
    const LauncherSystemProfile* snes = &kSystemProfileSnes;
    const LauncherSystemProfile* vod = &kSystemProfileVod;
    // The N64 rule for two key columns (the shipped N64 profile has one).
    static LauncherSystemProfile n64_two = kSystemProfileN64;
    // Changes the copy, not the shared profile. The copy is static, so the address held by the
    // setups stays valid, and setting the count again on another run does no harm.
    n64_two.key_slot_count = 2;
    const LauncherSystemProfile* n64 = &n64_two;
    const LauncherSystemProfile* gb = &kSystemProfileGb;
    const auto map_all = [](LauncherModel* m) { m->map_all_active = 1; };
    const auto mouse_ok = [](LauncherModel* m) { m->capture_accepts_mouse = 1; };
    // A "pad" call lists player, button, kind, code and sign. Kind is 1 for a button, 2 for an
    // axis and 0 for a cleared binding, so "pad(1,6,2,5,1)" is axis 5 pushed to plus, bound to
    // button 6 of player 1. In "hotkey(3,114,64)", 114 is the keycode of 'r', not its scancode 21,
    // and 64 is the left Ctrl bit. Clearing stores 0, except in the N64 form, which stores kind 0
    // with value -1.
    const Case cases[] = {
        // No capture: everything reaches ImGui.
        {"idle key", kIdle, key(kScX, kKeyX), LAUNCHER_EVENT_FORWARD, "", kEnded},
        {"idle pad button", kIdle, pad_button(0, 0), LAUNCHER_EVENT_FORWARD, "", kEnded},
        {"idle mouse", kIdle, mouse_down(1), LAUNCHER_EVENT_FORWARD, "", kEnded},
        // Keys for keyboard bindings, by the profile's key columns.
        {"one column key", keys(snes, 6), key(kScX, kKeyX), LAUNCHER_EVENT_SWALLOW, "button(1,6,27)", kEnded},
        {"two column key", keys(gb, 4, 1), key(kScX, kKeyX), LAUNCHER_EVENT_SWALLOW, "slot(1,4,1,27)",
         kEnded},
        {"n64 key", keys(n64, 2, 1), key(kScX, kKeyX), LAUNCHER_EVENT_SWALLOW, "field(1,2,1,1,27)", kEnded},
        {"one column backspace", keys(snes, 6), key(kScBackspace, kKeyBackspace), LAUNCHER_EVENT_SWALLOW,
         "button(1,6,0)", kEnded},
        {"two column backspace", keys(vod, 6, 1), key(kScBackspace, kKeyBackspace), LAUNCHER_EVENT_SWALLOW,
         "slot(1,6,1,0)", kEnded},
        {"n64 backspace", keys(n64, 2, 0), key(kScBackspace, kKeyBackspace), LAUNCHER_EVENT_SWALLOW,
         "field(1,2,0,0,-1)", kEnded},
        {"held backspace binds it as a key", keys(snes, 6), key(kScBackspace, kKeyBackspace, 0, true),
         LAUNCHER_EVENT_SWALLOW, "button(1,6,42)", kEnded},
        {"held backspace in map-all", then(keys(vod, 6), map_all), key(kScBackspace, kKeyBackspace, 0, true),
         LAUNCHER_EVENT_SWALLOW, "", kGoesOn},
        {"map-all key advances", then(keys(vod, 6), map_all), key(kScX, kKeyX), LAUNCHER_EVENT_SWALLOW,
         "slot(1,6,0,27)", kGoesOn},
        {"escape ends a key capture", keys(snes, 6), key(kScEscape, kKeyEscape), LAUNCHER_EVENT_SWALLOW, "",
         kEnded},
        {"mouse button on two columns", then(keys(gb, 4, 1), mouse_ok), mouse_down(2), LAUNCHER_EVENT_SWALLOW,
         "slot(1,4,1,514)", kEnded},
        {"mouse button not accepted", keys(gb, 4, 1), mouse_down(2), LAUNCHER_EVENT_SWALLOW, "", kGoesOn},
        {"mouse button on one column", then(keys(snes, 4), mouse_ok), mouse_down(1), LAUNCHER_EVENT_SWALLOW,
         "", kGoesOn},
        {"key during a pad capture", pads(snes, 6), key(kScX, kKeyX), LAUNCHER_EVENT_SWALLOW, "", kGoesOn},
        {"backspace during a pad capture", pads(snes, 6), key(kScBackspace, kKeyBackspace),
         LAUNCHER_EVENT_SWALLOW, "pad(1,6,0,0,0)", kEnded},
        // Hotkeys: a chord of modifiers and one key.
        {"hotkey ctrl alone", kHotkey, key(kScLCtrl, kKeyLCtrl, PLATFORM_SDL_KMOD_LCTRL),
         LAUNCHER_EVENT_SWALLOW, "", kGoesOn},
        {"hotkey ctrl+r", kHotkey, key(kScR, kKeyR, PLATFORM_SDL_KMOD_LCTRL), LAUNCHER_EVENT_SWALLOW,
         "hotkey(3,114,64)", kEnded},
        {"hotkey backspace", kHotkey, key(kScBackspace, kKeyBackspace), LAUNCHER_EVENT_SWALLOW,
         "hotkey(3,0,0)", kEnded},
        {"hotkey escape", kHotkey, key(kScEscape, kKeyEscape), LAUNCHER_EVENT_SWALLOW, "", kEnded},
        {"hotkey ignores the mouse", kHotkey, mouse_down(1), LAUNCHER_EVENT_SWALLOW, "", kGoesOn},
        {"camera key", kCamera, key(kScX, kKeyX), LAUNCHER_EVENT_SWALLOW, "camera(5,27)", kEnded},
        {"camera backspace", kCamera, key(kScBackspace, kKeyBackspace), LAUNCHER_EVENT_SWALLOW, "camera(5,0)",
         kEnded},
        // Pads: any pad for a lenient profile when none is assigned.
        {"pad button", pads(snes, 6), pad_button(3, 0), LAUNCHER_EVENT_SWALLOW, "pad(1,6,1,0,0)", kEnded},
        {"axis inside the threshold", pads(snes, 6), pad_axis(3, 5, 19999), LAUNCHER_EVENT_SWALLOW, "",
         kGoesOn},
        {"axis at the threshold", pads(snes, 6), pad_axis(3, 5, 20000), LAUNCHER_EVENT_SWALLOW,
         "pad(1,6,2,5,1)", kEnded},
        {"axis minus side", pads(snes, 6), pad_axis(3, 0, -20000), LAUNCHER_EVENT_SWALLOW, "pad(1,6,2,0,-1)",
         kEnded},
        {"axis just inside minus", pads(snes, 6), pad_axis(3, 0, -19999), LAUNCHER_EVENT_SWALLOW, "",
         kGoesOn},
        {"other pad than the assigned", pads(snes, 6, kPad), pad_button(kPad + 1, 0), LAUNCHER_EVENT_SWALLOW,
         "", kGoesOn},
        {"the assigned pad", pads(snes, 6, kPad), pad_button(kPad, 1), LAUNCHER_EVENT_SWALLOW,
         "pad(1,6,1,1,0)", kEnded},
        // The PlayStation profile is strict about pads and d-pad slots.
        {"strict without a pad", pads(vod, 6), pad_button(3, 0), LAUNCHER_EVENT_SWALLOW, "", kGoesOn},
        // The window system numbers its first pad 0: assigned, it is the pad listened to (it
        // used to count as no pad, so a strict capture heard nothing).
        {"strict on the first pad, id 0", pads(vod, 6, 0), pad_button(0, 1), LAUNCHER_EVENT_SWALLOW,
         "pad(1,6,1,1,0)", kEnded},
        {"strict on pad 0, another pad", pads(vod, 6, 0), pad_button(3, 1), LAUNCHER_EVENT_SWALLOW, "",
         kGoesOn},
        {"d-pad slot refuses cross", pads(vod, 0, kPad), pad_button(kPad, 0), LAUNCHER_EVENT_SWALLOW, "",
         kGoesOn},
        {"d-pad slot refuses the wrong direction", pads(vod, 0, kPad), pad_button(kPad, 12),
         LAUNCHER_EVENT_SWALLOW, "", kGoesOn},
        {"d-pad slot takes d-pad up", pads(vod, 0, kPad), pad_button(kPad, 11), LAUNCHER_EVENT_SWALLOW,
         "pad(1,0,1,11,0)", kEnded},
        {"face slot refuses the d-pad", pads(vod, 5, kPad), pad_button(kPad, 14), LAUNCHER_EVENT_SWALLOW, "",
         kGoesOn},
        {"face slot refuses a stick", pads(vod, 5, kPad), pad_axis(kPad, 1, 30000), LAUNCHER_EVENT_SWALLOW,
         "", kGoesOn},
        {"face slot takes a trigger", pads(vod, 5, kPad), pad_axis(kPad, 4, 30000), LAUNCHER_EVENT_SWALLOW,
         "pad(1,5,2,4,1)", kEnded},
        {"stick slot takes a stick", pads(vod, 17, kPad), pad_axis(kPad, 2, -30000), LAUNCHER_EVENT_SWALLOW,
         "pad(1,17,2,2,-1)", kEnded},
        {"release guard binds nothing",
         then(pads(snes, 6, kPad), [](LauncherModel* m) { m->map_all_pad = 1; }), pad_button(kPad, 0),
         LAUNCHER_EVENT_SWALLOW, "", kGoesOn},
        {"pad capture ignores the mouse", pads(snes, 6), mouse_down(1), LAUNCHER_EVENT_SWALLOW, "", kGoesOn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, front() below would still return the call of an earlier row.
        s_calls.clear();
        // A new model for every row, so flags left by one event cannot influence the next. The
        // checks below do not leave the loop when they fail, so the delete is reached.
        LauncherModel* m = new LauncherModel();
        c.setup(m);
        EXPECT_EQ(launcher_handle_event(&platform, m, c.event), c.fate);
        // front() on an empty vector is undefined, so "no call" is turned into an empty text
        // first, which matches the "" in the table.
        EXPECT_EQ(s_calls.empty() ? std::string() : s_calls.front(), c.call);
        // The line above looks at the first call only; this one catches an event that binds twice.
        EXPECT_LE(s_calls.size(), 1u);
        EXPECT_EQ(c.after == kGoesOn, capturing(m));
        delete m;
    }
}

// Starts map-all through the model's own function, where the table only sets the flag, because the
// step counter and the order of buttons matter here.
TEST_F(LauncherImguiEvents, MapAllKeyAdvancesToTheNextButton) {
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfileVod;
    launcher_model_begin_map_all(m.get());
    ASSERT_TRUE(m->map_all_active);
    // Read before the event, which overwrites capture_button. The recorded call must carry this
    // old button: the key is stored for it first, and only then does the capture move on.
    const int first = m->capture_button;
    launcher_handle_event(&platform, m.get(), key(kScX, kKeyX));
    EXPECT_EQ(m->map_all_step, 1);
    EXPECT_TRUE(m->capture_active);
    EXPECT_NE(m->capture_button, first);
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0], fmt("slot", {1, first, 0, kScX}));
}

TEST_F(LauncherImguiEvents, ReleaseGuardClearsOnceThePadRests) {
    // No pad of that id is open: it counts as at rest, so the guard goes and the next press binds.
    auto m = std::make_unique<LauncherModel>();
    pads(&kSystemProfileSnes, 6, kPad)(m.get());
    m->map_all_pad = 1;
    // A value of 100 is far below the threshold of 20000, so this event cannot bind anything. It
    // only gives the guard a chance to see that the pad is at rest.
    launcher_handle_event(&platform, m.get(), pad_axis(kPad, 0, 100));
    EXPECT_EQ(m->map_all_pad, 0);
    EXPECT_TRUE(s_calls.empty());
    launcher_handle_event(&platform, m.get(), pad_button(kPad, 2));
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0], "pad(1,6,1,2,0)");
}

// The profile is strict and no pad is assigned, a state in which the table shows a press being
// ignored. Here the settings also remember a pad's guid, and the connected pad with that guid is
// listened to.
TEST_F(LauncherImguiEvents, RememberedPadStandsInForAnUnassignedPlayer) {
    auto m = std::make_unique<LauncherModel>();
    pads(&kSystemProfileVod, 6)(m.get());
    m->settings.player_source[0] = 2;
    std::snprintf(m->settings.gamepad_guid[0], sizeof m->settings.gamepad_guid[0], "0300feed");
    g_pad_count = 2;
    // The fixture resets the count but not the entries, so each entry is overwritten whole before
    // its fields are set.
    g_pads[0] = LauncherGamepadInfo{};
    g_pads[0].id = 4;
    std::snprintf(g_pads[0].guid, sizeof g_pads[0].guid, "03000000");
    g_pads[1] = LauncherGamepadInfo{};
    g_pads[1].id = 9;
    std::snprintf(g_pads[1].guid, sizeof g_pads[1].guid, "0300feed");
    // Pad 4 is connected but its guid differs from the remembered one, so its press is dropped.
    // Pad 9 matches and binds; events name it by its id 9, not by its index 1.
    launcher_handle_event(&platform, m.get(), pad_button(4, 0));
    EXPECT_TRUE(s_calls.empty());
    launcher_handle_event(&platform, m.get(), pad_button(9, 0));
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0], "pad(1,6,1,0,0)");
}

// These captures write straight into the settings and bypass the sink, so results are read from
// the model and the call log must still be empty at the end.
TEST_F(LauncherImguiEvents, AssistCapturesStoreIntoTheSettings) {
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfileSnes;
    m->bindings_in_settings = 1;
    // Four actions make indexes 0 to 3 valid, which covers the 1, 2 and 3 used below.
    m->assist_action_count = 4;
    m->assist_pad_capture_index = -1;
    // The last argument picks the device: 0 waits for a key, 1 for a pad.
    launcher_model_begin_assist_capture(m.get(), 2, 0);
    ASSERT_TRUE(m->capture_active);
    launcher_handle_event(&platform, m.get(), key(kScX, kKeyX));
    EXPECT_EQ(m->settings.assist_key_binds[2], kScX);
    EXPECT_FALSE(m->capture_active);

    // A pad: the back button alone waits, another button stores button + 1, an axis its code.
    launcher_model_begin_assist_capture(m.get(), 1, 1);
    launcher_handle_event(&platform, m.get(), pad_button(kPad, PLATFORM_GAMEPAD_BUTTON_BACK));
    EXPECT_TRUE(m->capture_active);
    launcher_handle_event(&platform, m.get(), pad_button(kPad, PLATFORM_GAMEPAD_BUTTON_WEST));
    // The shift by one keeps 0 free to mean "nothing bound", the value that clearing stores
    // further down.
    EXPECT_EQ(m->settings.assist_pad_binds[1], PLATFORM_GAMEPAD_BUTTON_WEST + 1);
    EXPECT_FALSE(m->capture_active);
    launcher_model_begin_assist_capture(m.get(), 3, 1);
    launcher_handle_event(&platform, m.get(), pad_axis(kPad, 2, 19999));
    EXPECT_TRUE(m->capture_active);
    launcher_handle_event(&platform, m.get(), pad_axis(kPad, 2, 20000));
    // Axis 2 pushed to plus gives 100 + 4 + 1 = 105. The value 19999 just before shows that the
    // same threshold of 20000 applies here as for ordinary pad bindings.
    EXPECT_EQ(m->settings.assist_pad_binds[3], 100 + 2 * 2 + 1);
    // Backspace clears.
    launcher_model_begin_assist_capture(m.get(), 3, 1);
    // Action 3 still holds 105 from the step before, so reading 0 afterwards proves that it was
    // cleared and not merely never set.
    launcher_handle_event(&platform, m.get(), key(kScBackspace, kKeyBackspace));
    EXPECT_EQ(m->settings.assist_pad_binds[3], 0);
    EXPECT_TRUE(s_calls.empty());
}

// One model passes through three stages: idle, during a capture, and during a job with that
// capture still open. close_requested is set back to 0 between them so that an earlier stage's 1
// cannot satisfy a later check.
TEST_F(LauncherImguiEvents, QuitAndCloseRequests) {
    auto m = std::make_unique<LauncherModel>();
    kIdle(m.get());
    EXPECT_EQ(launcher_handle_event(&platform, m.get(), of_type(PLATFORM_SDL_EVENT_QUIT)),
              LAUNCHER_EVENT_FORWARD);
    EXPECT_EQ(platform.close_requested, 1);

    // During a capture the close is not forwarded, and the capture stays as it was.
    platform.close_requested = 0;
    keys(&kSystemProfileSnes, 6)(m.get());
    EXPECT_EQ(launcher_handle_event(&platform, m.get(), of_type(PLATFORM_SDL_EVENT_WINDOW_CLOSE_REQUESTED)),
              LAUNCHER_EVENT_SWALLOW);
    EXPECT_EQ(platform.close_requested, 1);

    // While a job runs: the close waits for it, and captures see nothing.
    platform.close_requested = 0;
    LauncherModPreparation prep;
    prep.job.running = true;
    s_launch_commit = &prep;
    // The capture from the previous stage is still active, yet the event is now forwarded where
    // the last close was swallowed: a running job takes precedence over the capture rules.
    EXPECT_EQ(launcher_handle_event(&platform, m.get(), of_type(PLATFORM_SDL_EVENT_QUIT)),
              LAUNCHER_EVENT_FORWARD);
    EXPECT_EQ(platform.close_requested, 0);
    // The request is noted on the job instead of the platform, so it is not lost while the job
    // runs.
    EXPECT_TRUE(prep.close_requested);
    EXPECT_EQ(launcher_handle_event(&platform, m.get(), key(kScX, kKeyX)), LAUNCHER_EVENT_FORWARD);
    EXPECT_TRUE(s_calls.empty());
    // Together with the empty log, this shows that the key neither bound anything nor ended the
    // capture.
    EXPECT_TRUE(m->capture_active);
}

TEST_F(LauncherImguiEvents, PadButtonsArmNavigationOnlyWithoutACapture) {
    auto m = std::make_unique<LauncherModel>();
    pads(&kSystemProfileVod, 6, kPad)(m.get());
    launcher_handle_event(&platform, m.get(), pad_button(kPad, 0));
    EXPECT_FALSE(launcher_pad_nav_armed());
    // Ends the capture by hand, so the rest of the test does not depend on what the press above
    // did to it.
    m->capture_active = 0;
    m->capture_pad = 0;
    launcher_handle_event(&platform, m.get(), of_type(PLATFORM_SDL_EVENT_MOUSE_MOTION));
    EXPECT_FALSE(launcher_pad_nav_armed());
    // A raw joystick press arms navigation just as a gamepad button would, while the mouse motion
    // before it does not.
    PlatformSdlEvent joy = of_type(PLATFORM_SDL_EVENT_JOYSTICK_BUTTON_DOWN);
    EXPECT_EQ(launcher_handle_event(&platform, m.get(), joy), LAUNCHER_EVENT_FORWARD);
    EXPECT_TRUE(launcher_pad_nav_armed());
}

TEST(LauncherImguiPadLabels, ButtonLabels) {
    struct Row {
        int button;
        const char* label;
    };
    // The last two rows lie just outside the valid range, one below the first button and one past
    // the last, and both must fall back to the general label.
    const Row rows[] = {
        {PLATFORM_GAMEPAD_BUTTON_SOUTH, "a"},
        {PLATFORM_GAMEPAD_BUTTON_BACK, "select"},
        {PLATFORM_GAMEPAD_BUTTON_START, "start"},
        {PLATFORM_GAMEPAD_BUTTON_LEFT_STICK, "l3"},
        {PLATFORM_GAMEPAD_BUTTON_RIGHT_STICK, "r3"},
        {PLATFORM_GAMEPAD_BUTTON_LEFT_SHOULDER, "l1"},
        {PLATFORM_GAMEPAD_BUTTON_RIGHT_SHOULDER, "r1"},
        {PLATFORM_GAMEPAD_BUTTON_DPAD_UP, "dpup"},
        {-1, "button"},
        {PLATFORM_GAMEPAD_BUTTON_MAX, "button"},
    };
    // Two rows share the label "button", so the number is printed to tell which one failed.
    for (const Row& r : rows) EXPECT_STREQ(settings_pad_button_label(r.button), r.label) << r.button;
}

}  // namespace
