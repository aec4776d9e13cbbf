/*
 * Guards shared audio state with a recursive mutex, keeps a crash record that can be read back,
 * and forwards calls to hooks installed at run time. A thread flagged as an audio producer pays
 * for a large backlog when it gives up its outermost APU lock: it sleeps in short steps until the
 * backlog shrinks or a time limit passes. Breadcrumbs go through one formatter into a ring under
 * its own mutex, and a fatal message is stored separately before it joins them. The forwarding
 * functions load a function pointer from an atomic slot and call it, with inert functions standing
 * in where nothing is installed.
 */
#include "core/rtl_services.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/platform_time.h"

// ---- the APU lock ------------------------------------------------------------------------

std::recursive_mutex g_audio_mutex;
// Incremented here under g_audio_mutex; the wait code compares it with a saved value to tell
// whether the consumer has run since.
uint64_t g_audio_callback_count;

// Nesting depth of RtlApuLock on this thread. The recursive mutex does not reveal its own count,
// and RtlApuUnlock needs it to recognise the outermost release.
constinit thread_local int32_t g_apu_lock_depth;
constinit thread_local uint8_t g_audio_producer_active;
constinit thread_local uint8_t g_audio_consumer_stalled;
// The callback count at the moment this thread gave up waiting; it has meaning only while
// g_audio_consumer_stalled is set.
constinit thread_local uint64_t g_audio_stalled_callback;

static std::atomic<RtlApuBacklogProbe> s_backlog_probe{nullptr};

// Without a probe the backlog reads as 0, so the wait loop ends before its first sleep.
static uint32_t backlog_frames(void) {
    const RtlApuBacklogProbe probe = s_backlog_probe.load(std::memory_order_acquire);
    return probe ? probe() : 0;
}

void rtl_apu_set_backlog_probe(RtlApuBacklogProbe probe) {
    s_backlog_probe.store(probe, std::memory_order_release);
}

static std::atomic<RtlApuClockNs> s_wait_now{pellory_host_now_ns};
static std::atomic<RtlApuSleepMs> s_wait_sleep{platform_sleep_ms};

// Null for either argument restores the host's own function. The two slots are stored one after
// the other, not as a pair.
void rtl_apu_set_wait_clock(RtlApuClockNs now, RtlApuSleepMs sleep) {
    s_wait_now.store(now ? now : pellory_host_now_ns, std::memory_order_release);
    s_wait_sleep.store(sleep ? sleep : platform_sleep_ms, std::memory_order_release);
}

// Takes the mutex directly and leaves the depth alone, so releasing it here never enters the
// backlog wait.
void rtl_apu_note_callback(void) {
    std::lock_guard<std::recursive_mutex> hold(g_audio_mutex);
    g_audio_callback_count++;
}

void RtlApuLock(void) {
    g_audio_mutex.lock();
    g_apu_lock_depth++;
}

// Runs with the mutex held once by this thread; returns with it held again.
static void wait_for_consumer(void) {
    if (!g_audio_producer_active) return;
    // After a timeout, an unchanged callback count means the consumer is still silent and the wait
    // is skipped. Once the count differs, the mark is cleared and waiting is allowed again.
    if (g_audio_consumer_stalled) {
        // Waiting again before the consumer has run once more would only stall every frame.
        if (g_audio_stalled_callback == g_audio_callback_count) return;
        g_audio_consumer_stalled = 0;
    }
    const RtlApuClockNs clock = s_wait_now.load(std::memory_order_acquire);
    const RtlApuSleepMs sleep = s_wait_sleep.load(std::memory_order_acquire);
    const uint64_t start_ns = clock();
    uint32_t steps = 0;
    while (backlog_frames() > RTL_APU_BACKLOG_LIMIT) {
        // One unlock frees the mutex completely because this thread holds it exactly once here.
        // The consumer needs that gap to take the lock and drain the backlog; sleeping with it
        // held would keep the backlog from falling.
        g_audio_mutex.unlock();
        sleep(RTL_APU_WAIT_STEP_MS);
        g_audio_mutex.lock();
        steps++;
        const uint64_t now_ns = clock();
        // Without a usable clock the step count bounds the wait instead (sleeps only run long).
        const bool timed_out = (start_ns != 0 && now_ns != 0)
                                   ? now_ns - start_ns >= RTL_APU_WAIT_LIMIT_MS * 1000000ull
                                   : steps >= RTL_APU_WAIT_LIMIT_MS / RTL_APU_WAIT_STEP_MS;
        // Giving up also clears the producer flag, so later unlocks on this thread return at the
        // first test until something sets the flag again. The mutex was retaken before this point,
        // so the break leaves it held for the caller.
        if (timed_out) {
            g_audio_consumer_stalled = 1;
            g_audio_stalled_callback = g_audio_callback_count;
            g_audio_producer_active = 0;
            break;
        }
    }
}

