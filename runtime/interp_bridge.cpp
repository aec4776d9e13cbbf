// The interpreter bridge's run core: one interpreter context per run over the main CPU's bus,
// every access timed and the APU kept in step, subroutine calls with a compiled entry bounced
// back into compiled code, and the scheduler's stop rules for runs of the game's own top-level
// flow (the scheduler's state across runs is in interp_bridge_sched.cpp).
#include "runtime/interp_bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/game_profile.h"
#include "core/interp816.h"
#include "core/rtl_services.h"
#include "hw/audio/apu.h"
#include "hw/cart/cart.h"
#include "hw/cart/cx4.h"
#include "hw/cart/sa1.h"
#include "hw/cart/sdd1.h"
#include "hw/cart/superfx.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "runtime/common_cpu_info.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/ppu_dma_trace.h"
#include "runtime/snes.h"
#include "runtime/tier2_capture.h"

// Runs guest code one instruction at a time until a stop rule, a return or the step cap ends the
// run. interp_bridge_run_ex2 keeps a BridgeRun on its own stack frame, links it into the chain
// headed by s_run_top and lets run_core step it. While it steps, the registers live in the run's
// Interp816 context and reach the CpuState only where control is handed out. The bus callbacks
// move data, count time and bump epoch counters, which the loop detectors compare to tell a
// spinning program from one that makes progress. Epochs, pending APU time and the scheduler record
// are shared by nested runs, so runs close innermost first.
int g_interp_apu_driving = 0;
uint32_t g_interp_wlog_pc24 = 0;
uint64_t g_interp_bridge_write_epoch = 0;
uint64_t g_interp_bridge_steps = 0;
uint64_t g_interp_bridge_bounces = 0;
uint64_t g_interp_bridge_cycles = 0;
uint64_t g_interp_insn_start_master = 0;
InterpBridgePcHook g_interp_bridge_pc_hook = nullptr;
InterpBridgeBounceHook g_interp_bridge_bounce_hook = nullptr;

extern uint64_t g_itrace_recent_total;  // interp_bridge_diag.cpp

static constexpr int32_t DEFAULT_STEP_CAP = 2000000;
static constexpr int32_t MIN_STEP_CAP = 1000;
static constexpr uint64_t DEFAULT_FLUSH_THRESHOLD = 1024;
// APU cycles in a frame over the master clocks of that frame (262 lines of 1364 clocks are
// 357368). The default flush threshold of 1024 master clocks thus hands the APU about 48.96 cycles
// at a time.
static constexpr double APU_CYCLES_PER_MASTER = 17088.0 / 357368.0;  // 0.0478162566318193
static constexpr int HISTORY_SLOTS = 64;
// interp_bridge_pc_index_find answers with one bit per slot in a 64-bit word, so the history
// cannot grow past 64 slots without changing that search as well.
static_assert(sizeof(BridgePcIndex::slot_pc) / sizeof(uint32_t) == HISTORY_SLOTS,
              "one index slot per history slot");
static constexpr int POLL_SLOTS = 4;
// The denied-target list (PELLORY_LLE_INTERP_TARGET_FILE), one address a line: 4 MiB is some
// 500,000 of them, more than a game's code holds.
static constexpr uint64_t INTERP_TARGET_FILE_CAP = 4u << 20;
// Counted in steps, not instructions or clocks. A remembered state older than this is no longer
// taken as proof of a loop, both in the quiescence history and in the poll gates.
static constexpr int32_t HISTORY_MAX_AGE = 256;
static constexpr int ENTRY_PATH = 8;
static constexpr int TRACE_RING = 256;
static constexpr int SCOPE_SLOTS = 4096;
// Drops bit 23, so a PC and its mirror 128 banks higher compare equal: $808000 and $008000 both
// become $008000. Hooks, stop PCs, the yield PC and the bounce exclusions are matched this way,
// the denied list is not.
static constexpr uint32_t PC23 = 0x7FFFFF;
// The largest piece of skipped time given to the APU in one flush. By APU_CYCLES_PER_MASTER it
// comes to just under 9,000 APU cycles.
static constexpr uint64_t VFF_CHUNK = 188220;
static constexpr int VFF_MAX_CHUNKS = 64;
static constexpr uint64_t COVERAGE_CHECKPOINT_STRIDE = 16384;

// ---- process-wide state -------------------------------------------------------------------

static uint64_t s_apu_pending_master = 0;
// Nonzero only around the execution of an instruction. The bus callbacks are also used for the
// opcode look before it and for reading the yield flag, and those reads must not be charged to the
// guest's clock.
static int s_interp_bus_timing_active = 0;
static uint32_t s_interp_bus_cycles = 0;
static uint64_t s_interp_bus_master = 0;

// Counts reads that are neither ROM nor plain work RAM, such as registers and cartridge RAM. The
// poll gates compare it: a loop that read one of these between two passes may be waiting for
// hardware and is not cut short as a stable poll.
static uint64_t s_interp_volatile_read_epoch = 0;
// Counts reads of places whose content may change under a loop, the low work RAM mirror among
// them. The quiescence history needs it unchanged between two visits, so a loop polling a byte in
// that mirror never matches there.
static uint64_t s_interp_continuous_read_epoch = 0;
// Moves only when a continuous read finds another value than the last one remembered for that
// address. It is how a run notices that a polled value has changed, while the continuous epoch
// moves on every such read.
static uint64_t s_interp_dynamic_progress_epoch = 0;
// A direct-mapped cache with one address per slot and no chaining. Two polled addresses that share
// a slot push each other out, and each change of owner counts as progress even when neither value
// moved.
static BridgeDynamicValue s_bridge_dynamic_values[INTERP_BRIDGE_DYNAMIC_VALUES];

// One PC may hold several entries with different hooks, and they run in the order they were added.
struct PreOpcodeHook {
    uint32_t pc;  // 23 bits
    InterpPreOpcodeHook hook;
};
static PreOpcodeHook s_pre_opcode_hooks[INTERP_BRIDGE_PRE_OPCODE_HOOKS];
static int s_pre_opcode_count = 0;
static uint32_t s_redirect_pc = 0;
static bool s_redirect_valid = false;
static PlatformDiagSite s_hook_table_full_site{PLATFORM_DIAG_FIRST_N, 1};

// The run loop hands out pointers to name, which stay in g_last_vantrel_func and on the function
// stack. Entries are therefore never moved or reused once taken. The longest name, "interp@$" with
// six digits, is 14 characters and a terminator, within the 20.
struct ScopeName {
    uint8_t used;
    uint32_t pc;
    char name[20];
};
static ScopeName s_scope_names[SCOPE_SLOTS];

// PCs forced to the interpreter: the file list (sorted) and one PC from the environment.
static uint32_t* s_denied = nullptr;
static size_t s_denied_count = 0;
static uint32_t s_denied_generation = 0;

// Settings read once (again after a reset of the environment reader).
struct BridgeSettings {
    int32_t step_cap;
    // Master clocks that may pile up before the APU is brought along. With 0 every charged
    // instruction flushes.
    uint64_t flush_threshold;
    bool no_apu;
    bool forced_pc_set;
    uint32_t forced_pc;
    // Turns off dp_wait_skip, so the direct-page wait loop is interpreted instruction by
    // instruction.
    bool no_d9ff;
    // Turns off the stable-poll and joypad-wait yields of poll_gates for all modes.
    bool no_pollgate;
    bool no_vblank_ff;
    // Consulted only when the scheduler's aot_policy is -1; the policy value 1 lets scheduler runs
    // bounce whatever this says.
    bool lle_bounce_forbidden;
};
static BridgeSettings s_settings;
static uint32_t s_settings_generation = 0;
// Looked at by every run.
static PlatformEnvSwitch s_wlog_state{"PELLORY_WLOG_STATE"};

// Report limits and remembered values of the diagnostic lines.
static PlatformDiagSite s_cap_site{PLATFORM_DIAG_FIRST_N, 32};
// The PC of the last reported bail, so a run that hits the cap at the same place again and again
// prints its [diag] line once. The start value is no 24-bit address, which lets the first bail
// through.
static uint32_t s_last_diag_pc = 0xFFFFFFFF;
static PlatformDiagSite s_nlr_site{PLATFORM_DIAG_FIRST_N, 8};
static PlatformDiagSite s_low_exec_site{PLATFORM_DIAG_FIRST_N, 8};
static PlatformDiagSite s_cop_site{PLATFORM_DIAG_FIRST_N, 8};
static PlatformDiagSite s_c2_site{PLATFORM_DIAG_FIRST_N, 3000};
static PlatformDiagSite s_yield_diag_site{PLATFORM_DIAG_FIRST_N, 64};
static PlatformDiagSite s_apu_write_site{PLATFORM_DIAG_FIRST_N, 131072};
static PlatformDiagSite s_apu_writew_site{PLATFORM_DIAG_FIRST_N, 131072};
static PlatformDiagSite s_apu_read_site{PLATFORM_DIAG_FIRST_N, 256};
static int32_t s_apu_read_last = -1;
static uint64_t s_coverage_samples = 0;
// The game's byte pattern at its direct-page wait loop, checked once: -1 unknown, 0 no, 1 yes.
static int s_dp_wait_checked = -1;

// ---- settings ----------------------------------------------------------------------------

// Set to a value that begins with something other than the digit 0.
static bool env_disables(const char* name) {
    const char* v = platform_env_get(name);
    return v && v[0] && v[0] != '0';
}

static void settings_load() {
    if (!platform_env_stale(&s_settings_generation)) return;
    // Filled aside and copied over in one assignment at the end, so names no longer set in the
    // environment fall back to their defaults on a reload instead of keeping the former value.
    BridgeSettings s = {};
    s.step_cap = DEFAULT_STEP_CAP;
    if (const char* v = platform_env_get("PELLORY_INTERP_STEP_CAP")) {
        const long n = std::strtol(v, nullptr, 10);
        // Clamped at both ends: 500 becomes 1000, and a number above INT32_MAX becomes INT32_MAX
        // because the step counter is a 32-bit signed value.
        s.step_cap = n < MIN_STEP_CAP ? MIN_STEP_CAP : (n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
    }
    s.flush_threshold = DEFAULT_FLUSH_THRESHOLD;
    if (const char* v = platform_env_get("PELLORY_LLE_APU_FLUSH_THRESH"); v && v[0]) {
        // Base 0 takes decimal as well as 0x notation, so 1024 and 0x400 mean the same. A negative
        // number becomes 0, which means a flush at each charge rather than a huge unsigned
        // threshold.
        const long long n = std::strtoll(v, nullptr, 0);
        s.flush_threshold = n < 0 ? 0 : static_cast<uint64_t>(n);
    }
    s.no_apu = platform_env_is_set("PELLORY_INTERP_NOAPU");
    if (const char* v = platform_env_get("PELLORY_LLE_INTERP_TARGET"); v && v[0]) {
        s.forced_pc_set = true;
        s.forced_pc = static_cast<uint32_t>(std::strtoul(v, nullptr, 16)) & 0xFFFFFF;
    }
    s.no_d9ff = env_disables("PELLORY_NO_D9FF");
    s.no_pollgate = env_disables("PELLORY_NO_POLLGATE");
    s.no_vblank_ff = env_disables("PELLORY_NO_VBLANK_FF");
    const char* bounce = platform_env_get("PELLORY_LLE_BOUNCE");
    s.lle_bounce_forbidden = bounce && bounce[0] == '0';
    s_settings = s;
    // The diagnostic switches are read in the same pass, so both sets of settings come from the
    // same state of the environment.
    interp_bridge_diag_load();
}

void interp_bridge_settings_load(void) {
    settings_load();
}

static void denied_load() {
    if (!platform_env_stale(&s_denied_generation)) return;
    // A reload starts from an empty list. Each early return below leaves the pointer null with a
    // count of 0, which the binary search reads as "nothing denied".
    std::free(s_denied);
    s_denied = nullptr;
    s_denied_count = 0;
    const char* path = platform_env_get("PELLORY_LLE_INTERP_TARGET_FILE");
    if (!path || !path[0]) return;
    // Only a regular file of a list's size: a FIFO or a device named here must not stall or
    // feed the first frame.
    uint64_t size = 0;
    FILE* f = platform_open_regular(path, &size);
    if (!f) return;
    if (size > INTERP_TARGET_FILE_CAP) {
        std::fclose(f);
        return;
    }
    size_t capacity = 0;
    char line[64];
    while (std::fgets(line, sizeof line, f)) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(line, &end, 16);
        // strtoul leaves end at the start of the line when it found no hex digits, as on a blank
        // line. Such a line adds no entry; without the test it would add address 0.
        if (end == line) continue;
        if (s_denied_count == capacity) {
            // Grows by doubling from 256 to 512 to 1024 and on, so a long list costs few
            // reallocations.
            const size_t grown = capacity ? capacity * 2 : 256;
            void* p = std::realloc(s_denied, grown * sizeof(uint32_t));
            if (!p) break;  // keep what was read
            s_denied = static_cast<uint32_t*>(p);
            capacity = grown;
        }
        s_denied[s_denied_count++] = static_cast<uint32_t>(v) & 0xFFFFFF;
    }
    std::fclose(f);
    // rtl_aot_node_denied looks addresses up by binary search, which needs ascending order. The
    // file itself may list them in any order, and duplicates do no harm.
    std::sort(s_denied, s_denied + s_denied_count);
}

// Compares all 24 bits, unlike the 23-bit matches elsewhere: listing $808000 leaves its mirror
// $008000 free to run compiled. The list is loaded by the first question asked.
int rtl_aot_node_denied(uint32_t pc) {
    denied_load();
    return std::binary_search(s_denied, s_denied + s_denied_count, pc & 0xFFFFFF) ? 1 : 0;
}

