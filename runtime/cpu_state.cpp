/*
 * Gives compiled 65816 code a memory bus and a way to reach routines by run-time address. An
 * access is decoded by bank and address into work RAM, I/O registers, cartridge hardware, SRAM or
 * ROM, and leaves the last byte moved in open_bus, which later reads can fall back on. The paced
 * accessors charge clocks, then call the plain ones. Dispatch searches a sorted table, picks the
 * entry for the current register widths, checks code in work RAM against a digest and, except in
 * the paired form, hands a miss to the interpreter. Stores also feed an optional log configured
 * from environment variables.
 */
#include "runtime/cpu_state.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/interp816.h"
#include "core/rtl_services.h"
#include "hw/cart/cart.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "runtime/common_cpu_info.h"
#include "runtime/common_rtl.h"
#include "runtime/interp_bridge.h"
#include "runtime/vantrel_hw.h"

CpuState g_cpu;
uint8_t g_ram[SNES_WRAM_SIZE + CPU_WRAM_GUARD_BYTES];
uint8_t* g_sram = nullptr;
int g_sram_size = 0;
int snes_frame_counter = 0;

// A build without generated code. The generated code's own definitions replace these.
extern "C" {
// A const object has internal linkage in C++ by default, even inside this block; the explicit
// extern makes the symbol visible to the linker, so that a strong definition can replace the weak
// one.
__attribute__((weak)) extern const CpuDispatchEntry g_dispatch_table[1] = {};
__attribute__((weak)) extern const uint32_t g_dispatch_table_count = 0;
// The row's pc lies above the 24-bit range, so no masked target can match it.
__attribute__((weak)) extern const CpuDispatchGuard g_ram_routine_guards[1] = {{0xFFFFFFFFu, 0, 0}};
__attribute__((weak)) extern const uint32_t g_ram_routine_guard_count = 1;
}

static constexpr uint32_t FNV_OFFSET_BASIS = 0x811C9DC5u;
static constexpr uint32_t FNV_PRIME = 16777619u;
static constexpr int GUARD_REPORT_ROWS = 32;

// Program selection: false uses the build's own tables.
static bool s_program_selected = false;
// A null table while s_program_selected is true means a fully interpreted program: find_row then
// returns null for every target.
static const CpuDispatchEntry* s_dispatch = nullptr;
static uint32_t s_dispatch_count = 0;
static const CpuDispatchGuard* s_guards = nullptr;
static uint32_t s_guard_count = 0;

// Counted where a target is run or given up. Mere queries such as cpu_dispatch_has_entry leave
// both totals alone.
static uint64_t s_dispatch_hits = 0;
static uint64_t s_dispatch_misses = 0;

struct GuardReportRow {
    uint32_t pc;
    uint64_t count;
};
static GuardReportRow s_guard_reports[GUARD_REPORT_ROWS];
static int s_guard_report_rows = 0;

static CpuStageWindowStoreHook s_stage_window_hook = nullptr;
static CpuRecentInsnDumpHook s_recent_insn_dump_hook = nullptr;

// Null until there is a machine with a cartridge. The bus functions accept that and skip the
// cartridge steps.
static Cart* machine_cart() {
    return g_snes ? g_snes->cart : nullptr;
}

void cpu_state_init(CpuState* state, uint8_t* ram) {
    std::memset(state, 0, sizeof *state);
    state->sp = 0x01FF;
    // The packed byte has to agree with the separate flag fields below: 0x34 is 0x20 (M), 0x10 (X)
    // and 0x04 (I). The RAM pointer is borrowed, not copied, so the buffer must outlive the state.
    state->p = 0x34;
    state->mf = 1;
    state->xf = 1;
    state->e = 1;
    state->i = 1;
    state->ram = ram;
}

void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook fn) {
    s_stage_window_hook = fn;
}

void cpu_set_recent_insn_dump_hook(CpuRecentInsnDumpHook fn) {
    s_recent_insn_dump_hook = fn;
}

void cpu_dbg_funcname(void) {}

// ---- write log ---------------------------------------------------------------------------------

static bool s_wlog_configured = false;
static FILE* s_wlog_file = nullptr;
static int s_wlog_max_calls = 3;
static int s_wlog_logged = 0;  // scopes that wrote something
static bool s_wlog_active = false;
static bool s_wlog_header_done = false;
static int s_wlog_scope_number = 0;
static char s_wlog_tag[80];
static uint16_t s_wlog_a, s_wlog_x, s_wlog_y;
static uint8_t s_wlog_m, s_wlog_xf, s_wlog_db, s_wlog_pb;

static bool s_watch_configured = false;
static FILE* s_watch_file = nullptr;
static uint32_t s_watch_lo = 0, s_watch_hi = 0;
static uint64_t s_watch_cap = 2000000;
static uint64_t s_watch_seen = 0;
static bool s_watch_state = false;
static bool s_halt_on = false;
static uint32_t s_halt_offset = 0;
static uint32_t s_halt_min = 0;

static void wlog_configure() {
    if (s_wlog_configured) return;
    // Set before anything can fail, so the environment is read once. Without a path, or when the
    // file cannot be opened, s_wlog_file stays null and scopes stay off for the rest of the run.
    s_wlog_configured = true;
    const char* path = platform_env_get("PELLORY_WLOG");
    if (!path || !path[0]) return;
    const char* cap = platform_env_get("PELLORY_WLOG_MAXCALLS");
    if (cap && cap[0]) s_wlog_max_calls = std::atoi(cap);
    s_wlog_file = std::fopen(path, "w");
}

