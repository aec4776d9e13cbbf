// Guards against settings read wrongly from config.ini: a changed default file, a key stored in
// the wrong field or range, bindings that land on the wrong command, and reader inputs (includes,
// huge binding lists, unreadable files) that loop, end the program or lose the defaults.
#include "host/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config_fixture.h"

namespace {

// ---- The default file -------------------------------------------------------------------------

TEST(ConfigDefaultText, IsExactlyTheShippedFile) {
    // One string per line of the file, without its line end; the loop below puts a newline after
    // each, the last one included. A change to the default file therefore has to be made here too,
    // and the size and offset checks further down move with it.
    const std::vector<std::string> lines = {
        "[General]",
        "# Automatically save state on quit and reload on start",
        "Autosave = 0",
        "",
        "# Disable the SDL_Delay that happens each frame (slightly better",
        "# perf if your display is set to exactly 60hz)",
        "DisableFrameDelay = 0",
        "",
        "[Graphics]",
        "# Window size (Auto or WidthxHeight)",
        "WindowSize = Auto",
        "",
        "# Fullscreen mode (0=windowed, 1=desktop fullscreen, 2=fullscreen w/mode change)",
        "Fullscreen = 0",
        "",
        "# Window scale (1=100%, 2=200%, 3=300%, etc.)",
        "WindowScale = 3",
        "",
        "# Use the optimized SNES PPU implementation",
        "NewRenderer = 1",
        "",
        "# Don't keep the aspect ratio",
        "IgnoreAspectRatio = 0",
        "",
        "# Remove the sprite limits per scan line",
        "NoSpriteLimits = 1",
        "",
        "[Sound]",
        "EnableAudio = 1",
        "# 0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar.",
        "Volume = 100",
        "AudioFreq = 32000",
        "AudioChannels = 2",
        "AudioSamples = 512",
        "",
        "[KeyMap]",
        "# This section is for system-level shortcuts (save/load state,",
        "# fullscreen, pause, etc.). The 12 SNES controller buttons live",
        "# in keybinds.ini next to the executable.",
        "Fullscreen = Alt+Return",
        "Reset = Ctrl+r",
        "Pause = Shift+p",
        "PauseDimmed = p",
        "Turbo = Tab",
        "WindowBigger = Ctrl+Up",
        "WindowSmaller = Ctrl+Down",
        "VolumeUp = Keypad +",
        "VolumeDown = Keypad -",
        "DisplayPerf = f",
        "ToggleRenderer = r",
        "SaveStateMenu = F11",
        "Rewind = F12",
        "Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9,     F10",
        "Save = Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10",
        "",
        "[GamepadMap]",
        "# Enable each player's gamepad slot. SDL_GameController-compatible",
        "# controllers (Xbox, PlayStation, Switch Pro, etc.) auto-detect",
        "# when plugged in. Set to false to force keyboard-only.",
        "EnableGamepad1 = true",
        "EnableGamepad2 = true",
        "",
        "# Default Xbox-layout mapping. Order matches kKeys_Controls:",
        "#   Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R",
        "# Edit + restart to rebind. Shoulder = L1/Lb (top), trigger = L2.",
        "Controls =   DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb",
        "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb",
    };
    std::string expected;
    for (const std::string& line : lines) expected += line + "\n";
    // Stops the test at once on a changed length, because the cut at byte 1164 below makes sense
    // only for exactly this text. The full comparison that follows would then point at the wrong
    // place.
    ASSERT_EQ(expected.size(), 1983u);
    EXPECT_EQ(std::string(kDefaultConfigIniContent), expected);

    // The state-menu variant: lines 51..53 replaced, everything else byte for byte.
    std::string menu = ConfigStateMenuDefaultText();
    // The first 1164 bytes end with the ToggleRenderer row. Its 19 characters (14 for the name, 4
    // for " = r", 1 for the newline) are checked next, so a text edited above that row cannot
    // shift the cut unnoticed.
    std::string head = expected.substr(0, 1164);
    ASSERT_EQ(head.substr(head.size() - 19), "ToggleRenderer = r\n");
    // Slots seven and eight give F7 and F8 to the menu and to Rewind and take F11 and F12 in
    // exchange. The search for "Save = Shift+F1" finds the Save row and not SaveStateMenu, since
    // the latter has no space after "Save"; from there on both texts are the same.
    EXPECT_EQ(menu, head + "SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n" +
                        expected.substr(expected.find("Save = Shift+F1")));
    EXPECT_LT(menu.size(), 2112u);
}

// Reads the shipped text through the real reader, so a row that the reader refuses shows up as
// output, and a row bound to the wrong command shows up in the lookups.
TEST_F(ConfigFixture, DefaultFileReadsWithoutComplaintAndBindsItsKeys) {
    write("config.ini", kDefaultConfigIniContent);
    EXPECT_EQ(parse(), "");
    EXPECT_EQ(g_config.audio_freq, 32000);  // the file's value, not the 32040 default
    EXPECT_EQ(g_config.window_scale, 3);
    EXPECT_EQ(g_config.new_renderer, 1);
    EXPECT_EQ(g_config.no_sprite_limits, 1);
    EXPECT_EQ(g_config.volume, 100);
    // The default text has no EnableLog and no GamepadDeadzone row, so this value and the next
    // come from the module's built-in defaults and not from the file.
    EXPECT_EQ(g_config.enable_log, 1);
    EXPECT_EQ(g_config.gamepad_deadzone, 3277);

    // A modifier in the file names no side. The lookups mix left and right on purpose: Alt is
    // probed as left Alt, Ctrl as left for Reset and right for WindowBigger, Shift as right for
    // Save.
    EXPECT_EQ(FindCmdForSdlKey(kKeyReturn, HOST_KMOD_LALT), kKeys_Fullscreen);
    EXPECT_EQ(FindCmdForSdlKey('r', HOST_KMOD_LCTRL), kKeys_Reset);
    // The same key with and without Ctrl gives two different commands, so the modifiers are part
    // of the binding and a plain press does not fall through to the Ctrl row.
    EXPECT_EQ(FindCmdForSdlKey('r', 0), kKeys_ToggleRenderer);
    EXPECT_EQ(FindCmdForSdlKey(kKeyUp, HOST_KMOD_RCTRL), kKeys_WindowBigger);
    EXPECT_EQ(FindCmdForSdlKey(kKeyKeypadPlus, 0), kKeys_VolumeUp);
    EXPECT_EQ(FindCmdForSdlKey(key_f(1), 0), kKeys_Load);
    // Items in a row with several commands count up from the row's first command: Shift+F10 is the
    // tenth item of Save, hence kKeys_Save + 9.
    EXPECT_EQ(FindCmdForSdlKey(key_f(10), HOST_KMOD_RSHIFT), kKeys_Save + 9);
    EXPECT_EQ(FindCmdForSdlKey(key_f(11), 0), kKeys_SaveStateMenu);
    // The 12 pad controls are not in [KeyMap] here, so the built-in arrows still drive pad 1.
    EXPECT_EQ(FindCmdForSdlKey(kKeyDown, 0), kKeys_Controls + 1);

    // Offsets follow the order Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R. DpadUp is
    // item one and gives +0, Lb is item eleven and gives +10. Player 2 uses the same button
    // numbers shifted up by kGamepadButtons, so Start there answers kKeys_ControlsP2 + 5.
    EXPECT_EQ(FindCmdForGamepadButton(BTN_DPAD_UP, 0), kKeys_Controls);
    EXPECT_EQ(FindCmdForGamepadButton(BTN_L1, 0), kKeys_Controls + 10);  // Lb is L1
    EXPECT_EQ(FindCmdForGamepadButton(BTN_B, 0), kKeys_Controls + 6);    // SNES A is the east button
    EXPECT_EQ(FindCmdForGamepadButton(kGamepadButtons + BTN_START, 0), kKeys_ControlsP2 + 5);
}

TEST_F(ConfigFixture, StateMenuDefaultsMoveSlotsSevenAndEightOffTheMenuKeys) {
    // The switch comes before the read and matches the text written next, so the built-in rows and
    // the file's rows agree about which keys belong to the menu.
    ConfigUseStateMenuDefaults();
    write("config.ini", ConfigStateMenuDefaultText());
    EXPECT_EQ(parse(), "");
    EXPECT_EQ(FindCmdForSdlKey(key_f(7), 0), kKeys_SaveStateMenu);
    EXPECT_EQ(FindCmdForSdlKey(key_f(8), 0), kKeys_Rewind);
    // F11 stands seventh in the Load row and F12 eighth, so they answer offsets 6 and 7. The two
    // slots stay reachable although F7 and F8 now open the menu and rewind.
    EXPECT_EQ(FindCmdForSdlKey(key_f(11), 0), kKeys_Load + 6);
    EXPECT_EQ(FindCmdForSdlKey(key_f(12), 0), kKeys_Load + 7);
}

// ---- One key at a time ------------------------------------------------------------------------

struct KeyCase {
    const char* text;     // the whole config.ini
    const char* message;  // what the reader prints (a part of it), or null for nothing
    // Runs on g_config after the read. Cases that are only about the printed message answer true
    // here.
    std::function<bool(const Config&)> holds;
};

TEST_F(ConfigFixture, KeysAreStoredCheckedAndReported) {
    // Longer than the 63 characters a player name keeps. The rows of the table hold plain string
    // literals, so this text, built at run time, gets its own check after the loop.
    const std::string long_name(70, 'n');
    // Three kinds of answer to a bad number are told apart here: WindowScale, Volume and the
    // 32-bit fields are clamped, Fullscreen, AudioSamples and AudioChannels keep their old value,
    // and text that is no number gives AudioFreq 0. Of the clamped ones WindowScale reports it,
    // while Volume = 250 becomes 100 in silence.
    const KeyCase cases[] = {
        {"[Graphics]\nWindowSize = Auto\n", nullptr,
         [](const Config& c) { return c.window_width == 0 && c.window_height == 0; }},
        {"[Graphics]\nWindowSize = 640x480\n", nullptr,
         [](const Config& c) { return c.window_width == 640 && c.window_height == 480; }},
        {"[Graphics]\nWindowSize = 640\n", "config.ini:2: Can't parse 'WindowSize'",
         [](const Config& c) { return c.window_width == 7 && c.window_height == 7; }},
        // A number wider than its field wrapped without a word (257 was scale 1 and fullscreen on,
        // 65600 samples were 64), and a window size the window system cannot make, or a negative
        // one, was taken. Each is now clamped or refused with its file and line.
        {"[Graphics]\nWindowScale = 257\n", "config.ini:2: WindowScale = 257 is outside 0..10; 10 is used",
         [](const Config& c) { return c.window_scale == 10; }},
        {"[Graphics]\nWindowScale = -5\n", "config.ini:2: WindowScale = -5 is outside 0..10; 0 is used",
         [](const Config& c) { return c.window_scale == 0; }},
        {"[Graphics]\nFullscreen = 257\n",
         "config.ini:2: Fullscreen = 257 is outside 0..2; the setting is left as it was",
         [](const Config& c) { return c.fullscreen == 0; }},
        {"[Sound]\nAudioSamples = 65600\n",
         "config.ini:2: AudioSamples = 65600 is outside 0..65535; the setting is left as it was",
         [](const Config& c) { return c.audio_samples == 512; }},
        {"[Sound]\nAudioChannels = 258\n",
         "config.ini:2: AudioChannels = 258 is outside 1..2; the setting is left as it was",
         [](const Config& c) { return c.audio_channels == 2; }},
        {"[Graphics]\nWindowSize = 20000x600\n",
         "config.ini:2: WindowSize = 20000x600 is no window size (width and height 0..16384 pixels, or Auto)",
         [](const Config& c) { return c.window_width == 7 && c.window_height == 7; }},
        {"[Graphics]\nWindowSize = -5x-5\n", "config.ini:2: WindowSize = -5x-5 is no window size",
         [](const Config& c) { return c.window_width == 7 && c.window_height == 7; }},
        {"[Graphics]\nWindowSize = 16384x16384\nWindowScale = 10\nFullscreen = 2\n[Sound]\nAudioSamples = "
         "65535\nAudioChannels = 1\n",
         nullptr,
         [](const Config& c) {
             // Values that sit exactly on a limit must pass without a message: 16384 pixels, scale
             // 10, fullscreen 2 and 65535 samples are the upper ends, one channel is the lower
             // end. A check written with the wrong comparison would refuse one of them.
             return c.window_width == 16384 && c.window_height == 16384 && c.window_scale == 10 &&
                    c.fullscreen == 2 && c.audio_samples == 65535 && c.audio_channels == 1;
         }},
        {"[General]\nRunAhead = 4294967298\n[Rewind]\nDepth = -4294967295\n", nullptr,
         [](const Config& c) { return c.run_ahead == INT32_MAX && c.rewind_depth == INT32_MIN; }},
        {"[Sound]\nVolume = 250\n", nullptr, [](const Config& c) { return c.volume == 100; }},
        {"[Sound]\nVolume = -3\n", nullptr, [](const Config& c) { return c.volume == 0; }},
        // The launcher offers rates up to 96,000: they are read whole, not cut to 16 bits.
        {"[Sound]\nAudioFreq = 96000\n", nullptr, [](const Config& c) { return c.audio_freq == 96000; }},
        {"[Sound]\nAudioFreq = 99999999999\n", nullptr,
         [](const Config& c) { return c.audio_freq == INT32_MAX; }},
        {"[Sound]\nAudioFreq = fast\n", nullptr, [](const Config& c) { return c.audio_freq == 0; }},
        {"[Graphics]\nOutputMethod = Direct3D\n", nullptr,
         [](const Config& c) { return c.output_method == 0; }},
        {"[Graphics]\nOutputMethod = opengl\n", nullptr,
         [](const Config& c) { return c.output_method == 2; }},
        {"[Graphics]\nDisplayAspect = squarepixels\n", nullptr,
         [](const Config& c) { return c.display_aspect == 1; }},
        {"[Graphics]\nDisplayAspect = 16:9\n", "Can't parse 'DisplayAspect'",
         [](const Config& c) { return c.display_aspect == 0; }},
        {"[Graphics]\nVSync = Adaptive\n", nullptr, [](const Config& c) { return c.vsync == 2; }},
        {"[Video]\nVsync = off\nLinearFilter = yes\n", nullptr,
         [](const Config& c) { return c.vsync == 0 && c.linear_filtering == 1; }},
        {"[Emulation]\nRunAhead = 2\nSomethingElse = 1\n", nullptr,
         [](const Config& c) { return c.run_ahead == 2; }},
        {"[Graphics]\nShader = \n", nullptr, [](const Config& c) { return c.shader == nullptr; }},
        {"[Graphics]\nShader = crt/scan.glslp   # sharp\n", nullptr,
         [](const Config& c) { return c.shader && std::strcmp(c.shader, "crt/scan.glslp") == 0; }},
        {"[Graphics]\nRenderer = a-renderer-id-that-is-far-too-long-to-keep\n", nullptr,
         [](const Config& c) { return std::strcmp(c.renderer, "a-renderer-id-that-is-far-too-l") == 0; }},
        {"[Controller]\nSourceP2 = 3\n", "Can't parse 'SourceP2'",
         [](const Config& c) { return c.source_p2 == 0 && !ConfigHasPlayerSource(1); }},
        {"[Controller]\nSourceP2 = 2\nGuidP1 = 030000005e04\n", nullptr,
         [](const Config& c) {
             // Players are counted from 0 here, so SourceP2 belongs to index 1. A GuidP1 alone
             // does not count as a source for index 0; that needs the player's own source key.
             return c.source_p2 == 2 && ConfigHasPlayerSource(1) && !ConfigHasPlayerSource(0);
         }},
        {"[GamepadMap]\nGamepadDeadzone = 10000\n", nullptr,
         [](const Config& c) { return c.gamepad_deadzone == 3277 && ConfigDeadzoneMigrated(); }},
        {"[GamepadMap]\nGamepadDeadzone = 9999\n", nullptr,
         [](const Config& c) { return c.gamepad_deadzone == 9999 && !ConfigDeadzoneMigrated(); }},
        {"[Features]\nWidescreenHud = 1\n", "Can't parse 'WidescreenHud'",
         [](const Config&) { return true; }},
        {"[Controller.abc]\nA = 3\n", nullptr, [](const Config& c) { return c.source_p1 == 1; }},
        {"[Diagnostics]\nCoverageCapture = maybe\n", "Can't parse 'CoverageCapture'",
         [](const Config& c) { return c.coverage_capture == -1; }},
        {"[Diagnostics]\nCoverageCapture = off\nExposeCoverageMod = on\n", nullptr,
         [](const Config& c) { return c.coverage_capture == 0 && c.expose_coverage_mod == 1; }},
        {"[Diagnostics]\nVerbose = 1\n", "Can't parse 'Verbose'", [](const Config&) { return true; }},
        {"[General]\nEnableLog = maybe\n", "config.ini:2: Can't parse 'EnableLog'",
         [](const Config& c) { return c.enable_log == 1; }},
        {"[General]\nAutosave = 2\nSkipLauncher = YES\n", nullptr,
         [](const Config& c) { return c.autosave == 1 && c.skip_launcher == 1; }},
        {"[General]\nFrobnicate = 1\n", "Can't parse 'Frobnicate'", [](const Config&) { return true; }},
        {"[Rewind]\nEnabled = no\nDepth = 120\nInterval = 3\nSnapshots = 5\n", nullptr,
         [](const Config& c) {
             // Snapshots is in the text only to show that the reader takes the key without
             // complaint; no field is checked for it.
             return c.rewind_enabled == 0 && c.rewind_depth == 120 && c.rewind_interval == 3;
         }},
        {"[Netplay]\nPlayerName = Ann Lee\n", nullptr,
         [](const Config& c) { return std::strcmp(c.player_name, "Ann Lee") == 0; }},
        // A carriage return inside a value, which a save would cut the value at.
        {"[Graphics]\nShader = \"crt/a\rb.glslp\n", "config.ini:2: Can't parse 'Shader'",
         [](const Config& c) { return c.shader == nullptr; }},
        {"[Netplay]\nPlayerName = \"Ann\r\"\n", "config.ini:2: Can't parse 'PlayerName'",
         [](const Config& c) { return std::strchr(c.player_name, '\r') == nullptr; }},
        // Keys the launcher keeps in the host's sections are no news on every start.
        {"[Sound]\nMsu1Enabled = 1\nMsu1Dir = msu/pack one\n[GamepadMap]\nDeadzone = 12\nDeadzoneP2 = 30\n",
         nullptr, [](const Config& c) { return c.gamepad_deadzone == 3277; }},
        // A key given twice: the later line wins.
        {"[Sound]\nVolume = 20\nVolume = 30\n", nullptr, [](const Config& c) { return c.volume == 30; }},
        // Windows line endings and comments on header and key lines.
        {"[Sound] # mixer\r\nVolume = 45 # loud\r\n\r\n[graphics]\r\nWindowScale=4\r\n", nullptr,
         [](const Config& c) { return c.volume == 45 && c.window_scale == 4; }},
        {"Volume = 10\n", "config.ini:1: Expecting [section]",
         [](const Config& c) { return c.volume == 100; }},
        {"[Sound]\n\n# c\nVolume\n", "config.ini:4: Expecting 'key=value'",
         [](const Config&) { return true; }},
        {"[Foo]\nVolume = 10\n", "config.ini:1: Invalid .ini section [Foo]\n",
         [](const Config& c) { return c.volume == 100; }},
    };
    for (const KeyCase& kc : cases) {
        // g_config and the binding maps are global, so without this reset a value from one row,
        // such as volume 45, would still stand while the next row is checked.
        ConfigReset();
        // Marks both sizes with a value that no case writes. Auto stores 0, so a default of 0
        // could not show whether a refused WindowSize left the fields alone. "WindowSize = 640"
        // must leave 7 and 7, which also shows that the width is not stored when the height is
        // missing.
        g_config.window_width = g_config.window_height = 7;
        write("config.ini", kc.text);
        std::string err = parse();
        if (kc.message) {
            // Looks for a part of the output, so a case may give just the start of a long message.
            // Both the text and what was really printed go into the failure, since the row's
            // position in the table is not shown.
            EXPECT_NE(err.find(kc.message), std::string::npos) << kc.text << "\nprinted: " << err;
        } else {
            // A null message is a demand for silence, not a case left open: a reader that starts
            // to complain about an accepted key fails here.
            EXPECT_EQ(err, "") << kc.text;
        }
        EXPECT_TRUE(kc.holds(g_config)) << kc.text;
    }

    // The last row of the table left its own state behind, so the name check starts from defaults
    // as well.
    ConfigReset();
    write("config.ini", "[Netplay]\nPlayerName = " + long_name + "\n");
    EXPECT_EQ(parse(), "");
    // Text that is too long is cut without a message: 70 characters go in and the first 63 stay.
    // The renderer id in the table is handled the same way and keeps 31.
    EXPECT_EQ(std::string(g_config.player_name), long_name.substr(0, 63));
}

TEST_F(ConfigFixture, InvalidSectionIsReportedOnceAndItsKeysAreSkippedSilently) {
    write("config.ini", "[Foo]\nVolume = 10\nAnother = 2\n[Sound]\nVolume = 10\n");
    // The comparison is on the whole output, so a second line about Volume or Another under the
    // unknown header would fail the test.
    EXPECT_EQ(parse(), "config.ini:1: Invalid .ini section [Foo]\n");
    // Differs from the default of 100 and so proves that reading picks up again at the next known
    // header. That Volume under [Foo] stores nothing is covered by the last row of the key table.
    EXPECT_EQ(g_config.volume, 10);
}

// ---- Files ------------------------------------------------------------------------------------

TEST_F(ConfigFixture, LocalFileOverridesOnlyTheKeysItNames) {
    write("config.ini", "[Sound]\nVolume = 70\nAudioFreq = 44100\n[Graphics]\nWindowScale = 4\n");
    // The test never passes this name to the reader; it is found in the working folder, which is
    // why the fixture moves into a fresh one.
    write("config.local.ini", "[Sound]\nVolume = 40\n");
    EXPECT_EQ(parse(), "");
    // The local file is applied after config.ini, so its 40 replaces 70. The two checks that
    // follow show that a section named in both files is merged key by key, not replaced as a
    // whole.
    EXPECT_EQ(g_config.volume, 40);
    EXPECT_EQ(g_config.audio_freq, 44100);
    EXPECT_EQ(g_config.window_scale, 4);
}

TEST_F(ConfigFixture, UnreadableFileKeepsDefaultsAndBuiltInBindings) {
    // Covers a name that does not exist and a name that does exist but is a folder; the second may
    // get past a plain test for existence and must end the same way.
    for (const char* name : {"missing.ini", "folder.ini"}) {
        ConfigReset();
        if (std::string(name) == "folder.ini") {
            // Made in the second pass only, and asserted, because without the folder this pass
            // would just repeat the missing-file case.
            ASSERT_TRUE(platform_mkdir(path(name).c_str()));
        }
        // A value that is neither the default nor left by the reset. Finding 100 afterwards shows
        // that the reader put the defaults in place itself instead of returning early.
        g_config.volume = 55;
        std::string err = parse(name);
        // The top file's warning says "config file"; an include that cannot be read gets the
        // shorter "Unable to read" followed by its path, as the include tests below expect.
        EXPECT_EQ(err, std::string("Warning: Unable to read config file ") + name + "\n");
        EXPECT_EQ(g_config.volume, 100) << name;
        // The built-in rate is 32040, while the shipped config.ini asks for 32000, so this value
        // also shows that no default file was read in its place.
        EXPECT_EQ(g_config.audio_freq, 32040) << name;
        EXPECT_EQ(FindCmdForSdlKey(key_f(1), 0), kKeys_Load) << name;
        EXPECT_EQ(FindCmdForGamepadButton(BTN_DPAD_UP, 0), kKeys_Controls) << name;
    }
}

TEST_F(ConfigFixture, IncludesAreReadFromTheIncludingFilesFolder) {
    ASSERT_TRUE(platform_mkdir(path("cfg").c_str()));
    // The quotes let the path hold a space. Volume is set before the include and AudioFreq after
    // it, which makes both the order of reading and the return to the [Sound] section visible.
    write("main.ini", "[Sound]\nVolume = 20\n!include \"cfg/more keys.ini\"\nAudioFreq = 22050\n");
    // Names extra.ini without a folder, and the file exists only under cfg. Looking it up from the
    // working folder would give a warning and leave the volume at 20.
    write("cfg/more keys.ini", "[Graphics]\nWindowScale = 5\n!include extra.ini\n");
    write("cfg/extra.ini", "[Sound]\nVolume = 30\n");
    EXPECT_EQ(parse("main.ini"), "");
    EXPECT_EQ(g_config.window_scale, 5);
    // An include is read at the place where it stands, so the innermost file's 30 comes later than
    // the 20 in main.ini and wins.
    EXPECT_EQ(g_config.volume, 30);
    // The including file's section carries on after the include line.
    EXPECT_EQ(g_config.audio_freq, 22050);
}

TEST_F(ConfigFixture, IncludeCyclesAreCutAtTheFirstRepeat) {
    // a.ini -> b.ini -> a.ini, and b.ini -> b.ini: each file is read once.
    write("a.ini", "[Sound]\nVolume = 10\n!include b.ini\n");
    // The second include spells its own name with "./" in front, so comparing the names as written
    // would not recognise it. Depth comes after both includes to show that a refused include does
    // not end the file that holds it.
    write("b.ini", "!include a.ini\n!include ./b.ini\n[Rewind]\nDepth = 7\n");
    std::string err = parse("a.ini");
    // The message starts with the file and line of the include itself and repeats the name as that
    // line spells it, which is why the next check looks for "./b.ini".
    EXPECT_NE(err.find("b.ini:1: Not including a.ini again"), std::string::npos) << err;
    EXPECT_NE(err.find("b.ini:2: Not including ./b.ini again"), std::string::npos) << err;
    // A repeated include has its own message and is not also reported as a file that could not be
    // read.
    EXPECT_EQ(err.find("Warning"), std::string::npos) << err;
    EXPECT_EQ(g_config.volume, 10);
    EXPECT_EQ(g_config.rewind_depth, 7);
}

// An include naming a FIFO made the reader wait for a writer for ever; one naming a device never
// ended. Neither is a file to read: the reader warns and goes on with the rest.
TEST_F(ConfigFixture, IncludesOfFifosAndDevicesAreSkippedWithoutWaiting) {
    // Nothing ever opens this FIFO for writing, so an ordinary open for reading would block right
    // there. The device below fails differently: it opens at once but has no end.
    ASSERT_EQ(mkfifo(path("pipe.ini").c_str(), 0600), 0);
    // A link is enough to reach the device from the test folder, since creating a device node
    // needs special rights. It also makes the reader judge what the link leads to and not the
    // link.
    ASSERT_EQ(symlink("/dev/zero", path("zero.ini").c_str()), 0);
    write("config.ini", "[Sound]\nVolume = 20\n!include pipe.ini\n!include zero.ini\nAudioFreq = 22050\n");
    // A reader that blocks would hold up the whole test program, so it runs in a child, and a hang
    // comes back as -1. The settings are compared inside the child too, where the read took place,
    // and just a number is handed back.
    const int result = pellory_test_in_child([&] {
        // The full path is given here, and included names are put after the including file's
        // folder, so the expected warnings carry full paths as well.
        const std::string err = parse(path("config.ini"));
        const std::string want = "Warning: Unable to read " + path("pipe.ini") +
                                 "\nWarning: Unable to read " + path("zero.ini") + "\n";
        if (err != want) return 1;
        // AudioFreq stands after both includes, so 22050 shows that the reader got past them; a
        // warning alone would not.
        return g_config.volume == 20 && g_config.audio_freq == 22050 ? 0 : 2;
    });
    EXPECT_EQ(result, 0)
        << "-1: the reader hung; 1: other warnings; 2: the settings around the includes were lost";
}

TEST_F(ConfigFixture, IncludeDepthIsBounded) {
    // f0 includes f1 ... includes f12: f0..f11 are read, the twelfth include is refused.
    for (int i = 0; i <= 12; i++) {
        // Depth is set before the include, so the last value written belongs to the deepest file
        // that was read. The last file names f13.ini, which does not exist; the single warning
        // expected below shows that this line is not reached.
        write("f" + std::to_string(i) + ".ini",
              "[Rewind]\nDepth = " + std::to_string(i) + "\n!include f" + std::to_string(i + 1) + ".ini\n");
    }
    std::string err = parse(path("f0.ini"));
    // The refused file exists and is readable, yet the limit on depth is reported with the same
    // warning as an unreadable file. Exactly one line is expected, so the eleven files on the way
    // back up add nothing.
    EXPECT_EQ(err, "Warning: Unable to read " + path("f12.ini") + "\n");
    // Had f12.ini been taken in, this would be 12.
    EXPECT_EQ(g_config.rewind_depth, 11);
}

// A tree of includes without a loop (each file including the next one four times, eleven deep)
// or ten includes of links back to config.ini kept the start reading for minutes while its
// memory grew: an include was known only by the name it was given and only while it was being
// read. A file is now taken in once per read, known by its real path.
TEST_F(ConfigFixture, IncludeTreesAndLinkLoopsEndAtOnce) {
    // Each file says it was read: the reader refuses its key line.
    for (int i = 0; i <= 11; i++) {
        std::string text = "[Sound]\nRead" + std::to_string(i) + " = 1\n";
        // Files 0 to 10 get four include lines each and file 11 gets none. If repeats were read
        // again, the last file alone would be read 4 to the power of 11 times, which is 4194304.
        for (int k = 0; i < 11 && k < 4; k++) text += "!include t" + std::to_string(i + 1) + ".ini\n";
        write("t" + std::to_string(i) + ".ini", text);
    }
    std::string loop = "[Sound]\nVolume = 30\n";
    for (int k = 1; k <= 10; k++) {
        loop += "!include link" + std::to_string(k) + ".ini\n";
        // The link's target is relative to the folder the link is in, so all ten lead to the
        // config.ini written below. A link may be made before its target exists.
        ASSERT_EQ(symlink("config.ini", path("link" + std::to_string(k) + ".ini").c_str()), 0);
    }
    write("config.ini", loop + "AudioFreq = 22050\n");

    // Read in a child, which a read that does not end cannot keep the test waiting on.
    const auto read_in_child = [&](const std::string& top, std::string* err) {
        // The child's output and settings come back through this file, because the child itself
        // can only answer with a number. Both calls below use the same name; the second overwrites
        // it.
        const std::string log = path("read.log");
        const int result = pellory_test_in_child([&] {
            const std::string said = parse(path(top));
            // The two settings go in front of the captured messages, so a single string comparison
            // in the parent covers both.
            const std::string text =
                std::to_string(g_config.volume) + " " + std::to_string(g_config.audio_freq) + "\n" + said;
            FILE* f = std::fopen(log.c_str(), "wb");
            if (!f) return 1;
            std::fwrite(text.data(), 1, text.size(), f);
            // Buffered text may reach the file only at the close, so a failed write can show up
            // here, and it must not pass for a good run.
            return std::fclose(f) == 0 ? 0 : 1;
        });
        *err = read("read.log");
        return result;
    };

    std::string err;
    // Must hold before the text is looked at: after a hang or a failed write the file does not
    // hold the result of this read.
    ASSERT_EQ(read_in_child("t0.ini", &err), 0) << "-1: the read did not end";
    // Both are defaults, since the tree files contain no setting that the reader accepts.
    std::string want = "100 32040\n";
    for (int i = 0; i <= 11; i++)
        want += path("t" + std::to_string(i) + ".ini") + ":2: Can't parse 'Read" + std::to_string(i) + "'\n";
    // Refusals come out on the way back up. File t0 leads straight down to t11, then t10 meets its
    // three repeats, then t9, and so on to t0: 33 lines in all.
    for (int i = 10; i >= 0; i--) {
        for (int line = 4; line <= 6; line++) {
            want += path("t" + std::to_string(i) + ".ini") + ":" + std::to_string(line) + ": Not including " +
                    path("t" + std::to_string(i + 1) + ".ini") + " again: it was already read\n";
        }
    }
    EXPECT_EQ(err, want) << "each file read once";

    ASSERT_EQ(read_in_child("config.ini", &err), 0) << "-1: the read did not end";
    want = "30 22050\n";
    for (int k = 1; k <= 10; k++) {
        want += path("config.ini") + ":" + std::to_string(k + 2) + ": Not including " +
                path("link" + std::to_string(k) + ".ini") + " again: it is already being read\n";
    }
    EXPECT_EQ(err, want) << "every link is config.ini itself";
}

// However many files a tree of includes names, one read takes in at most
// CONFIG_MAX_INCLUDED_FILES of them and CONFIG_MAX_INCLUDED_BYTES of their text; the include where
// it stops is named, and every include after it is skipped.
TEST_F(ConfigFixture, OneReadTakesInAtMostItsCapOfIncludedFilesAndBytes) {
    // Four children to each file down to the fifth level: 341 files, read depth first.
    std::vector<std::string> order;   // the files in the order they are read
    // Kept in step with the list of names: entry i says which include line asks for file i.
    std::vector<std::string> opened;  // where each is included: "parent:line"
    // Writes a file and, by calling itself, the files below it. It is a std::function so that the
    // lambda can name itself. A file's own name is recorded before its children's, which gives the
    // same depth-first order the reader follows.
    std::function<void(const std::string&, int, const std::string&)> make =
        [&](const std::string& name, int depth, const std::string& where) {
            order.push_back(name);
            opened.push_back(where);
            std::string text = "[Sound]\nRead" + name + " = 1\n";
            // Levels 0 to 3 have four children and level 4 has none: 1 + 4 + 16 + 64 + 256 = 341
            // files.
            for (int k = 0; depth < 4 && k < 4; k++) {
                const std::string child = name + std::to_string(k);
                text += "!include " + child + ".ini\n";
                make(child, depth + 1, path(name + ".ini") + ":" + std::to_string(3 + k));
            }
            write(name + ".ini", text);
        };
    make("n", 0, "");
    // The lists are indexed at CONFIG_MAX_INCLUDED_FILES + 1 below, so the tree must hold more
    // files than that. A cap of 340 or above would need a larger tree.
    ASSERT_EQ(order.size(), 341u);
    const std::string err = parse(path("n.ini"));
    std::string want;
    // Runs up to and including the cap because entry 0 is the file handed to the reader, which
    // does not count as included: the cap plus one files are read.
    for (size_t i = 0; i <= CONFIG_MAX_INCLUDED_FILES; i++)
        want += path(order[i] + ".ini") + ":2: Can't parse 'Read" + order[i] + "'\n";
    const size_t stop = CONFIG_MAX_INCLUDED_FILES + 1;
    // The first file over the cap is named together with the line that asked for it. The
    // comparison below is exact, so the includes skipped after it must print nothing.
    want += opened[stop] + ": Not including " + path(order[stop] + ".ini") + ": one read takes in at most " +
            std::to_string(CONFIG_MAX_INCLUDED_FILES) +
            " included files; this and every later include are skipped\n";
    EXPECT_EQ(err, want);

    // Two large files: the second would take the read past its bytes.
    const std::string filler = "#" + std::string(CONFIG_MAX_INCLUDED_BYTES / 2, 'x') + "\n";
    // The filler is one long comment line of just over half the allowed bytes. One such file fits,
    // two do not, and neither sets anything by its length alone.
    write("big1.ini", filler + "[Sound]\nVolume = 10\n");
    write("big2.ini", filler + "[Sound]\nVolume = 20\n");
    // Small enough to fit into the bytes that remain, so it shows that the stop is final and not
    // decided anew for each file.
    write("small.ini", "[Sound]\nVolume = 30\n");
    write("config.ini", "!include big1.ini\n!include big2.ini\n!include small.ini\n");
    EXPECT_EQ(parse(), "config.ini:2: Not including big2.ini: one read takes in at most " +
                           std::to_string(CONFIG_MAX_INCLUDED_BYTES) +
                           " bytes of included files; this and every later include are skipped\n");
    // A volume of 20 would mean that big2.ini was taken in despite the cap, and 30 that small.ini
    // was read after the stop.
    EXPECT_EQ(g_config.volume, 10);
}

// ---- Key map ----------------------------------------------------------------------------------

struct KeyProbe {
    uint32_t keycode;
    uint16_t mods;
    // Zero stands for a key without a command.
    int command;
};

struct KeyMapCase {
    // Without the section header, which the loop puts in front.
    const char* keymap;  // lines of [KeyMap]
    // The whole of what the reader prints, compared exactly, unlike the message of a KeyCase; null
    // again means nothing.
    const char* message;
    std::vector<KeyProbe> probes;
};

TEST_F(ConfigFixture, KeyMapRowsBindKeysToCommands) {
    // Between two rows of the file the first one keeps a key: after "Load = F1, F2" a Reset on F2
    // is reported as a duplicate. A built-in binding gives way silently, so "Reset = F2" alone
    // takes the key from load slot two while F1 still loads. An unknown item is reported and the
    // rest of its row still binds.
    const KeyMapCase cases[] = {
        // Empty items keep their place; a row given at all drops its built-in keys.
        {"Load = F1, , F3\n",
         nullptr,
         {{key_f(1), 0, kKeys_Load}, {key_f(2), 0, 0}, {key_f(3), 0, kKeys_Load + 2}}},
        {"Load =\n", nullptr, {{key_f(1), 0, 0}, {key_f(5), 0, 0}, {key_f(1), HOST_KMOD_LSHIFT, kKeys_Save}}},
        {"Load = None, (unbound), F2\n", nullptr, {{key_f(1), 0, 0}, {key_f(2), 0, kKeys_Load + 2}}},
        // A one-command row binds every item.
        {"Fullscreen = Alt+Return, F11\n",
         nullptr,
         {{kKeyReturn, HOST_KMOD_RALT, kKeys_Fullscreen}, {key_f(11), 0, kKeys_Fullscreen}}},
        // The state menu takes a key from a built-in load slot.
        {"SaveStateMenu = F1\n",
         nullptr,
         {{key_f(1), 0, kKeys_SaveStateMenu}, {key_f(2), 0, kKeys_Load + 1}}},
        {"Load = F1, F2\nReset = F2\n", "Duplicate key: 'F2'\n", {{key_f(2), 0, kKeys_Load + 1}}},
        {"Reset = F2\n", nullptr, {{key_f(2), 0, kKeys_Reset}, {key_f(1), 0, kKeys_Load}}},
        {"Reset = ctrl+shift+F1\n",
         nullptr,
         {{key_f(1), HOST_KMOD_LCTRL | HOST_KMOD_LSHIFT, kKeys_Reset}, {key_f(1), HOST_KMOD_LCTRL, 0}}},
        {"Reset = Right Ctrl\nPause = Ctrl+X\n",
         nullptr,
         {{kKeyRightCtrl, HOST_KMOD_RCTRL, kKeys_Reset}, {'x', HOST_KMOD_RCTRL, kKeys_Pause}}},
        {"Reset = Hyper, Ctrl+Keypad 7\n",
         "Unknown key: 'Hyper'\n",
         {{kScan | 95, HOST_KMOD_LCTRL, kKeys_Reset}}},
        {"Null = F1\n", nullptr, {{key_f(1), 0, 0}, {key_f(2), 0, kKeys_Load + 1}}},
        {"VolumeUp = Shift+Ctrl+=\n", nullptr, {{'=', HOST_KMOD_LSHIFT | HOST_KMOD_LCTRL, kKeys_VolumeUp}}},
        {"Controls = w, s\n",
         nullptr,
         {{'w', 0, kKeys_Controls}, {'s', 0, kKeys_Controls + 1}, {kKeyUp, 0, 0}}},
    };
    for (const KeyMapCase& kc : cases) {
        ConfigReset();
        write("config.ini", std::string("[KeyMap]\n") + kc.keymap);
        std::string err = parse();
        EXPECT_EQ(err, kc.message ? kc.message : "") << kc.keymap;
        for (const KeyProbe& p : kc.probes) {
            EXPECT_EQ(FindCmdForSdlKey(p.keycode, p.mods), p.command)
                << kc.keymap << "key 0x" << std::hex << p.keycode << " mods 0x" << p.mods;
        }
        // Only the old volume keys may raise this flag. The row "Shift+Ctrl+=" is close to the old
        // "Shift+=" but is the player's own choice and must stay as written.
        EXPECT_FALSE(ConfigKeyMapMigrated()) << kc.keymap;
    }
}

TEST_F(ConfigFixture, KeyLookupRefusesKeycodesOutsideTheEncoding) {
    // An empty file is still a readable one: no row is named, so the built-in bindings are in
    // force.
    write("config.ini", "");
    parse();
    // 0x1061 shares its low nine bits with 'a' (pad Y) but is a different key.
    EXPECT_EQ(FindCmdForSdlKey('a', 0), kKeys_Controls + 9);
    // A lookup that kept just the low nine bits would answer kKeys_Controls + 9 here, and an
    // unrelated key would press a pad button.
    EXPECT_EQ(FindCmdForSdlKey(0x1061, 0), 0);
}

TEST_F(ConfigFixture, InGameLauncherDefaultAddsCtrlL) {
    write("config.ini", "");
    parse();
    EXPECT_EQ(FindCmdForSdlKey('l', HOST_KMOD_LCTRL), 0);
    // Takes effect with the next read, which builds the bindings again; the second parse of the
    // same empty file is what adds the key.
    ConfigUseInGameLauncherDefaults();
    parse();
    EXPECT_EQ(FindCmdForSdlKey('l', HOST_KMOD_LCTRL), kKeys_OpenLauncher);
}

TEST_F(ConfigFixture, KeyMapBeyondItsLimitIsReportedOnceAndTheProgramGoesOn) {
    // Fills the map directly, without a file. The codes are all different, so each takes an entry
    // of its own and none is turned away as a duplicate.
    for (int code = 0; code < KEYMAP_MAX_ENTRIES; code++) {
        ASSERT_TRUE(KeyMapHash_Add(static_cast<uint16_t>(code), kKeys_Load)) << code;
    }
    ::testing::internal::CaptureStderr();
    // Both codes lie outside the range just filled, so the refusal is about room and not about a
    // key already taken. The second call checks that the message is not repeated.
    EXPECT_FALSE(KeyMapHash_Add(20000, kKeys_Reset));
    EXPECT_FALSE(KeyMapHash_Add(20001, kKeys_Reset));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[config.ini] Too many keys: only the first 10000 key bindings are used\n");
    // A full map still answers, and the state menu may still take a key from a slot.
    EXPECT_EQ(FindCmdForSdlKey(kKeyReturn, 0), kKeys_Load);
    // Return is code 13, which the loop above bound to Load. The menu takes over that existing
    // entry, so it needs no free one and succeeds in a full map.
    EXPECT_TRUE(KeyMapHash_Add(kKeyReturn, kKeys_SaveStateMenu));
    EXPECT_EQ(FindCmdForSdlKey(kKeyReturn, 0), kKeys_SaveStateMenu);
}

// ---- Gamepad map ------------------------------------------------------------------------------

struct PadProbe {
    // The button number for player 1, or kGamepadButtons plus the number for player 2.
    int chain;
    // One bit for each button held down, as held() makes it: L1 is button 9, so it is bit 9,
    // 0x200.
    uint32_t held;
    // Zero when no chord matches.
    int command;
};

struct PadCase {
    const char* padmap;  // lines of [GamepadMap]
    const char* message;
    std::vector<PadProbe> probes;
};

TEST_F(ConfigFixture, GamepadChordsBindButtonsWithHeldModifiers) {
    // The last name in a chord is the button pressed and the ones before it must be held, in
    // whatever order they are written. A blank before the plus is accepted, one after it makes the
    // item unknown. A given Controls row drops the built-in buttons of player 1 and leaves those
    // of player 2.
    const PadCase cases[] = {
        {"Controls = L1+A\n",
         nullptr,
         {{BTN_A, held(BTN_L1), kKeys_Controls},
          {BTN_A, 0, 0},
          {BTN_DPAD_UP, 0, 0},
          {kGamepadButtons + BTN_DPAD_UP, 0, kKeys_ControlsP2}}},
        {"Controls = L1 +A\n", nullptr, {{BTN_A, held(BTN_L1), kKeys_Controls}}},
        {"Controls = L1+ A\n", "Unknown gamepad button: 'L1+ A'\n", {{BTN_A, held(BTN_L1), 0}}},
        {"Controls = L1 + A, Bogus, Ab\n",
         "Unknown gamepad button: 'L1 + A'\nUnknown gamepad button: "
         "'Bogus'\nUnknown gamepad button: 'Ab'\n",
         {{BTN_A, held(BTN_L1), 0}}},
        // The most specific chord wins whatever the file's order.
        {"Fullscreen = Guide\nReset = L1+Guide\nPause = L1+R1+Guide\n",
         nullptr,
         {{BTN_GUIDE, held(BTN_L1) | held(BTN_R1), kKeys_Pause},
          {BTN_GUIDE, held(BTN_L1), kKeys_Reset},
          {BTN_GUIDE, 0, kKeys_Fullscreen}}},
        {"Pause = r1+l1+guide\nReset = L1+Guide\nFullscreen = Guide\n",
         nullptr,
         {{BTN_GUIDE, held(BTN_L1) | held(BTN_R1), kKeys_Pause},
          {BTN_GUIDE, held(BTN_L1), kKeys_Reset},
          {BTN_GUIDE, 0, kKeys_Fullscreen}}},
        // A one-command row takes its first item only.
        {"Fullscreen = Back+Start, Guide\n",
         nullptr,
         {{BTN_START, held(BTN_BACK), kKeys_Fullscreen}, {BTN_GUIDE, 0, 0}}},
        // Player 2's row uses player 2's chains; its other buttons keep the built-in pad.
        {"ControlsP2 = , , , , , , A\n",
         nullptr,
         {{kGamepadButtons + BTN_A, 0, kKeys_ControlsP2 + 6},
          {kGamepadButtons + BTN_DPAD_UP, 0, 0},
          {BTN_DPAD_UP, 0, kKeys_Controls}}},
        // Null shadows a chord rather than binding commands 0, 1, 2, ...
        {"Controls = DpadUp\nNull = Start, Back\n",
         nullptr,
         {{BTN_DPAD_UP, 0, kKeys_Controls}, {BTN_START, 0, 0}, {BTN_BACK, 0, 0}}},
    };
    for (const PadCase& pc : cases) {
        // Needed between rows, since a chord left from the row before could answer a probe that
        // expects 0.
        ConfigReset();
        write("config.ini", std::string("[GamepadMap]\n") + pc.padmap);
        std::string err = parse();
        // Rows with several bad items expect one line for each, in the order they stand in the
        // file.
        EXPECT_EQ(err, pc.message ? pc.message : "") << pc.padmap;
        for (const PadProbe& p : pc.probes) {
            EXPECT_EQ(FindCmdForGamepadButton(p.chain, p.held), p.command)
                << pc.padmap << "chain " << p.chain << " held 0x" << std::hex << p.held;
        }
    }
}

TEST_F(ConfigFixture, GamepadMapBeyondItsLimitIsReportedOnceAndReadingGoesOn) {
    std::string items;
    // The same button 1100 times. Repeats are not merged, so each item uses up an entry and the
    // limit of 1000 is passed within one row.
    for (int i = 0; i < 1100; i++) items += i ? ", X" : "X";
    write("config.ini", "[GamepadMap]\nNull = " + items + "\nReset = Guide\n[Sound]\nVolume = 33\n");
    std::string err = parse();
    // One message stands for the hundred items too many and for the Reset row that follows.
    EXPECT_EQ(err, "[config.ini] Too many joypad keys: only the first 1000 gamepad bindings are used\n");
    // This section comes after the overflow, so 33 shows that the reader went on to the end of the
    // file.
    EXPECT_EQ(g_config.volume, 33);
    EXPECT_EQ(FindCmdForGamepadButton(2, 0), 0);
}

// ---- Migrations and reloads -------------------------------------------------------------------

TEST_F(ConfigFixture, MigrationsRewriteConfigOnceAndNotAgain) {
    write("config.ini",
          "[KeyMap]\n# volume keys\nVolumeUp = Shift+=\nVolumeDown = Shift+-\n\n"
          "[GamepadMap]\nGamepadDeadzone = 10000\n");
    EXPECT_EQ(parse(), "");
    // The rest of the test writes the file on the strength of these two flags, so it stops here if
    // either is missing.
    ASSERT_TRUE(ConfigKeyMapMigrated());
    ASSERT_TRUE(ConfigDeadzoneMigrated());
    // The new keys work in the same run that found the old ones, before anything is written back.
    // The old Shift+= no longer answers.
    EXPECT_EQ(FindCmdForSdlKey(kKeyKeypadPlus, 0), kKeys_VolumeUp);
    EXPECT_EQ(FindCmdForSdlKey(kKeyKeypadMinus, 0), kKeys_VolumeDown);
    EXPECT_EQ(FindCmdForSdlKey('=', HOST_KMOD_LSHIFT), 0);

    // What the start-up does when either flag is set.
    WriteConfigFile(nullptr);
    std::string text = read("config.ini");
    // One search over four lines checks that the rows are replaced where they stood, with the
    // header and the user's comment kept above them.
    EXPECT_NE(text.find("[KeyMap]\n# volume keys\nVolumeUp = Keypad +\nVolumeDown = Keypad -\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("GamepadDeadzone = 3277\n"), std::string::npos) << text;

    // The next start finds nothing to migrate and leaves the file alone.
    ConfigReset();
    EXPECT_EQ(parse(), "");
    EXPECT_FALSE(ConfigKeyMapMigrated());
    EXPECT_FALSE(ConfigDeadzoneMigrated());
    EXPECT_EQ(FindCmdForSdlKey(kKeyKeypadPlus, 0), kKeys_VolumeUp);
    // The same number as after the migration, but now read from the file as an ordinary value,
    // since the flag above stays down.
    EXPECT_EQ(g_config.gamepad_deadzone, 3277);
}

TEST_F(ConfigFixture, ReloadsRebuildOnlyTheirMap) {
    write("config.ini", "[KeyMap]\nReset = F5\n[GamepadMap]\nEnableGamepad1 = false\nReset = Guide\n");
    EXPECT_EQ(parse(), "");
    // Establishes the old bindings first; without them the later checks could not show that a
    // reload removes anything.
    ASSERT_EQ(FindCmdForSdlKey(key_f(5), 0), kKeys_Reset);
    ASSERT_EQ(FindCmdForGamepadButton(BTN_GUIDE, 0), kKeys_Reset);

    write("config.ini",
          "[KeyMap]\nPause = F5\nBogusRow = F9\n[Sound]\nVolume = 5\n"
          "[GamepadMap]\nEnableGamepad1 = true\nGamepadDeadzone = 1\nPause = Guide\nControls = A\n");
    // Created after the first read, so the F9 binding can only come from the reload, which must
    // look at the local file too.
    write("config.local.ini", "[KeyMap]\nScreenshot = F9\n");
    ::testing::internal::CaptureStderr();
    // Each call rebuilds its own map from the files as they are now. Both are needed here because
    // both sections changed.
    ConfigReloadKeyMap(nullptr);
    ConfigReloadGamepadMap(nullptr);
    // A reload says nothing about BogusRow or about keys it does not take over.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(FindCmdForSdlKey(key_f(5), 0), kKeys_Pause);
    EXPECT_EQ(FindCmdForSdlKey(key_f(9), 0), kKeys_Screenshot);
    EXPECT_EQ(FindCmdForSdlKey(key_f(1), 0), kKeys_Load);  // built-ins of rows not named
    EXPECT_EQ(FindCmdForGamepadButton(BTN_GUIDE, 0), kKeys_Pause);
    EXPECT_EQ(FindCmdForGamepadButton(BTN_A, 0), kKeys_Controls);
    // The new Controls row names A alone, so the built-in D-pad buttons of player 1 are gone, just
    // as after a full read.
    EXPECT_EQ(FindCmdForGamepadButton(BTN_DPAD_UP, 0), 0);
    // Only the binding sections were read again.
    EXPECT_EQ(g_config.volume, 100);
    // Still the value of the first file. EnableGamepad1 and GamepadDeadzone stand in the section
    // that was read again, but they are settings and not bindings, so the reload passes over them.
    EXPECT_EQ(g_config.enable_gamepad1, 0);
    EXPECT_EQ(g_config.gamepad_deadzone, 3277);
}

}  // namespace
