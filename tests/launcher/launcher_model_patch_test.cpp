// Guards the patched-ROM cache and the MSU-1 copy against patching a ROM that did not verify,
// naming the cache wrongly, refusing a right digest for its letter case, claiming a checksum was
// checked for a patch that carries none, losing the previous cache or leaving a part-written file
// when a write fails, and reporting success for a copy that was not written or not chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file_limit.h"
#include "launcher/launcher_checksum.h"
#include "launcher/launcher_model.h"
#include "platform/platform_diag.h"
#include "shell/bps_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// The tests compare these texts whole with the model's rom_patch_status, so rewording a message in
// the model means changing it here too. The status also tells one kind of refusal from another,
// since each refusal returns the same 0.
constexpr const char kPrepared[] = "Patch prepared and checksum-verified.";
constexpr const char kPreparedUnchecked[] = "Patch prepared; an IPS patch carries no checksum to verify.";
constexpr const char kUnverified[] = "The source ROM must verify before applying a patch.";
constexpr const char kUnavailable[] = "Patch file or cache directory is unavailable.";
constexpr const char kUnreadable[] = "Could not read the source ROM or patch file.";
constexpr const char kRejected[] = "Patch rejected: wrong source, invalid data, or checksum failure.";
constexpr const char kWrongRelease[] = "This executable was built for a different patch release.";
constexpr const char kTooLong[] = "The patched-ROM cache path is too long.";
constexpr const char kWriteFailed[] = "Could not write the patched-ROM cache.";
constexpr const char kPublishFailed[] = "Could not publish the patched-ROM cache.";

