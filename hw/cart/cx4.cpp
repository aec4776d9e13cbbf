/*
 * Emulates the CX4 coprocessor: a 24-bit processor with two program cache pages, a DMA unit and a
 * bus of its own. The main CPU talks to it through cx4_read and cx4_write, whose register writes
 * store settings or raise requests but do no work themselves. cx4_sync does the work: it converts
 * elapsed master clocks into a budget of chip clocks and spends it on page loads, DMA or
 * instructions, all charged through step. The chip's own bus_read and bus_write reach the same
 * data RAM and registers, so a program can also operate its own window.
 */
#include "hw/cart/cx4.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/snapshot_stream.h"
#include "platform/platform_diag.h"

// The chip's clock is 20 MHz against the 21,477,272 Hz master clock.
static constexpr uint64_t MASTER_HZ = 21477272;
static constexpr uint64_t CX4_HZ = 20000000;
// Passes a sync may make beyond its budget before it gives up on the chip.
static constexpr int64_t SYNC_SLACK = 4096;
static constexpr int64_t BUDGET_LIMIT = int64_t{1} << 21;
static constexpr uint32_t MASK24 = 0xFFFFFF;
static constexpr uint64_t MASK48 = 0xFFFFFFFFFFFFull;

static PlatformDiagSite s_guard_site{PLATFORM_DIAG_FIRST_N, 1};

// ---- record ------------------------------------------------------------------------------------

static void power_on_values(Cx4* cx4) {
    // The chip waits for a start through register 0x34F. Wait settings of 3 make a ROM or RAM
    // access cost 4 clocks.
    cx4->halt = 1;
    cx4->rom_config = 1;
    cx4->rom_wait = 3;
    cx4->ram_wait = 3;
}

Cx4* cx4_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
    // calloc supplies the zero state, so just the nonzero values need setting. The rom and ram
    // pointers are borrowed: cx4_destroy frees the record alone, and both buffers must outlive it.
    Cx4* cx4 = static_cast<Cx4*>(std::calloc(1, sizeof(Cx4)));
    if (!cx4) return nullptr;
    cx4->rom = rom;
    cx4->rom_size = rom_size;
    cx4->ram = ram;
    cx4->ram_size = ram_size;
    power_on_values(cx4);
    return cx4;
}

void cx4_destroy(Cx4* cx4) {
    std::free(cx4);
}

void cx4_reset(Cx4* cx4) {
    if (!cx4) return;
    // Clearing field by field keeps the rom and ram pointers, the data ROM, the statistics and the
    // run ring; a memset of the whole record would lose them.
    std::memset(cx4->program_cache, 0, sizeof(cx4->program_cache));
    std::memset(cx4->data_ram, 0, sizeof(cx4->data_ram));
    cx4->pb = 0;
    cx4->pc = 0;
    cx4->n = cx4->z = cx4->c = cx4->v = cx4->i = 0;
    cx4->a = 0;
    cx4->p = 0;
    cx4->mul = 0;
    cx4->mdr = cx4->rom_buffer = cx4->ram_buffer = cx4->mar = cx4->dpr = 0;
    std::memset(cx4->gpr, 0, sizeof(cx4->gpr));
    cx4->lock = cx4->halt = cx4->irq_disable = cx4->rom_config = 0;
    std::memset(cx4->vectors, 0, sizeof(cx4->vectors));
    cx4->rom_wait = cx4->ram_wait = 0;
    cx4->suspend_enable = cx4->suspend_duration = 0;
    cx4->cache_enable = cx4->cache_page = 0;
    cx4->page_lock[0] = cx4->page_lock[1] = 0;
    // Tag 0 agrees with the cleared pages, because bus_read finds nothing behind addresses 0 to
    // 511 and returns zeros there too.
    cx4->cache_address[0] = cx4->cache_address[1] = 0;
    cx4->cache_base = 0;
    cx4->cache_pb = 0;
    cx4->cache_pc = 0;
    cx4->dma_enable = 0;
    cx4->dma_source = cx4->dma_target = 0;
    cx4->dma_length = 0;
    cx4->bus_enable = cx4->bus_reading = cx4->bus_writing = cx4->bus_pending = 0;
    cx4->bus_address = 0;
    std::memset(cx4->stack, 0, sizeof(cx4->stack));
    cx4->irq_line = 0;
    cx4->last_sync = 0;
    cx4->budget = 0;
    cx4->remainder = 0;
    // Has to come last, since the lines above set halt, rom_config and the wait states to 0.
    power_on_values(cx4);
}

// ---- the main CPU's register window ----------------------------------------------------------

static uint8_t status(const Cx4* cx4) {
    // Bit 0 is suspension and bit 1 the interrupt flag. Bit 6 means running or busy, and bit 7 is
    // added while a page load, DMA or bus transfer is outstanding. A halted chip with its
    // interrupt flag set reads 0x02.
    uint8_t s = static_cast<uint8_t>(cx4->suspend_enable | cx4->i << 1);
    if (cx4->cache_enable || cx4->dma_enable || cx4->bus_enable) {
        s |= 0xC0;
    } else if (!cx4->halt) {
        s |= 0x40;
    }
    return s;
}

static uint8_t byte_of(uint32_t v, int n) {
    return static_cast<uint8_t>(v >> (8 * n));
}

// Replaces byte n, counted from the lowest: with_byte(0x123456, 1, 0xAB) is 0x12AB56.
static uint32_t with_byte(uint32_t v, int n, uint8_t b) {
    return (v & ~(0xFFu << (8 * n))) | static_cast<uint32_t>(b) << (8 * n);
}

static void add_run_entry(Cx4* cx4) {
    // The mask replaces a modulo, which needs CX4_RUN_RING to be a power of two. The count itself
    // is not reduced, so it doubles as the sequence number and the oldest entry gets overwritten.
    Cx4RunEntry& e = cx4->run_ring[cx4->run_ring_count & (CX4_RUN_RING - 1)];
    e.sequence = cx4->run_ring_count;
    e.pb = cx4->pb;
    e.pc = cx4->pc;
    e.pad = 0;
    e.cache_base = cx4->cache_base;
    cx4->run_ring_count++;
}

