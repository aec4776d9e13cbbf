// Guards initialisation and commit against a wrong target accepted, a ROM that does not match
// (or a copier-headed one refused), a rejected plan that still writes the state file, the wrong
// MSU-1 pack handed to the audio side or a stale one left behind, a variant the chosen ROM cannot
// play let through; activation against plugins run in the wrong order, stale frame and APU-write
// callbacks or SRAM requests surviving it; and the published variants against fields filled from
// the wrong place or digests decoded past a bad digit.
#include "mods/mod_commit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "content/content_variant.h"
#include "hw/audio/msu1.h"
#include "mod_fixture.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_store.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string env_msu1() {
    const char* v = platform_env_get("PELLORY_MSU1");
    return v ? v : "(unset)";
}

// What the plugins and callbacks below did, in order.
std::vector<std::string> s_log;
void plugin_a() {
    s_log.push_back("activate a");
}
void plugin_b() {
    s_log.push_back("activate b");
}
void reset_callback() {
    s_log.push_back("reset");
}
void stale_frame() {
    s_log.push_back("stale frame");
}
int stale_filter(uint16_t, uint8_t) {
    return 1;
}

class ModCommit : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("modcommit");
        m_root = m_dir / "mods";
        // A 64 KiB ROM image and the same image behind a 512-byte copier header.
        std::string rom(0x10000, '\0');
        for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<char>(i * 7 + (i >> 8));
        write_file(m_dir / "game.sfc", rom);
        write_file(m_dir / "headered.smc", std::string(512, '\x55') + rom);
        rom[100] ^= 1;
        write_file(m_dir / "other.sfc", rom);
        std::string error;
        ASSERT_TRUE(Pellory::sha256_file(m_dir / "game.sfc", m_sha, &error)) << error;
        platform_env_set("PELLORY_MSU1", "untouched");
        s_log.clear();
        forget_activation();
    }
    void TearDown() override {
        forget_activation();
        snes_mod_runtime_set_variant_publisher(nullptr);
        Pellory::state() = Pellory::Runtime{};
        platform_env_set("PELLORY_MSU1", nullptr);
    }
    // The frame and APU-write lists and the synthetic SRAM request are process-wide and live
    // until an activation: each test starts without them and leaves none behind.
    static void forget_activation() {
        Pellory::clear_activation_callbacks();
        Pellory::clear_synthetic_sram_request();
    }

    // A package whose one feature is on by default; `extra` is appended to its manifest.
    void install(const std::string& id, const std::string& extra, const std::string& feature = "main") {
        write_file(m_root / "packages" / id / "1.0.0" / "manifest.toml",
                   "format_version = 1\nid = \"" + id +
                       "\"\nversion = \"1.0.0\"\nname = \"N\"\n"
                       "[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" +
                       m_sha +
                       "\"\n"
                       "[[feature]]\nid = \"" +
                       feature + "\"\nname = \"F\"\ndefault_enabled = true\n" + extra);
    }
    std::string pack_resource(const std::string& id) const {
        return "[[resource]]\nfeature = \"main\"\nid = \"" + id +
               "\"\nlabel = \"Pack\"\nformat = \"snes.msu1.pack\"\nrequired = false\n";
    }
    // The chosen path of a resource of the feature "main", as the state file holds it.
    static std::string choice(const std::string& package, const std::string& resource,
                              const std::string& path) {
        return "[[resource]]\npackage_id = \"" + package + "\"\nfeature_id = \"main\"\nid = \"" + resource +
               "\"\npath = \"" + path + "\"\n";
    }
    bool initialize() {
        return snes_mod_runtime_initialize_c(m_root.string().c_str(), "game", m_sha.c_str()) == 1;
    }

    fs::path m_dir;
    fs::path m_root;
    std::string m_sha;
};

