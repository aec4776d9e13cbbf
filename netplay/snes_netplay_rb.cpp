/*
 * Connects the rollback driver to the SNES runtime, so a match can save, restore and re-run ticks.
 * A start builds a snapshot ring and hands the driver a table of callbacks, through which it
 * publishes inputs, runs frames, takes digests and goes back to earlier ticks. The caller polls
 * for an admitted tick and reports a finished frame through thin wrappers. The API and the
 * callbacks share one static record, whose binding has to be filled in before a start. Ring and
 * scratch memory belong to one match, while the driver object outlives it.
 */
#include "netplay/snes_netplay_rb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/snes_state_digest.h"
#include "netplay/vnet/rbe_mono_ms.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_signal.h"
#include "runtime/common_cpu_info.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/snes.h"

namespace {

// Snapshots kept when no usable depth is configured; a configured depth has to lie within the two
// bounds below.
constexpr uint32_t DEFAULT_SNAP_DEPTH = 40;
constexpr uint32_t MIN_SNAP_DEPTH = 16;
constexpr uint32_t MAX_SNAP_DEPTH = 240;
constexpr size_t MODSET_BYTES = 2048;
// Bits 30 and 31, clear of the two 12-bit pad words that fill bits 0 to 23 of a frame's input
// word.
constexpr uint32_t BOTH_PADS_PRESENT = 0xC0000000u;

// Everything after the binding's pointers that a start or a failed start clears, except the two
// callbacks (which live in `binding`).
struct RuntimeFields {
    RbeSnapRing* ring;
    uint32_t depth;
    // Owned malloc block, grown to the snapshot bound when needed and reused between saves.
    uint8_t* scratch;
    size_t scratch_capacity;
    size_t last_size;  // of the last snapshot saved through the scratch buffer
    uint16_t staged_pad;
    bool staged;
    // 12-bit pad words of the latest publish. A tick runs from these, so its publish has to come
    // before its run.
    uint16_t published[8];
    uint8_t sync[2];
    bool sync_valid;
    // This and the flag below have room for one value each, taken when a resimulation begins and
    // used when it ends, so resimulations must not nest.
    uint32_t audio_cursor;
    uint8_t saved_speculative;
};

struct Binding {
    SnesNetplayRbBinding binding;
    VNetRbDriver* driver;
    RuntimeFields run;
};

Binding s_rb{};
SnesReplayFrameFn s_replay_frame = nullptr;
bool s_default = false;
bool s_quiesce_request = false;
bool s_return_to_lobby = false;
// Static storage, so the pointer given to the driver stays valid after the setter has returned.
char s_modset[MODSET_BYTES];

// Assigning a fresh struct also nulls the freed pointers and clears the published words. The
// binding and the driver are left alone, so a later start can use them again.
void free_runtime() {
    rbe_snap_ring_destroy(s_rb.run.ring);
    std::free(s_rb.run.scratch);
    s_rb.run = RuntimeFields{};
}

bool ensure_driver() {
    // A failed creation leaves the pointer null, so the next call tries again.
    if (!s_rb.driver) s_rb.driver = vnet_rb_driver_create();
    return s_rb.driver != nullptr;
}

// A whole decimal number in 16..240, else 40 (also for an empty value).
uint32_t snap_depth() {
    // The second variable is read only when the first is not set. A malformed value in the first
    // gives the default and does not fall through to the second.
    const char* name =
        platform_env_is_set("SNES_RB_SNAP_DEPTH") ? "SNES_RB_SNAP_DEPTH" : "VNET_RB_SNAP_DEPTH";
    const char* text = platform_env_get(name);
    if (!text || !*text) return DEFAULT_SNAP_DEPTH;
    uint32_t value = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return DEFAULT_SNAP_DEPTH;
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        // Testing after each digit keeps the value from overflowing on long input: it is at most
        // 240 before the next multiplication. "250" goes 2, 25, 250 and is refused here; "0060"
        // gives 60.
        if (value > MAX_SNAP_DEPTH) return DEFAULT_SNAP_DEPTH;
    }
    // A number that parses but is too small gives the default, not the minimum: "12" yields 40,
    // not 16.
    return value < MIN_SNAP_DEPTH ? DEFAULT_SNAP_DEPTH : value;
}

