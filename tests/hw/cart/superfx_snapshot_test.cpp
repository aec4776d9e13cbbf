// Guards the SuperFX snapshot block and the SuperFX board against a moved or resized field, a
// load that does not resume a job exactly, hostile blocks that index out of range, and board
// windows that reach the wrong ROM or RAM byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/snapshot_stream.h"
#include "hw/cart/cart.h"
#include "runtime/snes.h"
#include "superfx_test_util.h"

using namespace gsu;

namespace {

// The image is 8 bytes larger than the block, so a block that has grown a little shows up as a
// wrong cursor and not only as a failed stream. The $EE filler makes any byte the save leaves
// unwritten stand out from zero padding.
std::vector<uint8_t> save_block(SuperFx* fx) {
    std::vector<uint8_t> image(SUPERFX_BLOCK_SIZE + 8, 0xEE);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, image.data(), image.size());
    superfx_saveload(fx, &ms.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&ms.hdr));
    EXPECT_EQ(ms.cursor, SUPERFX_BLOCK_SIZE);
    image.resize(ms.cursor);
    return image;
}

// Returns false when the stream runs out of data, which the short block test depends on.
bool load_block(SuperFx* fx, const std::vector<uint8_t>& image) {
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_load(&ms, image.data(), image.size());
    superfx_saveload(fx, &ms.hdr);
    return !snapshot_stream_failed(&ms.hdr);
}

// Reads up to 8 bytes, low byte first, from the highest address down: $34 $12 gives $1234.
uint64_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | b[at + i];
    return v;
}

// Pins the offset and size of the saved fields, so that a moved or resized one fails here before
// it breaks existing snapshots. The values mostly differ from each other, which exposes two fields
// that have changed places.
TEST(SuperFxSnapshot, BlockLayout) {
    GsuRig g;
    SuperFx* fx = g.fx;
    fx->r[0] = {0x1234, 1, 0};
    fx->r[15] = {0xBEEF, 0, 0};
    fx->sfr = 0x8123;
    fx->pbr = 0x12;
    fx->rombr = 0x34;
    fx->rambr = 1;
    fx->cbr = 0x5670;
    fx->scbr = 0xA1;
    fx->scmr = 0x2A;
    fx->colr = 0xC3;
    fx->por = 0x1F;
    fx->bramr = 1;
    fx->cfgr = 0xA0;
    fx->clsr = 1;
    fx->pipeline = 0x9F;
    fx->ram_addr = 0x4321;
    fx->sreg = 7;
    fx->dreg = 9;
    fx->rom_buffer_countdown = 5;
    fx->rom_buffer_data = 0x66;
    fx->ram_buffer_countdown = 4;
    fx->ram_buffer_addr = 0xCAFE;
    fx->ram_buffer_data = 0x99;
    fx->cache[0] = 0x11;
    fx->cache[511] = 0x22;
    fx->cache_valid[31] = 1;
    fx->pixel_cache[1] = {0x0102, 0x80, {1, 2, 3, 4, 5, 6, 7, 8}, 0};
    fx->last_sync_time = 0x0102030405060708ull;
    // A negative budget checks the sign extension: -3 must fill all 8 bytes at offset 680 as
    // $FFFFFFFFFFFFFFFD.
    fx->cycle_budget = -3;
    fx->irq_line = 1;
    const std::vector<uint8_t> b = save_block(fx);
    ASSERT_EQ(b.size(), 696u);
    // Registers take 4 bytes each, so R15 is at 15 * 4 = 60. The 512 cache bytes start at 103 and
    // end at 614, the 32 line flags end at 646, and the two pixel caches are 12 bytes apart at 648
    // and 660. Bytes 77 and 648 were not set above and show the chip's initial values.
    const struct {
        size_t at;
        int bytes;
        uint64_t want;
    } fields[] = {
        {0, 2, 0x1234},
        {2, 1, 1},
        {60, 2, 0xBEEF},
        {64, 2, 0x8123},
        {66, 1, 0x12},
        {67, 1, 0x34},
        {68, 1, 1},
        {70, 2, 0x5670},
        {72, 1, 0xA1},
        {73, 1, 0x2A},
        {74, 1, 0xC3},
        {75, 1, 0x1F},
        {76, 1, 1},
        {77, 1, 4},
        {78, 1, 0xA0},
        {79, 1, 1},
        {80, 1, 0x9F},
        {82, 2, 0x4321},
        {84, 1, 7},
        {85, 1, 9},
        {88, 4, 5},
        {92, 1, 0x66},
        {96, 4, 4},
        {100, 2, 0xCAFE},
        {102, 1, 0x99},
        {103, 1, 0x11},
        {614, 1, 0x22},
        {646, 1, 1},
        {648, 2, 0xFFFF},
        {660, 2, 0x0102},
        {662, 1, 0x80},
        {663, 1, 1},
        {670, 1, 8},
        {672, 8, 0x0102030405060708ull},
        {680, 8, 0xFFFFFFFFFFFFFFFDull},
        {688, 1, 1},
    };
    for (const auto& f : fields) EXPECT_EQ(le(b, f.at, f.bytes), f.want) << "offset " << f.at;
    // Padding has to be written as 0. Anything left over from memory would make two saves of the
    // same state differ and upset the byte comparisons below.
    for (size_t pad : {3u, 69u, 81u, 86u, 87u, 93u, 94u, 95u, 647u, 659u, 671u, 689u, 695u}) {
        EXPECT_EQ(b[pad], 0) << "pad " << pad;
    }
}

