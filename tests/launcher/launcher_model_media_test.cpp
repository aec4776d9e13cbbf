// Guards media selection against verifying the wrong bytes (a copier or iNES header hashed, or
// a body cut at the wrong offset), accepting a ROM that matched nothing, reading past or
// holding whole a file that is empty, a folder or huge, mapping a pick onto the wrong disc of
// a set, and sibling-disc names built from the wrong number.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "launcher/launcher_checksum.h"
#include "launcher/launcher_model.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The default profile serves the cartridge tests; the SBI and disc tests pass kSystemProfileVod. A
// disc_selected of -1 means that no disc is current. The model keeps raw pointers to what the
// tests assign, such as disc_list and expected_sha256, so those arrays must live until its last
// use.
std::unique_ptr<LauncherModel> new_model(const LauncherSystemProfile* profile = &kSystemProfileSnes) {
    auto m = std::make_unique<LauncherModel>();
    m->profile = profile;
    m->disc_selected = -1;
    m->sidecars_by_host = 1;  // the sidecars go nowhere; the tests only look at the model
    return m;
}

// The seed fixes the content: std::mt19937 yields the same sequence on every platform, so a
// failing case can be repeated with the same bytes.
std::vector<uint8_t> random_bytes(size_t size, unsigned seed) {
    std::vector<uint8_t> v(size);
    std::mt19937 rng(seed);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// ASSERT macros need a function returning void, and a failure leaves only this helper: the calling
// test runs on with the failure recorded. Binary mode matters on Windows, where text mode would
// widen each newline and change both size and digests.
void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    fs::create_directories(fs::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    // An empty vector may hand out a null data pointer, so fwrite is skipped. The open above has
    // already created or emptied the file.
    if (!data.empty()) {
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    }
    std::fclose(f);
}

// One byte is enough for a file that exists and is not empty. The identity test relies on it: one
// byte shows as "0.00 MB (0 Mbit)", an empty file as "--".
void touch(const std::string& path) {
    write_file(path, {'x'});
}

// The forms follow what the model takes from the host: SHA-256 as 32 raw bytes, SHA-1 as text, 40
// hex digits and a terminator.
struct Digests {
    uint32_t crc;
    uint8_t sha256[32];
    char sha1[41];
};

// The reference: the one-shot digests over the body in memory.
Digests digests_of(const std::vector<uint8_t>& data, size_t offset) {
    Digests d{};
    // offset must not exceed the data size, or the unsigned subtraction below wraps to a huge
    // length. The 40 KiB iNES case has 40976 bytes and offset 16, which leaves 40960 to hash.
    const uint8_t* body = data.data() + offset;
    const size_t size = data.size() - offset;
    d.crc = vantrelui_crc32_compute(body, size);
    vantrelui_sha256_compute(body, size, d.sha256);
    uint8_t sha1[20];
    vantrelui_sha1_compute(body, size, sha1);
    vantrelui_sha1_hex(sha1, d.sha1);
    return d;
}

// The host declares the three digests of `d`.
struct Declared {
    // After apply the model points into this object: expected_sha256 at d.sha256, and
    // expected_sha1 at sha1_list, whose entry points at d.sha1. It must stay alive and in place
    // until the last pick made on that model.
    Digests d;
    const char* sha1_list[1];
    void apply(LauncherModel* m) {
        sha1_list[0] = d.sha1;
        m->expected_crc32 = d.crc;
        m->expected_crc32_known = 1;
        m->expected_sha256 = d.sha256;
        m->expected_sha256_count = 1;
        m->expected_sha1 = sha1_list;
        m->expected_sha1_count = 1;
    }
};

class LauncherMedia : public ::testing::Test {
   protected:
    void SetUp() override { m_dir = pellory_test_temp_dir("media"); }
    // The name may hold folders, which write_file creates. Only the path is built here, so a test
    // can also name a file that does not exist.
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

// In these cases the body starts at 16 after the iNES magic, and at 512 when there is no magic and
// the size leaves 512 over a multiple of 1024: 1049088 = 1024 * 1024 + 512 and 1536 = 1024 + 512,
// while 200000 leaves 320 and is hashed whole. Where both signs are present the magic wins.
// Sixteen bytes with the magic are hashed whole, since cutting the header would leave nothing.
TEST_F(LauncherMedia, VerifiesTheBodyAfterCopierAndInesHeaders) {
    struct Case {
        const char* name;
        size_t size;
        bool ines_magic;
        size_t body_offset;
    } const cases[] = {
        {"plain 1 MiB", 1048576, false, 0},
        {"copier header", 1049088, false, 512},
        {"iNES under a copier-sized file", 1049088, true, 16},
        {"iNES, 40 KiB body", 16 + 40960, true, 16},
        {"iNES magic alone in 16 bytes", 16, true, 0},
        {"partial last piece", 200000, false, 0},
        {"copier header on a small file", 1536, false, 512},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data = random_bytes(c.size, static_cast<unsigned>(c.size));
        // The magic goes in before the file is written and before the digests are taken, so the
        // 16-byte case, with offset 0, has it in its reference digests.
        if (c.ines_magic) std::memcpy(data.data(), "NES\x1A", 4);
        const std::string file = path("rom.bin");
        write_file(file, data);

        auto m = new_model();
        Declared declared{digests_of(data, c.body_offset), {}};
        declared.apply(m.get());
        launcher_model_set_rom(m.get(), file.c_str());
        EXPECT_TRUE(m->rom_crc_ok) << c.name;
        EXPECT_TRUE(m->rom_sha256_ok) << c.name;
        EXPECT_TRUE(m->rom_sha1_ok) << c.name;
        EXPECT_STREQ(m->rom_sha1_hex, declared.d.sha1) << c.name;
        EXPECT_EQ(launcher_model_rom_verified(m.get()), 1) << c.name;

        // The same file declared by its whole bytes no longer matches where a header is cut.
        if (c.body_offset != 0) {
            // Cases with offset 0 are left out because there the body and the file are the same
            // bytes. For the others a match here would mean that the header was hashed too, or
            // that several offsets were tried until one fitted.
            auto whole = new_model();
            Declared all{digests_of(data, 0), {}};
            all.apply(whole.get());
            launcher_model_set_rom(whole.get(), file.c_str());
            EXPECT_FALSE(whole->rom_crc_ok || whole->rom_sha256_ok || whole->rom_sha1_ok) << c.name;
            EXPECT_EQ(launcher_model_rom_verified(whole.get()), 0) << c.name;
        }
    }
}

TEST_F(LauncherMedia, SizeTextAndNamesOfEveryKindOfPick) {
    write_file(path("empty.sfc"), {});
    write_file(path("game.sfc"), random_bytes(1049088, 3));
    fs::create_directories(path("folder.sfc"));
    // A 4 GiB file picked by mistake: sparse, so the test costs no disk.
    const std::string huge = path("huge.iso");
    write_file(huge, {});
    // 4 * 2^30 = 4294967296 bytes is one more than a 32-bit size can hold; cut to 32 bits it would
    // read as 0.
    fs::resize_file(huge, uint64_t{4} << 30);

    const std::string long_name = std::string(200, 'n') + ".sfc";
    // selected tells only whether a path was given: an empty file, a missing one or a folder still
    // counts and shows its name, but has no size text. One MB is 1048576 bytes and 8 Mbit, so
    // 1049088 bytes give 1.0005, shown as 1.00. A backslash separates folders too, whatever the
    // platform. The name of 204 characters is cut to 127 for display.
    struct Case {
        std::string pick;
        int selected;
        std::string display;
        const char* size;
    } const cases[] = {
        {path("game.sfc"), 1, "game.sfc", "1.00 MB (8 Mbit)"},
        {path("empty.sfc"), 1, "empty.sfc", "--"},
        {path("missing.sfc"), 1, "missing.sfc", "--"},
        {path("folder.sfc"), 1, "folder.sfc", "--"},
        {huge, 1, "huge.iso", "4096.00 MB (32768 Mbit)"},
        {"C:\\games\\win.sfc", 1, "win.sfc", "--"},
        {"", 0, "(none)", "--"},
        {path(long_name), 1, long_name.substr(0, 127), "--"},
    };
    for (const Case& c : cases) {
        auto m = new_model();
        // A CRC-32 of 0 is what an empty body would give; it must not verify an empty file.
        m->expected_crc32_known = 1;
        m->expected_crc32 = 0;
        launcher_model_set_rom(m.get(), c.pick.c_str());
        EXPECT_EQ(m->rom_selected, c.selected) << c.pick;
        EXPECT_EQ(m->rom_display_name, c.display) << c.pick;
        EXPECT_STREQ(m->rom_size_text, c.size) << c.pick;
        EXPECT_FALSE(m->rom_crc_ok || m->rom_sha256_ok || m->rom_sha1_ok) << c.pick;
        EXPECT_EQ(launcher_model_rom_verified(m.get()), 0) << c.pick;
    }
    auto none = new_model();
    // A null pick acts like an empty one: nothing is selected, and rom_path is an empty string.
    launcher_model_set_rom(none.get(), nullptr);
    EXPECT_EQ(none->rom_selected, 0);
    EXPECT_STREQ(none->rom_path, "");
}

TEST_F(LauncherMedia, DeclaredDigestsDecideVerification) {
    // 4096 bytes are a whole multiple of 1024, so no copier header is cut and digests from offset
    // 0 are the right reference.
    const std::vector<uint8_t> data = random_bytes(4096, 9);
    const std::string file = path("rom.sfc");
    write_file(file, data);
    const Digests good = digests_of(data, 0);
    std::string upper = good.sha1;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Near misses by length: one is the good digest without its last digit, the other is the whole
    // digest and one digit more. A comparison over the shorter length alone would accept both.
    const std::string short39 = std::string(good.sha1).substr(0, 39);
    const std::string long41 = std::string(good.sha1) + "0";
    const uint8_t wrong_sha256[32] = {};
    const uint8_t two_sha256[64] = {};  // the second entry is replaced by the good digest below

    // The table spells out the rule: at least one digest must be declared, every declared kind
    // must match, and within a kind one matching entry is enough. So a good CRC-32 beside a wrong
    // SHA-1 gives 0, while a good SHA-1 listed after a malformed one gives 1.
    struct Case {
        const char* name;
        bool crc;
        uint32_t crc_value;
        int sha256s;  // 0 none, 1 the wrong one, 2 wrong then good
        std::vector<std::string> sha1s;
        int verified;
        bool sha1_ok;
    } const cases[] = {
        {"nothing declared", false, 0, 0, {}, 0, false},
        {"CRC-32 only", true, good.crc, 0, {}, 1, false},
        {"wrong CRC-32", true, good.crc ^ 1, 0, {}, 0, false},
        {"second SHA-256 of two", false, 0, 2, {}, 1, false},
        {"only a wrong SHA-256", false, 0, 1, {}, 0, false},
        {"upper-case SHA-1", false, 0, 0, {upper}, 1, true},
        {"39 characters", false, 0, 0, {short39}, 0, false},
        {"41 characters", false, 0, 0, {long41}, 0, false},
        {"one of two SHA-1s", false, 0, 0, {long41, good.sha1}, 1, true},
        {"CRC good, SHA-1 wrong", true, good.crc, 0, {short39}, 0, false},
    };
    for (const Case& c : cases) {
        auto m = new_model();
        m->expected_crc32_known = c.crc;
        m->expected_crc32 = c.crc_value;
        uint8_t sha256s[64];
        std::memcpy(sha256s, two_sha256, sizeof sha256s);
        // SHA-256 entries lie back to back, 32 bytes each, so the second starts at byte 32 and is
        // found only by stepping past the first.
        std::memcpy(sha256s + 32, good.sha256, 32);
        if (c.sha256s == 1) m->expected_sha256 = wrong_sha256;
        if (c.sha256s == 2) m->expected_sha256 = sha256s;
        m->expected_sha256_count = static_cast<uint64_t>(c.sha256s);
        std::vector<const char*> list;
        // The list borrows the text of the strings in cases, which outlive the loop.
        for (const std::string& s : c.sha1s) list.push_back(s.c_str());
        m->expected_sha1 = list.empty() ? nullptr : list.data();
        m->expected_sha1_count = list.size();
        launcher_model_set_rom(m.get(), file.c_str());
        EXPECT_EQ(launcher_model_rom_verified(m.get()), c.verified) << c.name;
        EXPECT_EQ(m->rom_sha1_ok, c.sha1_ok) << c.name;
        // SHA-1 is worked out only for a host that declared one.
        EXPECT_EQ(m->rom_sha1_hex[0] != '\0', !c.sha1s.empty()) << c.name;
    }
    EXPECT_EQ(launcher_model_rom_verified(nullptr), 0);
}

TEST_F(LauncherMedia, PickClearsThePatchedCopyAndSetsTheMsu1Offer) {
    const std::vector<uint8_t> data = random_bytes(2048, 4);
    write_file(path("a.sfc"), data);
    auto m = new_model();
    m->msu1_supported = 1;
    m->msu1_patch_path = "msu1.bps";
    m->expected_crc32_known = 1;
    m->expected_crc32 = digests_of(data, 0).crc;
    // The state left by an earlier patch run: while patched_rom_path is set, the effective path is
    // the patched copy and not the pick.
    std::snprintf(m->patched_rom_path, sizeof m->patched_rom_path, "%s", "/cache/patched.sfc");
    std::snprintf(m->patched_sha1, sizeof m->patched_sha1, "%s", "abc");
    EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), "/cache/patched.sfc");

    launcher_model_set_rom(m.get(), path("a.sfc").c_str());
    // The patched copy belongs to the previous ROM. If it survived a new pick, the effective path
    // would still name it.
    EXPECT_STREQ(m->patched_rom_path, "");
    EXPECT_STREQ(m->patched_sha1, "");
    EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), path("a.sfc").c_str());
    EXPECT_STREQ(launcher_model_rom_path(m.get()), path("a.sfc").c_str());
    // Every condition holds here: MSU-1 supported, a patch path, a matching CRC-32 and no patch
    // applied. The two picks below break one each.
    EXPECT_EQ(m->msu1_patch_offer, 1);

    // Not offered once applied, nor for a ROM that failed its CRC-32.
    m->msu1_patch_applied = 1;
    launcher_model_set_rom(m.get(), path("a.sfc").c_str());
    EXPECT_EQ(m->msu1_patch_offer, 0);
    m->msu1_patch_applied = 0;
    // The applied flag is cleared first, so the CRC-32, now one bit off, is the only reason left
    // to withhold the offer.
    m->expected_crc32 ^= 1;
    launcher_model_set_rom(m.get(), path("a.sfc").c_str());
    EXPECT_EQ(m->msu1_patch_offer, 0);
    EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");
}

