// The 65816 state that compiled game code and the interpreter bridge share (`g_cpu`), the CPU
// bus accessors over it, and the dispatch of computed control transfers into compiled code.
// Generated code calls all of this as plain C functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "hw/cart/cart.h"
#include "runtime/common_cpu_info.h"
#include "runtime/snes.h"

extern "C" {

// 56 bytes; rollback residues and execution-state records carry it byte for byte, so the
// layout is a file format.
struct CpuState {
    uint16_t a;
    uint16_t x;
    uint16_t y;
    uint16_t sp;
    uint16_t dp;
    uint8_t db;
    uint8_t pb;            // bank of the code now running
    uint8_t return_frame;  // bytes the caller pushed when entering through a dispatch: 0, 2, 3
    uint8_t p;             // packed status, valid only where a caller packed it
    uint8_t mf;            // the live flags, one per byte
    uint8_t xf;
    uint8_t e;
    uint8_t n;
    uint8_t v;
    uint8_t z;
    uint8_t c;
    uint8_t i;
    uint8_t d;
    uint8_t open_bus;  // last byte that crossed the CPU bus
    uint8_t* ram;      // 131,072 bytes of work RAM
    uint8_t reserved0[8];
    uint64_t clock;  // the CPU's master clock; the machine's clock follows it
    uint8_t reserved1[8];
};

// A compiled entry returns the continuation code: 0 continue after the dispatch site, k >= 1
// return through k compiled frames, 0x40000000 an armed LLE yield unwind.
typedef uint32_t (*CpuEntryFn)(CpuState* state);

// One row of a dispatch table; rows sorted by pc, unique. entries[m * 2 + x], null = none.
struct CpuDispatchEntry {
    uint32_t pc;  // bank << 16 | address
    CpuEntryFn entries[4];
    uint8_t inline_arg_bytes;
};

// One row of a guard table for code compiled from work RAM (banks $7E/$7F); sorted by pc.
// fnv is the 32-bit FNV-1a of the `length` bytes as they were when the code was compiled.
struct CpuDispatchGuard {
    uint32_t pc;
    uint32_t length;
    uint32_t fnv;
};

typedef void (*CpuStageWindowStoreHook)(uint32_t wram_offset, uint32_t pc24);
// Writes the interpreter's last `entries` executed instructions to `out`.
typedef void (*CpuRecentInsnDumpHook)(FILE* out, int entries);

// Bytes kept zeroed behind work RAM, so that a 16-bit read through a pointer handed to
// generated code at the last byte never leaves the allocation.
constexpr uint32_t CPU_WRAM_GUARD_BYTES = 16;

extern CpuState g_cpu;
// snes_refresh_charge() with its common case, a clock that stays inside the current line's
// refresh period since the last charge, done inline; anything else goes to the full charge.
inline void snes_refresh_charge_step(void) {
    const uint64_t now = g_cpu.clock, upto = g_refresh_charged_upto;
    if (upto != 0 && upto <= now && g_refresh_phase + (now - upto) < REFRESH_LINE_CLOCKS) {
        g_refresh_phase += now - upto;
        g_refresh_charged_upto = now;
        return;
    }
    snes_refresh_charge();
}
// Work RAM: bank $7E at offset 0, bank $7F at $10000, then the guard bytes.
extern uint8_t g_ram[SNES_WRAM_SIZE + CPU_WRAM_GUARD_BYTES];
// The cartridge's SRAM as the bus sees it; null or 0 without SRAM. Set by the start-up code.
extern uint8_t* g_sram;
extern int g_sram_size;
// Frames run so far; RtlRunFrame counts it.
extern int snes_frame_counter;

// The build's own tables, supplied by the generated code. A build without generated code
// carries an empty dispatch table and one guard row that matches nothing.
extern const CpuDispatchEntry g_dispatch_table[];
extern const uint32_t g_dispatch_table_count;
extern const CpuDispatchGuard g_ram_routine_guards[];
extern const uint32_t g_ram_routine_guard_count;

// ---- cpu_state.cpp: state and bus ----------------------------------------------------------
void cpu_state_init(CpuState* state, uint8_t* ram);
uint8_t cpu_read8(CpuState* state, uint8_t bank, uint16_t addr);
uint16_t cpu_read16(CpuState* state, uint8_t bank, uint16_t addr);
void cpu_write8(CpuState* state, uint8_t bank, uint16_t addr, uint8_t value);
void cpu_write16(CpuState* state, uint8_t bank, uint16_t addr, uint16_t value);
uint8_t cpu_read8_paced(CpuState* state, uint8_t bank, uint16_t addr);
uint16_t cpu_read16_paced(CpuState* state, uint8_t bank, uint16_t addr);
void cpu_write8_paced(CpuState* state, uint8_t bank, uint16_t addr, uint8_t value);
void cpu_write16_paced(CpuState* state, uint8_t bank, uint16_t addr, uint16_t value);
// Master clocks of one access at the 24-bit address: 6, 8 or 12 (the FastROM half at 6 while
// MEMSEL bit 0 is set). Inline: every interpreted access asks.
extern uint8_t g_memsel;
inline uint32_t cpu_region_speed(uint32_t addr24) {
    const uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
    const uint16_t addr = static_cast<uint16_t>(addr24);
    const uint32_t fast_rom = (g_memsel & 1) ? 6 : 8;
    if (bank >= 0x40 && bank <= 0x7F) return 8;
    if (bank >= 0xC0) return fast_rom;
    if (addr >= 0x8000) return (bank & 0x80) ? fast_rom : 8;
    if (addr < 0x2000) return 8;
    if (addr < 0x4000) return 6;
    if (addr < 0x4200) return 12;  // the old-style joypad and $4000-$41FF are XSlow
    if (addr < 0x6000) return 6;
    return 8;
}
// Offset into g_sram, or -1 when the address is not SRAM on this board.
int32_t cpu_sram_offset(uint8_t bank, uint16_t addr);
// The ROM byte a CPU read of (bank, addr) returns when that address is plain cartridge ROM on a
// LoROM or HiROM board without coprocessor (the read has no effect beyond the bus address and
// the open bus); null for every other address and board.
const uint8_t* cpu_plain_rom_byte(uint8_t bank, uint16_t addr);
// The table behind it: each 4 KiB page's host pointer, or null.
extern const uint8_t* g_cpu_plain_rom_page[4096];
// The same answer without checking that the board and SRAM are still those the table was made
// for: only between cpu_plain_rom_refresh() and the next change of cartridge or SRAM.
inline const uint8_t* cpu_plain_rom_byte_current(uint8_t bank, uint16_t addr) {
    const uint8_t* p = g_cpu_plain_rom_page[static_cast<uint32_t>(bank) << 4 | addr >> 12];
    return p ? p + (addr & 0xFFF) : nullptr;
}
// The board and SRAM the table was worked out for.
struct CpuPlainRomKey {
    const Cart* cart = nullptr;
    const uint8_t* rom = nullptr;
    uint32_t rom_size = 0;
    const uint8_t* cart_ram = nullptr;
    const uint8_t* sram = nullptr;
    int sram_size = 0;
    uint8_t type = 0;
    bool built = false;
};
extern CpuPlainRomKey g_cpu_plain_rom_key;
void cpu_plain_rom_build(Cart* cart);
// Rebuilds the table when the machine's cartridge, its ROM, RAM or board type, or the SRAM the
// bus sees differ from those it was worked out for.
inline void cpu_plain_rom_refresh(void) {
    Cart* cart = g_snes ? g_snes->cart : nullptr;
    const CpuPlainRomKey& t = g_cpu_plain_rom_key;
    if (__builtin_expect(!t.built || t.cart != cart || t.sram != g_sram || t.sram_size != g_sram_size ||
                             (cart && (t.rom != cart->rom || t.rom_size != cart->romSize ||
                                       t.type != cart->type || t.cart_ram != cart->ram)),
                         0))
        cpu_plain_rom_build(cart);
}
void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook fn);
void cpu_set_recent_insn_dump_hook(CpuRecentInsnDumpHook fn);
void cpu_dbg_funcname(void);

