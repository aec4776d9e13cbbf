// Guards what the setup screens look like through the OpenGL renderer with the shipped fonts:
// the wizard's toolchain page, its media page with a chosen ROM, the progress dialog at a fixed
// point of its sweep, and the game panel with a verified, an unrecognised and an unchecked ROM
// (a build that names no game), each compared with a picture a person checked.
#include <filesystem>

#include "launcher_screen_fixture.h"
#include "reference/ref_compare.h"
#include "ui_gl_harness.h"

namespace {

int generate_stub(const char*, char*, int, char*, int, LauncherProgressFn, void*) {
    return 1;
}

class SetupGl : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        g_boxart = LauncherTexture{};
        g_verdict_ok = g_verdict_warn = g_verdict_bad = g_verdict_none = LauncherTexture{};
    }
    void expect_frame(const char* name, int w, int h, const std::function<void()>& draw) {
        expect_launcher_picture(name, w, h, draw);
    }
    void expect_wizard(const char* name) {
        expect_frame(name, 900, 700, [this] { draw_setup_wizard_modal(model.get(), theme); });
    }
    void expect_panel(const char* name) {
        expect_frame(name, 440, 760, [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(440, 760));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
            draw_game_panel(model.get(), theme, true);
            ImGui::End();
        });
    }
    // The host of this build's setup: toolchain step, generation on the chosen ROM, rebuild.
    void setup_host() {
        build();
        model->setup_offered = 1;
        model->setup_open = 1;
        model->toolchain_step = 1;
        model->setup_requires_build = 1;
        model->generate_step = 1;
        model->prepare_disc_progress = generate_stub;
        model->rebuild = generate_stub;
        model->rebuild_after_prepare = 1;
        model->generate_title = "2. Generate C sources & rebuild";
        model->generate_button = "Generate & rebuild\xE2\x80\xA6";
        model->generate_help = "Regenerates sources with the local SDK, then rebuilds the game.";
    }
};

TEST_F(SetupGl, ToolchainPage) {
    setup_host();
    model->setup_step = 0;
    model->toolchain_ready = 0;
    model->toolchain_auto_download = 0;
    expect_wizard("setup_toolchain_900x700");
}

TEST_F(SetupGl, MediaPageWithRom) {
    setup_host();
    model->setup_step = 1;
    // A path of the same length on every machine.
    model->rom_selected = 1;
    std::snprintf(model->rom_path, sizeof model->rom_path, "%s", "/home/player/roms/Test Quest (USA).sfc");
    std::snprintf(model->rom_size_text, sizeof model->rom_size_text, "%s", "1.00 MB (8 Mbit)");
    expect_wizard("setup_media_rom_ok_900x700");
}

TEST_F(SetupGl, ProgressDialogMidSweep) {
    setup_host();
    model->job_running = 1;
    model->job_progress = -1.0f;
    model->job_anim = 0.35f;
    std::snprintf(model->job_title, sizeof model->job_title, "%s", "Generating sources\xE2\x80\xA6");
    std::snprintf(model->job_status, sizeof model->job_status, "%s", "Translating bank 3 of 8");
    expect_frame("setup_progress_900x700", 900, 700,
                 [this] { draw_setup_progress_modal(model.get(), theme); });
}

TEST_F(SetupGl, GamePanelVerifiedNotRecognisedAndUnchecked) {
    static const uint8_t kDigest[32] = {};
    descriptor.region_label = "(USA)";
    build();
    choose_rom();
    std::snprintf(model->rom_display_name, sizeof model->rom_display_name, "%s", "game.sfc");
    // The same fallback on every machine, whatever desktop picker it has.
    g_native_picker_failed = true;
    // A build that names no game has nothing to check the ROM against: no verdict.
    expect_panel("game_panel_no_verdict_440x760");
    model->expected_sha256 = kDigest;
    model->expected_sha256_count = 1;
    expect_panel("game_panel_not_recognized_440x760");
    model->rom_sha256_ok = 1;
    expect_panel("game_panel_verified_440x760");
    g_native_picker_failed = false;
}

}  // namespace
