// Guards the launcher's pickers against a file the request's patterns do not take slipping
// through a typed name, a cut path naming another file, answers of a failing or missing tool
// taken as a pick, request texts reaching the tool as anything but separate arguments, bad
// buffers, and a self-test that runs when switched off (or not when on).
#include "launcher/launcher_picker.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_env.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Holds one "title|text" entry per warning. It sits at file scope because the warning hook is a
// plain function pointer with nowhere to carry a fixture; SetUp empties it, so counts start at
// zero in each test.
std::vector<std::string> s_warnings;
void record_warning(const char* title, const char* text) {
    s_warnings.push_back(std::string(title) + "|" + text);
}

// Calls the matcher directly, without a dialog. An empty pattern list accepts nothing here,
// whereas the pick functions take any file when they are given no patterns, as the later tests
// show with counts of 0 and -2.
TEST(LauncherPickerPatterns, OnlyTheLastExtensionCountsIgnoringCase) {
    struct Case {
        std::vector<const char*> patterns;
        const char* path;
        bool accepted;
    } cases[] = {
        {{"*.cue"}, "/games/Disc One.CUE", true},
        {{"*.cue"}, "/games/disc.bin", false},
        {{"*.bin"}, "/games/disc.bin2", false},
        {{"*.bin"}, "C:\\games\\disc.BIN", true},
        {{"*.cue"}, "/games/cue", false},
        {{"*.cue"}, "/games.cue/disc", false},  // the folder's dot is not the file's
        {{"", "*.*"}, "/games/anything", true},
        {{nullptr, "*"}, "/games/anything.x", true},
        {{"*.tar.gz"}, "/games/pack.tar.gz", false},  // two dots accept nothing
        {{"*."}, "/games/disc.", false},
        {{"cue"}, "/games/disc.cue", false},
        {{"*.sfc", "*.smc"}, "/games/game.SMC", true},
        {{}, "/games/game.sfc", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            launcher_picker_pattern_accepts(c.patterns.data(), static_cast<int>(c.patterns.size()), c.path),
            c.accepted)
            << c.path;
    }
}

// Builds a small world in which the single dialog tool that can be found is the fake one a test
// places in m_bin. Each test creates its own fake, so it also decides whether zenity or kdialog is
// on offer.
class LauncherPickerTest : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("launcher_picker");
        m_bin = m_dir + "/bin";
        fs::create_directories(m_bin);
        // The upper-case extension lets this file pass "*.cue" only if case is ignored on the
        // dialog's answer too.
        m_cue = m_dir + "/Disc.CUE";
        m_bin_file = m_dir + "/disc.bin";
        std::ofstream(m_cue) << "cue";
        std::ofstream(m_bin_file) << "bin";
        // PATH is replaced, not extended: a real zenity or kdialog on the machine would otherwise
        // open a window and make the results depend on the host.
        m_path = std::make_unique<PelloryScopedEnv>("PATH", m_bin.c_str());
        // Must come after the change of PATH, so that lookups made from here on see the new value.
        platform_env_reset();
        s_warnings.clear();
        launcher_picker_set_warning(record_warning);
    }
    void TearDown() override {
        launcher_picker_set_warning(nullptr);
        // PATH is restored before the reset, in the mirrored order of SetUp; the other way round,
        // the reset would still meet the test's folder.
        m_path.reset();
        platform_env_reset();
    }

    std::string m_dir, m_bin, m_cue, m_bin_file;
    std::unique_ptr<PelloryScopedEnv> m_path;
    // Being a member with an initializer, this is set while the fixture is constructed, before
    // SetUp runs, so a display is already named when the environment is reset there.
    PelloryScopedEnv m_display{"DISPLAY", ":pellory-test"};
};

