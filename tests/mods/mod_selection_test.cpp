// Guards the selection against picking an older version by default, forgetting or inventing a
// player's choice, leaving two plugin rivals enabled, losing a shared file path, admitting a
// cosmetic claim it should refuse, and plain entry points that overrun or misuse their buffers.
#include "mods/mod_selection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_fixture.h"
#include "mods/mod_registry.h"
#include "mods/mod_store.h"
#include "platform/platform_diag.h"
#include "runtime/tier2_capture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using mod_fixture::feature;
using mod_fixture::install;
using Pellory::Feature;
using Pellory::Package;
using Pellory::Runtime;

// Wraps the fixture's builder for tests that mostly care about id and version: unless a list is
// given, the package gets one feature, f, which names no plugin and is off by default.
Package package(const char* id, const char* version, std::vector<Feature> features = {feature("f")}) {
    return mod_fixture::package(id, version, std::move(features));
}

// Builds an entry that counts as the player's own decision. The has_choice flag carries that
// meaning: while it is false the feature's default answers and enabled is not consulted, so
// choice(false) turns off a default-on feature where a bare entry would leave it on.
Pellory::FeatureSelection choice(bool enabled) {
    Pellory::FeatureSelection s;
    s.enabled = enabled;
    s.has_choice = true;
    return s;
}

// Compares every pair of a row in both directions, and each version with itself, so the order has
// to be consistent. In the first row 1.9.0 precedes 1.10.0 because 9 is less than 10, although
// byte order would put 1.10.0 first. In the third row 1.0 precedes the longer texts that begin
// with it, and 1.0-beta precedes 1.0.1, in line with '-' sorting before '.'.
TEST(ModSelectionVersions, DigitRunsCompareAsNumbers) {
    // Each row in ascending order.
    const std::vector<std::vector<const char*>> orders = {
        {"1.9.0", "1.10.0", "2.0"},
        {"9.0", "10.0", "10.0.1"},
        {"0", "1.0", "1.0-beta", "1.0.1"},
        {"1.01", "1.1", "1.2"},  // equal as numbers: byte order settles it
        {"v2", "v10", "w1"},
        {"", "0", "a"},
    };
    for (const auto& order : orders) {
        for (size_t i = 0; i < order.size(); i++) {
            for (size_t j = 0; j < order.size(); j++) {
                // The positions in the row give the expected sign: i = 0 with j = 2 expects -1,
                // the reverse expects 1, and equal positions expect 0. The match is exact, so a
                // comparison that returned -2 or 5 would fail.
                const int expected = i < j ? -1 : (i > j ? 1 : 0);
                EXPECT_EQ(Pellory::compare_versions(order[i], order[j]), expected)
                    << order[i] << " vs " << order[j];
            }
        }
    }
}

// The versions go in unsorted, so neither the first nor the last one installed is the newest, and
// a plain string comparison would pick 9.0 over 10.0.
TEST(ModSelection, DefaultVersionIsTheNewestAndAChosenOneMustBeInstalled) {
    Runtime runtime;
    install(runtime, package("pkg", "9.0"));
    install(runtime, package("pkg", "10.0"));
    install(runtime, package("pkg", "1.10.0"));
    install(runtime, package("pkg", "1.9.0"));
    ASSERT_NE(Pellory::selected_package(runtime, "pkg"), nullptr);
    EXPECT_EQ(Pellory::selected_package(runtime, "pkg")->version, "10.0");
    // Asking for the default must not write it down. A stored 10.0 would look like a decision and
    // would hold the player on it after a newer version is installed.
    EXPECT_TRUE(runtime.selections.empty());

    runtime.selections["pkg"].version = "3.0";  // not installed
    EXPECT_EQ(Pellory::selected_package(runtime, "pkg")->version, "10.0");
    runtime.selections["pkg"].version = "1.9.0";
    EXPECT_EQ(Pellory::selected_package(runtime, "pkg")->version, "1.9.0");

    EXPECT_EQ(Pellory::selected_package(runtime, "other"), nullptr);
    // Indexing the catalog creates an id that has no versions at all. The lookup has to return
    // null for it, just as for an id the catalog does not hold.
    runtime.catalog["empty"];
    EXPECT_EQ(Pellory::selected_package(runtime, "empty"), nullptr);
    // The one entry is the one this test wrote for pkg; looking up other and empty added none.
    EXPECT_EQ(runtime.selections.size(), 1u);

    // Installed last but returned first, because the list goes by id and not by order of
    // installation. The empty id contributes nothing, so three catalog ids give two packages, and
    // pkg comes with its chosen version, not its newest.
    install(runtime, package("aaa", "1"));
    const std::vector<const Package*> selected = Pellory::selected_packages(runtime);
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[0]->id, "aaa");
    EXPECT_EQ(selected[1]->version, "1.9.0");
}

