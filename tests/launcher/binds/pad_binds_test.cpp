// Guards the gamepad mapping store against files that differ from what the game runtimes read
// (new files, key widths, foreign lines lost or gaining carriage returns), misread lines (lists,
// case, long names, line breaks smuggled into names), pads beyond the table, directional inputs
// left crossed, queries that touch the file, and memory that disagrees with the file after a
// failed write.
#include "launcher/binds/pad_binds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/binds/binds_fixture.h"
#include "launcher/binds/n64_pad_binds.h"
#include "launcher/binds/snes_pad_binds.h"
#include "launcher/binds/vod_pad_binds.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A small console: four directions and one button without a default.
constexpr const char* kTestKeys[] = {"up", "down", "left", "right", "fire"};
// An input without a default, here fire, is written as "none" and labelled "(unbound)".
constexpr const char* kTestDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", nullptr};
// The 5 is the number of inputs and the 10 the deadzone of a pad that has none of its own. The
// text is the seed, which heads a file that has no foreign lines of its own to keep.
const PadBindsSpec kTestSpec = {kTestKeys, kTestDefaults, 5, 4, 10, 0, "; t\n\n", nullptr, 0};
// Expected after a single write. Once the file is written a second time the seed is read back as
// foreign text and loses its blank line, so cases with two or more writes expect the rewritten
// form below.
const char* const kTestSeed = "; t\n\n";
// A rewrite drops the blank lines of a file with bare line feeds, the seed's own included.
const char* const kTestSeedRewritten = "; t\n";

using Lines = std::vector<std::pair<const char*, const char*>>;

// Builds a section as the store writes it: keys padded to 11 columns, one blank line at the end.
// Lines holds bare pointers, so the texts passed in must live until this returns; it copies them
// into the result. A line longer than 127 characters would be cut by the buffer.
std::string block(const std::string& header, const Lines& lines) {
    std::string text = "[" + header + "]\n";
    char line[128];
    for (const auto& [key, value] : lines) {
        std::snprintf(line, sizeof line, "%-11s = %s\n", key, value);
        text += line;
    }
    return text + "\n";
}

// Unlike the mapping sections, these lines are not padded.
std::string gamepads(const Lines& pads) {
    std::string text = "[gamepads]\n";
    for (const auto& [guid, name] : pads) text += std::string(guid) + " = " + name + "\n";
    return text + "\n";
}

// The test console's five inputs with `overrides` applied.
Lines inputs(const Lines& overrides = {}) {
    // Overrides replace values in place, so the order stays that of the console's keys, as in the
    // written file. An override whose key is not among the five has no effect.
    Lines lines = {
        {"up", "dpup"}, {"down", "dpdown"}, {"left", "dpleft"}, {"right", "dpright"}, {"fire", "none"}};
    for (const auto& [key, value] : overrides)
        for (auto& line : lines)
            if (std::string(line.first) == key) line.second = value;
    return lines;
}

// A pad's section starts with its deadzone and the flag telling whether the user chose the name.
// The deadzone is fixed at 10 here; a case that expects another one spells out the whole block.
std::string pad(const std::string& guid, const char* custom, const Lines& overrides = {}) {
    Lines lines = {{"deadzone", "10"}, {"name_custom", custom}};
    for (const auto& l : inputs(overrides)) lines.push_back(l);
    return block("mapping." + guid, lines);
}

// An empty GUID asks for the general [mapping] section.
std::string label(const char* path, const char* guid, int input) {
    char out[64];
    vui_pad_binds_label(&kTestSpec, path, guid, input, out, sizeof out);
    return out;
}

// Joins GUID and name so that one comparison checks both; "(none)" stands for an index without a
// pad.
std::string known_name(const char* path, int index) {
    char guid[40] = "", name[64] = "";
    if (!vui_pad_binds_known_at(&kTestSpec, path, index, guid, sizeof guid, name, sizeof name))
        return "(none)";
    return std::string(guid) + " " + name;
}

class PadBinds : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = pellory_test_temp_dir("pad_binds");
        ini_ = dir_ + "/input.ini";
    }
    std::string dir_, ini_;
};