TEST_F(ModCommit, InitialisationChecksTheTargetIdentity) {
    std::string upper = m_sha;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, m_sha);
    struct Case {
        const char* name;
        const char* game;
        std::string sha;
        bool null_sha;
    };
    const Case cases[] = {
        {"upper-case digest", "game", upper, false}, {"63 digits", "game", m_sha.substr(0, 63), false},
        {"65 digits", "game", m_sha + "0", false},   {"empty game id", "", m_sha, false},
        {"null game id", nullptr, m_sha, false},     {"null digest", "game", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snes_mod_runtime_initialize_c(m_root.string().c_str(), c.game,
                                                c.null_sha ? nullptr : c.sha.c_str()),
                  0);
        EXPECT_STREQ(snes_mod_runtime_last_error_c(), "invalid SNES mod target identity");
        EXPECT_FALSE(Pellory::state().initialized);
        EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
    }
    // Nothing was scanned or created for a refused identity.
    EXPECT_FALSE(fs::exists(m_root));

    // A null root is "mods" in the working folder.
    char cwd[4096];
    ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));
    ASSERT_TRUE(platform_set_cwd(m_dir.string().c_str()));
    const int ok = snes_mod_runtime_initialize_c(nullptr, "game", m_sha.c_str());
    platform_set_cwd(cwd);
    ASSERT_EQ(ok, 1) << snes_mod_runtime_last_error_c();
    EXPECT_EQ(Pellory::state().root, fs::path("mods"));
    EXPECT_TRUE(fs::is_directory(m_dir / "mods" / "packages"));
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "");
}

TEST_F(ModCommit, InitialisationFailsOnAnUnreadableStoreOrStateFile) {
    // The store's packages folder is a file.
    write_file(m_root / "packages", "not a folder");
    EXPECT_FALSE(initialize());
    EXPECT_NE(std::string(snes_mod_runtime_last_error_c()), "");
    fs::remove(m_root / "packages");

    fs::create_directories(m_root / "state.toml");
    EXPECT_FALSE(initialize());
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "cannot read mod state");
    EXPECT_FALSE(Pellory::state().initialized);
    EXPECT_EQ(snes_mod_runtime_commit_c((m_dir / "other.sfc").string().c_str()), 1);  // nothing to commit
    EXPECT_EQ(env_msu1(), "untouched");
}

TEST_F(ModCommit, InitialisingAgainDropsTheEarlierRunsState) {
    ASSERT_TRUE(initialize());
    Pellory::Runtime& runtime = Pellory::state();
    ASSERT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
    runtime.committed.plugins.push_back({"x", "p", "f", plugin_a});
    runtime.cosmetic_allow = "p";
    ASSERT_TRUE(initialize());
    EXPECT_FALSE(runtime.temporary);
    EXPECT_TRUE(runtime.kept_selections.empty());
    EXPECT_TRUE(runtime.committed.plugins.empty());
    EXPECT_TRUE(runtime.cosmetic_allow.empty());
}

