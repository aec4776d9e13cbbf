/*
 * Owns the ROM and SRAM copies and decodes CPU bus addresses into ROM, SRAM or coprocessor
 * accesses according to the board type. cart_load stores the copies, then create_chip fills the
 * one chip slot the type calls for. cart_read and cart_write first bring most chips up to the
 * machine clock, then test the board's windows in a fixed order, with registers ahead of SRAM and
 * SRAM ahead of ROM. The small address helpers come in pairs, where an in_ test must pass before
 * its partner forms a pointer. cart_getRomPtr decodes the ROM side, and plain ROM reads go through
 * it.
 */
#include "hw/cart/cart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/snapshot_stream.h"
#include "hw/cart/cx4.h"
#include "hw/cart/dsp1.h"
#include "hw/cart/sa1.h"
#include "hw/cart/sdd1.h"
#include "hw/cart/superfx.h"
#include "platform/platform_diag.h"

// Snapshots of version 8 and older were written before the SuperFX had a block.
static constexpr uint32_t SUPERFX_BLOCK_FIRST_VERSION = 9;
// What the SA-1 drives where nothing on its board answers.
static constexpr uint8_t SA1_OPEN_BUS = 0xFF;

// The zeroed allocation is a valid empty cartridge: type CART_NONE, no ROM, SRAM or chip, and no
// clock source. Reads from it give 0 until cart_load succeeds.
Cart* cart_init(Snes* machine) {
    Cart* cart = static_cast<Cart*>(std::calloc(1, sizeof(Cart)));
    if (!cart) return nullptr;
    cart->snes = machine;
    return cart;
}

// At most one slot is filled, so at least four of these calls pass null and the destroy functions
// have to accept it. Clearing the slots matters on a reload: create_chip sets only the new board's
// slot, and a stale pointer in another would still be reset, synced and saved.
static void destroy_chips(Cart* cart) {
    superfx_destroy(cart->superfx);
    cx4_destroy(cart->cx4);
    dsp1_destroy(cart->dsp1);
    sa1_destroy(cart->sa1);
    sdd1_destroy(cart->sdd1);
    cart->superfx = nullptr;
    cart->cx4 = nullptr;
    cart->dsp1 = nullptr;
    cart->sa1 = nullptr;
    cart->sdd1 = nullptr;
    cart->hasChip = false;
}

void cart_free(Cart* cart) {
    if (!cart) return;
    destroy_chips(cart);
    std::free(cart->rom);
    std::free(cart->ram);
    std::free(cart);
}

// Null for boards without a chip. create_chip returns before its message for those types, so the
// null never reaches the format string.
static const char* chip_name(uint8_t type) {
    switch (type) {
        case CART_SUPERFX: return "SuperFX";
        case CART_CX4: return "CX4";
        case CART_DSP1_LOROM:
        case CART_DSP1_HIROM: return "DSP-1";
        case CART_SA1: return "SA-1";
        case CART_SDD1: return "S-DD1";
        default: return nullptr;
    }
}

// Path of the game's ROM file, so chips find firmware and data dumps kept beside it.
static char s_rom_path[1024];

// Copies the string, so the caller's buffer may go away afterwards. A path longer than 1023
// characters is cut there, and null is stored as an empty string.
void cart_set_rom_path(const char* path) {
    std::snprintf(s_rom_path, sizeof(s_rom_path), "%s", path ? path : "");
}

const char* cart_rom_path(void) {
    return s_rom_path[0] ? s_rom_path : nullptr;
}

