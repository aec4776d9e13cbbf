// Game-side netplay: the session's start and shutdown, the per-frame input admission the
// runtime and the host's main loop ask for, and the save-state menu that a session's peers share.
#pragma once

#include <cstdint>

struct SnesNetplayConfig;

// Codes of snes_netplay_start.
constexpr int SNES_NETPLAY_START_OK = 0;
constexpr int SNES_NETPLAY_START_REFUSED = -1;     // missing, disabled, seats or spectator relay
constexpr int SNES_NETPLAY_START_NO_SESSION = -2;  // the engine made no session
constexpr int SNES_NETPLAY_START_TRANSPORT = -3;   // LAN, LAN hub or ICE hub did not start
constexpr int SNES_NETPLAY_START_ICE = -4;         // no lobby, no TURN for FORCE_TURN, ICE start
constexpr int SNES_NETPLAY_START_SPECTATOR = -5;   // a spectator without the input relay

// Both controller-present bits, set on every netplay input word.
constexpr uint32_t SNES_NETPLAY_ACTIVE_MASK = 0xC0000000u;

// ---- snes_netplay.cpp: the session ---------------------------------------------------------
// One of the codes above; a running session is shut down first, and a refusal leaves none.
int snes_netplay_start(const SnesNetplayConfig* config);
// Ends the session; a guest gets its own save root and SRAM back. Always succeeds.
void snes_netplay_shutdown(void);
// Shuts down; from a lobby match also raises the return-to-lobby request.
void snes_netplay_soft_exit_to_lobby(const char* reason, int from_lobby);
// A match the lobby launched that could not start: its player goes back to the lobby as after a
// match, with the code SNES_NETPLAY_END_START_FAILED said with `why` (null or empty: what the
// failed start said of its transport, the address and the system's words, if anything), and the
// room is handed to the program the return starts.
void snes_netplay_start_refused(const char* why);
void snes_netplay_request_return_to_lobby(void);
bool snes_netplay_return_to_lobby_requested(void);
void snes_netplay_clear_return_to_lobby(void);
// Gives the core snes_netplay_active as its netplay query.
void snes_netplay_install_core_hooks(void);
// The two bytes the game rides on every input row: `capture` fills the local row's, `apply`
// receives the host's when a tick is admitted. Both may be null; they survive a shutdown.
void snes_netplay_set_sync_byte_hooks(void (*capture)(uint8_t bytes[2]),
                                      void (*apply)(const uint8_t bytes[2]));

