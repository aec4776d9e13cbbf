/*
 * Runs one peer's side of a rollback match between the network session, the tick scheduler and the
 * host's callbacks. Start checks the host, reads the settings, creates the rollback core and binds
 * the scheduler. After that the host alternates poll_admit, which handles the wire and the current
 * episode and then decides on a tick, with finish_frame, which digests the tick just run and moves
 * the simulation on. The scheduler and the core call back through small gate and hook functions
 * that receive the driver as their context. One process-wide pointer records which driver holds
 * the scheduler, so polling and finishing both claim it first.
 */
#include "netplay/vnet/vnet_rb_driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "netplay/vnet/vnet_rb_driver_internal.h"
#include "platform/platform_env.h"

namespace rb_driver {

namespace {

// Null while no driver holds it. The scheduler has pointers into this driver, so the driver must
// be unbound before it is freed.
VNetRbDriver* s_bound;  // the driver the process-wide scheduler is bound to

}  // namespace

// ---- logging ------------------------------------------------------------------------------

const char* log_tag(const VNetRbDriver* d) {
    return d->cfg.log_tag && *d->cfg.log_tag ? d->cfg.log_tag : "vnet_rb";
}

// The tag reaches platform_diag alone; a host log callback gets just the text, which is why rb_log
// also writes the tag into the line itself.
void emit(const VNetRbDriver* d, const char* tag, const char* text) {
    if (d->host.log)
        d->host.log(d->host.user, text);
    else
        platform_diag(tag, "%s", text);
}

void rb_log(const VNetRbDriver* d, const char* fmt, ...) {
    char buf[4096];
    int n = std::snprintf(buf, sizeof buf, "%s: ", log_tag(d));
    // If the prefix failed or filled the buffer by itself, the message is written over it from the
    // start, which also keeps the remaining size below from going negative. Text past 4096 bytes
    // is cut.
    if (n < 0 || n >= static_cast<int>(sizeof buf)) n = 0;
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf + n, sizeof buf - static_cast<size_t>(n), fmt, args);
    va_end(args);
    emit(d, log_tag(d), buf);
}

// No prefix is added, so callers write their own "rbe: " at the start of the text.
void rb_log_raw(const VNetRbDriver* d, const char* fmt, ...) {
    char buf[4096];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    emit(d, "rbe", buf);
}

// ---- settings -----------------------------------------------------------------------------

// The prefixed name when that variable exists (even empty), else the VNET_RB_ one.
void setting_name(const VNetRbDriver* d, const char* name, char* out, size_t cap) {
    const char* prefix = d->cfg.env_prefix;
    if (prefix && *prefix) {
        std::snprintf(out, cap, "%s_%s", prefix, name);
        // Existence decides, not content: a prefixed variable set to nothing still hides the
        // VNET_RB_ one, and the setting then takes its fallback.
        if (platform_env_is_set(out)) return;
    }
    std::snprintf(out, cap, "VNET_RB_%s", name);
}

// A whole base-10 integer (optional sign), saturating far outside any range.
bool whole_int(const char* text, int64_t* out) {
    if (!text || !*text) return false;
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (!*p) return false;
    int64_t v = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        // Digits stop being added once the value reaches 10^12, so the result stays below 10^13
        // and cannot overflow, while the remaining characters are still checked. "12x" is refused
        // whole, and a lone sign was refused above.
        if (v < 1000000000000LL) v = v * 10 + (*p - '0');
    }
    *out = negative ? -v : v;
    return true;
}

// A value out of range is replaced by the fallback, not clamped: PREDICTION=40 with a limit of 32
// gives the default. The fallback itself is returned without a range check.
int64_t int_setting(const VNetRbDriver* d, const char* name, int64_t lo, int64_t hi, int64_t fallback) {
    char var[96];
    setting_name(d, name, var, sizeof var);
    int64_t v;
    if (!whole_int(platform_env_get(var), &v) || v < lo || v > hi) return fallback;
    return v;
}

// The leading digits; anything else, a sign included, counts as 0.
uint32_t lenient_setting(const VNetRbDriver* d, const char* name) {
    char var[96];
    setting_name(d, name, var, sizeof var);
    const char* text = platform_env_get(var);
    uint64_t v = 0;
    // The test on v allows one more digit after it nears 32 bits, which 64 bits hold easily.
    // "12abc" gives 12 and "-3" gives 0.
    for (const char* p = text; p && *p >= '0' && *p <= '9'; p++)
        if (v < 0xFFFFFFFFull) v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Capped at the largest signed 32-bit value, since read_settings casts these numbers to int
    // when it logs them.
    return v > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<uint32_t>(v);
}

