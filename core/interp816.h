// Interp816: the 65816 interpreter, driven entirely through its context record. The bridge
// builds one per interpreted run over the main CPU's bus; the SA-1 keeps one for its own CPU.
// The interpreter knows no memory map: every access goes through the owner's callbacks, and
// each step reports CPU cycles (never master clocks).
#pragma once

#include <cstddef>
#include <cstdint>

struct SnapshotStream;

typedef uint8_t (*Interp816ReadByte)(void* user, uint32_t address);
typedef void (*Interp816WriteByte)(void* user, uint32_t address, uint8_t value);
// Offered every 16-bit data read first; returns true when it supplied *value.
typedef bool (*Interp816ReadWordHook)(void* user, uint32_t low_address, uint32_t high_address,
                                      uint16_t* value);
// Offered every 16-bit data write first; returns true when it performed the write. With
// highFirst set the owner must store the high byte before the low one (read-modify-write).
typedef bool (*Interp816WriteWordHook)(void* user, uint32_t low_address, uint32_t high_address,
                                       uint16_t value, bool highFirst);

// Owners read and write the fields directly between steps. The fields from `a` through
// `brkReport` are the 28-byte snapshot block, in this order.
struct Interp816 {
    void* userData;
    Interp816ReadByte readByte;
    Interp816WriteByte writeByte;
    Interp816ReadWordHook readWordHook;    // null = absent
    Interp816WriteWordHook writeWordHook;  // null = absent

    uint16_t a;
    uint16_t x;
    uint16_t y;
    uint16_t sp;
    uint16_t pc;
    uint16_t dp;
    uint8_t pb;
    uint8_t db;
    uint8_t flagC;
    uint8_t flagZ;
    uint8_t flagV;
    uint8_t flagN;
    uint8_t flagI;
    uint8_t flagD;
    uint8_t flagX;
    uint8_t flagM;
    uint8_t emulation;
    uint8_t irqPending;
    uint8_t nmiPending;
    uint8_t waiting;
    uint8_t stopped;
    uint8_t brkReport;

    uint8_t cycles;  // CPU cycles charged to the step in progress
};

enum { INTERP816_SNAPSHOT_BYTES = 28 };
static_assert(offsetof(Interp816, brkReport) + 1 - offsetof(Interp816, a) == INTERP816_SNAPSHOT_BYTES,
              "Interp816 snapshot fields must stay one 28-byte run");

// Address (bank:PC) of the opcode most recently fetched by any context.
extern uint32_t g_interp816_cur_pc;

// ---- interp816.cpp: contexts -----------------------------------------------------------
// Callbacks set, hooks absent, registers 0, brkReport 1; null when memory runs out.
Interp816* interp816_init(void* userData, Interp816ReadByte readByte, Interp816WriteByte writeByte);
void interp816_free(Interp816* context);
void interp816_reset(Interp816* context);
void interp816_set_brk_hook_enabled(Interp816* context, bool on);
// Moves the 28-byte block in the stream's direction. A load that fails leaves the context as
// it was; a load that succeeds is masked to what a 65816 can hold.
void interp816_saveload(Interp816* context, SnapshotStream* stream);
// One step: an interrupt entry, one instruction, or an idle cycle while waiting or stopped.
// Returns the CPU cycles taken, at least 1.
int interp816_runOpcode(Interp816* context);
uint8_t interp816_getFlags(const Interp816* context);
void interp816_setFlags(Interp816* context, uint8_t p);

// One game pushes $C2AE through PEA expecting Y to read back as 0 afterwards. While this
// process-wide switch is on (the game registration turns it on for that game only), PEA $C2AE
// zeroes Y before pushing. Off by default.
void interp816_set_pea_c2ae_quirk(bool on);

// ---- interp816.cpp: statistics shared by every context --------------------------------
uint64_t interp816_insns_total();
uint64_t interp816_cycles_total();
// Counters of one 256-byte page of the 24-bit space (bank * 256 + PC high byte); 0 above $FFFF.
uint64_t interp816_page_insns(uint32_t index);
uint64_t interp816_page_cycles(uint32_t index);
uint32_t interp816_page_count();
// Top sampled PCs (PELLORY_PHASE_MS) to stderr, then clears the sampler.
void interp816_perf_dump();
// Sampled host time per opcode (PELLORY_INTERP_OPCODE_HIST) to stderr, then clears it.
void interp816_opcode_hist_dump();