static void watch_configure() {
    if (s_watch_configured) return;
    s_watch_configured = true;
    const char* spec = platform_env_get("PELLORY_WLOG_ADDR");
    if (!spec || !spec[0]) return;
    unsigned lo = 0, hi = 0;
    char path[512];
    // The form is low:high:path with hexadecimal bounds, for example 1E00:1EFF:out.txt. The path
    // takes the rest of the line, so it may itself contain colons, and the 511 limit leaves room
    // for the terminator.
    if (std::sscanf(spec, "%x:%x:%511[^\n]", &lo, &hi, path) != 3) return;
    s_watch_file = std::fopen(path, "w");
    if (!s_watch_file) return;
    // Unbuffered, so each piece is handed to the system as it is written and the log keeps its
    // last lines if the process dies.
    std::setvbuf(s_watch_file, nullptr, _IONBF, 0);
    s_watch_lo = lo & 0xFFFF;
    s_watch_hi = hi & 0xFFFF;
    const char* cap = platform_env_get("PELLORY_WLOG_ADDR_CAP");
    // Base 0 accepts decimal as well as 0x-prefixed hexadecimal.
    if (cap && cap[0]) s_watch_cap = std::strtoull(cap, nullptr, 0);
    s_watch_state = platform_env_is_set("PELLORY_WLOG_STATE");
    const char* halt = platform_env_get("PELLORY_WLOG_ADDR_HALT");
    unsigned halt_addr = 0, halt_min = 0;
    if (halt && std::sscanf(halt, "%x:%x", &halt_addr, &halt_min) == 2) {
        s_halt_on = true;
        // Reduces a full address to a work-RAM offset: 7E1234 becomes 0x01234 and 7F1234 becomes
        // 0x11234. This works because the RAM size is a power of two.
        s_halt_offset = halt_addr & (SNES_WRAM_SIZE - 1);
        s_halt_min = halt_min;
    }
}

// Tells whether wlog_scope_enter would arm a scope now: the log is open and the quota of scopes
// that wrote something is not used up.
bool wlog_scope_available(void) {
    wlog_configure();
    return s_wlog_file && s_wlog_logged < s_wlog_max_calls;
}

void wlog_scope_enter(const char* tag) {
    wlog_configure();
    if (!s_wlog_file) return;
    if (s_wlog_logged >= s_wlog_max_calls) {
        s_wlog_active = false;
        return;
    }
    // The entry registers are only remembered here. wlog_scope_note prints them at the first
    // store, so a scope that stores nothing leaves no text and costs no quota. There is one set of
    // these variables, so scopes do not nest: an inner enter replaces the outer one, and the first
    // exit closes it.
    s_wlog_a = g_cpu.a;
    s_wlog_x = g_cpu.x;
    s_wlog_y = g_cpu.y;
    s_wlog_m = g_cpu.mf;
    s_wlog_xf = g_cpu.xf;
    s_wlog_db = g_cpu.db;
    s_wlog_pb = g_cpu.pb;
    // The tag is copied and cut to 79 characters, so the caller's string need not outlive this
    // call.
    std::snprintf(s_wlog_tag, sizeof s_wlog_tag, "%s", tag ? tag : "");
    s_wlog_active = true;
    s_wlog_header_done = false;
}

void wlog_scope_exit(void) {
    if (!s_wlog_active) return;
    s_wlog_active = false;
    // No header means no store was logged, so there is no CALL line to pair with an EXIT line and
    // the scope is not counted.
    if (!s_wlog_header_done) return;
    std::fprintf(s_wlog_file, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", s_wlog_scope_number,
                 g_cpu.a, g_cpu.x, g_cpu.y, g_cpu.mf, g_cpu.xf, g_cpu.db);
    std::fflush(s_wlog_file);
    s_wlog_logged++;
}

static void wlog_scope_note(uint8_t bank, uint16_t addr, uint16_t value, int width) {
    if (!s_wlog_active) return;
    if (!s_wlog_header_done) {
        s_wlog_header_done = true;
        s_wlog_scope_number = s_wlog_logged;
        std::fprintf(s_wlog_file, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n",
                     s_wlog_scope_number, s_wlog_tag, s_wlog_a, s_wlog_x, s_wlog_y, s_wlog_m, s_wlog_xf,
                     s_wlog_db, s_wlog_pb);
    }
    // Two hex digits per byte, so the value 0x12 prints as 12 for a byte store and as 0012 for a
    // word store.
    std::fprintf(s_wlog_file, "%02X:%04X=%0*X w%d\n", bank, addr, width * 2, value, width);
}

static void watch_halt(uint32_t offset, uint8_t value) {
    const char* func = g_last_vantrel_func ? g_last_vantrel_func : "?";
    platform_diag(
        nullptr,
        "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- exiting for "
        "post-mortem\n",
        value, static_cast<unsigned long>(offset), snes_frame_counter, func, g_interp_wlog_pc24);
    if (s_recent_insn_dump_hook) s_recent_insn_dump_hook(stderr, 512);
    // Flushes every open output stream, the scope log included, before the process ends. This
    // function does not return.
    std::fflush(nullptr);
    std::exit(42);
}

