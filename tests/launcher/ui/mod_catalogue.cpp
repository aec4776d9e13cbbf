/*
 * Fills a fake mod provider with a fixed catalogue of four packages and five features, then adds
 * as many generated features as the caller asks for. Features point to their package by id and
 * repeat its name and version, so those values have to agree between the two lists. The fixed
 * entries cover differing states: enabled and disabled, a missing required resource, options with
 * and without a group, and a package that can't be removed. Both lists are assigned anew, so a
 * second call replaces the catalogue instead of growing it.
 */
#include "mod_catalogue.h"

#include <cstdio>
#include <string>

namespace {

// N comes from the array itself, so a text that is too long is cut and still terminated. It works
// only on real arrays, not on pointers. The "%s" keeps percent signs in the text literal.
template <size_t N>
void put(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

FakeModProvider::Feature feature(const char* package_id, const char* package_name, const char* version,
                                 const char* id, const char* name, const char* group, bool enabled) {
    FakeModProvider::Feature f(name, enabled);
    f.package_id = package_id;
    f.package_name = package_name;
    f.package_version = version;
    f.id = id;
    f.group = group;
    // Derived from `enabled` as a default; a caller wanting another status sets it afterwards, as
    // the music feature does.
    f.status = enabled ? "Enabled" : "Disabled";
    return f;
}

}  // namespace

void mod_catalogue_fill(FakeModProvider& mods, int extra) {
    FakeModProvider::Package wide;
    wide.id = "widescreen-plus";
    wide.name = "Widescreen Plus";
    wide.version = "1.4.0";
    wide.author = "Mira Okafor and Tomas Berg";
    wide.description = "Widens the playfield to 16:9 and moves the status bar to the screen edges.";
    wide.status = "Enabled";
    wide.enabled = true;
    wide.versions = {{"1.3.2", false, true}, {"1.4.0", true, false}};
    wide.raw = [](VantrelLauncherCModPackage* row) {
        // The count has to match the number of links filled in below.
        row->author_link_count = 2;
        put(row->author_links[0].name, "Tomas Berg");
        put(row->author_links[0].url, "https://example.org/tomas");
        put(row->author_links[1].name, "Mira Okafor");
        put(row->author_links[1].url, "https://example.org/mira");
        put(row->license, "MIT");
        put(row->source_url, "https://example.org/widescreen-plus");
    };
    FakeModProvider::Package score;
    score.id = "orchestral-score";
    score.name = "Orchestral Score";
    score.version = "2.0";
    score.author = "The Score Project";
    score.status = "Needs attention";
    score.needs_attention = true;
    score.versions = {{"2.0", true, false}};
    FakeModProvider::Package fonts;
    fonts.id = "crisp-fonts";
    fonts.name = "Crisp Fonts";
    fonts.version = "0.9";
    fonts.status = "Installed";
    fonts.versions = {{"0.9", true, false}};
    FakeModProvider::Package builtin;
    builtin.id = "builtin";
    builtin.name = "Built-in tools";
    builtin.version = "1";
    builtin.status = "Installed";
    builtin.removable = false;
    // The braces copy the packages, so later changes to the local objects would not reach the
    // provider.
    mods.packages = {wide, score, fonts, builtin};

    FakeModProvider::Feature text =
        feature("crisp-fonts", "Crisp Fonts", "0.9", "crisp", "Crisp Text", "", true);
    FakeModProvider::Feature music = feature("orchestral-score", "Orchestral Score", "2.0", "score",
                                             "Orchestral Soundtrack", "Audio", true);
    music.author = "The Score Project";
    music.description =
        "Replaces the music with live orchestral recordings played through the MSU-1 audio "
        "channel. The audio pack is a separate download.";
    music.status = "Audio Pack is not selected.";
    music.needs_attention = 1;
    // The required pack has no path while the optional tracks have one, which gives the page one
    // unset and one chosen resource.
    music.resources = {FakeModProvider::resource("pack", "Audio Pack", true, "", "", "directory"),
                       FakeModProvider::resource("extras", "Bonus tracks", false,
                                                 "/home/player/music/bonus-tracks", "", "folder")};
    put(music.resources[0].row.description, "The folder holding the pack's .pcm files.");
    put(music.resources[1].row.status, "Verified: 12 tracks");
    music.resources[1].row.valid = 1;
    music.diagnostics.resize(1);
    music.diagnostics[0].severity = 2;
    put(music.diagnostics[0].message, "The required Audio Pack has not been selected.");
    // The part after the colon is the id of the first resource, tying the message to that row;
    // rename both together.
    put(music.diagnostics[0].key, "resource:pack");
    music.options = {FakeModProvider::choice_option("mix", "Mix", "orchestra",
                                                    {{"orchestra", "Orchestra"}, {"original", "Original"}}),
                     FakeModProvider::option("volume", "Volume", 2, "80", 0, 100, 5),
                     FakeModProvider::option("loop", "Loop tracks", 0, "true")};
    // Set by position: 1 is the volume and 2 the loop switch, while the mix stays without a group.
    // Reordering the list above would move the group to the wrong option.
    put(music.options[1].row.group, "Playback");
    put(music.options[2].row.group, "Playback");
    FakeModProvider::Feature wide16 =
        feature("widescreen-plus", "Widescreen Plus", "1.4.0", "wide", "Widescreen 16:9", "Display", true);
    wide16.maturity = 1;
    FakeModProvider::Feature camera =
        feature("widescreen-plus", "Widescreen Plus", "1.4.0", "camera", "Free Camera", "Display", false);
    camera.raw = [](VantrelLauncherCModFeature* row) { row->camera_controls = 1; };
    FakeModProvider::Feature overlay =
        feature("builtin", "Built-in tools", "1", "overlay", "Timing overlay", "Tools", false);
    overlay.maturity = 2;
    mods.features = {text, music, wide16, camera, overlay};

    static const char* const kGroups[] = {"Audio", "Display", "Gameplay", "Tools", ""};
    // Zero or a negative `extra` leaves just the fixed features.
    for (int i = 0; i < extra; i++) {
        const std::string id = "extra" + std::to_string(i);
        const std::string name = "Extra feature " + std::to_string(i);
        // Group, enabled state and maturity repeat every 5, 3 and 7 entries, so their combinations
        // recur only after 105. Entry 7, for example, is in "Gameplay", disabled, with maturity 1;
        // entry 4 has no group.
        FakeModProvider::Feature f =
            feature("extras", "Extras", "1.0", id.c_str(), name.c_str(), kGroups[i % 5], i % 3 == 0);
        f.description = "One more feature of a large catalogue, with a description long enough to search.";
        f.maturity = i % 7 == 0 ? 1 : 0;
        mods.features.push_back(f);
    }
}
