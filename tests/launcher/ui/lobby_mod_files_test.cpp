// The files a lobby's mods need from the local player, the dialog that asks for them and the
// names of another member's pending files: guards against a file asked for twice, files asked of
// packages that are not installed, a dialog that nags after "Later" or never comes back when more
// is needed, and peers' readiness texts (empty entries, no '/', many entries) named wrongly.
#include "launcher/ui/lobby_mod_files.h"

#include <string>

#include "fake_netplay_table.h"
#include "launcher_screen_fixture.h"

namespace {

using Resource = FakeModProvider::Resource;

// These tests run the code that works out which files a lobby's mods still need, the dialog built
// on that list and the naming of a peer's pending files. SetUp fills a fake mod provider with five
// features and switches on the two netplay slots that list the lobby's mods. Each test then
// scripts those mods, calls the code directly or draws frames, and compares the texts. The
// descriptor has to be filled before build(), which makes the model from it. The dialog keeps
// state between frames, so SetUp resets it before each test.
class LobbyModFilesTest : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        lobby_mod_files_reset();
        add_feature("pack", "sky",
                    {FakeMods::resource("rom_a", "Other game A", true),
                     FakeMods::resource("opt", "Optional", false)});
        // Only the label matches sky's file, the id is different, so a list that dropped repeats
        // by id would ask for "Other game A" twice.
        add_feature("pack", "sea",
                    {FakeMods::resource("rom_a2", "Other game A", true),  // same label as sky's
                     FakeMods::resource("rom_b", "Other game B", true)});
        add_feature("pack", "done", {FakeMods::resource("ok", "Chosen already", true, "/games/ok.sfc")});
        add_feature("other", "moon", {FakeMods::resource("rom_c", "Other game C", true)});
        add_feature("pack", "plain", {});
        provider = mods.table();
        descriptor.mod_provider = &provider;
        descriptor.netplay_enabled = 1;
        descriptor.netplay_callbacks = np.table();
        build();
        np.on("lobby_mods_count");
        np.on("lobby_mods_get");
    }
    void add_feature(const char* package, const char* id, std::vector<Resource> resources) {
        FakeMods::Feature f(id, true);
        f.id = id;
        f.package_id = package;
        f.resources = std::move(resources);
        mods.features.push_back(std::move(f));
    }
    // Flattens each missing file to "package/feature label (package name)", so one comparison
    // checks the content, the order and the absence of repeats. It takes a fresh netplay table on
    // each call, so a slot switched on or off just before counts at once.
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const LobbyMissingFile& f : lobby_local_missing_files(model.get(), np.table()))
            out.push_back(f.package_id + "/" + f.feature_id + " " + f.resource.label + " (" + f.package_name +
                          ")");
        return out;
    }
    // Tests draw two frames before they expect the dialog, and also before they conclude that it
    // did not come back, so that a late opening is not overlooked.
    void popup_frame(bool host = false) {
        ui.frame([this, host] { draw_lobby_mod_files_popup(model.get(), theme, np.table(), host); });
    }
    bool popup_shown() { return window_named("Mod files needed") != nullptr; }

    FakeMods mods;
    VantrelLauncherCModProvider provider{};
    FakeNetplayTable np;
};

// In the first plan sky gives game A, the empty entry gives nothing, sea adds only game B, done
// has its file and plain needs none, which leaves two lines. Installing "other" adds moon's file,
// making three.
TEST_F(LobbyModFilesTest, MissingFilesComeFromInstalledPlanPackagesOncePerLabel) {
    np.lobby_mods = {
        FakeNetplayTable::lobby_mod("pack", "Pack", true, "sky,,sea,done,plain"),
        FakeNetplayTable::lobby_mod("other", "Other", false, "moon"),  // not installed: nothing
        FakeNetplayTable::lobby_mod("empty", "Empty", true, ""),
    };
    EXPECT_EQ(labels(),
              (std::vector<std::string>{"pack/sky Other game A (Pack)", "pack/sea Other game B (Pack)"}));

    np.lobby_mods[1].installed = 1;
    EXPECT_EQ(labels().size(), 3u);

    // A plan feature list that fills its array to the last byte is read up to its end.
    VantrelLauncherCNetplayLobbyMod full = FakeNetplayTable::lobby_mod("other", "Other", true);
    // Commas make everything before the name an empty entry. "moon" takes the four bytes before
    // the last, and the 'x' sits where the terminator belongs. The expected result is "moon" and
    // not "moonx", so the last byte never counts as text.
    std::memset(full.plan_features, ',', sizeof full.plan_features);
    std::memcpy(full.plan_features + sizeof full.plan_features - 5, "moon", 4);
    full.plan_features[sizeof full.plan_features - 1] = 'x';  // no terminator
    np.lobby_mods = {full};
    EXPECT_EQ(labels(), (std::vector<std::string>{"other/moon Other game C (Other)"}));
}

TEST_F(LobbyModFilesTest, NothingIsMissingWithoutTheSlotsOrAProvider) {
    np.lobby_mods = {FakeNetplayTable::lobby_mod("pack", "Pack", true, "sky")};
    // Proves that a file is missing to begin with, so each empty list below comes from the piece
    // just taken away.
    ASSERT_EQ(labels().size(), 1u);
    np.off("lobby_mods_get");
    EXPECT_TRUE(labels().empty());
    np.on("lobby_mods_get");
    // Here the provider is still present but lacks this one function; the next step removes the
    // provider altogether.
    provider.feature_resource_get = nullptr;
    EXPECT_TRUE(labels().empty());
    model->mod_provider = nullptr;
    EXPECT_TRUE(labels().empty());
}

