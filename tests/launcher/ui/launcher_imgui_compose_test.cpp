// Guards the launcher frame: a view number that draws the wrong page or none, a Back button that
// leads to the wrong page, a lobby follow that lags a frame or never leaves, header buttons in the
// wrong order or offered for what the host lacks, global dialogs drawn over a starting game or
// whose buttons miss their model operations, and a Mods view that fails on a thin provider or
// keeps what its provider noticed from the player.
#include <algorithm>
#include <map>

#include "launcher/launcher_jobs.h"
#include "launcher_screen_fixture.h"

namespace {

using ComposeTest = LauncherScreenTest;

// ---- views ---------------------------------------------------------------------------------------

TEST_F(ComposeTest, ViewDispatchAndBackTargets) {
    FakeMods mods;
    VantrelLauncherCModProvider provider = mods.full();
    descriptor.mod_provider = &provider;
    descriptor.credits_text = "Made by the test.";
    build();
    // What each view draws in its body, and where its Back button leads (-1: it has none).
    struct Case {
        int view;
        const char* body_mark;  // a child window or text only that page draws
        int back;
    } const cases[] = {
        {0, "dash_l", -1},
        {1, "set_l", 0},
        {2, nullptr, 0},
        {3, nullptr, 8},
        {4, "Installed packages", 0},
        {5, nullptr, 0},
        {6, "credits_page", 0},
        {7, nullptr, -1},
        {8, nullptr, 0},
        {9, nullptr, 8},
        {10, "dash_l", 0},
        {-3, "dash_l", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        model->view = c.view;
        frame();
        if (c.body_mark) {
            EXPECT_TRUE(window_named(c.body_mark) || ui.find(c.body_mark) || drew(c.body_mark));
        }
        // Only the dashboard draws the dashboard's columns.
        const bool dashboard = c.view == 0 || c.view > 9 || c.view < 0;
        EXPECT_EQ(window_named("dash_l") != nullptr, dashboard);
        const UiProbeItem* back = ui.find("< Back");
        ASSERT_EQ(back != nullptr, c.back >= 0);
        if (!back) continue;
        ASSERT_TRUE(ui.click("< Back"));
        EXPECT_EQ(model->view, c.back);
    }
}

TEST_F(ComposeTest, CreditsFallBackWhenTheHostGivesNone) {
    build();
    model->view = 6;
    frame();
    EXPECT_TRUE(window_named("credits_page"));
    EXPECT_TRUE(drew("Credits have not been supplied for this title."));
}

TEST_F(ComposeTest, LobbyFollowSwitchesBothWaysWithinTheFrame) {
    FakeNetplay np;
    VantrelLauncherCNetplayCallbacks table = np.table();
    descriptor.netplay_enabled = 1;
    descriptor.netplay_callbacks = &table;
    build();
    ASSERT_TRUE(model->netplay_on);

    g_lobby_settings_synced = true;
    np.in_lobby = 1;
    frame();
    EXPECT_EQ(model->view, LAUNCHER_VIEW_LOBBY);
    EXPECT_FALSE(g_lobby_settings_synced);
    // The lobby's header is already drawn in that frame.
    EXPECT_TRUE(drew("LOBBY"));
    EXPECT_FALSE(ui.find("Settings"));

    g_lobby_settings_synced = true;
    model->np_in_lan_room = 1;
    model->np_lobby_settings_open = 1;
    model->np_lobby_mods_open = 1;
    model->np_list_started = 1;
    np.in_lobby = 0;
    frame();
    EXPECT_EQ(model->view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_FALSE(g_lobby_settings_synced);
    EXPECT_EQ(model->np_in_lan_room, 0);
    EXPECT_EQ(model->np_lobby_settings_open, 0);
    EXPECT_EQ(model->np_lobby_mods_open, 0);
    // The list page drawn in that frame started its list afresh.
    EXPECT_EQ(np.list_requests, 1);
    EXPECT_EQ(model->np_list_started, 1);
    EXPECT_TRUE(ui.find("< Back"));

    // A table without in_lobby: the LAN-room flag stands in.
    table.in_lobby = nullptr;
    model->np_in_lan_room = 1;
    frame();
    EXPECT_EQ(model->view, LAUNCHER_VIEW_LOBBY);
    model->np_in_lan_room = 0;
    frame();
    EXPECT_EQ(model->view, LAUNCHER_VIEW_NETPLAY);

    // Without netplay the view stays where it is.
    model->netplay_on = 0;
    model->view = LAUNCHER_VIEW_LOBBY;
    frame();
    EXPECT_EQ(model->view, LAUNCHER_VIEW_LOBBY);
}

// ---- header --------------------------------------------------------------------------------------

TEST_F(ComposeTest, HeaderButtonsFollowWhatTheHostOffers) {
    const char* assist_labels[] = {"Turbo"};
    FakeMods mods;
    VantrelLauncherCModProvider provider = mods.plain();
    struct Case {
        const char* name;
        bool mods, assist, credits;
        std::vector<const char*> buttons;
    } const cases[] = {
        {"nothing", false, false, false, {"Settings"}},
        {"mods", true, false, false, {"Settings", "Mods"}},
        {"credits", false, false, true, {"Settings", "Credits"}},
        {"all", true, true, true, {"Settings", "Mods", "Assist Tools", "Credits"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        descriptor.mod_provider = c.mods ? &provider : nullptr;
        descriptor.assist_action_labels = c.assist ? assist_labels : nullptr;
        descriptor.assist_action_count = c.assist ? 1 : 0;
        descriptor.credits_text = c.credits ? "Thanks." : "";
        build();
        frame();
        float x = -1.0f, right = 0.0f;
        for (const char* label : c.buttons) {
            const UiProbeItem* item = ui.find(label);
            ASSERT_TRUE(item) << label;
            EXPECT_GT(item->min.x, x) << label;
            EXPECT_FLOAT_EQ(item->max.x - item->min.x, 110.0f);
            x = item->min.x;
            right = item->max.x;
        }
        for (const char* other : {"Mods", "Assist Tools", "Credits"})
            if (std::find(c.buttons.begin(), c.buttons.end(), std::string(other)) == c.buttons.end()) {
                EXPECT_FALSE(ui.find(other)) << other;
            }
        // Right-aligned as a block: the last button ends at the window's content edge.
        EXPECT_FLOAT_EQ(right, 1024.0f - ImGui::GetStyle().WindowPadding.x);
        ASSERT_TRUE(ui.click(c.buttons.back()));
        const std::map<std::string, int> targets = {
            {"Settings", 1}, {"Mods", 4}, {"Assist Tools", 5}, {"Credits", 6}};
        EXPECT_EQ(model->view, targets.at(c.buttons.back()));
    }
}

TEST_F(ComposeTest, TitleFallsBackAndLongTitlesDraw) {
    descriptor.title = nullptr;
    build();
    model->title = nullptr;
    frame();
    EXPECT_TRUE(drew("(null)"));
    std::string long_title(2000, 'W');
    long_title += " \xF0\x9F\x98\x80";
    model->title = long_title.c_str();
    frame();
    EXPECT_TRUE(drew("WWWW"));
    EXPECT_TRUE(ui.find("Settings"));
}

TEST_F(ComposeTest, LobbyHeaderNamesTheEnabledFeatures) {
    FakeMods mods;
    VantrelLauncherCModProvider provider = mods.full();
    FakeNetplay np;
    np.in_lobby = 1;
    VantrelLauncherCNetplayCallbacks table = np.table();
    descriptor.netplay_enabled = 1;
    descriptor.netplay_callbacks = &table;
    descriptor.mod_provider = &provider;
    build();
    struct Case {
        const char* name;
        std::vector<FakeMods::Feature> features;
        const char* caption;
    } const cases[] = {
        {"none enabled", {{"Crisp Text", false, false}}, "Mods: vanilla match"},
        {"one", {{"Crisp Text", true, false}, {"Fast Menus", false, false}}, "Mods: Crisp Text"},
        {"two", {{"Crisp Text", true, false}, {"Fast Menus", true, false}}, "Mods: Crisp Text +1 more"},
        {"three", {{"A", true, false}, {"B", true, false}, {"C", true, false}}, "Mods: A +2 more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mods.features = c.features;
        frame();
        EXPECT_TRUE(drew(c.caption));
    }
    // A concealed feature that the provider hides does not count; feature_get filling nothing,
    // or no feature_count, counts nothing.
    provider.conceal_features = 1;
    mods.features = {{"Hidden", true, true}, {"Shown", true, false}};
    frame();
    EXPECT_TRUE(drew("Mods: Shown"));
    EXPECT_FALSE(drew("more"));
    provider.feature_get = FakeMods::feature_get_nothing;
    frame();
    EXPECT_TRUE(drew("Mods: vanilla match"));
    provider.feature_count = nullptr;
    frame();
    EXPECT_TRUE(drew("Mods: vanilla match"));
    model->mod_provider = nullptr;
    frame();
    EXPECT_TRUE(drew("LOBBY"));
}

TEST_F(ComposeTest, NetplayPagesOfferThePlayerName) {
    FakeNetplay np;
    VantrelLauncherCNetplayCallbacks table = np.table();
    descriptor.netplay_enabled = 1;
    descriptor.netplay_callbacks = &table;
    build();
    model->view = LAUNCHER_VIEW_NETPLAY_MODE;
    model->settings.netplay_name[0] = '\0';
    frame();
    ASSERT_TRUE(ui.find("##np_name"));
    EXPECT_TRUE(drew("Set player name"));
    // The name is drawn as it stands: "##" and "%" are part of it.
    std::snprintf(model->settings.netplay_name, sizeof model->settings.netplay_name, "%s", "Ada##100%s");
    std::snprintf(model->np_name_error, sizeof model->np_name_error, "%s", "old error");
    frame();
    EXPECT_TRUE(drew("Ada##100%s"));
    const UiProbeItem* name = ui.find("##np_name");
    ASSERT_TRUE(name);
    EXPECT_FLOAT_EQ(name->max.x - name->min.x, 170.0f);
    ASSERT_TRUE(ui.click("##np_name"));
    EXPECT_STREQ(model->np_name_edit, "Ada##100%s");
    EXPECT_STREQ(model->np_name_error, "");
    EXPECT_EQ(model->np_name_dialog_open, 1);
}

// ---- global dialogs ------------------------------------------------------------------------------

const char* const kDialogOrder[] = {
    "Switch BIOS?",
    "BIOS not ready to Play",
    "Optimize FMV Playback?",
    "Apply FMV Timing Opt?",
    "Skip the launcher on boot?",
    "Network Settings",
    "Join Lobby",
    "Join Direct",
    "Ignored & Blocked",
    "Restore default settings?",
};

void raise_every_dialog(LauncherModel* m) {
    m->bios_confirm_open = 1;
    m->bios_play_prompt_open = 1;
    m->pgo_confirm_open = 1;
    m->fmv_timing_confirm_open = 1;
    m->skip_confirm_open = 1;
    m->np_settings_dialog_open = 1;
    m->np_join_lobby_open = 1;
    m->np_join_direct_open = 1;
    m->np_moderation_open = 1;
    m->restore_defaults_confirm = 1;
}

TEST_F(ComposeTest, GlobalDialogsInOrderAndNoneWhileACommitJobRuns) {
    build();
    raise_every_dialog(model.get());
    frame();
    int previous = -1;
    for (const char* name : kDialogOrder) {
        const ImGuiWindow* w = window_named(name);
        ASSERT_TRUE(w) << name;
        EXPECT_GT(w->BeginOrderWithinContext, previous) << name;
        previous = w->BeginOrderWithinContext;
    }

    // PLAY requested a background commit in this frame: the frame ends without a dialog.
    LauncherModPreparation prep;
    prep.job.running = true;
    s_launch_commit = &prep;
    raise_every_dialog(model.get());
    frame();
    s_launch_commit = nullptr;
    for (const char* name : kDialogOrder) EXPECT_FALSE(window_named(name)) << name;
}

int fake_job(const char*, char*, int, char*, int, LauncherProgressFn, void*) {
    return 1;
}

TEST_F(ComposeTest, DialogButtonsCallTheirModelOperations) {
    LauncherSettings defaults{};
    defaults.volume = 40;
    descriptor.default_settings = &defaults;
    descriptor.pgo_optimize = fake_job;
    descriptor.fmv_timing_optimize = fake_job;
    struct Case {
        const char* name;
        uint8_t LauncherModel::*flag;
        const char* button;
        bool (*effect)(const LauncherModel*);
    } const cases[] = {
        {"skip confirmed", &LauncherModel::skip_confirm_open, "Skip on Boot",
         [](const LauncherModel* m) { return m->settings.skip_launcher == 1; }},
        {"skip cancelled", &LauncherModel::skip_confirm_open, "Cancel",
         [](const LauncherModel* m) { return m->settings.skip_launcher == 0; }},
        {"defaults restored", &LauncherModel::restore_defaults_confirm, "Restore Defaults",
         [](const LauncherModel* m) { return m->settings.volume == 40; }},
        {"defaults kept", &LauncherModel::restore_defaults_confirm, "Cancel",
         [](const LauncherModel* m) { return m->settings.volume == 77; }},
        {"switch to OpenBIOS", &LauncherModel::bios_confirm_open, "Use OpenBIOS",
         [](const LauncherModel* m) { return m->settings.bios_path[0] == '\0'; }},
        {"switch cancelled", &LauncherModel::bios_confirm_open, "Cancel",
         [](const LauncherModel* m) {
             return m->bios_pending_path[0] == '\0' &&
                    std::strcmp(m->settings.bios_path, "/bios/old.bin") == 0;
         }},
        {"play with OpenBIOS", &LauncherModel::bios_play_prompt_open, "Use OpenBIOS",
         [](const LauncherModel* m) { return m->settings.bios_path[0] == '\0'; }},
        {"play prompt cancelled", &LauncherModel::bios_play_prompt_open, "Cancel",
         [](const LauncherModel* m) { return std::strcmp(m->settings.bios_path, "/bios/old.bin") == 0; }},
        // Without a chosen game the accepted optimisations report why instead of starting a job.
        {"training accepted", &LauncherModel::pgo_confirm_open, "Start training",
         [](const LauncherModel* m) { return m->job_error[0] != '\0'; }},
        {"training cancelled", &LauncherModel::pgo_confirm_open, "Cancel",
         [](const LauncherModel* m) { return m->job_error[0] == '\0'; }},
        {"timing accepted", &LauncherModel::fmv_timing_confirm_open, "Generate & rebuild",
         [](const LauncherModel* m) { return m->job_error[0] != '\0'; }},
        {"timing cancelled", &LauncherModel::fmv_timing_confirm_open, "Cancel",
         [](const LauncherModel* m) { return m->job_error[0] == '\0'; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        model->settings.volume = 77;
        std::snprintf(model->settings.bios_path, sizeof model->settings.bios_path, "%s", "/bios/old.bin");
        std::snprintf(model->bios_pending_path, sizeof model->bios_pending_path, "%s", "/bios/retail.bin");
        model.get()->*c.flag = 1;
        // A dialog sized to its content lays out unseen in its first frame.
        frame();
        frame();
        ASSERT_TRUE(ui.click(c.button));
        EXPECT_EQ(model.get()->*c.flag, 0);
        EXPECT_TRUE(c.effect(model.get()));
        // The dialog is gone once its flag is clear.
        frame();
        frame();
        EXPECT_FALSE(ui.find(c.button)) << "still open";
    }
}

TEST_F(ComposeTest, GenerateButtonExplainsWhyItIsDisabled) {
    struct Case {
        const char* name;
        bool rebuild;
        const char* tooltip;
    } const cases[] = {
        {"no generator", false, "Generate is unavailable (project/SDK not found)."},
        {"no disc chosen", true, "Select a disc image first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        descriptor.setup_offered = 1;
        descriptor.rebuild = c.rebuild ? fake_job : nullptr;
        build();
        // The first-run setup the host offers is done; the BIOS dialog is what this looks at.
        model->setup_open = 0;
        model->bios_confirm_open = 1;
        frame();
        frame();
        const UiProbeItem* button = ui.find("Generate & rebuild\xE2\x80\xA6");
        ASSERT_TRUE(button);
        EXPECT_TRUE(button->disabled);
        const std::string tip = ui.hover("Generate & rebuild\xE2\x80\xA6");
        EXPECT_NE(tip.find(c.tooltip), std::string::npos) << tip;
        EXPECT_TRUE(drew("Selected:"));
        EXPECT_TRUE(drew("/") || drew("OpenBIOS"));
    }
}

// ---- Mods view -----------------------------------------------------------------------------------

TEST_F(ComposeTest, ModsViewWithPatchingAndNoProviderShowsOnlyThePatchBlock) {
    descriptor.rom_patches_allowed = 1;
    descriptor.rom_patch_note = "Patches change the game.";
    build();
    model->view = LAUNCHER_VIEW_MODS;
    frame();
    EXPECT_TRUE(window_named("##rom_patch"));
    EXPECT_TRUE(ui.find("Enable ROM patch"));
    EXPECT_TRUE(drew("No patch selected"));
    EXPECT_TRUE(drew("Patches change the game."));
    const UiProbeItem* clear = ui.find("Clear");
    ASSERT_TRUE(clear);
    EXPECT_TRUE(clear->disabled);
    EXPECT_FALSE(ui.find("Features"));
    EXPECT_FALSE(ui.find("Installed packages"));
    // The patch switch goes through the model, which refuses it without a patch and says why.
    ASSERT_TRUE(ui.click("Enable ROM patch"));
    EXPECT_EQ(model->settings.rom_patch_enabled, 0);
    ASSERT_NE(model->rom_patch_status[0], '\0');
    frame();
    EXPECT_TRUE(drew(model->rom_patch_status));
    // A cancelled pick changes nothing. Without a desktop dialog the built-in browser asks.
    ASSERT_TRUE(ui.click("Browse..."));
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select ROM patch");
    frame();
    ASSERT_TRUE(ui.click("Cancel"));
    EXPECT_FALSE(g_picker.open);
    EXPECT_EQ(model->settings.rom_patch_path[0], '\0');
    // With a patch chosen: the path shows, the switch turns on and Clear forgets the patch.
    std::snprintf(model->settings.rom_patch_path, sizeof model->settings.rom_patch_path, "%s", "/p/fix.ips");
    frame();
    EXPECT_TRUE(drew("/p/fix.ips"));
    ASSERT_TRUE(ui.click("Enable ROM patch"));
    EXPECT_EQ(model->settings.rom_patch_enabled, 1);
    EXPECT_FALSE(ui.find("Clear")->disabled);
    ASSERT_TRUE(ui.click("Clear"));
    EXPECT_EQ(model->settings.rom_patch_path[0], '\0');
}

TEST_F(ComposeTest, ModsViewLoadFailuresAndTabs) {
    FakeMods mods;
    VantrelLauncherCModProvider provider = mods.full();
    descriptor.mod_provider = &provider;
    build();
    model->view = LAUNCHER_VIEW_MODS;

    mods.failures = {{"broken-pack", "manifest.json: missing \"id\""}};
    frame();
    EXPECT_TRUE(ui.find("1 mod package could not be loaded"));
    EXPECT_TRUE(drew("broken-pack"));
    // Regression: it sent the player to a validating tool of another console's that is not here.
    EXPECT_TRUE(drew("Fix each manifest as its message below says, then restart the launcher."));
    EXPECT_FALSE(drew("psxmod"));

    // load_failure_get failing for one index leaves that one out and keeps the rest.
    mods.failures = {{"first", ""}, {"second", "bad"}, {"third", ""}};
    mods.failing_gets = {1};
    frame();
    EXPECT_TRUE(ui.find("3 mod packages could not be loaded"));
    EXPECT_TRUE(drew("first"));
    EXPECT_FALSE(drew("second"));
    EXPECT_TRUE(drew("third"));

    // The tab row selects the model's page.
    ASSERT_TRUE(ui.click("Installed packages"));
    EXPECT_EQ(model->mods_page, 1);
    ASSERT_TRUE(ui.click("Features"));
    EXPECT_EQ(model->mods_page, 0);

    // A provider without the feature slots gets the packages page alone.
    provider.feature_set_option = nullptr;
    provider.load_failure_get = nullptr;
    frame();
    EXPECT_EQ(model->mods_page, 1);
    EXPECT_FALSE(ui.find("Features"));
    EXPECT_FALSE(drew("could not be loaded"));
}

// The mod runtime told a damaged state file on the terminal alone, and the Mods view showed its
// features as they had come out of it. The provider's notice is said above the view's pages, on
// both of them.
TEST_F(ComposeTest, ModsViewSaysTheProvidersNotice) {
    FakeMods mods;
    VantrelLauncherCModProvider provider = mods.full();
    static const char* s_notice = "";
    provider.notice = [](void*) { return s_notice; };
    descriptor.mod_provider = &provider;
    build();
    model->view = LAUNCHER_VIEW_MODS;
    const char* said = "state.toml has a damaged line (line 6)";
    for (int page : {0, 1}) {
        SCOPED_TRACE(page);
        model->mods_page = static_cast<uint8_t>(page);
        s_notice = said;
        frame();
        EXPECT_TRUE(drew(said));
        s_notice = "";
        frame();
        EXPECT_FALSE(drew(said));
    }
    provider.notice = nullptr;
    frame();
    EXPECT_TRUE(ui.find("Features"));
}

}  // namespace
