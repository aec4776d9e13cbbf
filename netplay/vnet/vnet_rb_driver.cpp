#include "netplay/vnet/vnet_rb_driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "netplay/vnet/vnet_hash_confirm.h"
#include "netplay/vnet/vnet_input_contract.h"
#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_rollback.h"
#include "netplay/vnet/vnet_sched.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"

namespace {

constexpr int SEATS = 8;
constexpr uint32_t HISTORY = 128;   // ticks of input history and owed corrections
constexpr uint32_t OWED_AGE = 129;  // an owed correction this old has left the history
constexpr uint32_t BOOT_FORK_MASK = 0xB007F0C5u;
constexpr int BEGIN_MEMORY = 32;
constexpr int NACK_MEMORY = 16;
constexpr int EARLY_SEAL_CHUNKS = 16;
constexpr uint32_t SPAN_LIMIT = 64;  // rows of one seal mask
constexpr uint32_t TIP_EXTENDS = 4;  // per episode
constexpr uint32_t COOLDOWN = 30;    // ticks after an abort
constexpr uint32_t IDENTITY_TICKS = 90;
constexpr uint32_t GATE_WAIT_MS = 4000;
constexpr uint32_t QUIESCE_TIMEOUT_MS = 10000;
constexpr uint32_t PEER_GONE_MS = 2000;
constexpr uint32_t MOD_MISMATCH_MASK = 0x0D5E7A11u;

enum Stage : uint32_t {
    STAGE_IDLE = 0,
    STAGE_SEALING = 1,
    STAGE_REPLAYING = 2,
    STAGE_VERIFYING = 3,
    STAGE_TIPHOLD = 4
};

enum SyncKind : uint8_t {
    KIND_NACK = 0,
    KIND_BEGIN = 1,
    KIND_ABORT = 2,
    KIND_COMMITTED = 3,
    KIND_IDENTITY = 4,
    KIND_QUIESCE = 5,
    KIND_COMMIT_REQUEST = 6,
};

const char* stage_name(uint32_t stage) {
    static const char* const names[] = {"idle", "sealing", "replaying", "verifying", "tiphold"};
    return stage < 5 ? names[stage] : "?";
}

struct Settings {
    int32_t prediction;
    uint32_t snap_interval;
    uint32_t episode_timeout_ms;
    uint32_t lockstep_ticks;
    bool lockstep_pinned;
    char lockstep_reason[96];  // the variable's name, or "observer"
    uint32_t force_fork;
    uint32_t force_mispredict;
    bool force_boot_fork;
    bool force_mod_mismatch;
    bool force_modset_set;
    char force_modset[VNET_PROTO_MAX_MODSET + 1];
    bool allow_boot_fork;
    bool allow_mod_mismatch;
    char allow_boot_fork_name[96];
    char allow_mod_mismatch_name[96];
    uint32_t tip_runway;
};

struct Owed {
    uint32_t tick;
    int8_t seat;  // -1: none
};

struct NackMemo {
    uint32_t epoch, mismatch, load, frontier;
    uint8_t seat;
};

struct EarlySeal {
    uint32_t epoch, load, target, first;
    uint32_t from;  // the sender's seat bit
    uint8_t owner;
    uint16_t count;
    VNetInputFrame rows[VNET_PROTO_MAX_SEAL_ROWS];
};

struct EarlyPost {
    uint32_t epoch, target, digest;
};

struct EarlyBaseline {
    uint32_t epoch, load, digest[4];
};

struct ChainWatch {
    bool pending;
    uint32_t tick;
    uint32_t local, peer;  // the digests last seen at that tick
    uint32_t first_ms;     // when it was first seen standing
    uint32_t since_ms;
};

// One episode as this peer runs it (the core holds the sealed rows).
struct Episode {
    uint32_t epoch, mismatch, load, target;
    int32_t seat;   // corrected seat, -1 none
    uint8_t flags;  // bit 0 light tip
    bool initiator;
    uint32_t answered;  // seats that sent SEAL_ROWS, BASELINE or POST for it
    uint32_t begin_sent_ms;
    uint32_t seal_sent_ms;
    uint32_t tip_extends;
    uint32_t extend_tick;  // the tick of our own last tip-extend, 0 none; its BEGIN is resent
    uint32_t base_local[4];
    bool base_ready;
    uint32_t base_peer[SEATS][4];
    uint32_t base_mask, base_compared;
    uint32_t post_local;
    uint32_t post_peer[SEATS], post_target[SEATS];
    uint32_t post_mask;
    uint32_t committed;
    uint32_t post_sent_ms, post_resend_ms;
    bool post_rtt_open;
    bool saved_tip;
    uint32_t saved_tip_tick;
    uint32_t cursor;
    uint32_t replay_digest[64];
    uint64_t replay_mask;
    int missing_seat;  // -2: run_tick failed
    uint32_t missing_tick;
    const char* ending;
    uint32_t tiphold_start;
};

// The episode this peer committed last, to answer a peer that still waits for our COMMITTED.
struct LastCommit {
    bool have;
    uint32_t epoch, mismatch, load, target;
    int32_t seat;
};

struct Deferred {
    bool pending;
    uint32_t epoch, mismatch, load, target;
    uint8_t seat, flags;
    uint32_t since_ms;
};

struct Gates {
    uint32_t build_id, content_id;
    uint32_t peer_build[SEATS], peer_content[SEATS];
    uint32_t identity_mask;
    bool identity_sent;
    uint32_t identity_sent_ms;
    bool identity_resend;
    uint32_t boot_ours;
    bool boot_known;
    uint32_t boot_peer[SEATS];
    uint32_t boot_peer_mask;
    bool boot_done;
    bool boot_waiting;
    uint32_t boot_wait_ms;
    bool boot_wait_logged;
    const char* modset;
    VNetRbModsetCheck check;
    VNetRbModsetAdopt adopt;
    bool modset_settled, modset_accepted;
    uint32_t modset_confirmed;
    bool modset_waiting;
    uint32_t modset_wait_ms;
    bool modset_sent;
    uint32_t modset_sent_sim;
    uint32_t modset_sent_ms;
};

struct Quiesce {
    int state;
    uint32_t request_ms, request_sim;
    const char* reason;
    uint32_t markers, acks;
    bool sent;
    uint32_t sent_ms;
    bool all_in;
    uint32_t all_in_ms;
    uint32_t declined;
};

VNetRbDriver* s_bound;  // the driver the process-wide scheduler is bound to

}  // namespace

struct VNetRbDriver {
    VNetRbDriverConfig cfg;
    VNetRbHost host;
    VNetRb* core;
    VNetInputHistory history;
    VNetHashConfirm hc[SEATS];

    int started;
    uint32_t sim;
    VNetInputFrame rows[SEATS];
    int admitted_kind;  // 0 none, 1 live tick published, 2 replayed tick published
    const char* stall_tag;

    // Episode record.
    uint32_t stage;
    uint32_t stage_ms;
    Episode ep;
    uint32_t cooldown_tick;
    uint32_t retry_after;
    int in_replay;
    uint32_t episode_counter;  // ours, the upper bits of our epochs
    uint32_t fork_compares;
    Deferred deferred;
    LastCommit last_commit;
    uint32_t refused_for_owed;  // the last epoch we refused because we owe an older correction, 0 none
    VNetRbDriverCounters counters;

    Owed owed[HISTORY];
    Settings set;
    int32_t prediction;  // P given to the scheduler
    uint32_t rtt_ms;
    uint32_t lockstep_until;

    int fork;
    uint32_t fork_tick, fork_local, fork_peer;
    char fork_partition[32];
    uint32_t fork_cap;
    char refusal[160];
    Gates gates;
    Quiesce quiesce;

    int hold;
    uint32_t hold_tick;
    int hold_reached_logged;

    uint32_t episodes;
    uint32_t desyncs;
    uint64_t resim_ticks;
    uint32_t observer_begins;
    uint32_t unapplied[5];  // late rows left unapplied, per stage

    // Wire bookkeeping.
    uint32_t begin_seen[BEGIN_MEMORY];
    int begin_seen_count;
    int begin_seen_next;
    NackMemo nacks[NACK_MEMORY];
    uint32_t nack_count;
    uint32_t newest_counter[SEATS];
    uint32_t newest_have;
    EarlySeal early_seal[EARLY_SEAL_CHUNKS];
    int early_seal_first;
    int early_seal_count;
    EarlyPost early_post[SEATS];
    uint32_t early_post_mask;
    EarlyBaseline early_baseline[SEATS];
    uint32_t early_baseline_mask;
    uint32_t commit_request_ms;
    int commit_request_have;
    ChainWatch chain[SEATS];

    // Injected mispredicts.
    uint32_t mispredict_counter;
    uint32_t marked_mask;
    uint32_t counted_sim;
    int counted_have;

    uint32_t prepared_sim;
    int prepared_have;
    int bound;
};

namespace {

// ---- configuration views ----------------------------------------------------------------

int seat_count(const VNetRbDriver* d) {
    if (!d->cfg.seat_count) return 2;
    const int32_t n = *d->cfg.seat_count;
    return n < 1 ? 1 : n > SEATS ? SEATS : n;
}

bool local_valid(const VNetRbDriver* d) {
    return d->cfg.local_seat && *d->cfg.local_seat <= 8;
}

int local_seat(const VNetRbDriver* d) {
    return local_valid(d) ? static_cast<int>(*d->cfg.local_seat) : 0;
}

bool observing(const VNetRbDriver* d) {
    return local_valid(d) && static_cast<int>(*d->cfg.local_seat) >= seat_count(d);
}

int delay_of(const VNetRbDriver* d) {
    if (!d->cfg.input_delay) return 2;
    return *d->cfg.input_delay < 0 ? 0 : *d->cfg.input_delay;
}

uint32_t remote_mask(const VNetRbDriver* d) {
    const int n = seat_count(d);
    uint32_t mask = (1u << n) - 1u;
    if (d->cfg.seat_mask) mask &= d->cfg.seat_mask;
    if (local_valid(d)) {
        if (static_cast<int>(*d->cfg.local_seat) < n) mask &= ~(1u << *d->cfg.local_seat);
    } else {
        mask &= ~1u;
    }
    return mask;
}

int popcount(uint32_t v) {
    return __builtin_popcount(v);
}

VNetSession* session_of(const VNetRbDriver* d) {
    return d->cfg.session ? *d->cfg.session : nullptr;
}

uint32_t now_ms(const VNetRbDriver* d) {
    return d->host.now_ms ? d->host.now_ms(d->host.user) : 0;
}

// The one remote seat a sender stands for: with exactly one remote seat every sender is it.
uint32_t from_bit(const VNetRbDriver* d, int sender) {
    const uint32_t remote = remote_mask(d);
    if (popcount(remote) == 1) return remote;
    if (sender < 0 || sender >= SEATS) return 0;
    return remote >> sender & 1u ? 1u << sender : 0u;
}

int seat_of_bit(uint32_t bit) {
    return bit ? __builtin_ctz(bit) : -1;
}

// ---- logging ------------------------------------------------------------------------------

const char* log_tag(const VNetRbDriver* d) {
    return d->cfg.log_tag && *d->cfg.log_tag ? d->cfg.log_tag : "vnet_rb";
}

void emit(const VNetRbDriver* d, const char* tag, const char* text) {
    if (d->host.log)
        d->host.log(d->host.user, text);
    else
        platform_diag(tag, "%s", text);
}

void rb_log(const VNetRbDriver* d, const char* fmt, ...) PLATFORM_PRINTF(2, 3);
void rb_log(const VNetRbDriver* d, const char* fmt, ...) {
    char buf[4096];
    int n = std::snprintf(buf, sizeof buf, "%s: ", log_tag(d));
    if (n < 0 || n >= static_cast<int>(sizeof buf)) n = 0;
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf + n, sizeof buf - static_cast<size_t>(n), fmt, args);
    va_end(args);
    emit(d, log_tag(d), buf);
}

void rb_log_raw(const VNetRbDriver* d, const char* fmt, ...) PLATFORM_PRINTF(2, 3);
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
        if (v < 1000000000000LL) v = v * 10 + (*p - '0');
    }
    *out = negative ? -v : v;
    return true;
}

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
    for (const char* p = text; p && *p >= '0' && *p <= '9'; p++)
        if (v < 0xFFFFFFFFull) v = v * 10 + static_cast<uint64_t>(*p - '0');
    return v > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<uint32_t>(v);
}

