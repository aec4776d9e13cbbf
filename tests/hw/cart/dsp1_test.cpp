// Guards the DSP-1 firmware core against wrong ALU results and flags, jumps taken on the wrong
// condition, a broken host handshake, misread firmware dumps and snapshots that do not round-trip.
#include "hw/cart/dsp1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/snapshot_stream.h"
#include "hw/cart/cart.h"
#include "platform/platform_env.h"
#include "test_support.h"

namespace {

// ---- the uPD77C25's instruction encoding ----
// Operation: P select, ALU function, accumulator (0 A, 1 B), DP low change, DP high XOR mask,
// RP decrement, source, destination.
uint32_t OP(int psel, int fn, int acc, int dpl, int dphm, int rpdcr, int src, int dst) {
    // The top two bits stay 0, which marks an operation; RET, JP and LD set them to 1, 2 and 3. No
    // field is masked, so each argument must fit its width or it spills into the field above.
    // OP(1, F_ADD, 0, 0, 0, 0, S_TR, D_NON) gives $100000 | $050000 | $30 = $150030.
    return static_cast<uint32_t>(psel << 20 | fn << 16 | acc << 15 | dpl << 13 | dphm << 9 | rpdcr << 8 |
                                 src << 4 | dst);
}
uint32_t MOV(int src, int dst) {
    // ALU function 0 leaves the accumulators and flags to the move alone, and zero pointer fields
    // leave DP and RP unchanged.
    return OP(0, 0, 0, 0, 0, 0, src, dst);
}
uint32_t RET(uint32_t op) {
    // A return carries a full operation in its lower 22 bits, so op must come from OP or MOV,
    // whose top two bits are clear.
    return 1u << 22 | op;
}
uint32_t JP(int cond, int target) {
    // The condition takes 9 bits from bit 13 and the target 11 bits from bit 2, enough for 2048
    // program words. JP(0x0BE, 0) is $800000 | $17C000 = $97C000, the first word that the firmware
    // file tests use.
    return 2u << 22 | static_cast<uint32_t>(cond) << 13 | static_cast<uint32_t>(target) << 2;
}
uint32_t LD(uint16_t value, int dst) {
    // The 16-bit value sits just above the destination, whose code stays below bit 6. LD(0, D_A)
    // is $C00001.
    return 3u << 22 | static_cast<uint32_t>(value) << 6 | static_cast<uint32_t>(dst);
}

// Sources and destinations used below.
enum {
    // The values are the codes placed in the 4-bit source field, so they cannot be renumbered;
    // codes 11 and 12 are not named here.
    S_TRB = 0,
    S_A = 1,
    S_B = 2,
    S_TR = 3,
    S_DP = 4,
    S_RP = 5,
    S_RO = 6,
    S_SGN = 7,
    S_DR = 8,
    // Reads the data register without raising RQM, while S_DR also asks the host for the next
    // transfer.
    S_DRNF = 9,
    S_SR = 10,
    S_K = 13,
    S_L = 14,
    S_MEM = 15
};
enum {
    // With no destination the ALU result stays in the accumulator. A move into the same
    // accumulator would replace it.
    D_NON = 0,
    D_A = 1,
    D_B = 2,
    D_TR = 3,
    D_DP = 4,
    D_RP = 5,
    D_DR = 6,
    D_SR = 7,
    D_SO = 8,
    D_K = 10,
    D_KLR = 11,
    D_KLM = 12,
    D_L = 13,
    D_TRB = 14,
    D_MEM = 15
};
// ALU functions.
enum {
    F_OR = 1,
    F_AND = 2,
    F_XOR = 3,
    F_SUB = 4,
    F_ADD = 5,
    F_SBB = 6,
    F_ADC = 7,
    F_DEC = 8,
    F_INC = 9,
    // Gives the complement of the accumulator, not a comparison: the "not" case turns $00FF into
    // $FF00.
    F_CMP = 10,
    F_SHR1 = 11,
    F_SHL1 = 12,
    F_SHL2 = 13,
    F_SHL4 = 14,
    // Swaps the two bytes of one accumulator, as in $1280 to $8012; it exchanges nothing between A
    // and B.
    F_XCHG = 15
};
// A jump to itself parks the program.
constexpr int HERE = -1;

// The ratio of the two rates is about 2.83 master clocks for each DSP instruction, which run() and
// the clock tests rely on.
constexpr uint64_t MASTER_HZ = 21477272;
constexpr uint64_t DSP_HZ = 7600000;

struct Dsp1Deleter {
    // Makes the smart pointer release a chip through dsp1_destroy, the counterpart of dsp1_create,
    // instead of plain delete.
    void operator()(Dsp1* d) const { dsp1_destroy(d); }
};
using Dsp1Ptr = std::unique_ptr<Dsp1, Dsp1Deleter>;

// A chip running a program placed straight into program ROM, driven one instruction at a time.
class Dsp1Core : public ::testing::Test {
   protected:
    // Builds a new chip on every call, so a test that loads in a loop carries no registers or
    // flags from one case to the next. Anything a test pokes into the chip must therefore be set
    // after load().
    void load(std::vector<uint32_t> program) {
        dsp = Dsp1Ptr(dsp1_create());
        ASSERT_NE(dsp, nullptr);
        for (size_t i = 0; i < program.size(); i++) {
            // HERE becomes $FFFFFFFF, which no 24-bit instruction can equal, so it works as a
            // marker. Only here is the word's own address known, and the jump gets that index as
            // its target.
            if (program[i] == static_cast<uint32_t>(HERE)) program[i] = JP(0x100, static_cast<int>(i));
            dsp->programRom[i] = program[i];
        }
        // Marks the program as firmware by hand, since no file is read. Without it the chip would
        // not execute.
        dsp->firmwareLoaded = 1;
        clock = 0;
        executed = 0;
        // The first sync only fixes the starting time. run() counts its clocks from this zero, so
        // leaving it out would shift every later instruction count.
        dsp1_sync(dsp.get(), 0);  // starts the chip's clock
    }
    // Exactly n more instructions.
    void run(uint64_t n) {
        executed += n;
        // Rounds up to the first master clock at which the wanted total is due: 1 instruction
        // needs 2.83 clocks, so 3, and 2 need 5.65, so 6. Because a clock is shorter than an
        // instruction, rounding up cannot bring in an extra one. Working from the running total
        // keeps rounding errors from adding up over several calls.
        clock = (executed * MASTER_HZ + DSP_HZ - 1) / DSP_HZ;
        dsp1_sync(dsp.get(), clock);
        // A fatal assertion leaves only run(), not the test that called it, so later checks still
        // execute after a wrong count.
        ASSERT_EQ(dsp->instructionsExecuted, executed);
    }
    Dsp1Ptr dsp;
    uint64_t clock = 0;
    uint64_t executed = 0;
};

struct AluCase {
    const char* what;
    uint16_t a, b, p;  // p reaches the ALU through TR
    int fn;
    int acc;
    bool carry_in;  // set the other accumulator's carry first
    uint16_t result;
    Dsp1Flags flags;  // ov0, ov1, z, c, s0, s1
};

// Each case is the first ALU operation on its accumulator in a new chip, so OV1 equals OV0 and S1
// equals S0 in every row; a separate test covers how they part. The shifts by 2 and 4 fill with
// ones: $0001 becomes $0004 | 3 = $0007 and $0010 | $F = $001F. Decrement and increment carry an
// unrelated P of $1234 to show that they ignore it.
const AluCase kAlu[] = {
    {"add overflows into the sign", 0x7FFF, 0, 1, F_ADD, 0, false, 0x8000, {1, 1, 0, 0, 1, 1}},
    {"add carries out of bit 15", 0xFFFF, 0, 2, F_ADD, 0, false, 0x0001, {0, 0, 0, 1, 0, 0}},
    {"sub borrows", 0x0000, 0, 1, F_SUB, 0, false, 0xFFFF, {0, 0, 0, 1, 1, 1}},
    {"sub overflows", 0x8000, 0, 1, F_SUB, 0, false, 0x7FFF, {1, 1, 0, 0, 0, 0}},
    {"adc on A takes B's carry", 0x0005, 0, 1, F_ADC, 0, true, 0x0007, {0, 0, 0, 0, 0, 0}},
    {"adc on B takes A's carry", 0, 0x0005, 1, F_ADC, 1, true, 0x0007, {0, 0, 0, 0, 0, 0}},
    {"adc without carry", 0x0005, 0, 1, F_ADC, 0, false, 0x0006, {0, 0, 0, 0, 0, 0}},
    {"sbb takes the other carry as borrow", 0x0005, 0, 1, F_SBB, 0, true, 0x0003, {0, 0, 0, 0, 0, 0}},
    {"dec to zero", 0x0001, 0, 0x1234, F_DEC, 0, false, 0x0000, {0, 0, 1, 0, 0, 0}},
    {"inc overflows", 0x7FFF, 0, 0x1234, F_INC, 0, false, 0x8000, {1, 1, 0, 0, 1, 1}},
    {"or", 0x00F0, 0, 0x0F01, F_OR, 0, false, 0x0FF1, {0, 0, 0, 0, 0, 0}},
    {"and", 0x00F0, 0, 0x0F31, F_AND, 0, false, 0x0030, {0, 0, 0, 0, 0, 0}},
    {"xor to zero", 0x5A5A, 0, 0x5A5A, F_XOR, 0, false, 0x0000, {0, 0, 1, 0, 0, 0}},
    {"not", 0x00FF, 0, 0, F_CMP, 0, false, 0xFF00, {0, 0, 0, 0, 1, 1}},
    {"arithmetic shift right keeps the sign, carry is bit 0",
     0x8001,
     0,
     0,
     F_SHR1,
     0,
     false,
     0xC000,
     {0, 0, 0, 1, 1, 1}},
    {"shift left takes the other carry, carry is bit 15",
     0x8001,
     0,
     0,
     F_SHL1,
     0,
     true,
     0x0003,
     {0, 0, 0, 1, 0, 0}},
    {"shift left by 2 fills ones", 0x0001, 0, 0, F_SHL2, 0, false, 0x0007, {0, 0, 0, 0, 0, 0}},
    {"shift left by 4 fills ones", 0x0001, 0, 0, F_SHL4, 0, false, 0x001F, {0, 0, 0, 0, 0, 0}},
    {"byte swap", 0x1280, 0, 0, F_XCHG, 0, false, 0x8012, {0, 0, 0, 0, 1, 1}},
};

TEST_F(Dsp1Core, AluResultsAndFlags) {
    for (const AluCase& c : kAlu) {
        SCOPED_TRACE(c.what);
        // To set the other accumulator's carry: $FFFF + 1 on it.
        const int other = c.acc ? 0 : 1;
        const int other_dst = c.acc ? D_A : D_B;
        // The carry is made first and the real operands are loaded after it, because loads replace
        // the accumulators but leave the flags alone. When no carry is wanted, the word 0 stands
        // in as an operation that does nothing, so the tested instruction is the seventh either
        // way.
        load({
            LD(0xFFFF, other_dst),
            LD(1, D_TR),
            c.carry_in ? OP(1, F_ADD, other, 0, 0, 0, S_TR, D_NON) : 0u,
            LD(c.a, D_A),
            LD(c.b, D_B),
            LD(c.p, D_TR),
            OP(1, c.fn, c.acc, 0, 0, 0, S_TR, D_NON),
            static_cast<uint32_t>(HERE),
        });
        run(7);
        const Dsp1Flags& f = c.acc ? dsp->flagsB : dsp->flagsA;
        EXPECT_EQ(c.acc ? dsp->b : dsp->a, c.result);
        EXPECT_EQ(f.ov0, c.flags.ov0) << "OV0";
        EXPECT_EQ(f.ov1, c.flags.ov1) << "OV1";
        EXPECT_EQ(f.z, c.flags.z) << "Z";
        EXPECT_EQ(f.c, c.flags.c) << "C";
        EXPECT_EQ(f.s0, c.flags.s0) << "S0";
        EXPECT_EQ(f.s1, c.flags.s1) << "S1";
    }
}

TEST_F(Dsp1Core, SecondOverflowBackCancelsOv1AndS1KeepsTheTrueSign) {
    load({
        LD(0x7FFF, D_A),
        LD(1, D_TR),
        OP(1, F_ADD, 0, 0, 0, 0, S_TR, D_NON),  // $8000: overflow, OV1 set, S1 = 1
        LD(0x8000, D_TR),
        OP(1, F_ADD, 0, 0, 0, 0, S_TR, D_NON),  // $0000: overflow back
        static_cast<uint32_t>(HERE),
    });
    // Stops after the first add, so its flags can be checked before the second add replaces them.
    run(3);
    EXPECT_EQ(dsp->flagsA.ov1, 1);
    EXPECT_EQ(dsp->flagsA.s1, 1);
    // $8000 + $8000 gives $0000 and overflows again. OV0 reports that latest overflow, while OV1
    // was already set and so goes back to 0.
    run(2);
    EXPECT_EQ(dsp->a, 0x0000);
    EXPECT_EQ(dsp->flagsA.ov0, 1);
    EXPECT_EQ(dsp->flagsA.ov1, 0) << "two overflows in opposite directions cancel";
    EXPECT_EQ(dsp->flagsA.s1, 1) << "S1 is not updated while OV1 was set";
}

TEST_F(Dsp1Core, SgnSourceSaturatesFromS1) {
    load({
        LD(0x7FFF, D_A),
        LD(1, D_TR),
        OP(1, F_ADD, 0, 0, 0, 0, S_TR, D_NON),
        MOV(S_SGN, D_B),
        static_cast<uint32_t>(HERE),
    });
    // A wraps to $8000, but S1 is 1, so the source yields $8000 - 1 = $7FFF, the largest positive
    // value. With S1 clear the same subtraction leaves $8000, the most negative one.
    run(4);
    EXPECT_EQ(dsp->b, 0x7FFF) << "$8000 - S1 with S1 set";
}

TEST_F(Dsp1Core, MultiplierUpdatesAfterEveryInstruction) {
    struct Case {
        uint16_t k, l, m, n;
    };
    // M and N together hold the signed 32-bit product shifted left by one, with M as the upper
    // half. For $4000 x $4000 the product $10000000 doubles to $20000000, so M is $2000 and N is
    // 0. For -2 x 3 it is $FFFFFFFA doubled to $FFFFFFF4, which splits into $FFFF and $FFF4.
    const Case cases[] = {
        {0x4000, 0x4000, 0x2000, 0x0000},
        {0xFFFE, 0x0003, 0xFFFF, 0xFFF4},  // -2 x 3 = -6
        {0x8000, 0x8000, 0x8000, 0x0000},  // +1.0 does not fit: wraps
        {0x7FFF, 0x0001, 0x0000, 0xFFFE},
    };
    for (const Case& c : cases) {
        load({LD(c.k, D_K), LD(c.l, D_L), static_cast<uint32_t>(HERE)});
        run(2);
        EXPECT_EQ(dsp->m, c.m) << std::hex << c.k << " x " << c.l;
        EXPECT_EQ(dsp->n, c.n) << std::hex << c.k << " x " << c.l;
    }
}

TEST_F(Dsp1Core, OperationFieldsOrderAndPointerChanges) {
    std::vector<uint32_t> program = {
        LD(0x0013, D_DP),
        LD(0x00AA, D_MEM),                     // RAM[$13] = $AA
        OP(0, F_ADD, 0, 1, 0, 0, S_MEM, D_A),  // A = RAM[$13] (source first), ALU on old A, dp low +1
        LD(0x001F, D_DP),
        OP(0, 0, 0, 1, 0x3, 0, S_DP, D_NON),  // low nibble wraps within itself, high nibble ^ 3
        LD(0x0005, D_RP),
        OP(0, 0, 0, 0, 0, 1, S_RO, D_B),   // B = ROM[5], then rp - 1
        OP(0, 0, 0, 0, 0, 1, S_TR, D_RP),  // destination rp: no decrement
        LD(0x0042, D_DP),
        OP(0, 0, 0, 3, 0, 0, S_TR, D_DP),  // destination dp: no nibble change
        static_cast<uint32_t>(HERE),
    };
    load(program);
    // Both values are set directly after load(), because the program never writes TR and data ROM
    // is no move destination.
    dsp->dataRom[5] = 0xBEEF;
    dsp->tr = 0x0123;
    run(3);
    EXPECT_EQ(dsp->a, 0x00AA) << "the move wins over the ALU result";
    EXPECT_EQ(dsp->flagsA.c, 0);
    EXPECT_EQ(dsp->dp, 0x14);
    run(2);
    // Taken apart, the low nibble goes from $F to 0 without carrying, which leaves $10, and XOR
    // with $30 then gives $20.
    EXPECT_EQ(dsp->dp, 0x10 ^ 0x30) << "$1F + 1 stays in the nibble, then the high nibble XOR 3";
    run(2);
    EXPECT_EQ(dsp->b, 0xBEEF);
    EXPECT_EQ(dsp->rp, 4);
    run(1);
    // RP takes all of $0123. The decrement asked for in the same instruction would have left
    // $0122.
    EXPECT_EQ(dsp->rp, 0x123);
    run(2);
    // DP keeps only the low 8 bits of $0123. The low nibble is still 3, so the pointer change in
    // the same instruction was dropped.
    EXPECT_EQ(dsp->dp, 0x23);
}

TEST_F(Dsp1Core, KlDestinationsFetchTheOtherFactor) {
    load({LD(0x0002, D_RP), LD(0x0005, D_DP), LD(0x1111, D_KLR), LD(0x2222, D_KLM),
          static_cast<uint32_t>(HERE)});
    // The moved value goes to one factor and memory supplies the other. RP = 2 picks the ROM word
    // that lands in L, and DP $05 | $40 = $45 picks the RAM word that lands in K, so that word is
    // placed at $45 rather than at 5.
    dsp->dataRom[2] = 0x0777;
    dsp->dataRam[0x45] = 0x0888;
    run(3);
    EXPECT_EQ(dsp->k, 0x1111);
    EXPECT_EQ(dsp->l, 0x0777);
    run(1);
    EXPECT_EQ(dsp->l, 0x2222);
    EXPECT_EQ(dsp->k, 0x0888) << "RAM at dp | $40";
}

TEST_F(Dsp1Core, JumpsCallsAndReturns) {
    load({
        LD(0x0000, D_A),
        LD(0x0001, D_TR),
        OP(1, F_OR, 0, 0, 0, 0, S_TR, D_NON),  // Z of A clear
        JP(0x08A, 10),                         // taken when Z set: not taken
        JP(0x088, 6),                          // taken when Z clear
        LD(0xDEAD, D_B),
        JP(0x140, 20),  // 6: call
        LD(0x0030, D_SO),
        JP(0x000, 0),  // 8: jump to SO
        static_cast<uint32_t>(HERE),
        static_cast<uint32_t>(HERE),
    });
    // Fills the gap before the subroutine with loads that no correct path reaches.
    for (int i = 11; i < 20; i++) dsp->programRom[i] = LD(0xBAD0, D_B);
    dsp->programRom[20] = LD(0x0055, D_TRB);
    dsp->programRom[21] = RET(MOV(S_TRB, D_A));
    dsp->programRom[0x30] = JP(0x100, 0x30);
    // Runs words 0 to 4: the two loads, the OR that clears Z, the jump not taken and the jump to
    // 6. Word 5, which would put $DEAD in B, is skipped.
    run(5);
    EXPECT_EQ(dsp->pc, 6) << "the Z-clear jump was taken, the Z-set one was not";
    run(1);
    EXPECT_EQ(dsp->pc, 20);
    EXPECT_EQ(dsp->sp, 1);
    // The call at word 6 pushes the address of the word after it, so the return lands on 7 and not
    // on the call again.
    EXPECT_EQ(dsp->stack[0], 7);
    run(2);
    EXPECT_EQ(dsp->a, 0x0055) << "the return's operation runs before it returns";
    EXPECT_EQ(dsp->pc, 7);
    EXPECT_EQ(dsp->sp, 0);
    // Word 7 puts $30 in SO and word 8 jumps there. The target field of that jump is 0, so
    // reaching $30 shows that the address came from SO.
    run(2);
    EXPECT_EQ(dsp->pc, 0x30) << "condition $000 jumps to SO";
    EXPECT_NE(dsp->b, 0xDEAD);
}

TEST_F(Dsp1Core, DpNibbleAndRqmConditions) {
    struct Case {
        uint16_t dp;
        int cond;
        bool rqm;
        bool taken;
    };
    // $0B0 and $0B1 test the low nibble of DP for zero and not zero, $0B2 and $0B3 for $F and not
    // $F. The high nibble of 3 shows that only the low one counts. $0BC is taken with RQM clear,
    // $0BE with RQM set and $101 regardless.
    const Case cases[] = {
        {0x30, 0x0B0, false, true}, {0x31, 0x0B0, false, false}, {0x31, 0x0B1, false, true},
        {0x3F, 0x0B2, false, true}, {0x3E, 0x0B3, false, true},  {0x3F, 0x0B3, false, false},
        {0x00, 0x0BC, false, true}, {0x00, 0x0BE, true, true},   {0x00, 0x0BE, false, false},
        {0x00, 0x101, false, true}, {0x00, 0x0C0, false, false},  // not a condition
    };
    for (const Case& c : cases) {
        load({LD(c.dp, D_DP), JP(c.cond, 9)});
        // Set from outside because a program cannot write RQM through the status register, and
        // after load() because that creates a new chip.
        dsp->rqm = c.rqm;
        run(2);
        // A jump not taken falls through to word 2, just past the two loaded words.
        EXPECT_EQ(dsp->pc, c.taken ? 9 : 2) << "condition $" << std::hex << c.cond << " dp $" << c.dp;
    }
}

TEST_F(Dsp1Core, ProgramStatusWritesCannotTouchRqmOrDrs) {
    load({LD(0xFFFF, D_SR), MOV(S_SR, D_A), static_cast<uint32_t>(HERE)});
    run(2);
    EXPECT_EQ(dsp->rqm, 0);
    EXPECT_EQ(dsp->drs, 0);
    // RQM is bit 15 and DRS bit 12, both missing from $6F83, as are bits 2 to 6. The host sees
    // just the upper half, so its status byte is $6F.
    EXPECT_EQ(dsp->a, 0x6F83) << "P0 P1 EI SIC SOC DRC DMA USF0 USF1 set, RQM and DRS not";
    EXPECT_EQ(dsp1_status_byte(dsp.get()), 0x6F);
}

// A firmware that takes a command in 8-bit mode and answers command + $1234 as one 16-bit word.
std::vector<uint32_t> echo_program() {
    return {
        LD(0x0400, D_SR),  // 0: 8-bit mode
        LD(0x0000, D_DR),  // 1: rqm = 1: ready for a command
        JP(0x0BE, 2),      // 2: wait while the host has not written
        MOV(S_DRNF, D_A),  // 3
        LD(0x0000, D_SR),  // 4: 16-bit mode
        LD(0x1234, D_TR),  // 5
        OP(1, F_ADD, 0, 0, 0, 0, S_TR, D_NON),
        MOV(S_A, D_DR),  // 7: answer, rqm = 1
        JP(0x0BE, 8),    // 8: wait for the host to read it
        JP(0x100, 1),    // 9: next command
    };
}

TEST_F(Dsp1Core, HostHandshakeIn8And16BitModes) {
    load(echo_program());
    // Leaves the program waiting at word 2 with RQM set. The status byte then has $80 for RQM and
    // $04 for DRC, the 8-bit mode that word 0 chose with $0400.
    run(3);
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x84) << "rqm and drc";
    dsp1_write(dsp.get(), 0, 0x05);
    EXPECT_EQ(dsp1_command_count(dsp.get(), 0x05), 1u) << "a byte written while rqm is set is a command";
    EXPECT_EQ(dsp1_read(dsp.get(), 1) & 0x80, 0);
    // The seven instructions are words 2 to 8, the first of them the wait that now falls through.
    // A becomes $05 + $1234 = $1239, which the host reads as $39 and then $12.
    run(7);
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x80) << "answer ready in 16-bit mode";
    EXPECT_EQ(dsp1_read(dsp.get(), 0), 0x39);
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x90) << "drs marks the high byte as next";
    EXPECT_EQ(dsp1_read(dsp.get(), 0), 0x12);
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x00);
    // Word 8 falls through once the high byte has been read, 9 jumps to 1, 1 raises RQM again and
    // 2 waits. The loop goes back to 1 rather than 0, so 8-bit mode is not restored.
    run(4);
    EXPECT_EQ(dsp->pc, 2);

    dsp1_write(dsp.get(), 1, 0xFF);  // the status register takes no writes
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x80) << "ready again, still in 16-bit mode";
    // 16-bit host writes fill the low byte first.
    dsp1_write(dsp.get(), 0, 0xCD);
    EXPECT_EQ(dsp->drs, 1);
    dsp1_write(dsp.get(), 0, 0xAB);
    EXPECT_EQ(dsp->dr, 0xABCD);
    EXPECT_EQ(dsp->drs, 0);
    EXPECT_EQ(dsp->rqm, 0);
    EXPECT_EQ(dsp1_host_writes(dsp.get()), 3u) << "status writes do not count";
    // Six status reads and two data reads make 8. The three counted writes are $05, $CD and $AB.
    EXPECT_EQ(dsp1_host_reads(dsp.get()), 8u) << "data and status reads";
}

