// Guards input scripts against buttons pressed on the wrong frames or for the wrong player, pokes
// and waits that reach past work RAM, a long line cut or its rest read as further commands, waits
// that wrap to negative and so run at once, dump names that lead out of the dump folder, bad
// lines that are taken instead of refused, lines refused or taken otherwise than written
// without a word of where, a file that is one huge line read and quoted whole, a quote cut
// inside a character, and a slot load that fails taken for done.
#include "host/input_script.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_main.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

class InputScript : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("input_script");
        std::memset(g_ram, 0, SNES_WRAM_SIZE);
        InputScriptClear();
        g_turbo = 0;
    }
    void TearDown() override {
        InputScriptClear();
        g_turbo = 0;
        RtlSetSaveRoot(nullptr);
    }

    // Loads `text` as a script; what the loader printed.
    std::string load(const std::string& text) {
        std::ofstream(path(), std::ios::binary) << text;
        ::testing::internal::CaptureStderr();
        LoadInputScript(path().c_str());
        return ::testing::internal::GetCapturedStderr();
    }
    std::string path() const { return m_dir + "/script.txt"; }
    // How the loader begins a message about line `line` of the script.
    std::string at(int line) const { return "script: " + path() + ":" + std::to_string(line) + ": "; }

    // The buttons of `count` ticks.
    std::vector<uint32_t> ticks(int count) {
        std::vector<uint32_t> out;
        for (int i = 0; i < count; i++) out.push_back(TickScript());
        return out;
    }

    std::string m_dir;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(InputScript, PressesLandOnTheFramesTheScriptNames) {
    struct Case {
        const char* what;
        const char* script;
        std::vector<uint32_t> buttons;  // per tick, from the first
        uint8_t controllers;
    };
    const uint32_t A = 0x100, START2 = 0x8 << 12;
    const std::vector<Case> cases = {
        {"wait 10 then A for 3", "wait 10\npress a 3\n", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, A, A, A, 0, 0}, 1},
        {"both players joined", "press p1:a+p2:start 2\n", {A | START2, A | START2, 0, 0}, 3},
        {"player 2 alone", "press p2:start\n", {START2, 0, 0}, 2},
        {"two presses with a gap between",
         "press a 1\nwait 1 # one frame of rest\npress b 1\n",
         {A, 0, 0, 0x1, 0},
         1},
        {"waits add up", "wait 2\nwait 3\npress a\n", {0, 0, 0, 0, 0, A, 0}, 1},
        {"a count of 0 presses nothing", "press a 0\npress b\n", {0, 0x1, 0}, 1},
        {"an unknown button holds nothing", "press jump 2\npress a\n", {0, 0, 0, A}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.script);
        EXPECT_EQ(ticks(static_cast<int>(c.buttons.size())), c.buttons);
        EXPECT_EQ(g_script_controllers, c.controllers);
        EXPECT_FALSE(g_script_quit);
    }
}

