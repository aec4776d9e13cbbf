// Guards the settings bridge between the host's configuration and the launcher's block: the
// deadzone and VSync conversions, player sources taken from the wrong keys, an in-game fill that
// starts netplay or the setup wiring or shows the save file, a launcher that opens away from the
// page saying why the last match ended, an aspect choice offered to a game without one or written
// back for it, the player's audio switch overridden, values outside the configuration's ranges
// written through, and a launcher round trip that loses an edited value or one of the host's
// other keys.
#include "host/launcher_bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "config_fixture.h"
#include "host/host_main.h"
#include "host/renderer.h"
#include "host_program_fixture.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "runtime/beam_frame_driver.h"
#include "shell/host_paths.h"

namespace {

int s_lobby_inits = 0;
int s_autowires = 0;

int fake_lobby_init(const char*, const char*, const char* room_file, const char* room_title,
                    int32_t players) {
    s_lobby_inits++;
    EXPECT_STREQ(room_file, "netplay_lan_lobby.txt");
    EXPECT_STREQ(room_title, "Netplay Lobby");
    EXPECT_EQ(players, 2);
    return 1;  // fails: reported once, never tried again
}
void fake_autowire(LauncherSystemDescriptor*, const char* title) {
    s_autowires++;
    EXPECT_STREQ(title, "Bridge Game");
}

class LauncherBridge : public ConfigFixture {
   protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        game_ = DesktopGameDescriptor{};
        game_.display_name = "Bridge Game";
        game_.region = "USA";
        game_.sram_path = "saves/bridge.srm";
        game_.lobby_players = 2;
        game_.game_info = snes_beam_frame_driver_game_info("bridge");
        m_saved_game = g_game;
        m_saved_width = g_snes_width;
        m_saved_height = g_snes_height;
        m_saved_hz = g_simulation_hz;
        ASSERT_TRUE(pellory_desktop_adopt_descriptor(&game_));
        static const char* const drivers[] = {"software"};
        RendererEnumerateFrom(drivers, 1);  // auto, opengl, software
        settings_ = std::make_unique<LauncherSettings>();
        descriptor_ = std::make_unique<LauncherSystemDescriptor>();
        host_launcher_bridge_reset();
        s_lobby_inits = s_autowires = 0;
        static const HostLauncherServices services = {nullptr,         nullptr, fake_autowire, nullptr,
                                                      fake_lobby_init, nullptr, nullptr,       nullptr,
                                                      nullptr,         nullptr, nullptr};
        pellory_desktop_set_launcher_services(&services);
    }
    // The adopted descriptor is this fixture's: the host does not keep it past the test.
    void TearDown() override {
        pellory_desktop_set_launcher_services(nullptr);
        host_launcher_bridge_reset();
        g_game = m_saved_game;
        g_snes_width = m_saved_width;
        g_snes_height = m_saved_height;
        g_simulation_hz = m_saved_hz;
        ConfigFixture::TearDown();
    }
    void fill(int in_game) {
        FillLauncherSettings(settings_.get(), descriptor_.get(), "config.ini", in_game);
    }

    DesktopGameDescriptor game_{};
    const DesktopGameDescriptor* m_saved_game = nullptr;
    int m_saved_width = 0, m_saved_height = 0;
    double m_saved_hz = 0.0;
    std::unique_ptr<LauncherSettings> settings_;
    std::unique_ptr<LauncherSystemDescriptor> descriptor_;
};

TEST(LauncherBridgeConversions, DeadzoneAndVsyncConvertBothWays) {
    const struct {
        int32_t stick, percent, back;
    } deadzones[] = {{3277, 10, 3277}, {0, 0, 0}, {32767, 100, 32767}, {16384, 50, 16384}};
    for (const auto& d : deadzones) {
        SCOPED_TRACE(d.stick);
        EXPECT_EQ(host_deadzone_to_percent(d.stick), d.percent);
        EXPECT_EQ(host_deadzone_from_percent(d.percent), d.back);
    }
    EXPECT_EQ(host_deadzone_from_percent(250), 32767) << "a percentage above 100 is clamped";
    EXPECT_EQ(host_deadzone_from_percent(-5), 0);
    const struct {
        int32_t config, launcher;
        uint8_t back;
    } vsyncs[] = {{0, 2, 0}, {1, 1, 1}, {2, 3, 2}, {7, 1, 1}};
    for (const auto& v : vsyncs) {
        SCOPED_TRACE(v.config);
        EXPECT_EQ(host_vsync_to_launcher(v.config), v.launcher);
        EXPECT_EQ(host_vsync_from_launcher(v.launcher), v.back);
    }
    EXPECT_EQ(host_vsync_from_launcher(0), 1) << "an unknown launcher value is on";
}

