// Guards the lobby's ICE hub on real loopback agents against paths that never connect (signals
// lost while their member is not listed, generations mixed up between a guest's attempts),
// completed paths that are not measured, reported or handed over whole, and a stalled guest
// that reports too often or retries under a generation the host ignores.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../../test_wait.h"
#include "ice_fixtures.h"
#include "netplay/vnet/vnet_host_ice.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_session.h"
#include "platform/platform_env.h"
#include "test_ports.h"

namespace {

constexpr int CONNECT_MS = PELLORY_TEST_PATIENCE_MS;

// The engine's clock runs this far ahead of the system's, so the hub's 25, 30 and 45 s pass at
// once; libnice keeps its own clock.
std::atomic<uint64_t> s_ahead_ms{0};

uint64_t ahead_clock_ns(void*) {
    return vnet_os_system_table()->monotonic_ns(nullptr) + s_ahead_ms.load() * 1000000ull;
}

struct Sent {
    std::string from, to;
    int type, generation;
    std::string text;
};

struct FakeLobby;

// One member's side: its hub, what it lists, what it reported to the lobby service.
struct Side {
    FakeLobby* lobby = nullptr;
    VNetHostIce* hub = nullptr;
    std::string key;
    int seat = 0;
    bool is_host = false;
    uint32_t session = 7;
    std::vector<std::string> list_keys;
    std::vector<int> list_seats;
    std::vector<std::string> reports;
    int report_result = 0;
    std::string stun_host;  // empty: no STUN server
    uint16_t stun_port = 0;

    Side() { hub = vnet_host_ice_create(); }
    ~Side() { vnet_host_ice_destroy(&hub); }
    void list(const std::vector<std::pair<std::string, int>>& members) {
        list_keys.clear();
        list_seats.clear();
        for (const auto& m : members) {
            list_keys.push_back(m.first);
            list_seats.push_back(m.second);
        }
    }
    void update();
    VNetHostIceStatus status() const {
        VNetHostIceStatus s;
        vnet_host_ice_status(hub, &s);
        return s;
    }
};

// Carries every emitted signal to the hub of the key it names, tagged with the sender's key
// and seat, the way the lobby relays them; `deliver` false drops them.
struct FakeLobby {
    std::map<std::string, Side*> sides;
    std::deque<Sent> queue;
    std::vector<Sent> log;
    bool deliver = true;