TEST_F(InputScript, PokesAreWrittenOnlyWhenTheyFitInWorkRam) {
    struct Case {
        const char* what;
        const char* script;
        uint32_t address;  // where the first byte would go
        std::vector<uint8_t> after;
        int entries;
    };
    const std::vector<Case> cases = {
        {"two bytes at the last byte", "poke 1FFFF 1234\n", 0x1FFFF, {0x00}, 0},
        {"two bytes ending at the last byte", "poke 1FFFE 1234\n", 0x1FFFE, {0x12, 0x34}, 1},
        {"hex prefix and lower case", "poke 0x100 aBcD\n", 0x100, {0xAB, 0xCD}, 1},
        {"odd number of digits", "poke 100 ABC\n", 0x100, {0x00, 0x00}, 0},
        {"not hex", "poke 100 GG\n", 0x100, {0x00}, 0},
        {"address past work RAM", "poke 7E0010 12\n", 0x10, {0x00}, 0},
        {"address not hex", "poke 1z0 12\n", 0x100, {0x00}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(g_ram, 0, SNES_WRAM_SIZE);
        load(c.script);
        EXPECT_EQ(InputScriptEntryCount(), c.entries);
        ticks(2);
        EXPECT_EQ(std::vector<uint8_t>(g_ram + c.address, g_ram + c.address + c.after.size()), c.after);
    }
}

TEST_F(InputScript, PokeforWritesOnEachOfItsFramesAndForcepokeAfterEveryFrame) {
    load("pokefor 10 AA 3\nforcepoke 20 5A\npress a 100\n");
    for (int i = 0; i < 3; i++) {
        g_ram[0x10] = 0;
        TickScript();
        EXPECT_EQ(g_ram[0x10], 0xAA) << "tick " << i + 1;
    }
    g_ram[0x10] = 0;
    TickScript();  // the pokefor is over
    EXPECT_EQ(g_ram[0x10], 0);
    TickScript();  // the forcepoke is taken, and written from the end of this frame on
    ScriptApplyForcePokes();
    EXPECT_EQ(g_ram[0x20], 0x5A);
    for (int i = 0; i < 3; i++) {
        g_ram[0x20] = 0;  // the game writes over it
        ScriptApplyForcePokes();
        EXPECT_EQ(g_ram[0x20], 0x5A);
        g_ram[0x20] = 0;
        TickScript();
        EXPECT_EQ(g_ram[0x20], 0x5A);
    }
}

TEST_F(InputScript, UntilWaitsForTheValueAndFailsTheScriptAfterItsTimeout) {
    // A byte compared for equality, reached after two ticks.
    std::string out = load("until 10 == 5A 5\npress a\n");
    EXPECT_EQ(InputScriptEntryCount(), 2);
    EXPECT_EQ(ticks(2), (std::vector<uint32_t>{0, 0}));
    g_ram[0x10] = 0x5A;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TickScript(), 0x100u) << "the press follows in the same tick";
    out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(out, "until 00010 ok after 2 frames")) << out;

    // A 16-bit word compared for difference, at the last word of work RAM.
    g_ram[0x1FFFE] = 0x34;
    g_ram[0x1FFFF] = 0x12;
    load("until16 1FFFE != 1234\nquit\n");
    EXPECT_EQ(TickScript(), 0u);
    EXPECT_FALSE(g_script_quit);
    g_ram[0x1FFFF] = 0x13;
    TickScript();
    EXPECT_TRUE(g_script_quit);
    EXPECT_FALSE(g_script_failed);

    // Timing out: the fourth frame of waiting passes a timeout of 3.
    g_ram[0x10] = 0;
    load("until 10 == 01 3\npress a\n");
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) {
        TickScript();
        EXPECT_FALSE(g_script_quit) << i;
    }
    TickScript();
    out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_script_quit);
    EXPECT_TRUE(g_script_failed);
    EXPECT_TRUE(has(out, "until 00010 timed out after 4 frames")) << out;
}

// Regression too: pokes out of range or malformed were dropped without a word, and "loadstate 16"
// loaded slot 0. Each refused line is named by its file and line number; the rest of the script
// is read as before.
TEST_F(InputScript, BadLinesAreRefusedWithTheirMessage) {
    struct Case {
        const char* what;
        const char* line;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"until16 at the last byte", "until16 1FFFF == 00", "bad until16 line: until16 1FFFF == 00"},
        {"until on a bus address", "until 7E0010 == 00", "bad until line: until 7E0010 == 00"},
        {"until without operator", "until 10 00", "bad until line"},
        {"until with another operator", "until 10 < 00", "bad until line"},
        {"until value not hex", "until 10 == zz", "bad until line"},
        {"wait of letters", "wait soon", "bad wait line"},
        {"press count of letters", "press a many", "bad press line"},
        {"dump leaving the folder", "dump ../x", "bad dump name"},
        {"dump into a sub-folder", "dump a/b", "bad dump name"},
        {"dump with a backslash", "dump a\\b", "bad dump name"},
        {"dump without a name", "dump", "bad dump name"},
        {"unknown command", "jump 3", "unknown command 'jump'"},
        {"poke past work RAM", "poke 1FFFF 1234",
         "bad poke line: poke 1FFFF 1234 (the bytes pass the end of work RAM (1FFFF))"},
        {"poke on a bus address", "poke 7E0010 12",
         "bad poke line: poke 7E0010 12 (the address is not a work-RAM offset (0-1FFFF))"},
        {"poke address not hex", "poke 1z0 12",
         "bad poke line: poke 1z0 12 (the address is not a hexadecimal number)"},
        {"poke of an odd digit count", "pokefor 100 ABC 2",
         "bad pokefor line: pokefor 100 ABC 2 (the bytes need an even number of digits)"},
        {"poke bytes not hex", "forcepoke 100 GG",
         "bad forcepoke line: forcepoke 100 GG (the bytes are not hexadecimal digits)"},
        {"poke without bytes", "poke 100", "bad poke line: poke 100 (it needs an address and bytes)"},
        {"pokefor count of letters", "pokefor 100 12 often", "bad pokefor line: pokefor 100 12 often"},
        {"slot past the last", "loadstate 16", "bad loadstate line: loadstate 16 (the slots are 0 to 15)"},
        {"slot far past the last", "loadstate 99",
         "bad loadstate line: loadstate 99 (the slots are 0 to 15)"},
        {"negative slot", "loadstate -1", "bad loadstate line: loadstate -1 (the slots are 0 to 15)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bad line is the third; the lines around it are read as ever.
        const std::string out = load(std::string("press b\n# a comment\n") + c.line + "\npress a\n");
        EXPECT_TRUE(has(out, at(3) + c.says)) << out;
        EXPECT_EQ(InputScriptEntryCount(), 2);
        EXPECT_EQ(ticks(4), (std::vector<uint32_t>{0x1, 0, 0x100, 0}));
        EXPECT_FALSE(g_script_quit);
    }
}

