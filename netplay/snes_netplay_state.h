// Bulk state that a match's peers agree on outside the per-tick input exchange: the cartridge's
// SRAM at the start, save slots the host pushes, and slots every peer loads together. Slot files
// are the runtime's numbered save states under the current save root; between peers a slot
// travels as the slot blob "PNST", little-endian:
//   0 u32 magic "PNST"   4 u32 N, the slot file's length   8 N bytes of the slot file
//   8 + N  the slot's picture file ("STHB", whole), or nothing
// Everything here runs on the main thread inside the netplay pump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Kinds of the engine's state channel (transfers and probes).
constexpr uint8_t NP_KIND_SAVE = 0;
constexpr uint8_t NP_KIND_LOAD = 1;
constexpr uint8_t NP_KIND_SRAM = 2;
constexpr uint8_t NP_KIND_PAUSE = 6;
// A kind-1 probe of size 0 with this hash ("LOAD" read big-endian) is the load-ready handshake.
constexpr uint32_t NP_LOAD_READY_HASH = 0x4C4F4144u;
// The engine carries blobs of 1..8 MiB.
constexpr uint32_t NP_STATE_MAX_BYTES = 8u << 20;

constexpr int32_t NP_SLOT_COUNT = 20;
// The shared save-state menu reaches the first twelve.
constexpr int32_t NP_MENU_SLOT_COUNT = 12;
// A slot file outside 1..this many bytes counts as missing: with the blob header it still fits
// one transfer.
constexpr size_t NP_SLOT_FILE_MAX = 8388600;
constexpr uint32_t NP_SLOT_BLOB_MAGIC = 0x54534E50u;  // "PNST"
constexpr size_t NP_SLOT_BLOB_HEADER = 8;

// A second load is refused this long after a commit.
constexpr uint32_t NP_LOAD_COOLDOWN_MS = 1500;
// The host gives up waiting for every peer's "LOAD" answer after this long (the shared menu's
// own limit) and ends the match.
constexpr uint32_t NP_LOAD_WAIT_LIMIT_MS = 30000;

// Where a completed transfer goes: kind 6 always to the shared menu, kinds 0 and 1 too during
// one of its episodes; kind 2 is the SRAM sync; kind 0 otherwise a pushed save; every other kind
// the load path.
enum SnesNetplayTransferRoute : int32_t {
    NP_ROUTE_MENU = 0,
    NP_ROUTE_SRAM = 1,
    NP_ROUTE_SAVE = 2,
    NP_ROUTE_LOAD = 3,
};
SnesNetplayTransferRoute snes_netplay_transfer_route(uint8_t kind, bool menu_episode);

// ---- snes_netplay_state.cpp: clock --------------------------------------------------------------
// Milliseconds of the monotonic clock, or of the hook a test installed (null: the real clock).
uint32_t snes_netplay_state_now_ms(void);
void snes_netplay_state_set_clock(uint32_t (*now_ms)(void));
// What loads a synced slot into the machine during an agreed load (null: the runtime's
// snapshot load); a test stands in a loader that refuses.
void snes_netplay_state_set_snapshot_loader(bool (*load)(const void* data, size_t size));

// ---- snes_netplay_state.cpp: slots and probes -------------------------------------------------
// 25 becomes 19 and -4 becomes 0: a local request names the nearest slot.
int32_t snes_netplay_slot_clamp(int32_t slot);
// What a peer's probe may name before anything is looked up: a known kind, at most 8 MiB, and
// for slot kinds a slot 0..19 (0..11 during a menu episode). The menu's command words (kind 0,
// slot 255, size 0) are not probes of a slot and are checked by the menu.
bool snes_netplay_probe_valid(uint8_t kind, uint32_t slot, uint32_t size, bool in_menu);
// The slot file's path under the current save root; false for a slot outside 0..19 (checked
// before any path is built) or a path that does not fit.
bool snes_netplay_slot_path(int32_t slot, char* buf, size_t capacity);
// "<slot file>.thumb".
bool snes_netplay_slot_thumb_path(int32_t slot, char* buf, size_t capacity);
// The slot file whole; false when it is missing, empty or longer than NP_SLOT_FILE_MAX.
bool snes_netplay_slot_read(int32_t slot, std::vector<uint8_t>* out);
// Size and checksum of the slot file as a probe carries them; false when it is missing.
bool snes_netplay_slot_probe_fields(int32_t slot, uint32_t* size, uint32_t* hash);
// Replaces the slot file through a temporary (the save root is created first).
bool snes_netplay_slot_write(int32_t slot, const uint8_t* data, size_t size);
// Loads the slot file as a snapshot; a refused image leaves the machine as it was.
bool snes_netplay_slot_apply(int32_t slot);

