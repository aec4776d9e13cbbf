#include "runtime/vantrel_hw.h"

#include <cstdio>
#include <cstdlib>

#include "core/rtl_services.h"
#include "hw/audio/apu.h"
#include "hw/audio/msu1.h"
#include "hw/cart/cart.h"
#include "hw/cart/cx4.h"
#include "hw/cart/sa1.h"
#include "hw/ppu/ppu.h"
#include "hw/ppu/ws_shadow.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "runtime/common_cpu_info.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/interp_bridge.h"
#include "runtime/snes.h"

uint8_t g_fail = 0;
uint8_t g_memsel = 0;
uint8_t g_pellory_last_hdmaen = 0;
uint8_t* g_rom = nullptr;

// What an off-rails pointer request gets while no ROM image is loaded: zeros, with room for
// the widest read generated code makes through it.
static uint8_t s_no_rom[ROM_GUARD_BYTES];

static Cart* machine_cart() {
    return g_snes ? g_snes->cart : nullptr;
}

// ---- pointers ------------------------------------------------------------------------------

static uint8_t* rom_start() {
    return g_rom ? g_rom : s_no_rom;
}

static bool offrails_report_wanted() {
    const char* v = platform_env_get("PELLORY_OFFRAILS_STDERR");
    return v && v[0] && v[0] != '0';
}

static void offrails_report(uint32_t addr24) {
    if (!offrails_report_wanted()) return;
    platform_diag(nullptr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n",
                  addr24, g_cpu.pb, g_cpu.db, g_cpu.sp, g_last_vantrel_func ? g_last_vantrel_func : "<none>",
                  g_interp_wlog_pc24);
}

// The first request outside the cartridge is reported (on demand) and latches g_fail.
static uint8_t* offrails(uint32_t addr24) {
    if (!g_fail) {
        offrails_report(addr24);
        g_fail = 1;
    }
    return rom_start();
}

static uint8_t* cart_pointer(Cart* cart, uint8_t bank, uint16_t addr) {
    if (cart->type == CART_CX4 && addr >= 0x6000 && addr <= 0x7FFF && !(bank & 0x40)) {
        if (uint8_t* p = cx4_ram_ptr(cart->cx4, addr)) return p;
    }
    return cart_getRomPtr(cart, bank, addr);
}

uint8_t* RomPtr(uint32_t addr24) {
    addr24 &= 0xFFFFFF;
    const uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
    const uint16_t addr = static_cast<uint16_t>(addr24);
    Cart* cart = machine_cart();
    if (cart) {
        uint8_t* p = cart_pointer(cart, bank, addr);
        if (bank == 0x7E || bank == 0x7F) {
            if (!g_fail) {
                offrails_report(addr24);
                g_fail = 1;
            }
            return p ? p : rom_start();
        }
        if (p) return p;
    }
    if (g_fail) return rom_start();
    return offrails(addr24);
}

uint8_t* SnesRomPtr(uint32_t addr24) {
    return RomPtr(addr24);
}

// Work RAM for banks $7E/$7F and for the low 8 KiB mirror of every other bank (which mirrors
// bank $7E whatever the bank's parity); null for anything else.
static uint8_t* wram_pointer(uint32_t addr24) {
    const uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
    if (bank == 0x7E || bank == 0x7F) return g_ram + (addr24 & (SNES_WRAM_SIZE - 1));
    if ((addr24 & 0xFFFF) < 0x2000) return g_ram + (addr24 & 0xFFFF);
    return nullptr;
}

uint8_t* IndirPtrDB(uint8_t dp, uint16_t offset) {
    const uint32_t pointer = static_cast<uint32_t>(g_ram[dp] | g_ram[dp + 1] << 8);
    const uint32_t addr24 = ((static_cast<uint32_t>(g_cpu.db) << 16 | pointer) + offset) & 0xFFFFFF;
    if (uint8_t* w = wram_pointer(addr24)) return w;
    return RomPtr(addr24);
}

