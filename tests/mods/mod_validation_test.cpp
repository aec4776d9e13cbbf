// Guards validation against letting a feature through that targets another game or ROM, takes
// a wrong, missing or oversized file, or names a plugin the executable lacks or another feature
// already holds; against status lines that do not match the file; against special files that
// hang a check; and against a digest memo that trusts a changed file or rehashes an unchanged one.
#include "mods/mod_validation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_fixture.h"
#include "mods/mod_registry.h"
#include "mods/mod_selection.h"
#include "mods/mod_toml.h"
#include "platform/platform_process.h"
#include "runtime/checksum.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using mod_fixture::feature;
using mod_fixture::install;
using Pellory::Diagnostic;
using Pellory::Package;
using Pellory::Resource;
using Pellory::Runtime;

// Gives the SHA-256 of the whole string as hex text, the form a Resource's normalized_sha256
// takes, so that a test can state the digest of the very bytes it writes.
std::string digest_of(const std::string& bytes) {
    uint8_t sum[32];
    sha256_compute(bytes.data(), bytes.size(), sum);
    return Pellory::hex32(sum);
}

// Every feature on by default.
Package package(const char* id, std::vector<Pellory::Feature> features, const char* game = "game",
                const std::string& rom = mod_fixture::kRomSha) {
    // The loop reaches just the features passed in. One pushed onto the returned package later
    // keeps whatever feature() gave it, which is how the first test gets its disabled "off".
    for (Pellory::Feature& f : features) f.default_enabled = true;
    return mod_fixture::package(id, "1", std::move(features), game, rom);
}

// Flattens a diagnostic to "package/feature other_package/other_feature key message". Empty ids
// leave their separators behind, so a diagnostic with no second party reads "rom/c / target:game
// ...".
std::string describe(const Diagnostic& d) {
    return d.package_id + "/" + d.feature_id + " " + d.other_package_id + "/" + d.other_feature_id + " " +
           d.key + " " + d.message;
}

// Keeps the order of the diagnostics, so comparing the result with a list checks their number and
// order as well as their text.
std::vector<std::string> describe(const std::vector<Diagnostic>& diagnostics) {
    std::vector<std::string> out;
    for (const Diagnostic& d : diagnostics) out.push_back(describe(d));
    return out;
}

class ModValidation : public ::testing::Test {
   protected:
    // The game id and ROM digest equal the default arguments of package(), so a test's package
    // fits this runtime unless it passes others.
    void SetUp() override {
        m_dir = pellory_test_temp_dir("validation");
        m_runtime.game_id = "game";
        m_runtime.rom_sha256 = mod_fixture::kRomSha;
    }
    // UnreadableFileCannotBeHashed leaves its file with no permissions; they are given back here.
    // The error_code overload keeps the tests that never create locked.sfc from throwing.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(m_dir / "locked.sfc", fs::perms::owner_all, ec);
    }
    // Replaces a file of the same name, which the digest memo test relies on. The temporary stream
    // is destroyed at the end of its statement, so the bytes are written out and the file closed
    // before the path is returned.
    std::string file(const std::string& name, const std::string& bytes) {
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path.string();
    }

    fs::path m_dir;
    Runtime m_runtime;
};

// "other" names another game, "rom" the right game with another digest. Each of their enabled
// features gets exactly one diagnostic: the unregistered plugin and the unselected required
// resource of "a" add none, because the wrong target already settles that feature. The fitting
// package "fine" is not blamed for its neighbours.
TEST_F(ModValidation, EveryEnabledFeatureOfAnotherGameOrRomIsRefusedAlone) {
    Resource required;
    required.feature = "a";
    required.id = "needed";
    required.label = "Needed";
    Package other = package("other", {feature("a", {"never.registered"}), feature("b")}, "another-game");
    other.features.push_back(feature("off"));  // disabled: raises nothing
    other.resources.push_back(required);
    install(m_runtime, std::move(other));
    install(m_runtime, package("rom", {feature("c")}, "game", std::string(64, 'd')));
    install(m_runtime, package("fine", {feature("d")}));

    const Pellory::Validation v = Pellory::validate(m_runtime);
    EXPECT_FALSE(v.ok);
    const std::string target = " / target:game This feature does not support the selected stock ROM.";
    EXPECT_EQ(describe(v.diagnostics),
              (std::vector<std::string>{"other/a" + target, "other/b" + target, "rom/c" + target}));
    EXPECT_TRUE(v.plugins.empty());

    // With the two misfits gone the same runtime must validate, which shows that nothing else in
    // it raised the refusal.
    m_runtime.catalog.erase("other");
    m_runtime.catalog.erase("rom");
    const Pellory::Validation clean = Pellory::validate(m_runtime);
    EXPECT_TRUE(clean.ok);
    EXPECT_TRUE(clean.diagnostics.empty());
}