// Creates the parent folders first, so a test can name a path in a folder that does not exist yet,
// and replaces any earlier content. The ASSERT macros return only from this helper: after a
// failure here the calling test still runs on.
void put(const std::string& path, const Bytes& data) {
    fs::create_directories(fs::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    // An empty vector may give a null data pointer, so the write is skipped and an empty file
    // remains.
    if (!data.empty()) {
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    }
    std::fclose(f);
}

// The copy goes by the string's length, so zero bytes inside a ROM or patch are kept.
Bytes get(const std::string& path) {
    const std::string text = pellory_test_read_file(path);
    return Bytes(text.begin(), text.end());
}

// The hex buffer holds the 40 digits of a 20-byte digest and the terminating zero.
std::string sha1_of(const Bytes& data) {
    uint8_t digest[20];
    char hex[41];
    vantrelui_sha1_compute(data.data(), data.size(), digest);
    vantrelui_sha1_hex(digest, hex);
    return hex;
}

std::string upper(std::string text) {
    // The cast to unsigned char matters because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// An IPS patch of one record: `data` at `offset`; `wide` gives the IPS32 form (a 32-bit offset,
// "EEOF" at the end).
Bytes ips(uint32_t offset, const std::string& data, bool wide = false) {
    // The data must be 1 to 65535 bytes long: the length field has two bytes, and a zero length
    // marks a run-length record in IPS. In the narrow form only the low 24 bits of the offset are
    // written.
    const std::string magic = wide ? "IPS32" : "PATCH";
    const std::string end = wide ? "EEOF" : "EOF";
    Bytes p(magic.begin(), magic.end());
    // Writes the offset with its highest byte first: 0x100 becomes 00 01 00 in the narrow form and
    // 00 00 01 00 in the wide one.
    for (int shift = wide ? 24 : 16; shift >= 0; shift -= 8)
        p.push_back(static_cast<uint8_t>(offset >> shift));
    // The length is also written high byte first, so the five bytes of "HELLO" give 00 05.
    p.push_back(static_cast<uint8_t>(data.size() >> 8));
    p.push_back(static_cast<uint8_t>(data.size()));
    p.insert(p.end(), data.begin(), data.end());
    p.insert(p.end(), end.begin(), end.end());
    return p;
}

// The same change as a BPS patch, with the CRC-32 of `rom`, of the result and of itself.
Bytes bps(const Bytes& rom, uint32_t offset, const std::string& data) {
    // The result keeps the ROM's size, so offset plus data length must not pass its end. Beyond
    // that the copy would write outside the vector and the last length below would wrap round.
    Bytes target = rom;
    std::copy(data.begin(), data.end(), target.begin() + offset);
    bps_fixture::BpsWriter w;
    w.header(rom.size(), target.size());
    // Three actions cover the whole target without a gap. For "HELLO" at 0x100 in a 65536-byte ROM
    // they are 256 bytes from the source, 5 from the patch and 65275 from the source again.
    w.source_read(offset);
    w.target_read(data);
    w.source_read(rom.size() - offset - data.size());
    return w.finish(rom, target);
}

// Works out the expected result without the code under test. The ROM is taken by value, so the
// caller's bytes stay as they were.
Bytes apply_ips(Bytes rom, uint32_t offset, const std::string& data) {
    std::copy(data.begin(), data.end(), rom.begin() + offset);
    return rom;
}

// Names of the entries of a folder, sorted.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    // A missing folder gives an empty list, just as an empty folder does, so a check for no
    // entries holds in both cases.
    if (!fs::is_directory(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// A 64 KiB ROM the host declares by CRC-32 and SHA-1, a one-record IPS patch, and a cache folder.
class LauncherModelPatch : public ::testing::Test {
   protected:
    // The order counts: the ROM bytes come before their digest, the digest before the pointer to
    // its text, and make_model last because it reads all of these and the ROM file.
    void SetUp() override {
        m_root = pellory_test_temp_dir("lmpatch");
        m_rom_path = m_root + "/roms/game.sfc";
        m_patch_path = m_root + "/patches/fix.ips";
        m_cache = m_root + "/cache";
        m_rom.resize(64 * 1024);
        // The fixed seed gives the same ROM in each run, since the standard defines the output of
        // this generator exactly.
        std::mt19937 rng(5);
        for (uint8_t& b : m_rom) b = static_cast<uint8_t>(rng());
        put(m_rom_path, m_rom);
        put(m_patch_path, ips(0x100, "HELLO"));
        fs::create_directories(m_cache);
        m_rom_sha1 = sha1_of(m_rom);
        // Points into m_rom_sha1, which must not be changed after this.
        m_sha1_list[0] = m_rom_sha1.c_str();
        m_expected = apply_ips(m_rom, 0x100, "HELLO");
        m_model = make_model();
    }

    // Builds a model whose host declares the right CRC-32 and SHA-1, with the patch chosen and
    // enabled. The digest list and cache folder are held as pointers into the fixture, so a test
    // that swaps in its own text must keep that text alive as long as the model is used.
    std::unique_ptr<LauncherModel> make_model() {
        auto m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfileSnes;
        m->disc_selected = -1;
        m->sidecars_by_host = 1;
        m->expected_crc32 = vantrelui_crc32_compute(m_rom.data(), m_rom.size());
        m->expected_crc32_known = 1;
        m->expected_sha1 = m_sha1_list;
        m->expected_sha1_count = 1;
        m->rom_patches_allowed = 1;
        m->patch_cache_dir = m_cache.c_str();
        m->settings.rom_patch_enabled = 1;
        std::snprintf(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, "%s",
                      m_patch_path.c_str());
        // Comes after the expected digests are set, because choosing the ROM is what checks it
        // against them. A test that changes those digests later has to choose the ROM again to get
        // a new verdict.
        launcher_model_set_rom(m.get(), m_rom_path.c_str());
        return m;
    }

    // The name joins the ROM's digest and the patch's digest. The patch file is read on each call,
    // so the result follows its present content and has to be asked for after the patch is in
    // place.
    std::string cache_file() const {
        return m_cache + "/" + m_rom_sha1 + "-" + sha1_of(get(m_patch_path)) + ".sfc";
    }

    // The strings are declared before m_model, so the model, destroyed first, never outlives the
    // text it points to.
    std::string m_root, m_rom_path, m_patch_path, m_cache, m_rom_sha1;
    const char* m_sha1_list[1] = {};
    Bytes m_rom, m_expected;
    std::unique_ptr<LauncherModel> m_model;
};

// ---- cache names ---------------------------------------------------------------------------------

TEST(LauncherPatchCacheName, NamesFromDigestsAndExtension) {
    // Different letters for the two digests show up a swap of ROM and patch in the name.
    const std::string a(40, 'a');
    const std::string b(40, 'b');
    const std::string ab = a + "-" + b;
    struct Case {
        const char* dir;
        const char* rom;
        std::string expected;  // empty: refused
    } const cases[] = {
        {"/c", "/r/game.sfc", "/c/" + ab + ".sfc"},
        {"/c/", "/r/game.sfc", "/c/" + ab + ".sfc"},
        {"C:\\cache\\", "C:\\roms\\Game.SMC", "C:\\cache\\" + ab + ".SMC"},
        {"/c", "/r/game", "/c/" + ab + ".rom"},
        {"/c", "/r.d/game", "/c/" + ab + ".rom"},
        {"/c", "/r/game.abcdefghijk", "/c/" + ab + ".abcdefghijk"},  // 12 with the dot
        {"/c", "/r/game.abcdefghijkl", "/c/" + ab + ".rom"},         // 13
        {"/c", "", "/c/" + ab + ".rom"},
        {"", "/r/game.sfc", ""},
        {nullptr, "/r/game.sfc", ""},
    };
    // The cases cover a folder with and without a closing separator of either kind, and an
    // extension that is kept with its letter case. An extension that is absent or longer than 12
    // characters with its dot becomes ".rom", and a dot in a folder name does not count as one.
    for (const Case& c : cases) {
        // The buffer starts with old text, so the refused cases also prove that a refusal empties
        // it.
        char out[LAUNCHER_PATH_BYTES] = "stale";
        EXPECT_EQ(lm_patch_cache_path(c.dir, a.c_str(), b.c_str(), c.rom, out, sizeof out),
                  !c.expected.empty())
            << (c.dir ? c.dir : "(null)") << " " << c.rom;
        EXPECT_EQ(std::string(out), c.expected) << (c.dir ? c.dir : "(null)") << " " << c.rom;
    }

    // 511 characters fit the model's path; 512 do not.
    for (size_t length : {511u, 512u}) {
        // For 511 the folder is a slash and 424 letters, 425 characters in all. The separator, the
        // 81 characters of digest text and ".sfc" add 86, which makes exactly 511; the second
        // round has one letter more.
        const std::string dir = "/" + std::string(length - 1 - 86, 'd');  // "/" + 81 digest text + ".sfc"
        char out[LAUNCHER_PATH_BYTES];
        const int ok = lm_patch_cache_path(dir.c_str(), a.c_str(), b.c_str(), "g.sfc", out, sizeof out);
        EXPECT_EQ(ok, length == 511 ? 1 : 0) << length;
        if (ok) {
            EXPECT_EQ(std::strlen(out), 511u);
        }
    }
}

// ---- preparing the cache ---------------------------------------------------------------------------

TEST_F(LauncherModelPatch, PlayWritesTheVerifiedCacheAndReplacesItNextTime) {
    LauncherModel& m = *m_model;
    // A ROM that did not verify would be refused below, so this stops the test early if the
    // fixture itself is at fault.
    ASSERT_TRUE(launcher_model_rom_verified(&m));
    ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1);
    EXPECT_STREQ(m.rom_patch_status, kPreparedUnchecked);
    const std::string cache = cache_file();
    EXPECT_STREQ(m.patched_rom_path, cache.c_str());
    // The path handed on for play has to move from the ROM to the cache as soon as the patch is
    // prepared.
    EXPECT_STREQ(launcher_model_effective_rom_path(&m), cache.c_str());
    EXPECT_EQ(get(cache), m_expected);
    EXPECT_STREQ(m.patched_sha1, sha1_of(m_expected).c_str());
    EXPECT_STREQ(m.settings.rom_patch_sha1, sha1_of(m_expected).c_str());
    // Eight digits and the terminating zero; the %08x format keeps leading zeros, so the text
    // always has full length.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", vantrelui_crc32_compute(m_expected.data(), m_expected.size()));
    EXPECT_STREQ(m.settings.rom_patch_crc, crc);
    EXPECT_STREQ(m.settings.rom_patch_source, m_rom_path.c_str());
    EXPECT_EQ(get(m_rom_path), m_rom);  // the user's ROM is never written
    // One entry alone shows that no temporary file stays beside the cache.
    EXPECT_EQ(entries(m_cache), std::vector<std::string>{fs::path(cache).filename().string()});

    // A damaged cache from an earlier run is replaced whole by the next PLAY.
    put(cache, Bytes{1, 2, 3});
    // The three-byte file bears the right name, so a cache accepted for its name alone would fail
    // the next check.
    ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1);
    EXPECT_EQ(get(cache), m_expected);
    EXPECT_EQ(entries(m_cache).size(), 1u);
}

// Each of the two switches is enough to turn patching off: the first round has the patch enabled
// but not allowed by the host, the second has it allowed but not enabled. Both count as success,
// because there is nothing to prepare.
TEST_F(LauncherModelPatch, WithoutAPatchTheRomItselfPlays) {
    for (int allowed : {0, 1}) {
        auto m = make_model();
        m->rom_patches_allowed = static_cast<uint8_t>(allowed);
        m->settings.rom_patch_enabled = allowed ? 0 : 1;
        // Old results are planted first. If they survived, the launcher would play an earlier
        // cache, or the settings would describe a patch that is not in use.
        std::strcpy(m->patched_rom_path, "/stale/cache.sfc");
        std::strcpy(m->settings.rom_patch_sha1, "stale");
        std::strcpy(m->settings.rom_patch_crc, "stale");
        EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 1);
        EXPECT_STREQ(m->patched_rom_path, "");
        EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), m_rom_path.c_str());
        EXPECT_STREQ(m->settings.rom_patch_source, m_rom_path.c_str());
        EXPECT_STREQ(m->settings.rom_patch_sha1, "");
        EXPECT_STREQ(m->settings.rom_patch_crc, "");
    }
    EXPECT_TRUE(entries(m_cache).empty());
    // No model also means no patch to prepare, so the answer is 1 and not a failure.
    EXPECT_EQ(launcher_model_prepare_rom_patch(nullptr), 1);
}