TEST_F(LauncherMedia, PathThatDoesNotFitIsRefused) {
    // A cut path would name some other file: the pick is refused and the last one stays.
    write_file(path("a.sfc"), random_bytes(1024, 1));
    auto m = new_model();
    launcher_model_set_rom(m.get(), path("a.sfc").c_str());
    const std::string long_path = m_dir + "/" + std::string(600, 'p') + ".sfc";
    launcher_model_set_rom(m.get(), long_path.c_str());
    EXPECT_STREQ(m->rom_path, path("a.sfc").c_str());
    // Still the text of the first pick: 1024 bytes are 0.00098 MB, shown as 0.00. A refused pick
    // must not leave its own size beside the old path.
    EXPECT_STREQ(m->rom_size_text, "0.00 MB (0 Mbit)");
    // 511 characters and the terminator fill 512 bytes, the longest path taken. No such file has
    // to exist for the path to be accepted.
    const std::string fits = std::string(511, 'q');
    launcher_model_set_rom(m.get(), fits.c_str());
    EXPECT_STREQ(m->rom_path, fits.c_str());
}

// ---- SBI files -----------------------------------------------------------------------------

struct SbiHost {
    // answer is what the callback returns, nonzero for success. error is only a switch: any text
    // makes the callback fill its whole error buffer with 'e', and the text itself is not passed
    // on.
    int answer = 1;
    std::string out;
    std::string error;
    std::vector<std::string> calls;
};
// The callback has no argument for test state, so its settings and its call log live here. Each
// test assigns a fresh SbiHost before use; otherwise calls from earlier cases would be counted
// again.
SbiHost s_sbi;