// Reading a feature's state also records it: a feature without an entry gets one holding its
// default, with has_choice still false, and the package entry gets the version in use. A later
// reader can therefore tell a recorded default from a decision.
TEST(ModSelection, FeatureStateFollowsChoiceThenDefault) {
    Runtime runtime;
    install(runtime,
            package("pkg", "1", {feature("on", {}, true), feature("off"), feature("kept", {}, true)}));
    const Package& p = *Pellory::selected_package(runtime, "pkg");
    // This creates the package entry with an empty version before anything has been queried. The
    // queries below must fill the version in and leave the choice alone, although kept is on by
    // default.
    runtime.selections["pkg"].feature_selections["kept"] = choice(false);

    EXPECT_TRUE(Pellory::feature_enabled(runtime, p, p.features[0]));
    EXPECT_FALSE(Pellory::feature_enabled(runtime, p, p.features[1]));
    EXPECT_FALSE(Pellory::feature_enabled(runtime, p, p.features[2]));
    const Pellory::PackageSelection& selection = runtime.selections.at("pkg");
    EXPECT_EQ(selection.version, "1");
    EXPECT_TRUE(selection.feature_selections.at("on").enabled);
    EXPECT_FALSE(selection.feature_selections.at("on").has_choice);
    EXPECT_FALSE(selection.feature_selections.at("kept").enabled);

    // The list covers the features of the selected packages whether they are on or off, in the
    // order the package declares them. That is why kept is still third although it is switched
    // off.
    const std::vector<std::pair<const Package*, const Feature*>> features =
        Pellory::selected_features(runtime);
    ASSERT_EQ(features.size(), 3u);
    EXPECT_EQ(features[2].second->id, "kept");
}

TEST(ModSelection, BuiltInPackageDefersToTheCoverageCapture) {
    Runtime runtime;
    runtime.game_id = "game";
    install(runtime, package("pkg", "1"));
    install(runtime, Pellory::builtin_coverage_package(runtime));
    const Package& builtin = *Pellory::selected_package(runtime, Pellory::kCoveragePackageId);

    // The capture settings belong to the process and not to the local runtime. With 0 as the first
    // argument the built-in package stays out of the visible list; with 1 it joins pkg there.
    tier2_capture_configure(0, -1, -1);
    std::vector<const Package*> visible = Pellory::visible_packages(runtime);
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0]->id, "pkg");
    tier2_capture_configure(1, -1, -1);
    EXPECT_EQ(Pellory::visible_packages(runtime).size(), 2u);

    // The configuration says off: the player's choice is handed over but does not win.
    tier2_capture_configure(0, 0, -1);
    runtime.selections[Pellory::kCoveragePackageId].feature_selections["capture"] = choice(true);
    EXPECT_FALSE(Pellory::feature_enabled(runtime, builtin, builtin.features[0]));
    EXPECT_EQ(std::string(tier2_capture_setting_source()), "config");
    // Destroying the local runtime does not undo what was handed to the capture, so the
    // configuration and the selection are both put back by hand for the tests that follow.
    tier2_capture_configure(0, -1, -1);
    tier2_capture_set_selection(false);
}

