// Guards content variants against a declared form taking over the title's id or piling up on
// re-declaration, a selection lost when declared forms are cleared, a check that passes a wrong
// ROM, patch or module, save folders that mix profiles or escape the save root, and a remembered
// selection that is misread or left half-written.
#include "content/content_variant.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "content/rom_patch.h"
#include "mods/mod_fixture.h"
#include "mods/mod_selection.h"
#include "platform/platform_diag.h"
#include "runtime/checksum.h"
#include "runtime/common_rtl.h"
#include "runtime/rom_run_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" and "\n" as the tests spell them. A failed ASSERT returns from this
// helper alone, so the calling test runs on.
void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Names the package and feature that the fixtures' SetUp installs, so a check gets past the
// feature step unless a test changes them. The other fields stay zero or empty, and tests edit
// their own copy before registering it.
SnesVariant declared(const char* id, const char* module_id = "main") {
    SnesVariant v = {};
    std::snprintf(v.id, sizeof v.id, "%s", id);
    std::snprintf(v.module_id, sizeof v.module_id, "%s", module_id);
    std::snprintf(v.package_id, sizeof v.package_id, "pkg");
    std::snprintf(v.feature_id, sizeof v.feature_id, "f");
    return v;
}

// Ids in registry order, so a comparison shows the position of each record as well as its
// presence.
std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < snes_variant_count(); i++) out.push_back(snes_variant_at(i)->id);
    return out;
}

// The variant registry, the mod runtime, the save root, the module and the boot policy are
// process-wide. SetUp starts from an empty registry and a new runtime, and TearDown undoes what a
// prepared variant leaves in force, so that tests do not depend on their order.
class VariantTest : public ::testing::Test {
   protected:
    void SetUp() override {
        snes_variant_registry_reset();
        dir = pellory_test_temp_dir("variant");
        Pellory::Runtime& runtime = Pellory::state();
        runtime = Pellory::Runtime{};
        Pellory::Package p = mod_fixture::package("pkg", "1", {mod_fixture::feature("f", {}, true)});
        // The resource belongs to feature "f" under the id "rom", the same id that choose_rom
        // fills in and the check's cases ask for.
        Pellory::Resource resource;
        resource.feature = "f";
        resource.id = "rom";
        resource.label = "ROM";
        p.resources.push_back(resource);
        mod_fixture::install(runtime, std::move(p));
        // Set by hand, because the package was installed straight into the state.
        runtime.initialized = true;
    }
    void TearDown() override {
        snes_variant_registry_reset();
        Pellory::state() = Pellory::Runtime{};
        RtlSetSaveRoot(nullptr);
        RtlRegisterGame(nullptr);
        snes_program_module_select(nullptr);
        snes_generic_frame_driver_set_boot_policy(nullptr);
    }
    void choose_rom(const std::string& path) {
        // operator[] creates the entries on first use. A choice stays until it is overwritten or
        // the runtime is reset, so a loop over cases carries it along; a variant without a
        // resource id does not depend on it.
        Pellory::state().selections["pkg"].feature_selections["f"].resource_paths["rom"] = path;
    }
    std::string dir;
};

