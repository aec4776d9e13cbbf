// Guards the GSU's instruction set against wrong results and flags, lost or leaking prefixes,
// wrong branch and delay-slot order, and wrong memory addresses and latencies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "superfx_test_util.h"

using namespace gsu;

namespace {

constexpr uint16_t Z = SUPERFX_SFR_Z, CY = SUPERFX_SFR_CY, S = SUPERFX_SFR_S, OV = SUPERFX_SFR_OV;
// Restricts a status comparison to the four arithmetic flags, so that other SFR bits such as GO,
// IRQ or the prefix bits can't disturb a check on them.
constexpr uint16_t FLAGS = Z | CY | S | OV;

// One row of the ALU table: the operands, the flags going in, the code to run, and the one
// register and flag set expected afterwards. A row checks a single register, so an instruction
// with two results needs a further check outside the table.
struct AluCase {
    const char* what;
    uint16_t a;  // R1, and R7 for MERGE
    uint16_t b;  // R2, R6 for the fractional products, and R8 for MERGE
    uint16_t flags_in;
    Code op;  // runs with R1 as source and R3 as destination unless the case sets its own
    // The register compared with result: R3 for most rows, R1 for INC and DEC, which work in
    // place.
    int result_reg;
    uint16_t result;
    uint16_t flags_out;
};

// R3 starts as $AAAA so that a case that must not write it shows it.
const std::vector<AluCase>& alu_cases() {
    // Built once, on the first call, and then shared by reference. Two rows traced: SBC with carry
    // clear gives 5 - 2 - 1 = 2 and leaves CY set, since CY means "no borrow" here. MERGE joins
    // the high bytes of R7 and R8, so $80FF and $40FF give $8040; its Z is set by a nonzero high
    // nibble, not by a zero result, which is why $8040 sets Z and $0102 does not.
    static const std::vector<AluCase> cases = {
        {"ADD signed overflow", 0x7FFF, 1, 0, {FROM(1), TO(3), 0x52}, 3, 0x8000, S | OV},
        {"ADD carry out to zero", 0xFFFF, 1, 0, {FROM(1), TO(3), 0x52}, 3, 0x0000, Z | CY},
        {"ADC adds the carry", 1, 1, CY, {FROM(1), TO(3), ALT1, 0x52}, 3, 3, 0},
        {"ADD #15", 0xFFF5, 0, 0, {FROM(1), TO(3), ALT2, 0x5F}, 3, 0x0004, CY},
        {"ADC #0 with carry overflows", 0x7FFF, 0, CY, {FROM(1), TO(3), ALT3, 0x50}, 3, 0x8000, S | OV},
        {"SUB signed overflow, no borrow", 0x8000, 1, 0, {FROM(1), TO(3), 0x62}, 3, 0x7FFF, CY | OV},
        {"SUB borrows", 1, 2, CY, {FROM(1), TO(3), 0x62}, 3, 0xFFFF, S},
        {"SBC with carry clear takes one more", 5, 2, 0, {FROM(1), TO(3), ALT1, 0x62}, 3, 2, CY},
        {"SBC with carry set", 5, 2, CY, {FROM(1), TO(3), ALT1, 0x62}, 3, 3, CY},
        {"SUB #3 to zero", 3, 0, 0, {FROM(1), TO(3), ALT2, 0x63}, 3, 0, Z | CY},
        {"CMP writes no register", 2, 3, CY, {FROM(1), TO(3), ALT3, 0x62}, 3, 0xAAAA, S},
        {"AND keeps CY and OV", 0xF0F0, 0x3C3C, CY | OV, {FROM(1), TO(3), 0x72}, 3, 0x3030, CY | OV},
        {"BIC", 0xF0F0, 0x3C3C, 0, {FROM(1), TO(3), ALT1, 0x72}, 3, 0xC0C0, S},
        {"AND #1", 0x0002, 0, 0, {FROM(1), TO(3), ALT2, 0x71}, 3, 0, Z},
        {"BIC #15", 0xFFFF, 0, 0, {FROM(1), TO(3), ALT3, 0x7F}, 3, 0xFFF0, S},
        {"OR", 0x8000, 1, 0, {FROM(1), TO(3), 0xC2}, 3, 0x8001, S},
        {"XOR to zero", 0xFFFF, 0xFFFF, 0, {FROM(1), TO(3), ALT1, 0xC2}, 3, 0, Z},
        {"OR #5", 0x0100, 0, 0, {FROM(1), TO(3), ALT2, 0xC5}, 3, 0x0105, 0},
        {"XOR #3", 0x000F, 0, 0, {FROM(1), TO(3), ALT3, 0xC3}, 3, 0x000C, 0},
        {"NOT", 0x00FF, 0, 0, {FROM(1), TO(3), NOT}, 3, 0xFF00, S},
        {"SWAP", 0x12AB, 0, 0, {FROM(1), TO(3), SWAP}, 3, 0xAB12, S},
        {"LSR clears S and shifts bit 0 into CY", 0x8001, 0, S, {FROM(1), TO(3), LSR}, 3, 0x4000, CY},
        {"ROL takes CY in and bit 15 out", 0x8000, 0, CY, {FROM(1), TO(3), ROL}, 3, 0x0001, CY},
        {"ROR takes CY into bit 15", 0x0002, 0, CY, {FROM(1), TO(3), ROR}, 3, 0x8001, S},
        {"ASR of $FFFF stays $FFFF", 0xFFFF, 0, 0, {FROM(1), TO(3), ASR}, 3, 0xFFFF, S | CY},
        {"ASR keeps the sign", 0x8002, 0, CY, {FROM(1), TO(3), ASR}, 3, 0xC001, S},
        {"DIV2 of $FFFF gives 0", 0xFFFF, 0, 0, {FROM(1), TO(3), ALT1, ASR}, 3, 0, Z | CY},
        {"DIV2 of $FFFE", 0xFFFE, 0, 0, {FROM(1), TO(3), ALT1, ASR}, 3, 0xFFFF, S},
        {"SEX negative", 0x1280, 0, 0, {FROM(1), TO(3), SEX}, 3, 0xFF80, S},
        {"SEX positive", 0xFF7F, 0, 0, {FROM(1), TO(3), SEX}, 3, 0x007F, 0},
        {"LOB takes S from bit 7", 0x12F0, 0, 0, {FROM(1), TO(3), LOB}, 3, 0x00F0, S},
        {"HIB takes S from bit 7", 0x8012, 0, 0, {FROM(1), TO(3), HIB}, 3, 0x0080, S},
        {"HIB to zero", 0x00FF, 0, 0, {FROM(1), TO(3), HIB}, 3, 0, Z},
        {"MERGE of high bytes sets every flag",
         0x80FF,
         0x40FF,
         0,
         {TO(3), MERGE},
         3,
         0x8040,
         S | OV | CY | Z},
        {"MERGE of low nibbles sets none", 0x0100, 0x0200, FLAGS, {TO(3), MERGE}, 3, 0x0102, 0},
        {"INC wraps to zero", 0xFFFF, 0, 0, {INC(1)}, 1, 0, Z},
        {"DEC below zero", 0, 0, 0, {DEC(1)}, 1, 0xFFFF, S},
        {"MOVE keeps the flags", 0x8000, 0, CY | Z, {WITH(1), TO(3)}, 3, 0x8000, CY | Z},
        {"MOVES sets OV from bit 7", 0x0080, 0, 0, {WITH(3), FROM(1)}, 3, 0x0080, OV},
        {"MULT is signed 8 x 8", 0x00FE, 0x0003, 0, {FROM(1), TO(3), 0x82}, 3, 0xFFFA, S},
        {"MULT uses the low bytes only", 0x1203, 0x3404, 0, {FROM(1), TO(3), 0x82}, 3, 0x000C, 0},
        {"UMULT is unsigned", 0x00FE, 0x0003, 0, {FROM(1), TO(3), ALT1, 0x82}, 3, 0x02FA, 0},
        {"MULT #5", 0x00FF, 0, 0, {FROM(1), TO(3), ALT2, 0x85}, 3, 0xFFFB, S},
        {"UMULT #5", 0x00FF, 0, 0, {FROM(1), TO(3), ALT3, 0x85}, 3, 0x04FB, 0},
        {"FMULT keeps the high word", 0x4000, 0x4000, 0, {FROM(1), TO(3), FMULT}, 3, 0x1000, 0},
        {"FMULT of a negative", 0x8000, 0x0002, 0, {FROM(1), TO(3), FMULT}, 3, 0xFFFF, S},
        {"LMULT product to Rd and R4", 0xEDCC, 0x5678, 0, {FROM(1), TO(3), ALT1, FMULT}, 3, 0xF9D9, S | CY},
    };
    return cases;
}

// Runs each row on a fresh rig, so no register, flag or cache state carries over from one row to
// the next. The operands go into each register that some row reads, which lets one setup serve
// ordinary, fractional and MERGE instructions alike.
TEST(SuperFxAlu, ResultsAndFlags) {
    for (const AluCase& c : alu_cases()) {
        SCOPED_TRACE(c.what);
        GsuRig g;
        // Copied because the table is const and the ending is appended in place.
        Code program = c.op;
        // STOP ends the run. The NOP gives the pipeline a harmless byte to hold, since the byte
        // after an instruction is fetched while that instruction executes.
        program << STOP << NOP;
        g.put(0, program);
        superfx_set_reg(g.fx, 1, c.a);
        superfx_set_reg(g.fx, 7, c.a);
        superfx_set_reg(g.fx, 2, c.b);
        superfx_set_reg(g.fx, 6, c.b);
        superfx_set_reg(g.fx, 8, c.b);
        superfx_set_reg(g.fx, 3, 0xAAAA);
        // R4 gets the same marker as R3 because LMULT writes it too; the value is replaced there
        // and plays no part in the other rows.
        superfx_set_reg(g.fx, 4, 0xAAAA);
        // The four flags all lie in the low SFR byte, so the cast loses none of them. This has to
        // come before the start, because the first instruction may already read CY.
        g.io(0x3030, static_cast<uint8_t>(c.flags_in));
        g.start(0x8000);
        ASSERT_TRUE(g.run());
        EXPECT_EQ(g.reg(c.result_reg), c.result);
        EXPECT_EQ(g.fx->sfr & FLAGS, c.flags_out);
    }
    // The table row can hold just one result register, so the other half of the product is checked
    // here. $EDCC is -4660 and $5678 is 22136; their product is $F9D9FFA0, so Rd gets $F9D9 and R4
    // gets $FFA0. Bit 15 of the low word is set, which is where the row's CY comes from.
    GsuRig g;  // LMULT's low word
    g.put(0, Code{FROM(1), TO(3), ALT1, FMULT, STOP, NOP});
    superfx_set_reg(g.fx, 1, 0xEDCC);
    superfx_set_reg(g.fx, 6, 0x5678);
    g.start(0x8000);
    ASSERT_TRUE(g.run());
    EXPECT_EQ(g.reg(4), 0xFFA0);
}

// Gives R0 to R3 known values and picks operands so that each wrong source or destination yields a
// different number. With R0 = $11, R1 = $20 and R2 = $11, a sum of $31 means the prefix chose R1
// as source, and $22 means the default R0 was used.
TEST(SuperFxPrefix, PrefixesLastOneInstructionAndSurviveBranches) {
    struct Case {
        const char* what;
        Code code;
        int reg;
        uint16_t want;
    };
    // In the last case the branch offset counts from the delay slot: BRA sits at $8001, the slot
    // at $8003, and 3 + 2 leads to the ADD at $8005. TO comes from before the branch and FROM from
    // the slot, so R3 = $31 needs both prefixes to reach the ADD.
    const Case cases[] = {
        // The second ADD runs without prefixes: R0 = R0 + R2.
        {"prefix reset after an instruction", {FROM(1), TO(3), 0x52, 0x52}, 0, 0x0022},
        {"WITH selects source and destination", {WITH(1), 0x52}, 1, 0x0031},
        {"ALT1 after ALT2 makes ALT3 (CMP)", {FROM(1), TO(3), ALT2, ALT1, 0x62}, 3, 0xAAAA},
        {"TO survives a branch and its delay slot",
         {TO(3), BRA, 0x02, FROM(1), STOP, 0x52},  // the delay slot FROM R1 runs, STOP is jumped over
         3,
         0x0031},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GsuRig g;
        Code program = c.code;
        program << STOP << NOP;
        g.put(0, program);
        superfx_set_reg(g.fx, 0, 0x0011);
        superfx_set_reg(g.fx, 1, 0x0020);
        superfx_set_reg(g.fx, 2, 0x0011);
        superfx_set_reg(g.fx, 3, 0xAAAA);
        g.start(0x8000);
        ASSERT_TRUE(g.run());
        EXPECT_EQ(g.reg(c.reg), c.want);
        // By the end the prefix bits must be gone and both register selectors back at R0; a
        // leftover would change the first instruction of the next program.
        EXPECT_EQ(g.fx->sfr & (SUPERFX_SFR_ALT1 | SUPERFX_SFR_ALT2 | SUPERFX_SFR_B), 0);
        EXPECT_EQ(g.fx->sreg, 0);
        EXPECT_EQ(g.fx->dreg, 0);
    }
}

// Each row sets the flags by hand and tells the two paths apart by which registers were counted
// up. The signed conditions compare S with OV: BGE is taken when they are equal, so both clear and
// both set count as taken, and BLT is the opposite.
TEST(SuperFxBranch, ConditionsAndDelaySlot) {
    struct Case {
        uint8_t op;
        uint16_t flags;
        bool taken;
    };
    const Case cases[] = {
        {BRA, 0, true},       {BGE, 0, true},   {BGE, S, false}, {BGE, S | OV, true}, {BLT, OV, true},
        {BLT, S | OV, false}, {BNE, 0, true},   {BNE, Z, false}, {BEQ, Z, true},      {BEQ, 0, false},
        {BPL, 0, true},       {BPL, S, false},  {BMI, S, true},  {BCC, CY, false},    {BCC, 0, true},
        {BCS, CY, true},      {BVC, OV, false}, {BVC, 0, true},  {BVS, OV, true},     {BVS, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "opcode " << int(c.op) << " flags " << c.flags);
        GsuRig g;
        // $8000 Bxx +2 -> $8004; $8002 delay slot; $8003 skipped when taken.
        g.put(0, Code{c.op, 0x02, INC(2), INC(1), STOP, NOP});
        // Set before the start, and the branch is the first instruction of the program, so nothing
        // alters the flags before it tests them.
        g.io(0x3030, static_cast<uint8_t>(c.flags));
        g.start(0x8000);
        ASSERT_TRUE(g.run());
        EXPECT_EQ(g.reg(2), 1) << "the delay slot always runs";
        // R1 is incremented at $8003, which a taken branch jumps over on its way to STOP at $8004.
        EXPECT_EQ(g.reg(1), c.taken ? 0 : 1);
    }
}

TEST(SuperFxBranch, BackwardBranchLoopLinkAndJumps) {
    {  // LOOP sums 10 + 9 + ... + 1
        GsuRig g;
        Code p;
        // R12 is the counter and R13 the loop start. The two IWTs take three bytes each and the
        // IBT two, so the body begins at $8008; changing the setup code means changing the address
        // in R13 as well.
        p << IWT(12, 10) << IWT(13, 0x8008) << IBT(1, 0);
        // WITH R1 and $5C add R12 to R1, then LOOP decrements R12 and jumps to R13 until it
        // reaches zero. The NOP is the delay slot and runs on each pass. Adding before the
        // decrement makes the sum start at 10 and end at 1.
        p << WITH(1) << 0x5C << LOOP << NOP << STOP << NOP;  // $8008
        g.put(0, p);
        g.start(0x8000);
        ASSERT_TRUE(g.run());
        EXPECT_EQ(g.reg(1), 55);
        EXPECT_EQ(g.reg(12), 0);
        // Z is left over from LOOP's last decrement to zero, because neither NOP nor STOP changes
        // it.
        EXPECT_TRUE(g.fx->sfr & Z);
    }
    {  // LINK, a subroutine through IWT R15 and the way back through JMP R11
        GsuRig g;
        Code p;
        // LINK #4 stores its own following address plus 4, $8001 + 4 = $8005. That skips the
        // three-byte IWT and its delay slot at $8004, so the subroutine returns to INC R2 and INC
        // R3 isn't run twice.
        p << 0x94 << IWT(15, 0x8010) << INC(3) << INC(2) << STOP << NOP;  // LINK #4 at $8000
        g.put(0, p);
        g.put(0x10, Code{INC(1), 0x9B, INC(4)});  // $8010: INC R1; JMP R11; delay slot INC R4
        g.start(0x8000);
        ASSERT_TRUE(g.run());
        EXPECT_EQ(g.reg(11), 0x8005);
        EXPECT_EQ(g.reg(1), 1);
        EXPECT_EQ(g.reg(2), 1);
        EXPECT_EQ(g.reg(3), 1) << "IWT R15's delay slot";
        EXPECT_EQ(g.reg(4), 1) << "JMP's delay slot";
    }
    {  // LJMP changes bank and cache base; bank 1 $8000 is ROM offset $8000
        GsuRig g;
        Code p;
        // LJMP takes the bank from R8 and the address from the source register, so FROM R1
        // supplies $8000 and ALT1 turns the plain jump into the long one. The NOP is its delay
        // slot.
        p << IWT(8, 0x0001) << IWT(1, 0x8000) << FROM(1) << ALT1 << 0x98 << NOP;
        g.put(0, p);
        g.put(0x8000, Code{INC(2), STOP, NOP});
        g.start(0x8000);
        ASSERT_TRUE(g.run());
        EXPECT_EQ(g.reg(2), 1);
        EXPECT_EQ(g.io_read(0x3034), 0x01);
        EXPECT_EQ(g.io_read(0x303E), 0x00);
        // $303E and $303F are the low and high byte of CBR, which the jump has moved to $8000.
        EXPECT_EQ(g.io_read(0x303F), 0x80);
    }
}

// One long program whose steps depend on each other: later loads read back what earlier stores
// wrote, and SBK relies on the address remembered from the last RAM access. Inserting a RAM access
// between LM and SBK would send the store elsewhere.
TEST(SuperFxMemory, ImmediatesLoadsAndStores) {
    GsuRig g;
    g.ram[0x0200] = 0x41;
    g.ram[0x0201] = 0x12;
    g.ram[0x0020] = 0x34;
    g.ram[0x0021] = 0x56;
    g.ram[0x1234] = 0x99;
    g.ram[0x1235] = 0x88;
    // Serves twice: it must survive the byte store to $0300, where a word store would have put
    // $BE, and it is then the source of the LDB through R9.
    g.ram[0x0301] = 0xC3;
    Code p;
    p << IBT(5, 0x80);                                         // sign-extended
    p << IWT(1, 0x0101) << IWT(2, 0xBEEF) << FROM(2) << 0x31;  // STW (R1) at an odd address
    p << IWT(6, 0x0300) << FROM(2) << ALT1 << 0x36;            // STB (R6): low byte only
    // LM reads $1241 from $0200, INC makes it $1242, and SBK writes that back without naming an
    // address.
    p << LM(3, 0x0200) << INC(3) << FROM(3) << SBK;            // SBK to the last address
    // The short forms store half the address in their operand byte, so $10 reaches $0020 here and
    // $40 reaches $0080 in the line below.
    p << ALT1 << 0xA4 << 0x10;                                 // LMS R4, ($20)
    p << ALT2 << 0xA4 << 0x40;                                 // SMS ($80), R4
    p << LM(7, 0x1234) << SM(7, 0x0400);
    p << IWT(9, 0x0301) << TO(8) << ALT1 << 0x49;  // LDB (R9)
    p << IWT(10, 0x0101) << TO(10) << 0x4A;        // LDW (R10) at an odd address
    p << STOP << NOP;
    g.put(0, p);
    g.start(0x8000);
    ASSERT_TRUE(g.run());
    EXPECT_EQ(g.reg(5), 0xFF80);
    EXPECT_EQ(g.ram[0x0101], 0xEF);
    EXPECT_EQ(g.ram[0x0100], 0xBE) << "the high byte goes to the address XOR 1";
    EXPECT_EQ(g.ram[0x0300], 0xEF);
    EXPECT_EQ(g.ram[0x0301], 0xC3);
    EXPECT_EQ(g.ram_word(0x0200), 0x1242);
    EXPECT_EQ(g.reg(4), 0x5634);
    EXPECT_EQ(g.ram_word(0x0080), 0x5634);
    EXPECT_EQ(g.ram_word(0x0400), 0x8899);
    EXPECT_EQ(g.reg(8), 0x00C3);
    EXPECT_EQ(g.reg(10), 0xBEEF) << "LDW reads low from $0101 and high from $0100";
    // The LDW through R10 was the last RAM access, so its odd address is the one kept for a later
    // SBK, unrounded.
    EXPECT_EQ(g.fx->ram_addr, 0x0101);
}

// Checks that RAMB and ROMB reach the data accesses alone: the program keeps running from bank 0
// while its data comes from other banks. Bank $41 offset $0010 is ROM offset $10000 + $10, and
// bank $01 address $8005 is $8000 + 5.
TEST(SuperFxMemory, RamBankAndRomBankSelection) {
    GsuRig g;               // 128 KiB of each
    g.rom[0x10010] = 0x5A;  // bank $41:$0010, linear
    g.rom[0x08005] = 0x6B;  // bank $01:$8005 in 32 KiB halves
    g.rom[0x10011] = 0x80;
    Code p;
    p << IBT(0, 0x01) << ALT2 << GETC;  // RAMB: bank 1
    p << IWT(1, 0x0010) << IWT(2, 0x7777) << FROM(2) << 0x31;
    p << IWT(0, 0x0041) << ALT3 << GETC;  // ROMB $41
    // Loading R14 is what starts the ROM fetch, with the bank in force at that moment, so each
    // ROMB has to come before the IWT R14 that depends on it.
    p << IWT(14, 0x0010) << TO(3) << GETB;
    p << IWT(14, 0x0011) << TO(4) << ALT3 << GETB;                               // GETBS
    // R5 = $1234 supplies the half that isn't loaded: GETBH puts the ROM byte $80 on top and gives
    // $8034, while GETBL below puts it at the bottom and gives $1280.
    p << IWT(14, 0x0011) << IWT(5, 0x1234) << FROM(5) << TO(6) << ALT1 << GETB;  // GETBH
    p << IWT(14, 0x0011) << FROM(5) << TO(7) << ALT2 << GETB;                    // GETBL
    p << IBT(0, 0x01) << ALT3 << GETC;                                           // ROMB $01
    p << IWT(14, 0x8005) << TO(8) << GETB;
    p << STOP << NOP;
    g.put(0, p);
    g.start(0x8000);
    ASSERT_TRUE(g.run());
    EXPECT_EQ(g.ram_word(0x10010), 0x7777);
    // The same offset in bank 0 stays clear, which shows that the store went to the selected bank
    // and not to both.
    EXPECT_EQ(g.ram_word(0x0010), 0);
    EXPECT_EQ(g.io_read(0x303C), 1);
    EXPECT_EQ(g.reg(3), 0x5A);
    EXPECT_EQ(g.reg(4), 0xFF80);
    EXPECT_EQ(g.reg(6), 0x8034);
    EXPECT_EQ(g.reg(7), 0x1280);
    EXPECT_EQ(g.reg(8), 0x6B);
    EXPECT_EQ(g.io_read(0x3036), 0x01);
}

// COLOR and GETC share one rule for turning a byte into COLR, so each POR setting runs through
// both. With $50 in COLR and $A7 coming in, the high-nibble bit gives $5A: the old high nibble
// stays and the incoming $A goes to the low one.
TEST(SuperFxColour, ColourRuleOfColorAndGetc) {
    struct Case {
        uint8_t por;
        uint8_t value;
        uint8_t want;  // COLR was $50
    };
    const Case cases[] = {
        {0x00, 0xA7, 0xA7},
        {0x04, 0xA7, 0x5A},  // high nibble
        {0x08, 0xA7, 0x57},  // freeze high
        {0x0C, 0xA7, 0x5A},  // high nibble wins
    };
    for (const Case& c : cases) {
        for (bool getc : {false, true}) {
            SCOPED_TRACE(testing::Message() << "POR " << int(c.por) << (getc ? " GETC" : " COLOR"));
            GsuRig g;
            g.rom[0x40] = c.value;
            Code p;
            // COLR gets its $50 while POR is still zero. With CMODE first, the high-nibble rows
            // would already transform this byte, and the expected values would no longer hold.
            p << IBT(0, 0x50) << COLOR << IBT(0, c.por) << CMODE();
            if (getc) {
                // Address $8040 in bank 0 is ROM offset $40, clear of the program, which is far
                // shorter than that.
                p << IWT(14, 0x8040) << GETC;
            } else {
                p << IBT(0, c.value) << COLOR;
            }
            p << STOP << NOP;
            g.put(0, p);
            g.start(0x8000);
            ASSERT_TRUE(g.run());
            EXPECT_EQ(g.fx->colr, c.want);
            EXPECT_EQ(g.fx->por, c.por);
        }
    }
}

// ---- clock costs ------------------------------------------------------------------------------

TEST(SuperFxClocks, CacheBoundaryAndLineFill) {
    // CLSR selects the clock rate: a bus access costs 6 clocks at 0 and 5 at 1, a cached fetch 2
    // and 1.
    for (uint8_t clsr : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "CLSR " << int(clsr));
        const int64_t bus = clsr ? 5 : 6, hit = clsr ? 1 : 2;
        GsuRig g;
        g.io(0x3039, clsr);
        for (uint16_t i = 0x1F0; i < 0x200; i++)
            g.io(static_cast<uint16_t>(0x3100 + i), NOP);  // line 31 valid
        g.start(0x01FE);
        EXPECT_EQ(g.step(), hit) << "fetch at CBR + 510";
        EXPECT_EQ(g.step(), hit) << "fetch at CBR + 511";
        EXPECT_EQ(g.step(), bus) << "fetch at CBR + 512 goes to the bus";
    }
    GsuRig g;  // a miss fills the whole line from ROM, one bus access per byte
    // The STOP gives the line one byte that differs, so the comparison below also notices bytes
    // stored at a wrong position.
    for (uint32_t i = 0; i < 32; i++) g.rom[i] = static_cast<uint8_t>(i == 0x13 ? STOP : NOP);
    g.start(0x0010);
    EXPECT_EQ(g.step(), 16 * 6);
    for (uint16_t i = 0; i < 16; i++)
        EXPECT_EQ(g.io_read(static_cast<uint16_t>(0x3110 + i)), g.rom[0x10 + i]);
    EXPECT_EQ(g.step(), 2);
}

