// Guards the ICE agent against paths that never connect (host, STUN, TURN relay, a foreign ICE
// stack), signals that leak private addresses in force-relay mode or get cut mid-line, rings that
// lose or reorder datagrams, and teardown that races the library's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../test_support.h"
#include "../../test_wait.h"
#include "ice_fixtures.h"
#include "lossy_relay.h"
#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_ice_agent.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_process.h"
#include "test_ports.h"

namespace {

constexpr int CONNECT_MS = PELLORY_TEST_PATIENCE_MS;

// Sends `text` from one agent and waits for it at the other.
bool pass_datagram(VNetIceAgent* from, VNetIceAgent* to, const std::string& text) {
    // A send that takes fewer bytes than the whole text, or returns -1, fails here at once instead
    // of waiting for a datagram that cannot match.
    if (vnet_ice_agent_send(from, text.data(), static_cast<int>(text.size())) !=
        static_cast<int>(text.size()))
        return false;
    // The deadline runs on the monotonic clock of the OS layer and covers only the receiving half.
    const uint64_t end = vnet_os_monotonic_ms() + PELLORY_TEST_PATIENCE_MS;
    char buf[2048];
    while (vnet_os_monotonic_ms() < end) {
        int n = 0;
        // The first datagram to come out of the ring decides the result, so an older unread one at
        // `to` makes this false even if `text` arrives behind it. Callers need a drained ring
        // first.
        if (vnet_ice_agent_recv(to, buf, sizeof buf, &n) == 0)
            return std::string(buf, static_cast<size_t>(n)) == text;
        // The receive call does not wait: it returns non-zero while the ring is empty, so the loop
        // yields for a millisecond between tries.
        vnet_os_sleep_micros(1000);
    }
    return false;
}

// One signalled candidate line split into its fields; `ok` when it has the agent's own shape:
// "a=candidate:<foundation> 1 UDP <priority> <address> <port> typ <type>[ raddr 0.0.0.0 rport 0]".
struct CandidateLine {
    bool ok = false;
    std::string address, type, related;
    int port = 0;
};

// Every early return leaves `ok` false, though fields read before the bad one may already be
// filled. Callers therefore test `ok` together with the fields they compare.
CandidateLine parse_line(const std::string& line) {
    CandidateLine c;
    if (line.rfind("a=candidate:", 0) != 0) return c;
    // "a=candidate:" is 12 characters long, so the stream starts at the foundation.
    std::istringstream in(line.substr(12));
    std::string foundation, component, transport, priority, typ, rest;
    // Extraction stops at the first missing field or at a port that is not a number. A port such
    // as 70000 still reads into the int and is refused by the range check below.
    if (!(in >> foundation >> component >> transport >> priority >> c.address >> c.port >> typ >> c.type))
        return c;
    while (in >> rest) c.related += (c.related.empty() ? "" : " ") + rest;
    // The priority is kept as text and checked digit by digit, so a sign is refused and a long
    // value cannot overflow. An empty one is ruled out first, because find_first_not_of would also
    // return npos for it.
    const bool digits = !priority.empty() && priority.find_first_not_of("0123456789") == std::string::npos;
    // Stream extraction swallows runs of blanks, so a doubled space would go unnoticed in the
    // fields; it is searched for in the raw line instead.
    c.ok = component == "1" && transport == "UDP" && digits && typ == "typ" && c.port > 0 && c.port < 65536 &&
           line.find("  ") == std::string::npos;
    return c;
}

// Takes exactly `n` characters from the ICE alphabet (letters, digits, '+' and '/'). "Wxyz" passes
// with n = 4; "W y" fails on its length and on its space.
bool ice_chars(const std::string& s, size_t n) {
    return s.size() == n &&
           s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") ==
               std::string::npos;
}

// "a=ice-ufrag:" with 4 ICE characters and "a=ice-pwd:" with 22, the first two CRLF lines.
bool credentials_ok(const std::string& d) {
    // `u` is the end of the first line and `p` the end of the second. For a valid text u = 12 + 4
    // = 16, the second line starts at 18, its password at u + 12 = 28, and p = 28 + 22 = 50.
    const size_t u = d.find("\r\n");
    // A missing line end has to be caught before `u` is used in sums: npos + 2 would wrap round to
    // 1 and the search would start inside the first line.
    if (d.rfind("a=ice-ufrag:", 0) != 0 || u == std::string::npos) return false;
    const size_t p = d.find("\r\n", u + 2);
    // The order of the tests matters. Once the password prefix has matched, u + 12 lies within the
    // text, so the last substr cannot throw for a start past the end, and `p` is known to be real
    // before a length is taken from it.
    return ice_chars(d.substr(12, u - 12), 4) && d.compare(u + 2, 10, "a=ice-pwd:") == 0 &&
           p != std::string::npos && ice_chars(d.substr(u + 12, p - u - 12), 22);
}

// Asks only for the kind of the selected path; the two addresses are declined with null buffers of
// size 0.
std::string kind_of(VNetIceAgent* a) {
    char kind[16];
    vnet_ice_agent_selected_info(a, kind, sizeof kind, nullptr, 0, nullptr, 0);
    return kind;
}

// The plain case without any server: two agents exchange the signals they emit themselves, and
// then the form of those signals is checked on both sides.
TEST(IceAgent, HostPathConnectsWithTheAgentsOwnTexts) {
    VNetIceConfig offer = vnet_test_ice_config();
    // With `gather_early` an agent gathers as soon as it is told to start. Without it, starting
    // also returns 0, but nothing is emitted until the remote description arrives, which is the
    // state `b` is checked in below.
    offer.gather_early = 1;
    VNetIceConfig answer = vnet_test_ice_config();
    VNetTestIcePeer a(offer), b(answer);
    ASSERT_TRUE(a.agent && b.agent);
    ASSERT_EQ(vnet_ice_agent_start_gathering(a.agent), 0);
    ASSERT_EQ(vnet_ice_agent_start_gathering(b.agent), 0);
    EXPECT_TRUE(b.out.empty()) << "the answering side waits for the remote description";

    ASSERT_TRUE(vnet_test_ice_connect(&a, &b, CONNECT_MS));
    EXPECT_EQ(kind_of(a.agent), "host");
    EXPECT_EQ(kind_of(b.agent), "host");
    EXPECT_TRUE(pass_datagram(a.agent, b.agent, "from a"));
    EXPECT_TRUE(pass_datagram(b.agent, a.agent, "from b"));

    for (VNetTestIcePeer* p : {&a, &b}) {
        // A second description would mean that the agent had restarted during a simple connect.
        const std::vector<std::string> descriptions = p->texts(VNET_ICE_SIGNAL_LOCAL_DESCRIPTION);
        ASSERT_EQ(descriptions.size(), 1u);
        EXPECT_TRUE(credentials_ok(descriptions[0])) << descriptions[0];
        const std::string& d = descriptions[0];
        // The trickle line is 28 characters with its CRLF: 14 for "a=ice-options:", 12 for
        // "ice2,trickle" and 2 for the line end. The size is compared first because the unsigned
        // subtraction would wrap on a shorter text.
        const bool trickle =
            d.size() >= 28 && d.compare(d.size() - 28, 28, "a=ice-options:ice2,trickle\r\n") == 0;
        const bool ended = d.find("a=end-of-candidates\r\na=ice-options:ice2\r\n") != std::string::npos;
        // Exactly one of the two endings must be there: either candidates may still trickle in
        // after the description, or the description already closes the list.
        EXPECT_TRUE(trickle != ended) << d;
        const std::vector<std::string> lines = p->candidate_lines();
        EXPECT_FALSE(lines.empty());
        for (const std::string& l : lines) {
            const CandidateLine c = parse_line(l);
            // A host candidate has no address behind it, so anything after its type counts as an
            // error.
            EXPECT_TRUE(c.ok && c.address == "127.0.0.1" && c.type == "host" && c.related.empty()) << l;
        }
        // The end of gathering is told once, in one of two ways: a closed description gives 0
        // signals + 1, a trickling one gives 1 signal + 0. Both together, or neither, would fail.
        EXPECT_EQ(p->texts(VNET_ICE_SIGNAL_GATHERING_DONE).size() + (ended ? 1u : 0u), 1u);
    }
}

// Both agents only signal relay candidates; the path runs through coturn's relay ports.
TEST(IceAgent, ForceRelayConnectsThroughTurnAndSignalsOnlyRelayLines) {
    VNetTestTurn turn;
    ASSERT_TRUE(vnet_test_turn_start(&turn, VNET_TEST_PORTS_TURN, VNET_TEST_PORT_SPAN));
    VNetIceConfig c = vnet_test_ice_turn_config(turn);
    c.force_relay = 1;
    // STUN is configured too: force relay leaves it unused.
    c.stun_host = "127.0.0.1";
    c.stun_port = static_cast<uint16_t>(turn.port);
    VNetIceConfig offer = c;
    offer.gather_early = 1;
    // The capture has to stand before the agents are made, since the message counted below is
    // already logged while they are created, once for each.
    PlatformDiagCapture diag;
    VNetTestIcePeer a(offer), b(c);
    ASSERT_TRUE(a.agent && b.agent);
    EXPECT_EQ(vnet_ice_agent_has_turn(a.agent), 1);
    EXPECT_EQ(vnet_ice_agent_is_force_relay(a.agent), 1);
    EXPECT_EQ(diag.count_containing("vnet_ice: force_relay — strip non-relay from SDP/trickle"), 2u);
    ASSERT_EQ(vnet_ice_agent_start_gathering(a.agent), 0);
    ASSERT_EQ(vnet_ice_agent_start_gathering(b.agent), 0);
    ASSERT_TRUE(vnet_test_ice_connect(&a, &b, CONNECT_MS));
    EXPECT_TRUE(pass_datagram(a.agent, b.agent, "relayed a"));
    EXPECT_TRUE(pass_datagram(b.agent, a.agent, "relayed b"));

    for (VNetTestIcePeer* p : {&a, &b}) {
        EXPECT_EQ(kind_of(p->agent), "relay");
        const std::vector<std::string> lines = p->candidate_lines();
        ASSERT_FALSE(lines.empty());
        for (const std::string& l : lines) {
            // The related address must be there but zeroed. A real one would show the peer the
            // address behind the relay, which force-relay mode is meant to hide.
            const CandidateLine c = parse_line(l);
            ASSERT_TRUE(c.ok && c.address == "127.0.0.1" && c.type == "relay" &&
                        c.related == "raddr 0.0.0.0 rport 0")
                << l;
            EXPECT_TRUE(c.port >= turn.min_port && c.port <= turn.max_port) << l;
        }
        // Candidates can also sit inside the description, so filtering only the trickled lines
        // would still let host addresses out this way.
        for (const std::string& d : p->texts(VNET_ICE_SIGNAL_LOCAL_DESCRIPTION))
            EXPECT_EQ(d.find("typ host"), std::string::npos) << d;
        // The path's far end is the other side's relay allocation on coturn.
        char local[64], remote[64];
        vnet_ice_agent_selected_info(p->agent, nullptr, 0, local, sizeof local, remote, sizeof remote);
        const std::string r = remote;
        // The text after the last colon is the port. If no path were selected there would be no
        // number to read, and stoi would throw and fail the test.
        const int remote_port = std::stoi(r.substr(r.rfind(':') + 1));
        EXPECT_TRUE(remote_port >= turn.min_port && remote_port <= turn.max_port) << r;
    }
    // The capture covers creation, gathering and connecting, so the TURN user and password must be
    // absent from every line logged on the way.
    for (const PlatformDiagCapture::Line& l : diag.lines()) {
        EXPECT_EQ(l.text.find(turn.pass), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find(turn.user), std::string::npos) << l.text;
    }
    vnet_test_turn_stop(&turn);
}

// The agent's STUN server sits behind a port-mapping stand-in for a NAT (the lossy relay without
// loss), so coturn sees another port than the agent's own and a server-reflexive candidate appears.
TEST(IceAgent, StunBehindAPortMappingGivesAServerReflexiveCandidate) {
    VNetTestTurn turn;
    ASSERT_TRUE(vnet_test_turn_start(&turn, VNET_TEST_PORTS_TURN, VNET_TEST_PORT_SPAN));
    // Each search starts one past the port found before it. Nothing is bound between the calls, so
    // searching from the same start could return the same port again.
    const int agent_port = vnet_udp_find_free_port(VNET_TEST_PORTS_ICE_AGENTS, 30);
    const int map_in = vnet_udp_find_free_port(agent_port + 1, 30);
    const int map_out = vnet_udp_find_free_port(map_in + 1, 30);
    ASSERT_GT(agent_port, 0);
    ASSERT_GT(map_out, 0);
    // The agent sends its STUN request to `map_in`; the mapper passes it on to coturn from
    // `map_out`. Coturn reports the port it saw, so `map_out` is the one expected in the
    // server-reflexive candidate.
    VNetRelayConfig nat{};
    nat.listen_a = static_cast<uint16_t>(map_in);
    nat.listen_b = static_cast<uint16_t>(map_out);
    // Answers from coturn are sent to this fixed port, which is why the agent is pinned to it
    // through `local_port` below. With a port picked by the system they would not reach it.
    nat.peer_a = vnet_sockaddr_ipv4(0x7F000001u, static_cast<uint16_t>(agent_port));
    nat.peer_b = vnet_sockaddr_ipv4(0x7F000001u, static_cast<uint16_t>(turn.port));
    nat.run_ms = 30000;
    std::atomic<bool> stop{false}, ready{false};
    VNetRelayStats stats{};
    // The thread holds references to `nat`, `stop`, `ready` and `stats`, so all four must live
    // until it is joined. The agents start only after `ready` is set, as the first request would
    // otherwise find no listener.
    std::thread mapper([&] { vnet_relay_run(&nat, &stop, &ready, &stats); });
    while (!ready.load()) vnet_os_sleep_micros(1000);

    VNetIceConfig offer = vnet_test_ice_config();
    offer.gather_early = 1;
    offer.local_port = static_cast<uint16_t>(agent_port);
    offer.stun_host = "localhost";  // resolved through the OS layer
    offer.stun_port = static_cast<uint16_t>(map_in);
    {
        // The inner block destroys both agents before the mapper is stopped and coturn is shut
        // down, so they do not lose their server while still running.
        VNetTestIcePeer a(offer), b(vnet_test_ice_config());
        ASSERT_TRUE(a.agent && b.agent);
        ASSERT_EQ(vnet_ice_agent_start_gathering(a.agent), 0);
        ASSERT_TRUE(vnet_test_ice_connect(&a, &b, CONNECT_MS));
        // Gathering ends only once the STUN answer came.
        ASSERT_TRUE(vnet_test_ice_pump_until(
            &a, &b, CONNECT_MS,
            [](void* u) {
                // The condition is passed as a plain function with a user pointer, so the lambda
                // captures nothing and gets the peer through `u`.
                auto* p = static_cast<VNetTestIcePeer*>(u);
                // As gathering can end before or after the description is written, both signs are
                // accepted: the closing line inside it or the separate signal.
                const bool in_description = !p->texts(VNET_ICE_SIGNAL_LOCAL_DESCRIPTION).empty() &&
                                            p->texts(VNET_ICE_SIGNAL_LOCAL_DESCRIPTION)[0].find(
                                                "a=end-of-candidates") != std::string::npos;
                return in_description || !p->texts(VNET_ICE_SIGNAL_GATHERING_DONE).empty();
            },
            &a));
        // Foundation and priority at the start of a line are chosen by the agent, so the lines are
        // matched by their tail, from the address onwards.
        const std::string srflx = "127.0.0.1 " + std::to_string(map_out) + " typ srflx raddr 0.0.0.0 rport 0";
        const std::string host = "127.0.0.1 " + std::to_string(agent_port) + " typ host";
        int srflx_lines = 0, host_lines = 0;
        for (const std::string& l : a.candidate_lines()) {
            // Each match adds 1, so a candidate signalled twice gives 2 and fails the exact counts
            // below. The size test keeps the subtraction from wrapping on short lines.
            srflx_lines +=
                l.size() > srflx.size() && l.compare(l.size() - srflx.size(), srflx.size(), srflx) == 0;
            host_lines += l.size() > host.size() && l.compare(l.size() - host.size(), host.size(), host) == 0;
        }
        EXPECT_EQ(srflx_lines, 1);
        EXPECT_EQ(host_lines, 1) << "the exact local port is used";
        EXPECT_TRUE(pass_datagram(a.agent, b.agent, "after stun"));
    }
    stop.store(true);
    mapper.join();
    // Reading the plain counters is sound only after the join. A count above zero shows that the
    // traffic really went through the mapper.
    EXPECT_GT(stats.forwarded, 0u);
    vnet_test_turn_stop(&turn);
}

// Gives an empty string for a file that cannot be opened. Binary mode keeps the CRLF line ends
// that the ICE texts depend on.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Writes under another name and renames when done, so a process polling for `path` finds either
// nothing or the whole text. The inner block closes the stream, and so flushes it, before the
// rename.
void write_file(const std::string& path, const std::string& text) {
    {
        std::ofstream f(path + ".tmp", std::ios::binary);
        f << text;
    }
    std::rename((path + ".tmp").c_str(), path.c_str());
}

// Waits for `path` while the child `pid` runs.
bool wait_file(const std::string& path, int64_t pid, int ms) {
    const uint64_t end = vnet_os_monotonic_ms() + static_cast<uint64_t>(ms);
    while (vnet_os_monotonic_ms() < end) {
        if (std::ifstream(path).good()) return true;
        // A wait of 0 ms only asks. -2 is taken as still running; any other result ends the wait,
        // so a child that dies at startup fails the test at once instead of after the full time.
        if (platform_wait_process(pid, 0) != -2) return false;
        vnet_os_sleep_micros(5000);
    }
    return false;
}

// Polls `p` alone until its gathering is over; then its description and trickled candidates.
std::string gathered_texts(VNetTestIcePeer* p) {
    const uint64_t end = vnet_os_monotonic_ms() + PELLORY_TEST_PATIENCE_MS;
    for (;;) {
        // No connect helper runs here to drive the agent, so it has to be polled in this loop.
        vnet_ice_agent_poll(p->agent);
        const std::vector<std::string> d = p->texts(VNET_ICE_SIGNAL_LOCAL_DESCRIPTION);
        // The description must exist before its text is looked at, and gathering counts as over by
        // either of its two signs.
        if (!d.empty() && (d[0].find("a=end-of-candidates") != std::string::npos ||
                           !p->texts(VNET_ICE_SIGNAL_GATHERING_DONE).empty()))
            break;
        // An empty result stands for a timeout.
        if (vnet_os_monotonic_ms() > end) return "";
        vnet_os_sleep_micros(2000);
    }
    // The far process reads a file and not a stream of signals, so the trickled candidates are
    // appended to the description, each with its own line end, to form one complete text.
    std::string all = p->texts(VNET_ICE_SIGNAL_LOCAL_DESCRIPTION)[0];
    for (const std::string& c : p->texts(VNET_ICE_SIGNAL_LOCAL_CANDIDATE)) all += c + "\r\n";
    return all;
}

// aioice, an ICE stack of its own, takes the agent's texts as they are and connects, in both roles.
TEST(IceAgent, ConnectsToAnIndependentIceStack) {
    for (const bool agent_controls : {true, false}) {
        SCOPED_TRACE(agent_controls ? "agent controlling" : "agent controlled");
        const std::string dir = pellory_test_temp_dir("aioice");
        // The far side always takes the opposite role, and each role runs in a directory of its
        // own, so the files of the first run cannot be mistaken for those of the second.
        const int64_t far = platform_spawn_process(
            {VNET_PYTHON3, std::string(VNET_TEST_SOURCE_DIR) + "/support/aioice_peer.py", "--role",
             agent_controls ? "controlled" : "controlling", "--dir", dir, "--echoes", "3"},
            dir + "/far.log");
        ASSERT_GT(far, 0);
        VNetIceConfig c = vnet_test_ice_config();
        // The controlling agent speaks first and so gathers at once. The controlled one waits for
        // the far description, and this decides on which side of the push below its text can be
        // written.
        c.gather_early = agent_controls ? 1 : 0;
        VNetTestIcePeer near(c);
        ASSERT_TRUE(near.agent);
        ASSERT_EQ(vnet_ice_agent_start_gathering(near.agent), 0);
        if (agent_controls) write_file(dir + "/near.txt", gathered_texts(&near));
        ASSERT_TRUE(wait_file(dir + "/far.txt", far, PELLORY_TEST_PATIENCE_MS))
            << read_file(dir + "/far.log");
        VNetIceSignal remote{};
        remote.type = VNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
        // The copy is limited to the signal's text field and is always terminated.
        std::snprintf(remote.text, sizeof remote.text, "%s", read_file(dir + "/far.txt").c_str());
        vnet_ice_agent_push_signal(near.agent, &remote);
        // The answering agent starts to gather only after the push above. Asking for its texts any
        // earlier would run into the timeout and give an empty file.
        if (!agent_controls) write_file(dir + "/near.txt", gathered_texts(&near));

        const uint64_t end = vnet_os_monotonic_ms() + CONNECT_MS;
        // The states are compared by order, so one that comes after CONNECTED ends the wait as
        // well.
        while (vnet_ice_agent_state(near.agent) < VNET_ICE_STATE_CONNECTED && vnet_os_monotonic_ms() < end) {
            vnet_ice_agent_poll(near.agent);
            vnet_os_sleep_micros(2000);
        }
        ASSERT_GE(vnet_ice_agent_state(near.agent), VNET_ICE_STATE_CONNECTED) << read_file(dir + "/far.log");
        // Three rounds match the "--echoes 3" given to the far process. Each echo is awaited
        // before the next ping, so at most one datagram is under way and order plays no part.
        for (int i = 0; i < 3; i++) {
            const std::string ping = "ping " + std::to_string(i);
            ASSERT_EQ(vnet_ice_agent_send(near.agent, ping.data(), static_cast<int>(ping.size())),
                      static_cast<int>(ping.size()));
            char buf[64];
            // Stays 0 if nothing arrives, so a timeout compares an empty string with the echo and
            // fails cleanly.
            int n = 0;
            const uint64_t wait_end = vnet_os_monotonic_ms() + PELLORY_TEST_PATIENCE_MS;
            while (vnet_ice_agent_recv(near.agent, buf, sizeof buf, &n) != 0 &&
                   vnet_os_monotonic_ms() < wait_end)
                vnet_os_sleep_micros(1000);
            EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "echo:" + ping);
        }
        EXPECT_EQ(kind_of(near.agent), "host");
        EXPECT_EQ(platform_wait_process(far, PELLORY_TEST_PATIENCE_MS), 0) << read_file(dir + "/far.log");
    }
}