int attach_sbi(const char* disc, const char* sbi, char* out, int out_capacity, char* error,
               int error_capacity) {
    s_sbi.calls.push_back(std::string(disc) + "|" + sbi);
    EXPECT_EQ(out_capacity, 512);
    EXPECT_EQ(error_capacity, 256);
    // The out buffer must arrive empty, so that a host returning success without writing a path
    // leaves an empty string behind.
    EXPECT_EQ(out[0], '\0');
    std::snprintf(out, static_cast<size_t>(out_capacity), "%s", s_sbi.out.c_str());
    // An error line longer than the buffer, unterminated: the model must still end it.
    if (!s_sbi.error.empty()) std::memset(error, 'e', static_cast<size_t>(error_capacity));
    return s_sbi.answer;
}

TEST_F(LauncherMedia, SbiPicksAttachToTheCurrentDisc) {
    const char* kNeedsDisc = "Select a supported disc first, then select its matching SBI file.";
    touch(path("game.cue"));
    touch(path("game+sbi.cue"));
    // The spellings .SBI, .Sbi and .sbi show that the extension is compared without case. Success
    // moves the pick to the path returned; an empty path or a refusal keeps the current disc. A
    // refusal also shows the host's text, here 255 characters because the last of the 256 bytes is
    // the terminator.
    struct Case {
        const char* name;
        bool media;
        bool callback;
        int answer;
        std::string out;
        std::string error;
        const char* sbi;
        std::string rom_after;
        std::string error_after;
    } const cases[] = {
        {"no media", false, true, 1, "", "", "x.SBI", "", kNeedsDisc},
        {"no callback", true, false, 1, "", "", "x.sbi", path("game.cue"), kNeedsDisc},
        {"attached", true, true, 1, path("game+sbi.cue"), "", "x.Sbi", path("game+sbi.cue"), ""},
        {"refused with text", true, true, 0, "", "bad", "x.sbi", path("game.cue"), std::string(255, 'e')},
        {"success without a path", true, true, 1, "", "", "x.sbi", path("game.cue"), ""},
        // The host answering with another SBI file does not send the model round again.
        {"answer is an SBI file", true, true, 1, path("y.sbi"), "", "x.sbi", path("y.sbi"), ""},
    };
    for (const Case& c : cases) {
        s_sbi = SbiHost{c.answer, c.out, c.error, {}};
        auto m = new_model(&kSystemProfileVod);
        if (c.callback) m->sbi_attach = attach_sbi;
        if (c.media) launcher_model_set_rom(m.get(), path("game.cue").c_str());
        launcher_model_set_rom(m.get(), c.sbi);
        EXPECT_STREQ(m->rom_path, c.rom_after.c_str()) << c.name;
        EXPECT_STREQ(m->job_error, c.error_after.c_str()) << c.name;
        if (c.media && c.callback) {
            // One call, with the disc that was current before the SBI pick. The case answered with
            // y.sbi would log a second one if the returned path were taken as another SBI pick.
            ASSERT_EQ(s_sbi.calls.size(), 1u) << c.name;
            EXPECT_EQ(s_sbi.calls[0], path("game.cue") + "|" + c.sbi) << c.name;
        }
    }
}