uint8_t* IndirPtr_Slow(const uint8_t* long_pointer, uint16_t offset) {
    const uint32_t base =
        static_cast<uint32_t>(long_pointer[0] | long_pointer[1] << 8 | long_pointer[2] << 16);
    const uint32_t addr24 = (base + offset) & 0xFFFFFF;
    if (uint8_t* w = wram_pointer(addr24)) return w;
    if (Cart* cart = machine_cart()) {
        if (uint8_t* p =
                cart_pointer(cart, static_cast<uint8_t>(addr24 >> 16), static_cast<uint16_t>(addr24)))
            return p;
    }
    if (g_fail) return rom_start();
    return offrails(addr24);
}

// ---- I/O window ----------------------------------------------------------------------------------

static inline bool sa1_board(const Cart* cart) {
    return cart && cart->type == CART_SA1 && cart->sa1;
}

static inline bool sa1_window(uint16_t addr) {
    return (addr >= 0x2200 && addr <= 0x23FF) || (addr >= 0x3000 && addr <= 0x37FF);
}

uint8_t ReadRegOpenBus(uint16_t addr, uint8_t open_bus) {
    Snes* m = g_snes;
    Cart* cart = machine_cart();
    if (sa1_board(cart) && sa1_window(addr)) {
        cart_sync_coprocessors(cart, g_cpu.clock);
        return sa1_cpu_read(cart->sa1, 0, addr, open_bus);
    }
    if (addr >= 0x2000 && addr <= 0x2007) return msu1_enabled() ? msu1_read(addr) : open_bus;
    if (addr == 0x2137) {
        if (m) snes_sync_master_clock(m, g_cpu.clock);
        return g_ppu ? ppu_read(g_ppu, 0x37) : open_bus;
    }
    if (!sa1_board(cart) && addr >= 0x3000 && addr <= 0x32FF) {
        if (cart && cart->type == CART_SUPERFX) {
            cart_sync_coprocessors(cart, g_cpu.clock);
            return cart_read(cart, 0, addr);
        }
        return open_bus;
    }
    if (addr >= 0x2100 && addr <= 0x213F)
        return g_ppu ? ppu_read(g_ppu, static_cast<uint8_t>(addr)) : open_bus;
    if (!m) return open_bus;
    if (addr >= 0x2140 && addr <= 0x217F) return snes_read(m, addr);
    if (addr == 0x2180) return snes_readBBus(m, 0x80);
    if (addr == 0x4016 || addr == 0x4017) return snes_readReg(m, addr);
    if (addr >= 0x4200 && addr <= 0x421F) return vantrel_read_internal_reg(addr);
    if (addr >= 0x4300 && addr <= 0x437F) return dma_read(m->dma, addr);
    if (addr >= 0x4800 && addr <= 0x4807 && cart && cart->type == CART_SDD1) {
        cart_sync_coprocessors(cart, g_cpu.clock);
        return cart_read(cart, 0, addr);
    }
    return open_bus;
}

uint8_t ReadReg(uint16_t addr) {
    return ReadRegOpenBus(addr, g_cpu.open_bus);
}

uint16_t ReadRegWord(uint16_t addr) {
    if (addr >= 0x2140 && addr <= 0x217F && g_snes && g_snes->apu) {
        // Both ports from one catch-up, so a 16-bit poll never pairs bytes of two moments.
        RtlApuLock();
        rtl_sync_apu_to_cpu_locked();
        uint8_t lo = g_snes->apu->spc_ports[addr & 3];
        uint8_t hi = g_snes->apu->spc_ports[(addr + 1) & 3];
        RtlApuUnlock();
        lo = rtl_apu_port_observers_read(addr, lo);
        hi = rtl_apu_port_observers_read(static_cast<uint16_t>(addr + 1), hi);
        g_cpu.open_bus = hi;
        return static_cast<uint16_t>(hi << 8 | lo);
    }
    const uint8_t lo = ReadRegOpenBus(addr, g_cpu.open_bus);
    g_cpu.open_bus = lo;
    const uint8_t hi = ReadRegOpenBus(static_cast<uint16_t>(addr + 1), lo);
    g_cpu.open_bus = hi;
    return static_cast<uint16_t>(hi << 8 | lo);
}

