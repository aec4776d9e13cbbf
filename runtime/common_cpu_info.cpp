/*
 * Keeps a shadow stack of the running native functions together with the guest stack pointer each
 * was entered with. When the guest returns to a caller further up, that record tells how many
 * native frames to leave. The same file charges the guest clock for DRAM refresh and stops a frame
 * that takes too much processor time. WatchdogFrameStart arms the check and clears the per-frame
 * state; WatchdogCheck charges refresh and may jump to g_watchdog_jmp, so that buffer must have
 * been set by a caller that is still running.
 */
#include "runtime/common_cpu_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/rtl_services.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_time.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"

// This array and the four below share one index. Only entries under g_vantrel_stack_top mean
// anything; popping leaves old values behind.
const char* g_vantrel_stack[VANTREL_STACK_CAP];
uint16_t g_cpu_entry_s[VANTREL_STACK_CAP];
uint8_t g_cpu_entry_return_frame[VANTREL_STACK_CAP];
uint8_t g_cpu_entry_s_valid[VANTREL_STACK_CAP];
uint8_t g_cpu_entry_tailcall[VANTREL_STACK_CAP];
int g_vantrel_stack_top = 0;
const char* g_last_vantrel_func = "(none)";

// One pending return context, handed from a function that tail-calls to the one it enters. Taking
// it clears the valid flag, so it serves one entry.
uint8_t g_tailcall_context_valid = 0;
uint16_t g_tailcall_entry_s = 0;
uint8_t g_tailcall_hrv = 0;
int g_interrupt_context_depth = 0;

// The CPU clock up to which refresh has been accounted for; 0 means there is no baseline yet.
uint64_t g_refresh_charged_upto = 0;
// Clocks left over after whole lines were charged, carried into the next charge.
uint64_t g_refresh_phase = 0;

// Holds process CPU time in nanoseconds, not guest clocks.
uint64_t g_frame_start_clock = 0;
int g_watchdog_counter = 0;
int g_watchdog_enabled = 0;
int g_watchdog_tripped = 0;
jmp_buf g_watchdog_jmp;

static constexpr uint64_t REFRESH_CLOCKS_PER_LINE = 40;
// One clock short of 4,097 lines: a jump this large is a clock set by a load, not execution.
static constexpr uint64_t REFRESH_MAX_SPAN = 5588307;
// Processor time is read on one call in 10,000, so an overrun is noticed only at such a call.
static constexpr int WATCHDOG_CHECK_STRIDE = 10000;
static constexpr uint64_t WATCHDOG_LIMIT_NS = 5000000000ull;
static constexpr int ABANDON_SITES = 256;
static constexpr size_t TRAP_FRAGMENT_MAX = 63;
static constexpr int TRAP_FRAGMENTS = 16;

static const char* const DEFAULT_WLOG_PREFIX = "vram_payload_handler_M";

// Index of the stack entry that opened the write-log scope, or -1.
static int s_wlog_scope_index = -1;
static const char* s_wlog_prefix = nullptr;
static uint32_t s_wlog_prefix_generation = 0;

// What a watchdog jump may leave behind, recorded when the frame was armed.
static int s_recovery_pending = 0;
// The audio lock depth when the frame was armed; recovery releases down to this level and no
// further.
static int32_t s_frame_lock_depth = 0;

// ---- shadow stack ----------------------------------------------------------------------------

static const char* wlog_prefix() {
    if (platform_env_stale(&s_wlog_prefix_generation)) {
        const char* v = platform_env_get("PELLORY_WLOG_FUNC_PREFIX");
        // An empty setting falls back to the default, because an empty prefix would match every
        // function name.
        s_wlog_prefix = (v && v[0]) ? v : DEFAULT_WLOG_PREFIX;
    }
    return s_wlog_prefix;
}

