// The interpreter bridge: where compiled code hands a control transfer without a usable
// compiled entry to the 65816 interpreter (the `interp_tier_` entries), the run core that
// executes guest code over the main CPU's bus on behalf of compiled code, the LLE scheduler
// that runs the game's own top-level flow frame by frame, and the history rings and switches
// that show how the guest got where it is.
//
// Continuation codes: 0 continue after the dispatch site, k >= 1 return through k compiled
// frames, INTERP_TIER_UNWIND an armed LLE yield unwind that every compiled frame passes on.
// Run results: 0 bail (step cap, or a contained non-local exit), 1 a normal end, 2 + c a
// nested run ended by a compiled callee's code c.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CpuState;

extern "C" {

constexpr uint32_t INTERP_TIER_UNWIND = 0x40000000;
constexpr uint32_t INTERP_BRIDGE_RB_STATE_SIZE = 584;
constexpr int INTERP_BRIDGE_DYNAMIC_VALUES = 64;
constexpr int INTERP_BRIDGE_PRE_OPCODE_HOOKS = 192;
constexpr int INTERP_BRIDGE_BOUNCE_EXCLUSIONS = 16;
constexpr uint32_t INTERP_RESUME_RING_ENTRIES = 1024;
constexpr uint32_t INTERP_EDGE_RING_ENTRIES = 16384;
constexpr uint32_t INTERP_RECENT_STEP_ENTRIES = 8192;
// Scheduler argument of an until-quiescent run.
constexpr int32_t INTERP_SCHED_UNTIL_QUIESCENT = -2;

// Fallback site kinds (tier-2 tuples).
enum InterpSiteKind : uint8_t {
    INTERP_SITE_INDIRECT_DISPATCH = 0,
    INTERP_SITE_INDIRECT_GOTO = 1,
    INTERP_SITE_BANK_MISS = 2,
    INTERP_SITE_CALL_GAP = 3,
    INTERP_SITE_GOTO_GAP = 4,
};

// Where a resume PC was written (resume ring).
enum InterpResumeSite : uint8_t {
    RESUME_SITE_IRQ_PENDING = 0,
    RESUME_SITE_DEADLINE = 1,
    RESUME_SITE_D9_IRQ = 2,
    RESUME_SITE_D9_DEADLINE = 3,
    RESUME_SITE_QUIESCENT = 4,
    RESUME_SITE_STABLE_POLL = 5,
    RESUME_SITE_JOYPAD_WAIT = 6,
    RESUME_SITE_NESTED_HANDOFF = 7,
    RESUME_SITE_YIELD_FLAG = 8,
    RESUME_SITE_WAI = 9,
    RESUME_SITE_DEADLINE_UNWIND = 10,
    RESUME_SITE_YIELD_UNWIND = 11,
    RESUME_SITE_YIELD_PRIMITIVE = 12,
    RESUME_SITE_STEP_CAP = 13,
    RESUME_SITE_EXTERNAL = 14,
    RESUME_SITE_ROLLBACK = 15,
};

enum InterpResumeKind : uint8_t {
    RESUME_KIND_SET = 0,
    RESUME_KIND_UNWIND_ARM = 1,
    RESUME_KIND_UNWIND_CONSUME = 2,
    RESUME_KIND_RESTORE = 3,
};

enum InterpEdgeKind : uint8_t {
    INTERP_EDGE_BRANCH = 1,
    INTERP_EDGE_JUMP = 2,
    INTERP_EDGE_CALL = 3,
    INTERP_EDGE_RETURN = 4,
    INTERP_EDGE_VECTOR = 5,
    INTERP_EDGE_EXTERNAL = 6,
    INTERP_EDGE_AOT_CALL = 7,
    INTERP_EDGE_ENTRY = 8,
};

// One entry of the dynamic value cache: the last value a continuous read saw at an address.
struct BridgeDynamicValue {
    uint32_t addr;  // 24-bit bus address
    uint8_t value;
    uint8_t valid;
    uint8_t spare[2];
};
static_assert(sizeof(BridgeDynamicValue) == 8, "dynamic values are 8-byte records in rollback state");

// The bridge's block of the rollback residue ("SRBI"), little-endian; offsets are the format.
struct InterpBridgeRbState {
    uint8_t bytes[INTERP_BRIDGE_RB_STATE_SIZE];
};

struct ResumeRingEntry {
    uint32_t from_pc;
    uint32_t to_pc;
    uint32_t frame;
    uint16_t s;
    uint8_t site;
    uint8_t kind;
    uint8_t depth;
    uint8_t sched_depth;
    uint8_t spare[2];
};
static_assert(sizeof(ResumeRingEntry) == 20, "resume ring entries are 20 bytes");

struct InterpEdge {
    uint32_t from_pc;
    uint32_t to_pc;
    uint32_t first_frame;
    uint32_t last_frame;
    uint32_t count;
    uint16_t s;
    uint8_t kind;
    uint8_t opcode;
};
static_assert(sizeof(InterpEdge) == 24, "edge ring entries are 24 bytes");

struct InterpRecentStep {
    uint32_t pc;
    uint32_t frame;
    uint16_t s;
    uint8_t opcode;
    uint8_t spare;
};
static_assert(sizeof(InterpRecentStep) == 12, "recent-step entries are 12 bytes");

typedef void (*InterpBridgePcHook)(uint32_t pc24, uint8_t m, uint8_t x);
typedef void (*InterpBridgeBounceHook)(uint32_t target24, uint8_t m, uint8_t x);
typedef void (*InterpPreOpcodeHook)(CpuState* cpu, uint32_t pc24);

// 1 while a run executes, 0 during a bounce into compiled code; while set the compiled-code side
// of the APU port bridge leaves the APU catch-up to the bridge.
extern int g_interp_apu_driving;
// PC of the instruction the interpreter is executing; 0 outside one and during a bounce.
extern uint32_t g_interp_wlog_pc24;
extern uint64_t g_interp_bridge_write_epoch;
extern uint64_t g_interp_bridge_steps;
extern uint64_t g_interp_bridge_bounces;
// CPU cycles interpreted so far, and the master clock at which the instruction in progress (or
// the last one) started. CpuState's layout is fixed by the residue format, so they live here.
extern uint64_t g_interp_bridge_cycles;
extern uint64_t g_interp_insn_start_master;
// Interfaces for generated code; nothing in this program installs them.
extern InterpBridgePcHook g_interp_bridge_pc_hook;
extern InterpBridgeBounceHook g_interp_bridge_bounce_hook;

extern ResumeRingEntry g_resume_ring[INTERP_RESUME_RING_ENTRIES];
extern InterpEdge g_interp_edges[INTERP_EDGE_RING_ENTRIES];
extern InterpRecentStep g_itrace_recent[INTERP_RECENT_STEP_ENTRIES];

// ---- interp_bridge_tier.cpp: tier dispatch entries -----------------------------------------
uint32_t interp_tier_dispatch(CpuState* cpu, uint32_t pc);
uint32_t interp_tier_dispatch_interrupt(CpuState* cpu, uint32_t pc);
uint32_t interp_tier_dispatch_balanced(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s,
                                       uint8_t hrv, uint8_t kind);
uint32_t interp_tier_dispatch_tail(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, uint8_t hrv);
uint32_t interp_tier_dispatch_tail_ex(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, uint8_t hrv,
                                      uint8_t kind);
uint32_t interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t target, uint32_t site,
                                            uint16_t restore_s);
