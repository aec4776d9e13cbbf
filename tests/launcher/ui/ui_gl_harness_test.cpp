// Guards what the launcher's screens look like through ImGui's OpenGL renderer: a themed window
// compared with the picture a person checked, so a change of colours, metrics, font or renderer
// that alters the picture fails until the new picture is looked at; and pictures of every asked
// size drawn to every edge, also sizes the offscreen display (1024 x 768) would not fit.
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

// A window the launcher would shrink to fit the display came up smaller and grew after; its GL
// surface kept the first size, so the picture had black rows at the top and columns at the right.
TEST(UiGlHarness, PicturesAreTheAskedSizeDrawnToEveryEdge) {
    PelloryScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    struct Case {
        int width, height;
    } const cases[] = {{320, 240}, {960, 720}, {440, 760}, {1280, 800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        UiGlHarness gl(c.width, c.height);
        ASSERT_TRUE(gl.ready()) << gl.error();
        ASSERT_EQ(gl.width(), c.width);
        ASSERT_EQ(gl.height(), c.height);
        // Everything in one colour: the clear colour, and a rectangle over the whole display.
        const auto draw = [] {
            ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), ImGui::GetIO().DisplaySize,
                                                          IM_COL32(0x20, 0x40, 0x80, 0xFF));
        };
        const std::vector<uint32_t> picture =
            gl.frame(draw, ImVec4(0x20 / 255.0f, 0x40 / 255.0f, 0x80 / 255.0f, 1));
        ASSERT_EQ(picture.size(), static_cast<size_t>(c.width) * c.height);
        int wrong = 0, first = -1;
        for (size_t i = 0; i < picture.size(); i++)
            if (picture[i] != 0x204080u) {
                if (first < 0) first = static_cast<int>(i);
                wrong++;
            }
        EXPECT_EQ(wrong, 0) << "first at x " << first % c.width << ", y " << first / c.width << ": "
                            << std::hex << picture[static_cast<size_t>(first < 0 ? 0 : first)];
    }
}

}  // namespace