// An IPS patch was said to be "checksum-verified", though the format carries no checksum: only a
// BPS patch (its three CRC-32 values) or the release's digest of the result checks anything.
TEST_F(LauncherModelPatch, TheStatusClaimsAChecksumOnlyWhereOneWasChecked) {
    const std::string result_digest = sha1_of(m_expected);
    struct Case {
        const char* what;
        Bytes patch;
        bool release_digest;  // the host names the result's SHA-1
        const char* status;
    } const cases[] = {
        {"IPS", ips(0x100, "HELLO"), false, kPreparedUnchecked},
        {"IPS32", ips(0x100, "HELLO", true), false, kPreparedUnchecked},
        {"BPS", bps(m_rom, 0x100, "HELLO"), false, kPrepared},
        {"IPS with the release's digest", ips(0x100, "HELLO"), true, kPrepared},
        {"IPS32 with the release's digest", ips(0x100, "HELLO", true), true, kPrepared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each format goes into the same file, whose name ends in ".ips". The BPS case thus passes
        // only if the format is told from the content and not from the extension.
        put(m_patch_path, c.patch);
        auto m = make_model();
        // The digest text is declared outside the loop and so outlives each model that points to
        // it.
        if (c.release_digest) m->expected_patched_sha1 = result_digest.c_str();
        ASSERT_EQ(launcher_model_prepare_rom_patch(m.get()), 1) << m->rom_patch_status;
        EXPECT_STREQ(m->rom_patch_status, c.status);
        EXPECT_EQ(get(m->patched_rom_path), m_expected);
    }
}

TEST_F(LauncherModelPatch, UpperCaseExpectedDigestMatches) {
    // The model's own digest text is compared elsewhere with the unchanged output of sha1_of, so
    // this upper-case form forces a comparison that ignores letter case. An exact one would refuse
    // the patch as another release.
    const std::string digest = upper(sha1_of(m_expected));
    m_model->expected_patched_sha1 = digest.c_str();
    EXPECT_EQ(launcher_model_prepare_rom_patch(m_model.get()), 1);
    EXPECT_STREQ(m_model->rom_patch_status, kPrepared);
}

TEST_F(LauncherModelPatch, RefusalsLeaveNoCacheAndPlayTheRomNot) {
    // With the 86 characters of separator and file name, 440 letters alone already pass 511. The
    // folder is never created, so the expected status also shows that the length is checked before
    // any write is tried.
    const std::string long_dir = m_root + "/" + std::string(440, 'x');
    const std::string file_as_dir = m_root + "/plain-file";
    put(file_as_dir, Bytes{0});
    // The digest of the unpatched ROM has the right form but cannot match the patched result.
    const std::string wrong = sha1_of(m_rom);
    // A lambda without captures converts to a plain function pointer, so what a case needs from
    // the fixture travels in arg. The string lives in the table, which outlives the models that
    // keep a pointer to it.
    struct Case {
        const char* name;
        void (*prepare)(LauncherModel&, const std::string& arg);
        std::string arg;
        const char* status;
    } const cases[] = {
        {"ROM that did not verify",
         [](LauncherModel& m, const std::string&) {
             // One flipped bit makes the declared CRC-32 wrong; the ROM is then chosen again so
             // that the new value is used. The path passed in is the model's own rom_path, which
             // the call has to accept.
             m.expected_crc32 ^= 1;
             launcher_model_set_rom(&m, m.rom_path);
         },
         "", kUnverified},
        {"CRC-only host: no SHA-1 computed",
         [](LauncherModel& m, const std::string&) {
             // The CRC-32 still matches here, but the cache name begins with the ROM's SHA-1, and
             // the patch is refused without one.
             m.expected_sha1 = nullptr;
             m.expected_sha1_count = 0;
             launcher_model_set_rom(&m, m.rom_path);
         },
         "", kUnverified},
        {"host declares no digest",
         [](LauncherModel& m, const std::string&) {
             // The ROM is not chosen again in this case, so it had verified when the model was
             // made. The refusal has to come from the declared digests as they stand when the
             // patch is prepared.
             m.expected_crc32_known = 0;
             m.expected_sha1 = nullptr;
             m.expected_sha1_count = 0;
         },
         "", kUnverified},
        {"no ROM", [](LauncherModel& m, const std::string&) { launcher_model_set_rom(&m, nullptr); }, "",
         kUnverified},
        {"no patch path", [](LauncherModel& m, const std::string&) { m.settings.rom_patch_path[0] = '\0'; },
         "", kUnavailable},
        {"no cache folder", [](LauncherModel& m, const std::string&) { m.patch_cache_dir = ""; }, "",
         kUnavailable},
        {"null cache folder", [](LauncherModel& m, const std::string&) { m.patch_cache_dir = nullptr; }, "",
         kUnavailable},
        {"missing patch",
         [](LauncherModel& m, const std::string& a) {
             std::snprintf(m.settings.rom_patch_path, sizeof m.settings.rom_patch_path, "%s", a.c_str());
         },
         m_root + "/patches/none.ips", kUnreadable},
        {"ROM gone since the pick", [](LauncherModel& m, const std::string&) { fs::remove(m.rom_path); }, "",
         kUnreadable},
        {"patch for another ROM (BPS source check)",
         [](LauncherModel& m, const std::string& a) {
             const Bytes bps = {'B', 'P', 'S', '1', 0x81, 0x81, 0x80, 0x80, 0, 0,
                                0,   0,   0,   0,   0,    0,    0,    0,    0, 0};
             put(a, bps);
             std::snprintf(m.settings.rom_patch_path, sizeof m.settings.rom_patch_path, "%s", a.c_str());
         },
         m_root + "/patches/other.bps", kRejected},
        {"not a patch",
         [](LauncherModel& m, const std::string& a) {
             put(a, Bytes{'n', 'o', 'p', 'e'});
             std::snprintf(m.settings.rom_patch_path, sizeof m.settings.rom_patch_path, "%s", a.c_str());
         },
         m_root + "/patches/nope.ips", kRejected},
        {"another patch release",
         [](LauncherModel& m, const std::string& a) { m.expected_patched_sha1 = a.c_str(); }, wrong,
         kWrongRelease},
        {"missing cache folder",
         [](LauncherModel& m, const std::string& a) { m.patch_cache_dir = a.c_str(); },
         m_root + "/no/such/folder", kWriteFailed},
        {"cache folder is a file",
         [](LauncherModel& m, const std::string& a) { m.patch_cache_dir = a.c_str(); }, file_as_dir,
         kWriteFailed},
        {"cache path past 511 characters",
         [](LauncherModel& m, const std::string& a) { m.patch_cache_dir = a.c_str(); }, long_dir, kTooLong},
    };
    for (const Case& c : cases) {
        // One case deletes the ROM, so it is written afresh before each model is made.
        put(m_rom_path, m_rom);
        auto m = make_model();
        c.prepare(*m, c.arg);
        EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 0) << c.name;
        EXPECT_STREQ(m->rom_patch_status, c.status) << c.name;
        // A path left here after a refusal could send the launcher to a cache that does not exist
        // or was not checked.
        EXPECT_STREQ(m->patched_rom_path, "") << c.name;
        EXPECT_TRUE(entries(m_cache).empty()) << c.name;
    }
    EXPECT_FALSE(fs::exists(m_root + "/no")) << "a missing cache folder is not created";
}

