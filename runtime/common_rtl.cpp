#include "runtime/common_rtl.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hw/audio/apu.h"
#include "hw/audio/audio_trace.h"
#include "hw/audio/dsp.h"
#include "hw/audio/msu1.h"
#include "hw/audio/spc.h"
#include "hw/cart/cart.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_time.h"
#include "runtime/common_cpu_info.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/joypad.h"
#include "runtime/ppu_dma_trace.h"
#include "runtime/rtl_services.h"
#include "runtime/snes.h"
#include "runtime/tier2_capture.h"
#include "runtime/vantrel_hw.h"

const RtlGameInfo* g_rtl_game_info = nullptr;
uint8_t g_rtl_speculative_frame = 0;

uint8_t g_apu_frame_time_valid = 0;
uint64_t g_apu_frame_start_master = 0;
uint64_t g_apu_frame_clock[4] = {0, 0, 0, 0};
uint8_t g_extended_frame_timing = 0;
uint64_t g_apu_pace_cycles_estimate = 0;
uint64_t g_main_cpu_cycles_estimate = 0;
uint64_t g_apu_last_sync_cycles = 0;
uint64_t g_apu_last_sync_master = 0;

uint8_t g_audio_fast_forward = 0;
int g_audio_recovery_frames = 0;
int g_audio_recovery_remaining = 0;
int16_t g_audio_recovery_anchor_l = 0;
int16_t g_audio_recovery_anchor_r = 0;
int16_t g_audio_last_output_l = 0;
int16_t g_audio_last_output_r = 0;

static uint64_t s_state_generation = 0;
static uint64_t s_apu_boundary_calls = 0;
static uint64_t s_apu_boundary_ns = 0;

static Apu* machine_apu() {
    return g_snes ? g_snes->apu : nullptr;
}

static Dsp* machine_dsp() {
    Apu* apu = machine_apu();
    return apu ? apu->dsp : nullptr;
}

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

static SettingState resolve_path_setting(const char* variable, const char** path) {
    const char* v = platform_env_get(variable);
    *path = v;
    return v && *v ? SETTING_ON : SETTING_OFF;
}

static void byte_trace_run(ByteTrace* t, const uint8_t* bytes) {
    if (t->state == SETTING_UNRESOLVED) t->state = resolve_path_setting(t->variable, &t->path);
    if (t->state != SETTING_ON) return;
    if (!t->file) {
        t->file = std::fopen(t->path, "a");
        if (!t->file) {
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
    if (t->frame % TRACE_FLUSH_EVERY == 0) std::fflush(t->file);
}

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
        if (static_cast<int32_t>(count) < 0) count = 0;
        if (count > DSP_RING_FRAMES) count = DSP_RING_FRAMES;
        for (uint32_t c = now - count; c != now; c++) {
            const int16_t* frame = dsp->out_frames[c % DSP_RING_FRAMES];
            const uint8_t bytes[4] = {static_cast<uint8_t>(frame[0]), static_cast<uint8_t>(frame[0] >> 8),
                                      static_cast<uint8_t>(frame[1]), static_cast<uint8_t>(frame[1] >> 8)};
            std::fwrite(bytes, 1, sizeof bytes, t->file);
        }
    }
    t->primed = true;
    t->last_write = now;
}

static void frame_traces_run() {
    byte_trace_run(&s_wram_trace, g_ram);
    Apu* apu = machine_apu();
    if (!apu) return;
    byte_trace_run(&s_apuram_trace, apu->ram);
    if (!apu->dsp) return;
    byte_trace_run(&s_dspreg_trace, apu->dsp->regs);
    output_trace_run(&s_dspout_trace, apu->dsp);
}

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
    if (!g_extended_frame_timing)
        return static_cast<uint64_t>(static_cast<uint32_t>(snes_frame_counter)) * RTL_FRAME_APU_CYCLES;
    const uint64_t m = g_cpu.clock;
    const uint64_t d = m < g_apu_frame_clock[0]
                           ? 0
                           : (m - g_apu_frame_clock[0]) * RTL_FRAME_APU_CYCLES / RTL_FRAME_MASTER_CLOCKS;
    const uint64_t target = g_apu_frame_clock[1] + (d > RTL_FRAME_APU_CYCLES ? d : RTL_FRAME_APU_CYCLES);
    g_apu_frame_clock[2] = target;
    g_apu_frame_clock[3] = target - g_apu_frame_clock[1];
    return target;
}

