// Guards the CX4 against wrong 24-bit results and flags, programs fetched from the wrong cache
// page, DMA and bus transfers that land elsewhere, a chip that runs while suspended or locked,
// clock drift across syncs, and snapshots that do not round-trip.
#include "hw/cart/cx4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/snapshot_stream.h"
#include "hw/cart/cart.h"

namespace {

// One chip clock is about 1.07 master clocks, so conversions between the two rates leave
// remainders, which ClockConversionAndIdleTime checks.
constexpr uint64_t MASTER_HZ = 21477272;
constexpr uint64_t CX4_HZ = 20000000;

// Instruction word: operation group (bits 10-15), selector (8-9), immediate or register (0-7).
constexpr uint16_t I(int group, int sel, int imm) {
    // Nothing is masked here, so an immediate above 0xFF would spill into the selector bits. For
    // example I(25, 0, 0x12) is 0x6400 | 0x12 = 0x6412.
    return static_cast<uint16_t>(group << 10 | sel << 8 | imm);
}
constexpr uint16_t NOP = 0x0000;
constexpr uint16_t HALT = I(63, 0, 0);
constexpr uint16_t WAIT = I(7, 0, 0);
constexpr uint16_t RTS = I(15, 0, 0);
constexpr uint16_t LDA(int imm) {
    return I(25, 0, imm);
}
constexpr uint16_t LDA_R(int reg) {
    return I(24, 0, reg);
}
constexpr uint16_t LDMDR(int imm) {
    return I(25, 1, imm);
}
constexpr uint16_t LDMAR_R(int reg) {
    return I(24, 2, reg);
}
constexpr uint16_t LDP(int imm) {
    return I(25, 3, imm);
}
constexpr uint16_t STA(int reg) {
    return I(56, 0, reg);
}  // reg = A
constexpr uint16_t STMDR(int reg) {
    return I(56, 1, reg);
}  // reg = MDR
constexpr uint16_t JMP(int pc) {
    return I(2, 0, pc);
}
// Selector 2 makes the jump go to the bank last set with LDP, while JMP stays in the bank that is
// running. A far jump therefore needs an LDP before it.
constexpr uint16_t JMP_FAR(int pc) {
    return I(2, 2, pc);
}
constexpr uint16_t JSR(int pc) {
    return I(10, 0, pc);
}
constexpr uint16_t JZ(int pc) {
    return I(3, 0, pc);
}
// Skips the next instruction when the carry flag equals the argument: with C = 1, SKIP_C(1) skips
// and SKIP_C(0) does not.
constexpr uint16_t SKIP_C(int when) {
    return I(9, 1, when);
}
// The index is ten bits wide and takes over the selector field, so RDROM(0x101) is 0x7400 | 0x101
// = 0x7501. Going through I() would need the index split in two.
constexpr uint16_t RDROM(int index) {
    return static_cast<uint16_t>(29 << 10 | index);
}
// Takes the index from A, so the program has to load A first.
constexpr uint16_t RDROM_A = I(28, 0, 0);
// The selector picks which byte of the 24-bit RAM buffer is stored, 0 being the lowest, and imm is
// an offset added to DPR.
constexpr uint16_t WRRAM_DPR(int byte, int imm) {
    return I(59, byte, imm);
}
constexpr uint16_t RDRAM_DPR(int byte, int imm) {
    return I(27, byte, imm);
}
// Registers of the internal file.
enum {
    R_MULH = 0x01,
    R_MULL = 0x02,
    R_MDR = 0x03,
    R_ROMB = 0x08,
    R_RAMB = 0x0C,
    R_DPR = 0x1C,
    // Touching this register or R_BUSRAM starts a transfer at the address in MAR, and the data
    // passes through MDR. A program needs a WAIT before it relies on the result.
    R_BUSROM = 0x2E,
    R_BUSRAM = 0x2F,
    // Programs name general register n as R_GPR + n. The tests reach the same register from
    // outside through three bytes at $7F80 + 3n.
    R_GPR = 0x60
};

constexpr uint32_t BASE = 0x008000;  // program pages from the start of ROM

// Lets the smart pointer release the chip through cx4_destroy, even when a failed ASSERT leaves a
// test early.
struct Cx4Deleter {
    void operator()(Cx4* c) const { cx4_destroy(c); }
};
using Cx4Ptr = std::unique_ptr<Cx4, Cx4Deleter>;

// A test places its program words, calls make(), presets registers and then calls start(). Nothing
// executes until run() moves the master clock, so state can still be arranged between start() and
// run().
class Cx4Core : public ::testing::Test {
   protected:
    void SetUp() override {
        rom.assign(0x20000, 0);
        // The first 0x1000 bytes stay zero, which reads as NOP words, and leave room for eight
        // program pages. Beyond them neighbouring bytes differ by 7, so a transfer that is off by
        // one address shows up; offset 0x1123 holds 0xF8, for example. The pattern repeats after
        // 256 bytes.
        for (size_t i = 0x1000; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i * 7 + 3);
        ram.assign(0x2000, 0);
    }
    // Program words at a bus address in LoROM order.
    void place(uint32_t bus, const std::vector<uint16_t>& words) {
        for (size_t w = 0; w < words.size(); w++) {
            const uint32_t a = bus + static_cast<uint32_t>(w) * 2;
            // LoROM leaves address bit 15 out of the ROM offset. $009100 becomes offset 0x1100,
            // and $018000, the start of the next bank, becomes 0x8000.
            const uint32_t off = ((a >> 1) & 0x1F8000) | (a & 0x7FFF);
            // Instruction words lie in ROM with the low byte first.
            rom[off] = static_cast<uint8_t>(words[w]);
            rom[off + 1] = static_cast<uint8_t>(words[w] >> 8);
        }
    }
    void place_page(int pb, const std::vector<uint16_t>& words) {
        // A program page is 256 words or 512 bytes, so page 3 starts at bus address $008600, ROM
        // offset 0x600.
        place(BASE + static_cast<uint32_t>(pb) * 512, words);
    }
    Cx4* make() {
        // Assigning the new chip frees the previous one, so a test that loops over cases gets
        // fresh registers and caches each time.
        chip = Cx4Ptr(cx4_create(rom.data(), static_cast<uint32_t>(rom.size()), ram.data(),
                                 static_cast<uint32_t>(ram.size())));
        cx4_synthesize_data_rom(chip.get());
        master = 0;
        // Setting master to 0 and syncing at 0 gives the chip and the fixture the same time
        // origin. run() relies on it because it passes absolute times, not differences.
        cx4_sync(chip.get(), 0);
        return chip.get();
    }
    void w(uint16_t addr, uint8_t v) { cx4_write(chip.get(), addr, v); }
    uint8_t r(uint16_t addr) { return cx4_read(chip.get(), addr); }
    // Writes the low byte first at a stride of three bytes, so GPR2 occupies $7F86 to $7F88.
    void set_gpr(int n, uint32_t v) {
        for (int b = 0; b < 3; b++)
            w(static_cast<uint16_t>(0x7F80 + n * 3 + b), static_cast<uint8_t>(v >> (8 * b)));
    }
    uint32_t gpr(int n) {
        const uint16_t at = static_cast<uint16_t>(0x7F80 + n * 3);
        return r(at) | r(static_cast<uint16_t>(at + 1)) << 8 |
               static_cast<uint32_t>(r(static_cast<uint16_t>(at + 2))) << 16;
    }
    // The write of the program counter to $7F4F starts the chip, so it has to come last. Base
    // address and page number must already be in place by then.
    void start(int pb, uint8_t pc, uint32_t base = BASE) {
        w(0x7F49, static_cast<uint8_t>(base));
        w(0x7F4A, static_cast<uint8_t>(base >> 8));
        w(0x7F4B, static_cast<uint8_t>(base >> 16));
        w(0x7F4D, static_cast<uint8_t>(pb));
        w(0x7F4E, static_cast<uint8_t>(pb >> 8));
        w(0x7F4F, pc);
    }
    // Runs about n chip clocks.
    void run(uint64_t clocks) {
        // The division rounds down and the added clock makes up for it, so at least the requested
        // number of chip clocks passes. For 500 clocks, 536.9 becomes 537 master clocks.
        master += clocks * MASTER_HZ / CX4_HZ + 1;
        cx4_sync(chip.get(), master);
    }
    void run_until_halt() {
        // Halt alone does not end the wait, because a DMA transfer or page load can still hold the
        // bus while the chip is halted. The loop gives up after 200 rounds of 500 clocks, so a
        // program that loops forever fails the test instead of hanging it.
        for (int i = 0; i < 200 && !(chip->halt && !cx4_owns_bus(chip.get())); i++) run(500);
        // A fatal assertion inside a helper returns from the helper and not from the test that
        // called it, so the checks after the call still run.
        ASSERT_TRUE(chip->halt) << "the program never halted";
    }
    // Both buffers are declared before chip and are therefore destroyed after it. The chip works
    // on their raw storage, so a test must not resize them once make() has run.
    std::vector<uint8_t> rom, ram;
    Cx4Ptr chip;
    uint64_t master = 0;
};

// One row of the table: ops run with GPR2 preset, and a is the expected accumulator as stored to
// GPR0 afterwards. Rows are initialised by position, so gpr2 has to be written out even when it is
// 0.
struct ArithCase {
    const char* what;
    std::vector<uint16_t> ops;
    uint32_t gpr2 = 0;  // preset of GPR2 for register operands
    uint32_t a;
    int n, z, c, v;  // -1: not checked
};

// Registers 0x51, 0x56 and 0x57 hold the constants 0xFFFFFF, 0x800000 and 0x7FFFFF. Subtraction
// sets C when there is no borrow: 5 - 7 gives 0xFFFFFE with C = 0. Shift amounts use five bits and
// those above 24 leave A alone, so 25 changes nothing while a register amount of 0x23 shifts by 3.
// Selectors 1 to 3 shift A left by 1, 8 or 16 before the operation, so the register addition is
// 0x0FFFE0 + 0x20 = 0x100000.
const ArithCase kArith[] = {
    {"add overflows into the sign", {LDA_R(0x57), I(33, 0, 1)}, 0, 0x800000, 1, 0, 0, 1},
    {"add carries out of bit 23", {LDA_R(0x51), I(33, 0, 1)}, 0, 0x000000, 0, 1, 1, 0},
    {"add with A shifted by 8", {LDA(0x12), I(33, 2, 0x34)}, 0, 0x001234, 0, 0, 0, 0},
    {"add with A shifted by 16", {LDA(0x12), I(33, 3, 0x34)}, 0, 0x120034, 0, 0, 0, 0},
    {"add a register", {LDA(0x10), I(32, 1, R_GPR + 2)}, 0x0FFFE0, 0x100000, 0, 0, 0, 0},
    {"sub borrows", {LDA(5), I(37, 0, 7)}, 0, 0xFFFFFE, 1, 0, 0, -1},
    {"subr subtracts A from the operand", {LDA(5), I(35, 0, 7)}, 0, 0x000002, 0, 0, 1, -1},
    {"cmp sets flags and keeps A", {LDA(9), I(21, 0, 9)}, 0, 0x000009, 0, 1, 1, -1},
    {"cmpr compares the other way", {LDA(9), I(19, 0, 3)}, 0, 0x000009, 1, 0, 0, -1},
    {"signed times unsigned immediate",
     {LDA_R(0x51), I(39, 0, 5), LDA_R(R_MULL)},
     0,
     0xFFFFFB,
     -1,
     -1,
     -1,
     -1},
    {"high half of a negative product",
     {LDA_R(0x51), I(39, 0, 5), LDA_R(R_MULH)},
     0,
     0xFFFFFF,
     -1,
     -1,
     -1,
     -1},
    {"register times A", {LDA(0x20), I(38, 0, R_GPR + 2), LDA_R(R_MULL)}, 0xFFFFFF, 0xFFFFE0, -1, -1, -1, -1},
    {"asr by 24 of a negative value", {LDA_R(0x56), I(51, 0, 24)}, 0, 0xFFFFFF, 1, 0, -1, -1},
    {"asr by 4", {LDA_R(0x56), I(51, 0, 4)}, 0, 0xF80000, 1, 0, -1, -1},
    {"shr by 25 leaves A", {LDA_R(0x56), I(49, 0, 25)}, 0, 0x800000, 1, 0, -1, -1},
    {"shr by 24 clears", {LDA_R(0x56), I(49, 0, 24)}, 0, 0x000000, 0, 1, -1, -1},
    {"shr by a register amount", {LDA_R(0x56), I(48, 0, R_GPR + 2)}, 0x000023, 0x100000, 0, 0, -1, -1},
    {"ror by 4", {LDA(0x12), I(53, 0, 4)}, 0, 0x200001, 0, 0, -1, -1},
    {"ror by 24 is no rotation", {LDA(0x12), I(53, 0, 24)}, 0, 0x000012, 0, 0, -1, -1},
    {"shl by 24 clears", {LDA(1), I(55, 0, 24)}, 0, 0x000000, 0, 1, -1, -1},
    {"shl by 23 reaches the sign", {LDA(1), I(55, 0, 23)}, 0, 0x800000, 1, 0, -1, -1},
    {"xnor", {LDA(0x0F), I(41, 0, 0xF0)}, 0, 0xFFFF00, 1, 0, -1, -1},
    {"xor", {LDA(0x0F), I(43, 0, 0xFF)}, 0, 0x0000F0, 0, 0, -1, -1},
    {"and", {LDA(0x3C), I(45, 0, 0x0F)}, 0, 0x00000C, 0, 0, -1, -1},
    {"or with A shifted by 1", {LDA(0x40), I(47, 1, 0x01)}, 0, 0x000081, 0, 0, -1, -1},
    {"sign-extend from 8 bits", {LDA(0x80), I(22, 1, 0)}, 0, 0xFFFF80, 1, 0, -1, -1},
    {"sign-extend from 16 bits", {LDA_R(0x58), I(22, 2, 0)}, 0, 0xFF8000, 1, 0, -1, -1},
    {"constant register", {LDA_R(0x5C)}, 0, 0x010000, -1, -1, -1, -1},
    {"exchange with a general register",
     {LDA(7), static_cast<uint16_t>(0xF002)},
     0x123456,
     0x123456,
     -1,
     -1,
     -1,
     -1},
    {"skip when carry set", {LDA_R(0x51), I(33, 0, 1), SKIP_C(1), LDA(0x11)}, 0, 0x000000, -1, -1, 1, -1},
    {"no skip when carry clear",
     {LDA_R(0x51), I(33, 0, 1), SKIP_C(0), LDA(0x11)},
     0,
     0x000011,
     -1,
     -1,
     1,
     -1},
    {"branch taken on zero", {LDA(0), I(33, 0, 0), JZ(4), LDA(0x55), LDA(0x66)}, 0, 0x000066, -1, 1, -1, -1},
    {"clear", {LDA(9), I(62, 0, 0)}, 0, 0x000000, -1, -1, -1, -1},
};

// Runs each row on a new chip and reads the result from outside through GPR0.
TEST_F(Cx4Core, ArithmeticAndLogic) {
    for (const ArithCase& t : kArith) {
        SCOPED_TRACE(t.what);
        std::vector<uint16_t> program = t.ops;
        // The flags are compared after these two extra instructions, so the expected values also
        // depend on STA and HALT leaving the flags alone.
        program.push_back(STA(R_GPR + 0));
        program.push_back(HALT);
        // Clearing the ROM removes the program of the previous row. A wrong skip or branch then
        // lands on NOPs and not on leftover instructions.
        rom.assign(rom.size(), 0);
        place_page(0, program);
        make();
        set_gpr(2, t.gpr2);
        start(0, 0);
        run_until_halt();
        EXPECT_EQ(gpr(0), t.a);
        if (t.n >= 0) {
            EXPECT_EQ(chip->n, t.n) << "N";
        }
        if (t.z >= 0) {
            EXPECT_EQ(chip->z, t.z) << "Z";
        }
        if (t.c >= 0) {
            EXPECT_EQ(chip->c, t.c) << "C";
        }
        if (t.v >= 0) {
            EXPECT_EQ(chip->v, t.v) << "V";
        }
    }
}

TEST_F(Cx4Core, ExchangeLeavesTheOldAccumulatorInTheRegister) {
    // The exchange word names the general register by its plain number in the low bits, here 2,
    // and not as R_GPR + 2. The table row sees just the new accumulator; this test also checks
    // that the old value 7 went the other way.
    place_page(0, {LDA(7), static_cast<uint16_t>(0xF002), HALT});
    make();
    set_gpr(2, 0x123456);
    start(0, 0);
    run_until_halt();
    EXPECT_EQ(chip->a, 0x123456u);
    EXPECT_EQ(gpr(2), 7u);
}

// The call at word 0 returns to word 1, which stores the 0x44 loaded by the subroutine. If the
// call fell through, word 1 would store the accumulator before the load and GPR0 would not be
// 0x44.
TEST_F(Cx4Core, CallAndReturn) {
    std::vector<uint16_t> page(16, NOP);
    page[0] = JSR(10);
    page[1] = STA(R_GPR + 0);
    page[2] = HALT;
    page[10] = LDA(0x44);
    page[11] = RTS;
    place_page(0, page);
    make();
    start(0, 0);
    run_until_halt();
    EXPECT_EQ(gpr(0), 0x44u);
    EXPECT_EQ(chip->stack[0], 0u) << "the return popped its entry";
}

// Bank 0 starts in cache page 1, and the far jump loads bank 1 into page 0. Bank 1 stores 0x21 and
// jumps back to word 5 of bank 0, which adds 1 and stores 0x22.
TEST_F(Cx4Core, FarJumpsReuseThePageThatHoldsTheBank) {
    place_page(0, {LDP(1), JMP_FAR(0), NOP, NOP, NOP, I(24, 0, R_GPR), I(33, 0, 1), STA(R_GPR + 1), HALT});
    place_page(1, {LDA(0x21), STA(R_GPR + 0), LDP(0), JMP_FAR(5)});
    make();
    start(0, 0);
    run_until_halt();
    EXPECT_EQ(gpr(0), 0x21u);
    EXPECT_EQ(gpr(1), 0x22u) << "bank 0 ran again from the page that already held it";
    EXPECT_EQ(chip->cache_address[1], BASE) << "the first start fills page 1";
    // Page 0 still holding bank 1 after the jump back shows that the return to bank 0 replaced
    // nothing.
    EXPECT_EQ(chip->cache_address[0], BASE + 512);
    EXPECT_EQ(chip->cache_page, 1);
    EXPECT_TRUE(cx4_irq_pending(chip.get()));
}

// The page in the name is a cache page. Bank 1 runs in cache page 0 because the first start filled
// page 1. Its LDP(3) sets P without jumping, so bank 3 is entered just when execution passes word
// 255, where A has become 0x42.
TEST_F(Cx4Core, RunningOffPageZeroContinuesAtBankP) {
    std::vector<uint16_t> bank1(256, NOP);
    bank1[0] = LDP(3);
    bank1[255] = LDA(0x42);
    place_page(0, {LDP(1), JMP_FAR(0)});
    place_page(1, bank1);
    place_page(3, {STA(R_GPR + 0), HALT});
    make();
    start(0, 0);
    run_until_halt();
    EXPECT_EQ(gpr(0), 0x42u);
    EXPECT_EQ(chip->pb, 3);
    EXPECT_EQ(chip->cache_address[0], BASE + 3 * 512);
}

// A first start runs from cache page 1, which has no page to continue into. The program has no
// HALT, so the stop must come from the wrap after 256 instructions.
TEST_F(Cx4Core, RunningOffPageOneHaltsAfterTheLastInstruction) {
    std::vector<uint16_t> page(256, NOP);
    page[255] = LDA(0x99);
    place_page(0, page);
    make();
    start(0, 0);
    run_until_halt();
    EXPECT_EQ(chip->a, 0x99u) << "the instruction that wrapped still executed";
    EXPECT_EQ(cx4_instructions_executed(chip.get()), 256u);
    EXPECT_TRUE(cx4_irq_pending(chip.get()));
    // Bit 1 is the interrupt flag and bit 6 the running flag, so the mask 0x42 checks both
    // together.
    EXPECT_EQ(r(0x7F5E) & 0x42, 0x02) << "status: I set, not running";
}

TEST_F(Cx4Core, BothPagesLockedHaltsAtOnce) {
    place_page(0, {LDA(1), HALT});
    make();
    // One lock bit per cache page; with 3 neither page may be filled, so the chip has nowhere to
    // load the program.
    w(0x7F4C, 0x03);
    EXPECT_EQ(r(0x7F4C), 0x03);
    start(0, 0);
    // A page load alone would take 1,024 clocks, so a chip that had begun one would still be busy
    // after 100.
    run(100);
    EXPECT_TRUE(chip->halt);
    EXPECT_TRUE(cx4_irq_pending(chip.get()));
    EXPECT_EQ(cx4_instructions_executed(chip.get()), 0u);
    cx4_irq_acknowledge(chip.get());
    EXPECT_FALSE(cx4_irq_pending(chip.get()));
}

TEST_F(Cx4Core, IrqDisableAndInterruptFlagClear) {
    place_page(0, {HALT});
    make();
    // The disable must be written before the start, because it is the halt that would raise the
    // interrupt.
    w(0x7F51, 1);
    start(0, 0);
    run_until_halt();
    EXPECT_TRUE(chip->halt);
    EXPECT_FALSE(cx4_irq_pending(chip.get())) << "disabled: no interrupt on halt";
    w(0x7F51, 0);
    // Enabling interrupts again does not bring back the one that was suppressed, so the program
    // has to run and halt a second time.
    start(0, 0);
    run_until_halt();
    EXPECT_TRUE(cx4_irq_pending(chip.get()));
    // The flag and the interrupt line are separate. This write clears the flag, while the line
    // stays up until cx4_irq_acknowledge.
    w(0x7F5E, 0);
    EXPECT_EQ(chip->i, 0);
    EXPECT_TRUE(cx4_irq_pending(chip.get())) << "$7F5E clears I but not the line";
}

TEST_F(Cx4Core, DmaCopiesThroughTheChipBusAndHoldsItUntilDone) {
    make();
    // Index 0x0A is the vector byte for $FFEA, the offset from $FFE0. The chip supplies it in
    // place of the cartridge's byte while it holds the bus.
    chip->vectors[0x0A] = 0x5C;
    // ROM $00:9100 (offset $1100) -> data RAM $6010, 16 bytes.
    w(0x7F40, 0x00);
    // Source, length and target are each written low byte first. This middle source byte is also
    // what the override read of $FFC1 returns below.
    w(0x7F41, 0x91);
    w(0x7F42, 0x00);
    w(0x7F43, 16);
    w(0x7F44, 0);
    w(0x7F45, 0x10);
    w(0x7F46, 0x60);
    EXPECT_FALSE(cx4_owns_bus(chip.get()));
    w(0x7F47, 0x00);
    EXPECT_TRUE(cx4_owns_bus(chip.get())) << "writing the last target byte while halted starts it";
    EXPECT_EQ(r(0x7F5E) & 0xC0, 0xC0);
    EXPECT_EQ(cx4_read_vector_override(chip.get(), 0xFFEA), 0x5C);
    EXPECT_EQ(cx4_read_vector_override(chip.get(), 0xFFC1), 0x91) << "below $FFE0: the register window";
    run(200);
    EXPECT_FALSE(cx4_owns_bus(chip.get()));
    // The window address $6010 is offset 0x10 of the chip's own data RAM.
    EXPECT_EQ(0, std::memcmp(&chip->data_ram[0x10], &rom[0x1100], 16));
    EXPECT_EQ(r(0x6010), rom[0x1100]);

    // ROM to cartridge RAM at $70:0010.
    w(0x7F45, 0x10);
    w(0x7F46, 0x00);
    w(0x7F47, 0x70);
    run(200);
    EXPECT_EQ(0, std::memcmp(&ram[0x10], &rom[0x1100], 16));
}

// Source $00:9000 and target $00:A000 both lie in cartridge ROM, a pairing that the chip answers
// by locking up.
TEST_F(Cx4Core, DmaFromRomToRomLocksUntilStopped) {
    make();
    w(0x7F40, 0x00);
    w(0x7F41, 0x90);
    w(0x7F43, 4);
    w(0x7F45, 0x00);
    w(0x7F46, 0xA0);
    w(0x7F47, 0x00);
    run(100);
    EXPECT_TRUE(cx4_locked(chip.get()));
    // The copy is compared after 1,000 more clocks, to show that the locked chip writes nothing
    // while time passes.
    const std::vector<uint8_t> before = rom;
    run(1000);
    EXPECT_TRUE(cx4_locked(chip.get())) << "nothing but $7F53 unlocks it";
    EXPECT_EQ(rom, before);
    w(0x7F53, 0);
    EXPECT_FALSE(cx4_locked(chip.get()));
    EXPECT_TRUE(chip->halt);
}

TEST_F(Cx4Core, SuspendHoldsTheProgramUntilResumed) {
    // An endless loop, so the instruction count keeps rising whenever the chip is allowed to run.
    place_page(0, {I(33, 0, 1), JMP(0)});
    make();
    start(0, 0);
    run(3000);  // the page load alone takes 1,024 clocks
    const uint64_t running = cx4_instructions_executed(chip.get());
    EXPECT_GT(running, 50u);
    // This suspend has no time limit and lasts until $7F5D is written. Bit 0 of $7F53 reports it.
    w(0x7F55, 0);
    EXPECT_EQ(r(0x7F53) & 0x01, 0x01);
    run(300);
    EXPECT_EQ(cx4_instructions_executed(chip.get()), running) << "suspended";
    w(0x7F5D, 0);
    run(300);
    const uint64_t resumed = cx4_instructions_executed(chip.get());
    EXPECT_GT(resumed, running + 50);
    // A timed suspend takes its $20 clocks in one go, then the program goes on.
    w(0x7F56, 0);
    // After 16 clocks the suspend flag is already clear, because all 32 clocks were charged at
    // once. The chip still owes 16 of them and executes nothing until the next run pays them off.
    run(0x10);
    EXPECT_EQ(chip->suspend_enable, 0);
    EXPECT_EQ(cx4_instructions_executed(chip.get()), resumed) << "the clocks it owes come first";
    run(0x40);
    EXPECT_GT(cx4_instructions_executed(chip.get()), resumed);
}

TEST_F(Cx4Core, SingleByteBusTransfersAndWait) {
    // Both transfers run in the background, so a WAIT follows each start. Without the first,
    // LDA_R(R_MDR) could pick up the old contents of MDR.
    place_page(0, {
                      LDMAR_R(R_GPR + 0),  // MAR = $009123 (ROM offset $1123)
                      LDA_R(R_BUSROM),     // starts a ROM read
                      WAIT,
                      LDA_R(R_MDR),
                      STA(R_GPR + 1),
                      LDMDR(0x77),
                      LDMAR_R(R_GPR + 2),  // MAR = $700010 (cartridge RAM)
                      STMDR(R_BUSRAM),     // starts a RAM write of MDR
                      WAIT,
                      HALT,
                  });
    make();
    set_gpr(0, 0x009123);
    set_gpr(2, 0x700010);
    start(0, 0);
    run_until_halt();
    // The whole 24-bit register is compared with one ROM byte, so the upper bits have to be zero.
    EXPECT_EQ(gpr(1), rom[0x1123]);
    EXPECT_EQ(ram[0x10], 0x77);
}

TEST_F(Cx4Core, DataRamThroughDprAndTheRamBuffer) {
    // Writing 0xABCDEF byte by byte puts EF, CD and AB at $20 to $22. The buffer is then cleared,
    // byte 2 is read from $20 and byte 0 from $22, and byte 1 stays 0, which gives 0xEF00AB.
    place_page(0, {
                      LDA(0x20),
                      STA(R_DPR),  // DPR = $20
                      LDA_R(R_GPR + 0),
                      STA(R_RAMB),  // RAM buffer = $ABCDEF
                      WRRAM_DPR(0, 0),
                      WRRAM_DPR(1, 1),
                      WRRAM_DPR(2, 2),
                      LDA(0),
                      STA(R_RAMB),
                      RDRAM_DPR(2, 0),
                      RDRAM_DPR(0, 2),  // bytes swapped back in
                      LDA_R(R_RAMB),
                      STA(R_GPR + 1),
                      HALT,
                  });
    make();
    set_gpr(0, 0xABCDEF);
    start(0, 0);
    run_until_halt();
    EXPECT_EQ(r(0x6020), 0xEF);
    EXPECT_EQ(r(0x6021), 0xCD);
    EXPECT_EQ(r(0x6022), 0xAB);
    EXPECT_EQ(gpr(1), 0xEF00ABu);
}

TEST_F(Cx4Core, DataRomReadsAndTheirStatistics) {
    // Reads one entry through the immediate index 0x101 and one through A = 3, so both ways of
    // addressing the data ROM are covered.
    place_page(0, {RDROM(0x101), LDA_R(R_ROMB), STA(R_GPR + 0), LDA(3), RDROM_A, LDA_R(R_ROMB),
                   STA(R_GPR + 1), HALT});
    make();
    start(0, 0);
    run_until_halt();
    EXPECT_EQ(gpr(0), 0x100000u) << "the root of 2^40";
    // Entry 3 is a reciprocal rounded down: 0x800000 / 3 = 0x2AAAAA.
    EXPECT_EQ(gpr(1), 0x800000u / 3);
    EXPECT_EQ(cx4_rdrom_hits(chip.get()), 2u);
    // Entry 3 counts in block 0 and entry 0x101 in block 1.
    EXPECT_EQ(cx4_rdrom_block_hits(chip.get(), 0), 1u);
    EXPECT_EQ(cx4_rdrom_block_hits(chip.get(), 1), 1u);
    EXPECT_EQ(cx4_rdrom_block_hits(chip.get(), 4), 0u);
    EXPECT_EQ(cx4_rdrom_distinct(chip.get()), 2u);
    uint32_t lo = 0, hi = 0;
    cx4_rdrom_index_range(chip.get(), &lo, &hi);
    EXPECT_EQ(lo, 3u);
    EXPECT_EQ(hi, 0x101u);
}

TEST_F(Cx4Core, DataRomReadBeforeItIsBuiltWarnsOnce) {
    place_page(0, {RDROM(5), RDROM(6), LDA_R(R_ROMB), STA(R_GPR + 0), HALT});
    // Creates the chip directly because make() would synthesize the data ROM. It also passes no
    // cartridge RAM.
    chip = Cx4Ptr(cx4_create(rom.data(), static_cast<uint32_t>(rom.size()), nullptr, 0));
    cx4_sync(chip.get(), 0);
    // A preset that is not zero proves that the 0 found later was stored by the program.
    set_gpr(0, 0x123);
    start(0, 0);
    testing::internal::CaptureStderr();
    run_until_halt();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gpr(0), 0u) << "zeros";
    EXPECT_FALSE(cx4_firmware_loaded(chip.get()));
    const std::string warning = "[cx4] RDROM executed before the HG51B S169 data ROM was initialized";
    EXPECT_NE(err.find(warning), std::string::npos) << err;
    // The first and last positions of the text agree just when it appears once, although two reads
    // executed.
    EXPECT_EQ(err.find(warning), err.rfind(warning)) << "only once";
}

