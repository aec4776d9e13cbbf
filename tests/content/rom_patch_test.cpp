// Guards the in-memory ROM patcher against wrong images and unsafe reads or writes on hostile
// patches: IPS records cut short, a missing or overlong end, truncation that grows the image,
// growth past the caller's limit; BPS numbers and copy offsets that wrap or leave the source,
// the output or the patch; a status that names the wrong cause; a failure that hands back a
// buffer; and a second BPS decoder that decides differently from the host's.
#include "content/rom_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/platform_process.h"
#include "shell/util.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes in a heap block of exactly their size, so the sanitizer build sees any access
// past the source or the patch.
class Exact {
   public:
    // An array of size 0 still has a non-null address, so an empty source or patch reaches the
    // patcher as a valid pointer with length 0, unlike the null pointers in
    // MissingArgumentsAreInvalidAndClearTheOutputs.
    explicit Exact(const Bytes& bytes) : m_data(new uint8_t[bytes.size()]), m_size(bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), m_data.get());
    }
    const uint8_t* data() const { return m_data.get(); }
    uint64_t size() const { return m_size; }

   private:
    std::unique_ptr<uint8_t[]> m_data;
    uint64_t m_size;
};

// The outcome of one run of the patcher. The image stays empty unless the status is 0, so a caller
// has to look at the status to tell a failure from an empty result.
struct Applied {
    int status;
    Bytes image;
};

// Runs the patcher once and checks the rules for its outputs, so the tests that use it check them
// too: success hands over a new buffer, and a failure leaves a null pointer and length 0.
Applied patch_with(const Bytes& source, const Bytes& patch, uint64_t limit = SNES_ROM_PATCH_DEFAULT_LIMIT) {
    const Exact s(source);
    const Exact p(patch);
    // Garbage in the outputs: every status must set them.
    uint8_t sentinel = 0;
    uint8_t* out = &sentinel;
    uint64_t length = 12345;
    Applied a{snes_rom_patch_apply(s.data(), s.size(), p.data(), p.size(), limit, &out, &length), {}};
    if (a.status == SNES_ROM_PATCH_OK) {
        EXPECT_NE(out, nullptr);
        EXPECT_NE(out, &sentinel);
        // The expectations above do not stop the function, so this repeats them as a condition.
        // Without it a failed check would go on to free the address of a local variable.
        if (out && out != &sentinel) {
            a.image.assign(out, out + length);
            // The caller owns the returned buffer and releases it with free, not delete. The bytes
            // were copied out on the line above.
            std::free(out);
        }
    } else {
        EXPECT_EQ(out, nullptr) << "status " << a.status;
        EXPECT_EQ(length, 0u) << "status " << a.status;
    }
    return a;
}

// The string's length decides the size, so zero bytes inside a file that was read survive. A
// string literal passed here would end at its first zero byte.
Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A pattern that shows a misplaced or lost byte.
Bytes pattern(size_t length, uint8_t seed) {
    Bytes b(length);
    // 37 is odd, so the 256 bytes of a block all differ, and the shifted index moves the next
    // block on by one. With seed 3, byte 0 is 3 and byte 256 is 4, so a copy that is off by 256
    // shows as well.
    for (size_t i = 0; i < length; i++) b[i] = static_cast<uint8_t>(i * 37 + seed + (i >> 8));
    return b;
}

// The count must not exceed the size of the bytes; it is not checked here.
Bytes prefix(const Bytes& b, size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

// The base with `data` at `at`, zeros filling any gap.
Bytes patched(Bytes base, size_t at, const Bytes& data) {
    // The image only grows, never shrinks. Writing one byte at 0x17 into 16 bytes gives 24 bytes,
    // with zeros from 16 to 22.
    if (base.size() < at + data.size()) base.resize(at + data.size(), 0);
    std::copy(data.begin(), data.end(), base.begin() + static_cast<long>(at));
    return base;
}

// ---- IPS ---------------------------------------------------------------------------------------

const Bytes kIps = bytes_of("PATCH");
const Bytes kEof = bytes_of("EOF");

// Big-endian, with the top byte of the value dropped, so offsets reach 0xFFFFFF at most.
Bytes be24(uint32_t v) {
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
// Offset, 2-byte size, data.
Bytes rec(uint32_t offset, const Bytes& data) {
    // The data must be 1 to 65535 bytes long. Empty data would write a size of 0, which marks a
    // run record.
    return cat(
        {be24(offset), {static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())}, data});
}
// Offset, size 0, 2-byte count, fill byte.
Bytes run_rec(uint32_t offset, uint16_t count, uint8_t fill) {
    return cat({be24(offset), {0, 0, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), fill}});
}