static void frame_boundary_catch_up() {
    const bool timed = s_phase_ms.is_set();
    const uint64_t t0 = timed ? pellory_host_now_ns() : 0;

    RtlApuLock();
    audio_trace_set_producer(AUDIO_PRODUCER_CPU);
    Apu* apu = machine_apu();
    const uint64_t target = frame_boundary_target();
    bool ok = true;
    uint64_t ran = 0;
    if (apu) {
        const uint64_t before = apu->apu_clock;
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

// Kept apart from RtlRunFrame so that its setjmp frame holds nothing a longjmp could skip.
static void run_game_frame() {
    WatchdogFrameStart();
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
        s_multitap_read = true;
        apply_multitap_setting();
    }
    joypad_set_machine_pad(g_snes, 0, static_cast<uint16_t>(pads & 0xFFF));
    joypad_set_machine_pad(g_snes, 1, static_cast<uint16_t>((pads >> 12) & 0xFFF));

    g_apu_frame_time_valid = 1;
    g_apu_frame_start_master = g_cpu.clock;
    g_apu_frame_clock[0] = g_cpu.clock;
    g_apu_frame_clock[1] = g_apu_frame_clock[2];

    run_game_frame();

    if (g_framedump_callback) g_framedump_callback(static_cast<uint32_t>(snes_frame_counter), g_ram);
    ppudma_frame_snapshot(static_cast<uint32_t>(snes_frame_counter));
    frame_traces_run();

    snes_frame_counter++;
    Tier2CoverageTick();

    if (!g_rtl_speculative_frame) frame_boundary_catch_up();
    frame_rate_line();
    rtl_rb_probe_after_frame(pads & 0xFFFFFF);
    return 0;
}

// ---- resets -----------------------------------------------------------------------------------------

static int16_t s_render_hold_l = 0;
static int16_t s_render_hold_r = 0;
static double s_render_output_rate = RTL_AUDIO_SOURCE_RATE;
static uint8_t s_render_priming = 1;
static double s_render_occ_ema = -1.0;
static double s_render_phase = 0.0;
static int s_render_starved = 0;
static int s_render_fade_pos = 0;
static int s_render_fade_out = 0;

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
    snes_refresh_state_set(0, g_cpu.clock);
}

void RtlReset(uint32_t flags) {
    reset_pacing(true);
    if (g_snes) {
        snes_reset(g_snes, true);
        g_snes->clock = g_cpu.clock;
    }
    SnesEnterNativeMode();
    if (g_ppu) ppu_reset(g_ppu);
    if (!(flags & 1) && g_sram && g_sram_size > 0) std::memset(g_sram, 0, static_cast<size_t>(g_sram_size));

    RtlApuLock();
    g_audio_fast_forward = 0;
    s_render_occ_ema = -1.0;
    s_render_phase = 0.0;
    s_render_priming = 1;
    s_render_starved = 1;
    s_render_fade_pos = 0;
    s_render_fade_out = 64;
    g_audio_recovery_frames = 0;
    g_audio_recovery_remaining = 0;
    g_audio_recovery_anchor_l = g_audio_recovery_anchor_r = 0;
    g_audio_last_output_l = g_audio_last_output_r = 0;
    if (g_spc_player) {
        // The player record's third pointer-sized member is its reset entry.
        typedef void (*PlayerReset)(void* player);
        PlayerReset reset_fn;
        std::memcpy(&reset_fn, static_cast<const uint8_t*>(g_spc_player) + 2 * sizeof(void*),
                    sizeof reset_fn);
        if (reset_fn) reset_fn(g_spc_player);
    }
    RtlApuUnlock();

    if (g_rtl_game_info && g_rtl_game_info->reset) g_rtl_game_info->reset();
}

void rtl_reset_host_pacing(void) {
    reset_pacing(false);
}

void rtl_audio_output_restart_locked(void) {
    s_render_phase = 0.0;
    s_render_priming = 1;
    s_render_occ_ema = -1.0;
    s_render_starved = 1;
    s_render_fade_pos = 0;
    s_render_fade_out = 64;
}

// ---- port observers ----------------------------------------------------------------------------------

static RtlApuPortObserver s_write_observers[RTL_APU_OBSERVER_CAP];
static int s_write_observer_count = 0;
static RtlApuPortReadObserver s_read_observers[RTL_APU_OBSERVER_CAP];
static int s_read_observer_count = 0;

template <typename Fn>
static int observer_add(Fn* list, int* count, Fn fn) {
    for (int i = 0; i < *count; i++) {
        if (list[i] == fn) return 1;
    }
    if (!fn || *count >= RTL_APU_OBSERVER_CAP) return 0;
    list[(*count)++] = fn;
    return 1;
}

template <typename Fn>
static void observer_remove(Fn* list, int* count, Fn fn) {
    for (int i = 0; i < *count; i++) {
        if (list[i] != fn) continue;
        for (int k = i; k + 1 < *count; k++) list[k] = list[k + 1];
        list[--(*count)] = nullptr;
        return;
    }
}

int RtlAddApuPortObserver(RtlApuPortObserver fn) {
    return observer_add(s_write_observers, &s_write_observer_count, fn);
}

int RtlAddApuPortReadObserver(RtlApuPortReadObserver fn) {
    return observer_add(s_read_observers, &s_read_observer_count, fn);
}

void RtlRemoveApuPortObserver(RtlApuPortObserver fn) {
    observer_remove(s_write_observers, &s_write_observer_count, fn);
}

void RtlRemoveApuPortReadObserver(RtlApuPortReadObserver fn) {
    observer_remove(s_read_observers, &s_read_observer_count, fn);
}

uint8_t rtl_apu_port_observers_read(uint16_t addr, uint8_t value) {
    for (int i = 0; i < s_read_observer_count; i++) {
        if (s_read_observers[i] && s_read_observers[i](addr, &value)) break;
    }
    return value;
}

int rtl_apu_port_observers_filter(uint16_t addr, uint8_t value) {
    int claimed = 0;
    for (int i = 0; i < s_write_observer_count; i++) {
        if (s_write_observers[i] && s_write_observers[i](addr, value)) claimed = 1;
    }
    return claimed;
}

// ---- pacing ----------------------------------------------------------------------------------------------

