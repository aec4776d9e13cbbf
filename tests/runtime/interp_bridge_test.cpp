// Guards the interpreter bridge against runs that end at the wrong return or never, bounces that
// skip the compiled callee's inline arguments or keep the APU flag set, bailed runs that leave
// the caller's stack unbalanced, word accesses taken outside the register window, rollback state
// that does not come back byte for byte, pre-opcode hooks that run twice or not at all, and tier
// entries that tell the compiled caller the wrong way to continue.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bridge_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- plain runs ----------------------------------------------------------------------------------

TEST_F(BridgeTest, PlainRunEndsAtTheReturnThatLeavesItsStackLevel) {
    // The run ends only when a return lifts S above exit_s. The JSR lowers S to exit_s - 2, so the
    // inner RTS brings it back to exactly exit_s and LDA follows. The outer RTS lifts S to exit_s
    // + 2 and stops the run.
    code(0x018000, {0x20, 0x10, 0x80,  // JSR $8010
                    0xA9, 0x42,        // LDA #$42
                    0x85, 0x20,        // STA $20
                    0x60});            // RTS: leaves the run
    code(0x018010, {0xE6, 0x21,        // INC $21
                    0x60});            // RTS back to exactly the exit level: the run goes on
    // RTS adds one to the address it pulls, so pushing $8FFF makes the run report $01:9000 as its
    // return target.
    push_return(0x8FFF);
    const uint16_t exit_s = g_cpu.sp;
    uint32_t first = 0, ret = 0;
    // The steps are counted as a difference because the counter carries over between runs. The six
    // are JSR, INC, RTS, LDA, STA and the RTS that leaves.
    const uint32_t steps0 = static_cast<uint32_t>(g_interp_bridge_steps);
    EXPECT_EQ(interp_bridge_run_ex2(&g_cpu, 0x018000, exit_s, &first, &ret, 0, 0, 0, 0, nullptr, 0, 0), 1u);
    EXPECT_EQ(g_ram[0x20], 0x42);
    EXPECT_EQ(g_ram[0x21], 1);
    EXPECT_EQ(first, 0x018010u) << "the PC after the first instruction";
    EXPECT_EQ(ret, 0x019000u);
    EXPECT_EQ(g_cpu.sp, exit_s + 2);
    EXPECT_EQ(g_cpu.pb, 0x01);
    EXPECT_EQ(static_cast<uint32_t>(g_interp_bridge_steps) - steps0, 6u);
    EXPECT_EQ(g_interp_apu_driving, 0) << "restored after the run";
    EXPECT_EQ(g_interp_wlog_pc24, 0u);
}

// ---- bounces into compiled code -----------------------------------------------------------------

struct BounceProbe {
    int driving;
    uint8_t frame;
    uint32_t wlog;
    int calls;
    uint32_t code;       // what the compiled callee returns
    uint16_t pop_extra;  // bytes it pops beyond its own return address
};
// A global, because the callee's signature has room only for the CpuState. The test fills in code
// and pop_extra before a run and reads the rest afterwards.
BounceProbe g_probe;

// Stands in for generated code. It records what the bridge set up at the moment of entry, then
// changes X and S as a real callee could. It moves S past the return address without reading it,
// so where execution goes on is decided by the bridge from the returned code and the new S.
uint32_t compiled_callee(CpuState* s) {
    g_probe.driving = g_interp_apu_driving;
    g_probe.frame = s->return_frame;
    g_probe.wlog = g_interp_wlog_pc24;
    g_probe.calls++;
    s->x = 0x1234;
    s->sp = static_cast<uint16_t>(s->sp + 2 + g_probe.pop_extra);
    return g_probe.code;
}

// The trailing 2 matches the two inline bytes that follow the JSR in the test below. The
// kTailCaller table has 0 there, and its JSR has no inline bytes.
const CpuDispatchEntry kCallee[] = {
    {0x018200, {compiled_callee, compiled_callee, compiled_callee, compiled_callee}, 2},
};

