// Guards the mod sets netplay peers compare against a local text that lists the wrong features,
// versions or option order, a comparison that reports the wrong code or message for what a peer
// names, an adoption that leaves the state file on the player's selection or touches exempt
// features, allowlist entries matched loosely (no version, wrong digest) or past an unpackable
// package, and package rows written past their widths.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mod_fixture.h"
#include "mods/launcher_mod_provider.h"
#include "mods/mod_package.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_selection.h"
#include "mods/mod_state.h"
#include "platform/platform_diag.h"
#include "runtime/tier2_capture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Used both in the manifests' target and as the hash given at initialisation, so the installed
// packages match the running game. It has 64 characters, the length of a SHA-256 in hex.
const std::string kSha(64, 'c');

// Creates the folders on the way, replaces an existing file, and writes in binary so that the
// bytes on disk are those given.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Builds the manifest text of one feature. The extra text follows directly, so plain keys in it
// still belong to this feature's table; once it opens a table of its own, later keys belong to
// that one.
std::string feature(const std::string& id, bool on, const std::string& extra = "") {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id +
           "\"\ndefault_enabled = " + (on ? "true" : "false") + "\n" + extra;
}

void presentation_plugin() {}

// Drops the returned length and would cut a text of 8192 bytes or more, so sets built by these
// tests have to stay below that.
std::string effective_set() {
    char buffer[8192];
    snes_mod_runtime_effective_set_c(buffer, sizeof buffer);
    return buffer;
}

// Writes a small mods folder to disk and initialises the process-wide runtime from it before each
// test. By default demo.hud/font, zeta.sim/sim and cosm.pack/look are on, while demo.hud/extra and
// both versions of multi are off.
class ModSets : public ::testing::Test {
   protected:
    void SetUp() override {
        // The capture settings outlive a runtime, so they are reset here as well as in TearDown; a
        // test that ran earlier in the process may have changed them.
        tier2_capture_configure(0, -1, -1);
        tier2_capture_set_selection(false);
        // Registered before initialisation and again for each test. The claim of cosm.pack depends
        // on it, since a presentation claim is refused when a listed plugin is not known as
        // presentation.
        snes_mod_register_presentation_plugin("test.sets.present", presentation_plugin);
        m_dir = pellory_test_temp_dir("modsets");
        m_root = m_dir / "mods";
        // The manifest declares style before scale, the reverse of id order, so the set text shows
        // which order it uses. The defaults bold and 2 give the "scale=2 style=bold" of kLocal.
        install("demo.hud", "1.0.0",
                feature("font", true) + feature("extra", false) +
                    "[[option]]\nfeature = \"font\"\nid = \"style\"\nlabel = \"Style\"\ntype = \"choice\"\n"
                    "default = \"bold\"\n[[option.choice]]\nvalue = \"bold\"\nlabel = \"B\"\n"
                    "[[option.choice]]\nvalue = \"thin\"\nlabel = \"T\"\n"
                    "[[option]]\nfeature = \"font\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\n"
                    "min = 1\nmax = 4\ndefault = 2\n");
        install("zeta.sim", "2.0", feature("sim", true));
        install("multi", "1.0", feature("m", false));
        install("multi", "2.0", feature("m", false));
        install("cosm.pack", "1.0",
                feature("look", true, "presentation_only = true\n") +
                    "[[plugin]]\nfeature = \"look\"\nid = \"test.sets.present\"\n");
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on
        // a half-built state.
        ASSERT_TRUE(initialize());
    }
    void TearDown() override {
        Pellory::state() = Pellory::Runtime{};
        tier2_capture_configure(0, -1, -1);
        tier2_capture_set_selection(false);
    }
    // Only writes the manifest to packages/id/version. The runtime learns of the package at the
    // next initialize(), so a test that installs one later has to call that again.
    void install(const std::string& id, const std::string& version, const std::string& body) {
        write_file(m_root / "packages" / id / version / "manifest.toml",
                   "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
                       " name\"\n[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" + kSha + "\"\n" + body);
    }
    bool initialize() {
        return snes_mod_runtime_initialize_c(m_root.string().c_str(), "game", kSha.c_str()) == 1;
    }
    // The buffer holds 64 hex digits and the terminator. A failed query gives an empty string,
    // which the callers' comparisons can tell from a digest.
    std::string digest_of(const char* id, const char* version) {
        char digest[65];
        return snes_mod_runtime_package_digest_c(id, version, digest, sizeof digest) ? digest : "";
    }

