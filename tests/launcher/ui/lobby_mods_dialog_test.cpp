// The Lobby Mods dialog over a real launcher model, the scriptable mod provider and the fake
// netplay table: guards against a host change that never reaches the room or swallows the
// provider's refusal, a guest told the wrong thing about missing packages, downloads and
// transfers, and host-supplied names and statuses drawn as anything but what they say.
#include "launcher/ui/lobby_mods_dialog.h"

#include <string>

#include "fake_netplay_table.h"
#include "launcher_screen_fixture.h"

namespace {

// These tests draw the Lobby Mods dialog as host and as guest and check its texts, its buttons and
// the calls it makes. The host's view is fed by the fake mod provider, which SetUp gives one
// disabled and one enabled feature. The guest's view is fed by the netplay slots that plan()
// scripts. Clicks go through the drawn frame, and their results are read from the recorded calls,
// the model's error text and the next frame. The dialog draws only while the model's open flag is
// set and a provider is present, so SetUp arranges both.
class LobbyModsDialogTest : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        // The name carries a printf conversion and ImGui's "##" marker, which hides the rest of a
        // label. Either would spoil the text if the name were used as a format or as a widget
        // label.
        FakeMods::Feature sky("Sky %s ##x", false);
        sky.id = "sky";
        sky.package_id = "pack";
        sky.package_name = "Pack";
        sky.package_version = "1.2";
        sky.resources = {FakeMods::resource("rom_a", "Other game A", true)};
        mods.features.push_back(sky);
        // Sea is the counterpart to Sky: enabled, without a package name, marked for attention and
        // with one option, so the two rows cover both sides of each choice.
        FakeMods::Feature sea("Sea", true);
        sea.id = "sea";
        sea.package_id = "pack";
        sea.package_version = "0.9";
        sea.needs_attention = 1;
        sea.status = "Check the files";
        sea.options = {FakeMods::option("speed", "Wave speed", 2, "3", 1, 9, 1)};
        mods.features.push_back(sea);
        provider = mods.table();
        descriptor.mod_provider = &provider;
        descriptor.netplay_enabled = 1;
        descriptor.netplay_callbacks = np.table();
        build();
        model->np_lobby_mods_open = 1;
    }
    void TearDown() override {
        // A toggle can leave the global file picker open, and it must not carry over into the next
        // test.
        if (g_picker.open) builtin_picker_finish(nullptr);
        LauncherScreenTest::TearDown();
    }
    void dialog_frames(bool host, int count = 2) {
        for (int i = 0; i < count; ++i)
            ui.frame([this, host] { draw_lobby_mods_dialog(model.get(), theme, np.table(), host); });
    }
    // The guest's plan: the slots of the plan rows and downloads, with `missing` packages missing.
    void plan(std::vector<VantrelLauncherCNetplayLobbyMod> rows, int missing) {
        // The missing count is scripted apart from the rows, so a test can make the two differ. By
        // default downloads start (0) and no row has progress to show (-1). A test that needs
        // other answers scripts them after this call.
        np.lobby_mods = std::move(rows);
        np.on("lobby_mods_count");
        np.on("lobby_mods_get");
        np.on("lobby_mods_missing", {missing});
        np.on("lobby_mods_download", {0});
        np.on("lobby_mods_download_one", {0});
        np.on("lobby_mods_progress_one", {-1});
    }
    bool dialog_shown() { return window_named("Lobby Mods") != nullptr; }
    // The download square of plan row `index`, which tells the probe no label.
    const UiProbeItem* get_button(int index) {
        const ImGuiWindow* list = window_named("##lobby_plan_list");
        if (!list) return nullptr;
        // Rebuilds the ImGui id the way the row makes it: the list window's id is the seed, the
        // row index is hashed as a pushed int, then "##get". The index has to stay an int, because
        // its bytes are part of the hash.
        const ImGuiID id = ImHashStr("##get", 0, ImHashData(&index, sizeof index, list->ID));
        for (const UiProbeItem& item : ui_probe_items())
            if (item.id == id) return &item;
        return nullptr;
    }

    FakeMods mods;
    VantrelLauncherCModProvider provider{};
    FakeNetplayTable np;
};