void read_settings(VNetRbDriver* d) {
    Settings& s = d->set;
    s = Settings{};
    int64_t p_default;
    if (d->cfg.prediction && *d->cfg.prediction >= 2) {
        p_default = *d->cfg.prediction;
    } else if (!d->cfg.input_delay) {
        p_default = 6;
    } else {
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
    if (lockstep && *lockstep && *lockstep != '0') {
        s.lockstep_pinned = true;
        std::snprintf(s.lockstep_reason, sizeof s.lockstep_reason, "%s", var);
    } else if (observing(d)) {
        s.lockstep_pinned = true;
        std::snprintf(s.lockstep_reason, sizeof s.lockstep_reason, "observer");
    }
    s.force_fork = lenient_setting(d, "FORCE_FORK");
    s.force_mispredict = lenient_setting(d, "FORCE_MISPREDICT");
    s.force_boot_fork = int_setting(d, "FORCE_BOOT_FORK", 0, 1, 0) == 1;
    s.force_mod_mismatch = int_setting(d, "FORCE_MOD_MISMATCH", 0, 1, 0) == 1;
    setting_name(d, "FORCE_MODSET", var, sizeof var);
    const char* modset = platform_env_get(var);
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
    Owed& o = d->owed[tick % HISTORY];
    o.tick = tick;
    o.seat = static_cast<int8_t>(seat);
}

// The oldest open correction among the last 128 ticks before `sim`.
bool oldest_owed(const VNetRbDriver* d, Owed* out) {
    bool found = false;
    for (const Owed& o : d->owed) {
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
    const uint32_t stage = drv(ctx)->stage;
    return stage >= STAGE_SEALING && stage <= STAGE_VERIFYING;
}
bool gate_tip_holding(void* ctx) {
    return drv(ctx)->stage == STAGE_TIPHOLD;
}
bool gate_no_invent(void* ctx) {
    const VNetRbDriver* d = drv(ctx);
    return d->hold || d->set.lockstep_pinned || d->sim < d->lockstep_until;
}
const char* gate_no_invent_tag(void* ctx) {
    const VNetRbDriver* d = drv(ctx);
    if (d->hold) return "session_hold";
    if (d->set.lockstep_pinned) return "lockstep_pinned";
    if (d->sim < d->lockstep_until) return "desync_cooldown";
    return "";
}
bool rb_gate_pre_admit_hold(VNetRbDriver* d, uint32_t sim, const char** tag);
bool gate_pre_admit(void* ctx, uint32_t sim, uint32_t, const char** tag) {
    return rb_gate_pre_admit_hold(drv(ctx), sim, tag);
}
uint32_t gate_episodes(void* ctx) {
    return drv(ctx)->episodes;
}
uint64_t gate_replays(void* ctx) {
    return drv(ctx)->resim_ticks;
}

void unbind_scheduler(VNetRbDriver* d) {
    if (s_bound == d) {
        vnet_sched_bind(nullptr);
        s_bound = nullptr;
    }
    d->bound = 0;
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
bool rb_advance_sim(VNetRbDriver* d, uint32_t tick);
int core_advance(void* user, uint32_t tick) {
    VNetRbDriver* d = drv(user);
    return rb_advance_sim(d, tick) && d->host.run_tick && d->host.run_tick(d->host.user, tick) ? 1 : 0;
}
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
    d->host.decode_sample(d->host.user, seat, &row, out);
    out->tick = tick;
    out->valid = 1;
    out->invented = 0;
}

bool snap_due(const VNetRbDriver* d, uint32_t tick);
void owe_late_rows_before(VNetRbDriver* d, uint32_t load);
void raise_frontier(VNetRbDriver* d, uint32_t tick);

// ---- wire ---------------------------------------------------------------------------------

uint8_t seat_byte(int32_t seat) {
    return seat < 0 ? 0 : static_cast<uint8_t>(seat);
}

void send_nack(VNetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t frontier,
               uint8_t seat) {
    vnet_session_send_rb_sync(session_of(d), epoch, mismatch, load, frontier, seat, KIND_NACK, 0);
    d->nacks[d->nack_count % NACK_MEMORY] = NackMemo{epoch, mismatch, load, frontier, seat};
    d->nack_count++;
}

bool begin_seen(const VNetRbDriver* d, uint32_t epoch) {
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
    const int initiator = static_cast<int>(epoch & 7u);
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

void set_stage(VNetRbDriver* d, uint32_t stage) {
    d->stage = stage;
    d->stage_ms = now_ms(d);
}

uint32_t resend_interval(const VNetRbDriver* d) {
    return d->rtt_ms > 50 ? d->rtt_ms : 50;
}

// ---- refusal ------------------------------------------------------------------------------

void refuse(VNetRbDriver* d, const char* reason) {
    if (d->refusal[0]) return;
    std::snprintf(d->refusal, sizeof d->refusal, "%s", reason);
    d->stall_tag = "refused";
    rb_log(d,
           "RB match refused (%s) at sim=%u — no further tick is admitted; asking the host to return to the "
           "lobby",
           reason, d->sim);
    d->host.request_return_to_lobby(d->host.user);
}

// ---- episodes -----------------------------------------------------------------------------

bool begin_follow(VNetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target,
                  uint8_t seat, uint8_t flags);
void baseline_try_compare(VNetRbDriver* d);

void apply_seal_chunk(VNetRbDriver* d, uint32_t from, uint32_t epoch, uint32_t load, uint32_t target,
                      uint8_t owner, uint32_t first, const VNetInputFrame* rows, int count) {
    d->ep.answered |= from;
    // Rows sealed for a longer span belong to a tip-extension we have not taken (its BEGIN is
    // still on the way, or we declined it). Taken into the engine they would stretch its span past
    // the one we replay, and our commit would call ticks resolved that we never re-ran, so the
    // late-input scan would skip our own predictions there for good. The extender resends them
    // while it seals, after we follow the extension.
    if (target > d->ep.target) return;
    vnet_rb_apply_peer_seal_rows(d->core, epoch, load, target, owner, first, rows,
                                 static_cast<uint32_t>(count));
}

// The newest snapshot at or below `tick`, never below the ring's oldest and, while a fork cap
// stands and the ring still reaches below it, below the cap.
bool rb_snap_floor(VNetRbDriver* d, uint32_t tick, uint32_t* load) {
    uint32_t oldest;
    if (!d->host.snap_oldest(d->host.user, &oldest)) return false;
    if (d->fork_cap) {
        if (oldest >= d->fork_cap) {
            rb_log(d, "RB fork cap %u aged out (oldest snap %u) — lifted", d->fork_cap, oldest);
            d->fork_cap = 0;
        } else if (tick >= d->fork_cap) {
            tick = d->fork_cap - 1;
        }
    }
    if (tick < oldest) return false;
    for (uint32_t t = tick;; t--) {
        if (d->host.snap_has(d->host.user, t)) {
            *load = t;
            return true;
        }
        if (t == oldest) return false;
    }
}

void rb_send_local_seal_rows(VNetRbDriver* d) {
    if (observing(d)) return;
    const int seat = local_seat(d);
    VNetInputFrame rows[VNET_PROTO_MAX_SEAL_ROWS];
    const uint32_t span = vnet_rb_get_seal_span(d->core);
    for (uint32_t first = 0; first < span; first += VNET_PROTO_MAX_SEAL_ROWS) {
        uint32_t count = 0;
        if (!vnet_rb_export_seal_rows_chunk(d->core, seat, first, VNET_PROTO_MAX_SEAL_ROWS, rows, &count) ||
            count == 0)
            break;
        vnet_session_send_rb_seal_rows(session_of(d), d->ep.epoch, d->ep.load, d->ep.target,
                                       static_cast<uint8_t>(seat), first, rows, static_cast<int>(count));
    }
    d->ep.seal_sent_ms = now_ms(d);
}

void send_begin(VNetRbDriver* d, uint32_t mismatch, uint8_t flags) {
    vnet_session_send_rb_sync(session_of(d), d->ep.epoch, mismatch, d->ep.load, d->ep.target,
                              seat_byte(d->ep.seat), KIND_BEGIN, flags);
}

void send_post(VNetRbDriver* d) {
    vnet_session_send_rb_post(session_of(d), d->ep.epoch, d->ep.target, d->ep.post_local, 0, 1);
}

// The state this peer held before the baseline load comes back when an episode ends before its
// replay finished. Without its snapshot the peer has diverged, and the match is refused.
void restore_tip(VNetRbDriver* d) {
    if (d->in_replay) {
        d->host.resim_end(d->host.user);
        d->in_replay = 0;
    }
    if (!d->ep.saved_tip) return;
    d->ep.saved_tip = false;
    if (d->host.snap_load(d->host.user, d->ep.saved_tip_tick)) {
        rb_log(d,
               "RB tip restored after the episode ended mid-replay (tick %u) — the baseline load is undone",
               d->ep.saved_tip_tick);
        return;
    }
    rb_log(
        d,
        "RB tip NOT restored — no snapshot at tick %u. The engine is on the load tick's state while sim=%u, "
        "and this peer has diverged",
        d->ep.saved_tip_tick, d->sim);
    refuse(d, "tip_lost");
}

void rb_episode_clear(VNetRbDriver* d) {
    if (d->stage == STAGE_TIPHOLD)
        rb_log(d, "RB tip-hold ended epoch=%u held=%u ticks (runway %u) — %s", d->ep.epoch,
               d->sim - d->ep.tiphold_start, vnet_rb_get_tip_runway(d->core),
               d->ep.ending ? d->ep.ending : "cleared");
    set_stage(d, STAGE_IDLE);
    d->ep = Episode{};
    d->ep.seat = -1;
    vnet_rb_session_reset(d->core);
}

// Ends ours without telling the peers (they learn of it through the episode that displaced it).
void episode_end(VNetRbDriver* d, const char* ending) {
    restore_tip(d);
    d->ep.ending = ending;
    rb_episode_clear(d);
}

void rb_episode_abort(VNetRbDriver* d, uint32_t cls, const char* text) {
    rb_log(d, "RB abort epoch=%u load=%u target=%u class=%u — %s", d->ep.epoch, d->ep.load, d->ep.target, cls,
           text);
    vnet_session_send_rb_sync(session_of(d), d->ep.epoch, cls, d->sim, 0, seat_byte(d->ep.seat), KIND_ABORT,
                              0);
    if (cls < 4) d->counters.aborts[cls]++;
    episode_end(d, "aborted");
    d->cooldown_tick = d->sim + COOLDOWN;
}

void lockstep_after_fork(VNetRbDriver* d, const char* reason) {
    const uint32_t ticks = d->set.lockstep_ticks;
    if (ticks == 0 || d->sim + ticks <= d->lockstep_until) return;
    d->lockstep_until = d->sim + ticks;
    rb_log(d, "RB lockstep for %u ticks (through %u) — %s", ticks, d->lockstep_until, reason);
}

// Common start of both roles.
void episode_started(VNetRbDriver* d) {
    const uint32_t now = now_ms(d);
    d->ep.begin_sent_ms = now;
    d->ep.answered = 0;
    rb_send_local_seal_rows(d);
    d->ep.tip_extends = 0;
    d->ep.post_mask = d->ep.committed = d->ep.base_mask = d->ep.base_compared = 0;
    d->ep.base_ready = false;
    set_stage(d, STAGE_SEALING);
    d->episodes++;
    rb_log_raw(
        d,
        "rbe: RESIM episode #%u %s slot=%d mismatch=%u load=%u target=%u (rewind %u frames, replay %u) "
        "epoch=%u",
        d->episodes, d->ep.initiator ? "initiator" : "follower", local_seat(d), d->ep.mismatch, d->ep.load,
        d->ep.target, d->sim > d->ep.load ? d->sim - d->ep.load : 0, d->ep.target - d->ep.load + 1,
        d->ep.epoch);
}

// Records the episode and seals its span in the core; false (back to idle) when the core refuses.
bool open_in_core(VNetRbDriver* d, const char* role) {
    VNetRbEpisode e{};
    e.epoch_id = d->ep.epoch;
    e.mismatch_tick = d->ep.mismatch;
    e.load_tick = d->ep.load;
    e.target_tick = d->ep.target;
    e.corrected_slot = d->ep.seat;
    e.local_initiator = d->ep.initiator ? 1 : 0;
    e.from_peer = d->ep.initiator ? 0 : 1;
    e.corr_flags = d->ep.flags & 1u;
    vnet_rb_begin_episode(d->core, &e);
    vnet_rb_seal_inputs(d->core, d->ep.load, d->ep.target);
    if (vnet_rb_inputs_sealed(d->core)) return true;
    rb_log(d, "RB %s refused epoch=%u span=%u..%u slot=%d — engine would not seal the span", role,
           d->ep.epoch, d->ep.load, d->ep.target, local_seat(d));
    d->ep = Episode{};
    d->ep.seat = -1;
    vnet_rb_session_reset(d->core);
    return false;
}

bool rb_begin_initiator(VNetRbDriver* d, uint32_t mismatch, int32_t seat) {
    if (d->sim < d->cooldown_tick || episode_open(d) || d->refusal[0]) return false;
    if (quiescing(d)) {
        d->quiesce.declined++;
        rb_log(d,
               "RB drain: correction not opened mismatch=%u slot=%d — draining, so no new episode opens (%u "
               "so far)",
               mismatch, seat, d->quiesce.declined);
        return false;
    }
    if (mismatch == 0 || d->sim == 0) return false;
    owe_late_rows_before(d, mismatch);
    Owed older{};
    if (oldest_owed(d, &older) && older.tick < mismatch && older.tick > 0) {
        rb_log(d, "RB episode at mismatch=%u slot=%d opens at the older correction tick=%u slot=%d first",
               mismatch, seat, older.tick, older.seat);
        mismatch = older.tick;
        seat = older.seat;
    }
    uint32_t load;
    if (!rb_snap_floor(d, mismatch, &load)) {
        uint32_t oldest = 0;
        d->host.snap_oldest(d->host.user, &oldest);
        rb_log(
            d,
            "RB episode refused at mismatch=%u — no snapshot in reach (ring oldest=%u, confirmed through=%u, "
            "fork_cap=%u)",
            mismatch, oldest, vnet_rb_resolved_through(d->core), d->fork_cap);
        vnet_sched_note_mispredict(d->sim - mismatch);
        return false;
    }
    uint32_t target = vnet_rb_suggest_target(d->core, mismatch, d->sim - 1);
    if (target > d->sim - 1) target = d->sim - 1;
    if (target < mismatch) target = mismatch;
    if (target - load + 1 > SPAN_LIMIT) {
        rb_log(d, "RB episode refused — span %u..%u exceeds the 64-row seal mask (fork_cap=%u)", load, target,
               d->fork_cap);
        return false;
    }
    d->episode_counter++;
    d->ep = Episode{};
    d->ep.epoch = static_cast<uint32_t>(local_seat(d) & 7) | d->episode_counter << 3;
    d->ep.mismatch = mismatch;
    d->ep.load = load;
    d->ep.target = target;
    d->ep.seat = seat;
    d->ep.initiator = true;
    d->ep.flags = vnet_rb_is_light_tip_candidate_ex(load, target, vnet_rb_resolved_through(d->core),
                                                    vnet_rb_get_light_tip_max_depth(d->core))
                      ? 1
                      : 0;
    if (!open_in_core(d, "episode")) return false;
    send_begin(d, mismatch, d->ep.flags);
    episode_started(d);
    d->counters.initiator_episodes++;
    return true;
}

uint32_t owed_before(const VNetRbDriver* d, uint32_t load, bool* found) {
    Owed oldest{};
    *found = oldest_owed(d, &oldest) && oldest.tick < load;
    return oldest.tick;
}

// Early messages of the followed epoch are taken over; those of other epochs stay only while
// they may still be followed.
void take_early(VNetRbDriver* d) {
    const uint32_t epoch = d->ep.epoch;
    const int followed_seat = static_cast<int>(epoch & 7u);
    for (int seat = 0; seat < SEATS; seat++) {
        const uint32_t bit = 1u << seat;
        if ((d->early_post_mask & bit) && d->early_post[seat].epoch == epoch) {
            d->ep.post_peer[seat] = d->early_post[seat].digest;
            d->ep.post_target[seat] = d->early_post[seat].target;
            d->ep.post_mask |= bit;
            d->ep.answered |= bit;
            d->early_post_mask &= ~bit;
            rb_log(d, "RB POST epoch=%u taken from the early buffer", epoch);
        }
        if ((d->early_baseline_mask & bit) && d->early_baseline[seat].epoch == epoch &&
            d->early_baseline[seat].load == d->ep.load) {
            std::memcpy(d->ep.base_peer[seat], d->early_baseline[seat].digest, sizeof d->ep.base_peer[seat]);
            d->ep.base_mask |= bit;
            d->ep.answered |= bit;
            d->early_baseline_mask &= ~bit;
            rb_log(d, "RB BASELINE epoch=%u taken from the early buffer", epoch);
        }
    }
    uint32_t taken = 0;
    EarlySeal kept[EARLY_SEAL_CHUNKS];
    int kept_count = 0;
    for (int i = 0; i < d->early_seal_count; i++) {
        const EarlySeal& e = d->early_seal[(d->early_seal_first + i) % EARLY_SEAL_CHUNKS];
        if (e.epoch == epoch) {
            apply_seal_chunk(d, e.from, e.epoch, e.load, e.target, e.owner, e.first, e.rows, e.count);
            taken++;
        } else if (static_cast<int>(e.epoch & 7u) != followed_seat && early_epoch(d, e.epoch)) {
            kept[kept_count++] = e;
        }
    }
    for (int i = 0; i < kept_count; i++) d->early_seal[i] = kept[i];
    d->early_seal_first = 0;
    d->early_seal_count = kept_count;
    if (taken) rb_log(d, "RB SEAL_ROWS epoch=%u: %u chunk(s) taken from the early buffer", epoch, taken);
    for (int seat = 0; seat < SEATS; seat++) {
        const uint32_t bit = 1u << seat;
        if ((d->early_post_mask & bit) &&
            (static_cast<int>(d->early_post[seat].epoch & 7u) == followed_seat ||
             !early_epoch(d, d->early_post[seat].epoch)))
            d->early_post_mask &= ~bit;
        if ((d->early_baseline_mask & bit) &&
            (static_cast<int>(d->early_baseline[seat].epoch & 7u) == followed_seat ||
             !early_epoch(d, d->early_baseline[seat].epoch)))
            d->early_baseline_mask &= ~bit;
    }
}

bool begin_follow(VNetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target,
                  uint8_t seat, uint8_t flags) {
    const uint32_t frontier = vnet_rb_resolved_through(d->core);
    if (episode_open(d)) {
        rb_log(d, "RB follow refused epoch=%u — busy in %s when the BEGIN reached rb_begin_episode", epoch,
               stage_name(d->stage));
        return false;
    }
    if (mismatch == 0) {
        rb_log(d, "RB follow refused epoch=%u — BEGIN carried no mismatch tick", epoch);
        return false;
    }
    if (!d->host.snap_has(d->host.user, load) && load == d->sim && !d->in_replay &&
        d->host.snap_save(d->host.user, load)) {
        d->counters.follows_at_tip++;
        rb_log(d,
               "RB follow at our live tip epoch=%u load=%u — the load snapshot is the live state; taken now",
               epoch, load);
    }
    if (!d->host.snap_has(d->host.user, load)) {
        uint32_t oldest = 0;
        d->host.snap_oldest(d->host.user, &oldest);
        rb_log(
            d,
            "RB follow refused epoch=%u span=%u..%u — no snapshot at load tick (ring oldest=%u, our sim=%u)",
            epoch, load, target, oldest, d->sim);
        send_nack(d, epoch, mismatch, load, frontier, seat);
        return false;
    }
    owe_late_rows_before(d, load);
    bool owed = false;
    const uint32_t owed_tick = owed_before(d, load, &owed);
    if (owed) {
        Owed o{};
        oldest_owed(d, &o);
        const uint32_t f = owed_tick ? owed_tick - 1 : 0;
        rb_log(
            d,
            "RB follow refused epoch=%u span=%u..%u — we owe a correction at tick=%u slot=%d before it; NACK "
            "at frontier=%u",
            epoch, load, target, owed_tick, o.seat, f);
        send_nack(d, epoch, mismatch, load, f, seat);
        d->refused_for_owed = epoch;
        // Two initiators that refuse each other (this peer owes the older correction, the other was
        // busy with its own episode when ours arrived) would otherwise both wait out the cooldown
        // and meet again at the same tick, until the older correction leaves the snapshot ring.
        // The other episode cannot go on without ours, and following it back is never refused for
        // this reason, so ours opens again at once.
        if (d->sim < d->cooldown_tick) {
            rb_log(d, "RB cooldown lifted — our correction at tick=%u comes before epoch=%u's load=%u",
                   owed_tick, epoch, load);
            d->cooldown_tick = d->sim;
        }
        return false;
    }
    if (mismatch > target) target = mismatch;
    if (target < load || target - load + 1 > SPAN_LIMIT) {
        rb_log(d, "RB episode refused — span %u..%u exceeds the 64-row seal mask (fork_cap=%u)", load, target,
               d->fork_cap);
        return false;
    }
    if (!observing(d)) {
        for (uint32_t t = load; t <= target; t++) {
            VNetInputFrame f{};
            if (rb_vt_get_input_row(d, local_seat(d), t, &f)) continue;
            rb_log(d,
                   "RB follow refused epoch=%u span=%u..%u — no local row at tick=%u (our sim=%u); NACK at "
                   "frontier=%u",
                   epoch, load, target, t, d->sim, frontier);
            send_nack(d, epoch, mismatch, load, frontier, seat);
            return false;
        }
    }
    d->ep = Episode{};
    d->ep.epoch = epoch;
    d->ep.mismatch = mismatch;
    d->ep.load = load;
    d->ep.target = target;
    d->ep.seat = seat;
    d->ep.flags = flags & 1u;
    d->ep.initiator = false;
    if (!open_in_core(d, "follow")) return false;
    episode_started(d);
    d->counters.follower_episodes++;
    take_early(d);
    baseline_try_compare(d);
    return true;
}

// A plain BEGIN from a peer: duplicates, newest per seat, lower seat wins, deferral, follow.
void on_begin(VNetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target,
              uint8_t seat, uint8_t flags) {
    const uint32_t frontier = vnet_rb_resolved_through(d->core);
    const int initiator = static_cast<int>(epoch & 7u);
    const uint32_t counter = epoch >> 3;
    if (begin_seen(d, epoch)) {
        const uint32_t held = d->nack_count < NACK_MEMORY ? d->nack_count : NACK_MEMORY;
        for (uint32_t i = 0; i < held; i++) {
            const NackMemo& n = d->nacks[i];
            if (n.epoch == epoch)
                vnet_session_send_rb_sync(session_of(d), n.epoch, n.mismatch, n.load, n.frontier, n.seat,
                                          KIND_NACK, 0);
        }
        // Our rows of the followed epoch were lost on the way when its initiator asks again.
        if (episode_open(d) && d->ep.epoch == epoch && d->stage == STAGE_SEALING) rb_send_local_seal_rows(d);
        return;
    }
    remember_begin(d, epoch);
    if ((d->newest_have >> initiator & 1u) && counter < d->newest_counter[initiator]) {
        rb_log(
            d,
            "RB follow refused epoch=%u — it arrived after a newer BEGIN from seat %u; NACK at frontier=%u",
            epoch, static_cast<unsigned>(initiator), frontier);
        send_nack(d, epoch, mismatch, load, frontier, seat);
        return;
    }
    d->newest_counter[initiator] = counter;
    d->newest_have |= 1u << initiator;

    if (episode_open(d)) {
        const int ours = static_cast<int>(d->ep.epoch & 7u);
        if (initiator < ours) {
            if (!d->ep.initiator)
                rb_log(d,
                       "RB follow switched epoch=%u → epoch=%u — the lower seat's episode wins, and seat %d "
                       "will "
                       "yield to it too",
                       d->ep.epoch, epoch, ours);
            episode_end(d, "yielded to a peer BEGIN");
        } else if (initiator == ours && !d->ep.initiator && counter > (d->ep.epoch >> 3)) {
            rb_log(d, "RB follow released epoch=%u in %s — seat %d has opened epoch=%u, so it is over there",
                   d->ep.epoch, stage_name(d->stage), initiator, epoch);
            episode_end(d, "its initiator opened the next episode");
        } else {
            rb_log(d, "RB follow refused epoch=%u — busy in %s (ours epoch=%u); NACK at frontier=%u", epoch,
                   stage_name(d->stage), d->ep.epoch, frontier);
            send_nack(d, epoch, mismatch, load, frontier, seat);
            return;
        }
    }
    if (d->deferred.pending) {
        Deferred& w = d->deferred;
        if (w.epoch == epoch) return;
        const int wseat = static_cast<int>(w.epoch & 7u);
        if (initiator > wseat || (initiator == wseat && counter <= (w.epoch >> 3))) {
            rb_log(
                d,
                "RB follow refused epoch=%u — busy waiting to follow epoch=%u (its seat is lower); NACK at "
                "frontier=%u",
                epoch, w.epoch, frontier);
            send_nack(d, epoch, mismatch, load, frontier, seat);
            return;
        }
        rb_log(d,
               "RB follow refused epoch=%u span=%u..%u — superseded by epoch=%u before we reached its load "
               "tick; "
               "NACK at frontier=%u",
               w.epoch, w.load, w.target, epoch, frontier);
        send_nack(d, w.epoch, w.mismatch, w.load, frontier, w.seat);
        w.pending = false;
    }
    if (d->sim < load && mismatch != 0) {
        d->deferred = Deferred{true, epoch, mismatch, load, target, seat, flags, now_ms(d)};
        d->counters.follows_deferred++;
        rb_log(
            d,
            "RB follow deferred epoch=%u span=%u..%u — our sim=%u has not reached the load tick; following "
            "when it does",
            epoch, load, target, d->sim);
        return;
    }
    begin_follow(d, epoch, mismatch, load, target, seat, flags);
}

bool rb_tip_extend(VNetRbDriver* d, uint32_t tick, int32_t seat, bool local) {
    if (d->stage != STAGE_VERIFYING && d->stage != STAGE_TIPHOLD) return false;
    if (local && quiescing(d)) {
        rb_log(d, "RB tip-extend refused epoch=%u tick=%u — draining, so no new work opens", d->ep.epoch,
               tick);
        return false;
    }
    if (d->ep.tip_extends >= TIP_EXTENDS) {
        rb_log(
            d,
            "RB tip-extend refused epoch=%u tick=%u — %u already spent on this episode; let it commit so a "
            "fresh one covers it",
            d->ep.epoch, tick, d->ep.tip_extends);
        return false;
    }
    if (!d->host.snap_has(d->host.user, d->ep.load)) {
        rb_log(d, "RB tip-extend refused epoch=%u — load snapshot %u has aged out of the ring", d->ep.epoch,
               d->ep.load);
        return false;
    }
    const uint32_t target = tick > d->ep.target ? tick : d->ep.target;
    if (!observing(d)) {
        for (uint32_t t = d->ep.load; t <= target; t++) {
            VNetInputFrame f{};
            if (rb_vt_get_input_row(d, local_seat(d), t, &f)) continue;
            rb_log(d, "RB tip-extend refused epoch=%u span=%u..%u — no local row at tick=%u", d->ep.epoch,
                   d->ep.load, target, t);
            return false;
        }
    }
    if (!vnet_rb_can_extend_target(d->core, target) || !vnet_rb_extend_target(d->core, target)) return false;
    d->ep.tip_extends++;
    d->counters.tip_extends++;
    rb_log(d, "RB tip-extend epoch=%u %u→%u tick=%u slot=%d (#%u, %s)", d->ep.epoch, d->ep.target, target,
           tick, seat, d->ep.tip_extends, local ? "local" : "from peer");
    d->ep.target = target;
    if (local) {
        d->ep.extend_tick = tick;
        d->ep.begin_sent_ms = now_ms(d);
        vnet_session_send_rb_sync(session_of(d), d->ep.epoch, tick, d->ep.load, target, seat_byte(seat),
                                  KIND_BEGIN, 2);
    }
    d->ep.post_mask = d->ep.committed = d->ep.base_mask = d->ep.base_compared = 0;
    d->ep.base_ready = false;
    vnet_rb_set_phase(d->core, VNET_RB_PHASE_SEALING);
    rb_send_local_seal_rows(d);
    if (d->stage == STAGE_TIPHOLD) {
        d->ep.ending = local ? "tip-extend (local)" : "tip-extend (from peer)";
        rb_log(d, "RB tip-hold ended epoch=%u held=%u ticks (runway %u) — %s", d->ep.epoch,
               d->sim - d->ep.tiphold_start, vnet_rb_get_tip_runway(d->core), d->ep.ending);
        d->ep.ending = nullptr;
    }
    set_stage(d, STAGE_SEALING);
    return true;
}

const char* part_name(const VNetRbDriver* d, int part) {
    static const char* const fallback[] = {"part0", "part1", "part2"};
    return d->cfg.part_names[part] ? d->cfg.part_names[part] : fallback[part];
}

void baseline_try_compare(VNetRbDriver* d) {
    if (!episode_open(d) || !d->ep.base_ready) return;
    const uint32_t fresh = d->ep.base_mask & ~d->ep.base_compared & remote_mask(d);
    for (int seat = 0; seat < SEATS; seat++) {
        if (!(fresh >> seat & 1u)) continue;
        d->ep.base_compared |= 1u << seat;
        const uint32_t* peer = d->ep.base_peer[seat];
        bool fork = peer[0] != d->ep.base_local[0];
        if (d->set.force_fork && ++d->fork_compares % d->set.force_fork == 0) {
            if (!fork)
                rb_log_raw(d, "rbe: forced fork verdict at load=%u (digests actually agree)", d->ep.load);
            fork = true;
        }
        if (!fork) continue;
        d->fork = 1;
        d->fork_tick = d->ep.load;
        d->fork_local = d->ep.base_local[0];
        d->fork_peer = peer[0];
        const char* partition = "other";
        for (int part = 0; part < 3; part++) {
            if (peer[part + 1] != d->ep.base_local[part + 1]) {
                partition = part_name(d, part);
                break;
            }
        }
        std::snprintf(d->fork_partition, sizeof d->fork_partition, "%s", partition);
        d->desyncs++;
        if (!d->fork_cap || d->ep.load < d->fork_cap) {
            d->fork_cap = d->ep.load;
            rb_log(d, "RB fork cap — next load must be < %u", d->fork_cap);
        }
        rb_log(d, "RB BASELINE FORK tick=%u partition=%s local=%08x peer=%08x", d->fork_tick,
               d->fork_partition, d->fork_local, d->fork_peer);
        lockstep_after_fork(d, "baseline fork");
        rb_episode_abort(d, 1, "baseline digest fork");
        return;
    }
}

// After our own tip-extend (as initiator or follower) its BEGIN goes out again while the
// episode waits on the peers: a peer that missed it would go on with the shorter span and the
// episode would only end at its timeout. Peers that already extended ignore the repeat.
void rb_begin_resend(VNetRbDriver* d) {
    if (!d->ep.extend_tick && (!d->ep.initiator || (d->ep.answered & remote_mask(d)) == remote_mask(d)))
        return;
    const uint32_t now = now_ms(d);
    if (now - d->ep.begin_sent_ms < resend_interval(d)) return;
    d->ep.begin_sent_ms = now;
    if (d->ep.extend_tick)
        send_begin(d, d->ep.extend_tick, 2);
    else
        send_begin(d, d->ep.mismatch, d->ep.flags);
    d->counters.begin_resends++;
}

// Lost SEAL_ROWS would otherwise end the episode only at its timeout: while a peer has not posted,
// our rows go out again at the resend pace.
void seal_resend(VNetRbDriver* d) {
    const uint32_t remote = remote_mask(d);
    if ((d->ep.post_mask & remote) == remote) return;
    if (now_ms(d) - d->ep.seal_sent_ms < resend_interval(d)) return;
    rb_send_local_seal_rows(d);
}

void post_resend(VNetRbDriver* d) {
    const uint32_t now = now_ms(d);
    if (now - d->ep.post_resend_ms < resend_interval(d)) return;
    d->ep.post_resend_ms = now;
    send_post(d);
    d->counters.post_resends++;
}

bool rb_advance_sim(VNetRbDriver* d, uint32_t tick) {
    d->stall_tag = "replay";
    const int n = seat_count(d);
    const uint32_t remote = remote_mask(d);
    VNetInputFrame rows[SEATS] = {};
    for (int seat = 0; seat < n; seat++) {
        if (!vnet_rb_get_sealed_frame(d->core, seat, tick, &rows[seat])) {
            d->ep.missing_seat = seat;
            d->ep.missing_tick = tick;
            return false;
        }
        sanitize(d, seat, &rows[seat]);
        rows[seat].tick = tick;
        // The history follows what was simulated, so the late-input scan does not judge the
        // sealed row against a stale prediction.
        if (remote >> seat & 1u) vnet_ih_promote(&d->history, seat, &rows[seat]);
    }
    std::memcpy(d->rows, rows, sizeof d->rows);
    d->host.publish(d->host.user, tick, d->rows, n, 1);
    return true;
}

void record_replay_digest(VNetRbDriver* d, uint32_t tick) {
    const uint32_t i = tick - d->ep.load;
    if (i < 64) {
        d->ep.replay_digest[i] = d->host.digest_master(d->host.user);
        d->ep.replay_mask |= uint64_t{1} << i;
    }
    d->resim_ticks++;
}

void replay_failed(VNetRbDriver* d) {
    char text[192];
    if (d->ep.missing_seat == -2) {
        std::snprintf(text, sizeof text, "host run_tick failed mid-replay at tick=%u (span %u..%u)",
                      d->ep.missing_tick, d->ep.load, d->ep.target);
    } else {
        std::snprintf(
            text, sizeof text,
            "sealed row missing mid-replay: slot=%d tick=%u (span %u..%u, seal_base=%u span_len=%u)",
            d->ep.missing_seat, d->ep.missing_tick, d->ep.load, d->ep.target,
            vnet_rb_get_seal_base_tick(d->core), vnet_rb_get_seal_span(d->core));
    }
    rb_episode_abort(d, 1, text);
}

void rb_replay_finish(VNetRbDriver* d) {
    VNetSession* s = session_of(d);
    const uint32_t remote = remote_mask(d);
    for (uint32_t i = 0; i < 64; i++) {
        if (!(d->ep.replay_mask >> i & 1u)) continue;
        const uint32_t tick = d->ep.load + i;
        for (int seat = 0; seat < SEATS; seat++)
            if (remote >> seat & 1u) vnet_hc_note_local(&d->hc[seat], tick, d->ep.replay_digest[i]);
        vnet_session_send_rb_frame_commit(s, tick, d->ep.replay_digest[i]);
    }
    d->ep.replay_mask = 0;
    if (d->ep.target - d->ep.load < HISTORY) {
        for (Owed& o : d->owed)
            if (o.seat >= 0 && o.tick >= d->ep.load && o.tick <= d->ep.target) o.seat = -1;
    }
    d->host.resim_end(d->host.user);
    d->in_replay = 0;
    d->ep.saved_tip = false;  // the replayed state is the live one now
    d->host.snap_drop_after(d->host.user, d->ep.target);
    d->sim = d->ep.target + 1;
    vnet_session_set_sim_tick(s, d->sim);
    d->admitted_kind = 0;
}

void rb_enter_verify(VNetRbDriver* d) {
    d->ep.post_local = d->host.digest_master(d->host.user);
    vnet_rb_set_phase(d->core, VNET_RB_PHASE_VERIFYING);
    send_post(d);
    d->ep.post_sent_ms = d->ep.post_resend_ms = now_ms(d);
    d->ep.post_rtt_open = true;
    set_stage(d, STAGE_VERIFYING);
}

// One replayed tick of the incremental shape: published for the host to run (2), or the episode
// aborted (0).
int rb_replay_step(VNetRbDriver* d) {
    const uint32_t tick = d->ep.cursor;
    if (snap_due(d, tick)) d->host.snap_save(d->host.user, tick);
    if (rb_advance_sim(d, tick)) {
        d->admitted_kind = 2;
        return 2;
    }
    replay_failed(d);
    return 0;
}

void stage_sealing(VNetRbDriver* d) {
    if (!vnet_rb_all_peer_seal_rows_complete(d->core)) {
        if (now_ms(d) - d->stage_ms > d->set.episode_timeout_ms) {
            rb_episode_abort(d, 1, "timed out waiting for peer seal rows");
            return;
        }
        rb_begin_resend(d);
        seal_resend(d);
        return;
    }
    vnet_rb_set_phase(d->core, VNET_RB_PHASE_SEALED);
    d->ep.saved_tip_tick = d->sim;
    if (!d->host.snap_save(d->host.user, d->sim)) {
        rb_episode_abort(d, 3, "could not save the live tip before the baseline load");
        return;
    }
    if (!d->host.snap_load(d->host.user, d->ep.load)) {
        rb_episode_abort(d, 3, "no snapshot at load tick");
        return;
    }
    d->ep.saved_tip = true;
    d->ep.replay_mask = 0;
    d->host.digest_parts(d->host.user, d->ep.base_local);
    d->ep.base_ready = true;
    vnet_session_send_rb_baseline(session_of(d), d->ep.epoch, d->ep.load, d->ep.base_local[0],
                                  d->ep.base_local[1], d->ep.base_local[2], d->ep.base_local[3]);
    baseline_try_compare(d);
    if (d->stage != STAGE_SEALING) return;
    vnet_rb_set_phase(d->core, VNET_RB_PHASE_REPLAYING);
    d->in_replay = 1;
    d->host.resim_begin(d->host.user);
    if (d->cfg.replay_shape == 1) {
        d->ep.cursor = d->ep.load;
        set_stage(d, STAGE_REPLAYING);
        return;
    }
    for (uint32_t tick = d->ep.load; tick <= d->ep.target; tick++) {
        if (snap_due(d, tick)) d->host.snap_save(d->host.user, tick);
        if (!rb_advance_sim(d, tick)) {
            replay_failed(d);
            return;
        }
        if (!d->host.run_tick(d->host.user, tick)) {
            d->ep.missing_seat = -2;
            d->ep.missing_tick = tick;
            replay_failed(d);
            return;
        }
        record_replay_digest(d, tick);
    }
    rb_replay_finish(d);
    rb_enter_verify(d);
}

void commit_episode(VNetRbDriver* d) {
    const Episode ep = d->ep;
    vnet_rb_commit_promote_sealed(d->core);
    d->counters.commits++;
    if (d->fork_cap) {
        rb_log(d, "RB fork cap lifted (episode %u committed through %u)", d->episodes, ep.target);
        d->fork_cap = 0;
    }
    const uint32_t remote = remote_mask(d);
    for (int seat = 0; seat < SEATS; seat++)
        if (remote >> seat & 1u) vnet_hc_prime_after(&d->hc[seat], ep.target);
    vnet_sched_note_episode_boundary();
    if (vnet_rb_enter_tip_hold(d->core)) {
        rb_log(d, "RB committed epoch=%u span=%u..%u — tip-hold for %u ticks", ep.epoch, ep.load, ep.target,
               vnet_rb_get_tip_runway(d->core));
        // COMMITTEDs for this very span that came while we were still verifying are kept: a peer
        // that had every POST before us commits, and says so, before its POST reaches us.
        if (d->stage != STAGE_TIPHOLD) d->ep.tiphold_start = d->sim;
        set_stage(d, STAGE_TIPHOLD);
    } else {
        rb_log(d, "RB committed epoch=%u span=%u..%u — no tip-hold (the core refused it); cleared", ep.epoch,
               ep.load, ep.target);
        vnet_rb_on_post_match(d->core);
        rb_episode_clear(d);
    }
    VNetSession* s = session_of(d);
    vnet_session_send_rb_sync(s, ep.epoch, ep.mismatch, ep.load, ep.target, seat_byte(ep.seat),
                              KIND_COMMITTED, 0);
    vnet_session_send_rb_resolved(s, vnet_rb_resolved_through(d->core));
    d->last_commit = LastCommit{true, ep.epoch, ep.mismatch, ep.load, ep.target, ep.seat};
    if (d->stage == STAGE_TIPHOLD && (d->ep.committed & remote) == remote) {
        d->ep.ending = "every peer committed";
        rb_episode_clear(d);
    }
}

void stage_verifying(VNetRbDriver* d) {
    const uint32_t remote = remote_mask(d);
    for (int seat = 0; seat < SEATS; seat++)
        if ((d->ep.post_mask >> seat & 1u) && d->ep.post_target[seat] != d->ep.target)
            d->ep.post_mask &= ~(1u << seat);
    if ((d->ep.post_mask & remote) == remote) {
        for (int seat = 0; seat < SEATS; seat++) {
            if (!(remote >> seat & 1u) || d->ep.post_peer[seat] == d->ep.post_local) continue;
            d->desyncs++;
            d->fork = 1;
            d->fork_tick = d->ep.target;
            d->fork_local = d->ep.post_local;
            d->fork_peer = d->ep.post_peer[seat];
            std::snprintf(d->fork_partition, sizeof d->fork_partition, "post");
            rb_log(d, "RB POST FORK tick=%u local=%08x peer=%08x", d->fork_tick, d->fork_local, d->fork_peer);
            vnet_rb_on_post_diverge(d->core);
            lockstep_after_fork(d, "post fork");
            rb_episode_abort(d, 1, "post digest fork");
            return;
        }
        commit_episode(d);
        return;
    }
    if (now_ms(d) - d->stage_ms > d->set.episode_timeout_ms) {
        rb_episode_abort(d, 1, "timed out waiting for peer POST");
        return;
    }
    rb_begin_resend(d);
    seal_resend(d);
    post_resend(d);
}

void stage_tiphold(VNetRbDriver* d) {
    if (d->sim > d->ep.target + vnet_rb_get_tip_runway(d->core)) {
        d->ep.ending = "runway spent";
        rb_episode_clear(d);
        return;
    }
    if (now_ms(d) - d->stage_ms > d->set.episode_timeout_ms) {
        rb_log(d, "RB tip-hold expired epoch=%u target=%u sim=%u — releasing", d->ep.epoch, d->ep.target,
               d->sim);
        d->ep.ending = "watchdog expired";
        rb_episode_clear(d);
        return;
    }
    post_resend(d);
}

void stage_step(VNetRbDriver* d) {
    switch (d->stage) {
        case STAGE_SEALING: stage_sealing(d); break;
        case STAGE_VERIFYING: stage_verifying(d); break;
        case STAGE_TIPHOLD: stage_tiphold(d); break;
        default: break;
    }
}

// ---- start gates --------------------------------------------------------------------------

uint32_t content_word(const VNetRbDriver* d) {
    return d->gates.content_id ^ (d->set.force_mod_mismatch ? MOD_MISMATCH_MASK : 0u);
}

void rb_send_identity(VNetRbDriver* d) {
    Gates& g = d->gates;
    if (d->sim > IDENTITY_TICKS || (!g.build_id && !g.content_id)) return;
    const uint32_t remote = remote_mask(d);
    if ((g.identity_mask & remote) == remote && !g.identity_resend) return;
    const uint32_t now = now_ms(d);
    if (g.identity_sent && now - g.identity_sent_ms < 100) return;
    const uint32_t held = g.identity_mask | (observing(d) ? 0u : 1u << local_seat(d));
    if (vnet_session_send_rb_sync(session_of(d), 0, g.build_id, content_word(d), held,
                                  static_cast<uint8_t>(local_seat(d)), KIND_IDENTITY, 0) != 0)
        return;
    g.identity_sent = true;
    g.identity_sent_ms = now;
    g.identity_resend = false;
}

void on_identity(VNetRbDriver* d, int sender, uint32_t build, uint32_t content, uint32_t held) {
    Gates& g = d->gates;
    const uint32_t bit = from_bit(d, sender);
    if (!bit || (!g.build_id && !g.content_id)) return;  // this peer takes no part in the exchange
    const int seat = seat_of_bit(bit);
    if (!observing(d) && !(held >> local_seat(d) & 1u)) g.identity_resend = true;
    if ((g.identity_mask & bit) && g.peer_build[seat] == build && g.peer_content[seat] == content) return;
    g.identity_mask |= bit;
    g.peer_build[seat] = build;
    g.peer_content[seat] = content;
    const uint32_t ours = content_word(d);
    if (build == g.build_id && content == ours) {
        rb_log(d, "peer identity matches (seat %d: build=%08x content=%08x)", seat, build, content);
        return;
    }
    if (build != g.build_id)
        rb_log(
            d,
            "peer BUILD differs (seat %d) ours=%08x peer=%08x — not refused on its own, because a build can "
            "differ without changing what the guest simulates. The boot digest is the arbiter.",
            seat, g.build_id, build);
    if (content == ours) return;
    rb_log(
        d,
        "MOD SETS DIFFER ours=%08x peer=%08x (seat %d) — this match cannot be played. Every mod in the set "
        "changes what the guest simulates, so the two sides are running different games. Compare the \"game: "
        "mod set\" line in each log; the host's selection is the one to match.",
        ours, content, seat);
    if (d->set.allow_mod_mismatch)
        rb_log(d, "  %s=1 — continuing anyway; expect an immediate desync", d->set.allow_mod_mismatch_name);
    else
        refuse(d, "mod_set_mismatch");
}

void modset_fail(VNetRbDriver* d, const char* text) {
    d->gates.modset_settled = true;
    d->gates.modset_accepted = false;
    rb_log(
        d,
        "MOD SET NOT AGREED — %s. The match cannot start: the host decides which mods run, and a peer that "
        "cannot match them is running a different game.",
        text);
    if (d->set.allow_mod_mismatch)
        rb_log(d, "  %s=1 — starting anyway; expect an immediate desync", d->set.allow_mod_mismatch_name);
    else
        refuse(d, "mod_set_not_agreed");
}

void modset_gate(VNetRbDriver* d, VNetSession* s) {
    Gates& g = d->gates;
    if (!g.modset) return;
    const uint32_t now = now_ms(d);
    if (!g.modset_waiting) {
        g.modset_waiting = true;
        g.modset_wait_ms = now;
    }
    const uint32_t remote = remote_mask(d);
    if (local_seat(d) == 0 && !observing(d)) {
        if (g.modset_settled) return;
        // Again at every 30th tick; while admission waits at one tick, at most every 100 ms.
        const bool due = !g.modset_sent ||
                         (d->sim % 30 == 0 && (d->sim != g.modset_sent_sim || now - g.modset_sent_ms >= 100));
        if (due) {
            const char* text = d->set.force_modset_set ? d->set.force_modset : g.modset;
            if (vnet_session_send_modset(s, text) == 0) {
                g.modset_sent = true;
                g.modset_sent_sim = d->sim;
                g.modset_sent_ms = now;
            }
        }
        int accepted = 0;
        char reason[VNET_PROTO_MAX_MODSET_ACK + 1];
        while (!g.modset_settled && vnet_session_take_modset_ack(s, &accepted, reason, sizeof reason)) {
            const uint32_t bit = from_bit(d, vnet_session_rb_last_take_from(s));
            if (!bit) continue;
            const int seat = seat_of_bit(bit);
            if (accepted) {
                if (!(g.modset_confirmed & bit)) rb_log(d, "peer confirmed the mod set (seat %d)", seat);
                g.modset_confirmed |= bit;
                continue;
            }
            char text[160];
            std::snprintf(text, sizeof text, "peer (seat %d) reports: %s", seat,
                          reason[0] ? reason : "(no reason given)");
            modset_fail(d, text);
        }
        if (g.modset_settled) return;
        if ((g.modset_confirmed & remote) == remote) {
            g.modset_settled = g.modset_accepted = true;
            return;
        }
        if (now - g.modset_wait_ms > GATE_WAIT_MS) {
            char text[160];
            std::snprintf(
                text, sizeof text,
                "the peer never confirmed it (seats %x of %x answered; an older build cannot answer)",
                g.modset_confirmed & remote, remote);
            modset_fail(d, text);
        }
        return;
    }
    char host_text[VNET_PROTO_MAX_MODSET + 1];
    if (vnet_session_take_modset(s, host_text, sizeof host_text)) {
        if (g.modset_settled) {
            vnet_session_send_modset_ack(s, g.modset_accepted ? 1 : 0,
                                         g.modset_accepted ? "" : "cannot honour the host's set");
            return;
        }
        if (!g.check) {
            vnet_session_send_modset_ack(s, 1, "");
            g.modset_settled = g.modset_accepted = true;
            return;
        }
        char reason[VNET_PROTO_MAX_MODSET_ACK + 1] = "";
        const int r = g.check(host_text, reason, sizeof reason);
        reason[sizeof reason - 1] = 0;
        vnet_session_send_modset_ack(s, r == 0 ? 1 : 0, reason);
        if (r == 0) {
            g.modset_settled = g.modset_accepted = true;
            rb_log(d, "host mod set accepted:\n%s", host_text);
            return;
        }
        char adopted[VNET_PROTO_MAX_MODSET_ACK + 1] = "";
        const int a = g.adopt ? g.adopt(host_text, adopted, sizeof adopted) : 1;
        char text[1400];
        std::snprintf(
            text, sizeof text, "%s.%s Host wants:\n%s", reason[0] ? reason : "cannot honour the host's set",
            a == 0 ? " Your settings have been changed to match the host — start the game again to join."
                   : " Your settings were NOT changed; this build cannot run the host's set at all.",
            host_text);
        modset_fail(d, text);
        return;
    }
    if (!g.modset_settled && now - g.modset_wait_ms > GATE_WAIT_MS)
        modset_fail(d, "the host never published one (an older build does not send it)");
}

// The tick-0 digest gate, asked when tick 1 is about to be admitted.
bool boot_gate(VNetRbDriver* d, const char** tag) {
    Gates& g = d->gates;
    const uint32_t remote = remote_mask(d);
    if (!remote) {
        g.boot_done = true;
        return false;
    }
    const uint32_t now = now_ms(d);
    if (!g.boot_waiting) {
        g.boot_waiting = true;
        g.boot_wait_ms = now;
    }
    const int lowest = seat_of_bit(remote & (~remote + 1));
    if (!g.boot_known) {
        if (!vnet_hc_local_digest(&d->hc[lowest], 0, &g.boot_ours)) {
            *tag = "boot_digest_wait";
            return true;
        }
        g.boot_known = true;
        if (d->host.boot_digest_noted) d->host.boot_digest_noted(d->host.user);
    }
    for (int seat = 0; seat < SEATS; seat++) {
        if (!(remote >> seat & 1u) || (g.boot_peer_mask >> seat & 1u)) continue;
        if (vnet_hc_peer_digest(&d->hc[seat], 0, &g.boot_peer[seat])) g.boot_peer_mask |= 1u << seat;
    }
    const uint32_t missing = remote & ~g.boot_peer_mask;
    if (missing) {
        if (!g.boot_wait_logged) {
            g.boot_wait_logged = true;
            rb_log(d, "RB boot digest wait — ours=%08x, peer tick 0 not in yet", g.boot_ours);
        }
        if (now - g.boot_wait_ms <= GATE_WAIT_MS) {
            *tag = "boot_digest_wait";
            return true;
        }
        rb_log(d,
               "RB boot digest TIMED OUT after %u ms — starting UNVERIFIED (seats %x never sent tick 0). If "
               "this "
               "match desyncs, suspect the starting state, not the netcode.",
               GATE_WAIT_MS, missing);
        g.boot_done = true;
        return false;
    }
    g.boot_done = true;
    bool agreed = true;
    for (int seat = 0; seat < SEATS; seat++) {
        if (!(remote >> seat & 1u) || g.boot_peer[seat] == g.boot_ours) continue;
        agreed = false;
        rb_log(d,
               "RB BOOT DIGEST MISMATCH ours=%08x peer=%08x (seat %d) — the two sides did not start from the "
               "same "
               "state, so this match cannot be played. Rollback corrects inputs, not a divergent start.",
               g.boot_ours, g.boot_peer[seat], seat);
        if (g.identity_mask >> seat & 1u) {
            const uint32_t content = content_word(d);
            rb_log(d, "  peer identity (seat %d): build ours=%08x peer=%08x%s, content ours=%08x peer=%08x%s",
                   seat, g.build_id, g.peer_build[seat],
                   g.build_id != g.peer_build[seat] ? "  <-- DIFFERENT" : "", content, g.peer_content[seat],
                   content != g.peer_content[seat] ? "  <-- DIFFERENT" : "");
        } else {
            rb_log(d,
                   "  peer identity (seat %d) not in yet — it travels with the same tick and can lose the "
                   "race by a "
                   "hair. If no \"peer identity\" line follows, the peer predates the message, which is "
                   "itself a "
                   "likely cause.",
                   seat);
        }
    }
    if (agreed) {
        rb_log(d, "RB boot digest agreed (%08x)%s", g.boot_ours,
               popcount(remote) >= 2 ? " with every peer" : "");
        return false;
    }
    if (d->set.allow_boot_fork) {
        rb_log(d, "  %s=1 — continuing anyway; every episode will fork at its baseline",
               d->set.allow_boot_fork_name);
        return false;
    }
    refuse(d, "boot_digest_mismatch");
    return false;
}

bool rb_gate_pre_admit_hold(VNetRbDriver* d, uint32_t sim, const char** tag) {
    if (d->gates.modset && !d->gates.modset_settled && d->stage == STAGE_IDLE) {
        *tag = "modset_wait";
        return true;
    }
    if (sim == 1 && d->stage == STAGE_IDLE && !d->gates.boot_done && boot_gate(d, tag)) return true;
    if (d->refusal[0]) {
        *tag = "refused";
        return true;
    }
    return false;
}

// ---- quiesce ------------------------------------------------------------------------------

void quiesce_begin(VNetRbDriver* d, const char* reason) {
    Quiesce& q = d->quiesce;
    if (!d->started || q.state != VNET_RB_QUIESCE_NONE) return;
    q.state = VNET_RB_QUIESCE_DRAINING;
    q.request_ms = now_ms(d);
    q.request_sim = d->sim;
    q.reason = reason;
    d->marked_mask = 0;
    rb_log(
        d,
        "RB quiesce requested at sim=%u (%s) — stage=%s; no new episode or local tip-extend opens from here, "
        "open ones finish, peer BEGINs are still followed",
        d->sim, reason, stage_name(d->stage));
}

void rb_quiesce_send(VNetRbDriver* d) {
    const uint32_t remote = remote_mask(d);
    const uint32_t all = (d->quiesce.markers & remote) == remote ? 1u : 0u;
    vnet_session_send_rb_sync(session_of(d), 0, all, d->sim, 0, static_cast<uint8_t>(local_seat(d)),
                              KIND_QUIESCE, 0);
    d->quiesce.sent = true;
    d->quiesce.sent_ms = now_ms(d);
}

void on_quiesce(VNetRbDriver* d, int sender, uint32_t all, uint32_t peer_sim) {
    Quiesce& q = d->quiesce;
    const uint32_t bit = from_bit(d, sender);
    if (!bit) return;
    if (!(q.markers & bit)) {
        q.markers |= bit;
        rb_log(d, "RB quiesce: seat %d will open no more episodes (its sim=%u, ours=%u)", seat_of_bit(bit),
               peer_sim, d->sim);
    }
    if (all) q.acks |= bit;
    quiesce_begin(d, "the peer is draining");
}

uint32_t owed_count(const VNetRbDriver* d) {
    uint32_t n = 0;
    for (const Owed& o : d->owed)
        if (o.seat >= 0 && o.tick < d->sim && d->sim - o.tick <= HISTORY) n++;
    return n;
}

void rb_quiesce_pump(VNetRbDriver* d, bool connected) {
    Quiesce& q = d->quiesce;
    if (q.state != VNET_RB_QUIESCE_DRAINING) return;
    const uint32_t now = now_ms(d);
    const uint32_t remote = remote_mask(d);
    if (now - q.request_ms > QUIESCE_TIMEOUT_MS) {
        q.state = VNET_RB_QUIESCE_TIMED_OUT;
        rb_log(d,
               "RB quiesce TIMED OUT after %u ms at sim=%u — stage=%s, peer markers held %x of %x, "
               "acknowledged %x. "
               "The episode ledger is NOT guaranteed to balance: a peer vanished, predates the marker, or an "
               "episode "
               "never resolved.",
               now - q.request_ms, d->sim, stage_name(d->stage), q.markers & remote, remote, q.acks & remote);
        return;
    }
    const bool open = episode_open(d) || d->deferred.pending;
    if (open) return;
    if (connected && (!q.sent || now - q.sent_ms >= 50)) rb_quiesce_send(d);
    const bool all = (q.markers & remote) == remote;
    if (!all) return;
    if (!q.all_in) {
        q.all_in = true;
        q.all_in_ms = now;
    }
    const bool acked = (q.acks & remote) == remote;
    if (connected && !acked && now - q.all_in_ms < 500) return;
    if (connected && !acked) rb_quiesce_send(d);
    q.state = VNET_RB_QUIESCED;
    rb_log(
        d,
        "RB quiesced at sim=%u after %u ms (requested at sim=%u: %s) — no episode open here and every peer "
        "has "
        "promised to open none. Opened here: %u as initiator, %u as follower; corrections not opened while "
        "draining: %u; still owed: %u; peers acknowledged %x of %x; follows that waited for their load tick: "
        "%u, "
        "that took it at our tip: %u; POSTs re-sent: %u, BEGINs re-sent: %u",
        d->sim, now - q.request_ms, q.request_sim, q.reason, d->counters.initiator_episodes,
        d->counters.follower_episodes, q.declined, owed_count(d), q.acks & remote, remote,
        d->counters.follows_deferred, d->counters.follows_at_tip, d->counters.post_resends,
        d->counters.begin_resends);
}

bool peer_connected(const VNetRbDriver* d, VNetSession* s) {
    if (popcount(remote_mask(d)) != 1) return true;
    return !vnet_session_peer_disconnected(s, PEER_GONE_MS);
}

// ---- draining the wire ----------------------------------------------------------------------

void on_tip_extend_begin(VNetRbDriver* d, uint32_t epoch, uint32_t tick, uint32_t load, uint32_t target,
                         uint8_t seat) {
    // A repeat of an extension this episode already reaches.
    if (episode_open(d) && d->ep.epoch == epoch && d->ep.load == load && target <= d->ep.target) return;
    if ((d->stage == STAGE_VERIFYING || d->stage == STAGE_TIPHOLD) && d->ep.epoch == epoch) {
        if (!rb_tip_extend(d, tick, seat, false)) rb_episode_abort(d, 1, "cannot follow peer tip-extend");
        return;
    }
    if (d->deferred.pending && d->deferred.epoch == epoch) {
        if (target > d->deferred.target) {
            rb_log(d, "RB follow deferred epoch=%u tip-extended %u→%u while we wait for load=%u", epoch,
                   d->deferred.target, target, d->deferred.load);
            d->deferred.target = target;
        }
        return;
    }
    rb_log(d, "RB tip-extend declined epoch=%u target=%u — we are %s%s", epoch, target, stage_name(d->stage),
           episode_open(d) && epoch == d->ep.epoch ? "" : " on another epoch");
    send_nack(d, epoch, tick, load, vnet_rb_resolved_through(d->core), seat);
}

// The NACK's sender is still on the episode this peer refused because it owes an older
// correction (no newer BEGIN from it since), and that correction is still owed.
bool nacked_by_the_episode_we_refused(const VNetRbDriver* d, int sender) {
    const uint32_t bit = from_bit(d, sender);
    if (!bit || !d->refused_for_owed) return false;
    const int seat = seat_of_bit(bit);
    Owed o{};
    return static_cast<int>(d->refused_for_owed & 7u) == seat && (d->newest_have >> seat & 1u) &&
           d->newest_counter[seat] == d->refused_for_owed >> 3 && oldest_owed(d, &o);
}

void drain_sync(VNetRbDriver* d, VNetSession* s) {
    uint32_t epoch, a, b, c;
    uint8_t slot, kind, flags;
    while (vnet_session_take_rb_sync(s, &epoch, &a, &b, &c, &slot, &kind, &flags)) {
        const int sender = vnet_session_rb_last_take_from(s);
        switch (kind) {
            case KIND_NACK:
                if (episode_open(d) && d->ep.epoch == epoch) {
                    vnet_rb_demote_resolved_through(d->core, c);
                    const bool followed = !d->ep.initiator;
                    rb_episode_abort(d, 0, "peer NACK");
                    // Another follower's NACK ends a followed episode as its initiator's class-0
                    // ABORT does, and that leaves a follower no cooldown: corrections this peer
                    // owes must not wait behind an episode it did not open.
                    if (followed)
                        d->cooldown_tick = d->sim;
                    else if (nacked_by_the_episode_we_refused(d, sender)) {
                        // The peer was busy with the episode we refused for our older
                        // correction; that one cannot go on without us, so ours opens again.
                        rb_log(d,
                               "RB cooldown lifted — seat %d refused ours while busy with epoch=%u, which "
                               "we refused for an older correction",
                               seat_of_bit(from_bit(d, sender)), d->refused_for_owed);
                        d->cooldown_tick = d->sim;
                    }
                }
                break;
            case KIND_BEGIN:
                if (observing(d)) {
                    d->observer_begins++;
                    if (!(flags & 2u))
                        rb_log(
                            d,
                            "RB observer ignores episode epoch=%u (seat %d) — lockstep, nothing to correct",
                            epoch, static_cast<int>(epoch & 7u));
                    break;
                }
                if (flags & 2u)
                    on_tip_extend_begin(d, epoch, a, b, c, slot);
                else
                    on_begin(d, epoch, a, b, c, slot, flags);
                break;
            case KIND_ABORT:
                if (d->deferred.pending && d->deferred.epoch == epoch) {
                    rb_log(d,
                           "RB follow refused epoch=%u span=%u..%u — its initiator aborted it (class %u) "
                           "before we "
                           "reached its load tick",
                           epoch, d->deferred.load, d->deferred.target, a);
                    d->deferred.pending = false;
                } else if (episode_open(d) && d->ep.epoch == epoch) {
                    rb_log(d, "RB episode dropped by peer epoch=%u load=%u target=%u class=%u (peer aborted)",
                           epoch, d->ep.load, d->ep.target, a);
                    episode_end(d, "peer aborted");
                    d->cooldown_tick = a ? d->sim + COOLDOWN : d->sim;
                }
                break;
            case KIND_COMMITTED:
                // Only for the span we run now (one a tip-extend replaced is not it); while we still
                // verify it, the sender is noted for the tip-hold that follows our commit.
                if ((d->stage == STAGE_VERIFYING || d->stage == STAGE_TIPHOLD) && d->ep.epoch == epoch &&
                    c == d->ep.target) {
                    d->ep.committed |= from_bit(d, sender);
                    if (d->stage == STAGE_TIPHOLD && (d->ep.committed & remote_mask(d)) == remote_mask(d)) {
                        d->ep.ending = "every peer committed";
                        rb_episode_clear(d);
                    }
                }
                break;
            case KIND_IDENTITY: on_identity(d, sender, a, b, c); break;
            case KIND_QUIESCE: on_quiesce(d, sender, a, b); break;
            case KIND_COMMIT_REQUEST: {
                uint32_t digest;
                if (slot != local_seat(d) || observing(d) || !from_bit(d, sender) || a >= d->sim) break;
                const int from = seat_of_bit(from_bit(d, sender));
                if (vnet_hc_local_digest(&d->hc[from], a, &digest))
                    vnet_session_send_rb_frame_commit(s, a, digest);
                break;
            }
            default: break;
        }
    }
}

void drain_seal_rows(VNetRbDriver* d, VNetSession* s) {
    uint32_t epoch, load, target, first;
    uint8_t owner;
    int count;
    VNetInputFrame rows[VNET_PROTO_MAX_SEAL_ROWS];
    while (vnet_session_take_rb_seal_rows(s, &epoch, &load, &target, &owner, &first, rows, &count)) {
        const int sender = vnet_session_rb_last_take_from(s);
        if (owner >= SEATS) continue;
        for (int i = 0; i < count; i++) sanitize(d, owner, &rows[i]);
        const uint32_t bit = from_bit(d, sender);
        if (!bit) continue;
        if (episode_open(d) && d->ep.epoch == epoch) {
            apply_seal_chunk(d, bit, epoch, load, target, owner, first, rows, count);
            continue;
        }
        if (!early_epoch(d, epoch)) continue;
        if (d->early_seal_count == EARLY_SEAL_CHUNKS) {
            rb_log(d,
                   "RB SEAL_ROWS epoch=%u held early, but the buffer is full (%u chunks) — the oldest "
                   "(epoch=%u) is dropped",
                   epoch, static_cast<unsigned>(EARLY_SEAL_CHUNKS), d->early_seal[d->early_seal_first].epoch);
            d->early_seal_first = (d->early_seal_first + 1) % EARLY_SEAL_CHUNKS;
            d->early_seal_count--;
        }
        EarlySeal& e = d->early_seal[(d->early_seal_first + d->early_seal_count++) % EARLY_SEAL_CHUNKS];
        e = EarlySeal{epoch, load, target, first, bit, owner, static_cast<uint16_t>(count), {}};
        std::memcpy(e.rows, rows, sizeof(VNetInputFrame) * static_cast<size_t>(count));
    }
}

void drain_baselines(VNetRbDriver* d, VNetSession* s) {
    uint32_t epoch, load, digest[4];
    while (vnet_session_take_rb_baseline(s, &epoch, &load, &digest[0], &digest[1], &digest[2], &digest[3])) {
        const int sender = vnet_session_rb_last_take_from(s);
        const uint32_t bit = from_bit(d, sender);
        if (!bit) {
            rb_log(d, "RB BASELINE from seat %d ignored — that seat takes no part in this match", sender);
            continue;
        }
        const int seat = seat_of_bit(bit);
        if (episode_open(d) && d->ep.epoch == epoch) {
            if (load != d->ep.load) continue;
            std::memcpy(d->ep.base_peer[seat], digest, sizeof digest);
            d->ep.base_mask |= bit;
            d->ep.answered |= bit;
            baseline_try_compare(d);
            continue;
        }
        if (!early_epoch(d, epoch)) continue;
        d->early_baseline[seat] = EarlyBaseline{epoch, load, {digest[0], digest[1], digest[2], digest[3]}};
        d->early_baseline_mask |= bit;
        rb_log(d, "RB BASELINE epoch=%u arrived before its BEGIN — held for it", epoch);
    }
}

void drain_posts(VNetRbDriver* d, VNetSession* s) {
    uint32_t epoch, target, digest, extra;
    uint8_t flag;
    while (vnet_session_take_rb_post(s, &epoch, &target, &digest, &extra, &flag)) {
        const int sender = vnet_session_rb_last_take_from(s);
        const uint32_t bit = from_bit(d, sender);
        if (!bit) {
            rb_log(d, "RB POST from seat %d ignored — that seat takes no part in this match", sender);
            continue;
        }
        const int seat = seat_of_bit(bit);
        // A POST for a span we have committed comes again only from a peer still waiting: for
        // our POST (it gets it by our own resends while we hold the tip) or for our COMMITTED,
        // which is sent once and may have been lost.
        const LastCommit& lc = d->last_commit;
        if (lc.have && lc.epoch == epoch && lc.target == target)
            vnet_session_send_rb_sync(s, lc.epoch, lc.mismatch, lc.load, lc.target, seat_byte(lc.seat),
                                      KIND_COMMITTED, 0);
        if (episode_open(d) && d->ep.epoch == epoch) {
            if (d->stage == STAGE_VERIFYING && d->ep.post_rtt_open) {
                d->ep.post_rtt_open = false;
                const uint32_t sample = now_ms(d) - d->ep.post_sent_ms;
                if (sample <= 1000) d->rtt_ms = d->rtt_ms == 0 ? sample : (3 * d->rtt_ms + sample) / 4;
            }
            d->ep.post_peer[seat] = digest;
            d->ep.post_target[seat] = target;
            d->ep.post_mask |= bit;
            d->ep.answered |= bit;
            continue;
        }
        if (!early_epoch(d, epoch)) continue;
        d->early_post[seat] = EarlyPost{epoch, target, digest};
        d->early_post_mask |= bit;
        rb_log(d, "RB POST epoch=%u arrived before its BEGIN — held for it", epoch);
    }
}

void drain_wire(VNetRbDriver* d, VNetSession* s) {
    drain_sync(d, s);
    drain_seal_rows(d, s);
    drain_baselines(d, s);
    drain_posts(d, s);
    uint32_t tick, digest;
    while (vnet_session_take_rb_resolved(s, &tick)) {
        // No honest peer has resolved a tick we have not run: a frontier at or past our sim would
        // make the late-input scan skip real mispredictions.
        if (tick < d->sim) raise_frontier(d, tick);
    }
    const bool several = popcount(remote_mask(d)) > 1;
    while (vnet_session_take_rb_frame_commit(s, &tick, &digest)) {
        const int sender = vnet_session_rb_last_take_from(s);
        const uint32_t bit = from_bit(d, sender);
        if (!bit || (several && !(remote_mask(d) >> sender & 1u))) continue;
        vnet_hc_note_peer(&d->hc[seat_of_bit(bit)], tick, digest);
    }
}

// ---- per-poll duties ------------------------------------------------------------------------

// Asked of a single remote seat as well: its FRAME_COMMIT of tick 0 lost, the record would never
// become valid, and a record that is not valid is never healed, so nothing would confirm all match.
void commit_requests(VNetRbDriver* d, VNetSession* s) {
    const uint32_t remote = remote_mask(d);
    if ((d->stage != STAGE_IDLE && d->stage != STAGE_TIPHOLD) || !remote) return;
    const uint32_t now = now_ms(d);
    if (d->commit_request_have && now - d->commit_request_ms < 50) return;
    d->commit_request_have = 1;
    d->commit_request_ms = now;
    for (int seat = 0; seat < SEATS; seat++) {
        if (!(remote >> seat & 1u)) continue;
        const VNetHashConfirm& hc = d->hc[seat];
        const uint32_t next = hc.confirmed_valid ? vnet_hc_resolved_through(&hc) + 1 : 0;
        if (next >= d->sim || !vnet_hc_local_digest(&hc, next, nullptr) ||
            vnet_hc_peer_digest(&hc, next, nullptr))
            continue;
        vnet_session_send_rb_sync(s, 0, next, 0, 0, static_cast<uint8_t>(seat), KIND_COMMIT_REQUEST, 0);
    }
}

void deferred_follow(VNetRbDriver* d) {
    Deferred& w = d->deferred;
    if (!w.pending || d->stage != STAGE_IDLE) return;
    const uint32_t now = now_ms(d);
    if (d->sim >= w.load) {
        rb_log(d, "RB follow resumed epoch=%u after %u ms — our sim=%u reached load=%u", w.epoch,
               now - w.since_ms, d->sim, w.load);
        const Deferred f = w;
        w.pending = false;
        begin_follow(d, f.epoch, f.mismatch, f.load, f.target, f.seat, f.flags);
        return;
    }
    if (now - w.since_ms <= d->set.episode_timeout_ms / 2) return;
    w.pending = false;
    const uint32_t frontier = vnet_rb_resolved_through(d->core);
    rb_log(d,
           "RB follow refused epoch=%u span=%u..%u — no snapshot at load tick: our sim=%u did not reach it "
           "within "
           "%u ms; NACK at frontier=%u",
           w.epoch, w.load, w.target, d->sim, now - w.since_ms, frontier);
    send_nack(d, w.epoch, w.mismatch, w.load, frontier, w.seat);
}

// The oldest owed correction is opened again once nothing stands in its way; true when one was
// handled (the late-input scan then waits for the next poll).
bool retry_owed(VNetRbDriver* d) {
    if (d->stage != STAGE_IDLE || d->sim < d->cooldown_tick || d->sim < d->retry_after || quiescing(d) ||
        d->deferred.pending)
        return false;
    Owed o{};
    if (!oldest_owed(d, &o)) return false;
    uint32_t load;
    if (!rb_snap_floor(d, o.tick, &load)) {
        uint32_t oldest = 0;
        d->host.snap_oldest(d->host.user, &oldest);
        rb_log(d,
               "RB correction LOST tick=%u slot=%d — no snapshot reaches it any more (ring oldest=%u). This "
               "peer ran "
               "that tick on input its owner never sent; unless the guest ignored that input, the peers now "
               "differ.",
               o.tick, o.seat, oldest);
        d->owed[o.tick % HISTORY].seat = -1;
        return true;
    }
    if (o.tick < d->sim && d->sim - o.tick - 1 > SPAN_LIMIT - 1) {
        rb_log(d,
               "RB correction LOST tick=%u slot=%d — replaying it now would re-run %u..%u, more than the "
               "%u-row seal "
               "mask carries. This peer ran that tick on input its owner never sent; unless the guest "
               "ignored that "
               "input, the peers now differ.",
               o.tick, o.seat, o.tick, d->sim - 1, SPAN_LIMIT);
        d->owed[o.tick % HISTORY].seat = -1;
        return true;
    }
    rb_log(d,
           "RB correction retried tick=%u slot=%d — the episode that should have applied it did not commit",
           o.tick, o.seat);
    if (!rb_begin_initiator(d, o.tick, o.seat)) d->retry_after = d->sim + COOLDOWN;
    return true;
}

// The first tick the late-input scan looks at.
uint32_t late_scan_from(const VNetRbDriver* d) {
    uint32_t from = vnet_rb_resolved_through(d->core) + 1;
    if (d->sim > HISTORY && from < d->sim - HISTORY) from = d->sim - HISTORY;
    return from;
}

// How far the peers' word (their digests agree with ours, or their own frontier) may raise the
// frontier: not past a tick whose row this peer invented and has not judged yet. Agreeing digests
// do not clear a prediction whose input has not shown in the state yet, and a peer knows nothing
// of ours; a frontier past it would hide the tick from the late-input scan, so its correction
// would never be owed.
uint32_t judged_through(const VNetRbDriver* d, uint32_t tick) {
    if (tick <= vnet_rb_resolved_through(d->core) || observing(d)) return tick;
    const uint32_t remote = remote_mask(d);
    for (uint32_t t = late_scan_from(d); t <= tick; t++)
        for (int seat = 0; seat < seat_count(d); seat++) {
            VNetInputFrame f;
            if ((remote >> seat & 1u) && vnet_ih_get(&d->history, seat, t, &f) && f.invented) return t - 1;
        }
    return tick;
}

void raise_frontier(VNetRbDriver* d, uint32_t tick) {
    vnet_rb_set_peer_convergence(d->core, judged_through(d, tick));
}

// Compares one invented row with the real one when the session holds it, promoting the real
// frame; true for a mispredict, which is then owed.
bool judge_late_row(VNetRbDriver* d, VNetSession* s, int seat, uint32_t t, VNetInputFrame* predicted,
                    VNetInputFrame* real) {
    if (!vnet_ih_get(&d->history, seat, t, predicted) || !predicted->invented) return false;
    VNetInputRow row;
    if (!vnet_session_peek_remote_input(s, seat, vnet_sched_wire_for_sim(t), &row) || !row.valid)
        return false;
    decode_real(d, seat, t, row, real);
    if (real->buttons == predicted->buttons && real->stick_x == predicted->stick_x &&
        real->stick_y == predicted->stick_y) {
        vnet_ih_promote(&d->history, seat, real);
        return false;
    }
    VNetContractFrame p, a;
    vnet_ih_frame_to_contract(predicted, &p);
    vnet_ih_frame_to_contract(real, &a);
    const int decision = vnet_rb_decide_stick_replace(d->core, &p, &a, 1);
    vnet_ih_promote(&d->history, seat, real);
    if (decision >= 2) return false;
    vnet_sched_note_mispredict(d->sim - t);
    owe(d, t, seat);
    return true;
}

// Before an episode loads tick `load`, every real row that already reached the session for an
// earlier tick is judged: one that differs from what was simulated is owed at once, so that the
// episode does not start from a state every other peer knows to be wrong (a baseline fork). The
// late-input scan would find it only after the episode opened.
void owe_late_rows_before(VNetRbDriver* d, uint32_t load) {
    VNetSession* s = session_of(d);
    if (!s || observing(d)) return;
    const uint32_t end = load < d->sim ? load : d->sim;
    const uint32_t remote = remote_mask(d);
    uint32_t found = 0, first_tick = 0;
    int first_seat = -1;
    for (uint32_t t = late_scan_from(d); t < end; t++) {
        for (int seat = 0; seat < seat_count(d); seat++) {
            VNetInputFrame predicted, real;
            if (!(remote >> seat & 1u) || !judge_late_row(d, s, seat, t, &predicted, &real)) continue;
            if (found++ == 0) {
                first_tick = t;
                first_seat = seat;
            }
        }
    }
    if (found)
        rb_log(
            d,
            "RB correction owed tick=%u slot=%d — its real row was already in before the episode at load=%u "
            "opened (%u late row(s) owed)",
            first_tick, first_seat, load, found);
}

void late_input_scan(VNetRbDriver* d, VNetSession* s) {
    const uint32_t from = late_scan_from(d);
    const uint32_t remote = remote_mask(d);
    for (int seat = 0; seat < seat_count(d); seat++) {
        if (!(remote >> seat & 1u)) continue;
        for (uint32_t t = from; t < d->sim; t++) {
            VNetInputFrame predicted, real;
            if (!judge_late_row(d, s, seat, t, &predicted, &real)) continue;
            if (d->stage == STAGE_IDLE) {
                if (d->sim < d->cooldown_tick)
                    rb_log(d,
                           "RB correction deferred tick=%u slot=%d — cooldown until %u, re-opened after it",
                           t, seat, d->cooldown_tick);
                else if (d->deferred.pending)
                    rb_log(d,
                           "RB correction deferred tick=%u slot=%d — following epoch=%u first, re-opened "
                           "after it",
                           t, seat, d->deferred.epoch);
                else
                    rb_begin_initiator(d, t, seat);
            } else if (t >= d->ep.load && t <= d->ep.target) {
            } else if ((d->stage == STAGE_TIPHOLD || d->stage == STAGE_VERIFYING) &&
                       rb_tip_extend(d, t, seat, true)) {
            } else if (d->stage == STAGE_SEALING && !d->ep.initiator && t < d->ep.load) {
                // The state we would load is known wrong now: the refusal a follow gets when the
                // row was in before its BEGIN, given before our baseline turns it into a fork.
                const uint32_t f = t ? t - 1 : 0;
                rb_log(d,
                       "RB follow withdrawn epoch=%u span=%u..%u — we owe a correction at tick=%u slot=%d "
                       "before it, found while sealing; NACK at frontier=%u",
                       d->ep.epoch, d->ep.load, d->ep.target, t, seat, f);
                send_nack(d, d->ep.epoch, d->ep.mismatch, d->ep.load, f, seat_byte(d->ep.seat));
                episode_end(d, "withdrawn");
            } else {
                const uint32_t n = ++d->unapplied[d->stage < 5 ? d->stage : 0];
                rb_log(d,
                       "RB late wire UNAPPLIED stage=%s tick=%u slot=%d sim=%u span=%u..%u pub=%04x "
                       "wire=%04x (n=%u)",
                       stage_name(d->stage), t, seat, d->sim, d->ep.load, d->ep.target, predicted.buttons,
                       real.buttons, n);
            }
            return;  // the scan stops at the first mispredict
        }
    }
}

void chain_fork_check(VNetRbDriver* d) {
    if (d->stage != STAGE_IDLE || d->refusal[0]) return;
    const uint32_t now = now_ms(d);
    const uint32_t settle = d->rtt_ms * 2 + 250 > 300 ? d->rtt_ms * 2 + 250 : 300;
    Owed oldest{};
    const bool owed = oldest_owed(d, &oldest);
    const uint32_t remote = remote_mask(d);
    for (int seat = 0; seat < SEATS; seat++) {
        if (!(remote >> seat & 1u)) continue;
        ChainWatch& w = d->chain[seat];
        uint32_t tick, local, peer;
        if (vnet_hc_peek_mismatch(&d->hc[seat], &tick, &local, &peer)) {
            w.local = local;
            w.peer = peer;
        } else if (w.pending && !vnet_hc_confirm_through(&d->hc[seat], w.tick)) {
            // Its digests have left the record's ring, but nothing confirmed past it: it stands.
            tick = w.tick;
            local = w.local;
            peer = w.peer;
        } else {
            w.pending = false;
            continue;
        }
        if (owed && tick >= oldest.tick) {
            w.pending = false;
            continue;
        }
        if (!w.pending || w.tick != tick) {
            w.pending = true;
            w.tick = tick;
            w.since_ms = w.first_ms = now;
            // The digest held may be one the peer sent before it replayed that tick; ask for its
            // current one before judging.
            vnet_session_send_rb_sync(session_of(d), 0, tick, 0, 0, static_cast<uint8_t>(seat),
                                      KIND_COMMIT_REQUEST, 0);
            continue;
        }
        const uint32_t waited = now - w.since_ms;
        if (waited < settle) continue;
        if (popcount(remote) == 1) {
            // The peer may owe the correction (its cooldown after an aborted episode, a retry
            // under loss): the divergence is judged once two whole episodes could have run.
            if (waited < settle + 2 * d->set.episode_timeout_ms) continue;
            rb_log(d,
                   "RB chain stall tick=%u local=%08x peer=%08x — unresolved for %ums (settle %ums). The "
                   "confirmed "
                   "watermark cannot advance past this tick, and no correction is owed before it: the peers "
                   "have "
                   "diverged.",
                   tick, local, peer, waited, settle);
            refuse(d, "state_diverged");
            return;
        }
        // With several seats a repair is tried first; one that cannot open for as long leaves the
        // peers diverged as surely as with one.
        if (now - w.first_ms >= settle + 2 * d->set.episode_timeout_ms) {
            rb_log(d,
                   "RB chain stall tick=%u local=%08x peer=%08x seat=%d — unresolved for %ums and no repair "
                   "episode could open: the peers have diverged.",
                   tick, local, peer, seat, now - w.first_ms);
            refuse(d, "state_diverged");
            return;
        }
        if (rb_begin_initiator(d, tick, seat)) {
            rb_log(d, "RB chain repair tick=%u local=%08x peer=%08x seat=%d after %ums", tick, local, peer,
                   seat, waited);
            owe(d, tick, seat);
            return;
        }
        w.since_ms = now;
    }
}

// ---- admission ----------------------------------------------------------------------------

bool snap_due(const VNetRbDriver* d, uint32_t tick) {
    return d->set.snap_interval < 2 || tick % d->set.snap_interval == 0;
}

int stall(VNetRbDriver* d, const char* tag) {
    d->stall_tag = tag;
    return 0;
}

int admit(VNetRbDriver* d, VNetSession* s) {
    if (d->stage == STAGE_SEALING || d->stage == STAGE_VERIFYING) return stall(d, "episode");
    if (d->refusal[0]) return stall(d, "refused");
    if (d->hold && d->sim >= d->hold_tick) {
        if (!d->hold_reached_logged) {
            d->hold_reached_logged = 1;
            rb_log(d, "RB hold reached at %u", d->hold_tick);
        }
        return stall(d, "session_hold");
    }
    const uint32_t remote = remote_mask(d);
    VNetSessionStats stats;
    vnet_session_get_stats(s, &stats);
    if (popcount(remote) >= 2) {
        bool any = false;
        uint32_t lowest = 0;
        for (int seat = 0; seat < SEATS; seat++) {
            if (!(remote >> seat & 1u)) continue;
            uint32_t tip = 0;
            vnet_session_remote_tip(s, seat, &tip);
            if (!any || tip < lowest) lowest = tip;
            any = true;
        }
        stats.remote_tip = lowest;
        stats.remote_lead = static_cast<int32_t>(lowest - stats.tick);
    }
    vnet_sched_sync_delay_from_session();
    if (!d->prepared_have || d->prepared_sim != d->sim) {
        d->prepared_have = 1;
        d->prepared_sim = d->sim;
        vnet_session_prepare_local_tip(s, d->sim);
    }
    const uint32_t sim = d->sim;
    const uint32_t wire = vnet_sched_wire_for_sim(sim);
    if (vnet_sched_pre_admit(sim, wire, &stats)) return stall(d, vnet_sched_admit_stall_tag());

    // Injected mispredicts: each remote seat counted once per tick, once the boot check is done and
    // until a quiesce is asked for (a correction could not open after it).
    if (d->set.force_mispredict && d->gates.boot_done && !quiescing(d) &&
        (!d->counted_have || d->counted_sim != sim)) {
        d->counted_have = 1;
        d->counted_sim = sim;
        d->marked_mask = 0;
        for (int seat = 0; seat < SEATS; seat++) {
            if (!(remote >> seat & 1u)) continue;
            if (++d->mispredict_counter % d->set.force_mispredict) continue;
            if (gate_no_invent(d)) {
                rb_log_raw(d, "rbe: injected mispredict cancelled slot=%d sim=%u — lockstep forbids invent",
                           seat, sim);
                continue;
            }
            d->marked_mask |= 1u << seat;
            rb_log_raw(d, "rbe: forced late row slot=%d sim=%u (invent + corrupt)", seat, sim);
        }
    }

    const int n = seat_count(d);
    const int local = observing(d) ? -1 : local_seat(d);
    bool invented = false;
    VNetInputFrame frames[SEATS] = {};
    for (int seat = 0; seat < n; seat++) {
        VNetInputFrame& f = frames[seat];
        VNetInputRow row;
        if (seat == local) {
            if (vnet_session_peek_input(s, seat, wire, &row) && row.valid) {
                decode_real(d, seat, sim, row, &f);
                if (d->host.admit_sample) d->host.admit_sample(d->host.user, seat, sim, &row);
            } else {
                d->host.neutral_row(d->host.user, seat, &f);
                f.tick = sim;
                f.valid = 1;
            }
            vnet_ih_put(&d->history, seat, &f);
            continue;
        }
        if (!(remote >> seat & 1u)) {
            // A seat that takes no part plays an empty row.
            row = VNetInputRow{};
            row.tick = wire;
            row.valid = 1;
            decode_real(d, seat, sim, row, &f);
            sanitize(d, seat, &f);
            vnet_ih_put(&d->history, seat, &f);
            continue;
        }
        const bool marked = d->marked_mask >> seat & 1u;
        const bool present = vnet_session_peek_remote_input(s, seat, wire, &row) && row.valid;
        if (present && !marked) {
            decode_real(d, seat, sim, row, &f);
            if (d->host.admit_sample) d->host.admit_sample(d->host.user, seat, sim, &row);
            vnet_ih_put(&d->history, seat, &f);
            vnet_sched_note_remote_hit();
            continue;
        }
        VNetSessionStats seat_stats = stats;
        if (n >= 3) {
            uint32_t tip = 0;
            vnet_session_remote_tip(s, seat, &tip);
            seat_stats.remote_tip = tip;
            seat_stats.remote_lead = static_cast<int32_t>(tip - stats.tick);
        }
        const char* tag = nullptr;
        if (vnet_sched_on_remote_miss(seat, sim, wire, &seat_stats, d->prediction, &tag)) {
            const char* why = tag && *tag ? tag : "remote_miss";
            const size_t len = std::strlen(why);
            if (marked && !(len >= 6 && std::strcmp(why + len - 6, "_grace") == 0)) {
                d->marked_mask &= ~(1u << seat);
                rb_log_raw(d, "rbe: injected mispredict cancelled slot=%d sim=%u — scheduler stalled (%s)",
                           seat, sim, why);
                if (present) {
                    decode_real(d, seat, sim, row, &f);
                    vnet_ih_put(&d->history, seat, &f);
                    continue;
                }
            }
            return stall(d, why);
        }
        if (!vnet_ih_invent_hold_last(&d->history, seat, sim, &f)) return stall(d, "invent_failed");
        if (marked) f.buttons ^= d->cfg.mispredict_xor ? d->cfg.mispredict_xor : 64;
        sanitize(d, seat, &f);
        f.invented = 1;
        f.valid = 1;
        vnet_ih_put(&d->history, seat, &f);
        invented = true;
    }
    d->marked_mask = 0;
    vnet_sched_post_admit(invented);
    vnet_sched_clear_admit_stall();
    d->stall_tag = nullptr;
    if (snap_due(d, sim)) d->host.snap_save(d->host.user, sim);
    std::memcpy(d->rows, frames, sizeof d->rows);
    d->host.publish(d->host.user, sim, d->rows, n, 0);
    d->admitted_kind = 1;
    return 1;
}

void clear_run(VNetRbDriver* d) {
    if (d->in_replay && d->host.resim_end) d->host.resim_end(d->host.user);
    d->in_replay = 0;
    vnet_rb_destroy(d->core);
    d->core = nullptr;
    if (d->started) unbind_scheduler(d);
}

}  // namespace

// ---- interface ------------------------------------------------------------------------------

VNetRbDriver* vnet_rb_driver_create(void) {
    auto* d = new (std::nothrow) VNetRbDriver;
    if (!d) return nullptr;
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    for (Owed& o : d->owed) o.seat = -1;
    return d;
}

void vnet_rb_driver_destroy(VNetRbDriver* d) {
    if (!d) return;
    clear_run(d);
    unbind_scheduler(d);
    delete d;
}

int vnet_rb_driver_start(VNetRbDriver* d, const VNetRbDriverConfig* config, const VNetRbHost* host) {
    if (!d) return 0;
    clear_run(d);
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
        platform_diag("vnet_rb", "vnet_rb: driver start with no %s — refused", !host ? "host" : "config");
        return 0;
    }
    d->cfg = *config;
    d->host = *host;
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
        d->host = VNetRbHost{};
        return 0;
    }
    if (!config->session) {
        rb_log(d,
               "RB start with no session binding — cfg.session is NULL, so there is no wire to run an "
               "episode over.");
        return 0;
    }
    read_settings(d);
    d->prediction = d->set.prediction;

    VNetRbConfig core{};
    core.local_seat = static_cast<uint32_t>(local_seat(d));
    core.input_delay = static_cast<uint32_t>(delay_of(d));
    core.window = 0;
    core.seat_count = static_cast<uint32_t>(seat_count(d));
    core.tip_runway = d->set.tip_runway;
    core.tip_seal_slack = 0;
    core.light_tip_max_depth = d->set.tip_runway > 16 ? d->set.tip_runway : 16;
    core.seat_mask = d->cfg.seat_mask;
    VNetRbHooks hooks{};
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
        d->host.neutral_row(d->host.user, seat, &f);
        f.tick = 0;
        f.valid = 1;
        f.invented = 0;
        vnet_ih_set_neutral(&d->history, seat, &f);
        vnet_ih_put(&d->history, seat, &f);
    }

    if (s_bound && s_bound != d) s_bound->bound = 0;
    d->bound = 1;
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
    vnet_session_set_rb_peer_slot(session_of(d), popcount(remote) == 1 ? seat_of_bit(remote) : -1);

    d->stage = STAGE_IDLE;
    d->started = 1;
    d->sim = 0;
    d->stall_tag = nullptr;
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
    VNetSession* s = session_of(d);
    if (!s) return 0;
    if (d->stage == STAGE_REPLAYING) return rb_replay_step(d);
    if (!vnet_session_is_running(s)) {
        if (draining(d)) {
            drain_wire(d, s);
            rb_quiesce_pump(d, false);
        }
        return stall(d, "session_not_running");
    }
    drain_wire(d, s);
    commit_requests(d, s);
    deferred_follow(d);
    modset_gate(d, s);
    rb_send_identity(d);
    if (!retry_owed(d)) late_input_scan(d, s);
    stage_step(d);
    if (draining(d)) rb_quiesce_pump(d, peer_connected(d, s));
    chain_fork_check(d);
    if (d->stage == STAGE_REPLAYING) return rb_replay_step(d);
    return admit(d, s);
}

