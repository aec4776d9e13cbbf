// Guards the compiled-code dispatch against running the wrong code or none: a wrong m/x
// variant, a missed or wrongly taken ROM-mirror retry, work-RAM code run after its bytes
// changed, a call that pushes the wrong return address, and transfers without compiled code
// that are skipped instead of interpreted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpu_bus_fixture.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"

namespace {

// What a compiled stub saw on entry: its own code number, plus the bank and return-frame size the
// dispatcher had set in the CPU state by then. The defaulted equality lets a test compare a whole
// call list at once.
struct EntryCall {
    uint32_t code;
    uint8_t pb;
    uint8_t return_frame;
    bool operator==(const EntryCall&) const = default;
};
// Stubs are plain functions with no context argument, so they log here. SetUp and
// `jump_went_to_interpreter` both clear it, so after that helper it holds the calls of that one
// jump.
std::vector<EntryCall> g_calls;

// Each `Code` makes a separate function, so the value returned through the dispatcher names the
// exact row and variant that ran. It pops nothing, so S afterwards shows only what the dispatcher
// itself did to the stack.
template <uint32_t Code>
uint32_t entry(CpuState* s) {
    g_calls.push_back({Code, s->pb, s->return_frame});
    return Code;
}

// Variant slots are indexed by m * 2 + x. With base 0x10, m=1 x=0 runs `entry<0x12>`.
#define ALL4(base) \
    { entry<base>, entry<base + 1>, entry<base + 2>, entry<base + 3> }

// Keep the rows in ascending `pc` order, since the lookup is a binary search. The last column is
// the number of inline argument bytes. No stub code is 0, because 0 is what a transfer returns
// when no compiled code ran.
const CpuDispatchEntry kTable[] = {
    {0x008000, ALL4(0x10), 0},
    {0x009000, {nullptr, nullptr, nullptr, entry<0x23>}, 0},  // compiled for m=1 x=1 only
    {0x00A000, ALL4(0x30), 2},                                // no row at $80:A000
    {0x00B000, ALL4(0x40), 0},
    {0x02C000, ALL4(0x50), 3},
    {0x7E2000, ALL4(0x60), 0},  // guarded
    {0x7E3000, ALL4(0x70), 0},  // no guard row
    {0x7EFFFE, ALL4(0x80), 0},  // guarded, its bytes wrap to $7E:0000
    {0x80B000, {nullptr, nullptr, nullptr, nullptr}, 0},
};

// 32-bit FNV-1a, written out here to check the dispatcher's digest against.
uint32_t fnv1a(const std::vector<uint8_t>& bytes) {
    // Offset basis first, then XOR before multiply for each byte, which is the 1a order. The
    // product is meant to wrap in 32 bits.
    uint32_t h = 0x811C9DC5u;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

// While these bytes are intact they only feed the digest, because the stub runs in their place.
// They are interpreted only after a test has changed one.
const std::vector<uint8_t> kRoutineAt2000 = {0xA9, 0x01, 0x8D, 0x42};
const std::vector<uint8_t> kRoutineAtFFFE = {0xEA, 0xEA, 0x60, 0x6B};  // $FFFE, $FFFF, $0000, $0001

// Address, byte count and expected digest. The digests are computed during start-up from the two
// vectors above, so this array must stay below them in the file.
CpuDispatchGuard kGuards[] = {
    {0x7E2000, 4, fnv1a(kRoutineAt2000)},
    {0x7EFFFE, 4, fnv1a(kRoutineAtFFFE)},
};

// Adds a small compiled program to the powered-on machine: the table, its guards, and the guarded
// bytes planted in work RAM so that both guards match at the start of each test.
class DispatchTest : public CpuBusTest {
   protected:
    void SetUp() override {
        // Must come first: the base clears work RAM and deselects any program, which would undo
        // everything set below.
        CpuBusTest::SetUp();
        load_cart(CART_LOROM, 0x40000, 0);
        cpu_select_program(kTable, sizeof kTable / sizeof kTable[0], kGuards,
                           sizeof kGuards / sizeof kGuards[0]);
        for (size_t i = 0; i < kRoutineAt2000.size(); i++) g_ram[0x2000 + i] = kRoutineAt2000[i];
        // The second guarded routine straddles the end of bank $7E, so its last two bytes go to
        // the start of the same bank and not to `g_ram[0x10000]`, which is $7F:0000.
        g_ram[0xFFFE] = kRoutineAtFFFE[0];
        g_ram[0xFFFF] = kRoutineAtFFFE[1];
        g_ram[0x0000] = kRoutineAtFFFE[2];
        g_ram[0x0001] = kRoutineAtFFFE[3];
        g_calls.clear();
        g_cpu.sp = 0x01F0;
        set_widths(1, 1);
    }
    // One instruction byte where the interpreter runs a fallback target: ROM through the
    // cartridge's copy, work RAM directly. The routines here return at once, so a fallback's
    // effects are only those of its return.
    void place(uint32_t pc24, uint8_t op) {
        // Writes the memory directly because a bus write to ROM is ignored. Work RAM is recognised
        // by banks $7E and $7F only, so a low-mirror address such as $00:1000 is not turned into a
        // `g_ram` index here.
        const uint8_t bank = static_cast<uint8_t>(pc24 >> 16);
        const uint16_t addr = static_cast<uint16_t>(pc24);
        uint8_t* p = bank == 0x7E || bank == 0x7F ? &g_ram[(bank - 0x7E) * 0x10000 + addr]
                                                  : cart_getRomPtr(machine->cart, bank, addr);
        ASSERT_NE(p, nullptr);
        *p = op;
    }
    // Sets the unpacked width flags that choose the variant; the packed `p` is left as it was.
    static void set_widths(uint8_t m, uint8_t x) {
        g_cpu.mf = m;
        g_cpu.xf = x;
    }
    // A running total that the fixture's reset does not clear, so tests compare it with an earlier
    // reading and not with a fixed number.
    static uint64_t hits() {
        uint64_t h = 0;
        cpu_dispatch_found_totals(&h, nullptr);
        return h;
    }
    static uint64_t misses() {
        uint64_t m = 0;
        cpu_dispatch_found_totals(nullptr, &m);
        return m;
    }
    // Runs a computed jump and says whether the interpreter got it (and nothing compiled ran).
    bool jump_went_to_interpreter(uint32_t target, uint16_t s_after = 0x01F3) {
        // Both counters are read before the jump, since the verdict rests on how far they move.
        const uint32_t tier0 = interp_tier_hit_count();
        const uint64_t miss0 = misses();
        g_calls.clear();
        const uint32_t code = cpu_dispatch_pc(&g_cpu, target, s_after);
        const bool interpreted = interp_tier_hit_count() == tier0 + 1;
        // The two counters must agree: an interpreted jump is exactly one miss, and a compiled one
        // adds none.
        EXPECT_EQ(misses(), miss0 + (interpreted ? 1 : 0));
        if (interpreted) {
            EXPECT_TRUE(g_calls.empty());
            EXPECT_EQ(code, 0u);
        }
        return interpreted;
    }
};

TEST_F(DispatchTest, JumpRunsTheVariantOfTheCurrentWidths) {
    for (uint8_t m = 0; m < 2; m++) {
        for (uint8_t x = 0; x < 2; x++) {
            set_widths(m, x);
            g_calls.clear();
            const uint64_t h0 = hits();
            g_cpu.return_frame = 3;
            // The top byte $FF of the target is ignored, so this finds the row at $00:8000. For
            // m=1 x=0 the result is 0x10 + 2 + 0 = 0x12. The frame size of 3 set just before must
            // reach the stub as 0, because a plain jump has no return frame.
            EXPECT_EQ(cpu_dispatch_pc(&g_cpu, 0xFF008000, 0x01F0), 0x10u + m * 2u + x)
                << "m=" << int(m) << " x=" << int(x);
            EXPECT_EQ(g_calls, (std::vector<EntryCall>{{0x10u + m * 2u + x, 0x00, 0}}));
            EXPECT_EQ(hits(), h0 + 1);
        }
    }
}

TEST_F(DispatchTest, MissingVariantRunsTheInterpreterEvenWhenOthersExist) {
    set_widths(1, 0);
    place(0x009000, 0x60);  // RTS
    EXPECT_TRUE(jump_went_to_interpreter(0x009000, 0x01F5));
    // S was 0x01F0 and the RTS popped two bytes, giving 0x01F2. The `s_after` of 0x01F5 differs on
    // purpose, so using it by mistake would show.
    EXPECT_EQ(g_cpu.sp, 0x01F2) << "a routine that completed leaves S as its RTS left it";
    set_widths(1, 1);
    EXPECT_FALSE(jump_went_to_interpreter(0x009000));
    EXPECT_EQ(g_calls.back().code, 0x23u);
}

// Covers both ways into the retry: no row at the target, and a row whose slot for the current
// widths is null. Jumping to $80:A000 with m=0 x=1 runs 0x30 + 1 = 0x31 from the $00:A000 row, yet
// the stub must see bank $80.
TEST_F(DispatchTest, RomMirrorRetry) {
    struct MirrorCase {
        const char* what;
        uint32_t target;
        uint8_t m, x;
        int32_t code;  // -1: the interpreter runs it
    };
    const MirrorCase cases[] = {
        {"no row at $80:A000, row at $00:A000", 0x80A000, 0, 1, 0x31},
        {"row at $80:B000 lacks the variant; $00:B000 has it", 0x80B000, 1, 0, 0x42},
        {"the mirror row lacks the variant too", 0x809000, 0, 0, -1},
        {"banks $C0-$FF have no mirror half", 0xC0A000, 0, 0, -1},
        {"below $8000 is not ROM", 0x80A000 - 0x3000, 0, 0, -1},
    };
    for (const MirrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Set afresh for each case, because the variant under test depends on it.
        set_widths(c.m, c.x);
        const bool interpreted = jump_went_to_interpreter(c.target);
        EXPECT_EQ(interpreted, c.code < 0);
        if (c.code >= 0) {
            ASSERT_EQ(g_calls.size(), 1u);
            EXPECT_EQ(g_calls[0].code, static_cast<uint32_t>(c.code));
            EXPECT_EQ(g_calls[0].pb, c.target >> 16) << "the code runs as the bank that was jumped to";
        }
    }
}

TEST_F(DispatchTest, WithoutACartridgeEveryRomAddressCountsAsMirrored) {
    // Whether a ROM bank has a mirror is decided from the cartridge, reached through this global.
    // Without it the retry is still allowed, so $80:A000 finds the $00:A000 row.
    g_snes = nullptr;
    set_widths(0, 0);
    EXPECT_FALSE(jump_went_to_interpreter(0x80A000));
    EXPECT_EQ(g_calls.back().code, 0x30u);
    // Put back before TearDown stops the machine. The checks above are EXPECTs, so a failed one
    // does not skip this line.
    g_snes = machine;
}

// Regression: a computed jump to a PC without any compiled row used to return straight to the
// compiled caller, skipping the routine; it must run in the interpreter.
TEST_F(DispatchTest, JumpWithoutAnyRowRunsTheInterpreter) {
    place(0x05C123, 0x60);  // RTS
    place(0x7E4000, 0x60);
    EXPECT_TRUE(jump_went_to_interpreter(0x05C123, 0x01F7));
    EXPECT_EQ(g_cpu.sp, 0x01F2);
    EXPECT_EQ(g_cpu.pb, 0x05);
    EXPECT_TRUE(jump_went_to_interpreter(0x7E4000));
}

TEST_F(DispatchTest, GuardedWorkRamEntryRunsOnlyWhileItsBytesMatch) {
    set_widths(0, 0);
    // Cleared so that the digest's last byte, 0x42, is recognisable as the new bus value.
    g_cpu.open_bus = 0;
    EXPECT_FALSE(jump_went_to_interpreter(0x7E2000));
    EXPECT_EQ(g_calls.back().code, 0x60u);
    EXPECT_EQ(g_cpu.open_bus, kRoutineAt2000.back()) << "the digest reads the bytes over the bus";

    g_ram[0x2000] = 0x60;  // RTS: the interpreter runs the changed bytes
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(jump_went_to_interpreter(0x7E2000));
    const std::string report = ::testing::internal::GetCapturedStderr();
    // `rfind` with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(report.rfind("[ram-guard] $7E2000 live WRAM bytes no longer match the zorazeiled snapshot", 0),
              0u)
        << report;
    char expected[64];
    std::snprintf(expected, sizeof expected, "expected FNV %08X, got", kGuards[0].fnv);
    EXPECT_NE(report.find(expected), std::string::npos) << report;
    EXPECT_FALSE(cpu_dispatch_has_entry(&g_cpu, 0x7E2000));

    // A refusal is not remembered: the digest is taken again on the next jump.
    g_ram[0x2000] = kRoutineAt2000[0];
    EXPECT_FALSE(jump_went_to_interpreter(0x7E2000)) << "the same bytes again make the entry usable again";

    // The digest wraps inside bank $7E: a change at $7E:0001 counts, one at $7F:0000 does not.
    EXPECT_FALSE(jump_went_to_interpreter(0x7EFFFE));
    // This is $7F:0000, the byte a digest running straight on past $7E:FFFF would read by mistake.
    g_ram[0x10000] = 0x77;
    EXPECT_FALSE(jump_went_to_interpreter(0x7EFFFE));
    // The changed byte follows the RTS at $7E:0000, so the fallback returns before reaching it.
    g_ram[0x0001] = 0x00;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(jump_went_to_interpreter(0x7EFFFE));
    ::testing::internal::GetCapturedStderr();
}

TEST_F(DispatchTest, RefusalsWithoutAGuardRowAreReportedOnPowersOfTwo) {
    std::vector<bool> printed;
    place(0x7E3000, 0x60);  // RTS
    for (int i = 1; i <= 9; i++) {
        // Without this, nine runs would raise S by 18, from 0x01F0 to 0x0202, out of the stack
        // page.
        g_cpu.sp = 0x01F0;  // each RTS pops two bytes
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(jump_went_to_interpreter(0x7E3000));
        const std::string out = ::testing::internal::GetCapturedStderr();
        printed.push_back(!out.empty());
        if (i == 4) {
            EXPECT_EQ(out,
                      "[ram-guard] $7E3000 has an AOT body but no guard record; refusing to bounce, running "
                      "interpreter floor [x4]\n");
        }
    }
    // True at indexes 0, 1, 3 and 7, which are refusals 1, 2, 4 and 8. This needs the count for
    // $7E:3000 to start at zero.
    EXPECT_EQ(printed, (std::vector<bool>{true, true, false, true, false, false, false, true, false}));
}

TEST_F(DispatchTest, CallPushesTheReturnAddressThenEntersWithAFrameOfTwo) {
    g_ram[0x01F0] = g_ram[0x01EF] = 0;
    const uint64_t h0 = hits();
    // The pushed word is site + 2, here 0x1236, the last byte of a three-byte call; RTS adds the
    // final 1. The stub pops nothing, so S stays two lower at 0x01EE.
    EXPECT_EQ(cpu_dispatch_call_pc(&g_cpu, 0x008000, 0x001234), 0x13u);
    EXPECT_EQ(g_ram[0x01F0], 0x12) << "high byte first, at S";
    EXPECT_EQ(g_ram[0x01EF], 0x36);
    EXPECT_EQ(g_cpu.sp, 0x01EE);
    EXPECT_EQ(g_calls.back().return_frame, 2);
    EXPECT_EQ(hits(), h0 + 1);

    g_cpu.sp = 0x01F0;
    EXPECT_EQ(cpu_dispatch_call_pc(&g_cpu, 0x80A000, 0x00FFFF), 0x33u) << "calls take the mirror too";
    EXPECT_EQ(g_ram[0x01F0], 0x00);
    EXPECT_EQ(g_ram[0x01EF], 0x01) << "site + 2 wraps in 16 bits";

    const uint32_t tier0 = interp_tier_hit_count();
    const uint64_t miss0 = misses();
    g_cpu.sp = 0x01F0;
    g_calls.clear();
    place(0x03D000, 0x60);  // RTS
    EXPECT_EQ(cpu_dispatch_call_pc(&g_cpu, 0x03D000, 0x008000), 0u);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(interp_tier_hit_count(), tier0 + 1);
    EXPECT_EQ(misses(), miss0 + 1);
    // The call took S from 0x01F0 to 0x01EE, and the RTS brought it back.
    EXPECT_EQ(g_cpu.sp, 0x01F0) << "the interpreted RTS pops the pushed return address";
}

TEST_F(DispatchTest, PushedAndPairedTransfersCarryTheGivenFrameSize) {
    EXPECT_EQ(cpu_dispatch_call_pc_pushed(&g_cpu, 0x02C000, 0x001000, 3, nullptr), 0x53u);
    EXPECT_EQ(g_calls.back().return_frame, 3);
    EXPECT_EQ(g_cpu.sp, 0x01F0) << "the caller pushed the frame";

    const uint32_t tier0 = interp_tier_hit_count();
    // Three below 0x01F0, as if the caller had already pushed a long return address.
    g_cpu.sp = 0x01ED;
    place(0x03D000, 0x6B);  // RTL pops the three pushed bytes
    EXPECT_EQ(cpu_dispatch_call_pc_pushed(&g_cpu, 0x03D000, 0x001000, 3, nullptr), 0u);
    EXPECT_EQ(interp_tier_hit_count(), tier0 + 1);
    EXPECT_EQ(g_cpu.sp, 0x01F0);

    EXPECT_EQ(cpu_dispatch_pc_paired(&g_cpu, 0x008000, 2), 0x13u);
    EXPECT_EQ(g_calls.back().return_frame, 2);
    const uint64_t miss0 = misses();
    g_calls.clear();
    EXPECT_EQ(cpu_dispatch_pc_paired(&g_cpu, 0x03D000, 2), 0u);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(misses(), miss0 + 1);
    // `tier0` dates from before the RTL call, which accounts for the 1; the paired miss adds
    // nothing.
    EXPECT_EQ(interp_tier_hit_count(), tier0 + 1) << "the bridge runs paired misses itself";
}

TEST_F(DispatchTest, EntryQueries) {
    set_widths(1, 0);
    EXPECT_TRUE(cpu_dispatch_has_entry(&g_cpu, 0x008000));
    EXPECT_FALSE(cpu_dispatch_has_entry(&g_cpu, 0x009000));
    EXPECT_TRUE(cpu_dispatch_has_entry(&g_cpu, 0x80A000));
    EXPECT_FALSE(cpu_dispatch_has_entry(&g_cpu, 0x03D000));

    EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x02C000), 3);
    // $80:A000 has no row of its own, so the 2 comes from $00:A000. An address with no row at all
    // gives 0.
    EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x80A000), 2) << "from the mirror row";
    EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x03D000), 0);

    struct ReasonCase {
        uint32_t target;
        uint8_t variant;
        const char* reason;
    };
    // The variant is passed in, so the current widths play no part. Variant 7 is masked to 3, the
    // one slot $00:9000 has, while variant 2 finds the row but an empty slot.
    const ReasonCase cases[] = {
        {0x03D000, 0, "missing_entry"},
        {0xC0A000, 0, "missing_entry"},
        {0x009000, 2, "missing_exact_variant"},
        {0x009000, 7, "compiled_entry_available_check_policy"},  // variant & 3
        {0x80A000, 1, "compiled_entry_available_check_policy"},
        {0x7E3000, 0, "ram_guard_missing"},
        {0x7E2000, 0, "compiled_entry_available_check_policy"},
    };
    for (const ReasonCase& c : cases) {
        EXPECT_STREQ(cpu_dispatch_entry_reason(c.target, c.variant), c.reason) << std::hex << c.target;
    }
    g_ram[0x2000] ^= 0xFF;
    const uint8_t bus = g_cpu.open_bus;
    EXPECT_STREQ(cpu_dispatch_entry_reason(0x7E2000, 0), "ram_guard_mismatch");
    EXPECT_EQ(g_cpu.open_bus, bus) << "the diagnostic reads work RAM without touching the bus";
}

