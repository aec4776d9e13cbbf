// Guards the machine stream against snapshots that do not come back byte for byte, blocks of
// the wrong size for their version, older layouts read at the wrong offsets, and crafted images
// whose beam positions, port addresses or counters reach outside their ranges after a load.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/snapshot_stream.h"
#include "hw/audio/apu.h"
#include "hw/cart/cart.h"
#include "hw/ppu/ppu.h"
#include "machine_fixture.h"
#include "runtime/cpu.h"
#include "runtime/dma.h"
#include "runtime/joypad.h"
#include "runtime/snes.h"

namespace {

// Runs the save against a stream with a null buffer of size zero. The cursor still moves on by
// each block's length, so where it ends is the byte count and no memory is written.
template <typename Fn>
uint64_t counted(Fn fn) {
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, nullptr, 0);
    fn(&ms.hdr);
    return ms.cursor;
}

class SnesSaveloadTest : public MachineTest {
   protected:
    // The version set here belongs to no machine and stays in force after the call, so whatever
    // saves or loads next uses it until another version is set.
    std::vector<uint8_t> save(uint32_t version = 10) {
        snes_saveload_set_version(version);
        // The first pass only measures. The second writes into a buffer of exactly that size and
        // must end on the same cursor, which holds only if the length does not change between two
        // saves of one machine.
        const uint64_t size = counted([&](SnapshotStream* s) { snes_saveload(machine, s); });
        std::vector<uint8_t> out(size);
        SnapshotMemoryStream ms;
        snapshot_memory_stream_init_save(&ms, out.data(), out.size());
        snes_saveload(machine, &ms.hdr);
        EXPECT_FALSE(snapshot_stream_failed(&ms.hdr));
        EXPECT_EQ(ms.cursor, size);
        return out;
    }
    // Loads the whole image; true when the stream neither failed nor left bytes unread.
    bool load(const std::vector<uint8_t>& image, uint32_t version = 10) {
        // The image holds no version number of its own, so the caller has to name the layout
        // before the first byte is read.
        snes_saveload_set_version(version);
        SnapshotMemoryStream ms;
        snapshot_memory_stream_init_load(&ms, image.data(), image.size());
        snes_saveload(machine, &ms.hdr);
        // The failure flag alone would accept an image that is too long. Comparing the cursor with
        // the size also catches bytes left over at the end.
        return !snapshot_stream_failed(&ms.hdr) && ms.cursor == image.size();
    }
    uint64_t apu_size() {
        return counted([&](SnapshotStream* s) { apu_saveload(machine->apu, s); });
    }
    uint64_t ppu_size() {
        return counted([&](SnapshotStream* s) { ppu_saveload(machine->ppu, s); });
    }
    uint64_t cart_size() {
        return counted([&](SnapshotStream* s) { cart_saveload(machine->cart, s); });
    }
    // Where the timing block starts in a current image: the 24 CPU bytes, then APU, DMA, PPU and
    // cartridge in stream order. It does not fit the older images, whose DMA block is 216 bytes.
    uint64_t timing_offset() { return 24 + apu_size() + DMA_BLOCK_SIZE + ppu_size() + cart_size(); }

