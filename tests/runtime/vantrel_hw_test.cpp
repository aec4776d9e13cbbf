// Guards the register and pointer layer of generated code against routing an I/O address to
// the wrong chip, pointers that land in the wrong bank or outside their buffer, off-rails
// requests that crash or report more than once, and a simple HDMA that reads past its memory.
#include "runtime/vantrel_hw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "cpu_bus_fixture.h"
#include "hw/audio/apu.h"
#include "hw/audio/spc.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_env.h"
#include "runtime/cpu.h"
#include "runtime/dma.h"

namespace {

class RegisterLayerTest : public CpuBusTest {
   protected:
    void SetUp() override {
        CpuBusTest::SetUp();
        load_cart(CART_LOROM, 0x40000, 0);
        platform_env_set("PELLORY_OFFRAILS_STDERR", nullptr);
    }
    void TearDown() override {
        platform_env_set("PELLORY_OFFRAILS_STDERR", nullptr);
        CpuBusTest::TearDown();
    }
};

TEST_F(RegisterLayerTest, RomPointersFollowTheCartridgeMap) {
    EXPECT_EQ(RomPtr(0x008000), g_rom);
    EXPECT_EQ(RomPtr(0x019234), g_rom + 0x9234);
    EXPECT_EQ(SnesRomPtr(0x819234), g_rom + 0x9234);
    EXPECT_EQ(RomPtr(0xFF008000), g_rom) << "only 24 bits count";
    EXPECT_EQ(g_fail, 0);
}

TEST_F(RegisterLayerTest, OffRailsRequestsReportOnceAndReturnTheRomStart) {
    platform_env_set("PELLORY_OFFRAILS_STDERR", "1");
    g_cpu.pb = 0x7E;
    g_cpu.db = 0x01;
    g_cpu.sp = 0x01EF;
    g_last_vantrel_func = "runaway_func";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RomPtr(0x7E1234), g_rom) << "work RAM banks are never ROM";
    EXPECT_EQ(g_fail, 1);
    EXPECT_EQ(RomPtr(0x002000), g_rom);
    EXPECT_EQ(IndirPtr_Slow(reinterpret_cast<const uint8_t*>("\x00\x10\x00"), 0), g_ram + 0x1000)
        << "low work RAM is never off rails";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[off-rails-romptr] addr=$7E1234 PB=$7E DB=$01 S=$01EF func=runaway_func interp=$000000\n");
}

TEST_F(RegisterLayerTest, OffRailsReportIsOptIn) {
    platform_env_set("PELLORY_OFFRAILS_STDERR", "0");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RomPtr(0x002100), g_rom);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_fail, 1);
}

// Regression: with no ROM image loaded an off-rails request returned a null pointer, which
// generated code dereferences at once.
TEST_F(RegisterLayerTest, OffRailsWithoutAnyRomStillGivesReadableBytes) {
    g_snes = nullptr;
    g_rom = nullptr;
    const uint8_t* p = RomPtr(0x008000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0] | p[1] << 8, 0);
    const uint8_t long_pointer[3] = {0x00, 0x80, 0x05};
    EXPECT_EQ(IndirPtr_Slow(long_pointer, 0), p);
    g_snes = machine;
}

TEST_F(RegisterLayerTest, IndirectPointers) {
    g_ram[0x20] = 0x34;
    g_ram[0x21] = 0x12;
    g_ram[0xFF] = 0xFF;
    g_ram[0x100] = 0xFF;  // dp + 1 is not wrapped inside the direct page
    g_ram[0x40] = 0x00;
    g_ram[0x41] = 0x80;
    g_ram[0x50] = 0x00;
    g_ram[0x51] = 0x10;
    struct IndirCase {
        uint8_t db, dp;
        uint16_t offset;
        uint8_t* want;
    };
    const IndirCase cases[] = {
        {0x7E, 0x20, 1, g_ram + 0x1235},
        {0x7F, 0x20, 0, g_ram + 0x11234},
        {0x7E, 0xFF, 2, g_ram + 0x10001},  // $7E:FFFF + 2 carries into bank $7F
        {0x01, 0x40, 0, g_rom + 0x8000},
        {0x81, 0x40, 0x10, g_rom + 0x8010},
        {0x00, 0x20, 0, g_ram + 0x1234},
        {0x01, 0x50, 0, g_ram + 0x1000},  // odd system bank: its low 8 KiB is bank $7E's
    };
    for (const IndirCase& c : cases) {
        g_cpu.db = c.db;
        EXPECT_EQ(IndirPtrDB(c.dp, c.offset), c.want) << "DB " << int(c.db) << " dp " << int(c.dp);
    }
    const uint8_t long_rom[3] = {0xF0, 0xFF, 0x00};
    EXPECT_EQ(IndirPtr_Slow(long_rom, 0x8020), g_rom + 0x8010) << "$00:FFF0 + $8020 carries into bank $01";
    const uint8_t long_wram[3] = {0xFF, 0xFF, 0x7E};
    EXPECT_EQ(IndirPtr_Slow(long_wram, 2), g_ram + 0x10001);
    EXPECT_EQ(g_fail, 0);
}

