// The Features page: a selection lost or moved by a search, groups sorted or headed wrongly,
// "Disable all" touching concealed features, leaving half the features off after a failure or
// reporting a later error than the failing one, enabling a feature without asking for its files,
// file buttons offered in the wrong order or for the wrong resources, a missing folder opened
// silently, and package texts read as formats or widget ids or past their arrays.
#include "launcher/ui/mod_features_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/ui/mod_resources.h"
#include "mod_pages_fixture.h"

namespace {

using Feature = FakeModProvider::Feature;

Feature feature(const char* package_id, const char* id, const char* name, const char* group = "",
                bool enabled = false) {
    Feature f(name, enabled);
    f.package_id = package_id;
    f.id = id;
    f.group = group;
    return f;
}

class ModFeaturesTest : public ModPageTest {
   protected:
    // The list rows' texts, in drawing order.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (const UiProbeItem& it : ui_probe_items())
            if (it.label.find('\n') != std::string::npos &&
                it.window.find("##mod_feature_list") != std::string::npos)
                out.push_back(it.label);
        return out;
    }
    // The group headers, in drawing order.
    std::vector<std::string> headers() const {
        std::vector<std::string> out;
        for (const UiProbeItem& it : ui_probe_items())
            if (it.openable && it.window.find("##mod_feature_list") != std::string::npos)
                out.push_back(it.label);
        return out;
    }
    // The texts drawn in the detail pane, in drawing order.
    std::vector<std::string> detail() const {
        std::vector<std::string> out;
        const ImGuiWindow* pane = window_named("##mod_feature_detail");
        if (!pane) return out;
        for (const UiDrawnText& t : ui.texts())
            if (t.pos.x >= pane->Pos.x && t.pos.x < pane->Pos.x + pane->Size.x) out.push_back(t.text);
        return out;
    }
    bool detail_has(const std::string& text) const {
        for (const std::string& t : detail())
            if (t == text) return true;
        return false;
    }
};

bool has(const std::vector<std::string>& all, const std::string& text) {
    for (const std::string& t : all)
        if (t == text) return true;
    return false;
}

// ---- list, selection and search ----

TEST_F(ModFeaturesTest, NoFeaturesSaysSoAndResetsTheSelection) {
    model->mod_feature_selected = 5;
    draw();
    EXPECT_TRUE(drew("No mod features installed."));
    EXPECT_EQ(model->mod_feature_selected, 0);
    EXPECT_TRUE(detail_has("Install or select a feature to configure it."));
    // The page needs every feature slot; without one it draws nothing.
    provider.feature_set_option = nullptr;
    draw();
    EXPECT_TRUE(ui.texts().empty());
}

TEST_F(ModFeaturesTest, SearchKeepsTheSelectedFeatureWhileItIsListed) {
    mods.features = {feature("p", "a", "Alpha"), feature("p", "b", "Bravo"), feature("p", "c", "Charlie")};
    model->mod_feature_selected = 1;
    std::snprintf(model->mod_search, sizeof model->mod_search, "%s", "zzz");
    draw();
    EXPECT_TRUE(drew("No matching features."));
    EXPECT_FALSE(drew("No mod features installed."));
    EXPECT_EQ(model->mod_feature_selected, 1);
    EXPECT_TRUE(detail_has("Bravo"));

    // A search that hides the selected feature but shows others keeps it too.
    std::snprintf(model->mod_search, sizeof model->mod_search, "%s", "char");
    draw();
    EXPECT_EQ(rows(), std::vector<std::string>{"Charlie\np"});
    EXPECT_EQ(model->mod_feature_selected, 1);

    // A selection past the end is clamped to the last index; one on an unlisted feature moves
    // to the first row of the sorted list, or with nothing matching to the first listed index.
    model->mod_search[0] = '\0';
    model->mod_feature_selected = 40;
    draw();
    EXPECT_EQ(model->mod_feature_selected, 2);
    provider.conceal_features = 1;
    mods.features = {feature("p", "z", "Zulu"), feature("p", "y", "Yankee"), feature("p", "x", "Hidden")};
    mods.features[2].concealed = true;
    model->mod_feature_selected = 2;
    draw();
    EXPECT_EQ(model->mod_feature_selected, 1) << "Yankee sorts first";
    model->mod_feature_selected = 2;
    std::snprintf(model->mod_search, sizeof model->mod_search, "%s", "nothing");
    draw();
    EXPECT_EQ(model->mod_feature_selected, 0) << "the first listed index";
    EXPECT_TRUE(detail_has("Zulu"));

    // A click on a row selects its feature by the provider's index.
    model->mod_search[0] = '\0';
    draw();
    ASSERT_TRUE(ui.click("Yankee\np"));
    EXPECT_EQ(model->mod_feature_selected, 1);
}