// Follows one answer through pattern check, warning and arguments. The five picks below become
// calls 0 to 4 of the fake, and the argument checks at the end rely on that order.
TEST_F(LauncherPickerTest, PatternsAreCheckedOnTheAnswerWithAWarning) {
    PelloryFakeDialogTool zenity(m_bin, "zenity");
    const char* cue[] = {"*.cue"};
    char out[PATH_MAX];
    zenity.answer(m_cue + "\n", 0);
    // The '|' in the description is deliberate input: zenity separates a filter's name from its
    // patterns with that sign, so it has to reach the tool as '/'.
    EXPECT_EQ(launcher_try_pick_file("Pick a disc", cue, 1, "Cue sheets | discs", out, sizeof out), 1);
    EXPECT_EQ(std::string(out), m_cue);
    EXPECT_TRUE(s_warnings.empty());

    zenity.answer(m_bin_file + "\n", 0);
    // A refused file type answers 0, like a cancel, and not -1: the dialog itself worked, so there
    // is no reason to fall back to another one.
    EXPECT_EQ(launcher_try_pick_file("Pick a disc", cue, 1, "Cue sheets", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(s_warnings.size(), 1u);
    EXPECT_EQ(s_warnings[0],
              "Pick a disc|That file type is not allowed for this picker.\nPlease choose a file matching the "
              "filter "
              "(for PlayStation discs, select the .cue sheet).");

    zenity.answer(m_bin_file + "\n", 0);
    // The empty title is replaced by the default "Select file", in the warning as well as in the
    // dialog.
    EXPECT_EQ(launcher_pick_file("", cue, 1, nullptr, out, sizeof out), 0);
    ASSERT_EQ(s_warnings.size(), 2u);
    EXPECT_EQ(s_warnings[1].substr(0, 12), "Select file|") << "an empty title";

    // A save location is not checked; a negative count is no patterns at all.
    zenity.answer(m_bin_file + "\n", 0);
    EXPECT_EQ(launcher_try_pick_save_file(nullptr, cue, 1, "Cue sheets", out, sizeof out), 1);
    zenity.answer(m_bin_file + "\n", 0);
    EXPECT_EQ(launcher_try_pick_file(nullptr, cue, -2, "Cue sheets", out, sizeof out), 1);
    EXPECT_EQ(s_warnings.size(), 2u);

    // The fake records its arguments one by one, so a title with blanks must arrive as a single
    // entry. Call 4, the one with count -2, carries no filter argument at all.
    const auto calls = zenity.calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"--file-selection", "--title=Pick a disc",
                                                  "--file-filter=Cue sheets / discs | *.cue"}));
    EXPECT_EQ(calls[3], (std::vector<std::string>{"--file-selection", "--save", "--title=Save file",
                                                  "--file-filter=Cue sheets | *.cue"}));
    EXPECT_EQ(calls[4], (std::vector<std::string>{"--file-selection", "--title=Select file"}));
}

TEST_F(LauncherPickerTest, OnlyAWholePathOfAWorkingToolIsAPick) {
    PelloryFakeDialogTool zenity(m_bin, "zenity");
    // Cut to fit, the answer would name the folder's other file "Disc".
    std::ofstream(m_dir + "/Disc") << "other";
    // A path counts when the tool exits with 0 and prints exactly one line that fits. Status 1 is
    // the user's cancel even if a path was printed; the other failing statuses mean that the
    // dialog did not serve.
    struct Case {
        const char* what;
        std::string output;
        int status;
        // For a path of n characters, n - 3 bytes hold n - 4 characters and the terminator, which
        // cuts ".CUE" and leaves the existing file "Disc". With n bytes just the last character
        // would be lost.
        size_t capacity;
        int answer;  // 0 the user cancelled, -1 the dialog did not serve
    } cases[] = {
        {"too long for the buffer", m_cue + "\n", 0, m_cue.size() - 3, -1},
        {"one byte short", m_cue + "\n", 0, m_cue.size(), -1},
        {"nothing printed", "", 0, PATH_MAX, -1},
        {"two lines", m_cue + "\n" + m_cue + "\n", 0, PATH_MAX, -1},
        {"cancelled", m_cue + "\n", 1, PATH_MAX, 0},
        {"exit 2", m_cue + "\n", 2, PATH_MAX, -1},
        {"exit 255", m_cue + "\n", 255, PATH_MAX, -1},
    };
    std::vector<char> out(PATH_MAX);
    for (const Case& c : cases) {
        zenity.answer(c.output, c.status);
        // Marks the buffer, so that the check for an empty string proves the call cleared it and
        // did not merely leave it untouched.
        out[0] = 'x';
        EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out.data(), c.capacity), c.answer)
            << c.what;
        EXPECT_EQ(out[0], '\0') << c.what;
        // The answer is set again because it serves one dialog; a run without a fresh one counts
        // as cancelled, and -1 cases would go untested here.
        zenity.answer(c.output, c.status);
        // The plain variant folds -1 into 0, so its callers cannot tell a cancel from a missing
        // tool.
        EXPECT_EQ(launcher_pick_file(nullptr, nullptr, 0, nullptr, out.data(), c.capacity), 0) << c.what;
    }
    zenity.answer(m_cue + "\n", 0);
    EXPECT_EQ(launcher_pick_rom(out.data(), m_cue.size() + 1), 1) << "exactly the path and its terminator";
    EXPECT_EQ(std::string(out.data()), m_cue);
    EXPECT_EQ(zenity.calls().back(),
              (std::vector<std::string>{"--file-selection", "--title=Select game file"}));

    // From here on no tool is left in PATH. The picks above succeeded with it, so these calls also
    // prove that an earlier find is not reused.
    fs::remove(zenity.path());
    EXPECT_EQ(launcher_native_file_picker_available(), 0) << "no tool";
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out.data(), out.size()), -1);
    EXPECT_EQ(launcher_try_pick_folder(nullptr, out.data(), out.size()), -1);
    EXPECT_EQ(launcher_pick_folder(nullptr, out.data(), out.size()), 0);
}

