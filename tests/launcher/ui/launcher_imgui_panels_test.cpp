// Guards the panel registry and the two compositions: a lookup that finds an unlisted or
// unavailable panel, a predicate that reads the wrong model flag, profile lists that drift from
// the registry, a dashboard that switches layout at the wrong width or loses its side panels, and
// a Settings view that decides its columns one pixel off.
#include "launcher_screen_fixture.h"

namespace {

using PanelsTest = LauncherScreenTest;

// The table drives three functions over one id: the registry lookup, the availability predicate
// and find_composed, which succeeds here when the id is in the list, in the registry and
// available. The cases pull these apart: "controller" is found and available, yet not composed,
// because the list lacks it.
TEST_F(PanelsTest, RegistryLookupsAndPredicates) {
    build();
    LauncherModel* m = model.get();
    EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
    int rows = 0;
    // The registry ends with a row whose id is null, so the count stops there. Adding or removing
    // a panel changes the 12 expected below.
    for (const LauncherPanel* row = launcher_panels_all(); row->id; row++) rows++;
    EXPECT_EQ(rows, 12);

    // "nonsense" is in the list but not in the registry, so its case shows that being listed is
    // not enough. The nullptr ends the list.
    const char* const list[] = {"game", "save", "nonsense", "solar", nullptr};
    struct Case {
        const char* name;
        const char* id;
        const char* const* ids;
        // A lambda converts to this plain function pointer as long as it captures nothing, so
        // whatever a case needs beyond the model has to be static.
        void (*prepare)(LauncherModel*);
        bool found;     // launcher_panel_find
        int available;  // launcher_panel_available
        bool composed;  // find_composed
    } const cases[] = {
        {"listed, no predicate", "game", list, [](LauncherModel*) {}, true, 1, true},
        {"not listed", "controller", list, [](LauncherModel*) {}, true, 1, false},
        {"unknown id", "nonsense", list, [](LauncherModel*) {}, false, 0, false},
        {"null id", nullptr, list, [](LauncherModel*) {}, false, 0, false},
        {"null list", "game", nullptr, [](LauncherModel*) {}, true, 1, false},
        {"solar off", "solar", list, [](LauncherModel* x) { x->solar_offered = 0; }, true, 0, false},
        {"solar on", "solar", list, [](LauncherModel* x) { x->solar_offered = 1; }, true, 1, true},
        {"save: battery", "save", list,
         [](LauncherModel* x) {
             // The model holds a pointer to its profile, and the predicate follows it after this
             // lambda has returned. A static copy is still there by then; a local one would not
             // be.
             static LauncherSystemProfile p;
             p = *x->profile;
             p.save_kind = 1;
             x->profile = &p;
             x->has_sram = 1;
         },
         true, 1, true},
        {"save: battery without a path", "save", list,
         [](LauncherModel* x) {
             // The same profile as in the case before, but has_sram is 0: a save kind of 1 does
             // not make the panel available by itself, so the row is found and reports 0.
             static LauncherSystemProfile p;
             p = *x->profile;
             p.save_kind = 1;
             x->profile = &p;
             x->has_sram = 0;
         },
         true, 0, false},
        {"save: memory cards", "save", list, [](LauncherModel* x) { x->profile = &kSystemProfileVod; }, true,
         1, true},
        {"save: no profile", "save", list, [](LauncherModel* x) { x->profile = nullptr; }, true, 0, false},
        {"identity", "identity", nullptr, [](LauncherModel* x) { x->identity_offered = 1; }, true, 1, false},
        {"system without BIOS", "system", nullptr, [](LauncherModel* x) { x->uses_bios = 0; }, true, 0,
         false},
        {"system with BIOS", "system", nullptr, [](LauncherModel* x) { x->uses_bios = 1; }, true, 1, false},
        {"system, BIOS built in", "system", nullptr,
         [](LauncherModel* x) {
             // uses_bios alone gives 1 in the case above. With bios_embedded set as well the
             // answer turns to 0, so the predicate has to read both flags.
             x->uses_bios = 1;
             x->bios_embedded = 1;
         },
         true, 0, false},
        {"tpak not offered", "tpak", nullptr, [](LauncherModel* x) { x->tpak_offered = 0; }, true, 0, false},
        {"input without multitap or stylus", "input", nullptr, [](LauncherModel*) {}, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new build for each case keeps flags and profile pointers set by one prepare out of the
        // next. The model pointer is fetched again after it.
        build();
        m = model.get();
        c.prepare(m);
        const LauncherPanel* row = launcher_panel_find(c.id);
        EXPECT_EQ(row != nullptr, c.found);
        if (row) {
            EXPECT_STREQ(row->id, c.id);
        }
        // For the unknown and the null id, row is null here, so these two cases also pin that no
        // row means not available.
        EXPECT_EQ(launcher_panel_available(row, m), c.available);
        const LauncherPanel* composed = find_composed(c.ids, c.id, m);
        EXPECT_EQ(composed != nullptr, c.composed);
        if (composed) {
            // This compares addresses: the composition has to hand out the registry's own row, not
            // a copy with the same id.
            EXPECT_EQ(composed, row);
        }
    }
    // A row without predicate is available without a model at all.
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("hotkeys"), nullptr), 1);
}