TEST_F(LauncherBridge, PlayerSourcesComeFromTheGamepadSwitchesWhenConfigNamesNone) {
    const struct {
        const char* text;
        int32_t p1, p2;
    } cases[] = {
        {"[GamepadMap]\nEnableGamepad1 = false\nEnableGamepad2 = true\n", 1, 2},
        {"[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = false\n", 2, 0},
        {"[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = true\n[Controller]\nSourceP1 = 0\nSourceP2 = "
         "1\n",
         0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ConfigReset();
        write("config.ini", c.text);
        parse();
        fill(0);
        EXPECT_EQ(settings_->player_source[0], c.p1);
        EXPECT_EQ(settings_->player_source[1], c.p2);
    }
}

TEST_F(LauncherBridge, FillBuildsTheBlockAndTheDescriptor) {
    write(
        "config.ini",
        "[Graphics]\nWindowScale = 0\nVSync = adaptive\nDisplayAspect = 8:7\n[GamepadMap]\nGamepadDeadzone = "
        "3277\n[Sound]\nVolume = 35\n");
    parse();
    fill(0);
    EXPECT_EQ(settings_->window_scale, 2) << "scale 0 is offered as 2";
    EXPECT_EQ(settings_->vsync_mode, 3);
    EXPECT_EQ(settings_->deadzone_pct[0], 10);
    EXPECT_EQ(settings_->deadzone_pct[1], 10);
    EXPECT_EQ(settings_->volume, 35);
    EXPECT_STREQ(descriptor_->console_name, "SUPER NINTENDO");
    EXPECT_STREQ(descriptor_->region_label, "(USA)");
    EXPECT_STREQ(descriptor_->sram_path, "saves/bridge.srm");
    EXPECT_EQ(descriptor_->max_players, 2);
    EXPECT_EQ(descriptor_->renderer_count, 3);
    EXPECT_EQ(descriptor_->netplay_enabled, 1);
    EXPECT_EQ(s_autowires, 1);
    // The launcher edits the keyboard bindings the game reads, beside the program, whatever the
    // working folder (it used to write keybinds.ini into the working folder).
    char exe[1024];
    ASSERT_TRUE(pellory_exe_path(exe, sizeof exe));
    ASSERT_NE(descriptor_->keybinds_path, nullptr);
    EXPECT_EQ(std::string(descriptor_->keybinds_path),
              std::filesystem::path(exe).parent_path().string() + "/keybinds.ini");
    // No aspect choice for a game that offers none.
    EXPECT_EQ(descriptor_->aspect_count, 0);
    EXPECT_EQ(descriptor_->aspect_labels, nullptr);
    // The netplay host is tried once per process, failure or not.
    ::testing::internal::CaptureStderr();
    fill(0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s_lobby_inits, 1);
    EXPECT_EQ(err.find("snes_host_lobby_init failed"), std::string::npos) << "reported the first time only";

    game_.display_aspect_offered = 1;
    fill(0);
    EXPECT_EQ(descriptor_->aspect_count, 3);
    EXPECT_EQ(descriptor_->aspect_builtin, 1);
    EXPECT_STREQ(descriptor_->aspect_labels[1], "8:7 (Square pixels)");
    EXPECT_EQ(settings_->display_aspect, 1);
}

TEST_F(LauncherBridge, AnInGameFillHidesTheSaveFileAndWiresNothing) {
    write("config.ini", "[General]\nSkipLauncher = 1\n");
    parse();
    fill(1);
    EXPECT_EQ(descriptor_->sram_path, nullptr);
    EXPECT_EQ(descriptor_->in_game, 1);
    EXPECT_EQ(descriptor_->netplay_enabled, 0);
    EXPECT_EQ(descriptor_->netplay_callbacks, nullptr);
    EXPECT_EQ(s_lobby_inits, 0);
    EXPECT_EQ(s_autowires, 0);
    EXPECT_EQ(settings_->skip_launcher, 1);
}

// After a match the program starts again into its launcher, and the netplay host holds why the
// match ended; the launcher opened on its main page, so the player read it only on opening
// Netplay. Where there is such a code the launcher opens on its Netplay page, which says it.
// Regression: after a LAN match that page opened on online play, where the LAN room cannot be
// joined again; it opens on LAN / Direct IP.
TEST_F(LauncherBridge, ACodeToSayOpensTheLauncherOnTheNetplayPageInTheMatchsMode) {
    static VantrelLauncherCNetplayCallbacks s_table{};
    static bool s_table_given = false;
    static int s_pending = 0;
    static int s_lan = 0;
    static const HostLauncherServices services = {
        nullptr,
        nullptr,
        fake_autowire,
        nullptr,
        nullptr,
        [] {
            return s_table_given ? static_cast<const VantrelLauncherCNetplayCallbacks*>(&s_table) : nullptr;
        },
        nullptr,
        nullptr,
        nullptr,
        [] { return s_pending; },
        [] { return s_lan; }};
    pellory_desktop_set_launcher_services(&services);
    struct Case {
        const char* what;
        int pending;
        bool table;
        int in_game;
        int lan;
        int32_t opens_netplay;
        int view;
        int mode;  // np_mode: 1 LAN / Direct IP, 0 as the page chooses (online)
    } const cases[] = {
        {"why the match ended", 1, true, 0, 0, 1, LAUNCHER_VIEW_NETPLAY, 0},
        {"why the LAN match ended", 1, true, 0, 1, 1, LAUNCHER_VIEW_NETPLAY, 1},
        {"nothing to say", 0, true, 0, 0, 0, LAUNCHER_VIEW_DASHBOARD, 0},
        {"nothing to say after a LAN match", 0, true, 0, 1, 0, LAUNCHER_VIEW_DASHBOARD, 0},
        {"no netplay host", 1, false, 0, 1, 0, LAUNCHER_VIEW_DASHBOARD, 0},
        {"over the running game", 1, true, 1, 1, 0, LAUNCHER_VIEW_DASHBOARD, 0},
    };
    parse();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_pending = c.pending;
        s_table_given = c.table;
        s_lan = c.lan;
        fill(c.in_game);
        EXPECT_EQ(descriptor_->open_netplay_at_start, c.opens_netplay);
        auto model = std::make_unique<LauncherModel>();
        launcher_model_init(model.get(), settings_.get(), descriptor_.get(), nullptr);
        EXPECT_EQ(model->view, c.view);
        EXPECT_EQ(model->np_mode, c.mode);
    }
}