void clear_sample_sticks(VNetInputFrame* sample) {
    sample->stick_x = 0;
    sample->stick_y = 0;
}

}  // namespace

const RbeSnapSerializer g_snap_vt = {nullptr, rb_snap_serialize, rb_snap_deserialize};

// ---- serializer ----------------------------------------------------------------------------

int rb_snap_serialize(void*, uint32_t, void** data, uint64_t* size) {
    // A game's snapshots keep their size: the save goes straight into an allocation of the last
    // size, which saves copying a third of a megabyte per tick. A save of another size (or a
    // failed one) takes the scratch buffer of the full bound.
    if (const size_t expected = s_rb.run.last_size) {
        if (void* direct = std::malloc(expected)) {
            // Only an exact match is accepted, because the block was allocated for that size and
            // is handed over without a separate length check. On success the block becomes the
            // caller's.
            if (RtlRollbackSaveToMemory(direct, expected) == expected) {
                *data = direct;
                *size = expected;
                return 1;
            }
            std::free(direct);
        }
    }
    const size_t bound = RtlRollbackSnapshotBound();
    // Reached on the first save of a match, when no size is known yet, and whenever the direct
    // save did not fit.
    if (s_rb.run.scratch_capacity < bound) {
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(s_rb.run.scratch, bound));
        // A failed realloc leaves the old block allocated, so the stored pointer and capacity are
        // replaced only after this test.
        if (!grown) return 0;
        s_rb.run.scratch = grown;
        s_rb.run.scratch_capacity = bound;
    }
    const size_t written = RtlRollbackSaveToMemory(s_rb.run.scratch, s_rb.run.scratch_capacity);
    if (written == 0) return 0;
    // The scratch buffer stays here for the next save; the caller gets its own block, cut to the
    // bytes really written.
    void* copy = std::malloc(written);
    if (!copy) return 0;
    std::memcpy(copy, s_rb.run.scratch, written);
    // Lets the next save take the direct path. With a bound of 400,000 and 330,000 bytes written,
    // the next call allocates 330,000 and skips the copy.
    s_rb.run.last_size = written;
    *data = copy;
    *size = written;
    return 1;
}

int rb_snap_deserialize(void*, uint32_t, const void* data, uint64_t size) {
    return RtlRollbackLoadFromMemory(data, static_cast<size_t>(size)) ? 1 : 0;
}

// ---- host callbacks --------------------------------------------------------------------------

bool rb_host_snap_save(void*, uint32_t tick) {
    // The ring is null before a start and after a shutdown; saving, loading and looking up then
    // report failure.
    return s_rb.run.ring && rbe_snap_ring_save(s_rb.run.ring, tick, &g_snap_vt) != 0;
}

bool rb_host_snap_load(void*, uint32_t tick) {
    return s_rb.run.ring && rbe_snap_ring_load(s_rb.run.ring, tick, &g_snap_vt) != 0;
}

bool rb_host_snap_has(void*, uint32_t tick) {
    return s_rb.run.ring && rbe_snap_ring_has(s_rb.run.ring, tick) != 0;
}

bool rb_host_snap_oldest(void*, uint32_t* tick) {
    // An empty ring has no oldest tick, so it is reported as false and the output is left
    // untouched.
    if (!s_rb.run.ring || rbe_snap_ring_count(s_rb.run.ring) == 0) return false;
    if (tick) *tick = rbe_snap_ring_oldest_tick(s_rb.run.ring);
    return true;
}

void rb_host_snap_drop_after(void*, uint32_t tick) {
    rbe_snap_ring_drop_after(s_rb.run.ring, tick);
}

