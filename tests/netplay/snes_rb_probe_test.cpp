// Guards the determinism probe against a setting read wrongly, a probe at frame 0, false alarms
// on machines that do replay exactly, a probe that leaves the game anywhere but where it was,
// and against missing the two faults it exists for: state outside the snapshot that a frame
// depends on (DIVERGED), and a field the rollback extra saves but does not load (ASYMMETRIC).
#include "netplay/snes_rb_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netplay/snes_state_digest.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "runtime/rom_run_fixture.h"

namespace {

class ProbeSetting : public ::testing::Test {
   protected:
    void TearDown() override { platform_env_set("PELLORY_RB_PROBE", nullptr); }
};

// The setting reads as period, then an optional colon and depth. The depth is held to 1 to 16 and
// is 3 when left out, so "60:99" gives 16 and "60:" gives 3. A period that is zero, negative or
// not a number turns the probe off.
TEST_F(ProbeSetting, PeriodAndDepthTable) {
    const struct {
        const char* value;  // null: unset
        int period;
        int depth;
    } cases[] = {
        {"60", 60, 3}, {"60:0", 60, 1}, {"60:99", 60, 16}, {"60:5", 60, 5}, {"60:", 60, 3},  {"1:3", 1, 3},
        {"0", 0, 3},   {"-5", 0, 3},    {"x", 0, 3},       {"", 0, 3},      {nullptr, 0, 3},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so the counts below belong to that setting alone.
        PlatformDiagCapture capture;
        platform_env_set("PELLORY_RB_PROBE", c.value);
        const std::string label = c.value ? c.value : "(unset)";
        EXPECT_EQ(snes_rb_probe_armed(), c.period > 0) << label;
        EXPECT_EQ(snes_rb_probe_period(), c.period) << label;
        // The depth has no effect while the probe is off, so it is not checked for those rows.
        if (c.period > 0) {
            EXPECT_EQ(snes_rb_probe_depth(), c.depth) << label;
        }
        const std::string armed = "rb_probe: armed — every " + std::to_string(c.period) +
                                  " frames, replay depth " + std::to_string(c.depth) + " (PELLORY_RB_PROBE)";
        EXPECT_EQ(capture.count_containing(armed.c_str()), c.period > 0 ? 1u : 0u) << label;
        // Counts the prefix as well as the full line, which rules out a second armed line with
        // other numbers. The setting has been queried several times by now and must be announced
        // once.
        EXPECT_EQ(capture.count_containing("rb_probe: armed"), c.period > 0 ? 1u : 0u) << label;
    }
}

// A frame of the test ROM, then whatever the test game does outside the machine.
void (*s_after_frame)(void) = nullptr;
// The extra step runs as part of the frame, so the probe's replays run it too. That is how the
// tests bring in state which the snapshot does not cover.
void test_game_frame(void) {
    snes_beam_frame_driver_run_frame();
    if (s_after_frame) s_after_frame();
}

class ProbeRun : public RomRun {
   protected:
    void SetUp() override { snes_rb_probe_install_core_hooks(); }
    // The probe hooks, the adopted frame and the settings are global and would reach into the next
    // test. They are taken out before the base class finishes its own teardown.
    void TearDown() override {
        platform_env_set("PELLORY_RB_PROBE", nullptr);
        platform_env_set("PELLORY_RB_PROBE_VERBOSE", nullptr);
        rtl_services_set_rb_probe(nullptr, nullptr);
        snes_beam_frame_driver_adopt_frame(nullptr);
        s_after_frame = nullptr;
        RomRun::TearDown();
    }
    // The beam driver's record with the test game's frame and rollback extra.
    bool boot_test_game(const char* rom, uint64_t (*bound)(void), uint64_t (*save)(uint8_t*, uint64_t),
                        int (*load)(const uint8_t*, uint64_t)) {
        // Starts from a copy of the beam driver's record and replaces only the frame and the
        // rollback extra. Null functions mean a game without an extra.
        game = *snes_beam_frame_driver_game_info("probe test");
        game.run_frame = test_game_frame;
        game.rollback_extra_bound = bound;
        game.rollback_extra_save = save;
        game.rollback_extra_load = load;
        snes_beam_frame_driver_adopt_frame(test_game_frame);
        return boot_image(pellory_test_read_file(pellory_test_rom_path(rom)), true, &game);
    }
    // Adds up the markers of each kind of fault, so a line with two of them counts twice. The
    // caller compares the sum with zero, where that makes no difference.
    static size_t bad_lines(const PlatformDiagCapture& capture) {
        return capture.count_containing("ASYMMETRIC") + capture.count_containing("LOSSY") +
               capture.count_containing("DIVERGED") + capture.count_containing("FAIL");
    }
    // A member and not a local of boot_test_game(), because the boot is given its address and the
    // record has to last as long as the test.
    RtlGameInfo game{};
};

struct ProbeRom {
    const char* rom;
    int warm_frames;
};
const ProbeRom PROBE_ROMS[] = {
    {"run_cpu_heavy", 4},
    {"ref_hdma", 10},
    {"ref_spc", 22},
    {"sa1_interrupts", 6},
};

class ProbeRomTest : public ProbeRun, public ::testing::WithParamInterface<ProbeRom> {};

// Runs the same four frames twice from one snapshot, first plain and then with the probe on, and
// expects the same end state. Loading the snapshot in between also puts the frame counter back.
TEST_P(ProbeRomTest, AnExactMachineRaisesNothingAndContinuesWhereItWas) {
    ASSERT_TRUE(boot(GetParam().rom));
    run(GetParam().warm_frames);
    // The same frames without the probe, for comparison.
    std::vector<uint8_t> start(RtlRollbackSnapshotBound());
    const size_t size = RtlRollbackSaveToMemory(start.data(), start.size());
    ASSERT_GT(size, 0u);
    const int frame_before = snes_frame_counter;
    run(4, 0x0090);
    const uint32_t unprobed = snes_state_digest(SNES_DIGEST_MASTER);
    ASSERT_TRUE(RtlRollbackLoadFromMemory(start.data(), size));
    ASSERT_EQ(snes_frame_counter, frame_before);

    PlatformDiagCapture capture;
    // Probes every frame with three frames of replay, and the verbose setting adds a line for each
    // symmetric result. Four frames therefore give four such lines.
    platform_env_set("PELLORY_RB_PROBE", "1:3");
    platform_env_set("PELLORY_RB_PROBE_VERBOSE", "1");
    // These counters go on across tests in the same process, so the checks use the difference and
    // not the value.
    const int runs = snes_rb_probe_runs();
    const int failures = snes_rb_probe_failures();
    run(4, 0x0090);
    EXPECT_EQ(snes_rb_probe_runs() - runs, 4);
    EXPECT_EQ(snes_rb_probe_failures(), failures);
    EXPECT_EQ(bad_lines(capture), 0u);
    EXPECT_EQ(capture.count_containing("rb_probe: symmetric frame="), 4u);
    // Each probe runs extra frames of its own, but the counter ends just four higher, so the
    // replays were undone.
    EXPECT_EQ(snes_frame_counter, frame_before + 4);
    EXPECT_EQ(snes_state_digest(SNES_DIGEST_MASTER), unprobed) << "the game goes on from the probed frame";
}

INSTANTIATE_TEST_SUITE_P(Roms, ProbeRomTest, ::testing::ValuesIn(PROBE_ROMS),
                         [](const auto& info) { return std::string(info.param.rom); });

TEST_F(ProbeRun, FrameZeroIsNeverProbedAndOnlyMultiplesOfThePeriodAre) {
    ASSERT_TRUE(boot("run_cpu_heavy"));
    platform_env_set("PELLORY_RB_PROBE", "2:1");
    const int runs = snes_rb_probe_runs();
    ASSERT_EQ(snes_frame_counter, 0);
    // 0 is a multiple of every period, so frame 0 needs a check of its own. It is called directly
    // here because run() starts with frame 1.
    snes_rb_probe_after_frame(0);
    EXPECT_EQ(snes_rb_probe_runs(), runs);
    run(5);  // frames 1..5: probes at 2 and 4
    EXPECT_EQ(snes_rb_probe_runs() - runs, 2);
}

// A frame counter kept outside the machine that stops at a limit: the first run counts up to
// it, the replays start at it.
int s_timer = 0;
int s_limit = 0;
// The counter itself lies outside the snapshot, and writing it to g_ram brings it into the digest.
// A restore puts the RAM byte back but not s_timer, so the next run starts from a different value.
void count_to_limit(void) {
    if (s_timer < s_limit) s_timer++;
    g_ram[0x1F00] = static_cast<uint8_t>(s_timer);
}

// At frame 5 the counter is 5. With depth 1 and limit 7 the first run writes 6, then both replays
// write 7. With depth 3 and limit 8 the first run writes 6, 7, 8 and the replays 8 each time. The
// runs differ at step 1 while the replays agree, which is what the YES line reports.
TEST_F(ProbeRun, StateOutsideTheSnapshotIsReportedDivergedAndTheReplaysAgree) {
    const struct {
        const char* setting;
        int limit;  // the counter stands at 5 when frame 5 is probed
        const char* diverged;
        const char* detail;
    } cases[] = {
        {"5:3", 8, "rb_probe: DIVERGED frame=5 step=1/3 partition=wram", "(re-run with depth=1 to dump"},
        {"5:1", 7, "rb_probe: DIVERGED frame=5 step=1/1 partition=wram",
         "wram bytes differ=1 first=$7E:1F00 (bank 0) run=06 replay=07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        ASSERT_TRUE(boot_test_game("run_cpu_heavy", nullptr, nullptr, nullptr));
        s_timer = 0;
        s_limit = c.limit;
        s_after_frame = count_to_limit;
        PlatformDiagCapture capture;
        platform_env_set("PELLORY_RB_PROBE", c.setting);
        const int failures = snes_rb_probe_failures();
        run(5);
        EXPECT_EQ(snes_rb_probe_failures() - failures, 1);
        EXPECT_EQ(capture.count_containing(c.diverged), 1u);
        EXPECT_EQ(capture.count_containing("rb_probe:   pass2==pass3: YES (carrier predates the probe)"), 1u);
        EXPECT_EQ(capture.count_containing("rb_probe:   pass3 charged: master+"), 1u);
        EXPECT_EQ(capture.count_containing(c.detail), 1u);
        EXPECT_EQ(capture.count_containing("ASYMMETRIC"), 0u);
        EXPECT_EQ(capture.count_containing("LOSSY"), 0u);
        // Limit 7 marks the case with depth 1, the one that prints the byte details. The other
        // case only asks for a run at that depth.
        if (c.limit == 7) {
            EXPECT_EQ(capture.count_containing("rb_probe:   Snes tail bytes differ=0/96"), 1u)
                << "the beam stands where the first run left it";
        }
        platform_env_set("PELLORY_RB_PROBE", nullptr);
        // Stopped here so that the next case can boot a fresh machine. The pointer is cleared
        // because it no longer refers to a running one.
        rtl_machine_stop(machine);
        machine = nullptr;
    }
}

// A rollback extra that saves two bytes but, loading, starts from zero and forgets the second.
uint8_t s_extra[2];
uint64_t extra_bound(void) {
    return sizeof s_extra;
}
uint64_t extra_save(uint8_t* dst, uint64_t capacity) {
    if (capacity < sizeof s_extra) return 0;
    dst[0] = s_extra[0];
    dst[1] = s_extra[1];
    return sizeof s_extra;
}
// Returns success although the second byte is lost. Loading {0x11, 0x5A} leaves {0x11, 0x00}, so
// saving again after the load gives a blob that differs in that byte.
int extra_load(const uint8_t* src, uint64_t size) {
    if (size != sizeof s_extra) return 0;
    s_extra[0] = src[0];
    s_extra[1] = 0;
    return 1;
}

TEST_F(ProbeRun, AFieldSavedButNotLoadedIsReportedAsymmetricInTheGuestBlob) {
    ASSERT_TRUE(boot_test_game("run_cpu_heavy", extra_bound, extra_save, extra_load));
    s_extra[0] = 0x11;
    // Has to be nonzero, because the load sets this byte to 0 and a zero here would hide the loss.
    // The report shows it as 5A->00.
    s_extra[1] = 0x5A;
    PlatformDiagCapture capture;
    platform_env_set("PELLORY_RB_PROBE", "1:1");
    run(1);
    const auto lines = capture.texts("rb_probe");
    std::string line;
    for (const auto& l : lines) {
        if (l.find("ASYMMETRIC") != std::string::npos) line = l;
    }
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.find("rb_probe: ASYMMETRIC frame=1 — byte +"), std::string::npos) << line;
    EXPECT_NE(line.find("differs after restore (5A->00, guest blob) and is NOT volatile"), std::string::npos)
        << line;
    const std::string tail = "A field is captured but not applied";
    // Guards the subtraction below: with a line shorter than the tail the unsigned difference
    // would wrap and substr() would throw.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << "the line ends there";
}

}  // namespace
