// Guards the session's rollback control and mod-set queues against growing without bound, keeping
// a peer's repeats twice, losing the newest episode's messages to older ones, taking control from
// a seat the rollback peer filter excludes, a guest passing its mod set off as the host's, stale
// epochs reaching the driver, and overflow going unreported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_session.h"
#include "platform/platform_diag.h"
#include "session_fixtures.h"
#include "vnet_memnet.h"

namespace {

constexpr uint32_t M = VNET_PROTO_MAGIC;
constexpr uint32_t SESSION = 0x7E57u;

using Bytes = VNetBytes;

// Runs one encoder lambda through vnet_test_build, so each helper below only supplies the encode
// call and its fields.
template <typename F>
Bytes build(F f) {
    return vnet_test_build(f);
}

// Rollback control carries the session's epoch after its payload.
Bytes tagged(Bytes b, uint16_t epoch = 0) {
    // Two bytes are added first because the tagger writes in place: it gets the payload length
    // (size - 2) and the enlarged size as its capacity.
    b.resize(b.size() + 2);
    const int n =
        vnet_proto_tag_rb_epoch(b.data(), static_cast<int>(b.size() - 2), static_cast<int>(b.size()), epoch);
    EXPECT_GT(n, 0);
    return b;
}

// The fixed 2, 3, 1 and 0 come back from the take as b, c, slot and flags; tests vary the seat,
// epoch and a to make entries distinct.
Bytes rb_sync(uint8_t seat, uint32_t epoch, uint32_t a, uint8_t kind = 1) {
    return tagged(build([&](uint8_t* b, int cap) {
        return vnet_proto_encode_rb_sync(b, cap, M, SESSION, seat, epoch, a, 2, 3, 1, kind, 0);
    }));
}
Bytes rb_post(uint8_t seat, uint32_t epoch, uint32_t target, uint32_t digest) {
    return tagged(build([&](uint8_t* b, int cap) {
        return vnet_proto_encode_rb_post(b, cap, M, SESSION, seat, epoch, target, digest, 0, 1);
    }));
}
Bytes rb_baseline(uint8_t seat, uint32_t epoch, uint32_t load, uint32_t master) {
    return tagged(build([&](uint8_t* b, int cap) {
        return vnet_proto_encode_rb_baseline(b, cap, M, SESSION, seat, epoch, load, master, 1, 2, 3);
    }));
}
// Builds a chunk of count rows starting at tick first. The rows carry no tick of their own here;
// the tests check that the receiver fills it in as first plus the index.
Bytes rb_seal(uint8_t seat, uint32_t epoch, uint32_t first, int count) {
    std::vector<VNetInputFrame> rows(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        // A different value per row shows whether order survives the trip: row 23 must come back
        // as 0x100 + 23.
        rows[i].buttons = static_cast<uint16_t>(0x100 + i);
        rows[i].valid = 1;
    }
    return tagged(build([&](uint8_t* b, int cap) {
        return vnet_proto_encode_rb_seal_rows(b, cap, M, SESSION, seat, epoch, 10, 40, 2, first, rows.data(),
                                              count);
    }));
}
Bytes rb_resolved(uint8_t seat, uint32_t tick) {
    return tagged(build(
        [&](uint8_t* b, int cap) { return vnet_proto_encode_rb_resolved(b, cap, M, SESSION, seat, tick); }));
}
Bytes rb_commit(uint8_t seat, uint32_t tick) {
    return tagged(build([&](uint8_t* b, int cap) {
        // The digest is derived from the tick, so a draining loop can check that each digest still
        // belongs to its tick without keeping a list.
        return vnet_proto_encode_rb_frame_commit(b, cap, M, SESSION, seat, tick, tick * 7);
    }));
}
Bytes modset(uint8_t seat, const std::string& text) {
    return build([&](uint8_t* b, int cap) {
        return vnet_proto_encode_modset(b, cap, M, SESSION, seat, text.c_str());
    });
}
Bytes modset_ack(uint8_t seat, int accepted, const std::string& text) {
    return build([&](uint8_t* b, int cap) {
        return vnet_proto_encode_modset_ack(b, cap, M, SESSION, seat, accepted, text.c_str());
    });
}
Bytes sio(uint8_t seat, uint32_t value) {
    return build([&](uint8_t* b, int cap) {
        return vnet_proto_encode_sio_multi_xfer(b, cap, M, SESSION, seat, 3, value, 4, 5);
    });
}

// One session (seat 2 of three) fed by a bare socket that speaks for any seat.
class Queues : public VNetFedSession {
   protected:
    void SetUp() override { open(9, 3, 2, 2, SESSION); }
    // Counts by draining, so the queue is empty afterwards and a second call returns 0. The take
    // accepts null for outputs the caller does not want.
    int count_sync() {
        int n = 0;
        while (vnet_session_take_rb_sync(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
            n++;
        return n;
    }
};

TEST_F(Queues, RbSyncRepeatsAreOneEntryAndOverflowIsCounted) {
    PlatformDiagCapture cap;
    deliver(rb_sync(1, 9, 100));
    deliver(rb_sync(1, 9, 100));  // a peer's repeat
    deliver(rb_sync(0, 9, 100));  // the same from another seat is another entry
    uint32_t epoch = 0, a = 0, b = 0, c = 0;
    // flags starts at 9 because the expected value is 0; a take that left it unwritten would
    // otherwise pass.
    uint8_t slot = 0, kind = 0, flags = 9;
    ASSERT_EQ(vnet_session_take_rb_sync(s, &epoch, &a, &b, &c, &slot, &kind, &flags), 1);
    EXPECT_EQ(std::vector<uint32_t>({epoch, a, b, c, slot, kind, flags}),
              std::vector<uint32_t>({9, 100, 2, 3, 1, 1, 0}));
    EXPECT_EQ(vnet_session_rb_last_take_from(s), 1);
    // Only seat 0's entry is left, since seat 1's repeat was merged. The empty take that ends the
    // count does not disturb the remembered sender, which the next check still reads as 0.
    EXPECT_EQ(count_sync(), 1);
    EXPECT_EQ(vnet_session_rb_last_take_from(s), 0);
    EXPECT_EQ(vnet_session_take_rb_sync(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    // The queue is empty here, so of 40 distinct entries the first 32 (a = 200 to 231) fit and the
    // last 8 (232 to 239) are dropped and counted.
    for (uint32_t i = 0; i < 40; i++) deliver(rb_sync(1, 9, 200 + i));
    EXPECT_EQ(vnet_session_rb_ctrl_dropped(s), 8u);
    EXPECT_EQ(cap.count_containing("vantrel_net: RB_SYNC dropped -- episode-control queue full (32 entries, "
                                   "1 dropped this session); "
                                   "the host is not draining rb_* messages between pumps"),
              1u);
    // The shorter text matches a drop report with any total, so a count of 1 shows that drops 2 to
    // 8 added no further lines.
    EXPECT_EQ(cap.count_containing("dropped -- episode-control queue full"), 1u);
    ASSERT_EQ(vnet_session_take_rb_sync(s, nullptr, &a, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(a, 200u) << "the oldest are kept, the newest dropped";
    // One of the 32 kept entries was taken just above, which leaves 31.
    EXPECT_EQ(count_sync(), 31);
}

TEST_F(Queues, EpochRulesOfPostBaselineAndSealRows) {
    PlatformDiagCapture cap;
    // Targets 100 to 131 fill all 32 places, so each later delivery has to update, evict or be
    // dropped.
    for (uint32_t t = 0; t < 32; t++) deliver(rb_post(1, 5, 100 + t, t));
    deliver(rb_post(1, 5, 100, 0xABCD));  // same sender, epoch and target: updated in place
    deliver(rb_post(1, 6, 500, 1));       // newer epoch: the oldest epoch-5 entry is evicted
    // Evicting an older-epoch entry to admit a newer one does not count as a drop; only a refused
    // arrival does.
    EXPECT_EQ(vnet_session_rb_ctrl_dropped(s), 0u);
    deliver(rb_post(1, 5, 900, 1));  // equal epoch, nothing older to evict: dropped
    EXPECT_EQ(vnet_session_rb_ctrl_dropped(s), 1u);
    EXPECT_EQ(cap.count_containing(
                  "vantrel_net: RB_POST dropped -- episode-control queue full (32 entries, 1 dropped"),
              1u);
    // One drop is already counted, so 63 more bring the total to exactly 64, where the second
    // report is due.
    for (int i = 0; i < 63; i++) deliver(rb_post(1, 5, 1000 + i, 1));
    EXPECT_EQ(cap.count_containing("vantrel_net: RB_POST dropped"), 2u);  // at 1 and at 64
    EXPECT_EQ(cap.count_containing("(32 entries, 64 dropped this session)"), 1u);

    uint32_t epoch = 0, target = 0, digest = 0;
    std::vector<uint32_t> targets;
    while (vnet_session_take_rb_post(s, &epoch, &target, &digest, nullptr, nullptr))
        targets.push_back(target);
    ASSERT_EQ(targets.size(), 32u);
    // Target 100 was the oldest entry and made way for the epoch 6 post, so the queue now runs
    // from 101 to 131 and then 500.
    EXPECT_EQ(targets.front(), 101u);
    EXPECT_EQ(targets.back(), 500u);
    // The failed take that ends the loop leaves the outputs alone, so epoch still belongs to the
    // last entry, target 500.
    EXPECT_EQ(epoch, 6u);

    deliver(rb_baseline(0, 7, 40, 1));
    deliver(rb_baseline(0, 7, 40, 2));  // new digests replace the queued ones
    // A different load tick makes this a second entry, although the sender and epoch are the same.
    deliver(rb_baseline(0, 7, 41, 3));
    uint32_t load = 0, master = 0, p0 = 0, p1 = 0, p2 = 0;
    ASSERT_EQ(vnet_session_take_rb_baseline(s, &epoch, &load, &master, &p0, &p1, &p2), 1);
    // The master digest is 2, from the second delivery, which shows that the queued entry was
    // rewritten and not merely kept.
    EXPECT_EQ(std::vector<uint32_t>({epoch, load, master, p0, p1, p2}),
              std::vector<uint32_t>({7, 40, 2, 1, 2, 3}));
    EXPECT_EQ(vnet_session_rb_last_take_from(s), 0);
    ASSERT_EQ(vnet_session_take_rb_baseline(s, nullptr, &load, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(load, 41u);
    EXPECT_EQ(vnet_session_take_rb_baseline(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    // Seal rows: a repeat with the same span and count is ignored without comparing its rows.
    deliver(rb_seal(1, 3, 0, 24));
    deliver(rb_seal(1, 3, 0, 24));
    deliver(rb_seal(1, 3, 24, 7));
    // The take is told no capacity for rows, so the array must have room for the largest chunk the
    // protocol allows.
    VNetInputFrame rows[VNET_PROTO_MAX_SEAL_ROWS] = {};
    uint32_t first = 0, tgt = 0;
    uint8_t owner = 0;
    int count = 0;
    ASSERT_EQ(vnet_session_take_rb_seal_rows(s, &epoch, &load, &tgt, &owner, &first, rows, &count), 1);
    EXPECT_EQ(std::vector<uint32_t>({epoch, load, tgt, owner, first}),
              std::vector<uint32_t>({3, 10, 40, 2, 0}));
    ASSERT_EQ(count, 24);
    // The tick is worked out on arrival: first 0 plus index 23. In the next chunk index 0 gives
    // 24, because that chunk starts at 24.
    EXPECT_EQ(rows[23].tick, 23u);
    EXPECT_EQ(rows[23].buttons, 0x100 + 23);
    ASSERT_EQ(vnet_session_take_rb_seal_rows(s, nullptr, nullptr, nullptr, nullptr, &first, rows, &count), 1);
    EXPECT_EQ(first, 24u);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(rows[0].tick, 24u);
    EXPECT_EQ(
        vnet_session_take_rb_seal_rows(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // The earlier chunks are all taken, so these 32 one-row chunks with different first ticks (0,
    // 24, up to 744) fill the queue again.
    for (uint32_t i = 0; i < 32; i++) deliver(rb_seal(1, 3, i * 24, 1));
    // The drop total is shared by the control message kinds and already includes the refused
    // posts, so the checks below compare against this value instead of zero.
    const uint32_t dropped = vnet_session_rb_ctrl_dropped(s);
    deliver(rb_seal(0, 4, 0, 1));  // evicts an epoch-3 chunk
    EXPECT_EQ(vnet_session_rb_ctrl_dropped(s), dropped);
    // The queue now holds epochs 3 and 4. An epoch 3 arrival finds nothing older than itself to
    // evict, so it is refused and counted.
    deliver(rb_seal(0, 3, 999, 1));
    EXPECT_EQ(vnet_session_rb_ctrl_dropped(s), dropped + 1);
}

TEST_F(Queues, ResolvedIsRaisedPerSenderAndCommitsOverwriteTheOldest) {
    deliver(rb_resolved(1, 100));
    // A lower tick never pulls a sender's waiting value down: seat 1 stays at 100, and later 110
    // does not replace 120.
    deliver(rb_resolved(1, 90));
    deliver(rb_resolved(0, 5));
    uint32_t tick = 0;
    ASSERT_EQ(vnet_session_take_rb_resolved(s, &tick), 1);
    EXPECT_EQ(tick, 100u);
    // Seat 1's 100 has been taken, so this value waits anew and comes out after seat 0's 5, which
    // was already waiting.
    deliver(rb_resolved(1, 120));
    deliver(rb_resolved(1, 110));
    ASSERT_EQ(vnet_session_take_rb_resolved(s, &tick), 1);
    EXPECT_EQ(tick, 5u);
    ASSERT_EQ(vnet_session_take_rb_resolved(s, &tick), 1);
    EXPECT_EQ(tick, 120u);
    EXPECT_EQ(vnet_session_take_rb_resolved(s, &tick), 0);

    // Odd ticks come from seat 1 and even ones from seat 0, so the drain can check the sender of
    // each entry from its tick alone.
    for (uint32_t t = 0; t < 300; t++) deliver(rb_commit(t % 2 ? 1 : 0, t));
    // Commits use a different overflow rule from the episode queues: the oldest is overwritten,
    // and that is not counted as a drop.
    EXPECT_EQ(vnet_session_rb_ctrl_dropped(s), 0u);
    uint32_t digest = 0;
    std::vector<uint32_t> ticks;
    while (vnet_session_take_rb_frame_commit(s, &tick, &digest)) {
        EXPECT_EQ(digest, tick * 7);
        EXPECT_EQ(vnet_session_rb_last_take_from(s), tick % 2 ? 1 : 0);
        ticks.push_back(tick);
    }
    ASSERT_EQ(ticks.size(), 256u);
    // The queue keeps 256 commits, so of 300 the first 44 (ticks 0 to 43) are overwritten and 44
    // is the oldest left.
    EXPECT_EQ(ticks.front(), 44u);
    EXPECT_EQ(ticks.back(), 299u);
}

TEST_F(Queues, RollbackPeerFilterAppliesToSyncBaselineAndPostOnly) {
    struct Row {
        // The seat passed to the filter; -1 lifts it, so that either peer is heard.
        int peer;
        uint8_t sender;
        // Whether a message of each kind from this sender must reach its queue. Seal rows and
        // RESOLVED are expected in all three rows, even from the seat the filter excludes.
        bool sync, baseline, post, seal, resolved;
    } rows[] = {
        {1, 0, false, false, false, true, true},
        {1, 1, true, true, true, true, true},
        {-1, 0, true, true, true, true, true},
    };
    for (const Row& r : rows) {
        // Labels a failure by row: 10, 11 and -10 for the three rows in order.
        SCOPED_TRACE(r.peer * 10 + r.sender);
        vnet_session_set_rb_peer_slot(s, r.peer);
        deliver(rb_sync(r.sender, 1, 1));
        deliver(rb_baseline(r.sender, 1, 1, 1));
        deliver(rb_post(r.sender, 1, 1, 1));
        deliver(rb_seal(r.sender, 1, 0, 1));
        deliver(rb_resolved(r.sender, 1));
        // The takes also empty the queues for the next row. The third row sends the same seal and
        // RESOLVED from seat 0 as the first and expects them again, so a repeat is matched only
        // against what is still waiting.
        EXPECT_EQ(count_sync(), r.sync ? 1 : 0);
        EXPECT_EQ(vnet_session_take_rb_baseline(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  r.baseline);
        EXPECT_EQ(vnet_session_take_rb_post(s, nullptr, nullptr, nullptr, nullptr, nullptr), r.post);
        EXPECT_EQ(
            vnet_session_take_rb_seal_rows(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            r.seal);
        EXPECT_EQ(vnet_session_take_rb_resolved(s, nullptr), r.resolved);
    }
    // Our own seat on the wire is an echo; a stale or missing epoch tag never reaches a queue.
    vnet_session_set_rb_peer_slot(s, -1);
    // With the filter lifted and the epoch tag correct, the sender's seat is the only reason left
    // to refuse this one.
    deliver(rb_sync(2, 1, 1));
    // Seat 1 is a permitted sender, so here the tag alone is wrong: it says 1 while the session,
    // never resynced, is still at 0.
    deliver(tagged(build([&](uint8_t* b, int cap) {
                       return vnet_proto_encode_rb_sync(b, cap, M, SESSION, 1, 1, 1, 2, 3, 1, 1, 0);
                   }),
                   1));
    deliver(build([&](uint8_t* b, int cap) {
        return vnet_proto_encode_rb_sync(b, cap, M, SESSION, 1, 1, 1, 2, 3, 1, 1, 0);
    }));
    EXPECT_EQ(count_sync(), 0);
}

TEST_F(Queues, ModSetsComeFromTheHostAndAnswersPerSeat) {
    deliver(modset(1, "guest-set"));  // a guest cannot speak for the host
    char buf[1024];
    EXPECT_EQ(vnet_session_take_modset(s, buf, sizeof buf), 0);
    deliver(modset(0, "twenty-characters-ok"));
    // Room for 7 characters and the terminator, too small for the 20-character mod set.
    char small[8];
    EXPECT_EQ(vnet_session_take_modset(s, small, sizeof small), 0);
    EXPECT_EQ(vnet_session_take_modset(s, buf, sizeof buf), 0) << "a text too long is not offered again";
    // 1,023 characters and the terminator fill the 1,024-byte buffer exactly, the longest text
    // that can still be taken with it.
    const std::string longest(1023, 'm');
    deliver(modset(0, longest));
    ASSERT_EQ(vnet_session_take_modset(s, buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), longest);
    EXPECT_EQ(vnet_session_take_modset(s, buf, sizeof buf), 0);

    deliver(modset_ack(1, 0, "missing pkg"));
    deliver(modset_ack(0, 1, "ok"));
    deliver(modset_ack(1, 1, "installed now"));  // replaces seat 1's unread answer
    int accepted = -1;
    ASSERT_EQ(vnet_session_take_modset_ack(s, &accepted, buf, sizeof buf), 1);
    EXPECT_EQ(accepted, 1);
    EXPECT_STREQ(buf, "ok");
    EXPECT_EQ(vnet_session_rb_last_take_from(s), 0);
    // Unlike a mod set, an answer that does not fit is cut and still delivered: seven characters
    // of "installed now" and the terminator.
    ASSERT_EQ(vnet_session_take_modset_ack(s, &accepted, small, sizeof small), 1);
    EXPECT_STREQ(small, "install");
    EXPECT_EQ(vnet_session_rb_last_take_from(s), 1);
    EXPECT_EQ(vnet_session_take_modset_ack(s, &accepted, buf, sizeof buf), 0);

    // These transfers overwrite the oldest when full: 40 sent into 32 places lose values 0 to 7,
    // so the first one polled is 8.
    for (uint32_t v = 0; v < 40; v++) deliver(sio(1, v));
    uint8_t channel = 0;
    uint32_t value = 0;
    uint16_t wa = 0, wb = 0;
    ASSERT_EQ(vnet_session_poll_sio_multi_xfer(s, &channel, &value, &wa, &wb), 1);
    EXPECT_EQ(std::vector<uint32_t>({channel, value, wa, wb}), std::vector<uint32_t>({3, 8, 4, 5}));
    // Starts at 1 for the transfer polled just above, so the total is the full 32.
    int n = 1;
    while (vnet_session_poll_sio_multi_xfer(s, nullptr, &value, nullptr, nullptr)) n++;
    EXPECT_EQ(n, 32);
    EXPECT_EQ(value, 39u);
}

TEST_F(Queues, HardResyncEmptiesTheRollbackQueuesOnly) {
    // Overfills the queue on purpose, leaving 32 entries and a drop total of 8 that must outlive
    // the resync.
    for (uint32_t i = 0; i < 40; i++) deliver(rb_sync(1, 1, i));
    deliver(rb_post(1, 1, 1, 1));
    deliver(rb_commit(1, 3));
    deliver(modset(0, "set"));
    deliver(sio(1, 7));
    vnet_session_take_rb_resolved(s, nullptr);
    // A successful take makes seat 1 the remembered sender, so the -1 after the resync shows that
    // this was cleared too.
    ASSERT_EQ(vnet_session_take_rb_sync(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    vnet_session_hard_resync(s);
    EXPECT_EQ(vnet_session_rb_last_take_from(s), -1);
    EXPECT_EQ(count_sync(), 0);
    EXPECT_EQ(vnet_session_take_rb_post(s, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(vnet_session_take_rb_frame_commit(s, nullptr, nullptr), 0);
    // The total belongs to the session and not to an episode, so emptying the queues does not
    // reset it.
    EXPECT_EQ(vnet_session_rb_ctrl_dropped(s), 8u);
    char buf[8];
    EXPECT_EQ(vnet_session_take_modset(s, buf, sizeof buf), 1);
    EXPECT_EQ(vnet_session_poll_sio_multi_xfer(s, nullptr, nullptr, nullptr, nullptr), 1);
    // The old epoch is stale now.
    deliver(rb_sync(1, 1, 1));
    EXPECT_EQ(count_sync(), 0);
    deliver(tagged(build([&](uint8_t* b, int cap) {
                       return vnet_proto_encode_rb_sync(b, cap, M, SESSION, 1, 1, 1, 2, 3, 1, 1, 0);
                   }),
                   1));
    EXPECT_EQ(count_sync(), 1);
}

// Two running sessions: every send arrives as the take on the other side gives it.
TEST(QueuesPair, SendsArriveWithTheirFieldsAndNeedARunningSession) {
    VNetMemNet* net = vnet_memnet_create(4);
    vnet_memnet_install(net);
    vnet_memnet_advance_ms(net, 1000);
    VNetSession* s[2];
    for (int seat = 0; seat < 2; seat++)
        s[seat] = vnet_test_session(vnet_test_quiet_hooks(net), 2, seat, 2, SESSION);
    // Neither session has completed its handshake yet, so the sends report -1.
    EXPECT_EQ(vnet_session_send_rb_sync(s[0], 1, 2, 3, 4, 5, 6, 7), -1);
    EXPECT_EQ(vnet_session_send_modset(s[0], "x"), -1);
    EXPECT_EQ(vnet_session_send_sio_multi_xfer(s[0], 1, 2, 3, 4), -1);
    ASSERT_TRUE(vnet_test_run_pair(net, s[0], s[1], 7500));
    // One row more than a chunk can carry, to exercise the cut to 24.
    VNetInputFrame rows[25] = {};
    for (int i = 0; i < 25; i++) {
        rows[i].buttons = static_cast<uint16_t>(i);
        // A negative value shows that the sign survives encoding and decoding.
        rows[i].stick_x = -3;
        rows[i].valid = 1;
        rows[i].aux2 = 9;
    }
    EXPECT_EQ(vnet_session_send_rb_sync(s[0], 11, 1, 2, 3, 4, 5, 6), 0);
    EXPECT_EQ(vnet_session_send_rb_seal_rows(s[0], 11, 20, 60, 1, 24, rows, 25), 0);
    // Null rows with a count above zero are refused, so no chunk goes out and the receiver has
    // just the one above to take.
    EXPECT_EQ(vnet_session_send_rb_seal_rows(s[0], 11, 20, 60, 1, 24, nullptr, 2), -1);
    EXPECT_EQ(vnet_session_send_rb_baseline(s[0], 11, 20, 9, 8, 7, 6), 0);
    EXPECT_EQ(vnet_session_send_rb_post(s[0], 11, 60, 5, 0, 1), 0);
    EXPECT_EQ(vnet_session_send_rb_frame_commit(s[0], 30, 0xFEED), 0);
    EXPECT_EQ(vnet_session_send_rb_resolved(s[0], 29), 0);
    EXPECT_EQ(vnet_session_send_modset(s[0], "pkg@1"), 0);
    EXPECT_EQ(vnet_session_send_modset(s[0], std::string(2000, 'x').c_str()), 0);  // its first 1,023 go
    EXPECT_EQ(vnet_session_send_modset_ack(s[1], 1, "fine"), 0);
    EXPECT_EQ(vnet_session_send_sio_multi_xfer(s[0], 2, 77, 1, 2), 0);
    // A send only puts a message on the network; the other side queues it when pumped, so both are
    // pumped before the takes.
    for (int i = 0; i < 3; i++) {
        vnet_session_pump(s[0]);
        vnet_session_pump(s[1]);
    }
    uint32_t e = 0, a = 0;
    ASSERT_EQ(vnet_session_take_rb_sync(s[1], &e, &a, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(e, 11u);
    EXPECT_EQ(vnet_session_rb_last_take_from(s[1]), 0);
    VNetInputFrame got[VNET_PROTO_MAX_SEAL_ROWS] = {};
    int count = 0;
    ASSERT_EQ(vnet_session_take_rb_seal_rows(s[1], nullptr, nullptr, nullptr, nullptr, nullptr, got, &count),
              1);
    ASSERT_EQ(count, 24) << "a count above 24 sends 24";
    EXPECT_EQ(got[5].buttons, 5);
    EXPECT_EQ(got[5].stick_x, -3);
    EXPECT_EQ(got[5].aux2, 9);
    // The chunk was sent with first 24, so index 5 is tick 29, although the sender never set a
    // tick in its rows.
    EXPECT_EQ(got[5].tick, 29u);
    EXPECT_EQ(vnet_session_take_rb_baseline(s[1], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(vnet_session_take_rb_post(s[1], nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    uint32_t tick = 0, digest = 0;
    ASSERT_EQ(vnet_session_take_rb_frame_commit(s[1], &tick, &digest), 1);
    EXPECT_EQ(digest, 0xFEEDu);
    ASSERT_EQ(vnet_session_take_rb_resolved(s[1], &tick), 1);
    EXPECT_EQ(tick, 29u);
    char buf[1024];
    ASSERT_EQ(vnet_session_take_modset(s[1], buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), std::string(1023, 'x')) << "the later text replaced the first";
    int accepted = 0;
    ASSERT_EQ(vnet_session_take_modset_ack(s[0], &accepted, buf, sizeof buf), 1);
    EXPECT_EQ(accepted, 1);
    // The answer travels from guest to host, so it is taken from s[0] and its sender is seat 1.
    EXPECT_EQ(vnet_session_rb_last_take_from(s[0]), 1);
    // Both copies of one send are handed out, so a caller polling transfers must expect the same
    // one twice.
    EXPECT_EQ(vnet_session_poll_sio_multi_xfer(s[1], nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(vnet_session_poll_sio_multi_xfer(s[1], nullptr, nullptr, nullptr, nullptr), 1) << "sent twice";
    // The sessions run on the memory network through their hooks, so they are destroyed before it.
    for (VNetSession* x : s) vnet_session_destroy(x);
    vnet_memnet_destroy(net);
}

}  // namespace
