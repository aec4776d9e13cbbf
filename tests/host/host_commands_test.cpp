// Guards the hotkey commands, run without a window, against a release that acts where only the
// press may, pad commands on the wrong bit, volume and gain off their rounding, screenshots
// closer than the limit, the renderer toggle forgetting the widescreen area, a netplay session
// letting through what would split the peers, and an automatic key repeat toggling, loading or
// resetting again and again.
#include "host/host_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config_fixture.h"
#include "core/rtl_services.h"
#include "host/host_audio.h"
#include "host/host_main.h"
#include "host/osd.h"
#include "platform/platform_sdl.h"
#include "runtime/common_rtl.h"
#include "sdl_window_fixture.h"

namespace {

constexpr uint32_t kP2 = HOST_PAD_PLAYER2_SHIFT;

const RtlGameInfo kInfo = {};
int s_state_changes = 0;
void count_state_change(void) {
    s_state_changes++;
}
double s_now = 0;
double test_clock(void) {
    return s_now;
}
int32_t answer_host(void) {
    return 1;
}
std::vector<int> s_r_observer;
void r_observer(int pressed, uint64_t) {
    s_r_observer.push_back(pressed);
}

class HostCommands : public ConfigFixture {
   protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        game_.display_name = "Commands";
        game_.game_info = &kInfo;
        game_.after_state_change = count_state_change;
        game_.in_game_launcher = 1;
        g_game = &game_;
        write("config.ini", kDefaultConfigIniContent);
        parse();
        reset_globals();
        host_commands_set_clock(test_clock);
    }
    void TearDown() override {
        reset_globals();
        snes_osd_reset();  // the toasts, volume bar and status the commands showed
        host_commands_set_clock(nullptr);
        host_commands_set_netplay_host_query(nullptr);
        g_host_r_key_observer = nullptr;
        g_game = nullptr;
        ConfigFixture::TearDown();
    }
    static void reset_globals() {
        g_input_state = 0;
        g_turbo = g_paused = 0;
        g_netplay_session = 0;
        g_netplay_exit_request = 0;
        g_savestate_menu_hotkey = g_rewind_hotkey = g_open_launcher_hotkey = 0;
        g_volume_changed = g_fullscreen_changed = 0;
        g_ppu_render_flags = 0;
        g_new_ppu = 0;
        g_ws_active = 0;
        g_reset_clock = 0;
        g_win_flags = HOST_WIN_RESIZABLE;
        g_cursor = 1;
        s_state_changes = 0;
        s_now = 0;
        s_r_observer.clear();
        host_commands_reset_screenshot_limit();
    }

    // What a command did, in the facts the tests compare.
    struct Facts {
        uint32_t input;
        uint8_t turbo, paused, menu, rewind, launcher, volume_changed, fullscreen_changed;
        int volume, state_changes;
        uint32_t ppu_flags, win_flags;
        std::string out, err;
        bool operator==(const Facts& o) const {
            return input == o.input && turbo == o.turbo && paused == o.paused && menu == o.menu &&
                   rewind == o.rewind && launcher == o.launcher && volume_changed == o.volume_changed &&
                   fullscreen_changed == o.fullscreen_changed && volume == o.volume &&
                   state_changes == o.state_changes && ppu_flags == o.ppu_flags && win_flags == o.win_flags &&
                   out == o.out && err == o.err;
        }
    };
    static Facts facts(const std::string& out = "", const std::string& err = "") {
        return {g_input_state,
                g_turbo,
                g_paused,
                g_savestate_menu_hotkey,
                g_rewind_hotkey,
                g_open_launcher_hotkey,
                g_volume_changed,
                g_fullscreen_changed,
                g_config.volume,
                s_state_changes,
                g_ppu_render_flags,
                g_win_flags,
                out,
                err};
    }
    // Runs the command and answers the facts after it, with what it printed.
    static Facts run(unsigned command, bool pressed) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        HandleCommand(command, pressed);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string out = ::testing::internal::GetCapturedStdout();
        return facts(out, err);
    }
    static Facts key(uint32_t keycode, uint16_t mod, bool down, bool repeat, int scancode = 0) {
        PlatformSdlKeyboardEvent k{};
        k.scancode = scancode;
        k.key = keycode;
        k.mod = mod;
        k.down = down;
        k.repeat = repeat;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        host_handle_key_event(k);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string out = ::testing::internal::GetCapturedStdout();
        return facts(out, err);
    }

    DesktopGameDescriptor game_{};
};

