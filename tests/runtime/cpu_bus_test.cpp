// Guards the CPU bus accessors against reaching the wrong memory: mirrors and banks of work
// RAM, SRAM windows, ROM and open bus mixed up, word accesses that cross a bank or region edge
// wrongly, and access times that charge the wrong number of master clocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu_bus_fixture.h"
#include "hw/audio/apu.h"
#include "hw/audio/spc.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "test_support.h"

namespace {

enum Source { WRAM, ROM, SRAM };

struct RegionCase {
    const char* what;
    uint8_t bank;
    uint16_t addr;
    Source source;
    uint32_t offset;       // into the source
    uint32_t clocks;       // MEMSEL clear
    uint32_t fast_clocks;  // MEMSEL set
};

const RegionCase kRegions[] = {
    {"bank $7E", 0x7E, 0x1234, WRAM, 0x01234, 8, 8},
    {"bank $7E top", 0x7E, 0xFFFF, WRAM, 0x0FFFF, 8, 8},
    {"bank $7F", 0x7F, 0x1234, WRAM, 0x11234, 8, 8},
    {"low mirror bank $00", 0x00, 0x0123, WRAM, 0x00123, 8, 8},
    {"low mirror bank $3F", 0x3F, 0x1FFF, WRAM, 0x01FFF, 8, 8},
    {"low mirror odd bank $81 is bank $7E", 0x81, 0x1000, WRAM, 0x01000, 8, 8},
    {"ROM $00:8000", 0x00, 0x8000, ROM, 0x00000, 8, 8},
    {"ROM $01:9234", 0x01, 0x9234, ROM, 0x09234, 8, 8},
    {"ROM $81:8000 (FastROM half)", 0x81, 0x8000, ROM, 0x08000, 8, 6},
    {"SRAM $70:0000", 0x70, 0x0000, SRAM, 0x0000, 8, 8},
    {"SRAM $70:1FFF", 0x70, 0x1FFF, SRAM, 0x1FFF, 8, 8},
    {"SRAM $F0 mirror", 0xF0, 0x0010, SRAM, 0x0010, 8, 6},
    // Regression: banks $FE-$FF were left to the ROM, so their SRAM writes were lost.
    {"SRAM $FF mirror", 0xFF, 0x1234, SRAM, 0x1234, 8, 6},
};

class BusRegionTest : public CpuBusTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(BusRegionTest, ReadWriteAndTimeReachTheMappedByte) {
    load_cart(CART_LOROM, 0x40000, 0x2000);
    const RegionCase& c = GetParam();
    const uint32_t addr24 = static_cast<uint32_t>(c.bank) << 16 | c.addr;
    uint8_t* where = c.source == WRAM   ? g_ram + c.offset
                     : c.source == SRAM ? g_sram + c.offset
                                        : g_rom + c.offset;
    const uint8_t planted = c.source == ROM ? rom_byte(c.offset) : 0xA5;
    *where = planted;

    g_cpu.open_bus = 0x00;
    EXPECT_EQ(cpu_read8(&g_cpu, c.bank, c.addr), planted);
    EXPECT_EQ(g_cpu.open_bus, planted) << "the byte read is the new bus value";

    g_memsel = 0;
    EXPECT_EQ(cpu_region_speed(addr24), c.clocks);
    const uint64_t before = g_cpu.clock;
    cpu_read8_paced(&g_cpu, c.bank, c.addr);
    EXPECT_EQ(g_cpu.clock - before, c.clocks);
    g_memsel = 1;
    EXPECT_EQ(cpu_region_speed(addr24), c.fast_clocks);

