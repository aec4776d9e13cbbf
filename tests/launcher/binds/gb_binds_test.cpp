// Guards the Game Boy bindings in runtime_prefs.ini against a key bound in two places, the
// wrong place keeping a shared key, lost or altered lines of the runtime's other preferences,
// out-of-range codes taken as keys, and memory that disagrees with the file after a failed write.
#include "launcher/binds/gb_binds.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/binds/binds_fixture.h"
#include "platform/platform_fs.h"

namespace {

// Action numbers follow the order of the names in sixteen(), so left is 2 and right is 3; they
// have no constant because no case here uses them.
constexpr int UP = 0, DOWN = 1, A = 4, B = 5, START = 6, SELECT = 7;
// These are the numbers that stand after "key:" in the file, so "keyboard.a.0=key:29" reads back
// as SC_Z.
constexpr int32_t SC_Z = 29, SC_X = 27, SC_UP = 82, SC_RETURN = 40, SC_J = 13, SC_W = 26;

// The sixteen lines as written, with `changes` ("keyboard.a.0=none") put in place.
std::string sixteen(std::initializer_list<std::string> changes = {}) {
    std::string text =
        "keyboard.up.0=key:82\nkeyboard.up.1=key:26\nkeyboard.down.0=key:81\nkeyboard.down.1=key:22\n"
        "keyboard.left.0=key:80\nkeyboard.left.1=key:4\nkeyboard.right.0=key:79\nkeyboard.right.1=key:7\n"
        "keyboard.a.0=key:29\nkeyboard.a.1=key:13\nkeyboard.b.0=key:27\nkeyboard.b.1=key:14\n"
        "keyboard.start.0=key:40\nkeyboard.start.1=none\nkeyboard.select.0=key:42\nkeyboard.select.1=key:"
        "229\n";
    for (const std::string& c : changes) {
        const std::string key = c.substr(0, c.find('=') + 1);
        // The newline in front ties the match to the start of a line. keyboard.up.0 has no newline
        // before it, so find gives npos, and npos + 1 wraps to 0, which is where that first line
        // begins.
        const size_t at = text.find("\n" + key) + 1;
        text.replace(at, text.find('\n', at) - at, c);
    }
    return text;
}

class GbBinds : public BindsDir {
   protected:
    // Only the path is set here. The file does not exist until a test writes it or a setter
    // creates it.
    void SetUp() override {
        BindsDir::SetUp();
        ini_ = path("runtime_prefs.ini");
    }
    std::string ini_;
};

TEST_F(GbBinds, DuplicateKeysKeepOnePlace) {
    struct Case {
        const char* what;
        std::string text;
        int action, slot;
        int32_t expected;
    };
    // When several places hold one key, a place whose code differs from its default wins over one
    // at its default, then slot 0 over slot 1, then the lower action. Key 40 shows the first two
    // steps: up slot 1 (default 26) and down slot 0 (default 81) are customised, start slot 0 has
    // it by default, so down keeps it and the other two read 0.
    const Case cases[] = {
        {"customised b keeps Z", "keyboard.a.0=key:29\nkeyboard.b.0=key:29\n", B, 0, SC_Z},
        {"a loses its default Z", "keyboard.a.0=key:29\nkeyboard.b.0=key:29\n", A, 0, 0},
        {"both customised: slot 0 first", "keyboard.up.1=key:40\nkeyboard.down.0=key:40\n", DOWN, 0,
         SC_RETURN},
        {"... the slot 1 loses", "keyboard.up.1=key:40\nkeyboard.down.0=key:40\n", UP, 1, 0},
        {"... and start loses its default", "keyboard.up.1=key:40\nkeyboard.down.0=key:40\n", START, 0, 0},
        {"both customised slot 0: lower action", "keyboard.a.0=key:9\nkeyboard.b.0=key:9\n", A, 0, 9},
        {"... the higher action loses", "keyboard.a.0=key:9\nkeyboard.b.0=key:9\n", B, 0, 0},
        {"a default against a customised slot 1", "keyboard.select.1=key:13\n", SELECT, 1, SC_J},
        {"... the default place loses", "keyboard.select.1=key:13\n", A, 1, 0},
    };
    for (const Case& c : cases) {
        binds_write_file(ini_, c.text);
        vui_gb_binds_init(ini_.c_str());
        EXPECT_EQ(vui_gb_binds_get_slot(ini_.c_str(), c.action, c.slot), c.expected) << c.what;
        // The clash is settled in memory alone; the file must still hold both lines after loading.
        EXPECT_EQ(pellory_test_read_file(ini_), c.text) << c.what << ": loading wrote the file";
    }
}

TEST_F(GbBinds, LinesOfTheFile) {
    struct Case {
        const char* what;
        std::string text;
        int action, slot;
        int32_t expected;
    };
    // A value without "key:" or "none" leaves the default (82 for up), but "key:" with an unusable
    // number unbinds the place and gives 0. Codes end at 511, so 512 is the first one refused. The
    // last case passes its length, 23, because a string built from the bare literal would stop at
    // the NUL.
    const Case cases[] = {
        {"blanks around =", "  keyboard.a.0 \t=  key:27 \n", A, 0, SC_X},
        {"upper-case key", "KEYBOARD.A.0=key:9\n", A, 0, SC_Z},
        {"none", "keyboard.up.0=none\n", UP, 0, 0},
        {"other value keeps the default", "keyboard.up.0=Up\n", UP, 0, SC_UP},
        {"huge number", "keyboard.up.0=key:99999999999\n", UP, 0, 0},
        {"negative number", "keyboard.up.0=key:-3\n", UP, 0, 0},
        {"no number", "keyboard.up.0=key:\n", UP, 0, 0},
        {"512", "keyboard.up.0=key:512\n", UP, 0, 0},
        {"comment", "# keyboard.up.0=key:9\n", UP, 0, SC_UP},
        {"CRLF and NUL", std::string("keyboard.up.1=key:9\0x\r\n", 23), UP, 1, 9},
    };
    for (const Case& c : cases) {
        binds_write_file(ini_, c.text);
        vui_gb_binds_init(ini_.c_str());
        EXPECT_EQ(vui_gb_binds_get_slot(ini_.c_str(), c.action, c.slot), c.expected) << c.what;
    }
}

TEST_F(GbBinds, WritesOnlyItsOwnLines) {
    struct Case {
        const char* what;
        std::string input;  // "": no file
        int action, slot;
        int32_t code;
        std::string expected;
    };
    // Own lines already in the file are rewritten where they stand, and the missing ones follow at
    // the end in the order of sixteen(). Taking a key also empties its old place: Return given to
    // start slot 1 turns start.0 into none, on its old line. Line ends become LF, and "last" gains
    // the newline it lacked.
    const Case cases[] = {
        {"no file", "", A, 0, SC_UP, sixteen({"keyboard.up.0=none", "keyboard.a.0=key:82"})},
        {"start slot 1 takes Return", "volume=3\r\n\r\n[x]\r\nkeyboard.start.0=key:40\r\n", START, 1,
         SC_RETURN,
         "volume=3\n\n[x]\nkeyboard.start.0=none\n" +
             binds_without_line(sixteen({"keyboard.start.1=key:40"}), "keyboard.start.0")},
        {"spaced line replaced, upper-case line kept", "KEYBOARD.A.0=key:9\n keyboard.b.0 = key:5\nlast", B,
         1, SC_W,
         "KEYBOARD.A.0=key:9\nkeyboard.b.0=key:5\nlast\n" +
             binds_without_line(sixteen({"keyboard.up.1=none", "keyboard.b.1=key:26"}), "keyboard.b.0")},
        {"a key written twice: both lines (the reader takes the last)",
         "keyboard.select.0=key:9\nkeyboard.select.0=key:10\n", SELECT, 0, SC_W,
         "keyboard.select.0=key:26\nkeyboard.select.0=key:26\n" +
             binds_without_line(sixteen({"keyboard.up.1=none", "keyboard.select.0=key:26"}),
                                "keyboard.select.0")},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // Clears what the case before wrote, so that an empty input really means a missing file.
        std::filesystem::remove(ini_, ec);
        if (!c.input.empty()) binds_write_file(ini_, c.input);
        vui_gb_binds_init(ini_.c_str());
        EXPECT_EQ(vui_gb_binds_set_slot(ini_.c_str(), c.action, c.slot, c.code), 1) << c.what;
        EXPECT_EQ(pellory_test_read_file(ini_), c.expected) << c.what;
    }
}

TEST_F(GbBinds, SettersRangesNullPathAndFailedWrites) {
    // With a null path the bindings live in memory alone, starting from the defaults, and the
    // setters still return 1.
    vui_gb_binds_init(nullptr);
    EXPECT_EQ(vui_gb_binds_set_slot(nullptr, B, 1, 513), 1);
    EXPECT_EQ(vui_gb_binds_get_slot(nullptr, B, 1), 14) << "mouse codes are refused";
    // The calls without a slot work on slot 0, and the setter takes the key from its other holder
    // just as the slot version does.
    EXPECT_EQ(vui_gb_binds_set(nullptr, B, SC_Z), 1);
    EXPECT_EQ(vui_gb_binds_get(nullptr, B), SC_Z);
    EXPECT_EQ(vui_gb_binds_get(nullptr, A), 0) << "Z left a's slot 0";
    // Actions end at 7 and slots at 1, so 8 and 2 are the first values outside; both read as
    // unbound.
    EXPECT_EQ(vui_gb_binds_get_slot(nullptr, 8, 0), 0);
    EXPECT_EQ(vui_gb_binds_get_slot(nullptr, 0, 2), 0);
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir(dir_.c_str(), &names));
    EXPECT_TRUE(names.empty()) << "a null path writes nothing";

