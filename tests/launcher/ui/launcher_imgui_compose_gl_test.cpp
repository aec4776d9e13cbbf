// Guards what the launcher frame looks like through the OpenGL renderer with the shipped fonts:
// header, accent line, body and footer of the dashboard and the settings view, the two
// confirmation dialogs over the dashboard, and the Mods view with its ROM-patch block, each
// compared with a picture a person checked; and the two mod pages over a catalogue.
#include <filesystem>

#include "launcher_screen_fixture.h"
#include "mod_catalogue.h"
#include "reference/ref_compare.h"
#include "ui_gl_harness.h"

namespace {

class ComposeGl : public LauncherScreenTest {
   protected:
    void expect_frame(const char* name, int width = 900, int height = 560) {
        expect_launcher_picture(name, width, height);
    }
};

TEST_F(ComposeGl, Dashboard) {
    LauncherSettings defaults{};
    descriptor.default_settings = &defaults;
    descriptor.credits_text = "Made by the test.";
    build();
    choose_rom();
    expect_frame("launcher_dashboard_900x560");
}

TEST_F(ComposeGl, Settings) {
    LauncherSettings defaults{};
    descriptor.default_settings = &defaults;
    build();
    choose_rom();
    model->view = LAUNCHER_VIEW_SETTINGS;
    expect_frame("launcher_settings_900x560");
}

TEST_F(ComposeGl, SkipLauncherConfirmation) {
    build();
    choose_rom();
    model->skip_confirm_open = 1;
    expect_frame("launcher_skip_confirm_900x560");
}

TEST_F(ComposeGl, RestoreDefaultsConfirmation) {
    LauncherSettings defaults{};
    descriptor.default_settings = &defaults;
    build();
    choose_rom();
    model->view = LAUNCHER_VIEW_SETTINGS;
    model->restore_defaults_confirm = 1;
    expect_frame("launcher_restore_confirm_900x560");
}

TEST_F(ComposeGl, ModsViewWithRomPatch) {
    FakeMods mods;
    mods.failures = {{"broken-pack", "manifest.json: \"id\" is missing"}};
    VantrelLauncherCModProvider provider = mods.full();
    descriptor.mod_provider = &provider;
    descriptor.rom_patches_allowed = 1;
    descriptor.rom_patch_note = "The patch is applied to a copy; your ROM is not changed.";
    build();
    choose_rom();
    model->view = LAUNCHER_VIEW_MODS;
    std::snprintf(model->settings.rom_patch_path, sizeof model->settings.rom_patch_path, "%s",
                  "/home/player/games/patches/a-very-long-folder-name/translation-v1.2.bps");
    model->settings.rom_patch_enabled = 1;
    std::snprintf(model->rom_patch_status, sizeof model->rom_patch_status, "%s", "Patch ready.");
    expect_frame("launcher_mods_patch_900x560");
}

TEST_F(ComposeGl, ModFeaturesPage) {
    FakeMods mods;
    mod_catalogue_fill(mods);
    VantrelLauncherCModProvider provider = mods.table();
    descriptor.mod_provider = &provider;
    build();
    choose_rom();
    model->view = LAUNCHER_VIEW_MODS;
    model->mods_page = 0;
    model->mod_feature_selected = 1;
    std::snprintf(model->mod_error, sizeof model->mod_error, "%s",
                  "Audio Pack not selected. Select it under Files before PLAY.");
    expect_frame("launcher_mod_features_960x720", 960, 720);
}

TEST_F(ComposeGl, ModPackagesPage) {
    FakeMods mods;
    mod_catalogue_fill(mods);
    VantrelLauncherCModProvider provider = mods.table();
    descriptor.mod_provider = &provider;
    build();
    choose_rom();
    model->view = LAUNCHER_VIEW_MODS;
    model->mods_page = 1;
    model->mod_package_selected = 0;
    expect_frame("launcher_mod_packages_960x720", 960, 720);
}

}  // namespace
