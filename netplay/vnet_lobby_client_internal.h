// Inside the lobby client only: the state its source files share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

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

// Frame bytes one pump decodes before it leaves the next frame to the next pump.
constexpr uint64_t VNET_LOBBY_PUMP_BYTES = 64 * 1024;

// Longest text queue_send takes.
constexpr size_t VNET_LOBBY_MAX_SEND = VNET_LOBBY_PENDING_BYTES - 1;

// ---- vnet_lobby_client.cpp --------------------------------------------------------------
// Copies at most capacity - 1 bytes of `src` (null: empty), never ending inside a UTF-8
// sequence, and terminates. The length copied.
size_t lobby_copy_text(char* dst, size_t capacity, const char* src);
// The same for a text from a peer or a server: the characters that may not be shown (C0, DEL, C1
// and the bidirectional formatting characters, vnet_shown_control_length) removed first.
size_t lobby_copy_clean_text(char* dst, size_t capacity, const char* src);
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
// Decodes the complete frames in rx_buf that this pump's budget allows.
void drain_ws_pending(void);
// Frame bytes (headers and payloads) the last pump decoded: at most the larger of
// VNET_LOBBY_PUMP_BYTES and one whole frame.
uint64_t lobby_pump_decoded_bytes(void);

// ---- vnet_lobby_client_steps.cpp ---------------------------------------------------------
// The pump's steps for the engine's pre-launch paths (host relay, host ICE hub), the mod
// transfer, the automatch probe, the list latency probes and the seat pings.
void lobby_pump_host_paths(void);
void lobby_pump_mod_transfer(void);  // in vnet_lobby_client_modxfer.cpp
void lobby_pump_automatch_probe(void);
void lobby_pump_list_probes(void);
// Closes and clears every list probe and answer slot; the pump runs it while not connected.
void lobby_clear_list_probes(void);
void lobby_pump_seat_ping(void);

// ---- vnet_lobby_client_messages.cpp -----------------------------------------------------
// The dispatcher of server messages (one NUL-terminated JSON text).
void handle_server_json(const char* text);
// The room's spectator settings and both seat arrays of a server message into the member rows;
// the member count.
int parse_slots_array(const nlohmann::json& message);
// One seat array into member rows from `first`; the row count after it.
int parse_seat_array(const nlohmann::json& message, const char* key, int spectator, int first);
// Clears the TURN credentials (secret included) when their lifetime has run out.
void lobby_turn_expire(void);

// ---- vnet_lobby_client_signal.cpp --------------------------------------------------------
struct VNetHostRelay;
struct VNetHostIce;
// The host relay and the host ICE hub; null until the pump makes them.
extern VNetHostRelay* g_host_relay;
extern VNetHostIce* g_host_ice;
// The last launch named ICE as its transport and gave no relay endpoint.
extern int g_launch_named_ice;
// The port after the last ':' of an endpoint text when it is decimal digits only and 1..65535;
// 0 otherwise.
int lobby_endpoint_port(const char* text);
int using_server_input_relay(void);
// Derives join.bind_endpoint and join.peer_endpoint from the room's endpoints.
void fill_peer_bind_from_join(void);
// Destroys a prepared hand-over's agents and clears it, keeping its error text.
void ice_launch_discard(void);
void ice_launch_clear_error(void);
// Collects the hub's connected agents for the launch: 0, or -1 with the error text set.
int ice_launch_prepare(void);
// The inbound "signal" message, routed by its type.
void lobby_on_signal(const nlohmann::json& message);
// The hub's signal sender and the relay's and hub's text sender: 0, or -1 (not in a room, or
// the send failed).
int host_ice_send_signal(const char* to, int type, int flag, const char* text);
int host_relay_send(const char* text);
// The relay gives up its router mapping and sockets (the record stays); the hub is destroyed
// (the next pump makes a new one).
void lobby_relay_leave(void);
void lobby_hub_destroy(void);
// Replaces the monotonic clock of the hand-over's lifetime, the seat round trips, the service
// ping, the list probes and automatch (null: the system's); for tests.
void lobby_set_clock(uint64_t (*now)(void));
// The lobby client's monotonic clock in ms (the one lobby_set_clock replaces).
uint64_t lobby_now_ms(void);