TEST_F(ModFeaturesTest, GroupsSortAndHeadersOpenWhileSearching) {
    mods.features = {
        feature("pk", "b", "Same", "Tools"),       // 0
        feature("pk", "a", "Same", "Tools"),       // 1: same group, name and package: by id
        feature("pk", "x", "Speed", "Audio"),      // 2
        feature("pk", "g", "Zed"),                 // 3: no group, first under "General"
        feature("pa", "a", "Same", "Tools"),       // 4: package "pa" before "pk"
        feature("pk", "u", "Umlaut", "\xc3\x9c"),  // 5: a byte above 0x7F sorts after ASCII
    };
    draw();
    EXPECT_EQ(headers(), (std::vector<std::string>{"General", "Audio", "Tools", "\xc3\x9c"}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"Zed\npk", "Speed\npk", "Same\npa", "Same\npk", "Same\npk",
                                                "Umlaut\npk"}));
    // The two "Same\npk" rows are ids "a" then "b": the "a" row is index 1.
    std::vector<const UiProbeItem*> same = items("Same\npk");
    ASSERT_EQ(same.size(), 2u);
    ASSERT_TRUE(click_item(same[0]));
    EXPECT_EQ(model->mod_feature_selected, 1);

    // Closing a header hides its rows; a search opens it again, and it stays open afterwards.
    ASSERT_TRUE(ui.click("Tools"));
    draw();
    EXPECT_TRUE(items("Same\npa").empty());
    std::snprintf(model->mod_search, sizeof model->mod_search, "%s", "same");
    draw();
    EXPECT_EQ(items("Same\npa").size(), 1u);
    model->mod_search[0] = '\0';
    draw();
    EXPECT_EQ(items("Same\npa").size(), 1u);
}

TEST_F(ModFeaturesTest, FeatureLessComparesGroupNamePackageAndIdAsUnsignedBytes) {
    struct Case {
        const char* a[4];  // group, name, package id, id
        const char* b[4];
        bool less;
    } const cases[] = {
        {{"", "Z", "z", "z"}, {"A", "A", "a", "a"}, true},     // an empty group first
        {{"A", "B", "a", "a"}, {"A", "C", "a", "a"}, true},    // then by name
        {{"A", "B", "b", "a"}, {"A", "B", "c", "a"}, true},    // then by package
        {{"A", "B", "c", "2"}, {"A", "B", "c", "10"}, false},  // then by id, as bytes
        {{"A", "B", "c", "d"}, {"A", "B", "c", "d"}, false},   // equal
        {{"z", "", "", ""}, {"\xc3", "", "", ""}, true},       // unsigned
        {{"Ab", "", "", ""}, {"A", "", "", ""}, false},        // a prefix first
        {{"a", "", "", ""}, {"B", "", "", ""}, false},         // case counts
    };
    for (const Case& c : cases) {
        VantrelLauncherCModFeature a{}, b{};
        std::snprintf(a.group, sizeof a.group, "%s", c.a[0]);
        std::snprintf(a.name, sizeof a.name, "%s", c.a[1]);
        std::snprintf(a.package_id, sizeof a.package_id, "%s", c.a[2]);
        std::snprintf(a.id, sizeof a.id, "%s", c.a[3]);
        std::snprintf(b.group, sizeof b.group, "%s", c.b[0]);
        std::snprintf(b.name, sizeof b.name, "%s", c.b[1]);
        std::snprintf(b.package_id, sizeof b.package_id, "%s", c.b[2]);
        std::snprintf(b.id, sizeof b.id, "%s", c.b[3]);
        EXPECT_EQ(mod_feature_less(a, b), c.less)
            << c.a[0] << "/" << c.a[1] << " vs " << c.b[0] << "/" << c.b[1];
    }
    // Texts that fill their arrays compare within them.
    VantrelLauncherCModFeature a{}, b{};
    std::memset(a.group, 'g', sizeof a.group);
    std::memset(b.group, 'g', sizeof b.group);
    a.name[0] = 'x';  // read as part of the group past its array, it would make a's group longer
    EXPECT_TRUE(mod_feature_less(b, a)) << "equal groups, then the names decide";
    EXPECT_FALSE(mod_feature_less(a, b));
}