// Two features are rivals when their plugin lists share at least one id. The feature being enabled
// is a1, which lists only p.one, so a2 with {p.two, p.one} is a rival and a3 with {p.two} is not.
TEST(ModSelection, EnablingAFeatureTurnsOffItsPluginRivals) {
    Runtime runtime;
    install(runtime, package("alpha", "1",
                             {feature("a1", {"p.one"}), feature("a2", {"p.two", "p.one"}, true),
                              feature("a3", {"p.two"}, true)}));
    install(runtime, package("beta", "1", {feature("b1", {"p.one"}, true), feature("b2", {}, true)}));
    install(runtime, package("gamma", "1", {feature("c1", {"p.one"})}));
    const Package& alpha = *Pellory::selected_package(runtime, "alpha");
    // The caller marks the feature as chosen first and then clears its rivals; the second call
    // must leave a1 itself on.
    Pellory::feature_selection(runtime, alpha, "a1") = choice(true);
    Pellory::deselect_plugin_rivals(runtime, alpha, alpha.features[0]);

    // The expected state after the rivals are cleared. A rival that was on needs has_choice as
    // well as enabled = false, since otherwise its default of on would bring it back at the next
    // query.
    struct Row {
        const char* package;
        const char* feature;
        bool enabled;
        bool has_choice;
    };
    const Row rows[] = {
        {"alpha", "a1", true, true},    // the feature being enabled
        {"alpha", "a2", false, true},   // rival inside its own package
        {"alpha", "a3", true, false},   // shares only a plugin that a1 does not list
        {"beta", "b1", false, true},    // rival in another package
        {"beta", "b2", true, false},    // no plugins: never a rival
        {"gamma", "c1", false, false},  // a disabled rival is left as it was
    };
    for (const Row& row : rows) {
        const auto& chosen = runtime.selections[row.package].feature_selections;
        const auto entry = chosen.find(row.feature);
        // A feature with no stored entry counts the same as one stored without a choice, so the
        // row does not depend on which of them has been recorded so far.
        EXPECT_EQ(entry != chosen.end() && entry->second.has_choice, row.has_choice) << row.feature;
        const Package& p = *Pellory::selected_package(runtime, row.package);
        EXPECT_EQ(Pellory::feature_enabled(runtime, p, *Pellory::find_feature(p, row.feature)), row.enabled)
            << row.feature;
    }
}

TEST(ModSelection, SharedResourcePathsComeFromTheFirstPackageById) {
    Runtime runtime;
    // Builds a package with one resource for feature f. The shared key is what joins resources of
    // different packages: zeta calls its file rom and alpha calls its file source, but both carry
    // base.rom. An empty key keeps the resource private to its package.
    auto with_resource = [](const char* id, const char* resource_id, const char* key) {
        Package p = package(id, "1");
        Pellory::Resource r;
        r.feature = "f";
        r.id = resource_id;
        r.label = resource_id;
        r.shared_key = key;
        p.resources.push_back(r);
        return p;
    };
    install(runtime, with_resource("zeta", "rom", "base.rom"));
    install(runtime, with_resource("alpha", "source", "base.rom"));
    install(runtime, with_resource("mid", "own", ""));
    const Package& zeta = *Pellory::selected_package(runtime, "zeta");
    const Package& alpha = *Pellory::selected_package(runtime, "alpha");
    const Package& mid = *Pellory::selected_package(runtime, "mid");

    // With no path chosen anywhere the answer is empty and nothing is stored under the key.
    // Storing the empty answer would block later choices, because a stored key is used even when
    // it is empty.
    EXPECT_EQ(Pellory::resource_path(runtime, zeta, zeta.features[0], zeta.resources[0]), "");
    EXPECT_TRUE(runtime.shared_resources.empty());

    // zeta's own choice is found too, but alpha comes first by id.
    Pellory::feature_selection(runtime, zeta, "f").resource_paths["rom"] = "/roms/zeta.sfc";
    Pellory::feature_selection(runtime, alpha, "f").resource_paths["source"] = "/roms/alpha.sfc";
    // The first successful lookup searches the packages that carry the key and stores what it
    // finds, so one query through zeta settles the path for alpha too. From then on the stored
    // value answers, and changing alpha's own entry alone has no effect on either package.
    EXPECT_EQ(Pellory::resource_path(runtime, zeta, zeta.features[0], zeta.resources[0]), "/roms/alpha.sfc");
    EXPECT_EQ(runtime.shared_resources.at("base.rom"), "/roms/alpha.sfc");
    Pellory::feature_selection(runtime, alpha, "f").resource_paths["source"] = "/roms/changed.sfc";
    EXPECT_EQ(Pellory::resource_path(runtime, alpha, alpha.features[0], alpha.resources[0]),
              "/roms/alpha.sfc");

    // A stored key wins even when empty; a resource without a key reads its own entry.
    runtime.shared_resources["base.rom"] = "";
    EXPECT_EQ(Pellory::resource_path(runtime, zeta, zeta.features[0], zeta.resources[0]), "");
    Pellory::feature_selection(runtime, mid, "f").resource_paths["own"] = "/files/own.bin";
    EXPECT_EQ(Pellory::resource_path(runtime, mid, mid.features[0], mid.resources[0]), "/files/own.bin");
}

// The bodies are empty because only the kind of registration matters here: one id is registered as
// presentation, the other as an activation plugin.
void presentation_plugin() {}
void simulation_plugin() {}