    void join(Side* s) {
        s->lobby = this;
        sides[s->key] = s;
    }
    static int emit(const char* peer_key, int type, int generation, const char* text, void* user) {
        Side* from = static_cast<Side*>(user);
        Sent m{from->key, peer_key, type, generation, text ? text : ""};
        from->lobby->log.push_back(m);
        if (from->lobby->deliver) from->lobby->queue.push_back(m);
        return 0;
    }
    static int report(const char* text, void* user) {
        Side* from = static_cast<Side*>(user);
        if (from->report_result == 0) from->reports.push_back(text);
        return from->report_result;
    }
    void carry() {
        while (!queue.empty()) {
            const Sent m = queue.front();
            queue.pop_front();
            auto to = sides.find(m.to);
            if (to == sides.end()) continue;
            vnet_host_ice_push_signal(to->second->hub, m.from.c_str(), sides[m.from]->seat, m.type,
                                      m.generation, m.text.c_str());
        }
    }
    void pump() {
        for (auto& s : sides) s.second->update();
        carry();
    }
    // Pumps every millisecond until `done` or the time is over.
    template <typename F>
    bool pump_until(F done, int timeout_ms = CONNECT_MS) {
        const uint64_t end = vnet_os_system_table()->monotonic_ns(nullptr) / 1000000 + timeout_ms;
        while (vnet_os_system_table()->monotonic_ns(nullptr) / 1000000 < end) {
            pump();
            if (done()) return true;
            vnet_os_sleep_micros(1000);
        }
        return false;
    }
    std::vector<Sent> sent_by(const std::string& key, int type) const {
        std::vector<Sent> out;
        for (const Sent& m : log)
            if (m.from == key && m.type == type) out.push_back(m);
        return out;
    }
};

void Side::update() {
    std::vector<VNetHostIcePeer> peers;
    for (size_t i = 0; i < list_keys.size(); i++) peers.push_back({list_keys[i].c_str(), list_seats[i]});
    static const VNetHostIcePeer nobody{"", -1};
    VNetHostIceConfig c{};
    c.enabled = 1;
    c.is_host = is_host;
    c.session = session;
    c.peers = peers.empty() ? &nobody : peers.data();
    c.peer_count = static_cast<int32_t>(peers.size());
    c.stun_host = stun_host.c_str();
    c.stun_port = stun_port;
    c.bind_address = "127.0.0.1";
    c.emit = FakeLobby::emit;
    c.report = FakeLobby::report;
    c.user = this;
    vnet_host_ice_update(hub, &c);
}

class HostIce : public testing::Test {
   protected:
    void SetUp() override {
        VNetOsTable t = *vnet_os_system_table();
        t.monotonic_ns = ahead_clock_ns;
        vnet_os_set_table(&t);
        host.key = "h";
        host.seat = 0;
        host.is_host = true;
        guest.key = "g";
        guest.seat = 1;
        lobby.join(&host);
        lobby.join(&guest);
    }
    void TearDown() override {
        vnet_host_ice_destroy(&host.hub);
        vnet_host_ice_destroy(&guest.hub);
        vnet_os_set_table(nullptr);
        s_ahead_ms = 0;
        platform_env_set(VNET_HOST_ICE_NO_STUN_ENV, nullptr);
    }
    FakeLobby lobby;
    Side host, guest;
};

// Inputs of two seats over agents taken from the hubs.
struct Seat {
    VNetSession* s = nullptr;
    int seat;
    std::map<uint32_t, std::vector<uint8_t>> published;
    static void sample(uint32_t tick, VNetInputRow* row, void* user) {
        row->payload_length = 2;
        row->payload[0] = static_cast<uint8_t>(tick);
        row->payload[1] = static_cast<uint8_t>(static_cast<Seat*>(user)->seat);
    }
    static void publish(uint32_t tick, const VNetInputRow* rows, int n, void* user) {
        std::vector<uint8_t>& out = static_cast<Seat*>(user)->published[tick];
        for (int i = 0; i < n; i++)
            out.insert(out.end(), rows[i].payload, rows[i].payload + rows[i].payload_length);
    }
    explicit Seat(int local) : seat(local) {
        VNetSessionConfig c{};
        c.seat_count = 2;
        c.local_seat = static_cast<uint8_t>(local);
        c.input_delay = 2;
        c.input_redundancy = 3;
        c.session_number = 0x10B;
        c.protocol_magic = VNET_PROTO_MAGIC;
        VNetSessionHooks h{};
        h.sample_local = sample;
        h.publish = publish;
        h.user = this;
        s = vnet_session_create(&c, &h);
    }
    ~Seat() { vnet_session_destroy(s); }
};

TEST_F(HostIce, HubsNegotiateProbeReportAndHandTheirPathsToASession) {
    host.list({{"g", 1}});
    guest.list({{"h", 0}});
    ASSERT_TRUE(lobby.pump_until([&] {
        return vnet_host_ice_peer_rtt_ms(host.hub, 1) >= 0 && vnet_host_ice_peer_rtt_ms(guest.hub, 0) >= 0;
    })) << "host state "
        << host.status().row[0].state << ", guest state " << guest.status().row[0].state;
    EXPECT_EQ(vnet_host_ice_peer_completed(host.hub, "g"), 1);
    EXPECT_EQ(vnet_host_ice_peer_completed(guest.hub, "h"), 1);
    EXPECT_EQ(vnet_host_ice_peer_rtt_ms(host.hub, 5), -1);

    // The host said nothing before the guest's first description, and both used generation 1.
    ASSERT_FALSE(lobby.log.empty());
    EXPECT_EQ(lobby.log.front().from, "g");
    EXPECT_EQ(lobby.log.front().type, VNET_HOST_ICE_SIG_DESCRIPTION);
    for (const Sent& m : lobby.log) EXPECT_EQ(m.generation, 1) << m.from << " " << m.type;
    EXPECT_EQ(lobby.sent_by("h", VNET_HOST_ICE_SIG_DESCRIPTION).size(), 1u);
    EXPECT_EQ(lobby.sent_by("g", VNET_HOST_ICE_SIG_DESCRIPTION).size(), 1u);

    const VNetHostIceStatus hs = host.status(), gs = guest.status();
    EXPECT_EQ(hs.mode, VNET_HOST_ICE_MODE_HOST);
    ASSERT_EQ(hs.rows, 1);
    EXPECT_STREQ(hs.row[0].key, "g");
    EXPECT_EQ(hs.row[0].seat, 1);
    EXPECT_EQ(hs.row[0].state, static_cast<int32_t>(VNET_ICE_STATE_COMPLETED));
    EXPECT_STREQ(hs.row[0].kind, "host");
    EXPECT_EQ(hs.row[0].generation, 1);
    EXPECT_EQ(hs.completed, 1);
    EXPECT_EQ(hs.reports, 0) << "only guests report";
    EXPECT_EQ(gs.mode, VNET_HOST_ICE_MODE_GUEST);
    EXPECT_EQ(gs.completed, 1);
    EXPECT_STREQ(gs.last_path, "direct");

    // One report per completed path, again every 45 s.
    ASSERT_EQ(guest.reports.size(), 1u);
    const nlohmann::json report = nlohmann::json::parse(guest.reports[0]);
    EXPECT_EQ(report, nlohmann::json::parse(R"({"op":"path_report","path":"direct","ice":"host"})"));
    s_ahead_ms += 44000;
    lobby.pump();
    EXPECT_EQ(guest.reports.size(), 1u);
    s_ahead_ms += 1500;
    lobby.pump();
    EXPECT_EQ(guest.reports.size(), 2u);
    EXPECT_EQ(guest.reports[1], guest.reports[0]);
    EXPECT_EQ(guest.status().reports, 2);

    // At launch the session takes both agents, which keep working for it.
    VNetIceAgent* host_agent = vnet_host_ice_take_completed(host.hub, "g");
    VNetIceAgent* guest_agent = vnet_host_ice_take_completed(guest.hub, "h");
    ASSERT_NE(host_agent, nullptr);
    ASSERT_NE(guest_agent, nullptr);
    EXPECT_EQ(host.status().rows, 0);
    EXPECT_EQ(vnet_host_ice_take_completed(host.hub, "g"), nullptr) << "taken once";
    Seat a(0), b(1);
    const VNetHubAgentEntry entry{1, host_agent};
    ASSERT_EQ(vnet_session_start_ice_hub_adopt(a.s, &entry, 1), 0);
    ASSERT_EQ(vnet_session_adopt_ice_agent(b.s, guest_agent), 0);
    const uint64_t end = vnet_os_monotonic_ms() + CONNECT_MS;
    while ((vnet_session_sim_tick(a.s) < 40 || vnet_session_sim_tick(b.s) < 40) &&
           vnet_os_monotonic_ms() < end) {
        for (Seat* p : {&a, &b}) {
            vnet_session_pump(p->s);
            if (vnet_session_is_running(p->s) && vnet_session_sim_tick(p->s) < 40 &&
                vnet_session_try_admit(p->s, vnet_session_sim_tick(p->s)))
                vnet_session_advance(p->s);
        }
        vnet_os_sleep_micros(1000);
    }
    EXPECT_EQ(vnet_session_ice_state(a.s), static_cast<int>(VNET_ICE_STATE_COMPLETED));
    ASSERT_GE(vnet_session_sim_tick(a.s), 40u);
    ASSERT_GE(vnet_session_sim_tick(b.s), 40u);
    for (uint32_t t = 0; t < 40; t++) EXPECT_EQ(a.published.at(t), b.published.at(t)) << "tick " << t;
    const std::vector<uint8_t>& row = a.published.at(39);
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[1], 0);
    EXPECT_EQ(row[3], 1) << "the guest's input came over the taken agent";
}

