// Guards the desktop dialog against a title or filter reaching a shell, a tool taken from the
// working folder, an answer that is not one existing file being taken (nothing, several lines,
// a folder, a cut over-long path, endless output, odd exit codes), and a dialog tried where no
// display exists.
#include "platform/platform_dialog.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const PlatformDialogFilter kRomFilters[] = {
    {"SNES ROMs (*.sfc;*.smc)", "*.sfc;*.smc"},
    {"All Files (*.*)", "*.*"},
};

class DialogTest : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = pellory_test_temp_dir("dialog");
        bin_ = dir_ + "/bin";
        fs::create_directories(bin_);
        rom_ = dir_ + "/My Game (U).sfc";
        std::ofstream(rom_) << "rom";
        path_ = std::make_unique<PelloryScopedEnv>("PATH", (bin_ + ":/usr/bin:/bin").c_str());
    }
    std::string pick(const char* title, size_t size = PATH_MAX) {
        std::vector<char> out(size ? size : 1, 'x');
        out.back() = '\0';
        last_answer_ = platform_dialog_ask_open_file(title, kRomFilters, 2, out.data(), size);
        const bool ok = last_answer_ == PLATFORM_DIALOG_CHOSEN;
        EXPECT_EQ(ok, out[0] != '\0') << "a path only with success, an empty buffer otherwise";
        return ok ? std::string(out.data()) : std::string();
    }

    PlatformDialogAnswer last_answer_ = PLATFORM_DIALOG_FAILED;
    std::string dir_;
    std::string bin_;
    std::string rom_;
    std::unique_ptr<PelloryScopedEnv> path_;
    PelloryScopedEnv display_{"DISPLAY", ":pellory-test"};
    PelloryScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
};

TEST_F(DialogTest, ZenityGetsTitleAndFiltersAsArgumentsAndItsPathIsTaken) {
    PelloryFakeDialogTool zenity(bin_, "zenity");
    zenity.answer(rom_ + "\n", 0);
    const char* title = "Pick \"it\" $(touch x); `id` | more";
    EXPECT_EQ(pick(title), rom_);
    const std::vector<std::vector<std::string>> want = {{
        "--file-selection",
        std::string("--title=") + title,
        "--file-filter=SNES ROMs (*.sfc;*.smc) | *.sfc *.smc",
        "--file-filter=All Files (*.*) | *",
    }};
    EXPECT_EQ(zenity.calls(), want);
    EXPECT_FALSE(fs::exists(dir_ + "/x"));

    // A tool may leave the newline out.
    zenity.answer(rom_, 0);
    EXPECT_EQ(pick(title), rom_);
}

TEST_F(DialogTest, KdialogServesWhenZenityIsMissing) {
    PelloryFakeDialogTool kdialog(bin_, "kdialog");
    kdialog.answer(rom_ + "\n", 0);
    EXPECT_EQ(pick("Select SNES ROM"), rom_);
    const std::vector<std::vector<std::string>> want = {{
        "--title",
        "Select SNES ROM",
        "--getopenfilename",
        ".",
        "*.sfc *.smc|SNES ROMs (*.sfc;*.smc)\n*|All Files (*.*)",
    }};
    EXPECT_EQ(kdialog.calls(), want);
}

TEST_F(DialogTest, AnythingButOneExistingFileIsCancelled) {
    PelloryFakeDialogTool zenity(bin_, "zenity");
    fs::create_directories(dir_ + "/folder.sfc");
    struct Case {
        const char* what;
        std::string output;
        int status;
        const char* reported;  // part of the diagnostic line, or null for a quiet cancel
    } cases[] = {
        {"cancelled", rom_ + "\n", 1, nullptr},
        {"nothing printed", "", 0, nullptr},
        {"a lone newline", "\n", 0, nullptr},
        {"timed out", rom_ + "\n", 5, "status 5"},
        {"failed", rom_ + "\n", 255, "status 255"},
        {"killed", rom_ + "\n", PelloryFakeDialogTool::kKilled, "status 137"},
        {"two lines", rom_ + "\n" + rom_ + "\n", 0, "more than one line"},
        {"a folder", dir_ + "/folder.sfc\n", 0, "which is no file"},
        {"a missing file", dir_ + "/gone.sfc\n", 0, "which is no file"},
        {"endless output", "", PelloryFakeDialogTool::kFlood, "printed more than"},
    };
    for (const Case& c : cases) {
        zenity.answer(c.output, c.status);
        PlatformDiagCapture diag;
        EXPECT_EQ(pick("t"), "") << c.what;
        // Only the user's cancel is a cancel; anything else is a dialog that did not serve.
        EXPECT_EQ(last_answer_, c.status == 1 ? PLATFORM_DIALOG_CANCELLED : PLATFORM_DIALOG_FAILED) << c.what;
        if (c.reported) {
            EXPECT_EQ(diag.count_containing(c.reported), 1u) << c.what;
        } else {
            EXPECT_TRUE(diag.lines().empty()) << c.what;
        }
    }
    EXPECT_EQ(zenity.file_requests().size(), std::size(cases));
}