// Reading has no side effects, so the CPU window, the vector override and the chip's own bus can
// all share it.
static uint8_t read_register(Cx4* cx4, uint16_t index) {
    if (index >= 0x380 && (index < 0x3B0 || (index >= 0x3C0 && index < 0x3F0))) {
        // Sixteen registers of three bytes fill 48 addresses, seen at 0x380 and again at 0x3C0.
        // Index 0x384 gives g = 4, the middle byte of register 1. The gaps from 0x3B0 and 0x3F0
        // are excluded because g / 3 would reach 16 or more there.
        const int g = index & 0x3F;
        return byte_of(cx4->gpr[g / 3], g % 3);
    }
    if (index >= 0x360 && index < 0x380) return cx4->vectors[index & 0x1F];
    switch (index) {
        case 0x340:  // DMA source
        case 0x341:
        case 0x342: return byte_of(cx4->dma_source, index - 0x340);
        case 0x343: return byte_of(cx4->dma_length, 0);  // DMA length
        case 0x344: return byte_of(cx4->dma_length, 1);
        case 0x345:  // DMA target
        case 0x346:
        case 0x347: return byte_of(cx4->dma_target, index - 0x345);
        case 0x348: return cx4->cache_page;
        case 0x349:  // cache base
        case 0x34A:
        case 0x34B: return byte_of(cx4->cache_base, index - 0x349);
        case 0x34C: return static_cast<uint8_t>(cx4->page_lock[1] << 1 | cx4->page_lock[0]);
        case 0x34D: return byte_of(cx4->cache_pb, 0);  // program bank of the next start
        case 0x34E: return byte_of(cx4->cache_pb, 1);
        case 0x34F: return cx4->cache_pc;                                             // start
        case 0x350: return static_cast<uint8_t>(cx4->rom_wait << 4 | cx4->ram_wait);  // wait states
        case 0x351: return cx4->irq_disable;
        case 0x352: return cx4->rom_config;
        // These two must be named before the default, which answers the rest of 0x353 to 0x35F
        // with the status byte.
        case 0x358:
        case 0x35A: return 0;
        default:
            if (index >= 0x353 && index <= 0x35F) return status(cx4);
            return 0;
    }
}

static void write_register(Cx4* cx4, uint16_t index, uint8_t value) {
    if (index >= 0x380 && (index < 0x3B0 || (index >= 0x3C0 && index < 0x3F0))) {
        const int g = index & 0x3F;
        cx4->gpr[g / 3] = with_byte(cx4->gpr[g / 3], g % 3, value) & MASK24;
        return;
    }
    if (index >= 0x360 && index < 0x380) {
        cx4->vectors[index & 0x1F] = value;
        return;
    }
    if (index >= 0x356 && index <= 0x35C) {  // suspend for $20 x n clocks
        cx4->suspend_enable = 1;
        // Index 0x356 gives 32 clocks and 0x35C gives 224, so the product fits the byte.
        cx4->suspend_duration = static_cast<uint8_t>((index - 0x355) * 0x20);
        return;
    }
    switch (index) {
        case 0x340:
        case 0x341:
        case 0x342: cx4->dma_source = with_byte(cx4->dma_source, index - 0x340, value); break;
        case 0x343: cx4->dma_length = static_cast<uint16_t>((cx4->dma_length & 0xFF00) | value); break;
        case 0x344: cx4->dma_length = static_cast<uint16_t>((cx4->dma_length & 0x00FF) | value << 8); break;
        case 0x345:
        case 0x346:
        case 0x347:
            cx4->dma_target = with_byte(cx4->dma_target, index - 0x345, value);
            // Writing the top target byte starts the transfer, so source, length and the lower
            // target bytes have to be written first. A running chip stores the address but starts
            // nothing.
            if (index == 0x347 && cx4->halt) cx4->dma_enable = 1;
            break;
        case 0x348:
            cx4->cache_page = value & 1;
            // The page choice is stored in any case, but the load request is taken only while
            // halted; cx4_sync carries it out later.
            if (cx4->halt) cx4->cache_enable = 1;
            break;
        case 0x349:
        case 0x34A:
        case 0x34B: cx4->cache_base = with_byte(cx4->cache_base, index - 0x349, value); break;
        case 0x34C:
            cx4->page_lock[0] = value & 1;
            cx4->page_lock[1] = (value >> 1) & 1;
            break;
        case 0x34D: cx4->cache_pb = static_cast<uint16_t>((cx4->cache_pb & 0xFF00) | value); break;
        case 0x34E:
            // Banks have 15 bits, so the top bit of the written byte is dropped.
            cx4->cache_pb = static_cast<uint16_t>(((cx4->cache_pb & 0x00FF) | value << 8) & 0x7FFF);
            break;
        case 0x34F:
            cx4->cache_pc = value;
            // The bank must be in cache_pb before this write, as it is copied to pb here. While
            // the chip runs, the write just stores the start position and does not disturb the
            // program.
            if (cx4->halt) {
                cx4->halt = 0;
                cx4->pc = value;
                cx4->pb = cx4->cache_pb & 0x7FFF;
                add_run_entry(cx4);
            }
            break;
        case 0x350:
            cx4->rom_wait = (value >> 4) & 7;
            cx4->ram_wait = value & 7;
            break;
        case 0x351:
            cx4->irq_disable = value & 1;
            // Disabling interrupts also withdraws one already raised, both the flag and the line.
            if (value & 1) {
                cx4->i = 0;
                cx4->irq_line = 0;
            }
            break;
        case 0x352: cx4->rom_config = value & 1; break;
        case 0x353:  // stop
            cx4->lock = 0;
            // Unlike do_halt, a stop from this register raises no interrupt.
            cx4->halt = 1;
            break;
        case 0x355:  // suspend until resumed
            cx4->suspend_enable = 1;
            // In cx4_sync a duration of 0 stands for no time limit, so suspension lasts until it
            // is cleared explicitly.
            cx4->suspend_duration = 0;
            break;
        case 0x35D: cx4->suspend_enable = 0; break;  // resume
        case 0x35E: cx4->i = 0; break;               // clear the interrupt flag; the line stays
        default: break;
    }
}

uint8_t cx4_read(Cx4* cx4, uint16_t addr) {
    if (!cx4 || addr < 0x6000 || addr >= 0x8000) return 0;
    // Offsets with both bits of 0xC00 set are registers, in $6C00-$6FFF and again in $7C00-$7FFF;
    // the rest is 3 KB of data RAM, also seen twice. Address $7F40 becomes register 0x340.
    if ((addr & 0xC00) != 0xC00) return cx4->data_ram[addr & 0xFFF];
    return read_register(cx4, addr & 0x3FF);
}

