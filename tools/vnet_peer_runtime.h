// vnet_peer's runtime host: the rollback driver's host table over the real runtime, running a ROM
// in the interpreter through the beam frame driver as romrun does. Snapshots are the runtime's
// rollback snapshots kept in a snapshot ring; a replay rewinds the audio producer to where it
// began; the state digest is a CRC-32 over work RAM, VRAM, CGRAM, OAM and audio RAM (a test
// digest, not the game's).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "netplay/vnet/rbe_snap_ring.h"
#include "netplay/vnet/vnet_rb_driver.h"

struct Snes;

struct RbRuntimeHost {
    Snes* machine = nullptr;
    RbeSnapRing* ring = nullptr;
    std::vector<uint8_t> rom;
    std::vector<uint8_t> scratch;  // one rollback snapshot's bound
    std::vector<int16_t> audio;    // drained output of live ticks
    int seat_count = 2;
    uint16_t buttons[8] = {};
    uint32_t audio_mark = 0;
    bool in_resim = false;
    bool returned_to_lobby = false;
    uint32_t (*clock)(void* user) = nullptr;
    std::map<uint32_t, uint32_t> digests;  // digest after each tick run
};

// ---- vnet_peer_runtime.cpp ----------------------------------------------------------------
// Starts the machine on the ROM; false with a reason.
bool rb_runtime_host_start(RbRuntimeHost* h, const std::string& rom_path, int seat_count, uint32_t depth,
                           uint32_t (*clock)(void*), std::string* error);
void rb_runtime_host_stop(RbRuntimeHost* h);
VNetRbHost rb_runtime_host_table(RbRuntimeHost* h);
// Runs one frame with the rows published last.
bool rb_runtime_host_run(RbRuntimeHost* h, uint32_t tick);
uint32_t rb_runtime_host_digest(const RbRuntimeHost* h);
