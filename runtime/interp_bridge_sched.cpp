// The LLE scheduler's state across runs: where the guest resumes, the master-clock deadline, the
// WAI and quiescent yields, the unwind a yield arms for an outer run, and the bounce policy of
// scheduler runs. The runs themselves and their stop rules are in interp_bridge.cpp.
#include <cstdint>

#include "platform/platform_diag.h"
#include "runtime/common_cpu_info.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/snes.h"

// The initializer is positional: nine zeros, then -1 for aot_policy, so the environment setting
// decides the bounce policy until a caller sets one. A field added to BridgeSchedState needs its
// value at the same position here.
BridgeSchedState g_interp_bridge_sched = {0, 0, 0, 0, 0, 0, 0, 0, 0, -1, {}, 0};

static PlatformDiagSite s_deadline_suppressed_site{PLATFORM_DIAG_FIRST_N, 8};
static PlatformDiagSite s_deadline_fired_site{PLATFORM_DIAG_FIRST_N, 4};

// The ring is written before the store because its entry needs the old resume PC as the origin of
// the move. The state keeps 24 bits only, while the ring receives `to` as it was passed.
void interp_bridge_resume_set(uint8_t site, uint32_t to, uint16_t s) {
    resume_ring_note(site, RESUME_KIND_SET, g_interp_bridge_sched.resume_pc24, to, s);
    g_interp_bridge_sched.resume_pc24 = to & 0xFFFFFF;
}

// Both ends of the trap range are included. It prints next_unwind_is_deadline, so it has to run
// before a yield consumes that mark; with no cpu at hand, S is printed as 0.
static void trap_yield_note(CpuState* cpu, uint32_t resume_pc) {
    if (!g_interp_bridge_diag.trap_yield || resume_pc < g_interp_bridge_diag.trap_lo ||
        resume_pc > g_interp_bridge_diag.trap_hi)
        return;
    platform_diag(nullptr, "[trap-yield] f%d resume=$%06X S=$%04X func=%s deadline=%d depth=%d\n",
                  snes_frame_counter, resume_pc, cpu ? cpu->sp : 0,
                  g_last_vantrel_func ? g_last_vantrel_func : "?",
                  g_interp_bridge_sched.next_unwind_is_deadline, interp_bridge_depth());
}

// A second arm replaces the first, since there is one slot and no queue. The settings are loaded
// first because the trap note reads its switch and range from them.
void interp_bridge_arm_unwind(uint8_t site, uint32_t pc, int owner_depth, uint16_t s) {
    interp_bridge_settings_load();
    trap_yield_note(nullptr, pc);
    BridgeSchedState& st = g_interp_bridge_sched;
    // This reads the PC of an unwind about to be displaced, so it must come before the stores
    // below; 0 stands for no earlier unwind.
    resume_ring_note(site, RESUME_KIND_UNWIND_ARM, st.unwind_active ? st.unwind_pc24 : 0, pc, s);
    st.unwind_pc24 = pc & 0xFFFFFF;
    st.unwind_active = 1;
    st.unwind_owner_depth = owner_depth;
    // An unwind armed here never counts as the deadline's. A pending next_unwind_is_deadline is
    // left as it is for interp_bridge_lle_yield_unwind.
    st.unwind_is_deadline = 0;
}

bool interp_bridge_unwind_armed(void) {
    return g_interp_bridge_sched.unwind_active != 0;
}

bool interp_bridge_wai_yield_pending(void) {
    return g_interp_bridge_sched.wai_yield != 0;
}

int interp_bridge_in_lle_scheduler(void) {
    return interp_bridge_sched_depth() > 0 ? 1 : 0;
}

uint32_t interp_bridge_lle_resume_pc(void) {
    return g_interp_bridge_sched.resume_pc24;
}

// The caller hands over no cpu, so the ring entry carries S as 0. The result is always 0.
int interp_bridge_set_lle_resume_pc(uint32_t pc) {
    interp_bridge_resume_set(RESUME_SITE_EXTERNAL, pc, 0);
    return 0;
}

