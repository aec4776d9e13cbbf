// Guards the runtime menu drawn under ImGui: window and sidebar sizes that drift from the layout
// rules, a backdrop alpha that wraps when the host's dim is above 1, text read past an
// unterminated field, rows whose values say the wrong thing, clicks and taps that do not reach
// the model, a text edit that stores on Escape, and a status line that never goes away.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "imgui_internal.h"
#include "launcher/runtime_ui.h"
#include "launcher/runtime_ui_host.h"
#include "launcher/ui/runtime_ui_imgui.h"
#include "ui_harness.h"

namespace {

const char* const kModes[] = {"Native", "Wide", "Tall"};
const int32_t kModeValues[] = {0, 5, 9};

// Two sections: "Display" with one row of each kind and "Audio" with one range.
std::vector<VantrelRuntimeUiItem> menu_items() {
    std::vector<VantrelRuntimeUiItem> items;
    items.push_back(menu_item("video.fullscreen", "Display", VANTREL_RUNTIME_UI_TOGGLE, 0, 1, 1));
    items.push_back(menu_item("video.scale", "Display", VANTREL_RUNTIME_UI_RANGE, 1, 8, 1));
    VantrelRuntimeUiItem mode = menu_item("video.mode", "Display", VANTREL_RUNTIME_UI_CHOICE, 0, 9, 1);
    mode.value_labels = kModes;
    mode.value_count = 3;
    mode.values = kModeValues;
    items.push_back(mode);
    items.push_back(menu_item("input.gyro_sensitivity", "Display", VANTREL_RUNTIME_UI_RANGE, 25, 400, 25));
    items.push_back(menu_item("system.reset", "Display", VANTREL_RUNTIME_UI_ACTION));
    VantrelRuntimeUiItem name = menu_item("net.name", "Display", VANTREL_RUNTIME_UI_TEXT);
    name.help = "Shown to other players";
    items.push_back(name);
    items.push_back(menu_item("video.refused", "Display", VANTREL_RUNTIME_UI_RANGE, 0, 10, 1));
    items.push_back(menu_item("audio.volume", "Audio", VANTREL_RUNTIME_UI_RANGE, 0, 100, 5));
    return items;
}

class RuntimeMenuImGuiTest : public ::testing::Test {
   protected:
    void make(uint64_t flags = 0) {
        items = menu_items();
        host.values["video.fullscreen"] = 0;
        host.values["video.scale"] = 3;
        host.values["video.mode"] = 5;
        host.values["input.gyro_sensitivity"] = 150;
        host.values["audio.volume"] = 50;
        host.refuse_get.insert("video.refused");
        VantrelRuntimeUiConfig c = host.config(items.data(), items.size());
        c.title = "Pause";
        c.subtitle = "Test Quest";
        c.flags = flags;
        ui = vantrel_runtime_ui_create(&c);
        ASSERT_NE(ui, nullptr);
        vantrel_runtime_ui_set_backdrop(ui, 0.5f, 1.0f);
    }
    void TearDown() override { vantrel_runtime_ui_destroy(ui); }

    std::function<void()> draw() {
        return [this] { vantrel_runtime_ui_render_imgui(ui); };
    }
    void frames(UiHarness& h, int n) {
        for (int i = 0; i < n; ++i) h.frame(draw());
    }
    static const ImGuiWindow* window(const char* name) {
        for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (!w->Active) continue;
            const std::string n = w->Name;
            if (n == name || n.find(std::string("/") + name + "_") != std::string::npos) return w;
        }
        return nullptr;
    }
    // The rows of the current section, top to bottom.
    static std::vector<UiProbeItem> rows() {
        std::vector<UiProbeItem> out;
        for (const UiProbeItem& item : ui_probe_items())
            if (item.label == "##row") out.push_back(item);
        return out;
    }
    static std::vector<std::string> texts(const UiHarness& h) {
        std::vector<std::string> out;
        for (const UiDrawnText& t : h.texts()) out.push_back(t.text);
        return out;
    }
    static bool drew(const UiHarness& h, const std::string& text) {
        for (const std::string& t : texts(h))
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
    // Presses and releases at `pos`, then moves the pointer away; the menu is drawn throughout.
    void click_at(UiHarness& h, ImVec2 pos) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = pos;
        h.frame(draw());
        io.MouseDown[0] = true;
        h.frame(draw());
        io.MouseDown[0] = false;
        h.frame(draw());
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        h.frame(draw());
    }
    // Opens the menu inside the "Display" section with the pointer off every row.
    void open_in_display(UiHarness& h) {
        vantrel_runtime_ui_open(ui);
        vantrel_runtime_ui_enter_section(ui, 0);
        ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        frames(h, 2);
    }