// ---- vnet_lobby_client_lists.cpp --------------------------------------------------------
struct VNetIceRtt;
struct VNetIceSignal;
constexpr int VNET_LIST_PROBE_SLOTS = 32;
constexpr int VNET_LIST_ANSWER_SLOTS = 8;
enum : int { LIST_PROBE_IDLE = 0, LIST_PROBE_WANTED = 1, LIST_PROBE_RUNNING = 2, LIST_PROBE_DONE = 3 };
// One listed room probed by this client.
struct VNetListProbe {
    char lobby_id[40];
    int active;
    int state;   // LIST_PROBE_*
    int token;   // 1..255
    int rtt_ms;  // -1 unknown
    uint64_t started_ms;
    VNetIceRtt* probe;
};
// The host's side of one prober's probe.
struct VNetListAnswer {
    char player_id[40];
    int active;
    int token;
    uint64_t created_ms;
    VNetIceRtt* probe;
};
// The service's round trip to each listed room's host, -1 when it gave none.
extern int g_list_host_rtt[VNET_LOBBY_LIST_ROWS];
extern VNetListProbe g_lp[VNET_LIST_PROBE_SLOTS];
extern VNetListAnswer g_la[VNET_LIST_ANSWER_SLOTS];
// A list was asked for since the last answer; the service refused probes on this connection;
// the running token counter.
extern int g_list_probe_armed;
extern int g_list_probe_unsupported;
extern int g_list_probe_gen;
// "lobby_list", "probe_signal" and "pong" from the server.
void lobby_on_list(const nlohmann::json& message);
void lobby_on_probe_signal(const nlohmann::json& message);
void lobby_on_pong(const nlohmann::json& message);
// Marks the listed rooms for probing after a list answer.
void list_probe_on_list(void);
// The service does not take "probe_signal": probing ends for this connection.
void lobby_list_probe_refuse(void);
// The probes' signal senders (user: the probe or answer slot).
void list_probe_emit(const VNetIceSignal* signal, void* user);
void list_answer_emit(const VNetIceSignal* signal, void* user);

// ---- vnet_lobby_client_automatch.cpp ----------------------------------------------------
// The automatch record; kept across connections.
struct VNetAutomatch {
    int rulesets_received;
    int rulesets_requested;
    int ruleset_count;
    VNetAutomatchRuleset rulesets[VNET_AUTOMATCH_RULESETS];
    int state;
    char ticket_id[40];
    int queued_secs;
    int pool;
    char error[160];
    VNetAutomatchFound found;
    uint64_t deadline_ms;  // 0: none
    char probe_host[128];
    int probe_port;
    uint32_t probe_magic;
    int probe_type;
    int rtt_ms;  // -1 until measured
    uint32_t probe_nonce;
    uint64_t probe_sent_ms;  // 0 while no probe is in flight
    uint64_t probe_sock;     // VNET_OS_INVALID_SOCKET when none
    uint8_t probe_addr[16];  // the address the probe went to (a VNetSockAddr)
    int rtt_reported;
    int queue_requested;
    int room;  // the current room came from automatch
};
extern VNetAutomatch g_am;
constexpr int VNET_AUTOMATCH_PROBE_BYTES = 14;
// The probe target from a "probe" object: unchanged unless its endpoint ends in a port 1..65535.
void automatch_ingest_probe(const nlohmann::json& probe);
// Whether a datagram answers the probe with `nonce` sent to `to`: at least 10 bytes, the nonce in
// bytes 6-9, and from the very address and port probed.
int automatch_probe_reply_matches(const void* data, int length, uint32_t nonce, const void* from,
                                  const void* to);
void lobby_on_automatch_rulesets_ok(const nlohmann::json& message);
void lobby_on_automatch_queued(const nlohmann::json& message);
void lobby_on_automatch_status(const nlohmann::json& message);
void lobby_on_automatch_found(const nlohmann::json& message);
void lobby_on_automatch_accept_ok(const nlohmann::json& message);
void lobby_on_automatch_requeue(const nlohmann::json& message);
void lobby_on_automatch_cancelled(const nlohmann::json& message);
// An "error" code: 1 when it failed the automatch (a request outstanding or queued, found or
// accepted, and a code of the table), else 0.
int lobby_automatch_on_error(const char* code, int retry_secs);
// 1 while this client has accepted a match offer and waits for its room (the service names the
// room only when it seats the client there).
int lobby_automatch_awaits_room(void);
// "joined": notes whether the room came from an offer, then the queue state goes idle. A room's
// end: the queue state goes idle and the note is cleared.
void lobby_automatch_room_joined(void);
void lobby_automatch_room_ended(void);
// A text of an "error" (its "code", or its "message") as kept in last_error for the launcher's
// error line: control characters removed, cut at a character boundary within `capacity`; empty
// when the key holds no string.
void lobby_error_text(const nlohmann::json& message, const char* key, char* out, size_t capacity);

// ---- vnet_lobby_client_json.cpp ---------------------------------------------------------
// Parses a server text: nesting at most 32 deep, strings valid UTF-8. False when it does not.
bool lobby_json_parse(const char* text, nlohmann::json* out);
// Compact text of a value (what a codec or a size limit sees).
std::string lobby_json_text(const nlohmann::json& value);
// Whether the compact text of a value is longer than `limit` bytes (without writing it).
bool lobby_json_text_longer(const nlohmann::json& value, size_t limit);
// The member `key` of an object, null when absent (or `object` is no object).
const nlohmann::json* lobby_json_member(const nlohmann::json& object, const char* key);
int lobby_json_int(const nlohmann::json& object, const char* key, int fallback);
int lobby_json_bool(const nlohmann::json& object, const char* key, int fallback);
// A string member into out (emptied first); false when absent or not a string.
bool lobby_json_str(const nlohmann::json& object, const char* key, char* out, size_t capacity);
// A string member the launcher shows (a name, a chat line): control characters removed, line
// breaks and tabs each a blank, so no player's text can draw a line of its own or look like
// another sender's.
bool lobby_json_display_str(const nlohmann::json& object, const char* key, char* out, size_t capacity);
// An account id member, kept only when it fits `capacity` whole and the moderation list can hold
// it as that one id (vantrel_moderation_id_usable); anything else leaves `out` empty, so no row
// or line carries an account text that would write other entries into the player's files.
bool lobby_json_account(const nlohmann::json& object, const char* key, char* out, size_t capacity);
// An object member whose compact text is at most max_chars long (that text into *text).
const nlohmann::json* lobby_json_object(const nlohmann::json& object, const char* key, size_t max_chars,
                                        std::string* text);