// Regression: lines taken otherwise than written (words past the command's last, a negative
// wait or pokefor count, an unknown button, a count past the integer range, text after a NUL
// byte) were taken without a word. Each is said with its file and line, and taken as before.
TEST_F(InputScript, LinesTakenOtherwiseThanWrittenAreReported) {
    struct Case {
        const char* what;
        std::string script;
        std::string says;  // after the location of line 2
        int entries;
    };
    const std::vector<Case> cases = {
        {"poke bytes split by blanks", "wait 1\npoke 10 AA BB\n",
         "words past the command's last are ignored: poke 10 AA BB", 1},
        {"a word after quit", "wait 1\nquit now\n", "words past the command's last are ignored: quit now", 1},
        {"negative wait", "wait 1\nwait -5\n", "a negative wait adds nothing: wait -5", 0},
        {"pokefor of no frames", "wait 1\npokefor 10 AA 0\n",
         "a pokefor count below 1 is taken as 1: pokefor 10 AA 0", 1},
        {"unknown button", "wait 1\npress jump 2\n", "unknown button 'jump'", 1},
        {"empty button name", "wait 1\npress a++b\n",
         "bad button text 'a++b': a name is empty or longer than 31 characters", 1},
        {"count past the range", "wait 1\npress a 99999999999\n",
         "the count 99999999999 is taken as 2147483647", 1},
        {"NUL byte", std::string("wait 1\npress a\0quit\n", 20), "the text after a NUL byte is ignored", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = load(c.script);
        EXPECT_TRUE(has(out, at(2) + c.says)) << out;
        EXPECT_EQ(InputScriptEntryCount(), c.entries);
        EXPECT_FALSE(g_script_quit);
    }
    // The poke written with blanks writes its first byte, as it always did.
    load("poke 10 AA BB\n");
    TickScript();
    EXPECT_EQ(g_ram[0x10], 0xAA);
    EXPECT_EQ(g_ram[0x11], 0);
    // A clean script says nothing but how many entries it holds.
    const std::string out = load("wait 2\npress a 3\npokefor 10 AA 2\nloadstate 15\nquit\n");
    EXPECT_EQ(out, "script: loaded 4 entries from '" + path() + "'\n");
}

TEST_F(InputScript, TurboSwitchesAndAnythingButOnOrOffFailsTheScript) {
    load("turbo on\npress a\nturbo off\n");
    EXPECT_EQ(TickScript(), 0x100u) << "turbo takes no frame";
    EXPECT_EQ(g_turbo, 1);
    TickScript();
    TickScript();
    EXPECT_EQ(g_turbo, 0);

    for (const char* line : {"turbo", "turbo yes", "turbo on please", "turbo off on"}) {
        SCOPED_TRACE(line);
        const std::string out = load(std::string(line) + "\npress a\n");
        EXPECT_TRUE(has(out, at(1) + "expected 'turbo on' or 'turbo off': " + line)) << out;
        EXPECT_TRUE(g_script_quit);
        EXPECT_TRUE(g_script_failed);
    }
}

TEST_F(InputScript, QuitEndsTheRunAtItsTick) {
    load("quit\n");
    EXPECT_EQ(TickScript(), 0u);
    EXPECT_TRUE(g_script_quit);
    EXPECT_FALSE(g_script_failed);

    load("press a 2\nquit\n");
    EXPECT_EQ(ticks(3), (std::vector<uint32_t>{0x100, 0x100, 0}));
    EXPECT_FALSE(g_script_quit);
    TickScript();
    EXPECT_TRUE(g_script_quit);
}

TEST_F(InputScript, AwkwardFilesAreReadLineByLine) {
    // A long line is one line: its end is not read as a line of its own.
    std::string out = load("wait 1" + std::string(300, ' ') + "quit\npress a\n");
    EXPECT_EQ(InputScriptEntryCount(), 1);
    EXPECT_EQ(ticks(3), (std::vector<uint32_t>{0, 0x100, 0}));
    EXPECT_FALSE(g_script_quit);
    EXPECT_TRUE(has(out, at(1) + "words past the command's last are ignored")) << out;

    // Regression: a line was cut at 255 characters, so a 150-byte poke wrote 122 bytes. Lines are
    // read whole.
    std::string hex;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 150; i++) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", i + 1);
        hex += pair;
        bytes.push_back(static_cast<uint8_t>(i + 1));
    }
    out = load("poke 100 " + hex + "   # all of them\npress a\n");
    EXPECT_EQ(InputScriptEntryCount(), 2);
    EXPECT_EQ(ticks(3), (std::vector<uint32_t>{0, 0, 0x100}));
    EXPECT_EQ(std::vector<uint8_t>(g_ram + 0x100, g_ram + 0x100 + 151), [&] {
        std::vector<uint8_t> want = bytes;
        want.push_back(0);
        return want;
    }());

    // Waits that add up past the integer range stay the longest wait.
    for (const char* waits : {"wait 2147483647\nwait 2147483647\n", "wait 99999999999999\nwait 5\n"}) {
        SCOPED_TRACE(waits);
        load(std::string(waits) + "press a\n");
        EXPECT_EQ(ticks(3), (std::vector<uint32_t>{0, 0, 0}));
    }

    // Negative counts: a negative wait adds nothing; a negative press presses nothing.
    load("wait -5\npress a -3\npress b\n");
    EXPECT_EQ(ticks(3), (std::vector<uint32_t>{0, 0x1, 0}));

    // Comments, blank lines, CR LF endings and a NUL byte that ends a line's text.
    static const char kText[] = "# a comment\r\n\r\n   \t\r\npress a # held\r\nwait 1\0quit\npress b\n";
    load(std::string(kText, sizeof kText - 1));
    EXPECT_EQ(InputScriptEntryCount(), 2);
    EXPECT_EQ(ticks(4), (std::vector<uint32_t>{0x100, 0, 0, 0x1}));

    // A long script.
    std::string many;
    for (int i = 0; i < 100000; i++) many += "press b 1\n";
    out = load(many);
    EXPECT_EQ(InputScriptEntryCount(), 100000);
    EXPECT_TRUE(has(out, "script: loaded 100000 entries")) << out;

    // A file that is not there leaves no script.
    ::testing::internal::CaptureStderr();
    LoadInputScript((m_dir + "/missing.txt").c_str());
    out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(out, "script: cannot open '" + m_dir + "/missing.txt'")) << out;
    EXPECT_EQ(InputScriptEntryCount(), 0);
    EXPECT_EQ(TickScript(), 0u);
}

