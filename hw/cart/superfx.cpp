/*
 * Emulates the SuperFX (GSU) cartridge coprocessor: its buses, code cache, pixel plotter and
 * instruction set, plus the registers and memory windows the main CPU sees. superfx_execute runs
 * one opcode from a one-byte pipeline, and its fetches, stores and plots pass their cost to
 * superfx_tick, which lowers cycle_budget and completes the delayed ROM read and RAM write. Code
 * that needs a delayed result, or is about to change the bank it uses, must call the matching wait
 * first. The CPU starts a job by writing the high byte of R15, and STOP ends it. Snapshots carry
 * one contiguous block of chip state that begins at the registers.
 */
#include "hw/cart/superfx.h"

#include <cstdlib>
#include <cstring>

#include "core/snapshot_stream.h"
#include "hw/cart/superfx_internal.h"

namespace {

constexpr uint16_t SFR_Z = SUPERFX_SFR_Z;
constexpr uint16_t SFR_CY = SUPERFX_SFR_CY;
constexpr uint16_t SFR_S = SUPERFX_SFR_S;
constexpr uint16_t SFR_OV = SUPERFX_SFR_OV;
constexpr uint16_t SFR_GO = SUPERFX_SFR_GO;
constexpr uint16_t SFR_R = SUPERFX_SFR_R;
constexpr uint16_t SFR_ALT1 = SUPERFX_SFR_ALT1;
constexpr uint16_t SFR_ALT2 = SUPERFX_SFR_ALT2;
constexpr uint16_t SFR_B = SUPERFX_SFR_B;
constexpr uint16_t SFR_IRQ = SUPERFX_SFR_IRQ;

// Indexed by the low two bits of SCMR; settings 1 and 2 both give 4 bits per pixel.
constexpr uint8_t BPP_BY_DEPTH[4] = {2, 4, 4, 8};

// What the main CPU reads from ROM while the GSU owns it, by address bits 0-3: the interrupt
// vectors then point at $0104, $0108 and $010C, in work RAM.
constexpr uint8_t ROM_WHILE_GSU_RUNS[16] = {0x00, 0x01, 0x00, 0x01, 0x04, 0x01, 0x00, 0x01,
                                            0x00, 0x01, 0x08, 0x01, 0x00, 0x01, 0x0C, 0x01};

// First byte of bank $70; adding rambr << 16 moves to bank $71 when rambr is 1.
constexpr uint32_t RAM_BASE = 0x700000;

}  // namespace

// ---- buses ----------------------------------------------------------------------------------

static inline uint32_t bus_clocks(const SuperFx* fx) {
    // Clocks for one ROM or RAM byte. The result is never 0, which matters because a countdown of
    // 0 means that a buffer is idle.
    return fx->clsr ? 5 : 6;
}

// Clocks for one opcode byte that is already in the code cache.
static inline uint32_t cache_clocks(const SuperFx* fx) {
    return fx->clsr ? 1 : 2;
}

// Banks $00-$3F show the ROM in 32 KiB halves as a LoROM board does, $40-$5F linearly, $70-$71
// the work RAM; nothing else answers. No access waits for RON or RAN.
static uint8_t bus_read(const SuperFx* fx, uint32_t a) {
    const uint32_t bank = (a >> 16) & 0xFF;
    // Bit 15 of the address lands on bit 14 after the shift and is masked away, so both halves of
    // a bank show the same 32 KiB. For example $02:8000 and $02:0000 both give ROM offset 0x10000.
    if (bank < 0x40)
        return fx->host.rom ? fx->host.rom[(((a >> 1) & 0x1F8000) | (a & 0x7FFF)) & fx->host.rom_mask] : 0;
    if (bank < 0x60) return fx->host.rom ? fx->host.rom[a & fx->host.rom_mask] : 0;
    if (bank == 0x70 || bank == 0x71) return fx->host.ram ? fx->host.ram[a & fx->host.ram_mask] : 0;
    return 0;
}

// Only banks $70 and $71 take a write; one aimed anywhere else, or at a chip without RAM, is
// dropped.
static void bus_write(SuperFx* fx, uint32_t a, uint8_t value) {
    const uint32_t bank = (a >> 16) & 0xFF;
    if ((bank == 0x70 || bank == 0x71) && fx->host.ram) fx->host.ram[a & fx->host.ram_mask] = value;
}

// Moves time forward by the given clocks. It calls bus_read and bus_write directly and never the
// wait helpers, which themselves call it, so it cannot recurse.
void superfx_tick(SuperFx* fx, uint32_t clocks) {
    if (fx->rom_buffer_countdown) {
        // A countdown equal to the elapsed clocks finishes now, so ticking by exactly the
        // remaining count always completes the access.
        if (fx->rom_buffer_countdown > clocks) {
            fx->rom_buffer_countdown -= clocks;
        } else {
            fx->rom_buffer_countdown = 0;
            fx->sfr &= ~SFR_R;
            // Bank and address are taken when the read completes, not when it was started. ROMB
            // therefore has to wait before it changes rombr.
            fx->rom_buffer_data = bus_read(fx, static_cast<uint32_t>(fx->rombr) << 16 | fx->r[14].value);
        }
    }
    if (fx->ram_buffer_countdown) {
        if (fx->ram_buffer_countdown > clocks) {
            fx->ram_buffer_countdown -= clocks;
        } else {
            fx->ram_buffer_countdown = 0;
            // The bank is read as the write lands, so rambr must not change while a store is
            // pending.
            if (fx->rambr < 2) {
                bus_write(fx, RAM_BASE + (static_cast<uint32_t>(fx->rambr) << 16) + fx->ram_buffer_addr,
                          fx->ram_buffer_data);
            }
        }
    }
    // The budget is signed and may go below zero, since an instruction is never cut short once it
    // has begun.
    fx->cycle_budget -= clocks;
}

// Ticks by exactly what is left, which forces completion. The stall is charged to the budget, and
// a pending RAM store moves forward by the same clocks.
static void rom_buffer_wait(SuperFx* fx) {
    if (fx->rom_buffer_countdown) superfx_tick(fx, fx->rom_buffer_countdown);
}

static void ram_buffer_wait(SuperFx* fx) {
    if (fx->ram_buffer_countdown) superfx_tick(fx, fx->ram_buffer_countdown);
}

// Begins a read of the byte at rombr:R14. Starting again while one is pending restarts the
// countdown, and only the later address is read.
void superfx_start_rom_buffer(SuperFx* fx) {
    fx->sfr |= SFR_R;
    fx->rom_buffer_countdown = bus_clocks(fx);
}

// Only the valid flags are cleared; stale bytes stay in the cache but are refilled before a fetch
// uses them.
static void invalidate_cache(SuperFx* fx) {
    std::memset(fx->cache_valid, 0, sizeof fx->cache_valid);
}

