// Guards the keyboard bindings file against misread lines (case, blanks, fallback spellings,
// over-long lines whose tail would pass for a line), damaged lines read without a word of which
// line, user files replaced by defaults, writes that are not atomic, and pad words with buttons
// on the wrong bits.
#include "shell/keybinds.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "platform/platform_sdl.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Scancodes as SDL numbers them.
constexpr int32_t SC_A = 4, SC_X = 27, SC_Z = 29, SC_RETURN = 40, SC_TAB = 43, SC_SPACE = 44, SC_LSHIFT = 225,
                  SC_BACKSLASH = 49;

// Binary mode and an explicit length put carriage returns and NUL bytes on disk exactly as the
// test wrote them.
void write_text(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

class Keybinds : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = pellory_test_temp_dir("keybinds");
        // No test creates this program file. keybinds_init takes only the folder from the path,
        // and keybinds.ini is expected next to it.
        exe_ = dir_ + "/pellory";
        ini_ = dir_ + "/keybinds.ini";
    }
    // Gives the owner full access again so that the folder can be cleaned up. The error_code
    // overload reports a failure there instead of throwing.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // Loads `text` as keybinds.ini through keybinds_init.
    void load(const std::string& text) {
        // The file must exist before keybinds_init runs, because a missing one would be created
        // with the defaults.
        write_text(ini_, text);
        keybinds_init(exe_.c_str());
    }
    std::string dir_, exe_, ini_;
};

TEST_F(Keybinds, MissingFileIsCreatedWithHeaderAndDefaults) {
    keybinds_init(exe_.c_str());
    EXPECT_EQ(std::string(keybinds_path()), ini_);
    const std::string text = pellory_test_read_file(ini_);
    // Stops the test here if the file is too short, since the substr calls below throw when they
    // start past the end.
    ASSERT_GT(text.size(), 497u);
    EXPECT_EQ(text.substr(0, 27), "# SNES Controller Keybinds\n");
    // Starts five characters before the end of the header: "do." and two newlines fill 492 to 496,
    // so "[player1]" begins at 497.
    EXPECT_EQ(text.substr(492, 9), "do.\n\n[pla") << "497-character header, then player 1";
    const std::string player1 =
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
        "\n";
    std::string player2 = player1;
    // Index 7 is the digit in "[player1]"; the two sections differ in nothing else.
    player2[7] = '2';
    EXPECT_EQ(text.substr(497), player1 + player2);

    // What was written reads back as the defaults.
    keybinds_set_button(1, KEYBINDS_A, SC_TAB);
    // The button was set to Tab just before, so finding X again proves that this call reloaded the
    // table and did not merely leave the old values standing.
    keybinds_init(exe_.c_str());
    for (int p = 1; p <= 2; p++) {
        EXPECT_EQ(keybinds_get_button(p, KEYBINDS_A), SC_X);
        EXPECT_EQ(keybinds_get_button(p, KEYBINDS_SELECT), 229);
    }
    // Reading an existing file must leave its bytes alone, even when it holds nothing but
    // defaults.
    EXPECT_EQ(pellory_test_read_file(ini_), text);
}

