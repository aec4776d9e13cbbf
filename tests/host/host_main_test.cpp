// Guards the game descriptor's contract with the host against a switch read from the wrong
// environment variable (a cut name, an empty value taken as set, the second prefix tried when it
// should not be), missing defaults for zero or negative sizes and rates, titles formed wrongly,
// a bad descriptor that still becomes the game, and the game's launcher hook touching more than
// its one flag.
#include "host/host_main.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "launcher/launcher_model.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "runtime/common_rtl.h"

namespace {

// One zeroed game info serves all the descriptors below. The tests need its address, as a
// descriptor without game_info is refused.
const RtlGameInfo kInfo = {};

// Puts the host's game state back as it is before start-up.
class HostMain : public ::testing::Test {
   protected:
    // Runs after the test body, whose locals include the adopted descriptors, so g_game must not
    // keep pointing at one of them. Zero width and height are the state before start-up, which the
    // refusal test reads as 256 x 224. Variables go last, by a null value, so that no switch leaks
    // into the next test of this process.
    void TearDown() override {
        g_game = nullptr;
        g_snes_width = 0;
        g_snes_height = 0;
        g_simulation_hz = HOST_DEFAULT_SIMULATION_HZ;
        g_window_title[0] = 0;
        g_launcher_title[0] = 0;
        for (const std::string& name : set_vars) platform_env_set(name.c_str(), nullptr);
    }
    // A null value unsets the variable, and the helper expects 1 for that too, even when it was
    // not set. The name is recorded before the attempt, so TearDown clears it whatever happens. A
    // failed ASSERT leaves this helper only; the calling test carries on.
    void setenv(const std::string& name, const char* value) {
        set_vars.push_back(name);
        ASSERT_EQ(platform_env_set(name.c_str(), value), 1);
    }
    // Names may repeat, since the table test sets the same three for each case; unsetting one
    // again in TearDown does no harm.
    std::vector<std::string> set_vars;
};

// Each case adopts a descriptor with its own second prefix and then looks up HG_SWITCH. With
// PELLORY_HG_SWITCH empty and GAMEX_HG_SWITCH "1" the answer is "1"; with both empty it is null,
// not an empty string.
TEST_F(HostMain, HostGetenvTriesPelloryThenTheGamesPrefixAndSkipsEmptyValues) {
    struct Case {
        const char* what;
        const char* env_prefix;  // the descriptor's second prefix
        const char* pellory;     // PELLORY_HG_SWITCH, null unset
        const char* prefixed;    // GAMEX_HG_SWITCH, null unset
        const char* expected;    // null: unset
    };
    const Case cases[] = {
        {"neither set", "GAMEX", nullptr, nullptr, nullptr},
        {"PELLORY_ wins", "GAMEX", "7", "1", "7"},
        {"PELLORY_ empty falls through", "GAMEX", "", "1", "1"},
        {"only the prefixed one", "GAMEX", nullptr, "1", "1"},
        {"both empty", "GAMEX", "", "", nullptr},
        {"no prefix: only PELLORY_", nullptr, nullptr, "1", nullptr},
        {"empty prefix: only PELLORY_", "", nullptr, "1", nullptr},
        {"no prefix, PELLORY_ set", nullptr, "on", "1", "on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DesktopGameDescriptor game{};
        game.display_name = "Test";
        game.game_info = &kInfo;
        game.env_prefix = c.env_prefix;
        ASSERT_TRUE(pellory_desktop_adopt_descriptor(&game));
        // Both variables are written in each round, null included, so nothing is left from the
        // case before. GAMEX_HG_SWITCH is set even where the descriptor has no prefix, to show
        // that it is not read then.
        setenv("PELLORY_HG_SWITCH", c.pellory);
        setenv("GAMEX_HG_SWITCH", c.prefixed);
        // An empty prefix must not turn into the variable "_HG_SWITCH".
        setenv("_HG_SWITCH", "wrong");
        const char* value = HostGetenv("HG_SWITCH");
        if (c.expected) {
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(value, c.expected);
        } else {
            // The value is streamed only when the check fails, and it is not null then.
            EXPECT_EQ(value, nullptr) << value;
        }
    }
}

// A full variable name may have 95 characters. One that is longer must count as unset, because a
// shortened name could match some other variable and return its value.
TEST_F(HostMain, HostGetenvCountsANameThatDoesNotFitAsUnset) {
    DesktopGameDescriptor game{};
    game.display_name = "Test";
    game.game_info = &kInfo;
    game.env_prefix = "LONGPREFIX";
    ASSERT_TRUE(pellory_desktop_adopt_descriptor(&game));

    // "PELLORY_" and 87 characters fill the 95 usable bytes exactly.
    const std::string fits(87, 'F');
    setenv("PELLORY_" + fits, "fits");
    EXPECT_STREQ(HostGetenv(fits.c_str()), "fits");

    // One more character: a cut name would read the variable above.
    const std::string longer = fits + "X";
    // The long variable really exists, so a null answer comes from the length limit (8 + 88 = 96)
    // and not from a missing variable.
    setenv("PELLORY_" + longer, "real");
    EXPECT_EQ(HostGetenv(longer.c_str()), nullptr);

    // The prefixed form is judged on its own length: "LONGPREFIX_" and 84 characters fit.
    const std::string name(84, 'P');
    // "PELLORY_" and the same 84 characters make 92, which fits but is not set, so the lookup goes
    // on to the second prefix, where 11 + 84 = 95 just fits.
    setenv("LONGPREFIX_" + name, "prefixed");
    EXPECT_STREQ(HostGetenv(name.c_str()), "prefixed");
    const std::string cut_target(85, 'Q');
    // Sets the trap: "LONGPREFIX_" and 85 characters make 96, and cut to 95 that is exactly this
    // variable. The PELLORY_ form would fit with 93 characters, so it is unset explicitly and only
    // the prefixed form can answer.
    setenv("LONGPREFIX_" + cut_target.substr(0, 84), "cut");
    setenv("PELLORY_" + cut_target, nullptr);
    EXPECT_EQ(HostGetenv(cut_target.c_str()), nullptr);
}

// Zero and negative values take the defaults, 256 x 224 and HOST_DEFAULT_SIMULATION_HZ. Anything
// above zero is kept however small: 1 x 1 at 0.5 Hz stays as given.
TEST_F(HostMain, DescriptorFieldsBelowTheirRangeTakeTheHostDefaults) {
    struct Case {
        int32_t width, height;
        double hz;
        int expect_width, expect_height;
        double expect_hz;
    };
    const Case cases[] = {
        {0, -5, -1.0, 256, 224, HOST_DEFAULT_SIMULATION_HZ},
        {0, 0, 0.0, 256, 224, HOST_DEFAULT_SIMULATION_HZ},
        {1, 1, 0.5, 1, 1, 0.5},
        {400, 240, 50.0, 400, 240, 50.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " @" << c.hz);
        DesktopGameDescriptor game{};
        game.display_name = "Game";
        game.game_info = &kInfo;
        game.frame_width = c.width;
        game.frame_height = c.height;
        game.simulation_hz = c.hz;
        // Adopting again replaces what the case before left in the globals, so the cases need no
        // reset between them.
        ASSERT_TRUE(pellory_desktop_adopt_descriptor(&game));
        EXPECT_EQ(pellory_desktop_frame_width(), c.expect_width);
        EXPECT_EQ(pellory_desktop_frame_height(), c.expect_height);
        EXPECT_DOUBLE_EQ(g_simulation_hz, c.expect_hz);
    }
}

TEST_F(HostMain, AnAllZeroDescriptorRunsWithDefaultTitlesAndWindow) {
    DesktopGameDescriptor game{};
    game.display_name = "Some Game";
    game.game_info = &kInfo;
    ASSERT_TRUE(pellory_desktop_adopt_descriptor(&game));
    EXPECT_STREQ(g_window_title, "Some Game (Zorazeiled)");
    // The three escapes are the UTF-8 bytes of an em dash. The space after \x94 also ends the
    // escape; a hex digit there would be read as part of it.
    EXPECT_STREQ(g_launcher_title, "Some Game \xE2\x80\x94 Launcher");
    EXPECT_EQ(pellory_desktop_window_base_width(pellory_desktop_frame_width()), 320);
    EXPECT_EQ(pellory_desktop_window_base_height(), 240);

    // Empty titles count as absent; given ones are taken as they are, cut to their buffers.
    const std::string long_title(300, 'T');
    game.window_title = "";
    // The descriptor holds a bare pointer into long_title, so that string has to live until the
    // last adoption below.
    game.launcher_title = long_title.c_str();
    ASSERT_TRUE(pellory_desktop_adopt_descriptor(&game));
    EXPECT_STREQ(g_window_title, "Some Game (Zorazeiled)");
    // One byte of the buffer is kept for the terminating zero, hence the - 1.
    EXPECT_EQ(std::string(g_launcher_title), long_title.substr(0, HOST_LAUNCHER_TITLE_BYTES - 1));

    // The game's own window base wins.
    game.window_base_width = [](int32_t w) -> int32_t { return w * 2; };
    game.window_base_height = []() -> int32_t { return 300; };
    ASSERT_TRUE(pellory_desktop_adopt_descriptor(&game));
    EXPECT_EQ(pellory_desktop_window_base_width(256), 512);
    EXPECT_EQ(pellory_desktop_window_base_height(), 300);
}

TEST_F(HostMain, ADescriptorWithoutNameOrGameInfoIsRefusedAndChangesNothing) {
    EXPECT_EQ(pellory_desktop_frame_width(), 256);  // before start-up
    EXPECT_EQ(pellory_desktop_frame_height(), 224);

    // Both bad descriptors ask for a width of 400, so a refusal that had already stored some
    // fields would show as 400 instead of 256.
    DesktopGameDescriptor no_name{};
    no_name.game_info = &kInfo;
    no_name.frame_width = 400;
    DesktopGameDescriptor no_info{};
    no_info.display_name = "Game";
    no_info.frame_width = 400;
    const DesktopGameDescriptor* bad[] = {nullptr, &no_name, &no_info};
    for (const DesktopGameDescriptor* game : bad) {
        // A new capture for each descriptor, so the count of 1 means one message per refusal and
        // not a running total.
        PlatformDiagCapture capture;
        EXPECT_FALSE(pellory_desktop_adopt_descriptor(game));
        EXPECT_EQ(
            capture.count_containing("pellory_desktop_main: descriptor needs display_name and game_info"),
            1u);
        EXPECT_EQ(g_game, nullptr);
        EXPECT_EQ(pellory_desktop_frame_width(), 256);
    }
}

TEST_F(HostMain, TheGamesLauncherHookClearsOnlyTheRunAheadOffer) {
    // A null descriptor must be ignored; the test passes this line by not crashing.
    TobbleConfigureLauncher(nullptr);

    LauncherSystemDescriptor descriptor;
    // A pattern that is neither zero nor one makes a stray write to another field visible in the
    // byte comparison below. The flag itself is set to 1 first, so that clearing it is a real
    // change.
    std::memset(&descriptor, 0x5A, sizeof descriptor);
    descriptor.run_ahead_offered = 1;
    LauncherSystemDescriptor expected = descriptor;
    expected.run_ahead_offered = 0;
    TobbleConfigureLauncher(&descriptor);
    EXPECT_EQ(std::memcmp(&descriptor, &expected, sizeof descriptor), 0);
}

// A folder that already exists is a success too, so the second call also gives 0. Parents are not
// created: "missing/child" fails with -1, as a null path does.
TEST(HostMkDir, AnswersZeroWhenTheFolderExistsAfterwards) {
    const std::string dir = pellory_test_temp_dir("mkdir");
    EXPECT_EQ(MkDir((dir + "/saves").c_str()), 0);
    EXPECT_TRUE(platform_is_directory((dir + "/saves").c_str()));
    EXPECT_EQ(MkDir((dir + "/saves").c_str()), 0);
    EXPECT_EQ(MkDir((dir + "/missing/child").c_str()), -1);
    EXPECT_EQ(MkDir(nullptr), -1);
}

// Gives these tests their own suite name; write, parse and path come from ConfigFixture.
class HostWidescreen : public ConfigFixture {};

TEST_F(HostWidescreen, SettingWidescreenRewritesTheActiveConfigurationFile) {
    write("game.ini", "[Graphics]\nWidescreen = 0\nWindowScale = 4\n");
    parse("game.ini");
    const std::string active = path("game.ini");
    // The global keeps a bare pointer into the local string, so it is set back to null before the
    // string goes away.
    g_active_config_file = active.c_str();
    // Any non-zero value would do as "on"; 7 shows that it is stored as 1.
    pellory_desktop_set_widescreen(7);
    g_active_config_file = nullptr;
    EXPECT_EQ(g_config.widescreen, 1);

    // Resetting and parsing again proves that the 1 comes from the file and not from the
    // configuration still in memory.
    ConfigReset();
    parse("game.ini");
    EXPECT_EQ(g_config.widescreen, 1);
    EXPECT_EQ(g_config.window_scale, 4);  // the rest of the file kept
}

TEST(HostLoopRules, FrameCountSwitchesTakeDecimalFrameCountsOnly) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    };
    const Case cases[] = {
        {"120", true, 120},
        {"0", true, 0},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"99999999999999999999", false, 0},
        {"abc", false, 0},
        {"-5", false, 0},
        {"+5", false, 0},
        {"12abc", false, 0},
        {"", false, 0},
        {" 7", false, 0},
        {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 77 is none of the expected results, so a refused text that still wrote its output would
        // be noticed. The largest accepted count is 4294967295; one more no longer fits 32 bits
        // and is refused instead of wrapping to 0.
        uint32_t value = 77;
        EXPECT_EQ(host_parse_frame_count(c.text, &value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 77u) << "a refused text leaves the value alone";
    }
    uint32_t value = 0;
    EXPECT_FALSE(host_parse_frame_count(nullptr, &value));
}

// Per axis the bound is (usable size + a quarter of the base - both borders) / base, rounded down,
// and the smaller axis wins. The wide base gives (2560 + 125) / 500 = 5 against (1400 + 60) / 240
// = 6, so 5. The tiny display gives 280 / 320 = 0: the result is not raised to 1 here.
TEST(HostLoopRules, WindowScaleBoundFitsTheUsableAreaWithAQuarterStepToSpare) {
    struct Case {
        const char* what;
        bool display;
        PlatformSdlRect usable;
        int borders[4];  // top, left, bottom, right
        int base_w, base_h;
        int bound;
    };
    const Case cases[] = {
        {"no display facts", false, {0, 0, 0, 0}, {31, 1, 1, 1}, 320, 240, 10},
        // (1920 + 80 - 2) / 320 = 6, (1040 + 60 - 32) / 240 = 4
        {"full HD with a task bar", true, {0, 0, 1920, 1040}, {31, 1, 1, 1}, 320, 240, 4},
        // (1100 + 60 - 32) / 240 = 4: one quarter of a step over the area still counts
        {"a quarter step over", true, {0, 0, 4000, 1100}, {31, 1, 1, 1}, 320, 240, 4},
        // (1000 + 60 - 32) / 240 = 4 but by width (1200 + 80 - 2) / 320 = 3
        {"width decides", true, {100, 50, 1200, 1000}, {31, 1, 1, 1}, 320, 240, 3},
        {"tiny display", true, {0, 0, 200, 150}, {0, 0, 0, 0}, 320, 240, 0},
        {"wide game base", true, {0, 0, 2560, 1400}, {0, 0, 0, 0}, 500, 240, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null area stands for unknown display facts and yields the fixed bound of 10.
        EXPECT_EQ(host_window_scale_bound(c.display ? &c.usable : nullptr, c.borders, c.base_w, c.base_h),
                  c.bound);
    }
}

// The frame covers x below 20 or from 620, and y below 20 or from 460; a point in both bands is a
// corner. So (19, 19) is the top-left corner, (20, 10) only the top edge, and (619, 459) is
// inside. Ctrl goes before the frame, turning even (5, 5) into a drag, and fullscreen goes before
// both.
TEST(HostLoopRules, HitTestResizesFromATwentyPixelFrameAndDragsWithCtrl) {
    struct Case {
        int x, y;
        bool fullscreen, ctrl;
        PlatformSdlHitTestResult want;
    };
    // A 640 x 480 window.
    const Case cases[] = {
        {5, 5, false, false, PLATFORM_SDL_HITTEST_RESIZE_TOPLEFT},
        {19, 19, false, false, PLATFORM_SDL_HITTEST_RESIZE_TOPLEFT},
        {20, 10, false, false, PLATFORM_SDL_HITTEST_RESIZE_TOP},
        {630, 5, false, false, PLATFORM_SDL_HITTEST_RESIZE_TOPRIGHT},
        {630, 200, false, false, PLATFORM_SDL_HITTEST_RESIZE_RIGHT},
        {620, 470, false, false, PLATFORM_SDL_HITTEST_RESIZE_BOTTOMRIGHT},
        {300, 460, false, false, PLATFORM_SDL_HITTEST_RESIZE_BOTTOM},
        {0, 479, false, false, PLATFORM_SDL_HITTEST_RESIZE_BOTTOMLEFT},
        {0, 240, false, false, PLATFORM_SDL_HITTEST_RESIZE_LEFT},
        {20, 20, false, false, PLATFORM_SDL_HITTEST_NORMAL},
        {619, 459, false, false, PLATFORM_SDL_HITTEST_NORMAL},
        {5, 5, false, true, PLATFORM_SDL_HITTEST_DRAGGABLE},
        {300, 200, false, true, PLATFORM_SDL_HITTEST_DRAGGABLE},
        {5, 5, true, true, PLATFORM_SDL_HITTEST_NORMAL},
        {5, 5, true, false, PLATFORM_SDL_HITTEST_NORMAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(host_hit_test_result(640, 480, c.x, c.y, c.fullscreen, c.ctrl), c.want);
    }
}

}  // namespace
