// Guards against a child program whose arguments reach a shell, whose output is lost, whose
// failure or death by a signal is reported as success, or a started child that cannot be stopped.
#include "platform/platform_process.h"

#include <gtest/gtest.h>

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

TEST(PlatformProcess, StartedChildrenAreWaitedForAndStopped) {
    const std::string dir = pellory_test_temp_dir("process");
    const std::string out = dir + "/out.txt";

    const int64_t quick = platform_spawn_process({"/bin/sh", "-c", "echo started; exit 3"}, out);
    ASSERT_GT(quick, 0);
    EXPECT_EQ(platform_wait_process(quick, 10000), 3);
    EXPECT_EQ(pellory_test_read_file(out), "started\n");
    EXPECT_EQ(platform_wait_process(quick, 0), -1) << "an id already waited for is no child any more";

    const int64_t sleeper = platform_spawn_process({"/bin/sleep", "30"}, "");
    ASSERT_GT(sleeper, 0);
    EXPECT_EQ(platform_wait_process(sleeper, 20), -2);
    EXPECT_EQ(platform_stop_process(sleeper, 5000), 128 + 15);

    // A child that ignores SIGTERM is killed once the grace time is over.
    const int64_t stubborn =
        platform_spawn_process({"/bin/sh", "-c", "trap '' TERM; exec /bin/sleep 30"}, "");
    ASSERT_GT(stubborn, 0);
    EXPECT_EQ(platform_wait_process(stubborn, 100), -2);
    EXPECT_EQ(platform_stop_process(stubborn, 50), 128 + 9);

    EXPECT_EQ(platform_spawn_process({dir + "/no-such-program"}, ""), -1);
    EXPECT_EQ(platform_stop_process(-1, 10), -1);
}

}  // namespace
