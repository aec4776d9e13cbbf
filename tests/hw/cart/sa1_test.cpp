// Guards the SA-1 against wrong arithmetic and bit-reader results, DMA and character conversion
// that move the wrong bytes, timers and interrupts that fire at the wrong time or through the
// wrong vector, writes that slip past the protection, and state lost through snapshots.
#include "hw/cart/sa1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/interp816.h"
#include "core/snapshot_stream.h"
#include "hw/cart/cart.h"
#include "test_support.h"

namespace {

constexpr uint32_t LINE = 1364;
constexpr uint32_t FRAME = LINE * 262;

uint8_t pattern(uint32_t offset) {
    return static_cast<uint8_t>(offset * 13 + (offset >> 16) * 71 + (offset >> 20) * 5 + 3);
}

// One SA-1 over its own ROM and BW-RAM, with short names for both processors' accesses.
struct Board {
    std::vector<uint8_t> rom;
    std::vector<uint8_t> bwram;
    Sa1* s = nullptr;

    Board(uint32_t rom_size = 0x10000, uint32_t bwram_size = 0x2000) : rom(rom_size), bwram(bwram_size) {
        for (uint32_t i = 0; i < rom_size; i++) rom[i] = pattern(i);
        s = sa1_create(rom.data(), rom_size, bwram_size ? bwram.data() : nullptr, bwram_size);
    }
    ~Board() { sa1_destroy(s); }

    void main_write(uint16_t addr, uint8_t v, uint8_t bank = 0) { sa1_cpu_write(s, bank, addr, v); }
    uint8_t main_read(uint8_t bank, uint16_t addr, uint8_t open_bus = 0xA5) {
        return sa1_cpu_read(s, bank, addr, open_bus);
    }
    void sa1_write(uint32_t addr24, uint8_t v) { sa1_bus_write(s, addr24, v); }
    uint8_t sa1_read(uint32_t addr24) { return sa1_bus_read(s, addr24); }

