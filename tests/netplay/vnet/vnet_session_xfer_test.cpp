// Guards state transfers and probes against blobs that arrive cut, shifted or corrupted, senders
// that stop resending after loss or a failed checksum (a session busy for ever), windows that do
// not adapt on ICE paths, crossing transfers that deadlock, buffers taken from a sender that may
// not send or for a seat no peer holds, and probe answers from seats that were not asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_session.h"
#include "netplay/vnet/vnet_session_internal.h"
#include "platform/platform_diag.h"
#include "session_fixtures.h"
#include "vnet_memnet.h"

namespace {

constexpr uint32_t M = VNET_PROTO_MAGIC;
constexpr uint32_t SESSION = 0x0B1Bu;

using Bytes = VNetBytes;

template <typename F>
Bytes build(F f) {
    return vnet_test_build(f);
}

Bytes blob_of(uint32_t size, uint32_t seed) {
    Bytes b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    return b;
}

VNetSession* make_session(VNetMemNet* net, int seats, int seat) {
    return vnet_test_session(vnet_test_quiet_hooks(net), seats, seat, 2, SESSION);
}

// What one chunk hook saw: each offset sent and how often; optionally corrupts.
struct ChunkLog {
    std::map<uint32_t, int> sends;
    std::map<uint32_t, int> lengths;
    int64_t corrupt_offset = -1;
    bool corrupt_every_time = false;
    static void hook(uint32_t, uint32_t offset, uint8_t* data, int length, void* user) {
        auto* me = static_cast<ChunkLog*>(user);
        const int n = ++me->sends[offset];
        me->lengths[offset] = length;
        if (static_cast<int64_t>(offset) == me->corrupt_offset && (n == 1 || me->corrupt_every_time))
            data[7] ^= 0x5A;
    }
    int total() const {
        int t = 0;
        for (const auto& [o, n] : sends) t += n;
        return t;
    }
};

// Sessions on the in-memory network: two seats directly, three or more through the host's hub.
class Mesh : public ::testing::Test {
   protected:
    void SetUp() override {
        net = vnet_memnet_create(21);
        vnet_memnet_install(net);
        vnet_memnet_advance_ms(net, 1000);
    }
    void TearDown() override {
        for (VNetSession* s : seat) vnet_session_destroy(s);
        seat.clear();
        vnet_memnet_destroy(net);
    }
    void start(int seats, int base = 7600) {
        for (int i = 0; i < seats; i++) seat.push_back(make_session(net, seats, i));
        const std::string host = "127.0.0.1:" + std::to_string(base);
        if (seats == 2)
            ASSERT_EQ(vnet_session_start_lan(seat[0], host.c_str(), ""), 0);
        else
            ASSERT_EQ(vnet_session_start_lan_hub(seat[0], host.c_str()), 0);
        for (int i = 1; i < seats; i++)
            ASSERT_EQ(vnet_session_start_lan(seat[i], ("127.0.0.1:" + std::to_string(base + i)).c_str(),
                                             host.c_str()),
                      0);
        ASSERT_TRUE(run([&] {
            return std::all_of(seat.begin(), seat.end(),
                               [](VNetSession* s) { return vnet_session_is_running(s); });
        }));
    }
    void pump_all() {
        for (VNetSession* s : seat) vnet_session_pump(s);
        vnet_memnet_advance_ms(net, 1);
    }
    template <typename F>
    bool run(F done, int max_ms = 5000) {
        for (int i = 0; i < max_ms; i++) {
            if (done()) return true;
            pump_all();
        }
        return done();
    }
    // The blob seat `to` holds complete from its sender, or empty.
    Bytes received(int to, int* from = nullptr) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        int sender = -1;
        if (!vnet_session_state_take_ready_from(seat[to], &sender, nullptr, nullptr, &data, &size)) return {};
        if (from) *from = sender;
        return Bytes(data, data + size);
    }

    VNetMemNet* net = nullptr;
    std::vector<VNetSession*> seat;
};

TEST_F(Mesh, BlobsOfEverySizeArriveWhole) {
    start(2);
    struct Case {
        uint32_t size;
        size_t chunks;
        int last_length;
    } cases[] = {{1, 1, 1}, {1120, 1, 1120}, {1121, 2, 1}, {8388608, 7490, 928}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes blob = blob_of(c.size, c.size);
        ChunkLog log;
        vnet_session_set_chunk_fault_hook(seat[0], ChunkLog::hook, &log);
        ASSERT_EQ(vnet_session_state_begin(seat[0], 2, 7, blob.data(), c.size), 0);
        // UDP: the first drive sends at most 128 chunks, within the 262,144-byte window.
        EXPECT_EQ(log.total(), static_cast<int>(std::min<size_t>(128, c.chunks)));
        EXPECT_EQ(vnet_session_state_busy(seat[0]), 1);
        ASSERT_TRUE(run([&] { return vnet_session_state_pending_receivers(seat[0]) == 0; }, 20000));
        int from = -1;
        EXPECT_EQ(received(1, &from), blob);
        EXPECT_EQ(from, 0);
        EXPECT_EQ(log.sends.size(), c.chunks);
        EXPECT_EQ(log.lengths.rbegin()->second, c.last_length);
        uint8_t op = 0, slot = 0;
        uint32_t size = 0;
        int sender = -1;
        ASSERT_EQ(vnet_session_state_take_ready_from(seat[0], &sender, &op, &slot, nullptr, &size), 1);
        EXPECT_EQ(std::vector<uint32_t>({static_cast<uint32_t>(sender), op, slot, size}),
                  std::vector<uint32_t>({0, 2, 7, c.size}));
        vnet_session_state_finish(seat[0], 0);
        vnet_session_state_finish(seat[1], 0);
        EXPECT_EQ(vnet_session_state_busy(seat[0]), 0);
        EXPECT_EQ(vnet_session_state_inbound_mask(seat[1]), 0u);
        vnet_session_set_chunk_fault_hook(seat[0], nullptr, nullptr);
    }
}

