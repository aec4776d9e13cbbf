// Guards the host's reachability search against misreading router and STUN answers (SSDP
// headers, device descriptions, SOAP, NAT-PMP, route tables, HTTP responses), answering probes
// it should not (wrong shape, too long, too often), and a search that ends without a message.
#include "netplay/vnet/vnet_host_relay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_stun.h"
#include "platform/platform_env.h"
#include "vnet_memnet.h"

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001u;

// Checks how the router's address is taken from a discovery response. The header name matches in
// any case but must start its line and be followed directly by the colon, so X-LOCATION, LOCATIONS
// and "LOCATION :" do not count. Blanks around the value are trimmed, a bare line feed also ends a
// line, and a blank value makes the search go on to the next LOCATION.
TEST(HostRelayHelpers, SsdpLocation) {
    const std::string huge(3000, 'a');
    struct Case {
        std::string response;
        int expected;
        // Null means the text is not compared in the loop. It is used for the over-long value,
        // whose cut length is checked separately below.
        const char* location;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nLOCATION: "
         "http://10.0.0.1:5000/rootDesc.xml\r\nST: "
         "x\r\n\r\n",
         1, "http://10.0.0.1:5000/rootDesc.xml"},
        {"HTTP/1.1 200 OK\r\nlOcAtIoN:\t http://10.0.0.1/d.xml \t\r\n\r\n", 1, "http://10.0.0.1/d.xml"},
        {"HTTP/1.1 200 OK\nLocation:http://10.0.0.1/last-line-without-end", 1,
         "http://10.0.0.1/last-line-without-end"},
        {"HTTP/1.1 200 OK\r\nLOCATION:    \r\nLOCATION: http://second/\r\n\r\n", 1, "http://second/"},
        {"HTTP/1.1 200 OK\r\nLOCATION:  \t \r\n\r\n", 0, ""},  // only spaces
        {"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n", 0, ""},
        {"HTTP/1.1 200 OK\r\nX-LOCATION: http://no/\r\n\r\n", 0, ""},
        {"HTTP/1.1 200 OK\r\nLOCATIONS: http://no/\r\n\r\n", 0, ""},
        {"HTTP/1.1 200 OK\r\nLOCATION : http://no/\r\n\r\n", 0, ""},
        {"LOCATION: http://" + huge + "\r\n", 1, nullptr},  // cut to the buffer
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(vnet_hr_ssdp_location(c.response.c_str(), out, sizeof out), c.expected) << c.response;
        if (c.location) {
            EXPECT_STREQ(out, c.location) << c.response;
        }
    }
    char out[64];
    EXPECT_EQ(vnet_hr_ssdp_location(("LOCATION: http://" + huge).c_str(), out, sizeof out), 1);
    // An over-long location is cut to 63 characters plus the terminator and still counts as found,
    // whereas vnet_hr_absolute_url refuses a result that does not fit.
    EXPECT_EQ(std::strlen(out), sizeof out - 1);
    EXPECT_EQ(vnet_hr_ssdp_location(nullptr, out, sizeof out), 0);
}