void cx4_write(Cx4* cx4, uint16_t addr, uint8_t value) {
    if (!cx4 || addr < 0x6000 || addr >= 0x8000) return;
    if ((addr & 0xC00) != 0xC00) {
        cx4->data_ram[addr & 0xFFF] = value;
        return;
    }
    write_register(cx4, addr & 0x3FF, value);
}

uint8_t* cx4_ram_ptr(Cx4* cx4, uint16_t addr) {
    // Registers yield null because writing them has effects that a plain pointer would bypass.
    if (!cx4 || addr < 0x6000 || addr >= 0x8000 || (addr & 0xC00) == 0xC00) return nullptr;
    return &cx4->data_ram[addr & 0xFFF];
}

bool cx4_owns_bus(Cx4* cx4) {
    // The same three conditions make status report the chip as busy with its bus.
    return cx4 && (cx4->cache_enable || cx4->dma_enable || cx4->bus_enable);
}

uint8_t cx4_read_vector_override(Cx4* cx4, uint16_t addr) {
    if (!cx4) return 0;
    // The 64 addresses map onto registers 0x340 to 0x37F. An address of $FFEA gives 0x2A, hence
    // vectors[0x0A].
    const uint16_t index = addr & 0x3F;
    if (index < 0x20) return read_register(cx4, static_cast<uint16_t>(0x340 + index));
    return cx4->vectors[index & 0x1F];
}

int cx4_irq_pending(Cx4* cx4) {
    return cx4 ? cx4->irq_line : 0;
}

void cx4_irq_acknowledge(Cx4* cx4) {
    // Only the line drops. The flag i stays set and visible in the status byte until it is cleared
    // separately.
    if (cx4) cx4->irq_line = 0;
}

// ---- the chip's own bus -----------------------------------------------------------------------

static bool is_rom(uint32_t a) {
    // True for $8000-$FFFF in banks $00-$3F and $80-$BF, and for everything from bank $C0 up.
    // These tests expect an address already cut to 24 bits.
    return (a & 0x408000) == 0x008000 || a >= 0xC00000;
}

static bool is_cart_ram(uint32_t a) {
    // The lower halves of banks $70 to $77.
    return (a & 0xF88000) == 0x700000;
}

static bool is_data_ram(uint32_t a) {
    return (a & 0x40E000) == 0x006000 && (a & 0xC00) != 0xC00;
}

static bool is_register(uint32_t a) {
    return (a & 0x40EC00) == 0x006C00;
}

static uint8_t bus_read(Cx4* cx4, uint32_t a) {
    a &= MASK24;
    if (is_rom(a)) {
        if (!cx4->rom || !cx4->rom_size) return 0;
        // Shifting the bank down by one removes address bit 15, which packs the 32 KB halves
        // together: $01:8000 becomes offset 0x8000. The modulo repeats a ROM smaller than the 2 MB
        // this formula spans.
        return cx4->rom[((((a >> 1) & 0x1F8000) | (a & 0x7FFF)) % cx4->rom_size)];
    }
    if (is_cart_ram(a)) {
        if (!cx4->ram || !cx4->ram_size) return 0;
        // Each bank contributes 32 KB, so $71:0000 is offset 0x8000, and smaller RAM repeats
        // through the modulo.
        return cx4->ram[((((a >> 1) & 0x38000) | (a & 0x7FFF)) % cx4->ram_size)];
    }
    if (is_data_ram(a)) return cx4->data_ram[a & 0xFFF];
    if (is_register(a)) return read_register(cx4, a & 0x3FF);
    return 0;
}

static void bus_write(Cx4* cx4, uint32_t a, uint8_t value) {
    a &= MASK24;
    if (is_rom(a)) return;
    if (is_cart_ram(a)) {
        if (cx4->ram && cx4->ram_size)
            cx4->ram[((((a >> 1) & 0x38000) | (a & 0x7FFF)) % cx4->ram_size)] = value;
        return;
    }
    if (is_data_ram(a)) {
        cx4->data_ram[a & 0xFFF] = value;
        return;
    }
    if (is_register(a)) write_register(cx4, a & 0x3FF, value);
}

static uint32_t wait_cost(const Cx4* cx4, uint32_t a) {
    a &= MASK24;
    // The setting counts extra clocks, so 3 means 4 per access. Data RAM, registers and unmapped
    // addresses cost 1.
    if (is_rom(a)) return cx4->rom_wait + 1u;
    if (is_cart_ram(a)) return cx4->ram_wait + 1u;
    return 1;
}

// Charges n chip clocks; a pending single-byte transfer finishes when its wait runs out.
static void step(Cx4* cx4, uint32_t n) {
    // The budget may go negative. The debt carries over and is paid from the clocks of later
    // syncs.
    cx4->budget -= n;
    if (!cx4->bus_enable) return;
    // Page loads and DMA charge time here too, so a transfer begun by an instruction can complete
    // in the middle of them.
    if (cx4->bus_pending > n) {
        cx4->bus_pending = static_cast<uint8_t>(cx4->bus_pending - n);
        return;
    }
    // Cleared before the access, so a status read made through this very transfer no longer counts
    // it as outstanding.
    cx4->bus_enable = 0;
    cx4->bus_pending = 0;
    // A read leaves one byte in mdr with its upper 16 bits zero; a write sends the low byte that
    // mdr holds now, not the one it held at the start.
    if (cx4->bus_reading) cx4->mdr = bus_read(cx4, cx4->bus_address);
    if (cx4->bus_writing) bus_write(cx4, cx4->bus_address, static_cast<uint8_t>(cx4->mdr));
}

// ---- cache, DMA, halt ---------------------------------------------------------------------------

