// Guards the peer session against handshakes that never start (or start twice, or from a guest),
// lost STARTs that are never answered, liveness that reports a peer gone too early or never,
// bundles that leave gaps the peer never gets, rows accepted outside the window or replaced once
// held, inputs that two seats admit differently without noticing, delay changes that take effect
// on different ticks, admission that waits forever after the delay grew, peers left waiting on
// confirms of inputs both hold while the other is only pumped, and a guest heard in another
// seat's name.
#include "netplay/vnet/vnet_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_protocol.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "vnet_memnet.h"

namespace {

constexpr uint32_t M = VNET_PROTO_MAGIC;
constexpr uint32_t SESSION = 0x51A7u;
constexpr uint32_t LOOPBACK = 0x7F000001u;
using Bytes = std::vector<uint8_t>;

// The input a seat samples at tick t (stored for tick t + D): two bytes that differ per seat
// and tick, so a row taken for the wrong seat or tick shows in the digests.
void payload_of(int seat, uint32_t tick, uint32_t salt, VNetInputRow* row) {
    row->payload_length = 2;
    const uint32_t v = (tick * 2654435761u) ^ (static_cast<uint32_t>(seat) * 40503u) ^ salt;
    row->payload[0] = static_cast<uint8_t>(v);
    row->payload[1] = static_cast<uint8_t>(v >> 8);
}

// One seat: its session, what it published, and the clock it runs on.
struct Seat {
    VNetSession* s = nullptr;
    int seat = 0;
    uint32_t salt = 0;
    std::map<uint32_t, std::vector<VNetInputRow>> published;
    std::vector<uint32_t> sampled_at;
    VNetMemNet* net = nullptr;

    static uint64_t now(void* user) { return vnet_memnet_now_ms(static_cast<Seat*>(user)->net); }

    static void sample(uint32_t tick, VNetInputRow* row, void* user) {
        auto* me = static_cast<Seat*>(user);
        me->sampled_at.push_back(tick);
        payload_of(me->seat, tick, me->salt, row);
    }
    static void publish(uint32_t tick, const VNetInputRow* rows, int n, void* user) {
        static_cast<Seat*>(user)->published[tick].assign(rows, rows + n);
    }
    ~Seat() { vnet_session_destroy(s); }
};

struct Options {
    int seats = 2;
    int delay = 2;
    int redundancy = 3;
    uint32_t seat_mask = 0;
    uint8_t observer_wire = 0;
    uint64_t key = 0;
};

Bytes digest_key(const std::vector<VNetInputRow>& rows) {
    Bytes b;
    for (const VNetInputRow& r : rows) {
        b.push_back(static_cast<uint8_t>(r.payload_length));
        b.insert(b.end(), r.payload, r.payload + r.payload_length);
    }
    return b;
}

// A bare socket on the memory network standing for a peer the test drives by hand.
struct RawPeer {
    uint64_t socket = VNET_OS_INVALID_SOCKET;
    uint16_t port;
    explicit RawPeer(uint16_t p) : port(p) {
        socket = vnet_os_socket_create_dgram();
        const VNetSockAddr at = vnet_sockaddr_ipv4(LOOPBACK, p);
        EXPECT_EQ(vnet_os_bind(socket, &at), 0);
    }
    ~RawPeer() { vnet_os_socket_destroy(&socket); }
    void send_to(uint16_t to, const Bytes& b) const {
        const VNetSockAddr dst = vnet_sockaddr_ipv4(LOOPBACK, to);
        vnet_os_sendto(socket, b.data(), static_cast<int>(b.size()), &dst);
    }
    std::vector<VNetMsg> drain() const {
        std::vector<VNetMsg> got;
        uint8_t buf[1500];
        int n;
        while ((n = vnet_os_recvfrom(socket, buf, sizeof buf, nullptr, nullptr)) >= 0) {
            auto m = std::make_unique<VNetMsg>();
            if (vnet_proto_decode(buf, n, M, m.get()) == 0) got.push_back(*m);
        }
        return got;
    }
};

size_t count_type(const std::vector<VNetMsg>& msgs, uint16_t type) {
    return static_cast<size_t>(
        std::count_if(msgs.begin(), msgs.end(), [&](const VNetMsg& m) { return m.type == type; }));
}

template <typename F>
Bytes build(F f) {
    uint8_t b[VNET_PROTO_MAX_DATAGRAM];
    const int n = f(b, static_cast<int>(sizeof b));
    return n > 0 ? Bytes(b, b + n) : Bytes();
}

Bytes input_rows(uint8_t seat, uint16_t epoch, uint32_t ack,
                 const std::vector<std::pair<uint32_t, uint8_t>>& rows) {
    std::vector<VNetInputRow> r;
    for (const auto& [tick, value] : rows) {
        VNetInputRow row{};
        row.tick = tick;
        row.payload_length = 1;
        row.payload[0] = value;
        r.push_back(row);
    }
    return build([&](uint8_t* b, int cap) {
        return vnet_proto_encode_input(b, cap, M, SESSION, seat, epoch, ack, r.data(),
                                       static_cast<int>(r.size()));
    });
}

class Session : public ::testing::Test {
   protected:
    void SetUp() override {
        for (const char* n :
             {"VNET_SIM_LATENCY_MS", "VNET_SIM_JITTER_MS", "VNET_SIM_LOSS_PCT", "VNET_SIM_SEED"})
            platform_env_set(n, nullptr);
        net = vnet_memnet_create(11);
        vnet_memnet_install(net);
        vnet_memnet_advance_ms(net, 1000);  // the session clock never reads 0
    }
    void TearDown() override {
        seats.clear();
        vnet_memnet_destroy(net);
    }

    Seat* add(int seat, const Options& o = Options()) {
        auto owned = std::make_unique<Seat>();
        Seat* me = owned.get();
        me->seat = seat;
        VNetSessionConfig c{};
        c.seat_count = static_cast<uint8_t>(o.seats);
        c.local_seat = static_cast<uint8_t>(seat);
        c.observer_wire_seat = o.observer_wire;
        c.input_delay = static_cast<uint8_t>(o.delay);
        c.input_redundancy = static_cast<uint8_t>(o.redundancy);
        c.session_number = SESSION;
        c.protocol_magic = M;
        c.seat_mask = o.seat_mask;
        c.peer_key = o.key;
        VNetSessionHooks h{};
        h.sample_local = Seat::sample;
        h.publish = Seat::publish;
        h.now_ms = Seat::now;
        h.user = me;
        me->net = net;
        me->s = vnet_session_create(&c, &h);
        EXPECT_TRUE(me->s);
        seats.push_back(std::move(owned));
        return me;
    }

    static std::string ep(int port) { return "127.0.0.1:" + std::to_string(port); }

    // The host of a match of `seats` under `key` on port `base`: learning its one peer with two
    // seats, the LAN hub with more.
    Seat* keyed_host(int seats, uint64_t key, int base) {
        Options o;
        o.key = key;
        o.seats = seats;
        Seat* host = add(0, o);
        EXPECT_EQ(seats == 2 ? vnet_session_start_lan(host->s, ep(base).c_str(), "")
                             : vnet_session_start_lan_hub(host->s, ep(base).c_str()),
                  0);
        return host;
    }

    // A host on port `base` (learning its peer) and guests on base + seat pointing at it; 3 or
    // more seats use the LAN hub.
    std::vector<Seat*> lan(const Options& o, int base = 7000) {
        std::vector<Seat*> r;
        for (int seat = 0; seat < o.seats; seat++) r.push_back(add(seat, o));
        if (o.seats == 2) {
            EXPECT_EQ(vnet_session_start_lan(r[0]->s, ep(base).c_str(), ""), 0);
        } else {
            EXPECT_EQ(vnet_session_start_lan_hub(r[0]->s, ep(base).c_str()), 0);
        }
        for (int seat = 1; seat < o.seats; seat++)
            EXPECT_EQ(vnet_session_start_lan(r[seat]->s, ep(base + seat).c_str(), ep(base).c_str()), 0);
        return r;
    }

    // Every seat pumps, admits its current tick (advancing on success), then 1 ms passes.
    void step(const std::vector<Seat*>& group, bool admit = true) {
        for (Seat* p : group) vnet_session_pump(p->s);
        if (admit)
            for (Seat* p : group)
                if (vnet_session_is_running(p->s) &&
                    vnet_session_try_admit(p->s, vnet_session_sim_tick(p->s)))
                    vnet_session_advance(p->s);
        vnet_memnet_advance_ms(net, 1);
    }
    bool run_until(const std::vector<Seat*>& group, int max_ms, bool (*done)(const std::vector<Seat*>&),
                   bool admit = true) {
        for (int i = 0; i < max_ms; i++) {
            if (done(group)) return true;
            step(group, admit);
        }
        return done(group);
    }
    static bool all_running(const std::vector<Seat*>& g) {
        return std::all_of(g.begin(), g.end(), [](Seat* p) { return vnet_session_is_running(p->s) == 1; });
    }