// ---- host --------------------------------------------------------------------------------------

TEST_F(LobbyModsDialogTest, HostListShowsFeaturesAsWrittenWithTheirOptions) {
    np.on("push_match_caps", {1});
    dialog_frames(true);
    ASSERT_TRUE(dialog_shown());
    EXPECT_TRUE(drew("Everyone in this lobby runs the mods you pick here."));
    EXPECT_TRUE(drew("Sky %s ##x"));
    EXPECT_TRUE(drew("(Pack 1.2)"));
    EXPECT_TRUE(drew("(pack 0.9)"));  // no package name: its id
    EXPECT_TRUE(drew("!"));
    // The mark itself says nothing about the cause; the feature's status appears only when the
    // pointer rests on it.
    EXPECT_EQ(hover_text("!"), "Check the files");
    EXPECT_TRUE(drew("Wave speed"));  // the enabled feature's option
}

TEST_F(LobbyModsDialogTest, HostToggleRepublishesTheCapsAndAsksForMissingFiles) {
    np.on("push_match_caps", {1});
    dialog_frames(true);
    ASSERT_TRUE(ui.click("##en"));  // Sky, the first row
    const std::vector<FakeMods::Call> enables = mods.calls_of("feature_enable");
    ASSERT_EQ(enables.size(), 1u);
    // Sky was off, so the click asks the provider for "1", naming the package first and the
    // feature second.
    EXPECT_EQ(enables[0].args, (std::vector<std::string>{"pack", "sky", "1"}));
    // The room learns of the change through this call, and one click must send it exactly once.
    EXPECT_EQ(np.calls("push_match_caps"), 1);
    ASSERT_TRUE(g_picker.open);  // the missing file's picker
    EXPECT_STREQ(g_picker.title, "Other game A");
}