// ---- the run record --------------------------------------------------------------------------

enum RunMode : uint8_t { MODE_PLAIN, MODE_INTERRUPT, MODE_QUIESCENT, MODE_YIELD };

// Registers and flags of a step, compared byte for byte.
struct RegSnap {
    uint16_t a, x, y, s, d;
    uint8_t db, pb, c, z, v, n, i, dec, m, xf, e, pad;
};
static_assert(sizeof(RegSnap) == 22, "RegSnap has no padding the compare would read");

// One remembered step of an until-quiescent run. The state counts as seen before only when PC,
// registers and both epochs agree, which means that nothing was written and no changeable place
// was read in between.
struct BridgeStepState {
    uint32_t pc;
    RegSnap regs;
    uint64_t write_epoch;
    uint64_t continuous_epoch;
    int32_t step;
    // 0 for a state stored without a match, otherwise one more than the repeat of the slot it
    // matched. quiescent_checks stops only on a slot that holds at least 1.
    int32_t repeat;
};

// A loop head reached by a short backward jump, with what was true on arrival. A step of 0 marks
// the slot as empty.
struct BridgePollState {
    uint32_t pc;
    RegSnap regs;
    uint64_t write_epoch;
    uint64_t volatile_epoch;
    int32_t step;
};

// One run of the interpreter. Runs nest (a bounced call's compiled code may start another);
// the innermost open run is s_run_top and each holds what its nesting gives it.
struct BridgeRun {
    CpuState* cpu;
    Interp816 ctx;
    RunMode mode;
    uint32_t start_pc;
    // The stack level that a plain run must rise above with an RTS or RTL to be finished; see
    // control_after_step.
    uint16_t exit_s;
    BridgeRun* outer;  // the run this one is nested in; null for the outermost
    int depth;         // runs open, this one included
    int sched_depth;   // scheduler runs open, this one included
    // The scheduler's stop rule: a yield-PC run sets its own, every other run keeps its outer
    // run's. The yield PC is 24 bits, 0 when no yield-PC run is open.
    int32_t sched_yield_pc;
    uint16_t sched_flag_addr;
    uint8_t sched_flag_value;
    // Set while a call of this run is out in compiled code, which was `bounce_base` deep then.
    bool bouncing;
    // The depth of the compiled-code function stack when the call went out. It is set before the
    // dispatch and has a meaning only while bouncing is true.
    int bounce_base;
    // The APU-driving flag and the current function name, put back when the run ends.
    int outer_apu_driving;
    const char* outer_func;
    uint32_t* first_pc_out;
    uint32_t* return_pc_out;
    // When nonzero, the step count goes back to this value after each call that ran compiled, so
    // the cap then limits the stretch between such calls instead of the whole run.
    int step_restart;
    // Borrowed from the caller and looked at before each instruction, so the array must stay valid
    // until the run returns.
    const uint32_t* stops;
    uint32_t stop_count;
    // The budget counted against the step cap. It can go back to 0 on progress or to step_restart
    // after a bounce, so it is no measure of the run's length.
    int32_t step;
    // Instructions really executed. It is never set back during a run, which makes it the index of
    // the trace ring and the test for "at least one instruction done".
    uint64_t executed;
    bool first_pc_written;
    bool wlog_state;
    bool watched;
    uint64_t base_write_epoch;
    uint64_t base_dynamic_epoch;
    // The slots' PCs: the filter a step's look-up goes through before comparing whole states.
    // A 64-bit fingerprint of the whole state in its place was measured 20% slower overall
    // (805 against 655 frames a second).
    BridgePcIndex history_pcs;
    BridgeStepState history[HISTORY_SLOTS];
    BridgePollState polls[POLL_SLOTS];
    uint32_t poll_counter;
    bool have_prev;
    uint32_t prev_pc;
    uint8_t prev_op;
    // Where the previous instruction ends if it falls through. An instruction fetched from any
    // other PC is noted as a control-flow edge.
    uint32_t expected_pc;
    uint32_t entry_path[ENTRY_PATH];  // PC << 8 | opcode
    int entry_count;
    uint32_t trace_ring[TRACE_RING];
};

static inline void snap_regs(const Interp816& c, RegSnap* r) {
    r->a = c.a;
    r->x = c.x;
    r->y = c.y;
    r->s = c.sp;
    r->d = c.dp;
    r->db = c.db;
    r->pb = c.pb;
    r->c = c.flagC;
    r->z = c.flagZ;
    r->v = c.flagV;
    r->n = c.flagN;
    r->i = c.flagI;
    r->dec = c.flagD;
    r->m = c.flagM;
    r->xf = c.flagX;
    r->e = c.emulation;
    // regs_equal compares raw bytes, and this one belongs to no register. Left unset it would hold
    // stack garbage, and equal states would compare as different.
    r->pad = 0;
}