TEST_F(DialogTest, APathLongerThanTheBufferIsRefusedNotCut) {
    PelloryFakeDialogTool zenity(bin_, "zenity");
    // Cut to fit, the answer would name the folder's other file "My Gam".
    std::ofstream(dir_ + "/My Gam") << "other";
    const size_t fits = rom_.size() + 1;
    zenity.answer(rom_ + "\n", 0);
    EXPECT_EQ(pick("t", fits - 7), "");
    EXPECT_EQ(last_answer_, PLATFORM_DIALOG_FAILED) << "a path that does not fit is a failed dialog";
    zenity.answer(rom_ + "\n", 0);
    EXPECT_EQ(pick("t", fits), rom_) << "exactly the path and its terminator";
    EXPECT_EQ(pick("t", 0), "") << "no buffer, no dialog";
    EXPECT_EQ(zenity.file_requests().size(), 2u);
}

TEST_F(DialogTest, OnlyWithADisplay) {
    PelloryFakeDialogTool zenity(bin_, "zenity");
    zenity.answer(rom_ + "\n", 0);
    {
        PelloryScopedEnv display("DISPLAY", nullptr);
        EXPECT_EQ(pick("t"), "");
        PelloryScopedEnv empty("DISPLAY", "");
        EXPECT_EQ(pick("t"), "");
        EXPECT_TRUE(zenity.calls().empty());
        PelloryScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
        EXPECT_EQ(pick("t"), rom_);
    }
    EXPECT_EQ(zenity.calls().size(), 1u);
}

// PATH entries that are empty or relative name the working folder, which may be the folder of a
// downloaded ROM; a tool is only taken from an absolute folder, and only an executable file.
TEST_F(DialogTest, ToolsComeOnlyFromAbsoluteFoldersAsExecutableFiles) {
    char cwd[PATH_MAX];
    ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));
    ASSERT_TRUE(platform_set_cwd(dir_.c_str()));
    fs::create_directories(dir_ + "/rel");
    fs::create_directories(dir_ + "/plain");
    fs::create_directories(dir_ + "/dirs/zenity");
    PelloryFakeDialogTool here(dir_, "zenity");
    PelloryFakeDialogTool relative(dir_ + "/rel", "zenity");
    here.answer(rom_ + "\n", 0);
    relative.answer(rom_ + "\n", 0);
    std::ofstream(dir_ + "/plain/zenity") << "#!/bin/sh\nexit 0\n";  // not executable
    const std::string list = "::.:rel:" + dir_ + "/plain:" + dir_ + "/dirs";
    {
        PelloryScopedEnv path("PATH", list.c_str());
        PlatformDiagCapture diag;
        EXPECT_EQ(pick("t"), "");
        EXPECT_EQ(diag.count_containing("neither zenity nor kdialog"), 1u);
    }
    PelloryFakeDialogTool kdialog(bin_, "kdialog");
    kdialog.answer(rom_ + "\n", 0);
    {
        PelloryScopedEnv path("PATH", (list + ":" + bin_).c_str());
        EXPECT_EQ(pick("t"), rom_);
    }
    EXPECT_TRUE(here.calls().empty());
    EXPECT_TRUE(relative.calls().empty());
    EXPECT_EQ(kdialog.calls().size(), 1u);
    ASSERT_TRUE(platform_set_cwd(cwd));
}

}  // namespace