    // Round trip through the file.
    ASSERT_EQ(vui_gb_binds_reset(ini_.c_str()), 1);
    // 511 is the highest code that is kept, and 0 stands for no key; both have to come back from
    // the file after the next init.
    vui_gb_binds_set_slot(ini_.c_str(), START, 1, 511);
    vui_gb_binds_set_slot(ini_.c_str(), SELECT, 0, 0);
    vui_gb_binds_init(ini_.c_str());
    EXPECT_EQ(vui_gb_binds_get_slot(ini_.c_str(), START, 1), 511);
    EXPECT_EQ(vui_gb_binds_get_slot(ini_.c_str(), SELECT, 0), 0);
    EXPECT_EQ(vui_gb_binds_get_slot(ini_.c_str(), A, 0), SC_Z) << "the reset gave a its Z back";

    std::filesystem::remove(ini_);
    // A folder under the file's name can be neither read nor written as a file, so the setter has
    // to report 0.
    ASSERT_TRUE(platform_mkdir(ini_.c_str()));
    EXPECT_EQ(vui_gb_binds_set_slot(ini_.c_str(), UP, 0, 9), 0);
    EXPECT_EQ(vui_gb_binds_get_slot(ini_.c_str(), UP, 0), SC_UP) << "memory follows the (unreadable) file";
    // This place held 511 before the failed write. Reading 0, its default, shows that the whole
    // table went back to the defaults and not just the place being set.
    EXPECT_EQ(vui_gb_binds_get_slot(ini_.c_str(), START, 1), 0);
}

}  // namespace