    fs::path m_dir, m_root;
};

// The set text for the fixture's defaults: one line per enabled feature, as id@version/feature
// followed by its options as key=value. Lines go by package id, and multi is absent because its
// feature is off.
const std::string kLocal =
    "cosm.pack@1.0/look\n"
    "demo.hud@1.0.0/font scale=2 style=bold\n"
    "zeta.sim@2.0/sim\n";

TEST_F(ModSets, TheLocalText) {
    EXPECT_EQ(effective_set(), kLocal);
    // Stored values replace defaults; options stay in id order whatever the manifest's order.
    const VantrelLauncherCModProvider* p = snes_mod_runtime_launcher_provider_c();
    // Each provider call has to report success, since the text below depends on all three changes
    // together. Choosing version 1.0 after enabling m keeps m on, because feature choices are
    // stored under the package and not under a version.
    ASSERT_EQ(p->feature_set_option(nullptr, "demo.hud", "font", "style", "thin"), 1);
    ASSERT_EQ(p->feature_enable(nullptr, "multi", "m", 1), 1);
    ASSERT_EQ(p->select(nullptr, "multi", "1.0"), 1);
    EXPECT_EQ(effective_set(),
              "cosm.pack@1.0/look\n"
              "demo.hud@1.0.0/font scale=2 style=thin\n"
              "multi@1.0/m\n"
              "zeta.sim@2.0/sim\n");
    // The full length comes back when the text is cut.
    char small[10];
    // Ten bytes take nine characters and the terminator, which is exactly "cosm.pack". The result
    // counts the whole text without its terminator, so a caller can tell that it was cut.
    EXPECT_EQ(snes_mod_runtime_effective_set_c(small, sizeof small), effective_set().size());
    EXPECT_STREQ(small, "cosm.pack");

    // Nothing enabled but the built-in package: "(none)".
    for (const char* id : {"cosm.pack", "demo.hud", "zeta.sim", "multi"}) {
        ASSERT_EQ(p->enable(nullptr, id, 0), 1);
    }
    ASSERT_EQ(p->feature_enable(nullptr, "pellory.diagnostics.coverage", "capture", 1), 1);
    EXPECT_EQ(effective_set(), "(none)\n");
    EXPECT_EQ(snes_mod_runtime_check_set_c("(none)\n", nullptr, 0), 0);
    ASSERT_EQ(p->feature_enable(nullptr, "pellory.diagnostics.coverage", "capture", 0), 1);

    // A version chosen in the state file that is no longer installed: the line names the version
    // whose features run.
    ASSERT_EQ(p->enable(nullptr, "multi", 1), 1);
    Pellory::state().selections["multi"].version = "3.0";
    EXPECT_EQ(effective_set(), "multi@2.0/m\n");

    // An uninitialised runtime gives the same text as one with nothing enabled, not an empty
    // string.
    Pellory::state() = Pellory::Runtime{};
    EXPECT_EQ(effective_set(), "(none)\n");
}

