// The lobby client: the netplay library's one connection to the lobby service, a websocket
// carrying JSON text messages. One process-wide state record (`g_lc`) and plain vnet_lobby_*
// functions over it; no client object, no handle, no thread. Everything is called from one
// thread at a time (the launcher's interface thread or the game loop).
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/vnet_ws.h"

struct PlatformTls;
struct VNetHostIceStatus;
struct VNetHostRelayStatus;
struct VNetIceAgent;
struct VNetIceXfer;

constexpr int VNET_LOBBY_DEFAULT_PORT = 8765;
// Largest websocket message the client takes from the server; a bigger one closes with 1009.
constexpr uint64_t VNET_LOBBY_MAX_MESSAGE = 1u << 20;
constexpr int VNET_LOBBY_PENDING_SLOTS = 8;
constexpr size_t VNET_LOBBY_PENDING_BYTES = 12288;

// One room of a list answer.
struct VNetLobbyListRow {
    char lobby_id[40];
    char name[64];
    char game_name[64];
    char game_version[32];  // "dev" when the server sent none
    int player_count;
    int max_slots;  // 2 when absent
    int has_password;
    char host_country[4];
    int allow_spectators;
    int max_spectators;
    int spectator_count;
};

struct VNetOnlinePlayer {
    char display_name[64];
    char country[4];
    char lobby_id[40];
    char lobby_name[64];
    int hosting;
    char tag[12];
    char account[40];
    char game_name[64];
};

// One seat row of the room.
struct VNetLobbyMember {
    int slot;  // 0-11 players; spectators from the room's spectator seat base
    char player_id[40];
    char display_name[64];
    int ready;
    int spectator;
    char country[4];
    char path[8];  // connection path label
    int path_fresh;
};

struct VNetChatLine {
    char from_player_id[40];
    char from_account[40];
    char from[64];  // display name
    char text[256];
    char mid[40];  // message id
    int is_self;
    int system;
    int seq;  // running line number
};

// One installed or planned mod package; meaningful only with id and ver both non-empty.
struct VNetModPkgRow {
    char id[96];
    char ver[32];
    char n[64];    // display name
    char f[192];   // comma-separated feature ids (in a plan: the enabled ones)
    char nf[192];  // comma-separated feature ids whose resource files this peer has not selected
};

constexpr int VNET_MOD_PLAN_ROWS = 16;
constexpr int VNET_MATCH_CAPS_ENGINE_FIELDS = 17;

// A room's match capabilities; copied whole.
struct VNetMatchCaps {
    int valid;  // 0: holds no caps, writers send nothing
    int input_delay;
    int input_prediction;
    int force_turn;
    int force_input_relay;
    int relay_host;     // the host carries the match
    int relay_via_ice;  // ... over its ICE hub
    int rollback;
    int mod_plan_count;
    VNetModPkgRow mod_plan[VNET_MOD_PLAN_ROWS];
    char mod_set[512];
    char mod_cosmetic_allow[512];
    int engine[VNET_MATCH_CAPS_ENGINE_FIELDS];  // the engine codec's own; never read here
    int session_variant;
};

// The current room and launch as the lobby service describes them.
struct VNetLobbyJoinInfo {
    int valid;
    char lobby_id[40];
    int session_id;
    int local_slot;
    char host_endpoint[64];
    char guest_endpoint[64];
    char bind_endpoint[64];
    char peer_endpoint[64];
    int player_count;
    int max_slots;
    int local_is_spectator;
    int allow_spectators;
    int max_spectators;
    int spectator_count;
    int spectator_base;  // 64 when the server never gave one
    int spectator_wire_base;
    int input_relay;
    int host_transport;
    int host_via_ice;
    int host_spectates;
    char last_error[64];  // machine-readable code of the last refused operation
};

// STUN and TURN servers handed out by the lobby service.
struct VNetTurnCredentials {
    int valid;
    char stun_host[128];
    int stun_port;  // 3478 by default
    char turn_host[128];
    int turn_port;  // 3478 by default
    char username[192];
    char password[128];
    int ttl_secs;      // 86,400 by default
    int64_t received;  // wall-clock seconds when they arrived
};

