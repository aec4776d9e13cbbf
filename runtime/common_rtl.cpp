// The runtime's entry layer: the game's registration, pads, the frame step with its APU
// catch-up at the frame boundary and the per-frame traces, and resets.
#include "runtime/common_rtl.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "core/rtl_services.h"
#include "hw/audio/apu.h"
#include "hw/audio/audio_trace.h"
#include "hw/audio/dsp.h"
#include "hw/audio/msu1.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_time.h"
#include "runtime/common_cpu_info.h"
#include "runtime/common_rtl_internal.h"
#include "runtime/cpu_state.h"
#include "runtime/joypad.h"
#include "runtime/ppu_dma_trace.h"
#include "runtime/snes.h"
#include "runtime/tier2_capture.h"
#include "runtime/vantrel_hw.h"

// Steps the console one frame at a time around the registered record's callback. RtlRunFrame
// places the pads, stamps the frame's start on the APU timeline, runs the callback under the
// watchdog, lets the dump callback and traces look at the result, then advances the frame counter
// and runs the APU up to the cycle that counter or the master clock calls for. The counter and
// g_apu_frame_clock together decide that cycle, so resets clear them together. Audio hardware is
// stepped and reset here under the APU lock.
const RtlGameInfo* g_rtl_game_info = nullptr;
uint8_t g_rtl_speculative_frame = 0;

// Goes up on a full reset but not on rtl_reset_host_pacing, which passes false to reset_pacing.
static uint64_t s_state_generation = 0;
static uint64_t s_apu_boundary_calls = 0;
static uint64_t s_apu_boundary_ns = 0;

// The multitap setting and the trace files are taken up once per process;
// rtl_forget_cached_settings starts them over.
enum SettingState : uint8_t { SETTING_UNRESOLVED, SETTING_OFF, SETTING_ON };

static bool s_multitap_read = false;
static PlatformEnvSwitch s_fps{"PELLORY_FPS"};
static int s_fps_count = 0;
static bool s_fps_have_second = false;
static int64_t s_fps_second = 0;
static PlatformEnvSwitch s_phase_ms{"PELLORY_PHASE_MS"};

// ---- frame traces ------------------------------------------------------------------------------

static constexpr uint32_t WRAM_TRACE_BYTES = 8192;
static constexpr uint32_t APURAM_TRACE_BYTES = 65536;
static constexpr uint32_t DSPREG_TRACE_BYTES = 128;
static constexpr uint32_t TRACE_FLUSH_EVERY = 30;

// Change log of one memory region as JSON lines. `shadow` must hold at least `size` bytes and
// keeps the values last logged; `path` is the pointer the environment lookup returned, not a copy.
// `frame` counts runs of this trace, starting at 1, and is separate from snes_frame_counter.
struct ByteTrace {
    const char* variable;
    SettingState state;
    const char* path;
    FILE* file;
    bool primed;
    uint32_t frame;
    uint8_t* shadow;
    uint32_t size;
};

// Raw sample capture of the S-DSP ring. `last_write` is the ring's write counter at the previous
// run, so the difference to the current one tells how many sample frames are new.
struct OutputTrace {
    SettingState state;
    const char* path;
    FILE* file;
    bool primed;
    uint32_t frame;
    uint32_t last_write;
};

static uint8_t s_wram_shadow[WRAM_TRACE_BYTES];
static uint8_t s_apuram_shadow[APURAM_TRACE_BYTES];
static uint8_t s_dspreg_shadow[DSPREG_TRACE_BYTES];

static ByteTrace s_wram_trace = {
    "PELLORY_WRAM_TRACE_FILE", SETTING_UNRESOLVED, nullptr, nullptr, false, 0, s_wram_shadow,
    WRAM_TRACE_BYTES};
static ByteTrace s_apuram_trace = {
    "PELLORY_APURAM_TRACE_FILE", SETTING_UNRESOLVED, nullptr, nullptr, false, 0, s_apuram_shadow,
    APURAM_TRACE_BYTES};
static ByteTrace s_dspreg_trace = {
    "PELLORY_DSPREG_TRACE_FILE", SETTING_UNRESOLVED, nullptr, nullptr, false, 0, s_dspreg_shadow,
    DSPREG_TRACE_BYTES};
static OutputTrace s_dspout_trace = {SETTING_UNRESOLVED, nullptr, nullptr, false, 0, 0};