// Covers a disk that fills while a good cache exists. The player keeps the earlier file whole,
// because the new one takes its name only after it is complete.
TEST_F(LauncherModelPatch, FailedWriteKeepsThePreviousCache) {
    LauncherModel& m = *m_model;
    ASSERT_EQ(launcher_model_prepare_rom_patch(&m), 1);
    const std::string cache = cache_file();
    // Written straight to its name, the new cache would cut the previous one short.
    const Bytes previous = get(cache);
    {
        // The ROM has 65536 bytes, so a limit of 4096 stops the write partway. The inner block
        // ends the limit before the checks that follow.
        ScopedFileSizeLimit limit(4096);
        // Without a working limit the write would succeed, and the test would say nothing about
        // failure.
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(launcher_model_prepare_rom_patch(&m), 0);
    }
    EXPECT_STREQ(m.rom_patch_status, kWriteFailed);
    EXPECT_EQ(get(cache), previous);
    // The single name left is the previous cache, so the part-written file has been removed.
    EXPECT_EQ(entries(m_cache), std::vector<std::string>{fs::path(cache).filename().string()});
}

TEST_F(LauncherModelPatch, FailedPublishRemovesTheTemporary) {
    // A folder holding a file stands at the cache's name: the rename over it fails.
    const std::string cache = cache_file();
    // Writing this file creates a folder with the cache's exact name. It must not be empty, as
    // some systems let a rename replace an empty folder.
    put(cache + "/keep", Bytes{7});
    EXPECT_EQ(launcher_model_prepare_rom_patch(m_model.get()), 0);
    EXPECT_STREQ(m_model->rom_patch_status, kPublishFailed);
    EXPECT_STREQ(m_model->patched_rom_path, "");
    EXPECT_EQ(get(cache + "/keep"), Bytes{7});
    // The one entry is the blocking folder itself; the finished temporary beside it has been taken
    // away.
    EXPECT_EQ(entries(m_cache), std::vector<std::string>{fs::path(cache).filename().string()});
}