// One received signal waiting in the ring.
struct VNetLobbySignal {
    int type;
    int flag;
    char text[2048];
};

// One connected ICE agent handed from the lobby client to the game's netplay glue at launch.
struct VNetIceLaunchSeat {
    int slot;
    char player_id[40];
    VNetIceAgent* agent;
};

// The mod transfer, on either side.
struct VNetModXfer {
    VNetIceXfer* channel;
    int active;
    int serving;   // this side is the host sending a package
    int progress;  // 0..100 while active; 100 after an install; -1 idle; -2 failed
    char peer_id[40];
    char mod_id[96];
    char ver[32];
    char sha256[65];  // guest: the digest from the host's offer header
    int expect_len;
    char fail_text[256];
    void* blob;  // host: the exported package waiting to be sent
    uint64_t blob_len;
    char offer[512];
    int queued;
    char stun_host[128];
    char turn_host[128];
    char turn_user[192];
    char turn_pass[128];
    int link_state;  // -1 unknown
    uint64_t opened_ms;
    uint64_t connected_ms;
};

constexpr int VNET_LOBBY_LIST_ROWS = 32;
constexpr int VNET_LOBBY_ONLINE_ROWS = 64;
constexpr int VNET_LOBBY_MEMBERS = 12;
constexpr int VNET_LOBBY_CHAT_LINES = 64;
constexpr int VNET_LOBBY_SIGNAL_RING = 32;

struct VNetLobbyClient {
    // Connection.
    int64_t sock;  // -1 when closed
    int open;      // TCP connected and upgrade request sent
    int ws_ready;  // upgrade answered with 101
    char player_id[40];
    char display_name[64];
    char server_host[128];
    int server_port;
    char server_path[128];
    char url[256];
    char hs_buf[4096];  // upgrade answer so far
    uint64_t hs_len;
    uint8_t* rx_buf;  // received bytes not yet decoded; grows up to one largest frame
    uint64_t rx_len;
    uint64_t rx_cap;
    // Lists.
    VNetLobbyListRow list[VNET_LOBBY_LIST_ROWS];
    int list_count;
    VNetOnlinePlayer online[VNET_LOBBY_ONLINE_ROWS];
    int online_count;
    // Room.
    int in_lobby;
    int is_host;
    char host_player_id[40];
    char local_bind[64];
    char game_name[64];
    char game_version[32];  // never empty: "dev"
    VNetLobbyJoinInfo join;
    VNetLobbyMember members[VNET_LOBBY_MEMBERS];
    int member_count;
    VNetChatLine chat[VNET_LOBBY_CHAT_LINES];
    VNetChatLine server_chat[VNET_LOBBY_CHAT_LINES];
    int server_chat_head, server_chat_count, server_chat_seq;
    int swap_incoming;
    char swap_asker_id[40];
    char swap_asker_name[64];
    int swap_from_slot;
    int swap_outgoing;  // 0 none, 1 waiting, 2 accepted, -1 refused
    int chat_head, chat_count, chat_seq;
    int local_ready;
    int all_ready;
    int launch_pending;
    VNetMatchCaps caps;
    VNetModPkgRow member_pkgs[VNET_LOBBY_MEMBERS][VNET_MOD_PLAN_ROWS];
    int member_pkg_count[VNET_LOBBY_MEMBERS];
    VNetModXfer modx;
    VNetModPkgRow need_mods[VNET_MOD_PLAN_ROWS];
    int need_mods_count;
    int need_mods_can_transfer;
    char need_mods_lobby_id[40];
    char need_mods_host_id[40];
    // The room requests this client sent that the service has not answered yet: the id of the
    // room a "join" asked for (empty: none) and whether a "create" waits. A "joined" or "created"
    // is taken only against them. At most one waits: a new request of either kind ends the
    // other, and entering a room ends both.
    char join_asked[40];
    int create_asked;
    // The key the room's host handed this guest since the last accepted launch, for a match on
    // the host's own port (valid, session number, the guest's session seat, the seat's key);
    // whether the room's launch went to the game, which has not started its match yet; and
    // whether the room's match runs. While either holds no launch for the room is taken.
    int match_key_valid;
    uint32_t match_key_session;
    int match_key_seat;
    uint64_t match_key;
    int launch_taken;
    int match_running;
    // Sending.
    char pending[VNET_LOBBY_PENDING_SLOTS][VNET_LOBBY_PENDING_BYTES];  // texts queued before the handshake
    int pending_count;
    VNetWsTx tx;
    int send_failed;
    char send_fail_reason[64];
    // Signals.
    VNetLobbySignal sig_ring[VNET_LOBBY_SIGNAL_RING];
    int sig_head, sig_tail, sig_count;
    uint64_t next_host_ping_ms;
    VNetTurnCredentials turn;
    int turn_requested;
    int member_rtt_ms[VNET_LOBBY_MEMBERS];  // seats 0-7, then the four spectator places; -1 unknown
    // Websocket session.
    PlatformTls* tls;       // set for wss://
    int secure;             // the connection is wss://
    char ws_accept[32];     // the Sec-WebSocket-Accept value the upgrade answer must carry
    uint64_t connected_ms;  // when the TCP connection was made (the upgrade answer's deadline)
    uint64_t upgraded_ms;   // when the websocket came up (the welcome's deadline)
    uint8_t* msg_buf;       // a fragmented message being reassembled, then any message handed on
    uint64_t msg_len;
    uint64_t msg_cap;
    int msg_opcode;  // opcode of the message being reassembled; 0 while none
    int close_sent;  // a close frame went out; nothing more is sent
};