// Regression: a script that was one long line (a log, an image or a binary given as the script)
// grew one string as long as the file, until memory ran out, and each message quoted it whole.
// A line past the longest a command needs is refused with its start only and never kept; the
// lines after it are read, and a message quotes only the start of any long line or word. That
// start was cut at its 64th byte, inside a character of a text such as "xéé...": it ends before
// the first character that does not fit whole.
TEST_F(InputScript, ALineLongerThanAnyCommandIsRefusedWithItsStartAndReadingGoesOn) {
    const std::string start = std::string(60, 'a') + "bcdefgh";                  // the quote ends within it
    const std::string e_acute = "\xC3\xA9", tokyo = "\xE6\x9D\xB1\xE4\xBA\xAC";  // "é", "東京"
    struct Case {
        const char* what;
        std::string line;  // the third line, between a press and a wait, and a press
        std::string says;  // after the location of line 3
    };
    const std::vector<Case> cases = {
        {"one character past the bound", start + std::string(SCRIPT_LINE_MAX_CHARS + 1 - start.size(), 'z'),
         "the line is longer than 266240 characters; skipped: " + start.substr(0, 64) + "..."},
        {"a file far past the bound", start + std::string(4 * SCRIPT_LINE_MAX_CHARS, '\x01'),
         "the line is longer than 266240 characters; skipped: " + start.substr(0, 64) + "..."},
        {"a long unknown command", start + std::string(1000, 'z'),
         "unknown command '" + start.substr(0, 64) + "...'"},
        {"a long unknown command of two-byte characters", "x" + pellory_test_repeat(e_acute, 40),
         "unknown command 'x" + pellory_test_repeat(e_acute, 31) + "...'"},
        {"a line past the bound of three-byte characters",
         pellory_test_repeat(tokyo, 11) + std::string(SCRIPT_LINE_MAX_CHARS, 'z'),
         "the line is longer than 266240 characters; skipped: " + pellory_test_repeat(tokyo, 10) +
             "\xE6\x9D\xB1..."},
        {"a long bad poke", "poke 1FFFF " + std::string(1000, 'A'),
         "bad poke line: poke 1FFFF " + std::string(53, 'A') +
             "... (the bytes pass the end of work RAM (1FFFF))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = load("press b\nwait 1\n" + c.line + "\npress a\n");
        EXPECT_TRUE(has(out, at(3) + c.says + "\n")) << out.substr(0, 1000);
        EXPECT_LT(out.size(), 400u) << "only the start is quoted";
        EXPECT_EQ(InputScriptEntryCount(), 2);
        EXPECT_EQ(ticks(4), (std::vector<uint32_t>{0x1, 0, 0, 0x100})) << "the wait before it still counts";
    }

    // The longest poke there is, padded with blanks to the bound, is taken whole.
    std::string hex;
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < SCRIPT_WRAM_BYTES; i++) {
        static const char kDigits[] = "0123456789ABCDEF";
        bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
        hex += kDigits[bytes.back() >> 4];
        hex += kDigits[bytes.back() & 15];
    }
    std::string poke = "poke 0 " + hex;
    poke += std::string(SCRIPT_LINE_MAX_CHARS - poke.size(), ' ');
    const std::string out = load(poke + "\npress a\n");
    EXPECT_EQ(out, "script: loaded 2 entries from '" + path() + "'\n");
    EXPECT_EQ(ticks(3), (std::vector<uint32_t>{0, 0, 0x100}));
    EXPECT_TRUE(std::vector<uint8_t>(g_ram, g_ram + SCRIPT_WRAM_BYTES) == bytes);
}

