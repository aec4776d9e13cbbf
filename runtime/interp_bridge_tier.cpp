// The interpreter tier: one entry per kind of control transfer that found no compiled code.
// Each counts the fallback, registers its coverage tuple, runs the target in the interpreter,
// repairs S when the run gave up, and tells the compiled caller how to continue.
#include <cstdlib>

#include "core/game_profile.h"
#include "platform/platform_env.h"
#include "runtime/common_cpu_info.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/tier2_capture.h"

// Counts runs started by this tier. A tail transfer handed to a bounce owner starts none and isn't
// counted.
static uint32_t s_tier_hits = 0;

// The scoped write-log target from the environment, read on the first balanced or tail fallback.
static uint32_t s_wlog_env_generation = 0;
// Tells a target of 0 given by the environment from no target at all, which the value alone could
// not.
static bool s_wlog_env_set = false;
static uint32_t s_wlog_env_target = 0;

// Packs E, M and X into bits 2, 1 and 0, so E=0, M=1, X=1 gives 3. The entries call it before the
// run because the guest may change these flags, and both coverage calls need the mode at entry.
static inline uint8_t entry_mode(const CpuState* cpu) {
    return static_cast<uint8_t>((cpu->e & 1) << 2 | (cpu->mf & 1) << 1 | (cpu->xf & 1));
}

// The yield tests come first because a stopped run is neither completed nor failed, whatever h
// says. They only peek at the flags, leaving the WAI flag for interp_bridge_lle_took_wai to
// consume.
static int outcome_of(uint32_t h) {
    if (interp_bridge_unwind_armed() || interp_bridge_wai_yield_pending()) return TIER2_OUTCOME_YIELDED;
    return h != 0 ? TIER2_OUTCOME_COMPLETED : TIER2_OUTCOME_BAIL;
}

// A target from the environment takes precedence over the game profile's. In the profile 0 means
// none, while the environment can name address 0.
static bool scoped_wlog_target(uint32_t pc) {
    if (platform_env_stale(&s_wlog_env_generation)) {
        // Cleared before the lookup, so a variable that has since been removed or emptied gives
        // way to the profile again.
        s_wlog_env_set = false;
        const char* v = platform_env_get("PELLORY_WLOG_INTERP_TARGET");
        if (v && v[0]) {
            s_wlog_env_set = true;
            s_wlog_env_target = static_cast<uint32_t>(std::strtoul(v, nullptr, 16)) & 0xFFFFFF;
        }
    }
    if (s_wlog_env_set) return pc == s_wlog_env_target;
    const GameProfile* prof = game_profile_current();
    return prof && prof->wlog_interp_target != 0 && pc == (prof->wlog_interp_target & 0xFFFFFF);
}

