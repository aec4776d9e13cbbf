// Guards the LLE scheduler against a guest that runs past its frame's deadline, misses a raised
// IRQ or a WAI, stops on the first repetition of a state or never, bails while it still makes
// progress, skips idle loops it must not touch (or runs the game's known ones the slow way), and
// yield unwinds that are lost, consumed by the wrong run or left armed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "platform/platform_env.h"

namespace {

class LleTest : public BridgeTest {
   protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // Both clocks start equal and above 0. A deadline of 0 means none, so a deadline already
        // passed, such as 999, needs a clock with room below it.
        machine->clock = g_cpu.clock = 1000;
        interp_bridge_set_master_deadline(0);
    }
    void TearDown() override {
        // The deadline outlives a single run, so it is removed before the base fixture takes the
        // machine down.
        interp_bridge_set_master_deadline(0);
        BridgeTest::TearDown();
    }
    // The counter keeps growing across runs; tests compare differences, not absolute values.
    static uint64_t steps() { return g_interp_bridge_steps; }
};

TEST_F(LleTest, DeadlineQueryAnswersOnlyInsideASchedulerRunsBounce) {
    g_cpu.clock = 5000;
    EXPECT_EQ(interp_bridge_lle_master_deadline_reached(&g_cpu), 0) << "no deadline";
    // Clock 5000 is well past 100, so the 0 that follows comes from the absence of an open
    // scheduler run, not from the time.
    interp_bridge_set_master_deadline(100);
    EXPECT_EQ(interp_bridge_lle_master_deadline_reached(&g_cpu), 0) << "outside any scheduler run";
    EXPECT_EQ(interp_bridge_lle_master_deadline_reached(nullptr), 0);
}

// -1 tells a function that was never called from one that was told 0.
int g_deadline_seen = -1;
// Stands in for compiled code that asks whether its time is up and then gives control back.
// Returning the value of the unwind call is what makes the bridge drop this function and resume at
// $01:8444.
uint32_t compiled_yield_at_deadline(CpuState* s) {
    g_deadline_seen = interp_bridge_lle_master_deadline_reached(s);
    return interp_bridge_lle_yield_unwind(s, 0x018444);
}
// All four variants are the same function, so the test does not depend on which one the bridge
// picks.
const CpuDispatchEntry kDeadlineYield[] = {
    {0x018500,
     {compiled_yield_at_deadline, compiled_yield_at_deadline, compiled_yield_at_deadline,
      compiled_yield_at_deadline},
     0},
};

TEST_F(LleTest, CompiledCodePastTheDeadlineUnwindsTheSchedulerToItsResumePc) {
    cpu_select_program(kDeadlineYield, 1, nullptr, 0);
    code(0x018400, {0x20, 0x00, 0x85,  // JSR $8500, compiled
                    0x80, 0xFE});
    interp_bridge_set_master_deadline(g_cpu.clock + 10);  // passed by the JSR itself
    EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x018400), 1u);
    EXPECT_EQ(g_deadline_seen, 1);
    const ResumeRingEntry e = last_resume();
    EXPECT_EQ(e.site, RESUME_SITE_DEADLINE_UNWIND);
    EXPECT_EQ(e.kind, RESUME_KIND_SET);
    // The resume address is the one given to the unwind, not $01:8403, where the JSR would have
    // returned. The unwind must also be disarmed, or a later run would pick it up.
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x018444u);
    EXPECT_FALSE(interp_bridge_unwind_armed());
}

TEST_F(LleTest, RunStartedPastItsDeadlineExecutesNothing) {
    code(0x018300, {0xEA, 0x80, 0xFE});
    // The deadline is 999 with the clock at 1000. It is checked before the first opcode, so no
    // step is counted and the resume address is still the start address.
    interp_bridge_set_master_deadline(g_cpu.clock - 1);
    const uint64_t s0 = steps();
    EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x018300), 1u);
    EXPECT_EQ(steps(), s0);
    EXPECT_EQ(last_resume().site, RESUME_SITE_DEADLINE);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x018300u);
}