// Needs d->cfg in place, because the variable prefix, the input delay and the observer test come
// from it.
void read_settings(VNetRbDriver* d) {
    Settings& s = d->set;
    s = Settings{};
    int64_t p_default;
    // The prediction default comes from the configuration when that is at least 2; a smaller value
    // counts as not given.
    if (d->cfg.prediction && *d->cfg.prediction >= 2) {
        p_default = *d->cfg.prediction;
    } else if (!d->cfg.input_delay) {
        p_default = 6;
    } else {
        // Four ticks beyond the input delay, held within 6 to 16: a delay of 1 gives 5 and becomes
        // 6, a delay of 5 gives 9, and a delay of 14 gives 18 and becomes 16.
        p_default = delay_of(d) + 4;
        p_default = p_default < 6 ? 6 : p_default > 16 ? 16 : p_default;
    }
    s.prediction = static_cast<int32_t>(int_setting(d, "PREDICTION", 1, 32, p_default));
    s.snap_interval = static_cast<uint32_t>(int_setting(d, "SNAP_INTERVAL", 1, 16, 1));
    s.episode_timeout_ms = static_cast<uint32_t>(int_setting(d, "EPISODE_TIMEOUT_MS", 100, 30000, 2000));
    s.lockstep_ticks = static_cast<uint32_t>(int_setting(d, "LOCKSTEP_TICKS", 0, 600, 60));
    char var[96];
    setting_name(d, "LOCKSTEP", var, sizeof var);
    const char* lockstep = platform_env_get(var);
    // The first character decides: "1" and "yes" pin lockstep, while "0", "01" and an empty value
    // do not.
    if (lockstep && *lockstep && *lockstep != '0') {
        s.lockstep_pinned = true;
        std::snprintf(s.lockstep_reason, sizeof s.lockstep_reason, "%s", var);
    } else if (observing(d)) {
        // An observer is pinned whatever the variable says, and an explicit variable is named as
        // the reason before this one.
        s.lockstep_pinned = true;
        std::snprintf(s.lockstep_reason, sizeof s.lockstep_reason, "observer");
    }
    s.force_fork = lenient_setting(d, "FORCE_FORK");
    s.force_mispredict = lenient_setting(d, "FORCE_MISPREDICT");
    s.force_boot_fork = int_setting(d, "FORCE_BOOT_FORK", 0, 1, 0) == 1;
    s.force_mod_mismatch = int_setting(d, "FORCE_MOD_MISMATCH", 0, 1, 0) == 1;
    setting_name(d, "FORCE_MODSET", var, sizeof var);
    const char* modset = platform_env_get(var);
    // A text over the wire limit is ignored whole; a shortened one would be a different mod set.
    if (modset && *modset && std::strlen(modset) <= VNET_PROTO_MAX_MODSET) {
        s.force_modset_set = true;
        std::snprintf(s.force_modset, sizeof s.force_modset, "%s", modset);
    }
    setting_name(d, "ALLOW_BOOT_FORK", s.allow_boot_fork_name, sizeof s.allow_boot_fork_name);
    s.allow_boot_fork = int_setting(d, "ALLOW_BOOT_FORK", 0, 1, 0) == 1;
    setting_name(d, "ALLOW_MOD_MISMATCH", s.allow_mod_mismatch_name, sizeof s.allow_mod_mismatch_name);
    s.allow_mod_mismatch = int_setting(d, "ALLOW_MOD_MISMATCH", 0, 1, 0) == 1;
    s.tip_runway = static_cast<uint32_t>(int_setting(d, "TIP_RUNWAY", 0, 32, 12));

    if (s.force_fork > 0)
        rb_log_raw(d, "rbe: FORCE FORK every %d baseline exchange (validation only)",
                   static_cast<int>(s.force_fork));
    if (s.force_mispredict > 0)
        rb_log_raw(d, "rbe: FORCE MISPREDICT every %d remote row (validation only)",
                   static_cast<int>(s.force_mispredict));
    if (s.lockstep_pinned)
        rb_log_raw(d, "rbe: LOCKSTEP pinned on — remote input is never predicted (%s)", s.lockstep_reason);
}

// ---- owed corrections ---------------------------------------------------------------------

void owe(VNetRbDriver* d, uint32_t tick, int seat) {
    // One slot per tick, found by the remainder: a second seat owing the same tick replaces the
    // first, and a tick HISTORY later takes over the slot. A negative seat marks a free slot.
    Owed& o = d->owed[tick % HISTORY];
    o.tick = tick;
    o.seat = static_cast<int8_t>(seat);
}

void remember_digest(VNetRbDriver* d, uint32_t tick, uint32_t digest) {
    d->own[tick % HISTORY] = OwnDigest{tick, digest, true};
}

bool remembered_digest(const VNetRbDriver* d, uint32_t tick, uint32_t* digest) {
    const OwnDigest& o = d->own[tick % HISTORY];
    // The slot may by now belong to a tick a multiple of HISTORY away, so the stored tick has to
    // match as well.
    if (!o.have || o.tick != tick) return false;
    *digest = o.digest;
    return true;
}

// The oldest open correction among the last 128 ticks before `sim`.
bool oldest_owed(const VNetRbDriver* d, Owed* out) {
    bool found = false;
    for (const Owed& o : d->owed) {
        // The comparison with sim comes before the subtraction, which is unsigned and would wrap
        // for a tick ahead of sim.
        if (o.seat < 0 || o.tick >= d->sim || d->sim - o.tick > HISTORY) continue;
        if (!found || o.tick < out->tick) *out = o;
        found = true;
    }
    return found;
}

// ---- scheduler gates ----------------------------------------------------------------------

VNetRbDriver* drv(void* ctx) {
    return static_cast<VNetRbDriver*>(ctx);
}

