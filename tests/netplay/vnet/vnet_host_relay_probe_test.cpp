// Guards the lobby's relay decision on the in-memory network against a guest that reports the
// wrong path, probes too early, too late or toward a stale target, takes another probe's answer
// for its own, and a host that advertises its endpoint too often, never again after a
// refusal, or keeps a port it should have let go.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_host_relay.h"
#include "platform/platform_env.h"
#include "vnet_memnet.h"

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001u;

// Holds one relay under test on an in-memory network with a virtual clock. Tests drive it through
// update(), play the far side of a probe with their own socket, and read results from status() and
// from the messages that send() collects. Time moves when a test advances it, so intervals can be
// checked exactly.
class HostRelayMem : public testing::Test {
   protected:
    // The network is installed before the relay exists, so that sockets opened by the relay land
    // on it. A failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override {
        net = vnet_memnet_create(5);
        vnet_memnet_install(net);
        relay = vnet_host_relay_create();
        ASSERT_NE(relay, nullptr);
    }
    // The relay and the far socket go first, while the network they live on still exists. The
    // environment is shared by the whole process, so both overrides are cleared to keep them out
    // of the next test.
    void TearDown() override {
        vnet_host_relay_destroy(&relay);
        EXPECT_EQ(relay, nullptr);
        vnet_os_socket_destroy(&far);
        vnet_memnet_destroy(net);
        platform_env_set(VNET_HOST_RELAY_ENDPOINT_ENV, nullptr);
        platform_env_set(VNET_HOST_RELAY_NO_ROUTER_ENV, nullptr);
    }
    // Stands in for the lobby connection. A message goes into `offered` on each call, but into
    // `sent` only when it is accepted. With refuse = 2, three calls give three entries in
    // `offered` and one in `sent`, and the first two return -1.
    static int send(const char* text, void* user) {
        auto* me = static_cast<HostRelayMem*>(user);
        me->offered.push_back(text);
        if (me->refuse > 0) {
            me->refuse--;
            return -1;
        }
        me->sent.push_back(text);
        return 0;
    }
    // One pump of the relay. The configuration is rebuilt from zero each time, so a target or port
    // passed in one call does not carry over: a test must repeat it for as long as it should hold.
    void update(bool host, const char* target = nullptr, uint16_t port = 0) {
        VNetHostRelayConfig c{};
        c.enabled = 1;
        c.is_host = host;
        c.port = port;
        c.probe_target = target;
        c.stun_server = "127.0.0.1:3478";
        c.send = send;
        c.user = this;
        vnet_host_relay_update(relay, &c);
    }
    VNetHostRelayStatus status() const {
        VNetHostRelayStatus s;
        vnet_host_relay_status(relay, &s);
        return s;
    }
    // The caller owns the returned socket. It is made nonblocking so that the loops reading it end
    // when the queue is empty instead of waiting.
    uint64_t bound(uint32_t address, uint16_t port) {
        uint64_t s = vnet_os_socket_create_dgram();
        const VNetSockAddr a = vnet_sockaddr_ipv4(address, port);
        EXPECT_EQ(vnet_os_bind(s, &a), 0);
        vnet_os_set_nonblocking(s);
        return s;
    }
    // Requests waiting at the far side, with where they came from.
    std::vector<std::string> requests(VNetSockAddr* from = nullptr) {
        std::vector<std::string> got;
        char buffer[512];
        int n;
        // A negative return means nothing is left to read. `from` is overwritten by each datagram,
        // so after several requests it holds the sender of the last one.
        while ((n = vnet_os_recvfrom(far, buffer, sizeof buffer, from, nullptr)) >= 0)
            got.emplace_back(buffer, static_cast<size_t>(n));
        return got;
    }
    // Builds the acknowledgement a host would give: the nonce after the request's prefix is kept
    // and the prefix is swapped. The request must start with the probe prefix, because nothing
    // here checks it.
    void answer(const std::string& request, const VNetSockAddr& to) {
        const std::string prefix = VNET_HOST_PROBE_PREFIX;
        const std::string reply = VNET_HOST_PROBE_ACK_PREFIX + request.substr(prefix.size());
        vnet_os_sendto(far, reply.data(), static_cast<int>(reply.size()), &to);
    }
    uint64_t now() const { return vnet_memnet_now_ms(net); }
    // Updates as a guest every 10 ms up to `ms`, noting when requests reached the far side.
    std::vector<uint64_t> probe_for(const char* target, uint64_t ms, uint64_t start) {
        std::vector<uint64_t> at;
        // Each round updates, drains the far side, then advances the clock, so a request is noted
        // at the time of the update that sent it. The clock ends one step past the last update:
        // with ms = 2390 the last update runs at 2390 and the clock stops at 2400.
        for (uint64_t t = 0; t <= ms; t += 10) {
            update(false, target);
            for (size_t i = requests().size(); i > 0; i--) at.push_back(now() - start);
            vnet_memnet_advance_ms(net, 10);
        }
        return at;
    }

    VNetMemNet* net = nullptr;
    VNetHostRelay* relay = nullptr;
    // Stays invalid in the tests that need no far side.
    uint64_t far = VNET_OS_INVALID_SOCKET;
    std::vector<std::string> offered, sent;
    int refuse = 0;
};

