// Guards the STUN client on real sockets: it must read a real server's answer as the endpoint
// of its own socket, and end with the right code when a server only ever answers wrongly.
#include <gtest/gtest.h>

#include <string>

#include "../../test_support.h"
#include "../../test_wait.h"
#include "lab_process.h"
#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_stun.h"
#include "test_ports.h"

namespace {

// Runs the STUN client over real UDP sockets on loopback against separate server processes: an
// installed coturn for the good answer, and a Python responder told to answer wrongly for the bad
// ones. Each test picks its ports with free_port, starts the server, points a config at it and
// checks the code and text of the discovery. The search runs from the given port to the end of the
// STUN port range, so starting one above a port already chosen gives a different one although
// nothing is bound yet.
int free_port(int from) {
    return vnet_udp_find_free_port(from, VNET_TEST_PORTS_STUN + VNET_TEST_PORT_SPAN - from);
}

TEST(StunUdp, ReadsCoturnsAnswerAsTheEndpointOfItsOwnSocket) {
    if (!vnet_lab_have(VNET_TOOL_TURNSERVER)) PELLORY_TEST_NEEDS("turnserver (coturn) is not installed");
    const int server_port = free_port(VNET_TEST_PORTS_STUN);
    const int client_port = free_port(server_port + 1);
    ASSERT_GT(server_port, 0);
    ASSERT_GT(client_port, 0);
    VNetLabProcess coturn("coturn");
    // The -n option keeps coturn from reading a configuration file, so the options here decide its
    // setup. The log goes to stdout because the process output is what the failure message below
    // prints.
    ASSERT_TRUE(coturn.start({VNET_TOOL_TURNSERVER, "-n", "--listening-ip=127.0.0.1",
                              "--listening-port=" + std::to_string(server_port), "--stun-only", "--no-tls",
                              "--no-dtls", "--no-cli", "--log-file=stdout", "--simple-log"}));

    VNetExternalIpv4Config config;
    vnet_external_ipv4_config_init(&config);
    config.stun_host = "127.0.0.1";
    config.stun_port = static_cast<uint16_t>(server_port);
    config.timeout_ms = 1000;
    char out[64] = "";
    const std::string bind = "127.0.0.1:" + std::to_string(client_port);
    // Non-zero so that the loop makes its first try; it stops at the first success or after ten
    // tries.
    int result = -1;
    // The server needs a moment to listen; each try waits up to a second.
    for (int attempt = 0; attempt < 10 && result != 0; attempt++)
        result = vnet_external_udp_endpoint_discover(&config, bind.c_str(), out, sizeof out);
    ASSERT_EQ(result, 0) << vnet_lab_read(coturn.output);
    // Nothing translates addresses on this loopback path, so what the server saw must equal the
    // bound text exactly.
    EXPECT_EQ(std::string(out), bind);
    EXPECT_EQ(vnet_external_ipv4_discover(&config, out, sizeof out), 0);
    EXPECT_STREQ(out, "127.0.0.1");
}

TEST(StunUdp, AServerThatOnlyAnswersWronglyEndsInTheRightCode) {
    if (!vnet_lab_have(VNET_TOOL_PYTHON3)) PELLORY_TEST_NEEDS("python3 is not installed");
    struct Case {
        // Passed to the responder as its mode. An answer to another transaction counts as no
        // answer at all, while a malformed one has a code of its own.
        const char* mode;
        int expected;
    } cases[] = {
        {"malformed", VNET_STUN_MALFORMED},
        {"other-transaction", VNET_STUN_NO_ANSWER},
    };
    for (const Case& c : cases) {
        const int server_port = free_port(VNET_TEST_PORTS_STUN);
        ASSERT_GT(server_port, 0);
        VNetLabProcess responder("stun-responder");
        const std::string ready = responder.dir + "/ready", log = responder.dir + "/log";
        ASSERT_TRUE(responder.start({VNET_TOOL_PYTHON3, VNET_LAB_DIR "/stun_responder.py", "--port",
                                     std::to_string(server_port), "--mode", c.mode, "--ready", ready, "--log",
                                     log, "--run-ms", "20000"}));
        // The client must not start earlier: a request lost before the responder is ready would be
        // missing from the log, and the count below would not reach three.
        ASSERT_TRUE(responder.wait_for_file(ready, PELLORY_TEST_PATIENCE_MS))
            << vnet_lab_read(responder.output);

        VNetExternalIpv4Config config;
        vnet_external_ipv4_config_init(&config);
        config.stun_host = "127.0.0.1";
        config.stun_port = static_cast<uint16_t>(server_port);
        // At the default of 750 ms the client would send only at 0 and 250, so the three logged
        // requests depend on this value.
        config.timeout_ms = 1000;
        char out[64] = "junk";
        EXPECT_EQ(vnet_external_ipv4_discover(&config, out, sizeof out), c.expected) << c.mode;
        EXPECT_STREQ(out, "");
        // Three requests in a second (at 0, 250 and 750 ms), each answered.
        EXPECT_EQ(vnet_lab_lines(log).size(), 3u) << c.mode;
    }
}

}  // namespace
