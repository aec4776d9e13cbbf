// Inside the peer session only: the record and the helpers its source files share
// (vnet_session.cpp: lifecycle, handshake and input exchange; vnet_session_xfer.cpp: state
// transfers and probes; vnet_session_queues.cpp: rollback control, mod-set and SIO queues).
#pragma once

#include <cstdint>

#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_session.h"
#include "netplay/vnet/vnet_transport.h"

namespace vnet_session_detail {

constexpr uint32_t NO_TICK = 0xFFFFFFFFu;
constexpr int RECV_BATCH = 64;
constexpr int RECV_BATCH_XFER = 512;
constexpr int ACK_LOOKBACK = 64;  // acknowledgement-driven resending reaches this far back
// A session that is pumped but not admitting repeats its sent confirms this often.
constexpr uint64_t CONFIRM_RESEND_IDLE_MS = 50;
constexpr int DELAY_MIN = 2;
constexpr int DELAY_MAX = 20;

constexpr uint32_t XFER_MAX = 8388608;
constexpr uint32_t XFER_CHUNK = VNET_PROTO_MAX_CHUNK;  // 1,120 bytes
constexpr int XFER_TAKEN_OUTBOUND = 8;

struct HubEmit {
    VNetSession* session;
    uint8_t seat;
};

struct Arrival {
    uint32_t tick;
    uint64_t at_ms;  // 0: none
};

struct ConfirmEntry {
    uint32_t tick;
    uint32_t digest;
    uint8_t valid;
    uint64_t sent_ms;  // 0: not sent
};

struct ReceivedConfirm {
    uint32_t tick;
    uint32_t digest;
    uint8_t received;
};

// A bounded ring: the oldest entry at `read`; never grows.
template <typename T, int N>
struct Queue {
    T items[N];
    int read;
    int count;

    static constexpr int capacity = N;
    bool full() const { return count >= N; }
    T& at(int i) { return items[(read + i) % N]; }
    void push(const T& v) { items[(read + count++) % N] = v; }
    void drop_oldest() {
        read = (read + 1) % N;
        count--;
    }
    void clear() { read = count = 0; }
};

struct RbSyncEntry {
    uint32_t epoch, word_a, word_b, word_c;
    uint8_t slot, kind, flags, sender;
};

struct RbSealEntry {
    uint32_t epoch, load_tick, target_tick, first_row;
    uint8_t owner;
    uint16_t count;
    VNetInputFrame rows[VNET_PROTO_MAX_SEAL_ROWS];
    uint8_t sender;
};

struct RbBaselineEntry {
    uint32_t epoch, load_tick, master, part[3];
    uint8_t sender;
};

struct RbPostEntry {
    uint32_t epoch, target_tick, digest, extra;
    uint8_t flag, sender;
};

struct RbCommitEntry {
    uint32_t tick, digest;
    uint8_t sender;
};

struct RbResolvedEntry {
    uint32_t tick;
    uint8_t sender;
};

struct SioEntry {
    uint8_t channel;
    uint32_t value;
    uint16_t word_a, word_b;
};

struct ModsetAnswer {
    char text[VNET_PROTO_MAX_MODSET_ACK + 1];
    uint8_t accepted;
};

struct Outbound {
    uint8_t active;
    uint8_t all_received;
    uint8_t sent_all;  // the cursor reached the end at least once
    uint8_t* blob;
    uint8_t op, slot;
    uint32_t id, size, checksum;
    uint32_t receivers;
    uint32_t acked[VNET_SESSION_SEATS];
    uint64_t ack_ms[VNET_SESSION_SEATS];  // last acknowledgement or timeout; 0: none
    uint32_t cursor;
    uint64_t start_ms, begin_ms;
    uint32_t window, burst, rto_ms;
    uint8_t log_have;
    uint32_t log_low;
    uint64_t log_ms;
};

struct Inbound {
    uint8_t active;
    uint8_t complete;
    uint8_t op, slot;
    uint32_t id, size, checksum;
    uint32_t contiguous;
    uint8_t* blob;    // zero-filled at allocation
    uint8_t* chunks;  // one bit per 1,120-byte chunk received
    uint64_t ack_ms, begin_ms;
    uint8_t failures;     // blobs whose checksum did not match
    uint8_t ack_pending;  // progress the 3 ms limit kept from being acknowledged yet
};

struct Finished {
    uint8_t valid;
    uint8_t taken;  // the owner finished the completed transfer
    uint8_t op, slot;
    uint32_t id, size, checksum;
    uint64_t reack_ms;
};

struct Probe {
    uint8_t active;
    uint8_t local;  // this session asked
    uint8_t op, slot;
    uint32_t length, checksum;
    uint32_t asked, answered, matched;  // local probe
    uint64_t sent_ms;
    uint8_t awaiting_owner;  // answered probe
    uint8_t result;
    uint8_t replied_match;
};

// Closed probes a guest remembers: the host moves on to its next probe while copies of the last
// few may still be on their way.
constexpr int VNET_PROBES_CLOSED_KEPT = 4;

struct FinishedProbe {
    uint8_t valid;
    uint8_t op, slot;
    uint32_t length, checksum;
    uint8_t matched;  // a guest's closed probe: we answered it with a match
};

// Sources a learning session (or a keyed hub) challenged lately, each challenged again at most
// every 100 ms; room for a full hub's guests.
constexpr int VNET_AUTH_CANDIDATES = 8;
struct AuthCandidate {
    VNetSockAddr address;
    uint64_t challenged_ms;  // 0: free
};

}  // namespace vnet_session_detail