// Returns one opcode byte from pbr:addr and charges its cost. The cache is a 512-byte window
// starting at cbr, held as 32 lines of 16 bytes, each loaded whole on its first miss.
uint8_t superfx_fetch(SuperFx* fx, uint16_t addr) {
    fx->fetch_address = static_cast<uint32_t>(fx->pbr) << 16 | addr;
    const uint16_t offset = static_cast<uint16_t>(addr - fx->cbr);
    if (offset < 512) {
        const unsigned line = offset >> 4;
        if (fx->cache_valid[line]) {
            superfx_tick(fx, cache_clocks(fx));
        } else {
            const uint16_t start = static_cast<uint16_t>((fx->cbr + (line << 4)) & 0xFFF0);
            for (unsigned i = 0; i < 16; i++) {
                // A miss pays for the full line at once: 16 accesses of 6 clocks are 96 clocks, or
                // 80 at the faster setting. Later hits in the line cost 1 or 2 clocks.
                superfx_tick(fx, bus_clocks(fx));
                fx->cache[line * 16 + i] =
                    bus_read(fx, static_cast<uint32_t>(fx->pbr) << 16 | static_cast<uint16_t>(start + i));
            }
            fx->cache_valid[line] = 1;
        }
        return fx->cache[offset];
    }
    // An uncached fetch shares its bus with the matching buffer, so that access finishes first.
    // For code in RAM this also means a pending store lands before the byte is read.
    if (fx->pbr < 0x60) {
        rom_buffer_wait(fx);
    } else {
        ram_buffer_wait(fx);
    }
    superfx_tick(fx, bus_clocks(fx));
    return bus_read(fx, fx->fetch_address);
}

// Waiting first makes a load see the value of a store that was still pending.
static uint8_t ram_load_byte(SuperFx* fx, uint16_t addr) {
    ram_buffer_wait(fx);
    return bus_read(fx, RAM_BASE + (static_cast<uint32_t>(fx->rambr) << 16) + addr);
}

static uint16_t ram_load_word(SuperFx* fx, uint16_t addr) {
    const uint8_t lo = ram_load_byte(fx, addr);
    // The partner byte is found by flipping bit 0, not by adding 1. From an odd address such as
    // $0101 the low byte comes from $0101 and the high byte from $0100.
    const uint8_t hi = ram_load_byte(fx, addr ^ 1);
    return static_cast<uint16_t>(hi << 8 | lo);
}

// The write lands when the buffer's countdown runs out; a second store waits for the first.
static void ram_store_byte(SuperFx* fx, uint16_t addr, uint8_t value) {
    ram_buffer_wait(fx);
    fx->ram_buffer_addr = addr;
    fx->ram_buffer_data = value;
    fx->ram_buffer_countdown = bus_clocks(fx);
}

// The second store waits for the first, so on return the low byte is in RAM while the high byte is
// still pending.
static void ram_store_word(SuperFx* fx, uint16_t addr, uint16_t value) {
    ram_store_byte(fx, addr, static_cast<uint8_t>(value));
    ram_store_byte(fx, addr ^ 1, static_cast<uint8_t>(value >> 8));
}

// ---- plot unit ------------------------------------------------------------------------------

static inline unsigned screen_bpp(const SuperFx* fx) {
    return BPP_BY_DEPTH[fx->scmr & 3];
}

// Address of plane 0 of the character row holding (x, y); x and y are 8-bit.
static uint32_t char_row_address(const SuperFx* fx, unsigned x, unsigned y) {
    // POR bit 4 forces the OBJ layout; otherwise SCMR bit 5 is the high bit and bit 2 the low bit
    // of the height code. SCMR 0x04 gives 1, the 160-line screen.
    const unsigned height = (fx->por & 0x10) ? 3 : (((fx->scmr >> 5) & 1) << 1 | ((fx->scmr >> 2) & 1));
    uint32_t cn;
    switch (height) {
        // Characters are numbered down each column, 16 per column here. At 4 bits per pixel, x = 9
        // and y = 17 give character 1 * 16 + 2 = 18, at 18 * 32 + 1 * 2 = 578 bytes past the
        // screen base.
        case 0: cn = (x >> 3) * 16 + (y >> 3); break;  // 128 lines
        case 1: cn = (x >> 3) * 20 + (y >> 3); break;  // 160 lines
        case 2: cn = (x >> 3) * 24 + (y >> 3); break;  // 192 lines
        default:                                       // OBJ layout: four 128x128 quadrants
            // Each quadrant holds 256 characters in rows of 16: bit 7 of y adds 0x200, bit 7 of x
            // adds 0x100. For x = 0x88 and y = 0x08 the number is 0x100 + 0x10 + 1 = 0x111.
            cn = ((y & 0x80) << 2) + ((x & 0x80) << 1) + ((y & 0x78) << 1) + ((x & 0x78) >> 3);
            break;
    }
    return RAM_BASE + fx->scbr * 1024u + cn * screen_bpp(fx) * 8 + (y & 7) * 2;
}

// Planes are stored in interleaved pairs, 16 bytes per pair: planes 0 and 1 sit at +0 and +1,
// planes 2 and 3 at +16 and +17, up to plane 7 at +49.
static inline uint32_t plane_address(uint32_t row, unsigned plane) {
    return row + (plane >> 1) * 16 + (plane & 1);
}

// Writes one cached row of eight pixels to RAM as bitplanes, then empties the entry by clearing
// its mask. The offset and colours stay behind, so the mask alone tells whether an entry holds
// pixels. Callers test it before flushing.
void superfx_flush_pixel_cache(SuperFx* fx, int which) {
    SuperFxPixelCache* pc = &fx->pixel_cache[which & 1];
    // Undoes the packing done in plot(): x = 20, y = 3 was stored as 3 * 32 + 2 = 98, which
    // unpacks to x = 16, the left edge of that row, and y = 3.
    const unsigned x = (pc->offset << 3) & 0xFF;
    const unsigned y = (pc->offset >> 5) & 0xFF;
    const uint32_t row = char_row_address(fx, x, y);
    const unsigned depth = screen_bpp(fx);
    for (unsigned p = 0; p < depth; p++) {
        const uint32_t a = plane_address(row, p);
        uint8_t bits = 0;
        for (unsigned k = 0; k < 8; k++) bits |= static_cast<uint8_t>(((pc->colour[k] >> p) & 1) << k);
        // A partly filled row must keep the RAM pixels it does not cover, so each plane is read,
        // merged and written back. At 4 bits per pixel that takes 8 accesses, against 4 for a full
        // row.
        if (pc->mask != 0xFF) {
            superfx_tick(fx, bus_clocks(fx));
            const uint8_t old = bus_read(fx, a);
            bits = static_cast<uint8_t>((bits & pc->mask) | (old & ~pc->mask));
        }
        superfx_tick(fx, bus_clocks(fx));
        bus_write(fx, a, bits);
    }
    pc->mask = 0;
}

