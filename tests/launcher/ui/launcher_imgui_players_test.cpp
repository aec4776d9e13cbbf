// Guards the labels of the settings block's pad codes: unbound codes that show a button, buttons
// and axes read off by one, an axis direction swapped, chords that lose or reorder a button, a
// chord label that runs past its buffer, and a caller's small buffer left unterminated.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "launcher/ui/launcher_imgui.h"

namespace {

std::string label(int code, size_t capacity = 128) {
    char out[128];
    std::memset(out, 'X', sizeof out);
    settings_pad_label(code, out, capacity);
    return std::string(out);
}

TEST(SettingsPadLabel, CodesOfEveryRange) {
    struct Row {
        int code;
        const char* label;
    };
    const Row rows[] = {
        {INT_MIN, "(unbound)"},
        {-5, "(unbound)"},
        {0, "(unbound)"},
        {1, "a"},               // button 0
        {5, "select"},          // button 4, SDL's "back"
        {10, "l1"},             // button 9
        {99, "button"},         // button 98: no such button
        {100, "leftx-"},        // axis 0, minus
        {101, "leftx+"},        // axis 0, plus
        {103, "lefty+"},        // axis 1, plus
        {108, "lefttrigger-"},  // axis 4, minus
        {999, "axis+"},         // axis 449: no such axis
        {1000, "(unbound)"},    // a chord without buttons
        {1000 + 0b101, "a + x"},
        {1000 + (1 << 4) + (1 << 6), "select + start"},
    };
    for (const Row& r : rows) EXPECT_EQ(label(r.code), r.label) << r.code;
}

TEST(SettingsPadLabel, ChordOfEachSingleBitIsThatButton) {
    // Every bit a code can hold, up to bit 30 (1000 + bit 31 does not fit the signed code).
    for (int b = 0; b <= 30; ++b) {
        const int code = 1000 + (1 << b);
        EXPECT_EQ(label(code), settings_pad_button_label(b)) << b;
    }
}

TEST(SettingsPadLabel, LongChordStaysWithinItsBufferAndInOrder) {
    // INT_MAX - 1000 holds bits 0, 1, 2, 4 and 10..30: far more labels than 95 characters.
    const std::string text = label(INT_MAX);
    EXPECT_LE(text.size(), 95u);
    EXPECT_EQ(text.rfind("a + b + x + select + ", 0), 0u) << text;
    // Bit 3 ("y") is not held and must not show.
    EXPECT_EQ(text.find(" y "), std::string::npos) << text;
}

TEST(SettingsPadLabel, CallerCapacityIsHonoured) {
    EXPECT_EQ(label(0, 4), "(un");
    EXPECT_EQ(label(1000 + 0b101, 1), "");
    char untouched[4] = {'Q', 'Q', 'Q', 0};
    settings_pad_label(1, untouched, 0);
    EXPECT_STREQ(untouched, "QQQ");
}

}  // namespace

// ---- the player card, its tabs and the input-source list ------------------------------------------
#include "launcher_screen_fixture.h"

namespace {

void set_pad(int index, uint32_t id, const char* name, const char* guid) {
    g_pads[index] = LauncherGamepadInfo{};
    g_pads[index].id = id;
    std::snprintf(g_pads[index].name, sizeof g_pads[index].name, "%s", name);
    std::snprintf(g_pads[index].guid, sizeof g_pads[index].guid, "%s", guid);
}

class PlayerPanelTest : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        g_pad_count = 0;
        s_player_tab = 0;
    }
    void TearDown() override {
        g_pad_count = 0;
        s_player_tab = 0;
        LauncherScreenTest::TearDown();
    }
    // The body is kept by the harness for the frames a click draws, so it is held by value.
    void in_window(float width, std::function<void()> body) {
        ui.frame([=] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width, 620));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            body();
            ImGui::End();
        });
    }
    void sources(int player) {
        in_window(400, [this, player] { draw_source_selectables(model.get(), player); });
    }
    void panel(float width) {
        for (int i = 0; i < 3; ++i) in_window(width, [this] { panel_controller_draw(model.get(), &theme); });
    }
    // The texts of the last frame run together without spaces (headings are drawn a letter at a
    // time, and their spaces draw nothing).
    std::string joined() const {
        std::string out;
        for (const std::string& t : drawn_texts())
            for (char c : t)
                if (c != ' ') out += c;
        return out;
    }
    static std::string squeezed(const char* text) {
        std::string out;
        for (const char* c = text; *c; ++c)
            if (*c != ' ') out += *c;
        return out;
    }
};