// A job that plots, stores and loops long enough to be caught half-way.
Code busy_program() {
    // R12 holds the 300 passes and R13 the address LOOP jumps to. Each pass plots, moves down a
    // row, adds R12 to R4 and stores R4 at the address in R5, which keeps both the pixel cache and
    // the RAM write buffer busy when the snapshot is taken.
    Code p;
    p << IWT(12, 300) << IWT(13, 0x8009) << IBT(0, 3);                                  // $8000-$8008
    p << COLOR << PLOT << INC(2) << WITH(4) << 0x5C << FROM(4) << 0x35 << LOOP << NOP;  // $8009
    p << STOP << NOP;
    return p;
}

// Chip A is saved in the middle of the job and then finishes. Chip B takes over from the saved
// state and must end with the same block and the same RAM, which covers the clock and the budget
// as well as the registers.
TEST(SuperFxSnapshot, LoadResumesAJobExactly) {
    GsuRig a;
    a.put(0, busy_program());
    superfx_set_reg(a.fx, 5, 0x0400);
    a.io(0x303A, 0x01);  // 4 bpp
    a.start(0x8000);
    a.run(2000);
    // Without this check a job that had already ended would let the comparison pass while testing
    // nothing.
    ASSERT_TRUE(superfx_is_running(a.fx));
    const std::vector<uint8_t> image = save_block(a.fx);
    const std::vector<uint8_t> ram_at_save = a.ram;
    const uint64_t saved_at = a.now;
    ASSERT_TRUE(a.run());
    const std::vector<uint8_t> final_block = save_block(a.fx);

    GsuRig b;
    b.put(0, busy_program());
    // The block carries chip state but no work RAM, so the RAM of that moment has to be put back
    // separately, as the program was.
    b.ram = ram_at_save;
    ASSERT_TRUE(load_block(b.fx, image));
    EXPECT_EQ(b.fx->fetch_address, static_cast<uint32_t>(b.reg(15) - 1)) << "the pipeline's address";
    // The block brings back the last sync time. Starting B from an earlier clock would look like
    // time going back and drop the budget, and the final blocks would differ.
    b.now = saved_at;
    ASSERT_TRUE(b.run());
    EXPECT_EQ(save_block(b.fx), final_block);
    EXPECT_EQ(b.ram, a.ram);

    // Save, load, save: the same bytes (the verify stream fails at the first difference).
    GsuRig c;
    // This rig needs no program, as the block is only loaded and written out again.
    ASSERT_TRUE(load_block(c.fx, image));
    SnapshotMemoryStream verify;
    snapshot_memory_stream_init_verify(&verify, image.data(), image.size());
    superfx_saveload(c.fx, &verify.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&verify.hdr)) << "first difference at " << verify.mismatch_at;
}