uint32_t gate_now(void* ctx) {
    return now_ms(drv(ctx));
}
uint32_t gate_rtt(void* ctx) {
    return drv(ctx)->rtt_ms;
}
bool gate_episode(void* ctx) {
    // Admission is held for an episode while it seals and replays; a verifying one lets play go on.
    const uint32_t stage = drv(ctx)->stage;
    return stage == STAGE_SEALING || stage == STAGE_REPLAYING;
}
bool gate_tip_holding(void* ctx) {
    return drv(ctx)->stage == STAGE_TIPHOLD;
}
// True while remote input must be waited for instead of predicted: during a host hold, under
// pinned lockstep, or until the tick where a desync cooldown ends. A hold counts from the moment
// it is set, even before its tick is reached.
bool gate_no_invent(void* ctx) {
    const VNetRbDriver* d = drv(ctx);
    return d->hold || d->set.lockstep_pinned || d->sim < d->lockstep_until;
}
// Tests the same three conditions as gate_no_invent in the same order, so a change to one needs
// the same change in the other, or a wait would be reported with an empty or wrong tag.
const char* gate_no_invent_tag(void* ctx) {
    const VNetRbDriver* d = drv(ctx);
    if (d->hold) return "session_hold";
    if (d->set.lockstep_pinned) return "lockstep_pinned";
    if (d->sim < d->lockstep_until) return "desync_cooldown";
    return "";
}
bool gate_pre_admit(void* ctx, uint32_t sim, uint32_t, const char** tag) {
    return rb_gate_pre_admit_hold(drv(ctx), sim, tag);
}
uint32_t gate_episodes(void* ctx) {
    return drv(ctx)->episodes;
}
uint64_t gate_replays(void* ctx) {
    return drv(ctx)->resim_ticks;
}

// The scheduler is released only if this driver is the one bound; otherwise the binding belongs to
// another driver and stays. The saved copy is this driver's own and goes in both cases.
void unbind_scheduler(VNetRbDriver* d) {
    if (s_bound == d) {
        vnet_sched_bind(nullptr);
        s_bound = nullptr;
    }
    d->bound = 0;
    vnet_sched_saved_destroy(d->sched_aside);
    d->sched_aside = nullptr;
}

// The scheduler's binding and pacing state of the driver that holds it go aside for it.
void set_scheduler_aside(VNetRbDriver* holder) {
    // The saved state is created once and reused on later swaps. s_bound still names the holder on
    // return, so the caller must put the new driver there.
    if (!holder->sched_aside) holder->sched_aside = vnet_sched_saved_create();
    vnet_sched_save(holder->sched_aside);
    holder->bound = 0;
}

// Two drivers of one process (both peers of a match in a test) each run on their own scheduler:
// the one another driver's start or poll set aside comes back before this one polls.
void claim_scheduler(VNetRbDriver* d) {
    // Nothing to do for a driver that already holds the scheduler or has no saved state to bring
    // back.
    if (!d->started || s_bound == d || !d->sched_aside) return;
    // The current holder's state has to be saved before the restore overwrites it. No driver may
    // be bound here, for example after the holder was destroyed.
    if (s_bound) set_scheduler_aside(s_bound);
    vnet_sched_restore(d->sched_aside);
    s_bound = d;
    d->bound = 1;
}

// ---- core hooks ---------------------------------------------------------------------------

int core_save(void* user, uint32_t tick) {
    VNetRbDriver* d = drv(user);
    return d->host.snap_save(d->host.user, tick) ? 1 : 0;
}
int core_load(void* user, uint32_t tick) {
    VNetRbDriver* d = drv(user);
    return d->host.snap_load(d->host.user, tick) ? 1 : 0;
}
// The core keeps this hook for its owner and never calls it: the driver runs its replays itself.
int core_advance(void* user, uint32_t tick) {
    VNetRbDriver* d = drv(user);
    return rb_advance_sim(d, tick) && d->host.run_tick && d->host.run_tick(d->host.user, tick) ? 1 : 0;
}
// Part 0 is the digest of the whole state. Parts 1 to 3 come from the host's array at the same
// index, whose entry 0 is not used here, and higher numbers give 0.
uint32_t core_digest(void* user, uint32_t part) {
    VNetRbDriver* d = drv(user);
    if (part == 0) return d->host.digest_master(d->host.user);
    if (part > 3) return 0;
    uint32_t parts[4] = {};
    d->host.digest_parts(d->host.user, parts);
    return parts[part];
}
int core_confirm_through(void* user, uint32_t tick) {
    return rb_vt_hash_confirm_through(drv(user), tick);
}
int core_get_input_row(void* user, int seat, uint32_t tick, VNetInputFrame* out) {
    return rb_vt_get_input_row(drv(user), seat, tick, out);
}

void sanitize(VNetRbDriver* d, int seat, VNetInputFrame* frame) {
    if (d->host.sanitize) d->host.sanitize(d->host.user, seat, frame);
}

// A session row decoded into a real frame of `tick`.
void decode_real(VNetRbDriver* d, int seat, uint32_t tick, const VNetInputRow& row, VNetInputFrame* out) {
    *out = VNetInputFrame{};
    // The host fills the frame first and the tick and flags are set after it, so the result is
    // marked real whatever the callback left in those fields.
    d->host.decode_sample(d->host.user, seat, &row, out);
    out->tick = tick;
    out->valid = 1;
    out->invented = 0;
}

// ---- wire ---------------------------------------------------------------------------------

uint8_t seat_byte(int32_t seat) {
    // An observer or unset seat below zero goes out as 0, because the wire field is unsigned.
    return seat < 0 ? 0 : static_cast<uint8_t>(seat);
}

void send_nack(VNetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t frontier,
               uint8_t seat) {
    vnet_session_send_rb_sync(session_of(d), epoch, mismatch, load, frontier, seat, KIND_NACK, 0);
    // The count runs on and its remainder picks the slot, so once NACK_MEMORY refusals are stored
    // the oldest is replaced.
    d->nacks[d->nack_count % NACK_MEMORY] = NackMemo{epoch, mismatch, load, frontier, seat};
    d->nack_count++;
}

bool begin_seen(const VNetRbDriver* d, uint32_t epoch) {
    // Just the filled entries are searched: unused ones are zero from the driver's memset and
    // would match epoch 0.
    for (int i = 0; i < d->begin_seen_count; i++)
        if (d->begin_seen[i] == epoch) return true;
    return false;
}