    VNetMemNet* net = nullptr;
    std::vector<std::unique_ptr<Seat>> seats;
};

TEST(SessionConfig, BadConfigsAreRefused) {
    VNetSessionHooks h{};
    h.sample_local = [](uint32_t, VNetInputRow*, void*) {};
    h.publish = [](uint32_t, const VNetInputRow*, int, void*) {};
    struct Case {
        uint8_t n, local, observer_wire;
        bool accepted;
    } cases[] = {
        {2, 0, 0, true},  {8, 7, 0, true},  {1, 0, 0, false}, {9, 0, 0, false},
        {2, 3, 0, false}, {2, 2, 1, false},  // an observer writing a player's seat
        {2, 2, 0, true},  {2, 2, 2, true},  {4, 4, 9, true},  {4, 4, 3, false},
    };
    for (const Case& c : cases) {
        VNetSessionConfig cfg{};
        cfg.seat_count = c.n;
        cfg.local_seat = c.local;
        cfg.observer_wire_seat = c.observer_wire;
        cfg.protocol_magic = M;
        VNetSession* s = vnet_session_create(&cfg, &h);
        EXPECT_EQ(s != nullptr, c.accepted) << int(c.n) << " " << int(c.local) << " " << int(c.observer_wire);
        if (s) {
            EXPECT_EQ(vnet_session_is_observer(s), c.local == c.n ? 1 : 0);
        }
        vnet_session_destroy(s);
    }
    VNetSessionConfig ok{};
    ok.seat_count = 2;
    VNetSessionHooks missing = h;
    missing.publish = nullptr;
    EXPECT_EQ(vnet_session_create(&ok, &missing), nullptr);
    EXPECT_EQ(vnet_session_create(nullptr, &h), nullptr);
    EXPECT_EQ(vnet_session_create(&ok, nullptr), nullptr);
    EXPECT_STREQ(vnet_version_string(), "0.1.0");
    EXPECT_EQ(vnet_checksum("a", 1), 0xE40C292Cu);  // FNV-1a of "a"
    const char* names[] = {"ok",     "not_running",      "state_xfer",        "sim_mismatch",
                           "desync", "wait_local_input", "wait_remote_input", "wait_confirm"};
    for (uint32_t i = 0; i < 8; i++) EXPECT_STREQ(vnet_admit_stall_name(i), names[i]);
    EXPECT_STREQ(vnet_admit_stall_name(9), "unknown");
}

TEST_F(Session, TwoSeatsHandshakeAndTheHostStartsOnlyOnceBothAreReady) {
    Seat* host = add(0);
    ASSERT_EQ(vnet_session_start_lan(host->s, ep(7000).c_str(), ""), 0);
    for (int i = 0; i < 500; i++) step({host});
    EXPECT_EQ(vnet_session_is_running(host->s), 0) << "alone, the host never starts";
    Seat* guest = add(1);
    ASSERT_EQ(vnet_session_start_lan(guest->s, ep(7001).c_str(), ep(7000).c_str()), 0);
    ASSERT_TRUE(run_until({host, guest}, 1000, all_running, false));
    EXPECT_EQ(vnet_session_sim_tick(host->s), 0u);
    VNetSessionStats st{};
    vnet_session_get_stats(guest->s, &st);
    EXPECT_EQ(st.running, 1u);
    EXPECT_STREQ(st.path, "lan");
    EXPECT_EQ(st.seat_rx_age_ms[1], -1) << "the local seat";
    EXPECT_GE(st.seat_rx_age_ms[0], 0);
    EXPECT_EQ(st.seat_rx_age_ms[2], -1) << "above the seat count";
}

bool admitted_at_least(const std::vector<Seat*>& g, uint32_t n) {
    return std::all_of(g.begin(), g.end(), [&](Seat* p) { return vnet_session_sim_tick(p->s) >= n; });
}

// Regression: a host started without a peer endpoint took the source of the first datagram with
// the right magic, checksum and session number, so datagrams replayed from another port before the
// guest came took the seat and shut the guest out. Under the match key the host challenges every
// source and takes only the one whose answer proves the key for that challenge and that source.
// Regression: the LAN hub of three or four seats learned a guest's seat from the first datagram
// naming it and challenged nobody, so the same replay took the guests' seats there; it must
// challenge every seat's source alike.
TEST_F(Session, DatagramsFromAnotherPortNeverTakeASeatUnderAMatchKey) {
    constexpr uint64_t KEY = 0x0123456789ABCDEFull;
    for (const int n : {2, 3, 4}) {
        SCOPED_TRACE(std::to_string(n) + " seats");
        const int base = 7000 + 100 * n;
        const uint16_t host_port = static_cast<uint16_t>(base);
        Options keyed;
        keyed.key = KEY;
        keyed.seats = n;
        Seat* host = keyed_host(n, KEY, base);
        // The intruder replays every guest's handshake and rows, and answers each challenge three
        // ways: a proof under another key, an echo of the challenge, and a proof that is right for
        // seat 1's address but comes from its own port (a captured answer replayed).
        RawPeer intruder(static_cast<uint16_t>(base + 50));
        std::vector<Bytes> replay;
        for (int seat = 1; seat < n; seat++) {
            const uint8_t w = static_cast<uint8_t>(seat);
            const uint8_t count = static_cast<uint8_t>(n);
            replay.push_back(build(
                [&](uint8_t* b, int c) { return vnet_proto_encode_hello(b, c, M, SESSION, w, count, 2); }));
            replay.push_back(
                build([&](uint8_t* b, int c) { return vnet_proto_encode_ready(b, c, M, SESSION, w); }));
            replay.push_back(input_rows(w, 0, 0, {{0, 1}, {1, 2}}));
        }
        size_t challenges = 0;
        auto intrude = [&] {
            for (const Bytes& b : replay) intruder.send_to(host_port, b);
            for (const VNetMsg& m : intruder.drain()) {
                if (m.type != VNET_MSG_PEER_AUTH || m.kind != VNET_PEER_AUTH_CHALLENGE) continue;
                challenges++;
                EXPECT_EQ(m.auth_port, base + 50) << "the challenge names the source it saw";
                const uint64_t proofs[] = {vnet_proto_peer_proof(KEY ^ 0xFF, M, SESSION, 1, m.auth_nonce,
                                                                 m.auth_address, m.auth_port),
                                           m.auth_proof,
                                           vnet_proto_peer_proof(KEY, M, SESSION, 1, m.auth_nonce, LOOPBACK,
                                                                 static_cast<uint16_t>(base + 1))};
                for (const uint64_t proof : proofs) {
                    const uint16_t port = proof == proofs[2] ? static_cast<uint16_t>(base + 1) : m.auth_port;
                    intruder.send_to(host_port, build([&](uint8_t* b, int c) {
                                         return vnet_proto_encode_peer_auth(
                                             b, c, M, SESSION, 1, VNET_PEER_AUTH_PROOF, m.auth_nonce,
                                             m.auth_address, port, proof);
                                     }));
                }
            }
        };
        for (int i = 0; i < 300; i++) {
            intrude();
            step({host});
        }
        EXPECT_GT(challenges, 0u);
        VNetSessionStats st{};
        vnet_session_get_stats(host->s, &st);
        EXPECT_EQ(st.datagrams_received, 0u) << "nothing of an unproven source reaches the session";
        for (int seat = 1; seat < n; seat++) EXPECT_EQ(vnet_session_peer_rx_age_ms(host->s, seat), -1);

        // A guest holding another key is challenged but never taken; the guests holding the key
        // are, while the intruder keeps at it, and the match plays.
        Options wrong = keyed;
        wrong.key = KEY + 1;
        Seat* stranger = add(1, wrong);
        ASSERT_EQ(vnet_session_start_lan(stranger->s, ep(base + 60).c_str(), ep(base).c_str()), 0);
        for (int i = 0; i < 500; i++) {
            intrude();
            step({host, stranger});
        }
        EXPECT_EQ(vnet_session_is_running(host->s), 0);
        EXPECT_EQ(vnet_session_is_running(stranger->s), 0);
        EXPECT_EQ(vnet_session_peer_rx_age_ms(host->s, 1), -1);

        std::vector<Seat*> group = {host};
        for (int seat = 1; seat < n; seat++) {
            group.push_back(add(seat, keyed));
            ASSERT_EQ(vnet_session_start_lan(group.back()->s, ep(base + seat).c_str(), ep(base).c_str()), 0);
        }
        for (int i = 0; i < 3000 && !admitted_at_least(group, 100); i++) {
            if (i % 10 == 0) intrude();
            step(group);
        }
        ASSERT_TRUE(admitted_at_least(group, 100));
        for (Seat* p : group)
            for (uint32_t t = 0; t < 100; t++)
                ASSERT_EQ(digest_key(host->published[t]), digest_key(p->published[t]))
                    << "seat " << p->seat << " tick " << t;
    }
}

// Regression: an online room's match on the host's own port ran without a key, so a socket that
// sent HELLO and READY for seat 1 before the real guest was seated as seat 1 and the match stayed
// at tick 0. The room's host now hands each guest the key of its own seat: a guest holding it is
// taken for that seat alone, and one that claims another guest's seat with it is challenged and
// never seated, while the guests holding their own keys play.
TEST_F(Session, AGuestHoldingItsSeatsKeyIsTakenForThatSeatAlone) {
    constexpr uint64_t KEY = 0x0F1E2D3C4B5A6978ull;
    for (const int n : {2, 3}) {
        SCOPED_TRACE(std::to_string(n) + " seats");
        const int base = 7600 + 100 * n;
        Seat* host = keyed_host(n, KEY, base);
        const auto guest_of = [&](int seat, uint64_t key) {
            Options o;
            o.key = key;
            o.seats = n;
            return add(seat, o);
        };
        // A guest claims the last seat with another seat's key.
        const int last = n - 1;
        Seat* claimant = guest_of(last, vnet_proto_seat_key(KEY, last == 1 ? 2 : 1));
        ASSERT_EQ(vnet_session_start_lan(claimant->s, ep(base + 50).c_str(), ep(base).c_str()), 0);
        for (int i = 0; i < 500; i++) step({host, claimant});
        EXPECT_EQ(vnet_session_peer_rx_age_ms(host->s, last), -1) << "not seated with another seat's key";
        EXPECT_EQ(vnet_session_is_running(claimant->s), 0);

        std::vector<Seat*> group = {host};
        for (int seat = 1; seat < n; seat++) {
            group.push_back(guest_of(seat, vnet_proto_seat_key(KEY, static_cast<uint8_t>(seat))));
            ASSERT_EQ(vnet_session_start_lan(group.back()->s, ep(base + seat).c_str(), ep(base).c_str()), 0);
        }
        for (int i = 0; i < 3000 && !admitted_at_least(group, 100); i++) step(group);
        ASSERT_TRUE(admitted_at_least(group, 100));
        for (Seat* p : group)
            for (uint32_t t = 0; t < 100; t++)
                ASSERT_EQ(digest_key(host->published[t]), digest_key(p->published[t]))
                    << "seat " << p->seat << " tick " << t;
    }
}

// Regression: the LAN hub learned each seat's address once and then took the seat byte of every
// datagram from that address, so a guest could send rows or open a state transfer in another
// guest's name; the hub took the forged rows, and every real seat stopped in a desync at tick 0.
// Seat 1 here reaches the hub through a socket that carries its datagrams both ways and slips in
// datagrams naming seat 2 (or seat 0, or a goodbye for seat 5, at or above the count), with and
// without a match key: the hub drops them and says so once, and the match plays on alike
// everywhere.
TEST_F(Session, AGuestCannotSpeakForAnotherSeatThroughTheHub) {
    const Bytes forged_rows = [] {
        std::vector<std::pair<uint32_t, uint8_t>> rows;
        for (uint32_t t = 0; t < 12; t++) rows.push_back({t, 0xEE});
        return input_rows(2, 0, 0, rows);
    }();
    const Bytes forged_host_rows = input_rows(0, 0, 0, {{0, 0xEE}, {1, 0xEE}, {2, 0xEE}});
    const Bytes forged_begin = build([](uint8_t* b, int cap) {
        return vnet_proto_encode_state_begin(b, cap, M, SESSION, 2, 5, 0, 0x40010001u, 8388608u, 1u);
    });
    // A seat at or above the count is no guest's.
    const Bytes forged_bye =
        build([](uint8_t* b, int cap) { return vnet_proto_encode_bye(b, cap, M, SESSION, 5); });
    struct Case {
        const char* name;
        uint64_t key;
        std::vector<Bytes> forged;
    } cases[] = {
        {"rows for seat 2", 0, {forged_rows}},
        {"rows for seat 2 under a match key", 0x0123456789ABCDEFull, {forged_rows}},
        {"rows for the host", 0, {forged_host_rows}},
        {"a state transfer for seat 2", 0, {forged_begin}},
        {"a state transfer for seat 2 under a match key", 0x0123456789ABCDEFull, {forged_begin}},
        {"a goodbye for seat 5", 0, {forged_bye}},
        {"a goodbye for seat 5 under a match key", 0x0123456789ABCDEFull, {forged_bye}},
    };
    int base = 7200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base += 20;
        Options o;
        o.seats = 3;
        o.key = c.key;
        Seat* host = add(0, o);
        Seat* one = add(1, o);
        Seat* two = add(2, o);
        const uint16_t hub_port = static_cast<uint16_t>(base), one_port = static_cast<uint16_t>(base + 1);
        RawPeer middle(static_cast<uint16_t>(base + 10));
        ASSERT_EQ(vnet_session_start_lan_hub(host->s, ep(base).c_str()), 0);
        ASSERT_EQ(vnet_session_start_lan(one->s, ep(one_port).c_str(), ep(base + 10).c_str()), 0);
        ASSERT_EQ(vnet_session_start_lan(two->s, ep(base + 2).c_str(), ep(base).c_str()), 0);
        PlatformDiagCapture diag;
        // The forgeries follow seat 1's first datagram, so that the hub knows this socket as seat 1.
        bool seat_one_spoke = false;
        auto carry = [&] {
            uint8_t buf[1500];
            VNetSockAddr from{};
            int n;
            while ((n = vnet_os_recvfrom(middle.socket, buf, sizeof buf, &from, nullptr)) >= 0) {
                const bool from_one = vnet_sockaddr_port(&from) == one_port;
                seat_one_spoke = seat_one_spoke || from_one;
                middle.send_to(from_one ? hub_port : one_port, Bytes(buf, buf + n));
            }
            if (seat_one_spoke)
                for (const Bytes& b : c.forged) middle.send_to(hub_port, b);
        };
        const std::vector<Seat*> group = {host, one, two};
        for (int i = 0; i < 3000 && !admitted_at_least(group, 100); i++) {
            carry();
            step(group);
        }
        ASSERT_TRUE(admitted_at_least(group, 100));
        for (Seat* p : group) {
            EXPECT_EQ(vnet_session_input_desync(p->s, nullptr, nullptr, nullptr), 0) << "seat " << p->seat;
            for (uint32_t t = 0; t < 100; t++)
                ASSERT_EQ(digest_key(host->published[t]), digest_key(p->published[t]))
                    << "seat " << p->seat << " tick " << t;
        }
        EXPECT_EQ(vnet_session_state_inbound_mask(host->s), 0u) << "nothing reserved for the forged seat";
        EXPECT_EQ(diag.count_containing("hub dropped a datagram from seat 1"), 1u);
        // Regression: a goodbye naming a seat at or above the count passed the hub and marked a
        // goodbye as heard, which the drain and refusal waits read.
        for (Seat* p : group) {
            VNetSessionStats st{};
            vnet_session_get_stats(p->s, &st);
            EXPECT_EQ(st.bye_received, 0u) << "seat " << p->seat;
        }
    }
}

