// The peer session: one record joining two to eight seats (and observers) over one datagram
// transport (direct UDP, a LAN hub, one ICE agent or an ICE hub). It runs the handshake (HELLO,
// READY, START), keeps every peer's liveness, and carries the lockstep input exchange: the local
// input sampled D ticks ahead, bundles repeated until acknowledged, per-seat rings, and admission
// of a tick only when every expected seat's row is present and every peer confirmed the same
// input digest. No threads: the owner pumps it once per frame and every hook runs inside the
// call that triggers it.
//
// Only seat 0 sends START and DELAY_SYNC, which carry no sender seat: seat 0 ignores both when
// they arrive, and a delay outside 2..20 is never taken from the wire.
#pragma once

#include <cstdint>

#include "netplay/vnet/vnet_ice_agent.h"
#include "netplay/vnet/vnet_input_history.h"
#include "netplay/vnet/vnet_rings.h"

static constexpr int VNET_SESSION_SEATS = 8;

struct VNetSessionConfig {
    uint8_t seat_count;          // N, 2..8
    uint8_t local_seat;          // 0..N; N makes the session an observer
    uint8_t observer_wire_seat;  // an observer's seat on the wire (0 or at least N); players pass 0
    uint8_t input_delay;         // initial committed delay in ticks
    uint8_t input_redundancy;    // ticks every bundle repeats at least
    uint32_t session_number;     // datagrams of another number are dropped
    uint32_t protocol_magic;
    uint32_t seat_mask;  // expected seats; 0: all N
    // The match key both seats got from their room (0: none); a guest of an online room holds
    // its seat's key instead (vnet_proto_seat_key). A session started without a peer endpoint
    // and with a key takes as its peer (a hub: as a guest seat) only a source that answered its
    // challenge with proof of the match key, or of the key of the seat it claims; without one it
    // takes the first valid datagram's source.
    uint64_t peer_key;
};

// Each hook receives `user` last.
struct VNetSessionHooks {
    void (*sample_local)(uint32_t tick, VNetInputRow* row, void* user);                    // required
    void (*publish)(uint32_t tick, const VNetInputRow* rows, int seat_count, void* user);  // required
    uint64_t (*now_ms)(void* user);  // the session clock; vnet_os_monotonic_ms without it
    void (*on_signal)(const VNetIceSignal* signal, void* user);
    void* user;
};

struct VNetSessionStats {
    uint32_t tick;
    uint8_t input_delay;
    uint8_t local_seat;
    uint8_t seat_count;
    uint32_t running;
    uint32_t bye_received;
    uint32_t rx_age_ms;  // since the last valid datagram; 0 when none came
    uint32_t remote_tip;
    int32_t remote_lead;  // remote tip minus tick; 0 without a peer
    uint32_t admit_status;
    uint32_t stall_count;
    uint32_t admitted_ticks;
    uint32_t stall_episodes;
    uint32_t stall_ms;
    uint32_t longest_stall_ms;
    uint32_t desync;
    uint32_t desync_tick;
    uint32_t desync_local_digest;
    uint32_t desync_remote_digest;
    int32_t ice_state;
    char path[16];  // "lan", "hub", "failed", "pending" or the selected pair's kind
    char local_address[96];
    char remote_address[96];
    uint32_t agent_recv_drops;
    uint32_t transfer_busy;
    uint8_t transfer_op;
    uint32_t transfer_outbound;
    uint32_t transfer_size;
    uint32_t transfer_progress;
    uint32_t datagrams_received;
    uint32_t input_datagrams_sent;
    uint32_t transfer_receivers_mask;
    uint32_t transfer_receivers_done;
    uint32_t transfer_inbound_mask;
    uint32_t probe_asked;
    uint32_t probe_answered;
    uint32_t gone_mask;
    int64_t seat_rx_age_ms[VNET_SESSION_SEATS];  // -1: at or above N, local, or never heard
};

// A connected agent handed to an ICE hub session for one guest seat.
struct VNetHubAgentEntry {
    uint8_t seat;  // 1..7
    VNetIceAgent* agent;
};

