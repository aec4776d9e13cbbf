// Guards sessions over ICE against never leaving the connecting state, hub signals routed to the
// wrong guest, adopted agents that are not used, and a relay fallback that fires off its clock.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ice_fixtures.h"
#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_session.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "test_ports.h"

namespace {

// Budget in real milliseconds for one connection or run. The loops that use it read the OS clock,
// not a seat's settable one, so a session that never connects ends in a failed assertion instead
// of a hang.
constexpr int RUN_MS = 20000;

// One seat over ICE: its session, the signals it emitted, what it published.
struct IceSeat {
    // Owned by this seat: made in the constructor, destroyed in the destructor.
    VNetSession* s = nullptr;
    int seat = 0;
    // Filled by the signal hook and emptied by the test loops. Nothing reaches another seat until
    // a loop moves it there.
    std::deque<VNetIceSignal> outbox;
    // Per tick, every row flattened as a length byte followed by its payload, in row order. Rows
    // {5,0} and {5,1} become 2,5,0,2,5,1.
    std::map<uint32_t, std::vector<uint8_t>> published;
    uint64_t fake_now = 0;  // the session clock when set

    // The payload holds the tick's low byte and the seat number, so rows that are swapped between
    // seats or land on the wrong tick compare as different.
    static void sample(uint32_t tick, VNetInputRow* row, void* user) {
        row->payload_length = 2;
        row->payload[0] = static_cast<uint8_t>(tick);
        row->payload[1] = static_cast<uint8_t>(static_cast<IceSeat*>(user)->seat);
    }
    // Appends to the tick's entry rather than replacing it, so a tick published twice on one seat
    // only would show up as a mismatch between seats.
    static void publish(uint32_t tick, const VNetInputRow* rows, int n, void* user) {
        std::vector<uint8_t>& out = static_cast<IceSeat*>(user)->published[tick];
        for (int i = 0; i < n; i++) {
            out.push_back(static_cast<uint8_t>(rows[i].payload_length));
            out.insert(out.end(), rows[i].payload, rows[i].payload + rows[i].payload_length);
        }
    }
    // Only queues a copy. Delivery waits for the test loop, so no session is entered from inside
    // another session's callback.
    static void signal(const VNetIceSignal* sig, void* user) {
        static_cast<IceSeat*>(user)->outbox.push_back(*sig);
    }
    // Zero in fake_now means real time; any other value freezes the session clock until the test
    // changes it.
    static uint64_t clock(void* user) {
        auto* me = static_cast<IceSeat*>(user);
        return me->fake_now ? me->fake_now : vnet_os_monotonic_ms();
    }