TEST_F(Dsp1Core, ClockConversionKeepsTheRemainderAndGoesBackOnlyInTime) {
    load({JP(0x100, 0)});
    // This many master clocks convert to exactly DSP_HZ cycles with nothing left over, so the
    // later counts start from a whole cycle.
    dsp1_sync(dsp.get(), MASTER_HZ);
    EXPECT_EQ(dsp->instructionsExecuted, DSP_HZ) << "one second of master clock is 7.6 million instructions";
    // Going back moves the reference time to 1000. The next two syncs then each measure 3 clocks
    // from there, about 1.06 cycles apiece.
    dsp1_sync(dsp.get(), 1000);
    EXPECT_EQ(dsp->instructionsExecuted, DSP_HZ) << "an earlier time runs nothing";
    EXPECT_EQ(dsp->lastSync, 1000u);
    dsp1_sync(dsp.get(), 1000 + 3);
    dsp1_sync(dsp.get(), 1000 + 6);
    EXPECT_EQ(dsp->instructionsExecuted, DSP_HZ + 2)
        << "6 master clocks are 2.12 cycles, counted across syncs";
}

TEST_F(Dsp1Core, DataRamByteAccess) {
    load({JP(0x100, 0)});
    // An even address is the low byte of a word and an odd one the high byte. The 256 words make
    // 512 bytes, so $0200 wraps to byte 0 and completes $ABCD, while $01FF is the high byte of
    // word $FF.
    dsp1_write_data_ram(dsp.get(), 0x0001, 0xAB);
    dsp1_write_data_ram(dsp.get(), 0x0200, 0xCD);  // wraps to word 0
    EXPECT_EQ(dsp->dataRam[0], 0xABCD);
    EXPECT_EQ(dsp1_read_data_ram(dsp.get(), 0x01FF), 0x00);
    dsp->dataRam[0xFF] = 0x1234;
    EXPECT_EQ(dsp1_read_data_ram(dsp.get(), 0x01FF), 0x12);
    EXPECT_EQ(dsp1_read_data_ram(dsp.get(), 0x01FE), 0x34);
    // A missing chip reads as 0, so callers may pass null.
    EXPECT_EQ(dsp1_read_data_ram(nullptr, 0), 0);
}