TEST_F(RegisterLayerTest, WorkRamPointerAtTheLastByteHasARoomForTheHighByte) {
    g_cpu.db = 0x7F;
    g_ram[0x60] = 0xFF;
    g_ram[0x61] = 0xFF;
    const uint8_t* last = IndirPtrDB(0x60, 0);
    ASSERT_EQ(last, g_ram + 0x1FFFF);
    g_ram[0x1FFFF] = 0x12;
    EXPECT_EQ(last[0] | last[1] << 8, 0x0012) << "the guard byte behind work RAM reads as zero";
    EXPECT_GE(sizeof g_ram, SNES_WRAM_SIZE + 2);
}

TEST_F(RegisterLayerTest, ApuPortWordsReadBothPortsAtOnceAndWriteTheHighPortFirst) {
    // A port read may run the APU up to the CPU; a stopped SPC700 leaves the ports as set.
    machine->apu->spc->stopped = true;
    uint8_t* out = machine->apu->spc_ports;
    out[0] = 0x11;
    out[1] = 0x22;
    out[2] = 0x33;
    out[3] = 0x44;
    EXPECT_EQ(ReadRegWord(0x2140), 0x2211);
    EXPECT_EQ(g_cpu.open_bus, 0x22);
    EXPECT_EQ(ReadRegWord(0x2143), 0x1144) << "port 3's neighbour is port 0";
    EXPECT_EQ(ReadReg(0x2142), 0x33);

    WriteRegWord(0x2140, 0x1234);
    EXPECT_EQ(machine->apu->cpu_ports[0], 0x34);
    EXPECT_EQ(machine->apu->cpu_ports[1], 0x12);
}

// A 16-bit store to $2118 is the console's two byte writes, $2118 then $2119. Regression: the
// word went to the untranslated address in one piece whatever VMAIN said, so a step after the
// low byte or an address remapping put the bytes in the wrong words.
TEST_F(RegisterLayerTest, VramWordStoresFollowVmainStepAndRemapping) {
    struct Case {
        uint8_t vmain;
        uint16_t addr;      // VMADD before the two stores
        uint16_t words[4];  // the words at a, b, c, d afterwards
        uint16_t a, b, c, d, addr_after;
    };
    // The stores are $BEEF then $0102; VRAM starts as $5A5A everywhere.
    const Case cases[] = {
        // Step 32 after the high byte: two whole words, 32 apart.
        {0x81, 0x1000, {0xBEEF, 0x0102, 0x5A5A, 0x5A5A}, 0x1000, 0x1020, 0x1040, 0x1001, 0x1040},
        // Step 1 after the low byte: each high byte lands in the next word.
        {0x00, 0x1000, {0x5AEF, 0xBE02, 0x015A, 0x5A5A}, 0x1000, 0x1001, 0x1002, 0x1003, 0x1002},
        // Step 32 after the low byte.
        {0x01, 0x1000, {0x5AEF, 0xBE02, 0x015A, 0x5A5A}, 0x1000, 0x1020, 0x1040, 0x1001, 0x1040},
        // Remapping 1 (2 bits per pixel) with the step after the high byte: address $0021 is
        // word $0009, address $0022 word $0011.
        {0x84, 0x0021, {0xBEEF, 0x0102, 0x5A5A, 0x5A5A}, 0x0009, 0x0011, 0x0021, 0x0022, 0x0023},
    };
    for (const Case& c : cases) {
        for (uint16_t& w : g_ppu->vram) w = 0x5A5A;
        WriteReg(0x2115, c.vmain);
        WriteReg(0x2116, static_cast<uint8_t>(c.addr));
        WriteReg(0x2117, static_cast<uint8_t>(c.addr >> 8));
        const uint32_t changes = g_ppu->vram_changes;
        WriteRegWord(0x2118, 0xBEEF);
        WriteRegWord(0x2118, 0x0102);
        const uint16_t at[4] = {c.a, c.b, c.c, c.d};
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(g_ppu->vram[at[k]], c.words[k])
                << "VMAIN $" << std::hex << int(c.vmain) << " word $" << at[k];
        EXPECT_EQ(g_ppu->vram_addr, c.addr_after) << "VMAIN $" << std::hex << int(c.vmain);
        EXPECT_GT(g_ppu->vram_changes, changes);
    }
}