// Reads a pixel from RAM without changing the chip: no clocks pass and no pixel cache is flushed.
// Pixels still waiting in a cache are therefore not seen here.
uint8_t superfx_peek_pixel(const SuperFx* fx, uint16_t x, uint16_t y) {
    x &= 0xFF;
    y &= 0xFF;
    const uint32_t row = char_row_address(fx, x, y);
    const unsigned depth = screen_bpp(fx);
    uint8_t result = 0;
    for (unsigned p = 0; p < depth; p++) {
        const uint8_t b = bus_read(fx, plane_address(row, p));
        result |= static_cast<uint8_t>(((b >> (7 - (x & 7))) & 1) << p);
    }
    return result;
}

// POR bit 0 turns transparency off. Otherwise colour 0 is skipped, judged on the low four bits
// except at 8 bits per pixel with POR bit 3 clear. COLR 0x30 is transparent at 4 bits per pixel
// but not in that 8-bit case.
static bool plot_is_transparent(const SuperFx* fx, unsigned depth) {
    if (fx->por & 0x01) return false;
    if (depth != 8 || (fx->por & 0x08)) return (fx->colr & 0x0F) == 0;
    return fx->colr == 0;
}

// With dithering on, POR bit 1, the pixel takes one half of COLR in a checkerboard. COLR 0x52
// draws 2 where the parity is even and 5 where it is odd. Depth 8 ignores the setting.
static uint8_t dithered_colour(const SuperFx* fx, unsigned depth, unsigned parity) {
    if ((fx->por & 0x02) && depth != 8) return (parity & 1) ? fx->colr >> 4 : fx->colr & 0x0F;
    return fx->colr;
}

static inline bool widescreen_instance(const SuperFx* fx) {
    return fx->wide_plot && fx->host.enhancement_mode == SUPERFX_MODE_WIDESCREEN;
}

// Draws COLR at (R1, R2) and steps R1 by one, even when the pixel is transparent or falls outside
// the wide buffers. On the normal path, pixel_cache[0] collects the current row of eight and
// pixel_cache[1] holds the previous one until it is pushed out.
static void plot(SuperFx* fx) {
    const unsigned depth = screen_bpp(fx);
    const uint16_t y = fx->r[2].value & 0xFF;
    if (widescreen_instance(fx)) {
        // The re-render plots straight into the wide buffers, no caches and no bus.
        const uint16_t x = fx->r[1].value;
        if (!plot_is_transparent(fx, depth)) {
            // Just the lowest bit of the parity counts, so an odd wide_extra swaps the two dither
            // halves.
            const uint8_t colour = dithered_colour(fx, depth, x ^ y ^ fx->host.wide_extra);
            // Here x keeps all 16 bits instead of wrapping at 256, so it has to be checked against
            // the buffer width before it is used as an index.
            if (x < fx->wide_width && y < fx->wide_lines && fx->host.wide_back_colour &&
                fx->host.wide_back_coverage) {
                const uint32_t at = static_cast<uint32_t>(y) * fx->wide_width + x;
                fx->host.wide_back_colour[at] = colour;
                // Coverage follows the last plot at this spot: an opaque plot of colour 0 stores 0
                // and so clears earlier coverage.
                fx->host.wide_back_coverage[at] = colour != 0;
            }
        }
    } else {
        const uint16_t x = fx->r[1].value & 0xFF;
        if (!plot_is_transparent(fx, depth)) {
            const uint8_t colour = dithered_colour(fx, depth, x ^ y);
            // Names one row of eight pixels inside one character, and serves as the tag of a pixel
            // cache entry.
            const uint16_t offset = static_cast<uint16_t>((y << 5) + ((x >> 3) & 31));
            // Slot 7 is the leftmost pixel, so the slot number is also the bit position inside a
            // plane byte.
            const unsigned slot = 7 - (x & 7);
            SuperFxPixelCache* pc0 = &fx->pixel_cache[0];
            SuperFxPixelCache* pc1 = &fx->pixel_cache[1];
            if (offset == pc0->offset) {
                pc0->colour[slot] = colour;
                pc0->mask |= static_cast<uint8_t>(1u << slot);
                // A complete row moves to the second entry. Whatever waits there must be flushed
                // first or the copy would overwrite its pixels.
                if (pc0->mask == 0xFF) {
                    if (pc1->mask) superfx_flush_pixel_cache(fx, 1);
                    *pc1 = *pc0;
                    pc0->mask = 0;
                }
            } else {
                // The plot moved to another row, so the older entry goes to RAM, the current one
                // takes its place and a new one starts with this single pixel. Copying an entry
                // with an empty mask costs nothing later, since empty entries are not flushed.
                if (pc1->mask) superfx_flush_pixel_cache(fx, 1);
                *pc1 = *pc0;
                pc0->offset = offset;
                pc0->mask = static_cast<uint8_t>(1u << slot);
                pc0->colour[slot] = colour;
            }
        }
    }
    fx->r[1].value++;
    fx->r[1].modified = 1;
}

// Returns the colour at (R1, R2). The widescreen path reads the wide buffer without charging
// clocks and gives 0 outside it; the normal path charges one bus access per plane.
static uint8_t read_pixel(SuperFx* fx) {
    const uint16_t y = fx->r[2].value & 0xFF;
    if (widescreen_instance(fx)) {
        const uint16_t x = fx->r[1].value;
        if (x >= fx->wide_width || y >= fx->wide_lines || !fx->host.wide_back_colour) return 0;
        return fx->host.wide_back_colour[static_cast<uint32_t>(y) * fx->wide_width + x];
    }
    // RAM must hold all plotted pixels before it is read. Entry 1 is the older, so it goes first;
    // if both cover the same row, the newer pixels then win.
    if (fx->pixel_cache[1].mask) superfx_flush_pixel_cache(fx, 1);
    if (fx->pixel_cache[0].mask) superfx_flush_pixel_cache(fx, 0);
    const uint16_t x = fx->r[1].value & 0xFF;
    const uint32_t row = char_row_address(fx, x, y);
    const unsigned depth = screen_bpp(fx);
    uint8_t result = 0;
    for (unsigned p = 0; p < depth; p++) {
        superfx_tick(fx, bus_clocks(fx));
        const uint8_t b = bus_read(fx, plane_address(row, p));
        result |= static_cast<uint8_t>(((b >> (7 - (x & 7))) & 1) << p);
    }
    return result;
}

// ---- instructions ---------------------------------------------------------------------------

static inline void set_reg(SuperFx* fx, unsigned n, uint16_t value) {
    fx->r[n].value = value;
    fx->r[n].modified = 1;
}