TEST_F(PlayerPanelTest, SourceListOffersEachPadOnceAndLocksPadsOfOtherVisiblePlayers) {
    build();
    model->player_count = 2;
    set_pad(0, 11, "Pad A", "guid-a");
    set_pad(1, 12, "Gamepad", "guid-b");
    set_pad(2, 13, "Pad A twin", "guid-a");  // the same GUID again: listed once
    set_pad(3, 14, "No Guid", "");           // no GUID: never listed
    g_pad_count = 4;
    launcher_model_set_source(model.get(), 1, 2, 11, "Pad A", "guid-a");
    // An invisible third player's pad does not lock it for others.
    launcher_model_set_source(model.get(), 2, 2, 12, "Gamepad", "guid-b");

    sources(0);
    ASSERT_NE(ui.find("None"), nullptr);
    ASSERT_NE(ui.find("Keyboard"), nullptr);
    const UiProbeItem* a = ui.find("Pad A");
    const UiProbeItem* b = ui.find("Controller");  // "Gamepad" is shown as "Controller"
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(a->disabled) << "player 2 already uses this pad";
    EXPECT_FALSE(b->disabled);
    EXPECT_EQ(ui.find("Pad A twin"), nullptr);
    EXPECT_EQ(ui.find("No Guid"), nullptr);
    EXPECT_EQ(ui.find("(no gamepad connected)"), nullptr);

    // A click on the locked pad changes nothing; one on the free pad takes it.
    ASSERT_TRUE(ui.click("Pad A"));
    EXPECT_NE(model->settings.player_source[0], 2);
    sources(0);
    ASSERT_TRUE(ui.click("Controller"));
    EXPECT_EQ(model->settings.player_source[0], 2);
    EXPECT_STREQ(model->settings.gamepad_guid[0], "guid-b");
    EXPECT_EQ(model->pad_id[0], 12);

    // Player 2 sees its own pad enabled, and player 1's now locked.
    sources(1);
    ASSERT_NE(ui.find("Pad A"), nullptr);
    EXPECT_FALSE(ui.find("Pad A")->disabled);
    ASSERT_NE(ui.find("Controller"), nullptr);
    EXPECT_TRUE(ui.find("Controller")->disabled);

    // Keyboard and None go back through the model.
    sources(0);
    ASSERT_TRUE(ui.click("Keyboard"));
    EXPECT_EQ(model->settings.player_source[0], 1);
    sources(0);
    ASSERT_TRUE(ui.click("None"));
    EXPECT_EQ(model->settings.player_source[0], 0);
}

TEST_F(PlayerPanelTest, SourceListTakesLongAndEmojiPadNames) {
    build();
    const std::string long_name(200, 'x');
    set_pad(0, 1, long_name.c_str(), "guid-long");  // cut to the record's 63 characters
    set_pad(1, 2, "Pad \xF0\x9F\x8E\xAE", "guid-emoji");
    set_pad(2, 3, "", "guid-empty");
    g_pad_count = 3;
    sources(0);
    EXPECT_NE(ui.find(std::string(63, 'x').c_str()), nullptr);
    EXPECT_NE(ui.find("Pad \xF0\x9F\x8E\xAE"), nullptr);
    EXPECT_NE(ui.find("Controller"), nullptr) << "an empty name shows as Controller";
    ASSERT_TRUE(ui.click("Controller"));
    EXPECT_STREQ(model->settings.gamepad_guid[0], "guid-empty");
}

