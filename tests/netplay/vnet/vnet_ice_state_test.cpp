// Guards the ICE texts and rules against leaking non-relay candidates in force-relay mode,
// counting a private remote as public (or the other way), cutting a description mid-line when it
// does not fit one signal, and a relay fallback that fires too early, too late or never.
#include "netplay/vnet/vnet_ice_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_ice_agent.h"
#include "platform/platform_env.h"

namespace {

// Runs tables of inputs with known results through the functions that name ICE states, sort and
// filter candidate lines, cut a description to signal size and decide when to fall back to a
// relay. Text goes in as literals or generated lines, and times are plain numbers, so no case
// waits or opens a connection. The fallback settings come from four environment variables, which
// are state shared by the whole process: the tests that set them clear all four before each case
// and once more at the end. Settings read that way are then fed to the decision rule, which joins
// the two halves.
TEST(IceState, Names) {
    const char* expected[] = {"idle",      "gathering", "connecting", "connected",
                              "completed", "failed",    "unknown"};
    // Values 0 to 5 have names of their own. 6 is the first value past them, and together with the
    // all-ones value below it shows that an unlisted state still yields a usable string.
    for (uint32_t s = 0; s < 7; s++) EXPECT_STREQ(vnet_ice_state_name(s), expected[s]) << s;
    EXPECT_STREQ(vnet_ice_state_name(0xFFFFFFFFu), "unknown");
}

TEST(IceState, CandidateAddressClasses) {
    struct Case {
        const char* line;
        int expected;
    } cases[] = {
        {"a=candidate:1 1 UDP 2130706431 192.168.1.5 5000 typ host", VNET_ICE_ADDRESS_PRIVATE},
        {"candidate:1 1 UDP 2130706431 10.0.0.7 5000 typ host", VNET_ICE_ADDRESS_PRIVATE},
        {"1 1 UDP 2130706431 127.0.0.1 5000 typ host", VNET_ICE_ADDRESS_PRIVATE},
        {"a=candidate:1 1 UDP 1 169.254.3.4 5000 typ host", VNET_ICE_ADDRESS_PRIVATE},
        {"a=candidate:1 1 UDP 1 172.16.0.1 5000 typ host", VNET_ICE_ADDRESS_PRIVATE},
        {"a=candidate:1 1 UDP 1 172.31.255.255 5000 typ host", VNET_ICE_ADDRESS_PRIVATE},
        {"a=candidate:1 1 UDP 1 172.32.0.1 5000 typ srflx", VNET_ICE_ADDRESS_PUBLIC},
        {"a=candidate:1 1 UDP 1 172.15.0.1 5000 typ srflx", VNET_ICE_ADDRESS_PUBLIC},
        {"a=candidate:1 1 UDP 1 203.0.113.9 5000 typ srflx", VNET_ICE_ADDRESS_PUBLIC},
        {"a=candidate:1\t1\tUDP  1   203.0.113.9 5000 typ srflx", VNET_ICE_ADDRESS_PUBLIC},
        {"a=candidate:1 1 UDP 1 2001:db8::1 5000 typ host", VNET_ICE_ADDRESS_OTHER},
        {"a=candidate:1 1 UDP 1 peer.example 5000 typ host", VNET_ICE_ADDRESS_OTHER},
        {"a=candidate:1 1 UDP 1 256.1.1.1 5000 typ host", VNET_ICE_ADDRESS_OTHER},
        {"a=candidate:1 1 UDP 1 1.2.3 5000 typ host", VNET_ICE_ADDRESS_OTHER},
        {"a=candidate:1 1 UDP 1 1.2.3.4.5 5000 typ host", VNET_ICE_ADDRESS_OTHER},
        {"a=candidate:1 1 UDP 1", VNET_ICE_ADDRESS_OTHER},
        {"", VNET_ICE_ADDRESS_OTHER},
    };
    for (const Case& c : cases) EXPECT_EQ(vnet_ice_candidate_address_class(c.line), c.expected) << c.line;
    EXPECT_EQ(vnet_ice_candidate_address_class(nullptr), VNET_ICE_ADDRESS_OTHER);
}

TEST(IceState, StrippingKeepsRelayCandidatesAndEveryOtherLine) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        // A host line goes, the other lines stay, each ending in one LF (empty lines too).
        {"a=ice-ufrag:abcd\r\na=ice-pwd:x\r\na=candidate:1 1 UDP 9 10.0.0.2 5000 typ host\r\n\r\n"
         "a=candidate:2 1 UDP 5 1.2.3.4 6000 typ relay raddr 0.0.0.0 rport 0\r\na=end-of-candidates",
         "a=ice-ufrag:abcd\na=ice-pwd:x\n\na=candidate:2 1 UDP 5 1.2.3.4 6000 typ relay raddr 0.0.0.0 rport "
         "0\n"
         "a=end-of-candidates\n"},
        // " typ relay" on a later line does not save a host line.
        {"candidate:1 1 UDP 9 10.0.0.2 5000 typ host\ncandidate:2 1 UDP 5 1.2.3.4 6000 typ relay\n",
         "candidate:2 1 UDP 5 1.2.3.4 6000 typ relay\n"},
        // CR alone ends a line; leading blanks before a candidate still mark it.
        {"x=1\r  \ta=candidate:3 1 UDP 9 10.0.0.2 5000 typ srflx\ry=2", "x=1\ny=2\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[VNET_ICE_DESCRIPTION_MAX];
        // Success is 0 even when lines were removed, so only the text shows what was dropped.
        ASSERT_EQ(vnet_ice_strip_non_relay(c.in, out, sizeof out), 0) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // A result that would not fit 4,096 bytes fails (every kept line gains an LF).
    std::string big;
    while (big.size() < 4094) big += "a\r\n";
    // At twice the 4,096-byte limit, this buffer can't be what makes the next call but one fail.
    // The input so far is 1,365 lines of 3 bytes, 4,095 in all, and shrinks to 2,730 because each
    // CRLF becomes one LF.
    char out[8192];
    EXPECT_EQ(vnet_ice_strip_non_relay(big.c_str(), out, sizeof out), 0);
    big += std::string(2048, 'b');
    // The kept text would now be 2,730 + 2,048 + 1 = 4,779 bytes.
    EXPECT_EQ(vnet_ice_strip_non_relay(big.c_str(), out, sizeof out), -1);
    // Here the caller's size is the limit: nine characters, the added LF and the terminator need
    // 11 bytes.
    char small[8];
    EXPECT_EQ(vnet_ice_strip_non_relay("123456789", small, sizeof small), -1);
    EXPECT_EQ(vnet_ice_strip_non_relay(nullptr, out, sizeof out), -1);
}

// Unpacks candidates stored back to back, each ended by a NUL. The count is the only end mark, so
// it must not exceed the number of strings stored.
std::vector<std::string> split_rest(const char* rest, int count) {
    std::vector<std::string> r;
    for (int i = 0; i < count; i++, rest += std::strlen(rest) + 1) r.emplace_back(rest);
    return r;
}

// A description longer than one signal: the lines that fit, whole, then the rest as candidates.
TEST(IceState, LongDescriptionsAreSplitAtLineBoundaries) {
    std::string desc = "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuv\r\n";
    std::vector<std::string> lines;
    // Stops after 68 candidates at 4,044 bytes; the two closing lines bring it to 4,085. The index
    // makes each line unique, so a lost, repeated or reordered one shows in the later comparison.
    for (int i = 0; desc.size() < 4000; i++) {
        lines.push_back("a=candidate:" + std::to_string(i) + " 1 UDP 2015363327 127.0.0." +
                        std::to_string(i % 250) + " " + std::to_string(40000 + i) + " typ host");
        desc += lines.back() + "\r\n";
    }
    desc += "a=end-of-candidates\r\na=ice-options:ice2\r\n";
    char head[VNET_ICE_SIGNAL_TEXT];
    char rest[VNET_ICE_DESCRIPTION_MAX];
    // The result is the number of candidates moved to rest: 0 when everything fitted, -1 on
    // failure.
    const int spilled = vnet_ice_description_fit(desc.c_str(), head, sizeof head, rest, sizeof rest);
    ASSERT_GT(spilled, 0);
    const std::string h = head;
    EXPECT_LT(h.size(), sizeof head);
    EXPECT_EQ(h.rfind("a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuv\r\n", 0), 0u);
    // The 28 characters are this whole line with its CRLF. The trickle option is added because
    // more candidates follow, and for the same reason the end-of-candidates line must not be in
    // the head: it would tell the peer that none are left.
    EXPECT_EQ(h.substr(h.size() - 28), "a=ice-options:ice2,trickle\r\n");
    EXPECT_EQ(h.find("end-of-candidates"), std::string::npos);
    // Every candidate appears once, whole and in order, in the head or after it.
    std::vector<std::string> seen;
    // Steps from one CRLF to the next, so it relies on the head ending in one.
    for (size_t at = 0; at < h.size();) {
        const size_t end = h.find("\r\n", at);
        const std::string l = h.substr(at, end - at);
        if (l.rfind("a=candidate:", 0) == 0) seen.push_back(l);
        at = end + 2;
    }
    const size_t in_head = seen.size();
    for (const std::string& l : split_rest(rest, spilled)) seen.push_back(l);
    EXPECT_EQ(seen, lines);
    EXPECT_EQ(static_cast<size_t>(spilled), lines.size() - in_head);

    // One that fits is copied unchanged.
    const char* shortdesc =
        "a=ice-ufrag:abcd\r\na=ice-pwd:x\r\na=end-of-candidates\r\na=ice-options:ice2\r\n";
    EXPECT_EQ(vnet_ice_description_fit(shortdesc, head, sizeof head, rest, sizeof rest), 0);
    EXPECT_STREQ(head, shortdesc);
    // Ten bytes can't hold even the first line, which takes 18 with its CRLF, and that line is not
    // a candidate that could be sent later.
    EXPECT_EQ(vnet_ice_description_fit(shortdesc, head, 10, rest, sizeof rest), -1);
}

struct EnvCase {
    const char* name;
    const char* value;
};

// All four variables are unset first, so a case sees only what it lists. A null value leaves its
// variable unset, and an empty list just clears them.
void set_env(std::initializer_list<EnvCase> values) {
    for (const char* n : {VNET_ICE_NO_RELAY_FALLBACK_ENV, VNET_ICE_RELAY_FALLBACK_MS_ENV,
                          VNET_ICE_RELAY_PRIVATE_MS_ENV, VNET_ICE_RELAY_DEAD_MS_ENV})
        platform_env_set(n, nullptr);
    for (const EnvCase& v : values) platform_env_set(v.name, v.value);
}

// Both ends of each range are accepted: 2,000 to 60,000 for the stall, 1,000 to 30,000 for private
// and 2,000 to 30,000 for dead. A value outside gives the default and is not clamped to the
// nearest end. Hex is read too, so 0x7d0 gives 2,000, while trailing text as in 12x spoils the
// number. The last row shows that one bad value leaves the other two in force.
TEST(IceState, FallbackSettingsFallBackToTheirDefaultsOutOfRange) {
    struct Case {
        const char* stall;
        const char* priv;
        const char* dead;
        uint64_t stall_ms, private_ms, dead_ms;
    } cases[] = {
        {nullptr, nullptr, nullptr, 5000, 2500, 6000},    {"1500", "999", "1999", 5000, 2500, 6000},
        {"70000", "30001", "30001", 5000, 2500, 6000},    {"2000", "1000", "2000", 2000, 1000, 2000},
        {"60000", "30000", "30000", 60000, 30000, 30000}, {"abc", "", "12x", 5000, 2500, 6000},
        {"-3000", "0x7d0", "7000", 5000, 2000, 7000},
    };
    for (const Case& c : cases) {
        set_env({{VNET_ICE_RELAY_FALLBACK_MS_ENV, c.stall},
                 {VNET_ICE_RELAY_PRIVATE_MS_ENV, c.priv},
                 {VNET_ICE_RELAY_DEAD_MS_ENV, c.dead}});
        // Zeroed first, so a field the read leaves untouched can't match an expected time.
        VNetIceFallbackSettings s{};
        vnet_ice_fallback_settings_read(&s);
        EXPECT_EQ(s.stall_ms, c.stall_ms) << (c.stall ? c.stall : "unset");
        EXPECT_EQ(s.private_ms, c.private_ms) << (c.priv ? c.priv : "unset");
        EXPECT_EQ(s.dead_ms, c.dead_ms) << (c.dead ? c.dead : "unset");
    }
    // The variable turns the fallback off, so the sense is inverted. Unset, empty or starting with
    // 0 keeps it on; " 0" starts with a blank and turns it off.
    struct Switch {
        const char* value;
        int enabled;
    } switches[] = {{nullptr, 1}, {"", 1}, {"0", 1}, {"0yes", 1}, {"1", 0}, {"yes", 0}, {" 0", 0}};
    for (const Switch& w : switches) {
        set_env({{VNET_ICE_NO_RELAY_FALLBACK_ENV, w.value}});
        EXPECT_EQ(vnet_ice_fallback_enabled(), w.enabled) << (w.value ? w.value : "unset");
    }
    set_env({});
}

TEST(IceState, FallbackRuleOnAReplacedClock) {
    const VNetIceFallbackSettings defaults{5000, 2500, 6000};
    // With private at 8,000 and stall at 5,000, both are due 5,000 ms after the start. The
    // expected reason is still PRIVATE, so that rule has to win over the stall.
    const VNetIceFallbackSettings slow_private{5000, 8000, 6000};  // early is the smaller time
    struct Case {
        const char* what;
        uint32_t state;
        uint8_t only_private, heard;
        const char* kind;
        // Zero in started or completed means the moment is not known, and no time rule may fire
        // from it. A now of 500 with a start of 1,000 must not fire either, although the unsigned
        // difference would wrap to a huge wait. The dead time counts from completed: 8,000 - 2,000
        // reaches 6,000, 7,999 does not.
        uint64_t now, started, completed;
        const VNetIceFallbackSettings* settings;
        int expected;
    } cases[] = {
        {"failed falls back at once", 5, 0, 0, "unknown", 1000, 1000, 0, &defaults, VNET_ICE_FALLBACK_FAILED},
        {"stall not yet", 2, 0, 0, "", 5999, 1000, 0, &defaults, VNET_ICE_FALLBACK_NONE},
        {"stall reached", 2, 0, 0, "", 6000, 1000, 0, &defaults, VNET_ICE_FALLBACK_STALL},
        {"gathering stalls too", 1, 0, 0, "", 6000, 1000, 0, &defaults, VNET_ICE_FALLBACK_STALL},
        {"private early not yet", 2, 1, 0, "", 3499, 1000, 0, &defaults, VNET_ICE_FALLBACK_NONE},
        {"private early reached", 2, 1, 0, "", 3500, 1000, 0, &defaults, VNET_ICE_FALLBACK_PRIVATE},
        {"early is at most the stall", 2, 1, 0, "", 6000, 1000, 0, &slow_private, VNET_ICE_FALLBACK_PRIVATE},
        {"no start time: never", 2, 1, 0, "", 100000, 0, 0, &defaults, VNET_ICE_FALLBACK_NONE},
        {"clock behind the start", 2, 1, 0, "", 500, 1000, 0, &defaults, VNET_ICE_FALLBACK_NONE},
        {"completed, silent, host", 4, 0, 0, "host", 8000, 1000, 2000, &defaults, VNET_ICE_FALLBACK_DEAD},
        {"connected, silent, unknown kind", 3, 0, 0, "unknown", 8000, 1000, 2000, &defaults,
         VNET_ICE_FALLBACK_DEAD},
        {"completed, silent, not long", 4, 0, 0, "host", 7999, 1000, 2000, &defaults, VNET_ICE_FALLBACK_NONE},
        {"completed, heard", 4, 0, 1, "host", 90000, 1000, 2000, &defaults, VNET_ICE_FALLBACK_NONE},
        {"completed over relay", 4, 0, 0, "relay", 90000, 1000, 2000, &defaults, VNET_ICE_FALLBACK_NONE},
        {"completed, no kind", 4, 0, 0, "", 90000, 1000, 2000, &defaults, VNET_ICE_FALLBACK_NONE},
        {"completion not seen", 4, 1, 0, "host", 90000, 1000, 0, &defaults, VNET_ICE_FALLBACK_NONE},
    };
    for (const Case& c : cases) {
        VNetIceFallbackView v{};
        v.state = c.state;
        v.remote_only_private = c.only_private;
        v.peer_heard = c.heard;
        v.path_kind = c.kind;
        v.now_ms = c.now;
        v.started_ms = c.started;
        v.completed_ms = c.completed;
        EXPECT_EQ(vnet_ice_fallback_decide(&v, c.settings), c.expected) << c.what;
    }
    EXPECT_EQ(vnet_ice_fallback_decide(nullptr, &defaults), VNET_ICE_FALLBACK_NONE);
}

// 1,500 and 70,000 are out of range: the stall stays 5,000 ms.
TEST(IceState, OutOfRangeStallSettingsActAsFiveSeconds) {
    // The two values catch opposite mistakes: 1,500 used as it is or raised to 2,000 would fire
    // before 4,999 ms, and 70,000 used or lowered to 60,000 would not fire at 5,000.
    for (const char* value : {"1500", "70000"}) {
        set_env({{VNET_ICE_RELAY_FALLBACK_MS_ENV, value}});
        VNetIceFallbackSettings s{};
        vnet_ice_fallback_settings_read(&s);
        VNetIceFallbackView v{};
        v.state = VNET_ICE_STATE_CONNECTING;
        // The start must not be zero, or the rule would never fire.
        v.started_ms = 10000;
        v.now_ms = 10000 + 4999;
        EXPECT_EQ(vnet_ice_fallback_decide(&v, &s), VNET_ICE_FALLBACK_NONE) << value;
        v.now_ms = 10000 + 5000;
        EXPECT_EQ(vnet_ice_fallback_decide(&v, &s), VNET_ICE_FALLBACK_STALL) << value;
    }
    set_env({});
}

}  // namespace
