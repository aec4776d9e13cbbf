// The game netplay glue's one state record, shared by the glue's sources (session, admission,
// state transfers, the shared menu, the diagnostics log). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct VNetSession;

constexpr int SNES_NETPLAY_SEATS = 8;

// Zeroed whole by snes_netplay_shutdown (the generation survives it).
struct SnesNetplayGlue {
    // Session.
    VNetSession* session;  // null when there is none
    int32_t enabled;
    int32_t seat_count;
    uint32_t local_seat;  // 0 = host
    int32_t spectator;
    int32_t input_player;  // 1: the second pad's bindings
    int32_t ice;           // the session runs over its own ICE agent
    int32_t ice_hub;
    int32_t guest_save_root;

    // Input staging and publishing.
    uint16_t staged_pad;  // 12 bits
    int32_t staged;
    int32_t admitted;  // delay-sync: the current tick is admitted
    int32_t staged_for_tick;
    uint32_t staged_tick;
    uint16_t published[SNES_NETPLAY_SEATS];
    uint8_t sync_bytes[2];  // the host's, of the last admitted tick
    int32_t sync_valid;
    uint32_t frames_finished;

    // State transfers and the shared menu.
    int32_t sram_sync_started;
    int32_t sram_synced;  // opens the guest's admission gate
    int32_t sram_sending;
    int32_t menu_state;  // 0: no episode
    uint32_t menu_serial;
    uint32_t menu_stamp;
    uint32_t menu_hold_tick;
    int32_t menu_hold_active;
    int32_t menu_state_applied;  // a state was applied in this episode
    int32_t menu_command;
    int32_t menu_host_action;
    uint8_t* pause_snapshot;
    size_t pause_snapshot_size;
    uint32_t pause_snapshot_hash;
    int32_t load_phase;  // 0: no synced load in progress
    int32_t load_slot;
    int32_t load_applied;
    uint32_t load_cooldown_ms;

    // Transport, kept for the diagnostics log. The TURN password is never printed or logged.
    char stun_host[128];
    char turn_host[128];
    char turn_user[192];
    char turn_pass[128];
    char ice_bind[16];
    int32_t turn_configured;
    char match_kind[16];  // "hosted_lobby" or "direct_ip"
    char lobby_url[256];
    char lobby_id[64];
    char bind[64];
    char peer[64];
    int32_t input_delay;
    int32_t prediction;
    int32_t force_input_relay;
    uint32_t session_id;
    int32_t is_host;
    uint16_t stun_port;
    uint16_t turn_port;
    uint32_t generation;  // each start increments it
    // Under rollback the driver admits, not the session, so the diagnostics log takes the stalls
    // from here: polls that admitted nothing in a row, runs of them, their length now and longest.
    uint32_t rb_stall_count;
    uint32_t rb_stall_runs;
    uint32_t rb_admitted;
    uint64_t rb_stall_start_ms;
    uint32_t rb_stall_ms;
    uint32_t rb_longest_stall_ms;

    // Delay-sync start check (snes_netplay_boot.cpp): our tick-0 digest, the other players'.
    int32_t boot_known;
    int32_t boot_done;
    int32_t boot_refused;  // the digests differed
    int32_t boot_wait_logged;
    uint32_t boot_ours;
    uint32_t boot_peer[SNES_NETPLAY_SEATS];
    uint32_t boot_peer_mask;
    uint64_t boot_wait_ms;
    uint64_t boot_sent_ms;
};

extern SnesNetplayGlue g_snes_netplay;

// ---- snes_netplay.cpp ----------------------------------------------------------------------
// The session hooks.
struct VNetInputRow;
void snes_netplay_host_sample_local(uint32_t tick, VNetInputRow* row, void* user);
void snes_netplay_host_publish(uint32_t tick, const VNetInputRow* rows, int seat_count, void* user);
// Stores the published 12-bit words (seats 2 and up also into the runtime's pads).
void snes_netplay_publish_words(const uint16_t* words, int seat_count);
// Ends the match through the host barrier's refusal path with `reason` as the refusal text.
void snes_netplay_refuse(const char* reason);

// ---- snes_netplay_state.cpp: state transfers over the session ------------------------------
// Probes, completed transfers, the host's menu steps and the start-of-match SRAM sync; once per
// pump after the session.
void snes_netplay_state_pump(void);
// The state link's entries over the session (`user` unused).
int snes_netplay_session_probe(void* user, uint8_t kind, uint8_t slot, uint32_t size, uint32_t hash);
int snes_netplay_session_probe_answered(void* user, uint32_t* asked, uint32_t* matched);
void snes_netplay_session_answer(void* user, int match);
// A transfer to the peers in `receivers` only: the others are dropped from it at once.
int snes_netplay_session_send_to(void* user, uint8_t kind, uint8_t slot, const uint8_t* data, uint32_t size,
                                 uint32_t receivers);
// A new input epoch after the machine state was replaced: the staged, admitted and published
// inputs cleared, the delay window primed with a neutral row, the netplay audio reset.
void snes_netplay_session_new_epoch(void);

// ---- snes_netplay_menu.cpp: the shared menu over the session --------------------------------
// The record follows the session: a new one (another generation) starts from zero.
void snes_netplay_menu_glue_sync(uint32_t generation);
bool snes_netplay_menu_glue_episode(void);
// A probe from the host: 1 answered, 0 waits, -1 not the menu's.
int snes_netplay_menu_glue_probe(uint8_t kind, uint8_t slot, uint32_t size, uint32_t hash, uint32_t now);
void snes_netplay_menu_glue_transfer(uint8_t kind, uint8_t slot, const uint8_t* data, size_t size,
                                     uint32_t now);
// Host: one step of an episode; then the glue's menu fields follow the record.
void snes_netplay_menu_glue_step(uint32_t now);

// ---- snes_netplay_boot.cpp: the delay-sync start check -------------------------------------
// After tick 0 ran: this peer's state digest, sent to the other players.
void snes_netplay_boot_note_local(void);
// Once per pump in delay-sync: the players' tick-0 digests taken and compared; a difference
// refuses the match ("boot_digest_mismatch").
void snes_netplay_boot_pump(void);
// Admission waits for the other players' tick-0 digests, and admits nothing once they differed.
bool snes_netplay_boot_holds(void);

// ---- snes_netplay_diag.cpp -----------------------------------------------------------------
// After every pump and admission: the summary and statistics lines of SNES_NET_DIAG when due.
void snes_netplay_diag_tick(void);
// Closes the log and forgets its summary and timing (a new session writes a fresh file).
void snes_netplay_diag_close(void);
// Escapes `text` for a JSON string: control characters dropped, '"' and '\' escaped, cut to
// at most `limit` characters without splitting an escape. `out` holds limit + 1 bytes.
void snes_netplay_diag_escape(const char* text, char* out, size_t limit);
