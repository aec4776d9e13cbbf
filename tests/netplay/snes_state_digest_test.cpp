// Guards the machine-state digest against a partition that misses state a rollback snapshot
// restores, an output ring that leaks into the apu value, a skip window that drops or hashes the
// wrong bytes when writes straddle its edges, and a first-difference answer that looks at master.
#include "netplay/snes_state_digest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "hw/audio/spc.h"
#include "runtime/rom_run_fixture.h"

namespace {

struct DigestRom {
    const char* rom;
    int warm_frames;
};

// CPU-heavy code, HDMA tables rewritten every line, an S-DSP script, and an SA-1 board.
const DigestRom DIGEST_ROMS[] = {
    {"run_cpu_heavy", 6},
    {"ref_hdma", 11},
    {"ref_spc", 23},
    {"sa1_interrupts", 8},
};

void expect_sets_equal(const SnesStateDigestSet& a, const SnesStateDigestSet& b) {
    EXPECT_EQ(a.cpu, b.cpu) << "cpu";
    EXPECT_EQ(a.wram, b.wram) << "wram";
    EXPECT_EQ(a.apu, b.apu) << "apu";
    EXPECT_EQ(a.ppu, b.ppu) << "ppu";
    EXPECT_EQ(a.dma, b.dma) << "dma";
    EXPECT_EQ(a.cart, b.cart) << "cart";
    EXPECT_EQ(a.master, b.master) << "master";
}

class StateDigestRomTest : public RomRun, public ::testing::WithParamInterface<DigestRom> {};

TEST_P(StateDigestRomTest, ARestoredRollbackSnapshotDigestsLikeTheStateItWasTakenFrom) {
    ASSERT_TRUE(boot(GetParam().rom));
    run(GetParam().warm_frames, 0x0080);
    SnesStateDigestSet before;
    snes_state_digest_parts(&before);
    EXPECT_EQ(snes_state_digest(SNES_DIGEST_MASTER), before.master);
    EXPECT_EQ(snes_state_digest(SNES_DIGEST_WRAM), before.wram);
    EXPECT_EQ(snes_state_digest(SNES_DIGEST_CART), before.cart);

    std::vector<uint8_t> snapshot(RtlRollbackSnapshotBound());
    const size_t size = RtlRollbackSaveToMemory(snapshot.data(), snapshot.size());
    ASSERT_GT(size, 0u);
    run(4, 0x0841);
    SnesStateDigestSet moved;
    snes_state_digest_parts(&moved);
    EXPECT_NE(moved.master, before.master) << "four frames later the machine must have moved on";

    ASSERT_TRUE(RtlRollbackLoadFromMemory(snapshot.data(), size));
    SnesStateDigestSet after;
    snes_state_digest_parts(&after);
    expect_sets_equal(before, after);
    EXPECT_EQ(snes_state_digest_first_diff(&before, &after), 7);
}

INSTANTIATE_TEST_SUITE_P(Roms, StateDigestRomTest, ::testing::ValuesIn(DIGEST_ROMS),
                         [](const auto& info) { return std::string(info.param.rom); });

class StateDigestMachineTest : public RomRun {};

TEST_F(StateDigestMachineTest, TheOutputRingIsLeftOutOfTheApuValueAndNothingElseIs) {
    ASSERT_TRUE(boot("ref_spc"));
    run(23);
    Apu* apu = machine->apu;
    ASSERT_NE(apu, nullptr);

    // The window lies exactly over the ring and its two counters in the APU block.
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, nullptr, 0);
    apu_saveload(apu, &ms.hdr);
    std::vector<uint8_t> block(ms.cursor);
    snapshot_memory_stream_init_save(&ms, block.data(), block.size());
    apu_saveload(apu, &ms.hdr);
    ASSERT_FALSE(ms.failed);
    ASSERT_GE(block.size(), SNES_DIGEST_DSP_RING_END);
    EXPECT_EQ(std::memcmp(block.data() + SNES_DIGEST_DSP_RING_BEGIN, apu->dsp->out_frames,
                          sizeof apu->dsp->out_frames),
              0);
    EXPECT_EQ(snes_digest_dsp_ring_bytes(), sizeof apu->dsp->out_frames + 12);

    const uint32_t base = snes_state_digest_apu_of(apu);
    EXPECT_EQ(base, snes_state_digest(SNES_DIGEST_APU));
    // A second machine that played a different amount of audio: another ring, other counters.
    apu->dsp->out_frames[17][0] ^= 0x1234;
    apu->dsp->out_frames[DSP_RING_FRAMES - 1][1] ^= 0x0101;
    apu->dsp->out_write += 300;
    apu->dsp->out_read += 100;
    EXPECT_EQ(snes_state_digest_apu_of(apu), base);
    // The bytes around the window still count: audio RAM before it, the SPC700 after it.
    apu->ram[0x0200] ^= 0x01;
    EXPECT_NE(snes_state_digest_apu_of(apu), base);
    apu->ram[0x0200] ^= 0x01;
    EXPECT_EQ(snes_state_digest_apu_of(apu), base);
    apu->spc->y ^= 0x01;
    EXPECT_NE(snes_state_digest_apu_of(apu), base);
    apu->spc->y ^= 0x01;
    EXPECT_EQ(snes_state_digest_apu_of(nullptr), 0u);
}