TEST_F(VariantTest, RegistryRefusesCollisionsReplacesInPlaceAndKeepsTheActiveRecordOnClear) {
    PlatformDiagCapture diag;
    // Both a null and an empty id must be refused, since the id is the key for everything that
    // follows.
    EXPECT_EQ(snes_variant_register_builtin(nullptr, "", "", "", 0, 0, 0, 0), nullptr);
    EXPECT_EQ(snes_variant_register_builtin("", "", "", "", 0, 0, 0, 0), nullptr);

    SnesVariant a = declared("hack-a");
    ASSERT_NE(snes_variant_register_declared(&a), nullptr);
    EXPECT_EQ(snes_variant_active(), nullptr) << "declared variants never become active by registering";
    // 0x1AB is wider than the selector's byte on purpose: 0xAB is expected below, the low eight
    // bits. The three empty texts ask for the defaults.
    SnesVariant* base = snes_variant_register_builtin("base", "", "", "", 3, 1, 0x1F00, 0x1AB);
    ASSERT_NE(base, nullptr);
    EXPECT_STREQ(base->display_name, "base");
    EXPECT_STREQ(base->module_id, "main");
    EXPECT_STREQ(base->save_namespace, "base");
    EXPECT_STREQ(base->selector_group, "default");
    EXPECT_EQ(base->selector_wram_value, 0xAB);
    EXPECT_EQ(base->ready, 1);
    // "hack-a" was registered earlier, yet the first built-in variant becomes the active one.
    EXPECT_EQ(snes_variant_active(), base);

    // Collisions are refused in both directions: a built-in id already taken by a declared record,
    // and below a declared id already taken by a built-in one.
    EXPECT_EQ(snes_variant_register_builtin("hack-a", "", "", "", 0, 0, 0, 0), nullptr);
    EXPECT_EQ(diag.count_containing("[variant] duplicate builtin id 'hack-a'"), 1u);
    SnesVariant clash = declared("base");
    EXPECT_EQ(snes_variant_register_declared(&clash), nullptr);
    EXPECT_EQ(diag.count_containing(
                  "[variant] package variant 'base' collides with the title's builtin variant; ignored"),
              1u);

    SnesVariant again = declared("hack-a");
    std::snprintf(again.display_name, sizeof again.display_name, "Second");
    // More pokes than the policy holds; the stored count must be cut to FRAME_DRIVER_MAX_POKES, or
    // a reader would run past the array.
    again.boot_policy.poke_count = 40;
    SnesVariant* replaced = snes_variant_register_declared(&again);
    // The same id takes over slot 0 and the count stays 2, so declaring a form again does not pile
    // up records.
    ASSERT_EQ(replaced, snes_variant_at(0));
    EXPECT_STREQ(replaced->display_name, "Second");
    // The second declaration gives no namespace either, so the id fills in for it.
    EXPECT_STREQ(replaced->save_namespace, "hack-a");
    EXPECT_STREQ(replaced->status, "not yet checked");
    EXPECT_EQ(replaced->boot_policy.poke_count, FRAME_DRIVER_MAX_POKES);
    EXPECT_EQ(snes_variant_count(), 2u);

    SnesVariant b = declared("hack-b");
    snes_variant_register_declared(&b);
    ASSERT_NE(snes_variant_register_builtin("extra", "", "", "", 0, 0, 0, 0), nullptr);
    EXPECT_EQ(ids(), (std::vector<std::string>{"hack-a", "base", "hack-b", "extra"}));
    // Removing "hack-a" moves "base" from index 1 to 0. A selection kept as a bare index would now
    // name "extra", which is what the check on the active id catches.
    snes_variant_clear_declared();
    EXPECT_EQ(ids(), (std::vector<std::string>{"base", "extra"}));
    ASSERT_NE(snes_variant_active(), nullptr);
    EXPECT_STREQ(snes_variant_active()->id, "base") << "the selection follows the record";

    // Two records are left, so v0 to v29 fill the 32 places and v30 is the first to be dropped.
    for (int i = 0; i < 40; i++) {
        const std::string id = "v" + std::to_string(i);
        snes_variant_register_builtin(id.c_str(), "", "", "", 0, 0, 0, 0);
    }
    EXPECT_EQ(snes_variant_count(), SNES_VARIANT_CAPACITY);
    EXPECT_EQ(diag.count_containing("[variant] registry full (32); 'v30' dropped"), 1u);
    // The capacity is one past the last valid index and must answer null.
    EXPECT_EQ(snes_variant_at(SNES_VARIANT_CAPACITY), nullptr);
    EXPECT_EQ(snes_variant_find(nullptr), nullptr);
}

TEST_F(VariantTest, ClearingAnActiveDeclaredVariantFallsBackToTheFirstRemaining) {
    // Run by a module no test registers: the registry keeps the others' for the process.
    SnesVariant a = declared("hack-a", "unbuilt");
    snes_variant_register_declared(&a);
    snes_variant_register_builtin("base", "", "", "", 0, 0, 0, 0);
    write_file(dir + "/rom.sfc", std::string(0x8000, '\x11'));
    // Only a declared active variant shows the fallback; prepare is the one way to make it so.
    uint8_t* image = nullptr;
    uint64_t length = 0;
    int owned = 0;
    char message[160];
    const std::string rom(0x8000, '\x11');
    EXPECT_EQ(snes_variant_prepare("hack-a", 1, reinterpret_cast<const uint8_t*>(rom.data()), rom.size(),
                                   &image, &length, &owned, message, sizeof message),
              0)
        << "no module \"unbuilt\" is registered";
    // The failing check's text reaches the caller's buffer; it is the same wording that the check
    // leaves in a variant's status.
    EXPECT_STREQ(message, "module 'unbuilt' is not part of this build");
    snes_variant_clear_declared();
    ASSERT_NE(snes_variant_active(), nullptr);
    EXPECT_STREQ(snes_variant_active()->id, "base");
    snes_variant_registry_reset();
    // With its single record cleared the registry has nothing to fall back to, so the active
    // variant must be null and the count 0.
    SnesVariant only = declared("only");
    snes_variant_register_declared(&only);
    snes_variant_clear_declared();
    EXPECT_EQ(snes_variant_active(), nullptr);
    EXPECT_EQ(snes_variant_count(), 0u);
}