// A plain run from a balanced or tail fallback, in the write-log scope when it starts at the
// scoped target.
static uint32_t scoped_run(CpuState* cpu, uint32_t pc, uint16_t exit_s, uint32_t* first_pc) {
    // The decision is made once and kept, so enter and exit stay paired even if the environment is
    // read again by a nested fallback during the run.
    const bool scoped = scoped_wlog_target(pc);
    if (scoped) wlog_scope_enter("interp:scoped_target");
    const uint32_t h = interp_bridge_run_ex2(cpu, pc, exit_s, first_pc, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    if (scoped) wlog_scope_exit();
    return h;
}

// Turns a run's result into the compiled caller's code. 0 means the run gave up, 1 that it
// finished, and larger values carry a caller code raised by 2, so h = 5 returns 3. The armed
// unwind is tested first because it overrides all of these.
static uint32_t balanced_completion(CpuState* cpu, uint32_t h, uint32_t abandon_site, uint16_t exit_s,
                                    uint8_t hrv) {
    if (interp_bridge_unwind_armed()) return INTERP_TIER_UNWIND;
    if (h > 1) return h - 2;
    if (h == 0) return cpu_unresolved_abandon_balanced(cpu, abandon_site, exit_s, hrv);
    // A finished run should have popped the return address: exit_s $1FF0 with hrv 2 expects S
    // $1FF2. The cast matters when the sum passes $FFFF, as cpu->sp holds 16 bits only.
    if (cpu->sp != static_cast<uint16_t>(exit_s + hrv)) {
        // S at another level means that the guest may have returned past its caller; a positive
        // result goes to the caller as its code, otherwise the caller continues normally.
        const int k = cpu_resolve_post_return_skip(cpu->sp);
        if (k > 0) return static_cast<uint32_t>(k);
    }
    return 0;
}

// With no separate call site known, the target serves as both halves of the coverage tuple. A run
// that gave up and one that finished both return 0.
uint32_t interp_tier_dispatch(CpuState* cpu, uint32_t pc) {
    pc &= 0xFFFFFF;
    s_tier_hits++;
    const uint8_t mode = entry_mode(cpu);
    // Registered before the run so that the tuple exists while the guest executes; tier2_record
    // then settles the same tuple with the outcome.
    tier2_discover(pc, pc, mode, INTERP_SITE_INDIRECT_DISPATCH, TIER2_PENDING_HIT);
    const uint32_t h = interp_bridge_run(cpu, pc);
    tier2_record(pc, pc, mode, INTERP_SITE_INDIRECT_DISPATCH, outcome_of(h));
    if (interp_bridge_unwind_armed()) return INTERP_TIER_UNWIND;
    return h < 2 ? 0 : h - 2;
}

// Works like interp_tier_dispatch, but with the current S as the exit level and the last run
// argument set to 1, which the plain runs pass as 0.
uint32_t interp_tier_dispatch_interrupt(CpuState* cpu, uint32_t pc) {
    pc &= 0xFFFFFF;
    s_tier_hits++;
    const uint8_t mode = entry_mode(cpu);
    tier2_discover(pc, pc, mode, INTERP_SITE_INDIRECT_DISPATCH, TIER2_PENDING_HIT);
    // While this context is active, tail transfers made by nested compiled code come back to this
    // entry through tail_redirect. Enter and leave must bracket the run exactly, so leave comes
    // before the first return.
    cpu_interrupt_context_enter();
    const uint32_t h = interp_bridge_run_ex2(cpu, pc, cpu->sp, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 1);
    cpu_interrupt_context_leave();
    tier2_record(pc, pc, mode, INTERP_SITE_INDIRECT_DISPATCH, outcome_of(h));
    if (interp_bridge_unwind_armed()) return INTERP_TIER_UNWIND;
    return h < 2 ? 0 : h - 2;
}

// `kind` decides what pc means. For an indirect dispatch it is the target and `site` the jump; for
// other kinds it is the jump itself, and the target is learned from the run.
uint32_t interp_tier_dispatch_balanced(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s,
                                       uint8_t hrv, uint8_t kind) {
    pc &= 0xFFFFFF;
    site &= 0xFFFFFF;
    s_tier_hits++;
    const uint8_t mode = entry_mode(cpu);
    // The other kinds can't be registered yet, because their target is unknown until the run has
    // executed the jump.
    if (kind == INTERP_SITE_INDIRECT_DISPATCH) tier2_discover(site, pc, mode, kind, TIER2_PENDING_HIT);
    // Starts as pc, so the tuple stays well defined if the run reports no first target.
    uint32_t first_pc = pc;
    const uint32_t h = scoped_run(cpu, pc, exit_s, &first_pc);
    if (kind == INTERP_SITE_INDIRECT_DISPATCH) {
        tier2_record(site, pc, mode, kind, outcome_of(h));
    } else {
        // The run starts at the site itself: its first instruction is the indirect jump.
        tier2_record(pc, first_pc, mode, kind, outcome_of(h));
    }
    // A run that gave up is reported under the address of the jump, which is `site` or pc
    // depending on the kind.
    return balanced_completion(cpu, h, kind == INTERP_SITE_INDIRECT_DISPATCH ? site : pc, exit_s, hrv);
}

// Transfers that must not start a run of their own: inside an interrupt handler the target runs
// as the handler; while a run owns a bounce, the owner resumes at the target.
static bool tail_redirect(CpuState* cpu, uint32_t pc, uint32_t* code) {
    // Tested before bounce ownership, so a tail transfer inside a handler runs to its end there
    // even when an outer run owns a bounce.
    if (cpu_interrupt_context_active()) {
        *code = interp_tier_dispatch_interrupt(cpu, pc);
        return true;
    }
    if (interp_bridge_bounce_owner_depth() > 0) {
        *code = interp_bridge_lle_yield_unwind(cpu, pc);
        return true;
    }
    return false;
}

// Runs the target in place of the current routine, so exit_s and hrv describe that routine's own
// caller. Redirected transfers leave before the counter and the coverage calls; the interrupt
// entry does its own.
uint32_t interp_tier_dispatch_tail(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, uint8_t hrv) {
    pc &= 0xFFFFFF;
    site &= 0xFFFFFF;
    uint32_t code;
    if (tail_redirect(cpu, pc, &code)) return code;
    s_tier_hits++;
    const uint8_t mode = entry_mode(cpu);
    tier2_discover(site, pc, mode, INTERP_SITE_INDIRECT_DISPATCH, TIER2_PENDING_HIT);
    const uint32_t h = scoped_run(cpu, pc, exit_s, nullptr);
    tier2_record(site, pc, mode, INTERP_SITE_INDIRECT_DISPATCH, outcome_of(h));
    return balanced_completion(cpu, h, site, exit_s, hrv);
}

// Adds only the redirect test to interp_tier_dispatch_balanced, for tail transfers whose kind
// varies.
uint32_t interp_tier_dispatch_tail_ex(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, uint8_t hrv,
                                      uint8_t kind) {
    pc &= 0xFFFFFF;
    site &= 0xFFFFFF;
    uint32_t code;
    if (tail_redirect(cpu, pc, &code)) return code;
    return interp_tier_dispatch_balanced(cpu, pc, site, exit_s, hrv, kind);
}

// For a return whose address has already been popped, so the S at entry is no guide for repair and
// the caller supplies restore_s.
uint32_t interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t target, uint32_t site,
                                            uint16_t restore_s) {
    target &= 0xFFFFFF;
    site &= 0xFFFFFF;
    s_tier_hits++;
    const uint8_t mode = entry_mode(cpu);
    tier2_discover(site, target, mode, INTERP_SITE_INDIRECT_DISPATCH, TIER2_PENDING_HIT);
    const uint32_t h = interp_bridge_run(cpu, target);
    tier2_record(site, target, mode, INTERP_SITE_INDIRECT_DISPATCH, outcome_of(h));
    if (interp_bridge_unwind_armed()) return INTERP_TIER_UNWIND;
    if (h > 1) return h - 2;
    // Only a run that gave up is repaired; after a finished run the guest's own S stands.
    if (h == 0) cpu->sp = restore_s;
    return 0;
}