    uint64_t result40() {
        uint64_t v = 0;
        for (int i = 4; i >= 0; i--) v = v << 8 | sa1_read(0x2306 + i);
        return v;
    }
    void operands(int16_t a, int16_t b) {
        sa1_write(0x2251, static_cast<uint8_t>(a));
        sa1_write(0x2252, static_cast<uint8_t>(a >> 8));
        sa1_write(0x2253, static_cast<uint8_t>(b));
        sa1_write(0x2254, static_cast<uint8_t>(b >> 8));
    }
    // What the main CPU does to start the SA-1 at a reset vector.
    void release(uint16_t vector) {
        main_write(0x2203, static_cast<uint8_t>(vector));
        main_write(0x2204, static_cast<uint8_t>(vector >> 8));
        main_write(0x2200, 0x00);
    }
};

// ---- arithmetic ----------------------------------------------------------------------------

struct MathCase {
    const char* what;
    uint8_t mode;  // $2250
    int16_t a;
    int16_t b;
    uint64_t result;
};

TEST(Sa1Math, MultiplyAndDivideResults) {
    const MathCase cases[] = {
        {"signed product, negative", 0, -3, 5, 0xFFFFFFF1},  // 32-bit two's complement, bits 32-39 zero
        {"largest positive product", 0, 0x7FFF, 0x7FFF, 0x3FFF0001},
        {"two most negative operands", 0, -32768, -32768, 0x40000000},
        {"-7 / 2: quotient -4, remainder made non-negative", 1, -7, 2, 0x0001FFFC},
        {"100 / 7", 1, 100, 7, 0x0002000E},
        {"divide by zero", 1, 1234, 0, 0},
    };
    for (const MathCase& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        for (int i = 0; i < 5; i++) b.s->regs.mathResult[i] = 0x5A;  // a stale result must not survive
        b.sa1_write(0x2250, c.mode);
        b.operands(c.a, c.b);
        EXPECT_EQ(b.result40(), c.result);
        EXPECT_EQ(b.s->regs.mathB[0] | b.s->regs.mathB[1], 0) << "B is consumed by every operation";
        const int a_left = b.s->regs.mathA[0] | b.s->regs.mathA[1] << 8;
        EXPECT_EQ(a_left, c.mode ? 0 : static_cast<uint16_t>(c.a)) << "only a division clears A";
    }
}

TEST(Sa1Math, CumulativeSumWrapsAt40BitsAndFlagsOverflow) {
    Board b;
    b.sa1_write(0x2250, 0x02);  // cumulative, result cleared
    b.operands(0x100, 0x100);
    b.operands(0x100, 0x002);  // A stays, B is written again
    EXPECT_EQ(b.result40(), 0x10200u);
    EXPECT_EQ(b.sa1_read(0x230B), 0x00);

    // Going below zero wraps the unsigned 64-bit sum, which the overflow test sees as huge.
    b.operands(-1, 0x7FFF);
    EXPECT_EQ(b.result40(), 0x8201u);
    b.operands(-1, 0x7FFF);
    b.operands(-1, 0x7FFF);
    EXPECT_EQ(b.result40(), 0xFFFFFF8203ull);
    EXPECT_EQ(b.sa1_read(0x230B), 0x80);

    // Upwards: 1,024 largest products fit in 40 bits, the next one does not.
    b.sa1_write(0x2250, 0x02);
    EXPECT_EQ(b.result40(), 0u) << "writing bit 1 clears the sum";
    for (int i = 0; i < 1024; i++) b.operands(0x7FFF, 0x7FFF);
    EXPECT_EQ(b.result40(), 0xFFFC000400ull);
    EXPECT_EQ(b.sa1_read(0x230B), 0x00);
    b.operands(0x7FFF, 0x7FFF);
    EXPECT_EQ(b.result40(), 0x003BFF0401ull);
    EXPECT_EQ(b.sa1_read(0x230B), 0x80);
}

// ---- variable-length reader ----------------------------------------------------------------

TEST(Sa1VariableLength, ReadsAdvanceByTheFieldLength) {
    Board b;
    const uint8_t data[] = {0xB4, 0x6C, 0x9A, 0x35, 0xE1, 0x07};
    std::memcpy(b.rom.data(), data, sizeof data);  // $00:8000
    b.sa1_write(0x2259, 0x00);
    b.sa1_write(0x225A, 0x80);
    b.sa1_write(0x225B, 0x00);
    EXPECT_EQ(b.sa1_read(0x230C), 0xB4);
    EXPECT_EQ(b.sa1_read(0x230D), 0x6C);
    EXPECT_EQ(b.sa1_read(0x230D), 0x6C) << "no advance without auto-increment";

    b.sa1_write(0x2258, 0x04);  // 4 bits now
    EXPECT_EQ(b.sa1_read(0x230C), 0xCB);
    EXPECT_EQ(b.sa1_read(0x230D), 0xA6);

    b.sa1_write(0x2258, 0x8C);  // auto-increment by 12 after each high-byte read
    EXPECT_EQ(b.sa1_read(0x230C), 0xCB);
    EXPECT_EQ(b.sa1_read(0x230D), 0xA6);
    EXPECT_EQ(b.sa1_read(0x230C), 0x9A) << "bit 4 + 12 = two whole bytes";
    EXPECT_EQ(b.sa1_read(0x230D), 0x35);
    EXPECT_EQ(b.sa1_read(0x230C), 0x13) << "$8003 at bit 4: $07E135 >> 4";

    b.sa1_write(0x2259, 0x00);
    b.sa1_write(0x225A, 0x80);
    b.sa1_write(0x225B, 0x00);  // the high address byte also restarts at bit 0
    b.sa1_write(0x2258, 0x00);  // length 0 means 16
    EXPECT_EQ(b.sa1_read(0x230C), 0x9A);

    // I-RAM at $3000 and the main CPU's BW-RAM block at $6000 feed the reader too.
    b.s->iram[0x123] = 0x42;
    b.sa1_write(0x2259, 0x23);
    b.sa1_write(0x225A, 0x31);
    b.sa1_write(0x225B, 0x00);
    EXPECT_EQ(b.sa1_read(0x230C), 0x42);
    b.bwram[0x2000 % b.bwram.size() + 5] = 0x77;
    b.main_write(0x2224, 0x01);  // main block 1 (offset $2000, wrapped by the 8 KiB BW-RAM)
    b.sa1_write(0x2259, 0x05);
    b.sa1_write(0x225A, 0x60);
    b.sa1_write(0x225B, 0x00);
    EXPECT_EQ(b.sa1_read(0x230C), 0x77);
}

// ---- DMA -----------------------------------------------------------------------------------

TEST(Sa1Dma, CountZeroMoves65536BytesAndRaisesTheDmaFlag) {
    Board b(0x20000);
    b.sa1_write(0x2230, 0x80);  // DMA on: ROM to I-RAM
    b.sa1_write(0x2232, 0x00);  // source $C0:0000 = ROM offset 0
    b.sa1_write(0x2233, 0x00);
    b.sa1_write(0x2234, 0xC0);
    b.sa1_write(0x2238, 0x00);
    b.sa1_write(0x2239, 0x00);
    b.s->waitCycles = 0;
    b.sa1_write(0x2235, 0x00);
    EXPECT_EQ(b.sa1_read(0x2301) & 0x20, 0) << "the low destination byte starts nothing";
    b.sa1_write(0x2236, 0x00);  // I-RAM destination: runs now
    // Every I-RAM byte was written 32 times; the last pass left the last 2 KiB of the source.
    for (uint32_t i = 0; i < SA1_IRAM_SIZE; i++) ASSERT_EQ(b.s->iram[i], b.rom[0xF800 + i]) << i;
    EXPECT_EQ(b.sa1_read(0x2301) & 0x20, 0x20);
    EXPECT_EQ(b.s->regs.dmaCount[0] | b.s->regs.dmaCount[1], 0);
    EXPECT_EQ(b.s->regs.dmaSourceAddress[2], 0xC1) << "the source register stays advanced";
    EXPECT_EQ(b.s->waitCycles, 0x10000u) << "one extra cycle per ROM byte into I-RAM";
}

TEST(Sa1Dma, BwramDestinationStartsOnTheHighByteAndObeysProtection) {
    Board b;
    for (int i = 0; i < 16; i++) b.s->iram[0x40 + i] = static_cast<uint8_t>(0xC0 + i);
    b.sa1_write(0x2230, 0x86);  // DMA on, I-RAM to BW-RAM
    b.sa1_write(0x2232, 0x40);
    b.sa1_write(0x2233, 0x00);
    b.sa1_write(0x2234, 0x00);
    b.sa1_write(0x2238, 16);
    b.sa1_write(0x2239, 0);
    b.sa1_write(0x2235, 0x10);
    b.sa1_write(0x2236, 0x00);
    EXPECT_EQ(b.sa1_read(0x2301) & 0x20, 0) << "a BW-RAM destination waits for the high byte";
    b.sa1_write(0x2237, 0x00);
    EXPECT_EQ(b.sa1_read(0x2301) & 0x20, 0x20);
    EXPECT_EQ(b.bwram[0x10], 0) << "protected area code 15 with no write enable drops every write";

    b.sa1_write(0x220B, 0x20);  // clear the DMA flag
    b.sa1_write(0x2227, 0x80);  // SA-1 BW-RAM write enable
    b.sa1_write(0x2232, 0x40);  // the source register advanced; point it back
    b.sa1_write(0x2238, 16);
    b.sa1_write(0x2235, 0x10);
    b.sa1_write(0x2236, 0x00);
    b.sa1_write(0x2237, 0x00);
    for (int i = 0; i < 16; i++) EXPECT_EQ(b.bwram[0x10 + i], 0xC0 + i);
}

// ---- character conversion ------------------------------------------------------------------

TEST(Sa1CharConversion, Type1ConvertsACharacterOnItsFirstByte) {
    Board b;
    // 4 bits per pixel, one character per bitmap line (4 bytes per row, 4 per line).
    const uint8_t row0[4] = {0x11, 0x11, 0x11, 0x11};  // every pixel 1
    const uint8_t row1[4] = {0x10, 0x32, 0x54, 0x76};  // pixel i = i, low nibble first
    std::memcpy(&b.bwram[0], row0, 4);
    std::memcpy(&b.bwram[4], row1, 4);
    std::memset(&b.bwram[32], 0xFF, 4);  // character 1's first row: every pixel 15
    b.main_write(0x2201, 0x20);          // character-conversion IRQ to the main CPU enabled
    b.main_write(0x2231, 0x01);          // 4 bpp, width code 0
    b.sa1_write(0x2230, 0xB0);           // DMA, character conversion, type 1
    b.main_write(0x2232, 0x00);
    b.main_write(0x2233, 0x00);
    b.main_write(0x2234, 0x00);
    b.main_write(0x2235, 0x00);
    b.main_write(0x2236, 0x01);  // destination I-RAM $100: conversion starts
    EXPECT_EQ(b.main_read(0x00, 0x2300) & 0x20, 0x20);
    EXPECT_NE(sa1_cpu_irq_pending(b.s), 0);

    EXPECT_EQ(b.main_read(0x40, 0x0000), 0xFF);  // row 0 plane 0
    EXPECT_EQ(b.main_read(0x40, 0x0001), 0x00);  // row 0 plane 1
    b.bwram[4] = 0;                              // converted already: later bytes come from I-RAM
    EXPECT_EQ(b.main_read(0x40, 0x0002), 0x55);  // row 1 plane 0: pixels 1, 3, 5, 7
    EXPECT_EQ(b.main_read(0x40, 0x0003), 0x33);  // row 1 plane 1: pixels 2, 3, 6, 7
    EXPECT_EQ(b.main_read(0x40, 0x0012), 0x0F);  // row 1 plane 2: pixels 4-7
    EXPECT_EQ(b.main_read(0x40, 0x0013), 0x00);  // row 1 plane 3
    EXPECT_EQ(b.s->iram[0x102], 0x55);
    EXPECT_EQ(sa1_cpu_memory_ptr(b.s, 0x40, 0x0000), nullptr) << "a pointer would bypass the conversion";

    // The next character is the next bitmap line's worth: 8 rows further down.
    EXPECT_EQ(b.main_read(0x00, 0x6020), 0xFF);
    EXPECT_EQ(b.main_read(0x00, 0x6031), 0xFF);  // plane 3 of row 0

    b.main_write(0x2202, 0x20);
    EXPECT_EQ(sa1_cpu_irq_pending(b.s), 0);
    b.main_write(0x2231, 0x81);  // end of conversion
    EXPECT_EQ(b.main_read(0x40, 0x0000), 0x11);
}

TEST(Sa1CharConversion, Type2WritesRowsFromTheBitmapRegisterFile) {
    Board b;
    b.sa1_write(0x2231, 0x02);  // 2 bpp
    b.sa1_write(0x2235, 0x00);
    b.sa1_write(0x2236, 0x02);  // destination I-RAM $200
    b.sa1_write(0x2230, 0xA0);  // DMA, character conversion, type 2
    const uint8_t pixels[8] = {0, 1, 2, 3, 0, 1, 2, 3};
    for (int i = 0; i < 8; i++) b.sa1_write(0x2240 + i, pixels[i]);
    EXPECT_EQ(b.s->iram[0x200], 0x55);
    EXPECT_EQ(b.s->iram[0x201], 0x33);
    for (int i = 0; i < 8; i++) b.sa1_write(0x2248 + i, 3);
    EXPECT_EQ(b.s->iram[0x202], 0xFF);
    EXPECT_EQ(b.s->iram[0x203], 0xFF);
    // Rows 2-7 finish the first character; row 8 starts the second, 16 bytes on.
    // Pixel 7 of the even rows becomes 0 from row 2 on: {0, 1, 2, 3, 0, 1, 2, 0}.
    for (int row = 2; row < 9; row++) b.sa1_write(row & 1 ? 0x224F : 0x2247, 0);
    EXPECT_EQ(b.s->iram[0x210], 0x54);
    EXPECT_EQ(b.s->iram[0x211], 0x32);
    EXPECT_EQ(b.s->cc2Line, 9);
    b.sa1_write(0x2230, 0x00);
    EXPECT_EQ(b.s->cc2Line, 0) << "turning DMA off restarts the row count";
}

// ---- timer ---------------------------------------------------------------------------------

TEST(Sa1Timer, VCompareFlagsOncePerFrameAtTheStartOfTheLine) {
    Board b;
    b.sa1_write(0x2210, 0x02);  // H/V mode, V compare only
    b.sa1_write(0x2214, 10);
    sa1_sync(b.s, 10 * LINE - 2);
    EXPECT_EQ(b.sa1_read(0x2301) & 0x40, 0);
    sa1_sync(b.s, 10 * LINE);
    EXPECT_EQ(b.sa1_read(0x2301) & 0x40, 0x40) << "the timer runs while the SA-1 is held in reset";
    b.sa1_write(0x220B, 0x40);
    sa1_sync(b.s, FRAME + 10 * LINE - 2);
    EXPECT_EQ(b.sa1_read(0x2301) & 0x40, 0) << "not again during the frame";
    sa1_sync(b.s, FRAME + 10 * LINE);
    EXPECT_EQ(b.sa1_read(0x2301) & 0x40, 0x40);
}

TEST(Sa1Timer, LinearModeRunsTo511AndHCompareHitsEveryLine) {
    Board b;
    b.sa1_write(0x2210, 0x80);  // linear, no compare
    sa1_sync(b.s, 511ull * 2048 + 8);
    b.sa1_read(0x2302);
    EXPECT_EQ(b.sa1_read(0x2304) | b.sa1_read(0x2305) << 8, 511);
    EXPECT_EQ(b.sa1_read(0x2302), 2) << "latched H is master clocks / 4";
    sa1_sync(b.s, 512ull * 2048);
    b.sa1_read(0x2302);
    EXPECT_EQ(b.sa1_read(0x2304) | b.sa1_read(0x2305) << 8, 0);

    b.sa1_write(0x2211, 0);     // counters to 0
    b.sa1_write(0x2210, 0x01);  // H/V mode, H compare only
    b.sa1_write(0x2212, 100);   // at 400 master clocks into each line
    const uint64_t t0 = b.s->masterClock;
    sa1_sync(b.s, t0 + 398);
    EXPECT_EQ(b.sa1_read(0x2301) & 0x40, 0);
    sa1_sync(b.s, t0 + 400);
    EXPECT_EQ(b.sa1_read(0x2301) & 0x40, 0x40);
    b.sa1_write(0x220B, 0x40);
    sa1_sync(b.s, t0 + LINE + 400);
    EXPECT_EQ(b.sa1_read(0x2301) & 0x40, 0x40);
}

// ---- maps, vectors and protection ----------------------------------------------------------

TEST(Sa1Map, RomWindowsFollowTheirBankRegisterOnlyWhenAsked) {
    Board b(0x400000);
    b.main_write(0x2220, 0x02);  // window C: bank 2, follow bit clear
    EXPECT_EQ(b.main_read(0x00, 0x8000), b.rom[0]);
    b.main_write(0x2220, 0x82);
    EXPECT_EQ(b.main_read(0x00, 0x8000), b.rom[0x200000]);
    EXPECT_EQ(sa1_cpu_memory_ptr(b.s, 0x00, 0x8000), &b.rom[0x200000]);
    EXPECT_EQ(b.sa1_read(0x008000), b.rom[0x200000]) << "the SA-1 sees the same windows";
    EXPECT_EQ(b.main_read(0xE0, 0x1234), b.rom[0x201234]) << "banks $E0-$EF: window E, bank 2 at power-on";
    b.main_write(0x2222, 0x01);
    EXPECT_EQ(b.main_read(0xE0, 0x1234), b.rom[0x101234]) << "banks $C0-$FF always use the bank register";
    EXPECT_EQ(b.main_read(0xA0, 0x8000), b.rom[0x300000]) << "banks $A0-$BF: window F";
    EXPECT_EQ(b.main_read(0x50, 0x0000), 0xA5) << "banks $50-$7F answer nothing";
}

TEST(Sa1Map, RegistersReadOnlyWhereTheyExist) {
    Board b;
    EXPECT_EQ(b.main_read(0x00, 0x2301), 0xA5) << "an SA-1 read register is open bus to the main CPU";
    EXPECT_EQ(b.sa1_read(0x002300), 0xFF) << "and the main CPU's status reads $FF on the SA-1";
    b.sa1_write(0x2209, 0xD7);  // IRQ to main, both vector switches, message 7
    EXPECT_EQ(b.main_read(0x00, 0x2300), 0xD7);
    b.main_write(0x2200, 0x83 | 0x20);  // IRQ to the SA-1 (and stay in reset), message 3
    EXPECT_EQ(b.sa1_read(0x002301), 0x83);
}

TEST(Sa1Map, MainCpuVectorsComeFromTheSa1WhileTheSwitchesAreSet) {
    Board b;
    b.sa1_write(0x220C, 0x34);
    b.sa1_write(0x220D, 0x12);
    b.sa1_write(0x220E, 0x78);
    b.sa1_write(0x220F, 0x56);
    EXPECT_EQ(b.main_read(0x00, 0xFFEA), b.rom[0x7FEA]);
    EXPECT_NE(sa1_cpu_memory_ptr(b.s, 0x00, 0xFFEA), nullptr);
    b.sa1_write(0x2209, 0x10);  // NMI vector switch
    for (uint8_t bank : {0x00, 0x80}) {
        EXPECT_EQ(b.main_read(bank, 0xFFEA), 0x34);
        EXPECT_EQ(b.main_read(bank, 0xFFEB), 0x12);
        EXPECT_EQ(sa1_cpu_memory_ptr(b.s, bank, 0xFFEA), nullptr);
        EXPECT_EQ(b.main_read(bank, 0xFFEE), b.rom[0x7FEE]) << "the IRQ vector has its own switch";
    }
    EXPECT_EQ(b.main_read(0x01, 0xFFEA), b.rom[0xFFEA]) << "only banks $00 and $80";
    b.sa1_write(0x2209, 0x40);
    EXPECT_EQ(b.main_read(0x00, 0xFFEE), 0x78);
    EXPECT_EQ(b.main_read(0x80, 0xFFEF), 0x56);
    EXPECT_EQ(b.main_read(0x00, 0xFFEA), b.rom[0x7FEA]);
}

TEST(Sa1Map, ProtectionOfIramAndBwram) {
    Board b;
    // I-RAM: one enable bit per 256-byte page, separately for each processor.
    b.main_write(0x2229, 0x02);
    b.main_write(0x3000, 0x11);
    b.main_write(0x3100, 0x22);
    EXPECT_EQ(b.s->iram[0x000], 0x00);
    EXPECT_EQ(b.s->iram[0x100], 0x22);
    b.sa1_write(0x0005, 0x33);
    EXPECT_EQ(b.s->iram[0x005], 0x00) << "the SA-1 has its own enable bits";
    b.sa1_write(0x222A, 0x01);
    b.sa1_write(0x0005, 0x33);
    b.sa1_write(0x3006, 0x44);
    EXPECT_EQ(b.s->iram[0x005], 0x33);
    EXPECT_EQ(b.s->iram[0x006], 0x44);

    // BW-RAM: with code 15 nothing is outside the protected area.
    b.main_write(0x1FFF, 0x55, 0x40);
    EXPECT_EQ(b.bwram[0x1FFF], 0x00);
    b.main_write(0x2228, 0x00);  // 256 protected bytes
    b.main_write(0x00FF, 0x66, 0x40);
    b.main_write(0x0100, 0x77, 0x40);
    EXPECT_EQ(b.bwram[0x0FF], 0x00);
    EXPECT_EQ(b.bwram[0x100], 0x77);
    b.sa1_write(0x2227, 0x80);  // either processor's enable opens it for both
    b.main_write(0x60FF, 0x88);
    EXPECT_EQ(b.bwram[0x0FF], 0x88);
    b.sa1_write(0x2227, 0x00);
    b.main_write(0x2226, 0x80);
    b.sa1_write(0x400010, 0x99);
    EXPECT_EQ(b.bwram[0x010], 0x99);
}

// Regression: the protected area was measured on the offset after BW-RAM repeats it, so with
// 8 KiB of BW-RAM and a 16 KiB area every write of either processor was dropped; the console
// measures the address the CPU gave.
TEST(Sa1Map, ProtectionCountsTheAddressBeforeBwramRepeats) {
    Board b;                     // 8 KiB of BW-RAM
    b.main_write(0x2228, 0x06);  // 256 << 6 = 16 KiB protected
    struct Case {
        const char* what;
        bool main_cpu;
        uint32_t address24;
        uint32_t lands_at;
        bool written;
    } cases[] = {
        {"main CPU inside the area", true, 0x401FF0, 0x1FF0, false},
        {"main CPU past the area, repeated onto its start", true, 0x404010, 0x0010, true},
        {"SA-1 inside the area", false, 0x400020, 0x0020, false},
        {"SA-1 past the area", false, 0x404030, 0x0030, true},
        {"SA-1 bitmap view past the area (4 bpp, byte $4040)", false, 0x608081, 0x0040, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.main_cpu) {
            b.main_write(static_cast<uint16_t>(k.address24), 0x5A, static_cast<uint8_t>(k.address24 >> 16));
        } else {
            b.sa1_write(k.address24, 0x5A);
        }
        EXPECT_EQ(b.bwram[k.lands_at] != 0, k.written);
    }
}

// Regression: main-CPU reads of $80-$BF:6000-$7FFF took the bank as a linear BW-RAM bank and
// read $6000 bytes further on instead of the block that $00-$3F:6000 shows.
TEST(Sa1Map, MainCpuSeesTheSameBwramBlockInBothHalvesOfTheMap) {
    Board b(0x10000, 0x20000);
    for (uint32_t i = 0; i < b.bwram.size(); i++) b.bwram[i] = pattern(i);
    b.main_write(0x2224, 0x05);  // block 5: $A000-$BFFF
    for (uint8_t bank : {0x00, 0x3F, 0x80, 0xBF}) {
        SCOPED_TRACE(static_cast<int>(bank));
        EXPECT_EQ(b.main_read(bank, 0x6000), pattern(0xA000));
        EXPECT_EQ(b.main_read(bank, 0x7FFF), pattern(0xBFFF));
        ASSERT_NE(sa1_cpu_memory_ptr(b.s, bank, 0x6123), nullptr);
        EXPECT_EQ(*sa1_cpu_memory_ptr(b.s, bank, 0x6123), pattern(0xA123));
    }
    EXPECT_EQ(b.main_read(0x41, 0x6000), pattern(0x16000)) << "bank $41 is linear BW-RAM";
}

TEST(Sa1Map, BitmapViewPacksPixels) {
    Board b;
    b.main_write(0x2226, 0x80);
    b.sa1_write(0x600003, 0x1A);  // 4 bpp: pixel 3 is the high nibble of byte 1
    EXPECT_EQ(b.bwram[1], 0xA0);
    b.sa1_write(0x600002, 0x05);
    EXPECT_EQ(b.bwram[1], 0xA5);
    EXPECT_EQ(b.sa1_read(0x600003), 0x0A);
    b.sa1_write(0x223F, 0x80);  // 2 bpp: pixel 6 is bits 4-5 of byte 1
    b.sa1_write(0x600006, 0x03);
    EXPECT_EQ(b.bwram[1], 0xB5);
    EXPECT_EQ(b.sa1_read(0x600007), 0x02);
    b.sa1_write(0x2225, 0x81);  // $6000 window in bitmap mode, block 1
    EXPECT_EQ(b.sa1_read(0x006000), (b.bwram[0x800] & 3)) << "block 1 starts at pixel $2000";
}

TEST(Sa1Map, NoBwramReadsTheLastBusValue) {
    Board b(0x10000, 0);
    EXPECT_EQ(b.main_read(0x40, 0x0000, 0x3C), 0x3C);
    EXPECT_EQ(sa1_cpu_memory_ptr(b.s, 0x40, 0x0000), nullptr);
    b.s->mdr = 0x5E;
    EXPECT_EQ(b.sa1_read(0x400000), 0x5E);
    EXPECT_EQ(b.sa1_read(0x600000), 0x5E);
}

// ---- execution, observer -------------------------------------------------------------------

struct ObserverLog {
    int calls = 0;
    uint32_t last = 0;
};

void record(void* user, const Sa1ObserverInfo* info) {
    ObserverLog* log = static_cast<ObserverLog*>(user);
    log->calls++;
    log->last = info->programAddress;
}

TEST(Sa1Execution, ObserverFiresWithAMaskedIrqPendingAndRefusesBadSets) {
    Board b;
    const uint8_t loop[] = {0xEA, 0xEA, 0x80, 0xFC};  // NOP, NOP, BRA -4 (I stays set after reset)
    std::memcpy(b.rom.data(), loop, sizeof loop);
    ObserverLog log;
    const uint32_t watched[] = {0x008001};
    ASSERT_EQ(sa1_set_observer(b.s, watched, 1, record, &log), 1);
    b.release(0x8000);
    b.sa1_write(0x220A, 0x80);   // IRQ from main enabled
    b.main_write(0x2200, 0x80);  // ... and requested: pending, but masked
    sa1_sync(b.s, 2000);
    EXPECT_GT(log.calls, 10);
    EXPECT_EQ(log.last, 0x008001u);
    EXPECT_GT(sa1_instructions_executed(b.s), 30u);
    EXPECT_GE(sa1_master_clock(b.s), 2000u);

    const uint32_t five[] = {1, 2, 3, 4, 5};
    const uint32_t wide[] = {0x1000000};
    EXPECT_EQ(sa1_set_observer(b.s, five, 5, record, &log), 0);
    EXPECT_EQ(sa1_set_observer(b.s, wide, 1, record, &log), 0);
    EXPECT_EQ(sa1_set_observer(b.s, nullptr, 1, record, &log), 0);
    EXPECT_EQ(sa1_set_observer(nullptr, watched, 1, record, &log), 0);
    const int before = log.calls;
    sa1_sync(b.s, 4000);
    EXPECT_GT(log.calls, before) << "a refused set leaves the observer in place";
    EXPECT_EQ(sa1_set_observer(b.s, nullptr, 0, nullptr, nullptr), 1);
    const int cleared = log.calls;
    sa1_sync(b.s, 6000);
    EXPECT_EQ(log.calls, cleared);
}

struct ReportLog {
    std::vector<uint32_t> programs;
    uint8_t mx = 0xFF, emulation = 0xFF;
    uint32_t cycles = 0;
};
ReportLog g_reports;
void report(uint32_t program_address, uint8_t mx, uint8_t emulation, uint32_t cycles) {
    g_reports.programs.push_back(program_address);
    g_reports.mx = mx;
    g_reports.emulation = emulation;
    g_reports.cycles += cycles;
}

// Regression: the SA-1 reported none of its instructions to the tier-2 capture.
TEST(Sa1Execution, InstructionsAreReportedWhileTheReportIsActive) {
    Board b;
    const uint8_t loop[] = {0x18, 0xFB, 0xEA, 0x80, 0xFD};  // CLC; XCE; loop: NOP; BRA loop
    std::memcpy(b.rom.data(), loop, sizeof loop);
    int active = 1;
    g_reports = {};
    sa1_set_instruction_report(report, &active);
    b.release(0x8000);
    sa1_sync(b.s, 2 * (2 + 2 + 2 + 3 + 2 + 3));  // CLC, XCE, NOP, BRA, NOP, BRA
    const std::vector<uint32_t> want = {0x008000, 0x008001, 0x008002, 0x008003, 0x008002, 0x008003};
    EXPECT_EQ(g_reports.programs, want);
    EXPECT_EQ(g_reports.mx, 3) << "m and x set after the switch to native mode";
    EXPECT_EQ(g_reports.emulation, 0);
    EXPECT_EQ(g_reports.cycles, 14u);
    active = 0;
    sa1_sync(b.s, 1000);
    EXPECT_EQ(g_reports.programs.size(), want.size()) << "nothing while the capture is off";
    sa1_set_instruction_report(nullptr, nullptr);
}

TEST(Sa1Execution, HaltedSa1AdvancesTwoClocksAtATimeAndWaitsForRelease) {
    Board b;
    sa1_sync(b.s, 1001);
    EXPECT_EQ(b.s->masterClock, 1002u);
    EXPECT_EQ(sa1_instructions_executed(b.s), 0u);
    const uint8_t loop[] = {0x80, 0xFE};  // BRA -2: three cycles
    std::memcpy(b.rom.data(), loop, sizeof loop);
    b.release(0x8000);
    sa1_sync(b.s, 1002 + 600);
    EXPECT_EQ(sa1_instructions_executed(b.s), 100u) << "6 master clocks per BRA at half the master clock";
    b.main_write(0x2200, 0x40);  // wait
    const uint64_t count = sa1_instructions_executed(b.s);
    sa1_sync(b.s, 20000);
    EXPECT_EQ(sa1_instructions_executed(b.s), count);
    sa1_reset(b.s);
    EXPECT_EQ(sa1_master_clock(b.s), 0u);
    EXPECT_EQ(b.s->regs.romBank[3], 3);
    EXPECT_EQ(b.s->regs.vbrLength, 16);
}

// ---- the interrupt test ROM ----------------------------------------------------------------

// The SA-1 half of tests/roms/sa1_interrupts.s, with the main CPU's half played over the
// cartridge bus as a game's main program does it.
struct RomBoard {
    std::string image = pellory_test_read_file(pellory_test_rom_path("sa1_interrupts"));
    Cart* cart = cart_init(nullptr);
    uint64_t clock = 0;