TEST(ModSelection, PresentationClaimsNeedPresentationPluginsAndAManifestOnlyFolder) {
    ASSERT_EQ(snes_mod_register_presentation_plugin("claim.paint", presentation_plugin), 1);
    ASSERT_EQ(snes_mod_register_activation_plugin("claim.physics", simulation_plugin), 1);
    const fs::path dir = pellory_test_temp_dir("claim");
    // The folder holds things that must not count as shipped files: an empty directory, a second
    // manifest further down and two links. The link named loop leads back to the folder itself, so
    // a walk that followed it would go round in it.
    fs::create_directories(dir / "sub" / "empty");
    std::ofstream(dir / "manifest.toml") << "x";
    std::ofstream(dir / "sub" / "manifest.toml") << "x";
    fs::create_directory_symlink(dir, dir / "sub" / "loop");  // not followed
    fs::create_symlink(dir / "nowhere", dir / "dangling");    // type unreadable: skipped

    Runtime runtime;
    Package p = package("cosmetic", "1",
                        {feature("paint", {"claim.paint"}), feature("physics", {"claim.physics"}),
                         feature("unknown", {"claim.unregistered"}), feature("plain")});
    // The loop marks the four features present so far as presentation only. The feature simulation
    // is added after it and so makes no claim. The indexes used below are 0 paint, 1 physics, 2
    // unknown, 3 plain and 4 simulation.
    for (Feature& f : p.features) f.presentation_only = true;
    p.features.push_back(feature("simulation"));
    p.folder = dir;

    PlatformDiagCapture capture;
    EXPECT_TRUE(Pellory::claim_admissible(runtime, p, p.features[0]));
    EXPECT_TRUE(Pellory::claim_admissible(runtime, p, p.features[3]));
    // A feature that makes no claim gets the answer false without a message, so false alone does
    // not mean that a claim was refused.
    EXPECT_FALSE(Pellory::claim_admissible(runtime, p, p.features[4]));
    EXPECT_TRUE(capture.lines().empty());
    // One plugin is registered as the wrong kind and the other is not registered at all. Both are
    // refused, with one message each.
    EXPECT_FALSE(Pellory::claim_admissible(runtime, p, p.features[1]));
    EXPECT_FALSE(Pellory::claim_admissible(runtime, p, p.features[2]));
    ASSERT_EQ(capture.texts("mods").size(), 2u);
    EXPECT_EQ(capture.texts("mods")[0],
              "mods: cosmetic/physics claims presentation_only, but this build does not classify plugin "
              "'claim.physics' as presentation -- the claim is refused and the feature is treated as "
              "simulation-affecting");

    // A shipped file is seen only after the memo is dropped; then every call reports it.
    std::ofstream(dir / "sub" / "empty" / "data.bin") << "x";
    // The new file goes unnoticed here because the result of the folder check is kept in
    // claim_memo. Code that changes a package folder while the program runs has to clear the memo
    // before it asks again.
    EXPECT_TRUE(Pellory::claim_admissible(runtime, p, p.features[0]));
    runtime.claim_memo.clear();
    capture.clear();
    EXPECT_FALSE(Pellory::claim_admissible(runtime, p, p.features[0]));
    EXPECT_FALSE(Pellory::claim_admissible(runtime, p, p.features[3]));
    // The message names the package and not the feature, so refusing paint and plain gives the
    // same line twice.
    EXPECT_EQ(capture.texts("mods"),
              std::vector<std::string>(2,
                                       "mods: cosmetic claims presentation_only but ships files beyond its "
                                       "manifest -- the claim is refused"));
}

// The plain functions take no runtime and work on the process-wide state. The fixture therefore
// fills that state before each test and replaces it with an empty one afterwards. It leaves
// initialized unset, so a test can see the answers from before initialisation first.
class ModSelectionPlainFunctions : public ::testing::Test {
   protected:
    void SetUp() override {
        Runtime& runtime = Pellory::state();
        runtime = Runtime{};
        Package p = package("pkg", "1", {feature("f", {}, true)});
        Pellory::Option option;
        option.feature = "f";
        option.id = "mode";
        option.label = "Mode";
        option.default_value = "default";
        p.options.push_back(option);
        Pellory::Resource resource;
        resource.feature = "f";
        resource.id = "rom";
        resource.label = "ROM";
        p.resources.push_back(resource);
        install(runtime, std::move(p));
    }
    void TearDown() override { Pellory::state() = Runtime{}; }
};

