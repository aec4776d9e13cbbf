// Guards the host's port search against real routers in a lab of network namespaces: it must
// fall from UPnP to NAT-PMP to STUN on every refusal or broken answer, ignore answers from
// anyone but the router, renew its mappings, and remove every mapping it made when leaving.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../test_support.h"
#include "../../test_wait.h"
#include "lab_process.h"
#include "netns.h"
#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_host_relay.h"
#include "netplay/vnet/vnet_platform.h"
#include "platform/platform_process.h"

namespace {

const std::string DESCRIPTION_URL = "http://10.77.0.1:5000/rootDesc.xml";

// The engine's clock runs this far ahead of the system's: jumps make deadlines and leases pass
// without waiting for them.
std::atomic<uint64_t> s_ahead_ms{0};

uint64_t ahead_clock_ns(void*) {
    return vnet_os_system_table()->monotonic_ns(nullptr) + s_ahead_ms.load() * 1000000ull;
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const std::string ADD_7777 =
    "AddPortMapping /ctl/IPConn NewRemoteHost= NewExternalPort=7777 NewProtocol=UDP NewInternalPort=7777 "
    "NewInternalClient=10.77.0.2 NewEnabled=1 NewPortMappingDescription=Velmo netplay host "
    "NewLeaseDuration=7200";
const std::string DELETE_7777 =
    "DeletePortMapping /ctl/IPConn NewRemoteHost= NewExternalPort=7777 NewProtocol=UDP";
const std::string NATPMP_MAP = "natpmp map internal=7777 external=7777 lifetime=7200";
const std::string NATPMP_RENEW = "natpmp map internal=7777 external=17777 lifetime=7200";
const std::string NATPMP_DELETE = "natpmp map internal=7777 external=0 lifetime=0";

class RouterLab : public testing::Test {
   protected:
    void SetUp() override {
        if (!vnet_test_private_namespace())
            PELLORY_TEST_NEEDS("the router lab needs a private network namespace (run as root)");
        for (const char* tool : {VNET_TOOL_PYTHON3, VNET_TOOL_IP, VNET_TOOL_UNSHARE})
            if (!vnet_lab_have(tool)) PELLORY_TEST_NEEDS("the router lab needs python3, ip and unshare");
        VNetOsTable t = *vnet_os_system_table();
        t.monotonic_ns = ahead_clock_ns;
        vnet_os_set_table(&t);
    }
    void TearDown() override {
        vnet_host_port_release(&port);
        lab.reset();
        vnet_os_set_table(nullptr);
        s_ahead_ms = 0;
    }

    void start_lab(const char* router, const char* scenario) {
        vnet_host_port_release(&port);
        lab.reset();
        lab = std::make_unique<VNetLabProcess>("router-lab");
        ready = lab->dir + "/ready";
        log = lab->dir + "/log";
        ASSERT_TRUE(
            lab->start({VNET_TOOL_PYTHON3, VNET_LAB_DIR "/router_lab.py", "--router", router, "--scenario",
                        scenario, "--ready", ready, "--log", log, "--work", lab->dir, "--run-ms", "90000"}));
        ASSERT_TRUE(lab->wait_for_file(ready, PELLORY_TEST_PATIENCE_MS)) << vnet_lab_read(lab->output);
    }

    VNetHostPortStatus status() const {
        VNetHostPortStatus s;
        vnet_host_port_status(port, &s);
        return s;
    }

    // Opens the match port and pumps until the search ends. With `skip_discovery` the SSDP
    // wait is jumped over (for routers that never answer it).
    VNetHostPortStatus search(bool skip_discovery = false) {
        EXPECT_EQ(vnet_host_port_open(&port, 0, "10.77.0.1:3478", 1), 0);
        pellory_test_wait_until(
            [&] {
                if (status().done) return true;
                vnet_host_port_pump(port);
                if (skip_discovery && std::string(status().stage_name) == "upnp") s_ahead_ms += 100;
                return false;
            },
            PELLORY_TEST_PATIENCE_MS, 5);
        return status();
    }

    // The requests the router saw that begin with `prefix`.
    std::vector<std::string> seen(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : vnet_lab_lines(log))
            if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
        return found;
    }

    // Waits until the router's last NAT-PMP request is the one that deletes the mapping (the
    // request is a datagram nobody answers, so it is logged after the release returned).
    bool natpmp_deleted() const {
        return pellory_test_wait_until([&] {
            const std::vector<std::string> requests = seen("natpmp map");
            return !requests.empty() && requests.back() == NATPMP_DELETE;
        });
    }

    // Pumps (jumped past half the lease) until the router has seen `count` requests beginning
    // with `prefix`.
    bool renewed(const std::string& prefix, size_t count) {
        s_ahead_ms += 3600 * 1000 + 1;
        return pellory_test_wait_until(
            [&] {
                if (seen(prefix).size() >= count) return true;
                vnet_host_port_pump(port);
                return false;
            },
            PELLORY_TEST_PATIENCE_MS, 5);
    }

    std::unique_ptr<VNetLabProcess> lab;
    std::string ready, log;
    VNetHostPort* port = nullptr;
};

TEST_F(RouterLab, UpnpMapsRenewsAndRemovesTheMapping) {
    start_lab("fake", "upnp");
    const VNetHostPortStatus s = search();
    EXPECT_STREQ(s.method, "upnp");
    EXPECT_STREQ(s.endpoint, "100.128.77.1:7777");
    EXPECT_STREQ(s.message, "Your router forwards UDP port 7777 (UPnP).");
    // The IP connection is chosen over the PPP one listed before it; its relative control URL
    // is resolved against the description's.
    EXPECT_EQ(seen("GET "), std::vector<std::string>{"GET /rootDesc.xml"});
    EXPECT_EQ(seen("AddPortMapping"), std::vector<std::string>{ADD_7777});
    EXPECT_EQ(seen("GetExternalIPAddress"), std::vector<std::string>{"GetExternalIPAddress /ctl/IPConn"});

    EXPECT_TRUE(renewed("AddPortMapping", 2));
    EXPECT_EQ(seen("AddPortMapping").back(), ADD_7777);

    const auto t0 = std::chrono::steady_clock::now();
    vnet_host_port_unmap_release(&port);
    EXPECT_EQ(port, nullptr);
    // Bounded by its own short wait for the router's answer, not held up by it.
    EXPECT_LE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(PELLORY_TEST_PATIENCE_MS));
    EXPECT_EQ(seen("DeletePortMapping"), std::vector<std::string>{DELETE_7777});
    EXPECT_TRUE(seen("natpmp").empty());
}