TEST_F(VariantTest, SaveRootSeparatesProfilesAndLeavesTheBuiltInFirstProfileAtTheBase) {
    SnesVariant* base = snes_variant_register_builtin("base", "", "", "", 0, 0, 0, 0);
    SnesVariant d = declared("hack");
    // Differs from the id, so the expected paths show that the namespace names the folder.
    std::snprintf(d.save_namespace, sizeof d.save_namespace, "hack-saves");
    SnesVariant* hack = snes_variant_register_declared(&d);
    struct Case {
        const SnesVariant* variant;
        int profile;
        const char* base;
        const char* want;
    };
    // Profiles are held to 1 to 3: 0 acts as 1, and 7 as 3. The bare base is kept for a built-in
    // variant's first profile, while a declared one gets a folder even for p1. An empty or null
    // base becomes "saves", and without a variant the base comes back whatever the profile.
    for (const Case& c :
         {Case{base, 0, "saves", "saves"}, Case{base, 1, "saves", "saves"},
          Case{base, 2, "saves", "saves/variants/base/p2"}, Case{base, 7, "saves", "saves/variants/base/p3"},
          Case{base, 2, "", "saves/variants/base/p2"}, Case{base, 2, nullptr, "saves/variants/base/p2"},
          Case{nullptr, 3, "root", "root"}, Case{hack, 0, "root", "root/variants/hack-saves/p1"},
          Case{hack, 1, "root", "root/variants/hack-saves/p1"}}) {
        char buf[128];
        const int n = snes_variant_save_root(c.variant, c.profile, c.base, buf, sizeof buf);
        EXPECT_STREQ(buf, c.want) << c.profile;
        // The result is the length of the path without its terminator.
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.want)));
    }
}

TEST_F(VariantTest, LastSelectionRoundTripsAndReadsDamagedFilesSafely) {
    SnesVariant* base = snes_variant_register_builtin("base", "", "", "", 0, 0, 0, 0);
    ASSERT_EQ(snes_variant_store_last_selection(dir.c_str(), base, 2), 1);
    // The format is the id on one line and the profile on the next; the damaged files below are
    // variations of it.
    EXPECT_EQ(pellory_test_read_file(dir + "/variants/last-selection.txt"), "base\n2\n");
    // A temporary name left behind would mean that the store did not finish its last step.
    EXPECT_FALSE(fs::exists(dir + "/variants/last-selection.txt.tmp"));
    char id[64];
    int profile = 0;
    EXPECT_EQ(snes_variant_load_last_selection(dir.c_str(), id, sizeof id, &profile), 1);
    EXPECT_STREQ(id, "base");
    EXPECT_EQ(profile, 2);

    // A null `id` marks a case whose cut text is not compared.
    struct Case {
        const char* name;
        std::string text;
        int result;
        const char* id;
        int profile;
    };
    // The result is 1 only when the first line names a registered variant. An unknown id still
    // reports its text and profile, while an empty first line leaves the profile untouched.
    // Profile 9 or a word reads as 1 here, unlike the save folder, where a too-high profile
    // becomes 3.
    const std::vector<Case> cases = {
        {"crlf and profile 9", "base\r\n9\r\n", 1, "base", 1},
        {"profile 3 with crlf", "base\r\n3\r\n", 1, "base", 3},
        {"profile as text", "base\nthree\n", 1, "base", 1},
        {"no second line", "base\n", 1, "base", 1},
        {"unknown id", "gone\n2\n", 0, "gone", 2},
        {"empty first line", "\n2\n", 0, "", -5},
        {"empty file", "", 0, "", -5},
        {"overlong first line", std::string(200, 'b') + "\n2\n", 0, nullptr, 2},
    };
    for (const Case& c : cases) {
        write_file(dir + "/variants/last-selection.txt", c.text);
        // Both outputs are reset for each case: the previous id must not satisfy the comparison,
        // and -5 is no valid profile, so finding it afterwards proves that nothing was stored.
        std::memset(id, 0, sizeof id);
        profile = -5;
        EXPECT_EQ(snes_variant_load_last_selection(dir.c_str(), id, sizeof id, &profile), c.result) << c.name;
        // The 200 letters do not fit the 64-byte buffer; the case pins the refusal and the
        // profile, not where the text is cut.
        if (c.id) {
            EXPECT_STREQ(id, c.id) << c.name;
        }
        EXPECT_EQ(profile, c.profile) << c.name;
    }
    // The id is cut to the caller's buffer and then names no variant.
    write_file(dir + "/variants/last-selection.txt", "base\n2\n");
    // Room for two letters and the terminator, so "base" arrives as "ba".
    char small[3];
    EXPECT_EQ(snes_variant_load_last_selection(dir.c_str(), small, sizeof small, &profile), 0);
    EXPECT_STREQ(small, "ba");
    // A missing file is an ordinary "no selection", as on a first start.
    fs::remove(dir + "/variants/last-selection.txt");
    EXPECT_EQ(snes_variant_load_last_selection(dir.c_str(), id, sizeof id, &profile), 0);

    // A folder in place of the file: nothing is written, nothing claims success.
    fs::create_directories(dir + "/variants/last-selection.txt/x");
    EXPECT_EQ(snes_variant_store_last_selection(dir.c_str(), base, 1), 0);
}

