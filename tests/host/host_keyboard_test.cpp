// Guards the whole way from a person's key to the picture: the program plays the pad echo ROM
// in a window on a private X server, and holding the key bound to A on the keyboard turns the
// screen green on the next pictures, releasing it turns it back. Nothing is faked: the keys go
// through the X server to SDL, the keyboard bindings, the runtime, the guest and the renderer.
// The hotkeys go the same way: a state saved with Shift+F1 and loaded later with F1 shows the
// very picture it showed when it was saved, and Pause held down toggles once, not per repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/host_commands.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "platform/platform_time.h"
#include "reference/ref_compare.h"
#include "test_support.h"
#include "test_wait.h"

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

// The colour in the middle of the program's window now; 0xFFFFFFFF when it cannot be read.
uint32_t window_colour(const PelloryXServer& x, int64_t pid) {
    int wx = 0, wy = 0, ww = 0, wh = 0;
    std::vector<uint32_t> shot;
    const uint64_t window = x.find_window(pid, 0);
    if (window == 0 || !x.window_geometry(window, &wx, &wy, &ww, &wh) || ww <= 2 || wh <= 2 ||
        !x.screenshot(wx + ww / 2, wy + wh / 2, 1, 1, &shot))
        return 0xFFFFFFFFu;
    return shot[0];
}

// The colour in the middle of the program's window, once it is `want`; the last colour seen
// when it never became that.
uint32_t wait_for_colour(const PelloryXServer& x, int64_t pid, uint32_t want) {
    uint32_t seen = 0xFFFFFFFFu;
    pellory_test_wait_until(
        [&] {
            seen = window_colour(x, pid);
            return seen == want;
        },
        PELLORY_TEST_PATIENCE_MS, 50);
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

    if (focused_window(x, pid, PELLORY_TEST_PATIENCE_MS) == 0) {
        platform_stop_process(pid, 2000);
        FAIL() << "no window took the focus; the program said:\n"
               << pellory_test_read_file(dir + "/output.txt");
    }

    const uint32_t kBlue = 0x0000A5u, kGreen = 0x00FF00u;
    EXPECT_EQ(wait_for_colour(x, pid, kBlue), kBlue) << "nothing held";
    // The game runs: the window it shows now is the one that keeps the keys.
    ASSERT_NE(focused_window(x, pid, PELLORY_TEST_PATIENCE_MS), 0u);
    ASSERT_EQ(x.xdotool({"keydown", "k"}), 0);
    EXPECT_EQ(wait_for_colour(x, pid, kGreen), kGreen) << "A held";
    ASSERT_EQ(x.xdotool({"keyup", "k"}), 0);
    EXPECT_EQ(wait_for_colour(x, pid, kBlue), kBlue) << "A released";
    // The default key of A, bound to nothing now, changes nothing: held down while K goes down
    // and up again, the picture still turns back once K is up. K's release comes after X's key
    // in the window's queue, so the program has seen X by then.
    ASSERT_EQ(x.xdotool({"keydown", "x"}), 0);
    ASSERT_EQ(x.xdotool({"keydown", "k"}), 0);
    EXPECT_EQ(wait_for_colour(x, pid, kGreen), kGreen) << "A held beside the unbound key";
    ASSERT_EQ(x.xdotool({"keyup", "k"}), 0);
    EXPECT_EQ(wait_for_colour(x, pid, kBlue), kBlue) << "the unbound key holds A";
    ASSERT_EQ(x.xdotool({"keyup", "x"}), 0);

    // Ended as the system ends it: SDL turns the signal into a quit, the program leaves cleanly.
    EXPECT_EQ(platform_stop_process(pid, PELLORY_TEST_PATIENCE_MS), 0)
        << pellory_test_read_file(dir + "/output.txt");
}