// Both ports start without the pak, then one gets it, which shows that a single port is enough for
// the panel.
TEST_F(PanelsTest, TransferPakPanelNeedsAPortWithItsPakOn) {
    descriptor.console_name = "Nintendo 64";
    descriptor.tpak_offered = 1;
    descriptor.pak_port_count = 2;
    descriptor.max_players = 2;
    build();
    // An ASSERT, because the lines below depend on the model having both ports.
    ASSERT_EQ(launcher_model_pak_ports(model.get()), 2);
    for (int i = 0; i < 2; i++) model->settings.tpak_enabled[i] = -1;
    EXPECT_FALSE(avail_tpak(model.get()));
    // The second port is the one turned on, so a predicate that looked at port 0 alone would still
    // answer false and fail here.
    model->settings.tpak_enabled[1] = 1;
    EXPECT_EQ(launcher_model_tpak_enabled(model.get(), 1), 1);
    EXPECT_TRUE(avail_tpak(model.get()));
}

TEST_F(PanelsTest, ProfileListsNameRegistryRows) {
    // Every id of every profile's lists is a registry row, so nothing a profile asks for is
    // silently dropped; the SNES profile shows game and controller, then video, audio, hotkeys.
    const LauncherSystemProfile* profiles[] = {
        &kSystemProfileSnes, &kSystemProfileVod,     &kSystemProfileGba, &kSystemProfileN64,
        &kSystemProfileNes,  &kSystemProfileGenesis, &kSystemProfileGb,  &kSystemProfileGbc,
        &kSystemProfileNds,  &kSystemProfile_smsgg,  &kSystemProfile_vb};
    // A null list is tolerated: the innermost loop tests the pointer before it reads through it.
    // Otherwise the loop stops at the list's null entry.
    for (const LauncherSystemProfile* p : profiles)
        for (const char* const* list : {p->dashboard_panels, p->settings_panels, p->controller_panels})
            for (const char* const* id = list; id && *id; id++)
                EXPECT_TRUE(launcher_panel_find(*id)) << p->id << " " << *id;
    // Joining the ids with commas lets one comparison cover both content and order, so
    // {"controller", "game"} would fail against "game,controller". A null list gives an empty
    // string.
    auto joined = [](const char* const* list) {
        std::string out;
        for (const char* const* id = list; id && *id; id++) out += std::string(out.empty() ? "" : ",") + *id;
        return out;
    };
    EXPECT_EQ(joined(kSystemProfileSnes.dashboard_panels), "game,controller");
    EXPECT_EQ(joined(kSystemProfileSnes.settings_panels), "video,audio,hotkeys");
    EXPECT_EQ(joined(kSystemProfileSnes.controller_panels), "controller_config");
    EXPECT_EQ(joined(kSystemProfileVod.settings_panels), "video,audio,input,system,hotkeys");
}

// ---- compositions --------------------------------------------------------------------------------