TEST_F(Mesh, StartingATransferIsRefusedWhereItCannotWork) {
    VNetSession* idle = make_session(net, 2, 0);
    const Bytes blob = blob_of(64, 1);
    EXPECT_EQ(vnet_session_state_begin(idle, 2, 0, blob.data(), 64), -1) << "not running";
    vnet_session_destroy(idle);
    start(2);
    struct Case {
        int seat;
        uint8_t op;
        const uint8_t* data;
        uint32_t size;
    } cases[] = {
        {0, 2, nullptr, 64},     {0, 2, blob.data(), 0},  {0, 2, blob.data(), 8388609},
        {0, 5, blob.data(), 64}, {0, 7, blob.data(), 64}, {1, 2, blob.data(), 64},
        {1, 6, blob.data(), 64},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vnet_session_state_begin(seat[c.seat], c.op, 0, c.data, c.size), -1);
    ASSERT_EQ(vnet_session_state_begin(seat[0], 6, 0, blob.data(), 64), 0);
    EXPECT_EQ(vnet_session_state_begin(seat[0], 2, 0, blob.data(), 64), -1) << "one transfer at a time";
    // A rollback peer that is not a valid peer leaves no receiver.
    vnet_session_state_finish_from(seat[0], -1, 0);
    vnet_session_set_rb_peer_slot(seat[0], 5);
    EXPECT_EQ(vnet_session_state_begin(seat[0], 2, 0, blob.data(), 64), -1);
    EXPECT_EQ(vnet_session_state_probe(seat[0], 2, 0, 64, 1), -1);
}

// While a transfer runs, input sending pauses and admission stalls with "state_xfer".
TEST_F(Mesh, AdmissionStallsWhileBusy) {
    start(2);
    const Bytes blob = blob_of(300000, 3);
    ASSERT_EQ(vnet_session_state_begin(seat[0], 1, 0, blob.data(), 300000), 0);
    EXPECT_EQ(vnet_session_try_admit(seat[0], vnet_session_sim_tick(seat[0])), 0);
    VNetSessionStats st{};
    vnet_session_get_stats(seat[0], &st);
    EXPECT_STREQ(vnet_admit_stall_name(st.admit_status), "state_xfer");
    EXPECT_EQ(st.transfer_busy, 1u);
    EXPECT_EQ(st.transfer_outbound, 1u);
    EXPECT_EQ(st.transfer_size, 300000u);
    EXPECT_EQ(st.transfer_receivers_mask, 2u);
    uint32_t acked = 1, size = 0;
    EXPECT_EQ(vnet_session_state_progress(seat[0], 0, &acked, &size), 0) << "not a receiver";
    ASSERT_TRUE(run([&] { return vnet_session_state_pending_receivers(seat[0]) == 0; }));
    ASSERT_EQ(vnet_session_state_progress(seat[0], 1, &acked, &size), 1);
    EXPECT_EQ(acked, 300000u);
    EXPECT_EQ(size, 300000u);
    vnet_session_get_stats(seat[1], &st);
    EXPECT_EQ(st.transfer_progress, 300000u);
    EXPECT_EQ(st.transfer_inbound_mask, 1u);
    vnet_session_state_finish(seat[0], 0);
    vnet_session_state_finish(seat[1], 0);
    vnet_session_try_admit(seat[0], vnet_session_sim_tick(seat[0]));
    vnet_session_get_stats(seat[0], &st);
    EXPECT_STRNE(vnet_admit_stall_name(st.admit_status), "state_xfer");
    EXPECT_EQ(st.transfer_busy, 0u);
}

TEST_F(Mesh, EightMebibytesReachThreeReceiversThroughLossAndReordering) {
    start(4);
    // Host 7600 sends to each guest through a link of its own; guests answer through another.
    const uint32_t loss[] = {10, 20, 30};
    for (int g = 1; g <= 3; g++) {
        const uint16_t port = static_cast<uint16_t>(7600 + g);
        vnet_memnet_set_link(net, 7600, port, VNetMemLink{3, 3, loss[g - 1], 2});
        vnet_memnet_set_link(net, port, 7600, VNetMemLink{3, 3, loss[g - 1], 2});
    }
    const Bytes blob = blob_of(8388608, 8);
    PlatformDiagCapture cap;
    ASSERT_EQ(vnet_session_state_begin(seat[0], 3, 1, blob.data(), 8388608), 0);
    ASSERT_TRUE(run([&] { return vnet_session_state_pending_receivers(seat[0]) == 0; }, 600000));
    for (int g = 1; g <= 3; g++) EXPECT_TRUE(received(g) == blob) << g;
    EXPECT_GT(cap.count_containing(" rcv_done=0/3 mask=0x0e"), 0u);
}