// Given to vnet_lobby_configure; pointers are read during the call only.
struct VNetLobbyConfig {
    const char* game_name;     // may be null
    const char* game_version;  // may be null
    const char* platform;
    int max_seats;
    int automatch_seats;
    const char* env_prefix;  // may be null
};

// The engine's match-caps codec: its own keys inside "match_caps".
struct VNetCapsCodec {
    size_t (*write)(const VNetMatchCaps* caps, char* out, size_t capacity, void* user);
    void (*parse)(const char* caps_json, VNetMatchCaps* caps, void* user);
    void* user;
    const char* version;  // read by the game host only
};

// A desync report: what the two peers' state digests said at one tick.
struct VNetDesyncReport {
    uint32_t tick;
    const char* partition;  // may be null
    uint32_t mine;
    uint32_t theirs;
    int host;
    const char* mod_exempt;  // may be null
};

// Supplies this peer's installed packages: rows written into `rows` (at most `capacity`).
typedef int (*VNetModOfferFn)(VNetModPkgRow* rows, int capacity, void* user);

// ---- vnet_lobby_client.cpp --------------------------------------------------------------
void vnet_lobby_configure(const VNetLobbyConfig* config);
void vnet_lobby_set_game_identity(const char* game_name, const char* game_version);
const char* vnet_lobby_game_version(void);
int vnet_lobby_version_filter_strict(void);
const char* vnet_lobby_default_url(void);
void vnet_lobby_set_display_name(const char* name);
const char* vnet_lobby_display_name(void);
const char* vnet_lobby_player_id(void);
const char* vnet_lobby_host_player_id(void);
void vnet_lobby_set_caps_codec(const VNetCapsCodec* codec);
void vnet_lobby_set_disc_fp(const char* fingerprint);
const char* vnet_lobby_disc_fp(void);
void vnet_lobby_set_mod_offer_supplier(VNetModOfferFn fn, void* user);
// Stores the preference sent as "allow_spectators" in create; the stored value (0 or 1).
int vnet_lobby_set_allow_spectators(int allow);
int vnet_lobby_allow_spectators_pref(void);
int vnet_lobby_connected(void);
int vnet_lobby_ready(void);
const char* vnet_lobby_url(void);
int vnet_lobby_in_lobby(void);
int vnet_lobby_is_host(void);
VNetLobbyJoinInfo* vnet_lobby_join_info(void);
void vnet_lobby_clear_last_error(void);

