// Guards DMA and HDMA against transfers that go to the wrong B-bus register, read the wrong
// A-bus byte, run the wrong number of bytes or lines, copy work RAM onto itself through the
// WRAM port, or come back from a snapshot with fields that index or loop out of range.
#include "runtime/dma.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/snapshot_stream.h"
#include "hw/audio/apu.h"
#include "hw/audio/spc.h"
#include "hw/ppu/ppu.h"
#include "machine_fixture.h"
#include "runtime/snes.h"

namespace {

class DmaTest : public MachineTest {
   protected:
    // General DMA on channel c. `control` is the $43c0 byte.
    void arm(int c, uint8_t control, uint8_t b_reg, uint32_t source24, uint16_t size) {
        const uint32_t base = 0x4300 + 0x10 * c;
        write(base + 0, control);
        write(base + 1, b_reg);
        write16(base + 2, static_cast<uint16_t>(source24));
        write(base + 4, static_cast<uint8_t>(source24 >> 16));
        write16(base + 5, size);
    }
    void set_wram_port(uint32_t addr) {
        write(0x2181, addr & 0xFF);
        write(0x2182, (addr >> 8) & 0xFF);
        write(0x2183, (addr >> 16) & 1);
    }
    DmaChannel& ch(int c) { return machine->dma->channels[c]; }
};

// A to B into the four APU ports: the last byte each port received shows the mode's pattern.
struct ModeCase {
    uint8_t mode;
    std::array<uint8_t, 4> ports;
};
class DmaModeTest : public DmaTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DmaModeTest, PatternPicksTheBBusRegisterOfEachByte) {
    const uint8_t src[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(&ram[0x1000], src, sizeof src);
    arm(0, GetParam().mode, 0x40, 0x7E1000, 8);
    write(0x420B, 0x01);
    const Apu* apu = machine->apu;
    EXPECT_EQ(
        (std::array<uint8_t, 4>{apu->cpu_ports[0], apu->cpu_ports[1], apu->cpu_ports[2], apu->cpu_ports[3]}),
        GetParam().ports);
    EXPECT_EQ(ch(0).offset_index, 0);
    EXPECT_EQ(ch(0).dma_active, 0);
    EXPECT_EQ(ch(0).a_addr, 0x1008);
    EXPECT_EQ(ch(0).size, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes0To7, DmaModeTest,
                         ::testing::Values(ModeCase{0, {0x88, 0, 0, 0}}, ModeCase{1, {0x77, 0x88, 0, 0}},
                                           ModeCase{2, {0x88, 0, 0, 0}}, ModeCase{3, {0x66, 0x88, 0, 0}},
                                           ModeCase{4, {0x55, 0x66, 0x77, 0x88}},
                                           ModeCase{5, {0x77, 0x88, 0, 0}}, ModeCase{6, {0x88, 0, 0, 0}},
                                           ModeCase{7, {0x66, 0x88, 0, 0}}),
                         [](const ::testing::TestParamInfo<ModeCase>& i) {
                             return "Mode" + std::to_string(i.param.mode);
                         });

TEST_F(DmaTest, BToAReadsEachRegisterOfThePatternInTurn) {
    Apu* apu = machine->apu;
    // A port read may run the APU up to the CPU; a stopped SPC700 leaves the ports as set.
    apu->spc->stopped = true;
    for (int p = 0; p < 4; p++) apu->spc_ports[p] = static_cast<uint8_t>(0xA0 + p);
    arm(0, 0x84, 0x40, 0x7E3000, 6);  // B to A, mode 4
    write(0x420B, 0x01);
    const uint8_t want[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA0, 0xA1};
    EXPECT_EQ(0, std::memcmp(&ram[0x3000], want, sizeof want));
    EXPECT_EQ(ram[0x3006], 0);
}

TEST_F(DmaTest, ChannelsRunInOrderEachToCompletion) {
    ram[0x1000] = ram[0x1001] = ram[0x1002] = 0xAA;
    ram[0x1100] = ram[0x1101] = 0xBB;
    set_wram_port(0x4000);
    arm(1, 0x00, 0x80, 0x7E1100, 2);
    arm(0, 0x00, 0x80, 0x7E1000, 3);
    write(0x420B, 0x03);
    const uint8_t want[] = {0xAA, 0xAA, 0xAA, 0xBB, 0xBB};
    EXPECT_EQ(0, std::memcmp(&ram[0x4000], want, sizeof want));
    EXPECT_EQ(machine->dma->busy, 0);
    EXPECT_EQ(machine->dma->stall, 0u);
}

// Regression: a general DMA on a channel that HDMA also uses ran to its end, where the console
// drops it when HDMA initialises at the start of a frame. A program that starts channels 0 and
// 1 in vertical blank with HDMA on channel 1 wrote 65,536 bytes of its HDMA table into INIDISP
// and lost one and a half frames.
TEST_F(DmaTest, FrameStartEndsAGeneralDmaOnAnHdmaChannel) {
    struct Case {
        const char* name;
        uint16_t line;
        uint16_t ch0_count;  // 0: channel 0 not started
        uint16_t ch1_count;
        bool ch1_hdma;
        uint16_t ch1_left;  // channel 1's count afterwards
        uint64_t clocks;
    } cases[] = {
        {"not begun when the frame starts: nothing moved", 225, 10240, 0, true, 0, 12 + 8 * 10241},
        {"under way: stops after the bytes that fit", 261, 0, 1000, true, 832, 12 + 8 * 169},
        {"far from the frame start: runs to its end", 100, 0, 1000, true, 0, 12 + 8 * 1001},
        {"no HDMA on the channel: runs to its end", 261, 0, 1000, false, 0, 12 + 8 * 1001},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ram[0x3000] = 0;  // channel 1's HDMA table ends at once
        arm(1, 0x00, 0xFF, 0x7E3000, k.ch1_count);
        write(0x420C, k.ch1_hdma ? 0x02 : 0x00);
        if (k.ch0_count) arm(0, 0x00, 0xFF, 0x7E4000, k.ch0_count);
        place_beam(k.line, 0);
        const uint64_t clock0 = machine->clock;
        EXPECT_EQ(snes_general_dma_clocks(machine, k.ch0_count ? 0x03 : 0x02), k.clocks);
        write(0x420B, k.ch0_count ? 0x03 : 0x02);
        EXPECT_EQ(machine->clock - clock0, k.clocks);
        EXPECT_EQ(ch(1).size, k.ch1_left);
        EXPECT_EQ(
            ch(1).a_addr,
            0x3000 + static_cast<uint16_t>((k.ch1_count ? k.ch1_count : 0x10000) - k.ch1_left) % 0x10000);
        EXPECT_EQ(ch(1).dma_active, 0);
        EXPECT_EQ(machine->dma->busy, 0);
        if (k.ch0_count) {
            EXPECT_EQ(ch(0).size, 0);
        }
    }
}

TEST_F(DmaTest, FixedAddressRepeatsOneByte) {
    ram[0x2000] = 0x5A;
    ram[0x2001] = 0xEE;
    set_wram_port(0x4000);
    arm(0, 0x08, 0x80, 0x7E2000, 3);
    write(0x420B, 0x01);
    EXPECT_EQ(ram[0x4000], 0x5A);
    EXPECT_EQ(ram[0x4001], 0x5A);
    EXPECT_EQ(ram[0x4002], 0x5A);
    EXPECT_EQ(ch(0).a_addr, 0x2000);
}

TEST_F(DmaTest, DecrementWrapsWithinTheBank) {
    ram[0x10001] = 0x01;
    ram[0x10000] = 0x02;
    ram[0x1FFFF] = 0x03;
    set_wram_port(0x4000);
    arm(0, 0x10, 0x80, 0x7F0001, 3);
    write(0x420B, 0x01);
    EXPECT_EQ(ram[0x4000], 0x01);
    EXPECT_EQ(ram[0x4001], 0x02);
    EXPECT_EQ(ram[0x4002], 0x03);
    EXPECT_EQ(ch(0).a_addr, 0xFFFE);
    EXPECT_EQ(ch(0).a_bank, 0x7F);
}

TEST_F(DmaTest, CountZeroMoves65536Bytes) {
    ram[0x2000] = 0x77;
    set_wram_port(0x8000);
    arm(0, 0x08, 0x80, 0x7E2000, 0);
    write(0x420B, 0x01);
    EXPECT_EQ(machine->wram_port, 0x18000u);
    EXPECT_EQ(ram[0x17FFF], 0x77);
    EXPECT_EQ(ram[0x18000], 0x00);
}

// Regression: the WRAM port cannot feed work RAM in the same transfer (one data port), so a
// B-to-A DMA from $2180 into work RAM moves the floating bus, not a copy of work RAM.
TEST_F(DmaTest, WramPortToWorkRamTransfersOpenBus) {
    ram[0x5000] = 0x11;
    ram[0x5001] = 0x22;
    set_wram_port(0x5000);
    arm(0, 0x80, 0x80, 0x7E6000, 2);
    write(0x420B, 0x01);
    EXPECT_EQ(ram[0x6000], 0x01);  // the MDMAEN byte was the last one on the bus
    EXPECT_EQ(ram[0x6001], 0x01);
    EXPECT_EQ(machine->wram_port, 0x5000u);

    arm(0, 0x80, 0x80, 0x001800, 1);  // the low mirror is work RAM too
    write(0x420B, 0x01);
    EXPECT_EQ(ram[0x1800], 0x01);
}

TEST_F(DmaTest, WramPortToTheCartridgeStillReadsThePort) {
    set_wram_port(0x5000);
    arm(0, 0x80, 0x80, 0x008000, 2);
    write(0x420B, 0x01);
    EXPECT_EQ(machine->wram_port, 0x5002u);
}

uint16_t g_vram_word;
uint16_t g_vram_count;
void vram_notify(uint8_t, uint16_t, uint16_t word, uint16_t count) {
    g_vram_word = word;
    g_vram_count = count;
}

TEST_F(DmaTest, VramNotifyHookSeesDmasAimedAtVramData) {
    g_vram_count = 0;
    dma_set_vram_notify_hook(vram_notify);
    machine->ppu->vram_addr = 0x1234;
    arm(0, 0x01, 0x18, 0x7E0000, 64);
    arm(1, 0x00, 0x22, 0x7E0000, 32);
    write(0x420B, 0x03);
    EXPECT_EQ(g_vram_word, 0x1234);
    EXPECT_EQ(g_vram_count, 64);
}

TEST_F(DmaTest, RegistersReadBackWhatWasWritten) {
    const uint8_t values[16] = {0xE5, 0x18, 0x34, 0x12, 0x7E, 0x00, 0x10, 0x7F,
                                0xCD, 0xAB, 0x85, 0x99, 0x01, 0x02, 0x03, 0x42};
    for (int r = 0; r < 16; r++) write(0x4350 + r, values[r]);
    const uint8_t want[16] = {0xE5, 0x18, 0x34, 0x12, 0x7E, 0x00, 0x10, 0x7F,
                              0xCD, 0xAB, 0x85, 0x42, 0x00, 0x00, 0x00, 0x42};
    for (int r = 0; r < 16; r++) EXPECT_EQ(read(0x4350 + r), want[r]) << "register $435" << std::hex << r;
    EXPECT_EQ(ch(5).mode, 5);
    EXPECT_EQ(ch(5).indirect, 1);
    EXPECT_EQ(ch(5).spare_bit, 1);
    EXPECT_EQ(ch(5).size, 0x1000);
}

std::vector<std::array<int, 3>> g_trace;
void trace(int event, Dma*, uint16_t addr, uint8_t value) {
    g_trace.push_back({event, addr, value});
}

TEST_F(DmaTest, TraceObserverSeesRegisterWritesAndHdmaInit) {
    g_trace.clear();
    dma_set_trace_observer(trace);
    write(0x4371, 0x22);
    write(0x420C, 0x00);
    dma_initHdma(machine->dma);
    EXPECT_EQ(g_trace,
              (std::vector<std::array<int, 3>>{{0, 0x4371, 0x22}, {0, 0x420C, 0x00}, {1, 0, 0}, {2, 0, 0}}));
}

// ---- HDMA --------------------------------------------------------------------------------

class HdmaTest : public DmaTest {
   protected:
    // Channel 0 to WMDATA; its table at $7E:0100. Returns the bytes each line wrote.
    std::vector<std::vector<uint8_t>> run_lines(int lines) {
        std::vector<std::vector<uint8_t>> out;
        for (int l = 0; l < lines; l++) {
            const uint32_t before = machine->wram_port;
            dma_doHdma(machine->dma);
            std::vector<uint8_t> wrote;
            for (uint32_t a = before; a != machine->wram_port; a = (a + 1) & 0x1FFFF) wrote.push_back(ram[a]);
            out.push_back(wrote);
        }
        return out;
    }
    void table(const std::vector<uint8_t>& bytes, uint32_t at = 0x100) {
        std::memcpy(&ram[at], bytes.data(), bytes.size());
    }
    void enable(uint8_t control) {
        write(0x4300, control);
        write(0x4301, 0x80);
        write16(0x4302, 0x0100);
        write(0x4304, 0x7E);
        write(0x4307, 0x7E);
        set_wram_port(0x8000);
        write(0x420C, 0x01);
    }
    using Lines = std::vector<std::vector<uint8_t>>;
};

TEST_F(HdmaTest, RepeatFlagTransfersEveryLineAndPlainCountOnlyTheFirst) {
    table({0x03, 0xA1, 0x83, 0xB1, 0xB2, 0xB3, 0x00});
    enable(0x00);
    dma_initHdma(machine->dma);
    EXPECT_EQ(run_lines(8), (Lines{{0xA1}, {}, {}, {0xB1}, {0xB2}, {0xB3}, {}, {}}));
    EXPECT_EQ(ch(0).terminated, 1);
}

TEST_F(HdmaTest, DirectModeMovesItsTransferLengthPerLine) {
    table({0x02, 1, 2, 0x81, 5, 6, 0x00});
    enable(0x02);  // mode 2: two bytes per line, both to the same register
    dma_initHdma(machine->dma);
    EXPECT_EQ(run_lines(4), (Lines{{1, 2}, {}, {5, 6}, {}}));
}

TEST_F(HdmaTest, IndirectModeReadsThroughTheDataAddress) {
    table({0x82, 0x00, 0x03, 0x01, 0x10, 0x03, 0x00});
    table({0xC1, 0xC2}, 0x300);
    table({0xD1}, 0x310);
    enable(0x40);  // indirect, mode 0
    dma_initHdma(machine->dma);
    EXPECT_EQ(ch(0).size, 0x0300);
    EXPECT_EQ(run_lines(4), (Lines{{0xC1}, {0xC2}, {0xD1}, {}}));
    EXPECT_EQ(ch(0).size, 0x0311);
    EXPECT_EQ(ch(0).terminated, 1);
}

TEST_F(HdmaTest, ChannelSwitchedOnMidFrameWaitsOneLineAndStartsAtTheTableStart) {
    table({0x81, 0xE1, 0x81, 0xE2, 0x00});
    enable(0x00);  // pending: no init has run this frame
    EXPECT_EQ(dma_hdma_pending_init_get(machine->dma), 1);
    EXPECT_EQ(run_lines(3), (Lines{{}, {0xE1}, {0xE2}}));
    EXPECT_EQ(dma_hdma_pending_init_get(machine->dma), 0);
}

TEST_F(HdmaTest, DisablingAChannelDropsItsPendingInit) {
    table({0x81, 0xE1, 0x00});
    enable(0x00);
    write(0x420C, 0x00);
    EXPECT_EQ(dma_hdma_pending_init_get(machine->dma), 0);
    EXPECT_EQ(run_lines(2), (Lines{{}, {}}));
}

TEST_F(HdmaTest, PrimeRepeatsTheCurrentLineWithoutAdvancing) {
    table({0x82, 0x31, 0x32, 0x00});
    enable(0x00);
    dma_initHdma(machine->dma);
    const DmaChannel before = ch(0);
    dma_primeHdmaFirstLine(machine->dma);
    EXPECT_EQ(ram[0x8000], 0x31);
    EXPECT_EQ(0, std::memcmp(&before, &ch(0), sizeof before));
    EXPECT_EQ(run_lines(2), (Lines{{0x31}, {0x32}}));
}

TEST_F(HdmaTest, MasterEstimateCountsEachActiveChannel) {
    EXPECT_EQ(dma_hdmaMasterEstimate(machine->dma), 0u);
    write(0x4300, 0x00);
    write(0x420C, 0x01);
    EXPECT_EQ(dma_hdmaMasterEstimate(machine->dma), 7744u);
    write(0x4310, 0x41);  // indirect, mode 1
    write(0x420C, 0x03);
    EXPECT_EQ(dma_hdmaMasterEstimate(machine->dma), 224u * (16 + 8 * 2 + 16 + 8) + 4160);
}

// ---- snapshot block ----------------------------------------------------------------------

std::vector<uint8_t> save_block(Dma* dma) {
    std::vector<uint8_t> out(DMA_BLOCK_SIZE + 16);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, out.data(), out.size());
    dma_saveload(dma, &ms.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&ms.hdr));
    out.resize(ms.cursor);
    return out;
}

