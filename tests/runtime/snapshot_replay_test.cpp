// Guards save states and rollback against resuming anywhere but where they were taken: test
// ROMs run through the beam frame driver are saved, run on, loaded and run on again, and the
// second run must repeat the first in work RAM, VRAM, picture and audio, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rom_run_fixture.h"
#include "runtime/checksum.h"
#include "runtime/common_rtl.h"

namespace {

struct Replay {
    const char* rom;  // built from tests/roms, or a self-checking ROM of the shared test data
    bool shared;
    int warm_frames;    // frames before the save
    int replay_frames;  // frames compared after it
};

// The ROMs wait for each frame, run every CPU test, move HDMA tables into work RAM every line,
// or drive the S-DSP from a script every frame.
const Replay REPLAYS[] = {
    {"run_cpu_heavy", false, 5, 12},
    {"cputest.sfc", true, 37, 12},
    {"ref_hdma", false, 11, 20},
    {"ref_spc", false, 23, 24},
};

// What one frame leaves behind.
struct FrameTrace {
    uint32_t wram;
    uint32_t vram;
    uint32_t picture;
    uint32_t audio;
    size_t audio_frames;

    bool operator==(const FrameTrace&) const = default;
};

class SnapshotReplayTest : public RomRun, public ::testing::WithParamInterface<Replay> {
   protected:
    static std::string shared_dir() {
        return pellory_test_data_dir("roms/gilyon", "PELLORY_TEST_GILYON_DIR");
    }
    bool boot_rom(const Replay& r) {
        return r.shared ? boot_image(pellory_test_read_file(shared_dir() + "/" + r.rom)) : boot(r.rom);
    }

    std::vector<FrameTrace> run_traced(int frames) {
        std::vector<FrameTrace> out;
        for (int i = 0; i < frames; i++) {
            const size_t before = audio.size();
            run(1);
            draw();
            FrameTrace t;
            t.wram = crc32_compute(g_ram, SNES_WRAM_SIZE);
            t.vram = crc32_compute(g_ppu->vram, sizeof g_ppu->vram);
            t.picture = crc32_compute(pixels.data(), pixels.size() * sizeof pixels[0]);
            t.audio = crc32_compute(audio.data() + before, (audio.size() - before) * sizeof audio[0]);
            t.audio_frames = (audio.size() - before) / 2;
            out.push_back(t);
        }
        return out;
    }

    static void expect_same(const std::vector<FrameTrace>& first, const std::vector<FrameTrace>& again) {
        ASSERT_EQ(first.size(), again.size());
        int differing = 0;
        for (size_t i = 0; i < first.size(); i++) {
            if (first[i] == again[i]) continue;
            if (differing++ == 0) {
                ADD_FAILURE() << "frame " << i + 1 << " after the load differs:"
                              << (first[i].wram != again[i].wram ? " work RAM" : "")
                              << (first[i].vram != again[i].vram ? " VRAM" : "")
                              << (first[i].picture != again[i].picture ? " picture" : "")
                              << (first[i].audio != again[i].audio ? " audio" : "") << " ("
                              << first[i].audio_frames << " then " << again[i].audio_frames
                              << " audio frames)";
            }
        }
        EXPECT_EQ(differing, 0) << "frames that differ";
    }
};

TEST_P(SnapshotReplayTest, LoadedSnapshotRunsOnLikeTheOriginal) {
    const Replay& r = GetParam();
    if (r.shared && shared_dir().empty())
        PELLORY_TEST_NEEDS("the self-checking ROMs (test-data/roms/gilyon) are not here");
    ASSERT_TRUE(boot_rom(r)) << r.rom << " does not boot";
    run_traced(r.warm_frames);
    std::vector<uint8_t> image(RtlSaveSnapshotToMemory(nullptr, 0));
    ASSERT_EQ(RtlSaveSnapshotToMemory(image.data(), image.size()), image.size());
    const std::vector<FrameTrace> first = run_traced(r.replay_frames);
    ASSERT_TRUE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
    expect_same(first, run_traced(r.replay_frames));
}

TEST_P(SnapshotReplayTest, RollbackRunsOnLikeTheOriginal) {
    const Replay& r = GetParam();
    if (r.shared && shared_dir().empty())
        PELLORY_TEST_NEEDS("the self-checking ROMs (test-data/roms/gilyon) are not here");
    ASSERT_TRUE(boot_rom(r)) << r.rom << " does not boot";
    run_traced(r.warm_frames);
    std::vector<uint8_t> rollback(RtlRollbackSnapshotBound());
    const size_t size = RtlRollbackSaveToMemory(rollback.data(), rollback.size());
    ASSERT_GT(size, 0u);
    const std::vector<FrameTrace> first = run_traced(r.replay_frames);
    ASSERT_TRUE(RtlRollbackLoadFromMemory(rollback.data(), size));
    expect_same(first, run_traced(r.replay_frames));
}

std::string replay_name(const ::testing::TestParamInfo<Replay>& info) {
    std::string name;
    for (const char* c = info.param.rom; *c && *c != '.'; c++) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name.push_back(*c);
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Roms, SnapshotReplayTest, ::testing::ValuesIn(REPLAYS), replay_name);

// snap_replay never waits: every frame ends somewhere else in its main loop, with its HDMA and
// tone following that loop, so a load resumes right only when the beam driver's own resume PC
// and WAI halt come back with the rest; without them the first frame after a load pushes a stale
// return address.
const Replay NEVER_WAITS[] = {{"snap_replay", false, 20, 16}};
INSTANTIATE_TEST_SUITE_P(DriverResumeState, SnapshotReplayTest, ::testing::ValuesIn(NEVER_WAITS),
                         replay_name);

}  // namespace
