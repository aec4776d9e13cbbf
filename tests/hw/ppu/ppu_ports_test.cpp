// Guards against wrong PPU port behaviour: VRAM address translation, steps and prefetch, the
// CGRAM and OAM byte-pair latches and address reloads, write-twice registers and read values.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hw/ppu/ppu.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"

namespace {

class PpuPortTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ppu = ppu_init();
        ASSERT_NE(ppu, nullptr);
        ppu_reset(ppu);
    }
    void TearDown() override { ppu_free(ppu); }

    void w(uint8_t reg, uint8_t v) { ppu_write(ppu, reg, v); }
    uint8_t r(uint8_t reg) { return ppu_read(ppu, reg); }
    void set_vram_addr(uint16_t a) {
        w(0x16, a & 0xFF);
        w(0x17, a >> 8);
    }

    Ppu* ppu = nullptr;
};

TEST_F(PpuPortTest, VmainSelectsStepRemapAndSteppingByte) {
    struct Case {
        uint8_t value;
        uint8_t step;
        uint8_t remap;
        uint8_t high;
    };
    const Case cases[] = {
        {0x00, 1, 0, 0}, {0x01, 32, 0, 0}, {0x02, 128, 0, 0}, {0x03, 128, 0, 0},  // 3 is 128 like 2
        {0x04, 1, 1, 0}, {0x08, 1, 2, 0},  {0x0C, 1, 3, 0},   {0x80, 1, 0, 1},   {0x8F, 128, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        w(0x15, c.value);
        EXPECT_EQ(ppu->vram_incr, c.step);
        EXPECT_EQ(ppu->vram_remap, c.remap);
        EXPECT_EQ(ppu->vram_incr_high, c.high);
    }
}

TEST_F(PpuPortTest, RemappedAddressesWriteAndPrefetchTheTranslatedWord) {
    struct Case {
        uint8_t vmain;
        uint16_t addr;
        uint16_t translated;
    };
    const Case cases[] = {
        {0x80, 0x0021, 0x0021},  // no translation
        {0x84, 0x0021, 0x0009},  // 8-bit rotate: bits 0-4 up by 3, bits 5-7 down by 5
        {0x84, 0x12FF, 0x12FF}, {0x84, 0x0120, 0x0101}, {0x88, 0x0043, 0x0019},  // 9-bit rotate
        {0x88, 0x01C0, 0x0007}, {0x8C, 0x0082, 0x0011},                          // 10-bit rotate
        {0x8C, 0x0380, 0x0007}, {0x80, 0xFFFF, 0x7FFF},  // word addresses wrap at 32,768
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        ppu->vram[c.translated] = 0xBEEF;
        w(0x15, c.vmain);
        set_vram_addr(c.addr);
        EXPECT_EQ(ppu->vram_addr, c.addr);  // kept as written
        EXPECT_EQ(ppu->vram_read_latch, 0xBEEF);
        w(0x18, 0x34);
        w(0x19, 0x12);
        EXPECT_EQ(ppu->vram[c.translated], 0x1234);
        ppu->vram[c.translated] = 0;
    }
}

TEST_F(PpuPortTest, AddressStepsAfterTheSelectedByteOnly) {
    w(0x15, 0x00);  // step 1 after the low byte
    set_vram_addr(0x0100);
    w(0x19, 0xAA);
    EXPECT_EQ(ppu->vram_addr, 0x0100);
    w(0x18, 0xBB);
    EXPECT_EQ(ppu->vram_addr, 0x0101);
    EXPECT_EQ(ppu->vram[0x0100], 0xAABB);

    w(0x15, 0x81);  // step 32 after the high byte
    set_vram_addr(0x0200);
    w(0x18, 0x11);
    EXPECT_EQ(ppu->vram_addr, 0x0200);
    w(0x19, 0x22);
    EXPECT_EQ(ppu->vram_addr, 0x0220);
    EXPECT_EQ(ppu->vram[0x0200], 0x2211);
    EXPECT_EQ(ppu->vram_changes, 4u);
}

TEST_F(PpuPortTest, ReadsReturnThePrefetchedWordThenFetchAheadBeforeStepping) {
    for (uint16_t i = 0; i < 4; i++) ppu->vram[0x300 + i] = static_cast<uint16_t>(0x1100 * (i + 1) + i);
    w(0x15, 0x80);  // step after the high byte
    set_vram_addr(0x0300);
    // The address write prefetched word 0x300; a low read does not step in this mode.
    EXPECT_EQ(r(0x39), 0x00);
    EXPECT_EQ(r(0x39), 0x00);
    EXPECT_EQ(r(0x3A), 0x11);
    EXPECT_EQ(ppu->vram_addr, 0x0301);
    // The high read fetched word 0x300 again (the address before the step), so a pair read
    // straight after an address write returns the first word twice.
    EXPECT_EQ(r(0x39), 0x00);
    EXPECT_EQ(r(0x3A), 0x11);
    EXPECT_EQ(r(0x39), 0x01);
    EXPECT_EQ(r(0x3A), 0x22);

    w(0x15, 0x00);  // step after the low byte
    set_vram_addr(0x0302);
    EXPECT_EQ(r(0x39), 0x02);
    EXPECT_EQ(ppu->vram_addr, 0x0303);
    EXPECT_EQ(r(0x3A), 0x33);  // still the word prefetched before the step
    EXPECT_EQ(r(0x39), 0x02);
    EXPECT_EQ(r(0x39), 0x03);
}

TEST_F(PpuPortTest, CgramPairsLatchTheFirstByteAndKeepBit15) {
    w(0x21, 0xFF);
    w(0x22, 0x34);
    EXPECT_EQ(ppu->cgram[0xFF], 0);  // nothing stored before the second byte
    w(0x22, 0xF2);
    EXPECT_EQ(ppu->cgram[0xFF], 0xF234);
    EXPECT_EQ(ppu->cgram_addr, 0);  // wrapped
    w(0x22, 0x01);
    w(0x22, 0x02);
    EXPECT_EQ(ppu->cgram[0], 0x0201);

    w(0x21, 0xFF);
    EXPECT_EQ(r(0x3B), 0x34);
    EXPECT_EQ(r(0x3B), 0x72);  // bit 7 of the high byte reads as 0
    EXPECT_EQ(ppu->cgram_addr, 0);
    EXPECT_EQ(r(0x3B), 0x01);
    // A CGADD write restarts the pair.
    w(0x21, 0x00);
    EXPECT_EQ(r(0x3B), 0x01);
    EXPECT_EQ(ppu->vram_changes + ppu->oam_changes, 0u);
}

TEST_F(PpuPortTest, OamWritesRunFromTheLowTableIntoTheRepeatingHighTable) {
    w(0x02, 0xFF);
    w(0x03, 0x00);
    w(0x04, 0x11);
    EXPECT_EQ(ppu->oam[255], 0);  // low-table bytes wait for their pair
    w(0x04, 0x22);
    EXPECT_EQ(ppu->oam[255], 0x2211);
    EXPECT_EQ(ppu->oam_high, 1);
    EXPECT_EQ(ppu->oam_addr, 0);
    // High table: every byte lands at once, index (address * 2) & 0x1E plus the pair bit.
    for (int i = 0; i < 512; i++) w(0x04, static_cast<uint8_t>(i));
    EXPECT_EQ(ppu->oam_high, 0);
    EXPECT_EQ(ppu->oam_addr, 0);
    // The last of the 16 passes over the high table is what stays.
    for (int i = 0; i < 32; i++) EXPECT_EQ(ppu->oam_hi[i], static_cast<uint8_t>(480 + i)) << i;
    EXPECT_EQ(ppu->oam_changes, 1u + 512u);
    w(0x04, 0x33);
    w(0x04, 0x44);
    EXPECT_EQ(ppu->oam[0], 0x4433);
}

TEST_F(PpuPortTest, OamReadsStepLikeWritesAndAddressWritesRestartThePair) {
    ppu->oam[5] = 0xA1B2;
    ppu->oam_hi[10] = 0xC3;
    ppu->oam_hi[11] = 0xD4;
    w(0x02, 5);
    w(0x03, 0);
    EXPECT_EQ(r(0x38), 0xB2);
    w(0x02, 5);  // restarts at the low byte
    EXPECT_EQ(r(0x38), 0xB2);
    EXPECT_EQ(r(0x38), 0xA1);
    EXPECT_EQ(ppu->oam_addr, 6);
    w(0x02, 5);
    w(0x03, 1);  // high table, address 5 -> bytes 10 and 11
    EXPECT_EQ(r(0x38), 0xC3);
    EXPECT_EQ(r(0x38), 0xD4);
    EXPECT_EQ(ppu->oam_addr, 6);
    EXPECT_EQ(ppu->oam_high, 1);
    EXPECT_EQ(ppu->regs.oamaddl, 5);
    EXPECT_EQ(ppu->regs.oamaddh, 1);
}

TEST_F(PpuPortTest, VblankReloadsTheOamAddressUnlessForcedBlank) {
    w(0x02, 0x40);
    w(0x03, 0x01);
    w(0x04, 1);  // moves the internal address on
    w(0x04, 2);
    w(0x04, 3);
    ppu->regs.setini = 0x05;
    w(0x00, 0x80);  // forced blank
    ppu_handleVblank(ppu);
    EXPECT_EQ(ppu->oam_addr, 0x41);
    EXPECT_EQ(ppu->oam_second, 1);
    EXPECT_EQ(ppu->interlace, 1);  // taken in every case
    w(0x00, 0x0F);
    ppu_handleVblank(ppu);
    EXPECT_EQ(ppu->oam_addr, 0x40);
    EXPECT_EQ(ppu->oam_high, 1);
    EXPECT_EQ(ppu->oam_second, 0);
    ppu_checkOverscan(ppu);
    EXPECT_EQ(ppu->overscan, 1);
}

TEST_F(PpuPortTest, ScrollRegistersShareTheirWriteTwiceLatches) {
    w(0x0D, 0xFD);  // BG1HOFS / M7HOFS low
    w(0x0D, 0x03);  // high
    EXPECT_EQ(ppu->regs.hofs[0], 0x3FD);
    EXPECT_EQ(ppu->regs.m7hofs, 0x03FD);
    w(0x0E, 0x7F);
    w(0x0E, 0x1F);  // M7VOFS keeps 13 bits, BG1VOFS 10
    EXPECT_EQ(ppu->regs.m7vofs, 0x1F7F);
    EXPECT_EQ(ppu->regs.vofs[0], 0x37F);
    // A vertical write leaves the second horizontal latch: the next horizontal value takes
    // bits 3-7 from the shared latch and bits 0-2 from the horizontal one.
    w(0x0F, 0x05);  // BG2HOFS: both latches 0x05
    w(0x10, 0xF8);  // BG2VOFS: shared latch 0xF8
    w(0x0F, 0x01);
    EXPECT_EQ(ppu->regs.hofs[1], 0x1FD);
    w(0x11, 0x00);
    w(0x11, 0x00);
    EXPECT_EQ(ppu->regs.hofs[2], 0);
    w(0x14, 0xFF);
    w(0x14, 0xFF);
    EXPECT_EQ(ppu->regs.vofs[3], 0x3FF);
}

TEST_F(PpuPortTest, Mode7MatrixAndCentreAndMultiplyResult) {
    w(0x1B, 0x00);
    w(0x1B, 0xFF);  // A = -256
    w(0x1C, 0x34);
    w(0x1C, 0x02);  // B = 0x0234: signed high byte 2
    EXPECT_EQ(ppu->regs.m7matrix[0], -256);
    EXPECT_EQ(ppu->regs.m7matrix[1], 0x0234);
    // -256 * 2 = -512 = 0xFFFE00
    EXPECT_EQ(r(0x34), 0x00);
    EXPECT_EQ(r(0x35), 0xFE);
    EXPECT_EQ(r(0x36), 0xFF);
    w(0x1C, 0x00);
    w(0x1C, 0x80);  // B high byte -128
    w(0x1B, 0xFF);
    w(0x1B, 0x7F);  // A = 0x7FFF
    // 32767 * -128 = -4,194,176 = 0xC00080
    EXPECT_EQ(r(0x34), 0x80);
    EXPECT_EQ(r(0x35), 0x00);
    EXPECT_EQ(r(0x36), 0xC0);
    w(0x1F, 0xFF);
    w(0x1F, 0xFF);
    EXPECT_EQ(ppu->regs.m7x, 0x1FFF);
    w(0x20, 0x21);
    w(0x20, 0x43);
    EXPECT_EQ(ppu->regs.m7y, 0x0321);
}

TEST_F(PpuPortTest, FixedColourReplacesOnlyTheSelectedComponents) {
    w(0x32, 0xE0 | 0x1F);  // all three to 31
    EXPECT_EQ(ppu->regs.fixed_color, 0x7FFF);
    w(0x32, 0x40 | 0x03);  // green only
    EXPECT_EQ(ppu->regs.fixed_color, 0x7C7F);
    w(0x32, 0x80 | 0x00);  // blue only
    EXPECT_EQ(ppu->regs.fixed_color, 0x007F);
    w(0x32, 0x1F);  // no component selected
    EXPECT_EQ(ppu->regs.fixed_color, 0x007F);
}

TEST_F(PpuPortTest, RegisterBlockTakesEachStoredRegister) {
    struct Case {
        uint8_t reg;
        size_t offset;
    };
    const Case cases[] = {{0x00, 0},  {0x01, 1},  {0x05, 4},  {0x06, 5},  {0x07, 6},  {0x0A, 9},
                          {0x0B, 10}, {0x0C, 11}, {0x1A, 12}, {0x33, 13}, {0x23, 48}, {0x24, 49},
                          {0x25, 50}, {0x26, 52}, {0x29, 55}, {0x2A, 56}, {0x2B, 57}, {0x2C, 58},
                          {0x2D, 59}, {0x2E, 60}, {0x2F, 61}, {0x31, 62}, {0x30, 63}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg);
        const uint8_t value = static_cast<uint8_t>(0x40 + c.reg);
        w(c.reg, value);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&ppu->regs)[c.offset], value);
    }
    w(0x06, 0x11);
    ppu->mosaic_origin = 1;
    w(0x06, 0x22);
    EXPECT_EQ(ppu->mosaic_origin, 0);
}