enum VNetSessionState : int {
    VNET_SESSION_ICE_CONNECTING = 0,
    VNET_SESSION_HANDSHAKE = 1,
    VNET_SESSION_PEER_HELLO = 2,
    VNET_SESSION_RUNNING = 3,
};

enum VNetAdmitStatus : uint32_t {
    VNET_ADMIT_OK = 0,
    VNET_ADMIT_NOT_RUNNING = 1,
    VNET_ADMIT_STATE_XFER = 2,
    VNET_ADMIT_SIM_MISMATCH = 3,
    VNET_ADMIT_DESYNC = 4,
    VNET_ADMIT_WAIT_LOCAL_INPUT = 5,
    VNET_ADMIT_WAIT_REMOTE_INPUT = 6,
    VNET_ADMIT_WAIT_CONFIRM = 7,
};

struct VNetSession;

// Test support: sees every STATE_CHUNK's bytes (a copy) just before they are encoded and may
// change them, so a test can make a blob arrive corrupted while every datagram stays intact.
typedef void (*VNetChunkFaultHook)(uint32_t transfer_id, uint32_t offset, uint8_t* data, int length,
                                   void* user);

// ---- vnet_session.cpp -------------------------------------------------------------------
// Lifecycle and handshake.
VNetSession* vnet_session_create(const VNetSessionConfig* config, const VNetSessionHooks* hooks);
void vnet_session_destroy(VNetSession* s);
int vnet_session_start_lan(VNetSession* s, const char* bind_endpoint, const char* peer_endpoint);
int vnet_session_start_lan_hub(VNetSession* s, const char* bind_endpoint);
// Why the last LAN start failed, for the log ("cannot bind 0.0.0.0:7777: Address already in
// use"); empty when it did not, or failed for another reason than its endpoints.
const char* vnet_session_start_error(const VNetSession* s);
int vnet_session_start_ice(VNetSession* s, const VNetIceConfig* config);
int vnet_session_start_ice_hub(VNetSession* s, const VNetIceConfig* config, uint32_t guest_mask);
int vnet_session_start_ice_hub_adopt(VNetSession* s, const VNetHubAgentEntry* entries, int count);
int vnet_session_adopt_ice_agent(VNetSession* s, VNetIceAgent* agent);
void vnet_session_push_signal(VNetSession* s, const VNetIceSignal* signal);
int vnet_session_push_signal_from(VNetSession* s, int guest_seat, const VNetIceSignal* signal);
void vnet_session_pump(VNetSession* s);
int vnet_session_wait_recv(VNetSession* s, int timeout_ms);
int vnet_session_is_running(const VNetSession* s);
int vnet_session_local_slot(const VNetSession* s);
int vnet_session_is_observer(const VNetSession* s);
int vnet_session_ice_state(const VNetSession* s);
// ICE failed for good: the session's agent (or one of its hub agents) failed, and, outside the
// running state, no automatic relay fallback is left to restart it. 1 or 0.
int vnet_session_ice_failed(const VNetSession* s);
void vnet_session_get_stats(const VNetSession* s, VNetSessionStats* out);
int vnet_session_send_bye(VNetSession* s);
// The goodbye with the reason this seat ends the match for, so that the peers can end for the
// same one; a reason that is not a code word (1..31 of a-z, 0-9 and '_') is left out.
int vnet_session_send_bye_reason(VNetSession* s, const char* reason);
// The reason `seat` gave in its goodbye; null before one came, or when it gave none (a build that
// predates the reason, or a seat that simply left).
const char* vnet_session_peer_bye_reason(const VNetSession* s, int seat);
int vnet_session_peer_disconnected(const VNetSession* s, uint32_t timeout_ms);
int vnet_session_peer_slot_disconnected(const VNetSession* s, int seat, uint32_t timeout_ms);
uint32_t vnet_session_disconnected_peers(const VNetSession* s, uint32_t timeout_ms);
int vnet_session_peer_gone(const VNetSession* s, int seat);
uint32_t vnet_session_peer_gone_mask(const VNetSession* s);
int64_t vnet_session_peer_rx_age_ms(const VNetSession* s, int seat);
void vnet_session_touch_peer_liveness(VNetSession* s);
int vnet_session_peer_wire_version_mismatch(const VNetSession* s);
const char* vnet_version_string(void);
uint32_t vnet_checksum(const void* bytes, int length);