static double s_touch_scale = 1.0;
static uint32_t s_touch_scale_generation = 0;
// Wall-clock credit for when nothing drains the output ring.
static bool s_credit_looked = false;
static uint32_t s_credit_seen_read = 0;
static uint64_t s_credit_read_changed_ms = 0;
static uint64_t s_credit_last_ms = 0;
static bool s_credit_have_last = false;

static constexpr uint64_t CREDIT_IDLE_MS = 250;
static constexpr uint64_t CREDIT_MAX_MS = 32;
static constexpr uint64_t CREDIT_CYCLES_PER_MS = 1024;

static double touch_scale() {
    if (platform_env_stale(&s_touch_scale_generation)) {
        s_touch_scale = 1.0;
        const char* v = platform_env_get("PELLORY_APU_TOUCH_CYCLES");
        if (v && *v) {
            const long long n = std::strtoll(v, nullptr, 10);
            if (n > 0) s_touch_scale = static_cast<double>(n) / 256.0;
        }
    }
    return s_touch_scale;
}

int rtl_accumulate_apu_catchup(void) {
    if (g_interp_apu_driving) return g_interp_apu_driving;
    const uint64_t d = g_apu_pace_cycles_estimate - g_apu_last_sync_cycles;
    g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
    if (g_snes) {
        const double cpu_cycles =
            static_cast<double>(static_cast<uint64_t>(static_cast<double>(d) * touch_scale()));
        g_snes->timing.apu_catchup += 2.0 * cpu_cycles / 7.0;
    }
    g_apu_last_sync_master = g_cpu.clock;

    const uint64_t now = audio_trace_wall_ms();
    int consumer_active = 1;
    uint64_t credited = 0;
    if (!rtl_rb_probe_armed() && !rtl_runahead_active() && !rtl_netplay_active()) {
        const Dsp* dsp = machine_dsp();
        const uint32_t read = dsp ? dsp->out_read : 0;
        // The first look counts as a change: a consumer is given 250 ms before it is taken
        // for absent.
        if (!s_credit_looked || read != s_credit_seen_read) {
            s_credit_looked = true;
            s_credit_seen_read = read;
            s_credit_read_changed_ms = now;
        } else if (now - s_credit_read_changed_ms >= CREDIT_IDLE_MS) {
            consumer_active = 0;
            if (s_credit_have_last) {
                const uint64_t ms = now - s_credit_last_ms;
                credited = (ms < CREDIT_MAX_MS ? ms : CREDIT_MAX_MS) * CREDIT_CYCLES_PER_MS;
                if (g_snes) g_snes->timing.apu_catchup += static_cast<double>(credited);
            }
        }
    }
    s_credit_last_ms = now;
    s_credit_have_last = true;
    audio_trace_on_pace(consumer_active, static_cast<uint32_t>(credited));
    return 0;
}

uint64_t rtl_apu_guest_cycle(uint64_t master) {
    if (g_extended_frame_timing) {
        if (master < g_apu_frame_clock[0]) return g_apu_frame_clock[1];
        return g_apu_frame_clock[1] +
               (master - g_apu_frame_clock[0]) * RTL_FRAME_APU_CYCLES / RTL_FRAME_MASTER_CLOCKS;
    }
    // Clamped to the frame's last clock: a write never lands past the boundary the frame step
    // runs the APU to. A clock behind the frame start counts as the start.
    uint64_t offset = master > g_apu_frame_start_master ? master - g_apu_frame_start_master : 0;
    if (offset > RTL_FRAME_MASTER_CLOCKS - 1) offset = RTL_FRAME_MASTER_CLOCKS - 1;
    return offset * RTL_FRAME_APU_CYCLES / RTL_FRAME_MASTER_CLOCKS +
           static_cast<uint64_t>(static_cast<uint32_t>(snes_frame_counter)) * RTL_FRAME_APU_CYCLES;
}

void RtlApuWrite(uint16_t addr, uint8_t value) {
    if (rtl_apu_port_observers_filter(addr, value)) return;
    Apu* apu = machine_apu();
    if (!apu) return;
    const uint8_t port = static_cast<uint8_t>(addr & 3);
    RtlApuLock();
    if (!g_apu_frame_time_valid) {
        rtl_accumulate_apu_catchup();
        snes_catchupApu(g_snes);
    }
    audio_trace_on_cpu_port_write(port, value);
    if (g_apu_frame_time_valid) {
        const uint64_t cycle = rtl_apu_guest_cycle(g_cpu.clock);
        // A full queue never drops a write: the APU runs until it has taken one.
        while (!apu_schedulePortWrite(apu, port, value, cycle)) apu_cycle(apu);
    } else {
        apu_writePortNow(apu, port, value);
    }
    RtlApuUnlock();
}

void rtl_sync_apu_to_cpu_locked(void) {
    Apu* apu = machine_apu();
    if (!apu) return;
    if (!g_apu_frame_time_valid) {
        rtl_accumulate_apu_catchup();
        snes_catchupApu(g_snes);
        return;
    }
    audio_trace_set_producer(AUDIO_PRODUCER_CPU);
    const uint64_t before = apu->apu_clock;
    const bool ok = apu_runToGuestCycle(apu, rtl_apu_guest_cycle(g_cpu.clock), RTL_APU_SYNC_BOUND);
    audio_trace_on_guest_sync(0, apu->apu_clock - before);
    audio_trace_set_producer(AUDIO_PRODUCER_NONE);
    if (!ok) platform_diag(nullptr, "[apu] CPU-port guest-clock sync timed out\n");
}

