// The SNES settings view (display, audio and hotkeys panels) drawn by the launcher's own loop on a
// real window system, compared with pictures a person checked: two columns at 1280 × 800 (also
// scrolled to the hotkeys) and one column at 900 pixels wide.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imgui_internal.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher_e2e_host.h"
#include "reference/ref_compare.h"
#include "ui_gl_harness.h"

namespace {

namespace fs = std::filesystem;

const char* const kAspects[] = {"4:3", "8:7", "1:1"};
const char* const kRenderers[] = {"SDL", "OpenGL"};

// What the SNES host offers the launcher, as its settings bridge fills the descriptor.
void snes_host(LauncherE2eHost& host) {
    LauncherSystemDescriptor& d = host.descriptor();
    d.title = "Test Quest";
    d.msu1_supported = 1;
    d.msu1_note = "MSU-1 tracks (.pcm) and the .msu file go in this folder.";
    d.frame_blend_offered = 1;
    d.shader_offered = 1;
    d.aspect_labels = kAspects;
    d.aspect_count = 3;
    d.aspect_builtin = 1;
    d.aspect_title = "Display aspect";
    d.run_ahead_offered = 1;
    d.vsync_offered = 1;
    d.renderer_offered = 1;
    d.rewind_offered = 1;
    d.renderer_labels = kRenderers;
    d.renderer_count = 2;
    LauncherSettings& s = host.settings();
    s.window_scale = 3;
    s.volume = 80;
    s.audio_freq = 48000;
    s.vsync_mode = 1;
}

// Runs the launcher on the settings view and compares the 20th frame with `reference`; with
// `to_end` the view is scrolled to its end first, where the hotkeys panel lies.
void settings_picture(int w, int h, const char* reference, bool to_end = false) {
    std::string why;
    if (!LauncherE2eHost::x11_available(&why)) PELLORY_TEST_NEEDS(why);
    std::vector<uint32_t> picture;
    int width = 0, height = 0;
    {
        LauncherE2eHost host;
        snes_host(host);
        // A shader folder of the test's own, with the stored preset in it.
        const std::string shaders = host.dir() + "/shaders";
        fs::create_directories(shaders + "/crt");
        std::ofstream(shaders + "/crt/soft-glow.glslp") << "shaders = 0\n";
        std::ofstream(shaders + "/sharp-bilinear.glsl") << "\n";
        shader_catalogue_set_root(shaders.c_str());
        shader_row_forget();
        const std::string stored = shaders + "/crt/soft-glow.glslp";
        std::snprintf(host.settings().shader_path, sizeof host.settings().shader_path, "%s", stored.c_str());
        std::snprintf(host.settings().msu1_dir, sizeof host.settings().msu1_dir, "%s",
                      "/home/player/games/snes/msu1-packs/test-quest-orchestral-remaster");
        ASSERT_TRUE(host.open(w, h)) << host.error();
        host.model()->view = LAUNCHER_VIEW_SETTINGS;
        host.run([&](LauncherE2eHost& hh, int frame) {
            if (to_end && frame >= 10 && frame < 20) {
                for (ImGuiWindow* window : GImGui->Windows)
                    if (window->Active && window->ScrollMax.y > 0.0f)
                        ImGui::SetScrollY(window, window->ScrollMax.y);
            }
            if (frame == 20) {
                picture = hh.pixels();
                hh.model()->action = LAUNCHER_ACTION_QUIT;
            }
        });
        EXPECT_EQ(host.model()->view, LAUNCHER_VIEW_SETTINGS);
        width = host.platform()->pixel_width;
        height = host.platform()->pixel_height;
        shader_catalogue_set_root(nullptr);
        shader_row_forget();
    }
    ASSERT_FALSE(picture.empty());
    expect_reference(reference, picture, width, height);
}

TEST(LauncherSettingsE2e, TwoColumnsAt1280x800) {
    settings_picture(1280, 800, "launcher_settings_snes_1280x800");
    EXPECT_TRUE(g_settings_two_col);
}

TEST(LauncherSettingsE2e, TwoColumnsScrolledToTheHotkeys) {
    settings_picture(1280, 800, "launcher_settings_snes_hotkeys_1280x800", true);
}

TEST(LauncherSettingsE2e, OneColumnAt900) {
    settings_picture(900, 800, "launcher_settings_snes_900x800");
    EXPECT_FALSE(g_settings_two_col);
}

}  // namespace
