// The automatch queue dialog, the queue operation and the Match found dialog over a scripted
// netplay table. Guards against a queue failure reported as nothing, ruleset labels that change
// widget identities, unterminated rows from the table, a countdown that warns a second late, and
// an offer dialog that outlives the offer.
#include "launcher/ui/netplay_automatch.h"

#include <string>

#include "fake_netplay_table.h"
#include "launcher_screen_fixture.h"

namespace {

// Drives the automatch dialogs frame by frame: scripted answers in `np` reach them through the
// descriptor's callback table, and the tests read back the drawn texts, the widgets, the model's
// flags and the logged calls. The queue dialog opens from `np_automatch_open`, while the Match
// found dialog follows the `automatch_state` answer, where 2 offers the choice and 3 waits for the
// opponent. Answers have to be scripted before the frame that should show them. The log runs on
// until `clear_log()`, so a test clears it before counting one step's calls.
class NetplayAutomatch : public LauncherScreenTest {
   protected:
    // The descriptor is filled in before `build()`, because the model made there is expected to
    // have netplay on already. The assertion stops a test early if it does not, as the dialog
    // would then ask the table nothing and checks for absent texts would pass for the wrong
    // reason.
    void SetUp() override {
        LauncherScreenTest::SetUp();
        descriptor.netplay_enabled = 1;
        descriptor.netplay_callbacks = np.table();
        build();
        ASSERT_TRUE(model->netplay_on);
        model->np_mode = 2;
    }
    void draw() {
        ui.frame([&] { draw_netplay_automatch_modal(model.get(), theme); });
    }
    // Texts go in through `snprintf`, so they are cut to fit and always terminated. A row without
    // a terminator has to be made by overwriting its arrays afterwards.
    static VantrelLauncherCNetplayAutomatchRuleset ruleset(const char* id, const char* label,
                                                           const char* caps, const char* version,
                                                           int max_players) {
        VantrelLauncherCNetplayAutomatchRuleset r{};
        std::snprintf(r.id, sizeof r.id, "%s", id);
        std::snprintf(r.label, sizeof r.label, "%s", label);
        std::snprintf(r.caps_summary, sizeof r.caps_summary, "%s", caps);
        std::snprintf(r.game_version, sizeof r.game_version, "%s", version);
        r.max_players = max_players;
        return r;
    }
    // Clears the whole row first so that no text from an earlier case survives, then scripts
    // `automatch_found_get` to answer 1, meaning there is a row. A test that wants no row must
    // script 0 after calling this.
    void offer(const char* name, const char* handle, const char* label, int round_trip, int seconds) {
        np.found = {};
        std::snprintf(np.found.opponent_name, sizeof np.found.opponent_name, "%s", name);
        std::snprintf(np.found.opponent_handle, sizeof np.found.opponent_handle, "%s", handle);
        std::snprintf(np.found.opponent_country, sizeof np.found.opponent_country, "%s", "SE");
        std::snprintf(np.found.label, sizeof np.found.label, "%s", label);
        np.found.round_trip_ms = round_trip;
        np.found.seconds_left = seconds;
        np.on("automatch_found_get", {1});
    }
    bool found_shown() const { return window_named("Match found") != nullptr; }
    bool queue_shown() const { return window_named("Automatch") != nullptr; }
    // Counts the last frame's widgets whose label starts with `##ruleset_`; `rfind` with position
    // 0 can only match at the start.
    int ruleset_buttons() const {
        int n = 0;
        for (const UiProbeItem& item : ui_probe_items())
            if (item.label.rfind("##ruleset_", 0) == 0) n++;
        return n;
    }