// ---- disc sets -----------------------------------------------------------------------------

TEST_F(LauncherMedia, PickSelectsTheDiscOfTheSet) {
    const std::string d1 = path("set/game (disc 1).bin");
    const std::string d2 = path("set/game (disc 2).bin");
    // An entry is number, label, path. Number 0 means the position counted from 1, so the second
    // entry is disc 2, while the third is disc 7 by its own number. settings.disc_index holds this
    // number, not the array position.
    const LauncherDiscEntry discs[] = {
        {0, nullptr, d1.c_str()}, {0, "Second", d2.c_str()}, {7, nullptr, nullptr}};
    // A pick with the stem of an entry selects that entry whatever its folder, extension or case:
    // "GAME (DISC 2).CUE" finds "game (disc 2).bin". A pick that fits no entry becomes the user
    // path of the current one.
    struct Case {
        const char* name;
        std::string pick;
        int selected;
        int disc_index;
        int stored_at;  // entry that keeps the pick as its user path, -1 none
    } const cases[] = {
        {"exact host path", d2, 1, 2, -1},
        {"stem in another case and folder", path("other/GAME (DISC 2).CUE"), 1, 2, -1},
        {"no match goes to the current entry", path("other/else.cue"), 0, 1, 0},
    };
    for (const Case& c : cases) {
        auto m = new_model(&kSystemProfileVod);
        m->disc_list = discs;
        m->disc_count = 3;
        m->disc_selected = 5;  // out of range: brought back to 0 first
        launcher_model_set_rom(m.get(), c.pick.c_str());
        EXPECT_EQ(m->disc_selected, c.selected) << c.name;
        EXPECT_EQ(m->settings.disc_index, c.disc_index) << c.name;
        for (int i = 0; i < 3; i++)
            EXPECT_STREQ(m->disc_paths[i], i == c.stored_at ? c.pick.c_str() : "")
                << c.name << " entry " << i;
    }

    // Selecting the third entry, which has no path at all, clears the media.
    auto m = new_model(&kSystemProfileVod);
    m->disc_list = discs;
    m->disc_count = 3;
    launcher_model_set_rom(m.get(), d1.c_str());
    launcher_model_select_disc(m.get(), 2);
    EXPECT_EQ(m->disc_selected, 2);
    EXPECT_EQ(m->rom_selected, 0);
    EXPECT_EQ(m->settings.disc_index, 7);
    // Index 3 is one past the last entry, so the call is ignored and the selection stays.
    launcher_model_select_disc(m.get(), 3);
    EXPECT_EQ(m->disc_selected, 2);

    // Without a table no disc is current.
    auto single = new_model(&kSystemProfileVod);
    single->disc_selected = 2;
    launcher_model_set_rom(single.get(), d1.c_str());
    // The leftover 2 must not survive, since there is no entry it could refer to.
    EXPECT_EQ(single->disc_selected, -1);
    EXPECT_EQ(single->settings.disc_index, 0);
}

