// The first-run setup of the program itself on a real window system: `pellory --launcher` in a
// temp install whose project root holds the code-generation host's stand-in generator and a
// stand-in game source; the machine's cmake, compiler and Python serve as the toolchain, so the
// media page opens at once. The ROM is picked in the built-in browser inside the wizard by
// typing its path (xdotool), generation and rebuild run, and the launcher ends with the relaunch
// action: the rebuild helper builds the stand-in and starts it with --launcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "platform/platform_time.h"
#include "test_support.h"

#ifndef PELLORY_PROGRAM
#define PELLORY_PROGRAM ""
#endif

namespace {

namespace fs = std::filesystem;

class SetupRoad : public ::testing::Test {
   protected:
    // xdotool on the suite's X server, with an argument vector; its exit status, -1 without it.
    int xdotool(const std::vector<std::string>& args, std::string* out = nullptr) {
        std::string program;
        const char* path = platform_env_get("PATH");
        if (!platform_find_in_path("xdotool", path ? path : "/usr/bin:/bin", &program)) return -1;
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string log = m_dir + "/xdotool.out";
        const int status = platform_run_process(argv, log);
        if (out) *out = pellory_test_read_file(log);
        return status;
    }
    // A left click at x, y of the program's window.
    bool click(int x, int y) {
        return xdotool({"mousemove", "--sync", std::to_string(m_wx + x), std::to_string(m_wy + y)}) == 0 &&
               (platform_sleep_ms(300), xdotool({"click", "1"}) == 0);
    }
    bool wait_for_file(const std::string& path, int timeout_ms) {
        for (int waited = 0; waited <= timeout_ms; waited += 100) {
            if (fs::exists(path)) return true;
            platform_sleep_ms(100);
        }
        return false;
    }
    std::string m_dir;
    int m_wx = 0, m_wy = 0;
};

TEST_F(SetupRoad, TheRomTypedIntoTheWizardsBrowserIsGeneratedRebuiltAndRelaunched) {
    const char* display = platform_env_get("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs a DISPLAY (run under xvfb-run)";
    const std::string program = PELLORY_PROGRAM;
    if (program.empty() || !fs::exists(program)) GTEST_SKIP() << "the program is not built";
    if (xdotool({"version"}) != 0) GTEST_SKIP() << "xdotool is not installed";
    const char* path = platform_env_get("PATH");
    std::string found;
    for (const char* tool : {"cmake", "cc", "python3"})
        if (!platform_find_in_path(tool, path ? path : "", &found)) GTEST_SKIP() << "no " << tool;

    m_dir = pellory_test_temp_dir("setup road");
    const std::string root = m_dir + "/root", bin = m_dir + "/bin", rom = m_dir + "/roms/quest.sfc";
    fs::create_directories(root + "/pellory");
    fs::create_directories(root + "/vantrel");
    fs::create_directories(bin);
    fs::create_directories(m_dir + "/roms");
    std::ofstream(root + "/vantrel/bank00.cfg") << "";
    const std::string fixtures = std::string(PELLORY_TEST_SOURCE_DIR) + "/launcher/fixtures";
    fs::copy_file(fixtures + "/gen.py", root + "/pellory/pellory_cli.py");
    std::ofstream(root + "/gen_plan.json")
        << R"({"out": "{\"event\":\"phase\",\"phase\":\"emit\",\"pct\":0.5}\n"})";
    std::ofstream(root + "/CMakeLists.txt") << "cmake_minimum_required(VERSION 3.16)\nproject(stand_in C)\n"
                                               "add_executable(pellory main.c)\n";
    fs::copy_file(fixtures + "/rebuild/main.c", root + "/main.c");
    fs::copy_file(program, bin + "/pellory");
    fs::permissions(bin + "/pellory", fs::perms::owner_all, fs::perm_options::add);
    fs::copy_file(pellory_test_rom_path("host_pad_echo"), rom);

    std::vector<std::string> env;
    for (const std::string& e : platform_env_list())
        if (e.compare(0, 8, "PELLORY_") != 0 && e.compare(0, 5, "HOME=") != 0 &&
            e.compare(0, 12, "ASAN_OPTIONS") != 0)
            env.push_back(e);
    env.insert(env.end(), {"HOME=" + m_dir, "PELLORY_PROJECT_ROOT=" + root, "SDL_VIDEODRIVER=x11",
                           "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"});
    const int64_t pid =
        platform_spawn_process_env({bin + "/pellory", "--launcher"}, env, m_dir + "/output.txt");
    ASSERT_GT(pid, 0);
    auto stop = [&] { platform_stop_process(pid, 2000); };

    // The window, focused; where it lies on the screen.
    uint64_t window = 0;
    for (int waited = 0; waited < 30000 && window == 0; waited += 200) {
        std::string out;
        if (xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}, &out) == 0)
            window = std::strtoull(out.c_str(), nullptr, 10);
        if (window == 0) platform_sleep_ms(200);
    }
    if (window == 0) {
        stop();
        FAIL() << "no window; the program said:\n" << pellory_test_read_file(m_dir + "/output.txt");
    }
    ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(window)}), 0);
    std::string geometry;
    ASSERT_EQ(xdotool({"getwindowgeometry", "--shell", std::to_string(window)}, &geometry), 0);
    const size_t xs = geometry.find("X="), ys = geometry.find("Y=");
    ASSERT_NE(xs, std::string::npos);
    m_wx = std::atoi(geometry.c_str() + xs + 2);
    m_wy = std::atoi(geometry.c_str() + ys + 2);
    // The first frames take a while under the sanitizers on a busy machine.
    platform_sleep_ms(4000);

    // The wizard's media page at the default window size with the built-in font: "Browse ROM",
    // then the File field of the browser that took the page's place (it has the keyboard).
    ASSERT_TRUE(click(554, 429));
    platform_sleep_ms(2500);
    ASSERT_EQ(xdotool({"type", "--delay", "20", rom}), 0);
    platform_sleep_ms(800);
    ASSERT_TRUE(click(304, 725));  // "Use selected file"
    platform_sleep_ms(2500);
    ASSERT_TRUE(click(373, 580));  // "Generate & rebuild…", enabled once the ROM row is OK

    // Generation and rebuild in the progress dialog, then the relaunch: the helper builds the
    // stand-in and starts it from the root.
    const int status = platform_wait_process(pid, 120000);
    if (status < 0) stop();
    const std::string output = pellory_test_read_file(m_dir + "/output.txt");
    ASSERT_NE(output.find("launcher: action=3 rom=" + rom), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(root + "/src/gen/dispatch_v2.c"));
    ASSERT_TRUE(wait_for_file(root + "/rebuilt_record.txt", 120000))
        << pellory_test_read_file(root + "/build/pellory_rebuild.log");
    platform_sleep_ms(200);
    EXPECT_EQ(pellory_test_read_file(root + "/rebuilt_record.txt"),
              "arg=--launcher\ncwd=" + root + "\nhandoff=\n");
    fs::remove_all(m_dir);
}

}  // namespace