TEST_F(PlayerPanelTest, SourceListWithoutPadsShowsADisabledPlaceholder) {
    build();
    sources(0);
    const UiProbeItem* none = ui.find("(no gamepad connected)");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->disabled);
}

TEST_F(PlayerPanelTest, MouseOfferSplitsPlayerOnesKeyboard) {
    build();
    model->mouse_offered = 1;
    sources(0);
    ASSERT_TRUE(ui.click("Keyboard + Mouse"));
    EXPECT_EQ(model->settings.player_source[0], 1);
    EXPECT_EQ(model->settings.mouse_enabled, 1);
    sources(0);
    ASSERT_TRUE(ui.click("Keyboard"));
    EXPECT_EQ(model->settings.mouse_enabled, 0);
    // Other players have no mouse item.
    model->player_count = 2;
    sources(1);
    EXPECT_EQ(ui.find("Keyboard + Mouse"), nullptr);
    EXPECT_NE(ui.find("Keyboard"), nullptr);
}

TEST_F(PlayerPanelTest, TabsFollowTheVisiblePlayerCount) {
    build();
    // A tab left from an earlier four-player setup falls back to the first player.
    s_player_tab = 3;
    model->player_count = 1;
    panel(700);
    EXPECT_EQ(s_player_tab, 0);
    EXPECT_EQ(ui.find("PLAYER 1"), nullptr) << "one player has no tabs";

    // Eight players on a narrow window: narrower tabs, all on one row.
    model->player_count = 8;
    panel(500);
    float top = -1;
    for (int i = 1; i <= 8; ++i) {
        char label[16];
        std::snprintf(label, sizeof label, "PLAYER %d", i);
        const UiProbeItem* tab = ui.find(label);
        ASSERT_NE(tab, nullptr) << label;
        EXPECT_LT(tab->max.x - tab->min.x, 120.0f);
        EXPECT_LE(tab->max.x, 500.0f);
        if (top < 0) top = tab->min.y;
        EXPECT_EQ(tab->min.y, top) << label;
    }
    // A click selects the card from the next frame on.
    ASSERT_TRUE(ui.click("PLAYER 5"));
    EXPECT_EQ(s_player_tab, 4);
    panel(500);
    EXPECT_NE(joined().find("PLAYER5PLAYER6PLAYER7PLAYER8PLAYER5"), std::string::npos) << joined();
    // Counts outside 1..8 are held to it.
    model->player_count = 9;
    panel(500);
    EXPECT_NE(ui.find("PLAYER 8"), nullptr);
    EXPECT_EQ(ui.find("PLAYER 9"), nullptr);
    model->player_count = 0;
    panel(500);
    EXPECT_EQ(ui.find("PLAYER 1"), nullptr);
    EXPECT_NE(joined().find("PLAYER1"), std::string::npos) << "the card still shows";
    model->player_count = 8;
    // A negative tab is reset as well.
    s_player_tab = -2;
    panel(500);
    EXPECT_EQ(s_player_tab, 0);
}

TEST_F(PlayerPanelTest, CardStatusAndConfigure) {
    build();
    model->player_count = 2;
    panel(700);
    EXPECT_NE(joined().find("notassigned"), std::string::npos);
    launcher_model_set_source(model.get(), 0, 1, 0, nullptr, nullptr);
    panel(700);
    EXPECT_NE(joined().find("connected"), std::string::npos);
    EXPECT_EQ(joined().find("notassigned"), std::string::npos);
    // A gamepad player is connected only while its pad is: an unplugged pad used to read
    // "connected" too. The first pad the window system lists has the id 0.
    launcher_model_set_source(model.get(), 0, 2, 0, "Pad", "guid-a");
    panel(700);
    EXPECT_NE(joined().find("notconnected"), std::string::npos);
    set_pad(0, 0, "Pad", "guid-a");
    g_pad_count = 1;
    panel(700);
    EXPECT_NE(joined().find("connected"), std::string::npos);
    EXPECT_EQ(joined().find("notconnected"), std::string::npos);
    // Configure opens the configuration view for the shown player.
    s_player_tab = 1;
    panel(700);
    ASSERT_TRUE(ui.click("Configure"));
    EXPECT_EQ(model->view, LAUNCHER_VIEW_CONTROLLER);
    EXPECT_EQ(model->config_player, 1);
}

