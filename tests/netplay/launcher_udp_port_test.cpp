// Guards the launcher's port helpers against trying ports past 65535 or more than asked, a guest
// bind text that names a taken port, and endpoint texts whose port or host part is read or
// rewritten wrongly.
#include "netplay/launcher_udp_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_platform.h"

namespace {

// Every bind the helpers try, with the ports a test declares taken refused.
std::vector<int> s_tried;
// The value -1 stands for every port, since no real port has it.
std::set<int> s_taken;

// Records the port before deciding, so refused tries count too. A port not declared taken goes on
// to the system's bind, which can still fail if another program holds it.
int counting_bind(void* user, uint64_t handle, const VNetSockAddr* addr) {
    const int port = vnet_sockaddr_port(addr);
    s_tried.push_back(port);
    if (s_taken.count(port) || s_taken.count(-1)) return -1;
    return vnet_os_system_table()->bind(user, handle, addr);
}

// Copies the system's table and replaces bind alone, so the helpers' other socket calls work as
// usual. The two globals outlive a test and are therefore cleared before each.
class CountedBinds : public ::testing::Test {
   protected:
    void SetUp() override {
        VNetOsTable t = *vnet_os_system_table();
        t.bind = counting_bind;
        vnet_os_set_table(&t);
        s_tried.clear();
        s_taken.clear();
    }
    void TearDown() override { vnet_os_set_table(nullptr); }
};

// Both ends are included: range(7777, 7808) is 32 ports.
std::vector<int> range(int first, int last) {
    std::vector<int> v;
    for (int p = first; p <= last; p++) v.push_back(p);
    return v;
}

TEST_F(CountedBinds, FindFreePortTriesOnlyWhatItMay) {
    // A first port outside 1..65535 becomes 7777 and a count below 1 becomes 32, so {0, 0} tries
    // 7777 to 7808. The range is cut at 65535: {65530, 32} tries six ports and {65535, 0} just
    // one.
    struct Case {
        int first, count;
        std::vector<int> tried;
    } const cases[] = {
        {65530, 32, range(65530, 65535)}, {65535, 0, {65535}},         {0, 0, range(7777, 7808)},
        {70000, 3, range(7777, 7779)},    {-5, -1, range(7777, 7808)}, {100, 2, {100, 101}},
    };
    s_taken = {-1};  // every port taken: each call tries its whole range
    for (const Case& c : cases) {
        s_tried.clear();
        EXPECT_EQ(launcher_udp_find_free_port(c.first, c.count), -1) << c.first << " " << c.count;
        EXPECT_EQ(s_tried, c.tried) << c.first << " " << c.count;
    }
    // The two declared ports are refused and 40003 reaches the real bind; the search must stop
    // there although ten ports were allowed.
    s_taken = {40001, 40002};
    s_tried.clear();
    EXPECT_EQ(launcher_udp_find_free_port(40001, 10), 40003);
    EXPECT_EQ(s_tried, range(40001, 40003));

    s_tried.clear();
    // Port 0 matters most here: a bind to it succeeds on a port the system picks, which would say
    // nothing about the port asked for.
    for (int port : {0, -1, 65536}) EXPECT_EQ(launcher_udp_port_available(port), 0) << port;
    EXPECT_TRUE(s_tried.empty()) << "a port outside 1..65535 was bound";
}

// The guest search starts at 7778, one above the default port 7777.
TEST_F(CountedBinds, GuestBindNamesTheFirstFreeGuestPort) {
    char text[32];
    s_taken = {7778, 7779};
    ASSERT_EQ(launcher_udp_prepare_guest_bind(text, sizeof text), 0);
    EXPECT_STREQ(text, "0.0.0.0:7780");
    EXPECT_EQ(s_tried, range(7778, 7780));

    s_taken = {-1};
    s_tried.clear();
    std::strcpy(text, "unchanged");
    EXPECT_EQ(launcher_udp_prepare_guest_bind(text, sizeof text), -1);
    // Also 32 tries: 7778 + 31 = 7809.
    EXPECT_EQ(s_tried, range(7778, 7809));

    s_taken.clear();
    EXPECT_EQ(launcher_udp_prepare_guest_bind(text, 15), -1);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 32), -1);
    // Another program on this machine may hold a guest port: the text names the one that bound.
    s_tried.clear();
    ASSERT_EQ(launcher_udp_prepare_guest_bind(text, 16), 0);
    // The search ends at its first success, so the last port tried is the one that bound.
    EXPECT_EQ(std::string(text), "0.0.0.0:" + std::to_string(s_tried.back()));
}

// The port is what follows the last colon, so "a:b:9000" gives 9000. Text without a colon, with
// anything but digits after it, or with a number outside 1..65535 falls back to 7777.
TEST(LauncherEndpoint, PortOfTheText) {
    const std::string long_host(300, 'h');
    struct Case {
        const char* text;
        int port;
    } const cases[] = {
        {nullptr, 7777},       {"", 7777},         {"host", 7777},
        {"host:", 7777},       {":7780", 7780},    {"host:70000", 7777},
        {"host:8000", 8000},   {"host:0", 7777},   {"host:65536", 7777},
        {"host:65535", 65535}, {"host:80x", 7777}, {"host: 80", 7777},
        {"a:b:9000", 9000},    {"host:-80", 7777},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << (c.text ? c.text : "(null)");
    // A long host must not hide the port, though setting a port does cut the host.
    EXPECT_EQ(launcher_endpoint_port((long_host + ":1234").c_str()), 1234);
}

// The host is kept up to the last colon, at most 63 characters of it, and an empty one becomes
// 0.0.0.0. A port outside 1..65535 leaves the text alone. "abc:80" needs 7 bytes, so capacity 4
// fails and holds just "abc".
TEST(LauncherEndpoint, SetPortRewritesTheText) {
    const std::string long_text(300, 'h');
    struct Case {
        std::string text;
        int capacity, port;
        int result;
        std::string after;
    } const cases[] = {
        {"example:1234", 64, 80, 0, "example:80"},
        {":1234", 64, 7780, 0, "0.0.0.0:7780"},
        {"abc", 64, 80, 0, "abc:80"},
        {"", 64, 80, 0, "0.0.0.0:80"},
        {"a:b:9000", 64, 80, 0, "a:b:80"},
        {"192.168.1.5:7777", 64, 65535, 0, "192.168.1.5:65535"},
        {long_text, 512, 80, 0, std::string(63, 'h') + ":80"},
        {long_text + ":1", 512, 80, 0, std::string(63, 'h') + ":80"},
        {"abc", 4, 80, -1, "abc"},  // cut to the buffer
        {"abc", 3, 80, -1, "abc"},
        {"abc", 64, 0, -1, "abc"},
        {"abc", 64, 65536, -1, "abc"},
    };
    for (const Case& c : cases) {
        // Sized for the larger of text and capacity, since a row may declare less room than its
        // text takes: "abc" needs 4 bytes where the capacity says 3.
        std::vector<char> buffer(std::max<size_t>(c.text.size() + 1, static_cast<size_t>(c.capacity)) + 1,
                                 '\0');
        std::memcpy(buffer.data(), c.text.c_str(), c.text.size() + 1);
        EXPECT_EQ(launcher_endpoint_set_port(buffer.data(), c.capacity, c.port), c.result)
            << c.text.substr(0, 20) << " " << c.capacity << " " << c.port;
        EXPECT_EQ(std::string(buffer.data()), c.after) << c.text.substr(0, 20);
    }
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 80), -1);
}

}  // namespace
