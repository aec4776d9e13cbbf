// Guards what the mod pages list against concealed features shown while the provider hides them,
// packages hidden although a visible feature remains, enabled features the user could no longer
// switch off, and a provider with missing slots, failing fetches, odd counts or rows it fills
// only in part.
#include "launcher/launcher_mods.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A feature row as the scripted provider hands it out.
struct Row {
    const char* package;
    int enabled;
    int concealed;
    int answer = 1;     // feature_get's result
    bool fills = true;  // writes the row at all
};

struct Script {
    std::vector<Row> rows;
    int count_override = INT_MIN;  // feature_count's answer when set
};

int script_count(void* user) {
    auto* s = static_cast<Script*>(user);
    return s->count_override != INT_MIN ? s->count_override : static_cast<int>(s->rows.size());
}

int script_get(void* user, int index, VantrelLauncherCModFeature* out) {
    auto* s = static_cast<Script*>(user);
    if (index < 0 || index >= static_cast<int>(s->rows.size())) return 0;
    const Row& r = s->rows[index];
    if (r.fills) {
        std::snprintf(out->package_id, sizeof out->package_id, "%s", r.package);
        out->enabled = r.enabled;
        out->concealed = r.concealed;
    }
    return r.answer;
}

VantrelLauncherCModProvider provider_for(Script* script, bool conceals) {
    VantrelLauncherCModProvider p{};
    p.user_data = script;
    p.feature_count = script_count;
    p.feature_get = script_get;
    p.conceal_features = conceals ? 1 : 0;
    return p;
}

TEST(LauncherMods, PackagesAreHiddenOnlyWhenEveryFeatureIsConcealed) {
    Script script{{
        {"mixed", 1, 1},
        {"mixed", 0, 0},
        {"hidden", 1, 1},
        {"hidden", 0, 1},
        {"plain", 0, 0},
    }};
    struct Case {
        const char* package;
        bool conceals;
        int listed;
    };
    const Case cases[] = {
        {"mixed", true, 1}, {"hidden", true, 0},      {"hidden", false, 1},
        {"plain", true, 1}, {"no features", true, 1},  // a package without features stays listed
        {"hid", true, 1},                              // ids compare whole
    };
    for (const Case& c : cases) {
        VantrelLauncherCModProvider p = provider_for(&script, c.conceals);
        EXPECT_EQ(launcher_mod_package_listed(&p, c.package), c.listed) << c.package << " " << c.conceals;
    }
}

TEST(LauncherMods, ConcealedFeaturesAreListedOnlyWhileEnabledAndNotHidden) {
    struct Case {
        int concealed, enabled;
        bool provider, conceals;
        int listed, concealed_answer;
    };
    const Case cases[] = {
        {0, 0, true, true, 1, 0},   {0, 1, true, false, 1, 0}, {1, 1, true, true, 0, 1},
        {1, 1, true, false, 1, 0},  {1, 0, true, false, 0, 0}, {1, 7, false, false, 1, 0},
        {1, 0, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        VantrelLauncherCModFeature f{};
        f.concealed = c.concealed;
        f.enabled = c.enabled;
        VantrelLauncherCModProvider p{};
        p.conceal_features = c.conceals;
        const VantrelLauncherCModProvider* provider = c.provider ? &p : nullptr;
        SCOPED_TRACE(::testing::Message() << "concealed " << c.concealed << " enabled " << c.enabled
                                          << " provider " << c.provider << " conceals " << c.conceals);
        EXPECT_EQ(launcher_mod_feature_listed(provider, &f), c.listed);
        EXPECT_EQ(launcher_mod_feature_concealed(provider, &f), c.concealed_answer);
    }
    VantrelLauncherCModProvider p{};
    p.conceal_features = 1;
    EXPECT_EQ(launcher_mod_feature_listed(&p, nullptr), 0);
    EXPECT_EQ(launcher_mod_feature_concealed(&p, nullptr), 0);
}

TEST(LauncherMods, TheListedCountAgreesWithTheFeaturePredicate) {
    Script script{{
        {"a", 0, 0},
        {"a", 1, 1},     // concealed, enabled: listed only while not hidden
        {"b", 0, 1},     // concealed, disabled: never listed
        {"b", 1, 0, 0},  // the fetch fails: skipped
        {"c", 5, 0},
    }};
    VantrelLauncherCModProvider hides = provider_for(&script, true);
    VantrelLauncherCModProvider shows = provider_for(&script, false);
    EXPECT_EQ(launcher_mod_listed_feature_count(&hides), 2);
    EXPECT_EQ(launcher_mod_listed_feature_count(&shows), 3);
}

TEST(LauncherMods, AnIncompleteOrMisbehavingProviderIsHandledSafely) {
    Script script{{{"p", 1, 1}, {"p", 1, 1}}};
    VantrelLauncherCModProvider p = provider_for(&script, true);

    // Nothing to ask: every package listed, nothing counted.
    for (int variant = 0; variant < 3; variant++) {
        VantrelLauncherCModProvider broken = p;
        if (variant == 0) broken.feature_count = nullptr;
        if (variant == 1) broken.feature_get = nullptr;
        const VantrelLauncherCModProvider* provider = variant == 2 ? nullptr : &broken;
        EXPECT_EQ(launcher_mod_package_listed(provider, "p"), 1) << variant;
        EXPECT_EQ(launcher_mod_listed_feature_count(provider), 0) << variant;
    }
    EXPECT_EQ(launcher_mod_package_listed(&p, nullptr), 1);
    EXPECT_EQ(launcher_mod_package_listed(&p, "p"), 0);

    for (int count : {0, -1, INT_MIN + 1}) {
        script.count_override = count;
        EXPECT_EQ(launcher_mod_package_listed(&p, "p"), 1) << count;
        EXPECT_EQ(launcher_mod_listed_feature_count(&p), 0) << count;
    }
    // A count above what the provider holds: the extra fetches fail and are skipped.
    script.count_override = 50;
    EXPECT_EQ(launcher_mod_package_listed(&p, "p"), 0);
    script.count_override = INT_MIN;

    // A fetch that succeeds without filling the row must not repeat the previous row: the row is
    // zeroed first, so it reads as a visible feature of no package.
    script.rows.push_back({"p", 1, 1, 1, false});
    EXPECT_EQ(launcher_mod_listed_feature_count(&p), 1);
    EXPECT_EQ(launcher_mod_package_listed(&p, ""), 1);
    EXPECT_EQ(launcher_mod_package_listed(&p, "p"), 0);
}

// A provider that fills the package id to the last byte without a terminator.
int unterminated_get(void*, int, VantrelLauncherCModFeature* out) {
    std::memset(out->package_id, 'q', sizeof out->package_id);
    out->concealed = 1;
    return 1;
}
int one_feature(void*) {
    return 1;
}

TEST(LauncherMods, AnUnterminatedPackageIdIsReadWithinItsRow) {
    VantrelLauncherCModProvider p{};
    p.feature_count = one_feature;
    p.feature_get = unterminated_get;
    p.conceal_features = 1;
    const std::string id(sizeof(VantrelLauncherCModFeature::package_id) - 1, 'q');
    EXPECT_EQ(launcher_mod_package_listed(&p, id.c_str()), 0);
    EXPECT_EQ(launcher_mod_package_listed(&p, (id + "q").c_str()), 1);
}

}  // namespace