// Compared as whole strings, so the key order and spacing of the report are part of what is
// checked.
const std::string DIRECT = R"({"op":"path_report","path":"direct"})";
const std::string FAIL = R"({"op":"path_report","path":"fail"})";

TEST_F(HostRelayMem, GuestAnsweredAtTheThirdProbeReportsDirectAndProbesAgainIn45s) {
    far = bound(LOOPBACK, 7777);
    // The probe opens on one update and sends from the next; times count from the first request.
    uint64_t start = 0;
    std::vector<uint64_t> at;
    // The step limit allows 2 s of virtual time, so a relay that never reports fails the checks
    // below instead of looping forever.
    for (int step = 0; step < 200 && status().last_path[0] == '\0'; step++) {
        update(false, "127.0.0.1:7777");
        VNetSockAddr from{};
        for (const std::string& r : requests(&from)) {
            // The first update only opens the probe, so time zero moves to the first request seen.
            if (at.empty()) start = now();
            at.push_back(now() - start);
            if (at.size() == 2) {  // an answer with another nonce is no answer
                const std::string other = VNET_HOST_PROBE_ACK_PREFIX "1";
                vnet_os_sendto(far, other.data(), static_cast<int>(other.size()), &from);
            }
            // The reply is queued after this step's update, so the relay can read it on a later
            // one at the earliest.
            if (at.size() == 3) answer(r, from);
        }
        // The clock stops once the report is out, so now() below is the time of the update that
        // made it, which the 45 s wait is measured from.
        if (status().last_path[0] == '\0') vnet_memnet_advance_ms(net, 10);
    }
    EXPECT_EQ(at, (std::vector<uint64_t>{0, 400, 800}));
    EXPECT_EQ(sent, std::vector<std::string>{DIRECT});
    VNetHostRelayStatus s = status();
    EXPECT_EQ(s.mode, VNET_HOST_RELAY_GUEST);
    EXPECT_STREQ(s.last_path, "direct");
    EXPECT_STREQ(s.probe_target, "127.0.0.1:7777");
    EXPECT_EQ(s.probing, 0u);
    EXPECT_EQ(s.reports, 1u);

    const uint64_t reported = now();
    // The window ends about 490 ms after the first new request, well short of the 2400 ms after
    // which an unanswered probe reports a failure, so the number of reports must still be one.
    const std::vector<uint64_t> again = probe_for("127.0.0.1:7777", 45500, reported);
    ASSERT_FALSE(again.empty());
    EXPECT_GE(again[0], 45000u);
    EXPECT_LE(again[0], 45010u) << "opened at 45 s, first sent on the update after";
    EXPECT_EQ(sent.size(), 1u) << "the new probe is still waiting";
}