    cpu_write8(&g_cpu, c.bank, c.addr, 0x3C);
    EXPECT_EQ(*where, c.source == ROM ? planted : 0x3C) << "ROM ignores writes; RAM keeps them";
    EXPECT_EQ(g_cpu.open_bus, 0x3C);
}

INSTANTIATE_TEST_SUITE_P(Regions, BusRegionTest, ::testing::ValuesIn(kRegions),
                         [](const ::testing::TestParamInfo<RegionCase>& info) {
                             return pellory_test_name(info.param.what);
                         });

// The speed table for the addresses that hold no memory of their own.
TEST_F(CpuBusTest, AccessTimesOfTheSystemRegions) {
    struct SpeedCase {
        uint32_t addr24;
        uint32_t slow, fast;
    };
    const SpeedCase cases[] = {
        {0x002000, 6, 6}, {0x003FFF, 6, 6}, {0x004000, 12, 12}, {0x0041FF, 12, 12}, {0x004200, 6, 6},
        {0x005FFF, 6, 6}, {0x006000, 8, 8}, {0x807FFF, 8, 8},   {0x808000, 8, 6},   {0x3FFFFF, 8, 8},
        {0x400000, 8, 8}, {0x7DFFFF, 8, 8}, {0xC00000, 8, 6},   {0xFFFFFF, 8, 6},
    };
    for (const SpeedCase& c : cases) {
        g_memsel = 0;
        EXPECT_EQ(cpu_region_speed(c.addr24), c.slow) << std::hex << c.addr24;
        g_memsel = 1;
        EXPECT_EQ(cpu_region_speed(c.addr24), c.fast) << std::hex << c.addr24;
    }
}

TEST_F(CpuBusTest, PacedWordAccessChargesBothBytesOwnSpeeds) {
    load_cart(CART_LOROM, 0x40000, 0);
    const uint64_t t0 = g_cpu.clock;
    cpu_read16_paced(&g_cpu, 0x00, 0x41FF);
    EXPECT_EQ(g_cpu.clock - t0, 18u) << "XSlow $41FF then fast I/O $4200";
    const uint64_t t1 = g_cpu.clock;
    cpu_write16_paced(&g_cpu, 0x00, 0x1FFF, 0);
    EXPECT_EQ(g_cpu.clock - t1, 14u) << "work RAM $1FFF then I/O $2000";
}

TEST_F(CpuBusTest, UnmappedAddressesReadThePreviousBusByte) {
    load_cart(CART_LOROM, 0x40000, 0);
    g_ram[0x0042] = 0x5A;
    cpu_read8(&g_cpu, 0x00, 0x0042);
    EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x6000), 0x5A) << "LoROM has nothing at $6000 without SRAM there";
    g_ram[0x0043] = 0x6B;
    cpu_read8(&g_cpu, 0x7E, 0x0043);
    EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x2001), 0x6B) << "unmapped I/O";
    EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0x6000), 0x6B6B);
}

TEST_F(CpuBusTest, WordReadsAtBankAndRegionEdges) {
    load_cart(CART_LOROM, 0x40000, 0x2000);
    g_ram[0x0FFFF] = 0x11;
    g_ram[0x00000] = 0x22;
    EXPECT_EQ(cpu_read16(&g_cpu, 0x7E, 0xFFFF), 0x2211) << "wraps within bank $7E";
    g_ram[0x1FFFF] = 0x33;
    g_ram[0x10000] = 0x44;
    EXPECT_EQ(cpu_read16(&g_cpu, 0x7F, 0xFFFF), 0x4433) << "wraps within bank $7F";
    EXPECT_EQ(g_cpu.open_bus, 0x44) << "the bus ends on the high byte";

    // $00:1FFF's neighbour is the I/O address $2000, which nothing maps here.
    g_ram[0x1FFF] = 0x55;
    g_ram[0x2000] = 0x99;
    EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0x1FFF), 0x5555);

    // SRAM's last byte in the bank, then the ROM above it.
    g_sram[0x1FFF] = 0x66;
    const uint16_t w = cpu_read16(&g_cpu, 0x70, 0x7FFF);
    EXPECT_EQ(w & 0xFF, 0x66);
    EXPECT_EQ(w >> 8, *cart_getRomPtr(machine->cart, 0x70, 0x8000));

    EXPECT_EQ(cpu_read16(&g_cpu, 0x01, 0x8000), rom_byte(0x8000) | rom_byte(0x8001) << 8);
}

