// Guards the machine's timing and register model against wrong beam arithmetic: timer IRQs
// firing at the wrong place or never, lost NMI or auto-joypad windows, mis-charged DMA time,
// and wrong multiply, divide and work-RAM port results.
#include "runtime/snes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "machine_fixture.h"
#include "runtime/cpu.h"
#include "runtime/dma.h"
#include "test_support.h"

namespace {

// The IRQ point lies at clock 4 * h_timer of the line, or at clock 0 when only the V timer is on.
// Rows that do not fire leave the stop fields and consumed at 0, and the test does not read them.
struct IrqCase {
    const char* name;
    uint8_t nmitimen;  // $4200: bit 4 H-IRQ, bit 5 V-IRQ
    uint16_t h_timer;
    uint16_t v_timer;
    uint16_t start_line, start_pos;
    bool fires;
    uint16_t stop_line, stop_pos;  // the beam stops one clock past the IRQ point
    uint64_t consumed;
};

constexpr uint64_t L = SNES_LINE_CLOCKS;

const IrqCase kIrqCases[] = {
    {"h_only_from_line_start", 0x10, 100, 0x1FF, 0, 0, true, 0, 401, 401},
    {"h_only_point_behind_goes_to_next_line", 0x10, 100, 0x1FF, 5, 500, true, 6, 401, L - 500 + 401},
    {"h_only_last_firing_htime", 0x10, 340, 0x1FF, 0, 0, true, 0, 1361, 1361},
    {"h_only_htime_341_never_fires", 0x10, 341, 0x1FF, 0, 0, false, 0, 0, 0},
    {"v_only_line_10", 0x20, 0x1FF, 10, 0, 0, true, 10, 1, 10 * L + 1},
    {"v_only_already_past_fires_next_frame", 0x20, 0x1FF, 10, 10, 5, true, 10, 1, SNES_FRAME_CLOCKS - 5 + 1},
    {"v_only_last_line", 0x20, 0x1FF, 261, 0, 0, true, 261, 1, 261 * L + 1},
    {"v_only_vtime_262_never_fires", 0x20, 0x1FF, 262, 0, 0, false, 0, 0, 0},
    {"h_and_v", 0x30, 50, 3, 0, 0, true, 3, 201, 3 * L + 201},
    {"h_and_v_in_vblank", 0x30, 0, 230, 0, 0, true, 230, 1, 230 * L + 1},
    {"h_and_v_point_behind_on_its_line", 0x30, 50, 3, 3, 300, true, 3, 201, SNES_FRAME_CLOCKS - 300 + 201},
    {"h_and_v_htime_341_never_fires", 0x30, 341, 3, 0, 0, false, 0, 0, 0},
};

class TimerIrqTest : public MachineTest, public ::testing::WithParamInterface<IrqCase> {};

TEST_P(TimerIrqTest, BeamStopsOneClockPastThePoint) {
    const IrqCase& c = GetParam();
    set_timers(c.h_timer, c.v_timer);
    write(0x4200, c.nmitimen);
    place_beam(c.start_line, c.start_pos);
    // One frame and two lines is enough for a point that has just gone by to come round again. The
    // longest wait in the table is a frame less four clocks.
    const uint64_t target = SNES_FRAME_CLOCKS + 2 * L;
    snes_sync_master_clock(machine, target);
    if (c.fires) {
        EXPECT_EQ(machine->clock, c.consumed);
        EXPECT_EQ(machine->timing.v_pos, c.stop_line);
        EXPECT_EQ(machine->timing.h_pos, c.stop_pos);
        EXPECT_EQ(machine->timing.in_irq, 1);
        EXPECT_EQ(machine->timing.irq_fire_count, 1u);
        // The first read of $4211 reports the IRQ in bit 7 and clears it, so the second one
        // returns 0.
        EXPECT_EQ(read(0x4211), 0x80);
        EXPECT_EQ(read(0x4211), 0x00);
    } else {
        EXPECT_EQ(machine->clock, target);
        EXPECT_EQ(machine->timing.in_irq, 0);
        EXPECT_EQ(machine->timing.irq_fire_count, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TimerIrqTest, ::testing::ValuesIn(kIrqCases),
                         [](const ::testing::TestParamInfo<IrqCase>& i) {
                             return std::string(i.param.name);
                         });

// An advance may take less time than it was asked for: it stops at the IRQ and the other 963
// clocks are dropped, not kept for later. A caller has to read the clock to learn how far it got.
TEST_F(MachineTest, HIrqAt100ChargesExactly401ClocksOfA1364Request) {
    set_timers(100, 0x1FF);
    write(0x4200, 0x10);
    snes_advance_master_cycles(machine, 1364);
    EXPECT_EQ(machine->clock, 401u);
    EXPECT_EQ(machine->timing.h_pos, 401);
    EXPECT_EQ(machine->timing.in_irq, 1);
}

// Three lines hold three points at clock 400. With the switch off the beam crosses them all
// without stopping, and the sync reaches its full target.
TEST_F(MachineTest, TimerIrqOffTheBeamNeverFires) {
    set_timers(100, 0x1FF);
    write(0x4200, 0x10);
    snes_set_raster_irq_beam_enabled(false);
    snes_sync_master_clock(machine, 3 * L);
    EXPECT_EQ(machine->clock, 3 * L);
    EXPECT_EQ(machine->timing.in_irq, 0);
}

// The point at clock 40 fires inside the 100 clocks. Clearing both timer bits in $4200 drops the
// pending IRQ before $4211 has been read, so that read already finds 0.
TEST_F(MachineTest, DisablingBothTimerIrqsDropsTimeup) {
    set_timers(10, 0x1FF);
    write(0x4200, 0x10);
    snes_advance_master_cycles(machine, 100);
    ASSERT_EQ(machine->timing.in_irq, 1);
    write(0x4200, 0x00);
    EXPECT_EQ(read(0x4211), 0x00);
}

// At clock 600 the point at 400 is 200 clocks behind. The second advance still finds it behind,
// but line and point give the same key, 5 * 65,536 + 400, so the count stays at 1.
TEST_F(MachineTest, LateIrqPointIsRecordedOncePerLineAndPoint) {
    set_timers(100, 5);  // point 400 of line 5
    write(0x4200, 0x30);
    place_beam(5, 600);
    snes_advance_master_cycles(machine, 100);
    snes_advance_master_cycles(machine, 100);
    const SnesTiming& t = machine->timing;
    EXPECT_EQ(t.irq_late_count, 1u);
    EXPECT_EQ(t.irq_late_line, 5);
    EXPECT_EQ(t.irq_late_by, 200);
    EXPECT_EQ(t.irq_late_key, (5u << 16) | 400u);
    EXPECT_EQ(t.in_irq, 0);
}

TEST_F(MachineTest, FrameEndingWithAnUnfiredTimerIrqIsCounted) {
    set_timers(0x1FF, 300);  // never reached
    write(0x4200, 0x20);
    place_beam(261, 1363);
    snes_advance_master_cycles(machine, 1);
    EXPECT_EQ(machine->timing.irq_unfired_frames, 1u);
    EXPECT_EQ(machine->timing.irq_unfired_vtimer, 300);
}

TEST_F(MachineTest, VtimeWriteBehindTheBeamIsCounted) {
    set_timers(0x1FF, 0);
    write(0x4200, 0x20);
    place_beam(100, 0);
    write(0x4209, 50);
    EXPECT_EQ(machine->timing.vtimer_behind_count, 1u);
    EXPECT_EQ(machine->timing.vtimer_behind_key, (100u << 16) | 50u);
    write(0x4209, 150);
    EXPECT_EQ(machine->timing.vtimer_behind_count, 1u);
}

// The hook gets no pointer back to the test, so the lines are gathered in a global, which the test
// has to clear before it installs the hook.
std::vector<uint16_t> g_lines_seen;
void record_line(Snes*, uint16_t line) {
    g_lines_seen.push_back(line);
}

TEST_F(MachineTest, Line225RaisesNmiFlagAndRdnmiClearsIt) {
    g_lines_seen.clear();
    snes_set_beam_line_hook(record_line);
    place_beam(224, 1000);
    snes_advance_master_cycles(machine, 364);
    EXPECT_EQ(machine->timing.v_pos, 225);
    EXPECT_EQ(machine->nmi_flag, 1);
    EXPECT_EQ(machine->timing.in_vblank, 1);
    ASSERT_EQ(g_lines_seen, std::vector<uint16_t>{225});
    EXPECT_EQ(read(0x4210), 0x82);
    EXPECT_EQ(read(0x4210), 0x02);

    // Bit 7 also reports in_nmi, not just nmi_flag, and the read clears that as well.
    machine->timing.in_nmi = 1;  // a frame driver running the handler
    EXPECT_EQ(read(0x4210), 0x82);
    EXPECT_EQ(machine->timing.in_nmi, 0);

    snes_advance_master_cycles(machine, 37 * 1364);  // through the blank to line 0
    EXPECT_EQ(machine->timing.v_pos, 0);
    EXPECT_EQ(machine->timing.in_vblank, 0);
    EXPECT_EQ(g_lines_seen.back(), 0);
    EXPECT_EQ(g_lines_seen.size(), 38u);
}

TEST_F(MachineTest, NmiFlagDropsAtTheFrameStart) {
    place_beam(261, 1300);
    machine->nmi_flag = 1;
    snes_advance_master_cycles(machine, 64);
    EXPECT_EQ(machine->nmi_flag, 0);
    EXPECT_EQ(read(0x4210), 0x02);
}

// Each $4212 read moves the beam 64 clocks first, so the reads here see k + 64 clocks of the
// 4,224-clock auto-read.
struct AutoJoyCase {
    uint32_t clocks_after_start;
    bool busy;
};
class AutoJoyWindowTest : public MachineTest, public ::testing::WithParamInterface<AutoJoyCase> {};

TEST_P(AutoJoyWindowTest, Hvbjoy0IsSetWhileTheAutoReadRuns) {
    write(0x4200, 0x01);
    place_beam(224, 1363);
    snes_advance_master_cycles(machine, 1);  // the walk ends where the read would start
    ASSERT_EQ(machine->timing.auto_joy_timer, 0);
    snes_advance_master_cycles(machine, GetParam().clocks_after_start);
    EXPECT_EQ(read(0x4212) & 0x01, GetParam().busy ? 1 : 0);
}

// The two middle rows sit on the edge: 4,159 + 64 is 4,223 and still busy, while 4,160 + 64 is
// 4,224 and finished.
INSTANTIATE_TEST_SUITE_P(Table, AutoJoyWindowTest,
                         ::testing::Values(AutoJoyCase{1, true}, AutoJoyCase{2000, true},
                                           AutoJoyCase{4224 - 64 - 1, true}, AutoJoyCase{4224 - 64, false},
                                           AutoJoyCase{20000, false}),
                         [](const ::testing::TestParamInfo<AutoJoyCase>& i) {
                             return "After" + std::to_string(i.param.clocks_after_start) + "Clocks";
                         });

TEST_F(MachineTest, AutoReadIsNotStartedWhenDisabled) {
    place_beam(225, 0);
    snes_advance_master_cycles(machine, 10);
    EXPECT_EQ(read(0x4212) & 0x01, 0);
    write(0x4200, 0x01);
    // The beam has already left clock 0, where the read starts, so it is put back there. Enabling
    // the read later in the line would not show the start.
    place_beam(225, 0);
    snes_advance_master_cycles(machine, 10);
    ASSERT_NE(machine->timing.auto_joy_timer, 0);
    write(0x4200, 0x00);  // clearing the enable ends the window at once
    EXPECT_EQ(machine->timing.auto_joy_timer, 0);
}

TEST_F(MachineTest, PollingHvbjoyMovesTheBeamButNotTheClock) {
    for (int i = 0; i < 3; i++) EXPECT_EQ(read(0x4212), 0x00);
    EXPECT_EQ(machine->timing.h_pos, 192);
    EXPECT_EQ(machine->clock, 0u);
    place_beam(10, 1000);
    EXPECT_EQ(read(0x4212), 0x40);  // now at 1,064: horizontal blank
    place_beam(224, 1340);
    EXPECT_EQ(read(0x4212), 0x80);  // crossed into line 225
    EXPECT_EQ(machine->nmi_flag, 1);
    EXPECT_EQ(machine->clock, 0u);
}

// The polls take the beam from 0 to 64 and then to 128, across the point at 80. A poll that
// crosses a timer point leaves the IRQ unset, unlike an advance or a sync.
TEST_F(MachineTest, PollingFiresNoIrq) {
    set_timers(20, 0x1FF);  // point 80
    write(0x4200, 0x10);
    EXPECT_EQ(read(0x4212), 0x00);
    EXPECT_EQ(read(0x4212), 0x00);
    EXPECT_EQ(machine->timing.h_pos, 128);
    EXPECT_EQ(machine->timing.in_irq, 0);
}

// The table sends 0xAB for one line and 0xCD for the next, and the 0 ends it. The work-RAM port
// starts at 0x2000 and moves on with each byte, so the port address tells how many bytes were
// transferred.
void setup_hdma_to_wram_port(MachineTest*, Snes* m, uint8_t* ram) {
    // Channel 0: direct, mode 0, to WMDATA; table at $7E:0100.
    const uint8_t table[] = {0x01, 0xAB, 0x01, 0xCD, 0x00};
    for (size_t i = 0; i < sizeof table; i++) ram[0x100 + i] = table[i];
    snes_write(m, 0x4300, 0x00);
    snes_write(m, 0x4301, 0x80);
    snes_write(m, 0x4302, 0x00);
    snes_write(m, 0x4303, 0x01);
    snes_write(m, 0x4304, 0x7E);
    snes_write(m, 0x2181, 0x00);
    snes_write(m, 0x2182, 0x20);
    snes_write(m, 0x2183, 0x00);
    snes_write(m, 0x420C, 0x01);
}

TEST_F(MachineTest, BeamInitialisesHdmaAtFrameStartAndRunsItAtPosition1024) {
    setup_hdma_to_wram_port(this, machine, ram);
    place_beam(261, 1363);
    snes_advance_master_cycles(machine, 1);
    EXPECT_EQ(dma_hdma_pending_init_get(machine->dma), 0);
    snes_advance_master_cycles(machine, 1023);
    EXPECT_EQ(machine->wram_port, 0x2000u);
    snes_advance_master_cycles(machine, 1);
    EXPECT_EQ(ram[0x2000], 0xAB);
    snes_advance_master_cycles(machine, 1364);
    EXPECT_EQ(ram[0x2001], 0xCD);
    // Ten more lines change nothing: the 0 in the table has ended the channel, so the port stays
    // two bytes past its start.
    snes_advance_master_cycles(machine, 10 * 1364);
    EXPECT_EQ(machine->wram_port, 0x2002u);
}

// The beam passes the frame start and several transfer points, yet the port has not moved and the
// initialisation is still marked as pending. Neither step happens on its own once the beam is not
// driving HDMA.
TEST_F(MachineTest, HdmaTakenOffTheBeamDoesNotRun) {
    setup_hdma_to_wram_port(this, machine, ram);
    snes_set_hdma_beam_enabled(machine, false);
    place_beam(261, 1363);
    snes_advance_master_cycles(machine, 5 * 1364);
    EXPECT_EQ(machine->wram_port, 0x2000u);
    EXPECT_EQ(dma_hdma_pending_init_get(machine->dma), 1);
}

// The beam's events do not depend on how the clock is handed to it: two frames walked in
// instruction-sized steps (2 to 48 clocks) fire the same IRQs at the same clocks, run the same
// HDMA and automatic joypad reads and note the same late IRQ points as two frames walked clock
// by clock, where every event falls on a step's edge.
TEST_F(MachineTest, WalkingInInstructionSizedStepsMatchesWalkingClockByClock) {
    struct Case {
        const char* name;
        uint8_t nmitimen;
        uint16_t h_timer, v_timer;
        uint16_t start_line, start_pos;
    };
    // Most rows start 64 clocks before the frame ends, so the HDMA start falls inside the walk. An
    // h_timer of 256 puts the IRQ at clock 1,024, together with the HDMA transfer, and 340 puts it
    // four clocks before the line ends. The last row starts at 600, past its point at 200.
    static const Case kCases[] = {
        {"no timer", 0x01, 0x1FF, 0x1FF, 261, 1300},
        {"h-irq every line", 0x11, 100, 0x1FF, 261, 1300},
        {"h-irq at the line end", 0x11, 340, 0x1FF, 261, 1300},
        {"h-irq at the hdma point", 0x11, 256, 0x1FF, 261, 1300},
        {"v-irq", 0x21, 0x1FF, 5, 261, 1300},
        {"h and v, started past the point on its line", 0x31, 50, 3, 3, 600},
    };
    struct Walk {
        std::vector<uint64_t> irq_clocks;
        uint32_t late_count = 0, late_key = 0;
        uint16_t v = 0, h = 0, joy = 0;
        uint8_t vblank = 0, nmi = 0;
        uint64_t clock = 0;
        std::vector<uint8_t> hdma_bytes;
    };
    // Clock by clock through the walk, or in instruction-sized steps through the walk or
    // through the sync the interpreter uses (whose common case is done inline).
    enum Mode { CLOCK_BY_CLOCK, WALK_STEPS, SYNC_STEPS };
    // The hard reset clears work RAM, so the HDMA table and the registers are set up again after
    // it. Without that, one walk would see the bytes another left behind.
    auto walk = [&](const Case& c, Mode mode) {
        snes_reset(machine, true);
        setup_hdma_to_wram_port(this, machine, ram);
        set_timers(c.h_timer, c.v_timer);
        write(0x4200, c.nmitimen);
        place_beam(c.start_line, c.start_pos);
        Walk w;
        // A reset keeps the clock, so a later walk does not begin at 0. Times are taken relative
        // to start, which makes them comparable between walks.
        const uint64_t start = machine->clock, end = start + 2 * SNES_FRAME_CLOCKS;
        uint32_t lcg = 7;
        while (machine->clock < end) {
            // The seed is fixed, so a failing walk repeats with the same steps. The upper bits are
            // used because the low bits of such a generator repeat quickly, and 2 + x % 47 gives 2
            // to 48.
            lcg = lcg * 1103515245u + 12345u;
            const uint32_t n = mode == CLOCK_BY_CLOCK ? 1 : 2 + (lcg >> 16) % 47;
            // The last step is cut to what is left, so the walks end on the same clock whatever
            // step sizes came before.
            const uint64_t step = std::min<uint64_t>(n, end - machine->clock);
            if (mode == SYNC_STEPS) {
                snes_sync_master_clock(machine, machine->clock + step);
            } else {
                snes_advance_master_cycles(machine, static_cast<uint32_t>(step));
            }
            // An advance stops one clock past the IRQ point, so the clock noted here is exact even
            // for a large step. Reading $4211 clears the IRQ so that the next one can fire.
            if (machine->timing.in_irq) {
                w.irq_clocks.push_back(machine->clock - start);
                read(0x4211);
            }
        }
        const SnesTiming& t = machine->timing;
        w.late_count = t.irq_late_count;
        w.late_key = t.irq_late_key;
        w.v = t.v_pos;
        w.h = t.h_pos;
        w.joy = t.auto_joy_timer;
        w.vblank = t.in_vblank;
        w.nmi = machine->nmi_flag;
        w.clock = machine->clock - start;
        // The range is far larger than the few bytes the table sends, so a transfer that runs too
        // often shows up as well as one that is missing.
        w.hdma_bytes.assign(ram + 0x2000, ram + 0x2400);
        return w;
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Walk a = walk(c, CLOCK_BY_CLOCK);
        for (const Mode mode : {WALK_STEPS, SYNC_STEPS}) {
            SCOPED_TRACE(mode == WALK_STEPS ? "walk steps" : "sync steps");
            const Walk b = walk(c, mode);
            EXPECT_EQ(a.irq_clocks, b.irq_clocks);
            EXPECT_EQ(a.late_count, b.late_count);
            EXPECT_EQ(a.late_key, b.late_key);
            EXPECT_EQ(a.v, b.v);
            EXPECT_EQ(a.h, b.h);
            EXPECT_EQ(a.joy, b.joy);
            EXPECT_EQ(a.vblank, b.vblank);
            EXPECT_EQ(a.nmi, b.nmi);
            EXPECT_EQ(a.clock, b.clock);
            EXPECT_EQ(a.hdma_bytes, b.hdma_bytes);
        }
        // Two empty lists would compare equal, so each row with a usable timer must have fired at
        // least once.
        if (c.h_timer != 0x1FF || c.v_timer != 0x1FF) {
            EXPECT_FALSE(a.irq_clocks.empty());
        }
        // This holds only for the last row, which starts on its V line beyond its point. It makes
        // sure that the late count compared above is not zero on both sides.
        if (c.start_line == c.v_timer && c.start_pos > 4 * c.h_timer) {
            EXPECT_GT(a.late_count, 0u);
        }
    }
}

// The cost is 12 clocks for the start, 8 for each channel and 8 for each byte. A count of 0 means
// 65,536 bytes, so the first transfer takes 12 + 8 + 524,288 = 524,308 clocks and the second 12 +
// 8 + 24 = 44.
TEST_F(MachineTest, GeneralDmaChargesItsWholeDurationFirst) {
    // Channel 0, 65,536 bytes (count 0) to a PPU register; channel 1, 3 bytes.
    write(0x4301, 0x18);
    write(0x4304, 0x7E);
    write16(0x4305, 0);
    write(0x4311, 0x18);
    write(0x4314, 0x7E);
    write16(0x4315, 3);
    write(0x420B, 0x01);
    EXPECT_EQ(machine->clock, 524308u);
    write(0x420B, 0x02);
    EXPECT_EQ(machine->clock, 524308u + 12 + 8 * 4);
    EXPECT_EQ(machine->timing.v_pos, (524308u + 44) / L % 262);
    EXPECT_EQ(machine->timing.h_pos, (524308u + 44) % L);
}

// Regression: a zero MDMAEN write charged the 12-clock transfer overhead to the beam, which the
// CPU clock never paid, so every such write (common in start-up code) put the beam further ahead.
TEST_F(MachineTest, ZeroMdmaenStartsNothingAndTakesNoTime) {
    write(0x4301, 0x18);
    write16(0x4305, 5);
    write(0x420B, 0x00);
    EXPECT_EQ(machine->clock, 0u);
    EXPECT_EQ(machine->timing.h_pos, 0);
    EXPECT_EQ(machine->dma->busy, 0);
    // A channel that ran would have counted its size down, so the untouched 5 shows that none did.
    EXPECT_EQ(machine->dma->channels[0].size, 5) << "no channel ran";
}

// The hook gets the machine and the clocks but nothing of the test's own, hence the global. The
// test sets it to 0 first because the hook only adds.
uint64_t g_charged;
void charge_hook(Snes*, uint64_t clocks) {
    g_charged += clocks;
}

// The 12 clocks are charged once for the whole write and the 8 once per channel: 12 + 24 + 16 =
// 52. With a hook installed neither the clock nor the beam moves, so the hook's owner has to
// account for that time.
TEST_F(MachineTest, ChargeHookTakesTheDmaTimeInsteadOfTheBeam) {
    g_charged = 0;
    snes_set_master_clock_charge_hook(charge_hook);
    write(0x4301, 0x18);
    write16(0x4305, 2);
    write(0x4311, 0x18);
    write16(0x4315, 1);
    write(0x420B, 0x03);
    EXPECT_EQ(g_charged, 12u + 8 * 3 + 8 * 2);
    EXPECT_EQ(machine->clock, 0u);
    EXPECT_EQ(machine->timing.h_pos, 0);
}

// The transfer would take 12 + 8 + 800 = 820 clocks, but the advance stops one clock past the
// point at 100 and the rest is not charged.
TEST_F(MachineTest, DmaDurationStopsAtATimerIrq) {
    set_timers(25, 0x1FF);  // point 100
    write(0x4200, 0x10);
    write(0x4301, 0x18);
    write16(0x4305, 100);
    write(0x420B, 0x01);
    EXPECT_EQ(machine->clock, 101u);
    EXPECT_EQ(machine->timing.in_irq, 1);
    EXPECT_EQ(machine->dma->busy, 0);  // the transfer itself still completed
}

// A target in the past sets the clock back and leaves the beam where it is, so from then on the
// two are 500 clocks apart. While the beam is held, a sync changes neither of them.
TEST_F(MachineTest, SyncBackwardsOnlyMovesTheClock) {
    snes_sync_master_clock(machine, 1000);
    EXPECT_EQ(machine->timing.h_pos, 1000);
    snes_sync_master_clock(machine, 500);
    EXPECT_EQ(machine->clock, 500u);
    EXPECT_EQ(machine->timing.h_pos, 1000);
    snes_beam_hold(1);
    snes_sync_master_clock(machine, 5000);
    EXPECT_EQ(machine->clock, 500u);
}

TEST_F(MachineTest, SyncAcrossManyFramesKeepsBeamAndClockInStep) {
    const uint64_t target = 10ull * SNES_FRAME_CLOCKS + 777;
    snes_sync_master_clock(machine, target);
    EXPECT_EQ(machine->clock, target);
    EXPECT_EQ(machine->timing.v_pos, 0);
    EXPECT_EQ(machine->timing.h_pos, 777);
}

struct LineDistanceCase {
    uint16_t line, pos;
    uint32_t target;
    uint32_t expect;
};
class LineDistanceTest : public MachineTest, public ::testing::WithParamInterface<LineDistanceCase> {};

TEST_P(LineDistanceTest, ClocksUntilLine) {
    place_beam(GetParam().line, GetParam().pos);
    EXPECT_EQ(snes_master_clocks_until_line(machine, GetParam().target), GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(Table, LineDistanceTest,
                         ::testing::Values(LineDistanceCase{0, 0, 225, 225 * 1364},
                                           LineDistanceCase{225, 0, 225, 0},
                                           LineDistanceCase{225, 10, 225, SNES_FRAME_CLOCKS - 10},
                                           LineDistanceCase{250, 100, 5, 17 * 1364 - 100},
                                           LineDistanceCase{0, 0, 262, 0}),
                         [](const ::testing::TestParamInfo<LineDistanceCase>& i) {
                             return "Line" + std::to_string(i.param.line) + "_" +
                                    std::to_string(i.param.pos) + "_To" + std::to_string(i.param.target);
                         });

struct IrqDistanceCase {
    uint8_t nmitimen;
    uint16_t h_timer, v_timer;
    uint16_t line, pos;
    uint32_t expect;
};
class IrqDistanceTest : public MachineTest, public ::testing::WithParamInterface<IrqDistanceCase> {};

TEST_P(IrqDistanceTest, ClocksUntilIrqAgreeWithTheWalk) {
    const IrqDistanceCase& c = GetParam();
    set_timers(c.h_timer, c.v_timer);
    write(0x4200, c.nmitimen);
    place_beam(c.line, c.pos);
    EXPECT_EQ(snes_master_clocks_until_irq(machine), c.expect);
    uint64_t at = 0;
    // The 1,000 is the caller's own clock for the present moment, and the result is that base plus
    // the distance. For a distance of 400 it is 1,400, while the walk stops at 401, hence the -
    // 1000 + 1 below.
    const bool found = snes_next_irq_master(machine, 1000, &at);
    EXPECT_EQ(found, c.expect != 0);
    if (found) {
        // The walk fires one clock before the beam stops past the point.
        snes_sync_master_clock(machine, 2ull * SNES_FRAME_CLOCKS);
        EXPECT_EQ(machine->clock, at - 1000 + 1);
    }
}

// With the beam exactly on clock 400 the answer is the next line's point, 1,364 clocks away, and
// not 0. That keeps 0 free to mean that no IRQ will come, as in the last three rows.
INSTANTIATE_TEST_SUITE_P(
    Table, IrqDistanceTest,
    ::testing::Values(IrqDistanceCase{0x10, 100, 0x1FF, 0, 0, 400},
                      IrqDistanceCase{0x10, 100, 0x1FF, 0, 400, 1364},
                      IrqDistanceCase{0x10, 100, 0x1FF, 0, 500, 1364 - 100},
                      IrqDistanceCase{0x20, 0x1FF, 10, 5, 20, 5 * 1364 - 20},
                      IrqDistanceCase{0x20, 0x1FF, 10, 10, 20, SNES_FRAME_CLOCKS - 20},
                      IrqDistanceCase{0x30, 50, 3, 0, 0, 3 * 1364 + 200},
                      IrqDistanceCase{0x30, 50, 3, 3, 100, 100},
                      IrqDistanceCase{0x30, 50, 3, 3, 300, 200 + SNES_FRAME_CLOCKS - 300},
                      IrqDistanceCase{0x10, 341, 0x1FF, 0, 0, 0}, IrqDistanceCase{0x20, 0x1FF, 262, 0, 0, 0},
                      IrqDistanceCase{0x00, 100, 10, 0, 0, 0}),
    [](const ::testing::TestParamInfo<IrqDistanceCase>& i) {
        // The enable bits are part of the name so that rows with the same timers and beam position
        // still get different names.
        const IrqDistanceCase& c = i.param;
        return "Nmitimen" + pellory_test_hex(c.nmitimen, 2) + "_H" + std::to_string(c.h_timer) + "_V" +
               std::to_string(c.v_timer) + "_At" + std::to_string(c.line) + "_" + std::to_string(c.pos);
    });

// A pending IRQ gives a distance of 0 although the timer is on and its point lies ahead. The
// queries also accept a null machine, and snes_next_irq_master a null result pointer, and answer
// with 0 or false.
TEST_F(MachineTest, NoIrqDistanceWhileTimeupIsPending) {
    set_timers(100, 0x1FF);
    write(0x4200, 0x10);
    machine->timing.in_irq = 1;
    EXPECT_EQ(snes_master_clocks_until_irq(machine), 0u);
    EXPECT_EQ(snes_master_clocks_until_irq(nullptr), 0u);
    EXPECT_EQ(snes_master_clocks_until_line(nullptr, 5), 0u);
    uint64_t at;
    EXPECT_FALSE(snes_next_irq_master(nullptr, 0, &at));
    EXPECT_FALSE(snes_next_irq_master(machine, 0, nullptr));
}

struct MulCase {
    uint8_t a, b;
    uint16_t product;
};
class MultiplyTest : public MachineTest, public ::testing::WithParamInterface<MulCase> {};

// Writing $4203 starts the multiplication, so the other factor has to be in $4202 by then. The
// product can be read on the very next access, low byte at $4216: 0x12 * 0x34 is 936, or 0x03A8.
TEST_P(MultiplyTest, ProductIsReadyAtOnce) {
    write(0x4202, GetParam().a);
    write(0x4203, GetParam().b);
    EXPECT_EQ(read(0x4216) | read(0x4217) << 8, GetParam().product);
}

INSTANTIATE_TEST_SUITE_P(Table, MultiplyTest,
                         ::testing::Values(MulCase{0xFF, 0xFF, 0xFE01}, MulCase{0x12, 0x34, 0x03A8},
                                           MulCase{0x00, 0x80, 0x0000}, MulCase{0x80, 0x02, 0x0100}),
                         [](const ::testing::TestParamInfo<MulCase>& i) {
                             return pellory_test_hex(i.param.a, 2) + "_x_" + pellory_test_hex(i.param.b, 2);
                         });

struct DivCase {
    uint16_t dividend;
    uint8_t divisor;
    uint16_t quotient, remainder;
};
class DivideTest : public MachineTest, public ::testing::WithParamInterface<DivCase> {};

TEST_P(DivideTest, QuotientAndRemainderAreReadyAtOnce) {
    write(0x4204, GetParam().dividend & 0xFF);
    write(0x4205, GetParam().dividend >> 8);
    // Writing the divisor starts the division, so both bytes of the dividend must already be in
    // place.
    write(0x4206, GetParam().divisor);
    EXPECT_EQ(read(0x4214) | read(0x4215) << 8, GetParam().quotient);
    EXPECT_EQ(read(0x4216) | read(0x4217) << 8, GetParam().remainder);
}

// Dividing by zero raises no error: the quotient becomes 0xFFFF and the remainder is the dividend
// itself, as with 0xBEEF. A dividend below the divisor gives 0 and comes back whole as the
// remainder.
INSTANTIATE_TEST_SUITE_P(
    Table, DivideTest,
    ::testing::Values(DivCase{0x1234, 0x10, 0x0123, 0x0004}, DivCase{0xFFFF, 0xFF, 0x0101, 0},
                      DivCase{0x0000, 0x07, 0, 0}, DivCase{0x0005, 0x00, 0xFFFF, 0x0005},
                      DivCase{0xBEEF, 0x00, 0xFFFF, 0xBEEF}, DivCase{0x00FE, 0xFF, 0, 0xFE}),
    [](const ::testing::TestParamInfo<DivCase>& i) {
        return pellory_test_hex(i.param.dividend, 4) + "_by_" + pellory_test_hex(i.param.divisor, 2);
    });

// The values agree with each other as if 0xFF had been multiplied by 0xFF, giving 0xFE01, and
// 0xFFFF divided by 0xFF, giving 0x0101. Both timers start at 0x1FF, beyond any beam position, so
// enabling them alone fires nothing.
TEST_F(MachineTest, ResetPutsTheMathRegistersAtTheirPowerOnValues) {
    EXPECT_EQ(read(0x4214) | read(0x4215) << 8, 0x0101);
    EXPECT_EQ(read(0x4216) | read(0x4217) << 8, 0xFE01);
    EXPECT_EQ(machine->timing.h_timer, 0x1FF);
    EXPECT_EQ(machine->timing.v_timer, 0x1FF);
}

TEST_F(MachineTest, ResetKeepsClockAndSoftResetKeepsWorkRam) {
    write(0x7E1234, 0x55);
    write(0x4200, 0xB1);
    // Both timer IRQs are enabled here, but the timers still hold 0x1FF, so the sync reaches 5,000
    // without being stopped.
    snes_sync_master_clock(machine, 5000);
    // The soft reset returns the beam to 0 and turns the enables off but leaves the clock alone,
    // so code that measures time by the clock sees no jump.
    snes_reset(machine, false);
    EXPECT_EQ(ram[0x1234], 0x55);
    EXPECT_EQ(machine->clock, 5000u);
    EXPECT_EQ(machine->timing.h_pos, 0);
    EXPECT_EQ(machine->timing.nmi_enabled, 0);
    EXPECT_EQ(machine->timing.auto_joy_read, 0);
    snes_reset(machine, true);
    EXPECT_EQ(ram[0x1234], 0x00);
}

// The two lists grow together, so entry n of one belongs to entry n of the other. Both must be
// cleared before the hook is installed.
std::vector<std::string> g_wram_tags;
std::vector<uint32_t> g_wram_offsets;
void record_wram(uint32_t offset, uint8_t, const char* tag, uint8_t) {
    g_wram_tags.push_back(tag);
    g_wram_offsets.push_back(offset);
}

TEST_F(MachineTest, WorkRamIsReachedThroughItsBanksTheMirrorAndThePort) {
    g_wram_tags.clear();
    g_wram_offsets.clear();
    snes_set_wram_write_log_hook(record_wram);
    write(0x000123, 0x11);
    write(0x7F0001, 0x22);
    // The three registers make up one 17-bit address, low byte first. Each access through $2180
    // then moves it on by one, and from 0x1FFFF it goes back to 0.
    write(0x2181, 0xFF);
    write(0x2182, 0xFF);
    write(0x2183, 0xFF);  // only bit 0 counts
    EXPECT_EQ(machine->wram_port, 0x1FFFFu);
    write(0x2180, 0x33);
    EXPECT_EQ(machine->wram_port, 0u);  // wraps within 17 bits
    EXPECT_EQ(ram[0x123], 0x11);
    EXPECT_EQ(ram[0x10001], 0x22);
    EXPECT_EQ(ram[0x1FFFF], 0x33);
    EXPECT_EQ(read(0x800123), 0x11);  // the mirror in bank $80
    EXPECT_EQ(read(0x7E0123), 0x11);
    EXPECT_EQ(read(0x400123), 0x00);  // bank $40 belongs to the cartridge
    // This store goes straight into the array, past the machine, so it does not appear in the log.
    // Nor do the reads, which leaves just the three entries checked below.
    ram[0] = 0x44;
    EXPECT_EQ(read(0x2180), 0x44);
    EXPECT_EQ(machine->wram_port, 1u);
    EXPECT_EQ(g_wram_tags, (std::vector<std::string>{"snes_write_mirror", "snes_write", "wmdata"}));
    EXPECT_EQ(g_wram_offsets, (std::vector<uint32_t>{0x123, 0x10001, 0x1FFFF}));
}

TEST_F(MachineTest, IoSelectBitsReadBackThroughRdio) {
    write(0x4201, 0xC0);
    EXPECT_EQ(read(0x4213), 0xC0);
    write(0x4201, 0x40);
    EXPECT_EQ(read(0x4213), 0x40);
    EXPECT_EQ(machine->timing.ppu_latch, 0);
}

// Bit n moves to bit 15 - n, so bit 11 of 0x0800 ends up as bit 4, or 0x0010. 0xF00F reads the
// same both ways and must not change.
TEST_F(MachineTest, SwapInputBitsReversesTheWord) {
    EXPECT_EQ(SwapInputBits(0x0001), 0x8000);
    EXPECT_EQ(SwapInputBits(0x0800), 0x0010);
    EXPECT_EQ(SwapInputBits(0xF00F), 0xF00F);
    EXPECT_EQ(SwapInputBits(0x1234), 0x2C48);
}

TEST_F(MachineTest, CpuFlagsPackAndEmulationModeForcesEightBitRegisters) {
    Cpu* cpu = machine->cpu;
    EXPECT_EQ(cpu_getFlags(cpu), 0x34);  // i, x, m after reset
    cpu->e = 0;
    cpu->x = 0x1234;
    cpu->sp = 0x1FF0;
    // 0xC3 leaves bit 4 clear, so the index registers are 16 bits wide and x keeps its high byte.
    // Setting that bit with 0x10 below makes them 8 bits wide, and 0x1234 is cut to 0x34.
    cpu_setFlags(cpu, 0xC3);
    EXPECT_EQ(cpu_getFlags(cpu), 0xC3);
    EXPECT_EQ(cpu->x, 0x1234);
    cpu_setFlags(cpu, 0x10);
    EXPECT_EQ(cpu->x, 0x34);
    // Assigning e changes nothing else; the limits take effect in cpu_setFlags. Even with 0x00
    // passed in, bits 5 and 4 come back set, the stack pointer is forced into page 1 and y loses
    // its high byte.
    cpu->e = 1;
    cpu->y = 0xABCD;
    cpu_setFlags(cpu, 0x00);
    EXPECT_EQ(cpu_getFlags(cpu), 0x30);
    EXPECT_EQ(cpu->sp, 0x01F0);
    EXPECT_EQ(cpu->y, 0xCD);
}

}  // namespace