TEST_F(LleTest, RaisedIrqStopsTheRunFromItsSecondStepWhenIIsClear) {
    code(0x018300, {0xEA, 0xEA, 0xEA, 0x80, 0xFE});
    // The IRQ line is already up at entry, yet one NOP runs before the stop, leaving the resume
    // address at $8301. That one step guarantees progress when a run is restarted with the line
    // still raised.
    machine->timing.in_irq = 1;
    g_cpu.i = 0;
    uint64_t s0 = steps();
    EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x018300), 1u);
    EXPECT_EQ(steps() - s0, 1u);
    EXPECT_EQ(last_resume().site, RESUME_SITE_IRQ_PENDING);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x018301u);

    g_cpu.i = 1;
    s0 = steps();
    interp_bridge_run_until_quiescent(&g_cpu, 0x018300);
    EXPECT_EQ(last_resume().site, RESUME_SITE_QUIESCENT) << "masked: the run goes on";
    EXPECT_GT(steps() - s0, 3u);
}

TEST_F(LleTest, WaiStopsASchedulerRunAndIsStepOverInAPlainOne) {
    // NOP, then WAI at $8601. The stop lies behind the WAI, so resuming does not execute it a
    // second time.
    code(0x018600, {0xEA, 0xCB, 0xEA, 0x80, 0xFE});
    EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x018600), 1u);
    EXPECT_EQ(last_resume().site, RESUME_SITE_WAI);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x018602u) << "after the WAI";
    EXPECT_EQ(interp_bridge_lle_took_wai(), 1);
    EXPECT_EQ(interp_bridge_lle_took_wai(), 0) << "read and cleared";

    code(0x018700, {0xCB, 0x60});
    // RTS adds 1 to the address it pulls, so $7FFF stands for a return to $8000. The plain run
    // steps over the WAI, ends through this RTS and must leave the WAI flag clear.
    push_return(0x7FFF);
    EXPECT_EQ(interp_bridge_run(&g_cpu, 0x018700), 1u);
    EXPECT_EQ(interp_bridge_lle_took_wai(), 0);
}

TEST_F(LleTest, RepeatedStateStopsOnlyFromItsSecondRepetition) {
    // A branch to itself changes no register or memory, so the state repeats on every step. Three
    // steps is the minimum: the first one and two repetitions.
    code(0x018800, {0x80, 0xFE});
    const uint64_t s0 = steps();
    EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x018800), 1u);
    EXPECT_GE(steps() - s0, 3u);
    EXPECT_EQ(last_resume().site, RESUME_SITE_QUIESCENT);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x018800u);
    // The first query answers 1 and clears the flag, so a second query for the same stop gives 0.
    EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1);
    EXPECT_EQ(interp_bridge_lle_took_quiescent(), 0);
}

TEST_F(LleTest, StepCapCountsOnlyStepsWithoutProgress) {
    // The loop needs 3 steps for each of 3,000 passes, nine times this cap. Its store changes work
    // RAM on each pass, which counts as progress and keeps the cap from ending the run.
    set_env("PELLORY_INTERP_STEP_CAP", "1000");
    code(0x018900, {0xA2, 0xB8, 0x0B,  // LDX #3000
                    0x86, 0x50,        // STX $50: every pass writes
                    0xCA,              // DEX
                    0xD0, 0xFB,        // BNE back: 9,000 steps in all
                    0x80, 0xFE});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x018900), 1u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(last_resume().site, RESUME_SITE_QUIESCENT) << err;
    // STX comes before DEX, so the last pass stores 1 and only then does X reach 0. Finding 1
    // proves the loop ran to its end.
    EXPECT_EQ(wram16(0x50), 1);
}

// ---- the game's idle loops, present only with its profile ----------------------------------------

const uint32_t kVblankWaits[] = {0x019800};

// Describes two idle loops: a wait on $D9 at $C0:84B2, tied to a vertical timer of 216, and a
// vertical blank wait at $01:9800. The profile keeps a pointer to the address list, which is why
// that list is static.
GameProfile lle_profile() {
    GameProfile p = {};
    p.name = "lle test";
    p.lle_dp_wait_pc = 0xC084B2;
    p.lle_dp_wait_addr = 0xD9;
    p.lle_dp_wait_vtimer = 216;
    p.lle_vblank_wait_pcs = kVblankWaits;
    p.lle_vblank_wait_pc_count = 1;
    return p;
}

