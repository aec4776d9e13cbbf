// The APU port bridge and the audio output: port observers, the pacing that keeps CPU port
// traffic on the APU's own clock, the SPC upload done in place of the game's routine, and the
// resampler the host's audio thread pulls S-DSP frames through.
#include <cstdlib>
#include <cstring>

#include "core/rtl_services.h"
#include "hw/audio/apu.h"
#include "hw/audio/audio_trace.h"
#include "hw/audio/dsp.h"
#include "hw/audio/msu1.h"
#include "hw/audio/spc.h"
#include "hw/cart/cart.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "runtime/common_rtl.h"
#include "runtime/common_rtl_internal.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/snes.h"
#include "runtime/vantrel_hw.h"

// CPU traffic to the APU ports and the host's audio callbacks meet here, sharing one Apu and its
// Dsp ring. A port write first passes the observers. While g_apu_frame_time_valid is set it is
// then queued at a guest cycle derived from the CPU's master clock; otherwise the APU is caught up
// from estimated CPU cycles and the port changes at once. An upload validates a block stream in
// ROM, settles queued port events, copies into APU RAM and moves the pacing marks forward.
// RtlRenderAudio drains the ring, fades around shortages and steers its reading speed by the
// ring's fill level.
uint8_t g_apu_frame_time_valid = 0;
uint64_t g_apu_frame_start_master = 0;
// Used with extended frame timing: [0] is a master clock and [1] the APU cycle that belongs to it,
// and [3] is a frame length in APU cycles, with 0 read as not known.
uint64_t g_apu_frame_clock[4] = {0, 0, 0, 0};
uint8_t g_extended_frame_timing = 0;
uint64_t g_apu_pace_cycles_estimate = 0;
uint64_t g_main_cpu_cycles_estimate = 0;
// Value of g_apu_pace_cycles_estimate at the last catch-up; only the difference since then is
// turned into APU time.
uint64_t g_apu_last_sync_cycles = 0;
uint64_t g_apu_last_sync_master = 0;

uint8_t g_audio_fast_forward = 0;
// Counts calls to RtlAudioSetFastForward(0), not audio frames: while it is above zero, each such
// call still trims the ring.
int g_audio_recovery_frames = 0;
// Output frames left in the crossfade from the anchor pair to live sound. It may span several
// callbacks.
int g_audio_recovery_remaining = 0;
int16_t g_audio_recovery_anchor_l = 0;
int16_t g_audio_recovery_anchor_r = 0;
int16_t g_audio_last_output_l = 0;
int16_t g_audio_last_output_r = 0;

// Last pair rendered from the ring. Fade-outs start from it, so sound decays instead of cutting
// off.
static int16_t s_render_hold_l = 0;
static int16_t s_render_hold_r = 0;
static double s_render_output_rate = RTL_AUDIO_SOURCE_RATE;
// While set, callbacks play the fading hold pair or silence until the ring holds
// RTL_AUDIO_TARGET_FRAMES.
static uint8_t s_render_priming = 1;
// Smoothed count of unread ring frames; a negative value means nothing has been measured yet.
static double s_render_occ_ema = -1.0;
// Read position between two source frames, carried from one callback to the next so the waveform
// stays continuous.
static double s_render_phase = 0.0;
// Set while the sound from the ring must be faded in; it clears itself after FADE_STEPS frames.
static int s_render_starved = 0;
static int s_render_fade_pos = 0;
static int s_render_fade_out = 0;

// The hold pair is deliberately left alone: the 64-step fade-out needs it to bring the last sound
// down before the ring is heard again. The caller holds the APU lock.
void rtl_audio_output_restart_locked(void) {
    s_render_phase = 0.0;
    s_render_priming = 1;
    s_render_occ_ema = -1.0;
    s_render_starved = 1;
    s_render_fade_pos = 0;
    s_render_fade_out = 64;
}