TEST_F(Cx4Core, ClockConversionAndIdleTime) {
    place_page(0, {JMP(0)});
    make();
    // A full second passes while the chip is halted. Had that time been saved up, the instruction
    // count below would be far too high.
    cx4_sync(chip.get(), MASTER_HZ);
    EXPECT_EQ(chip->budget, 0) << "a halted, idle chip drops its time";
    cx4_sync(chip.get(), 1000);
    EXPECT_EQ(chip->last_sync, 1000u) << "an earlier time only moves the clock back";
    start(0, 0);
    cx4_sync(chip.get(), 1000 + MASTER_HZ / 1000);
    // 1 ms is 20,000 clocks: the page load and jumps of 3 clocks each.
    const uint64_t n = cx4_instructions_executed(chip.get());
    // After 1,024 clocks for the page load, about 18,976 remain, and at 3 clocks a jump that makes
    // about 6,325 instructions.
    EXPECT_GT(n, 6000u);
    EXPECT_LT(n, 6700u) << "no time accumulated while idle was run";
    // The last instruction may use more than the time left, so the budget ends at zero or slightly
    // below.
    EXPECT_LE(chip->budget, 0);
    // Remainders carry across syncs: 100 syncs of one master clock each lose nothing.
    chip->halt = 1;
    const uint64_t t = chip->last_sync;
    const uint64_t rem0 = chip->remainder;
    // One master clock is worth less than one chip clock, so dropping the remainder at each sync
    // would yield no time at all. With it carried along, 100 master clocks give 93 chip clocks and
    // a rest.
    for (int i = 1; i <= 100; i++) cx4_sync(chip.get(), t + static_cast<uint64_t>(i));
    EXPECT_EQ(chip->remainder, (rem0 + 100 * CX4_HZ) % MASTER_HZ);
}