TEST_F(DmaTest, BlockRoundTripsEveryChannelField) {
    for (int c = 0; c < 8; c++) {
        for (int r = 0; r < 11; r++) write(0x4300 + 0x10 * c + r, static_cast<uint8_t>(c * 29 + r * 7 + 1));
    }
    write(0x420C, 0xA5);
    dma_initHdma(machine->dma);
    const std::vector<uint8_t> image = save_block(machine->dma);
    ASSERT_EQ(image.size(), DMA_BLOCK_SIZE);
    Dma saved = *machine->dma;

    dma_reset(machine->dma);
    SnapshotMemoryStream ls;
    snapshot_memory_stream_init_load(&ls, image.data(), image.size());
    dma_saveload(machine->dma, &ls.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&ls.hdr));
    EXPECT_EQ(ls.cursor, DMA_BLOCK_SIZE);
    EXPECT_EQ(0, std::memcmp(saved.channels, machine->dma->channels, sizeof saved.channels));
    EXPECT_EQ(save_block(machine->dma), image);
}

TEST_F(DmaTest, BlockFollowedByThePpuChunkAt216IsTheLegacyForm) {
    std::vector<uint8_t> image(DMA_LEGACY_BLOCK_SIZE + 8, 0);
    image[26 * 3 + 0] = 0x19;  // channel 3 b_addr
    image[26 * 3 + 16] = 1;    // channel 3 mode
    image[208] = 4;            // stall, right after the channels in the legacy form
    image[212] = 1;            // busy
    std::memcpy(&image[216], "PPU0\x60\x04\x01\x00", 8);  // 66,656
    SnapshotMemoryStream ls;
    snapshot_memory_stream_init_load(&ls, image.data(), image.size());
    dma_saveload(machine->dma, &ls.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&ls.hdr));
    EXPECT_EQ(ls.cursor, DMA_LEGACY_BLOCK_SIZE);
    EXPECT_EQ(ch(3).b_addr, 0x19);
    EXPECT_EQ(ch(3).mode, 1);
    EXPECT_EQ(machine->dma->stall, 4u);
    EXPECT_EQ(machine->dma->busy, 1);

    image[220] = 0x61;  // not the PPU chunk length: the current 222-byte form
    std::vector<uint8_t> longer(image);
    longer.resize(DMA_BLOCK_SIZE + 8);
    SnapshotMemoryStream ls2;
    snapshot_memory_stream_init_load(&ls2, longer.data(), longer.size());
    dma_saveload(machine->dma, &ls2.hdr);
    EXPECT_EQ(ls2.cursor, DMA_BLOCK_SIZE);
}