TEST_F(DispatchTest, ProgramSelection) {
    cpu_select_interpreted_program();
    EXPECT_FALSE(cpu_dispatch_has_entry(&g_cpu, 0x008000));
    EXPECT_TRUE(jump_went_to_interpreter(0x008000));
    cpu_select_program(nullptr, 0, nullptr, 0);
    EXPECT_FALSE(cpu_dispatch_has_entry(&g_cpu, 0x008000)) << "this build's own table is empty";
    // The row is looked up before the guard, so with no table the reason is a missing entry and
    // not a guard failure.
    EXPECT_STREQ(cpu_dispatch_entry_reason(0x7E2000, 0), "missing_entry");
    cpu_select_program(kTable, sizeof kTable / sizeof kTable[0], nullptr, 0);
    EXPECT_TRUE(cpu_dispatch_has_entry(&g_cpu, 0x008000));
    ::testing::internal::CaptureStderr();
    // The row exists but no guard vouches for its bytes. The refusal may print a report, hence the
    // capture.
    EXPECT_FALSE(cpu_dispatch_has_entry(&g_cpu, 0x7E2000))
        << "a program without guards runs no work-RAM code";
    ::testing::internal::GetCapturedStderr();
}

TEST_F(DispatchTest, BinarySearchFindsEveryRowOfALargeTable) {
    std::vector<CpuDispatchEntry> rows;
    for (uint32_t i = 0; i < 300; i++) {
        // A spacing of 3 keeps `pc + 1` and `pc - 1` off every row. The addresses end at $01:0381,
        // below $8000, so no mirror retry can hide a failed search. The remainder by 251 fits a
        // byte and differs between neighbours, so landing one row off shows.
        rows.push_back({0x010000 + 3 * i,
                        {entry<0x90>, entry<0x90>, entry<0x90>, entry<0x90>},
                        static_cast<uint8_t>(i % 251)});
    }
    cpu_select_program(rows.data(), static_cast<uint32_t>(rows.size()), nullptr, 0);
    for (uint32_t i = 0; i < rows.size(); i++) {
        const uint32_t pc = rows[i].pc;
        ASSERT_EQ(cpu_dispatch_inline_arg_bytes(pc), i % 251) << std::hex << pc;
        ASSERT_TRUE(cpu_dispatch_has_entry(&g_cpu, pc));
        ASSERT_FALSE(cpu_dispatch_has_entry(&g_cpu, pc + 1));
        ASSERT_FALSE(cpu_dispatch_has_entry(&g_cpu, pc - 1));
    }
}

