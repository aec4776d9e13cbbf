// Guards the SNES-family keyboard file against a default file that differs from the runtimes'
// layout, misread lines (case, aliases, long lines, sections), damaged lines read without a word
// of which line, user files replaced when they cannot be read, pad words with buttons on the
// wrong bits, and binding codes that index past the 512-entry key state.
#include "launcher/binds/keybinds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/binds/binds_fixture.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Key numbers as the table stores them; the file holds names instead, so "Tab" in a line reads
// back as 43.
constexpr int32_t SC_A = 4, SC_E = 8, SC_Q = 20, SC_X = 27, SC_Z = 29, SC_RETURN = 40, SC_TAB = 43,
                  SC_SPACE = 44, SC_LSHIFT = 225;

// Compared byte for byte with the file that init writes, so spacing, comments and the final empty
// line all count. The order of the lines is also the button numbering used in the tests: a is 0,
// start is 6, l2 is 12 and r3 is 15.
const char kDefaultFile[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. VOD L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n"
    "[player1]\n"
    "a       = X\n"
    "b       = Z\n"
    "x       = S\n"
    "y       = A\n"
    "l       = C\n"
    "r       = V\n"
    "start   = Return\n"
    "select  = Right Shift\n"
    "up      = Up\n"
    "down    = Down\n"
    "left    = Left\n"
    "right   = Right\n"
    "l2      = Q\n"
    "r2      = E\n"
    "l3      = None\n"
    "r3      = None\n"
    "\n"
    "[player2]\n"
    "a       = X\n"
    "b       = Z\n"
    "x       = S\n"
    "y       = A\n"
    "l       = C\n"
    "r       = V\n"
    "start   = Return\n"
    "select  = Right Shift\n"
    "up      = Up\n"
    "down    = Down\n"
    "left    = Left\n"
    "right   = Right\n"
    "l2      = Q\n"
    "r2      = E\n"
    "l3      = None\n"
    "r3      = None\n"
    "\n";

class LauncherKeybinds : public ::testing::Test {
   protected:
    // Nothing is created at exe_, as init needs only the folder part of that path. The working
    // folder is moved into the test's own folder because some paths make init fall back to it, and
    // the table is reset because it outlives a single test.
    void SetUp() override {
        dir_ = pellory_test_temp_dir("launcher_keybinds");
        exe_ = dir_ + "/pellory";
        ini_ = dir_ + "/keybinds.ini";
        ASSERT_TRUE(platform_get_cwd(old_cwd_, sizeof old_cwd_));
        ASSERT_TRUE(platform_set_cwd(dir_.c_str()));
        vantrelui_keybinds_reset_player(1);
        vantrelui_keybinds_reset_player(2);
    }
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow.
    void TearDown() override { platform_set_cwd(old_cwd_); }
    std::string dir_, exe_, ini_;
    char old_cwd_[4096] = {};
};

TEST_F(LauncherKeybinds, MissingFileIsWrittenAndReadsBackAsTheDefaults) {
    ASSERT_EQ(vantrelui_keybinds_init(exe_.c_str()), 1);
    EXPECT_EQ(pellory_test_read_file(ini_), kDefaultFile);

    // Button 14 is l3, unbound by default, and button 0 is a, bound by default. The round trip
    // therefore covers both a key that was added and one that was taken away.
    vantrelui_keybinds_set_button(2, 14, SC_TAB);
    vantrelui_keybinds_set_button(1, 0, 0);
    // Saving takes no path; it writes to the file that the last init settled on.
    ASSERT_EQ(vantrelui_keybinds_save(), 1);
    // Puts the defaults back in memory, so the values checked after the next init can only come
    // from the file.
    vantrelui_keybinds_reset_player(1);
    vantrelui_keybinds_reset_player(2);
    ASSERT_EQ(vantrelui_keybinds_init(exe_.c_str()), 1);
    EXPECT_EQ(vantrelui_keybinds_get_button(2, 14), SC_TAB);
    EXPECT_EQ(vantrelui_keybinds_get_button(1, 0), 0);
    EXPECT_EQ(vantrelui_keybinds_get_button(1, 12), SC_Q);
}

TEST_F(LauncherKeybinds, LinesOfTheFile) {
    // The end of this line looks like a binding. If a long line were read in pieces, the last
    // piece could bind a to Space; the case expects a to stay on X.
    const std::string long_comment = "# " + std::string(10000, 'x') + "a = Space";
    const std::string far_equals = "b" + std::string(300, ' ') + "= Tab";  // one line, not two pieces
    struct Case {
        const char* what;
        std::string text;
        int player, button;
        int32_t expected;
    };
    // An unknown or empty key name unbinds the button and does not leave its default. A section's
    // name must match in case while a button's name need not, and here a header without its ]
    // still opens the section. The NUL case passes a length so that the text after the NUL reaches
    // the file.
    const Case cases[] = {
        {"key case", "[player1]\nStart = Tab\n", 1, 6, SC_TAB},
        {"section case counts", "[Player1]\na = Space\n", 1, 0, SC_X},
        {"alias", "[player1]\nl = lshift\n", 1, 4, SC_LSHIFT},
        {"SDL name", "[player2]\nr = Left Shift\n", 2, 5, SC_LSHIFT},
        {"None", "[player1]\nb = None\n", 1, 1, 0},
        {"empty value", "[player1]\nb =\n", 1, 1, 0},
        {"unknown name", "[player1]\nb = Flurb\n", 1, 1, 0},
        {"before any section", "r3 = Space\n[player1]\n", 1, 15, 0},
        {"extra button", "[player2]\nr2=Return\n", 2, 13, SC_RETURN},
        {"other player untouched", "[player2]\nl2 = Tab\n", 1, 12, SC_Q},
        {"CRLF and blanks", "[player1]\r\n\t y \t= Space \r\n", 1, 3, SC_SPACE},
        {"header without ]", "[player2\nx = Tab\n", 2, 2, SC_TAB},
        {"long comment stays a comment", "[player1]\n" + long_comment + "\n", 1, 0, SC_X},
        {"whole long line", "[player1]\n" + far_equals + "\n", 1, 1, SC_TAB},
        {"NUL ends the line", std::string("[player1]\ny = Tab\0junk\n", 24), 1, 3, SC_TAB},
        {"comment lines", "[player1]\n# a = Tab\n; a = Tab\n", 1, 0, SC_X},
    };
    for (const Case& c : cases) {
        // Each case starts from the defaults, so an expected SC_X or SC_Q means that the text left
        // that button alone, and nothing is carried over from the case before.
        vantrelui_keybinds_reset_player(1);
        vantrelui_keybinds_reset_player(2);
        binds_write_file(ini_, c.text);
        EXPECT_EQ(vantrelui_keybinds_init(exe_.c_str()), 1) << c.what;
        EXPECT_EQ(vantrelui_keybinds_get_button(c.player, c.button), c.expected) << c.what;
        EXPECT_EQ(pellory_test_read_file(ini_), c.text) << c.what << ": loading rewrote the file";
    }
}

// What a damaged file does not give is said with the file and the line; the rest of the file is
// read as before.
TEST_F(LauncherKeybinds, DamagedLinesAreSaidWithTheFileAndTheLine) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> said;  // after "[Keybinds] <path>:"
    };
    const Case cases[] = {
        {"the file as the writer writes it", kDefaultFile, {}},
        {"a NUL byte",
         std::string("[player2]\nl2 = Q\0\x01\n", 19),
         {"2: The line holds a NUL byte; read up to it"}},
        {"cut inside a key name",
         "[player2]\nr3 = Keypa",
         {"2: Unknown key name 'Keypa'; r3 is left unbound",
          "2: The file ends inside this line; it may have been cut short"}},
        {"an unknown button", "[player2]\nturbo = Space\n", {"2: Unknown button 'turbo'"}},
        {"no equals sign", "[player1]\n\na Space\n", {"3: Expecting 'key = value', not 'a Space'"}},
        {"a misspelt section",
         "[player3]\na = Space\n",
         {"1: Unknown section 'player3'; its lines are passed over"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        binds_write_file(ini_, c.text);
        // Made anew for each case just before init, so it holds the messages of this one load.
        PlatformDiagCapture diag;
        EXPECT_EQ(vantrelui_keybinds_init(exe_.c_str()), 1);
        std::vector<std::string> said;
        for (const std::string& line : c.said) said.push_back("[Keybinds] " + ini_ + ":" + line);
        // Whole lists are compared, so an extra message or a different order fails as well; the
        // file in the writer's own form must give none.
        EXPECT_EQ(diag.texts("Keybinds"), said);
    }
}

TEST_F(LauncherKeybinds, UnreadableOrUnwritablePlacesFailAndStayUntouched) {
    // A folder named keybinds.ini exists but cannot be read as a file. Init has to return 0 and
    // must not treat it as missing and write the defaults.
    ASSERT_TRUE(platform_mkdir(ini_.c_str()));
    EXPECT_EQ(vantrelui_keybinds_init(exe_.c_str()), 0);
    EXPECT_TRUE(platform_is_directory(ini_.c_str()));

    // The folder of this path does not exist. Init fails and does not create it.
    const std::string nowhere = dir_ + "/gone/pellory";
    EXPECT_EQ(vantrelui_keybinds_init(nowhere.c_str()), 0);
    EXPECT_FALSE(platform_file_exists((dir_ + "/gone").c_str()));
}

TEST_F(LauncherKeybinds, PathRule) {
    // A backslash counts as a separator: on this system it is part of the file's name.
    ASSERT_EQ(vantrelui_keybinds_init((dir_ + "/games\\pellory.exe").c_str()), 1);
    EXPECT_TRUE(platform_file_exists((dir_ + "/games\\keybinds.ini").c_str()));
    // A bare name has no folder part, so the working folder is used, which SetUp made dir_.
    ASSERT_EQ(vantrelui_keybinds_init("pellory"), 1);
    EXPECT_TRUE(platform_file_exists((dir_ + "/keybinds.ini").c_str()));
    // Without this the file from the call before would satisfy the next check, even if a null path
    // wrote nothing.
    fs::remove(dir_ + "/keybinds.ini");
    ASSERT_EQ(vantrelui_keybinds_init(nullptr), 1);
    EXPECT_TRUE(platform_file_exists((dir_ + "/keybinds.ini").c_str()));

    // The separator at index 497 still fits, at 498 the working folder is used.
    for (size_t sep : {size_t{497}, size_t{498}}) {
        // The file from an earlier call would look like a fall back to the working folder, so it
        // goes before each round.
        fs::remove(dir_ + "/keybinds.ini");
        std::string folder = dir_;
        // Adds folders of at most 100 characters, to stay within the limit on a single name, until
        // the path is exactly sep long. The min shortens the last one, and the 1 taken off is for
        // its slash. The separator in front of "pellory" then stands at index sep.
        while (folder.size() < sep)
            folder += "/" + std::string(std::min<size_t>(100, sep - folder.size() - 1), 'd');
        ASSERT_EQ(folder.size(), sep);
        fs::create_directories(folder);
        ASSERT_EQ(vantrelui_keybinds_init((folder + "/pellory").c_str()), 1);
        const bool beside = platform_file_exists((folder + "/keybinds.ini").c_str());
        // Exactly one of the two places gets the file: beside the program for 497, in the working
        // folder for 498.
        EXPECT_EQ(beside, sep == 497) << sep;
        EXPECT_EQ(platform_file_exists((dir_ + "/keybinds.ini").c_str()), sep == 498) << sep;
    }
}

TEST_F(LauncherKeybinds, AccessorsKeepToTheirRanges) {
    EXPECT_EQ(vantrelui_keybinds_button_count(), 16);
    EXPECT_STREQ(vantrelui_keybinds_button_name(15), "r3");
    EXPECT_STREQ(vantrelui_keybinds_button_name(16), "?");
    EXPECT_STREQ(vantrelui_keybinds_button_name(-1), "?");
    vantrelui_keybinds_set_button(1, 0, SC_A);
    EXPECT_EQ(vantrelui_keybinds_get_button(3, 0), SC_A) << "any player but 2 is player 1";
    EXPECT_EQ(vantrelui_keybinds_get_button(2, 0), SC_X);
    // Button 16 is one past r3 and reads as unbound.
    EXPECT_EQ(vantrelui_keybinds_get_button(1, 16), 0);

    struct Case {
        int32_t code;
        int32_t stored;
    };
    // 511 is the last index of the key state and the highest code kept; the codes outside 0 to 511
    // must leave the button at 0.
    const Case codes[] = {{511, 511}, {0, 0}, {512, 0}, {515, 0}, {-1, 0}};
    for (const Case& c : codes) {
        // Clears the button first, so a value stored in an earlier round cannot show up as this
        // round's result.
        vantrelui_keybinds_set_button(1, 1, 0);
        vantrelui_keybinds_set_button(1, 1, c.code);
        EXPECT_EQ(vantrelui_keybinds_get_button(1, 1), c.stored) << c.code;
    }
    vantrelui_keybinds_reset_player(1);
    EXPECT_EQ(vantrelui_keybinds_get_button(1, 1), SC_Z);
    EXPECT_EQ(vantrelui_keybinds_get_button(1, 13), SC_E);
}

TEST_F(LauncherKeybinds, PadWordBits) {
    // Each button alone, with its key held; l2..r3 never reach the word.
    const int bit_of[16] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4, -1, -1, -1, -1};
    auto state = std::make_unique<uint8_t[]>(512);  // on the heap so that ASan bounds it
    for (int b = 0; b < 16; b++) {
        // With the other fifteen buttons unbound, holding Space can set no bit but the one under
        // test.
        for (int i = 0; i < 16; i++) vantrelui_keybinds_set_button(1, i, 0);
        vantrelui_keybinds_set_button(1, b, SC_SPACE);
        std::fill_n(state.get(), 512, 0);
        state[SC_SPACE] = 1;
        // For a this is 1 << 3, or 8. The check for -1 also keeps the shift count from being
        // negative.
        const uint16_t expected = bit_of[b] < 0 ? 0 : static_cast<uint16_t>(1u << bit_of[b]);
        EXPECT_EQ(vantrelui_keybinds_read_player(state.get(), 1), expected) << b;
        // Player 2 still has the default keys, none of which is Space, so the same key state gives
        // an empty word.
        EXPECT_EQ(vantrelui_keybinds_read_player(state.get(), 2), 0) << b;
    }
    EXPECT_EQ(vantrelui_keybinds_read_player(nullptr, 1), 0);

    // Codes a runtime put straight into the table: nothing beyond the state array is read.
    std::fill_n(state.get(), 512, 1);
    // Writing through the table itself goes past the range check in the setter, so the reader has
    // to do its own.
    VantreluiKeybindsTable& table = *vantrelui_keybinds_get();
    // Code 0 means unbound even though entry 0 of the state is 1 here; the buttons left at 0 must
    // not set their bits.
    for (int i = 0; i < 16; i++) table[0][i] = 0;
    table[0][0] = 513;
    table[0][1] = 100000;
    table[0][2] = -4;
    table[0][3] = 511;
    // 511 is the last valid entry and belongs to button 3, y, which is bit 10. The codes 513,
    // 100000 and -4 on a, b and x add nothing.
    EXPECT_EQ(vantrelui_keybinds_read_player(state.get(), 1), 1u << 10) << "only y on 511";
}

}  // namespace
