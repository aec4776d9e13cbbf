// Hash confirmation: this peer's per-tick state digests against a partner's (or a group of
// partners'), with a "confirmed through" frontier that advances over every agreeing tick and
// stops at the first mismatch, and a jump over a gap that fell out of both rings. Rings hold
// the last 128 ticks; every read checks the slot holds the asked tick. A null record: no
// effect, result 0. A new record starts zeroed (reset keeps the peer mask).
#pragma once

#include <cstdint>

static constexpr int VNET_HC_SLOTS = 128;
static constexpr int VNET_HC_SEATS = 8;

struct VNetHashConfirm {
    uint32_t local_tick[VNET_HC_SLOTS];
    uint32_t local_digest[VNET_HC_SLOTS];
    uint8_t local_present[VNET_HC_SLOTS];
    uint32_t peer_tick[VNET_HC_SLOTS];
    uint32_t peer_digest[VNET_HC_SLOTS];
    uint8_t peer_present[VNET_HC_SLOTS];
    uint8_t mismatch[VNET_HC_SLOTS];  // a group disagreed among itself at that tick
    uint32_t confirmed_through;
    uint8_t confirmed_valid;
    uint32_t peer_mask;  // group members (8 bits); 0: a single partner. Survives reset and prime.
    uint32_t group_tick[VNET_HC_SLOTS];
    uint8_t group_received[VNET_HC_SLOTS];
    uint32_t group_digest[VNET_HC_SLOTS][VNET_HC_SEATS];
};

// ---- vnet_hash_confirm.cpp --------------------------------------------------------------
int vnet_hc_reset(VNetHashConfirm* hc);
int vnet_hc_prime_after(VNetHashConfirm* hc, uint32_t tick);
int vnet_hc_note_local(VNetHashConfirm* hc, uint32_t tick, uint32_t digest);
int vnet_hc_note_peer(VNetHashConfirm* hc, uint32_t tick, uint32_t digest);
int vnet_hc_set_peer_mask(VNetHashConfirm* hc, uint32_t mask);
uint32_t vnet_hc_peer_mask(const VNetHashConfirm* hc);
// One group member's digest (with mask 0, exactly vnet_hc_note_peer); 0 for a seat outside
// 0..7 or the mask.
int vnet_hc_note_peer_from(VNetHashConfirm* hc, int seat, uint32_t tick, uint32_t digest);
uint32_t vnet_hc_resolved_through(const VNetHashConfirm* hc);
int vnet_hc_confirm_through(const VNetHashConfirm* hc, uint32_t tick);
int vnet_hc_local_digest(const VNetHashConfirm* hc, uint32_t tick, uint32_t* digest);
int vnet_hc_peer_digest(const VNetHashConfirm* hc, uint32_t tick, uint32_t* digest);
// The first unconfirmed tick when both digests are in and disagree; changes nothing.
int vnet_hc_peek_mismatch(const VNetHashConfirm* hc, uint32_t* tick, uint32_t* local_digest,
                          uint32_t* peer_digest);
int vnet_hc_heal_stale_gap(VNetHashConfirm* hc);
