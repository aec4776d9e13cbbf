// Guards the display panel: rows shown for capabilities the host does not offer or missing for ones
// it does, the short and full layouts mixed up (the log row in the short one), list rows that do not
// bring an out-of-range value into range, the short layout's VSync checkbox reading adaptive as off,
// a pressable FMV button while antialiasing is off, and an aspect row drawn for an empty list.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher_screen_fixture.h"

namespace {

const char* const kRenderers[] = {"Software", "OpenGL"};
// Changes no settings, so whatever moves after a preset is picked in these tests was written by
// the panel itself.
void apply_preset(int, LauncherSettings*) {}
int detect_preset() {
    return 3;
}

// Draws the video panel alone over a real model. Tests call build(), set capabilities on the
// model, then call panel(), and read the result from the probed texts and items. Capabilities may
// change between panel() calls, because each frame draws from the model as it then stands.
class DisplayPanelTest : public LauncherScreenTest {
   protected:
    // The column flag is a global and the shader row's reset takes no model, so both outlive a
    // test's own model and are put back here. Otherwise one test's layout could leak into the
    // next.
    void TearDown() override {
        g_settings_two_col = true;
        shader_row_forget();
        LauncherScreenTest::TearDown();
    }
    // Three frames (a growing child takes its height from the frame before) of the panel alone.
    void panel(float width = 520, int frames = 3) {
        for (int i = 0; i < frames; ++i)
            ui.frame([=, this] {
                // Position and size apply only to the next Begin, so they are set again in each
                // frame. The fixed 620 height is what the two-column test computes its expected
                // child height from.
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(width, 620));
                ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
                panel_video_draw(model.get(), &theme);
                ImGui::End();
            });
    }
    // Matches drawn text of several kinds: row labels, list previews such as "6x" and notes. It
    // only compares the result with null, so the temporary text list is no problem here.
    bool row(const char* label) const { return ui.drawn(ui.texts(), label) != nullptr; }
};