void WriteReg(uint16_t addr, uint8_t value) {
    Snes* m = g_snes;
    Cart* cart = machine_cart();
    if (m) snes_sync_master_clock(m, g_cpu.clock);
    if (sa1_board(cart) && sa1_window(addr)) {
        cart_sync_coprocessors(cart, g_cpu.clock);
        cart_write(cart, 0, addr, value);
        return;
    }
    if (addr >= 0x2000 && addr <= 0x2007) {
        if (msu1_enabled()) msu1_write(addr, value);
        return;
    }
    if (!sa1_board(cart) && addr >= 0x3000 && addr <= 0x32FF) {
        if (cart && cart->type == CART_SUPERFX) {
            cart_sync_coprocessors(cart, g_cpu.clock);
            cart_write(cart, 0, addr, value);
        }
        return;
    }
    if (addr >= 0x2100 && addr <= 0x213F) {
        if (g_ppu) ppu_write(g_ppu, static_cast<uint8_t>(addr), value);
        return;
    }
    if (addr >= 0x2140 && addr <= 0x217F) {
        if (rtl_mod_filter_apu_write(addr, value)) return;
        RtlApuWrite(addr, value);
        return;
    }
    if (addr >= 0x4200 && addr <= 0x421F) {
        if (addr == 0x420C) g_pellory_last_hdmaen = value;
        if (addr == 0x420D) g_memsel = value & 1;
        // The CPU stands still while a general DMA runs, so the transfer's time is the CPU's
        // as well as the beam's. The machine walks the beam itself but stops at a timer IRQ;
        // the sync below walks whatever it left. Without this a boot that clears work RAM and
        // VRAM by DMA (some 6 frames on the console) took no time at all.
        const uint64_t dma_clocks = (addr == 0x420B && m) ? snes_general_dma_clocks(m, value) : 0;
        vantrel_write_internal_reg(addr, value);
        if (dma_clocks) {
            g_cpu.clock += dma_clocks;
            snes_sync_master_clock(m, g_cpu.clock);
        }
        return;
    }
    if (!m) return;
    if (addr >= 0x2180 && addr <= 0x2183) {
        snes_writeBBus(m, static_cast<uint8_t>(addr), value);
    } else if (addr == 0x4016) {
        // JOYWR: a program that reads the pads by hand latches them through this strobe.
        snes_writeReg(m, addr, value);
    } else if (addr >= 0x4300 && addr <= 0x437F) {
        dma_write(m->dma, addr, value);
    } else if (addr >= 0x4800 && addr <= 0x4807 && cart && cart->type == CART_SDD1) {
        cart_sync_coprocessors(cart, g_cpu.clock);
        cart_write(cart, 0, addr, value);
    }
}

// VRAM data port, low byte: generated code stores whole words here. With no address remapping
// and the step after the high byte (VMAIN $80-$83, what word uploads use) the pair lands in one
// word and the address steps once, so the word is stored at once; the capture records it with
// the port's new place. Any other VMAIN takes the byte ports: a remapped address, or a step
// after the low byte that puts the high byte into the next word, as the console does.
static bool vram_word_fast_path_fits(const Ppu* ppu) {
    return ppu->vram_incr_high && !ppu->vram_remap;
}

static void vram_word_fast_path(Ppu* ppu, uint16_t value) {
    const uint16_t word_addr = ppu->vram_addr & 0x7FFF;
    ppu->vram[word_addr] = value;
    ppu->vram_addr = static_cast<uint16_t>(ppu->vram_addr + ppu->vram_incr);
    ppu_rasterRecordVram(ppu, word_addr, value);
    ppu->vram_changes++;
    ppu_notice_vram_write(word_addr);
    WsShadowOnVramWrite(word_addr, value);
}

void WriteRegWord(uint16_t addr, uint16_t value) {
    const uint8_t lo = static_cast<uint8_t>(value);
    const uint8_t hi = static_cast<uint8_t>(value >> 8);
    if (addr == 0x2118 && g_ppu && vram_word_fast_path_fits(g_ppu)) {
        if (g_snes) snes_sync_master_clock(g_snes, g_cpu.clock);
        vram_word_fast_path(g_ppu, value);
    } else if (addr >= 0x2140 && addr <= 0x217F) {
        // High port first: the SPC700 sees the pair complete when the low port changes.
        WriteReg(static_cast<uint16_t>(addr + 1), hi);
        WriteReg(addr, lo);
    } else {
        WriteReg(addr, lo);
        WriteReg(static_cast<uint16_t>(addr + 1), hi);
    }
}