    bool load() {
        if (image.size() != 0x8000) return false;
        if (!cart_load(cart, CART_SA1, reinterpret_cast<const uint8_t*>(image.data()), 0x8000, 0x2000))
            return false;
        cart_set_master_clock_source(cart, &clock);
        return cart->sa1 != nullptr;
    }
    ~RomBoard() { cart_free(cart); }
    uint16_t entry(int i) {
        return static_cast<uint16_t>(static_cast<uint8_t>(image[2 * i]) |
                                     static_cast<uint8_t>(image[2 * i + 1]) << 8);
    }
    void write16(uint16_t addr, uint16_t v) {
        cart_write(cart, 0, addr, static_cast<uint8_t>(v));
        cart_write(cart, 0, addr + 1, static_cast<uint8_t>(v >> 8));
    }
    void start() {
        write16(0x2203, entry(0));
        write16(0x2205, entry(1));
        write16(0x2207, entry(2));
        cart_write(cart, 0, 0x2200, 0x00);
    }
    void run_until(uint64_t t) {
        clock = t;
        cart_sync_coprocessors(cart, clock);
    }
    uint8_t* iram() { return cart->sa1->iram; }
    uint16_t loop_passes() { return static_cast<uint16_t>(iram()[0x10] | iram()[0x11] << 8); }
};

TEST(Sa1Rom, NmiIsTakenOnceOnItsRisingEdge) {
    RomBoard r;
    ASSERT_TRUE(r.load()) << "sa1_interrupts.sfc missing or the SA-1 not created";
    r.start();
    r.run_until(5000);
    EXPECT_EQ(cart_read(r.cart, 0x00, 0x2300) & 0x0F, 5) << "the SA-1 announces itself";

    // The handler leaves the flag set: a level-triggered NMI would be entered again before
    // every instruction and the main loop would stop.
    cart_write(r.cart, 0, 0x2200, 0x10);
    r.run_until(50000);
    EXPECT_EQ(r.iram()[0x20], 1);
    const uint16_t passes = r.loop_passes();
    r.run_until(100000);
    EXPECT_GT(static_cast<uint16_t>(r.loop_passes() - passes), 500);
    cart_write(r.cart, 0, 0x2200, 0x10);  // flag still set: no new edge
    r.run_until(150000);
    EXPECT_EQ(r.iram()[0x20], 1);
    EXPECT_EQ(r.iram()[0x40], 0) << "the SA-1 took a vector from ROM";
}

TEST(Sa1Rom, AcknowledgedNmisAndTimerIrqsUseTheSa1Vectors) {
    RomBoard r;
    ASSERT_TRUE(r.load());
    r.iram()[0x21] = 1;  // the NMI handler acknowledges
    r.start();
    for (int i = 1; i <= 3; i++) {
        r.run_until(r.clock + 20000);
        cart_write(r.cart, 0, 0x2200, 0x10);
        r.run_until(r.clock + 20000);
        EXPECT_EQ(r.iram()[0x20], i);
    }
    // Line 10 of frames 0, 1 and 2 passed by 2.5 frames.
    r.run_until(FRAME * 5 / 2);
    EXPECT_EQ(r.iram()[0x30], 3);
    EXPECT_EQ(r.iram()[0x40], 0) << "the SA-1 took a vector from ROM";
}

// ---- snapshots ------------------------------------------------------------------------------

std::vector<uint8_t> save_sa1(Sa1* s) {
    SnapshotMemoryStream count;
    snapshot_memory_stream_init_save(&count, nullptr, 0);
    sa1_saveload(s, &count.hdr);
    std::vector<uint8_t> image(count.cursor);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, image.data(), image.size());
    sa1_saveload(s, &ms.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&ms.hdr));
    return image;
}