uint32_t interp_tier_dispatch_rewritten_return(CpuState* cpu, uint32_t target, uint32_t site);
uint32_t interp_tier_run_call(CpuState* cpu, uint32_t target, uint32_t site);
uint32_t interp_tier_run_call_frame(CpuState* cpu, uint32_t target, uint32_t site, uint8_t hrv,
                                    uint32_t* return_pc_out);
uint32_t interp_tier_dispatch_bank_miss(CpuState* cpu, uint32_t pc, uint16_t exit_s, uint8_t hrv);
uint32_t interp_tier_hit_count(void);
// Clears the fallback count (the coverage reset does).
void interp_tier_reset_hit_count(void);

// ---- interp_bridge.cpp: runs ---------------------------------------------------------------
// `sched`: 0 plain (interrupt mode when bit 0 of `interrupt_flag` is set), -2 until quiescent,
// any other value the yield PC of a yield-PC run. `step_restart` != 0 restarts the step count
// there after every bounce. A PC of `stops` ends the run and enters its compiled code.
uint32_t interp_bridge_run_ex2(CpuState* cpu, uint32_t pc, uint16_t exit_s, uint32_t* first_pc_out,
                               uint32_t* return_pc_out, int32_t sched, uint16_t flag_addr, uint8_t flag_value,
                               int step_restart, const uint32_t* stops, uint32_t stop_count,
                               uint32_t interrupt_flag);
uint32_t interp_bridge_run(CpuState* cpu, uint32_t pc);
// Used by the frame drivers: runs an interrupt handler until its RTI.
uint32_t interp_bridge_run_interrupt(CpuState* cpu, uint32_t pc);
uint32_t interp_bridge_resume_task(CpuState* cpu, uint32_t pc, uint16_t exit_s, const uint32_t* stop_pcs,
                                   uint32_t stop_count);

