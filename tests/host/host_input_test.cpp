// Guards the controllers' way into the game against devices given the wrong slot (player index,
// the EnableGamepad switches, a full house, the same device twice), a slot that keeps a removed
// device or its held buttons, buttons reaching the wrong pad bit or the wrong chord, triggers
// without their hysteresis, stick vectors in the wrong sector, a stick that beats the keyboard,
// and pad gestures that parse, fall back or fire wrongly. The devices are SDL's virtual
// controllers under a headless video driver: what SDL sends for them goes through our event
// record exactly as a plugged-in controller's would.
#include "host/host_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "host/host_commands.h"
#include "host/host_main.h"
#include "platform/platform_gamepad.h"
#include "platform/platform_sdl.h"

namespace {

constexpr uint32_t kP2 = HOST_PAD_PLAYER2_SHIFT;

// A fresh configuration (the default config.ini, with `extra` lines added to [GamepadMap]),
// empty slots and SDL's gamepad subsystem.
class HostInput : public ConfigFixture {
   protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        reset_state();
        ASSERT_TRUE(platform_sdl_init(PLATFORM_SDL_INIT_VIDEO | PLATFORM_SDL_INIT_GAMEPAD))
            << platform_sdl_get_error();
        pump();
    }
    void TearDown() override {
        for (int32_t id : attached_) platform_gamepad_detach_virtual(id);
        pump();
        host_input_close_all();
        platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_VIDEO | PLATFORM_SDL_INIT_GAMEPAD);
        reset_state();
        ConfigFixture::TearDown();
    }
    static void reset_state() {
        host_input_close_all();
        g_selftest_pad = -1;
        g_pad_buttons = 0;
        g_input_state = 0;
        g_overlay_modal = 0;
        g_turbo = 0;
        g_rewind_hotkey = 0;
        g_savestate_menu_hotkey = 0;
    }

    // The default config.ini with `extra` lines after its last section, [GamepadMap].
    void configure(const std::string& extra = "") {
        write("config.ini", std::string(kDefaultConfigIniContent) + extra);
        parse();
    }

    // Attaches a virtual controller shaped as the self-test pad; its id.
    int32_t attach(const char* name = "test pad") {
        const int32_t id = platform_gamepad_attach_virtual(name, 6, 15, true, HOST_SELFTEST_PAD_VENDOR,
                                                           HOST_SELFTEST_PAD_PRODUCT);
        EXPECT_GE(id, 0) << platform_sdl_get_error();
        if (id >= 0) attached_.push_back(id);
        return id;
    }
    void detach(int32_t id) {
        platform_gamepad_detach_virtual(id);
        for (size_t i = 0; i < attached_.size(); i++)
            if (attached_[i] == id) attached_.erase(attached_.begin() + static_cast<long>(i));
    }

    // Hands every pending event to the device handler, as the main loop does; what it printed.
    static std::string pump() {
        ::testing::internal::CaptureStdout();
        PlatformSdlEvent e;
        while (platform_sdl_poll_event(&e)) HandleDeviceEvent(e);
        return ::testing::internal::GetCapturedStdout();
    }

    static void press(int32_t id, int button, bool down) {
        ASSERT_TRUE(platform_gamepad_set_virtual_button(id, button, down)) << platform_sdl_get_error();
        pump();
    }
    static void axis(int32_t id, int axis, int16_t value) {
        ASSERT_TRUE(platform_gamepad_set_virtual_axis(id, axis, value)) << platform_sdl_get_error();
        pump();
    }

    std::vector<int32_t> attached_;
};

// ---- slots ------------------------------------------------------------------------------------------