TEST_F(StateDigestMachineTest, WithoutAMachineEveryValueIsZero) {
    ASSERT_EQ(g_snes, nullptr);
    SnesStateDigestSet set;
    std::memset(&set, 0x5A, sizeof set);
    snes_state_digest_parts(&set);
    const SnesStateDigestSet zero{};
    EXPECT_EQ(std::memcmp(&set, &zero, sizeof set), 0);
    for (int part = 0; part <= 7; part++) EXPECT_EQ(snes_state_digest(part), 0u) << part;

    ASSERT_TRUE(boot("run_cpu_heavy"));
    run(2);
    EXPECT_EQ(snes_state_digest(7), 0u);
    EXPECT_EQ(snes_state_digest(-1), 0u);
    EXPECT_NE(snes_state_digest(SNES_DIGEST_WRAM), 0u);
}

TEST(StateDigestSets, PartNamesAndTheFirstDifference) {
    const struct {
        int part;
        const char* name;
    } names[] = {{0, "master"}, {1, "cpu"},  {2, "wram"}, {3, "apu"}, {4, "ppu"},
                 {5, "dma"},    {6, "cart"}, {7, "?"},    {-1, "?"}};
    for (const auto& n : names) EXPECT_STREQ(snes_state_digest_part_name(n.part), n.name) << n.part;

    const SnesStateDigestSet base{1, 2, 3, 4, 5, 6, 7};
    SnesStateDigestSet other = base;
    other.master = 99;
    EXPECT_EQ(snes_state_digest_first_diff(&base, &other), 7) << "master is not compared";
    EXPECT_EQ(snes_state_digest_first_diff(&base, nullptr), 7);
    EXPECT_EQ(snes_state_digest_first_diff(nullptr, &base), 7);
    // Each partition alone, and the earliest of two.
    uint32_t SnesStateDigestSet::*fields[] = {&SnesStateDigestSet::cpu, &SnesStateDigestSet::wram,
                                              &SnesStateDigestSet::apu, &SnesStateDigestSet::ppu,
                                              &SnesStateDigestSet::dma, &SnesStateDigestSet::cart};
    for (int i = 0; i < 6; i++) {
        other = base;
        other.*fields[i] ^= 1;
        EXPECT_EQ(snes_state_digest_first_diff(&base, &other), i + 1);
        EXPECT_STREQ(snes_state_digest_part_name(i + 1),
                     snes_state_digest_part_name(snes_state_digest_first_diff(&base, &other)));
    }
    other = base;
    other.cart ^= 1;
    other.wram ^= 1;
    EXPECT_EQ(snes_state_digest_first_diff(&base, &other), SNES_DIGEST_WRAM);
}

TEST(StateDigestStream, OddChunksAcrossTheWindowEdgesHashWhatLiesOutsideIt) {
    std::mt19937 rng(94);
    std::vector<uint8_t> image(120000);
    for (auto& b : image) b = static_cast<uint8_t>(rng());
    const uint64_t wb = SNES_DIGEST_DSP_RING_BEGIN, we = SNES_DIGEST_DSP_RING_END;
    uLong expected = crc32(0L, Z_NULL, 0);
    expected = crc32(expected, image.data(), static_cast<uInt>(wb));
    expected = crc32(expected, image.data() + we, static_cast<uInt>(image.size() - we));

    // Chunk patterns that start, end and straddle the edges in every way: one byte at a time
    // across each edge, odd primes, and one write over the whole window.
    const std::vector<std::vector<uint64_t>> patterns = {
        {1, 3, 7, 4093, 13, 8191},
        {wb - 1, 1, 1, we - wb - 2, 1, 1},
        {wb + 5, we - wb - 10, 17},
        {wb - 3, we - wb + 6},
        {image.size()},
    };
    for (size_t pi = 0; pi < patterns.size(); pi++) {
        SnesDigestStream s;
        snes_digest_stream_init(&s, wb, we);
        EXPECT_TRUE(snapshot_stream_saving(&s.hdr));
        uint64_t at = 0;
        size_t k = 0;
        while (at < image.size()) {
            uint64_t n = patterns[pi][k++ % patterns[pi].size()];
            if (n > image.size() - at) n = image.size() - at;
            snapshot_stream_bytes(&s.hdr, image.data() + at, n);
            at += n;
        }
        EXPECT_EQ(s.position, image.size()) << pi;
        EXPECT_EQ(snes_digest_stream_value(&s), static_cast<uint32_t>(expected)) << "pattern " << pi;
    }

    // A write without data moves the position only: the window can be stepped over.
    SnesDigestStream s;
    snes_digest_stream_init(&s, wb, we);
    snapshot_stream_bytes(&s.hdr, image.data(), wb);
    snapshot_stream_bytes(&s.hdr, nullptr, we - wb);
    snapshot_stream_bytes(&s.hdr, image.data() + we, image.size() - we);
    EXPECT_EQ(snes_digest_stream_value(&s), static_cast<uint32_t>(expected));

    // Without a window everything counts.
    snes_digest_stream_init(&s, 0, 0);
    snapshot_stream_bytes(&s.hdr, image.data(), 5);
    snapshot_stream_bytes(&s.hdr, image.data() + 5, image.size() - 5);
    EXPECT_EQ(snes_digest_stream_value(&s),
              static_cast<uint32_t>(crc32(0L, image.data(), static_cast<uInt>(image.size()))));
}

}  // namespace
