// Guards the N64 bindings file against lines read that the runtime rejects (spaces, letter
// case, signless axes, slot order), key numbers beyond the key state taken as keys, a head or
// line format the runtime would not read, labels shown for the wrong input, and memory that
// disagrees with the file after a failed write.
#include "launcher/binds/n64_binds.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/binds/binds_fixture.h"
#include "platform/platform_fs.h"

namespace {

// The numbers the calls take for devices and inputs. An input's number follows the order of the
// written file, where A, B and Z open the keyboard block; 17 is the last input, as the check with
// 18 below shows.
constexpr int KB = 0, PAD = 1;
constexpr int A = 0, B = 1, Z = 2, START = 3, C_UP = 10, STICK_RIGHT = 17;

// Kind 0 is unbound, 1 a key, 2 a button, 3 and 4 an axis in its plus and minus direction, 5 a
// joybtn, 6 and 7 a joyaxis in its plus and minus direction. Unbound is reported with the value
// -1.
struct Bind {
    int32_t kind, value;
    bool operator==(const Bind& o) const { return kind == o.kind && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const Bind& b) {
    return os << "(" << b.kind << ", " << b.value << ")";
}

// Starts from {0, 0}, which differs from the unbound answer {0, -1}, so a call that left its
// outputs untouched would not pass for an unbound slot.
Bind get(const std::string& path, int device, int input, int slot) {
    Bind b{};
    vui_n64_binds_get(path.c_str(), device, input, slot, &b.kind, &b.value);
    return b;
}

class N64Binds : public BindsDir {
   protected:
    void SetUp() override {
        BindsDir::SetUp();
        cfg_ = path("input.cfg");
    }
    std::string cfg_;
};

TEST_F(N64Binds, LinesOfTheFile) {
    struct Case {
        const char* what;
        std::string text;
        int device, input, slot;
        Bind expected;
    };
    // A line that is not understood leaves the default in place: "kb.A.0 = key:4" still gives key
    // 27. A key number outside 0 to 511 is understood but unbinds, so key:512 gives {0, -1}. A
    // line for slot 0 also clears slot 1, which is why slot 1 has to come after slot 0 to last.
    const Case cases[] = {
        {"key", "kb.A.0=key:4\n", KB, A, 0, {1, 4}},
        {"slot 0 clears slot 1", "kb.Z.0=key:4\n", KB, Z, 1, {0, -1}},
        {"spaces around =", "kb.A.0 = key:4\n", KB, A, 0, {1, 27}},
        {"input case", "kb.start.0=key:4\n", KB, START, 0, {1, 40}},
        {"axis-", "pad.C_UP.0=axis-:3\n", PAD, C_UP, 0, {4, 3}},
        {"joyaxis+", "pad.A.0=joyaxis+:1\n", PAD, A, 0, {6, 1}},
        {"joybtn", "pad.B.1=joybtn:7\n", PAD, B, 1, {5, 7}},
        {"axis without a sign", "pad.A.0=axis:1\n", PAD, A, 0, {2, 0}},
        {"slot 1 before slot 0", "pad.Z.1=axis+:9\npad.Z.0=button:3\n", PAD, Z, 1, {0, -1}},
        {"none", "kb.A.0=none\n", KB, A, 0, {0, -1}},
        {"huge key number", "kb.A.0=key:99999999999\n", KB, A, 0, {0, -1}},
        {"negative key number", "kb.A.0=key:-3\n", KB, A, 0, {0, -1}},
        {"key 512", "kb.A.0=key:512\n", KB, A, 0, {0, -1}},
        {"no number", "kb.A.0=key:\n", KB, A, 0, {1, 27}},
        {"button without a number", "pad.A.0=button:\n", PAD, A, 0, {2, 0}},
        {"slot 2", "kb.A.2=key:4\n", KB, A, 0, {1, 27}},
        {"one dot", "kb.A=key:4\n", KB, A, 0, {1, 27}},
        {"unknown device", "mouse.A.0=key:4\n", KB, A, 0, {1, 27}},
        {"CRLF", "kb.B.0=key:5\r\n", KB, B, 0, {1, 5}},
        {"NUL ends the line", std::string("kb.B.0=key:5\0 junk\n", 19), KB, B, 0, {1, 5}},
        {"comment", "#kb.B.0=key:5\n", KB, B, 0, {1, 29}},
        {"defaults of the pad", "", PAD, STICK_RIGHT, 0, {3, 0}},
    };
    for (const Case& c : cases) {
        binds_write_file(cfg_, c.text);
        // All cases share one path, so this call must read the file afresh; otherwise a case would
        // see the bindings of the one before it.
        vui_n64_binds_init(cfg_.c_str());
        EXPECT_EQ(get(cfg_, c.device, c.input, c.slot), c.expected) << c.what;
        EXPECT_EQ(pellory_test_read_file(cfg_), c.text) << c.what << ": loading wrote the file";
    }
    // Device 2 and input 18 are each one past the end and answer as unbound.
    EXPECT_EQ(get(cfg_, 2, 0, 0), (Bind{0, -1}));
    EXPECT_EQ(get(cfg_, 0, 18, 0), (Bind{0, -1}));
}

TEST_F(N64Binds, WrittenFileAndRoundTrip) {
    vui_n64_binds_init(cfg_.c_str());
    EXPECT_FALSE(platform_file_exists(cfg_.c_str())) << "loading creates no file";
    ASSERT_EQ(vui_n64_binds_set(cfg_.c_str(), KB, B, 0, 0, -1), 1);
    const std::string text = pellory_test_read_file(cfg_);
    const std::string head =
        "# Halvane input bindings - managed by the launcher's\n"
        "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
        "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
        "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // The 56 characters end inside the fifth line (14 + 12 + 12 + 12 + 6). They show the order,
    // both slots of an input before the next input, and that unbound slots are written out as
    // none.
    EXPECT_EQ(text.substr(head.size(), 56), "kb.A.0=key:27\nkb.A.1=none\nkb.B.0=none\nkb.B.1=none\nkb.Z.0");
    for (const char* line : {"\nkb.Z.1=key:44\n", "\nkb.START.1=key:88\n", "\npad.Z.0=axis+:4\n",
                             "\npad.Z.1=axis+:5\n", "\npad.C_UP.0=axis-:3\n", "\npad.STICK_RIGHT.1=none\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Four lines of head, then 2 devices x 18 inputs x 2 slots = 72 lines: the file lists every
    // slot, not just the changed one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 72);

    // One binding of each kind, with 511 as the highest key number accepted. They go into slot 1
    // of the pad's inputs 0 to 7 and survive reading because the file puts each slot 0 line, which
    // clears slot 1, first.
    const Bind binds[] = {{1, 511}, {2, 14}, {3, 5}, {4, 0}, {5, 31}, {6, 2}, {7, 9}, {0, -1}};
    int input = 0;
    for (const Bind& b : binds) vui_n64_binds_set(cfg_.c_str(), PAD, input++, 1, b.kind, b.value);
    vui_n64_binds_set(cfg_.c_str(), KB, A, 0, 9, 4);  // a kind the format has no name for
    vui_n64_binds_init(cfg_.c_str());
    input = 0;
    for (const Bind& b : binds) EXPECT_EQ(get(cfg_, PAD, input++, 1), b) << input;
    EXPECT_EQ(get(cfg_, KB, A, 0), (Bind{0, -1}));
    EXPECT_EQ(get(cfg_, KB, B, 0), (Bind{0, -1})) << "B stays unbound";

    ASSERT_EQ(vui_n64_binds_set(cfg_.c_str(), KB, A, 0, 1, 4), 1);
    ASSERT_EQ(vui_n64_binds_reset_device(cfg_.c_str(), PAD), 1);
    // Reading the file again shows that both the new key and the reset reached the disk and not
    // just memory.
    vui_n64_binds_init(cfg_.c_str());
    EXPECT_EQ(get(cfg_, PAD, Z, 1), (Bind{3, 5}));
    EXPECT_EQ(get(cfg_, KB, A, 0), (Bind{1, 4})) << "the keyboard keeps its bindings";
}

TEST_F(N64Binds, FailedWriteLeavesMemoryAsTheFile) {
    binds_write_file(cfg_, "kb.A.0=key:4\n");
    vui_n64_binds_init(cfg_.c_str());
    std::filesystem::remove(cfg_);
    // A directory now holds the file's name, so the write cannot succeed and there is nothing to
    // read back either.
    ASSERT_TRUE(platform_mkdir(cfg_.c_str()));
    EXPECT_EQ(vui_n64_binds_set(cfg_.c_str(), KB, B, 0, 1, 6), 0);
    EXPECT_EQ(get(cfg_, KB, B, 0), (Bind{1, 29}));
    // A falls back to its default 27 although key 4 had been loaded: after the failure memory
    // follows what the path now yields, not what it held before.
    EXPECT_EQ(get(cfg_, KB, A, 0), (Bind{1, 27}));
}

TEST(N64BindLabels, EveryKind) {
    struct Case {
        int32_t kind, value;
        const char* label;
    };
    // Numbers without a name still get a label: key 300 shows its number, button 15 and axis 6
    // show a general word. Kinds 5 to 7 print the bare number. Kind 0 and the unknown kind 8 give
    // a dash, three bytes in UTF-8.
    const Case cases[] = {
        {1, 40, "Return"},      {1, 300, "Key 300"},    {1, -5, "Key -5"},    {2, 0, "A"},
        {2, 12, "D-Pad Down"},  {2, 15, "Button"},      {2, -1, "Button"},    {3, 0, "L-Stick Right"},
        {3, 5, "RT"},           {3, 6, "Axis+"},        {4, 1, "L-Stick Up"}, {4, 4, "LT"},
        {4, -1, "Axis-"},       {5, 3, "Btn 3"},        {6, 2, "Axis 2+"},    {7, 2, "Axis 2-"},
        {0, 0, "\xE2\x80\x94"}, {8, 0, "\xE2\x80\x94"},
    };
    for (const Case& c : cases) {
        char out[32];
        vui_n64_binds_label(c.kind, c.value, out, sizeof out);
        EXPECT_STREQ(out, c.label) << c.kind << "/" << c.value;
    }
    // Four bytes hold three characters and the closing NUL, so "D-Pad Down" is cut to "D-P".
    char small[4];
    vui_n64_binds_label(2, 12, small, sizeof small);
    EXPECT_STREQ(small, "D-P");
}

}  // namespace