// Fifteen bytes leave the line invalid, so the uploaded $77s are overwritten by the fill. The
// second rig writes the sixteenth byte as well and runs from its upload at the cached cost.
TEST(SuperFxClocks, OnlyALinesLastByteMakesItValid) {
    GsuRig g;
    for (uint16_t i = 0; i < 15; i++) g.io(static_cast<uint16_t>(0x3100 + i), 0x77);
    g.start(0x0000);
    EXPECT_EQ(g.step(), 16 * 6) << "the line was still invalid";
    EXPECT_EQ(g.io_read(0x3100), g.rom[0]) << "and was filled from ROM";
    GsuRig h;
    for (uint16_t i = 0; i < 16; i++) h.io(static_cast<uint16_t>(0x3100 + i), NOP);
    h.start(0x0000);
    EXPECT_EQ(h.step(), 2);
}

// CACHE rounds the current address down to a multiple of 16 for CBR. Reached at $8005 that gives
// $8000, a change from the starting base of 0, so the old lines no longer count.
TEST(SuperFxClocks, CacheInstructionAndInvalidation) {
    GsuRig g;
    // $8000 NOP x5, CACHE at $8005: CBR = $8000; the lines fill again from there.
    g.put(0, Code{NOP, NOP, NOP, NOP, NOP, CACHE, NOP, NOP, NOP, STOP, NOP});
    g.start(0x8000);
    for (int i = 0; i < 7; i++) g.step();  // the pipeline NOP, five NOPs, CACHE
    EXPECT_EQ(g.io_read(0x303E), 0x00);
    EXPECT_EQ(g.io_read(0x303F), 0x80);
    EXPECT_EQ(g.step(), 16 * 6) << "the next fetch fills line 0 of the new base";
    EXPECT_EQ(g.step(), 2);
    ASSERT_TRUE(g.run());
    // STOP is the tenth byte of the program, at $8009, and so appears at offset 9 of the window.
    EXPECT_EQ(g.io_read(0x3109), STOP) << "cache window is relative to CBR";

    // CACHE with an unchanged base keeps the lines.
    GsuRig h;
    h.load_cache(Code{NOP, CACHE, NOP, STOP, NOP});
    h.start(0x0000);
    // These are the pipeline NOP, the first NOP and CACHE. The code lies below $0010, so the
    // rounded base is again 0 and the next fetch still hits.
    for (int i = 0; i < 3; i++) h.step();
    EXPECT_EQ(h.step(), 2);
    // A main-CPU write that stops the GSU resets CBR and drops every line; so does a PBR write.
    h.io(0x3030, SUPERFX_SFR_GO);
    // Clearing GO while it is set is what triggers the reset, hence the write of GO just before.
    h.io(0x3030, 0);
    EXPECT_EQ(h.io_read(0x303E), 0);
    for (int line = 0; line < 32; line++) EXPECT_EQ(h.fx->cache_valid[line], 0);
    h.load_cache(Code{});
    // The top bit is dropped, so the bank stays 0; the lines must still go invalid, since the
    // write itself counts and not a changed value.
    h.io(0x3034, 0x80);
    EXPECT_EQ(h.io_read(0x3034), 0x00) << "PBR keeps 7 bits";
    for (int line = 0; line < 32; line++) EXPECT_EQ(h.fx->cache_valid[line], 0);
}