void remember_begin(VNetRbDriver* d, uint32_t epoch) {
    d->begin_seen[d->begin_seen_next] = epoch;
    d->begin_seen_next = (d->begin_seen_next + 1) % BEGIN_MEMORY;
    if (d->begin_seen_count < BEGIN_MEMORY) d->begin_seen_count++;
}

// Messages for an epoch whose BEGIN has not come yet are kept when another seat opened it and it
// is the deferred follow's or newer than that seat's newest BEGIN.
bool early_epoch(const VNetRbDriver* d, uint32_t epoch) {
    // The low three bits of an epoch are the seat that opened it and the rest is that seat's
    // counter. Epoch 42 is 5 * 8 + 2, so seat 2 and counter 5; it is early if seat 2's newest
    // known counter is 4, but not if it is 5.
    const int initiator = static_cast<int>(epoch & 7u);
    // A peer knows the epochs it opened itself, so one bearing its own seat cannot be early. An
    // observer skips this test.
    if (initiator == local_seat(d) && !observing(d)) return false;
    if (d->deferred.pending && d->deferred.epoch == epoch) return true;
    return !(d->newest_have >> initiator & 1u) || (epoch >> 3) > d->newest_counter[initiator];
}

bool episode_open(const VNetRbDriver* d) {
    return d->stage != STAGE_IDLE;
}

bool draining(const VNetRbDriver* d) {
    return d->quiesce.state == VNET_RB_QUIESCE_DRAINING;
}

// The promise a quiesce makes, to open no new episode, holds from the request to the end of the
// match: past draining too, once quiesced or timed out.
bool quiescing(const VNetRbDriver* d) {
    return d->quiesce.state != VNET_RB_QUIESCE_NONE;
}

// Also restarts the clock from which the age of the stage is measured.
void set_stage(VNetRbDriver* d, uint32_t stage) {
    d->stage = stage;
    d->stage_ms = now_ms(d);
}

uint32_t resend_interval(const VNetRbDriver* d) {
    // One round trip, but at least 50 ms: an estimate of 120 gives 120, while 20, or 0 before
    // there is an estimate, gives 50.
    return d->rtt_ms > 50 ? d->rtt_ms : 50;
}

// ---- refusal ------------------------------------------------------------------------------

void set_refusal(VNetRbDriver* d, const char* reason) {
    // The text doubles as the refused flag, which the refuse functions and the refusal getter test
    // by its first character, so a reason must not be empty.
    std::snprintf(d->refusal, sizeof d->refusal, "%s", reason);
    d->stall_tag = "refused";
    rb_log(d,
           "RB match refused (%s) at sim=%u — no further tick is admitted; asking the host to return to the "
           "lobby",
           reason, d->sim);
}

void refuse(VNetRbDriver* d, const char* reason) {
    // The first refusal wins: later ones neither change the reason nor ask the host again.
    if (d->refusal[0]) return;
    set_refusal(d, reason);
    d->host.request_return_to_lobby(d->host.user);
}

// The peers' states differ. Each peer must end saying so, not find this one gone: they are told
// (a peer that hears it refuses the same way), and the host is asked to leave a little later, so
// that the word is not overtaken by our goodbye on a reordering link.
void refuse_diverged(VNetRbDriver* d, const char* reason, uint32_t tick) {
    if (d->refusal[0]) return;
    set_refusal(d, reason);
    // Sent several times because a datagram can be lost. The epoch is 0, as the message belongs to
    // no episode, and the tick travels in the first word.
    for (uint32_t i = 0; i < DIVERGED_COPIES; i++)
        vnet_session_send_rb_sync(session_of(d), 0, tick, 0, 0, seat_byte(local_seat(d)), KIND_DIVERGED, 0);
    rb_log(d, "RB told every peer that the states diverged at tick=%u", tick);
    d->leave_pending = true;
    d->leave_ms = now_ms(d) + LEAVE_LINGER_MS;
}

// The host's leave after a refusal for diverged states: once the linger is over, or at once when a
// peer has said goodbye (it is leaving, and the host would otherwise name its going instead).
void leave_when_told(VNetRbDriver* d, VNetSession* s) {
    if (!d->leave_pending) return;
    // The signed difference keeps the deadline right when the millisecond clock wraps: with
    // leave_ms at 0xFFFFFFF0 and now at 5 it is 21, so the linger is over.
    if (static_cast<int32_t>(now_ms(d) - d->leave_ms) < 0 && !vnet_session_peer_disconnected(s, 0)) return;
    // Cleared before the callback, so that the request is made once even if the host polls again
    // from inside it.
    d->leave_pending = false;
    d->host.request_return_to_lobby(d->host.user);
}

}  // namespace rb_driver

using namespace rb_driver;

// ---- interface ------------------------------------------------------------------------------

VNetRbDriver* vnet_rb_driver_create(void) {
    auto* d = new (std::nothrow) VNetRbDriver;
    if (!d) return nullptr;
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    // Seat 0 is a real seat, so the zeroed slots would otherwise read as corrections owed by it at
    // tick 0.
    for (Owed& o : d->owed) o.seat = -1;
    return d;
}

// The scheduler is unbound before the delete because its binding holds the driver as context and
// points at its fields.
void vnet_rb_driver_destroy(VNetRbDriver* d) {
    if (!d) return;
    clear_run(d);
    unbind_scheduler(d);
    delete d;
}