// An empty variable counts as off, just like an unset one, so a path is opened only when it has
// text.
static SettingState resolve_path_setting(const char* variable, const char** path) {
    const char* v = platform_env_get(variable);
    *path = v;
    return v && *v ? SETTING_ON : SETTING_OFF;
}

// Resolves the setting on first use, opens the file lazily, then logs what changed since the
// previous run. The first run has no earlier values to compare, so it logs the whole region with
// an old value of 0x00 (8,192 lines for the WRAM trace) and fills the shadow.
static void byte_trace_run(ByteTrace* t, const uint8_t* bytes) {
    if (t->state == SETTING_UNRESOLVED) t->state = resolve_path_setting(t->variable, &t->path);
    if (t->state != SETTING_ON) return;
    if (!t->file) {
        // Append mode keeps lines from earlier runs, whereas the sample capture below starts its
        // file afresh.
        t->file = std::fopen(t->path, "a");
        if (!t->file) {
            // A file that cannot be opened turns the trace off, so the open is not tried again on
            // the next frame.
            t->state = SETTING_OFF;
            return;
        }
    }
    t->frame++;
    if (!t->primed) {
        for (uint32_t i = 0; i < t->size; i++) {
            std::fprintf(t->file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x00\",\"val\":\"0x%02x\"}\n",
                         t->frame, i, bytes[i]);
        }
        std::memcpy(t->shadow, bytes, t->size);
        t->primed = true;
        return;
    }
    for (uint32_t i = 0; i < t->size; i++) {
        if (bytes[i] == t->shadow[i]) continue;
        std::fprintf(t->file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n",
                     t->frame, i, t->shadow[i], bytes[i]);
        t->shadow[i] = bytes[i];
    }
    // Lines reach the disk at frames 30, 60 and so on; in between, the tail may still sit in the
    // stdio buffer.
    if (t->frame % TRACE_FLUSH_EVERY == 0) std::fflush(t->file);
}

// Appends the sample frames produced since the previous run, two 16-bit samples each. The first
// run writes none: it just notes where the counter stands.
static void output_trace_run(OutputTrace* t, const Dsp* dsp) {
    if (t->state == SETTING_UNRESOLVED) t->state = resolve_path_setting("PELLORY_DSPOUT", &t->path);
    if (t->state != SETTING_ON) return;
    if (!t->file) {
        t->file = std::fopen(t->path, "wb");
        if (!t->file) {
            t->state = SETTING_OFF;
            return;
        }
    }
    t->frame++;
    const uint32_t now = dsp->out_write;
    if (t->primed) {
        // A write counter moved backwards (run-ahead rewinds it) gives nothing to write; more
        // than a ring's worth means the oldest frames are gone, so only the ring is written.
        uint32_t count = now - t->last_write;
        // The unsigned difference survives a counter wrap: from 0xFFFFFFFE to 2 gives 4. A rewind
        // from 10 to 5 gives 0xFFFFFFFB, which is negative when read as signed and becomes 0.
        if (static_cast<int32_t>(count) < 0) count = 0;
        if (count > DSP_RING_FRAMES) count = DSP_RING_FRAMES;
        // Compared with != rather than <, so the loop also ends correctly when the counter wraps
        // between start and end.
        for (uint32_t c = now - count; c != now; c++) {
            const int16_t* frame = dsp->out_frames[c % DSP_RING_FRAMES];
            // Splitting the samples by hand makes the file little-endian on any host.
            const uint8_t bytes[4] = {static_cast<uint8_t>(frame[0]), static_cast<uint8_t>(frame[0] >> 8),
                                      static_cast<uint8_t>(frame[1]), static_cast<uint8_t>(frame[1] >> 8)};
            std::fwrite(bytes, 1, sizeof bytes, t->file);
        }
    }
    t->primed = true;
    t->last_write = now;
}

// WRAM comes first because it needs no APU. Without an APU or its DSP the remaining traces are
// skipped and their own frame counts stand still.
static void frame_traces_run() {
    byte_trace_run(&s_wram_trace, g_ram);
    Apu* apu = rtl_current_apu();
    if (!apu) return;
    byte_trace_run(&s_apuram_trace, apu->ram);
    if (!apu->dsp) return;
    byte_trace_run(&s_dspreg_trace, apu->dsp->regs);
    output_trace_run(&s_dspout_trace, apu->dsp);
}

