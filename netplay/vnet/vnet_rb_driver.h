// The rollback driver: prediction and rollback over a running peer session. It owns one rollback
// core, the input history of every seat and one hash-confirm record per remote seat, binds the
// admission scheduler, and never runs the game itself: everything that touches the game goes
// through the host table the embedding program fills. Plain style: a heap record, free functions,
// no threads; the host pumps it from its frame loop:
//   1. pump the session;
//   2. vnet_rb_driver_poll_admit: 1 a live tick was published (run it), 2 a replayed tick was
//      published (incremental replays; run it), 0 run nothing (vnet_rb_driver_stall_tag says why);
//   3. after running a tick, vnet_rb_driver_finish_frame.
// A mispredicted remote row opens an episode: every peer loads the snapshot at or before the
// tick, replays to a target with the rows each seat's owner sealed, and proves with digests that
// all arrived at the same state. Before a match plays, three start gates (mod set, identity
// words, tick-0 digest) refuse a match whose peers run different games; at its end, quiesce
// lets open episodes finish before the peers part. Lockstep (the LOCKSTEP setting, or an
// observer seat) never predicts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/vnet/vnet_input_history.h"
#include "netplay/vnet/vnet_session.h"

// Copied at start; the pointed-to integers are the host's and read live on every use.
struct VNetRbDriverConfig {
    VNetSession** session;       // required; a null session behind it makes every poll return 0
    const uint32_t* local_seat;  // null or above 8 counts as seat 0 where a seat is needed
    const int32_t* seat_count;   // clamped to 1..8; null means 2
    int32_t* input_delay;        // D; negative counts as 0; null means 2. The scheduler writes it.
    const int32_t* prediction;   // P proposed by the host (used when 2 or more)
    uint32_t delay_floor_high;   // nonzero: the automatic-delay floor is 6 instead of 3
    uint32_t seat_mask;          // seats taking part; 0: every seat below the seat count
    uint32_t replay_shape;       // 0: replays inline through run_tick; 1: one replayed tick per poll
    const char* part_names[3];   // digest part names for fork messages ("part0".. when null)
    int32_t snap_depth;          // the host's snapshot ring depth, for the start line
    const char* log_tag;         // "vnet_rb" when null
    const char* env_prefix;      // settings prefix; null or empty: only the VNET_RB_ names
    uint16_t mispredict_xor;     // bits flipped in an injected mispredict; 0 means 64
};

// Twenty slots; every function gets `user` first.
struct VNetRbHost {
    void* user;
    bool (*snap_save)(void* user, uint32_t tick);  // the state before `tick` runs, keyed by it
    bool (*snap_load)(void* user, uint32_t tick);
    bool (*snap_has)(void* user, uint32_t tick);
    bool (*snap_oldest)(void* user, uint32_t* tick);
    void (*snap_drop_after)(void* user, uint32_t tick);
    void (*publish)(void* user, uint32_t tick, const VNetInputFrame* rows, int seat_count, int replay);
    bool (*run_tick)(void* user, uint32_t tick);  // required for inline replays
    void (*resim_begin)(void* user);
    void (*resim_end)(void* user);
    uint32_t (*digest_master)(void* user);
    void (*digest_parts)(void* user, uint32_t out[4]);  // master, then parts 0, 1, 2
    void (*decode_sample)(void* user, int seat, const VNetInputRow* row, VNetInputFrame* out);
    void (*sanitize)(void* user, int seat, VNetInputFrame* frame);  // optional
    void (*neutral_row)(void* user, int seat, VNetInputFrame* out);
    void (*admit_sample)(void* user, int seat, uint32_t tick, const VNetInputRow* row);  // optional
    void (*boot_digest_noted)(void* user);                                               // optional
    void (*request_return_to_lobby)(void* user);
    void (*log)(void* user, const char* text);  // optional; standard error without it
    uint32_t (*now_ms)(void* user);
};
static_assert(sizeof(VNetRbHost) == 20 * sizeof(void*), "the host table is twenty slots");

struct VNetRbDriver;