// Also ends fast-forward and any recovery, and zeroes the crossfade anchors. The chosen output
// rate survives.
void rtl_audio_output_reset_locked(void) {
    g_audio_fast_forward = 0;
    rtl_audio_output_restart_locked();
    g_audio_recovery_frames = 0;
    g_audio_recovery_remaining = 0;
    g_audio_recovery_anchor_l = g_audio_recovery_anchor_r = 0;
    g_audio_last_output_l = g_audio_last_output_r = 0;
}

// ---- port observers ----------------------------------------------------------------------------------

static RtlApuPortObserver s_write_observers[RTL_APU_OBSERVER_CAP];
static int s_write_observer_count = 0;
static RtlApuPortReadObserver s_read_observers[RTL_APU_OBSERVER_CAP];
static int s_read_observer_count = 0;

// Returns 1 when fn is in the list afterwards. Duplicates are looked for before the capacity
// check, so adding a registered observer again succeeds even on a full list and never makes it run
// twice. Null or a full list gives 0.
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
        // Closing the gap by shifting keeps the remaining observers in the order they were added,
        // which decides who sees a read first.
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

// Each observer gets a pointer to the value, so a change is passed on to the next one even if the
// observer returns 0. The first nonzero return ends the chain.
uint8_t rtl_apu_port_observers_read(uint16_t addr, uint8_t value) {
    for (int i = 0; i < s_read_observer_count; i++) {
        if (s_read_observers[i] && s_read_observers[i](addr, &value)) break;
    }
    return value;
}

// Unlike reads, a claim does not stop the loop: every observer sees every write, and one claim is
// enough to keep it from the APU.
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

// The ring's read index must stand still this long before wall-clock time is credited.
static constexpr uint64_t CREDIT_IDLE_MS = 250;
// Upper limit for one call's credit, so a long pause of the host adds at most 32 * 1024 = 32768
// APU cycles.
static constexpr uint64_t CREDIT_MAX_MS = 32;
static constexpr uint64_t CREDIT_CYCLES_PER_MS = 1024;

// Factor applied to the CPU cycle estimate, in 256ths: a setting of 512 gives 2.0. An unset, zero,
// negative or non-numeric setting leaves 1.0.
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