// A description and a candidate as a guest would send them, with credentials of our choosing.
std::string description(const char* ufrag) {
    return std::string("a=ice-ufrag:") + ufrag +
           "\r\na=ice-pwd:abcdefghijklmnopqrstuv\r\na=ice-options:ice2,trickle\r\n";
}

std::string candidate_to(int port) {
    return "a=candidate:1 1 UDP 2015363327 127.0.0.1 " + std::to_string(port) + " typ host";
}

// The STUN requests that reached `socket` within `ms`.
std::vector<std::string> stun_requests(uint64_t socket, int ms) {
    std::vector<std::string> got;
    const uint64_t end = vnet_os_system_table()->monotonic_ns(nullptr) / 1000000 + ms;
    while (vnet_os_system_table()->monotonic_ns(nullptr) / 1000000 < end) {
        if (vnet_os_poll_recv(socket, 20) != 1) continue;
        char buffer[1500];
        VNetSockAddr from;
        const int n = vnet_os_recvfrom(socket, buffer, sizeof buffer, &from, nullptr);
        if (n >= 20 && buffer[0] == 0x00 && buffer[1] == 0x01)
            got.emplace_back(buffer, static_cast<size_t>(n));
    }
    return got;
}

uint64_t listening_socket(int* port) {
    uint64_t s = vnet_os_socket_create_dgram();
    *port = vnet_test_ephemeral_port();
    const VNetSockAddr at = vnet_sockaddr_ipv4(0x7F000001u, static_cast<uint16_t>(*port));
    EXPECT_EQ(vnet_os_bind(s, &at), 0);
    vnet_os_set_nonblocking(s);
    return s;
}