    FakeMenuHost host;
    std::vector<VantrelRuntimeUiItem> items;
    VantrelRuntimeUi* ui = nullptr;
};

TEST_F(RuntimeMenuImGuiTest, NormalLayoutSizesAndColumns) {
    make();
    struct Case {
        ImVec2 display;
        ImVec2 window;
        bool two_columns;
    } cases[] = {
        {{1280, 720}, {780, 672}, true},
        {{600, 480}, {552, 432}, false},
        {{688, 400}, {640, 352}, true},  // exactly the two-column width
        {{687, 400}, {639, 352}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.display.x) + " x " + std::to_string(c.display.y));
        UiHarness h(c.display);
        vantrel_runtime_ui_open(ui);
        frames(h, 2);
        const ImGuiWindow* w = window("##vantrel-runtime-ui");
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->Size.x, c.window.x);
        EXPECT_FLOAT_EQ(w->Size.y, c.window.y);
        EXPECT_FLOAT_EQ(w->Pos.x, (c.display.x - c.window.x) / 2);
        EXPECT_EQ(window("##sections") != nullptr, c.two_columns);
        EXPECT_EQ(window("##items") != nullptr, c.two_columns);
        EXPECT_EQ(window("##content") != nullptr, !c.two_columns);
        if (c.two_columns) {
            EXPECT_FLOAT_EQ(window("##sections")->Size.x, 190.0f);
        }
        EXPECT_TRUE(drew(h, "Select  Select"));
        EXPECT_TRUE(drew(h, "Back  Back"));
        EXPECT_TRUE(drew(h, "D-pad / Arrows  Navigate"));
        vantrel_runtime_ui_close(ui);
    }
}

TEST_F(RuntimeMenuImGuiTest, TouchLayoutScalesToTheDisplay) {
    make(1);
    UiHarness h(ImVec2(1920, 1080));
    open_in_display(h);
    const ImGuiWindow* w = window("##vantrel-runtime-ui");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Pos.x, 27.0f);
    EXPECT_FLOAT_EQ(w->Pos.y, 27.0f);
    EXPECT_FLOAT_EQ(w->Size.x, 1866.0f);
    EXPECT_FLOAT_EQ(w->Size.y, 1026.0f);
    ASSERT_NE(window("##sections"), nullptr);
    EXPECT_FLOAT_EQ(window("##sections")->Size.x, 373.0f);  // 373.2, floored as ImGui sizes children
    // Rows are 92 high (44 scaled by 92 / 44), plus the scaled small space with help text; a
    // selectable's box also covers the item spacing (the scaled small space) around it.
    const float sm = 8.0f * 92.0f / 44.0f;
    const std::vector<UiProbeItem> r = rows();  // the last row lies below the visible part
    ASSERT_GE(r.size(), 6u);
    EXPECT_NEAR(r[0].max.y - r[0].min.y, 92.0f + sm, 0.01f);
    EXPECT_NEAR(r[5].max.y - r[5].min.y, 92.0f + 2.0f * sm, 0.01f);
    // Text 1080 × 0.036 = 38.88 pixels high: the built-in 13-pixel font scaled by 2.99.
    EXPECT_NEAR(w->FontWindowScale, 38.88f / 13.0f, 0.01f);
    EXPECT_TRUE(drew(h, "Tap a section or setting"));
    const UiProbeItem* resume = ui_probe_find("Resume");
    ASSERT_NE(resume, nullptr);
    EXPECT_FLOAT_EQ(resume->max.x - resume->min.x, 320.0f);
    // Range buttons: max(76, 0.9 × 92) wide.
    const UiProbeItem* plus = ui_probe_find("+");
    ASSERT_NE(plus, nullptr);
    EXPECT_NEAR(plus->max.x - plus->min.x, 82.8f, 0.01f);
}