// While a run owns a bounce, a return rewritten to the target belongs to that run when nothing
// compiled stands between it and the bounce.
static bool rewritten_return_belongs_to_owner(const CpuState* cpu) {
    if (interp_bridge_bounce_owner_depth() <= 0) return false;
    const int base = interp_bridge_bounce_base();
    if (base < 0) return true;
    // A frame above the base with another entry S was entered after the stack had moved, so the
    // return is taken to concern that frame and not the owner.
    for (int idx = base + 1; idx < g_vantrel_stack_top && idx < VANTREL_STACK_CAP; idx++) {
        if (base >= VANTREL_STACK_CAP || g_cpu_entry_s[idx] != g_cpu_entry_s[base]) return false;
    }
    // Without a usable exit level, or with a scheduler as owner, the return goes to the owner.
    // Otherwise S decides: with exit S $1FF0, S $1FEE belongs to the owner and $1FF2 does not.
    return base == 0 || !interp_bridge_owner_exit_valid() || interp_bridge_owner_is_scheduler() ||
           static_cast<int16_t>(cpu->sp - interp_bridge_owner_exit_s()) <= 0;
}

// Ownership is settled before anything is counted or registered, since a return that belongs to
// the owner only arms an unwind and runs nothing here.
uint32_t interp_tier_dispatch_rewritten_return(CpuState* cpu, uint32_t target, uint32_t site) {
    target &= 0xFFFFFF;
    site &= 0xFFFFFF;
    if (rewritten_return_belongs_to_owner(cpu)) return interp_bridge_lle_yield_unwind(cpu, target);
    s_tier_hits++;
    const uint8_t mode = entry_mode(cpu);
    const uint16_t s_before = cpu->sp;
    tier2_discover(site, target, mode, INTERP_SITE_INDIRECT_DISPATCH, TIER2_PENDING_HIT);
    const uint32_t h = interp_bridge_run(cpu, target);
    tier2_record(site, target, mode, INTERP_SITE_INDIRECT_DISPATCH, outcome_of(h));
    if (interp_bridge_unwind_armed()) return INTERP_TIER_UNWIND;
    if (h > 1) return h - 2;
    if (h == 0) {
        cpu->sp = s_before;
        return 0;
    }
    const int k = cpu_resolve_post_return_skip(cpu->sp);
    // The fallback is 1 and not 0, because 0 tells the caller to continue after its call, and the
    // guest has replaced that return address.
    return k > 0 ? static_cast<uint32_t>(k) : 1;
}

