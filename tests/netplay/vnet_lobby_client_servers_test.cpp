// Guards the lobby connection with servers other than the plain fake: a wss:// lobby whose
// certificate is not trusted, or names another host, must get nothing (not even the upgrade
// request), while a trusted one connects; an independent websocket server that pings and
// enforces a pong timeout keeps the client; the harness leaves no process behind, refuses to
// listen anywhere but 127.0.0.1, and runs peers inside named network namespaces.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "lobby_fixture.h"
#include "net_namespace.h"
#include "netplay/vnet_lobby_client.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_time.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

// Drives the client from the test's own thread until done() holds or ms milliseconds have passed.
// Each pass pumps the client first and then takes in the server's output, so done() sees the
// newest state of both. The deadline is tested after done(), which gives at least one full pass
// even when ms is 0 and lets a condition met on the last pass still count.
bool pump_until(const std::function<bool()>& done, int ms, JsonChild* server = nullptr) {
    const uint64_t deadline = platform_ticks_ms() + static_cast<uint64_t>(ms);
    for (;;) {
        vnet_lobby_pump();
        if (server) server->poll();
        if (done()) return true;
        if (platform_ticks_ms() >= deadline) return false;
        platform_sleep_ms(5);
    }
}

// Signal 0 delivers nothing and only asks whether the pid exists. Only ESRCH counts, because EPERM
// would mean a living process of another user. An exited child that nobody has waited for still
// exists, so true also shows that it was reaped.
bool gone(int64_t pid) {
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Gives each test a TLS fake with a newly made certificate. The same certificate file serves as
// the fake's identity and, once SSL_CERT_FILE names it, as the client's trust store, so a test
// switches trust on or off through that variable alone.
class LobbyTls : public ::testing::Test {
   protected:
    // The client is one global object shared by the tests of this process, so a connection left by
    // an earlier test is dropped first.
    void SetUp() override {
        vnet_lobby_disconnect();
        dir = pellory_test_temp_dir("lobby-tls");
        cert = dir + "/cert.pem";
        key = dir + "/key.pem";
        // A self-signed certificate for the address only: no name, so "localhost" must not pass.
        ASSERT_EQ(platform_run_process(
                      {lobby_test_openssl(), "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                       "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                      dir + "/openssl.log"),
                  0)
            << pellory_test_read_file(dir + "/openssl.log");
        ASSERT_TRUE(fake.start(cert, key));
        platform_env_set("SSL_CERT_FILE", nullptr);
    }
    void TearDown() override {
        vnet_lobby_disconnect();
        // The environment belongs to the whole process; a leftover value would carry this test's
        // trust into later ones.
        platform_env_set("SSL_CERT_FILE", nullptr);
        fake.stop();
    }
    std::string dir, cert, key;
    FakeLobby fake;
    PlatformDiagCapture diag;
};

TEST_F(LobbyTls, AnUntrustedOrMisnamedCertificateGetsNothing) {
    // The second case trusts the certificate, so the host name is the one thing left to fail:
    // localhost leads to the same listener, but the certificate covers just the IP address.
    struct Case {
        const char* name;
        bool trust;
        std::string url;
    } cases[] = {
        {"not in the trust store", false, fake.url()},
        {"name not on the certificate", true, "wss://localhost:" + std::to_string(fake.port()) + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform_env_set("SSL_CERT_FILE", c.trust ? cert.c_str() : nullptr);
        diag.clear();
        // The refusal is the result of the connect call itself, with no pumping. -5 stands apart
        // from the -3 that a plain failure to reach the server gives further down.
        EXPECT_EQ(vnet_lobby_connect(c.url.c_str()), -5);
        EXPECT_EQ(vnet_lobby_connected(), 0);
        EXPECT_EQ(diag.count_containing("vnet_lobby: no secure connection to"), 1u);
        EXPECT_EQ(diag.count_containing("certificate"), 1u) << diag.texts("vnet_lobby").back();
    }
    // Each connection's end is the fake's last word on it: nothing it was sent can come after.
    for (int i = 0; i < 2; i++)
        ASSERT_FALSE(fake.wait_for(lobby_ev("closed"), PELLORY_TEST_PATIENCE_MS).is_null());
    // Two accepted connections show that both attempts reached the fake; without this, the empty
    // lists below could also mean that nobody ever called.
    EXPECT_EQ(fake.events("connect").size(), 2u);
    EXPECT_TRUE(fake.events("http").empty()) << "the upgrade request went to an unverified server";
    EXPECT_TRUE(fake.events("frame").empty());
}

TEST_F(LobbyTls, ATrustedCertificateCarriesTheWholeSession) {
    platform_env_set("SSL_CERT_FILE", cert.c_str());
    ASSERT_EQ(vnet_lobby_connect(fake.url().c_str()), 0);
    // A result of 0 from connect does not yet mean ready. The client has to be pumped before it
    // reports ready and has its player id.
    ASSERT_TRUE(pump_until([] { return vnet_lobby_ready() != 0; }, PELLORY_TEST_PATIENCE_MS, &fake));
    EXPECT_STREQ(vnet_lobby_player_id(), "p-1");
    // Fragments, a ping and the service ping's pong cross the session as they do in the clear.
    fake.command({{"cmd", "fragment"},
                  {"text", "{\"op\":\"welcome\",\"player_id\":\"over-tls\",\"pad\":\"" +
                               std::string(30000, 't') + "\"}"},
                  {"parts", 3},
                  {"ping_between", true}});
    // The new player id is the visible proof that the parts were joined, since the JSON is
    // complete only with the last of them. The 30000 bytes of padding also exceed the 16384 bytes
    // that one TLS record can carry, so the message spans several records.
    ASSERT_TRUE(pump_until([] { return std::string(vnet_lobby_player_id()) == "over-tls"; },
                           PELLORY_TEST_PATIENCE_MS, &fake));
    // The client makes progress only while it is pumped, so this wait and the next pump it from
    // their callbacks.
    ASSERT_FALSE(fake.wait_for(lobby_ev("frame", "hex", "6265747765656e2d31"), PELLORY_TEST_PATIENCE_MS,
                               [] { vnet_lobby_pump(); })
                     .is_null());
    // This ping is a JSON text message of the lobby protocol, separate from the websocket ping
    // frames.
    ASSERT_FALSE(fake.wait_for(lobby_ev("frame", "text", "{\"op\":\"ping\"}"), PELLORY_TEST_PATIENCE_MS,
                               [] { vnet_lobby_pump(); })
                     .is_null());
    vnet_lobby_disconnect();
    // No pump is passed here: the close frame has to leave through vnet_lobby_disconnect() alone.
    // Opcode 8 is the websocket close frame, and code 1000 means a normal closure.
    const json close = fake.wait_for(lobby_ev("frame", "opcode", 8), PELLORY_TEST_PATIENCE_MS);
    ASSERT_FALSE(close.is_null());
    EXPECT_EQ(close["close_code"], 1000);
    EXPECT_TRUE(fake.events("tls_error").empty());
}

// A python3-websockets server pings every 0.2 s and drops a client that leaves a ping
// unanswered; the client answers ten in a row.
TEST(LobbyInterop, AnIndependentServerThatPingsKeepsTheClient) {
    vnet_lobby_disconnect();
    JsonChild server;
    ASSERT_TRUE(server.start({lobby_test_python3(), lobby_test_script("ws_ping_server.py")}));
    std::string line;
    ASSERT_TRUE(server.child().read_line(&line, PELLORY_TEST_PATIENCE_MS));
    ASSERT_EQ(line.rfind("LISTENING ", 0), 0u) << line;
    // "LISTENING " is ten characters long, so substr(10) keeps just the port: "LISTENING 40123"
    // gives "40123".
    const std::string url = "ws://127.0.0.1:" + line.substr(10) + "/";
    ASSERT_EQ(vnet_lobby_connect(url.c_str()), 0);
    ASSERT_TRUE(pump_until([] { return vnet_lobby_ready() != 0; }, PELLORY_TEST_PATIENCE_MS, &server));
    EXPECT_STREQ(vnet_lobby_player_id(), "ws-1");
    // Ten of the server's pings answered, the client ready all along.
    bool stayed = true;
    // The wait also ends on "closed", so a dropped client fails at once instead of using up the
    // whole patience. Since either outcome returns true, the checks after it tell them apart.
    EXPECT_TRUE(pump_until(
        [&] {
            // Once false, this stays false, so a brief loss of readiness is caught even if the
            // client recovers before the tenth pong.
            stayed = stayed && vnet_lobby_ready();
            return server.events("pong").size() >= 10 || !server.events("closed").empty();
        },
        PELLORY_TEST_PATIENCE_MS, &server));
    EXPECT_TRUE(stayed) << "the server dropped the client";
    EXPECT_GE(server.events("pong").size(), 10u);
    EXPECT_TRUE(server.events("closed").empty());
    vnet_lobby_disconnect();
    const json closed = server.wait_for(lobby_ev("closed"), PELLORY_TEST_PATIENCE_MS);
    ASSERT_FALSE(closed.is_null());
    EXPECT_EQ(closed["code"], 1000);
    EXPECT_EQ(closed["pings_ok"], true);
    EXPECT_EQ(server.stop(), 0);
}

TEST(LobbyHarness, TheFakeLeavesNoProcessAndListensOnLoopbackOnly) {
    FakeLobby fake;
    ASSERT_TRUE(fake.start());
    const int64_t pid = fake.pid();
    // kill() treats 0 and negative pids as process groups or as every process, so gone() needs a
    // positive one. The pid is read before stop(), while the child is still running.
    ASSERT_GT(pid, 0);
    EXPECT_EQ(fake.stop(), 0) << "closing its input ends it";
    EXPECT_TRUE(gone(pid));

    LineChild wide;
    ASSERT_TRUE(
        wide.start({lobby_test_python3(), lobby_test_script("fake_lobby.py"), "--listen", "0.0.0.0:0"}));
    std::string line;
    EXPECT_FALSE(wide.read_line(&line, PELLORY_TEST_PATIENCE_MS)) << line;
    // Exit status 2 and no line of output together show that the script refused the address and
    // never began to listen.
    EXPECT_EQ(wide.stop(), 2);
}

TEST(LobbyHarness, PeersRunInsideNamedNamespaces) {
    const std::string why = net_namespace_unavailable();
    if (!why.empty()) PELLORY_TEST_NEEDS(why);
    // Declared outside the block so that the name can still be tried after the NetNamespace that
    // owned it is destroyed.
    std::string name;
    {
        NetNamespace ns;
        ASSERT_TRUE(ns.create());
        name = ns.name();
        FakeLobby fake;
        // The fake takes the namespace command as a prefix for its own command line, while the
        // peer below has its whole command wrapped.
        ASSERT_TRUE(fake.start("", "", ns.exec_argv({})));
        JsonChild peer;
        ASSERT_TRUE(peer.start(ns.exec_argv({lobby_test_np_peer()})));
        // The connection is made by a separate peer process because this test process stays
        // outside the namespace.
        peer.command({{"cmd", "connect"}, {"url", fake.url()}});
        const json connected = peer.wait_for(lobby_ev("connect"), PELLORY_TEST_PATIENCE_MS);
        ASSERT_FALSE(connected.is_null());
        EXPECT_EQ(connected["result"], 0);
        peer.command({{"cmd", "wait_ready"}, {"ms", PELLORY_TEST_PATIENCE_MS}});
        const json status = peer.wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS, [&] { fake.poll(); });
        ASSERT_FALSE(status.is_null());
        EXPECT_EQ(status["ready"], 1);
        EXPECT_EQ(status["player_id"], "p-1");
        // The namespace's loopback is its own: the same address and port lead nowhere from here.
        vnet_lobby_disconnect();
        // The fake is still running at this point, so -3 comes from the separate loopback and not
        // from a stopped server.
        EXPECT_EQ(vnet_lobby_connect(fake.url().c_str()), -3);
        peer.command({{"cmd", "quit"}});
        EXPECT_EQ(peer.stop(), 0);
        const int64_t fake_pid = fake.pid();
        EXPECT_EQ(fake.stop(), 0);
        EXPECT_TRUE(gone(fake_pid));

        // Two namespaces joined by a veth pair reach each other and nothing else.
        NetNamespace a, b;
        ASSERT_TRUE(a.create());
        ASSERT_TRUE(b.create());
        ASSERT_TRUE(NetNamespace::link(a, "10.77.0.1/24", b, "10.77.0.2/24"));
        LineChild listener;
        // Port 0 lets the kernel choose a free port. The socket is already listening when the port
        // is printed, so the client cannot come too early, and the flush keeps the line from
        // waiting in the pipe's buffer.
        ASSERT_TRUE(listener.start(b.exec_argv({lobby_test_python3(), "-c",
                                                "import socket\ns = socket.create_server(('10.77.0.2', "
                                                "0))\nprint(s.getsockname()[1], flush=True)\n"
                                                "c, _ = s.accept()\nc.sendall(b'across')\n"})));
        std::string port;
        ASSERT_TRUE(listener.read_line(&port, PELLORY_TEST_PATIENCE_MS));
        const std::string connect_script = "import socket\nc = socket.create_connection(('10.77.0.2', " +
                                           port + "), 5)\nprint(c.recv(16).decode(), flush=True)\n";
        LineChild client;
        ASSERT_TRUE(client.start(a.exec_argv({lobby_test_python3(), "-c", connect_script})));
        std::string got;
        ASSERT_TRUE(client.read_line(&got, PELLORY_TEST_PATIENCE_MS));
        EXPECT_EQ(got, "across");
        EXPECT_EQ(client.stop(), 0);
        EXPECT_EQ(listener.stop(), 0);
        EXPECT_NE(ns.run({lobby_test_python3(), "-c",
                          "import socket\nsocket.create_connection(('10.77.0.2', " + port + "), 1)\n"}),
                  0)
            << "a third namespace reached the pair";
    }
    // /bin/true succeeds wherever it runs, so a non-zero status means that the namespace could not
    // be entered.
    EXPECT_NE(platform_run_process({"/usr/sbin/ip", "netns", "exec", name, "/bin/true"}, "/dev/null"), 0)
        << "the namespace outlived its owner";
}

}  // namespace