// The depth drops first, but the mutex is still held when the wait begins. Inner unlocks skip the
// wait, since an outer hold would keep the consumer locked out during the sleeps.
void RtlApuUnlock(void) {
    g_apu_lock_depth--;
    if (g_apu_lock_depth == 0) wait_for_consumer();
    g_audio_mutex.unlock();
}

// ---- crash-report record and Die ---------------------------------------------------------

// std::mutex is constant-initialised, so the lock exists before any thread (or a static
// constructor) can leave a breadcrumb, and is created exactly once.
static std::mutex s_report_lock;

// The slot in use is s_write_idx modulo the ring size; the index itself is not reduced, so it
// doubles as the total written.
static HostReportBreadcrumb s_ring[HOST_REPORT_RING];
static uint32_t s_write_idx;
static bool s_origin_set;
static uint64_t s_origin_ms;

static bool s_fatal;
static char s_fatal_msg[HOST_REPORT_FATAL_BYTES];
static std::atomic<RtlDieHook> s_die_hook{nullptr};

static void copy_text(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    std::snprintf(out, size, "%s", text);
}

// Under s_report_lock.
static uint32_t clock_ms_locked(void) {
    // The first caller sets the origin and gets 0. If that was at 5000 ms on the host clock, a
    // call at 5250 ms returns 250.
    const uint64_t now_ms = pellory_host_now_ns() / 1000000ull;
    if (!s_origin_set) {
        s_origin_set = true;
        s_origin_ms = now_ms;
    }
    return static_cast<uint32_t>(now_ms - s_origin_ms);
}

uint32_t host_report_clock_ms(void) {
    std::lock_guard<std::mutex> hold(s_report_lock);
    return clock_ms_locked();
}

static void record(const char* msg) {
    uint32_t t_ms;
    {
        // The lock covers the time stamp, the slot and the index together, so ring order matches
        // time order. Printing happens after release, so a slow stderr does not hold up other
        // threads' records.
        std::lock_guard<std::mutex> hold(s_report_lock);
        t_ms = clock_ms_locked();
        HostReportBreadcrumb* slot = &s_ring[s_write_idx % HOST_REPORT_RING];
        slot->t_ms = t_ms;
        copy_text(slot->msg, sizeof slot->msg, msg);
        s_write_idx++;
    }
    // Milliseconds are padded to three digits: 1005 prints as +1.005s.
    std::fprintf(stderr, "[host +%u.%03us] %s\n", t_ms / 1000u, t_ms % 1000u, msg);
    std::fflush(stdout);
    std::fflush(stderr);
}

// A null format records an empty message, and text too long for the buffer is cut. The result is 1
// in every case.
int host_report_breadcrumb(const char* format, ...) {
    char msg[HOST_REPORT_MSG_BYTES];
    msg[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(msg, sizeof msg, format, args);
        va_end(args);
    }
    record(msg);
    return 1;
}

void host_report_fatal(const char* message) {
    const char* text = message ? message : "(null)";
    {
        // This scope must end before the breadcrumb call below: record takes the same lock, and
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> hold(s_report_lock);
        copy_text(s_fatal_msg, sizeof s_fatal_msg, text);
        s_fatal = true;
    }
    host_report_breadcrumb("FATAL: %s", text);
}

bool host_report_has_fatal(void) {
    std::lock_guard<std::mutex> hold(s_report_lock);
    return s_fatal;
}

// Counts everything recorded so far, including entries the ring has since overwritten.
uint32_t host_report_breadcrumb_count(void) {
    std::lock_guard<std::mutex> hold(s_report_lock);
    return s_write_idx;
}