void rb_host_publish(void*, uint32_t tick, const VNetInputFrame* samples, int seat_count, int) {
    // The count is limited to the eight entries of the published array; a negative count copies
    // nothing.
    const int seats = seat_count < 0 ? 0 : seat_count > 8 ? 8 : seat_count;
    for (int seat = 0; samples && seat < seats; seat++) {
        // Seats beyond the count, or all of them when there are no samples, keep the word of an
        // earlier publish.
        s_rb.run.published[seat] = static_cast<uint16_t>(samples[seat].buttons & 0x0FFFu);
    }
    if (s_rb.binding.publish) s_rb.binding.publish(tick, s_rb.run.published, seat_count);
    // Runs after the pad words are published. The bytes stay valid once received, so they are
    // applied again on each publish until newer ones replace them.
    if (s_rb.run.sync_valid && s_rb.binding.apply_sync) s_rb.binding.apply_sync(s_rb.run.sync);
}

bool rb_host_run_tick(void*, uint32_t tick) {
    const int32_t* count = s_rb.binding.seat_count;
    uint32_t word = s_rb.run.published[0];
    // Seat 1 goes into bits 12 to 23, and a missing seat count is treated as more than one seat.
    // With seat 0 at 0x001 and seat 1 at 0x800 the final word is 0xC0800001.
    if (!count || *count > 1) word |= static_cast<uint32_t>(s_rb.run.published[1]) << 12;
    word |= BOTH_PADS_PRESENT;
    // An installed replay function takes the place of the plain frame call and also learns the
    // tick.
    if (s_replay_frame) {
        s_replay_frame(word, tick);
    } else {
        RtlRunFrame(word);
    }
    return true;
}

// Remembers the audio producer position and the speculative flag before old ticks are run again.
// Each begin needs its matching end, which puts both back.
void rb_host_resim_begin(void*) {
    s_rb.run.audio_cursor = RtlAudioProducerCursor();
    s_rb.run.saved_speculative = g_snes ? g_snes->speculative : 0;
    if (g_snes) g_snes->speculative = 1;
}

void rb_host_resim_end(void*) {
    // Moves the audio producer back to where it stood at the begin, so the replayed ticks do not
    // leave it further ahead.
    RtlAudioRewindProducer(s_rb.run.audio_cursor);
    if (g_snes) g_snes->speculative = s_rb.run.saved_speculative;
}

uint32_t rb_host_digest_master(void*) {
    return snes_state_digest(SNES_DIGEST_MASTER);
}

void rb_host_digest_parts(void*, uint32_t out[4]) {
    SnesStateDigestSet set;
    snes_state_digest_parts(&set);
    out[0] = set.master;
    out[1] = set.wram;
    out[2] = set.apu;
    out[3] = set.ppu;
}

void rb_host_decode(void*, int, const VNetInputRow* row, VNetInputFrame* sample) {
    if (!sample) return;
    uint16_t word = 0;
    // The pad word is little-endian in the first two payload bytes: 34 12 reads as 0x1234 and is
    // masked to 0x0234. A missing or shorter row counts as no buttons.
    if (row && row->payload_length >= 2) word = static_cast<uint16_t>(row->payload[0] | row->payload[1] << 8);
    sample->buttons = static_cast<uint16_t>(word & 0x0FFFu);
    clear_sample_sticks(sample);
}

void rb_host_sanitize(void*, int, VNetInputFrame* sample) {
    if (!sample) return;
    // 0xFFFF has to be caught before the mask, which would turn it into 0x0FFF, all twelve buttons
    // held. Other values just lose their top four bits, so 0xF123 becomes 0x0123.
    sample->buttons = sample->buttons == 0xFFFFu ? 0 : static_cast<uint16_t>(sample->buttons & 0x0FFFu);
    clear_sample_sticks(sample);
}