// A write to R14 starts a ROM read in the background and sets R until the byte arrives. GETB has
// to wait for it, so its cost depends on how much of the read has already passed under earlier
// instructions.
TEST(SuperFxClocks, RomBufferWaits) {
    for (uint8_t clsr : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "CLSR " << int(clsr));
        GsuRig g;
        g.rom[0x0123] = 0xC4;
        g.io(0x3039, clsr);
        g.load_cache(Code() << IWT(14, 0x0123) << TO(3) << GETB << STOP);
        g.start(0x0000);
        g.step();  // the NOP in the pipeline
        g.step();  // IWT R14
        EXPECT_TRUE(g.fx->sfr & SUPERFX_SFR_R);
        g.step();  // TO R3
        // Taken before the step, as GETB consumes it. TO R3 has used one cached fetch of the read,
        // which leaves 6 - 2 = 4 clocks with CLSR 0 and 5 - 1 = 4 with CLSR 1. GETB's own fetch
        // runs inside that wait and isn't added to it.
        const int64_t wait_left = g.fx->rom_buffer_countdown;
        EXPECT_EQ(g.step(), wait_left) << "GETB ends when the buffer does";
        EXPECT_EQ(g.reg(3), 0xC4);
        EXPECT_FALSE(g.fx->sfr & SUPERFX_SFR_R);
    }
    for (uint8_t clsr : {0, 1}) {  // right after IWT R14 the whole bus access is waited for
        GsuRig g;
        g.io(0x3039, clsr);
        g.load_cache(Code() << IWT(14, 0x0123) << GETB << STOP);
        g.start(0x0000);
        g.step();
        g.step();
        EXPECT_EQ(g.step(), clsr ? 5 : 6);
    }
    for (uint16_t half : {0x301C, 0x301D}) {  // either byte of R14 from the main CPU starts a fetch
        GsuRig g;
        g.io(half, 0x45);
        EXPECT_TRUE(g.fx->sfr & SUPERFX_SFR_R);
        EXPECT_EQ(g.fx->rom_buffer_countdown, 6u);
        // The GSU was never started here, so this also shows that the buffer completes without a
        // running program.
        g.run(6);
        EXPECT_FALSE(g.fx->sfr & SUPERFX_SFR_R);
        // Writing one half leaves the other at zero, so R14 is $0045 for $301C and $4500 for
        // $301D.
        EXPECT_EQ(g.fx->rom_buffer_data, g.rom[half == 0x301C ? 0x45 : 0x4500]);
    }
    {  // a bus fetch from ROM first waits for the ROM buffer
        GsuRig g;
        g.put(0, Code() << IWT(14, 0x0000) << NOP << STOP << NOP);
        g.start(0x8000);
        g.step();
        // Three bus accesses: the two operand bytes and the next opcode. R14 is written at the
        // end, so the following step first waits the full 6 clocks for the buffer and then needs 6
        // for its own fetch.
        EXPECT_EQ(g.step(), 3 * 6);
        EXPECT_EQ(g.step(), 6 + 6);
    }
}