static inline bool regs_equal(const RegSnap& a, const RegSnap& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

static BridgeRun* s_run_top = nullptr;

static inline bool run_is_scheduler(const BridgeRun* r) {
    return r->mode == MODE_QUIESCENT || r->mode == MODE_YIELD;
}

// The innermost open run whose call is out in compiled code, if any.
static const BridgeRun* bouncing_run() {
    for (const BridgeRun* r = s_run_top; r; r = r->outer) {
        if (r->bouncing) return r;
    }
    return nullptr;
}

// ---- queries for the other bridge files ----------------------------------------------------

int interp_bridge_depth(void) {
    return s_run_top ? s_run_top->depth : 0;
}
int interp_bridge_sched_depth(void) {
    return s_run_top ? s_run_top->sched_depth : 0;
}
// The depth of the run whose call is in compiled code now, not of the innermost run as
// interp_bridge_depth gives. 0 means that no open run has a call out.
int interp_bridge_bounce_owner_depth(void) {
    const BridgeRun* b = bouncing_run();
    return b ? b->depth : 0;
}
// Answers -1 when no call is out, because 0 is a possible depth of the function stack.
int interp_bridge_bounce_base(void) {
    const BridgeRun* b = bouncing_run();
    return b ? b->bounce_base : -1;
}
bool interp_bridge_owner_exit_valid(void) {
    return s_run_top != nullptr;
}
bool interp_bridge_owner_is_scheduler(void) {
    return s_run_top && run_is_scheduler(s_run_top);
}
// 0 also comes back when no run is open, so interp_bridge_owner_exit_valid has to be asked to tell
// that from a stack level of 0.
uint16_t interp_bridge_owner_exit_s(void) {
    return s_run_top ? s_run_top->exit_s : 0;
}

// ---- context <-> CpuState ------------------------------------------------------------------

static inline uint32_t pbpc(const Interp816& c) {
    return static_cast<uint32_t>(c.pb) << 16 | c.pc;
}

static inline void set_pbpc(Interp816& c, uint32_t pc24) {
    c.pb = static_cast<uint8_t>(pc24 >> 16);
    c.pc = static_cast<uint16_t>(pc24);
}

// Copies the registers out and builds the packed status byte from the separate flags. The PC is
// not copied; code that needs it gets it as an argument.
static inline void sync_interp_to_cpu(const Interp816& c, CpuState* cpu) {
    cpu->a = c.a;
    cpu->x = c.x;
    cpu->y = c.y;
    cpu->sp = c.sp;
    cpu->dp = c.dp;
    cpu->db = c.db;
    cpu->pb = c.pb;
    cpu->c = c.flagC;
    cpu->z = c.flagZ;
    cpu->v = c.flagV;
    cpu->n = c.flagN;
    cpu->i = c.flagI;
    // In CpuState d is the decimal flag and dp the direct page, while RegSnap uses d for the
    // direct page and dec for the flag.
    cpu->d = c.flagD;
    cpu->xf = c.flagX;
    cpu->mf = c.flagM;
    cpu->e = c.emulation;
    // Carry lands in bit 0 and negative in bit 7. With only carry, X and M set the byte is $01 +
    // $10 + $20 = $31.
    cpu->p = static_cast<uint8_t>((c.flagC & 1) | (c.flagZ & 1) << 1 | (c.flagI & 1) << 2 |
                                  (c.flagD & 1) << 3 | (c.flagX & 1) << 4 | (c.flagM & 1) << 5 |
                                  (c.flagV & 1) << 6 | (c.flagN & 1) << 7);
}

// Takes the separate flags and ignores the packed p, so a hook or compiled code that changed only
// cpu->p would have no effect on the interpreter. The program bank is taken over but not the PC,
// which callers set afterwards where it moves.
static inline void sync_cpu_to_interp(const CpuState* cpu, Interp816& c) {
    c.a = cpu->a;
    c.x = cpu->x;
    c.y = cpu->y;
    c.sp = cpu->sp;
    c.dp = cpu->dp;
    c.db = cpu->db;
    c.pb = cpu->pb;
    c.flagC = cpu->c;
    c.flagZ = cpu->z;
    c.flagV = cpu->v;
    c.flagN = cpu->n;
    c.flagI = cpu->i;
    c.flagD = cpu->d;
    c.flagX = cpu->xf;
    c.flagM = cpu->mf;
    c.emulation = cpu->e;
}

static inline uint8_t entry_mode(const CpuState* cpu) {
    // Packs the modes as E, M, X from bit 2 down: native mode with an 8-bit accumulator and 16-bit
    // index registers gives 2.
    return static_cast<uint8_t>((cpu->e & 1) << 2 | (cpu->mf & 1) << 1 | (cpu->xf & 1));
}

// ---- APU time --------------------------------------------------------------------------------

static inline Cart* machine_cart() {
    return g_snes ? g_snes->cart : nullptr;
}

static inline bool sa1_board_present(const Cart* cart) {
    return cart && cart->type == CART_SA1 && cart->sa1;
}

// Brings the APU up to the CPU's time and empties the pending count. Without the frame timeline
// the pending master clocks are converted to APU cycles and run here; with it they are not
// converted, and rtl_sync_apu_to_cpu_locked alone does the work. With the APU switched off the
// pending time is dropped, so it cannot pile up.
static void apu_flush(CpuState* cpu) {
    settings_load();
    if (s_settings.no_apu) {
        s_apu_pending_master = 0;
        return;
    }
    // No time to deliver means no lock taken, which matters because port reads and writes call
    // this each time.
    if (s_apu_pending_master == 0) return;
    Snes* m = g_snes;
    Cart* cart = machine_cart();
    Apu* apu = m ? m->apu : nullptr;
    const bool timeline =
        rtl_apu_frame_timeline_active() &&
        (sa1_board_present(cart) || (rtl_apu_extended_frame_timing() && apu && apu->base_valid));
    RtlApuLock();
    g_apu_last_sync_master = cpu->clock;
    if (timeline) {
        rtl_sync_apu_to_cpu_locked();
    } else {
        if (m) {
            // apu_catchup is a floating-point sum, so the fraction of a cycle left by one
            // conversion is not rounded away: 1024 clocks add 48.96 and not 48.
            m->timing.apu_catchup += static_cast<double>(s_apu_pending_master) * APU_CYCLES_PER_MASTER;
            snes_catchupApu(m);
        }
        rtl_sync_apu_to_cpu_locked();
    }
    RtlApuUnlock();
    s_apu_pending_master = 0;
}

void bridge_apu_flush(CpuState* cpu) {
    apu_flush(cpu);
}

void interp_bridge_apu_pending_drop(void) {
    s_apu_pending_master = 0;
}

// Reads the threshold without loading the settings first; interp_bridge_run_ex2 has loaded them
// before the first step.
static inline void apu_add_pending(CpuState* cpu, uint64_t delta) {
    s_apu_pending_master += delta;
    if (s_apu_pending_master >= s_settings.flush_threshold) apu_flush(cpu);
}

// ---- bus callbacks ------------------------------------------------------------------------------

static inline void bus_time(uint32_t addr24) {
    if (!s_interp_bus_timing_active) return;
    s_interp_bus_cycles++;
    s_interp_bus_master += cpu_region_speed(addr24);
}

static inline void dynamic_note(uint32_t addr24, uint8_t value) {
    BridgeDynamicValue& e =
        s_bridge_dynamic_values[((addr24 >> 8) ^ (addr24 >> 16) ^ addr24) % INTERP_BRIDGE_DYNAMIC_VALUES];
    // The first sight of an address counts as a change, so a loop polling a new register gets one
    // more round of steps before its reads stop counting as progress.
    if (!e.valid || e.addr != addr24 || e.value != value) {
        s_interp_dynamic_progress_epoch++;
        e.addr = addr24;
        e.value = value;
        e.valid = 1;
    }
}

// Offsets whose value can change with no write by this CPU: picture and sound ports, coprocessor
// registers, joypad lines and the blanking status. The caller has already made sure that the bank
// maps registers here.
static inline bool polled_register(uint16_t off) {
    return (off >= 0x2134 && off <= 0x217F) || (off >= 0x3000 && off <= 0x32FF) || off == 0x4016 ||
           off == 0x4017 || off == 0x4212;
}

static inline bool apu_port(uint16_t off) {
    return off >= 0x2140 && off <= 0x217F;
}

// Set while one instruction executes, after the plain-ROM table was checked against the board:
// nothing an instruction's accesses reach loads another cartridge or SRAM.
static bool s_plain_rom_current = false;

static inline bool rom_byte_at(Cart* cart, uint8_t bank, uint16_t off) {
    return cart && cart_getRomPtr(cart, bank, off) != nullptr;
}

// Plain ROM, most of what an interpreted program reads: no epoch, only the bus address and the
// open bus change, as cpu_read8 would leave them. False where the address is not plain ROM.
static inline bool plain_rom_read(CpuState* cpu, uint8_t bank, uint16_t off, uint8_t* out) {
    const uint8_t* p = nullptr;
    // Banks without bit 6 hold work RAM and registers below $8000, so the table look-up is worth
    // its cost only outside that area.
    if ((bank & 0x40) || off >= 0x8000)
        p = s_plain_rom_current ? cpu_plain_rom_byte_current(bank, off) : cpu_plain_rom_byte(bank, off);
    if (!p) return false;
    cart_note_cpu_bus(machine_cart(), bank, off);
    cpu->open_bus = *p;
    *out = *p;
    return true;
}

// Tries the cheap and frequent cases first: plain ROM, then work RAM, then the full decode of
// cpu_read8. The early paths must leave the same bus address and open bus behind as the full one,
// or a later read of an unmapped address would see another value.
uint8_t bridge_bus_read(void* user, uint32_t addr24) {
    CpuState* cpu = static_cast<CpuState*>(user);
    addr24 &= 0xFFFFFF;
    const uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
    const uint16_t off = static_cast<uint16_t>(addr24);
    // Charged before the early returns below, so an access costs its time whichever path serves
    // it.
    bus_time(addr24);
    uint8_t v;
    if (plain_rom_read(cpu, bank, off, &v)) return v;
    const bool system = !(bank & 0x40);
    // Work RAM, the next most common: the byte, the bus address and the open bus as cpu_read8
    // leaves them, without its decode. The low mirror is always a continuous read; banks
    // $7E/$7F only on the S-DD1 board.
    if (bank == 0x7E || bank == 0x7F || (system && off < 0x2000)) {
        Cart* cart = machine_cart();
        cart_note_cpu_bus(cart, bank, off);
        // ram is one 128 KiB block: bank $7F is its upper half, while bank $7E and the low mirror
        // both start at offset 0.
        v = cpu->ram[bank == 0x7F ? 0x10000u + off : off];
        cpu->open_bus = v;
        if (system || (cart && cart->type == CART_SDD1)) {
            s_interp_continuous_read_epoch++;
            dynamic_note(addr24, v);
        }
        return v;
    }
    bool continuous = false;
    if (!system) {
        Cart* cart = machine_cart();
        const bool sdd1 = cart && cart->type == CART_SDD1;
        // On this board the upper banks count as volatile and continuous even where ROM is mapped,
        // so a repeated read there is never taken as proof that nothing changes.
        if (sdd1 && bank >= 0xC0) {
            s_interp_volatile_read_epoch++;
            continuous = true;
        } else {
            if (!rom_byte_at(cart, bank, off)) s_interp_volatile_read_epoch++;
            continuous = sdd1;
        }
    } else if (off >= 0x8000) {
        if (!rom_byte_at(machine_cart(), bank, off)) s_interp_volatile_read_epoch++;
    } else {
        s_interp_volatile_read_epoch++;
        if (polled_register(off)) {
            // The APU has to live through the time already charged before its port is read, or the
            // program would see an answer that is too old. The time of the instruction now running
            // is not in it, since that is charged after it ends.
            if (apu_port(off)) apu_flush(cpu);
            continuous = true;
        }
    }
    v = cpu_read8(cpu, bank, off);
    if (continuous) {
        s_interp_continuous_read_epoch++;
        // Comes after the read because it needs the value: a new one moves the progress epoch, the
        // same one again does not.
        dynamic_note(addr24, v);
    }
    return v;
}

static void apu_port_sync() {
    if (!g_snes || !g_snes->apu) return;
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    RtlApuUnlock();
}

void bridge_bus_write(void* user, uint32_t addr24, uint8_t value) {
    CpuState* cpu = static_cast<CpuState*>(user);
    addr24 &= 0xFFFFFF;
    const uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
    const uint16_t off = static_cast<uint16_t>(addr24);
    bus_time(addr24);
    // Counts a write even if it stores the value already there, so a loop that rewrites the same
    // byte is seen as active by both loop detectors.
    g_interp_bridge_write_epoch++;
    const bool system = !(bank & 0x40);
    const bool regwrite = g_interp_bridge_diag.regwrite && system && off >= 0x2100 && off <= 0x43FF;
    if (regwrite) platform_diag(nullptr, "[regwrite] -> $%04X = %02X\n", off, value);
    if (system && apu_port(off)) {
        if (g_interp_bridge_diag.apu_port && platform_diag_allow(&s_apu_write_site)) {
            platform_diag(nullptr, "[apu_port] write $%04X=%02X master=%llu\n", off, value,
                          static_cast<unsigned long long>(cpu->clock));
        }
        // The APU first runs up to now with the old port value, then the new one is written and
        // the APU synchronised again. Written first, the value would reach sound code that should
        // still be running before the write.
        apu_flush(cpu);
        cpu_write8(cpu, bank, off, value);
        apu_port_sync();
    } else {
        cpu_write8(cpu, bank, off, value);
    }
    if (regwrite) platform_diag(nullptr, "[regwrite]    $%04X done\n", off);
}

static inline bool word_access_handled(uint32_t addr24, uint32_t addr2_24) {
    const uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
    const uint16_t off = static_cast<uint16_t>(addr24);
    // Both bytes must lie in $2000-$5FFF of a bank that maps registers, which is why the first
    // offset ends at $5FFE: a word at $5FFF has its second byte at $6000. The two addresses must
    // also follow each other, so a wrapped access is refused.
    return ((addr24 + 1) & 0xFFFFFF) == (addr2_24 & 0xFFFFFF) && off >= 0x2000 && off <= 0x5FFE &&
           !(bank & 0x40);
}

bool bridge_bus_read_word(void* user, uint32_t addr24, uint32_t addr2_24, uint16_t* out) {
    addr24 &= 0xFFFFFF;
    // The refusal comes before any time is charged or epoch moved, so the access can still be done
    // byte by byte without being counted twice.
    if (!word_access_handled(addr24, addr2_24)) return false;
    CpuState* cpu = static_cast<CpuState*>(user);
    const uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
    const uint16_t off = static_cast<uint16_t>(addr24);
    const uint32_t hi24 = addr2_24 & 0xFFFFFF;
    const uint16_t off2 = static_cast<uint16_t>(hi24);
    // One host call stands for two guest accesses, and both are charged, each at the speed of its
    // own address.
    bus_time(addr24);
    bus_time(hi24);
    s_interp_volatile_read_epoch++;
    if (apu_port(off)) apu_flush(cpu);
    const uint16_t v = cpu_read16(cpu, bank, off);
    if (polled_register(off) || polled_register(off2)) {
        s_interp_continuous_read_epoch++;
        dynamic_note(addr24, static_cast<uint8_t>(v));
        dynamic_note(hi24, static_cast<uint8_t>(v >> 8));
    }
    if (g_interp_bridge_diag.apu_port && off == 0x2140 && static_cast<int32_t>(v) != s_apu_read_last &&
        platform_diag_allow(&s_apu_read_site)) {
        s_apu_read_last = v;
        platform_diag(nullptr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", v,
                      static_cast<unsigned long long>(cpu->clock),
                      static_cast<unsigned long long>(s_apu_pending_master));
    }
    *out = v;
    return true;
}

bool bridge_bus_write_word(void* user, uint32_t addr24, uint32_t addr2_24, uint16_t value, bool descending) {
    addr24 &= 0xFFFFFF;
    // A write that puts the high byte first is refused as well, because a single 16-bit write
    // would not keep that order at the registers.
    if (descending || !word_access_handled(addr24, addr2_24)) return false;
    CpuState* cpu = static_cast<CpuState*>(user);
    const uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
    const uint16_t off = static_cast<uint16_t>(addr24);
    bus_time(addr24);
    bus_time(addr2_24 & 0xFFFFFF);
    // One write of a word moves the epoch once. Only equality is ever tested, so the size of the
    // step does not matter.
    g_interp_bridge_write_epoch++;
    if (apu_port(off)) {
        if (g_interp_bridge_diag.apu_port && platform_diag_allow(&s_apu_writew_site)) {
            platform_diag(nullptr, "[apu_port] writew $%04X=%04X master=%llu\n", off, value,
                          static_cast<unsigned long long>(cpu->clock));
        }
        apu_flush(cpu);
        cpu_write16(cpu, bank, off, value);
        apu_port_sync();
    } else {
        cpu_write16(cpu, bank, off, value);
    }
    return true;
}

// Clears the remembered values together with the epochs, after which each polled address counts as
// new again.
int interp_bridge_reset_dynamic_cache(void) {
    std::memset(s_bridge_dynamic_values, 0, sizeof s_bridge_dynamic_values);
    g_interp_bridge_write_epoch = 0;
    s_interp_volatile_read_epoch = 0;
    s_interp_continuous_read_epoch = 0;
    s_interp_dynamic_progress_epoch = 0;
    return 0;
}

// A look at a program byte that counts as no access: no epoch, no open-bus change.
static uint8_t peek_byte(CpuState* cpu, uint32_t addr24) {
    addr24 &= 0xFFFFFF;
    const uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
    const uint16_t off = static_cast<uint16_t>(addr24);
    // The mask turns $7E0000 into 0 and $7F0000 into the upper half, which relies on the RAM size
    // being a power of two.
    if (bank == 0x7E || bank == 0x7F) return cpu->ram[addr24 & (SNES_WRAM_SIZE - 1)];
    if (!(bank & 0x40) && off < 0x2000) return cpu->ram[off];
    if (const uint8_t* p = cpu_plain_rom_byte(bank, off)) return *p;
    if (Cart* cart = machine_cart()) {
        if (const uint8_t* p = cart_getRomPtr(cart, bank, off)) return *p;
    }
    // Only this last fallback goes through cpu_read8, which leaves its byte on the open bus; the
    // saved one is put back so the guest does not notice the look.
    const uint8_t saved = cpu->open_bus;
    const uint8_t v = cpu_read8(cpu, bank, off);
    cpu->open_bus = saved;
    return v;
}

// ---- pre-opcode hooks -------------------------------------------------------------------------

int interp_bridge_add_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHook hook) {
    // Returns 1 when the hook is in the table afterwards, including when the same pair was there
    // already, and 0 for a null hook or a full table. Another hook at the same PC is added beside
    // the first and not in its place.
    if (!hook) return 0;
    pc &= PC23;
    for (int i = 0; i < s_pre_opcode_count; i++) {
        if (s_pre_opcode_hooks[i].pc == pc && s_pre_opcode_hooks[i].hook == hook) return 1;
    }
    if (s_pre_opcode_count >= INTERP_BRIDGE_PRE_OPCODE_HOOKS) return 0;
    s_pre_opcode_hooks[s_pre_opcode_count++] = {pc, hook};
    return 1;
}

void interp_bridge_set_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHook hook) {
    // A null hook clears the whole table, hooks at other PCs included; the pc argument is not
    // looked at.
    if (!hook) {
        s_pre_opcode_count = 0;
        return;
    }
    const uint32_t key = pc & PC23;
    for (int i = 0; i < s_pre_opcode_count; i++) {
        if (s_pre_opcode_hooks[i].pc == key) {
            // Replaces the first hook found at this PC. This is the difference from
            // interp_bridge_add_pre_opcode_hook, which keeps both.
            s_pre_opcode_hooks[i].hook = hook;
            return;
        }
    }
    if (s_pre_opcode_count >= INTERP_BRIDGE_PRE_OPCODE_HOOKS) {
        platform_diag_limited(&s_hook_table_full_site, nullptr,
                              "[interp_bridge] pre-opcode hook table full (%d); pc=$%06X ignored\n",
                              INTERP_BRIDGE_PRE_OPCODE_HOOKS, pc & 0xFFFFFF);
        return;
    }
    s_pre_opcode_hooks[s_pre_opcode_count++] = {key, hook};
}

// Meant to be called from inside a pre-opcode hook. The request is cleared just before each hook
// runs, so one made at another time is lost.
void interp_bridge_pre_opcode_redirect(uint32_t pc) {
    s_redirect_pc = pc & 0xFFFFFF;
    s_redirect_valid = true;
}

int interp816_opcode_hook(void) {
    return 0;
}

// ---- run names -------------------------------------------------------------------------------

static const char* scope_name(uint32_t pc24) {
    // A multiplicative hash followed by linear probing. Names are never removed, so the first
    // unused slot proves that the PC has none yet and is taken for it.
    uint32_t slot = static_cast<uint32_t>(pc24 * 0x9E3779B1u) % SCOPE_SLOTS;
    for (int probe = 0; probe < SCOPE_SLOTS; probe++, slot = (slot + 1) % SCOPE_SLOTS) {
        ScopeName& s = s_scope_names[slot];
        if (s.used && s.pc == pc24) return s.name;
        if (!s.used) {
            s.used = 1;
            s.pc = pc24;
            std::snprintf(s.name, sizeof s.name, "interp@$%06X", pc24);
            return s.name;
        }
    }
    // A fixed text keeps the result usable as a name when all slots are taken.
    return "interp@(table full)";
}

// ---- recovery --------------------------------------------------------------------------------

void interp_bridge_reset_after_abort(void) {
    g_interp_apu_driving = 0;
    g_interp_wlog_pc24 = 0;
    // The run records live on stack frames that an abort leaves without run_close. Keeping the
    // pointer would let the depth queries walk through dead memory.
    s_run_top = nullptr;
    interp_bridge_unwind_clear();
    s_interp_bus_timing_active = 0;
    s_plain_rom_current = false;
}