TEST_F(Cx4Core, WindowMirrorsAndDirectPointers) {
    make();
    w(0x7000, 0x55);
    EXPECT_EQ(r(0x6000), 0x55) << "$7000-$7BFF mirrors data RAM";
    w(0x6BFF, 0x66);
    EXPECT_EQ(r(0x7BFF), 0x66);
    EXPECT_EQ(cx4_ram_ptr(chip.get(), 0x6BFF), &chip->data_ram[0xBFF]);
    EXPECT_EQ(cx4_ram_ptr(chip.get(), 0x6C00), nullptr) << "$6C00-$6FFF is the register window";
    EXPECT_EQ(cx4_ram_ptr(chip.get(), 0x5FFF), nullptr);
    EXPECT_EQ(cx4_ram_ptr(chip.get(), 0x7C00), nullptr);
    w(0x6F80, 0x12);
    EXPECT_EQ(r(0x7F80), 0x12) << "$6F80 mirrors $7F80";
    EXPECT_EQ(chip->gpr[0], 0x12u);
    // Offset 5 into the repeated registers is byte 2 of GPR1, so 0x34 lands in bits 16 to 23.
    w(0x7FC5, 0x34);  // $3C0-$3EF repeat the general registers
    EXPECT_EQ(chip->gpr[1], 0x340000u);
    // The high digit sets the ROM wait and the low digit the RAM wait.
    w(0x7F50, 0x57);
    EXPECT_EQ(r(0x7F50), 0x57);
    EXPECT_EQ(chip->rom_wait, 5);
    EXPECT_EQ(chip->ram_wait, 7);
    EXPECT_EQ(r(0x7F58), 0);
    EXPECT_EQ(r(0x7F5A), 0);
    EXPECT_EQ(r(0x7F59), 0x00) << "status of a halted, idle chip";
    // $7F6A is the register behind the vector byte that the chip supplies at $FFEA.
    w(0x7F6A, 0x9A);
    EXPECT_EQ(r(0x7F6A), 0x9A);
    EXPECT_EQ(cx4_read_vector_override(chip.get(), 0xFFEA), 0x9A);
    EXPECT_EQ(r(0x7F3F), 0);
    EXPECT_EQ(cx4_read(nullptr, 0x6000), 0);
}