// Runs last in cart_load, since it reads the type and hands the chip the new ROM and SRAM
// pointers. The slots must already be empty.
static void create_chip(Cart* cart) {
    const char* rom_path = s_rom_path[0] ? s_rom_path : nullptr;
    switch (cart->type) {
        case CART_SUPERFX:
            cart->superfx = superfx_create(cart->rom, cart->romSize, cart->ram, cart->ramSize);
            break;
        case CART_CX4:
            cart->cx4 = cx4_create(cart->rom, cart->romSize, cart->ram, cart->ramSize);
            if (cart->cx4) cx4_load_firmware(cart->cx4, rom_path);
            break;
        case CART_DSP1_LOROM:
        case CART_DSP1_HIROM:
            cart->dsp1 = dsp1_create();
            if (cart->dsp1) dsp1_load_firmware(cart->dsp1, rom_path);
            break;
        case CART_SA1: cart->sa1 = sa1_create(cart->rom, cart->romSize, cart->ram, cart->ramSize); break;
        case CART_SDD1: cart->sdd1 = sdd1_create(cart->rom, cart->romSize, cart->ram, cart->ramSize); break;
        default: return;
    }
    // A chip that could not be made is reported but does not fail the load: cart_load still
    // returns true, and hasChip stays false so the syncs skip the board.
    cart->hasChip = cart->superfx || cart->cx4 || cart->dsp1 || cart->sa1 || cart->sdd1;
    if (!cart->hasChip) {
        platform_diag(nullptr, "[cart] the %s coprocessor could not be created; its windows are unbacked\n",
                      chip_name(cart->type));
    }
}

// The new ROM and SRAM are allocated before anything is torn down, so a failed load leaves
// the running cartridge as it was.
bool cart_load(Cart* cart, uint8_t type, const uint8_t* rom, int rom_size, int sram_size) {
    // A ROM size of 0 is accepted, even with a null pointer, and gives a cartridge without ROM; a
    // positive size needs data.
    if (!cart || rom_size < 0 || sram_size < 0 || (rom_size > 0 && !rom)) return false;
    uint8_t* new_rom = nullptr;
    if (rom_size > 0) {
        // calloc supplies the zeroed guard behind the image: a ROM of 0x8000 bytes gets 0x8010,
        // while romSize stays 0x8000 so that offsets never wrap into the guard.
        new_rom = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(rom_size) + CART_ROM_GUARD_BYTES, 1));
        if (!new_rom) return false;
        std::memcpy(new_rom, rom, static_cast<size_t>(rom_size));
    }
    uint8_t* new_ram = nullptr;
    if (sram_size > 0) {
        new_ram = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(sram_size), 1));
        if (!new_ram) {
            std::free(new_rom);
            return false;
        }
    }
    // From here on nothing can fail the load. The old chip goes first because it still points into
    // the buffers freed below.
    destroy_chips(cart);
    cart->type = type;
    std::free(cart->rom);
    std::free(cart->ram);
    cart->rom = new_rom;
    cart->romSize = static_cast<uint32_t>(rom_size);
    // Both sizes start out equal, as no mirroring happens here. The clock source and the last bus
    // address are not touched and carry over to the new cartridge.
    cart->romOriginalSize = static_cast<uint32_t>(rom_size);
    cart->ram = new_ram;
    cart->ramSize = static_cast<uint32_t>(sram_size);
    create_chip(cart);
    return true;
}

// Only chip state is reset. ROM, SRAM contents and the last CPU bus address survive, as battery
// RAM must.
void cart_reset(Cart* cart) {
    if (!cart) return;
    if (cart->superfx) {
        superfx_reset(cart->superfx);
        // The machine clock runs on through a reset: without this the first sync would credit
        // the GSU with every clock since power-on and let its next job run far ahead.
        cart->superfx->last_sync_time = cart->masterClockSource ? *cart->masterClockSource : 0;
    }
    if (cart->cx4) cx4_reset(cart->cx4);
    if (cart->dsp1) dsp1_reset(cart->dsp1);
    if (cart->sa1) sa1_reset(cart->sa1);
    if (cart->sdd1) sdd1_reset(cart->sdd1);
}

// Callers normally come through cart_sync_coprocessors, which checks for a null cart and for
// hasChip; this function does neither.
void cart_sync_chip(Cart* cart, uint64_t master_clock) {
    if (cart->superfx) superfx_sync(cart->superfx, master_clock);
    if (cart->cx4) cx4_sync(cart->cx4, master_clock);
    if (cart->dsp1) dsp1_sync(cart->dsp1, master_clock);
    if (cart->sdd1) sdd1_sync(cart->sdd1, master_clock);
    if (cart->sa1) {
        // The address goes in before the sync, so the SA-1 runs with the CPU's latest noted bus
        // position and not the one from the previous sync.
        sa1_set_cpu_bus_address(cart->sa1, cart->lastCpuBusAddress);
        sa1_sync(cart->sa1, master_clock);
    }
}