TEST_F(RuntimeMenuImGuiTest, WhatIsDrawnWhenClosedOrWithoutArea) {
    make();
    {
        UiHarness h(ImVec2(0, 0));
        vantrel_runtime_ui_open(ui);
        vantrel_runtime_ui_set_toast(ui, "Saved", "Slot 1");
        h.frame(draw());
        EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 0);
    }
    UiHarness h(ImVec2(640, 480));
    vantrel_runtime_ui_close(ui);
    vantrel_runtime_ui_set_toast(ui, "", "");
    h.frame(draw());
    EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 0);

    vantrel_runtime_ui_set_toast(ui, "Saved", "Slot 1\nto disk");
    frames(h, 2);
    EXPECT_EQ(window("##vantrel-runtime-ui"), nullptr);
    EXPECT_NE(window("##vantrel-runtime-ui-toast"), nullptr);
    EXPECT_TRUE(drew(h, "Saved"));
    EXPECT_TRUE(drew(h, "to disk"));
    EXPECT_TRUE(ImGui::GetBackgroundDrawList()->VtxBuffer.empty());

    // The toast stays in front of the open menu.
    vantrel_runtime_ui_open(ui);
    frames(h, 2);
    const ImVector<ImGuiWindow*>& order = ImGui::GetCurrentContext()->Windows;
    int menu = -1, toast = -1;
    for (int i = 0; i < order.Size; ++i) {
        if (std::strcmp(order[i]->Name, "##vantrel-runtime-ui") == 0) menu = i;
        if (std::strcmp(order[i]->Name, "##vantrel-runtime-ui-toast") == 0) toast = i;
    }
    ASSERT_GE(menu, 0);
    EXPECT_GT(toast, menu);
}

TEST_F(RuntimeMenuImGuiTest, BackdropAndOpacityStayInRange) {
    make();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float dim, opacity;
        int backdrop_alpha;  // -1: no backdrop drawn
        int window_alpha;
    } cases[] = {
        {0.5f, 1.0f, 128, 250}, {1.7f, 1.7f, 255, 250},  // round(255 × 1.7) would spill out of the alpha byte
        {-0.3f, -2.0f, -1, 0},  {nan, nan, -1, 0},      {1.0f, 0.5f, 255, 125},
    };
    UiHarness h(ImVec2(800, 600));
    vantrel_runtime_ui_open(ui);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dim) + " / " + std::to_string(c.opacity));
        ui->backdrop_dim = c.dim;  // as a host may write them, past the setter's clamp
        ui->opacity = c.opacity;
        h.frame(draw());
        const ImVector<ImDrawVert>& back = ImGui::GetBackgroundDrawList()->VtxBuffer;
        if (c.backdrop_alpha < 0) {
            EXPECT_TRUE(back.empty());
        } else {
            ASSERT_FALSE(back.empty());
            EXPECT_EQ(back[0].col, IM_COL32(0, 0, 0, c.backdrop_alpha));
        }
        const ImGuiWindow* w = window("##vantrel-runtime-ui");
        ASSERT_NE(w, nullptr);
        if (c.window_alpha == 0) continue;  // a clear background draws nothing to look at
        ASSERT_FALSE(w->DrawList->VtxBuffer.empty());
        EXPECT_EQ(static_cast<int>(w->DrawList->VtxBuffer[0].col >> IM_COL32_A_SHIFT), c.window_alpha);
    }
}