// The program started as a person starts it, from a folder of its own with `config` as its
// configuration, on the clock colour ROM (or with `args` in its place), with `env` over the
// environment; stopped and its folder removed at the end.
class PlayedProgram {
   public:
    PlayedProgram(const PelloryXServer& x, const std::string& tag, const std::string& config,
                  const std::vector<std::string>& env = {}, std::vector<std::string> args = {})
        : x_(x) {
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
        std::vector<std::string> changes = {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11",
                                            "SDL_AUDIODRIVER=dummy",  "HOME=" + dir_,
                                            "PELLORY_NO_LAUNCHER=1",  "ASAN_OPTIONS=detect_leaks=0"};
        for (const std::string& e : env) {
            const std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(changes,
                          [&](const std::string& c) { return c.compare(0, name.size(), name) == 0; });
            changes.push_back(e);
        }
        if (args.empty()) args = {"--no-launcher", pellory_test_rom_path("host_clock_colour")};
        std::vector<std::string> argv = {link, "--config", dir_ + "/config.ini"};
        argv.insert(argv.end(), args.begin(), args.end());
        char old_cwd[4096];
        if (!platform_get_cwd(old_cwd, sizeof old_cwd) || !platform_set_cwd(dir_.c_str())) return;
        pid_ = platform_spawn_process_env(argv, environment_with(changes), dir_ + "/output.txt");
        platform_set_cwd(old_cwd);
        if (pid_ > 0 && focused_window(x, pid_, PELLORY_TEST_PATIENCE_MS) == 0) {
            why_ = "no window took the focus; the program said:\n" + output();
            platform_stop_process(pid_, 2000);
            pid_ = -1;
        }
    }
    ~PlayedProgram() {
        if (pid_ > 0) platform_stop_process(pid_, PELLORY_TEST_PATIENCE_MS);
    }
    // Empty when the program runs and has the focus.
    const std::string& why_not() const { return why_; }
    bool built() const { return why_ != "the program is not built"; }
    std::string output() const { return pellory_test_read_file(dir_ + "/output.txt"); }
    const std::string& dir() const { return dir_; }
    int64_t pid() const { return pid_; }

    // Presses and lets go of `keys` ("shift+F1"). The program sees keys in the order they are
    // pressed.
    void key(const std::string& keys) const {
        EXPECT_EQ(x_.xdotool({"key", "--clearmodifiers", keys}), 0) << keys;
    }
    // Asks for a screenshot with the Home key. The program drops a request that comes less than
    // its limit after the last one it took: the last one's file was seen, so the program took it
    // before that, and waiting the limit from then is enough on any clock.
    void screenshot_key() const {
        if (shot_seen_ms_ != 0) {
            const uint64_t due =
                shot_seen_ms_ + static_cast<uint64_t>(HOST_SCREENSHOT_INTERVAL_SECONDS * 1000) + 50;
            while (platform_ticks_ms() < due) platform_sleep_ms(10);
        }
        key("Home");
    }
    // The colour in the middle of the window now.
    uint32_t colour() const { return window_colour(x_, pid_); }
    // How many of the program's breadcrumb lines so far read `text`.
    size_t breadcrumbs(const std::string& text) const {
        const std::string out = output(), line = "] " + text + "\n";
        size_t n = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) n++;
        return n;
    }
    // The window's pixels showing the frame's pixels x0..x1-1, y0..y1-1 of its 256 × 224 (the
    // default window's 4:3 picture fills it; nearest-neighbour scaling, so only window pixels
    // wholly inside the range are taken). Empty when the window cannot be read.
    struct Region {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        int count(uint32_t rgb) const { return static_cast<int>(std::count(px.begin(), px.end(), rgb)); }
        // Every pixel the on-screen display's opaque box or its white text.
        bool osd_box() const {
            return !px.empty() && count(kOsdBox) + count(kOsdText) == w * h && count(kOsdText) > 0;
        }
    };
    static constexpr uint32_t kOsdBox = 0x202020u, kOsdText = 0xFFFFFFu;
    Region frame_region(int x0, int y0, int x1, int y1) const {
        Region r;
        int wx = 0, wy = 0, ww = 0, wh = 0;
        const uint64_t window = x_.find_window(pid_, 0);
        if (window == 0 || !x_.window_geometry(window, &wx, &wy, &ww, &wh) || ww * 3 != wh * 4) return r;
        const int X0 = (x0 * ww + 255) / 256, X1 = x1 * ww / 256;
        const int Y0 = (y0 * wh + 223) / 224, Y1 = y1 * wh / 224;
        if (!x_.screenshot(wx + X0, wy + Y0, X1 - X0, Y1 - Y0, &r.px)) return r;
        r.w = X1 - X0;
        r.h = Y1 - Y0;
        return r;
    }
    // Waits up to `timeout_ms` for the region to show the display's box (or, with `shown`
    // false, no longer to); the last region read.
    Region wait_for_box(int x0, int y0, int x1, int y1, bool shown,
                        int timeout_ms = PELLORY_TEST_PATIENCE_MS) const {
        Region r;
        pellory_test_wait_until(
            [&] {
                r = frame_region(x0, y0, x1, y1);
                return !r.px.empty() && r.osd_box() == shown;
            },
            timeout_ms, 50);
        return r;
    }
    // Waits until the program has left `count` breadcrumbs reading `text`.
    bool wait_for_breadcrumbs(const std::string& text, size_t count = 1) const {
        return pellory_test_wait_until([&] { return breadcrumbs(text) >= count; }, PELLORY_TEST_PATIENCE_MS,
                                       20);
    }
    // The game stands still: the same picture twice, half a second apart. A game that never
    // stands still fails when the patience runs out; a slow machine only makes it pass sooner.
    bool frozen() const {
        uint32_t last = colour();
        return pellory_test_wait_until(
            [&] {
                const uint32_t now = colour();
                const bool same = now != 0xFFFFFFFFu && now == last;
                last = now;
                return same;
            },
            PELLORY_TEST_PATIENCE_MS, 500);
    }
    // The game runs: the picture changes.
    bool running() const {
        const uint32_t first = colour();
        return pellory_test_wait_until(
            [&] {
                const uint32_t now = colour();
                return now != 0xFFFFFFFFu && first != 0xFFFFFFFFu && now != first;
            },
            PELLORY_TEST_PATIENCE_MS, 20);
    }
    // Waits for one more screenshot file, written whole (the program writes it under a hidden
    // temporary name and renames it); its bytes, empty when none came.
    std::string next_screenshot() {
        std::string name;
        pellory_test_wait_until(
            [&] {
                std::vector<std::string> names;
                platform_list_dir((dir_ + "/screenshots").c_str(), &names);
                for (const std::string& n : names) {
                    bool known = n.empty() || n[0] == '.';
                    for (const std::string& k : shots_) known = known || k == n;
                    if (!known) name = n;
                }
                return !name.empty();
            },
            PELLORY_TEST_PATIENCE_MS, 50);
        if (name.empty()) return "";
        shot_seen_ms_ = platform_ticks_ms();
        shots_.push_back(name);
        return pellory_test_read_file(dir_ + "/screenshots/" + name);
    }
    // Ends the program as the system does; its exit status.
    int stop() {
        const int status = platform_stop_process(pid_, PELLORY_TEST_PATIENCE_MS);
        pid_ = -1;
        return status;
    }

   private:
    const PelloryXServer& x_;
    std::string dir_;
    std::string why_;
    int64_t pid_ = -1;
    std::vector<std::string> shots_;
    uint64_t shot_seen_ms_ = 0;
};