static inline void set_flag(SuperFx* fx, uint16_t bit, bool on) {
    fx->sfr = on ? (fx->sfr | bit) : (fx->sfr & ~bit);
}

static inline void set_sz(SuperFx* fx, uint16_t result) {
    set_flag(fx, SFR_S, result & 0x8000);
    set_flag(fx, SFR_Z, result == 0);
}

// POR bit 2 takes priority over bit 3. With COLR 0x50 and value 0xA7, bit 2 gives 0x5A, bit 3
// alone gives 0x57, and neither gives 0xA7.
static inline uint8_t colour_rule(const SuperFx* fx, uint8_t value) {
    if (fx->por & 0x04) return static_cast<uint8_t>((fx->colr & 0xF0) | (value >> 4));
    if (fx->por & 0x08) return static_cast<uint8_t>((fx->colr & 0xF0) | (value & 0x0F));
    return value;
}

// Immediate bytes come through the pipeline like opcodes.
static uint8_t fetch_immediate(SuperFx* fx) {
    // During an instruction the pipeline holds the byte at R15, which is the operand. R15 is
    // stepped directly, not through set_reg, because a set modified flag would be taken for a
    // jump.
    const uint8_t value = fx->pipeline;
    fx->r[15].value++;
    fx->pipeline = superfx_fetch(fx, fx->r[15].value);
    return value;
}

static bool branch_taken(const SuperFx* fx, uint8_t op) {
    // Converting to bool turns differently placed flag bits into plain 0 or 1, so that s and ov
    // can be compared with each other.
    const bool z = fx->sfr & SFR_Z, cy = fx->sfr & SFR_CY, s = fx->sfr & SFR_S, ov = fx->sfr & SFR_OV;
    switch (op) {
        case 0x05: return true;     // BRA
        case 0x06: return s == ov;  // BGE
        case 0x07: return s != ov;  // BLT
        case 0x08: return !z;       // BNE
        case 0x09: return z;        // BEQ
        case 0x0A: return !s;       // BPL
        case 0x0B: return s;        // BMI
        case 0x0C: return !cy;      // BCC
        case 0x0D: return cy;       // BCS
        case 0x0E: return !ov;      // BVC
        default: return ov;         // BVS
    }
}

// Ends the program. superfx_job_stop is called before GO and the prefix bits are cleared. The
// interrupt is raised unless CFGR bit 7 masks it, and it stays up until the CPU reads the high
// byte of SFR.
static void stop(SuperFx* fx) {
    superfx_job_stop(fx);
    if (!(fx->cfgr & 0x80)) {
        fx->sfr |= SFR_IRQ;
        fx->irq_line = 1;
    }
    // A NOP in the pipeline means the next job begins with a harmless opcode while its first real
    // byte is fetched.
    fx->pipeline = 0x01;
    fx->fetch_address = SUPERFX_FETCH_NONE;
    fx->sfr &= ~(SFR_GO | SFR_ALT1 | SFR_ALT2 | SFR_B);
}