// The launcher's save panel showed, imported over and cleared one save file whatever ROM was
// chosen. A program that names no game keeps each ROM's saves apart and tells the launcher how to
// find the chosen ROM's own; one that names a game keeps its single save file, whichever ROM is
// chosen; over a running game there is no save panel at all.
TEST_F(LauncherBridge, TheSaveFileShownIsTheChosenRomsOwnOnlyWhereNoGameIsNamed) {
    parse();
    // Two ROMs of 2 and 8 KiB of SRAM, and a save of 2 KiB that no ROM is named for yet: A's run
    // would take the shared folder with it, C's keeps its saves in a folder of its own.
    const std::string rom_a = pellory_test_rom_path("save_keeper_a");
    const std::string rom_c = pellory_test_rom_path("save_keeper_c");
    const std::string own_c = host_program::own_save_folder("save_keeper_c") + "/save.srm";
    write("import.srm", "IMPORTED");
    struct Case {
        const char* what;
        uint8_t named;
        int in_game;
        LauncherRomSaveFileFn finder;
        const char* sram_path;  // the descriptor's
        std::string shown_a, shown_c;
    };
    const Case cases[] = {
        {"a game named", 1, 0, nullptr, "saves/bridge.srm", "saves/bridge.srm", "saves/bridge.srm"},
        {"no game named", 0, 0, host_launcher_rom_save_file, "saves/bridge.srm", "saves/save.srm", own_c},
        {"over the running game", 0, 1, nullptr, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("saves"));
        std::filesystem::create_directories(path("saves"));
        write("saves/save.srm", std::string(2048, 's'));
        g_rom_identity_ok = c.named;
        fill(c.in_game);
        g_rom_identity_ok = 0;
        EXPECT_EQ(descriptor_->rom_save_file, c.finder);
        EXPECT_STREQ(descriptor_->sram_path, c.sram_path);

        auto model = std::make_unique<LauncherModel>();
        launcher_model_init(model.get(), settings_.get(), descriptor_.get(), rom_a.c_str());
        EXPECT_EQ(launcher_model_sram_path(model.get()), c.shown_a);
        launcher_model_set_rom(model.get(), rom_c.c_str());
        EXPECT_EQ(launcher_model_sram_path(model.get()), c.shown_c);
        EXPECT_FALSE(std::filesystem::exists(path("saves/rom.sha256"))) << "asking takes nothing";
        if (!c.named) {
            EXPECT_EQ(descriptor_->rom_sram_size, nullptr);
            continue;
        }
        // The named game's one save takes the import, as it always did, when the chosen ROM's
        // cartridge holds as much SRAM; a file of another size is refused, as its run would not
        // load it.
        EXPECT_EQ(descriptor_->rom_sram_size, host_launcher_rom_sram_size);
        launcher_model_import_sram(model.get(), path("import.srm").c_str());
        EXPECT_STREQ(model->sram_import_error,
                     "import.srm holds 8 bytes; this game's battery save holds 8192");
        EXPECT_FALSE(std::filesystem::exists(path("saves/bridge.srm")));
        write("import.srm", std::string(8192, 'i'));
        launcher_model_import_sram(model.get(), path("import.srm").c_str());
        EXPECT_STREQ(model->sram_import_error, "");
        EXPECT_EQ(read("saves/bridge.srm"), std::string(8192, 'i'));
        EXPECT_FALSE(std::filesystem::exists(path("saves/rom.sha256")));
        write("import.srm", "IMPORTED");
    }
}

