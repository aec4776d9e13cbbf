// The interpreter bridge's history: resume events, control transfers and interpreted steps,
// always recorded, with their queries and dumps; and the diagnostic switches read from the
// environment. Nothing here changes what the guest does.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"

// In the resume and edge rings, event number i lives in slot i % capacity, and a new event
// overwrites the oldest once the ring is full. The writers, getters and dumps below must all keep
// to this mapping.
ResumeRingEntry g_resume_ring[INTERP_RESUME_RING_ENTRIES];
InterpEdge g_interp_edges[INTERP_EDGE_RING_ENTRIES];
InterpRecentStep g_itrace_recent[INTERP_RECENT_STEP_ENTRIES];
BridgeDiagSettings g_interp_bridge_diag;

// Running totals of entries ever recorded, not slot numbers; they keep growing after the rings
// wrap. With a resume total of 1030 and 1024 slots, the next write goes to slot 6 and events 6 to
// 1029 can still be read.
static uint64_t s_resume_total = 0;
static uint64_t s_edge_total = 0;
// Shared with the run core, which writes the recent-step ring inline.
uint64_t g_itrace_recent_total = 0;

// Only this many of the newest edges are searched for a repeat, which bounds the cost of each
// note. A loop whose body takes more than eight distinct transfers therefore adds new entries on
// every pass.
static constexpr int EDGE_MERGE_WINDOW = 8;

// ---- switches ----------------------------------------------------------------------------

static bool env_set(const char* name) {
    return platform_env_is_set(name);
}

// Set to a value that does not begin with the digit 0.
static bool env_on(const char* name) {
    const char* v = platform_env_get(name);
    return v && v[0] && v[0] != '0';
}

// Parses two hexadecimal numbers joined by a dash: "8000-80FF" gives 0x8000 and 0x80FF. If either
// number is missing it returns false and leaves both outputs as the caller set them.
static bool env_range(const char* name, uint32_t* lo, uint32_t* hi) {
    const char* v = platform_env_get(name);
    unsigned long a = 0, b = 0;
    if (!v || std::sscanf(v, "%lx-%lx", &a, &b) != 2) return false;
    *lo = static_cast<uint32_t>(a);
    *hi = static_cast<uint32_t>(b);
    return true;
}

// Builds the settings in a zeroed local and publishes them with one assignment, so a repeated load
// also turns off switches that have since been removed from the environment.
void interp_bridge_diag_load(void) {
    BridgeDiagSettings d = {};
    d.ibrwatch = env_range("PELLORY_IBRWATCH", &d.ibrwatch_lo, &d.ibrwatch_hi);
    const char* frame = platform_env_get("PELLORY_IBRWATCH_FRAME");
    // An unset or empty frame means the watch is not tied to one frame. Otherwise the base is
    // taken from the prefix, so "0x10" is frame 16 and "010" is frame 8.
    d.ibrwatch_any_frame = !(frame && frame[0]);
    if (!d.ibrwatch_any_frame) d.ibrwatch_frame = std::strtol(frame, nullptr, 0);
    d.trace = env_set("PELLORY_INTERP_TRACE");
    d.dtrace = env_set("PELLORY_INTERP_DTRACE");
    const char* pct = platform_env_get("PELLORY_INTERP_PCTRACE");
    if (pct) {
        // Text that is not a number parses as 0 and negative values are raised to 0; either way
        // this setting does not turn on per_step below.
        d.pctrace = std::strtol(pct, nullptr, 10);
        if (d.pctrace < 0) d.pctrace = 0;
    }
    d.xce = env_set("PELLORY_XCE_TRACE");
    d.c2watch = env_set("PELLORY_C2WATCH");
    d.cyc_watch = env_range("PELLORY_CYC_WATCH", &d.cyc_lo, &d.cyc_hi);
    // Decided by the value's first character, so "0" and "01" both leave it off.
    d.vff_log = env_on("PELLORY_VFF_LOG");
    d.yield_diag = env_set("PELLORY_YIELD_DIAG");
    d.yield_stack = env_set("PELLORY_YIELD_STACK_DIAG");
    d.trap_yield = env_range("PELLORY_TRAP_YIELD", &d.trap_lo, &d.trap_hi);
    d.deadline_diag = env_set("PELLORY_DEADLINE_DIAG");
    d.regwrite = env_set("PELLORY_REGWRITE_DIAG");
    d.apu_port = env_set("PELLORY_APU_PORT_DIAG");
    d.trap_badpb = env_set("PELLORY_TRAP_BADPB");
    // One flag summarising these eight switches. A new switch that needs per-step work has to be
    // added to this expression as well, or setting it alone leaves per_step false.
    d.per_step = d.ibrwatch || d.trace || d.dtrace || d.pctrace > 0 || d.xce || d.c2watch || d.cyc_watch ||
                 d.trap_badpb;
    g_interp_bridge_diag = d;
}