// Columns left empty by the hardware follow the ALT1 bit alone: ALT2 acts as no prefix and ALT3
// as ALT1, as the LMS and LM rows show.
// Returns true for the prefixes and branches, which keep the prefix state.
static bool execute_op(SuperFx* fx, uint8_t op) {
    // 0 means no prefix, 1 ALT1, 2 ALT2 and 3 both.
    const unsigned alt = (fx->sfr >> 8) & 3;
    const unsigned n = op & 15;
    // The source is copied before any operand fetch or register write, so a source of R15 reads as
    // the address just after the opcode.
    const uint16_t rs = fx->r[fx->sreg].value;
    const unsigned rd = fx->dreg;
    switch (op >> 4) {
        case 0x0:
            switch (op) {
                case 0x00: stop(fx); return false;  // STOP
                case 0x01: return false;            // NOP
                case 0x02: {                        // CACHE
                    const uint16_t base = fx->r[15].value & 0xFFF0;
                    // Running CACHE again in the same 16-byte block keeps the lines already
                    // loaded, so a loop that contains it does not refill the cache on each pass.
                    if (fx->cbr != base) {
                        fx->cbr = base;
                        invalidate_cache(fx);
                    }
                    return false;
                }
                case 0x03: {  // LSR
                    const uint16_t v = rs >> 1;
                    set_flag(fx, SFR_CY, rs & 1);
                    set_sz(fx, v);
                    set_reg(fx, rd, v);
                    return false;
                }
                case 0x04: {  // ROL
                    // The old carry is shifted in at the bottom, so v has to be computed before
                    // the next line replaces the flag.
                    const uint16_t v = static_cast<uint16_t>(rs << 1 | ((fx->sfr & SFR_CY) ? 1 : 0));
                    set_flag(fx, SFR_CY, rs & 0x8000);
                    set_sz(fx, v);
                    set_reg(fx, rd, v);
                    return false;
                }
                default: {  // BRA ... BVS: the byte after the displacement runs before the target
                    const int8_t disp = static_cast<int8_t>(fetch_immediate(fx));
                    // The displacement counts from the byte after it. For a branch at $8000, R15
                    // is $8002 here, so a displacement of -2 leads back to $8000.
                    if (branch_taken(fx, op)) set_reg(fx, 15, static_cast<uint16_t>(fx->r[15].value + disp));
                    return true;
                }
            }
        case 0x1:  // TO / MOVE
            // After WITH the B flag is set and this opcode copies the source register to Rn
            // without touching the flags. Without B it just selects the destination for the next
            // instruction.
            if (fx->sfr & SFR_B) {
                set_reg(fx, n, rs);
                return false;
            }
            fx->dreg = static_cast<uint8_t>(n);
            return true;
        case 0x2:  // WITH
            // Selects Rn as both source and destination, and sets B so that a following TO or FROM
            // acts as a move. WITH R3 then TO R5 copies R3 into R5.
            fx->sfr |= SFR_B;
            fx->sreg = fx->dreg = static_cast<uint8_t>(n);
            return true;
        case 0x3:
            if (n <= 0xB) {  // STW / STB (Rn)
                // The address is kept in ram_addr so that a later SBK can store back to the same
                // place.
                fx->ram_addr = fx->r[n].value;
                if (alt & 1) {
                    ram_store_byte(fx, fx->ram_addr, static_cast<uint8_t>(rs));
                } else {
                    ram_store_word(fx, fx->ram_addr, rs);
                }
                return false;
            }
            if (n == 0xC) {  // LOOP
                // A count of 3 in R12 runs the loop body three times. A count of 0 wraps to $FFFF
                // and gives 65536 passes.
                const uint16_t v = static_cast<uint16_t>(fx->r[12].value - 1);
                set_reg(fx, 12, v);
                set_sz(fx, v);
                if (v) set_reg(fx, 15, fx->r[13].value);
                return false;
            }
            // The bits accumulate, so ALT1 followed by ALT2 acts as ALT3. Clearing B cancels the
            // move meaning that an earlier WITH set up.
            if (n == 0xD) fx->sfr = static_cast<uint16_t>((fx->sfr | SFR_ALT1) & ~SFR_B);
            if (n == 0xE) fx->sfr = static_cast<uint16_t>((fx->sfr | SFR_ALT2) & ~SFR_B);
            if (n == 0xF) fx->sfr = static_cast<uint16_t>((fx->sfr | SFR_ALT1 | SFR_ALT2) & ~SFR_B);
            return true;
        case 0x4:
            if (n <= 0xB) {  // LDW / LDB (Rn)
                fx->ram_addr = fx->r[n].value;
                set_reg(fx, rd,
                        (alt & 1) ? ram_load_byte(fx, fx->ram_addr) : ram_load_word(fx, fx->ram_addr));
                return false;
            }
            switch (n) {
                case 0xC:
                    if (alt & 1) {  // RPIX
                        const uint8_t v = read_pixel(fx);
                        set_reg(fx, rd, v);
                        set_flag(fx, SFR_S, false);
                        set_flag(fx, SFR_Z, v == 0);
                    } else {  // PLOT
                        plot(fx);
                    }
                    return false;
                case 0xD: {  // SWAP
                    const uint16_t v = static_cast<uint16_t>(rs << 8 | rs >> 8);
                    set_sz(fx, v);
                    set_reg(fx, rd, v);
                    return false;
                }
                case 0xE:
                    if (alt & 1) {  // CMODE
                        fx->por = rs & 0x1F;
                    } else {  // COLOR
                        fx->colr = colour_rule(fx, static_cast<uint8_t>(rs));
                    }
                    return false;
                default: {  // NOT
                    const uint16_t v = static_cast<uint16_t>(~rs);
                    set_sz(fx, v);
                    set_reg(fx, rd, v);
                    return false;
                }
            }
        case 0x5: {  // ADD / ADC / ADD #n / ADC #n
            // ALT2 swaps the register for the constant n, and ALT1 adds the carry; with both, the
            // carry is added to the constant form.
            const uint16_t operand = (alt & 2) ? static_cast<uint16_t>(n) : fx->r[n].value;
            const uint32_t carry = ((alt & 1) && (fx->sfr & SFR_CY)) ? 1 : 0;
            const uint32_t sum = static_cast<uint32_t>(rs) + operand + carry;
            const uint16_t v = static_cast<uint16_t>(sum);
            set_flag(fx, SFR_CY, sum > 0xFFFF);
            // Overflow means both inputs share a sign that the result lacks: 0x7FFF + 1 gives
            // 0x8000 with OV set and CY clear.
            set_flag(fx, SFR_OV, (~(rs ^ operand) & (operand ^ v)) & 0x8000);
            set_sz(fx, v);
            set_reg(fx, rd, v);
            return false;
        }
        case 0x6: {  // SUB / SBC / SUB #n / CMP
            // ALT3 is the compare, which uses the register, so the constant form needs exactly
            // ALT2 and not just its bit.
            const uint16_t operand = (alt == 2) ? static_cast<uint16_t>(n) : fx->r[n].value;
            const int32_t borrow = (alt == 1 && !(fx->sfr & SFR_CY)) ? 1 : 0;
            const int32_t diff = static_cast<int32_t>(rs) - operand - borrow;
            const uint16_t v = static_cast<uint16_t>(diff);
            // CY means that no borrow occurred. For 3 - 5 the difference is -2, the result 0xFFFE,
            // and CY is clear.
            set_flag(fx, SFR_CY, diff >= 0);
            set_flag(fx, SFR_OV, ((rs ^ v) & (rs ^ operand)) & 0x8000);
            set_sz(fx, v);
            if (alt != 3) set_reg(fx, rd, v);
            return false;
        }
        case 0x7: {
            if (n == 0) {  // MERGE
                const uint16_t v = static_cast<uint16_t>((fx->r[7].value & 0xFF00) | (fx->r[8].value >> 8));
                // The flags test the top bits of both bytes at once, and Z is set when such bits
                // are present, not when the result is zero. R7 0x1234 and R8 0x8056 merge to
                // 0x1280, which sets all four flags.
                set_flag(fx, SFR_S, v & 0x8080);
                set_flag(fx, SFR_OV, v & 0xC0C0);
                set_flag(fx, SFR_CY, v & 0xE0E0);
                set_flag(fx, SFR_Z, v & 0xF0F0);
                set_reg(fx, rd, v);
                return false;
            }
            // AND / BIC / AND #n / BIC #n
            const uint16_t operand = (alt & 2) ? static_cast<uint16_t>(n) : fx->r[n].value;
            const uint16_t v = (alt & 1) ? (rs & ~operand) : (rs & operand);
            set_sz(fx, v);
            set_reg(fx, rd, v);
            return false;
        }
        case 0x8: {  // MULT / UMULT / MULT #n / UMULT #n
            const uint16_t operand = (alt & 2) ? static_cast<uint16_t>(n) : fx->r[n].value;
            uint16_t v;
            // The product uses the low bytes only. 0xFF times 2 is 0x01FE unsigned, but 0xFFFE
            // signed, since 0xFF then counts as -1.
            if (alt & 1) {
                v = static_cast<uint16_t>((rs & 0xFF) * (operand & 0xFF));
            } else {
                v = static_cast<uint16_t>(static_cast<int8_t>(rs) * static_cast<int8_t>(operand));
            }
            set_sz(fx, v);
            set_reg(fx, rd, v);
            // CFGR bit 5 selects the fast multiplier, which adds no clocks beyond the opcode
            // fetch.
            if (!(fx->cfgr & 0x20)) superfx_tick(fx, fx->clsr ? 1 : 2);
            return false;
        }
        case 0x9:
            switch (n) {
                case 0x0:  // SBK
                    ram_store_word(fx, fx->ram_addr, rs);
                    return false;
                case 0x1:
                case 0x2:
                case 0x3:
                case 0x4:  // LINK #n
                    // R15 is already one past this opcode. LINK #4 at $8000 puts $8005 in R11, the
                    // address after a three-byte IWT R15 and its one-byte delay slot.
                    set_reg(fx, 11, static_cast<uint16_t>(fx->r[15].value + n));
                    return false;
                case 0x5: {  // SEX
                    const uint16_t v = static_cast<uint16_t>(static_cast<int8_t>(rs));
                    set_sz(fx, v);
                    set_reg(fx, rd, v);
                    return false;
                }
                case 0x6: {  // ASR / DIV2
                    uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(rs) >> 1);
                    // An arithmetic shift leaves -1 at -1 forever; DIV2 makes it 0. Other odd
                    // negative values still round down, so -3 becomes -2.
                    if ((alt & 1) && rs == 0xFFFF) v = 0;
                    set_flag(fx, SFR_CY, rs & 1);
                    set_sz(fx, v);
                    set_reg(fx, rd, v);
                    return false;
                }
                case 0x7: {  // ROR
                    // As in ROL, the old carry must be used before it is replaced; here it enters
                    // at bit 15.
                    const uint16_t v = static_cast<uint16_t>(((fx->sfr & SFR_CY) ? 0x8000 : 0) | rs >> 1);
                    set_flag(fx, SFR_CY, rs & 1);
                    set_sz(fx, v);
                    set_reg(fx, rd, v);
                    return false;
                }
                case 0xE: {  // LOB
                    const uint16_t v = rs & 0xFF;
                    set_flag(fx, SFR_S, v & 0x80);
                    set_flag(fx, SFR_Z, v == 0);
                    set_reg(fx, rd, v);
                    return false;
                }
                case 0xF: {  // FMULT / LMULT
                    const int32_t product = static_cast<int16_t>(rs) * static_cast<int16_t>(fx->r[6].value);
                    const uint16_t high = static_cast<uint16_t>(static_cast<uint32_t>(product) >> 16);
                    // R4 is written before the destination, so if the destination is R4 itself,
                    // the high half is what remains.
                    if (alt & 1) set_reg(fx, 4, static_cast<uint16_t>(product));
                    set_reg(fx, rd, high);
                    // CY is bit 15 of the product, the highest bit lost from the result. Z looks
                    // at the high half alone, so a product of 0x1234 sets it.
                    set_flag(fx, SFR_CY, product & 0x8000);
                    set_flag(fx, SFR_S, product < 0);
                    set_flag(fx, SFR_Z, high == 0);
                    uint32_t clocks = (fx->cfgr & 0x20) ? 3 : 7;
                    if (!fx->clsr) clocks *= 2;
                    superfx_tick(fx, clocks);
                    return false;
                }
                default:            // $98-$9D: R8-R13
                    if (alt & 1) {  // LJMP
                        // The cached lines carry no bank number, so changing pbr has to invalidate
                        // them. The byte already in the pipeline still comes from the old bank and
                        // runs as the delay slot.
                        fx->pbr = fx->r[n].value & 0x7F;
                        set_reg(fx, 15, rs);
                        fx->cbr = rs & 0xFFF0;
                        invalidate_cache(fx);
                    } else {  // JMP
                        set_reg(fx, 15, fx->r[n].value);
                    }
                    return false;
            }
        case 0xA: {
            const uint8_t imm = fetch_immediate(fx);
            if (alt == 2) {  // SMS (yy), Rn
                // The operand byte counts words, so the short forms reach the even addresses $0000
                // to $01FE.
                fx->ram_addr = static_cast<uint16_t>(imm << 1);
                ram_store_word(fx, fx->ram_addr, fx->r[n].value);
            } else if (alt & 1) {  // LMS Rn, (yy)
                fx->ram_addr = static_cast<uint16_t>(imm << 1);
                set_reg(fx, n, ram_load_word(fx, fx->ram_addr));
            } else {  // IBT Rn, #pp
                set_reg(fx, n, static_cast<uint16_t>(static_cast<int8_t>(imm)));
            }
            return false;
        }
        case 0xB:  // FROM / MOVES
            if (fx->sfr & SFR_B) {
                const uint16_t v = fx->r[n].value;
                set_reg(fx, rd, v);
                // MOVES, unlike MOVE, sets flags, with OV taken from bit 7 of the value.
                set_flag(fx, SFR_OV, v & 0x80);
                set_sz(fx, v);
                return false;
            }
            fx->sreg = static_cast<uint8_t>(n);
            return true;
        case 0xC: {
            if (n == 0) {  // HIB
                const uint16_t v = rs >> 8;
                set_flag(fx, SFR_S, v & 0x80);
                set_flag(fx, SFR_Z, v == 0);
                set_reg(fx, rd, v);
                return false;
            }
            // OR / XOR / OR #n / XOR #n
            const uint16_t operand = (alt & 2) ? static_cast<uint16_t>(n) : fx->r[n].value;
            const uint16_t v = (alt & 1) ? (rs ^ operand) : (rs | operand);
            set_sz(fx, v);
            set_reg(fx, rd, v);
            return false;
        }
        case 0xD:
            if (n != 0xF) {  // INC Rn
                // INC and DEC work on Rn itself and ignore the selected source and destination. On
                // R14 they also start the next ROM read through the modified flag.
                const uint16_t v = static_cast<uint16_t>(fx->r[n].value + 1);
                set_reg(fx, n, v);
                set_sz(fx, v);
                return false;
            }
            if (alt == 2) {  // RAMB
                // A pending store picks its bank when it lands, so it must finish under the old
                // rambr.
                ram_buffer_wait(fx);
                fx->rambr = rs & 1;
            } else if (alt == 3) {  // ROMB
                // A pending read likewise uses rombr on completion. Setting the bank does not
                // start a new read; that takes a write to R14.
                rom_buffer_wait(fx);
                fx->rombr = rs & 0x7F;
            } else {  // GETC
                rom_buffer_wait(fx);
                fx->colr = colour_rule(fx, fx->rom_buffer_data);
            }
            return false;
        case 0xE:
            if (n != 0xF) {  // DEC Rn
                const uint16_t v = static_cast<uint16_t>(fx->r[n].value - 1);
                set_reg(fx, n, v);
                set_sz(fx, v);
                return false;
            }
            {  // GETB / GETBH / GETBL / GETBS
                // Waits for the byte requested by the last R14 write. If no read is pending, the
                // byte already in the buffer is used again.
                rom_buffer_wait(fx);
                const uint8_t b = fx->rom_buffer_data;
                uint16_t v;
                switch (alt) {
                    // With byte 0x80 and source 0x1234, the four forms give 0x0080, 0x8034, 0x1280
                    // and 0xFF80.
                    case 0: v = b; break;
                    case 1: v = static_cast<uint16_t>(b << 8 | (rs & 0xFF)); break;
                    case 2: v = static_cast<uint16_t>((rs & 0xFF00) | b); break;
                    default: v = static_cast<uint16_t>(static_cast<int8_t>(b)); break;
                }
                set_reg(fx, rd, v);
            }
            return false;
        default: {  // $F0-$FF
            // The low byte comes first in the code, so these two fetches must stay in this order.
            const uint8_t lo = fetch_immediate(fx);
            const uint8_t hi = fetch_immediate(fx);
            const uint16_t imm = static_cast<uint16_t>(hi << 8 | lo);
            if (alt == 2) {  // SM (xxxx), Rn
                fx->ram_addr = imm;
                ram_store_word(fx, imm, fx->r[n].value);
            } else if (alt & 1) {  // LM Rn, (xxxx)
                fx->ram_addr = imm;
                set_reg(fx, n, ram_load_word(fx, imm));
            } else {  // IWT Rn, #xxxx
                set_reg(fx, n, imm);
            }
            return false;
        }
    }
}