    // A machine in the middle of a frame with every saved part away from its reset value.
    void make_busy_machine() {
        // The product alone repeats every 256 bytes. The shifted term adds one for every further
        // 512, so memory restored 512 bytes off does not match.
        for (uint32_t i = 0; i < SNES_WRAM_SIZE; i++) ram[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
        ram[0x100] = 0x85;  // HDMA table of channel 0: five lines, one byte each
        joypad_set_multitap(1, true);
        // The pads get 0x111, 0x222 and so on up to 0x888, so two pads swapped by a load would
        // show.
        for (int p = 0; p < 8; p++) joypad_set_pad(p, static_cast<uint16_t>(0x111 * (p + 1)));
        // Raising and dropping the strobe latches the pads. The single read of the second port
        // then puts its serial position ahead of the first port's, so the two cannot be confused.
        write(0x4016, 1);
        write(0x4016, 0);
        read(0x4017);
        // Channel and register number together are below 128 and different for each pair, and the
        // exclusive or keeps them different, so no two of the 88 registers hold the same value.
        for (int c = 0; c < 8; c++) {
            for (int r = 0; r < 11; r++)
                write(0x4300 + 0x10 * c + r, static_cast<uint8_t>(0x5A ^ (c * 16 + r)));
        }
        // This has to follow the pattern loop, which would overwrite it. Channel 0 becomes a
        // working HDMA channel that reads its table at $7E:0100 and writes to $2180.
        write(0x4300, 0x00);
        write(0x4301, 0x80);
        write16(0x4302, 0x0100);
        write(0x4304, 0x7E);
        write(0x420C, 0x01);
        write(0x4202, 0x12);
        write(0x4203, 0x34);
        write16(0x4204, 0xBEEF);
        write(0x4206, 0x21);
        write(0x4207, 0x40);
        write(0x4209, 0x80);
        // 0xB1 sets bit 7 for NMI, bits 5 and 4 for the V and H timer IRQs and bit 0 for the
        // automatic joypad read.
        write(0x4200, 0xB1);
        write(0x4201, 0xC0);
        write(0x2181, 0x34);
        write(0x2182, 0x12);
        write(0x2183, 0x01);
        machine->timing.apu_catchup = 12.75;
        for (int i = 0; i < 3000; i++) apu_cycle(machine->apu);
        snes_sync_master_clock(machine, 230 * 1364 + 77);
        machine->cpu->a = 0x1234;
        machine->cpu->pc = 0x8000;
        machine->cpu->k = 0x80;
    }
};

struct VersionCase {
    uint32_t version;
    uint64_t tail;  // bytes after the work-RAM port
    bool timing;
};
class SnesBlockSizeTest : public SnesSaveloadTest, public ::testing::WithParamInterface<VersionCase> {};

// The CPU, DMA, joypad and PPU sizes are written out as numbers, so a field added to one of them
// fails here. The APU and cartridge sizes are measured, so a change in those two passes unnoticed.
TEST_P(SnesBlockSizeTest, StreamIsTheSumOfItsBlocksForTheVersion) {
    EXPECT_EQ(counted([&](SnapshotStream* s) { cpu_saveload(machine->cpu, s); }), 24u);
    EXPECT_EQ(counted([&](SnapshotStream* s) { dma_saveload(machine->dma, s); }), 222u);
    EXPECT_EQ(counted([&](SnapshotStream* s) { joypad_saveload(s); }), 58u);
    EXPECT_EQ(ppu_size(), 66664u);
    const VersionCase& c = GetParam();
    // The 4 is the work-RAM port. Saving writes the 222-byte DMA block at each version and the
    // 96-byte timing block from version 6 on; the shorter forms occur just in the hand-built
    // images further down.
    const uint64_t want =
        24 + apu_size() + 222 + ppu_size() + cart_size() + (c.timing ? 96 : 0) + SNES_WRAM_SIZE + 4 + c.tail;
    EXPECT_EQ(save(c.version).size(), want);
}

// Version 6 adds the timing block, 7 adds seven serial bytes, 8 adds the 58 joypad bytes and 10
// adds one byte more, so the tail of version 10 is 7 + 58 + 1 = 66 bytes.
INSTANTIATE_TEST_SUITE_P(Versions, SnesBlockSizeTest,
                         ::testing::Values(VersionCase{5, 0, false}, VersionCase{6, 0, true},
                                           VersionCase{7, 7, true}, VersionCase{8, 7 + 58, true},
                                           VersionCase{9, 7 + 58, true}, VersionCase{10, 7 + 58 + 1, true}),
                         [](const ::testing::TestParamInfo<VersionCase>& i) {
                             return "V" + std::to_string(i.param.version);
                         });

// The parts are changed and the machine is then reset, so a field that the load skips cannot still
// hold its old value and pass by accident.
TEST_F(SnesSaveloadTest, SaveLoadSaveIsByteIdentical) {
    make_busy_machine();
    const std::vector<uint8_t> first = save();
    const SnesTiming timing = machine->timing;

    // Move every part on, then go back.
    snes_sync_master_clock(machine, machine->clock + 3 * SNES_FRAME_CLOCKS);
    write(0x4200, 0x00);
    write(0x7E0010, 0xEE);
    joypad_set_pad(5, 0x0FFF);
    joypad_set_multitap(0, true);
    write(0x420C, 0x00);
    for (int i = 0; i < 500; i++) apu_cycle(machine->apu);
    snes_reset(machine, true);

    ASSERT_TRUE(load(first));
    // The comparison covers the whole struct, padding included, so it also sees fields that no
    // other check names.
    EXPECT_EQ(0, std::memcmp(&timing, &machine->timing, sizeof timing));
    EXPECT_EQ(save(), first);

    // In verify mode the stream compares the machine with the image, and mismatch_at gives the
    // offset to look up in the block order. It relies on version 10 still being set by the save
    // just before.
    SnapshotMemoryStream verify;
    snapshot_memory_stream_init_verify(&verify, first.data(), first.size());
    snes_saveload(machine, &verify.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&verify.hdr)) << "first difference at " << verify.mismatch_at;
}

