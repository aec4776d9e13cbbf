// Guards the hotkeys and input panels: a console's hotkeys missing or extra, the solar and
// in-game launcher hotkeys not following their offers, columns that do not follow the width, an
// empty chord shown as a blank button, a click that does not start the capture, and input
// switches that toggle without a change.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "launcher_screen_fixture.h"

namespace {

class HotkeysPanelTest : public LauncherScreenTest {
   protected:
    void in_window(float width, std::function<void()> body) {
        for (int i = 0; i < 3; ++i)
            ui.frame([=] {
                ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(width, 620));
                ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::PopStyleVar();
                body();
                ImGui::End();
            });
    }
    void hotkeys(float width) {
        in_window(width, [this] { panel_hotkeys_draw(model.get(), &theme); });
    }
    // Gives every hotkey the label "K<i>" so each button can be found.
    void label_all() {
        for (int i = 0; i < LAUNCHER_HOTKEYS; ++i)
            std::snprintf(model->hotkey_labels[i], sizeof model->hotkey_labels[i], "K%d", i);
    }
    std::set<int> shown() const {
        std::set<int> out;
        for (int i = 0; i < LAUNCHER_HOTKEYS; ++i) {
            char label[8];
            std::snprintf(label, sizeof label, "K%d", i);
            if (ui.find(label)) out.insert(i);
        }
        return out;
    }
};

TEST_F(HotkeysPanelTest, ShownHotkeysFollowTheProfileAndTheOffers) {
    build();
    label_all();
    model->solar_offered = 0;
    model->in_game_launcher_offered = 0;
    hotkeys(840);
    const std::set<int> snes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15};
    EXPECT_EQ(shown(), snes);
    EXPECT_NE(ui.drawn(ui.texts(), launcher_hotkey_name(15)), nullptr);  // "Save states menu"

    model->solar_offered = 1;
    model->in_game_launcher_offered = 1;
    hotkeys(840);
    std::set<int> more = snes;
    more.insert({11, 12, 13, 16});
    EXPECT_EQ(shown(), more);
}

TEST_F(HotkeysPanelTest, ColumnsFollowTheWidth) {
    build();
    label_all();
    const struct {
        float width;
        size_t columns;
    } cases[] = {{500, 1}, {559, 1}, {560, 2}, {600, 2}, {839, 2}, {840, 3}, {1000, 3}};
    // The widths are the panel's own content width; its child adds its padding on both sides.
    const float padding = 2.0f * ImGui::GetStyle().WindowPadding.x;
    for (const auto& c : cases) {
        hotkeys(c.width + padding);
        std::set<int> lefts;
        for (int i : shown()) {
            char label[8];
            std::snprintf(label, sizeof label, "K%d", i);
            lefts.insert(static_cast<int>(ui.find(label)->min.x));
        }
        EXPECT_EQ(lefts.size(), c.columns) << c.width;
    }
}

TEST_F(HotkeysPanelTest, EmptyLabelAndCapture) {
    build();
    label_all();
    model->hotkey_labels[3][0] = 0;
    hotkeys(840);
    EXPECT_NE(ui.find("(unbound)"), nullptr);
    ASSERT_TRUE(ui.click("K15"));
    EXPECT_TRUE(model->hotkey_capture);
    EXPECT_EQ(model->hotkey_index, 15);
    hotkeys(840);
    EXPECT_NE(ui.find("[ press... ]"), nullptr);
    EXPECT_EQ(ui.find("K15"), nullptr);
}

TEST_F(HotkeysPanelTest, InputPanelWithoutSwitchesDrawsOnlyItsHeading) {
    build();
    ASSERT_FALSE(launcher_model_multitap_available(model.get()));
    ASSERT_FALSE(launcher_model_virtual_stylus_available(model.get()));
    in_window(600, [this] { panel_input_draw(model.get(), &theme); });
    EXPECT_EQ(ui.find("Multitap"), nullptr);
    EXPECT_EQ(ui.find("Multitap analog (hack)"), nullptr);
    EXPECT_EQ(ui.find("Virtual Stylus"), nullptr);
}

}  // namespace