void rb_host_neutral(void*, int, VNetInputFrame* sample) {
    if (sample) sample->buttons = 0;
}

void rb_host_admit_sample(void*, int seat, uint32_t, const VNetInputRow* row) {
    // Sync bytes are taken from seat 0 alone. They follow the pad word as payload bytes 2 and 3,
    // hence the minimum length of four.
    if (seat != 0 || !row || row->payload_length < 4) return;
    s_rb.run.sync[0] = row->payload[2];
    s_rb.run.sync[1] = row->payload[3];
    s_rb.run.sync_valid = true;
}

// Only logs: the digests of the machine's parts, then timing values that help to tell apart two
// peers whose boot states differ.
void rb_host_boot_digest_noted(void*) {
    SnesStateDigestSet set;
    snes_state_digest_parts(&set);
    platform_diag(
        "snes_netplay",
        "snes_netplay: RB boot parts master=%08x cpu=%08x wram=%08x apu=%08x ppu=%08x dma=%08x cart=%08x\n",
        set.master, set.cpu, set.wram, set.apu, set.ppu, set.dma, set.cart);
    uint64_t phase = 0, charged = 0;
    snes_refresh_state_get(&phase, &charged);
    const Snes* m = g_snes;
    platform_diag(
        "snes_netplay",
        "snes_netplay: RB boot taken at frame=%llu apu_catchup=%.3f vpos=%u hpos=%u refresh_phase=%llu\n",
        static_cast<unsigned long long>(static_cast<uint32_t>(snes_frame_counter)),
        m ? m->timing.apu_catchup : 0.0, m ? m->timing.v_pos : 0u, m ? m->timing.h_pos : 0u,
        static_cast<unsigned long long>(phase));
}

void rb_host_return_to_lobby(void*) {
    // Only raises a flag; the caller collects it later, outside the driver's callback.
    s_return_to_lobby = true;
}

uint32_t rb_host_now_ms(void*) {
    // The low 32 bits wrap after about 49.7 days, so these times are to be compared by difference.
    return static_cast<uint32_t>(rbe_mono_ms());
}

// ---- API -------------------------------------------------------------------------------------

void snes_netplay_rb_set_default(int flag) {
    s_default = flag != 0;
}

int snes_netplay_rb_enabled(void) {
    return s_default ? 1 : 0;
}

void snes_netplay_rb_set_replay_frame(SnesReplayFrameFn step) {
    s_replay_frame = step;
}

void snes_netplay_rb_bind(const SnesNetplayRbBinding* binding) {
    s_rb.binding = binding ? *binding : SnesNetplayRbBinding{};
}