TEST_F(Keybinds, LinesOfTheFile) {
    // The comment part is exactly 256 characters long. A reader that took the line in pieces of
    // that size would meet "a = Space" as a line of its own and bind it.
    const std::string long_tail = "# " + std::string(254, 'x') + "a = Space\n";  // 256+ chars
    // Nine characters and 246 blanks make 255, the longest line accepted. A carriage return after
    // them does not count, but one more "x" makes 256 and the line is skipped, which leaves b at
    // its default Z.
    const std::string fits = "b = Space" + std::string(246, ' ');                // 255 chars
    struct Case {
        const char* what;
        std::string text;
        int player, button;
        int32_t expected;
    };
    // An unusable value unbinds the button (0), while an unusable line leaves the default in
    // place. In the "unknown key" case l must stay at 6, its default C, which shows that "l2" is
    // not taken for "l". The NUL case passes a length because a string built from a bare literal
    // would end at the NUL.
    const Case cases[] = {
        {"upper-case key", "[player1]\nA = Space\n", 1, KEYBINDS_A, SC_SPACE},
        {"blanks and CRLF", "[player2]\r\n  Select\t=  Tab  \r\n", 2, KEYBINDS_SELECT, SC_TAB},
        {"fallback enter", "[player1]\nstart = Enter\n", 1, KEYBINDS_START, SC_RETURN},
        {"fallback any case", "[player1]\nl = LSHIFT\n", 1, KEYBINDS_L, SC_LSHIFT},
        {"fallback backslash", "[player2]\nr=backslash", 2, KEYBINDS_R, SC_BACKSLASH},
        {"empty value unbinds", "[player1]\na =\n", 1, KEYBINDS_A, 0},
        {"None unbinds", "[player1]\nb = None\n", 1, KEYBINDS_B, 0},
        {"unknown name unbinds", "[player1]\nb = Flurb\n", 1, KEYBINDS_B, 0},
        {"player3 changes nothing", "[player3]\na = Space\n", 1, KEYBINDS_A, SC_X},
        {"player3 nor player 2", "[player3]\na = Space\n", 2, KEYBINDS_A, SC_X},
        {"before any section", "a = Space\n[player2]\n", 1, KEYBINDS_A, SC_X},
        {"section without ]", "[player2\nb = Space\n", 2, KEYBINDS_B, SC_SPACE},
        {"unknown key", "[player1]\nturbo = Space\nl2 = Tab\n", 1, KEYBINDS_L, 6},
        {"comment lines", "[player1]\n# a = Space\n; a = Tab\n", 1, KEYBINDS_A, SC_X},
        {"no equals sign", "[player1]\na Space\n", 1, KEYBINDS_A, SC_X},
        {"tail of a long line", "[player1]\n" + long_tail, 1, KEYBINDS_A, SC_X},
        {"255 characters fit", "[player1]\n" + fits + "\n", 1, KEYBINDS_B, SC_SPACE},
        {"255 characters and CR", "[player1]\n" + fits + "\r\n", 1, KEYBINDS_B, SC_SPACE},
        {"256 characters skipped", "[player1]\n" + fits + "x\n", 1, KEYBINDS_B, SC_Z},
        {"NUL inside a line", std::string("[player1]\ny = Tab\0junk\n", 24), 1, KEYBINDS_Y, SC_TAB},
    };
    // The cases share one table, so each load has to begin from the defaults: "256 characters
    // skipped" expects Z right after a case that bound b to Space.
    for (const Case& c : cases) {
        load(c.text);
        EXPECT_EQ(keybinds_get_button(c.player, c.button), c.expected) << c.what;
        EXPECT_EQ(pellory_test_read_file(ini_), c.text) << c.what << ": file rewritten";
    }
}