// A transfer meant for some guests of a hub: the others see none of it, so they neither take
// the blob nor sit busy on a part of it.
TEST_F(Mesh, ATransferToChosenSeatsReachesThemAlone) {
    start(3);
    const Bytes blob = blob_of(300000, 4);
    EXPECT_EQ(vnet_session_state_begin_to(seat[0], 6, 0, blob.data(), 300000, 1u << 0), -1)
        << "no peer chosen";
    ASSERT_EQ(vnet_session_state_begin_to(seat[0], 6, 0, blob.data(), 300000, 1u << 2), 0);
    ASSERT_TRUE(run([&] { return vnet_session_state_pending_receivers(seat[0]) == 0; }));
    EXPECT_TRUE(received(2) == blob);
    EXPECT_TRUE(received(1).empty());
    EXPECT_EQ(vnet_session_state_inbound_mask(seat[1]), 0u);
    EXPECT_EQ(vnet_session_state_busy(seat[1]), 0);
}

TEST_F(Mesh, CrossingTransfersLeaveTheGuestsBlobStanding) {
    start(2);
    const Bytes host_blob = blob_of(50000, 1), guest_blob = blob_of(40000, 2);
    ASSERT_EQ(vnet_session_state_begin(seat[0], 2, 0, host_blob.data(), 50000), 0);
    ASSERT_EQ(vnet_session_state_begin(seat[1], 5, 3, guest_blob.data(), 40000), 0);
    ASSERT_TRUE(run([&] { return vnet_session_state_pending_receivers(seat[1]) == 0; }));
    int from = -1;
    EXPECT_EQ(received(0, &from), guest_blob);
    EXPECT_EQ(from, 1);
    for (int i = 0; i < 200; i++) pump_all();
    vnet_session_state_finish(seat[0], 0);
    vnet_session_state_finish(seat[1], 0);
    EXPECT_EQ(vnet_session_state_busy(seat[0]), 0);
    EXPECT_EQ(vnet_session_state_busy(seat[1]), 0);
    EXPECT_EQ(vnet_session_state_inbound_mask(seat[1]), 0u)
        << "the host's blob was cancelled, not half-taken";
    EXPECT_EQ(vnet_session_state_begin(seat[0], 2, 0, host_blob.data(), 50000), 0) << "and can start again";
    ASSERT_TRUE(run([&] { return vnet_session_state_pending_receivers(seat[0]) == 0; }));
    EXPECT_EQ(received(1), host_blob);
}

// A chunk corrupted once makes the receiver start over, and the sender follows; corrupted every
// time, the receiver gives up after three tries and the owner's timeout ends the transfer.
TEST_F(Mesh, CorruptedBlobsRestartOrAreReleased) {
    start(2);
    const Bytes blob = blob_of(200000, 4);
    ChunkLog log;
    log.corrupt_offset = 1120 * 40;
    vnet_session_set_chunk_fault_hook(seat[0], ChunkLog::hook, &log);
    PlatformDiagCapture cap;
    ASSERT_EQ(vnet_session_state_begin(seat[0], 2, 0, blob.data(), 200000), 0);
    ASSERT_TRUE(run([&] { return vnet_session_state_pending_receivers(seat[0]) == 0; }));
    EXPECT_EQ(received(1), blob);
    EXPECT_GE(log.sends[1120 * 40], 2);
    vnet_session_state_finish(seat[0], 0);
    vnet_session_state_finish(seat[1], 0);

    log = ChunkLog{};
    log.corrupt_offset = 0;
    log.corrupt_every_time = true;
    ASSERT_EQ(vnet_session_state_begin(seat[0], 2, 0, blob.data(), 200000), 0);
    ASSERT_TRUE(run([&] { return cap.count_containing("failed its checksum 3 times — released") == 1; }));
    EXPECT_EQ(vnet_session_state_inbound_mask(seat[1]), 0u);
    EXPECT_EQ(vnet_session_state_busy(seat[1]), 0);
    for (int i = 0; i < 500; i++) pump_all();
    EXPECT_EQ(vnet_session_state_inbound_mask(seat[1]), 0u) << "the repeated BEGIN does not start it again";
    EXPECT_EQ(vnet_session_state_pending_receivers(seat[0]), 2u);
    EXPECT_EQ(vnet_session_state_busy(seat[0]), 1);
    EXPECT_EQ(vnet_session_state_drop_peer(seat[0], 1), 1);
    EXPECT_EQ(vnet_session_state_busy(seat[0]), 0);
    EXPECT_EQ(vnet_session_state_take_ready(seat[0], nullptr, nullptr, nullptr, nullptr), 1);
    vnet_session_state_finish(seat[0], 0);
}

