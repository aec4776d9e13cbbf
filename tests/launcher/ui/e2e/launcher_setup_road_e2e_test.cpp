// The first-run setup of the program itself on a real window system: `pellory --launcher` in a
// temp install whose project root holds the code-generation host's stand-in generator and a
// stand-in game source; the machine's cmake, compiler and Python serve as the toolchain, so the
// media page opens at once. The ROM is picked in the built-in browser inside the wizard by
// typing its path (xdotool), generation and rebuild run, and the launcher ends with the relaunch
// action: the rebuild helper builds the stand-in and starts it with --launcher. Widgets are found
// by label through the launcher's item probe file, and each step waits for what the launcher
// shows, never for a while.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "test_support.h"
#include "test_wait.h"

#ifndef PELLORY_PROGRAM
#define PELLORY_PROGRAM ""
#endif

namespace {

namespace fs = std::filesystem;

// One widget of the launcher's item probe file (ZID_PROBE_FILE): its id, its rectangle in
// window coordinates, whether it is disabled, its label.
struct ProbedItem {
    unsigned id = 0;
    long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool disabled = false;
    std::string label;
};

// The probe file's record of the frame drawn last: the items holding the keyboard and the
// pointer, and every item.
struct ProbedFrame {
    unsigned active = 0, hovered = 0;
    std::vector<ProbedItem> items;
    // The item labelled `label` (whole, or the part shown before "##"), or null.
    const ProbedItem* find(const std::string& label) const {
        for (const ProbedItem& item : items)
            if (item.label == label || item.label.substr(0, item.label.find("##")) == label) return &item;
        return nullptr;
    }
};

ProbedFrame read_probe(const std::string& path) {
    ProbedFrame frame;
    const std::vector<std::string> lines = pellory_test_split(pellory_test_read_file(path), '\n');
    if (lines.empty() ||
        std::sscanf(lines[0].c_str(), "active %x hovered %x", &frame.active, &frame.hovered) != 2)
        return frame;
    for (size_t i = 1; i < lines.size(); i++) {
        ProbedItem item;
        int disabled = 0, used = 0;
        if (std::sscanf(lines[i].c_str(), "%x %ld %ld %ld %ld %d %n", &item.id, &item.x0, &item.y0, &item.x1,
                        &item.y1, &disabled, &used) < 6 ||
            used == 0)
            continue;
        item.disabled = disabled != 0;
        item.label = lines[i].substr(static_cast<size_t>(used));
        frame.items.push_back(item);
    }
    return frame;
}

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
    ProbedFrame probe() const { return read_probe(m_probe); }
    // Where the window lies on the screen now; false when xdotool cannot tell.
    bool window_origin(long* x, long* y) {
        std::string geometry;
        if (xdotool({"getwindowgeometry", "--shell", std::to_string(m_window)}, &geometry) != 0) return false;
        const size_t xs = geometry.find("\nX="), ys = geometry.find("\nY=");
        if (xs == std::string::npos || ys == std::string::npos) return false;
        *x = std::atol(geometry.c_str() + xs + 3);
        *y = std::atol(geometry.c_str() + ys + 3);
        return true;
    }
    // Waits until the probe shows `label` enabled and the launcher has the pointer over it, and
    // clicks it. The pointer follows the item while it is not hovered: the layout may still
    // change, and the window may still be moved after it first shows.
    ::testing::AssertionResult click(const std::string& label) {
        long px = -1, py = -1;
        const bool hovered = pellory_test_wait_until(
            [&] {
                const ProbedFrame frame = probe();
                const ProbedItem* item = frame.find(label);
                if (!item || item->disabled) return false;
                if (frame.hovered == item->id) return true;
                long wx = 0, wy = 0;
                if (!window_origin(&wx, &wy)) return false;
                const long x = wx + (item->x0 + item->x1) / 2, y = wy + (item->y0 + item->y1) / 2;
                if (x != px || y != py) {
                    xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
                    px = x;
                    py = y;
                }
                return false;
            },
            PELLORY_TEST_PATIENCE_MS, 20);
        if (!hovered)
            return ::testing::AssertionFailure() << "no enabled \"" << label << "\" under the pointer at "
                                                 << px << "," << py << "; the probe says:\n"
                                                 << pellory_test_read_file(m_probe) << "\nthe program said:\n"
                                                 << pellory_test_read_file(m_dir + "/output.txt");
        if (xdotool({"click", "1"}) != 0) return ::testing::AssertionFailure() << "xdotool could not click";
        return ::testing::AssertionSuccess();
    }
    std::string m_dir, m_probe;
    uint64_t m_window = 0;
};

