// The player menu, the Report Message dialog and the Ignored & Blocked dialog over the real
// moderation list and a scripted netplay table. Guards against a menu that opens off the online
// page, levels that do not cycle as the menu says (a block left half-undone), names that change
// widget identities, a report sent with the wrong reason or lost on a refusal, and a list that
// keeps drawing after an entry under it was removed.
#include "launcher/ui/netplay_moderation_dialogs.h"

#include <functional>
#include <string>

#include "fake_netplay_table.h"
#include "launcher_screen_fixture.h"
#include "netplay/vantrel_moderation.h"

namespace {

constexpr char kReportTitleForTest[] = "Report Message";

class NetplayModeration : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        ASSERT_EQ(vantrel_moderation_load("."), 0);  // an empty list saved in the test's folder
        descriptor.netplay_enabled = 1;
        descriptor.netplay_callbacks = np.table();
        build();
        ASSERT_TRUE(model->netplay_on);
        model->np_mode = 2;
    }
    void TearDown() override {
        vantrel_moderation_load(".");
        LauncherScreenTest::TearDown();
    }

    // A window holding one name button per player, each followed by its menu.
    struct Name {
        const char* account;
        const char* name;
        const char* message;
    };
    void names_frame() {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(600.0f, 400.0f));
            ImGui::Begin("players");
            for (size_t i = 0; i < players.size(); i++) {
                ImGui::PushID(static_cast<int>(i));
                ImGui::Button(("row" + std::to_string(i)).c_str());
                ImGui::PopID();
                np_player_menu(model.get(), theme, players[i].account, players[i].name, players[i].message);
            }
            ImGui::End();
            draw_netplay_report_modal(model.get(), theme);
        });
    }
    // Presses and releases mouse `button` at `pos`, drawing with `draw` after each step.
    void press(ImVec2 pos, int button, const std::function<void()>& draw) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = pos;
        draw();
        io.MouseDown[button] = true;
        draw();
        io.MouseDown[button] = false;
        draw();
    }
    // Right-clicks player `index`'s name and draws a frame with the menu open.
    void open_menu(size_t index) {
        names_frame();
        const UiProbeItem* item = ui.find(("row" + std::to_string(index)).c_str());
        ASSERT_NE(item, nullptr);
        press(item->center(), 1, [&] { names_frame(); });
        names_frame();
    }
    // Clicks a menu item by label and draws the frame after.
    void choose(const char* label) {
        const UiProbeItem* item = ui.find(label);
        ASSERT_NE(item, nullptr) << label;
        press(item->center(), 0, [&] { names_frame(); });
    }
    void close_menu() {
        ui.key(ImGuiKey_Escape);
        names_frame();
    }
    bool menu_open() const {
        return drew("Moderation list...") || drew("This player cannot be ignored here:");
    }

    // The report dialog alone, as draw_ui draws it.
    void report_frame() {
        ui.frame([&] { draw_netplay_report_modal(model.get(), theme); });
    }
    void report_click(const char* label) {
        const UiProbeItem* item = ui.find(label);
        ASSERT_NE(item, nullptr) << label;
        press(item->center(), 0, [&] { report_frame(); });
    }
    void open_report(const char* message_id, int reason) {
        std::snprintf(model->np_report_message_id, sizeof model->np_report_message_id, "%s", message_id);
        std::snprintf(model->np_report_target, sizeof model->np_report_target, "%s", "Ada##x %s");
        model->np_report_reason = reason;
        model->np_report_open = 1;
        report_frame();
        report_frame();
    }

    void blocked_frame() {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(640.0f, 480.0f));
            ImGui::Begin("list");
            draw_ignored_blocked_contents(model.get(), theme);
            ImGui::End();
        });
    }

    FakeNetplayTable np;
    std::vector<Name> players;
};

// ---- the player menu -------------------------------------------------------------------------