// ---- cpu_state.cpp: dispatch ----------------------------------------------------------------
// Null dispatch rows restore the build's own tables; rows without guards get no guards.
void cpu_select_program(const CpuDispatchEntry* dispatch, uint32_t dispatch_count,
                        const CpuDispatchGuard* guards, uint32_t guard_count);
void cpu_select_interpreted_program(void);
uint32_t cpu_dispatch_pc(CpuState* state, uint32_t target, uint16_t s_after);
uint32_t cpu_dispatch_pc_from(CpuState* state, uint32_t target, uint16_t s_after, uint32_t site);
uint32_t cpu_dispatch_call_pc(CpuState* state, uint32_t target, uint32_t site);
uint32_t cpu_dispatch_call_pc_pushed(CpuState* state, uint32_t target, uint32_t site, uint8_t frame_bytes,
                                     uint32_t* return_pc_out);
uint32_t cpu_dispatch_pc_paired(CpuState* state, uint32_t target, uint8_t frame_bytes);
bool cpu_dispatch_has_entry(CpuState* state, uint32_t target);
uint8_t cpu_dispatch_inline_arg_bytes(uint32_t target);
const char* cpu_dispatch_entry_reason(uint32_t target, uint8_t variant);
bool cpu_aot_rom_mapping_matches(uint32_t pc24, uint32_t rom_offset, uint32_t length);
void cpu_dispatch_found_totals(uint64_t* out_hits, uint64_t* out_misses);
// The dispatch event log is kept switched off.
uint32_t cpu_dispatch_log_count(void);
const void* cpu_dispatch_log_at(uint32_t index);
void CpuDispatchLogDumpJson(FILE* file);

// ---- cpu_state.cpp: write log ----------------------------------------------------------------
bool wlog_scope_available(void);
void wlog_scope_enter(const char* tag);
void wlog_scope_exit(void);
void wlog_addr_note_direct(uint32_t offset, uint8_t value, const char* via);

}  // extern "C"

static_assert(sizeof(CpuState) == 56, "CpuState is a 56-byte image in rollback residues");
static_assert(offsetof(CpuState, db) == 10 && offsetof(CpuState, mf) == 14 &&
                  offsetof(CpuState, open_bus) == 23 && offsetof(CpuState, ram) == 24 &&
                  offsetof(CpuState, clock) == 40,
              "CpuState layout is a file format");
