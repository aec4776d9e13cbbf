// Guards the agreed load against a transfer sent when every slot file already matches (or
// withheld when one differs), a guest that keeps an older slot file after receiving the host's, a
// commit that happens more or less than once per peer, a second load inside the cooldown, and a
// host that waits forever for a guest that could not load. Peers run in one process, each with
// its own save root, over an in-memory stand-in for the engine's probes and transfers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "netplay/snes_netplay_state.h"
#include "netplay/support/state_probe_fake.h"
#include "netplay/vnet/vnet_session.h"
#include "platform/platform_fs.h"
#include "runtime/common_rtl.h"
#include "test_support.h"

namespace {

struct LoadNet;

// The link callbacks reach this record through their user pointer. The back pointer net is a plain
// one because LoadNet owns its peers, so a peer must not outlive its net.
struct LoadPeer {
    LoadNet* net = nullptr;
    int seat = 0;
    std::string root;
    SnesNetplayLoad load{};
    SnesNetplayStateLink link{};
    std::vector<uint8_t> machine;
    bool refuse_loads = false;
    // -1 stands for "no answer given"; pump sets it before asking a guest, so an answer left from
    // an earlier probe cannot pass for a new one.
    int pending_answer = -1;
    int loads = 0, resyncs = 0;
    std::vector<std::string> ended;
};

struct LoadNet {
    std::vector<std::unique_ptr<LoadPeer>> peers;
    StateProbeFake probe;
    struct Sent {
        uint8_t slot;
        std::vector<uint8_t> data;
    };
    // Both lists receive a copy of each transfer: pending is emptied by delivery in pump, while
    // sent keeps the full record for the tests to count.
    std::vector<Sent> pending, sent;
    uint32_t now = 100000;

    LoadPeer& host() { return *peers[0]; }
    // RtlSetSaveRoot takes no peer, so the root must be switched before a peer's code runs.
    // Without it one peer would read or replace the slot files of another.
    void enter(LoadPeer& p) { RtlSetSaveRoot(p.root.c_str()); }