// Turns CPU cycles since the last call into APU cycles owed, for snes_catchupApu to work off.
// While the interpreter drives the APU it returns that flag and leaves the marks alone, so the
// cycles remain due for a later call.
int rtl_accumulate_apu_catchup(void) {
    if (g_interp_apu_driving) return g_interp_apu_driving;
    const uint64_t d = g_apu_pace_cycles_estimate - g_apu_last_sync_cycles;
    g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
    if (g_snes) {
        const double cpu_cycles =
            static_cast<double>(static_cast<uint64_t>(static_cast<double>(d) * touch_scale()));
        // Two APU cycles for every seven CPU cycles: an estimate of 700 at scale 1.0 adds 200. The
        // sum is a double, so fractions carry over instead of being lost on each call.
        g_snes->timing.apu_catchup += 2.0 * cpu_cycles / 7.0;
    }
    g_apu_last_sync_master = g_cpu.clock;

    const uint64_t now = audio_trace_wall_ms();
    int consumer_active = 1;
    uint64_t credited = 0;
    // Credit depends on host time and would make emulation differ from run to run, so it is left
    // out during rollback probes, run-ahead and netplay.
    if (!rtl_rb_probe_armed() && !rtl_runahead_active() && !rtl_netplay_active()) {
        const Dsp* dsp = rtl_current_dsp();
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
    // Updated on every call, credited or not, so a later credit covers only the time since the
    // previous call and not the whole idle period.
    s_credit_last_ms = now;
    s_credit_have_last = true;
    audio_trace_on_pace(consumer_active, static_cast<uint32_t>(credited));
    return 0;
}

// Maps a master clock to the APU's cycle count. Multiplying before dividing keeps the precision:
// halfway through a frame gives half of RTL_FRAME_APU_CYCLES on top of the frame's base.
uint64_t rtl_apu_guest_cycle(uint64_t master) {
    if (g_extended_frame_timing) {
        // Checked first because the subtraction below is unsigned and would wrap to a huge cycle.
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

// Observers run before the lock is taken, and a claimed write changes neither the ports nor the
// pacing.
void RtlApuWrite(uint16_t addr, uint8_t value) {
    if (rtl_apu_port_observers_filter(addr, value)) return;
    Apu* apu = rtl_current_apu();
    if (!apu) return;
    const uint8_t port = static_cast<uint8_t>(addr & 3);
    RtlApuLock();
    // The APU must catch up before the port changes; otherwise the SPC700 would see the new value
    // during cycles that belong to the time before the write.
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

// Brings the APU up to the CPU's present time by whichever clock is in force. The caller must hold
// the APU lock.
void rtl_sync_apu_to_cpu_locked(void) {
    Apu* apu = rtl_current_apu();
    if (!apu) return;
    if (!g_apu_frame_time_valid) {
        rtl_accumulate_apu_catchup();
        snes_catchupApu(g_snes);
        return;
    }
    audio_trace_set_producer(AUDIO_PRODUCER_CPU);
    const uint64_t before = apu->apu_clock;
    // The bound keeps an APU that cannot reach the target from hanging the CPU side; a timeout is
    // only reported and execution goes on.
    const bool ok = apu_runToGuestCycle(apu, rtl_apu_guest_cycle(g_cpu.clock), RTL_APU_SYNC_BOUND);
    audio_trace_on_guest_sync(0, apu->apu_clock - before);
    audio_trace_set_producer(AUDIO_PRODUCER_NONE);
    if (!ok) platform_diag(nullptr, "[apu] CPU-port guest-clock sync timed out\n");
}

void rtl_apu_pace_check(void) {
    if (snes_frame_counter == 0) return;
    // Syncs at most once per 1024 master clocks. A clock that has moved backwards, as after a
    // restored state, skips this return and syncs at once.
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

// Length of the last frame in units of a standard one: 1.5 means it lasted one and a half times
// RTL_FRAME_APU_CYCLES. Without extended timing or a recorded length it is 1.0.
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

// With the credit history gone, the next pacing call counts as a first look and a silent consumer
// gets its full 250 ms again.
void rtl_audio_pacing_forget_cached_settings(void) {
    s_touch_scale_generation = 0;
    s_credit_looked = false;
    s_credit_have_last = false;
}

// ---- SPC upload ------------------------------------------------------------------------------------------

static constexpr int SPC_UPLOAD_MAX_BLOCKS = 512;
static constexpr int32_t SPC_UPLOAD_QUEUE_BOUND = 4194304;

// A view into the ROM image that owns nothing. Each block is a 16-bit length, a 16-bit destination
// and the data, low bytes first; length 0 ends the stream. For example, 02 00 00 05 AA BB 00 00 00
// 04 puts AA BB at 0x0500 and has entry 0x0400, with size 10.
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
        // off never exceeds avail, as each advance is checked first, so this unsigned difference
        // cannot wrap.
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

// Does no bounds checks of its own: the stream must have passed spc_stream_scan. Destinations wrap
// at 64 KB, so a block starting at 0xFFFF continues at 0x0000.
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

// Returns 1 when the image is in place. The stream is scanned before the lock is taken or the APU
// touched, so a bad source changes nothing. A nonzero wait makes a running sound program take part
// in the handover.
static int upload_spc_image(CpuState* cpu, bool set_registers, bool wait) {
    Apu* apu = rtl_current_apu();
    if (!cpu || !apu) return 0;
    const uint8_t* wram = cpu->ram ? cpu->ram : g_ram;
    const uint16_t dp = cpu->dp;
    // The direct page holds a 24-bit source pointer, low byte first. Offsets wrap at 16 bits, so a
    // pointer at 0xFFFF continues at 0x0000.
    const uint32_t src24 = static_cast<uint32_t>(wram[dp] | wram[static_cast<uint16_t>(dp + 1)] << 8 |
                                                 wram[static_cast<uint16_t>(dp + 2)] << 16);
    SpcStream stream;
    if (!spc_stream_scan(src24, &stream)) {
        platform_diag(nullptr, "[apu] bad SPC upload stream at %02X:%04X\n", src24 >> 16, src24 & 0xFFFF);
        return 0;
    }

    RtlApuLock();
    // Taken before the queue is drained, since running the APU may change it; the steps below go
    // by the state at entry.
    const bool boot_mapped = apu->boot_rom_mapped;
    // Port writes already queued belong to the time before the upload, so the APU has to receive
    // them before its RAM is overwritten.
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
        // Cycles owed from before the handover are dropped, so the new program does not start with
        // a burst of old time.
        g_snes->timing.apu_catchup = 0.0;
        apu->spc_wait = 0;
        // An entry of 0 leaves the SPC700's registers and pc as they are.
        if (stream.entry != 0) {
            Spc* spc = apu->spc;
            spc->a = spc->x = spc->y = 0;
            if (spc->sp == 0) spc->sp = 0xEF;
            spc->pc = stream.entry;
        }
    } else if (!wait) {
        // Without waiting, a running program just finds new RAM contents and zeroed ports; its pc
        // is not moved and the entry is not used.
        std::memset(apu->cpu_ports, 0, sizeof apu->cpu_ports);
        std::memset(apu->spc_ports, 0, sizeof apu->spc_ports);
    } else if (!apu_finishHleTransfer(apu, stream.entry, RTL_APU_SYNC_BOUND)) {
        platform_diag(nullptr, "[apu] SPC transfer terminator timed out\n");
        RtlApuUnlock();
        return 0;
    }
    // The upload counts as a sync point, so CPU time before it is not charged to the APU again at
    // the next catch-up.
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

// Waits for the running sound program to be ready and completes its transfer protocol, unless the
// boot program is still mapped.
int RtlUploadSpcImageFromDpLive(CpuState* cpu) {
    return upload_spc_image(cpu, false, true);
}

int RtlHandleSpcUpload(CpuState* cpu) {
    return upload_spc_image(cpu, true, false);
}

// ---- audio output --------------------------------------------------------------------------------

static constexpr int FADE_STEPS = 64;
static constexpr int RECOVERY_RAMP_FRAMES = 128;
static constexpr int RECOVERY_TRIM_CALLS = 30;
static constexpr double OCCUPANCY_WEIGHT = 0.05;
// With this gain the correction reaches DRIFT_LIMIT once the ring is 10% off target: 0.05 * 0.10 =
// 0.005.
static constexpr double DRIFT_GAIN = 0.05;
static constexpr double DRIFT_LIMIT = 0.005;

// Rates outside 8000 to 192000 Hz are ignored and the previous one stays.
void RtlSetAudioOutputRate(uint32_t hz) {
    if (hz < 8000 || hz > 192000) return;
    RtlApuLock();
    s_render_output_rate = static_cast<double>(hz);
    RtlApuUnlock();
}

double RtlAudioOutputRate(void) {
    return s_render_output_rate;
}

// Anchors the crossfade at the last pair sent out, so dropping ring frames causes no jump in
// level.
static void start_recovery() {
    g_audio_recovery_frames = RECOVERY_TRIM_CALLS;
    g_audio_recovery_remaining = RECOVERY_RAMP_FRAMES;
    g_audio_recovery_anchor_l = g_audio_last_output_l;
    g_audio_recovery_anchor_r = g_audio_last_output_r;
}

// Turning it off is meant to be called repeatedly: each call trims the ring to its target, and any
// drop restarts the count of 30. Trimming ends after 30 calls in a row that drop nothing.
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
    Dsp* dsp = rtl_current_dsp();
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
    const Dsp* dsp = rtl_current_dsp();
    return dsp ? dsp_available(dsp) : 0;
}

// Output frames [from, to): the hold samples fading out step by step, then silence.
static void render_fade_out(int16_t* out, int from, int to) {
    for (int i = from; i < to; i++) {
        int16_t l = 0, r = 0;
        if (s_render_fade_out > 0) {
            // Counting down first makes the opening gain 63/64 and the last one 0, after which the
            // hold pair is cleared.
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
        // Computed from i instead of summed up, so rounding errors do not build up over a
        // callback.
        const double pos = i * step + phase;
        const uint32_t k = static_cast<uint32_t>(pos);
        const double f = pos - k;
        int16_t l0, r0, l1, r1;
        dsp_peek(dsp, k, &l0, &r0);
        dsp_peek(dsp, k + 1, &l1, &r1);
        int16_t l = static_cast<int16_t>(l0 + (l1 - l0) * f);
        int16_t r = static_cast<int16_t>(r0 + (r1 - r0) * f);
        if (s_render_starved) {
            // The gain climbs from 0/64 to 63/64, and from the 65th frame on the sound passes at
            // full level.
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
    // Only whole source frames are released. With step 0.67, phase 0.5 and n = 3, end is 2.51: two
    // frames go and 0.51 stays as the next phase.
    const uint32_t consumed = static_cast<uint32_t>(end);
    dsp_advance(dsp, consumed);
    s_render_phase = end - consumed;
}

// How many output frames the unread ring frames can feed without running dry.
static int renderable_frames(int frames, uint32_t avail, double step) {
    const double phase = s_render_phase;
    // The last output frame interpolates between source frames k and k + 1, so k + 2 must be
    // unread.
    if (static_cast<double>(avail) >=
        static_cast<double>(static_cast<int64_t>((frames - 1) * step + phase) + 2))
        return frames;
    const double spare = static_cast<double>(avail) - 2.0 - phase;
    if (avail < 2 || spare <= 0.0) return 0;
    // With 10 unread frames, phase 0 and step 0.5, spare is 8 and n is 17: the last one sits at
    // 8.0 and reads frames 8 and 9.
    const int64_t n = static_cast<int64_t>(spare / step) + 1;
    return n < frames ? static_cast<int>(n) : frames;
}

static void mix_extra_sources(int16_t* out, int frames, int channels) {
    msu1_mix(out, frames, s_render_output_rate);
    rtl_mod_audio_mix(out, frames, static_cast<int>(s_render_output_rate + 0.5), channels);
}

// Writes interleaved stereo, two samples per frame; channels is only handed on to the mod mixer.
// The lock is held throughout, so ring and render state cannot change midway.
void RtlRenderAudio(int16_t* out, int frames, int channels) {
    RtlApuLock();
    if (frames <= 0 || !out) {
        if (frames <= 0) mix_extra_sources(out, frames, channels);
        RtlApuUnlock();
        return;
    }
    Dsp* dsp = rtl_current_dsp();
    const uint32_t avail = dsp ? dsp_available(dsp) : 0;

    bool primed_now = false;
    if (s_render_priming) {
        // Both conditions must hold before playback resumes: enough frames in the ring and the old
        // sound fully faded out.
        if (avail < RTL_AUDIO_TARGET_FRAMES || s_render_fade_out > 0) {
            render_fade_out(out, 0, frames);
            audio_trace_on_output_priming(avail);
            primed_now = true;
        } else {
            s_render_priming = 0;
            s_render_starved = 1;
            s_render_fade_pos = 0;
            // Starts the average at the real fill level, so the speed correction does not begin
            // from a stale value.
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
        // On a shortage, what the ring can still feed is played first, which also leaves its last
        // pair as the start of the fade-out.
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

    // Runs after mixing, so the other sources are crossfaded too. The first frame is 127/128
    // anchor and the last is purely live sound.
    for (int i = 0; i < frames && g_audio_recovery_remaining > 0; i++) {
        const int rem = --g_audio_recovery_remaining;
        out[i * 2] = static_cast<int16_t>(
            (out[i * 2] * (RECOVERY_RAMP_FRAMES - rem) + g_audio_recovery_anchor_l * rem) /
            RECOVERY_RAMP_FRAMES);
        out[i * 2 + 1] = static_cast<int16_t>(
            (out[i * 2 + 1] * (RECOVERY_RAMP_FRAMES - rem) + g_audio_recovery_anchor_r * rem) /
            RECOVERY_RAMP_FRAMES);
    }
    // Stored after the crossfade, so a recovery that starts during another one picks up from what
    // was really sent out.
    g_audio_last_output_l = out[(frames - 1) * 2];
    g_audio_last_output_r = out[(frames - 1) * 2 + 1];
    RtlApuUnlock();
}
