// The Installed packages page and the author line: switches and options offered where the
// Features page owns them, a version box for a single version or one that marks the wrong
// version, a selection that runs past the list after a removal, options hidden by a search that
// names their group, author names linked to the wrong person, cut short, repeated or linked to a
// non-web address, and package texts read as formats or widget ids.
#include "launcher/ui/mod_packages_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mod_pages_fixture.h"

namespace {

using Package = FakeModProvider::Package;

Package package(const char* id, const char* name, const char* version, bool removable = true) {
    Package p;
    p.id = id;
    p.name = name;
    p.version = version;
    p.removable = removable;
    p.versions = {{version, true, false}};
    return p;
}

class ModPackagesTest : public ModPageTest {
   protected:
    // The version box, found by its id in the detail pane.
    static const UiProbeItem* version_box() {
        const ImGuiWindow* pane = window_named("##mod_detail");
        return pane ? find_id(pane->Name, "##mod_version") : nullptr;
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (const UiProbeItem& it : ui_probe_items())
            if (it.label.find('\n') != std::string::npos && it.window.find("##mod_list") != std::string::npos)
                out.push_back(it.label);
        return out;
    }
    // Draws the page as the provider without feature operations sees it.
    void package_mode() {
        provider.feature_count = nullptr;
        provider.feature_get = nullptr;
    }
};

VantrelLauncherCModAuthorLink link(const char* name, const char* url) {
    VantrelLauncherCModAuthorLink l{};
    std::snprintf(l.name, sizeof l.name, "%s", name);
    std::snprintf(l.url, sizeof l.url, "%s", url);
    return l;
}

// ---- the author line ----

TEST(ModAuthorSegments, NamesBecomeLinksInTextOrder) {
    using Segments = std::vector<ModAuthorSegment>;
    struct Case {
        const char* name;
        const char* author;
        std::vector<VantrelLauncherCModAuthorLink> links;
        int count;  // -1: the number of links
        Segments expected;
    } const cases[] = {
        {"no links", "Ann and Bob", {}, -1, {{"Ann and Bob", ""}}},
        {"second-named first in the table",
         "Ann and Bob",
         {link("Bob", "https://b/"), link("Ann", "https://a/")},
         -1,
         {{"Ann", "https://a/"}, {" and ", ""}, {"Bob", "https://b/"}}},
        {"same start: the earlier in the table wins, text goes on after it",
         "Annabel, Ann",
         {link("Ann", "https://ann/"), link("Annabel", "https://annabel/")},
         -1,
         {{"Ann", "https://ann/"}, {"abel, ", ""}, {"Ann", "https://ann/"}}},
        {"same start, longer first",
         "Annabel",
         {link("Annabel", "https://annabel/"), link("Ann", "https://ann/")},
         -1,
         {{"Annabel", "https://annabel/"}}},
        {"empty url is plain", "Ann", {link("Ann", "")}, -1, {{"Ann", ""}}},
        {"empty name is never used", "Ann", {link("", "https://x/")}, -1, {{"Ann", ""}}},
        {"javascript and file addresses are plain",
         "Ann Bob Cy",
         {link("Ann", "javascript:alert(1)"), link("Bob", "file:///etc/passwd"), link("Cy", "HTTP://cy/")},
         -1,
         {{"Ann Bob ", ""}, {"Cy", "HTTP://cy/"}}},
        {"a repeated name links every time",
         "Bo & Bo",
         {link("Bo", "https://bo/")},
         -1,
         {{"Bo", "https://bo/"}, {" & ", ""}, {"Bo", "https://bo/"}}},
        {"overlapping names: the earliest start wins",
         "Mary Ann",
         {link("y Ann", "https://y/"), link("Mary", "https://mary/")},
         -1,
         {{"Mary", "https://mary/"}, {" Ann", ""}}},
        {"the count limits the links read", "Ann", {link("Ann", "https://a/")}, 0, {{"Ann", ""}}},
        {"a negative count reads none", "Ann", {link("Ann", "https://a/")}, -5, {{"Ann", ""}}},
        {"empty author", "", {link("Ann", "https://a/")}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VantrelLauncherCModAuthorLink> table(VANTREL_MOD_AUTHOR_LINKS);
        for (size_t i = 0; i < c.links.size(); i++) table[i] = c.links[i];
        const int count = c.count == -1 ? static_cast<int>(c.links.size()) : c.count;
        const std::vector<ModAuthorSegment> segments = mod_author_segments(c.author, table.data(), count);
        EXPECT_EQ(segments, c.expected);
        // Whatever is linked, the line reads as the author text, with no piece empty.
        std::string line;
        for (const ModAuthorSegment& s : segments) {
            EXPECT_FALSE(s.text.empty());
            line += s.text;
        }
        EXPECT_EQ(line, c.author);
    }
    // A count beyond the eight slots reads only those, and names filled to their last byte stay
    // inside their arrays.
    VantrelLauncherCModAuthorLink table[VANTREL_MOD_AUTHOR_LINKS]{};
    std::memset(table[7].name, 'n', sizeof table[7].name);
    std::memset(table[7].url, 'u', sizeof table[7].url);
    const std::string author = "x" + std::string(63, 'n') + "y";
    EXPECT_EQ(mod_author_segments(author, table, 1000), (std::vector<ModAuthorSegment>{{author, ""}}))
        << "the url without a scheme is not a link";
    std::snprintf(table[7].url, sizeof table[7].url, "%s", "https://n/");
    EXPECT_EQ(mod_author_segments(author, table, 1000),
              (std::vector<ModAuthorSegment>{{"x", ""}, {std::string(63, 'n'), "https://n/"}, {"y", ""}}));
}

TEST_F(ModPackagesTest, AuthorLineDrawsLinksAndPlainText) {
    const VantrelLauncherCModAuthorLink links[2] = {link("Bob", "https://bob/"), link("Ann", "javascript:x")};
    ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 200));
        ImGui::Begin("author", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        draw_linkified_mod_author("Ann & Bob ##%s", links, 2, theme);
        draw_linkified_mod_author("", links, 2, theme);
        ImGui::End();
    });
    // Plain runs are muted and the link is not; "by: " and the plain name run into one text.
    EXPECT_EQ(drawn_texts(), (std::vector<std::string>{"by: Ann &", "Bob", "##%s"}));
    EXPECT_EQ(items("Ann").size(), 0u);
    ASSERT_TRUE(ui.click("Bob"));
    EXPECT_EQ(OpenRecorder::get().opened, std::vector<std::string>{"https://bob/"});
}

