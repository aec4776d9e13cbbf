// Guards the game netplay glue's configuration and start against a wrong field taken from the
// environment or a launch record, a refusal reported as success (or leaving a session behind) or
// not saying why, an unclamped seat, delay or prediction, and a peer's row that publishes bits it
// must not.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/launcher_records.h"
#include "host/osd.h"
#include "netplay/snes_host_app.h"
#include "netplay/snes_host_session.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_netplay_internal.h"
#include "netplay/vantrel_netplay_host_internal.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet/vnet_rings.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_net.h"
#include "runtime/common_rtl.h"
#include "test_ports.h"
#include "test_support.h"
#include "vnet_test_resolver.h"

namespace {

// The names this fixture clears before a test, before the cases that set variables, and after a
// test. Only names listed here are unset, so a variable that a new case sets has to be added as
// well, or its value carries over into the next case and the next test.
const char* const kEnvNames[] = {"SNES_NETPLAY",          "SNES_NET_SLOT",      "SNES_NET_SLOTS",
                                 "SNES_NET_INPUT_PLAYER", "SNES_NET_DELAY",     "SNES_NET_SESSION_ID",
                                 "SNES_NET_BIND",         "SNES_NET_PEER",      "SNES_RB_PREDICTION",
                                 "SNES_NET_MODE",         "SNES_NET_TRANSPORT", "SNES_NET_FORCE_TURN"};

// One variable to set for a case. Both pointers are borrowed, so the strings must live until
// set_env has run for that case: most are literals, and too_long lives as long as its test.
struct EnvVar {
    const char* name;
    const char* value;
};

// A guest's start makes its save folder ("saves/netplay") in the working folder: that is the
// test's own folder here.
class NetplayConfig : public ::testing::Test {
   protected:
    // The environment is cleared first, so settings from the shell that runs the tests cannot
    // change an expected value. The old working folder is read before the new one is set, because
    // TearDown goes back to it.
    void SetUp() override {
        clear_env();
        ASSERT_TRUE(platform_get_cwd(old_cwd_, sizeof old_cwd_));
        ASSERT_TRUE(platform_set_cwd(pellory_test_temp_dir("netplay-config").c_str()));
    }
    // A failed ASSERT leaves a test body before its own shutdown call, and googletest still runs
    // this, so a session left open ends here. The multitap setting and g_netplay_host are not
    // reset here: a test that changes them puts them back at its own end.
    void TearDown() override {
        snes_netplay_shutdown();
        snes_netplay_clear_return_to_lobby();
        clear_env();
        platform_set_cwd(old_cwd_);
    }
    // Passes null to take the value away altogether. That differs from setting an empty string,
    // which has a case of its own below.
    static void clear_env() {
        for (const char* n : kEnvNames) platform_env_set(n, nullptr);
    }
    static void set_env(const std::vector<EnvVar>& vars) {
        for (const EnvVar& v : vars) platform_env_set(v.name, v.value);
    }
    char old_cwd_[1024] = {};
    VNetTestResolver names_;  // no test here asks a nameserver
};

// 80 characters: 10 for the address and its colon, then 70 nines. It only tests the cut, which
// keeps the first 63, that is the 10 and 53 of the nines. Nothing here opens a socket on it.
std::string long_endpoint(void) {
    return "127.0.0.1:" + std::string(70, '9');
}

// Each case fills a configuration with defaults, lays the environment over it and checks the
// fields it is about. No session starts, so the values are seen as they were read, before start
// clamps them.
TEST_F(NetplayConfig, DefaultsThenTheEnvironment) {
    const std::string too_long = long_endpoint();
    struct Case {
        const char* what;
        std::vector<EnvVar> env;
        std::function<void(const SnesNetplayConfig&)> check;
    };
    const Case cases[] = {
        {"defaults",
         {},
         [](const SnesNetplayConfig& c) {
             EXPECT_EQ(c.enabled, 0);
             EXPECT_EQ(c.seats, 2);
             EXPECT_EQ(c.input_player, -1);
             EXPECT_EQ(c.input_delay, 2);
             EXPECT_EQ(c.prediction, 0);
             EXPECT_EQ(c.rollback, 1);
             EXPECT_EQ(c.session_id, 1u);
             EXPECT_STREQ(c.bind, "0.0.0.0:7777");
             EXPECT_STREQ(c.peer, "127.0.0.1:7778");
             EXPECT_EQ(c.transport, 0);
         }},
        {"enabled by 1",
         {{"SNES_NETPLAY", "1"}},
         [](const SnesNetplayConfig& c) { EXPECT_EQ(c.enabled, 1); }},
        {"0 does not enable",
         {{"SNES_NETPLAY", "0"}},
         [](const SnesNetplayConfig& c) { EXPECT_EQ(c.enabled, 0); }},
        {"numbers",
         {{"SNES_NET_SLOT", "1"},
          {"SNES_NET_SLOTS", "4"},
          {"SNES_NET_INPUT_PLAYER", "1"},
          {"SNES_NET_DELAY", "5"},
          {"SNES_NET_SESSION_ID", "4000000000"},
          {"SNES_RB_PREDICTION", "8"}},
         [](const SnesNetplayConfig& c) {
             // Seat 1 and input player 1 are read from different variables. The seat count of 4 is
             // accepted here without a multitap, because that rule belongs to start.
             EXPECT_EQ(c.local_seat, 1);
             EXPECT_EQ(c.seats, 4);
             EXPECT_EQ(c.input_player, 1);
             EXPECT_EQ(c.input_delay, 5);
             // 4000000000 is above 2147483647, the largest signed 32-bit number, so reading the
             // text as a signed 32-bit value would fail here.
             EXPECT_EQ(c.session_id, 4000000000u);
             EXPECT_EQ(c.prediction, 8);
         }},
        {"numbers with letters stop at the letters",
         {{"SNES_NET_DELAY", "7x"}, {"SNES_NET_SLOTS", "x3"}},
         [](const SnesNetplayConfig& c) {
             // "7x" gives 7 from its leading digit. "x3" has no leading digit and gives 0, which
             // replaces the default of 2: text that is no number still counts as a value that was
             // set.
             EXPECT_EQ(c.input_delay, 7);
             EXPECT_EQ(c.seats, 0);
         }},
        {"negative numbers pass (start clamps)",
         {{"SNES_NET_SLOT", "-3"}},
         [](const SnesNetplayConfig& c) { EXPECT_EQ(c.local_seat, -3); }},
        {"empty values leave the fields",
         {{"SNES_NET_DELAY", ""}, {"SNES_NET_BIND", ""}},
         [](const SnesNetplayConfig& c) {
             // An empty string counts as not set, unlike "x3" above: the delay keeps its default 2
             // and does not become 0.
             EXPECT_EQ(c.input_delay, 2);
             EXPECT_STREQ(c.bind, "0.0.0.0:7777");
         }},
        {"endpoints",
         {{"SNES_NET_BIND", "127.0.0.1:9000"}, {"SNES_NET_PEER", "10.0.0.2:9001"}},
         [](const SnesNetplayConfig& c) {
             EXPECT_STREQ(c.bind, "127.0.0.1:9000");
             EXPECT_STREQ(c.peer, "10.0.0.2:9001");
         }},
        {"binds over 63 characters are cut",
         {{"SNES_NET_BIND", too_long.c_str()}},
         [&](const SnesNetplayConfig& c) { EXPECT_EQ(std::string(c.bind), too_long.substr(0, 63)); }},
        {"mode rollback",
         {{"SNES_NET_MODE", "rollback"}},
         [](const SnesNetplayConfig& c) { EXPECT_EQ(c.rollback, 1); }},
        {"mode rb", {{"SNES_NET_MODE", "rb"}}, [](const SnesNetplayConfig& c) { EXPECT_EQ(c.rollback, 1); }},
        {"mode rbx is delay-sync",
         {{"SNES_NET_MODE", "rbx"}},
         [](const SnesNetplayConfig& c) { EXPECT_EQ(c.rollback, 0); }},
        {"transport ICE",
         {{"SNES_NET_TRANSPORT", "ICE"}},
         [](const SnesNetplayConfig& c) { EXPECT_EQ(c.transport, 1); }},
        {"transport lan",
         {{"SNES_NET_TRANSPORT", "lan"}},
         [](const SnesNetplayConfig& c) { EXPECT_EQ(c.transport, 2); }},
        {"transport Ice is not a word",
         {{"SNES_NET_TRANSPORT", "Ice"}},
         [](const SnesNetplayConfig& c) { EXPECT_EQ(c.transport, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_env();
        set_env(c.env);
        SnesNetplayConfig config;
        // Fills the structure with a non-zero pattern, so a field that the defaults forget shows
        // up as 0x5A bytes and does not pass by happening to be zero.
        std::memset(&config, 0x5A, sizeof config);
        snes_netplay_config_defaults(&config);
        snes_netplay_apply_env(&config);
        // Index 63 must hold the terminator after any value, long or short. The fill left 0x5A
        // there, so a zero proves that it was written.
        EXPECT_EQ(config.bind[63], 0);
        EXPECT_EQ(config.peer[63], 0);
        c.check(config);
    }
    // Null is accepted by both calls. There is no result to compare, so the check is that they
    // return.
    snes_netplay_config_defaults(nullptr);
    snes_netplay_apply_env(nullptr);
}

// Three layers decide a field. The record is copied first, the environment goes over it, and then
// some of the record's choices are applied again. A delay of 3 in the record therefore beats 6 in
// the environment, while the seat count of 4 loses to the environment's 3.
TEST_F(NetplayConfig, ALaunchRecordThenTheEnvironmentThenTheRecordsOwnChoices) {
    struct Case {
        const char* what;
        std::function<void(VantrelLauncherCNetplayLaunch*)> edit;
        std::vector<EnvVar> env;
        std::function<void(const SnesHostLaunchPlan&)> check;
    };
    const Case cases[] = {
        {"a lobby guest",
         [](VantrelLauncherCNetplayLaunch* l) {
             l->local_slot = 1;
             l->input_player = 1;
             l->session_number = 77;
             l->input_delay = 4;
             l->input_prediction = 6;
             l->rollback = 0;
             std::snprintf(l->bind, sizeof l->bind, "0.0.0.0:7800");
             std::snprintf(l->peer, sizeof l->peer, "192.168.1.4:7777");
         },
         {},
         [](const SnesHostLaunchPlan& p) {
             // The environment is empty in this case, so these values can come only from the
             // record or the defaults. The record sets no seat count here, and the 2 is the
             // default.
             EXPECT_EQ(p.pending, 1);
             EXPECT_EQ(p.from_lobby, 1);
             EXPECT_EQ(p.ws_extra, -1);
             EXPECT_EQ(p.config.enabled, 1);
             EXPECT_EQ(p.config.local_seat, 1);
             EXPECT_EQ(p.config.seats, 2);
             EXPECT_EQ(p.config.input_player, 1);
             EXPECT_EQ(p.config.session_id, 77u);
             EXPECT_EQ(p.config.input_delay, 4);
             EXPECT_EQ(p.config.prediction, 6);
             EXPECT_EQ(p.config.rollback, 0);
             EXPECT_STREQ(p.config.bind, "0.0.0.0:7800");
             EXPECT_STREQ(p.config.peer, "192.168.1.4:7777");
         }},
        {"session 0 becomes 1, input player 5 becomes -1",
         [](VantrelLauncherCNetplayLaunch* l) {
             l->session_number = 0;
             l->input_player = 5;
         },
         {},
         [](const SnesHostLaunchPlan& p) {
             // Session number 0 is never passed on: it becomes 1, the same value the defaults use.
             // An input player out of range falls back to -1, also the default, and is not clamped
             // to the nearest seat.
             EXPECT_EQ(p.config.session_id, 1u);
             EXPECT_EQ(p.config.input_player, -1);
         }},
        {"SNES_NETPLAY=0 keeps the record's enabled",
         [](VantrelLauncherCNetplayLaunch*) {},
         {{"SNES_NETPLAY", "0"}},
         [](const SnesHostLaunchPlan& p) { EXPECT_EQ(p.config.enabled, 1); }},
        {"delay 25 keeps the environment's",
         [](VantrelLauncherCNetplayLaunch* l) { l->input_delay = 25; },
         {{"SNES_NET_DELAY", "6"}},
         [](const SnesHostLaunchPlan& p) { EXPECT_EQ(p.config.input_delay, 6); }},
        {"delay in range beats the environment",
         [](VantrelLauncherCNetplayLaunch* l) { l->input_delay = 3; },
         {{"SNES_NET_DELAY", "6"}},
         [](const SnesHostLaunchPlan& p) { EXPECT_EQ(p.config.input_delay, 3); }},
        {"prediction 1 keeps the previous",
         [](VantrelLauncherCNetplayLaunch* l) { l->input_prediction = 1; },
         {{"SNES_RB_PREDICTION", "9"}},
         [](const SnesHostLaunchPlan& p) { EXPECT_EQ(p.config.prediction, 9); }},
        {"the environment's transport and mode",
         [](VantrelLauncherCNetplayLaunch* l) {
             // The environment wins for one field and loses for another. "rbx" turns off the
             // rollback the record asked for, but "lan" does not hold, because a launch sets the
             // transport back to 0 afterwards.
             l->rollback = 1;
             l->force_turn = 1;
         },
         {{"SNES_NET_TRANSPORT", "lan"}, {"SNES_NET_MODE", "rbx"}},
         [](const SnesHostLaunchPlan& p) {
             EXPECT_EQ(p.config.transport, 0) << "a launch always chooses automatically";
             EXPECT_EQ(p.config.rollback, 0);
             EXPECT_EQ(p.config.force_turn, 0) << "only the room's caps force TURN";
         }},
        {"flags",
         [](VantrelLauncherCNetplayLaunch* l) {
             // Odd non-zero values show that a flag is tested for being non-zero and stored as 1.
             // The -1 would fail under a test for greater than zero. The spectator's seat is a
             // number, not a flag, so 9 must come through unchanged.
             l->force_input_relay = 7;
             l->lan_hub = 2;
             l->ice_hub = -1;
             l->spectator = 3;
             l->spectator_wire_seat = 9;
         },
         {},
         [](const SnesHostLaunchPlan& p) {
             EXPECT_EQ(p.config.force_input_relay, 1);
             EXPECT_EQ(p.config.lan_hub, 1);
             EXPECT_EQ(p.config.ice_hub, 1);
             EXPECT_EQ(p.config.spectator, 1);
             EXPECT_EQ(p.config.spectator_relay_seat, 9);
         }},
        {"seat count stays from the environment",
         [](VantrelLauncherCNetplayLaunch* l) { l->seat_count = 4; },
         {{"SNES_NET_SLOTS", "3"}},
         [](const SnesHostLaunchPlan& p) { EXPECT_EQ(p.config.seats, 3); }},
    };
    // The record starts from the same valid base for each case, and edit changes only what the
    // case is about. Session 5 and delay 2 are both usable values, so a fallback appears only
    // where a case asks for one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_env();
        set_env(c.env);
        VantrelLauncherCNetplayLaunch launch{};
        launch.valid = 1;
        launch.session_number = 5;
        launch.input_delay = 2;
        c.edit(&launch);
        SnesHostLaunchPlan plan;
        // The plan starts full of 0x5A, so the call has to write all it hands back, including the
        // reserved bytes checked below.
        std::memset(&plan, 0x5A, sizeof plan);
        snes_host_app_apply_launch(&launch, &plan);
        for (uint8_t b : plan.reserved) EXPECT_EQ(b, 0);
        c.check(plan);
    }

    // Invalid or missing records give a cleared plan.
    VantrelLauncherCNetplayLaunch invalid{};
    // The record carries a session number but valid stays 0. The session id of 0 expected below
    // shows that nothing was copied from it.
    invalid.session_number = 9;
    for (const VantrelLauncherCNetplayLaunch* launch :
         {&invalid, static_cast<VantrelLauncherCNetplayLaunch*>(nullptr)}) {
        SnesHostLaunchPlan plan;
        std::memset(&plan, 0x5A, sizeof plan);
        snes_host_app_apply_launch(launch, &plan);
        // A cleared plan is zeroed and does not hold the defaults: its session id is 0, where the
        // defaults give 1. The exception is ws_extra, which is -1 here just as in a valid plan.
        EXPECT_EQ(plan.pending, 0);
        EXPECT_EQ(plan.from_lobby, 0);
        EXPECT_EQ(plan.config.enabled, 0);
        EXPECT_EQ(plan.config.session_id, 0u);
        EXPECT_EQ(plan.ws_extra, -1);
    }
    // A null plan leaves nowhere to write, so the call has only to return.
    snes_host_app_apply_launch(&invalid, nullptr);
}

// A LAN configuration on a free loopback port.
SnesNetplayConfig lan_config(void) {
    SnesNetplayConfig c;
    snes_netplay_config_defaults(&c);
    c.enabled = 1;
    // A port picked at run time keeps the tests from depending on a fixed number such as the
    // default 7777 being free on the machine.
    const int port = vnet_test_ephemeral_port();
    std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:%d", port);
    // The peer is the next port up, or the one below when there is none above: 65535 gives 65534.
    // The two endpoints always differ, so the session is never pointed at itself.
    std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:%d", port + 1 > 65535 ? port - 1 : port + 1);
    // The defaults turn rollback on, so the tests that use this configuration say here that they
    // run in delay-sync mode.
    c.rollback = 0;
    return c;
}

// Each case takes a configuration that would start and breaks one thing. The code must tell the
// kinds of refusal apart, and afterwards neither the session nor the save root may show that a
// start was tried.
TEST_F(NetplayConfig, StartRefusalsLeaveNoSession) {
    struct Case {
        const char* what;
        std::function<void(SnesNetplayConfig*)> edit;
        std::vector<EnvVar> env;
        int code;
    };
    const Case cases[] = {
        {"disabled", [](SnesNetplayConfig* c) { c->enabled = 0; }, {}, SNES_NETPLAY_START_REFUSED},
        {"3 seats without a multitap",
         [](SnesNetplayConfig* c) { c->seats = 3; },
         {},
         SNES_NETPLAY_START_REFUSED},
        {"12 seats become 8 and need pads for 8",
         [](SnesNetplayConfig* c) { c->seats = 12; },
         {},
         SNES_NETPLAY_START_REFUSED},
        {"spectator with relay seat 1",
         [](SnesNetplayConfig* c) {
             // With two players the seats 0 and 1 are taken, so relay seat 1 would be a player's.
             // Seat 2, the first one after the players, is accepted in the clamp test below.
             c->spectator = 1;
             c->spectator_relay_seat = 1;
         },
         {},
         SNES_NETPLAY_START_REFUSED},
        {"spectator with relay seat 256",
         [](SnesNetplayConfig* c) {
             // The upper limit: 256 is one more than a byte can hold.
             c->spectator = 1;
             c->spectator_relay_seat = 256;
         },
         {},
         SNES_NETPLAY_START_REFUSED},
        {"ICE without a lobby", [](SnesNetplayConfig* c) { c->transport = 1; }, {}, SNES_NETPLAY_START_ICE},
        {"ICE hub without agents",
         [](SnesNetplayConfig* c) { c->ice_hub = 1; },
         {},
         SNES_NETPLAY_START_TRANSPORT},
        {"ICE hub guest without an agent",
         [](SnesNetplayConfig* c) {
             // The case before this one is the host, on seat 0. A guest is tried as well, and both
             // must report a transport failure, not the separate code for ICE without a lobby.
             c->ice_hub = 1;
             c->local_seat = 1;
         },
         {},
         SNES_NETPLAY_START_TRANSPORT},
        {"a bind that is no endpoint",
         [](SnesNetplayConfig* c) { std::snprintf(c->bind, sizeof c->bind, "nowhere"); },
         {},
         SNES_NETPLAY_START_TRANSPORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_env();
        set_env(c.env);
        // A fresh configuration for each case, so one case's edit cannot be what makes the next
        // one fail.
        SnesNetplayConfig config = lan_config();
        c.edit(&config);
        EXPECT_EQ(snes_netplay_start(&config), c.code);
        EXPECT_FALSE(snes_netplay_active());
        // Looks at the glue's own pointer as well as the public answer, because a session left
        // behind would not have to be reported as active.
        EXPECT_EQ(g_snes_netplay.session, nullptr);
        EXPECT_STREQ(RtlSaveRoot(), "saves") << "a refused guest keeps the player's save root";
    }
    EXPECT_EQ(snes_netplay_start(nullptr), SNES_NETPLAY_START_REFUSED);
}

// Regression: a start whose socket could not be set up logged only "lan transport failed to
// start", and the player, whom the launcher sends to that line, learned neither the address nor
// why. The line names the endpoint and the system's reason.
TEST_F(NetplayConfig, AStartThatCannotTakeItsAddressNamesItAndTheSystemsReason) {
    // A port this test holds, bound without address reuse.
    const int64_t held = platform_net_udp_socket();
    // Without this socket the cases that need a taken port would prove nothing, so the test stops
    // here.
    ASSERT_GE(held, 0);
    const VNetSockAddr any_port = vnet_sockaddr_ipv4(0x7F000001u, 0);
    VNetSockAddr bound{};
    ASSERT_EQ(platform_net_bind(held, &any_port), 0);
    ASSERT_EQ(platform_net_local_address(held, &bound), 0);
    const std::string taken = "127.0.0.1:" + std::to_string(vnet_sockaddr_port(&bound));
    // A name that does not resolve is said in the look-up's own words. Regression: every failed
    // look-up, a temporary one too, was said as "no such host".
    const std::string unresolved = kVNetTestResolverWords;

    // The line is the full text expected in the log, with the slot and the seat count as start
    // worked them out. The endings for a failed bind are the system's own error texts, so they
    // depend on the platform's wording.
    struct Case {
        const char* what;
        int seats;
        std::string bind;
        std::string peer;
        std::string line;
    };
    // 192.0.2.1 is kept for documentation: never an address of this machine.
    const Case cases[] = {
        {"the port is taken", 2, taken, "127.0.0.1:9",
         "snes_netplay: lan transport failed to start (slot 0 of 2): cannot bind " + taken +
             ": Address already in use"},
        {"the hub's port is taken", 3, taken, "",
         "snes_netplay: lan hub failed to start (slot 0 of 3): cannot bind " + taken +
             ": Address already in use"},
        {"an address that is not this machine's", 2, "192.0.2.1:7777", "127.0.0.1:9",
         "snes_netplay: lan transport failed to start (slot 0 of 2): cannot bind 192.0.2.1:7777: Cannot "
         "assign requested address"},
        {"a bind that is no endpoint", 2, "nowhere", "127.0.0.1:9",
         "snes_netplay: lan transport failed to start (slot 0 of 2): cannot bind nowhere: not an "
         "address:port"},
        {"a peer that is no endpoint", 2, "127.0.0.1:0", "nowhere",
         "snes_netplay: lan transport failed to start (slot 0 of 2): cannot reach the peer nowhere: not an "
         "address:port"},
        {"a bind whose name does not resolve", 2, "nothing.invalid:7777", "127.0.0.1:9",
         "snes_netplay: lan transport failed to start (slot 0 of 2): cannot bind nothing.invalid:7777: " +
             unresolved},
        {"a peer whose name does not resolve", 2, "127.0.0.1:0", "nothing.invalid:7777",
         "snes_netplay: lan transport failed to start (slot 0 of 2): cannot reach the peer "
         "nothing.invalid:7777: " +
             unresolved},
    };
    // The hub case has three seats. Without a multitap it would be refused before a socket was
    // tried, with SNES_NETPLAY_START_REFUSED and not the transport code expected here.
    RtlSetMultitap(1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SnesNetplayConfig config = lan_config();
        config.seats = c.seats;
        // More than two seats go through the hub, whose message begins with "lan hub". Two seats
        // use the plain transport and its own message.
        config.lan_hub = c.seats > 2;
        std::snprintf(config.bind, sizeof config.bind, "%s", c.bind.c_str());
        std::snprintf(config.peer, sizeof config.peer, "%s", c.peer.c_str());
        // Made anew for each case, just before the start, so the log searched below holds only the
        // lines of this start.
        PlatformDiagCapture capture;
        EXPECT_EQ(snes_netplay_start(&config), SNES_NETPLAY_START_TRANSPORT);
        std::string log;
        for (const PlatformDiagCapture::Line& line : capture.lines()) log += line.text + "\n";
        // The newline is part of the search, so the message has to end where the expected text
        // ends. A second reason added after it would fail, while other lines before or after it do
        // no harm.
        EXPECT_NE(log.find(c.line + "\n"), std::string::npos) << log;
        EXPECT_FALSE(snes_netplay_active());
    }
    RtlSetMultitap(1, 0);
    // Closed only now, because the port has to stay taken through the cases that try to bind it.
    platform_net_close(held);
}

// Values out of range are brought into range and the start goes ahead. The expected numbers show
// the limits: at least two seats, a player's seat from 0 to the seat count less one, and a delay
// from 0 to 20.
TEST_F(NetplayConfig, StartClampsSeatDelayAndPrediction) {
    struct Case {
        const char* what;
        std::function<void(SnesNetplayConfig*)> edit;
        int32_t seat;
        int32_t seats;
        int32_t delay;
        // Prediction 0 stays 0, as the cases that leave it alone show. Another value is brought
        // into 2 to 32, so 1 and -4 both become 2 and 40 becomes 32.
        int32_t prediction;
        uint32_t session;
    };
    const Case cases[] = {
        {"seats 1 start two", [](SnesNetplayConfig* c) { c->seats = 1; }, 0, 2, 2, 0, 1},
        {"seat 5 of two is seat 1", [](SnesNetplayConfig* c) { c->local_seat = 5; }, 1, 2, 2, 0, 1},
        {"seat -3 is the host", [](SnesNetplayConfig* c) { c->local_seat = -3; }, 0, 2, 2, 0, 1},
        {"delay 40 is 20", [](SnesNetplayConfig* c) { c->input_delay = 40; }, 0, 2, 20, 0, 1},
        {"delay -1 is 0", [](SnesNetplayConfig* c) { c->input_delay = -1; }, 0, 2, 0, 0, 1},
        {"prediction 1 is 2", [](SnesNetplayConfig* c) { c->prediction = 1; }, 0, 2, 2, 2, 1},
        {"prediction -4 is 2", [](SnesNetplayConfig* c) { c->prediction = -4; }, 0, 2, 2, 2, 1},
        {"prediction 40 is 32", [](SnesNetplayConfig* c) { c->prediction = 40; }, 0, 2, 2, 32, 1},
        {"session 0 is 1", [](SnesNetplayConfig* c) { c->session_id = 0; }, 0, 2, 2, 0, 1},
        {"a spectator on relay seat 2 of two",
         [](SnesNetplayConfig* c) {
             // A spectator's slot is its relay seat, here 2, which lies past the players' seats 0
             // and 1 and is not clamped to 1. As it is not seat 0, the checks below treat it like
             // a guest: not the host, and with the separate save root.
             c->spectator = 1;
             c->spectator_relay_seat = 2;
         },
         2, 2, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SnesNetplayConfig config = lan_config();
        c.edit(&config);
        // Stops the test on a failure, since the values read below mean nothing without a session.
        ASSERT_EQ(snes_netplay_start(&config), SNES_NETPLAY_START_OK);
        EXPECT_TRUE(snes_netplay_active());
        EXPECT_EQ(snes_netplay_local_slot(), c.seat);
        EXPECT_EQ(snes_netplay_slot_count(), c.seats);
        EXPECT_EQ(g_snes_netplay.input_delay, c.delay);
        EXPECT_EQ(g_snes_netplay.prediction, c.prediction);
        EXPECT_EQ(g_snes_netplay.session_id, c.session);
        // The configuration leaves the transport at 0, the automatic choice. With no lobby to go
        // through, that must end in a direct LAN match.
        EXPECT_STREQ(snes_netplay_transport_name(), "lan");
        EXPECT_STREQ(g_snes_netplay.match_kind, "direct_ip");
        EXPECT_EQ(snes_netplay_is_host(), c.seat == 0 ? 1 : 0);
        // Only seat 0 plays on the player's own saves. The other seats work in a folder of their
        // own, so what the match writes there does not land among the player's files.
        EXPECT_STREQ(RtlSaveRoot(), c.seat == 0 ? "saves" : "saves/netplay");
        snes_netplay_shutdown();
        EXPECT_FALSE(snes_netplay_active());
        // Shutdown must undo the change of save root, or play after the match would go on in the
        // netplay folder.
        EXPECT_STREQ(RtlSaveRoot(), "saves");
    }
}

// Regression: a seat waiting for a peer that never came showed a black window that said nothing.
// Until its transport runs it names whom it waits for: a guest the host (by the name the room
// gave it, at the address it reaches it at), a host the other player or players, a spectator the
// players.
TEST_F(NetplayConfig, ASeatThatWaitsSaysForWhom) {
    // The case with three seats would be refused without a multitap.
    RtlSetMultitap(1, 1);
    // The host's name appears only to a guest of a LAN room, and the guest's name only to a host
    // with two seats: with three, "Bob" is given but the line speaks of the other players. Control
    // characters are dropped from a name, so "A", byte 1 and "nn" read "Ann".
    struct Case {
        const char* what;
        int seat;
        int seats;
        int spectator;
        int lan_room;  // the netplay host hosts (seat 0) or joined (a guest) a LAN room
        const char* host_name;
        const char* guest_name;
        std::string want;  // "<peer>" stands for the session's peer endpoint
    } const cases[] = {
        {"a guest", 1, 2, 0, 0, "", "", "Waiting for the host at <peer>"},
        {"a guest of a LAN room", 1, 2, 0, 1, "Ann", "Bob", "Waiting for host Ann at <peer>"},
        {"a name with control characters", 1, 2, 0, 1, "A\x01nn", "", "Waiting for host Ann at <peer>"},
        {"a host", 0, 2, 0, 0, "", "", "Waiting for the other player"},
        {"the host of a LAN room", 0, 2, 0, 1, "Ann", "Bob", "Waiting for Bob"},
        {"a host of three seats", 0, 3, 0, 1, "Ann", "Bob", "Waiting for the other players"},
        {"a spectator", 0, 2, 1, 0, "", "", "Waiting for the players"},
    };
    EXPECT_EQ(snes_netplay_waiting_for(), nullptr) << "no session";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SnesNetplayConfig config = lan_config();
        config.local_seat = c.seat;
        config.seats = c.seats;
        config.spectator = c.spectator;
        // A spectator gets the first seat after the players, which start accepts: 2 when there are
        // two players.
        config.spectator_relay_seat = c.spectator ? c.seats : 0;
        // Both roles are written for each case, also when they are 0, so a LAN room from the case
        // before cannot lend its names to this one.
        g_netplay_host.hosting_lan = c.lan_room && c.seat == 0;
        g_netplay_host.joined_lan = g_netplay_host.joined_direct = c.lan_room && c.seat != 0;
        std::snprintf(g_netplay_host.lan_room.host_name, sizeof g_netplay_host.lan_room.host_name, "%s",
                      c.host_name);
        std::snprintf(g_netplay_host.lan_room.guest_name, sizeof g_netplay_host.lan_room.guest_name, "%s",
                      c.guest_name);
        ASSERT_EQ(snes_netplay_start(&config), SNES_NETPLAY_START_OK);
        std::string want = c.want;
        // The peer's port is chosen at run time, so the expected text is completed here. The 6 is
        // the length of "<peer>".
        if (want.find("<peer>") != std::string::npos) want.replace(want.find("<peer>"), 6, config.peer);
        const char* said = snes_netplay_waiting_for();
        ASSERT_NE(said, nullptr);
        // Compared while the session is still up. After the shutdown below the same question has
        // to be answered with null.
        EXPECT_EQ(std::string(said), want);
        EXPECT_FALSE(snes_netplay_is_running()) << "no peer answers here";
        snes_netplay_shutdown();
        EXPECT_EQ(snes_netplay_waiting_for(), nullptr) << "no session";
    }
    // The host state is global and outlives the session, so it is cleared by hand for the tests
    // that follow.
    g_netplay_host.hosting_lan = g_netplay_host.joined_lan = g_netplay_host.joined_direct = 0;
    g_netplay_host.lan_room = VNetLanRoom{};
    RtlSetMultitap(1, 0);
}

// Regression: the line was cut at 63 bytes, so beside a long name the address it waits at was
// lost. The address stays whole: a name too long for the line beside it is cut, never inside a
// character, as long as it fits with "..." after it.
TEST_F(NetplayConfig, AGuestWaitingForAHostWithALongNameKeepsTheAddressWhole) {
    // The three names are about equally long in bytes but differ in bytes for each character, so a
    // cut that counts bytes alone would split a character in at least one of them.
    struct Case {
        const char* what;
        std::string name;
        size_t char_bytes;  // of each of the name's characters
    } const cases[] = {
        {"letters", std::string(63, 'n'), 1},
        {"two-byte characters",
         [] {
             // 31 characters of two bytes make 62 bytes, just under the 63 of the first case.
             std::string e;
             for (int i = 0; i < 31; i++) e += "\xC3\xA9";
             return e;
         }(),
         2},
        {"three-byte characters",
         [] {
             // 21 characters of three bytes make 63 bytes, the same length as the first case.
             std::string euro;
             for (int i = 0; i < 21; i++) euro += "\xE2\x82\xAC";
             return euro;
         }(),
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SnesNetplayConfig config = lan_config();
        config.local_seat = 1;
        g_netplay_host.joined_lan = g_netplay_host.joined_direct = 1;
        std::snprintf(g_netplay_host.lan_room.host_name, sizeof g_netplay_host.lan_room.host_name, "%s",
                      c.name.c_str());
        ASSERT_EQ(snes_netplay_start(&config), SNES_NETPLAY_START_OK);
        const char* said = snes_netplay_waiting_for();
        ASSERT_NE(said, nullptr);
        // The fixed parts of the line. With a five-digit port the head takes 17 bytes, the tail 19
        // and the dots 3, so the name gets OSD_NOTICE_CHARS less 39 bytes, rounded down to whole
        // characters.
        const std::string line = said, head = "Waiting for host ", tail = std::string(" at ") + config.peer;
        EXPECT_LE(line.size(), static_cast<size_t>(OSD_NOTICE_CHARS)) << line;
        // This must hold before the lengths below are subtracted: they are unsigned, and a shorter
        // line would wrap round to a huge number. It also demands that some of the name is left
        // beside the dots.
        ASSERT_GT(line.size(), head.size() + tail.size() + 3) << line;
        EXPECT_EQ(line.substr(0, head.size()), head) << line;
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << "the address, whole: " << line;
        // What stands between head and tail: the start of the name and the three dots. The next
        // lines take the dots off and compare the rest with the name byte for byte.
        const std::string shown = line.substr(head.size(), line.size() - head.size() - tail.size());
        const size_t kept = shown.size() - 3;
        EXPECT_EQ(shown.substr(kept), "...") << line;
        EXPECT_EQ(shown.substr(0, kept), c.name.substr(0, kept)) << line;
        // A remainder means the cut fell inside a character: 31 bytes kept of a name in two-byte
        // characters would leave 1.
        EXPECT_EQ(kept % c.char_bytes, 0u) << "a character cut: " << line;
        // One more character would have passed the limit. Without this check, a cut that kept a
        // single letter would pass as well.
        EXPECT_GT(line.size() + c.char_bytes, static_cast<size_t>(OSD_NOTICE_CHARS))
            << "as much as fits: " << line;
        snes_netplay_shutdown();
    }
    g_netplay_host.joined_lan = g_netplay_host.joined_direct = 0;
    g_netplay_host.lan_room = VNetLanRoom{};
}

// Follows a pad both ways through the glue: rows from the engine become the published word, and
// the staged pad becomes the row that is sent. One session serves the whole test, so the cases run
// one after another on the same state.
TEST_F(NetplayConfig, PublishingTakesTwelveBitsAndNeedsWholeRows) {
    SnesNetplayConfig config = lan_config();
    config.seats = 2;
    ASSERT_EQ(snes_netplay_start(&config), SNES_NETPLAY_START_OK);
    // Static, because the hooks below capture nothing and could not reach ordinary local
    // variables.
    static uint8_t applied[2];
    static int applies = 0;
    // The first hook supplies the two bytes that go out with the local row. The second receives
    // the two bytes that came from the host, and counts its calls.
    snes_netplay_set_sync_byte_hooks(
        [](uint8_t b[2]) { b[0] = 0xAB, b[1] = 0xCD; },
        [](const uint8_t b[2]) { applied[0] = b[0], applied[1] = b[1], applies++; });
    // A payload holds the pad in bytes 0 and 1, low byte first, and the sync bytes in 2 and 3. The
    // word holds 12 bits for each seat, seat 0 lowest. In the first case the pads are 0x234 and
    // 0x121, which together give 0x121234.
    struct Case {
        const char* what;
        uint16_t length0;
        uint8_t p0[4];
        uint8_t valid1;
        uint16_t length1;
        uint8_t p1[2];
        uint32_t word;
        // Follows the length of seat 0's row: four bytes carry the sync pair, one or two do not.
        // The pad needs only two bytes, so the last case publishes 2 and has no sync bytes.
        int sync_valid;
    };
    const Case cases[] = {
        {"both seats", 4, {0x34, 0x02, 1, 2}, 1, 2, {0x21, 0x01}, 0x121234, 1},
        {"0xFFFF buttons keep 12 bits", 4, {0xFF, 0xFF, 0, 0}, 1, 2, {0xFF, 0xFF}, 0xFFFFFF, 1},
        {"a short payload publishes nothing for its seat", 1, {0x55, 0, 0, 0}, 1, 2, {0x01, 0}, 0x001000, 0},
        {"an invalid row publishes nothing", 4, {0x01, 0, 9, 9}, 0, 2, {0x0F, 0}, 0x000001, 1},
        {"no sync bytes under four bytes", 2, {0x02, 0, 0, 0}, 1, 2, {0, 0}, 0x000002, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VNetInputRow rows[2]{};
        // Seat 0 is valid in all the cases. What varies is the length of its payload and whether
        // seat 1's row counts.
        rows[0].valid = 1;
        rows[0].payload_length = c.length0;
        std::memcpy(rows[0].payload, c.p0, 4);
        rows[1].valid = c.valid1;
        rows[1].payload_length = c.length1;
        std::memcpy(rows[1].payload, c.p1, 2);
        snes_netplay_host_publish(5, rows, 2, &g_snes_netplay);
        // The top four bits of each pad must be gone. If they were kept, 0xFFFF from seat 0 would
        // spill into the bits of seat 1.
        EXPECT_EQ(snes_netplay_published_inputs(), c.word);
        EXPECT_EQ(g_snes_netplay.sync_valid, c.sync_valid);
    }
    // A seat count the engine should never give cannot overrun the eight seats.
    VNetInputRow many[8]{};
    // The rows are all invalid, so the word must be 0. The last case left 2 there, so this also
    // shows that a publish replaces the old word and does not add to it.
    snes_netplay_host_publish(6, many, 200, &g_snes_netplay);
    EXPECT_EQ(snes_netplay_published_inputs(), 0u);

    // The local row: the staged pad and the captured sync bytes; the host's bytes reach the hook.
    snes_netplay_stage_local(0xF123);
    VNetInputRow row;
    // A non-zero fill, so the sampler has to clear the unused part of the payload itself. The loop
    // below looks for zeros from byte 4 to 31.
    std::memset(&row, 0xEE, sizeof row);
    snes_netplay_host_sample_local(9, &row, &g_snes_netplay);
    EXPECT_EQ(row.tick, 9u);
    EXPECT_EQ(row.payload_length, 4);
    EXPECT_EQ(row.valid, 1);
    // The staged 0xF123 loses its top four bits, and 0x123 goes out low byte first, as 0x23 and
    // 0x01.
    EXPECT_EQ(row.payload[0] | row.payload[1] << 8, 0x123);
    EXPECT_EQ(row.payload[2], 0xAB);
    EXPECT_EQ(row.payload[3], 0xCD);
    for (int i = 4; i < 32; i++) EXPECT_EQ(row.payload[i], 0) << i;
    VNetInputRow host_row{};
    host_row.valid = 1;
    host_row.payload_length = 4;
    host_row.payload[2] = 0x11;
    host_row.payload[3] = 0x22;
    VNetInputRow pair[2] = {host_row, host_row};
    snes_netplay_host_publish(7, pair, 2, &g_snes_netplay);
    // Counts from zero here, so the 1 below belongs to this one call.
    applies = 0;
    snes_netplay_apply_host_sync();
    EXPECT_EQ(applies, 1);
    EXPECT_EQ(applied[0], 0x11);
    EXPECT_EQ(applied[1], 0x22);
    // The hooks are registered outside the session and would otherwise stay in place for the tests
    // that follow.
    snes_netplay_set_sync_byte_hooks(nullptr, nullptr);
}

// With no session these calls must give answers that let a game run as usual: admitted, not
// waiting, no pad published.
TEST_F(NetplayConfig, WithoutASessionEveryEntryAnswersAsOff) {
    // Starts at 1 so that the entry "barrier keeps running" can see a change. That entry must stay
    // after "barrier", which is the call that is handed this flag.
    int keep_running = 1;
    SnesHostBarrierHooks hooks{};
    hooks.sample_pad = [](void*) -> uint16_t { return 0xFFF; };
    hooks.poll_quit = [](void*, int* code) { *code = 0; };
    const struct {
        const char* what;
        // Answers of different types are compared as 64-bit integers, which hold both the slot's
        // -1 and 0xC0000000 as a positive number. In 32 signed bits the second would turn
        // negative.
        std::function<int64_t()> call;
        int64_t expected;
    } answers[] = {
        {"active", [] { return snes_netplay_active() ? 1 : 0; }, 0},
        {"is host", [] { return snes_netplay_is_host(); }, 0},
        {"local slot", [] { return snes_netplay_local_slot(); }, -1},
        {"slot count", [] { return snes_netplay_slot_count(); }, 2},
        {"input delay", [] { return snes_netplay_input_delay(); }, 2},
        {"transport", [] { return std::string(snes_netplay_transport_name()) == "none" ? 1 : 0; }, 1},
        {"barrier", [&] { return snes_host_barrier_admit(1, &keep_running, &hooks); }, 0},
        {"barrier keeps running", [&] { return keep_running; }, 1},
        {"catch-up budget", [] { return snes_host_catchup_budget(); }, 0},
        {"poll admit", [] { return snes_netplay_poll_admit(); }, 1},
        {"published inputs",
         [] {
             // Staging is tried first, so the 0 shows that a pad staged without a session does not
             // reach the published word.
             snes_netplay_stage_local(0xFFF);
             return snes_netplay_published_inputs();
         },
         0},
        {"active mask", [] { return snes_netplay_active_mask(); }, 0xC0000000},
        {"connect wait", [] { return snes_netplay_connect_timed_out(1); }, 0},
        {"return to lobby", [] { return snes_netplay_return_to_lobby_requested() ? 1 : 0; }, 0},
    };
    // The calls are made here, in the order of the table, not where the table is built.
    for (const auto& a : answers) EXPECT_EQ(a.call(), a.expected) << a.what;
    // These give no answer to compare. They have to return without a session to work on.
    snes_netplay_pump();
    snes_netplay_finish_frame();
    snes_netplay_shutdown();
}

TEST_F(NetplayConfig, TimeoutTextsAndSoftReturn) {
    EXPECT_STREQ(snes_host_connect_timeout_error_code(1), "connect_timeout_ice");
    EXPECT_STREQ(snes_host_connect_timeout_error_code(0), "connect_timeout_lan");
    const std::string online = snes_host_connect_timeout_message(1);
    // The piece searched for runs over the blank line, so it fixes the 30 seconds and the break
    // between the two paragraphs as well as the words.
    EXPECT_NE(online.find("within 30 seconds.\n\nAllow the game through your firewall"), std::string::npos);
    EXPECT_NE(std::string(snes_host_connect_timeout_message(0)).find("a direct connection"),
              std::string::npos);

    // The second argument says whether the match came from the lobby. With 1 the request to return
    // is raised, and it stays up until something takes it.
    snes_netplay_soft_exit_to_lobby("peer_disconnect", 1);
    EXPECT_TRUE(snes_netplay_return_to_lobby_requested());
    SnesHostRelaunch relaunch{};
    // Takes the request: the flag goes down and the relaunch record carries it from here. If the
    // flag stayed up, one soft exit could send the player back twice.
    snes_host_app_begin_soft_return(&relaunch, 1);
    EXPECT_FALSE(snes_netplay_return_to_lobby_requested());
    EXPECT_EQ(relaunch.return_to_lobby, 1);
    snes_netplay_soft_exit_to_lobby("escape", 0);
    EXPECT_FALSE(snes_netplay_return_to_lobby_requested()) << "a match not from the lobby just ends";
}

// Outside the fixture, since it needs neither the environment nor a session. It swaps the global
// game record and puts it back at the end.
TEST(NetplaySessionReset, ReachesTheGamesSoftReset) {
    // Static, because the callback captures nothing. A static also keeps its value when the test
    // is repeated in one process, which is why it is set to 0 again below.
    static int resets = 0;
    static RtlGameInfo info{};
    info.soft_reset = [] { resets++; };
    const RtlGameInfo* before = g_rtl_game_info;
    snes_host_session_reset();  // whatever is registered, or nothing
    resets = 0;
    g_rtl_game_info = &info;
    snes_host_session_reset();
    EXPECT_EQ(resets, 1);
    // A game without a reset callback and, after it, no game at all: both must do nothing, so the
    // count stays at 1.
    info.soft_reset = nullptr;
    snes_host_session_reset();
    g_rtl_game_info = nullptr;
    snes_host_session_reset();
    EXPECT_EQ(resets, 1);
    // Other tests in this program may count on the record that was registered before.
    g_rtl_game_info = before;
}

// Quotes and backslashes get a backslash before them, and control characters are left out. The
// limit counts the characters written without the terminator, so the buffer needs one more byte
// than the limit.
TEST(NetplayDiag, EscapingKeepsJsonWholeWithinItsLimit) {
    struct Case {
        const char* in;
        size_t limit;
        const char* out;
    };
    // An escape pair is written whole or not at all. With a limit of 4, the quote after "abc"
    // would need characters 4 and 5 and is dropped; after "ab" it takes 3 and 4 and fits. Half a
    // pair would leave a lone backslash that swallows the closing quote of the JSON string.
    const Case cases[] = {
        {"ws://lobby:8765/", 78, "ws://lobby:8765/"},
        {"a\"b\\c", 78, "a\\\"b\\\\c"},
        {"tab\there\nnl\x01", 78, "tabherenl"},
        {"abc\"", 4, "abc"},  // the pair would pass the limit
        {"ab\"", 4, "ab\\\""},
        {"", 4, ""},
    };
    for (const Case& c : cases) {
        char out[300];
        snes_netplay_diag_escape(c.in, out, c.limit);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // Eight bytes for a limit of 7 leave just the one for the terminator. Null text must give an
    // empty string and not leave the buffer unwritten.
    char out[8];
    snes_netplay_diag_escape(nullptr, out, 7);
    EXPECT_STREQ(out, "");
}

}  // namespace