TEST_F(NetplayModeration, MenuOpensOnlyOnTheOnlinePage) {
    players = {{"acc-1", "Ada", nullptr}};
    for (int mode : {1, 0, 3}) {
        SCOPED_TRACE(mode);
        model->np_mode = static_cast<uint8_t>(mode);
        open_menu(0);
        EXPECT_FALSE(menu_open());
        EXPECT_FALSE(drew("Ada"));
    }
    model->np_mode = 2;
    open_menu(0);
    EXPECT_TRUE(drew("Ada"));
    EXPECT_TRUE(menu_open());
}

// Regression: a signed-in player whose id the list refused was told "Signed-out players cannot
// be ignored"; an id the list cannot hold was offered items that did nothing.
TEST_F(NetplayModeration, PlayerWithoutAnAccountTheListHoldsGetsOnlyTheExplanation) {
    np.on("chat_report");
    for (const char* account : {"", "#acct-1", "acct=2", "acct;3"}) {
        SCOPED_TRACE(account);
        players = {{account, "", "m-1"}};
        open_menu(0);
        EXPECT_TRUE(drew("Player"));
        EXPECT_TRUE(drew("This player cannot be ignored here:"));
        EXPECT_TRUE(drew("no account id that this list can keep came with their name."));
        EXPECT_FALSE(drew("Signed-out players cannot be ignored:"));
        for (const char* item : {"Ignore Player", "Block Player", "Report Message...", "Moderation list..."})
            EXPECT_EQ(ui.find(item), nullptr) << item;
        close_menu();
    }
    // An id holding '#' after its first byte is an account like any other.
    players = {{"name#1234", "Cy", nullptr}};
    open_menu(0);
    EXPECT_FALSE(drew("This player cannot be ignored here:"));
    choose("Ignore Player");
    EXPECT_EQ(vantrel_moderation_level("name#1234"), VANTREL_MODERATION_IGNORED);
}

