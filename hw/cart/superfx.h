// The SuperFX (GSU) graphics coprocessor of SuperFX boards: its instruction set, cache, ROM and
// RAM buffers and plot unit; the main CPU's register window $3000-$32FF and its view of the ROM
// and work RAM the chip shares; the run loop against the master clock, the process-wide job log,
// and what translated game code uses around it (PC hooks, replays, widescreen re-render).
#pragma once

#include <cstddef>
#include <cstdint>

struct SnapshotStream;
struct SuperFx;
struct SuperFxPcHook;

// SFR bits.
constexpr uint16_t SUPERFX_SFR_Z = 1u << 1;
constexpr uint16_t SUPERFX_SFR_CY = 1u << 2;
constexpr uint16_t SUPERFX_SFR_S = 1u << 3;
constexpr uint16_t SUPERFX_SFR_OV = 1u << 4;
constexpr uint16_t SUPERFX_SFR_GO = 1u << 5;
constexpr uint16_t SUPERFX_SFR_R = 1u << 6;  // ROM buffer fetch in progress
constexpr uint16_t SUPERFX_SFR_ALT1 = 1u << 8;
constexpr uint16_t SUPERFX_SFR_ALT2 = 1u << 9;
constexpr uint16_t SUPERFX_SFR_IL = 1u << 10;
constexpr uint16_t SUPERFX_SFR_IH = 1u << 11;
constexpr uint16_t SUPERFX_SFR_B = 1u << 12;  // WITH prefix active
constexpr uint16_t SUPERFX_SFR_IRQ = 1u << 15;

constexpr uint32_t SUPERFX_BLOCK_SIZE = 696;
constexpr uint32_t SUPERFX_FETCH_NONE = 0xFFFFFFFFu;  // fetch address while stopped
constexpr uint32_t SUPERFX_JOB_LOG_SIZE = 4096;
constexpr uint32_t SUPERFX_TRACE_SIZE = 256;

// Enhancement modes.
constexpr uint32_t SUPERFX_MODE_OFF = 0;
constexpr uint32_t SUPERFX_MODE_WIDESCREEN = 1;
constexpr uint32_t SUPERFX_MODE_PRESENTATION_REPLAY = 2;

// Widescreen buffers: one byte per pixel, rows of the current width.
constexpr int SUPERFX_WIDE_MAX_WIDTH = 800;
constexpr int SUPERFX_WIDE_MAX_LINES = 192;
constexpr int SUPERFX_WIDE_MAX_EXTRA = 288;
constexpr uint32_t SUPERFX_WIDE_BUFFER_SIZE = SUPERFX_WIDE_MAX_WIDTH * SUPERFX_WIDE_MAX_LINES;
constexpr int SUPERFX_WIDE_MAX_ZERO_WORDS = 8;

struct SuperFxReg {
    uint16_t value;
    uint8_t modified;  // written during the current instruction
    uint8_t pad;
};

// One plot cache: 8 pixels of one character row. offset = (y << 5) + (x >> 3), $FFFF when empty.
struct SuperFxPixelCache {
    uint16_t offset;
    uint8_t mask;  // bit 7 - (x & 7) set for each pixel plotted
    uint8_t colour[8];
    uint8_t pad;
};

struct SuperFxTraceEntry {
    uint64_t sequence;
    uint32_t sfr_pc;  // SFR << 16 | R15
    uint8_t pbr;
    uint8_t opcode;
    uint8_t pad[2];
};

// A hook's result is ignored; it may call superfx_hook_redirect.
typedef int (*SuperFxPcHookFn)(SuperFx* fx, uint32_t pc24, void* user, SuperFxPcHook* hook);

struct SuperFxPcHook {
    uint32_t pc;  // PBR << 16 | address of the instruction
    uint32_t pad;
    SuperFxPcHookFn fn;
    void* user;
};

// Presentation replay: the start function decides whether the job that starts now is replayed
// (non-zero arms it); the completion function receives the replay instance, or null when the
// replay did not reach STOP within its step guard.
typedef int (*SuperFxReplayStartFn)(void* user, SuperFx* running, uint8_t* ram_copy);
typedef void (*SuperFxReplayDoneFn)(void* user, SuperFx* replay);

struct SuperFxReplay;

// What the cartridge and the game code bind to the chip: the ROM and work RAM it runs on, the PC
// hooks, the enhancement mode with its buffers, the presentation replay and the widescreen
// column count. A reset keeps all of it.
struct SuperFxHostBindings {
    uint8_t* rom;  // the cartridge's, not owned
    uint32_t rom_size;
    uint32_t rom_mask;
    uint8_t* ram;  // the cartridge's SRAM, the GSU's work RAM; not owned
    uint32_t ram_size;
    uint32_t ram_mask;
    SuperFxPcHook* hooks;
    uint16_t hook_count;
    uint16_t hook_capacity;
    uint32_t enhancement_mode;
    uint8_t* wide_back_colour;
    uint8_t* wide_back_coverage;
    uint8_t* wide_front_colour;
    uint8_t* wide_front_coverage;
    SuperFx* wide_scratch;   // the record as the widescreen job started
    uint8_t* wide_ram_copy;  // work RAM as the widescreen job started
    SuperFxReplay* replay;   // owned, null until configured
    uint16_t wide_extra;     // columns added on each side; 0 disables
};

