// Guards against command lines taken wrongly: an option lost or misread, a path left relative, a
// bad command line accepted, or an unknown option let through to the game.
#include "host/host_args.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_fs.h"
#include "runtime/tier2_capture.h"

namespace {

// The expected option text is held here as its own literal, so a reworded, reordered or realigned
// line in the real help fails the comparisons below. A deliberate change to the help needs the
// same edit here and a new length in UsageTextIsExact.
const char kOptionList[] =
    "  <rom>                 ROM to run. Optional: the launcher or a\n"
    "                        cached rom.cfg supplies one otherwise.\n"
    "  --rom <path>          the same thing under a flag, for callers\n"
    "                        that build a command line programmatically.\n"
    "  --no-launcher         boot straight into the game.\n"
    "  --launcher            force the launcher even with a ROM given.\n"
    "  --config <path>       use this config.ini instead of anchoring to\n"
    "                        the executable's directory.\n"
    "  --expose-coverage-mod show the optional Coverage Capture mod.\n"
    "  --coverage-capture=on|off override capture for this run.\n"
    "  --paused              start paused.\n"
    "  --script <path>       run an input script.\n"
    "  --framedump <dir>     write frames to this directory.\n"
    "  --resume-state <path> load this save state before the first frame,\n"
    "                        then delete it (the in-game launcher's restart).\n"
    "  --help, -h            this message.\n";

// Builds the complete text that both the error cases and the help cases compare against. For
// "game" it starts with "usage: game [options] [<rom>]", then a blank line, then the option list.
std::string usage_for(const std::string& program) {
    return "usage: " + program + " [options] [<rom>]\n\n" + kOptionList;
}

// Gives the absolute form expected for a relative path. It only joins and does not normalise, so
// callers pass the name already cleaned: "dumps" for an argument of "dumps/".
std::string cwd_join(const std::string& name) {
    char cwd[4096];
    EXPECT_TRUE(platform_get_cwd(cwd, sizeof(cwd)));
    return std::string(cwd) + "/" + name;
}

// An argv the parser may rewrite, with what it printed. Not copied: the record's paths point
// into its own buffers.
struct Parsed {
    bool ok;
    HostArgs args;
    std::vector<std::string> left;  // argv after parsing, program name included
    std::string err;
};

// Fills the caller's record in place. The words must outlive it, because a path too long to make
// absolute is kept as a pointer to the original argument. After a refused line `left` stays empty,
// so only `ok` and `err` are worth checking then.
void parse_into(Parsed& p, std::vector<const char*> words) {
    std::vector<char*> argv;
    for (const char* w : words) argv.push_back(const_cast<char*>(w));
    // The terminator is not counted in argc, which matches the argv that main receives.
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    // Resetting before the parse lets one record serve several command lines without old leftovers
    // or fields showing through. Assigning a record after the parse would leave its paths pointing
    // into the other object's buffers.
    p = Parsed{};
    ::testing::internal::CaptureStderr();
    p.ok = pellory_host_args_parse(&argc, argv.data(), &p.args);
    p.err = ::testing::internal::GetCapturedStderr();
    if (p.ok) {
        // The parser takes out the words it consumes and lowers argc, so the terminator has to
        // move down to the new end as well.
        EXPECT_EQ(argv[argc], nullptr);
        for (int i = 0; i < argc; i++) p.left.push_back(argv[i]);
    }
}

// A parse hands the launch's coverage choice to the capture settings; the test's choice goes with
// the test, so no later run in this process captures into its working folder.
class HostArgs : public ::testing::Test {
   protected:
    void TearDown() override { tier2_capture_forget_everything(); }
};

TEST_F(HostArgs, OptionsFillTheRecordAndLeaveTheRest) {
    Parsed p;
    parse_into(p, {"game", "rom.sfc", "--paused"});
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.err, "");
    // Both the ROM and --paused were consumed, which leaves the program name alone.
    EXPECT_EQ(p.left, std::vector<std::string>{"game"});
    ASSERT_NE(p.args.rom, nullptr);
    EXPECT_EQ(std::string(p.args.rom), cwd_join("rom.sfc"));
    // Compares pointers, not text: the absolute path is stored in the record's own buffer.
    EXPECT_EQ(p.args.rom, p.args.rom_buf);
    EXPECT_EQ(p.args.paused, 1);
    // -1 means the command line made no choice, distinct from 0 for off and 1 for on in the parses
    // below.
    EXPECT_EQ(p.args.coverage_capture, -1);
    EXPECT_EQ(p.args.config, nullptr);