// Returns 1 once the driver is ready to poll and 0 when the start is refused, with started still 0
// so that polling does nothing. It may be called again on a used driver: the earlier run is
// cleared first.
int vnet_rb_driver_start(VNetRbDriver* d, const VNetRbDriverConfig* config, const VNetRbHost* host) {
    if (!d) return 0;
    clear_run(d);
    // The identity and mod set may be handed over before the start, so they are carried across the
    // memset. The other gate fields begin again from zero.
    const Gates kept = d->gates;
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    for (Owed& o : d->owed) o.seat = -1;
    d->ep.seat = -1;
    d->gates.build_id = kept.build_id;
    d->gates.content_id = kept.content_id;
    d->gates.modset = kept.modset;
    d->gates.check = kept.check;
    d->gates.adopt = kept.adopt;
    if (!config || !host) {
        // The host's log callback is not installed yet, so this goes straight to the platform.
        // With both missing, the host is the one named.
        platform_diag("vnet_rb", "vnet_rb: driver start with no %s — refused", !host ? "host" : "config");
        return 0;
    }
    d->cfg = *config;
    d->host = *host;
    // Callbacks the driver calls without a null test. run_tick is needed just for replay shape 0,
    // and log and sanitize are left out because they are tested where they are used.
    struct Slot {
        const char* name;
        bool present;
    } required[] = {
        {"snap_save", host->snap_save != nullptr},
        {"snap_load", host->snap_load != nullptr},
        {"snap_has", host->snap_has != nullptr},
        {"snap_oldest", host->snap_oldest != nullptr},
        {"snap_drop_after", host->snap_drop_after != nullptr},
        {"publish", host->publish != nullptr},
        {"run_tick (required by VNET_RB_REPLAY_INLINE)",
         config->replay_shape != 0 || host->run_tick != nullptr},
        {"resim_begin", host->resim_begin != nullptr},
        {"resim_end", host->resim_end != nullptr},
        {"digest_master", host->digest_master != nullptr},
        {"digest_parts", host->digest_parts != nullptr},
        {"decode_sample", host->decode_sample != nullptr},
        {"neutral_row", host->neutral_row != nullptr},
        {"request_return_to_lobby", host->request_return_to_lobby != nullptr},
        {"now_ms", host->now_ms != nullptr},
    };
    for (const Slot& slot : required) {
        if (slot.present) continue;
        rb_log(d,
               "RB start refused — host callback %s is missing. A driver with a hole in its host would run a "
               "rollback "
               "path that cannot work, with no error.",
               slot.name);
        // Emptied after the message, which still needs the host's log callback.
        d->host = VNetRbHost{};
        return 0;
    }
    if (!config->session) {
        rb_log(d,
               "RB start with no session binding — cfg.session is NULL, so there is no wire to run an "
               "episode over.");
        return 0;
    }
    // Comes after cfg and host are copied, since it reads the one and logs through the other.
    read_settings(d);
    d->prediction = d->set.prediction;

    VNetRbConfig core{};
    core.local_seat = static_cast<uint32_t>(local_seat(d));
    core.input_delay = static_cast<uint32_t>(delay_of(d));
    core.window = 0;
    core.seat_count = static_cast<uint32_t>(seat_count(d));
    core.tip_runway = d->set.tip_runway;
    core.tip_seal_slack = 0;
    // The runway, but at least 16: a runway of 12 gives 16 and one of 20 gives 20.
    core.light_tip_max_depth = d->set.tip_runway > 16 ? d->set.tip_runway : 16;
    core.seat_mask = d->cfg.seat_mask;
    VNetRbHooks hooks{};
    // The hooks get the driver back as their user pointer, so it must outlive the core.
    hooks.user = d;
    hooks.save_snapshot = core_save;
    hooks.load_snapshot = core_load;
    hooks.advance = core_advance;
    hooks.state_digest = core_digest;
    hooks.hash_confirm_through = core_confirm_through;
    hooks.get_input_row = core_get_input_row;
    d->core = vnet_rb_create(&core, &hooks);
    if (!d->core) {
        rb_log(d, "RB start refused — rollback session rejected slot=%u slots=%u", core.local_seat,
               core.seat_count);
        return 0;
    }

    const int n = seat_count(d);
    vnet_ih_reset(&d->history, n);
    for (VNetHashConfirm& hc : d->hc) vnet_hc_reset(&hc);
    for (int seat = 0; seat < n; seat++) {
        VNetInputFrame f{};
        // The neutral row becomes the seat's neutral input and also its tick 0 row. Marked valid
        // and not invented, it leaves tick 0 with nothing to correct and does not hold up
        // vnet_rb_driver_hold_settled.
        d->host.neutral_row(d->host.user, seat, &f);
        f.tick = 0;
        f.valid = 1;
        f.invented = 0;
        vnet_ih_set_neutral(&d->history, seat, &f);
        vnet_ih_put(&d->history, seat, &f);
    }

    // Another driver's pacing state must be put aside before vnet_sched_bind replaces it;
    // claim_scheduler brings it back at that driver's next poll.
    if (s_bound && s_bound != d) set_scheduler_aside(s_bound);
    d->bound = 1;
    // Several fields are pointers into the driver or its configuration, so the scheduler reads
    // their current values and the driver may not move while bound. One gate serves both no_invent
    // and desync_hold.
    VNetSchedBinding b{};
    b.session = d->cfg.session;
    b.input_delay = d->cfg.input_delay;
    b.prediction = &d->prediction;
    b.local_seat = d->cfg.local_seat;
    b.delay_floor_high = d->cfg.delay_floor_high;
    b.bound = &d->bound;
    b.ctx = d;
    b.now_ms = gate_now;
    b.rtt_ms = gate_rtt;
    b.episode_active = gate_episode;
    b.tip_holding = gate_tip_holding;
    b.no_invent = gate_no_invent;
    b.no_invent_tag = gate_no_invent_tag;
    b.desync_hold = gate_no_invent;
    b.pre_admit_hold = gate_pre_admit;
    b.episode_count = gate_episodes;
    b.replay_ticks = gate_replays;
    vnet_sched_bind(&b);
    s_bound = d;

    const uint32_t remote = remote_mask(d);
    // A single peer slot makes sense with exactly one remote seat: mask 0b10 gives seat 1, while
    // two remote seats or none give -1.
    vnet_session_set_rb_peer_slot(session_of(d), popcount(remote) == 1 ? seat_of_bit(remote) : -1);

    d->stage = STAGE_IDLE;
    d->started = 1;
    d->sim = 0;
    d->stall_tag = nullptr;
    // A negative depth counts as 0. The logged reach is depth times interval: 32 snapshots taken
    // every 2 ticks reach back 64 ticks.
    const uint32_t depth = d->cfg.snap_depth > 0 ? static_cast<uint32_t>(d->cfg.snap_depth) : 0;
    rb_log(d,
           "ROLLBACK start slot=%d slots=%d D=%d P=%d snap_interval=%u snap_depth=%u (reach %u ticks) "
           "tip_runway=%u",
           local_seat(d), n, delay_of(d), d->prediction, d->set.snap_interval, depth,
           depth * d->set.snap_interval, d->set.tip_runway);
    if (d->cfg.replay_shape == 1)
        rb_log(d, "RB replay shape: incremental (one replayed tick per host iteration)");
    return 1;
}