static void stack_push(const char* name, uint8_t s_valid) {
    if (g_vantrel_stack_top >= VANTREL_STACK_CAP) {
        if (platform_env_is_set("PELLORY_STACK_CAP_ABORT")) {
            platform_diag(nullptr, "\n[vantrel-stack-cap] next=%s depth=%d\n", name ? name : "(null)",
                          g_vantrel_stack_top);
            VantrelStackDump();
            std::abort();
        }
        // A full stack stores no entry and leaves the top where it is; only the last function name
        // changes.
        g_last_vantrel_func = name;
        return;
    }
    const int idx = g_vantrel_stack_top++;
    g_vantrel_stack[idx] = name;
    // Only the outermost matching function opens the scope. Matching functions called inside it
    // find the index set and leave it alone.
    if (s_wlog_scope_index < 0 && name && wlog_scope_available()) {
        const char* prefix = wlog_prefix();
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) {
            s_wlog_scope_index = idx;
            wlog_scope_enter(name);
        }
    }
    // Only frame sizes of 2 and 3 bytes are kept, the sizes JSR and JSL push; any other value is
    // stored as 0.
    g_cpu_entry_return_frame[idx] =
        (g_cpu.return_frame == 2 || g_cpu.return_frame == 3) ? g_cpu.return_frame : 0;
    g_cpu_entry_s[idx] = g_cpu.sp;
    g_cpu_entry_s_valid[idx] = s_valid;
    g_cpu_entry_tailcall[idx] = 0;
    g_last_vantrel_func = name;
}

void VantrelStackPush(const char* name) {
    stack_push(name, 1);
}

// The entry takes its place in the stack and counts as a frame to skip, but its stack pointer is
// marked invalid, so a guest return never resolves to it.
void VantrelStackPushInterpreter(const char* name) {
    stack_push(name, 0);
}

const char* VantrelStackPop(void) {
    if (g_vantrel_stack_top > 0) {
        // The entry being popped opened the write-log scope, so the scope closes with it.
        if (s_wlog_scope_index == g_vantrel_stack_top - 1) {
            wlog_scope_exit();
            s_wlog_scope_index = -1;
        }
        g_vantrel_stack_top--;
    }
    g_last_vantrel_func = g_vantrel_stack_top > 0 ? g_vantrel_stack[g_vantrel_stack_top - 1] : "(none)";
    return g_last_vantrel_func;
}

const char* VantrelStackPopYield(void) {
    return VantrelStackPop();
}

void VantrelStackDump(void) {
    platform_diag(nullptr, "Vantrel call stack (%d deep):\n", g_vantrel_stack_top);
    for (int k = 0; k < g_vantrel_stack_top; k++) {
        const char* name = g_vantrel_stack[g_vantrel_stack_top - 1 - k];
        platform_diag(nullptr, "  [%d] %s\n", k, name ? name : "(null)");
    }
}

// Lists the innermost entry first and marks those entered with mark_s; a mark_s of 0 marks none.
void vantrel_dump_frame_array(FILE* file, uint16_t mark_s) {
    if (!file) return;
    for (int idx = g_vantrel_stack_top - 1; idx >= 0; idx--) {
        const char* name = g_vantrel_stack[idx];
        platform_diag_file(file, "vantrel", "    [%2d] entry_s=$%04X hrv=%u %s%s%s%s\n", idx,
                           g_cpu_entry_s[idx], g_cpu_entry_return_frame[idx], name ? name : "?",
                           g_cpu_entry_tailcall[idx] ? " (tail)" : "",
                           idx == g_vantrel_stack_top - 1 ? "   <- innermost" : "",
                           mark_s != 0 && g_cpu_entry_s[idx] == mark_s ? "   <== MATCH" : "");
    }
    std::fflush(file);
}

void VantrelStackBalDumpStderr(void) {
    platform_diag(nullptr, "=== stack-balance auditor: disabled ===\n");
}

void VantrelStackBalDumpJson(FILE* file) {
    if (!file) return;
    std::fprintf(file, "  \"stack_balance\": [],\n");
    std::fprintf(file, "  \"stack_balance_disabled\": true,\n");
}

void* vantrel_snap_lookup(void) {
    return nullptr;
}