uint8_t vantrel_read_internal_reg(uint16_t addr) {
    return g_snes ? snes_readReg(g_snes, addr) : 0;
}

void vantrel_write_internal_reg(uint16_t addr, uint8_t value) {
    if (g_snes) snes_writeReg(g_snes, addr, value);
}

void SnesEnterNativeMode(void) {
    if (!g_snes || !g_snes->cpu) return;
    Cpu* cpu = g_snes->cpu;
    cpu->e = 0;
    cpu->sp = 0x01FF;
    cpu->dp = 0;
    cpu->i = 1;
    cpu->d = 0;
    cpu->xf = 0;
    cpu->mf = 0;
}

// ---- simple HDMA -----------------------------------------------------------------------------------

// The host pointer of an HDMA table or data address: work RAM for banks $7E/$7F and the low
// mirror of the system banks, else the cartridge.
static const uint8_t* hdma_pointer(uint8_t bank, uint16_t addr) {
    if (bank == 0x7E) return g_ram + addr;
    if (bank == 0x7F) return g_ram + 0x10000 + addr;
    if (!(bank & 0x40) && addr <= 0x1FFF) return g_ram + addr;
    return RomPtr(static_cast<uint32_t>(bank) << 16 | addr);
}

// True when `n` bytes from p lie inside work RAM or inside the cartridge's ROM copy.
static bool hdma_readable(const uint8_t* p, uint32_t n) {
    if (!p) return false;
    if (p >= g_ram && p + n <= g_ram + SNES_WRAM_SIZE) return true;
    const Cart* cart = machine_cart();
    if (cart && cart->rom && p >= cart->rom && p + n <= cart->rom + cart->romSize) return true;
    return false;
}

void SimpleHdma_Init(SimpleHdmaState* state, const DmaChannel* channel) {
    if (g_snes) snes_set_hdma_beam_enabled(g_snes, false);
    state->table = nullptr;
    state->indirect = nullptr;
    state->line_counter = 0;
    if (!channel->hdma_active) return;
    state->table = hdma_pointer(channel->a_bank, channel->a_addr);
    state->control = static_cast<uint8_t>((channel->indirect ? 0x40 : 0) | (channel->mode & 7));
    state->b_addr = channel->b_addr;
    state->indirect_bank = channel->ind_bank;
}

void SimpleHdma_DoLine(SimpleHdmaState* state) {
    if (!state->table) return;
    const bool indirect = (state->control & 0x40) != 0;
    if (state->line_counter & 0x7F) {
        if (!(state->line_counter & 0x80)) {
            state->line_counter--;
            return;
        }
    } else {
        if (!hdma_readable(state->table, 1)) {
            state->table = nullptr;
            return;
        }
        state->line_counter = *state->table++;
        if (state->line_counter == 0) {
            state->table = nullptr;
            return;
        }
        if (indirect) {
            if (!hdma_readable(state->table, 2)) {
                state->table = nullptr;
                return;
            }
            const uint16_t data = static_cast<uint16_t>(state->table[0] | state->table[1] << 8);
            state->table += 2;
            state->indirect = hdma_pointer(state->indirect_bank, data);
        }
    }
    const uint8_t mode = state->control & 7;
    const uint8_t*& src = indirect ? state->indirect : state->table;
    for (int i = 0; i < DMA_TRANSFER_LENGTH[mode]; i++) {
        if (!hdma_readable(src, 1)) {
            state->table = nullptr;
            return;
        }
        const uint8_t value = *src++;
        g_ppu_wlog_src = 2;
        if (g_ppu) ppu_write(g_ppu, static_cast<uint8_t>(state->b_addr + DMA_B_ADDR_OFFSETS[mode][i]), value);
        g_ppu_wlog_src = 0;
    }
    state->line_counter--;
}