// The driver stays allocated and can be started again. With started at 0, poll_admit and
// finish_frame return at once.
void vnet_rb_driver_shutdown(VNetRbDriver* d) {
    if (!d) return;
    clear_run(d);
    d->stage = STAGE_IDLE;
    d->started = 0;
    d->sim = 0;
    d->admitted_kind = 0;
    d->episodes = 0;
    d->desyncs = 0;
    d->resim_ticks = 0;
    d->fork = 0;
    d->stall_tag = nullptr;
}

int vnet_rb_driver_poll_admit(VNetRbDriver* d) {
    if (!d || !d->started) return 0;
    claim_scheduler(d);
    VNetSession* s = session_of(d);
    if (!s) return 0;
    // Done before the running test below, so that a delayed leave still happens after the session
    // has stopped.
    leave_when_told(d, s);
    // A replay under way goes on before the wire is read and whatever the session's state, so no
    // new message changes an episode between its replayed ticks.
    if (d->stage == STAGE_REPLAYING) return rb_replay_step(d);
    if (!vnet_session_is_running(s)) {
        // A quiesce being drained still reads the wire after the session stops, and its pump is
        // told that no peer is connected.
        if (draining(d)) {
            drain_wire(d, s);
            rb_quiesce_pump(d, false);
        }
        return stall(d, "session_not_running");
    }
    // Incoming messages are taken first, because the steps below act on what they brought.
    // Admission comes last, once an episode had its chance to open or advance.
    drain_wire(d, s);
    commit_requests(d, s);
    deferred_follow(d);
    modset_gate(d, s);
    rb_send_identity(d);
    // While a retry is owed, no scan for late input runs that could open another episode ahead of
    // it.
    if (!retry_owed(d)) late_input_scan(d, s);
    stage_step(d);
    if (draining(d)) rb_quiesce_pump(d, peer_connected(d, s));
    chain_fork_check(d);
    // The steps above may have started a replay; its first step is then taken in this same poll,
    // in place of a new live tick.
    if (d->stage == STAGE_REPLAYING) return rb_replay_step(d);
    return admit(d, s);
}

void vnet_rb_driver_finish_frame(VNetRbDriver* d) {
    if (!d || !d->started) return;
    claim_scheduler(d);
    // Kind 2 is a replayed tick. Its digest goes to the episode, and neither sim nor the per-frame
    // commit is touched.
    if (d->admitted_kind == 2 && d->stage == STAGE_REPLAYING) {
        record_replay_digest(d, d->ep.cursor);
        d->admitted_kind = 0;
        // The target is included: a span of 10..12 replays 10, 11 and 12, and finishes when the
        // cursor becomes 13. The replay is closed before verification begins.
        if (++d->ep.cursor > d->ep.target) {
            rb_replay_finish(d);
            rb_enter_verify(d);
        }
        return;
    }
    // A frame finished inside an inline replay is not a live tick, so it must not send a commit or
    // advance sim.
    if (d->in_replay) return;
    VNetSession* s = session_of(d);
    uint32_t digest = d->host.digest_master(d->host.user);
    if (d->sim == 0 && d->set.force_boot_fork) {
        // Changed before it is recorded or sent, so this peer's own trackers and the wire carry
        // the same altered digest, and the mismatch shows up between the peers.
        digest ^= BOOT_FORK_MASK;
        rb_log_raw(d, "rbe: forced boot fork — publishing %08x for tick 0", digest);
    }
    for (VNetHashConfirm& hc : d->hc) vnet_hc_note_local(&hc, d->sim, digest);
    remember_digest(d, d->sim, digest);
    vnet_session_send_rb_frame_commit(s, d->sim, digest);
    // The digest above belongs to the tick just run, so sim moves on only after it is stored and
    // sent. From here sim is the next tick to run.
    d->sim++;
    vnet_session_set_sim_tick(s, d->sim);
    d->admitted_kind = 0;
    // Keeps the unsigned subtraction below from wrapping. At sim = OWED_AGE + 1, corrections for
    // ticks 0 and 1 are given up and tick 2 is still open.
    if (d->sim >= OWED_AGE + 1) {
        for (Owed& o : d->owed) {
            if (o.seat < 0 || o.tick > d->sim - OWED_AGE) continue;
            rb_log(d,
                   "RB correction LOST tick=%u slot=%d — it aged out of the input history before any episode "
                   "could replay it. This peer ran that tick on input its owner never sent; unless the guest "
                   "ignored that input, the peers now differ.",
                   o.tick, o.seat);
            o.seat = -1;
        }
    }
    // Zero means no cooldown. The test is the reverse of the one in gate_no_invent, so the message
    // appears when that gate lets go.
    if (d->lockstep_until && d->sim >= d->lockstep_until) {
        rb_log(d, "RB lockstep released at %u — predicting again", d->sim);
        d->lockstep_until = 0;
    }
    rb_send_identity(d);
    const uint32_t remote = remote_mask(d);
    bool any = false;
    uint32_t lowest = 0;
    for (int seat = 0; seat < SEATS; seat++) {
        if (!(remote >> seat & 1u)) continue;
        // Healed before it is read, so that the value taken next already counts what the healing
        // resolved.
        vnet_hc_heal_stale_gap(&d->hc[seat]);
        const uint32_t c = vnet_hc_resolved_through(&d->hc[seat]);
        // The frontier follows the slowest peer: seats resolved through 40 and 37 give 37. Without
        // a remote seat there is no lowest value, and the frontier is left alone.
        if (!any || c < lowest) lowest = c;
        any = true;
    }
    chain_fork_check(d);
    if (any) raise_frontier(d, lowest);
}