// Byte by byte, without stdio: also runs inside a crash handler.
static void copy_ring(HostReportBreadcrumb* out, uint32_t n, uint32_t write_idx) {
    // Copies the newest n entries, oldest first. With write_idx 5 and n 3, first is 2 and entries
    // 2, 3 and 4 are copied.
    const uint32_t first = write_idx - n;
    for (uint32_t i = 0; i < n; i++) {
        const HostReportBreadcrumb& slot = s_ring[(first + i) % HOST_REPORT_RING];
        out[i].t_ms = slot.t_ms;
        for (size_t k = 0; k < HOST_REPORT_MSG_BYTES; k++) out[i].msg[k] = slot.msg[k];
        out[i].msg[HOST_REPORT_MSG_BYTES - 1] = '\0';
    }
}

// The smallest of entries written, ring size and caller's capacity, so copy_ring never reaches a
// slot that was not yet filled.
static uint32_t ring_count(uint32_t write_idx, uint32_t capacity) {
    const uint32_t n = write_idx < HOST_REPORT_RING ? write_idx : HOST_REPORT_RING;
    return n < capacity ? n : capacity;
}

uint32_t host_report_copy_breadcrumbs(HostReportBreadcrumb* out, uint32_t capacity, uint32_t* write_idx) {
    std::lock_guard<std::mutex> hold(s_report_lock);
    // Stored before the null test on out, so a caller can ask for the index alone.
    if (write_idx) *write_idx = s_write_idx;
    if (!out) return 0;
    const uint32_t n = ring_count(s_write_idx, capacity);
    copy_ring(out, n, s_write_idx);
    return n;
}

uint32_t host_report_copy_breadcrumbs(HostReportBreadcrumb* out, uint32_t capacity) {
    return host_report_copy_breadcrumbs(out, capacity, nullptr);
}

uint32_t host_report_copy_breadcrumbs_unlocked(HostReportBreadcrumb* out, uint32_t capacity,
                                               uint32_t* write_idx) {
    // Takes no lock, since a crash handler may have interrupted the thread that holds it. The
    // index is loaded once, so the count and the starting slot derive from the same value.
    const uint32_t idx = __atomic_load_n(&s_write_idx, __ATOMIC_ACQUIRE);
    if (write_idx) *write_idx = idx;
    if (!out) return 0;
    const uint32_t n = ring_count(idx, capacity);
    copy_ring(out, n, idx);
    return n;
}

void host_report_get_fatal_message(char* out, size_t size) {
    std::lock_guard<std::mutex> hold(s_report_lock);
    copy_text(out, size, s_fatal_msg);
}

bool host_report_get_fatal_unlocked(char* out, size_t size) {
    const bool fatal = __atomic_load_n(&s_fatal, __ATOMIC_ACQUIRE);
    if (!out || size == 0) return fatal;
    size_t k = 0;
    // Bounded by both the caller's buffer and the stored message, leaving room for the terminator:
    // size 4 with "abcd" yields "abc". The flag is returned even when there is no buffer.
    for (; k + 1 < size && k + 1 < HOST_REPORT_FATAL_BYTES && s_fatal_msg[k]; k++) out[k] = s_fatal_msg[k];
    out[k] = '\0';
    return fatal;
}

void rtl_services_set_die_hook(RtlDieHook hook) {
    s_die_hook.store(hook, std::memory_order_release);
}

// The message is recorded first, so the hook already finds it in the report, and s_report_lock is
// free again by then, so the hook may call the locking readers. If the hook returns, the process
// still exits with status 1.
void Die(const char* message) {
    const char* text = message ? message : "(null)";
    host_report_fatal(text);
    const RtlDieHook hook = s_die_hook.load(std::memory_order_acquire);
    if (hook) hook(text);
    std::fprintf(stderr, "Error: %s\n", text);
    std::fflush(stderr);
    std::exit(1);
}

// ---- debugger hooks, music player, frame dumps -------------------------------------------

// This program has no debugger attached to these hooks; they stay empty.
void debug_on_block_enter(uint32_t, uint16_t, uint16_t, uint16_t) {}
void debug_on_wram_write_byte(uint32_t, uint8_t, uint8_t) {}
void debug_on_wram_write_word(uint32_t, uint16_t, uint16_t) {}

void* g_spc_player = nullptr;
FramedumpCallback g_framedump_callback = nullptr;

