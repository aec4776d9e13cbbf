// Guards the ICE round-trip probe on real loopback agents against round trips that are never
// measured, measured from both sides, taken from forged or stale replies, or kept larger than the
// smallest seen, and against a direct path that stalls without the one relay fallback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "../../test_wait.h"
#include "ice_fixtures.h"
#include "netplay/vnet/vnet_ice_rtt.h"
#include "netplay/vnet/vnet_ice_state.h"
#include "netplay/vnet/vnet_platform.h"
#include "platform/platform_diag.h"
#include "test_ports.h"

namespace {

constexpr int CONNECT_MS = PELLORY_TEST_PATIENCE_MS;

std::atomic<uint64_t> s_ahead_ms{0};
// Nonzero: the system's clock as it stood when a test stopped it; the probe's clock then moves
// only by the test's jumps.
std::atomic<uint64_t> s_stopped_ns{0};

uint64_t ahead_clock_ns(void*) {
    const uint64_t stopped = s_stopped_ns.load();
    return (stopped ? stopped : vnet_os_system_table()->monotonic_ns(nullptr)) +
           s_ahead_ms.load() * 1000000ull;
}

void collect(const VNetIceSignal* signal, void* user) {
    static_cast<std::vector<VNetIceSignal>*>(user)->push_back(*signal);
}

struct Probe {
    VNetIceRtt* r = nullptr;
    std::vector<VNetIceSignal> out;
    size_t delivered = 0;
    explicit Probe(VNetIceConfig c) { EXPECT_EQ(vnet_ice_rtt_open(&r, &c, collect, &out), 0); }
    ~Probe() { vnet_ice_rtt_close(&r); }
    std::string path() const {
        char text[16];
        vnet_ice_rtt_selected_path(r, text, sizeof text);
        return text;
    }
};

// Counts the probe datagrams each kind of which any agent receives, and those stamped at or
// after `since_ms` of the probe's clock (a reply carries its ping's stamp).
struct Count {
    std::atomic<int> pings{0}, replies{0}, pings_since{0}, replies_since{0};
    std::atomic<uint64_t> since_ms{UINT64_MAX};
    static int filter(const void* bytes, int n, void* user) {
        auto* c = static_cast<Count*>(user);
        VNetIceProbe p;
        if (vnet_ice_probe_parse(VNET_ICE_RTT_MAGIC, bytes, n, &p)) {
            const bool ping = p.kind == 'P', since = p.stamp_ms >= c->since_ms.load();
            (ping ? c->pings : c->replies)++;
            if (since) (ping ? c->pings_since : c->replies_since)++;
        }
        return 1;
    }
};

// A signal with its candidate and end-of-candidates lines taken out, so the far agent keeps
// waiting for candidates (a candidate or end-of-gathering signal becomes nothing).
bool without_candidates(VNetIceSignal* s) {
    if (s->type == VNET_ICE_SIGNAL_REMOTE_CANDIDATE || s->type == VNET_ICE_SIGNAL_GATHERING_DONE)
        return false;
    std::string kept;
    for (const char* p = s->text; *p;) {
        const size_t n = vnet_ice_line_length(p);
        if (!vnet_ice_line_is_candidate(p, n) && std::string(p, n).rfind("a=end-of-candidates", 0) != 0)
            kept += std::string(p, n) + "\r\n";
        p = vnet_ice_line_next(p, n);
    }
    std::snprintf(s->text, sizeof s->text, "%s", kept.c_str());
    return true;
}

class IceRtt : public testing::Test {
   protected:
    void SetUp() override {
        VNetOsTable t = *vnet_os_system_table();
        t.monotonic_ns = ahead_clock_ns;
        vnet_os_set_table(&t);
        s_ahead_ms = 0;
    }
    void TearDown() override {
        vnet_ice_agent_set_recv_filter(nullptr, nullptr);
        vnet_os_set_table(nullptr);
        s_ahead_ms = 0;
        s_stopped_ns = 0;
    }
    // Pumps the offering probe first, then carries its signals, then the other.
    static void step(Probe& a, Probe& b, bool candidates) {
        for (auto [from, to] : {std::pair<Probe*, Probe*>{&a, &b}, {&b, &a}}) {
            vnet_ice_rtt_pump(from->r);
            while (from->delivered < from->out.size()) {
                VNetIceSignal s = vnet_test_as_remote(from->out[from->delivered++]);
                if (candidates || without_candidates(&s)) vnet_ice_rtt_push_signal(to->r, &s);
            }
        }
    }
    template <typename Done>
    static bool run(Probe& a, Probe& b, Done done, bool candidates = true, int timeout_ms = CONNECT_MS) {
        const uint64_t end = vnet_os_monotonic_ms() + static_cast<uint64_t>(timeout_ms);
        for (;;) {
            step(a, b, candidates);
            if (done()) return true;
            if (vnet_os_monotonic_ms() >= end) return false;
            vnet_os_sleep_micros(1000);
        }
    }
};

TEST_F(IceRtt, OnlyTheOfferingSidePingsAndTheSmallestRoundTripIsKept) {
    Count count;
    vnet_ice_agent_set_recv_filter(Count::filter, &count);
    VNetIceConfig offer = vnet_test_ice_config();
    offer.gather_early = 1;
    Probe a(offer), b(vnet_test_ice_config());
    EXPECT_EQ(a.path(), "pending");
    EXPECT_EQ(vnet_ice_rtt_ms(a.r), -1);
    ASSERT_TRUE(run(a, b, [&] { return vnet_ice_rtt_samples(a.r) >= 4; }));
    EXPECT_EQ(a.path(), "host");
    EXPECT_EQ(b.path(), "host");
    EXPECT_GE(vnet_ice_rtt_ms(a.r), 0);
    EXPECT_EQ(vnet_ice_rtt_samples(b.r), 0u) << "the answering side never pings";
    EXPECT_EQ(vnet_ice_rtt_ms(b.r), -1);
    EXPECT_GE(count.pings.load(), 4);
    EXPECT_GE(count.replies.load(), 4);

    // Pings go out every 250 ms of the probe's clock, which from here on moves only by the
    // test's jumps; the pings stamped from the first jump on are counted.
    s_stopped_ns = vnet_os_system_table()->monotonic_ns(nullptr);
    s_ahead_ms += 1000;
    count.since_ms = vnet_os_monotonic_ms();
    // The first one's reply is taken in before the clock moves again: a round trip of 0 ms.
    ASSERT_TRUE(pellory_test_wait_until([&] {
        step(a, b, true);
        return count.replies_since.load() >= 1;
    }));
    step(a, b, true);
    // The others' replies come in a jump later: round trips of 250 ms or more.
    for (int i = 0; i < 4; i++) {
        s_ahead_ms += 250;
        step(a, b, true);
    }
    ASSERT_TRUE(pellory_test_wait_until([&] { return count.pings_since.load() >= 5; }));
    EXPECT_EQ(count.pings_since.load(), 5);
    EXPECT_EQ(vnet_ice_rtt_ms(a.r), 0) << "the smallest round trip is kept";
    EXPECT_EQ(vnet_ice_rtt_ms(nullptr), -1);
    char text[16];
    vnet_ice_rtt_selected_path(nullptr, text, sizeof text);
    EXPECT_STREQ(text, "none");
}

// A bare agent answers the probe with forged replies: only those stamped within the last minute
// and not after their arrival count, and the round trip never grows.
TEST_F(IceRtt, ForgedRepliesCountOnlyWhenTheyCouldBeTrue) {
    VNetIceConfig offer = vnet_test_ice_config();
    offer.gather_early = 1;
    Probe a(offer);
    VNetTestIcePeer far(vnet_test_ice_config());
    const uint64_t end = vnet_os_monotonic_ms() + CONNECT_MS;
    auto carry = [&] {
        vnet_ice_rtt_pump(a.r);
        vnet_ice_agent_poll(far.agent);
        while (a.delivered < a.out.size()) {
            const VNetIceSignal s = vnet_test_as_remote(a.out[a.delivered++]);
            vnet_ice_agent_push_signal(far.agent, &s);
        }
        while (far.delivered < far.out.size()) {
            const VNetIceSignal s = vnet_test_as_remote(far.out[far.delivered++]);
            vnet_ice_rtt_push_signal(a.r, &s);
        }
    };
    while (vnet_ice_agent_state(far.agent) < VNET_ICE_STATE_CONNECTED && vnet_os_monotonic_ms() < end) {
        carry();
        vnet_os_sleep_micros(1000);
    }
    ASSERT_GE(vnet_ice_agent_state(far.agent), static_cast<uint32_t>(VNET_ICE_STATE_CONNECTED));
    s_ahead_ms = 100000;  // the probe's clock, so stamps 60 s back are still positive
    // The probe's clock stands still from here: a round trip is what the stamps say, however long
    // a datagram takes to cross.
    s_stopped_ns = vnet_os_system_table()->monotonic_ns(nullptr);
    // Each datagram is followed by a mark. The agent's filter sees a datagram just before it
    // queues it, so once it has seen the mark, what came before is queued for the probe.
    static std::atomic<int> s_marks{0};
    s_marks = 0;
    vnet_ice_agent_set_recv_filter(
        [](const void* bytes, int n, void*) {
            if (n == 4 && std::memcmp(bytes, "MARK", 4) == 0) s_marks++;
            return 1;
        },
        nullptr);
    int marks = 0;
    auto send_and_take_in = [&](const std::string& text) {
        ASSERT_EQ(vnet_ice_agent_send(far.agent, text.data(), static_cast<int>(text.size())),
                  static_cast<int>(text.size()));
        ASSERT_EQ(vnet_ice_agent_send(far.agent, "MARK", 4), 4);
        marks++;
        ASSERT_TRUE(pellory_test_wait_until([&] { return s_marks.load() >= marks; }));
        vnet_ice_rtt_pump(a.r);
    };
    struct Case {
        std::string text;  // "%now" is replaced by the probe's clock minus the number after it
        int counts;
        int32_t rtt_after;
    } cases[] = {
        {"VNETIR2Q", 0, -1},              // short
        {"VNETIR2Qabc 0", 0, -1},         // no digits
        {"VNETIR2Q5", 0, -1},             // no hold
        {"VNETIR2Q@-5000 0", 0, -1},      // stamped after its arrival
        {"VNETIR2Q@60000 0", 0, -1},      // a minute old
        {"VNETHP1Q@40 0", 0, -1},         // another service's probe
        {"VNETIR2Q@59000 58950", 1, 50},  // the far side held it: the hold is taken off
        {"VNETIR2Q@80 0", 1, 50},         // larger: kept at the minimum
        {"VNETIR2Q@30 0", 1, 30},
    };
    uint32_t samples = vnet_ice_rtt_samples(a.r);
    // Pings the probe sends meanwhile go unanswered, so only our replies count.
    for (const Case& c : cases) {
        std::string text = c.text;
        const size_t at = text.find('@');
        if (at != std::string::npos) {
            const size_t space = text.find(' ', at);
            const long long back = std::stoll(text.substr(at + 1, space - at - 1));
            text = text.substr(0, at) +
                   std::to_string(static_cast<long long>(vnet_os_monotonic_ms()) - back) + text.substr(space);
        }
        send_and_take_in(text);
        samples += static_cast<uint32_t>(c.counts);
        EXPECT_EQ(vnet_ice_rtt_samples(a.r), samples) << c.text;
        EXPECT_EQ(vnet_ice_rtt_ms(a.r), c.rtt_after) << c.text;
    }
    // A ping from the far side is answered with its stamp and a hold (none: the clock stood still
    // between its arrival and the answer).
    send_and_take_in("VNETIR2P12345 0");
    VNetIceProbe answer{};
    EXPECT_TRUE(pellory_test_wait_until(
        [&] {
            char buf[64];
            int n = 0;
            return vnet_ice_agent_recv(far.agent, buf, sizeof buf, &n) == 0 &&
                   vnet_ice_probe_parse(VNET_ICE_RTT_MAGIC, buf, n, &answer) && answer.kind == 'Q' &&
                   answer.stamp_ms == 12345;
        },
        PELLORY_TEST_PATIENCE_MS, 1));
    EXPECT_EQ(answer.hold_ms, 0u);
}

// No candidate crosses before the fallback, so the direct path stalls; 3.5 s after opening the
// offering probe restarts in force-relay mode once, its peer follows, and pings cross coturn.
TEST_F(IceRtt, StalledPathFallsBackToTheRelayOnceAndMeasuresThere) {
    VNetTestTurn turn;
    ASSERT_TRUE(vnet_test_turn_start(&turn, VNET_TEST_PORTS_TURN, VNET_TEST_PORT_SPAN));
    PlatformDiagCapture diag;
    {
        VNetIceConfig c = vnet_test_ice_turn_config(turn);
        VNetIceConfig offer = c;
        offer.gather_early = 1;
        // The probes' clock stands still while the direct path stalls, so the fallback comes
        // when the test says, however long opening and pumping take.
        s_stopped_ns = vnet_os_system_table()->monotonic_ns(nullptr);
        const uint64_t opened = vnet_os_monotonic_ms();
        Probe a(offer);
        Probe b(c);
        pellory_test_wait_until(
            [&] {
                step(a, b, false);
                return false;
            },
            800, 1);
        EXPECT_LT(vnet_ice_rtt_state(a.r), static_cast<uint32_t>(VNET_ICE_STATE_CONNECTED));
        EXPECT_EQ(a.path(), "pending");
        // Sets the probes' clock to `ms` after `from` (unsigned arithmetic wraps consistently).
        auto at = [&](uint64_t from, uint64_t ms) {
            s_ahead_ms = from + ms - (vnet_os_monotonic_ms() - s_ahead_ms);
        };
        at(opened, 3300);
        step(a, b, false);
        EXPECT_EQ(diag.count_containing("restarting ICE with force_relay"), 0u);
        at(opened, 3600);
        vnet_ice_rtt_pump(a.r);
        EXPECT_EQ(diag.count_containing("restarting ICE with force_relay"), 1u);
        EXPECT_EQ(a.path(), "pending");
        EXPECT_EQ(vnet_ice_rtt_samples(a.r), 0u);
        // The clock runs on from where it stands, for the relay's pings.
        const uint64_t now = vnet_os_monotonic_ms();
        s_stopped_ns = 0;
        at(now, 0);
        ASSERT_TRUE(run(a, b, [&] { return vnet_ice_rtt_samples(a.r) >= 2; }));
        EXPECT_EQ(a.path(), "relay");
        EXPECT_EQ(b.path(), "relay");
        EXPECT_GE(vnet_ice_rtt_ms(a.r), 0);
        s_ahead_ms += 10000;
        step(a, b, true);
        EXPECT_EQ(diag.count_containing("restarting ICE with force_relay"), 1u) << "once only";
    }
    vnet_test_turn_stop(&turn);
}

}  // namespace