TEST_F(Mesh, ProbesAnswerPerSeatAndDoneEndsTheMatchReplies) {
    start(3);
    ASSERT_EQ(vnet_session_state_probe(seat[0], 2, 1, 4096, 0xC0FFEE), 0);
    EXPECT_EQ(vnet_session_state_probe(seat[0], 2, 1, 4096, 0xC0FFEE), -1) << "answers still outstanding";
    ASSERT_TRUE(run([&] {
        return vnet_session_state_probe_pending(seat[1], nullptr, nullptr, nullptr, nullptr) &&
               vnet_session_state_probe_pending(seat[2], nullptr, nullptr, nullptr, nullptr);
    }));
    uint8_t op = 0, slot = 0;
    uint32_t length = 0, checksum = 0;
    ASSERT_EQ(vnet_session_state_probe_pending(seat[1], &op, &slot, &length, &checksum), 1);
    EXPECT_EQ(std::vector<uint32_t>({op, slot, length, checksum}),
              std::vector<uint32_t>({2, 1, 4096, 0xC0FFEE}));
    EXPECT_EQ(vnet_session_state_busy(seat[1]), 1);
    EXPECT_EQ(vnet_session_state_probe_reply(seat[1], 1), 0);
    EXPECT_EQ(vnet_session_state_probe_reply(seat[1], 1), -1) << "answered already";
    EXPECT_EQ(vnet_session_state_probe_reply(seat[2], 0), 0);
    int match = -1;
    ASSERT_TRUE(run([&] { return vnet_session_state_probe_take_reply(seat[0], &match) == 1; }));
    EXPECT_EQ(match, 0);
    EXPECT_EQ(vnet_session_state_probe_take_reply_from(seat[0], 1, &match), 1);
    EXPECT_EQ(match, 1);
    EXPECT_EQ(vnet_session_state_probe_take_reply_from(seat[0], 2, &match), 1);
    EXPECT_EQ(match, 0);
    uint32_t asked = 0, answered = 0, matched = 0;
    ASSERT_EQ(vnet_session_state_probe_replies(seat[0], &asked, &answered, &matched), 1);
    EXPECT_EQ(std::vector<uint32_t>({asked, answered, matched}), std::vector<uint32_t>({6, 6, 2}));
    // Both guests answer a match: the host's finish sends DONE, which ends their repeats.
    auto matching_round = [&](uint8_t op, uint8_t slot, uint32_t length, uint32_t sum) {
        ASSERT_EQ(vnet_session_state_probe(seat[0], op, slot, length, sum), 0);
        ASSERT_TRUE(run([&] {
            return vnet_session_state_probe_pending(seat[1], nullptr, nullptr, nullptr, nullptr) &&
                   vnet_session_state_probe_pending(seat[2], nullptr, nullptr, nullptr, nullptr);
        }));
        vnet_session_state_probe_reply(seat[1], 1);
        vnet_session_state_probe_reply(seat[2], 1);
        ASSERT_TRUE(run([&] { return vnet_session_state_probe_take_reply(seat[0], &match) == 1; }));
        EXPECT_EQ(match, 1);
        vnet_session_state_probe_finish(seat[0]);
        ASSERT_TRUE(
            run([&] { return !vnet_session_state_busy(seat[1]) && !vnet_session_state_busy(seat[2]); }));
    };
    vnet_session_state_probe_finish(seat[0]);  // not every seat matched: no DONE
    for (int i = 0; i < 300; i++) pump_all();
    EXPECT_EQ(vnet_session_state_busy(seat[1]), 1) << "the match reply waits for a DONE that does not come";
    EXPECT_EQ(vnet_session_state_busy(seat[2]), 0);
    EXPECT_EQ(vnet_session_try_admit(seat[2], vnet_session_sim_tick(seat[2])), 0)
        << "a mismatch holds admission until the host's blob replaces the probe";

    matching_round(4, 2, 0, 0);  // a new probe replaces the old ones; ops 1 and 4 end at the reply
    matching_round(2, 3, 10, 99);
}

// ---- one session fed by hand --------------------------------------------------------------

// A session of `seats` seats playing `local`, whose one peer address speaks for every seat.
class Fed : public VNetFedSession {
   protected:
    void open(int seats, int local, uint32_t seat_mask = 0) {
        VNetFedSession::open(31, seats, local, 2, SESSION, seat_mask);
    }
    Bytes begin(uint8_t from, uint8_t op, uint32_t id, uint32_t size, uint32_t checksum, uint8_t slot = 0) {
        return build([&](uint8_t* b, int cap) {
            return vnet_proto_encode_state_begin(b, cap, M, SESSION, from, op, slot, id, size, checksum);
        });
    }
    Bytes chunk(uint8_t from, uint32_t id, uint32_t offset, const uint8_t* data, int length) {
        return build([&](uint8_t* b, int cap) {
            return vnet_proto_encode_state_chunk(b, cap, M, SESSION, from, id, offset, data, length);
        });
    }
    uint32_t progress() {
        VNetSessionStats st{};
        vnet_session_get_stats(s, &st);
        return st.transfer_progress;
    }
    // The host, sent an 8 MiB blob of a guest's op 5 in the name of each seat of `refused`,
    // reserves nothing and acknowledges nothing; then seat `from` sends a small blob, which
    // arrives whole.
    void expect_refused_then_taken(const std::vector<uint8_t>& refused, uint8_t from) {
        for (const uint8_t seat : refused) {
            deliver(begin(seat, 5, 0x40000001u, 8388608u, 1u));
            EXPECT_EQ(vnet_session_state_inbound_mask(s), 0u) << "seat " << int(seat);
            EXPECT_EQ(vnet_session_state_busy(s), 0) << "seat " << int(seat);
        }
        EXPECT_TRUE(drain(VNET_MSG_STATE_ACK).empty());
        const Bytes blob = blob_of(3000, 9);
        deliver(begin(from, 5, 0x40000002u, 3000, vnet_proto_checksum(blob.data(), 3000)));
        ASSERT_EQ(vnet_session_state_inbound_mask(s), 1u << from);
        for (uint32_t offset = 0; offset < 3000; offset += 1120)
            deliver(
                chunk(from, 0x40000002u, offset, blob.data() + offset, std::min<int>(1120, 3000 - offset)));
        int sender = -1;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(vnet_session_state_take_ready_from(s, &sender, nullptr, nullptr, &data, &size), 1);
        EXPECT_EQ(sender, from);
        EXPECT_EQ(Bytes(data, data + size), blob);
    }
    // `ms` of the guest's usual life: a receive pass every frame.
    void read_for(int ms) {
        for (int t = 0; t < ms; t += 16) {
            vnet_memnet_advance_ms(net, 16);
            vnet_session_pump(s);
        }
    }
};

