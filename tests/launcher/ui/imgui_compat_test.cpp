// Guards the helpers for calls ImGui 1.86 lacks and the item probe the screen tests stand on: a
// child that keeps its first height, a tooltip that never shows on a disabled button, a link that
// hands a non-web address to the desktop, a probe that misses clicks or reads disabled items as
// enabled, and a text read-back that garbles what was drawn.
#include "launcher/ui/imgui_compat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform_env.h"
#include "platform/platform_open.h"
#include "test_support.h"
#include "ui_harness.h"

namespace {

// Holds the targets passed to the opener, in call order. It sits at file level because the opener
// is a plain function that receives nothing but the target, so it has no way to reach the fixture.
std::vector<std::string> s_opened;
// Answers that the open started without launching anything, which lets the tests check both the
// target and the returned status. The target is copied into a string, so it must not be null.
int recording_opener(const char* target) {
    s_opened.emplace_back(target);
    return PLATFORM_OPEN_STARTED;
}

class ImCompatTest : public ::testing::Test {
   protected:
    void SetUp() override {
        s_opened.clear();
        ImCompat::SetOpener(recording_opener);
    }
    // The opener is set outside the fixture object and would otherwise stay in place for whichever
    // test runs next.
    void TearDown() override { ImCompat::SetOpener(nullptr); }
    UiHarness ui;
};

// Pins the window to the screen's origin without a title bar, so window positions and screen
// positions are the same numbers. The caller must close it with ImGui::End. "Main" is the window
// name the probe reports for items placed directly in it.
void begin_window() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 440));
    ImGui::Begin("Main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
}

TEST_F(ImCompatTest, VersionIs186) {
    EXPECT_TRUE(ImCompat::VersionMatches());
    EXPECT_STREQ(ImGui::GetVersion(), "1.86");
    // Typed text is kept in 32-bit code points, so characters above U+FFFF survive.
    EXPECT_EQ(sizeof(ImWchar), 4u);
}

TEST_F(ImCompatTest, ClickPressesTheButtonAndDisabledButtonsReadAsDisabled) {
    int ok = 0, cancel = 0;
    bool check = false;
    // The harness keeps this body: a click, or a frame call without an argument, runs it again.
    // Its captures are references, so the counters show what those later frames did.
    ui.frame([&] {
        begin_window();
        if (ImGui::Button("OK")) ok++;
        ImGui::BeginDisabled();
        // ImGui shows the label up to "##" and uses the whole string for the id. The probe item
        // keeps the full label, yet can be found by either form.
        if (ImGui::Button("Cancel##c")) cancel++;
        ImGui::EndDisabled();
        ImGui::Checkbox("Fast", &check);
        if (ImGui::CollapsingHeader("Advanced")) ImGui::TextUnformatted("inside");
        ImGui::End();
    });
    const UiProbeItem* okay = ui.find("OK");
    ASSERT_NE(okay, nullptr);
    EXPECT_FALSE(okay->disabled);
    EXPECT_EQ(okay->window, "Main");
    EXPECT_GT(okay->max.x, okay->min.x);
    const UiProbeItem* cancel_item = ui.find("Cancel");  // found by its shown label too
    ASSERT_NE(cancel_item, nullptr);
    EXPECT_EQ(cancel_item->label, "Cancel##c");
    EXPECT_TRUE(cancel_item->disabled);
    ASSERT_NE(ui.find("Fast"), nullptr);
    EXPECT_TRUE(ui.find("Fast")->checkable);
    EXPECT_FALSE(ui.find("Fast")->checked);

    EXPECT_TRUE(ui.click("OK"));
    EXPECT_EQ(ok, 1);
    // The click answers true because the item was found, not because it reacted: the disabled
    // button's counter stays 0. A label that isn't on screen answers false, as "Missing" does
    // below.
    EXPECT_TRUE(ui.click("Cancel"));
    EXPECT_EQ(cancel, 0);
    EXPECT_TRUE(ui.click("Fast"));
    EXPECT_TRUE(check);
    EXPECT_TRUE(ui.find("Fast")->checked);
    EXPECT_FALSE(ui.click("Missing"));
    ASSERT_NE(ui.find("Advanced"), nullptr);
    EXPECT_TRUE(ui.find("Advanced")->openable);
    EXPECT_FALSE(ui.find("Advanced")->open);
    EXPECT_EQ(ui.drawn(ui.texts(), "inside"), nullptr);
    EXPECT_TRUE(ui.click("Advanced"));
    EXPECT_TRUE(ui.find("Advanced")->open);
    EXPECT_NE(ui.drawn(ui.texts(), "inside"), nullptr);

    // Off, the probe records nothing.
    ui_probe_enable(false);
    // A frame has to run after each switch of the probe before its items are read, so that they
    // come from a frame drawn wholly in the new state.
    ui.frame();
    EXPECT_TRUE(ui_probe_items().empty());
    EXPECT_EQ(ui.find("OK"), nullptr);
    ui_probe_enable(true);
    ui.frame();
    EXPECT_NE(ui.find("OK"), nullptr);
}

