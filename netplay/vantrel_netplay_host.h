// The netplay host: the one module through which the launcher reaches netplay. A game host
// configures it once and hands its table of netplay operations to the launcher; behind the table
// the host serves online rooms through the lobby client and two-seat LAN rooms through the room
// file, Direct IP and the LAN beacon. Everything runs on the caller's thread; nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/launcher_netplay_callbacks.h"

struct VNetCapsCodec;
struct VNetMatchCaps;
struct VNetModPkgRow;

// One row of the game's session variant table: the launcher lists the labels, the chosen id
// travels in the match caps and the launch record.
struct VantrelNetplaySessionVariant {
    int id;
    const char* label;
};

// The game's mod runtime as the host sees it. Every slot may be null. The host calls each slot
// with `user` first; the three transfer hooks are the lobby client's, called with `user` last.
struct VantrelNetplayModOps {
    int (*plan_rows)(void* user, VNetModPkgRow* rows, int capacity);       // count
    int (*installed_rows)(void* user, VNetModPkgRow* rows, int capacity);  // count
    int (*effective_set)(void* user, char* buffer, int capacity);          // length
    void (*set_cosmetic_allow)(void* user, const char* allowlist);         // null: none
    // Non-zero when `set` differs from the local one (the reason written).
    int (*check_set)(void* user, const char* set, char* reason, int capacity);
    // 0 when adopted.
    int (*adopt_set)(void* user, const char* set, char* reason, int capacity);
    // -1 not installed, 0 another version, 1 installed (`version` may be null).
    int (*have_package)(void* user, const char* id, const char* version, char* name, int capacity);
    int (*unapproved)(void* user, char* buffer, int capacity);  // length
    int (*exempted)(void* user, char* buffer, int capacity);    // length
    // A package as a heap blob with its SHA-256 in hex: 1 on success.
    int (*export_package)(const char* id, const char* version, void** blob, uint32_t* length, char* digest,
                          int digest_capacity, char* error, int error_capacity, void* user);
    void (*free_package)(void* blob);
    // Checks the digest and that the received package is `id` at `version`, the one asked for,
    // and installs it: 1 on success.
    int (*install_package)(const uint8_t* bytes, uint32_t length, const char* digest, const char* id,
                           const char* version, char* id_out, int id_capacity, char* version_out,
                           int version_capacity, char* error, int error_capacity, void* user);
    void* user;
    int (*missing_files)(void* user, const char* id, char* buffer, int capacity);  // count
};

// Copied whole by vantrel_netplay_host_init; the texts it points to must outlive the host.
struct VantrelNetplayHostConfig {
    const char* game_name;           // required, non-empty
    const char* game_version;        // "0.0.0" when empty
    const char* rom_fingerprint;     // the lobby's disc fingerprint when non-empty
    const char* default_room_title;  // a created room's name when the launcher gives none
    // The same-machine room file: empty means "netplay_lan_lobby.txt"; an absolute path ('/' or
    // '\' first, or ':' second) is used as it is, any other goes through resolve_path.
    const char* room_file_path;
    const char* platform_label;
    const char* env_prefix;
    int default_player_count;  // used when max_player_count is 0 or less
    int slots_map_to_seats;    // 1: session slots are lobby seats; else packed, host first
    int input_port_word;       // copied into every launch record
    // Non-zero when it wrote the full path of a file next to the program.
    int (*resolve_path)(void* user, const char* file_name, char* out, int capacity);
    void (*store_player_name)(void* user, const char* name);
    // Non-zero when a stored name was written.
    int (*load_player_name)(void* user, char* out, int capacity);
    const VNetCapsCodec* caps_codec;
    // Adjusts the caps the host publishes; `caps_arg` is what the launcher passed.
    void (*fill_caps)(void* user, const void* caps_arg, VNetMatchCaps* caps);
    // Called at the end of a successful online fill of the launch record.
    void (*on_launch)(void* user, const VNetMatchCaps* caps, VantrelLauncherCNetplayLaunch* launch);
    const VantrelNetplayModOps* mod_ops;  // null: built without mod support
    // Non-zero refuses automatch queueing because of enabled mods (the reason written).
    int (*mods_block_automatch)(void* user, const char* ruleset_id, char* reason, int capacity);
    const char* cosmetic_allowlist;  // may be null
    // Non-zero when the game recorded a state fork.
    int (*last_fork)(void* user, uint32_t* tick, const char** partition, uint32_t* local_digest,
                     uint32_t* peer_digest);
    int auto_ready_guest;                          // a guest in an online room is set ready on every pump
    int ready_after_rematch;                       // the ready flag announced after a rematch
    void* user;                                    // first argument of every hook above
    const VantrelNetplaySessionVariant* variants;  // may be null
    int variant_count;
    int default_variant;     // an id of the table, or 0 without one
    int max_player_count;    // online seat limit; 0 or less: default_player_count
    int rollback_threshold;  // rooms with fewer seats start with rollback on; 0 or less: no opinion
};

