// Guards the board maps against reads from the wrong ROM or SRAM byte, ROM pointers handed out
// where the CPU sees something else, writes that reach ROM, and SRAM lost through snapshots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/snapshot_stream.h"
#include "hw/cart/cart.h"
#include "hw/cart/sa1.h"
#include "hw/cart/superfx.h"
#include "rom_image.h"

namespace {

// Runs the cart functions against tables of expected addresses and then against load, sync and
// snapshot sequences. The first test walks kMaps, loads one cart per board and checks each probe
// for pointer, read and write, so a new board or address needs only a table row. The other tests
// build their own carts from pattern_rom images, since mirrors, reloads and refused loads depend
// on an order of calls. save_cart serves the snapshot tests by turning a cart into a byte image.
// Every cart is local to its test and is freed there.
constexpr uint32_t ROM_SIZE = 0x100000;

// NONE and OPEN both mean that no memory answers: there is no ROM pointer and a write must leave
// SRAM alone. They differ in the value read, 0 for NONE and 0xFF for OPEN.
enum class Src { ROM, SRAM, NONE, OPEN };

// One CPU address and what must answer there. The offset is the one left after wrapping: on LoROM,
// $70:8000 gives $70 << 15 = 0x380000, which wraps at 1 MiB to 0x80000.
struct Probe {
    uint8_t bank;
    uint16_t addr;
    Src src;
    uint32_t offset;  // into ROM or SRAM
};

// The type is a plain byte so that a row can also hold a value that is no known board, as the last
// one does with 9. The SRAM size is in bytes, and the cart must report exactly that size after
// loading.
struct BoardMap {
    const char* what;
    uint8_t type;
    uint32_t sram;
    std::vector<Probe> probes;
};

// Chips are not built yet: their windows answer as a board without the chip does.
const BoardMap kMaps[] = {
    {"LoROM with 8 KiB SRAM",
     CART_LOROM,
     0x2000,
     {
         {0x00, 0x8000, Src::ROM, 0x0000},
         {0x01, 0x8000, Src::ROM, 0x8000},
         {0x80, 0xFFFF, Src::ROM, 0x7FFF},
         {0x41, 0x1234, Src::ROM, 0x9234},   // ($41 << 15 | $1234) wraps at 1 MiB
         {0x70, 0x8000, Src::ROM, 0x80000},  // upper half of an SRAM bank is ROM
         {0x00, 0x6000, Src::NONE, 0},
         {0x3F, 0x7FFF, Src::NONE, 0},
         {0x70, 0x0000, Src::SRAM, 0x0000},
         {0xF0, 0x0000, Src::SRAM, 0x0000},
         {0x71, 0x0010, Src::SRAM, 0x0010},
         {0x7D, 0x1FFF, Src::SRAM, 0x1FFF},
         {0xFF, 0x7FFF, Src::SRAM, 0x1FFF},
         {0x6F, 0x0000, Src::ROM, 0x78000},  // just below the SRAM banks
     }},
    {"LoROM with 128 KiB SRAM spreads it over four banks",
     CART_LOROM,
     0x20000,
     {
         {0x73, 0x0005, Src::SRAM, 0x18005},
         {0xF4, 0x7FFF, Src::SRAM, 0x07FFF},  // bank 4 wraps to the first 32 KiB
         {0x7B, 0x0001, Src::SRAM, 0x18001},
     }},
    {"LoROM without SRAM reads ROM in the SRAM banks",
     CART_LOROM,
     0,
     {
         {0x70, 0x0000, Src::ROM, 0x80000},
         {0xF0, 0x0123, Src::ROM, 0x80123},
         {0x7D, 0x7FFF, Src::ROM, 0xEFFFF},
     }},
    {"HiROM with 32 KiB SRAM",
     CART_HIROM,
     0x8000,
     {
         {0xC0, 0x0000, Src::ROM, 0x0000},
         {0x00, 0x8000, Src::ROM, 0x8000},
         {0x40, 0x1234, Src::ROM, 0x1234},
         {0xCF, 0xFFFF, Src::ROM, 0xFFFFF},
         {0x70, 0x1234, Src::ROM, 0x1234},  // $30 << 16 wraps at 1 MiB
         {0x00, 0x6000, Src::SRAM, 0x0000},
         {0x01, 0x6000, Src::SRAM, 0x2000},
         {0xA3, 0x7FFF, Src::SRAM, 0x7FFF},
         {0x20, 0x6000, Src::SRAM, 0x0000},  // bank $20 << 13 wraps at 32 KiB
         {0x00, 0x5FFF, Src::NONE, 0},
     }},
    {"CX4 without its chip",
     CART_CX4,
     0x2000,
     {
         {0x00, 0x6000, Src::NONE, 0},
         {0x00, 0x7F40, Src::NONE, 0},
         {0x00, 0xFFC0, Src::ROM, 0x7FC0},  // the chip does not hold the bus
         {0x80, 0xFFFF, Src::ROM, 0x7FFF},
         {0x00, 0x8000, Src::ROM, 0x0000},
         {0x70, 0x0000, Src::SRAM, 0x0000},
         {0xF0, 0x0010, Src::SRAM, 0x0010},
     }},
    // The DSP-1's register window at $00-$1F:6000-$7FFF answers with the chip's own state
    // (dsp1_hle_test.cpp); here only what lies around it.
    {"DSP-1 on LoROM around its registers",
     CART_DSP1_LOROM,
     0x800,
     {
         {0x20, 0x6000, Src::SRAM, 0x000},
         {0x30, 0x6123, Src::SRAM, 0x123},
         {0xA0, 0x7FFF, Src::SRAM, 0x7FF},
         {0x70, 0x0000, Src::SRAM, 0x000},
         {0x00, 0x8000, Src::ROM, 0x0000},
         {0x40, 0x0000, Src::ROM, 0x0000},
     }},
    {"DSP-1 on HiROM around its registers",
     CART_DSP1_HIROM,
     0x800,
     {
         {0x20, 0x6000, Src::SRAM, 0x000},
         {0xBF, 0x7ABC, Src::SRAM, 0x2BC},
         {0x00, 0x8000, Src::ROM, 0x8000},
         {0xC1, 0x0000, Src::ROM, 0x10000},
         {0x70, 0x1234, Src::ROM, 0x1234},  // no LoROM SRAM on this board
     }},
    {"SA-1: ROM windows at power-on, registers and unmapped banks drive open bus",
     CART_SA1,
     0x2000,
     {
         {0x00, 0x8000, Src::ROM, 0x0000},
         {0x01, 0x8000, Src::ROM, 0x8000},
         {0xC1, 0x0000, Src::ROM, 0x10000},
         {0x00, 0x2200, Src::OPEN, 0},
         {0x70, 0x0000, Src::OPEN, 0},
     }},
    {"S-DD1",
     CART_SDD1,
     0x2000,
     {
         {0x00, 0x4800, Src::NONE, 0},
         {0x80, 0x4807, Src::NONE, 0},
         {0x00, 0x8000, Src::ROM, 0x0000},
         {0x80, 0x8000, Src::ROM, 0x0000},
         {0x40, 0x4800, Src::ROM, 0x4800},  // registers only in banks with bit 6 clear
         {0xC0, 0x8000, Src::ROM, 0x8000},  // bank registers read 0 until the first reset
         {0xC0, 0x0000, Src::ROM, 0x0000},
         {0x70, 0x0000, Src::SRAM, 0x0000},  // banks $F0-$FF read through the bank registers
     }},
    {"unknown board type",
     9,
     0x2000,
     {
         {0x00, 0x8000, Src::NONE, 0},
         {0x70, 0x0000, Src::NONE, 0},
         {0xC0, 0x0000, Src::NONE, 0},
     }},
};

// Each byte is computed from its own index, so the expected value at an offset can be worked out
// without asking the cart.
std::vector<uint8_t> pattern_rom(uint32_t size) {
    std::vector<uint8_t> rom(size);
    for (uint32_t i = 0; i < size; i++) rom[i] = rom_pattern(i);
    return rom;
}

TEST(CartMap, ReadsWritesAndPointersFollowEachBoard) {
    // One image serves all boards and is never changed, so it is also the reference for the check
    // that no write altered the cart's ROM.
    const std::vector<uint8_t> rom = pattern_rom(ROM_SIZE);
    for (const BoardMap& m : kMaps) {
        Cart* cart = cart_init(nullptr);
        ASSERT_TRUE(cart_load(cart, m.type, rom.data(), ROM_SIZE, static_cast<int>(m.sram)));
        ASSERT_EQ(cart->ramSize, m.sram);
        // The stamp goes up before each write, so the first probe of a board writes 0x41 and the
        // next 0x42. Probes that share an SRAM byte, such as $70:0000 and $F0:0000, therefore
        // write different values, and a leftover byte cannot pass for a new write.
        uint8_t stamp = 0x40;
        for (const Probe& p : m.probes) {
            // The probes run in a loop, so a failure would otherwise show the same source line for
            // every row; the trace adds the board and address to it.
            SCOPED_TRACE(testing::Message() << m.what << ": $" << std::hex << int(p.bank) << ":" << p.addr);
            const uint8_t* ptr = cart_getRomPtr(cart, p.bank, p.addr);
            if (p.src == Src::ROM) {
                EXPECT_EQ(ptr, cart->rom + p.offset);
                EXPECT_EQ(cart_read(cart, p.bank, p.addr), rom[p.offset]);
            } else {
                // SRAM gets no pointer either, although it can be read: callers of cart_getRomPtr
                // have to fall back to cart_read for anything that is not ROM.
                EXPECT_EQ(ptr, nullptr);
            }
            if (p.src == Src::NONE) {
                EXPECT_EQ(cart_read(cart, p.bank, p.addr), 0);
            } else if (p.src == Src::OPEN) {
                EXPECT_EQ(cart_read(cart, p.bank, p.addr), 0xFF);
            }

            // Taken anew for each probe, because earlier SRAM probes have already changed the
            // contents. With no SRAM the range is empty.
            const std::vector<uint8_t> ram_before(cart->ram, cart->ram + cart->ramSize);
            const uint8_t value = ++stamp;
            cart_write(cart, p.bank, p.addr, value);
            if (p.src == Src::SRAM) {
                EXPECT_EQ(cart->ram[p.offset], value);
                EXPECT_EQ(cart_read(cart, p.bank, p.addr), value);
            } else if (cart->ram) {
                // The whole SRAM is compared, not one byte, so a stray write shows up wherever it
                // lands.
                EXPECT_EQ(0, std::memcmp(cart->ram, ram_before.data(), ram_before.size()));
            }
            EXPECT_EQ(0, std::memcmp(cart->rom, rom.data(), ROM_SIZE)) << "a write reached ROM";
        }
        cart_free(cart);
    }
}

// Writes through one bank and reads through another with 32 KiB of SRAM. Bit 7 of the bank makes
// no difference, so $70:1234 and $F0:1234 both reach offset 0x1234.
TEST(CartMap, SramBytesAliasAcrossTheMirrorBanks) {
    const std::vector<uint8_t> rom = pattern_rom(0x40000);
    Cart* cart = cart_init(nullptr);
    ASSERT_TRUE(cart_load(cart, CART_LOROM, rom.data(), 0x40000, 0x8000));
    cart_write(cart, 0x70, 0x1234, 0xA1);
    EXPECT_EQ(cart_read(cart, 0xF0, 0x1234), 0xA1);
    cart_write(cart, 0xF1, 0x0042, 0xB2);  // bank $71 is the second 32 KiB: (1 << 15) & $7FFF = 0
    EXPECT_EQ(cart_read(cart, 0x70, 0x0042), 0xB2);
    EXPECT_EQ(cart->ram[0x42], 0xB2);
    cart_free(cart);
}

TEST(CartMap, NoPointerIntoWorkRamBanksOnAnyBoard) {
    const std::vector<uint8_t> rom = pattern_rom(0x20000);
    // The loop counts through the numeric values from CART_LOROM to CART_SDD1. A board type
    // numbered after CART_SDD1 is not covered until the bound moves.
    for (uint8_t type = CART_LOROM; type <= CART_SDD1; type++) {
        Cart* cart = cart_init(nullptr);
        ASSERT_TRUE(cart_load(cart, type, rom.data(), 0x20000, 0));
        // The first byte, the start of the upper half and the last byte of the bank; the halves
        // matter because LoROM boards treat them differently.
        for (uint16_t addr : {0x0000, 0x8000, 0xFFFF}) {
            EXPECT_EQ(cart_getRomPtr(cart, 0x7E, addr), nullptr) << int(type);
            EXPECT_EQ(cart_getRomPtr(cart, 0x7F, addr), nullptr) << int(type);
        }
        cart_free(cart);
    }
}

// A cart without a loaded board reads 0, gives no pointer and accepts a write without harm. The
// calls with a null cart have no result to compare except the pointer; for the rest, the check is
// that they return.
TEST(CartMap, NothingLoadedOrNoCart) {
    Cart* cart = cart_init(nullptr);
    EXPECT_EQ(cart_read(cart, 0x00, 0x8000), 0);
    EXPECT_EQ(cart_getRomPtr(cart, 0x00, 0x8000), nullptr);
    cart_write(cart, 0x70, 0x0000, 1);
    EXPECT_EQ(cart_getRomPtr(nullptr, 0x00, 0x8000), nullptr);
    cart_sync_coprocessors(nullptr, 100);
    cart_note_cpu_bus(nullptr, 1, 2);
    cart_set_master_clock_source(nullptr, nullptr);
    cart_note_cpu_bus(cart, 0x12, 0x3456);
    // Bank and address are joined into one 24-bit value: $12 << 16 | $3456 = 0x123456.
    EXPECT_EQ(cart->lastCpuBusAddress, 0x123456u);
    cart_free(cart);
}

// The sync skips boards without a chip by a flag; it must follow every reload, so a chip board
// loaded after a plain one (and after another chip board) is still brought up to the clock.
TEST(CartMap, SyncReachesTheChipOfWhicheverBoardIsLoaded) {
    const std::vector<uint8_t> rom = pattern_rom(0x20000);
    Cart* cart = cart_init(nullptr);
    // The order covers plain to chip, chip to plain, and chip straight to another chip (SA-1 to
    // Super FX), all on the same cart.
    const uint8_t order[] = {CART_LOROM, CART_SUPERFX, CART_HIROM, CART_SA1, CART_SUPERFX, CART_LOROM};
    uint64_t clock = 0;
    for (uint8_t type : order) {
        ASSERT_TRUE(cart_load(cart, type, rom.data(), 0x20000, 0x2000)) << int(type);
        // The clock keeps rising across reloads: the first Super FX is synced to 2000 and the
        // second to 5000. A time left over from the earlier chip would therefore not match.
        clock += 1000;
        cart_sync_coprocessors(cart, clock);
        if (type == CART_SUPERFX) {
            ASSERT_NE(cart->superfx, nullptr);
            EXPECT_EQ(cart->superfx->last_sync_time, clock);
        } else if (type == CART_SA1) {
            ASSERT_NE(cart->sa1, nullptr);
            // The SA-1 may end beyond the requested clock, so only a lower bound is checked, while
            // the Super FX has to land on it exactly.
            EXPECT_GE(cart->sa1->masterClock, clock);
        } else {
            // Loading a plain board must also drop the chip of the board before it, or these
            // pointers would still be set.
            EXPECT_EQ(cart->superfx, nullptr);
            EXPECT_EQ(cart->sa1, nullptr);
        }
    }
    // A refused load keeps the board, and so its chip's sync.
    ASSERT_TRUE(cart_load(cart, CART_SUPERFX, rom.data(), 0x20000, 0x2000));
    EXPECT_FALSE(cart_load(cart, CART_LOROM, rom.data(), -1, 0));
    // After six rounds the clock is 6000, so this sync asks for 6500. The refused LoROM load must
    // not have cleared the flag, or the time would stay behind.
    cart_sync_coprocessors(cart, clock + 500);
    ASSERT_NE(cart->superfx, nullptr);
    EXPECT_EQ(cart->superfx->last_sync_time, clock + 500);
    cart_free(cart);
}

TEST(CartMap, RomOfAnOddSizeWrapsByModulo) {
    // cart_load takes any size; offsets wrap at it rather than at a power of two.
    const std::vector<uint8_t> rom = pattern_rom(0x18000);
    Cart* cart = cart_init(nullptr);
    ASSERT_TRUE(cart_load(cart, CART_LOROM, rom.data(), 0x18000, 0));
    EXPECT_EQ(cart_getRomPtr(cart, 0x02, 0x8123), cart->rom + 0x10123);
    // Bank 3 gives 3 << 15 | 0x123 = 0x18123, and taking off the size 0x18000 leaves 0x123.
    // Masking with size - 1 would give 0x10123 instead, the same byte as bank 2.
    EXPECT_EQ(cart_getRomPtr(cart, 0x03, 0x8123), cart->rom + 0x00123);
    EXPECT_EQ(cart_getRomPtr(cart, 0x04, 0x8123), cart->rom + 0x08123);
    cart_free(cart);
}

// ---- loading and snapshots ----------------------------------------------------------------

TEST(CartLoad, ReloadReplacesRomAndClearsSram) {
    Cart* cart = cart_init(nullptr);
    const std::vector<uint8_t> a = pattern_rom(0x8000);
    std::vector<uint8_t> b(0x10000, 0xEE);
    ASSERT_TRUE(cart_load(cart, CART_LOROM, a.data(), 0x8000, 0x800));
    // Byte 5 lies inside both the old 2 KiB and the new 8 KiB SRAM, so the final check sees 0x77
    // if any old contents are carried over.
    cart->ram[5] = 0x77;
    ASSERT_TRUE(cart_load(cart, CART_HIROM, b.data(), 0x10000, 0x2000));
    EXPECT_EQ(cart->type, CART_HIROM);
    EXPECT_EQ(cart->romSize, 0x10000u);
    EXPECT_EQ(cart->romOriginalSize, 0x10000u);
    EXPECT_EQ(cart_read(cart, 0xC0, 0x0000), 0xEE);
    // Fatal on a mismatch, because the next line indexes the SRAM.
    ASSERT_EQ(cart->ramSize, 0x2000u);
    EXPECT_EQ(cart->ram[5], 0);
    cart_free(cart);
}

TEST(CartLoad, RefusedSizesLeaveTheCartAsItWas) {
    Cart* cart = cart_init(nullptr);
    const std::vector<uint8_t> a = pattern_rom(0x8000);
    ASSERT_TRUE(cart_load(cart, CART_LOROM, a.data(), 0x8000, 0x800));
    cart->ram[1] = 0x99;
    // The pointer is kept to show that the same ROM block stays in place, not merely a block with
    // equal bytes.
    uint8_t* rom = cart->rom;
    // Each of the three calls has one bad argument: a negative ROM size, a negative SRAM size, or
    // no data for a nonzero size. All ask for HiROM, so a type stored before the arguments are
    // checked would show below.
    EXPECT_FALSE(cart_load(cart, CART_HIROM, a.data(), -1, 0));
    EXPECT_FALSE(cart_load(cart, CART_HIROM, a.data(), 0x8000, -5));
    EXPECT_FALSE(cart_load(cart, CART_HIROM, nullptr, 0x8000, 0));
    EXPECT_EQ(cart->type, CART_LOROM);
    EXPECT_EQ(cart->rom, rom);
    EXPECT_EQ(cart->ramSize, 0x800u);
    EXPECT_EQ(cart->ram[1], 0x99);
    cart_free(cart);
}

// Saves twice: the first pass has no buffer and only moves the cursor to find the size, the second
// writes into an image of exactly that size. Both passes must produce the same number of bytes, so
// the cart must not change between them.
std::vector<uint8_t> save_cart(Cart* cart) {
    SnapshotMemoryStream count;
    snapshot_memory_stream_init_save(&count, nullptr, 0);
    cart_saveload(cart, &count.hdr);
    std::vector<uint8_t> image(count.cursor);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, image.data(), image.size());
    cart_saveload(cart, &ms.hdr);
    // A non-fatal check, since gtest's ASSERT macros return without a value and cannot be used in
    // a function that returns one.
    EXPECT_FALSE(snapshot_stream_failed(&ms.hdr));
    return image;
}