void cart_set_master_clock_source(Cart* cart, uint64_t* source) {
    if (cart) cart->masterClockSource = source;
}

// The order of the transfers is the snapshot layout, so it cannot change without breaking old
// snapshots. Neither the board type nor the SRAM size is written, so a snapshot has to be loaded
// into a cartridge set up with the same ones.
void cart_saveload(Cart* cart, SnapshotStream* stream) {
    // Boards without SRAM make an empty transfer; streams copy with memcpy, which wants a real
    // pointer even for no bytes.
    uint8_t none = 0;
    snapshot_stream_bytes(stream, cart->ram ? cart->ram : &none, cart->ram ? cart->ramSize : 0);
    // For a version 8 snapshot the block is skipped and the chip keeps its present state; trying
    // to read it would take bytes that belong to whatever follows.
    if (cart->superfx && snes_saveload_get_version() >= SUPERFX_BLOCK_FIRST_VERSION) {
        superfx_saveload(cart->superfx, stream);
    }
    if (cart->cx4) cx4_saveload(cart->cx4, stream);
    if (cart->dsp1) dsp1_saveload(cart->dsp1, stream);
    if (cart->sdd1) sdd1_saveload(cart->sdd1, stream);
    if (cart->sa1) {
        snapshot_stream_u32(stream, &cart->lastCpuBusAddress);
        sa1_saveload(cart->sa1, stream);
    }
}

// ---- address rules -----------------------------------------------------------------------

static bool rom_area(uint8_t bank, uint16_t addr) {
    return (bank & 0x40) || addr >= 0x8000;
}

// Every ROM offset wraps at the ROM's size. The loader's images are powers of two, so a mask
// serves them; other sizes (a direct cart_load) take the division.
static uint8_t* rom_at(Cart* cart, uint32_t offset) {
    const uint32_t size = cart->romSize;
    return cart->rom + ((size & (size - 1)) == 0 ? offset & (size - 1) : offset % size);
}

// Each bank supplies 32 KiB, and bank bit 7 is dropped, so $01:8123 and $81:8123 both give offset
// 0x8123. Address bit 15 is dropped too, which makes both halves of banks $40 and up show the same
// ROM.
static uint8_t* lorom_rom(Cart* cart, uint8_t bank, uint16_t addr) {
    if (!rom_area(bank, addr)) return nullptr;
    return rom_at(cart, static_cast<uint32_t>(bank & 0x7F) << 15 | (addr & 0x7FFF));
}

// Each bank supplies 64 KiB and the address is used whole: $C1:2345 gives 0x12345, and $01:8000
// gives 0x18000, the same byte as $C1:8000.
static uint8_t* hirom_rom(Cart* cart, uint8_t bank, uint16_t addr) {
    if (!rom_area(bank, addr)) return nullptr;
    return rom_at(cart, static_cast<uint32_t>(bank & 0x3F) << 16 | addr);
}

// Banks $70-$7D and $F0-$FF below $8000.
static bool in_lorom_sram(const Cart* cart, uint8_t bank, uint16_t addr) {
    if (!cart->ram || addr >= 0x8000) return false;
    const uint8_t b = bank & 0x7F;
    return (b >= 0x70 && b <= 0x7D) || bank >= 0xF0;
}

// The mask relies on a power-of-two SRAM size and repeats a small SRAM through the window: with 8
// KiB, $71:2010 forms 0xA010 and lands on 0x0010.
static uint8_t* lorom_sram(Cart* cart, uint8_t bank, uint16_t addr) {
    return cart->ram + ((static_cast<uint32_t>(bank & 0x0F) << 15 | addr) & (cart->ramSize - 1));
}

// Banks with bit 6 clear at $6000-$7FFF.
static bool in_hirom_sram(const Cart* cart, uint8_t bank, uint16_t addr) {
    return cart->ram && !(bank & 0x40) && addr >= 0x6000 && addr < 0x8000;
}