// Stores go through a one-byte buffer that takes 6 clocks to drain. A word store needs it twice,
// so its first byte is in RAM when the step ends and its second is still on the way; reads through
// the peek function have to include that pending byte.
TEST(SuperFxClocks, RamBufferWaitsAndPeek) {
    GsuRig g;
    g.load_cache(Code{0x31, 0x32, TO(3), 0x41, STOP});  // STW (R1), STW (R2), LDW (R1) to R3
    superfx_set_reg(g.fx, 0, 0xA1B2);
    superfx_set_reg(g.fx, 1, 0x0040);
    superfx_set_reg(g.fx, 2, 0x0050);
    g.start(0x0000);
    g.step();
    EXPECT_EQ(g.step(), 2 + 6) << "the high byte waits for the low byte";
    EXPECT_EQ(g.ram[0x40], 0xB2);
    EXPECT_EQ(g.ram[0x41], 0x00) << "still in the buffer";
    EXPECT_EQ(superfx_ram_peek(g.fx, 0x0041), 0xA1);
    EXPECT_EQ(superfx_ram_peek(g.fx, 0x0040), 0xB2);
    // The opcode fetch takes 2 of the 6 clocks the pending byte still needs, which leaves 4; then
    // the new low byte needs its own 6 before the high byte can enter the buffer.
    EXPECT_EQ(g.step(), 2 + 4 + 6) << "the next store waits for what is left";
    EXPECT_EQ(g.ram[0x41], 0xA1);
    g.step();  // TO R3
    ASSERT_TRUE(g.run());
    // The load has to wait for the second store's pending byte before it can read RAM.
    EXPECT_EQ(g.reg(3), 0xA1B2);
    EXPECT_EQ(g.ram_word(0x50), 0xA1B2);
}