// A 1 MiB source, an IPS patch that sets one byte, and module "main" compiled from the result.
struct CheckFixture {
    std::string source = std::string(0x100000, '\0');
    std::string patched;
    // One IPS record: offset 00 01 00 is 0x100, size 00 01 is one byte, and 42 is the data. The
    // explicit length 6 is needed because the literal holds zeros, at the first of which a plain
    // conversion would stop.
    std::string patch = std::string("PATCH") + std::string("\x00\x01\x00\x00\x01\x42", 6) + "EOF";
    uint8_t source_sha[32];
    uint8_t patched_sha[32];
    SnesProgramModule module = {};
    CheckFixture() {
        // The pattern repeats every 256 bytes, so the byte at 0x100 is 0 before patching and the
        // patch's 0x42 makes a real difference.
        for (size_t i = 0; i < source.size(); i++) source[i] = static_cast<char>(i * 7);
        patched = source;
        patched[0x100] = 0x42;
        sha256_compute(source.data(), source.size(), source_sha);
        sha256_compute(patched.data(), patched.size(), patched_sha);
        module.id = "main";
        // The module carries the digest of the patched image, so the same source without its patch
        // must fail the module step.
        std::memcpy(module.rom_sha256, patched_sha, 32);
        // Two tests each hold a fixture of this type and the registry keeps the first "main". Both
        // compute the same bytes, so either one's digest serves both tests. The registry is given
        // a pointer into this object, which therefore has to be static.
        if (!snes_program_module_find("main")) snes_program_module_register(&module);
    }
};

