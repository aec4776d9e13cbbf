// Guards the whole way from a person's key to the picture: the program plays the pad echo ROM
// in a window on a private X server, and holding the key bound to A on the keyboard turns the
// screen green on the next pictures, releasing it turns it back. Nothing is faked: the keys go
// through the X server to SDL, the keyboard bindings, the runtime, the guest and the renderer.
// The hotkeys go the same way: a state saved with Shift+F1 and loaded later with F1 shows the
// very picture it showed when it was saved, and Pause held down toggles once, not per repeat.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/config.h"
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

// The program started as a person starts it, from a folder of its own with `config` as its
// configuration, on the clock colour ROM; stopped and its folder removed at the end.
class PlayedProgram {
   public:
    PlayedProgram(const PelloryXServer& x, const std::string& tag, const std::string& config) : x_(x) {
        const char* env_program = platform_env_get("PELLORY_PROGRAM");
        const std::string program = env_program && *env_program ? env_program : PELLORY_PROGRAM;
        if (program.empty() || !platform_file_exists(program.c_str())) {
            why_ = "the program is not built";
            return;
        }
        dir_ = pellory_test_temp_dir(tag.c_str());
        const std::string link = dir_ + "/pellory";
        std::filesystem::copy_file(program, link);
        std::filesystem::permissions(link, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        std::ofstream(dir_ + "/config.ini") << config;
        const std::vector<std::string> env =
            environment_with({"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                              "HOME=" + dir_, "PELLORY_NO_LAUNCHER=1", "ASAN_OPTIONS=detect_leaks=0"});
        char old_cwd[4096];
        if (!platform_get_cwd(old_cwd, sizeof old_cwd) || !platform_set_cwd(dir_.c_str())) return;
        pid_ = platform_spawn_process_env({link, "--config", dir_ + "/config.ini", "--no-launcher",
                                           pellory_test_rom_path("host_clock_colour")},
                                          env, dir_ + "/output.txt");
        platform_set_cwd(old_cwd);
        if (pid_ > 0 && focused_window(x, pid_, 30000) == 0) {
            why_ = "no window took the focus; the program said:\n" + output();
            platform_stop_process(pid_, 2000);
            pid_ = -1;
        }
    }
    ~PlayedProgram() {
        if (pid_ > 0) platform_stop_process(pid_, 10000);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    // Empty when the program runs and has the focus.
    const std::string& why_not() const { return why_; }
    bool built() const { return why_ != "the program is not built"; }
    std::string output() const { return pellory_test_read_file(dir_ + "/output.txt"); }
    const std::string& dir() const { return dir_; }

    // Presses and lets go of `keys` ("shift+F1"), then gives the program time to see it.
    void key(const std::string& keys) const {
        EXPECT_EQ(x_.xdotool({"key", "--clearmodifiers", keys}), 0) << keys;
        platform_sleep_ms(400);
    }
    // The colour in the middle of the window now.
    uint32_t colour() const {
        int wx = 0, wy = 0, ww = 0, wh = 0;
        std::vector<uint32_t> shot;
        const uint64_t window = x_.find_window(pid_, 0);
        if (window == 0 || !x_.window_geometry(window, &wx, &wy, &ww, &wh) ||
            !x_.screenshot(wx + ww / 2, wy + wh / 2, 1, 1, &shot))
            return 0xFFFFFFFFu;
        return shot[0];
    }
    // The game stands still: the picture is the same over half a second.
    bool frozen() const {
        const uint32_t a = colour();
        platform_sleep_ms(500);
        return a != 0xFFFFFFFFu && colour() == a;
    }
    // The screenshot files written so far, in the order they were written.
    std::vector<std::string> screenshots() const { return shots_; }
    // Waits up to `timeout_ms` for one more screenshot file; its bytes, empty when none came.
    std::string next_screenshot(int timeout_ms) {
        for (int waited = 0; waited <= timeout_ms; waited += 100) {
            std::vector<std::string> names;
            platform_list_dir((dir_ + "/screenshots").c_str(), &names);
            for (const std::string& n : names) {
                bool known = false;
                for (const std::string& k : shots_) known = known || k == n;
                if (!known) {
                    platform_sleep_ms(300);  // written whole
                    shots_.push_back(n);
                    return pellory_test_read_file(dir_ + "/screenshots/" + n);
                }
            }
            platform_sleep_ms(100);
        }
        return "";
    }
    // Ends the program as the system does; its exit status.
    int stop() {
        const int status = platform_stop_process(pid_, 10000);
        pid_ = -1;
        return status;
    }

   private:
    const PelloryXServer& x_;
    std::string dir_;
    std::string why_;
    int64_t pid_ = -1;
    std::vector<std::string> shots_;
};

// The default configuration with sound off and the given lines after it.
std::string default_config_with(const std::string& extra) {
    std::string text = kDefaultConfigIniContent;
    const std::string on = "EnableAudio = 1";
    text.replace(text.find(on), on.size(), "EnableAudio = 0");
    return text + extra;
}

TEST(HostKeyboard, AStateSavedWithShiftF1AndLoadedWithF1ShowsThePictureOfTheSave) {
    PelloryXServer x;
    if (!x.running()) PELLORY_TEST_NEEDS("no X server could be started: " << x.error());
    if (x.xdotool({"version"}) != 0) PELLORY_TEST_NEEDS("xdotool is not installed");
    // Screenshots need OpenGL; Home asks for one.
    PlayedProgram p(x, "savekeys",
                    default_config_with("[Graphics]\nOutputMethod = OpenGL\n[KeyMap]\nScreenshot = Home\n"));
    if (!p.built()) PELLORY_TEST_NEEDS(p.why_not());
    ASSERT_EQ(p.why_not(), "");
    platform_sleep_ms(1000);

    // Paused, the game stands still: save, ask for a screenshot, and go on; the first picture
    // after the pause is the screenshot of the frame that follows the saved state.
    p.key("shift+p");
    ASSERT_TRUE(p.frozen()) << "Shift+P pauses\n" << p.output();
    p.key("shift+F1");
    p.key("Home");
    p.key("shift+p");
    const std::string at_save = p.next_screenshot(10000);
    ASSERT_FALSE(at_save.empty()) << p.output();
    EXPECT_FALSE(p.frozen()) << "Shift+P again resumes";

    // Time passes: the picture is another one now.
    platform_sleep_ms(1000);
    p.key("Home");
    const std::string later = p.next_screenshot(10000);
    ASSERT_FALSE(later.empty()) << p.output();
    EXPECT_NE(later, at_save) << "the picture changes with time";

    // Load the slot in the same way: the first picture after it is the one after the save.
    p.key("shift+p");
    p.key("F1");
    p.key("Home");
    p.key("shift+p");
    const std::string after_load = p.next_screenshot(10000);
    ASSERT_FALSE(after_load.empty()) << p.output();
    EXPECT_TRUE(after_load == at_save) << "the loaded state shows what the saved one showed";
    const std::string output = p.output();
    EXPECT_NE(output.find("*** Saving slot 0"), std::string::npos) << output;
    EXPECT_NE(output.find("*** Loading slot 0"), std::string::npos) << output;
    EXPECT_EQ(p.stop(), 0) << p.output();
}

TEST(HostKeyboard, HoldingShiftPTogglesPauseOnceWhileHoldingKeypadPlusKeepsRaisingTheVolume) {
    PelloryXServer x;
    if (!x.running()) PELLORY_TEST_NEEDS("no X server could be started: " << x.error());
    if (x.xdotool({"version"}) != 0) PELLORY_TEST_NEEDS("xdotool is not installed");
    std::string config = default_config_with("");
    const std::string full = "Volume = 100";
    config.replace(config.find(full), full.size(), "Volume = 50");
    PlayedProgram p(x, "holdkeys", config);
    if (!p.built()) PELLORY_TEST_NEEDS(p.why_not());
    ASSERT_EQ(p.why_not(), "");
    platform_sleep_ms(1000);
    ASSERT_FALSE(p.frozen()) << "the game runs";

    // Held for two seconds: the system repeats the key many times over.
    ASSERT_EQ(x.xdotool({"keydown", "shift"}), 0);
    ASSERT_EQ(x.xdotool({"keydown", "p"}), 0);
    platform_sleep_ms(2000);
    ASSERT_EQ(x.xdotool({"keyup", "p"}), 0);
    ASSERT_EQ(x.xdotool({"keyup", "shift"}), 0);
    EXPECT_TRUE(p.frozen()) << "paused once, not once per repeat";

    // The volume key held as long steps on through the repeats: proof that they came.
    ASSERT_EQ(x.xdotool({"keydown", "KP_Add"}), 0);
    platform_sleep_ms(2000);
    ASSERT_EQ(x.xdotool({"keyup", "KP_Add"}), 0);
    platform_sleep_ms(300);
    EXPECT_TRUE(p.frozen()) << "still paused";
    ASSERT_EQ(p.stop(), 0) << p.output();
    const std::string saved = pellory_test_read_file(p.dir() + "/config.ini");
    EXPECT_NE(saved.find("Volume = 100"), std::string::npos) << "the volume rose by repeats to its top\n"
                                                             << saved;
}

}  // namespace
