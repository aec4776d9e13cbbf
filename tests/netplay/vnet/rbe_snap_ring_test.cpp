// Guards the snapshot ring against evicting the wrong tick, counting a replaced tick twice,
// leaking or double-freeing the buffers it owns, and handing back bytes other than those stored.
#include "netplay/vnet/rbe_snap_ring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

// A buffer of `size` bytes filled with `fill`, owned by whoever it is handed to.
void* bytes(uint8_t fill, uint64_t size = 8) {
    void* b = std::malloc(size);
    std::memset(b, fill, size);
    return b;
}

uint8_t first_byte(const RbeSnapRing* ring, uint32_t tick) {
    uint64_t size = 0;
    const void* b = rbe_snap_ring_peek(ring, tick, &size);
    return b && size ? *static_cast<const uint8_t*>(b) : 0;
}

std::vector<uint32_t> held(const RbeSnapRing* ring, uint32_t lo, uint32_t hi) {
    std::vector<uint32_t> out;
    for (uint32_t t = lo; t <= hi; ++t)
        if (rbe_snap_ring_has(ring, t)) out.push_back(t);
    return out;
}

// A game whose whole state is a byte vector per tick; save copies it out, load copies it back.
struct Game {
    std::map<uint32_t, std::vector<uint8_t>> states;
    std::vector<uint8_t> live;
    bool fail_save = false;
    bool empty_save = false;
    int saves = 0;
};

int game_save(void* user, uint32_t tick, void** out, uint64_t* size) {
    auto* g = static_cast<Game*>(user);
    ++g->saves;
    if (g->fail_save) return 0;
    const std::vector<uint8_t>& s = g->states[tick];
    if (g->empty_save) {
        *out = std::malloc(1);  // handed over, but with no bytes
        *size = 0;
        return 1;
    }
    *out = std::malloc(s.size());
    std::memcpy(*out, s.data(), s.size());
    *size = s.size();
    return 1;
}

int game_load(void* user, uint32_t, const void* buffer, uint64_t size) {
    auto* g = static_cast<Game*>(user);
    const auto* p = static_cast<const uint8_t*>(buffer);
    g->live.assign(p, p + size);
    return 1;
}

TEST(RbeSnapRing, DepthNormalisation) {
    struct Case {
        uint32_t asked, got;
    };
    for (const Case c :
         {Case{0, 40}, Case{1, 1}, Case{40, 40}, Case{512, 512}, Case{513, 512}, Case{1000, 512}}) {
        RbeSnapRing* ring = rbe_snap_ring_create(c.asked);
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(rbe_snap_ring_depth(ring), c.got) << c.asked;
        EXPECT_EQ(rbe_snap_ring_count(ring), 0u);
        rbe_snap_ring_destroy(ring);
    }
}

TEST(RbeSnapRing, FullRingEvictsTheLowestTickAndReplacesInPlace) {
    RbeSnapRing* ring = rbe_snap_ring_create(3);
    for (uint32_t t : {5u, 6u, 7u}) ASSERT_TRUE(rbe_snap_ring_store(ring, t, bytes(uint8_t(t)), 8));
    EXPECT_EQ(rbe_snap_ring_count(ring), 3u);
    ASSERT_TRUE(rbe_snap_ring_store(ring, 8, bytes(8), 8));
    EXPECT_EQ(held(ring, 0, 20), (std::vector<uint32_t>{6, 7, 8}));
    EXPECT_EQ(rbe_snap_ring_count(ring), 3u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 6u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring), 8u);

    // Re-storing a held tick swaps its bytes and evicts nothing.
    ASSERT_TRUE(rbe_snap_ring_store(ring, 6, bytes(0x66, 16), 16));
    EXPECT_EQ(rbe_snap_ring_count(ring), 3u);
    EXPECT_EQ(held(ring, 0, 20), (std::vector<uint32_t>{6, 7, 8}));
    uint64_t size = 0;
    ASSERT_NE(rbe_snap_ring_peek(ring, 6, &size), nullptr);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(first_byte(ring, 6), 0x66);

    // The lowest tick goes even when it was stored last (out of order stores happen after a
    // baseline reload).
    ASSERT_TRUE(rbe_snap_ring_store(ring, 2, bytes(2), 8));
    EXPECT_EQ(held(ring, 0, 20), (std::vector<uint32_t>{2, 7, 8}));
    ASSERT_TRUE(rbe_snap_ring_store(ring, 9, bytes(9), 8));
    EXPECT_EQ(held(ring, 0, 20), (std::vector<uint32_t>{7, 8, 9}));
    rbe_snap_ring_destroy(ring);
}