// The fetch address and the pending redirect are not in the block. A load that changes the state
// works the address out again as PBR and R15 - 1, here $01:8004, or as none when GO is clear, and
// it cancels the redirect, which belonged to the old job.
TEST(SuperFxSnapshot, ChangedBlockResetsFetchAddressAndDropsRedirect) {
    GsuRig g;
    std::vector<uint8_t> image = save_block(g.fx);
    image[64] |= SUPERFX_SFR_GO;
    image[66] = 0x01;  // PBR
    image[60] = 0x05;  // R15 = $8005
    image[61] = 0x80;
    g.fx->redirect = 1;
    ASSERT_TRUE(load_block(g.fx, image));
    EXPECT_EQ(g.fx->fetch_address, 0x018004u);
    EXPECT_EQ(g.fx->redirect, 0);
    // The same block again changes nothing, so nothing is reset.
    g.fx->fetch_address = 0x123;
    g.fx->redirect = 1;
    ASSERT_TRUE(load_block(g.fx, image));
    EXPECT_EQ(g.fx->fetch_address, 0x123u);
    EXPECT_EQ(g.fx->redirect, 1);
    image[64] &= ~SUPERFX_SFR_GO;
    ASSERT_TRUE(load_block(g.fx, image));
    EXPECT_EQ(g.fx->fetch_address, SUPERFX_FETCH_NONE);
}

// The loader must not apply fields as it reads them. R3 is changed near the start and the missing
// byte is at the very end, so a field by field load would leave $3344 in R3 before noticing the
// failure.
TEST(SuperFxSnapshot, ShortBlockLeavesTheChipAsItWas) {
    GsuRig g;
    g.fx->r[3].value = 0x3333;
    std::vector<uint8_t> image = save_block(g.fx);
    image[12] = 0x44;  // R3 low
    image.pop_back();
    const std::vector<uint8_t> before = save_block(g.fx);
    EXPECT_FALSE(load_block(g.fx, image));
    EXPECT_EQ(save_block(g.fx), before);
}

// Values from the block later serve as indexes, bank numbers and counters, so the load has to
// bring them into range. Register numbers keep their low four bits, $FF giving 15 and $EE giving
// 14; CBR loses its low four bits because cache lines are 16 bytes; flags become 0 or 1.
TEST(SuperFxSnapshot, HostileBlockIsBroughtBackInRange) {
    GsuRig g;
    std::vector<uint8_t> image = save_block(g.fx);
    for (int i = 0; i < 16; i++) image[i * 4 + 2] = 0x7F;  // modified flags
    image[64] = SUPERFX_SFR_GO;
    image[66] = 0xFF;  // PBR
    image[67] = 0xFF;  // ROMBR
    image[68] = 0xFF;  // RAMBR
    image[70] = 0xFF;  // CBR
    image[71] = 0xFF;
    image[73] = 0xFF;                                                  // SCMR
    image[78] = 0xFF;                                                  // CFGR
    image[79] = 0xFF;                                                  // CLSR
    image[84] = 0xFF;                                                  // Sreg
    image[85] = 0xEE;                                                  // Dreg
    for (int i = 0; i < 4; i++) image[88 + i] = image[96 + i] = 0xFF;  // buffer countdowns
    for (int i = 0; i < 32; i++) image[615 + i] = 0x55;                // cache line flags
    // $80 has its low bit clear, so the expected 1 shows that any nonzero value counts as set;
    // masking with 1 would lose it.
    image[688] = 0x80;
    ASSERT_TRUE(load_block(g.fx, image));
    EXPECT_EQ(g.fx->r[5].modified, 1);
    EXPECT_EQ(g.fx->pbr, 0x7F);
    EXPECT_EQ(g.fx->rombr, 0x7F);
    EXPECT_EQ(g.fx->rambr, 1);
    EXPECT_EQ(g.fx->cbr, 0xFFF0);
    EXPECT_EQ(g.fx->scmr, 0x3F);
    EXPECT_EQ(g.fx->cfgr, 0xA0);
    EXPECT_EQ(g.fx->clsr, 1);
    EXPECT_EQ(g.fx->sreg, 15);
    EXPECT_EQ(g.fx->dreg, 14);
    EXPECT_LE(g.fx->rom_buffer_countdown, 6u);
    EXPECT_LE(g.fx->ram_buffer_countdown, 6u);
    EXPECT_EQ(g.fx->cache_valid[7], 1);
    EXPECT_EQ(g.fx->irq_line, 1);
    g.run(20000);  // runs whatever the cache holds without leaving its buffers
    EXPECT_GT(g.fx->instruction_count, 0u);
}

// ---- the SuperFX board ------------------------------------------------------------------