// The shadow can stay as it is: with `primed` cleared, the next run overwrites all of it.
static void byte_trace_forget(ByteTrace* t) {
    if (t->file) std::fclose(t->file);
    t->state = SETTING_UNRESOLVED;
    t->path = nullptr;
    t->file = nullptr;
    t->primed = false;
    t->frame = 0;
}

// ---- registration and pads ----------------------------------------------------------------------

void RtlRegisterGame(const RtlGameInfo* info) {
    g_rtl_game_info = info;
    tier2_capture_set_default_enabled(info && info->tier2_default != 0);
    msu1_init();
}

const char* rtl_game_title(void) {
    return g_rtl_game_info && g_rtl_game_info->title ? g_rtl_game_info->title : "unknown";
}

// Within each 12-bit pad, up+down (bits 4-5) and left+right (bits 6-7) both clear.
static uint32_t rtl_cancel_opposite_directions(uint32_t pads) {
    // The last two masks are the first two shifted left by 12, for the second pad. With bits 4, 5
    // and 6 held (0x070) the vertical pair goes and 0x040 remains.
    static constexpr uint32_t PAIRS[4] = {0x030, 0x0C0, 0x30000, 0xC0000};
    for (uint32_t pair : PAIRS) {
        if ((pads & pair) == pair) pads &= ~pair;
    }
    return pads;
}

void RtlSetPadState(int pad, uint32_t word) {
    const uint16_t w = static_cast<uint16_t>(rtl_cancel_opposite_directions(word & 0xFFF));
    joypad_set_machine_pad(g_snes, pad, w);
}

uint16_t RtlGetPadState(int pad) {
    return joypad_get_pad(pad);
}

void RtlSetPadConnected(int pad, int flag) {
    joypad_set_connected(pad, flag != 0);
}

int RtlGetPadConnected(int pad) {
    return joypad_get_connected(pad) ? 1 : 0;
}

void RtlSetMultitap(int port, int flag) {
    joypad_set_multitap(port, flag != 0);
}

int RtlGetMultitap(int port) {
    return joypad_get_multitap(port) ? 1 : 0;
}

int RtlPlayerCount(void) {
    return joypad_player_count();
}

void* MemCpy(void* dst, const void* src, int32_t len) {
    // memmove allows overlapping ranges. The length test matters because a negative value cast to
    // size_t would become an enormous copy.
    if (len > 0) std::memmove(dst, src, static_cast<size_t>(len));
    return dst;
}

int Unreachable(void) {
    std::printf("Unreachable!\n");
    g_ram[SNES_WRAM_SIZE - 1] = 1;
    return 0;
}

uint64_t RtlStateGeneration(void) {
    return s_state_generation;
}

void rtl_state_generation_set(uint64_t generation) {
    s_state_generation = generation;
}

void rtl_state_generation_raise(void) {
    s_state_generation++;
}

void RtlSetSpeculativeFrame(int flag) {
    g_rtl_speculative_frame = flag ? 1 : 0;
}

int RtlSpeculativeFrame(void) {
    return g_rtl_speculative_frame;
}

// ---- the frame step -------------------------------------------------------------------------------

static void apply_multitap_setting() {
    const char* v = platform_env_get("SNES_MULTITAP");
    if (!v || !*v) return;
    int on0, on1;
    if (!std::strcmp(v, "off") || !std::strcmp(v, "none") || !std::strcmp(v, "0")) {
        on0 = 0, on1 = 0;
    } else if (!std::strcmp(v, "port1") || !std::strcmp(v, "1")) {
        on0 = 1, on1 = 0;
    } else if (!std::strcmp(v, "port2") || !std::strcmp(v, "2")) {
        on0 = 0, on1 = 1;
    } else if (!std::strcmp(v, "both") || !std::strcmp(v, "8")) {
        on0 = 1, on1 = 1;
    } else {
        platform_diag(
            nullptr, "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) — ignoring\n", v);
        return;
    }
    joypad_set_multitap(0, on0 != 0);
    joypad_set_multitap(1, on1 != 0);
    platform_diag(nullptr, "pellory: multitap port1=%d port2=%d (%d seats)\n", joypad_get_multitap(0) ? 1 : 0,
                  joypad_get_multitap(1) ? 1 : 0, joypad_player_count());
}