TEST_F(ModCommit, CommitChecksTheRomAndTheSelection) {
    install("demo.pkg", "[[resource]]\nfeature = \"main\"\nid = \"needed\"\nlabel = \"File\"\n");
    write_file(m_dir / "needed.bin", "x");
    struct Case {
        const char* name;
        std::string rom;
        std::string state;  // state.toml before initialisation; empty: none
        int result;
        std::string error;
        bool state_written;
    };
    const std::string chosen = choice("demo.pkg", "needed", (m_dir / "needed.bin").string());
    const Case cases[] = {
        {"matching ROM", (m_dir / "game.sfc").string(), chosen, 1, "", true},
        {"copier-headed ROM", (m_dir / "headered.smc").string(), chosen, 1, "", true},
        {"no ROM path skips the check", "", chosen, 1, "", true},
        {"another ROM", (m_dir / "other.sfc").string(), chosen, 0,
         "The selected ROM does not match this mod catalog target.", false},
        {"missing ROM", (m_dir / "gone.sfc").string(), chosen, 0,
         "cannot open " + (m_dir / "gone.sfc").string(), false},
        {"folder as ROM", m_dir.string(), chosen, 0, "cannot open " + m_dir.string(), false},
        {"required file not chosen", (m_dir / "game.sfc").string(), "", 0,
         "Resolve the highlighted mod conflicts before Play.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_root / "state.toml");
        if (!c.state.empty()) write_file(m_root / "state.toml", c.state);
        ASSERT_TRUE(initialize()) << snes_mod_runtime_last_error_c();
        fs::remove(m_root / "state.toml");
        EXPECT_EQ(snes_mod_runtime_commit_c(c.rom.c_str()), c.result);
        EXPECT_EQ(snes_mod_runtime_last_error_c(), c.error);
        EXPECT_EQ(fs::exists(m_root / "state.toml"), c.state_written);
        if (c.result) {
            EXPECT_EQ(env_msu1(), "");
        }
    }
}

TEST_F(ModCommit, TheFirstEnabledMsu1PackIsHandedToTheAudioSide) {
    install("a.pkg", pack_resource("pack"));
    install("b.pkg", pack_resource("pack"));
    write_file(m_dir / "a.msu", "MSU");
    write_file(m_dir / "b.msu", "MSU");
    write_file(m_root / "state.toml", choice("b.pkg", "pack", (m_dir / "b.msu").string()) +
                                          choice("a.pkg", "pack", (m_dir / "a.msu").string()));
    ASSERT_TRUE(initialize());
    ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1) << snes_mod_runtime_last_error_c();
    EXPECT_EQ(env_msu1(), (m_dir / "a.msu").string());

    // The second pack is checked all the same: its file is gone, and the plan is rejected after
    // the state file was written and the plugins fixed.
    fs::remove(m_dir / "b.msu");
    fs::remove(m_root / "state.toml");
    EXPECT_EQ(snes_mod_runtime_commit_c(nullptr), 0);
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "File not found");
    EXPECT_TRUE(fs::exists(m_root / "state.toml"));

    // With no pack chosen the variable is emptied, and a console started afterwards has no MSU-1.
    write_file(m_root / "state.toml", "");
    platform_env_set("PELLORY_MSU1", (m_dir / "a.msu").string().c_str());
    msu1_init();
    const bool was_on = msu1_enabled();
    ASSERT_TRUE(initialize());
    ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1) << snes_mod_runtime_last_error_c();
    EXPECT_EQ(env_msu1(), "");
    msu1_init();
    EXPECT_TRUE(was_on);
    EXPECT_FALSE(msu1_enabled());
}

