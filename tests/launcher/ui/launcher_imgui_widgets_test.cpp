// Guards the launcher's drawn widgets against wrong input handling (a disabled button that still
// reports presses or glows), wrong layout (heading widths, fitted image sizes, scanline counts)
// and broken text (an elided tail or a cut output that starts or ends inside a UTF-8 character).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "launcher/ui/launcher_imgui.h"
#include "ui_harness.h"

namespace {

// Installs a theme for the widgets and puts the previous one back.
class ThemeScope {
   public:
    explicit ThemeScope(const char* name) : m_previous(g_th) {
        launcher_theme_by_name(&m_theme, name);
        g_th = &m_theme;
    }
    ~ThemeScope() { g_th = m_previous; }
    LauncherTheme& theme() { return m_theme; }

   private:
    LauncherTheme m_theme{};
    const LauncherTheme* m_previous;
};

void begin_canvas() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("canvas", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
}

// The alphas (0..255) of the vertices in `list` drawn in `rgb`'s colour.
std::set<int> alphas_of(const ImDrawList* list, const ImVec4& rgb) {
    const ImU32 want = ImGui::ColorConvertFloat4ToU32(ImVec4(rgb.x, rgb.y, rgb.z, 1.0f)) & 0x00FFFFFFu;
    std::set<int> out;
    for (const ImDrawVert& v : list->VtxBuffer)
        if ((v.col & 0x00FFFFFFu) == want) out.insert(static_cast<int>(v.col >> IM_COL32_A_SHIFT));
    return out;
}

int to_byte(float f) {
    return static_cast<int>(f * 255.0f + 0.5f);
}

struct CtaCase {
    const char* name;
    bool enabled;
    bool hover;
};

class NeonCta : public ::testing::TestWithParam<CtaCase> {};

// Presses, hover glow and outline, and fading by the disabled alpha.
TEST_P(NeonCta, PressesGlowAndFading) {
    const CtaCase c = GetParam();
    ThemeScope scope("snes");
    const LauncherTheme& t = scope.theme();
    UiHarness ui;
    int presses = 0;
    const ImDrawList* list = nullptr;
    auto draw = [&] {
        begin_canvas();
        ImGui::SetCursorScreenPos(ImVec2(100, 100));
        if (neon_cta("##play", "Play", ImVec2(160, 48), c.enabled, true)) presses++;
        list = ImGui::GetWindowDrawList();
        ImGui::End();
    };
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = c.hover ? ImVec2(180, 124) : ImVec2(600, 400);
    ui.frame(draw);
    ui.frame();
    const std::set<int> accent = alphas_of(list, t.accent);
    const float fade = c.enabled ? 1.0f : ImGui::GetStyle().DisabledAlpha;
    const bool glows = c.enabled && c.hover;
    const float g = glows ? 0.16f : 0.1f;
    // The innermost glow ring, the outline and the gradient's top, each at its own alpha.
    EXPECT_TRUE(accent.count(to_byte(g * fade))) << "innermost ring";
    EXPECT_TRUE(accent.count(to_byte((glows ? 0.9f : 0.5f) * fade))) << "outline";
    EXPECT_TRUE(accent.count(to_byte(fade))) << "gradient";
    EXPECT_FALSE(accent.count(to_byte((glows ? 0.1f : 0.16f) * fade))) << "the other glow";
    EXPECT_FALSE(accent.count(to_byte((glows ? 0.5f : 0.9f) * fade))) << "the other outline";
    if (!c.enabled) {
        // Nothing of the button reaches full opacity.
        for (const ImDrawVert& v : list->VtxBuffer)
            EXPECT_LE(static_cast<int>(v.col >> IM_COL32_A_SHIFT), 154);
    }
    // A click on it: one press when enabled, none when disabled.
    io.MousePos = ImVec2(180, 124);
    ui.frame();
    io.MouseDown[0] = true;
    ui.frame();
    io.MouseDown[0] = false;
    ui.frame();
    ui.frame();
    EXPECT_EQ(presses, c.enabled ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Widgets, NeonCta,
                         ::testing::Values(CtaCase{"EnabledAtRest", true, false},
                                           CtaCase{"EnabledHovered", true, true},
                                           CtaCase{"DisabledAtRest", false, false},
                                           CtaCase{"DisabledHovered", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The focus ring follows the navigation cursor from one button to the next; the content is
// centred, and without a label or icon nothing but the shape is drawn.
TEST(Widgets, NeonCtaFocusRingAndContent) {
    ThemeScope scope("snes");
    const LauncherTheme& t = scope.theme();
    UiHarness ui;
    int ring[2] = {0, 0};  // focus-coloured vertices of each button
    auto draw = [&] {
        begin_canvas();
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImU32 focus =
            ImGui::ColorConvertFloat4ToU32(ImVec4(t.focus.x, t.focus.y, t.focus.z, 1)) & 0xFFFFFFu;
        const char* ids[2] = {"##first", "##second"};
        const char* labels[2] = {"", "Go"};
        for (int b = 0; b < 2; b++) {
            const int from = list->VtxBuffer.Size;
            ImGui::SetCursorScreenPos(ImVec2(100, 100 + 100 * b));
            neon_cta(ids[b], labels[b], ImVec2(160, 48), true, false);
            ring[b] = 0;
            for (int v = from; v < list->VtxBuffer.Size; v++)
                ring[b] += (list->VtxBuffer[v].col & 0xFFFFFFu) == focus;
        }
        ImGui::End();
    };
    ui.frame(draw);
    ui.frame();
    const std::vector<UiDrawnText> texts = ui.texts();
    ASSERT_EQ(texts.size(), 1u) << "the bare button draws no text";
    EXPECT_EQ(texts[0].text, "Go");
    EXPECT_FLOAT_EQ(texts[0].pos.x, std::floor(100 + (160 - ImGui::CalcTextSize("Go").x) * 0.5f));
    // Down to the second button, up to the first: the ring follows.
    ui.nav(ImGuiNavInput_DpadDown);
    ui.nav(ImGuiNavInput_DpadDown);
    ui.frame();
    EXPECT_EQ(ring[0], 0);
    EXPECT_GT(ring[1], 0);
    ui.nav(ImGuiNavInput_DpadUp);
    ui.frame();
    EXPECT_GT(ring[0], 0);
    EXPECT_EQ(ring[1], 0);
}

TEST(Widgets, EyebrowReservesTrackedCaptionWidth) {
    ThemeScope scope(nullptr);
    UiHarness ui;
    ImVec2 reserved, after;
    float letters = 0;
    auto draw = [&] {
        begin_canvas();
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        eyebrow_tracked("SAVES");
        reserved = ImGui::GetItemRectSize();
        after = ImGui::GetCursorScreenPos();
        letters = 0;
        for (const char* c = "SAVES"; *c; c++) letters += ImGui::CalcTextSize(c, c + 1).x;
        ImGui::End();
    };
    ui.frame(draw);
    EXPECT_FLOAT_EQ(reserved.x, 10.0f + letters + 5 * 2.2f);
    EXPECT_FLOAT_EQ(reserved.x, 10.0f + 5 * 7.0f + 5 * 2.2f);  // the built-in font's 7-pixel letters
    EXPECT_FLOAT_EQ(reserved.y, ImGui::GetTextLineHeight());
    // One line, its item spacing, and the standard spacing after it.
    EXPECT_FLOAT_EQ(after.y, 20 + ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().ItemSpacing.y);
    // Each letter drawn on its own, 2.2 pixels of tracking apart.
    const std::vector<UiDrawnText> texts = ui.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "S");
    EXPECT_FLOAT_EQ(texts[0].pos.x, 30.0f);
    EXPECT_EQ(texts[1].text, "A");
    EXPECT_FLOAT_EQ(texts[1].pos.x, std::floor(30.0f + 7.0f + 2.2f));  // text lands on whole pixels
}

// One scanline every third row of the viewport, on the foreground list, only when the theme
// asks; the background's gradient goes to the background list either way.
TEST(Widgets, CrtBackgroundScanlines) {
    struct Case {
        const char* theme;  // "snes" draws scanlines, "ps" does not
        float height;
        int lines;
    };
    const Case cases[] = {
        {"snes", 300, 100}, {"snes", 301, 101}, {"snes", 3, 1}, {"snes", 0, 0}, {"ps", 300, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.theme) + " " + std::to_string(c.height));
        ThemeScope scope(c.theme);
        UiHarness ui;
        auto count_vertices = [&](float height, int* fg, int* bg) {
            ui.frame([&] {
                draw_crt_background(ImVec2(10, 5), ImVec2(400, height));
                *fg = ImGui::GetForegroundDrawList()->VtxBuffer.Size;
                *bg = ImGui::GetBackgroundDrawList()->VtxBuffer.Size;
            });
        };
        int one_line = 0, fg = 0, bg = 0;
        count_vertices(1, &one_line, &bg);
        count_vertices(c.height, &fg, &bg);
        EXPECT_GT(bg, 0);
        if (c.lines == 0) {
            EXPECT_EQ(fg, 0);
        } else {
            ASSERT_GT(one_line, 0);
            EXPECT_EQ(fg, one_line * c.lines);
        }
    }
}

TEST(Widgets, ElideLeftKeepsTheLongestTailThatFits) {
    ThemeScope scope(nullptr);
    UiHarness ui;  // the built-in font: every character 7 pixels wide, "…" its fallback glyph
    struct Case {
        const char* text;
        float width;
        size_t out_size;
        const char* expected;
    };
    const Case cases[] = {
        {"abc", 21, 64, "abc"},                                    // fits exactly
        {"/home/user/file.txt", 70, 64, "\xE2\x80\xA6/file.txt"},  // "…" and nine characters
        {"/home/user/file.txt", 13, 64, "\xE2\x80\xA6"},           // not even "…" and one character
        {"", 0, 64, ""},
        {"abc", 21, 3, "ab"},  // cut to the buffer
        {"abc", 21, 1, ""},
        // Tails start on characters, never on the continuation bytes of "é" (C3 A9).
        {"x\xC3\xA9\xC3\xA9", 21, 64, "x\xC3\xA9\xC3\xA9"},
        {"x\xC3\xA9\xC3\xA9", 20, 64, "\xE2\x80\xA6\xC3\xA9"},
        // A cut buffer ends before a character it cannot hold whole.
        {"/home/user/file.txt", 70, 6, "\xE2\x80\xA6/f"},
        {"x\xC3\xA9\xC3\xA9", 14, 5, "\xE2\x80\xA6"},
        {"x\xC3\xA9\xC3\xA9", 100, 4, "x\xC3\xA9"},
        {"x\xC3\xA9\xC3\xA9", 100, 3, "x"},
        {"/home/user/file.txt", 13, 3, ""},  // "…" does not fit at all
    };
    ui.frame([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + " width " + std::to_string(c.width) + " size " +
                         std::to_string(c.out_size));
            char out[80];
            std::memset(out, 'Z', sizeof out);
            elide_left(c.text, c.width, out, c.out_size);
            EXPECT_EQ(std::string(out), c.expected);
            EXPECT_LT(std::strlen(out), c.out_size);
            EXPECT_EQ(out[c.out_size], 'Z') << "written past the buffer";
        }
        char untouched = 'Z';
        elide_left("abc", 100, &untouched, 0);
        EXPECT_EQ(untouched, 'Z');
    });
}

TEST(Widgets, ImageFitScalesIntoTheBoxOrReservesIt) {
    struct Case {
        LauncherTexture texture;
        ImVec2 box;
        ImVec2 drawn;
        bool image;
    };
    const Case cases[] = {
        {{5, 100, 50}, {300, 300}, {300, 150}, true},  {{5, 50, 100}, {300, 300}, {150, 300}, true},
        {{5, 600, 300}, {300, 300}, {300, 150}, true},  // reduced as well as enlarged
        {{5, 0, 0}, {300, 300}, {300, 300}, false},    {{0, 100, 50}, {300, 300}, {300, 300}, false},
        {{5, -4, 50}, {120, 80}, {120, 80}, false},
    };
    UiHarness ui;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.texture.id) + " " + std::to_string(c.texture.width) + "x" +
                     std::to_string(c.texture.height));
        ImVec2 size, pos;
        int textured = 0;
        ui.frame([&] {
            begin_canvas();
            ImGui::SetCursorScreenPos(ImVec2(10, 20));
            image_fit(c.texture, c.box.x, c.box.y);
            size = ImGui::GetItemRectSize();
            pos = ImGui::GetItemRectMin();
            for (const ImDrawCmd& cmd : ImGui::GetWindowDrawList()->CmdBuffer)
                if (cmd.TextureId == reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(5)) &&
                    cmd.ElemCount)
                    textured++;
            ImGui::End();
        });
        EXPECT_FLOAT_EQ(size.x, c.drawn.x);
        EXPECT_FLOAT_EQ(size.y, c.drawn.y);
        EXPECT_FLOAT_EQ(pos.x, 10.0f);  // at the cursor, not centred
        EXPECT_FLOAT_EQ(pos.y, 20.0f);
        EXPECT_EQ(textured > 0, c.image);
    }
}

}  // namespace