TEST_F(HostCommands, PadCommandsSetAndClearTheirBitOnPressAndRelease) {
    // Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
    const uint32_t kBits[12] = {HOST_PAD_UP,     HOST_PAD_DOWN,  HOST_PAD_LEFT, HOST_PAD_RIGHT,
                                HOST_PAD_SELECT, HOST_PAD_START, HOST_PAD_A,    HOST_PAD_B,
                                HOST_PAD_X,      HOST_PAD_Y,     HOST_PAD_L,    HOST_PAD_R};
    for (unsigned command = 1; command <= 24; command++) {
        SCOPED_TRACE(command);
        const uint32_t bit = command <= 12 ? kBits[command - 1] : kBits[command - 13] << kP2;
        g_input_state = HOST_PAD_PLAYER1_PRESENT;  // other bits stay as they are
        EXPECT_EQ(run(command, true).input, HOST_PAD_PLAYER1_PRESENT | bit);
        EXPECT_EQ(run(command, true).input, HOST_PAD_PLAYER1_PRESENT | bit) << "a level, not a toggle";
        EXPECT_EQ(run(command, false).input, HOST_PAD_PLAYER1_PRESENT);
        EXPECT_EQ(host_command_pad_bit(command), bit);
    }
    EXPECT_EQ(host_command_pad_bit(0), 0u);
    EXPECT_EQ(host_command_pad_bit(25), 0u);
}