// ---- the patch choice ------------------------------------------------------------------------------

TEST_F(LauncherModelPatch, ChoosingTogglingAndClearingThePatch) {
    LauncherModel& m = *m_model;
    LauncherSettings& s = m.settings;
    // Plants results of an earlier patch, so that each later call shows which of them it clears
    // and which it leaves.
    auto stale = [&] {
        std::strcpy(m.patched_rom_path, "/c/old.sfc");
        std::strcpy(m.patched_sha1, "old");
        std::strcpy(m.rom_patch_status, "old");
    };

    stale();
    // The file does not exist: choosing records the path and enables the patch without opening it.
    // Old results go at once, since they belong to the earlier choice.
    launcher_model_set_rom_patch(&m, "/p/new.bps");
    EXPECT_STREQ(s.rom_patch_path, "/p/new.bps");
    EXPECT_EQ(s.rom_patch_enabled, 1);
    EXPECT_STREQ(m.patched_rom_path, "");
    EXPECT_STREQ(m.patched_sha1, "");
    EXPECT_STREQ(m.rom_patch_status, "");

    const std::string long_path(700, 'p');
    // A path that is too long is cut to 511 characters, not refused.
    launcher_model_set_rom_patch(&m, long_path.c_str());
    EXPECT_EQ(std::strlen(s.rom_patch_path), 511u);

    stale();
    // The prepared path is dropped on a toggle, so switching back on needs a new preparation
    // before the cache is played.
    launcher_model_toggle_rom_patch(&m);
    EXPECT_EQ(s.rom_patch_enabled, 0);
    EXPECT_STREQ(m.patched_rom_path, "");
    EXPECT_STREQ(m.rom_patch_status, "old");  // a toggle leaves the status alone
    launcher_model_toggle_rom_patch(&m);
    EXPECT_EQ(s.rom_patch_enabled, 1);

    // A null path means no patch, and it also turns the patch off.
    launcher_model_set_rom_patch(&m, nullptr);
    EXPECT_STREQ(s.rom_patch_path, "");
    EXPECT_EQ(s.rom_patch_enabled, 0);
    // Enabled without a path is set by hand here, because the calls above do not lead to it. The
    // toggle has to end with the patch off and a message, whichever way it started.
    s.rom_patch_enabled = 1;
    launcher_model_toggle_rom_patch(&m);
    EXPECT_EQ(s.rom_patch_enabled, 0);
    EXPECT_STREQ(m.rom_patch_status, "Select a patch file first.");

    launcher_model_set_rom_patch(&m, "/p/new.bps");
    // These three fields record the last prepared patch in the settings. Clearing must wipe them
    // along with the choice, or they would describe a patch that is gone.
    std::strcpy(s.rom_patch_source, "/r/game.sfc");
    std::strcpy(s.rom_patch_sha1, "abc");
    std::strcpy(s.rom_patch_crc, "12345678");
    stale();
    launcher_model_clear_rom_patch(&m);
    EXPECT_EQ(s.rom_patch_enabled, 0);
    for (const char* text : {s.rom_patch_path, s.rom_patch_source, s.rom_patch_sha1, s.rom_patch_crc,
                             m.patched_rom_path, m.patched_sha1, m.rom_patch_status})
        EXPECT_STREQ(text, "");

    // A host that allows no patches keeps the choice as it is.
    m.rom_patches_allowed = 0;
    // The path is empty at this point and stays so. The empty status afterwards shows that the
    // toggle did not even ask for a patch file.
    launcher_model_set_rom_patch(&m, "/p/new.bps");
    launcher_model_toggle_rom_patch(&m);
    EXPECT_STREQ(s.rom_patch_path, "");
    EXPECT_EQ(s.rom_patch_enabled, 0);
    EXPECT_STREQ(m.rom_patch_status, "");
    // A null model must be ignored by all three calls; returning without a crash is the whole
    // check.
    launcher_model_set_rom_patch(nullptr, "/p/x.ips");
    launcher_model_toggle_rom_patch(nullptr);
    launcher_model_clear_rom_patch(nullptr);
}