// Builds a zeroed signal whose text is always terminated and cut to the field. Tests that need an
// unterminated text fill the field themselves.
VNetIceSignal signal_of(uint32_t type, const std::string& text, uint8_t flag = 0) {
    VNetIceSignal s{};
    s.type = type;
    s.flag = flag;
    std::snprintf(s.text, sizeof s.text, "%s", text.c_str());
    return s;
}

void push(VNetIceAgent* a, uint32_t type, const std::string& text, uint8_t flag = 0) {
    const VNetIceSignal s = signal_of(type, text, flag);
    vnet_ice_agent_push_signal(a, &s);
}

// Well formed but belonging to no running agent: 4 characters for the fragment and 22 for the
// password, the shortest lengths ICE allows.
const char* kCredentials = "a=ice-ufrag:Wxyz\r\na=ice-pwd:abcdefghijklmnopqrstuv\r\n";

// The gate is the second way to release an agent that waits for a remote description: a signal
// with flag 1 starts gathering without one.
TEST(IceAgent, GatheringGateHoldsTheAnsweringSide) {
    VNetTestIcePeer answer(vnet_test_ice_config());
    ASSERT_TRUE(answer.agent);
    ASSERT_EQ(vnet_ice_agent_start_gathering(answer.agent), 0);
    vnet_ice_agent_poll(answer.agent);
    EXPECT_TRUE(answer.out.empty());
    push(answer.agent, VNET_ICE_SIGNAL_GATHERING_GATE, "", 0);  // a closed gate keeps it waiting
    EXPECT_TRUE(answer.out.empty());
    // The description is checked without a poll in between, so it must be emitted during the push
    // itself.
    push(answer.agent, VNET_ICE_SIGNAL_GATHERING_GATE, "", 1);
    ASSERT_FALSE(answer.out.empty());
    EXPECT_EQ(answer.out[0].type, VNET_ICE_SIGNAL_LOCAL_DESCRIPTION);
    EXPECT_EQ(answer.out[0].sender, VNET_ICE_SENDER_UNKNOWN);
    // Starting again counts as success but has no effect; a second run would show up as a second
    // description.
    EXPECT_EQ(vnet_ice_agent_start_gathering(answer.agent), 0);
    EXPECT_EQ(answer.texts(VNET_ICE_SIGNAL_LOCAL_DESCRIPTION).size(), 1u) << "gathering starts once";
}