// Input exchange and input delay.
int vnet_session_try_admit(VNetSession* s, uint32_t tick);
void vnet_session_advance(VNetSession* s);
uint32_t vnet_session_sim_tick(const VNetSession* s);
void vnet_session_set_sim_tick(VNetSession* s, uint32_t tick);
uint8_t vnet_session_committed_delay(const VNetSession* s);
int vnet_session_request_delay_change(VNetSession* s, int delay);
int vnet_session_input_desync(const VNetSession* s, uint32_t* tick, uint32_t* local_digest,
                              uint32_t* remote_digest);
void vnet_session_hard_resync(VNetSession* s);
void vnet_session_prime_delay_inputs(VNetSession* s, const void* payload, int length);
void vnet_session_set_input_send_suppress(VNetSession* s, int on);
int vnet_session_prepare_local_tip(VNetSession* s, uint32_t tick);
int vnet_session_peek_input(const VNetSession* s, int seat, uint32_t tick, VNetInputRow* row);
int vnet_session_peek_remote_input(const VNetSession* s, int seat, uint32_t tick, VNetInputRow* row);
int vnet_session_remote_tip(const VNetSession* s, int seat, uint32_t* tick);
int64_t vnet_session_remote_arrival_age_ms(const VNetSession* s, int seat, uint32_t tick);
void vnet_session_clear_remote_inputs(VNetSession* s);
const char* vnet_admit_stall_name(uint32_t status);

// ---- vnet_session_queues.cpp --------------------------------------------------------------
// Rollback control (sent with the rollback epoch tag), mod sets and the SIO mailbox. Sends
// return 0 when sent, -1 outside state 3 (SIO: states 2 and 3) or when it cannot be encoded;
// a tagged message over 1,200 bytes is silently not sent. Takes return 1 with the oldest entry
// (every output may be null), 0 when empty.
int vnet_session_send_rb_sync(VNetSession* s, uint32_t epoch, uint32_t word_a, uint32_t word_b,
                              uint32_t word_c, uint8_t slot, uint8_t kind, uint8_t flags);
int vnet_session_send_rb_seal_rows(VNetSession* s, uint32_t epoch, uint32_t load_tick, uint32_t target_tick,
                                   uint8_t owner_seat, uint32_t first_row, const VNetInputFrame* rows,
                                   int count);
int vnet_session_send_rb_baseline(VNetSession* s, uint32_t epoch, uint32_t load_tick, uint32_t master_digest,
                                  uint32_t part0, uint32_t part1, uint32_t part2);
int vnet_session_send_rb_post(VNetSession* s, uint32_t epoch, uint32_t target_tick, uint32_t digest,
                              uint32_t extra, int flag);
int vnet_session_send_rb_frame_commit(VNetSession* s, uint32_t tick, uint32_t digest);
int vnet_session_send_rb_resolved(VNetSession* s, uint32_t resolved_through);
int vnet_session_send_modset(VNetSession* s, const char* text);
int vnet_session_send_modset_ack(VNetSession* s, int accepted, const char* text);
int vnet_session_send_sio_multi_xfer(VNetSession* s, uint8_t channel, uint32_t value, uint16_t word_a,
                                     uint16_t word_b);
int vnet_session_take_rb_sync(VNetSession* s, uint32_t* epoch, uint32_t* word_a, uint32_t* word_b,
                              uint32_t* word_c, uint8_t* slot, uint8_t* kind, uint8_t* flags);
// `rows` takes up to 24 frames, each with tick = first row index + its position.
int vnet_session_take_rb_seal_rows(VNetSession* s, uint32_t* epoch, uint32_t* load_tick,
                                   uint32_t* target_tick, uint8_t* owner_seat, uint32_t* first_row,
                                   VNetInputFrame* rows, int* count);
int vnet_session_take_rb_baseline(VNetSession* s, uint32_t* epoch, uint32_t* load_tick,
                                  uint32_t* master_digest, uint32_t* part0, uint32_t* part1, uint32_t* part2);
