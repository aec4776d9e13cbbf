#include "runtime/interp_bridge.h"

#include "runtime/cpu_state.h"

int g_interp_apu_driving = 0;
uint32_t g_interp_wlog_pc24 = 0;

static uint32_t s_tier_hits = 0;

// The run core is not part of this build yet: every entry counts its fallback and ends as a
// run that bailed before its first instruction, repairing S the way the caller expects.

uint32_t interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t, uint32_t, uint16_t restore_s) {
    s_tier_hits++;
    cpu->sp = restore_s;
    return 0;
}

uint32_t interp_tier_run_call(CpuState* cpu, uint32_t, uint32_t) {
    s_tier_hits++;
    cpu->sp = static_cast<uint16_t>(cpu->sp + 2);
    return 0;
}

uint32_t interp_tier_run_call_frame(CpuState* cpu, uint32_t, uint32_t, uint8_t hrv, uint32_t*) {
    s_tier_hits++;
    cpu->sp = static_cast<uint16_t>(cpu->sp + hrv);
    return 0;
}

uint32_t interp_tier_hit_count(void) {
    return s_tier_hits;
}

void interp_bridge_reset_after_abort(void) {
    g_interp_apu_driving = 0;
    g_interp_wlog_pc24 = 0;
}