TEST(LauncherMediaStem, FileNameWithoutItsLastExtension) {
    // The stem is the lower-cased text after the last slash or backslash, without its last
    // extension only: B.C.Cue gives b.c. A name whose only dot comes first is kept whole, and a
    // dot in a folder name does not count. A null stem marks the truncation case, 200 letters cut
    // to 127 for the 128-byte buffer.
    struct Case {
        std::string path;
        const char* stem;
    } const cases[] = {
        {"/a/B.C.Cue", "b.c"},
        {"C:\\G\\Game (Disc 2).BIN", "game (disc 2)"},
        {"/x/.hidden", ".hidden"},
        {"dir.x/name", "name"},
        {"/a/b/", ""},
        {"/" + std::string(200, 'N') + ".cue", nullptr},
    };
    for (const Case& c : cases) {
        char out[128];
        // A non-zero fill makes a missing terminator show up as extra 0x7F characters in the
        // comparison.
        std::memset(out, 0x7F, sizeof out);
        lm_path_stem(c.path.c_str(), out, sizeof out);
        EXPECT_STREQ(out, c.stem ? c.stem : std::string(127, 'n').c_str()) << c.path;
    }
}

TEST_F(LauncherMedia, DiscAccessors) {
    touch(path("one.cue"));
    const std::string one = path("one.cue");
    // Numbers of 0 or below fall back to the position counted from 1: -3 at index 3 gives 4, the
    // number entry 1 declares, so numbers may repeat. An empty label counts as none and is built
    // from the number.
    const LauncherDiscEntry discs[] = {
        {0, nullptr, one.c_str()}, {4, "", "C:\\x\\two.cue"}, {0, nullptr, nullptr}, {-3, "Bonus", nullptr}};
    auto m = new_model(&kSystemProfileVod);
    m->disc_list = discs;
    m->disc_count = 4;
    // The accessor below reports the last entry, 3, for a selection past the end.
    // launcher_model_set_rom treats such a value differently and starts from entry 0.
    m->disc_selected = 9;

    // Indexes -1 and 4 lie outside the four entries and give 0 or an empty string, so a caller can
    // use the result without a null check.
    struct Case {
        int index;
        int number;
        const char* label;
        std::string path;
        const char* suggested;
        int ready;
    } const cases[] = {
        {0, 1, "Disc 1", one, "one.cue", 1},
        {1, 4, "Disc 4", "C:\\x\\two.cue", "two.cue", 0},
        {2, 3, "Disc 3", "", "", 0},
        {3, 4, "Bonus", "", "", 0},
        {-1, 0, "", "", "", 0},
        {4, 0, "", "", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launcher_model_disc_number(m.get(), c.index), c.number) << c.index;
        EXPECT_STREQ(launcher_model_disc_label(m.get(), c.index), c.label) << c.index;
        EXPECT_STREQ(launcher_model_disc_path(m.get(), c.index), c.path.c_str()) << c.index;
        EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), c.index), c.suggested) << c.index;
        EXPECT_EQ(launcher_model_disc_ready(m.get(), c.index), c.ready) << c.index;
    }
    EXPECT_EQ(launcher_model_disc_count(m.get()), 4);
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 3);
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 1);

    // A user path wins over the host's; a folder is not ready.
    launcher_model_set_disc_path(m.get(), 2, m_dir.c_str());
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 2), m_dir.c_str());
    EXPECT_EQ(launcher_model_disc_ready(m.get(), 2), 0);
    launcher_model_set_disc_path(m.get(), 2, one.c_str());
    // Entries 0 and 2 now name the same file and both count: the total is per entry, not per file.
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 2);
    launcher_model_set_disc_path(m.get(), 2, (std::string(600, 'd') + ".cue").c_str());
    // 604 characters do not fit, so the entry keeps the path it had.
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 2), one.c_str());

    EXPECT_EQ(launcher_model_disc_count(nullptr), 0);
    EXPECT_EQ(launcher_model_disc_selected(nullptr), -1);
    EXPECT_STREQ(launcher_model_disc_label(nullptr, 0), "");
    auto empty = new_model(&kSystemProfileVod);
    EXPECT_EQ(launcher_model_disc_selected(empty.get()), -1);
    EXPECT_EQ(launcher_model_discs_ready_count(empty.get()), 0);
}