TEST(IceAgent, ConfigurationRules) {
    // TURN counts as configured only if host, user and password are all given. An empty host is
    // treated like a null one.
    struct Case {
        const char *host, *user, *pass;
        int has_turn;
    } cases[] = {
        {"127.0.0.1", "u", "p", 1}, {"127.0.0.1", "u", nullptr, 0}, {"127.0.0.1", nullptr, "p", 0},
        {"", "u", "p", 0},          {nullptr, "u", "p", 0},
    };
    for (const Case& c : cases) {
        VNetIceConfig cfg = vnet_test_ice_config();
        cfg.turn_host = c.host;
        cfg.turn_user = c.user;
        cfg.turn_pass = c.pass;
        // Set in every case, so that creation also has to log the warning whenever the TURN
        // settings are incomplete.
        cfg.force_relay = 1;
        // A new capture for each case starts its count at zero, so a warning from an earlier agent
        // is not counted again.
        PlatformDiagCapture diag;
        VNetIceAgent* a = vnet_ice_agent_create(&cfg, nullptr, nullptr);
        ASSERT_TRUE(a);
        EXPECT_EQ(vnet_ice_agent_has_turn(a), c.has_turn);
        EXPECT_EQ(diag.count_containing("vnet_ice: force_relay set but no TURN server in VNetIceConfig"),
                  c.has_turn ? 0u : 1u);
        // The first restart works only with TURN. The second returns -1 in every case: either the
        // one restart is spent or there is still no server to relay through.
        EXPECT_EQ(vnet_ice_agent_restart_force_relay(a), c.has_turn ? 0 : -1);
        EXPECT_EQ(vnet_ice_agent_restart_force_relay(a), -1) << "the restart is used once";
        vnet_ice_agent_destroy(a);
    }
    EXPECT_EQ(vnet_ice_agent_create(nullptr, nullptr, nullptr), nullptr);
    VNetIceConfig unresolvable = vnet_test_ice_config();
    // A bind address that cannot be resolved makes creation return null; the agent does not fall
    // back to another address.
    unresolvable.bind_address = "no such host.invalid";
    EXPECT_EQ(vnet_ice_agent_create(&unresolvable, nullptr, nullptr), nullptr);
    // Every call takes a null agent.
    EXPECT_EQ(vnet_ice_agent_state(nullptr), 0u);
    EXPECT_EQ(vnet_ice_agent_start_gathering(nullptr), -1);
    EXPECT_EQ(vnet_ice_agent_send(nullptr, "x", 1), -1);
    int n = 0;
    char buf[4];
    EXPECT_EQ(vnet_ice_agent_recv(nullptr, buf, sizeof buf, &n), -1);
    EXPECT_EQ(vnet_ice_agent_recv_drops(nullptr), 0u);
    EXPECT_EQ(vnet_ice_agent_remote_only_private(nullptr), 0);
    vnet_ice_agent_poll(nullptr);
    vnet_ice_agent_freeze(nullptr);
    vnet_ice_agent_destroy(nullptr);
}

