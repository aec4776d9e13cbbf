// Guards the compiled-call bookkeeping against unwinding the wrong number of native frames,
// losing tail-call and interrupt context, charging DRAM refresh wrongly, and a watchdog that
// fires at the wrong time or leaves the next frame broken.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/rtl_services.h"
#include "platform/platform_time.h"
#include "runtime/common_cpu_info.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"

namespace {

// Drives the compiled-call stack by hand: a test sets S and the return-frame size on g_cpu, pushes
// a name, then asks how many native frames a return to a given S has to leave. It works on
// process-wide state (g_cpu, the entry arrays, the armed tail-call context, interrupt depth,
// refresh marks, the watchdog), so SetUp and TearDown start a new frame around each test.
// WatchdogFrameStart is the common reset and also empties the call stack, so it has to come before
// a test's pushes. The endless-frame test lets the watchdog jump back to a setjmp in its own body.
class CallStackTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // The watchdog does not count on frame 0, so tests that leave the counter here need no
        // setjmp target.
        snes_frame_counter = 0;
        cpu_state_init(&g_cpu, g_ram);
        WatchdogFrameStart();
    }
    void TearDown() override {
        snes_frame_counter = 0;
        WatchdogFrameStart();
        // Has to follow WatchdogFrameStart, which switches the watchdog on again.
        g_watchdog_enabled = 0;
    }
    // VantrelStackPush records the entry's S and frame size from g_cpu, so both are set before the
    // call. Sizes 2 and 3 are kept; 0 stands for unknown.
    static void push(const char* name, uint16_t s, uint8_t return_frame = 0) {
        g_cpu.sp = s;
        g_cpu.return_frame = return_frame;
        VantrelStackPush(name);
    }
    // Takes over the stream: the rewind moves from writing to reading, and the stream is closed on
    // return, so the caller must not touch it again.
    static std::string read_back(FILE* f) {
        std::rewind(f);
        std::string text;
        char buf[256];
        while (std::fgets(buf, sizeof buf, f)) text += buf;
        std::fclose(f);
        return text;
    }
};

TEST_F(CallStackTest, AncestorSkipCountsNativeFramesAndSkipsTailCalls) {
    push("f0", 0x01F0);
    push("f1", 0x01EC);
    push("f2", 0x01E8);
    cpu_tailcall_inherit_return_context(0x01E8, 2);
    uint16_t s = 0;
    ASSERT_TRUE(cpu_take_tailcall_return_context(&s, nullptr));  // f2 was reached by a tail call
    push("f3", 0x01E4);
    // f0 lies three entries below f3, but the tail-called f2 takes one off, giving 2. For f1,
    // which is directly below f2, nothing is taken off and the plain distance of 2 stands.
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x01F0), 2);
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x01EC), 2);
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x01E8), 1);
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x01E4), -1) << "the innermost entry is never a target";
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x01EE), -1);
    VantrelStackPop();
    VantrelStackPop();
    VantrelStackPop();
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x01F0), -1) << "one entry is too few to skip to";
}

// The key is the S left after the return has popped its frame: f0 gives 0x01F0 + 2 = 0x01F2, f1
// gives 0x01EC + 3 = 0x01EF and f2 gives 0x01E8 + 2 = 0x01EA. The answer is the distance from f3,
// so 3, 2 and 1.
TEST_F(CallStackTest, PostReturnSkipMatchesSPlusTheReturnFrame) {
    push("f0", 0x01F0, 2);
    push("f1", 0x01EC, 3);
    push("f2", 0x01E8, 2);
    push("f3", 0x01E4, 5);  // not a frame size: recorded as unknown
    EXPECT_EQ(g_cpu_entry_return_frame[3], 0);
    EXPECT_EQ(cpu_resolve_post_return_skip(0x01F2), 3);
    EXPECT_EQ(cpu_resolve_post_return_skip(0x01EF), 2);
    EXPECT_EQ(cpu_resolve_post_return_skip(0x01EA), 1);
    EXPECT_EQ(cpu_resolve_post_return_skip(0x01E4), -1);
    EXPECT_EQ(cpu_resolve_post_return_skip(0x01F0), -1) << "S alone is not S plus the frame";
}