// The JSR occupies $8100-$8102 and its arguments $8103-$8104, so the run must resume at $8105.
// Resuming at $8103 would execute the argument bytes as TAX and TYX and overwrite the X the callee
// left, which the check on X would show.
TEST_F(BridgeTest, BounceRunsTheCompiledCalleeAndResumesPastItsInlineArguments) {
    cpu_select_program(kCallee, 1, nullptr, 0);
    code(0x018100, {0x20, 0x00, 0x82,  // JSR $8200, compiled
                    0xAA, 0xBB,        // two inline argument bytes
                    0xA9, 0x42,        // LDA #$42
                    0x85, 0x20,        // STA $20
                    0x60});
    // With S at 0x1FF0, push_return gives the run an exit level of 0x1FEE and the JSR lowers S to
    // 0x1FEC. A callee popping two bytes returns to 0x1FEE, so code 1 continues. Popping two more
    // reaches 0x1FF0, above the exit level, so code 1 ends the run.
    struct Case {
        const char* what;
        uint32_t code;
        uint16_t pop_extra;
        bool resumed;
    } cases[] = {
        {"0: continue after the call", 0, 0, true},
        {"1 with S back at the run's level: continue", 1, 0, true},
        {"1 with S above the run's exit: the run ends", 1, 2, false},
        {"any other code ends an outermost run", 5, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        g_ram[0x20] = 0;
        // driving and wlog start at values the checks below reject, so a callee that never ran
        // cannot pass with leftovers from the previous case.
        g_probe = {-1, 0, 0xFFFFFFFF, 0, k.code, k.pop_extra};
        // S is put back for each case because the cases end at different stack levels.
        g_cpu.sp = 0x1FF0;
        push_return(0x8FFF);
        const uint64_t bounces0 = g_interp_bridge_bounces;
        EXPECT_EQ(interp_bridge_run(&g_cpu, 0x018100), 1u);
        EXPECT_EQ(g_probe.calls, 1);
        EXPECT_EQ(g_probe.driving, 0) << "the compiled callee drives the APU itself";
        EXPECT_EQ(g_probe.frame, 2) << "JSR pushed two bytes";
        EXPECT_EQ(g_probe.wlog, 0u);
        EXPECT_EQ(g_interp_bridge_bounces, bounces0 + 1);
        EXPECT_EQ(g_cpu.x, 0x1234) << "the callee's registers come back";
        EXPECT_EQ(g_ram[0x20], k.resumed ? 0x42 : 0x00);
    }
    InterpEdge e = {};
    bool found = false;
    // Searches from the newest edge backwards. The getter returns 0 for an index that has left the
    // ring, and older ones are gone too, so the search stops there.
    for (uint64_t i = interp_bridge_edge_total(); i-- > 0 && !found;) {
        if (!interp_bridge_edge_get(i, &e)) break;
        found = e.kind == INTERP_EDGE_AOT_CALL && e.from_pc == 0x018100 && e.to_pc == 0x018200;
    }
    EXPECT_TRUE(found) << "the bounce is on the edge ring";
}

// ---- step cap -----------------------------------------------------------------------------------

TEST_F(BridgeTest, BailedRunsLeaveTheCallersStackAsItExpects) {
    // BRA with offset -2 jumps to itself forever, so these runs can end only through the step cap.
    // The cap is lowered to 1000 to get there quickly.
    set_env("PELLORY_INTERP_STEP_CAP", "1000");
    code(0x019000, {0x80, 0xFE});  // BRA to itself

    push_return(0x7FFF);
    // Taken after the push, so s0 + 2 is the level a normal return would have left. The compiled
    // caller goes on as if the call had returned, and would drift by two bytes if the bail skipped
    // the pop.
    const uint16_t s0 = g_cpu.sp;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(interp_tier_run_call(&g_cpu, 0x019000, 0x018000), 0u);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_cpu.sp, s0 + 2) << "the call's own return address is popped";
    EXPECT_NE(err.find("[interp_cap] entry=$019000 last=$019000 op=$80"), std::string::npos) << err;
    EXPECT_NE(err.find("[diag] PC=$019000 op=$80"), std::string::npos) << err;
    const ResumeRingEntry bailed = last_resume();
    EXPECT_EQ(bailed.site, RESUME_SITE_STEP_CAP);
    EXPECT_EQ(bailed.to_pc, 0x019000u);

    // S starts at 0x1F00 while the caller's level is passed as 0x1F40. The two are far apart so
    // that the result must come from the argument and not from popping two bytes off the current
    // S.
    g_cpu.sp = 0x1F00;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(interp_tier_dispatch_popped_return(&g_cpu, 0x019000, 0x018000, 0x1F40), 0u);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_cpu.sp, 0x1F40) << "S as the caller had it before popping";
    // This depends on the first bail above having already reported $019000. Swapping the two runs
    // would move the message to the other capture.
    EXPECT_EQ(err.find("[diag]"), std::string::npos) << "the same PC is reported once";

    // Read just before the interrupt run, since the tier runs above add resume events of their
    // own.
    const uint64_t events = interp_bridge_resume_total();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(interp_bridge_run_interrupt(&g_cpu, 0x019000), 0u);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(interp_bridge_resume_total(), events) << "an interrupt run that bails moves no resume PC";
}