class LleProfileTest : public LleTest {
   protected:
    void SetUp() override {
        LleTest::SetUp();
        // The profile is only built here. Each test decides whether to install it, so the same
        // guest code can be run with and without it.
        profile = lle_profile();
        code(0xC084B2, {0xA5, 0xD9, 0xF0, 0xFC,  // LDA $D9; BEQ back
                        0x80, 0xFE});
        // Must come after code(), so that the check sees the bytes just placed.
        interp_bridge_forget_cached_settings();  // the loop's bytes are checked once
        g_cpu.i = 0;
        machine->timing.v_irq_enabled = 1;
        machine->timing.v_timer = 216;
    }
    GameProfile profile;
};

TEST_F(LleProfileTest, DirectPageWaitRunsWithoutTheInterpreterUntilTheDeadline) {
    game_profile_install(&profile);
    // With $D9 at 0 the BEQ is always taken, so only the deadline can end the wait.
    g_ram[0xD9] = 0;
    // 3,605 clocks is 100 passes of 36 plus 5, so the deadline falls inside a pass instead of on
    // its edge.
    interp_bridge_set_master_deadline(g_cpu.clock + 36 * 100 + 5);
    const uint64_t s0 = steps();
    EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0xC084B2), 1u);
    EXPECT_EQ(steps(), s0) << "no interpreted step";
    EXPECT_EQ(last_resume().site, RESUME_SITE_D9_DEADLINE);
    const uint32_t stop = interp_bridge_lle_resume_pc();
    EXPECT_TRUE(stop == 0xC084B2 || stop == 0xC084B4) << std::hex << stop;
    // The clock and the resume address must agree: a remainder of 0 belongs to the LDA, 18 to the
    // BEQ. For example, 3,618 clocks spent is 100 passes and one LDA, so the run resumes at $84B4.
    EXPECT_EQ((g_cpu.clock - 1000) % 36, stop == 0xC084B2 ? 0u : 18u) << "36 clocks a pass";
    EXPECT_GE(g_cpu.clock, 1000u + 3605);
    EXPECT_EQ(machine->clock, g_cpu.clock) << "the beam follows";

    // With the flag set and no deadline the wait ends on its first look. A must hold the 5, as the
    // LDA would have left it, and the run goes on into the branch to itself at $84B6.
    g_ram[0xD9] = 5;
    interp_bridge_set_master_deadline(0);
    const uint64_t clock0 = g_cpu.clock;
    EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0xC084B2), 1u);
    EXPECT_EQ(g_cpu.a & 0xFF, 5);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0xC084B6u) << "went on after the BEQ, at LDA + 4";
    // Less than the 36 clocks of a repeated pass, because a branch that is not taken costs less
    // than a taken one.
    EXPECT_GE(g_cpu.clock - clock0, 30u);
}

TEST_F(LleProfileTest, WithoutTheProfileTheWaitLoopIsInterpreted) {
    g_ram[0xD9] = 0;
    interp_bridge_set_master_deadline(g_cpu.clock + 36 * 100);
    // No profile is installed, so the same bytes run opcode by opcode, two steps a pass, and the
    // stop is the ordinary deadline site instead of the one for $D9.
    const uint64_t s0 = steps();
    interp_bridge_run_until_quiescent(&g_cpu, 0xC084B2);
    EXPECT_GT(steps() - s0, 100u);
    EXPECT_EQ(last_resume().site, RESUME_SITE_DEADLINE);
}

TEST_F(LleProfileTest, VblankWaitJumpsToTheLastPassBeforeTheTimerIrq) {
    code(0x019800, {0xAD, 0x12, 0x42,  // LDA $4212
                    0x10, 0xFB});      // BPL back: waiting for vertical blank
    machine->timing.v_timer = 200;
    machine->timing.v_pos = 100;
    machine->timing.h_pos = 0;
    machine->clock = g_cpu.clock = 100 * SNES_LINE_CLOCKS;
    snes_frame_counter = 20;
    // Indexed by with_profile: [1] is the run with the skip, [0] the fully interpreted one.
    uint64_t spent[2];
    for (int with_profile = 1; with_profile >= 0; with_profile--) {
        SCOPED_TRACE(with_profile ? "with the profile" : "without");
        game_profile_install(with_profile ? &profile : nullptr);
        // Both runs start from the same beam and clock. in_irq has to be cleared because the first
        // run ends with it raised, which would stop the second after one step.
        machine->timing.v_pos = 100;
        machine->timing.h_pos = 0;
        machine->timing.in_irq = 0;
        machine->clock = g_cpu.clock = 100 * SNES_LINE_CLOCKS;
        const uint64_t s0 = steps();
        EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x019800), 1u);
        spent[with_profile] = steps() - s0;
        EXPECT_EQ(last_resume().site, RESUME_SITE_IRQ_PENDING);
        EXPECT_EQ(machine->timing.v_pos, 200) << "stopped at the IRQ, not at vertical blank";
    }
    // Both runs cover the same hundred lines and end at the same IRQ; only the number of
    // interpreted steps may differ.
    EXPECT_LT(spent[1], 20u);
    EXPECT_GT(spent[0], 1000u);
}