TEST_F(CallStackTest, InterpretedAndInvalidatedEntriesAreNeverMatched) {
    push("f0", 0x01F0);
    g_cpu.sp = 0x01EC;
    VantrelStackPushInterpreter("interp@$008000");
    push("f2", 0x01E8);
    push("f3", 0x01E4);
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x01EC), -1);
    // The interpreter entry cannot be a target, yet it still counts as a frame on the way to f0:
    // f3, f2 and the interpreter make 3.
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x01F0), 3);
    // Taking the context without an S output marks the innermost entry's S unusable even when
    // no context was armed.
    uint8_t bytes = 0xAA;
    EXPECT_FALSE(cpu_take_tailcall_return_context(nullptr, &bytes));
    EXPECT_EQ(bytes, 0xAA);
    EXPECT_EQ(g_cpu_entry_s_valid[3], 0);
    // Popping f3 removes the entry marked unusable, and f0 is then two frames away instead of
    // three.
    VantrelStackPop();
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x01F0), 2);
}

TEST_F(CallStackTest, TailCallContextIsTakenOnceAndSurvivesSaveRestore) {
    push("caller", 0x01F0);
    cpu_tailcall_inherit_return_context(0x01E0, 3);
    CpuTailcallContext saved{};
    // The save has to come before the take, because taking disarms the context. The saved copy can
    // then arm it again later.
    cpu_tailcall_context_save(&saved);
    uint16_t s = 0;
    uint8_t bytes = 0;
    ASSERT_TRUE(cpu_take_tailcall_return_context(&s, &bytes));
    EXPECT_EQ(s, 0x01E0);
    EXPECT_EQ(bytes, 3);
    EXPECT_EQ(g_cpu_entry_tailcall[0], 1);
    EXPECT_FALSE(cpu_take_tailcall_return_context(&s, &bytes)) << "disarmed once taken";
    // A null argument must be accepted. The real restore follows it, so the context taken below
    // comes from the saved copy.
    cpu_tailcall_context_restore(nullptr);
    cpu_tailcall_context_restore(&saved);
    bytes = 0;
    EXPECT_TRUE(cpu_take_tailcall_return_context(nullptr, &bytes));
    EXPECT_EQ(bytes, 3);
    cpu_tailcall_inherit_return_context(0x0100, 2);
    WatchdogFrameStart();
    EXPECT_FALSE(cpu_take_tailcall_return_context(&s, nullptr)) << "a new frame disarms it";
}

TEST_F(CallStackTest, StackCapDropsPushesAndEmptyPopsSayNone) {
    // One name more than the stack holds, so the last push finds it full.
    static char names[VANTREL_STACK_CAP + 1][8];
    for (int i = 0; i <= VANTREL_STACK_CAP; i++) {
        std::snprintf(names[i], sizeof names[i], "f%d", i);
        VantrelStackPush(names[i]);
    }
    EXPECT_EQ(g_vantrel_stack_top, VANTREL_STACK_CAP);
    // The last-function name follows even the dropped push, while the stack still ends at f63. A
    // pop therefore removes f63 and reports f62, the new innermost entry, rather than the name
    // pushed last.
    EXPECT_STREQ(g_last_vantrel_func, "f64");
    EXPECT_STREQ(VantrelStackPop(), "f62");
    // 63 entries are left after the first pop; 62 more pops leave just f0.
    for (int i = 0; i < VANTREL_STACK_CAP - 2; i++) VantrelStackPop();
    EXPECT_STREQ(g_last_vantrel_func, "f0");
    EXPECT_STREQ(VantrelStackPop(), "(none)");
    EXPECT_STREQ(VantrelStackPopYield(), "(none)");
    EXPECT_EQ(g_vantrel_stack_top, 0);
}