// The frame rows of the display's box: one line of text, or two.
constexpr int kOneLineBottom = 13, kTwoLinesBottom = 22;
// The frame column just inside the right edge of the display's box around `text` (the box is
// 16 pixels a character and 8 more, at half size in the frame, from column 2).
int box_right(const std::string& text) {
    return 2 + static_cast<int>(text.size()) * 8 + 4 - 1;
}

std::string reference(const char* name) {
    return std::string(PELLORY_TEST_SOURCE_DIR) + "/host/reference/" + name + ".png";
}

// Two window screenshots (32-bit BMP, rows bottom to top) that show the same picture outside the
// top quarter, where the display's messages are.
bool same_picture_below_the_display(const std::string& a, const std::string& b) {
    if (a.size() < 54 || a.size() != b.size() || a.compare(0, 54, b, 0, 54) != 0) return false;
    uint32_t w = 0, h = 0;
    std::memcpy(&w, a.data() + 18, 4);
    std::memcpy(&h, a.data() + 22, 4);
    const size_t bytes = static_cast<size_t>(h - h / 4) * w * 4;
    return a.size() >= 54 + bytes && a.compare(54, bytes, b, 54, bytes) == 0;
}

// The colour in the middle of a window screenshot (32-bit BMP, blue first), as 0xRRGGBB.
uint32_t bmp_middle(const std::string& bmp) {
    if (bmp.size() < 54) return 0xFFFFFFFFu;
    uint32_t w = 0, h = 0;
    std::memcpy(&w, bmp.data() + 18, 4);
    std::memcpy(&h, bmp.data() + 22, 4);
    const size_t at = 54 + (static_cast<size_t>(h - 1 - h / 2) * w + w / 2) * 4;
    if (bmp.size() < at + 3) return 0xFFFFFFFFu;
    const auto* p = reinterpret_cast<const uint8_t*>(bmp.data() + at);
    return static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
}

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
    ASSERT_TRUE(p.running()) << "the game runs\n" << p.output();

    // Paused, the game stands still and says so: save, ask for a screenshot, and go on; the first
    // picture after the pause is the screenshot of the frame that follows the saved state.
    p.key("shift+p");
    ASSERT_TRUE(p.wait_for_breadcrumbs("paused")) << p.output();
    ASSERT_TRUE(p.frozen()) << "Shift+P pauses\n" << p.output();
    const auto paused = p.wait_for_box(3, 3, box_right("Paused"), kOneLineBottom, true);
    EXPECT_TRUE(paused.osd_box()) << "\"Paused\" on the picture";
    EXPECT_EQ(ref_check_picture(paused.px, paused.w, paused.h, reference("osd_paused"), "../host-shots",
                                "osd_paused"),
              "");
    // The save says so on the screen (it was silent) and leaves the slot's picture for the menu.
    p.key("shift+F1");
    const auto saved = p.wait_for_box(3, 3, box_right("Slot 0 saved"), kTwoLinesBottom, true);
    EXPECT_TRUE(saved.osd_box()) << "the save's message under \"Paused\"";
    EXPECT_EQ(ref_check_picture(saved.px, saved.w, saved.h, reference("osd_paused_slot_saved"),
                                "../host-shots", "osd_paused_slot_saved"),
              "");
    auto thumbnails = [&] {
        std::vector<std::string> names;
        platform_list_dir((p.dir() + "/saves").c_str(), &names);
        return std::count_if(names.begin(), names.end(),
                             [](const std::string& n) { return n.size() > 6 && n.ends_with(".thumb"); });
    };
    pellory_test_wait_until([&] { return thumbnails() > 0; }, PELLORY_TEST_PATIENCE_MS, 50);
    EXPECT_EQ(thumbnails(), 1) << "the slot's thumbnail\n" << p.output();
    // The message going away is presented again with the picture that stands still, and a
    // screenshot asked for before that would be of that picture: the message is let go first,
    // so the next presentation is the first frame after the pause.
    EXPECT_FALSE(p.wait_for_box(3, 3, box_right("Slot 0 saved"), kTwoLinesBottom, false).osd_box())
        << "the save's message goes after two seconds";
    p.screenshot_key();
    p.key("shift+p");
    const std::string at_save = p.next_screenshot();
    ASSERT_FALSE(at_save.empty()) << p.output();
    ASSERT_TRUE(p.wait_for_breadcrumbs("resumed")) << p.output();
    EXPECT_TRUE(p.running()) << "Shift+P again resumes";

    // Time passes: the picture is another one now.
    p.screenshot_key();
    const std::string later = p.next_screenshot();
    ASSERT_FALSE(later.empty()) << p.output();
    EXPECT_FALSE(same_picture_below_the_display(later, at_save)) << "the picture changes with time";

    // Loading while paused shows the loaded state at once (the old picture used to stay until
    // the game went on): the picture of the frame after the save, which the game then shows.
    p.key("shift+p");
    ASSERT_TRUE(p.wait_for_breadcrumbs("paused", 2)) << p.output();
    p.key("F1");
    // The message lasts two seconds of the program's clock: the picture and the message are
    // looked for together, the message first, so that a slow look cannot outlast it.
    const uint32_t after_save = bmp_middle(at_save);
    uint32_t shown = 0xFFFFFFFFu;
    PlayedProgram::Region loaded;
    pellory_test_wait_until(
        [&] {
            loaded = p.frame_region(3, 3, box_right("Slot 0 loaded"), kTwoLinesBottom);
            if (loaded.px.empty() || !loaded.osd_box()) return false;
            shown = p.colour();
            return shown == after_save;
        },
        PELLORY_TEST_PATIENCE_MS, 20);
    EXPECT_EQ(shown, after_save) << "the loaded picture while paused";
    EXPECT_TRUE(loaded.osd_box()) << "the load's message";
    EXPECT_EQ(ref_check_picture(loaded.px, loaded.w, loaded.h, reference("osd_paused_slot_loaded"),
                                "../host-shots", "osd_paused_slot_loaded"),
              "");
    p.screenshot_key();
    p.key("shift+p");
    const std::string after_load = p.next_screenshot();
    ASSERT_FALSE(after_load.empty()) << p.output();
    // The messages differ; the game's picture is the one after the save.
    EXPECT_TRUE(same_picture_below_the_display(after_load, at_save))
        << "the loaded state shows what the saved one showed";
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
    ASSERT_TRUE(p.running()) << "the game runs";

    // The volume key held steps on through the X server's repeats until it reaches its top:
    // proof that they come. Ten steps of 5 take it from 50 to 100.
    const uint64_t held_at = platform_ticks_ms();
    ASSERT_EQ(x.xdotool({"keydown", "KP_Add"}), 0);
    const bool topped = p.wait_for_breadcrumbs("volume 100");
    const uint64_t ten_steps_ms = platform_ticks_ms() - held_at;
    ASSERT_EQ(x.xdotool({"keyup", "KP_Add"}), 0);
    ASSERT_TRUE(topped) << "the volume rose by repeats to its top\n" << p.output();
    EXPECT_EQ(p.breadcrumbs("volume 55"), 1u) << "one step per press and repeat";

    // Shift+P held twice as long as those ten steps took, so that this server under this load
    // repeats it more often still: the game pauses once, not once per repeat.
    ASSERT_EQ(x.xdotool({"keydown", "shift"}), 0);
    ASSERT_EQ(x.xdotool({"keydown", "p"}), 0);
    ASSERT_TRUE(p.wait_for_breadcrumbs("paused")) << "Shift+P pauses\n" << p.output();
    platform_sleep_ms(static_cast<uint32_t>(2 * ten_steps_ms));
    ASSERT_EQ(x.xdotool({"keyup", "p"}), 0);
    ASSERT_EQ(x.xdotool({"keyup", "shift"}), 0);
    EXPECT_TRUE(p.frozen()) << "still paused";
    // Pressed again, it resumes: by then every repeat before it has been seen.
    p.key("shift+p");
    ASSERT_TRUE(p.wait_for_breadcrumbs("resumed")) << p.output();
    EXPECT_EQ(p.breadcrumbs("paused"), 1u) << "paused once, not once per repeat\n" << p.output();
    EXPECT_EQ(p.breadcrumbs("resumed"), 1u) << p.output();
    EXPECT_TRUE(p.running()) << "Shift+P resumes";
    ASSERT_EQ(p.stop(), 0) << p.output();
    const std::string saved = pellory_test_read_file(p.dir() + "/config.ini");
    EXPECT_NE(saved.find("Volume = 100"), std::string::npos) << saved;
}