// Remote candidates are counted and classified; nothing is gathered, so nothing is sent to them.
TEST(IceAgent, RemoteCandidateClassification) {
    // No candidates at all gives 0, since nothing seen is not the same as only private ones. One
    // public IPv4 address clears the result, while IPv6 addresses and host names do not count as
    // public. With force relay a lone srflx line is ignored, leaving none and so 0; a private
    // relay line beside it gives 1. The "a=" prefix may be missing.
    struct Case {
        std::vector<std::string> candidates;
        uint8_t force_relay;
        int only_private;
    } cases[] = {
        {{}, 0, 0},
        {{"a=candidate:1 1 UDP 1 192.168.1.5 5000 typ host", "candidate:2 1 UDP 1 10.0.0.7 5001 typ host"},
         0,
         1},
        {{"a=candidate:1 1 UDP 1 192.168.1.5 5000 typ host", "candidate:2 1 UDP 1 10.0.0.7 5001 typ host",
          "a=candidate:3 1 UDP 1 203.0.113.9 5002 typ srflx raddr 0.0.0.0 rport 0"},
         0,
         0},
        {{"a=candidate:1 1 UDP 1 2001:db8::1 5000 typ host"}, 0, 1},
        {{"a=candidate:1 1 UDP 1 peer.example 5000 typ host"}, 0, 1},
        // In force-relay mode only relay lines count.
        {{"a=candidate:1 1 UDP 1 203.0.113.9 5002 typ srflx"}, 1, 0},
        {{"a=candidate:1 1 UDP 1 192.168.1.5 5000 typ relay",
          "a=candidate:1 1 UDP 1 203.0.113.9 5002 typ srflx"},
         1,
         1},
    };
    for (const Case& c : cases) {
        VNetIceConfig cfg = vnet_test_ice_config();
        cfg.force_relay = c.force_relay;
        // Candidates add up within an agent, so each case needs one of its own.
        VNetIceAgent* a = vnet_ice_agent_create(&cfg, nullptr, nullptr);
        ASSERT_TRUE(a);
        for (const std::string& line : c.candidates) push(a, VNET_ICE_SIGNAL_REMOTE_CANDIDATE, line);
        EXPECT_EQ(vnet_ice_agent_remote_only_private(a), c.only_private)
            << (c.candidates.empty() ? "(none)" : c.candidates.back());
        vnet_ice_agent_destroy(a);
    }
}