TEST_F(LauncherBridge, ApplyKeepsTheAudioSwitchAndClampsOutOfRangeValues) {
    write("config.ini", "[Graphics]\nDisplayAspect = 8:7\n[Sound]\nEnableAudio = 1\n");
    parse();
    fill(0);
    settings_->enable_audio = 0;
    settings_->window_scale = 0;
    settings_->fullscreen = 9;
    settings_->volume = 400;
    settings_->audio_freq = 1000;
    settings_->player_source[0] = 7;
    settings_->deadzone_pct[0] = 300;
    settings_->run_ahead = -3;
    settings_->display_aspect = 2;  // the game offers no aspect: not written back
    ApplyLauncherSettings(settings_.get(), "config.ini");
    EXPECT_EQ(g_config.enable_audio, 0) << "the player's choice stands";
    EXPECT_EQ(g_config.window_scale, 2);
    EXPECT_EQ(g_config.fullscreen, 2);
    EXPECT_EQ(g_config.volume, 100);
    EXPECT_EQ(g_config.audio_freq, 11025);
    EXPECT_EQ(g_config.source_p1, 2u);
    EXPECT_EQ(g_config.enable_gamepad1, 1);
    EXPECT_EQ(g_config.gamepad_deadzone, 32767);
    EXPECT_EQ(g_config.run_ahead, 0);
    EXPECT_EQ(g_config.display_aspect, 1);
    ConfigReset();
    parse();
    EXPECT_EQ(g_config.enable_audio, 0) << read("config.ini");
    EXPECT_EQ(g_config.display_aspect, 1) << read("config.ini");
}

