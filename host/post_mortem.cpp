/*
 * Writes one JSON report about the running process, for a crash or on request, and moves it into
 * place only when it is complete. A dump first takes the single writer's place, then streams the
 * members one after another into a temporary file, closes it, renames it and, for crashes and
 * fatal errors, keeps a further copy. The emulator state is read straight from its globals during
 * the writing, not from a snapshot. The same code serves crash handling and normal running, and
 * asks the platform layer which of the two it is in where they must differ.
 */
#include "host/post_mortem.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/host_report.h"
#include "platform/platform_diag.h"
#include "platform/platform_time.h"
#include "runtime/common_cpu_info.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/ppu_dma_trace.h"

// Atomic because a dump on one thread may read it while another sets it. While it is null the
// report has no game section.
static std::atomic<PostMortemGameSection> s_game_section{nullptr};
// Thread id of the thread writing a report; 0 while none does. Not a mutex: the crash path
// may take no lock.
static std::atomic<int32_t> s_writer{0};

// A crashing thread waits this long for a report being written elsewhere; past it the thread
// holding the report is taken to be stuck (it may have crashed in turn) and none is written.
static constexpr uint32_t k_crash_wait_ms = 2000;

static constexpr int k_thread_frames = 24;
static constexpr int k_threads_max = 256;

void vantrel_post_mortem_set_game_section(PostMortemGameSection callback) {
    s_game_section.store(callback);
}

static void put(FILE* file, const PlatformCrashText& text) {
    std::fwrite(text.text, 1, text.length, file);
}

// The report writer's own messages (a report it could not write, the crash copy it kept) on
// standard error: through write(2) on a crash, else through the diagnostics sink.
static void say(const PlatformCrashText& line) {
    if (platform_crash_handling()) {
        line.write_to(2);
    } else {
        platform_diag(nullptr, "%s", line.text);
    }
}

// ---- threads ------------------------------------------------------------------------------------

static void frame_name(uint64_t pc, char* out, size_t size) {
    // The same address can be named differently in two reports: by its module during crash
    // handling, by its symbol otherwise.
    if (platform_crash_handling()) {
        platform_crash_module_name(pc, out, size);
    } else {
        platform_crash_symbol_name(pc, out, size);
    }
}

// Writes one element of the threads array. Null `regs` and zero `frames` mark a thread other than
// the caller: its registers are written as 0 and its frame list stays empty. `first` decides
// whether a comma separates it from the element before.
static void dump_thread(FILE* file, const PlatformThreadEntry& thread, bool first,
                        const PlatformCrashInfo* regs, const uint64_t* pcs, int frames) {
    PlatformCrashText head;
    head.str(first ? "\n" : ",\n").str("    {\"tid\": ").dec(thread.tid).str(", \"name\": ");
    put(file, head);
    host_report_json_string(file, thread.name);
    PlatformCrashText r;
    r.str(", \"rip\": \"").ptr(regs ? regs->pc : 0).str("\", \"rsp\": \"").ptr(regs ? regs->sp : 0);
    r.str("\", \"rbp\": \"").ptr(regs ? regs->fp : 0).str("\", \"frames\": [");
    put(file, r);
    for (int i = 0; i < frames; i++) {
        char name[256];
        frame_name(pcs[i], name, sizeof name);
        PlatformCrashText f;
        f.str(i == 0 ? "" : ", ")
            .str("{\"i\": ")
            .dec(i)
            .str(", \"pc\": \"")
            .ptr(pcs[i])
            .str("\", \"name\": ");
        put(file, f);
        host_report_json_string(file, name);
        std::fputs(", \"file\": \"?\", \"line\": 0}", file);
    }
    std::fputs("]}", file);
}

// Its output must stay the last member of the report: neither ending puts a comma after the array,
// and the closing brace follows directly. Only the calling thread is walked; the others are listed
// by id and name.
__attribute__((noinline)) void dump_all_threads_json(FILE* file, const PlatformCrashInfo* exception) {
    if (!file) return;
    PlatformThreadEntry threads[k_threads_max];
    const int count = platform_crash_threads(threads, k_threads_max);
    if (count < 0) {
        // A failed snapshot still gives a valid empty array, and the extra member tells it apart
        // from a list that is really empty.
        std::fputs("  \"threads\": [],\n  \"threads_error\": \"snapshot_failed\"\n", file);
        return;
    }
    // The calling thread: the fault's registers, else the crash being handled (an abort), else
    // its own here.
    PlatformCrashInfo own;
    const PlatformCrashInfo* regs = exception ? exception : platform_crash_current();
    // Stays 0 when no crash is known; otherwise the backtrace is given the crash's own pc to start
    // from.
    uint64_t from_pc = 0;
    if (regs) {
        from_pc = regs->pc;
    } else {
        platform_crash_capture_here(&own);
        regs = &own;
    }
    uint64_t pcs[k_thread_frames];
    const int frames = platform_crash_backtrace(pcs, k_thread_frames, from_pc);
    const int32_t self = platform_crash_thread_id();

    std::fputs("  \"threads\": [", file);
    for (int i = 0; i < count; i++) {
        const bool mine = threads[i].tid == self;
        dump_thread(file, threads[i], i == 0, mine ? regs : nullptr, pcs, mine ? frames : 0);
    }
    std::fputs(count > 0 ? "\n  ]\n" : "]\n", file);
}

