// Guards the promises of the test support that every suite leans on: a child process whose body
// threw that goes on to run the remaining tests beside its parent instead of ending, and a failed
// test told that its folder was kept for it when the folder was already gone.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/platform_fs.h"
#include "platform/platform_process.h"

namespace {

TEST(TestChild, ABodyThatThrowsEndsItsChildAsACrashWould) {
    struct Case {
        const char* what;
        std::function<int()> body;
        int expected;
    } const cases[] = {
        {"a result", [] { return 7; }, 7},
        {"a standard exception", []() -> int { throw std::runtime_error("out of the body"); }, -1},
        {"anything else thrown", []() -> int { throw 42; }, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(pellory_test_in_child(c.body), c.expected) << c.what;

    const std::pair<int, int> writers = pellory_test_race_writers(
        [](int i) -> int {
            if (i == 0) throw std::runtime_error("the first writer");
            return 5;
        },
        [] {});
    EXPECT_EQ(writers.first, -1);
    EXPECT_EQ(writers.second, 5);
}

// Run only as the child program of the next test: each fails on purpose, one with its folder in
// place, one after removing it as a tear-down could.
using TempFolderChild = ::testing::Test;
PELLORY_TEST_CHILD_F(TempFolderChild, FailsWithItsFolder, "PELLORY_TEMP_FOLDER_CHILD") {
    std::printf("folder: %s\n", pellory_test_temp_dir("kept").c_str());
    ADD_FAILURE() << "failing on purpose";
}
PELLORY_TEST_CHILD_F(TempFolderChild, FailsAfterRemovingItsFolder, "PELLORY_TEMP_FOLDER_CHILD") {
    const std::string dir = pellory_test_temp_dir("removed");
    std::printf("folder: %s\n", dir.c_str());
    std::filesystem::remove_all(dir);
    ADD_FAILURE() << "failing on purpose";
}

TEST(TempFolder, AFailureKeepsItsFolderAndSaysSoOnlyWhileItIsThere) {
    const std::string dir = pellory_test_temp_dir("sweeper");
    char exe[4096];
    ASSERT_TRUE(platform_exe_path(exe, sizeof exe));
    PelloryScopedEnv child("PELLORY_TEMP_FOLDER_CHILD", "1");
    PelloryScopedEnv tmp("TMPDIR", dir.c_str());  // what the child keeps goes with this folder
    struct Case {
        const char* name;
        const char* said;
        bool there;
    } const cases[] = {
        {"FailsWithItsFolder", "kept for the failure: ", true},
        {"FailsAfterRemovingItsFolder", "removed before the failure could keep it: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = dir + "/" + c.name + ".log";
        EXPECT_EQ(platform_run_process({exe, std::string("--gtest_filter=TempFolderChild.") + c.name}, log),
                  1);
        const std::string output = pellory_test_read_file(log);
        const size_t at = output.find("folder: ");
        ASSERT_NE(at, std::string::npos) << output;
        const std::string folder = output.substr(at + 8, output.find('\n', at) - at - 8);
        EXPECT_NE(output.find(c.said + folder + "\n"), std::string::npos) << output;
        EXPECT_EQ(std::filesystem::exists(folder), c.there) << folder;
    }
}

}  // namespace