// ---- returns and tail calls ----------------------------------------------------------------------

struct AncestorTrap {
    int count;
    char fragments[TRAP_FRAGMENTS][TRAP_FRAGMENT_MAX + 1];
    bool has_range;
    int first_frame;
    int last_frame;
};
static AncestorTrap s_trap;
static uint32_t s_trap_generation = 0;

static void trap_load() {
    if (!platform_env_stale(&s_trap_generation)) return;
    s_trap = {};
    const char* list = platform_env_get("PELLORY_TRAP_ANCESTOR");
    if (list) {
        const char* p = list;
        while (*p && s_trap.count < TRAP_FRAGMENTS) {
            const char* comma = std::strchr(p, ',');
            size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
            // Empty pieces are skipped, so "abc,,de" gives two fragments. Longer pieces are cut to
            // 63 characters.
            if (len > 0) {
                if (len > TRAP_FRAGMENT_MAX) len = TRAP_FRAGMENT_MAX;
                std::memcpy(s_trap.fragments[s_trap.count], p, len);
                s_trap.fragments[s_trap.count][len] = '\0';
                s_trap.count++;
            }
            if (!comma) break;
            p = comma + 1;
        }
    }
    const char* range = platform_env_get("PELLORY_TRAP_ANCESTOR_FRAMES");
    // Both numbers must parse, as in "100-200", and both ends belong to the range. Otherwise the
    // trap applies to all frames.
    if (range && std::sscanf(range, "%d-%d", &s_trap.first_frame, &s_trap.last_frame) == 2)
        s_trap.has_range = true;
}

// Reports a resolved return when some function on the stack contains one of the fragments. It does
// not change the result.
static void trap_ancestor(uint16_t s, int result) {
    trap_load();
    if (s_trap.count == 0) return;
    if (s_trap.has_range &&
        (snes_frame_counter < s_trap.first_frame || snes_frame_counter > s_trap.last_frame))
        return;
    bool hit = false;
    for (int idx = 0; idx < g_vantrel_stack_top && !hit; idx++) {
        const char* name = g_vantrel_stack[idx];
        if (!name) continue;
        for (int f = 0; f < s_trap.count && !hit; f++)
            hit = std::strstr(name, s_trap.fragments[f]) != nullptr;
    }
    if (!hit) return;
    platform_diag(nullptr, "[trap-anc] f%d ret_s=$%04X top=%d -> skip=%d\n", snes_frame_counter, s,
                  g_vantrel_stack_top, result);
    vantrel_dump_frame_array(stderr, s);
}

// Native frames from entry `n` up to the innermost: tail-called entries share their caller's.
static int skip_from(int n) {
    // The 1 stands for entry n + 1, so counting starts at n + 2. With n = 1, five entries and
    // entry 3 tail-called, only entry 4 is added and the result is 2.
    int skip = 1;
    for (int idx = n + 2; idx < g_vantrel_stack_top; idx++) {
        if (!g_cpu_entry_tailcall[idx]) skip++;
    }
    return skip;
}

// Looks for the nearest caller that was entered with this stack pointer. The innermost entry is
// the function now returning, so the search starts one below it; -1 means no caller matches.
int cpu_resolve_ancestor_skip(uint16_t return_s) {
    if (g_vantrel_stack_top < 2 || g_vantrel_stack_top > VANTREL_STACK_CAP) return -1;
    int result = -1;
    for (int idx = g_vantrel_stack_top - 2; idx >= 0; idx--) {
        if (g_cpu_entry_s_valid[idx] && g_cpu_entry_s[idx] == return_s) {
            result = skip_from(idx);
            break;
        }
    }
    trap_ancestor(return_s, result);
    return result;
}