TEST(SnesRomPatch, IpsTable) {
    const Bytes empty;
    const Bytes src16 = pattern(16, 0x10);
    const Bytes kib = pattern(1024, 3);
    const Bytes half_mib = pattern(512 * 1024, 5);
    const Bytes mib = pattern(1024 * 1024, 9);
    const uint64_t kLimit = SNES_ROM_PATCH_DEFAULT_LIMIT;
    struct Case {
        const char* what;
        // A reference, so the images declared above must outlive the table; the patch and the
        // expected image are held by value.
        const Bytes& source;
        Bytes patch;
        uint64_t limit;
        // The numbers follow the order checked in StatusTexts: 0 is success, 1 an invalid patch or
        // argument, 4 a result over the limit.
        int status;
        Bytes expected;
    };
    // A few rows worked through. A record at 0x20 grows 16 bytes to 33, and the truncation to 0x18
    // leaves 24. In the row at the EOF offset the size 0x0001 and the data 0xAA read together as
    // 0x0001AA, so 426 bytes remain. A record at 0x1E of two bytes ends at 0x20: a limit of 0x20
    // accepts it and 0x1F gives status 4. A limit of 0 is a bad argument, so it gives 1 and not 4.
    const Case cases[] = {
        {"EOF alone copies the source", src16, cat({kIps, kEof}), kLimit, 0, src16},
        {"an empty source within a limit of 1", empty, cat({kIps, kEof}), 1, 0, {}},
        {"truncation shortens", mib, cat({kIps, kEof, {0x00, 0x10, 0x00}}), kLimit, 0, prefix(mib, 4096)},
        {"truncation never grows", mib, cat({kIps, kEof, {0x20, 0x00, 0x00}}), kLimit, 0, mib},
        {"truncation applies to a grown image", src16,
         cat({kIps, rec(0x20, {0xAA}), kEof, {0x00, 0x00, 0x18}}), kLimit, 0, patched(src16, 0x17, {0x00})},
        {"a record at 1 MiB on 512 KiB: zeros between", half_mib,
         cat({kIps, rec(0x100000, {0xAB, 0xCD}), kEof}), kLimit, 0,
         patched(half_mib, 0x100000, {0xAB, 0xCD})},
        {"a record inside keeps the size", src16, cat({kIps, rec(3, {1, 2, 3}), kEof}), kLimit, 0,
         patched(src16, 3, {1, 2, 3})},
        {"later records overwrite earlier ones", src16, cat({kIps, rec(2, {1, 2}), rec(3, {9}), kEof}),
         kLimit, 0, patched(src16, 2, {1, 9})},
        {"run record", src16, cat({kIps, run_rec(2, 4, 0xFF), kEof}), kLimit, 0,
         patched(src16, 2, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"run record past 32 KiB", src16, cat({kIps, run_rec(0x8000, 0x100, 0x77), kEof}), kLimit, 0,
         patched(src16, 0x8000, Bytes(0x100, 0x77))},
        // The offset 0x454F46 spells "EOF": the record's size and data become a truncation size.
        {"a record at the EOF offset is the end", kib, cat({kIps, rec(0x454F46, {0xAA})}), kLimit, 0,
         prefix(kib, 0x01AA)},
        {"a record ending at the limit", src16, cat({kIps, rec(0x1E, {1, 2}), kEof}), 0x20, 0,
         patched(src16, 0x1E, {1, 2})},
        {"a record ending one byte past the limit", src16, cat({kIps, rec(0x1E, {1, 2}), kEof}), 0x1F, 4, {}},
        {"a run ending past the limit", src16, cat({kIps, run_rec(0x10, 0x11, 0), kEof}), 0x20, 4, {}},
        {"a source longer than the limit", src16, cat({kIps, kEof}), 15, 4, {}},
        {"a limit of 0", src16, cat({kIps, kEof}), 0, 1, {}},
        {"no EOF", src16, cat({kIps, rec(1, {0xEE})}), kLimit, 1, {}},
        {"one byte after EOF", src16, cat({kIps, kEof, {0}}), kLimit, 1, {}},
        {"two bytes after EOF", src16, cat({kIps, kEof, {0, 0}}), kLimit, 1, {}},
        {"four bytes after EOF", src16, cat({kIps, kEof, {0, 0, 0x10, 0}}), kLimit, 1, {}},
        {"two bytes where EOF should be", src16, cat({kIps, rec(1, {0xEE}), {'E', 'O'}}), kLimit, 1, {}},
        {"a run of count 0", src16, cat({kIps, run_rec(1, 0, 0xFF), kEof}), kLimit, 1, {}},
        {"a record header cut after the size's first byte",
         src16,
         cat({kIps, {0x00, 0x00, 0x01, 0x00}}),
         kLimit,
         1,
         {}},
        {"data shorter than the size says",
         src16,
         cat({kIps, {0x00, 0x00, 0x01, 0x00, 0x04, 1, 2, 3}}),
         kLimit,
         1,
         {}},
        {"a run without its fill byte",
         src16,
         cat({kIps, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04}}),
         kLimit,
         1,
         {}},
        {"7 bytes", src16, bytes_of("PATCHEO"), kLimit, 1, {}},
        {"a 32-bit offset patch", src16, cat({bytes_of("IPS32"), bytes_of("EEOF")}), kLimit, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Applied a = patch_with(c.source, c.patch, c.limit);
        EXPECT_EQ(a.status, c.status);
        // Failing rows have no image to compare; patch_with has already checked that their outputs
        // were cleared.
        if (c.status == 0) {
            EXPECT_EQ(a.image.size(), c.expected.size());
            EXPECT_TRUE(a.image == c.expected);
        }
    }
}

TEST(SnesRomPatch, EveryIpsPrefixIsRefused) {
    const Bytes src = pattern(64, 1);
    // The source ends at 0x40. The run from 0x30 to 0x4F grows it to 80 bytes, and the record at
    // 0x60 grows it to 97 with zeros between.
    const Bytes patch = cat({kIps, rec(4, {1, 2, 3}), run_rec(0x30, 0x20, 0x99), rec(0x60, {7}), kEof});
    const Applied whole = patch_with(src, patch);
    // The whole patch has to work first, or the refusals below could come from a mistake in the
    // patch rather than from the cut.
    ASSERT_EQ(whole.status, 0);
    EXPECT_TRUE(whole.image ==
                patched(patched(patched(src, 4, {1, 2, 3}), 0x30, Bytes(0x20, 0x99)), 0x60, {7}));
    // Lengths 0 to 29 of the 30 bytes. Cuts that fall between two records leave the records before
    // them complete, and are refused because the end marker is absent.
    for (size_t n = 0; n < patch.size(); n++)
        EXPECT_EQ(patch_with(src, prefix(patch, n)).status, 1) << n << " bytes";
}

// ---- BPS -----------------------------------------------------------------------------------

struct BpsFixture {
    // One case of the generated set: the inputs, the limit to apply and the status to expect. The
    // name is also the stem of its files on disk, and the target stays empty when a failure is
    // expected.
    std::string name;
    int status = 0;
    uint64_t limit = 0;
    Bytes source;
    Bytes patch;
    Bytes target;
};

Bytes read_bytes(const std::filesystem::path& path) {
    return bytes_of(pellory_test_read_file(path.string()));
}

// The fixtures of bps_reference.py, written by its own encoder; empty without python3.
std::vector<BpsFixture> python_fixtures() {
    std::vector<BpsFixture> fixtures;
#ifdef PELLORY_PYTHON3
    namespace fs = std::filesystem;
    const fs::path dir = pellory_test_temp_dir("bps_reference");
    // The script gets the directory as its argument and leaves cases.json there, with a .source
    // and a .bps file for each case.
    const int status = platform_run_process(
        {PELLORY_PYTHON3, PELLORY_TEST_SOURCE_DIR "/content/bps_reference.py", dir.string()},
        (dir / "log.txt").string());
    // Returning here leaves the directory and its log in place, since the removal comes after the
    // cases are read.
    if (status != 0) {
        ADD_FAILURE() << "bps_reference.py failed with status " << status << ":\n"
                      << pellory_test_read_file((dir / "log.txt").string());
        return fixtures;
    }
    const nlohmann::json cases = nlohmann::json::parse(pellory_test_read_file((dir / "cases.json").string()));
    for (const nlohmann::json& c : cases) {
        BpsFixture f;
        f.name = c.at("name").get<std::string>();
        f.status = c.at("status").get<int>();
        f.limit = c.at("limit").get<uint64_t>();
        f.source = read_bytes(dir / (f.name + ".source"));
        f.patch = read_bytes(dir / (f.name + ".bps"));
        // A target is read just for cases that should succeed; the others are judged by their
        // status alone.
        if (f.status == 0) f.target = read_bytes(dir / (f.name + ".target"));
        fixtures.push_back(std::move(f));
    }
    // The cases now hold their bytes in memory, so nothing refers to the files any more.
    fs::remove_all(dir);
#endif
    return fixtures;
}

// The script runs once, when a test first asks for the cases, and later tests share the same list.
// If that run fails, the failure is recorded in the test that asked first and the others find the
// list empty.
const std::vector<BpsFixture>& fixtures() {
    static const std::vector<BpsFixture> s_fixtures = python_fixtures();
    return s_fixtures;
}

const BpsFixture& fixture(const char* name) {
    for (const BpsFixture& f : fixtures()) {
        if (f.name == name) return f;
    }
    // Static, so the reference returned for an unknown name stays valid. Its empty patch makes the
    // caller's first check fail.
    static const BpsFixture none;
    ADD_FAILURE() << "no fixture " << name;
    return none;
}

// The loop that runs once makes the macro a single statement. Asking for the list is also what
// starts the script, so the macro belongs before the first use of a fixture.
#define REQUIRE_FIXTURES()                                                            \
    do {                                                                              \
        if (fixtures().empty()) PELLORY_TEST_NEEDS("needs python3 for the fixtures"); \
    } while (0)

TEST(SnesRomPatch, PythonEncodedBpsFixtures) {
    REQUIRE_FIXTURES();
    for (const BpsFixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        // This holds for the failing cases too: detection does not judge whether a patch can be
        // applied.
        EXPECT_EQ(snes_rom_patch_detect(f.patch.data(), f.patch.size()), SNES_ROM_PATCH_BPS);
        const Applied a = patch_with(f.source, f.patch, f.limit);
        EXPECT_EQ(a.status, f.status) << snes_rom_patch_status_text(a.status);
        if (f.status == 0) {
            EXPECT_EQ(a.image.size(), f.target.size());
            EXPECT_TRUE(a.image == f.target);
        }
    }
}

// One decoder: the host's ApplyBps gives an image exactly when the patcher does at the same
// limit, and the same image.
TEST(SnesRomPatch, HostDecoderAgreesOnEveryFixture) {
    REQUIRE_FIXTURES();
    for (const BpsFixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const Exact s(f.source);
        const Exact p(f.patch);
        size_t host_size = 777;
        uint8_t* host = ApplyBps(s.data(), s.size(), p.data(), p.size(), &host_size);
        // ApplyBps takes no limit, so the patcher gets the host's maximum here instead of the one
        // in the fixture. A case that fails on its own small limit may therefore succeed on both
        // sides, and the expected status is not consulted.
        const Applied ours = patch_with(f.source, f.patch, BPS_MAX_TARGET_SIZE);
        ASSERT_EQ(host != nullptr, ours.status == 0) << "status " << ours.status;
        if (host) {
            EXPECT_TRUE(Bytes(host, host + host_size) == ours.image);
        } else {
            EXPECT_EQ(host_size, 0u);
        }
        std::free(host);
    }
}

TEST(SnesRomPatch, DamagedBpsPatchesAndSources) {
    REQUIRE_FIXTURES();
    const BpsFixture& f = fixture("every_action");
    // The undamaged pair must work first. This also stops the test if the fixture was not found,
    // before the steps below index into its bytes.
    ASSERT_EQ(patch_with(f.source, f.patch).status, 0);
    for (size_t n = 0; n < f.patch.size(); n++)
        EXPECT_EQ(patch_with(f.source, prefix(f.patch, n)).status, 1) << n;
    // The flips also reach the source and target checksums stored at the end of a BPS patch. Those
    // still have to give 1 rather than 2 or 3, so the patch's own checksum must be settled before
    // the other two count.
    for (size_t i = 0; i < f.patch.size(); i++) {
        Bytes flipped = f.patch;
        flipped[i] ^= 0x10;
        EXPECT_EQ(patch_with(f.source, flipped).status, 1) << "byte " << i << " flipped";
    }
    // Now the patch is intact and the source is wrong, which has its own status: 2, whether a bit
    // or the length differs.
    Bytes other = f.source;
    other[other.size() / 2] ^= 1;
    EXPECT_EQ(patch_with(other, f.patch).status, 2) << "another source of the right size";
    EXPECT_EQ(patch_with(cat({f.source, {0}}), f.patch).status, 2) << "a longer source";

    // Sixteen bytes are enough to be detected as BPS but not to be a whole patch, so the two entry
    // points answer differently.
    const Bytes sixteen = prefix(f.patch, 16);
    EXPECT_EQ(snes_rom_patch_detect(sixteen.data(), sixteen.size()), SNES_ROM_PATCH_BPS);
    EXPECT_EQ(patch_with(f.source, sixteen).status, 1);
}

// ---- entry points ----------------------------------------------------------------------------

TEST(SnesRomPatch, DetectTable) {
    // The shortest lengths accepted are 8 bytes for IPS, its 5-byte start and 3-byte end, and 16
    // for BPS, its 4-byte start and 12 bytes of checksums. The zero filler shows that detection
    // does not verify those checksums.
    struct Case {
        const char* what;
        Bytes bytes;
        int kind;
    } cases[] = {
        {"IPS of 8 bytes", cat({kIps, kEof}), SNES_ROM_PATCH_IPS},
        {"IPS of 7 bytes", bytes_of("PATCHEO"), SNES_ROM_PATCH_NONE},
        {"BPS of 16 bytes", cat({bytes_of("BPS1"), Bytes(12, 0)}), SNES_ROM_PATCH_BPS},
        {"BPS of 15 bytes", cat({bytes_of("BPS1"), Bytes(11, 0)}), SNES_ROM_PATCH_NONE},
        {"IPS32", cat({bytes_of("IPS32"), bytes_of("EEOF")}), SNES_ROM_PATCH_NONE},
        {"lower case", bytes_of("patchEOF"), SNES_ROM_PATCH_NONE},
    };
    for (const Case& c : cases) {
        const Exact e(c.bytes);
        EXPECT_EQ(snes_rom_patch_detect(e.data(), e.size()), c.kind) << c.what;
    }
    // The length claims 64 bytes, so the null pointer has to be refused before the first byte is
    // read.
    EXPECT_EQ(snes_rom_patch_detect(nullptr, 64), SNES_ROM_PATCH_NONE);
}

TEST(SnesRomPatch, MissingArgumentsAreInvalidAndClearTheOutputs) {
    const Bytes src = pattern(16, 0);
    const Bytes patch = cat({kIps, kEof});
    uint8_t sentinel = 0;
    struct Case {
        const char* what;
        const uint8_t* source;
        const uint8_t* patch;
        uint64_t limit;
        // These two flags choose which output pointers are passed. When one is null, the other
        // must still be cleared.
        bool give_out;
        bool give_length;
    } cases[] = {
        {"no source", nullptr, patch.data(), 64, true, true},
        {"no patch", src.data(), nullptr, 64, true, true},
        {"no out buffer", src.data(), patch.data(), 64, false, true},
        {"no out length", src.data(), patch.data(), 64, true, false},
        {"a limit of 0", src.data(), patch.data(), 0, true, true},
    };
    for (const Case& c : cases) {
        // Set afresh for each case, so a cleared output cannot be left over from the case before.
        uint8_t* out = &sentinel;
        uint64_t length = 99;
        const int status =
            snes_rom_patch_apply(c.source, src.size(), c.patch, patch.size(), c.limit,
                                 c.give_out ? &out : nullptr, c.give_length ? &length : nullptr);
        EXPECT_EQ(status, 1) << c.what;
        if (c.give_out) {
            EXPECT_EQ(out, nullptr) << c.what;
        }
        if (c.give_length) {
            EXPECT_EQ(length, 0u) << c.what;
        }
    }
}

TEST(SnesRomPatch, StatusTexts) {
    // The position in this list is the status number, so reordering it would change what the
    // tables above mean by 1, 2 or 4.
    const char* const texts[] = {
        "ok",
        "patch is not a valid IPS or BPS file",
        "patch was made for a different source ROM",
        "patched result failed its own checksum",
        "patched result exceeds the size limit",
        "out of memory",
    };
    for (int s = 0; s < 6; s++) EXPECT_STREQ(snes_rom_patch_status_text(s), texts[s]);
    // Numbers on either side of the range get a general text rather than a null pointer or a read
    // past the table.
    for (int s : {-1, 6, 1000}) EXPECT_STREQ(snes_rom_patch_status_text(s), "unknown patch error");
}

}  // namespace
