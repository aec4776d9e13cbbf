// Guards against a child program whose arguments reach a shell, whose output is lost, whose
// failure or death by a signal is reported as success, or a background child left running.
#include "platform/platform_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(PlatformProcess, ArgumentsArriveVerbatimAndOutputLandsInTheFile) {
    const std::string dir = pellory_test_temp_dir("process");
    const std::string out = dir + "/out.txt";
    // Shell syntax must come out as text, not run.
    const std::vector<std::string> argv = {"/bin/echo", "$(echo pwned)", "a;b", "two words", "*"};
    ASSERT_EQ(platform_run_process(argv, out), 0);
    EXPECT_EQ(pellory_test_read_file(out), "$(echo pwned) a;b two words *\n");
}

TEST(PlatformProcess, ExitStatusSignalsAndStartFailures) {
    const std::string dir = pellory_test_temp_dir("process");
    const std::string out = dir + "/out.txt";
    struct Case {
        std::vector<std::string> argv;
        int expected;
    } cases[] = {
        {{"/bin/true"}, 0},
        {{"/bin/false"}, 1},
        {{"/bin/sh", "-c", "exit 7"}, 7},
        {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + 15},
        {{dir + "/no-such-program"}, -1},
        {{"true"}, -1},  // not searched in PATH
        {{}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform_run_process(c.argv, out), c.expected)
            << (c.argv.empty() ? "(empty)" : c.argv.back());
    }
}

TEST(PlatformProcess, BackgroundChildIsEndedAndReaped) {
    const std::string dir = pellory_test_temp_dir("process");
    const std::string out = dir + "/bg.txt";
    // A child that ignores the polite request must still be ended by the kill that follows.
    const long stubborn = platform_start_process({"/bin/sh", "-c", "trap '' TERM; echo up; sleep 30"}, out);
    ASSERT_GT(stubborn, 0);
    for (int i = 0; i < 200 && pellory_test_read_file(out).empty(); i++) usleep(10000);
    EXPECT_EQ(platform_stop_process(stubborn, 100), 128 + 9);
    EXPECT_EQ(pellory_test_read_file(out), "up\n");
    EXPECT_EQ(platform_stop_process(stubborn, 100), -1);  // already reaped

    // One that finished on its own gives its own status.
    const long quick = platform_start_process({"/bin/sh", "-c", "exit 3"}, out);
    ASSERT_GT(quick, 0);
    usleep(200000);
    EXPECT_EQ(platform_stop_process(quick, 100), 3);
    EXPECT_EQ(platform_start_process({dir + "/no-such-program"}, out), -1);
}

}  // namespace
