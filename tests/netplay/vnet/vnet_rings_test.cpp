// Guards the input ring against handing out a row of another tick that shares its slot.
#include "netplay/vnet/vnet_rings.h"

#include <gtest/gtest.h>

namespace {

VNetInputRow row(uint32_t tick, uint8_t first, uint8_t valid = 1) {
    VNetInputRow r{};
    r.tick = tick;
    r.payload_length = 1;
    r.payload[0] = first;
    r.valid = valid;
    return r;
}

TEST(VnetRings, SlotsHoldOneTickAtATime) {
    VNetInputRing ring;
    vnet_ring_clear(&ring);
    EXPECT_EQ(vnet_ring_highest_valid(&ring), 0u);
    VNetInputRow out{};
    EXPECT_EQ(vnet_ring_get(&ring, 0, &out), 0);  // empty slot 0 holds tick 0 but is not valid

    const VNetInputRow r2 = row(2, 0x22);
    vnet_ring_store(&ring, &r2);
    EXPECT_EQ(vnet_ring_get(&ring, 130, &out), 0);  // same slot, other tick
    ASSERT_EQ(vnet_ring_get(&ring, 2, &out), 1);
    EXPECT_EQ(out.payload[0], 0x22);

    const VNetInputRow r130 = row(130, 0x30);
    vnet_ring_store(&ring, &r130);
    EXPECT_EQ(vnet_ring_get(&ring, 2, &out), 0);
    ASSERT_EQ(vnet_ring_get(&ring, 130, &out), 1);
    EXPECT_EQ(out.payload[0], 0x30);

    const VNetInputRow unset = row(130, 0x99, 0);
    vnet_ring_store(&ring, &unset);  // rows without the valid flag are ignored
    ASSERT_EQ(vnet_ring_get(&ring, 130, &out), 1);
    EXPECT_EQ(out.payload[0], 0x30);

    const VNetInputRow high = row(0xFFFFFFF0u, 1);
    vnet_ring_store(&ring, &high);
    EXPECT_EQ(vnet_ring_highest_valid(&ring), 0xFFFFFFF0u);  // unsigned comparison

    vnet_ring_clear(&ring);
    const VNetInputRow zero = row(0, 5);
    vnet_ring_store(&ring, &zero);
    EXPECT_EQ(vnet_ring_highest_valid(&ring), 0u);
    EXPECT_EQ(vnet_ring_get(&ring, 0, nullptr), 1);
    EXPECT_EQ(vnet_ring_get(nullptr, 0, &out), 0);
    vnet_ring_store(nullptr, &zero);
    EXPECT_EQ(vnet_ring_highest_valid(nullptr), 0u);
}

}  // namespace
