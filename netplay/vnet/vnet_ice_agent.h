// One ICE agent connecting this peer to one other peer over IPv4 UDP, with STUN and TURN. The
// ICE library works on a thread of its own; what it reports (local candidates, the end of
// gathering, state changes, datagrams) lands in rings under the agent's lock, and the owner's
// loop takes it out: local signals go to the emit callback when the owner polls, datagrams are
// read from the receive ring. On top: force-relay mode (only relay candidates are signalled), a
// gathering gate for the answering side, a count of private remote candidates, a one-shot
// restart in force-relay mode, and a freeze that keeps a finished connection from being torn
// down by late signals.
//
// Signal texts are this agent's own, CRLF lines:
//   a=ice-ufrag:XXXX / a=ice-pwd:<22 characters>
//   a=candidate:<foundation> 1 UDP <priority> <address> <port> typ host|srflx|relay
//     (srflx and relay lines end " raddr 0.0.0.0 rport 0": no private address leaves)
//   a=ice-options:ice2,trickle while candidates may follow, else a=end-of-candidates and
//   a=ice-options:ice2.
// Remote candidates come with or without "a=". Whoever gathers before any remote description
// is controlling; whoever receives a remote description first is controlled.
#pragma once

#include <cstdint>

#include "netplay/vnet/vnet_ice_state.h"

struct VNetIceConfig {
    const char* stun_host;  // null or empty: no STUN
    uint16_t stun_port;     // 0: 3478
    const char* turn_host;  // TURN needs the host, the user and the password
    uint16_t turn_port;     // 0: 3478
    const char* turn_user;
    const char* turn_pass;
    const char* bind_address;  // null or empty: any
    uint16_t local_port;       // 0: any, else exactly this port
    uint8_t gather_early;      // 1: gather before the remote description arrives
    uint8_t force_relay;       // 1: signal relay candidates only
};

enum VNetIceSignalType : uint32_t {
    VNET_ICE_SIGNAL_LOCAL_DESCRIPTION = 1,
    VNET_ICE_SIGNAL_REMOTE_DESCRIPTION = 2,
    VNET_ICE_SIGNAL_LOCAL_CANDIDATE = 3,
    VNET_ICE_SIGNAL_REMOTE_CANDIDATE = 4,
    VNET_ICE_SIGNAL_GATHERING_DONE = 5,
    VNET_ICE_SIGNAL_GATHERING_GATE = 6,
};

static constexpr int VNET_ICE_SIGNAL_TEXT = 2048;
static constexpr uint8_t VNET_ICE_SENDER_UNKNOWN = 255;
static constexpr int VNET_ICE_RECV_SLOTS = 256;
static constexpr int VNET_ICE_DATAGRAM_MAX = 2048;
static constexpr int VNET_ICE_CANDIDATE_SLOTS = 32;
static constexpr int VNET_ICE_CANDIDATE_TEXT = 280;

// The record exchanged with the owner. The receiving side turns type 1 into 2 and 3 into 4.
struct VNetIceSignal {
    uint32_t type;
    uint8_t flag;    // type 6: 1 opens the gathering gate
    uint8_t sender;  // 255 when not known (the agent always writes 255)
    char text[VNET_ICE_SIGNAL_TEXT];
};

// Called on the owner's thread from poll, start_gathering, push_signal and the restart, never
// under the agent's lock; the signal lives only for the call.
typedef void (*VNetIceEmitFn)(const VNetIceSignal* signal, void* user);

struct VNetIceAgent;

// What the owner of a single agent keeps for the automatic relay fallback.
struct VNetIceFallbackTrack {
    uint64_t started_ms;    // set by the owner when it starts ICE; 0 while not started
    uint64_t completed_ms;  // set by the pump when it first sees state 3 or 4
    uint8_t peer_heard;     // set by the owner once a message from the peer arrived
};

// Sees every datagram any agent receives before it enters a receive ring, on the library's
// thread; 0 drops it. Tests lose chosen datagrams with it.
typedef int (*VNetIceRecvFilterFn)(const void* bytes, int length, void* user);