// What a damaged file does not give is said with the file and the line, as config.ini's reader
// says it; the rest of the file is read as before.
TEST_F(Keybinds, DamagedLinesAreSaidWithTheFileAndTheLine) {
    // One blank more than the longest accepted line: 9 + 247 = 256.
    const std::string long_line = "b = Space" + std::string(247, ' ');  // 256 characters
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> said;  // after "[Keybinds] <path>:"
    };
    // Lines count from 1, the section header included. "l2" and "None" pass in silence, while
    // "turbo" is reported. "select = Right" names a valid key, so only the missing final newline
    // hints that the value was cut; an unknown name on such a line gives two messages, the key's
    // first. The "Sp\x1b" literal is split because the "ce" after it would be read as more hex
    // digits.
    const Case cases[] = {
        {"a file as the writer writes it", "[player1]\na = Space\nl2 = Tab\nstart = None\n\n", {}},
        {"a NUL byte",
         std::string("[player1]\ny = Tab\0junk\n", 23),
         {"2: The line holds a NUL byte; read up to it"}},
        {"cut inside a key name",
         "[player1]\na = Space\nstart = Retu",
         {"3: Unknown key name 'Retu'; start is left unbound",
          "3: The file ends inside this line; it may have been cut short"}},
        {"cut after a whole line",
         "[player1]\nselect = Right",
         {"2: The file ends inside this line; it may have been cut short"}},
        {"an unknown button", "[player1]\nturbo = Space\n", {"2: Unknown button 'turbo'"}},
        {"no equals sign", "[player1]\na Space\n", {"2: Expecting 'key = value', not 'a Space'"}},
        {"a misspelt section",
         "[plyer1]\na = Space\n",
         {"1: Unknown section 'plyer1'; its lines are passed over"}},
        {"a control character shown as '?'",
         "[player1]\na = Sp\x1b"
         "ce\n",
         {"2: Unknown key name 'Sp?ce'; a is left unbound"}},
        {"a line too long", "[player1]\n" + long_line + "\n", {"2: Longer than 255 characters; skipped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must exist before load, which is when the messages are produced. A new one in each round
        // keeps the cases' messages apart.
        PlatformDiagCapture diag;
        load(c.text);
        std::vector<std::string> said;
        for (const std::string& line : c.said) said.push_back("[Keybinds] " + ini_ + ":" + line);
        // Compares the whole list, so a missing, surplus or reordered message fails.
        EXPECT_EQ(diag.texts("Keybinds"), said);
    }
}

TEST_F(Keybinds, LauncherLayoutReadsTheTwelveButtons) {
    // The launcher's binding layer writes sixteen buttons per player.
    load(
        "[player1]\n"
        "a       = Space\nb       = Tab\nx       = Q\ny       = W\n"
        "l       = E\nr       = R\nl2      = T\nr2      = Y\nl3      = U\nr3      = I\n"
        "start   = Return\nselect  = Backspace\n"
        "up      = K\ndown    = J\nleft    = H\nright   = L\n\n"
        "[player2]\n"
        "a       = 1\nb       = 2\nx       = 3\ny       = 4\n"
        "l       = 5\nr       = 6\nl2      = 7\nr2      = 8\nl3      = 9\nr3      = 0\n"
        "start   = F1\nselect  = None\n"
        "up      = Keypad 8\ndown    = Keypad 2\nleft    = Keypad 4\nright   = Keypad 6\n\n");
    const KeybindsTable& t = *keybinds_get();
    // Rows follow the order a, b, x, y, l, r, start, select, up, down, left, right. The file's l2,
    // r2, l3 and r3 lines have no place here: were "l2 = T" read as l, the fifth entry would not
    // be 8, the code of E. Player 2's "None" appears as 0.
    const int32_t p1[KEYBINDS_BUTTONS] = {44, 43, 20, 26, 8, 21, 40, 42, 14, 13, 11, 15};
    const int32_t p2[KEYBINDS_BUTTONS] = {30, 31, 32, 33, 34, 35, 58, 0, 96, 90, 92, 94};
    for (int b = 0; b < KEYBINDS_BUTTONS; b++) {
        EXPECT_EQ(t[0][b], p1[b]) << keybinds_button_name(b);
        EXPECT_EQ(t[1][b], p2[b]) << keybinds_button_name(b);
    }
}

TEST_F(Keybinds, BadFilesKeepDefaultsAndAreNeverReplaced) {
    // Binary junk: bytes of every value, no usable line.
    std::string junk;
    // The step 151 is odd, so each run of 256 bytes passes through all 256 values once. The junk
    // is the same on every run, which keeps a failure repeatable.
    for (int i = 0; i < 4096; i++) junk += static_cast<char>((i * 151 + 7) & 0xFF);
    load(junk);
    EXPECT_EQ(keybinds_get_button(1, KEYBINDS_A), SC_X);
    EXPECT_EQ(pellory_test_read_file(ini_), junk);

    // 10 MB without a newline, then one good line: the giant line is dropped whole.
    const std::string big = std::string(10 << 20, 'a') + "\n[player2]\na = Space\n";
    load(big);
    // The newline ends the skipping, so the section and the binding after the giant line still
    // count. Player 1 keeps X, so none of the long run of "a" characters was taken for a binding.
    EXPECT_EQ(keybinds_get_button(2, KEYBINDS_A), SC_SPACE);
    EXPECT_EQ(keybinds_get_button(1, KEYBINDS_A), SC_X);
    EXPECT_EQ(fs::file_size(ini_), big.size());

    // A folder at the path: defaults, and the folder and its content stay.
    fs::remove(ini_);
    fs::create_directory(ini_);
    // A file inside keeps the folder from being empty, so neither a plain remove nor a rename over
    // it could succeed unnoticed.
    write_text(ini_ + "/mine", "x");
    // Moves the table away from the default first, so that the X read below can only come from
    // keybinds_init resetting it.
    keybinds_set_button(1, KEYBINDS_A, SC_TAB);
    keybinds_init(exe_.c_str());
    EXPECT_EQ(keybinds_get_button(1, KEYBINDS_A), SC_X);
    EXPECT_TRUE(fs::is_directory(ini_));
    EXPECT_EQ(pellory_test_read_file(ini_ + "/mine"), "x");
    // Saving over it fails and leaves nothing behind.
    EXPECT_FALSE(keybinds_save());
    EXPECT_TRUE(fs::is_directory(ini_));
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir(dir_.c_str(), &names));
    // The folder is the only entry, so the failed save left no temporary file beside it.
    EXPECT_EQ(names, std::vector<std::string>{"keybinds.ini"});
}