// Regression: a loadstate of a slot with no state went unnoticed: the script played on, a later
// dump wrote a state that was never loaded, and the run ended as a success. A slot that holds no
// state, or one whose state cannot be loaded, is said with the file and line, and fails the
// script there.
TEST_F(InputScript, ASlotLoadThatFailsIsSaidWithItsLineAndFailsTheScript) {
    RtlSetSaveRoot((m_dir + "/saves").c_str());
    PelloryScopedEnv dumps("PELLORY_DUMP_DIR", m_dir.c_str());
    char slot7[256];
    ASSERT_GT(RtlSaveSlotPath(7, slot7, sizeof slot7), 0);
    struct Case {
        const char* what;
        const char* slot_file;  // null: the slot holds nothing
        const char* says;
    };
    const std::vector<Case> cases = {
        {"an empty slot", nullptr, "loadstate 7 failed: the slot holds no state; the script stops"},
        {"a slot with no state in it", "not a state",
         "loadstate 7 failed: its state could not be loaded; the script stops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dir + "/saves");
        if (c.slot_file) {
            fs::create_directories(m_dir + "/saves");
            std::ofstream(slot7, std::ios::binary) << c.slot_file;
        }
        load("press a\n# then the state\nloadstate 7\ndump after\npress b\n");
        EXPECT_EQ(TickScript(), 0x100u);
        EXPECT_EQ(TickScript(), 0u);
        EXPECT_FALSE(g_script_quit);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(TickScript(), 0u);
        const std::string out = ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(has(out, at(3) + "f=0 " + c.says)) << out;
        EXPECT_TRUE(g_script_failed);
        EXPECT_TRUE(g_script_quit);
        EXPECT_STREQ(InputScriptFailureReason(), "script loadstate failed");
        EXPECT_FALSE(fs::exists(m_dir + "/after.wram.bin")) << "nothing after the failed load is done";
    }
    // A new script starts afresh.
    load("quit\n");
    EXPECT_STREQ(InputScriptFailureReason(), "script until timed out");
}

TEST_F(InputScript, ButtonTextsAndHexBytesParseAsWritten) {
    struct Mask {
        const char* text;
        uint32_t mask;
    };
    const Mask masks[] = {
        {"a", 0x100},
        {"start", 0x8},
        {"b+y|select,up", 0x1 | 0x2 | 0x4 | 0x10},
        {"down+left+right+x+l+r", 0x20 | 0x40 | 0x80 | 0x200 | 0x400 | 0x800},
        {"p1:a+p2:start", 0x100 | 0x8000},
        {"p2:r", 0x800u << 12},
        {"a++b", 0},
        {"a+", 0},
        {"", 0},
        {"bogus+a", 0x100},
        {"A", 0},
        {"p3:a", 0},
        {"a+abcdefghijklmnopqrstuvwxyz012345", 0},  // a part of 32 characters
    };
    for (const Mask& m : masks) {
        SCOPED_TRACE(m.text);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ParseButtonMask(m.text), m.mask);
        ::testing::internal::GetCapturedStderr();
    }

    struct Bytes {
        uint32_t address;
        const char* text;
        std::vector<uint8_t> bytes;  // empty: refused
    };
    const Bytes hex[] = {
        {0, "00ff7F", {0x00, 0xFF, 0x7F}},
        {0x1FFFF, "AB", {0xAB}},
        {0x1FFFF, "ABCD", {}},
        {0x20000, "AB", {}},
        {0, "", {}},
        {0, "ABC", {}},
        {0, "0x12", {}},
        {0, "-1", {}},
        {0, "1 2 ", {}},
    };
    for (const Bytes& h : hex) {
        SCOPED_TRACE(h.text);
        int32_t length = -1;
        uint8_t* got = ParseHexBytes(h.address, h.text, &length);
        if (h.bytes.empty()) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(got, got + length), h.bytes);
        }
        std::free(got);
    }
}