TEST_F(VariantTest, CheckReportsTheFirstFailingStepAndHandsOverThePatchedImage) {
    static CheckFixture fx;  // the module registry keeps a pointer for the life of the process
    write_file(dir + "/source.sfc", fx.source);
    // 512 filler bytes ahead of the same source; the matching case expects the result of the plain
    // file, so they must be skipped before hashing and patching.
    write_file(dir + "/copier.sfc", std::string(512, '\xEE') + fx.source);
    write_file(dir + "/empty.sfc", "");
    write_file(dir + "/good.ips", fx.patch);
    write_file(dir + "/bad.ips", "PATCH\x00\x01");
    fs::create_directories(dir + "/folder.sfc");
    // An IPS record at the last 24-bit offset whose two bytes end past 16 MiB.
    const std::string big = std::string("PATCH") + std::string("\xFF\xFF\xFF\x00\x02\x01\x02", 7) + "EOF";
    write_file(dir + "/big.ips", big);

    // One row describes a variant and its surroundings. `launched` decides whether the ROM in
    // memory is passed, `sha_flip` is XORed into the declared source digest, and an empty `status`
    // stands for success.
    struct Case {
        const char* name;
        const char* package;
        const char* module;
        const char* resource_path;  // null: no source resource; "" chosen as empty
        bool launched;
        bool source_sha;
        uint8_t sha_flip;
        const char* patch;
        bool patched_sha;
        const char* status;
    };
    const std::string d = dir + "/";
    // These strings must outlive the table, since its rows hold their c_str() pointers.
    const std::string source = d + "source.sfc", copier = d + "copier.sfc", folder = d + "folder.sfc",
                      empty = d + "empty.sfc", missing = d + "missing.sfc", good = d + "good.ips",
                      bad = d + "bad.ips", big_path = d + "big.ips", nopatch = d + "none.ips";
    const std::string bad_text = snes_rom_patch_status_text(SNES_ROM_PATCH_INVALID);
    const std::string big_text = snes_rom_patch_status_text(SNES_ROM_PATCH_TOO_LARGE);
    // A failing row spoils one thing and leaves the others in order, so the status it expects
    // names just that step. Rows with a null resource path take the launched ROM. In the last two
    // rows nothing is launched, so the image can come only from the chosen file.
    const std::vector<Case> cases = {
        {"feature off", "other", "main", nullptr, true, false, 0, good.c_str(), false, "enable it in Mods"},
        {"module missing", "pkg", "ghost", nullptr, true, false, 0, good.c_str(), false,
         "module 'ghost' is not part of this build"},
        {"rom not chosen", "pkg", "main", "", true, false, 0, good.c_str(), false,
         "select the required ROM in Mods"},
        {"rom missing", "pkg", "main", missing.c_str(), true, false, 0, good.c_str(), false,
         "ROM file not found"},
        {"rom is a folder", "pkg", "main", folder.c_str(), true, false, 0, good.c_str(), false,
         "ROM file not found"},
        {"rom empty", "pkg", "main", empty.c_str(), true, false, 0, good.c_str(), false, "no source ROM"},
        {"no launched rom", "pkg", "main", nullptr, false, false, 0, good.c_str(), false, "no source ROM"},
        {"source digest", "pkg", "main", source.c_str(), true, true, 1, good.c_str(), false,
         "ROM does not match the required image"},
        {"patch missing", "pkg", "main", nullptr, true, false, 0, nopatch.c_str(), false,
         "patch file missing"},
        {"patch malformed", "pkg", "main", nullptr, true, false, 0, bad.c_str(), false, bad_text.c_str()},
        {"patch too large", "pkg", "main", nullptr, true, false, 0, big_path.c_str(), false,
         big_text.c_str()},
        {"patched digest", "pkg", "main", nullptr, true, true, 0, good.c_str(), true,
         "patched ROM does not match its declared digest"},
        {"unpatched image", "pkg", "main", nullptr, true, false, 0, "", false,
         "image does not match module 'main'"},
        {"launched rom", "pkg", "main", nullptr, true, true, 0, good.c_str(), false, ""},
        {"chosen rom", "pkg", "main", source.c_str(), false, true, 0, good.c_str(), false, ""},
        {"copier header skipped", "pkg", "main", copier.c_str(), false, true, 0, good.c_str(), false, ""},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so no digest or path carries over; the repeated id "hack" makes
        // each registration replace the last.
        SnesVariant v = declared("hack", c.module);
        std::snprintf(v.package_id, sizeof v.package_id, "%s", c.package);
        if (c.resource_path) {
            std::snprintf(v.source_rom_resource_id, sizeof v.source_rom_resource_id, "rom");
            // An empty path stands for a resource that has been declared but not chosen, which
            // must be reported apart from a file that is missing.
            choose_rom(c.resource_path);
        }
        if (c.source_sha) {
            std::memcpy(v.source_sha256, fx.source_sha, 32);
            // XOR with 0 leaves the right digest, and 1 turns a single bit of its first byte.
            v.source_sha256[0] ^= c.sha_flip;
            v.source_sha256_given = 1;
        }
        std::snprintf(v.patch_path, sizeof v.patch_path, "%s", c.patch);
        if (c.patched_sha) {
            std::memcpy(v.patched_sha256, fx.patched_sha, 32);
            // Spoils the last byte, where the source digest above is spoilt in the first, so the
            // two cases together reach both ends of a digest.
            v.patched_sha256[31] ^= 0x80;
            // The digest takes part only together with this flag; a variant without it simply
            // declares none.
            v.patched_sha256_given = 1;
        }
        SnesVariant* stored = snes_variant_register_declared(&v);
        ASSERT_NE(stored, nullptr);
        // Deliberately wrong start values: after a failure the outputs must be null and 0, which
        // shows that the check clears them itself.
        uint8_t* image = reinterpret_cast<uint8_t*>(1);
        uint64_t length = 99;
        const auto* rom = c.launched ? reinterpret_cast<const uint8_t*>(fx.source.data()) : nullptr;
        const int ok = snes_variant_check_declared(stored, rom, fx.source.size(), &image, &length);
        EXPECT_STREQ(stored->status, c.status) << c.name;
        // The status and the result must agree: success goes with an empty text, failure with a
        // reason.
        EXPECT_EQ(ok, c.status[0] ? 0 : 1) << c.name;
        if (ok) {
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(image), length), fx.patched) << c.name;
            // A successful check also leaves the resolved module in the stored record.
            EXPECT_EQ(stored->module, snes_program_module_find("main"));
        } else {
            EXPECT_EQ(image, nullptr) << c.name;
            EXPECT_EQ(length, 0u) << c.name;
        }
        // The image belongs to the caller; after a failure it is null, which free ignores.
        std::free(image);
    }

    // Refresh marks each variant from the same check, built-in ones always ready.
    snes_variant_registry_reset();
    snes_variant_register_builtin("base", "", "", "", 0, 0, 0, 0);
    SnesVariant good_v = declared("good");
    std::snprintf(good_v.patch_path, sizeof good_v.patch_path, "%s", good.c_str());
    SnesVariant off_v = declared("off");
    // The package has no feature of this name, so this variant must come out as not enabled while
    // its neighbour passes.
    std::snprintf(off_v.feature_id, sizeof off_v.feature_id, "nope");
    snes_variant_register_declared(&good_v);
    snes_variant_register_declared(&off_v);
    // "good" names no ROM resource, so it is checked against the launched image passed here.
    snes_variant_refresh(reinterpret_cast<const uint8_t*>(fx.source.data()), fx.source.size());
    EXPECT_EQ(snes_variant_find("base")->ready, 1);
    EXPECT_EQ(snes_variant_find("good")->ready, 1);
    EXPECT_EQ(snes_variant_find("off")->ready, 0);
    EXPECT_STREQ(snes_variant_find("off")->status, "enable it in Mods");
}