std::vector<uint8_t> save(Dsp1* d) {
    SnapshotMemoryStream count;
    // The first pass has no buffer and only moves the cursor, which gives the size for the second.
    // Both passes must visit the same fields, so the chip must not run between them.
    snapshot_memory_stream_init_save(&count, nullptr, 0);
    dsp1_saveload(d, &count.hdr);
    std::vector<uint8_t> image(count.cursor);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, image.data(), image.size());
    dsp1_saveload(d, &ms.hdr);
    EXPECT_FALSE(ms.failed);
    return image;
}

bool load_image(Dsp1* d, const std::vector<uint8_t>& image) {
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_load(&ms, image.data(), image.size());
    dsp1_saveload(d, &ms.hdr);
    // Requires the cursor to end exactly at the image size, so an image with bytes left over is
    // refused as well as one that runs short.
    return !ms.failed && ms.cursor == image.size();
}

TEST_F(Dsp1Core, SnapshotRoundTripContinuesTheSameWay) {
    load(echo_program());
    run(3);
    dsp1_write(dsp.get(), 0, 0x21);
    // Executes words 2 to 5 and stops just before the add, with the command in A and $1234 in TR.
    // The snapshot is thus taken in the middle of a command, where a lost register would change
    // the answer.
    run(4);
    const std::vector<uint8_t> image = save(dsp.get());
    ASSERT_EQ(image.size(), DSP1_SNAPSHOT_BYTES);

    Dsp1Ptr copy(dsp1_create());
    // A new chip has no firmware, so it gets the program and the loaded mark before it can
    // continue from the image.
    for (int i = 0; i < 2048; i++) copy->programRom[i] = dsp->programRom[i];
    copy->firmwareLoaded = 1;
    ASSERT_TRUE(load_image(copy.get(), image));
    SnapshotMemoryStream verify;
    // Passes the copy's state through the same dsp1_saveload and compares it with the image, so a
    // field that loads differently from how it was saved shows up with its byte position.
    snapshot_memory_stream_init_verify(&verify, image.data(), image.size());
    dsp1_saveload(copy.get(), &verify.hdr);
    EXPECT_FALSE(verify.failed) << "save, load, save differs at byte " << verify.mismatch_at;

    run(3);
    dsp1_sync(copy.get(), 0);  // the loaded chip starts its clock at its first sync
    dsp1_sync(copy.get(), (3 * MASTER_HZ + DSP_HZ - 1) / DSP_HZ);
    // Reading changes the handshake, so both chips are read once per line to stay in step. The two
    // reads return $55 and then $12, the halves of $0021 + $1234 = $1255.
    EXPECT_EQ(dsp1_read(copy.get(), 0), dsp1_read(dsp.get(), 0));
    EXPECT_EQ(dsp1_read(copy.get(), 0), dsp1_read(dsp.get(), 0));
    EXPECT_EQ(copy->a, 0x1255);
    EXPECT_EQ(copy->pc, dsp->pc);
}