// CFGR bit 5 selects the fast multiplier. From the formulas below, with CLSR 0 MULT costs 4 clocks
// normally and 2 fast, and FMULT 2 + 14 = 16 and 2 + 6 = 8; with CLSR 1 each of these is half as
// much.
TEST(SuperFxClocks, MultiplierCosts) {
    for (uint8_t clsr : {0, 1}) {
        for (uint8_t cfgr : {0x00, 0x20}) {
            SCOPED_TRACE(testing::Message() << "CLSR " << int(clsr) << " CFGR " << int(cfgr));
            const int64_t fetch = clsr ? 1 : 2;
            GsuRig g;
            g.io(0x3039, clsr);
            g.io(0x3037, cfgr);
            g.load_cache(Code{0x82, FMULT, STOP});
            g.start(0x0000);
            g.step();
            EXPECT_EQ(g.step(), fetch + (cfgr ? 0 : fetch)) << "MULT";
            EXPECT_EQ(g.step(), fetch + (cfgr ? 3 : 7) * (clsr ? 1 : 2)) << "FMULT";
        }
    }
}

// ---- plot unit ----------------------------------------------------------------------------

struct PlotCase {
    const char* what;
    uint8_t scmr;  // depth and height bits
    uint8_t por;
    uint8_t scbr;
    uint16_t x, y;
    uint8_t colour;
    // Zero entries matter too: they state that a plane belonging to this pixel must stay clear.
    std::vector<std::pair<uint32_t, uint8_t>> bytes;  // work-RAM bytes expected afterwards
};