// ---- feature mode ----

TEST_F(ModPackagesTest, FeatureModeListsNameAndVersionOnly) {
    mods.packages = {package("a", "Alpha Pack", "1.0"), package("b", "Bravo", "2.1")};
    mods.packages[0].enabled = true;
    mods.packages[0].options = {FakeModProvider::option("o", "Opt", 0, "true")};
    mods.packages[1].needs_attention = true;
    mods.packages[1].status = "Needs attention";
    mods.packages[0].description = "First package.";
    mods.packages[0].raw = [](VantrelLauncherCModPackage* row) {
        std::snprintf(row->license, sizeof row->license, "%s", "MIT");
        std::snprintf(row->source_url, sizeof row->source_url, "%s", "file:///etc");
        std::snprintf(row->source_label, sizeof row->source_label, "%s", "Home");
    };
    draw(true);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Alpha Pack\n1.0", "Bravo\n2.1"}));
    ASSERT_NE(text("Needs attention"), nullptr);
    EXPECT_EQ(text("Needs attention")->color, packed(theme.warn));
    EXPECT_EQ(ui.find("Enabled"), nullptr);
    EXPECT_EQ(ui.find("Opt"), nullptr);
    EXPECT_EQ(mods.count("option_get"), 0);
    EXPECT_TRUE(drew("License: MIT"));
    EXPECT_TRUE(drew("First package."));
    EXPECT_TRUE(drew("Home"));
    EXPECT_EQ(ui.find("Home"), nullptr) << "a file address is no link";
    // The separator closes the pane: nothing is laid out after it.
    const ImGuiWindow* pane = window_named("##mod_detail");
    ASSERT_NE(pane, nullptr);
    const UiProbeItem* remove = ui.find("Remove");
    ASSERT_NE(remove, nullptr);
    for (const UiProbeItem& it : ui_probe_items())
        if (it.window == pane->Name) {
            EXPECT_LE(it.min.y, remove->min.y) << it.label;
        }
    // A click selects the row.
    ASSERT_TRUE(ui.click("Bravo\n2.1"));
    EXPECT_EQ(model->mod_package_selected, 1);
    EXPECT_TRUE(drew("Bravo"));
}