TEST_F(HostInput, DevicesTakeSlotsByPlayerIndexAndTheEnableSwitches) {
    struct Case {
        const char* what;
        const char* switches;
        int devices;
        std::vector<int> players;  // the number each "Found controller" line names, in order
        int32_t slot_device[2];    // which attached device (0-based) each slot holds, -1 none
    };
    const Case cases[] = {
        {"one pad", "", 1, {1}, {0, -1}},
        {"two pads", "", 2, {1, 2}, {0, 1}},
        {"a third pad while both slots are full", "", 3, {1, 2, 0}, {0, 1}},
        {"player 1 disabled: index 0 goes to the free slot 2", "EnableGamepad1 = false\n", 1, {2}, {-1, 0}},
        {"player 2 disabled: the second pad has no slot", "EnableGamepad2 = false\n", 2, {1, 0}, {0, -1}},
        {"both disabled", "EnableGamepad1 = false\nEnableGamepad2 = false\n", 1, {0}, {-1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configure(std::string("[GamepadMap]\n") + c.switches);
        std::vector<int32_t> ids;
        std::string printed;
        for (int i = 0; i < c.devices; i++) {
            ids.push_back(attach());
            printed += pump();
        }
        std::string expected;
        for (int p : c.players)
            expected += "Found controller 'test pad' assigning to player " + std::to_string(p) + "\n";
        EXPECT_EQ(printed, expected);
        for (int s = 0; s < 2; s++) {
            EXPECT_EQ(g_gamepad[s].joystick_id, c.slot_device[s] < 0 ? -1 : ids[c.slot_device[s]])
                << "slot " << s;
            EXPECT_EQ(g_gamepad[s].player, s);
        }
        // The same devices announced again: one in a slot says nothing, one without a slot is
        // turned away again; nothing moves.
        ::testing::internal::CaptureStdout();
        for (int32_t id : ids) OpenOneGamepad(id);
        std::string again;
        for (int p : c.players)
            if (p == 0) again += "Found controller 'test pad' assigning to player 0\n";
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), again);
        for (int s = 0; s < 2; s++)
            EXPECT_EQ(g_gamepad[s].joystick_id, c.slot_device[s] < 0 ? -1 : ids[c.slot_device[s]]);
        for (int32_t id : ids) detach(id);
        pump();
        EXPECT_EQ(g_gamepad[0].joystick_id, -1);
        EXPECT_EQ(g_gamepad[1].joystick_id, -1);
    }
}

TEST_F(HostInput, OpenAllGamepadsListsWhatSdlReports) {
    configure();
    pump();
    ::testing::internal::CaptureStdout();
    OpenAllGamepads();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[Gamepad] SDL reports 0 joystick(s). enable_gamepad=[1,1]\n"
              "[Gamepad] No joysticks detected; a controller plugged in later is opened when it connects.\n");
    const int32_t id = attach("listed pad");
    ::testing::internal::CaptureStdout();
    OpenAllGamepads();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[Gamepad] SDL reports 1 joystick(s). enable_gamepad=[1,1]\n"
              "[Gamepad]   #0 name=listed pad is_game_controller=1\n"
              "Found controller 'listed pad' assigning to player 1\n");
    EXPECT_EQ(g_gamepad[0].joystick_id, id);
    // The added event SDL queued for it meanwhile finds it in its slot already.
    EXPECT_EQ(pump(), "");
    EXPECT_EQ(g_gamepad[0].joystick_id, id);
}