// A null buffer or a capacity of 0 has to be refused before a tool starts: the user would
// otherwise pick something that cannot be handed back.
TEST_F(LauncherPickerTest, BadBuffersAnswerMinusOneOrZero) {
    PelloryFakeDialogTool kdialog(m_bin, "kdialog");
    EXPECT_EQ(launcher_native_file_picker_available(), 1);
    char out[8];
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, 0), -1);
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, nullptr, 8), -1);
    EXPECT_EQ(launcher_try_pick_folder(nullptr, out, 0), -1);
    EXPECT_EQ(launcher_try_pick_save_file(nullptr, nullptr, 0, nullptr, out, 0), -1);
    EXPECT_EQ(launcher_pick_file(nullptr, nullptr, 0, nullptr, out, 0), 0);
    EXPECT_EQ(launcher_pick_folder(nullptr, nullptr, 8), 0);
    EXPECT_EQ(launcher_pick_save_file(nullptr, nullptr, 0, nullptr, out, 0), 0);
    EXPECT_EQ(launcher_pick_rom(out, 0), 0);
    EXPECT_TRUE(kdialog.calls().empty()) << "no dialog for a bad buffer";

    kdialog.answer(m_dir + "\n", 0);
    std::vector<char> folder(PATH_MAX);
    EXPECT_EQ(launcher_try_pick_folder(nullptr, folder.data(), folder.size()), 1);
    EXPECT_EQ(std::string(folder.data()), m_dir);
    // Unlike zenity's "--title=" form, kdialog takes the title as a separate argument, and the
    // folder dialog is given "." as its starting folder.
    EXPECT_EQ(kdialog.calls().back(),
              (std::vector<std::string>{"--title", "Select folder", "--getexistingdirectory", "."}));
}

TEST_F(LauncherPickerTest, SelfTestRunsOnlyWhenSwitchedOn) {
    PelloryFakeDialogTool zenity(m_bin, "zenity");
    // An empty value counts as off, just like "false" and "0". The word "no" is not among the off
    // values and switches the self-test on further down.
    for (const char* off : {"false", "0", ""}) {
        PelloryScopedEnv request("VANTREL_UI_PICKER_SELFTEST", off);
        platform_env_reset();
        testing::internal::CaptureStdout();
        EXPECT_EQ(launcher_file_picker_selftest(), 0) << off;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << off;
    }
    // The scoped variable of the last round is gone by now; the reset makes the unset state
    // visible.
    platform_env_reset();
    EXPECT_EQ(launcher_file_picker_selftest(), 0) << "unset";
    EXPECT_TRUE(zenity.calls().empty());

    PelloryScopedEnv request("VANTREL_UI_PICKER_SELFTEST", "no");
    platform_env_reset();
    zenity.answer(m_cue + "\n", 0);
    testing::internal::CaptureStdout();
    // The result 1 says that the self-test ran, not that a file was picked: the cancelled run and
    // the one without a tool below return 1 as well.
    EXPECT_EQ(launcher_file_picker_selftest(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[" + m_cue +
                  "]\n[picker-selftest] builtin_fallback=no\n");

    // No new answer was set, so the fake reports a cancel. That is result=0 with a working dialog,
    // and builtin_fallback stays "no"; it turns to "yes" once the tool is removed.
    testing::internal::CaptureStdout();
    EXPECT_EQ(launcher_file_picker_selftest(), 1) << "cancelled";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[picker-selftest] native_available=1\n[picker-selftest] result=0 path=[]\n"
              "[picker-selftest] builtin_fallback=no\n");
    fs::remove(zenity.path());
    testing::internal::CaptureStdout();
    EXPECT_EQ(launcher_file_picker_selftest(), 1) << "no tool";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[picker-selftest] native_available=0\n[picker-selftest] result=0 path=[]\n"
              "[picker-selftest] builtin_fallback=yes\n");
}

}  // namespace