// Prints when the wall-clock second changes; the frame that notices the change is counted in the
// line it prints. The first call just starts the count.
static void frame_rate_line() {
    if (!s_fps.is_set()) return;
    s_fps_count++;
    const int64_t now = platform_wall_seconds();
    if (s_fps_have_second && now == s_fps_second) return;
    if (s_fps_have_second)
        platform_diag(nullptr, "[fps] %d fps (frame=%d)\n", s_fps_count, snes_frame_counter);
    s_fps_count = 0;
    s_fps_second = now;
    s_fps_have_second = true;
}

// The APU target of the frame that just ended; extended timing credits the master time the
// frame really took, never less than one period.
static uint64_t frame_boundary_target() {
    // The counter has already been advanced here, so the first frame after a reset aims at 17,088
    // cycles, not 0. Going through uint32_t keeps a negative counter from being sign-extended to
    // 64 bits.
    if (!g_extended_frame_timing)
        return static_cast<uint64_t>(static_cast<uint32_t>(snes_frame_counter)) * RTL_FRAME_APU_CYCLES;
    const uint64_t m = g_cpu.clock;
    // A master clock behind the frame start gives 0 instead of an unsigned wrap, and the minimum
    // below lifts it to one period. A frame of 714,736 clocks credits 34,176 cycles, two periods.
    const uint64_t d = m < g_apu_frame_clock[0]
                           ? 0
                           : (m - g_apu_frame_clock[0]) * RTL_FRAME_APU_CYCLES / RTL_FRAME_MASTER_CLOCKS;
    const uint64_t target = g_apu_frame_clock[1] + (d > RTL_FRAME_APU_CYCLES ? d : RTL_FRAME_APU_CYCLES);
    // The next RtlRunFrame takes this target as its cycle base, so under extended timing the
    // function has a side effect and belongs once at each frame boundary.
    g_apu_frame_clock[2] = target;
    g_apu_frame_clock[3] = target - g_apu_frame_clock[1];
    return target;
}

static void frame_boundary_catch_up() {
    const bool timed = s_phase_ms.is_set();
    // Taken before the lock, so the measured time includes waiting for the audio side to release
    // it.
    const uint64_t t0 = timed ? pellory_host_now_ns() : 0;

    RtlApuLock();
    audio_trace_set_producer(AUDIO_PRODUCER_CPU);
    Apu* apu = rtl_current_apu();
    const uint64_t target = frame_boundary_target();
    bool ok = true;
    uint64_t ran = 0;
    if (apu) {
        const uint64_t before = apu->apu_clock;
        // The target is an absolute APU cycle, not an amount to run. On failure the frame still
        // completes, with a diagnostic after the trace calls.
        ok = apu_runToGuestCycle(apu, target, RTL_APU_SYNC_BOUND);
        ran = apu->apu_clock - before;
    }
    audio_trace_on_guest_sync(1, ran);
    audio_trace_set_producer(AUDIO_PRODUCER_NONE);
    if (!ok) platform_diag(nullptr, "[apu] frame-boundary guest-clock sync timed out\n");
    RtlApuUnlock();
    if (timed) {
        s_apu_boundary_calls++;
        s_apu_boundary_ns += pellory_host_now_ns() - t0;
    }
    if (!g_rtl_speculative_frame) rtl_mod_frame_tick();
}

// Totals since the process started; resets do not clear them. Either pointer may be null.
void rtl_apu_perf_snapshot(uint64_t* ns_out, uint64_t* calls_out) {
    if (ns_out) *ns_out = s_apu_boundary_ns;
    if (calls_out) *calls_out = s_apu_boundary_calls;
}

// Kept apart from RtlRunFrame so that its setjmp frame holds nothing a longjmp could skip.
static void run_game_frame() {
    WatchdogFrameStart();
    // Zero means the jump point was just armed; nonzero means WatchdogCheck came back through it.
    // The buffer is valid only while this function is running, so no jump may be made once it has
    // returned. After a cut frame RtlRunFrame carries on as usual, counter and APU included.
    if (setjmp(g_watchdog_jmp) == 0) {
        g_rtl_game_info->run_frame();
    } else {
        // The watchdog cut the frame short; release what the abandoned frames held at once.
        WatchdogRecoverAfterTrip();
    }
}