TEST_F(ModCommit, MissingFilesListsEachFeatureOnce) {
    install("demo.pkg",
            "[[feature]]\nid = \"second\"\nname = \"S\"\n"
            "[[resource]]\nfeature = \"main\"\nid = \"a\"\nlabel = \"A\"\n"
            "[[resource]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\n"
            "[[resource]]\nfeature = \"second\"\nid = \"c\"\nlabel = \"C\"\n"
            "[[resource]]\nfeature = \"second\"\nid = \"opt\"\nlabel = \"O\"\nrequired = false\n");
    ASSERT_TRUE(initialize()) << snes_mod_runtime_last_error_c();
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(snes_mod_runtime_missing_files_c("demo.pkg", buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "main,second");
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(snes_mod_runtime_missing_files_c("demo.pkg", buf, 11), 2);  // "main" fits, ",second" not
    EXPECT_STREQ(buf, "main");
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(snes_mod_runtime_missing_files_c("demo.pkg", buf, 4), 2);  // neither fits
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(snes_mod_runtime_missing_files_c("demo.pkg", nullptr, 0), 2);
    EXPECT_EQ(snes_mod_runtime_missing_files_c("nothing", buf, sizeof buf), 0);
    EXPECT_EQ(snes_mod_runtime_missing_files_c(nullptr, buf, sizeof buf), 0);
}

TEST_F(ModCommit, ActivationRunsResetCallbacksThenCommittedPluginsByIdOnAFreshList) {
    ASSERT_EQ(snes_mod_register_activation_plugin("test.commit.b", plugin_b), 1);
    ASSERT_EQ(snes_mod_register_activation_plugin("test.commit.a", plugin_a), 1);
    ASSERT_EQ(snes_mod_register_reset_callback(reset_callback), 1);
    install("b.pkg", "[[plugin]]\nfeature = \"main\"\nid = \"test.commit.b\"\n");
    install("a.pkg", "[[plugin]]\nfeature = \"main\"\nid = \"test.commit.a\"\n", "main");
    ASSERT_EQ(snes_mod_register_frame_callback(stale_frame), 1);
    ASSERT_EQ(snes_mod_register_apu_write_callback(stale_filter), 1);
    ASSERT_EQ(snes_mod_request_synthetic_sram_c(8192), 1);

    // Before initialisation nothing runs and nothing is emptied.
    snes_mod_runtime_activate_plugins_c();
    EXPECT_TRUE(s_log.empty());
    EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 1);
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 8192u);

    ASSERT_TRUE(initialize());
    // Initialised but not committed: the lists start afresh, no plugin runs yet.
    snes_mod_runtime_activate_plugins_c();
    EXPECT_EQ(s_log, std::vector<std::string>{"reset"});
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0u);
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(2048), 1);

    ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1) << snes_mod_runtime_last_error_c();
    s_log.clear();
    ASSERT_EQ(snes_mod_register_frame_callback(stale_frame), 1);
    snes_mod_runtime_activate_plugins_c();
    EXPECT_EQ(s_log, (std::vector<std::string>{"reset", "activate a", "activate b"}));
    s_log.clear();
    snes_mod_runtime_frame_tick_c();
    EXPECT_TRUE(s_log.empty());
    EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0u);

    // Ending a temporary selection forgets the committed plugins until the next commit.
    ASSERT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
    snes_mod_runtime_end_temporary_c();
    snes_mod_runtime_activate_plugins_c();
    EXPECT_EQ(s_log, std::vector<std::string>{"reset"});
}

std::vector<SnesVariant> s_published;
int s_clears = 0;
void capture_clear() {
    s_clears++;
    s_published.clear();
}
SnesVariant* capture_register(const SnesVariant* declaration) {
    s_published.push_back(*declaration);
    return &s_published.back();
}