TEST_F(Session, LostStartIsAnsweredAfterTheNextReady) {
    Seat* host = add(0);
    Seat* guest = add(1);
    ASSERT_EQ(vnet_session_start_lan(host->s, ep(7000).c_str(), ""), 0);
    ASSERT_EQ(vnet_session_start_lan(guest->s, ep(7001).c_str(), ep(7000).c_str()), 0);
    vnet_memnet_set_link(net, 7000, 7001, VNetMemLink{0, 0, 100, 0});  // everything to the guest is lost
    ASSERT_TRUE(run_until(
        {host, guest}, 1000,
        [](const std::vector<Seat*>& g) { return vnet_session_is_running(g[0]->s) == 1; }, false));
    for (int i = 0; i < 50; i++) step({host, guest}, false);
    EXPECT_EQ(vnet_session_is_running(guest->s), 0);
    vnet_memnet_set_link(net, 7000, 7001, VNetMemLink{});
    const uint64_t t0 = vnet_memnet_now_ms(net);
    ASSERT_TRUE(run_until({host, guest}, 1000, all_running, false));
    EXPECT_LE(vnet_memnet_now_ms(net) - t0, 120u) << "the START answers the guest's next READY";
}

TEST_F(Session, GuestAdoptsTheHostsHelloDelayBeforeStart) {
    Options host_o, guest_o;
    host_o.delay = 6;
    guest_o.delay = 2;
    Seat* host = add(0, host_o);
    Seat* guest = add(1, guest_o);
    // A host that knows its guest's address, so its HELLO goes out before it heard anything.
    ASSERT_EQ(vnet_session_start_lan(host->s, ep(7000).c_str(), ep(7001).c_str()), 0);
    ASSERT_EQ(vnet_session_start_lan(guest->s, ep(7001).c_str(), ep(7000).c_str()), 0);
    ASSERT_TRUE(run_until({host, guest}, 1000, all_running, false));
    EXPECT_EQ(vnet_session_committed_delay(guest->s), 6);
    for (uint32_t t = 0; t < 6; t++) {
        VNetInputRow row{};
        EXPECT_EQ(vnet_session_peek_input(guest->s, 1, t, &row), 1) << t;
        EXPECT_EQ(row.payload_length, 0) << t;
    }
    EXPECT_EQ(vnet_session_peek_input(guest->s, 1, 6, nullptr), 0);
}