int snes_netplay_rb_start(void) {
    if (!ensure_driver()) {
        free_runtime();
        platform_diag("snes_netplay",
                      "snes_netplay: RB start refused — could not allocate the rollback driver\n");
        return 0;
    }
    // The driver is stopped before the ring is freed, because its callbacks reach into that ring.
    // A start that is refused further down has therefore already ended the previous match.
    vnet_rb_driver_shutdown(s_rb.driver);
    free_runtime();
    if (!s_rb.binding.session) {
        platform_diag("snes_netplay",
                      "snes_netplay: RB start with no session binding — call snes_netplay_rb_bind() before "
                      "snes_netplay_rb_start().\n");
        return 0;
    }
    // The same depth sizes the ring and is reported to the driver below; the two have to agree.
    s_rb.run.depth = snap_depth();
    s_rb.run.ring = rbe_snap_ring_create(s_rb.run.depth);
    if (!s_rb.run.ring) return 0;

    VNetRbDriverConfig config{};
    config.session = s_rb.binding.session;
    config.local_seat = s_rb.binding.local_seat;
    config.seat_count = s_rb.binding.seat_count;
    config.input_delay = s_rb.binding.input_delay;
    config.prediction = s_rb.binding.prediction;
    config.seat_mask = s_rb.binding.reserved;
    config.replay_shape = 0;
    // These names label entries 1 to 3 of the digest callback's output, whose entry 0 is the
    // master digest. Both orders have to change together.
    config.part_names[0] = "wram";
    config.part_names[1] = "apu";
    config.part_names[2] = "ppu";
    config.snap_depth = static_cast<int32_t>(s_rb.run.depth);
    config.log_tag = "snes_netplay";
    config.env_prefix = "SNES_RB";

    VNetRbHost host{};
    host.user = nullptr;
    host.snap_save = rb_host_snap_save;
    host.snap_load = rb_host_snap_load;
    host.snap_has = rb_host_snap_has;
    host.snap_oldest = rb_host_snap_oldest;
    host.snap_drop_after = rb_host_snap_drop_after;
    host.publish = rb_host_publish;
    host.run_tick = rb_host_run_tick;
    host.resim_begin = rb_host_resim_begin;
    host.resim_end = rb_host_resim_end;
    host.digest_master = rb_host_digest_master;
    host.digest_parts = rb_host_digest_parts;
    host.decode_sample = rb_host_decode;
    host.sanitize = rb_host_sanitize;
    host.neutral_row = rb_host_neutral;
    host.admit_sample = rb_host_admit_sample;
    host.boot_digest_noted = rb_host_boot_digest_noted;
    host.request_return_to_lobby = rb_host_return_to_lobby;
    host.log = nullptr;
    host.now_ms = rb_host_now_ms;

    // When the driver refuses, the new ring is released again, so a failed start leaves no runtime
    // behind.
    if (!vnet_rb_driver_start(s_rb.driver, &config, &host)) {
        free_runtime();
        return 0;
    }
    // A request or a signal left over from before this match does not end it.
    platform_user_signal_install();
    platform_user_signal_take();
    s_quiesce_request = false;
    s_return_to_lobby = false;
    return 1;
}

// Stops the driver before destroying the ring its callbacks use. The driver object, the binding
// and the last published words remain.
void snes_netplay_rb_shutdown(void) {
    vnet_rb_driver_shutdown(s_rb.driver);
    rbe_snap_ring_destroy(s_rb.run.ring);
    s_rb.run.ring = nullptr;
    s_rb.run.depth = 0;
    std::free(s_rb.run.scratch);
    s_rb.run.scratch = nullptr;
    s_rb.run.scratch_capacity = 0;
    s_rb.run.last_size = 0;
    s_rb.run.staged = false;
    s_rb.run.sync_valid = false;
}

void snes_netplay_rb_stage_local(uint16_t pad) {
    s_rb.run.staged_pad = static_cast<uint16_t>(pad & 0x0FFFu);
    s_rb.run.staged = true;
}

int snes_netplay_rb_poll_admit(void) {
    if (platform_user_signal_take()) s_quiesce_request = true;
    // The request flag stays set, so a signal that arrives before a driver exists is acted on
    // later. The state test keeps the drain from being requested again once it has begun.
    if (s_quiesce_request && s_rb.driver &&
        vnet_rb_driver_quiesce_state(s_rb.driver) == VNET_RB_QUIESCE_NONE) {
        platform_diag("snes_netplay", "snes_netplay: SIGUSR1 — draining rollback, then exiting\n");
        vnet_rb_driver_request_quiesce(s_rb.driver);
    }
    return vnet_rb_driver_poll_admit(s_rb.driver) == 1 ? 1 : 0;
}

void snes_netplay_rb_finish_frame(void) {
    vnet_rb_driver_finish_frame(s_rb.driver);
}

void snes_netplay_rb_set_modset(const char* text, SnesModSetFn check, SnesModSetAdoptFn adopt) {
    if (!ensure_driver()) return;
    const char* kept = nullptr;
    if (text) {
        std::snprintf(s_modset, sizeof s_modset, "%s", text);
        // A null text reaches the driver as null instead of the previously kept text.
        kept = s_modset;
    }
    vnet_rb_driver_set_modset(s_rb.driver, kept, check, adopt);
}