// ---- vnet_ice_agent.cpp -----------------------------------------------------------------
// Process-wide; null removes it. Set it while no agent receives.
void vnet_ice_agent_set_recv_filter(VNetIceRecvFilterFn filter, void* user);
// Null for a null config or when the ICE library refuses. Nothing is gathered yet.
VNetIceAgent* vnet_ice_agent_create(const VNetIceConfig* config, VNetIceEmitFn emit, void* user);
// Returns once none of the library's handlers can run any more.
void vnet_ice_agent_destroy(VNetIceAgent* agent);
void vnet_ice_agent_set_emit(VNetIceAgent* agent, VNetIceEmitFn emit, void* user);
// Gathers now, or defers it until the remote description or the gate. 0 or -1.
int vnet_ice_agent_start_gathering(VNetIceAgent* agent);
// Emits queued local candidates, then the end of gathering.
void vnet_ice_agent_poll(VNetIceAgent* agent);
void vnet_ice_agent_push_signal(VNetIceAgent* agent, const VNetIceSignal* signal);
// 0..5 (0 for a null agent).
uint32_t vnet_ice_agent_state(const VNetIceAgent* agent);
// The length when sent (connected or completed only), else -1.
int vnet_ice_agent_send(VNetIceAgent* agent, const void* bytes, int length);
// Takes the oldest datagram, cut to `capacity`: 0 and its copied length, or -1 when none waits.
int vnet_ice_agent_recv(VNetIceAgent* agent, void* buffer, int capacity, int* length_out);
// The same with its arrival time (vnet_os_monotonic_ms) when `arrival_ms` is given.
int vnet_ice_agent_recv_at(VNetIceAgent* agent, void* buffer, int capacity, int* length_out,
                           uint64_t* arrival_ms);
uint32_t vnet_ice_agent_recv_drops(VNetIceAgent* agent);
// The selected pair's kind ("host", "srflx", "prflx", "relay" or "unknown") and its local and
// remote "a.b.c.d:port"; every given buffer is emptied first, a null or 0-sized one skipped.
int vnet_ice_agent_selected_info(VNetIceAgent* agent, char* kind, int kind_size, char* local, int local_size,
                                 char* remote, int remote_size);
int vnet_ice_agent_has_turn(const VNetIceAgent* agent);
int vnet_ice_agent_is_force_relay(const VNetIceAgent* agent);
// At least one remote candidate, none of them with a public IPv4 address.
int vnet_ice_agent_remote_only_private(const VNetIceAgent* agent);
int vnet_ice_agent_relay_fallback_done(const VNetIceAgent* agent);
void vnet_ice_agent_mark_relay_fallback_done(VNetIceAgent* agent);
// Whether the automatic relay fallback may still restart the agent: it has TURN, is not in
// force-relay mode, has not fallen back yet, and the fallback is not switched off.
int vnet_ice_agent_relay_fallback_left(const VNetIceAgent* agent);
// Once only, with TURN: recreates the library's agent in force-relay mode and gathers. 0 or -1.
int vnet_ice_agent_restart_force_relay(VNetIceAgent* agent);
void vnet_ice_agent_freeze(VNetIceAgent* agent);
int vnet_ice_agent_is_frozen(const VNetIceAgent* agent);
// The automatic relay fallback for the owner of a single agent, once per pump: notes the first
// completion in `track`, applies the rule and restarts when it says so. 1 when it restarted
// (`track` then starts anew at `now_ms`), else 0.
int vnet_ice_agent_relay_fallback_pump(VNetIceAgent* agent, VNetIceFallbackTrack* track, uint64_t now_ms);

// Round-trip probes over a connected agent (see VNetIceProbe). Reads every queued datagram:
// pings under `magic` are answered at once with the time they waited in the ring as hold, and
// each valid reply's sample goes to `on_sample`; anything else is dropped.
void vnet_ice_probe_serve(VNetIceAgent* agent, const char* magic, uint64_t now_ms,
                          void (*on_sample)(int32_t sample_ms, void* user), void* user);
void vnet_ice_probe_send(VNetIceAgent* agent, const char* magic, char kind, uint64_t stamp_ms,
                         uint32_t hold_ms);