TEST_F(Keybinds, FailedWriteLeavesThePreviousFile) {
    load("[player1]\na = Space\n");
    const std::string before = pellory_test_read_file(ini_);
    // Makes the table differ from the file, so a save that got through by mistake would change the
    // bytes compared below.
    keybinds_set_button(1, KEYBINDS_A, SC_TAB);

    // The folder goes away under the program: the write fails and reports it.
    const std::string moved = dir_ + "-moved";
    // Renaming the folder leaves the path chosen by keybinds_init pointing nowhere. Unlike
    // removing write permission, this also stops a superuser.
    fs::rename(dir_, moved);
    EXPECT_FALSE(keybinds_save());
    // A failed save must not create the missing folder again.
    EXPECT_FALSE(fs::exists(dir_));
    fs::rename(moved, dir_);
    EXPECT_EQ(pellory_test_read_file(ini_), before);
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir(dir_.c_str(), &names));
    EXPECT_EQ(names, std::vector<std::string>{"keybinds.ini"});

    // A save that works replaces the whole file and reads back.
    EXPECT_TRUE(keybinds_save());
    // Reloading discards the table in memory, so Tab can only come from the file. It also shows
    // that the edit survived the earlier failed save.
    keybinds_init(exe_.c_str());
    EXPECT_EQ(keybinds_get_button(1, KEYBINDS_A), SC_TAB);
}

TEST_F(Keybinds, PathChoice) {
    char cwd[PATH_MAX];
    ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));
    // The cases that fall back to a bare "keybinds.ini" create that file in the working directory,
    // so it has to be the temporary folder.
    ASSERT_TRUE(platform_set_cwd(dir_.c_str()));
    // 609 characters, too long for the path to be used, so the bare file name is chosen instead.
    const std::string long_path = "/" + std::string(600, 'd') + "/pellory";
    struct Case {
        const char* what;
        const char* path;
        std::string expected;
    };
    // The file name replaces what follows the last separator of either kind. The folder need not
    // exist: "/nowhere-such/bin" is still the reported path.
    const Case cases[] = {
        {"slash", "/nowhere-such/bin/pellory", "/nowhere-such/bin/keybinds.ini"},
        {"backslash", "C:\\Games\\pellory.exe", "C:\\Games\\keybinds.ini"},
        {"mixed, last wins", "a\\b/c", "a\\b/keybinds.ini"},
        {"null", nullptr, "keybinds.ini"},
        {"no folder", "pellory", "keybinds.ini"},
        {"too long", long_path.c_str(), "keybinds.ini"},
    };
    for (const Case& c : cases) {
        keybinds_init(c.path);
        EXPECT_EQ(std::string(keybinds_path()), c.expected) << c.what;
    }
    EXPECT_TRUE(fs::exists(dir_ + "/keybinds.ini")) << "created in the working directory";
    // The fixture does not restore the working directory, so the test does it itself.
    ASSERT_TRUE(platform_set_cwd(cwd));
}