    IceSeat(int n, int local, bool fake_clock = false) : seat(local) {
        VNetSessionConfig c{};
        c.seat_count = static_cast<uint8_t>(n);
        c.local_seat = static_cast<uint8_t>(local);
        c.input_delay = 2;
        c.input_redundancy = 3;
        c.session_number = 0x1CE;
        c.protocol_magic = VNET_PROTO_MAGIC;
        VNetSessionHooks h{};
        h.sample_local = sample;
        h.publish = publish;
        h.on_signal = signal;
        h.now_ms = clock;
        // The hooks get this object's raw address, so a seat must stay where it was built for as
        // long as its session lives. The tests keep seats as locals and pass pointers to them.
        h.user = this;
        // Set before the session is created, so the clock hook already answers with fake time
        // during creation. The start must not be zero, since zero selects the real clock.
        if (fake_clock) fake_now = 10000;
        s = vnet_session_create(&c, &h);
    }
    ~IceSeat() { vnet_session_destroy(s); }
};

// Hands every queued signal of `from` to `to` as a remote one; a hub's signals go to the guest
// their sender byte names, a guest's to the hub's agent for that guest.
void carry(IceSeat* from, const std::vector<IceSeat*>& all, bool from_hub) {
    while (!from->outbox.empty()) {
        // The converted copy is taken before the pop, which destroys the queued element.
        const VNetIceSignal s = vnet_test_as_remote(from->outbox.front());
        from->outbox.pop_front();
        if (from_hub) {
            for (IceSeat* p : all)
                if (p->seat == s.sender) vnet_session_push_signal(p->s, &s);
        } else {
            // Here the seat number says which guest the signal came from, so the hub can pick the
            // matching agent. This relies on the hub being all[0].
            vnet_session_push_signal_from(all[0]->s, from->seat, &s);
        }
    }
}

// Returns true once every seat has simulated `ticks` ticks, false when RUN_MS runs out. Without a
// hub it exchanges signals between all[0] and all[1] only, so it expects exactly two seats.
bool run_admitting(const std::vector<IceSeat*>& all, bool hub, uint32_t ticks) {
    const uint64_t end = vnet_os_monotonic_ms() + RUN_MS;
    while (vnet_os_monotonic_ms() < end) {
        bool done = true;
        for (IceSeat* p : all) {
            vnet_session_pump(p->s);
            // Each seat advances at most one tick per pass, and only after that tick was admitted.
            // A seat that has reached the target stops advancing but is still pumped, so a slower
            // seat can go on receiving from it.
            if (vnet_session_is_running(p->s) && vnet_session_sim_tick(p->s) < ticks &&
                vnet_session_try_admit(p->s, vnet_session_sim_tick(p->s)))
                vnet_session_advance(p->s);
            done = done && vnet_session_sim_tick(p->s) >= ticks;
        }
        if (hub) {
            carry(all[0], all, true);
            for (size_t i = 1; i < all.size(); i++) carry(all[i], all, false);
        } else {
            for (size_t i = 0; i < 2; i++) {
                // 1 - i names the opposite seat: 0 sends to 1 and 1 sends to 0.
                IceSeat* other = all[1 - i];
                while (!all[i]->outbox.empty()) {
                    const VNetIceSignal s = vnet_test_as_remote(all[i]->outbox.front());
                    all[i]->outbox.pop_front();
                    vnet_session_push_signal(other->s, &s);
                }
            }
        }
        if (done) return true;
        vnet_os_sleep_micros(1000);
    }
    return false;
}

// Compares every seat with the first one. A tick that a seat never published makes at() throw,
// which fails the test too.
void expect_same_inputs(const std::vector<IceSeat*>& all, uint32_t ticks) {
    for (uint32_t t = 0; t < ticks; t++)
        for (IceSeat* p : all) ASSERT_EQ(p->published.at(t), all[0]->published.at(t)) << "tick " << t;
}

TEST(SessionIce, TwoSessionsConnectAndAdmitInputs) {
    IceSeat host(2, 0), guest(2, 1);
    VNetIceConfig c = vnet_test_ice_config();
    c.gather_early = 1;
    ASSERT_EQ(vnet_session_start_ice(host.s, &c), 0);
    c.gather_early = 0;
    ASSERT_EQ(vnet_session_start_ice(guest.s, &c), 0);
    VNetSessionStats st{};
    // Read before any signal has been carried across, so no path can have been chosen yet.
    vnet_session_get_stats(host.s, &st);
    EXPECT_STREQ(st.path, "pending");
    ASSERT_TRUE(run_admitting({&host, &guest}, false, 60));
    expect_same_inputs({&host, &guest}, 60);
    vnet_session_get_stats(guest.s, &st);
    EXPECT_STREQ(st.path, "host");
    // The 10 characters cover the address and its colon, leaving the port free to vary.
    EXPECT_EQ(std::strncmp(st.local_address, "127.0.0.1:", 10), 0) << st.local_address;
    EXPECT_EQ(std::strncmp(st.remote_address, "127.0.0.1:", 10), 0) << st.remote_address;
    EXPECT_EQ(st.ice_state, static_cast<int32_t>(VNET_ICE_STATE_COMPLETED));
    EXPECT_EQ(vnet_session_ice_state(host.s), static_cast<int>(VNET_ICE_STATE_COMPLETED));
}

// The host holds one agent per guest; signals travel by the guest seat they name.
TEST(SessionIce, HubOfTwoGuestsRoutesSignalsBySeat) {
    IceSeat host(3, 0), a(3, 1), b(3, 2);
    VNetIceConfig c = vnet_test_ice_config();
    c.gather_early = 1;
    // Both refused masks come before the good one on the same session, so this also checks that a
    // refusal leaves the session able to start.
    EXPECT_EQ(vnet_session_start_ice_hub(host.s, &c, 0x1), -1) << "seat 0 is the host's own";
    EXPECT_EQ(vnet_session_start_ice_hub(host.s, &c, 0), -1);
    // One bit per guest seat: 0x6 is binary 110, seats 1 and 2.
    ASSERT_EQ(vnet_session_start_ice_hub(host.s, &c, 0x6), 0);
    ASSERT_FALSE(host.outbox.empty());
    for (const VNetIceSignal& s : host.outbox) EXPECT_TRUE(s.sender == 1 || s.sender == 2) << int(s.sender);
    c.gather_early = 0;
    ASSERT_EQ(vnet_session_start_ice(a.s, &c), 0);
    ASSERT_EQ(vnet_session_start_ice(b.s, &c), 0);
    VNetIceSignal any{};
    // The session has seats 0 to 2, so 3 is out of range, while 0 is the host itself and has no
    // agent.
    EXPECT_EQ(vnet_session_push_signal_from(host.s, 3, &any), -1) << "no agent for seat 3";
    EXPECT_EQ(vnet_session_push_signal_from(host.s, 0, &any), -1);
    ASSERT_TRUE(run_admitting({&host, &a, &b}, true, 60));
    expect_same_inputs({&host, &a, &b}, 60);
    VNetSessionStats st{};
    vnet_session_get_stats(host.s, &st);
    EXPECT_STREQ(st.path, "hub");
    EXPECT_EQ(st.ice_state, static_cast<int32_t>(VNET_ICE_STATE_COMPLETED));
}

// Agents connected before the session exists (as the lobby's paths are) are adopted and used.
TEST(SessionIce, AdoptedAgentsCarryTheSession) {
    VNetIceConfig offer = vnet_test_ice_config();
    offer.gather_early = 1;
    auto* a = new VNetTestIcePeer(offer);
    auto* b = new VNetTestIcePeer(vnet_test_ice_config());
    ASSERT_EQ(vnet_ice_agent_start_gathering(a->agent), 0);
    const uint64_t end = vnet_os_monotonic_ms() + RUN_MS;
    // Both agents must be completed before the handover, because the sessions are meant to take
    // over finished connections.
    while ((vnet_ice_agent_state(a->agent) != VNET_ICE_STATE_COMPLETED ||
            vnet_ice_agent_state(b->agent) != VNET_ICE_STATE_COMPLETED) &&
           vnet_os_monotonic_ms() < end)
        vnet_test_ice_connect(a, b, 50);
    ASSERT_EQ(vnet_ice_agent_state(a->agent), static_cast<uint32_t>(VNET_ICE_STATE_COMPLETED));
    ASSERT_EQ(vnet_ice_agent_state(b->agent), static_cast<uint32_t>(VNET_ICE_STATE_COMPLETED));
    VNetIceAgent* agent_a = a->agent;
    VNetIceAgent* agent_b = b->agent;
    // The pointers are cleared before the deletes, so the peers go away without their agents.
    a->agent = b->agent = nullptr;  // the sessions own them from here
    delete a;
    delete b;

    IceSeat host(2, 0), guest(2, 1);
    EXPECT_EQ(vnet_session_adopt_ice_agent(host.s, nullptr), -1);
    ASSERT_EQ(vnet_session_adopt_ice_agent(host.s, agent_a), 0);
    // Both entries claim seat 1. The refused call must not take the agent, since the next line
    // hands the same one to the guest.
    const VNetHubAgentEntry bad[2] = {{1, agent_b}, {1, agent_b}};
    EXPECT_EQ(vnet_session_start_ice_hub_adopt(guest.s, bad, 2), -1) << "one seat twice";
    ASSERT_EQ(vnet_session_adopt_ice_agent(guest.s, agent_b), 0);
    ASSERT_TRUE(run_admitting({&host, &guest}, false, 40));
    expect_same_inputs({&host, &guest}, 40);
}

// With TURN configured and only private remote candidates, the fallback restarts the agent in
// force-relay mode at 2.5 s on the session's clock; an out-of-range stall setting keeps 5 s.
TEST(SessionIce, TurnFallbackFollowsTheSessionClock) {
    VNetTestTurn turn;
    ASSERT_TRUE(vnet_test_turn_start(&turn, VNET_TEST_PORTS_TURN, VNET_TEST_PORT_SPAN));
    VNetIceConfig c = vnet_test_ice_turn_config(turn);
    c.gather_early = 1;
    const int unused = vnet_udp_find_free_port(VNET_TEST_PORTS_ICE_AGENTS, 50);
    // Times are offsets from the seat's starting clock of 10000. The first case is quiet at 12499
    // and fires at 12500, so each pair pins the limit to the millisecond.
    struct Case {
        bool private_remote;
        uint64_t quiet_until, fires_at;
        const char* message;
    } cases[] = {
        {true, 2499, 2500, "TURN fallback with RFC1918-only remotes so far"},
        {false, 4999, 5000, "TURN fallback after host/STUN stall (5000ms)"},
    };
    // If this value were honoured, the second case would fire after 1000 ms and break its quiet
    // check at 4999.
    platform_env_set(VNET_ICE_RELAY_FALLBACK_MS_ENV, "1000");
    for (const Case& k : cases) {
        // A fresh capture and a fresh seat per case keep the first case's messages and restart out
        // of the second's counts.
        PlatformDiagCapture diag;
        IceSeat seat(2, 0, true);
        ASSERT_EQ(vnet_session_start_ice(seat.s, &c), 0);
        if (k.private_remote) {
            VNetIceSignal s{};
            s.type = VNET_ICE_SIGNAL_REMOTE_CANDIDATE;
            std::snprintf(s.text, sizeof s.text, "a=candidate:9 1 UDP 2015363327 127.0.0.9 %d typ host",
                          unused);
            vnet_session_push_signal(seat.s, &s);
        }
        seat.fake_now = 10000 + k.quiet_until;
        vnet_session_pump(seat.s);
        EXPECT_EQ(diag.count_containing("TURN fallback"), 0u);
        // Counts all queued signals, whatever their type, so that growth after the next pump can
        // only come from the restart.
        const size_t descriptions = seat.outbox.size();
        seat.fake_now = 10000 + k.fires_at;
        vnet_session_pump(seat.s);
        EXPECT_EQ(diag.count_containing(k.message), 1u);
        EXPECT_EQ(diag.count_containing("vnet_ice: auto TURN fallback — restarting ICE with force_relay"),
                  1u);
        // By now two lines contain "TURN fallback": the reason and the restart notice. The jump to
        // 100 seconds below must add no line of any kind.
        const size_t lines = diag.lines().size();
        EXPECT_GT(seat.outbox.size(), descriptions) << "the restarted agent signals anew";
        EXPECT_EQ(seat.outbox.back().type == VNET_ICE_SIGNAL_LOCAL_DESCRIPTION ||
                      seat.outbox.back().type == VNET_ICE_SIGNAL_LOCAL_CANDIDATE,
                  true);
        seat.fake_now = 10000 + 100000;
        vnet_session_pump(seat.s);
        EXPECT_EQ(diag.count_containing("TURN fallback"), 2u) << "once per agent";
        EXPECT_EQ(diag.lines().size(), lines);
    }
    // The environment is shared by the whole process, so the override must not outlive this test.
    platform_env_set(VNET_ICE_RELAY_FALLBACK_MS_ENV, nullptr);
    vnet_test_turn_stop(&turn);
}

// An owner ends a match whose ICE failed only when nothing can restart the agent any more: with
// TURN configured the session's relay fallback comes first (on the next pump), without it the
// first failure is final. The far side names one candidate that nobody answers; the session
// clock stands still, so no fallback fires before the failure.
TEST(SessionIce, IceFailsForGoodOnlyOnceNoRelayFallbackIsLeft) {
    VNetTestTurn turn;
    ASSERT_TRUE(vnet_test_turn_start(&turn, VNET_TEST_PORTS_TURN, VNET_TEST_PORT_SPAN));
    // A free port that nothing binds, so checks sent to it go unanswered.
    const int dead = vnet_udp_find_free_port(VNET_TEST_PORTS_ICE_AGENTS, 50);
    ASSERT_GT(dead, 0);
    VNetIceSignal far{};
    far.type = VNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
    // The end-of-candidates line tells the agent that nothing more will come, so it can give up
    // instead of waiting for further candidates. The ufrag and password have 4 and 22 characters,
    // the shortest lengths ICE allows.
    std::snprintf(far.text, sizeof far.text,
                  "a=ice-ufrag:Wxyz\r\na=ice-pwd:abcdefghijklmnopqrstuv\r\na=candidate:1 1 UDP 2015363327 "
                  "127.0.0.1 %d typ host\r\na=end-of-candidates\r\n",
                  dead);
    VNetIceConfig plain_config = vnet_test_ice_config();
    plain_config.gather_early = 1;
    VNetIceConfig turn_config = vnet_test_ice_turn_config(turn);
    turn_config.gather_early = 1;
    IceSeat plain(2, 0, true), relayed(2, 0, true);
    ASSERT_EQ(vnet_session_start_ice(plain.s, &plain_config), 0);
    ASSERT_EQ(vnet_session_start_ice(relayed.s, &turn_config), 0);
    for (IceSeat* seat : {&plain, &relayed}) {
        vnet_session_push_signal(seat->s, &far);
        EXPECT_EQ(vnet_session_ice_failed(seat->s), 0);
    }
    const uint64_t end = vnet_os_monotonic_ms() + PELLORY_TEST_PATIENCE_MS;
    // Only the state is polled here. Pumping would let the relayed session run its fallback before
    // the checks below could see it in the failed state.
    while ((vnet_session_ice_state(plain.s) != VNET_ICE_STATE_FAILED ||
            vnet_session_ice_state(relayed.s) != VNET_ICE_STATE_FAILED) &&
           vnet_os_monotonic_ms() < end)
        vnet_os_sleep_micros(5000);
    ASSERT_EQ(vnet_session_ice_state(plain.s), VNET_ICE_STATE_FAILED);
    ASSERT_EQ(vnet_session_ice_state(relayed.s), VNET_ICE_STATE_FAILED);
    // Both agents report the same failed state, yet the two answers differ: this call also weighs
    // whether a relay attempt remains.
    EXPECT_EQ(vnet_session_ice_failed(plain.s), 1) << "no TURN: nothing is left to try";
    EXPECT_EQ(vnet_session_ice_failed(relayed.s), 0) << "the relay fallback is still to come";
    PlatformDiagCapture diag;
    // The session clock still reads 10000, so this restart comes from the failure and not from a
    // stall timer.
    vnet_session_pump(relayed.s);
    EXPECT_EQ(diag.count_containing("vnet_ice: auto TURN fallback — restarting ICE with force_relay"), 1u);
    EXPECT_EQ(vnet_session_ice_failed(relayed.s), 0) << "the restarted agent has not failed";
    // Another pump must not revive a session that has no relay to turn to.
    vnet_session_pump(plain.s);
    EXPECT_EQ(vnet_session_ice_failed(plain.s), 1);
    EXPECT_EQ(vnet_session_ice_failed(nullptr), 0);
    vnet_test_turn_stop(&turn);
}

}  // namespace