// The texts are compared byte for byte first, and equality gives 0. Otherwise the peer's lines are
// read in order and the first item this side cannot supply decides the code: 1 for a package, 2
// for a version, 3 for a feature, an option or a value. If every item is available, the code is 3
// with the general message.
TEST_F(ModSets, ComparisonCodesAndMessages) {
    struct Case {
        const char* name;
        std::string peer;
        int code;
        std::string message;
    };
    const std::string differs = "your selection differs; match the host's";
    const Case cases[] = {
        {"equal", kLocal, 0, ""},
        {"no trailing line feed", kLocal.substr(0, kLocal.size() - 1), 3, differs},
        {"other line order", "zeta.sim@2.0/sim\ncosm.pack@1.0/look\ndemo.hud@1.0.0/font scale=2 style=bold\n",
         3, differs},
        {"other valid options", "demo.hud@1.0.0/font scale=4 style=thin\n", 3, differs},
        {"words without '=' and a value with a space", "demo.hud@1.0.0/font style=bold thin  x\n", 3,
         differs},
        {"lines that name nothing", "(none)\n\nno at sign/x\nid@no-slash\n", 3, differs},
        {"missing package", "cosm.pack@1.0/look\nnope@1/f\n", 1, "missing mod: nope"},
        {"missing version", "demo.hud@9.9/font\n", 2, "demo.hud needs version 9.9"},
        {"missing feature", "demo.hud@1.0.0/bold", 3, "demo.hud has no feature bold"},
        {"option of another feature", "demo.hud@1.0.0/extra scale=2\n", 3, "demo.hud has no option scale"},
        {"value out of range", "demo.hud@1.0.0/font scale=9\n", 3, "scale=9 not available here"},
        {"unknown choice", "demo.hud@1.0.0/font style=\n", 3, "style= not available here"},
        {"the first problem wins", "zeta.sim@1/sim\nnope@1/x\n", 2, "zeta.sim needs version 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char message[128];
        // The filler makes sure that the call itself ends the message. In the equal case it must
        // write an empty string, or the filler would be read as text.
        std::memset(message, '#', sizeof message);
        EXPECT_EQ(snes_mod_runtime_check_set_c(c.peer.c_str(), message, sizeof message), c.code);
        EXPECT_EQ(std::string(message), c.message);
    }
    char message[64];
    EXPECT_EQ(snes_mod_runtime_check_set_c(nullptr, message, sizeof message), 3);
    EXPECT_STREQ(message, "no set supplied");
    // A very long line is read whole and its message cut to the buffer.
    const std::string long_id(100000, 'a');
    EXPECT_EQ(snes_mod_runtime_check_set_c((long_id + "@1/f").c_str(), message, sizeof message), 1);
    // The message is cut to 63 characters and the terminator: "missing mod: " takes 13 of them,
    // which leaves room for 50 letters of the id.
    EXPECT_EQ(std::string(message), ("missing mod: " + long_id).substr(0, 63));
}

TEST_F(ModSets, ALocalSetTooLongToCompare) {
    Pellory::Runtime& runtime = Pellory::state();
    // Each id is an f, 90 times x and a number, so 92 or 93 bytes. With "long@1/" and the line
    // feed, 10 lines have 100 bytes and 34 have 101, which makes 4434. The 75 bytes of kLocal
    // bring the set to 4509: above the 4096 asserted below, yet small enough for the buffer in
    // effective_set().
    std::vector<Pellory::Feature> features;
    for (int i = 0; i < 44; i++)
        features.push_back(
            mod_fixture::feature(("f" + std::string(90, 'x') + std::to_string(i)).c_str(), {}, true));
    mod_fixture::install(runtime, mod_fixture::package("long", "1", features, "game", kSha));
    // The package goes straight into the runtime instead of through the mods folder, and
    // installing that way records no selection. This call is made for its effect on the runtime,
    // so its result is dropped.
    Pellory::package_selection(runtime, *Pellory::selected_package(runtime, "long"));
    const std::string local = effective_set();
    ASSERT_GE(local.size(), 4096u);
    char message[64];
    // The peer's text is the local one, yet the answer is 4 and not 0: a local set of this size is
    // turned down before equality can count. Adoption stops with the same code.
    EXPECT_EQ(snes_mod_runtime_check_set_c(local.c_str(), message, sizeof message), 4);
    EXPECT_STREQ(message, "local mod set too large to compare");
    EXPECT_EQ(snes_mod_runtime_adopt_set_c(local.c_str(), message, sizeof message), 4);
}

TEST_F(ModSets, AdoptingTheHostsSet) {
    // Before adoption the state file holds the player's own choices.
    char message[128];
    ASSERT_EQ(snes_mod_runtime_adopt_set_c(kLocal.c_str(), message, sizeof message), 0);
    EXPECT_FALSE(fs::exists(m_root / "state.toml"));  // equal sets change nothing

    // Refused sets change nothing either.
    EXPECT_EQ(snes_mod_runtime_adopt_set_c("demo.hud@1.0.0/extra\nnope@1/x\n", message, sizeof message), 1);
    EXPECT_STREQ(message, "missing mod: nope");
    EXPECT_EQ(snes_mod_runtime_adopt_set_c("multi@7/m\n", message, sizeof message), 2);
    EXPECT_EQ(effective_set(), kLocal);
    EXPECT_FALSE(fs::exists(m_root / "state.toml"));

    const std::string host = "demo.hud@1.0.0/extra\nmulti@1.0/m\nzeta.sim@2.0/sim\n";
    // The line for font comes last and gives only scale. The order of the peer's lines does not
    // matter, and style, which is not named, keeps its default of bold.
    ASSERT_EQ(snes_mod_runtime_adopt_set_c((host + "demo.hud@1.0.0/font scale=3\n").c_str(), message,
                                           sizeof message),
              0)
        << message;
    EXPECT_STREQ(message, "");
    // Features of one package follow the manifest, so font stands before extra, while options go
    // by id. The feature look is gone because the host did not list it, and multi has moved to the
    // older version the host named.
    const std::string adopted =
        "demo.hud@1.0.0/font scale=3 style=bold\ndemo.hud@1.0.0/extra\nmulti@1.0/m\n"
        "zeta.sim@2.0/sim\n";
    EXPECT_EQ(effective_set(), adopted);
    // The state file holds the host's selection: a new run starts from it.
    ASSERT_TRUE(initialize());
    EXPECT_EQ(effective_set(), adopted);

    // An exempt feature is neither listed nor switched off by an adoption.
    snes_mod_runtime_set_cosmetic_allow_c("cosm.pack@1.0");
    const VantrelLauncherCModProvider* p = snes_mod_runtime_launcher_provider_c();
    // The adoption above switched this feature off, so it has to be turned on again before the
    // next one can show that an exempt feature is left alone.
    ASSERT_EQ(p->feature_enable(nullptr, "cosm.pack", "look", 1), 1);
    ASSERT_EQ(snes_mod_runtime_adopt_set_c("zeta.sim@2.0/sim\n", message, sizeof message), 0) << message;
    EXPECT_EQ(effective_set(), "zeta.sim@2.0/sim\n");
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c("cosm.pack", "look"), 1);
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c("demo.hud", "font"), 0);
}

