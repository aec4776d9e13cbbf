// Guards against a child program whose arguments reach a shell, whose output is lost, whose
// failure or death by a signal is reported as success, a started child that cannot be stopped,
// or a child's pipes that lose bytes, hang a reader past its time limit, leak into other
// children or kill the writer with SIGPIPE; an environment meant for one child that leaks into
// this process, and a program search that runs something other than the first executable found;
// a started program in the wrong folder, session or environment, or with its output lost; and
// a start time that does not tell one process from another.
#include "platform/platform_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "test_support.h"
#include "test_wait.h"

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
    EXPECT_EQ(platform_wait_process(quick, PELLORY_TEST_PATIENCE_MS), 3);
    EXPECT_EQ(pellory_test_read_file(out), "started\n");
    EXPECT_EQ(platform_wait_process(quick, 0), -1) << "an id already waited for is no child any more";

    const int64_t sleeper = platform_spawn_process({"/bin/sleep", "30"}, "");
    ASSERT_GT(sleeper, 0);
    EXPECT_EQ(platform_wait_process(sleeper, 20), -2);
    EXPECT_EQ(platform_stop_process(sleeper, PELLORY_TEST_PATIENCE_MS), 128 + 15);

    // A child that ignores SIGTERM is killed once the grace time is over. It says when it has
    // begun to ignore it.
    const std::string ready = dir + "/stubborn.txt";
    const int64_t stubborn =
        platform_spawn_process({"/bin/sh", "-c", "trap '' TERM; echo ignoring; exec /bin/sleep 600"}, ready);
    ASSERT_GT(stubborn, 0);
    ASSERT_TRUE(pellory_test_wait_until([&] { return pellory_test_read_file(ready) == "ignoring\n"; }));
    EXPECT_EQ(platform_wait_process(stubborn, 100), -2);
    EXPECT_EQ(platform_stop_process(stubborn, 50), 128 + 9);

    EXPECT_EQ(platform_spawn_process({dir + "/no-such-program"}, ""), -1);
    EXPECT_EQ(platform_stop_process(-1, 10), -1);
}

TEST(PlatformProcess, PipesCarryInputAndOutput) {
    PlatformChild cat;
    ASSERT_EQ(platform_spawn_process({"/bin/cat"}, &cat), 0);
    ASSERT_GT(cat.pid, 0);
    const std::string text(200000, 'q');  // more than a pipe holds: the reader must keep up
    std::string got;
    // cat echoes while we write; read in between so neither side blocks for good.
    size_t written = 0;
    while (written < text.size()) {
        const size_t chunk = std::min<size_t>(8192, text.size() - written);
        ASSERT_EQ(platform_child_write(&cat, text.data() + written, chunk), 0);
        written += chunk;
        char buffer[65536];
        int n;
        while ((n = platform_child_read(&cat, buffer, sizeof buffer, 0)) > 0) got.append(buffer, n);
    }
    platform_child_close_input(&cat);
    char buffer[65536];
    int n;
    while ((n = platform_child_read(&cat, buffer, sizeof buffer, 5000)) > 0) got.append(buffer, n);
    EXPECT_EQ(n, 0) << "the end of the output";
    EXPECT_EQ(got, text);
    EXPECT_EQ(platform_wait_process(cat.pid, 5000), 0);
    platform_child_close_output(&cat);

    // A child that writes nothing: the read gives up after its time limit, while the child still
    // runs (a read that waited for the child's end would see the end of its output instead).
    // Both children live far longer than the test waits for anything.
    PlatformChild quiet;
    ASSERT_EQ(platform_spawn_process({"/bin/sleep", "600"}, &quiet), 0);
    EXPECT_EQ(platform_child_read(&quiet, buffer, sizeof buffer, 100), -2);
    EXPECT_EQ(platform_wait_process(quiet.pid, 0), -2) << "the child is still running";
    // A second child must not hold the first one's pipes: the first's output ends with it.
    PlatformChild other;
    ASSERT_EQ(platform_spawn_process({"/bin/sleep", "600"}, &other), 0);
    EXPECT_EQ(platform_stop_process(quiet.pid, PELLORY_TEST_PATIENCE_MS), 128 + 15);
    EXPECT_EQ(platform_child_read(&quiet, buffer, sizeof buffer, PELLORY_TEST_PATIENCE_MS), 0);
    // Writing to a child that is gone fails instead of raising SIGPIPE.
    EXPECT_EQ(platform_child_write(&quiet, "x", 1), -1);
    platform_child_close_input(&quiet);
    platform_child_close_output(&quiet);
    EXPECT_EQ(platform_stop_process(other.pid, PELLORY_TEST_PATIENCE_MS), 128 + 15);
    platform_child_close_input(&other);
    platform_child_close_output(&other);

    PlatformChild missing;
    EXPECT_EQ(platform_spawn_process({"/no/such/program"}, &missing), -1);
    EXPECT_EQ(missing.pid, -1);
    EXPECT_EQ(missing.input_fd, -1);
    EXPECT_EQ(platform_child_write(&missing, "x", 1), -1);
}

// A child given its own environment sees exactly that one, and this process keeps its own.
TEST(PlatformProcess, GivenEnvironmentReachesOnlyTheChild) {
    const std::string dir = pellory_test_temp_dir("process");
    const std::string out = dir + "/env.txt";
    ASSERT_EQ(platform_env_set("PELLORY_TEST_CHILD_ONLY", nullptr), 1);
    ASSERT_EQ(
        platform_run_process_env({"/usr/bin/env"}, {"PELLORY_TEST_CHILD_ONLY=a b", "PATH=/nowhere"}, out), 0);
    EXPECT_EQ(pellory_test_read_file(out), "PELLORY_TEST_CHILD_ONLY=a b\nPATH=/nowhere\n");
    EXPECT_EQ(platform_env_get("PELLORY_TEST_CHILD_ONLY"), nullptr);
    EXPECT_EQ(platform_run_process_env({"/no/such/program"}, {}, out), -1);
}