// Holding Tab runs the game at turbo speed with "TURBO" on the picture (there was no marker, and
// every frame was presented); letting go ends both.
TEST(HostKeyboard, HoldingTabShowsTheTurboMarkerUntilItIsReleased) {
    PelloryXServer x;
    if (!x.running()) PELLORY_TEST_NEEDS("no X server could be started: " << x.error());
    if (x.xdotool({"version"}) != 0) PELLORY_TEST_NEEDS("xdotool is not installed");
    PlayedProgram p(x, "turbo", default_config_with(""));
    if (!p.built()) PELLORY_TEST_NEEDS(p.why_not());
    ASSERT_EQ(p.why_not(), "");
    ASSERT_EQ(x.xdotool({"keydown", "Tab"}), 0);
    const auto marker = p.wait_for_box(3, 3, box_right("TURBO"), kOneLineBottom, true);
    EXPECT_TRUE(marker.osd_box()) << "the marker while Tab is held";
    EXPECT_EQ(ref_check_picture(marker.px, marker.w, marker.h, reference("osd_turbo"), "../host-shots",
                                "osd_turbo"),
              "");
    ASSERT_EQ(x.xdotool({"keyup", "Tab"}), 0);
    EXPECT_FALSE(p.wait_for_box(3, 3, box_right("TURBO"), kOneLineBottom, false).osd_box())
        << "the marker after Tab is let go";
    EXPECT_TRUE(p.running()) << "the game goes on";
    EXPECT_EQ(p.stop(), 0) << p.output();
}