TEST_F(CpuBusTest, WordWritesAtBankAndRegionEdges) {
    load_cart(CART_LOROM, 0x40000, 0x2000);
    cpu_write16(&g_cpu, 0x7E, 0xFFFF, 0xBBAA);
    EXPECT_EQ(g_ram[0x0FFFF], 0xAA);
    EXPECT_EQ(g_ram[0x00000], 0xBB) << "the high byte wraps to $7E:0000, not into bank $7F";
    EXPECT_EQ(g_ram[0x10000], 0x00);

    cpu_write16(&g_cpu, 0x00, 0x1FFF, 0xDDCC);
    EXPECT_EQ(g_ram[0x1FFF], 0xCC);
    EXPECT_EQ(g_ram[0x2000], 0x00) << "the high byte goes to the I/O address $2000";

    cpu_write16(&g_cpu, 0x7F, 0x1234, 0x2211);
    EXPECT_EQ(g_ram[0x11234], 0x11);
    EXPECT_EQ(g_ram[0x11235], 0x22);
    EXPECT_EQ(g_cpu.open_bus, 0x22);

    cpu_write16(&g_cpu, 0x71, 0x0010, 0x8877);
    EXPECT_EQ(g_sram[0x0010], 0x77) << "bank $71 folds onto the 8 KiB SRAM";
    EXPECT_EQ(g_sram[0x0011], 0x88);

    const uint8_t rom_before = g_rom[0x8000];
    cpu_write16(&g_cpu, 0x01, 0x8000, 0xFFFF);
    EXPECT_EQ(g_rom[0x8000], rom_before);
}

TEST_F(CpuBusTest, SramOffsetsPerBoard) {
    struct SramCase {
        uint8_t type;
        uint8_t bank;
        uint16_t addr;
        int32_t offset;
    };
    // 32 KiB of SRAM, so the bank bits show in the offsets.
    const SramCase cases[] = {
        {CART_LOROM, 0x70, 0x0000, 0x0000},      {CART_LOROM, 0x70, 0x7FFF, 0x7FFF},
        {CART_LOROM, 0xF1, 0x0010, 0x0010},      {CART_LOROM, 0x7D, 0x0001, 0x0001},
        {CART_LOROM, 0x70, 0x8000, -1},          {CART_LOROM, 0x6F, 0x0000, -1},
        {CART_LOROM, 0x7E, 0x0000, -1},          {CART_LOROM, 0xFE, 0x0123, 0x0123},
        {CART_LOROM, 0xFF, 0x7FFF, 0x7FFF},      {CART_LOROM, 0xFE, 0x8000, -1},
        {CART_LOROM, 0xEF, 0x0000, -1},          {CART_HIROM, 0x20, 0x6000, 0x0000},
        {CART_HIROM, 0x21, 0x6005, 0x2005},      {CART_HIROM, 0xA3, 0x7FFF, 0x7FFF},
        {CART_HIROM, 0x40, 0x6000, -1},          {CART_HIROM, 0x20, 0x8000, -1},
        {CART_DSP1_LOROM, 0x20, 0x6001, 0x0001}, {CART_DSP1_LOROM, 0x00, 0x6000, -1},
        {CART_DSP1_HIROM, 0xB0, 0x7FFF, 0x1FFF}, {CART_SUPERFX, 0x70, 0x0000, -1},
    };
    for (const SramCase& c : cases) {
        load_cart(c.type, 0x40000, 0x8000);
        EXPECT_EQ(cpu_sram_offset(c.bank, c.addr), c.offset)
            << "type " << int(c.type) << " at " << std::hex << int(c.bank) << ":" << c.addr;
    }
    g_sram = nullptr;
    EXPECT_EQ(cpu_sram_offset(0x70, 0x0000), -1) << "no SRAM, no window";
}

