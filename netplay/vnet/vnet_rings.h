// The input ring: one seat's raw input rows of the last 128 ticks, the row of tick t in slot
// t mod 128.
#pragma once

#include <cstdint>

static constexpr int VNET_ROW_PAYLOAD_MAX = 32;
static constexpr int VNET_RING_SLOTS = 128;

// A seat's raw input for one tick as the wire carries it.
struct VNetInputRow {
    uint32_t tick;
    uint16_t payload_length;  // 0..32
    uint8_t payload[VNET_ROW_PAYLOAD_MAX];
    uint8_t valid;
};

struct VNetInputRing {
    VNetInputRow slots[VNET_RING_SLOTS];
};

// ---- vnet_rings.cpp ---------------------------------------------------------------------
void vnet_ring_clear(VNetInputRing* ring);
// Stores a row whose valid flag is set into slot tick mod 128; others are ignored.
void vnet_ring_store(VNetInputRing* ring, const VNetInputRow* row);
// 1 and the row when the slot is valid and holds that very tick, else 0.
int vnet_ring_get(const VNetInputRing* ring, uint32_t tick, VNetInputRow* out);
// The highest tick among valid slots (unsigned), 0 for an empty ring.
uint32_t vnet_ring_highest_valid(const VNetInputRing* ring);