// An entry is id@version with an optional # and digest; entries are separated by semicolons, and
// blanks around the parts are ignored. The version has to match as text, so neither 1.0.0 nor 1
// stands for 1.0. A digest has to match in full but in either letter case, and an empty one counts
// as none given.
TEST_F(ModSets, AllowlistMatching) {
    Pellory::Runtime& runtime = Pellory::state();
    const std::string digest = digest_of("cosm.pack", "1.0");
    ASSERT_EQ(digest.size(), 64u);
    std::string upper = digest;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string wrong = digest;
    // Changes one digit and keeps the text a 64-digit hex string, so only the comparison with the
    // package's real digest can reject it.
    wrong[10] = wrong[10] == '0' ? '1' : '0';
    install("broken.pack", "1.0", feature("b", false));
    // In UTF-8 the byte E9 has to be followed by further bytes, so a name ending in it is invalid.
    write_file(m_root / "packages" / "broken.pack" / "1.0" / "caf\xe9", "not UTF-8");  // cannot be packed
    ASSERT_TRUE(initialize());
    // Taken after the second initialisation, because broken.pack enters the catalog only there.
    // The runtime reference itself stays good, as it refers to the process-wide object.
    const Pellory::Package& cosm = runtime.catalog.at("cosm.pack").at("1.0");
    const Pellory::Package& broken = runtime.catalog.at("broken.pack").at("1.0");
    struct Case {
        std::string allow;
        bool cosm, broken;
    };
    const Case cases[] = {
        {"", false, false},
        {"cosm.pack@1.0", true, false},
        {" ;; \t cosm.pack@1.0 \n; ;", true, false},
        {"cosm.pack", false, false},
        {"cosm.pack@1.0.0;cosm.pack@1", false, false},
        {"cosm.pack@1.0#" + upper, true, false},
        {"cosm.pack@1.0 #  " + digest + "  ", true, false},
        {"cosm.pack@1.0#" + digest.substr(0, 63), false, false},
        {"cosm.pack@1.0#" + wrong + ";cosm.pack@1.0#" + digest, true, false},
        {"cosm.pack@1.0#" + wrong, false, false},
        {"cosm.pack@1.0#;broken.pack@1.0#", true, true},
        {"#;#;;###", false, false},
        // An unpackable package stops the search at its first entry with a digest.
        {"broken.pack@1.0#" + digest + ";broken.pack@1.0", false, false},
        {"broken.pack@1.0;broken.pack@1.0#" + digest, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allow);
        // Written to the field directly, so the text left over from the last case is still in
        // place when the setter is tried below.
        runtime.cosmetic_allow = c.allow;
        EXPECT_EQ(Pellory::cosmetic_allowed(runtime, cosm), c.cosm);
        EXPECT_EQ(Pellory::cosmetic_allowed(runtime, broken), c.broken);
    }
    // An empty digest under id@version marks a package that could not be packed.
    EXPECT_EQ(runtime.digest_cache.at("broken.pack@1.0"), "");  // the failure is remembered

    // Setting logs a changed text only.
    PlatformDiagCapture capture;
    snes_mod_runtime_set_cosmetic_allow_c(nullptr);
    snes_mod_runtime_set_cosmetic_allow_c("cosm.pack@1.0");
    snes_mod_runtime_set_cosmetic_allow_c("cosm.pack@1.0");
    snes_mod_runtime_set_cosmetic_allow_c("");
    std::vector<std::string> lines;
    for (const auto& line : capture.lines()) lines.push_back(line.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"mods: cosmetic allowlist = (nothing exempt)",
                                               "mods: cosmetic allowlist = cosm.pack@1.0",
                                               "mods: cosmetic allowlist = (nothing exempt)"}));
    snes_mod_runtime_set_cosmetic_allow_c("abc;def");
    char buffer[5];
    // Five bytes take "abc;" and the terminator, while the result is the full length of 7.
    EXPECT_EQ(snes_mod_runtime_get_cosmetic_allow_c(buffer, sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "abc;");
}