// The provider's own error is shown word for word, and an empty one is replaced by a general
// sentence so that the refusal never goes unexplained.
TEST_F(LobbyModsDialogTest, RefusedToggleShowsTheProvidersErrorAndSendsNothing) {
    np.on("push_match_caps", {1});
    struct Case {
        const char* error;
        const char* shown;
    } const cases[] = {{"Conflicts with Moon %d", "Conflicts with Moon %d"},
                       {"", "The mod operation failed."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        mods.error = c.error;
        mods.fail["feature_enable"] = 1;
        dialog_frames(true);
        ASSERT_TRUE(ui.click("##en"));
        // One more frame is needed, because the error is set by the click and drawn afterwards.
        dialog_frames(true, 1);
        EXPECT_STREQ(model->mod_error, c.shown);
        EXPECT_TRUE(drew(c.shown));
        EXPECT_EQ(np.calls("push_match_caps"), 0);
        EXPECT_FALSE(g_picker.open);
    }
}

TEST_F(LobbyModsDialogTest, HostWithoutListedFeaturesSaysWhy) {
    mods.features.clear();
    dialog_frames(true);
    EXPECT_TRUE(drew("No mod features installed."));

    // Features the list count sees but the rows cannot show (they failed to read this frame).
    FakeMods::Feature moon("Moon", false);
    moon.id = "moon";
    moon.package_id = "other";
    mods.features = {moon};
    mods.fail["feature_get"] = 1;
    // The count is still one here, so the dialog must not claim that nothing is installed even
    // though no row could be read.
    ui.frame([&] { draw_lobby_mods_dialog(model.get(), theme, np.table(), true); });
    EXPECT_TRUE(drew("No mods enabled"));
    EXPECT_FALSE(drew("No mod features installed."));

    mods.features[0].concealed = true;  // concealed and off: not listed anywhere
    // With concealment on, a hidden feature that is off drops out of the count too, and the text
    // is the same as for an empty list.
    provider.conceal_features = 1;
    dialog_frames(true);
    EXPECT_TRUE(drew("No mod features installed."));
}

// ---- guest -------------------------------------------------------------------------------------

TEST_F(LobbyModsDialogTest, DownloadButtonNamesOneOrAll) {
    struct Case {
        int missing;
        const char* button;
        const char* absent;
    } const cases[] = {{1, "Download", "Download All"}, {2, "Download All", "Download"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Both rows are uninstalled in both cases and only the scripted count differs. The button
        // therefore follows lobby_mods_missing and not the number of rows: 1 gives "Download", 2
        // gives "Download All".
        plan({FakeNetplayTable::lobby_mod("a", "Alpha", false),
              FakeNetplayTable::lobby_mod("b", "Beta", false)},
             c.missing);
        dialog_frames(false);
        EXPECT_NE(ui.find(c.button), nullptr);
        EXPECT_EQ(ui.find(c.absent), nullptr);
        EXPECT_TRUE(drew("mod(s) unavailable. The match cannot start until they are."));
        EXPECT_TRUE(drew("only accept mods from a host you trust."));
    }
    // The loop ended with two packages missing, so "Download All" is on screen. Any answer other
    // than 0 means that the download did not start.
    np.on("lobby_mods_download", {1});
    ASSERT_TRUE(ui.click("Download All"));
    EXPECT_EQ(np.calls("lobby_mods_download"), 1);
    EXPECT_STREQ(
        model->mod_error,
        "The download did not start. Leave and re-join to be offered these mods, or install them yourself.");
    // A later attempt that succeeds must clear the error left by the failed one.
    np.on("lobby_mods_download", {0});
    ASSERT_TRUE(ui.click("Download All"));
    EXPECT_STREQ(model->mod_error, "");
}

TEST_F(LobbyModsDialogTest, PlanRowsShowStatusProgressAndHostFeatures) {
    VantrelLauncherCNetplayLobbyMod failed =
        FakeNetplayTable::lobby_mod("a", "Alpha", false, "", "2.0", "waiting");
    VantrelLauncherCNetplayLobbyMod host_lines = FakeNetplayTable::lobby_mod("b", "Beta %s", true, "", "1.0");
    // The host's features come as one text with a line break between them, and each becomes a
    // "host runs:" line of its own.
    std::snprintf(host_lines.host_features, sizeof host_lines.host_features, "%s", "Sky\nSea ##y");
    VantrelLauncherCNetplayLobbyMod absent = FakeNetplayTable::lobby_mod("c", "Gamma", false, "", "3.1");
    plan({failed, host_lines, absent}, 2);
    // Progress is asked for row by row, and two frames of three rows use six answers. Alpha gets
    // -2, a failed download; Beta gets -1, nothing to show; Gamma gets 40.
    np.on("lobby_mods_progress_one", {-2, -1, 40, -2, -1, 40});
    dialog_frames(false);
    EXPECT_TRUE(drew("download failed"));  // the row's own status gives way
    EXPECT_FALSE(drew("waiting"));
    EXPECT_TRUE(drew("OK"));
    EXPECT_TRUE(drew("Beta %s"));
    EXPECT_TRUE(drew("host runs: Sky"));
    EXPECT_TRUE(drew("host runs: Sea ##y"));
    EXPECT_TRUE(drew("not installed"));
    EXPECT_FALSE(drew("different dump"));
}

TEST_F(LobbyModsDialogTest, StatusNamingAnImageWarnsOfADifferentDump) {
    // The word "image" in a row's status is what raises the warning; the "waiting" status in the
    // test above does not.
    plan({FakeNetplayTable::lobby_mod("a", "Alpha", false, "", "1.0", "built for another image")}, 1);
    dialog_frames(false);
    EXPECT_TRUE(drew("One or more mods target a different dump of this game than yours."));
    EXPECT_NE(ui.find("Download"), nullptr);  // downloads stay offered
}

// An answer of -2 means another download is running, 1 means this one was refused and 0 means it
// started. The package name holds "%n", which would make printf write to memory if the name were
// ever used as a format.
TEST_F(LobbyModsDialogTest, RowDownloadReportsItsOutcome) {
    plan({FakeNetplayTable::lobby_mod("a", "Alpha %n", false)}, 1);
    struct Case {
        int answer;
        const char* text;
    } const cases[] = {
        {-2, "Already downloading \xE2\x80\x94 let it finish, then get Alpha %n."},
        {1, "Could not start the download for Alpha %n."},
        {0, ""},
    };
    dialog_frames(false);
    EXPECT_EQ(hover_item(get_button(0)), "Download Alpha %n 1.0 from the host");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // An older error is put in place first, so the empty text expected for answer 0 shows that
        // it was cleared and not merely never set.
        std::snprintf(model->mod_error, sizeof model->mod_error, "%s", "earlier");
        np.on("lobby_mods_download_one", {c.answer});
        ASSERT_TRUE(click_item(get_button(0)));
        EXPECT_STREQ(model->mod_error, c.text);
    }
    // One argument was recorded per click, and each is the index of the row, here 0.
    EXPECT_EQ(np.args("lobby_mods_download_one"), (std::vector<std::string>{"0", "0", "0"}));

    // Without the slot the click must still be answered, with the same text as a refused download.
    np.off("lobby_mods_download_one");
    ASSERT_TRUE(click_item(get_button(0)));
    EXPECT_STREQ(model->mod_error, "Could not start the download for Alpha %n.");
}

TEST_F(LobbyModsDialogTest, TransferInProgressOffersCancelAndFailuresAreShown) {
    plan({FakeNetplayTable::lobby_mod("a", "Alpha", false)}, 1);
    // A progress of 30 means a transfer is running, so "Cancel" takes the place of the download
    // button.
    np.on("mod_xfer_progress", {30});
    np.on("mod_xfer_cancel");
    np.on_text("mod_xfer_failed", {"host went away %s"});
    dialog_frames(false);
    EXPECT_EQ(ui.find("Download"), nullptr);
    ASSERT_TRUE(ui.click("Cancel"));
    EXPECT_EQ(np.calls("mod_xfer_cancel"), 1);
    // The reason for the failure comes from outside, so its "%s" has to appear as plain text.
    EXPECT_TRUE(drew("Transfer failed: host went away %s"));
}

TEST_F(LobbyModsDialogTest, GuestTextsForEmptyCompleteAndUndownloadablePlans) {
    // Nothing is missing from an empty plan either, but the guest should read that the host
    // enabled no mods, not that every needed mod is present.
    plan({}, 0);
    dialog_frames(false);
    EXPECT_TRUE(drew("The host has not enabled any mods"));
    EXPECT_FALSE(drew("You have every mod this lobby needs."));

    plan({FakeNetplayTable::lobby_mod("a", "Alpha", true)}, 0);
    dialog_frames(false);
    EXPECT_TRUE(drew("You have every mod this lobby needs."));

    plan({FakeNetplayTable::lobby_mod("a", "Alpha", false)}, 1);
    // plan() leaves this slot alone, and downloads are offered then. An explicit 0 takes away both
    // the main button and the one on the row.
    np.on("lobby_mods_can_download", {0});
    dialog_frames(false);
    EXPECT_TRUE(drew("This build cannot download mods from the host yet."));
    EXPECT_EQ(ui.find("Download"), nullptr);
    EXPECT_EQ(get_button(0), nullptr);
}

TEST_F(LobbyModsDialogTest, CloseAndNoProviderHideTheDialog) {
    plan({}, 0);
    dialog_frames(false);
    ASSERT_TRUE(ui.click("Close"));
    // Closing only clears the flag in the model, and the following frames then draw no window.
    EXPECT_EQ(model->np_lobby_mods_open, 0);
    dialog_frames(false);
    EXPECT_FALSE(dialog_shown());

    // The flag is set again so that only the absent provider can keep the dialog hidden.
    model->np_lobby_mods_open = 1;
    model->mod_provider = nullptr;
    dialog_frames(false);
    EXPECT_FALSE(dialog_shown());
}

}  // namespace