void rtl_apu_pace_check(void) {
    if (snes_frame_counter == 0) return;
    if (g_cpu.clock >= g_apu_last_sync_master && g_cpu.clock - g_apu_last_sync_master < 1024) return;
    RtlApuLock();
    g_apu_last_sync_master = g_cpu.clock;
    rtl_sync_apu_to_cpu_locked();
    RtlApuUnlock();
}

void RtlEnableExtendedFrameTiming(void) {
    g_extended_frame_timing = 1;
}

int rtl_apu_extended_frame_timing(void) {
    return g_extended_frame_timing;
}

int rtl_apu_frame_timeline_active(void) {
    return g_apu_frame_time_valid;
}

double RtlLastFramePeriods(void) {
    if (g_extended_frame_timing && g_apu_frame_clock[3] != 0)
        return static_cast<double>(g_apu_frame_clock[3]) / static_cast<double>(RTL_FRAME_APU_CYCLES);
    return 1.0;
}

void rtl_apu_snapshot_pacing(uint64_t* master_out, uint8_t* flag_out) {
    if (master_out) *master_out = g_apu_frame_start_master;
    if (flag_out) *flag_out = g_apu_frame_time_valid;
}

void rtl_apu_restore_pacing(uint64_t master, uint8_t flag) {
    g_apu_frame_start_master = master;
    g_apu_frame_time_valid = flag ? 1 : 0;
}

void rtl_apu_perf_snapshot(uint64_t* ns_out, uint64_t* calls_out) {
    if (ns_out) *ns_out = s_apu_boundary_ns;
    if (calls_out) *calls_out = s_apu_boundary_calls;
}

// ---- SPC upload ------------------------------------------------------------------------------------------

static constexpr int SPC_UPLOAD_MAX_BLOCKS = 512;
static constexpr int32_t SPC_UPLOAD_QUEUE_BOUND = 4194304;

struct SpcStream {
    const uint8_t* bytes;  // first length field
    size_t size;           // bytes of the whole stream, end block included
    uint16_t entry;        // the end block's destination
};

// Walks the block stream inside the ROM image without copying anything. False when the
// source is not plain ROM, a block runs past the image's end, or more than 512 data blocks
// precede the end block.
static bool spc_stream_scan(uint32_t src24, SpcStream* out) {
    Cart* cart = g_snes ? g_snes->cart : nullptr;
    const uint8_t* p = RomPtr(src24);
    if (!cart || !cart->rom) return false;
    const uint8_t bank = static_cast<uint8_t>(src24 >> 16);
    const uint16_t addr = static_cast<uint16_t>(src24);
    if (p != cart_getRomPtr(cart, bank, addr)) return false;  // off rails or a RAM window
    if (p < cart->rom || p >= cart->rom + cart->romSize) return false;
    const size_t avail = static_cast<size_t>(cart->rom + cart->romSize - p);
    size_t off = 0;
    for (int blocks = 0;; blocks++) {
        if (avail - off < 4) return false;
        const uint16_t len = static_cast<uint16_t>(p[off] | p[off + 1] << 8);
        const uint16_t dst = static_cast<uint16_t>(p[off + 2] | p[off + 3] << 8);
        off += 4;
        if (len == 0) {
            out->bytes = p;
            out->size = off;
            out->entry = dst;
            return true;
        }
        if (blocks >= SPC_UPLOAD_MAX_BLOCKS) return false;
        if (avail - off < len) return false;
        off += len;
    }
}

static void spc_stream_copy(Apu* apu, const SpcStream* s) {
    size_t off = 0;
    for (;;) {
        const uint16_t len = static_cast<uint16_t>(s->bytes[off] | s->bytes[off + 1] << 8);
        const uint16_t dst = static_cast<uint16_t>(s->bytes[off + 2] | s->bytes[off + 3] << 8);
        off += 4;
        if (len == 0) return;
        for (uint32_t i = 0; i < len; i++) apu->ram[(dst + i) & 0xFFFF] = s->bytes[off + i];
        off += len;
    }
}

