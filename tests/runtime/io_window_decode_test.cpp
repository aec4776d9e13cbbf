// Guards the two decoders of the I/O window $2000-$5FFF, ReadRegOpenBus (register reads of
// generated code) and snes_read (the bus of the interpreter and DMA), against sending an address
// to different chips: for every address on every board both must reach the chip the table
// below names, with the same answer and the same side effects; where no chip answers, the first
// gives the open bus and the second the cartridge's empty answer.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/snapshot_stream.h"
#include "cpu_bus_fixture.h"
#include "hw/audio/apu.h"
#include "hw/audio/msu1.h"
#include "hw/cart/sa1.h"
#include "hw/cart/superfx.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_env.h"
#include "runtime/common_rtl.h"
#include "runtime/dma.h"
#include "runtime/joypad.h"
#include "test_support.h"

namespace {

enum class Chip { None, Msu1, Ppu, Apu, WramPort, Sa1, SuperFx, Joypad, CpuIo, Dma, Sdd1 };

const char* chip_name(Chip c) {
    static const char* const kNames[] = {"nothing", "MSU-1",   "PPU",     "APU", "WRAM port", "SA-1",
                                         "SuperFX", "joypads", "CPU I/O", "DMA", "S-DD1"};
    return kNames[static_cast<int>(c)];
}

enum Board : unsigned { LOROM = 1, LOROM_MSU1 = 2, SA1 = 4, SUPERFX = 8, SDD1 = 16, ALL = 31 };

// Who answers each range of the window, by board; every other address of $2000-$5FFF answers
// nothing.
struct Row {
    uint16_t first, last;
    Chip chip;
    unsigned boards;
};
const Row kRows[] = {
    {0x2000, 0x2007, Chip::Msu1, LOROM_MSU1},  // only with MSU-1 switched on
    {0x2100, 0x213F, Chip::Ppu, ALL},         {0x2140, 0x217F, Chip::Apu, ALL},
    {0x2180, 0x2180, Chip::WramPort, ALL},    {0x2200, 0x23FF, Chip::Sa1, SA1},
    {0x3000, 0x32FF, Chip::SuperFx, SUPERFX}, {0x3000, 0x37FF, Chip::Sa1, SA1},
    {0x4016, 0x4017, Chip::Joypad, ALL},      {0x4200, 0x421F, Chip::CpuIo, ALL},
    {0x4300, 0x437F, Chip::Dma, ALL},         {0x4800, 0x4807, Chip::Sdd1, SDD1},
};

// The row that gives `addr` its chip on `board`; null where nothing answers.
const Row* owner(Board board, uint16_t addr) {
    for (const Row& r : kRows) {
        if ((r.boards & board) && addr >= r.first && addr <= r.last) return &r;
    }
    return nullptr;
}

struct BoardCase {
    const char* name;
    Board board;
    uint8_t type;
    uint8_t empty;  // what the cartridge answers where it maps nothing in the window
};
const BoardCase kBoards[] = {
    {"LoROM", LOROM, CART_LOROM, 0x00}, {"LoROM with MSU-1", LOROM_MSU1, CART_LOROM, 0x00},
    {"SA-1", SA1, CART_SA1, 0xFF},      {"SuperFX", SUPERFX, CART_SUPERFX, 0x00},
    {"S-DD1", SDD1, CART_SDD1, 0x00},
};

// Register reads give this where nothing drives the bus; the SA-1's own open bus too.
constexpr uint8_t kOpenBus = 0xFF;

class IoWindowDecode : public CpuBusTest {
   protected:
    void TearDown() override {
        platform_env_set("PELLORY_MSU1", nullptr);
        ::testing::internal::CaptureStdout();
        msu1_init();
        ::testing::internal::GetCapturedStdout();
        g_apu_frame_time_valid = 0;
        CpuBusTest::TearDown();
    }

