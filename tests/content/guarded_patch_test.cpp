// Guards the guarded byte patches against writing over bytes they do not expect, losing track
// of their state across apply, revert, suspend and resume, forcing a patch back over bytes the
// game changed during a suspension, and a registry that grows past 64 or keeps duplicates.
#include "content/guarded_patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each test gets a fresh fixture, but the registry and the suspension depth live behind the
// guarded_patch functions and outlast it. A test must therefore leave both empty for the next one,
// which is TearDown's job.
struct GuardedPatchTest : ::testing::Test {
    // The patch covers memory[2] to memory[4]. The bytes on either side stay in every comparison,
    // so a write that starts early or runs long shows up too.
    uint8_t memory[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t expected[3] = {3, 4, 5};
    const uint8_t replacement[3] = {0xA, 0xB, 0xC};
    GuardedPatch patch{};
    // Further patches a test registers: members, so that they outlive TearDown's revert_all.
    GuardedPatch other{}, second{};
    // Sized once and never resized: the registry hands back the addresses of these elements, and a
    // reallocation would leave it with dangling pointers.
    std::vector<GuardedPatch> many = std::vector<GuardedPatch>(65);

    void SetUp() override {
        ASSERT_EQ(guarded_patch_init(&patch, "test", memory + 2, 3, expected, replacement), 0);
    }
    // Reverting comes first because revert_all reaches patches through the registry and also ends
    // any suspension a test left open. The loop then removes entry 0 until the count is 0; since
    // the last entry fills the gap, index 0 stays occupied as long as anything is registered.
    void TearDown() override {
        guarded_patch_revert_all();
        while (guarded_patch_registered_count() > 0) guarded_patch_unregister(guarded_patch_registered_at(0));
    }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(memory, memory + 8); }
    static std::vector<uint8_t> with(std::initializer_list<uint8_t> b) { return b; }
};