static int upload_spc_image(CpuState* cpu, bool set_registers, bool wait) {
    Apu* apu = machine_apu();
    if (!cpu || !apu) return 0;
    const uint8_t* wram = cpu->ram ? cpu->ram : g_ram;
    const uint16_t dp = cpu->dp;
    const uint32_t src24 = static_cast<uint32_t>(wram[dp] | wram[static_cast<uint16_t>(dp + 1)] << 8 |
                                                 wram[static_cast<uint16_t>(dp + 2)] << 16);
    SpcStream stream;
    if (!spc_stream_scan(src24, &stream)) {
        platform_diag(nullptr, "[apu] bad SPC upload stream at %02X:%04X\n", src24 >> 16, src24 & 0xFFFF);
        return 0;
    }

    RtlApuLock();
    const bool boot_mapped = apu->boot_rom_mapped;
    if (!apu_runUntilPortQueueEmpty(apu, SPC_UPLOAD_QUEUE_BOUND)) {
        platform_diag(nullptr, "[apu] queued port events did not reach upload boundary\n");
        RtlApuUnlock();
        return 0;
    }
    const uint8_t port1 = apu->cpu_ports[1];
    if (!boot_mapped && wait && !apu_waitForTransferReady(apu, 1, port1, RTL_APU_SYNC_BOUND)) {
        platform_diag(
            nullptr,
            "[apu] SPC transfer-ready timeout pc=%04x stopped=%d in=%02x%02x out=%02x%02x edge=%02x%02x "
            "buf=%02x%02x\n",
            apu->spc->pc, apu->spc->stopped ? 1 : 0, apu->cpu_ports[0], apu->cpu_ports[1], apu->spc_ports[0],
            apu->spc_ports[1], apu->ram[0x00], apu->ram[0x01], apu->ram[0x04], apu->ram[0x05]);
        RtlApuUnlock();
        return 0;
    }
    apu_clearPortQueue(apu);
    spc_stream_copy(apu, &stream);

    if (boot_mapped) {
        // The SPC700 still runs its boot program: hand over to the entry directly.
        audio_trace_on_spc_port_read(1, port1);
        std::memset(apu->cpu_ports, 0, sizeof apu->cpu_ports);
        std::memset(apu->spc_ports, 0, sizeof apu->spc_ports);
        apu->boot_rom_mapped = false;
        g_snes->timing.apu_catchup = 0.0;
        apu->spc_wait = 0;
        if (stream.entry != 0) {
            Spc* spc = apu->spc;
            spc->a = spc->x = spc->y = 0;
            if (spc->sp == 0) spc->sp = 0xEF;
            spc->pc = stream.entry;
        }
    } else if (!wait) {
        std::memset(apu->cpu_ports, 0, sizeof apu->cpu_ports);
        std::memset(apu->spc_ports, 0, sizeof apu->spc_ports);
    } else if (!apu_finishHleTransfer(apu, stream.entry, RTL_APU_SYNC_BOUND)) {
        platform_diag(nullptr, "[apu] SPC transfer terminator timed out\n");
        RtlApuUnlock();
        return 0;
    }
    g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
    g_apu_last_sync_master = g_cpu.clock;
    RtlApuUnlock();

    if (set_registers) {
        // As the game's own upload routine leaves them.
        cpu->a &= 0xFF00;
        cpu->x = 0;
        cpu->y = 0;
        cpu->z = 1;
        cpu->n = 0;
        cpu->p = static_cast<uint8_t>((cpu->p | 0x02) & ~0x80);
    }
    return 1;
}

int RtlUploadSpcImageFromDp(CpuState* cpu) {
    return upload_spc_image(cpu, false, false);
}

int RtlUploadSpcImageFromDpLive(CpuState* cpu) {
    return upload_spc_image(cpu, false, true);
}

int RtlHandleSpcUpload(CpuState* cpu) {
    return upload_spc_image(cpu, true, false);
}

// ---- audio output
// --------------------------------------------------------------------------------------------

static constexpr int FADE_STEPS = 64;
static constexpr int RECOVERY_RAMP_FRAMES = 128;
static constexpr int RECOVERY_TRIM_CALLS = 30;
static constexpr double OCCUPANCY_WEIGHT = 0.05;
static constexpr double DRIFT_GAIN = 0.05;
static constexpr double DRIFT_LIMIT = 0.005;

void RtlSetAudioOutputRate(uint32_t hz) {
    if (hz < 8000 || hz > 192000) return;
    RtlApuLock();
    s_render_output_rate = static_cast<double>(hz);
    RtlApuUnlock();
}

double RtlAudioOutputRate(void) {
    return s_render_output_rate;
}

static void start_recovery() {
    g_audio_recovery_frames = RECOVERY_TRIM_CALLS;
    g_audio_recovery_remaining = RECOVERY_RAMP_FRAMES;
    g_audio_recovery_anchor_l = g_audio_last_output_l;
    g_audio_recovery_anchor_r = g_audio_last_output_r;
}

void RtlAudioSetFastForward(int flag) {
    if (flag) {
        RtlApuLock();
        if (!g_audio_fast_forward) {
            g_audio_recovery_frames = 0;
            g_audio_recovery_remaining = 0;
        }
        g_audio_fast_forward = 1;
        RtlApuUnlock();
        return;
    }
    if (!g_audio_fast_forward && g_audio_recovery_frames <= 0) return;
    RtlApuLock();
    if (g_audio_fast_forward) start_recovery();
    Dsp* dsp = machine_dsp();
    const uint32_t dropped = dsp ? dsp_trimSamples(dsp, RTL_AUDIO_TARGET_FRAMES) : 0;
    if (dropped) {
        audio_trace_on_fast_forward_discard(dropped, dsp_available(dsp));
        start_recovery();
    } else if (g_audio_recovery_frames > 0) {
        g_audio_recovery_frames--;
    }
    g_audio_fast_forward = 0;
    RtlApuUnlock();
}

void RtlNetplayAudioReset(void) {}

uint32_t rtl_audio_unread_frames(void) {
    const Dsp* dsp = machine_dsp();
    return dsp ? dsp_available(dsp) : 0;
}

// Output frames [from, to): the hold samples fading out step by step, then silence.
static void render_fade_out(int16_t* out, int from, int to) {
    for (int i = from; i < to; i++) {
        int16_t l = 0, r = 0;
        if (s_render_fade_out > 0) {
            s_render_fade_out--;
            l = static_cast<int16_t>(s_render_hold_l * s_render_fade_out / FADE_STEPS);
            r = static_cast<int16_t>(s_render_hold_r * s_render_fade_out / FADE_STEPS);
            if (s_render_fade_out == 0) s_render_hold_l = s_render_hold_r = 0;
        }
        out[i * 2] = l;
        out[i * 2 + 1] = r;
    }
}

