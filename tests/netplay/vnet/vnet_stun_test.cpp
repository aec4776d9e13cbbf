// Guards the STUN client against accepting forged or malformed Binding responses, mistiming its
// resends and timeouts, and reporting a failure as an address.
#include "netplay/vnet/vnet_stun.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_address.h"
#include "vnet_memnet.h"

namespace {

// Builds STUN Binding responses byte by byte and checks how the client parses them, then runs
// whole discoveries against a scripted server on an in-memory network. The parser tests need no
// network. For the discovery tests the fixture wraps the installed OS table, so a request sent by
// the client passes through scripted_sendto, which records it and calls the test's handler, and
// the handler's answer goes back through the same table. The wrappers reach the server through
// s_server, which must be set before the client sends. Time is the network's virtual clock, so
// resend times can be compared exactly.
constexpr uint32_t LOOPBACK = 0x7F000001u;
constexpr uint16_t SERVER_PORT = 3478;
// Fixed transaction for the parser cases; the discovery tests use it as one the client did not
// choose.
const uint8_t TXN[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// The value is held without padding; response() writes its real size and adds the padding itself.
struct Attr {
    uint16_t type;
    std::vector<uint8_t> value;
};

// A Binding success response; `declared` overrides the message length when not negative.
std::vector<uint8_t> response(const uint8_t* txn, const std::vector<Attr>& attrs, int declared = -1,
                              uint16_t type = 0x0101, uint32_t cookie = 0x2112A442u) {
    // The two length bytes stay zero here and are filled in at the end, once the attributes are in
    // place.
    std::vector<uint8_t> m = {static_cast<uint8_t>(type >> 8),
                              static_cast<uint8_t>(type),
                              0,
                              0,
                              static_cast<uint8_t>(cookie >> 24),
                              static_cast<uint8_t>(cookie >> 16),
                              static_cast<uint8_t>(cookie >> 8),
                              static_cast<uint8_t>(cookie)};
    m.insert(m.end(), txn, txn + 12);
    for (const Attr& a : attrs) {
        m.push_back(static_cast<uint8_t>(a.type >> 8));
        m.push_back(static_cast<uint8_t>(a.type));
        // The size field counts the value alone: five bytes are stored as 5 although they take 8
        // with padding, so a parser has to round up to find the next attribute.
        m.push_back(static_cast<uint8_t>(a.value.size() >> 8));
        m.push_back(static_cast<uint8_t>(a.value.size()));
        m.insert(m.end(), a.value.begin(), a.value.end());
        while (m.size() % 4) m.push_back(0);
    }
    // The message length leaves out the 20-byte header. One IPv4 address attribute makes 4 + 8 =
    // 12 in a 32-byte datagram, so a declared 16 points past the end and 10 breaks the four-byte
    // alignment.
    const size_t length = declared >= 0 ? static_cast<size_t>(declared) : m.size() - 20;
    m[2] = static_cast<uint8_t>(length >> 8);
    m[3] = static_cast<uint8_t>(length);
    return m;
}

// MAPPED-ADDRESS (plain) or XOR-MAPPED-ADDRESS (masked) of an address and port.
Attr mapped(uint32_t address, uint16_t port, bool xored, uint8_t family = 1, uint8_t reserved = 0) {
    // The address is masked with the cookie and the port with its upper half: 5000 is 0x1388 and
    // goes out as 0x329A. Since the mask is applied here, callers pass the address the client
    // should see after unmasking, even for the bad ones.
    if (xored) {
        port ^= 0x2112;
        address ^= 0x2112A442u;
    }
    return Attr{static_cast<uint16_t>(xored ? 0x0020 : 0x0001),
                {reserved, family, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port),
                 static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                 static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)}};
}