TEST_F(Fed, BadBeginsAndChunksChangeNothing) {
    open(3, 1);
    const Bytes blob = blob_of(3000, 5);
    const uint32_t sum = vnet_proto_checksum(blob.data(), 3000);
    struct Case {
        uint8_t from, op;
        uint32_t id, size;
    } refused[] = {
        {0, 2, 1, 0},        // empty
        {0, 2, 1, 8388609},  // too large
        {0, 2, 0, 3000},     // id 0
        {0, 5, 1, 3000},     // op 5 is for the host only
        {2, 2, 1, 3000},     // another guest sends no host op
        {1, 2, 1, 3000},     // our own wire seat
        {9, 2, 1, 3000},     // no such seat
    };
    for (const Case& c : refused) {
        deliver(begin(c.from, c.op, c.id, c.size, sum));
        EXPECT_EQ(vnet_session_state_inbound_mask(s), 0u) << int(c.from) << " " << int(c.op);
    }
    EXPECT_TRUE(drain(VNET_MSG_STATE_ACK).empty());

    deliver(begin(0, 2, 7, 3000, sum));
    ASSERT_EQ(vnet_session_state_inbound_mask(s), 1u);
    auto acks = drain(VNET_MSG_STATE_ACK);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].acked_bytes, 0u);
    struct Chunk {
        uint32_t id, offset;
        int length;
    } bad[] = {
        {7, 3360, 10},    // past the size
        {7, 2240, 1120},  // runs over the end (the last chunk is 760 bytes)
        {8, 0, 1120},     // unknown id
        {7, 5, 1115},     // not at a chunk boundary
        {7, 0, 100},      // shorter than its chunk
    };
    for (const Chunk& c : bad) {
        deliver(chunk(0, c.id, c.offset, blob.data(), c.length));
        EXPECT_EQ(progress(), 0u) << c.offset;
    }
    deliver(chunk(0, 7, 1120, blob.data() + 1120, 1120));
    EXPECT_EQ(progress(), 0u) << "chunk 1 is held but chunk 0 is missing";
    deliver(chunk(0, 7, 0, blob.data(), 1120));
    EXPECT_EQ(progress(), 2240u);
    deliver(chunk(0, 7, 2240, blob.data() + 2240, 760));
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(vnet_session_state_take_ready(s, nullptr, nullptr, &data, &size), 1);
    EXPECT_EQ(Bytes(data, data + size), blob);
    acks = drain(VNET_MSG_STATE_ACK);
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks.back().acked_bytes, 3000u);
    vnet_session_state_finish(s, 0);

    // Repeats after finishing: a full acknowledgement, chunks at most every 20 ms.
    deliver(begin(0, 2, 7, 3000, sum));
    acks = drain(VNET_MSG_STATE_ACK);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].acked_bytes, 3000u);
    EXPECT_EQ(vnet_session_state_inbound_mask(s), 0u);
    for (int i = 0; i < 5; i++) deliver(chunk(0, 7, 0, blob.data(), 1120));
    EXPECT_EQ(drain(VNET_MSG_STATE_ACK).size(), 1u);
    vnet_memnet_advance_ms(net, 20);
    deliver(chunk(0, 7, 0, blob.data(), 1120));
    EXPECT_EQ(drain(VNET_MSG_STATE_ACK).size(), 1u);
    deliver(begin(0, 2, 6, 3000, sum));  // older id
    EXPECT_EQ(vnet_session_state_inbound_mask(s), 0u);
}

// Regression: the host of a two-seat match took transfers opened in the name of seats 2 to 7,
// which do not exist, reserving up to 8 MiB for each. A transfer is taken only for a seat of the
// match that a peer holds: not one beyond the count, not the host's own, not one outside the
// match's seats.
TEST_F(Fed, TransfersForSeatsNoPeerHoldsReserveNothing) {
    open(2, 0);
    expect_refused_then_taken({2, 3, 4, 5, 6, 7, 0, 9}, 1);
}

TEST_F(Fed, TransfersForASeatOutsideTheMatchsSeatsReserveNothing) {
    open(3, 0, 0x3u);
    expect_refused_then_taken({2}, 1);
}