TEST_F(LauncherMedia, SettingTheCurrentEntrysPathSelectsIt) {
    touch(path("a.cue"));
    touch(path("b.cue"));
    const std::string a = path("a.cue");
    const LauncherDiscEntry discs[] = {{0, nullptr, a.c_str()}, {0, nullptr, "b-default.cue"}};
    auto m = new_model(&kSystemProfileVod);
    m->disc_list = discs;
    m->disc_count = 2;
    // The exact path makes entry 0 current, so that the next call edits an entry that is not.
    launcher_model_set_rom(m.get(), a.c_str());

    launcher_model_set_disc_path(m.get(), 1, path("b.cue").c_str());  // not current: no pick
    EXPECT_STREQ(m->rom_path, a.c_str());
    launcher_model_select_disc(m.get(), 1);
    // The user path stored above is loaded, not the host's "b-default.cue".
    EXPECT_STREQ(m->rom_path, path("b.cue").c_str());
    EXPECT_EQ(m->settings.disc_index, 2);
    launcher_model_set_disc_path(m.get(), 1, nullptr);  // back to the host's default
    EXPECT_STREQ(m->rom_path, "b-default.cue");
    // The default names a file that does not exist. It stays selected all the same, only without a
    // size.
    EXPECT_EQ(m->rom_selected, 1);
    EXPECT_STREQ(m->rom_size_text, "--");

    // An SBI file for an entry with a path goes through the host.
    s_sbi = SbiHost{1, path("a+sbi.cue"), "", {}};
    m->sbi_attach = attach_sbi;
    // Entry 1 is current, yet the host is asked about entry 0, the one being edited, and its
    // answer becomes that entry's user path.
    launcher_model_set_disc_path(m.get(), 0, "fix.sbi");
    EXPECT_STREQ(m->disc_paths[0], path("a+sbi.cue").c_str());
    ASSERT_EQ(s_sbi.calls.size(), 1u);
    EXPECT_EQ(s_sbi.calls[0], a + "|fix.sbi");
    // Two entries but no table, so entry 0 has no path to attach to. The callback is set, which
    // leaves the missing path as the only cause of the message.
    auto bare = new_model(&kSystemProfileVod);
    bare->disc_count = 2;
    bare->sbi_attach = attach_sbi;
    launcher_model_set_disc_path(bare.get(), 0, "fix.sbi");
    EXPECT_STREQ(bare->job_error, "Select a supported disc first, then select its matching SBI file.");
}