void vnet_rb_driver_finish_frame(VNetRbDriver* d) {
    if (!d || !d->started) return;
    if (d->admitted_kind == 2 && d->stage == STAGE_REPLAYING) {
        record_replay_digest(d, d->ep.cursor);
        d->admitted_kind = 0;
        if (++d->ep.cursor > d->ep.target) {
            rb_replay_finish(d);
            rb_enter_verify(d);
        }
        return;
    }
    if (d->in_replay) return;
    VNetSession* s = session_of(d);
    uint32_t digest = d->host.digest_master(d->host.user);
    if (d->sim == 0 && d->set.force_boot_fork) {
        digest ^= BOOT_FORK_MASK;
        rb_log_raw(d, "rbe: forced boot fork — publishing %08x for tick 0", digest);
    }
    for (VNetHashConfirm& hc : d->hc) vnet_hc_note_local(&hc, d->sim, digest);
    vnet_session_send_rb_frame_commit(s, d->sim, digest);
    d->sim++;
    vnet_session_set_sim_tick(s, d->sim);
    d->admitted_kind = 0;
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
        vnet_hc_heal_stale_gap(&d->hc[seat]);
        const uint32_t c = vnet_hc_resolved_through(&d->hc[seat]);
        if (!any || c < lowest) lowest = c;
        any = true;
    }
    chain_fork_check(d);
    if (any) raise_frontier(d, lowest);
}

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
    out->owed = owed_count(d);
}

