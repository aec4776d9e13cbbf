// Guards what the launcher's own widgets look like through the OpenGL renderer: call-to-action
// buttons, eyebrow headings, the CRT background, an elided path, the shipped fonts with merged
// symbols and a flag sprite in the font atlas, compared with a picture a person checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "emoji_sprite_fixture.h"
#include "launcher/ui/launcher_imgui.h"
#include "reference/ref_compare.h"
#include "test_support.h"
#include "ui_gl_harness.h"

namespace {

// A flag sheet of 26 × 26 cells of 12 × 8 pixels: black everywhere except the cell of "FR",
// which holds three upright stripes.
std::string write_flag_sheet(const std::string& dir) {
    constexpr int kCellW = 12, kCellH = 8;
    const uint32_t w = 26 * kCellW, h = 26 * kCellH;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, 0);
    const int row = 'F' - 'A', col = 'R' - 'A';
    const uint32_t stripes[3] = {0x0055A4, 0xFFFFFF, 0xEF4135};
    for (int y = 0; y < kCellH; y++)
        for (int x = 0; x < kCellW; x++)
            pixels[static_cast<size_t>(row * kCellH + y) * w + col * kCellW + x] = stripes[x / 4];
    const std::string path = dir + "/flags.png";
    return ref_write_png(path, pixels, w, h) ? path : "";
}

// The test's flag sheet and theme go with it.
class WidgetsGl : public ::testing::Test {
   protected:
    void TearDown() override {
        vantrel_emoji_flags_unload();
        g_th = m_theme;
    }
    const LauncherTheme* m_theme = g_th;
};

TEST_F(WidgetsGl, WidgetsMatchTheirReferencePicture) {
    PelloryScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    const std::string lato = asset("../assets/fonts/LatoLatin-Regular.ttf");
    const std::string symbols = asset("../assets/fonts/NotoSansSymbols2-Regular.ttf");
    if (!std::filesystem::is_regular_file(lato) || !std::filesystem::is_regular_file(symbols))
        PELLORY_TEST_NEEDS("the build copied no fonts (fonts-lato, fonts-noto-core)");
    UiGlHarness gl(480, 320);
    ASSERT_TRUE(gl.ready()) << gl.error();

    EmojiSpriteScope sprites(0);
    g_emoji_rasterize = vantrel_emoji_render;  // the flag comes from the sheet, not a colour font
    const std::string sheet = write_flag_sheet(pellory_test_temp_dir("widgets_gl"));
    ASSERT_EQ(vantrel_emoji_flags_load(sheet.c_str()), 1);

    LauncherTheme theme;
    launcher_theme_by_name(&theme, "snes");
    g_th = &theme;
    const std::string emoji_font = asset("../assets/fonts/OpenMoji-black-glyf.ttf");  // not shipped
    apply_scale(theme, 1, lato.c_str(), "", symbols.c_str(), emoji_font.c_str());
    const std::string host = "Host: " + utf8_of(0x1F1EB) + utf8_of(0x1F1F7) + " Lyon";
    char shown[64];
    emoji_display(host.c_str(), shown, sizeof shown);
    ASSERT_EQ(std::string(shown), "Host: " + utf8_of(kEmojiSpriteBase) + " Lyon");
    ASSERT_TRUE(g_emoji_atlas_dirty);
    apply_scale(theme, 1, lato.c_str(), "", symbols.c_str(), emoji_font.c_str());

    char path[128];
    auto draw = [&] {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        draw_crt_background(vp->Pos, vp->Size);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(vp->Size);
        ImGui::Begin("widgets", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        eyebrow_tracked("PLAY");
        neon_cta("##play", "Play", ImVec2(130, 44), true, true);
        ImGui::SameLine(0, 24);
        neon_cta("##host", "Host", ImVec2(110, 44), false, false);
        ImGui::SameLine(0, 24);
        neon_cta("##match", "Match", ImVec2(110, 44), true, false);
        ImGui::SetItemDefaultFocus();
        ImGui::Dummy(ImVec2(0, 6));
        eyebrow_tracked("SAVES");
        elide_left("/home/player/games/pellory/saves/slot-1.srm", 230, path, sizeof path);
        ImGui::TextUnformatted(path);
        ImGui::TextUnformatted(
            "Caf\xC3\xA9 \xE2\x80\x93 ready\xE2\x80\xA6 \xE2\x99\x94 \xE2\x99\x95 \xE2\xAC\x9F \xE2\xAC\xA2");
        ImGui::TextUnformatted(shown);
        ImGui::End();
    };
    gl.frame(draw, theme.bg);  // the navigation cursor settles on the default item
    gl.frame(draw, theme.bg);
    const std::vector<uint32_t> picture = gl.frame(draw, theme.bg);
    ASSERT_EQ(picture.size(), static_cast<size_t>(gl.width()) * gl.height());
    expect_reference("widgets", picture, gl.width(), gl.height());
    // A rebuild between frames, once the renderer has its texture, replaces that texture: the
    // next frame is the same picture.
    const ImTextureID before = ImGui::GetIO().Fonts->TexID;
    apply_scale(theme, 1, lato.c_str(), "", symbols.c_str(), emoji_font.c_str());
    EXPECT_NE(ImGui::GetIO().Fonts->TexID, nullptr);
    EXPECT_NE(before, nullptr);
    EXPECT_EQ(gl.frame(draw, theme.bg), picture);
}

}  // namespace