    // Each path takes a different shape: relative, already absolute, with a trailing slash, and
    // with a ".." step. The results below show the first joined to the working folder, the second
    // unchanged, and the last two also normalised.
    parse_into(p, {"game", "--config", "cfg/my.ini", "--script", "/abs/run.txt", "--framedump", "dumps/",
                   "--resume-state", "saves/../resume.sav", "--launcher", "--expose-coverage-mod",
                   "--coverage-capture=off"});
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(std::string(p.args.config), cwd_join("cfg/my.ini"));
    EXPECT_EQ(std::string(p.args.script), "/abs/run.txt");
    EXPECT_EQ(std::string(p.args.framedump), cwd_join("dumps"));
    EXPECT_EQ(std::string(p.args.resume_state), cwd_join("resume.sav"));
    EXPECT_EQ(p.args.rom, nullptr);
    EXPECT_EQ(p.args.launcher, 1);
    EXPECT_EQ(p.args.no_launcher, 0);
    EXPECT_EQ(p.args.expose_coverage_mod, 1);
    EXPECT_EQ(p.args.coverage_capture, 0);
    EXPECT_EQ(p.left, std::vector<std::string>{"game"});

    parse_into(p, {"game", "--coverage-capture=on", "--no-launcher"});
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.args.coverage_capture, 1);
    EXPECT_EQ(p.args.no_launcher, 1);
}

// Once a.sfc is taken as the ROM, b.sfc is no longer a candidate and stays in argv beside the
// unknown option. Parsing still succeeds, since refusing unknown options is the separate step
// tested further down.
TEST_F(HostArgs, OnlyTheFirstPositionalIsTheRomAndLeftoversStayInOrder) {
    Parsed p;
    parse_into(p, {"game", "a.sfc", "--fullscreen", "b.sfc", "", "-"});
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(std::string(p.args.rom), cwd_join("a.sfc"));
    EXPECT_EQ(p.left, (std::vector<std::string>{"game", "--fullscreen", "b.sfc", "", "-"}));
}