// Draws the dashboard alone in a window of the harness's size.
void dashboard_frame(UiHarness& ui, LauncherModel* m, const LauncherTheme& theme, int width) {
    ui.frame([m, theme, width] {
        // ImGui applies these two calls to the next window begun, so they have to come before
        // Begin.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("dash_host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // The layout width is an argument of its own, so a test can step across the threshold
        // without resizing the display.
        draw_dashboard(m, theme, width);
        ImGui::End();
    });
}

TEST_F(PanelsTest, DashboardLayoutByWidthAndPanels) {
    build();
    // SNES: game and controller, no save row. 819 stacks everything, 820 gives the game panel a
    // column of 400 that takes the whole height.
    g_game_fill_h = true;
    // The flag was set to true just before, so the false expected below shows that the stacked
    // layout resets it rather than leaving it alone.
    dashboard_frame(ui, model.get(), theme, 819);
    EXPECT_FALSE(window_named("dash_l"));
    EXPECT_FALSE(window_named("dash_r"));
    EXPECT_FALSE(g_game_fill_h);

    dashboard_frame(ui, model.get(), theme, 820);
    const ImGuiWindow* left = window_named("dash_l");
    const ImGuiWindow* right = window_named("dash_r");
    ASSERT_TRUE(left && right);
    EXPECT_FLOAT_EQ(left->Size.x, 400.0f);
    EXPECT_TRUE(g_game_fill_h);
    // The right column starts one space_md after the left column's edge, and both are equally
    // high.
    EXPECT_FLOAT_EQ(right->Pos.x, left->Pos.x + 400.0f + theme.space_md);
    EXPECT_FLOAT_EQ(left->Size.y, right->Size.y);

    // A list with a save row: the game panel grows with its content.
    model->profile = &kSystemProfileVod;
    model->player_count = 2;
    // The width is the same 820 as before, so the change of the fill flag comes from the panel
    // list and not from the layout.
    dashboard_frame(ui, model.get(), theme, 820);
    ASSERT_TRUE(window_named("dash_l"));
    EXPECT_FALSE(g_game_fill_h);
    // Two players get no scrolling child of their own; the next test reaches three and expects it.
    EXPECT_FALSE(window_named("dash_ctrl"));
}

// Console name, player limit and multitap setting are all given before build(). The two ASSERTs
// then confirm that they led to the profile and player count on which the layout depends.
TEST_F(PanelsTest, DashboardWithThreePlayersScrollsTheControllerPanel) {
    descriptor.console_name = "PlayStation";
    descriptor.max_players = 4;
    settings.multitap_enabled = 1;
    build();
    ASSERT_EQ(model->profile, &kSystemProfileVod);
    ASSERT_GE(launcher_model_visible_player_count(model.get()), 3)
        << "a console of four players with the multitap on offers it";
    dashboard_frame(ui, model.get(), theme, 1024);
    const ImGuiWindow* right = window_named("dash_r");
    const ImGuiWindow* ctrl = window_named("dash_ctrl");
    ASSERT_TRUE(right && ctrl);
    // These heights are checked as minimums, 80 for the right column and 100 for the controller
    // child, so content may make them larger without failing the test.
    EXPECT_GE(right->Size.y, 80.0f);
    EXPECT_GE(ctrl->Size.y, 100.0f);
    EXPECT_FALSE(g_save_fill_h);
}

TEST_F(PanelsTest, WideDashboardWithoutGameAndControllerDrawsNothing) {
    build();
    static const char* const only_save[] = {"save", "identity", nullptr};
    LauncherSystemProfile p = *model->profile;
    p.dashboard_panels = only_save;
    p.save_kind = 2;
    model->profile = &p;
    // This makes the listed identity panel available, so the missing columns cannot be put down to
    // a list with nothing to show.
    model->identity_offered = 1;
    // 1024 is above the threshold of 820, so it is the list without game and controller, not the
    // width, that keeps both columns away.
    dashboard_frame(ui, model.get(), theme, 1024);
    EXPECT_FALSE(window_named("dash_l"));
    EXPECT_FALSE(window_named("dash_r"));
}