// ---- yield-PC runs and poll gates ---------------------------------------------------------------

TEST_F(LleTest, YieldPcRunStopsWhenTheFlagHasItsValue) {
    // The run waits for $0050 to become 0, but the guest stores 1 there first. The flag can
    // therefore not end the run, and the loop spins at the yield PC.
    code(0x018900, {0xA9, 0x01, 0x85, 0x50,  // flag := 1
                    0xAD, 0x50, 0x00,        // $8904: LDA $0050
                    0xD0, 0xFB,              // BNE back
                    0x80, 0xFE});
    // The poll gate sees the loop read the same unchanged work RAM twice and yields there.
    EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x018900, 0x018904, 0x0050, 0x00), 1u);
    EXPECT_EQ(last_resume().site, RESUME_SITE_STABLE_POLL);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x018904u);
    // Without the gates the recognised wait loop stops after 16 steps, without a resume event.
    set_env("PELLORY_NO_POLLGATE", "1");
    // Taken after the gates are turned off, so an equal total afterwards shows that this stop adds
    // no event to the ring.
    const uint64_t events = interp_bridge_resume_total();
    const uint64_t s0 = steps();
    EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x018904, 0x018904, 0x0050, 0x00), 1u);
    EXPECT_EQ(interp_bridge_resume_total(), events);
    // The range allows a few steps around the 16 of the wait loop rule, but is far too small for a
    // run that ends some other way, such as at a step cap.
    EXPECT_GT(steps() - s0, 16u);
    EXPECT_LT(steps() - s0, 40u);
    // Now the flag holds the value asked for, so the run stops at the yield PC for that reason and
    // records it.
    g_ram[0x50] = 0;
    EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x018904, 0x018904, 0x0050, 0x00), 1u);
    EXPECT_EQ(last_resume().site, RESUME_SITE_YIELD_FLAG);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x018904u);
}

TEST_F(LleTest, JoypadWaitYieldsAtTheStartOfItsLoop) {
    code(0x018A00, {0xAD, 0x18, 0x42,  // LDA $4218
                    0xD0, 0x05,        // BNE done
                    0xAD, 0x19, 0x42,  // LDA $4219
                    0xF0, 0xF6,        // BEQ back to $8A00
                    0x80, 0xFE});
    // The yield PC $01:FFF0 is never reached, which leaves the joypad rule to end the run. No
    // button is down, so both registers read 0, the BNE falls through and the BEQ closes the loop.
    EXPECT_EQ(interp_bridge_run_scheduler(&g_cpu, 0x018A00, 0x01FFF0, 0x0051), 1u);
    EXPECT_EQ(last_resume().site, RESUME_SITE_JOYPAD_WAIT);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x018A00u) << "the branch target, not the BEQ";
}

// ---- unwinds, policy and exclusions ----------------------------------------------------------------