// ---- the report -----------------------------------------------------------------------------------

static void dump_timestamp(FILE* file) {
    PlatformUtcTime now;
    PlatformCrashText t;
    t.str("  \"timestamp\": \"");
    if (platform_crash_utc_now(&now)) {
        t.dec0(static_cast<uint64_t>(now.year), 4).str("-").dec0(static_cast<uint64_t>(now.month), 2);
        t.str("-").dec0(static_cast<uint64_t>(now.day), 2).str("T").dec0(static_cast<uint64_t>(now.hour), 2);
        t.str(":")
            .dec0(static_cast<uint64_t>(now.minute), 2)
            .str(":")
            .dec0(static_cast<uint64_t>(now.second), 2);
        t.str("Z");
    } else {
        t.str("?");
    }
    t.str("\",\n");
    put(file, t);
}

static const char* last_func(void) {
    return g_last_vantrel_func ? g_last_vantrel_func : "(none)";
}

// Callers rule out PLATFORM_CRASH_ACCESS_NONE first, since any value other than read or write
// comes out as "execute".
static const char* access_text(int32_t access) {
    switch (access) {
        case PLATFORM_CRASH_ACCESS_READ: return "read";
        case PLATFORM_CRASH_ACCESS_WRITE: return "write";
        default: return "execute";
    }
}

// Depends only on the exception passed in. A dump during crash handling without one writes null
// here, while the thread list may still show the crash's registers.
static void dump_seh(FILE* file, const PlatformCrashInfo* exception) {
    if (!exception) {
        std::fputs("  \"seh\": null,\n", file);
        return;
    }
    PlatformCrashText t;
    t.str("  \"seh\": {\"code\": ").dec(exception->signal).str(", \"address\": \"").ptr(exception->pc);
    t.str("\", \"last_vantrel_func\": ");
    put(file, t);
    host_report_json_string(file, last_func());
    if (exception->access != PLATFORM_CRASH_ACCESS_NONE) {
        PlatformCrashText a;
        a.str(", \"access\": \"").str(access_text(exception->access)).str("\", \"fault_addr\": \"");
        a.ptr(exception->fault_addr).str("\"");
        put(file, a);
    }
    std::fputs("},\n", file);
}

static void dump_status_and_cpu(FILE* file) {
    PlatformCrashText s;
    s.str("  \"status\": {\"frame\": ").dec(snes_frame_counter).str(", \"main_cycles\": ");
    s.udec(g_main_cpu_cycles_estimate).str(", \"trace_write_idx\": 0, \"dbpb_write_idx\": 0},\n");
    put(file, s);
    const CpuState& c = g_cpu;
    PlatformCrashText t;
    t.str("  \"cpu\": {\"A\": ").udec(c.a).str(", \"X\": ").udec(c.x).str(", \"Y\": ").udec(c.y);
    t.str(", \"S\": ").udec(c.sp).str(", \"D\": ").udec(c.dp).str(", \"DB\": ").udec(c.db);
    t.str(", \"PB\": ").udec(c.pb).str(", \"P\": ").udec(c.p).str(", \"m_flag\": ").udec(c.mf);
    t.str(", \"x_flag\": ").udec(c.xf).str(", \"emulation\": ").udec(c.e).str("},\n");
    put(file, t);
}

static void dump_wram(FILE* file) {
    struct Probe {
        const char* name;
        uint32_t offset;  // into work RAM: bank $7E at 0, bank $7F at $10000
        uint32_t length;
    };
    // Offsets count from the start of work RAM, so $7F8000 is 0x10000 + 0x8000 = 0x18000. Offset
    // plus length must stay inside `g_ram`; nothing checks it below.
    static const Probe k_probes[] = {
        {"GameMode_0100", 0x0100, 16},      {"DP_0080", 0x0080, 32},
        {"DP_low_0000", 0x0000, 32},        {"sprite_type_009E", 0x009E, 12},
        {"sprite_status_14C8", 0x14C8, 12}, {"player_state_1925", 0x1925, 32},
        {"init_sig_7F8000", 0x18000, 4},
    };
    std::fputs("  \"wram\": {", file);
    bool first = true;
    for (const Probe& p : k_probes) {
        PlatformCrashText t;
        t.str(first ? "\n" : ",\n").str("    \"").str(p.name).str("\": [");
        // A whole probe is built before it is written: 32 bytes take up to 32 × 3 digits and 31 ×
        // 2 separator characters, 158 in all besides the name. A longer probe needs that much more
        // room in the text.
        for (uint32_t i = 0; i < p.length; i++) t.str(i ? ", " : "").udec(g_ram[p.offset + i]);
        t.str("]");
        put(file, t);
        first = false;
    }
    std::fputs("\n  },\n", file);
}

