// The rollback driver's record and the helpers its sources share: the episode machine
// (vnet_rb_driver_episode.cpp), the start gates and quiesce (vnet_rb_driver_gates.cpp), the
// per-poll duties and admission (vnet_rb_driver_poll.cpp) and the rest (vnet_rb_driver.cpp).
// Used only inside netplay/vnet/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/vnet/vnet_end_reason.h"
#include "netplay/vnet/vnet_hash_confirm.h"
#include "netplay/vnet/vnet_input_contract.h"
#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_rb_driver.h"
#include "netplay/vnet/vnet_rollback.h"
#include "netplay/vnet/vnet_sched.h"
#include "platform/platform_diag.h"

namespace rb_driver {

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
constexpr uint32_t DIVERGED_COPIES = 3;    // a refusal for diverged states is told this many times
constexpr uint32_t LEAVE_LINGER_MS = 250;  // and the host asked to leave this much later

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
    KIND_DIVERGED = 7,
};

inline const char* stage_name(uint32_t stage) {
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

// Our digest of a tick as we last ran it, kept apart from the hash-confirm records (which a
// committed episode clears) to answer a peer that asks for it again.
struct OwnDigest {
    uint32_t tick, digest;
    bool have;
};

struct ChainWatch {
    bool pending;
    uint32_t tick;
    uint32_t local, peer;  // the digests last seen at that tick
    uint32_t first_ms;     // when it was first seen standing
    uint32_t since_ms;
    uint32_t asked_ms;   // when the peer was last asked for its current digest of the tick
    uint32_t first_tip;  // how far the seat's rows reached then
    uint32_t tip;        // how far they reach now
    uint32_t moved_ms;   // when they last reached further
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

}  // namespace rb_driver

struct VNetRbDriver {
    VNetRbDriverConfig cfg;
    VNetRbHost host;
    VNetRb* core;
    VNetInputHistory history;
    VNetHashConfirm hc[rb_driver::SEATS];

    int started;
    uint32_t sim;
    VNetInputFrame rows[rb_driver::SEATS];
    int admitted_kind;  // 0 none, 1 live tick published, 2 replayed tick published
    const char* stall_tag;

    // Episode record.
    uint32_t stage;
    uint32_t stage_ms;
    rb_driver::Episode ep;
    uint32_t cooldown_tick;
    uint32_t retry_after;
    int in_replay;
    uint32_t episode_counter;  // ours, the upper bits of our epochs
    uint32_t fork_compares;
    rb_driver::Deferred deferred;
    rb_driver::LastCommit last_commit;
    uint32_t refused_for_owed;  // the last epoch we refused because we owe an older correction, 0 none
    bool owed_holding;          // play waits for the oldest owed correction (logged once per wait)
    bool owed_retry_have;
    uint32_t owed_retry_ms;  // the last retry while play waited for it
    VNetRbDriverCounters counters;

    rb_driver::Owed owed[rb_driver::HISTORY];
    rb_driver::OwnDigest own[rb_driver::HISTORY];
    rb_driver::Settings set;
    int32_t prediction;  // P given to the scheduler
    uint32_t rtt_ms;
    uint32_t lockstep_until;

    int fork;
    uint32_t fork_tick, fork_local, fork_peer;
    char fork_partition[32];
    uint32_t fork_cap;
    char refusal[160];
    bool leave_pending;  // refused for diverged states: the host is asked to leave at leave_ms
    uint32_t leave_ms;
    rb_driver::Gates gates;
    rb_driver::Quiesce quiesce;

    int hold;
    uint32_t hold_tick;
    int hold_reached_logged;

    uint32_t episodes;
    uint32_t desyncs;
    uint64_t resim_ticks;
    uint32_t observer_begins;
    uint32_t unapplied[5];  // late rows left unapplied, per stage

    // Wire bookkeeping.
    uint32_t begin_seen[rb_driver::BEGIN_MEMORY];
    int begin_seen_count;
    int begin_seen_next;
    rb_driver::NackMemo nacks[rb_driver::NACK_MEMORY];
    uint32_t nack_count;
    uint32_t newest_counter[rb_driver::SEATS];
    uint32_t newest_have;
    rb_driver::EarlySeal early_seal[rb_driver::EARLY_SEAL_CHUNKS];
    int early_seal_first;
    int early_seal_count;
    rb_driver::EarlyPost early_post[rb_driver::SEATS];
    uint32_t early_post_mask;
    rb_driver::EarlyBaseline early_baseline[rb_driver::SEATS];
    uint32_t early_baseline_mask;
    uint32_t commit_request_ms;
    int commit_request_have;
    rb_driver::ChainWatch chain[rb_driver::SEATS];

    // Injected mispredicts.
    uint32_t mispredict_counter;
    uint32_t marked_mask;
    uint32_t counted_sim;
    int counted_have;

    uint32_t prepared_sim;
    int prepared_have;
    int bound;
    VNetSchedSaved* sched_aside;  // our scheduler while another driver of the process holds it
};

namespace rb_driver {

// ---- configuration views ----------------------------------------------------------------

inline int seat_count(const VNetRbDriver* d) {
    if (!d->cfg.seat_count) return 2;
    const int32_t n = *d->cfg.seat_count;
    return n < 1 ? 1 : n > SEATS ? SEATS : n;
}

inline bool local_valid(const VNetRbDriver* d) {
    return d->cfg.local_seat && *d->cfg.local_seat <= 8;
}

inline int local_seat(const VNetRbDriver* d) {
    return local_valid(d) ? static_cast<int>(*d->cfg.local_seat) : 0;
}

inline bool observing(const VNetRbDriver* d) {
    return local_valid(d) && static_cast<int>(*d->cfg.local_seat) >= seat_count(d);
}

inline int delay_of(const VNetRbDriver* d) {
    if (!d->cfg.input_delay) return 2;
    return *d->cfg.input_delay < 0 ? 0 : *d->cfg.input_delay;
}

inline uint32_t remote_mask(const VNetRbDriver* d) {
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

inline int popcount(uint32_t v) {
    return __builtin_popcount(v);
}

inline VNetSession* session_of(const VNetRbDriver* d) {
    return d->cfg.session ? *d->cfg.session : nullptr;
}

inline uint32_t now_ms(const VNetRbDriver* d) {
    return d->host.now_ms ? d->host.now_ms(d->host.user) : 0;
}

// The one remote seat a sender stands for: with exactly one remote seat every sender is it.
inline uint32_t from_bit(const VNetRbDriver* d, int sender) {
    const uint32_t remote = remote_mask(d);
    if (popcount(remote) == 1) return remote;
    if (sender < 0 || sender >= SEATS) return 0;
    return remote >> sender & 1u ? 1u << sender : 0u;
}

inline int seat_of_bit(uint32_t bit) {
    return bit ? __builtin_ctz(bit) : -1;
}

// ---- vnet_rb_driver.cpp ------------------------------------------------------------------
void rb_log(const VNetRbDriver* d, const char* fmt, ...) PLATFORM_PRINTF(2, 3);
void rb_log_raw(const VNetRbDriver* d, const char* fmt, ...) PLATFORM_PRINTF(2, 3);
void read_settings(VNetRbDriver* d);
void owe(VNetRbDriver* d, uint32_t tick, int seat);
void remember_digest(VNetRbDriver* d, uint32_t tick, uint32_t digest);
bool remembered_digest(const VNetRbDriver* d, uint32_t tick, uint32_t* digest);
bool oldest_owed(const VNetRbDriver* d, Owed* out);
uint32_t gate_now(void* ctx);
uint32_t gate_rtt(void* ctx);
bool gate_episode(void* ctx);
bool gate_tip_holding(void* ctx);
bool gate_no_invent(void* ctx);
const char* gate_no_invent_tag(void* ctx);
bool gate_pre_admit(void* ctx, uint32_t sim, uint32_t, const char** tag);
uint32_t gate_episodes(void* ctx);
uint64_t gate_replays(void* ctx);
void unbind_scheduler(VNetRbDriver* d);
void claim_scheduler(VNetRbDriver* d);
int core_save(void* user, uint32_t tick);
int core_load(void* user, uint32_t tick);
int core_advance(void* user, uint32_t tick);
uint32_t core_digest(void* user, uint32_t part);
int core_confirm_through(void* user, uint32_t tick);
int core_get_input_row(void* user, int seat, uint32_t tick, VNetInputFrame* out);
void sanitize(VNetRbDriver* d, int seat, VNetInputFrame* frame);
void decode_real(VNetRbDriver* d, int seat, uint32_t tick, const VNetInputRow& row, VNetInputFrame* out);
uint8_t seat_byte(int32_t seat);
void send_nack(VNetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t frontier,
               uint8_t seat);
bool begin_seen(const VNetRbDriver* d, uint32_t epoch);
void remember_begin(VNetRbDriver* d, uint32_t epoch);
bool early_epoch(const VNetRbDriver* d, uint32_t epoch);
bool episode_open(const VNetRbDriver* d);
bool draining(const VNetRbDriver* d);
bool quiescing(const VNetRbDriver* d);
void set_stage(VNetRbDriver* d, uint32_t stage);
uint32_t resend_interval(const VNetRbDriver* d);
void refuse(VNetRbDriver* d, const char* reason);
void refuse_diverged(VNetRbDriver* d, const char* reason, uint32_t tick);
void leave_when_told(VNetRbDriver* d, VNetSession* s);

// ---- vnet_rb_driver_episode.cpp ----------------------------------------------------------
void apply_seal_chunk(VNetRbDriver* d, uint32_t from, uint32_t epoch, uint32_t load, uint32_t target,
                      uint8_t owner, uint32_t first, const VNetInputFrame* rows, int count);
bool rb_snap_floor(VNetRbDriver* d, uint32_t tick, uint32_t* load);
void rb_episode_clear(VNetRbDriver* d);
void episode_end(VNetRbDriver* d, const char* ending);
void rb_episode_abort(VNetRbDriver* d, uint32_t cls, const char* text);
bool rb_begin_initiator(VNetRbDriver* d, uint32_t mismatch, int32_t seat);
bool begin_follow(VNetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target,
                  uint8_t seat, uint8_t flags);
void on_begin(VNetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target,
              uint8_t seat, uint8_t flags);
bool rb_tip_extend(VNetRbDriver* d, uint32_t tick, int32_t seat, bool local);
void baseline_try_compare(VNetRbDriver* d);
bool rb_advance_sim(VNetRbDriver* d, uint32_t tick);
void record_replay_digest(VNetRbDriver* d, uint32_t tick);
void rb_replay_finish(VNetRbDriver* d);
void rb_enter_verify(VNetRbDriver* d);
int rb_replay_step(VNetRbDriver* d);
void stage_step(VNetRbDriver* d);

// ---- vnet_rb_driver_gates.cpp ------------------------------------------------------------
void rb_send_identity(VNetRbDriver* d);
void on_identity(VNetRbDriver* d, int sender, uint32_t build, uint32_t content, uint32_t held);
void modset_gate(VNetRbDriver* d, VNetSession* s);
bool rb_gate_pre_admit_hold(VNetRbDriver* d, uint32_t sim, const char** tag);
void quiesce_begin(VNetRbDriver* d, const char* reason);
void on_quiesce(VNetRbDriver* d, int sender, uint32_t all, uint32_t peer_sim);
uint32_t owed_count(const VNetRbDriver* d);
void rb_quiesce_pump(VNetRbDriver* d, bool connected);
bool peer_connected(const VNetRbDriver* d, VNetSession* s);

// ---- vnet_rb_driver_poll.cpp -------------------------------------------------------------
void drain_wire(VNetRbDriver* d, VNetSession* s);
void commit_requests(VNetRbDriver* d, VNetSession* s);
void deferred_follow(VNetRbDriver* d);
bool owed_hold(VNetRbDriver* d, Owed* out);
bool retry_owed(VNetRbDriver* d);
void raise_frontier(VNetRbDriver* d, uint32_t tick);
void owe_late_rows_before(VNetRbDriver* d, uint32_t load);
void late_input_scan(VNetRbDriver* d, VNetSession* s);
void chain_fork_check(VNetRbDriver* d);
bool snap_due(const VNetRbDriver* d, uint32_t tick);
int stall(VNetRbDriver* d, const char* tag);
int admit(VNetRbDriver* d, VNetSession* s);
void clear_run(VNetRbDriver* d);

}  // namespace rb_driver