TEST_F(RouterLab, RefusedUpnpMappingFallsToNatPmpWhichIsRenewedAndRemoved) {
    start_lab("fake", "add-500");
    const VNetHostPortStatus s = search();
    EXPECT_STREQ(s.method, "nat-pmp");
    EXPECT_STREQ(s.endpoint, "100.128.77.1:17777");
    EXPECT_STREQ(s.message, "Your router forwards UDP port 17777 (NAT-PMP).");
    EXPECT_EQ(seen("natpmp map"), std::vector<std::string>{NATPMP_MAP});

    EXPECT_TRUE(renewed("natpmp map", 2));
    EXPECT_EQ(seen("natpmp map").back(), NATPMP_RENEW);

    vnet_host_port_unmap_release(&port);
    EXPECT_TRUE(natpmp_deleted()) << vnet_lab_read(log);
    EXPECT_TRUE(seen("DeletePortMapping").empty());  // the refused mapping was never recorded
}

TEST_F(RouterLab, UpnpWithoutAnAddressFallsToNatPmpAndLeavingRemovesBothMappings) {
    start_lab("fake", "zero-address");
    const VNetHostPortStatus s = search();
    EXPECT_STREQ(s.method, "nat-pmp");
    EXPECT_STREQ(s.endpoint, "100.128.77.1:17777");
    EXPECT_EQ(seen("AddPortMapping"), std::vector<std::string>{ADD_7777});

    vnet_host_port_unmap_release(&port);
    EXPECT_TRUE(natpmp_deleted()) << vnet_lab_read(log);
    EXPECT_EQ(seen("DeletePortMapping"), std::vector<std::string>{DELETE_7777});
}