// Checks the lookup of an element's text by name. A namespace prefix in front of the name is
// allowed, but attributes are not, and the name must match whole. A stray closing tag before the
// element is passed over. An empty element is found with empty text, so the return value is what
// tells it from a missing one.
TEST(HostRelayHelpers, XmlText) {
    struct Case {
        const char* xml;
        const char* name;
        int expected;
        const char* text;
    } cases[] = {
        {"<root><URLBase>http://b/</URLBase></root>", "URLBase", 1, "http://b/"},
        {"<u:R><NewExternalIPAddress>1.2.3.4</NewExternalIPAddress></u:R>", "NewExternalIPAddress", 1,
         "1.2.3.4"},
        {"<m:NewExternalIPAddress>5.6.7.8</m:NewExternalIPAddress>", "NewExternalIPAddress", 1, "5.6.7.8"},
        {"<a></NewExternalIPAddress><NewExternalIPAddress>9.9.9.9</NewExternalIPAddress>",
         "NewExternalIPAddress", 1, "9.9.9.9"},
        {"</m:Name>x<m:Name>y</m:Name>", "Name", 1, "y"},
        {"<Name></Name>", "Name", 1, ""},
        {"<Name attr=\"1\">x</Name>", "Name", 0, ""},
        {"<OtherName>z</OtherName>", "Name", 0, ""},
        {"<x y:Name>z</x>", "Name", 0, ""},  // a space in front of the prefix: not a tag name
        {"<Name>never closed", "Name", 0, ""},
        {"Name>at the very start</Name>", "Name", 0, ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that a failed lookup empties the buffer instead of leaving old
        // text in it.
        char out[32] = "junk";
        EXPECT_EQ(vnet_hr_xml_text(c.xml, c.name, out, sizeof out), c.expected) << c.xml;
        EXPECT_STREQ(out, c.text) << c.xml;
    }
    char small[4];
    // Text longer than the buffer is cut and still reported as found: four bytes hold "abc" and
    // the terminator.
    EXPECT_EQ(vnet_hr_xml_text("<a>abcdef</a>", "a", small, sizeof small), 1);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(vnet_hr_xml_text("<a>x</a>", nullptr, small, sizeof small), 0);
}

// Checks how a control URL is joined to the address of the description. An absolute URL passes
// unchanged, a leading slash keeps only the scheme, host and port of the base, and any other path
// replaces what follows the base's last slash: "ctl/IPConn" against /dev/rootDesc.xml gives
// /dev/ctl/IPConn. A base with no path gets a slash added, and with an empty or null base the URL
// is returned as it is.
TEST(HostRelayHelpers, AbsoluteUrl) {
    const std::string long_path(600, 'p');
    struct Case {
        std::string url;
        const char* base;
        int expected;
        const char* result;
    } cases[] = {
        {"http://10.0.0.2/ctl", "http://10.0.0.1/", 1, "http://10.0.0.2/ctl"},
        {"/ctl/IPConn", "http://10.0.0.1:5000/rootDesc.xml", 1, "http://10.0.0.1:5000/ctl/IPConn"},
        {"ctl/IPConn", "http://10.0.0.1:5000/dev/rootDesc.xml", 1, "http://10.0.0.1:5000/dev/ctl/IPConn"},
        {"ctl", "http://10.0.0.1:5000", 1, "http://10.0.0.1:5000/ctl"},
        {"ctl", "", 1, "ctl"},
        {"ctl", nullptr, 1, "ctl"},
        {"/" + long_path, "http://10.0.0.1/", 0, ""},  // does not fit: refused, not cut
    };
    for (const Case& c : cases) {
        // The 601-character path in the last case exceeds this buffer, and the old content must be
        // gone after the refusal.
        char out[512] = "junk";
        EXPECT_EQ(vnet_hr_absolute_url(c.url.c_str(), c.base, out, sizeof out), c.expected) << c.url;
        EXPECT_STREQ(out, c.result) << c.url;
    }
}

// Builds one service entry of a device description. The values go in unescaped, and an empty
// control URL still gives a controlURL element, which is how the case of a present but empty URL
// is made.
std::string service(const char* type, const char* control) {
    return std::string("<service><serviceType>") + type +
           "</serviceType><serviceId>x</serviceId><controlURL>" + control +
           "</controlURL><eventSubURL>/ev</eventSubURL></service>";
}

// Checks which service is chosen when a router offers several. WANIPConnection:2 beats version 1,
// and version 1 beats WANPPPConnection, wherever they stand in the document. The chosen control
// URL is then made absolute against a non-empty URLBase, or else against the address the
// description came from.
TEST(HostRelayHelpers, IgdControlUrlPicksThePreferredWanService) {
    const char* ip1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
    const char* ip2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
    const char* ppp = "urn:schemas-upnp-org:service:WANPPPConnection:1";
    const char* other = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1";
    // The path part matters: the relative "v2ctl" must land beside root.xml, as /desc/v2ctl, while
    // "/ip" starts again from the host.
    const std::string base = "http://10.0.0.1:5000/desc/root.xml";
    struct Case {
        const char* name;
        std::string description;
        int expected;
        const char* control;
        const char* type;
    } cases[] = {
        {"ppp before ip",
         "<root><serviceList>" + service(ppp, "/ppp") + service(ip1, "/ip") + "</serviceList></root>", 1,
         "http://10.0.0.1:5000/ip", ip1},
        {"v2 preferred", service(ip1, "/v1") + service(ip2, "v2ctl"), 1, "http://10.0.0.1:5000/desc/v2ctl",
         ip2},
        {"URLBase wins", "<URLBase>http://10.0.0.9:80/</URLBase>" + service(ip1, "ctl"), 1,
         "http://10.0.0.9:80/ctl", ip1},
        {"empty URLBase ignored", "<URLBase></URLBase>" + service(ip1, "/c"), 1, "http://10.0.0.1:5000/c",
         ip1},
        {"absolute control URL", service(ip1, "http://10.0.0.1:6000/c"), 1, "http://10.0.0.1:6000/c", ip1},
        {"empty control URL skipped", service(ip1, "") + service(ppp, "/ppp"), 1, "http://10.0.0.1:5000/ppp",
         ppp},
        {"no WAN service", service(other, "/common"), 0, "", ""},
        {"over-long control URL", service(ip1, ("/" + std::string(700, 'x')).c_str()), 0, "", ""},
        {"unclosed service",
         "<service><serviceType>" + std::string(ip1) + "</serviceType><controlURL>/c</controlURL>", 0, "",
         ""},
    };
    for (const Case& c : cases) {
        // Both buffers start uninitialized, so the failing cases also check that the function
        // empties them. The 701-character control URL cannot fit in 512 bytes and yields neither a
        // URL nor a type.
        char control[512], type[96];
        EXPECT_EQ(vnet_hr_igd_control_url(c.description.c_str(), base.c_str(), control, sizeof control, type,
                                          sizeof type),
                  c.expected)
            << c.name;
        EXPECT_STREQ(control, c.control) << c.name;
        EXPECT_STREQ(type, c.type) << c.name;
    }
}

TEST(HostRelayHelpers, SoapBody) {
    // Arguments appear in the body in the order given here, and an empty value still produces its
    // element.
    const VNetHrSoapArg args[] = {{"NewRemoteHost", ""}, {"NewExternalPort", "7777"}, {"NewProtocol", "UDP"}};
    char out[1024];
    ASSERT_EQ(vnet_hr_soap_body("urn:schemas-upnp-org:service:WANIPConnection:1", "DeletePortMapping", args,
                                3, out, sizeof out),
              1);
    EXPECT_STREQ(
        out,
        "<?xml version=\"1.0\"?>\r\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
        "<u:DeletePortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
        "<NewRemoteHost></NewRemoteHost><NewExternalPort>7777</NewExternalPort><NewProtocol>UDP</NewProtocol>"
        "</u:DeletePortMapping></s:Body></s:Envelope>\r\n");
    // strlen leaves out the terminator, so full + 1 bytes is the smallest buffer that works and
    // full is one too small.
    const size_t full = std::strlen(out);
    // Exactly enough room fits; one byte less does not, and leaves nothing half-written.
    EXPECT_EQ(vnet_hr_soap_body("urn:schemas-upnp-org:service:WANIPConnection:1", "DeletePortMapping", args,
                                3, out, static_cast<int>(full + 1)),
              1);
    EXPECT_EQ(vnet_hr_soap_body("urn:schemas-upnp-org:service:WANIPConnection:1", "DeletePortMapping", args,
                                3, out, static_cast<int>(full)),
              0);
    EXPECT_STREQ(out, "");
    // With no arguments the action element is still written, with nothing between its tags.
    ASSERT_EQ(vnet_hr_soap_body("st", "GetExternalIPAddress", nullptr, 0, out, sizeof out), 1);
    EXPECT_NE(std::strstr(out, "<u:GetExternalIPAddress xmlns:u=\"st\"></u:GetExternalIPAddress>"), nullptr);
}

TEST(HostRelayHelpers, NatPmpMessages) {
    uint8_t request[12];
    // Numbers go out highest byte first: 7777 is 1E 61, 7778 is 1E 62, and the lifetime of 7200 s
    // fills four bytes as 00 00 1C 20. The second byte, 1, asks for a UDP mapping.
    ASSERT_EQ(vnet_hr_natpmp_mapping_request(request, 7777, 7778, 7200), 1);
    EXPECT_EQ(std::vector<uint8_t>(request, request + 12),
              (std::vector<uint8_t>{0, 1, 0, 0, 0x1E, 0x61, 0x1E, 0x62, 0, 0, 0x1C, 0x20}));
    // External port 0 with lifetime 0 is the form NAT-PMP uses to delete a mapping.
    ASSERT_EQ(vnet_hr_natpmp_mapping_request(request, 7777, 0, 0), 1);
    EXPECT_EQ(std::vector<uint8_t>(request, request + 12),
              (std::vector<uint8_t>{0, 1, 0, 0, 0x1E, 0x61, 0, 0, 0, 0, 0, 0}));

    // Mapping response: version, opcode 129, result, epoch, internal port, mapped port, lifetime.
    const std::vector<uint8_t> good = {0, 129, 0, 0, 0, 0, 0, 9, 0x1E, 0x61, 0x1F, 0x40, 0, 0, 0x1C, 0x20};
    struct MapCase {
        const char* name;
        std::vector<uint8_t> data;
        int expected;
        uint16_t port;
        // The result separates a router's refusal from an unusable message: a refusal gives the
        // router's own code, here 3, while a wrong opcode or version gives -1. A short message and
        // a mapped port of 0 give 0 although parsing fails, so the result means success only
        // together with a return value of 1.
        int result;
    } maps[] = {
        {"accepted", good, 1, 8000, 0},
        {"short", std::vector<uint8_t>(good.begin(), good.end() - 1), 0, 0, 0},
        {"refused", {0, 129, 0, 3, 0, 0, 0, 9, 0x1E, 0x61, 0x1F, 0x40, 0, 0, 0x1C, 0x20}, 0, 0, 3},
        {"port 0", {0, 129, 0, 0, 0, 0, 0, 9, 0x1E, 0x61, 0, 0, 0, 0, 0x1C, 0x20}, 0, 0, 0},
        {"address opcode", {0, 128, 0, 0, 0, 0, 0, 9, 0x1E, 0x61, 0x1F, 0x40, 0, 0, 0x1C, 0x20}, 0, 0, -1},
        {"version 1", {1, 129, 0, 0, 0, 0, 0, 9, 0x1E, 0x61, 0x1F, 0x40, 0, 0, 0x1C, 0x20}, 0, 0, -1},
    };
    for (const MapCase& c : maps) {
        uint16_t port = 0;
        // 99 is a value no case expects, so it shows whether the parser wrote the result, on
        // failure too.
        int result = 99;
        EXPECT_EQ(
            vnet_hr_natpmp_parse_mapping(c.data.data(), static_cast<int>(c.data.size()), &port, &result),
            c.expected)
            << c.name;
        EXPECT_EQ(port, c.port) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }

    // The external address is the last four bytes, already in the order in which they are printed.
    const std::vector<uint8_t> address = {0, 128, 0, 0, 0, 0, 0, 9, 203, 0, 113, 77};
    struct AddrCase {
        const char* name;
        std::vector<uint8_t> data;
        int capacity;
        int expected;
        const char* text;
    } addrs[] = {
        {"accepted", address, 16, 1, "203.0.113.77"},
        {"short", std::vector<uint8_t>(address.begin(), address.end() - 1), 16, 0, ""},
        {"refused", {0, 128, 0, 2, 0, 0, 0, 9, 203, 0, 113, 77}, 16, 0, ""},
        {"mapping opcode", {0, 129, 0, 0, 0, 0, 0, 9, 203, 0, 113, 77}, 16, 0, ""},
        {"does not fit", address, 8, 0, ""},
    };
    for (const AddrCase& c : addrs) {
        char text[16] = "junk";
        EXPECT_EQ(
            vnet_hr_natpmp_parse_address(c.data.data(), static_cast<int>(c.data.size()), text, c.capacity),
            c.expected)
            << c.name;
        EXPECT_STREQ(text, c.text) << c.name;
    }
}

// Checks reading the gateway from a Linux route table. The addresses are hexadecimal with the
// bytes reversed: 0101A8C0 read from the end is C0 A8 01 01, or 192.168.1.1. A usable line has
// destination 00000000 and a gateway other than zero, and the first line is skipped whatever it
// holds. Columns may be separated by tabs or spaces, and those after the flags may be missing.
TEST(HostRelayHelpers, GatewayFromRoute) {
    // The doubled tab and the padded "Gateway " give the header uneven columns, unlike the route
    // lines.
    const char* header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        const char* name;
        std::string table;
        int expected;
        const char* gateway;
    } cases[] = {
        {"typical",
         std::string(header) + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n" +
             "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         1, "192.168.1.1"},
        {"first default without a next hop is skipped",
         std::string(header) + "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n" +
             "wlan0\t00000000\tFE01000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         1, "10.0.1.254"},
        {"no default route",
         std::string(header) + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", 0, ""},
        {"header only", header, 0, ""},
        {"the header line is never a route", "x 00000000 0101A8C0\n", 0, ""},
        {"not hexadecimal", std::string(header) + "eth0\t00000000\tZZ01A8C0\t0003\n", 0, ""},
        {"spaces and CRLF", std::string(header) + "eth0 00000000 0A01A8C0 0003\r\n", 1, "192.168.1.10"},
    };
    for (const Case& c : cases) {
        char out[48] = "junk";
        EXPECT_EQ(vnet_hr_gateway_from_route(c.table.c_str(), out, sizeof out), c.expected) << c.name;
        EXPECT_STREQ(out, c.gateway) << c.name;
    }
}

// Checks the split of an HTTP response into status and body. It needs a numeric status and the
// blank line that ends the headers, with either CRLF or bare line feeds. An error status such as
// 500 still splits successfully, so judging the status is left to the caller.
TEST(HostRelayHelpers, HttpSplit) {
    struct Case {
        std::string response;
        int expected;
        int status;
        const char* body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", 1, 200, "body"},
        {"HTTP/1.1 500 Internal Server Error\r\n\r\n", 1, 500, ""},
        {"HTTP/1.0 404 Not Found\n\nx", 1, 404, "x"},
        {"<html>no status line</html>\r\n\r\n", 0, 0, nullptr},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", 0, 0, nullptr},  // headers not finished
        {"HTTP/1.1 abc\r\n\r\n", 0, 0, nullptr},
        {"HTTP/1.1\r\n\r\n", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        int status = 0, length = -1;
        const char* body = nullptr;
        EXPECT_EQ(vnet_hr_http_split(c.response.c_str(), static_cast<int>(c.response.size()), &status, &body,
                                     &length),
                  c.expected)
            << c.response;
        // After a failure the body pointer may still be null, and building a string from it would
        // be undefined.
        if (c.expected != 1) continue;
        EXPECT_EQ(status, c.status);
        // The body comes back as a pointer and a length, so the string is built from both and not
        // by looking for a terminator.
        EXPECT_EQ(std::string(body, static_cast<size_t>(length)), c.body);
    }
}

// The search on the in-memory network: the routers are kept out, so it runs on STUN alone and
// the probes, all on the virtual clock.
class HostPortMem : public testing::Test {
   protected:
    void SetUp() override {
        net = vnet_memnet_create(11);
        vnet_memnet_install(net);
        stun = bound(3478);
        guest = bound(40000);
    }
    // The port and the sockets are closed before their network is destroyed. A test may already
    // have released the port, and the settings are cleared because later tests in the process
    // would see them.
    void TearDown() override {
        vnet_host_port_release(&port);
        vnet_os_socket_destroy(&stun);
        vnet_os_socket_destroy(&guest);
        vnet_memnet_destroy(net);
        platform_env_set(VNET_HOST_RELAY_NO_ROUTER_ENV, nullptr);
        platform_env_set(VNET_HOST_RELAY_ENDPOINT_ENV, nullptr);
    }
    // Nonblocking, so that received() ends on an empty queue.
    uint64_t bound(uint16_t at) {
        uint64_t s = vnet_os_socket_create_dgram();
        const VNetSockAddr a = vnet_sockaddr_ipv4(LOOPBACK, at);
        EXPECT_EQ(vnet_os_bind(s, &a), 0);
        vnet_os_set_nonblocking(s);
        return s;
    }
    VNetHostPortStatus status() const {
        VNetHostPortStatus s;
        vnet_host_port_status(port, &s);
        return s;
    }
    // Drains the socket. `from` is overwritten per datagram and so keeps the sender of the last
    // one.
    std::vector<std::string> received(uint64_t s, VNetSockAddr* from = nullptr) {
        std::vector<std::string> all;
        char buffer[1500];
        int n;
        while ((n = vnet_os_recvfrom(s, buffer, sizeof buffer, from, nullptr)) >= 0)
            all.emplace_back(buffer, static_cast<size_t>(n));
        return all;
    }
    void send(uint64_t s, const std::string& bytes, uint16_t to) {
        const VNetSockAddr a = vnet_sockaddr_ipv4(LOOPBACK, to);
        vnet_os_sendto(s, bytes.data(), static_cast<int>(bytes.size()), &a);
    }
    VNetMemNet* net = nullptr;
    VNetHostPort* port = nullptr;
    uint64_t stun = VNET_OS_INVALID_SOCKET;
    uint64_t guest = VNET_OS_INVALID_SOCKET;
};

TEST_F(HostPortMem, TakesTheFirstFreePortOfTheRangeOrExactlyTheOneAsked) {
    uint64_t other = vnet_os_socket_create_dgram();
    // Bound to address 0, the wildcard, which is enough to make the host port treat 7777 as taken.
    const VNetSockAddr taken = vnet_sockaddr_ipv4(0, 7777);
    ASSERT_EQ(vnet_os_bind(other, &taken), 0);

    // Port 0 asks for any free port of the range, which starts at 7777. With that one held, the
    // next is taken.
    ASSERT_EQ(vnet_host_port_open(&port, 0, "127.0.0.1:3478", 0), 0);
    EXPECT_EQ(status().port, 7778);
    EXPECT_STREQ(status().message, "Opening UDP port 7778...");
    EXPECT_EQ(status().done, 0);

    VNetHostPort* second = nullptr;
    // A port asked for by number is not replaced by a neighbour: a busy one gives -2 and leaves
    // the handle null. A missing place for the handle gives -1 instead.
    EXPECT_EQ(vnet_host_port_open(&second, 7777, "127.0.0.1:3478", 0), -2);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(vnet_host_port_open(nullptr, 0, nullptr, 0), -1);
    ASSERT_EQ(vnet_host_port_open(&second, 7900, "127.0.0.1:3478", 0), 0);
    // Opening a second host port must leave the first one as it was.
    EXPECT_EQ(status().port, 7778);
    VNetHostPortStatus s;
    vnet_host_port_status(second, &s);
    EXPECT_EQ(s.port, 7900);
    vnet_host_port_unmap_release(&second);  // nothing mapped: only closes
    EXPECT_EQ(second, nullptr);

    // Every port of the range taken: no port.
    std::vector<uint64_t> blockers;
    // 7777 is held by `other` and 7778 by the fixture's port, so filling up from 7779 leaves no
    // port of the range free.
    for (uint16_t p = 7779; p <= VNET_HOST_PORT_LAST; p++) {
        blockers.push_back(vnet_os_socket_create_dgram());
        const VNetSockAddr a = vnet_sockaddr_ipv4(0, p);
        ASSERT_EQ(vnet_os_bind(blockers.back(), &a), 0);
    }
    EXPECT_EQ(vnet_host_port_open(&second, 0, nullptr, 0), -2);
    // By reference, because destroying a socket takes the address of its handle.
    for (uint64_t& b : blockers) vnet_os_socket_destroy(&b);
    vnet_os_socket_destroy(&other);

    // With a null port the status is still written, with port 0 and not done, over what `s` held
    // from the second port.
    vnet_host_port_status(nullptr, &s);
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(s.done, 0);
    vnet_host_port_pump(nullptr);
    vnet_host_port_release(nullptr);
}

TEST_F(HostPortMem, AnswersWellFormedProbesToTheirSender) {
    ASSERT_EQ(vnet_host_port_open(&port, 7777, "127.0.0.1:3478", 0), 0);
    const std::string prefix = VNET_HOST_PROBE_PREFIX;
    struct Case {
        // The limit applies to the answer, not the probe. "VELMO_HOSTPROBE1_ACK " is 21
        // characters, so 234 more make exactly 255, and 235 would make 256. The last two cases
        // show that the version digit and the letter case must match too.
        std::string probe;
        bool answered;
    } cases[] = {
        {prefix + "12345", true},
        {prefix, false},                          // the prefix alone
        {prefix + std::string(234, '7'), true},   // the answer is exactly 255 bytes
        {prefix + std::string(235, '7'), false},  // the answer would pass 255 bytes
        {"VELMO_HOSTPROBE2 1", false},
        {"velmo_hostprobe1 1", false},
    };
    // Running total, compared after each case, so a rejected probe that was counted anyway would
    // show up at once.
    uint32_t answered = 0;
    for (const Case& c : cases) {
        send(guest, c.probe, 7777);
        // A single pump reads the probe and sends its answer. The clock stands still throughout,
        // and the six probes stay below the limit of twenty per second.
        vnet_host_port_pump(port);
        VNetSockAddr from{};
        const auto got = received(guest, &from);
        if (c.answered) {
            answered++;
            ASSERT_EQ(got.size(), 1u) << c.probe;
            EXPECT_EQ(got[0], "VELMO_HOSTPROBE1_ACK " + c.probe.substr(prefix.size()));
            // The answer has to leave from the match port itself, since that is the address the
            // guest probed.
            EXPECT_EQ(vnet_sockaddr_port(&from), 7777);
        } else {
            EXPECT_TRUE(got.empty()) << c.probe;
        }
        EXPECT_EQ(status().probes_answered, answered) << c.probe;
    }
}

TEST_F(HostPortMem, AnswersAtMostTwentyProbesPerSecondToOneSource) {
    ASSERT_EQ(vnet_host_port_open(&port, 7777, "127.0.0.1:3478", 0), 0);
    const uint64_t other = vnet_os_socket_create_dgram();
    // Another address, not just another port, because the allowance belongs to the address.
    const VNetSockAddr other_at = vnet_sockaddr_ipv4(0x7F000002u, 40001);
    ASSERT_EQ(vnet_os_bind(other, &other_at), 0);
    vnet_os_set_nonblocking(other);

    // Thirty probes at the same instant: numbers 0 to 19 are answered and the last ten are
    // dropped.
    for (int i = 0; i < 30; i++) send(guest, VNET_HOST_PROBE_PREFIX + std::to_string(i), 7777);
    send(other, VNET_HOST_PROBE_PREFIX "x", 7777);
    vnet_host_port_pump(port);
    const auto first = received(guest);
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(first.back(), "VELMO_HOSTPROBE1_ACK 19");
    EXPECT_EQ(received(other).size(), 1u);  // another address has its own allowance

    vnet_memnet_advance_ms(net, 500);
    // Half a second in, the allowance of the first burst is still used up.
    send(guest, VNET_HOST_PROBE_PREFIX "late", 7777);
    vnet_host_port_pump(port);
    EXPECT_TRUE(received(guest).empty());

    vnet_memnet_advance_ms(net, 500);  // a second after the first answer
    send(guest, VNET_HOST_PROBE_PREFIX "again", 7777);
    vnet_host_port_pump(port);
    // Exactly one answer: the ten probes over the limit were discarded when read, not kept for the
    // next second.
    EXPECT_EQ(received(guest), std::vector<std::string>{"VELMO_HOSTPROBE1_ACK again"});
    // 20 from the burst, 1 to the other address and 1 after the second had passed. Dropped probes
    // are not counted.
    EXPECT_EQ(status().probes_answered, 22u);
    // The handle is const, and destroying a socket needs one it can write to.
    uint64_t o = other;
    vnet_os_socket_destroy(&o);
}

// A Binding success response for `request` mapping to address:port.
std::string binding_answer(const std::string& request, uint32_t address, uint16_t port, bool own_txn = true) {
    // The header of a STUN message: type 0x0101 for a Binding success, 12 bytes of attributes,
    // then the fixed magic cookie 0x2112A442. The list form keeps the zero bytes, which a plain
    // string literal would end at.
    std::string m = {0x01, 0x01, 0x00, 0x0C, 0x21, 0x12, static_cast<char>(0xA4), 0x42};
    // Bytes 8 to 19 of a request are its transaction id, which ties an answer to it. With own_txn
    // false a different id takes its place, for an answer that must be ignored.
    m += own_txn ? request.substr(8, 12) : std::string(12, 'x');
    // XOR-MAPPED-ADDRESS carries the port XORed with the upper half of the cookie and the address
    // XORed with all of it. Port 4444 is 0x115C and goes out as 0x304E; 0xCB000709 goes out as
    // 0xEA12A34B.
    port ^= 0x2112;
    address ^= 0x2112A442u;
    // Attribute type 0x0020, length 8, a zero byte, family 1 for IPv4, then the port and the
    // address, highest byte first.
    const char attr[12] = {0x00,
                           0x20,
                           0x00,
                           0x08,
                           0x00,
                           0x01,
                           static_cast<char>(port >> 8),
                           static_cast<char>(port),
                           static_cast<char>(address >> 24),
                           static_cast<char>(address >> 16),
                           static_cast<char>(address >> 8),
                           static_cast<char>(address)};
    // The size is given explicitly because the attribute starts with a zero byte.
    return m + std::string(attr, sizeof attr);
}

TEST_F(HostPortMem, StunFromTheMatchSocketTakesOnlyTheServersAnswer) {
    platform_env_set(VNET_HOST_RELAY_NO_ROUTER_ENV, "1");
    // The last argument is 1 here and 0 in this fixture's other tests, so it is the environment
    // setting that keeps the search away from the routers.
    ASSERT_EQ(vnet_host_port_open(&port, 7777, "127.0.0.1:3478", 1), 0);
    EXPECT_STREQ(status().stage_name, "stun");  // the routers are skipped
    vnet_host_port_pump(port);
    VNetSockAddr client{};
    const auto requests = received(stun, &client);
    ASSERT_EQ(requests.size(), 1u);
    // The request leaves from the match port, so the mapping the server sees belongs to the socket
    // that players will reach.
    EXPECT_EQ(vnet_sockaddr_port(&client), 7777);

    // From elsewhere, or for another transaction: ignored.
    send(guest, binding_answer(requests[0], 0x01020304u, 1), 7777);
    send(stun, binding_answer(requests[0], 0x01020304u, 1, false), 7777);
    vnet_host_port_pump(port);
    EXPECT_EQ(status().done, 0);

    // 0xCB000709 is 203.0.7.9. The mapped port 4444 differs from the local 7777, so the endpoint
    // must come from the answer and not from the bound port.
    send(stun, binding_answer(requests[0], 0xCB000709u, 4444), 7777);
    vnet_host_port_pump(port);
    const VNetHostPortStatus s = status();
    EXPECT_EQ(s.done, 1);
    EXPECT_STREQ(s.endpoint, "203.0.7.9:4444");
    EXPECT_STREQ(s.method, "stun");
    EXPECT_STREQ(s.stage_name, "done");
    // An endpoint learned from STUN does not prove that players can get in, so the message still
    // asks for the port to be forwarded.
    EXPECT_STREQ(
        s.message,
        "No UPnP or NAT-PMP router answered. Players reach you only if UDP port 7777 is forwarded to this "
        "machine; otherwise the lobby server relays the match.");

    // Done, the match socket still answers probes.
    send(guest, VNET_HOST_PROBE_PREFIX "1", 7777);
    vnet_host_port_pump(port);
    EXPECT_EQ(received(guest).size(), 1u);
}

TEST_F(HostPortMem, EndsWithoutAnEndpointAfterThreeUnansweredSends) {
    ASSERT_EQ(vnet_host_port_open(&port, 7777, "127.0.0.1:3478", 0), 0);
    const uint64_t start = vnet_memnet_now_ms(net);
    std::vector<uint64_t> sends;
    // The 5 s limit ends the loop if the search never finishes, so the test fails instead of
    // hanging.
    while (status().done == 0 && vnet_memnet_now_ms(net) - start < 5000) {
        vnet_host_port_pump(port);
        for (size_t i = received(stun).size(); i > 0; i--) sends.push_back(vnet_memnet_now_ms(net) - start);
        // The clock stays put once the search is done, so the end time below is exact.
        if (status().done == 0) vnet_memnet_advance_ms(net, 10);
    }
    EXPECT_EQ(sends, (std::vector<uint64_t>{0, 500, 1000}));
    // The third send, at 1000 ms, gets the same 500 ms to be answered as the earlier ones before
    // the search gives up.
    EXPECT_EQ(vnet_memnet_now_ms(net) - start, 1500u);
    const VNetHostPortStatus s = status();
    EXPECT_EQ(s.done, 1);
    // A failed search is still done. The empty endpoint marks the failure, and the message tells
    // the player what happens next.
    EXPECT_STREQ(s.endpoint, "");
    EXPECT_STREQ(s.method, "");
    EXPECT_STREQ(s.message,
                 "Could not find a public address for this machine: the lobby server will relay the match.");
}

TEST_F(HostPortMem, SettingsAndAnUnusableStunServerEndTheSearchAtOnce) {
    // Row by row: the override wins although a usable STUN server is named, a server string that
    // does not parse, and a server name that does not resolve. The last two end just like a search
    // that got no answer.
    struct Case {
        const char* endpoint_env;
        const char* stun_server;
        const char* endpoint;
        const char* method;
        const char* message;
    } cases[] = {
        {"198.51.100.4:7000", "127.0.0.1:3478", "198.51.100.4:7000", "env",
         "Advertising VNET_HOST_RELAY_ENDPOINT (test override)."},
        {nullptr, "no port", "", "",
         "Could not find a public address for this machine: the lobby server will relay the match."},
        {nullptr, "stun.invalid:3478", "", "",
         "Could not find a public address for this machine: the lobby server will relay the match."},
    };
    for (const Case& c : cases) {
        // A null value removes the override, so the first row's endpoint does not reach the
        // others.
        platform_env_set(VNET_HOST_RELAY_ENDPOINT_ENV, c.endpoint_env);
        ASSERT_EQ(vnet_host_port_open(&port, 7777, c.stun_server, 0), 0);
        // Read straight after opening, with no pump in between: these searches must end inside the
        // open call itself.
        const VNetHostPortStatus s = status();
        EXPECT_EQ(s.done, 1) << c.stun_server;
        EXPECT_STREQ(s.endpoint, c.endpoint);
        EXPECT_STREQ(s.method, c.method);
        EXPECT_STREQ(s.message, c.message);
        // Each row opens port 7777 again, which would be refused as busy if the previous one were
        // still held.
        vnet_host_port_release(&port);
    }
}

}  // namespace