// A call whose `frame` return-address bytes are already pushed.
static uint32_t run_call_with_frame(CpuState* cpu, uint32_t target, uint32_t site, uint8_t frame,
                                    uint32_t* return_pc_out) {
    target &= 0xFFFFFF;
    site &= 0xFFFFFF;
    s_tier_hits++;
    const uint8_t mode = entry_mode(cpu);
    // Taken after the return address was pushed, so the balanced level lies `frame` bytes higher:
    // $1FFC with a 3-byte frame gives $1FFF.
    const uint16_t s0 = cpu->sp;
    tier2_discover(site, target, mode, INTERP_SITE_INDIRECT_DISPATCH, TIER2_PENDING_HIT);
    const uint32_t h =
        interp_bridge_run_ex2(cpu, target, cpu->sp, nullptr, return_pc_out, 0, 0, 0, 0, nullptr, 0, 0);
    tier2_record(site, target, mode, INTERP_SITE_INDIRECT_DISPATCH, outcome_of(h));
    if (interp_bridge_unwind_armed()) return INTERP_TIER_UNWIND;
    if (h > 1) return h - 2;
    const uint16_t balanced = static_cast<uint16_t>(s0 + frame);
    // The callee gave up, so its frame is popped on its behalf and the caller continues as after a
    // normal return.
    if (h == 0) {
        cpu->sp = balanced;
        return 0;
    }
    // Only an exact match counts as a normal return. At any other level the caller must not simply
    // continue, so an unresolved skip still yields 1.
    if (cpu->sp == balanced) return 0;
    const int k = cpu_resolve_post_return_skip(cpu->sp);
    return k > 0 ? static_cast<uint32_t>(k) : 1;
}

// The frame is the two-byte return address of a call within a bank; the address the guest returns
// to isn't asked for.
uint32_t interp_tier_run_call(CpuState* cpu, uint32_t target, uint32_t site) {
    return run_call_with_frame(cpu, target, site, 2, nullptr);
}

// For calls with another frame size, such as the three bytes of a long call. return_pc_out is
// handed to the run as it is.
uint32_t interp_tier_run_call_frame(CpuState* cpu, uint32_t target, uint32_t site, uint8_t hrv,
                                    uint32_t* return_pc_out) {
    return run_call_with_frame(cpu, target, site, hrv, return_pc_out);
}

// Here a finished run returns 0 without comparing S, unlike balanced_completion; only a run that
// gave up needs exit_s and hrv for the repair.
uint32_t interp_tier_dispatch_bank_miss(CpuState* cpu, uint32_t pc, uint16_t exit_s, uint8_t hrv) {
    pc &= 0xFFFFFF;
    s_tier_hits++;
    const uint8_t mode = entry_mode(cpu);
    tier2_discover(pc, pc, mode, INTERP_SITE_BANK_MISS, TIER2_PENDING_HIT);
    const uint32_t h = interp_bridge_run_ex2(cpu, pc, exit_s, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    tier2_record(pc, pc, mode, INTERP_SITE_BANK_MISS, outcome_of(h));
    if (interp_bridge_unwind_armed()) return INTERP_TIER_UNWIND;
    if (h > 1) return h - 2;
    if (h == 0) return cpu_unresolved_abandon_balanced(cpu, pc, exit_s, hrv);
    return 0;
}

uint32_t interp_tier_hit_count(void) {
    return s_tier_hits;
}

// Clears the count alone; registered coverage tuples are unaffected.
void interp_tier_reset_hit_count(void) {
    s_tier_hits = 0;
}
