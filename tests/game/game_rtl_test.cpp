// Guards the game's record and frame glue against playing a ROM differently from the headless
// runner (a missing driver entry, a wrong reset or draw function), against save states that do
// not bring the game back to where it was saved, against a profile that changes what the guest
// computes instead of only how fast, against a lost or stale R-key queue, and against a default
// build that names a game (so that only that game's ROM would be accepted or mods switched on).
#include "game/game_rtl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/game_profile.h"
#include "game/game_host.h"
#include "game/game_rtl_internal.h"
#include "host/host_main.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "runtime/checksum.h"
#include "runtime/interp_bridge.h"
#include "runtime/rom_run_fixture.h"

#ifndef PELLORY_ROMRUN
#define PELLORY_ROMRUN ""
#endif

namespace {

// Picture and work-RAM CRC-32 of one frame, as romrun --hashes writes them.
using FrameHash = std::pair<uint32_t, uint32_t>;

class GameRtl : public RomRun {
   protected:
    void TearDown() override { RomRun::TearDown(); }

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

// The host's start of a setup build: the record registered, the ROM path given, then SnesInit
// builds the machine; the frames that follow are the runner's, picture and work RAM.
TEST_F(GameRtl, TheSetupStartPlaysTheRomAsTheHeadlessRunnerDoes) {
    constexpr int FRAMES = 60;
    const std::string rom = pellory_test_rom_path("run_scene");
    const std::vector<FrameHash> expected = romrun_hashes(rom, FRAMES);
    if (expected.empty() && !HasFailure()) PELLORY_TEST_NEEDS("romrun is not built");
    ASSERT_EQ(expected.size(), static_cast<size_t>(FRAMES));

    const std::string image = pellory_test_read_file(rom);
    RtlRegisterGame(&kGameInfo);
    cart_set_rom_path(rom.c_str());
    testing::internal::CaptureStdout();
    const int started =
        SnesInit(reinterpret_cast<const uint8_t*>(image.data()), static_cast<uint32_t>(image.size()));
    const std::string notice = testing::internal::GetCapturedStdout();
    machine = g_snes;
    cart_set_rom_path(nullptr);
    ASSERT_EQ(started, 1);
    // The loader's lines, then the notice as one line.
    const size_t at = notice.rfind("This setup build plays the ROM in the interpreter");
    ASSERT_NE(at, std::string::npos) << notice;
    EXPECT_TRUE(at == 0 || notice[at - 1] == '\n') << notice;
    EXPECT_EQ(notice.find('\n', at), notice.size() - 1) << notice;
    ASSERT_EQ(g_rtl_game_info, &kGameInfo) << "the registered record stays";

    pixels.assign(static_cast<size_t>(WIDTH) * HEIGHT, 0);
    PpuBeginDrawing(g_ppu, pixels.data(), WIDTH * 4, 1);
    for (int f = 0; f < FRAMES; f++) ASSERT_EQ(step(), expected[f]) << "frame " << f + 1;
}

TEST(GameHost, TheDefaultBuildNamesNoGameAndRunsTheInterpretedRecord) {
    EXPECT_STREQ(kGameHost.display_name, "Pellory");
    EXPECT_STREQ(kGameHost.expected_sha256, "");
    EXPECT_STREQ(kGameHost.expected_crc32, "");
    EXPECT_STREQ(kGameHost.game_id, "");
    EXPECT_EQ(kGameHost.game_info, &kGameInfo);
    // The catalogue slug is substituted at configure time; the placeholder never reaches the
    // program.
    ASSERT_NE(kGameInfo.title, nullptr);
    EXPECT_NE(kGameInfo.title[0], '\0');
    EXPECT_EQ(std::strchr(kGameInfo.title, '@'), nullptr) << kGameInfo.title;
    EXPECT_STREQ(kGameInfo.save_prefix, "save");
    EXPECT_EQ(kGameHost.configure_launcher, &TobbleConfigureLauncher);

    ASSERT_TRUE(pellory_desktop_adopt_descriptor(&kGameHost));
    EXPECT_STREQ(g_window_title, "Pellory");
    EXPECT_STREQ(g_launcher_title, "Pellory \xE2\x80\x94 Launcher");
    EXPECT_EQ(pellory_desktop_frame_width(), 256);
    EXPECT_EQ(pellory_desktop_frame_height(), 224);
    g_game = nullptr;
    g_snes_width = g_snes_height = 0;
}

// ---- the game's own layout: save states, reset, the profile -----------------------------------

class GameLayout : public GameRtl {
   protected:
    static constexpr size_t STACK_PAGE = 0x1F00;
    void SetUp() override {
        platform_env_set("PELLORY_C2WATCH", nullptr);
        interp_bridge_forget_cached_settings();
    }
    void TearDown() override {
        platform_env_set("PELLORY_C2WATCH", nullptr);
        interp_bridge_forget_cached_settings();
        game_profile_install(nullptr);
        GameRtl::TearDown();
    }
    bool boot_layout() {
        return boot_image(pellory_test_read_file(pellory_test_rom_path("game_layout")), true, &kGameInfo);
    }