// ---- snes_netplay_state.cpp: the slot blob ----------------------------------------------------
struct SnesNetplaySlotBlob {
    const uint8_t* slot_bytes;
    size_t slot_size;
    const uint8_t* thumb_bytes;  // null when nothing follows the slot
    size_t thumb_size;
};
// Magic, slot file and picture file (when it exists and reads whole); false without a slot file.
bool snes_netplay_slot_blob_build(int32_t slot, std::vector<uint8_t>* out);
// False for fewer than 8 bytes, another magic, or an N of 0, above NP_SLOT_FILE_MAX or beyond
// the bytes that follow the header. The views point into `data`.
bool snes_netplay_slot_blob_parse(const uint8_t* data, size_t size, SnesNetplaySlotBlob* out);
// Writes the slot file from a parsed blob, then the picture only when the trailing bytes are a
// whole picture file of the expected size; any other tail keeps the old picture. Nothing is
// written for a refused blob.
bool snes_netplay_slot_blob_store(int32_t slot, const uint8_t* data, size_t size);

// ---- snes_netplay_state.cpp: SRAM -------------------------------------------------------------
// Copies what fits of the host's SRAM and zeroes the rest of ours.
void snes_netplay_sram_copy(uint8_t* sram, size_t sram_size, const uint8_t* data, size_t size);
// A kind-2 probe's answer: equal size and checksum; no SRAM never matches.
bool snes_netplay_sram_probe_match(const uint8_t* sram, size_t sram_size, uint32_t size, uint32_t hash);

// ---- snes_netplay_state.cpp: the load agreement -----------------------------------------------
enum SnesNetplayLoadPhase : int32_t {
    NP_LOAD_NONE = 0,
    NP_LOAD_PROBING = 1,       // host: the hash probe is out
    NP_LOAD_TRANSFERRING = 2,  // a transfer is expected or running
    NP_LOAD_READY = 3,         // applied; waiting for every peer to be ready
};

struct SnesNetplayLoad {
    int32_t phase;
    int32_t slot;
    int32_t applied;
    uint32_t cooldown_deadline;  // ms; 0 when none
    int32_t waiting_ready;       // host: the "LOAD" probe is out
    uint32_t ready_since;        // ms when it went out
};

// 1 when a new load may start now; 0 while the cooldown runs. A passed deadline is cleared.
int snes_netplay_load_cooldown_ok(SnesNetplayLoad* load, uint32_t now);
// Ends the load after a commit and starts the cooldown (a deadline that would be 0 becomes 1).
void snes_netplay_load_committed(SnesNetplayLoad* load, uint32_t now);
// The host sent its "LOAD" probe at `now`.
void snes_netplay_load_wait_ready(SnesNetplayLoad* load, uint32_t now);
// The host has waited for the "LOAD" answers longer than NP_LOAD_WAIT_LIMIT_MS.
bool snes_netplay_load_wait_expired(const SnesNetplayLoad* load, uint32_t now);

// What the load agreement needs of the session and the machine; every entry is set, `user` is
// passed first to each.
struct SnesNetplayStateLink {
    void* user;
    int (*probe)(void* user, uint8_t kind, uint8_t slot, uint32_t size, uint32_t hash);
    // 1 once every asked peer answered the host's probe; the answers are consumed.
    int (*probe_answered)(void* user, uint32_t* asked, uint32_t* matched);
    // Answers the guest's pending probe.
    void (*answer)(void* user, int match);
    // A transfer to every peer.
    int (*send)(void* user, uint8_t kind, uint8_t slot, const uint8_t* data, uint32_t size);
    int (*load_snapshot)(void* user, const uint8_t* data, size_t size);
    // The hard resync, a neutral row primed into the delay window, the netplay audio reset and
    // the admission flags cleared.
    void (*resync)(void* user);
    // Ends the match through the barrier's refusal path.
    void (*end_match)(void* user, const char* reason);
};

// Host: the four-step load of `slot` (clamped). `busy`: a menu episode, a load, a state
// operation or a waiting transfer. 1 when the request was taken up or refused with a message.
int snes_netplay_load_request(SnesNetplayLoad* load, const SnesNetplayStateLink* link, int32_t slot,
                              bool busy, uint32_t now);
// Host: the answers to the hash probe and to "LOAD", and the bound on the latter; per pump.
void snes_netplay_load_host_step(SnesNetplayLoad* load, const SnesNetplayStateLink* link, uint32_t now);
// Guest: a kind-1 probe outside a menu episode. 1 when answered, 0 when it waits.
int snes_netplay_load_guest_probe(SnesNetplayLoad* load, const SnesNetplayStateLink* link, uint8_t slot,
                                  uint32_t size, uint32_t hash, uint32_t now);
// Either side: a completed kind-1 transfer outside a menu episode (the host's own upload comes
// with its bytes too).
void snes_netplay_load_transfer_done(SnesNetplayLoad* load, const SnesNetplayStateLink* link, bool host,
                                     uint8_t slot, const uint8_t* data, size_t size, uint32_t now);