TEST(StunParse, AcceptsOnlyWellFormedSuccessResponses) {
    const uint32_t A = 0xCB00714Du;  // 203.0.113.77
    const uint32_t B = 0xC6336401u;  // 198.51.100.1
    uint8_t other_txn[12];
    std::memcpy(other_txn, TXN, 12);
    // A difference in the last byte alone must be enough, so a comparison that stops early is
    // caught.
    other_txn[11] ^= 0xFF;
    std::vector<uint8_t> short_attr = response(TXN, {mapped(A, 5000, true)});
    short_attr.resize(short_attr.size() - 4);  // the attribute's value runs past the datagram
    // Rewriting the length to 8 keeps the header consistent with the 28 bytes left, so the
    // rejection has to come from the attribute, which still claims 8 value bytes where 4 remain.
    short_attr[3] = static_cast<uint8_t>(short_attr.size() - 20);
    const Attr odd{0x8022, {'a', 'b', 'c', 'd', 'e'}};  // padded to 8 bytes
    // The good address comes first, so this case also shows that an attribute broken later on
    // rejects the whole message.
    std::vector<uint8_t> pad_past = response(TXN, {mapped(A, 5000, true), odd});
    pad_past.resize(pad_past.size() - 4);  // the padding of the last attribute is missing
    pad_past[3] = static_cast<uint8_t>(pad_past.size() - 20);

    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        // 0 is an accepted response, 1 one that belongs to another transaction, -1 one that is
        // rejected. Address and port are compared only for 0.
        int expected;
        uint32_t address;
        uint16_t port;
    } cases[] = {
        {"xor mapped", response(TXN, {mapped(A, 5000, true)}), 0, A, 5000},
        {"plain mapped", response(TXN, {mapped(A, 5000, false)}), 0, A, 5000},
        {"xor wins when first", response(TXN, {mapped(A, 1111, true), mapped(B, 2222, false)}), 0, A, 1111},
        {"xor wins when last", response(TXN, {mapped(B, 2222, false), mapped(A, 1111, true)}), 0, A, 1111},
        {"last xor wins", response(TXN, {mapped(B, 2222, true), mapped(A, 1111, true)}), 0, A, 1111},
        {"unknown attributes skipped", response(TXN, {odd, Attr{0x8028, {0, 0, 0, 0}}, mapped(A, 7, true)}),
         0, A, 7},
        {"another transaction", response(other_txn, {mapped(A, 5000, true)}), 1, 0, 0},
        {"request type", response(TXN, {mapped(A, 5000, true)}, -1, 0x0001), -1, 0, 0},
        {"error response", response(TXN, {mapped(A, 5000, true)}, -1, 0x0111), -1, 0, 0},
        {"wrong cookie", response(TXN, {mapped(A, 5000, true)}, -1, 0x0101, 0x2112A443u), -1, 0, 0},
        {"length not a multiple of 4", response(TXN, {mapped(A, 5000, true)}, 10), -1, 0, 0},
        {"length beyond the datagram", response(TXN, {mapped(A, 5000, true)}, 16), -1, 0, 0},
        {"length zero", response(TXN, {}), -1, 0, 0},
        {"no address attribute", response(TXN, {odd}), -1, 0, 0},
        {"attribute past the end", short_attr, -1, 0, 0},
        {"padding past the end", pad_past, -1, 0, 0},
        {"ipv6 family", response(TXN, {mapped(A, 5000, true, 2)}), -1, 0, 0},
        {"ipv6 length", response(TXN, {Attr{0x0020, std::vector<uint8_t>(20, 0)}}), -1, 0, 0},
        {"reserved byte set", response(TXN, {mapped(A, 5000, true, 1, 1)}), -1, 0, 0},
        {"unmasks to 0.0.0.0", response(TXN, {mapped(0, 5000, true)}), -1, 0, 0},
        {"unmasks to 224.0.0.1", response(TXN, {mapped(0xE0000001u, 5000, true)}), -1, 0, 0},
        {"unmasks to port 0", response(TXN, {mapped(A, 0, true)}), -1, 0, 0},
        {"plain 0.x address", response(TXN, {mapped(0x00010203u, 5000, false)}), -1, 0, 0},
        {"plain port 0", response(TXN, {mapped(A, 0, false)}), -1, 0, 0},
        {"a bad plain address spoils a good xor one",
         response(TXN, {mapped(A, 9, true), mapped(0, 9, false)}), -1, 0, 0},
        {"shorter than a header", std::vector<uint8_t>(19, 0), -1, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t address = 0;
        uint16_t port = 0;
        EXPECT_EQ(
            vnet_stun_parse_binding_response_ex(c.datagram.data(), c.datagram.size(), TXN, &address, &port),
            c.expected)
            << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(address, c.address) << c.name;
            EXPECT_EQ(port, c.port) << c.name;
            // The form without a port must agree with the one above on each accepted datagram.
            uint32_t only_address = 0;
            EXPECT_EQ(
                vnet_stun_parse_binding_response(c.datagram.data(), c.datagram.size(), TXN, &only_address),
                0);
            EXPECT_EQ(only_address, c.address) << c.name;
        }
    }
    // The size is large enough for a header, so the null pointer itself has to be what is refused.
    EXPECT_EQ(vnet_stun_parse_binding_response_ex(nullptr, 40, TXN, nullptr, nullptr), -1);
}