// An absolute master clock value, compared with cpu->clock; 0 switches the deadline off.
void interp_bridge_set_master_deadline(uint64_t master) {
    g_interp_bridge_sched.master_deadline = master;
}

// Reaching the deadline exactly counts: clock 1000 against deadline 1000 passes. A hit leaves the
// deadline in place, so later calls answer 1 again until it is moved or cleared. The hit also
// marks the next yield unwind as the deadline's, which interp_bridge_lle_yield_unwind picks up.
int interp_bridge_lle_master_deadline_reached(CpuState* cpu) {
    interp_bridge_settings_load();
    BridgeSchedState& st = g_interp_bridge_sched;
    if (!cpu || st.master_deadline == 0 || cpu->clock < st.master_deadline) return 0;
    const int sched_depth = interp_bridge_sched_depth();
    const int owner_depth = interp_bridge_bounce_owner_depth();
    // Stopping takes both a scheduler run and a run that owns a bounce, because the unwind that
    // follows is addressed to the owner's depth. Without them the deadline stays pending and no
    // mark is set.
    if (sched_depth <= 0 || owner_depth <= 0) {
        if (g_interp_bridge_diag.deadline_diag && platform_diag_allow(&s_deadline_suppressed_site)) {
            platform_diag(
                nullptr,
                "[deadline_diag] past deadline but suppressed: sched_depth=%d bounce_owner_depth=%d "
                "master=%llu deadline=%llu\n",
                sched_depth, owner_depth, static_cast<unsigned long long>(cpu->clock),
                static_cast<unsigned long long>(st.master_deadline));
        }
        return 0;
    }
    st.next_unwind_is_deadline = 1;
    if (g_interp_bridge_diag.deadline_diag && platform_diag_allow(&s_deadline_fired_site)) {
        platform_diag(
            nullptr,
            "[deadline_diag] FIRED master=%llu deadline=%llu sched=%d bounce=%d S=%04X X=%04X Y=%04X "
            "DB=%02X D=%04X PB=%02X m=%u x=%u\n",
            static_cast<unsigned long long>(cpu->clock), static_cast<unsigned long long>(st.master_deadline),
            sched_depth, owner_depth, cpu->sp, cpu->x, cpu->y, cpu->db, cpu->dp, cpu->pb, cpu->mf, cpu->xf);
    }
    return 1;
}

// Arms the unwind for the run that owns the current bounce and returns the code that compiled
// callers pass upward. The caller has to return that code at once, since the guest goes on at
// resume_pc and not after the call.
uint32_t interp_bridge_lle_yield_unwind(CpuState* cpu, uint32_t resume_pc) {
    interp_bridge_settings_load();
    resume_pc &= 0xFFFFFF;
    trap_yield_note(cpu, resume_pc);
    cpu_take_tailcall_return_context(nullptr, nullptr);
    BridgeSchedState& st = g_interp_bridge_sched;
    resume_ring_note(RESUME_SITE_YIELD_PRIMITIVE, RESUME_KIND_UNWIND_ARM,
                     st.unwind_active ? st.unwind_pc24 : 0, resume_pc, cpu ? cpu->sp : 0);
    st.unwind_pc24 = resume_pc;
    st.unwind_active = 1;
    st.unwind_owner_depth = interp_bridge_bounce_owner_depth();
    // The deadline mark is used once: it moves into the armed unwind and is then cleared, so a
    // later yield with another cause doesn't inherit it.
    st.unwind_is_deadline = st.next_unwind_is_deadline;
    st.next_unwind_is_deadline = 0;
    return INTERP_TIER_UNWIND;
}

// Reading consumes the flag, so a second call gives 0 until another WAI yield. Code that only
// wants to look uses interp_bridge_wai_yield_pending.
int interp_bridge_lle_took_wai(void) {
    const int v = g_interp_bridge_sched.wai_yield;
    g_interp_bridge_sched.wai_yield = 0;
    return v;
}

int interp_bridge_lle_took_quiescent(void) {
    const int v = g_interp_bridge_sched.quiescent_yield;
    g_interp_bridge_sched.quiescent_yield = 0;
    return v;
}