TEST_F(HostRelayMem, GuestNeverAnsweredReportsFailAfter2400msAndProbesAgainIn20s) {
    far = bound(LOOPBACK, 7777);
    // Opens the probe without moving the clock, so the first update inside probe_for sends at time
    // 0.
    update(false, "127.0.0.1:7777");
    const uint64_t start = now();
    std::vector<uint64_t> at = probe_for("127.0.0.1:7777", 2390, start);
    // Six sends 400 ms apart. The place of a seventh, at 2400 ms, is where the probe gives up.
    EXPECT_EQ(at, (std::vector<uint64_t>{0, 400, 800, 1200, 1600, 2000}));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(status().probing, 1u);
    // probe_for left the clock at 2400 ms, so this one update is the difference between still
    // probing and failed.
    update(false, "127.0.0.1:7777");
    EXPECT_EQ(now() - start, 2400u);
    EXPECT_EQ(sent, std::vector<std::string>{FAIL});
    EXPECT_STREQ(status().last_path, "fail");
    EXPECT_EQ(status().probing, 0u);

    // Runs just long enough for the next probe to open and send, and leaves it running for the
    // path_cleared check that follows.
    at = probe_for("127.0.0.1:7777", 20010, now());
    ASSERT_FALSE(at.empty());
    EXPECT_GE(at[0], 20000u);
    EXPECT_LE(at[0], 20010u);

    // A probe toward a path the lobby cleared starts at once instead of 20 s later.
    vnet_host_relay_path_cleared(relay);  // a probe runs: nothing changes
    EXPECT_STREQ(status().last_path, "fail");
    // 2500 ms outlasts the running probe, which fails and adds the second report. The relay is
    // then idle, so clearing the path takes effect this time.
    probe_for("127.0.0.1:7777", 2500, now());
    EXPECT_EQ(sent, (std::vector<std::string>{FAIL, FAIL}));
    vnet_host_relay_path_cleared(relay);
    EXPECT_STREQ(status().last_path, "");
    // The clock has not reached the 20 s retry, so it is the cleared path that lets this update
    // open a probe. The next update sends its request.
    update(false, "127.0.0.1:7777");
    EXPECT_EQ(status().probing, 1u);
    update(false, "127.0.0.1:7777");
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(HostRelayMem, GuestFollowsItsTargetAndSurvivesBadOnes) {
    far = bound(LOOPBACK, 7777);
    // Same port on another address, so the two targets differ only in the host part.
    uint64_t other = bound(0x7F000002u, 7777);
    update(false, "127.0.0.1:7777");
    update(false, "127.0.0.1:7777");
    EXPECT_EQ(requests().size(), 1u);
    vnet_memnet_advance_ms(net, 100);
    update(false, "127.0.0.2:7777");  // a new target while probing: the old probe is abandoned
    update(false, "127.0.0.2:7777");
    char buffer[256];
    EXPECT_GT(vnet_os_recvfrom(other, buffer, sizeof buffer, nullptr, nullptr), 0) << "probed at once";
    probe_for("127.0.0.2:7777", 1000, now());
    EXPECT_TRUE(requests().empty());
    EXPECT_STREQ(status().probe_target, "127.0.0.2:7777");
    vnet_os_socket_destroy(&other);

    // Targets that do not parse or resolve: no probe, no report, another try in 20 s.
    for (const char* bad : {"127.0.0.1", "127.0.0.1:0", "nowhere.invalid:7777", "0.0.0.0:7777"}) {
        // In turn: no port, port 0, a name that does not resolve, and the unspecified address. The
        // status still shows the target as given, so the lobby's value can be told from one that
        // was never set.
        update(false, bad);
        VNetHostRelayStatus s = status();
        EXPECT_EQ(s.probing, 0u) << bad;
        EXPECT_STREQ(s.probe_target, bad);
        vnet_memnet_advance_ms(net, 20000);
        update(false, bad);
        EXPECT_EQ(status().probing, 0u) << bad;
    }
    // The probes dropped by a change of target must not have reported a failure either.
    EXPECT_TRUE(sent.empty());

    // The target withdrawn: nothing runs.
    update(false, "127.0.0.1:7777");
    // The last bad target had just started its 20 s wait, but a changed target is probed without
    // sitting it out.
    EXPECT_EQ(status().probing, 1u);
    update(false, "");
    const VNetHostRelayStatus s = status();
    EXPECT_EQ(s.probing, 0u);
    EXPECT_STREQ(s.probe_target, "");
    EXPECT_EQ(s.mode, VNET_HOST_RELAY_GUEST);
}

TEST_F(HostRelayMem, HostAdvertisesEachNewEndpointUntilTheServiceTakesIt) {
    platform_env_set(VNET_HOST_RELAY_ENDPOINT_ENV, "198.51.100.4:7000");
    // Four updates make three offers: two are refused and the third is taken.
    refuse = 2;
    for (int i = 0; i < 4; i++) update(true, nullptr, 7777);
    const std::string first = R"({"op":"set_host_endpoint","host_endpoint":"198.51.100.4:7000"})";
    EXPECT_EQ(offered, (std::vector<std::string>{first, first, first})) << "again on every pump until taken";
    VNetHostRelayStatus s = status();
    EXPECT_EQ(s.mode, VNET_HOST_RELAY_HOST);
    EXPECT_STREQ(s.advertised, "198.51.100.4:7000");
    // The local port and the advertised endpoint are separate: 7777 is bound here while port 7000
    // is announced.
    EXPECT_EQ(s.port.port, 7777);
    EXPECT_STREQ(s.port.method, "env");

    // The port reopened with another endpoint: advertised again.
    vnet_host_relay_release_port(relay);
    // The override changes before the port reopens, so the new search picks it up.
    platform_env_set(VNET_HOST_RELAY_ENDPOINT_ENV, "198.51.100.5:7000");
    update(true, nullptr, 7777);
    update(true, nullptr, 7777);
    EXPECT_EQ(sent.back(), R"({"op":"set_host_endpoint","host_endpoint":"198.51.100.5:7000"})");
    // One accepted message per endpoint, with no repeat after the service took it.
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(HostRelayMem, HostRetriesABusyPortEveryFiveSeconds) {
    uint64_t blocker = bound(0, 7777);
    update(true, nullptr, 7777);
    VNetHostRelayStatus s = status();
    EXPECT_STREQ(s.port.message, "UDP port 7777 is in use; retrying.");
    EXPECT_EQ(s.port.port, 0);
    // The port is free from here on, so the failure at 4999 ms shows that the relay waits out its
    // timer, and the success 1 ms later shows where it ends.
    vnet_os_socket_destroy(&blocker);
    vnet_memnet_advance_ms(net, 4999);
    update(true, nullptr, 7777);
    EXPECT_EQ(status().port.port, 0);
    vnet_memnet_advance_ms(net, 1);
    update(true, nullptr, 7777);
    EXPECT_EQ(status().port.port, 7777);
}

TEST_F(HostRelayMem, AGuestProbingAHostRelayFindsItDirect) {
    platform_env_set(VNET_HOST_RELAY_ENDPOINT_ENV, "127.0.0.1:7790");
    // A second relay on the same network plays the guest, so a real host port answers a real
    // probe. Both share send(), so their messages mix in `sent`, which this test does not read.
    VNetHostRelay* guest = vnet_host_relay_create();
    VNetHostRelayConfig g{};
    g.enabled = 1;
    g.probe_target = "127.0.0.1:7790";
    g.send = send;
    g.user = this;
    // At most 1 s passes, less than the 2400 ms after which the guest would report a failure.
    for (int i = 0; i < 100 && status().port.probes_answered == 0; i++) {
        update(true, nullptr, 7790);
        vnet_host_relay_update(guest, &g);
        vnet_memnet_advance_ms(net, 10);
    }
    // One more update after the clock moved, for the guest to read an answer it has not yet seen.
    vnet_host_relay_update(guest, &g);
    VNetHostRelayStatus s;
    vnet_host_relay_status(guest, &s);
    EXPECT_STREQ(s.last_path, "direct");
    EXPECT_EQ(status().port.probes_answered, 1u);

    // Turned off, the host lets go of its port at once and the guest of everything.
    VNetHostRelayConfig off{};
    vnet_host_relay_update(relay, &off);
    EXPECT_EQ(status().mode, VNET_HOST_RELAY_OFF);
    // Binding succeeds only if the host closed its socket within the single update that turned it
    // off.
    uint64_t again = bound(0, 7790);
    vnet_os_socket_destroy(&again);
    vnet_host_relay_update(guest, &off);
    vnet_host_relay_status(guest, &s);
    EXPECT_STREQ(s.last_path, "");
    EXPECT_STREQ(s.probe_target, "");
    vnet_host_relay_destroy(&guest);

    // A null relay is accepted by these calls, and status still fills in its output.
    vnet_host_relay_status(nullptr, &s);
    EXPECT_EQ(s.mode, 0u);
    vnet_host_relay_update(nullptr, &off);
    vnet_host_relay_path_cleared(nullptr);
    vnet_host_relay_release_port(nullptr);
    vnet_host_relay_leave(nullptr);
    vnet_host_relay_destroy(nullptr);
    VNetHostProbe* probe = nullptr;
    EXPECT_EQ(vnet_host_probe_open(&probe, nullptr, 0), -1);
    EXPECT_EQ(vnet_host_probe_pump(nullptr), -1);
    vnet_host_probe_close(&probe);
}

}  // namespace