// Bad remote signals change nothing: no signal, no state, and the real exchange that follows
// still connects with one description each (no restart was taken).
TEST(IceAgent, BadRemoteSignalsAreDropped) {
    // Exactly as long as the signal's text field, so copying it leaves no room for a terminating
    // zero.
    std::string unterminated(VNET_ICE_SIGNAL_TEXT, 'a');
    // Each entry breaks the credentials in its own way: one of the two lines missing, a password
    // too short, a space inside the fragment, empty values, no terminator, or nothing but line
    // ends.
    const std::vector<std::string> descriptions = {
        "",
        "a=ice-pwd:abcdefghijklmnopqrstuv\r\n",
        "a=ice-ufrag:Wxyz\r\n",
        "a=ice-ufrag:Wxyz\r\na=ice-pwd:short\r\n",
        "a=ice-ufrag:W y\r\na=ice-pwd:abcdefghijklmnopqrstuv\r\n",
        "a=ice-ufrag:\r\na=ice-pwd:\r\n",
        unterminated,
        std::string(3000, '\n'),
    };
    // These cover lines that stop early, ports 0 and 70000, TCP, a second component, an IPv6
    // address, a host name, and a wrong word in place of "typ".
    const std::vector<std::string> candidates = {
        "",
        "a=candidate:",
        "a=candidate:1 1 UDP",
        "a=candidate:1 1 UDP 1 127.0.0.1",
        "a=candidate:1 1 UDP 1 127.0.0.1 0 typ host",
        "a=candidate:1 1 UDP 1 127.0.0.1 70000 typ host",
        "a=candidate:1 1 TCP 1 127.0.0.1 9 typ host tcptype active",
        "a=candidate:1 2 UDP 1 127.0.0.1 5000 typ host",
        "a=candidate:1 1 UDP 1 ::1 5000 typ host",
        "a=candidate:1 1 UDP 1 localhost 5000 typ host",
        "candidate:1 1 UDP 1 127.0.0.1 5000 kind host",
        unterminated,
    };
    VNetIceConfig offer = vnet_test_ice_config();
    offer.gather_early = 1;
    VNetTestIcePeer a(offer), b(vnet_test_ice_config());
    ASSERT_TRUE(a.agent && b.agent);
    ASSERT_EQ(vnet_ice_agent_start_gathering(b.agent), 0);
    for (const std::string& d : descriptions) {
        VNetIceSignal s{};
        s.type = VNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
        // The signal starts zeroed, so a shorter text is still terminated by what follows it, and
        // min keeps a longer one from running past the field.
        std::memcpy(s.text, d.data(), std::min(d.size(), sizeof s.text));  // may be unterminated
        vnet_ice_agent_push_signal(b.agent, &s);
    }
    for (const std::string& c : candidates) {
        VNetIceSignal s{};
        s.type = VNET_ICE_SIGNAL_REMOTE_CANDIDATE;
        std::memcpy(s.text, c.data(), std::min(c.size(), sizeof s.text));
        vnet_ice_agent_push_signal(b.agent, &s);
    }
    // The credentials are valid here, so only the signal type (0, an unknown number, or one meant
    // for the other direction) can be the reason for ignoring them.
    push(b.agent, 0, kCredentials);
    push(b.agent, 99, kCredentials);
    push(b.agent, VNET_ICE_SIGNAL_LOCAL_DESCRIPTION, kCredentials);
    vnet_ice_agent_poll(b.agent);
    // `b` has been started and waits only for a remote description. Had it accepted any of the
    // texts above, it would have begun to gather and emitted its own description.
    EXPECT_TRUE(b.out.empty());
    EXPECT_EQ(vnet_ice_agent_state(b.agent), 0u);
    EXPECT_EQ(vnet_ice_agent_send(a.agent, "x", 1), -1);

    ASSERT_EQ(vnet_ice_agent_start_gathering(a.agent), 0);
    ASSERT_TRUE(vnet_test_ice_connect(&a, &b, CONNECT_MS));
    // If a bad text had been stored as the first description, the real one would have counted as a
    // second, restarted the agent and produced another local description.
    EXPECT_EQ(b.texts(VNET_ICE_SIGNAL_LOCAL_DESCRIPTION).size(), 1u);
    EXPECT_EQ(a.texts(VNET_ICE_SIGNAL_LOCAL_DESCRIPTION).size(), 1u);
    EXPECT_TRUE(pass_datagram(a.agent, b.agent, "still fine"));
    // The agent is connected by now, so these two fail because of their arguments and not because
    // of the state.
    EXPECT_EQ(vnet_ice_agent_send(a.agent, "x", 0), -1);
    EXPECT_EQ(vnet_ice_agent_send(a.agent, nullptr, 1), -1);
}