TEST_F(HostIce, HostFollowsTheGuestsLatestGenerationOnly) {
    host.list({{"g", 1}});
    host.update();
    auto push = [&](int type, int generation, const std::string& text) {
        EXPECT_EQ(vnet_host_ice_push_signal(host.hub, "g", 1, type, generation, text.c_str()), 0);
        host.update();
    };
    auto host_descriptions = [&] { return lobby.sent_by("h", VNET_HOST_ICE_SIG_DESCRIPTION); };
    EXPECT_EQ(host.status().row[0].generation, 0);
    push(VNET_HOST_ICE_SIG_DESCRIPTION, 0, description("zero"));
    EXPECT_TRUE(lobby.log.empty()) << "generation 0 is never a guest's";

    push(VNET_HOST_ICE_SIG_DESCRIPTION, 3, description("gen3"));
    ASSERT_EQ(host_descriptions().size(), 1u);
    EXPECT_EQ(host_descriptions()[0].generation, 3);
    EXPECT_EQ(host.status().row[0].generation, 3);

    push(VNET_HOST_ICE_SIG_DESCRIPTION, 4, description("gen4"));
    ASSERT_EQ(host_descriptions().size(), 2u);
    EXPECT_EQ(host_descriptions()[1].generation, 4);
    EXPECT_NE(host_descriptions()[1].text, host_descriptions()[0].text) << "a new agent answers";
    EXPECT_EQ(host.status().row[0].generation, 4);

    push(VNET_HOST_ICE_SIG_DESCRIPTION, 4, description("gen4"));
    EXPECT_EQ(host_descriptions().size(), 2u) << "a repeat is ignored";

    // A candidate of the old attempt is never checked; one of the current attempt is, with the
    // current attempt's credentials.
    int old_port = 0, new_port = 0;
    uint64_t old_socket = listening_socket(&old_port);
    uint64_t new_socket = listening_socket(&new_port);
    push(VNET_HOST_ICE_SIG_CANDIDATE, 3, candidate_to(old_port));
    EXPECT_TRUE(stun_requests(old_socket, 1500).empty());
    push(VNET_HOST_ICE_SIG_CANDIDATE, 4, candidate_to(new_port));
    const std::vector<std::string> checks = stun_requests(new_socket, 3000);
    ASSERT_FALSE(checks.empty());
    EXPECT_NE(checks[0].find("gen4:"), std::string::npos) << "the check names the guest's current ufrag";
    EXPECT_TRUE(stun_requests(old_socket, 200).empty());
    for (const Sent& m : lobby.log) EXPECT_TRUE(m.generation == 3 || m.generation == 4) << m.generation;
    vnet_os_socket_destroy(&old_socket);
    vnet_os_socket_destroy(&new_socket);
}