namespace {

// A '|' in a label would end zenity's label early and turn the rest into patterns; a line break
// would start a filter line of kdialog's own.
TEST_F(DialogTest, LabelsCannotAddPatternsOrFilters) {
    const PlatformDialogFilter tricky[] = {{"Discs | *\n* | x", "*.cue"}};
    PelloryFakeDialogTool zenity(bin_, "zenity");
    char out[PATH_MAX];
    EXPECT_FALSE(platform_dialog_open_file("t", tricky, 1, out, sizeof out));
    ASSERT_EQ(zenity.calls().size(), 1u);
    EXPECT_EQ(zenity.calls()[0].back(), "--file-filter=Discs / */* / x | *.cue");
    fs::remove(zenity.path());
    PelloryFakeDialogTool kdialog(bin_, "kdialog");
    EXPECT_FALSE(platform_dialog_open_file("t", tricky, 1, out, sizeof out));
    ASSERT_EQ(kdialog.calls().size(), 1u);
    EXPECT_EQ(kdialog.calls()[0].back(), "*.cue|Discs | * * | x");
}

// Folders and names to save under are asked with each tool's own words and checked for their
// kind: an open-file answer must not be a folder, a folder answer must be one, a save answer
// must name a file in an existing folder.
TEST_F(DialogTest, FolderAndSaveRequestsTakeOnlyTheirKind) {
    const std::string folder = dir_ + "/saves";
    fs::create_directories(folder);
    const std::string fresh = folder + "/new.srm";
    char out[PATH_MAX];
    struct Tool {
        const char* name;
        std::vector<std::string> folder_args;
        std::vector<std::string> save_args;
    } tools[] = {
        {"zenity",
         {"--file-selection", "--directory", "--title=Pick"},
         {"--file-selection", "--save", "--title=Save", "--file-filter=Saves | *.srm"}},
        {"kdialog",
         {"--title", "Pick", "--getexistingdirectory", "."},
         {"--title", "Save", "--getsavefilename", ".", "*.srm|Saves"}},
    };
    const PlatformDialogFilter saves[] = {{"Saves", "*.srm"}};
    for (const Tool& t : tools) {
        SCOPED_TRACE(t.name);
        PelloryFakeDialogTool tool(bin_, t.name);
        tool.answer(folder + "\n", 0);
        EXPECT_TRUE(platform_dialog_open_folder("Pick", out, sizeof out));
        EXPECT_EQ(std::string(out), folder);
        tool.answer(rom_ + "\n", 0);
        EXPECT_FALSE(platform_dialog_open_folder("Pick", out, sizeof out)) << "a file is no folder";
        tool.answer(fresh + "\n", 0);
        EXPECT_TRUE(platform_dialog_save_file("Save", saves, 1, out, sizeof out));
        EXPECT_EQ(std::string(out), fresh);
        tool.answer(rom_ + "\n", 0);
        EXPECT_TRUE(platform_dialog_save_file("Save", saves, 1, out, sizeof out)) << "an existing file";
        for (const std::string& bad : {folder, dir_ + "/gone/new.srm", std::string("relative.srm")}) {
            tool.answer(bad + "\n", 0);
            EXPECT_FALSE(platform_dialog_save_file("Save", saves, 1, out, sizeof out)) << bad;
            EXPECT_STREQ(out, "");
        }
        tool.answer(folder + "\n", 0);
        EXPECT_FALSE(platform_dialog_open_file("t", kRomFilters, 2, out, sizeof out))
            << "a folder is no file";
        const auto calls = tool.calls();
        ASSERT_EQ(calls.size(), 8u);
        EXPECT_EQ(calls[0], t.folder_args);
        EXPECT_EQ(calls[2], t.save_args);
        fs::remove(tool.path());
    }
}

TEST_F(DialogTest, AvailableOnlyWithADisplayAndATool) {
    {
        PelloryScopedEnv path("PATH", bin_.c_str());
        EXPECT_FALSE(platform_dialog_available()) << "no tool on PATH";
        PelloryFakeDialogTool kdialog(bin_, "kdialog");
        EXPECT_TRUE(platform_dialog_available());
        PelloryScopedEnv display("DISPLAY", nullptr);
        EXPECT_FALSE(platform_dialog_available());
    }
}

}  // namespace