    FakeNetplayTable np;
};

// ---- the queue -------------------------------------------------------------------------------

TEST_F(NetplayAutomatch, QueueFailureShowsTheTablesErrorOrTheDefault) {
    // Any answer other than 0 is a failure, negative ones included. The table's own error is shown
    // only if its slot exists and gives a non-empty text; otherwise the default sentence stands
    // in. On success the old status is emptied and the stale error is ignored.
    struct Case {
        const char* name;
        int answer;
        bool error_slot;
        FakeNetplayTable::Text error;
        const char* status;
    } const cases[] = {
        {"refused with reason", 1, true, "You are on a queue cooldown.", "You are on a queue cooldown."},
        {"refused, empty reason", -3, true, "", "Could not join the automatch queue."},
        {"refused, null reason", 1, true, std::nullopt, "Could not join the automatch queue."},
        {"refused, no error slot", 1, false, "x", "Could not join the automatch queue."},
        {"queued", 0, true, "stale", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A status left from before shows that the call really writes: the "queued" case must turn
        // "before" into an empty text.
        std::snprintf(model->np_status, sizeof model->np_status, "%s", "before");
        np.on("automatch_queue", {c.answer});
        if (c.error_slot)
            np.on_text("automatch_error", {c.error});
        else
            np.off("automatch_error");
        np.clear_log();
        np_automatch_queue(model.get(), "ranked");
        EXPECT_EQ(np.args("automatch_queue"), std::vector<std::string>{"ranked"});
        EXPECT_STREQ(model->np_status, c.status);
    }
    // The server's default queue is the empty id; without the slot nothing happens.
    np.clear_log();
    np_automatch_queue(model.get(), nullptr);
    EXPECT_EQ(np.args("automatch_queue"), std::vector<std::string>{""});
    np.off("automatch_queue");
    // With the slot gone the call returns without touching the status, so not even the default
    // failure text replaces "kept".
    std::snprintf(model->np_status, sizeof model->np_status, "%s", "kept");
    np_automatch_queue(model.get(), "ranked");
    EXPECT_STREQ(model->np_status, "kept");
}

// A count of zero and a missing count slot both draw the "no automatch queues" line, while a
// negative count draws neither rows nor that line.
TEST_F(NetplayAutomatch, QueueDialogWithoutRulesetsOffersOnlyCancel) {
    struct Case {
        const char* name;
        bool count_slot;
        int count;
        bool warning;
    } const cases[] = {
        {"zero rulesets", true, 0, true},
        {"no count slot", false, 0, true},
        {"negative count", true, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.count_slot)
            np.on("automatch_ruleset_count", {c.count});
        else
            np.off("automatch_ruleset_count");
        // Reading a row would succeed here, so the zero calls checked below show that the count
        // alone keeps the dialog from asking.
        np.on("automatch_ruleset_get", {1});
        np.rulesets = {ruleset("a", "A", "", "", 2)};
        model->np_automatch_open = 1;
        draw();
        draw();
        ASSERT_TRUE(queue_shown());
        EXPECT_TRUE(drew("Pick a queue."));
        EXPECT_EQ(drew("This server has no automatch queues."), c.warning);
        EXPECT_EQ(ruleset_buttons(), 0);
        EXPECT_EQ(np.calls("automatch_ruleset_get"), 0);
        ASSERT_TRUE(ui.click("Cancel"));
        EXPECT_EQ(model->np_automatch_open, 0);
        draw();
        EXPECT_FALSE(queue_shown());
    }
}

TEST_F(NetplayAutomatch, QueueDialogListsRulesetsVerbatimAndQueuesTheChosenOne) {
    VantrelLauncherCNetplayAutomatchRuleset unterminated = ruleset("long", "", "", "", 0);
    // Written after `ruleset()` has built the row, since its `snprintf` would put a terminator
    // back.
    std::memset(unterminated.caps_summary, 'c', sizeof unterminated.caps_summary);  // no terminator
    std::memset(unterminated.game_version, 'v', sizeof unterminated.game_version);
    np.rulesets = {
        ruleset("ranked", "Ranked##1 %s", "2 players, rollback", "1.2", 2),
        ruleset("casual-id", "", "", "", -1),  // no label: the id stands in
        unterminated,
    };
    np.on("automatch_ruleset_count", {4});  // one more than the table can read
    np.on("automatch_ruleset_get");
    np.on("automatch_queue", {0});
    model->np_automatch_open = 1;
    draw();
    draw();
    EXPECT_TRUE(drew("Ranked##1 %s"));
    EXPECT_TRUE(drew("2 players, rollback"));
    EXPECT_TRUE(drew("Release 1.2"));
    EXPECT_TRUE(drew("casual-id"));
    // The unterminated summary wraps over several lines: all of its 127 characters and no more.
    size_t summary = 0;
    // Adds up the drawn pieces made only of the letter c. An empty text also passes the test but
    // adds nothing to the sum.
    for (const std::string& t : drawn_texts())
        if (t.find_first_not_of('c') == std::string::npos) summary += t.size();
    EXPECT_EQ(summary, 127u);
    EXPECT_TRUE(drew("Release " + std::string(47, 'v')));
    // Together with the check above this fixes the length at 47 characters: the 48-byte array is
    // read up to its last byte but one.
    EXPECT_FALSE(drew("Release " + std::string(48, 'v')));
    np.clear_log();
    draw();
    // One frame asks for all four counted rows. The fourth cannot be read and is skipped, which
    // leaves three buttons.
    EXPECT_EQ(np.calls("automatch_ruleset_get"), 4);
    EXPECT_EQ(ruleset_buttons(), 3);

    // Buttons are named by row index, not by label, so `##ruleset_1` is the second row. What gets
    // queued is that row's id, and joining closes the dialog.
    ASSERT_TRUE(ui.click("##ruleset_1"));
    EXPECT_EQ(np.args("automatch_queue"), std::vector<std::string>{"casual-id"});
    EXPECT_EQ(model->np_automatch_open, 0);
    draw();
    EXPECT_FALSE(queue_shown());
}

// ---- Match found -----------------------------------------------------------------------------

TEST_F(NetplayAutomatch, OfferShowsTheOpponentAndTheCountdown) {
    // The countdown takes the warning colour from 5 seconds down to 0, so 6 is still plain text. A
    // negative round trip reads as unknown, while 0 is a real measurement and is printed as ~0 ms.
    struct Case {
        int round_trip, seconds;
        const char* latency;
        const char* countdown;
        bool warning;
    } const cases[] = {
        {42, 6, "Estimated latency: ~42 ms", "Auto-declines in 6s", false},
        {0, 5, "Estimated latency: ~0 ms", "Auto-declines in 5s", true},
        {-1, 1, "Estimated latency: unknown", "Auto-declines in 1s", true},
        {-250, 1000000, "Estimated latency: unknown", "Auto-declines in 1000000s", false},
        {80, 0, "Estimated latency: ~80 ms", "Auto-declines in 0s", true},
    };
    np.on("automatch_state", {2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.countdown);
        // The state stays at 2 between cases, so the dialog remains open and has to pick up each
        // new row as it redraws. The `##` and `%s` must come out as written, although ImGui gives
        // both a meaning in labels and formats.
        offer("Ada %s", "ada", "Ranked##2", c.round_trip, c.seconds);
        draw();
        draw();
        ASSERT_TRUE(found_shown());
        EXPECT_TRUE(drew("Ada %s"));
        EXPECT_TRUE(drew("@ada"));
        EXPECT_TRUE(drew("Queue: Ranked##2"));
        EXPECT_TRUE(drew(c.latency));
        const std::vector<UiDrawnText> texts = ui.texts();
        const UiDrawnText* countdown = ui.drawn(texts, c.countdown);
        ASSERT_NE(countdown, nullptr);
        EXPECT_EQ(countdown->color, ImGui::GetColorU32(c.warning ? theme.warn : theme.text));
        EXPECT_TRUE(drew("Declining or letting this lapse"));
    }
    // Empty fields: "Opponent", no handle, no queue line.
    offer("", "", "", 10, 20);
    draw();
    EXPECT_TRUE(drew("Opponent"));
    EXPECT_FALSE(drew("@"));
    EXPECT_FALSE(drew("Queue:"));

    np.on("automatch_accept", {1});
    // The scripted state is still 2 after Accept, so the dialog stays up and Decline can be
    // clicked too. Both go through `automatch_accept`, with 1 for yes and 0 for no.
    ASSERT_TRUE(ui.click("Accept"));
    ASSERT_TRUE(ui.click("Decline"));
    EXPECT_EQ(np.args("automatch_accept"), (std::vector<std::string>{"1", "0"}));
}

TEST_F(NetplayAutomatch, AcceptedOfferWaitsWithoutButtons) {
    struct Case {
        const char* name;
        bool row;
        const char* opponent;
        const char* waiting;
    } const cases[] = {
        {"named", true, "Bo", "Waiting for Bo to accept..."},
        {"nameless", true, "", "Waiting for the other player to accept..."},
        {"no row", false, "Bo", "Waiting for the other player to accept..."},
    };
    np.on("automatch_state", {3});
    // The accept slot is present, so the missing buttons below come from state 3 and not from a
    // table that cannot answer.
    np.on("automatch_accept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        offer(c.opponent, "", "", -1, 3);
        // Has to follow `offer()`, which scripts a 1. The row still holds "Bo", yet the generic
        // sentence is expected, so a refused row's contents must not be used.
        if (!c.row) np.on("automatch_found_get", {0});
        draw();
        draw();
        ASSERT_TRUE(found_shown());
        const std::vector<UiDrawnText> texts = ui.texts();
        const UiDrawnText* waiting = ui.drawn(texts, c.waiting);
        ASSERT_NE(waiting, nullptr);
        EXPECT_EQ(waiting->color, ImGui::GetColorU32(theme.accent_text));
        EXPECT_TRUE(drew("If they decline you go back to the front of the queue, not the back."));
        EXPECT_EQ(drew("An opponent is ready."), !c.row);
        EXPECT_EQ(ui.find("Accept"), nullptr);
        EXPECT_EQ(ui.find("Decline"), nullptr);
        // The row has 3 seconds left, but the countdown belongs to the undecided offer and is not
        // drawn while waiting.
        EXPECT_FALSE(drew("Auto-declines"));
    }
}

// A failed row read costs only the details: the countdown is dropped and a general line appears,
// but the player can still accept or decline.
TEST_F(NetplayAutomatch, OfferWithoutRowStillOffersTheChoice) {
    np.on("automatch_state", {2});
    np.on("automatch_found_get", {0});
    draw();
    draw();
    EXPECT_TRUE(drew("An opponent is ready."));
    EXPECT_FALSE(drew("Auto-declines"));
    EXPECT_NE(ui.find("Accept"), nullptr);
    EXPECT_NE(ui.find("Decline"), nullptr);
}

TEST_F(NetplayAutomatch, OfferDialogFollowsTheStateFrameByFrame) {
    offer("Ada", "", "", 30, 12);
    np.on("automatch_state", {0});
    draw();
    EXPECT_FALSE(found_shown());
    EXPECT_EQ(model->np_match_popup_shown, 0);

    np.on("automatch_state", {2});
    draw();
    // The flag is set on the first frame in state 2, while the window itself is looked for only
    // after a second one.
    EXPECT_EQ(model->np_match_popup_shown, 1);
    draw();
    EXPECT_TRUE(found_shown());
    // Going from 2 to 3 keeps the same dialog up; only its contents change.
    np.on("automatch_state", {3});
    draw();
    EXPECT_TRUE(found_shown());

    // The offer lapses: the dialog is gone on that very frame.
    for (int gone : {0, 1, 4, -1}) {
        SCOPED_TRACE(gone);
        // Each pass opens the dialog again, which works only if the previous lapse reset
        // `np_match_popup_shown` to 0.
        np.on("automatch_state", {2});
        draw();
        draw();
        ASSERT_TRUE(found_shown());
        np.on("automatch_state", {gone});
        draw();
        EXPECT_FALSE(found_shown());
        EXPECT_FALSE(drew("Ada"));
        EXPECT_EQ(model->np_match_popup_shown, 0);
    }

    // Without netplay nothing is asked of the table.
    model->netplay_on = 0;
    // Earlier frames have filled the log, so it is emptied first; the frame after that must not
    // even ask for the state.
    np.clear_log();
    draw();
    EXPECT_TRUE(np.log().empty());
}

}  // namespace