// ---- bus callbacks ------------------------------------------------------------------------------

TEST_F(BridgeTest, WordAccessesAreTakenOnlyInsideTheRegisterWindow) {
    struct Case {
        const char* what;
        uint32_t low, high;
        // descending reaches only the write callback, as the read callback takes no order. handled
        // is the expected return value; false means the word was not taken and the access has to
        // be made as two single bytes.
        bool write, descending, handled;
    } cases[] = {
        {"APU port, bank $00", 0x002140, 0x002141, false, false, true},
        {"APU port, bank $80", 0x802140, 0x802141, false, false, true},
        {"same offset in bank $7E is work RAM", 0x7E2140, 0x7E2141, false, false, false},
        {"bank $40 is no system bank", 0x402140, 0x402141, false, false, false},
        {"$5FFF lies past the window", 0x005FFF, 0x006000, false, false, false},
        {"the high byte is not the next address", 0x002140, 0x002143, false, false, false},
        {"multiplier, ascending", 0x004202, 0x004203, true, false, true},
        {"descending order goes byte by byte", 0x004202, 0x004203, true, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        uint16_t v = 0;
        // The value 0x1203 puts 0x03 in $4202 and 0x12 in $4203. Writing $4203 starts the
        // multiplication, so the order of the two bytes matters and a descending write must not be
        // merged into an ascending word.
        const bool got = k.write ? bridge_bus_write_word(&g_cpu, k.low, k.high, 0x1203, k.descending)
                                 : bridge_bus_read_word(&g_cpu, k.low, k.high, &v);
        EXPECT_EQ(got, k.handled);
    }
}

// Reads a little-endian 64-bit field by starting at its highest byte. The bytes 0x88, 0x13
// followed by zeros give 0x1388, which is 5,000.
uint64_t rb_u64(const uint8_t* rb, int offset) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | rb[offset + i];
    return v;
}

// The counters are internal to the bridge, so the test reads them through the rollback block. It
// patches a freshly saved block instead of building one, because a load ignores a block whose
// magic does not match.
TEST_F(BridgeTest, PortWordReadFlushesApuTimeAndFillsTwoCacheEntries) {
    interp_bridge_reset_dynamic_cache();
    uint8_t rb[INTERP_BRIDGE_RB_STATE_SIZE];
    interp_bridge_rb_state_save(rb);
    rb[8] = 0x88;  // 5,000 master clocks pending for the APU
    rb[9] = 0x13;
    interp_bridge_rb_state_load(rb);
    uint16_t v = 0;
    ASSERT_TRUE(bridge_bus_read_word(&g_cpu, 0x002140, 0x002141, &v));
    interp_bridge_rb_state_save(rb);
    EXPECT_EQ(rb_u64(rb, 8), 0u) << "pending time went to the APU";
    // The word counts as one read although it covers two ports, while the cache counts per byte
    // and so goes up by two.
    EXPECT_EQ(rb_u64(rb, 24), 1u) << "one continuous read";
    EXPECT_EQ(rb_u64(rb, 32), 2u) << "two new values in the cache";
    // With no time pending the ports cannot have moved on, so the second read returns the same
    // bytes and the count of new values must stay at 2.
    ASSERT_TRUE(bridge_bus_read_word(&g_cpu, 0x002140, 0x002141, &v));
    interp_bridge_rb_state_save(rb);
    EXPECT_EQ(rb_u64(rb, 32), 2u) << "the same values again are no progress";
}