// Resamples `n` output frames from the ring by linear interpolation and consumes what they
// used. Measured at 1.7 us for a 512-frame callback at 48 kHz in Release (about 3.3 ns per
// frame, the budget is 20 us); reading through peeks keeps the ring wrap out of the loop body.
static void render_from_ring(Dsp* dsp, int16_t* out, int n, double step) {
    const double phase = s_render_phase;
    for (int i = 0; i < n; i++) {
        const double pos = i * step + phase;
        const uint32_t k = static_cast<uint32_t>(pos);
        const double f = pos - k;
        int16_t l0, r0, l1, r1;
        dsp_peek(dsp, k, &l0, &r0);
        dsp_peek(dsp, k + 1, &l1, &r1);
        int16_t l = static_cast<int16_t>(l0 + (l1 - l0) * f);
        int16_t r = static_cast<int16_t>(r0 + (r1 - r0) * f);
        if (s_render_starved) {
            const int gain = s_render_fade_pos < FADE_STEPS ? s_render_fade_pos : FADE_STEPS;
            l = static_cast<int16_t>(l * gain / FADE_STEPS);
            r = static_cast<int16_t>(r * gain / FADE_STEPS);
            if (++s_render_fade_pos >= FADE_STEPS) s_render_starved = 0;
        }
        out[i * 2] = l;
        out[i * 2 + 1] = r;
    }
    if (n <= 0) return;
    s_render_hold_l = out[(n - 1) * 2];
    s_render_hold_r = out[(n - 1) * 2 + 1];
    const double end = n * step + phase;
    const uint32_t consumed = static_cast<uint32_t>(end);
    dsp_advance(dsp, consumed);
    s_render_phase = end - consumed;
}

// How many output frames the unread ring frames can feed without running dry.
static int renderable_frames(int frames, uint32_t avail, double step) {
    const double phase = s_render_phase;
    if (static_cast<double>(avail) >=
        static_cast<double>(static_cast<int64_t>((frames - 1) * step + phase) + 2))
        return frames;
    const double spare = static_cast<double>(avail) - 2.0 - phase;
    if (avail < 2 || spare <= 0.0) return 0;
    const int64_t n = static_cast<int64_t>(spare / step) + 1;
    return n < frames ? static_cast<int>(n) : frames;
}

static void mix_extra_sources(int16_t* out, int frames, int channels) {
    msu1_mix(out, frames, s_render_output_rate);
    rtl_mod_audio_mix(out, frames, static_cast<int>(s_render_output_rate + 0.5), channels);
}

void RtlRenderAudio(int16_t* out, int frames, int channels) {
    RtlApuLock();
    if (frames <= 0 || !out) {
        if (frames <= 0) mix_extra_sources(out, frames, channels);
        RtlApuUnlock();
        return;
    }
    Dsp* dsp = machine_dsp();
    const uint32_t avail = dsp ? dsp_available(dsp) : 0;

    bool primed_now = false;
    if (s_render_priming) {
        if (avail < RTL_AUDIO_TARGET_FRAMES || s_render_fade_out > 0) {
            render_fade_out(out, 0, frames);
            audio_trace_on_output_priming(avail);
            primed_now = true;
        } else {
            s_render_priming = 0;
            s_render_starved = 1;
            s_render_fade_pos = 0;
            s_render_occ_ema = avail;
        }
    } else if (s_render_occ_ema < 0.0) {
        s_render_occ_ema = avail;
    } else {
        s_render_occ_ema += OCCUPANCY_WEIGHT * (static_cast<double>(avail) - s_render_occ_ema);
    }

    if (!primed_now) {
        double ratio =
            1.0 + DRIFT_GAIN * (s_render_occ_ema - RTL_AUDIO_TARGET_FRAMES) / RTL_AUDIO_TARGET_FRAMES;
        if (ratio < 1.0 - DRIFT_LIMIT) ratio = 1.0 - DRIFT_LIMIT;
        if (ratio > 1.0 + DRIFT_LIMIT) ratio = 1.0 + DRIFT_LIMIT;
        const double step = RTL_AUDIO_SOURCE_RATE / s_render_output_rate * ratio;
        const int n = dsp ? renderable_frames(frames, avail, step) : 0;
        if (n > 0) render_from_ring(dsp, out, n, step);
        if (n < frames) {
            // Underflow: fade out what was last heard and wait for the ring to fill again.
            s_render_priming = 1;
            s_render_starved = 1;
            s_render_fade_pos = 0;
            s_render_phase = 0.0;
            s_render_fade_out = FADE_STEPS;
            audio_trace_on_output_underflow(avail, static_cast<uint32_t>(frames - n));
            render_fade_out(out, n, frames);
        }
    }

    mix_extra_sources(out, frames, channels);

    for (int i = 0; i < frames && g_audio_recovery_remaining > 0; i++) {
        const int rem = --g_audio_recovery_remaining;
        out[i * 2] = static_cast<int16_t>(
            (out[i * 2] * (RECOVERY_RAMP_FRAMES - rem) + g_audio_recovery_anchor_l * rem) /
            RECOVERY_RAMP_FRAMES);
        out[i * 2 + 1] = static_cast<int16_t>(
            (out[i * 2 + 1] * (RECOVERY_RAMP_FRAMES - rem) + g_audio_recovery_anchor_r * rem) /
            RECOVERY_RAMP_FRAMES);
    }
    g_audio_last_output_l = out[(frames - 1) * 2];
    g_audio_last_output_r = out[(frames - 1) * 2 + 1];
    RtlApuUnlock();
}

