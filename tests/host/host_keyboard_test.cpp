// Guards the whole way from a person's key to the picture: the program plays the pad echo ROM
// in a window on a private X server, and holding the key bound to A on the keyboard turns the
// screen green on the next pictures, releasing it turns it back. Nothing is faked: the keys go
// through the X server to SDL, the keyboard bindings, the runtime, the guest and the renderer.
#include <gtest/gtest.h>

#include <cstdlib>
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

// This process's environment with `changes` ("NAME=value") put in place of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (const std::string& entry : platform_env_list()) {
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& c : changes)
            replaced = replaced || c.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), changes.begin(), changes.end());
    return env;
}

// The program's window, found and given the keyboard focus, waiting up to `timeout_ms`; 0 when
// none. SDL may replace the first window it opens by another when the renderer needs a
// different kind, so a window that goes away is looked up again.
uint64_t focused_window(const PelloryXServer& x, int64_t pid, int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms; waited += 100) {
        if (platform_wait_process(pid, 0) >= 0) return 0;  // it ended
        const uint64_t id = x.find_window(pid, 0);
        if (id != 0 && x.xdotool({"windowfocus", std::to_string(id)}) == 0) {
            std::string focus;
            if (x.xdotool({"getwindowfocus"}, &focus) == 0 && std::strtoull(focus.c_str(), nullptr, 10) == id)
                return id;
        }
        platform_sleep_ms(100);
    }
    return 0;
}

// The colour in the middle of the program's window, once it is `want`, waiting up to
// `timeout_ms`; the last colour seen otherwise (0xFFFFFFFF for none).
uint32_t wait_for_colour(const PelloryXServer& x, int64_t pid, uint32_t want, int timeout_ms) {
    uint32_t seen = 0xFFFFFFFFu;
    for (int waited = 0; waited <= timeout_ms; waited += 50) {
        int wx = 0, wy = 0, ww = 0, wh = 0;
        std::vector<uint32_t> shot;
        const uint64_t window = x.find_window(pid, 0);
        if (window != 0 && x.window_geometry(window, &wx, &wy, &ww, &wh) && ww > 2 && wh > 2 &&
            x.screenshot(wx + ww / 2, wy + wh / 2, 1, 1, &shot)) {
            seen = shot[0];
            if (seen == want) return seen;
        }
        platform_sleep_ms(50);
    }
    return seen;
}

TEST(HostKeyboard, HoldingTheKeyBoundToATurnsThePictureGreenAndReleasingItTurnsItBack) {
    const char* env_program = platform_env_get("PELLORY_PROGRAM");
    const std::string program = env_program && *env_program ? env_program : PELLORY_PROGRAM;
    if (program.empty() || !platform_file_exists(program.c_str()))
        PELLORY_TEST_NEEDS("the program is not built");
    PelloryXServer x;
    if (!x.running()) PELLORY_TEST_NEEDS("no X server could be started: " << x.error());
    if (x.xdotool({"version"}) != 0) PELLORY_TEST_NEEDS("xdotool is not installed");

    // The program's folder decides where its key bindings live: a copy of it in a folder of our
    // own, with A bound to the K key (X by default) and the configuration beside it; it runs
    // from there too.
    const std::string dir = pellory_test_temp_dir("keyboard");
    const std::string link = dir + "/pellory";
    std::filesystem::copy_file(program, link);
    std::filesystem::permissions(link, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    std::ofstream(dir + "/keybinds.ini") << "[player1]\na = K\n";
    std::ofstream(dir + "/config.ini") << "[Sound]\nEnableAudio = 0\n";

    const std::vector<std::string> env =
        environment_with({"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                          "HOME=" + dir, "PELLORY_NO_LAUNCHER=1", "ASAN_OPTIONS=detect_leaks=0"});
    char old_cwd[4096];
    ASSERT_TRUE(platform_get_cwd(old_cwd, sizeof old_cwd));
    ASSERT_TRUE(platform_set_cwd(dir.c_str()));
    const int64_t pid = platform_spawn_process_env(
        {link, "--config", dir + "/config.ini", "--no-launcher", pellory_test_rom_path("host_pad_echo")}, env,
        dir + "/output.txt");
    platform_set_cwd(old_cwd);
    ASSERT_GT(pid, 0);

    if (focused_window(x, pid, 30000) == 0) {
        platform_stop_process(pid, 2000);
        FAIL() << "no window took the focus; the program said:\n"
               << pellory_test_read_file(dir + "/output.txt");
    }

    const uint32_t kBlue = 0x0000A5u, kGreen = 0x00FF00u;
    EXPECT_EQ(wait_for_colour(x, pid, kBlue, 20000), kBlue) << "nothing held";
    // The game runs: the window it shows now is the one that keeps the keys.
    ASSERT_NE(focused_window(x, pid, 10000), 0u);
    ASSERT_EQ(x.xdotool({"keydown", "k"}), 0);
    EXPECT_EQ(wait_for_colour(x, pid, kGreen, 10000), kGreen) << "A held";
    ASSERT_EQ(x.xdotool({"keyup", "k"}), 0);
    EXPECT_EQ(wait_for_colour(x, pid, kBlue, 10000), kBlue) << "A released";
    // The default key of A, bound to nothing now, changes nothing.
    ASSERT_EQ(x.xdotool({"keydown", "x"}), 0);
    platform_sleep_ms(500);
    EXPECT_EQ(wait_for_colour(x, pid, kBlue, 0), kBlue) << "an unbound key";
    ASSERT_EQ(x.xdotool({"keyup", "x"}), 0);

    // Ended as the system ends it: SDL turns the signal into a quit, the program leaves cleanly.
    EXPECT_EQ(platform_stop_process(pid, 10000), 0) << pellory_test_read_file(dir + "/output.txt");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