// ---- vnet_lobby_client_conn.cpp ---------------------------------------------------------
// Closes any previous connection, then connects (blocking for the name look-up, at most 5 s for
// the TCP connect and at most 5 s for a TLS handshake) and sends the upgrade request. 0, or -2
// the address is unusable or the host did not resolve, -3 no address accepted the connection,
// -4 the upgrade request could not be sent, -5 the TLS handshake or the server's certificate
// check failed.
int vnet_lobby_connect(const char* url);
// Sends close 1000 when the websocket is open, closes everything and resets the state record
// (display name, game name and version survive).
void vnet_lobby_disconnect(void);
// One step of all periodic work; once per frame or interface tick.
void vnet_lobby_pump(void);

// ---- vnet_lobby_client_json.cpp ---------------------------------------------------------
// Members of the top-level object of a JSON text: an integer (a whole number within int range),
// a boolean (true or false only), a string (decoded, cut at a character boundary within the
// capacity; the output is emptied first and null returned when the member is absent or not a
// string). The fallback for a text that does not parse, a missing member or one of another type.
int vnet_lobby_json_get_int(const char* text, const char* key, int fallback);
int vnet_lobby_json_get_bool(const char* text, const char* key, int fallback);
char* vnet_lobby_json_get_str(const char* text, const char* key, char* out, size_t capacity);
// Escapes a text for a JSON string value: '"' and '\' get a backslash, newline, carriage return
// and tab become \n, \r and \t, other control bytes are dropped. Stops before the first
// character (or escape) that would leave less than one spare byte and the terminator, so the
// result is at most capacity - 2 bytes. Its length; 0 for null arguments.
size_t vnet_lobby_json_escape(const char* text, char* out, size_t capacity);

// ---- vnet_lobby_client_requests.cpp -----------------------------------------------------
// Where "hello" takes the account's session token from (null or empty: signed out): the
// signed-in account's (`vnet_account_session`) unless replaced here; null puts that back. The
// token goes out over wss:// or to a loopback host only.
void vnet_lobby_set_session_source(const char* (*source)(void));
// Each request answers 0 when sent (or queued before the handshake) and -1 when refused.
// Opens a room as its host; null or empty texts take their defaults; caps may be null.
int vnet_lobby_create(const char* room_name, const char* game_name, const char* game_version,
                      const char* password, const char* host_bind, const VNetMatchCaps* caps, int seats);
// Joins a room; a bind without a usable port is replaced by a free UDP port from 7778.
// last_error says why a join was refused: "mod_offer_too_large" or "join_too_large".
int vnet_lobby_join(const char* lobby_id, const char* password, const char* bind);
int vnet_lobby_set_ready(int ready);
int vnet_lobby_set_match_caps(const VNetMatchCaps* caps);
int vnet_lobby_report_desync(const VNetDesyncReport* report);
// Account ids separated by ';' (null: none); sent even before the handshake.
int vnet_lobby_set_blocks(const char* accounts);

// ---- vnet_lobby_client_rooms.cpp --------------------------------------------------------
// Sends "leave" and forgets the room (the room record stays); always 0.
int vnet_lobby_leave(void);
int vnet_lobby_kick(int seat);
int vnet_lobby_move(int from_seat, int to_seat);
int vnet_lobby_seat_move_self(int seat);
// Seats 0-11, or the four spectator places from the spectator seat base (64 when unset).
int vnet_lobby_seat_valid(int seat);
int vnet_lobby_seat_swap_request(int seat);
// 1 while another member's swap request waits: its display name and seat.
int vnet_lobby_seat_swap_incoming(char* name, size_t capacity, int* seat);
int vnet_lobby_seat_swap_respond(int accept);
// 0 none, 1 waiting, 2 accepted, -1 refused.
int vnet_lobby_seat_swap_outgoing(void);
void vnet_lobby_seat_swap_clear(void);
int vnet_lobby_allow_spectators(void);
int vnet_lobby_max_spectators(void);
int vnet_lobby_spectator_count(void);
int vnet_lobby_local_is_spectator(void);
int vnet_lobby_spectator_slot_base(void);
// Seat of spectator place 0-3; -1 for others.
int vnet_lobby_spectator_slot(int place);
// A spectator's slot on the server's input relay, -1 when none.
int vnet_lobby_local_wire_slot(void);
int vnet_lobby_member_count(void);
int vnet_lobby_member_get(int index, VNetLobbyMember* out);
int vnet_lobby_member_is_host(const VNetLobbyMember* member);
// Round trip to the member in `seat` in ms, -1 unknown (and for this client's own seat).
int vnet_lobby_member_latency_ms(int seat);
int vnet_lobby_local_ready(void);
int vnet_lobby_all_ready(void);
// This peer has no bootable game image: it announces not ready while set.
void vnet_lobby_set_launch_blocked(int blocked);
// What keeps the host from starting: the count of unready players, of planned packages others
// lack (with the first such member's name and "id@version"), of resource files others have not
// selected (with the first member's name and "id/feature").
int vnet_lobby_match_blocked_by_unready(char* name, size_t capacity);
int vnet_lobby_match_blocked_by_mods(char* name, size_t name_capacity, char* text, size_t text_capacity);
int vnet_lobby_match_blocked_by_files(char* name, size_t name_capacity, char* text, size_t text_capacity);
// Planned packages this client lacks.
int vnet_lobby_local_missing_mods(void);
// 1 with the member row's missing packages and files ("id/feature" entries separated by ';').
int vnet_lobby_member_mod_readiness(int member, int* missing_mods, int* missing_files, char* text,
                                    size_t capacity);