// ---- the run -----------------------------------------------------------------------------------

// Ends the run: registers out to the CpuState, pending APU time to the APU unless told not to.
static uint32_t finish(BridgeRun* r, uint32_t result, bool flush = true) {
    // Registers go out first, since the caller works from the CpuState. Results passed on from a
    // bounce leave out the flush, so the pending time stays for whoever continues.
    sync_interp_to_cpu(r->ctx, r->cpu);
    if (flush) apu_flush(r->cpu);
    return result;
}

// Records where and at which stack level the program goes on, then ends the run with 1.
static uint32_t stop_with_resume(BridgeRun* r, uint8_t site, uint32_t pc) {
    interp_bridge_resume_set(site, pc, r->ctx.sp);
    return finish(r, 1);
}

static bool irq_line_raised() {
    Snes* m = g_snes;
    if (!m) return false;
    if (m->timing.in_irq) return true;
    Cart* cart = m->cart;
    // Coprocessor lines are looked at only on cartridges with a chip; the console's own timer IRQ
    // has been answered above.
    if (!cart || !cart->hasChip) return false;
    if (cart->superfx && cart->superfx->irq_line) return true;
    if (cx4_irq_pending(cart->cx4)) return true;
    return sa1_cpu_irq_pending(cart->sa1) != 0;
}

static inline bool deadline_reached(const CpuState* cpu) {
    // A deadline of 0 means that none is set, not one that has already passed.
    return g_interp_bridge_sched.master_deadline != 0 && cpu->clock >= g_interp_bridge_sched.master_deadline;
}

// Time spent without the interpreter: the clock moves, the machine and coprocessors follow.
static void advance_idle(CpuState* cpu, uint32_t cycles, uint64_t master) {
    cpu->clock += master;
    g_interp_bridge_cycles += cycles;
    if (g_snes) {
        snes_sync_master_clock(g_snes, cpu->clock);
        cart_sync_coprocessors(g_snes->cart, cpu->clock);
    }
    g_interp_insn_start_master = cpu->clock;
}

// The game's direct-page wait loop, run without the interpreter. 0: not here; 1: the run
// stopped (*result set); 2: the loop ended, the step goes on at the instruction after it.
static int dp_wait_skip(BridgeRun* r, uint32_t* result) {
    const GameProfile* prof = game_profile_current();
    if (!prof || !prof->lle_dp_wait_pc || s_settings.no_d9ff) return 0;
    Interp816& c = r->ctx;
    const uint32_t lda = prof->lle_dp_wait_pc & 0xFFFFFF;
    // The LDA takes two bytes, so the BEQ follows at +2. The offset wraps within the bank, as the
    // program counter does.
    const uint32_t beq = (lda & 0xFF0000) | ((lda + 2) & 0xFFFF);
    // The BEQ's operand is the loop's last byte: a BEQ not taken goes on at LDA + 4.
    const uint32_t after = (lda & 0xFF0000) | ((lda + 4) & 0xFFFF);
    uint32_t pc = pbpc(c);
    if (pc != lda && pc != beq) return 0;
    // The shortcut loads one byte and uses the profile's address directly as an index into work
    // RAM. That is right only for an 8-bit accumulator in native mode with the direct page at 0.
    if (!c.flagM || c.emulation || c.dp != 0) return 0;
    const SnesTiming& t = g_snes->timing;
    if (!t.v_irq_enabled || t.v_timer != prof->lle_dp_wait_vtimer) return 0;
    if (s_dp_wait_checked < 0) {
        // The BEQ's operand $FC is -4, counted from LDA + 4, so the branch leads back to the LDA.
        // The profile names the place, but the bytes must really be there; the answer is kept for
        // later calls.
        const uint8_t want[4] = {0xA5, prof->lle_dp_wait_addr, 0xF0, 0xFC};
        bool same = true;
        for (uint32_t i = 0; i < 4; i++) same = same && peek_byte(r->cpu, lda + i) == want[i];
        s_dp_wait_checked = same ? 1 : 0;
    }
    if (s_dp_wait_checked != 1) return 0;
    CpuState* cpu = r->cpu;
    for (;;) {
        // Both stop tests come before each emulated instruction, with pc at the one not yet done,
        // so the program can resume there with nothing lost or repeated.
        if (!c.flagI && g_snes->timing.in_irq) {
            *result = stop_with_resume(r, RESUME_SITE_D9_IRQ, pc);
            return 1;
        }
        if (deadline_reached(cpu)) {
            *result = stop_with_resume(r, RESUME_SITE_D9_DEADLINE, pc);
            return 1;
        }
        if (pc == beq) {
            // A taken branch costs three cycles and an untaken one two, at 6 master clocks each:
            // 18 and 12.
            if (c.flagZ) {
                pc = lda;
                advance_idle(cpu, 3, 18);
            } else {
                pc = after;
                advance_idle(cpu, 2, 12);
            }
        } else {
            const uint8_t v = cpu->ram[prof->lle_dp_wait_addr];
            // An 8-bit load leaves the high byte of the accumulator alone, and the flags come from
            // the loaded byte only.
            c.a = static_cast<uint16_t>((c.a & 0xFF00) | v);
            c.flagZ = v == 0;
            c.flagN = v >> 7;
            pc = beq;
            advance_idle(cpu, 3, 18);
        }
        set_pbpc(c, pc);
        if (pc == after) return 2;
    }
}

// Vertical-blank wait on $4212 at one of the game's known PCs: jump the clock to just before
// the awaited line instead of spinning there.
static void vblank_fast_forward(BridgeRun* r) {
    const GameProfile* prof = game_profile_current();
    if (!prof || !prof->lle_vblank_wait_pcs || s_settings.no_vblank_ff) return;
    // A deadline means that someone else decides when the run stops, and a jump could carry the
    // clock past it. The first frames are always interpreted.
    if (g_interp_bridge_sched.master_deadline != 0 || snes_frame_counter <= 10) return;
    Snes* m = g_snes;
    const SnesTiming& t = m->timing;
    if (t.h_irq_enabled) return;
    CpuState* cpu = r->cpu;
    const uint32_t pc = pbpc(r->ctx);
    bool listed = false;
    for (uint32_t i = 0; i < prof->lle_vblank_wait_pc_count && !listed; i++)
        listed = (prof->lle_vblank_wait_pcs[i] & 0xFFFFFF) == pc;
    if (!listed) return;
    const uint8_t op = peek_byte(cpu, pc);
    uint64_t iteration;
    uint32_t branch_at;
    if (op == 0xAD && peek_byte(cpu, pc + 1) == 0x12 && peek_byte(cpu, pc + 2) == 0x42) {
        // Master clocks of one pass at 6 per cycle: the absolute LDA takes 4 cycles and the taken
        // branch 3, so 42. The long LDA below has one more byte to fetch, which makes it 48.
        iteration = 42;
        branch_at = pc + 3;
    } else if (op == 0xAF && peek_byte(cpu, pc + 1) == 0x12 && peek_byte(cpu, pc + 2) == 0x42 &&
               peek_byte(cpu, pc + 3) == 0x00) {
        iteration = 48;
        branch_at = pc + 4;
    } else {
        return;
    }
    const uint64_t master = cpu->clock;
    // Position within the frame. The targets below are counted from the start of a frame, so the
    // two can be subtracted.
    const uint64_t intra = master % SNES_FRAME_CLOCKS;
    const uint32_t v = t.v_pos;
    if (g_interp_bridge_diag.vff_log) {
        platform_diag(
            nullptr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
            snes_frame_counter, pc, static_cast<unsigned long long>(master),
            static_cast<unsigned long long>(intra), v, t.h_pos, static_cast<unsigned long long>(m->clock),
            static_cast<unsigned long long>(s_apu_pending_master));
    }
    const uint8_t branch = peek_byte(cpu, branch_at);
    uint64_t skip = 0;
    uint64_t target = 0;
    if (branch == 0x10 && v >= 1 && v <= 224) {
        if (t.v_irq_enabled && v < t.v_timer && t.v_timer <= 224) {
            // The timer IRQ comes first: stop short of its line.
            target = static_cast<uint64_t>(t.v_timer) * SNES_LINE_CLOCKS;
            if (intra < target && target - intra - 1 >= iteration) skip = target - intra - 1;
        } else {
            target = 306900;  // line 225
            if (target - intra >= iteration && intra <= target) skip = iteration - intra + 306899;
        }
    } else if (branch == 0x30 && v >= 225 && v <= 261 &&
               !(t.v_irq_enabled && v <= t.v_timer && t.v_timer <= 261)) {
        // A BMI waits for the blank to end, so the target is the frame's end; rounding down leaves
        // the last pass to the interpreter. The condition above rules this out when a timer IRQ is
        // still due in the remaining lines.
        target = SNES_FRAME_CLOCKS;
        if (target - intra >= iteration) skip = target - intra;
    }
    // Only whole passes are skipped, so the program stands at the same instruction of its loop as
    // if it had spun there.
    skip -= skip % iteration;
    if (skip == 0) return;
    if (g_interp_bridge_diag.vff_log) {
        platform_diag(nullptr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n",
                      snes_frame_counter, pc, static_cast<unsigned long long>(master), v, t.h_pos,
                      static_cast<unsigned long long>(target - intra),
                      static_cast<unsigned long long>(target), static_cast<unsigned long long>(skip));
    }
    s_apu_pending_master += skip;
    for (int chunk = 0; chunk < VFF_MAX_CHUNKS && s_apu_pending_master > 0; chunk++) {
        // Each turn gives one piece to the APU and then puts the rest back, because apu_flush
        // empties the count. 400000 pending clocks go out as 188220, 188220 and 23560.
        const uint64_t total = s_apu_pending_master;
        const uint64_t piece = total < VFF_CHUNK ? total : VFF_CHUNK;
        s_apu_pending_master = piece;
        apu_flush(cpu);
        s_apu_pending_master = total - piece;
    }
    cpu->clock = master + skip;
    snes_sync_master_clock(m, cpu->clock);
}

// Checks at the start of each step of an until-quiescent run. True when the run stops.
static bool quiescent_checks(BridgeRun* r, uint32_t* result) {
    Interp816& c = r->ctx;
    CpuState* cpu = r->cpu;
    uint32_t pc = pbpc(c);
    // The run executes at least one instruction before it yields to an IRQ. Otherwise a resume
    // with the line still raised would stop at the same PC again and never move on.
    if (r->executed >= 1 && !c.flagI && irq_line_raised()) {
        *result = stop_with_resume(r, RESUME_SITE_IRQ_PENDING, pc);
        return true;
    }
    if (deadline_reached(cpu)) {
        *result = stop_with_resume(r, RESUME_SITE_DEADLINE, pc);
        return true;
    }
    if (g_snes && !c.flagI) {
        const int d9 = dp_wait_skip(r, result);
        if (d9 == 1) return true;
        if (d9 == 2) {
            // The skipped loop counts as one step, and the PC is read again because it now stands
            // after the loop.
            r->step++;
            pc = pbpc(c);
        }
        vblank_fast_forward(r);
    }
    RegSnap now;
    snap_regs(c, &now);
    const uint64_t we = g_interp_bridge_write_epoch;
    const uint64_t ce = s_interp_continuous_read_epoch;
    int found = -1;
    // The slots holding this PC, found in one pass over the PC filter; they are then tried in
    // slot order.
    for (uint64_t hits = interp_bridge_pc_index_find(&r->history_pcs, pc); hits; hits &= hits - 1) {
        const int i = __builtin_ctzll(hits);
        const BridgeStepState& h = r->history[i];
        if (r->step - h.step > HISTORY_MAX_AGE) continue;
        // Same PC and registers, nothing written and no changeable place read: the program can
        // only repeat what it did since then.
        if (h.write_epoch == we && h.continuous_epoch == ce && regs_equal(h.regs, now)) {
            found = i;
            break;
        }
    }
    // One match is not enough: the slot found must itself have been stored on a match. For a
    // three-instruction loop settled at step 1, the visits at steps 4 to 61 find slot 1 with
    // repeat 0. Step 64 stores repeat 1 in slot 0, and step 67 finds that slot first and stops.
    if (found >= 0 && r->history[found].repeat >= 1) {
        interp_bridge_resume_set(RESUME_SITE_QUIESCENT, pc, c.sp);
        g_interp_bridge_sched.quiescent_yield = 1;
        *result = finish(r, 1);
        return true;
    }
    const int slot = r->step % HISTORY_SLOTS;
    BridgeStepState& h = r->history[slot];
    h.pc = pc;
    h.regs = now;
    h.write_epoch = we;
    h.continuous_epoch = ce;
    h.step = r->step;
    h.repeat = found >= 0 ? r->history[found].repeat + 1 : 0;
    // A slot whose step is 0 counts as empty.
    interp_bridge_pc_index_set(&r->history_pcs, static_cast<uint32_t>(slot),
                               r->step != 0 ? pc : BridgePcIndex::EMPTY);
    return false;
}

// Poll gates and the cooperative yield.
static uint32_t cooperative_yield(BridgeRun* r, uint32_t pc, uint8_t site) {
    // A yield-PC run is its own scheduler and simply notes where to resume. A nested run cannot
    // stop the program by itself, so it arms an unwind owned by the run one level out, which
    // consumes it in bounce and goes on at this PC.
    if (r->mode == MODE_YIELD) {
        interp_bridge_resume_set(site, pc, r->ctx.sp);
    } else {
        interp_bridge_arm_unwind(site, pc, r->depth - 1, r->ctx.sp);
    }
    return finish(r, 1);
}