TEST_F(DispatchTest, RomMappingCheck) {
    struct MapCase {
        uint32_t pc24, offset, length;
        bool matches;
    };
    // In LoROM each bank holds 32 KiB, so $01:8003 is offset 0x8000 + 3 = 0x8003, and $80:FFFE is
    // 0x7FFE through the mirror. Lengths 0 and 5 are refused, as is a range running past the
    // 0x40000-byte ROM.
    const MapCase cases[] = {
        {0x008000, 0x0000, 4, true},   {0x80FFFE, 0x7FFE, 2, true},   {0x018003, 0x8003, 1, true},
        {0x008000, 0x0001, 1, false},  {0x008000, 0x0000, 0, false},  {0x008000, 0x0000, 5, false},
        {0x07FFFF, 0x3FFFF, 2, false}, {0x008000, 0x40000, 1, false}, {0x7E8000, 0x0000, 1, false},
    };
    for (const MapCase& c : cases) {
        EXPECT_EQ(cpu_aot_rom_mapping_matches(c.pc24, c.offset, c.length), c.matches)
            << std::hex << c.pc24 << " offset " << c.offset << " length " << c.length;
    }
}

TEST_F(DispatchTest, DispatchLogIsSwitchedOff) {
    EXPECT_EQ(cpu_dispatch_log_count(), 0u);
    EXPECT_EQ(cpu_dispatch_log_at(0), nullptr);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // Even when disabled, the dump must write its member with the trailing comma, since it is a
    // fragment of a larger JSON object.
    CpuDispatchLogDumpJson(f);
    std::rewind(f);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(line,
                 "  \"dispatch_log\": {\"disabled\": true, \"total\": 0, \"shown\": 0, \"events\": []},\n");
}

}  // namespace
