// Guards the restart of the program against arguments that arrive changed (split at spaces,
// quotes or backslashes eaten, "$(...)" run, bytes lost, empty ones dropped), a restart that
// stays tied to this process (its session, its open descriptors, its ignored signals), loses
// the environment or working folder, passes the options in another order, cuts a path, reports
// success when nothing started, names another system's call or no reason when it fails, or
// loses the resume state of a restart that never happened or names another restart than the one
// that failed.
#include "host/host_relaunch.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "host/host_main.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

namespace fs = std::filesystem;

constexpr char kDumpVar[] = "PELLORY_TEST_RELAUNCH_DUMP";
constexpr char kMarkVar[] = "PELLORY_TEST_RELAUNCH_MARK";
constexpr char kOutliveVar[] = "PELLORY_RELAUNCH_SELFTEST_OUTLIVE";

// The restarted program is this test program. Started with kDumpVar set, it writes what it was
// given before any test runs and ends: its argument vector exactly as the system holds it
// (/proc/self/cmdline, NUL-separated), then facts about how it was started.
const bool s_dumped_and_exited = [] {
    const char* dump = platform_env_get(kDumpVar);
    if (!dump || !dump[0]) return false;
    const std::string path = dump;
    std::string info;
    char cwd[PATH_MAX] = "";
    platform_get_cwd(cwd, sizeof cwd);
    info += std::string("cwd=") + cwd + "\n";
    info += "session_leader=" + std::to_string(getsid(0) == getpid()) + "\n";
    struct sigaction pipe_action;
    sigaction(SIGPIPE, nullptr, &pipe_action);
    info += "sigpipe_default=" + std::to_string(pipe_action.sa_handler == SIG_DFL) + "\n";
    info += "fds=";
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(dir)) {
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(dir)) info += std::to_string(fd) + " ";
        }
        closedir(dir);
    }
    const char* mark = platform_env_get(kMarkVar);
    info += std::string("\nmark=") + (mark ? mark : "(unset)") + "\n";
    const char* outlive = platform_env_get(kOutliveVar);
    info += std::string("outlive=") + (outlive ? outlive : "(unset)") + "\n";
    std::ofstream(path + ".info", std::ios::binary) << info;
    std::ofstream(path + ".tmp", std::ios::binary) << pellory_test_read_file("/proc/self/cmdline");
    std::rename((path + ".tmp").c_str(), path.c_str());
    _exit(0);
}();

std::string wait_for_file(const std::string& path) {
    pellory_test_wait_until([&path] { return fs::exists(path); }, PELLORY_TEST_PATIENCE_MS, 20);
    return pellory_test_read_file(path);
}

std::string nul_joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += p + '\0';
    return out;
}

class RelaunchTest : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = pellory_test_temp_dir("relaunch");
        dump_ = dir_ + "/argv";
        ASSERT_TRUE(platform_exe_path(exe_, sizeof exe_));
        ASSERT_TRUE(platform_get_cwd(cwd_, sizeof cwd_));
        saved_ = g_relaunch;
    }
    void TearDown() override {
        g_relaunch = saved_;
        platform_set_cwd(cwd_);
    }
    std::string dir_;
    std::string dump_;
    char exe_[PATH_MAX];
    char cwd_[PATH_MAX];
    HostRelaunch saved_;
};

TEST_F(RelaunchTest, EveryArgumentArrivesByteForByte) {
    std::string every_byte;
    for (int b = 1; b < 256; b++) every_byte += static_cast<char>(b);
    const std::vector<std::string> args = {
        "--rom",
        "/roms/My Game (U) [!].sfc",
        "",
        "say \"hi\"",
        "C:\\games\\folder\\",
        "two\\\\\"quoted",
        "$(touch pwned) `id` ; rm -rf x | y && z",
        "*.sfc ~ $HOME %PATH%",
        "Pok\xC3\xA9mon \xE3\x83\x9D\xE3\x82\xB1\xE3\x83\xA2\xE3\x83\xB3 \xF0\x9F\x8E\xAE",
        "  leading and trailing  ",
        "line\nbreak\ttab",
        every_byte,
        "",
    };
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());

    PelloryScopedEnv dump(kDumpVar, dump_.c_str());
    PelloryScopedEnv mark(kMarkVar, "same environment = yes");
    ASSERT_TRUE(platform_set_cwd(dir_.c_str()));
    // A descriptor without close-on-exec and an ignored SIGPIPE must not reach the new program.
    const int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    const int started = pellory_host_relaunch(static_cast<int>(argv.size()), argv.data());
    sigaction(SIGPIPE, &before, nullptr);
    close(stray);
    ASSERT_EQ(started, 1);

    std::vector<std::string> want = {exe_};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(wait_for_file(dump_), nul_joined(want));
    EXPECT_EQ(pellory_test_read_file(dump_ + ".info"),
              "cwd=" + fs::canonical(dir_).string() +
                  "\nsession_leader=1\nsigpipe_default=1\nfds=\nmark=same "
                  "environment = yes\noutlive=(unset)\n");
    EXPECT_FALSE(fs::exists(dir_ + "/pwned"));
}

