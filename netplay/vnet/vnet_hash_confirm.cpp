/*
 * Compares this side's per-tick digests with a partner's and moves a frontier, confirmed_through,
 * over the ticks where both agree. The two sides may arrive in either order: each note function
 * stores into the slot for tick modulo 128, then lets advance walk as far as it can. advance stops
 * at a missing or differing digest; only priming and vnet_hc_heal_stale_gap jump. A group's
 * digests are gathered per seat first and become one peer digest once every member of the mask has
 * reported.
 */
#include "netplay/vnet/vnet_hash_confirm.h"

#include <cstring>

namespace {

constexpr uint32_t k_last_tick = 0xFFFFFFFFu;

// Ticks 128 apart share a slot, so the flag alone is not enough: 5 and 133 both use slot 5, and
// the later store replaces the earlier.
bool local_has(const VNetHashConfirm* hc, uint32_t t) {
    const uint32_t s = t % VNET_HC_SLOTS;
    return hc->local_present[s] && hc->local_tick[s] == t;
}

bool peer_has(const VNetHashConfirm* hc, uint32_t t) {
    const uint32_t s = t % VNET_HC_SLOTS;
    return hc->peer_present[s] && hc->peer_tick[s] == t;
}

// The first tick not yet confirmed; false once the frontier stands at the last tick.
bool next_tick(const VNetHashConfirm* hc, uint32_t* n) {
    // confirmed_through is 0 both before anything is confirmed and after tick 0 is; this flag
    // tells the two apart.
    if (!hc->confirmed_valid) {
        *n = 0;
        return true;
    }
    // One more than 0xFFFFFFFF would wrap to 0 and begin the count again.
    if (hc->confirmed_through == k_last_tick) return false;
    *n = hc->confirmed_through + 1;
    return true;
}

void advance(VNetHashConfirm* hc) {
    uint32_t n;
    if (!next_tick(hc, &n)) return;
    // One late digest can release many ticks. If both sides agree on 1 to 9 and only the peer's
    // tick 0 was missing, its arrival moves the frontier to 9 in one call.
    for (;;) {
        const uint32_t s = n % VNET_HC_SLOTS;
        if (!local_has(hc, n) || !peer_has(hc, n) || hc->local_digest[s] != hc->peer_digest[s] ||
            hc->mismatch[s])
            return;
        hc->confirmed_through = n;
        hc->confirmed_valid = 1;
        if (n == k_last_tick) return;
        n++;
    }
}

int lowest_member(uint32_t mask) {
    for (int s = 0; s < VNET_HC_SEATS; s++)
        if (mask & (1u << s)) return s;
    return -1;
}

}  // namespace

int vnet_hc_reset(VNetHashConfirm* hc) {
    if (!hc) return 0;
    const uint32_t mask = hc->peer_mask;
    std::memset(hc, 0, sizeof *hc);
    hc->peer_mask = mask;
    return 1;
}

// Makes tick + 1 the next tick awaited. Digests noted earlier are wiped, so prime before noting.
int vnet_hc_prime_after(VNetHashConfirm* hc, uint32_t tick) {
    if (!vnet_hc_reset(hc)) return 0;
    hc->confirmed_through = tick;
    hc->confirmed_valid = 1;
    return 1;
}

int vnet_hc_note_local(VNetHashConfirm* hc, uint32_t tick, uint32_t digest) {
    if (!hc) return 0;
    const uint32_t s = tick % VNET_HC_SLOTS;
    hc->local_tick[s] = tick;
    hc->local_digest[s] = digest;
    hc->local_present[s] = 1;
    advance(hc);
    return 1;
}

int vnet_hc_note_peer(VNetHashConfirm* hc, uint32_t tick, uint32_t digest) {
    if (!hc) return 0;
    const uint32_t s = tick % VNET_HC_SLOTS;
    hc->peer_tick[s] = tick;
    hc->peer_digest[s] = digest;
    hc->peer_present[s] = 1;
    // A single partner cannot disagree with itself. A mark left here by an earlier group tick
    // would otherwise hold the frontier.
    hc->mismatch[s] = 0;
    advance(hc);
    return 1;
}

int vnet_hc_set_peer_mask(VNetHashConfirm* hc, uint32_t mask) {
    if (!hc) return 0;
    hc->peer_mask = mask & 0xFFu;
    return 1;
}

uint32_t vnet_hc_peer_mask(const VNetHashConfirm* hc) {
    return hc ? hc->peer_mask : 0;
}

