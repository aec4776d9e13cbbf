// Guards the held-signal store against losing or reordering signals, holding more than its
// limits allow, keeping buckets past their age (or dropping them early), and counting refusals
// it should not.
#include "netplay/vnet/vnet_sig_hold.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Zero-initialises the signal first, so fields not set here are the same in each test. The
// generation argument lands in flag, sender is a fixed 255, and snprintf cuts text that is too
// long for the array while still terminating it.
VNetIceSignal signal_of(uint32_t type, uint8_t generation, const char* text) {
    VNetIceSignal s{};
    s.type = type;
    s.flag = generation;
    s.sender = 255;
    std::snprintf(s.text, sizeof s.text, "%s", text);
    return s;
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty hold and a
// dropped count of 0. TearDown also runs after a failed ASSERT has left the test body early.
class SigHold : public testing::Test {
   protected:
    void TearDown() override { vnet_sig_hold_clear(&hold); }
    VNetSigHold hold{};
};

TEST_F(SigHold, KeepsSignalsPerKeyOldestFirstWithTheirSeat) {
    const VNetIceSignal desc = signal_of(2, 3, "desc");
    ASSERT_EQ(vnet_sig_hold_push(&hold, "g1", 1, &desc, 100), 0);
    const VNetIceSignal cand = signal_of(4, 3, "a=candidate:1 1 UDP 1 127.0.0.1 4000 typ host");
    ASSERT_EQ(vnet_sig_hold_push(&hold, "g2", 2, &cand, 110), 0);
    // Pushing to g1 again after g2 shows that interleaved keys don't mix: g1 must read back seat
    // 1, then seat 5.
    ASSERT_EQ(vnet_sig_hold_push(&hold, "g1", 5, &cand, 120), 0);
    EXPECT_EQ(vnet_sig_hold_count(&hold, "g1"), 2);
    EXPECT_EQ(vnet_sig_hold_count(&hold, "g2"), 1);
    EXPECT_EQ(vnet_sig_hold_count(&hold, "g3"), 0);
    const VNetSigHoldItem* first = vnet_sig_hold_get(&hold, "g1", 0);
    const VNetSigHoldItem* second = vnet_sig_hold_get(&hold, "g1", 1);
    // Must be an ASSERT, because the lines below dereference both pointers.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->signal.type, 2u);
    EXPECT_EQ(first->signal.flag, 3);
    EXPECT_STREQ(first->signal.text, "desc");
    EXPECT_EQ(first->seat, 1);
    EXPECT_EQ(second->signal.type, 4u);
    EXPECT_EQ(second->seat, 5);
    EXPECT_EQ(vnet_sig_hold_get(&hold, "g1", 2), nullptr);
    EXPECT_EQ(vnet_sig_hold_get(&hold, "g1", -1), nullptr);
    EXPECT_EQ(vnet_sig_hold_get(&hold, "g3", 0), nullptr);

    vnet_sig_hold_drop(&hold, "g1");
    EXPECT_EQ(vnet_sig_hold_count(&hold, "g1"), 0);
    EXPECT_EQ(vnet_sig_hold_count(&hold, "g2"), 1);
    vnet_sig_hold_clear(&hold);
    EXPECT_EQ(vnet_sig_hold_count(&hold, "g2"), 0);
    // Signals removed by drop or clear don't count as dropped; only refused pushes do.
    EXPECT_EQ(hold.dropped, 0u);
}

TEST_F(SigHold, RefusesTheTwentyFifthSignalAndTheNinthKey) {
    const VNetIceSignal s = signal_of(4, 1, "c");
    for (int i = 0; i < VNET_SIG_HOLD_ITEMS; i++) ASSERT_EQ(vnet_sig_hold_push(&hold, "k0", 0, &s, 0), 0);
    EXPECT_EQ(vnet_sig_hold_push(&hold, "k0", 0, &s, 0), -1);
    EXPECT_EQ(hold.dropped, 1u);
    EXPECT_EQ(vnet_sig_hold_count(&hold, "k0"), VNET_SIG_HOLD_ITEMS);
    // Starts at 1 because k0 already owns a bucket. With 8 keys, k1 to k7 take the rest, which
    // makes k8 the first key without room.
    for (int k = 1; k < VNET_SIG_HOLD_KEYS; k++)
        ASSERT_EQ(vnet_sig_hold_push(&hold, ("k" + std::to_string(k)).c_str(), 0, &s, 0), 0);
    EXPECT_EQ(vnet_sig_hold_push(&hold, "k8", 0, &s, 0), -1);
    EXPECT_EQ(hold.dropped, 2u);
    // A refused key must leave no bucket behind.
    EXPECT_EQ(vnet_sig_hold_count(&hold, "k8"), 0);
    // A freed bucket takes a new key.
    vnet_sig_hold_drop(&hold, "k3");
    EXPECT_EQ(vnet_sig_hold_push(&hold, "k8", 0, &s, 0), 0);

    // Bad arguments are refused without counting.
    EXPECT_EQ(vnet_sig_hold_push(&hold, nullptr, 0, &s, 0), -1);
    EXPECT_EQ(vnet_sig_hold_push(&hold, "", 0, &s, 0), -1);
    EXPECT_EQ(vnet_sig_hold_push(&hold, "k1", 0, nullptr, 0), -1);
    EXPECT_EQ(vnet_sig_hold_push(nullptr, "k1", 0, &s, 0), -1);
    EXPECT_EQ(hold.dropped, 2u);
    EXPECT_EQ(vnet_sig_hold_count(nullptr, "k1"), 0);
}

TEST_F(SigHold, ExpiresBucketsByTheirFirstSignal) {
    const VNetIceSignal s = signal_of(4, 1, "c");
    ASSERT_EQ(vnet_sig_hold_push(&hold, "old", 0, &s, 1000), 0);
    ASSERT_EQ(vnet_sig_hold_push(&hold, "old", 0, &s, 25000), 0);  // does not refresh the bucket
    ASSERT_EQ(vnet_sig_hold_push(&hold, "new", 0, &s, 20000), 0);
    // Its start lies after both expiry times, so an unsigned now minus start would wrap to a huge
    // age and drop it.
    ASSERT_EQ(vnet_sig_hold_push(&hold, "future", 0, &s, 90000), 0);
    vnet_sig_hold_expire(&hold, 31000, 30000);  // exactly 30 s: kept
    EXPECT_EQ(vnet_sig_hold_count(&hold, "old"), 2);
    // The age of old is 31001 - 1000 = 30001, just over the limit, so both its signals go, though
    // the second is only 6001 old. The age of new is 11001, so it stays.
    vnet_sig_hold_expire(&hold, 31001, 30000);
    EXPECT_EQ(vnet_sig_hold_count(&hold, "old"), 0);
    EXPECT_EQ(vnet_sig_hold_count(&hold, "new"), 1);
    EXPECT_EQ(vnet_sig_hold_count(&hold, "future"), 1) << "opened after now";
}

TEST_F(SigHold, KeysAreComparedAsStoredCutTo63Characters) {
    const std::string long_key(80, 'x');
    const VNetIceSignal s = signal_of(4, 1, "c");
    ASSERT_EQ(vnet_sig_hold_push(&hold, long_key.c_str(), 0, &s, 0), 0);
    EXPECT_EQ(vnet_sig_hold_count(&hold, std::string(63, 'x').c_str()), 1);
    // One character short must miss, which rules out prefix matching.
    EXPECT_EQ(vnet_sig_hold_count(&hold, std::string(62, 'x').c_str()), 0);
    // Relies on the first push into an empty hold using bucket 0.
    EXPECT_EQ(std::string(hold.buckets[0].key).size(), 63u);
}

}  // namespace