// The plain-ROM shortcut of the interpreter's reads must answer exactly where a read is plain
// ROM: the same byte, bus value and bus address as the full decode, and nothing where SRAM, I/O,
// work RAM, open bus or a wrapped mirror answers. SRAM holds bytes the ROM does not, and one
// ROM size is no multiple of 4 KiB, so a page that wraps part-way shows too.
TEST_F(CpuBusTest, PlainRomShortcutMatchesTheFullDecode) {
    struct Board {
        uint8_t type;
        uint32_t rom_size;
        int sram_size;
    };
    const Board boards[] = {
        {CART_LOROM, 0x40000, 0x2000},
        {CART_LOROM, 0x28800, 0x8000},
        {CART_HIROM, 0x80000, 0x2000},
        {CART_HIROM, 0x30400, 0},
    };
    for (const Board& b : boards) {
        load_cart(b.type, b.rom_size, b.sram_size);
        for (int i = 0; i < g_sram_size; i++) g_sram[i] = static_cast<uint8_t>(0xA5 ^ i ^ (i >> 7));
        uint32_t plain = 0;
        for (uint32_t bank = 0; bank < 256; bank++) {
            for (uint32_t addr = 0; addr < 0x10000; addr += 0x3F7) {
                for (const uint32_t a : {addr, addr | 0xFFF, addr & ~0xFFFu}) {
                    const uint8_t bk = static_cast<uint8_t>(bank);
                    const uint16_t off = static_cast<uint16_t>(a);
                    const uint8_t* p = cpu_plain_rom_byte(bk, off);
                    if (!p) continue;
                    plain++;
                    const uint32_t addr24 = bank << 16 | off;
                    g_cpu.open_bus = static_cast<uint8_t>(~*p);
                    ASSERT_EQ(p, cart_getRomPtr(machine->cart, bk, off)) << std::hex << addr24;
                    ASSERT_EQ(cpu_read8(&g_cpu, bk, off), *p) << std::hex << addr24;
                    const uint32_t bus = machine->cart->lastCpuBusAddress;
                    g_cpu.open_bus = static_cast<uint8_t>(~*p);
                    machine->cart->lastCpuBusAddress = 0;
                    ASSERT_EQ(bridge_bus_read(&g_cpu, addr24), *p) << std::hex << addr24;
                    EXPECT_EQ(g_cpu.open_bus, *p);
                    EXPECT_EQ(machine->cart->lastCpuBusAddress, bus);
                }
            }
        }
        EXPECT_GT(plain, 10000u) << "type " << int(b.type) << ": the shortcut answers for most ROM";
        // Never work RAM, I/O, the system banks' $6000-$7FFF (SRAM or open bus) or LoROM SRAM.
        const bool lorom = b.type == CART_LOROM;
        for (const uint32_t a : {0x7E8000u, 0x7F1234u, 0x000100u, 0x802100u, 0x004200u, 0x006000u, 0x206000u,
                                 0xA07FFFu, lorom ? 0x707FFFu : 0x7E0000u, lorom ? 0xF00000u : 0x7F0000u})
            EXPECT_EQ(cpu_plain_rom_byte(static_cast<uint8_t>(a >> 16), static_cast<uint16_t>(a)), nullptr)
                << "type " << int(b.type) << " at " << std::hex << a;
    }
    // Coprocessor boards and the SuperFX always take the full decode.
    for (const uint8_t type : {CART_SA1, CART_SUPERFX, CART_DSP1_LOROM, CART_CX4}) {
        load_cart(type, 0x40000, 0x2000);
        EXPECT_EQ(cpu_plain_rom_byte(0x00, 0x8000), nullptr) << "type " << int(type);
        EXPECT_EQ(cpu_plain_rom_byte(0xC0, 0x0000), nullptr) << "type " << int(type);
    }
    // A new cartridge is noticed: the shortcut answers from its ROM, not the old one's.
    load_cart(CART_LOROM, 0x40000, 0);
    const uint8_t* p = cpu_plain_rom_byte(0x00, 0x8000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, g_rom);
    // So is a new image of the same size on the same board.
    std::vector<uint8_t> other(machine->cart->rom, machine->cart->rom + machine->cart->romSize);
    uint8_t* const own = machine->cart->rom;
    machine->cart->rom = other.data();
    const uint8_t* q = cpu_plain_rom_byte(0x00, 0x8000);
    machine->cart->rom = own;
    cpu_plain_rom_refresh();
    EXPECT_EQ(q, other.data()) << "the shortcut still points into the replaced image";
}