    // One round for the whole group: the host steps first, then the guests that still owe an
    // answer, then transfers are delivered. A transfer queued by the host step is therefore
    // delivered in the same round, after the guests were asked.
    void pump(uint32_t step_ms = 16) {
        now += step_ms;
        enter(host());
        snes_netplay_load_host_step(&host().load, &host().link, now);
        for (size_t i = 1; i < peers.size(); i++) {
            LoadPeer& g = *peers[i];
            // A guest whose probe call does not return 1 is not recorded, so it stays on the
            // waiting list and is asked again with the same fields next round.
            if (!probe.waiting_for(static_cast<int>(i))) continue;
            enter(g);
            g.pending_answer = -1;
            if (snes_netplay_load_guest_probe(&g.load, &g.link, probe.slot, probe.size, probe.hash, now) ==
                1) {
                EXPECT_NE(g.pending_answer, -1);
                probe.record(static_cast<int>(i), g.pending_answer);
            }
        }
        std::vector<Sent> due;
        // Swapping first keeps the loop off a list that callbacks may append to; a transfer sent
        // during delivery waits for the next pump.
        due.swap(pending);
        for (const Sent& t : due) {
            for (size_t i = 1; i < peers.size(); i++) {
                enter(*peers[i]);
                snes_netplay_load_transfer_done(&peers[i]->load, &peers[i]->link, false, t.slot,
                                                t.data.data(), t.data.size(), now);
            }
            // The host learns of completion after every guest has handled the bytes, and the true
            // flag marks it as the sending side.
            enter(host());
            snes_netplay_load_transfer_done(&host().load, &host().link, true, t.slot, t.data.data(),
                                            t.data.size(), now);
        }
        RtlSetSaveRoot(nullptr);
    }
    // A net that has not started a load is idle too, so a wait on this must follow a request that
    // really moved the host out of NP_LOAD_NONE.
    bool idle() const {
        for (auto& p : peers)
            if (p->load.phase != NP_LOAD_NONE) return false;
        return true;
    }
    int request(int32_t slot) {
        enter(host());
        const int r = snes_netplay_load_request(&host().load, &host().link, slot, false, now);
        RtlSetSaveRoot(nullptr);
        return r;
    }
};

LoadPeer* me(void* user) {
    return static_cast<LoadPeer*>(user);
}

std::unique_ptr<LoadNet> make_load_net(int peers) {
    auto net = std::make_unique<LoadNet>();
    net->probe.peers = peers;
    for (int i = 0; i < peers; i++) {
        auto p = std::make_unique<LoadPeer>();
        p->net = net.get();
        p->seat = i;
        p->root = pellory_test_temp_dir(("npload" + std::to_string(i)).c_str());
        SnesNetplayStateLink& L = p->link;
        L.user = p.get();
        L.probe = [](void* u, uint8_t kind, uint8_t slot, uint32_t size, uint32_t hash) {
            EXPECT_EQ(kind, NP_KIND_LOAD);
            return me(u)->net->probe.send(kind, slot, size, hash) ? 1 : 0;
        };
        L.probe_answered = [](void* u, uint32_t* asked, uint32_t* matched) {
            return me(u)->net->probe.take(asked, matched) ? 1 : 0;
        };
        L.answer = [](void* u, int match) { me(u)->pending_answer = match; };
        L.send = [](void* u, uint8_t kind, uint8_t slot, const uint8_t* data, uint32_t size) {
            EXPECT_EQ(kind, NP_KIND_LOAD);
            // The bytes are copied because delivery happens after this callback has returned, when
            // the caller's buffer may have changed.
            LoadNet::Sent s{slot, std::vector<uint8_t>(data, data + size)};
            me(u)->net->pending.push_back(s);
            me(u)->net->sent.push_back(s);
            return 1;
        };
        // A refusal returns before touching machine or loads, so the counters show successful
        // loads alone.
        L.load_snapshot = [](void* u, const uint8_t* data, size_t size) {
            if (me(u)->refuse_loads) return 0;
            me(u)->machine.assign(data, data + size);
            me(u)->loads++;
            return 1;
        };
        L.resync = [](void* u) { me(u)->resyncs++; };
        L.end_match = [](void* u, const char* reason) { me(u)->ended.push_back(reason); };
        net->peers.push_back(std::move(p));
    }
    return net;
}

// Writes under the peer's own root by full path, so it does not depend on which save root is set
// at the moment.
void write_slot(const LoadPeer& p, int slot, const std::string& bytes) {
    const std::string path = p.root + "/save" + std::to_string(slot) + ".sav";
    ASSERT_TRUE(platform_write_file_atomic(path.c_str(), bytes.data(), bytes.size()));
}

TEST(NetplayLoad, EveryPeerCommitsOnceOnTheHostsSlotWithOrWithoutTransfer) {
    const struct {
        const char* name;
        bool guest_differs;
    } cases[] = {{"equal slot files", false}, {"one guest holds an older file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto net = make_load_net(3);
        for (auto& p : net->peers) write_slot(*p, 19, "host state of slot 19");
        if (c.guest_differs) write_slot(*net->peers[2], 19, "older");
        ASSERT_EQ(net->request(25), 1);
        EXPECT_EQ(net->probe.slot, 19) << "slot 25 is slot 19";
        // At most 50 rounds of 16 ms, 800 ms in all, so a load that stalls fails the assertion
        // below instead of hanging the test.
        for (int i = 0; i < 50 && !net->idle(); i++) net->pump();
        ASSERT_TRUE(net->idle());
        EXPECT_EQ(net->sent.size(), c.guest_differs ? 1u : 0u);
        for (auto& p : net->peers) {
            EXPECT_EQ(std::string(p->machine.begin(), p->machine.end()), "host state of slot 19") << p->seat;
            // Exactly one load and one resync is expected on the host and on both guests,
            // including the guest that had to receive the file first.
            EXPECT_EQ(p->loads, 1) << p->seat;
            EXPECT_EQ(p->resyncs, 1) << p->seat;
            EXPECT_NE(p->load.cooldown_deadline, 0u) << p->seat;
            EXPECT_EQ(pellory_test_read_file(p->root + "/save19.sav"), "host state of slot 19") << p->seat;
        }

        // Inside the cooldown a second load sends nothing; afterwards it goes out.
        const int probes = net->probe.sent;
        // The request returns 1 whether or not a load starts, so the probe count and the phase
        // tell the cases apart. 1000 ms after the last round the cooldown still holds; 600 ms
        // more, 1600 in total, and the next request sends a probe.
        net->pump(1000);
        EXPECT_EQ(net->request(19), 1);
        EXPECT_EQ(net->probe.sent, probes);
        EXPECT_EQ(net->host().load.phase, NP_LOAD_NONE);
        net->pump(600);
        EXPECT_EQ(net->request(19), 1);
        EXPECT_EQ(net->probe.sent, probes + 1);
        EXPECT_EQ(net->host().load.phase, NP_LOAD_PROBING);
    }
}

TEST(NetplayLoad, RefusedRequestsSendNothing) {
    auto net = make_load_net(2);
    write_slot(net->host(), 0, "slot zero");
    // These calls bypass LoadNet::request, which passes false for busy, so the test must select
    // the host's save root itself and clear it at the end.
    net->enter(net->host());
    EXPECT_EQ(snes_netplay_load_request(&net->host().load, &net->host().link, -4, true, net->now), 1);
    EXPECT_EQ(net->probe.sent, 0) << "busy";
    EXPECT_EQ(snes_netplay_load_request(&net->host().load, &net->host().link, 3, false, net->now), 1);
    EXPECT_EQ(net->probe.sent, 0) << "no save in slot 3";
    EXPECT_EQ(snes_netplay_load_request(&net->host().load, &net->host().link, -4, false, net->now), 1);
    EXPECT_EQ(net->probe.sent, 1);
    EXPECT_EQ(net->probe.slot, 0) << "slot -4 is slot 0";
    // No pump ran since the accepted request, so its probe is still open, and this one has to
    // leave the count at 1.
    EXPECT_EQ(snes_netplay_load_request(&net->host().load, &net->host().link, 0, false, net->now), 1);
    EXPECT_EQ(net->probe.sent, 1) << "a load is already under way";
    RtlSetSaveRoot(nullptr);
}

TEST(NetplayLoad, HostEndsTheMatchWhenAGuestNeverBecomesReady) {
    auto net = make_load_net(3);
    for (auto& p : net->peers) write_slot(*p, 5, "slot five");
    // The stale file forces a transfer to this guest, which is what leads it to the load it
    // refuses; guest 2 already matches and can become ready.
    write_slot(*net->peers[1], 5, "stale");
    net->peers[1]->refuse_loads = true;  // the transferred slot does not load there
    ASSERT_EQ(net->request(5), 1);
    for (int i = 0; i < 10; i++) net->pump();
    ASSERT_EQ(net->host().load.phase, NP_LOAD_READY);
    ASSERT_TRUE(net->host().load.waiting_ready);
    EXPECT_EQ(net->peers[1]->load.phase, NP_LOAD_NONE) << "the guest abandoned its load";
    // Each pump in the loop starts below the limit minus 1000 and adds 1000, so the loop ends at
    // or beyond that mark but still under the limit.
    const uint32_t since = net->host().load.ready_since;
    while (net->now - since < NP_LOAD_WAIT_LIMIT_MS - 1000) net->pump(1000);
    EXPECT_TRUE(net->host().ended.empty()) << "not before the limit";
    // Three more seconds take the wait at least 2000 ms past the limit. A single recorded end
    // shows that rounds after the timeout do not report it again.
    for (int i = 0; i < 3; i++) net->pump(1000);
    ASSERT_EQ(net->host().ended.size(), 1u);
    EXPECT_EQ(net->host().ended[0], "load_timeout");
    // The host commits after its guests are ready, so a load that timed out must leave its own
    // resync count untouched.
    EXPECT_EQ(net->host().resyncs, 0) << "no commit";
    EXPECT_EQ(net->host().load.phase, NP_LOAD_NONE);
}

}  // namespace
