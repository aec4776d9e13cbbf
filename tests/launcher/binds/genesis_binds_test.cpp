// Guards the Genesis bindings in the runtime's settings.ini against lost or altered lines of
// the runtime's other settings (long lines, CRLF, other players, comments), the player's lines
// put in the wrong place, misread pad fields and key numbers beyond the key state.
#include "launcher/binds/genesis_binds.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/binds/binds_fixture.h"
#include "platform/platform_fs.h"

namespace {

// Button numbers follow the order of the lines in p1_lines(): B is 5, and X, Y and Z are 8 to 10.
constexpr int UP = 0, A = 4, C = 6, START = 7, MODE = 11;

// Player 1's 24 lines with A's key `a_key` and C's key `c_key`.
std::string p1_lines(int a_key, int c_key) {
    std::string text =
        "key.Up = 82\nkey.Down = 81\nkey.Left = 80\nkey.Right = 79\nkey.A = " + std::to_string(a_key) +
        "\nkey.B = 27\nkey.C = " + std::to_string(c_key) +
        "\nkey.Start = 40\nkey.X = 4\nkey.Y = 22\nkey.Z = 7\nkey.Mode = 42\n";
    text +=
        "pad.Up = button:11\npad.Down = button:12\npad.Left = button:13\npad.Right = button:14\npad.A = "
        "button:1\n"
        "pad.B = button:0\npad.C = button:2\npad.Start = button:6\npad.X = button:3\npad.Y = button:9\n"
        "pad.Z = button:10\npad.Mode = button:4\n";
    return text;
}

class GenesisBinds : public BindsDir {
   protected:
    // The file is not created here, so a test that writes nothing starts with a missing one.
    void SetUp() override {
        BindsDir::SetUp();
        ini_ = path("settings.ini");
    }
    std::string ini_;
};

TEST_F(GenesisBinds, RewritesOnlyThePlayersLines) {
    // Another setting's line of over 2000 characters has to come through a rewrite whole, neither
    // cut nor split.
    const std::string long_line = "shader = " + std::string(2000, 's');
    struct Case {
        const char* what;
        std::string input;  // "" : no file
        int button;
        int32_t code;  // set as player 1's key of `button`
        std::string expected;
    };
    // Lines already in the section keep their place, and missing ones go in after its last line
    // that is not blank. In the "only A's key line" case the other 23 lines therefore stand
    // directly below key.A, ahead of the two empty lines and [input.p2]. A "#key.A" line does not
    // count as key.A, so an active one is added. Matched lines come out in the "name = value"
    // form, as pad.Mode=none shows.
    const Case cases[] = {
        {"no file", "", A, 9, "[input.p1]\n" + p1_lines(9, 6)},
        {"no section: after one empty line", "[video]\n" + long_line + "\n", A, 9,
         "[video]\n" + long_line + "\n\n[input.p1]\n" + p1_lines(9, 6)},
        {"only A's key line", "[input.p1]\nkey.A = 5\n\n\n[input.p2]\nkey.A = 3\n", C, 8,
         "[input.p1]\nkey.A = 5\n" + binds_without_line(p1_lines(5, 8), "key.A") +
             "\n\n[input.p2]\nkey.A = 3\n"},
        {"commented line left, active line added", "[input.p1]\n#key.A = 5\n", A, 9,
         "[input.p1]\n#key.A = 5\n" + p1_lines(9, 6)},
        {"CRLF to LF, blanks around = matched", "[input.p1]\r\n  key.A\t= 5\r\npad.Mode=none\r\n", A, 9,
         "[input.p1]\nkey.A = 9\npad.Mode = none\n" +
             binds_without_line(binds_without_line(p1_lines(9, 6), "key.A"), "pad.Mode")},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // Removes the file of the case before, so that an empty input means no file at all.
        std::filesystem::remove(ini_, ec);
        if (!c.input.empty()) binds_write_file(ini_, c.input);
        vui_genesis_binds_init(ini_.c_str());
        // Players count from 0 in these calls and from 1 in the section names: player 0 is
        // [input.p1].
        EXPECT_EQ(vui_genesis_binds_set_key(ini_.c_str(), 0, c.button, c.code), 1) << c.what;
        EXPECT_EQ(pellory_test_read_file(ini_), c.expected) << c.what;
    }
}

TEST_F(GenesisBinds, LinesOfTheFile) {
    struct Case {
        const char* what;
        std::string text;
        int player, button;
        int32_t key, kind, index, direction;
    };
    // Kind 0 is none, 1 a button and 2 an axis. The direction is -1 or 1 for an axis, 1 when the
    // sign is left out, and 0 for the other kinds. Names and sections must match in case, and a
    // header without its ] opens no section, so those cases show the defaults 82 and button 11. A
    // key number outside 0 to 511 unbinds the key.
    const Case cases[] = {
        {"axis minus", "[input.p1]\npad.A = axis:3:-\n", 0, A, 29, 2, 3, -1},
        {"axis without sign", "[input.p1]\npad.A = axis:3\n", 0, A, 29, 2, 3, 1},
        {"none", "[input.p2]\npad.Up = none\n", 1, UP, 12, 0, 0, 0},
        {"lower-case button", "[input.p1]\nkey.up = 5\npad.up = none\n", 0, UP, 82, 1, 11, 0},
        {"capitalised section", "[Input.p1]\nkey.Up = 5\n", 0, UP, 82, 1, 11, 0},
        {"key number", "[input.p3]\nkey.Start = 44\n", 2, START, 44, 1, 6, 0},
        {"huge key number", "[input.p1]\nkey.Mode = 99999999999\n", 0, MODE, 0, 1, 4, 0},
        {"negative key number", "[input.p1]\nkey.Mode = -3\n", 0, MODE, 0, 1, 4, 0},
        {"key 512", "[input.p1]\nkey.Mode = 512\n", 0, MODE, 0, 1, 4, 0},
        {"header without ]", "[input.p1\nkey.Up = 5\n", 0, UP, 82, 1, 11, 0},
        {"long line then a key", "[input.p1]\n; " + std::string(2000, 'x') + "\nkey.Up = 5\n", 0, UP, 5, 1,
         11, 0},
    };
    for (const Case& c : cases) {
        binds_write_file(ini_, c.text);
        vui_genesis_binds_init(ini_.c_str());
        // -9 is not an expected value in any case, so an output that the getter leaves unwritten
        // fails the check.
        int32_t kind = -9, index = -9, direction = -9;
        vui_genesis_binds_get_pad(ini_.c_str(), c.player, c.button, &kind, &index, &direction);
        EXPECT_EQ(vui_genesis_binds_get_key(ini_.c_str(), c.player, c.button), c.key) << c.what;
        EXPECT_EQ(kind, c.kind) << c.what;
        EXPECT_EQ(index, c.index) << c.what;
        EXPECT_EQ(direction, c.direction) << c.what;
        EXPECT_EQ(pellory_test_read_file(ini_), c.text) << c.what;
    }
    int32_t kind = -9;
    // Player 4 is the first one out of range. It reads as kind 0, and the call accepts null for
    // outputs that are not wanted.
    vui_genesis_binds_get_pad(ini_.c_str(), 4, 0, &kind, nullptr, nullptr);
    EXPECT_EQ(kind, 0);
}

TEST_F(GenesisBinds, RoundTripAndReset) {
    vui_genesis_binds_init(ini_.c_str());
    ASSERT_EQ(vui_genesis_binds_set_pad(ini_.c_str(), 3, A, 2, 4, -1), 1);
    // An axis given direction 0 has no sign to keep; it reads back below as direction 1.
    ASSERT_EQ(vui_genesis_binds_set_pad(ini_.c_str(), 3, C, 2, 5, 0), 1);
    ASSERT_EQ(vui_genesis_binds_set_pad(ini_.c_str(), 3, START, 0, 0, 0), 1);
    ASSERT_EQ(vui_genesis_binds_set_key(ini_.c_str(), 3, MODE, 511), 1);
    // Reading the file again makes the checks below test what was written and not what the setters
    // left in memory.
    vui_genesis_binds_init(ini_.c_str());
    int32_t k, i, d;
    vui_genesis_binds_get_pad(ini_.c_str(), 3, A, &k, &i, &d);
    EXPECT_EQ((std::vector<int32_t>{k, i, d}), (std::vector<int32_t>{2, 4, -1}));
    vui_genesis_binds_get_pad(ini_.c_str(), 3, C, &k, &i, &d);
    EXPECT_EQ((std::vector<int32_t>{k, i, d}), (std::vector<int32_t>{2, 5, 1}));
    vui_genesis_binds_get_pad(ini_.c_str(), 3, START, &k, &i, &d);
    EXPECT_EQ((std::vector<int32_t>{k, i, d}), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(vui_genesis_binds_get_key(ini_.c_str(), 3, MODE), 511);
    EXPECT_EQ(vui_genesis_binds_get_key(ini_.c_str(), 3, A), 0) << "players 3 and 4 have no default keys";

    ASSERT_EQ(vui_genesis_binds_reset(ini_.c_str(), 3), 1);
    vui_genesis_binds_get_pad(ini_.c_str(), 3, A, &k, &i, &d);
    // Button 1 is A's default on the pad. The fourth player has default pad buttons although it
    // has no default keys.
    EXPECT_EQ((std::vector<int32_t>{k, i, d}), (std::vector<int32_t>{1, 1, 0}));
    EXPECT_EQ(vui_genesis_binds_get_key(ini_.c_str(), 3, MODE), 0);
}

// The reader takes the last copy of a key; the writer used to change only the first, so an edit
// of a file holding the key twice was lost at the next start.
TEST_F(GenesisBinds, AnEditOfAKeyHeldTwiceSurvivesReading) {
    // Player 1's section appears twice with three copies of key.A: 5, 3 and 4. The last one, 4,
    // counts, while the 6 between them belongs to player 2.
    binds_write_file(ini_,
                     "[input.p1]\nkey.A = 5\n[input.p2]\nkey.A = 6\n[input.p1]\nkey.A = 3\nkey.A = 4\n");
    vui_genesis_binds_init(ini_.c_str());
    ASSERT_EQ(vui_genesis_binds_get_key(ini_.c_str(), 0, A), 4);
    ASSERT_EQ(vui_genesis_binds_set_key(ini_.c_str(), 0, A, 9), 1);
    // Memory would show 9 in any case; only a fresh read tells whether the copy that counts was
    // changed.
    vui_genesis_binds_init(ini_.c_str());
    EXPECT_EQ(vui_genesis_binds_get_key(ini_.c_str(), 0, A), 9) << pellory_test_read_file(ini_);
    EXPECT_EQ(vui_genesis_binds_get_key(ini_.c_str(), 1, A), 6) << "the other player's copy";
}

TEST_F(GenesisBinds, FailedWriteLeavesMemoryAsTheFile) {
    binds_write_file(ini_, "[input.p1]\nkey.Up = 5\n");
    vui_genesis_binds_init(ini_.c_str());
    std::filesystem::remove(ini_);
    // A folder in the file's place makes both reading and writing fail.
    ASSERT_TRUE(platform_mkdir(ini_.c_str()));
    EXPECT_EQ(vui_genesis_binds_set_key(ini_.c_str(), 0, A, 9), 0);
    EXPECT_EQ(vui_genesis_binds_get_key(ini_.c_str(), 0, A), 29);
    // Up was 5 from the file before it went away. It is back at its default 82, so memory was
    // filled anew and not merely left without the edit to A.
    EXPECT_EQ(vui_genesis_binds_get_key(ini_.c_str(), 0, UP), 82);
    // The failed write must not replace what stands at the path.
    EXPECT_TRUE(platform_is_directory(ini_.c_str()));
}

}  // namespace