TEST_F(Fed, NewBeginsReplaceTheSendersOneBuffer) {
    open(2, 1);
    for (uint32_t id = 1; id <= 50; id++) {
        deliver(begin(0, 3, id, 4000000, id));
        EXPECT_EQ(vnet_session_state_inbound_mask(s), 1u);
    }
    VNetSessionStats st{};
    vnet_session_get_stats(s, &st);
    EXPECT_EQ(st.transfer_size, 4000000u);
    // The slot holds the newest: a chunk of id 50 counts, one of id 49 does not.
    const Bytes data(1120, 1);
    deliver(chunk(0, 49, 0, data.data(), 1120));
    EXPECT_EQ(progress(), 0u);
    deliver(chunk(0, 50, 0, data.data(), 1120));
    EXPECT_EQ(progress(), 1120u);
    vnet_session_state_finish_from(s, -1, 0);
    EXPECT_EQ(vnet_session_state_inbound_mask(s), 0u);
}

TEST_F(Fed, ProbeRepliesFromSeatsNotAskedOrForAnotherProbeAreIgnored) {
    open(3, 0);
    // The host needs a running session to probe: the bare socket plays both guests' handshake.
    for (uint8_t g = 1; g <= 2; g++)
        deliver(build([&](uint8_t* b, int cap) { return vnet_proto_encode_ready(b, cap, M, SESSION, g); }));
    vnet_memnet_advance_ms(net, 100);  // the host looks at the READY flags when it sends its own
    vnet_session_pump(s);
    ASSERT_EQ(vnet_session_is_running(s), 1);
    ASSERT_EQ(vnet_session_state_probe(s, 2, 1, 500, 0xAB), 0);
    auto probes = drain(VNET_MSG_STATE_PROBE);
    ASSERT_EQ(probes.size(), 1u);
    auto reply = [&](uint8_t from, uint32_t checksum, int match) {
        deliver(build([&](uint8_t* b, int cap) {
            return vnet_proto_encode_state_probe_reply(b, cap, M, SESSION, from, 2, 1, match, 500, checksum);
        }));
    };
    reply(2, 0xAC, 1);  // another probe
    reply(0, 0xAB, 1);  // our own seat
    uint32_t asked = 0, answered = 0, matched = 0;
    ASSERT_EQ(vnet_session_state_probe_replies(s, &asked, &answered, &matched), 1);
    EXPECT_EQ(asked, 6u);
    EXPECT_EQ(answered, 0u);
    reply(1, 0xAB, 1);
    int match = -1;
    EXPECT_EQ(vnet_session_state_probe_take_reply(s, &match), 0);
    // Repeated every 8 ms with the answered mask until seat 2 answers.
    vnet_memnet_advance_ms(net, 8);
    vnet_session_pump(s);
    probes = drain(VNET_MSG_STATE_PROBE);
    ASSERT_FALSE(probes.empty());
    EXPECT_EQ(probes.back().answered_mask, 2u);
    EXPECT_EQ(vnet_session_state_drop_peer(s, 2), 1);
    ASSERT_EQ(vnet_session_state_probe_take_reply(s, &match), 1);
    EXPECT_EQ(match, 1);
    vnet_session_state_probe_finish(s);
    EXPECT_EQ(drain(VNET_MSG_STATE_PROBE_DONE).size(), 1u);
    reply(1, 0xAB, 1);  // a late match reply for the finished probe gets DONE again
    EXPECT_EQ(drain(VNET_MSG_STATE_PROBE_DONE).size(), 1u);
}

TEST_F(Fed, AGuestRepeatsItsMatchReplyUntilDone) {
    open(2, 1);
    auto probe = [&](uint8_t answered) {
        deliver(build([&](uint8_t* b, int cap) {
            return vnet_proto_encode_state_probe_ex(b, cap, M, SESSION, 0, 2, 1, 700, 0x77, answered);
        }));
    };
    probe(0);
    ASSERT_EQ(vnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(vnet_session_state_probe_reply(s, 1), 0);
    EXPECT_EQ(drain(VNET_MSG_STATE_PROBE_REPLY).size(), 1u);
    vnet_memnet_advance_ms(net, 49);
    vnet_session_pump(s);
    EXPECT_EQ(drain(VNET_MSG_STATE_PROBE_REPLY).size(), 0u);
    vnet_memnet_advance_ms(net, 1);
    vnet_session_pump(s);
    EXPECT_EQ(drain(VNET_MSG_STATE_PROBE_REPLY).size(), 1u);
    probe(0);  // the same probe again: the stored reply
    auto replies = drain(VNET_MSG_STATE_PROBE_REPLY);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].match, 1);
    probe(2);  // our bit is in its answered mask: ignored
    EXPECT_EQ(drain(VNET_MSG_STATE_PROBE_REPLY).size(), 0u);
    EXPECT_EQ(vnet_session_state_busy(s), 1);
    deliver(build([&](uint8_t* b, int cap) {
        return vnet_proto_encode_state_probe_done(b, cap, M, SESSION, 0, 2, 1, 700, 0x77);
    }));
    EXPECT_EQ(vnet_session_state_busy(s), 0);
    read_for(100);
    EXPECT_EQ(drain(VNET_MSG_STATE_PROBE_REPLY).size(), 0u);
    // A copy the host sent before our reply reached it, arriving after its DONE, is not asked of
    // the owner again (it would run the owner's command twice), nor is it the session's busy
    // probe; the same probe a second later is a new question.
    probe(0);
    EXPECT_EQ(vnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(vnet_session_state_busy(s), 0);
    read_for(900);
    probe(0);
    EXPECT_EQ(vnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr), 1);
    // The host's next probe overtook the DONE of this one: a late copy of this one does not
    // replace the next as the question to answer.
    ASSERT_EQ(vnet_session_state_probe_reply(s, 1), 0);
    deliver(build([&](uint8_t* b, int cap) {
        return vnet_proto_encode_state_probe_ex(b, cap, M, SESSION, 0, 2, 2, 0, 0x99, 0);
    }));
    probe(0);
    uint8_t slot = 0;
    ASSERT_EQ(vnet_session_state_probe_pending(s, nullptr, &slot, nullptr, nullptr), 1);
    EXPECT_EQ(slot, 2);
}