// The volume bar shows at every volume, also at 100% where Keypad + cannot raise it further: a full
// white level in its track, right of the middle of the picture; and also while the game is paused
// (nothing was presented then, so the bar never came).
TEST(HostKeyboard, KeypadPlusAtFullVolumeShowsAFullBarAlsoWhilePaused) {
    PelloryXServer x;
    if (!x.running()) PELLORY_TEST_NEEDS("no X server could be started: " << x.error());
    if (x.xdotool({"version"}) != 0) PELLORY_TEST_NEEDS("xdotool is not installed");
    PlayedProgram p(x, "volume", default_config_with(""));  // Volume = 100
    if (!p.built()) PELLORY_TEST_NEEDS(p.why_not());
    ASSERT_EQ(p.why_not(), "");
    // The bar's track: frame columns 235-242 and rows 76-135, white up to the top at 100%.
    auto full_track = [&] {
        const auto track = p.frame_region(236, 77, 242, 135);
        return !track.px.empty() && track.count(PlayedProgram::kOsdText) == track.w * track.h;
    };
    EXPECT_FALSE(full_track()) << "no bar before the key";
    // Held, the key repeats and keeps the bar up while it is looked for.
    auto bar_while_held = [&] {
        EXPECT_EQ(x.xdotool({"keydown", "KP_Add"}), 0);
        const bool shown = pellory_test_wait_until(full_track, PELLORY_TEST_PATIENCE_MS, 50);
        EXPECT_EQ(x.xdotool({"keyup", "KP_Add"}), 0);
        return shown;
    };
    EXPECT_TRUE(bar_while_held()) << "the bar at 100%\n" << p.output();
    p.key("shift+p");
    ASSERT_TRUE(p.frozen()) << "paused";
    pellory_test_wait_until([&] { return !full_track(); }, PELLORY_TEST_PATIENCE_MS, 50);
    EXPECT_FALSE(full_track()) << "the bar went";
    EXPECT_TRUE(bar_while_held()) << "the bar while paused\n" << p.output();
    EXPECT_EQ(p.stop(), 0) << p.output();
}