// Host only: checks mods, files, the local image and readiness in that order (the refusal's
// code goes to last_error), then sends "start" with the caps.
int vnet_lobby_request_start(const VNetMatchCaps* caps);
int vnet_lobby_launch_pending(void);
void vnet_lobby_clear_launch_pending(void);
// The owner handed the pending launch's record to the game, which starts the room's match from
// it: the launch is consumed, and a further launch for the room is dropped from now on, as while
// the match runs. Nothing happens without a pending launch.
void vnet_lobby_take_launch(void);
// The owner took the room's launch into a match (1), or the match ended and the room waits for
// the next start (0). While the match runs a further launch for the room is dropped; entering
// or leaving a room ends it too.
void vnet_lobby_set_match_running(int running);
int vnet_lobby_need_mods_count(void);
const VNetModPkgRow* vnet_lobby_need_mods_get(int index);
int vnet_lobby_need_mods_can_transfer(void);
const VNetMatchCaps* vnet_lobby_match_caps(void);

// ---- vnet_lobby_client_messages.cpp -----------------------------------------------------
// Asks the service for STUN and TURN servers unless valid ones have more than 60 s left:
// 0, or -1 when not connected.
int vnet_lobby_request_turn_credentials(void);
// Clears expired credentials, then the record (valid says whether it holds any). The password
// is for the ICE agents only: never write it anywhere.
const VNetTurnCredentials* vnet_lobby_turn_credentials(void);
// The launches accepted in this process so far, over every connection: a new number each time
// the service starts a match this client takes part in.
uint32_t vnet_lobby_launch_serial(void);

// ---- vnet_lobby_client_lists.cpp --------------------------------------------------------
// Asks for the room list (by game name and version, or by name only while the version filter is
// not strict); a service ping follows and the listed rooms are probed for latency. Always 0.
int vnet_lobby_request_list(void);
int vnet_lobby_list_count(void);
int vnet_lobby_list_get(int index, VNetLobbyListRow* out);
int vnet_lobby_online_count(void);
int vnet_lobby_online_get(int index, VNetOnlinePlayer* out);
// The smoothed round trip to the service while connected, else -1.
int vnet_lobby_server_rtt_ms(void);
// The service's round trip to the room's host plus this client's to the service; -1 unknown.
int vnet_lobby_list_latency_estimate_ms(int index);
// The probe's measured round trip when one finished (*measured := 1), else the estimate
// (*measured := 0); `measured` may be null.
int vnet_lobby_list_latency_ms(int index, int* measured);

// ---- vnet_lobby_client_automatch.cpp ----------------------------------------------------
constexpr int VNET_AUTOMATCH_RULESETS = 8;

struct VNetAutomatchRuleset {
    char id[48];
    char label[64];
    char caps_summary[96];
    char game_version[32];
    VNetMatchCaps caps;
};