// A yield-PC run has the gates unless they are switched off, and an until-quiescent run never
// does, since it has its own history. Other runs get them only when nested inside a scheduler with
// a yield PC, because someone has to receive the yield.
static bool poll_gates_apply(const BridgeRun* r) {
    if (s_settings.no_pollgate) return false;
    if (r->mode == MODE_YIELD) return true;
    if (r->mode == MODE_QUIESCENT) return false;
    return r->sched_depth > 0 && r->sched_yield_pc != 0 &&
           r->sched_yield_pc != INTERP_SCHED_UNTIL_QUIESCENT && r->depth >= 2;
}

static bool poll_gates(BridgeRun* r, uint32_t pc, uint32_t* result) {
    Interp816& c = r->ctx;
    CpuState* cpu = r->cpu;
    const uint8_t op = peek_byte(cpu, pc);
    // Looks at a PC only when the previous instruction lay 1 to 64 bytes further on in the same
    // bank, which is a short jump backward and so a likely loop head.
    if (r->have_prev && (r->prev_pc & 0xFF0000) == (pc & 0xFF0000) && r->prev_pc > pc &&
        r->prev_pc - pc <= 64) {
        int slot = -1;
        for (int i = POLL_SLOTS - 1; i >= 0; i--) {
            if (r->polls[i].step != 0 && r->polls[i].pc == pc) {
                slot = i;
                break;
            }
        }
        RegSnap now;
        snap_regs(c, &now);
        BridgePollState fresh = {pc, now, g_interp_bridge_write_epoch, s_interp_volatile_read_epoch, r->step};
        if (slot < 0) {
            // An unknown loop head takes the slots in turn, so the fifth one pushes out the first.
            r->polls[r->poll_counter % POLL_SLOTS] = fresh;
            r->poll_counter++;
        } else {
            const BridgePollState& p = r->polls[slot];
            // The second arrival in the same state, with no write and no volatile read between,
            // means that only an interrupt can end the loop. A loop on a work RAM flag fires here,
            // since such reads leave the volatile epoch alone; one on $4212 does not.
            if (r->step - p.step <= HISTORY_MAX_AGE && regs_equal(p.regs, now) &&
                p.write_epoch == fresh.write_epoch && p.volatile_epoch == fresh.volatile_epoch) {
                *result = cooperative_yield(r, pc, RESUME_SITE_STABLE_POLL);
                return true;
            }
            // Something differed, so the newer state replaces the old one and the next arrival is
            // compared with this pass.
            r->polls[slot] = fresh;
        }
    }
    if (op == 0xF0 && c.flagZ) {
        static const uint8_t JOYPAD_WAIT[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
        bool match = true;
        // The pattern ends just before the BEQ at pc, and each address wraps within the bank like
        // the program counter.
        for (uint32_t i = 0; i < 8 && match; i++) {
            const uint32_t at = (pc & 0xFF0000) | ((pc - 8 + i) & 0xFFFF);
            match = peek_byte(cpu, at) == JOYPAD_WAIT[i];
        }
        const int8_t offset = static_cast<int8_t>(peek_byte(cpu, (pc & 0xFF0000) | ((pc + 1) & 0xFFFF)));
        if (match && offset < 0) {
            // The branch has not executed yet, so its target is worked out here and the program
            // resumes there. With the BEQ at $008020 and an operand of $EE (-18), that is $8022 -
            // 18 = $008010.
            const uint32_t target = (pc & 0xFF0000) | ((pc + 2 + offset) & 0xFFFF);
            *result = cooperative_yield(r, target, RESUME_SITE_JOYPAD_WAIT);
            return true;
        }
    }
    return false;
}

static uint8_t read_yield_flag(BridgeRun* r) {
    // The address has 16 bits, so the flag is read through bank 0. The read moves the epochs like
    // any other but costs no time, as it falls outside an instruction.
    return bridge_bus_read(r->cpu, r->sched_flag_addr);
}

static bool yield_pc_check(BridgeRun* r, uint32_t pc, uint32_t* result) {
    if ((pc & PC23) != (static_cast<uint32_t>(r->sched_yield_pc) & PC23)) return false;
    Interp816& c = r->ctx;
    const uint8_t flag = read_yield_flag(r);
    const uint8_t lo = static_cast<uint8_t>(r->sched_flag_addr);
    const uint8_t hi = static_cast<uint8_t>(r->sched_flag_addr >> 8);
    const auto at = [&](uint32_t k) { return peek_byte(r->cpu, (pc & 0xFF0000) | ((pc + k) & 0xFFFF)); };
    // Recognises an LDA of the flag at the yield PC followed by a BNE back to it; $FB is -5,
    // counted from the byte after the branch.
    const bool wait_loop = at(0) == 0xAD && at(1) == lo && at(2) == hi && at(3) == 0xD0 && at(4) == 0xFB;
    if (wait_loop && flag != r->sched_flag_value) {
        // The loop is about to run because the flag is not there yet. These settings make its LDA
        // read a single byte, through the program's own bank.
        c.flagM = 1;
        c.db = c.pb;
    }
    // The flag has the awaited value: the program is idle at its yield point and resumes there
    // next time.
    if (flag == r->sched_flag_value) {
        *result = stop_with_resume(r, RESUME_SITE_YIELD_FLAG, pc);
        return true;
    }
    if (r->step > 16 && g_interp_bridge_diag.yield_diag && platform_diag_allow(&s_yield_diag_site)) {
        platform_diag(
            nullptr, "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n",
            pc, flag, r->sched_flag_value, c.flagM, c.flagX, c.db, c.sp, c.a, c.flagZ);
    }
    // The program is back in its wait loop after more than 16 steps. The run ends with 1 but
    // records no new resume point. The margin lets a run that starts in the loop get out of it
    // first.
    if (wait_loop && r->step > 16) {
        *result = finish(r, 1);
        return true;
    }
    return false;
}

static bool nested_handoff(BridgeRun* r, uint32_t pc, uint32_t* result) {
    // Only a run nested inside a yield-PC scheduler has somebody to hand over to.
    if (r->sched_depth <= 0 || r->sched_yield_pc == 0 || r->sched_yield_pc == INTERP_SCHED_UNTIL_QUIESCENT ||
        r->depth <= 1)
        return false;
    if ((pc & PC23) != (static_cast<uint32_t>(r->sched_yield_pc) & PC23)) return false;
    const uint8_t flag = read_yield_flag(r);
    if (flag != r->sched_flag_value) return false;
    if (r->watched) {
        platform_diag(nullptr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n",
                      pc, r->ctx.sp, flag, r->depth - 1);
    }
    // The nested run has reached the outer scheduler's yield point. The armed unwind passes
    // through the compiled code between them, and the run one level out takes over at this PC.
    interp_bridge_arm_unwind(RESUME_SITE_NESTED_HANDOFF, pc, r->depth - 1, r->ctx.sp);
    *result = finish(r, 1);
    return true;
}

// ---- instruction lengths and edge kinds ---------------------------------------------------------

// clang-format off
// Lengths with 8-bit immediates.
static constexpr uint8_t INSN_LENGTH[256] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $00
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // $10
    3, 2, 4, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $20
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // $30
    1, 2, 2, 2, 3, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $40
    2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 4, 3, 3, 4,  // $50
    1, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $60
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // $70
    2, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $80
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // $90
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $A0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // $B0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $C0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // $D0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // $E0
    2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // $F0
};

static constexpr uint32_t insn_length_of(uint8_t op, bool m, bool x) {
    uint32_t len = INSN_LENGTH[op];
    // The accumulator's immediate instructions all end in the bit pattern $09 and grow by a byte
    // when M is clear. The index registers' four are listed one by one below and follow X.
    if ((op & 0x1F) == 0x09 && !m) len++;
    if ((op == 0xA0 || op == 0xA2 || op == 0xC0 || op == 0xE0) && !x) len++;
    return len;
}

// The lengths for the four widths, m << 9 | x << 8 | opcode: one load per step instead of the
// width tests (about 15 host instructions of each step).
struct InsnLengths {
    uint8_t len[1024];
};
static constexpr InsnLengths make_insn_lengths() {
    InsnLengths t{};
    for (uint32_t i = 0; i < 1024; i++)
        t.len[i] = static_cast<uint8_t>(insn_length_of(static_cast<uint8_t>(i), (i >> 9) & 1, (i >> 8) & 1));
    return t;
}
static constexpr InsnLengths INSN_LENGTHS = make_insn_lengths();
static_assert(INSN_LENGTHS.len[0x0A9] == 3 && INSN_LENGTHS.len[0x2A9] == 2 && INSN_LENGTHS.len[0x1A9] == 3 &&
                  INSN_LENGTHS.len[0x0A2] == 3 && INSN_LENGTHS.len[0x1A2] == 2 && INSN_LENGTHS.len[0x2A2] == 3 &&
                  INSN_LENGTHS.len[0x322] == 4,
              "immediates follow m (LDA #) and x (LDX #); the rest keep their length");

static inline uint32_t insn_length(uint8_t op, uint8_t m, uint8_t x) {
    return INSN_LENGTHS.len[(m != 0) << 9 | (x != 0) << 8 | op];
}

static uint8_t edge_kind(uint8_t op) {
    switch (op) {
        case 0x10: case 0x30: case 0x50: case 0x70: case 0x80: case 0x82:
        case 0x90: case 0xB0: case 0xD0: case 0xF0: return INTERP_EDGE_BRANCH;
        case 0x4C: case 0x5C: case 0x6C: case 0x7C: case 0xDC: return INTERP_EDGE_JUMP;
        case 0x20: case 0x22: case 0xFC: return INTERP_EDGE_CALL;
        case 0x40: case 0x60: case 0x6B: return INTERP_EDGE_RETURN;
        case 0x00: case 0x02: return INTERP_EDGE_VECTOR;
        // Reached when an opcode that does not branch was followed by another PC than the next
        // one, for example after a hook sent the run elsewhere.
        default: return INTERP_EDGE_EXTERNAL;
    }
}
// clang-format on

// ---- per-step diagnostics (only while a switch is on) -------------------------------------------

static void prior_records(const BridgeRun* r, int count, PlatformDiagLine* line) {
    const long total = static_cast<long>(r->executed);
    const long n = total < count ? total : count;
    // Lists the last count records, oldest first. The current instruction is in the ring already
    // but not yet counted in executed, so it is left out. The count must not exceed the ring's
    // size.
    for (long k = total - n; k < total; k++) {
        const uint32_t rec = r->trace_ring[k % TRACE_RING];
        line->add(" $%06X/%02X", rec >> 8, rec & 0xFF);
    }
}

static void trace_dump(const BridgeRun* r) {
    itrace_dump(r->start_pc, r->entry_path, r->entry_count, r->trace_ring, static_cast<long>(r->executed));
}

static void diag_before(BridgeRun* r, uint32_t pc, uint8_t op) {
    const Interp816& c = r->ctx;
    const BridgeDiagSettings& d = g_interp_bridge_diag;
    if (d.trap_badpb && ((c.pb >= 0x40 && c.pb <= 0x7D) || c.pb >= 0xC0)) {
        platform_diag(
            nullptr,
            "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X — corrupted "
            "control transfer\n",
            c.pb, pc, op, snes_frame_counter, c.sp);
        trace_dump(r);
        interp_bridge_dump_recent(512, nullptr);
        // This switch ends the whole process on purpose once the traces are out, so the last
        // records show how the bad bank was reached.
        std::exit(43);
    }
    if (d.trace) {
        if (r->have_prev && (r->prev_pc & 0xFFFF) >= 0x8000 && (pc & 0xFFFF) < 0x8000 &&
            platform_diag_allow(&s_low_exec_site)) {
            PlatformDiagLine line;
            line.add("[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:",
                     r->prev_pc, r->prev_op, pc, c.flagM, c.flagX, c.db, c.sp, c.a);
            prior_records(r, 64, &line);
            platform_diag(nullptr, "%s", line.text);
        }
        if (op == 0x02 && platform_diag_allow(&s_cop_site)) {
            PlatformDiagLine line;
            line.add("[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", pc, c.flagM, c.flagX,
                     c.db, c.sp, c.a);
            prior_records(r, 16, &line);
            platform_diag(nullptr, "%s", line.text);
        }
    }
    if (d.xce && op == 0xFB) {
        // XCE exchanges carry and the emulation flag. The line is printed before it executes, so
        // the carry is the mode to come.
        platform_diag(nullptr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", snes_frame_counter, pc, c.emulation,
                      c.flagC, c.sp);
    }
    if (d.c2watch) {
        const GameProfile* prof = game_profile_current();
        if (prof && pc >= prof->c2watch_lo && pc <= prof->c2watch_hi && platform_diag_allow(&s_c2_site)) {
            CpuState* cpu = r->cpu;
            Cart* cart = machine_cart();
            uint8_t sd[4] = {255, 255, 255, 255};
            if (cart && cart->sdd1) {
                for (int i = 0; i < 4; i++) sd[i] = sdd1_read(cart->sdd1, static_cast<uint8_t>(4 + i));
            }
            platform_diag(
                nullptr,
                "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X "
                "r4804=%02X r4805=%02X r4806=%02X r4807=%02X\n",
                snes_frame_counter, pc, c.flagM, c.flagX, c.emulation, c.db, c.sp, c.a, op,
                peek_byte(cpu, pc + 1), peek_byte(cpu, pc + 2), peek_byte(cpu, pc + 3), sd[0], sd[1], sd[2],
                sd[3]);
        }
    }
}

// ---- the core -----------------------------------------------------------------------------------