// Here `s` is the stack pointer after the return address was pulled, so each entry is compared
// with its frame size added: entered at $1FF0 with a 2-byte frame, it matches $1FF2. The sum wraps
// at 16 bits, like the register.
int cpu_resolve_post_return_skip(uint16_t s) {
    if (g_vantrel_stack_top < 2 || g_vantrel_stack_top > VANTREL_STACK_CAP) return -1;
    for (int idx = g_vantrel_stack_top - 2; idx >= 0; idx--) {
        const uint16_t after = static_cast<uint16_t>(g_cpu_entry_s[idx] + g_cpu_entry_return_frame[idx]);
        if (g_cpu_entry_s_valid[idx] && after == s) return skip_from(idx);
    }
    return -1;
}

void cpu_tailcall_inherit_return_context(uint16_t entry_s, uint8_t hrv) {
    g_tailcall_context_valid = 1;
    g_tailcall_entry_s = entry_s;
    g_tailcall_hrv = hrv;
}

bool cpu_take_tailcall_return_context(uint16_t* out_s, uint8_t* out_hrv) {
    const int top = g_vantrel_stack_top - 1;
    if (!out_s) {
        // Without out_s the caller does not take over the entry stack pointer, so its own entry is
        // barred from matching a return. This happens even when no context is pending.
        if (top >= 0) g_cpu_entry_s_valid[top] = 0;
        if (!g_tailcall_context_valid) return false;
        if (out_hrv) *out_hrv = g_tailcall_hrv;
        g_tailcall_context_valid = 0;
        return true;
    }
    if (!g_tailcall_context_valid) return false;
    *out_s = g_tailcall_entry_s;
    if (out_hrv) *out_hrv = g_tailcall_hrv;
    g_tailcall_context_valid = 0;
    // The entry shares its caller's native frame, and skip_from leaves it out of the count.
    if (top >= 0) g_cpu_entry_tailcall[top] = 1;
    return true;
}

// Copies the pending context without consuming it, so that it can be put back after other code has
// used the globals.
void cpu_tailcall_context_save(CpuTailcallContext* record) {
    if (!record) return;
    record->valid = g_tailcall_context_valid;
    record->entry_s = g_tailcall_entry_s;
    record->hrv = g_tailcall_hrv;
}

void cpu_tailcall_context_restore(const CpuTailcallContext* record) {
    if (!record) return;
    g_tailcall_context_valid = record->valid;
    g_tailcall_entry_s = record->entry_s;
    g_tailcall_hrv = record->hrv;
}

// One row for each distinct site whose dispatch was abandoned.
struct AbandonSite {
    uint32_t site;
    uint64_t hits;
    int first_frame;
    int last_frame;
    uint8_t last_hrv;
};
static AbandonSite s_abandon_sites[ABANDON_SITES];
static int s_abandon_site_count = 0;
static uint64_t s_abandon_total = 0;
static uint64_t s_abandon_overflow = 0;
static bool s_abandon_legacy_seen = false;

// Leaves the guest stack as if the skipped routine had returned: entry_s $1FEC with a 3-byte frame
// gives $1FEF. The site is cut to 24 bits, so the upper byte does not create separate rows.
uint32_t cpu_unresolved_abandon_balanced(CpuState* cpu, uint32_t site, uint16_t entry_s, uint8_t hrv) {
    site &= 0xFFFFFF;
    uint16_t new_s = static_cast<uint16_t>(entry_s + hrv);
    if (hrv == 1) {
        // An old caller stores a boolean where the frame size belongs.
        if (!s_abandon_legacy_seen) {
            s_abandon_legacy_seen = true;
            platform_diag(
                nullptr,
                "[abandon_balanced] LEGACY hrv==1 seen at $%06X (S=$%04X entry_s=$%04X) — a "
                "host_return_valid setter still writes boolean 1; frame size unknown, restoring entry "
                "baseline only\n",
                site, cpu->sp, entry_s);
        }
        new_s = entry_s;
        hrv = 0;
    }
    s_abandon_total++;
    AbandonSite* row = nullptr;
    for (int i = 0; i < s_abandon_site_count; i++) {
        if (s_abandon_sites[i].site == site) {
            row = &s_abandon_sites[i];
            break;
        }
    }
    if (!row) {
        // With all 256 rows in use, a new site is counted only in the totals, but the stack
        // pointer still has to be set. Sites that already have a row go on counting there.
        if (s_abandon_site_count >= ABANDON_SITES) {
            s_abandon_overflow++;
            cpu->sp = new_s;
            return 0;
        }
        // The row starts with 0 hits because the common path below counts this one.
        row = &s_abandon_sites[s_abandon_site_count++];
        *row = {site, 0, snes_frame_counter, snes_frame_counter, hrv};
        platform_diag(
            nullptr,
            "[unresolved-abandon] first hit site=$%06X frame=%d entry_s=$%04X hrv=%u (handler side effects "
            "SKIPPED — authorize this dispatch)\n",
            site, snes_frame_counter, entry_s, hrv);
    }
    row->hits++;
    row->last_frame = snes_frame_counter;
    row->last_hrv = hrv;
    cpu->sp = new_s;
    return 0;
}