TEST_F(RouterLab, SsdpAnswersPointingElsewhereOrEmptyAreSurvived) {
    // A LOCATION naming another machine, one of spaces, none, a huge header, then the router's
    // own in mixed case.
    start_lab("fake", "hostile-ssdp");
    const VNetHostPortStatus s = search();
    EXPECT_STREQ(s.method, "upnp");
    EXPECT_STREQ(s.endpoint, "100.128.77.1:7777");
    EXPECT_EQ(seen("GET "), std::vector<std::string>{"GET /rootDesc.xml"});
}

TEST_F(RouterLab, NatPmpAnswersFromAnotherPortAreIgnored) {
    start_lab("fake", "natpmp-forged");
    const VNetHostPortStatus s = search(true);
    EXPECT_STREQ(s.method, "nat-pmp");
    EXPECT_STREQ(s.endpoint, "100.128.77.1:17777");
}

TEST_F(RouterLab, FallsToStunWhenNatPmpRefusesOrNoRouterAnswers) {
    for (const char* scenario : {"natpmp-refused", "no-router"}) {
        start_lab("fake", scenario);
        const VNetHostPortStatus s = search(true);
        EXPECT_STREQ(s.method, "stun") << scenario;
        EXPECT_STREQ(s.endpoint, "10.77.0.2:7777") << scenario;
        EXPECT_STREQ(
            s.message,
            "No UPnP or NAT-PMP router answered. Players reach you only if UDP port 7777 is forwarded to "
            "this machine; otherwise the lobby server relays the match.")
            << scenario;
        EXPECT_FALSE(seen("stun ").empty()) << scenario;
        vnet_host_port_unmap_release(&port);  // nothing was mapped
        sleep_ms(100);
        EXPECT_TRUE(seen("DeletePortMapping").empty()) << scenario;
        EXPECT_EQ(seen("natpmp map").size(), std::string(scenario) == "natpmp-refused" ? 1u : 0u) << scenario;
    }
}

TEST_F(RouterLab, BrokenDeviceDescriptionsFallToNatPmpOrAreTakenAsTheyStand) {
    struct Case {
        const char* scenario;
        const char* method;
    } cases[] = {
        {"desc-no-status", "nat-pmp"},  // no HTTP status line
        {"desc-huge", "nat-pmp"},       // over 64 KiB: the services are past what is kept
        {"desc-no-wan", "nat-pmp"},     // no WAN connection service
        {"desc-lying-length", "upnp"},  // closes short of its Content-Length: taken as it stands
        {"desc-drip", "upnp"},          // still dripping at the deadline: taken as it stands
    };
    for (const Case& c : cases) {
        start_lab("fake", c.scenario);
        const VNetHostPortStatus s = search();
        EXPECT_STREQ(s.method, c.method) << c.scenario;
        EXPECT_EQ(seen("GET "), std::vector<std::string>{"GET /rootDesc.xml"}) << c.scenario;
        EXPECT_EQ(seen("AddPortMapping").size(), std::string(c.method) == "upnp" ? 1u : 0u) << c.scenario;
    }
}