TEST_F(RegisterLayerTest, CpuRegistersAndMemselThroughTheLayer) {
    WriteReg(0x420D, 0xFF);
    EXPECT_EQ(g_memsel, 1);
    WriteReg(0x420D, 0xFE);
    EXPECT_EQ(g_memsel, 0);
    WriteReg(0x420C, 0x05);
    EXPECT_EQ(g_pellory_last_hdmaen, 0x05);
    WriteReg(0x4202, 12);
    WriteReg(0x4203, 10);
    EXPECT_EQ(ReadRegWord(0x4216), 120);
    vantrel_write_internal_reg(0x4204, 100);
    vantrel_write_internal_reg(0x4205, 0);
    vantrel_write_internal_reg(0x4206, 7);
    EXPECT_EQ(vantrel_read_internal_reg(0x4214), 14);
    EXPECT_EQ(ReadRegOpenBus(0x2003, 0x5A), 0x5A) << "no MSU-1 answers";
    EXPECT_EQ(ReadRegOpenBus(0x4380, 0x6B), 0x6B);
    EXPECT_EQ(ReadRegOpenBus(0x3000, 0x7C), 0x7C) << "no SuperFX on a LoROM board";
}

TEST_F(RegisterLayerTest, CounterLatchAndWritesBringTheBeamUpToTheCpuClock) {
    g_cpu.clock = machine->clock + 3 * SNES_LINE_CLOCKS + 10;
    ReadReg(0x2137);
    EXPECT_EQ(machine->clock, g_cpu.clock);
    EXPECT_EQ(machine->timing.v_pos, 3);
    g_cpu.clock += SNES_LINE_CLOCKS;
    WriteReg(0x2100, 0x0F);
    EXPECT_EQ(machine->clock, g_cpu.clock);
}

// Regression: a general DMA charged its time to the beam only, and the next sync set the
// machine clock back to the CPU's, so code after a DMA ran as if the transfer took no time.
TEST_F(RegisterLayerTest, GeneralDmaTimeIsChargedToTheCpuClock) {
    struct Case {
        uint8_t mdmaen;
        uint16_t size0, size1;  // byte counts of channels 0 and 1 (0 = 65,536)
        uint64_t clocks;
    } cases[] = {
        {0x00, 100, 100, 0},
        {0x01, 1000, 0, 12 + 8 * 1001},
        {0x03, 1000, 24, 12 + 8 * 1001 + 8 * 25},
        {0x02, 5, 0, 12 + 8 * 65537},
    };
    for (const Case& c : cases) {
        for (int ch = 0; ch < 2; ch++) {
            const uint16_t base = static_cast<uint16_t>(0x4300 + ch * 16);
            const uint16_t size = ch == 0 ? c.size0 : c.size1;
            WriteReg(base + 0, 0x08);  // fixed source, one register
            WriteReg(base + 1, 0x80);  // into WMDATA
            WriteReg(base + 2, 0x00);
            WriteReg(base + 3, 0x80);
            WriteReg(base + 4, 0x00);
            WriteReg(base + 5, static_cast<uint8_t>(size));
            WriteReg(base + 6, static_cast<uint8_t>(size >> 8));
        }
        const uint64_t before = g_cpu.clock;
        WriteReg(0x420B, c.mdmaen);
        EXPECT_EQ(g_cpu.clock - before, c.clocks) << "MDMAEN " << int(c.mdmaen);
        EXPECT_EQ(machine->clock, g_cpu.clock) << "the beam stands where the CPU resumes";
    }
}

