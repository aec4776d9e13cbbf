// Guards hash confirmation against confirming past a disagreement or a missing digest, wrapping
// its frontier past the last tick, healing over a real mismatch, and letting a non-member or a
// disagreeing group confirm a tick.
#include "netplay/vnet/vnet_hash_confirm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// The tests feed digests for numbered ticks into a hash-confirmation record and check how far its
// frontier, the last tick up to which local and peer digests agree, has moved. Each test builds a
// fresh record through this wrapper, notes digests from both sides, then reads the frontier, the
// first mismatch or the stored digests back. The order of calls matters: a record with no prime
// starts counting at tick 0, and priming throws away the digests noted before it. Later tests
// cover the jump over a gap that can no longer be filled, and groups in which several seats must
// agree.
struct Hc {
    std::unique_ptr<VNetHashConfirm> r{new VNetHashConfirm()};  // zeroed: reset keeps peer_mask
    Hc() { vnet_hc_reset(r.get()); }
    VNetHashConfirm* operator->() { return r.get(); }
    VNetHashConfirm* get() { return r.get(); }
};

// Completes one tick from both sides; with equal values the second call supplies the missing half,
// so the frontier can move if this is the next tick.
void both(VNetHashConfirm* hc, uint32_t tick, uint32_t local, uint32_t peer) {
    vnet_hc_note_local(hc, tick, local);
    vnet_hc_note_peer(hc, tick, peer);
}