// ---- rows ----

TEST_F(ModFeaturesTest, RowSwitchesTheFeatureAndShowsMarksAndBadges) {
    mods.features = {feature("pk", "f1", "Crisp Text", "", true), feature("pk", "f2", "Fast Menus")};
    mods.features[0].package_name = "Text Pack";
    mods.features[0].package_version = "1.2";
    mods.features[0].needs_attention = 1;
    mods.features[0].status = "Font file missing";
    mods.features[0].maturity = 1;
    mods.features[1].maturity = 2;
    draw();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Crisp Text\nText Pack  1.2", "Fast Menus\npk"}));
    const UiDrawnText* mark = text("!");
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->color, packed(theme.warn));
    ASSERT_NE(text("EXP"), nullptr);
    EXPECT_EQ(text("EXP")->color, packed(theme.warn));
    ASSERT_NE(text("DEV"), nullptr);

    std::vector<const UiProbeItem*> boxes = items("##enabled");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0]->checked);
    EXPECT_EQ(hover_item(boxes[0]), "Disable Crisp Text");
    EXPECT_EQ(hover_item(boxes[1]), "Enable Fast Menus");

    ASSERT_TRUE(click_item(items("##enabled")[1]));
    EXPECT_TRUE(mods.features[1].enabled);
    ASSERT_EQ(mods.count("feature_enable"), 1);
    EXPECT_EQ(mods.calls_of("feature_enable")[0].args, (std::vector<std::string>{"pk", "f2", "1"}));

    // A refused switch reports the provider's reason.
    mods.fail["feature_enable"] = 1;
    mods.error = "Fast Menus conflicts with Crisp Text";
    draw();
    ASSERT_TRUE(click_item(items("##enabled")[0]));
    EXPECT_TRUE(mods.features[0].enabled);
    EXPECT_EQ(status(), "Fast Menus conflicts with Crisp Text");
    mods.fail["feature_enable"] = 1;
    mods.error = "";
    draw();
    ASSERT_TRUE(click_item(items("##enabled")[0]));
    EXPECT_EQ(status(), "The mod operation failed.");
}

TEST_F(ModFeaturesTest, EnablingAskForTheFirstMissingRequiredFile) {
    Feature f = feature("pk", "msu", "Orchestral Score");
    f.resources = {FakeModProvider::resource("opt", "Extras", false),
                   FakeModProvider::resource("pack", "Audio Pack", true, "", "*.msu"),
                   FakeModProvider::resource("cover", "Cover Art", true, "", "*.png")};
    mods.features = {f};
    draw();
    ASSERT_TRUE(click_item(items("##enabled")[0]));
    EXPECT_TRUE(mods.features[0].enabled);
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Audio Pack");
    builtin_picker_finish(nullptr);
    EXPECT_EQ(status(), "Audio Pack not selected. Select it under Files before PLAY.");
    EXPECT_FALSE(g_picker.open);
    // Switching off asks for nothing.
    draw();
    ASSERT_TRUE(click_item(items("##enabled")[0]));
    EXPECT_FALSE(g_picker.open);
}

// ---- Disable all ----

// feature_enable that leaves the error text saying which call answered last.
int enable_noting(void* u, const char* package_id, const char* feature_id, int on) {
    const int r = FakeModProvider::feature_enable(u, package_id, feature_id, on);
    FakeModProvider::of(u).error = std::string(r ? "switched " : "refused ") + feature_id;
    return r;
}