// The interpreter's work-RAM reads skip the full decode: they must give the byte, bus value and
// bus address cpu_read8 gives at every work-RAM address, and count as continuous reads (which
// move the bridge's rollback state) in the low mirror only, not in banks $7E/$7F.
TEST_F(CpuBusTest, WorkRamShortcutMatchesTheFullDecode) {
    load_cart(CART_LOROM, 0x40000, 0x2000);
    for (uint32_t i = 0; i < SNES_WRAM_SIZE; i++) g_ram[i] = static_cast<uint8_t>(i * 7 ^ i >> 9);
    uint32_t checked = 0;
    for (uint32_t bank = 0; bank < 256; bank++) {
        const bool big = bank == 0x7E || bank == 0x7F;
        const bool mirror = !(bank & 0x40);
        if (!big && !mirror) continue;
        for (uint32_t addr = 0; addr < (big ? 0x10000u : 0x2000u); addr += big ? 0x1F3 : 0x3D) {
            for (const uint32_t a : {addr, big ? 0xFFFFu : 0x1FFFu}) {
                const uint8_t bk = static_cast<uint8_t>(bank);
                const uint16_t off = static_cast<uint16_t>(a);
                const uint32_t addr24 = bank << 16 | off;
                // A fresh value each time, so a continuous read always sees a change.
                g_ram[bank == 0x7F ? 0x10000u + off : off] += 0x35;
                g_cpu.open_bus = 0;
                const uint8_t want = cpu_read8(&g_cpu, bk, off);
                const uint32_t bus = machine->cart->lastCpuBusAddress;
                g_cpu.open_bus = static_cast<uint8_t>(~want);
                machine->cart->lastCpuBusAddress = 0;
                uint8_t before[INTERP_BRIDGE_RB_STATE_SIZE], after[INTERP_BRIDGE_RB_STATE_SIZE];
                interp_bridge_rb_state_save(before);
                ASSERT_EQ(bridge_bus_read(&g_cpu, addr24), want) << std::hex << addr24;
                interp_bridge_rb_state_save(after);
                EXPECT_EQ(g_cpu.open_bus, want) << std::hex << addr24;
                EXPECT_EQ(machine->cart->lastCpuBusAddress, bus) << std::hex << addr24;
                EXPECT_EQ(std::memcmp(before, after, sizeof before) != 0, !big)
                    << std::hex << addr24 << ": only the low mirror is a continuous read";
                checked++;
            }
        }
    }
    EXPECT_GT(checked, 10000u);
}

TEST_F(CpuBusTest, IoAccessesCountTowardsTheApuPacingEstimates) {
    load_cart(CART_LOROM, 0x40000, 0);
    const uint64_t main0 = g_main_cpu_cycles_estimate, apu0 = g_apu_pace_cycles_estimate;
    cpu_read8(&g_cpu, 0x00, 0x4210);
    EXPECT_EQ(g_main_cpu_cycles_estimate - main0, 256u);
    EXPECT_EQ(g_apu_pace_cycles_estimate - apu0, 0u);
    cpu_read8(&g_cpu, 0x00, 0x2141);
    cpu_write8(&g_cpu, 0x80, 0x2140, 1);
    EXPECT_EQ(g_main_cpu_cycles_estimate - main0, 768u);
    EXPECT_EQ(g_apu_pace_cycles_estimate - apu0, 512u);
    cpu_read8(&g_cpu, 0x7E, 0x2140);
    EXPECT_EQ(g_main_cpu_cycles_estimate - main0, 768u) << "work RAM is not I/O";
}

