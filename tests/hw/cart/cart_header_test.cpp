// Guards the ROM loader against picking the wrong header, keeping or losing a copier header,
// deciding the wrong board or SRAM size, mirroring odd sizes wrongly, and half-loaded carts.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hw/cart/cart.h"
#include "rom_image.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"

namespace {

// Every test starts with an empty cart of its own. Repeated load() calls within one test go into
// that same cart, which is how the tests check what a second load replaces or leaves alone.
class CartLoadTest : public ::testing::Test {
   protected:
    void SetUp() override { cart = cart_init(nullptr); }
    void TearDown() override { cart_free(cart); }

    // Loads and returns what the loader printed.
    std::string load(const std::vector<uint8_t>& file, uint32_t synthetic = 0, bool* ok = nullptr) {
        // GoogleTest allows one stdout capture at a time, so a test must not call load() while it
        // is capturing by itself.
        testing::internal::CaptureStdout();
        const bool loaded = cart_load_image(cart, file.data(), static_cast<int>(file.size()), synthetic);
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        if (ok) *ok = loaded;
        return out;
    }

    Cart* cart = nullptr;
};

// Scores the header at the place where the spec put it, shifted by the copier header if there is
// one. The loader's choice between candidate places is not involved.
int16_t score_of(const RomSpec& s) {
    const std::vector<uint8_t> file = make_rom(s);
    CartHeader h;
    // readHeader leaves the score untouched when the header does not fit, so the struct needs a
    // defined starting value.
    std::memset(&h, 0, sizeof h);
    readHeader(file.data(), static_cast<int>(file.size()), static_cast<int>(s.copier + s.header), &h);
    return h.score;
}

// ---- scoring ------------------------------------------------------------------------------

struct ScoreCase {
    const char* what;
    // Changes a default RomSpec, whose header is the clean one. The lambdas capture nothing, so
    // they convert to plain function pointers.
    void (*tweak)(RomSpec&);
    int16_t score;
};

// A clean LoROM header scores 10 + 5 + 5 + 5 + 8 + 8 + 6 = 47; each row changes one term.
const ScoreCase kScoreCases[] = {
    {"clean header", [](RomSpec&) {}, 47},
    {"map mode 5 with speed 3", [](RomSpec& s) { s.map = 0x35; }, 47},
    {"speed 2 with map type 4", [](RomSpec& s) { s.map = 0x24; }, 40},
    {"speed 0 with map type 1", [](RomSpec& s) { s.map = 0x01; }, 38},
    {"speed 0 with map type 4", [](RomSpec& s) { s.map = 0x04; }, 31},
    {"coprocessor 6", [](RomSpec& s) { s.cart_type = 0x60; }, 40},
    {"coprocessor 13", [](RomSpec& s) { s.cart_type = 0xD0; }, 40},
    {"coprocessor 14", [](RomSpec& s) { s.cart_type = 0xE0; }, 47},
    {"chips 7", [](RomSpec& s) { s.cart_type = 0x07; }, 40},
    {"chips 10", [](RomSpec& s) { s.cart_type = 0x0A; }, 47},
    {"chips 11", [](RomSpec& s) { s.cart_type = 0x0B; }, 40},
    {"region $14", [](RomSpec& s) { s.region = 0x14; }, 47},
    {"region $15", [](RomSpec& s) { s.region = 0x15; }, 40},
    {"checksum and complement not summing to $FFFF", [](RomSpec& s) { s.good_checksum = false; }, 33},
    {"reset vector below $8000", [](RomSpec& s) { s.reset = 0x7FF0; }, 19},
    {"first instruction CLC", [](RomSpec& s) { s.first_op = 0x18; }, 47},
    {"first instruction JML", [](RomSpec& s) { s.first_op = 0x5C; }, 44},
    {"first instruction STZ", [](RomSpec& s) { s.first_op = 0x9C; }, 44},
    {"first instruction NOP", [](RomSpec& s) { s.first_op = 0xEA; }, 41},
    {"first instruction BRK", [](RomSpec& s) { s.first_op = 0x00; }, 35},
    {"first instruction STP", [](RomSpec& s) { s.first_op = 0xDB; }, 35},
};

// A fresh spec per row keeps the terms apart. Region $15 turns +5 into -2, so 47 becomes 40. Speed
// 0 costs 9 and map type 4 costs 7, and the row with both loses 16, giving 31, so these two
// penalties simply add up.
TEST(CartHeaderScore, EachTermOfTheScore) {
    for (const ScoreCase& c : kScoreCases) {
        RomSpec s;
        c.tweak(s);
        EXPECT_EQ(score_of(s), c.score) << c.what;
    }
}

TEST(CartHeaderScore, FirstInstructionOutsideTheImageCosts20) {
    // A title place this low puts the reset target's file position before the image.
    std::vector<uint8_t> file(0x8000, 0);
    CartHeader h{};
    // In an all-zero image the two checksum words add up to 0 instead of $FFFF, and the reset
    // vector of 0 lies below $8000, so both of those terms go negative as well.
    readHeader(file.data(), static_cast<int>(file.size()), 0x40, &h);
    // +1 map, +5 coprocessor, +5 chips, +5 region, -6 checksum, -20 vector, -20 position.
    EXPECT_EQ(h.score, -30);
}

// The score of -50 is a marker: if it survives, readHeader returned before scoring. At $7FC1 the
// 64 bytes from the title on would end at $8001, one past the image. Place 2 is too near the
// start, because extended fields lie before the title, such as the sub-type one byte ahead of it.
TEST(CartHeaderScore, HeaderThatDoesNotFitIsNotRead) {
    std::vector<uint8_t> file(0x8000, 0x78);
    CartHeader h{};
    h.score = -50;
    readHeader(file.data(), static_cast<int>(file.size()), 0x7FC1, &h);
    EXPECT_EQ(h.score, -50);
    readHeader(file.data(), static_cast<int>(file.size()), 2, &h);
    EXPECT_EQ(h.score, -50);
}

TEST(CartHeaderParse, FieldsOfPlainAndExtendedHeaders) {
    RomSpec s;
    // The literal is split after \x7F because a hex escape swallows every hex digit that follows,
    // and C, D, E and F are hex digits. The joined title is 4 + 17 = 21 characters, the full width
    // of the field.
    s.title =
        "AB\x01\x7F"
        "CDEFGHIJKLMNOPQRS";  // two unprintable bytes
    // The high digit is the speed (3) and the low digit the map type (1). The cartridge type byte
    // below splits the same way, $F5 into coprocessor 15 and chips 5.
    s.map = 0x31;
    s.cart_type = 0xF5;
    s.ram = 0x03;
    s.region = 0x02;
    s.maker = 0x33;
    s.ex_ram = 0x05;
    s.ex_coproc = 0x10;
    std::vector<uint8_t> file = make_rom(s);
    CartHeader h{};
    readHeader(file.data(), static_cast<int>(file.size()), 0x7FC0, &h);
    EXPECT_STREQ(h.name, "AB..CDEFGHIJKLMNOPQRS");
    EXPECT_EQ(h.headerVersion, 3);
    EXPECT_EQ(h.speed, 3);
    EXPECT_EQ(h.mapType, 1);
    EXPECT_EQ(h.coprocessor, 15);
    EXPECT_EQ(h.chips, 5);
    // RAM sizes are 1024 shifted left by the header byte: 1024 << 3 = 8192 here, and 1024 << 5 =
    // 32768 for the extended RAM.
    EXPECT_EQ(h.ramSize, 8192u);
    EXPECT_EQ(h.region, 2);
    EXPECT_EQ(h.exRamSize, 32768u);
    EXPECT_EQ(h.exCoprocessor, 0x10);
    // The map byte says type 1, yet the result is LoROM: cartType follows the place the header was
    // read from, not the map byte.
    EXPECT_EQ(h.cartType, CART_LOROM);

    // A title whose last byte is 0 marks version 2, which carries the sub-type but no ex-RAM.
    file[0x7FC0 + 0x14] = 0;
    // Overwrites the maker code $33, which marks version 3 and would otherwise still decide the
    // version.
    file[0x7FC0 + 0x1A] = 0x01;
    readHeader(file.data(), static_cast<int>(file.size()), 0x7FC0, &h);
    EXPECT_EQ(h.headerVersion, 2);
    EXPECT_EQ(h.exCoprocessor, 0x10);
    EXPECT_EQ(h.exRamSize, 0u);
    file[0x7FC0 + 0x14] = 'X';
    readHeader(file.data(), static_cast<int>(file.size()), 0x7FC0, &h);
    EXPECT_EQ(h.headerVersion, 1);
    // The sub-type byte is still in the file and h still held $10 from the previous read, so a
    // version 1 header has to clear the field actively.
    EXPECT_EQ(h.exCoprocessor, 0);

    // Exponents of 22 and more overflow 32 bits.
    file[0x7FC0 + 0x18] = 21;
    readHeader(file.data(), static_cast<int>(file.size()), 0x7FC0, &h);
    // 1024 << 21 is 2^31, the largest power of two that 32 bits hold. One step more would be 2^32,
    // which is reported as 0 and not as a wrapped or clamped size.
    EXPECT_EQ(h.ramSize, 0x80000000u);
    file[0x7FC0 + 0x18] = 22;
    readHeader(file.data(), static_cast<int>(file.size()), 0x7FC0, &h);
    EXPECT_EQ(h.ramSize, 0u);
}

// ---- choosing the header ------------------------------------------------------------------

TEST_F(CartLoadTest, SmallestImageUsesItsOnlyHeaderEvenWhenItScoresBadly) {
    // At exactly 32 KiB only the place $7FC0 fits; $81C0, $FFC0 and $101C0 all lie past the end.
    // The blank header scores below zero and is still taken.
    std::vector<uint8_t> file(0x8000, 0);
    bool ok = false;
    load(file, 0, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(cart->type, CART_LOROM);
    EXPECT_EQ(cart->romSize, 0x8000u);
    EXPECT_EQ(cart->romOriginalSize, 0x8000u);
}

TEST_F(CartLoadTest, ImageUnder32KiBFailsAndLeavesTheCartAlone) {
    std::vector<uint8_t> file(0x7FFF, 0);
    // Preset to the opposite of the expected result, so the check cannot pass on a value the
    // loader never set.
    bool ok = true;
    const std::string out = load(file, 0, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "Failed to load rom: rom to small (32767 bytes)\n");
    EXPECT_EQ(cart->type, CART_NONE);
    EXPECT_EQ(cart->rom, nullptr);
}

TEST_F(CartLoadTest, EqualLoRomAndHiRomScoresChooseLoRom) {
    RomSpec s;
    s.size = 0x20000;
    std::vector<uint8_t> file = make_rom(s);
    RomSpec hi = s;
    hi.header = 0xFFC0;
    hi.map = 0x21;
    // The file now carries two complete headers, the LoROM one at $7FC0 from make_rom and this one
    // at $FFC0, so only the scores can decide between them.
    rom_put_header(file, hi, hi.header);
    rom_fix_checksum(file, hi, hi.header, true);
    CartHeader lo_h{}, hi_h{};
    readHeader(file.data(), static_cast<int>(file.size()), 0x7FC0, &lo_h);
    readHeader(file.data(), static_cast<int>(file.size()), 0xFFC0, &hi_h);
    // Without a real tie the LoROM result below would say nothing about how ties are broken.
    ASSERT_EQ(lo_h.score, hi_h.score);
    load(file);
    EXPECT_EQ(cart->type, CART_LOROM);

    // A lower score at $7FC0 hands the image to HiROM.
    file[0x7FC0 + 0x19] = 0x15;  // region: -7
    // The score looks only at whether the checksum words add up to $FFFF, not at the image's
    // contents, so this edit costs the LoROM header the region term alone.
    load(file);
    EXPECT_EQ(cart->type, CART_HIROM);
}

TEST_F(CartLoadTest, LaterCandidateMustScoreStrictlyAboveTheClampedFirst) {
    // $7FC0 is blank (a negative score counts as 0); $FFC0 scores exactly 0:
    // +10 map, -2 coprocessor 6, -2 chips 7, -2 region, -6 checksum, +8 vector, -6 BRK.
    RomSpec s;
    s.size = 0x10000;
    s.header = 0xFFC0;
    s.map = 0x21;
    s.cart_type = 0x67;
    s.region = 0x20;
    s.good_checksum = false;
    s.first_op = 0x00;
    ASSERT_EQ(score_of(s), 0);
    load(make_rom(s));
    EXPECT_EQ(cart->type, CART_LOROM);
    // A JMP as first instruction earns +3 where BRK cost 6, so the total rises from 0 to 9 and
    // beats the first candidate's clamped 0.
    s.first_op = 0x4C;  // 9
    load(make_rom(s));
    EXPECT_EQ(cart->type, CART_HIROM);
}

TEST_F(CartLoadTest, CopierHeaderIsDroppedForLoRomAndHiRom) {
    struct Case {
        uint32_t size, header;
        uint8_t map, type;
    } cases[] = {
        {0x100000, 0x7FC0, 0x20, CART_LOROM},  // 1 MiB LoROM, header found at $81C0
        {0x20000, 0xFFC0, 0x21, CART_HIROM},   // 128 KiB HiROM, header found at $101C0
    };
    for (const Case& c : cases) {
        RomSpec s;
        s.size = c.size;
        s.header = c.header;
        s.map = c.map;
        s.copier = 512;
        std::vector<uint8_t> file = make_rom(s);
        // Overwrites the copier header with a recognisable filler, so a loader that kept it or cut
        // at the wrong offset would fail the comparison with the bytes from 512 on.
        for (int i = 0; i < 512; i++) file[i] = 0xA5;
        bool ok = false;
        load(file, 0, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(cart->type, c.type);
        EXPECT_EQ(cart->romOriginalSize, c.size);
        // Both sizes are powers of two, so no mirroring is added and the two size fields agree.
        EXPECT_EQ(cart->romSize, c.size);
        EXPECT_EQ(0, std::memcmp(cart->rom, file.data() + 512, c.size)) << "size " << c.size;
    }
}

TEST_F(CartLoadTest, TieBetweenCopierLoRomAndPlainHiRomKeepsTheEarlierPlace) {
    // The same header at $81C0 (candidate 1) and $FFC0 (candidate 2); the first op of both
    // comes from the same image, so their scores match.
    RomSpec s;
    s.size = 0x20000;
    s.copier = 512;
    s.header = 0x7FC0;  // file $81C0
    std::vector<uint8_t> file = make_rom(s);
    RomSpec plain = s;
    plain.copier = 0;
    plain.header = 0xFFC0;
    rom_put_header(file, plain, plain.header);
    // The four bytes at title + $1C are the complement and the checksum. Copying them makes that
    // score term the same at both places.
    std::memcpy(file.data() + 0xFFC0 + 0x1C, file.data() + 0x81C0 + 0x1C, 4);  // same checksum words
    CartHeader c1{}, c2{};
    readHeader(file.data(), static_cast<int>(file.size()), 0x81C0, &c1);
    readHeader(file.data(), static_cast<int>(file.size()), 0xFFC0, &c2);
    ASSERT_EQ(c1.score, c2.score);
    load(file);
    EXPECT_EQ(cart->type, CART_LOROM);
    // The type alone cannot tell $81C0 from $7FC0, since both give LoROM. The 512 bytes missing
    // from the size show that the place behind the copier header was chosen.
    EXPECT_EQ(cart->romOriginalSize, file.size() - 512);
}

// ---- board decision -----------------------------------------------------------------------

struct BoardCase {
    const char* what;
    const char* title;
    // $7FC0 makes the image a LoROM candidate, $FFC0 a HiROM one.
    uint32_t header;
    // Raw header bytes. ex_coproc goes with maker $33, the code that marks an extended header.
    uint8_t map, cart_type, maker, ex_coproc;
    int type;  // -1: the load fails
};

// The rows also fix the order of the rules: a known title beats the type byte, as the
// SuperFX-typed row shows, and a title must match closely, so one missing or extra letter can
// change the board. Among the DSP rows, only map $20 with type 3, and map $31 with type 5 under
// the known title, are accepted.
const BoardCase kBoardCases[] = {
    {"plain LoROM", "PLAIN", 0x7FC0, 0x20, 0x02, 0x00, 0x00, CART_LOROM},
    {"plain HiROM", "PLAIN", 0xFFC0, 0x21, 0x02, 0x00, 0x00, CART_HIROM},
    {"SuperFX", "FX", 0x7FC0, 0x20, 0x15, 0x00, 0x00, CART_SUPERFX},
    {"SA-1", "SA", 0x7FC0, 0x23, 0x35, 0x00, 0x00, CART_SA1},
    {"custom chip $10 is the CX4", "CX", 0x7FC0, 0x20, 0xF3, 0x33, 0x10, CART_CX4},
    {"other custom chip stays LoROM", "CX", 0x7FC0, 0x20, 0xF3, 0x33, 0x01, CART_LOROM},
    {"DSP-1 on slow LoROM", "DSP", 0x7FC0, 0x20, 0x03, 0x00, 0x00, CART_DSP1_LOROM},
    {"DSP-1 HiROM board of the known title", "SUPER MARIO KART", 0xFFC0, 0x31, 0x05, 0x00, 0x00,
     CART_DSP1_HIROM},
    {"DSP-1 HiROM board of another title", "SUPER MARIO KARTS", 0xFFC0, 0x31, 0x05, 0x00, 0x00, -1},
    {"DSP on fast LoROM", "DSP", 0x7FC0, 0x30, 0x03, 0x00, 0x00, -1},
    {"DSP with battery on LoROM", "DSP", 0x7FC0, 0x20, 0x05, 0x00, 0x00, -1},
    {"DSP with RAM only is no DSP board", "DSP", 0x7FC0, 0x20, 0x04, 0x00, 0x00, CART_LOROM},
    {"S-DD1 by type and extended maker", "DD", 0x7FC0, 0x32, 0x43, 0x33, 0x00, CART_SDD1},
    {"type 4 without the extended maker", "DD", 0x7FC0, 0x32, 0x43, 0x01, 0x00, CART_LOROM},
    {"S-DD1 by title, type byte says ROM only", "STREET FIGHTER ZERO2", 0x7FC0, 0x20, 0x00, 0x00, 0x00,
     CART_SDD1},
    {"S-DD1 by title, 21 characters", "STREET FIGHTER ALPHA2", 0x7FC0, 0x20, 0x00, 0x00, 0x00, CART_SDD1},
    {"S-DD1 by title prefix over a SuperFX type", "STAR OCEAN EXTRA", 0x7FC0, 0x20, 0x15, 0x00, 0x00,
     CART_SDD1},
    {"near miss of a title prefix", "STAR OCEA", 0x7FC0, 0x20, 0x00, 0x00, 0x00, CART_LOROM},
};

TEST_F(CartLoadTest, BoardFromHeader) {
    // A cart already loaded must survive a failed load as it was.
    RomSpec first;
    first.ram = 0x01;
    first.cart_type = 0x02;
    load(make_rom(first));
    ASSERT_EQ(cart->type, CART_LOROM);
    // All rows load into the same cart, so a failing row is checked against whatever the row
    // before it left. The first one, for instance, must leave the DSP-1 HiROM board in place.
    for (const BoardCase& c : kBoardCases) {
        RomSpec s;
        s.size = 0x20000;
        s.title = c.title;
        s.header = c.header;
        s.map = c.map;
        s.cart_type = c.cart_type;
        s.maker = c.maker;
        s.ex_coproc = c.ex_coproc;
        // The pointer is compared, not the contents: a failed load must not even replace the
        // buffer with an equal one.
        uint8_t* rom_before = cart->rom;
        const uint8_t type_before = cart->type;
        bool ok = false;
        const std::string out = load(make_rom(s), 0, &ok);
        if (c.type < 0) {
            EXPECT_FALSE(ok) << c.what;
            char expect[128];
            // The message shows the whole map byte but only the low digit of the type, so map $31
            // with type $05 prints "map=31, cartridge type=05". The comparison is exact, so a
            // refused image may print nothing else.
            std::snprintf(expect, sizeof expect,
                          "Failed to load rom: unsupported NEC DSP board (map=%x, cartridge type=%02x)\n",
                          c.map, c.cart_type & 0x0F);
            EXPECT_EQ(out, expect) << c.what;
            EXPECT_EQ(cart->rom, rom_before) << c.what;
            EXPECT_EQ(cart->type, type_before) << c.what;
        } else {
            EXPECT_TRUE(ok) << c.what;
            EXPECT_EQ(cart->type, c.type) << c.what;
            char line[160];
            // The type byte is printed as its two digits in decimal: $F3 with maker $33 gives
            // "coproc=15 chips=3 maker=33". It is searched for inside the output because a
            // successful load may print other lines too.
            std::snprintf(line, sizeof line, "coproc=%d chips=%d maker=%02x -> cartType=%d\n",
                          c.cart_type >> 4, c.cart_type & 0x0F, c.maker, c.type);
            EXPECT_NE(out.find(line), std::string::npos) << c.what << ": " << out;
        }
    }
}

TEST_F(CartLoadTest, UnmodelledCustomChipWarnsWithItsSubType) {
    RomSpec s;
    s.cart_type = 0xF5;
    s.maker = 0x33;
    s.ex_coproc = 0x02;
    const std::string out = load(make_rom(s));
    EXPECT_NE(out.find("Warning! Unmodelled custom coprocessor ($FFBF sub-type 02)"), std::string::npos)
        << out;
    // The cart began as CART_NONE, so this also shows that the warning does not stop the load.
    EXPECT_EQ(cart->type, CART_LOROM);
}

// ---- mirroring ----------------------------------------------------------------------------

TEST_F(CartLoadTest, OddSizesMirrorToThePowerOfTwoAbove) {
    struct Case {
        uint32_t size, mirrored;
        // Pieces of the mirrored image: {destination, source, length}.
        std::vector<std::array<uint32_t, 3>> pieces;
    } cases[] = {
        {0x50000,
         0x80000,
         {{0, 0, 0x50000},
          {0x50000, 0x40000, 0x10000},
          {0x60000, 0x40000, 0x10000},
          {0x70000, 0x40000, 0x10000}}},                                           // 320 KiB
        {0x60000, 0x80000, {{0, 0, 0x60000}, {0x60000, 0x40000, 0x20000}}},        // 384 KiB
        {0x300000, 0x400000, {{0, 0, 0x300000}, {0x300000, 0x200000, 0x100000}}},  // 3 MiB
        {0x8001,
         0x10000,
         {{0, 0, 0x8001},
          {0x8001, 0x8000, 1},
          {0x8002, 0x8000, 1},
          {0xFFFF, 0x8000, 1}}},                // the last byte fills the rest
        {0x40000, 0x40000, {{0, 0, 0x40000}}},  // already a power
    };
    for (const Case& c : cases) {
        RomSpec s;
        s.size = c.size;
        const std::vector<uint8_t> file = make_rom(s);
        bool ok = false;
        load(file, 0, &ok);
        ASSERT_TRUE(ok) << c.size;
        // Asserted before the comparisons because the pieces reach up to the mirrored size, and a
        // smaller buffer would be read past its end.
        ASSERT_EQ(cart->romSize, c.mirrored) << c.size;
        EXPECT_EQ(cart->romOriginalSize, c.size);
        for (const auto& p : c.pieces) {
            EXPECT_EQ(0, std::memcmp(cart->rom + p[0], file.data() + p[1], p[2]))
                << "size " << c.size << " piece at " << p[0];
        }
    }
}

// ---- SRAM size ----------------------------------------------------------------------------

struct SramCase {
    const char* what;
    uint8_t cart_type, ram, maker, ex_ram;
    const char* title;
    // synthetic is the size the caller offers for boards whose header gives none that is used;
    // expect is the final size in bytes.
    uint32_t synthetic, expect;
};

// Header bytes mean 1024 << n: 3 gives 8192, and 11 would give 2 MiB but is cut to CART_SRAM_MAX.
// For SuperFX an extended byte of 7 gives 131072 and wins, while 9 would be 512 KiB, so the plain
// byte 6 is used and gives 65536. The fallback differs by board: a plain LoROM keeps a 1 KiB
// result, SA-1 trades it for the synthetic size.
const SramCase kSramCases[] = {
    {"LoROM with battery RAM, 8 KiB", 0x02, 3, 0x00, 0, "PLAIN", 0, 8192},
    {"LoROM ROM only takes the synthetic size", 0x00, 3, 0x00, 0, "PLAIN", 4096, 4096},
    {"LoROM with RAM byte 0 gives 1 KiB", 0x02, 0, 0x00, 0, "PLAIN", 4096, 1024},
    {"LoROM RAM byte 22 overflows to none", 0x02, 22, 0x00, 0, "PLAIN", 2048, 2048},
    {"LoROM RAM byte 11 is held to the largest board", 0x02, 11, 0x00, 0, "PLAIN", 0, CART_SRAM_MAX},
    {"LoROM RAM byte 21 is held to the largest board", 0x02, 21, 0x00, 0, "PLAIN", 0, CART_SRAM_MAX},
    {"SuperFX RAM byte 5", 0x15, 5, 0x00, 0, "FX", 0, 32768},
    {"SuperFX RAM byte 0 defaults to 64 KiB", 0x15, 0, 0x00, 0, "FX", 4096, 65536},
    {"SuperFX extended RAM size wins", 0x15, 5, 0x33, 7, "FX", 0, 131072},
    {"SuperFX extended RAM size of 1 KiB is not used", 0x15, 5, 0x33, 0, "FX", 0, 32768},
    {"SuperFX extended RAM above 256 KiB is not used", 0x15, 6, 0x33, 9, "FX", 0, 65536},
    {"SuperFX RAM byte 12 is held to the largest board", 0x15, 12, 0x00, 0, "FX", 0, CART_SRAM_MAX},
    {"CX4 takes the synthetic size", 0xF5, 3, 0x33, 0, "CX", 2048, 2048},
    {"SA-1 BW-RAM from the header", 0x35, 6, 0x00, 0, "SA", 4096, 65536},
    {"SA-1 with 1 KiB takes the synthetic size", 0x35, 0, 0x00, 0, "SA", 4096, 4096},
    {"DSP-1 with 2 KiB", 0x03, 1, 0x00, 0, "DSP", 0, 2048},
    {"S-DD1 with none takes the synthetic size", 0x43, 0, 0x33, 0, "DD", 0, 0},
};

TEST_F(CartLoadTest, SramSizeByBoard) {
    for (const SramCase& c : kSramCases) {
        RomSpec s;
        s.title = c.title;
        s.cart_type = c.cart_type;
        s.ram = c.ram;
        s.maker = c.maker;
        s.ex_ram = c.ex_ram;
        // The custom chip type needs sub-type $10 to be taken as the CX4.
        if (c.cart_type == 0xF5) s.ex_coproc = 0x10;
        bool ok = false;
        load(make_rom(s), c.synthetic, &ok);
        ASSERT_TRUE(ok) << c.what;
        EXPECT_EQ(cart->ramSize, c.expect) << c.what;
        // No buffer exists when the size is 0, so code using cart->ram has to expect null.
        EXPECT_EQ(cart->ram != nullptr, c.expect != 0) << c.what;
        if (cart->ram) {
            std::vector<uint8_t> zeros(cart->ramSize, 0);
            EXPECT_EQ(0, std::memcmp(cart->ram, zeros.data(), zeros.size())) << c.what;
        }
        // The size found without loading (a ROM's saves are kept by it before it runs) is the
        // loaded one, behind a copier header too, and nothing is printed.
        for (const uint32_t copier : {0u, 512u}) {
            s.copier = copier;
            const std::vector<uint8_t> file = make_rom(s);
            // No row expects 1, so a call that reports success without writing the size is caught,
            // even in the row that expects 0.
            uint32_t size = 1;
            testing::internal::CaptureStdout();
            EXPECT_TRUE(cart_image_sram_size(file.data(), static_cast<int>(file.size()), c.synthetic, &size))
                << c.what;
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
            EXPECT_EQ(size, c.expect) << c.what << ", copier header " << copier;
        }
    }
}

// The size query and the loader have to refuse the same images. Each file therefore goes through
// both, and only the loader may print about it.
TEST(CartImageSramSize, NoSizeForAnImageTheLoaderRefuses) {
    RomSpec dsp;
    dsp.map = 0x21;  // a LoROM DSP board other than the one modelled
    dsp.cart_type = 0x03;
    const std::vector<uint8_t> small(0x7FFF, 0x78);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {{"too small", small}, {"an unsupported DSP board", make_rom(dsp)}};
    for (const Case& c : cases) {
        // A new cart for each row, so no earlier load can influence the refusal.
        Cart* cart = cart_init(nullptr);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(cart_load_image(cart, c.file.data(), static_cast<int>(c.file.size()), 0)) << c.what;
        testing::internal::GetCapturedStdout();
        cart_free(cart);
        uint32_t size = 7;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(cart_image_sram_size(c.file.data(), static_cast<int>(c.file.size()), 0, &size))
            << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    }
    uint32_t size = 7;
    // The length given would be acceptable, so it is the null pointer alone that causes the
    // refusal.
    EXPECT_FALSE(cart_image_sram_size(nullptr, 0x8000, 0, &size));
}

// ---- the machine's loader -----------------------------------------------------------------

TEST(SnesLoadRom, MachineBusSeesTheLoadedBoard) {
    RomSpec s;
    s.size = 0x40000;
    s.cart_type = 0x02;
    // Gives 1024 << 3 = 8 KiB of SRAM, so offset $123 used below lies inside it.
    s.ram = 3;
    const std::vector<uint8_t> file = make_rom(s);
    RtlMachineStart start;
    start.rom = file.data();
    start.rom_size = file.size();
    start.reset = RTL_MACHINE_RESET_CHIPS;
    testing::internal::CaptureStdout();
    Snes* machine = rtl_machine_start(&start, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(machine, nullptr);
    // LoROM puts 32 KiB in the upper half of each bank, so bank 1 at $8000 is file offset 1 *
    // $8000.
    EXPECT_EQ(snes_read(machine, 0x018000), file[0x8000]);
    // Bank $87 mirrors bank 7: 7 * $8000 + $123 = $38123.
    EXPECT_EQ(snes_read(machine, 0x878123), file[0x38123]);
    snes_write(machine, 0x700123, 0x5A);
    // Written through bank $70 and read through its mirror $F0. The next check looks at the cart's
    // own buffer, so the byte is known to have reached SRAM.
    EXPECT_EQ(snes_read(machine, 0xF00123), 0x5A);
    EXPECT_EQ(machine->cart->ram[0x123], 0x5A);
    rtl_machine_stop(machine);
}

}  // namespace