// ---- the quiescence history's PC index ----------------------------------------------------------

// The index must name exactly the slots a full scan finds, in a history whose PCs share buckets
// and whose slots are overwritten, emptied and cleared: a stale or missing bit would make an
// until-quiescent run stop early or never.
TEST(BridgePcIndexTest, FindsExactlyTheSlotsAFullScanFinds) {
    // Runs the index beside a plain array of 64 slots that gets the same changes, then compares
    // the two for all the PCs after each step.
    BridgePcIndex index;
    interp_bridge_pc_index_clear(&index);
    // PCs that fall in few buckets, and some that do not.
    std::vector<uint32_t> pcs;
    // Collects twelve PCs that share the bucket of $8000, so a lookup by bucket alone would return
    // slots holding a different PC.
    for (uint32_t pc = 0x008000; pcs.size() < 12; pc++)
        if (interp_bridge_pc_bucket(pc) == interp_bridge_pc_bucket(0x008000)) pcs.push_back(pc);
    for (uint32_t pc : {0x7E0000u, 0xC084B2u, 0x000000u, 0xFFFFFFu}) pcs.push_back(pc);
    std::vector<uint32_t> slots(64, BridgePcIndex::EMPTY);
    uint32_t lcg = 12345;
    int mismatches = 0, nonempty = 0;
    for (int step = 0; step < 20000; step++) {
        // A fixed seed makes each run of the test identical. The slot and the choice come from
        // higher bits, since the low bits of such a generator repeat after a short cycle.
        lcg = lcg * 1103515245u + 12345u;
        const uint32_t slot = (lcg >> 8) % 64;
        // There are 16 PCs and the choice runs from 0 to 17, so 16 and 17 empty the slot: about
        // one step in nine.
        const uint32_t choice = (lcg >> 20) % (pcs.size() + 2);
        const uint32_t pc = choice < pcs.size() ? pcs[choice] : BridgePcIndex::EMPTY;
        // The index and the array have to be cleared together, before the set below, or they would
        // disagree from then on.
        if (step % 5000 == 4999) {
            interp_bridge_pc_index_clear(&index);
            slots.assign(64, BridgePcIndex::EMPTY);
        }
        // The call is not told what the slot held before, so the index itself must find the old PC
        // and drop its bit when a slot is overwritten.
        interp_bridge_pc_index_set(&index, slot, pc);
        slots[slot] = pc;
        for (const uint32_t want : pcs) {
            uint64_t scan = 0;
            // Bit i stands for slot i. The cast comes before the shift because slots 32 to 63 need
            // a 64-bit operand.
            for (int i = 0; i < 64; i++) scan |= static_cast<uint64_t>(slots[i] == want) << i;
            const uint64_t found = interp_bridge_pc_index_find(&index, want);
            // mismatches counts each difference, but only the first is printed, as one bad bit can
            // cause thousands of later ones.
            if (found != scan && mismatches++ == 0)
                ADD_FAILURE() << "step " << step << " pc " << std::hex << want << ": index " << found
                              << ", scan " << scan;
            // Counts lookups that had something to find. Without it, an index and an array that
            // both stayed empty would pass.
            nonempty += scan != 0;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(nonempty, 10000) << "the history held the PCs looked for";
}

// ---- rollback state -----------------------------------------------------------------------------

TEST_F(BridgeTest, RollbackStateComesBackByteForByte) {
    interp_bridge_set_lle_resume_pc(0x123456);
    interp_bridge_set_master_deadline(777777);
    bridge_bus_write(&g_cpu, 0x7E0100, 1);
    bridge_bus_read(&g_cpu, 0x000010);
    uint8_t a[INTERP_BRIDGE_RB_STATE_SIZE], b[INTERP_BRIDGE_RB_STATE_SIZE];
    interp_bridge_rb_state_save(a);
    EXPECT_EQ(std::memcmp(a, "SRBI", 4), 0);
    EXPECT_EQ(interp_bridge_rb_state_size(), 584u);

    // Each value set before the save is changed here, so the load has something to undo in each of
    // them.
    interp_bridge_set_lle_resume_pc(0x654321);
    interp_bridge_set_master_deadline(0);
    bridge_bus_write(&g_cpu, 0x7E0100, 2);
    bridge_bus_read(&g_cpu, 0x000011);
    // Taken after the setters, so that the difference below counts only what the load records.
    const uint64_t events = interp_bridge_resume_total();
    interp_bridge_rb_state_load(a);
    interp_bridge_rb_state_save(b);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x123456u);
    ASSERT_EQ(interp_bridge_resume_total(), events + 1);
    const ResumeRingEntry e = last_resume();
    EXPECT_EQ(e.site, RESUME_SITE_ROLLBACK);
    EXPECT_EQ(e.kind, RESUME_KIND_RESTORE);
    EXPECT_EQ(e.from_pc, 0x654321u);
    EXPECT_EQ(e.to_pc, 0x123456u);

    interp_bridge_rb_state_load(a);
    EXPECT_EQ(interp_bridge_resume_total(), events + 1) << "the same resume PC records nothing";

    uint8_t foreign[INTERP_BRIDGE_RB_STATE_SIZE];
    std::memcpy(foreign, a, sizeof a);
    // Byte 0 breaks the magic and byte 56 alters the contents. A save writes its own magic again,
    // so only byte 56 could reveal that the block had been accepted.
    foreign[0] = 'X';
    foreign[56] = 0x99;
    interp_bridge_rb_state_load(foreign);
    interp_bridge_rb_state_load(nullptr);
    interp_bridge_rb_state_save(b);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "another magic changes nothing";
}

// ---- pre-opcode hooks -----------------------------------------------------------------------------

int g_hook_calls = 0;
// Sends the run to $01:A010, which has no hook, so one run through $01:A000 calls this once.
void redirecting_hook(CpuState*, uint32_t) {
    g_hook_calls++;
    interp_bridge_pre_opcode_redirect(0x01A010);
}
void counting_hook(CpuState*, uint32_t) {
    g_hook_calls++;
}

TEST_F(BridgeTest, PreOpcodeHookRedirectsBeforeTheInstructionRuns) {
    code(0x01A000, {0x85, 0x31, 0x60});              // STA $31: skipped by the redirect; RTS
    code(0x01A010, {0xA9, 0x77, 0x85, 0x30, 0x60});  // LDA #$77; STA $30; RTS
    // If the skipped STA ran, $31 would hold 0x99. The first run leaves 0x77 in A, so the second
    // run, without a hook, stores 0x77 in $31.
    g_cpu.a = 0x99;
    // Hooks match on 23 bits: $81:A000 is $01:A000.
    ASSERT_EQ(interp_bridge_add_pre_opcode_hook(0x81A000, redirecting_hook), 1);
    ASSERT_EQ(interp_bridge_add_pre_opcode_hook(0x81A000, redirecting_hook), 1) << "already there";
    g_hook_calls = 0;
    push_return(0x7FFF);
    EXPECT_EQ(interp_bridge_run(&g_cpu, 0x01A000), 1u);
    EXPECT_EQ(g_hook_calls, 1) << "one entry for the pair";
    EXPECT_EQ(g_ram[0x30], 0x77);
    EXPECT_EQ(g_ram[0x31], 0x00);

    // The null hook clears the whole table whatever PC is passed; here the PC is 0, not the hooked
    // one.
    interp_bridge_set_pre_opcode_hook(0, nullptr);
    g_hook_calls = 0;
    push_return(0x7FFF);
    EXPECT_EQ(interp_bridge_run(&g_cpu, 0x01A000), 1u);
    EXPECT_EQ(g_hook_calls, 0) << "a null hook empties the table";
    EXPECT_EQ(g_ram[0x31], 0x77);
}

TEST_F(BridgeTest, PreOpcodeHookTableHoldsItsLimit) {
    for (uint32_t i = 0; i < INTERP_BRIDGE_PRE_OPCODE_HOOKS; i++)
        ASSERT_EQ(interp_bridge_add_pre_opcode_hook(0x020000 + i, counting_hook), 1) << i;
    EXPECT_EQ(interp_bridge_add_pre_opcode_hook(0x030000, counting_hook), 0);
    EXPECT_EQ(interp_bridge_add_pre_opcode_hook(0x030000, nullptr), 0);
    // $020005 is already in the table, so the new function takes over its entry and needs no free
    // one.
    interp_bridge_set_pre_opcode_hook(0x020005, redirecting_hook);  // replaces, no message
    ::testing::internal::CaptureStderr();
    interp_bridge_set_pre_opcode_hook(0x030000, counting_hook);
    // A second refusal with a different PC. The exact match below shows that only the first one is
    // reported; the text also contains the limit, so it changes with
    // INTERP_BRIDGE_PRE_OPCODE_HOOKS.
    interp_bridge_set_pre_opcode_hook(0x030001, counting_hook);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[interp_bridge] pre-opcode hook table full (192); pc=$030000 ignored\n");
}

// ---- history rings ------------------------------------------------------------------------------

TEST_F(BridgeTest, RingsKeepTheirNewestEntriesAndMergeRepeatedTransfers) {
    for (int i = 0; i < 1500; i++) resume_ring_note(RESUME_SITE_EXTERNAL, RESUME_KIND_SET, i, i + 1, 0x1FF0);
    // Indices count from the first event ever noted, so the test works back from the total. The
    // oldest entry held is the one written with i = 1500 - 1024 = 476, whose to_pc is 477.
    const uint64_t total = interp_bridge_resume_total();
    ResumeRingEntry e;
    EXPECT_EQ(interp_bridge_resume_get(total - 1025, &e), 0) << "left the ring";
    ASSERT_EQ(interp_bridge_resume_get(total - 1024, &e), 1);
    EXPECT_EQ(e.to_pc, 1500u - 1024 + 1);
    EXPECT_EQ(interp_bridge_resume_get(total, &e), 0) << "not written yet";
    EXPECT_EQ(interp_bridge_resume_get(total - 1, nullptr), 0);
    EXPECT_EQ(interp_bridge_resume_capacity(), 1024u);

    // DEX runs 10,001 times and the last one makes X zero, so BNE falls through once and is taken
    // 10,000 times. The 0xFD offset is -3 from $B006, which leads back to $B003.
    code(0x01B000, {0xA2, 0x11, 0x27,  // LDX #10001
                    0xCA,              // DEX
                    0xD0, 0xFD,        // BNE back: taken 10,000 times
                    0x60});
    push_return(0x7FFF);
    ASSERT_EQ(interp_bridge_run(&g_cpu, 0x01B000), 1u);
    int entries = 0;
    uint32_t count = 0;
    const uint64_t edges = interp_bridge_edge_total();
    // Sixteen edges are enough because the loop's repeats merge into one entry. Unmerged, they
    // would fill the window and entries would be 16. The comparison keeps the unsigned start from
    // wrapping below zero.
    for (uint64_t i = edges > 16 ? edges - 16 : 0; i < edges; i++) {
        InterpEdge g;
        ASSERT_EQ(interp_bridge_edge_get(i, &g), 1);
        if (g.from_pc == 0x01B004 && g.to_pc == 0x01B003) {
            entries++;
            count = g.count;
            EXPECT_EQ(g.kind, INTERP_EDGE_BRANCH);
            EXPECT_EQ(g.opcode, 0xD0);
        }
    }
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(count, 10000u);

    // Tests both sides of each table's end: the last known value has a name and the next one gives
    // "?". A value added to one of these enums moves its limit.
    struct Name {
        int value;
        const char* (*fn)(int);
        const char* name;
    } names[] = {
        {0, interp_bridge_edge_kind_name, "?"},           {1, interp_bridge_edge_kind_name, "branch"},
        {8, interp_bridge_edge_kind_name, "entry"},       {9, interp_bridge_edge_kind_name, "?"},
        {15, interp_bridge_resume_site_name, "rollback"}, {16, interp_bridge_resume_site_name, "?"},
        {3, interp_bridge_resume_kind_name, "restore"},   {4, interp_bridge_resume_kind_name, "?"},
    };
    for (const Name& n : names) EXPECT_STREQ(n.fn(n.value), n.name) << n.value;

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    interp_bridge_dump_recent_steps(0, f);
    // The dump leaves the file position at the end, so nothing could be read without going back
    // first.
    std::rewind(f);
    char line[160];
    int lines = 0;
    std::string header;
    // Lines are counted by fgets calls, so a dump line must fit in 159 characters or it would
    // count twice.
    while (std::fgets(line, sizeof line, f)) {
        if (lines++ == 0) header = line;
    }
    std::fclose(f);
    const uint64_t steps = interp_bridge_recent_step_total();
    // The loop above executes 20,004 instructions, more than the 8192 the ring holds, so this also
    // covers a ring that has wrapped.
    const int held = static_cast<int>(steps < 8192 ? steps : 8192);
    EXPECT_EQ(header, "[interp_recent] last " + std::to_string(held) + " interp steps (of " +
                          std::to_string(steps) + " total):\n");
    EXPECT_EQ(lines, held + 1) << "n = 0 prints everything the ring holds";
}

// ---- tier entries -------------------------------------------------------------------------------

TEST_F(BridgeTest, BalancedFallbackReportsHowManyCompiledFramesToLeave) {
    code(0x01C000, {0x60});  // RTS
    g_cpu.sp = 0x1F00;
    push_return(0x8000);
    const uint32_t hits = interp_tier_hit_count();
    // The push lowers S to 0x1EFE, which is passed as the exit level together with a frame size of
    // 2. The RTS ends at 0x1F00, exactly where the caller expects S, so there are no frames to
    // leave and the result is 0.
    EXPECT_EQ(interp_tier_dispatch_balanced(&g_cpu, 0x01C000, 0x01BFF0, g_cpu.sp, 2, 0), 0u);
    EXPECT_EQ(g_cpu.sp, 0x1F00) << "exit S plus the two-byte frame";
    EXPECT_EQ(interp_tier_hit_count(), hits + 1);

    // Three compiled frames; the routine returns into the outermost one's caller.
    for (uint16_t s : {0x1F10, 0x1F08, 0x1F00}) {
        // S and return_frame are set before the push, which itself takes only a name. The
        // outermost frame goes in first, at the highest S.
        g_cpu.sp = s;
        g_cpu.return_frame = 2;
        VantrelStackPush("compiled");
    }
    code(0x01C010, {0xA2, 0x10, 0x1F,  // LDX #$1F10
                    0x9A,              // TXS
                    0x60});            // RTS to S = $1F12
    g_cpu.sp = 0x1F00;
    push_return(0x8000);
    // S ends at 0x1F12, which is 0x1F10 plus that frame's two bytes. This matches the outermost
    // frame, and the two pushed after it, at 0x1F08 and 0x1F00, give the result 2.
    EXPECT_EQ(interp_tier_dispatch_balanced(&g_cpu, 0x01C010, 0x01BFF0, g_cpu.sp, 2, 0), 2u);
    EXPECT_EQ(g_cpu.sp, 0x1F12);

    // Drops the three frames recorded above, so the lookup has nothing to match.
    g_vantrel_stack_top = 0;
    g_cpu.sp = 0x1F00;
    push_return(0x8000);
    EXPECT_EQ(interp_tier_dispatch_rewritten_return(&g_cpu, 0x01C000, 0x01BFF0), 1u)
        << "completed, and no compiled frame matches the new S";
}

TEST_F(BridgeTest, TailFallbackInsideAnInterruptHandlerStopsAtRti) {
    code(0x01C100, {0xA9, 0x55, 0x85, 0x30, 0x40});  // LDA #$55; STA $30; RTI
    code(0x01C200, {0x64, 0x30, 0x60});              // STZ $30; RTS: must not run
    g_cpu.sp = 0x1F00;
    // RTI in native mode pulls P, the PC and then PB, so they are stored in the reverse order,
    // from 0x1F00 down to 0x1EFD. The return address is $01:C200, and going on there would clear
    // $30 and fail the check for 0x55.
    const uint8_t frame[4] = {0x01, 0xC2, 0x00, 0x30};  // PB, PC high, PC low, P
    for (uint8_t b : frame) {
        g_ram[g_cpu.sp] = b;
        g_cpu.sp--;
    }
    const uint32_t hits = interp_tier_hit_count();
    // The enter and leave calls must enclose the dispatch: it is the interrupt context that makes
    // RTI the end of this run.
    cpu_interrupt_context_enter();
    EXPECT_EQ(interp_tier_dispatch_tail(&g_cpu, 0x01C100, 0x01BFF0, g_cpu.sp, 2), 0u);
    cpu_interrupt_context_leave();
    EXPECT_EQ(g_ram[0x30], 0x55);
    EXPECT_EQ(g_cpu.sp, 0x1F00);
    EXPECT_EQ(g_cpu.mf, 1);
    EXPECT_EQ(g_cpu.xf, 1) << "P pulled by RTI";
    EXPECT_EQ(interp_tier_hit_count(), hits + 1);
}

uint32_t g_tail_code = 0;
uint32_t g_tail_hits = 0;
// Makes a tail jump from compiled code: it leaves the JSR's return address on the stack and passes
// the tier's code on unchanged, so the bounce that called it sees the unwind. Code and hit count
// are kept in globals because the bridge consumes the return value.
uint32_t compiled_tail_caller(CpuState* s) {
    const uint32_t hits = interp_tier_hit_count();
    g_tail_code = interp_tier_dispatch_tail(s, 0x01D200, 0x01D100, s->sp, 2);
    g_tail_hits = interp_tier_hit_count() - hits;
    return g_tail_code;
}

const CpuDispatchEntry kTailCaller[] = {
    {0x01D100, {compiled_tail_caller, compiled_tail_caller, compiled_tail_caller, compiled_tail_caller}, 0},
};

TEST_F(BridgeTest, TailFallbackUnderABounceUnwindsToTheRunThatOwnsIt) {
    cpu_select_program(kTailCaller, 1, nullptr, 0);
    code(0x01D000, {0x20, 0x00, 0xD1,  // JSR $D100: compiled, tail-jumps to $D200
                    0x64, 0x40,        // STZ $40: skipped, the unwind resumes at $D200
                    0x60});
    // The JSR's return address is still on the stack because the compiled caller never popped it.
    // PLX removes both bytes and S is back at the exit level, so the RTS ends the run. Without PLX
    // it would return to $D003 and STZ would wipe the 0x77.
    code(0x01D200, {0xA9, 0x77, 0x85, 0x40,  // LDA #$77; STA $40
                    0xFA,                    // PLX: drop the JSR's return address
                    0x60});                  // RTS out of the run
    g_ram[0x40] = 0;
    push_return(0x7FFF);
    const uint64_t events = interp_bridge_resume_total();
    EXPECT_EQ(interp_bridge_run(&g_cpu, 0x01D000), 1u);
    EXPECT_EQ(g_tail_code, INTERP_TIER_UNWIND);
    EXPECT_EQ(g_tail_hits, 0u) << "no interpreter run of its own";
    EXPECT_EQ(g_ram[0x40], 0x77);
    // One event arms the unwind inside the compiled callee, and one consumes it when the outer run
    // picks up the target. They are read back in that order.
    ASSERT_EQ(interp_bridge_resume_total(), events + 2);
    ResumeRingEntry arm, consume;
    interp_bridge_resume_get(events, &arm);
    interp_bridge_resume_get(events + 1, &consume);
    EXPECT_EQ(arm.kind, RESUME_KIND_UNWIND_ARM);
    EXPECT_EQ(arm.site, RESUME_SITE_YIELD_PRIMITIVE);
    EXPECT_EQ(arm.to_pc, 0x01D200u);
    EXPECT_EQ(consume.kind, RESUME_KIND_UNWIND_CONSUME);
    EXPECT_EQ(consume.from_pc, 0x01D000u);
    EXPECT_EQ(consume.to_pc, 0x01D200u);
    // An unwind left armed would affect a later bounce, so consuming it must also clear it.
    EXPECT_FALSE(interp_bridge_unwind_armed());
}

}  // namespace