struct VNetSession {
    VNetSessionConfig config;
    VNetSessionHooks hooks;
    VNetTransport transport;
    VNetIceAgent* agent;
    VNetIceAgent* hub_agents[VNET_SESSION_SEATS];  // 1..7
    vnet_session_detail::HubEmit hub_emit[VNET_SESSION_SEATS];
    uint32_t hub_mask;

    uint8_t wire_seat;
    uint8_t observer;
    uint8_t host;
    uint32_t expected;  // seat mask within 0..N-1

    int state;
    uint8_t ready[VNET_SESSION_SEATS];
    uint8_t start_sent;
    uint8_t hello_sent, ready_sent;
    uint64_t last_hello_ms, last_ready_ms;

    uint64_t created_ms;
    uint64_t last_rx_ms;
    uint64_t seat_rx_ms[VNET_SESSION_SEATS];
    uint64_t ice_start_ms;
    uint64_t ice_connected_ms;
    uint8_t bye_received;
    uint32_t gone_mask;
    char bye_reason[VNET_SESSION_SEATS][VNET_PROTO_MAX_BYE_REASON + 1];  // what each goodbye gave
    uint8_t wire_mismatch;  // 0 none, 255 for a version byte of 0
    uint32_t datagrams_received;
    uint32_t input_datagrams_sent;

    // Input exchange.
    uint32_t tick;
    uint8_t delay;
    uint8_t delay_pending;
    uint8_t pending_delay;
    uint32_t delay_change_tick;
    uint64_t last_delay_sync_ms;
    VNetInputRing local_ring;
    VNetInputRing remote[VNET_SESSION_SEATS];
    uint32_t contiguous[VNET_SESSION_SEATS];
    uint32_t ack[VNET_SESSION_SEATS];
    uint8_t ack_valid[VNET_SESSION_SEATS];
    uint32_t ack_two;
    uint64_t last_bundle_ms;
    uint32_t last_bundle_newest;
    uint8_t bundle_sent;
    vnet_session_detail::Arrival arrival[VNET_SESSION_SEATS][VNET_RING_SLOTS];
    vnet_session_detail::ConfirmEntry confirm[VNET_RING_SLOTS];
    vnet_session_detail::ReceivedConfirm confirms_in[VNET_RING_SLOTS][VNET_SESSION_SEATS];
    uint8_t desync;
    uint32_t desync_tick, desync_local, desync_remote;
    uint16_t epoch;
    uint8_t send_suppress;

    uint32_t admit_status;
    uint32_t stall_count;
    uint32_t admitted;
    uint32_t stall_runs;
    uint64_t stall_start_ms;
    uint32_t stall_ms;
    uint32_t longest_stall_ms;