TEST_F(ModFeaturesTest, DisableAllUndoesItsChangesWhenOneFails) {
    provider.feature_enable = enable_noting;
    provider.conceal_features = 1;
    mods.features = {feature("p", "a", "A", "", true), feature("p", "hid", "Hidden", "", true),
                     feature("p", "off", "Off"),       feature("p", "b", "B", "", true),
                     feature("p", "c", "C", "", true), feature("p", "d", "D", "", true)};
    mods.features[1].concealed = true;
    draw();
    // The third switch (feature "c") fails; the concealed and the disabled ones are not asked.
    struct ThirdFails {
        static int enable(void* u, const char* pk, const char* id, int on) {
            FakeModProvider& f = FakeModProvider::of(u);
            if (f.count("feature_enable") == 2) f.fail["feature_enable"] = 1;
            return enable_noting(u, pk, id, on);
        }
    };
    provider.feature_enable = ThirdFails::enable;
    ASSERT_TRUE(ui.click("Disable all"));
    std::vector<std::string> sequence;
    for (const auto& c : mods.calls_of("feature_enable")) sequence.push_back(c.args[1] + "=" + c.args[2]);
    EXPECT_EQ(sequence, (std::vector<std::string>{"a=0", "b=0", "c=0", "b=1", "a=1"}));
    EXPECT_EQ(status(), "refused c");
    for (const Feature& f : mods.features)
        if (f.id != "off") {
            EXPECT_TRUE(f.enabled) << f.id;
        }

    // Without a failure every listed enabled feature goes off; the concealed one stays on.
    provider.feature_enable = enable_noting;
    mods.calls.clear();
    draw();
    ASSERT_TRUE(ui.click("Disable all"));
    EXPECT_EQ(status(), "All mod features disabled. Changes apply on PLAY.");
    for (const Feature& f : mods.features) EXPECT_EQ(f.enabled, f.id == "hid") << f.id;

    // A feature that cannot be read stops it before anything changed.
    for (Feature& f : mods.features) f.enabled = true;
    mods.calls.clear();
    mods.error = "catalog busy";
    mods.fail["feature_get"] = -1;
    mod_features_disable_all(model.get());
    EXPECT_EQ(mods.count("feature_enable"), 0);
    EXPECT_EQ(status(), "catalog busy");
    mods.fail["feature_get"] = 0;

    // Nothing installed: done at once.
    mods.features.clear();
    model->mod_error[0] = '\0';
    mod_features_disable_all(model.get());
    EXPECT_EQ(status(), "All mod features disabled. Changes apply on PLAY.");
}

// ---- detail pane ----

