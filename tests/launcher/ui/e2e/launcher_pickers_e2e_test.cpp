// The built-in file browser on a real window system: the game-file request of a launcher without
// a desktop dialog opens the browser's modal; the folder is typed into its field (xdotool's
// keystrokes and pushed text events) and confirmed with Enter; a file is chosen once by keyboard
// navigation and once by a click of the pointer, and each confirmed choice becomes the model's
// ROM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imgui_internal.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/ui_probe.h"
#include "launcher_e2e_host.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "platform/platform_sdl.h"
#include "platform/platform_time.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

namespace fs = std::filesystem;

const LauncherNativePickers kNoNative = {[] { return 0; }, nullptr, nullptr, nullptr};

// xdotool on the launcher's X server, with an argument vector; -1 when it is not installed.
int xdotool(const LauncherE2eHost& host, const std::vector<std::string>& args) {
    std::string program;
    const char* path = platform_env_get("PATH");
    if (!platform_find_in_path("xdotool", path ? path : "/usr/bin:/bin", &program)) return -1;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform_run_process(argv, host.dir() + "/xdotool.out");
}

void push_text(LauncherE2eHost& host, const std::string& text) {
    // SDL carries at most 31 bytes per text event.
    for (size_t at = 0; at < text.size(); at += 20) {
        PlatformSdlEvent e{};
        e.type = PLATFORM_SDL_EVENT_TEXT_INPUT;
        e.window_id = platform_sdl_get_window_id(host.platform()->window);
        std::snprintf(e.text.text, sizeof e.text.text, "%s", text.substr(at, 20).c_str());
        EXPECT_TRUE(platform_sdl_push_event(&e)) << platform_sdl_get_error();
    }
}

// A click of the X server's pointer on an item the probe reports, over several frames.
struct PointerClick {
    int phase = 0;
    ImVec2 target;
    // True once the click was sent.
    bool step(LauncherE2eHost& h, const char* label) {
        const ImGuiContext& g = *GImGui;
        if (phase == 0) {
            const UiProbeItem* item = ui_probe_find(label);
            if (!item) return false;
            const int px = static_cast<int>(item->center().x), py = static_cast<int>(item->center().y);
            target = ImVec2(static_cast<float>(px), static_cast<float>(py));
            EXPECT_EQ(xdotool(h, {"mousemove", "--sync", std::to_string(px - 1), std::to_string(py - 1)}), 0);
            EXPECT_EQ(xdotool(h, {"mousemove_relative", "--sync", "1", "1"}), 0);
            phase = 1;
            return false;
        }
        if (std::abs(g.IO.MousePos.x - target.x) > 0.5f || std::abs(g.IO.MousePos.y - target.y) > 0.5f)
            return false;
        EXPECT_EQ(xdotool(h, {"click", "1"}), 0);
        phase = 0;
        return true;
    }
};