TEST_F(VariantTest, PrepareSetsModuleBootPolicySaveFolderAndLastSelection) {
    static CheckFixture fx;
    write_file(dir + "/good.ips", fx.patch);
    const std::string saves = dir + "/saves";
    // Set before the first preparation, because that root is the base under which the variants'
    // folders are placed.
    RtlSetSaveRoot(saves.c_str());
    const auto* rom = reinterpret_cast<const uint8_t*>(fx.source.data());
    snes_variant_register_builtin("base", "", "", "", 0, 0, 0, 0);
    SnesVariant d = declared("hack");
    std::snprintf(d.patch_path, sizeof d.patch_path, "%s", (dir + "/good.ips").c_str());
    std::snprintf(d.save_namespace, sizeof d.save_namespace, "hack-ns");
    d.boot_policy.poke_count = 1;
    d.boot_policy.pokes[0] = {0x7E0010, 0x5A, {}};
    snes_variant_register_declared(&d);
    SnesVariant escape = declared("escape");
    // From saves/variants this path would climb to `dir`/outside, the folder whose absence is
    // checked further down.
    std::snprintf(escape.save_namespace, sizeof escape.save_namespace, "../../outside");
    std::snprintf(escape.patch_path, sizeof escape.patch_path, "%s", (dir + "/good.ips").c_str());
    snes_variant_register_declared(&escape);
    SnesVariant deep = declared("deep");
    // 63 letters pass as a namespace but make the whole path too long, so the refusal has to come
    // from the path's length.
    std::snprintf(deep.save_namespace, sizeof deep.save_namespace, "%s", std::string(63, 'n').c_str());
    std::snprintf(deep.patch_path, sizeof deep.patch_path, "%s", (dir + "/good.ips").c_str());
    snes_variant_register_declared(&deep);

    uint8_t* image = nullptr;
    uint64_t length = 0;
    int owned = -1;
    char message[160];
    struct Refusal {
        const char* id;
        const uint8_t* rom;
        const char* message;
    };
    // Each row fails for its own reason, and a refused preparation must change nothing: the save
    // root and the active variant are compared after each one.
    for (const Refusal& r :
         {Refusal{nullptr, rom, "invalid variant request"}, Refusal{"nope", rom, "unknown variant"},
          Refusal{"base", nullptr, "no launched ROM"}, Refusal{"escape", rom, "invalid save namespace"},
          Refusal{"deep", rom, "save folder path too long"}}) {
        EXPECT_EQ(snes_variant_prepare(r.id, 2, r.rom, fx.source.size(), &image, &length, &owned, message,
                                       sizeof message),
                  0)
            << r.message;
        EXPECT_STREQ(message, r.message);
        EXPECT_STREQ(RtlSaveRoot(), saves.c_str()) << r.message;
        EXPECT_STREQ(snes_variant_active()->id, "base");
    }
    // A null place for the image is refused with the same text as a null id.
    EXPECT_EQ(snes_variant_prepare("base", 1, rom, 4, nullptr, &length, &owned, message, sizeof message), 0);
    EXPECT_STREQ(message, "invalid variant request");
    // A refusal must come before any folder is created, both for the escaping name and for the
    // overlong one.
    EXPECT_FALSE(fs::exists(dir + "/outside"));
    EXPECT_FALSE(fs::exists(saves + "/variants/" + std::string(63, 'n')));

    // Capturing starts after the refusals, so the count below concerns this successful preparation
    // alone.
    PlatformDiagCapture diag;
    ASSERT_EQ(snes_variant_prepare("hack", 2, rom, fx.source.size(), &image, &length, &owned, message,
                                   sizeof message),
              1)
        << message;
    // 1 means that the image is a new buffer the caller has to free.
    EXPECT_EQ(owned, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image), length), fx.patched);
    std::free(image);
    const std::string root = saves + "/variants/hack-ns/p2";
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_STREQ(RtlSaveRoot(), root.c_str());
    // Preparation has also selected the module and installed the variant's boot policy, so the
    // caller boots without setting either.
    EXPECT_EQ(snes_program_module_active(), snes_program_module_find("main"));
    EXPECT_EQ(snes_generic_frame_driver_boot_policy()->poke_count, 1u);
    EXPECT_EQ(snes_generic_frame_driver_boot_policy()->pokes[0].value, 0x5A);
    EXPECT_STREQ(snes_variant_active()->id, "hack");
    EXPECT_EQ(snes_variant_active_profile(), 2);
    // The selection is stored under the base, not inside the profile's folder, so it can be found
    // before any variant is chosen.
    EXPECT_EQ(pellory_test_read_file(saves + "/variants/last-selection.txt"), "hack\n2\n");
    EXPECT_EQ(
        diag.count_containing(("[variant] active 'hack' (module main) profile 2 saves=" + root).c_str()), 1u);

    // The base stays the root in force before the first preparation; the built-in variant's
    // first profile returns to it, clamping applies to the rest.
    ASSERT_EQ(snes_variant_prepare("base", 0, rom, 4, &image, &length, &owned, message, sizeof message), 1);
    // A built-in variant hands back the launched ROM itself, so the caller must not free it. The
    // length of 4 shows that its image is not held against the module's digest.
    EXPECT_EQ(owned, 0);
    EXPECT_EQ(image, rom);
    EXPECT_STREQ(RtlSaveRoot(), saves.c_str());
    EXPECT_EQ(snes_variant_active_profile(), 1);
    // The poke of "hack" must be gone, or the built-in game would start with another variant's
    // memory changes.
    EXPECT_EQ(snes_generic_frame_driver_boot_policy()->poke_count, 0u);
    ASSERT_EQ(snes_variant_prepare("base", 9, rom, 4, &image, &length, &owned, message, sizeof message), 1);
    // Profile 9 becomes 3, and the folder hangs from the original root. Had the base followed the
    // last variant, it would lie under hack-ns/p2.
    EXPECT_STREQ(RtlSaveRoot(), (saves + "/variants/base/p3").c_str());
    EXPECT_EQ(pellory_test_read_file(saves + "/variants/last-selection.txt"), "base\n3\n");
}