// ---- resume ring -----------------------------------------------------------------------------

static uint8_t depth_byte(int v) {
    // Clamps instead of wrapping: 300 is stored as 255, where a bare cast would give 44, and a
    // negative depth becomes 0.
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Fills the slot for the current total and advances the total last, so the event's index becomes
// valid for interp_bridge_resume_get only after its fields are written.
void resume_ring_note(uint8_t site, uint8_t kind, uint32_t from, uint32_t to, uint16_t s) {
    ResumeRingEntry& e = g_resume_ring[s_resume_total % INTERP_RESUME_RING_ENTRIES];
    e.from_pc = from & 0xFFFFFF;
    e.to_pc = to & 0xFFFFFF;
    e.frame = static_cast<uint32_t>(snes_frame_counter);
    e.s = s;
    e.site = site;
    e.kind = kind;
    e.depth = depth_byte(interp_bridge_depth());
    e.sched_depth = depth_byte(interp_bridge_sched_depth());
    e.spare[0] = e.spare[1] = 0;
    s_resume_total++;
}

uint64_t interp_bridge_resume_total(void) {
    return s_resume_total;
}

uint32_t interp_bridge_resume_capacity(void) {
    return INTERP_RESUME_RING_ENTRIES;
}

int interp_bridge_resume_get(uint64_t index, ResumeRingEntry* out) {
    // The index is an absolute event number. Testing it against the total first keeps the unsigned
    // subtraction from wrapping. With a total of 1030, index 5 is refused as overwritten (1025 >
    // 1024) and index 6 is accepted.
    if (!out || index >= s_resume_total || s_resume_total - index > INTERP_RESUME_RING_ENTRIES) return 0;
    *out = g_resume_ring[index % INTERP_RESUME_RING_ENTRIES];
    return 1;
}

// Indexed by InterpResumeSite, so the order must follow the enum. A new site needs a name here and
// a larger bound in interp_bridge_resume_site_name, or it prints as "?".
static const char* const RESUME_SITE_NAMES[16] = {
    "irq_pending",     "deadline",       "d9_irq",     "d9_deadline", "quiescent",       "stable_poll",
    "joypad_wait",     "nested_handoff", "yield_flag", "wai",         "deadline_unwind", "yield_unwind",
    "yield_primitive", "step_cap",       "external",   "rollback"};
static const char* const RESUME_KIND_NAMES[4] = {"set", "unwind_arm", "unwind_consume", "restore"};

const char* interp_bridge_resume_site_name(int site) {
    return site >= 0 && site < 16 ? RESUME_SITE_NAMES[site] : "?";
}

const char* interp_bridge_resume_kind_name(int kind) {
    return kind >= 0 && kind < 4 ? RESUME_KIND_NAMES[kind] : "?";
}

static uint64_t dump_count(uint64_t total, uint64_t capacity, int n) {
    uint64_t count = total < capacity ? total : capacity;
    // Only a positive n limits the count; zero or less keeps everything held. For a total of 5000
    // and a capacity of 1024, n = 64 gives 64 and n = 0 gives 1024.
    if (n > 0 && static_cast<uint64_t>(n) < count) count = static_cast<uint64_t>(n);
    return count;
}

void interp_bridge_dump_resume_ring(int n, FILE* file) {
    const uint64_t count = dump_count(s_resume_total, INTERP_RESUME_RING_ENTRIES, n);
    platform_diag_file(file, "interp_resume", "[interp_resume] last %d resume-PC writes (of %llu total):\n",
                       static_cast<int>(count), static_cast<unsigned long long>(s_resume_total));
    // Prints oldest first. The count never exceeds the total, so the starting index cannot wrap
    // below zero.
    for (uint64_t i = s_resume_total - count; i < s_resume_total; i++) {
        const ResumeRingEntry& e = g_resume_ring[i % INTERP_RESUME_RING_ENTRIES];
        platform_diag_file(
            file, "interp_resume", "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n",
            static_cast<int>(e.frame), interp_bridge_resume_site_name(e.site),
            interp_bridge_resume_kind_name(e.kind), e.from_pc, e.to_pc, e.s, e.depth, e.sched_depth);
    }
}

// ---- edge ring -------------------------------------------------------------------------------

void interp_edge_note(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s) {
    // Masked before the search, because the stored targets it is compared with were masked too.
    to &= 0xFFFFFF;
    const uint32_t frame = static_cast<uint32_t>(snes_frame_counter);
    // A loop taking the same transfer again and again keeps one entry with a count.
    const uint64_t look = s_edge_total < EDGE_MERGE_WINDOW ? s_edge_total : EDGE_MERGE_WINDOW;
    // Searches from the newest entry backwards; the limit above keeps the index from going below
    // zero while fewer than eight entries exist.
    for (uint64_t k = 1; k <= look; k++) {
        InterpEdge& e = g_interp_edges[(s_edge_total - k) % INTERP_EDGE_RING_ENTRIES];
        // Opcode and stack pointer are not compared, so a merged entry keeps those of its first
        // occurrence. A merge leaves the total and the entry's position alone, so the total counts
        // entries rather than transfers taken.
        if (e.to_pc == to && e.from_pc == from && e.kind == kind) {
            e.count++;
            e.last_frame = frame;
            return;
        }
    }
    InterpEdge& e = g_interp_edges[s_edge_total % INTERP_EDGE_RING_ENTRIES];
    e = {from, to, frame, frame, 1, s, kind, opcode};
    s_edge_total++;
}

uint64_t interp_bridge_edge_total(void) {
    return s_edge_total;
}

uint32_t interp_bridge_edge_capacity(void) {
    return INTERP_EDGE_RING_ENTRIES;
}

int interp_bridge_edge_get(uint64_t index, InterpEdge* out) {
    // Same index window as interp_bridge_resume_get. The copy is a snapshot: a recent entry's
    // count and last frame can still grow through later merges.
    if (!out || index >= s_edge_total || s_edge_total - index > INTERP_EDGE_RING_ENTRIES) return 0;
    *out = g_interp_edges[index % INTERP_EDGE_RING_ENTRIES];
    return 1;
}

// Kinds start at 1, so slot 0 is only a filler that keeps the enum values usable as indexes.
static const char* const EDGE_KIND_NAMES[9] = {"?",      "branch",   "jump",     "call", "return",
                                               "vector", "external", "aot_call", "entry"};

const char* interp_bridge_edge_kind_name(int kind) {
    return kind >= 1 && kind <= 8 ? EDGE_KIND_NAMES[kind] : "?";
}

void interp_bridge_dump_recent_edges(int n, FILE* file) {
    const uint64_t count = dump_count(s_edge_total, INTERP_EDGE_RING_ENTRIES, n);
    platform_diag_file(file, "interp_edges", "[interp_edges] last %d control transfers (of %llu recorded):\n",
                       static_cast<int>(count), static_cast<unsigned long long>(s_edge_total));
    for (uint64_t i = s_edge_total - count; i < s_edge_total; i++) {
        const InterpEdge& e = g_interp_edges[i % INTERP_EDGE_RING_ENTRIES];
        // A merged entry shows its frame span and repeat count: a transfer taken once in each of
        // frames 100 to 160 ends in x61.
        platform_diag_file(file, "interp_edges", "  f%-6d..%-6d %-8s $%06X -> $%06X op=%02X sp=%04X x%u\n",
                           static_cast<int>(e.first_frame), static_cast<int>(e.last_frame),
                           interp_bridge_edge_kind_name(e.kind), e.from_pc, e.to_pc, e.opcode, e.s, e.count);
    }
}

// ---- recent steps ----------------------------------------------------------------------------

uint64_t interp_bridge_recent_step_total(void) {
    return g_itrace_recent_total;
}

void interp_bridge_dump_recent_steps(int n, FILE* file) {
    const uint64_t count = dump_count(g_itrace_recent_total, INTERP_RECENT_STEP_ENTRIES, n);
    platform_diag_file(file, "interp_recent", "[interp_recent] last %d interp steps (of %llu total):\n",
                       static_cast<int>(count), static_cast<unsigned long long>(g_itrace_recent_total));
    // Relies on the run core storing step i in slot i % INTERP_RECENT_STEP_ENTRIES and advancing
    // the shared total to match.
    for (uint64_t i = g_itrace_recent_total - count; i < g_itrace_recent_total; i++) {
        const InterpRecentStep& r = g_itrace_recent[i % INTERP_RECENT_STEP_ENTRIES];
        platform_diag_file(file, "interp_recent", "  f%-6d $%06X op=%02X sp=%04X\n",
                           static_cast<int>(r.frame), r.pc, r.opcode, r.s);
    }
}

void interp_bridge_dump_recent(int n, FILE* file) {
    interp_bridge_dump_recent_steps(n, file);
    // Asks for a quarter as many edges as steps: 100 steps go with 25 edges. Values below 4 pass
    // unchanged, since 3 / 4 would be 0 and dump_count takes 0 as everything.
    interp_bridge_dump_recent_edges(n < 4 ? n : n / 4, file);
    interp_bridge_dump_resume_ring(64, file);
}

// The CPU bus module's crash and halt reports print the interpreter's recent history.
static void recent_dump_adapter(FILE* out, int entries) {
    interp_bridge_dump_recent(entries, out);
}

// Runs during program start-up, before main, so the hook is installed without an explicit
// initialisation call.
__attribute__((constructor)) static void itrace_install_dump_hook() {
    cpu_set_recent_insn_dump_hook(recent_dump_adapter);
}

void itrace_dump(uint32_t entry_pc, const uint32_t* entry_path, int entry_count, const uint32_t* trace_ring,
                 long total_steps) {
    platform_diag("interp_trace", "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry_pc, total_steps);
    platform_diag("interp_trace", "[interp_trace] entry path:\n");
    // A null path prints just the heading; the ring loop below treats a null trace_ring the same
    // way.
    for (int i = 0; entry_path && i < entry_count; i++) {
        // Records are unpacked as PC above opcode: 0x80812322 prints as $808123 with opcode $22.
        platform_diag("interp_trace", "    [%d] $%06X op=$%02X\n", i, entry_path[i] >> 8,
                      entry_path[i] & 0xFF);
    }
    // Must stay within the 256 records the ring holds, or older steps would print as newer ones.
    // For 1000 steps it shows steps 952 to 999, from slots 184 to 231.
    const long last = total_steps < 48 ? total_steps : 48;
    platform_diag("interp_trace", "[interp_trace] last %ld steps (the spin):\n", last);
    for (long k = total_steps - last; trace_ring && k < total_steps; k++) {
        const uint32_t rec = trace_ring[k % 256];
        platform_diag("interp_trace", "    $%06X op=$%02X\n", rec >> 8, rec & 0xFF);
    }
}