TEST_F(LleTest, UnwindArmedOverAnotherRecordsItAndSchedulerExitClearsIt) {
    EXPECT_EQ(interp_bridge_lle_yield_unwind(&g_cpu, 0x0A0B0C), INTERP_TIER_UNWIND);
    // The first unwind is still armed, so this call replaces it and records the pair, old target
    // to new. The top byte FF is dropped from the stored address.
    EXPECT_EQ(interp_bridge_lle_yield_unwind(&g_cpu, 0xFF0A0B0D), INTERP_TIER_UNWIND);
    const ResumeRingEntry e = last_resume();
    EXPECT_EQ(e.kind, RESUME_KIND_UNWIND_ARM);
    EXPECT_EQ(e.from_pc, 0x0A0B0Cu);
    EXPECT_EQ(e.to_pc, 0x0A0B0Du) << "masked to 24 bits";
    ASSERT_TRUE(interp_bridge_unwind_armed());

    // An idle loop that has nothing to do with the unwind. The scheduler run must end in the usual
    // way and drop the leftover, so that no later run jumps to $0A:0B0D.
    code(0x018800, {0x80, 0xFE});
    ::testing::internal::CaptureStderr();
    interp_bridge_run_until_quiescent(&g_cpu, 0x018800);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The whole of stderr is compared, so the run may print nothing but this warning.
    EXPECT_EQ(err, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$0A0B0D)\n");
    EXPECT_FALSE(interp_bridge_unwind_armed());
}

// What the bridge tells the other bridge files about the open runs, seen from one point.
struct RunView {
    // Counts all open runs, plain and scheduler alike; sched_depth counts only the scheduler runs
    // among them.
    int depth;
    int sched_depth;
    // Depth of the run whose bounce is in progress. It stays 1 while a nested run executes at
    // depth 2, and is 0 when the scheduler run interprets by itself.
    int bounce_owner_depth;
    bool owner_is_scheduler;
    // Stack pointer at the entry of the innermost open run, so it changes to the nested run's
    // level while that run is active.
    uint16_t owner_exit_s;
};
RunView run_view() {
    return {interp_bridge_depth(), interp_bridge_sched_depth(), interp_bridge_bounce_owner_depth(),
            interp_bridge_owner_is_scheduler(), interp_bridge_owner_exit_s()};
}
std::vector<RunView> g_views;
// Called each time execution is about to run the opcode at the yield PC: first in the nested run,
// then in the scheduler run that resumes there.
void view_before_opcode(CpuState*, uint32_t) {
    g_views.push_back(run_view());
}
uint32_t compiled_starts_a_nested_run(CpuState* s) {
    g_views.push_back(run_view());
    // The nested run gets another stack level, so the caller's pointer is saved and put back
    // before control returns to the outer run.
    const uint16_t sp = s->sp;
    s->sp = 0x1E00;  // the nested run's own stack level
    EXPECT_EQ(interp_bridge_run(s, 0x018F00), 1u);
    s->sp = sp;
    return 1;  // abandoned: the armed unwind takes the scheduler run on
}
const CpuDispatchEntry kNestedRun[] = {
    {0x018E00,
     {compiled_starts_a_nested_run, compiled_starts_a_nested_run, compiled_starts_a_nested_run,
      compiled_starts_a_nested_run},
     0},
};

// A plain run started by compiled code inside a yield-PC run's bounce keeps that run's stop
// rule: at the yield PC with the flag set it hands the yield back to the run that owns the
// bounce, which resumes there and stops; the nesting is gone once the outer run ends.
TEST_F(LleTest, NestedRunHandsTheYieldToTheSchedulerRunThatOwnsItsBounce) {
    cpu_select_program(kNestedRun, 1, nullptr, 0);
    code(0x018D00, {0x20, 0x00, 0x8E,  // JSR $8E00, compiled: starts the nested run
                    0x80, 0xFE});
    code(0x018F00, {0x80, 0xFE});  // the yield PC
    g_ram[0x0040] = 0x5A;          // the flag already has its value
    interp_bridge_set_pre_opcode_hook(0x018F00, view_before_opcode);
    g_views.clear();
    // Becomes the exit level of the scheduler run, expected as 0x1FF0 in the first and third view.
    g_cpu.sp = 0x1FF0;

    EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x018D00, 0x018F00, 0x0040, 0x5A), 1u);

    // One view from the compiled function and two from the hook. An assertion that ends the test
    // is needed here, since the loop below indexes three entries.
    ASSERT_EQ(g_views.size(), 3u);
    const struct {
        const char* where;
        RunView want;
    } cases[] = {
        {"compiled code of the bounce", {1, 1, 1, true, 0x1FF0}},
        {"the nested run at the yield PC", {2, 1, 1, false, 0x1E00}},
        {"the scheduler run resumed there", {1, 1, 0, true, 0x1FF0}},
    };
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(cases[i].where);
        EXPECT_EQ(g_views[i].depth, cases[i].want.depth);
        EXPECT_EQ(g_views[i].sched_depth, cases[i].want.sched_depth);
        EXPECT_EQ(g_views[i].bounce_owner_depth, cases[i].want.bounce_owner_depth);
        EXPECT_EQ(g_views[i].owner_is_scheduler, cases[i].want.owner_is_scheduler);
        EXPECT_EQ(g_views[i].owner_exit_s, cases[i].want.owner_exit_s);
    }
    // The yield is recorded by the outer run, which finds the flag already set when it resumes at
    // $01:8F00. The nested run only arms the unwind and leaves.
    EXPECT_EQ(last_resume().site, RESUME_SITE_YIELD_FLAG);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x018F00u);
    EXPECT_FALSE(interp_bridge_unwind_armed()) << "consumed by the owner";
    const RunView after = run_view();
    EXPECT_EQ(after.depth, 0);
    EXPECT_EQ(after.sched_depth, 0);
    EXPECT_EQ(after.bounce_owner_depth, 0);
    // -1 means that no bounce is open. Together with the zero depths it shows that each level was
    // undone, even though the compiled function was left through an unwind.
    EXPECT_EQ(interp_bridge_bounce_base(), -1);
    EXPECT_FALSE(interp_bridge_owner_exit_valid());
    EXPECT_EQ(g_interp_apu_driving, 0);
}

