// Guards what the Assist Tools page looks like through the OpenGL renderer with the shipped fonts:
// the switch, the host's description, the speed slider and a PlayStation shortcut table with a
// single-button binding, a chord and an unbound slot, compared with a picture a person checked.
#include <cstring>
#include <filesystem>

#include "launcher_screen_fixture.h"
#include "reference/ref_compare.h"
#include "ui_gl_harness.h"

namespace {

class AssistGl : public LauncherScreenTest {};

TEST_F(AssistGl, AssistToolsPage) {
    PelloryScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    const std::string lato = asset("../assets/fonts/LatoLatin-Regular.ttf");
    const std::string symbols = asset("../assets/fonts/NotoSansSymbols2-Regular.ttf");
    if (!std::filesystem::is_regular_file(lato) || !std::filesystem::is_regular_file(symbols))
        PELLORY_TEST_NEEDS("the build copied no fonts (fonts-lato, fonts-noto-core)");

    static const char* const actions[] = {"Turbo", "Slow motion", "Level select"};
    static const int32_t keys[LAUNCHER_ASSIST_ACTIONS] = {58, 59, 0};  // F1, F2, unbound
    static const int32_t pads[LAUNCHER_ASSIST_ACTIONS] = {10, 1000 + (1 << 9) + (1 << 10), 0};
    descriptor.console_name = "PlayStation";
    descriptor.bindings_in_settings = 1;
    descriptor.assist_controls = 1;
    descriptor.assist_action_labels = actions;
    descriptor.assist_action_count = 3;
    descriptor.assist_default_keys = keys;
    descriptor.assist_default_pads = pads;
    descriptor.fast_forward_min = 2;
    descriptor.fast_forward_max = 8;
    build();
    model->settings.assist_option = 1;
    model->settings.fast_forward_speed = 4;
    // Player 1 on a connected gamepad, so the controller column shows.
    model->settings.player_source[0] = 2;
    model->pad_id[0] = 3;
    g_pads[0] = LauncherGamepadInfo{};
    g_pads[0].id = 3;
    g_pad_count = 1;

    UiGlHarness gl(760, 640);
    ASSERT_TRUE(gl.ready()) << gl.error();
    const LauncherTheme* previous = g_th;
    g_th = &theme;
    apply_scale(theme, 1, lato.c_str(), "", symbols.c_str(), "");
    auto draw = [&] {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        draw_crt_background(vp->Pos, vp->Size);
        ImGui::SetNextWindowPos(vp->Pos);
        ImGui::SetNextWindowSize(vp->Size);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        draw_assist_tools(model.get(), theme);
        ImGui::End();
    };
    gl.frame(draw, theme.bg);
    gl.frame(draw, theme.bg);  // the page's child takes its content's height from the second frame
    const std::vector<uint32_t> picture = gl.frame(draw, theme.bg);
    g_th = previous;
    g_pad_count = 0;
    std::memset(g_pads, 0, sizeof g_pads);
    platform_set_cwd(m_saved_cwd.c_str());
    expect_reference("launcher_assist_760x640", picture, gl.width(), gl.height());
}

}  // namespace
