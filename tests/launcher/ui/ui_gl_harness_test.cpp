// Guards what the launcher's screens look like through ImGui's OpenGL renderer: a themed window
// compared with the picture a person checked, so a change of colours, metrics, font or renderer
// that alters the picture fails until the new picture is looked at.
#include "ui_gl_harness.h"

#include <gtest/gtest.h>

#include "launcher/ui/runtime_ui_imgui.h"
#include "test_support.h"

namespace {

// The theme's roles on ImGui's style, as the launcher's screens use them.
void style_from_theme(const LauncherTheme& t) {
    ImGuiStyle& s = ImGui::GetStyle();
    s.WindowPadding = ImVec2(t.space_lg, t.space_lg);
    s.FramePadding = ImVec2(t.space_md, t.space_sm);
    s.ItemSpacing = ImVec2(t.space_md, t.space_sm);
    s.FrameRounding = s.GrabRounding = t.radius_sm;
    s.WindowRounding = s.ChildRounding = t.radius_lg;
    s.WindowBorderSize = 1.0f;
    s.Colors[ImGuiCol_WindowBg] = t.bg;
    s.Colors[ImGuiCol_ChildBg] = t.panel;
    s.Colors[ImGuiCol_Border] = t.border;
    s.Colors[ImGuiCol_Text] = t.text;
    s.Colors[ImGuiCol_TextDisabled] = t.text_muted;
    s.Colors[ImGuiCol_FrameBg] = t.control;
    s.Colors[ImGuiCol_FrameBgHovered] = t.control_hover;
    s.Colors[ImGuiCol_Button] = t.control;
    s.Colors[ImGuiCol_ButtonHovered] = t.control_hover;
    s.Colors[ImGuiCol_ButtonActive] = t.accent;
    s.Colors[ImGuiCol_CheckMark] = t.accent;
    s.Colors[ImGuiCol_TableHeaderBg] = t.panel_raised;
    s.Colors[ImGuiCol_TableBorderStrong] = t.border;
    s.Colors[ImGuiCol_TableBorderLight] = t.border;
    s.Colors[ImGuiCol_TableRowBgAlt] = t.panel;
    s.Colors[ImGuiCol_Separator] = t.border;
}

TEST(UiGlHarness, ThemedWindowMatchesItsReferencePicture) {
    PelloryScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    UiGlHarness gl(320, 240);
    ASSERT_TRUE(gl.ready()) << gl.error();
    LauncherTheme theme;
    launcher_theme_by_name(&theme, "snes");
    style_from_theme(theme);
    bool fast = true;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(8, 8));
        ImGui::SetNextWindowSize(ImVec2(304, 224));
        ImGui::Begin("Themed", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextColored(theme.accent_text, "SYSTEM");
        ImGui::TextUnformatted("Ready to play");
        ImGui::Button("Play");
        ImGui::SameLine();
        ImGui::Checkbox("Fast start", &fast);
        if (ImGui::BeginTable("slots", 2, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg)) {
            ImGui::TableSetupColumn("Slot");
            ImGui::TableSetupColumn("Saved");
            ImGui::TableHeadersRow();
            const char* rows[][2] = {{"1", "yesterday"}, {"2", "today"}, {"3", "-"}};
            for (const auto& row : rows) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(row[0]);
                ImGui::TableNextColumn();
                ImGui::TextColored(theme.text_muted, "%s", row[1]);
            }
            ImGui::EndTable();
        }
        ImGui::End();
    };
    gl.frame(draw, theme.bg_mid);  // the table sizes its columns on its first frame
    const std::vector<uint32_t> picture = gl.frame(draw, theme.bg_mid);
    ASSERT_EQ(picture.size(), static_cast<size_t>(gl.width()) * gl.height());
    expect_reference("themed_window_320x240", picture, gl.width(), gl.height());
}

}  // namespace