Bytes hello_with_version(uint8_t seat, uint8_t version) {
    Bytes b =
        build([&](uint8_t* p, int cap) { return vnet_proto_encode_hello(p, cap, M, SESSION, seat, 2, 2); });
    b[13] = version;
    const uint32_t sum = vnet_proto_checksum(b.data(), static_cast<int>(b.size()) - 4);
    for (int i = 0; i < 4; i++) b[b.size() - 4 + i] = static_cast<uint8_t>(sum >> (8 * i));
    return b;
}

// A HELLO of another wire version moves no state: the session keeps sending HELLO, which it
// stops once a HELLO of its own version moved it on.
TEST_F(Session, OtherWireVersionIsReportedOnceAndMovesNoState) {
    struct Case {
        uint8_t version;
        int reported;
    } cases[] = {{3, 3}, {0, -1}};
    int port = 7100;
    for (const Case& c : cases) {
        Seat* guest = add(1);
        RawPeer host(static_cast<uint16_t>(port));
        ASSERT_EQ(vnet_session_start_lan(guest->s, ep(port + 1).c_str(), ep(port).c_str()), 0);
        PlatformDiagCapture diag;
        host.send_to(static_cast<uint16_t>(port + 1), hello_with_version(0, c.version));
        host.send_to(static_cast<uint16_t>(port + 1), hello_with_version(0, c.version));
        for (int i = 0; i < 300; i++) step({guest}, false);
        EXPECT_EQ(diag.count_containing("speaks wire version"), 1u);
        EXPECT_EQ(vnet_session_peer_wire_version_mismatch(guest->s), c.reported);
        EXPECT_GE(count_type(host.drain(), VNET_MSG_HELLO), 3u) << "still in the handshake state";
        host.send_to(static_cast<uint16_t>(port + 1), hello_with_version(0, 2));
        for (int i = 0; i < 300; i++) step({guest}, false);
        const std::vector<VNetMsg> after = host.drain();
        EXPECT_EQ(count_type(after, VNET_MSG_HELLO), 0u);
        EXPECT_GE(count_type(after, VNET_MSG_READY), 2u);
        port += 10;
    }
}

TEST_F(Session, ByeIsSentThreeTimesAndMarksTheSeatGone) {
    Seat* guest = add(1);
    RawPeer host(7000);
    ASSERT_EQ(vnet_session_start_lan(guest->s, ep(7001).c_str(), ep(7000).c_str()), 0);
    EXPECT_EQ(vnet_session_send_bye(guest->s), 0);
    EXPECT_EQ(count_type(host.drain(), VNET_MSG_BYE), 3u);
    EXPECT_EQ(vnet_session_peer_disconnected(guest->s, 1000), 0);
    host.send_to(7001,
                 build([](uint8_t* b, int cap) { return vnet_proto_encode_bye(b, cap, M, SESSION, 0); }));
    // The session's own seat in a BYE is an echo.
    host.send_to(7001,
                 build([](uint8_t* b, int cap) { return vnet_proto_encode_bye(b, cap, M, SESSION, 1); }));
    step({guest}, false);
    EXPECT_EQ(vnet_session_peer_gone_mask(guest->s), 1u);
    EXPECT_EQ(vnet_session_peer_gone(guest->s, 0), 1);
    EXPECT_EQ(vnet_session_peer_gone(guest->s, 1), 0);
    EXPECT_EQ(vnet_session_peer_disconnected(guest->s, 1000), 1);
    EXPECT_EQ(vnet_session_peer_slot_disconnected(guest->s, 0, 0), 1);
    EXPECT_EQ(vnet_session_disconnected_peers(guest->s, 0), 1u);
    Seat* idle = add(0);
    EXPECT_EQ(vnet_session_send_bye(idle->s), -1) << "no transport";
}

// Three seats through the LAN hub (seat 0), their links reordering and duplicating under several
// seeds. Seats leave naming the reason they end for, in any order: a guest before the hub, the
// hub before a guest, both at once, a guest alone; the seats left behind, some not pumped at all
// until every leaver is gone (a program that was stopped), each learn that reason from one of
// them. Plain goodbyes, as an earlier build sends them, name none, and the seats are gone all
// the same.
TEST_F(Session, EverySeatLearnsTheReasonAGoodbyeGives) {
    struct Leave {
        int seat;
        int after_ms;  // the others pumped this long before it leaves
    };
    struct Case {
        const char* name;
        std::vector<Leave> leave;
        uint32_t frozen;  // seats not pumped until the last leaver has gone
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"guest 2, then the hub; guest 1 frozen", {{2, 0}, {0, 3}}, 0x2u, "boot_digest_mismatch"},
        {"the hub, then guest 2; guest 1 frozen", {{0, 0}, {2, 3}}, 0x2u, "boot_digest_mismatch"},
        {"the hub and guest 2 at once; guest 1 frozen", {{0, 0}, {2, 0}}, 0x2u, "boot_digest_mismatch"},
        {"guest 1 alone", {{1, 0}}, 0u, "mod_set_not_agreed"},
        {"guest 1 alone; guest 2 frozen", {{1, 0}}, 0x4u, "state_diverged"},
        {"the hub alone; both guests frozen", {{0, 0}}, 0x6u, "peer_refused_launch"},
        {"plain goodbyes, guest 2 then the hub; guest 1 frozen", {{2, 0}, {0, 3}}, 0x2u, nullptr},
    };
    int base = 7000;
    for (const uint32_t seed : {3u, 17u, 4242u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            seats.clear();
            vnet_memnet_destroy(net);
            net = vnet_memnet_create(seed);
            vnet_memnet_install(net);
            vnet_memnet_advance_ms(net, 1000);
            Options o;
            o.seats = 3;
            const std::vector<Seat*> g = lan(o, base);
            base += 10;
            ASSERT_TRUE(run_until(g, 2000, all_running));
            vnet_memnet_set_link(net, 0, 0, VNetMemLink{3, 3, 0, 30});
            for (int ms = 0; ms < 50; ms++) step(g);

            uint32_t left = 0;
            auto pumped = [&] {
                std::vector<Seat*> r;
                for (Seat* p : g)
                    if (!(left >> p->seat & 1u) && !(c.frozen >> p->seat & 1u)) r.push_back(p);
                return r;
            };
            for (const Leave& l : c.leave) {
                for (int ms = 0; ms < l.after_ms; ms++) step(pumped(), false);
                Seat* p = g[static_cast<size_t>(l.seat)];
                ASSERT_EQ(
                    c.reason ? vnet_session_send_bye_reason(p->s, c.reason) : vnet_session_send_bye(p->s), 0);
                vnet_session_destroy(p->s);
                p->s = nullptr;
                left |= 1u << l.seat;
            }
            std::vector<Seat*> stayed;
            for (Seat* p : g)
                if (!(left >> p->seat & 1u)) stayed.push_back(p);
            for (int ms = 0; ms < 100; ms++) step(stayed, false);

            for (Seat* p : stayed) {
                SCOPED_TRACE("seat " + std::to_string(p->seat));
                int named = 0;
                for (int seat = 0; seat < 3; seat++) {
                    const char* reason = vnet_session_peer_bye_reason(p->s, seat);
                    if (!(left >> seat & 1u)) {
                        EXPECT_EQ(reason, nullptr);
                        continue;
                    }
                    if (reason) {
                        named++;
                        EXPECT_STREQ(reason, c.reason ? c.reason : "(none)");
                    }
                }
                if (c.reason) {
                    EXPECT_GE(named, 1) << "no seat that left named its reason";
                } else {
                    EXPECT_EQ(named, 0);
                }
                // Whoever of the leavers this seat heard from is gone; the hub's goodbye always comes.
                EXPECT_NE(vnet_session_peer_gone_mask(p->s) & left, 0u);
                if (left & 1u) {
                    EXPECT_EQ(vnet_session_peer_gone(p->s, 0), 1);
                }
            }
        }
    }
}