TEST(Sa1Snapshot, RoundTripIsByteIdenticalAndCarriesExecution) {
    RomBoard r;
    ASSERT_TRUE(r.load());
    r.start();
    cart_write(r.cart, 0, 0x2229, 0xFF);
    r.run_until(30000);
    const std::vector<uint8_t> image = save_sa1(r.cart->sa1);
    ASSERT_EQ(image.size(), INTERP816_SNAPSHOT_BYTES + SA1_SNAPSHOT_BYTES);

    RomBoard other;
    ASSERT_TRUE(other.load());
    SnapshotMemoryStream in;
    snapshot_memory_stream_init_load(&in, image.data(), image.size());
    sa1_saveload(other.cart->sa1, &in.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&in.hdr));
    SnapshotMemoryStream verify;
    snapshot_memory_stream_init_verify(&verify, image.data(), image.size());
    sa1_saveload(other.cart->sa1, &verify.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&verify.hdr)) << "differs at " << verify.mismatch_at;

    // Both run on identically from the restored state.
    other.clock = r.clock;
    r.run_until(90000);
    other.run_until(90000);
    EXPECT_EQ(0, std::memcmp(r.iram(), other.iram(), SA1_IRAM_SIZE));
    EXPECT_EQ(r.cart->sa1->masterClock, other.cart->sa1->masterClock);
    EXPECT_EQ(r.cart->sa1->cpu->pc, other.cart->sa1->cpu->pc);
}