TEST_F(Cx4Core, RunRingRecordsEveryStart) {
    place_page(0, {HALT});
    place_page(2, {HALT});
    make();
    start(0, 0x00);
    run_until_halt();
    start(2, 0x00);
    run_until_halt();
    // Starting the same program again still adds an entry.
    start(0, 0x00, BASE);
    run_until_halt();
    EXPECT_EQ(cx4_run_ring_count(chip.get()), 3u);
    Cx4RunEntry e[4];
    ASSERT_EQ(cx4_run_ring_copy(chip.get(), e, 4), 3u);
    EXPECT_EQ(e[0].sequence, 0u);
    EXPECT_EQ(e[1].pb, 2);
    EXPECT_EQ(e[1].cache_base, BASE);
    EXPECT_EQ(e[2].sequence, 2u);
    // With room for fewer entries than are stored, the oldest are left out.
    ASSERT_EQ(cx4_run_ring_copy(chip.get(), e, 1), 1u);
    EXPECT_EQ(e[0].sequence, 2u) << "the newest";
    EXPECT_EQ(cx4_run_ring_copy(chip.get(), e, 0), 0u);
    cx4_reset(chip.get());
    EXPECT_EQ(cx4_run_ring_count(chip.get()), 3u) << "reset keeps the ring";
}