TEST_F(DmaTest, CraftedBlockCannotIndexPastThePatternTablesOrStallForever) {
    std::vector<uint8_t> image(DMA_BLOCK_SIZE, 0);
    for (int c = 0; c < 8; c++) {
        uint8_t* p = &image[26 * c];
        p[0] = 0x80;   // WMDATA
        p[4] = 0x7E;   // bank
        p[6] = 2;      // size
        p[14] = 0xFF;  // dma_active
        p[15] = 0xFF;  // hdma_active
        p[16] = 0xFF;  // mode
        p[22] = 0xFF;  // do_transfer
        p[24] = 0xFF;  // offset_index
    }
    image[210] = image[211] = image[212] = image[213] = 0xFF;  // stall 0xFFFFFFFF
    image[214] = 0x07;                                         // busy
    SnapshotMemoryStream ls;
    snapshot_memory_stream_init_load(&ls, image.data(), image.size());
    dma_saveload(machine->dma, &ls.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&ls.hdr));
    for (int c = 0; c < 8; c++) {
        EXPECT_LE(ch(c).mode, 7);
        EXPECT_LE(ch(c).offset_index, 3);
        EXPECT_EQ(ch(c).dma_active, 1);
    }
    EXPECT_EQ(machine->dma->busy, 1);
    int steps = 0;
    while (dma_cycle(machine->dma) && steps < 100000) steps++;
    EXPECT_LT(steps, 1000);
    dma_doHdma(machine->dma);
    dma_primeHdmaFirstLine(machine->dma);
}

}  // namespace
