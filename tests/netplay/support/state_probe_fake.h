// The engine's state probes between a host (seat 0) and its guests, in memory: one probe out at a
// time, asked of each guest until it answers, and taken by the host once every guest did.
#pragma once

#include <cstdint>

struct StateProbeFake {
    int peers = 0;  // the host and its guests
    bool out = false;
    uint8_t kind = 0, slot = 0;
    uint32_t size = 0, hash = 0, answered = 0, matched = 0;
    int sent = 0;

    uint32_t guests_mask() const { return ((1u << peers) - 1) & ~1u; }
    // The host sends a probe; false while one is out.
    bool send(uint8_t k, uint8_t s, uint32_t length, uint32_t checksum) {
        if (out) return false;
        out = true;
        kind = k;
        slot = s;
        size = length;
        hash = checksum;
        answered = matched = 0;
        sent++;
        return true;
    }
    bool waiting_for(int seat) const { return out && !(answered >> seat & 1); }
    void record(int seat, int match) {
        answered |= 1u << seat;
        if (match == 1) matched |= 1u << seat;
    }
    // The host takes the answers once every guest gave one.
    bool take(uint32_t* asked, uint32_t* match_mask) {
        if (!out || answered != guests_mask()) return false;
        *asked = answered;
        *match_mask = matched;
        out = false;
        return true;
    }
};