// Makes the page the program bank needs current; false when both pages are locked elsewhere.
static bool load_page(Cx4* cx4) {
    // A bank is 256 words of 2 bytes: pb 2 with base 0x028000 gives 0x028400.
    const uint32_t address = (static_cast<uint32_t>(cx4->pb) * 512 + cx4->cache_base) & MASK24;
    // A satisfied request ends too, or the sync loop would ask again without using time.
    cx4->cache_enable = 0;
    if (cx4->cache_address[cx4->cache_page] == address) return true;
    // The other page is tried next and becomes current on a hit. On a miss it is also the first
    // choice for replacement, which keeps the page in use so far.
    cx4->cache_page ^= 1;
    if (cx4->cache_address[cx4->cache_page] == address) return true;
    if (cx4->page_lock[cx4->cache_page]) {
        // Back to the first page. If that is locked as well, cache_page ends up as it was and the
        // callers that run code halt the chip.
        cx4->cache_page ^= 1;
        if (cx4->page_lock[cx4->cache_page]) return false;
    }
    uint16_t* page = cx4->program_cache[cx4->cache_page];
    for (uint32_t w = 0; w < 256; w++) {
        const uint32_t at = (address + w * 2) & MASK24;
        // One access is charged per 16-bit word, although the word is put together from two byte
        // reads, low byte first.
        step(cx4, wait_cost(cx4, at));
        page[w] = static_cast<uint16_t>(bus_read(cx4, at) | bus_read(cx4, at + 1) << 8);
    }
    cx4->cache_address[cx4->cache_page] = address;
    return true;
}

static void run_dma(Cx4* cx4) {
    // The whole block moves in one call whatever the budget, and the excess becomes debt. From ROM
    // with a wait of 3 to data RAM a byte costs 4 + 1 clocks, so 256 bytes cost 1280. A length of
    // 0 just ends the request.
    for (uint32_t i = 0; i < cx4->dma_length; i++) {
        const uint32_t source = (cx4->dma_source + i) & MASK24;
        const uint32_t target = (cx4->dma_target + i) & MASK24;
        // One bus cannot be read and written in the same cycle: the chip locks up until the
        // main CPU stops it.
        if ((is_rom(source) && is_rom(target)) || (is_cart_ram(source) && is_cart_ram(target))) {
            cx4->lock = 1;
            return;
        }
        step(cx4, wait_cost(cx4, source));
        const uint8_t b = bus_read(cx4, source);
        step(cx4, wait_cost(cx4, target));
        bus_write(cx4, target, b);
    }
    cx4->dma_enable = 0;
}

static void do_halt(Cx4* cx4) {
    cx4->halt = 1;
    // With interrupts disabled the chip halts silently, leaving both the flag and the line alone.
    if (!cx4->irq_disable) {
        cx4->i = 1;
        cx4->irq_line = 1;
    }
}

// PC + 1 within the page; past word 255 page 0 hands over to page 1 at bank P, page 1 halts.
static void advance_pc(Cx4* cx4) {
    cx4->pc = static_cast<uint8_t>(cx4->pc + 1);
    if (cx4->pc != 0) return;
    if (cx4->cache_page == 1) {
        do_halt(cx4);
        return;
    }
    cx4->cache_page = 1;
    if (cx4->page_lock[1]) {
        do_halt(cx4);
        return;
    }
    // P must hold the next bank before the last word of page 0 is fetched: execute advances PC
    // before it runs the opcode, so a P set by that last word comes too late.
    cx4->pb = cx4->p;
    if (!load_page(cx4)) do_halt(cx4);
}

// ---- internal register file ---------------------------------------------------------------------

static const uint32_t CONSTANTS[16] = {0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00,
                                       0x800000, 0x7FFFFF, 0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F,
                                       0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};

static void start_transfer(Cx4* cx4, bool ram, bool writing) {
    cx4->bus_enable = 1;
    cx4->bus_reading = !writing;
    cx4->bus_writing = writing;
    // Wait settings run from 0 to 7, so 1 to 8 clocks are pending. The ram flag selects only the
    // wait setting; the address in mar decides what is really accessed.
    cx4->bus_pending = static_cast<uint8_t>((ram ? cx4->ram_wait : cx4->rom_wait) + 1);
    cx4->bus_address = cx4->mar & MASK24;
}

static uint32_t reg_read(Cx4* cx4, uint8_t number) {
    number &= 0x7F;
    // Five bits select among 16 registers, so 0x60-0x6F and 0x70-0x7F are the same ones.
    if (number >= 0x60) return cx4->gpr[number & 15];
    if (number >= 0x50) return CONSTANTS[number & 15];
    switch (number) {
        case 0x01: return static_cast<uint32_t>(cx4->mul >> 24) & MASK24;
        case 0x02: return static_cast<uint32_t>(cx4->mul) & MASK24;
        case 0x03: return cx4->mdr;
        case 0x08: return cx4->rom_buffer;
        case 0x0C: return cx4->ram_buffer;
        case 0x13: return cx4->mar;
        case 0x1C: return cx4->dpr;
        case 0x20: return cx4->pc;
        case 0x28: return cx4->p;
        // Reading this number has a side effect: it starts a bus read and returns 0. The byte
        // arrives in mdr when the wait runs out, so a program waits and then reads register 0x03.
        // An operand must therefore be fetched once per instruction.
        case 0x2E: start_transfer(cx4, false, false); return 0;
        case 0x2F: start_transfer(cx4, true, false); return 0;
        default: return 0;
    }
}

static void reg_write(Cx4* cx4, uint8_t number, uint32_t value) {
    number &= 0x7F;
    value &= MASK24;
    if (number >= 0x60) {
        cx4->gpr[number & 15] = value;
        return;
    }
    switch (number) {
        // The 48-bit product is written in halves, and each write preserves the other half.
        case 0x01: cx4->mul = ((static_cast<uint64_t>(value) << 24) | (cx4->mul & MASK24)) & MASK48; break;
        case 0x02: cx4->mul = (cx4->mul & (static_cast<uint64_t>(MASK24) << 24)) | value; break;
        case 0x03: cx4->mdr = value; break;
        case 0x08: cx4->rom_buffer = value; break;
        case 0x0C: cx4->ram_buffer = value; break;
        case 0x13: cx4->mar = value; break;
        case 0x1C: cx4->dpr = value; break;
        // PC has already moved past the current instruction, so this value is exactly the next
        // word to run, within the same bank.
        case 0x20: cx4->pc = static_cast<uint8_t>(value); break;
        case 0x28: cx4->p = value & 0x7FFF; break;
        // The value is ignored here: the byte that goes out is taken from mdr when the transfer
        // completes.
        case 0x2E: start_transfer(cx4, false, true); break;
        case 0x2F: start_transfer(cx4, true, true); break;
        default: break;
    }
}

// ---- instructions ---------------------------------------------------------------------------------

static void set_nz(Cx4* cx4, uint32_t r) {
    cx4->n = (r >> 23) & 1;
    // The mask matters after an addition: 0xFFFFFF + 1 leaves 0x1000000, which counts as zero.
    cx4->z = (r & MASK24) == 0;
}

