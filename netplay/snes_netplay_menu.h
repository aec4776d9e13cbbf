// The save-state menu shared by a match's peers. The host (seat 0) drives an episode: every peer
// stops at one future tick, the peers' states are compared and the host's sent where they
// differ, the host's menu moves, saves, loads and closes on every peer, and all resume together.
// Commands travel as state probes (kind 0, slot 255, size 0) whose hash is a command word:
//   bits 28-31 command: 1 hold, 2 pause, 3 cursor, 4 save, 5 load, 6 close, 7 resync
//   bits 8-27  sequence number: the host's command counter plus one
//   bits 0-7   argument: cursor, save or load slot, or for close whether a state was applied
// The hold command carries the hold tick in bits 0-27 instead. Pause states travel as kind-6
// transfers, slots as "PNST" blobs of kind 0 (save) or 1 (load), each only to peers whose probe
// answer differed. Main thread only, inside the netplay pump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum SnesNetplayMenuCommand : uint32_t {
    NP_MENU_HOLD = 1,
    NP_MENU_PAUSE = 2,
    NP_MENU_CURSOR = 3,
    NP_MENU_SAVE = 4,
    NP_MENU_LOAD = 5,
    NP_MENU_CLOSE = 6,
    NP_MENU_RESYNC = 7,
};
constexpr uint8_t NP_MENU_WORD_SLOT = 255;
// Every peer stops this many ticks plus the input delay after the host's tick at opening.
constexpr uint32_t NP_MENU_HOLD_LEAD = 16;
// The host bounds every waiting state by this long.
constexpr uint32_t NP_MENU_TIMEOUT_MS = 30000;
// A guest takes a hold tick only this close to its own tick, either way: peers of a running
// match are never farther apart than the input delay and the rollback window.
constexpr uint32_t NP_MENU_HOLD_WINDOW = 600;
// Room for a pause state beyond the plain snapshot's size.
constexpr size_t NP_MENU_PAUSE_EXTRA = 1u << 20;

// ---- snes_netplay_menu.cpp: command words -----------------------------------------------------
struct SnesNetplayMenuWord {
    uint32_t command;
    uint32_t seq;  // bits 8-27 as they stand; 0 for a hold
    uint32_t arg;  // bits 0-7; for a hold the 28-bit tick
};
uint32_t snes_netplay_menu_word(uint32_t command, uint32_t counter, uint32_t arg);
uint32_t snes_netplay_menu_hold_word(uint32_t hold_tick);
// False for command numbers outside 1..7.
bool snes_netplay_menu_word_decode(uint32_t word, SnesNetplayMenuWord* out);
uint32_t snes_netplay_menu_hold_tick(uint32_t sim_tick, uint32_t input_delay);
// The full hold tick a hold word's 28 bits name, nearest the local tick; false when it lies
// farther than NP_MENU_HOLD_WINDOW behind or ahead.
bool snes_netplay_menu_hold_resolve(uint32_t tick28, uint32_t local_tick, uint32_t* hold_tick);
// Peers that receive a transfer after a probe: those asked that did not answer with a match.
uint32_t snes_netplay_menu_receivers(uint32_t asked, uint32_t matched);

// ---- snes_netplay_menu.cpp: the episode ---------------------------------------------------------
enum SnesNetplayMenuState : int32_t {
    NP_MENU_NONE = 0,
    NP_MENU_HOLD_SENT = 1,
    NP_MENU_RUNNING_TO_HOLD = 2,  // guest: holding
    NP_MENU_PAUSE_SENT = 3,
    NP_MENU_VERIFYING_STATE = 4,  // guest: waiting for the host's state
    NP_MENU_SENDING_STATE = 5,
    NP_MENU_OPEN = 6,
    NP_MENU_COMMAND_SENT = 7,
    NP_MENU_VERIFYING_SLOT = 8,
    NP_MENU_SENDING_SLOT = 9,
};

struct SnesNetplayMenu {
    int32_t is_host;
    int32_t state;
    uint32_t serial;
    uint32_t state_time;
    uint32_t hold_tick;
    int32_t hold_active;
    int32_t applied;   // a state or slot replaced the machine state in this episode
    int32_t resynced;  // the hard resync was done in this episode
    int32_t failed;    // the episode failed; the match is ending
    uint32_t command;  // in flight (host)
    uint32_t command_word;
    uint32_t counter;
    // Guest: the last command word run, its sequence number and the answer it got, so that a
    // word asked again is answered again without running twice.
    int32_t seen_any;
    uint32_t last_seq;
    uint32_t last_word;
    int32_t last_answer;
    int32_t cursor_requested;
    int32_t cursor_acknowledged;
    int32_t action;  // host: 0, NP_MENU_SAVE, NP_MENU_LOAD or NP_MENU_CLOSE
    int32_t action_slot;
    std::vector<uint8_t> pause_state;
    uint32_t pause_hash;
};

