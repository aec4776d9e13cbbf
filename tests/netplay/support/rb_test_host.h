// A deterministic stand-in for the game under the rollback driver: a toy machine of 64 KiB of
// "work RAM" and small "APU" and "PPU" records, mixed every tick from each seat's 12-bit
// buttons, with snapshots in a real snapshot ring, FNV-1a digests of the whole state and of each
// part, a counter standing for the audio producer that a replay must leave where it found it,
// seeded input scripts, and an optional fault that flips one byte at a given tick. It fills every
// slot of the driver's host table as the game glue does. Used by the driver tests and by
// vnet_peer --rollback.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "netplay/vnet/rbe_snap_ring.h"
#include "netplay/vnet/vnet_rb_driver.h"

struct RbToyMachine {
    uint8_t wram[65536];
    uint8_t apu[256];
    uint8_t ppu[256];
    uint32_t frame;  // ticks run
};

struct RbTestHost {
    RbToyMachine machine;
    uint64_t audio_cursor;  // samples produced; a replay rewinds it
    uint64_t audio_mark;
    bool in_resim;
    int seat_count;
    uint16_t buttons[8];  // the rows published for the next run
    RbeSnapRing* ring = nullptr;
    int64_t fault_tick;  // -1: none
    uint32_t (*clock)(void* user);
    void* clock_user;
    bool capture_log;
    std::vector<std::string> log;
    std::map<uint32_t, uint32_t> digests;  // master digest after each tick run (tick -> digest)
    std::vector<uint32_t> published_ticks;
    uint32_t runs;
    uint32_t replays;
    uint32_t samples[8];  // real samples admitted per seat
    bool returned_to_lobby;
    bool boot_noted;
};

// ---- rb_test_host.cpp -------------------------------------------------------------------
// A zeroed machine, a snapshot ring of `depth` (0: 40) and the clock the driver reads.
void rb_test_host_init(RbTestHost* h, int seat_count, uint32_t depth, uint32_t (*clock)(void*),
                       void* clock_user);
void rb_test_host_free(RbTestHost* h);
// Every slot filled (the log slot only when `capture_log`).
VNetRbHost rb_test_host_table(RbTestHost* h);
// Runs the tick with the rows published last, as the host does after a poll returned 1.
bool rb_test_host_run(RbTestHost* h, uint32_t tick);
uint32_t rb_test_host_digest(const RbTestHost* h);
// A 32-bit integer hash (two multiply-xorshift rounds).
uint32_t rb_test_mix(uint32_t x);
// A seat's pad word of a tick: 12 bits from the seed, held for 1 to 8 ticks at a time.
uint16_t rb_test_script_buttons(uint32_t seed, int seat, uint32_t tick);
// A session row carrying a pad word (the first payload u16).
void rb_test_row(uint16_t buttons, VNetInputRow* row);