// A goodbye's reason is a code word: anything else is neither sent nor taken from the wire, and
// the goodbye stands without it.
TEST_F(Session, AGoodbyeReasonThatIsNoCodeWordIsLeftOut) {
    Seat* guest = add(1);
    RawPeer host(7000);
    ASSERT_EQ(vnet_session_start_lan(guest->s, ep(7001).c_str(), ep(7000).c_str()), 0);
    for (const char* odd : {"Boot digest", "a\nb", "x;rm", "\x1b[2J"}) {
        SCOPED_TRACE(odd);
        EXPECT_EQ(vnet_session_send_bye_reason(guest->s, odd), 0);
        const std::vector<VNetMsg> sent = host.drain();
        ASSERT_EQ(count_type(sent, VNET_MSG_BYE), 3u);
        for (const VNetMsg& m : sent) EXPECT_EQ(m.text_length, 0);
    }
    host.send_to(7001, build([](uint8_t* b, int cap) {
                     return vnet_proto_encode_bye_reason(b, cap, M, SESSION, 0, "Not/A code");
                 }));
    step({guest}, false);
    EXPECT_EQ(vnet_session_peer_gone(guest->s, 0), 1);
    EXPECT_EQ(vnet_session_peer_bye_reason(guest->s, 0), nullptr);
}

// Liveness on the session clock: nothing heard in state 1 counts as gone only after 90 s; a
// seat heard once is gone T after its last datagram.
TEST_F(Session, DisconnectTimingFollowsTheSessionClock) {
    Options o;
    o.seats = 3;
    Seat* guest = add(1, o);
    RawPeer host(7000);
    ASSERT_EQ(vnet_session_start_lan(guest->s, ep(7001).c_str(), ep(7000).c_str()), 0);
    vnet_memnet_advance_ms(net, 89999);
    EXPECT_EQ(vnet_session_peer_disconnected(guest->s, 1000), 0);
    EXPECT_EQ(vnet_session_peer_slot_disconnected(guest->s, 0, 1000), 0);
    vnet_memnet_advance_ms(net, 2);
    EXPECT_EQ(vnet_session_peer_disconnected(guest->s, 1000), 1);
    EXPECT_EQ(vnet_session_peer_slot_disconnected(guest->s, 2, 1000), 1);
    EXPECT_EQ(vnet_session_peer_disconnected(guest->s, 0), 0) << "T = 0 asks about BYE alone";
    // A larger T stretches the wait to 60 T.
    EXPECT_EQ(vnet_session_peer_disconnected(guest->s, 2000), 0);

    host.send_to(7001,
                 build([](uint8_t* b, int cap) { return vnet_proto_encode_ready(b, cap, M, SESSION, 0); }));
    step({guest}, false);
    EXPECT_EQ(vnet_session_peer_disconnected(guest->s, 1000), 0);
    EXPECT_EQ(vnet_session_peer_rx_age_ms(guest->s, 0), 1);
    EXPECT_EQ(vnet_session_peer_rx_age_ms(guest->s, 2), -1);
    EXPECT_EQ(vnet_session_peer_rx_age_ms(guest->s, 1), -1);
    vnet_memnet_advance_ms(net, 998);
    EXPECT_EQ(vnet_session_peer_disconnected(guest->s, 1000), 0);
    EXPECT_EQ(vnet_session_peer_slot_disconnected(guest->s, 0, 1000), 0);
    vnet_memnet_advance_ms(net, 1);
    EXPECT_EQ(vnet_session_peer_disconnected(guest->s, 1000), 1);
    EXPECT_EQ(vnet_session_peer_slot_disconnected(guest->s, 0, 1000), 1);
    EXPECT_EQ(vnet_session_disconnected_peers(guest->s, 1000), 0x5u);
    vnet_session_touch_peer_liveness(guest->s);
    EXPECT_EQ(vnet_session_disconnected_peers(guest->s, 1000), 0u);
    EXPECT_EQ(vnet_session_peer_slot_disconnected(guest->s, 1, 1000), 0) << "the local seat";
    EXPECT_EQ(vnet_session_peer_slot_disconnected(guest->s, 3, 1000), 0) << "above the seat count";
}

// Every seat admits the same rows for every tick, and each row is what its seat sampled.
void expect_lockstep(const std::vector<Seat*>& g, uint32_t ticks, int delay) {
    for (uint32_t t = 0; t < ticks; t++) {
        const auto& first = g[0]->published.at(t);
        for (Seat* p : g) {
            ASSERT_TRUE(p->published.count(t)) << "seat " << p->seat << " tick " << t;
            ASSERT_EQ(digest_key(p->published.at(t)), digest_key(first))
                << "seat " << p->seat << " tick " << t;
        }
        for (size_t seat = 0; seat < first.size(); seat++) {
            VNetInputRow want{};
            if (t >= static_cast<uint32_t>(delay)) payload_of(static_cast<int>(seat), t - delay, 0, &want);
            ASSERT_EQ(first[seat].payload_length, want.payload_length) << "seat " << seat << " tick " << t;
            ASSERT_EQ(std::memcmp(first[seat].payload, want.payload, want.payload_length), 0);
        }
    }
}

TEST_F(Session, LockstepUnderLossReorderingAndDuplicates) {
    struct Case {
        int seats;
        int delay;
    } cases[] = {{2, 2}, {3, 3}, {4, 4}};
    int base = 7000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seats) + " seats");
        seats.clear();
        Options o;
        o.seats = c.seats;
        o.delay = c.delay;
        const std::vector<Seat*> g = lan(o, base);
        vnet_memnet_set_link(net, 0, 0, VNetMemLink{20, 15, 10, 5});
        // Pumped every millisecond, admitting once per 60 Hz frame as the game loop does.
        for (int ms = 0; ms < 60000 && !admitted_at_least(g, 300); ms++) step(g, ms % 16 == 0);
        ASSERT_TRUE(admitted_at_least(g, 300));
        expect_lockstep(g, 300, c.delay);
        VNetSessionStats st{};
        vnet_session_get_stats(g[1]->s, &st);
        EXPECT_GE(st.admitted_ticks, 300u);
        EXPECT_EQ(st.desync, 0u);
        vnet_memnet_set_link(net, 0, 0, VNetMemLink{});
        base += 100;
    }
}

// A host driven by hand against a raw guest: each input bundle carries exactly the ticks from the
// oldest one a peer has not acknowledged (at most 64 back) to the newest local row, and at least
// the newest max(redundancy, D + 1).
class Bundle : public Session {
   protected:
    Seat* host = nullptr;
    std::unique_ptr<RawPeer> guest;
    void start(int delay, int redundancy, int n = 2) {
        Options o;
        o.seats = n;
        o.delay = delay;
        o.redundancy = redundancy;
        host = add(0, o);
        guest = std::make_unique<RawPeer>(7001);
        ASSERT_EQ(vnet_session_start_lan(host->s, ep(7000).c_str(), ep(7001).c_str()), 0);
        for (int seat = 1; seat < n; seat++)
            guest->send_to(7000, build([&](uint8_t* b, int cap) {
                               return vnet_proto_encode_ready(b, cap, M, SESSION, static_cast<uint8_t>(seat));
                           }));
        for (int i = 0; i < 5 && !vnet_session_is_running(host->s); i++) step({host}, false);
        ASSERT_EQ(vnet_session_is_running(host->s), 1);
    }
    // Local rows for every tick up to `to` + D, the session at `to`.
    void walk_to(uint32_t to) {
        for (uint32_t t = vnet_session_sim_tick(host->s); t <= to; t++) {
            vnet_session_set_sim_tick(host->s, t);
            vnet_session_prepare_local_tip(host->s, t);
        }
        vnet_memnet_advance_ms(net, 10);
        guest->drain();
    }
    std::vector<uint32_t> next_bundle_ticks() {
        vnet_memnet_advance_ms(net, 10);
        vnet_session_pump(host->s);
        std::vector<uint32_t> ticks;
        for (const VNetMsg& m : guest->drain())
            if (m.type == VNET_MSG_INPUT)
                for (int i = 0; i < m.row_count; i++) ticks.push_back(m.rows[i].tick);
        return ticks;
    }
    static std::vector<uint32_t> range(uint32_t a, uint32_t b) {
        std::vector<uint32_t> r;
        for (uint32_t t = a; t <= b; t++) r.push_back(t);
        return r;
    }
};