static void dump_vantrel_stack(FILE* file) {
    const int top = g_vantrel_stack_top;
    PlatformCrashText t;
    t.str("  \"vantrel_stack\": {\"top\": ").dec(top).str(", \"last_func\": ");
    put(file, t);
    host_report_json_string(file, last_func());
    std::fputs(", \"frames\": [", file);
    // `top` is reported as it stands, but only the clamped count may index the array. Names go out
    // innermost first: a top of 3 gives entries 2, 1, 0. With a top above the capacity the list
    // starts at the last slot.
    const int shown = top < 0 ? 0 : top > VANTREL_STACK_CAP ? VANTREL_STACK_CAP : top;
    for (int k = 0; k < shown; k++) {
        const char* name = g_vantrel_stack[shown - 1 - k];
        if (k) std::fputs(", ", file);
        host_report_json_string(file, name ? name : "?");
    }
    std::fputs("]},\n", file);
}

static void write_members(FILE* file, const char* reason, const PlatformCrashInfo* exception) {
    std::fputs("{\n  \"reason\": ", file);
    host_report_json_string(file, reason);
    std::fputs(",\n", file);
    dump_timestamp(file);
    host_report_dump_json(file);
    dump_seh(file, exception);
    dump_status_and_cpu(file);
    dump_wram(file);
    dump_vantrel_stack(file);
    // Loaded once, so the pointer tested is the pointer called. The callback's output sits between
    // other members, so it must consist of whole members, each followed by a comma.
    if (const PostMortemGameSection section = s_game_section.load()) section(file);
    VantrelStackBalDumpJson(file);
    CpuUnresolvedAbandonDumpJson(file);
    CpuDispatchLogDumpJson(file);
    ppudma_dump_json(file);
    std::fputs("  \"trace_recent\": {\"disabled\": true},\n", file);
    std::fputs("  \"dbpb_recent\": {\"disabled\": true},\n", file);
    std::fputs("  \"scoped_tripwire\": {\"disabled\": true},\n", file);
    std::fputs("  \"px_tripwire\": {\"disabled\": true},\n", file);
    dump_all_threads_json(file, exception);
    std::fputs("}\n", file);
}

// Takes the error as a value because `errno` may have changed by the time the message is built.
static void cannot_write(int error) {
    PlatformCrashText line;
    line.str("[post_mortem] cannot write ")
        .str(POST_MORTEM_FILE)
        .str(": ")
        .str(platform_crash_error_text(error));
    line.str("\n");
    say(line);
}

// Takes the writer's place; false when this thread already writes a report, or a crashing
// thread waited in vain.
static bool take_writer(bool crashing) {
    const int32_t self = platform_crash_thread_id();
    uint32_t waited = 0;
    for (;;) {
        // Set anew on each turn, because a failed exchange overwrites it with the holder's id.
        int32_t expected = 0;
        if (s_writer.compare_exchange_strong(expected, self)) return true;
        // This thread faulted or asked again while writing its own report; waiting for itself
        // would never end.
        if (expected == self) return false;
        // Only a crashing thread gives up. The count is of 1 ms sleeps, so the real wait can
        // exceed the limit.
        if (crashing && waited >= k_crash_wait_ms) return false;
        platform_sleep_ms(1);
        waited++;
    }
}

void vantrel_post_mortem_dump(const char* reason, const PlatformCrashInfo* exception) {
    const bool crashing = platform_crash_handling();
    if (!take_writer(crashing)) return;
    if (!reason) reason = "unknown";
    // Decided by the reason's text, not by `crashing`: callers must pass exactly "seh" or "signal"
    // to get the minidump and the preserved copy.
    const bool crash = std::strcmp(reason, "seh") == 0 || std::strcmp(reason, "signal") == 0;
    if (crash) host_report_write_minidump(exception);

    // Writing under a temporary name leaves an earlier report untouched until the new one is
    // complete.
    PlatformCrashText temp;
    temp.str(POST_MORTEM_FILE).str(".tmp-").dec(platform_crash_thread_id());
    FILE* file = platform_crash_file_create(temp.text);
    if (!file) {
        cannot_write(errno);
        // Every exit after take_writer must store 0, or later dumps from other threads would wait
        // without end outside a crash.
        s_writer.store(0);
        return;
    }
    write_members(file, reason, exception);
    const bool written = platform_crash_file_close(file);
    // Kept at once, before another call can change `errno`. If the close failed, this value is
    // reported and no rename is tried; if the rename failed, `errno` is still fresh.
    const int error = errno;
    if (!written || !platform_crash_rename(temp.text, POST_MORTEM_FILE)) {
        cannot_write(written ? errno : error);
        platform_crash_remove(temp.text);
        s_writer.store(0);
        return;
    }
    // Runs after the rename, since the copy is made from the final file. A recorded fatal error
    // earns a copy even when the reason names no crash.
    if (crash || host_report_get_fatal_unlocked(nullptr, 0)) {
        if (const char* copy = host_report_preserve_crash_copy(POST_MORTEM_FILE)) {
            PlatformCrashText line;
            line.str("[post_mortem] crash report preserved: ").str(copy).str("\n");
            say(line);
        }
    }
    s_writer.store(0);
}