// ---- MSU-1 -------------------------------------------------------------------------------------------

class LauncherModelMsu1 : public LauncherModelPatch {
   protected:
    // A model offered the MSU-1 patch for the ROM at `rom_path`.
    std::unique_ptr<LauncherModel> offered(const std::string& rom_path) {
        put(rom_path, m_rom);
        auto m = make_model();
        m->msu1_supported = 1;
        m->msu1_patch_path = m_msu1_patch.c_str();
        launcher_model_set_rom(m.get(), rom_path.c_str());
        // EXPECT is used because ASSERT cannot return from a function that gives back a value.
        EXPECT_EQ(m->msu1_patch_offer, 1) << rom_path;
        return m;
    }
    void SetUp() override {
        // Has to run first, because it creates m_root, from which the patch path is built.
        LauncherModelPatch::SetUp();
        m_msu1_patch = m_root + "/msu1.ips";
        put(m_msu1_patch, ips(0x7FC0, "MSU-1 ROM"));
    }
    std::string m_msu1_patch;
};

TEST_F(LauncherModelMsu1, CopyBesideTheRomIsChosen) {
    // The ".msu1" part goes before the extension, or at the end when there is none. In the last
    // case the dot belongs to the folder and must not be taken for an extension.
    struct Case {
        std::string rom, copy;
    } const cases[] = {
        {m_root + "/roms/game.sfc", m_root + "/roms/game.msu1.sfc"},
        {m_root + "/roms/game", m_root + "/roms/game.msu1"},
        {m_root + "/roms.d/game", m_root + "/roms.d/game.msu1"},
    };
    for (const Case& c : cases) {
        auto m = offered(c.rom);
        // Capture starts after the offer is set up, so only what applying the patch logs is
        // counted.
        PlatformDiagCapture diag;
        launcher_model_apply_msu1_patch(m.get());
        EXPECT_EQ(get(c.copy), apply_ips(m_rom, 0x7FC0, "MSU-1 ROM")) << c.copy;
        EXPECT_EQ(get(c.rom), m_rom) << c.rom;
        // The copy becomes the chosen ROM while the original stays unchanged on disk. The offer
        // closes with it, so the patched copy is not offered the same patch again.
        EXPECT_STREQ(m->rom_path, c.copy.c_str());
        EXPECT_EQ(m->msu1_patch_applied, 1);
        EXPECT_EQ(m->msu1_patch_offer, 0);
        EXPECT_EQ(diag.count_containing(("launcher: wrote MSU-1 patched ROM: " + c.copy).c_str()), 1u);
        // Searching backwards from position 0 can match only at the start, which makes this a test
        // for the prefix.
        for (const std::string& name : entries(fs::path(c.copy).parent_path().string()))
            EXPECT_EQ(name.rfind(".pellory-tmp", 0), std::string::npos) << "a temporary left: " << name;
    }
}