struct FxCart {
    // Owns the cartridge and frees it in the destructor, so it must not be copied. The ROM pattern
    // adds 29 for each 32 KiB bank: i * 7 alone repeats every 256 bytes, and all banks would look
    // alike to the window tests.
    std::vector<uint8_t> rom;
    Cart* cart;
    FxCart() : rom(0x80000) {
        for (uint32_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 15) * 29 + 1);
        cart = cart_init(nullptr);
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(cart_load(cart, CART_SUPERFX, rom.data(), static_cast<int>(rom.size()), 0x10000));
    }
    ~FxCart() { cart_free(cart); }
};

TEST(SuperFxBoard, MainCpuWindows) {
    FxCart c;
    ASSERT_NE(c.cart->superfx, nullptr);
    // Mixes both address bytes, so that reading the wrong 256-byte page gives a different value in
    // most places.
    for (uint32_t i = 0; i < 0x10000; i++) c.cart->ram[i] = static_cast<uint8_t>(i ^ (i >> 8));
    struct Probe {
        uint8_t bank;
        uint16_t addr;
        bool ram;
        uint32_t offset;
    };
    // Banks $00-$3F show 32 KiB each from $8000, so $01:8123 is $8000 + $0123. Banks $40-$5F show
    // 64 KiB each, so $5F:0000 is $1F0000, which wraps to $70000 in this 512 KiB ROM. RAM appears
    // in full at $70-$71 and as an 8 KiB window at $6000-$7FFF, and adding $80 to a bank changes
    // nothing.
    const Probe probes[] = {
        {0x00, 0x8000, false, 0x00000}, {0x80, 0x8000, false, 0x00000},
        {0x01, 0x8123, false, 0x08123}, {0x3F, 0xFFFF, false, 0x1FFFFF & 0x7FFFF},
        {0x40, 0x1234, false, 0x01234}, {0xC0, 0x1234, false, 0x01234},
        {0x47, 0xFFFF, false, 0x7FFFF}, {0x5F, 0x0000, false, 0x1F0000 & 0x7FFFF},
        {0x70, 0x0005, true, 0x0005},   {0xF0, 0x0005, true, 0x0005},
        {0x71, 0x0005, true, 0x0005},   {0x00, 0x6005, true, 0x0005},
        {0xBF, 0x7FFF, true, 0x1FFF},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << std::hex << int(p.bank) << ":" << p.addr);
        // No direct ROM pointer is given out for these addresses, so callers have to go through
        // cart_read.
        EXPECT_EQ(cart_getRomPtr(c.cart, p.bank, p.addr), nullptr);
        EXPECT_EQ(cart_read(c.cart, p.bank, p.addr), p.ram ? c.cart->ram[p.offset] : c.rom[p.offset]);
    }
    cart_write(c.cart, 0x00, 0x3002, 0x34);  // R1 low
    cart_write(c.cart, 0x00, 0x3003, 0x12);
    EXPECT_EQ(superfx_reg(c.cart->superfx, 1), 0x1234);
    EXPECT_EQ(cart_read(c.cart, 0x00, 0x3003), 0x12);
    EXPECT_EQ(cart_read(c.cart, 0x00, 0x303B), 0x04);
    EXPECT_EQ(cart_read(c.cart, 0x00, 0x5000), 0x00);
    cart_write(c.cart, 0x00, 0x6010, 0xAB);
    cart_write(c.cart, 0xF1, 0x0020, 0xCD);
    // Both ROM windows are written to; the comparison at the end confirms that neither write had
    // an effect.
    cart_write(c.cart, 0x00, 0x8000, 0xEF);
    cart_write(c.cart, 0x40, 0x0000, 0xEF);
    EXPECT_EQ(c.cart->ram[0x10], 0xAB);
    EXPECT_EQ(c.cart->ram[0x20], 0xCD) << "64 KiB: bank $71 mirrors $70";
    EXPECT_EQ(0, std::memcmp(c.cart->rom, c.rom.data(), c.rom.size())) << "a write reached ROM";
}