TEST_F(ModPackagesTest, VersionBoxOnlyForTwoOrMoreVersions) {
    mods.packages = {package("a", "Alpha", "1.0")};
    draw(true);
    EXPECT_EQ(version_box(), nullptr);

    mods.packages[0].versions = {{"0.9", false, true}, {"1.0", true, false}};
    draw(true);
    ASSERT_NE(version_box(), nullptr);
    EXPECT_EQ(hover_item(version_box()), "Select an installed version (rollback)");
    ASSERT_TRUE(click_item(version_box()));
    ui.frame();
    ASSERT_NE(ui.find("1.0"), nullptr);
    ASSERT_NE(ui.find("0.9"), nullptr);
    // The selected row is the version in use.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    EXPECT_EQ(g.NavId, ui.find("1.0")->id) << "the used version has the default focus";
    ASSERT_TRUE(ui.click("0.9"));
    ASSERT_EQ(mods.count("select"), 1);
    EXPECT_EQ(mods.calls_of("select")[0].args, (std::vector<std::string>{"a", "0.9"}));
    EXPECT_EQ(mods.packages[0].version, "0.9");

    // A refused pick reports the error; two hundred versions are all offered.
    mods.packages[0].versions.clear();
    for (int i = 0; i < 200; i++)
        mods.packages[0].versions.push_back({"v" + std::to_string(i), i == 150, false});
    mods.fail["select"] = 1;
    mods.error = "version files missing";
    draw(true);
    ASSERT_TRUE(click_item(version_box()));
    ui.frame();
    EXPECT_NE(ui.find("v0"), nullptr);
    EXPECT_NE(ui.find("v199"), nullptr);
    ASSERT_TRUE(ui.click("v151"));
    EXPECT_EQ(status(), "version files missing");
}

TEST_F(ModPackagesTest, RemoveAsksThenMovesTheSelectionUp) {
    mods.packages = {package("a", "Alpha", "1.0"), package("b", "Bravo", "2.0"),
                     package("c", "Core", "1", false)};
    // Removing the package at index 0 keeps the selection at 0.
    draw(true);
    ASSERT_TRUE(ui.click("Remove"));
    ui.frame();
    EXPECT_TRUE(drew("Remove Alpha 1.0 from this installation?"));
    ASSERT_TRUE(ui.click("Cancel"));
    EXPECT_EQ(mods.count("remove"), 0);
    ui.frame();
    EXPECT_FALSE(drew("Remove Alpha 1.0 from this installation?"));
    ASSERT_TRUE(ui.click("Remove"));
    ui.frame();
    std::vector<const UiProbeItem*> buttons = items("Remove");
    ASSERT_EQ(buttons.size(), 2u);
    ASSERT_TRUE(click_item(buttons[1]));
    ASSERT_EQ(mods.count("remove"), 1);
    EXPECT_EQ(mods.calls_of("remove")[0].args, (std::vector<std::string>{"a", "1.0"}));
    EXPECT_EQ(model->mod_package_selected, 0);
    draw(true);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Bravo\n2.0", "Core\n1"}));

    // The built-in package offers no Remove.
    model->mod_package_selected = 1;
    draw(true);
    EXPECT_EQ(ui.find("Remove"), nullptr);

    // Removing the last package listed moves the selection one up; a refusal reports it.
    mods.packages[1].removable = true;
    draw(true);
    ASSERT_TRUE(ui.click("Remove"));
    ui.frame();
    mods.fail["remove"] = 1;
    mods.error = "in use";
    ASSERT_TRUE(click_item(items("Remove")[1]));
    EXPECT_EQ(status(), "in use");
    EXPECT_EQ(model->mod_package_selected, 1);
    draw(true);
    ASSERT_TRUE(ui.click("Remove"));
    ui.frame();
    ASSERT_TRUE(click_item(items("Remove")[1]));
    EXPECT_EQ(model->mod_package_selected, 0);
    draw(true);
    ASSERT_TRUE(ui.click("Remove"));
    ui.frame();
    ASSERT_TRUE(click_item(items("Remove")[1]));
    EXPECT_TRUE(mods.packages.empty());
    draw(true);
    EXPECT_TRUE(drew("No matching packages."));
    EXPECT_TRUE(drew("Install or select a package to configure it."));
}

// ---- package mode ----