TEST_F(ModFeaturesTest, DetailShowsTheSelectedFeature) {
    Feature f = feature("pk", "cam", "Free Camera", "View", true);
    f.package_name = "Camera Pack";
    f.package_version = "2.0";
    f.author = "Ann and Bob";
    f.description = "Look around freely.";
    f.maturity = 1;
    f.status = "Needs attention";
    f.needs_attention = 1;
    f.diagnostics.resize(2);
    f.diagnostics[0].severity = 2;
    std::snprintf(f.diagnostics[0].message, sizeof f.diagnostics[0].message, "%s", "Claims the same hook");
    std::snprintf(f.diagnostics[0].other_package_id, sizeof f.diagnostics[0].other_package_id, "%s", "other");
    std::snprintf(f.diagnostics[0].other_feature_id, sizeof f.diagnostics[0].other_feature_id, "%s", "hook");
    f.diagnostics[1].severity = 1;
    std::snprintf(f.diagnostics[1].message, sizeof f.diagnostics[1].message, "%s", "Slow on old machines");
    std::snprintf(f.diagnostics[1].key, sizeof f.diagnostics[1].key, "%s", "resource:pack");
    std::snprintf(f.diagnostics[1].other_feature_id, sizeof f.diagnostics[1].other_feature_id, "%s", "solo");
    f.options = {FakeModProvider::option("o1", "Speed", 2, "3", 1, 9, 1),
                 FakeModProvider::option("o2", "Invert", 0, "false"),
                 FakeModProvider::option("o3", "Volume", 2, "5", 0, 10, 1),
                 FakeModProvider::option("o4", "Tint", 3, "red")};
    f.options[2].row.group[0] = 'A';  // "A": a heading
    f.raw = [](VantrelLauncherCModFeature* row) {
        row->camera_controls = 1;
        row->author_link_count = 2;
        std::snprintf(row->author_links[0].name, sizeof row->author_links[0].name, "%s", "Bob");
        std::snprintf(row->author_links[0].url, sizeof row->author_links[0].url, "%s",
                      "https://bob.example/");
        std::snprintf(row->author_links[1].name, sizeof row->author_links[1].name, "%s", "Ann");
        std::snprintf(row->author_links[1].url, sizeof row->author_links[1].url, "%s", "javascript:alert(1)");
        std::snprintf(row->source_url, sizeof row->source_url, "%s", "https://example.org/cam");
    };
    mods.features = {feature("pk", "other", "Another"), f};
    model->mod_feature_selected = 1;
    draw();
    const std::vector<std::string> d = detail();
    for (const char* expected : {"Free Camera",
                                 "EXPERIMENTAL",
                                 "View",
                                 "From Camera Pack 2.0",
                                 "by: Ann and",
                                 "Bob",
                                 "Source:",
                                 "Project page",
                                 "Look around freely.",
                                 "3D camera controls",
                                 "Needs attention",
                                 "Validation",
                                 "Claims the same hook",
                                 "Also involved: other / hook",
                                 "Slow on old machines",
                                 "Resource: resource:pack",
                                 "Also involved: solo",
                                 "Speed",
                                 "Invert",
                                 "A",
                                 "Configuration",
                                 "Tint"})
        EXPECT_TRUE(has(d, expected)) << expected;
    // Ann's link names no web address: plain text; Bob's and the source are links.
    EXPECT_EQ(items("Ann").size(), 0u);
    ASSERT_EQ(items("Bob").size(), 1u);
    ASSERT_EQ(items("Project page").size(), 1u);
    ASSERT_TRUE(ui.click("Bob"));
    ASSERT_TRUE(ui.click("Project page"));
    EXPECT_EQ(OpenRecorder::get().opened,
              (std::vector<std::string>{"https://bob.example/", "https://example.org/cam"}));
    EXPECT_EQ(text("Claims the same hook")->color, packed(theme.warn));
    EXPECT_EQ(text("Slow on old machines")->color, packed(theme.text_muted));
    EXPECT_EQ(text("Needs attention")->color, packed(theme.warn));
    // Headings: none before the first options without a group, then one at every change.
    EXPECT_EQ(text("A")->color, packed(theme.accent_text));
    EXPECT_EQ(text("Configuration")->color, packed(theme.accent_text));

    // The camera notice leads to the first player's controller view.
    ASSERT_TRUE(ui.click("Review Camera Bindings"));
    EXPECT_EQ(model->view, LAUNCHER_VIEW_CONTROLLER);
    EXPECT_EQ(model->config_player, 0);
    mods.features[1].enabled = false;
    draw();
    EXPECT_TRUE(drew("Enable this feature to expose its camera bindings on the Controller page."));
    EXPECT_EQ(ui.find("Review Camera Bindings"), nullptr);

    // An option edit goes to the provider for this feature.
    mods.calls.clear();
    ASSERT_TRUE(ui.click("Invert"));
    ASSERT_EQ(mods.count("feature_set_option"), 1);
    EXPECT_EQ(mods.calls_of("feature_set_option")[0].args,
              (std::vector<std::string>{"pk", "cam", "o2", "true"}));
}

// ---- files ----