TEST_F(ModCommit, PublishedVariantsCarryTheManifestsFields) {
    const ModVariantPublisher publisher = {capture_clear, capture_register, nullptr};
    snes_mod_runtime_set_variant_publisher(&publisher);
    Pellory::Runtime& runtime = Pellory::state();

    Pellory::Package p = mod_fixture::package(
        "v.pkg", "2.0", {mod_fixture::feature("on", {}, true), mod_fixture::feature("off", {}, false)});
    p.folder = "/mods/packages/v.pkg/2.0";
    Pellory::Resource rom;
    rom.feature = "on";
    rom.id = "base";
    rom.sha256 = "0123456789ABCDEFabcdef" + std::string(42, '0');
    Pellory::Resource bad = rom;
    bad.feature = "off";
    bad.id = "bad";
    bad.sha256 = "a1g" + std::string(61, '0');  // a non-digit at the third position
    Pellory::Resource other_feature = rom;
    other_feature.feature = "off";
    other_feature.id = "elsewhere";
    p.resources = {rom, bad, other_feature};
    Pellory::PackagePatch patch;
    patch.feature = "on";
    patch.id = "fix";
    patch.file = "patches/fix.bps";
    patch.target_sha256 = std::string(64, 'f');
    p.patches = {patch};

    Pellory::PackageVariant full;
    full.feature = "on";
    full.id = std::string(70, 'v');  // cut to the field
    full.display_name = "Full";
    full.module = "mod.full";
    full.save_namespace = "full";
    full.selector_group = "grp";
    full.selector_order = 0x100000005LL;  // low 32 bits
    full.has_selector_wram = true;
    full.selector_wram_address = 0x1FFFF;
    full.selector_wram_value = 0xAB;
    full.source_rom = "base";
    full.patch = "fix";
    full.boot_pokes = {{0x7E0010, 1}, {0x7E0011, 2}, {0x7E0012, 3}};
    full.boot_entry = 0x808000;
    Pellory::PackageVariant bad_digest;
    bad_digest.feature = "off";  // a disabled feature's variant is published all the same
    bad_digest.id = "bad";
    bad_digest.source_rom = "bad";
    bad_digest.patch = "missing";
    Pellory::PackageVariant crossed;
    crossed.feature = "on";
    crossed.id = "crossed";
    crossed.source_rom = "elsewhere";  // a resource of another feature is not found
    crossed.selector_order = -3;
    p.variants = {full, bad_digest, crossed};
    // An older version's variants are not the selected version's.
    Pellory::Package old = p;
    old.version = "1.0";
    old.variants[0].id = "old";
    mod_fixture::install(runtime, p);
    mod_fixture::install(runtime, old);

    s_clears = 0;
    s_published = {SnesVariant{}};
    Pellory::publish_variants(runtime);
    snes_mod_runtime_set_variant_publisher(nullptr);
    EXPECT_EQ(s_clears, 1);
    ASSERT_EQ(s_published.size(), 3u);

    const SnesVariant& a = s_published[0];
    EXPECT_EQ(std::string(a.id), std::string(63, 'v'));
    EXPECT_STREQ(a.display_name, "Full");
    EXPECT_STREQ(a.module_id, "mod.full");
    EXPECT_STREQ(a.save_namespace, "full");
    EXPECT_STREQ(a.selector_group, "grp");
    EXPECT_EQ(a.selector_order, 5);
    EXPECT_EQ(a.selector_on, 1);
    EXPECT_EQ(a.selector_wram_offset, 0x1FFFFu);
    EXPECT_EQ(a.selector_wram_value, 0xAB);
    EXPECT_STREQ(a.package_id, "v.pkg");
    EXPECT_STREQ(a.feature_id, "on");
    EXPECT_STREQ(a.source_rom_resource_id, "base");
    const uint8_t source[32] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(std::memcmp(a.source_sha256, source, 32), 0);
    EXPECT_EQ(a.source_sha256_given, 1);
    EXPECT_EQ(fs::path(a.patch_path), fs::path("/mods/packages/v.pkg/2.0/patches/fix.bps"));
    EXPECT_EQ(a.patched_sha256_given, 1);
    EXPECT_EQ(a.patched_sha256[0], 0xFF);
    EXPECT_EQ(a.patched_sha256[31], 0xFF);
    ASSERT_EQ(a.boot_policy.poke_count, 3u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(a.boot_policy.pokes[i].address, 0x7E0010u + i);
        EXPECT_EQ(a.boot_policy.pokes[i].value, i + 1);
    }
    EXPECT_EQ(a.boot_policy.entry, 0x808000u);

    const SnesVariant& b = s_published[1];
    EXPECT_STREQ(b.id, "bad");
    EXPECT_STREQ(b.feature_id, "off");
    EXPECT_EQ(b.source_sha256[0], 0xA1);  // the byte before the bad digit stays
    EXPECT_EQ(b.source_sha256[1], 0);
    EXPECT_EQ(b.source_sha256_given, 0);
    EXPECT_STREQ(b.patch_path, "");
    EXPECT_EQ(b.patched_sha256_given, 0);
    EXPECT_EQ(b.boot_policy.poke_count, 0u);
    EXPECT_EQ(b.selector_on, 0);

    const SnesVariant& c = s_published[2];
    EXPECT_STREQ(c.id, "crossed");
    EXPECT_EQ(c.source_sha256_given, 0);
    EXPECT_EQ(c.selector_order, -3);
    const uint8_t zero[32] = {};
    EXPECT_EQ(std::memcmp(c.source_sha256, zero, 32), 0);
}

// The variant checks the registry was asked for: variant id and the image's length.
std::vector<std::pair<std::string, uint64_t>> s_checked;
bool s_all_play = false;  // else the variant "bad" cannot be played
int check_by_name(SnesVariant* variant, const uint8_t*, uint64_t length, uint8_t**, uint64_t*) {
    s_checked.emplace_back(variant->id, length);
    if (s_all_play || std::strcmp(variant->id, "bad") != 0) return 1;
    std::snprintf(variant->status, sizeof variant->status, "image does not match module '%s'",
                  variant->module_id);
    return 0;
}

