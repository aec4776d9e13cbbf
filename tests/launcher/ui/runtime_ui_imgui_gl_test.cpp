// Guards what the runtime menu looks like through the OpenGL renderer, in the normal and the
// touch layout, over a backdrop of colour bars standing in for the game's picture (so the
// dimming and the window's opacity show): each compared with a picture a person checked.
#include <gtest/gtest.h>

#include <vector>

#include "launcher/runtime_ui.h"
#include "launcher/runtime_ui_host.h"
#include "launcher/ui/runtime_ui_imgui.h"
#include "reference/ref_compare.h"
#include "test_support.h"
#include "ui_gl_harness.h"

namespace {

// Both tests go through one routine, differing only in picture name, display size and flags. It
// starts an offscreen GL harness, builds a fixed list of rows over a fake host, and puts the menu
// model into a known state: open, inside the first section, with a status line and a toast. It
// then draws three frames and compares the last one with the stored picture of that name.
const char* const kFilters[] = {"Nearest", "Bilinear", "Sharp"};

// Eight vertical bars and a white diagonal band, drawn under everything.
void test_backdrop() {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const ImU32 bars[8] = {IM_COL32(255, 255, 255, 255), IM_COL32(255, 255, 0, 255),
                           IM_COL32(0, 255, 255, 255),   IM_COL32(0, 255, 0, 255),
                           IM_COL32(255, 0, 255, 255),   IM_COL32(255, 0, 0, 255),
                           IM_COL32(0, 0, 255, 255),     IM_COL32(0, 0, 0, 255)};
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    // At 900 wide a bar is 112.5 pixels, so bar 1 runs from 112.5 to 225; at 960 it is exactly
    // 120.
    const float w = size.x / 8.0f;
    for (int i = 0; i < 8; ++i) dl->AddRectFilled(ImVec2(i * w, 0), ImVec2((i + 1) * w, size.y), bars[i]);
    dl->AddLine(ImVec2(0, 0), size, IM_COL32(255, 255, 255, 255), 24.0f);
}

void expect_menu(const char* name, int width, int height, uint64_t flags) {
    // Declared before the harness so the variable is set when the harness starts; destruction runs
    // in reverse, so the harness goes first.
    PelloryScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    UiGlHarness gl(width, height);
    ASSERT_TRUE(gl.ready()) << gl.error();

    FakeMenuHost host;
    std::vector<VantrelRuntimeUiItem> items;
    items.push_back(menu_item("video.fullscreen", "Display", VANTREL_RUNTIME_UI_TOGGLE, 0, 1, 1));
    items.push_back(menu_item("video.scale", "Display", VANTREL_RUNTIME_UI_RANGE, 1, 8, 1));
    VantrelRuntimeUiItem filter = menu_item("video.filter", "Display", VANTREL_RUNTIME_UI_CHOICE, 0, 2, 1);
    filter.value_labels = kFilters;
    items.push_back(filter);
    VantrelRuntimeUiItem player = menu_item("net.name", "Display", VANTREL_RUNTIME_UI_TEXT);
    player.help = "Shown to other players";
    items.push_back(player);
    items.push_back(menu_item("video.hdr", "Display", VANTREL_RUNTIME_UI_TOGGLE, 0, 1, 1));
    items.push_back(menu_item("audio.volume", "Audio", VANTREL_RUNTIME_UI_RANGE, 0, 100, 5));
    items.push_back(menu_item("system.reset", "System", VANTREL_RUNTIME_UI_ACTION));
    // These indices follow the push order above, so a row inserted earlier would shift the labels.
    items[0].label = "Fullscreen";
    items[1].label = "Window scale";
    items[2].label = "Filter";
    items[3].label = "Player name";
    items[4].label = "HDR output";
    host.values = {{"video.fullscreen", 1}, {"video.scale", 3}, {"video.filter", 1}, {"video.hdr", 0}};
    host.disabled.insert("video.hdr");
    VantrelRuntimeUiConfig config = host.config(items.data(), items.size());
    config.title = "Pause";
    config.subtitle = "Test Quest";
    config.system_name = "snes";
    config.select_label = "A";
    config.back_label = "B";
    config.flags = flags;
    VantrelRuntimeUi* ui = vantrel_runtime_ui_create(&config);
    ASSERT_NE(ui, nullptr);
    vantrel_runtime_ui_set_backdrop(ui, 0.55f, 0.92f);
    vantrel_runtime_ui_open(ui);
    vantrel_runtime_ui_enter_section(ui, 0);
    // Selects "Window scale", the second row of the section just entered.
    ui->item = 1;
    vantrel_runtime_ui_set_status(ui, "Saved");
    vantrel_runtime_ui_set_toast(ui, "Controller connected", "Player 1: Gamepad");

    auto draw = [&] {
        // ImGui's position for no mouse, so hovering cannot change the selection or highlight a
        // row.
        ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        // Must come before the menu: its dimming goes into the same background draw list and has
        // to land on top of the bars.
        test_backdrop();
        vantrel_runtime_ui_render_imgui(ui);
    };
    gl.frame(draw);
    gl.frame(draw);  // the toast sizes itself to its content from its second frame
    const std::vector<uint32_t> picture = gl.frame(draw);
    // The pixels are already copied into the vector, so the menu can go before the comparison.
    vantrel_runtime_ui_destroy(ui);
    expect_reference(name, picture, gl.width(), gl.height());
}

TEST(RuntimeMenuGl, NormalLayout) {
    expect_menu("runtime_ui_normal_900x560", 900, 560, 0);
}

// Flags value 1 selects the touch layout.
TEST(RuntimeMenuGl, TouchLayout) {
    expect_menu("runtime_ui_touch_960x600", 960, 600, 1);
}

}  // namespace