// Can be called before the start, which carries these values over.
void vnet_rb_driver_set_identity(VNetRbDriver* d, uint32_t build_id, uint32_t content_id) {
    if (!d) return;
    d->gates.build_id = build_id;
    d->gates.content_id = content_id;
}

void vnet_rb_driver_set_modset(VNetRbDriver* d, const char* text, VNetRbModsetCheck check,
                               VNetRbModsetAdopt adopt) {
    if (!d) return;
    d->gates.modset = text;
    d->gates.check = check;
    d->gates.adopt = adopt;
}

void vnet_rb_driver_request_quiesce(VNetRbDriver* d) {
    if (d) quiesce_begin(d, "host request");
}

int vnet_rb_driver_quiesce_state(const VNetRbDriver* d) {
    return d ? d->quiesce.state : 0;
}

void vnet_rb_driver_counters(const VNetRbDriver* d, VNetRbDriverCounters* out) {
    if (!out) return;
    *out = VNetRbDriverCounters{};
    if (!d) return;
    *out = d->counters;
    // Counted at the moment of the call; the other counters are copied as they stand. A null
    // driver gives all zeros.
    out->owed = owed_count(d);
}

void vnet_rb_driver_set_hold(VNetRbDriver* d, uint32_t tick) {
    if (!d) return;
    // A flag of its own marks the hold, so tick 0 is a valid hold tick. Prediction stops at once,
    // not when the tick is reached.
    d->hold = 1;
    d->hold_tick = tick;
    d->hold_reached_logged = 0;
    rb_log(d, "RB hold set at %u (sim %u)", tick, d->sim);
}

void vnet_rb_driver_clear_hold(VNetRbDriver* d) {
    if (!d) return;
    d->hold = 0;
    rb_log(d, "RB hold released at %u", d->sim);
}

// Settled means that sim has reached the hold tick, no episode is open and no remote row still in
// reach is a prediction.
int vnet_rb_driver_hold_settled(const VNetRbDriver* d) {
    if (!d || !d->started || !d->hold || d->sim < d->hold_tick || d->stage != STAGE_IDLE) return 0;
    const uint32_t remote = remote_mask(d);
    // The history goes back HISTORY ticks, so older ones are not looked at. The condition stops
    // the subtraction from wrapping early in the match.
    const uint32_t from = d->sim > HISTORY ? d->sim - HISTORY : 0;
    for (int seat = 0; seat < SEATS; seat++) {
        if (!(remote >> seat & 1u)) continue;
        for (uint32_t t = from; t < d->sim; t++) {
            VNetInputFrame f;
            // A tick with no stored row does not count against settling; a row still marked
            // invented does.
            if (vnet_ih_get(&d->history, seat, t, &f) && f.invented) return 0;
        }
    }
    return 1;
}

uint32_t vnet_rb_driver_sim_tick(const VNetRbDriver* d) {
    return d ? d->sim : 0;
}
uint32_t vnet_rb_driver_episode_count(const VNetRbDriver* d) {
    return d ? d->episodes : 0;
}
uint32_t vnet_rb_driver_invent_count(const VNetRbDriver* d) {
    return d ? d->history.invented_count : 0;
}
uint32_t vnet_rb_driver_promote_count(const VNetRbDriver* d) {
    return d ? d->history.promoted_count : 0;
}
uint64_t vnet_rb_driver_resim_ticks(const VNetRbDriver* d) {
    return d ? d->resim_ticks : 0;
}
uint32_t vnet_rb_driver_desync_count(const VNetRbDriver* d) {
    return d ? d->desyncs : 0;
}
uint32_t vnet_rb_driver_rtt_estimate_ms(const VNetRbDriver* d) {
    return d ? d->rtt_ms : 0;
}
uint32_t vnet_rb_driver_confirmed_through(const VNetRbDriver* d) {
    return d && d->core ? vnet_rb_resolved_through(d->core) : 0;
}
uint32_t vnet_rb_driver_confirmed_remaining(const VNetRbDriver* d) {
    const uint32_t c = vnet_rb_driver_confirmed_through(d);
    // The distance from the confirmed tick to sim, which has not run yet: confirmed 97 with sim
    // 100 gives 3. It is 0 if the confirmed tick is not behind sim.
    return d && d->sim > c ? d->sim - c : 0;
}
int vnet_rb_driver_episode_active(const VNetRbDriver* d) {
    return d && d->stage != STAGE_IDLE ? 1 : 0;
}
int vnet_rb_driver_in_resim(const VNetRbDriver* d) {
    return d && d->in_replay ? 1 : 0;
}
const char* vnet_rb_driver_stall_tag(const VNetRbDriver* d) {
    return d ? d->stall_tag : nullptr;
}
const char* vnet_rb_driver_refusal(const VNetRbDriver* d) {
    return d && d->refusal[0] ? d->refusal : nullptr;
}