TEST(Sa1Snapshot, CartridgeBlockRoundTrips) {
    RomBoard r;
    ASSERT_TRUE(r.load());
    r.start();
    r.run_until(12345);
    cart_note_cpu_bus(r.cart, 0x12, 0x3456);
    SnapshotMemoryStream count;
    snapshot_memory_stream_init_save(&count, nullptr, 0);
    cart_saveload(r.cart, &count.hdr);
    std::vector<uint8_t> image(count.cursor);
    ASSERT_EQ(image.size(), 0x2000u + 4 + INTERP816_SNAPSHOT_BYTES + SA1_SNAPSHOT_BYTES);
    SnapshotMemoryStream out;
    snapshot_memory_stream_init_save(&out, image.data(), image.size());
    cart_saveload(r.cart, &out.hdr);

    RomBoard other;
    ASSERT_TRUE(other.load());
    SnapshotMemoryStream in;
    snapshot_memory_stream_init_load(&in, image.data(), image.size());
    cart_saveload(other.cart, &in.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&in.hdr));
    EXPECT_EQ(other.cart->lastCpuBusAddress, 0x123456u);
    SnapshotMemoryStream verify;
    snapshot_memory_stream_init_verify(&verify, image.data(), image.size());
    cart_saveload(other.cart, &verify.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&verify.hdr)) << "differs at " << verify.mismatch_at;
}

