// The interpreter bridge: where compiled code hands a control transfer without a usable
// compiled entry to the 65816 interpreter (the `interp_tier_` entries), and the bridge state
// other modules read.
#pragma once

#include <cstdint>

struct CpuState;

extern "C" {

constexpr uint32_t INTERP_TIER_UNWIND = 0x40000000;

// Nonzero while an interpreter run drives the APU itself.
extern int g_interp_apu_driving;
// 24-bit PC of the instruction the interpreter is executing; 0 outside one.
extern uint32_t g_interp_wlog_pc24;

// ---- interp_bridge.cpp: tier dispatch entries ----------------------------------------------
uint32_t interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t target, uint32_t site,
                                            uint16_t restore_s);
uint32_t interp_tier_run_call(CpuState* cpu, uint32_t target, uint32_t site);
uint32_t interp_tier_run_call_frame(CpuState* cpu, uint32_t target, uint32_t site, uint8_t hrv,
                                    uint32_t* return_pc_out);
uint32_t interp_tier_hit_count(void);

// ---- interp_bridge.cpp: recovery ----------------------------------------------------------------
// Clears the run nesting, scheduler nesting and APU-driving state after a watchdog jump left
// runs open.
void interp_bridge_reset_after_abort(void);

}  // extern "C"