// The two text queries treat their buffer differently on failure: the option query leaves it as it
// was, while the path query empties it. They also differ when the text does not fit: an option
// value is cut and reported as success, a path is refused.
TEST_F(ModSelectionPlainFunctions, AnswerOnlyOnceInitialisedAndNeverOverrun) {
    char buf[16];
    std::strcpy(buf, "before");
    EXPECT_EQ(snes_mod_runtime_feature_option_value_c("pkg", "f", "mode", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "before");
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c("pkg", "f"), 0);
    EXPECT_EQ(snes_mod_runtime_resource_path_c("pkg", "f", "rom", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");

    Pellory::state().initialized = true;
    // Creates a bare entry without a choice, so the feature's default of on still answers below.
    // The reference stays in use, and values written through it are seen by the later calls.
    Pellory::FeatureSelection& selection = Pellory::state().selections["pkg"].feature_selections["f"];
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c("pkg", "f"), 1);
    EXPECT_EQ(snes_mod_runtime_feature_option_value_c("pkg", "f", "mode", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "default");
    selection.values["mode"] = "sevenxx";
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(snes_mod_runtime_feature_option_value_c("pkg", "f", "mode", buf, 4), 1);
    // A capacity of 4 takes three characters and the terminator. The fifth byte still holds its
    // filler, which shows that nothing was written past the capacity. The explicit length of 5 is
    // needed because the expected text contains a zero byte.
    EXPECT_EQ(std::string(buf, 5), std::string("sev\0x", 5));

    selection.resource_paths["rom"] = "/roms/a.sfc";  // 11 bytes
    std::memset(buf, 'x', sizeof buf);
    // The path needs 12 bytes with its terminator, so 11 is one too few and 12 is exactly enough.
    // A shortened path would name a different file, which is why it is not cut like an option
    // value.
    EXPECT_EQ(snes_mod_runtime_resource_path_c("pkg", "f", "rom", buf, 11), 0);
    EXPECT_EQ(std::string(buf, 2), std::string("\0x", 2)) << "emptied, and nothing cut into it";
    EXPECT_EQ(snes_mod_runtime_resource_path_c("pkg", "f", "rom", buf, 12), 1);
    EXPECT_STREQ(buf, "/roms/a.sfc");

    // Unknown names and missing arguments.
    std::strcpy(buf, "kept");
    struct Query {
        const char* package;
        const char* feature;
        const char* item;
    };
    // The buffer is filled once before the loop, because a failing option query must not touch it.
    for (const Query& q :
         {Query{"nope", "f", "mode"}, Query{"", "f", "mode"}, Query{"pkg", "", "mode"},
          Query{"pkg", "nope", "mode"}, Query{"pkg", "f", "nope"}, Query{nullptr, "f", "mode"},
          Query{"pkg", nullptr, "mode"}, Query{"pkg", "f", nullptr}}) {
        EXPECT_EQ(snes_mod_runtime_feature_option_value_c(q.package, q.feature, q.item, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "kept");
    }
    for (const Query& q : {Query{"nope", "f", "rom"}, Query{"pkg", "f", ""}, Query{"pkg", "nope", "rom"},
                           Query{"pkg", "f", "mode"}, Query{nullptr, "f", "rom"},
                           Query{"pkg", nullptr, "rom"}, Query{"pkg", "f", nullptr}}) {
        // Refilled on each pass, because the path query empties the buffer and an earlier pass
        // would otherwise hide one that failed to do so.
        std::strcpy(buf, "kept");
        EXPECT_EQ(snes_mod_runtime_resource_path_c(q.package, q.feature, q.item, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "");
    }
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c("pkg", "nope"), 0);
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c("", ""), 0);
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c("nope", "f"), 0);
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c(nullptr, "f"), 0);
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c("pkg", nullptr), 0);
    // With a capacity of 0 there is no room even for a terminator, so the path query cannot empty
    // the buffer as it does on other failures.
    std::strcpy(buf, "kept");
    EXPECT_EQ(snes_mod_runtime_feature_option_value_c("pkg", "f", "mode", buf, 0), 0);
    EXPECT_EQ(snes_mod_runtime_resource_path_c("pkg", "f", "rom", buf, 0), 0);
    EXPECT_STREQ(buf, "kept");
    EXPECT_EQ(snes_mod_runtime_feature_option_value_c("pkg", "f", "mode", nullptr, 8), 0);
    EXPECT_EQ(snes_mod_runtime_resource_path_c("pkg", "f", "rom", nullptr, 8), 0);
}

}  // namespace
