// Guards the SuperFX run loop and game-code interface against running the wrong number of clocks,
// lost or misdated jobs, hooks that fire or redirect wrongly, replays that disturb the live chip,
// and widescreen frames built from bad captures or written outside their buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "superfx_test_util.h"

using namespace gsu;

namespace {

// A spin loop at $8000: BRA to itself with a NOP in the delay slot.
const Code kSpin = {BRA, 0xFE, NOP};

// With the chip stopped, the budget left after a sync is the unspent part of one 6-clock step.
// 1000 clocks pay for 166 steps and leave 4; the next 3 make 7, which pays for one more step and
// leaves 1. A clock that goes back drops the remainder and becomes the new reference, so 512 then
// counts as 12 clocks: two steps and nothing left.
TEST(SuperFxSync, BudgetFollowsTheClockAndDropsWhenItGoesBack) {
    GsuRig g;  // stopped: every step is 6 idle clocks
    superfx_sync(g.fx, 1000);
    EXPECT_EQ(g.fx->cycle_budget, 4);
    superfx_sync(g.fx, 1003);
    EXPECT_EQ(g.fx->cycle_budget, 1) << "only the new 3 clocks were added";
    superfx_sync(g.fx, 500);
    EXPECT_EQ(g.fx->cycle_budget, 0);
    EXPECT_EQ(g.fx->last_sync_time, 500u);
    superfx_sync(g.fx, 512);
    EXPECT_EQ(g.fx->cycle_budget, 0);

    GsuRig r;  // running: going back runs nothing
    r.put(0, kSpin);
    r.start(0x8000);
    superfx_sync(r.fx, 600);
    const uint64_t ran = r.fx->instruction_count;
    EXPECT_GT(ran, 0u);
    EXPECT_LE(r.fx->cycle_budget, 5);
    superfx_sync(r.fx, 300);
    EXPECT_EQ(r.fx->instruction_count, ran);
    superfx_sync(r.fx, 304);
    EXPECT_EQ(r.fx->instruction_count, ran) << "below one idle step nothing runs";
    // Measured from the new reference of 300, 4 + 56 = 60 clocks are available by now, which at 6
    // clocks a step is ten instructions at most. Had the step back been ignored, nothing could run
    // before the clock passed 600 again.
    superfx_sync(r.fx, 360);
    EXPECT_GT(r.fx->instruction_count, ran);
    EXPECT_LE(r.fx->instruction_count, ran + 10);
    // A null chip must be tolerated; the check is simply that the call returns.
    superfx_sync(nullptr, 100);
}

// The cap bounds the work of one call when the clock jumps far ahead. An idle chip uses 2000000 *
// 6 = 12000000 of the 100000000 clocks and the other 88000000 stay in the budget instead of being
// dropped. For a running chip each step is one instruction of the spin loop, so the count shows
// the cap directly.
TEST(SuperFxSync, OneSyncRunsAtMostTwoMillionSteps) {
    GsuRig idle;
    superfx_sync(idle.fx, 100000000);
    EXPECT_EQ(idle.fx->cycle_budget, 100000000 - 2000000 * 6);

    GsuRig g;
    g.put(0, kSpin);
    g.start(0x8000);
    superfx_sync(g.fx, 1000000000);
    EXPECT_EQ(g.fx->instruction_count, 2000000u);
    EXPECT_TRUE(superfx_is_running(g.fx));
}

// ---- job log --------------------------------------------------------------------------------

TEST(SuperFxJobs, StartAndStopTimesByMasterClock) {
    GsuRig g;
    g.put(0, Code{NOP, NOP, STOP, NOP});
    g.now = 1000;
    superfx_sync(g.fx, g.now);
    // 166 idle steps use 996 of the 1000 clocks, so 4 are still unspent when the job starts. That
    // puts the expected stop below at 1000 + 24 - 4 = 1020.
    const int64_t behind = g.fx->cycle_budget;
    g.start(0x8000);
    SuperFxJob job[1];
    ASSERT_EQ(superfx_job_log(job, 1), 1);
    EXPECT_EQ(job[0].start, 1000u);
    EXPECT_EQ(job[0].stop, 0u) << "still running";
    EXPECT_EQ(job[0].pc, 0x008000u);
    ASSERT_TRUE(g.run(100000));
    ASSERT_EQ(superfx_job_log(job, 1), 1);
    // Four bus fetches of 6 clocks ran before STOP, starting `behind` clocks late.
    EXPECT_EQ(job[0].stop, static_cast<uint64_t>(1000 + 4 * 6 - behind));

    // Restarted through SFR rather than R15, the job's entry keeps its first stop.
    const uint64_t first_stop = job[0].stop;
    // Setting GO in SFR makes the chip run without the R15 write that opens a log entry, and
    // superfx_set_reg then supplies the address from the host side. The STOP of this second run
    // finds an entry that is already closed and must not overwrite its time.
    g.io(0x3030, SUPERFX_SFR_GO);
    superfx_set_reg(g.fx, 15, 0x8000);
    ASSERT_TRUE(g.run(100000));
    ASSERT_EQ(superfx_job_log(job, 1), 1);
    EXPECT_EQ(job[0].stop, first_stop);

    // A buffer with no room, a negative size or no buffer at all gives a count of 0 and not an
    // error value.
    EXPECT_EQ(superfx_job_log(job, 0), 0);
    EXPECT_EQ(superfx_job_log(job, -5), 0);
    EXPECT_EQ(superfx_job_log(nullptr, 4), 0);
}

// The log call takes no chip, so one log serves the whole process. Writing 5000 entries also
// pushes out whatever earlier tests left behind, which is why the exact count of 4096 can be
// expected here.
TEST(SuperFxJobs, LogKeepsTheNewest4096OldestFirst) {
    GsuRig g;  // ROM of zeros: every job stops at once
    // Program bank 1, so that the logged PCs show the bank in bits 16 and up as well as the 16-bit
    // entry address.
    g.io(0x3034, 0x01);
    for (uint32_t i = 0; i < 5000; i++) {
        g.start(static_cast<uint16_t>(0x8000 + i));
        ASSERT_TRUE(g.run(200));
    }
    std::vector<SuperFxJob> jobs(5000);
    ASSERT_EQ(superfx_job_log(jobs.data(), 5000), 4096);
    for (int k = 0; k < 4096; k++) {
        // The first 904 jobs have been overwritten: entry 0 is job 904 at $01:8388 and entry 4095
        // is job 4999 at $01:9387.
        EXPECT_EQ(jobs[k].pc, 0x010000u | (0x8000 + 5000 - 4096 + k)) << k;
        EXPECT_NE(jobs[k].stop, 0u);
        if (k) {
            // Strictly increasing starts prove the order is right even where the ring has wrapped,
            // since each run moves the clock on before the next start.
            EXPECT_GT(jobs[k].start, jobs[k - 1].start);
        }
    }
    // A buffer smaller than the log receives the newest entries, still oldest first: jobs 4997,
    // 4998 and 4999.
    SuperFxJob last[3];
    ASSERT_EQ(superfx_job_log(last, 3), 3);
    EXPECT_EQ(last[0].pc, 0x010000u | (0x8000 + 4997));
    EXPECT_EQ(last[2].pc, 0x010000u | (0x8000 + 4999));
}

// Both chips write to the same log. A's entry stops being the newest when B starts, so A's STOP
// finds nothing it may close: it must neither fill in its own old entry nor put its time on B's. A
// stop of 0 therefore does not prove that a job is still running.
TEST(SuperFxJobs, OnlyTheNewestJobsOwnerClosesIt) {
    GsuRig a, b;
    a.put(0, Code{STOP, NOP});
    b.put(0, Code{STOP, NOP});
    a.start(0x8000);
    b.start(0x8000);
    ASSERT_TRUE(a.run());
    SuperFxJob jobs[2];
    ASSERT_EQ(superfx_job_log(jobs, 2), 2);
    EXPECT_EQ(jobs[0].stop, 0u) << "A no longer owns the newest entry";
    EXPECT_EQ(jobs[1].stop, 0u);
    ASSERT_TRUE(b.run());
    ASSERT_EQ(superfx_job_log(jobs, 2), 2);
    EXPECT_EQ(jobs[0].stop, 0u);
    EXPECT_NE(jobs[1].stop, 0u);
}

// ---- PC hooks -------------------------------------------------------------------------------

struct HookLog {
    // Passed to record_hook as its user pointer, so it must outlive the hook's use. A negative
    // redirect_to lets the hooked instruction run; 0 to $FFFF is the address to continue at.
    int calls = 0;
    uint32_t pc = 0;
    SuperFx* fx = nullptr;
    SuperFxPcHook* entry = nullptr;
    int redirect_to = -1;
};

// The return value is 0 in both cases, so a redirect is requested through superfx_hook_redirect
// alone.
int record_hook(SuperFx* fx, uint32_t pc, void* user, SuperFxPcHook* entry) {
    HookLog* log = static_cast<HookLog*>(user);
    log->calls++;
    log->pc = pc;
    log->fx = fx;
    log->entry = entry;
    if (log->redirect_to >= 0) superfx_hook_redirect(fx, static_cast<uint16_t>(log->redirect_to));
    return 0;
}

// Exists to have an address different from record_hook's; the tests register or pass it but never
// reach a point where it would be called.
int other_hook(SuperFx*, uint32_t, void*, SuperFxPcHook*) {
    return 1;
}

// The hook sits on the second instruction. The plain pass expects INC R2 to run after the hook
// within the same step; the redirected pass expects INC R2 to be skipped and the job to go on at
// $8010, where INC R3 leaves its mark instead.
TEST(SuperFxHooks, HookRunsBeforeTheInstructionOrRedirectsIt) {
    for (bool redirect : {false, true}) {
        SCOPED_TRACE(redirect ? "redirect" : "plain");
        GsuRig g;
        g.put(0, Code{INC(1), INC(2), STOP, NOP});
        g.put(0x10, Code{INC(3), STOP, NOP});
        HookLog log;
        if (redirect) log.redirect_to = 0x8010;
        ASSERT_EQ(superfx_set_pc_hook(g.fx, 0x008001, record_hook, &log), 1);
        g.start(0x8000);
        // A started job first executes the NOP held in the one-byte pipeline, so each instruction
        // runs one step later than its position suggests and the hook at $8001 is due on the third
        // step.
        g.step();  // the pipeline NOP
        g.step();  // INC R1
        const uint64_t before = g.fx->instruction_count;
        g.step();
        EXPECT_EQ(log.calls, 1);
        EXPECT_EQ(log.pc, 0x008001u);
        EXPECT_EQ(log.fx, g.fx);
        EXPECT_EQ(log.entry, &g.fx->host.hooks[0]);
        if (redirect) {
            EXPECT_EQ(g.fx->instruction_count, before) << "the redirecting step executes nothing";
            // The redirect refills the pipeline with the opcode at $8010, so R15 already points
            // one past it while fetch_address names the byte waiting to execute. Setting R15 alone
            // would let the old pipeline byte, INC R2, run first.
            EXPECT_EQ(g.reg(15), 0x8011);
            EXPECT_EQ(g.fx->pipeline, INC(3));
            EXPECT_EQ(g.fx->fetch_address, 0x008010u);
        } else {
            EXPECT_EQ(g.fx->instruction_count, before + 1);
            EXPECT_EQ(g.reg(2), 1) << "the hooked instruction ran in the same step";
        }
        ASSERT_TRUE(g.run());
        EXPECT_EQ(g.reg(2), redirect ? 0 : 1);
        EXPECT_EQ(g.reg(3), redirect ? 1 : 0);
        // Running on to STOP must not call the hook again for the instruction it has already been
        // called for.
        EXPECT_EQ(log.calls, 1);
    }
}

// The list is keyed by PC. Setting a known PC replaces its function and user pointer in place, a
// null function removes the entry, and removal does not keep the order because the last entry
// fills the gap. Pointers or indexes into the list are therefore not stable across changes.
TEST(SuperFxHooks, ListAddsUpdatesRemovesAndGrows) {
    EXPECT_EQ(superfx_set_pc_hook(nullptr, 1, record_hook, nullptr), 0);
    GsuRig g;
    HookLog log;
    for (uint32_t i = 0; i < 10; i++) ASSERT_EQ(superfx_set_pc_hook(g.fx, 0x100 + i, record_hook, &log), 1);
    EXPECT_EQ(g.fx->host.hook_count, 10);
    EXPECT_EQ(g.fx->host.hook_capacity, 16);
    ASSERT_EQ(superfx_set_pc_hook(g.fx, 0x103, other_hook, nullptr), 1);
    EXPECT_EQ(g.fx->host.hook_count, 10);
    EXPECT_EQ(g.fx->host.hooks[3].fn, &other_hook);
    EXPECT_EQ(g.fx->host.hooks[3].user, nullptr);
    ASSERT_EQ(superfx_set_pc_hook(g.fx, 0x102, nullptr, nullptr), 1);
    EXPECT_EQ(g.fx->host.hook_count, 9);
    EXPECT_EQ(g.fx->host.hooks[2].pc, 0x109u) << "the last entry moved into the hole";
    // Removing a PC that is not listed still reports success and changes nothing.
    ASSERT_EQ(superfx_set_pc_hook(g.fx, 0x555, nullptr, nullptr), 1);
    EXPECT_EQ(g.fx->host.hook_count, 9);
    // The top byte is masked off before storing, so $FF000200 becomes $000200. A PC kept with
    // stray high bits could never equal the one the chip compares.
    ASSERT_EQ(superfx_set_pc_hook(g.fx, 0xFF000200, record_hook, &log), 1);
    EXPECT_EQ(g.fx->host.hooks[9].pc, 0x000200u) << "24-bit PCs";
    // Clearing empties the list but keeps its storage for later hooks.
    superfx_clear_pc_hooks(g.fx);
    EXPECT_EQ(g.fx->host.hook_count, 0);
    EXPECT_EQ(g.fx->host.hook_capacity, 16);
}

// ---- presentation replay --------------------------------------------------------------------

// $8000: LM R1, ($0010); INC R1; SM ($0012), R1; STOP
Code add_one_program() {
    // LM and SM take four bytes each, which puts INC R1 at $8004 and SM at $8005; the snapshot
    // replay test hooks the first address and jumps to the second. Running one past the input
    // makes it clear which RAM a result came from.
    return Code() << LM(1, 0x0010) << INC(1) << SM(1, 0x0012) << STOP << NOP;
}

// Shared by probe_start and probe_done through the user pointer. The start side decides what the
// replay will read and whether it happens, and the done side keeps what the replay produced.
struct ReplayProbe {
    int starts = 0;
    int dones = 0;
    int arm = 1;
    uint16_t poke = 0x0050;  // written into the RAM copy at $0010
    SuperFx* running = nullptr;
    SuperFx* done_with = nullptr;
    uint16_t replay_r1 = 0;
    uint16_t replay_word = 0;
};

// Called while the live job is starting. It changes only the RAM copy, storing the word low byte
// first, so that live and replayed results must differ. Returning 0 declines the replay.
int probe_start(void* user, SuperFx* running, uint8_t* ram_copy) {
    ReplayProbe* p = static_cast<ReplayProbe*>(user);
    p->starts++;
    p->running = running;
    ram_copy[0x10] = static_cast<uint8_t>(p->poke);
    ram_copy[0x11] = static_cast<uint8_t>(p->poke >> 8);
    return p->arm;
}

void probe_done(void* user, SuperFx* replay) {
    ReplayProbe* p = static_cast<ReplayProbe*>(user);
    p->dones++;
    p->done_with = replay;
    // A replay that did not stop is reported with a null chip, so the registers and RAM may be
    // read only after this check.
    if (replay) {
        p->replay_r1 = superfx_reg(replay, 1);
        p->replay_word = static_cast<uint16_t>(replay->host.ram[0x12] | replay->host.ram[0x13] << 8);
    }
}

// The same program runs on two inputs: the live job turns 5 into 6, while the replay finds $0050
// in its copy and produces $0051. Equal results would mean that the two share RAM.
TEST(SuperFxReplay, ChosenJobRunsAgainOnACopyOfRam) {
    GsuRig g;
    g.put(0, add_one_program());
    g.ram[0x10] = 5;
    ReplayProbe probe;
    EXPECT_EQ(superfx_set_presentation_replay(g.fx, 0, 0x8000, probe_start, probe_done, &probe), 0)
        << "only in mode 2";
    superfx_set_enhancement_mode(g.fx, SUPERFX_MODE_PRESENTATION_REPLAY);
    ASSERT_EQ(superfx_set_presentation_replay(g.fx, 0, 0x8000, probe_start, probe_done, &probe), 1);
    g.start(0x8000);
    // The start function has run before the job executes anything, while the done function waits
    // until the live job has stopped.
    EXPECT_EQ(probe.starts, 1);
    EXPECT_EQ(probe.running, g.fx);
    ASSERT_TRUE(g.run());
    EXPECT_EQ(g.ram_word(0x12), 6) << "the live job saw its own RAM";
    ASSERT_EQ(probe.dones, 1);
    ASSERT_NE(probe.done_with, nullptr);
    EXPECT_NE(probe.done_with, g.fx);
    EXPECT_EQ(probe.replay_r1, 0x51);
    EXPECT_EQ(probe.replay_word, 0x51);
    EXPECT_EQ(probe.done_with->host.hooks, nullptr);

    g.put(0x40, Code{STOP, NOP});
    g.start(0x8040);  // another entry point: no replay
    ASSERT_TRUE(g.run());
    EXPECT_EQ(probe.starts, 1);

    // Declining by return value skips the done call too, so starts rises to 2 and dones stays at
    // 1.
    probe.arm = 0;  // the start function declines
    g.start(0x8000);
    ASSERT_TRUE(g.run());
    EXPECT_EQ(probe.starts, 2);
    EXPECT_EQ(probe.dones, 1);
}

// Arming happens when the chosen job starts and lasts until that job ends. A mode change, a reset
// or new settings in between must cancel it, or the done function would report on a job that
// belongs to the earlier state.
TEST(SuperFxReplay, ModeChangeAndResetDisarm) {
    GsuRig g;
    g.put(0, add_one_program());
    ReplayProbe probe;
    superfx_set_enhancement_mode(g.fx, SUPERFX_MODE_PRESENTATION_REPLAY);
    ASSERT_EQ(superfx_set_presentation_replay(g.fx, 0, 0x8000, probe_start, probe_done, &probe), 1);
    g.start(0x8000);
    EXPECT_EQ(g.fx->host.replay->armed, 1);
    superfx_set_enhancement_mode(g.fx, SUPERFX_MODE_OFF);
    superfx_set_enhancement_mode(g.fx, SUPERFX_MODE_PRESENTATION_REPLAY);
    ASSERT_TRUE(g.run());
    EXPECT_EQ(probe.dones, 0);

    // Arms again without another settings call, so the entry point and functions survived the
    // switch to off and back; only the pending replay was dropped.
    g.start(0x8000);
    EXPECT_EQ(g.fx->host.replay->armed, 1);
    superfx_reset(g.fx);
    EXPECT_EQ(g.fx->host.replay->armed, 0);
    EXPECT_EQ(superfx_get_enhancement_mode(g.fx), SUPERFX_MODE_PRESENTATION_REPLAY);
    EXPECT_FALSE(superfx_is_running(g.fx));

    // Changed settings disarm as well.
    g.start(0x8000);
    // The null user pointer also serves as a trap: if the pending replay still finished,
    // probe_done would write through null.
    ASSERT_EQ(superfx_set_presentation_replay(g.fx, 0, 0x8000, probe_start, probe_done, nullptr), 1);
    EXPECT_EQ(g.fx->host.replay->armed, 0);
    ASSERT_TRUE(g.run());
    EXPECT_EQ(probe.dones, 0);
    superfx_set_enhancement_mode(g.fx, 7);
    EXPECT_EQ(superfx_get_enhancement_mode(g.fx), SUPERFX_MODE_OFF) << "modes above 2 count as off";
}

// $8000: LM R1, ($0010); stops when it is 0, spins for ever otherwise.
Code stop_if_zero_program() {
    // ALT2 with $60 subtracts 0 from R1, which is done only to set the zero flag. BNE counts from
    // the byte after its operand, $8009 + 3 = $800C, and so lands on the BRA that spins; the path
    // without a branch reaches STOP at $800A.
    return Code() << LM(1, 0x0010) << FROM(1) << ALT2 << 0x60 << BNE << 0x03 << NOP << STOP << NOP << BRA
                  << 0xFE << NOP;
}

// The live job reads 0 and stops, while its replay reads the poked 1 and spins. The replay has to
// give up by itself, since it runs inside the live job's run, and must still call the done
// function once, so game code is not left waiting.
TEST(SuperFxReplay, ReplayThatNeverStopsReportsNull) {
    GsuRig g;
    g.put(0, stop_if_zero_program());
    ReplayProbe probe;
    probe.poke = 1;
    superfx_set_enhancement_mode(g.fx, SUPERFX_MODE_PRESENTATION_REPLAY);
    ASSERT_EQ(superfx_set_presentation_replay(g.fx, 0, 0x8000, probe_start, probe_done, &probe), 1);
    g.start(0x8000);
    ASSERT_TRUE(g.run());
    EXPECT_EQ(probe.dones, 1);
    EXPECT_EQ(probe.done_with, nullptr);
}

// Every refusal returns 0. The target must be a different chip and the copy a different buffer
// from the live RAM, as the replay would otherwise overwrite the very state it is meant to leave
// alone. The hook list is checked for its count, its presence and a null function.
TEST(SuperFxReplay, SnapshotReplayRefusals) {
    GsuRig g;
    GsuRig other;
    std::vector<uint8_t> copy(g.ram);
    SuperFxPcHook hook = {0x8000, 0, other_hook, nullptr};
    SuperFxPcHook null_hook = {0x8000, 0, nullptr, nullptr};
    EXPECT_EQ(superfx_replay_snapshot(g.fx, copy.data(), other.fx), 0) << "mode is not 2";
    superfx_set_enhancement_mode(g.fx, SUPERFX_MODE_PRESENTATION_REPLAY);
    EXPECT_EQ(superfx_replay_snapshot(nullptr, copy.data(), other.fx), 0);
    EXPECT_EQ(superfx_replay_snapshot(g.fx, nullptr, other.fx), 0);
    EXPECT_EQ(superfx_replay_snapshot(g.fx, copy.data(), nullptr), 0);
    EXPECT_EQ(superfx_replay_snapshot(g.fx, copy.data(), g.fx), 0);
    EXPECT_EQ(superfx_replay_snapshot(g.fx, g.ram.data(), other.fx), 0);
    EXPECT_EQ(superfx_replay_snapshot_with_hooks(g.fx, copy.data(), other.fx, &hook, 70000), 0);
    EXPECT_EQ(superfx_replay_snapshot_with_hooks(g.fx, copy.data(), other.fx, nullptr, 1), 0);
    EXPECT_EQ(superfx_replay_snapshot_with_hooks(g.fx, copy.data(), other.fx, &null_hook, 1), 0);
    EXPECT_EQ(superfx_replay_snapshot_with_hooks(g.fx, copy.data(), other.fx, &hook, -1), 0);
}

// Replays a job from the middle, once plain and once with a private hook. From 7 the plain replay
// stores 8, while the hooked one jumps over INC R1 and stores 7. The live chip must look the same
// before and after both passes.
TEST(SuperFxReplay, SnapshotReplayRunsACopyAndLeavesTheChipAlone) {
    GsuRig g;
    g.put(0, add_one_program());
    g.ram[0x10] = 7;
    superfx_set_enhancement_mode(g.fx, SUPERFX_MODE_PRESENTATION_REPLAY);
    HookLog owner_hook;
    ASSERT_EQ(superfx_set_pc_hook(g.fx, 0x8004, record_hook, &owner_hook), 1);
    g.start(0x8000);
    // Two steps put the job under way but short of the INC at $8004, so the owner's hook has not
    // fired and each replay still has that instruction ahead of it.
    g.step();
    g.step();
    const std::vector<uint8_t> ram_before(g.ram);
    const uint64_t count_before = g.fx->instruction_count;
    const uint16_t pc_before = g.reg(15);

    for (bool hooked : {false, true}) {
        SCOPED_TRACE(hooked ? "with hooks" : "plain");
        std::vector<uint8_t> copy(g.ram);
        // Created without ROM or RAM of its own, so the program it runs can only come from the
        // chip being replayed.
        SuperFx* target = superfx_create(nullptr, 0, nullptr, 0);
        ASSERT_NE(target, nullptr);
        HookLog log;
        log.redirect_to = 0x8005;  // jumps over INC R1
        // The high byte of the PC is ignored here as it is in the chip's own hook list.
        SuperFxPcHook hooks[1] = {{0xFF008004, 0, record_hook, &log}};
        const int stopped = hooked ? superfx_replay_snapshot_with_hooks(g.fx, copy.data(), target, hooks, 1)
                                   : superfx_replay_snapshot(g.fx, copy.data(), target);
        EXPECT_EQ(stopped, 1);
        EXPECT_FALSE(superfx_is_running(target));
        EXPECT_EQ(copy[0x12], hooked ? 7 : 8);
        EXPECT_EQ(log.calls, hooked ? 1 : 0);
        if (hooked) {
            EXPECT_EQ(log.fx, target);
        }
        EXPECT_EQ(owner_hook.calls, 0) << "the chip's own hooks are not carried over";
        // The temporary hook list must be detached after the run. The target is destroyed below,
        // and a pointer left to this stack array or to the chip's list would then be released by
        // the wrong owner.
        EXPECT_EQ(target->host.hooks, nullptr);
        EXPECT_EQ(target->host.hook_count, 0);
        EXPECT_EQ(target->host.replay, nullptr);
        EXPECT_EQ(superfx_get_enhancement_mode(target), SUPERFX_MODE_OFF);
        superfx_destroy(target);  // owns nothing of the chip's
    }
    EXPECT_EQ(g.ram, ram_before);
    EXPECT_EQ(g.fx->instruction_count, count_before);
    EXPECT_EQ(g.reg(15), pc_before);
    EXPECT_TRUE(superfx_is_running(g.fx));
    EXPECT_EQ(g.fx->host.hook_count, 1);
}

// ---- widescreen ---------------------------------------------------------------------------

// Outside the 8 KiB that a 2 bpp screen of 128 lines takes at SCBR 0.
constexpr uint16_t FIRST = 0x8100, SECOND = 0x8102, COLOUR_WORD = 0x8104;

// Plots row 0 from x = [FIRST] to x = [SECOND] in the colour at [COLOUR_WORD].
Code line_program() {
    // PLOT also adds 1 to R1, so the compare sees the next x and the loop includes the last
    // column: 10 to 20 draws 11 pixels. The test comes after the plot, so at least one pixel is
    // plotted even when SECOND is below FIRST.
    Code p;
    p << LM(0, COLOUR_WORD) << COLOR << IBT(2, 0) << LM(1, FIRST) << LM(3, SECOND);  // $8000-$800E
    p << PLOT << FROM(3) << ALT3 << 0x61;  // $800F: PLOT; CMP R3 - R1
    p << BGE << 0xFA << NOP;               // back to $800F while R3 >= R1
    p << STOP << NOP;
    return p;
}

// Work RAM holds both the job's parameters and a small picture. The planes of row 1 are bytes 2
// and 3, and bit 5 set in both gives colour 3 at x = 2.
struct WideRig : GsuRig {
    WideRig() : GsuRig(0x20000, 0x10000) {
        put(0, line_program());
        ram[FIRST] = 10;
        ram[SECOND] = 20;
        ram[COLOUR_WORD] = 5;
        ram[2] = 0x20;  // pixel (2, 1) in colour 3, 2 bpp
        ram[3] = 0x20;
        superfx_set_enhancement_mode(fx, SUPERFX_MODE_WIDESCREEN);
    }
};

// With 4 extra columns a side the row is 20 + 2 * 4 + 1 = 29 wide. The re-render gets 10 + 4 = 14
// as its first word and 20 + 8 = 28 as its second, so the line covers 14 to 28. The parameters are
// captured at the start, the frame is made by the time the job ends, and the latch makes it
// visible.
TEST(SuperFxWidescreen, ReRendersTheCapturedJobWider) {
    WideRig g;
    superfx_set_widescreen(g.fx, 4, 0x00, 0x8000, FIRST, SECOND, 2);
    g.start(0x8000);
    EXPECT_EQ(g.fx->wide_captured, 1);
    EXPECT_EQ(g.fx->wide_width, 29);
    ASSERT_TRUE(g.run());
    EXPECT_EQ(g.ram[FIRST], 10) << "the re-render works on its own copy";
    EXPECT_EQ(g.fx->wide_frame_ready, 1);
    EXPECT_EQ(superfx_get_widescreen_frame(g.fx, nullptr, nullptr, nullptr, nullptr), 0)
        << "nothing until the first latch";
    superfx_latch_widescreen_frame(g.fx);
    const uint8_t* colour = nullptr;
    const uint8_t* coverage = nullptr;
    int width = 0, lines = 0;
    ASSERT_EQ(superfx_get_widescreen_frame(g.fx, &colour, &coverage, &width, &lines), 1);
    EXPECT_EQ(width, 29);
    EXPECT_EQ(lines, 2);
    for (int x = 0; x < 29; x++) {
        const bool drawn = x >= 14 && x <= 28;
        // The frame keeps the full colour number 5, which a 2 bpp picture in RAM could not hold.
        EXPECT_EQ(colour[x], drawn ? 5 : 0) << "x " << x;
        EXPECT_EQ(coverage[x], drawn ? 1 : 0) << "x " << x;
    }
    // Row 1 of the 29-wide frame, with x = 2 moved right by the 4 extra columns. Coverage stays 0
    // because this pixel was copied from RAM and not plotted by the re-render.
    EXPECT_EQ(colour[29 + 2 + 4], 3) << "the centre starts from the picture in RAM";
    EXPECT_EQ(coverage[29 + 2 + 4], 0);
    EXPECT_EQ(g.fx->wide_frame_ready, 0);

    // A new column count invalidates the frame shown.
    superfx_set_widescreen(g.fx, 6, 0x00, 0x8000, FIRST, SECOND, 2);
    EXPECT_EQ(superfx_get_widescreen_frame(g.fx, nullptr, nullptr, nullptr, nullptr), 0);
    superfx_set_enhancement_mode(g.fx, SUPERFX_MODE_OFF);
    EXPECT_EQ(g.fx->host.wide_extra, 0);
}

// A capture is refused when the words are in the wrong order or the row would exceed 800 pixels.
// Here the second case asks for 877. The live job must run normally either way, with no frame
// made.
TEST(SuperFxWidescreen, BadCapturesAreSkipped) {
    struct Case {
        const char* what;
        int extra;
        uint8_t first, second;
        uint16_t second_hi;
    };
    const Case cases[] = {
        {"second word below the first", 4, 10, 5, 0},
        {"width above 800", 288, 0, 0x2C, 0x01},  // 576 + 300 + 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WideRig g;
        g.ram[FIRST] = c.first;
        g.ram[SECOND] = c.second;
        g.ram[SECOND + 1] = static_cast<uint8_t>(c.second_hi);
        g.ram[COLOUR_WORD] = 0;  // nothing plotted: the live job stays short
        superfx_set_widescreen(g.fx, c.extra, 0x00, 0x8000, FIRST, SECOND, 2);
        g.start(0x8000);
        EXPECT_EQ(g.fx->wide_captured, 0);
        ASSERT_TRUE(g.run());
        EXPECT_EQ(g.fx->wide_frame_ready, 0);
    }
    WideRig g;  // another entry point is not the frame job
    superfx_set_widescreen(g.fx, 4, 0x00, 0x8000, FIRST, SECOND, 2);
    g.start(0x8005);
    EXPECT_EQ(g.fx->wide_captured, 0);
    // With the mode off the settings are not taken and no frame buffer is allocated.
    WideRig off;  // not in widescreen mode
    superfx_set_enhancement_mode(off.fx, SUPERFX_MODE_OFF);
    superfx_set_widescreen(off.fx, 4, 0x00, 0x8000, FIRST, SECOND, 2);
    EXPECT_EQ(off.fx->host.wide_extra, 0);
    EXPECT_EQ(off.fx->host.wide_back_colour, nullptr);
}

// The row is 2 + 797 + 1 = 800 pixels, the widest accepted. Raising the count to 288 after the
// capture would mean 576 + 797 + 1 = 1374, so the running job has to finish with the width it
// captured; mixing in the new count would write past the row.
TEST(SuperFxWidescreen, ColumnsChangedDuringTheJobStayInsideTheBuffers) {
    WideRig g;
    g.ram[FIRST] = 0;
    g.ram[SECOND] = 0x1D;  // 797: with one extra column each side the row is 800 wide
    g.ram[SECOND + 1] = 0x03;
    g.ram[COLOUR_WORD] = 0;
    superfx_set_widescreen(g.fx, 1, 0x00, 0x8000, FIRST, SECOND, 192);
    g.start(0x8000);
    ASSERT_EQ(g.fx->wide_width, 800);
    superfx_set_widescreen(g.fx, 288, 0x00, 0x8000, FIRST, SECOND, 192);
    ASSERT_TRUE(g.run(20000000));
    EXPECT_EQ(g.fx->wide_frame_ready, 1);
}

TEST(SuperFxWidescreen, ZeroWordsClearRamOfTheReRenderOnly) {
    WideRig g;  // 64 KiB of work RAM: $FFFF is its last byte
    // The word at $FFFF has only one byte inside RAM, so clearing two bytes there without a check
    // would write past the copy. The third address covers the last complete word.
    const uint16_t zero[8] = {COLOUR_WORD, 0xFFFF, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE};
    superfx_set_widescreen(g.fx, 4, 0x00, 0x8000, FIRST, SECOND, 2);
    superfx_set_widescreen_replay_zero_words(g.fx, zero, 3);
    EXPECT_EQ(g.fx->wide_zero_count, 3);
    g.ram[0xFFFE] = 0x12;
    g.start(0x8000);
    ASSERT_TRUE(g.run());
    superfx_latch_widescreen_frame(g.fx);
    const uint8_t* colour = nullptr;
    ASSERT_EQ(superfx_get_widescreen_frame(g.fx, &colour, nullptr, nullptr, nullptr), 1);
    // Clearing the colour word in the copy makes the re-render plot colour 0, which leaves the row
    // untouched. The live RAM still has its 5 and $12 afterwards.
    for (int x = 0; x < 29; x++) EXPECT_EQ(colour[x], 0) << "colour 0 is transparent; x " << x;
    EXPECT_EQ(g.ram[COLOUR_WORD], 5);
    EXPECT_EQ(g.ram[0xFFFE], 0x12);
    // A null list counts as empty whatever the number says, and 100 is limited to 8. The array has
    // exactly 8 entries, so the limit also keeps the read inside it.
    superfx_set_widescreen_replay_zero_words(g.fx, nullptr, 3);
    EXPECT_EQ(g.fx->wide_zero_count, 0);
    superfx_set_widescreen_replay_zero_words(g.fx, zero, 100);
    EXPECT_EQ(g.fx->wide_zero_count, 8);
}

// The row is 2 * 16 + 1 + 1 = 34 wide and passes the capture checks, so the failure comes from the
// run itself. The partial picture must not be marked ready, and the latch then has nothing to
// show.
TEST(SuperFxWidescreen, ReRenderThatNeverStopsIsReportedAndDropped) {
    WideRig g;
    // The first word doubles as the program's stop condition: 0 for the live job, 0 + extra for
    // the re-render, which therefore spins until its guard.
    g.put(0, stop_if_zero_program());
    g.ram[0x10] = 0;
    g.ram[SECOND] = 1;
    superfx_set_widescreen(g.fx, 16, 0x00, 0x8000, 0x0010, SECOND, 2);
    g.start(0x8000);
    ASSERT_EQ(g.fx->wide_captured, 1);
    // Capturing covers the run alone, because the re-render and its message happen when the live
    // job stops.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(g.run());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[superfx] widescreen replay exceeded guard\n"), std::string::npos) << err;
    EXPECT_EQ(g.fx->wide_frame_ready, 0);
    superfx_latch_widescreen_frame(g.fx);
    EXPECT_EQ(superfx_get_widescreen_frame(g.fx, nullptr, nullptr, nullptr, nullptr), 0);
}

// Reset separates what game code installed from the state of the chip. Hooks, mode, buffers,
// column count and the ROM and RAM pointers stay, while the frame job's entry, line count and word
// offset go back to 0 along with registers, counters and clock.
TEST(SuperFxReset, KeepsGameCodeSettingsAndClearsTheChip) {
    WideRig g;
    HookLog log;
    ASSERT_EQ(superfx_set_pc_hook(g.fx, 0x8000, record_hook, &log), 1);
    superfx_set_widescreen(g.fx, 4, 0x00, 0x8000, FIRST, SECOND, 2);
    // Comparing the pointer shows that the frame buffer was kept and not freed and allocated
    // again.
    uint8_t* back = g.fx->host.wide_back_colour;
    g.io(0x3038, 0x44);
    g.start(0x8000);
    g.run(500);
    superfx_reset(g.fx);
    EXPECT_EQ(g.fx->host.hook_count, 1);
    EXPECT_EQ(g.fx->host.hooks[0].pc, 0x8000u);
    EXPECT_EQ(superfx_get_enhancement_mode(g.fx), SUPERFX_MODE_WIDESCREEN);
    EXPECT_EQ(g.fx->host.wide_back_colour, back);
    EXPECT_EQ(g.fx->host.wide_extra, 4);
    EXPECT_EQ(g.fx->wide_start_pc, 0);
    EXPECT_EQ(g.fx->wide_lines, 0);
    EXPECT_EQ(g.fx->wide_first_offset, 0);
    EXPECT_EQ(g.fx->host.rom, g.rom.data());
    EXPECT_EQ(g.fx->host.ram, g.ram.data());
    EXPECT_EQ(g.fx->scbr, 0);
    EXPECT_EQ(g.fx->instruction_count, 0u);
    EXPECT_EQ(g.fx->last_sync_time, 0u);
    EXPECT_EQ(g.fx->vcr, 4);
    EXPECT_EQ(g.fx->pipeline, NOP);
    EXPECT_EQ(g.fx->pixel_cache[0].offset, 0xFFFF);
    EXPECT_EQ(g.fx->fetch_address, SUPERFX_FETCH_NONE);
    EXPECT_FALSE(superfx_is_running(g.fx));
}

}  // namespace