TEST(RbeSnapRing, DropsFreeSlotsThatLaterStoresReuse) {
    RbeSnapRing* ring = rbe_snap_ring_create(4);
    for (uint32_t t = 5; t <= 8; ++t) ASSERT_TRUE(rbe_snap_ring_store(ring, t, bytes(uint8_t(t)), 8));
    EXPECT_EQ(rbe_snap_ring_drop_after(ring, 6), 2u);
    EXPECT_EQ(held(ring, 0, 20), (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(rbe_snap_ring_count(ring), 2u);
    EXPECT_EQ(rbe_snap_ring_drop_after(ring, 6), 0u);

    EXPECT_TRUE(rbe_snap_ring_drop_tick(ring, 5));
    EXPECT_FALSE(rbe_snap_ring_drop_tick(ring, 5));
    EXPECT_EQ(rbe_snap_ring_count(ring), 1u);

    // Three free slots: three stores fill them without evicting 6.
    for (uint32_t t = 10; t <= 12; ++t) ASSERT_TRUE(rbe_snap_ring_store(ring, t, bytes(uint8_t(t)), 8));
    EXPECT_EQ(held(ring, 0, 20), (std::vector<uint32_t>{6, 10, 11, 12}));
    for (uint32_t t : {6u, 10u, 11u, 12u}) EXPECT_EQ(first_byte(ring, t), t);

    rbe_snap_ring_clear(ring);
    EXPECT_EQ(rbe_snap_ring_count(ring), 0u);
    EXPECT_FALSE(rbe_snap_ring_has(ring, 6));
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring), 0u);
    ASSERT_TRUE(rbe_snap_ring_store(ring, 30, bytes(30), 8));
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 30u);
    rbe_snap_ring_destroy(ring);
}

TEST(RbeSnapRing, SerializerRoundTripAndFailures) {
    RbeSnapRing* ring = rbe_snap_ring_create(4);
    Game g;
    const RbeSnapSerializer ser{&g, game_save, game_load};
    g.states[10] = {1, 2, 3, 0, 0xFF, 7};
    g.states[11] = {9, 9};
    ASSERT_TRUE(rbe_snap_ring_save(ring, 10, &ser));
    ASSERT_TRUE(rbe_snap_ring_save(ring, 11, &ser));
    g.states[10] = {0};  // the game moves on; the ring keeps what it was given

    ASSERT_TRUE(rbe_snap_ring_load(ring, 10, &ser));
    EXPECT_EQ(g.live, (std::vector<uint8_t>{1, 2, 3, 0, 0xFF, 7}));
    ASSERT_TRUE(rbe_snap_ring_load(ring, 11, &ser));
    EXPECT_EQ(g.live, (std::vector<uint8_t>{9, 9}));
    EXPECT_FALSE(rbe_snap_ring_load(ring, 12, &ser));

    // A save that fails or yields no bytes leaves the ring as it was, even for a held tick.
    g.states[12] = {4};
    for (bool empty : {false, true}) {
        g.fail_save = !empty;
        g.empty_save = empty;
        EXPECT_FALSE(rbe_snap_ring_save(ring, 12, &ser)) << empty;
        EXPECT_FALSE(rbe_snap_ring_save(ring, 11, &ser)) << empty;
        EXPECT_EQ(rbe_snap_ring_count(ring), 2u);
        EXPECT_FALSE(rbe_snap_ring_has(ring, 12));
        ASSERT_TRUE(rbe_snap_ring_load(ring, 11, &ser));
        EXPECT_EQ(g.live, (std::vector<uint8_t>{9, 9}));
    }

    const RbeSnapSerializer no_load{&g, game_save, nullptr};
    const RbeSnapSerializer no_save{&g, nullptr, game_load};
    EXPECT_FALSE(rbe_snap_ring_load(ring, 10, &no_load));
    EXPECT_FALSE(rbe_snap_ring_load(ring, 10, nullptr));
    g.fail_save = g.empty_save = false;
    EXPECT_FALSE(rbe_snap_ring_save(ring, 12, &no_save));
    EXPECT_FALSE(rbe_snap_ring_save(ring, 12, nullptr));
    EXPECT_EQ(rbe_snap_ring_count(ring), 2u);
    rbe_snap_ring_destroy(ring);
}

TEST(RbeSnapRing, RefusedStoresTakeNothingAndNullRingIsInert) {
    RbeSnapRing* ring = rbe_snap_ring_create(2);
    void* b = bytes(1);
    EXPECT_FALSE(rbe_snap_ring_store(ring, 3, nullptr, 8));
    EXPECT_FALSE(rbe_snap_ring_store(ring, 3, b, 0));
    EXPECT_FALSE(rbe_snap_ring_store(nullptr, 3, b, 8));
    EXPECT_EQ(rbe_snap_ring_count(ring), 0u);
    std::free(b);  // still ours: the sanitizer build reports a double free if the ring took it

    uint64_t size = 99;
    EXPECT_EQ(rbe_snap_ring_peek(ring, 3, &size), nullptr);
    EXPECT_EQ(size, 0u);

    EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
    EXPECT_FALSE(rbe_snap_ring_has(nullptr, 0));
    EXPECT_FALSE(rbe_snap_ring_drop_tick(nullptr, 0));
    EXPECT_EQ(rbe_snap_ring_drop_after(nullptr, 0), 0u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(nullptr), 0u);
    size = 99;
    EXPECT_EQ(rbe_snap_ring_peek(nullptr, 0, &size), nullptr);
    EXPECT_EQ(size, 0u);
    Game g;
    const RbeSnapSerializer ser{&g, game_save, game_load};
    EXPECT_FALSE(rbe_snap_ring_save(nullptr, 0, &ser));
    EXPECT_FALSE(rbe_snap_ring_load(nullptr, 0, &ser));
    EXPECT_EQ(g.saves, 0);
    rbe_snap_ring_clear(nullptr);
    rbe_snap_ring_destroy(nullptr);
    rbe_snap_ring_destroy(ring);
}

}  // namespace