// A load of a slot is over on the guest once it answered with a match (the host sends no DONE for
// it): copies the host sent before the answer reached it must not ask the owner again (a second,
// lone load once the menu that asked it had closed), but are answered again, in case the first
// answer was lost. The same load asked a second later is a new question. The second counts only
// while the guest reads: copies that waited in its socket while it did not (applying the slot, or
// kept off the processor) are still the old question when it reads them, however late.
TEST_F(Fed, AGuestAnswersALateCopyOfAMatchedLoadWithoutAskingItsOwnerAgain) {
    open(2, 1);
    auto probe = [&] {
        deliver(build([&](uint8_t* b, int cap) {
            return vnet_proto_encode_state_probe_ex(b, cap, M, SESSION, 0, 1, 3, 700, 0x77, 0);
        }));
    };
    probe();
    ASSERT_EQ(vnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(vnet_session_state_probe_reply(s, 1), 0);
    EXPECT_EQ(drain(VNET_MSG_STATE_PROBE_REPLY).size(), 1u);
    EXPECT_EQ(vnet_session_state_busy(s), 0);
    vnet_memnet_advance_ms(net, 30);
    probe();
    EXPECT_EQ(vnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(vnet_session_state_busy(s), 0);
    const auto replies = drain(VNET_MSG_STATE_PROBE_REPLY);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].match, 1);
    EXPECT_EQ(replies[0].slot, 3);
    for (const int stall_ms : {1500, 5000}) {
        SCOPED_TRACE(stall_ms);
        vnet_memnet_advance_ms(net, stall_ms);
        probe();
        EXPECT_EQ(vnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr), 0)
            << "a copy read after a stall is no new load";
        EXPECT_EQ(drain(VNET_MSG_STATE_PROBE_REPLY).size(), 1u);
    }
    read_for(1000);
    probe();
    EXPECT_EQ(vnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr), 1);
}

// Once the guest answered a load's "ready?" (a question of no bytes), its owner has gone on from
// that load: a copy of it taken as a new question would wait for an answer the owner no longer
// gives, and the guest would admit no tick while it waits. However late a copy is read, it is
// answered again without the owner, until the next load asks of its slot.
TEST_F(Fed, ALateCopyOfALoadsReadyQuestionNeverReachesTheOwnerAgain) {
    open(2, 1);
    auto ask = [&](uint32_t length, uint32_t checksum) {
        deliver(build([&](uint8_t* b, int cap) {
            return vnet_proto_encode_state_probe_ex(b, cap, M, SESSION, 0, 1, 3, length, checksum, 0);
        }));
    };
    const auto ready = [&] { ask(0, 0x4C4F4144u); };
    ready();
    ASSERT_EQ(vnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(vnet_session_state_probe_reply(s, 1), 0);
    EXPECT_EQ(drain(VNET_MSG_STATE_PROBE_REPLY).size(), 1u);
    const struct {
        const char* when;
        int stall_ms, read_ms;
    } copies[] = {{"soon", 30, 0}, {"after a stall", 5000, 0}, {"after reading for seconds", 0, 3000}};
    for (const auto& c : copies) {
        SCOPED_TRACE(c.when);
        vnet_memnet_advance_ms(net, c.stall_ms);
        read_for(c.read_ms);
        drain(VNET_MSG_STATE_PROBE_REPLY);
        ready();
        EXPECT_EQ(vnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(vnet_session_state_busy(s), 0);
        const auto replies = drain(VNET_MSG_STATE_PROBE_REPLY);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].match, 1);
    }
    // The next load of the same slot: its slot question, then its "ready?", each for the owner.
    ask(700, 0x77);
    ASSERT_EQ(vnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(vnet_session_state_probe_reply(s, 1), 0);
    ready();
    EXPECT_EQ(vnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr), 1);
}

// ---- ICE paths: the window adapts and is learned for the next transfer ----------------------