TEST(CartSnapshot, SramRoundTripsAndIsTheWholeBlockWithoutAChip) {
    const std::vector<uint8_t> rom = pattern_rom(0x8000);
    Cart* cart = cart_init(nullptr);
    ASSERT_TRUE(cart_load(cart, CART_LOROM, rom.data(), 0x8000, 0x800));
    // The step of 3 is odd, so each run of 256 bytes holds all 256 values, and neighbouring bytes
    // differ. A shifted or partial copy is noticed.
    for (uint32_t i = 0; i < 0x800; i++) cart->ram[i] = static_cast<uint8_t>(i * 3 + 1);
    const std::vector<uint8_t> image = save_cart(cart);
    // The size equals the SRAM size, so a plain board adds no header or type tag. A field added to
    // the block changes this number.
    ASSERT_EQ(image.size(), 0x800u);
    EXPECT_EQ(0, std::memcmp(image.data(), cart->ram, 0x800));

    // Cleared first, so the comparison after loading can succeed only if the load wrote the bytes
    // back.
    std::memset(cart->ram, 0, 0x800);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_load(&ms, image.data(), image.size());
    cart_saveload(cart, &ms.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&ms.hdr));
    EXPECT_EQ(0, std::memcmp(image.data(), cart->ram, 0x800));

    // A short image fails the stream.
    SnapshotMemoryStream short_ms;
    // One byte less than the block needs, the smallest shortage there can be. What SRAM holds
    // after the failure is not checked.
    snapshot_memory_stream_init_load(&short_ms, image.data(), 0x7FF);
    cart_saveload(cart, &short_ms.hdr);
    EXPECT_TRUE(snapshot_stream_failed(&short_ms.hdr));
    cart_free(cart);
}

TEST(CartSnapshot, BoardWithoutSramWritesNothing) {
    const std::vector<uint8_t> rom = pattern_rom(0x8000);
    Cart* cart = cart_init(nullptr);
    ASSERT_TRUE(cart_load(cart, CART_HIROM, rom.data(), 0x8000, 0));
    EXPECT_TRUE(save_cart(cart).empty());
    // A cart that never had a board must go through the same save path and also yield zero bytes.
    Cart* empty = cart_init(nullptr);
    EXPECT_TRUE(save_cart(empty).empty());
    cart_free(empty);
    cart_free(cart);
}

}  // namespace
