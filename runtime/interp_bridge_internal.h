// What the interpreter bridge's source files share and nothing else sees: the diagnostic
// switches, the scheduler's state, the depths the rings stamp on their entries, and the queries
// the tier entries make of the run state.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/interp_bridge.h"

struct CpuState;

// Diagnostic switches, read with the bridge's settings (interp_bridge_diag_load).
struct BridgeDiagSettings {
    bool per_step;  // any switch that looks at every interpreted step
    bool ibrwatch;
    uint32_t ibrwatch_lo, ibrwatch_hi;
    bool ibrwatch_any_frame;
    long ibrwatch_frame;
    bool trace;
    bool dtrace;
    long pctrace;  // every N-th step; 0 off
    bool xce;
    bool c2watch;
    bool cyc_watch;
    uint32_t cyc_lo, cyc_hi;
    bool vff_log;
    bool yield_diag;
    bool yield_stack;
    bool trap_yield;
    uint32_t trap_lo, trap_hi;
    bool deadline_diag;
    bool regwrite;
    bool apu_port;
    bool trap_badpb;
};
extern BridgeDiagSettings g_interp_bridge_diag;

// ---- interp_bridge_diag.cpp ---------------------------------------------------------------
void interp_bridge_diag_load(void);

// The LLE scheduler's state that outlives a run (interp_bridge_sched.cpp).
struct BridgeSchedState {
    uint32_t resume_pc24;      // where the scheduler goes on with the guest
    uint64_t master_deadline;  // 0 none
    int wai_yield;             // read-and-clear flags of the last stop
    int quiescent_yield;
    // An unwind armed by a yield: the run at `unwind_owner_depth` resumes at `unwind_pc24`.
    int unwind_active;
    uint32_t unwind_pc24;
    int unwind_owner_depth;
    int unwind_is_deadline;
    int next_unwind_is_deadline;  // the next yield unwind is the deadline's
    int aot_policy;               // -1 follows PELLORY_LLE_BOUNCE, 0 never bounces, 1 always
    uint32_t bounce_exclusions[INTERP_BRIDGE_BOUNCE_EXCLUSIONS];
    int bounce_exclusion_count;
};
extern BridgeSchedState g_interp_bridge_sched;

// ---- interp_bridge.cpp: state the other bridge files read ---------------------------------
int interp_bridge_depth(void);
int interp_bridge_sched_depth(void);
int interp_bridge_bounce_owner_depth(void);
int interp_bridge_bounce_base(void);
bool interp_bridge_owner_exit_valid(void);
bool interp_bridge_owner_is_scheduler(void);
uint16_t interp_bridge_owner_exit_s(void);
// The bridge's settings, read again when the environment reader was reset.
void interp_bridge_settings_load(void);
// Master clocks interpreted but not yet handed to the APU are dropped.
void interp_bridge_apu_pending_drop(void);

// Which of the 64 slots of an until-quiescent run's step history hold a PC. Each bucket of PCs
// keeps the mask of slots whose PC falls in it, updated as a slot is written, so a step tries
// only the slots of its bucket instead of comparing all 64 (the full compare was about 60 host
// instructions of every step of a CPU-bound ROM, the bucket about 15).
struct BridgePcIndex {
    static constexpr uint32_t EMPTY = 0xFFFFFFFF;  // never a 24-bit PC
    uint32_t slot_pc[64];
    uint64_t bucket[64];
};

inline uint32_t interp_bridge_pc_bucket(uint32_t pc) {
    return (pc * 0x9E3779B1u) >> 26;
}

// Every slot empty.
inline void interp_bridge_pc_index_clear(BridgePcIndex* x) {
    for (uint32_t& p : x->slot_pc) p = BridgePcIndex::EMPTY;
    for (uint64_t& b : x->bucket) b = 0;
}

// Slot `slot` (0-63) holds `pc` from now on, or nothing for EMPTY.
inline void interp_bridge_pc_index_set(BridgePcIndex* x, uint32_t slot, uint32_t pc) {
    const uint64_t bit = 1ull << slot;
    const uint32_t old = x->slot_pc[slot];
    if (old != BridgePcIndex::EMPTY) x->bucket[interp_bridge_pc_bucket(old)] &= ~bit;
    if (pc != BridgePcIndex::EMPTY) x->bucket[interp_bridge_pc_bucket(pc)] |= bit;
    x->slot_pc[slot] = pc;
}

// Bit i set where slot i holds `pc`, exactly: the bucket's other PCs are taken out.
inline uint64_t interp_bridge_pc_index_find(const BridgePcIndex* x, uint32_t pc) {
    const uint64_t candidates = x->bucket[interp_bridge_pc_bucket(pc)];
    uint64_t hits = candidates;
    for (uint64_t c = candidates; c; c &= c - 1) {
        const int i = __builtin_ctzll(c);
        if (x->slot_pc[i] != pc) hits &= ~(1ull << i);
    }
    return hits;
}

// ---- interp_bridge_sched.cpp ----------------------------------------------------------------
bool interp_bridge_unwind_armed(void);
// The WAI-yield flag without clearing it.
bool interp_bridge_wai_yield_pending(void);
// Moves the resume PC, noting the move in the resume ring.
void interp_bridge_resume_set(uint8_t site, uint32_t to, uint16_t s);
// Arms an unwind for the run `owner_depth` from a plain or interrupt run.
void interp_bridge_arm_unwind(uint8_t site, uint32_t pc, int owner_depth, uint16_t s);
// Disarms any unwind, the deadline's pending one included.
void interp_bridge_unwind_clear(void);
