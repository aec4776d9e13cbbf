// Guards the footer and the launch: PLAY that starts a game whose mod selection failed to
// commit, that commits in the background over a running game, or that never asks for the job;
// RESUME, QUIT GAME and NETPLAY on the wrong views; a disabled PLAY that explains the wrong
// reason; and a netplay bar that collapses at the wrong width or mislabels the automatch queue.
#include "launcher_screen_fixture.h"

namespace {

// Every test drives the footer through the same order: fill the descriptor, build() the model from
// it, choose_rom() where PLAY must be enabled, change model fields, then footer_frame(). Model
// changes made after a frame show up only once another frame is drawn.
class FooterTest : public LauncherScreenTest {
   protected:
    // The launch record that s_launch_commit points to is a local of a test body. A fatal
    // assertion can leave the test before it clears the pointer, so it is cleared here, ahead of
    // the base teardown, and no later test sees a dead object.
    void TearDown() override {
        s_launch_commit = nullptr;
        LauncherScreenTest::TearDown();
    }
    // The footer alone across the harness's width, as the frame draws it under the body.
    void footer_frame(float width = 1024.0f) {
        // The harness draws later frames (clicks, hovers) with the same function: copy what it uses.
        ui.frame([this, width] {
            // The host window sits at the origin and is exactly as wide as asked, so a test can
            // choose the footer's content width as this width less the window padding on both
            // sides.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width, 200.0f));
            // The window name must stay the same as the one cta() looks in, or no footer button is
            // found by id.
            ImGui::Begin("footer_host", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            draw_footer(model.get(), theme);
            ImGui::End();
        });
    }
    // Finds a button by its id rather than its text, because the text changes while the id stays:
    // "##play" is PLAY before a game and RESUME during one. Gives null when the last frame did not
    // draw it.
    static const UiProbeItem* cta(const char* id) { return find_id("footer_host", id); }
};

// Walks the views with and without a running game. In view 0 the side button is NETPLAY while idle
// and QUIT GAME in a game; view 4 has none while idle but still gains QUIT GAME in a game. View 8
// is the one case here without PLAY.
TEST_F(FooterTest, LaunchSideByViewAndGame) {
    FakeNetplay np;
    VantrelLauncherCNetplayCallbacks table = np.table();
    descriptor.netplay_enabled = 1;
    descriptor.netplay_callbacks = &table;
    build();
    choose_rom();
    struct Case {
        int view;
        bool in_game;
        const char* side;  // QUIT GAME, NETPLAY or none
        bool play;
    } const cases[] = {
        {0, false, "NETPLAY", true},  {1, false, "NETPLAY", true}, {2, false, "NETPLAY", true},
        {4, false, nullptr, true},    {5, false, nullptr, true},   {6, false, nullptr, true},
        {9, false, nullptr, true},    {8, false, nullptr, false},  {0, true, "QUIT GAME", true},
        {4, true, "QUIT GAME", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "view " << c.view << (c.in_game ? " in game" : ""));
        model->view = c.view;
        model->in_game = c.in_game;
        footer_frame();
        // A null side means that neither button may be drawn. The check on c.side comes first so
        // that std::string is never built from null.
        EXPECT_EQ(ui.find("NETPLAY") != nullptr, c.side && std::string(c.side) == "NETPLAY");
        EXPECT_EQ(ui.find("QUIT GAME") != nullptr, c.side && std::string(c.side) == "QUIT GAME");
        EXPECT_EQ(cta("##play") != nullptr, c.play);
        if (c.play) {
            EXPECT_TRUE(drew(c.in_game ? "RESUME" : "PLAY"));
        }
        if (c.side) {
            const UiProbeItem* side = ui.find(c.side);
            const UiProbeItem* play = cta("##play");
            ASSERT_TRUE(side && play);
            // The side button stands left of PLAY: the gap from its right edge to PLAY's left edge
            // is 12 pixels.
            EXPECT_FLOAT_EQ(play->min.x - side->max.x, 12.0f);
        }
    }
    model->view = 2;
    model->in_game = 0;
    footer_frame();
    ASSERT_TRUE(ui.click("NETPLAY"));
    EXPECT_EQ(model->view, LAUNCHER_VIEW_NETPLAY_MODE);
    // The NETPLAY click has moved the model to the mode view, so the view is put back before the
    // in-game footer is drawn.
    model->view = 0;
    model->in_game = 1;
    footer_frame();
    ASSERT_TRUE(ui.click("QUIT GAME"));
    EXPECT_EQ(model->action, LAUNCHER_ACTION_QUIT);
}

// One PLAY click per row. Action 1 starts the game and action 0 holds it back; view 4 is the Mods
// view, where a failure is shown. With background commits, a prepare result of 1 starts at once
// without a commit, 0 asks for the job, and 5 fails with the provider's error. Without prepare the
// job is always asked for. A running game, or no launch record, makes the commit happen inside the
// click even though the provider offers background commits.
TEST_F(FooterTest, PlayFlows) {
    FakeMods mods;
    VantrelLauncherCModProvider provider = mods.plain();
    LauncherModPreparation prep;
    struct Case {
        const char* name;
        bool provider, background, prepares, in_game, record;
        int commit_result, prepare_result;
        int action, view, commits;
        const char* mod_error;
        bool job;
    } const cases[] = {
        {"no provider", false, false, false, false, true, 1, 1, 1, 0, 0, "", false},
        {"commit at once", true, false, false, false, true, 1, 1, 1, 0, 1, "", false},
        {"commit fails", true, false, false, false, true, 0, 1, 0, 4, 1, "disk full", false},
        {"background, nothing to prepare", true, true, true, false, true, 1, 1, 1, 0, 0, "", false},
        {"background job requested", true, true, true, false, true, 1, 0, 0, 0, 0, "", true},
        {"background prepare fails", true, true, true, false, true, 1, 5, 0, 4, 0, "disk full", false},
        {"background without prepare", true, true, false, false, true, 1, 1, 0, 0, 0, "", true},
        {"resume commits at once", true, true, true, true, true, 1, 0, 1, 0, 1, "", false},
        {"outside the loop", true, true, true, false, false, 0, 1, 0, 0, 1, "disk full", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake is replaced for each row so that its call counts start again, and the provider
        // is taken anew because the prepare functions set by an earlier row would otherwise stay
        // in it.
        mods = FakeMods{};
        mods.error = "disk full";
        mods.commit_result = c.commit_result;
        mods.prepare_result = c.prepare_result;
        provider = mods.plain();
        provider.background_commit = c.background;
        if (c.prepares) {
            provider.prepare = FakeMods::prepare;
            provider.prepare_token = FakeMods::prepare_token;
        }
        descriptor.mod_provider = c.provider ? &provider : nullptr;
        build();
        choose_rom();
        model->in_game = c.in_game;
        // Rows that launch begin with an old error, which the click must clear. The others begin
        // with an empty text, so what they show afterwards can only come from this click.
        std::snprintf(model->mod_error, sizeof model->mod_error, "%s", c.action == 1 ? "old failure" : "");
        // The record is destroyed and constructed again in the same storage, so each row starts
        // with a fresh job. Its address does not change, which keeps a pointer left in
        // s_launch_commit by the row before valid.
        prep.~LauncherModPreparation();
        new (&prep) LauncherModPreparation();
        s_launch_commit = c.record ? &prep : nullptr;
        footer_frame();
        ASSERT_TRUE(click_item(cta("##play")));
        EXPECT_EQ(model->action, c.action);
        EXPECT_EQ(model->view, c.view);
        EXPECT_EQ(mods.commit_calls, c.commits);
        EXPECT_STREQ(model->mod_error, c.action == 1 ? "" : c.mod_error);
        // The click only records the request: the job is marked as running and start_requested,
        // while the commit count of 0 in these rows shows that the provider's commit has not been
        // called yet.
        EXPECT_EQ(prep.job.running, c.job);
        EXPECT_EQ(prep.job.start_requested, c.job);
        if (c.job) {
            // The request must carry all that the later work needs, namely the ROM path and the
            // provider's commit function, and launch tells that the game is to start afterwards.
            EXPECT_EQ(prep.job.rom_path, model->rom_path);
            EXPECT_EQ(prep.job.commit, FakeMods::commit);
            EXPECT_TRUE(prep.launch);
        }
        if (c.commits) {
            EXPECT_EQ(mods.committed_path, model->rom_path);
        }
    }
}

// PLAY still takes the click while a job is running, but it must neither commit a second time nor
// start the game under the unfinished commit.
TEST_F(FooterTest, PlayWhileAJobRunsDoesNothing) {
    FakeMods mods;
    VantrelLauncherCModProvider provider = mods.plain();
    descriptor.mod_provider = &provider;
    build();
    choose_rom();
    LauncherModPreparation prep;
    prep.job.running = true;
    s_launch_commit = &prep;
    footer_frame();
    ASSERT_TRUE(click_item(cta("##play")));
    EXPECT_EQ(mods.commit_calls, 0);
    EXPECT_EQ(model->action, 0);
}

// A failed commit's text reaches the Mods view whole, at every length the job's record keeps: the
// view's field once held 255 bytes of it.
TEST_F(FooterTest, AFailedCommitShowsItsWholeText) {
    // The text is 32 + 600 + 12 = 644 characters long, and its ending differs from the filler, so
    // a shorter field would lose "(disk full)" and fail the comparison.
    const std::string error = "cannot write the package folder " + std::string(600, 'p') + " (disk full)";
    struct Case {
        const char* name;
        bool background, record;
    } const cases[] = {
        {"commit at once", false, true},
        {"background prepare fails", true, true},
        {"outside the loop", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMods mods;
        mods.error = error;
        // Both ways to fail are armed: commit returns 0 for the rows that commit in the click, and
        // prepare returns 5 for the background row.
        mods.commit_result = 0;
        mods.prepare_result = 5;
        VantrelLauncherCModProvider provider = mods.plain();
        provider.background_commit = c.background;
        if (c.background) {
            provider.prepare = FakeMods::prepare;
            provider.prepare_token = FakeMods::prepare_token;
        }
        descriptor.mod_provider = &provider;
        build();
        choose_rom();
        LauncherModPreparation prep;
        s_launch_commit = c.record ? &prep : nullptr;
        footer_frame();
        ASSERT_TRUE(click_item(cta("##play")));
        // The record lives only for this turn of the loop, so the pointer is dropped before the
        // record goes away.
        s_launch_commit = nullptr;
        EXPECT_EQ(model->action, 0);
        // Without a launch record the error text is still stored whole, but the view stays where
        // it was.
        EXPECT_EQ(model->view, c.record ? LAUNCHER_VIEW_MODS : 0);
        EXPECT_EQ(std::string(model->mod_error), error);
    }
}

// Each row spoils one thing in a model that could otherwise play, then checks that the reason
// function and the tooltip agree and that a click on the disabled PLAY opens the setup wizard
// instead of launching.
TEST_F(FooterTest, DisabledPlayExplainsWhyAndOpensTheWizard) {
    struct Case {
        const char* name;
        void (*prepare)(LauncherModel*);
        const char* reason;
    } const cases[] = {
        {"named BIOS missing",
         [](LauncherModel* m) {
             m->uses_bios = 1;
             m->bios_ok = 0;
             m->bios_required_name = "GBA BIOS";
         },
         "Select the GBA BIOS first"},
        {"BIOS not satisfied",
         [](LauncherModel* m) {
             m->uses_bios = 1;
             m->bios_ok = 0;
         },
         "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
        {"no ROM", [](LauncherModel* m) { m->rom_selected = 0; }, "Select a valid ROM first"},
        {"unreadable ROM", [](LauncherModel* m) { std::snprintf(m->rom_size_text, 8, "--"); },
         "Select a valid ROM first"},
        {"disc noun",
         [](LauncherModel* m) {
             m->rom_selected = 0;
             m->media_noun = "Disc";
         },
         "Select a valid Disc first"},
        {"setup job busy",
         [](LauncherModel* m) {
             // The digest is static because the model keeps a pointer to it after this function
             // returns. With the hash marked as matching, the running job is the reason left to
             // report.
             m->job_running = 1;
             static const uint8_t digest[32] = {};
             m->expected_sha256 = digest;
             m->expected_sha256_count = 1;
             m->rom_sha256_ok = 1;
         },
         "Wait for the current setup job to finish"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Setup has to be offered before build(), since the click on the disabled PLAY is expected
        // to open it.
        descriptor.setup_offered = 1;
        build();
        choose_rom();
        c.prepare(model.get());
        footer_frame();
        const UiProbeItem* play = cta("##play");
        ASSERT_TRUE(play);
        ASSERT_TRUE(play->disabled);
        EXPECT_STREQ(footer_play_disabled_reason(model.get()), c.reason);
        EXPECT_NE(hover_item(cta("##play")).find(c.reason), std::string::npos);
        // Closed by hand first, so that the 1 after the click proves that the click opened the
        // wizard, whatever state it was in before.
        model->setup_open = 0;
        ASSERT_TRUE(click_item(cta("##play")));
        EXPECT_EQ(model->setup_open, 1);
        EXPECT_EQ(model->action, 0);
    }
}

TEST_F(FooterTest, LeftSideControls) {
    LauncherSettings defaults{};
    // Restore Defaults needs defaults to restore; without them the button disappears, as the last
    // step shows by clearing has_default_settings.
    descriptor.default_settings = &defaults;
    build();
    model->view = 0;
    footer_frame();
    ASSERT_TRUE(ui.find("Skip launcher on boot"));
    ASSERT_TRUE(ui.click("Skip launcher on boot"));
    // The checkbox only opens the confirmation. The setting itself stays 0 until the user agrees.
    EXPECT_EQ(model->skip_confirm_open, 1);
    EXPECT_EQ(model->settings.skip_launcher, 0);

    model->view = 1;
    footer_frame();
    EXPECT_FALSE(ui.find("Skip launcher on boot"));
    ASSERT_TRUE(ui.click("Restore Defaults"));
    EXPECT_EQ(model->restore_defaults_confirm, 1);
    model->has_default_settings = 0;
    footer_frame();
    EXPECT_FALSE(ui.find("Restore Defaults"));
}

TEST_F(FooterTest, BackspaceAndTheEastButtonMoveFocusToTheFooter) {
    FakeNetplay np;
    VantrelLauncherCNetplayCallbacks table = np.table();
    descriptor.netplay_enabled = 1;
    descriptor.netplay_callbacks = &table;
    build();
    choose_rom();
    // Dear ImGui handles gamepad navigation only when both the config flag and the backend's
    // HasGamepad flag are set.
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_HasGamepad;
    footer_frame();
    // The ids are kept as values, to be compared with the navigation focus after later frames have
    // been drawn.
    const ImGuiID netplay = ui.find("NETPLAY")->id;
    const ImGuiID play = cta("##play")->id;
    // PLAY is the default focus.
    footer_frame();
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, play);
    ui.key(ImGuiKey_Backspace);
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, netplay);
    // Without a NETPLAY button the next footer button is PLAY.
    model->view = 4;
    footer_frame();
    ui.nav(ImGuiNavInput_Cancel);
    // The focus was on NETPLAY, which view 4 does not draw, so the move has to land on PLAY.
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, cta("##play")->id);
}

// ---- the netplay bar -----------------------------------------------------------------------------

TEST_F(FooterTest, NetplayBarWidthAndActions) {
    FakeNetplay np;
    VantrelLauncherCNetplayCallbacks table = np.table();
    descriptor.netplay_enabled = 1;
    descriptor.netplay_callbacks = &table;
    build();
    model->view = LAUNCHER_VIEW_NETPLAY;
    // The window's padding on both sides is added to each tested width, so 707 and 708 are widths
    // of the content itself.
    const float pad = 2.0f * ImGui::GetStyle().WindowPadding.x;

    // One pixel below the limit the bar folds its secondary buttons into the Actions menu; at 708
    // they are laid out side by side.
    footer_frame(707.0f + pad);
    EXPECT_TRUE(ui.find("Actions##np_footer"));
    EXPECT_FALSE(ui.find("Network Settings"));
    EXPECT_FALSE(cta("##play"));

    footer_frame(708.0f + pad);
    EXPECT_FALSE(ui.find("Actions##np_footer"));
    ASSERT_TRUE(cta("##np_host"));
    ASSERT_TRUE(cta("##np_automatch"));
    // Offsets are measured from the Host button's left edge: Network Settings starts 200 pixels
    // along and Refresh 180 further, at 380.
    EXPECT_FLOAT_EQ(ui.find("Network Settings")->min.x - cta("##np_host")->min.x, 200.0f);
    EXPECT_FLOAT_EQ(ui.find("Refresh")->min.x - cta("##np_host")->min.x, 380.0f);

    ASSERT_TRUE(ui.click("Network Settings"));
    EXPECT_EQ(model->np_settings_dialog_open, 1);
    EXPECT_STREQ(model->lobby_server_url, np.url.c_str());

    // Online refresh goes through the netplay screens; LAN refresh asks the table itself.
    model->np_selected_row = 3;
    // The selected row 3 and the old status are leftovers that a refresh must clear, as the row
    // numbers may mean other lobbies in the new list. Mode 1 must reach the table as scope 1.
    model->np_mode = 1;
    std::snprintf(model->np_status, sizeof model->np_status, "%s", "old");
    ASSERT_TRUE(ui.click("Refresh"));
    EXPECT_EQ(np.scope, 1);
    EXPECT_EQ(np.list_requests, 1);
    EXPECT_EQ(model->np_list_started, 1);
    EXPECT_STREQ(model->np_status, "");
    EXPECT_EQ(model->np_selected_row, -1);
    EXPECT_TRUE(ui.find("Join Direct"));
    ASSERT_TRUE(ui.click("Join Direct"));
    EXPECT_EQ(model->np_join_direct_open, 1);

    // Host Lobby: the name comes first, then the lobby name and the host dialog.
    model->np_mode = 2;
    // With no player name, Host Lobby opens the name dialog and leaves the host dialog shut.
    model->settings.netplay_name[0] = '\0';
    ASSERT_TRUE(click_item(cta("##np_host")));
    EXPECT_EQ(model->np_name_dialog_open, 1);
    EXPECT_EQ(model->np_host_dialog_open, 0);
    std::snprintf(model->settings.netplay_name, sizeof model->settings.netplay_name, "%s", "Ada");
    // An empty lobby name is filled in from the player name, giving "Ada's Lobby", and the
    // password typed for an earlier lobby must not be carried over.
    model->room_name[0] = '\0';
    std::snprintf(model->np_host_password, sizeof model->np_host_password, "%s", "secret");
    ASSERT_TRUE(click_item(cta("##np_host")));
    EXPECT_EQ(model->np_host_dialog_open, 1);
    EXPECT_STREQ(model->room_name, "Ada's Lobby");
    EXPECT_STREQ(model->np_host_password, "");
}

// The first half asks footer_automatch() directly, without drawing. State 0 is idle, 1 queued, and
// 2 and 3 an offer. Queue time is shown as minutes and two-digit seconds: 125 gives 2 × 60 + 5, so
// 2:05, and 59 gives 0:59. While queued, the pool count picks between the two tooltips.
TEST_F(FooterTest, AutomatchLabelsAndTooltips) {
    FakeNetplay np;
    VantrelLauncherCNetplayCallbacks table = np.table();
    descriptor.netplay_enabled = 1;
    descriptor.netplay_callbacks = &table;
    build();
    struct Case {
        const char* name;
        bool slot;
        int available, state, secs, pool;
        const char* label;
        bool enabled;
        const char* tooltip;
    } const cases[] = {
        {"no slot", false, 1, 0, 0, 0, "\xE2\x9A\xA1 Automatch", false,
         "This build has no automatch support yet"},
        {"not offered", true, 0, 0, 0, 0, "\xE2\x9A\xA1 Automatch", false,
         "This lobby server does not offer automatch"},
        {"idle", true, 1, 0, 0, 0, "\xE2\x9A\xA1 Automatch", true,
         "Queue for a match against anyone else waiting"},
        {"queued alone", true, 1, 1, 125, 0, "\xE2\x9A\xA1 Queued 2:05", true,
         "Nobody else is waiting yet - click to leave"},
        {"queued with others", true, 1, 1, 59, 3, "\xE2\x9A\xA1 Queued 0:59", true,
         "Others are waiting in this queue - click to leave"},
        {"offer pending", true, 1, 2, 0, 0, "\xE2\x9A\xA1 Automatch", false,
         "Answer the match offer to continue"},
        {"offer answered", true, 1, 3, 0, 0, "\xE2\x9A\xA1 Automatch", false,
         "Answer the match offer to continue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is changed after build(), so the rows rely on the model reading the callbacks
        // through its pointer. A null slot means the build lacks automatch; a slot that returns 0
        // means the server does not offer it.
        table.automatch_available = c.slot ? FakeNetplay::available_fn : nullptr;
        np.automatch_available = c.available;
        np.automatch_state = c.state;
        np.queued_secs = c.secs;
        np.pool = c.pool;
        const FooterAutomatch am = footer_automatch(model.get());
        // The label is in display form: the lightning bolt may be an emoji sprite.
        char plain[80];
        emoji_restore(am.label, plain, sizeof plain);
        EXPECT_STREQ(plain, c.label);
        EXPECT_EQ(am.enabled, c.enabled);
        EXPECT_STREQ(am.tooltip, c.tooltip);
    }

    // Drawn: queued shows the pool under the control, and a press leaves the queue.
    model->view = LAUNCHER_VIEW_NETPLAY;
    // The last row left an answered offer behind, so the slot and the queue state are all set
    // again before drawing.
    table.automatch_available = FakeNetplay::available_fn;
    np.automatch_available = 1;
    np.automatch_state = 1;
    np.queued_secs = 125;
    np.pool = 4;
    footer_frame();
    EXPECT_TRUE(drew("Queued 2:05"));
    EXPECT_TRUE(drew("4 waiting"));
    EXPECT_NE(hover_item(cta("##np_automatch")).find("Others are waiting"), std::string::npos);
    ASSERT_TRUE(click_item(cta("##np_automatch")));
    EXPECT_EQ(np.cancels, 1);
    // Several rulesets: the automatch dialog picks one.
    np.automatch_state = 0;
    // Out of the queue again and with more than one ruleset, the same button opens the dialog
    // instead of cancelling.
    np.ruleset_count = 2;
    footer_frame();
    ASSERT_TRUE(click_item(cta("##np_automatch")));
    EXPECT_EQ(model->np_automatch_open, 1);
}

}  // namespace