// A netplay table that answers the seat questions.
struct SeatTable {
    int launch_ok = 0;
    int launch_valid = 0;
    int local_slot = -1;
    std::string own_name;
    std::vector<VantrelLauncherCNetplayMember> members;
    static SeatTable& of(void* u) { return *static_cast<SeatTable*>(u); }
    static int fill(void* u, VantrelLauncherCNetplayLaunch* out) {
        out->valid = of(u).launch_valid;
        out->local_slot = of(u).local_slot;
        return of(u).launch_ok;
    }
    static const char* name(void* u) { return of(u).own_name.c_str(); }
    static int count(void* u) { return static_cast<int>(of(u).members.size()); }
    static int get(void* u, int i, VantrelLauncherCNetplayMember* out) {
        *out = of(u).members.at(static_cast<size_t>(i));
        return 1;
    }
    VantrelLauncherCNetplayCallbacks table() {
        VantrelLauncherCNetplayCallbacks t{};
        t.user_data = this;
        t.fill_launch = fill;
        t.player_name = name;
        t.member_count = count;
        t.member_get = get;
        return t;
    }
};

VantrelLauncherCNetplayMember member(int seat, const char* name) {
    VantrelLauncherCNetplayMember m{};
    m.seat = seat;
    std::snprintf(m.name, sizeof m.name, "%s", name);
    return m;
}

TEST_F(PlayerPanelTest, NetplaySeatInTheFirstCard) {
    build();
    SeatTable seats;
    const VantrelLauncherCNetplayCallbacks table = seats.table();
    model->netplay_on = 1;
    model->netplay_callbacks = &table;
    struct Case {
        const char* what;
        int launch_ok, launch_valid, local_slot;
        const char* own_name;
        const char* settings_name;
        std::vector<VantrelLauncherCNetplayMember> members;
        const char* label;
    };
    const Case cases[] = {
        {"a launch record's seat", 1, 1, 1, "me", "", {}, "PLAYER 2 / NETPLAY"},
        {"an invalid record falls to the lobby",
         1,
         0,
         3,
         "me",
         "",
         {member(0, "you"), member(2, "me")},
         "PLAYER 3 / NETPLAY"},
        {"a failed fill falls to the lobby", 0, 1, 3, "me", "", {member(1, "me")}, "PLAYER 2 / NETPLAY"},
        {"a member without a seat counts by its place",
         0,
         0,
         0,
         "me",
         "",
         {member(0, "you"), member(-1, "me")},
         "PLAYER 2 / NETPLAY"},
        {"the settings' name comes first",
         0,
         0,
         0,
         "me",
         "alias",
         {member(3, "me"), member(5, "alias")},
         "PLAYER 6 / NETPLAY"},
        {"no match is seat 1", 0, 0, 0, "me", "", {member(4, "")}, "PLAYER 1 / NETPLAY"},
        {"no name is seat 1", 0, 0, 0, "", "", {member(4, "")}, "PLAYER 1 / NETPLAY"},
    };
    for (const Case& c : cases) {
        seats.launch_ok = c.launch_ok;
        seats.launch_valid = c.launch_valid;
        seats.local_slot = c.local_slot;
        seats.own_name = c.own_name;
        seats.members = c.members;
        std::snprintf(model->settings.netplay_name, sizeof model->settings.netplay_name, "%s",
                      c.settings_name);
        panel(700);
        EXPECT_NE(joined().find(squeezed(c.label)), std::string::npos) << c.what << ": " << joined();
    }
    model->netplay_callbacks = nullptr;
}

}  // namespace