static uint32_t add_flags(Cx4* cx4, uint32_t x, uint32_t y) {
    const uint32_t z = x + y;
    // Both inputs have at most 24 bits, so the carry shows up as bit 24 of the sum. V reports a
    // signed overflow, as in 0x7FFFFF + 1 = 0x800000.
    cx4->c = z > MASK24;
    cx4->v = ((~(x ^ y) & (x ^ z)) >> 23) & 1;
    set_nz(cx4, z);
    return z & MASK24;
}

// V uses the addition's formula for subtractions too, so 5 - 7 sets it; unverified on hardware,
// kept because programs written for the chip may test it.
static uint32_t sub_flags(Cx4* cx4, uint32_t x, uint32_t y) {
    const int32_t z = static_cast<int32_t>(x) - static_cast<int32_t>(y);
    // C means "no borrow": 7 - 7 sets C and Z, while 5 - 7 clears C and sets N.
    cx4->c = z >= 0;
    cx4->v = ((~(x ^ y) & (x ^ static_cast<uint32_t>(z))) >> 23) & 1;
    set_nz(cx4, static_cast<uint32_t>(z));
    return static_cast<uint32_t>(z) & MASK24;
}

static int64_t sext24(uint32_t v) {
    // Moves bit 23 into the sign position and shifts back arithmetically, so 0xFFFFFE becomes -2.
    // The 64-bit result lets two such values be multiplied without overflow.
    return static_cast<int32_t>(v << 8) >> 8;
}

static uint32_t data_ram_index(uint32_t a) {
    a &= 0xFFF;
    // There are 3072 bytes behind a 12-bit address; the top quarter repeats the one before it, so
    // 0xC00 reads 0x800.
    return a >= 3072 ? a - 1024 : a;
}

static void note_rdrom(Cx4* cx4, uint32_t index) {
    cx4->rdrom_count++;
    // One bit per data ROM entry. Index 0x2A5 sets bit 5 of byte 0x54 and counts for block 2.
    cx4->rdrom_bitmap[index >> 3] |= static_cast<uint8_t>(1 << (index & 7));
    cx4->rdrom_block_hits[index >> 8]++;
    // Until the first access the limits hold no usable value, so rdrom_any makes that access set
    // both.
    if (!cx4->rdrom_any || index < cx4->rdrom_lowest) cx4->rdrom_lowest = index;
    if (!cx4->rdrom_any || index > cx4->rdrom_highest) cx4->rdrom_highest = index;
    cx4->rdrom_any = 1;
    if (!cx4->data_rom_ready && !cx4->rdrom_warned) {
        cx4->rdrom_warned = 1;
        platform_diag(nullptr,
                      "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \u2014\n"
                      "[cx4] every result derived from it will be wrong (reading zeros).\n"
                      "[cx4] Call cx4_load_firmware() during cartridge initialization.\n");
    }
}

static void jump(Cx4* cx4, uint16_t opcode) {
    // Bit 9 of the opcode marks a jump to another bank, taken from P. The page itself is fetched
    // by load_page at the next instruction.
    if (opcode & 0x200) cx4->pb = cx4->p;
    cx4->pc = static_cast<uint8_t>(opcode);
    // Added to the clock already charged by execute, so a taken jump costs 3 clocks and an untaken
    // one 1.
    step(cx4, 2);
}

static bool condition(const Cx4* cx4, int which) {
    switch (which) {
        case 0: return cx4->z;
        case 1: return cx4->c;
        case 2: return cx4->n;
        default: return cx4->v;
    }
}