TEST_F(NetplayModeration, MenuItemsCycleTheLevel) {
    struct Case {
        int start;
        const char* item;
        bool ignore_checked, ignore_disabled, block_checked;
        const char* ignore_tip;
        int level_after;
    } const cases[] = {
        {0, "Ignore Player", false, false, false, "Hide their chat. They can still be in your lobby.", 1},
        {1, "Ignore Player", true, false, false, "Hide their chat. They can still be in your lobby.", 0},
        {0, "Block Player", false, false, false, "Hide their chat. They can still be in your lobby.", 2},
        {1, "Block Player", true, false, false, "Hide their chat. They can still be in your lobby.", 2},
        // A block includes the ignore: that item is checked and cannot undo half of it.
        {2, "Ignore Player", true, true, true, "Already blocked, which includes this", 2},
        {2, "Block Player", true, true, true, "Already blocked, which includes this", 0},
    };
    players = {{"acc-7", "Bo", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " from " + std::to_string(c.start));
        vantrel_moderation_set("acc-7", "Bo", c.start);
        open_menu(0);
        const UiProbeItem* ignore = ui.find("Ignore Player");
        const UiProbeItem* block = ui.find("Block Player");
        ASSERT_TRUE(ignore && block);
        EXPECT_EQ(ignore->checked, c.ignore_checked);
        EXPECT_EQ(ignore->disabled, c.ignore_disabled);
        EXPECT_EQ(block->checked, c.block_checked);
        EXPECT_EQ(hover_item(ignore), c.ignore_tip);
        EXPECT_EQ(hover_item(ui.find("Block Player")),
                  "Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
        choose(c.item);
        EXPECT_EQ(vantrel_moderation_level("acc-7"), c.level_after);
        close_menu();
    }
    // The list holds the account with the name as its label, and survives a reload.
    vantrel_moderation_set("acc-7", "Bo", 2);
    ASSERT_EQ(vantrel_moderation_load("."), 1);
    EXPECT_EQ(vantrel_moderation_level("acc-7"), 2);
}

TEST_F(NetplayModeration, ReportItemNeedsALineAndTheReportSlot) {
    struct Case {
        const char* name;
        const char* message;
        bool slot, netplay;
        bool offered;
    } const cases[] = {
        {"line and slot", "m-42", true, true, true},
        {"no line", nullptr, true, true, false},
        {"empty line", "", true, true, false},
        {"no slot", "m-42", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.slot)
            np.on("chat_report");
        else
            np.off("chat_report");
        players = {{"acc-1", "Ada", c.message}};
        open_menu(0);
        ASSERT_TRUE(menu_open());
        EXPECT_EQ(ui.find("Report Message...") != nullptr, c.offered);
        close_menu();
    }
}

TEST_F(NetplayModeration, NamesAreDrawnVerbatimAndEachNameHasItsOwnMenu) {
    np.on("chat_report");
    // Names that would end a label ("##"), reset an identity ("###") or format ("%s").
    players = {{"acc-1", "Ada##1 %s", "m-1"}, {"acc-2", "Ada###", "m-2"}, {"acc-3", "", "m-3"}};
    open_menu(1);
    EXPECT_TRUE(drew("Ada###"));
    EXPECT_FALSE(drew("Ada##1 %s"));
    choose("Report Message...");
    EXPECT_EQ(model->np_report_open, 1);
    EXPECT_STREQ(model->np_report_message_id, "m-2");
    EXPECT_STREQ(model->np_report_target, "Ada###");

    model->np_report_open = 0;
    close_menu();
    open_menu(0);
    EXPECT_TRUE(drew("Ada##1 %s"));
    EXPECT_FALSE(drew("Ada###"));
    choose("Block Player");
    EXPECT_EQ(vantrel_moderation_level("acc-1"), 2);
    EXPECT_EQ(vantrel_moderation_level("acc-2"), 0);

    // A nameless player is reported as "Player"; the report starts afresh each time.
    std::snprintf(model->np_report_note, sizeof model->np_report_note, "%s", "old note");
    std::snprintf(model->np_report_error, sizeof model->np_report_error, "%s", "old error");
    model->np_report_reason = 5;
    close_menu();
    open_menu(2);
    choose("Report Message...");
    EXPECT_STREQ(model->np_report_target, "Player");
    EXPECT_STREQ(model->np_report_message_id, "m-3");
    EXPECT_STREQ(model->np_report_note, "");
    EXPECT_STREQ(model->np_report_error, "");
    EXPECT_EQ(model->np_report_reason, 0);
}

TEST_F(NetplayModeration, ModerationListItemRequestsTheDialog) {
    players = {{"acc-1", "Ada", nullptr}};
    open_menu(0);
    choose("Moderation list...");
    EXPECT_EQ(model->np_moderation_open, 1);
}

// ---- Report Message ----------------------------------------------------------------------------

TEST_F(NetplayModeration, StoredReasonOutOfRangeShowsTheFirstReason) {
    for (int reason : {9, -1, 7}) {
        SCOPED_TRACE(reason);
        open_report("m-1", reason);
        EXPECT_TRUE(drew("Harassment"));
        EXPECT_EQ(model->np_report_reason, 0);
        EXPECT_TRUE(drew("Ada##x %s"));  // the target as it stands
    }
    open_report("m-1", 3);
    EXPECT_TRUE(drew("Sexual content"));
}

TEST_F(NetplayModeration, SendReportCarriesTheReasonCodeAndNote) {
    np.on("chat_report", {0});
    open_report("m-9", 4);
    // A note of 600 bytes keeps what the field holds.
    const std::string note(600, 'n');
    std::snprintf(model->np_report_note, sizeof model->np_report_note, "%s", note.c_str());
    report_click("Send Report");
    ASSERT_EQ(np.args("chat_report").size(), 1u);
    EXPECT_EQ(np.args("chat_report")[0], "m-9|1|spam|" + note.substr(0, 511));
    EXPECT_EQ(model->np_report_open, 0);
    EXPECT_STREQ(model->np_status, "Report sent to the moderation queue.");
    report_frame();
    EXPECT_EQ(window_named(kReportTitleForTest), nullptr);
}

TEST_F(NetplayModeration, RefusedReportKeepsTheDialogWithItsText) {
    np.on("chat_report", {1});
    open_report("m-9", 6);
    std::snprintf(model->np_status, sizeof model->np_status, "%s", "earlier");
    report_click("Send Report");
    report_frame();
    EXPECT_EQ(np.args("chat_report"), std::vector<std::string>{"m-9|1|other|"});
    EXPECT_EQ(model->np_report_open, 1);
    EXPECT_STREQ(model->np_report_error, "Could not send the report. Are you still connected?");
    EXPECT_TRUE(drew("Could not send the report. Are you still connected?"));
    EXPECT_STREQ(model->np_status, "earlier");
    EXPECT_NE(window_named(kReportTitleForTest), nullptr);

    report_click("Cancel");
    report_frame();
    EXPECT_EQ(model->np_report_open, 0);
    EXPECT_EQ(window_named(kReportTitleForTest), nullptr);
}

TEST_F(NetplayModeration, SendReportIsDisabledWithoutALineOrSlot) {
    struct Case {
        const char* name;
        const char* message;
        bool slot;
    } const cases[] = {{"no line", "", true}, {"no slot", "m-1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.slot)
            np.on("chat_report");
        else
            np.off("chat_report");
        open_report(c.message, 0);
        const UiProbeItem* send = ui.find("Send Report");
        ASSERT_NE(send, nullptr);
        EXPECT_TRUE(send->disabled);
        report_click("Send Report");
        EXPECT_EQ(np.calls("chat_report"), 0);
        EXPECT_EQ(model->np_report_open, 1);
    }
}

// ---- Ignored & Blocked -------------------------------------------------------------------------

TEST_F(NetplayModeration, EmptyListSaysHowToAddOne) {
    blocked_frame();
    EXPECT_TRUE(drew("Nobody is ignored or blocked."));
    EXPECT_TRUE(drew("Right-click a player's name to add one."));
    EXPECT_EQ(ui.find("Remove"), nullptr);
}

TEST_F(NetplayModeration, ListShowsEntriesAndRemoveShortensItNextFrame) {
    vantrel_moderation_set("acc-1", "Ada", 1);
    vantrel_moderation_set("acc-2", "", 2);  // no label
    vantrel_moderation_set("acc-3", "Cy##3", 2);
    blocked_frame();
    blocked_frame();  // the table lays its stretching column out from the second frame
    EXPECT_TRUE(drew("Names are only labels"));
    for (const char* text : {"Ada", "(unknown)", "Cy##3", "Ignored", "Blocked"})
        EXPECT_TRUE(drew(text)) << text;
    const std::vector<UiDrawnText> texts = ui.texts();
    const UiDrawnText* ignored = ui.drawn(texts, "Ignored");
    const UiDrawnText* blocked = ui.drawn(texts, "Blocked");
    ASSERT_TRUE(ignored && blocked);
    EXPECT_EQ(ignored->color, ImGui::GetColorU32(theme.text_muted));
    EXPECT_EQ(blocked->color, ImGui::GetColorU32(theme.warn));

    // The first row's Remove: the entry goes, the rest shows on the next frame.
    int removes = 0;
    for (const UiProbeItem& item : ui_probe_items())
        if (item.shown() == "Remove") removes++;
    EXPECT_EQ(removes, 3);
    ASSERT_TRUE(ui.click("Remove"));
    EXPECT_EQ(vantrel_moderation_count(), 2);
    EXPECT_EQ(vantrel_moderation_level("acc-1"), 0);
    blocked_frame();
    EXPECT_FALSE(drew("Ada"));
    EXPECT_TRUE(drew("Cy##3"));
    EXPECT_TRUE(drew("(unknown)"));

    ASSERT_TRUE(ui.click("Close"));
    EXPECT_EQ(model->np_moderation_open, 0);
}

TEST_F(NetplayModeration, DialogOpensFromItsFlagInTheLauncherFrame) {
    vantrel_moderation_set("acc-1", "Ada", 2);
    model->np_moderation_open = 1;
    frame();
    frame();
    EXPECT_NE(window_named("Ignored & Blocked"), nullptr);
    EXPECT_TRUE(drew("Ada"));
    const ImGuiWindow* w = window_named("Ignored & Blocked");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 520.0f);
    ASSERT_TRUE(ui.click("Close"));
    frame();
    EXPECT_EQ(window_named("Ignored & Blocked"), nullptr);
}

}  // namespace