TEST_F(HostIce, SignalsBeforeTheirMemberAreHeldReplayedAndExpire) {
    // The host lists the guest under another seat at first: the guest's offer waits.
    guest.list({{"h", 0}});
    host.list({{"g", 4}});
    ASSERT_TRUE(lobby.pump_until([&] { return vnet_host_ice_held_count(host.hub, "g") >= 1; }, 3000));
    EXPECT_TRUE(lobby.sent_by("h", VNET_HOST_ICE_SIG_DESCRIPTION).empty());
    EXPECT_EQ(host.status().row[0].generation, 0);

    // Listed right, the slot is built anew and the offer replayed.
    host.list({{"g", 1}});
    ASSERT_TRUE(lobby.pump_until([&] {
        return vnet_host_ice_peer_completed(host.hub, "g") && vnet_host_ice_peer_completed(guest.hub, "h");
    }));
    EXPECT_EQ(vnet_host_ice_held_count(host.hub, "g"), 0);
    EXPECT_EQ(lobby.sent_by("h", VNET_HOST_ICE_SIG_DESCRIPTION).size(), 1u);

    // Held for someone who never comes: gone once its first signal is over 30 s old.
    ASSERT_EQ(vnet_host_ice_push_signal(host.hub, "late", 2, VNET_HOST_ICE_SIG_CANDIDATE, 1, "c"), 0);
    s_ahead_ms += 20000;
    ASSERT_EQ(vnet_host_ice_push_signal(host.hub, "late", 2, VNET_HOST_ICE_SIG_CANDIDATE, 1, "c"), 0);
    s_ahead_ms += 9000;
    host.update();
    EXPECT_EQ(vnet_host_ice_held_count(host.hub, "late"), 2);
    s_ahead_ms += 1500;
    host.update();
    EXPECT_EQ(vnet_host_ice_held_count(host.hub, "late"), 0);
}

TEST_F(HostIce, StalledGuestReportsFailOnceAndRetriesWithTheNextGeneration) {
    lobby.deliver = false;  // nobody answers
    guest.list({{"h", 0}});
    guest.update();
    auto offers = [&] { return lobby.sent_by("g", VNET_HOST_ICE_SIG_DESCRIPTION); };
    ASSERT_EQ(offers().size(), 1u);
    EXPECT_EQ(offers()[0].to, "h");
    EXPECT_EQ(offers()[0].generation, 1);
    EXPECT_EQ(vnet_host_ice_take_completed(guest.hub, "h"), nullptr);
    EXPECT_EQ(guest.status().rows, 1) << "a connecting agent stays";

    s_ahead_ms += 24000;
    guest.update();
    EXPECT_TRUE(guest.reports.empty());
    s_ahead_ms += 1500;
    guest.update();
    guest.update();
    ASSERT_EQ(guest.reports, std::vector<std::string>{R"({"op":"path_report","path":"fail"})"});
    EXPECT_STREQ(guest.status().last_path, "fail");

    s_ahead_ms += 19000;
    guest.update();
    EXPECT_EQ(offers().size(), 1u);
    s_ahead_ms += 1500;
    guest.update();
    ASSERT_EQ(offers().size(), 2u);
    EXPECT_EQ(offers()[1].generation, 2) << "the new offer carries the new generation";
    EXPECT_EQ(guest.status().row[0].generation, 2);
    EXPECT_NE(offers()[1].text, offers()[0].text);

    // Every attempt fails once and the generations wrap from 255 to 1.
    for (int g = 3; g <= 256; g++) {
        s_ahead_ms += 25500;
        guest.update();
        s_ahead_ms += 20500;
        guest.update();
    }
    ASSERT_EQ(offers().size(), 256u);
    EXPECT_EQ(offers()[253].generation, 254);
    EXPECT_EQ(offers()[254].generation, 255);
    EXPECT_EQ(offers()[255].generation, 1);
    EXPECT_EQ(guest.reports.size(), 255u) << "one fail per attempt";
    EXPECT_EQ(guest.status().reports, 255);
}