// Each bank shows the next 8 KiB, wrapped to the SRAM size: with 32 KiB, $21:6004 forms 0x42004
// and lands on 0x2004.
static uint8_t* hirom_sram(Cart* cart, uint8_t bank, uint16_t addr) {
    return cart->ram + ((static_cast<uint32_t>(bank & 0x7F) << 13 | (addr & 0x1FFF)) & (cart->ramSize - 1));
}

// DSP-1 boards: data and status registers in banks $00-$1F/$80-$9F, the SRAM in banks
// $20-$3F/$A0-$BF, both at $6000-$7FFF.
static bool in_dsp1_registers(uint8_t bank, uint16_t addr) {
    return (bank & 0x60) == 0x00 && addr >= 0x6000 && addr < 0x8000;
}

static bool in_dsp1_sram(const Cart* cart, uint8_t bank, uint16_t addr) {
    return cart->ram && (bank & 0x60) == 0x20 && addr >= 0x6000 && addr < 0x8000;
}

// The bank plays no part, so every bank of the window shows the same first 8 KiB.
static uint8_t* dsp1_sram(Cart* cart, uint16_t addr) {
    return cart->ram + ((addr & 0x1FFFu) & (cart->ramSize - 1));
}

// Address bit 12 picks the register: $6000-$6FFF gives 0 and $7000-$7FFF gives 1.
static uint8_t dsp1_register(uint16_t addr) {
    return (addr >> 12) & 1;
}

static bool in_sdd1_registers(uint8_t bank, uint16_t addr) {
    return !(bank & 0x40) && addr >= 0x4800 && addr <= 0x4807;
}

// Banks from $C0 are mapped by the chip alone and give null without it. Lower banks ask the chip
// first and use the plain LoROM layout when it claims nothing. SDD1_UNMAPPED has to be caught
// before rom_at, which would wrap it into an ordinary ROM offset.
static uint8_t* sdd1_rom(Cart* cart, uint8_t bank, uint16_t addr) {
    if (in_sdd1_registers(bank, addr)) return nullptr;
    const uint32_t address24 = static_cast<uint32_t>(bank) << 16 | addr;
    if (bank >= 0xC0) {
        if (!cart->sdd1) return nullptr;
        const uint32_t offset = sdd1_mmc_offset(cart->sdd1, address24);
        return offset == SDD1_UNMAPPED ? nullptr : rom_at(cart, offset);
    }
    if (cart->sdd1) {
        const uint32_t offset = sdd1_lorom_window_offset(cart->sdd1, bank, addr);
        if (offset != SDD1_UNMAPPED) return rom_at(cart, offset);
    }
    return lorom_rom(cart, bank, addr);
}

// The SuperFX is left out, so reads and writes here do not bring it up to the clock first; it
// relies on the other callers of cart_sync_coprocessors.
static bool syncs_on_access(uint8_t type) {
    return type == CART_CX4 || type == CART_DSP1_LOROM || type == CART_DSP1_HIROM || type == CART_SA1 ||
           type == CART_SDD1;
}

static void sync_now(Cart* cart) {
    cart_sync_coprocessors(cart, cart->masterClockSource ? *cart->masterClockSource : 0);
}

// ---- bus ---------------------------------------------------------------------------------

uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t addr) {
    if (!cart || !cart->rom || cart->romSize == 0 || bank == 0x7E || bank == 0x7F) return nullptr;
    // Where the board answers with SRAM the ROM behind it is not what the CPU reads; this holds
    // for every board that decodes the LoROM SRAM window (the S-DD1 only below bank $C0).
    switch (cart->type) {
        case CART_LOROM:
            if (in_lorom_sram(cart, bank, addr)) return nullptr;
            return lorom_rom(cart, bank, addr);
        // No SRAM test is needed: the HiROM SRAM window lies below $8000 in banks with bit 6
        // clear, where hirom_rom already returns null.
        case CART_HIROM: return hirom_rom(cart, bank, addr);
        case CART_CX4:
            if (in_lorom_sram(cart, bank, addr)) return nullptr;
            return lorom_rom(cart, bank, addr);
        case CART_DSP1_LOROM:
            if (in_dsp1_registers(bank, addr) || in_dsp1_sram(cart, bank, addr)) return nullptr;
            if (in_lorom_sram(cart, bank, addr)) return nullptr;
            return lorom_rom(cart, bank, addr);
        case CART_DSP1_HIROM:
            if (in_dsp1_registers(bank, addr) || in_dsp1_sram(cart, bank, addr)) return nullptr;
            return hirom_rom(cart, bank, addr);
        case CART_SA1: return sa1_cpu_memory_ptr(cart->sa1, bank, addr);
        case CART_SDD1:
            if (bank < 0xC0 && in_lorom_sram(cart, bank, addr)) return nullptr;
            return sdd1_rom(cart, bank, addr);
        default: return nullptr;  // none, SuperFX (no direct access) and unknown boards
    }
}

// An address with no ROM behind it reads as 0.
static uint8_t rom_byte(Cart* cart, uint8_t bank, uint16_t addr) {
    const uint8_t* p = cart_getRomPtr(cart, bank, addr);
    return p ? *p : 0;
}

static uint8_t superfx_read(Cart* cart, uint8_t bank, uint16_t addr) {
    SuperFx* fx = cart->superfx;
    // Banks $70-$71 and their mirrors $F0-$F1 are the 128 KiB of RAM. The other banks here see ROM
    // in 64 KiB steps, so $41:2000 reads offset 0x12000.
    if (bank & 0x40) {
        if ((bank & 0x7E) == 0x70)
            return superfx_cpu_read_ram(fx, static_cast<uint32_t>(bank & 1) << 16 | addr, 0);
        return superfx_cpu_read_rom(fx, static_cast<uint32_t>((bank & 0x7F) - 0x40) << 16 | addr, 0);
    }
    if (addr >= 0x3000 && addr < 0x3300) return superfx_cpu_read_io(fx, addr);
    // A view of the first 8 KiB of the same RAM, alike in each of these banks: $00:6010 is the
    // byte at $70:0010.
    if (addr >= 0x6000 && addr < 0x8000) return fx ? superfx_cpu_read_ram(fx, addr & 0x1FFF, 0) : 0;
    if (addr >= 0x8000)
        return superfx_cpu_read_rom(fx, static_cast<uint32_t>(bank & 0x7F) << 15 | (addr & 0x7FFF), 0);
    return 0;
}

// Decodes as superfx_read does, except that writes to ROM addresses are dropped.
static void superfx_write(Cart* cart, uint8_t bank, uint16_t addr, uint8_t value) {
    SuperFx* fx = cart->superfx;
    if (bank & 0x40) {
        if ((bank & 0x7E) == 0x70)
            superfx_cpu_write_ram(fx, static_cast<uint32_t>(bank & 1) << 16 | addr, value);
        return;
    }
    if (addr >= 0x3000 && addr < 0x3300) {
        superfx_cpu_write_io(fx, addr, value);
    } else if (addr >= 0x6000 && addr < 0x8000 && fx) {
        superfx_cpu_write_ram(fx, addr & 0x1FFF, value);
    }
}

uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t addr) {
    if (!cart) return 0;
    // The chip has to catch up before the access, or the CPU would see registers and memory as
    // they were at the last sync.
    if (syncs_on_access(cart->type)) sync_now(cart);
    switch (cart->type) {
        case CART_LOROM:
            if (in_lorom_sram(cart, bank, addr)) return *lorom_sram(cart, bank, addr);
            return rom_byte(cart, bank, addr);
        case CART_HIROM:
            if (in_hirom_sram(cart, bank, addr)) return *hirom_sram(cart, bank, addr);
            return rom_byte(cart, bank, addr);
        case CART_SUPERFX: return superfx_read(cart, bank, addr);
        case CART_CX4:
            if (!(bank & 0x40) && addr >= 0x6000 && addr < 0x8000) return cx4_read(cart->cx4, addr);
            // While the CX4 owns the bus, the top 64 bytes of banks $00 and $80, where the CPU's
            // vectors lie, come from the chip and not from ROM. This must be tested before the ROM
            // read below.
            if ((bank == 0x00 || bank == 0x80) && addr >= 0xFFC0 && cx4_owns_bus(cart->cx4)) {
                return cx4_read_vector_override(cart->cx4, addr);
            }
            if (in_lorom_sram(cart, bank, addr)) return *lorom_sram(cart, bank, addr);
            return rom_byte(cart, bank, addr);
        case CART_DSP1_LOROM:
        case CART_DSP1_HIROM:
            if (in_dsp1_registers(bank, addr)) return dsp1_read(cart->dsp1, dsp1_register(addr));
            if (in_dsp1_sram(cart, bank, addr)) return *dsp1_sram(cart, addr);
            // The HiROM variant has no such window, and its banks $70-$7D go on to ROM.
            if (cart->type == CART_DSP1_LOROM && in_lorom_sram(cart, bank, addr)) {
                return *lorom_sram(cart, bank, addr);
            }
            return rom_byte(cart, bank, addr);
        case CART_SA1: return sa1_cpu_read(cart->sa1, bank, addr, SA1_OPEN_BUS);
        case CART_SDD1:
            if (in_sdd1_registers(bank, addr)) return sdd1_read(cart->sdd1, addr);
            if (bank >= 0xC0 && cart->sdd1) {
                const uint32_t address24 = static_cast<uint32_t>(bank) << 16 | addr;
                uint8_t byte = 0;
                // The chip is offered the upper half of the bank first. `byte` counts only when
                // the call returns true; otherwise the read goes through the chip's bank mapping.
                if (addr >= 0x8000 && sdd1_cpu_read(cart->sdd1, address24, &byte)) return byte;
                return sdd1_mmc_read(cart->sdd1, address24);
            }
            if (in_lorom_sram(cart, bank, addr)) return *lorom_sram(cart, bank, addr);
            return rom_byte(cart, bank, addr);
        default: return 0;
    }
}

// Uses the same windows as cart_read for registers and SRAM. A write that hits neither is dropped
// on the boards decoded here, so the ROM copy stays unchanged; the SA-1 does its own decoding.
void cart_write(Cart* cart, uint8_t bank, uint16_t addr, uint8_t value) {
    if (!cart) return;
    if (syncs_on_access(cart->type)) sync_now(cart);
    switch (cart->type) {
        case CART_LOROM:
            if (in_lorom_sram(cart, bank, addr)) *lorom_sram(cart, bank, addr) = value;
            break;
        case CART_HIROM:
            if (in_hirom_sram(cart, bank, addr)) *hirom_sram(cart, bank, addr) = value;
            break;
        case CART_SUPERFX: superfx_write(cart, bank, addr, value); break;
        case CART_CX4:
            if (!(bank & 0x40) && addr >= 0x6000 && addr < 0x8000) {
                cx4_write(cart->cx4, addr, value);
            } else if (in_lorom_sram(cart, bank, addr)) {
                *lorom_sram(cart, bank, addr) = value;
            }
            break;
        case CART_DSP1_LOROM:
        case CART_DSP1_HIROM:
            // Registers come first and the LoROM window last, as in cart_read, so that a byte
            // written to SRAM is read back from the same place.
            if (in_dsp1_registers(bank, addr)) {
                dsp1_write(cart->dsp1, dsp1_register(addr), value);
            } else if (in_dsp1_sram(cart, bank, addr)) {
                *dsp1_sram(cart, addr) = value;
            } else if (cart->type == CART_DSP1_LOROM && in_lorom_sram(cart, bank, addr)) {
                *lorom_sram(cart, bank, addr) = value;
            }
            break;
        case CART_SA1: sa1_cpu_write(cart->sa1, bank, addr, value); break;
        case CART_SDD1:
            if (in_sdd1_registers(bank, addr)) {
                sdd1_write(cart->sdd1, addr, value);
            } else if (in_lorom_sram(cart, bank, addr)) {
                *lorom_sram(cart, bank, addr) = value;
            }
            break;
        default: break;
    }
}