TEST_F(Bundle, TwoSeatSpansAndAcknowledgementFloors) {
    struct Case {
        int delay, redundancy;
        uint32_t tick, ack;
        uint32_t from, to;
    } cases[] = {
        {2, 3, 10, 11, 10, 12},      // span 3
        {5, 3, 10, 14, 10, 15},      // span D + 1 = 6
        {2, 3, 10, 0, 1, 12},        // nothing acknowledged: from tick 1
        {2, 3, 298, 100, 237, 300},  // never more than 64 ticks back
        {2, 3, 10, 40, 10, 12},      // an acknowledgement beyond newest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tick) + " ack " + std::to_string(c.ack));
        seats.clear();
        guest.reset();
        start(c.delay, c.redundancy);
        walk_to(c.tick);
        if (c.ack) guest->send_to(7000, input_rows(1, 0, c.ack, {{0, 0}}));
        vnet_session_pump(host->s);
        guest->drain();
        EXPECT_EQ(next_bundle_ticks(), range(c.from, c.to));
    }
}

TEST_F(Bundle, ThreeSeatFloorsFollowEachPeersAcknowledgement) {
    start(2, 3, 3);
    walk_to(100);
    auto acks_from = [&](uint8_t seat, uint32_t ack_of_host) {
        std::vector<uint32_t> acks = {ack_of_host, 0xFFFFFFFFu, 0xFFFFFFFFu};
        VNetInputRow row{};  // tick 0, below the window: dropped
        guest->send_to(7000, build([&](uint8_t* b, int cap) {
                           return vnet_proto_encode_input_acks(b, cap, M, SESSION, seat, 0, 0, &row, 1,
                                                               acks.data(), 3);
                       }));
    };
    // Seat 2 has acknowledged nothing yet: its floor is 0, cut to 64 ticks back.
    acks_from(1, 95);
    vnet_session_pump(host->s);
    guest->drain();
    EXPECT_EQ(next_bundle_ticks(), range(39, 102));
    acks_from(2, 90);
    vnet_session_pump(host->s);
    guest->drain();
    EXPECT_EQ(next_bundle_ticks(), range(91, 102));
    // A lower acknowledgement never moves a floor back.
    acks_from(2, 50);
    vnet_session_pump(host->s);
    guest->drain();
    EXPECT_EQ(next_bundle_ticks(), range(91, 102));
}

// A peer that holds none of our rows from tick 0 on (its first one was lost) acknowledges "no
// tick": every row from 0 is resent, not only the redundancy window, or that peer waits forever.
TEST_F(Bundle, ThreeSeatPeerMissingTheFirstRowGetsItAgain) {
    start(2, 3, 3);
    walk_to(10);
    for (const uint8_t seat : {1, 2}) {
        std::vector<uint32_t> acks = {seat == 1 ? 12u : 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        VNetInputRow row{};
        row.tick = 10;
        guest->send_to(7000, build([&](uint8_t* b, int cap) {
                           return vnet_proto_encode_input_acks(b, cap, M, SESSION, seat, 0, 0, &row, 1,
                                                               acks.data(), 3);
                       }));
    }
    vnet_session_pump(host->s);
    guest->drain();
    EXPECT_EQ(next_bundle_ticks(), range(0, 12));
}

TEST_F(Bundle, AcceptanceWindowAndHeldRows) {
    start(2, 3);
    walk_to(10);
    guest->send_to(7000, input_rows(1, 0, 0, {{23, 1}, {24, 1}, {12, 7}}));
    guest->send_to(7000, input_rows(1, 0, 0, {{12, 9}}));  // the held row stays
    vnet_session_pump(host->s);
    VNetInputRow row{};
    EXPECT_EQ(vnet_session_peek_remote_input(host->s, 1, 23, &row), 1);
    EXPECT_EQ(vnet_session_peek_remote_input(host->s, 1, 24, &row), 0);
    ASSERT_EQ(vnet_session_peek_remote_input(host->s, 1, 12, &row), 1);
    EXPECT_EQ(row.payload[0], 7);
    EXPECT_EQ(vnet_session_remote_arrival_age_ms(host->s, 1, 12), 0);
    vnet_memnet_advance_ms(net, 25);
    EXPECT_EQ(vnet_session_remote_arrival_age_ms(host->s, 1, 12), 25);
    EXPECT_EQ(vnet_session_remote_arrival_age_ms(host->s, 1, 13), -1);
    uint32_t tip = 0;
    ASSERT_EQ(vnet_session_remote_tip(host->s, 1, &tip), 1);
    EXPECT_EQ(tip, 23u);
    // Rows from the local seat's own number are an echo.
    guest->send_to(7000, input_rows(0, 0, 0, {{13, 1}}));
    vnet_session_pump(host->s);
    EXPECT_EQ(vnet_session_peek_remote_input(host->s, 1, 13, &row), 0);

    // At tick 100 (lower bound 89): 80 only into a ring holding nothing at or above it, 30 never.
    vnet_session_clear_remote_inputs(host->s);
    EXPECT_EQ(vnet_session_remote_tip(host->s, 1, &tip), 0);
    vnet_session_set_sim_tick(host->s, 100);
    guest->send_to(7000, input_rows(1, 0, 0, {{30, 1}, {80, 1}}));
    vnet_session_pump(host->s);
    EXPECT_EQ(vnet_session_peek_remote_input(host->s, 1, 80, &row), 1);
    EXPECT_EQ(vnet_session_peek_remote_input(host->s, 1, 30, &row), 0);
    vnet_session_clear_remote_inputs(host->s);
    guest->send_to(7000, input_rows(1, 0, 0, {{95, 1}}));
    guest->send_to(7000, input_rows(1, 0, 0, {{80, 1}}));
    vnet_session_pump(host->s);
    EXPECT_EQ(vnet_session_peek_remote_input(host->s, 1, 95, &row), 1);
    EXPECT_EQ(vnet_session_peek_remote_input(host->s, 1, 80, &row), 0);
    // Another epoch's rows are dropped.
    guest->send_to(7000, input_rows(1, 1, 0, {{96, 1}}));
    vnet_session_pump(host->s);
    EXPECT_EQ(vnet_session_peek_remote_input(host->s, 1, 96, &row), 0);
}

TEST_F(Bundle, PeeksOfSeatsOutsideTheMask) {
    Options o;
    o.seats = 3;
    o.seat_mask = 0x3;  // seat 2 is not expected
    host = add(0, o);
    VNetInputRow row{};
    EXPECT_EQ(vnet_session_peek_remote_input(host->s, 2, 40, &row), 1);
    EXPECT_EQ(row.tick, 40u);
    EXPECT_EQ(row.payload_length, 0);
    EXPECT_EQ(row.valid, 1);
    EXPECT_EQ(vnet_session_peek_remote_input(host->s, 1, 40, &row), 0);
    EXPECT_EQ(vnet_session_peek_remote_input(host->s, 1, 40, nullptr), 0);
    EXPECT_EQ(vnet_session_peek_remote_input(host->s, 0, 40, &row), 0) << "the local seat";
    EXPECT_EQ(vnet_session_peek_remote_input(host->s, 3, 40, &row), 0);
    uint32_t tip = 0;
    EXPECT_EQ(vnet_session_remote_tip(host->s, 2, &tip), 0);
}

// Two sessions run in lockstep; the caller's hook lets one of them change its own rows.
class Pair : public Session {
   protected:
    Seat* host = nullptr;
    Seat* guest = nullptr;
    std::vector<Seat*> both;
    void start(int delay, VNetMemLink link = VNetMemLink{}) {
        Options o;
        o.delay = delay;
        both = lan(o);
        host = both[0];
        guest = both[1];
        vnet_memnet_set_link(net, 0, 0, link);
        ASSERT_TRUE(run_until(both, 2000, all_running, false));
    }
    // Runs until both sessions reached `tick` (admitting on the way).
    bool reach(uint32_t tick, int max_ms = 20000) {
        for (int i = 0; i < max_ms; i++) {
            if (vnet_session_sim_tick(host->s) >= tick && vnet_session_sim_tick(guest->s) >= tick)
                return true;
            for (Seat* p : both) vnet_session_pump(p->s);
            for (Seat* p : both)
                if (vnet_session_sim_tick(p->s) < tick &&
                    vnet_session_try_admit(p->s, vnet_session_sim_tick(p->s)))
                    vnet_session_advance(p->s);
            vnet_memnet_advance_ms(net, 1);
        }
        return false;
    }
};

// A relay between the two flips a byte of the host's row for tick 20 on its way: each side
// admits through tick 19, then both stop at tick 20 with the two digests swapped.
TEST_F(Session, ForgedRowStopsBothSidesWithBothDigests) {
    Seat* host = add(0);
    Seat* guest = add(1);
    RawPeer relay(7000);
    ASSERT_EQ(vnet_session_start_lan(host->s, ep(7002).c_str(), ep(7000).c_str()), 0);
    ASSERT_EQ(vnet_session_start_lan(guest->s, ep(7001).c_str(), ep(7000).c_str()), 0);
    int forged = 0;
    auto carry = [&]() {
        uint8_t buf[1500];
        VNetSockAddr from{};
        int n;
        while ((n = vnet_os_recvfrom(relay.socket, buf, sizeof buf, &from, nullptr)) >= 0) {
            const uint16_t to = vnet_sockaddr_port(&from) == 7002 ? 7001 : 7002;
            Bytes out(buf, buf + n);
            auto m = std::make_unique<VNetMsg>();
            if (to == 7001 && vnet_proto_decode(buf, n, M, m.get()) == 0 && m->type == VNET_MSG_INPUT) {
                for (int i = 0; i < m->row_count; i++)
                    if (m->rows[i].tick == 20) {
                        m->rows[i].payload[0] ^= 0x55;
                        forged++;
                    }
                out = build([&](uint8_t* b, int cap) {
                    return vnet_proto_encode_input(b, cap, M, SESSION, m->seat, m->epoch, m->ack_tick,
                                                   m->rows, m->row_count);
                });
            }
            relay.send_to(to, out);
        }
    };
    const std::vector<Seat*> both = {host, guest};
    for (int i = 0; i < 5000; i++) {
        step(both);
        carry();
        if (vnet_session_input_desync(host->s, nullptr, nullptr, nullptr) &&
            vnet_session_input_desync(guest->s, nullptr, nullptr, nullptr))
            break;
    }
    EXPECT_GT(forged, 0);
    uint32_t host_tick = 0, host_local = 0, host_remote = 0, guest_tick = 0, guest_local = 0,
             guest_remote = 0;
    ASSERT_EQ(vnet_session_input_desync(host->s, &host_tick, &host_local, &host_remote), 1);
    ASSERT_EQ(vnet_session_input_desync(guest->s, &guest_tick, &guest_local, &guest_remote), 1);
    EXPECT_EQ(host_tick, 20u);
    EXPECT_EQ(guest_tick, 20u);
    EXPECT_NE(host_local, host_remote);
    EXPECT_EQ(host_local, guest_remote);
    EXPECT_EQ(host_remote, guest_local);
    for (int i = 0; i < 200; i++) {
        step(both);
        carry();
    }
    for (Seat* p : both) {
        EXPECT_EQ(vnet_session_sim_tick(p->s), 20u);
        EXPECT_EQ(p->published.count(19), 1u);
        EXPECT_EQ(p->published.count(20), 0u);
        EXPECT_EQ(vnet_session_try_admit(p->s, 20), 0);
        VNetSessionStats st{};
        vnet_session_get_stats(p->s, &st);
        EXPECT_EQ(st.admit_status, static_cast<uint32_t>(VNET_ADMIT_DESYNC));
        EXPECT_EQ(st.desync, 1u);
        EXPECT_EQ(st.desync_tick, 20u);
    }
}

TEST_F(Pair, DelayChangeTakesEffectOnTheSameTickOnBothSides) {
    struct Case {
        int request;
        int expected;
    } cases[] = {{6, 6}, {1, 2}, {30, 20}};
    int base = 7000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        seats.clear();
        Options o;
        o.delay = 4;
        both = lan(o, base);
        host = both[0];
        guest = both[1];
        vnet_memnet_set_link(net, 0, 0, VNetMemLink{5, 3, 0, 0});
        ASSERT_TRUE(run_until(both, 2000, all_running, false));
        // Only seat 0 may change the delay.
        EXPECT_EQ(vnet_session_request_delay_change(guest->s, c.request), 0);
        ASSERT_TRUE(reach(100));
        const uint32_t at = vnet_session_sim_tick(host->s);
        ASSERT_EQ(at, 100u);
        ASSERT_EQ(vnet_session_request_delay_change(host->s, c.request), 1);
        const uint32_t effective = at + 2 * 4 + 8;
        std::map<Seat*, uint32_t> changed_at;
        for (int i = 0; i < 20000 && changed_at.size() < 2; i++) {
            step(both);
            for (Seat* p : both)
                if (!changed_at.count(p) && vnet_session_committed_delay(p->s) != 4)
                    changed_at[p] = vnet_session_sim_tick(p->s);
        }
        ASSERT_EQ(changed_at.size(), 2u);
        EXPECT_EQ(changed_at[host], effective);
        EXPECT_EQ(changed_at[guest], effective);
        EXPECT_EQ(vnet_session_committed_delay(host->s), c.expected);
        EXPECT_EQ(vnet_session_committed_delay(guest->s), c.expected);
        // Plain admission carries on across the change, also when the delay grew.
        ASSERT_TRUE(reach(effective + 60));
        expect_lockstep(both, effective - 8, 4);
        for (uint32_t t = 0; t < effective + 60; t++)
            ASSERT_EQ(digest_key(host->published.at(t)), digest_key(guest->published.at(t))) << t;
        base += 100;
    }
}