// The offer of a match.
struct VNetAutomatchFound {
    char opponent[64];
    char opponent_country[8];
    char ruleset_id[48];
    char label[64];
    int est_rtt_ms;   // 0 when the service gave none
    int accept_secs;  // 15 when absent; in a copy from the getter, the whole seconds still left
};

// Automatch states.
enum : int {
    VNET_AUTOMATCH_IDLE = 0,
    VNET_AUTOMATCH_QUEUED = 1,
    VNET_AUTOMATCH_FOUND = 2,     // our answer is awaited
    VNET_AUTOMATCH_ACCEPTED = 3,  // waiting for the room
    VNET_AUTOMATCH_FAILED = 4,    // vnet_lobby_automatch_error says why
};

// 0 sent (or already asked), -1 without a game name.
int vnet_lobby_automatch_request_rulesets(void);
int vnet_lobby_automatch_available(void);
int vnet_lobby_automatch_ruleset_count(void);
int vnet_lobby_automatch_ruleset_get(int index, VNetAutomatchRuleset* out);
// Queues for a ruleset (null or empty: the first one offered); `exemptions` lists mod ids
// separated by ';' or newlines (may be null). 0 sent, -1 refused; a missing ROM fingerprint or
// too many exemptions fail the automatch with their text.
int vnet_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exemptions);
// Asks the service to take this client out of its queue; the state changes when it answers.
int vnet_lobby_automatch_cancel(void);
int vnet_lobby_automatch_state(void);
int vnet_lobby_automatch_queued_secs(void);
int vnet_lobby_automatch_pool(void);
// 1 with the open offer (accept_secs: the seconds left), 0 when none is open.
int vnet_lobby_automatch_found_get(VNetAutomatchFound* out);
// Answers the open offer: 0 sent, -1 when none is open or not connected.
int vnet_lobby_automatch_accept(int accept);
// The current room came from automatch.
int vnet_lobby_automatch_room(void);
// Fails the automatch locally with `text` ("automatch failed" when null).
void vnet_lobby_automatch_refuse_local(const char* text);
// The player's text of the last failure.
const char* vnet_lobby_automatch_error(void);

// ---- vnet_lobby_client_signal.cpp -------------------------------------------------------
// Sends a signal to a member (null or empty: whom the service routes it to: a guest's to the
// host, the host's to the guest that pinged). 0 when sent or queued before the handshake; -1
// when not connected or not in a room, or the send failed.
int vnet_lobby_send_signal_to(const char* to_player_id, int type, int flag, const char* text);
int vnet_lobby_send_signal(int type, int flag, const char* text);
// Takes the oldest received signal (each output may be null; the text is cut to capacity - 1
// and terminated): 1, or 0 when none waits.
int vnet_lobby_poll_signal(int* type, int* flag, char* text, size_t capacity);
// Host: the agents of a launch over the ICE hub, one per seated guest; the seat count, or -1
// (the reason in vnet_lobby_ice_launch_error). The caller owns the agents taken and destroys
// those it does not use with vnet_host_ice_destroy_agent.
int vnet_lobby_ice_take_hub(VNetIceLaunchSeat* out, int capacity);
// Guest: the agent connected to the host (caller-owned), or null.
VNetIceAgent* vnet_lobby_ice_take_guest_agent(void);
// Why the last ICE hand-over or take failed; empty when none.
const char* vnet_lobby_ice_launch_error(void);
// Destroys a prepared hand-over's agents; the error text stays.
void vnet_lobby_ice_discard(void);
// The launch record when a launch is pending and its endpoints are usable: 1, else 0.
int vnet_lobby_try_fill_launch(VNetLobbyJoinInfo* out);
// The signal by which a room's host hands a guest the key of its seat for a match on the host's
// own UDP port: "<session number> <session seat> <key as 16 hex digits>".
constexpr int VNET_LOBBY_SIGNAL_MATCH_KEY = 141;
// Host: sends `key`, the key of session seat `seat` (1..7) of session `session`, to the member
// `to_player_id`; as vnet_lobby_send_signal_to.
int vnet_lobby_send_match_key(const char* to_player_id, uint32_t session, int seat, uint64_t key);
// Guest: 1 with the seat and its key when the room's host handed one for session `session`
// since the last launch was accepted, else 0 (outputs untouched).
int vnet_lobby_match_key(uint32_t session, int* seat, uint64_t* key);
// Preferences, each stored as 0 or 1 and returned: the host carries the match; it does so over
// its ICE hub.
int vnet_lobby_set_relay_host_pref(int on);
int vnet_lobby_relay_host_pref(void);
int vnet_lobby_set_relay_via_ice(int on);
int vnet_lobby_relay_via_ice(void);
// The host relay's and the hub's status records: 1 while they have a role, else 0 (zeros
// before the first pump).
int vnet_lobby_host_relay_status(VNetHostRelayStatus* out);
int vnet_lobby_host_ice_status(VNetHostIceStatus* out);
// The relay gives its match port up (the session binds it next).
void vnet_lobby_host_relay_release_port(void);