TEST_F(HostInput, EventsOfDevicesInNoSlotAreTakenWithoutEffect) {
    configure("[GamepadMap]\nEnableGamepad2 = false\n");
    const int32_t first = attach();
    const int32_t second = attach();  // no slot: player 2 is off
    pump();
    ASSERT_EQ(g_gamepad[0].joystick_id, first);
    // Held open by someone else, the slotless pad sends its events all the same.
    PlatformGamepad* other = platform_gamepad_open(second);
    ASSERT_NE(other, nullptr);
    press(second, PLATFORM_GAMEPAD_BUTTON_SOUTH, true);
    axis(second, PLATFORM_GAMEPAD_AXIS_LEFTX, 32767);
    platform_gamepad_close(other);
    EXPECT_EQ(g_pad_buttons, 0u);
    EXPECT_EQ(g_gamepad[0].stick_dpad, 0);
    EXPECT_EQ(g_gamepad[0].buttons, 0u);

    struct Case {
        uint32_t type;
        int32_t which;
    };
    const Case unknown[] = {
        {PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_DOWN, 4711},
        {PLATFORM_SDL_EVENT_GAMEPAD_AXIS_MOTION, 4711},
        {PLATFORM_SDL_EVENT_GAMEPAD_REMOVED, 4711},
        {PLATFORM_SDL_EVENT_JOYSTICK_BUTTON_DOWN, 4711},
        {PLATFORM_SDL_EVENT_JOYSTICK_REMOVED, second},
        {PLATFORM_SDL_EVENT_GAMEPAD_REMOVED, -1},
        {PLATFORM_SDL_EVENT_JOYSTICK_AXIS_MOTION, first},  // the slot holds a gamepad: its joystick side is
                                                           // ignored
        {PLATFORM_SDL_EVENT_JOYSTICK_BUTTON_DOWN, first},
    };
    for (const Case& c : unknown) {
        SCOPED_TRACE(c.type);
        PlatformSdlEvent e{};
        e.type = c.type;
        e.device.which = c.which;
        e.device.button = PLATFORM_GAMEPAD_BUTTON_SOUTH;
        e.device.value = 30000;
        e.device.down = true;
        EXPECT_TRUE(HandleDeviceEvent(e));
        EXPECT_EQ(g_gamepad[0].joystick_id, first);
        EXPECT_EQ(g_gamepad[0].buttons, 0u);
        EXPECT_EQ(g_gamepad[0].stick_x, 0);
        EXPECT_EQ(g_pad_buttons, 0u);
    }
    // Other kinds are not device events.
    PlatformSdlEvent key{};
    key.type = PLATFORM_SDL_EVENT_KEY_DOWN;
    EXPECT_FALSE(HandleDeviceEvent(key));
}

TEST_F(HostInput, UnpluggingEmptiesTheSlotAndLetsGoOfWhatItHeld) {
    configure();
    const int32_t id = attach();
    pump();
    ASSERT_EQ(g_gamepad[0].joystick_id, id);
    press(id, PLATFORM_GAMEPAD_BUTTON_EAST, true);  // SNES A
    axis(id, PLATFORM_GAMEPAD_AXIS_LEFTX, -30000);  // stick left
    ASSERT_EQ(g_pad_buttons, HOST_PAD_A);
    ASSERT_EQ(g_gamepad[0].stick_dpad, HOST_STICK_LEFT);
    detach(id);
    pump();
    EXPECT_EQ(g_gamepad[0].joystick_id, -1);
    EXPECT_EQ(g_gamepad[0].buttons, 0u);
    EXPECT_EQ(g_gamepad[0].stick_dpad, 0);
    EXPECT_EQ(g_pad_buttons, 0u) << "a button held at the unplug stays held forever";
    // A new pad takes the slot afresh.
    const int32_t again = attach();
    pump();
    EXPECT_EQ(g_gamepad[0].joystick_id, again);
}