std::vector<uint8_t> save(Cx4* c) {
    // The spare 64 bytes let a state that has grown be written in full, so it shows up as a wrong
    // size and not as a failed stream.
    std::vector<uint8_t> image(CX4_SNAPSHOT_BYTES + 64);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, image.data(), image.size());
    cx4_saveload(c, &ms.hdr);
    // The clock part is stored separately after the chip state. load() has to read the two in the
    // same order.
    cx4_saveload_clock(c, &ms.hdr);
    image.resize(ms.cursor);
    return image;
}

bool load(Cx4* c, const std::vector<uint8_t>& image) {
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_load(&ms, image.data(), image.size());
    cx4_saveload(c, &ms.hdr);
    cx4_saveload_clock(c, &ms.hdr);
    return !ms.failed;
}

TEST_F(Cx4Core, SnapshotMidProgramContinuesIdentically) {
    std::vector<uint16_t> page(256, NOP);
    page[0] = I(33, 0, 1);
    page[1] = STA(R_GPR + 0);
    page[2] = WRRAM_DPR(0, 0);
    page[3] = JMP(0);
    place_page(0, page);
    make();
    start(0, 0);
    run(3000);
    const std::vector<uint8_t> image = save(chip.get());
    ASSERT_EQ(image.size(), CX4_SNAPSHOT_BYTES + 8);

    // Moving the running chip aside lets make() build a second one on the same ROM and RAM.
    // Sharing them causes no interference, because this program writes just to the chip's internal
    // data RAM.
    Cx4Ptr original = std::move(chip);
    make();
    ASSERT_TRUE(load(chip.get(), image));
    // A verify stream takes the place of a save and compares each byte with the image, so it can
    // name the first position that differs.
    SnapshotMemoryStream verify;
    snapshot_memory_stream_init_verify(&verify, image.data(), image.size());
    cx4_saveload(chip.get(), &verify.hdr);
    cx4_saveload_clock(chip.get(), &verify.hdr);
    EXPECT_FALSE(verify.failed) << "save, load, save differs at byte " << verify.mismatch_at;

    const uint64_t t = original->last_sync;
    // Both chips receive the same absolute times. The steps are measured from the saved time and
    // do not add up, so the last sync is at t + 3000.
    for (uint64_t step : {5u, 100u, 3000u}) {
        cx4_sync(original.get(), t + step);
        cx4_sync(chip.get(), t + step);
    }
    EXPECT_EQ(save(chip.get()), save(original.get()));
    // Two stopped chips would compare equal too, so this shows that the counting loop really ran.
    EXPECT_GT(chip->gpr[0], 100u);
}