TEST(SuperFxBoard, JobStartedThroughTheCartridgeRunsOnItsSram) {
    FxCart c;
    // $00:8000 is ROM offset 0: IWT R1, $1234; SM ($0040), R1; STOP
    const Code p = Code() << IWT(1, 0x1234) << SM(1, 0x0040) << STOP << NOP;
    // The program is placed directly in the cartridge's ROM, since cart_write cannot change it.
    std::memcpy(c.cart->rom, p.bytes.data(), p.bytes.size());
    // The low byte of R15 has to come first: writing the high byte at $301F starts the job, with
    // whatever address is complete at that moment.
    cart_write(c.cart, 0x00, 0x301E, 0x00);
    cart_write(c.cart, 0x00, 0x301F, 0x80);
    EXPECT_EQ(cart_read(c.cart, 0x00, 0x3030) & SUPERFX_SFR_GO, SUPERFX_SFR_GO);
    cart_sync_coprocessors(c.cart, 100000);
    EXPECT_EQ(cart_read(c.cart, 0x00, 0x3030) & SUPERFX_SFR_GO, 0);
    // The two bytes of the stored $1234 are read through different windows, $70:0040 and $00:6041,
    // to show that both lead to the RAM the chip wrote.
    EXPECT_EQ(cart_read(c.cart, 0x70, 0x0040), 0x34);
    EXPECT_EQ(cart_read(c.cart, 0x00, 0x6041), 0x12);
    // Reading $3031 also acknowledges the interrupt, so the line is down in the check that
    // follows. Another read of $3031 placed before this one would clear the flag.
    EXPECT_EQ(cart_read(c.cart, 0x00, 0x3031), 0x80) << "STOP raised the IRQ";
    EXPECT_EQ(c.cart->superfx->irq_line, 0);
}

// Saves twice: the first pass has no buffer and serves to count the bytes through the cursor, the
// second writes into an image of exactly that size. Only the second pass is expected to succeed.
std::vector<uint8_t> save_cart(Cart* cart) {
    SnapshotMemoryStream count;
    snapshot_memory_stream_init_save(&count, nullptr, 0);
    cart_saveload(cart, &count.hdr);
    std::vector<uint8_t> image(count.cursor);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, image.data(), image.size());
    cart_saveload(cart, &ms.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&ms.hdr));
    return image;
}

// The image is the 64 KiB of SRAM followed by the chip's block. Both parts are changed after the
// save, so the load has to restore each of them, and a verify pass then compares the whole image
// with the live state.
TEST(SuperFxBoard, CartridgeSnapshotCarriesTheBlockFromVersion9) {
    FxCart c;
    cart_write(c.cart, 0x00, 0x3000, 0x5A);
    cart_write(c.cart, 0x70, 0x0003, 0x77);
    snes_saveload_set_version(0);
    const std::vector<uint8_t> image = save_cart(c.cart);
    ASSERT_EQ(image.size(), 0x10000u + SUPERFX_BLOCK_SIZE);
    EXPECT_EQ(image[0x10000], 0x5A) << "R0 follows the SRAM";

    cart_write(c.cart, 0x00, 0x3000, 0x00);
    cart_write(c.cart, 0x70, 0x0003, 0x00);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_load(&ms, image.data(), image.size());
    cart_saveload(c.cart, &ms.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&ms.hdr));
    EXPECT_EQ(cart_read(c.cart, 0x00, 0x3000), 0x5A);
    EXPECT_EQ(cart_read(c.cart, 0x70, 0x0003), 0x77);
    SnapshotMemoryStream verify;
    snapshot_memory_stream_init_verify(&verify, image.data(), image.size());
    cart_saveload(c.cart, &verify.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&verify.hdr));

    snes_saveload_set_version(8);
    EXPECT_EQ(save_cart(c.cart).size(), 0x10000u) << "version 8 has no SuperFX block";
    // The version is a global setting, so it is put back for the tests that run after this one.
    snes_saveload_set_version(0);
}

}  // namespace

namespace {

// Regression: a reset mid-game used to leave the GSU's sync time at 0 while the machine clock
// ran on, so the first sync after it credited every clock since power-on.
TEST(SuperFxBoard, ResetKeepsTheGsuInStepWithTheMachineClock) {
    FxCart c;
    ASSERT_NE(c.cart->superfx, nullptr);
    uint64_t machine_clock = 5000000000ull;  // minutes into a game
    cart_set_master_clock_source(c.cart, &machine_clock);
    // Brings the chip up to the machine's clock first, so that the reset has a late sync time to
    // preserve.
    cart_sync_coprocessors(c.cart, machine_clock);
    cart_reset(c.cart);
    machine_clock += 100;
    cart_sync_coprocessors(c.cart, machine_clock);
    // From a sync time of 0 the chip would be credited 5000000100 clocks, and even the limit of
    // 2000000 steps would leave billions in the budget. In step with the machine it gets 100 and
    // keeps only the remainder.
    EXPECT_LT(c.cart->superfx->cycle_budget, 100);
}

}  // namespace