// Runs one opcode. On entry the pipeline holds the byte at R15 - 1; the next byte is fetched
// before the opcode acts, so a jump always has one byte left to run.
void superfx_execute(SuperFx* fx) {
    const uint8_t op = fx->pipeline;
    fx->pipeline = superfx_fetch(fx, fx->r[15].value);
    // Cleared after the fetch and before the opcode, so the test at the end sees only jumps made
    // by this instruction.
    fx->r[15].modified = 0;
    // A prefix or branch keeps its state for the next opcode. Anything else ends the prefix and
    // makes R0 both source and destination again.
    if (!execute_op(fx, op)) {
        fx->sfr &= ~(SFR_ALT1 | SFR_ALT2 | SFR_B);
        fx->sreg = fx->dreg = 0;
    }
    // The read starts once the instruction is complete, so a GETB right after a write to R14 waits
    // for the new byte.
    if (fx->r[14].modified) {
        fx->r[14].modified = 0;
        superfx_start_rom_buffer(fx);
    }
    // A write of R15 leaves the byte already in the pipeline (the delay slot) to run first.
    if (!fx->r[15].modified) fx->r[15].value++;
}

// ---- life cycle -----------------------------------------------------------------------------

void superfx_init_power_on(SuperFx* fx) {
    fx->vcr = 4;
    fx->pipeline = 0x01;  // NOP
    // No plot can produce this tag, as the largest is 255 * 32 + 31 = 8191; the first plot
    // therefore always opens a new entry.
    fx->pixel_cache[0].offset = 0xFFFF;
    fx->pixel_cache[1].offset = 0xFFFF;
    fx->fetch_address = SUPERFX_FETCH_NONE;
}