TEST_F(Keybinds, PadWordsOfBothBitOrders) {
    keybinds_init(exe_.c_str());
    keybinds_reset_player(1);
    keybinds_reset_player(2);
    struct Case {
        std::vector<int> pressed;
        // The two words mirror each other over twelve bits: bit n of `runner` is bit 11 - n of
        // `reversed`. A is bit 8 in the first and 11 - 8 = 3 in the second. All four arrows
        // together give 0xF0 in both and cannot show their order, which is why Up and Right also
        // appear alone.
        uint16_t runner, reversed;
    };
    // Defaults: a X, b Z, x S, y A, l C, r V, start Return, select Right Shift, arrows.
    const Case cases[] = {
        {{}, 0x000, 0x000},
        {{SC_X}, 1u << 8, 1u << 3},            // A
        {{SC_Z}, 1u << 0, 1u << 11},           // B
        {{22}, 1u << 9, 1u << 2},              // X
        {{SC_A}, 1u << 1, 1u << 10},           // Y
        {{6, 25}, 3u << 10, 3u << 0},          // L and R
        {{SC_RETURN, 229}, 3u << 2, 3u << 8},  // Start and Select
        {{82, 81, 80, 79}, 0xF0, 0xF0},        // all four arrows
        {{82}, 1u << 4, 1u << 7},              // Up
        {{79}, 1u << 7, 1u << 4},              // Right
        {{SC_SPACE, SC_TAB}, 0x000, 0x000},    // unbound keys
    };
    for (const Case& c : cases) {
        // Indexed by scancode, with 1 for a held key. Starting each case from zeros keeps the keys
        // of the previous one out.
        uint8_t state[PLATFORM_SDL_NUM_SCANCODES] = {};
        for (int code : c.pressed) state[code] = 1;
        EXPECT_EQ(keybinds_read_player_runner(state, 1), c.runner) << c.pressed.size();
        EXPECT_EQ(keybinds_read_player(state, 1), c.reversed) << c.pressed.size();
    }
    // A null state reads as no button pressed.
    EXPECT_EQ(keybinds_read_player_runner(nullptr, 1), 0);
    EXPECT_EQ(keybinds_read_player(nullptr, 2), 0);

    // Players apart; unbound buttons and numbers outside the state array never read.
    uint8_t state[PLATFORM_SDL_NUM_SCANCODES] = {};
    state[SC_X] = 1;
    // Both players have X on A by default, so player 2's A must move before the held X can tell
    // the two apart.
    keybinds_set_button(2, KEYBINDS_A, SC_SPACE);
    EXPECT_EQ(keybinds_read_player_runner(state, 2), 0);
    EXPECT_EQ(keybinds_read_player_runner(state, 1), 1u << 8);
    // An unbound button holds 0, so this entry would count as pressed if 0 were looked up like
    // other scancodes. X is still held, but player 1's A no longer refers to it. 100000 and -5 lie
    // outside the array and must be skipped before indexing, so the word stays 0.
    state[0] = 1;
    keybinds_set_button(1, KEYBINDS_A, 0);
    keybinds_set_button(1, KEYBINDS_B, 100000);
    keybinds_set_button(1, KEYBINDS_Y, -5);
    EXPECT_EQ(keybinds_read_player_runner(state, 1), 0);
}

TEST_F(Keybinds, TableAccessors) {
    keybinds_init(exe_.c_str());
    EXPECT_EQ(keybinds_button_count(), 12);
    const char* names[] = {"a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right"};
    for (int b = 0; b < 12; b++) EXPECT_STREQ(keybinds_button_name(b), names[b]);
    EXPECT_STREQ(keybinds_button_name(-1), "?");
    EXPECT_STREQ(keybinds_button_name(12), "?");

    keybinds_set_button(0, KEYBINDS_B, SC_TAB);  // any number but 2 is the first player
    EXPECT_EQ(keybinds_get_button(1, KEYBINDS_B), SC_TAB);
    keybinds_set_button(3, KEYBINDS_B, SC_SPACE);
    // Players count from 1 and rows from 0, so player 3's binding lands in row 0 while row 1 keeps
    // its default.
    EXPECT_EQ((*keybinds_get())[0][KEYBINDS_B], SC_SPACE);
    EXPECT_EQ((*keybinds_get())[1][KEYBINDS_B], SC_Z);
    // Button numbers run from 0 to 11. The two just outside are ignored when set and read as 0,
    // and the loop below checks that Tab did not spill into a neighbouring button.
    keybinds_set_button(2, 12, SC_TAB);
    keybinds_set_button(2, -1, SC_TAB);
    EXPECT_EQ(keybinds_get_button(2, 12), 0);
    EXPECT_EQ(keybinds_get_button(2, -1), 0);
    for (int b = 0; b < 12; b++) EXPECT_NE(keybinds_get_button(2, b), SC_TAB);
    // The rule for player numbers holds for the reset as well: 7 means the first player, whose b
    // goes from Space back to Z.
    keybinds_reset_player(7);
    EXPECT_EQ(keybinds_get_button(1, KEYBINDS_B), SC_Z);

    // A writable array, because trim edits the text in place. Only the ends are stripped; the
    // blank between the words stays.
    char text[] = " \t padded value \r\n";
    trim(text);
    EXPECT_STREQ(text, "padded value");
    // Nothing but blanks must end as an empty string, the case where trimming from both ends
    // meets.
    char blank[] = " \t\n";
    trim(blank);
    EXPECT_STREQ(blank, "");
}

}  // namespace