void snes_netplay_rb_set_identity(uint32_t build, uint32_t content) {
    // Creates the driver if needed, so the identity can be given before the first start.
    if (ensure_driver()) vnet_rb_driver_set_identity(s_rb.driver, build, content);
}

void snes_netplay_rb_set_hold(uint32_t tick) {
    vnet_rb_driver_set_hold(s_rb.driver, tick);
}

void snes_netplay_rb_clear_hold(void) {
    vnet_rb_driver_clear_hold(s_rb.driver);
}

int snes_netplay_rb_hold_settled(void) {
    return vnet_rb_driver_hold_settled(s_rb.driver);
}

bool snes_netplay_rb_draining(void) {
    return vnet_rb_driver_quiesce_state(s_rb.driver) == VNET_RB_QUIESCE_DRAINING;
}

bool snes_netplay_rb_quiesced(void) {
    const int state = vnet_rb_driver_quiesce_state(s_rb.driver);
    // A drain that timed out counts as finished too, so a caller waiting for the end does not wait
    // forever.
    return state == VNET_RB_QUIESCED || state == VNET_RB_QUIESCE_TIMED_OUT;
}

bool snes_netplay_rb_take_return_to_lobby(void) {
    const bool requested = s_return_to_lobby;
    s_return_to_lobby = false;
    return requested;
}

uint32_t snes_netplay_rb_sim_tick(void) {
    return vnet_rb_driver_sim_tick(s_rb.driver);
}
uint32_t snes_netplay_rb_episode_count(void) {
    return vnet_rb_driver_episode_count(s_rb.driver);
}
uint32_t snes_netplay_rb_invent_count(void) {
    return vnet_rb_driver_invent_count(s_rb.driver);
}
uint32_t snes_netplay_rb_promote_count(void) {
    return vnet_rb_driver_promote_count(s_rb.driver);
}
uint64_t snes_netplay_rb_resim_ticks(void) {
    return vnet_rb_driver_resim_ticks(s_rb.driver);
}
uint32_t snes_netplay_rb_desync_count(void) {
    return vnet_rb_driver_desync_count(s_rb.driver);
}
uint32_t snes_netplay_rb_rtt_estimate_ms(void) {
    return vnet_rb_driver_rtt_estimate_ms(s_rb.driver);
}
uint32_t snes_netplay_rb_confirmed_through(void) {
    return vnet_rb_driver_confirmed_through(s_rb.driver);
}
uint32_t snes_netplay_rb_confirmed_remaining(void) {
    return vnet_rb_driver_confirmed_remaining(s_rb.driver);
}
int snes_netplay_rb_episode_active(void) {
    return vnet_rb_driver_episode_active(s_rb.driver);
}
const char* snes_netplay_rb_stall_tag(void) {
    return vnet_rb_driver_stall_tag(s_rb.driver);
}
const char* snes_netplay_rb_refusal(void) {
    return vnet_rb_driver_refusal(s_rb.driver);
}
int snes_netplay_rb_last_fork(uint32_t* tick, const char** text) {
    return vnet_rb_driver_last_fork(s_rb.driver, tick, text);
}
int snes_netplay_rb_fork_digests(uint32_t* local, uint32_t* remote) {
    return vnet_rb_driver_fork_digests(s_rb.driver, local, remote);
}

VNetRbDriver* snes_netplay_rb_driver(void) {
    return s_rb.driver;
}
// The pointer is good only until the next start or shutdown, both of which destroy the ring.
RbeSnapRing* snes_netplay_rb_ring(void) {
    return s_rb.run.ring;
}
uint32_t snes_netplay_rb_snap_depth(void) {
    return s_rb.run.depth;
}
// Points into static storage, so it stays valid between matches, but its contents change with each
// publish and are zeroed by a start.
const uint16_t* snes_netplay_rb_published(void) {
    return s_rb.run.published;
}