// Addresses worked out by hand from the character layouts.
const std::vector<PlotCase>& plot_cases() {
    // First row traced: x = 17 is column 2 and y = 9 is row 1, so with 16 characters per column
    // the character is 2 * 16 + 1 = 33. At 16 bytes each that is 528, plus 1024 for the screen
    // base and 2 for the second pixel row, 1554. Pixel 1 of the row is bit $40, and colour 3 sets
    // it in both planes.
    static const std::vector<PlotCase> cases = {
        {"2 bpp, 128 lines, screen at 1 KiB", 0x00, 0x00, 1, 17, 9, 3, {{1554, 0x40}, {1555, 0x40}}},
        {"4 bpp, 160 lines", 0x05, 0x00, 0, 8, 20, 5, {{712, 0x80}, {713, 0x00}, {728, 0x80}, {729, 0x00}}},
        {"8 bpp, 192 lines",
         0x23,
         0x00,
         0,
         11,
         100,
         0xA5,
         {{2312, 0x10},
          {2313, 0},
          {2328, 0x10},
          {2329, 0},
          {2344, 0},
          {2345, 0x10},
          {2360, 0},
          {2361, 0x10}}},
        {"4 bpp, OBJ layout by POR",
         0x01,
         0x10,
         0,
         130,
         129,
         9,
         {{24578, 0x20}, {24579, 0}, {24594, 0}, {24595, 0x20}}},
        {"2 bpp, OBJ layout by both height bits", 0x24, 0x00, 0, 40, 200, 2, {{10576, 0x00}, {10577, 0x80}}},
        {"x above 255 wraps to its low byte", 0x00, 0x00, 0, 0x100 + 17, 9, 1, {{530, 0x40}}},
    };
    return cases;
}