// The mod-set gate's callbacks: 0 when this peer can run (check) or has switched its settings to
// (adopt) the host's set; a reason of up to 95 characters otherwise.
typedef int (*VNetRbModsetCheck)(const char* host_text, char* reason, int capacity);
typedef int (*VNetRbModsetAdopt)(const char* host_text, char* out, int capacity);

enum VNetRbQuiesceState {
    VNET_RB_QUIESCE_NONE = 0,
    VNET_RB_QUIESCE_DRAINING = 1,
    VNET_RB_QUIESCED = 2,
    VNET_RB_QUIESCE_TIMED_OUT = 3
};

// ---- vnet_rb_driver.cpp -----------------------------------------------------------------
VNetRbDriver* vnet_rb_driver_create(void);
void vnet_rb_driver_destroy(VNetRbDriver* d);
// 1 when started; 0 with a line naming the refusal.
int vnet_rb_driver_start(VNetRbDriver* d, const VNetRbDriverConfig* config, const VNetRbHost* host);
void vnet_rb_driver_shutdown(VNetRbDriver* d);
int vnet_rb_driver_poll_admit(VNetRbDriver* d);
void vnet_rb_driver_finish_frame(VNetRbDriver* d);

// Both survive vnet_rb_driver_start. Identity words 0 and 0 send no IDENTITY; a non-null text
// arms the mod-set gate (the driver keeps the pointer).
void vnet_rb_driver_set_identity(VNetRbDriver* d, uint32_t build_id, uint32_t content_id);
void vnet_rb_driver_set_modset(VNetRbDriver* d, const char* text, VNetRbModsetCheck check,
                               VNetRbModsetAdopt adopt);
void vnet_rb_driver_request_quiesce(VNetRbDriver* d);
int vnet_rb_driver_quiesce_state(const VNetRbDriver* d);

void vnet_rb_driver_set_hold(VNetRbDriver* d, uint32_t tick);
void vnet_rb_driver_clear_hold(VNetRbDriver* d);
int vnet_rb_driver_hold_settled(const VNetRbDriver* d);

uint32_t vnet_rb_driver_sim_tick(const VNetRbDriver* d);
uint32_t vnet_rb_driver_episode_count(const VNetRbDriver* d);
uint32_t vnet_rb_driver_invent_count(const VNetRbDriver* d);
uint32_t vnet_rb_driver_promote_count(const VNetRbDriver* d);
uint64_t vnet_rb_driver_resim_ticks(const VNetRbDriver* d);
uint32_t vnet_rb_driver_desync_count(const VNetRbDriver* d);
uint32_t vnet_rb_driver_rtt_estimate_ms(const VNetRbDriver* d);
uint32_t vnet_rb_driver_confirmed_through(const VNetRbDriver* d);
uint32_t vnet_rb_driver_confirmed_remaining(const VNetRbDriver* d);
int vnet_rb_driver_episode_active(const VNetRbDriver* d);
int vnet_rb_driver_in_resim(const VNetRbDriver* d);
const char* vnet_rb_driver_stall_tag(const VNetRbDriver* d);
const char* vnet_rb_driver_refusal(const VNetRbDriver* d);
int vnet_rb_driver_last_fork(const VNetRbDriver* d, uint32_t* tick, const char** partition);
int vnet_rb_driver_fork_digests(const VNetRbDriver* d, uint32_t* local, uint32_t* peer);
void vnet_rb_driver_debug_state(const VNetRbDriver* d, char* buffer, size_t size);

// Episode bookkeeping for tests, benchmarks and end-of-match reports.
struct VNetRbDriverCounters {
    uint32_t initiator_episodes, follower_episodes;
    uint32_t follows_deferred, follows_at_tip;
    uint32_t begin_resends, post_resends;
    uint32_t aborts[4];  // by class
    uint32_t commits;
    uint32_t tip_extends;
    uint32_t owed;  // open owed corrections of the last 128 ticks
};
void vnet_rb_driver_counters(const VNetRbDriver* d, VNetRbDriverCounters* out);

// Core hooks (the rollback core calls the first when it seals a span).
int rb_vt_get_input_row(VNetRbDriver* d, int seat, uint32_t tick, VNetInputFrame* out);
int rb_vt_hash_confirm_through(VNetRbDriver* d, uint32_t tick);