    // Rollback control, mod-set and SIO queues.
    vnet_session_detail::Queue<vnet_session_detail::RbSyncEntry, 32> rb_sync;
    vnet_session_detail::Queue<vnet_session_detail::RbSealEntry, 32> rb_seal;
    vnet_session_detail::Queue<vnet_session_detail::RbBaselineEntry, 32> rb_baseline;
    vnet_session_detail::Queue<vnet_session_detail::RbPostEntry, 32> rb_post;
    vnet_session_detail::Queue<vnet_session_detail::RbCommitEntry, 256> rb_commit;
    vnet_session_detail::Queue<vnet_session_detail::RbResolvedEntry, 32> rb_resolved;
    vnet_session_detail::Queue<vnet_session_detail::SioEntry, 32> sio;
    char modset[VNET_PROTO_MAX_MODSET + 1];
    uint8_t modset_received;
    vnet_session_detail::ModsetAnswer modset_ack[VNET_SESSION_SEATS];
    uint32_t modset_ack_unread;
    int rb_peer;       // -1: any
    int rb_last_take;  // -1: none
    uint32_t rb_dropped;

    // State transfers and probes.
    vnet_session_detail::Outbound out;
    vnet_session_detail::Inbound in[VNET_SESSION_SEATS];
    vnet_session_detail::Finished finished[VNET_SESSION_SEATS];
    uint32_t learned_window, learned_burst;
    uint32_t xfer_counter;
    int taken;  // -1 none, 0..7 an inbound seat, 8 the outbound transfer
    uint8_t busy_flag;
    vnet_session_detail::Probe probe;
    vnet_session_detail::FinishedProbe probe_done;
    // Guest: the probes the host closed last, and when (a ring, `probe_closed_next` the oldest).
    vnet_session_detail::FinishedProbe probe_closed[vnet_session_detail::VNET_PROBES_CLOSED_KEPT];
    uint64_t probe_closed_ms[vnet_session_detail::VNET_PROBES_CLOSED_KEPT];
    int probe_closed_next;
    uint64_t last_receive_pass_ms;  // when the last receive pass began (0: none yet)
    VNetChunkFaultHook chunk_fault;
    void* chunk_fault_user;

    // Binding a learned peer only to proof of the match key (vnet_session_auth.cpp).
    uint64_t auth_nonce;
    vnet_session_detail::AuthCandidate auth_candidates[vnet_session_detail::VNET_AUTH_CANDIDATES];
    uint8_t auth_unproven_logged;
    uint8_t auth_challenged_logged;

    VNetMsg msg;  // the receive pass's decoded datagram
};

namespace vnet_session_detail {

uint64_t now_of(const VNetSession* s);
void send_raw(VNetSession* s, const uint8_t* d, int n);
// To the seats in `seats` only.
void send_raw_to(VNetSession* s, uint32_t seats, const uint8_t* d, int n);

inline int seats(const VNetSession* s) {
    return s->config.seat_count;
}

inline bool expected_seat(const VNetSession* s, int seat) {
    return seat >= 0 && seat < seats(s) && seat < VNET_SESSION_SEATS && (s->expected >> seat & 1u);
}

// A peer: an expected seat other than the local one.
inline bool peer_seat(const VNetSession* s, int seat) {
    return expected_seat(s, seat) && seat != s->config.local_seat;
}

// vnet_session_auth.cpp
// Draws the challenge nonce of a session that learns its peer under a match key: 0, or -1 when
// no random bytes could be had.
int auth_start(VNetSession* s);
// The receive pass's gate for a decoded datagram of this session: true when it goes on to be
// handled. A learning session with a key answers with a challenge, and binds the source once it
// proves the key; nothing else of an unbound source is handled. A session with a known peer
// answers that peer's challenges.
bool auth_gate(VNetSession* s, const VNetMsg& m);

// vnet_session_xfer.cpp
// Input sending pauses and admission stalls while this holds.
bool xfer_busy(const VNetSession* s);
bool xfer_any_transfer(const VNetSession* s);
// Receive pass: a datagram of types 8 to 12 and 14.
void xfer_on_message(VNetSession* s, const VNetMsg& m);
// Receive pass: called as it begins, before it reads.
void xfer_begin_receive_pass(VNetSession* s);
// Pump steps 6 and 7; `receive` runs one receive pass.
void xfer_pump(VNetSession* s, void (*receive)(VNetSession*));
void xfer_release_all(VNetSession* s);
void xfer_fill_stats(const VNetSession* s, VNetSessionStats* out);

// vnet_session_queues.cpp
// Receive pass: a datagram of types 13 and 20 to 27.
void queues_on_message(VNetSession* s, const VNetMsg& m);
void queues_clear_rb(VNetSession* s);

}  // namespace vnet_session_detail