// Checks each case in both directions: a label in its list must be drawn, and a label from the
// full set that is not in its list must be absent. A new panel row goes unnoticed here until its
// label is added to the full set.
TEST_F(DisplayPanelTest, RowsFollowTheCapabilities) {
    const std::vector<const char*> rows = {
        "Window scale",
        "Window size",
        "Fullscreen",
        "Linear filtering",
        "Enable Log",
        "Renderer",
        "Render thread",
        "Present thread",
        "Smooth motion",
        "Scaling filter",
        "Texture filtering",
        "Supersampling",
        "Dynamic resolution",
        "Lowest resolution",
        "Rewind",
        "Rewind buffer",
        "Frame interpolation",
        "Presentation target",
        "Scanlines",
        "Scanline strength",
        "Graphics preset",
        "VSync",
        "Screen layout",
        "Needs a restart.",
        "Frame blending",
        "Antialiasing",
        "FMV filtering",
        "Screen model",
        "Skip FMVs",
        "Run-ahead",
        "Integer scaling",
        "Affine background smoothing",
        "Perspective textures",
        "HD textures",
        "HD texture pack",
        "Shader",
    };
    const char* const kLayouts[] = {"Single", "Dual"};
    // Each setter runs on the model after build(), and the expected lists assume nothing is left
    // over from the case before. "Enable Log" serves as the mark of the full layout, since no
    // short-layout case lists it.
    const struct {
        const char* name;
        std::function<void(LauncherModel*)> set;
        std::vector<const char*> shown;
    } cases[] = {
        {"nothing offered", [](LauncherModel*) {}, {"Window scale", "Fullscreen", "Linear filtering"}},
        {"rewind: the full layout",
         [](LauncherModel* m) { m->rewind_offered = 1; },
         {"Window scale", "Fullscreen", "Linear filtering", "Enable Log", "Rewind", "Rewind buffer"}},
        {"short layout extras",
         [&](LauncherModel* m) {
             m->sharp_filter_offered = 1;
             m->frame_blend_offered = 1;
             m->integer_scale_offered = 1;
             m->affine_filter_offered = 1;
             m->vsync_offered = 1;
             m->run_ahead_offered = 1;
             m->hdpack_offered = 1;
             m->shader_offered = 1;
             // The model keeps a pointer to this local array, which is why the setter captures by
             // reference. The array has to live until the last case is drawn.
             m->display_layout_labels = kLayouts;
             m->display_layout_count = 2;
         },
         {"Window scale", "Fullscreen", "Scaling filter", "Frame blending", "Integer scaling",
          "Affine background smoothing", "VSync", "Run-ahead", "HD texture pack", "Shader", "Screen layout"}},
        {"render pipeline in the short layout",
         [](LauncherModel* m) {
             // The pipeline rows appear without a switch to the full layout: neither "Renderer"
             // nor "Enable Log" is expected, although a renderer index is set.
             m->render_pipeline_offered = 1;
             m->settings.renderer_index = 1;
         },
         {"Window scale", "Render thread", "Present thread", "Smooth motion", "Fullscreen",
          "Linear filtering"}},
        {"window size and texture filter",
         [](LauncherModel* m) {
             // "Window size" takes the place of "Window scale" here; the two are never expected
             // together.
             m->window_size_offered = 1;
             m->texture_filter_offered = 1;
         },
         {"Window size", "Fullscreen", "Texture filtering", "Enable Log"}},
        {"renderer with its note",
         [](LauncherModel* m) {
             m->renderer_offered = 1;
             m->renderer_note = "Needs a restart.";
         },
         {"Window scale", "Renderer", "Needs a restart.", "Fullscreen", "Linear filtering", "Enable Log"}},
        {"dynamic resolution on OpenGL above native",
         [](LauncherModel* m) {
             // The dynamic resolution row needs the offer, renderer index 1 and an internal
             // resolution above 1. The lowest resolution row also needs the setting switched on.
             m->renderer_offered = 1;
             m->internal_resolution_offered = 1;
             m->dynamic_resolution_offered = 1;
             m->settings.renderer_index = 1;
             m->settings.internal_resolution = 2;
             m->settings.dynamic_resolution = 1;
         },
         {"Window scale", "Renderer", "Supersampling", "Dynamic resolution", "Lowest resolution",
          "Fullscreen", "Linear filtering", "Enable Log"}},
        {"dynamic resolution off: no floor",
         [](LauncherModel* m) {
             // Supersampling is not offered here, so its row is missing, yet the stored internal
             // resolution of 2 still lets the dynamic resolution row appear.
             m->renderer_offered = 1;
             m->dynamic_resolution_offered = 1;
             m->settings.renderer_index = 1;
             m->settings.internal_resolution = 2;
         },
         {"Window scale", "Renderer", "Dynamic resolution", "Fullscreen", "Linear filtering", "Enable Log"}},
        {"dynamic resolution at native: no rows",
         [](LauncherModel* m) {
             m->renderer_offered = 1;
             m->dynamic_resolution_offered = 1;
             m->settings.renderer_index = 1;
             // At 1 both dynamic rows vanish, even though the feature is offered and switched on.
             m->settings.internal_resolution = 1;
             m->settings.dynamic_resolution = 1;
         },
         {"Window scale", "Renderer", "Fullscreen", "Linear filtering", "Enable Log"}},
        {"everything of the full layout",
         [](LauncherModel* m) {
             m->renderer_offered = 1;
             m->settings.renderer_index = 1;
             m->anti_aliasing_offered = 1;
             m->settings.anti_aliasing = 2;
             m->fmv_filter_offered = 1;
             m->screen_kind_offered = 1;
             m->scanlines_offered = 1;
             // The strength row depends on this value and not just on the offer; the presentation
             // target row depends on frame interpolation in the same way.
             m->settings.scanlines = 1;
             m->frame_interp_offered = 1;
             m->settings.frame_interp = 1;
             m->skip_fmv_offered = 1;
             m->perspective_texturing_offered = 1;
             // The same capability is labelled "HD textures" in the full layout and "HD texture
             // pack" in the short one, so a mix-up of layouts fails on both labels.
             m->hdpack_offered = 1;
             m->vsync_offered = 1;
             m->run_ahead_offered = 1;
             m->quality_preset_mask = 0xF;
             m->quality_apply = apply_preset;
         },
         {"Graphics preset", "Window scale", "Renderer", "Fullscreen", "Linear filtering", "Antialiasing",
          "FMV filtering", "Perspective textures", "Screen model", "Scanlines", "Scanline strength",
          "Frame interpolation", "Presentation target", "VSync", "Enable Log", "Skip FMVs", "Run-ahead",
          "HD textures"}},
    };
    for (const auto& c : cases) {
        build();
        c.set(model.get());
        panel();
        for (const char* label : rows) {
            bool expected = false;
            // Going through std::string compares the characters; two equal literals need not share
            // an address.
            for (const char* s : c.shown) expected |= std::string(s) == label;
            EXPECT_EQ(row(label), expected) << c.name << ": " << label;
        }
    }
}