TEST_F(RegisterLayerTest, GeneralDmaAcrossATimerIrqStillChargesItsWholeTime) {
    WriteReg(0x4209, 20);  // V timer at line 20
    WriteReg(0x420A, 0);
    WriteReg(0x4200, 0x20);
    WriteReg(0x4300, 0x08);
    WriteReg(0x4301, 0x80);
    WriteReg(0x4305, 0x00);
    WriteReg(0x4306, 0x10);  // 4,096 bytes: about 24 lines
    const uint64_t before = g_cpu.clock;
    WriteReg(0x420B, 0x01);
    EXPECT_EQ(g_cpu.clock - before, 12u + 8u * 4097u);
    EXPECT_GE(machine->timing.v_pos, 20) << "the beam passed the timer line";
}

TEST_F(RegisterLayerTest, NativeModeAtReset) {
    Cpu* cpu = machine->cpu;
    cpu->e = 1;
    cpu->sp = 0x0100;
    cpu->dp = 0x1234;
    cpu->i = 0;
    cpu->d = 1;
    cpu->xf = 1;
    cpu->mf = 1;
    SnesEnterNativeMode();
    EXPECT_EQ(cpu->e, 0);
    EXPECT_EQ(cpu->sp, 0x01FF);
    EXPECT_EQ(cpu->dp, 0);
    EXPECT_EQ(cpu->i, 1);
    EXPECT_EQ(cpu->d + cpu->xf + cpu->mf, 0);
}

class SimpleHdmaTest : public RegisterLayerTest {
   protected:
    DmaChannel channel{};
    SimpleHdmaState state{};
    void SetUp() override {
        RegisterLayerTest::SetUp();
        channel.hdma_active = 1;
        channel.b_addr = 0x16;  // VMADDL/VMADDH: what the channel wrote shows in the VRAM address
        channel.mode = 1;
    }
    void put(uint32_t offset, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) g_ram[offset++] = b;
    }
};

TEST_F(SimpleHdmaTest, DirectTableHoldsAndRepeatsLines) {
    channel.a_bank = 0x7E;
    channel.a_addr = 0x3000;
    put(0x3000, {0x02, 0x34, 0x12, 0x81, 0x78, 0x56, 0x00});
    SimpleHdma_Init(&state, &channel);
    EXPECT_EQ(machine->timing.hdma_beam_off, 1) << "the beam no longer runs HDMA";
    const uint16_t want[] = {0x1234, 0xFFFF, 0x5678, 0xFFFF, 0xFFFF};
    for (uint16_t w : want) {
        g_ppu->vram_addr = 0xFFFF;
        SimpleHdma_DoLine(&state);
        EXPECT_EQ(g_ppu->vram_addr, w);
        EXPECT_EQ(g_ppu_wlog_src, 0);
    }
    EXPECT_EQ(state.table, nullptr) << "a zero line count ends the channel";
}

TEST_F(SimpleHdmaTest, IndirectTableReadsItsDataBank) {
    channel.a_bank = 0x00;
    channel.a_addr = 0x0100;  // low mirror of work RAM
    channel.indirect = 1;
    channel.ind_bank = 0x7F;
    put(0x0100, {0x82, 0x00, 0x32, 0x00});
    put(0x13200, {0xCD, 0xAB, 0x01, 0xEF});
    SimpleHdma_Init(&state, &channel);
    SimpleHdma_DoLine(&state);
    EXPECT_EQ(g_ppu->vram_addr, 0xABCD);
    SimpleHdma_DoLine(&state);
    EXPECT_EQ(g_ppu->vram_addr, 0xEF01) << "repeat mode transfers on every line";
    SimpleHdma_DoLine(&state);
    EXPECT_EQ(state.table, nullptr);
}

TEST_F(SimpleHdmaTest, ChannelsStopAtTheEdgeOfWorkRam) {
    channel.a_bank = 0x7F;
    channel.a_addr = 0xFFFF;
    channel.indirect = 1;
    g_ram[0x1FFFF] = 0x01;  // a line count whose indirect address would lie past work RAM
    g_ram[0x20000] = 0x55;  // guard bytes, never read as table data
    SimpleHdma_Init(&state, &channel);
    g_ppu->vram_addr = 0x4444;
    SimpleHdma_DoLine(&state);
    EXPECT_EQ(state.table, nullptr);
    EXPECT_EQ(g_ppu->vram_addr, 0x4444);
    g_ram[0x20000] = 0;

    channel.hdma_active = 0;
    SimpleHdma_Init(&state, &channel);
    EXPECT_EQ(state.table, nullptr) << "a channel without HDMA stays idle";
    SimpleHdma_DoLine(&state);
}

}  // namespace