// Writes one member of an enclosing JSON object and ends it with a comma, so the caller must write
// another member after it.
void CpuUnresolvedAbandonDumpJson(FILE* file) {
    if (!file) return;
    std::fprintf(file,
                 "  \"unresolved_abandons\": {\n    \"total_hits\": %llu,\n    \"distinct_sites\": %d,\n    "
                 "\"overflowed_hits\": %llu,\n    \"sites\": [",
                 static_cast<unsigned long long>(s_abandon_total), s_abandon_site_count,
                 static_cast<unsigned long long>(s_abandon_overflow));
    for (int i = 0; i < s_abandon_site_count; i++) {
        const AbandonSite& r = s_abandon_sites[i];
        std::fprintf(
            file,
            "%s\n      {\"site\": \"0x%06X\", \"hits\": %llu, \"first_frame\": %d, \"last_frame\": %d, "
            "\"last_hrv\": %u}",
            i == 0 ? "" : ",", r.site, static_cast<unsigned long long>(r.hits), r.first_frame, r.last_frame,
            r.last_hrv);
    }
    std::fprintf(file, "\n    ]\n  },\n");
}

int cpu_interrupt_context_enter(void) {
    return ++g_interrupt_context_depth;
}

int cpu_interrupt_context_leave(void) {
    // The depth stops at 0, so a leave that comes after WatchdogFrameStart has cleared it cannot
    // make it negative.
    if (g_interrupt_context_depth > 0) g_interrupt_context_depth--;
    return g_interrupt_context_depth;
}

bool cpu_interrupt_context_active(void) {
    return g_interrupt_context_depth > 0;
}

// ---- DRAM refresh --------------------------------------------------------------------------------

// The console stalls the CPU for 40 master clocks of every 1,364-clock line to refresh DRAM.
// Charged in bulk from the distance the clock moved, so no per-line loop runs.
void snes_refresh_charge(void) {
    const uint64_t now = g_cpu.clock;
    const uint64_t upto = g_refresh_charged_upto;
    // With no baseline, or with a clock that has moved back behind it, there is no distance to
    // charge, and only a new baseline is taken.
    if (upto != 0 && upto <= now) {
        const uint64_t r = g_refresh_phase + (now - upto);
        if (r > REFRESH_MAX_SPAN) {
            g_refresh_phase = 0;
        } else if (r < REFRESH_LINE_CLOCKS) {
            g_refresh_phase = r;
        } else {
            // Example with 1,364-clock lines: phase 1,300 and 1,500 clocks moved give 2,800, which
            // is two lines and 72 over. The clock gains 80 and the phase becomes 72.
            g_cpu.clock += REFRESH_CLOCKS_PER_LINE * (r / REFRESH_LINE_CLOCKS);
            g_refresh_phase = r % REFRESH_LINE_CLOCKS;
        }
    }
    // Read again after the charge, so the added stall clocks are not themselves counted as
    // execution next time.
    g_refresh_charged_upto = g_cpu.clock;
}

// Moves the baseline but not the phase: the clocks passed over are neither charged nor counted
// towards the current line.
void snes_refresh_exempt(void) {
    g_refresh_charged_upto = g_cpu.clock;
}