// Returns 0 and leaves the outputs untouched when no fork was recorded. Either pointer may be
// null, and an unnamed partition is reported as "?".
int vnet_rb_driver_last_fork(const VNetRbDriver* d, uint32_t* tick, const char** partition) {
    if (!d || !d->fork) return 0;
    if (tick) *tick = d->fork_tick;
    if (partition) *partition = d->fork_partition[0] ? d->fork_partition : "?";
    return 1;
}

int vnet_rb_driver_fork_digests(const VNetRbDriver* d, uint32_t* local, uint32_t* peer) {
    if (!d || !d->fork) return 0;
    if (local) *local = d->fork_local;
    if (peer) *peer = d->fork_peer;
    return 1;
}

void vnet_rb_driver_debug_state(const VNetRbDriver* d, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    if (!d) {
        std::snprintf(buffer, size, "no driver");
        return;
    }
    const uint32_t remote = remote_mask(d);
    // The stage age is given as 0 before a start, when there may be no host clock to call.
    int n = std::snprintf(
        buffer, size,
        "stage=%s epoch=%u span=%u..%u sim=%u age_ms=%u seal=%d answered=%x posts=%x commits=%x "
        "expect=%x deferred=%d",
        stage_name(d->stage), d->ep.epoch, d->ep.load, d->ep.target, d->sim,
        d->started ? now_ms(d) - d->stage_ms : 0, vnet_rb_all_peer_seal_rows_complete(d->core),
        d->ep.answered, d->ep.post_mask, d->ep.committed, remote, d->deferred.pending ? 1 : 0);
    // snprintf returns the length it wanted to write, so n can pass size once the text is cut; the
    // loop then ends before size - n would wrap.
    for (int seat = 0; seat < SEATS && n > 0 && static_cast<size_t>(n) < size; seat++) {
        if (!(remote >> seat & 1u)) continue;
        const VNetHashConfirm& hc = d->hc[seat];
        // The tick the seat's tracker needs next, or 0 if nothing is confirmed. The two digits
        // printed after the colon are the lookups of the local and the peer digest for it, which
        // shows whose is missing.
        const uint32_t next = hc.confirmed_valid ? vnet_hc_resolved_through(&hc) + 1 : 0;
        n += std::snprintf(buffer + n, size - static_cast<size_t>(n), " hc%d=%u:%d%d", seat,
                           vnet_hc_resolved_through(&hc), vnet_hc_local_digest(&hc, next, nullptr),
                           vnet_hc_peer_digest(&hc, next, nullptr));
    }
}

int rb_vt_get_input_row(VNetRbDriver* d, int seat, uint32_t tick, VNetInputFrame* out) {
    if (!d || !out || seat < 0 || seat >= seat_count(d)) return 0;
    const bool local = seat == local_seat(d) && !observing(d);
    // A seat outside a non-zero mask has no player, so its row is decoded from an otherwise empty
    // sample and is present at each tick. With mask 0b0101, seat 1 is answered here and seat 2
    // from the history.
    if (d->cfg.seat_mask && !(d->cfg.seat_mask >> seat & 1u) && !local) {
        VNetInputRow row{};
        row.tick = vnet_sched_wire_for_sim(tick);
        row.valid = 1;
        decode_real(d, seat, tick, row, out);
        sanitize(d, seat, out);
        return 1;
    }
    // Sanitizing is applied to the copy handed out, and the history keeps the row as it was
    // decoded.
    if (vnet_ih_get(&d->history, seat, tick, out)) {
        sanitize(d, seat, out);
        return 1;
    }
    // A missing remote row is reported as missing, never made up, because sealing needs what its
    // owner sent.
    if (!local) return 0;
    VNetInputRow row;
    VNetSession* s = session_of(d);
    // The local player's input is published ahead of the simulation, so a seal past our tip can
    // still find it in the session under its wire tick.
    if (!s || !vnet_session_peek_input(s, seat, vnet_sched_wire_for_sim(tick), &row) || !row.valid) return 0;
    decode_real(d, seat, tick, row, out);
    rb_log(d, "RB local row sealed from published input tick=%u (our tip=%u) slot=%d buttons=%04x", tick,
           d->sim - 1, seat, out->buttons);
    // Stored before sanitizing, so that later reads from the history start from the same
    // unsanitized row.
    vnet_ih_put(&d->history, seat, out);
    sanitize(d, seat, out);
    return 1;
}

int rb_vt_hash_confirm_through(VNetRbDriver* d, uint32_t tick) {
    if (!d) return 0;
    const uint32_t remote = remote_mask(d);
    for (int seat = 0; seat < SEATS; seat++)
        if ((remote >> seat & 1u) && !vnet_hc_confirm_through(&d->hc[seat], tick)) return 0;
    // Reached when each remote seat has confirmed the tick, and also when there is no remote seat
    // at all.
    return 1;
}