int g_callee_runs = 0;
// Does what the RTS at $8C00 does: raising sp by 2 drops the return address pushed by the JSR.
// Returning 0 reports a normal return, unlike the 1 of an abandoned function.
uint32_t counted_callee(CpuState* s) {
    g_callee_runs++;
    s->sp = static_cast<uint16_t>(s->sp + 2);
    return 0;
}
const CpuDispatchEntry kCounted[] = {
    {0x018C00, {counted_callee, counted_callee, counted_callee, counted_callee}, 0},
};

TEST_F(LleTest, SchedulerBouncesFollowThePolicyAndTheExclusions) {
    // The setter returns the policy it kept, limited to -1 to 1: 5 becomes 1 and -3 becomes -1.
    EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(5), 1);
    EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(-3), -1);
    EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(0), 0);

    cpu_select_program(kCounted, 1, nullptr, 0);
    code(0x018B00, {0x20, 0x00, 0x8C, 0x80, 0xFE});  // JSR $8C00; BRA to itself
    code(0x018C00, {0x60});                          // the same routine, interpreted
    // Policy -1 leaves the choice to the environment, 0 forbids bounces and 1 allows them even
    // against the environment. An excluded target is interpreted even under policy 1.
    struct Case {
        const char* what;
        int policy;
        const char* lle_bounce;  // PELLORY_LLE_BOUNCE, null: unset
        bool excluded;
        bool bounced;
    } cases[] = {
        {"default", -1, nullptr, false, true},
        {"policy 0", 0, nullptr, false, false},
        {"environment forbids", -1, "0", false, false},
        {"policy 1 over the environment", 1, "0", false, true},
        {"excluded target", 1, nullptr, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.lle_bounce) {
            set_env("PELLORY_LLE_BOUNCE", k.lle_bounce);
        } else {
            // The variable is removed directly, so the cached answer has to be dropped by hand;
            // otherwise this case could run with the setting of an earlier one.
            platform_env_set("PELLORY_LLE_BOUNCE", nullptr);
            interp_bridge_forget_cached_settings();
        }
        interp_bridge_set_scheduler_aot_policy(k.policy);
        // Differs from the target $01:8C00 only in bit 23, the one bit the comparison leaves out,
        // so it still matches.
        const uint32_t excluded[1] = {0x818C00};  // compared on 23 bits
        // A count of 0 empties the list, which keeps the other cases free of exclusions.
        interp_bridge_set_lle_bounce_exclusions(excluded, k.excluded ? 1 : 0);
        g_callee_runs = 0;
        g_cpu.sp = 0x1FF0;
        EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x018B00), 1u);
        // The JSR runs once before the guest settles in the branch behind it, so a permitted
        // bounce calls the function exactly once.
        EXPECT_EQ(g_callee_runs, k.bounced ? 1 : 0);
        EXPECT_EQ(g_cpu.sp, 0x1FF0) << "the callee returned either way";
    }
}

}  // namespace