TEST_F(HostArgs, RomFlagWinsOverThePositionalRomWithANote) {
    Parsed p;
    parse_into(p, {"game", "y.sfc", "--rom", "x.sfc"});
    ASSERT_TRUE(p.ok);
    // The note quotes both names as typed, while the record holds the absolute path. It is only a
    // note: the parse succeeds.
    EXPECT_EQ(p.err, "note: --rom x.sfc overrides the positional ROM y.sfc\n");
    EXPECT_EQ(std::string(p.args.rom), cwd_join("x.sfc"));

    // Flag and positional name the same file, so nothing is overridden.
    parse_into(p, {"game", "x.sfc", "--rom", "x.sfc"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.err, "");
}

TEST_F(HostArgs, PathTooLongToMakeAbsoluteIsUsedAsGiven) {
    std::string long_path(2000, 'r');
    Parsed p;
    parse_into(p, {"game", "--rom", long_path.c_str()});
    ASSERT_TRUE(p.ok);
    // Pointer equality shows that the record refers to the caller's string itself, with no
    // shortened copy in its buffer.
    EXPECT_EQ(p.args.rom, long_path.c_str());
}

struct BadLine {
    std::vector<const char*> words;
    std::string err;
};

// A missing path or a conflicting pair is answered with the message and the full usage text; a bad
// --coverage-capture value gets its one line only.
TEST_F(HostArgs, BadCommandLinesAreRefusedWithAMessage) {
    const BadLine cases[] = {
        {{"game", "--config"}, "--config requires a path\n\n" + usage_for("game")},
        {{"game", "x.sfc", "--resume-state"}, "--resume-state requires a path\n\n" + usage_for("game")},
        {{"game", "--coverage-capture=yes"}, "--coverage-capture requires on or off\n"},
        {{"game", "--coverage-capture="}, "--coverage-capture requires on or off\n"},
        {{"game", "--launcher", "--no-launcher"},
         "--launcher and --no-launcher are mutually exclusive\n\n" + usage_for("game")},
        {{"", "--script"}, "--script requires a path\n\n" + usage_for("<game>")},
    };
    for (const BadLine& bad : cases) {
        Parsed p;
        parse_into(p, bad.words);
        EXPECT_FALSE(p.ok) << bad.words.back();
        EXPECT_EQ(p.err, bad.err) << bad.words.back();
    }
    ::HostArgs args;  // the parser's record, not the fixture
    // A null argv with a nonzero count, and a null count, must both be refused without being read
    // through.
    int argc = 1;
    EXPECT_FALSE(pellory_host_args_parse(&argc, nullptr, &args));
    EXPECT_FALSE(pellory_host_args_parse(nullptr, nullptr, &args));
}

// Without -h between them, the two launcher options would be refused as mutually exclusive.
TEST_F(HostArgs, HelpWinsOverEveryLaterCheck) {
    Parsed p;
    parse_into(p, {"game", "--launcher", "-h", "--no-launcher"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.args.help, 1);
    EXPECT_EQ(p.err, "");
}

TEST_F(HostArgs, UnknownOptionsAreRefusedAndPlainWordsAccepted) {
    struct Case {
        std::vector<const char*> words;
        // A null program takes the name from argv[0]; "Pellory" replaces "game" in the usage line.
        const char* program;
        // Text appended unchanged after the option list; null adds nothing.
        const char* extra;
        bool ok;
        std::string err;
    };
    // A lone "-" counts as a plain word, not an option. With two unknown options, as in
    // "--fullscreen -x", only the first is reported.
    const Case cases[] = {
        {{"game", "b.sfc", "-"}, nullptr, nullptr, true, ""},
        {{"game"}, nullptr, nullptr, true, ""},
        {{"game", "b.sfc", "--fullscreen", "-x"},
         nullptr,
         nullptr,
         false,
         "unknown option: --fullscreen\n\n" + usage_for("game")},
        {{"game", "-x"},
         "Pellory",
         "\nSee the manual.\n",
         false,
         "unknown option: -x\n\n" + usage_for("Pellory") + "\nSee the manual.\n"},
        {{"", "-x"}, "", "", false, "unknown option: -x\n\n" + usage_for("<game>")},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const char* w : c.words) argv.push_back(const_cast<char*>(w));
        argv.push_back(nullptr);
        ::testing::internal::CaptureStderr();
        // argc goes in by value here, unlike in the parse, so this call cannot shorten the
        // caller's list.
        bool ok = pellory_host_args_reject_unknown(static_cast<int>(c.words.size()), argv.data(), c.program,
                                                   c.extra);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.words.back();
        EXPECT_EQ(err, c.err) << c.words.back();
    }
}

TEST_F(HostArgs, UsageTextIsExact) {
    // Pins the expected literal itself. If it and the real help were changed alike, the text
    // comparisons would still pass, but this length check would catch any change in size.
    ASSERT_EQ(std::strlen(kOptionList), 941u);
    ::testing::internal::CaptureStderr();
    pellory_host_args_usage("pellory", nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), usage_for("pellory"));
    ::testing::internal::CaptureStderr();
    // With no program name to print, the usage line falls back to "<game>".
    pellory_host_args_usage(nullptr, "more\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), usage_for("<game>") + "more\n");
    // Asked for, the same text is the answer on standard output.
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    pellory_host_args_help("pellory", "more\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), usage_for("pellory") + "more\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