void vnet_rb_driver_set_hold(VNetRbDriver* d, uint32_t tick) {
    if (!d) return;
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

int vnet_rb_driver_hold_settled(const VNetRbDriver* d) {
    if (!d || !d->started || !d->hold || d->sim < d->hold_tick || d->stage != STAGE_IDLE) return 0;
    const uint32_t remote = remote_mask(d);
    const uint32_t from = d->sim > HISTORY ? d->sim - HISTORY : 0;
    for (int seat = 0; seat < SEATS; seat++) {
        if (!(remote >> seat & 1u)) continue;
        for (uint32_t t = from; t < d->sim; t++) {
            VNetInputFrame f;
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
    int n = std::snprintf(
        buffer, size,
        "stage=%s epoch=%u span=%u..%u sim=%u age_ms=%u seal=%d answered=%x posts=%x commits=%x "
        "expect=%x deferred=%d",
        stage_name(d->stage), d->ep.epoch, d->ep.load, d->ep.target, d->sim,
        d->started ? now_ms(d) - d->stage_ms : 0, vnet_rb_all_peer_seal_rows_complete(d->core),
        d->ep.answered, d->ep.post_mask, d->ep.committed, remote, d->deferred.pending ? 1 : 0);
    for (int seat = 0; seat < SEATS && n > 0 && static_cast<size_t>(n) < size; seat++) {
        if (!(remote >> seat & 1u)) continue;
        const VNetHashConfirm& hc = d->hc[seat];
        const uint32_t next = hc.confirmed_valid ? vnet_hc_resolved_through(&hc) + 1 : 0;
        n += std::snprintf(buffer + n, size - static_cast<size_t>(n), " hc%d=%u:%d%d", seat,
                           vnet_hc_resolved_through(&hc), vnet_hc_local_digest(&hc, next, nullptr),
                           vnet_hc_peer_digest(&hc, next, nullptr));
    }
}

int rb_vt_get_input_row(VNetRbDriver* d, int seat, uint32_t tick, VNetInputFrame* out) {
    if (!d || !out || seat < 0 || seat >= seat_count(d)) return 0;
    const bool local = seat == local_seat(d) && !observing(d);
    if (d->cfg.seat_mask && !(d->cfg.seat_mask >> seat & 1u) && !local) {
        VNetInputRow row{};
        row.tick = vnet_sched_wire_for_sim(tick);
        row.valid = 1;
        decode_real(d, seat, tick, row, out);
        sanitize(d, seat, out);
        return 1;
    }
    if (vnet_ih_get(&d->history, seat, tick, out)) {
        sanitize(d, seat, out);
        return 1;
    }
    if (!local) return 0;
    VNetInputRow row;
    VNetSession* s = session_of(d);
    if (!s || !vnet_session_peek_input(s, seat, vnet_sched_wire_for_sim(tick), &row) || !row.valid) return 0;
    decode_real(d, seat, tick, row, out);
    rb_log(d, "RB local row sealed from published input tick=%u (our tip=%u) slot=%d buttons=%04x", tick,
           d->sim - 1, seat, out->buttons);
    vnet_ih_put(&d->history, seat, out);
    sanitize(d, seat, out);
    return 1;
}

int rb_vt_hash_confirm_through(VNetRbDriver* d, uint32_t tick) {
    if (!d) return 0;
    const uint32_t remote = remote_mask(d);
    for (int seat = 0; seat < SEATS; seat++)
        if ((remote >> seat & 1u) && !vnet_hc_confirm_through(&d->hc[seat], tick)) return 0;
    return 1;
}
