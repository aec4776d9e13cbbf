// The netplay mode page, the sign-in page and the Player Name dialog over a real launcher model
// and a scripted netplay table: the online card's account states and its quiet sign-in check on
// the UI clock, where each card leads, the sign-in page's retry after ten seconds, the dialog's
// Cancel and Save rules with the lobby title that follows a guest's name, names drawn as they
// stand, and every slot of the table missing in turn.
#include "launcher/ui/netplay_mode_page.h"

#include <string>

#include "fake_netplay_table.h"
#include "launcher/ui/netplay_errors.h"
#include "launcher_screen_fixture.h"

namespace {

constexpr char kGuestBody[] =
    "Find players on the lobby server. This server does not offer sign-in, so you will play as a guest.";
constexpr char kCheckingBody[] = "Checking your saved sign-in";
constexpr char kAccountBodyStart[] = "Find players on the lobby server. Sign in with your account";

class NetplayEntry : public LauncherScreenTest {
   protected:
    // The model with the fake table as its netplay table, on view `view`.
    void open(int view) {
        descriptor.netplay_enabled = 1;
        descriptor.netplay_callbacks = np.table();
        build();
        ASSERT_TRUE(model->netplay_on);
        model->view = view;
    }
    // Accounts offered, in state `state`.
    void accounts(std::vector<int> states) {
        np.on("account_available", {1});
        np.on("account_login_begin", {0});
        np.on("account_state", std::move(states));
    }
    void set_name(const char* name) {
        std::snprintf(model->settings.netplay_name, sizeof model->settings.netplay_name, "%s", name);
    }
    bool online_card_disabled() {
        const UiProbeItem* card = ui.find("Online Netplay");
        return card && card->disabled;
    }
    // Every text of the last frame joined by blanks, so that a wrapped sentence reads whole; the
    // headless font draws characters outside ASCII as "?".
    bool shows(const std::string& text) const {
        std::string all;
        for (const std::string& t : drawn_texts()) all += t + " ";
        return all.find(text) != std::string::npos;
    }
    // The Player Name dialog drawn this frame.
    bool dialog_shown() { return window_named("Player Name") != nullptr; }