TEST_F(LauncherModelMsu1, SkipClosesTheOfferForThisChoice) {
    auto m = offered(m_rom_path);
    launcher_model_skip_msu1_patch(m.get());
    EXPECT_EQ(m->msu1_patch_offer, 0);
    // The flag is set although no copy was made: it says that the question is settled for this
    // ROM, not that a patched file exists.
    EXPECT_EQ(m->msu1_patch_applied, 1);
    // Choosing the same ROM again must not bring back an offer the user has declined.
    launcher_model_set_rom(m.get(), m_rom_path.c_str());
    EXPECT_EQ(m->msu1_patch_offer, 0);
    launcher_model_apply_msu1_patch(m.get());  // no offer: nothing written
    EXPECT_STREQ(m->rom_path, m_rom_path.c_str());
    EXPECT_FALSE(fs::exists(m_root + "/roms/game.msu1.sfc"));
    launcher_model_skip_msu1_patch(nullptr);
    launcher_model_apply_msu1_patch(nullptr);

    // Another ROM is another choice: the offer comes again (it used to stay away for the rest of
    // the launcher's run), and declining it holds for that ROM only.
    const std::string other = m_root + "/roms/other.sfc";
    put(other, m_rom);
    launcher_model_set_rom(m.get(), other.c_str());
    EXPECT_EQ(m->msu1_patch_offer, 1);
    EXPECT_EQ(m->msu1_patch_applied, 0);
    launcher_model_skip_msu1_patch(m.get());
    launcher_model_set_rom(m.get(), other.c_str());
    EXPECT_EQ(m->msu1_patch_offer, 0);
    // The first ROM was declined earlier, yet it is offered again. Choosing a different ROM in
    // between forgets the refusal, so refusals do not add up over a run.
    launcher_model_set_rom(m.get(), m_rom_path.c_str());
    EXPECT_EQ(m->msu1_patch_offer, 1);
}