TEST_F(SetupRoad, TheRomTypedIntoTheWizardsBrowserIsGeneratedRebuiltAndRelaunched) {
    const char* display = platform_env_get("DISPLAY");
    if (!display || !*display) PELLORY_TEST_NEEDS("needs a DISPLAY (run under tests/xvfb_exec.sh)");
    const std::string program = PELLORY_PROGRAM;
    if (program.empty() || !fs::exists(program)) PELLORY_TEST_NEEDS("the program is not built");
    if (xdotool({"version"}) != 0) PELLORY_TEST_NEEDS("xdotool is not installed");
    const char* path = platform_env_get("PATH");
    std::string found;
    for (const char* tool : {"cmake", "cc", "python3"})
        if (!platform_find_in_path(tool, path ? path : "", &found)) PELLORY_TEST_NEEDS("no " << tool);

    m_dir = pellory_test_temp_dir("setup road");
    m_probe = m_dir + "/probe.txt";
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
    env.insert(env.end(),
               {"HOME=" + m_dir, "PELLORY_PROJECT_ROOT=" + root, "SDL_VIDEODRIVER=x11",
                "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0", "ZID_PROBE_FILE=" + m_probe});
    const int64_t pid =
        platform_spawn_process_env({bin + "/pellory", "--launcher"}, env, m_dir + "/output.txt");
    ASSERT_GT(pid, 0);
    auto stop = [&] { platform_stop_process(pid, 2000); };

    // The window, focused.
    pellory_test_wait_until(
        [&] {
            std::string out;
            if (xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}, &out) == 0)
                m_window = std::strtoull(out.c_str(), nullptr, 10);
            return m_window != 0 || platform_wait_process(pid, 0) >= 0;
        },
        PELLORY_TEST_PATIENCE_MS, 200);
    if (m_window == 0) {
        stop();
        FAIL() << "no window; the program said:\n" << pellory_test_read_file(m_dir + "/output.txt");
    }
    ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(m_window)}), 0);

    // The wizard's media page: "Browse ROM", then the File field of the browser that took the
    // page's place, once it has the keyboard.
    ASSERT_TRUE(click("Browse ROM##setup"));
    ASSERT_TRUE(pellory_test_wait_until([&] {
        const ProbedFrame f = probe();
        const ProbedItem* field = f.find("##builtin_picker_selected");
        return field && f.active == field->id;
    })) << "the browser's File field never took the keyboard";
    ASSERT_EQ(xdotool({"type", "--delay", "20", rom}), 0);
    // The pointer's move is seen after the typed keys, which X delivers first.
    ASSERT_TRUE(click("Use selected file"));
    // Enabled once the ROM row is OK.
    ASSERT_TRUE(click("Generate & rebuild\xE2\x80\xA6##setup_generate"));

    // Generation and rebuild in the progress dialog, then the relaunch: the helper builds the
    // stand-in and starts it from the root.
    const int status = platform_wait_process(pid, 4 * PELLORY_TEST_PATIENCE_MS);
    if (status < 0) stop();
    const std::string output = pellory_test_read_file(m_dir + "/output.txt");
    ASSERT_NE(output.find("launcher: action=3 rom=" + rom), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(root + "/src/gen/dispatch_v2.c"));
    // The stand-in writes its record line by line; the hand-off line is its last.
    const std::string record = root + "/rebuilt_record.txt";
    ASSERT_TRUE(pellory_test_wait_until(
        [&] {
            const std::string text = pellory_test_read_file(record);
            return text.find("handoff=") != std::string::npos && text.back() == '\n';
        },
        4 * PELLORY_TEST_PATIENCE_MS, 100))
        << pellory_test_read_file(root + "/build/pellory_rebuild.log");
    EXPECT_EQ(pellory_test_read_file(record), "arg=--launcher\ncwd=" + root + "\nhandoff=\n");
}

}  // namespace