TEST(PlatformProcess, StartedProgramsTakeTheirFolderEnvironmentSessionAndOutput) {
    const std::string dir = pellory_test_temp_dir("process start");
    const std::string log = dir + "/log";
    // Prints its folder, one variable, its own id and its session (the sixth field of its stat
    // line; the name "(sh)" holds no space).
    const std::vector<std::string> argv = {
        "/bin/sh", "-c", "pwd; echo \"${PELLORY_TEST_VAR-unset}\"; echo $$; cut -d' ' -f6 /proc/$$/stat"};
    struct Case {
        bool new_session;
        bool own_env;
    } const cases[] = {{true, false}, {false, true}};
    for (const Case& c : cases) {
        std::FILE* f = std::fopen(log.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("earlier\n", f);
        std::fclose(f);
        PlatformStartOptions options;
        options.cwd = dir;
        options.append_output = log;
        options.new_session = c.new_session;
        if (c.own_env) options.env = {"PELLORY_TEST_VAR=given"};
        int error = -1;
        const int64_t pid = platform_start_program(argv, options, &error);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(error, 0);
        ASSERT_EQ(platform_wait_process(pid, 10000), 0);
        const std::string session = std::to_string(c.new_session ? pid : static_cast<int64_t>(getsid(0)));
        EXPECT_EQ(pellory_test_read_file(log), "earlier\n" + dir + "\n" + (c.own_env ? "given" : "unset") +
                                                   "\n" + std::to_string(pid) + "\n" + session + "\n");
    }
    PlatformStartOptions nowhere;
    nowhere.append_output = dir + "/missing/log";
    int error = 0;
    EXPECT_EQ(platform_start_program({"/bin/true"}, nowhere, &error), -1);
    EXPECT_EQ(error, ENOENT);
}

TEST(PlatformProcess, StartTimesNameOneProcess) {
    uint64_t own = 0, again = 0;
    ASSERT_TRUE(platform_process_start_time(platform_process_id(), &own));
    ASSERT_TRUE(platform_process_start_time(platform_process_id(), &again));
    EXPECT_EQ(own, again);
    // A child started later started no earlier; once waited for, its id names nothing.
    const int64_t child = platform_spawn_process({"/bin/sleep", "1000"}, "");
    ASSERT_GT(child, 0);
    uint64_t child_start = 0;
    ASSERT_TRUE(platform_process_start_time(child, &child_start));
    EXPECT_GE(child_start, own);
    platform_stop_process(child, 0);
    EXPECT_FALSE(platform_process_start_time(child, &child_start));
    EXPECT_FALSE(platform_process_start_time(0, &child_start));
}

// Whether the maker of a temporary still runs: a process named by its id and start time, which a
// zombie (ended, its parent not yet told) no longer is, and no process started at another time is.
TEST(PlatformProcess, ARunningProcessIsItsIdAndStartTimeAndNoZombie) {
    uint64_t own = 0;
    ASSERT_TRUE(platform_process_start_time(platform_process_id(), &own));
    EXPECT_TRUE(platform_process_running(platform_process_id(), own));
    EXPECT_FALSE(platform_process_running(platform_process_id(), own + 1));
    EXPECT_FALSE(platform_process_running(0, 0));
    const int64_t child = platform_spawn_process({"/bin/true"}, "");
    ASSERT_GT(child, 0);
    uint64_t child_start = 0;
    ASSERT_TRUE(platform_process_start_time(child, &child_start));
    // Ended but not waited for: its id and start time are still in the table.
    EXPECT_TRUE(pellory_test_wait_until([&] { return !platform_process_running(child, child_start); }));
    EXPECT_TRUE(platform_process_start_time(child, nullptr));
    EXPECT_EQ(platform_wait_process(child, -1), 0);
    EXPECT_FALSE(platform_process_running(child, child_start));
}

TEST(PlatformProcess, PathSearchFindsTheFirstExecutableFile) {
    const std::string dir = pellory_test_temp_dir("pathsearch");
    for (const char* sub : {"/a", "/b", "/c", "/c/tool"})
        ASSERT_TRUE(platform_mkdir_recursive((dir + sub).c_str()));
    auto make = [](const std::string& path, unsigned mode) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
    make(dir + "/a/tool", 0644);  // not executable: passed over
    make(dir + "/b/tool", 0755);
    make(dir + "/a/only", 0755);
    struct Case {
        const char* name;
        std::string path;
        bool found;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"tool", dir + "/a:" + dir + "/b", true, dir + "/b/tool"},
        {"tool", dir + "/c:" + dir + "/b", true, dir + "/b/tool"},  // a folder of that name is no program
        {"tool", "::" + dir + "/b/", true, dir + "/b/tool"},        // empty entries skipped
        {"only", dir + "/b:" + dir + "/a", true, dir + "/a/only"},
        {"tool", dir + "/a", false, ""},
        {"tool", "", false, ""},
        {"b/tool", dir, false, ""},  // a name with a folder is not searched
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(platform_find_in_path(c.name, c.path.c_str(), &out), c.found) << c.name << " in " << c.path;
        EXPECT_EQ(out, c.found ? c.expected : "unchanged") << c.name << " in " << c.path;
    }
}

}  // namespace
