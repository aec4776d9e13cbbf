// The lobby's pre-launch ICE paths. On the hosting side one agent per guest, on a guest one
// agent toward the host, kept in eight slots by the member's key and seat while the lobby lists
// it. Signals travel through the lobby tagged with a key and a generation; a guest starts at
// generation 1 and offers, the host answers and takes the generation of the guest's latest
// description (a newer one rebuilds its agent). Signals for a member not built yet are held for
// 30 s. A completed path is measured with small "VNETHP1" datagrams and, on a guest, reported
// to the lobby service; a guest whose agent fails or stalls for 25 s reports "fail" and retries
// 20 s later with the next generation. At launch the session takes the completed agents.
#pragma once

#include <cstdint>

#include "netplay/vnet/vnet_ice_agent.h"
#include "netplay/vnet/vnet_sig_hold.h"

static constexpr int VNET_HOST_ICE_SLOTS = 8;
static constexpr int VNET_HOST_ICE_KEY_TEXT = 64;

// Hub signal types: the agent's local types 1, 3 and 5 plus 130 on the way out; on the way in
// they become the agent's remote types 2, 4 and 5. 132, 134 and 136 are the hub's but refused.
enum VNetHostIceSignalType : int {
    VNET_HOST_ICE_SIG_DESCRIPTION = 131,
    VNET_HOST_ICE_SIG_CANDIDATE = 133,
    VNET_HOST_ICE_SIG_GATHERING_DONE = 135,
};

enum VNetHostIceMode : int {
    VNET_HOST_ICE_MODE_NONE = 0,
    VNET_HOST_ICE_MODE_HOST = 1,
    VNET_HOST_ICE_MODE_GUEST = 2,
};

// Settings: a local bind address for the agents when the configuration gives none, and "1..."
// to gather without any STUN server.
#define VNET_HOST_ICE_BIND_ENV "VNET_HOST_ICE_BIND"
#define VNET_HOST_ICE_NO_STUN_ENV "VNET_HOST_ICE_NO_STUN"

// A probe datagram: "VNETHP1", 'P' (request) or 'Q' (reply), "<timestamp ms> <hold ms>".
#define VNET_HOST_ICE_PROBE_MAGIC "VNETHP1"
static constexpr int VNET_HOST_ICE_PROBE_MAX = VNET_ICE_PROBE_MAX;

struct VNetHostIcePeer {
    const char* key;  // the member's player identity as the lobby names it
    int32_t seat;     // negative entries are skipped
};

// Sends one local signal to `peer_key` through the lobby; the result is not looked at.
typedef int (*VNetHostIceEmitFn)(const char* peer_key, int type, int generation, const char* text,
                                 void* user);
// Sends a text message to the lobby service; 0 when sent.
typedef int (*VNetHostIceReportFn)(const char* text, void* user);

struct VNetHostIceConfig {
    int32_t enabled;               // 0 tears the hub down
    int32_t is_host;               // not 0: host (mode 1), else guest (mode 2)
    uint32_t session;              // a guest's slot survives only while this stays the same
    const VNetHostIcePeer* peers;  // null tears the hub down
    int32_t peer_count;
    const char* stun_host;  // null: the built-in public server; empty: none
    uint16_t stun_port;     // 0: 3478
    const char* bind_address;
    VNetHostIceEmitFn emit;
    VNetHostIceReportFn report;
    void* user;
};

struct VNetHostIceStatusRow {
    char key[VNET_HOST_ICE_KEY_TEXT];
    int32_t seat;
    int32_t state;  // the agent's, 0 without one
    char kind[8];   // the selected path's kind once completed
    int32_t generation;
};

struct VNetHostIceStatus {
    int32_t mode;
    int32_t rows;
    int32_t completed;
    VNetHostIceStatusRow row[VNET_HOST_ICE_SLOTS];
    int32_t held_dropped;
    int32_t refused;
    int32_t reports;
    char last_path[8];
};

// A probe datagram read back.
using VNetHostIceProbe = VNetIceProbe;

struct VNetHostIce;

// ---- vnet_host_ice.cpp ------------------------------------------------------------------
int vnet_host_ice_available(void);
VNetHostIce* vnet_host_ice_create(void);
// Destroys every agent still held and clears the caller's pointer.
void vnet_host_ice_destroy(VNetHostIce** hub);
// One pump of the lobby loop; never waits.
void vnet_host_ice_update(VNetHostIce* hub, const VNetHostIceConfig* config);
// Routes one signal received from `key` (sent toward `seat`), or holds it while no agent for
// that key and seat exists. 0, or -1 when refused (counted) or not held.
int vnet_host_ice_push_signal(VNetHostIce* hub, const char* key, int seat, int type, int generation,
                              const char* text);
int vnet_host_ice_sig_is_ours(int type);
// Hands a completed agent over (frozen, without an emit callback) and frees its slot; null
// while the key's agent is not completed.
VNetIceAgent* vnet_host_ice_take_completed(VNetHostIce* hub, const char* key);
// For an agent taken and then not adopted by a session.
void vnet_host_ice_destroy_agent(VNetIceAgent* agent);
// The smoothed probe round trip of the seat's slot, -1 while none was measured.
int32_t vnet_host_ice_peer_rtt_ms(const VNetHostIce* hub, int seat);
// All zero for a null hub.
void vnet_host_ice_status(const VNetHostIce* hub, VNetHostIceStatus* out);
int vnet_host_ice_held_count(const VNetHostIce* hub, const char* key);
int vnet_host_ice_peer_completed(const VNetHostIce* hub, const char* key);

// The datagram and lobby texts on their own.
// 1 for a well-formed probe (at most VNET_HOST_ICE_PROBE_MAX bytes), else 0.
int vnet_host_ice_probe_parse(const void* data, int length, VNetHostIceProbe* out);
// The round-trip sample of a reply that arrived at `arrival_ms`: 1 and the sample, or 0 for a
// reply stamped after its arrival or 60 s or more before it.
int vnet_host_ice_probe_sample(const VNetHostIceProbe* reply, uint64_t arrival_ms, int32_t* sample_ms);
// The lobby's path report: `path` ("direct" or "fail") with the ICE kind when `ice_kind` is
// "host", "srflx" or "prflx" (a relayed or unknown kind is left out). The text's length.
int vnet_path_report_text(const char* path, const char* ice_kind, char* out, int capacity);