// A STUN server on the in-memory network: it sees every request the client sends (through a
// wrapped OS table) and answers as the test scripts it, on the virtual clock.
struct ScriptedServer {
    VNetMemNet* net = nullptr;
    // The network's own table as it was before wrapping. The wrappers forward to it, since going
    // through the installed table would call them again.
    VNetOsTable inner{};
    uint64_t socket = VNET_OS_INVALID_SOCKET;
    bool random_fails = false;
    // Virtual milliseconds, one entry for each entry of requests.
    std::vector<uint64_t> request_times;
    std::vector<std::vector<uint8_t>> requests;
    // Given the request and the client's address; answers through reply().
    std::function<void(const std::vector<uint8_t>&, const VNetSockAddr&)> on_request;

    // Sends through the wrapped table and so re-enters scripted_sendto. The reply is not recorded
    // as a request there: the server's own socket is excluded by handle, and a stranger's reply is
    // not addressed to SERVER_PORT. Zero for from_socket selects the server's own socket.
    void reply(const std::vector<uint8_t>& bytes, const VNetSockAddr& to, uint64_t from_socket = 0) {
        vnet_os_sendto(from_socket ? from_socket : socket, bytes.data(), static_cast<int>(bytes.size()), &to);
    }
};
// The OS table holds plain functions, which cannot capture the fixture, and their user pointer
// belongs to the wrapped table, so they find the server here.
ScriptedServer* s_server = nullptr;

int scripted_sendto(void* user, uint64_t h, const void* bytes, int length, const VNetSockAddr* to) {
    const int sent = s_server->inner.sendto(user, h, bytes, length, to);
    if (h != s_server->socket && vnet_sockaddr_port(to) == SERVER_PORT) {
        VNetSockAddr client{};
        s_server->inner.local_address(user, h, &client);
        if (vnet_sockaddr_address(&client) == 0)
            client = vnet_sockaddr_ipv4(LOOPBACK, vnet_sockaddr_port(&client));
        const auto* b = static_cast<const uint8_t*>(bytes);
        s_server->requests.emplace_back(b, b + length);
        s_server->request_times.push_back(vnet_memnet_now_ms(s_server->net));
        // Runs inside the client's send, so an answer is sent before that call returns. The
        // handler gets a reference into requests, which stays valid because replies add nothing to
        // that vector.
        if (s_server->on_request) s_server->on_request(s_server->requests.back(), client);
    }
    return sent;
}

// Reads the flag on each call, so a test can make randomness fail after the fixture is set up.
int scripted_random(void* user, void* buffer, size_t length) {
    return s_server->random_fails ? -1 : s_server->inner.random_bytes(user, buffer, length);
}

