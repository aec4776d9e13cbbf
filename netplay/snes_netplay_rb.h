// The rollback host binding: the netplay engine's rollback driver over this runtime. It owns the
// one driver of the process (created lazily, reset but never freed between matches), a
// tick-keyed ring of the runtime's rollback snapshots while a match runs, the host callbacks
// the driver calls to save, load and re-run the machine, and the thin API the netplay glue and
// the desktop host use.
#pragma once

#include <cstdint>
#include <type_traits>

#include "host/host_netplay.h"
#include "netplay/vnet/rbe_snap_ring.h"
#include "netplay/vnet/vnet_rb_driver.h"

struct VNetSession;

// Publishes one tick's admitted inputs: the 12-bit words of 8 seats and the seat count.
typedef void (*SnesRbPublishFn)(uint32_t tick, const uint16_t words[8], int seat_count);
// Applies the host's two sync bytes.
typedef void (*SnesRbApplySyncFn)(const uint8_t sync[2]);

// What the netplay glue hands over; the pointed-to values are the glue's and read live.
struct SnesNetplayRbBinding {
    VNetSession** session;
    const uint32_t* local_seat;
    const int32_t* seat_count;
    int32_t* input_delay;
    const int32_t* prediction;
    uint32_t reserved;  // 0; becomes the driver's seat mask (every seat)
    SnesRbPublishFn publish;
    SnesRbApplySyncFn apply_sync;
};

// The host's mod-set callbacks (SnesModSetFn, SnesModSetAdoptFn) go to the driver unchanged.
static_assert(std::is_same_v<SnesModSetFn, VNetRbModsetCheck>);
static_assert(std::is_same_v<SnesModSetAdoptFn, VNetRbModsetAdopt>);

// The ring's serializer: context (null), save, load.
extern const RbeSnapSerializer g_snap_vt;

// ---- snes_netplay_rb.cpp: the API -------------------------------------------------------
void snes_netplay_rb_set_default(int flag);
int snes_netplay_rb_enabled(void);
void snes_netplay_rb_set_replay_frame(SnesReplayFrameFn step);
// Copies the binding; null clears it.
void snes_netplay_rb_bind(const SnesNetplayRbBinding* binding);
// 1 when the driver started with a snapshot ring; 0 with a line on standard error.
int snes_netplay_rb_start(void);
void snes_netplay_rb_shutdown(void);
void snes_netplay_rb_stage_local(uint16_t pad);
// 1 when the driver admitted a tick. First, a quiesce request (SIGUSR1, whose handler the start
// installs) asks the driver to drain the match and end it.
int snes_netplay_rb_poll_admit(void);
void snes_netplay_rb_finish_frame(void);
// The text is copied (at most 2,047 characters).
void snes_netplay_rb_set_modset(const char* text, SnesModSetFn check, SnesModSetAdoptFn adopt);
void snes_netplay_rb_set_identity(uint32_t build, uint32_t content);
void snes_netplay_rb_set_hold(uint32_t tick);
void snes_netplay_rb_clear_hold(void);
int snes_netplay_rb_hold_settled(void);
bool snes_netplay_rb_draining(void);
bool snes_netplay_rb_quiesced(void);
// Whether the driver asked to return to the lobby since the last start; clears it.
bool snes_netplay_rb_take_return_to_lobby(void);

// Pass-throughs to the driver's counters and reports (0, null or false without a driver).
uint32_t snes_netplay_rb_sim_tick(void);
uint32_t snes_netplay_rb_episode_count(void);
uint32_t snes_netplay_rb_invent_count(void);
uint32_t snes_netplay_rb_promote_count(void);
uint64_t snes_netplay_rb_resim_ticks(void);
uint32_t snes_netplay_rb_desync_count(void);
uint32_t snes_netplay_rb_rtt_estimate_ms(void);
uint32_t snes_netplay_rb_confirmed_through(void);
uint32_t snes_netplay_rb_confirmed_remaining(void);
int snes_netplay_rb_episode_active(void);
const char* snes_netplay_rb_stall_tag(void);
const char* snes_netplay_rb_refusal(void);
int snes_netplay_rb_last_fork(uint32_t* tick, const char** text);
int snes_netplay_rb_fork_digests(uint32_t* local, uint32_t* remote);

// For tests and benchmarks: the driver instance, the ring and its depth (null / 0 when none).
VNetRbDriver* snes_netplay_rb_driver(void);
RbeSnapRing* snes_netplay_rb_ring(void);
uint32_t snes_netplay_rb_snap_depth(void);
// The last published words of 8 seats.
const uint16_t* snes_netplay_rb_published(void);

// ---- snes_netplay_rb.cpp: the host callbacks, in the host table's slot order ---------------
bool rb_host_snap_save(void* user, uint32_t tick);
bool rb_host_snap_load(void* user, uint32_t tick);
bool rb_host_snap_has(void* user, uint32_t tick);
bool rb_host_snap_oldest(void* user, uint32_t* tick);
void rb_host_snap_drop_after(void* user, uint32_t tick);
void rb_host_publish(void* user, uint32_t tick, const VNetInputFrame* samples, int seat_count, int replay);
bool rb_host_run_tick(void* user, uint32_t tick);
void rb_host_resim_begin(void* user);
void rb_host_resim_end(void* user);
uint32_t rb_host_digest_master(void* user);
void rb_host_digest_parts(void* user, uint32_t out[4]);
void rb_host_decode(void* user, int seat, const VNetInputRow* row, VNetInputFrame* sample);
void rb_host_sanitize(void* user, int seat, VNetInputFrame* sample);
void rb_host_neutral(void* user, int seat, VNetInputFrame* sample);
void rb_host_admit_sample(void* user, int seat, uint32_t tick, const VNetInputRow* row);
void rb_host_boot_digest_noted(void* user);
void rb_host_return_to_lobby(void* user);
uint32_t rb_host_now_ms(void* user);

// The ring's serializer slots.
int rb_snap_serialize(void* context, uint32_t tick, void** data, uint64_t* size);
int rb_snap_deserialize(void* context, uint32_t tick, const void* data, uint64_t size);