TEST_F(HostIce, SlotsFollowTheMemberList) {
    auto rows = [&] {
        const VNetHostIceStatus st = host.status();
        std::vector<std::string> got;
        for (int i = 0; i < st.rows; i++)
            got.push_back(std::string(st.row[i].key) + ":" + std::to_string(st.row[i].seat));
        return got;
    };
    host.list({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}, {"g", 7}, {"i", 8}, {"j", 9}});
    host.update();
    EXPECT_EQ(rows(), (std::vector<std::string>{"a:1", "b:2", "c:3", "d:4", "e:5", "f:6", "g:7", "i:8"}));

    // Members who left free their slots; a key listed twice, a negative seat and an empty key
    // take none.
    host.list({{"a", 1}, {"a", 2}, {"k", -1}, {"", 3}, {"c", 3}, {"x", 9}});
    host.update();
    EXPECT_EQ(rows(), (std::vector<std::string>{"a:1", "x:9", "c:3"}));
    // A member under another seat is a new member.
    host.list({{"a", 2}});
    host.update();
    EXPECT_EQ(rows(), (std::vector<std::string>{"a:2"}));

    // A guest keeps one slot toward the first member, refuses every other sender, and starts
    // over (generation 1 again) when the room's session changes.
    lobby.deliver = false;
    guest.list({{"h1", 0}});
    guest.update();
    EXPECT_EQ(vnet_host_ice_push_signal(guest.hub, "g2", 0, VNET_HOST_ICE_SIG_CANDIDATE, 1, "c"), -1);
    EXPECT_EQ(guest.status().refused, 1);
    guest.session = 8;
    guest.update();
    const auto offers = lobby.sent_by("g", VNET_HOST_ICE_SIG_DESCRIPTION);
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[1].generation, 1);

    // Hosting after being a guest starts from nothing.
    guest.is_host = true;
    guest.update();
    EXPECT_EQ(guest.status().mode, VNET_HOST_ICE_MODE_HOST);
    EXPECT_EQ(guest.status().row[0].generation, 0);
    EXPECT_EQ(lobby.sent_by("g", VNET_HOST_ICE_SIG_DESCRIPTION).size(), 2u);
}

TEST_F(HostIce, StunSettingsReachEveryNewAgent) {
    struct Case {
        const char* host;
        const char* no_stun;
        bool asked;
    } cases[] = {
        {"127.0.0.1", nullptr, true},
        {"127.0.0.1", "1", false},
        {"127.0.0.1", "0", true},
        {"", nullptr, false},
    };
    for (const Case& c : cases) {
        // A server socket of its own per case: a request the previous case's agent sent late
        // (it retransmits while no answer comes) must not count for this one.
        int port = 0;
        uint64_t stun = listening_socket(&port);
        platform_env_set(VNET_HOST_ICE_NO_STUN_ENV, c.no_stun);
        guest.stun_host = c.host;
        guest.stun_port = static_cast<uint16_t>(port);
        guest.list({{"h", 0}});
        guest.update();
        EXPECT_EQ(!stun_requests(stun, 1500).empty(), c.asked)
            << c.host << " " << (c.no_stun ? c.no_stun : "-");
        guest.list({});
        guest.update();
        vnet_os_socket_destroy(&stun);
    }
}

}  // namespace