static uint32_t bail(BridgeRun* r) {
    Interp816& c = r->ctx;
    CpuState* cpu = r->cpu;
    const uint32_t pc = pbpc(c);
    const uint8_t op = peek_byte(cpu, pc);
    if (platform_diag_allow(&s_cap_site)) {
        const bool sched = r->mode == MODE_QUIESCENT || r->mode == MODE_YIELD;
        // Read with peek_byte and not the bus callback, so the report itself moves no epoch.
        const uint8_t flag = sched ? peek_byte(cpu, r->sched_flag_addr) : 0;
        platform_diag(
            nullptr,
            "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
            r->start_pc, pc, op, c.flagM, c.flagX, c.db, c.sp, c.a, flag);
        PlatformDiagLine head;
        head.add("[interp_cap] head:");
        for (int i = 0; i < r->entry_count; i++)
            head.add(" $%06X/%02X", r->entry_path[i] >> 8, r->entry_path[i] & 0xFF);
        platform_diag(nullptr, "%s", head.text);
        PlatformDiagLine edges;
        edges.add("[interp_cap] edges:");
        const uint64_t total = interp_bridge_edge_total();
        for (uint64_t i = total > 8 ? total - 8 : 0; i < total; i++) {
            InterpEdge e;
            if (!interp_bridge_edge_get(i, &e)) continue;
            edges.add(" $%06X>$%06X(%s x%u)", e.from_pc, e.to_pc, interp_bridge_edge_kind_name(e.kind),
                      e.count);
        }
        platform_diag(nullptr, "%s", edges.text);
        if (g_interp_bridge_diag.trace) {
            itrace_dump(r->start_pc, r->entry_path, std::min<int>(8, static_cast<int>(r->executed)),
                        r->trace_ring, static_cast<long>(r->executed));
            interp_bridge_dump_recent_edges(64, nullptr);
            interp_bridge_dump_resume_ring(32, nullptr);
        }
    }
    // An interrupt run leaves the resume point alone, since the one on record may belong to the
    // program it interrupted.
    if (r->mode != MODE_INTERRUPT) interp_bridge_resume_set(RESUME_SITE_STEP_CAP, pc, c.sp);
    // Has to come before the lines below, which print the CpuState and not the context. The 0
    // tells the caller that the run did not end in an orderly way.
    finish(r, 0);
    if (pc != s_last_diag_pc) {
        s_last_diag_pc = pc;
        platform_diag(nullptr,
                      "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n",
                      pc, op, cpu->mf, cpu->xf, cpu->db, cpu->a, cpu->x, cpu->y, cpu->sp);
        if (op == 0xCD) {
            const uint16_t operand =
                static_cast<uint16_t>(peek_byte(cpu, pc + 1) | peek_byte(cpu, pc + 2) << 8);
            platform_diag(nullptr, "  -> CMP $%04X mem=$%02X\n", operand,
                          peek_byte(cpu, static_cast<uint32_t>(cpu->db) << 16 | operand));
        }
    }
    return 0;
}

static uint32_t stop_on_wai(BridgeRun* r) {
    Interp816& c = r->ctx;
    // Clears the wait before the registers are handed out and reports it through wai_yield, so the
    // scheduler can tell this stop from the others that also return 1.
    c.waiting = 0;
    g_interp_bridge_sched.wai_yield = 1;
    interp_bridge_resume_set(RESUME_SITE_WAI, pbpc(c), c.sp);
    return finish(r, 1);
}

static bool bounce_excluded(uint32_t target) {
    if (s_settings.forced_pc_set && (target & PC23) == (s_settings.forced_pc & PC23)) return true;
    // The forced PC and these exclusions match a target in either mirror, while the denied list
    // asked last wants the exact 24-bit address.
    for (int i = 0; i < g_interp_bridge_sched.bounce_exclusion_count; i++) {
        if ((g_interp_bridge_sched.bounce_exclusions[i] & PC23) == (target & PC23)) return true;
    }
    return rtl_aot_node_denied(target) != 0;
}

static bool scheduler_may_bounce() {
    // 1 allows bounces outright and -1 leaves the choice to the environment setting; any other
    // policy keeps scheduler runs in the interpreter.
    if (g_interp_bridge_sched.aot_policy == 1) return true;
    return g_interp_bridge_sched.aot_policy == -1 && !s_settings.lle_bounce_forbidden;
}

// CONTINUE: no compiled code ran and the interpreter goes on into the callee. RESUMED: it ran, and
// the context stands where interpretation continues. END: the run is over and the result is set.
enum BounceOutcome { BOUNCE_CONTINUE, BOUNCE_RESUMED, BOUNCE_END };

// A call instruction has executed: the context's PC is the callee.
static BounceOutcome bounce(BridgeRun* r, uint32_t pc, uint8_t op, uint16_t sp_pre, uint32_t* result) {
    Interp816& c = r->ctx;
    CpuState* cpu = r->cpu;
    // The dispatcher takes the CpuState, so it must hold the registers and modes as the call
    // instruction left them, return address pushed.
    sync_interp_to_cpu(c, cpu);
    const uint32_t target = pbpc(c);
    const bool scheduler = r->mode == MODE_QUIESCENT || r->mode == MODE_YIELD;
    bool may = !(scheduler && !scheduler_may_bounce());
    if (may && bounce_excluded(target)) may = false;
    const bool has_entry = cpu_dispatch_has_entry(cpu, target);
    if (!may || !has_entry) {
        // Recorded only where no compiled entry exists, not where one was refused by policy or
        // exclusion.
        if (!has_entry)
            tier2_record(pc, target, entry_mode(cpu), INTERP_SITE_CALL_GAP, TIER2_OUTCOME_OBSERVED);
        if (r->watched) {
            platform_diag(nullptr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n",
                          op, pc, target, c.sp);
        }
        return BOUNCE_CONTINUE;
    }
    if (s_apu_pending_master >= s_settings.flush_threshold) apu_flush(cpu);
    g_interp_bridge_bounces++;
    const int saved_driving = g_interp_apu_driving;
    // The bridge stops driving the APU while compiled code runs and takes it back afterwards; the
    // saved value is put back rather than a plain 1.
    g_interp_apu_driving = 0;
    r->bounce_base = g_vantrel_stack_top;
    r->bouncing = true;
    if (g_interp_bridge_bounce_hook) g_interp_bridge_bounce_hook(target, c.flagM, c.flagX);
    g_interp_bridge_sched.next_unwind_is_deadline = 0;
    interp_edge_note(pc, target, INTERP_EDGE_AOT_CALL, op, c.sp);
    // The PC belongs to the interpreted instruction, and writes made by compiled code must not be
    // put down to it.
    g_interp_wlog_pc24 = 0;
    // The last argument is the size of the return address on the stack: JSL pushed three bytes,
    // the two JSR forms two.
    const uint32_t code = cpu_dispatch_pc_paired(cpu, target, op == 0x22 ? 3 : 2);
    r->bouncing = false;
    g_interp_apu_driving = saved_driving;
    // Compiled code worked on the CpuState, so the context is out of date from here until this
    // copy.
    sync_cpu_to_interp(cpu, c);
    const uint32_t inline_bytes = cpu_dispatch_inline_arg_bytes(target);
    if (r->watched) {
        platform_diag(nullptr,
                      "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", op, pc,
                      target, sp_pre, static_cast<int>(code), c.sp);
    }
    const uint32_t length = op == 0x22 ? 4 : 3;
    if (code != 0) {
        if (!g_interp_bridge_sched.unwind_active) {
            // The difference is taken as a signed 16-bit value, so it still tells above from below
            // when the stack pointer wraps. Above exit_s means that the callee also dropped this
            // run's own frame.
            const bool beyond = !scheduler && static_cast<int16_t>(c.sp - r->exit_s) > 0;
            // A code of 1 with the stack still inside this run is handled like a normal return and
            // falls through to the PC after the call.
            if (!(code == 1 && !beyond)) {
                if (!scheduler) {
                    *result = finish(r, r->depth > 1 ? code + 2 : 1, false);
                    return BOUNCE_END;
                }
                if (platform_diag_allow(&s_nlr_site)) {
                    platform_diag(
                        nullptr,
                        "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X frame=%d "
                        "site=$%06X sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
                        static_cast<int>(code), target, snes_frame_counter, pc, sp_pre, c.sp, r->exit_s);
                }
                *result = finish(r, 0);
                return BOUNCE_END;
            }
        } else if (g_interp_bridge_sched.unwind_is_deadline) {
            // A deadline unwind travels outward through all plain runs, which leave it active,
            // until a scheduler run takes it and records its PC as the resume point.
            if (scheduler) {
                g_interp_bridge_sched.unwind_active = 0;
                g_interp_bridge_sched.unwind_owner_depth = 0;
                g_interp_bridge_sched.unwind_is_deadline = 0;
                interp_bridge_resume_set(RESUME_SITE_DEADLINE_UNWIND, g_interp_bridge_sched.unwind_pc24,
                                         c.sp);
                *result = finish(r, 1);
            } else {
                *result = finish(r, 1, false);
            }
            return BOUNCE_END;
        } else if (r->depth != g_interp_bridge_sched.unwind_owner_depth) {
            *result = finish(r, 1, false);
            // The unwind is meant for another run. It stays active, so the next run outward gets
            // to look at it too.
            return BOUNCE_END;
        } else {
            const uint32_t to = g_interp_bridge_sched.unwind_pc24;
            // This run owns the unwind. It clears the marks before going on, or the next call
            // returning with a code would be taken for the same unwind again.
            g_interp_bridge_sched.unwind_active = 0;
            g_interp_bridge_sched.unwind_owner_depth = 0;
            g_interp_bridge_sched.unwind_is_deadline = 0;
            resume_ring_note(RESUME_SITE_YIELD_UNWIND, RESUME_KIND_UNWIND_CONSUME, pc, to, cpu->sp);
            if (g_interp_bridge_diag.yield_stack) {
                const GameProfile* prof = game_profile_current();
                const int after = prof ? prof->yield_stack_diag_after_frame : 0;
                if (snes_frame_counter > after) {
                    platform_diag(
                        nullptr,
                        "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
                        snes_frame_counter, target, sp_pre, cpu->sp, to);
                }
            }
            if (r->watched) {
                platform_diag(
                    nullptr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n", to,
                    cpu->sp, static_cast<uint32_t>(r->sched_yield_pc) & 0xFFFFFF, r->sched_depth, r->depth);
            }
            sync_cpu_to_interp(cpu, c);
            // Must follow the register copy, which brings in the program bank from the CpuState.
            set_pbpc(c, to);
            interp_edge_note(pc, to, INTERP_EDGE_EXTERNAL, op, c.sp);
            return BOUNCE_RESUMED;
        }
    }
    // A normal return. The PC is worked out from the call and not popped: a JSL at $008100 with
    // two bytes of inline arguments continues at $008106.
    set_pbpc(c, (pc + length + inline_bytes) & 0xFFFFFF);
    return BOUNCE_RESUMED;
}

// What one interpreted instruction was, gathered as it runs.
struct BridgeStep {
    uint32_t pc;
    uint8_t op;
    uint8_t mx_before;  // m << 1 | x before the instruction
    uint8_t e_before;
    uint16_t sp_pre;
    uint16_t d_pre;
    int cycles;  // CPU cycles, at least 1
};

// The pre-opcode hooks of `pc`; true when one sent the run elsewhere.
static bool pre_opcode_hooks_redirect(BridgeRun* r, uint32_t pc) {
    Interp816& c = r->ctx;
    CpuState* cpu = r->cpu;
    for (int i = 0; i < s_pre_opcode_count; i++) {
        if (s_pre_opcode_hooks[i].pc != (pc & PC23)) continue;
        sync_interp_to_cpu(c, cpu);
        // Forgets any earlier request, so only a redirect asked for by the hook called next
        // counts.
        s_redirect_valid = false;
        s_pre_opcode_hooks[i].hook(cpu, pc);
        // The hook may change registers even if it does not redirect, and the instruction then
        // runs with the new ones.
        sync_cpu_to_interp(cpu, c);
        if (s_redirect_valid) {
            s_redirect_valid = false;
            set_pbpc(c, s_redirect_pc);
            // The first redirect wins; further hooks registered for this PC are not called.
            return true;
        }
    }
    return false;
}

// The stop rules looked at before an instruction: poll gates, the yield PC, the nested hand-off
// and the caller's stop PCs. True when the run ends here (*result set).
static bool stops_before_step(BridgeRun* r, uint32_t pc, bool gates, uint32_t* result) {
    if (gates && poll_gates(r, pc, result)) return true;
    if (r->mode == MODE_YIELD && yield_pc_check(r, pc, result)) return true;
    if ((r->mode == MODE_PLAIN || r->mode == MODE_INTERRUPT) && r->sched_depth > 0 &&
        nested_handoff(r, pc, result))
        return true;
    for (uint32_t i = 0; i < r->stop_count; i++) {
        // Stop PCs match in either mirror and are tested before the instruction executes, so the
        // one at the stop PC is not interpreted.
        if ((r->stops[i] & PC23) != (pc & PC23)) continue;
        CpuState* cpu = r->cpu;
        sync_interp_to_cpu(r->ctx, cpu);
        apu_flush(cpu);
        // The stop PC's compiled code runs from here with no return address on the stack. finish()
        // is not called afterwards: the context still holds the registers from before, and copying
        // them out would undo what that code did.
        if (cpu_dispatch_has_entry(cpu, pc)) cpu_dispatch_pc_paired(cpu, pc, 0);
        *result = 1;
        return true;
    }
    return false;
}