// ---- vnet_lobby_client_chat.cpp ---------------------------------------------------------
// A line to the room (only in a room) or to the game's server-wide chat (while connected): 0,
// or -1 for an empty text or outside a room or connection. The text is cut to fit its escaped
// form in 519 bytes.
int vnet_lobby_send_chat(const char* text);
int vnet_lobby_send_server_chat(const char* text);
// Received lines of the room and of the server chat, index 0 the oldest of at most 64; the
// getters zero the caller's line and answer 1 when they filled it.
int vnet_lobby_chat_count(void);
int vnet_lobby_chat_get(int index, VNetChatLine* out);
int vnet_lobby_server_chat_count(void);
int vnet_lobby_server_chat_get(int index, VNetChatLine* out);
// Forgets the room's lines.
void vnet_lobby_chat_clear(void);

// ---- vnet_lobby_client_modxfer.cpp ------------------------------------------------------
// The mod transfer's hooks, called with the user data last. export: the package `id` at
// `version` in a buffer from malloc (the transfer channel releases it with free() once it took
// it; before, the free hook does), its length and its digest (64 hex digits); 1, or anything
// else with a reason in `error`. free: releases an exported package that was never sent.
// install: checks the received bytes against the digest and that they hold the package `id` at
// `version` that was asked for, and installs them, naming the package and version installed; 1,
// or anything else with a reason (nothing installed or replaced).
typedef int (*VNetModExportFn)(const char* id, const char* version, void** package, uint32_t* length,
                               char* digest, size_t digest_capacity, char* error, size_t error_capacity,
                               void* user);
typedef void (*VNetModFreeFn)(void* package);
typedef int (*VNetModInstallFn)(const void* package, uint32_t length, const char* digest, const char* id,
                                const char* version, char* id_out, size_t id_capacity, char* version_out,
                                size_t version_capacity, char* error, size_t error_capacity, void* user);
// Null hooks disable the side that needs them (export: sending; install: receiving).
void vnet_lobby_set_mod_transfer_hooks(VNetModExportFn export_fn, VNetModFreeFn free_fn,
                                       VNetModInstallFn install_fn, void* user);
// A guest asks the room's host for a package of the room's plan (the host sends the plan's
// version whatever version is named; null: none): 0 asked, -1 refused or failed, -2 a transfer
// is already running. Only ever at the player's request.
int vnet_lobby_mod_request(const char* id, const char* version);
void vnet_lobby_mod_cancel(void);
// 0..100 while a transfer runs; else -2 when the last one failed, otherwise -1.
int vnet_lobby_mod_progress(void);
// 1 with the last failure's text (kept until the next transfer opens), 0 when none is held.
int vnet_lobby_mod_failed(char* text, size_t capacity);
// The package in flight, "" when none.
const char* vnet_lobby_mod_in_flight(void);
// The cap on a relayed path: 1 allowed, 0 refused with the text for the player (`name` or
// "that mod" in it); the buffer is emptied first.
int vnet_lobby_mod_relay_size_allows(const char* path, uint64_t length, const char* name, char* text,
                                     size_t capacity);
// One step of the transfer; vnet_lobby_pump runs it.
void vnet_lobby_mod_xfer_pump(void);