TEST_F(RuntimeMenuImGuiTest, ValueTexts) {
    make();
    host.texts["net.name"] = "";
    UiHarness h(ImVec2(1280, 720));
    open_in_display(h);
    const std::vector<std::string> shown = texts(h);
    for (const char* want : {"Off", "3", "Wide", "1.50x", "OPEN", "(not set)", "Unavailable",
                             "Shown to other players", "video.fullscreen"}) {
        EXPECT_TRUE(drew(h, want)) << want;
    }
    // A choice value outside its labels, and a text row with a text.
    host.values["video.mode"] = 7;
    host.values["video.fullscreen"] = 1;
    host.texts["net.name"] = "Rin";
    frames(h, 1);
    EXPECT_FALSE(drew(h, "Wide"));
    EXPECT_TRUE(drew(h, "On"));
    EXPECT_TRUE(drew(h, "Rin"));
    EXPECT_FALSE(drew(h, "(not set)"));
    int unavailable = 0;
    for (const std::string& t : texts(h)) unavailable += t == "Unavailable";
    EXPECT_EQ(unavailable, 2);
}

TEST_F(RuntimeMenuImGuiTest, StatusLineCountsDownPerDrawnFrame) {
    make();
    UiHarness h(ImVec2(1280, 720));
    vantrel_runtime_ui_open(ui);
    std::snprintf(ui->status_text, sizeof ui->status_text, "%s", "Saved to slot 2");
    ui->status_frames = 90;
    frames(h, 89);
    EXPECT_EQ(ui->status_frames, 1u);
    EXPECT_TRUE(drew(h, "Saved to slot 2"));
    frames(h, 1);
    EXPECT_EQ(ui->status_frames, 0u);
    frames(h, 1);
    EXPECT_FALSE(drew(h, "Saved to slot 2"));
    EXPECT_EQ(ui->status_frames, 0u);
    // A closed menu does not count.
    ui->status_frames = 5;
    vantrel_runtime_ui_close(ui);
    frames(h, 3);
    EXPECT_EQ(ui->status_frames, 5u);
}

TEST_F(RuntimeMenuImGuiTest, ClicksStepRowsAndMoveTheSelection) {
    make();
    UiHarness h(ImVec2(1280, 720));
    open_in_display(h);
    std::vector<UiProbeItem> r = rows();
    ASSERT_EQ(r.size(), 7u);
    click_at(h, ImVec2(r[0].min.x + 20, r[0].center().y));  // the toggle's label
    EXPECT_EQ(host.values["video.fullscreen"], 1);
    EXPECT_EQ(ui->item, 0u);
    EXPECT_EQ(ui->in_section, 1u);

    // Clicking a range row's body selects it without stepping; its buttons step it.
    click_at(h, ImVec2(r[1].min.x + 20, r[1].center().y));
    EXPECT_EQ(host.values["video.scale"], 3);
    EXPECT_EQ(ui->item, 1u);
    const UiProbeItem* plus = ui_probe_find("+");
    ASSERT_NE(plus, nullptr);
    click_at(h, plus->center());
    EXPECT_EQ(host.values["video.scale"], 4);
    const UiProbeItem* minus = ui_probe_find("-");
    ASSERT_NE(minus, nullptr);
    click_at(h, minus->center());
    click_at(h, minus->center());
    EXPECT_EQ(host.values["video.scale"], 2);

    // A choice steps to its next value; the gyro's "+" selects its row before stepping.
    click_at(h, ImVec2(r[2].min.x + 20, r[2].center().y));
    EXPECT_EQ(host.values["video.mode"], 9);
    std::vector<const UiProbeItem*> pluses;
    for (const UiProbeItem& item : ui_probe_items())
        if (item.label == "+") pluses.push_back(&item);
    ASSERT_GE(pluses.size(), 2u);
    click_at(h, pluses[1]->center());
    EXPECT_EQ(ui->item, 3u);
    EXPECT_EQ(host.values["input.gyro_sensitivity"], 175);

    // Hovering another section in the sidebar makes it current; Resume closes the menu.
    const UiProbeItem* audio = ui_probe_find("Audio");
    ASSERT_NE(audio, nullptr);
    ImGui::GetIO().MousePos = audio->center();
    frames(h, 2);
    EXPECT_EQ(ui->section, 1u);
    ASSERT_TRUE(h.click("Resume"));
    EXPECT_EQ(ui->open, 0u);
    EXPECT_EQ(host.open_events.back(), 0);
}

