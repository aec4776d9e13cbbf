// Search over the mod lists: rows that should show being hidden (or the reverse) because a
// field is left out of the searched line, letters are folded beyond ASCII, the maturity badge is
// not searchable, or a field that fills its array to the last byte runs into the next one.
#include "launcher/ui/mod_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

VantrelLauncherCModFeature feature(const char* name, const char* id, int maturity = 0) {
    VantrelLauncherCModFeature f{};
    std::snprintf(f.name, sizeof f.name, "%s", name);
    std::snprintf(f.id, sizeof f.id, "%s", id);
    f.maturity = maturity;
    return f;
}

}  // namespace

TEST(ModSearch, FeatureRows) {
    VantrelLauncherCModFeature crisp = feature("Fast Menus", "fast-menus");
    std::snprintf(crisp.group, sizeof crisp.group, "Interface");
    std::snprintf(crisp.author, sizeof crisp.author, "Ada");
    std::snprintf(crisp.description, sizeof crisp.description, "Skips the fades");
    std::snprintf(crisp.package_name, sizeof crisp.package_name, "Crisp Pack");
    std::snprintf(crisp.package_id, sizeof crisp.package_id, "crisp.pack");
    std::snprintf(crisp.status, sizeof crisp.status, "Needs attention");
    std::snprintf(crisp.package_version, sizeof crisp.package_version, "9.8.7");
    const VantrelLauncherCModFeature empty{};
    const VantrelLauncherCModFeature developer = feature("Frame Probe", "probe", 2);
    const VantrelLauncherCModFeature experimental = feature("Frame Probe", "probe", 1);
    const VantrelLauncherCModFeature plain = feature("Frame Probe", "probe", 0);
    const VantrelLauncherCModFeature odd_maturity = feature("Frame Probe", "probe", 3);
    const VantrelLauncherCModFeature accented = feature("école", "ecole");  // é is C3 A9

    struct Case {
        const char* name;
        const char* query;
        const VantrelLauncherCModFeature& row;
        bool match;
    } const cases[] = {
        {"null query", nullptr, empty, true},
        {"empty query, empty row", "", empty, true},
        {"one space, empty row", " ", empty, true},
        {"one space", " ", crisp, true},
        {"name, other case", "FAST menus", crisp, true},
        {"end of name into start of id", "menus fast-", crisp, true},
        {"group", "interface", crisp, true},
        {"author", "ada", crisp, true},
        {"description", "the fades", crisp, true},
        {"package name finds its features", "crisp pack", crisp, true},
        {"package id", "crisp.pack", crisp, true},
        {"status", "needs attention", crisp, true},
        {"package version is not searched", "9.8.7", crisp, false},
        {"spaces are not trimmed", " fast menus  ", crisp, false},
        {"words are not split", "menus fast menus", crisp, false},
        {"developer badge", "dev", developer, true},
        {"developer badge, capitals", "DEVELOPER", developer, true},
        {"developer badge is not experimental", "experimental", developer, false},
        {"experimental badge", "Experi", experimental, true},
        {"no badge", "dev", plain, false},
        {"unknown maturity adds nothing", "dev", odd_maturity, false},
        {"same accented bytes", "éco", accented, true},
        {"capital accented letter", "É", accented, false},
        {"ASCII letters fold around accented ones", "COLE", accented, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mod_feature_text_matches(c.query, c.row), c.match);
    }
}

TEST(ModSearch, PackageRows) {
    VantrelLauncherCModPackage p{};
    std::snprintf(p.name, sizeof p.name, "Crisp Pack");
    std::snprintf(p.id, sizeof p.id, "crisp.pack");
    std::snprintf(p.author, sizeof p.author, "Ada");
    std::snprintf(p.description, sizeof p.description, "Sharper text");
    std::snprintf(p.license, sizeof p.license, "MIT");
    std::snprintf(p.status, sizeof p.status, "Enabled");
    std::snprintf(p.version, sizeof p.version, "1.2.3");
    struct Case {
        const char* query;
        bool match;
    } const cases[] = {
        {"", true},
        {"pack crisp", true},
        {"CRISP PACK CRISP.PACK ADA SHARPER", true},
        {"ada sharper", true},
        {"mit", false},
        {"enabled", false},
        {"1.2.3", false},
        {"xyz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(mod_text_matches(c.query, p), c.match);
    }
    EXPECT_TRUE(mod_text_matches("", VantrelLauncherCModPackage{}));
}

// A provider that fills a text array to its last byte: the text ends one byte before the array's
// end and never runs into the field after it.
TEST(ModSearch, FieldsFilledToTheLastByteStayInside) {
    VantrelLauncherCModFeature f{};
    std::memset(f.name, 'a', sizeof f.name);  // no terminator; the author follows
    std::snprintf(f.author, sizeof f.author, "bob");
    EXPECT_FALSE(mod_feature_text_matches("abob", f));
    EXPECT_TRUE(mod_feature_text_matches(std::string(sizeof f.name - 1, 'a').c_str(), f));
    EXPECT_FALSE(mod_feature_text_matches(std::string(sizeof f.name, 'a').c_str(), f));
    EXPECT_TRUE(mod_feature_text_matches("a   bob", f));  // name, empty id, empty group, author

    VantrelLauncherCModPackage p{};
    std::memset(p.description, 'x', sizeof p.description);  // the license follows
    std::snprintf(p.license, sizeof p.license, "MIT");
    EXPECT_FALSE(mod_text_matches("xmit", p));
    EXPECT_TRUE(mod_text_matches("xxx", p));
}