// The lobby's relay over the search: the endpoint the router gave is advertised once; turning
// guest lets go of the port but not of the mapping, which only leaving removes.
TEST_F(RouterLab, RelayAdvertisesTheMappedEndpointAndOnlyLeavingRemovesTheMapping) {
    start_lab("fake", "upnp");
    std::vector<std::string> sent;
    VNetHostRelayConfig c{};
    c.enabled = 1;
    c.is_host = 1;
    c.stun_server = "10.77.0.1:3478";
    c.send = [](const char* text, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(text);
        return 0;
    };
    c.user = &sent;
    VNetHostRelay* relay = vnet_host_relay_create();
    auto pump_until_sent = [&](size_t count) {
        pellory_test_wait_until(
            [&] {
                if (sent.size() >= count) return true;
                vnet_host_relay_update(relay, &c);
                return false;
            },
            PELLORY_TEST_PATIENCE_MS, 5);
    };
    const std::string advert = R"({"op":"set_host_endpoint","host_endpoint":"100.128.77.1:7777"})";
    pump_until_sent(1);
    for (int i = 0; i < 20; i++) vnet_host_relay_update(relay, &c);
    EXPECT_EQ(sent, std::vector<std::string>{advert});
    VNetHostRelayStatus st;
    vnet_host_relay_status(relay, &st);
    EXPECT_STREQ(st.advertised, "100.128.77.1:7777");
    EXPECT_STREQ(st.port.method, "upnp");

    c.is_host = 0;
    vnet_host_relay_update(relay, &c);
    vnet_host_relay_status(relay, &st);
    EXPECT_EQ(st.mode, VNET_HOST_RELAY_GUEST);
    EXPECT_STREQ(st.advertised, "");
    EXPECT_EQ(vnet_udp_port_available(7777), 1) << "the port is free";
    sleep_ms(200);
    EXPECT_TRUE(seen("DeletePortMapping").empty());

    c.is_host = 1;
    pump_until_sent(2);
    EXPECT_EQ(sent, (std::vector<std::string>{advert, advert}));
    vnet_host_relay_leave(relay);
    EXPECT_EQ(seen("DeletePortMapping"), std::vector<std::string>{DELETE_7777});
    vnet_host_relay_status(relay, &st);
    EXPECT_EQ(st.mode, VNET_HOST_RELAY_OFF);
    vnet_host_relay_destroy(&relay);
    EXPECT_EQ(seen("DeletePortMapping").size(), 1u) << "nothing is left to remove";
}

// Debian's miniupnpd as the router; upnpc and natpmpc confirm what it holds.
class MiniupnpdLab : public RouterLab {
   protected:
    void SetUp() override {
        RouterLab::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* tool : {VNET_TOOL_MINIUPNPD, VNET_TOOL_NFT, VNET_TOOL_UPNPC, VNET_TOOL_NATPMPC})
            if (!vnet_lab_have(tool))
                PELLORY_TEST_NEEDS("the miniupnpd lab needs miniupnpd, nft, upnpc and natpmpc");
    }
    std::string run(const std::vector<std::string>& argv) {
        const std::string out = lab->dir + "/tool.txt";
        platform_run_process(argv, out);
        return vnet_lab_read(out);
    }
    std::string mappings() { return run({VNET_TOOL_UPNPC, "-u", DESCRIPTION_URL, "-l"}); }
};

TEST_F(MiniupnpdLab, UpnpMappingIsMadeAndRemoved) {
    start_lab("miniupnpd", "upnp");
    const VNetHostPortStatus s = search();
    EXPECT_STREQ(s.method, "upnp") << vnet_lab_read(lab->dir + "/miniupnpd.log");
    EXPECT_STREQ(s.endpoint, "100.128.77.1:7777");
    EXPECT_NE(mappings().find("UDP  7777->10.77.0.2:7777  'Velmo netplay host'"), std::string::npos)
        << mappings();
    EXPECT_NE(run({VNET_TOOL_NATPMPC, "-g", "10.77.0.1"}).find("Public IP address : 100.128.77.1"),
              std::string::npos);

    vnet_host_port_unmap_release(&port);
    EXPECT_EQ(mappings().find("7777->"), std::string::npos) << mappings();
}

TEST_F(MiniupnpdLab, NatPmpMappingIsMadeAndRemovedWhenSsdpIsBlocked) {
    start_lab("miniupnpd", "no-ssdp");
    const VNetHostPortStatus s = search(true);
    EXPECT_STREQ(s.method, "nat-pmp") << vnet_lab_read(lab->dir + "/miniupnpd.log");
    EXPECT_STREQ(s.endpoint, "100.128.77.1:7777");
    EXPECT_NE(mappings().find("UDP  7777->10.77.0.2:7777"), std::string::npos) << mappings();

    vnet_host_port_unmap_release(&port);
    // miniupnpd takes the NAT-PMP request in its own time; upnpc lists what it holds.
    EXPECT_TRUE(pellory_test_wait_until([&] { return mappings().find("7777->") == std::string::npos; },
                                        PELLORY_TEST_PATIENCE_MS, 100))
        << mappings();
}

}  // namespace
