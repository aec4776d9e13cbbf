// Guards the frame step and resets against pads that reach the console with both opposite
// directions, a misread multitap setting, an APU that is run to the wrong frame boundary (or
// run during speculative frames), resets that keep or lose the wrong state, and diagnostic
// traces that write the wrong bytes or spin on a rewound ring.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <string>

#include "core/rtl_services.h"
#include "platform/platform_env.h"
#include "rom_run_fixture.h"
#include "rtl_fixture.h"
#include "runtime/common_cpu_info.h"
#include "test_support.h"

namespace {

using FrameStepTest = RtlTest;

// RtlRunFrame takes both pads packed in one word: pad 1 in bits 0-11, pad 2 in bits 12-23. The
// last case traces as 0xD0080: the upper half is 0x0D0, whose left and right (0x0C0) cancel and
// leave up (0x010), while the lower half keeps its lone 0x080. Cancelling must be done per half,
// as the case with pad 2 left and pad 1 down shows.
TEST_F(FrameStepTest, OppositeDirectionsCancelInEveryPadHalf) {
    struct Case {
        uint32_t pads;
        uint16_t pad1;
        uint16_t pad2;
    };
    // Up/down are bits 4-5, left/right bits 6-7 of each 12-bit half.
    const Case cases[] = {
        {0x030, 0x000, 0x000},            // up + down
        {0x010, 0x010, 0x000},            // up alone stays
        {0x0C1, 0x001, 0x000},            // left + right, B kept
        {0x0F0, 0x000, 0x000},            // all four
        {0x30000, 0x000, 0x000},          // pad 2 up + down
        {0x40000 | 0x020, 0x020, 0x040},  // pad 2 left, pad 1 down
        {0xC0000 | 0x10000 | 0x080, 0x080, 0x010},
    };
    for (const Case& c : cases) {
        RtlRunFrame(c.pads);
        // The joypad layer and the machine hold the pads separately, so both are checked; a filter
        // applied to only one of them would fail here.
        EXPECT_EQ(joypad_get_pad(0), c.pad1) << std::hex << c.pads;
        EXPECT_EQ(joypad_get_pad(1), c.pad2) << std::hex << c.pads;
        EXPECT_EQ(machine->pad1, c.pad1) << std::hex << c.pads;
        EXPECT_EQ(machine->pad2, c.pad2) << std::hex << c.pads;
    }

    // The direct setter has to filter as well, since it bypasses the packed word: 0xF130 loses
    // 0x030 as a cancelled pair and 0xF000 as out of range, which leaves 0x100.
    RtlSetPadState(1, 0xF030 | 0x100);
    EXPECT_EQ(RtlGetPadState(1), 0x100) << "up+down cancelled, bits above 11 dropped";
    EXPECT_EQ(machine->pad2, 0x100);
    RtlSetPadState(5, 0x0C0 | 0x040);
    EXPECT_EQ(RtlGetPadState(5), 0x000);
    // Bit 11 is the highest bit kept, and a single direction beside it passes unchanged.
    RtlSetPadState(4, 0x840);
    EXPECT_EQ(RtlGetPadState(4), 0x840);
}

// Each case runs two frames with the variable changed in between. The message must appear exactly
// once and the ports must keep the first value, which proves that the second frame used the cached
// setting.
TEST_F(FrameStepTest, MultitapSettingIsReadOnceAndReportsWhatItDid) {
    struct Case {
        const char* value;  // null leaves the variable unset
        bool port0_before, port1_before;
        bool port0, port1;
        const char* message;
    };
    // The starting port states make an effect visible: "none" begins with both taps on so that
    // switching off shows, and "3" begins with port 1 on so that a rejected value can be seen to
    // leave it alone. Seats follow from two pads plus three for each tap: 2, 5 or 8.
    const Case cases[] = {
        {"8", false, false, true, true, "pellory: multitap port1=1 port2=1 (8 seats)\n"},
        {"both", false, false, true, true, "pellory: multitap port1=1 port2=1 (8 seats)\n"},
        {"port1", false, false, true, false, "pellory: multitap port1=1 port2=0 (5 seats)\n"},
        {"2", false, false, false, true, "pellory: multitap port1=0 port2=1 (5 seats)\n"},
        {"none", true, true, false, false, "pellory: multitap port1=0 port2=0 (2 seats)\n"},
        {"3", true, false, true, false,
         "SNES_MULTITAP=3 not understood (expected port1, port2, both, or off) — ignoring\n"},
        {"", true, false, true, false, ""},
        {nullptr, false, true, false, true, ""},
    };
    for (const Case& c : cases) {
        // Without this the setting cached by the previous case would still hold and the new value
        // would not be read.
        rtl_forget_cached_settings();
        if (c.value) {
            platform_env_set("SNES_MULTITAP", c.value);
        } else {
            platform_env_set("SNES_MULTITAP", nullptr);
        }
        joypad_set_multitap(0, c.port0_before);
        joypad_set_multitap(1, c.port1_before);
        ::testing::internal::CaptureStderr();
        RtlRunFrame(0);
        platform_env_set("SNES_MULTITAP", "both");  // never read again in this process run
        RtlRunFrame(0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(joypad_get_multitap(0), c.port0) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(joypad_get_multitap(1), c.port1) << (c.value ? c.value : "(unset)");
    }
}

// A port write at the frame's start gives the APU a time base, so the boundary run is visible.
static void write_port_then_advance(uint64_t clocks) {
    // The write has to come before the clock moves; made afterwards, it would set the time base at
    // the end of the interval that is to be measured.
    RtlApuWrite(0x2140, 0x11);
    g_cpu.clock += clocks;
}

// The frame body takes no arguments, so the test passes the length of the next frame through this
// static and must set it before RtlRunFrame.
static uint64_t s_advance = 0;
static void long_frame() {
    write_port_then_advance(s_advance);
}

// In g_apu_frame_clock, entry 1 is the frame's base, entry 2 its target and entry 3 the credited
// cycles. A frame of three periods credits 3 x 17,088 = 51,264.
TEST_F(FrameStepTest, ExtendedTimingCreditsTheMasterTimeAFrameReallyTook) {
    RtlEnableExtendedFrameTiming();
    EXPECT_EQ(rtl_apu_extended_frame_timing(), 1);
    s_body = long_frame;

    s_advance = RTL_FRAME_MASTER_CLOCKS * 3;
    const uint64_t apu_before = apu()->apu_clock;
    RtlRunFrame(0);
    EXPECT_EQ(g_apu_frame_clock[3], 51264u);
    EXPECT_EQ(g_apu_frame_clock[2], 51264u);
    EXPECT_DOUBLE_EQ(RtlLastFramePeriods(), 3.0);
    EXPECT_EQ(apu()->apu_clock - apu_before, 51264u);

    // A frame shorter than one period is rounded up to a whole one, so the target moves from
    // 51,264 to 68,352 and the APU has run that many cycles in total.
    s_advance = 1000;
    RtlRunFrame(0);
    EXPECT_EQ(g_apu_frame_clock[1], 51264u) << "the previous target is the new base";
    EXPECT_EQ(g_apu_frame_clock[3], RTL_FRAME_APU_CYCLES) << "a short frame still credits one period";
    EXPECT_EQ(g_apu_frame_clock[2], 51264u + RTL_FRAME_APU_CYCLES);
    EXPECT_DOUBLE_EQ(RtlLastFramePeriods(), 1.0);
    EXPECT_EQ(apu()->apu_clock - apu_before, 51264u + RTL_FRAME_APU_CYCLES);
}

// The frame counter goes on during speculation while the APU stands still, so the first normal
// frame afterwards has to make up the gap: from 17,088 to 68,352 cycles, three periods in one
// boundary run.
TEST_F(FrameStepTest, SpeculativeFramesCountButLeaveTheApuWhereItWas) {
    s_body = [] { write_port_then_advance(RTL_FRAME_MASTER_CLOCKS); };
    const uint64_t apu_before = apu()->apu_clock;
    RtlRunFrame(0);
    EXPECT_EQ(snes_frame_counter, 1);
    EXPECT_EQ(apu()->apu_clock - apu_before, RTL_FRAME_APU_CYCLES);

    RtlSetSpeculativeFrame(1);
    EXPECT_EQ(RtlSpeculativeFrame(), 1);
    RtlRunFrame(0);
    RtlRunFrame(0);
    EXPECT_EQ(snes_frame_counter, 3);
    EXPECT_EQ(apu()->apu_clock - apu_before, RTL_FRAME_APU_CYCLES);
    EXPECT_EQ(g_apu_frame_time_valid, 1) << "port writes stay on the timeline";

    RtlSetSpeculativeFrame(0);
    RtlRunFrame(0);
    EXPECT_EQ(snes_frame_counter, 4);
    EXPECT_EQ(apu()->apu_clock - apu_before, 4 * RTL_FRAME_APU_CYCLES) << "caught up to counter x 17,088";
}

TEST_F(FrameStepTest, TimedBoundaryCatchUpsAreCounted) {
    platform_env_set("PELLORY_PHASE_MS", "");
    uint64_t ns = 0, calls = 0, calls_before = 0;
    // The call count is cumulative over the process, so only the difference between two snapshots
    // says anything about this test.
    rtl_apu_perf_snapshot(nullptr, &calls_before);
    RtlRunFrame(0);
    RtlSetSpeculativeFrame(1);
    RtlRunFrame(0);
    rtl_apu_perf_snapshot(&ns, &calls);
    EXPECT_EQ(calls - calls_before, 1u) << "a speculative frame has no boundary catch-up";
}

TEST_F(FrameStepTest, ResetKeepsOrClearsSramAndRaisesTheGeneration) {
    // Static because a lambda without captures can still reach it; it is zeroed again below so
    // that a repeated run of the test starts from a known count.
    static int s_game_resets = 0;
    s_game_resets = 0;
    s_game.reset = [] { s_game_resets++; };
    for (uint32_t flags : {1u, 0u}) {
        // Marks at both ends of SRAM show that the whole length is kept with flag 1 and cleared
        // with flag 0, not just its beginning.
        g_sram[0] = 0x5A;
        g_sram[g_sram_size - 1] = 0xA5;
        // Running a frame makes the counter nonzero, so the zero checked after the reset must come
        // from the reset.
        RtlRunFrame(0);
        const uint64_t generation = RtlStateGeneration();
        RtlReset(flags);
        EXPECT_EQ(RtlStateGeneration(), generation + 1);
        EXPECT_EQ(snes_frame_counter, 0);
        EXPECT_EQ(g_apu_frame_time_valid, 0);
        EXPECT_EQ(g_sram[0], flags ? 0x5A : 0x00) << "flags " << flags;
        EXPECT_EQ(g_sram[g_sram_size - 1], flags ? 0xA5 : 0x00) << "flags " << flags;
    }
    EXPECT_EQ(s_game_resets, 2) << "the game's reset runs last, every time";
    s_game.reset = nullptr;

    // The pacing reset is the lighter one: it zeroes the frame counter and the pace estimate and
    // moves the frame start to the current master clock, but leaves the state generation alone.
    // The clock is changed after the frame so that 200000 cannot be a leftover from it.
    g_cpu.clock = 123456;
    RtlRunFrame(0);
    g_cpu.clock = 200000;
    g_apu_pace_cycles_estimate = 512;
    const uint64_t generation = RtlStateGeneration();
    rtl_reset_host_pacing();
    EXPECT_EQ(RtlStateGeneration(), generation);
    EXPECT_EQ(snes_frame_counter, 0);
    EXPECT_EQ(g_apu_pace_cycles_estimate, 0u);
    EXPECT_EQ(g_apu_frame_start_master, 200000u);
    EXPECT_EQ(g_apu_frame_time_valid, 0);
}

TEST_F(FrameStepTest, TitleAndUnreachable) {
    RtlRegisterGame(nullptr);
    EXPECT_STREQ(rtl_game_title(), "unknown");
    // A registered record without a title must give the same fallback as no record at all.
    RtlGameInfo untitled = {};
    RtlRegisterGame(&untitled);
    EXPECT_STREQ(rtl_game_title(), "unknown");
    RtlRegisterGame(&s_game);
    EXPECT_STREQ(rtl_game_title(), "Game");

    // The last byte of the 128 KiB WRAM is cleared first, so the 1 found there later is known to
    // come from Unreachable.
    g_ram[0x1FFFF] = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Unreachable(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unreachable!\n");
    EXPECT_EQ(g_ram[0x1FFFF], 1);
}

static uint32_t s_dump_frame = 0;
static const uint8_t* s_dump_wram = nullptr;

// The body leaves by longjmp instead of returning, yet the frame must still be counted and the
// dump hook called. The jump needs a buffer armed by RtlRunFrame, and the body holds no objects
// with destructors, which a longjmp would skip.
TEST_F(FrameStepTest, AWatchdogJumpStillFinishesTheFrameStep) {
    s_body = [] {
        RtlApuWrite(0x2141, 0x22);
        std::longjmp(g_watchdog_jmp, 1);
    };
    g_framedump_callback = [](uint32_t frame, const uint8_t* wram) {
        // The offset separates a real call from the initial 0: the second frame is number 1, hence
        // 101.
        s_dump_frame = frame + 100;
        s_dump_wram = wram;
    };
    RtlRunFrame(0);
    RtlRunFrame(0);
    g_framedump_callback = nullptr;
    EXPECT_EQ(snes_frame_counter, 2);
    EXPECT_EQ(s_dump_frame, 101u) << "the dump hook sees the frame number before it is counted";
    EXPECT_EQ(s_dump_wram, g_ram);
}

// The first frame writes all 8,192 traced bytes, changed or not; the second adds two lines for its
// two changes within range, and the third adds none. Frames are numbered from 1 here, unlike in
// the dump hook, which starts at 0.
TEST_F(FrameStepTest, WramTraceWritesEveryByteOnceThenOnlyChanges) {
    const std::string dir = pellory_test_temp_dir("wram-trace");
    const std::string path = dir + "/wram.jsonl";
    platform_env_set("PELLORY_WRAM_TRACE_FILE", path.c_str());
    g_ram[3] = 0x7E;
    RtlRunFrame(0);
    g_ram[3] = 0x00;
    g_ram[0x1FFF] = 0x42;
    g_ram[0x2000] = 0x99;  // beyond the traced 8 KiB
    RtlRunFrame(0);
    RtlRunFrame(0);
    rtl_forget_cached_settings();  // closes the file

    const std::string text = pellory_test_read_file(path);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 8192u + 2u);
    EXPECT_NE(text.find("{\"f\":1,\"adr\":\"0x00003\",\"old\":\"0x00\",\"val\":\"0x7e\"}\n"),
              std::string::npos);
    const std::string tail =
        "{\"f\":2,\"adr\":\"0x00003\",\"old\":\"0x7e\",\"val\":\"0x00\"}\n"
        "{\"f\":2,\"adr\":\"0x01fff\",\"old\":\"0x00\",\"val\":\"0x42\"}\n";
    // Stops the test before the subtraction below can wrap around on a file that is too short.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// Left is three times the index and right its negative, so a sample read back reveals both its
// ring position and any swap of the sides.
static int16_t ramp(uint32_t index, int side) {
    return static_cast<int16_t>(side ? -static_cast<int>(index) : static_cast<int>(index) * 3);
}

// Regression: a write counter rewound by run-ahead made the output trace loop over four
// billion ring frames.
TEST_F(FrameStepTest, OutputTraceAppendsNewRingFramesAndSurvivesARewind) {
    const std::string dir = pellory_test_temp_dir("dspout");
    const std::string path = dir + "/out.bin";
    platform_env_set("PELLORY_DSPOUT", path.c_str());
    RtlSetSpeculativeFrame(1);  // keeps the APU from adding frames of its own
    // This frame opens the trace at the current write position; older ring contents are not
    // written, which is why the file holds only the frames pushed below.
    RtlRunFrame(0);
    const uint32_t start = dsp()->out_write;
    push_ring(3, ramp);
    RtlRunFrame(0);
    // The counter drops from start + 3 to start + 1. Taken as an unsigned difference that would be
    // 4,294,967,294 new frames; instead the trace must write nothing and follow the counter back,
    // so that the next push is recorded as start + 1.
    dsp()->out_write -= 2;
    RtlRunFrame(0);
    push_ring(1, ramp);
    RtlRunFrame(0);
    rtl_forget_cached_settings();

    const std::string bytes = pellory_test_read_file(path);
    // Three frames before the rewind and one after it, at four bytes each: two 16-bit samples,
    // left first.
    ASSERT_EQ(bytes.size(), 16u);
    const uint32_t expected_index[4] = {start, start + 1, start + 2, start + 1};
    for (int k = 0; k < 4; k++) {
        const auto at = [&](int i) {
            // The low byte goes through uint8_t because a signed char would extend its sign over
            // the high byte: FB 01 would then read as -5 instead of 507.
            return static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | bytes[i + 1] << 8);
        };
        EXPECT_EQ(at(k * 4), ramp(expected_index[k], 0)) << k;
        EXPECT_EQ(at(k * 4 + 2), ramp(expected_index[k], 1)) << k;
    }
}

}  // namespace

namespace {

// The setup build starts the machine itself: an image that is none gives 0 and leaves no
// machine; with no record registered the beam frame driver's runs the guest.
class SetupBuildStart : public RomRun {
   protected:
    void TearDown() override {
        // Here SnesInit makes the machine, not the fixture, so the fixture's pointer has to be
        // brought in line before the base teardown runs. After a refused image it is null.
        machine = g_snes;
        RomRun::TearDown();
        cart_set_rom_path(nullptr);
    }
};

// Each input breaks one condition by itself: no data despite a size, data with size zero, and 64
// bytes that cannot hold a header. The setup notice must not be printed for any of them.
TEST_F(SetupBuildStart, RefusesWhatIsNoRomAndLeavesNoMachine) {
    const std::string garbage(64, '\x5A');
    struct Case {
        const char* name;
        const uint8_t* data;
        uint32_t size;
    } cases[] = {
        {"null", nullptr, 1024},
        {"empty", reinterpret_cast<const uint8_t*>(garbage.data()), 0},
        {"too small for a header", reinterpret_cast<const uint8_t*>(garbage.data()),
         static_cast<uint32_t>(garbage.size())},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(SnesInit(c.data, c.size), 0) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("setup build"), std::string::npos) << c.name;
        EXPECT_EQ(g_snes, nullptr) << c.name;
    }
}

TEST_F(SetupBuildStart, WithoutARegisteredRecordTheBeamDriverRunsTheGuestInterpreted) {
    const std::string rom = pellory_test_rom_path("run_scene");
    const std::string image = pellory_test_read_file(rom);
    ASSERT_FALSE(image.empty()) << rom;
    cart_set_rom_path(rom.c_str());
    // Must come before SnesInit, which installs the beam driver's record only when none is
    // registered.
    RtlRegisterGame(nullptr);
    testing::internal::CaptureStdout();
    ASSERT_EQ(SnesInit(reinterpret_cast<const uint8_t*>(image.data()), static_cast<uint32_t>(image.size())),
              1);
    // The loader's own lines come first; the notice is one line, the last.
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string notice =
        "This setup build plays the ROM in the interpreter; start it with --launcher and use "
        "\"Generate & rebuild\" to make the compiled game.\n";
    ASSERT_GE(printed.size(), notice.size()) << printed;
    EXPECT_EQ(printed.substr(printed.size() - notice.size()), notice);
    ASSERT_NE(g_snes, nullptr);
    ASSERT_NE(g_rtl_game_info, nullptr);
    // Comparing the run_frame pointers identifies the driver without depending on which record
    // object was registered.
    EXPECT_EQ(g_rtl_game_info->run_frame, snes_beam_frame_driver_game_info(nullptr)->run_frame);
    ASSERT_NE(cart_rom_path(), nullptr) << "the path given before the start is kept";
    EXPECT_EQ(std::string(cart_rom_path()), rom);

    // The guest runs from its reset vector and draws its scene: the yellow sprite at (100, 50)
    // over the dark blue backdrop (frame for frame as the runner, checked in the game's suite).
    machine = g_snes;
    // The buffer gets its final size before its address goes to the PPU; resizing it later could
    // move it and leave the PPU drawing to freed memory. The zero fill lets the backdrop check
    // tell drawn pixels from untouched ones.
    pixels.assign(static_cast<size_t>(WIDTH) * HEIGHT, 0);
    PpuBeginDrawing(g_ppu, pixels.data(), WIDTH * 4, 1);
    run(30);
    draw();
    EXPECT_NE(pixel(0, 0), 0u) << "backdrop";
    // Three pixels in from the sprite's corner on both axes, compared with the backdrop so that
    // the test does not depend on exact colour values.
    EXPECT_NE(pixel(103, 53), pixel(0, 0)) << "sprite";
}

}  // namespace