void snes_refresh_state_get(uint64_t* out_phase, uint64_t* out_charged) {
    if (out_phase) *out_phase = g_refresh_phase;
    if (out_charged) *out_charged = g_refresh_charged_upto;
}

void snes_refresh_state_set(uint64_t phase, uint64_t charged) {
    g_refresh_phase = phase;
    g_refresh_charged_upto = charged;
}

// ---- watchdog --------------------------------------------------------------------------------------

void WatchdogRecoverAfterTrip(void) {
    // The flag is set only by a watchdog jump and cleared here, so a second call does nothing.
    if (!s_recovery_pending) return;
    s_recovery_pending = 0;
    interp_bridge_reset_after_abort();
    // Holds the jumped-over frames took are never released by them; an emulation thread left
    // holding the lock would starve the audio thread.
    while (g_apu_lock_depth > s_frame_lock_depth) RtlApuUnlock();
    // A jump out of a frame being drawn would skip the call that ends its replay.
    if (g_ppu) ppu_rasterRenderEnd(g_ppu);
    // The function that opened the scope was jumped over and will not be popped, so the scope is
    // closed here.
    if (s_wlog_scope_index >= 0) {
        wlog_scope_exit();
        s_wlog_scope_index = -1;
    }
}

void WatchdogFrameStart(void) {
    // Must come first: recovery needs the old lock depth and scope index, which are both
    // overwritten below.
    WatchdogRecoverAfterTrip();
    s_frame_lock_depth = g_apu_lock_depth;
    g_frame_start_clock = platform_process_cpu_ns();
    g_tailcall_context_valid = 0;
    g_watchdog_enabled = 1;
    g_watchdog_tripped = 0;
    g_watchdog_counter = 0;
    // Entries of functions left by a jump are dropped here, since nothing pops them.
    g_vantrel_stack_top = 0;
    s_wlog_scope_index = -1;
    g_interrupt_context_depth = 0;
}

void WatchdogCheck(void) {
    // Comes before the early return, so guest timing does not depend on whether the watchdog is
    // armed.
    snes_refresh_charge();
    if (snes_frame_counter == 0 || !g_watchdog_enabled) return;
    if (++g_watchdog_counter < WATCHDOG_CHECK_STRIDE) return;
    g_watchdog_counter = 0;
    const uint64_t now = platform_process_cpu_ns();
    // Guards the unsigned subtraction: a clock reading at or before the start counts as no time
    // spent.
    const uint64_t spent = now > g_frame_start_clock ? now - g_frame_start_clock : 0;
    if (spent <= WATCHDOG_LIMIT_NS) return;
    platform_diag(
        nullptr,
        "\n=== WATCHDOG: Frame %d exceeded %.1fs ===\nGame mode: %d | WatchdogCheck calls: %d\nCall stack "
        "(most recent first):\n",
        snes_frame_counter, static_cast<double>(spent) / 1e9, g_ram[0x100], WATCHDOG_CHECK_STRIDE);
    if (g_vantrel_stack_top > 0) {
        for (int k = 0; k < g_vantrel_stack_top; k++) {
            const char* name = g_vantrel_stack[g_vantrel_stack_top - 1 - k];
            platform_diag(nullptr, "  [%d] %s\n", k, name ? name : "(null)");
        }
    } else {
        platform_diag(nullptr, "  (empty — last was %s)\n",
                      g_last_vantrel_func ? g_last_vantrel_func : "(none)");
    }
    platform_diag(nullptr, "\n");
    VantrelStackBalDumpStderr();
    g_watchdog_tripped = 1;
    // Stays off until WatchdogFrameStart arms it again, so code that runs after the jump cannot
    // trip it a second time.
    g_watchdog_enabled = 0;
    s_recovery_pending = 1;
    // The functions in between are left without running their clean-up; WatchdogRecoverAfterTrip
    // later releases what they held.
    std::longjmp(g_watchdog_jmp, 1);
}