// The values lie past the end of their lists: scale 8 must become 6, fullscreen 7 must become 2
// and run-ahead 9 must become 4.
TEST_F(DisplayPanelTest, ListRowsBringStoredValuesIntoRange) {
    settings.window_scale = 8;
    build();
    model->run_ahead_offered = 1;
    model->settings.window_scale = 8;
    model->settings.fullscreen = 7;
    model->settings.run_ahead = 9;
    // A single frame, because the correction must already be in the model after the first one.
    // That frame shows neither the stored value nor the corrected one: for scale 8, neither "8x"
    // nor "6x".
    panel(520, 1);
    for (const char* preview : {"1x", "2x", "3x", "4x", "5x", "6x", "8x", "Exclusive", "4 frames"})
        EXPECT_FALSE(row(preview)) << preview << " shown for an out-of-range value";
    EXPECT_EQ(model->settings.window_scale, 6);
    EXPECT_EQ(model->settings.fullscreen, 2);
    EXPECT_EQ(model->settings.run_ahead, 4);
    panel();
    EXPECT_TRUE(row("6x"));
    EXPECT_TRUE(row("Exclusive"));

    // Choosing an entry takes its value.
    ASSERT_TRUE(click_text("6x"));
    // The opened list has to be drawn once before its entries can be found and clicked.
    panel(520, 1);
    ASSERT_TRUE(ui.click("3x"));
    EXPECT_EQ(model->settings.window_scale, 3);
}

TEST_F(DisplayPanelTest, ShortLayoutVsyncCheckbox) {
    build();
    model->vsync_offered = 1;
    // Mode 3 is adaptive and mode 2 is off. Unticking the box must store 2, not 0.
    model->settings.vsync_mode = 3;
    panel();
    const UiProbeItem* box = ui.find("##vsync");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->checked) << "adaptive shows as on";
    ASSERT_TRUE(ui.click("##vsync"));
    EXPECT_EQ(model->settings.vsync_mode, 2);
    panel();
    EXPECT_FALSE(ui.find("##vsync")->checked);
    EXPECT_EQ(ui.find("##vsync_mode"), nullptr);

    // The full layout has the three-way list instead.
    model->renderer_offered = 1;
    // The click above left the mode at 2, so it is set to adaptive again for the list to show.
    model->settings.vsync_mode = 3;
    panel();
    EXPECT_EQ(ui.find("##vsync"), nullptr);
    EXPECT_TRUE(row("Adaptive"));
}

// With antialiasing off the button reads "Nearest" whatever is stored, and the stored choice of 3
// survives to come back as "Sharp" once antialiasing is on.
TEST_F(DisplayPanelTest, FmvFilterFollowsAntialiasing) {
    build();
    model->anti_aliasing_offered = 1;
    model->fmv_filter_offered = 1;
    model->settings.fmv_filter = 3;
    model->settings.anti_aliasing = 0;
    panel();
    const UiProbeItem* nearest = ui.find("Nearest");
    ASSERT_NE(nearest, nullptr);
    EXPECT_TRUE(nearest->disabled);
    EXPECT_EQ(ui.hover("Nearest"), "Antialiasing is off, so video is presented with hard pixels.");
    // The click helper succeeds on a disabled item too; the unchanged value below is what proves
    // that the press had no effect.
    ASSERT_TRUE(ui.click("Nearest"));
    EXPECT_EQ(model->settings.fmv_filter, 3);

    model->settings.anti_aliasing = 4;
    ui.move_away();
    panel();
    ASSERT_NE(ui.find("Sharp"), nullptr);
    EXPECT_FALSE(ui.find("Sharp")->disabled);
    ASSERT_TRUE(ui.click("Sharp"));
    // Each press steps to the next filter, here from 3 to 4.
    EXPECT_EQ(model->settings.fmv_filter, 4);
}

TEST_F(DisplayPanelTest, DynamicResolutionFloor) {
    build();
    model->renderer_offered = 1;
    model->dynamic_resolution_offered = 1;
    model->settings.renderer_index = 1;
    model->settings.internal_resolution = 2;
    model->settings.dynamic_resolution = 1;
    // 900 is a line count that matches no entry. The row shows it as "720p" but must not write it
    // back, unlike the list rows that correct their stored value.
    model->settings.quality_values[QUALITY_VALUE_RESOLUTION_FLOOR] = 900;
    panel();
    EXPECT_TRUE(row("720p"));
    EXPECT_EQ(model->settings.quality_values[QUALITY_VALUE_RESOLUTION_FLOOR], 900)
        << "changed without a choice";
    ASSERT_TRUE(click_text("720p"));
    panel(520, 1);
    ASSERT_TRUE(ui.click("1440p"));
    // The setting holds the line count itself, not the position in the list.
    EXPECT_EQ(model->settings.quality_values[QUALITY_VALUE_RESOLUTION_FLOOR], 1440);

    // The checkbox writes the setting itself.
    panel();
    ASSERT_TRUE(ui.click("##dynamic_resolution"));
    EXPECT_EQ(model->settings.dynamic_resolution, 0);
}