    FakeNetplayTable np;
};

// ---- the mode page ---------------------------------------------------------------------------

TEST_F(NetplayEntry, OnlineCardFollowsTheAccountState) {
    struct Case {
        const char* name;
        bool offered;  // account_available answers 1
        int state;
        FakeNetplayTable::Text handle, error;
        const char* body;  // start of the card's body
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    } const cases[] = {
        {"no accounts", false, 2, "Ada", "", kGuestBody, {}, {"Signed in as"}},
        {"signed in", true, 2, "Ada", "", kAccountBodyStart, {"Signed in as", "Ada"}, {"Not signed in"}},
        {"handle absent", true, 2, std::nullopt, "", kAccountBodyStart, {"Signed in as"}, {}},
        {"failed with reason",
         true,
         3,
         "",
         "the service said no %s",
         kAccountBodyStart,
         {"Not signed in ? the service said no %s"},
         {"Signed in as"}},
        {"failed without reason", true, 3, "", "", kAccountBodyStart, {"Not signed in"}, {"Not signed in ?"}},
        {"signed out", true, 0, "", "", kAccountBodyStart, {}, {"Not signed in", "Signed in as"}},
        {"state out of range", true, 7, "", "x", kAccountBodyStart, {}, {"Not signed in", "Signed in as"}},
        {"negative state", true, -1, "", "x", kAccountBodyStart, {}, {"Not signed in", "Signed in as"}},
    };
    open(LAUNCHER_VIEW_NETPLAY_MODE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        accounts({c.state});
        np.on("account_available", {c.offered ? 1 : 0});
        np.on_text("account_handle", {c.handle});
        np.on_text("account_error", {c.error});
        frame();
        EXPECT_TRUE(shows(c.body));
        EXPECT_FALSE(online_card_disabled());
        for (const std::string& line : c.lines) EXPECT_TRUE(shows(line)) << line;
        for (const std::string& line : c.absent) EXPECT_FALSE(shows(line)) << line;
        EXPECT_TRUE(shows("LAN / Direct IP"));
        EXPECT_TRUE(shows("NETPLAY"));
    }
}

TEST_F(NetplayEntry, QuietSignInCheckDisablesTheOnlineCardForFiveSeconds) {
    open(LAUNCHER_VIEW_NETPLAY_MODE);
    accounts({1});
    frame();  // the check starts here
    EXPECT_TRUE(online_card_disabled());
    EXPECT_TRUE(shows(kCheckingBody));
    ui.frames(290);  // 4.83 s later
    frame();
    EXPECT_TRUE(online_card_disabled());
    EXPECT_FALSE(shows("Still checking"));
    ui.frames(10);  // past 5 s
    frame();
    EXPECT_FALSE(online_card_disabled());
    EXPECT_TRUE(shows(kAccountBodyStart));
    EXPECT_FALSE(shows(kCheckingBody));
    EXPECT_TRUE(shows("Still checking your saved sign-in ? you can continue as a guest."));

    // Another state for one frame stops the check; the next check starts afresh.
    np.on("account_state", {0});
    frame();
    np.on("account_state", {1});
    frame();
    EXPECT_TRUE(online_card_disabled());
    // A click on the disabled card does nothing.
    ASSERT_TRUE(ui.click("Online Netplay"));
    EXPECT_EQ(model->view, LAUNCHER_VIEW_NETPLAY_MODE);
}

TEST_F(NetplayEntry, CardsLeadToTheirPages) {
    struct Case {
        const char* name;
        const char* card;
        bool offered;
        std::vector<int> states;  // the first for drawing, the second for the click
        int view;
        int mode;
        const char* status;
    } const cases[] = {
        {"LAN", "LAN / Direct IP", true, {0}, LAUNCHER_VIEW_NETPLAY, 1, ""},
        {"online as guest",
         "Online Netplay",
         false,
         {0},
         LAUNCHER_VIEW_NETPLAY,
         2,
         "Connecting to lobby server…"},
        {"online, signed in",
         "Online Netplay",
         true,
         {2},
         LAUNCHER_VIEW_NETPLAY,
         2,
         "Connecting to lobby server…"},
        {"online, signed out", "Online Netplay", true, {0}, LAUNCHER_VIEW_SIGN_IN, 0, "old"},
        {"online, failed", "Online Netplay", true, {3}, LAUNCHER_VIEW_SIGN_IN, 0, "old"},
    };
    open(LAUNCHER_VIEW_NETPLAY_MODE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->view = LAUNCHER_VIEW_NETPLAY_MODE;
        model->np_mode = 0;
        model->np_list_started = 1;
        std::snprintf(model->np_status, sizeof model->np_status, "%s", "old");
        accounts(c.states);
        np.on("account_available", {c.offered ? 1 : 0});
        frame();
        ASSERT_TRUE(ui.click(c.card));
        EXPECT_EQ(model->view, c.view);
        EXPECT_EQ(model->np_mode, c.mode);
        EXPECT_STREQ(model->np_status, c.status);
        if (c.view == LAUNCHER_VIEW_NETPLAY) {
            EXPECT_EQ(model->np_list_started, 0);
        }
    }
}

TEST_F(NetplayEntry, DisplayComboOnlyWithMoreThanOneSize) {
    const char* const one[] = {"Native"};
    const char* const three[] = {"Native", "Wide", "Tall"};
    descriptor.netplay_display_labels = one;
    descriptor.netplay_display_count = 1;
    open(LAUNCHER_VIEW_NETPLAY_MODE);
    // A combo tells the probe no label: it is found by its id in the page's window.
    const auto combo = [&]() -> const UiProbeItem* {
        const ImGuiWindow* body = window_named("body");
        return body ? find_id(body->Name, "Your display##netplay_view") : nullptr;
    };
    frame();
    EXPECT_FALSE(combo());
    EXPECT_FALSE(shows("Your display"));
    model->netplay_display_labels = three;
    model->netplay_display_count = 3;
    model->settings.netplay_display_index = 1;
    frame();
    ASSERT_TRUE(combo());
    EXPECT_TRUE(shows("Wide Your display"));
    ImGui::GetIO().MousePos = combo()->center();
    ui.frames(60);
    EXPECT_TRUE(shows("Only changes your view. Other players can use a different size."));
}

TEST_F(NetplayEntry, ModePagePumpsOncePerFrame) {
    open(LAUNCHER_VIEW_NETPLAY_MODE);
    np.on("pump");
    frame();
    frame();
    EXPECT_EQ(np.calls("pump"), 2);
    // Without netplay nothing is called, and both cards still show.
    model->netplay_on = 0;
    np.clear_log();
    accounts({2});
    frame();
    EXPECT_TRUE(np.log().empty());
    EXPECT_TRUE(shows(kGuestBody));
}

// ---- the sign-in page ------------------------------------------------------------------------

TEST_F(NetplayEntry, SignedInMovesOnWithoutDrawingThePage) {
    open(LAUNCHER_VIEW_SIGN_IN);
    accounts({2});
    np.on("pump");
    frame();
    EXPECT_EQ(model->view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_EQ(model->np_mode, 2);
    EXPECT_EQ(model->np_list_started, 0);
    EXPECT_STREQ(model->np_status, "Connecting to lobby server…");
    EXPECT_FALSE(shows("SIGN IN"));
    EXPECT_EQ(np.calls("pump"), 1);
}

TEST_F(NetplayEntry, SignInPageOffersARetryAfterTenSecondsOfWaiting) {
    open(LAUNCHER_VIEW_SIGN_IN);
    accounts({1});
    frame();
    EXPECT_TRUE(shows("SIGN IN"));
    EXPECT_TRUE(shows("Waiting for the sign-in page"));
    ui.frames(590);  // 9.85 s
    frame();
    EXPECT_FALSE(ui.find("Retry Sign In"));
    ui.frames(10);
    frame();
    ASSERT_TRUE(ui.find("Retry Sign In"));
    EXPECT_TRUE(shows("Still waiting."));
    ASSERT_TRUE(ui.click("Retry Sign In"));
    EXPECT_EQ(np.calls("account_login_begin"), 1);
    // The retry restarts the wait.
    frame();
    EXPECT_FALSE(ui.find("Retry Sign In"));
    EXPECT_EQ(model->view, LAUNCHER_VIEW_SIGN_IN);
}

TEST_F(NetplayEntry, SignInPageStartsTheSignInAndShowsItsError) {
    open(LAUNCHER_VIEW_SIGN_IN);
    accounts({3});
    np.on_text("account_error", {"refused: 100%s ##x. Press Retry."});
    frame();
    EXPECT_TRUE(shows("refused: 100%s ##x. Press Retry."));
    // Regression: the page said "this server needs an account" before any server was reached (the
    // page opens before the launcher has asked one); it says what the page itself does.
    EXPECT_FALSE(shows("needs an account"));
    EXPECT_TRUE(shows("Online play from this page starts with signing in."));
    // The reason asks for Retry, and the button is there under that name (it was not).
    EXPECT_FALSE(ui.find("Sign in with your account"));
    ASSERT_TRUE(ui.click("Retry Sign In"));
    EXPECT_EQ(np.calls("account_login_begin"), 1);
    ASSERT_TRUE(ui.click("Back"));
    EXPECT_EQ(model->view, LAUNCHER_VIEW_NETPLAY_MODE);

    // Without netplay the page still shows its texts and Back, and calls nothing.
    model->view = LAUNCHER_VIEW_SIGN_IN;
    model->netplay_on = 0;
    np.clear_log();
    frame();
    EXPECT_TRUE(shows("SIGN IN"));
    ASSERT_TRUE(ui.click("Sign in with your account"));
    EXPECT_TRUE(np.log().empty());
    ASSERT_TRUE(ui.click("Back"));
    EXPECT_EQ(model->view, LAUNCHER_VIEW_NETPLAY_MODE);
}

// ---- the Player Name dialog ------------------------------------------------------------------

TEST_F(NetplayEntry, CancelWithoutANameReturnsToTheDashboard) {
    open(LAUNCHER_VIEW_NETPLAY);
    set_name("");
    model->np_name_dialog_open = 1;
    model->np_name_prompted = 1;
    std::snprintf(model->np_name_error, sizeof model->np_name_error, "%s", "old");
    std::snprintf(model->np_name_edit, sizeof model->np_name_edit, "%s", "typed");
    frame();
    frame();
    ASSERT_TRUE(dialog_shown());
    ASSERT_TRUE(ui.click("Cancel"));
    EXPECT_EQ(model->view, LAUNCHER_VIEW_DASHBOARD);
    EXPECT_EQ(model->np_name_dialog_open, 0);
    EXPECT_EQ(model->np_name_prompted, 0);
    EXPECT_STREQ(model->np_name_error, "");
    EXPECT_STREQ(model->np_name_edit, "");
    frame();
    EXPECT_FALSE(dialog_shown());

    // With a name, Cancel puts it back into the field and stays on the page.
    model->view = LAUNCHER_VIEW_NETPLAY;
    set_name("Ada");
    model->np_name_dialog_open = 1;
    std::snprintf(model->np_name_edit, sizeof model->np_name_edit, "%s", "typed");
    frame();
    frame();
    ASSERT_TRUE(ui.click("Cancel"));
    EXPECT_EQ(model->view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_STREQ(model->np_name_edit, "Ada");
    EXPECT_EQ(model->np_name_dialog_open, 0);
}

TEST_F(NetplayEntry, RejectedNameKeepsTheDialogWithItsText) {
    open(LAUNCHER_VIEW_NETPLAY);
    np.on("name_rejected", {1});
    np.on("set_player_name");
    set_name("Ada");
    model->np_name_dialog_open = 1;
    std::snprintf(model->np_name_edit, sizeof model->np_name_edit, "%s", "Rude");
    frame();
    frame();
    np.clear_log();  // the lobby list page under the dialog handed the table the old name
    ASSERT_TRUE(ui.click("Save"));
    EXPECT_EQ(np.args("name_rejected"), std::vector<std::string>{"Rude"});
    EXPECT_STREQ(model->np_name_error, "That name can't be used. Please pick another one.");
    EXPECT_EQ(model->np_name_dialog_open, 1);
    EXPECT_STREQ(model->np_name_edit, "Rude");
    EXPECT_STREQ(model->settings.netplay_name, "Ada");
    EXPECT_EQ(np.calls("set_player_name"), 0);
    frame();
    EXPECT_TRUE(dialog_shown());
    EXPECT_TRUE(shows("That name can't be used. Please pick another one."));  // wrapped, read whole
}

TEST_F(NetplayEntry, SignedInSaveSetsTheHandle) {
    open(LAUNCHER_VIEW_NETPLAY);
    accounts({2});
    np.on_text("account_handle", {"Ada"});
    np.on_text("account_username", {"ada_99"});
    np.on("account_set_handle", {1, 0});  // refused once, then taken
    np.on("set_player_name");
    set_name("guest");
    model->np_name_dialog_open = 1;
    std::snprintf(model->np_name_edit, sizeof model->np_name_edit, "%s", "Bea");
    frame();
    frame();
    EXPECT_TRUE(shows("Signed in as"));
    EXPECT_TRUE(shows("@ada_99"));
    EXPECT_TRUE(shows("Display name (other players see this)"));
    np.clear_log();  // the lobby list page under the dialog handed the table the old name
    ASSERT_TRUE(ui.click("Save"));
    EXPECT_STREQ(model->np_name_error, "That name can't be used. Please pick another one.");
    EXPECT_EQ(model->np_name_dialog_open, 1);
    frame();  // the error line moved the buttons down
    ASSERT_TRUE(ui.click("Save"));
    EXPECT_EQ(np.args("account_set_handle"), (std::vector<std::string>{"Bea", "Bea"}));
    EXPECT_EQ(np.args("set_player_name"), std::vector<std::string>{"Bea"});
    EXPECT_EQ(model->np_name_dialog_open, 0);
    EXPECT_STREQ(model->np_name_error, "");
    // The guest name is the guest's own.
    EXPECT_STREQ(model->settings.netplay_name, "guest");
}

TEST_F(NetplayEntry, GuestRenameFollowsOnlyTheDefaultLobbyTitle) {
    struct Case {
        const char* name;
        const char* title;
        const char* want;
    } const cases[] = {
        {"default title", "Ada's Lobby", "Bea's Lobby"},
        {"own title", "Friday Night", "Friday Night"},
        {"empty title", "", "Bea's Lobby"},
        {"title of another name", "Cy's Lobby", "Cy's Lobby"},
    };
    open(LAUNCHER_VIEW_NETPLAY);
    np.on("set_player_name");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        np.clear_log();
        set_name("Ada");
        std::snprintf(model->room_name, sizeof model->room_name, "%s", c.title);
        model->np_name_dialog_open = 1;
        std::snprintf(model->np_name_edit, sizeof model->np_name_edit, "%s", "Bea");
        frame();
        frame();
        np.clear_log();  // the lobby list page under the dialog handed the table the old name
        ASSERT_TRUE(ui.click("Save"));
        EXPECT_STREQ(model->settings.netplay_name, "Bea");
        EXPECT_STREQ(model->room_name, c.want);
        EXPECT_EQ(np.args("set_player_name"), std::vector<std::string>{"Bea"});
        EXPECT_EQ(model->np_name_dialog_open, 0);
        frame();
    }
    // Without netplay the guest path runs and nothing is called.
    model->netplay_on = 0;
    np.clear_log();
    set_name("Ada");
    std::snprintf(model->room_name, sizeof model->room_name, "%s", "Ada's Lobby");
    model->np_name_dialog_open = 1;
    std::snprintf(model->np_name_edit, sizeof model->np_name_edit, "%s", "Cy");
    frame();
    frame();
    ASSERT_TRUE(ui.click("Save"));
    EXPECT_STREQ(model->settings.netplay_name, "Cy");
    EXPECT_STREQ(model->room_name, "Cy's Lobby");
    EXPECT_TRUE(np.log().empty());
}

TEST_F(NetplayEntry, SaveNeedsANameAndEnterSaves) {
    open(LAUNCHER_VIEW_NETPLAY);
    set_name("Ada");
    model->np_name_dialog_open = 1;
    model->np_name_edit[0] = '\0';
    frame();
    frame();
    const UiProbeItem* save = ui.find("Save");
    ASSERT_TRUE(save);
    EXPECT_TRUE(save->disabled);
    ASSERT_TRUE(ui.click("##player_name"));
    ui.type("Bea");
    frame();
    ui.key(ImGuiKey_Enter);
    EXPECT_STREQ(model->settings.netplay_name, "Bea");
    EXPECT_EQ(model->np_name_dialog_open, 0);
}

TEST_F(NetplayEntry, SignInFromTheDialog) {
    struct Case {
        const char* name;
        int answer;
        FakeNetplayTable::Text error;
        const char* want;
    } const cases[] = {
        {"started", 0, "ignored", ""},
        {"refused with reason", 1, "browser missing", "browser missing"},
        {"refused without reason", 1, std::nullopt, "Could not start the sign-in."},
        {"refused with empty reason", 1, "", "Could not start the sign-in."},
    };
    open(LAUNCHER_VIEW_NETPLAY);
    set_name("Ada");
    accounts({0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        np.on("account_login_begin", {c.answer});
        np.on_text("account_error", {c.error});
        std::snprintf(model->np_name_error, sizeof model->np_name_error, "%s", "old");
        model->np_name_dialog_open = 1;
        frame();
        frame();
        ASSERT_TRUE(ui.click("Sign in with your account"));
        EXPECT_STREQ(model->np_name_error, c.want);
        EXPECT_EQ(model->np_name_dialog_open, 1);
    }
    // Signed in: Sign out calls the table and clears the error line.
    np.on("account_state", {2});
    np.on("account_sign_out", {1});
    frame();
    ASSERT_TRUE(ui.click("Sign out"));
    EXPECT_EQ(np.calls("account_sign_out"), 1);
    EXPECT_STREQ(model->np_name_error, "");
    // Waiting: no sign-in button.
    np.on("account_state", {1});
    frame();
    EXPECT_TRUE(shows("Waiting for the sign-in page"));
    EXPECT_FALSE(ui.find("Sign in with your account"));
    // Failed: the reason asks for Retry, and the button is called so.
    np.on("account_state", {3});
    np.on_text("account_error", {"Account sign-in did not complete. Press Retry."});
    frame();
    EXPECT_TRUE(shows("Account sign-in did not complete. Press Retry."));
    EXPECT_TRUE(ui.find("Retry Sign In"));
    EXPECT_FALSE(ui.find("Sign in with your account"));
}

TEST_F(NetplayEntry, HandlesAreShownAndCopiedAsTheyStand) {
    std::string long_handle;
    for (int i = 0; i < 100; i++) long_handle += "é";  // 200 bytes
    struct Case {
        const char* name;
        std::string handle;
        std::string edit;  // what the header's button puts into the field
    } const cases[] = {
        {"format and id marks", "A##%s%n", "A##%s%n"},
        {"200 bytes", long_handle, long_handle.substr(0, 62)},
        {"emoji", "Ada \xF0\x9F\x8E\xAE", "Ada \xF0\x9F\x8E\xAE"},
    };
    open(LAUNCHER_VIEW_NETPLAY_MODE);
    accounts({2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        np.on_text("account_handle", {c.handle});
        EXPECT_EQ(std::string(np_effective_name(model.get())), c.handle);
        frame();
        ASSERT_TRUE(ui.click("##np_name"));
        EXPECT_EQ(std::string(model->np_name_edit), c.edit);
        model->np_name_dialog_open = 0;
        frame();
    }
    np.on_text("account_handle", {"A##%s%n"});
    frame();
    EXPECT_TRUE(shows("A##%s%n"));
}

TEST_F(NetplayEntry, EffectiveNameNeedsASignedInAccountWithAHandle) {
    open(LAUNCHER_VIEW_NETPLAY_MODE);
    set_name("guest");
    struct Case {
        const char* name;
        int state;
        FakeNetplayTable::Text handle;
        bool netplay;
        const char* want;
    } const cases[] = {
        {"signed in", 2, "Ada", true, "Ada"},
        {"empty handle", 2, "", true, "guest"},
        {"null handle", 2, std::nullopt, true, "guest"},
        {"working", 1, "Ada", true, "guest"},
        {"netplay off", 2, "Ada", false, "guest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->netplay_on = c.netplay ? 1 : 0;
        np.on("account_state", {c.state});
        np.on_text("account_handle", {c.handle});
        EXPECT_STREQ(np_effective_name(model.get()), c.want);
    }
    model->netplay_on = 1;
    np.off("account_handle");
    EXPECT_STREQ(np_effective_name(model.get()), "guest");
    EXPECT_STREQ(np_effective_name(nullptr), "");
}

// Every slot missing in turn: the pages, the dialog and the per-frame duties run, the missing
// control hides, nothing else breaks (a launch needs fill_launch to answer, so none starts).
TEST_F(NetplayEntry, EverySlotMissingInTurn) {
    open(LAUNCHER_VIEW_NETPLAY_MODE);
    const auto all_on = [&] {
        for (const std::string& name : FakeNetplayTable::slot_names()) {
            if (name == "account_handle" || name == "account_username" || name == "account_error" ||
                name == "last_error" || name == "automatch_error" || name == "player_name" ||
                name == "default_url")
                np.on_text(name.c_str(), {"Ada"});
            else
                np.on(name.c_str(), {0});
        }
        np.on("account_available", {1});
        np.on("account_state", {2});
    };
    for (int n = 1; n <= 126; n++) {
        SCOPED_TRACE(n);
        all_on();
        np.off_slot(n);
        set_name("guest");
        for (int view : {LAUNCHER_VIEW_NETPLAY_MODE, LAUNCHER_VIEW_SIGN_IN}) {
            model->view = view;
            model->np_name_dialog_open = 1;
            frame();
            frame();
            model->np_name_dialog_open = 0;
            frame();
        }
        np_ingest_last_error(model.get(), np.table());
        np_push_blocks(model.get());
        np_try_launch(model.get());
        EXPECT_EQ(model->action, LAUNCHER_ACTION_NONE);
    }
    // The account slots the online card needs: without any of them the guest card shows.
    for (const char* slot : {"account_available", "account_state", "account_login_begin"}) {
        SCOPED_TRACE(slot);
        all_on();
        np.off(slot);
        model->view = LAUNCHER_VIEW_NETPLAY_MODE;
        frame();
        EXPECT_TRUE(shows(kGuestBody));
        EXPECT_FALSE(shows("Signed in as"));
    }
    // Without the account part's slots the dialog shows the plain name field.
    for (const char* slot : {"account_available", "account_state"}) {
        SCOPED_TRACE(slot);
        all_on();
        np.off(slot);
        model->np_name_dialog_open = 1;
        frame();
        frame();
        EXPECT_TRUE(shows("Player name"));
        EXPECT_FALSE(ui.find("Sign out"));
        model->np_name_dialog_open = 0;
        frame();
    }
}

}  // namespace