TEST_F(VariantTest, GameInfoBindingsPickTheModulesRecordElseTheGenericDriver) {
    // The contents are equal, so only the addresses tell the two records apart.
    static const RtlGameInfo first = {}, second = {};
    SnesVariant* base = snes_variant_register_builtin("base", "", "", "", 0, 0, 0, 0);
    SnesVariant* other = snes_variant_register_builtin("other", "", "alt", "", 0, 0, 0, 0);
    EXPECT_EQ(snes_variant_game_info_for(nullptr), nullptr);
    // Nothing is bound to module "alt", so the generic driver's record steps in, titled after the
    // variant.
    const RtlGameInfo* generic = snes_variant_game_info_for(other);
    ASSERT_NE(generic, nullptr);
    EXPECT_STREQ(generic->title, "other");
    EXPECT_TRUE(snes_generic_frame_driver_runs(generic));
    // A binding with a null module or a null record must leave the generic driver in place instead
    // of storing something unusable.
    snes_variant_bind_game_info(nullptr, &first);
    snes_variant_bind_game_info("main", nullptr);
    EXPECT_TRUE(snes_generic_frame_driver_runs(snes_variant_game_info_for(base)))
        << "a null record is skipped";
    snes_variant_bind_game_info("main", &first);
    EXPECT_EQ(snes_variant_game_info_for(base), &first);
    // Binding the same module again replaces its record; "other", run by "alt", keeps the generic
    // driver throughout.
    snes_variant_bind_game_info("main", &second);
    EXPECT_EQ(snes_variant_game_info_for(base), &second);
    EXPECT_TRUE(snes_generic_frame_driver_runs(snes_variant_game_info_for(other)));
}

// ---- The whole way: a declared variant booted through the real runtime ----------------------

void bps_number(std::string& out, uint64_t value) {
    for (;;) {
        const uint8_t low = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            out.push_back(static_cast<char>(low | 0x80));
            return;
        }
        out.push_back(static_cast<char>(low));
        // The decoder adds the next power of 128 for each continuation, so one is taken off here.
        // 256 writes 00, goes on with 2 - 1 = 1 and ends with 81.
        value--;
    }
}

// Lowest byte first, the order in which the decoder reads its footer.
void bps_u32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A BPS patch that replaces the one byte at `at` and keeps the rest of the source.
std::string bps_one_byte(const std::string& source, size_t at, char value) {
    std::string target = source;
    target[at] = value;
    std::string patch = "BPS1";
    // The header is source size, target size and metadata size; the 0 that follows means that the
    // actions start at once.
    bps_number(patch, source.size());
    bps_number(patch, target.size());
    bps_number(patch, 0);
    // The field holds the length minus one, so `at` must be at least 1: an action of no bytes
    // cannot be written.
    bps_number(patch, (at - 1) << 2);           // source read of the bytes before it
    bps_number(patch, (uint64_t{0} << 2) | 1);  // target read of one byte
    patch.push_back(value);
    // size - at - 1 bytes remain, again stored minus one, so `at` must not be the last byte
    // either. The action's low bits are 0, a source read.
    bps_number(patch, (source.size() - at - 2) << 2);
    bps_u32(patch, crc32_compute(source.data(), source.size()));
    bps_u32(patch, crc32_compute(target.data(), target.size()));
    // Must come last: this checksum covers the whole patch so far, including the source and target
    // checksums just added.
    bps_u32(patch, crc32_compute(patch.data(), patch.size()));
    return patch;
}