TEST_F(ModFeaturesTest, FileButtonsFollowKindPathAndNeed) {
    const std::string folder = std::filesystem::current_path().string() + "/Music Folder";
    std::filesystem::create_directories(folder);
    Feature f = feature("pk", "f", "Feature", "", true);
    f.resources = {FakeModProvider::resource("a", "Soundtrack", false, folder.c_str(), "", "directory"),
                   FakeModProvider::resource("b", "Voices", true, (folder + "/gone").c_str(), "", "folder"),
                   FakeModProvider::resource("c", "Manual", true, "", "*.pdf"),
                   FakeModProvider::resource("d", "Cover", false, "/art/cover.png", "*.png"),
                   FakeModProvider::resource("e", "Poster", false)};
    f.resources[0].row.valid = 1;
    f.resources[1].row.valid = 0;
    f.resources[3].row.valid = 0;
    std::snprintf(f.resources[0].row.status, sizeof f.resources[0].row.status, "%s", "Verified");
    mods.features = {f};
    draw();
    EXPECT_EQ(labels_among({"Change folder", "Select folder", "Change file", "Select file", "Clear selection",
                            "Open folder"}),
              (std::vector<std::string>{"Change folder", "Clear selection", "Open folder",  // optional folder
                                        "Change folder", "Open folder",                     // required folder
                                        "Select file",                                      // no path
                                        "Change file", "Clear selection",                   // optional file
                                        "Select file"}));
    // The three buttons of the optional folder stand on one line in that order.
    std::vector<const UiProbeItem*> clear = items("Clear selection");
    std::vector<const UiProbeItem*> open = items("Open folder");
    const UiProbeItem* change = ui.find("Change folder");
    ASSERT_TRUE(change && clear.size() == 2 && open.size() == 2);
    EXPECT_EQ(change->min.y, clear[0]->min.y);
    EXPECT_EQ(change->min.y, open[0]->min.y);
    EXPECT_LT(change->max.x, clear[0]->min.x);
    EXPECT_LT(clear[0]->max.x, open[0]->min.x);
    // Labels, file names and the status colours.
    EXPECT_TRUE(drew("Soundtrack (optional)"));
    EXPECT_TRUE(drew("Music Folder"));
    EXPECT_TRUE(drew("cover.png"));
    EXPECT_EQ(text("Verified")->color, packed(theme.text));
    std::vector<const UiDrawnText*> not_selected;
    const std::vector<UiDrawnText> all = ui.texts();
    for (const UiDrawnText& t : all)
        if (t.text == "Not selected") not_selected.push_back(&t);
    ASSERT_EQ(not_selected.size(), 4u);
    EXPECT_EQ(not_selected[0]->color, packed(theme.warn));        // required, path set
    EXPECT_EQ(not_selected[1]->color, packed(theme.warn));        // required
    EXPECT_EQ(not_selected[2]->color, packed(theme.warn));        // optional with a path
    EXPECT_EQ(not_selected[3]->color, packed(theme.text_muted));  // optional without

    // Opening the folder hands its URL to the desktop.
    ASSERT_TRUE(click_item(open[0]));
    ASSERT_EQ(OpenRecorder::get().opened.size(), 1u);
    EXPECT_EQ(OpenRecorder::get().opened[0],
              "file://" + std::filesystem::path(folder).generic_string().replace(folder.find("Music Folder"),
                                                                                 12, "Music%20Folder"));
    EXPECT_EQ(status(), "Soundtrack opened.");
    // A folder that is gone, and a desktop that cannot open it.
    draw();
    ASSERT_TRUE(click_item(items("Open folder")[1]));
    std::string url, reason;
    ASSERT_FALSE(launcher_directory_url((folder + "/gone").c_str(), url, reason));
    EXPECT_EQ(status(), "Could not open folder: " + reason);
    EXPECT_EQ(OpenRecorder::get().opened.size(), 1u);
    OpenRecorder::get().answer = PLATFORM_OPEN_NO_OPENER;
    draw();
    ASSERT_TRUE(click_item(items("Open folder")[0]));
    EXPECT_EQ(status(), "Could not open folder: The system folder opener failed.");

    // Clearing an optional selection.
    draw();
    ASSERT_TRUE(click_item(items("Clear selection")[1]));
    ASSERT_EQ(mods.count("feature_resource_set_path"), 1);
    EXPECT_EQ(mods.calls_of("feature_resource_set_path")[0].args,
              (std::vector<std::string>{"pk", "f", "d", ""}));
    EXPECT_EQ(status(), "Cover selection cleared. Changes apply on PLAY.");
    mods.fail["feature_resource_set_path"] = 1;
    mods.error = "locked";
    draw();
    ASSERT_TRUE(click_item(items("Clear selection")[0]));
    EXPECT_EQ(status(), "locked");

    // Select opens the picker for that resource.
    draw();
    ASSERT_TRUE(click_item(items("Select file")[0]));
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Manual");
    EXPECT_EQ(g_picker.patterns, std::vector<std::string>{"*.pdf"});
}

// ---- install ----