// Plots one pixel, reads it back with RPIX and then looks at the RAM itself, so a matching error
// in writing and reading can't hide.
TEST(SuperFxPlot, PlotAndRpixInEveryDepthAndHeight) {
    for (const PlotCase& c : plot_cases()) {
        SCOPED_TRACE(c.what);
        GsuRig g;
        g.io(0x303A, c.scmr);
        g.io(0x3038, c.scbr);
        Code p;
        p << IBT(0, c.colour) << COLOR << IBT(0, c.por) << CMODE();
        // PLOT advances R1, so DEC takes it back to the plotted pixel. RPIX also writes out the
        // pixel caches; without it the pixel could still be waiting there when RAM is compared.
        p << IWT(1, c.x) << IWT(2, c.y) << PLOT << DEC(1) << TO(3) << RPIX() << STOP << NOP;
        g.put(0, p);
        g.start(0x8000);
        ASSERT_TRUE(g.run());
        const uint8_t depth_mask = (c.scmr & 3) == 3 ? 0xFF : (c.scmr & 3) == 0 ? 0x03 : 0x0F;
        EXPECT_EQ(g.reg(3), c.colour & depth_mask);
        for (const auto& [at, value] : c.bytes) EXPECT_EQ(g.ram[at], value) << "RAM " << at;
        // Counting the nonzero bytes in the first 64 KiB catches stray writes without listing
        // every address. It relies on work RAM starting out as zeros.
        size_t nonzero = 0;
        for (uint32_t i = 0; i < 0x10000; i++) nonzero += g.ram[i] != 0;
        size_t expected_nonzero = 0;
        for (const auto& b : c.bytes) expected_nonzero += b.second != 0;
        EXPECT_EQ(nonzero, expected_nonzero) << "a byte was written elsewhere";
    }
}

// A skipped pixel leaves the background, which reads as $0F at 4 bpp and $FF at 8 bpp, while a
// plotted colour 0 reads as $00. COLR is loaded before CMODE in the program, so POR's nibble rules
// can't alter the value under test.
TEST(SuperFxPlot, TransparencyAndDither) {
    struct Case {
        const char* what;
        uint8_t scmr;
        uint8_t por;
        uint8_t colr;
        uint16_t x;
        uint8_t want;  // pixel afterwards over a background of all ones
    };
    const Case cases[] = {
        {"4 bpp low nibble 0 is transparent", 0x01, 0x00, 0x10, 0, 0x0F},
        {"POR bit 0 plots colour 0", 0x01, 0x01, 0x10, 0, 0x00},
        {"8 bpp colour $10 is opaque", 0x03, 0x00, 0x10, 0, 0x10},
        {"8 bpp colour 0 is transparent", 0x03, 0x00, 0x00, 0, 0xFF},
        {"8 bpp with freeze-high tests the low nibble", 0x03, 0x08, 0x20, 0, 0xFF},
        {"dither on an even pixel takes the low nibble", 0x01, 0x02, 0x3C, 0, 0x0C},
        {"dither on an odd pixel takes the high nibble", 0x01, 0x02, 0x3C, 1, 0x03},
        {"no dither at 8 bpp", 0x03, 0x02, 0x3C, 1, 0x3C},
        {"2 bpp keeps two bits", 0x00, 0x00, 0x06, 0, 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GsuRig g;
        std::fill(g.ram.begin(), g.ram.begin() + 0x10000, 0xFF);
        g.io(0x303A, c.scmr);
        Code p;
        p << IBT(0, c.colr) << COLOR << IBT(0, c.por) << CMODE();
        // With y = 0 the parity of x alone decides which nibble dithering takes.
        p << IWT(1, c.x) << IWT(2, 0) << PLOT << DEC(1) << TO(3) << RPIX() << STOP << NOP;
        g.put(0, p);
        g.start(0x8000);
        ASSERT_TRUE(g.run());
        EXPECT_EQ(g.reg(3), c.want);
        EXPECT_EQ(g.reg(1), c.x) << "R1 advanced once, skipped pixel or not";
    }
}

// The eighth PLOT completes the row and moves it to cache 1, still unwritten. RPIX at x = 3 can
// return 1 only if that row reaches RAM before the pixel is read.
TEST(SuperFxPlot, RpixWritesBothCachesFirst) {
    GsuRig g;  // 2 bpp: the full row waits in cache 1
    Code p;
    p << IBT(0, 1) << COLOR << IWT(1, 0) << IWT(2, 0);
    for (int i = 0; i < 8; i++) p << PLOT;
    p << IWT(1, 3) << TO(3) << RPIX() << STOP << NOP;
    g.put(0, p);
    g.start(0x8000);
    ASSERT_TRUE(g.run());
    EXPECT_EQ(g.reg(3), 1);
    EXPECT_EQ(g.ram[0], 0xFF);
    EXPECT_EQ(g.fx->pixel_cache[1].mask, 0);
}

TEST(SuperFxPlot, FullRowMovesToSecondCacheAndWaitsForItsFlush) {
    GsuRig g;           // 2 bpp, 128 lines
    // With 16 characters per column, x = 16 falls into character 32, and 32 * 16 = 512. The value
    // $0F sets pixels 20 to 23, so a later partial write shows whether it keeps them.
    g.ram[512] = 0x0F;  // plane 0 of the character row that x = 16 falls into
    Code p;
    p << IBT(0, 1) << COLOR << IWT(1, 0) << IWT(2, 0);
    for (int i = 0; i < 8; i++) p << PLOT;
    p << STOP << NOP;
    g.put(0, p);
    g.start(0x8000);
    ASSERT_TRUE(g.run());
    EXPECT_EQ(g.fx->pixel_cache[1].mask, 0xFF);
    EXPECT_EQ(g.fx->pixel_cache[0].mask, 0x00);
    EXPECT_EQ(g.ram[0], 0x00) << "not written before cache 1 is flushed";

    // COLR still holds 1 from the first program, as a STOP doesn't clear it. Plotting in another
    // character row forces the full row out of cache 1 and leaves just x = 16, mask $80, in cache
    // 0.
    g.put(0x100, Code() << IWT(1, 16) << PLOT << STOP << NOP);
    g.start(0x8100);
    ASSERT_TRUE(g.run());
    EXPECT_EQ(g.ram[0], 0xFF);
    EXPECT_EQ(g.ram[1], 0x00);
    EXPECT_EQ(g.fx->pixel_cache[1].mask, 0x00);
    EXPECT_EQ(g.fx->pixel_cache[0].mask, 0x80);
    EXPECT_EQ(g.ram[512], 0x0F) << "cache 0 still holds x = 16";

    // RPIX flushes both caches; a partial row keeps the other pixels' bits.
    g.put(0x200, Code() << TO(3) << RPIX() << STOP << NOP);
    superfx_set_reg(g.fx, 1, 23);
    g.start(0x8200);
    ASSERT_TRUE(g.run());
    // The new pixel's bit $80 is merged with the old $0F; writing the row without regard to its
    // mask would have given $80.
    EXPECT_EQ(g.ram[512], 0x8F);
    EXPECT_EQ(g.reg(3), 1) << "x = 23 from the old bits";
    EXPECT_EQ(g.fx->pixel_cache[0].mask, 0);
}

// ---- STOP and the main CPU --------------------------------------------------------------

TEST(SuperFxStop, IrqToTheMainCpuUntilSfrHighIsRead) {
    for (bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "IRQ masked" : "IRQ enabled");
        GsuRig g;
        g.put(0, Code{INC(1), STOP, NOP});
        // CFGR bit 7 masks the interrupt. The program still stops as usual, but neither the line
        // nor the SFR bit is raised.
        if (masked) g.io(0x3037, 0x80);
        g.start(0x8000);
        EXPECT_EQ(superfx_is_running(g.fx), 1);
        ASSERT_TRUE(g.run());
        EXPECT_EQ(g.reg(1), 1);
        EXPECT_EQ(g.fx->irq_line, masked ? 0 : 1);
        EXPECT_EQ(g.fx->pipeline, NOP);
        EXPECT_EQ(g.fx->fetch_address, SUPERFX_FETCH_NONE);
        // Reading the low SFR byte must not acknowledge the interrupt, which the next read still
        // has to find pending.
        EXPECT_EQ(g.io_read(0x3030) & SUPERFX_SFR_GO, 0);
        // This read has a side effect: it returns the IRQ bit and clears it together with the
        // line. The line therefore has to be checked before it, and a second read gives zero.
        EXPECT_EQ(g.io_read(0x3031), masked ? 0x00 : 0x80);
        EXPECT_EQ(g.fx->irq_line, 0);
        EXPECT_EQ(g.io_read(0x3031), 0x00) << "the read acknowledged it";
    }
}