TEST_F(InputScript, DumpWritesTheStateUnderItsNameInTheDumpFolder) {
    PelloryScopedEnv dir("PELLORY_DUMP_DIR", m_dir.c_str());
    load("dump first\npress a\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TickScript(), 0x100u) << "a dump takes no frame";
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(out, "dump first ok")) << out;
    EXPECT_TRUE(fs::exists(m_dir + "/first.wram.bin"));
    EXPECT_TRUE(fs::exists(m_dir + "/first.info.json"));
}

// A dump into a folder that was not there wrote nothing, said "partial" and the script played
// on; a script file that could not be opened left the run playing with no input. Each now says
// what failed and fails the script, whose run then ends with the script's failure.
TEST_F(InputScript, ADumpThatCannotBeWrittenOrAScriptThatCannotBeReadFailsTheScript) {
    PelloryScopedEnv missing("PELLORY_DUMP_DIR", (m_dir + "/missing").c_str());
    load("dump second\npress b\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TickScript(), 0u) << "nothing after the failed dump is pressed";
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(out, "state_dump: cannot open '" + m_dir + "/missing/second.")) << out;
    EXPECT_TRUE(has(out, "(No such file or directory)")) << out;
    EXPECT_TRUE(has(out, "script f=0 dump second failed; the script stops")) << out;
    EXPECT_TRUE(g_script_failed);
    EXPECT_TRUE(g_script_quit);
    EXPECT_STREQ(InputScriptFailureReason(), "script dump failed");
    EXPECT_FALSE(fs::exists(m_dir + "/missing"));

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadInputScript((m_dir + "/nothing-here.txt").c_str()));
    const std::string unread = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        has(unread, "script: cannot open '" + m_dir + "/nothing-here.txt' (No such file or directory)"))
        << unread;
    EXPECT_FALSE(g_script_failed) << "a new script starts afresh";
    EXPECT_STREQ(InputScriptFailureReason(), "script until timed out");
    EXPECT_TRUE(LoadInputScript((m_dir + "/script.txt").c_str()));
}

}  // namespace