TEST_F(SnesSaveloadTest, LoadedMachineRunsOnLikeTheOriginal) {
    make_busy_machine();
    const std::vector<uint8_t> image = save();
    snes_sync_master_clock(machine, machine->clock + 2 * SNES_FRAME_CLOCKS + 999);
    const std::vector<uint8_t> after = save();

    const uint64_t clock = machine->clock;
    snes_reset(machine, true);
    ASSERT_TRUE(load(image));
    // The sync takes an absolute target, so the clock is put two frames and 999 clocks before it.
    // The loaded machine is then asked to walk the same distance as the first run.
    machine->clock = clock - (2 * SNES_FRAME_CLOCKS + 999);
    snes_sync_master_clock(machine, clock);
    EXPECT_EQ(save(), after);
}

// Saving is not read-only: it clears the flag in the live CPU just as loading does, so code that
// needs the flag must set it again after either one.
TEST_F(SnesSaveloadTest, EveryTransferClearsTheEmulationFlag) {
    machine->cpu->e = 1;
    const std::vector<uint8_t> image = save();
    EXPECT_EQ(machine->cpu->e, 0);
    machine->cpu->e = 1;
    ASSERT_TRUE(load(image));
    EXPECT_EQ(machine->cpu->e, 0);
}

TEST_F(SnesSaveloadTest, VersionZeroSelectsTheCurrentOne) {
    // Starting from 7 makes sure that the 10 read below comes from the zero and is not simply left
    // from before.
    snes_saveload_set_version(7);
    EXPECT_EQ(snes_saveload_get_version(), 7u);
    snes_saveload_set_version(0);
    EXPECT_EQ(snes_saveload_get_version(), 10u);
}