// Every compiled frame above `base` entered with the S of the frame at `base` (or there are none).
static bool frames_above_base_share_s(int base) {
    const int top = g_vantrel_stack_top;
    // With no usable base frame there is nothing to compare, and that counts as sharing.
    if (base < 0 || base >= VANTREL_STACK_CAP) return true;
    // Bounded by the array size as well as the stack top, as g_cpu_entry_s is indexed directly.
    // With base 2 and top 5, frames 3 and 4 are compared with frame 2.
    for (int idx = base + 1; idx < top && idx < VANTREL_STACK_CAP; idx++) {
        if (g_cpu_entry_s[idx] != g_cpu_entry_s[base]) return false;
    }
    return true;
}

// Answers 1 when a run owns a bounce and no compiled frame above its base was entered at another
// stack level. A missing base, or a base that is the topmost frame, qualifies without a
// comparison.
int interp_bridge_has_direct_paired_bounce(void) {
    if (interp_bridge_bounce_owner_depth() <= 0) return 0;
    const int base = interp_bridge_bounce_base();
    if (base < 0) return 1;
    if (base + 1 >= g_vantrel_stack_top) return 1;
    return frames_above_base_share_s(base) ? 1 : 0;
}

// Tells whether a return lands beyond the bounce's base frame and therefore belongs to the owning
// run. The base must be a live frame with a recorded entry S, and the owner's exit S must be
// valid.
int interp_bridge_return_targets_owner(uint16_t s_ret, uint16_t s_cmp) {
    const int base = interp_bridge_bounce_base();
    if (interp_bridge_bounce_owner_depth() <= 0 || base < 0 || base >= g_vantrel_stack_top) return 0;
    if (!interp_bridge_owner_exit_valid() || base >= VANTREL_STACK_CAP) return 0;
    // The signed 16-bit difference keeps the order right across a wrap: s_ret $0001 against entry
    // $FFFF gives 2, which is above. An equal S gives 0 and is refused.
    if (static_cast<int16_t>(s_ret - g_cpu_entry_s[base]) <= 0) return 0;
    // A scheduler owner has no exit level to respect; for other owners s_cmp may be at the exit S
    // but not above it.
    return (interp_bridge_owner_is_scheduler() ||
            static_cast<int16_t>(s_cmp - interp_bridge_owner_exit_s()) <= 0)
               ? 1
               : 0;
}

// Replaces the whole list. A null pointer or negative count empties it, and entries past the
// capacity are dropped without a report. Old values may remain behind the new count, so readers
// must stop at the count.
void interp_bridge_set_lle_bounce_exclusions(const uint32_t* pcs, int count) {
    if (!pcs || count < 0) count = 0;
    if (count > INTERP_BRIDGE_BOUNCE_EXCLUSIONS) count = INTERP_BRIDGE_BOUNCE_EXCLUSIONS;
    for (int i = 0; i < count; i++) g_interp_bridge_sched.bounce_exclusions[i] = pcs[i] & 0xFFFFFF;
    g_interp_bridge_sched.bounce_exclusion_count = count;
}

// The input is folded to three values, so 5 is stored as 1 and -7 as -1, and the stored value is
// returned.
int interp_bridge_set_scheduler_aot_policy(int policy) {
    g_interp_bridge_sched.aot_policy = policy < 0 ? -1 : (policy != 0 ? 1 : 0);
    return g_interp_bridge_sched.aot_policy;
}

void interp_bridge_unwind_clear(void) {
    BridgeSchedState& st = g_interp_bridge_sched;
    st.unwind_active = 0;
    st.unwind_pc24 = 0;
    st.unwind_owner_depth = 0;
    st.unwind_is_deadline = 0;
    // Left set, this would label the next yield unwind as the deadline's, whatever caused it.
    st.next_unwind_is_deadline = 0;
}

// The bounce policy and the exclusion list are not touched, so they stay in force after a reset.
void interp_bridge_lle_reset(void) {
    BridgeSchedState& st = g_interp_bridge_sched;
    st.resume_pc24 = 0;
    st.master_deadline = 0;
    st.wai_yield = 0;
    st.quiescent_yield = 0;
    interp_bridge_unwind_clear();
    interp_bridge_apu_pending_drop();
}