// Fetches the opcode and notes it in the recent-step ring, the entry path, the trace ring and the
// edge ring (an edge wherever the previous instruction did not fall through).
static void step_fetch(BridgeRun* r, uint32_t pc, BridgeStep* s) {
    Interp816& c = r->ctx;
    const BridgeDiagSettings& diag = g_interp_bridge_diag;
    // The plain-ROM table is checked against the board once here; the execution reuses the
    // check unless a hook runs in between.
    cpu_plain_rom_refresh();
    s_plain_rom_current = true;
    uint8_t op;
    // The fetch outside the execution charges no time; an opcode in plain ROM needs no call.
    if (!plain_rom_read(r->cpu, static_cast<uint8_t>(pc >> 16), static_cast<uint16_t>(pc), &op))
        op = bridge_bus_read(r->cpu, pc);
    s_plain_rom_current = false;
    // Address in the upper 24 bits and opcode in the lowest 8: $A9 at $008123 becomes $008123A9.
    const uint32_t record = pc << 8 | op;
    InterpRecentStep& rs = g_itrace_recent[g_itrace_recent_total % INTERP_RECENT_STEP_ENTRIES];
    rs = {pc, static_cast<uint32_t>(snes_frame_counter), c.sp, op, 0};
    g_itrace_recent_total++;
    if (r->entry_count < ENTRY_PATH) r->entry_path[r->entry_count++] = record;
    if (diag.trace) r->trace_ring[r->executed % TRACE_RING] = record;
    if (r->have_prev && pc != r->expected_pc)
        interp_edge_note(r->prev_pc, pc, edge_kind(r->prev_op), r->prev_op, c.sp);
    // Runs before prev_pc and prev_op are replaced, since its report names the instruction that
    // led here.
    if (diag.per_step) diag_before(r, pc, op);
    const uint32_t length = insn_length(op, c.flagM, c.flagX);
    // Uses the widths in force before execution and wraps within the bank, as the processor's own
    // fetch does.
    r->expected_pc = (pc & 0xFF0000) | ((pc + length) & 0xFFFF);
    r->prev_pc = pc;
    r->prev_op = op;
    r->have_prev = true;
    s->pc = pc;
    s->op = op;
    // Taken before execution, because instructions such as REP, SEP and XCE change these modes
    // while the coverage record needs those the instruction was decoded with.
    s->mx_before = static_cast<uint8_t>((c.flagM & 1) << 1 | (c.flagX & 1));
    s->e_before = c.emulation;
    s->sp_pre = c.sp;
    s->d_pre = c.dp;
}

