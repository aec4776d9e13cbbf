// What the interpreter bridge's source files share and nothing else sees: the diagnostic
// switches, the depths the rings stamp on their entries, and the queries the tier entries make
// of the run state.
#pragma once

#include <cstdint>
#include <cstdio>

struct CpuState;

// Diagnostic switches, read with the bridge's settings (ibr_diag_load).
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
extern BridgeDiagSettings g_ibr_diag;

// ---- interp_bridge_diag.cpp ---------------------------------------------------------------
void ibr_diag_load(void);

// ---- interp_bridge.cpp: state the other bridge files read ---------------------------------
int ibr_depth(void);
int ibr_sched_depth(void);
int ibr_bounce_owner_depth(void);
int ibr_bounce_base(void);
bool ibr_owner_exit_valid(void);
bool ibr_owner_is_scheduler(void);
uint16_t ibr_owner_exit_s(void);
bool ibr_unwind_armed(void);
// The WAI-yield flag without clearing it.
bool ibr_wai_yield_pending(void);