// The row needs either a non-null list with at least one entry or a non-zero mask. In the first
// case the count is 3 but the list is null, so trusting the count alone would read through a null
// pointer.
TEST_F(DisplayPanelTest, AspectRow) {
    const char* const aspects[] = {"Native", "Wide"};
    const struct {
        const char* name;
        const char* const* labels;
        int count;
        int mask;
        bool shown;
    } cases[] = {
        {"null list with a count", nullptr, 3, 0, false},
        {"list with no entries", aspects, 0, 0, false},
        {"host list", aspects, 2, 0, true},
        {"built-in choice by mask", nullptr, 0, 2, true},
    };
    for (const auto& c : cases) {
        build();
        model->aspect_labels = c.labels;
        model->aspect_count = c.count;
        model->aspect_mask = c.mask;
        panel();
        EXPECT_EQ(row("Aspect ratio"), c.shown) << c.name;
    }

    build();
    model->aspect_labels = aspects;
    model->aspect_count = 2;
    model->aspect_experimental = 1;
    model->aspect_title = "Display aspect";
    model->aspect_help = "Pick the shape.";
    panel();
    EXPECT_TRUE(row("Display aspect"));
    // Kept in a local so that the tag found in it can still be read further down, for its colour
    // and its position.
    const std::vector<UiDrawnText> texts = ui.texts();
    const UiDrawnText* tag = ui.drawn(texts, "EXPERIMENTAL");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(theme.warn), tag->color);
    // The button shows the current choice, and a press moves to the next one, from entry 0 to
    // entry 1. The part after ## belongs to the item's identity and is not drawn.
    ASSERT_TRUE(ui.click("Native##aspect"));
    EXPECT_EQ(model->settings.display_aspect, 1);
    ImGui::GetIO().MousePos = ImVec2(tag->pos.x + 4, tag->pos.y + 6);
    // Tooltips wait for the pointer to rest, so a single frame over the tag would not be enough.
    ui.frames(60);
    ASSERT_EQ(ui_probe_tooltips().size(), 1u);
    EXPECT_EQ(ui_probe_tooltips()[0], "Pick the shape.");
}

TEST_F(DisplayPanelTest, QualityPresetList) {
    build();
    // Preset n uses bit n - 1, so 0x5 (binary 0101) offers presets 1 and 3 and leaves out Medium,
    // which is 2.
    model->quality_preset_mask = 0x5;  // Low and High
    model->quality_apply = apply_preset;
    model->quality_detect = detect_preset;
    model->quality_detected = 3;
    model->quality_detect_note = "8 cores";
    // Preset 0 stands for the detected choice; the row then names the detected preset and its
    // note.
    model->settings.quality_preset = 0;
    panel();
    EXPECT_TRUE(row("Detected"));
    EXPECT_TRUE(row("Detected High: 8 cores"));
    ASSERT_TRUE(click_text("Detected"));
    panel(520, 1);
    EXPECT_NE(ui.find("Low"), nullptr);
    EXPECT_NE(ui.find("High (detected)"), nullptr);
    EXPECT_EQ(ui.find("Medium"), nullptr);
    ASSERT_TRUE(ui.click("Low"));
    EXPECT_EQ(model->settings.quality_preset, 1);
    EXPECT_EQ(model->settings.quality_preset_base, 1);

    // A covered setting changed by hand turns the preset into Custom.
    model->settings.anti_aliasing = 8;
    panel();
    EXPECT_EQ(model->settings.quality_preset, 5);
    EXPECT_TRUE(row("Custom, based on Low"));
}

TEST_F(DisplayPanelTest, PanelFrameInTwoColumns) {
    build();
    g_settings_two_col = true;
    panel();
    const ImGuiWindow* child = window_named("disp");
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->Flags & ImGuiWindowFlags_NoScrollbar);
    // The child fills the host window: its 620 height less the padding at top and bottom, with no
    // title bar to subtract.
    EXPECT_FLOAT_EQ(child->Size.y, 620.0f - 2.0f * ImGui::GetStyle().WindowPadding.y);

    model->vsync_offered = 1;
    panel();
    // Looked up again after the new frames, since the height is now expected to follow the content
    // instead of filling the host.
    child = window_named("disp");
    ASSERT_NE(child, nullptr);
    EXPECT_LT(child->Size.y, 400.0f) << "a panel with rows grows with its content";
}

}  // namespace