int RtlRunFrame(uint32_t pads) {
    pads = rtl_cancel_opposite_directions(pads);
    if (!s_multitap_read) {
        // Set before applying, so text that is not understood is reported once and not on each
        // frame.
        s_multitap_read = true;
        apply_multitap_setting();
    }
    joypad_set_machine_pad(g_snes, 0, static_cast<uint16_t>(pads & 0xFFF));
    joypad_set_machine_pad(g_snes, 1, static_cast<uint16_t>((pads >> 12) & 0xFFF));

    g_apu_frame_time_valid = 1;
    // The frame's start is stamped before the game runs, because port writes made during the frame
    // are placed relative to it.
    g_apu_frame_start_master = g_cpu.clock;
    g_apu_frame_clock[0] = g_cpu.clock;
    // The previous frame's target becomes this frame's base. A speculative frame skips the
    // catch-up and leaves [2] alone, so the frame after it starts from the same base.
    g_apu_frame_clock[1] = g_apu_frame_clock[2];

    run_game_frame();

    // The dump, the DMA snapshot and the traces run before the counter moves, so they see the
    // number of the frame just finished, 0 for the first after a reset.
    if (g_framedump_callback) g_framedump_callback(static_cast<uint32_t>(snes_frame_counter), g_ram);
    ppudma_frame_snapshot(static_cast<uint32_t>(snes_frame_counter));
    frame_traces_run();

    // Must come before the catch-up, whose fixed-timing target is this counter times 17,088.
    snes_frame_counter++;
    Tier2CoverageTick();

    if (!g_rtl_speculative_frame) frame_boundary_catch_up();
    frame_rate_line();
    rtl_rb_probe_after_frame(pads & 0xFFFFFF);
    return 0;
}

// ---- resets -----------------------------------------------------------------------------------------

static void reset_pacing(bool raise_generation) {
    for (uint64_t& e : g_apu_frame_clock) e = 0;
    snes_frame_counter = 0;
    g_apu_frame_start_master = g_cpu.clock;
    g_apu_last_sync_master = g_cpu.clock;
    if (raise_generation) s_state_generation++;
    g_apu_frame_time_valid = 0;
    g_main_cpu_cycles_estimate = 0;
    g_apu_pace_cycles_estimate = 0;
    g_apu_last_sync_cycles = 0;
    rtl_mod_audio_stop_all();
    // Phase 0, charged up to now: no refresh is billed for clocks before the reset.
    snes_refresh_state_set(0, g_cpu.clock);
}

void RtlReset(uint32_t flags) {
    reset_pacing(true);
    if (g_snes) {
        snes_reset(g_snes, true);
        // The CPU clock was not reset, so the machine's clock is put back level with it.
        g_snes->clock = g_cpu.clock;
    }
    SnesEnterNativeMode();
    if (g_ppu) ppu_reset(g_ppu);
    // The size is checked as positive before the cast to size_t.
    if (!(flags & 1) && g_sram && g_sram_size > 0) std::memset(g_sram, 0, static_cast<size_t>(g_sram_size));

    RtlApuLock();
    rtl_audio_output_reset_locked();
    if (g_spc_player) {
        // The player record's third pointer-sized member is its reset entry.
        typedef void (*PlayerReset)(void* player);
        PlayerReset reset_fn;
        // Reads the pointer by position, at byte 16 with 8-byte pointers, so the player's type
        // need not be known here. A null entry is skipped.
        std::memcpy(&reset_fn, static_cast<const uint8_t*>(g_spc_player) + 2 * sizeof(void*),
                    sizeof reset_fn);
        if (reset_fn) reset_fn(g_spc_player);
    }
    RtlApuUnlock();

    // Runs after the APU lock is released and with the machine already reset, so what the game
    // sets up here is not overwritten by the steps above.
    if (g_rtl_game_info && g_rtl_game_info->reset) g_rtl_game_info->reset();
}

void rtl_reset_host_pacing(void) {
    reset_pacing(false);
}

// ---- test seams --------------------------------------------------------------------------------

void rtl_forget_cached_settings(void) {
    s_multitap_read = false;
    s_fps_count = 0;
    s_fps_have_second = false;
    rtl_audio_pacing_forget_cached_settings();
    byte_trace_forget(&s_wram_trace);
    byte_trace_forget(&s_apuram_trace);
    byte_trace_forget(&s_dspreg_trace);
    if (s_dspout_trace.file) std::fclose(s_dspout_trace.file);
    // The capture file is opened afresh at its next use, which empties an earlier one at the same
    // path.
    s_dspout_trace = {SETTING_UNRESOLVED, nullptr, nullptr, false, 0, 0};
}