// Executes the instruction with the bus counting its accesses and their master clocks.
static void step_execute(BridgeRun* r, BridgeStep* s) {
    Interp816& c = r->ctx;
    CpuState* cpu = r->cpu;
    const BridgeDiagSettings& diag = g_interp_bridge_diag;
    const uint32_t pc = s->pc;
    // The counters cover one instruction, and step_charge_time reads them after it.
    s_interp_bus_cycles = 0;
    s_interp_bus_master = 0;
    g_interp_wlog_pc24 = pc;
    s_interp_bus_timing_active = 1;
    // The CpuState is out of date during a run; this copy is made only when the write log or the
    // PC hook wants to see the registers.
    if (r->wlog_state || g_interp_bridge_pc_hook) sync_interp_to_cpu(c, cpu);
    g_interp_insn_start_master = cpu->clock;
    if (g_interp_bridge_pc_hook) g_interp_bridge_pc_hook(pc, c.flagM, c.flagX);
    const bool pct_early = diag.pctrace > 0 && r->executed < 4;
    if (pct_early)
        platform_diag(nullptr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", static_cast<long>(r->step), pc);
    // A hook or a diagnostic may have changed what is mapped since the check in step_fetch, so the
    // table is checked again before it is taken as current.
    if (g_interp_bridge_pc_hook || diag.per_step) cpu_plain_rom_refresh();
    s_plain_rom_current = true;
    int cycles = interp816_runOpcode(&c);
    s_plain_rom_current = false;
    // Switched off right after the instruction, so reads made by the stop rules and the next fetch
    // stay uncharged.
    s_interp_bus_timing_active = 0;
    if (cycles < 1) cycles = 1;
    // STP halts the processor until reset, interrupts included. The context is rebuilt for each
    // run, so its stopped flag does not outlive this one: the PC stays on the STP, and every
    // later run from here stops there again.
    if (c.stopped) c.pc = static_cast<uint16_t>(pc);
    if (pct_early) {
        platform_diag(nullptr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n",
                      static_cast<long>(r->step), cycles, c.pb, c.pc);
    }
    if (diag.pctrace > 0 && r->step % diag.pctrace == 0)
        platform_diag(nullptr, "[pctrace] step=%ld pc=%06X op=%02X\n", static_cast<long>(r->step), pc, s->op);
    if (diag.dtrace && c.dp != s->d_pre) {
        platform_diag(nullptr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n",
                      snes_frame_counter, pc, s->op, s->d_pre, c.dp, s->sp_pre, c.sp);
    }
    r->executed++;
    s->cycles = cycles;
}

static void step_coverage(const BridgeStep* s) {
    tier2_capture_instruction(s->pc, s->mx_before, s->e_before, static_cast<uint32_t>(s->cycles));
    // The count runs on across runs, so many short runs reach the checkpoint as surely as one long
    // run.
    if (++s_coverage_samples % COVERAGE_CHECKPOINT_STRIDE == 0) Tier2CoverageTick();
}

// Moves the clock by the instruction's time: its bus accesses at their regions' speeds and 6
// master clocks for each internal cycle. The machine and the coprocessors follow at once, the
// APU through the pending time.
static void step_charge_time(BridgeRun* r, const BridgeStep* s, Snes* machine) {
    CpuState* cpu = r->cpu;
    const BridgeDiagSettings& diag = g_interp_bridge_diag;
    const uint32_t pc = s->pc;
    const uint32_t cycles = static_cast<uint32_t>(s->cycles);
    const uint32_t accesses = s_interp_bus_cycles;
    uint64_t delta = s_interp_bus_master;
    // A taken branch in a region of 8 clocks has two accesses and three cycles: 16 + 6 = 22. When
    // the accesses reach or exceed the cycles reported, nothing is added, which also keeps the
    // unsigned subtraction from wrapping.
    if (cycles > accesses) delta += 6ull * (cycles - accesses);
    if (diag.cyc_watch && pc >= diag.cyc_lo && pc <= diag.cyc_hi) {
        platform_diag(nullptr,
                      "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u "
                      "master_delta=%llu\n",
                      snes_frame_counter, pc, s->op, s->cycles, accesses,
                      static_cast<unsigned long long>(s_interp_bus_master),
                      cycles > accesses ? cycles - accesses : 0, static_cast<unsigned long long>(delta));
    }
    g_interp_bridge_steps++;
    g_interp_bridge_cycles += cycles;
    cpu->clock += delta;
    snes_refresh_charge_step();
    g_interp_insn_start_master = cpu->clock;
    if (machine) {
        snes_sync_master_clock(machine, cpu->clock);
        cart_sync_coprocessors(machine->cart, cpu->clock);
    }

    const Cart* cart = machine ? machine->cart : nullptr;
    // With an SA-1 board on an active frame timeline the APU follows that timeline, so no pending
    // time is added here. Extended frame timing turns this exception off.
    if (g_extended_frame_timing || !sa1_board_present(cart) || !rtl_apu_frame_timeline_active())
        apu_add_pending(cpu, delta);
}

// The mode's look at progress and WAI after the instruction. An until-quiescent run that wrote
// memory or read a changed value starts its step count over (*restart_at_zero); scheduler runs
// stop at a WAI, other runs step over it. True when the run ends here (*result set).
static bool progress_after_step(BridgeRun* r, bool* restart_at_zero, uint32_t* result) {
    Interp816& c = r->ctx;
    if (r->mode == MODE_QUIESCENT) {
        if (g_interp_bridge_write_epoch != r->base_write_epoch ||
            s_interp_dynamic_progress_epoch != r->base_dynamic_epoch) {
            // Progress restarts the step budget, and the APU is brought up to date at the same
            // moment whatever the threshold.
            apu_flush(r->cpu);
            if (c.waiting) {
                *result = stop_on_wai(r);
                return true;
            }
            // The next instruction is compared with this new state, so one change restarts the
            // count only once.
            r->base_write_epoch = g_interp_bridge_write_epoch;
            r->base_dynamic_epoch = s_interp_dynamic_progress_epoch;
            *restart_at_zero = true;
        } else if (c.waiting) {
            *result = stop_on_wai(r);
            return true;
        }
    } else if (r->mode == MODE_YIELD) {
        if (c.waiting) {
            *result = stop_on_wai(r);
            return true;
        }
    } else {
        // A run that is no scheduler has nobody to wait for the interrupt, so the wait is dropped
        // and the next instruction follows.
        c.waiting = 0;
    }
    return false;
}

// Where the instruction sent the run: an interrupt run ends at its RTI, an indirect jump to a
// PC without compiled code is recorded, a call may bounce into compiled code (*bounced), and a
// plain run ends at the return that leaves its stack level. True when the run ends here.
static bool control_after_step(BridgeRun* r, const BridgeStep* s, bool* bounced, uint32_t* result) {
    Interp816& c = r->ctx;
    CpuState* cpu = r->cpu;
    const uint32_t pc = s->pc;
    const uint8_t op = s->op;
    // The first RTI ends an interrupt run. An RTS or RTL does not, since the stack rule further
    // down is for plain runs only.
    if (r->mode == MODE_INTERRUPT && op == 0x40) {
        *result = finish(r, 1);
        return true;
    }
    if (!r->first_pc_written) {
        r->first_pc_written = true;
        // The PC reached after the first instruction, not the one the run started at, and before a
        // call among them is bounced.
        if (r->first_pc_out) *r->first_pc_out = pbpc(c);
    }
    if (op == 0x6C || op == 0x7C || op == 0xDC) {
        // The entry look-up takes the CpuState and its modes. A missing entry is only recorded;
        // with or without one, the interpreter itself goes on at the target.
        sync_interp_to_cpu(c, cpu);
        const uint32_t to = pbpc(c);
        if (!cpu_dispatch_has_entry(cpu, to))
            tier2_record(pc, to, entry_mode(cpu), INTERP_SITE_GOTO_GAP, TIER2_OUTCOME_OBSERVED);
    }
    if (op == 0x20 || op == 0x22 || op == 0xFC) {
        const BounceOutcome b = bounce(r, pc, op, s->sp_pre, result);
        if (b == BOUNCE_END) return true;
        *bounced = b == BOUNCE_RESUMED;
    }
    if ((op == 0x60 || op == 0x6B) && r->mode == MODE_PLAIN) {
        // With exit_s at $1FF0, an inner JSR takes the stack to $1FEE and its RTS back to $1FF0,
        // which is not above and goes on. The run's own RTS ends at $1FF2, and the run is over.
        const bool exits = c.sp > r->exit_s;
        if (r->watched) {
            platform_diag(nullptr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", op, pc,
                          c.sp, r->exit_s, exits ? 1 : 0);
        }
        if (exits) {
            if (r->return_pc_out) *r->return_pc_out = pbpc(c);
            *result = finish(r, 1);
            return true;
        }
    }
    return false;
}

// One instruction at a time until a stop rule, the end of the run or the step cap. Each step:
// the block-enter debug hook, the quiescence checks, the pre-opcode hooks (a redirect counts as
// a step), the stop rules, then fetch, execute, time, progress and control flow.
static uint32_t run_core(BridgeRun* r) {
    Interp816& c = r->ctx;
    CpuState* cpu = r->cpu;
    const int32_t step_cap = s_settings.step_cap;
    // The mode and nesting do not change while the run is open, so the answer is worked out once.
    const bool gates = poll_gates_apply(r);
    const bool coverage = g_tier2_capture_active != 0;
    Snes* const machine = g_snes;

    interp_edge_note(0, r->start_pc, INTERP_EDGE_ENTRY, 0, c.sp);
    r->base_write_epoch = g_interp_bridge_write_epoch;
    r->base_dynamic_epoch = s_interp_dynamic_progress_epoch;

    for (;;) {
        uint32_t pc = pbpc(c);
        uint32_t result = 0;

        // The registers stay in the context while the run steps; the CpuState gets them where
        // the run hands control out (hooks, calls into compiled code, stop rules, the end).
        // Copying them there before every step was about 35 host instructions of the step's
        // ~1,200 on the CPU-bound ROM.
        debug_on_block_enter(pc, c.a, c.x, c.y);

        if (r->mode == MODE_QUIESCENT) {
            if (quiescent_checks(r, &result)) return result;
            pc = pbpc(c);
        }
        // A handler still running at the frame's end, such as one that drops its own frame and
        // carries on as the main program, goes on from here next frame as the console would run
        // it; without the stop it ran on to the step cap, frames later, and the guest resumed at
        // the code it had interrupted.
        if (r->mode == MODE_INTERRUPT && r->executed >= 1 && deadline_reached(cpu))
            return stop_with_resume(r, RESUME_SITE_DEADLINE, pc);

        if (pre_opcode_hooks_redirect(r, pc)) {
            // Counted as a step so that hooks sending the run in circles still meet the step cap.
            r->step++;
        } else {
            if (stops_before_step(r, pc, gates, &result)) return result;
            BridgeStep s;
            step_fetch(r, pc, &s);
            step_execute(r, &s);
            if (coverage) step_coverage(&s);
            step_charge_time(r, &s, machine);
            bool restart_at_zero = false;
            if (progress_after_step(r, &restart_at_zero, &result)) return result;
            bool bounced = false;
            if (control_after_step(r, &s, &bounced, &result)) return result;
            // Progress comes before the restart after a bounce. Only until-quiescent runs set it,
            // so their cap limits the steps without progress and not the length of the run.
            if (restart_at_zero) {
                r->step = 0;
            } else if (bounced && r->step_restart != 0) {
                r->step = r->step_restart;
            } else {
                r->step++;
            }
        }
        if (r->step >= step_cap) return bail(r);
    }
}

// Opens the run inside the innermost open one: the nesting, the stop rule it inherits or sets,
// and the APU left to the bridge while it executes.
static void run_open(BridgeRun* r, uint16_t exit_s, int32_t sched, uint16_t flag_addr, uint8_t flag_value,
                     uint32_t interrupt_flag) {
    BridgeRun* outer = s_run_top;
    // The scheduler argument decides first; the interrupt flag matters only when it is 0.
    if (sched == INTERP_SCHED_UNTIL_QUIESCENT) {
        r->mode = MODE_QUIESCENT;
    } else if (sched != 0) {
        r->mode = MODE_YIELD;
    } else {
        r->mode = (interrupt_flag & 1) ? MODE_INTERRUPT : MODE_PLAIN;
    }
    r->exit_s = exit_s;
    r->outer = outer;
    r->depth = (outer ? outer->depth : 0) + 1;
    r->sched_depth = (outer ? outer->sched_depth : 0) + (sched != 0 ? 1 : 0);
    if (r->mode == MODE_YIELD) {
        r->sched_yield_pc = sched;
        r->sched_flag_addr = flag_addr;
        r->sched_flag_value = flag_value;
    } else {
        // A plain run inside a scheduler needs the outer yield PC and flag, because nested_handoff
        // and the poll gates work for that scheduler.
        r->sched_yield_pc = outer ? outer->sched_yield_pc : 0;
        r->sched_flag_addr = outer ? outer->sched_flag_addr : 0;
        r->sched_flag_value = outer ? outer->sched_flag_value : 0;
    }
    r->bouncing = false;
    r->bounce_base = -1;
    // Both are read before they are replaced, and run_close puts them back. That is what keeps
    // nested runs from disturbing the run outside.
    r->outer_apu_driving = g_interp_apu_driving;
    r->outer_func = g_last_vantrel_func;
    g_interp_apu_driving = 1;
    s_run_top = r;
}

// Closes the innermost run; a scheduler run takes an unwind nobody consumed with it.
static void run_close(BridgeRun* r) {
    g_interp_apu_driving = r->outer_apu_driving;
    g_last_vantrel_func = r->outer_func;
    s_run_top = r->outer;
    // An unwind still active here found no owner among the runs inside this scheduler. Left in
    // place, it would be taken for a new one by the next call that returns with a code.
    if (run_is_scheduler(r) && g_interp_bridge_sched.unwind_active) {
        platform_diag(nullptr,
                      "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n",
                      g_interp_bridge_sched.unwind_pc24);
        g_interp_bridge_sched.unwind_active = 0;
        g_interp_bridge_sched.unwind_owner_depth = 0;
        g_interp_bridge_sched.unwind_is_deadline = 0;
        g_interp_bridge_sched.next_unwind_is_deadline = 0;
    }
}

// The one way into the run loop; the other entry points only fill in its arguments. 1 means an
// orderly stop, 0 the step cap or an exit that a scheduler run contained, and higher values pass a
// non-local return on to compiled code outside.
uint32_t interp_bridge_run_ex2(CpuState* cpu, uint32_t pc, uint16_t exit_s, uint32_t* first_pc_out,
                               uint32_t* return_pc_out, int32_t sched, uint16_t flag_addr, uint8_t flag_value,
                               int step_restart, const uint32_t* stops, uint32_t stop_count,
                               uint32_t interrupt_flag) {
    settings_load();
    pc &= 0xFFFFFF;

    // The run's state is large (history, rings); it lives on the heap-free stack of this call,
    // so nested runs each get their own.
    BridgeRun run;
    BridgeRun* r = &run;
    // Has to precede the change of g_last_vantrel_func below, since it saves the outer name for
    // run_close.
    run_open(r, exit_s, sched, flag_addr, flag_value, interrupt_flag);
    const char* name = scope_name(pc);
    g_last_vantrel_func = name;
    VantrelStackPushInterpreter(name);

    r->cpu = cpu;
    // Starts from an all-zero context, so no wait or stop state of an earlier run carries over;
    // the registers are filled in afterwards.
    std::memset(&r->ctx, 0, sizeof r->ctx);
    Interp816& c = r->ctx;
    c.userData = cpu;
    c.readByte = bridge_bus_read;
    c.writeByte = bridge_bus_write;
    c.readWordHook = bridge_bus_read_word;
    c.writeWordHook = bridge_bus_write_word;
    c.brkReport = 1;
    sync_cpu_to_interp(cpu, c);
    // Follows the register copy, which would otherwise overwrite the program bank with the
    // CpuState's.
    set_pbpc(c, pc);
    r->start_pc = pc;
    r->first_pc_out = first_pc_out;
    r->return_pc_out = return_pc_out;
    r->step_restart = step_restart;
    r->stops = stops;
    r->stop_count = stops ? stop_count : 0;
    r->step = 0;
    r->executed = 0;
    r->first_pc_written = false;
    r->wlog_state = s_wlog_state.is_set();
    r->watched = g_interp_bridge_diag.ibrwatch && pc >= g_interp_bridge_diag.ibrwatch_lo &&
                 pc <= g_interp_bridge_diag.ibrwatch_hi &&
                 (g_interp_bridge_diag.ibrwatch_any_frame ||
                  g_interp_bridge_diag.ibrwatch_frame == snes_frame_counter);
    // Only until-quiescent runs look at the history, so the others are spared clearing it on each
    // start.
    if (r->mode == MODE_QUIESCENT) {
        std::memset(r->history, 0, sizeof r->history);
        interp_bridge_pc_index_clear(&r->history_pcs);
    }
    std::memset(r->polls, 0, sizeof r->polls);
    r->poll_counter = 0;
    r->have_prev = false;
    r->prev_pc = 0;
    r->prev_op = 0;
    r->expected_pc = 0;
    r->entry_count = 0;
    if (r->watched) {
        platform_diag(nullptr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n",
                      snes_frame_counter, pc, exit_s, cpu->sp);
    }

    const uint32_t result = run_core(r);

    // Undoes the opening from the inside out, also for a run that ended through an unwind, since
    // run_core always comes back here.
    g_interp_wlog_pc24 = 0;
    VantrelStackPop();
    run_close(r);
    return result;
}

// Takes the current stack pointer as the exit level, so the run ends with the return that pops
// what the caller had pushed.
uint32_t interp_bridge_run(CpuState* cpu, uint32_t pc) {
    return interp_bridge_run_ex2(cpu, pc, cpu->sp, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
}

uint32_t interp_bridge_run_interrupt(CpuState* cpu, uint32_t pc) {
    ppudma_note_interrupt(1);
    return interp_bridge_run_ex2(cpu, pc, cpu->sp, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 1);
}

// The exit level is given by the caller, because a task resumed midway has its stack deeper than
// where it began. The step restart of 1 gives it a new budget after each call that ran compiled.
uint32_t interp_bridge_resume_task(CpuState* cpu, uint32_t pc, uint16_t exit_s, const uint32_t* stop_pcs,
                                   uint32_t stop_count) {
    return interp_bridge_run_ex2(cpu, pc, exit_s, nullptr, nullptr, 0, 0, 0, 1, stop_pcs, stop_count, 0);
}

uint32_t interp_bridge_run_until_quiescent(CpuState* cpu, uint32_t pc) {
    // The flag arguments are 0 because this mode stops on lack of progress, an IRQ, a deadline or
    // a WAI and looks at no yield flag.
    return interp_bridge_run_ex2(cpu, pc, cpu->sp, nullptr, nullptr, INTERP_SCHED_UNTIL_QUIESCENT, 0, 0, 0,
                                 nullptr, 0, 0);
}

// Stops when the program reaches yield_pc with flag_value in the flag byte. A yield_pc of 0 cannot
// be used: the scheduler argument would be 0, which opens a plain run.
uint32_t interp_bridge_run_loop(CpuState* cpu, uint32_t pc, uint32_t yield_pc, uint16_t flag_addr,
                                uint8_t flag_value) {
    return interp_bridge_run_ex2(cpu, pc, cpu->sp, nullptr, nullptr,
                                 static_cast<int32_t>(yield_pc & 0xFFFFFF), flag_addr, flag_value, 0, nullptr,
                                 0, 0);
}

uint32_t interp_bridge_run_scheduler(CpuState* cpu, uint32_t pc, uint32_t yield_pc, uint16_t flag_addr) {
    return interp_bridge_run_loop(cpu, pc, yield_pc, flag_addr, 0);
}

// ---- rollback state -------------------------------------------------------------------------------

static void put_le(uint8_t* p, uint64_t v, int bytes) {
    // Writes the lowest byte first whatever the host's byte order, so a saved state reads the same
    // on any machine.
    for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

static uint64_t get_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

static const uint8_t SRBI_MAGIC[4] = {0x53, 0x52, 0x42, 0x49};

uint32_t interp_bridge_rb_state_size(void) {
    return INTERP_BRIDGE_RB_STATE_SIZE;
}

void interp_bridge_rb_state_save(uint8_t* buf) {
    if (!buf) return;
    // Cleared first so that bytes no field covers are the same in each save. The caller's buffer
    // must have the full INTERP_BRIDGE_RB_STATE_SIZE.
    std::memset(buf, 0, INTERP_BRIDGE_RB_STATE_SIZE);
    std::memcpy(buf, SRBI_MAGIC, 4);
    put_le(buf + 8, s_apu_pending_master, 8);
    put_le(buf + 16, g_interp_bridge_write_epoch, 8);
    put_le(buf + 24, s_interp_continuous_read_epoch, 8);
    put_le(buf + 32, s_interp_dynamic_progress_epoch, 8);
    put_le(buf + 40, s_interp_bus_master, 8);
    put_le(buf + 48, s_interp_bus_cycles, 4);
    put_le(buf + 52, static_cast<uint32_t>(s_interp_bus_timing_active), 4);
    put_le(buf + 56, g_interp_bridge_sched.resume_pc24, 4);
    put_le(buf + 60, static_cast<uint32_t>(g_interp_bridge_sched.wai_yield), 4);
    put_le(buf + 64, g_interp_bridge_sched.master_deadline, 8);
    for (int i = 0; i < INTERP_BRIDGE_DYNAMIC_VALUES; i++) {
        // The fixed fields end at byte 72 and each cache entry takes 8: four for the address, then
        // value, valid mark and two spares. Entry 3 starts at 96.
        uint8_t* e = buf + 72 + 8 * i;
        const BridgeDynamicValue& d = s_bridge_dynamic_values[i];
        put_le(e, d.addr, 4);
        e[4] = d.value;
        e[5] = d.valid;
        e[6] = d.spare[0];
        e[7] = d.spare[1];
    }
}

void interp_bridge_rb_state_load(const uint8_t* buf) {
    // A null buffer or one without the magic leaves the bridge's state as it is; nothing is
    // changed before this test.
    if (!buf || std::memcmp(buf, SRBI_MAGIC, 4) != 0) return;
    const uint32_t resume = static_cast<uint32_t>(get_le(buf + 56, 4));
    // Noted before the old value is overwritten, so the ring shows both where the program would
    // have gone on and where the restored state sends it.
    if (resume != g_interp_bridge_sched.resume_pc24)
        resume_ring_note(RESUME_SITE_ROLLBACK, RESUME_KIND_RESTORE, g_interp_bridge_sched.resume_pc24, resume,
                         0);
    s_apu_pending_master = get_le(buf + 8, 8);
    g_interp_bridge_write_epoch = get_le(buf + 16, 8);
    s_interp_continuous_read_epoch = get_le(buf + 24, 8);
    s_interp_dynamic_progress_epoch = get_le(buf + 32, 8);
    s_interp_bus_master = get_le(buf + 40, 8);
    s_interp_bus_cycles = static_cast<uint32_t>(get_le(buf + 48, 4));
    s_interp_bus_timing_active = get_le(buf + 52, 4) != 0;
    g_interp_bridge_sched.resume_pc24 = resume & 0xFFFFFF;
    // Flags are reduced to 0 or 1 and addresses cut to 24 bits on the way in, so the bridge keeps
    // its ranges whatever the buffer holds.
    g_interp_bridge_sched.wai_yield = get_le(buf + 60, 4) != 0;
    g_interp_bridge_sched.master_deadline = get_le(buf + 64, 8);
    for (int i = 0; i < INTERP_BRIDGE_DYNAMIC_VALUES; i++) {
        const uint8_t* e = buf + 72 + 8 * i;
        BridgeDynamicValue& d = s_bridge_dynamic_values[i];
        d.addr = static_cast<uint32_t>(get_le(e, 4)) & 0xFFFFFF;
        d.value = e[4];
        d.valid = e[5] != 0;
        d.spare[0] = e[6];
        d.spare[1] = e[7];
    }
}

// ---- test seams ---------------------------------------------------------------------------------

void interp_bridge_forget_cached_settings(void) {
    // 0 is the value these counters start with, so the next look at the settings behaves like the
    // first one of the process. The wait-loop check goes back to unknown as well, since another
    // game may be loaded by then.
    s_settings_generation = 0;
    s_denied_generation = 0;
    s_dp_wait_checked = -1;
}