// ---- interp_bridge.cpp: bus callbacks (user data = the CpuState) -----------------------------
uint8_t bridge_bus_read(void* cpu, uint32_t addr24);
void bridge_bus_write(void* cpu, uint32_t addr24, uint8_t value);
bool bridge_bus_read_word(void* cpu, uint32_t addr24, uint32_t addr2_24, uint16_t* out);
bool bridge_bus_write_word(void* cpu, uint32_t addr24, uint32_t addr2_24, uint16_t value, bool descending);
// Hands the master clocks interpreted since the last flush to the APU.
void bridge_apu_flush(CpuState* cpu);
int interp_bridge_reset_dynamic_cache(void);

// ---- interp_bridge.cpp: rollback state -----------------------------------------------------
uint32_t interp_bridge_rb_state_size(void);
void interp_bridge_rb_state_save(uint8_t* buf);
// A null buffer or one without the "SRBI" magic changes nothing.
void interp_bridge_rb_state_load(const uint8_t* buf);

// ---- interp_bridge.cpp: hooks and lists ------------------------------------------------------
int interp_bridge_add_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHook hook);
// A null hook empties the table.
void interp_bridge_set_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHook hook);
// From inside a pre-opcode hook: continue at `pc` instead of the current instruction.
void interp_bridge_pre_opcode_redirect(uint32_t pc);
int interp816_opcode_hook(void);
// 1 when the PC is in the file list of PCs forced to the interpreter.
int rtl_aot_node_denied(uint32_t pc);

// ---- interp_bridge.cpp: scheduler runs -------------------------------------------------------
uint32_t interp_bridge_run_until_quiescent(CpuState* cpu, uint32_t pc);
uint32_t interp_bridge_run_loop(CpuState* cpu, uint32_t pc, uint32_t yield_pc, uint16_t flag_addr,
                                uint8_t flag_value);
uint32_t interp_bridge_run_scheduler(CpuState* cpu, uint32_t pc, uint32_t yield_pc, uint16_t flag_addr);

// ---- interp_bridge_sched.cpp: LLE scheduler --------------------------------------------------
int interp_bridge_in_lle_scheduler(void);
uint32_t interp_bridge_lle_resume_pc(void);
int interp_bridge_set_lle_resume_pc(uint32_t pc);
// 0 clears the deadline.
void interp_bridge_set_master_deadline(uint64_t master);
int interp_bridge_lle_master_deadline_reached(CpuState* cpu);
uint32_t interp_bridge_lle_yield_unwind(CpuState* cpu, uint32_t resume_pc);
// Read-and-clear.
int interp_bridge_lle_took_wai(void);
int interp_bridge_lle_took_quiescent(void);
int interp_bridge_has_direct_paired_bounce(void);
int interp_bridge_return_targets_owner(uint16_t s_ret, uint16_t s_cmp);
void interp_bridge_set_lle_bounce_exclusions(const uint32_t* pcs, int count);
int interp_bridge_set_scheduler_aot_policy(int policy);
// Forgets where the guest stood: resume PC, deadline, WAI and quiescent flags and any armed
// unwind. A guest restarted from its reset vector begins with this.
void interp_bridge_lle_reset(void);

// ---- interp_bridge.cpp: recovery -------------------------------------------------------------
// Clears the run nesting, scheduler nesting, bounce ownership, unwind state and APU-driving
// state after a watchdog jump left runs open.
void interp_bridge_reset_after_abort(void);

// ---- interp_bridge_diag.cpp: history rings ---------------------------------------------------
void resume_ring_note(uint8_t site, uint8_t kind, uint32_t from, uint32_t to, uint16_t s);
uint64_t interp_bridge_resume_total(void);
uint32_t interp_bridge_resume_capacity(void);
int interp_bridge_resume_get(uint64_t index, ResumeRingEntry* out);
const char* interp_bridge_resume_site_name(int site);
const char* interp_bridge_resume_kind_name(int kind);
// Null file: standard error. n <= 0: everything the ring holds.
void interp_bridge_dump_resume_ring(int n, FILE* file);
void interp_edge_note(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s);
uint64_t interp_bridge_edge_total(void);
uint32_t interp_bridge_edge_capacity(void);
int interp_bridge_edge_get(uint64_t index, InterpEdge* out);
const char* interp_bridge_edge_kind_name(int kind);
void interp_bridge_dump_recent_edges(int n, FILE* file);
void interp_bridge_dump_recent_steps(int n, FILE* file);
void interp_bridge_dump_recent(int n, FILE* file);
uint64_t interp_bridge_recent_step_total(void);
// entry_path and trace_ring hold (PC << 8 | opcode) records; the trace ring has 256 of them.
void itrace_dump(uint32_t entry_pc, const uint32_t* entry_path, int entry_count, const uint32_t* trace_ring,
                 long total_steps);

// ---- interp_bridge.cpp: test seams -------------------------------------------------------------
// Forgets every setting read once from the environment (step cap, APU flush threshold, forced
// PCs and their file, scheduler switches, diagnostic switches) so the next run reads them again.
void interp_bridge_forget_cached_settings(void);

}  // extern "C"