    struct Frame {
        uint32_t picture, wram, vram;
        // Work RAM without the stack page: an interrupt's return address there depends on which
        // instruction of a wait loop the beam reached, which a skipped loop may change.
        uint32_t results;
        bool operator==(const Frame& o) const {
            return picture == o.picture && wram == o.wram && vram == o.vram;
        }
    };
    Frame frame() {
        run(1);
        draw();
        std::vector<uint8_t> results(g_ram, g_ram + SNES_WRAM_SIZE);
        std::fill(results.begin() + STACK_PAGE, results.begin() + STACK_PAGE + 0x100, 0);
        return {crc32_compute(pixels.data(), pixels.size() * sizeof pixels[0]),
                crc32_compute(g_ram, SNES_WRAM_SIZE), crc32_compute(g_ppu->vram, sizeof g_ppu->vram),
                crc32_compute(results.data(), results.size())};
    }
};

TEST_F(GameLayout, SaveRunLoadRunGivesTheSameFramesAndResetRestartsTheGuest) {
    constexpr int N = 12;
    ASSERT_TRUE(boot_layout());
    EXPECT_TRUE(snes_beam_frame_driver_runs(&kGameInfo)) << "snapshots must carry the driver's resume state";
    std::vector<Frame> from_boot;
    for (int f = 0; f < N; f++) from_boot.push_back(frame());
    std::vector<uint8_t> state(RtlSaveSnapshotToMemory(nullptr, 0));
    ASSERT_EQ(RtlSaveSnapshotToMemory(state.data(), state.size()), state.size());
    std::vector<Frame> first;
    for (int f = 0; f < N; f++) first.push_back(frame());
    ASSERT_NE(first.front(), first.back()) << "the scene must change from frame to frame";
    ASSERT_TRUE(RtlLoadSnapshotFromMemory(state.data(), state.size()));
    for (int f = 0; f < N; f++) EXPECT_EQ(frame(), first[f]) << "frame " << f + 1 << " after the load";

    // RtlReset starts the guest over from its reset vector: with work RAM as at power-on, the
    // frames from boot come again.
    RtlReset(0);
    std::memset(g_ram, 0, SNES_WRAM_SIZE);
    std::memset(g_ppu->vram, 0, sizeof g_ppu->vram);
    for (int f = 0; f < 3; f++)
        EXPECT_EQ(frame().wram, from_boot[f].wram) << "frame " << f + 1 << " after the reset";
}

TEST_F(GameLayout, TheProfileSpeedsTheGuestUpWithoutChangingWhatItComputes) {
    constexpr int N = 30;
    platform_env_set("PELLORY_C2WATCH", "1");
    struct Run {
        std::vector<Frame> frames;
        uint64_t steps = 0;
        size_t c2w = 0;
    } runs[2];
    for (int with = 0; with < 2; with++) {
        SCOPED_TRACE(with ? "with the profile" : "without");
        interp_bridge_forget_cached_settings();
        game_profile_install(nullptr);
        ASSERT_TRUE(boot_layout());
        // The boot frame through the game's record installs its profile (the guest does not
        // reach the wait loops or the watched routine in it).
        runs[with].frames.push_back(frame());
        ASSERT_EQ(game_profile_current(), &kGameProfile);
        if (!with) game_profile_install(nullptr);
        PlatformDiagCapture diag;
        const uint64_t s0 = g_interp_bridge_steps;
        for (int f = 1; f < N; f++) runs[with].frames.push_back(frame());
        runs[with].steps = g_interp_bridge_steps - s0;
        runs[with].c2w = diag.count_containing("[c2w] ");
        rtl_machine_stop(machine);
        machine = nullptr;
        snes_beam_frame_driver_reset();
        ppu_rasterReset();
        snes_frame_counter = 0;
    }
    for (int f = 0; f < N; f++) {
        EXPECT_EQ(runs[1].frames[f].picture, runs[0].frames[f].picture) << "frame " << f + 1;
        EXPECT_EQ(runs[1].frames[f].vram, runs[0].frames[f].vram) << "frame " << f + 1;
        EXPECT_EQ(runs[1].frames[f].results, runs[0].frames[f].results) << "frame " << f + 1;
    }
    EXPECT_LT(runs[1].steps, runs[0].steps);
    EXPECT_EQ(runs[0].c2w, 0u);
    EXPECT_GT(runs[1].c2w, 0u);
}

TEST_F(GameLayout, TheRKeyQueueHoldsThirtyTwoEventsAFrameAndTheDrawLeavesTheCallersState) {
    ASSERT_TRUE(boot_layout());
    run(1);
    ASSERT_EQ(g_host_r_key_observer, &rc_input_r) << "each frame installs the R-key observer";
    for (int i = 0; i < 33; i++) g_host_r_key_observer(i & 1, 1000u + static_cast<uint64_t>(i));
    EXPECT_EQ(rc_pending_r_count, 32u);
    EXPECT_EQ(rc_pending_r_lost, 1u);
    EXPECT_EQ(rc_pending_r[31].counter, 1031u);
    EXPECT_EQ(rc_pending_r[31].pressed, 1);
    EXPECT_EQ(rc_pending_r[0].pressed, 0);

    g_ppu->host.render_flags = 0x0Au;
    draw();
    EXPECT_EQ(g_ppu->host.render_flags, 0x0Au) << "the render flags are the caller's again after the draw";
    EXPECT_EQ(rc_draw_deferred_vofs_mask, 4u) << "BG3's vertical scroll only";
    EXPECT_EQ(trace_line, 0) << "no line observer without a trace or capture";
    EXPECT_STREQ(trace_phase, "draw");

    const uint32_t before = trace_frame;
    run(1);
    EXPECT_EQ(trace_frame, before + 1);
    EXPECT_EQ(rc_pending_r_count, 0u) << "the next frame starts with an empty queue";
    EXPECT_EQ(rc_pending_r_lost, 0u);
    EXPECT_EQ(rc_input_previous_valid, 1);
    EXPECT_EQ(trace_line, -1);
    EXPECT_STREQ(trace_phase, "cpu");

    GameSessionReset();
    EXPECT_EQ(rc_input_previous_valid, 0);
    EXPECT_EQ(snes_beam_frame_driver_resume_pc(), 0u) << "the guest boots again at the next frame";
    EXPECT_EQ(trace_frame, before + 1) << "a session reset does not rewind the frame number";
}

}  // namespace