TEST_F(GuardedPatchTest, ApplyAndRevertTwice) {
    EXPECT_STREQ(patch.name, "test");
    EXPECT_EQ(guarded_patch_apply(&patch), 0);
    EXPECT_EQ(bytes(), with({1, 2, 0xA, 0xB, 0xC, 6, 7, 8}));
    // A second apply reports 1 and leaves apply_count at 1, so the counter follows real
    // applications, not calls.
    EXPECT_EQ(guarded_patch_apply(&patch), 1);
    EXPECT_EQ(patch.apply_count, 1u);
    EXPECT_EQ(guarded_patch_verify(&patch), 0);
    EXPECT_EQ(guarded_patch_revert(&patch), 0);
    EXPECT_EQ(bytes(), with({1, 2, 3, 4, 5, 6, 7, 8}));
    // With nothing applied, revert returns 2, stores it in last_status and writes nothing. This is
    // not a mismatch, so mismatch_count stays at 0.
    EXPECT_EQ(guarded_patch_revert(&patch), 2);
    EXPECT_EQ(patch.last_status, 2);
    EXPECT_EQ(bytes(), with({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(patch.mismatch_count, 0u);
}

TEST_F(GuardedPatchTest, MismatchesAreCountedAndNothingIsForced) {
    memory[3] = 0x44;  // not the expected byte
    EXPECT_EQ(guarded_patch_apply(&patch), 3);
    EXPECT_EQ(bytes(), with({1, 2, 3, 0x44, 5, 6, 7, 8})) << "apply writes only over the expected bytes";
    EXPECT_EQ(guarded_patch_verify(&patch), 3);
    // Verify counts as well as apply: one failed apply plus one failed verify make 2.
    EXPECT_EQ(patch.mismatch_count, 2u);
    memory[3] = 4;
    EXPECT_EQ(guarded_patch_apply(&patch), 0);
    // memory[4] is the patch's last byte, where the replacement put 0xC. From here the applied
    // patch is compared with its replacement, so the status is 4 instead of 3.
    memory[4] = 0x55;  // the game overwrote part of the replacement
    EXPECT_EQ(guarded_patch_verify(&patch), 4);
    EXPECT_EQ(guarded_patch_revert(&patch), 4) << "revert reports the disturbed replacement";
    EXPECT_EQ(bytes(), with({1, 2, 3, 4, 5, 6, 7, 8})) << "and still restores the expected bytes";
    // The two earlier mismatches, plus the verify and the revert that both returned 4.
    EXPECT_EQ(patch.mismatch_count, 4u);
    EXPECT_EQ(patch.applied, 0);
}

TEST_F(GuardedPatchTest, NestedSuspensionTouchesMemoryOnlyAtTheOutermostLevel) {
    ASSERT_EQ(guarded_patch_register(&patch), 0);
    ASSERT_EQ(guarded_patch_apply(&patch), 0);
    guarded_patch_suspend_all();
    // The first call put the original bytes back and this one only deepens the nesting, so two
    // resumes are needed before the replacement returns.
    guarded_patch_suspend_all();
    EXPECT_EQ(bytes(), with({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(patch.suspended, 1);
    EXPECT_EQ(guarded_patch_verify(&patch), 0) << "a suspended patch expects the original bytes";
    EXPECT_EQ(guarded_patch_revert(&patch), 2) << "revert while suspended keeps the patch";
    EXPECT_EQ(patch.applied, 1);
    guarded_patch_resume_all();
    EXPECT_EQ(bytes(), with({1, 2, 3, 4, 5, 6, 7, 8})) << "one resume of two";
    guarded_patch_resume_all();
    EXPECT_EQ(bytes(), with({1, 2, 0xA, 0xB, 0xC, 6, 7, 8}));
    EXPECT_EQ(patch.suspended, 0);
    // The successful resume overwrites the 2 that the refused revert had left here.
    EXPECT_EQ(patch.last_status, 0);
    guarded_patch_resume_all();  // at depth 0: nothing
    EXPECT_EQ(bytes(), with({1, 2, 0xA, 0xB, 0xC, 6, 7, 8}));

    // Applying a suspended patch re-applies it at once.
    guarded_patch_suspend_all();
    // The patch still has applied set, yet the result is 0 and not 1, because its replacement was
    // out of memory. apply_count goes from 1 to 2, which also shows that the earlier resume did
    // not count as an application.
    EXPECT_EQ(guarded_patch_apply(&patch), 0);
    EXPECT_EQ(bytes(), with({1, 2, 0xA, 0xB, 0xC, 6, 7, 8}));
    EXPECT_EQ(patch.apply_count, 2u);
    // Closes the level opened above. The patch is no longer suspended, so its bytes stay as they
    // are.
    guarded_patch_resume_all();
    EXPECT_EQ(bytes(), with({1, 2, 0xA, 0xB, 0xC, 6, 7, 8}));
}

TEST_F(GuardedPatchTest, BytesChangedDuringASuspensionDropThePatch) {
    // Static because this patch is still applied when the test body ends, and TearDown's
    // revert_all then writes to these bytes.
    static uint8_t other_memory[2];
    other_memory[0] = other_memory[1] = 9;
    const uint8_t nines[2] = {9, 9}, ones[2] = {1, 1};
    ASSERT_EQ(guarded_patch_init(&other, nullptr, other_memory, 2, nines, ones), 0);
    EXPECT_STREQ(other.name, "guarded_patch");
    ASSERT_EQ(guarded_patch_register(&patch), 0);
    ASSERT_EQ(guarded_patch_register(&other), 0);
    ASSERT_EQ(guarded_patch_apply(&patch), 0);
    ASSERT_EQ(guarded_patch_apply(&other), 0);
    memory[2] = 0x77;  // the replacement disturbed before the suspension
    guarded_patch_suspend_all();
    EXPECT_EQ(patch.last_status, 4);
    EXPECT_EQ(bytes(), with({1, 2, 3, 4, 5, 6, 7, 8})) << "the expected bytes go back in any case";
    // memory[3] held the restored 4, so resume finds 3, 0x66, 5 where it expects 3, 4, 5. It gives
    // status 3, clears both flags and raises mismatch_count to 2, after the one counted at the
    // suspension.
    memory[3] = 0x66;  // the game writes during the suspension
    guarded_patch_resume_all();
    EXPECT_EQ(patch.last_status, 3);
    EXPECT_EQ(patch.applied, 0);
    EXPECT_EQ(patch.suspended, 0);
    EXPECT_EQ(patch.mismatch_count, 2u);
    EXPECT_EQ(bytes(), with({1, 2, 3, 0x66, 5, 6, 7, 8})) << "a dropped patch is not forced back";
    EXPECT_EQ(other_memory[0], 1) << "the undisturbed patch resumes";
    EXPECT_EQ(other.last_status, 0);
}

TEST_F(GuardedPatchTest, RevertAllEndsEverySuspension) {
    static uint8_t cell;
    cell = 0x20;
    const uint8_t from = 0x20, to = 0x21;
    ASSERT_EQ(guarded_patch_init(&second, "second", &cell, 1, &from, &to), 0);
    ASSERT_EQ(guarded_patch_register(&patch), 0);
    ASSERT_EQ(guarded_patch_register(&second), 0);
    ASSERT_EQ(guarded_patch_apply(&patch), 0);
    guarded_patch_suspend_all();
    // Applied at depth 1, so revert_all meets both kinds at once: one patch whose original bytes
    // are already back and one whose replacement is live.
    ASSERT_EQ(guarded_patch_apply(&second), 0);  // applied, not suspended
    cell = 0x30;
    guarded_patch_revert_all();
    EXPECT_EQ(cell, 0x20);
    EXPECT_EQ(second.last_status, 4);
    EXPECT_EQ(bytes(), with({1, 2, 3, 4, 5, 6, 7, 8}));
    // A single revert refuses a suspended patch with 2 and keeps it applied; revert_all clears
    // both flags.
    EXPECT_EQ(patch.applied, 0);
    EXPECT_EQ(patch.suspended, 0);
    EXPECT_EQ(second.applied, 0);
    // The depth is back at 0: the next suspend acts again.
    ASSERT_EQ(guarded_patch_apply(&patch), 0);
    guarded_patch_suspend_all();
    EXPECT_EQ(bytes(), with({1, 2, 3, 4, 5, 6, 7, 8}));
    guarded_patch_resume_all();
    EXPECT_EQ(bytes(), with({1, 2, 0xA, 0xB, 0xC, 6, 7, 8}));
}

TEST_F(GuardedPatchTest, RegistryHoldsSixtyFourDistinctPatches) {
    static uint8_t cells[65];
    const uint8_t zero = 0, one = 1;
    for (int i = 0; i < 65; i++)
        ASSERT_EQ(guarded_patch_init(&many[i], nullptr, &cells[i], 1, &zero, &one), 0);
    for (int i = 0; i < 64; i++) ASSERT_EQ(guarded_patch_register(&many[i]), 0) << i;
    // The registry is full here, so the duplicate check has to come before the capacity check, or
    // this would return 6.
    EXPECT_EQ(guarded_patch_register(&many[3]), 0) << "already registered";
    EXPECT_EQ(guarded_patch_registered_count(), 64u);
    EXPECT_EQ(guarded_patch_register(&many[64]), 6);
    EXPECT_EQ(guarded_patch_registered_count(), 64u);

    // Removal does not keep the order: many[63] moves from index 63 to 5, so an index is only good
    // until the next unregister.
    guarded_patch_unregister(&many[5]);
    EXPECT_EQ(guarded_patch_registered_at(5), &many[63]) << "the last entry moves into the gap";
    EXPECT_EQ(guarded_patch_registered_count(), 63u);
    EXPECT_EQ(guarded_patch_registered_at(63), nullptr);
    // Slot 5 now belongs to many[63]. Removal goes by the patch's address, so that entry survives.
    guarded_patch_unregister(&many[5]);  // absent: no effect
    EXPECT_EQ(guarded_patch_registered_count(), 63u);
    EXPECT_EQ(guarded_patch_register(&many[64]), 0);
    EXPECT_EQ(guarded_patch_registered_at(63), &many[64]);
}

TEST(GuardedPatch, InvalidRecordsAreRefusedEverywhere) {
    uint8_t memory[300] = {};
    const uint8_t bytes[300] = {};
    struct Case {
        const char* what;
        void* address;
        uint64_t length;
        const void* expected;
        const void* replacement;
    };
    const Case cases[] = {
        {"length 0", memory, 0, bytes, bytes},           {"length 257", memory, 257, bytes, bytes},
        {"null address", nullptr, 4, bytes, bytes},      {"null expected", memory, 4, nullptr, bytes},
        {"null replacement", memory, 4, bytes, nullptr},
    };
    for (const Case& c : cases) {
        GuardedPatch p;
        // Filled with junk so that the null address checked below can only come from init clearing
        // the record, even when it refuses the arguments.
        memset(&p, 0xCC, sizeof p);
        EXPECT_EQ(guarded_patch_init(&p, "x", c.address, c.length, c.expected, c.replacement), 5) << c.what;
        EXPECT_EQ(p.address, nullptr) << c.what << ": the record stays cleared";
        EXPECT_EQ(p.last_status, 5);
        for (auto op :
             {guarded_patch_apply, guarded_patch_revert, guarded_patch_verify, guarded_patch_register})
            EXPECT_EQ(op(&p), 5) << c.what;
        EXPECT_EQ(guarded_patch_registered_count(), 0u);
    }
    for (auto op : {guarded_patch_apply, guarded_patch_revert, guarded_patch_verify, guarded_patch_register})
        EXPECT_EQ(op(nullptr), 5);
    EXPECT_EQ(guarded_patch_init(nullptr, "x", memory, 4, bytes, bytes), 5);
    // A zeroed record is refused with 5 just like one that init rejected, so forgetting init does
    // not lead to a write.
    GuardedPatch never_initialised{};
    EXPECT_EQ(guarded_patch_apply(&never_initialised), 5);
    EXPECT_EQ(guarded_patch_register(&never_initialised), 5);

    // 256 bytes is the largest patch.
    uint8_t ff[256];
    memset(ff, 0xFF, sizeof ff);
    GuardedPatch big;
    ASSERT_EQ(guarded_patch_init(&big, "big", memory, 256, bytes, ff), 0);
    EXPECT_EQ(guarded_patch_apply(&big), 0);
    // Index 255 is the last byte of the patch and 256 the first one beyond it, which pins the
    // upper bound from both sides.
    EXPECT_EQ(memory[255], 0xFF);
    EXPECT_EQ(memory[256], 0x00);
}

TEST(GuardedPatch, StatusNames) {
    const char* names[] = {"ok",
                           "already-applied",
                           "not-applied",
                           "expected-mismatch",
                           "patch-mismatch",
                           "invalid",
                           "registry-full",
                           "unknown",
                           "unknown"};
    // Paired with names by index. 7 is the first code past the known ones and 0xFFFFFFFF the
    // largest uint32_t, so the lookup has to be bounded for both.
    const uint32_t codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFFu};
    for (int i = 0; i < 9; i++) EXPECT_STREQ(guarded_patch_status_name(codes[i]), names[i]) << codes[i];
}

}  // namespace