TEST_F(ModFeaturesTest, InstallAsksForAnArchiveAndReportsTheOutcome) {
    draw();
    ASSERT_TRUE(ui.click("Install .snesmod"));
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Install Mod Package");
    EXPECT_EQ(g_picker.patterns, std::vector<std::string>{"*.snesmod"});
    EXPECT_EQ(g_picker.filter_label, "Mod packages");
    builtin_picker_finish("/downloads/pack.snesmod");
    ASSERT_EQ(mods.count("install"), 1);
    EXPECT_EQ(mods.calls_of("install")[0].args[0], "/downloads/pack.snesmod");
    EXPECT_EQ(status(), "Package installed. Changes apply when you press PLAY.");

    // A cancel changes nothing; a refusal or a missing slot reports the error.
    struct Case {
        const char* extension;
        const char* label;
        bool install_slot;
        bool fails;
        const char* button;
        const char* filter;
        const char* status;
    } const cases[] = {
        {nullptr, nullptr, true, true, "Install .snesmod", "Mod package (.snesmod)", "broken archive"},
        {"", "", false, false, "Install .snesmod", "Mod package (.snesmod)", "broken archive"},
        {".zip", "Zipped mods", true, false, "Install .zip", "Zipped mods",
         "Package installed. Changes apply when you press PLAY."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        provider.extension = c.extension;
        provider.filter_label = c.label;
        provider.install = c.install_slot ? FakeModProvider::install : nullptr;
        mods.fail["install"] = c.fails ? 1 : 0;
        mods.error = "broken archive";
        model->mod_error[0] = '\0';
        draw();
        ASSERT_TRUE(ui.click(c.button));
        ASSERT_TRUE(g_picker.open);
        EXPECT_EQ(g_picker.filter_label, c.filter);
        const std::string pattern =
            std::string("*") + (c.extension && c.extension[0] ? c.extension : ".snesmod");
        EXPECT_EQ(g_picker.patterns, std::vector<std::string>{pattern});
        builtin_picker_finish(nullptr);
        EXPECT_EQ(status(), "");
        draw();
        ASSERT_TRUE(ui.click(c.button));
        builtin_picker_finish("/a.pack");
        EXPECT_EQ(status(), c.status);
    }
}

// ---- outside input ----

// feature_get failing for every third index.
int get_some(void* u, int index, VantrelLauncherCModFeature* out) {
    if (index % 3 == 1) return 0;
    return FakeModProvider::feature_get(u, index, out);
}

TEST_F(ModFeaturesTest, HostileTextsAndCountsAreDrawnAsGiven) {
    Feature odd = feature("p%n", "##id", "100%s ##x", "%d###g");
    odd.status = "%n%n";
    odd.needs_attention = 1;
    Feature full = feature("pk", "full", "");
    // Every text filled to its last byte with two-byte UTF-8 characters and no terminator.
    full.raw = [](VantrelLauncherCModFeature* row) {
        auto fill = [](char* field, size_t n) {
            for (size_t i = 0; i + 1 < n; i += 2) {
                field[i] = '\xc3';
                field[i + 1] = '\xa9';
            }
            field[n - 1] = 'Z';
        };
        fill(row->name, sizeof row->name);
        fill(row->group, sizeof row->group);
        fill(row->package_name, sizeof row->package_name);
        fill(row->package_version, sizeof row->package_version);
        fill(row->description, sizeof row->description);
        fill(row->status, sizeof row->status);
        fill(row->author, sizeof row->author);
        row->author_link_count = 1000;
        row->needs_attention = 1;
    };
    mods.features = {odd, full};
    draw();
    EXPECT_NE(ui.find("%d###g"), nullptr) << "the group header shows the group as written";
    EXPECT_NE(ui.find("100%s ##x\np%n"), nullptr);
    ASSERT_TRUE(ui.click("100%s ##x\np%n"));
    EXPECT_EQ(model->mod_feature_selected, 0);
    EXPECT_TRUE(drew("100%s ##x"));
    EXPECT_TRUE(drew("%n%n"));
    // The full record's row reads each text up to its array's last byte and no further.
    auto cut = [](size_t n) {
        std::string t;
        for (size_t i = 0; i + 2 < n; i += 2) t += "\xc3\xa9";
        return t + (n % 2 == 0 ? "\xc3" : "");
    };
    const std::string row = cut(128) + "\n" + cut(128) + "  " + cut(32);
    EXPECT_EQ(items(row).size(), 1u);
    model->mod_feature_selected = 1;
    draw();
    EXPECT_EQ(model->mod_feature_selected, 1);

    // Ten thousand features, a third of them unreadable.
    mods.features.clear();
    for (int i = 0; i < 10000; i++) {
        const std::string id = "f" + std::to_string(i);
        mods.features.push_back(
            feature("pk", id.c_str(), ("Feature " + std::to_string(i)).c_str(), i % 2 ? "Odd" : "Even"));
    }
    provider.feature_get = get_some;
    model->mod_feature_selected = 1;  // unreadable
    draw();
    EXPECT_EQ(model->mod_feature_selected, 0) << "the first row of the sorted list";
    EXPECT_EQ(items("Feature 1\npk").size(), 0u);
    EXPECT_EQ(items("Feature 0\npk").size(), 1u);
}

}  // namespace