TEST(Sa1Snapshot, LoadMasksHostileFieldsAndAShortBlockChangesNothing) {
    Board b;
    std::vector<uint8_t> image = save_sa1(b.s);
    uint8_t* regs = image.data() + INTERP816_SNAPSHOT_BYTES;
    regs[38] = 0xFF;   // ROM window C bank
    regs[57] = 0x1F;   // width code
    regs[58] = 0x03;   // colour depth code
    regs[106] = 0;     // variable-length field length
    regs[107] = 0xF3;  // bit position
    regs[0] = 0x40;    // a flag
    uint8_t* tail = regs + 128 + SA1_IRAM_SIZE;
    tail[8 + 8 + 4 + 2] = 0xC3;      // cc2Line
    tail[8 + 8 + 4 + 2 + 3] = 0x09;  // vectorSelect
    SnapshotMemoryStream in;
    snapshot_memory_stream_init_load(&in, image.data(), image.size());
    sa1_saveload(b.s, &in.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&in.hdr));
    EXPECT_EQ(b.s->regs.romBank[0], 7);
    EXPECT_EQ(b.s->regs.ccWidth, 5);
    EXPECT_EQ(b.s->regs.ccDepth, 2);
    EXPECT_EQ(b.s->regs.vbrLength, 16);
    EXPECT_EQ(b.s->regs.vbrBitPosition, 3);
    EXPECT_EQ(b.s->regs.irqFromMainRequest, 1);
    EXPECT_EQ(b.s->cc2Line, 3);
    EXPECT_EQ(b.s->vectorSelect, 0);

    b.s->iram[7] = 0x5A;
    SnapshotMemoryStream short_in;
    snapshot_memory_stream_init_load(&short_in, image.data(), image.size() - 1);
    sa1_saveload(b.s, &short_in.hdr);
    EXPECT_TRUE(snapshot_stream_failed(&short_in.hdr));
    EXPECT_EQ(b.s->iram[7], 0x5A);
}

}  // namespace