// config.ini → Fill → the launcher's edits saved by the launcher → Apply → config.ini → read
// again: every edited value arrives, and the host's other keys and lines stay as they were.
TEST_F(LauncherBridge, EveryLauncherKeyRoundTripsThroughConfigIni) {
    game_.rewind_keys = 1;
    game_.display_aspect_offered = 1;
    game_.shader_presets_offered = 1;
    ConfigEnableRewindKeys();
    write("config.ini",
          "# my settings\n[General]\nAutosave = 1\nSkipLauncher = 0\nEnableLog = 1\nRunAhead = 0\n"
          "[Graphics]\nWindowScale = 3\nFullscreen = 0\nIgnoreAspectRatio = 0\nLinearFiltering = 0\n"
          "OutputMethod = SDL\nDisplayAspect = 4:3\nFrameBlend = 0\nVSync = 1\nNoSpriteLimits = 1\n"
          "[Sound]\nEnableAudio = 1\nAudioFreq = 44100\nVolume = 80\n"
          "[Controller]\nSourceP1 = 1\nSourceP2 = 0\n"
          "[GamepadMap]\nGamepadDeadzone = 3277\n[Rewind]\nEnabled = 1\nDepth = 60\nInterval = 6\n"
          "[KeyMap]\nReset = Ctrl+R\n");
    ConfigEnableRewindKeys();
    parse();
    fill(0);
    const LauncherSettings baseline = *settings_;
    LauncherSettings edited = *settings_;
    edited.window_scale = 4;
    edited.fullscreen = 1;
    edited.ignore_aspect_ratio = 1;
    edited.linear_filtering = 1;
    edited.output_method = 2;
    edited.renderer_index = 1;  // OpenGL
    std::snprintf(edited.renderer_id, sizeof edited.renderer_id, "opengl");
    std::snprintf(edited.shader_path, sizeof edited.shader_path, "shaders/crt.glslp");
    edited.display_aspect = 2;
    edited.frame_blend = 1;
    edited.vsync_mode = 2;
    edited.enable_audio = 0;
    edited.audio_freq = 32000;
    edited.volume = 45;
    edited.skip_launcher = 1;
    edited.enable_log = 0;
    edited.run_ahead = 2;
    edited.rewind_enabled = 0;
    edited.rewind_depth = 120;
    edited.rewind_interval = 3;
    edited.player_source[0] = 2;
    edited.player_source[1] = 1;
    edited.deadzone_pct[0] = 25;
    ASSERT_GT(launcher_settings_save(&edited, &baseline, descriptor_.get()), 0);
    ApplyLauncherSettings(&edited, "config.ini");

    const std::string text = read("config.ini");
    ConfigReset();
    ConfigEnableRewindKeys();
    parse();
    const Config& c = g_config;
    EXPECT_EQ(c.window_scale, 4) << text;
    EXPECT_EQ(c.fullscreen, 1) << text;
    EXPECT_EQ(c.ignore_aspect_ratio, 1) << text;
    EXPECT_EQ(c.linear_filtering, 1) << text;
    EXPECT_EQ(c.output_method, 2) << text;
    EXPECT_STREQ(c.renderer, "opengl") << text;
    ASSERT_NE(c.shader, nullptr) << text;
    EXPECT_STREQ(c.shader, "shaders/crt.glslp");
    EXPECT_EQ(c.display_aspect, 2) << text;
    EXPECT_EQ(c.frame_blend, 1) << text;
    EXPECT_EQ(c.vsync, 0) << text;
    EXPECT_EQ(c.enable_audio, 0) << text;
    EXPECT_EQ(c.audio_freq, 32000) << text;
    EXPECT_EQ(c.volume, 45) << text;
    EXPECT_EQ(c.skip_launcher, 1) << text;
    EXPECT_EQ(c.enable_log, 0) << text;
    EXPECT_EQ(c.run_ahead, 2) << text;
    EXPECT_EQ(c.rewind_enabled, 0) << text;
    EXPECT_EQ(c.rewind_depth, 120) << text;
    EXPECT_EQ(c.rewind_interval, 3) << text;
    EXPECT_EQ(c.source_p1, 2u) << text;
    EXPECT_EQ(c.source_p2, 1u) << text;
    EXPECT_EQ(c.enable_gamepad1, 1) << text;
    EXPECT_EQ(c.gamepad_deadzone, host_deadzone_from_percent(25)) << text;
    // The host's other keys and lines.
    EXPECT_EQ(c.autosave, 1) << text;
    EXPECT_EQ(c.no_sprite_limits, 1) << text;
    EXPECT_NE(text.find("# my settings"), std::string::npos) << text;
    EXPECT_NE(text.find("Reset = Ctrl+R"), std::string::npos) << text;
}

}  // namespace