// wram_offset is the store's work-RAM offset, or -1 for a store elsewhere.
static void watch_note(uint8_t bank, uint16_t addr, uint16_t value, int width, int32_t wram_offset,
                       const char* via) {
    // The bank is not compared: a range of 1E00 to 1EFF matches $00:1E00, $7E:1E00 and $7F:1E00
    // alike. A word is matched by its first address only.
    if (addr < s_watch_lo || addr > s_watch_hi) return;
    // Matches past the cap are still counted but leave here, so they no longer reach the halt
    // check at the end either.
    if (s_watch_seen++ >= s_watch_cap) return;
    const char* func = g_last_vantrel_func ? g_last_vantrel_func : "?";
    std::fprintf(s_watch_file, "f%-6d %02X:%04X=%0*X w%d %s%s%s", snes_frame_counter, bank, addr, width * 2,
                 value, width, func, via ? " via=" : "", via ? via : "");
    if (s_watch_state) {
        CpuState* s = &g_cpu;
        const uint16_t d = s->dp;
        // Direct-page bytes are fetched from bank 0 with 16-bit wrap: with D = 0xFFF0, offset 0x34
        // reads $00:0024.
        auto b = [&](uint16_t off) { return cpu_read8(s, 0, static_cast<uint16_t>(d + off)); };
        auto w = [&](uint16_t off) { return cpu_read16(s, 0, static_cast<uint16_t>(d + off)); };
        // The reads below go through the normal bus functions, which overwrite open_bus. It is put
        // back afterwards so that logging does not change what the program's next open-bus read
        // returns.
        const uint8_t saved_open_bus = s->open_bus;
        std::fprintf(s_watch_file,
                     " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X p38=%04X "
                     "p3C=%04X p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X p54=%04X "
                     "p56=%02X p57=%02X",
                     s->a, s->x, s->y, s->sp, s->dp, s->db, s->mf, s->xf, g_interp_wlog_pc24, b(0x36),
                     w(0x34), w(0x38), w(0x3C), w(0x3E), b(0x42), b(0x46), b(0x4A), b(0x4E), b(0x52), b(0x53),
                     w(0x54), b(0x56), b(0x57));
        s->open_bus = saved_open_bus;
    }
    std::fputc('\n', s_watch_file);
    // The line is complete before the halt test, so the store that stops the run is also the last
    // one in the log.
    if (!s_halt_on || wram_offset < 0) return;
    const uint32_t off = static_cast<uint32_t>(wram_offset);
    if (off == s_halt_offset && (value & 0xFF) >= s_halt_min) watch_halt(off, static_cast<uint8_t>(value));
    // The high byte of a word lands one offset further on. With a halt at 0x1E72 and a minimum of
    // 0x80, storing 0x9012 at 0x1E71 stops the run, because 0x90 goes to 0x1E72.
    if (width == 2 && ((off + 1) & (SNES_WRAM_SIZE - 1)) == s_halt_offset && (value >> 8) >= s_halt_min) {
        watch_halt(s_halt_offset, static_cast<uint8_t>(value >> 8));
    }
}

static int32_t wram_offset_of(uint8_t bank, uint16_t addr) {
    if (bank == 0x7E) return addr;
    if (bank == 0x7F) return 0x10000 + addr;
    // Banks $00-$3F and $80-$BF, those with bit 6 clear, mirror the first 8 KiB of work RAM, so
    // $80:1234 has the same offset as $7E:1234.
    if (!(bank & 0x40) && addr < 0x2000) return addr;
    return -1;
}

// The write functions call this before memory changes, so the direct-page values in a watch line
// are those from before the store.
static inline void wlog_store(uint8_t bank, uint16_t addr, uint16_t value, int width) {
    if (!s_wlog_configured) wlog_configure();
    if (!s_watch_configured) watch_configure();
    if (s_wlog_active) wlog_scope_note(bank, addr, value, width);
    if (s_watch_file) watch_note(bank, addr, value, width, wram_offset_of(bank, addr), nullptr);
}

// Takes a work-RAM offset instead of a bus address and rebuilds the address for the log: 0x11234
// is shown as 7F:1234. It feeds the address watch only, not the scope log.
void wlog_addr_note_direct(uint32_t offset, uint8_t value, const char* via) {
    watch_configure();
    if (!s_watch_file) return;
    offset &= SNES_WRAM_SIZE - 1;
    const uint8_t bank = (offset & 0x10000) ? 0x7F : 0x7E;
    watch_note(bank, static_cast<uint16_t>(offset), value, 1, static_cast<int32_t>(offset), via);
}

// ---- bus -------------------------------------------------------------------------------------

