// The admission scheduler: paces the rollback driver's live ticks. Before a tick it decides
// whether the tick may be admitted now or must wait (the driver's start gates, time-sync
// pacing), which wire tick carries the input of a simulation tick, and, for each remote seat
// whose row is missing, whether to wait a little longer or let the driver invent the row. It keeps
// the input delay D in step with the session, proposes a larger or smaller D on the match host,
// and writes pacing statistics. One process-wide instance bound to one driver at a time; it never
// touches the game and never blocks.
#pragma once

#include <cstdint>

#include "netplay/vnet/vnet_session.h"

// Eighteen pointer-sized slots, copied by vnet_sched_bind. Every gate gets `ctx` as its argument;
// an empty gate answers false (or 0).
struct VNetSchedBinding {
    VNetSession** session;  // pointer to the session pointer
    int* input_delay;       // D; the scheduler writes the committed delay into it
    const int* prediction;  // the prediction window P
    const uint32_t* local_seat;
    uintptr_t delay_floor_high;  // nonzero: the automatic-delay floor is 6 instead of 3
    const int* bound;            // nonzero while a rollback driver is bound
    void* ctx;
    uint32_t (*now_ms)(void* ctx);  // rbe_mono_ms when empty
    uint32_t (*rtt_ms)(void* ctx);  // 0 when unknown
    bool (*episode_active)(void* ctx);
    bool (*tip_holding)(void* ctx);
    bool (*no_invent)(void* ctx);
    const char* (*no_invent_tag)(void* ctx);
    bool (*media_hold)(void* ctx);
    bool (*desync_hold)(void* ctx);
    bool (*pre_admit_hold)(void* ctx, uint32_t sim, uint32_t wire, const char** tag);
    uint32_t (*episode_count)(void* ctx);
    uint64_t (*replay_ticks)(void* ctx);
};
static_assert(sizeof(VNetSchedBinding) == 18 * sizeof(void*), "the binding is eighteen slots");

static constexpr int VNET_SCHED_STALL_TAG_MAX = 79;

// ---- vnet_sched.cpp ---------------------------------------------------------------------
// Resets all module state, then copies the binding (null clears it).
void vnet_sched_bind(const VNetSchedBinding* binding);
// Clears all module state; the binding and the cached settings stay.
void vnet_sched_reset_session(void);
// The binding and the pacing state, set aside for a driver while another driver of the same
// process holds the scheduler, and put back when it polls again.
struct VNetSchedSaved;
VNetSchedSaved* vnet_sched_saved_create(void);
void vnet_sched_saved_destroy(VNetSchedSaved* saved);
void vnet_sched_save(VNetSchedSaved* out);
void vnet_sched_restore(const VNetSchedSaved* saved);
// REAL-DELAY consumption unless RBE_RB_ZERO_DELAY says otherwise; the mode is logged once.
bool vnet_sched_real_delay_enabled(void);
// The wire tick whose rows a simulation tick plays.
uint32_t vnet_sched_wire_for_sim(uint32_t sim);
void vnet_sched_sync_delay_from_session(void);
// 0 admit, 1 hold (the stall tag says why). Without statistics: 0.
int vnet_sched_pre_admit(uint32_t sim, uint32_t wire, const VNetSessionStats* stats);
// 0 invent (the reason in `tag`), 1 stall (the stall tag in `tag`). Without statistics: 1.
int vnet_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const VNetSessionStats* stats,
                              int prediction, const char** tag);
void vnet_sched_post_admit(bool invented);
void vnet_sched_note_remote_hit(void);
void vnet_sched_note_mispredict(uint32_t age);
void vnet_sched_note_episode_boundary(void);
void vnet_sched_timesync_on_episode_boundary(void);
void vnet_sched_arm_absurd_invent_catchup(void);
// At most 79 characters are kept; null or empty clears.
void vnet_sched_set_admit_stall(const char* text);
void vnet_sched_clear_admit_stall(void);
// The current stall text ("" when none); the buffer lives as long as the process.
const char* vnet_sched_admit_stall_tag(void);