// Older images: a 216-byte DMA block with the PPU chunk right behind it and, at versions 6 and 7,
// a 40-byte timing block.
class LegacyImageTest : public SnesSaveloadTest, public ::testing::WithParamInterface<uint32_t> {
   protected:
    // Lays the blocks down one by one, because snes_saveload would write the current DMA and
    // timing layouts. The parts that kept their layout still come from their own functions, and
    // the oversized buffer is cut to the cursor at the end.
    std::vector<uint8_t> build(uint32_t version) {
        std::vector<uint8_t> out(1 << 20);
        SnapshotMemoryStream ms;
        snapshot_memory_stream_init_save(&ms, out.data(), out.size());
        SnapshotStream* s = &ms.hdr;
        cpu_saveload(machine->cpu, s);
        apu_saveload(machine->apu, s);
        // Each channel takes 26 bytes, so channel 2 starts at byte 52 and its a_addr lies at 54
        // and 55, low byte first. The eight channels end at byte 208.
        uint8_t dma[216] = {};
        dma[26 * 2 + 0] = 0x22;  // channel 2 b_addr
        dma[26 * 2 + 2] = 0x34;  // channel 2 a_addr
        dma[26 * 2 + 3] = 0x12;
        dma[26 * 2 + 15] = 1;  // channel 2 hdma_active
        dma[26 * 2 + 16] = 3;  // channel 2 mode
        dma[212] = 0;          // busy
        snapshot_stream_bytes(s, dma, sizeof dma);
        ppu_saveload(machine->ppu, s);
        cart_saveload(machine->cart, s);
        // Version 8 pairs the old DMA block with the wide timing block, so the two layouts have to
        // be recognised separately.
        if (version <= 7) {
            uint8_t timing[40] = {};
            timing[0] = 0x10;  // h_pos 0x0210
            timing[1] = 0x02;
            timing[2] = 0xE6;   // v_pos 230
            timing[20] = 0x55;  // h_timer
            timing[25] = 1;     // in_irq
            timing[26] = 1;     // in_vblank
            timing[27] = 1;     // auto_joy_read
            timing[28] = 0x00;  // auto_joy_timer 0x1000
            timing[29] = 0x10;
            // The filler is not zero, so reading multiply_result two bytes early would give 0x00AA
            // instead of 0x4321.
            timing[30] = 0xAA;  // unused
            timing[32] = 0x21;  // multiply_result 0x4321
            timing[33] = 0x43;
            timing[36] = 0x99;  // quotient 0x0099
            snapshot_stream_bytes(s, timing, sizeof timing);
        } else {
            uint8_t timing[96] = {};
            timing[0] = 0x10;  // h_pos 0x0210
            timing[1] = 0x02;
            timing[2] = 0xE6;  // v_pos 230
            snapshot_stream_bytes(s, timing, sizeof timing);
        }
        std::vector<uint8_t> wram(SNES_WRAM_SIZE, 0x3C);
        snapshot_stream_bytes(s, wram.data(), wram.size());
        uint32_t port = 0x00123;
        snapshot_stream_u32(s, &port);
        if (version >= 7) {
            // The strobe and the two counts take one byte each, then come the two latches low byte
            // first: 0x01, 0x08 becomes 0x0801.
            uint8_t serial[7] = {1, 4, 5, 0x01, 0x08, 0x02, 0x00};
            snapshot_stream_bytes(s, serial, sizeof serial);
        }
        if (version >= 8) joypad_saveload(s);
        EXPECT_FALSE(snapshot_stream_failed(s));
        out.resize(ms.cursor);
        return out;
    }
};