// ---- hooks installed from above ----------------------------------------------------------

static void no_frame_tick(void) {}
static int no_apu_write_filter(uint16_t, uint8_t) {
    return 0;
}
static uint32_t no_synthetic_sram(void) {
    return 0;
}
static void no_audio_mix(int16_t*, int, int, int) {}
static void no_audio_stop(void) {}
static bool never(void) {
    return false;
}
static void no_rb_probe_after_frame(uint32_t) {}

// Each slot starts with an inert function instead of null, so forwarding works before anything is
// installed.
static std::atomic<RtlModFrameTick> s_mod_frame_tick{no_frame_tick};
static std::atomic<RtlModApuWriteFilter> s_mod_filter_apu_write{no_apu_write_filter};
static std::atomic<RtlModSyntheticSramSize> s_mod_synthetic_sram_size{no_synthetic_sram};
static std::atomic<RtlModAudioMix> s_mod_audio_mix{no_audio_mix};
static std::atomic<RtlModAudioStopAll> s_mod_audio_stop_all{no_audio_stop};
static std::atomic<RtlQuery> s_runahead_active{never};
static std::atomic<RtlQuery> s_netplay_active{never};
static std::atomic<RtlQuery> s_rb_probe_armed{never};
static std::atomic<RtlRbProbeAfterFrame> s_rb_probe_after_frame{no_rb_probe_after_frame};

// Null puts the inert function back, which keeps the slots callable; installed relies on this and
// its callers make no null test.
template <typename F>
static void install(std::atomic<F>& slot, F fn, F inert) {
    slot.store(fn ? fn : inert, std::memory_order_release);
}

template <typename F>
static F installed(const std::atomic<F>& slot) {
    return slot.load(std::memory_order_acquire);
}

// The three slots are stored separately, so a call from another thread in between can meet a mix
// of old and new functions.
void rtl_services_set_mod_runtime(RtlModFrameTick frame_tick, RtlModApuWriteFilter filter_apu_write,
                                  RtlModSyntheticSramSize synthetic_sram_size) {
    install(s_mod_frame_tick, frame_tick, no_frame_tick);
    install(s_mod_filter_apu_write, filter_apu_write, no_apu_write_filter);
    install(s_mod_synthetic_sram_size, synthetic_sram_size, no_synthetic_sram);
}

void rtl_services_set_mod_audio(RtlModAudioMix mix, RtlModAudioStopAll stop_all) {
    install(s_mod_audio_mix, mix, no_audio_mix);
    install(s_mod_audio_stop_all, stop_all, no_audio_stop);
}

void rtl_services_set_runahead(RtlQuery active) {
    install(s_runahead_active, active, never);
}

void rtl_services_set_netplay(RtlQuery active) {
    install(s_netplay_active, active, never);
}

void rtl_services_set_rb_probe(RtlQuery armed, RtlRbProbeAfterFrame after_frame) {
    install(s_rb_probe_armed, armed, never);
    install(s_rb_probe_after_frame, after_frame, no_rb_probe_after_frame);
}

void rtl_mod_frame_tick(void) {
    installed(s_mod_frame_tick)();
}

// Returns 0 when no filter is installed.
int rtl_mod_filter_apu_write(uint16_t port, uint8_t value) {
    return installed(s_mod_filter_apu_write)(port, value);
}

uint32_t rtl_mod_synthetic_sram_size(void) {
    return installed(s_mod_synthetic_sram_size)();
}

// With no mixer installed the samples are left as they were.
void rtl_mod_audio_mix(int16_t* samples, int frames, int rate, int channels) {
    installed(s_mod_audio_mix)(samples, frames, rate, channels);
}

void rtl_mod_audio_stop_all(void) {
    installed(s_mod_audio_stop_all)();
}

bool rtl_runahead_active(void) {
    return installed(s_runahead_active)();
}

bool rtl_netplay_active(void) {
    return installed(s_netplay_active)();
}

bool rtl_rb_probe_armed(void) {
    return installed(s_rb_probe_armed)();
}

// Does not check rtl_rb_probe_armed itself; the installed function is called either way.
void rtl_rb_probe_after_frame(uint32_t pads) {
    installed(s_rb_probe_after_frame)(pads);
}
