// Guards the game record of a build without generated code against playing its ROM differently
// from the headless runner (a missing driver entry, a wrong reset or draw function), against
// save states that do not bring the game back to where it was saved, and against a default
// build that names a game (so that only that game's ROM would be accepted or mods switched on).
#include "game/game_rtl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "game/game_host.h"
#include "host/host_main.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "runtime/checksum.h"
#include "runtime/rom_run_fixture.h"

#ifndef PELLORY_ROMRUN
#define PELLORY_ROMRUN ""
#endif

namespace {

// Picture and work-RAM CRC-32 of one frame, as romrun --hashes writes them.
using FrameHash = std::pair<uint32_t, uint32_t>;

class GameRtl : public RomRun {
   protected:
    void TearDown() override {
        RomRun::TearDown();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

    // romrun's hashes of the first `frames` frames; empty when romrun is not built.
    std::vector<FrameHash> romrun_hashes(const std::string& rom, int frames) {
        const char* env = platform_env_get("PELLORY_ROMRUN");
        const std::string exe = env && *env ? env : PELLORY_ROMRUN;
        if (exe.empty() || !platform_file_exists(exe.c_str())) return {};
        dir = pellory_test_temp_dir("game-rtl");
        const std::string out = dir + "/hashes.txt";
        const int status = platform_run_process(
            {exe, rom, "--frames", std::to_string(frames), "--hashes", out}, dir + "/log.txt");
        EXPECT_EQ(status, 0) << pellory_test_read_file(dir + "/log.txt");
        std::vector<FrameHash> hashes;
        std::istringstream lines(pellory_test_read_file(out));
        long frame = 0;
        std::string picture, wram;
        while (lines >> frame >> picture >> wram) {
            EXPECT_EQ(frame, static_cast<long>(hashes.size()) + 1);
            hashes.emplace_back(std::stoul(picture, nullptr, 16), std::stoul(wram, nullptr, 16));
        }
        return hashes;
    }

    // One frame through the registered record, then its picture drawn.
    FrameHash step() {
        run(1);
        draw();
        return {crc32_compute(pixels.data(), pixels.size() * sizeof pixels[0]),
                crc32_compute(g_ram, SNES_WRAM_SIZE)};
    }

    std::string dir;
};

TEST_F(GameRtl, PlaysTheRomAsTheHeadlessRunnerDoesAndResumesFromASaveState) {
    constexpr int FRAMES = 40;
    constexpr int SAVE_AT = 20;
    const std::string rom = pellory_test_rom_path("snap_replay");
    const std::vector<FrameHash> expected = romrun_hashes(rom, FRAMES);
    if (expected.empty() && !HasFailure()) PELLORY_TEST_NEEDS("romrun is not built");
    ASSERT_EQ(expected.size(), static_cast<size_t>(FRAMES));

    ASSERT_TRUE(boot_image(pellory_test_read_file(rom), true, &kGameInfo));
    ASSERT_EQ(g_rtl_game_info, &kGameInfo);
    for (int f = 0; f < SAVE_AT; f++) ASSERT_EQ(step(), expected[f]) << "frame " << f + 1;

    std::vector<uint8_t> state(RtlSaveSnapshotToMemory(nullptr, 0));
    ASSERT_FALSE(state.empty());
    ASSERT_EQ(RtlSaveSnapshotToMemory(state.data(), state.size()), state.size());
    for (int f = SAVE_AT; f < FRAMES; f++) ASSERT_EQ(step(), expected[f]) << "frame " << f + 1;

    ASSERT_TRUE(RtlLoadSnapshotFromMemory(state.data(), state.size()));
    for (int f = SAVE_AT; f < FRAMES; f++)
        ASSERT_EQ(step(), expected[f]) << "frame " << f + 1 << " after the load";

    // A reset starts the guest over from its reset vector: with work RAM as at power-on, the
    // first frame is the runner's first frame again.
    RtlReset(0);
    std::memset(g_ram, 0, SNES_WRAM_SIZE);
    EXPECT_EQ(step(), expected[0]);
}

TEST(GameHost, TheDefaultBuildNamesNoGameAndRunsTheInterpretedRecord) {
    EXPECT_STREQ(kGameHost.display_name, "Pellory");
    EXPECT_STREQ(kGameHost.expected_sha256, "");
    EXPECT_STREQ(kGameHost.expected_crc32, "");
    EXPECT_STREQ(kGameHost.game_id, "");
    EXPECT_EQ(kGameHost.game_info, &kGameInfo);
    EXPECT_STREQ(kGameInfo.title, "Pellory");
    EXPECT_EQ(kGameHost.configure_launcher, &TobbleConfigureLauncher);

    ASSERT_TRUE(pellory_desktop_adopt_descriptor(&kGameHost));
    EXPECT_STREQ(g_window_title, "Pellory");
    EXPECT_STREQ(g_launcher_title, "Pellory \xE2\x80\x94 Launcher");
    EXPECT_EQ(pellory_desktop_frame_width(), 256);
    EXPECT_EQ(pellory_desktop_frame_height(), 224);
    g_game = nullptr;
    g_snes_width = g_snes_height = 0;
}

}  // namespace