// A feature the player had switched on for a variant the chosen ROM cannot play went through the
// commit, and the game started without it. Each variant of an enabled feature is checked with the
// chosen ROM's whole file, as the game holds it; one that cannot be played is a finding of its
// feature that rejects the plan, said on the terminal. A feature that is off, or has a finding of
// its own, and a commit without a ROM are not checked.
TEST_F(ModCommit, EachVariantOfAnEnabledFeatureIsCheckedWithTheChosenRom) {
    const std::string variants =
        "[[variant]]\nfeature = \"main\"\nid = \"bad\"\ndisplay_name = \"Hard Form\"\nmodule = \"m.hard\"\n"
        "[[variant]]\nfeature = \"main\"\nid = \"good\"\nmodule = \"m.good\"\n";
    install("a.forms", variants);
    install("b.off", variants);
    install("c.other", variants);
    const fs::path other = m_root / "packages" / "c.other" / "1.0.0" / "manifest.toml";
    std::string manifest = pellory_test_read_file(other.string());
    manifest.replace(manifest.find(m_sha), m_sha.size(), std::string(64, 'e'));  // made for another ROM
    write_file(other, manifest);
    write_file(m_root / "state.toml",
               "[[feature]]\npackage_id = \"b.off\"\nid = \"main\"\nenabled = false\n");
    const ModVariantPublisher publisher = {capture_clear, capture_register, check_by_name};
    snes_mod_runtime_set_variant_publisher(&publisher);
    ASSERT_TRUE(initialize()) << snes_mod_runtime_last_error_c();
    fs::remove(m_root / "state.toml");
    const uint64_t headered = fs::file_size(m_dir / "headered.smc");
    const std::vector<std::pair<std::string, uint64_t>> checked = {{"bad", headered}, {"good", headered}};

    PlatformDiagCapture said;
    s_checked.clear();
    EXPECT_EQ(snes_mod_runtime_commit_c((m_dir / "headered.smc").string().c_str()), 0);
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Resolve the highlighted mod conflicts before Play.");
    EXPECT_FALSE(fs::exists(m_root / "state.toml"));
    EXPECT_EQ(s_checked, checked);
    EXPECT_EQ(said.count_containing("mods: a.forms/main: its variant 'bad' cannot be played: image does not "
                                    "match module 'm.hard'"),
              1u);
    EXPECT_EQ(said.count_containing("cannot be played"), 1u);
    std::vector<std::string> findings;
    for (const Pellory::Diagnostic& d : Pellory::state().validation.diagnostics)
        findings.push_back(d.package_id + "/" + d.feature_id + " " + d.key + ": " + d.message);
    EXPECT_EQ(findings,
              (std::vector<std::string>{
                  "c.other/main target:game: This feature does not support the selected stock ROM.",
                  "a.forms/main variant:bad: Its variant Hard Form cannot be played: image does not "
                  "match module 'm.hard'."}));

    // Without a ROM nothing is checked; with one that plays them, the plan goes through.
    s_checked.clear();
    Pellory::state().selections["c.other"].feature_selections["main"] = {false, true, {}, {}};
    EXPECT_EQ(snes_mod_runtime_commit_c(""), 1) << snes_mod_runtime_last_error_c();
    EXPECT_TRUE(s_checked.empty());
    s_all_play = true;
    EXPECT_EQ(snes_mod_runtime_commit_c((m_dir / "game.sfc").string().c_str()), 1)
        << snes_mod_runtime_last_error_c();
    s_all_play = false;
    const uint64_t plain = fs::file_size(m_dir / "game.sfc");
    EXPECT_EQ(s_checked, (std::vector<std::pair<std::string, uint64_t>>{{"bad", plain}, {"good", plain}}));
}

}  // namespace