class StunDiscover : public testing::Test {
   protected:
    void SetUp() override {
        server.net = net = vnet_memnet_create(7);
        vnet_memnet_install(net);
        // Order matters: the table is copied after the network is installed and before the
        // wrappers replace it. Two entries change; the others stay the network's.
        server.inner = *vnet_os_table();
        VNetOsTable wrapped = server.inner;
        wrapped.sendto = scripted_sendto;
        wrapped.random_bytes = scripted_random;
        vnet_os_set_table(&wrapped);
        s_server = &server;
        server.socket = vnet_os_socket_create_dgram();
        const VNetSockAddr at = vnet_sockaddr_ipv4(LOOPBACK, SERVER_PORT);
        ASSERT_EQ(vnet_os_bind(server.socket, &at), 0);
        // The defaults come first and the host and port are then overwritten, so a discovery with
        // this config asks the scripted server. The default timeout stays until a test sets one.
        vnet_external_ipv4_config_init(&config);
        config.stun_host = "127.0.0.1";
        config.stun_port = SERVER_PORT;
    }
    void TearDown() override {
        // The server is a member of this fixture, so the pointer must not outlast it.
        s_server = nullptr;
        vnet_memnet_destroy(net);
    }
    // Answers every request with its own transaction and the address it came from.
    void reflect() {
        server.on_request = [this](const std::vector<uint8_t>& req, const VNetSockAddr& client) {
            // The transaction sits at bytes 8 to 19 of the request, after type, length and cookie.
            server.reply(response(req.data() + 8, {mapped(vnet_sockaddr_address(&client),
                                                          vnet_sockaddr_port(&client), true)}),
                         client);
        };
    }
    VNetMemNet* net = nullptr;
    ScriptedServer server;
    VNetExternalIpv4Config config{};
    // Starts non-empty so that a test can tell a blanked result from one that was not written.
    char out[64] = "untouched";
};

TEST_F(StunDiscover, FindsTheAddressAndTheEndpointOfItsOwnSocket) {
    reflect();
    ASSERT_EQ(vnet_external_ipv4_discover(&config, out, sizeof out), 0);
    EXPECT_STREQ(out, "127.0.0.1");
    // The port shows which socket asked: the server reflects the source it saw, so a query from
    // another socket would come back with another port.
    ASSERT_EQ(vnet_external_udp_endpoint_discover(&config, "127.0.0.1:40001", out, sizeof out), 0);
    EXPECT_STREQ(out, "127.0.0.1:40001");
    // An omitted host is accepted; the answer supplies the address, and the port is still the
    // requested one.
    ASSERT_EQ(vnet_external_udp_endpoint_discover(&config, ":40002", out, sizeof out), 0);
    EXPECT_STREQ(out, "127.0.0.1:40002");

    // Each request: Binding, no attributes, the magic cookie and a fresh random transaction.
    ASSERT_EQ(server.requests.size(), 3u);
    // The count of three for three discoveries also shows that an answered request is not sent
    // again.
    for (const auto& r : server.requests) {
        ASSERT_EQ(r.size(), 20u);
        EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 8),
                  (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}));
    }
    EXPECT_NE(std::vector<uint8_t>(server.requests[0].begin() + 8, server.requests[0].end()),
              std::vector<uint8_t>(server.requests[1].begin() + 8, server.requests[1].end()));
}