TEST_F(HostCommands, CommandsFrom25UpIgnoreTheReleaseAndTurboFollowsTheKey) {
    EXPECT_EQ(run(kKeys_Turbo, true).turbo, 1);
    EXPECT_EQ(run(kKeys_Turbo, false).turbo, 0);

    const Facts before = facts();
    const unsigned kPressOnly[] = {kKeys_Load,
                                   kKeys_Save + 3,
                                   kKeys_Fullscreen,
                                   kKeys_Reset,
                                   kKeys_Pause,
                                   kKeys_PauseDimmed,
                                   kKeys_WindowBigger,
                                   kKeys_WindowSmaller,
                                   kKeys_DisplayPerf,
                                   kKeys_ToggleRenderer,
                                   kKeys_ToggleWidescreen,
                                   kKeys_VolumeUp,
                                   kKeys_VolumeDown,
                                   kKeys_SaveStateMenu,
                                   kKeys_Rewind,
                                   kKeys_Screenshot,
                                   kKeys_OpenLauncher,
                                   kKeys_Total,
                                   0,
                                   500};
    for (unsigned command : kPressOnly) EXPECT_EQ(run(command, false), before) << command;

    // And what their presses do.
    EXPECT_EQ(run(kKeys_Pause, true).paused, 1);
    EXPECT_EQ(run(kKeys_PauseDimmed, true).paused, 0) << "without a renderer it only toggles";
    EXPECT_EQ(run(kKeys_SaveStateMenu, true).menu, 1);
    EXPECT_EQ(run(kKeys_Rewind, true).rewind, 1);
    EXPECT_EQ(run(kKeys_OpenLauncher, true).launcher, 1);
    EXPECT_EQ(run(kKeys_ToggleWidescreen, true).out,
              "Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
    const Facts full = run(kKeys_Fullscreen, true);
    EXPECT_EQ(full.win_flags, HOST_WIN_RESIZABLE | HOST_WIN_FULLSCREEN);
    EXPECT_EQ(full.fullscreen_changed, 1);
    EXPECT_EQ(g_config.fullscreen, 1);
    EXPECT_EQ(g_cursor, 0);
    EXPECT_EQ(run(kKeys_Fullscreen, true).win_flags, HOST_WIN_RESIZABLE);
    EXPECT_EQ(g_config.fullscreen, 0);
    EXPECT_EQ(g_cursor, 1);

    // A reset and a load are followed by the state-change follow-up.
    const uint64_t generation = RtlStateGeneration();
    g_reset_clock = 0;
    const Facts reset = run(kKeys_Reset, true);
    EXPECT_EQ(reset.state_changes, 1);
    EXPECT_EQ(RtlStateGeneration(), generation + 1);
    EXPECT_EQ(g_reset_clock, 1);
    g_reset_clock = 0;
    const Facts load = run(kKeys_Load + 2, true);
    EXPECT_EQ(load.state_changes, 2);
    EXPECT_NE(load.out.find("*** Loading slot 2"), std::string::npos) << load.out;
    EXPECT_EQ(g_reset_clock, 1);
    const Facts save = run(kKeys_Save + 19, true);
    EXPECT_EQ(save.state_changes, 2) << "a save changes no state";
    EXPECT_NE(save.out.find("*** Saving slot 19"), std::string::npos) << save.out;
    // Both say how they went on the screen (they were silent): without a machine the save fails,
    // and slot 2 holds nothing to load. A slot file that does not load is a failed load.
    EXPECT_STREQ(snes_osd_message(), "Slot 19 save failed");
    run(kKeys_Load + 2, true);
    EXPECT_STREQ(snes_osd_message(), "Slot 2 empty");
    char slot_file[256];
    ASSERT_GE(RtlSaveSlotPath(3, slot_file, sizeof slot_file), 0);
    RtlEnsureSaveDir();
    FILE* f = std::fopen(slot_file, "wb");
    ASSERT_NE(f, nullptr) << slot_file;
    std::fputs("not a state", f);
    std::fclose(f);
    g_paused = 1;
    run(kKeys_Load + 3, true);
    EXPECT_STREQ(snes_osd_message(), "Slot 3 load failed");
    EXPECT_EQ(g_paused_preview, 0) << "nothing new to show";
    g_paused = 0;

    // The launcher request needs a game that offers it.
    g_open_launcher_hotkey = 0;
    game_.in_game_launcher = 0;
    EXPECT_EQ(run(kKeys_OpenLauncher, true).launcher, 0);
}

TEST_F(HostCommands, VolumeStepsClampAndSetTheGain) {
    struct Case {
        int start;
        unsigned command;
        int volume, gain;
    };
    const Case cases[] = {
        {98, kKeys_VolumeUp, 100, 128}, {100, kKeys_VolumeUp, 100, 128}, {3, kKeys_VolumeDown, 0, 0},
        {0, kKeys_VolumeDown, 0, 0},    {45, kKeys_VolumeUp, 50, 64},    {55, kKeys_VolumeDown, 50, 64},
        {7, kKeys_VolumeUp, 12, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        g_config.volume = c.start;
        g_volume_changed = 0;
        const Facts f = run(c.command, true);
        EXPECT_EQ(f.volume, c.volume);
        EXPECT_EQ(g_sdl_audio_mixer_volume.load(), c.gain);
        EXPECT_EQ(f.volume_changed, 1);
    }
}

TEST_F(HostCommands, ScreenshotsCloserThanHalfASecondAreDropped) {
    const std::string kNeedsGl =
        "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n";
    struct Step {
        double at;
        bool accepted;
    };
    const Step steps[] = {{10.0, true}, {10.3, false}, {10.49, false},
                          {10.6, true}, {10.9, false}, {11.2, true}};
    g_config.output_method = 0;  // every accepted request says what it needs
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        s_now = s.at;
        EXPECT_EQ(run(kKeys_Screenshot, true).err, s.accepted ? kNeedsGl : "");
    }
}

TEST_F(HostCommands, ToggleRendererFlipsTheRendererBitAndKeepsTheNewPpuForWidescreen) {
    struct Case {
        uint8_t ws_active;
        uint32_t flags_before;
        uint32_t flags_after;
        uint8_t new_ppu;
        const char* printed;
    };
    const Case cases[] = {
        {0, 0x0, 0x1, 1, "New renderer = 1\n"},
        {0, 0x9, 0x8, 0, "New renderer = 0\n"},  // the sprite-limit bit stays
        {1, 0x1, 0x0, 1, "New renderer = 0\n"},
        {1, 0x8, 0x9, 1, "New renderer = 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags_before);
        g_ws_active = c.ws_active;
        g_ppu_render_flags = c.flags_before;
        g_new_ppu = 7;
        const Facts f = run(kKeys_ToggleRenderer, true);
        EXPECT_EQ(f.ppu_flags, c.flags_after);
        EXPECT_EQ(g_new_ppu, c.new_ppu);
        EXPECT_EQ(f.out, c.printed);
    }
}

TEST_F(HostCommands, ANetplaySessionLetsThroughOnlyWhatKeepsThePeersTogether) {
    g_netplay_session = 1;
    g_config.volume = 50;
    g_config.output_method = 0;
    struct Case {
        unsigned command;
        bool acts;
    };
    const Case cases[] = {
        {kKeys_Load, false},           {kKeys_Save, false},
        {kKeys_Reset, false},          {kKeys_Pause, false},
        {kKeys_PauseDimmed, false},    {kKeys_Turbo, false},
        {kKeys_ToggleRenderer, false}, {kKeys_ToggleWidescreen, false},
        {kKeys_Rewind, false},         {kKeys_OpenLauncher, false},
        {kKeys_SaveStateMenu, false},  // this peer is a guest
        {kKeys_VolumeUp, true},        {kKeys_VolumeDown, true},
        {kKeys_Fullscreen, true},      {kKeys_Screenshot, true},
        {kKeys_Controls + 6, true},    {kKeys_ControlsP2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Facts before = facts();
        const Facts after = run(c.command, true);
        EXPECT_EQ(after == before, !c.acts);
        run(c.command, false);
    }
    EXPECT_EQ(g_config.volume, 50);
    EXPECT_EQ(g_input_state, 0u);

    // The session's host may open the shared save-state menu.
    host_commands_set_netplay_host_query(answer_host);
    EXPECT_EQ(run(kKeys_SaveStateMenu, true).menu, 1);
    EXPECT_EQ(run(kKeys_Load, true).state_changes, 0) << "not even the host loads alone";
}

TEST_F(HostCommands, AKeyRepeatRunsOnlyTheStepCommandsAgain) {
    constexpr uint32_t kP = 'p', kR = 'r', kTab = 0x09;
    constexpr uint16_t kShift = HOST_KMOD_LSHIFT, kCtrl = HOST_KMOD_LCTRL;
    g_config.volume = 50;
    // Shift+P (Pause) held: one toggle, however long the flood of repeats.
    key(kP, kShift, true, false);
    for (int i = 0; i < 2000; i++) key(kP, kShift, true, true);
    EXPECT_EQ(key(kP, kShift, false, false).paused, 1);
    // P (PauseDimmed) likewise.
    key(kP, 0, true, false);
    for (int i = 0; i < 50; i++) key(kP, 0, true, true);
    EXPECT_EQ(key(kP, 0, false, false).paused, 0);
    // F1 (Load slot 0) and Ctrl+R (Reset): one follow-up each.
    key(key_f(1), 0, true, false);
    for (int i = 0; i < 50; i++) key(key_f(1), 0, true, true);
    EXPECT_EQ(key(key_f(1), 0, false, false).state_changes, 1);
    key(kR, kCtrl, true, false);
    for (int i = 0; i < 50; i++) key(kR, kCtrl, true, true);
    EXPECT_EQ(key(kR, kCtrl, false, false).state_changes, 2);
    // Tab (Turbo) stays on through the repeats and ends with the key.
    key(kTab, 0, true, false);
    EXPECT_EQ(key(kTab, 0, true, true).turbo, 1);
    EXPECT_EQ(key(kTab, 0, false, false).turbo, 0);
    // F11 (SaveStateMenu) raised once; served, a repeat does not raise it again.
    key(key_f(11), 0, true, false);
    g_savestate_menu_hotkey = 0;
    EXPECT_EQ(key(key_f(11), 0, true, true).menu, 0);
    // Keypad + (VolumeUp) keeps stepping while held, up to its end.
    key(kKeyKeypadPlus, 0, true, false);
    EXPECT_EQ(key(kKeyKeypadPlus, 0, true, true).volume, 60);
    for (int i = 0; i < 2000; i++) key(kKeyKeypadPlus, 0, true, true);
    EXPECT_EQ(key(kKeyKeypadPlus, 0, false, false).volume, 100);
    key(kKeyKeypadMinus, 0, true, false);
    EXPECT_EQ(key(kKeyKeypadMinus, 0, true, true).volume, 90);

    for (unsigned command = 1; command < kKeys_Total; command++) {
        const bool steps = command <= 24 || command == kKeys_VolumeUp || command == kKeys_VolumeDown ||
                           command == kKeys_WindowBigger || command == kKeys_WindowSmaller;
        EXPECT_EQ(host_command_repeats(command), steps) << command;
    }
}

TEST_F(HostCommands, TheRKeyObserverSeesEveryRKeyAndEscapeEndsOnlyASession) {
    g_host_r_key_observer = r_observer;
    const int kScanR = platform_sdl_get_scancode_from_name("R");
    key('r', 0, true, false, kScanR);
    key('r', 0, true, true, kScanR);
    key('r', 0, false, false, kScanR);
    key('t', 0, true, false, platform_sdl_get_scancode_from_name("T"));
    EXPECT_EQ(s_r_observer, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(g_ppu_render_flags, 1u) << "R itself is ToggleRenderer, once";

    // Escape bound to a command the session would allow: in a session it only asks to leave.
    write("config.ini", std::string(kDefaultConfigIniContent) + "[KeyMap]\nVolumeDown = Escape\n");
    parse();
    g_config.volume = 50;
    g_netplay_session = 1;
    EXPECT_EQ(key(0x1B, 0, true, false).volume, 50);
    EXPECT_EQ(g_netplay_exit_request, 1);
    g_netplay_session = 0;
    EXPECT_EQ(key(0x1B, 0, true, false).volume, 45);
}

// PauseDimmed over the SDL 2D renderer: the last frame under black of alpha 159, whatever the
// target held after the last present.
using PauseDimmedOverSdl = SdlWindowFixture;

TEST_P(PauseDimmedOverSdl, TheLastFrameIsShownDimmed) {
    if (!open_window(64, 48)) return;
    uint8_t* pixels = nullptr;
    int32_t pitch = 0;
    g_renderer_funcs.BeginDraw(64, 48, &pixels, &pitch);
    ASSERT_NE(pixels, nullptr);
    for (int y = 0; y < 48; y++) {
        auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * pitch);
        for (int x = 0; x < 64; x++) row[x] = 0xFFFFFFFFu;
    }
    g_renderer_funcs.EndDraw();
    // The target holds something else now, as a driver may leave it after a present.
    SDL_Renderer* r = SdlRenderer_Get();
    platform_sdl_set_render_draw_color(r, 255, 0, 0, 255);
    platform_sdl_render_clear(r);
    ASSERT_TRUE(host_draw_pause_dim());
    std::vector<uint32_t> shown(64 * 48);
    ASSERT_TRUE(platform_sdl_render_read_pixels(r, shown.data(), 64 * 4)) << platform_sdl_get_error();
    // White under black of alpha 159 of 255: 255 × 96 / 255 = 96 in each channel; the border
    // around the fitted frame stays black, and nothing of the red is left.
    const uint32_t middle = shown[24 * 64 + 32];
    for (int shift : {0, 8, 16})
        EXPECT_NEAR(static_cast<int>((middle >> shift) & 0xFF), 96, 1) << std::hex << middle;
    for (uint32_t p : shown) {
        const uint32_t c = p & 0xFFFFFFu;
        EXPECT_TRUE(c == 0 || c == (middle & 0xFFFFFFu)) << std::hex << p;
        if (c != 0 && c != (middle & 0xFFFFFFu)) break;
    }
    // Through the command: pausing presents it, resuming draws nothing.
    g_paused = 0;
    HandleCommand(kKeys_PauseDimmed, true);
    EXPECT_EQ(g_paused, 1);
    HandleCommand(kKeys_PauseDimmed, true);
    EXPECT_EQ(g_paused, 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, PauseDimmedOverSdl, ::testing::Values("software", "opengl"),
                         sdl_driver_name);

}  // namespace
