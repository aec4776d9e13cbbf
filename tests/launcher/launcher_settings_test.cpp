// Guards the launcher's config.ini keys against values read that the host reads otherwise (a
// text value with its '#' comment, a drifted name or number form), a bad line that takes a valid
// value's place or hides the next line, keys of other sections or before any section, gated
// rows read or written, writes of values the user did not change, and a text that would break
// the file's lines.
#include "launcher/launcher_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "host/config.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using Read = std::string (*)(const LauncherSettings&);
// Yields a captureless lambda, which converts to the plain function pointer Read. A macro is
// needed because the field may be an array element such as player_source[1]. Numbers come back as
// text, so that one table column can hold the expected value of either kind.
#define INT_OF(field) [](const LauncherSettings& s) { return std::to_string(s.field); }
#define TEXT_OF(field) [](const LauncherSettings& s) { return std::string(s.field); }

// Gives each test its own folder, a descriptor with all gates open and a block of known starting
// values. Tests copy m_base, load or change the copy and compare it with the file or with the
// host's g_config.
class LauncherSettingsIni : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("lsettings");
        // Taken before the folder changes, since the current folder belongs to the whole process
        // and TearDown has to put it back for later tests.
        m_cwd = fs::current_path();
        fs::current_path(m_dir);  // the host's reader also reads config.local.ini from here
        m_path = m_dir + "/config.ini";
        m_descriptor.console_name = "SUPER NINTENDO";
        // The descriptor borrows m_path's characters, so m_path must neither change nor go away
        // while the descriptor is in use.
        m_descriptor.config_path = m_path.c_str();
        offer_all(&m_descriptor);
        // The starting values double as the sign of "not read": after a bad WindowScale the field
        // must still be 2, and a refused Shader must still be "old". A load case therefore needs a
        // file value that differs from the one set here, or it proves nothing.
        m_base = std::make_unique<LauncherSettings>();
        LauncherSettings& s = *m_base;
        s.window_scale = 2;
        s.vsync_mode = 1;
        s.display_aspect = 2;
        s.enable_audio = 1;
        s.audio_freq = 32040;
        s.volume = 100;
        s.rewind_depth = 60;
        s.rewind_interval = 6;
        s.player_source[0] = 1;
        s.deadzone_pct[0] = 10;
        std::snprintf(s.shader_path, sizeof s.shader_path, "old");
        std::snprintf(s.renderer_id, sizeof s.renderer_id, "auto");
    }
    void TearDown() override { fs::current_path(m_cwd); }
    // Opens each gate a settings row can depend on. Tests that need a gate closed clear it in a
    // copy of the descriptor.
    static void offer_all(LauncherSystemDescriptor* d) {
        d->shader_offered = d->aspect_builtin = d->frame_blend_offered = d->vsync_offered = 1;
        d->renderer_offered = d->msu1_supported = d->run_ahead_offered = d->rewind_offered = 1;
    }
    void put(const std::string& text) {
        // Binary mode keeps CR LF, a lone CR and NUL bytes exactly as the case spells them. A
        // failed open ends just this helper, not the calling test, because a fatal assertion
        // returns from the function it stands in.
        FILE* f = std::fopen(m_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::string file() const { return pellory_test_read_file(m_path); }

    std::string m_dir, m_path;
    fs::path m_cwd;
    LauncherSystemDescriptor m_descriptor{};
    std::unique_ptr<LauncherSettings> m_base;
};

// ---- loading -------------------------------------------------------------------------------------

TEST_F(LauncherSettingsIni, LoadTakesValidValuesAndPassesOverTheRest) {
    // Longer than the reader's line limit, so the line has to be dropped as a whole and the
    // WindowScale after it still read.
    const std::string long_value(3000, 'x');
    // The file's words and numbers are not the launcher's codes. VSync = 0 and VSync = false both
    // load as mode 2 and ADAPTIVE as mode 3, while VSync = 2 is no known form and keeps the
    // starting 1. A section header without ']' ends the section before it, so the WindowScale
    // below it belongs to nothing.
    struct Case {
        const char* name;
        std::string ini;
        Read read;
        const char* want;
    } const cases[] = {
        {"in range", "[Graphics]\nWindowScale = 3\n", INT_OF(window_scale), "3"},
        {"out of range", "[Graphics]\nWindowScale = 9\n", INT_OF(window_scale), "2"},
        {"number with comment", "[Graphics]\nWindowScale = 3 # big\n", INT_OF(window_scale), "3"},
        {"number with ';' comment", "[Graphics]\nWindowScale = 4;x\n", INT_OF(window_scale), "4"},
        {"trailing text", "[Graphics]\nWindowScale = 3x\n", INT_OF(window_scale), "2"},
        {"20 digits", "[Sound]\nAudioFreq = 48000000000000000000\n", INT_OF(audio_freq), "32040"},
        {"below range", "[Sound]\nAudioFreq = 7999\n", INT_OF(audio_freq), "32040"},
        {"top of range", "[Sound]\nAudioFreq = 96000\n", INT_OF(audio_freq), "96000"},
        {"negative", "[Sound]\nVolume = -1\n", INT_OF(volume), "100"},
        {"empty value", "[Sound]\nVolume =\n", INT_OF(volume), "100"},
        {"later line wins", "[Graphics]\nWindowScale=3\nWindowScale=4\n", INT_OF(window_scale), "4"},
        {"bad later line keeps the earlier", "[Graphics]\nWindowScale=3\nWindowScale=0\n",
         INT_OF(window_scale), "3"},
        {"names in other case", "[graphics]\nwindowSCALE=5\n", INT_OF(window_scale), "5"},
        {"before any section", "WindowScale=5\n[Graphics]\n", INT_OF(window_scale), "2"},
        {"section without ']'", "[Graphics]\n[Sound\nWindowScale=5\n", INT_OF(window_scale), "2"},
        {"key of another section", "[Sound]\nWindowScale=5\n", INT_OF(window_scale), "2"},
        {"blanks around the section", "[ Graphics ]\nWindowScale=5\n", INT_OF(window_scale), "5"},
        {"';' line", "[Graphics]\n;WindowScale=5\n", INT_OF(window_scale), "2"},
        {"bool false", "[Sound]\nEnableAudio = False\n", INT_OF(enable_audio), "0"},
        {"bool yes is not a bool", "[Sound]\nEnableAudio = yes\n", INT_OF(enable_audio), "1"},
        {"bool as number", "[General]\nSkipLauncher = 1\n", INT_OF(skip_launcher), "1"},
        {"bool 2", "[General]\nSkipLauncher = 2\n", INT_OF(skip_launcher), "0"},
        {"vsync adaptive", "[Graphics]\nVSync = ADAPTIVE\n", INT_OF(vsync_mode), "3"},
        {"vsync false", "[Graphics]\nVSync = false\n", INT_OF(vsync_mode), "2"},
        {"vsync 0", "[Graphics]\nVSync = 0\n", INT_OF(vsync_mode), "2"},
        {"vsync 2 is no name", "[Graphics]\nVSync = 2\n", INT_OF(vsync_mode), "1"},
        {"aspect SquarePixels", "[Graphics]\nDisplayAspect = SquarePixels\n", INT_OF(display_aspect), "1"},
        {"aspect crt", "[Graphics]\nDisplayAspect = crt\n", INT_OF(display_aspect), "0"},
        {"aspect unknown", "[Graphics]\nDisplayAspect = 16:9\n", INT_OF(display_aspect), "2"},
        {"output method", "[Graphics]\nOutputMethod = opengl\n", INT_OF(output_method), "2"},
        {"output method unknown", "[Graphics]\nOutputMethod = Vulkan\n", INT_OF(output_method), "0"},
        {"source", "[Controller]\nSourceP2 = 2\n", INT_OF(player_source[1]), "2"},
        {"dead zone out of range", "[GamepadMap]\nDeadzone = 101\n", INT_OF(deadzone_pct[0]), "10"},
        // Texts end at '#' as the host's reader ends them, except between double quotes; ';'
        // belongs to the text.
        {"text with comment", "[Graphics]\nShader = shaders/crt.glslp # mine\n", TEXT_OF(shader_path),
         "shaders/crt.glslp"},
        {"quoted text with '#'", "[Graphics]\nShader = \"crt #2/a.glslp\" # mine\n", TEXT_OF(shader_path),
         "crt #2/a.glslp"},
        {"text with ';'", "[Graphics]\nShader = a;b.glslp\n", TEXT_OF(shader_path), "a;b.glslp"},
        {"text with CR LF", "[Graphics]\nShader = crt.glslp\r\n", TEXT_OF(shader_path), "crt.glslp"},
        {"text with a lone CR inside", "[Graphics]\nShader = a\rb.glslp\n", TEXT_OF(shader_path), "old"},
        {"text that is only a comment", "[Graphics]\nShader = # none\n", TEXT_OF(shader_path), ""},
        {"text too long", "[Graphics]\nShader = " + std::string(512, 's') + "\n", TEXT_OF(shader_path),
         "old"},
        {"text that fits", "[Graphics]\nShader = " + std::string(511, 's') + "\n", TEXT_OF(shader_path),
         "(511)"},
        {"guid", "[Controller]\nGuidP1 = 030000005e0400008e02000014010000\n", TEXT_OF(gamepad_guid[0]),
         "030000005e0400008e02000014010000"},
        // A line too long for the reader is passed over whole; the next line still counts, and
        // the long line's tail is not a line of its own.
        {"long line then a key", "[Graphics]\nShader = " + long_value + "\nWindowScale = 7\n",
         INT_OF(window_scale), "7"},
        {"long line's tail", "[Graphics]\n#" + std::string(2100, ' ') + "WindowScale = 8\n",
         INT_OF(window_scale), "2"},
        {"NUL ends a line",
         std::string("[Graphics]\nWindowScale = 3\0"
                     "8\n",
                     29),
         INT_OF(window_scale), "3"},
    };
    // Each case starts from a fresh copy, so a value read by one cannot pass for the result of the
    // next. The NUL case gives its length of 29 explicitly because a string built from the bare
    // literal would stop at the NUL and never put the 8 into the file.
    for (const Case& c : cases) {
        put(c.ini);
        auto s = std::make_unique<LauncherSettings>(*m_base);
        launcher_settings_load(s.get(), &m_descriptor);
        // "(511)" stands for 511 times 's', the longest text that fits the 512-byte array with its
        // terminator; one more character and the row is refused, not cut.
        const std::string want = std::strcmp(c.want, "(511)") == 0 ? std::string(511, 's') : c.want;
        EXPECT_EQ(c.read(*s), want) << c.name;
    }
}

// The same file is loaded under different descriptors. A closed gate hides just its own rows,
// while a console name that does not match hides them all; the match ignores case.
TEST_F(LauncherSettingsIni, GatesAndTheConsoleDecideWhatIsRead) {
    put("[Graphics]\nShader = crt.glslp\nWindowScale = 4\n[Rewind]\nDepth = 120\nEnabled = 0\n");
    struct Case {
        const char* name;
        // Changes the case's own copy of the descriptor, so a cleared gate does not carry over to
        // the cases after it.
        void (*prepare)(LauncherSystemDescriptor*);
        bool scale_read, shader_read, rewind_read;
    } const cases[] = {
        {"all offered", [](LauncherSystemDescriptor*) {}, true, true, true},
        {"no rewind", [](LauncherSystemDescriptor* d) { d->rewind_offered = 0; }, true, true, false},
        {"no shader", [](LauncherSystemDescriptor* d) { d->shader_offered = 0; }, true, false, true},
        {"lower-case console", [](LauncherSystemDescriptor* d) { d->console_name = "super nintendo"; }, true,
         true, true},
        {"other console", [](LauncherSystemDescriptor* d) { d->console_name = "NES"; }, false, false, false},
        {"no console", [](LauncherSystemDescriptor* d) { d->console_name = nullptr; }, false, false, false},
    };
    for (const Case& c : cases) {
        LauncherSystemDescriptor d = m_descriptor;
        c.prepare(&d);
        auto s = std::make_unique<LauncherSettings>(*m_base);
        // The file says Enabled = 0, so the field has to start at 1; otherwise a row that was read
        // and a row that was passed over would look the same.
        s->rewind_enabled = 1;
        launcher_settings_load(s.get(), &d);
        EXPECT_EQ(s->window_scale, c.scale_read ? 4 : 2) << c.name;
        EXPECT_STREQ(s->shader_path, c.shader_read ? "crt.glslp" : "old") << c.name;
        EXPECT_EQ(s->rewind_depth, c.rewind_read ? 120 : 60) << c.name;
        EXPECT_EQ(s->rewind_enabled, c.rewind_read ? 0 : 1) << c.name;
    }

    // Without config_path the file is config.ini in the current folder.
    LauncherSystemDescriptor d = m_descriptor;
    // Works because SetUp made the test's folder the current one, so the default name leads to the
    // same file as m_path.
    d.config_path = "";
    auto s = std::make_unique<LauncherSettings>(*m_base);
    launcher_settings_load(s.get(), &d);
    EXPECT_EQ(s->window_scale, 4);
    fs::remove(m_path);
    s = std::make_unique<LauncherSettings>(*m_base);
    launcher_settings_load(s.get(), &d);  // missing file: nothing changes
    // Compares the whole block at once, so a default written into any field because of the missing
    // file would show, not just one in the fields tested by name.
    EXPECT_EQ(std::memcmp(s.get(), m_base.get(), sizeof *s), 0);
    // Null arguments must simply return; surviving both calls is the whole check.
    launcher_settings_load(nullptr, &d);
    launcher_settings_load(s.get(), nullptr);
}

// ---- saving --------------------------------------------------------------------------------------

TEST_F(LauncherSettingsIni, SaveWritesOnlyChangedRowsInTheirFirstForm) {
    // DisplayAspect is spelled in a form that load accepts but save does not produce: a changed
    // value of 1 would be written as 8:7. Finding SquarePixels still there proves that the line
    // was not rewritten.
    const std::string original =
        "# my settings\n[Graphics]\nWindowScale = 2   # keep small\nDisplayAspect = SquarePixels\n"
        "VSync = 1\n\n[Sound]\nVolume = 100\n";
    put(original);
    auto baseline = std::make_unique<LauncherSettings>(*m_base);
    // The baseline has to come from the file itself. Against other starting values, untouched rows
    // would count as changes and be rewritten.
    launcher_settings_load(baseline.get(), &m_descriptor);
    ASSERT_EQ(baseline->display_aspect, 1);

    // Nothing changed: the file is left byte for byte.
    auto working = std::make_unique<LauncherSettings>(*baseline);
    EXPECT_EQ(launcher_settings_save(working.get(), baseline.get(), &m_descriptor), 0);
    EXPECT_EQ(file(), original);

    working->window_scale = 5;
    working->vsync_mode = 3;
    working->volume = 101;  // outside the row's range: not written
    // Three fields changed but two rows count, as volume 101 is refused and the file keeps 100.
    // The rewritten WindowScale line loses its trailing comment; lines that were not rewritten
    // keep theirs, along with their spelling and order.
    EXPECT_EQ(launcher_settings_save(working.get(), baseline.get(), &m_descriptor), 2);
    EXPECT_EQ(file(),
              "# my settings\n[Graphics]\nWindowScale = 5\nDisplayAspect = SquarePixels\nVSync = adaptive\n\n"
              "[Sound]\nVolume = 100\n");

    // The written form of each changed value, read back from the line the writer put there.
    struct Case {
        const char* key;
        void (*change)(LauncherSettings*);
        const char* line;
    } const cases[] = {
        {"VSync", [](LauncherSettings* s) { s->vsync_mode = 2; }, "VSync = 0"},
        {"VSync", [](LauncherSettings* s) { s->vsync_mode = 1; }, "VSync = 1"},
        {"DisplayAspect", [](LauncherSettings* s) { s->display_aspect = 0; }, "DisplayAspect = 4:3"},
        {"DisplayAspect", [](LauncherSettings* s) { s->display_aspect = 1; }, "DisplayAspect = 8:7"},
        {"OutputMethod", [](LauncherSettings* s) { s->output_method = 1; }, "OutputMethod = SDL-Software"},
        {"OutputMethod", [](LauncherSettings* s) { s->output_method = 2; }, "OutputMethod = OpenGL"},
        {"EnableAudio", [](LauncherSettings* s) { s->enable_audio = 0; }, "EnableAudio = 0"},
        {"Shader", [](LauncherSettings* s) { std::snprintf(s->shader_path, 512, "crt.glslp"); },
         "Shader = crt.glslp"},
        {"Shader", [](LauncherSettings* s) { std::snprintf(s->shader_path, 512, "crt #2.glslp"); },
         "Shader = \"crt #2.glslp\""},
        // Quoted, its own '"' would pair with the written one and the rest read as a comment.
        {"Shader", [](LauncherSettings* s) { std::snprintf(s->shader_path, 512, "crt\"#2.glslp"); },
         "Shader = crt\"#2.glslp"},
        {"Depth", [](LauncherSettings* s) { s->rewind_depth = 600; }, "Depth = 600"},
    };
    for (const Case& c : cases) {
        put("[Graphics]\nVSync = adaptive\n");
        auto before = std::make_unique<LauncherSettings>(*m_base);
        // Matches the file and makes the switch to mode 1 a real change: m_base already holds 1,
        // and a save from 1 to 1 would write nothing.
        before->vsync_mode = 3;
        auto after = std::make_unique<LauncherSettings>(*before);
        c.change(after.get());
        // Exactly one row is expected for each change, including those whose key or section the
        // file does not have yet, such as Depth.
        EXPECT_EQ(launcher_settings_save(after.get(), before.get(), &m_descriptor), 1) << c.line;
        // The line feeds on both sides ask for the complete line, so a longer value or a leftover
        // comment behind it would not match.
        EXPECT_NE(file().find(std::string("\n") + c.line + "\n"), std::string::npos) << c.line << "\n"
                                                                                     << file();
    }
}

// A text that no written form gives back (it opens with '"', which the readers take for a quote)
// is not written: the file keeps the value it holds, where a form would save another text.
TEST_F(LauncherSettingsIni, ATextNoFormGivesBackLeavesTheFileAsItIs) {
    const std::string before = "[Graphics]\nShader = kept.glslp\n";
    put(before);
    auto baseline = std::make_unique<LauncherSettings>(*m_base);
    launcher_settings_load(baseline.get(), &m_descriptor);
    auto working = std::make_unique<LauncherSettings>(*baseline);
    // The result 0 tells the caller that the edit was not stored. Storing either text unquoted
    // would not help, since the readers treat its first character as an opening quote and would
    // not give the same text back.
    for (const char* text : {"\"open.glslp", "\"a\"#b.glslp"}) {
        std::snprintf(working->shader_path, sizeof working->shader_path, "%s", text);
        EXPECT_EQ(launcher_settings_save(working.get(), baseline.get(), &m_descriptor), 0) << text;
        EXPECT_EQ(file(), before) << text;
    }
}

// A key that a hand-edited file holds twice: the edit used to change the first copy only, and the
// host, which takes the last, started with the old value.
TEST_F(LauncherSettingsIni, AnEditOfADuplicatedKeyReachesTheHost) {
    // Volume stands three times across two [Sound] sections. The last copy wins on reading, hence
    // 70, so changing the 40 or the 60 alone would have no effect.
    put("[Sound]\nVolume = 40\n[Graphics]\nWindowScale = 2\n[Sound]\nVolume = 60\nVolume = 70\n");
    auto baseline = std::make_unique<LauncherSettings>(*m_base);
    launcher_settings_load(baseline.get(), &m_descriptor);
    ASSERT_EQ(baseline->volume, 70);
    auto working = std::make_unique<LauncherSettings>(*baseline);
    working->volume = 25;
    // Counts rows, not lines: one changed setting is 1 however many copies of its key the file
    // holds.
    ASSERT_EQ(launcher_settings_save(working.get(), baseline.get(), &m_descriptor), 1);
    ParseConfigFile(m_path.c_str());
    EXPECT_EQ(g_config.volume, 25) << file();
    // Reads the file once more through the launcher's own loader, starting from a volume of 100,
    // so that both readers are shown to agree on 25.
    auto again = std::make_unique<LauncherSettings>(*m_base);
    launcher_settings_load(again.get(), &m_descriptor);
    EXPECT_EQ(again->volume, 25) << file();
}

// Each case makes a real change and then gives save a reason not to write it. A line feed inside a
// text would start a new line in the file and could pass for a key of its own, so such texts are
// refused rather than shortened or escaped.
TEST_F(LauncherSettingsIni, SaveSkipsTextsThatWouldBreakTheFileAndGatedRows) {
    // Holds the same value as m_base, so any write at all shows up as a difference from this text.
    const std::string original = "[Graphics]\nShader = old\n";
    struct Case {
        const char* name;
        void (*change)(LauncherSettings*, LauncherSystemDescriptor*);
    } const cases[] = {
        {"line feed",
         [](LauncherSettings* s, LauncherSystemDescriptor*) { std::snprintf(s->shader_path, 512, "a\nb"); }},
        {"carriage return",
         [](LauncherSettings* s, LauncherSystemDescriptor*) { std::snprintf(s->shader_path, 512, "a\rb"); }},
        {"not terminated",
         [](LauncherSettings* s, LauncherSystemDescriptor*) {
             // Fills the array to its last byte. Save has to look for the terminator within the
             // array's size; reading this as a C string would run on into the next field.
             std::memset(s->shader_path, 'a', sizeof s->shader_path);
         }},
        {"shader not offered",
         [](LauncherSettings* s, LauncherSystemDescriptor* d) {
             std::snprintf(s->shader_path, 512, "new");
             d->shader_offered = 0;
         }},
        {"rewind not offered",
         [](LauncherSettings* s, LauncherSystemDescriptor* d) {
             s->rewind_depth = 100;
             d->rewind_offered = 0;
         }},
        {"other console",
         [](LauncherSettings* s, LauncherSystemDescriptor* d) {
             s->window_scale = 6;
             d->console_name = "GENESIS";
         }},
    };
    for (const Case& c : cases) {
        put(original);
        // The change may close a gate or rename the console, so it works on a copy and leaves the
        // fixture's descriptor open for the next case.
        LauncherSystemDescriptor d = m_descriptor;
        auto working = std::make_unique<LauncherSettings>(*m_base);
        c.change(working.get(), &d);
        EXPECT_EQ(launcher_settings_save(working.get(), m_base.get(), &d), 0) << c.name;
        EXPECT_EQ(file(), original) << c.name;
    }
    // Each of the three pointers is null once while the other two are valid, so every check is
    // reached on its own.
    EXPECT_EQ(launcher_settings_save(nullptr, m_base.get(), &m_descriptor), 0);
    EXPECT_EQ(launcher_settings_save(m_base.get(), nullptr, &m_descriptor), 0);
    EXPECT_EQ(launcher_settings_save(m_base.get(), m_base.get(), nullptr), 0);
}

TEST_F(LauncherSettingsIni, ChangedSourcesAlsoSwitchTheGamepads) {
    put("[Controller]\nSourceP1 = 1\n");
    auto working = std::make_unique<LauncherSettings>(*m_base);
    working->player_source[0] = 2;  // keyboard to gamepad
    working->player_source[1] = 1;  // none to keyboard
    // Two changed sources give four written rows, because each one brings its EnableGamepad key
    // along. Source 2 is the gamepad and writes true; source 1, the keyboard, writes false.
    // SourceP2 joins the section that exists, and [GamepadMap] is added at the end.
    EXPECT_EQ(launcher_settings_save(working.get(), m_base.get(), &m_descriptor), 4);
    EXPECT_EQ(file(),
              "[Controller]\nSourceP1 = 2\nSourceP2 = 1\n\n[GamepadMap]\nEnableGamepad1 = "
              "true\nEnableGamepad2 = false\n");
}

// ---- the host reads what the launcher wrote ------------------------------------------------------

TEST_F(LauncherSettingsIni, HostReaderSeesEverySavedValue) {
    put(kDefaultConfigIniContent);
    auto baseline = std::make_unique<LauncherSettings>(*m_base);
    baseline->enable_log = 1;  // the host's defaults, as its bridge hands them over
    baseline->rewind_enabled = 1;
    // Loading after the defaults are set lets the file win wherever it names a value, so the
    // baseline matches what the launcher would really start from.
    launcher_settings_load(baseline.get(), &m_descriptor);

    // Two passes, so that each enumerated row is written in more than one of its forms.
    struct Pass {
        // One flag feeds the switches and also shifts the numbers: window_scale is 3 + flag, so 4
        // in the first pass and 3 in the second. The second pass therefore has to replace values
        // that the first one wrote.
        int32_t output_method, display_aspect, vsync_mode, fullscreen, flag;
        // The first path holds a '#', which needs quotes to survive reading; the second holds a
        // ';', which must not start a comment.
        const char* shader;
        const char* renderer;
        int32_t host_vsync;  // the host's 0 off, 1 on, 2 adaptive
    } const passes[] = {
        {1, 1, 3, 2, 1, "shaders/crt #2/lottes.glslp", "gl33", 2},
        {2, 2, 2, 1, 0, "shaders/a;b/x.glslp", "sdl", 0},
    };
    // The passes build on each other: the file is kept, and the last step of the loop makes the
    // working values the new baseline. Without that step the second save would compare with values
    // the file no longer holds and could leave out a row that has to change.
    for (const Pass& p : passes) {
        auto working = std::make_unique<LauncherSettings>(*baseline);
        LauncherSettings& w = *working;
        w.window_scale = 3 + p.flag;
        w.fullscreen = p.fullscreen;
        w.ignore_aspect_ratio = p.flag;
        w.linear_filtering = p.flag;
        w.output_method = p.output_method;
        std::snprintf(w.shader_path, sizeof w.shader_path, "%s", p.shader);
        w.display_aspect = p.display_aspect;
        w.frame_blend = p.flag;
        w.vsync_mode = p.vsync_mode;
        std::snprintf(w.renderer_id, sizeof w.renderer_id, "%s", p.renderer);
        // Audio, log and rewind run against the other switches, so a row that writes or reads the
        // wrong one of such a pair is noticed.
        w.enable_audio = !p.flag;
        w.audio_freq = p.flag ? 96000 : 44100;
        w.volume = 35 + p.flag;
        w.msu1_enabled = p.flag;
        std::snprintf(w.msu1_dir, sizeof w.msu1_dir, "msu/%d", p.flag);
        w.skip_launcher = p.flag;
        w.enable_log = !p.flag;
        w.run_ahead = 3 + p.flag;
        w.rewind_enabled = !p.flag;
        w.rewind_depth = 120 + p.flag;
        w.rewind_interval = 3 + p.flag;
        w.player_source[0] = p.flag ? 2 : 0;
        w.player_source[1] = p.flag ? 1 : 2;
        w.deadzone_pct[0] = 20 + p.flag;
        w.deadzone_pct[1] = 30 + p.flag;
        std::snprintf(w.gamepad_guid[0], sizeof w.gamepad_guid[0], "guid-a-%d", p.flag);
        std::snprintf(w.gamepad_guid[1], sizeof w.gamepad_guid[1], "guid-b-%d", p.flag);
        // The number of rows is not looked at here; what counts is whether the two readers below
        // find the values.
        launcher_settings_save(working.get(), baseline.get(), &m_descriptor);

        ParseConfigFile(m_path.c_str());
        const Config& c = g_config;
        SCOPED_TRACE(p.shader);
        EXPECT_EQ(c.window_scale, w.window_scale);
        EXPECT_EQ(c.fullscreen, w.fullscreen);
        EXPECT_EQ(c.ignore_aspect_ratio, w.ignore_aspect_ratio);
        EXPECT_EQ(c.linear_filtering, w.linear_filtering);
        EXPECT_EQ(c.output_method, w.output_method);
        // The host may hold no shader as a null pointer, and EXPECT_STREQ treats null and "" as
        // different, so null is mapped to the empty text first.
        EXPECT_STREQ(c.shader ? c.shader : "", w.shader_path);
        EXPECT_EQ(c.display_aspect, w.display_aspect);
        EXPECT_EQ(c.frame_blend, w.frame_blend);
        // Compared with the pass's own column because the two sides number the modes differently:
        // the launcher's 3 is the host's 2, and the launcher's 2 is the host's 0.
        EXPECT_EQ(c.vsync, p.host_vsync);
        EXPECT_STREQ(c.renderer, w.renderer_id);
        EXPECT_EQ(c.enable_audio, w.enable_audio);
        EXPECT_EQ(c.audio_freq, w.audio_freq);
        EXPECT_EQ(c.volume, w.volume);
        EXPECT_EQ(c.skip_launcher, w.skip_launcher);
        EXPECT_EQ(c.enable_log, w.enable_log);
        EXPECT_EQ(c.run_ahead, w.run_ahead);
        EXPECT_EQ(c.rewind_enabled, w.rewind_enabled);
        EXPECT_EQ(c.rewind_depth, w.rewind_depth);
        EXPECT_EQ(c.rewind_interval, w.rewind_interval);
        EXPECT_EQ(static_cast<int32_t>(c.source_p1), w.player_source[0]);
        EXPECT_EQ(static_cast<int32_t>(c.source_p2), w.player_source[1]);
        // The test never sets these switches; save derives them from the source. In the first pass
        // the sources 2 and 1 must give 1 and 0, in the second 0 and 2 must give 0 and 1.
        EXPECT_EQ(c.enable_gamepad1, w.player_source[0] == 2 ? 1 : 0);
        EXPECT_EQ(c.enable_gamepad2, w.player_source[1] == 2 ? 1 : 0);

        // And the launcher reads back every one of its 27 rows.
        auto again = std::make_unique<LauncherSettings>(*m_base);
        launcher_settings_load(again.get(), &m_descriptor);
        // Walks the table instead of naming fields, so a new row is covered without a change here.
        // It also checks rows that have no host comparison above, such as the dead zones and
        // gamepad GUIDs.
        for (const LauncherSettingRow& row : kSettings) {
            const char* a = reinterpret_cast<const char*>(again.get()) + row.offset;
            const char* b = reinterpret_cast<const char*>(working.get()) + row.offset;
            // A text is compared up to and including its terminator, since the bytes behind it may
            // differ without meaning anything; a number is compared over its 4 bytes.
            EXPECT_EQ(std::memcmp(a, b, row.kind == LAUNCHER_SETTING_TEXT ? std::strlen(b) + 1 : 4), 0)
                << row.key;
        }
        *baseline = *working;
    }
}

// Checks the table without any file. Rows reach their fields through a byte offset and a size,
// which the compiler cannot check against the struct, so a wrong entry would quietly read or
// overwrite a neighbouring setting.
TEST(LauncherSettingsTable, RowsPointAtTheirFieldsAndRanges) {
    // The table's own shape: 27 distinct keys, numbers 4 bytes wide within the block, texts
    // whole arrays, ranges that hold the defaults the host writes.
    for (size_t i = 0; i < LAUNCHER_SETTING_ROWS; i++) {
        const LauncherSettingRow& r = kSettings[i];
        EXPECT_LE(r.offset + r.size, sizeof(LauncherSettings)) << r.key;
        if (r.kind == LAUNCHER_SETTING_TEXT) {
            // Catches a size taken from a pointer, which is far smaller than 40, in place of the
            // whole array's. A GUID of 32 digits with its terminator fits as well.
            EXPECT_GE(r.size, 40u) << r.key;
        } else {
            // The loop above compares numbers over a fixed 4 bytes, so a field of another width
            // would be checked in part or beyond its end.
            EXPECT_EQ(r.size, 4u) << r.key;
            EXPECT_LE(r.min, r.max) << r.key;
        }
        // Looking at earlier rows alone still covers every pair once. Section and key are compared
        // together, so the same key name may appear in two sections.
        for (size_t j = 0; j < i; j++) {
            const bool same = std::strcmp(kSettings[j].section, r.section) == 0 &&
                              std::strcmp(kSettings[j].key, r.key) == 0;
            EXPECT_FALSE(same) << r.key;
            // Two rows sharing a field would let the later line in the file overwrite the other
            // row's value, and one edit would be written under both keys.
            EXPECT_NE(kSettings[j].offset, r.offset) << r.key;
        }
    }
}

}  // namespace