// DELAY_SYNC and START name no sender: seat 0 ignores both, and delays outside 2..20 are never
// taken from the wire.
TEST_F(Pair, DelaySyncAndStartFromTheWireAreChecked) {
    auto delay_sync = [](uint8_t delay, uint32_t tick) {
        return build([&](uint8_t* b, int cap) {
            return vnet_proto_encode_delay_sync(b, cap, M, SESSION, delay, tick);
        });
    };
    Seat* lone_guest = add(1);
    RawPeer fake_host(7600);
    ASSERT_EQ(vnet_session_start_lan(lone_guest->s, ep(7601).c_str(), ep(7600).c_str()), 0);
    fake_host.send_to(
        7601, build([](uint8_t* b, int cap) { return vnet_proto_encode_start(b, cap, M, SESSION, 0); }));
    step({lone_guest}, false);
    ASSERT_EQ(vnet_session_is_running(lone_guest->s), 1);
    for (uint8_t bad : {uint8_t(0), uint8_t(1), uint8_t(21), uint8_t(200)}) {
        fake_host.send_to(7601, delay_sync(bad, 0));
        step({lone_guest}, false);
        EXPECT_EQ(vnet_session_committed_delay(lone_guest->s), 2) << int(bad);
    }
    fake_host.send_to(7601, delay_sync(7, 0));
    step({lone_guest}, false);
    EXPECT_EQ(vnet_session_committed_delay(lone_guest->s), 7) << "a due change applies at once";

    Seat* lone_host = add(0);
    RawPeer fake_guest(7701);
    ASSERT_EQ(vnet_session_start_lan(lone_host->s, ep(7700).c_str(), ep(7701).c_str()), 0);
    fake_guest.send_to(
        7700, build([](uint8_t* b, int cap) { return vnet_proto_encode_start(b, cap, M, SESSION, 0); }));
    fake_guest.send_to(7700, delay_sync(9, 0));
    step({lone_host}, false);
    EXPECT_EQ(vnet_session_is_running(lone_host->s), 0) << "a START reaching seat 0 starts nothing";
    EXPECT_EQ(vnet_session_committed_delay(lone_host->s), 2);
}

TEST_F(Pair, OneSidedHardResyncDropsTheOldEpoch) {
    start(2);
    ASSERT_TRUE(reach(30));
    vnet_session_hard_resync(host->s);
    EXPECT_EQ(vnet_session_sim_tick(host->s), 0u);
    VNetInputRow row{};
    for (int i = 0; i < 100; i++) step(both);
    for (uint32_t t = 0; t < 60; t++) EXPECT_EQ(vnet_session_peek_remote_input(host->s, 1, t, &row), 0) << t;
    EXPECT_EQ(host->published.count(0), 1u) << "from before";
    const size_t before = host->published.size();
    EXPECT_EQ(vnet_session_try_admit(host->s, 0), 0);
    EXPECT_EQ(host->published.size(), before);

    vnet_session_hard_resync(guest->s);
    const uint8_t neutral[1] = {0};
    for (Seat* p : both) {
        p->published.clear();
        vnet_session_prime_delay_inputs(p->s, neutral, 1);
    }
    ASSERT_TRUE(reach(40));
    for (uint32_t t = 0; t < 40; t++)
        ASSERT_EQ(digest_key(host->published.at(t)), digest_key(guest->published.at(t)));
}