    // Gives every chip readable state no other chip shows, so an answer tells who gave it.
    void prepare(const BoardCase& b) {
        load_cart(b.type, 0x80000, 0x800);
        cart_reset(machine->cart);
        const std::string pack = pellory_test_temp_dir("io-window") + "/pack";
        if (b.board == LOROM_MSU1) {
            FILE* f = std::fopen((pack + ".msu").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fputs("\x4D\x37", f);
            std::fclose(f);
        }
        platform_env_set("PELLORY_MSU1", b.board == LOROM_MSU1 ? pack.c_str() : nullptr);
        ::testing::internal::CaptureStdout();
        msu1_init();
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(msu1_enabled(), b.board == LOROM_MSU1);

        Ppu* ppu = machine->ppu;
        for (int i = 0; i < 256; i++) ppu->oam[i] = static_cast<uint16_t>(0x9100 + i);
        for (int i = 0; i < 256; i++) ppu->cgram[i] = static_cast<uint16_t>(0x0A00 + i);
        for (int i = 0; i < 32768; i++) ppu->vram[i] = static_cast<uint16_t>(0xB000 + i);
        WriteReg(0x211B, 0x34);  // M7A = $1234, M7B = $56: a product with no zero byte
        WriteReg(0x211B, 0x12);
        WriteReg(0x211C, 0x56);
        WriteReg(0x2116, 0x21);  // VRAM read latch
        WriteReg(0x2102, 0x05);  // OAM address
        WriteReg(0x2121, 0x07);  // CGRAM address
        machine->timing.v_pos = 100;
        machine->timing.h_pos = 0x2C4;
        ReadRegOpenBus(0x2137, kOpenBus);  // latches the counters

        g_apu_frame_time_valid = 1;  // APU syncs run to the frame timeline: none is due
        g_apu_frame_start_master = g_cpu.clock;
        for (int i = 0; i < 4; i++) machine->apu->spc_ports[i] = static_cast<uint8_t>(0xA1 + i);

        g_ram[0x1234] = 0x5C;
        WriteReg(0x2181, 0x34);  // WRAM port at $1234
        WriteReg(0x2182, 0x12);
        WriteReg(0x2183, 0x00);

        joypad_set_machine_pad(machine, 0, 0x0001);  // B on both ports
        joypad_set_machine_pad(machine, 1, 0x0801);
        WriteReg(0x4016, 1);  // strobe held high: the ports show B without shifting
        WriteReg(0x4202, 0x0B);
        WriteReg(0x4203, 0x17);
        WriteReg(0x4204, 0x34);
        WriteReg(0x4205, 0x12);
        WriteReg(0x4206, 0x09);

        for (uint16_t c = 0; c < 8; c++) {
            for (uint16_t r : {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xF})
                WriteReg(static_cast<uint16_t>(0x4300 + c * 16 + r), static_cast<uint8_t>(0xC1 + c * 5 + r));
        }

        Cart* cart = machine->cart;
        if (cart->sa1) {
            for (uint32_t i = 0; i < SA1_IRAM_SIZE; i++)
                cart->sa1->iram[i] = static_cast<uint8_t>(0x60 + i * 3);
        }
        if (cart->superfx) {
            for (int i = 0; i < 16; i++)
                cart->superfx->r[i].value = static_cast<uint16_t>(0x7071 + i * 0x0202);
            for (int i = 0; i < 512; i++) cart->superfx->cache[i] = static_cast<uint8_t>(0x31 + i);
        }
        if (cart->sdd1) {
            for (uint16_t r = 0; r < 8; r++)
                WriteReg(static_cast<uint16_t>(0x4800 + r), static_cast<uint8_t>(0xD1 + r));
        }
        ASSERT_EQ(machine->clock, g_cpu.clock);
    }

    // What a read may change: the PPU's port latches, the machine's timing and flags, the
    // joypads, the DMA record, the APU ports and the whole cartridge block.
    std::vector<uint8_t> capture() {
        std::vector<uint8_t> s;
        each_part([&](void* p, size_t n) {
            const uint8_t* b = static_cast<const uint8_t*>(p);
            s.insert(s.end(), b, b + n);
        });
        SnapshotMemoryStream counter;
        snapshot_memory_stream_init_save(&counter, nullptr, 0);
        cart_saveload(machine->cart, &counter.hdr);
        const size_t cart_at = s.size();
        s.resize(cart_at + counter.cursor);
        SnapshotMemoryStream out;
        snapshot_memory_stream_init_save(&out, s.data() + cart_at, counter.cursor);
        cart_saveload(machine->cart, &out.hdr);
        return s;
    }

    void restore(const std::vector<uint8_t>& s) {
        size_t at = 0;
        each_part([&](void* p, size_t n) {
            std::memcpy(p, s.data() + at, n);
            at += n;
        });
        SnapshotMemoryStream in;
        snapshot_memory_stream_init_load(&in, s.data() + at, s.size() - at);
        cart_saveload(machine->cart, &in.hdr);
        ASSERT_FALSE(snapshot_stream_failed(&in.hdr));
    }

    // The machine's parts of capture() besides the cartridge, in one order for both ways.
    template <typename F>
    void each_part(F part) {
        part(&machine->ppu->vram_addr, kPpuPortBytes);
        part(&machine->timing, sizeof machine->timing);
        part(&machine->wram_port, sizeof machine->wram_port);
        part(&machine->nmi_flag, 1);
        part(&machine->strobe, 1);
        part(&machine->clock, sizeof machine->clock);
        part(&g_jp, sizeof g_jp);
        part(machine->dma, sizeof(Dma));
        part(machine->apu->cpu_ports, 4);
        part(machine->apu->spc_ports, 4);
    }

    // The MSU-1's data port reads on through its file; every read starts at its first byte.
    static void rewind_msu1() {
        for (uint16_t r = 0x2000; r <= 0x2003; r++) msu1_write(r, 0);
    }

    static constexpr size_t kPpuPortBytes = offsetof(Ppu, extra_left) - offsetof(Ppu, vram_addr);
};

TEST_F(IoWindowDecode, BothDecodersReachTheSameChipForEveryAddress) {
    for (const BoardCase& b : kBoards) {
        SCOPED_TRACE(b.name);
        prepare(b);
        if (HasFatalFailure()) return;
        const std::vector<uint8_t> base = capture();
        std::vector<bool> answered(std::size(kRows), false);
        int mismatches = 0;
        for (uint32_t a = 0x2000; a <= 0x5FFF && mismatches < 8; a++) {
            const uint16_t addr = static_cast<uint16_t>(a);
            const Row* row = owner(b.board, addr);
            const Chip chip = row ? row->chip : Chip::None;
            rewind_msu1();
            const uint8_t by_register = ReadRegOpenBus(addr, kOpenBus);
            const std::vector<uint8_t> after_register = capture();
            if (after_register != base) restore(base);
            rewind_msu1();
            const uint8_t by_bus = snes_read(machine, addr);
            const std::vector<uint8_t> after_bus = capture();
            if (after_bus != base) restore(base);

            // Nothing on the B-bus reads 0 through the bus; elsewhere the bus asks the cartridge.
            const uint8_t bus_empty = (addr >= 0x2100 && addr <= 0x21FF) ? 0x00 : b.empty;
            const bool same =
                chip == Chip::None ? by_register == kOpenBus && by_bus == bus_empty : by_register == by_bus;
            if (!same || after_register != after_bus) {
                mismatches++;
                ADD_FAILURE() << std::hex << "$" << a << " (" << chip_name(chip) << "): ReadRegOpenBus gave $"
                              << int(by_register) << ", snes_read gave $" << int(by_bus)
                              << (after_register != after_bus ? ", with different side effects" : "");
            }
            if (row && by_bus != bus_empty) answered[row - kRows] = true;
        }
        if (mismatches > 0) continue;
        // Each chip of the board answers somewhere in its range with what it was given.
        for (size_t r = 0; r < std::size(kRows); r++) {
            if (kRows[r].boards & b.board) {
                EXPECT_TRUE(answered[r]) << chip_name(kRows[r].chip);
            }
        }
    }
}

}  // namespace