TEST_F(ModPackagesTest, PackageModeSwitchesPackagesAndEditsTheirOptions) {
    package_mode();
    mods.packages = {package("a", "Alpha", "1.0"), package("b", "Bravo", "2.0")};
    mods.packages[0].enabled = true;
    auto& options = mods.packages[1].options;
    options = {
        FakeModProvider::option("fast", "Fast start", 0, "false"),
        FakeModProvider::option("vol", "Volume", 2, "5", 0, 10, 1),
        FakeModProvider::choice_option("lang", "Language", "en", {{"en", "English"}, {"fr", "French"}})};
    std::snprintf(options[1].row.group, sizeof options[1].row.group, "%s", "Sound");
    std::snprintf(options[2].row.group, sizeof options[2].row.group, "%s", "Sound");
    options[0].row.locked = 1;  // package options are editable all the same
    std::snprintf(options[1].row.description, sizeof options[1].row.description, "%s", "Music level");
    draw(true);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Alpha\n1.0  [enabled]", "Bravo\n2.0  [disabled]"}));
    ASSERT_TRUE(ui.click("Enabled"));
    EXPECT_EQ(mods.calls_of("enable")[0].args, (std::vector<std::string>{"a", "0"}));
    EXPECT_FALSE(mods.packages[0].enabled);

    ASSERT_TRUE(ui.click("Bravo\n2.0  [disabled]"));
    draw(true);
    // Options without a group that come first get no heading.
    EXPECT_FALSE(drew("General"));
    EXPECT_TRUE(drew("Sound"));
    ASSERT_NE(ui.find("Fast start"), nullptr);
    EXPECT_FALSE(ui.find("Fast start")->disabled);
    ASSERT_TRUE(ui.click("Fast start"));
    ASSERT_EQ(mods.count("set_option"), 1);
    EXPECT_EQ(mods.calls_of("set_option")[0].args, (std::vector<std::string>{"b", "fast", "true"}));

    // A search that names only an option's group keeps that option under its heading; the
    // package row is hidden but the pane keeps the selected package.
    std::snprintf(model->mod_search, sizeof model->mod_search, "%s", "sound");
    draw(true);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(drew("No matching packages."));
    EXPECT_EQ(model->mod_package_selected, 1);
    EXPECT_TRUE(drew("Sound"));
    EXPECT_TRUE(drew("Volume"));
    EXPECT_TRUE(drew("Language"));
    EXPECT_FALSE(drew("Fast start"));
    // By label, and by description.
    std::snprintf(model->mod_search, sizeof model->mod_search, "%s", "MUSIC LEVEL");
    draw(true);
    EXPECT_TRUE(drew("Volume"));
    EXPECT_FALSE(drew("Language"));

    // Missing slots at the moment of use report the error.
    model->mod_search[0] = '\0';
    provider.set_option = nullptr;
    provider.enable = nullptr;
    mods.error = "";
    draw(true);
    ASSERT_TRUE(ui.click("Fast start"));
    EXPECT_EQ(status(), "The mod operation failed.");
    model->mod_error[0] = '\0';
    ASSERT_TRUE(ui.click("Enabled"));
    EXPECT_EQ(status(), "The mod operation failed.");
}

TEST_F(ModPackagesTest, NothingWithoutPackageSlotsAndUnlistedPackagesSkipped) {
    provider.package_get = nullptr;
    draw(true);
    EXPECT_TRUE(ui.texts().empty());
    provider.package_get = FakeModProvider::package_get;

    // A package whose features are all concealed is not listed; the selection moves off it.
    provider.conceal_features = 1;
    mods.packages = {package("hidden", "Hidden", "1"), package("shown", "Shown", "1")};
    FakeModProvider::Feature f("Coverage", false, true);
    f.package_id = "hidden";
    f.id = "cov";
    mods.features = {f};
    draw(true);
    EXPECT_EQ(rows(), std::vector<std::string>{"Shown\n1"});
    EXPECT_EQ(model->mod_package_selected, 1);

    // Names that look like formats and ids are drawn as written.
    mods.packages = {package("%s##x", "%n ###y", "1.0 %d")};
    model->mod_package_selected = 0;
    draw(true);
    EXPECT_NE(ui.find("%n ###y\n1.0 %d"), nullptr);
    ASSERT_TRUE(ui.click("Remove"));
    ui.frame();
    EXPECT_TRUE(drew("Remove %n ###y 1.0 %d from this installation?"));
}

}  // namespace