// Returns null if allocation fails. The ROM and RAM pointers are kept, not copied, so both buffers
// must outlive the chip.
SuperFx* superfx_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
    SuperFx* fx = static_cast<SuperFx*>(std::calloc(1, sizeof(SuperFx)));
    if (!fx) return nullptr;
    // A missing buffer reads 0 and swallows writes rather than being indexed.
    if (rom && rom_size) {
        fx->host.rom = rom;
        fx->host.rom_size = rom_size;
        // Used as a wrap-around mask, which reaches the full buffer just for power-of-two sizes.
        fx->host.rom_mask = rom_size - 1;
    }
    if (ram && ram_size) {
        fx->host.ram = ram;
        fx->host.ram_size = ram_size;
        fx->host.ram_mask = ram_size - 1;
    }
    superfx_init_power_on(fx);
    return fx;
}

void superfx_destroy(SuperFx* fx) {
    if (!fx) return;
    superfx_free_extras(fx);
    std::free(fx);
}

// Clears all members placed before host, so the attached memory and host settings survive. A new
// member that should be cleared by a reset has to be declared ahead of host.
void superfx_reset(SuperFx* fx) {
    if (!fx) return;
    std::memset(fx, 0, offsetof(SuperFx, host));
    if (fx->host.replay) {
        fx->host.replay->armed = 0;
        fx->host.replay->pending = 0;
    }
    superfx_init_power_on(fx);
}

// ---- snapshot -------------------------------------------------------------------------------

static void stream_pad(SnapshotStream* s, uint32_t count) {
    // Filler is written as zeros when saving and lands in this scratch array when loading. The
    // count must not exceed its 8 bytes.
    uint8_t zero[8] = {};
    snapshot_stream_bytes(s, zero, count);
}

// Serves both saving and loading, so the order, widths and filler here are the saved format
// itself; changing any of them breaks existing snapshots.
static void transfer_block(SuperFx* fx, SnapshotStream* s) {
    for (SuperFxReg& reg : fx->r) {
        snapshot_stream_u16(s, &reg.value);
        snapshot_stream_bool(s, &reg.modified);
        stream_pad(s, 1);
    }
    snapshot_stream_u16(s, &fx->sfr);
    snapshot_stream_u8(s, &fx->pbr);
    snapshot_stream_u8(s, &fx->rombr);
    snapshot_stream_u8(s, &fx->rambr);
    stream_pad(s, 1);
    snapshot_stream_u16(s, &fx->cbr);
    snapshot_stream_u8(s, &fx->scbr);
    snapshot_stream_u8(s, &fx->scmr);
    snapshot_stream_u8(s, &fx->colr);
    snapshot_stream_u8(s, &fx->por);
    snapshot_stream_u8(s, &fx->bramr);
    snapshot_stream_u8(s, &fx->vcr);
    snapshot_stream_u8(s, &fx->cfgr);
    snapshot_stream_u8(s, &fx->clsr);
    snapshot_stream_u8(s, &fx->pipeline);
    stream_pad(s, 1);
    snapshot_stream_u16(s, &fx->ram_addr);
    snapshot_stream_u8(s, &fx->sreg);
    snapshot_stream_u8(s, &fx->dreg);
    stream_pad(s, 2);
    snapshot_stream_u32(s, &fx->rom_buffer_countdown);
    snapshot_stream_u8(s, &fx->rom_buffer_data);
    stream_pad(s, 3);
    snapshot_stream_u32(s, &fx->ram_buffer_countdown);
    snapshot_stream_u16(s, &fx->ram_buffer_addr);
    snapshot_stream_u8(s, &fx->ram_buffer_data);
    snapshot_stream_bytes(s, fx->cache, sizeof fx->cache);
    for (uint8_t& valid : fx->cache_valid) snapshot_stream_bool(s, &valid);
    stream_pad(s, 1);
    for (SuperFxPixelCache& pc : fx->pixel_cache) {
        snapshot_stream_u16(s, &pc.offset);
        snapshot_stream_u8(s, &pc.mask);
        snapshot_stream_bytes(s, pc.colour, sizeof pc.colour);
        stream_pad(s, 1);
    }
    snapshot_stream_u64(s, &fx->last_sync_time);
    snapshot_stream_i64(s, &fx->cycle_budget);
    snapshot_stream_bool(s, &fx->irq_line);
    stream_pad(s, 7);
}

// A loaded block is outside input: everything used as an index, a bank or a wait is brought back
// to the values the chip itself can produce.
static void sanitize_block(SuperFx* fx) {
    fx->pbr &= 0x7F;
    fx->rombr &= 0x7F;
    fx->rambr &= 1;
    fx->cbr &= 0xFFF0;
    fx->scmr &= 0x3F;
    fx->cfgr &= 0xA0;
    fx->clsr &= 1;
    fx->bramr &= 1;
    // Both select an entry of the 16 registers without a further check in execute_op.
    fx->sreg &= 15;
    fx->dreg &= 15;
    // The buffers never wait longer than one bus access.
    if (fx->rom_buffer_countdown > 6) fx->rom_buffer_countdown = 6;
    if (fx->ram_buffer_countdown > 6) fx->ram_buffer_countdown = 6;
}