int vnet_session_take_rb_post(VNetSession* s, uint32_t* epoch, uint32_t* target_tick, uint32_t* digest,
                              uint32_t* extra, uint8_t* flag);
int vnet_session_take_rb_frame_commit(VNetSession* s, uint32_t* tick, uint32_t* digest);
int vnet_session_take_rb_resolved(VNetSession* s, uint32_t* tick);
// 1 with the host's mod set received since the last call, when it fits the buffer; a text that
// does not fit is not offered again.
int vnet_session_take_modset(VNetSession* s, char* buffer, int capacity);
// 1 with the answer of the lowest seat whose answer is unread (text cut to the capacity).
int vnet_session_take_modset_ack(VNetSession* s, int* accepted, char* buffer, int capacity);
int vnet_session_poll_sio_multi_xfer(VNetSession* s, uint8_t* channel, uint32_t* value, uint16_t* word_a,
                                     uint16_t* word_b);
// The sender seat of the entry taken last from any rollback queue or mod-set answer; -1 none.
int vnet_session_rb_last_take_from(const VNetSession* s);
uint32_t vnet_session_rb_ctrl_dropped(const VNetSession* s);
// While 0 or more, RB_SYNC, RB_BASELINE, RB_POST and state transfers and probes are taken only
// from that seat; -1 takes them from any.
void vnet_session_set_rb_peer_slot(VNetSession* s, int seat);

// ---- vnet_session_xfer.cpp ----------------------------------------------------------------
// State transfers: one blob of 1..8,388,608 bytes from the host to its peers (ops 0..4, 6), or
// from a guest to the host (op 5), over a go-back-N window with per-receiver timeouts; and state
// probes (host only) asking the peers whether they hold a blob of a length and checksum.
int vnet_session_state_begin(VNetSession* s, uint8_t op, uint8_t slot, const void* blob, uint32_t size);
// The same to the peers in `seats` only (bit n for seat n); -1 when none of them takes it.
int vnet_session_state_begin_to(VNetSession* s, uint8_t op, uint8_t slot, const void* blob, uint32_t size,
                                uint32_t seats);
int vnet_session_state_busy(const VNetSession* s);
// The first finished blob (the outbound one once every receiver has it, else the first complete
// inbound one in seat order), recorded as taken; the buffer stays the session's until finished.
int vnet_session_state_take_ready(VNetSession* s, uint8_t* op, uint8_t* slot, const uint8_t** blob,
                                  uint32_t* size);
int vnet_session_state_take_ready_from(VNetSession* s, int* seat, uint8_t* op, uint8_t* slot,
                                       const uint8_t** blob, uint32_t* size);
void vnet_session_state_finish(VNetSession* s, int resync);
// seat -1: every transfer; the local seat: the outbound one; another seat: its inbound one.
void vnet_session_state_finish_from(VNetSession* s, int seat, int resync);
int vnet_session_state_drop_peer(VNetSession* s, int seat);
int vnet_session_state_progress(const VNetSession* s, int seat, uint32_t* acked, uint32_t* size);
uint32_t vnet_session_state_pending_receivers(const VNetSession* s);
uint32_t vnet_session_state_inbound_mask(const VNetSession* s);
int vnet_session_state_probe(VNetSession* s, uint8_t op, uint8_t slot, uint32_t length, uint32_t checksum);
int vnet_session_state_probe_take_reply(VNetSession* s, int* match);
int vnet_session_state_probe_take_reply_from(VNetSession* s, int seat, int* match);
int vnet_session_state_probe_replies(const VNetSession* s, uint32_t* asked, uint32_t* answered,
                                     uint32_t* matched);
int vnet_session_state_probe_pending(const VNetSession* s, uint8_t* op, uint8_t* slot, uint32_t* length,
                                     uint32_t* checksum);
int vnet_session_state_probe_reply(VNetSession* s, int match);
void vnet_session_state_probe_finish(VNetSession* s);
void vnet_session_set_chunk_fault_hook(VNetSession* s, VNetChunkFaultHook hook, void* user);