// An enabled feature with an accepted cosmetic claim appears in one of two lists: unapproved while
// the allowlist does not name its package, exempt once it does. Only an exempt feature leaves the
// set that peers compare.
TEST_F(ModSets, ExemptedAndUnapprovedListings) {
    char buffer[512];
    // Without an allowlist the cosmetic feature counts and is unapproved.
    EXPECT_EQ(snes_mod_runtime_exempted_packages_c(buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(snes_mod_runtime_unapproved_cosmetics_c(buffer, sizeof buffer), 19u);
    EXPECT_STREQ(buffer, "cosm.pack@1.0/look\n");

    snes_mod_runtime_set_cosmetic_allow_c("cosm.pack@1.0");
    snes_mod_runtime_exempted_packages_c(buffer, sizeof buffer);
    // The digest is listed although the allowlist entry gave none, so the listing shows exactly
    // which contents were exempted.
    EXPECT_EQ(std::string(buffer), "cosm.pack@1.0#" + digest_of("cosm.pack", "1.0") + "\n");
    EXPECT_EQ(snes_mod_runtime_unapproved_cosmetics_c(buffer, sizeof buffer), 0u);
    EXPECT_EQ(effective_set(), kLocal.substr(std::strlen("cosm.pack@1.0/look\n")));

    // The built-in package is listed as exempt while capture is on, with an empty digest.
    ASSERT_EQ(snes_mod_runtime_launcher_provider_c()->feature_enable(nullptr, "pellory.diagnostics.coverage",
                                                                     "capture", 1),
              1);
    snes_mod_runtime_exempted_packages_c(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer),
              "cosm.pack@1.0#" + digest_of("cosm.pack", "1.0") + "\npellory.diagnostics.coverage@1.0.0#\n");

    // A package folder with more than its manifest cannot claim to be cosmetic.
    write_file(m_root / "packages" / "cosm.pack" / "1.0" / "extra.bin", "x");
    // The folder has to be read again for the new file to count. The claim is then refused and
    // look is treated as affecting the simulation, so it is no unapproved cosmetic but an ordinary
    // line of the set.
    ASSERT_TRUE(initialize());
    EXPECT_EQ(snes_mod_runtime_unapproved_cosmetics_c(buffer, sizeof buffer), 0u);
    EXPECT_EQ(effective_set(), kLocal);

    Pellory::state() = Pellory::Runtime{};
    // The filler shows that the buffer is ended with an empty text even when the runtime is not
    // initialised.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(snes_mod_runtime_exempted_packages_c(buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
}

// The lookup has three answers: 1 for a package that has the version, 0 for a known package
// without it, and -1 for an unknown id. A null or empty version asks for the package alone.
TEST_F(ModSets, PackageLookUpAndFolder) {
    char name[8];
    EXPECT_EQ(snes_mod_runtime_have_package_c("multi", nullptr, name, sizeof name), 1);
    EXPECT_STREQ(name, "multi n");  // the first version's name, cut
    EXPECT_EQ(snes_mod_runtime_have_package_c("multi", "", nullptr, 0), 1);
    EXPECT_EQ(snes_mod_runtime_have_package_c("multi", "1.0", name, sizeof name), 1);
    // The name is still supplied when only the version is absent, so a caller can name the package
    // in its message. An unknown id empties it.
    EXPECT_EQ(snes_mod_runtime_have_package_c("multi", "3.0", name, sizeof name), 0);
    EXPECT_STREQ(name, "multi n");
    EXPECT_EQ(snes_mod_runtime_have_package_c("nope", "1.0", name, sizeof name), -1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(snes_mod_runtime_have_package_c(nullptr, "1.0", name, sizeof name), -1);

    char folder[1024];
    // An empty version means the one in use, here 2.0, because nothing has been selected and it is
    // the newest.
    ASSERT_EQ(snes_mod_runtime_package_root_c("multi", "", folder, sizeof folder), 1);
    EXPECT_EQ(std::string(folder), (m_root / "packages" / "multi" / "2.0").string());
    ASSERT_EQ(snes_mod_runtime_package_root_c("multi", "1.0", folder, sizeof folder), 1);
    EXPECT_EQ(std::string(folder), (m_root / "packages" / "multi" / "1.0").string());
    EXPECT_EQ(snes_mod_runtime_package_root_c("multi", "3.0", folder, sizeof folder), 0);
    EXPECT_STREQ(folder, "");
    // The length leaves out the terminator, so a buffer of exactly this size is one byte short.
    // The path is then refused and the buffer emptied instead of being cut.
    const size_t exact = (m_root / "packages" / "multi" / "1.0").string().size();
    EXPECT_EQ(snes_mod_runtime_package_root_c("multi", "1.0", folder, static_cast<unsigned>(exact)), 0);
    EXPECT_STREQ(folder, "");
    EXPECT_EQ(snes_mod_runtime_package_root_c("multi", "1.0", folder, static_cast<unsigned>(exact + 1)), 1);
    EXPECT_EQ(snes_mod_runtime_package_root_c(nullptr, "1.0", folder, sizeof folder), 0);
}

// Covers the fixed widths of a package row. Counting the terminator, the fields hold 96 bytes of
// id, 32 of version, 64 of name and 192 of features. An id or version that is too long drops the
// row, a name that is too long is left empty, and a feature list that is too long is cut.
TEST(ModSetRows, IdsVersionsAndNamesAtAndPastTheirWidths) {
    Pellory::Runtime& runtime = Pellory::state();
    runtime = Pellory::Runtime{};
    runtime.game_id = "game";
    // Installs straight into the runtime and sets the name by hand, since the fixture's builder
    // takes no name here.
    auto add = [&](const std::string& id, const std::string& version, const std::string& name,
                   std::vector<Pellory::Feature> features) {
        Pellory::Package p = mod_fixture::package(id.c_str(), version.c_str(), std::move(features));
        p.name = name;
        mod_fixture::install(runtime, std::move(p));
    };
    using mod_fixture::feature;
    // The first letters a to g fix the order of the rows, because the catalog is walked by id. One
    // id fills the field exactly with its terminator, the other is one byte too long.
    const std::string id95 = "a" + std::string(94, 'i'), id96 = "b" + std::string(95, 'i');
    add(id95, "1", "", {feature("f", {}, true), feature("g", {}, true), feature("off")});
    add(id96, "1", "too long an id", {feature("f", {}, true)});
    add("c.version", std::string(31, '1'), std::string(63, 'n'), {feature("f", {}, true)});
    add("d.version", std::string(32, '2'), "name", {feature("f", {}, true)});
    // Each feature id has 151 bytes, so the joined list would have 151 + 1 + 151 = 303. The row
    // keeps 191: the first id, the comma, and the g with 38 of its 150 y's.
    add("e.name", "1", std::string(64, 'n'),
        {feature(("f" + std::string(150, 'x')).c_str(), {}, true),
         feature(("g" + std::string(150, 'y')).c_str(), {}, true)});
    add("f.off", "1", "off", {feature("f")});
    add("g.second", "1", "old", {feature("f", {}, true)});
    add("g.second", "2", "new", {feature("f", {}, true)});
    for (const auto& entry : runtime.catalog)
        Pellory::package_selection(runtime, *Pellory::selected_package(runtime, entry.first));
    runtime.initialized = true;

    SnesModPackageRow rows[8];
    std::memset(rows, '#', sizeof rows);
    // Seven ids are installed. The 96-byte id, the 32-byte version and f.off, which has nothing
    // enabled, drop out, and four rows remain.
    ASSERT_EQ(snes_mod_runtime_plan_rows_c(rows, 8), 4);
    // Planned rows: only packages with a listed feature whose id and version fit.
    EXPECT_EQ(std::string(rows[0].id), id95);
    EXPECT_STREQ(rows[0].name, "");  // no name: the id stands in, and 95 bytes do not fit
    EXPECT_STREQ(rows[0].features, "f,g");
    EXPECT_EQ(std::string(rows[1].version), std::string(31, '1'));
    EXPECT_EQ(std::string(rows[1].name), std::string(63, 'n'));
    EXPECT_STREQ(rows[2].id, "e.name");
    EXPECT_STREQ(rows[2].name, "");
    EXPECT_EQ(std::string(rows[2].features),
              ("f" + std::string(150, 'x') + ",g" + std::string(150, 'y')).substr(0, 191));
    EXPECT_STREQ(rows[3].id, "g.second");
    EXPECT_STREQ(rows[3].version, "2");
    EXPECT_STREQ(rows[3].name, "new");
    // Unused parts of every field are zero.
    EXPECT_EQ(rows[3].id[95], '\0');
    EXPECT_EQ(rows[3].features[191], '\0');
    // The filler is still there, so rows past the returned count are left untouched.
    EXPECT_EQ(rows[4].id[0], '#');

    std::memset(rows, '#', sizeof rows);
    // This list shows each installed version instead of the one in use, so g.second appears twice
    // and f.off is included. The id and version that are too long are dropped here too.
    ASSERT_EQ(snes_mod_runtime_installed_rows_c(rows, 8), 6);
    const std::pair<std::string, std::string> want[] = {
        {id95, "1"},       {"c.version", std::string(31, '1')},
        {"e.name", "1"},   {"f.off", "1"},
        {"g.second", "1"}, {"g.second", "2"}};
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(rows[i].id), want[i].first);
        EXPECT_EQ(std::string(rows[i].version), want[i].second);
        EXPECT_STREQ(rows[i].features, "");
    }
    EXPECT_STREQ(rows[4].name, "old");
    // The count given is a limit: the first rows are written and the result says how many, not how
    // many there would have been.
    EXPECT_EQ(snes_mod_runtime_installed_rows_c(rows, 2), 2);
    EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows, 1), 1);
    // Zero and negative counts write nothing and return 0, as does a null array with a positive
    // count.
    for (int count : {0, -1}) {
        EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows, count), 0);
        EXPECT_EQ(snes_mod_runtime_installed_rows_c(rows, count), 0);
    }
    EXPECT_EQ(snes_mod_runtime_plan_rows_c(nullptr, 4), 0);
    EXPECT_EQ(snes_mod_runtime_installed_rows_c(nullptr, 4), 0);
    runtime = Pellory::Runtime{};
    EXPECT_EQ(snes_mod_runtime_installed_rows_c(rows, 4), 0);
}

}  // namespace