TEST(SuperFxWindow, MainCpuRomAndRamWhileTheGsuOwnsThem) {
    GsuRig g;
    for (uint32_t i = 0; i < 16; i++) g.rom[i] = static_cast<uint8_t>(0xE0 + i);
    g.ram[0x10] = 0x42;
    // The offset -2 counts from $8102 and leads back to $8100, so the GSU never stops and keeps
    // its hold on ROM and RAM while the main CPU's accesses are tested.
    g.put(0x100, Code{BRA, 0xFE, NOP});  // spins
    g.io(0x303A, 0x18);                  // RON and RAN
    EXPECT_EQ(superfx_cpu_read_rom(g.fx, 4, 0x33), 0xE4) << "stopped: plain ROM";
    g.start(0x8100);
    // While the GSU owns ROM, the main CPU gets fixed interrupt vectors chosen by the low four
    // address bits. Offsets $A and $B form $0108 for NMI, $E and $F form $010C for IRQ; the
    // handlers can thus sit in memory that stays readable.
    const uint8_t expect[16] = {0x00, 0x01, 0x00, 0x01, 0x04, 0x01, 0x00, 0x01,
                                0x00, 0x01, 0x08, 0x01, 0x00, 0x01, 0x0C, 0x01};
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(superfx_cpu_read_rom(g.fx, 0x30 + i, 0x33), expect[i]);
    EXPECT_EQ(superfx_cpu_read_ram(g.fx, 0x10, 0x5C), 0x5C) << "open bus while RAN";
    superfx_cpu_write_ram(g.fx, 0x11, 0x77);
    EXPECT_EQ(g.ram[0x11], 0x77) << "writes land whatever RAN says";
    // Clearing RON and RAN gives both memories back at once, although the GSU is still running.
    g.io(0x303A, 0x00);
    EXPECT_EQ(superfx_cpu_read_rom(g.fx, 4, 0x33), 0xE4);
    EXPECT_EQ(superfx_cpu_read_ram(g.fx, 0x10, 0x5C), 0x42);
}

TEST(SuperFxWindow, RegisterWindowReadsAndWrites) {
    GsuRig g;
    g.io(0x3002, 0x34);
    g.io(0x3003, 0x12);
    EXPECT_EQ(g.reg(1), 0x1234);
    EXPECT_EQ(g.fx->r[1].modified, 1);
    EXPECT_EQ(g.io_read(0x3003), 0x12);
    // $3402 and $3002 share their low ten bits, so both reach the low byte of R1.
    EXPECT_EQ(g.io_read(0x3402), 0x34) << "only address bits 0-9 count";
    struct Case {
        uint16_t addr;
        uint8_t write;
        // A zero here doesn't mean that the write was ignored, which is why the stored values are
        // checked separately after the loop.
        uint8_t read;  // what $addr reads afterwards
    };
    const Case cases[] = {
        {0x3033, 0xFF, 0x00},  // BRAMR: write-only
        {0x3034, 0xFF, 0x7F},  // PBR
        {0x3036, 0x55, 0x00},  // ROMBR: read-only
        {0x3037, 0xFF, 0x00},  // CFGR: write-only
        {0x3038, 0x12, 0x00},  // SCBR
        {0x3039, 0xFF, 0x00},  // CLSR
        {0x303A, 0xFF, 0x00},  // SCMR
        {0x303B, 0x00, 0x04},  // VCR
        {0x303C, 0x01, 0x00},  // RAMBR: read-only
        {0x3040, 0x99, 0x00},  // nothing
    };
    for (const Case& c : cases) {
        g.io(c.addr, c.write);
        EXPECT_EQ(g.io_read(c.addr), c.read) << std::hex << c.addr;
    }
    EXPECT_EQ(g.fx->bramr, 1);
    // Unused bits are dropped on writing: $FF leaves bits 7 and 5 in CFGR, one bit in BRAMR and
    // CLSR, and six bits in SCMR.
    EXPECT_EQ(g.fx->cfgr, 0xA0);
    EXPECT_EQ(g.fx->scbr, 0x12);
    EXPECT_EQ(g.fx->clsr, 1);
    EXPECT_EQ(g.fx->scmr, 0x3F);
    // The cache window follows CBR.
    g.fx->cbr = 0x0010;
    g.io(0x3100, 0xAB);
    EXPECT_EQ(g.fx->cache[0x010], 0xAB);
    // The window wraps within the 512 bytes: offset $1F0 plus the base $010 is $200, which comes
    // round to $000.
    EXPECT_EQ(g.io_read(0x32F0), g.fx->cache[0x000]);
}

}  // namespace