TEST_F(ModValidation, ResourceStatusLinesFollowTheFile) {
    std::string rom(32768, '\0');
    // The i / 97 term breaks the 256-byte period that i * 13 alone would have. Without it bytes
    // 512 apart would be equal, and a copier header cut at the wrong place would be harder to
    // notice.
    for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<char>(i * 13 + i / 97);
    const std::string rom_path = file("rom.sfc", rom);
    // 512 filler bytes before the same 32768. The row that uses this file expects the digest of
    // the ROM alone, so the filler must stay out of the hash.
    const std::string headered_path = file("headered.sfc", std::string(512, '\x55') + rom);
    const std::string at_limit = file("at-limit.sfc", "");
    // Growing an empty file fills it with zero bytes, so its digest is that of a string of as many
    // zeros, computed below as zeros_sha.
    fs::resize_file(at_limit, Pellory::kResourceHashLimit);
    const std::string over_limit = file("over-limit.sfc", "");
    // Were this file hashed, its extra zero would give another digest and the status "Wrong
    // ROM...". The row expects "ROM size is invalid" instead, so the size alone must decide.
    fs::resize_file(over_limit, Pellory::kResourceHashLimit + 1);
    const std::string fifo = (m_dir / "fifo").string();
    // Opening a FIFO for reading normally blocks until a writer comes, and none comes here. A
    // check that opened the path before looking at its type would hang the test.
    ASSERT_EQ(platform_run_process({"/usr/bin/mkfifo", fifo}, ""), 0);
    fs::create_directory(m_dir / "folder");
    const std::string folder = (m_dir / "folder").string();
    fs::create_symlink(rom_path, m_dir / "link.sfc");
    // A link may be created to a target that does not exist; the check has to follow it to find
    // that out.
    fs::create_symlink(m_dir / "nowhere", m_dir / "dangling.sfc");
    const std::string missing = (m_dir / "missing.sfc").string();

    const std::string rom_sha = digest_of(rom);
    const std::string zeros_sha = digest_of(std::string(Pellory::kResourceHashLimit, '\0'));
    // One call and its expected outcome. An empty path means nothing was chosen, size 0 asks for
    // no particular size, and an empty digest asks for no comparison.
    struct Row {
        const char* what;
        const char* format;
        bool required;
        int64_t size;
        std::string sha256;
        std::string sha1;
        std::string path;
        const char* status;
        bool result;
    };
    // The rows also fix which test wins. Both "folder" and "directory" ask for a folder, and a
    // folder passes whatever size is declared (1234 here). A file of 32768 bytes against a
    // declared 32769 fails on size. A SHA-1 without a SHA-256 is not compared here: forty 'a' are
    // accepted, with a status that leaves the identity to launch.
    const Row rows[] = {
        {"required file, nothing chosen", "", true, 0, "", "", "", "Required: select a file", false},
        {"required folder, nothing chosen", "folder", true, 0, "", "", "", "Required: select a folder",
         false},
        {"optional, nothing chosen", "", false, 0, "", "", "", "Not selected", true},
        {"missing file", "", true, 0, "", "", missing, "File not found", false},
        {"folder for a file", "", true, 0, "", "", folder, "File not found", false},
        {"FIFO for a file", "", true, 0, "", "", fifo, "File not found", false},
        {"dangling link", "", true, 0, "", "", (m_dir / "dangling.sfc").string(), "File not found", false},
        {"missing folder", "directory", true, 0, "", "", missing, "Folder not found", false},
        {"file for a folder", "folder", true, 0, "", "", rom_path, "Folder not found", false},
        {"folder with a size", "folder", true, 1234, "", "", folder, "Selected", true},
        {"size differs", "", true, 32769, "", "", rom_path, "File size does not match", false},
        {"size and digest agree", "", true, 32768, rom_sha, "", rom_path, "ROM verified", true},
        {"through a link", "", true, 0, rom_sha, "", (m_dir / "link.sfc").string(), "ROM verified", true},
        {"copier header left out", "", true, 0, rom_sha, "", headered_path, "ROM verified", true},
        {"another ROM", "", true, 0, std::string(64, 'e'), "", rom_path,
         "Wrong ROM: select the original supported version", false},
        {"64 MiB is hashed", "", true, 0, zeros_sha, "", at_limit, "ROM verified", true},
        {"one byte more is not", "", true, 0, zeros_sha, "", over_limit, "ROM size is invalid", false},
        {"identity left to launch", "", true, 0, "", std::string(40, 'a'), rom_path,
         "Selected; identity verified at launch", true},
        {"plain file", "", true, 0, "", "", rom_path, "Selected", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Resource r;
        r.format = row.format;
        r.required = row.required;
        r.size = row.size;
        r.normalized_sha256 = row.sha256;
        r.normalized_sha1 = row.sha1;
        std::string status;
        EXPECT_EQ(Pellory::validate_resource_file(r, row.path, &status), row.result);
        EXPECT_EQ(status, row.status);
        // The status pointer is optional, and leaving it out must not change the verdict.
        EXPECT_EQ(Pellory::validate_resource_file(r, row.path, nullptr), row.result);
    }
}

// A file its owner may not read; the superuser reads it regardless, so the check runs as a user
// without privileges.
TEST_F(ModValidation, UnreadableFileCannotBeHashed) {
    const std::string rom(1024, 'r');
    const std::string locked = file("locked.sfc", rom);
    Resource r;
    r.normalized_sha256 = digest_of(rom);
    EXPECT_EQ(pellory_test_unprivileged({m_dir.string()},
                                        [&] {
                                            // The permissions go only after the file is written.
                                            // The declared digest is the right one, so a failure
                                            // can come from reading alone and not from a mismatch.
                                            fs::permissions(locked, fs::perms::none);
                                            std::string status;
                                            EXPECT_FALSE(Pellory::validate_resource_file(r, locked, &status));
                                            EXPECT_EQ(status, "Cannot read ROM");
                                        }),
              0);
}

TEST_F(ModValidation, RequiredResourcesRaiseTheirStatusAndOptionalOnesNothing) {
    Package p = package("pkg", {feature("f")});
    // The two resources differ in their id, label and required flag. Both will point at files that
    // do not exist, so only the flag can explain why one is reported and the other not.
    for (const char* id : {"needed", "extra"}) {
        Resource r;
        r.feature = "f";
        r.id = id;
        r.label = id;
        r.required = std::string(id) == "needed";
        p.resources.push_back(r);
    }
    install(m_runtime, std::move(p));
    const Package& installed = *Pellory::selected_package(m_runtime, "pkg");
    // Paths are keyed by resource id. Because a path is chosen, the expected status is "File not
    // found" and not "Required: select a file".
    Pellory::feature_selection(m_runtime, installed, "f").resource_paths = {
        {"needed", (m_dir / "gone.sfc").string()}, {"extra", (m_dir / "also-gone.sfc").string()}};

    const Pellory::Validation v = Pellory::validate(m_runtime);
    EXPECT_EQ(describe(v.diagnostics), std::vector<std::string>{"pkg/f / resource:needed File not found"});
}

TEST_F(ModValidation, RememberedDigestHoldsUntilSizeOrTimeChanges) {
    const std::string rom(4096, 'r');
    const std::string path = file("memo.sfc", rom);
    Resource r;
    r.normalized_sha256 = digest_of(rom);
    std::string status;
    // This first check hashes the file and fills the memo that the following steps probe, so the
    // test stops here if it fails.
    ASSERT_TRUE(Pellory::validate_resource_file(r, path, &status)) << status;

    // Other bytes, same size, same time: the stored digest answers.
    const fs::file_time_type time = fs::last_write_time(path);
    // Writing changes the modification time, so the old one is put back on the next line;
    // otherwise the new time alone would cause a rehash.
    file("memo.sfc", std::string(4096, 'w'));
    fs::last_write_time(path, time);
    EXPECT_TRUE(Pellory::validate_resource_file(r, path, &status));
    EXPECT_EQ(status, "ROM verified");

    // A new time hashes again.
    fs::last_write_time(path, time + std::chrono::seconds(1));
    EXPECT_FALSE(Pellory::validate_resource_file(r, path, &status));
    EXPECT_EQ(status, "Wrong ROM: select the original supported version");
    file("memo.sfc", rom);
    // A third time, different from both earlier ones, so that neither remembered digest can answer
    // for the restored bytes.
    fs::last_write_time(path, time + std::chrono::seconds(2));
    EXPECT_TRUE(Pellory::validate_resource_file(r, path, &status));
}

// Distinct functions, so that the addresses in the resolved list tell which registration each
// plugin came from.
void claim_x() {}
void claim_y() {}
void claim_z() {}

// Seven claims from five features. "a" holds claims.x first; "b" and "c" each clash with that
// holder, not with one another, and each clash is reported from both sides.
TEST_F(ModValidation, EachPluginResolvesToItsFirstClaimant) {
    ASSERT_EQ(snes_mod_register_activation_plugin("claims.x", claim_x), 1);
    ASSERT_EQ(snes_mod_register_activation_plugin("claims.y", claim_y), 1);
    ASSERT_EQ(snes_mod_register_activation_plugin("claims.z", claim_z), 1);
    install(m_runtime, package("a", {feature("fa", {"claims.x"})}));
    install(m_runtime, package("b", {feature("fb", {"claims.x"})}));
    install(m_runtime, package("c", {feature("fc", {"claims.x"})}));
    // The unregistered name is reported, yet the feature's other plugin still resolves.
    install(m_runtime, package("d", {feature("fd", {"claims.unregistered", "claims.y"})}));
    // A feature naming one plugin twice clashes with itself. Both sides are then the same, so the
    // same line comes twice.
    install(m_runtime, package("e", {feature("fe", {"claims.z", "claims.z"})}));

    const std::string twice = " plugin:claims.x Two enabled features claim the same trusted plugin.";
    const std::string self = " plugin:claims.z Two enabled features claim the same trusted plugin.";
    const Pellory::Validation v = Pellory::validate(m_runtime);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(describe(v.diagnostics),
              (std::vector<std::string>{
                  "b/fb a/fa" + twice, "a/fa b/fb" + twice, "c/fc a/fa" + twice, "a/fa c/fc" + twice,
                  "d/fd / plugin:claims.unregistered The executable does not provide this trusted plugin.",
                  "e/fe e/fe" + self, "e/fe e/fe" + self}));
    // A clash makes the validation fail but does not remove the first claimant: x, y and z are
    // listed once each. The size is asserted before the entries are indexed.
    ASSERT_EQ(v.plugins.size(), 3u);
    EXPECT_EQ(v.plugins[0].plugin_id, "claims.x");
    EXPECT_EQ(v.plugins[0].package_id, "a");
    EXPECT_EQ(v.plugins[0].feature_id, "fa");
    EXPECT_EQ(v.plugins[0].activate, claim_x);
    EXPECT_EQ(v.plugins[1].plugin_id, "claims.y");
    EXPECT_EQ(v.plugins[1].activate, claim_y);
    EXPECT_EQ(v.plugins[2].plugin_id, "claims.z");

    // The process runtime's validation is redone in place.
    Runtime& runtime = Pellory::state();
    runtime = std::move(m_runtime);
    Pellory::refresh_validation();
    EXPECT_EQ(describe(runtime.validation.diagnostics), describe(v.diagnostics));
    // The state belongs to the whole process, so it is emptied for the tests that run after this
    // one.
    runtime = Runtime{};
}

}  // namespace