int32_t cpu_sram_offset(uint8_t bank, uint16_t addr) {
    Cart* cart = machine_cart();
    if (!g_sram || g_sram_size <= 0 || !cart) return -1;
    // Works as a mirroring mask only for power-of-two sizes. With 8 KiB the mask is 0x1FFF, so
    // LoROM $71:0010 gives 0x8010 before masking and 0x0010 after it.
    const uint32_t mask = static_cast<uint32_t>(g_sram_size) - 1;
    switch (cart->type) {
        case CART_LOROM:
            // Banks $70-$7D and $F0-$FF: in the upper half the window goes on through $FE-$FF,
            // where the lower half has work RAM.
            if (((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0) && addr < 0x8000) {
                return static_cast<int32_t>((static_cast<uint32_t>(bank & 0x0F) << 15 | addr) & mask);
            }
            return -1;
        case CART_DSP1_LOROM:
        case CART_DSP1_HIROM:
            // Banks $20-$3F and $A0-$BF. The bank does not enter the offset, so each of them shows
            // the same 8 KiB.
            if (addr >= 0x6000 && addr <= 0x7FFF && (bank & 0x60) == 0x20) {
                return static_cast<int32_t>((addr & 0x1FFFu) & mask);
            }
            return -1;
        case CART_HIROM:
            if (!(bank & 0x40) && addr >= 0x6000 && addr <= 0x7FFF) {
                // Each bank adds an 8 KiB step: $21:6010 gives 0x42010, which a 32 KiB SRAM
                // reduces to 0x2010.
                return static_cast<int32_t>((static_cast<uint32_t>(bank & 0x3F) << 13 | (addr & 0x1FFFu)) &
                                            mask);
            }
            return -1;
        default: return -1;
    }
}

// 4 KiB pages of the 24-bit space that hold plain ROM, each page's host pointer or null, for the
// board and SRAM they were worked out for. Every byte of a page maps in order onto the ROM image
// (a page where the mirroring wraps is left out), so one look-up replaces the board decoding.
const uint8_t* g_cpu_plain_rom_page[4096] = {};
CpuPlainRomKey g_cpu_plain_rom_key;

void cpu_plain_rom_build(Cart* cart) {
    // The key is filled in before the early return below, so having no cartridge, or a board that
    // is not handled, is also recorded as built, with an empty table.
    CpuPlainRomKey& t = g_cpu_plain_rom_key;
    t.cart = cart;
    t.rom = cart ? cart->rom : nullptr;
    t.rom_size = cart ? cart->romSize : 0;
    t.cart_ram = cart ? cart->ram : nullptr;
    t.sram = g_sram;
    t.sram_size = g_sram_size;
    t.type = cart ? cart->type : 0;
    t.built = true;
    std::memset(g_cpu_plain_rom_page, 0, sizeof g_cpu_plain_rom_page);
    if (!cart || (cart->type != CART_LOROM && cart->type != CART_HIROM)) return;
    for (uint32_t n = 0; n < 4096; n++) {
        const uint8_t bank = static_cast<uint8_t>(n >> 4);
        // The index is the top 12 bits of the address: n = 0x808 is bank $80, from $8000 to $8FFF.
        const uint16_t first = static_cast<uint16_t>((n & 15) << 12),
                       last = static_cast<uint16_t>(first + 0xFFF);
        // Work RAM, I/O and the LoROM window below $8000 of the system banks are never plain ROM.
        if (bank == 0x7E || bank == 0x7F || (!(bank & 0x40) && first < 0x8000)) continue;
        // Testing both ends is enough, because the SRAM windows of these two boards begin and end
        // on 4 KiB boundaries.
        if (cpu_sram_offset(bank, first) >= 0 || cpu_sram_offset(bank, last) >= 0) continue;
        const uint8_t* a = cart_getRomPtr(cart, bank, first);
        // The last byte must lie exactly 0xFFF after the first in the host image, otherwise
        // indexing from the page pointer would read the wrong ROM bytes.
        if (!a || cart_getRomPtr(cart, bank, last) != a + 0xFFF) continue;
        g_cpu_plain_rom_page[n] = a;
    }
}

const uint8_t* cpu_plain_rom_byte(uint8_t bank, uint16_t addr) {
    // Comes before the look-up so that pages worked out for an earlier board or SRAM are not used.
    cpu_plain_rom_refresh();
    return cpu_plain_rom_byte_current(bank, addr);
}

static inline bool is_io(uint8_t bank, uint16_t addr) {
    return !(bank & 0x40) && addr >= 0x2000 && addr < 0x6000;
}

// The word accessors call this once per register word, so a 16-bit access adds the same 256 as an
// 8-bit one. Accesses to $2140-$217F are added to the APU estimate as well.
static inline void count_io(uint16_t addr) {
    g_main_cpu_cycles_estimate += 256;
    if (addr >= 0x2140 && addr <= 0x217F) g_apu_pace_cycles_estimate += 256;
}

// The coprocessor window of the board that owns (bank, addr), if any.
static inline bool in_coprocessor_window(const Cart* cart, uint8_t bank, uint16_t addr) {
    if (!cart) return false;
    // Super FX and SA-1 claim any address, so callers must rule out work RAM and I/O first. The
    // DSP-1 window covers banks $00-$1F and $80-$9F, next to the banks where cpu_sram_offset
    // places that board's SRAM.
    switch (cart->type) {
        case CART_SUPERFX:
        case CART_SA1: return true;
        case CART_CX4: return addr >= 0x6000 && addr <= 0x7FFF && !(bank & 0x40);
        case CART_DSP1_LOROM:
        case CART_DSP1_HIROM: return addr >= 0x6000 && addr <= 0x7FFF && !(bank & 0x60);
        default: return false;
    }
}

static inline bool lorom_unmapped_window(const Cart* cart, uint8_t bank, uint16_t addr) {
    return cart && cart->type == CART_LOROM && addr >= 0x6000 && addr <= 0x7FFF && !(bank & 0x40);
}

uint8_t cpu_read8(CpuState* state, uint8_t bank, uint16_t addr) {
    Cart* cart = machine_cart();
    // The board is told of the access before decoding, including accesses that work RAM will
    // answer.
    if (cart) cart_note_cpu_bus(cart, bank, addr);
    uint8_t v;
    if (bank == 0x7E) {
        v = state->ram[addr];
    } else if (bank == 0x7F) {
        v = state->ram[0x10000u + addr];
    } else if (!(bank & 0x40) && addr < 0x2000) {
        v = state->ram[addr];
    } else if (is_io(bank, addr)) {
        count_io(addr);
        // The previous bus value goes along for registers that do not drive all the bits of a
        // read.
        v = ReadRegOpenBus(addr, state->open_bus);
    } else if (in_coprocessor_window(cart, bank, addr)) {
        v = cart_read(cart, bank, addr);
    } else {
        const int32_t off = cpu_sram_offset(bank, addr);
        if (off >= 0) {
            v = g_sram[off];
        } else if (lorom_unmapped_window(cart, bank, addr)) {
            // Nothing answers here on a LoROM board, so the read returns the byte last seen on the
            // bus instead of falling through to ROM.
            v = state->open_bus;
        } else {
            v = *RomPtr(static_cast<uint32_t>(bank) << 16 | addr);
        }
    }
    state->open_bus = v;
    return v;
}

uint16_t cpu_read16(CpuState* state, uint8_t bank, uint16_t addr) {
    Cart* cart = machine_cart();
    if (cart) cart_note_cpu_bus(cart, bank, addr);
    // The second byte stays in the same bank: after $FFFF comes $0000, and the bank is not
    // advanced.
    const uint16_t next = static_cast<uint16_t>(addr + 1);
    uint8_t lo, hi;
    if (bank == 0x7E || bank == 0x7F) {
        const uint32_t base = bank == 0x7F ? 0x10000u : 0;
        lo = state->ram[base + addr];
        hi = state->ram[base + next];
    } else if (!(bank & 0x40) && addr < 0x2000) {
        lo = state->ram[addr];
        // Must be set before the high byte is read: at $00:1FFF that byte comes from register
        // $2000, whose read is handed open_bus.
        state->open_bus = lo;
        hi = addr == 0x1FFF ? cpu_read8(state, bank, 0x2000) : state->ram[next];
    } else if (is_io(bank, addr)) {
        count_io(addr);
        if (addr >= 0x2140 && addr <= 0x217F) {
            // Both bytes of an APU port pair come from a single word read, not from two separate
            // byte reads.
            const uint16_t w = ReadRegWord(addr);
            lo = static_cast<uint8_t>(w);
            hi = static_cast<uint8_t>(w >> 8);
        } else {
            lo = ReadRegOpenBus(addr, state->open_bus);
            // The low byte is the last value on the bus by now, so it serves as the open-bus value
            // for the second register.
            hi = ReadRegOpenBus(next, lo);
        }
    } else if (cart && (cart->type == CART_SUPERFX || cart->type == CART_SA1)) {
        lo = cart_read(cart, bank, addr);
        hi = cart_read(cart, bank, next);
    } else if (in_coprocessor_window(cart, bank, addr)) {
        const uint8_t type = cart->type;
        lo = cart_read(cart, bank, addr);
        state->open_bus = lo;
        // The low byte's access may have changed the board; the last window byte's neighbour
        // lies outside the window.
        hi = (cart->type == type && addr != 0x7FFF) ? cart_read(cart, bank, next)
                                                    : cpu_read8(state, bank, next);
    } else {
        const int32_t off = cpu_sram_offset(bank, addr);
        if (off >= 0) {
            lo = g_sram[off];
            state->open_bus = lo;
            // Decoded separately, because the next address may leave the window or wrap in the
            // mask. At LoROM $70:7FFF the high byte belongs to $70:8000, which is not SRAM, so
            // cpu_read8 decodes it afresh.
            const int32_t off_hi = cpu_sram_offset(bank, next);
            hi = off_hi >= 0 ? g_sram[off_hi] : cpu_read8(state, bank, next);
        } else if (lorom_unmapped_window(cart, bank, addr)) {
            lo = cpu_read8(state, bank, addr);
            // From $7FFF the next byte is $8000, which is ROM, so each byte is decoded on its own.
            hi = cpu_read8(state, bank, next);
        } else {
            const uint8_t* p = RomPtr(static_cast<uint32_t>(bank) << 16 | addr);
            lo = p[0];
            hi = p[1];
        }
    }
    state->open_bus = hi;
    return static_cast<uint16_t>(hi << 8 | lo);
}

static inline void store_low_wram(CpuState* state, uint16_t addr, uint8_t value) {
    // Fetched before the store because the debug hook compares old and new. Both hooks run after
    // the store and find the new value in RAM.
    const uint8_t old = state->ram[addr];
    state->ram[addr] = value;
    if (s_stage_window_hook && addr >= 0x1E72 && addr <= 0x1E79)
        s_stage_window_hook(addr, g_interp816_cur_pc);
    debug_on_wram_write_byte(addr, old, value);
}

void cpu_write8(CpuState* state, uint8_t bank, uint16_t addr, uint8_t value) {
    Cart* cart = machine_cart();
    if (cart) cart_note_cpu_bus(cart, bank, addr);
    state->open_bus = value;
    wlog_store(bank, addr, value, 1);
    if (bank == 0x7E || (!(bank & 0x40) && addr < 0x2000)) {
        store_low_wram(state, addr, value);
    } else if (bank == 0x7F) {
        const uint32_t off = 0x10000u + addr;
        const uint8_t old = state->ram[off];
        state->ram[off] = value;
        debug_on_wram_write_byte(off, old, value);
    } else if (is_io(bank, addr)) {
        count_io(addr);
        WriteReg(addr, value);
    } else if (in_coprocessor_window(cart, bank, addr)) {
        cart_write(cart, bank, addr, value);
    } else {
        const int32_t off = cpu_sram_offset(bank, addr);
        // A store to ROM or an unmapped address is dropped here, though open_bus has already taken
        // the value.
        if (off >= 0) g_sram[off] = value;
    }
}

void cpu_write16(CpuState* state, uint8_t bank, uint16_t addr, uint16_t value) {
    Cart* cart = machine_cart();
    if (cart) cart_note_cpu_bus(cart, bank, addr);
    const uint8_t lo = static_cast<uint8_t>(value);
    const uint8_t hi = static_cast<uint8_t>(value >> 8);
    const uint16_t next = static_cast<uint16_t>(addr + 1);
    state->open_bus = lo;
    wlog_store(bank, addr, value, 2);
    const bool low_mirror = !(bank & 0x40) && addr < 0x2000;
    if (bank == 0x7E || bank == 0x7F || low_mirror) {
        // True when both bytes lie next to each other in the RAM array, which the direct store
        // below needs. A word at $7E:FFFF wraps to $7E:0000, while one at $00:1FFF spills into
        // register $2000, so those two cases go out as single bytes.
        const bool fits = bank == 0x7E || bank == 0x7F ? addr != 0xFFFF : addr != 0x1FFF;
        if (!fits) {
            cpu_write8(state, bank, addr, lo);
            cpu_write8(state, bank, bank == 0x7E || bank == 0x7F ? next : 0x2000, hi);
            return;
        }
        const uint32_t off = (bank == 0x7F ? 0x10000u : 0) + addr;
        const uint16_t old = static_cast<uint16_t>(state->ram[off] | state->ram[off + 1] << 8);
        state->ram[off] = lo;
        state->ram[off + 1] = hi;
        state->open_bus = hi;
        // Starts one address lower than the test in store_low_wram, because the high byte of a
        // word at $1E71 lands on $1E72. The hook is called once per word, with the start address
        // except at $1E74 and $1E78, where it gets the address of the high byte. Bank $7F is left
        // out because its offsets lie in the other half of RAM.
        if (bank != 0x7F && s_stage_window_hook && addr >= 0x1E71 && addr <= 0x1E79) {
            s_stage_window_hook(addr == 0x1E74 || addr == 0x1E78 ? next : addr, g_interp816_cur_pc);
        }
        debug_on_wram_write_word(off, old, value);
        return;
    }
    if (is_io(bank, addr)) {
        count_io(addr);
        WriteRegWord(addr, value);
    } else if (cart && (cart->type == CART_SUPERFX || cart->type == CART_SA1)) {
        cart_write(cart, bank, addr, lo);
        cart_write(cart, bank, next, hi);
    } else if (in_coprocessor_window(cart, bank, addr)) {
        // Remembered because writing the low byte can change the board type. If it did, or if the
        // high byte leaves the window, cpu_write8 decodes the second address afresh.
        const uint8_t type = cart->type;
        cart_write(cart, bank, addr, lo);
        if (cart->type == type && addr != 0x7FFF) {
            cart_write(cart, bank, next, hi);
        } else {
            cpu_write8(state, bank, next, hi);
        }
    } else {
        const int32_t off = cpu_sram_offset(bank, addr);
        if (off >= 0) g_sram[off] = lo;
        const int32_t off_hi = cpu_sram_offset(bank, next);
        // The two bytes are placed independently. On LoROM, $70:FFFF has no SRAM for its low byte,
        // but its high byte wraps to $70:0000, which has. From $70:7FFF the high byte leaves SRAM
        // and goes through cpu_write8.
        if (off_hi >= 0) {
            g_sram[off_hi] = hi;
        } else if (off >= 0) {
            cpu_write8(state, bank, next, hi);
        }
    }
    state->open_bus = hi;
}

// ---- paced accessors ---------------------------------------------------------------------------

enum PaceKind { PACE_R8, PACE_R16, PACE_W8, PACE_W16 };
static PlatformEnvSwitch s_pacelog{"PELLORY_PACELOG"};
// Indexed by PaceKind, so the order must follow the enum.
static const char* const PACE_NAMES[4] = {"r8", "r16", "w8", "w16"};

static inline void pace(CpuState* state, PaceKind kind, uint8_t bank, uint16_t addr, uint32_t clocks) {
    // The clock moves before the access is made, so anything the access triggers sees a time that
    // already includes it.
    state->clock += clocks;
    if (s_pacelog.is_set()) {
        platform_diag(nullptr, "[pace] f=%d %s b=$%02X a=$%04X sp=%u\n", snes_frame_counter, PACE_NAMES[kind],
                      bank, addr, clocks);
    }
}

static inline uint32_t word_speed(uint8_t bank, uint16_t addr) {
    const uint32_t b = static_cast<uint32_t>(bank) << 16;
    // Each byte is priced by its own address, since a word can straddle two regions, as $00:1FFF
    // and $00:2000 do. The second address wraps within the bank.
    return cpu_region_speed(b | addr) + cpu_region_speed(b | static_cast<uint16_t>(addr + 1));
}

uint8_t cpu_read8_paced(CpuState* state, uint8_t bank, uint16_t addr) {
    pace(state, PACE_R8, bank, addr, cpu_region_speed(static_cast<uint32_t>(bank) << 16 | addr));
    return cpu_read8(state, bank, addr);
}

uint16_t cpu_read16_paced(CpuState* state, uint8_t bank, uint16_t addr) {
    pace(state, PACE_R16, bank, addr, word_speed(bank, addr));
    return cpu_read16(state, bank, addr);
}

void cpu_write8_paced(CpuState* state, uint8_t bank, uint16_t addr, uint8_t value) {
    pace(state, PACE_W8, bank, addr, cpu_region_speed(static_cast<uint32_t>(bank) << 16 | addr));
    cpu_write8(state, bank, addr, value);
}

void cpu_write16_paced(CpuState* state, uint8_t bank, uint16_t addr, uint16_t value) {
    pace(state, PACE_W16, bank, addr, word_speed(bank, addr));
    cpu_write16(state, bank, addr, value);
}

// ---- dispatch ----------------------------------------------------------------------------------

void cpu_select_program(const CpuDispatchEntry* dispatch, uint32_t dispatch_count,
                        const CpuDispatchGuard* guards, uint32_t guard_count) {
    // Null returns to the build's own tables. To run a program with no compiled code at all, use
    // cpu_select_interpreted_program, which keeps the selection on with empty tables.
    if (!dispatch) {
        s_program_selected = false;
        return;
    }
    s_program_selected = true;
    // Only the pointers are kept, so both tables must stay alive and sorted for as long as the
    // program is selected.
    s_dispatch = dispatch;
    s_dispatch_count = dispatch_count;
    // A program without guard rows gets none: every work-RAM entry of it is refused, rather
    // than judged against another program's digests.
    s_guards = guards;
    s_guard_count = guards ? guard_count : 0;
}

void cpu_select_interpreted_program(void) {
    s_program_selected = true;
    s_dispatch = nullptr;
    s_dispatch_count = 0;
    s_guards = nullptr;
    s_guard_count = 0;
}

// Binary search over the half-open range from low to high. The rows must be in ascending order of
// their low 24 bits, and the caller must already have masked pc to 24 bits, or nothing matches.
static const CpuDispatchEntry* find_row(uint32_t pc) {
    const CpuDispatchEntry* rows = s_program_selected ? s_dispatch : g_dispatch_table;
    uint32_t high = s_program_selected ? s_dispatch_count : g_dispatch_table_count;
    if (!rows) return nullptr;
    uint32_t low = 0;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        const uint32_t key = rows[mid].pc & 0xFFFFFF;
        if (key == pc) return &rows[mid];
        if (key < pc) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return nullptr;
}

// Same search as find_row, but on the full 32-bit pc, so guard rows must be stored with a clear
// top byte and in ascending order.
static const CpuDispatchGuard* find_guard(uint32_t pc) {
    const CpuDispatchGuard* rows = s_program_selected ? s_guards : g_ram_routine_guards;
    uint32_t high = s_program_selected ? s_guard_count : g_ram_routine_guard_count;
    if (!rows) return nullptr;
    uint32_t low = 0;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (rows[mid].pc == pc) return &rows[mid];
        if (rows[mid].pc < pc) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return nullptr;
}

// FNV-1a of `length` work-RAM bytes from the target, wrapping within its bank. With a state
// the bytes cross the bus (cartridge told, open bus updated); without one it only reads.
static uint32_t wram_digest(CpuState* state, const uint8_t* ram, uint32_t target, uint32_t length) {
    const uint8_t bank = static_cast<uint8_t>(target >> 16);
    const uint32_t base = bank == 0x7F ? 0x10000u : 0;
    Cart* cart = state ? machine_cart() : nullptr;
    uint32_t h = FNV_OFFSET_BASIS;
    // A 16-bit counter, so a routine that runs past $FFFF continues at $0000 of the same bank. A
    // length of zero returns the offset basis, 0x811C9DC5.
    uint16_t addr = static_cast<uint16_t>(target);
    for (uint32_t i = 0; i < length; i++, addr++) {
        if (cart) cart_note_cpu_bus(cart, bank, addr);
        const uint8_t b = ram[base + addr];
        if (state) state->open_bus = b;
        h = (h ^ b) * FNV_PRIME;
    }
    return h;
}

// Returns how often this target has been refused, this time included. Once all 32 rows are taken,
// further targets are counted together on row 0.
static uint64_t guard_report_count(uint32_t pc) {
    for (int i = 0; i < s_guard_report_rows; i++) {
        if (s_guard_reports[i].pc == pc) return ++s_guard_reports[i].count;
    }
    if (s_guard_report_rows < GUARD_REPORT_ROWS) {
        s_guard_reports[s_guard_report_rows++] = {pc, 1};
        return 1;
    }
    return ++s_guard_reports[0].count;
}

static bool guard_blocks(CpuState* state, uint32_t target) {
    const uint8_t bank = static_cast<uint8_t>(target >> 16);
    // Targets outside work RAM pass unchecked; true means the compiled entry must not run.
    if (bank != 0x7E && bank != 0x7F) return false;
    const CpuDispatchGuard* g = find_guard(target);
    if (g) {
        // Worked out again on every check, because the program can overwrite its RAM routines at
        // any time and a compiled body is valid only for the bytes it was made from.
        const uint32_t got = wram_digest(state, state->ram, target, g->length);
        if (got == g->fnv) return false;
        const uint64_t n = guard_report_count(target);
        // True for powers of two, so a message appears at refusals 1, 2, 4, 8 and so on. For n =
        // 3, 3 & 2 is 2 and nothing is printed.
        if ((n & (n - 1)) == 0) {
            platform_diag(
                nullptr,
                "[ram-guard] $%06X live WRAM bytes no longer match the zorazeiled snapshot (expected FNV "
                "%08X, got %08X); running interpreter floor [x%llu]\n",
                target, g->fnv, got, static_cast<unsigned long long>(n));
        }
        return true;
    }
    const uint64_t n = guard_report_count(target);
    if ((n & (n - 1)) == 0) {
        platform_diag(
            nullptr,
            "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running interpreter "
            "floor [x%llu]\n",
            target, static_cast<unsigned long long>(n));
    }
    return true;
}

static inline int variant_of(const CpuState* state) {
    // Index into a row's four entries: M = 1 with X = 0 gives 2, and both set gives 3.
    return (state->mf & 1) * 2 + (state->xf & 1);
}

// The entry of the row for the state's widths when it is there and its guard lets it run.
static CpuEntryFn usable_entry(CpuState* state, const CpuDispatchEntry* row, uint32_t target) {
    if (!row) return nullptr;
    const CpuEntryFn fn = row->entries[variant_of(state)];
    // The entry is tested first, so the guard's digest, its bus traffic and its refusal count
    // happen only when there is compiled code to protect.
    if (!fn || guard_blocks(state, target)) return nullptr;
    return fn;
}

static bool has_rom_mirror(uint32_t target) {
    const uint8_t bank = static_cast<uint8_t>(target >> 16);
    const uint16_t addr = static_cast<uint16_t>(target);
    // Only the upper halves of banks $00-$3F and $80-$BF are considered, for example $00:8000 and
    // $80:8000.
    if ((bank & 0x40) || addr < 0x8000) return false;
    Cart* cart = machine_cart();
    if (!cart) return true;
    const uint8_t* a = cart_getRomPtr(cart, bank, addr);
    // Host pointers are compared, so the other bank counts as a mirror only if both addresses
    // reach the very same ROM byte.
    return a && a == cart_getRomPtr(cart, static_cast<uint8_t>(bank ^ 0x80), addr);
}

// The compiled entry for the target, or for its ROM mirror (never guarded: ROM).
static CpuEntryFn lookup_with_mirror(CpuState* state, uint32_t target) {
    const CpuEntryFn fn = usable_entry(state, find_row(target), target);
    // The mirror is also tried when the target has a row but no entry for the current widths.
    if (fn || !has_rom_mirror(target)) return fn;
    const CpuDispatchEntry* mirror = find_row(target ^ 0x800000);
    return mirror ? mirror->entries[variant_of(state)] : nullptr;
}

static inline uint32_t run_entry(CpuState* state, CpuEntryFn fn, uint8_t return_frame) {
    // Set before the entry runs: the number of return-address bytes on the stack for this call, or
    // 0 for a plain jump.
    state->return_frame = return_frame;
    s_dispatch_hits++;
    return fn(state);
}

uint32_t cpu_dispatch_pc_from(CpuState* state, uint32_t target, uint16_t s_after, uint32_t site) {
    target &= 0xFFFFFF;
    // The target may be in another bank, so the program bank is updated before either compiled or
    // interpreted code starts.
    state->pb = static_cast<uint8_t>(target >> 16);
    const CpuEntryFn fn = lookup_with_mirror(state, target);
    if (fn) return run_entry(state, fn, 0);
    // No usable compiled entry, whether or not the table has a row: the interpreter runs the
    // target. Carrying on after the dispatch site instead would skip the routine's effects.
    s_dispatch_misses++;
    state->return_frame = 0;
    return interp_tier_dispatch_popped_return(state, target, site & 0xFFFFFF, s_after);
}

uint32_t cpu_dispatch_pc(CpuState* state, uint32_t target, uint16_t s_after) {
    // $FFFFFF is passed when the caller has no dispatch site to name.
    return cpu_dispatch_pc_from(state, target, s_after, 0xFFFFFF);
}

uint32_t cpu_dispatch_call_pc(CpuState* state, uint32_t target, uint32_t site) {
    target &= 0xFFFFFF;
    // Follows the 65816 JSR, which pushes the address of its own last byte, high byte first. With
    // site $8000 and S = $01FF, 0x80 goes to $01FF, 0x02 to $01FE, and S ends at $01FD. The push
    // comes before the look-up because the compiled and the interpreted path both expect the frame
    // to be there.
    const uint16_t ret = static_cast<uint16_t>(site + 2);
    cpu_write8(state, 0, state->sp, static_cast<uint8_t>(ret >> 8));
    state->sp--;
    cpu_write8(state, 0, state->sp, static_cast<uint8_t>(ret));
    state->sp--;
    const CpuEntryFn fn = lookup_with_mirror(state, target);
    if (fn) return run_entry(state, fn, 2);
    s_dispatch_misses++;
    return interp_tier_run_call(state, target, site & 0xFFFFFF);
}

uint32_t cpu_dispatch_call_pc_pushed(CpuState* state, uint32_t target, uint32_t site, uint8_t frame_bytes,
                                     uint32_t* return_pc_out) {
    target &= 0xFFFFFF;
    const CpuEntryFn fn = lookup_with_mirror(state, target);
    // The caller has already pushed frame_bytes of return address, so nothing is pushed here.
    // return_pc_out is passed to the interpreter path only; when a compiled entry runs, this
    // function leaves it unwritten.
    if (fn) return run_entry(state, fn, frame_bytes);
    s_dispatch_misses++;
    return interp_tier_run_call_frame(state, target, site & 0xFFFFFF, frame_bytes, return_pc_out);
}

uint32_t cpu_dispatch_pc_paired(CpuState* state, uint32_t target, uint8_t frame_bytes) {
    target &= 0xFFFFFF;
    const CpuEntryFn fn = lookup_with_mirror(state, target);
    if (fn) return run_entry(state, fn, frame_bytes);
    s_dispatch_misses++;
    // There is no interpreter fallback in this form: on a miss nothing has run, and the caller has
    // to deal with the target itself.
    return 0;
}

bool cpu_dispatch_has_entry(CpuState* state, uint32_t target) {
    // More than a passive query: for a work-RAM target the guard check reads the routine over the
    // bus, changes open_bus and may add to the refusal count.
    return lookup_with_mirror(state, target & 0xFFFFFF) != nullptr;
}

uint8_t cpu_dispatch_inline_arg_bytes(uint32_t target) {
    target &= 0xFFFFFF;
    const CpuDispatchEntry* row = find_row(target);
    // The mirror is consulted only if the target has no row at all. Register widths and guards
    // play no part, as the byte count belongs to the row.
    if (!row && has_rom_mirror(target)) row = find_row(target ^ 0x800000);
    return row ? row->inline_arg_bytes : 0;
}

const char* cpu_dispatch_entry_reason(uint32_t target, uint8_t variant) {
    target &= 0xFFFFFF;
    const CpuDispatchEntry* row = find_row(target);
    if (!row && has_rom_mirror(target)) row = find_row(target ^ 0x800000);
    if (!row) return "missing_entry";
    // Variants are numbered as in variant_of, and the mask keeps the index within the four
    // entries.
    if (!row->entries[variant & 3]) return "missing_exact_variant";
    if (target >= 0x7E0000 && target <= 0x7FFFFF) {
        const CpuDispatchGuard* g = find_guard(target);
        if (!g) return "ram_guard_missing";
        // The null state keeps this a plain read of g_ram: the cartridge is not told and open_bus
        // stays as it was.
        if (wram_digest(nullptr, g_ram, target, g->length) != g->fnv) return "ram_guard_mismatch";
    }
    return "compiled_entry_available_check_policy";
}

// Checks that each of 1 to 4 bytes at pc24 is mapped to the expected place in the ROM image.
// Addresses are compared, not contents, so identical bytes elsewhere in the ROM do not pass.
bool cpu_aot_rom_mapping_matches(uint32_t pc24, uint32_t rom_offset, uint32_t length) {
    Cart* cart = machine_cart();
    if (!cart || !cart->rom || length < 1 || length > 4) return false;
    // The offset is checked first so that the subtraction cannot wrap, as adding offset and length
    // could. With a size of 0x80000, an offset of 0x7FFFE leaves 2 bytes, so a length of 3 is
    // refused.
    if (rom_offset >= cart->romSize || cart->romSize - rom_offset < length) return false;
    const uint8_t bank = static_cast<uint8_t>(pc24 >> 16);
    for (uint32_t i = 0; i < length; i++) {
        // Wraps within the bank, like the other address steps here.
        const uint16_t addr = static_cast<uint16_t>(pc24 + i);
        if (cart_getRomPtr(cart, bank, addr) != cart->rom + rom_offset + i) return false;
    }
    return true;
}

void cpu_dispatch_found_totals(uint64_t* out_hits, uint64_t* out_misses) {
    // Either pointer may be null if the caller wants only one total.
    if (out_hits) *out_hits = s_dispatch_hits;
    if (out_misses) *out_misses = s_dispatch_misses;
}

uint32_t cpu_dispatch_log_count(void) {
    // No dispatch events are kept, so the count is zero, cpu_dispatch_log_at returns null for any
    // index, and the JSON dump says the log is disabled.
    return 0;
}

const void* cpu_dispatch_log_at(uint32_t) {
    return nullptr;
}

void CpuDispatchLogDumpJson(FILE* file) {
    if (!file) return;
    // The text ends with a comma, so the caller must write another member after it for the JSON to
    // stay valid.
    std::fprintf(file,
                 "  \"dispatch_log\": {\"disabled\": true, \"total\": 0, \"shown\": 0, \"events\": []},\n");
}