TEST_F(Pair, SuppressedSendingKeepsTheSessionAliveWithHello) {
    start(2);
    ASSERT_TRUE(reach(10));
    // The host neither admits nor sends inputs: only its HELLO keep-alive reaches the guest.
    vnet_session_set_input_send_suppress(host->s, 1);
    VNetSessionStats before{}, after{};
    vnet_session_get_stats(host->s, &before);
    for (int i = 0; i < 600; i++) {
        vnet_session_pump(host->s);
        vnet_session_pump(guest->s);
        vnet_memnet_advance_ms(net, 1);
        EXPECT_EQ(vnet_session_peer_disconnected(guest->s, 300), 0) << i;
    }
    vnet_session_get_stats(host->s, &after);
    EXPECT_EQ(after.input_datagrams_sent, before.input_datagrams_sent);
    vnet_session_set_input_send_suppress(host->s, 0);
    ASSERT_TRUE(reach(30));
}

// The host admits tick 10 while everything it sends is lost, so the guest never gets its confirm
// of that tick; then the host stops admitting (as while it rebuilds its input lead or holds for a
// shared menu) and is only pumped. It must still repeat that confirm: the guest, stuck on tick 10
// without it, would otherwise never send the rows the host waits for.
TEST_F(Pair, APeerThatStopsAdmittingStillRepeatsTheConfirmsItSent) {
    start(2);
    ASSERT_TRUE(reach(10));
    vnet_memnet_set_link(net, 7000, 7001, VNetMemLink{0, 0, 100, 0});
    for (int ms = 0; ms < 500 && vnet_session_sim_tick(host->s) == 10; ms++) {
        for (Seat* p : both) vnet_session_pump(p->s);
        if (vnet_session_try_admit(host->s, 10)) vnet_session_advance(host->s);
        EXPECT_EQ(vnet_session_try_admit(guest->s, 10), 0) << "the host's confirm cannot arrive";
        vnet_memnet_advance_ms(net, 1);
    }
    ASSERT_EQ(vnet_session_sim_tick(host->s), 11u);
    for (int ms = 0; ms < 20; ms++) {
        for (Seat* p : both) vnet_session_pump(p->s);
        vnet_memnet_advance_ms(net, 1);
    }
    vnet_memnet_set_link(net, 7000, 7001, VNetMemLink{});
    for (int ms = 0; ms < 1000 && vnet_session_sim_tick(guest->s) == 10; ms++) {
        for (Seat* p : both) vnet_session_pump(p->s);
        if (vnet_session_try_admit(guest->s, 10)) vnet_session_advance(guest->s);
        vnet_memnet_advance_ms(net, 1);
    }
    EXPECT_EQ(vnet_session_sim_tick(guest->s), 11u);
    ASSERT_TRUE(reach(30)) << "both admit on together";
    VNetSessionStats st{};
    vnet_session_get_stats(guest->s, &st);
    EXPECT_EQ(st.desync, 0u);
}

// The host holds at tick 10 while the guest admits as far as the host's rows let it; then the
// guest stops admitting (a machine that fell behind, or one that waits to rebuild its input lead,
// is only pumped) and the host runs. The host's rows of the ticks past the guest's arrive only
// after the guest's last admission, so the guest holds both peers' inputs of every tick its own
// rows cover. The host must run all of those ticks, and none past them: the guest confirms them
// while it is pumped, instead of leaving the host at the first one waiting for a confirm that
// never comes.
TEST_F(Pair, APeerThatStopsAdmittingConfirmsTheTicksWhoseRowsCameLater) {
    constexpr uint32_t D = 4;
    start(D);
    ASSERT_TRUE(reach(10));
    auto run = [&](Seat* admitting) {
        for (int ms = 0; ms < 1000; ms++) {
            for (Seat* p : both) vnet_session_pump(p->s);
            if (vnet_session_try_admit(admitting->s, vnet_session_sim_tick(admitting->s)))
                vnet_session_advance(admitting->s);
            vnet_memnet_advance_ms(net, 1);
        }
    };
    run(guest);
    const uint32_t g = vnet_session_sim_tick(guest->s);
    ASSERT_EQ(vnet_session_sim_tick(host->s), 10u);
    ASSERT_TRUE(vnet_session_peek_input(guest->s, 1, g + D, nullptr)) << "sent with its last admission";
    ASSERT_FALSE(vnet_session_peek_input(guest->s, 1, g + D + 1, nullptr));
    run(host);
    EXPECT_EQ(vnet_session_sim_tick(host->s), g + D + 1) << "the guest stopped at " << g;
    VNetSessionStats st{};
    vnet_session_get_stats(guest->s, &st);
    EXPECT_EQ(st.remote_lead, static_cast<int32_t>(2 * D + 1));
    EXPECT_EQ(st.desync, 0u);
    ASSERT_TRUE(reach(g + 3 * D)) << "both admit on together";
    for (uint32_t t = 10; t < g + 3 * D; t++)
        EXPECT_EQ(digest_key(host->published[t]), digest_key(guest->published[t])) << "tick " << t;
}

// Datagrams of another session, another epoch, an impossible seat or seat count, and floods of
// READY change nothing they must not.
TEST_F(Bundle, StrangeDatagramsChangeNothing) {
    start(2, 3);
    walk_to(10);
    VNetSessionStats before{};
    vnet_session_get_stats(host->s, &before);
    const uint32_t other = SESSION + 1;
    VNetInputRow row{};
    row.tick = 12;
    row.payload_length = 1;
    std::vector<Bytes> foreign = {
        build([&](uint8_t* b, int cap) { return vnet_proto_encode_hello(b, cap, M, other, 1, 2, 9); }),
        build([&](uint8_t* b, int cap) { return vnet_proto_encode_ready(b, cap, M, other, 1); }),
        build([&](uint8_t* b, int cap) { return vnet_proto_encode_bye(b, cap, M, other, 1); }),
        build(
            [&](uint8_t* b, int cap) { return vnet_proto_encode_input(b, cap, M, other, 1, 0, 0, &row, 1); }),
        build([&](uint8_t* b, int cap) { return vnet_proto_encode_delay_sync(b, cap, M, other, 5, 0); }),
        build([&](uint8_t* b, int cap) {
            return vnet_proto_encode_input_confirm(b, cap, M, other, 1, 0, 10, 1);
        }),
        build([&](uint8_t* b, int cap) {
            return vnet_proto_encode_hello(b, cap, 0x12345678u, SESSION, 1, 2, 9);
        }),
    };
    for (const Bytes& b : foreign) guest->send_to(7000, b);
    vnet_session_pump(host->s);
    VNetSessionStats mid{};
    vnet_session_get_stats(host->s, &mid);
    EXPECT_EQ(mid.datagrams_received, before.datagrams_received);
    EXPECT_EQ(mid.gone_mask, 0u);

    std::vector<Bytes> odd = {
        input_rows(1, 5, 0, {{12, 1}}),  // stale epoch
        input_rows(7, 0, 0, {{12, 1}}),  // a seat above the count
        build([&](uint8_t* b, int cap) {
            return vnet_proto_encode_input_confirm(b, cap, M, SESSION, 1, 5, 10, 1);
        }),
        build([&](uint8_t* b, int cap) {
            return vnet_proto_encode_input_confirm(b, cap, M, SESSION, 6, 0, 10, 1);
        }),
        build([&](uint8_t* b, int cap) { return vnet_proto_encode_bye(b, cap, M, SESSION, 0); }),  // own seat
    };
    for (const Bytes& b : odd) guest->send_to(7000, b);
    for (int i = 0; i < 500; i++)
        guest->send_to(
            7000, build([](uint8_t* b, int cap) { return vnet_proto_encode_ready(b, cap, M, SESSION, 1); }));
    for (int i = 0; i < 20; i++) vnet_session_pump(host->s);
    EXPECT_EQ(vnet_session_peek_remote_input(host->s, 1, 12, nullptr), 0);
    EXPECT_EQ(vnet_session_input_desync(host->s, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(vnet_session_peer_gone_mask(host->s), 0u);
    EXPECT_EQ(vnet_session_is_running(host->s), 1);
    EXPECT_EQ(vnet_session_sim_tick(host->s), 10u);
    EXPECT_EQ(count_type(guest->drain(), VNET_MSG_START), 500u) << "each READY is answered once, no more";

    // A HELLO with the wrong seat count offers no delay to a guest in its handshake.
    Seat* lone_guest = add(1);
    RawPeer fake_host(7800);
    ASSERT_EQ(vnet_session_start_lan(lone_guest->s, ep(7801).c_str(), ep(7800).c_str()), 0);
    fake_host.send_to(7801, build([](uint8_t* b, int cap) {
                          return vnet_proto_encode_hello(b, cap, M, SESSION, 0, 3, 9);
                      }));
    step({lone_guest}, false);
    EXPECT_EQ(vnet_session_committed_delay(lone_guest->s), 2);
}

}  // namespace