struct SuperFx {
    // ---- snapshot block: from r[0] up to irq_line, 696 bytes, layout pinned below ----
    SuperFxReg r[16];  // R15 is the program counter
    uint16_t sfr;
    uint8_t pbr;    // 7 bits
    uint8_t rombr;  // 7 bits
    uint8_t rambr;  // 1 bit
    uint8_t pad0;
    uint16_t cbr;  // multiple of 16
    uint8_t scbr;  // screen base in 1 KiB units
    uint8_t scmr;  // bits 0-1 depth, bits 2 and 5 height, bit 3 RAN, bit 4 RON
    uint8_t colr;
    uint8_t por;  // bit 0 transparent, 1 dither, 2 high nibble, 3 freeze high, 4 OBJ layout
    uint8_t bramr;
    uint8_t vcr;
    uint8_t cfgr;  // bit 5 fast multiplier, bit 7 IRQ mask
    uint8_t clsr;  // 1 = 21 MHz
    uint8_t pipeline;
    uint8_t pad1;
    uint16_t ram_addr;  // last RAM address, for SBK
    uint8_t sreg;
    uint8_t dreg;
    uint8_t pad2[2];
    uint32_t rom_buffer_countdown;
    uint8_t rom_buffer_data;
    uint8_t pad3[3];
    uint32_t ram_buffer_countdown;
    uint16_t ram_buffer_addr;
    uint8_t ram_buffer_data;
    uint8_t cache[512];
    uint8_t cache_valid[32];
    uint8_t pad4;
    SuperFxPixelCache pixel_cache[2];
    uint64_t last_sync_time;  // master clock of the last superfx_sync
    int64_t cycle_budget;     // master clocks still to run; negative by the last overshoot
    uint8_t irq_line;
    uint8_t pad5[7];
    // ---- end of the snapshot block ----

    uint64_t instruction_count;
    SuperFxTraceEntry trace[SUPERFX_TRACE_SIZE];  // entry = low byte of the sequence number
    uint32_t fetch_address;                       // PBR << 16 | address of the pipeline byte
    uint8_t redirect;
    uint16_t redirect_pc;
    uint16_t wide_width;  // 2 * extra + second word + 1
    uint8_t wide_lines;
    uint8_t wide_captured;
    uint8_t wide_render_pending;
    uint8_t wide_plot;  // set only in the re-render instance
    uint8_t wide_front_valid;
    uint8_t wide_frame_ready;
    uint8_t wide_zero_count;
    uint16_t wide_zero_offsets[SUPERFX_WIDE_MAX_ZERO_WORDS];
    uint16_t wide_first_value;
    uint16_t wide_second_value;
    uint16_t last_job_pc;
    uint16_t wide_start_pc;
    uint16_t wide_first_offset;
    uint16_t wide_second_offset;
    uint8_t wide_start_bank;
    uint8_t pad6[8];  // keeps the record at 4,968 bytes

    // ---- Host bindings: the last member, the one superfx_reset keeps.
    SuperFxHostBindings host;
};

struct SuperFxReplay {
    SuperFx instance;
    uint8_t* ram;  // copy of the work RAM the instance runs on
    uint8_t start_bank;
    uint16_t start_pc;
    uint8_t armed;
    uint8_t pending;
    SuperFxReplayStartFn start;
    SuperFxReplayDoneFn done;
    void* user;
};

// One entry of the process-wide job log.
struct SuperFxJob {
    uint64_t start;  // master clock of the main CPU's start
    uint64_t stop;   // master clock of STOP, 0 while the job runs
    uint32_t pc;     // PBR << 16 | R15 at the start
    uint32_t pad;
};

