// Inside the lobby client only: the state its source files share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/vnet_lobby_client.h"

// Configuration given to vnet_lobby_configure.
struct VNetLobbyCfg {
    char platform[16];  // "unknown" until configured
    int max_seats;
    int automatch_seats;
    char env_prefix[24];
};

// The engine codec's hooks as the client keeps them.
struct VNetLobbyCodec {
    size_t (*write)(const VNetMatchCaps* caps, char* out, size_t capacity, void* user);
    void (*parse)(const char* caps_json, VNetMatchCaps* caps, void* user);
    void* user;
};

extern VNetLobbyClient g_lc;
extern VNetLobbyCfg g_cfg;
extern VNetLobbyCodec g_codec;
extern char g_disc_fp[65];
extern int g_launch_blocked;
extern int g_allow_spectators_pref;
extern VNetModOfferFn g_mod_offer_fn;
extern void* g_mod_offer_ctx;
extern int g_relay_host_pref;
extern int g_relay_via_ice_pref;
// The service round trip: a ping is wanted, the smoothed value, when the outstanding ping went
// out (0: none) and the value last reported to the server.
extern int g_srv_ping_wanted;
extern int g_srv_rtt_ms;
extern uint64_t g_srv_ping_sent_ms;
extern int g_srv_rtt_reported;

// Longest text queue_send takes.
constexpr size_t VNET_LOBBY_MAX_SEND = VNET_LOBBY_PENDING_BYTES - 1;

// ---- vnet_lobby_client.cpp --------------------------------------------------------------
// Copies at most capacity - 1 bytes of `src` (null: empty), never ending inside a UTF-8
// sequence, and terminates. The length copied.
size_t lobby_copy_text(char* dst, size_t capacity, const char* src);
// The value of an environment pair: `VNET_<suffix>`, or the configured prefix + suffix. Empty
// values count as unset; when both are set and differ the VNET_ name wins and one line (once per
// process) says so. Null when neither is set.
const char* lobby_env(const char* suffix);
// Whether the forced game version is in force.
int lobby_version_forced(void);

// ---- vnet_lobby_client_conn.cpp ---------------------------------------------------------
// The one entry for sending a message: at once when the websocket is open, else into the
// pending list.
void queue_send(const char* text);
// Frames into the send queue and flushes: 0, or -1 (the connection may be marked lost).
int ws_send(const char* text);
// Moves the pending list into the send queue once the handshake is done.
void flush_pending(void);
// Decodes every complete frame in rx_buf.
void drain_ws_pending(void);

// ---- vnet_lobby_client_steps.cpp ---------------------------------------------------------
// The pump's steps for the engine's pre-launch paths (host relay, host ICE hub), the mod
// transfer, the automatch probe, the list latency probes and the seat pings.
void lobby_pump_host_paths(void);
void lobby_pump_mod_transfer(void);
void lobby_pump_automatch_probe(void);
void lobby_pump_list_probes(void);
// Closes and clears every list probe and answer slot; the pump runs it while not connected.
void lobby_clear_list_probes(void);
void lobby_pump_seat_ping(void);

// ---- vnet_lobby_client_messages.cpp -----------------------------------------------------
// The dispatcher of server messages (one NUL-terminated JSON text).
void handle_server_json(const char* text);