// Sending must fail both before gathering and while checks are running, not only on an agent that
// was never started.
TEST(IceAgent, SendWhileConnectingFails) {
    // Nothing listens on this port, so the connectivity checks get no answer and the agent cannot
    // get past CONNECTING while the test looks at it.
    const int dead = vnet_udp_find_free_port(VNET_TEST_PORTS_ICE_AGENTS, 50);
    ASSERT_GT(dead, 0);
    VNetIceConfig offer = vnet_test_ice_config();
    offer.gather_early = 1;
    VNetTestIcePeer a(offer);
    ASSERT_TRUE(a.agent);
    EXPECT_EQ(vnet_ice_agent_send(a.agent, "x", 1), -1) << "idle";
    ASSERT_EQ(vnet_ice_agent_start_gathering(a.agent), 0);
    push(a.agent, VNET_ICE_SIGNAL_REMOTE_DESCRIPTION,
         std::string(kCredentials) + "a=candidate:1 1 UDP 2015363327 127.0.0.1 " + std::to_string(dead) +
             " typ host\r\n");
    const uint64_t end = vnet_os_monotonic_ms() + PELLORY_TEST_PATIENCE_MS;
    // The agent is not polled here: its state moves on without the owner's help.
    while (vnet_ice_agent_state(a.agent) != VNET_ICE_STATE_CONNECTING && vnet_os_monotonic_ms() < end)
        vnet_os_sleep_micros(1000);
    ASSERT_EQ(vnet_ice_agent_state(a.agent), static_cast<uint32_t>(VNET_ICE_STATE_CONNECTING));
    EXPECT_EQ(vnet_ice_agent_send(a.agent, "x", 1), -1);
}

// Waits until `to` has taken `count` datagrams in total, counting those dropped.
bool wait_arrivals(VNetIceAgent* to, uint32_t drops, int ms) {
    // Drops are counted only once the ring is full, so they stand in for the number of arrivals:
    // 258 datagrams in a ring of 256 give 2.
    const uint64_t end = vnet_os_monotonic_ms() + static_cast<uint64_t>(ms);
    while (vnet_ice_agent_recv_drops(to) < drops && vnet_os_monotonic_ms() < end) vnet_os_sleep_micros(1000);
    vnet_os_sleep_micros(50000);  // anything still on its way
    // Asks for equality and not for at least `drops`, so one datagram too many during the pause
    // fails as well. With `ms` at 0 the loop is skipped and the pause alone is the test.
    return vnet_ice_agent_recv_drops(to) == drops;
}