TEST_F(RuntimeMenuImGuiTest, SingleColumnEntersAndLeavesSections) {
    make();
    UiHarness h(ImVec2(600, 480));
    vantrel_runtime_ui_open(ui);
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    frames(h, 2);
    EXPECT_EQ(ui_probe_find("##row"), nullptr);
    const UiProbeItem* audio = ui_probe_find("Audio");
    ASSERT_NE(audio, nullptr);
    click_at(h, audio->center());
    EXPECT_EQ(ui->in_section, 1u);
    EXPECT_EQ(ui->section, 1u);
    EXPECT_TRUE(drew(h, "50"));
    ASSERT_TRUE(h.click("< Back"));
    EXPECT_EQ(ui->in_section, 0u);
    EXPECT_EQ(ui->open, 1u);
}

TEST_F(RuntimeMenuImGuiTest, TextEditingCommitsOnEnterAndCancelsOnEscape) {
    make();
    host.texts["net.name"] = "Rin";
    UiHarness h(ImVec2(1280, 720));
    open_in_display(h);
    std::vector<UiProbeItem> r = rows();
    ASSERT_EQ(r.size(), 7u);
    click_at(h, ImVec2(r[5].min.x + 20, r[5].center().y));
    EXPECT_EQ(ui->editing_text, 1u);
    frames(h, 2);
    ASSERT_NE(ui_probe_find("##edit"), nullptr);
    EXPECT_EQ(ImGui::GetActiveID(), ui_probe_find("##edit")->id);
    h.type("Kai");  // the field selected all its text when it took focus
    h.frame(draw());
    h.key(ImGuiKey_Enter);
    EXPECT_EQ(host.texts["net.name"], "Kai");
    EXPECT_EQ(ui->editing_text, 0u);
    EXPECT_EQ(ui_probe_find("##edit"), nullptr);
    EXPECT_GE(host.saved, 1);

    ui->item = 5;
    vantrel_runtime_ui_adjust_current(ui, 1, true, false);  // as the host's accept does
    frames(h, 2);
    h.type("Zed");
    h.frame(draw());
    h.key(ImGuiKey_Escape);
    frames(h, 1);
    EXPECT_EQ(ui->editing_text, 0u);
    EXPECT_EQ(host.texts["net.name"], "Kai");
}

TEST_F(RuntimeMenuImGuiTest, DamagedMenusDrawWithoutFault) {
    make();
    UiHarness tiny(ImVec2(10, 10));
    vantrel_runtime_ui_open(ui);
    vantrel_runtime_ui_enter_section(ui, 0);
    tiny.frame(draw());

    UiHarness h(ImVec2(1280, 720));
    // Fields filled to their last byte, a section and a row past the ends.
    std::memset(ui->status_text, 'S', sizeof ui->status_text);
    ui->status_frames = 3;
    std::memset(ui->toast_title, 'T', sizeof ui->toast_title);
    std::memset(ui->edit_buffer, 'E', sizeof ui->edit_buffer);
    ui->item = 5;
    ui->editing_text = 1;
    frames(h, 2);
    EXPECT_NE(ui_probe_find("##edit"), nullptr);
    EXPECT_TRUE(drew(h, std::string(sizeof ui->status_text, 'S')));
    EXPECT_TRUE(drew(h, std::string(sizeof ui->toast_title, 'T')));
    ui->item = 99;
    frames(h, 2);

    ui->section = 7;
    frames(h, 2);
    EXPECT_EQ(ui_probe_find("##row"), nullptr);

    // A menu a host filled in by hand with no sections at all, in both layouts.
    VantrelRuntimeUi bare{};
    bare.open = 1;
    bare.in_section = 1;
    for (uint64_t flags : {0u, 1u}) {
        bare.config.flags = flags;
        h.frame([&] { vantrel_runtime_ui_render_imgui(&bare); });
        EXPECT_NE(window("##vantrel-runtime-ui"), nullptr);
        EXPECT_TRUE(drew(h, "Settings"));
    }
    vantrel_runtime_ui_render_imgui(nullptr);
}

}  // namespace