TEST_F(LauncherMedia, AutofillFindsSiblingDiscsByNumber) {
    // An entry without a readable file gets a path made from a readable sibling's, with the
    // sibling's disc number replaced by its own. In the disc 10 case the numbers are 1 and 2:
    // taking the 1 at the start of 10 would build "Disc 20", which exists, so a number must match
    // whole. In the CD case entry 0 is disc 1 by position, the same as its sibling, and stays
    // empty.
    struct Case {
        const char* name;
        std::vector<std::string> present;  // files made in the set folder
        // A host path does not protect an entry: "missing.cue" cannot be read, so the sibling
        // found takes its place. Both numbers in "Disc 1/Game Disc 1.cue" must change there, as no
        // file exists with only one of them changed.
        std::vector<std::string> host;     // host default names, "" for none
        std::vector<int> numbers;
        int filled;
        std::vector<std::string> expected;  // paths of the entries afterwards
    } const cases[] = {
        {"disc 1 to disc 2",
         {"Game (Disc 1).cue", "Game (Disc 2).cue"},
         {"Game (Disc 1).cue", "", ""},
         {0, 0, 0},
         1,
         {"Game (Disc 1).cue", "Game (Disc 2).cue", ""}},
        {"disc 10 never becomes disc 20",
         {"Game (Disc 10).cue", "Game (Disc 20).cue"},
         {"Game (Disc 10).cue", ""},
         {1, 2},
         0,
         {"Game (Disc 10).cue", ""}},
        {"word case kept, no separator",
         {"GAME_CD1.bin", "GAME_CD3.bin"},
         {"", "GAME_CD1.bin", ""},
         {0, 1, 3},
         1,
         {"", "GAME_CD1.bin", "GAME_CD3.bin"}},
        {"every occurrence",
         {"Disc 1/Game Disc 1.cue", "Disc 2/Game Disc 2.cue"},
         {"Disc 1/Game Disc 1.cue", "missing.cue"},
         {0, 0},
         1,
         {"Disc 1/Game Disc 1.cue", "Disc 2/Game Disc 2.cue"}},
        {"same number skipped", {"Disc 1.cue"}, {"Disc 1.cue", ""}, {1, 1}, 0, {"Disc 1.cue", ""}},
        {"nothing readable", {}, {"Disc 1.cue", ""}, {0, 0}, 0, {"Disc 1.cue", ""}},
    };
    for (const Case& c : cases) {
        // The pointer difference is the position of the case and gives each its own folder. In a
        // shared one, "Disc 1.cue" from an earlier case would spoil the case where nothing is
        // readable.
        const std::string dir = path(std::string("set-") + std::to_string(&c - cases));
        for (const std::string& f : c.present) touch(dir + "/" + f);
        // All paths are stored before discs takes their c_str() pointers; growing host_paths later
        // could move the strings and leave those pointers dangling.
        std::vector<std::string> host_paths;
        for (const std::string& h : c.host) host_paths.push_back(h.empty() ? "" : dir + "/" + h);
        std::vector<LauncherDiscEntry> discs;
        for (size_t i = 0; i < c.host.size(); i++)
            discs.push_back({c.numbers[i], nullptr, c.host[i].empty() ? nullptr : host_paths[i].c_str()});
        auto m = new_model(&kSystemProfileVod);
        m->disc_list = discs.data();
        m->disc_count = static_cast<int32_t>(discs.size());
        m->disc_selected = 0;
        EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), c.filled) << c.name;
        for (size_t i = 0; i < c.expected.size(); i++) {
            const std::string want = c.expected[i].empty() ? "" : dir + "/" + c.expected[i];
            EXPECT_STREQ(launcher_model_disc_path(m.get(), static_cast<int>(i)), want.c_str())
                << c.name << " " << i;
        }
    }
    auto single = new_model(&kSystemProfileVod);
    const LauncherDiscEntry one[] = {{0, nullptr, "a.cue"}};
    single->disc_list = one;
    single->disc_count = 1;
    EXPECT_EQ(launcher_model_autofill_sibling_discs(single.get()), 0);
    EXPECT_EQ(launcher_model_autofill_sibling_discs(nullptr), 0);
}