// The object member `key` of a JSON text, as compact text; 1 when it fit the capacity.
int json_extract_object(const char* text, const char* key, char* out, size_t capacity);

// ---- vnet_lobby_client_caps.cpp ---------------------------------------------------------
// "key":[rows with id and ver...]; its length, or 0 when anything does not fit.
size_t append_mod_pkg_array(char* out, size_t capacity, const char* key, const VNetModPkgRow* rows,
                            int count);
// Up to 16 rows of the array member `key`; rows without id or ver are dropped.
int lobby_read_mod_pkg_array(const nlohmann::json& object, const char* key, VNetModPkgRow* rows);
int parse_mod_pkg_array(const char* text, const char* key, VNetModPkgRow* rows);
// ,"match_caps":{...}; its length, or 0 (invalid caps, or over 4,000 bytes with one line).
size_t append_match_caps_json(char* out, size_t capacity, const VNetMatchCaps* caps);
// The caps a request carries: valid caps are adopted as this client's and written into `out`
// (emptied first); when they do not fit, one line names the request `op` and it goes without them.
void lobby_request_caps_text(const VNetMatchCaps* caps, const char* op, char* out, size_t capacity);
// Reads a match caps object with its defaults and clamps; valid := 1.
void lobby_read_match_caps(const nlohmann::json& object, VNetMatchCaps* caps);
void parse_match_caps_object(const char* text, VNetMatchCaps* caps);
// The "match_caps" member of a server message (at most 4,606 characters) into the client's caps.
void lobby_ingest_match_caps(const nlohmann::json& message);
void ingest_match_caps_from_json(const char* message);
// ,"mod_offer":{"pkgs":[...]} from the installed-mod supplier; 0 without one or when too large.
size_t append_mod_offer(char* out, size_t capacity);

// ---- vnet_lobby_client_requests.cpp -----------------------------------------------------
void send_hello(void);
// "list": by game name and version, or by name only while the version filter is not strict.
void send_list_request(void);
// Queues "set_ready" (false while the launch is blocked) with the mod offer; no flush.
void send_set_ready(int ready);

// ---- vnet_lobby_client_rooms.cpp --------------------------------------------------------
int member_files_missing_count(int member, char* text, size_t capacity);
int member_slot_for_player(const char* player_id);
int member_is_spectator(const char* player_id);
// Outside the room: the hand-over discarded, membership, readiness, launch and caps (input
// delay 6) forgotten; the room record stays.
void lobby_forget_room(void);

// ---- vnet_lobby_client_chat.cpp ---------------------------------------------------------
// "chat" and "server_chat" from the server into their rings.
void lobby_on_chat(const nlohmann::json& message);
void lobby_on_server_chat(const nlohmann::json& message);

// ---- vnet_lobby_client_modxfer.cpp ------------------------------------------------------
// What a guest reads from the host's offer header.
struct VNetModOffer {
    char id[96];
    char ver[32];
    char sha256[65];
    uint64_t len;
};
// The offer header: one JSON object of at most 599 bytes with "id" (1-95 bytes), "ver" (at
// most 31), "len" (a whole number above 0) and "sha256" (64 hex digits); false (and `out`
// zeroed) for anything else.
bool mod_offer_read(const void* bytes, size_t length, VNetModOffer* out);
// Opens the transfer channel to `peer` (the host offers, the guest waits for its description):
// 0, or -1 after failing the transfer.
int mod_xfer_open(const char* peer, int offering);
// Ends the transfer as failed with the text (control characters removed; "transfer failed"
// when empty).
void mod_xfer_fail(const char* text);
// Guest: a blob the channel completed (the header, then the package); frees it.
void mod_xfer_on_blob(void* data, size_t length);
// The transfer's signals from a member: 110 request, 111 refusal, 121-126 the channel's.
void lobby_on_mod_signal(const char* from, int type, int flag, const char* text);
// Closes the channel, releases a package not yet sent and forgets held signals (disconnect).
void lobby_mod_xfer_reset(void);
// For tests: the transfer's monotonic clock (null: the engine's), the path name read in place
// of the channel's (null: the channel's), the channel signals held for a sender.
void lobby_mod_xfer_set_clock(uint64_t (*now)(void));
void lobby_mod_xfer_set_path(const char* path);
int lobby_mod_xfer_held(const char* key);