TEST_F(Dsp1Core, HostileSnapshotIsBroughtIntoRange) {
    load({JP(0x100, 0)});
    std::vector<uint8_t> junk(DSP1_SNAPSHOT_BYTES, 0xFF);
    // The load itself must succeed: out-of-range fields are reduced, not refused. The limits below
    // match 2048 program words, 1024 data ROM words, 256 RAM words and 16 stack levels, and
    // pending time is held to one second of cycles.
    ASSERT_TRUE(load_image(dsp.get(), junk));
    EXPECT_LE(dsp->pc, 0x7FF);
    EXPECT_LE(dsp->rp, 0x3FF);
    EXPECT_LE(dsp->dp, 0xFF);
    EXPECT_LE(dsp->sp, 15);
    EXPECT_LE(dsp->pendingCycles, static_cast<int64_t>(DSP_HZ));
    EXPECT_LE(dsp->hle.phase, DSP1_HLE_STOPPED);
    EXPECT_EQ(dsp->rqm, 1) << "bools load as 0 or 1";
    // A short image fails and says so.
    std::vector<uint8_t> short_image(DSP1_SNAPSHOT_BYTES - 1, 0);
    EXPECT_FALSE(load_image(dsp.get(), short_image));
    dsp1_sync(dsp.get(), 100);
    dsp1_sync(dsp.get(), 10000);  // runs without touching anything out of range
}