TEST_F(HostInput, AnUnmappedDeviceIsAPlainJoystickWithTheSameButtonNumbers) {
    configure();
    const int32_t id = platform_gamepad_attach_virtual("plain stick", 6, 15, false, 0x1234, 0x0001);
    ASSERT_GE(id, 0) << platform_sdl_get_error();
    attached_.push_back(id);
    ASSERT_FALSE(platform_gamepad_is_gamepad(id)) << "no mapping for this pair";
    EXPECT_EQ(pump(), "Found unmapped raw joystick 'plain stick' assigning to player 1\n");
    ASSERT_EQ(g_gamepad[0].joystick_id, id);
    EXPECT_EQ(g_gamepad[0].is_raw, 1);
    EXPECT_NE(g_gamepad[0].raw_joystick, nullptr);
    // Its buttons 0..14 are the gamepad numbers: 1 is the east button, SNES A.
    press(id, 1, true);
    EXPECT_EQ(g_pad_buttons, HOST_PAD_A);
    axis(id, PLATFORM_GAMEPAD_AXIS_LEFTX, -32768);
    EXPECT_EQ(g_gamepad[0].stick_dpad, HOST_STICK_LEFT);
    // Gamepad events for its id are not its own.
    PlatformSdlEvent e{};
    e.type = PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_UP;
    e.device.which = id;
    e.device.button = 1;
    EXPECT_TRUE(HandleDeviceEvent(e));
    EXPECT_EQ(g_pad_buttons, HOST_PAD_A);
    // Announced again: it is in its slot already.
    ::testing::internal::CaptureStdout();
    OpenOneJoystick(id);
    OpenOneGamepad(id);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    detach(id);
    pump();
    EXPECT_EQ(g_gamepad[0].joystick_id, -1);
    EXPECT_EQ(g_gamepad[0].raw_joystick, nullptr);
    EXPECT_EQ(g_pad_buttons, 0u);
}

TEST_F(HostInput, TheSelfTestPadTakesSlotOneAndKeepsOtherDevicesOut) {
    configure();
    const int32_t other = attach("other pad");
    ASSERT_TRUE(host_input_attach_selftest_pad()) << platform_sdl_get_error();
    attached_.push_back(g_selftest_pad);
    EXPECT_EQ(platform_gamepad_name_for_id(g_selftest_pad), std::string("pellory self-test pad"));
    EXPECT_TRUE(platform_gamepad_is_gamepad(g_selftest_pad));
    ::testing::internal::CaptureStdout();
    OpenAllGamepads();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Found controller 'pellory self-test pad' assigning to player 1\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("Found controller 'other pad'"), std::string::npos) << printed;
    pump();
    EXPECT_EQ(g_gamepad[0].joystick_id, g_selftest_pad);
    EXPECT_EQ(g_gamepad[1].joystick_id, -1);
    EXPECT_NE(other, g_selftest_pad);
    press(g_selftest_pad, PLATFORM_GAMEPAD_BUTTON_START, true);
    EXPECT_EQ(g_pad_buttons, HOST_PAD_START);
}

// ---- buttons --------------------------------------------------------------------------------------------