// The ring is filled past its end without reading, then drained in order, and then used again to
// see how a buffer that is too small is handled.
TEST(IceAgent, ReceiveRingKeepsTheNewest256AndCutsToCapacity) {
    VNetIceConfig offer = vnet_test_ice_config();
    offer.gather_early = 1;
    VNetTestIcePeer a(offer), b(vnet_test_ice_config());
    ASSERT_EQ(vnet_ice_agent_start_gathering(a.agent), 0);
    ASSERT_TRUE(vnet_test_ice_connect(&a, &b, CONNECT_MS));
    const uint64_t before = vnet_os_monotonic_ms();
    // 258 unread datagrams, paced so the kernel's buffer never drops one.
    for (uint32_t i = 0; i < 258; i++) {
        // The payload is the index itself, so the reader can tell loss, order and duplicates from
        // the value alone.
        ASSERT_EQ(vnet_ice_agent_send(a.agent, &i, sizeof i), 4);
        if (i % 32 == 31) vnet_os_sleep_micros(5000);
    }
    ASSERT_TRUE(wait_arrivals(b.agent, 2, PELLORY_TEST_PATIENCE_MS)) << vnet_ice_agent_recv_drops(b.agent);
    // Too long and empty datagrams never enter the ring.
    std::string big(3000, 'z');
    // The sender takes all 3000 bytes; it is the receiving side that discards them. The ring is
    // still full here, so if this datagram had entered, it would have pushed out another and
    // raised the count to 3.
    ASSERT_EQ(vnet_ice_agent_send(a.agent, big.data(), static_cast<int>(big.size())), 3000);
    ASSERT_TRUE(wait_arrivals(b.agent, 2, 0));
    const uint64_t after = vnet_os_monotonic_ms();
    // Indices 2 to 257 are the 256 entries that remain after 0 and 1 were dropped.
    for (uint32_t i = 2; i < 258; i++) {
        uint32_t v = 0;
        int n = 0;
        uint64_t at = 0;
        ASSERT_EQ(vnet_ice_agent_recv_at(b.agent, &v, sizeof v, &n, &at), 0) << i;
        ASSERT_EQ(n, 4);
        ASSERT_EQ(v, i) << "the two oldest were dropped, the rest come in order";
        // `after` was taken before the first read, so a time stamped on reading instead of on
        // arrival could fall outside the range.
        EXPECT_TRUE(at >= before && at <= after) << at;
    }
    int n = 0;
    char buf[16];
    // The ring held exactly those 256 entries, and reading them leaves the drop count as it was.
    EXPECT_EQ(vnet_ice_agent_recv(b.agent, buf, sizeof buf, &n), -1);
    EXPECT_EQ(vnet_ice_agent_recv_drops(b.agent), 2u);

    ASSERT_TRUE(pass_datagram(a.agent, b.agent, "x"));
    ASSERT_EQ(vnet_ice_agent_send(a.agent, "abcdefgh", 8), 8);
    const uint64_t end = vnet_os_monotonic_ms() + PELLORY_TEST_PATIENCE_MS;
    // A buffer of 4 for a datagram of 8 still counts as success, with `n` set to the 4 bytes that
    // were copied.
    while (vnet_ice_agent_recv(b.agent, buf, 4, &n) != 0 && vnet_os_monotonic_ms() < end)
        vnet_os_sleep_micros(1000);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "abcd");
    EXPECT_EQ(vnet_ice_agent_recv(b.agent, buf, sizeof buf, &n), -1) << "the cut-off rest is gone";
    EXPECT_EQ(vnet_ice_agent_recv(b.agent, buf, 0, &n), -1);
    EXPECT_EQ(vnet_ice_agent_recv(b.agent, nullptr, 4, &n), -1);
}

// Once frozen, an agent must keep its path even when perfectly valid signals from another agent
// reach it.
TEST(IceAgent, FrozenAgentIgnoresLateSignals) {
    VNetIceConfig offer = vnet_test_ice_config();
    offer.gather_early = 1;
    VNetTestIcePeer a(offer), b(vnet_test_ice_config()), late(offer);
    ASSERT_EQ(vnet_ice_agent_start_gathering(a.agent), 0);
    ASSERT_TRUE(vnet_test_ice_connect(&a, &b, CONNECT_MS));
    vnet_ice_agent_freeze(b.agent);
    EXPECT_EQ(vnet_ice_agent_is_frozen(b.agent), 1);
    // `late` emits real signals as it starts. To an agent that is not frozen its description would
    // be a second one and would recreate it, cutting the path to `a`.
    ASSERT_EQ(vnet_ice_agent_start_gathering(late.agent), 0);
    const size_t emitted = b.out.size();
    for (const VNetIceSignal& s : late.out) {
        const VNetIceSignal r = vnet_test_as_remote(s);
        vnet_ice_agent_push_signal(b.agent, &r);
    }
    push(b.agent, VNET_ICE_SIGNAL_REMOTE_CANDIDATE, "a=candidate:1 1 UDP 1 192.168.1.5 5000 typ host");
    vnet_ice_agent_poll(b.agent);
    EXPECT_EQ(b.out.size(), emitted);
    EXPECT_EQ(vnet_ice_agent_remote_only_private(b.agent), 0);
    EXPECT_GE(vnet_ice_agent_state(b.agent), static_cast<uint32_t>(VNET_ICE_STATE_CONNECTED));
    EXPECT_TRUE(pass_datagram(a.agent, b.agent, "same path"));
    EXPECT_TRUE(pass_datagram(b.agent, a.agent, "same path back"));
}

// One side restarts in force-relay mode; its new description restarts the other side, which
// adopts force relay as well, and the two meet again through coturn.
TEST(IceAgent, RestartInForceRelayModeCarriesThePeerAlong) {
    VNetTestTurn turn;
    ASSERT_TRUE(vnet_test_turn_start(&turn, VNET_TEST_PORTS_TURN, VNET_TEST_PORT_SPAN));
    // Both sides have TURN but not force relay, so the first connection still takes the direct
    // host path and the later change to "relay" can be seen.
    VNetIceConfig c = vnet_test_ice_turn_config(turn);
    VNetIceConfig offer = c;
    offer.gather_early = 1;
    PlatformDiagCapture diag;
    {
        // The agents live in this block so that they are gone before coturn is stopped.
        VNetTestIcePeer a(offer), b(c);
        ASSERT_EQ(vnet_ice_agent_start_gathering(a.agent), 0);
        ASSERT_TRUE(vnet_test_ice_connect(&a, &b, CONNECT_MS));
        EXPECT_EQ(kind_of(a.agent), "host");
        vnet_ice_agent_freeze(a.agent);

        const size_t a_before = a.texts(VNET_ICE_SIGNAL_LOCAL_DESCRIPTION).size();
        ASSERT_EQ(vnet_ice_agent_restart_force_relay(a.agent), 0);
        EXPECT_EQ(vnet_ice_agent_is_frozen(a.agent), 0) << "the restart unfreezes";
        EXPECT_EQ(vnet_ice_agent_is_force_relay(a.agent), 1);
        EXPECT_EQ(vnet_ice_agent_relay_fallback_done(a.agent), 1);
        EXPECT_LT(vnet_ice_agent_state(a.agent), static_cast<uint32_t>(VNET_ICE_STATE_CONNECTED));
        // The new description comes out during the restart call, before anything is polled.
        EXPECT_EQ(a.texts(VNET_ICE_SIGNAL_LOCAL_DESCRIPTION).size(), a_before + 1);
        EXPECT_EQ(diag.count_containing("vnet_ice: auto TURN fallback — restarting ICE with force_relay"),
                  1u);

        // This second connect carries the new description of `a` to `b`, which is what makes `b`
        // restart.
        ASSERT_TRUE(vnet_test_ice_connect(&a, &b, CONNECT_MS));
        EXPECT_EQ(diag.count_containing("vnet_ice: peer ICE restart — adopting force_relay"), 1u);
        EXPECT_EQ(vnet_ice_agent_is_force_relay(b.agent), 1);
        EXPECT_EQ(vnet_ice_agent_relay_fallback_done(b.agent), 1);
        EXPECT_EQ(b.texts(VNET_ICE_SIGNAL_LOCAL_DESCRIPTION).size(), 2u) << "the answer to the restart";
        EXPECT_EQ(kind_of(a.agent), "relay");
        EXPECT_EQ(kind_of(b.agent), "relay");
        EXPECT_TRUE(pass_datagram(a.agent, b.agent, "over the relay"));
        EXPECT_TRUE(pass_datagram(b.agent, a.agent, "and back"));
        // Neither side can do it again: `a` spent its one restart by asking for it, `b` by
        // following.
        EXPECT_EQ(vnet_ice_agent_restart_force_relay(a.agent), -1);
        EXPECT_EQ(vnet_ice_agent_restart_force_relay(b.agent), -1);
    }
    vnet_test_turn_stop(&turn);
}

