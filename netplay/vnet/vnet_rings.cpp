/*
 * Keeps input rows in a ring indexed by tick modulo 128; a lookup compares the stored tick with
 * the one asked for, because ticks 128 apart share a slot.
 */
#include "netplay/vnet/vnet_rings.h"

#include <cstring>

void vnet_ring_clear(VNetInputRing* ring) {
    if (ring) std::memset(ring, 0, sizeof *ring);
}

void vnet_ring_store(VNetInputRing* ring, const VNetInputRow* row) {
    if (!ring || !row || !row->valid) return;
    // Ticks 5 and 133 both map to slot 5, and the last one stored replaces the other.
    ring->slots[row->tick % VNET_RING_SLOTS] = *row;
}

int vnet_ring_get(const VNetInputRing* ring, uint32_t tick, VNetInputRow* out) {
    if (!ring) return 0;
    const VNetInputRow& slot = ring->slots[tick % VNET_RING_SLOTS];
    if (!slot.valid || slot.tick != tick) return 0;
    if (out) *out = slot;
    return 1;
}

uint32_t vnet_ring_highest_valid(const VNetInputRing* ring) {
    if (!ring) return 0;
    uint32_t best = 0;
    for (const VNetInputRow& slot : ring->slots)
        if (slot.valid && slot.tick > best) best = slot.tick;
    return best;
}