// The host's session over a stand-in ICE agent whose datagrams the test reads and writes.
class IcePath : public ::testing::Test {
   protected:
    struct End {
        std::deque<Bytes> inbox;   // to the session
        std::deque<Bytes> outbox;  // from the session
    };
    static int send_fn(VNetIceAgent* agent, const void* bytes, int length) {
        auto* e = reinterpret_cast<End*>(agent);
        e->outbox.emplace_back(static_cast<const uint8_t*>(bytes),
                               static_cast<const uint8_t*>(bytes) + length);
        return length;
    }
    static int recv_fn(VNetIceAgent* agent, void* buffer, int capacity, int* length) {
        auto* e = reinterpret_cast<End*>(agent);
        if (e->inbox.empty()) return -1;
        const Bytes b = e->inbox.front();
        e->inbox.pop_front();
        if (static_cast<int>(b.size()) > capacity) return -1;
        std::memcpy(buffer, b.data(), b.size());
        *length = static_cast<int>(b.size());
        return 0;
    }
    void SetUp() override {
        net = vnet_memnet_create(41);
        vnet_memnet_install(net);
        vnet_memnet_advance_ms(net, 1000);
        s = make_session(net, 2, 0);
        ASSERT_EQ(
            vnet_transport_start_ice(&s->transport, send_fn, recv_fn, reinterpret_cast<VNetIceAgent*>(&end)),
            0);
        s->state = VNET_SESSION_HANDSHAKE;
        end.inbox.push_back(
            build([&](uint8_t* b, int cap) { return vnet_proto_encode_ready(b, cap, M, SESSION, 1); }));
        vnet_session_pump(s);
        ASSERT_EQ(vnet_session_is_running(s), 1);
    }
    void TearDown() override {
        vnet_session_destroy(s);
        vnet_memnet_destroy(net);
    }
    int chunks_sent() {
        int n = 0;
        for (const Bytes& b : end.outbox) {
            auto m = std::make_unique<VNetMsg>();
            if (vnet_proto_decode(b.data(), static_cast<int>(b.size()), M, m.get()) == 0 &&
                m->type == VNET_MSG_STATE_CHUNK)
                n++;
        }
        end.outbox.clear();
        return n;
    }
    void ack(uint32_t id, uint32_t bytes) {
        end.inbox.push_back(build([&](uint8_t* b, int cap) {
            return vnet_proto_encode_state_ack(b, cap, M, SESSION, 1, id, bytes);
        }));
    }
    std::string last_line(const PlatformDiagCapture& cap) {
        const auto lines = cap.texts("vnet_state");
        return lines.empty() ? "" : lines.back();
    }

    VNetMemNet* net = nullptr;
    VNetSession* s = nullptr;
    End end;
};

TEST_F(IcePath, WindowBurstAndTimeoutAdaptFromLearnedValues) {
    PlatformDiagCapture cap;
    const Bytes blob = blob_of(1 << 20, 6);
    ASSERT_EQ(vnet_session_state_begin(s, 2, 0, blob.data(), 1 << 20), 0);
    EXPECT_NE(last_line(cap).find("0/1048576 acked (0 KiB/s) cwnd=32768 chunks=16 to=80ms (ice)"),
              std::string::npos)
        << last_line(cap);
    EXPECT_EQ(chunks_sent(), 16);
    ack(1, 1120);  // raises the lowest: + 8,192 bytes, + 2 chunks, - 5 ms
    vnet_session_pump(s);
    EXPECT_NE(last_line(cap).find("cwnd=40960 chunks=18 to=75ms (ice)"), std::string::npos) << last_line(cap);
    ack(1, 1120);  // no raise
    ack(1, 2240);
    vnet_session_pump(s);
    EXPECT_NE(last_line(cap).find("cwnd=49152 chunks=20 to=70ms (ice)"), std::string::npos) << last_line(cap);
    chunks_sent();
    // No acknowledgement for a whole timeout halves window and burst and adds 20 ms, twice here:
    // 49,152 and 20 at 70 ms, then 24,576 and 10 at 90 ms.
    vnet_memnet_advance_ms(net, 70);
    vnet_session_pump(s);
    vnet_memnet_advance_ms(net, 500);
    vnet_session_pump(s);
    EXPECT_NE(last_line(cap).find("cwnd=12288 chunks=5 to=110ms (ice)"), std::string::npos) << last_line(cap);
    // Finished at these values, they are learned: the next transfer starts with them.
    ack(1, 1 << 20);
    vnet_session_pump(s);
    EXPECT_EQ(vnet_session_state_pending_receivers(s), 0u);
    vnet_session_state_finish(s, 0);
    ASSERT_EQ(vnet_session_state_begin(s, 2, 0, blob.data(), 1 << 20), 0);
    EXPECT_NE(last_line(cap).find("cwnd=32768 chunks=16 to=80ms"), std::string::npos)
        << "the learned 20,480 and 7 are raised to the ICE floor: " << last_line(cap);
    for (int i = 0; i < 40; i++) {
        ack(2, 1120u * (i + 1));
        vnet_session_pump(s);
    }
    ack(2, 1 << 20);
    vnet_session_pump(s);
    vnet_session_state_finish(s, 0);
    ASSERT_EQ(vnet_session_state_begin(s, 2, 0, blob.data(), 1 << 20), 0);
    EXPECT_NE(last_line(cap).find("cwnd=262144 chunks=64 to=80ms"), std::string::npos)
        << "forty raises reach the ceilings: " << last_line(cap);
}

}  // namespace