static void execute(Cx4* cx4) {
    // A jump or return changes only pb, so the right page has to be secured before each fetch.
    if (!load_page(cx4)) {
        do_halt(cx4);
        return;
    }
    // Fetched before advance_pc, which may replace the page or switch to the other one.
    const uint16_t opcode = cx4->program_cache[cx4->cache_page & 1][cx4->pc];
    advance_pc(cx4);
    // Charged before the instruction acts, so a transfer that ends on this clock already has its
    // byte in mdr for it.
    step(cx4, 1);
    cx4->instructions_executed++;

    const int group = opcode >> 10;
    const int sel = (opcode >> 8) & 3;
    const uint8_t imm = static_cast<uint8_t>(opcode);
    static const int SHIFT[4] = {0, 1, 8, 16};
    // The compare, arithmetic and logic groups can scale A by 1, 2, 256 or 65536; bits pushed past
    // bit 23 are lost.
    const uint32_t a_shifted = (cx4->a << SHIFT[sel]) & MASK24;
    // Even groups of the ALU take an internal register, odd ones the immediate.
    auto operand = [&]() -> uint32_t { return (group & 1) ? imm : reg_read(cx4, imm); };

    switch (group) {
        case 2: jump(cx4, opcode); break;  // JMP
        case 3:
        case 4:
        case 5:
        case 6:
            if (condition(cx4, group - 3)) jump(cx4, opcode);
            break;
        case 7:  // WAIT
            // Charging exactly the pending clocks makes step complete the transfer within this
            // instruction.
            if (cx4->bus_enable) step(cx4, cx4->bus_pending);
            break;
        case 9: {  // SKIP on V, C, Z, N
            static const int FLAG_OF_SEL[4] = {3, 1, 0, 2};
            // The low opcode bit says which state of the flag skips. The skipped word costs a
            // clock, and stepping over it can cross into the next page or halt.
            if (condition(cx4, FLAG_OF_SEL[sel]) == static_cast<bool>(opcode & 1)) {
                advance_pc(cx4);
                step(cx4, 1);
            }
            break;
        }
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
            if (group == 10 || condition(cx4, group - 11)) {
                // Copied from the deep end up, so no entry is overwritten before it has moved. The
                // stack holds eight entries, and a ninth nested call loses the oldest.
                for (int k = 7; k > 0; k--) cx4->stack[k] = cx4->stack[k - 1];
                // PC already points behind the call, so this is the return position: bank 2, word
                // 0x11 is stored as 0x211. Bank and word together take 23 bits.
                cx4->stack[0] = (static_cast<uint32_t>(cx4->pb) << 8 | cx4->pc) & 0x7FFFFF;
                jump(cx4, opcode);
            }
            break;
        case 15: {  // RTS
            const uint32_t r = cx4->stack[0];
            for (int k = 0; k < 7; k++) cx4->stack[k] = cx4->stack[k + 1];
            // Zeros move in from the bottom, so a return from an empty stack goes to word 0 of
            // bank 0.
            cx4->stack[7] = 0;
            cx4->pc = static_cast<uint8_t>(r);
            cx4->pb = static_cast<uint16_t>((r >> 8) & 0x7FFF);
            step(cx4, 2);
            break;
        }
        case 16: cx4->mar = (cx4->mar + 1) & MASK24; break;
        case 18:
        // The difference is dropped and only the flags remain. The order is operand minus A, the
        // reverse of CMP below.
        case 19: sub_flags(cx4, operand(), a_shifted); break;  // CMPR
        case 20:
        case 21: sub_flags(cx4, a_shifted, operand()); break;  // CMP
        case 22:                                               // sign extension from 8 ($59) or 16 ($5A) bits
            if (sel == 1 || sel == 2) {
                const int32_t wide =
                    sel == 1 ? static_cast<int8_t>(cx4->a & 0xFF) : static_cast<int16_t>(cx4->a & 0xFFFF);
                // A low byte of 0x80 becomes 0xFFFF80; whatever stood above the chosen width is
                // discarded.
                cx4->a = static_cast<uint32_t>(wide) & MASK24;
                set_nz(cx4, cx4->a);
            }
            break;
        case 24:  // load from a register
            // Loads do not touch the flags, so the outcome of an earlier comparison survives them.
            switch (sel) {
                case 0: cx4->a = reg_read(cx4, imm) & MASK24; break;
                case 1: cx4->mdr = reg_read(cx4, imm) & MASK24; break;
                case 2: cx4->mar = reg_read(cx4, imm) & MASK24; break;
                default: cx4->p = cx4->gpr[opcode & 15] & 0x7FFF; break;
            }
            break;
        case 25:  // load an immediate
            switch (sel) {
                case 0: cx4->a = imm; break;
                case 1: cx4->mdr = imm; break;
                case 2: cx4->mar = imm; break;
                default: cx4->p = imm; break;
            }
            break;
        case 26:  // RDRAM at A
            if (sel < 3) {
                // Only the byte chosen by sel is replaced, so three reads build up a 24-bit value.
                // A sel of 3 does nothing.
                cx4->ram_buffer = (cx4->ram_buffer & ~(0xFFu << (8 * sel))) |
                                  static_cast<uint32_t>(cx4->data_ram[data_ram_index(cx4->a)]) << (8 * sel);
            }
            break;
        case 27:  // RDRAM at DPR + imm
            if (sel < 3) {
                cx4->ram_buffer = (cx4->ram_buffer & ~(0xFFu << (8 * sel))) |
                                  static_cast<uint32_t>(cx4->data_ram[data_ram_index(cx4->dpr + imm)])
                                      << (8 * sel);
            }
            break;
        case 28:
        case 29: {  // RDROM
            // The immediate form uses the sel bits as the top two bits of its 10-bit index, so
            // both forms reach all 1024 entries.
            const uint32_t index = group == 28 ? (cx4->a & 0x3FF) : (opcode & 0x3FFu);
            cx4->rom_buffer = cx4->data_rom[index] & MASK24;
            note_rdrom(cx4, index);
            break;
        }
        case 31:
            // P is loaded in two halves: 0x34 with sel 0 and 0x12 with sel 1 make 0x1234. The
            // upper half has 7 bits.
            if (sel == 0) cx4->p = static_cast<uint16_t>((cx4->p & 0x7F00) | imm);
            if (sel == 1) cx4->p = static_cast<uint16_t>((cx4->p & 0x00FF) | (imm & 0x7F) << 8);
            break;
        case 32:
        case 33: cx4->a = add_flags(cx4, a_shifted, operand()); break;  // ADD
        case 34:
        case 35: cx4->a = sub_flags(cx4, operand(), a_shifted); break;  // SUBR
        case 36:
        case 37: cx4->a = sub_flags(cx4, a_shifted, operand()); break;  // SUB
        case 38:
            // Both factors are signed, so -1 times 2 is stored as 0xFFFFFFFFFFFE. No flags change.
            cx4->mul = static_cast<uint64_t>(sext24(cx4->a) * sext24(reg_read(cx4, imm) & MASK24)) & MASK48;
            break;
        // The immediate counts as unsigned, 0 to 255, while A stays signed.
        case 39: cx4->mul = static_cast<uint64_t>(static_cast<int64_t>(imm) * sext24(cx4->a)) & MASK48; break;
        case 40:
        case 41:  // XNOR
            cx4->a = ~(operand() ^ a_shifted) & MASK24;
            set_nz(cx4, cx4->a);
            break;
        case 42:
        case 43:
            cx4->a = (operand() ^ a_shifted) & MASK24;
            set_nz(cx4, cx4->a);
            break;
        case 44:
        case 45:
            cx4->a = (operand() & a_shifted) & MASK24;
            set_nz(cx4, cx4->a);
            break;
        case 46:
        case 47:
            cx4->a = (operand() | a_shifted) & MASK24;
            set_nz(cx4, cx4->a);
            break;
        case 48:
        case 49:
        case 50:
        case 51:
        case 52:
        case 53:
        case 54:
        case 55: {
            const uint32_t amount = operand() & 31;
            const uint32_t a = cx4->a & MASK24;
            uint32_t r = a;
            // Amounts from 25 to 31 leave A unchanged, though N and Z are still set from it.
            if (amount <= 24) {
                switch ((group - 48) >> 1) {
                    case 0: r = amount == 24 ? 0 : a >> amount; break;  // SHR
                    case 1:
                        // A full shift leaves nothing but sign bits: 0x800000 by 24 gives
                        // 0xFFFFFF.
                        r = static_cast<uint32_t>(sext24(a) >> (amount == 24 ? 23 : amount));
                        break;  // ASR
                    case 2:     // ROR
                        // Rotating by 0 or 24 is a full turn and changes nothing. Rotating
                        // 0x000001 by 1 gives 0x800000; bits above 23 are cut off after the
                        // switch.
                        if (amount != 0 && amount != 24) r = (a >> amount) | (a << (24 - amount));
                        break;
                    default: r = amount == 24 ? 0 : a << amount; break;  // SHL
                }
            }
            cx4->a = r & MASK24;
            set_nz(cx4, cx4->a);
            break;
        }
        case 56:
            if (sel == 0) reg_write(cx4, imm, cx4->a);
            if (sel == 1) reg_write(cx4, imm, cx4->mdr);
            break;
        case 58:  // WRRAM at A
            // Writes the byte of ram_buffer that sel names, the counterpart of the byte-wise reads
            // above.
            if (sel < 3) cx4->data_ram[data_ram_index(cx4->a)] = byte_of(cx4->ram_buffer, sel);
            break;
        case 59:  // WRRAM at DPR + imm
            if (sel < 3) cx4->data_ram[data_ram_index(cx4->dpr + imm)] = byte_of(cx4->ram_buffer, sel);
            break;
        case 60: {  // exchange A with a general register
            const uint32_t t = cx4->a;
            cx4->a = cx4->gpr[opcode & 15] & MASK24;
            cx4->gpr[opcode & 15] = t & MASK24;
            break;
        }
        case 62:
            // Clears these four alone; the flags, mdr, mar and the general registers keep their
            // values.
            cx4->a = 0;
            cx4->p = 0;
            cx4->ram_buffer = 0;
            cx4->dpr = 0;
            break;
        case 63: do_halt(cx4); break;
        default: break;
    }
}