static_assert(sizeof(SuperFxPcHook) == 24, "hook entry layout");
static_assert(sizeof(SuperFxJob) == 24, "job entry layout");
static_assert(sizeof(SuperFxTraceEntry) == 16, "trace entry layout");
static_assert(offsetof(SuperFx, sfr) - offsetof(SuperFx, r) == 64, "snapshot block layout");
static_assert(offsetof(SuperFx, cbr) - offsetof(SuperFx, r) == 70, "snapshot block layout");
static_assert(offsetof(SuperFx, pipeline) - offsetof(SuperFx, r) == 80, "snapshot block layout");
static_assert(offsetof(SuperFx, rom_buffer_countdown) - offsetof(SuperFx, r) == 88, "snapshot block layout");
static_assert(offsetof(SuperFx, ram_buffer_countdown) - offsetof(SuperFx, r) == 96, "snapshot block layout");
static_assert(offsetof(SuperFx, cache) - offsetof(SuperFx, r) == 103, "snapshot block layout");
static_assert(offsetof(SuperFx, pixel_cache) - offsetof(SuperFx, r) == 648, "snapshot block layout");
static_assert(offsetof(SuperFx, last_sync_time) - offsetof(SuperFx, r) == 672, "snapshot block layout");
static_assert(offsetof(SuperFx, irq_line) - offsetof(SuperFx, r) == 688, "snapshot block layout");
static_assert(offsetof(SuperFx, instruction_count) - offsetof(SuperFx, r) == SUPERFX_BLOCK_SIZE,
              "snapshot block layout");
static_assert(sizeof(SuperFx) == 4968, "record layout read by the game's capture tools");
static_assert(offsetof(SuperFx, host) + sizeof(SuperFxHostBindings) == sizeof(SuperFx),
              "the host bindings end the record: superfx_reset zeroes everything before them");
static_assert(sizeof(SuperFxReplay) == 5008, "presentation replay record layout");

// ---- superfx.cpp: the chip ----------------------------------------------------------------
// A new record over the cartridge's ROM and SRAM (its work RAM); null when out of memory.
SuperFx* superfx_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
void superfx_destroy(SuperFx* fx);
// Power-on state; keeps the buffers, hooks, enhancement mode and widescreen column count.
void superfx_reset(SuperFx* fx);
void superfx_saveload(SuperFx* fx, SnapshotStream* stream);
// The main CPU's window $3000-$32FF (address bits 0-9 count).
uint8_t superfx_cpu_read_io(SuperFx* fx, uint16_t addr);
void superfx_cpu_write_io(SuperFx* fx, uint16_t addr, uint8_t value);
// The main CPU's ROM and RAM accesses; `open_bus` is what it reads while the GSU holds the RAM.
uint8_t superfx_cpu_read_rom(SuperFx* fx, uint32_t offset, uint8_t open_bus);
uint8_t superfx_cpu_read_ram(SuperFx* fx, uint32_t offset, uint8_t open_bus);
void superfx_cpu_write_ram(SuperFx* fx, uint32_t offset, uint8_t value);

// ---- superfx_run.cpp: run loop, jobs and the game-code interface ---------------------------
// Runs the chip up to that master-clock time.
void superfx_sync(SuperFx* fx, uint64_t master_clock);
// The newest min(jobs started, 4096, capacity) jobs, oldest first; returns the count.
int superfx_job_log(SuperFxJob* out, int capacity);
int superfx_is_running(const SuperFx* fx);
uint16_t superfx_reg(const SuperFx* fx, int n);
void superfx_set_reg(SuperFx* fx, int n, uint16_t value);
// A work-RAM byte as the GSU will see it, a write still in the RAM buffer included.
uint8_t superfx_ram_peek(const SuperFx* fx, uint16_t addr);
// 1 when set, updated or removed (a null function removes); 0 for a null record or no memory.
int superfx_set_pc_hook(SuperFx* fx, uint32_t pc24, SuperFxPcHookFn fn, void* user);
void superfx_clear_pc_hooks(SuperFx* fx);
// Inside a hook: continue at that address in bank PBR instead of the hooked instruction.
void superfx_hook_redirect(SuperFx* fx, uint16_t pc);
void superfx_set_enhancement_mode(SuperFx* fx, uint32_t mode);
uint32_t superfx_get_enhancement_mode(const SuperFx* fx);
int superfx_set_presentation_replay(SuperFx* fx, uint8_t start_bank, uint16_t start_pc,
                                    SuperFxReplayStartFn start, SuperFxReplayDoneFn done, void* user);
// Runs a copy of `self` on `ram_copy` in `target` until STOP; 1 when it stopped.
int superfx_replay_snapshot(SuperFx* self, uint8_t* ram_copy, SuperFx* target);
int superfx_replay_snapshot_with_hooks(SuperFx* self, uint8_t* ram_copy, SuperFx* target,
                                       const SuperFxPcHook* hooks, int count);
void superfx_set_widescreen(SuperFx* fx, int extra, uint8_t start_bank, uint16_t start_pc,
                            uint16_t first_offset, uint16_t second_offset, int lines);
void superfx_set_widescreen_replay_zero_words(SuperFx* fx, const uint16_t* offsets, int count);
// 1 with the front buffers when a re-rendered frame has been latched; outputs are optional.
int superfx_get_widescreen_frame(const SuperFx* fx, const uint8_t** colour, const uint8_t** coverage,
                                 int* width, int* lines);
void superfx_latch_widescreen_frame(SuperFx* fx);
