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
    uint32_t since_ms;
    bool reported;
    uint32_t reported_tick;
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
    uint32_t epoch;
    uint32_t cooldown_tick;
    int in_replay;
    uint32_t load_tick, target_tick;
    uint64_t stage_ms;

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

    int hold;
    uint32_t hold_tick;
    int hold_reached_logged;

    uint32_t episodes;
    uint32_t desyncs;
    uint64_t resim_ticks;
    uint32_t observer_begins;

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
// The start gates (peer identity, boot digest, mod set) are not run by this driver yet.
bool gate_pre_admit(void*, uint32_t, uint32_t, const char**) {
    return false;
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
// Replays come with rollback episodes, which this driver does not open yet; the core only keeps
// this hook for its owner and never calls it.
int core_advance(void*, uint32_t) {
    return 0;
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

// ---- wire ---------------------------------------------------------------------------------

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

void on_begin(VNetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target,
              uint8_t seat, uint8_t flags) {
    const int initiator = static_cast<int>(epoch & 7u);
    const uint32_t frontier = vnet_rb_resolved_through(d->core);
    if (observing(d)) {
        d->observer_begins++;
        if (!(flags & 2u))
            rb_log(d, "RB observer ignores episode epoch=%u (seat %d) — lockstep, nothing to correct", epoch,
                   initiator);
        return;
    }
    if (flags & 2u) {
        rb_log(d, "RB tip-extend declined epoch=%u target=%u — we are %s%s", epoch, target,
               stage_name(d->stage), d->stage != STAGE_IDLE && epoch == d->epoch ? "" : " on another epoch");
        send_nack(d, epoch, mismatch, load, frontier, seat);
        return;
    }
    if (begin_seen(d, epoch)) {
        for (const NackMemo& n : d->nacks)
            if (n.epoch == epoch && d->nack_count)
                vnet_session_send_rb_sync(session_of(d), n.epoch, n.mismatch, n.load, n.frontier, n.seat,
                                          KIND_NACK, 0);
        return;
    }
    remember_begin(d, epoch);
    const uint32_t counter = epoch >> 3;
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
    rb_log(d, "RB follow refused epoch=%u span=%u..%u — this peer replays no episodes; NACK at frontier=%u",
           epoch, load, target, frontier);
    send_nack(d, epoch, mismatch, load, frontier, seat);
}

// Messages for an epoch whose BEGIN has not come yet are kept when another seat opened it and it
// is newer than that seat's newest BEGIN.
bool early_epoch(const VNetRbDriver* d, uint32_t epoch) {
    const int initiator = static_cast<int>(epoch & 7u);
    if (initiator == local_seat(d) && !observing(d)) return false;
    return !(d->newest_have >> initiator & 1u) || (epoch >> 3) > d->newest_counter[initiator];
}

void drain_sync(VNetRbDriver* d, VNetSession* s) {
    uint32_t epoch, a, b, c;
    uint8_t slot, kind, flags;
    while (vnet_session_take_rb_sync(s, &epoch, &a, &b, &c, &slot, &kind, &flags)) {
        const int sender = vnet_session_rb_last_take_from(s);
        switch (kind) {
            case KIND_BEGIN: on_begin(d, epoch, a, b, c, slot, flags); break;
            case KIND_COMMIT_REQUEST: {
                uint32_t digest;
                if (slot != local_seat(d) || observing(d) || !from_bit(d, sender) || a >= d->sim) break;
                const int from = seat_of_bit(from_bit(d, sender));
                if (vnet_hc_local_digest(&d->hc[from], a, &digest))
                    vnet_session_send_rb_frame_commit(s, a, digest);
                break;
            }
            // NACK, ABORT and COMMITTED name an episode of ours, which never opens here; IDENTITY and
            // QUIESCE belong to the start gates and the drain, which this driver does not run yet.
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
        for (int i = 0; i < count && owner < SEATS; i++) sanitize(d, owner, &rows[i]);
        if (!from_bit(d, sender) || !early_epoch(d, epoch)) continue;
        if (d->early_seal_count == EARLY_SEAL_CHUNKS) {
            rb_log(d,
                   "RB SEAL_ROWS epoch=%u held early, but the buffer is full (%u chunks) — the oldest "
                   "(epoch=%u) is dropped",
                   epoch, static_cast<unsigned>(EARLY_SEAL_CHUNKS), d->early_seal[d->early_seal_first].epoch);
            d->early_seal_first = (d->early_seal_first + 1) % EARLY_SEAL_CHUNKS;
            d->early_seal_count--;
        }
        EarlySeal& e = d->early_seal[(d->early_seal_first + d->early_seal_count++) % EARLY_SEAL_CHUNKS];
        e = EarlySeal{epoch, load, target, first, owner, static_cast<uint16_t>(count), {}};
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
        if (!early_epoch(d, epoch)) continue;
        const int seat = seat_of_bit(bit);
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
        if (!early_epoch(d, epoch)) continue;
        d->early_post[seat_of_bit(bit)] = EarlyPost{epoch, target, digest};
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
        if (tick < d->sim) vnet_rb_set_peer_convergence(d->core, tick);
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

// A correction that differs from what was simulated would open an episode; this driver does not
// open episodes yet, so it stays owed until it ages out of the history.
void note_correction(VNetRbDriver* d, uint32_t tick, int seat) {
    owe(d, tick, seat);
}

void late_input_scan(VNetRbDriver* d, VNetSession* s) {
    const uint32_t resolved = vnet_rb_resolved_through(d->core);
    uint32_t from = resolved + 1;
    if (d->sim > HISTORY && from < d->sim - HISTORY) from = d->sim - HISTORY;
    const uint32_t remote = remote_mask(d);
    for (int seat = 0; seat < seat_count(d); seat++) {
        if (!(remote >> seat & 1u)) continue;
        for (uint32_t t = from; t < d->sim; t++) {
            VNetInputFrame predicted;
            if (!vnet_ih_get(&d->history, seat, t, &predicted) || !predicted.invented) continue;
            VNetInputRow row;
            if (!vnet_session_peek_remote_input(s, seat, vnet_sched_wire_for_sim(t), &row) || !row.valid)
                continue;
            VNetInputFrame real;
            decode_real(d, seat, t, row, &real);
            if (real.buttons == predicted.buttons && real.stick_x == predicted.stick_x &&
                real.stick_y == predicted.stick_y) {
                vnet_ih_promote(&d->history, seat, &real);
                continue;
            }
            VNetContractFrame p, a;
            vnet_ih_frame_to_contract(&predicted, &p);
            vnet_ih_frame_to_contract(&real, &a);
            const int decision = vnet_rb_decide_stick_replace(d->core, &p, &a, 1);
            vnet_ih_promote(&d->history, seat, &real);
            if (decision >= 2) continue;
            vnet_sched_note_mispredict(d->sim - t);
            if (d->sim < d->cooldown_tick)
                rb_log(d, "RB correction deferred tick=%u slot=%d — cooldown until %u, re-opened after it", t,
                       seat, d->cooldown_tick);
            note_correction(d, t, seat);
            return;  // the scan stops at the first mispredict
        }
    }
}

void chain_fork_check(VNetRbDriver* d) {
    if (d->stage != STAGE_IDLE) return;
    const uint32_t now = now_ms(d);
    const uint32_t settle = d->rtt_ms * 2 + 250 > 300 ? d->rtt_ms * 2 + 250 : 300;
    Owed oldest{};
    const bool owed = oldest_owed(d, &oldest);
    const uint32_t remote = remote_mask(d);
    for (int seat = 0; seat < SEATS; seat++) {
        if (!(remote >> seat & 1u)) continue;
        ChainWatch& w = d->chain[seat];
        uint32_t tick, local, peer;
        if (!vnet_hc_peek_mismatch(&d->hc[seat], &tick, &local, &peer) || (owed && tick >= oldest.tick)) {
            w.pending = false;
            continue;
        }
        if (!w.pending || w.tick != tick) {
            w.pending = true;
            w.tick = tick;
            w.since_ms = now;
            continue;
        }
        const uint32_t waited = now - w.since_ms;
        if (waited < settle) continue;
        if (popcount(remote) == 1) {
            if (!w.reported || w.reported_tick != tick) {
                w.reported = true;
                w.reported_tick = tick;
                rb_log(d,
                       "RB chain stall tick=%u local=%08x peer=%08x — unresolved for %ums (settle %ums). The "
                       "confirmed "
                       "watermark cannot advance past this tick. ADVISORY: not acted on.",
                       tick, local, peer, waited, settle);
            }
        } else {
            // The repair episode is refused while episodes are not opened here: wait another settle time.
            w.since_ms = now;
        }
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

    // Injected mispredicts: each remote seat counted once per tick.
    if (d->set.force_mispredict && (!d->counted_have || d->counted_sim != sim)) {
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
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    for (Owed& o : d->owed) o.seat = -1;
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
    if (!vnet_session_is_running(s)) return stall(d, "session_not_running");
    drain_wire(d, s);
    commit_requests(d, s);
    late_input_scan(d, s);
    chain_fork_check(d);
    return admit(d, s);
}

void vnet_rb_driver_finish_frame(VNetRbDriver* d) {
    if (!d || !d->started || d->in_replay) return;
    VNetSession* s = session_of(d);
    uint32_t digest = d->host.digest_master(d->host.user);
    if (d->sim == 0 && d->set.force_boot_fork) {
        digest ^= BOOT_FORK_MASK;
        rb_log_raw(d, "rbe: forced boot fork — publishing %08x for tick 0", digest);
    }
    for (VNetHashConfirm& hc : d->hc) vnet_hc_note_local(&hc, d->sim, digest);
    vnet_session_send_rb_frame_commit(s, d->sim, digest);
    if (d->sim == 0 && d->host.boot_digest_noted) d->host.boot_digest_noted(d->host.user);
    d->sim++;
    vnet_session_set_sim_tick(s, d->sim);
    d->admitted_kind = 0;
    if (d->sim >= OWED_AGE + 1) {
        for (Owed& o : d->owed) {
            if (o.seat < 0 || o.tick > d->sim - OWED_AGE) continue;
            rb_log(d,
                   "RB correction LOST tick=%u slot=%d — it aged out of the input history before any episode "
                   "could "
                   "replay it. This peer ran that tick on input its owner never sent; unless the guest "
                   "ignored that "
                   "input, the peers now differ.",
                   o.tick, o.seat);
            o.seat = -1;
        }
    }
    if (d->lockstep_until && d->sim >= d->lockstep_until) {
        rb_log(d, "RB lockstep released at %u — predicting again", d->sim);
        d->lockstep_until = 0;
    }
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
    if (any) vnet_rb_set_peer_convergence(d->core, lowest);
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
        stage_name(d->stage), d->epoch, d->load_tick, d->target_tick, d->sim,
        d->started ? now_ms(d) - static_cast<uint32_t>(d->stage_ms) : 0,
        vnet_rb_all_peer_seal_rows_complete(d->core), 0u, 0u, 0u, remote, 0);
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