// No handler is set, so nothing answers. The first wait is 250 ms and the next 500: with 1000 ms
// the sends fall at 0, 250 and 750, and the deadline cuts the last wait to 250.
TEST_F(StunDiscover, ResendsOnItsScheduleAndGivesUpAtTheClampedTimeout) {
    struct Case {
        int32_t timeout_ms;
        uint64_t elapsed_ms;
        std::vector<uint64_t> sends;  // ms after the start
    } cases[] = {
        {0, 750, {0, 250}},    // 0 means 750: 250, then 500 ends at the deadline
        {-5, 750, {0, 250}},   //
        {400, 400, {0, 250}},  // 250 is not below 200, so the second wait runs to the deadline
        {1000, 1000, {0, 250, 750}}, {5000, 1000, {0, 250, 750}},  // above 1000 acts as 1000
    };
    for (const Case& c : cases) {
        // The recorder and the clock carry over between cases, so the list is emptied here and
        // times are taken relative to start.
        server.request_times.clear();
        config.timeout_ms = c.timeout_ms;
        const uint64_t start = vnet_memnet_now_ms(net);
        EXPECT_EQ(vnet_external_ipv4_discover(&config, out, sizeof out), VNET_STUN_NO_ANSWER) << c.timeout_ms;
        EXPECT_STREQ(out, "");
        EXPECT_EQ(vnet_memnet_now_ms(net) - start, c.elapsed_ms) << c.timeout_ms;
        std::vector<uint64_t> sends;
        for (uint64_t t : server.request_times) sends.push_back(t - start);
        EXPECT_EQ(sends, c.sends) << c.timeout_ms;
    }
}

TEST_F(StunDiscover, IgnoresOtherTransactionsAndStrangersAndRemembersMalformedAnswers) {
    // Bound to 3479, so its address differs from the server's by port alone.
    uint64_t stranger = vnet_os_socket_create_dgram();
    const VNetSockAddr stranger_at = vnet_sockaddr_ipv4(LOOPBACK, SERVER_PORT + 1);
    ASSERT_EQ(vnet_os_bind(stranger, &stranger_at), 0);
    config.timeout_ms = 1000;

    // A valid answer from another port and an answer to another transaction: neither ends the
    // wait, and neither brings a resend forward.
    server.on_request = [&](const std::vector<uint8_t>& req, const VNetSockAddr& client) {
        // The first answer has the right transaction but the wrong sender, the second the right
        // sender but TXN in place of the request's random transaction. If either were taken, the
        // call would return 0.
        server.reply(response(req.data() + 8, {mapped(0x01020304u, 9, true)}), client, stranger);
        server.reply(response(TXN, {mapped(0x01020304u, 9, true)}), client);
    };
    const uint64_t start = vnet_memnet_now_ms(net);
    EXPECT_EQ(vnet_external_ipv4_discover(&config, out, sizeof out), VNET_STUN_NO_ANSWER);
    // The sends match those of a silent server at the same timeout.
    ASSERT_EQ(server.request_times.size(), 3u);
    EXPECT_EQ(server.request_times[1] - start, 250u);
    EXPECT_EQ(server.request_times[2] - start, 750u);

    // Only malformed answers: -5.
    server.on_request = [&](const std::vector<uint8_t>& req, const VNetSockAddr& client) {
        server.reply(response(req.data() + 8, {mapped(0, 9, true)}), client);
    };
    EXPECT_EQ(vnet_external_ipv4_discover(&config, out, sizeof out), VNET_STUN_MALFORMED);

    // A malformed answer to the first request, a good one to the second.
    int seen = 0;
    server.on_request = [&](const std::vector<uint8_t>& req, const VNetSockAddr& client) {
        server.reply(response(req.data() + 8, {mapped(seen++ ? 0xCB00714Du : 0xE0000001u, 9, true)}), client);
    };
    EXPECT_EQ(vnet_external_ipv4_discover(&config, out, sizeof out), 0);
    EXPECT_STREQ(out, "203.0.113.77");
    // Has to come before TearDown destroys the network this socket belongs to.
    vnet_os_socket_destroy(&stranger);
}