TEST_F(CpuBusTest, ApuPortsThroughTheBus) {
    load_cart(CART_LOROM, 0x40000, 0);
    // A port read may run the APU up to the CPU; a stopped SPC700 leaves the ports as set.
    machine->apu->spc->stopped = true;
    machine->apu->spc_ports[0] = 0x12;
    machine->apu->spc_ports[1] = 0x34;
    EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x2141), 0x34);
    EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x2144), 0x12) << "ports repeat every four addresses";
    EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0x2140), 0x3412);
    cpu_write16(&g_cpu, 0x00, 0x2142, 0xBEEF);
    EXPECT_EQ(machine->apu->cpu_ports[2], 0xEF);
    EXPECT_EQ(machine->apu->cpu_ports[3], 0xBE);
}

// Regression: a program that reads the pads by hand strobes $4016 through the CPU bus; the
// register layer used to drop that write, so the latch never took the pad.
TEST_F(CpuBusTest, JoypadStrobeWrittenThroughTheBusLatchesThePad) {
    load_cart(CART_LOROM, 0x40000, 0);
    machine->pad1 = 0x0081;  // B and Right
    cpu_write8(&g_cpu, 0x00, 0x4016, 1);
    cpu_write8(&g_cpu, 0x00, 0x4016, 0);
    int word = 0;
    for (int i = 0; i < 16; i++) word |= (cpu_read8(&g_cpu, 0x00, 0x4016) & 1) << i;
    EXPECT_EQ(word, 0x0081);

    machine->pad1 = 0x0100;  // A, latched through the paced form
    cpu_write16_paced(&g_cpu, 0x00, 0x4016, 0x0001);
    cpu_write8_paced(&g_cpu, 0x00, 0x4016, 0);
    word = 0;
    for (int i = 0; i < 16; i++) word |= (cpu_read8(&g_cpu, 0x00, 0x4016) & 1) << i;
    EXPECT_EQ(word, 0x0100);
}

TEST_F(CpuBusTest, StageWindowStoresReachTheHook) {
    static std::vector<uint32_t> seen;
    seen.clear();
    cpu_set_stage_window_store_hook([](uint32_t offset, uint32_t) { seen.push_back(offset); });
    cpu_write8(&g_cpu, 0x7E, 0x1E72, 1);
    cpu_write8(&g_cpu, 0x00, 0x1E79, 1);
    cpu_write8(&g_cpu, 0x7E, 0x1E71, 1);  // below the window
    cpu_write8(&g_cpu, 0x7F, 0x1E72, 1);  // bank $7F has no stage window
    cpu_write16(&g_cpu, 0x7E, 0x1E74, 0);
    cpu_write16(&g_cpu, 0x00, 0x1E71, 0);
    cpu_write16(&g_cpu, 0x7E, 0x1E7A, 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x1E72, 0x1E79, 0x1E75, 0x1E71}));
}

TEST_F(CpuBusTest, StateInitSetsThePowerOnRegisters) {
    CpuState s;
    std::memset(&s, 0xEE, sizeof s);
    cpu_state_init(&s, g_ram);
    EXPECT_EQ(s.sp, 0x01FF);
    EXPECT_EQ(s.p, 0x34);
    EXPECT_EQ(s.mf + s.xf + s.e + s.i, 4);
    EXPECT_EQ(s.a | s.x | s.y | s.dp | s.db | s.pb | s.return_frame, 0);
    EXPECT_EQ(s.n | s.v | s.z | s.c | s.d | s.open_bus, 0);
    EXPECT_EQ(s.clock, 0u);
    EXPECT_EQ(s.ram, g_ram);
    for (uint8_t b : s.reserved0) EXPECT_EQ(b, 0);
    for (uint8_t b : s.reserved1) EXPECT_EQ(b, 0);
}

}  // namespace