// ---- clock -----------------------------------------------------------------------------------------

void cx4_sync(Cx4* cx4, uint64_t master_clock) {
    // A call made while the loop below is running is ignored, so the chip is not run recursively.
    if (!cx4 || cx4->running) return;
    const uint64_t previous = cx4->last_sync;
    // Updated even when no time is added. A clock that went backwards thus earns nothing and
    // becomes the new reference.
    cx4->last_sync = master_clock;
    if (master_clock > previous) {
        // The product can pass 64 bits for a very long gap, above roughly 9.2 x 10^11 master
        // clocks. Keeping the remainder avoids drift: 100 master clocks give 93 chip clocks and
        // carry 2,613,704 over.
        const unsigned __int128 total =
            static_cast<unsigned __int128>(master_clock - previous) * CX4_HZ + cx4->remainder;
        cx4->budget += static_cast<int64_t>(total / MASTER_HZ);
        cx4->remainder = static_cast<uint32_t>(total % MASTER_HZ);
    }
    if (cx4->budget < 1) return;
    if (!cx4->cache_enable && !cx4->dma_enable && !cx4->bus_enable && cx4->halt && !cx4->lock &&
        !cx4->suspend_enable) {
        // Idle time is thrown away. If it were saved up, the next program would start with all of
        // it to spend at once.
        cx4->budget = 0;
        return;
    }
    cx4->running = 1;
    // Passes normally use at least one clock, so the budget bounds their number; the slack allows
    // for passes that take no time, such as a request for a page already cached.
    int64_t passes = cx4->budget + SYNC_SLACK;
    while (cx4->budget >= 1 && passes > 0) {
        passes--;
        // The order is a priority: a lock holds up everything, suspension holds up page loads and
        // DMA as well, and instructions run only when nothing else is outstanding.
        if (cx4->lock) {
            step(cx4, 1);
        } else if (cx4->suspend_enable) {
            if (cx4->suspend_duration) {
                step(cx4, cx4->suspend_duration);
                cx4->suspend_enable = 0;
            } else {
                step(cx4, 1);
            }
        } else if (cx4->cache_enable) {
            load_page(cx4);
        } else if (cx4->dma_enable) {
            run_dma(cx4);
        } else if (cx4->halt) {
            // Reached when the chip halts with budget left or a bus transfer still pending;
            // burning clocks lets that transfer complete.
            step(cx4, 1);
        } else {
            execute(cx4);
        }
    }
    if (passes == 0 && cx4->budget >= 1) {
        // Dropping the rest keeps the next sync from beginning with the same unspent clocks.
        cx4->budget = 0;
        platform_diag_limited(&s_guard_site, nullptr,
                              "[cx4] sync guard tripped \u2014 CX4 is not converging\n");
    }
    cx4->running = 0;
}

// ---- snapshot --------------------------------------------------------------------------------------

static void pad(SnapshotStream* s, uint32_t n) {
    // The buffer is local, so whatever a load puts into it is discarded. It limits n to 4.
    uint8_t zero[4] = {0, 0, 0, 0};
    snapshot_stream_bytes(s, zero, n);
}