TEST_F(RelaunchTest, ArgumentsAtShutdownComeInTheirOrder) {
    struct Case {
        const char* what;
        int launcher;
        const char* config;
        const char* resume;
        std::vector<std::string> want;
    } cases[] = {
        {"in-game launcher with a config and a resume snapshot",
         0,
         "/cfg/my config.ini",
         "/game/saves/resume.sav",
         {"--no-launcher", "--config", "/cfg/my config.ini", "--resume-state", "/game/saves/resume.sav",
          "--rom", "/roms/a b.sfc"}},
        {"in-game launcher, another ROM", 0, nullptr, nullptr, {"--no-launcher", "--rom", "/roms/a b.sfc"}},
        {"back to the lobby",
         1,
         "c.ini",
         nullptr,
         {"--launcher", "--config", "c.ini", "--rom", "/roms/a b.sfc"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(host_relaunch_request(c.launcher, "/roms/a b.sfc", c.resume)) << c.what;
        const char* args[HOST_RELAUNCH_MAX_ARGS];
        const int n = host_relaunch_build_args(&g_relaunch, c.config, args);
        EXPECT_EQ(std::vector<std::string>(args, args + n), c.want) << c.what;
    }

    // The whole way out: the new program gets them, and the breadcrumb tells. The self-test switch
    // that makes this run outlive the next is this run's alone: the next run must not wait in turn.
    ASSERT_TRUE(host_relaunch_request(0, "/roms/a b.sfc", "/game/saves/resume.sav", "the audio rate"));
    PelloryScopedEnv dump(kDumpVar, dump_.c_str());
    PelloryScopedEnv outlive(kOutliveVar, "1");
    ASSERT_TRUE(host_relaunch_at_shutdown("/cfg/my config.ini"));
    EXPECT_TRUE(fs::exists(dump_)) << "returned only once the new run had ended";
    EXPECT_NE(pellory_test_read_file(dump_ + ".info").find("\noutlive=(unset)\n"), std::string::npos)
        << pellory_test_read_file(dump_ + ".info");
    EXPECT_EQ(platform_env_get(kOutliveVar), nullptr);
    EXPECT_EQ(wait_for_file(dump_),
              nul_joined({exe_, "--no-launcher", "--config", "/cfg/my config.ini", "--resume-state",
                          "/game/saves/resume.sav", "--rom", "/roms/a b.sfc"}));
    HostReportBreadcrumb last[1];
    ASSERT_EQ(host_report_copy_breadcrumbs(last, 1), 1u);
    EXPECT_STREQ(last[0].msg, "in-game launcher: restarted");

    g_relaunch.requested = 0;
    const uint32_t crumbs = host_report_breadcrumb_count();
    EXPECT_TRUE(host_relaunch_at_shutdown(nullptr)) << "nothing asked, nothing to do";
    EXPECT_EQ(host_report_breadcrumb_count(), crumbs);
}

TEST_F(RelaunchTest, APathThatDoesNotFitIsRefusedNotCut) {
    const std::string fits(HOST_RELAUNCH_PATH_BYTES - 1, 'r');
    const std::string over(HOST_RELAUNCH_PATH_BYTES, 'r');
    g_relaunch = HostRelaunch{};
    EXPECT_FALSE(host_relaunch_request(0, over.c_str(), nullptr));
    EXPECT_FALSE(host_relaunch_request(0, "/roms/a.sfc", over.c_str()));
    EXPECT_FALSE(host_relaunch_request(0, nullptr, nullptr));
    EXPECT_EQ(g_relaunch.requested, 0) << "a refused request changes nothing";
    ASSERT_TRUE(host_relaunch_request(1, fits.c_str(), fits.c_str()));
    EXPECT_EQ(std::string(g_relaunch.rom), fits);
    EXPECT_EQ(std::string(g_relaunch.resume_path), fits);
    EXPECT_EQ(g_relaunch.resume, 1);
    EXPECT_EQ(g_relaunch.launcher, 1);
}

TEST_F(RelaunchTest, NothingStartedIsAFailure) {
    const std::string plain = dir_ + "/not-a-program";
    std::ofstream(plain) << "text";
    struct Case {
        std::string exe;
        const char* reported;  // null: no message
        std::vector<const char*> args;
    } cases[] = {
        {dir_ + "/missing",
         "[relaunch] posix_spawn failed: No such file or directory (2): \"",
         {"--rom", "/roms/a.sfc"}},
        {plain, "[relaunch] posix_spawn failed: Permission denied (13): \"", {"--rom"}},
        {exe_, nullptr, {"--rom", nullptr}},
        {"", nullptr, {}},
    };
    // Should a start happen after all, the program would only write its arguments.
    PelloryScopedEnv dump(kDumpVar, dump_.c_str());
    for (const Case& c : cases) {
        PlatformDiagCapture diag;
        EXPECT_EQ(host_relaunch_start(c.exe.c_str(), static_cast<int>(c.args.size()), c.args.data()), 0)
            << c.exe;
        const auto lines = diag.texts("relaunch");
        if (c.reported) {
            ASSERT_EQ(lines.size(), 1u) << c.exe;
            EXPECT_EQ(lines[0].rfind(c.reported, 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find(c.exe), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << c.exe;
        }
    }
}

// A restart that failed was reported as "CreateProcess failed (7)", a call this system does not
// have and a number without its meaning. Then it removed the resume state written for it, the
// only record of the play since the last save (the game had already been ended for the restart),
// and called every failure the in-game launcher's, also the return into the launcher after a
// netplay match. The message names the call and why it failed and the restart that failed, and
// the resume state stays for the next start, which continues from it.
TEST_F(RelaunchTest, AFailedRestartSaysWhyAndKeepsTheResumeState) {
    const std::string resume = dir_ + "/saves/resume.sav";
    struct Case {
        const char* what;
        int launcher;
        const char* reason;
        bool written_for_it;            // the restart carries the resume state
        std::vector<std::string> said;  // the last breadcrumbs, oldest first
    } const cases[] = {
        {"the in-game launcher's, with a resume state",
         0,
         "the audio rate",
         true,
         {"resume state kept for the next start, which continues from it: " + resume,
          "in-game launcher: the restart for the audio rate FAILED; start the game again: it continues "
          "from this moment"}},
        {"the in-game launcher's, for another ROM",
         0,
         "a different ROM",
         false,
         {"in-game launcher: the restart for a different ROM FAILED; start the game again"}},
        {"into the launcher after a netplay match",
         1,
         nullptr,
         false,
         {"the restart into the launcher FAILED; start the game again"}},
    };
    // An environment string longer than the system passes to a new program: the start fails
    // with E2BIG. Should it start after all, the program would only write its arguments.
    const std::string too_long(256 * 1024, 'x');
    PelloryScopedEnv big("PELLORY_TEST_RELAUNCH_TOO_LONG", too_long.c_str());
    PelloryScopedEnv dump(kDumpVar, dump_.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(dir_ + "/saves");
        std::ofstream(resume) << "snapshot";
        ASSERT_TRUE(host_relaunch_request(c.launcher, "/roms/a.sfc",
                                          c.written_for_it ? resume.c_str() : nullptr, c.reason));
        PlatformDiagCapture diag;
        EXPECT_FALSE(host_relaunch_at_shutdown(nullptr));
        const auto lines = diag.texts("relaunch");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(
            lines[0].rfind(std::string("[relaunch] posix_spawn failed: Argument list too long (7): \"") +
                               exe_ + "\" \"" + (c.launcher ? "--launcher" : "--no-launcher") + "\"",
                           0),
            0u)
            << lines[0];
        EXPECT_EQ(pellory_test_read_file(resume), "snapshot");
        const size_t n = c.said.size();
        HostReportBreadcrumb last[3];
        ASSERT_EQ(host_report_copy_breadcrumbs(last, n + 1), n + 1);
        for (size_t i = 0; i < n; i++) EXPECT_EQ(std::string(last[i + 1].msg), c.said[i]);
        EXPECT_EQ(std::string(last[0].msg).rfind("resume state", 0), std::string::npos) << last[0].msg;
    }
    EXPECT_FALSE(fs::exists(dump_)) << "nothing started";
}

}  // namespace