TEST(LauncherPickersE2e, BrowserTakesATypedFolderAndAFileByKeysAndByPointer) {
    {
        std::string why;
        if (!LauncherE2eHost::x11_available(&why)) PELLORY_TEST_NEEDS(why);
    }
    LauncherE2eHost host;
    if (xdotool(host, {"version"}) != 0) PELLORY_TEST_NEEDS("xdotool is not installed");
    const std::string folder = host.dir() + "/fixture roms";
    fs::create_directories(folder + "/sub");
    fs::copy_file(host.rom_path(), folder + "/alpha.sfc");
    fs::copy_file(host.rom_path(), folder + "/beta.sfc");
    std::ofstream(folder + "/notes.txt") << "not a ROM";
    ASSERT_TRUE(host.open(900, 600)) << host.error();
    ui_pick_set_native(&kNoNative);

    int step = 0;
    // Each step waits for what the X server delivers, which runs at its own pace beside the
    // launcher's frames: for the shared patience, not a number of frames.
    uint64_t since_ms = platform_ticks_ms();
    ImGuiID nav_before = 0;
    bool nav_sent = false;
    PointerClick click;
    const std::string alpha = folder + "/alpha.sfc", beta = folder + "/beta.sfc";
    const int action = host.run([&](LauncherE2eHost& h, int frame) {
        LauncherModel* m = h.model();
        const ImGuiContext& g = *GImGui;
        auto fail = [&](const std::string& why) {
            ADD_FAILURE() << why << " (step " << step << ")";
            m->action = LAUNCHER_ACTION_QUIT;
        };
        auto next = [&] {
            step++;
            since_ms = platform_ticks_ms();
        };
        auto overdue = [&] { return platform_ticks_ms() - since_ms > PELLORY_TEST_PATIENCE_MS; };
        if (!ui_probe_enabled()) ui_probe_enable(true);
        switch (step) {
            case 0: {  // the window on the screen, focused, and the request made
                if (frame < 3) return;
                if (frame == 3) {
                    ASSERT_TRUE(h.move_window(0, 0)) << platform_sdl_get_error();
                }
                int x = -1, y = -1;
                platform_sdl_get_window_position(h.platform()->window, &x, &y);
                if (x != 0 || y != 0) return overdue() ? fail("the window did not move") : void();
                std::string out;
                const std::string log = h.dir() + "/search.out";
                std::string program;
                ASSERT_TRUE(platform_find_in_path("xdotool", platform_env_get("PATH"), &program));
                if (platform_run_process(
                        {program, "search", "--onlyvisible", "--pid", std::to_string(platform_process_id())},
                        log) != 0)
                    return overdue() ? fail("the launcher window is not on the screen") : void();
                out = pellory_test_read_file(log);
                ASSERT_EQ(xdotool(h, {"windowfocus", "--sync",
                                      std::to_string(std::strtoull(out.c_str(), nullptr, 10))}),
                          0);
                request_rom_picker(m, "Select SNES ROM", m->profile->file_patterns,
                                   m->profile->file_pattern_count, m->profile->picker_label, false);
                ASSERT_TRUE(g_picker.open);
                next();
                return;
            }
            case 1:  // a click into the folder field, emptied first
                if (!(platform_sdl_get_window_flags(h.platform()->window) & PLATFORM_SDL_WINDOW_INPUT_FOCUS))
                    return overdue() ? fail("the window never took the focus") : void();
                if (click.phase == 0) g_picker.dir[0] = '\0';
                if (click.step(h, "##builtin_picker_directory"))
                    next();
                else if (overdue())
                    fail("no folder field under the pointer");
                return;
            case 2: {  // the empty field active; the folder is typed in two parts
                const UiProbeItem* field = ui_probe_find("##builtin_picker_directory");
                if (!field || g.ActiveId != field->id)
                    return overdue() ? fail("the field is not active") : void();
                next();
                return;
            }
            case 3:  // the first part from xdotool's keystrokes
                ASSERT_EQ(xdotool(h, {"type", "--delay", "5", folder.substr(0, folder.size() / 2)}), 0);
                next();
                return;
            case 4:  // the rest as text events pushed into the window's queue
                if (std::string(g_picker.dir) != folder.substr(0, folder.size() / 2))
                    return overdue() ? fail(std::string("typed ") + g_picker.dir) : void();
                push_text(h, folder.substr(folder.size() / 2));
                next();
                return;
            case 5:  // Enter once the whole text arrived
                if (std::string(g_picker.dir) != folder)
                    return overdue()
                               ? fail(std::string("the field holds ") + g_picker.dir + ", not " + folder)
                               : void();
                ASSERT_EQ(xdotool(h, {"key", "Return"}), 0);
                next();
                return;
            case 6: {  // the listing of the typed folder; keyboard navigation to alpha.sfc
                if (g.ActiveId != 0 || !ui_probe_find(("##" + alpha).c_str()))
                    return overdue() ? fail("Enter did not leave the field over the new listing") : void();
                EXPECT_STREQ(g_picker.message, "");
                EXPECT_FALSE(ui_probe_find(("##" + folder + "/notes.txt").c_str())) << "filtered out";
                const UiProbeItem* row = ui_probe_find(("##" + alpha).c_str());
                if (g.NavId == row->id) {
                    ASSERT_EQ(xdotool(h, {"key", "space"}), 0);
                    next();
                    return;
                }
                if (overdue()) return fail("keyboard navigation never reached alpha.sfc");
                // One key, then the next once it has landed (the focus moved).
                if (nav_sent && g.NavId == nav_before) return;
                // Down walks the items; on the listing's own window Space enters it.
                const ImGuiWindow* list = nullptr;
                for (const ImGuiWindow* w : g.Windows)
                    if (w->Active && std::strstr(w->Name, "##builtin_picker_entries")) list = w;
                const bool on_child = list && g.NavId == list->ChildId;
                nav_before = g.NavId;
                nav_sent = true;
                ASSERT_EQ(xdotool(h, {"key", on_child ? "space" : "Down"}), 0);
                return;
            }
            case 7:  // the row chosen; confirmed by a click on the primary button
                if (std::string(g_picker.name) != alpha)
                    return overdue() ? fail(std::string("name holds ") + g_picker.name) : void();
                if (click.step(h, "Use selected file")) next();
                return;
            case 8:
                if (std::string(launcher_model_rom_path(m)) != alpha)
                    return overdue() ? fail("the pick did not reach the model") : void();
                EXPECT_FALSE(g_picker.open);
                request_rom_picker(m, "Select SNES ROM", m->profile->file_patterns,
                                   m->profile->file_pattern_count, m->profile->picker_label, false);
                EXPECT_EQ(std::string(g_picker.dir), folder) << "starts in the chosen ROM's folder";
                EXPECT_EQ(std::string(g_picker.name), alpha);
                next();
                return;
            case 9:  // a click on beta.sfc's row
                if (click.step(h, ("##" + beta).c_str()))
                    next();
                else if (overdue())
                    fail("no beta.sfc row");
                return;
            case 10:
                if (std::string(g_picker.name) != beta)
                    return overdue() ? fail(std::string("name holds ") + g_picker.name) : void();
                if (click.step(h, "Use selected file")) next();
                return;
            case 11:
                if (std::string(launcher_model_rom_path(m)) != beta)
                    return overdue() ? fail("the second pick did not reach the model") : void();
                m->action = LAUNCHER_ACTION_QUIT;
                next();
                return;
        }
    });
    ui_probe_enable(false);
    ui_pick_set_native(nullptr);
    g_picker = BuiltinPicker{};
    EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(step, 12);
}

}  // namespace
