// Guards against the config.ini rewrite losing or corrupting what the user wrote: unrelated lines,
// comments, order and line endings, keys the launcher owns, and values that would break lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "host/config.h"

namespace {

class ConfigWriter : public ConfigFixture {
   protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        // The reader's defaults, as after a start with an empty file.
        write("empty.ini", "");
        parse("empty.ini");
    }

    std::string rewrite(const std::string& before) {
        write("config.ini", before);
        ::testing::internal::CaptureStderr();
        WriteConfigFile(nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        return read("config.ini");
    }
};

// The managed keys of [Graphics] in table order, as the defaults format them.
const char kGraphicsRows[] =
    "WindowScale = 3\nFullscreen = 0\nDisplayAspect = 4:3\nOutputMethod = SDL\nLinearFiltering = 0\n"
    "Shader = \nWidescreen = 0\nFrameBlend = 0\nVSync = 1\nRenderer = auto\n";

TEST_F(ConfigWriter, EmptyFileGetsEveryManagedSectionInTableOrder) {
    std::string out = rewrite("");
    EXPECT_EQ(out,
              std::string("\n[Graphics]\n") + kGraphicsRows +
                  "\n[Sound]\nEnableAudio = 1\nAudioFreq = 32040\nVolume = 100\n"
                  "\n[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = true\nGamepadDeadzone = 3277\n"
                  "\n[General]\nSkipLauncher = 0\nEnableLog = 1\nRunAhead = 0\n"
                  "\n[Netplay]\nPlayerName = \n"
                  "\n[Controller]\nSourceP1 = 1\nSourceP2 = 0\n");
}

struct RewriteCase {
    std::string before;
    std::string after;  // the start of the rewritten file
};

::testing::AssertionResult StartsWith(const std::string& text, const std::string& prefix) {
    if (text.compare(0, prefix.size(), prefix) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected the text to start with:\n"
                                         << prefix << "\nbut it is:\n"
                                         << text;
}

TEST_F(ConfigWriter, ManagedKeysAreRewrittenInPlaceAndEverythingElseStays) {
    g_config.window_scale = 5;
    g_config.fullscreen = 2;
    g_config.volume = 35;
    const std::string long_line = "# " + std::string(3000, '=') + "\n";
    const RewriteCase cases[] = {
        // Header case kept; key written canonically; missing keys join the section's end.
        {"[graphics]\nwindowscale=2\n",
         "[graphics]\nWindowScale = 5\nFullscreen = 2\nDisplayAspect = 4:3\nOutputMethod = SDL\n"},
        // A commented-out key becomes the active one.
        {"[Graphics]\n#Fullscreen = 1\nWindowScale = 5\n", "[Graphics]\nFullscreen = 2\nWindowScale = 5\n"},
        // Only the key itself matches, not a longer key or a comment mentioning it.
        {"[Graphics]\nWindowScaleFactor = 4\n# Fullscreen mode (0=windowed)\nWindowScale = 1\n",
         "[Graphics]\nWindowScaleFactor = 4\n# Fullscreen mode (0=windowed)\nWindowScale = 5\nFullscreen = "
         "2\n"},
        // Missing keys go before the next header, after the comments that end the section.
        {"[Graphics]\nWindowScale = 1\n\n# sound next\n[Sound]\nVolume = 80\nEnableAudio = 1\nAudioFreq = "
         "48000\n",
         "[Graphics]\nWindowScale = 5\n\n# sound next\nFullscreen = 2\n"},
        // The launcher's own keys in host sections survive.
        {"[Sound]\nMsu1Enabled = 1\n#Msu1Dir = old\nMsu1Dir = msu/pack\nVolume = 80\n[GamepadMap]\nDeadzone "
         "= 12\n",
         "[Sound]\nMsu1Enabled = 1\n#Msu1Dir = old\nMsu1Dir = msu/pack\nVolume = 35\nEnableAudio = 1\n"
         "AudioFreq = 32040\n[GamepadMap]\nDeadzone = 12\nEnableGamepad1 = true\n"},
        // Windows line endings of untouched lines stay; sections the host does not manage stay.
        {"[Video]\r\nFrameBlend = 1\r\n[Controller.Pad]\r\nSourceP1 = 9\r\n[Graphics]\r\n",
         "[Video]\r\nFrameBlend = 1\r\n[Controller.Pad]\r\nSourceP1 = 9\r\n[Graphics]\r\nWindowScale = 5\n"},
        // Without the rewind keys enabled, [Rewind] is the user's.
        {"[Rewind]\nDepth =   90   # long\n", "[Rewind]\nDepth =   90   # long\n\n[Graphics]\n"},
        // A key given twice: both lines get the value (the reader takes the last one).
        {"[Sound]\nVolume = 10\nVolume = 20\n", "[Sound]\nVolume = 35\nVolume = 35\n"},
        // With an active line present, a commented-out copy stays a comment.
        {"[Sound]\n# Volume = 50\nVolume = 20\n", "[Sound]\n# Volume = 50\nVolume = 35\n"},
        {"[General]\n" + long_line, "[General]\n" + long_line + "SkipLauncher = 0\n"},
    };
    for (const RewriteCase& rc : cases) {
        std::string out = rewrite(rc.before);
        EXPECT_TRUE(StartsWith(out, rc.after)) << "from:\n" << rc.before;
    }
}

TEST_F(ConfigWriter, MissingSectionsAreAppendedWithTheirRowsInTableOrder) {
    std::strcpy(g_config.player_name, "Ann");
    std::string out = rewrite("[General]\nSkipLauncher = 1\n");
    EXPECT_TRUE(StartsWith(out, "[General]\nSkipLauncher = 0\nEnableLog = 1\nRunAhead = 0\n\n[Graphics]\n"));
    EXPECT_NE(out.find(std::string("\n[Graphics]\n") + kGraphicsRows + "\n[Sound]\n"), std::string::npos)
        << out;
    std::string tail = "\n[Netplay]\nPlayerName = Ann\n\n[Controller]\nSourceP1 = 1\nSourceP2 = 0\n";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(ConfigWriter, OptionalRowsAreWrittenOnlyWhenManaged) {
    ConfigEnableRewindKeys();
    g_config.rewind_depth = 240;
    std::string out = rewrite("[Rewind]\nDepth = 90\n[KeyMap]\nVolumeUp = Shift+=\n");
    EXPECT_TRUE(StartsWith(out, "[Rewind]\nDepth = 240\nEnabled = 1\nInterval = 6\n[KeyMap]\nVolumeUp"));
    EXPECT_NE(out.find("VolumeUp = Shift+=\n"), std::string::npos) << out;  // not migrated: left alone
}

TEST_F(ConfigWriter, ValuesRoundTripThroughTheReader) {
    Config& c = g_config;
    c.window_scale = 4;
    c.fullscreen = 1;
    c.display_aspect = 2;
    c.output_method = 2;
    c.linear_filtering = 1;
    c.widescreen = 1;
    c.audio_freq = 48000;
    c.enable_gamepad1 = 0;
    c.skip_launcher = 1;
    c.enable_log = 0;
    c.gamepad_deadzone = 6554;
    // A '#' in a text is no comment once written: both come back whole.
    std::strcpy(c.player_name, "Zed #3");
    c.frame_blend = 1;
    c.vsync = 2;
    std::strcpy(c.renderer, "gl-fast");
    c.run_ahead = 2;
    c.volume = 65;
    c.source_p1 = 2;
    c.source_p2 = 1;
    static const char kShader[] = "shaders/crt #2/crt.glslp";
    c.shader = kShader;
    const std::string user_lines =
        "# my settings\n[Graphics]\nWindowSize = 800x600\nMystery = 7\n\n[KeyMap]\nReset = F5\n";
    std::string before = user_lines;
    std::string out = rewrite(before);
    Config written = c;

    ConfigReset();
    write("config.ini", out);
    std::string err = parse();
    EXPECT_NE(err.find("Can't parse 'Mystery'"), std::string::npos);  // the user's line, kept
    EXPECT_EQ(g_config.window_scale, written.window_scale);
    EXPECT_EQ(g_config.fullscreen, written.fullscreen);
    EXPECT_EQ(g_config.display_aspect, written.display_aspect);
    EXPECT_EQ(g_config.output_method, written.output_method);
    EXPECT_EQ(g_config.linear_filtering, written.linear_filtering);
    EXPECT_EQ(g_config.widescreen, written.widescreen);
    EXPECT_EQ(g_config.audio_freq, written.audio_freq);
    EXPECT_EQ(g_config.enable_gamepad1, written.enable_gamepad1);
    EXPECT_EQ(g_config.skip_launcher, written.skip_launcher);
    EXPECT_EQ(g_config.enable_log, written.enable_log);
    EXPECT_EQ(g_config.gamepad_deadzone, written.gamepad_deadzone);
    EXPECT_STREQ(g_config.player_name, written.player_name);
    EXPECT_EQ(g_config.frame_blend, written.frame_blend);
    EXPECT_EQ(g_config.vsync, written.vsync);
    EXPECT_STREQ(g_config.renderer, written.renderer);
    EXPECT_EQ(g_config.run_ahead, written.run_ahead);
    EXPECT_EQ(g_config.volume, written.volume);
    EXPECT_EQ(g_config.source_p1, written.source_p1);
    EXPECT_EQ(g_config.source_p2, written.source_p2);
    ASSERT_NE(g_config.shader, nullptr);
    EXPECT_STREQ(g_config.shader, kShader);
    EXPECT_EQ(g_config.window_width, 800);
    EXPECT_EQ(FindCmdForSdlKey(key_f(5), 0), kKeys_Reset);

    // Unrelated lines keep their order; a second rewrite of the same settings changes nothing.
    size_t at = 0;
    for (const char* line : {"# my settings\n", "[Graphics]\n", "WindowSize = 800x600\n", "Mystery = 7\n",
                             "[KeyMap]\n", "Reset = F5\n"}) {
        size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "in\n" << out;
        at = found;
    }
    EXPECT_EQ(rewrite(out), out);
}

// A text holding both '"' and '#' was written between quotes whenever it held a '#', and the
// reader paired its own '"' with the written one: "shaders/crt"#2.glslp" read back as
// "shaders/crt". Each text is written in the form that reads back whole; one that no form gives
// back leaves the file's line as it stands.
TEST_F(ConfigWriter, EveryTextReadsBackWholeOrKeepsTheFilesLine) {
    const struct {
        const char* shader;
        const char* name;
        const char* renderer;
        const char* shader_read;  // after the rewrite
    } cases[] = {
        {"shaders/crt\"#2.glslp", "Zed\"#3", "gl\"#x", "shaders/crt\"#2.glslp"},
        {"crt #2/ a.glslp ", " Zed #3", "gl#x", "crt #2/ a.glslp "},
        {"\"open.glslp", "Zed", "auto", "kept.glslp"},
    };
    for (const auto& c : cases) {
        static std::string shader;
        shader = c.shader;
        g_config.shader = shader.c_str();
        std::snprintf(g_config.player_name, sizeof g_config.player_name, "%s", c.name);
        std::snprintf(g_config.renderer, sizeof g_config.renderer, "%s", c.renderer);
        const std::string out = rewrite("[Graphics]\nShader = kept.glslp\n");
        ConfigReset();
        write("config.ini", out);
        parse();
        ASSERT_NE(g_config.shader, nullptr) << out;
        EXPECT_STREQ(g_config.shader, c.shader_read) << out;
        EXPECT_STREQ(g_config.player_name, c.name) << out;
        EXPECT_STREQ(g_config.renderer, c.renderer) << out;
    }
}

// A NUL byte in config.ini ended the reader's text: every setting after it was lost, and the
// next save wrote the defaults over them. The damaged line alone is skipped, with a message; the
// writer keeps it as it stands and writes no default for a key that was not read, while a value
// changed since the read is still saved.
TEST_F(ConfigWriter, ANulByteCostsItsLineAloneAndNoDefaultIsWrittenForIt) {
    const std::string nul(1, '\0');
    const std::string before = "[Graphics]\nWindowScale = 2\nFullscreen = " + nul +
                               "1\nLinearFiltering = 1\n[Sound]\nVol" + nul +
                               "ume = 40\nAudioFreq = 22050\n[KeyMap]\nReset = F5\n";
    write("config.ini", before);
    EXPECT_EQ(parse(),
              "config.ini:3: Skipped a damaged line (it holds a NUL byte)\n"
              "config.ini:6: Skipped a damaged line (it holds a NUL byte)\n");
    EXPECT_EQ(g_config.window_scale, 2);
    EXPECT_EQ(g_config.linear_filtering, 1);
    EXPECT_EQ(g_config.audio_freq, 22050);
    EXPECT_EQ(g_config.fullscreen, 0) << "the damaged line's key keeps its default";
    EXPECT_EQ(g_config.volume, 100);
    EXPECT_EQ(FindCmdForSdlKey(key_f(5), 0), kKeys_Reset);
    ConfigReloadKeyMap(nullptr);
    EXPECT_EQ(FindCmdForSdlKey(key_f(5), 0), kKeys_Reset) << "the key map rebuilt from the file";

    ::testing::internal::CaptureStderr();
    WriteConfigFile(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read("config.ini"), before) << "nothing written over or beside the damaged lines";

    g_config.volume = 70;
    WriteConfigFile(nullptr);
    const std::string out = read("config.ini");
    EXPECT_NE(out.find("ume = 40\nAudioFreq = 22050\nVolume = 70\n[KeyMap]\n"), std::string::npos) << out;
    ConfigReset();
    parse();
    EXPECT_EQ(g_config.volume, 70);
    EXPECT_EQ(g_config.linear_filtering, 1);
}

TEST_F(ConfigWriter, EmptyShaderWritesABareLineThatReadsBackAsNone) {
    std::string out = rewrite("[Graphics]\nShader = old.glslp\n");
    EXPECT_TRUE(StartsWith(out, "[Graphics]\nShader = \n"));
    ConfigReset();
    g_config.shader = "stale";
    write("config.ini", out);
    parse();
    EXPECT_EQ(g_config.shader, nullptr);
}

TEST_F(ConfigWriter, LineBreaksInValuesCannotPlantKeys) {
    // A name taken from elsewhere (the netplay identity) and a shader path from the launcher.
    std::strcpy(g_config.player_name, "Eve\n[KeyMap]\nReset = F1");
    static const char kShader[] = "a.glslp\r\nVolume = 0";
    g_config.shader = kShader;
    std::string out = rewrite("[Netplay]\nPlayerName = x\n[Graphics]\nShader = y\n");
    EXPECT_NE(out.find("[Netplay]\nPlayerName = Eve\n[Graphics]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Shader = a.glslp\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("[KeyMap]"), std::string::npos) << out;
    EXPECT_EQ(out.find("Volume = 0"), std::string::npos) << out;
}

TEST_F(ConfigWriter, FailedWritesLeaveTheOldFileWhole) {
    // The target's folder does not exist: a warning, nothing else.
    ::testing::internal::CaptureStderr();
    WriteConfigFile(path("no/such/folder/config.ini").c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: unable to write config file " + path("no/such/folder/config.ini") + "\n");

    // A config.ini that cannot be read is not replaced by a file holding only the host's keys.
    ASSERT_TRUE(platform_mkdir(path("config.ini").c_str()));
    ::testing::internal::CaptureStderr();
    WriteConfigFile(nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("unable to read config file config.ini"),
              std::string::npos);
    EXPECT_TRUE(platform_is_directory(path("config.ini").c_str()));

    // A good rewrite leaves no temporary file behind.
    ASSERT_TRUE(platform_mkdir(path("sub").c_str()));
    write("sub/config.ini", "[Sound]\nVolume = 1\n");
    WriteConfigFile(path("sub/config.ini").c_str());
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir(path("sub").c_str(), &names));
    EXPECT_EQ(names, std::vector<std::string>{"config.ini"});
}

}  // namespace