TEST_F(LauncherMedia, AutofillDropsCandidatesThatDoNotFit) {
    // Replacing "Disc 9" by "Disc 10" makes the path one character longer than the limit.
    const size_t target = 511 - std::strlen("/Disc 9.cue");
    std::string dir = m_dir;
    // Grows dir to 500 characters, 511 less the 11 of "/Disc 9.cue", in pieces of a slash and up
    // to 200 letters, because file systems commonly limit one name to 255. From 60 characters, 440
    // are left: two rounds add 201 each and the last a slash and 37. With 1 left, a slash alone
    // would add no name, so a letter extends the last one.
    while (dir.size() < target) {
        const size_t left = target - dir.size();
        dir += left == 1 ? std::string("g") : "/" + std::string(std::min<size_t>(left - 1, 200), 'f');
    }
    const std::string source = dir + "/Disc 9.cue";
    // The source sits exactly at the limit and is still usable, while the name for disc 10 needs
    // 512 characters. A temporary folder too long for the loop stops the test here.
    ASSERT_EQ(source.size(), 511u);
    touch(source);
    const LauncherDiscEntry discs[] = {{9, nullptr, source.c_str()}, {10, nullptr, nullptr}};
    auto m = new_model(&kSystemProfileVod);
    m->disc_list = discs;
    m->disc_count = 2;
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);
    EXPECT_STREQ(m->disc_paths[1], "");
}

// ---- disc identity -----------------------------------------------------------------------------

int s_probe_answer = 1;
// The same values are written whether it reports success or failure, so the failing case shows
// that the model drops what a failed probe left. header_ok is 5 to tell a flag reduced to 1 from
// one copied as it is.
int probe_disc(const char*, LauncherDiscIdentity* out) {
    // Every text field filled to its end without a terminator.
    std::memset(out->serial, 'S', sizeof out->serial);
    std::memset(out->region, 'R', sizeof out->region);
    std::memset(out->digest_hex, 'a', sizeof out->digest_hex);
    std::memset(out->detail, 'D', sizeof out->detail);
    out->header_ok = 5;
    out->verdict = 2;
    out->track_count = 3;
    out->tracks_ok = 1;
    out->sbi_state = 4;
    return s_probe_answer;
}

TEST_F(LauncherMedia, DiscIdentityFromTheProbeOrTheDefault) {
    touch(path("d.cue"));
    auto m = new_model(&kSystemProfileVod);
    m->disc_id_probe = probe_disc;
    s_probe_answer = 1;
    launcher_model_set_rom(m.get(), path("d.cue").c_str());
    const LauncherDiscIdentity& id = m->disc_identity;
    // The model has to end each text itself; without a terminator, reading serial would run on
    // into the bytes after it.
    EXPECT_EQ(std::string(id.serial), std::string(15, 'S'));
    EXPECT_EQ(std::string(id.region), std::string(7, 'R'));
    EXPECT_EQ(std::string(id.digest_hex), std::string(64, 'a'));
    EXPECT_EQ(std::string(id.detail), std::string(159, 'D'));
    EXPECT_EQ(id.header_ok, 1);
    EXPECT_EQ(id.verdict, 2);
    EXPECT_EQ(id.track_count, 3);
    EXPECT_EQ(id.tracks_ok, 1);
    EXPECT_EQ(id.sbi_state, 4);
    // Disc images are never hashed by the launcher.
    EXPECT_STREQ(m->rom_size_text, "0.00 MB (0 Mbit)");
    EXPECT_STREQ(m->rom_sha1_hex, "");

    // A probe that fails, or none: the disc is accepted with the default identity.
    for (bool with_probe : {true, false}) {
        auto d = new_model(&kSystemProfileVod);
        s_probe_answer = 0;
        if (with_probe) d->disc_id_probe = probe_disc;
        // "PAL-EUROPE" is cut to 7 characters, and an empty label gives "NTSC-U". The default
        // verdict is 1, so a 2 below could only have come from the failed probe.
        d->region_label = with_probe ? "PAL-EUROPE" : "";
        launcher_model_set_rom(d.get(), path("d.cue").c_str());
        EXPECT_STREQ(d->disc_identity.serial, "SLUS-00000");
        EXPECT_STREQ(d->disc_identity.region, with_probe ? "PAL-EUR" : "NTSC-U");
        EXPECT_EQ(d->disc_identity.header_ok, 1);
        EXPECT_EQ(d->disc_identity.verdict, 1);
        EXPECT_STREQ(d->disc_identity.digest_hex, "");
        // Clearing the pick must clear the identity too, or the serial of a disc no longer
        // selected would remain.
        launcher_model_set_rom(d.get(), "");
        EXPECT_EQ(d->disc_identity.verdict, 0);
        EXPECT_STREQ(d->disc_identity.serial, "");
    }
}

}  // namespace