// ---- firmware files ----

// 8,192 bytes of program then data, in either byte order.
std::string firmware_image(const std::vector<uint32_t>& program, bool little) {
    // 2048 program words of 3 bytes take 6144 bytes, and 1024 data words of 2 bytes take the other
    // 2048.
    std::string out(8192, '\0');
    for (size_t i = 0; i < 2048; i++) {
        const uint32_t w = i < program.size() ? program[i] : 0;
        const uint8_t b[3] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                              static_cast<uint8_t>(w >> 16)};
        for (int k = 0; k < 3; k++) out[i * 3 + k] = static_cast<char>(little ? b[k] : b[2 - k]);
    }
    for (int i = 0; i < 1024; i++) {
        // Each data word holds its own index, from $A000 to $A3FF, so a shifted start or swapped
        // bytes shows at either end of data ROM.
        const uint16_t w = static_cast<uint16_t>(0xA000 + i);
        out[6144 + i * 2] = static_cast<char>(little ? w & 0xFF : w >> 8);
        out[6144 + i * 2 + 1] = static_cast<char>(little ? w >> 8 : w & 0xFF);
    }
    return out;
}

void write_file(const std::string& path, const std::string& bytes) {
    // Opening for writing empties an existing file, which lets a test write several images to the
    // same path in turn.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

class Dsp1Firmware : public ::testing::Test {
   protected:
    void SetUp() override {
        dir = pellory_test_temp_dir("dsp1");
        // The variable belongs to the whole process and is searched first, so it is cleared before
        // each test and again after it. Otherwise a setting from outside or from another test
        // could decide which file is loaded.
        platform_env_set("PELLORY_DSP1_ROM", nullptr);
        dsp = Dsp1Ptr(dsp1_create());
    }
    void TearDown() override { platform_env_set("PELLORY_DSP1_ROM", nullptr); }
    std::string dir;
    Dsp1Ptr dsp;
};

TEST_F(Dsp1Firmware, ByteOrderIsDetectedFromTheFirstWord) {
    struct Case {
        const char* what;
        uint32_t first;
        bool little;
        const char* named;
    };
    // $97C000 and $840004 are jumps and $C00001 is a load, so their top two bits are 2, 2 and 3.
    // Read in the wrong order they become $00C097, $040084 and $0100C0, whose top two bits are 0.
    const Case cases[] = {
        {"known first word, little-endian", 0x97C000, true, "(ares firmware byte order)"},
        {"known first word, big-endian", 0x97C000, false, "(reversed firmware byte order)"},
        {"a jump stored little-endian", 0x840004, true, "(ares firmware byte order)"},
        {"a load stored big-endian", 0xC00001, false, "(reversed firmware byte order)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint32_t> program = {c.first, LD(0x1234, D_A), JP(0x100, 2)};
        const std::string path = dir + "/fw.bin";
        write_file(path, firmware_image(program, c.little));
        platform_env_set("PELLORY_DSP1_ROM", path.c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(dsp1_load_firmware(dsp.get(), nullptr), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
        EXPECT_EQ(dsp->programRom[0], c.first);
        EXPECT_EQ(dsp->programRom[1], LD(0x1234, D_A));
        EXPECT_EQ(dsp->dataRom[0], 0xA000);
        EXPECT_EQ(dsp->dataRom[1023], 0xA3FF);
        EXPECT_TRUE(dsp1_firmware_loaded(dsp.get()));
        EXPECT_FALSE(dsp1_hle_active(dsp.get()));
    }
}

TEST_F(Dsp1Firmware, WrongSizedFileIsReportedAndTheSearchGoesOnBesideTheRom) {
    write_file(dir + "/dsp1b.rom", std::string(8193, '\x11'));
    write_file(dir + "/dsp1.rom", std::string(100, '\x11'));
    write_file(dir + "/dsp1.bin", firmware_image({0x97C000}, true));
    // No such ROM file is written, since only its folder matters for the search. The names tried
    // there are dsp1b.rom, dsp1.rom and then dsp1.bin.
    const std::string rom = dir + "/game.sfc";
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsp1_load_firmware(dsp.get(), rom.c_str()), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[dsp1] " + dir + "/dsp1b.rom is 8193 bytes, expected 8192 - ignoring\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[dsp1] " + dir + "/dsp1.rom is 100 bytes, expected 8192 - ignoring\n"),
              std::string::npos);
    EXPECT_NE(err.find("[dsp1] loaded " + dir + "/dsp1.bin (ares firmware byte order)\n"), std::string::npos);
    EXPECT_EQ(dsp->programRom[0], 0x97C000u);
}

TEST_F(Dsp1Firmware, EnvironmentPathComesFirstAndAnEmptyOneIsSkipped) {
    // Word 1 tells the two images apart: 1 for the file beside the ROM and 2 for the one named by
    // the variable.
    write_file(dir + "/dsp1b.rom", firmware_image({0x97C000, 1}, true));
    write_file(dir + "/env.rom", firmware_image({0x97C000, 2}, true));
    const std::string rom = dir + "/game.sfc";
    testing::internal::CaptureStderr();
    platform_env_set("PELLORY_DSP1_ROM", (dir + "/env.rom").c_str());
    EXPECT_EQ(dsp1_load_firmware(dsp.get(), rom.c_str()), 1);
    EXPECT_EQ(dsp->programRom[1], 2u);
    platform_env_set("PELLORY_DSP1_ROM", "");
    EXPECT_EQ(dsp1_load_firmware(dsp.get(), rom.c_str()), 1);
    EXPECT_EQ(dsp->programRom[1], 1u);
    EXPECT_EQ(dsp1_load_firmware(dsp.get(), nullptr), 0) << "without a ROM path its folder is not searched";
    testing::internal::GetCapturedStderr();
    // The failed load also ends use of the firmware loaded before it: the chip is now on the
    // command emulation.
    EXPECT_TRUE(dsp1_hle_active(dsp.get()));
}

TEST_F(Dsp1Firmware, NoFirmwareSwitchesToTheCommandEmulation) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsp1_load_firmware(dsp.get(), (dir + "/game.sfc").c_str()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("[dsp1] no firmware found; using firmware-free HLE. Unverified commands stop execution and "
                 "request firmware.\n"),
        std::string::npos);
    EXPECT_TRUE(dsp1_hle_active(dsp.get()));
    EXPECT_FALSE(dsp1_firmware_loaded(dsp.get()));
    // The same byte that the echo firmware shows when ready: $80 for RQM and $04 for DRC.
    EXPECT_EQ(dsp1_read(dsp.get(), 1), 0x84) << "waiting for a command in 8-bit mode";
}

TEST_F(Dsp1Firmware, ChipWithoutAnyModeWarnsOnceAndDropsTime) {
    testing::internal::CaptureStderr();
    // dsp1_load_firmware is not called here, so the chip has neither firmware nor command
    // emulation.
    dsp1_sync(dsp.get(), 0);
    dsp1_sync(dsp.get(), 1000);
    dsp1_sync(dsp.get(), 2000);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line =
        "[dsp1] firmware missing; DSP-1 will not execute. Set PELLORY_DSP1_ROM or place dsp1b.rom/dsp1.rom "
        "nearby.\n";
    // Compares the whole captured text, so a second warning from any of the three syncs would fail
    // the test.
    EXPECT_EQ(err, line);
    // The 2000 clocks are dropped, not stored, so a chip that gets firmware later does not run to
    // catch up on them.
    EXPECT_EQ(dsp->pendingCycles, 0);
    EXPECT_EQ(dsp1_instructions_executed(dsp.get()), 0u);
}

TEST_F(Dsp1Firmware, CartridgeLooksBesideTheRomItWasGiven) {
    write_file(dir + "/dsp1b.rom", firmware_image({0x97C000, 7}, true));
    std::vector<uint8_t> rom(0x10000, 0);
    Cart* cart = cart_init(nullptr);
    // Must come before cart_load, which creates the chip and searches for its firmware. The path
    // is not tied to one cart, so it is set back to null afterwards for later tests.
    cart_set_rom_path((dir + "/game.sfc").c_str());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cart_load(cart, CART_DSP1_HIROM, rom.data(), static_cast<int>(rom.size()), 0));
    testing::internal::GetCapturedStderr();
    cart_set_rom_path(nullptr);
    ASSERT_NE(cart->dsp1, nullptr);
    EXPECT_TRUE(dsp1_firmware_loaded(cart->dsp1));
    EXPECT_EQ(cart->dsp1->programRom[1], 7u);
    cart_free(cart);
}

// A firmware that takes command $00 with two 16-bit inputs and answers their sum, asking for
// each input by reading the data register with its request flag.
std::vector<uint32_t> two_input_program() {
    // 16-bit mode is chosen before the command is read, because that read raises RQM and the
    // host's next write must already count as half of a word. The last input is read through
    // S_DRNF, which asks for nothing more. $1111 in B plus $2222 in TR then leaves $3333 in DR.
    return {
        LD(0x0400, D_SR),  // 8-bit mode
        LD(0x0000, D_DR),  // ready for a command
        JP(0x0BE, 2),
        LD(0x0000, D_SR),  // 16-bit mode
        MOV(S_DR, D_A),    // the command; asks for the first input
        JP(0x0BE, 5),
        MOV(S_DR, D_B),  // first input; asks for the second
        JP(0x0BE, 7),
        MOV(S_DRNF, D_TR),
        OP(1, F_ADD, 1, 0, 0, 0, S_TR, D_NON),
        MOV(S_B, D_DR),  // the answer
        static_cast<uint32_t>(HERE),
    };
}

TEST(Dsp1TimingTrace, StagesAndTheComputeLine) {
    // The switch is read once per process: the check runs in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process sets the variable before it creates a chip, so the single read of the
    // switch sees it. The test passes only if the child exits with 0 and its stderr matches the
    // pattern.
    EXPECT_EXIT(
        {
            platform_env_set("PELLORY_DSP1_TIMING_TRACE", "1");
            Dsp1* d = dsp1_create();
            const std::vector<uint32_t> program = two_input_program();
            for (size_t i = 0; i < program.size(); i++) {
                // This test does not use the Dsp1Core fixture, so it replaces the HERE marker
                // itself.
                d->programRom[i] =
                    program[i] == static_cast<uint32_t>(HERE) ? JP(0x100, static_cast<int>(i)) : program[i];
            }
            d->firmwareLoaded = 1;
            uint64_t t = 0;
            dsp1_sync(d, t);
            auto run = [&]() { dsp1_sync(d, t += 200); };
            run();
            dsp1_write(d, 0, 0x00);
            run();
            for (uint16_t w : {uint16_t{0x1111}, uint16_t{0x2222}}) {
                // The low byte goes first, as 16-bit mode expects. Each step of 200 master clocks
                // gives about 70 instructions, ample for the program to take one input and raise
                // RQM before the next word is written.
                dsp1_write(d, 0, static_cast<uint8_t>(w));
                dsp1_write(d, 0, static_cast<uint8_t>(w >> 8));
                run();
            }
            std::exit(d->dr == 0x3333 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "\\[dsp1-timing\\] command=00 stage=1 dsp_cycles=[0-9]+\n"
        "\\[dsp1-timing\\] command=00 stage=2 dsp_cycles=[0-9]+\n"
        "\\[dsp1-timing\\] command=00 stage=3 dsp_cycles=[0-9]+\n"
        "\\[dsp1-compute\\] command=00 input=1111,2222 dsp_cycles=[0-9]+\n");
}

}  // namespace