TEST_P(LegacyImageTest, OldDmaAndTimingLayoutsLoadAtTheirOffsets) {
    const uint32_t version = GetParam();
    const std::vector<uint8_t> image = build(version);
    // None of these values is in the 40-byte timing block, so the load itself has to clear them.
    // Were they zero beforehand, the checks below could not tell clearing from leaving alone.
    machine->timing.irq_fire_count = 9;
    machine->timing.multiply_a = 0x77;
    machine->timing.hdma_beam_off = 1;
    dma_hdma_pending_init_set(machine->dma, 0xFF);
    machine->nmi_flag = 1;
    machine->serial_latch1 = 0xFFFF;
    ASSERT_TRUE(load(image, version));

    const DmaChannel& ch = machine->dma->channels[2];
    EXPECT_EQ(ch.b_addr, 0x22);
    EXPECT_EQ(ch.a_addr, 0x1234);
    EXPECT_EQ(ch.mode, 3);
    EXPECT_EQ(ch.hdma_active, 1);
    EXPECT_EQ(machine->timing.h_pos, 0x210);
    EXPECT_EQ(machine->timing.v_pos, 230);
    EXPECT_EQ(machine->wram_port, 0x123u);
    EXPECT_EQ(ram[0x1FFFF], 0x3C);
    EXPECT_EQ(machine->nmi_flag, 0);
    if (version <= 7) {
        const SnesTiming& t = machine->timing;
        EXPECT_EQ(dma_hdma_pending_init_get(machine->dma), 0);
        EXPECT_EQ(t.h_timer, 0x55);
        EXPECT_EQ(t.in_irq, 1);
        EXPECT_EQ(t.in_vblank, 1);
        EXPECT_EQ(t.auto_joy_read, 1);
        EXPECT_EQ(t.auto_joy_timer, 0x1000);
        EXPECT_EQ(t.multiply_result, 0x4321);
        EXPECT_EQ(t.quotient, 0x0099);
        EXPECT_EQ(t.irq_fire_count, 0u);
        EXPECT_EQ(t.multiply_a, 0);
        EXPECT_EQ(t.hdma_beam_off, 0);
    }
    // A version 6 image ends at the work-RAM port, so the serial state must fall back to zero and
    // not keep the 0xFFFF set above.
    if (version == 6) {
        EXPECT_EQ(machine->serial_latch1, 0);
        EXPECT_EQ(machine->strobe, 0);
    } else {
        EXPECT_EQ(machine->strobe, 1);
        EXPECT_EQ(machine->serial_count1, 4);
        EXPECT_EQ(machine->serial_latch1, 0x0801);
        EXPECT_EQ(machine->serial_latch2, 0x0002);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, LegacyImageTest, ::testing::Values(6u, 7u, 8u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                             return "V" + std::to_string(i.param);
                         });

// Stores the low byte first, as the images do. The caller must keep both at and at + 1 inside the
// vector.
void put16(std::vector<uint8_t>& v, uint64_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

TEST_F(SnesSaveloadTest, CraftedImageIsBroughtBackIntoRange) {
    std::vector<uint8_t> image = save();
    const uint64_t t = timing_offset();
    put16(image, t + 0, 0xFFFF);  // h_pos
    put16(image, t + 2, 0xFFFF);  // v_pos
    // A NaN compares false with every number, so a plain range check would let it through. The
    // load has to turn it into 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(&image[t + 8], &nan, 8);  // apu_catchup
    put16(image, t + 20, 0xFFFF);         // h_timer
    put16(image, t + 22, 0xFFFF);         // v_timer
    image[t + 16] = 0x40;                 // h_irq_enabled
    // The port follows the 96 timing bytes and the work RAM. Its 0xFFFFFFFF must come back as
    // 0x1FFFF, the last work-RAM offset, since it is used to index that memory.
    const uint64_t port = t + 96 + SNES_WRAM_SIZE;
    image[port] = image[port + 1] = image[port + 2] = image[port + 3] = 0xFF;
    image[port + 4] = 0xFF;  // strobe
    image[port + 5] = 0xFF;  // serial_count1
    ASSERT_TRUE(load(image));

    const SnesTiming& tm = machine->timing;
    EXPECT_LT(tm.h_pos, SNES_LINE_CLOCKS);
    EXPECT_LT(tm.v_pos, SNES_FRAME_LINES);
    EXPECT_EQ(tm.apu_catchup, 0.0);
    EXPECT_EQ(tm.h_timer, 0x1FF);
    EXPECT_EQ(tm.h_irq_enabled, 1);
    EXPECT_EQ(machine->wram_port, 0x1FFFFu);
    EXPECT_EQ(machine->strobe, 1);
    // A pad delivers 16 bits, so a stored count of 255 is held at 16.
    EXPECT_EQ(machine->serial_count1, 16);

    // The machine runs on from there without leaving its arrays or stalling.
    snes_sync_master_clock(machine, machine->clock + SNES_FRAME_CLOCKS);
    read(0x2180);
    read(0x4212);
    snes_catchupApu(machine);
    EXPECT_EQ(machine->timing.apu_catchup, 0.0);
}

// The byte removed is the last one of the version 10 tail, so all the larger blocks are still
// whole and only the end of the stream can give the cut away.
TEST_F(SnesSaveloadTest, TruncatedImageFailsTheStream) {
    std::vector<uint8_t> image = save();
    image.resize(image.size() - 1);
    EXPECT_FALSE(load(image));
}

}  // namespace