TEST_F(HostInput, ButtonsOfBothPadsReachTheirPlayersBits) {
    configure();
    const int32_t one = attach(), two = attach();
    pump();
    ASSERT_EQ(g_gamepad[1].joystick_id, two);
    struct Case {
        int button;
        uint32_t bit;  // player 1's; player 2's is shifted
    };
    // The default map: the Xbox layout's south button is SNES B, east A, west Y, north X.
    const Case cases[] = {
        {PLATFORM_GAMEPAD_BUTTON_DPAD_UP, HOST_PAD_UP},
        {PLATFORM_GAMEPAD_BUTTON_DPAD_DOWN, HOST_PAD_DOWN},
        {PLATFORM_GAMEPAD_BUTTON_DPAD_LEFT, HOST_PAD_LEFT},
        {PLATFORM_GAMEPAD_BUTTON_DPAD_RIGHT, HOST_PAD_RIGHT},
        {PLATFORM_GAMEPAD_BUTTON_BACK, HOST_PAD_SELECT},
        {PLATFORM_GAMEPAD_BUTTON_START, HOST_PAD_START},
        {PLATFORM_GAMEPAD_BUTTON_EAST, HOST_PAD_A},
        {PLATFORM_GAMEPAD_BUTTON_SOUTH, HOST_PAD_B},
        {PLATFORM_GAMEPAD_BUTTON_NORTH, HOST_PAD_X},
        {PLATFORM_GAMEPAD_BUTTON_WEST, HOST_PAD_Y},
        {PLATFORM_GAMEPAD_BUTTON_LEFT_SHOULDER, HOST_PAD_L},
        {PLATFORM_GAMEPAD_BUTTON_RIGHT_SHOULDER, HOST_PAD_R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        press(one, c.button, true);
        EXPECT_EQ(g_pad_buttons, c.bit);
        press(two, c.button, true);
        EXPECT_EQ(g_pad_buttons, c.bit | c.bit << kP2);
        press(one, c.button, false);
        EXPECT_EQ(g_pad_buttons, c.bit << kP2);
        press(two, c.button, false);
        EXPECT_EQ(g_pad_buttons, 0u);
    }
    // The guide button is bound to nothing.
    press(one, PLATFORM_GAMEPAD_BUTTON_GUIDE, true);
    EXPECT_EQ(g_pad_buttons, 0u);
    EXPECT_EQ(g_gamepad[0].buttons, 1u << PLATFORM_GAMEPAD_BUTTON_GUIDE);
}

TEST_F(HostInput, TheMostSpecificChordWinsAndItsReleaseEndsTheSameCommand) {
    configure("Turbo = Back+Rb\nRewind = Back+Start+Rb\n");
    const int32_t id = attach();
    pump();
    // Rb alone is R.
    press(id, PLATFORM_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
    EXPECT_EQ(g_pad_buttons, HOST_PAD_R);
    EXPECT_EQ(g_turbo, 0);
    press(id, PLATFORM_GAMEPAD_BUTTON_RIGHT_SHOULDER, false);
    // Back held, then Rb: the chord's Turbo, not R.
    press(id, PLATFORM_GAMEPAD_BUTTON_BACK, true);
    press(id, PLATFORM_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
    EXPECT_EQ(g_turbo, 1);
    EXPECT_EQ(g_pad_buttons, HOST_PAD_SELECT);
    // Letting go of Back first: Rb's release still ends what its press began.
    press(id, PLATFORM_GAMEPAD_BUTTON_BACK, false);
    press(id, PLATFORM_GAMEPAD_BUTTON_RIGHT_SHOULDER, false);
    EXPECT_EQ(g_turbo, 0);
    EXPECT_EQ(g_pad_buttons, 0u);
    // With Start held as well the three-button chord beats the two-button one.
    press(id, PLATFORM_GAMEPAD_BUTTON_BACK, true);
    press(id, PLATFORM_GAMEPAD_BUTTON_START, true);
    press(id, PLATFORM_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
    EXPECT_EQ(g_rewind_hotkey, 1);
    EXPECT_EQ(g_turbo, 0);
}

TEST_F(HostInput, AModalOverlayDropsPadHotkeysButNotPadButtons) {
    configure("Rewind = R3\n");
    const int32_t id = attach();
    pump();
    g_overlay_modal = 1;
    press(id, PLATFORM_GAMEPAD_BUTTON_RIGHT_STICK, true);
    press(id, PLATFORM_GAMEPAD_BUTTON_EAST, true);
    EXPECT_EQ(g_rewind_hotkey, 0);
    EXPECT_EQ(g_pad_buttons, HOST_PAD_A);
    press(id, PLATFORM_GAMEPAD_BUTTON_RIGHT_STICK, false);
    g_overlay_modal = 0;
    press(id, PLATFORM_GAMEPAD_BUTTON_RIGHT_STICK, true);
    EXPECT_EQ(g_rewind_hotkey, 1);
}

// ---- triggers and the stick ------------------------------------------------------------------------------

TEST_F(HostInput, TriggersPressAt16000AndReleaseBelow12000) {
    configure("Turbo = L2\n");
    const int32_t id = attach();
    pump();
    struct Step {
        int value;
        bool held;
    };
    const Step steps[] = {{0, false},    {15999, false}, {16000, true},  {17000, true}, {13000, true},
                          {12000, true}, {11999, false}, {13000, false}, {32767, true}, {-32768, false}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        HandleGamepadAxisInput(0, PLATFORM_GAMEPAD_AXIS_LEFT_TRIGGER, s.value);
        EXPECT_EQ((g_gamepad[0].buttons >> HOST_GAMEPAD_LEFT_TRIGGER) & 1, s.held ? 1u : 0u);
        EXPECT_EQ(g_turbo, s.held ? 1 : 0);
    }
    // Through the device: SDL gives the trigger 0..32767 for the raw range.
    axis(id, PLATFORM_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
    EXPECT_TRUE(g_gamepad[0].buttons & (1u << HOST_GAMEPAD_RIGHT_TRIGGER));
    axis(id, PLATFORM_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
    EXPECT_FALSE(g_gamepad[0].buttons & (1u << HOST_GAMEPAD_RIGHT_TRIGGER));
}

TEST_F(HostInput, StickVectorsFallInTheirSectors) {
    const uint8_t U = HOST_STICK_UP, D = HOST_STICK_DOWN, L = HOST_STICK_LEFT, R = HOST_STICK_RIGHT;
    struct Case {
        int x, y;
        uint8_t want;
    };
    const Case cases[] = {
        {2000, 2000, 0},                       // inside the dead zone of 3,277
        {3000, -1000, 0},       {3277, 0, R},  // on the dead zone's edge
        {20000, -20000, U | R}, {0, -32768, U},         {0, 32767, D},
        {-32768, 0, L},         {32767, 0, R},          {-32768, -32768, U | L},
        {32767, 32767, D | R},  {-32768, 32767, D | L}, {32767, -32768, U | R},
    };
    for (const Case& c : cases) EXPECT_EQ(host_stick_direction(c.x, c.y, 3277), c.want) << c.x << "," << c.y;
    // Without a dead zone the stick at rest still points nowhere, and the least push counts.
    EXPECT_EQ(host_stick_direction(0, 0, 0), 0);
    EXPECT_EQ(host_stick_direction(0, 1, 0), D);
    EXPECT_EQ(host_stick_direction(-1, 0, 0), L);

    // Around the circle: 15° either side of each sector's centre stays in that sector.
    const uint8_t kByCentre[8] = {R, U | R, U, U | L, L, D | L, D, D | R};
    for (int sector = 0; sector < 8; sector++) {
        for (int offset : {-15, 0, 15}) {
            const double a = (sector * 45 + offset) * M_PI / 180.0;
            const int x = static_cast<int>(std::lround(25000 * std::cos(a)));
            const int y = static_cast<int>(std::lround(-25000 * std::sin(a)));  // SDL's y points down
            EXPECT_EQ(host_stick_direction(x, y, 3277), kByCentre[sector])
                << sector * 45 + offset << " degrees";
        }
        // Exactly on the border towards the next sector: one of the two, never anything else.
        const double a = (sector * 45 + 22.5) * M_PI / 180.0;
        const uint8_t got = host_stick_direction(static_cast<int>(std::lround(25000 * std::cos(a))),
                                                 static_cast<int>(std::lround(-25000 * std::sin(a))), 3277);
        EXPECT_TRUE(got == kByCentre[sector] || got == kByCentre[(sector + 1) % 8]) << sector * 45 + 22.5;
    }
}

TEST_F(HostInput, TheStickThroughTheDeviceAndTheKeyboardOverIt) {
    configure();
    const int32_t one = attach(), two = attach();
    pump();
    axis(one, PLATFORM_GAMEPAD_AXIS_LEFTX, 20000);
    axis(one, PLATFORM_GAMEPAD_AXIS_LEFTY, -20000);
    EXPECT_EQ(g_gamepad[0].stick_dpad, HOST_STICK_UP | HOST_STICK_RIGHT);
    EXPECT_EQ(g_gamepad[0].stick_x, 20000);
    EXPECT_EQ(g_gamepad[0].stick_y, -20000);
    axis(two, PLATFORM_GAMEPAD_AXIS_LEFTY, 32767);
    EXPECT_EQ(g_gamepad[1].stick_dpad, HOST_STICK_DOWN);
    // The right stick moves nothing.
    axis(two, PLATFORM_GAMEPAD_AXIS_RIGHTX, -32768);
    EXPECT_EQ(g_gamepad[1].stick_dpad, HOST_STICK_DOWN);

    struct Case {
        uint32_t keyboard;
        uint8_t slot0, slot1;
    };
    const Case cases[] = {
        {0, HOST_STICK_UP | HOST_STICK_RIGHT, HOST_STICK_DOWN},
        {HOST_PAD_A | HOST_PAD_START, HOST_STICK_UP | HOST_STICK_RIGHT, HOST_STICK_DOWN},  // no direction
        {HOST_PAD_LEFT, 0, HOST_STICK_DOWN},
        {HOST_PAD_UP << kP2, HOST_STICK_UP | HOST_STICK_RIGHT, 0},
        {HOST_PAD_DOWN | HOST_PAD_RIGHT << kP2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyboard);
        g_gamepad[0].stick_dpad = HOST_STICK_UP | HOST_STICK_RIGHT;
        g_gamepad[1].stick_dpad = HOST_STICK_DOWN;
        g_input_state = c.keyboard;
        host_input_keyboard_over_stick();
        EXPECT_EQ(g_gamepad[0].stick_dpad, c.slot0);
        EXPECT_EQ(g_gamepad[1].stick_dpad, c.slot1);
    }
}

// ---- gestures --------------------------------------------------------------------------------------------

TEST_F(HostInput, GestureTextsParseIntoTheirMasks) {
    struct Case {
        const char* text;
        int result;
        uint16_t pad;
        uint32_t gamepad;
        const char* printed;
    };
    const Case cases[] = {
        {"select+start+x", 3, HOST_PAD_SELECT | HOST_PAD_START | HOST_PAD_X, 0, ""},
        {"select r3", 2, HOST_PAD_SELECT, 1u << 8, ""},
        {"back++l3 ", 2, HOST_PAD_SELECT, 1u << 7, ""},
        {"up+down+left+right+a+b+y+l+r", 9,
         HOST_PAD_UP | HOST_PAD_DOWN | HOST_PAD_LEFT | HOST_PAD_RIGHT | HOST_PAD_A | HOST_PAD_B | HOST_PAD_Y |
             HOST_PAD_L | HOST_PAD_R,
         0, ""},
        {"start", 1, HOST_PAD_START, 0, ""},
        {"select+select", 1, HOST_PAD_SELECT, 0, ""},
        {"  ++r3  ++r3 ", 1, 0, 1u << 8, ""},
        {"", 0, 0, 0, ""},
        {"select+turbo", -1, HOST_PAD_SELECT, 0, "[t] unknown button \"turbo\" in [Controller] K\n"},
        {"select+abcdefghijklmnopqrstuvwxyz", -1, HOST_PAD_SELECT, 0,
         "[t] unknown button \"abcdefghijklmnopqrstuvw\" in [Controller] K\n"},
        {"select+abcdefghijklmnopqrstuvw", -1, HOST_PAD_SELECT, 0,
         "[t] unknown button \"abcdefghijklmnopqrstuvw\" in [Controller] K\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PadGesture g{};
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(PadGestureParse(c.text, &g, "t", "K"), c.result);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(g.pad_mask, c.pad);
        EXPECT_EQ(g.gamepad_mask, c.gamepad);
    }
}

TEST_F(HostInput, GestureSettingsFallBackOrDisableWithTheirMessages) {
    struct Case {
        const char* configured;
        bool armed;
        uint16_t pad;
        uint32_t gamepad;
        const char* printed;
    };
    const Case cases[] = {
        {"Select+Start+X", true, HOST_PAD_SELECT | HOST_PAD_START | HOST_PAD_X, 0, ""},
        {"SELECT + START", true, HOST_PAD_SELECT | HOST_PAD_START, 0, ""},
        {"", true, HOST_PAD_SELECT, 1u << 8, ""},  // the default
        {"Start", true, HOST_PAD_SELECT, 1u << 8,
         "[rewind] \"start\" is not a usable gesture; using Select+R3\n"},
        {"Select+Jump", true, HOST_PAD_SELECT, 1u << 8,
         "[rewind] unknown button \"jump\" in [Controller] RewindGesture\n"
         "[rewind] \"select+jump\" is not a usable gesture; using Select+R3\n"},
        {"Select+Select", true, HOST_PAD_SELECT, 1u << 8,
         "[rewind] \"select+select\" is not a usable gesture; using Select+R3\n"},
        {"none", false, 0, 0, "[rewind] pad gesture disabled ([Controller] RewindGesture = none)\n"},
        {"NoNe", false, 0, 0, "[rewind] pad gesture disabled ([Controller] RewindGesture = none)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        PadGesture g{};
        g.latched = 1;
        ::testing::internal::CaptureStdout();
        PadGestureConfigure(&g, c.configured, "Select+R3", "rewind", "RewindGesture");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(g.armed, c.armed ? 1 : 0);
        EXPECT_EQ(g.pad_mask, c.pad);
        EXPECT_EQ(g.gamepad_mask, c.gamepad);
        EXPECT_EQ(g.latched, 0);
    }
}

TEST_F(HostInput, AGestureFiresOnceAndAgainOnlyAfterTheChordBroke) {
    configure();
    const int32_t id = attach();
    pump();
    PadGesture g{};
    ::testing::internal::CaptureStdout();
    PadGestureConfigure(&g, "Select+R3", "Select+R3", "rewind", "RewindGesture");
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(PadGestureFire(&g));
    press(id, PLATFORM_GAMEPAD_BUTTON_BACK, true);
    EXPECT_FALSE(PadGestureFire(&g)) << "half the chord";
    press(id, PLATFORM_GAMEPAD_BUTTON_RIGHT_STICK, true);
    EXPECT_TRUE(PadGestureFire(&g));
    for (int pass = 0; pass < 5; pass++) EXPECT_FALSE(PadGestureFire(&g)) << "held: latched";
    press(id, PLATFORM_GAMEPAD_BUTTON_RIGHT_STICK, false);
    EXPECT_FALSE(PadGestureFire(&g));
    press(id, PLATFORM_GAMEPAD_BUTTON_RIGHT_STICK, true);
    EXPECT_TRUE(PadGestureFire(&g)) << "complete again after a break";

    // The pad bits may come from the keyboard and the stick as well; the stick clicks only from
    // the first slot's buttons.
    press(id, PLATFORM_GAMEPAD_BUTTON_BACK, false);
    press(id, PLATFORM_GAMEPAD_BUTTON_RIGHT_STICK, false);
    PadGesture keys{};
    ::testing::internal::CaptureStdout();
    PadGestureConfigure(&keys, "Select+Up", "Select+R3", "t", "K");
    ::testing::internal::GetCapturedStdout();
    g_input_state = HOST_PAD_SELECT;
    EXPECT_FALSE(PadGestureFire(&keys));
    axis(id, PLATFORM_GAMEPAD_AXIS_LEFTY, -32768);
    EXPECT_TRUE(PadGestureFire(&keys));
    // A disabled gesture never fires.
    PadGesture off{};
    ::testing::internal::CaptureStdout();
    PadGestureConfigure(&off, "none", "Select+Up", "t", "K");
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(PadGestureFire(&off));
}

}  // namespace