int vnet_hc_note_peer_from(VNetHashConfirm* hc, int seat, uint32_t tick, uint32_t digest) {
    if (!hc) return 0;
    if (hc->peer_mask == 0) return vnet_hc_note_peer(hc, tick, digest);
    if (seat < 0 || seat >= VNET_HC_SEATS || !(hc->peer_mask & (1u << seat))) return 0;
    const uint32_t s = tick % VNET_HC_SLOTS;
    // The first report for a new tick restarts the gathering, or members heard at tick 5 would
    // count towards tick 133 in the same slot.
    if (hc->group_tick[s] != tick || hc->group_received[s] == 0) {
        hc->group_tick[s] = tick;
        hc->group_received[s] = 0;
        if (hc->peer_tick[s] != tick) hc->peer_present[s] = 0;
    }
    hc->group_digest[s][seat] = digest;
    hc->group_received[s] = static_cast<uint8_t>(hc->group_received[s] | (1u << seat));
    // With mask 0x0D, seats 0, 2 and 3 must all have reported. Until then a result of 1 means
    // stored, not agreed.
    if ((hc->group_received[s] & hc->peer_mask) != hc->peer_mask) return 1;
    const int first = lowest_member(hc->peer_mask);
    const uint32_t agreed = hc->group_digest[s][first];
    uint8_t differs = 0;
    for (int m = first + 1; m < VNET_HC_SEATS; m++)
        if ((hc->peer_mask & (1u << m)) && hc->group_digest[s][m] != agreed) differs = 1;
    hc->peer_tick[s] = tick;
    hc->peer_digest[s] = agreed;
    // The lowest member's digest stands for the group, so this mark is needed to stop the frontier
    // when the local digest matches that member but another one differs.
    hc->mismatch[s] = differs;
    hc->peer_present[s] = 1;
    advance(hc);
    return 1;
}

// 0 can mean nothing confirmed or tick 0 confirmed; vnet_hc_confirm_through with tick 0 tells
// which.
uint32_t vnet_hc_resolved_through(const VNetHashConfirm* hc) {
    return hc && hc->confirmed_valid ? hc->confirmed_through : 0;
}

int vnet_hc_confirm_through(const VNetHashConfirm* hc, uint32_t tick) {
    return hc && hc->confirmed_valid && hc->confirmed_through >= tick ? 1 : 0;
}

int vnet_hc_local_digest(const VNetHashConfirm* hc, uint32_t tick, uint32_t* digest) {
    if (!hc || !local_has(hc, tick)) return 0;
    if (digest) *digest = hc->local_digest[tick % VNET_HC_SLOTS];
    return 1;
}

int vnet_hc_peer_digest(const VNetHashConfirm* hc, uint32_t tick, uint32_t* digest) {
    if (!hc || !peer_has(hc, tick)) return 0;
    if (digest) *digest = hc->peer_digest[tick % VNET_HC_SLOTS];
    return 1;
}

int vnet_hc_peek_mismatch(const VNetHashConfirm* hc, uint32_t* tick, uint32_t* local_digest,
                          uint32_t* peer_digest) {
    uint32_t n;
    if (!hc || !next_tick(hc, &n) || !local_has(hc, n) || !peer_has(hc, n)) return 0;
    const uint32_t s = n % VNET_HC_SLOTS;
    const uint32_t local = hc->local_digest[s];
    if (local == hc->peer_digest[s] && !hc->mismatch[s]) return 0;
    uint32_t reported = hc->peer_digest[s];
    // The stored digest is the lowest member's and may equal the local one, so the first member
    // that differs from the local digest is reported instead.
    if (hc->mismatch[s]) {
        for (int m = 0; m < VNET_HC_SEATS; m++) {
            if ((hc->peer_mask & (1u << m)) && hc->group_digest[s][m] != local) {
                reported = hc->group_digest[s][m];
                break;
            }
        }
    }
    if (tick) *tick = n;
    if (local_digest) *local_digest = local;
    if (peer_digest) *peer_digest = reported;
    return 1;
}

int vnet_hc_heal_stale_gap(VNetHashConfirm* hc) {
    if (!hc || !hc->confirmed_valid || hc->confirmed_through == k_last_tick) return 0;
    const uint32_t n = hc->confirmed_through + 1;
    // A tick held on one side may still get its other half, so only a tick missing from both
    // counts as lost.
    if (local_has(hc, n) || peer_has(hc, n)) return 0;
    bool found = false;
    uint32_t best = 0;
    for (int s = 0; s < VNET_HC_SLOTS; s++) {
        if (!hc->local_present[s] || !hc->peer_present[s] || hc->local_tick[s] != hc->peer_tick[s]) continue;
        const uint32_t c = hc->local_tick[s];
        if (c <= hc->confirmed_through) continue;
        // A disagreeing pair anywhere past the frontier cancels the jump, so that a mismatch is
        // not stepped over. Otherwise the highest agreeing pair wins: from 10, with pairs at 200
        // and 205, the frontier moves to 205.
        if (hc->local_digest[s] != hc->peer_digest[s] || hc->mismatch[s]) return 0;
        if (!found || c > best) best = c;
        found = true;
    }
    if (!found) return 0;
    hc->confirmed_through = best;
    return 1;
}