// Joins the ROM-running fixture with the registry and mod state a declared variant needs. The
// package has no ROM resource here, so the variant patches the ROM handed to the preparation.
class VariantRun : public RomRun {
   protected:
    void SetUp() override {
        snes_variant_registry_reset();
        dir = pellory_test_temp_dir("variant_run");
        Pellory::Runtime& runtime = Pellory::state();
        runtime = Pellory::Runtime{};
        mod_fixture::install(runtime,
                             mod_fixture::package("pkg", "1", {mod_fixture::feature("f", {}, true)}));
        runtime.initialized = true;
    }
    void TearDown() override {
        // The run is taken down before the registry, mod state and module it was started with are
        // reset.
        RomRun::TearDown();
        snes_variant_registry_reset();
        Pellory::state() = Pellory::Runtime{};
        RtlSetSaveRoot(nullptr);
        snes_program_module_select(nullptr);
    }
    std::string dir;
};

// run_module's routine at $00:8000 is "LDA #$11 / STA $30": the patch makes the constant $22.
TEST_F(VariantRun, DeclaredVariantBootsPatchedWithItsPokesAndItsOwnSaveFolder) {
    const std::string source = pellory_test_read_file(pellory_test_rom_path("run_module"));
    // Makes sure that the ROM is the expected one before it is patched: A9 11 is LDA #$11, so
    // offset 1 holds the constant. Had the ROM been built differently, the test would stop here
    // and not at a puzzling value later.
    ASSERT_GE(source.size(), 0x8000u);
    ASSERT_EQ(static_cast<uint8_t>(source[0]), 0xA9);
    ASSERT_EQ(static_cast<uint8_t>(source[1]), 0x11);
    const std::string patch = bps_one_byte(source, 1, 0x22);
    std::string patched = source;
    patched[1] = 0x22;
    write_file(dir + "/hack.bps", patch);

    // The registry keeps its records for the life of the process, and the check's tests hold
    // "main" there with another ROM: this variant's module has an id of its own.
    static SnesProgramModule module = {};
    module.id = "hack-module";
    sha256_compute(patched.data(), patched.size(), module.rom_sha256);
    // When the test is repeated in one process the static record is already registered; the check
    // below makes sure that the id leads to this very object.
    if (!snes_program_module_find(module.id)) {
        ASSERT_EQ(snes_program_module_register(&module), 1);
    }
    ASSERT_EQ(snes_program_module_find(module.id), &module);

    snes_variant_register_builtin("base", "", "", "", 0, 0, 0, 0);
    SnesVariant d = declared("hack", module.id);
    std::snprintf(d.patch_path, sizeof d.patch_path, "%s", (dir + "/hack.bps").c_str());
    std::snprintf(d.save_namespace, sizeof d.save_namespace, "hack-saves");
    // Source and patched digests are both declared, so the preparation has to pass each of them
    // and then the module's own.
    sha256_compute(source.data(), source.size(), d.source_sha256);
    d.source_sha256_given = 1;
    std::memcpy(d.patched_sha256, module.rom_sha256, 32);
    d.patched_sha256_given = 1;
    d.boot_policy.poke_count = 1;
    // Bank $7E begins with work RAM, so this address is offset 0x40 there, the one read after the
    // run.
    d.boot_policy.pokes[0] = {0x7E0040, 0x5A, {}};
    ASSERT_NE(snes_variant_register_declared(&d), nullptr);

    const std::string saves = dir + "/saves";
    RtlSetSaveRoot(saves.c_str());
    uint8_t* image = nullptr;
    uint64_t length = 0;
    int owned = 0;
    char message[160];
    PlatformDiagCapture diag;
    ASSERT_EQ(snes_variant_prepare("hack", 2, reinterpret_cast<const uint8_t*>(source.data()), source.size(),
                                   &image, &length, &owned, message, sizeof message),
              1)
        << message;
    ASSERT_EQ(owned, 1);
    // Copied before the buffer is freed, since the boot below needs the bytes again.
    const std::string booted(reinterpret_cast<char*>(image), length);
    std::free(image);
    EXPECT_EQ(booted, patched);

    ASSERT_TRUE(boot_image(booted, false, g_rtl_game_info));
    // The title is the variant's id, filled in because no display name was declared.
    EXPECT_STREQ(g_rtl_game_info->title, "hack");
    run(3);
    // An ASSERT, because the two values below prove nothing if the guest has not got through its
    // set-up.
    ASSERT_EQ(wram(0x1F), 0xA5) << "the guest finished its set-up";
    EXPECT_EQ(wram(0x30), 0x22) << "the patched constant";
    // Found after several frames, so the poke was applied to the running machine and outlived the
    // guest's set-up.
    EXPECT_EQ(wram(0x40), 0x5A) << "the boot poke";
    EXPECT_TRUE(std::filesystem::is_directory(saves + "/variants/hack-saves/p2"));
    EXPECT_EQ(pellory_test_read_file(saves + "/variants/last-selection.txt"), "hack\n2\n");
}

}  // namespace
