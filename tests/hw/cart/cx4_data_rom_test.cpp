// Guards the CX4's synthesized data ROM against wrong constants and the dump cross-check
// against skipping, misreading or half-applying a dump file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hw/cart/cart.h"
#include "hw/cart/cx4.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "test_support.h"

namespace {

// Checks the CX4's 1024-entry table of 24-bit constants, first as computed from formulas and then
// as compared with dump files. The table tests recompute each block and allow for its rounding.
// The Cx4Dump tests write small dump files into a private folder, call cx4_load_firmware through
// load(), and compare the return value, the captured messages and the resulting table with an
// untouched reference chip. The last tests reach the same code through a cart and through
// cx4_verify_against_file directly.
struct Cx4Deleter {
    void operator()(Cx4* c) const { cx4_destroy(c); }
};
using Cx4Ptr = std::unique_ptr<Cx4, Cx4Deleter>;

// The chip gets null pointers and zero sizes, because the table is computed without cartridge
// memory. The table belongs to the chip, so the returned pointer must outlive any use of data_rom.
Cx4Ptr synthesized() {
    Cx4Ptr c(cx4_create(nullptr, 0, nullptr, 0));
    cx4_synthesize_data_rom(c.get());
    return c;
}

TEST(Cx4DataRom, ListedEntries) {
    Cx4Ptr c = synthesized();
    const uint32_t* t = c->data_rom;
    // Entry 0 would be a division by zero, so it holds the largest 24-bit value.
    EXPECT_EQ(t[0], 0xFFFFFFu);
    EXPECT_EQ(t[1], 0x800000u);
    // 0x800000 / 255 is 32896.5, rounded down to 32896 = 0x8080.
    EXPECT_EQ(t[255], 0x008080u);
    EXPECT_EQ(t[256], 0u);
    EXPECT_EQ(t[257], 0x100000u);
    EXPECT_EQ(t[512], 0u);
    EXPECT_EQ(t[640], 0u);
    EXPECT_EQ(t[768], 0u);
    EXPECT_EQ(t[832], 0x010000u);
    // Cosine of 0 scaled by 2^24 would be 0x1000000, one more than 24 bits can hold, so the entry
    // stops at 0xFFFFFF.
    EXPECT_EQ(t[896], 0xFFFFFFu);
    EXPECT_TRUE(cx4_firmware_loaded(c.get()));
}

TEST(Cx4DataRom, EveryEntryFollowsItsClosedForm) {
    Cx4Ptr c = synthesized();
    const uint32_t* t = c->data_rom;
    for (uint32_t i = 0; i < 1024; i++) ASSERT_LE(t[i], 0xFFFFFFu) << i;
    // Entry i holds 0x800000 / i rounded down; the loop starts at 1 because entry 0 has no
    // quotient.
    for (uint32_t i = 1; i < 256; i++) {
        // The largest value whose product with i stays within $800000.
        ASSERT_LE(uint64_t{t[i]} * i, 0x800000u) << i;
        ASSERT_GT((uint64_t{t[i]} + 1) * i, 0x800000u) << i;
    }
    for (uint64_t n = 1; n < 256; n++) {
        // Entry 256 + n is the square root of n scaled by 2^20, so its square is compared with n
        // << 40. For n = 2 the root is 1482910.4 and the entry 1482910. The products need up to 48
        // bits, hence the 64-bit types.
        const uint64_t r = t[256 + n], target = n << 40;
        ASSERT_LE(r * r, target) << n;
        ASSERT_GT((r + 1) * (r + 1), target) << n << ": the integer root, rounded down";
    }
    const double pi = 3.141592653589793;
    for (int i = 0; i < 128; i++) {
        // 128 steps cover the range from 0 to just under a quarter turn. The trigonometric blocks
        // are compared within 1, which leaves room for rounding in either direction.
        const double angle = i * pi / 256.0;
        ASSERT_NEAR(t[512 + i], std::sin(angle) * 16777216.0, 1.0) << i;
        // The factor is 2^24 / pi, so i = 64 gives asin(0.5) = pi / 6 and an entry near 2796203.
        ASSERT_NEAR(t[640 + i], std::asin(i / 128.0) * 5340353.715440872, 1.0) << i;
        // Entry 832, the tangent of 45 degrees, is checked for its exact value in ListedEntries,
        // as is entry 896 for the cosine.
        if (i != 64) {
            ASSERT_NEAR(t[768 + i], std::tan(angle) * 65536.0, 1.0) << i;
        }
        if (i > 0) {
            ASSERT_NEAR(t[896 + i], std::cos(angle) * 16777216.0, 1.0) << i;
        }
        // Starts at 1 so that both neighbours lie in the same block; at i = 0 the sine would be
        // compared with entry 511, the last square root.
        if (i > 0) {
            ASSERT_GT(t[512 + i], t[511 + i]) << "sine rises";
            ASSERT_LT(t[896 + i], t[895 + i]) << "cosine falls";
        }
    }
}

// The 3,072-byte dump form: three little-endian bytes per entry.
std::string dump_of(const uint32_t* table) {
    std::string out(3072, '\0');
    for (int i = 0; i < 1024; i++) {
        // The lowest byte goes first, so 0x123456 is written as 56 34 12. Bits above 23 are
        // dropped.
        for (int b = 0; b < 3; b++) out[i * 3 + b] = static_cast<char>(table[i] >> (8 * b));
    }
    return out;
}

void write_file(const std::string& path, const std::string& bytes) {
    // Binary mode keeps the length exact on Windows, where text mode would expand newline bytes;
    // the tests depend on sizes such as 3071.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Each test works in its own empty folder, which is also the working directory, so the
// relative names of the search ("cx4.rom", "cx4.data.rom", "firmware/cx4.rom") are its own.
class Cx4Dump : public ::testing::Test {
   protected:
    void SetUp() override {
        // A path set outside the test would be tried before the files in the test's folder.
        platform_env_set("PELLORY_CX4_ROM", nullptr);
        // Read before the directory changes, so that TearDown can return to it.
        ASSERT_TRUE(platform_get_cwd(old_cwd, sizeof(old_cwd)));
        dir = pellory_test_temp_dir("cx4");
        ASSERT_TRUE(platform_set_cwd(dir.c_str()));
        chip = Cx4Ptr(cx4_create(nullptr, 0, nullptr, 0));
        // Never passed to a load, so it keeps the computed values while chip takes on those of a
        // file.
        reference = synthesized();
    }
    void TearDown() override {
        // Runs even after a fatal assertion in the test body, so neither the variable nor the
        // directory leaks into the next test.
        platform_env_set("PELLORY_CX4_ROM", nullptr);
        platform_set_cwd(old_cwd);
    }
    // Keeps the messages of the latest call only, so err has to be checked before the next load.
    // The result is 1 even when no dump is found.
    int load(const char* rom_path) {
        testing::internal::CaptureStderr();
        const int result = cx4_load_firmware(chip.get(), rom_path);
        err = testing::internal::GetCapturedStderr();
        return result;
    }
    char old_cwd[4096] = {};
    std::string dir;
    std::string err;
    Cx4Ptr chip, reference;
};

TEST_F(Cx4Dump, NothingToCompareIsNotAnError) {
    EXPECT_EQ(load(nullptr), 1);
    EXPECT_EQ(
        err,
        "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
        "required)\n");
    EXPECT_EQ(0, std::memcmp(chip->data_rom, reference->data_rom, sizeof(chip->data_rom)));
    EXPECT_EQ(cx4_load_firmware(nullptr, nullptr), 0);
}

TEST_F(Cx4Dump, ShortDumpIsSkippedAndTheSearchGoesOn) {
    write_file("cx4.rom", std::string(3071, '\0'));
    write_file("cx4.data.rom", dump_of(reference->data_rom));
    EXPECT_EQ(load(nullptr), 1);
    EXPECT_NE(err.find("[cx4] cx4.rom is 3071 bytes, expected 3072 \u2014 ignoring\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[cx4] data ROM synthesis VERIFIED bit-exact against cx4.data.rom (1024/1024)\n"),
              std::string::npos)
        << err;
}

TEST_F(Cx4Dump, OneDifferentEntryReplacesTheWholeTable) {
    // A dump that differs from the closed forms in entry 700 alone.
    std::vector<uint32_t> table(reference->data_rom, reference->data_rom + 1024);
    // Flips the lowest bit of one entry, the smallest difference possible, which must still count
    // as a mismatch.
    table[700] ^= 0x000001;
    std::filesystem::create_directories("firmware");
    std::string bytes = dump_of(table.data());
    bytes += "trailing bytes past 3,072 are not read";
    write_file("firmware/cx4.rom", bytes);
    EXPECT_EQ(load(nullptr), 1);
    EXPECT_NE(err.find("[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] 1 of 1024 synthesized entries differ from "
                       "firmware/cx4.rom (first at 700:\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Trusting the FILE and continuing."), std::string::npos);
    EXPECT_EQ(chip->data_rom[700], table[700]);
    EXPECT_EQ(0, std::memcmp(chip->data_rom, table.data(), sizeof(chip->data_rom)));

    // A table whose every entry differs is taken whole too.
    for (int i = 0; i < 1024; i++) table[i] = (reference->data_rom[i] + 1) & 0xFFFFFF;
    write_file("firmware/cx4.rom", dump_of(table.data()));
    EXPECT_EQ(load(nullptr), 1);
    EXPECT_NE(err.find("[cx4] 1024 of 1024 synthesized entries differ"), std::string::npos) << err;
    EXPECT_EQ(0, std::memcmp(chip->data_rom, table.data(), sizeof(chip->data_rom)));
}

TEST_F(Cx4Dump, EnvironmentPathFirstEmptyIgnoredThenTheRomFolder) {
    std::filesystem::create_directories("game");
    std::vector<uint32_t> beside(reference->data_rom, reference->data_rom + 1024);
    // The two dumps change different entries, 3 here and 4 in the other, so the table itself shows
    // which file was used.
    beside[3] = 0x123456;
    write_file("game/cx4.rom", dump_of(beside.data()));
    std::vector<uint32_t> named(reference->data_rom, reference->data_rom + 1024);
    named[4] = 0x654321;
    write_file("named.bin", dump_of(named.data()));

    platform_env_set("PELLORY_CX4_ROM", "named.bin");
    // The game file is never created; only the folder part of its path matters to the search.
    EXPECT_EQ(load("game/title.sfc"), 1);
    EXPECT_EQ(chip->data_rom[4], 0x654321u) << "the variable's file comes first";
    EXPECT_EQ(chip->data_rom[3], reference->data_rom[3]);

    platform_env_set("PELLORY_CX4_ROM", "");
    EXPECT_EQ(load("game/title.sfc"), 1);
    EXPECT_EQ(chip->data_rom[3], 0x123456u) << "an empty variable is skipped; the ROM's folder is searched";
    EXPECT_EQ(chip->data_rom[4], reference->data_rom[4]) << "synthesized afresh before the check";

    EXPECT_EQ(load(nullptr), 1);
    EXPECT_EQ(chip->data_rom[3], reference->data_rom[3]) << "no ROM path, no ROM folder";
}

TEST_F(Cx4Dump, CartridgePassesTheRomPathItWasGiven) {
    std::filesystem::create_directories("games");
    std::vector<uint32_t> beside(reference->data_rom, reference->data_rom + 1024);
    beside[9] = 0x0ABCDE;
    write_file("games/cx4.rom", dump_of(beside.data()));
    std::vector<uint8_t> rom(0x10000, 0);
    Cart* cart = cart_init(nullptr);
    // Set before the load, because the table is filled while the cart builds its chip. The call
    // takes no cart, so the path is cleared again below to keep it from later loads.
    cart_set_rom_path((dir + "/games/title.sfc").c_str());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cart_load(cart, CART_CX4, rom.data(), static_cast<int>(rom.size()), 0));
    testing::internal::GetCapturedStderr();
    cart_set_rom_path(nullptr);
    ASSERT_NE(cart->cx4, nullptr);
    EXPECT_EQ(cart->cx4->data_rom[9], 0x0ABCDEu);
    cart_free(cart);
}

TEST_F(Cx4Dump, VerifyRefusesMissingAndShortFiles) {
    EXPECT_EQ(cx4_verify_against_file(chip.get(), "absent.rom"), 0);
    write_file("short.rom", std::string(10, '\0'));
    testing::internal::CaptureStderr();
    // Here a short file gives 0, while cx4_load_firmware skips such a file and still returns 1
    // with the computed table.
    EXPECT_EQ(cx4_verify_against_file(chip.get(), "short.rom"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[cx4] short.rom is 10 bytes, expected 3072 \u2014 ignoring\n");
    EXPECT_EQ(cx4_verify_against_file(nullptr, "short.rom"), 0);
}

}  // namespace