// ---- save root and SRAM
// ----------------------------------------------------------------------------------------

static constexpr size_t SRAM_PATH_BYTES = 128;
static constexpr size_t SRAM_SIDE_PATH_BYTES = 140;
static constexpr size_t LEGACY_PATH_BYTES = 64;
static constexpr size_t SRAM_COPY_CHUNK = 4096;
// Whole-file reads of save files stop here; SRAM is at most a few hundred KiB.
static constexpr size_t SAVE_FILE_READ_CAP = 16u << 20;

static char s_save_root[RTL_SAVE_ROOT_BYTES] = "saves";
static RtlSramWriteStepHook s_sram_step_hook = nullptr;

static bool is_separator(char c) {
    return c == '/' || c == '\\';
}

void RtlSetSaveRoot(const char* folder) {
    if (!folder || !*folder) {
        std::strcpy(s_save_root, "saves");
        return;
    }
    size_t len = std::strlen(folder);
    while (len > 1 && is_separator(folder[len - 1])) len--;
    if (len >= sizeof s_save_root) {
        platform_diag(nullptr, "[saves] save root longer than %zu characters refused: %s\n",
                      sizeof s_save_root - 1, folder);
        return;
    }
    std::memcpy(s_save_root, folder, len);
    s_save_root[len] = '\0';
}

const char* RtlSaveRoot(void) {
    return s_save_root;
}

// Formats into `buf`; false (and an empty text) when the result does not fit.
static bool format_fitting(char* buf, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
static bool format_fitting(char* buf, size_t capacity, const char* format, ...) {
    if (!buf || capacity == 0) return false;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, capacity, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= capacity) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

// Reduces a title or prefix to characters safe inside one file name: no separators, no drive
// colon or other reserved character, no "..". False when it does not fit `capacity`.
static bool rtl_safe_file_name(const char* in, char* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    out[0] = '\0';
    if (!in) return true;
    size_t n = 0;
    for (const char* c = in; *c; c++) {
        if (n + 1 >= capacity) {
            out[0] = '\0';
            return false;
        }
        const unsigned char u = static_cast<unsigned char>(*c);
        char v = *c;
        if (u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", v)) v = '_';
        if (v == '.' && n > 0 && out[n - 1] == '.') v = '_';  // never ".."
        out[n++] = v;
    }
    out[n] = '\0';
    return true;
}

static void prepare_save_root() {
    if (std::strncmp(s_save_root, "saves/", 6) == 0 || std::strncmp(s_save_root, "saves\\", 6) == 0)
        platform_mkdir("saves");
    platform_mkdir(s_save_root);
}

int RtlEnsureSaveDir(void) {
    const bool existed = platform_is_directory(s_save_root);
    prepare_save_root();
    return !existed && platform_is_directory(s_save_root) ? 0 : -1;
}

int RtlSaveSlotPath(int32_t slot, char* buf, size_t capacity) {
    const RtlGameInfo* g = g_rtl_game_info;
    char safe[SRAM_PATH_BYTES];
    bool ok;
    if (g && g->save_prefix) {
        ok = rtl_safe_file_name(g->save_prefix, safe, sizeof safe) &&
             format_fitting(buf, capacity, "%s/%s%d.sav", s_save_root, safe, slot);
    } else if (g && g->title) {
        ok = rtl_safe_file_name(g->title, safe, sizeof safe) &&
             format_fitting(buf, capacity, "%s/%s_save%d.sav", s_save_root, safe, slot);
    } else {
        ok = format_fitting(buf, capacity, "%s/save%d.sav", s_save_root, slot);
    }
    if (!ok) {
        if (buf && capacity) buf[0] = '\0';
        return -1;
    }
    return static_cast<int>(std::strlen(buf));
}

int RtlSramFilePath(char* buf, size_t capacity) {
    return format_fitting(buf, capacity, "%s/save.srm", s_save_root) ? static_cast<int>(std::strlen(buf))
                                                                     : -1;
}

// Reads at most `capacity` bytes of the file; -1 when it cannot be opened.
static long read_file_prefix(const char* path, uint8_t* dst, size_t capacity) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    const size_t got = std::fread(dst, 1, capacity, f);
    std::fclose(f);
    return static_cast<long>(got);
}

// The whole file, in chunks, refusing files above the cap.
static bool read_whole_file(const char* path, std::vector<uint8_t>* bytes) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    bytes->clear();
    uint8_t chunk[SRAM_COPY_CHUNK];
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, f);
        if (bytes->size() + got > SAVE_FILE_READ_CAP) {
            ok = false;
            break;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
        if (got < sizeof chunk) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    return ok;
}