void cx4_saveload(Cx4* cx4, SnapshotStream* stream) {
    if (!cx4 || !stream) return;
    SnapshotStream* s = stream;
    // One sequence serves saving and loading, so the order and widths of these calls are the
    // snapshot format, padding included. The statistics, the run ring, the data ROM and the rom
    // and ram pointers are not part of it.
    for (auto& page : cx4->program_cache) {
        for (uint16_t& w : page) snapshot_stream_u16(s, &w);
    }
    snapshot_stream_bytes(s, cx4->data_ram, sizeof(cx4->data_ram));

    // Registers, 112 bytes.
    snapshot_stream_u16(s, &cx4->pb);
    snapshot_stream_u8(s, &cx4->pc);
    snapshot_stream_bool(s, &cx4->n);
    snapshot_stream_bool(s, &cx4->z);
    snapshot_stream_bool(s, &cx4->c);
    snapshot_stream_bool(s, &cx4->v);
    snapshot_stream_bool(s, &cx4->i);
    snapshot_stream_u32(s, &cx4->a);
    snapshot_stream_u16(s, &cx4->p);
    pad(s, 2);
    snapshot_stream_u64(s, &cx4->mul);
    snapshot_stream_u32(s, &cx4->mdr);
    snapshot_stream_u32(s, &cx4->rom_buffer);
    snapshot_stream_u32(s, &cx4->ram_buffer);
    snapshot_stream_u32(s, &cx4->mar);
    snapshot_stream_u32(s, &cx4->dpr);
    for (uint32_t& g : cx4->gpr) snapshot_stream_u32(s, &g);
    pad(s, 4);

    // I/O, 84 bytes.
    snapshot_stream_bool(s, &cx4->lock);
    snapshot_stream_bool(s, &cx4->halt);
    snapshot_stream_bool(s, &cx4->irq_disable);
    snapshot_stream_bool(s, &cx4->rom_config);
    snapshot_stream_bytes(s, cx4->vectors, sizeof(cx4->vectors));
    snapshot_stream_u8(s, &cx4->rom_wait);
    snapshot_stream_u8(s, &cx4->ram_wait);
    snapshot_stream_bool(s, &cx4->suspend_enable);
    snapshot_stream_u8(s, &cx4->suspend_duration);
    snapshot_stream_bool(s, &cx4->cache_enable);
    snapshot_stream_u8(s, &cx4->cache_page);
    snapshot_stream_bool(s, &cx4->page_lock[0]);
    snapshot_stream_bool(s, &cx4->page_lock[1]);
    snapshot_stream_u32(s, &cx4->cache_address[0]);
    snapshot_stream_u32(s, &cx4->cache_address[1]);
    snapshot_stream_u32(s, &cx4->cache_base);
    snapshot_stream_u16(s, &cx4->cache_pb);
    snapshot_stream_u8(s, &cx4->cache_pc);
    pad(s, 1);
    snapshot_stream_bool(s, &cx4->dma_enable);
    pad(s, 3);
    snapshot_stream_u32(s, &cx4->dma_source);
    snapshot_stream_u32(s, &cx4->dma_target);
    snapshot_stream_u16(s, &cx4->dma_length);
    pad(s, 2);
    snapshot_stream_bool(s, &cx4->bus_enable);
    snapshot_stream_bool(s, &cx4->bus_reading);
    snapshot_stream_bool(s, &cx4->bus_writing);
    snapshot_stream_u8(s, &cx4->bus_pending);
    snapshot_stream_u32(s, &cx4->bus_address);

    for (uint32_t& e : cx4->stack) snapshot_stream_u32(s, &e);
    snapshot_stream_bool(s, &cx4->irq_line);
    snapshot_stream_i64(s, &cx4->budget);
    snapshot_stream_u32(s, &cx4->remainder);
    // Saving stops here, so taking a snapshot does not alter the live chip.
    if (snapshot_stream_saving(s)) return;

    // Loaded bytes are untrusted: every register back to its width, the page index and the
    // loop-bounding budget into range.
    cx4->pb &= 0x7FFF;
    cx4->p &= 0x7FFF;
    cx4->a &= MASK24;
    cx4->mul &= MASK48;
    cx4->mdr &= MASK24;
    cx4->rom_buffer &= MASK24;
    cx4->ram_buffer &= MASK24;
    cx4->mar &= MASK24;
    cx4->dpr &= MASK24;
    for (uint32_t& g : cx4->gpr) g &= MASK24;
    cx4->rom_wait &= 7;
    cx4->ram_wait &= 7;
    cx4->cache_page &= 1;
    cx4->cache_address[0] &= MASK24;
    cx4->cache_address[1] &= MASK24;
    cx4->cache_base &= MASK24;
    cx4->cache_pb &= 0x7FFF;
    cx4->dma_source &= MASK24;
    cx4->dma_target &= MASK24;
    cx4->bus_address &= MASK24;
    // The longest wait setting, 7, gives 8 pending clocks.
    if (cx4->bus_pending > 8) cx4->bus_pending = 8;
    for (uint32_t& e : cx4->stack) e &= 0x7FFFFF;
    // Between syncs the budget is below one clock, or owed clocks after a long DMA (65,535
    // bytes at up to 16 clocks each): anything past 2^21 either way is not a real state.
    if (cx4->budget > BUDGET_LIMIT) cx4->budget = BUDGET_LIMIT;
    if (cx4->budget < -BUDGET_LIMIT) cx4->budget = -BUDGET_LIMIT;
    // cx4_sync leaves a remainder below MASTER_HZ, and this restores that rule.
    cx4->remainder %= MASTER_HZ;
    // Not stored in the snapshot; if it stayed set, cx4_sync would return at once from then on.
    cx4->running = 0;
}

void cx4_saveload_clock(Cx4* cx4, SnapshotStream* stream) {
    if (!cx4 || !stream) return;
    // Kept apart from the rest of the state. When this is not called on a load, last_sync keeps
    // its old value and the next sync measures elapsed time from there.
    snapshot_stream_u64(stream, &cx4->last_sync);
}

// ---- statistics -------------------------------------------------------------------------------------

int cx4_locked(Cx4* cx4) {
    return cx4 ? cx4->lock : 0;
}

int cx4_firmware_loaded(Cx4* cx4) {
    return cx4 ? static_cast<int>(cx4->data_rom_ready) : 0;
}

uint64_t cx4_instructions_executed(Cx4* cx4) {
    return cx4 ? cx4->instructions_executed : 0;
}

uint32_t cx4_rdrom_hits(Cx4* cx4) {
    return cx4 ? cx4->rdrom_count : 0;
}

uint32_t cx4_rdrom_block_hits(Cx4* cx4, int block) {
    // The counters cover four blocks of 256 data ROM entries; other block numbers report 0.
    if (!cx4 || block < 0 || block > 3) return 0;
    return cx4->rdrom_block_hits[block];
}

uint32_t cx4_rdrom_distinct(Cx4* cx4) {
    if (!cx4) return 0;
    uint32_t n = 0;
    // Counts entries read at least once, however often each was read, unlike the hit counters.
    for (uint8_t b : cx4->rdrom_bitmap) n += static_cast<uint32_t>(std::popcount(b));
    return n;
}

void cx4_rdrom_index_range(Cx4* cx4, uint32_t* lowest, uint32_t* highest) {
    // Both limits are 0 when nothing was read, which looks the same as reads of entry 0 alone.
    // Either pointer may be null.
    const bool any = cx4 && cx4->rdrom_any;
    if (lowest) *lowest = any ? cx4->rdrom_lowest : 0;
    if (highest) *highest = any ? cx4->rdrom_highest : 0;
}

uint32_t cx4_run_ring_count(Cx4* cx4) {
    // Counts the starts recorded since creation, which can exceed what the ring still holds.
    return cx4 ? cx4->run_ring_count : 0;
}

uint32_t cx4_run_ring_copy(Cx4* cx4, Cx4RunEntry* out, uint32_t capacity) {
    if (!cx4 || !out || capacity == 0) return 0;
    uint32_t n = cx4->run_ring_count;
    if (n > capacity) n = capacity;
    if (n > static_cast<uint32_t>(CX4_RUN_RING)) n = CX4_RUN_RING;
    for (uint32_t j = 0; j < n; j++) {
        // Copies the newest n entries, oldest first. With 10 starts and room for 4, and a ring at
        // least that large, the sequences are 6 to 9.
        const uint32_t seq = cx4->run_ring_count - n + j;
        out[j] = cx4->run_ring[seq & (CX4_RUN_RING - 1)];
    }
    return n;
}