TEST_F(Cx4Core, HostileSnapshotIsBroughtIntoRange) {
    make();
    // With all bits set, each field loads as its largest value or as -1, which tests the limits
    // applied on loading.
    std::vector<uint8_t> junk(CX4_SNAPSHOT_BYTES + 8, 0xFF);
    ASSERT_TRUE(load(chip.get(), junk));
    EXPECT_LE(chip->cache_page, 1);
    EXPECT_LE(chip->pb, 0x7FFF);
    EXPECT_LE(chip->a, 0xFFFFFFu);
    EXPECT_LE(chip->rom_wait, 7);
    EXPECT_LE(chip->budget, int64_t{1} << 21);
    EXPECT_EQ(chip->halt, 1) << "bools load as 0 or 1";
    // The junk leaves the chip halted and locked. Both are cleared by hand so that the sync below
    // really executes instructions.
    chip->lock = 0;
    chip->halt = 0;
    cx4_sync(chip.get(), ~0ull);  // runs whatever the junk says without leaving its arrays
    std::vector<uint8_t> short_image(100, 0);
    EXPECT_FALSE(load(chip.get(), short_image));
}

TEST(Cx4Cart, BoardRoutesTheWindowAndSnapshotsTheChip) {
    std::vector<uint8_t> rom(0x20000, 0);
    // Offset 0x7FEA is what the CPU sees at $00:FFEA on a LoROM board.
    rom[0x7FEA] = 0x11;  // the cartridge's own NMI vector byte
    const uint16_t program[] = {LDA(0x2A), STA(R_GPR + 0), HALT};
    for (int i = 0; i < 3; i++) {
        rom[i * 2] = static_cast<uint8_t>(program[i]);
        rom[i * 2 + 1] = static_cast<uint8_t>(program[i] >> 8);
    }
    uint64_t master = 0;
    Cart* cart = cart_init(nullptr);
    // The cartridge reads the time through this pointer, so raising master is enough and the test
    // makes no sync call of its own.
    cart_set_master_clock_source(cart, &master);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cart_load(cart, CART_CX4, rom.data(), static_cast<int>(rom.size()), 0x2000));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(cart->cx4, nullptr);
    EXPECT_TRUE(cx4_firmware_loaded(cart->cx4));
    EXPECT_NE(err.find("[cx4] data ROM synthesized from closed forms"), std::string::npos) << err;

    cart_write(cart, 0x00, 0x7F6A, 0x99);  // vector byte the chip drives while it holds the bus
    EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x11) << "the chip does not hold the bus";
    cart_write(cart, 0x00, 0x7F49, 0x00);
    cart_write(cart, 0x00, 0x7F4A, 0x80);
    cart_write(cart, 0x00, 0x7F4B, 0x00);
    cart_write(cart, 0x00, 0x7F48, 0x00);  // preload a page
    EXPECT_EQ(cart_read(cart, 0x80, 0xFFEA), 0x99) << "loading its program page, the chip holds the bus";
    // Setting the program counter starts the program in the page whose load was just requested.
    cart_write(cart, 0x00, 0x7F4F, 0x00);
    // About 46,500 chip clocks, far more than the page load and three instructions need. The chip
    // catches up when the next access reaches it.
    master += 50000;
    EXPECT_EQ(cart_read(cart, 0x00, 0x7F80), 0x2A);
    EXPECT_TRUE(cx4_irq_pending(cart->cx4));
    EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x11);

    SnapshotMemoryStream count;
    // With no buffer the stream just counts, so the first pass gives the size for the second.
    snapshot_memory_stream_init_save(&count, nullptr, 0);
    cart_saveload(cart, &count.hdr);
    // Cartridge RAM comes first, then the chip state. The 8 clock bytes of cx4_saveload_clock are
    // not part of the cartridge image.
    EXPECT_EQ(count.cursor, 0x2000u + CX4_SNAPSHOT_BYTES);
    std::vector<uint8_t> image(count.cursor);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, image.data(), image.size());
    cart_saveload(cart, &ms.hdr);
    // Changes the chip after the save, so the 0 found later must come from the load.
    cart_write(cart, 0x00, 0x6123, 0xEE);
    SnapshotMemoryStream ld;
    snapshot_memory_stream_init_load(&ld, image.data(), image.size());
    cart_saveload(cart, &ld.hdr);
    ASSERT_FALSE(ld.failed);
    EXPECT_EQ(cart->cx4->data_ram[0x123], 0);
    SnapshotMemoryStream verify;
    snapshot_memory_stream_init_verify(&verify, image.data(), image.size());
    cart_saveload(cart, &verify.hdr);
    EXPECT_FALSE(verify.failed) << "differs at byte " << verify.mismatch_at;
    cart_free(cart);
}

}  // namespace