void RtlMigrateLegacySram(const char* title) {
    if (!title || !*title || std::strcmp(s_save_root, "saves") != 0) return;
    char path[SRAM_PATH_BYTES];
    if (!format_fitting(path, sizeof path, "%s/save.srm", s_save_root)) return;
    if (FILE* existing = std::fopen(path, "rb")) {
        std::fclose(existing);
        return;
    }
    char safe[LEGACY_PATH_BYTES];
    char legacy[LEGACY_PATH_BYTES];
    if (!rtl_safe_file_name(title, safe, sizeof safe) ||
        !format_fitting(legacy, sizeof legacy, "saves/%s.srm", safe))
        return;
    if (std::strcmp(legacy, path) == 0) return;
    std::vector<uint8_t> bytes;
    if (!read_whole_file(legacy, &bytes)) return;
    prepare_save_root();
    // Written whole to a temporary and renamed, so a crash never leaves a half save.srm that
    // would stop the migration from being tried again.
    if (!platform_write_file_atomic(path, bytes.data(), bytes.size())) return;
    platform_diag(nullptr, "[saves] migrated legacy %s -> %s\n", legacy, path);
}

void RtlReadSram(void) {
    if (!g_sram || g_sram_size <= 0) return;
    RtlMigrateLegacySram(g_rtl_game_info ? g_rtl_game_info->title : nullptr);
    char path[SRAM_PATH_BYTES];
    char backup[SRAM_SIDE_PATH_BYTES];
    if (!format_fitting(path, sizeof path, "%s/save.srm", s_save_root) ||
        !format_fitting(backup, sizeof backup, "%s.bak", path))
        return;
    const size_t size = static_cast<size_t>(g_sram_size);
    std::vector<uint8_t> main_bytes(size);
    const long got = read_file_prefix(path, main_bytes.data(), size);
    if (got == static_cast<long>(size)) {
        std::memcpy(g_sram, main_bytes.data(), size);
        return;
    }
    // save.srm missing or short: the backup holds the previous complete save.
    std::vector<uint8_t> backup_bytes(size);
    const long got_backup = read_file_prefix(backup, backup_bytes.data(), size);
    if (got_backup == static_cast<long>(size)) {
        std::memcpy(g_sram, backup_bytes.data(), size);
        platform_diag(nullptr, "[saves] %s %s, loaded %s\n", path, got < 0 ? "missing" : "short", backup);
        return;
    }
    if (got >= 0) {
        std::memcpy(g_sram, main_bytes.data(), static_cast<size_t>(got));
        platform_diag(nullptr, "Error reading %s\n", path);
    } else if (got_backup >= 0) {
        std::memcpy(g_sram, backup_bytes.data(), static_cast<size_t>(got_backup));
        platform_diag(nullptr, "Error reading %s\n", backup);
    }
}

void rtl_set_sram_write_step_hook(RtlSramWriteStepHook hook) {
    s_sram_step_hook = hook;
}

// Keeps a copy of `from` at `to`, replacing `to` atomically: save.srm itself is never moved
// away, so some complete save.srm exists at every moment.
static bool keep_backup(const char* from, const char* to) {
    std::vector<uint8_t> bytes;
    return read_whole_file(from, &bytes) && platform_write_file_atomic(to, bytes.data(), bytes.size());
}

bool RtlTryWriteSram(void) {
    if (!g_sram || g_sram_size <= 0) return true;
    prepare_save_root();
    char path[SRAM_PATH_BYTES];
    char backup[SRAM_SIDE_PATH_BYTES];
    char temp[SRAM_SIDE_PATH_BYTES];
    if (!format_fitting(path, sizeof path, "%s/save.srm", s_save_root) ||
        !format_fitting(backup, sizeof backup, "%s.bak", path) ||
        !format_fitting(temp, sizeof temp, "%s.tmp", path)) {
        platform_diag(nullptr, "Unable to write %s/save.srm\n", s_save_root);
        return false;
    }

    FILE* f = std::fopen(temp, "wb");
    if (!f) {
        platform_diag(nullptr, "Unable to write %s\n", temp);
        return false;
    }
    const size_t size = static_cast<size_t>(g_sram_size);
    bool ok = std::fwrite(g_sram, 1, size, f) == size;
    ok = ok && platform_file_sync(f);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        platform_diag(nullptr, "Unable to write %s\n", temp);
        platform_remove_file(temp);
        return false;
    }
    if (s_sram_step_hook && s_sram_step_hook(1)) return false;

    if (platform_file_exists(path) && !keep_backup(path, backup)) {
        platform_diag(nullptr, "Unable to rotate %s to %s\n", path, backup);
        platform_remove_file(temp);
        return false;
    }
    if (s_sram_step_hook && s_sram_step_hook(2)) return false;

    // The rename replaces save.srm in one step and the folder is synced behind it.
    if (!platform_move_replace(temp, path)) {
        platform_diag(nullptr, "Unable to publish %s\n", path);
        platform_remove_file(temp);
        return false;
    }
    return true;
}

bool RtlWriteSram(void) {
    return RtlTryWriteSram();
}

// ---- test seams
// --------------------------------------------------------------------------------------------------

void rtl_forget_cached_settings(void) {
    s_multitap_read = false;
    s_fps_count = 0;
    s_fps_have_second = false;
    s_touch_scale_generation = 0;
    s_credit_looked = false;
    s_credit_have_last = false;
    byte_trace_forget(&s_wram_trace);
    byte_trace_forget(&s_apuram_trace);
    byte_trace_forget(&s_dspreg_trace);
    if (s_dspout_trace.file) std::fclose(s_dspout_trace.file);
    s_dspout_trace = {SETTING_UNRESOLVED, nullptr, nullptr, false, 0, 0};
}