// Draws the Settings view in a borderless child exactly `width` wide.
void settings_frame(UiHarness& ui, LauncherModel* m, const LauncherTheme& theme, float width) {
    ui.frame([m, theme, width] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("set_host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // An ImGui child without a border has no padding, so draw_settings gets exactly this
        // width. Drawn straight into the host, it would get the display's width less the padding.
        ImGui::BeginChild("exact", ImVec2(width, 400.0f), false);
        draw_settings(m, theme);
        ImGui::EndChild();
        ImGui::End();
    });
}

TEST_F(PanelsTest, SettingsColumnsAtExactlyTheNeededWidth) {
    build();
    float needed = 0.0f;
    ui.frame([&] {
        // CalcTextSize works with the current font, so the measurement is taken inside a frame.
        // The sum has to match what draw_settings reckons for one column.
        needed = ImGui::CalcTextSize("Affine background smoothing").x + 150.0f + 3.0f * theme.space_md;
    });
    const float gap = theme.space_md;
    // Two columns and one gap. With a label 190 wide and a space_md of 12, one column needs 190 +
    // 150 + 36 = 376, and both need 2 * 376 + 12 = 764.
    const float exact = 2.0f * needed + gap;

    settings_frame(ui, model.get(), theme, exact);
    // A width that fits exactly still counts as enough, so the comparison in the view has to
    // include equality.
    EXPECT_TRUE(g_settings_two_col);
    const ImGuiWindow* left = window_named("set_l");
    const ImGuiWindow* right = window_named("set_r");
    ASSERT_TRUE(left && right);
    EXPECT_FLOAT_EQ(left->Size.x, needed);
    EXPECT_FLOAT_EQ(right->Pos.x, left->Pos.x + needed + gap);
    EXPECT_FLOAT_EQ(right->Pos.y, left->Pos.y);
    // Nothing tall on either side: both columns are 240 high.
    EXPECT_FLOAT_EQ(left->Size.y, 240.0f);
    EXPECT_FLOAT_EQ(right->Size.y, 240.0f);

    settings_frame(ui, model.get(), theme, exact - 1.0f);
    EXPECT_FALSE(g_settings_two_col);
    // Both layouts use the same window names, so the windows are looked up again after the second
    // frame and then checked for their new places.
    left = window_named("set_l");
    right = window_named("set_r");
    ASSERT_TRUE(left && right);
    // Once stacked, the left part takes the whole width, and the right part moves below it, one
    // gap down at the same x.
    EXPECT_FLOAT_EQ(left->Size.x, exact - 1.0f);
    EXPECT_FLOAT_EQ(right->Pos.x, left->Pos.x);
    EXPECT_FLOAT_EQ(right->Pos.y, left->Pos.y + left->Size.y + gap);
}

TEST_F(PanelsTest, SettingsStacksTheRightColumnOnThePlayStationProfile) {
    descriptor.console_name = "PlayStation";
    descriptor.uses_bios = 1;
    build();
    ASSERT_EQ(model->profile, &kSystemProfileVod);
    // The system panel depends on uses_bios. Without it the child looked up below would not be
    // drawn, so this is checked first.
    ASSERT_TRUE(avail_system(model.get()));
    settings_frame(ui, model.get(), theme, 1000.0f);
    const ImGuiWindow* audio = window_named("set_r");
    const ImGuiWindow* system = window_named("set_r_system");
    const ImGuiWindow* hotkeys = window_named("set_r_hotkeys");
    ASSERT_TRUE(audio && system && hotkeys);
    EXPECT_FALSE(window_named("set_r_input"));  // no multitap, analog multitap or stylus
    EXPECT_FLOAT_EQ(system->Pos.x, audio->Pos.x);
    // Each child begins one space_md below the end of the one above. System follows audio
    // directly, so the absent input panel leaves no empty space between them.
    EXPECT_FLOAT_EQ(system->Pos.y, audio->Pos.y + audio->Size.y + theme.space_md);
    EXPECT_FLOAT_EQ(hotkeys->Pos.y, system->Pos.y + system->Size.y + theme.space_md);
}

}  // namespace
