// Guards what the built-in browser and the save row look like through the OpenGL renderer with
// the shipped fonts: the browser listing a small folder (folders first,
// only matching files, the selected row), and the battery-save row with a password and a save
// file and after a Clear, each compared with a picture a person checked.
#include <filesystem>
#include <fstream>

#include "launcher_screen_fixture.h"
#include "reference/ref_compare.h"
#include "ui_gl_harness.h"

namespace {

namespace fs = std::filesystem;

class PickersGl : public LauncherScreenTest {
   protected:
    void TearDown() override {
        g_picker = BuiltinPicker{};
        ui_pick_set_native(nullptr);
        LauncherScreenTest::TearDown();
    }
    void expect_frame(const char* name, int w, int h, const std::function<void()>& draw) {
        expect_launcher_picture(name, w, h, draw);
    }
    // The save panel in a window of 520 x 200.
    void expect_save_panel(const char* name) {
        expect_frame(name, 520, 200, [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(520, 200));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            panel_save_draw(model.get(), &theme);
            ImGui::End();
        });
    }
};

const LauncherNativePickers kNoNative = {[] { return 0; }, nullptr, nullptr, nullptr};

TEST_F(PickersGl, BrowserOverAFixtureFolder) {
    // The folder is named relative to the working folder, so the picture holds no temp path.
    fs::create_directories("roms/Saves");
    fs::create_directories("roms/hacks");
    for (const char* f : {"roms/Zelda Quest (U).sfc", "roms/alpha.SMC", "roms/beta.sfc", "roms/notes.txt"})
        std::ofstream(f) << "x";
    build();
    choose_rom();
    ui_pick_set_native(&kNoNative);
    request_rom_picker(model.get(), "Select SNES ROM", kSystemProfileSnes.file_patterns,
                       kSystemProfileSnes.file_pattern_count, kSystemProfileSnes.picker_label, false);
    ASSERT_TRUE(g_picker.open);
    std::snprintf(g_picker.dir, sizeof g_picker.dir, "%s", "roms");
    std::snprintf(g_picker.name, sizeof g_picker.name, "%s", "roms/beta.sfc");
    g_picker.focus_name = false;
    // The browser drawn by a window of its own, as the setup wizard hosts it.
    expect_frame("builtin_browser_760x640", 760, 640, [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(760, 640));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_builtin_rom_picker_contents(model.get(), theme, false);
        ImGui::End();
    });
}

TEST_F(PickersGl, SaveRowWithPasswordAndSave) {
    std::ofstream("game.srm") << "save";
    descriptor.sram_path = "game.srm";
    descriptor.password_text_path = "password.txt";
    descriptor.option_text_a = "Password";
    std::ofstream("password.txt") << "3141-5926-5358\n";
    build();
    expect_save_panel("save_row_520x200");
}

// After a Clear the row reads as empty and says, below it, where the cleared save was kept.
TEST_F(PickersGl, SaveRowAfterAClear) {
    std::ofstream("game.srm") << "save";
    descriptor.sram_path = "game.srm";
    build();
    launcher_model_clear_sram(model.get());
    ASSERT_TRUE(fs::exists("game-cleared-1.srm"));
    expect_save_panel("save_row_cleared_520x200");
}

}  // namespace