// ---- vantrel_netplay_host.cpp -----------------------------------------------------------------
// 0, or -1 for a null config, a null or empty game name, or a default variant that is not an id
// of the table (not 0 when there is none); the table then stays unavailable.
int vantrel_netplay_host_init(const VantrelNetplayHostConfig* config);
// The table after a successful init, else null.
const VantrelLauncherCNetplayCallbacks* vantrel_netplay_host_callbacks(void);
// Leaves the LAN room (telling the peer) and the online room; what the lobby client's leave says.
int vantrel_netplay_host_leave(void);
// Leave, then close the lobby connection.
void vantrel_netplay_host_disconnect(void);
// Disconnect, stop the sign-in worker and forget the configuration.
void vantrel_netplay_host_shutdown(void);
// The endpoint a LAN guest re-joins after a rematch; empty when none.
const char* vantrel_netplay_host_resume_endpoint(void);
// 1 when hosting or joined a LAN room.
int vantrel_netplay_host_in_lan(void);
// A refusal code shown by the last-error slot before the lobby's: cut at 63 bytes on a character
// boundary, control characters dropped (codes may carry a peer's text); null: empty.
void vantrel_netplay_host_set_runtime_error(const char* code);
// The same with what the code is said with (cut at 159 bytes likewise; null: nothing, as the
// call above leaves it), shown by slot 125 while the code stands.
void vantrel_netplay_host_set_runtime_error_detail(const char* code, const char* detail);
const char* vantrel_netplay_host_runtime_error_detail(void);
// The display name of the room's host (`host` nonzero), or of its first other player (neither the
// host nor this one; no spectator), as the room last named them: the LAN room record, or the
// lobby's members. 1 with the name in `out` (cut, control characters dropped), else 0 and "".
int vantrel_netplay_host_room_player(int host, char* out, size_t capacity);
// 1 when the Netplay page is for LAN / Direct IP rooms: hosting or joined a LAN room, or this run
// came back from a LAN match (vantrel_netplay_host_take_rematch), its room kept or not.
int vantrel_netplay_host_lan_mode(void);
// A guest that refuses an online launch tells the room's host through the lobby: a signal of this
// type whose text is "<session number> <error code>", so that the host's match ends at once
// instead of at its connect time-out.
constexpr int VANTREL_NETPLAY_SIGNAL_LAUNCH_REFUSED = 140;
// Reads such a text: 1 with the session number and the code (small letters, digits and
// underscores; cut to `capacity` - 1 bytes), else 0.
int vantrel_netplay_host_read_launch_refusal(const char* text, uint32_t* session, char* code,
                                             size_t capacity);

// ---- vantrel_netplay_host_pump.cpp ------------------------------------------------------------
// The part of a relaunch request the host fills when a match ends with a return to the room.
struct VantrelNetplayRelaunchRequest {
    int return_to_lobby;
    const char* resume_endpoint;  // the endpoint a LAN guest re-joins; left alone when none
};
// Points the account module at the lobby's host: nothing for an empty URL or the one synced
// last. The first sync hands it the credential path "netplay_secret" from `resolve_path`.
void vantrel_netplay_account_sync(const char* url, int (*resolve_path)(void*, const char*, char*, int),
                                  void* user);
// Keeps the room after a match: a LAN host listens for its guest again, a Direct IP guest
// re-joins its host, the ready flag and the launch are reset. 0.
int vantrel_netplay_host_prepare_rematch(void);
// The rematch when the match ends with this program starting itself again into the launcher:
// the room the next program returns to, left in this process's environment (which that program
// inherits) with the runtime error code the match ended with and what it is said with; from an
// online room the code and its words alone.
// 1 when there is a LAN room to return to (hosted, or joined through Direct IP).
int vantrel_netplay_host_hand_over_rematch(void);
// Takes the note the program that started this one left (and removes it): re-creates the host's
// room from the room file, or re-joins the host as after a rematch, and shows the error code the
// match ended with (with its words); a code not on SNES_NETPLAY_END_REASONS is logged and shown as
// SNES_NETPLAY_END_UNKNOWN_REASON. 1 when it returned to a room.
int vantrel_netplay_host_take_rematch(void);
// Prepares the rematch; with a request and `flag` set, marks the request as a return to the room
// and points it at the resume endpoint when there is one.
void vantrel_netplay_host_begin_soft_return(VantrelNetplayRelaunchRequest* request, int flag);
// Drives the table as the launcher would, with null user data, until a launch: role "host"
// creates `room_name` and starts it once a second member is in and everybody is ready; role
// "guest" joins the room of that name of this game. A timeout below 1000 ms is 60000 ms. 0 with
// `launch` filled, else the failing stage: -1 bad arguments or no host, -2 connect, -3 handshake
// lost, -4 no welcome, -5 create, -6 lobby lost, -7 join, -8 ready, -9 start, -10 no launch in
// time (or not filled in time: a launch waits for what it lacks, as the launcher waits), -11 the
// launch was refused before its record could be filled.
int vantrel_netplay_host_auto_launch(const char* role, const char* player_name, const char* room_name,
                                     int timeout_ms, VantrelLauncherCNetplayLaunch* launch);