// Without TURN a second description recreates the agent all the same, without force relay.
TEST(IceAgent, SecondDescriptionWithoutTurnRecreatesTheAgent) {
    VNetIceConfig offer = vnet_test_ice_config();
    offer.gather_early = 1;
    VNetTestIcePeer a(offer), b(vnet_test_ice_config());
    ASSERT_EQ(vnet_ice_agent_start_gathering(a.agent), 0);
    ASSERT_TRUE(vnet_test_ice_connect(&a, &b, CONNECT_MS));
    VNetTestIcePeer fresh(offer);
    ASSERT_EQ(vnet_ice_agent_start_gathering(fresh.agent), 0);
    // Marks what `b` emitted for `a` as already delivered, so those old signals are not passed on
    // to `fresh`. The signals of `fresh` are pushed by hand and marked the same way below.
    b.delivered = b.out.size();
    for (const VNetIceSignal& s : fresh.out) {
        const VNetIceSignal r = vnet_test_as_remote(s);
        vnet_ice_agent_push_signal(b.agent, &r);
    }
    fresh.delivered = fresh.out.size();
    EXPECT_EQ(vnet_ice_agent_is_force_relay(b.agent), 0);
    // A restart without TURN is not counted as the relay fallback.
    EXPECT_EQ(vnet_ice_agent_relay_fallback_done(b.agent), 0);
    EXPECT_EQ(b.texts(VNET_ICE_SIGNAL_LOCAL_DESCRIPTION).size(), 2u);
    ASSERT_TRUE(vnet_test_ice_connect(&fresh, &b, CONNECT_MS));
    EXPECT_TRUE(pass_datagram(fresh.agent, b.agent, "new partner"));
}

// The owner's pump applies the rule on its own clock: only-private remotes fall back at 2.5 s.
TEST(IceAgent, FallbackPumpRestartsOnTheOwnersClock) {
    VNetTestTurn turn;
    ASSERT_TRUE(vnet_test_turn_start(&turn, VNET_TEST_PORTS_TURN, VNET_TEST_PORT_SPAN));
    VNetIceConfig c = vnet_test_ice_turn_config(turn);
    PlatformDiagCapture diag;
    {
        VNetTestIcePeer a(c);
        // The only remote known is private, which is the condition for the early limit of 2500 ms.
        push(a.agent, VNET_ICE_SIGNAL_REMOTE_CANDIDATE, "a=candidate:1 1 UDP 1 192.168.1.5 5000 typ host");
        VNetIceFallbackTrack track{};
        // The clock is just a number handed in by the caller, so no real time passes: 102499 is
        // 2499 ms after the start and too early, 102500 is exactly 2500 ms and enough.
        track.started_ms = 100000;
        EXPECT_EQ(vnet_ice_agent_relay_fallback_pump(a.agent, &track, 102499), 0);
        // The switch is looked at on each call. At the same time value the pump does nothing while
        // it is set and restarts once it is cleared, so a suppressed call does not use up the
        // fallback.
        platform_env_set(VNET_ICE_NO_RELAY_FALLBACK_ENV, "1");
        EXPECT_EQ(vnet_ice_agent_relay_fallback_pump(a.agent, &track, 102500), 0) << "switched off";
        platform_env_set(VNET_ICE_NO_RELAY_FALLBACK_ENV, nullptr);
        EXPECT_EQ(vnet_ice_agent_relay_fallback_pump(a.agent, &track, 102500), 1);
        // The track starts over at the moment of the restart, so later waits are measured from
        // there.
        EXPECT_EQ(track.started_ms, 102500u);
        EXPECT_EQ(vnet_ice_agent_is_force_relay(a.agent), 1);
        EXPECT_EQ(diag.count_containing(
                      "vnet_ice: TURN fallback with RFC1918-only remotes so far — restarting "
                      "force_relay so both sides can gather typ relay (early=2500ms stall=5000ms)"),
                  1u);
        EXPECT_EQ(vnet_ice_agent_relay_fallback_pump(a.agent, &track, 900000), 0) << "once per agent";
    }
    vnet_test_turn_stop(&turn);
}

// Linux lists the number of threads in the process on the "Threads:" line; the prefix is 8
// characters long and stoi skips the blanks after it.
int thread_count() {
    int n = 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) n = std::stoi(line.substr(8));
    return n;
}

// Agents destroyed while the other side still sends: no handler outlives its agent, no thread
// is left behind.
TEST(IceAgent, DestroyWhileDatagramsArrive) {
    const int threads = thread_count();
    for (int round = 0; round < 6; round++) {
        VNetIceConfig offer = vnet_test_ice_config();
        offer.gather_early = 1;
        // The peers are on the heap so that the test decides when each one dies and in which
        // order.
        auto* a = new VNetTestIcePeer(offer);
        auto* b = new VNetTestIcePeer(vnet_test_ice_config());
        ASSERT_EQ(vnet_ice_agent_start_gathering(a->agent), 0);
        ASSERT_TRUE(vnet_test_ice_connect(a, b, CONNECT_MS));
        // Odd rounds destroy `b` and even rounds destroy `a`, so both the offering and the
        // answering side are torn down under load three times.
        VNetTestIcePeer* sender = round % 2 ? a : b;
        VNetTestIcePeer* victim = round % 2 ? b : a;
        // The results are ignored: the burst only has to keep datagrams arriving while the victim
        // is deleted.
        for (int i = 0; i < 200; i++) vnet_ice_agent_send(sender->agent, "burst", 5);
        // Its threads are joined, not left to run out a wait of their own.
        const uint64_t t0 = vnet_os_monotonic_ms();
        delete victim;
        EXPECT_LT(vnet_os_monotonic_ms() - t0, static_cast<uint64_t>(PELLORY_TEST_PATIENCE_MS));
        // The sender goes on without a partner, which must do no harm whatever the calls return.
        for (int i = 0; i < 50; i++) vnet_ice_agent_send(sender->agent, "after", 5);
        delete sender;
    }
    // The count was taken before the first agent existed. Twelve agents have come and gone since,
    // so even one thread left behind by a single teardown shows up here.
    EXPECT_EQ(thread_count(), threads);
}

}  // namespace