TEST_F(LobbyModFilesTest, DialogRisesWhenTheListGrowsAndStaysDownAfterLater) {
    np.lobby_mods = {FakeNetplayTable::lobby_mod("pack", "Pack", true, "sky,sea")};
    popup_frame();
    popup_frame();
    ASSERT_TRUE(popup_shown());
    EXPECT_TRUE(drew("The host enabled mods that use files"));
    EXPECT_TRUE(drew("Other game A"));
    EXPECT_TRUE(drew("(Pack)"));
    EXPECT_TRUE(drew("Not selected"));

    ASSERT_TRUE(ui.click("Later"));
    popup_frame();
    EXPECT_FALSE(popup_shown());

    // A file was chosen: the list shrinks, and the dialog stays down.
    mods.feature("pack", "sea")->resources[1] = FakeMods::resource("rom_b", "Other game B", true, "/g/b.sfc");
    // The missing files went from two to one. Game A is still needed, yet a shorter list is no
    // reason to ask again after "Later".
    popup_frame();
    popup_frame();
    EXPECT_FALSE(popup_shown());

    // Another plan package needs more: the dialog comes back.
    np.lobby_mods.push_back(FakeNetplayTable::lobby_mod("other", "Other", true, "moon"));
    // Games A and C are missing now, two files, just as many as when "Later" was clicked. Growth
    // therefore has to be judged against the latest list, since a comparison with the count at
    // that click would keep the dialog down.
    popup_frame();
    popup_frame();
    EXPECT_TRUE(popup_shown());
    EXPECT_TRUE(drew("Other game C"));

    // Everything chosen: it closes by itself.
    np.lobby_mods.clear();
    popup_frame();
    popup_frame();
    EXPECT_FALSE(popup_shown());
}

TEST_F(LobbyModFilesTest, DialogTextsFollowTheRoleAndTheResource) {
    mods.feature("pack", "sky")->resources[0].row.description[0] = '\0';
    std::snprintf(mods.feature("pack", "sky")->resources[0].row.status, 256, "%s", "Wrong size %s ##x");
    // Only the path is written, so the resource still counts as missing. A file that was chosen
    // but does not fit keeps the dialog up, and the button offers to change it instead of
    // selecting one.
    std::snprintf(mods.feature("pack", "sky")->resources[0].row.path, 1024, "%s", "/g/bad.sfc");
    np.lobby_mods = {FakeNetplayTable::lobby_mod("pack", "Pack %d", true, "sky")};
    popup_frame(true);
    popup_frame(true);
    ASSERT_TRUE(popup_shown());
    EXPECT_TRUE(drew("Mods enabled for this lobby use files"));
    EXPECT_TRUE(drew("Wrong size %s ##x"));  // drawn as written
    EXPECT_TRUE(drew("(Pack %d)"));
    EXPECT_NE(ui.find("Change file"), nullptr);
    EXPECT_EQ(ui.find("Select file"), nullptr);
}

TEST_F(LobbyModFilesTest, PendingFilesAreNamedByLabelsOrFeatureIds) {
    // 1000 entries of nine characters make a 9000-character text that must still come down to a
    // single name.
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "pack/sky;";
    struct Case {
        const char* name;
        std::string text;
        const char* with_provider;
        const char* without_provider;
    } const cases[] = {
        {"empty", "", "", ""},
        {"one feature", "pack/sky", "Other game A", "sky"},
        {"labels once, in order", "pack/sea;pack/sky", "Other game A, Other game B", "sea, sky"},
        {"valid resources still named", "pack/done", "Chosen already", "done"},
        {"no required resource", "pack/plain", "plain", "plain"},
        {"unknown feature", "nobody/ghost", "ghost", "ghost"},
        {"empty entries and no slash", ";;sky;pack/sky;;", "Other game A", "sky"},
        {"a thousand entries", many, "Other game A", "sky"},
    };
    // With a provider an entry becomes the labels of its required resources, or the feature id if
    // there are none. For "pack/sea;pack/sky" sea gives games A and B and sky's A is a repeat;
    // without a provider the ids "sea, sky" remain.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lobby_files_labels(model.get(), c.text.c_str()), c.with_provider);
        model->mod_provider = nullptr;
        EXPECT_EQ(lobby_files_labels(model.get(), c.text.c_str()), c.without_provider);
        // A null model has to give the same names as a model without a provider.
        EXPECT_EQ(lobby_files_labels(nullptr, c.text.c_str()), c.without_provider);
        // The next case starts with the labelled form again, so the provider must be back by then.
        model->mod_provider = &provider;
    }
    EXPECT_EQ(lobby_files_labels(model.get(), nullptr), "");
}

TEST_F(LobbyModFilesTest, GamePickerIsTitledWithTheRomKind) {
    lobby_pick_game_rom(model.get());
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select ROM");
    // The picker is global. Finishing it without a path closes it, so the next check can only pass
    // if the second call opens it again.
    builtin_picker_finish(nullptr);

    model->media_noun = "Disc";
    lobby_pick_game_rom(model.get());
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select Disc");
    builtin_picker_finish(nullptr);
}

}  // namespace