TEST_F(PadBinds, FilesAfterOpeningAndOperations) {
    // 2002 characters: a foreign line has to come back whole, whatever its length.
    const std::string long_line = "; " + std::string(2000, 'L');
    // The length 7 is given because the text would otherwise end at the NUL. As a foreign line it
    // must be written back with the NUL and all that follows it.
    const std::string nul_line("x\0y = 1", 7);
    struct Case {
        const char* what;
        std::optional<std::string> input;           // none: no file
        std::function<void(const char* path)> ops;  // operations and the answers they must give
        std::optional<std::string> expected;        // none: the input unchanged
    };
    // Each case loads the file, runs its operations and then compares the bytes, so the expected
    // text includes whatever loading itself wrote. Where a file is written anew, the foreign lines
    // come first, then [gamepads] if a pad has a name, then [mapping], then one section per pad.
    // Blank lines among foreign lines stay when the file had CRLF endings and go when it had bare
    // line feeds.
    const Case cases[] = {
        {"missing file", std::nullopt, [](const char*) {}, kTestSeed + block("mapping", inputs())},
        {"lists, none, disabled, case", "[mapping]\nUP=DPDOWN, a\ndown = None\nleft = DISABLED\nfire = A,B\n",
         [](const char* p) {
             // From the list "DPDOWN, a" the first source is taken, in lower case.
             EXPECT_EQ(label(p, "", 0), "dpdown");
             EXPECT_EQ(label(p, "", 2), "dpleft") << "an unbound input shows its default";
             EXPECT_EQ(label(p, "", 4), "a");
             // Renaming an unknown GUID creates the pad. Inputs unbound in [mapping] are not
             // copied as such: g1 gets down = dpdown and left = dpleft from the defaults, though
             // [mapping] keeps "none" for both.
             EXPECT_EQ(vui_pad_binds_rename(&kTestSpec, p, "g1", "Pad"), 1);
         },
         kTestSeed + gamepads({{"g1", "Pad"}}) +
             block("mapping", inputs({{"up", "dpdown"}, {"down", "none"}, {"left", "none"}, {"fire", "a"}})) +
             // The new pad takes "up = dpdown" beside down's own default: crossed, so healed at
             // once, as loading the file back would heal it.
             pad("g1", "1", {{"fire", "a"}})},
        {"upper-case GUID", "[mapping.ABCD]\nfire = x\n",
         [](const char* p) {
             // A GUID is put into lower case when read from a header. Without a name the pad is
             // shown as "Controller"; a GUID this short adds no ending to it.
             EXPECT_EQ(known_name(p, 0), "abcd Controller");
             EXPECT_EQ(label(p, "abcd", 4), "x");
             EXPECT_EQ(label(p, "ABCD", 4), "(unbound)") << "GUIDs from callers are compared as given";
         },
         std::nullopt},
        {"GUIDs the file could not hold again name no pad",
         "[mapping.0=x]\nfire = y\n[mapping.p q\nfire = y\n[mapping.#c]\nfire = y\n",
         [](const char* p) {
             // All three headers are refused. Their sections still count as the store's own, so
             // the rewrite below drops them, and their "fire = y" does not spill over into
             // [mapping].
             EXPECT_EQ(vui_pad_binds_known_count(&kTestSpec, p), 0);
             // The GUID is also the key of a [gamepads] line, and "a=b = Pad" would read back as
             // the key "a". The call ignores it, reports success and writes nothing, as the seed
             // with its blank line shows after the next call.
             EXPECT_EQ(vui_pad_binds_remember(&kTestSpec, p, "a=b", "Pad", -1), 1);
             EXPECT_EQ(vui_pad_binds_known_count(&kTestSpec, p), 0) << "nor from a caller";
             // A pad may be stored without a name. It then gets a section of its own but no line
             // in [gamepads].
             EXPECT_EQ(vui_pad_binds_remember(&kTestSpec, p, "g", nullptr, -1), 1);
         },
         kTestSeed + block("mapping", inputs()) + pad("g", "0")},
        {"a header the reader cuts at a NUL is the store's own section: a deleted pad stays deleted",
         std::string("[gamepads\0x\nold = Pad\n", 22),
         [](const char* p) {
             // The reader sees "[gamepads" with nothing after it, not even the closing bracket,
             // and still takes the lines below as the pad list.
             EXPECT_EQ(known_name(p, 0), "old Pad");
             EXPECT_EQ(vui_pad_binds_delete(&kTestSpec, p, "old"), 1);
             // Opening again is what proves the deletion: had the writer kept the odd header as a
             // foreign line, "old = Pad" would be read once more and the pad would return.
             vui_pad_binds_init(&kTestSpec, p);
             EXPECT_EQ(vui_pad_binds_known_count(&kTestSpec, p), 0);
         },
         kTestSeed + block("mapping", inputs())},
        {"a header after a form feed is the store's own section: a deleted pad stays deleted",
         "\f[mapping.old]\nfire = y\n",
         [](const char* p) {
             // The form feed counts as a blank before the header. Reader and writer must agree on
             // that, or the writer would keep a section that the reader takes for a pad.
             EXPECT_EQ(label(p, "old", 4), "y");
             EXPECT_EQ(vui_pad_binds_delete(&kTestSpec, p, "old"), 1);
             vui_pad_binds_init(&kTestSpec, p);
             EXPECT_EQ(vui_pad_binds_known_count(&kTestSpec, p), 0);
         },
         kTestSeed + block("mapping", inputs())},
        {"[gamepads] alone makes a pad over [mapping]",
         "[mapping]\nfire = x\n[gamepads]\n0123456789 = Pad One\n",
         [](const char* p) {
             EXPECT_EQ(known_name(p, 0), "0123456789 Pad One");
             // The pad has no section of its own yet, so it answers with the value from [mapping].
             EXPECT_EQ(label(p, "0123456789", 4), "x");
             // A null name and a deadzone of -1 change neither. The call still gives the pad its
             // own section, with fire = x copied from [mapping].
             EXPECT_EQ(vui_pad_binds_remember(&kTestSpec, p, "0123456789", nullptr, -1), 1);
         },
         kTestSeed + gamepads({{"0123456789", "Pad One"}}) + block("mapping", inputs({{"fire", "x"}})) +
             pad("0123456789", "0", {{"fire", "x"}})},
        {"a value ends at a lone carriage return, without the blanks before it",
         "[mapping.g]\nfire = [v \ro\n",
         [](const char* p) {
             // The value is "[v": the blank before the carriage return goes as well, and so does
             // the "o" after it. The opening bracket does not turn the line into a header.
             EXPECT_EQ(label(p, "g", 4), "[v");
             EXPECT_EQ(vui_pad_binds_rename(&kTestSpec, p, "g", "B"), 1);
         },
         kTestSeed + gamepads({{"g", "B"}}) + block("mapping", inputs()) + pad("g", "1", {{"fire", "[v"}})},
        {"crossed directions healed at once", "[mapping.g]\nup = dpdown\n", [](const char*) {},
         kTestSeed + block("mapping", inputs()) + pad("g", "0")},
        {"healing one direction heals the one it then crosses", "[mapping.g]\ndown = dpright\nright = dpup\n",
         [](const char* p) {
             // A direction counts as crossed when another direction holds the same source. Here
             // right = dpup collides with up, so right returns to dpright; now down = dpright
             // collides with right, so down returns to dpdown. One pass over the directions would
             // not be enough in every order. A full swap, as in the next case, holds no source
             // twice and stays.
             EXPECT_EQ(label(p, "g", 1), "dpdown");
             EXPECT_EQ(label(p, "g", 3), "dpright");
         },
         kTestSeed + block("mapping", inputs()) + pad("g", "0")},
        {"a deliberate swap is kept", "[mapping.g]\nup = dpdown\ndown = dpup\n",
         [](const char* p) { EXPECT_EQ(label(p, "g", 0), "dpdown"); }, std::nullopt},
        {"CRLF blank lines kept, no CR gained",
         "; head\r\n\r\n[other]\r\nk = v\r\n\r\n[mapping]\r\nup = dpup\r\n",
         [](const char* p) { EXPECT_EQ(vui_pad_binds_rename(&kTestSpec, p, "g", "B"), 1); },
         "; head\n\n[other]\nk = v\n\n" + gamepads({{"g", "B"}}) + block("mapping", inputs()) +
             pad("g", "1")},
        {"LF blank lines dropped, foreign lines kept",
         "; head\n\n" + long_line + "\n[other]\n  indented = 1\n" + nul_line +
             "\n[mapping]\nfire = x\n\n[tail]\n",
         [](const char* p) { EXPECT_EQ(vui_pad_binds_delete(&kTestSpec, p, "nobody"), 1); }, std::nullopt},
        {"foreign lines survive a rewrite",
         "; head\n\n" + long_line + "\n[other]\n  indented = 1\n" + nul_line +
             "\n[mapping]\nfire = x\n\n[tail]\n",
         [](const char* p) { EXPECT_EQ(vui_pad_binds_set(&kTestSpec, p, "g", 4, 1, 11, 0), 1); },
         "; head\n" + long_line + "\n[other]\n  indented = 1\n" + nul_line + "\n[tail]\n" +
             block("mapping", inputs({{"fire", "x"}})) + pad("g", "0", {{"fire", "dpup"}})},
        {"remember: Gamepad is no name, a custom name stays", std::nullopt,
         [](const char* p) {
             // The deadzone 150 is limited to 100. "Gamepad" counts as no name, so the pad is
             // shown as "Controller" with an ellipsis and the last eight characters of its GUID.
             EXPECT_EQ(vui_pad_binds_remember(&kTestSpec, p, "0300abcd12345678", "Gamepad", 150), 1);
             EXPECT_EQ(known_name(p, 0),
                       "0300abcd12345678 Controller \xE2\x80\xA6"
                       "12345678");
             EXPECT_EQ(vui_pad_binds_deadzone(&kTestSpec, p, "0300abcd12345678"), 100);
             vui_pad_binds_rename(&kTestSpec, p, "0300abcd12345678", "Mine");
             // The name set by rename wins over the one reported by the system, and the -1 leaves
             // the deadzone at 100, as the expected file shows.
             vui_pad_binds_remember(&kTestSpec, p, "0300abcd12345678", "SDL Pad", -1);
             EXPECT_EQ(known_name(p, 0), "0300abcd12345678 Mine");
             EXPECT_EQ(vui_pad_binds_name_is_custom(&kTestSpec, p, "0300abcd12345678"), 1);
             // A GUID without a pad gets the deadzone of the spec.
             EXPECT_EQ(vui_pad_binds_deadzone(&kTestSpec, p, "unknown"), 10);
         },
         kTestSeedRewritten + gamepads({{"0300abcd12345678", "Mine"}}) + block("mapping", inputs()) +
             block("mapping.0300abcd12345678", {{"deadzone", "100"},
                                                {"name_custom", "1"},
                                                {"up", "dpup"},
                                                {"down", "dpdown"},
                                                {"left", "dpleft"},
                                                {"right", "dpright"},
                                                {"fire", "none"}})},
        {"remember replaces a name the user did not choose", "[gamepads]\ng = Old\n",
         [](const char* p) {
             // The file names the pad but has no name_custom flag, so the name does not count as
             // the user's and may be replaced.
             vui_pad_binds_remember(&kTestSpec, p, "g", "New", -1);
             EXPECT_EQ(known_name(p, 0), "g New");
         },
         kTestSeed + gamepads({{"g", "New"}}) + block("mapping", inputs()) + pad("g", "0")},
        {"reset ignores [mapping]", "[mapping]\nright = x\n",
         [](const char* p) {
             // The last three arguments are the kind of the captured input (0 none, 1 button, 2
             // axis), its SDL number and the direction. This one is axis 1, negative: lefty-.
             EXPECT_EQ(vui_pad_binds_set(&kTestSpec, p, "g", 0, 2, 1, -1), 1);
             EXPECT_EQ(label(p, "g", 3), "x") << "a new pad starts from [mapping]";
             EXPECT_EQ(vui_pad_binds_reset(&kTestSpec, p, "g"), 1);
             // Reset goes to the console's defaults, so right becomes dpright and not the "x" the
             // pad was created with. [mapping] itself keeps right = x in the file.
             EXPECT_EQ(label(p, "g", 3), "dpright");
             EXPECT_EQ(label(p, "g", 0), "dpup");
         },
         kTestSeedRewritten + block("mapping", inputs({{"right", "x"}})) + pad("g", "0")},
        {"captured inputs", std::nullopt,
         [](const char* p) {
             vui_pad_binds_set(&kTestSpec, p, "g", 0, 2, 1, -1);  // left stick up
             vui_pad_binds_set(&kTestSpec, p, "g", 1, 2, 4, 1);   // left trigger
             // Direction 0 is written as plus, so the unnamed axis becomes "axis+".
             vui_pad_binds_set(&kTestSpec, p, "g", 2, 2, 99, 0);  // an axis SDL does not name
             vui_pad_binds_set(&kTestSpec, p, "g", 3, 0, 0, 0);
             vui_pad_binds_set(&kTestSpec, p, "g", 4, 1, 9, 0);
             // The five inputs are numbered 0 to 4. Number 5 changes nothing and is reported as
             // success, not as a failed write.
             EXPECT_EQ(vui_pad_binds_set(&kTestSpec, p, "g", 5, 1, 0, 0), 1) << "input out of range";
         },
         kTestSeedRewritten + block("mapping", inputs()) +
             pad("g", "0",
                 {{"up", "lefty-"},
                  {"down", "lefttrigger+"},
                  {"left", "axis+"},
                  {"right", "none"},
                  {"fire", "leftshoulder"}})},
        {"deleting the only named pad", "[gamepads]\ng = Pad\n[mapping.h]\n",
         [](const char* p) {
             EXPECT_EQ(vui_pad_binds_delete(&kTestSpec, p, "g"), 1);
             // The bare header [mapping.h] is enough to make a pad. It has no name, so the
             // [gamepads] section disappears together with g.
             EXPECT_EQ(vui_pad_binds_known_count(&kTestSpec, p), 1);
         },
         kTestSeed + block("mapping", inputs()) + pad("h", "0")},
        {"line breaks and long texts cut", "[mapping]\nfire = " + std::string(60, 'f') + "\n",
         [](const char* p) {
             // GUID and name both end at their first line break, leaving "g" and "Evil". Otherwise
             // the rest would stand in the file as a section of its own and change the bindings of
             // [mapping].
             vui_pad_binds_rename(&kTestSpec, p, "g\n[mapping]", "Evil\r\n[mapping]\nup = x");
             // The GUID of 50 characters is shortened to the store's limit before it is written.
             // The source name of 60 characters was already cut to 47 on reading, so both pads
             // inherit the short form.
             vui_pad_binds_save_profile(&kTestSpec, p, std::string(50, 'G').c_str(), "Long", 0, -1);
         },
         kTestSeedRewritten + gamepads({{"g", "Evil"}, {"GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG", "Long"}}) +
             block("mapping", inputs({{"fire", std::string(47, 'f').c_str()}})) +
             pad("g", "1", {{"fire", std::string(47, 'f').c_str()}}) +
             pad("GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG", "0", {{"fire", std::string(47, 'f').c_str()}})},
        {"[mapping.] names no pad", "[mapping.]\nup = dpleft\n[mapping.x]\nDeadzone = 250\nname = Old\n",
         [](const char* p) {
             // The empty GUID after the dot gives no pad, so x is the single one counted.
             EXPECT_EQ(vui_pad_binds_known_count(&kTestSpec, p), 1);
             // The limit of 100 holds for values from the file too, and the key is found in spite
             // of its capital letter. Limiting the value does not make loading rewrite the file.
             EXPECT_EQ(vui_pad_binds_deadzone(&kTestSpec, p, "x"), 100);
             char name[8];
             // A name can also stand in the pad's own section, without a line in [gamepads].
             vui_pad_binds_name(&kTestSpec, p, "x", name, sizeof name);
             EXPECT_STREQ(name, "Old");
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // The error code form does not throw if the file cannot be removed; a file left over from
        // the case before would make a "no file" case start wrongly.
        fs::remove(ini_, ec);
        if (c.input) binds_write_file(ini_, *c.input);
        // The cases share one spec and one path, so this call must replace all that the store held
        // from the case before.
        vui_pad_binds_init(&kTestSpec, ini_.c_str());
        c.ops(ini_.c_str());
        // A case without an input must state what it expects, since there is no text to fall back
        // on.
        EXPECT_EQ(pellory_test_read_file(ini_), c.expected ? *c.expected : *c.input);
    }
}

TEST_F(PadBinds, SixteenPadsAtMost) {
    std::string text;
    for (int i = 0; i < 17; i++) text += "[mapping.pad" + std::to_string(i) + "]\n";
    binds_write_file(ini_, text);
    vui_pad_binds_init(&kTestSpec, ini_.c_str());
    EXPECT_EQ(vui_pad_binds_known_count(&kTestSpec, ini_.c_str()), 16);
    // Pads keep the order of the file, so pad0 to pad15 fill the slots 0 to 15 and pad16 is the
    // one left out. The first six characters hold the GUID and the space after it.
    EXPECT_EQ(known_name(ini_.c_str(), 15).substr(0, 6), "pad15 ");
    EXPECT_EQ(known_name(ini_.c_str(), 16), "(none)");
    // With no slot free the rename has nothing to store. It reports success all the same and must
    // not touch the file.
    EXPECT_EQ(vui_pad_binds_rename(&kTestSpec, ini_.c_str(), "pad16", "Late"), 1);
    EXPECT_EQ(vui_pad_binds_known_count(&kTestSpec, ini_.c_str()), 16);
    EXPECT_EQ(pellory_test_read_file(ini_), text) << "nothing to write for a pad without a slot";

    EXPECT_EQ(vui_pad_binds_delete(&kTestSpec, ini_.c_str(), "pad3"), 1);
    EXPECT_EQ(vui_pad_binds_rename(&kTestSpec, ini_.c_str(), "pad16", "Late"), 1);
    // The new pad takes slot 3, which pad3 left, and is not added at the end; the other pads keep
    // their index.
    EXPECT_EQ(known_name(ini_.c_str(), 3), "pad16 Late") << "a freed slot is reused";
}

TEST_F(PadBinds, QueriesOnALoadedStoreReadNoFile) {
    binds_write_file(ini_, "[gamepads]\ng = Pad\n[mapping.g]\ndeadzone = 30\nfire = x\n");
    vui_pad_binds_init(&kTestSpec, ini_.c_str());
    // With the file gone, right answers can only come from memory. Repeating the queries shows
    // that asking does not drop what was loaded.
    fs::remove(ini_);
    for (int frame = 0; frame < 3; frame++) {
        EXPECT_EQ(label(ini_.c_str(), "g", 4), "x");
        EXPECT_EQ(vui_pad_binds_known_count(&kTestSpec, ini_.c_str()), 1);
        EXPECT_EQ(vui_pad_binds_deadzone(&kTestSpec, ini_.c_str(), "g"), 30);
        EXPECT_EQ(known_name(ini_.c_str(), 0), "g Pad");
    }
    EXPECT_FALSE(platform_file_exists(ini_.c_str())) << "a query wrote the file";
}

TEST_F(PadBinds, FailedWriteLeavesMemoryAsTheFile) {
    binds_write_file(ini_, "[gamepads]\ng = Pad\n");
    vui_pad_binds_init(&kTestSpec, ini_.c_str());
    ASSERT_EQ(vui_pad_binds_known_count(&kTestSpec, ini_.c_str()), 1);
    fs::remove(ini_);
    ASSERT_TRUE(platform_mkdir(ini_.c_str()));
    EXPECT_EQ(vui_pad_binds_rename(&kTestSpec, ini_.c_str(), "h", "Other"), 0);
    // Not just the refused pad h is absent: g is gone too, because the store was filled again from
    // a path that holds no readable file.
    EXPECT_EQ(vui_pad_binds_known_count(&kTestSpec, ini_.c_str()), 0)
        << "memory shows what the runtime reads";
    // An unknown pad answers with the console's default.
    EXPECT_EQ(label(ini_.c_str(), "h", 0), "dpup");
    EXPECT_TRUE(platform_is_directory(ini_.c_str()));

    // A folder that does not exist: opening creates nothing, changes fail.
    const std::string gone = dir_ + "/gone/input.ini";
    // This path differs from the one loaded before, so nothing of the earlier store may show
    // through. A later write must fail too, without creating the missing folder.
    vui_pad_binds_init(&kTestSpec, gone.c_str());
    EXPECT_EQ(vui_pad_binds_remember(&kTestSpec, gone.c_str(), "g", "Pad", 5), 0);
    EXPECT_EQ(vui_pad_binds_known_count(&kTestSpec, gone.c_str()), 0);
    EXPECT_FALSE(platform_file_exists((dir_ + "/gone").c_str()));
}

// Compares whole files, because their layout differs between consoles: the VOD file pads keys to 9
// columns and starts with a [controller] section, the other two pad to 11. The sources differ as
// well: VOD writes the trigger as "lefttrigger", N64 as "lefttrigger+".
TEST_F(PadBinds, NewFilesOfEachConsole) {
    const std::string vod = dir_ + "/vod.ini", snes = dir_ + "/snes.ini", n64 = dir_ + "/n64.ini";
    vui_vod_pad_binds_init(vod.c_str());
    vui_snes_pad_binds_init(snes.c_str());
    vui_n64_pad_binds_init(n64.c_str());
    EXPECT_EQ(pellory_test_read_file(vod),
              "; Corvelle input mapping. VOD buttons are active when any listed\n"
              "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
              "; [gamepads] lists previously used pads (guid = display name).\n"
              "\n"
              "[controller]\n"
              "enabled = true\n"
              "device = 0\n"
              "deadzone = 3277\n"
              "\n"
              "[mapping]\n"
              "up        = dpup\n"
              "down      = dpdown\n"
              "left      = dpleft\n"
              "right     = dpright\n"
              "triangle  = y\n"
              "circle    = b\n"
              "cross     = a\n"
              "square    = x\n"
              "l1        = leftshoulder\n"
              "l2        = lefttrigger\n"
              "r1        = rightshoulder\n"
              "r2        = righttrigger\n"
              "l3        = leftstick\n"
              "r3        = rightstick\n"
              "start     = start\n"
              "select    = back\n"
              "ls_up     = lefty-\n"
              "ls_down   = lefty+\n"
              "ls_left   = leftx-\n"
              "ls_right  = leftx+\n"
              "rs_up     = righty-\n"
              "rs_down   = righty+\n"
              "rs_left   = rightx-\n"
              "rs_right  = rightx+\n"
              "\n");
    EXPECT_EQ(pellory_test_read_file(snes),
              "; pellory input mapping. A SNES button is active when any listed\n"
              "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
              "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
              "; [gamepads] lists previously used pads (guid = display name).\n"
              "\n"
              "[mapping]\n"
              "up          = dpup\n"
              "down        = dpdown\n"
              "left        = dpleft\n"
              "right       = dpright\n"
              "select      = back\n"
              "start       = start\n"
              "a           = b\n"
              "b           = a\n"
              "x           = y\n"
              "y           = x\n"
              "l           = leftshoulder\n"
              "r           = rightshoulder\n"
              "\n");
    EXPECT_EQ(pellory_test_read_file(n64),
              "; tarnwick input mapping. An N64 input is active when its listed source is\n"
              "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
              "; joystick GUID so each controller keeps its own layout.\n"
              "; [gamepads] lists previously used pads (guid = display name).\n"
              "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
              "\n"
              "[mapping]\n"
              "a           = a\n"
              "b           = b\n"
              "z           = lefttrigger+\n"
              "start       = start\n"
              "dpad_up     = dpup\n"
              "dpad_down   = dpdown\n"
              "dpad_left   = dpleft\n"
              "dpad_right  = dpright\n"
              "l           = leftshoulder\n"
              "r           = rightshoulder\n"
              "c_up        = righty-\n"
              "c_down      = righty+\n"
              "c_left      = rightx-\n"
              "c_right     = rightx+\n"
              "stick_up    = lefty-\n"
              "stick_down  = lefty+\n"
              "stick_left  = leftx-\n"
              "stick_right = leftx+\n"
              "\n");

    // The N64 heals its d-pad, inputs 4..7, not the face buttons before it.
    binds_write_file(n64, "[mapping.p]\na = b\ndpad_up = dpdown\n");
    vui_n64_pad_binds_init(n64.c_str());
    char source[48];
    // Input 4 is dpad_up. Its dpdown is also held by dpad_down, so it goes back to dpup. Input 0
    // keeps "b" although input 1 holds the same source, as buttons may share one.
    vui_n64_pad_binds_source(n64.c_str(), "p", 4, source, sizeof source);
    EXPECT_STREQ(source, "dpup");
    vui_n64_pad_binds_source(n64.c_str(), "p", 0, source, sizeof source);
    EXPECT_STREQ(source, "b");
    char path[64];
    // The file goes next to the given program. The last separator of either kind ends the folder,
    // here the second backslash and not the slash before it.
    vui_n64_pad_binds_path("C:\\games/n64\\runner.exe", path, sizeof path);
    EXPECT_STREQ(path, "C:\\games/n64\\input.ini");
}

TEST_F(PadBinds, OlderPlayStationFileIsRewrittenKeepingItsOwnLines) {
    // These lines belong to the user. The rewrite must keep them, including values that differ
    // from a new file, such as the deadzone of 5000.
    const std::string head =
        "; my notes\n"
        "[controller]\n"
        "enabled = false\n"
        "deadzone = 5000\n";
    // Only two of the inputs are listed, and cross differs from its default a. The rewrite has to
    // add the others without resetting this one.
    binds_write_file(ini_, head + "[mapping]\nup = dpup\ncross = b\n");
    vui_vod_pad_binds_init(ini_.c_str());
    const std::string text = pellory_test_read_file(ini_);
    // The 10 is the length of "[mapping]" with its line feed, so the section must follow the kept
    // lines directly, with no seed text between.
    EXPECT_EQ(text.substr(0, head.size() + 10), head + "[mapping]\n");
    EXPECT_NE(text.find("\ncross     = b\n"), std::string::npos);
    EXPECT_NE(text.find("\nrs_right  = rightx+\n"), std::string::npos);

    // Up to date now: opening again writes nothing.
    fs::remove(ini_);
    binds_write_file(ini_, text);
    // Sets the file's time to a fixed mark. Any write would move it, so this catches even a
    // rewrite with identical text, which comparing the contents would miss.
    fs::last_write_time(ini_, fs::file_time_type{});
    vui_vod_pad_binds_init(ini_.c_str());
    EXPECT_EQ(fs::last_write_time(ini_), fs::file_time_type{});
}

TEST_F(PadBinds, AFifthSpecHasNoStore) {
    // Claim the three consoles and the test console first.
    vui_vod_pad_binds_init((dir_ + "/a.ini").c_str());
    vui_snes_pad_binds_init((dir_ + "/b.ini").c_str());
    vui_n64_pad_binds_init((dir_ + "/c.ini").c_str());
    vui_pad_binds_init(&kTestSpec, ini_.c_str());
    // Equal contents would not help: a spec is told apart by its address, which the message below
    // prints. The deadzone of 33 differs from the other spec's 10, so the answer shows where it
    // came from.
    static const PadBindsSpec kFifth = {kTestKeys, kTestDefaults, 5, 4, 33, 0, nullptr, nullptr, 0};
    PlatformDiagCapture capture;
    char out[32];
    vui_pad_binds_label(&kFifth, ini_.c_str(), "g", 0, out, sizeof out);
    // Without a store even the default source is not shown, although input 0 has dpup in this
    // spec.
    EXPECT_STREQ(out, "(unbound)");
    EXPECT_EQ(vui_pad_binds_known_count(&kFifth, ini_.c_str()), 0);
    // The deadzone can still be answered, since it comes from the spec itself.
    EXPECT_EQ(vui_pad_binds_deadzone(&kFifth, ini_.c_str(), "g"), 33);
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "[pad_binds] no free store for spec %p \xE2\x80\x94 raise VUI_PAD_MAX_STORES",
                  static_cast<const void*>(&kFifth));
    // One message for each of the three queries above; a call without a store must not fail
    // silently.
    EXPECT_EQ(capture.texts("pad_binds"), std::vector<std::string>(3, expected));
    // The others still work.
    EXPECT_EQ(label(ini_.c_str(), "", 0), "dpup");
}

TEST(SnesPadLookups, UiRowsAndOlderTokens) {
    // The place is the row on screen, the value the input's number in the file. Rows 4 to 9 show
    // a, b, x, y, l and r (6 to 11), and the last two show start (5) and then select (4), which
    // the file lists the other way round.
    const int rows[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
    for (int i = 0; i < 12; i++) EXPECT_EQ(vui_snes_pad_binds_index_from_ui(i), rows[i]) << i;
    EXPECT_EQ(vui_snes_pad_binds_index_from_ui(12), -1);
    EXPECT_EQ(vui_snes_pad_binds_index_from_ui(-1), -1);

    struct Case {
        const char* token;
        const char* source;
    };
    // Older names are found in mixed case. A current SDL name such as "leftshoulder" is not an
    // older token and gives null, as do an empty, a null and an overlong one.
    const Case cases[] = {
        {"DpadLeft", "dpleft"},    {"LB", "leftshoulder"},
        {"r2", "righttrigger"},    {"GUIDE", "guide"},
        {"leftshoulder", nullptr}, {"", nullptr},
        {nullptr, nullptr},        {"dpadupdpadupdpadupdpadup", nullptr},
    };
    for (const Case& c : cases) {
        const char* got = vui_snes_pad_binds_legacy_token(c.token);
        EXPECT_STREQ(got ? got : "(null)", c.source ? c.source : "(null)") << (c.token ? c.token : "null");
    }
}

TEST(PadBindsSiblingPath, FolderOfTheBase) {
    struct Case {
        const char* base;
        int capacity;
        const char* expected;
    };
    // Both kinds of separator count, whichever comes last. Without a folder, or with a null base,
    // the bare file name remains. A capacity of 6 leaves room for five characters and the NUL:
    // "/x/in".
    const Case cases[] = {
        {"a\\b/c\\keybinds.ini", 64, "a\\b/c\\input.ini"},
        {"a\\b/keybinds.ini", 64, "a\\b/input.ini"},
        {"keybinds.ini", 64, "input.ini"},
        {nullptr, 64, "input.ini"},
        {"/x/y", 6, "/x/in"},
    };
    for (const Case& c : cases) {
        // The old content must be replaced in full; an output left untouched would still read
        // "junk".
        char out[64] = "junk";
        vui_pad_binds_sibling_path(c.base, "input.ini", out, c.capacity);
        EXPECT_STREQ(out, c.expected) << (c.base ? c.base : "null");
    }
    char out[8] = "junk";
    // An empty file name gives an empty path and not the folder "/x/", which could be mistaken for
    // a file's path.
    vui_pad_binds_sibling_path("/x/y", "", out, sizeof out);
    EXPECT_STREQ(out, "");
}

}  // namespace