// ---- snes_netplay.cpp: queries (false, 0 or the stated value without a session) -------------
bool snes_netplay_active(void);  // enabled and a session exists
bool snes_netplay_is_running(void);
int32_t snes_netplay_is_host(void);
int32_t snes_netplay_local_slot(void);  // -1 without a session
bool snes_netplay_is_spectator(void);
int32_t snes_netplay_input_player(void);  // 0 or 1
int32_t snes_netplay_slot_count(void);    // 2 without a session
// "none", "ice", "ice_hub", "relay" or "lan".
const char* snes_netplay_transport_name(void);
bool snes_netplay_ice_failed(void);
// While the session's transport has not come up: who it waits for, a line for the screen
// ("Waiting for host Ann at 192.168.1.20:7777", "Waiting for the other player") of
// OSD_NOTICE_CHARS at most, which keeps the address whole and shortens a name too long beside it
// ("Waiting for host Annabel... at 10.0.0.2:7777"); null once it runs, and without a session.
const char* snes_netplay_waiting_for(void);
// ICE failed and nothing is left to restart it (no relay fallback): the match can never connect.
bool snes_netplay_ice_failed_for_good(void);
uint32_t snes_netplay_sim_tick(void);
// 1 while a rollback may run ticks again, with the number of leading ticks it can no longer reach
// into *ticks (those before its oldest snapshot, or every tick run when it holds none); 0 when
// every tick run is final (no rollback session).
int32_t snes_netplay_settled_ticks(uint32_t* ticks);
uint32_t snes_netplay_frames_finished(void);
int32_t snes_netplay_input_delay(void);  // 2 when unknown
int32_t snes_netplay_remote_lead(void);
bool snes_netplay_input_desync(uint32_t* tick, uint32_t* local, uint32_t* remote);
// Any peer seat silent for longer than `ms` (1,500 when 0), or said goodbye: with three or more
// seats one lost guest ends the match for everyone, however lively the others are.
bool snes_netplay_peer_disconnected(uint32_t ms);
// The mask of those seats (bit n for seat n). A guest that hears the others only through the
// host's hub names the host alone when the host falls silent.
uint32_t snes_netplay_lost_seats(uint32_t ms);
// A player's seat left refusing the match and named its reason: this peer refuses it for the
// same one (see snes_netplay_refusal). False when no seat that left gave one (a goodbye that names
// a seat's end this peer takes for its own, as snes_netplay_lost_reason does, refuses nothing).
bool snes_netplay_adopt_departed_refusal(void);
// The reason this seat ends the match for when the seats of `lost` (snes_netplay_lost_seats with
// silence `ms`) are gone, with a line per seat naming what its goodbye said: for a seat that fell
// silent, or whose goodbye names such a silence, SNES_NETPLAY_END_PEER_DISCONNECT; for a goodbye
// that names an ICE failure, a connect time-out or a drained match, that same reason; for a
// player's leaving ("escape", "sdl_quit", or no reason, as a build that names none says it) or a
// seat that ended on one, SNES_NETPLAY_END_PEER_LEFT. With several seats gone, the first of these
// in that order. Null without a session or lost seat.
const char* snes_netplay_lost_reason(uint32_t lost, uint32_t ms);
// The reason the goodbye names when this seat ends the match without a refusal: the reason it
// ends with, so that every seat that stays ends for what happened. Taken by the next goodbye; a
// start clears it.
void snes_netplay_say_in_goodbye(const char* reason);
// A menu episode, a synced load or a state transfer is under way.
bool snes_netplay_state_barrier(void);
bool snes_netplay_rollback_active(void);
bool snes_netplay_quiesced(void);
bool snes_netplay_draining(void);
// The rollback driver's refusal text, null when none.
const char* snes_netplay_refusal(void);

// ---- snes_netplay.cpp: per frame -------------------------------------------------------------
// Advances the session; once per main-loop pass.
void snes_netplay_pump(void);
// Stages the local 12-bit pad mask for the next tick.
void snes_netplay_stage_local(uint16_t bits);
// 1 when one more tick is admitted and its inputs published; 1 at once with netplay off.
int snes_netplay_poll_admit(void);
void snes_netplay_finish_frame(void);
// Seat 1 << 12 | seat 0 of the last published tick, and the controller-present bits.
uint32_t snes_netplay_published_inputs(void);
uint32_t snes_netplay_active_mask(void);
bool snes_netplay_needs_local_sample(void);
void snes_netplay_apply_host_sync(void);
// The wait for the transport: clears the start time / answers whether `ms` passed since the
// first call while the session is not yet running (0 for ms 0, no session or a running one).
void snes_netplay_connect_wait_reset(void);
int snes_netplay_connect_timed_out(uint32_t ms);

// ---- snes_netplay_state.cpp: save slots shared with the peers ---------------------------------
// The host saves slot `slot` (clamped to 0..19) and pushes it to every peer. 0 with netplay off or
// the session not running, else 1 (also when refused with a message, or on a guest).
int snes_netplay_request_save(int32_t slot);
// The host loads slot `slot` (clamped) on every peer together, after their agreement. 0 with
// netplay off or the session not running, else 1.
int snes_netplay_request_load(int32_t slot);

// ---- snes_netplay_menu.cpp: the shared save-state menu --------------------------------------
// Only the session's host opens, saves, loads and closes it, and every peer pauses on a common
// frame meanwhile.
int32_t snes_netplay_menu_open(void);
int32_t snes_netplay_menu_paused(void);
int32_t snes_netplay_menu_ready(void);
int32_t snes_netplay_menu_idle(void);
void snes_netplay_menu_cursor(int32_t slot);
int32_t snes_netplay_menu_save(uint32_t slot);
int32_t snes_netplay_menu_load(uint32_t slot);
int32_t snes_netplay_menu_close(void);