void superfx_saveload(SuperFx* fx, SnapshotStream* stream) {
    if (!fx || !stream) return;
    if (snapshot_stream_saving(stream)) {
        transfer_block(fx, stream);
        return;
    }
    // Staged, so a short or failed stream leaves the chip as it was.
    SuperFx staged;
    // Starting from a full copy means that bytes the stream does not supply compare equal below.
    std::memcpy(&staged, fx, sizeof staged);
    transfer_block(&staged, stream);
    if (snapshot_stream_failed(stream)) return;
    sanitize_block(&staged);
    // Covers only the contiguous state block, so a load never replaces the host pointers.
    const bool changed = std::memcmp(&fx->r, &staged.r, SUPERFX_BLOCK_SIZE) != 0;
    std::memcpy(&fx->r, &staged.r, SUPERFX_BLOCK_SIZE);
    if (changed) {
        // The pipeline holds the byte before R15, so with R15 at $8001 the pending opcode came
        // from $8000. An unchanged block keeps its current fetch address and redirect.
        const uint16_t pipeline_pc = static_cast<uint16_t>(fx->r[15].value - 1);
        fx->fetch_address =
            (fx->sfr & SFR_GO) ? (static_cast<uint32_t>(fx->pbr) << 16 | pipeline_pc) : SUPERFX_FETCH_NONE;
        fx->redirect = 0;
    }
}

// ---- the main CPU's side ----------------------------------------------------------------

uint8_t superfx_cpu_read_io(SuperFx* fx, uint16_t addr) {
    if (!fx) return 0;
    const uint16_t n = addr & 0x3FF;
    // Registers appear low byte first: offset 0x1E is the low byte of R15 and 0x1F the high byte.
    if (n < 0x20) return static_cast<uint8_t>(fx->r[n >> 1].value >> ((n & 1) * 8));
    if (n >= 0x100 && n < 0x300) return fx->cache[(n - 0x100 + fx->cbr) & 0x1FF];
    switch (n) {
        case 0x030: return static_cast<uint8_t>(fx->sfr);  // SFR low
        case 0x031: {                                      // SFR high; reading acknowledges the IRQ
            // Copied before the flag is cleared, so the CPU still sees the interrupt that it
            // acknowledges.
            const uint8_t v = static_cast<uint8_t>(fx->sfr >> 8);
            fx->sfr &= ~SFR_IRQ;
            fx->irq_line = 0;
            return v;
        }
        case 0x034: return fx->pbr;                             // PBR
        case 0x036: return fx->rombr;                           // ROMBR
        case 0x03B: return fx->vcr;                             // VCR
        case 0x03C: return fx->rambr;                           // RAMBR
        case 0x03E: return static_cast<uint8_t>(fx->cbr);       // CBR low
        case 0x03F: return static_cast<uint8_t>(fx->cbr >> 8);  // CBR high
        default: return 0;  // BRAMR, CFGR, SCBR, CLSR, SCMR are write-only
    }
}

void superfx_cpu_write_io(SuperFx* fx, uint16_t addr, uint8_t value) {
    if (!fx) return;
    const uint16_t n = addr & 0x3FF;
    if (n < 0x20) {
        SuperFxReg& reg = fx->r[n >> 1];
        reg.value = (n & 1) ? static_cast<uint16_t>((reg.value & 0x00FF) | value << 8)
                            : static_cast<uint16_t>((reg.value & 0xFF00) | value);
        reg.modified = 1;
        // Writing either byte of R14 starts a ROM read, just as a write by the GSU program does.
        if ((n >> 1) == 14) superfx_start_rom_buffer(fx);
        // The high byte of R15 starts the job, so the CPU has to write the low byte first.
        if (n == 0x1F) superfx_job_start(fx);
        return;
    }
    if (n >= 0x100 && n < 0x300) {
        const unsigned index = (n - 0x100 + fx->cbr) & 0x1FF;
        fx->cache[index] = value;
        // A line becomes valid when its last byte is written.
        if ((index & 15) == 15) fx->cache_valid[index >> 4] = 1;
        return;
    }
    switch (n) {
        case 0x030: {  // SFR low
            const bool was_running = fx->sfr & SFR_GO;
            fx->sfr = static_cast<uint16_t>((fx->sfr & 0xFF00) | value);
            // Dropping GO while the chip runs aborts the program and resets the cache window.
            // Writing SFR while it is already stopped leaves the cache alone.
            if (was_running && !(value & SFR_GO)) {
                fx->cbr = 0;
                invalidate_cache(fx);
            }
            break;
        }
        case 0x031: fx->sfr = static_cast<uint16_t>((fx->sfr & 0x00FF) | value << 8); break;  // SFR high
        case 0x033: fx->bramr = value & 1; break;                                             // BRAMR
        case 0x034:                                                                           // PBR
            fx->pbr = value & 0x7F;
            // Cached lines do not record their bank, so they would otherwise be run as code of the
            // new one.
            invalidate_cache(fx);
            break;
        case 0x037: fx->cfgr = value & 0xA0; break;  // CFGR
        case 0x038: fx->scbr = value; break;         // SCBR
        case 0x039: fx->clsr = value & 1; break;     // CLSR
        case 0x03A: fx->scmr = value & 0x3F; break;  // SCMR
        default: break;                              // ROMBR, VCR, RAMBR, CBR are read-only
    }
}

uint8_t superfx_cpu_read_rom(SuperFx* fx, uint32_t offset, uint8_t) {
    if (!fx) return 0;
    // The substitute applies while GO is set and SCMR bit 4 gives the ROM to the GSU. A vector
    // read at offsets 0xA and 0xB then yields 0x08 and 0x01, so $0108.
    if ((fx->sfr & SFR_GO) && (fx->scmr & 0x10)) return ROM_WHILE_GSU_RUNS[offset & 15];
    return fx->host.rom ? fx->host.rom[offset & fx->host.rom_mask] : 0;
}

uint8_t superfx_cpu_read_ram(SuperFx* fx, uint32_t offset, uint8_t open_bus) {
    if (!fx) return 0;
    // SCMR bit 3 gives the RAM to the GSU; while it runs, the CPU reads back the bus value passed
    // in by the caller.
    if ((fx->sfr & SFR_GO) && (fx->scmr & 0x08)) return open_bus;
    return fx->host.ram ? fx->host.ram[offset & fx->host.ram_mask] : 0;
}

void superfx_cpu_write_ram(SuperFx* fx, uint32_t offset, uint8_t value) {
    if (fx && fx->host.ram) fx->host.ram[offset & fx->host.ram_mask] = value;
}