TEST_F(PpuPortTest, StatusReadsCarryVersionBitsAndZeroOpenBus) {
    EXPECT_EQ(r(0x3E), 0x01);
    ppu->time_over = 1;
    ppu->range_over = 1;
    EXPECT_EQ(r(0x3E), 0xC1);
    EXPECT_EQ(r(0x3F), 0x03);
    ppu->field_odd = 1;
    r(0x37);
    EXPECT_EQ(r(0x3F), 0xC3);
    EXPECT_EQ(r(0x3F), 0x83);  // the latch flag clears on read
    // Write-only registers and the gaps read 0; the bus decides what the CPU sees there.
    for (int reg = 0; reg < 0x34; reg++) EXPECT_EQ(r(static_cast<uint8_t>(reg)), 0) << reg;
    EXPECT_EQ(r(0x37), 0);
}

TEST_F(PpuPortTest, CounterLatchTakesTheMachineBeamAndReadsLowThenBit8) {
    RtlMachineStart start;
    start.reset = RTL_MACHINE_RESET_CHIPS;
    Snes* m = rtl_machine_start(&start, nullptr);
    ASSERT_NE(m, nullptr);
    m->timing.h_pos = 1363;  // dot 340 = 0x154
    m->timing.v_pos = 261;   // 0x105
    r(0x37);
    rtl_machine_stop(m);
    EXPECT_EQ(r(0x3C), 0x54);
    EXPECT_EQ(r(0x3C), 0x01);
    EXPECT_EQ(r(0x3C), 0x54);
    EXPECT_EQ(r(0x3D), 0x05);
    EXPECT_EQ(r(0x3D), 0x01);
    r(0x3F);  // resets both byte toggles
    EXPECT_EQ(r(0x3C), 0x54);
    EXPECT_EQ(r(0x3D), 0x05);
}

}  // namespace