TEST_F(CallStackTest, DumpsNameEntriesInnermostFirst) {
    push("outer", 0x01F0, 3);
    push("inner", 0x01EC, 2);
    cpu_tailcall_inherit_return_context(0x01EC, 2);
    // Taking the context with no outputs marks inner as tail-called with an unusable S. Both dumps
    // below must still list it, and the frame array still prints its S and frame size.
    cpu_take_tailcall_return_context(nullptr, nullptr);
    ::testing::internal::CaptureStderr();
    // This dump numbers entries from the innermost, so inner is 0. The frame array below prints
    // the array index instead, so there inner is 1, and it flags the entry whose S equals the
    // argument.
    VantrelStackDump();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Vantrel call stack (2 deep):\n  [0] inner\n  [1] outer\n");

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    vantrel_dump_frame_array(f, 0x01F0);
    EXPECT_EQ(read_back(f),
              "    [ 1] entry_s=$01EC hrv=2 inner   <- innermost\n"
              "    [ 0] entry_s=$01F0 hrv=3 outer   <== MATCH\n");
}

TEST_F(CallStackTest, AbandonRestoresTheCallersStackAndAuditsSites) {
    g_cpu.sp = 0x0100;
    ::testing::internal::CaptureStderr();
    // The new S is the entry S plus the frame size: 0x01E0 + 3 = 0x01E3. It does not depend on the
    // S of 0x0100 set above.
    EXPECT_EQ(cpu_unresolved_abandon_balanced(&g_cpu, 0x00C123, 0x01E0, 3), 0u);
    EXPECT_EQ(g_cpu.sp, 0x01E3);
    cpu_unresolved_abandon_balanced(&g_cpu, 0x00C123, 0x01E0, 2);
    EXPECT_EQ(g_cpu.sp, 0x01E2);
    cpu_unresolved_abandon_balanced(&g_cpu, 0x01D000, 0x01D0, 1);
    EXPECT_EQ(g_cpu.sp, 0x01D0) << "a boolean where the frame size belongs restores the entry S";
    // A repeated site adds to its hit count but must not print another first-hit line, so four
    // calls at two sites give two such lines.
    cpu_unresolved_abandon_balanced(&g_cpu, 0x01D000, 0x01D0, 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    size_t first_hits = 0;
    for (size_t at = 0; (at = err.find("[unresolved-abandon] first hit", at)) != std::string::npos; at++)
        first_hits++;
    EXPECT_EQ(first_hits, 2u) << err;
    EXPECT_NE(err.find("[unresolved-abandon] first hit site=$00C123 frame=0 entry_s=$01E0 hrv=3"),
              std::string::npos);
    EXPECT_EQ(err.find("LEGACY"), err.rfind("LEGACY")) << "the legacy note prints once";

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // Each site keeps its newest frame size: the first goes from 3 to 2, and the size 1 given for
    // the second is stored as 0. The frame numbers are 0 because SetUp put the frame counter
    // there.
    CpuUnresolvedAbandonDumpJson(f);
    EXPECT_EQ(read_back(f),
              "  \"unresolved_abandons\": {\n    \"total_hits\": 4,\n    \"distinct_sites\": 2,\n"
              "    \"overflowed_hits\": 0,\n    \"sites\": [\n"
              "      {\"site\": \"0x00C123\", \"hits\": 2, \"first_frame\": 0, \"last_frame\": 0, "
              "\"last_hrv\": 2},\n"
              "      {\"site\": \"0x01D000\", \"hits\": 2, \"first_frame\": 0, \"last_frame\": 0, "
              "\"last_hrv\": 0}\n"
              "    ]\n  },\n");
}

TEST_F(CallStackTest, InterruptContextDepthNeverGoesNegative) {
    EXPECT_EQ(cpu_interrupt_context_leave(), 0);
    EXPECT_FALSE(cpu_interrupt_context_active());
    EXPECT_EQ(cpu_interrupt_context_enter(), 1);
    EXPECT_EQ(cpu_interrupt_context_enter(), 2);
    EXPECT_EQ(cpu_interrupt_context_leave(), 1);
    EXPECT_TRUE(cpu_interrupt_context_active());
    // One interrupt level is still open here, as after a frame that was cut off; the new frame
    // must clear it.
    WatchdogFrameStart();
    EXPECT_FALSE(cpu_interrupt_context_active());
}

TEST_F(CallStackTest, RefreshChargesFortyClocksPerWholeLine) {
    struct RefreshCase {
        const char* what;
        // State before the charge: clocks already run inside the current line, the clock value up
        // to which refresh was charged (0 means not started), and the clock now.
        uint64_t phase, charged, clock;
        uint64_t want_clock, want_phase;
    };
    // A line is 1364 clocks and costs 40. With phase 1000 and 400 new clocks the sum is 1400: one
    // line is charged and 36 carries over. The size limit counts the old phase too: 100 + 5588208
    // is 4097 lines, so nothing is charged and the phase restarts, while 5588307 is 4096 lines
    // plus 1363 and is charged in full.
    const RefreshCase cases[] = {
        {"two whole lines", 0, 10000, 12728, 12808, 0},
        {"one clock short of a line", 0, 10000, 11363, 11363, 1363},
        {"exactly one line", 0, 10000, 11364, 11404, 0},
        {"phase grows inside the line", 600, 10000, 10700, 10700, 1300},
        {"phase reaches the line's end", 600, 10000, 10764, 10804, 0},
        {"phase carries into the next line", 1000, 10000, 10400, 10440, 36},
        {"not started", 0, 0, 50000, 50000, 0},
        {"time went backwards", 7, 60000, 50000, 50000, 7},
        {"a jump too large to be execution", 100, 10000, 10000 + 5588208, 10000 + 5588208, 0},
        {"the largest jump still charged", 0, 10000, 10000 + 5588307, 10000 + 5588307 + 40 * 4096, 1363},
    };
    for (const RefreshCase& c : cases) {
        SCOPED_TRACE(c.what);
        snes_refresh_state_set(c.phase, c.charged);
        g_cpu.clock = c.clock;
        snes_refresh_charge();
        uint64_t phase = 0, charged = 0;
        snes_refresh_state_get(&phase, &charged);
        EXPECT_EQ(g_cpu.clock, c.want_clock);
        EXPECT_EQ(phase, c.want_phase);
        // The charged mark ends at the clock after the added 40s, so the charge itself is not
        // counted as run time by the next call.
        EXPECT_EQ(charged, c.want_clock);
        // The per-instruction form gives the same charge from the same state.
        snes_refresh_state_set(c.phase, c.charged);
        g_cpu.clock = c.clock;
        snes_refresh_charge_step();
        snes_refresh_state_get(&phase, &charged);
        EXPECT_EQ(g_cpu.clock, c.want_clock) << "per-instruction form";
        EXPECT_EQ(phase, c.want_phase) << "per-instruction form";
        EXPECT_EQ(charged, c.want_clock) << "per-instruction form";
    }
    snes_refresh_state_set(0, 1000);
    g_cpu.clock = 90000;
    // Without the exemption the 89000 clocks since the mark at 1000 would be charged as 65 lines.
    snes_refresh_exempt();
    snes_refresh_charge();
    EXPECT_EQ(g_cpu.clock, 90000u) << "time spent in the runtime's own work is not charged";
    snes_refresh_state_get(nullptr, nullptr);
}

TEST_F(CallStackTest, WatchdogStaysQuietOnTheFirstFrame) {
    g_cpu.clock = 0;
    // The mark is 1 rather than 0, since 0 would mean not started and nothing would be charged.
    // The clock below is then exactly one line on, and as it does not advance in the loop, 30000
    // checks add 40 only once.
    snes_refresh_state_set(0, 1);
    g_cpu.clock = 1 + 1364;
    for (int i = 0; i < 30000; i++) WatchdogCheck();
    EXPECT_EQ(g_watchdog_counter, 0);
    EXPECT_EQ(g_watchdog_tripped, 0);
    EXPECT_EQ(g_cpu.clock, 1u + 1364 + 40) << "the refresh charge still runs";
}

// A generated frame that never ends: plain functions, nothing with a destructor on the frames
// the watchdog's jump leaves. It also leaves behind what such a frame may hold when cut off.
[[noreturn]] void endless_generated_frame() {
    RtlApuLock();
    g_interp_apu_driving = 1;
    VantrelStackPush("stuck_loop");
    cpu_interrupt_context_enter();
    for (;;) {
        g_cpu.clock += 24;
        WatchdogCheck();
    }
}

void short_generated_frame() {
    VantrelStackPush("short_frame");
    for (int i = 0; i < 50000; i++) WatchdogCheck();
    VantrelStackPop();
}

// Regression: the limit was taken from a clock read as 1,000 ticks per second; it must be
// five seconds of the process's real processor time.
TEST_F(CallStackTest, WatchdogEndsAnEndlessFrameAfterFiveSecondsAndTheNextFrameRuns) {
    // Any frame but 0 will do; on frame 0 the watchdog would stay quiet and the loop would never
    // end.
    snes_frame_counter = 7;
    // The report prints this byte in decimal, so 0x14 shows up as the game mode 20 expected below.
    g_ram[0x0100] = 0x14;
    // Read before the frame starts, so that what the test counts holds all the watchdog counts.
    const uint64_t cpu_before = platform_process_cpu_ns();
    WatchdogFrameStart();
    const int32_t lock_depth = g_apu_lock_depth;
    ::testing::internal::CaptureStderr();
    // The first setjmp returns 0 and enters the loop; the watchdog's jump makes it return again
    // with a nonzero value, and control falls through to the next line. The setjmp has to be in
    // this function, which is still running when the jump comes. cpu_before and lock_depth stay
    // valid because nothing changes them after it.
    if (setjmp(g_watchdog_jmp) == 0) endless_generated_frame();
    const uint64_t spent = platform_process_cpu_ns() - cpu_before;
    const std::string report = ::testing::internal::GetCapturedStderr();

    EXPECT_GE(spent, 5000000000ull);
    // The upper bound leaves 1.5 seconds for the interval between checks and for writing the
    // report.
    EXPECT_LT(spent, 6500000000ull);
    EXPECT_EQ(report.rfind("\n=== WATCHDOG: Frame 7 exceeded 5.", 0), 0u) << report;
    EXPECT_NE(report.find("Game mode: 20 | WatchdogCheck calls:"), std::string::npos) << report;
    EXPECT_NE(report.find(
                  "Call stack (most recent first):\n  [0] stuck_loop\n\n=== stack-balance auditor: disabled"),
              std::string::npos)
        << report;
    EXPECT_EQ(g_watchdog_tripped, 1);
    EXPECT_EQ(g_watchdog_enabled, 0);
    EXPECT_EQ(g_apu_lock_depth, lock_depth + 1) << "the cut-off frame still holds its lock here";

    snes_frame_counter = 8;
    // The clean-up after a cut-off frame happens here, not at the trip: the lock is released and
    // the APU flag, call stack and interrupt depth are cleared.
    WatchdogFrameStart();
    EXPECT_EQ(g_apu_lock_depth, lock_depth);
    EXPECT_EQ(g_interp_apu_driving, 0);
    EXPECT_EQ(g_vantrel_stack_top, 0);
    EXPECT_FALSE(cpu_interrupt_context_active());
    EXPECT_EQ(g_watchdog_tripped, 0);
    EXPECT_EQ(g_watchdog_enabled, 1);

    volatile bool tripped_again = false;
    // Sets a new jump target. With the old one, a second trip would land back at the first setjmp
    // and run the checks above again.
    if (setjmp(g_watchdog_jmp) == 0) {
        short_generated_frame();
    } else {
        tripped_again = true;
    }
    EXPECT_FALSE(tripped_again);
    EXPECT_EQ(g_vantrel_stack_top, 0);
    snes_frame_counter = 9;
    // This frame start follows a frame that ended normally, so there is no leftover lock to
    // release and the depth must stay the same.
    WatchdogFrameStart();
    EXPECT_EQ(g_apu_lock_depth, lock_depth) << "nothing is released twice";
}

}  // namespace