// What the episode needs of the session, the machine and the on-screen menu. Every entry is set;
// `user` is passed first to each.
struct SnesNetplayMenuLink {
    void* user;
    // Session.
    int (*probe)(void* user, uint8_t kind, uint8_t slot, uint32_t size, uint32_t hash);
    // 1 once every asked peer answered the host's probe; the masks of seats asked and matched.
    // The answers are consumed.
    int (*probe_answered)(void* user, uint32_t* asked, uint32_t* matched);
    // Answers the guest's pending probe.
    void (*answer)(void* user, int match);
    // A transfer of `kind` to the peers in `receivers` only.
    int (*send)(void* user, uint8_t kind, uint8_t slot, const uint8_t* data, uint32_t size,
                uint32_t receivers);
    uint32_t (*sim_tick)(void* user);
    uint32_t (*input_delay)(void* user);
    int (*rollback)(void* user);
    void (*hold)(void* user, uint32_t tick);
    void (*release)(void* user);
    int (*hold_settled)(void* user);
    int (*restart_rollback)(void* user);
    void (*hard_resync)(void* user);
    // Clears the staged, admitted and published inputs, primes the delay window with a neutral
    // row and resets the netplay audio.
    void (*new_epoch)(void* user);
    // Raises the return-to-lobby request: the match ends through the barrier's refusal path.
    void (*end_match)(void* user);
    // Machine.
    int (*take_pause_state)(void* user, std::vector<uint8_t>* out, uint32_t* hash);
    int (*load_pause_state)(void* user, const uint8_t* data, size_t size);
    // Size and checksum of the local slot file for a probe of `kind` (0 save, 1 load).
    int (*slot_fields)(void* user, uint8_t kind, int32_t slot, uint32_t* size, uint32_t* hash);
    int (*apply_slot)(void* user, int32_t slot);
    int (*build_blob)(void* user, int32_t slot, std::vector<uint8_t>* out);
    int (*store_blob)(void* user, int32_t slot, const uint8_t* data, size_t size);
    // On-screen menu.
    void (*show)(void* user);
    void (*hide)(void* user);
    void (*cursor)(void* user, uint32_t slot);
    void (*status)(void* user, const char* format, uint32_t slot);
    int (*write_slot)(void* user, uint32_t slot);
    void (*saved_toast)(void* user, int32_t slot);
    void (*loaded_toast)(void* user, int32_t slot);
};

// Fills the machine and on-screen entries from the runtime, the slot files and the host's menu;
// the session entries are left. On a guest the validation knob SNES_NET_MENU_FORCE_MISMATCH
// (read once; on when set, non-empty and not starting with "0") forces each mismatch path once
// per process: the work RAM changed before the pause state is hashed, a written save slot
// changed, a slot file removed before a load is verified.
void snes_netplay_menu_machine_link(SnesNetplayMenuLink* link, int guest);

// Host: starts an episode; 1 when the hold went out. The caller checks the session's
// preconditions (running, no load, no state operation, SRAM synced).
int snes_netplay_menu_host_open(SnesNetplayMenu* m, const SnesNetplayMenuLink* link, uint32_t now);
// Host: one step of the episode per pump.
void snes_netplay_menu_host_step(SnesNetplayMenu* m, const SnesNetplayMenuLink* link, uint32_t now);
// Guest: a probe from the host. 1 when answered, 0 when it waits (the engine asks again), -1 when
// it is not the menu's (a slot probe outside an episode goes to the load path).
int snes_netplay_menu_guest_probe(SnesNetplayMenu* m, const SnesNetplayMenuLink* link, uint8_t kind,
                                  uint8_t slot, uint32_t size, uint32_t hash, uint32_t now);
// Either side: a completed transfer of kind 6, or of kind 0 or 1 during an episode.
void snes_netplay_menu_transfer_done(SnesNetplayMenu* m, const SnesNetplayMenuLink* link, uint8_t kind,
                                     uint8_t slot, const uint8_t* data, size_t size, uint32_t now);

// The host's menu operations over the record (the caller refuses guests and no session).
void snes_netplay_menu_set_cursor(SnesNetplayMenu* m, int32_t slot);
int snes_netplay_menu_queue(SnesNetplayMenu* m, int32_t action, uint32_t slot);
int snes_netplay_menu_queue_close(SnesNetplayMenu* m);
int snes_netplay_menu_is_paused(const SnesNetplayMenu* m);
int snes_netplay_menu_is_ready(const SnesNetplayMenu* m);
int snes_netplay_menu_is_idle(const SnesNetplayMenu* m);
// The episode ends with the session: everything back to zero.
void snes_netplay_menu_clear(SnesNetplayMenu* m);