// A failed copy must leave the model as if nothing had been tried: the original ROM stays chosen
// and the offer stays open for another attempt.
TEST_F(LauncherModelMsu1, FailuresKeepTheChoiceAndLeaveNoFile) {
    const std::string copy = m_root + "/roms/game.msu1.sfc";
    struct Case {
        const char* name;
        int kind;  // 0 a patch that is not IPS, 1 a full disk, 2 a copy path too long to choose
        const char* line;
    } const cases[] = {
        {"bad patch", 0, "launcher: IPS patch failed ("},
        {"full disk", 1, "launcher: short write to "},
        {"long path", 2, "launcher: cannot write "},
    };
    for (const Case& c : cases) {
        // 509 characters fit the choice; with ".msu1" the copy's path does not. No folder or
        // file name passes the file system's 255.
        const std::string deep = m_root + "/" + std::string(200, 'f') + "/" + std::string(200, 'g') + "/";
        // The letters fill the path up to 509 characters with ".sfc"; adding ".msu1" gives 514,
        // past the 511 that fit. The two deep folders take 403 characters after m_root, so m_root
        // must stay under 102 or the letter count drops to nothing and then wraps.
        const std::string rom =
            c.kind == 2 ? deep + std::string(509 - deep.size() - 4, 'n') + ".sfc" : m_rom_path;
        auto m = offered(rom);
        // Takes off the four characters of ".sfc", which both forms of the ROM path end in.
        const std::string intended = rom.substr(0, rom.size() - 4) + ".msu1.sfc";
        // Replaced only after the offer is open, so the failure falls in applying the patch and
        // not in making the offer.
        if (c.kind == 0) put(m_msu1_patch, Bytes{'B', 'P', 'S', '1'});
        PlatformDiagCapture diag;
        {
            // Only the full-disk case gets a real limit. The others get 2 to the 40th bytes, far
            // above any file here; the size_t operand keeps the shift from overflowing an int.
            ScopedFileSizeLimit limit(c.kind == 1 ? 4096 : size_t{1} << 40);
            launcher_model_apply_msu1_patch(m.get());
        }
        EXPECT_EQ(diag.count_containing(c.line), 1u) << c.name;
        EXPECT_STREQ(m->rom_path, rom.c_str()) << c.name;
        EXPECT_EQ(m->msu1_patch_applied, 0) << c.name;
        EXPECT_EQ(m->msu1_patch_offer, 1) << c.name;
        EXPECT_FALSE(fs::exists(intended)) << c.name;
        for (const std::string& name : entries(fs::path(intended).parent_path().string()))
            EXPECT_EQ(name.rfind(".pellory-tmp", 0), std::string::npos) << c.name << ": " << name;
        // Puts the good patch back for the next case, which would otherwise fail for the reason of
        // the first one.
        put(m_msu1_patch, ips(0x7FC0, "MSU-1 ROM"));
        fs::remove(rom);
    }
    EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