TEST_F(StunDiscover, ReportsEachFailureByItsCode) {
    // The answer is good for every request, so each failure below comes from the arguments, the
    // name lookup, the bind or the random source.
    server.on_request = [&](const std::vector<uint8_t>& req, const VNetSockAddr& client) {
        server.reply(response(req.data() + 8, {mapped(0xCB00714Du, 4000, true)}), client);
    };
    // Occupies port 40100, so binding it again below has to fail.
    uint64_t taken = vnet_os_socket_create_dgram();
    const VNetSockAddr taken_at = vnet_sockaddr_ipv4(LOOPBACK, 40100);
    ASSERT_EQ(vnet_os_bind(taken, &taken_at), 0);

    // The twelve characters of 203.0.113.77 do not fit 8 bytes: -1 and an empty text.
    char small[8] = "xxxxxxx";
    EXPECT_EQ(vnet_external_ipv4_discover(&config, small, sizeof small), VNET_STUN_BAD_ARGUMENT);
    EXPECT_STREQ(small, "");
    char exact[13];  // twelve characters and the terminator fit exactly
    EXPECT_EQ(vnet_external_ipv4_discover(&config, exact, sizeof exact), VNET_STUN_OK);
    EXPECT_STREQ(exact, "203.0.113.77");
    EXPECT_EQ(vnet_external_ipv4_discover(&config, nullptr, 64), VNET_STUN_BAD_ARGUMENT);
    EXPECT_EQ(vnet_external_udp_endpoint_discover(&config, nullptr, out, sizeof out), VNET_STUN_BAD_ARGUMENT);

    // 99999 is a bad argument because ports end at 65535. The last row shows that the same call
    // works on a free port.
    struct Case {
        const char* bind;
        int expected;
    } binds[] = {
        {"no port here", VNET_STUN_BAD_ARGUMENT},    {"127.0.0.1:99999", VNET_STUN_BAD_ARGUMENT},
        {"no-such-host:5000", VNET_STUN_UNRESOLVED}, {"127.0.0.1:40100", VNET_STUN_BIND_FAILED},
        {"127.0.0.1:40101", VNET_STUN_OK},
    };
    for (const Case& c : binds)
        EXPECT_EQ(vnet_external_udp_endpoint_discover(&config, c.bind, out, sizeof out), c.expected)
            << c.bind;

    // A copy, so that the random-source check after it still has a host that resolves.
    VNetExternalIpv4Config unknown = config;
    unknown.stun_host = "stun.invalid";
    EXPECT_EQ(vnet_external_ipv4_discover(&unknown, out, sizeof out), VNET_STUN_UNRESOLVED);
    // Comes last because the flag stays set: a later discovery in this test could not make a
    // transaction.
    server.random_fails = true;
    EXPECT_EQ(vnet_external_ipv4_discover(&config, out, sizeof out), VNET_STUN_NO_RANDOM);
    vnet_os_socket_destroy(&taken);
}

TEST(StunConfig, DefaultsNameTheBuiltInServer) {
    // Each field starts with something other than the expected default, so one that init skipped
    // would show.
    VNetExternalIpv4Config c{nullptr, 1, 1};
    vnet_external_ipv4_config_init(&c);
    EXPECT_STREQ(c.stun_host, vnet_stun_default_host());
    EXPECT_EQ(c.stun_port, 19302);
    EXPECT_EQ(c.timeout_ms, 750);
    // Passes by returning: a null config must be tolerated.
    vnet_external_ipv4_config_init(nullptr);
}

TEST(StunConfig, NoServerNamedAndNoneBuiltInFindsNoAnswerWithoutSending) {
    // The built-in host depends on the build. Reading its first character relies on a non-null
    // pointer even when no server is named.
    if (vnet_stun_default_host()[0]) GTEST_SKIP() << "this build names a public STUN server";
    char out[64] = "stale";
    // Both ways of naming no host must give the same code, for the address call and the endpoint
    // call. Only the very first call finds stale text in out, so that one shows the blanking.
    for (const char* host : {static_cast<const char*>(nullptr), ""}) {
        VNetExternalIpv4Config c{host, 0, 100};
        EXPECT_EQ(vnet_external_ipv4_discover(&c, out, sizeof out), VNET_STUN_UNRESOLVED);
        EXPECT_STREQ(out, "");
        EXPECT_EQ(vnet_external_udp_endpoint_discover(&c, "127.0.0.1:0", out, sizeof out),
                  VNET_STUN_UNRESOLVED);
    }
}

}  // namespace