// Without a sound device the game plays silently and says so, on the picture and at once on the
// terminal (it used to end with exit code 1 as its window appeared).
TEST(HostKeyboard, WithoutASoundDeviceTheGamePlaysAndSaysSo) {
    PelloryXServer x;
    if (!x.running()) PELLORY_TEST_NEEDS("no X server could be started: " << x.error());
    if (x.xdotool({"version"}) != 0) PELLORY_TEST_NEEDS("xdotool is not installed");
    const std::string nowhere = pellory_test_temp_dir("nosound") + "/no/such/folder/out.raw";
    PlayedProgram p(x, "nosound", kDefaultConfigIniContent,
                    {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + nowhere});
    if (!p.built()) PELLORY_TEST_NEEDS(p.why_not());
    ASSERT_EQ(p.why_not(), "");
    // The whole message, up to the right edge of its box, fits on the picture (a longer one was
    // cut off at the picture's edge).
    const std::string message = "No sound device: silent play";
    const auto shown = p.wait_for_box(3, 3, box_right(message), kOneLineBottom, true);
    EXPECT_TRUE(shown.osd_box()) << "the message on the picture\n" << p.output();
    EXPECT_EQ(ref_check_picture(shown.px, shown.w, shown.h, reference("osd_no_sound"), "../host-shots",
                                "osd_no_sound"),
              "");
    EXPECT_TRUE(p.running()) << "the game plays";
    EXPECT_NE(p.output().find("No sound device could be opened"), std::string::npos)
        << "the terminal's line, while the program runs\n"
        << p.output();
    EXPECT_EQ(p.stop(), 0) << p.output();
}

// The launcher's title, "<game> — Launcher", reaches the window system as UTF-8 also for a user
// without a locale (the program never set one, and the title bar read "Pellory â").
TEST(HostKeyboard, TheLauncherTitleReachesTheWindowSystemAsUtf8) {
    PelloryXServer x;
    if (!x.running()) PELLORY_TEST_NEEDS("no X server could be started: " << x.error());
    if (x.xdotool({"version"}) != 0) PELLORY_TEST_NEEDS("xdotool is not installed");
    std::string xprop;
    const char* path = platform_env_get("PATH");
    if (!platform_find_in_path("xprop", path ? path : "", &xprop))
        PELLORY_TEST_NEEDS("xprop is not installed");
    PlayedProgram p(x, "title", default_config_with(""),
                    {"LANG=", "LC_ALL=", "LC_CTYPE=", "PELLORY_NO_LAUNCHER="}, {"--launcher"});
    if (!p.built()) PELLORY_TEST_NEEDS(p.why_not());
    ASSERT_EQ(p.why_not(), "");
    const uint64_t window = x.find_window(p.pid(), PELLORY_TEST_PATIENCE_MS);
    ASSERT_NE(window, 0u);
    const std::string out = p.dir() + "/xprop.txt";
    ASSERT_EQ(platform_run_process_env({xprop, "-id", std::to_string(window), "_NET_WM_NAME"},
                                       environment_with({"DISPLAY=" + x.display()}), out),
              0);
    EXPECT_EQ(pellory_test_read_file(out), "_NET_WM_NAME(UTF8_STRING) = \"Pellory \xE2\x80\x94 Launcher\"\n");
    p.stop();
}

}  // namespace