TEST(VnetHashConfirm, AdvanceStopsAtAMismatchThatALaterEqualDigestClears) {
    Hc hc;
    // An empty record reads 0, the same number as a frontier standing at tick 0, so only
    // confirm_through tells the two apart.
    EXPECT_EQ(vnet_hc_resolved_through(hc.get()), 0u);
    EXPECT_EQ(vnet_hc_confirm_through(hc.get(), 0), 0);
    for (uint32_t t = 0; t < 3; t++) both(hc.get(), t, 100 + t, 100 + t);
    EXPECT_EQ(vnet_hc_resolved_through(hc.get()), 2u);
    EXPECT_EQ(vnet_hc_confirm_through(hc.get(), 2), 1);
    EXPECT_EQ(vnet_hc_confirm_through(hc.get(), 3), 0);

    both(hc.get(), 3, 0xAAAA, 0xBBBB);
    // Tick 4 agrees but lies behind the disagreement at 3, so the frontier has to stay at 2.
    both(hc.get(), 4, 104, 104);
    EXPECT_EQ(vnet_hc_resolved_through(hc.get()), 2u);
    uint32_t tick = 0, local = 0, peer = 0;
    ASSERT_EQ(vnet_hc_peek_mismatch(hc.get(), &tick, &local, &peer), 1);
    EXPECT_EQ(tick, 3u);
    EXPECT_EQ(local, 0xAAAAu);
    EXPECT_EQ(peer, 0xBBBBu);
    EXPECT_EQ(vnet_hc_peek_mismatch(hc.get(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(vnet_hc_resolved_through(hc.get()), 2u);  // peeking changes nothing

    vnet_hc_note_peer(hc.get(), 3, 0xAAAA);  // the partner re-sends, now agreeing
    // Tick 4 was matched earlier, so the frontier runs from 2 over 3 to 4 with no new note for 4.
    EXPECT_EQ(vnet_hc_resolved_through(hc.get()), 4u);
    EXPECT_EQ(vnet_hc_peek_mismatch(hc.get(), &tick, &local, &peer), 0);

    uint32_t d = 0;
    EXPECT_EQ(vnet_hc_local_digest(hc.get(), 4, &d), 1);
    EXPECT_EQ(d, 104u);
    EXPECT_EQ(vnet_hc_local_digest(hc.get(), 4 + 128, &d), 0);  // same slot, other tick
    EXPECT_EQ(vnet_hc_peer_digest(hc.get(), 3, nullptr), 1);
    EXPECT_EQ(vnet_hc_peer_digest(hc.get(), 9, &d), 0);
}

TEST(VnetHashConfirm, UnprimedRecordWaitsForTickZeroOrAPrime) {
    Hc hc;
    // Five agreeing pairs confirm nothing here, because without tick 0 or a prime the record has
    // no starting point.
    for (uint32_t t = 5; t <= 9; t++) both(hc.get(), t, t, t);
    EXPECT_EQ(vnet_hc_confirm_through(hc.get(), 5), 0);
    EXPECT_EQ(vnet_hc_heal_stale_gap(hc.get()), 0);  // healing needs a valid record
    vnet_hc_set_peer_mask(hc.get(), 0x1FF);
    EXPECT_EQ(vnet_hc_peer_mask(hc.get()), 0xFFu);  // low 8 bits kept
    // Priming after 4 makes 4 the frontier and 5 the next tick to be compared.
    vnet_hc_prime_after(hc.get(), 4);
    EXPECT_EQ(vnet_hc_peer_mask(hc.get()), 0xFFu);  // survives the prime
    EXPECT_EQ(vnet_hc_resolved_through(hc.get()), 4u);
    EXPECT_EQ(vnet_hc_local_digest(hc.get(), 5, nullptr), 0);  // the prime forgot the digests
    vnet_hc_set_peer_mask(hc.get(), 0);
    // The same pairs that confirmed nothing before now carry the frontier from 4 to 9.
    for (uint32_t t = 5; t <= 9; t++) both(hc.get(), t, t, t);
    EXPECT_EQ(vnet_hc_resolved_through(hc.get()), 9u);
}

TEST(VnetHashConfirm, FrontierStopsAtTheLastTick) {
    Hc hc;
    // This leaves exactly two ticks before the end of the 32-bit range, 0xFFFFFFFE and 0xFFFFFFFF.
    vnet_hc_prime_after(hc.get(), 0xFFFFFFFDu);
    both(hc.get(), 0xFFFFFFFEu, 1, 1);
    both(hc.get(), 0xFFFFFFFFu, 2, 2);
    EXPECT_EQ(vnet_hc_resolved_through(hc.get()), 0xFFFFFFFFu);
    both(hc.get(), 0, 3, 3);  // no wrap to 0
    EXPECT_EQ(vnet_hc_resolved_through(hc.get()), 0xFFFFFFFFu);
    EXPECT_EQ(vnet_hc_confirm_through(hc.get(), 0xFFFFFFFFu), 1);
    // After the last tick there is no next tick, so no gap exists that healing could skip.
    EXPECT_EQ(vnet_hc_heal_stale_gap(hc.get()), 0);
    EXPECT_EQ(vnet_hc_peek_mismatch(hc.get(), nullptr, nullptr, nullptr), 0);
}

// Each case starts with the frontier at 10, so tick 11 is the missing one; healing may jump ahead
// only when 11 is gone from both rings and the later ticks held by both sides agree.
TEST(VnetHashConfirm, HealingTable) {
    struct Case {
        const char* name;
        void (*fill)(VNetHashConfirm*);
        int healed;
        // Frontier expected afterwards; 10 is the primed value and means nothing moved.
        uint32_t through;
    };
    const Case cases[] = {
        {"gap out of both rings, later ticks agree",
         [](VNetHashConfirm* hc) {
             // Ticks 11 to 199 were never noted, so the frontier jumps over them and ends at 209,
             // the last tick of the agreeing run.
             for (uint32_t t = 200; t < 210; t++) both(hc, t, t, t);
         },
         1, 209},
        {"the next tick is still in a ring",
         [](VNetHashConfirm* hc) {
             // One half of tick 11 is present and the other can still arrive, so the matching tick
             // 200 must not pull the frontier past it.
             vnet_hc_note_local(hc, 11, 1);
             both(hc, 200, 1, 1);
         },
         0, 10},
        {"a disagreement ahead, even beyond a matching tick",
         [](VNetHashConfirm* hc) {
             both(hc, 200, 1, 1);
             // Ticks 200 and 230 fall in slots 72 and 102 of 128, so both are held at once; the
             // mismatch at 230 blocks the jump to 200 as well.
             both(hc, 230, 1, 2);
         },
         0, 10},
        {"only one side holds the later ticks",
         [](VNetHashConfirm* hc) {
             for (uint32_t t = 200; t < 205; t++) vnet_hc_note_local(hc, t, t);
         },
         0, 10},
        {"entries of different ticks in one slot do not count",
         [](VNetHashConfirm* hc) {
             // 200 and 328 share slot 72 and carry the same digest 5, so comparing slots without
             // their ticks would see a false match.
             vnet_hc_note_local(hc, 200, 5);
             vnet_hc_note_peer(hc, 328, 5);
         },
         0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hc hc;
        vnet_hc_prime_after(hc.get(), 10);
        c.fill(hc.get());
        EXPECT_EQ(vnet_hc_heal_stale_gap(hc.get()), c.healed);
        EXPECT_EQ(vnet_hc_resolved_through(hc.get()), c.through);
    }
}

TEST(VnetHashConfirm, GroupMode) {
    Hc hc;
    // Bits 1 and 2 make seats 1 and 2 the members whose digests are needed.
    vnet_hc_set_peer_mask(hc.get(), 0b0110);
    both(hc.get(), 0, 7, 7);  // with a mask, note_peer still acts on the peer ring
    ASSERT_EQ(vnet_hc_resolved_through(hc.get()), 0u);

    vnet_hc_note_local(hc.get(), 1, 50);
    EXPECT_EQ(vnet_hc_note_peer_from(hc.get(), 0, 1, 50), 0);  // seat 0 is no member
    EXPECT_EQ(vnet_hc_note_peer_from(hc.get(), 8, 1, 50), 0);
    EXPECT_EQ(vnet_hc_note_peer_from(hc.get(), -1, 1, 50), 0);
    EXPECT_EQ(vnet_hc_note_peer_from(hc.get(), 1, 1, 50), 1);
    EXPECT_EQ(vnet_hc_peer_digest(hc.get(), 1, nullptr), 0);  // seat 2 still missing
    EXPECT_EQ(vnet_hc_note_peer_from(hc.get(), 2, 1, 50), 1);
    // Reaching 1 also shows that the pair noted for tick 0 counted, since an unprimed record
    // cannot start later.
    EXPECT_EQ(vnet_hc_resolved_through(hc.get()), 1u);

    // Tick 2: the members disagree among themselves; seat 1 agrees with us, seat 2 does not.
    vnet_hc_note_local(hc.get(), 2, 60);
    // Seat 1 matching our digest is not enough while seat 2 differs, so tick 2 stays open.
    vnet_hc_note_peer_from(hc.get(), 1, 2, 60);
    vnet_hc_note_peer_from(hc.get(), 2, 2, 61);
    EXPECT_EQ(vnet_hc_resolved_through(hc.get()), 1u);
    uint32_t tick = 0, local = 0, peer = 0;
    ASSERT_EQ(vnet_hc_peek_mismatch(hc.get(), &tick, &local, &peer), 1);
    EXPECT_EQ(tick, 2u);
    EXPECT_EQ(local, 60u);
    EXPECT_EQ(peer, 61u);  // the lowest member that differs from us

    // Seat 2 corrects itself: all agree, the frontier moves.
    vnet_hc_note_peer_from(hc.get(), 2, 2, 60);
    EXPECT_EQ(vnet_hc_resolved_through(hc.get()), 2u);

    // Members agreeing with each other but not with us: reported with the agreed digest.
    vnet_hc_note_local(hc.get(), 3, 70);
    vnet_hc_note_peer_from(hc.get(), 1, 3, 71);
    vnet_hc_note_peer_from(hc.get(), 2, 3, 71);
    ASSERT_EQ(vnet_hc_peek_mismatch(hc.get(), &tick, &local, &peer), 1);
    EXPECT_EQ(peer, 71u);

    // Mask 0: note_peer_from is note_peer.
    Hc single;
    // Without a mask there is no membership test, so seat 5 is taken as the single peer and tick 0
    // is confirmed.
    vnet_hc_note_local(single.get(), 0, 9);
    EXPECT_EQ(vnet_hc_note_peer_from(single.get(), 5, 0, 9), 1);
    EXPECT_EQ(vnet_hc_confirm_through(single.get(), 0), 1);
}

TEST(VnetHashConfirm, NullRecords) {
    EXPECT_EQ(vnet_hc_reset(nullptr), 0);
    EXPECT_EQ(vnet_hc_prime_after(nullptr, 1), 0);
    EXPECT_EQ(vnet_hc_note_local(nullptr, 1, 1), 0);
    EXPECT_EQ(vnet_hc_note_peer(nullptr, 1, 1), 0);
    EXPECT_EQ(vnet_hc_note_peer_from(nullptr, 1, 1, 1), 0);
    EXPECT_EQ(vnet_hc_set_peer_mask(nullptr, 1), 0);
    EXPECT_EQ(vnet_hc_peer_mask(nullptr), 0u);
    EXPECT_EQ(vnet_hc_resolved_through(nullptr), 0u);
    EXPECT_EQ(vnet_hc_confirm_through(nullptr, 0), 0);
    EXPECT_EQ(vnet_hc_local_digest(nullptr, 0, nullptr), 0);
    EXPECT_EQ(vnet_hc_peer_digest(nullptr, 0, nullptr), 0);
    EXPECT_EQ(vnet_hc_peek_mismatch(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(vnet_hc_heal_stale_gap(nullptr), 0);
}

}  // namespace