// A choice box tells the probe its id, its open state and the value it shows (which the launcher's
// script clicks it by), and no label: the rows of its open list, found by their texts, are never
// taken for the box showing the same text.
TEST_F(ImCompatTest, ChoiceBoxTellsItsValueApartFromItsLabel) {
    const char* values[] = {"English", "French"};
    const char* shown = values[0];
    ui.frame([&] {
        begin_window();
        if (ImCompat::BeginComboVerbatim("##language", shown)) {
            for (int i = 0; i < 2; i++) {
                // Both rows use the label "##pick", so without the pushed index they would share
                // one ImGui id and clash.
                ImGui::PushID(i);
                // The selected row is found by comparing pointers, not texts. That works because
                // shown is set from the values array itself.
                ImCompat::SelectableVerbatim("##pick", values[i], values[i] == shown);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        if (ImCompat::BeginComboVerbatim("##blank", "")) ImGui::EndCombo();
        ImGui::End();
    });
    const UiProbeItem* box = ui.find("##language");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->value, "English");
    EXPECT_FALSE(box->open);
    EXPECT_EQ(ui.find("English"), nullptr) << "the box is not known by its value";
    ASSERT_NE(ui.find("##blank"), nullptr);
    EXPECT_EQ(ui.find("##blank")->value, "");

    // The click leaves the list open, so the rows are submitted in the frames after it and can be
    // found by their texts. They belong to the popup's own window, which is how the loop tells
    // them from the box.
    ASSERT_TRUE(ui.click("##language"));
    EXPECT_TRUE(ui.find("##language")->open);
    for (const char* value : values) {
        SCOPED_TRACE(value);
        const UiProbeItem* row = ui.find(value);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(row->window, "Main") << "a row of the open list, not the box";
        EXPECT_EQ(row->value, "");
    }
    // Changes the variable the frame body reads instead of clicking a row, which tests that the
    // reported value follows what the box is given.
    shown = values[1];
    ui.frame();
    EXPECT_EQ(ui.find("##language")->value, "French") << "the box shows the other value";
}

TEST_F(ImCompatTest, GrowingChildFollowsItsContent) {
    int lines = 1;
    float height = 0.0f;
    ui.frame([&] {
        begin_window();
        ImCompat::BeginGrowingChild("panel");
        for (int i = 0; i < lines; i++) ImGui::Text("line %d", i);
        ImCompat::EndGrowingChild();
        // Once the child has ended it is the last item, so its rectangle gives the outer height,
        // border and padding included.
        height = ImGui::GetItemRectSize().y;
        ImGui::End();
    });
    ui.frames(2);
    const float one = height;
    const float line = ImGui::GetTextLineHeightWithSpacing();
    lines = 6;
    ui.frames(2);
    // Going from 1 line to 6 adds five line steps. The later drop to 2 lines must leave one step
    // over the first height, so shrinking is tested as well as growing.
    EXPECT_NEAR(height - one, 5 * line, 0.5f);
    lines = 2;
    ui.frames(2);
    EXPECT_NEAR(height - one, line, 0.5f);
    // The border holds the content with the window padding above and below, and no more.
    const ImGuiStyle& style = ImGui::GetStyle();
    // Two lines have one gap between them. With a padding of 8, a text height of 13 and a spacing
    // of 4, the height would be 16 + 26 + 4 = 46.
    EXPECT_NEAR(height, 2 * style.WindowPadding.y + 2 * ImGui::GetTextLineHeight() + style.ItemSpacing.y,
                0.5f);
}

TEST_F(ImCompatTest, TooltipShowsAfterTheDelayAlsoOnADisabledButton) {
    ui.frame([&] {
        begin_window();
        ImGui::BeginDisabled();
        ImGui::Button("Play");
        ImGui::EndDisabled();
        // The tooltip belongs to the item submitted just before it, so this call must directly
        // follow its button, even with EndDisabled in between.
        ImCompat::ItemTooltip("Pick a ROM first");
        ImGui::Button("Now");
        ImCompat::ItemTooltip("at once", true);
        ImGui::End();
    });
    EXPECT_EQ(ui.hover("Play"), "Pick a ROM first");
    // Leaving the button ends the first hover, so the delay below is measured from a fresh start.
    ui.move_away();
    EXPECT_TRUE(ui_probe_tooltips().empty());

    // Not before the delay; at once when asked.
    ImGui::GetIO().MousePos = ui.find("Play")->center();
    // Converts the delay to frames at 60 a second and stops two short; the four frames after it
    // pass the mark by two. A delay of 0.5 s would mean 28 frames without a tooltip, then one by
    // frame 32.
    ui.frames(static_cast<int>(ImCompat::kTooltipDelay * 60.0f) - 2);
    EXPECT_TRUE(ui_probe_tooltips().empty());
    ui.frames(4);
    EXPECT_EQ(ui_probe_tooltips().size(), 1u);
    ImGui::GetIO().MousePos = ui.find("Now")->center();
    ui.frame();
    ASSERT_EQ(ui_probe_tooltips().size(), 1u);
    EXPECT_EQ(ui_probe_tooltips()[0], "at once");
}

TEST_F(ImCompatTest, LinksOpenOnlyWebAddresses) {
    const struct {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://example.org/help", true},
        {"http://example.org", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {"/home/user", false},
        {"https://example.org/a b", false},
        {"https://example.org/\n--x", false},
        {"ftp://example.org", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(null)");
        EXPECT_EQ(ImCompat::IsOpenableUrl(c.url), c.opens);
        // The log is emptied for each address, so a size of 1 below means that this very click
        // opened something.
        s_opened.clear();
        bool clicked = false;
        ui.frame([&] {
            begin_window();
            // The link reports the click whether or not its address may be opened. A refused
            // address, null included, still draws a clickable link but must not reach the opener.
            if (ImCompat::TextLink("Help page", c.url)) clicked = true;
            ImGui::End();
        });
        ASSERT_TRUE(ui.click("Help page"));
        EXPECT_TRUE(clicked);
        if (c.opens) {
            ASSERT_EQ(s_opened.size(), 1u);
            EXPECT_EQ(s_opened[0], c.url);
        } else {
            EXPECT_TRUE(s_opened.empty());
        }
    }
}

TEST_F(ImCompatTest, OpenFolderHandsThePathToTheOpener) {
    EXPECT_EQ(ImCompat::OpenFolder("/tmp/saves dir"), PLATFORM_OPEN_STARTED);
    EXPECT_EQ(ImCompat::OpenFolder(""), PLATFORM_OPEN_REFUSED);
    EXPECT_EQ(ImCompat::OpenFolder(nullptr), PLATFORM_OPEN_REFUSED);
    // Three calls leave one entry: the empty and the null path are refused before the opener is
    // called. The path with a space arrives whole.
    ASSERT_EQ(s_opened.size(), 1u);
    EXPECT_EQ(s_opened[0], "/tmp/saves dir");
}

TEST_F(ImCompatTest, NamedKeysAndPadButtonsReadAsPressedForOneFrame) {
    // Keyboard navigation would read Escape as the pad's cancel as well.
    ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    std::vector<std::string> seen;
    ui.frame([&] {
        begin_window();
        if (ImCompat::KeyPressed(ImGuiKey_Escape)) seen.push_back("escape");
        if (ImCompat::KeyPressed(ImGuiKey_Enter)) seen.push_back("enter");
        if (ImCompat::PadPressed(ImGuiNavInput_Cancel)) seen.push_back("pad cancel");
        if (ImCompat::PadPressed(ImGuiNavInput_Activate)) seen.push_back("pad activate");
        // The COUNT values lie one past the last valid key or pad input, so the helpers must
        // answer false for them rather than index the input arrays.
        EXPECT_FALSE(ImCompat::KeyPressed(ImGuiKey_COUNT));
        EXPECT_FALSE(ImCompat::PadPressed(ImGuiNavInput_COUNT));
        ImGui::End();
    });
    ui.key(ImGuiKey_Escape);
    ui.nav(ImGuiNavInput_Cancel);
    ui.key(ImGuiKey_Enter);
    // One entry per input, in the order sent, shows that a press is reported in a single frame and
    // that a key and a pad button don't trigger each other.
    EXPECT_EQ(seen, (std::vector<std::string>{"escape", "pad cancel", "enter"}));
}

TEST_F(ImCompatTest, NavCursorStaysVisibleThroughMouseUseWhenAsked) {
    ui.frame([&] {
        begin_window();
        ImGui::Button("A");
        ImGui::Button("B");
        ImGui::End();
    });
    // Directional input brings the navigation cursor up, giving the clicks below something to
    // hide.
    ui.nav(ImGuiNavInput_DpadDown);
    EXPECT_FALSE(GImGui->NavDisableHighlight);
    ui.click("A");  // mouse use hides the cursor
    EXPECT_TRUE(GImGui->NavDisableHighlight);
    ImCompat::SetNavCursorAlwaysVisible(true);
    ui.click("B");
    EXPECT_FALSE(GImGui->NavDisableHighlight);
    // Turns the setting off again, both to show that mouse use hides the cursor once more and to
    // keep it from carrying over into later tests.
    ImCompat::SetNavCursorAlwaysVisible(false);
    ui.click("A");
    EXPECT_TRUE(GImGui->NavDisableHighlight);

    const struct {
        const char* value;
        bool always;
    } env[] = {{nullptr, false}, {"1", true}, {"1yes", true}, {"0", false}, {"", false}, {"true", false}};
    for (const auto& e : env) {
        PelloryScopedEnv scoped("ZID_NAV_ALWAYS", e.value);
        // Makes the platform layer read the environment afresh, so that each case sees its own
        // value and not the one before. As the cases show, "1" and "1yes" count as a request,
        // while "true" does not.
        platform_env_reset();
        EXPECT_EQ(ImCompat::NavCursorAlwaysRequested(), e.always) << (e.value ? e.value : "(unset)");
    }
    // Runs after the last scoped variable has ended, so later tests don't read a value left from
    // the loop.
    platform_env_reset();
}

TEST_F(ImCompatTest, TextsReadBackWhatWasDrawnWithPositionAndColour) {
    ui.frame([&] {
        begin_window();
        ImGui::TextUnformatted("Hello world");
        ImGui::TextColored(ImVec4(1, 0, 0, 1), "Red  text");
        // The cursor position is relative to the window. With the window at the origin, the text
        // must be read back at exactly 200, 300 on screen.
        ImGui::SetCursorPos(ImVec2(200, 300));
        ImGui::TextUnformatted("Here");
        ImGui::End();
    });
    // The list is kept in a local because the lookups below return pointers to its entries.
    const std::vector<UiDrawnText> all = ui.texts();
    const UiDrawnText* hello = ui.drawn(all, "Hello world");
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->color, ImGui::GetColorU32(ImGuiCol_Text));
    const UiDrawnText* red = ui.drawn(all, "Red  text");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->color, IM_COL32(255, 0, 0, 255));
    EXPECT_NEAR(red->pos.y - hello->pos.y, ImGui::GetTextLineHeightWithSpacing(), 0.5f);
    const UiDrawnText* here = ui.drawn(all, "Here");
    ASSERT_NE(here, nullptr);
    EXPECT_FLOAT_EQ(here->pos.x, 200.0f);
    EXPECT_FLOAT_EQ(here->pos.y, 300.0f);
}

TEST_F(ImCompatTest, SweepBarMovesAcrossItsFrame) {
    std::vector<float> xs;
    ui.frame([&] {
        begin_window();
        ImCompat::SweepBar(ImVec2(400, 20), "Working");
        ImGui::End();
    });
    // The segment is the last filled shape of the window's list; follow its left edge.
    for (int i = 0; i < 30; i++) {
        ui.frame();
        const ImDrawData* data = ImGui::GetDrawData();
        ASSERT_NE(data, nullptr);
        EXPECT_NE(ui.drawn(ui.texts(), "Working"), nullptr);
        // Looks for the segment by its colour across the draw lists and keeps the leftmost vertex.
        // The value stays at FLT_MAX if no vertex has that colour.
        float min_x = FLT_MAX;
        for (int l = 0; l < data->CmdListsCount; l++) {
            const ImDrawList* list = data->CmdLists[l];
            for (const ImDrawVert& v : list->VtxBuffer)
                if (v.col == ImGui::GetColorU32(ImGuiCol_PlotHistogram)) min_x = ImMin(min_x, v.pos.x);
        }
        xs.push_back(min_x);
    }
    EXPECT_LT(xs.front(), xs.back());
    // The left edge may stand still between two frames but must not move back. The 30 frames
    // therefore have to fit within one sweep, as a restart would make the edge jump left.
    for (size_t i = 1; i < xs.size(); i++) EXPECT_GE(xs[i], xs[i - 1]) << "frame " << i;
}

}  // namespace
