// Guards the ICE hub's texts and its door against bad input: probe datagrams misread (short,
// without digits, overflowing, stamped in the future or too old), path reports that are not the
// lobby's JSON, and pushed signals that should be refused or held but are taken (or the other
// way round).
#include "netplay/vnet/vnet_host_ice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// The tests check the ICE hub without any network traffic: first the plain functions that parse
// probe datagrams, turn replies into round-trip times and write path reports, then the hub's
// handling of pushed signals. A new hub is in mode 0 and refuses signals until an update switches
// it to host mode; there, with no member listed, valid signals are held under their key. Refusals
// and signals dropped for lack of room go to separate counters, which the tests read through
// status snapshots. The last test passes null hubs to the same calls.
TEST(HostIceTexts, ProbeDatagramsParseOnlyWhenWellFormed) {
    struct Case {
        std::string bytes;
        int ok;
        // The defaults let a refused row give just its bytes and the expected 0.
        char kind = 0;
        uint64_t stamp = 0;
        uint32_t hold = 0;
    } cases[] = {
        {"VNETHP1P1234 0", 1, 'P', 1234, 0},
        {"VNETHP1Q18446744073709551615 4294967295", 1, 'Q', 18446744073709551615ull, 4294967295u},
        {"VNETHP1Q18446744073709551616 0", 0},  // the stamp overflows
        {"VNETHP1Q5 4294967296", 0},            // the hold overflows
        {"VNETHP1", 0},                         // 7 bytes
        {"VNETHP1P", 0},                        // 8 bytes, no numbers
        {"VNETHP1P ", 0},
        {"VNETHP1Px 1", 0},
        {"VNETHP1P12 ", 0},
        {"VNETHP1P12  3", 0},
        {"VNETHP1P12 3 ", 0},
        {"VNETHP1X12 3", 0},
        {"VNETHP2P12 3", 0},
        {"vnethp1P12 3", 0},
        {"VNETHP1P12 3" + std::string(1, '\0'), 0},
        {"VNETHP1P" + std::string(50, '1') + " 3", 0},              // 60 bytes, but the stamp overflows
        {"VNETHP1P" + std::string(52, '0') + "7 3", 1, 'P', 7, 3},  // 63 bytes
        {"VNETHP1P" + std::string(53, '0') + "7 3", 0},             // 64 bytes
    };
    for (const Case& c : cases) {
        VNetHostIceProbe p{};
        // The length is passed explicitly, so a trailing NUL counts as a byte and makes the
        // datagram malformed. Leading zeros are accepted as long as the whole text stays at 63
        // bytes or fewer.
        ASSERT_EQ(vnet_host_ice_probe_parse(c.bytes.data(), static_cast<int>(c.bytes.size()), &p), c.ok)
            << c.bytes;
        if (!c.ok) continue;
        EXPECT_EQ(p.kind, c.kind) << c.bytes;
        EXPECT_EQ(p.stamp_ms, c.stamp) << c.bytes;
        EXPECT_EQ(p.hold_ms, c.hold) << c.bytes;
    }
    VNetHostIceProbe p{};
    EXPECT_EQ(vnet_host_ice_probe_parse(nullptr, 10, &p), 0);
}

// The sample is arrival minus stamp minus hold, floored at 0: 1040 - 1000 - 15 gives 25. The age
// limit looks at arrival minus stamp alone, so 59999 ms passes and 60000 ms is refused.
TEST(HostIceTexts, RepliesGiveRoundTripsOnlyFromTheLastMinute) {
    struct Case {
        uint64_t stamp;
        uint32_t hold;
        uint64_t arrival;
        int ok;
        int32_t sample;
    } cases[] = {
        {1000, 0, 1040, 1, 40},
        {1000, 15, 1040, 1, 25},  // the time the request waited on the far side is taken off
        {1000, 40, 1040, 1, 0},   // a hold not smaller than the flight gives 0
        {1000, 90, 1040, 1, 0},
        {1040, 0, 1040, 1, 0},  // stamped at its arrival
        {1041, 0, 1040, 0, 0},  // stamped after its arrival
        {1000, 0, 60999, 1, 59999},
        {1000, 0, 61000, 0, 0},  // 60 s old
    };
    for (const Case& c : cases) {
        VNetHostIceProbe reply{'Q', c.stamp, c.hold};
        // No row expects -7, so a call that reports success without writing the sample fails the
        // comparison.
        int32_t sample = -7;
        ASSERT_EQ(vnet_host_ice_probe_sample(&reply, c.arrival, &sample), c.ok)
            << c.stamp << " " << c.arrival;
        if (c.ok) {
            EXPECT_EQ(sample, c.sample) << c.stamp << " " << c.arrival;
        }
    }
}

TEST(HostIceTexts, PathReportsAreTheLobbysJsonWithTheKindOnlyForDirectCandidates) {
    struct Case {
        const char* path;
        const char* kind;
        const char* ice;  // null: no "ice" member
    } cases[] = {
        {"direct", "host", "host"},   {"direct", "srflx", "srflx"},   {"direct", "prflx", "prflx"},
        {"direct", "relay", nullptr}, {"direct", "unknown", nullptr}, {"direct", "", nullptr},
        {"fail", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        char text[96];
        const int n = vnet_path_report_text(c.path, c.kind, text, sizeof text);
        // The return value is the text length without its terminator.
        ASSERT_EQ(n, static_cast<int>(std::string(text).size()));
        const nlohmann::json j = nlohmann::json::parse(text);
        EXPECT_EQ(j.at("op"), "path_report");
        EXPECT_EQ(j.at("path"), c.path);
        if (c.ice) {
            EXPECT_EQ(j.at("ice"), c.ice) << text;
            EXPECT_EQ(j.size(), 3u);
        } else {
            // Only "op" and "path" remain: a relay, unknown or empty kind leaves the "ice" member
            // out altogether instead of sending it along.
            EXPECT_EQ(j.size(), 2u) << text;
        }
    }
}

class HostIceDoor : public testing::Test {
   protected:
    void SetUp() override { hub = vnet_host_ice_create(); }
    void TearDown() override {
        // Destroy takes the address of the pointer and clears it, which the next check relies on.
        vnet_host_ice_destroy(&hub);
        EXPECT_EQ(hub, nullptr);
    }
    // Host mode with nobody listed yet: no agent is built, everything valid is held.
    void host_with_nobody() {
        // The row is filler that gives peers a real address; with peer_count 0 it lists nobody.
        static const VNetHostIcePeer none[1] = {{"unused", 1}};
        VNetHostIceConfig c{};
        c.enabled = 1;
        c.is_host = 1;
        c.peers = none;
        c.peer_count = 0;
        c.stun_host = "";
        vnet_host_ice_update(hub, &c);
    }
    // Returns a snapshot, so the counters must be read again after each push.
    VNetHostIceStatus status() const {
        VNetHostIceStatus s;
        vnet_host_ice_status(hub, &s);
        return s;
    }
    VNetHostIce* hub = nullptr;
};

TEST_F(HostIceDoor, RefusesBadSignalsAndCountsThem) {
    // No update has run yet, so even a well-formed signal is refused, and it is counted too.
    EXPECT_EQ(vnet_host_ice_push_signal(hub, "g1", 1, 131, 1, "x"), -1) << "mode 0";
    EXPECT_EQ(status().refused, 1);
    host_with_nobody();
    ASSERT_EQ(status().mode, VNET_HOST_ICE_MODE_HOST);
    // Each row spoils one part of an otherwise acceptable push: the key, the seat, the generation
    // outside its one-byte range, or a type a host does not take.
    struct Case {
        const char* key;
        int seat, type, generation;
    } refused[] = {
        {nullptr, 1, 131, 1}, {"", 1, 131, 1},   {"g1", -1, 131, 1}, {"g1", 1, 131, 256},
        {"g1", 1, 131, -1},   {"g1", 1, 130, 1}, {"g1", 1, 137, 1},  {"g1", 1, 132, 1},
        {"g1", 1, 134, 1},    {"g1", 1, 136, 1}, {"g1", 1, 2, 1},
    };
    // Starts at 1 because the refusal in mode 0 stays counted after the switch to host mode.
    int count = 1;
    for (const Case& c : refused) {
        EXPECT_EQ(vnet_host_ice_push_signal(hub, c.key, c.seat, c.type, c.generation, "x"), -1)
            << (c.key ? c.key : "(null)") << " " << c.seat << " " << c.type << " " << c.generation;
        EXPECT_EQ(status().refused, ++count);
    }
    EXPECT_EQ(vnet_host_ice_held_count(hub, "g1"), 0);
    // A host takes 131, 133 and 135. Generation 255 is the upper limit, and a null text is
    // accepted.
    for (int type : {131, 133, 135})
        EXPECT_EQ(vnet_host_ice_push_signal(hub, "g1", 1, type, 255, nullptr), 0);
    EXPECT_EQ(vnet_host_ice_held_count(hub, "g1"), 3);
    EXPECT_EQ(status().refused, count);
    // This range is wider than what a host accepts: 132, 134 and 136 belong to the hub's types,
    // yet the host refused them above.
    for (int type : {130, 131, 133, 135, 136, 137})
        EXPECT_EQ(vnet_host_ice_sig_is_ours(type), type >= 131 && type <= 136) << type;
}

TEST_F(HostIceDoor, HoldsAtMost24SignalsForEightKeys) {
    host_with_nobody();
    // Identical signals are not merged; each repeat uses one of the 24 places of its key.
    for (int i = 0; i < 24; i++) ASSERT_EQ(vnet_host_ice_push_signal(hub, "k0", 1, 133, 1, "c"), 0);
    EXPECT_EQ(vnet_host_ice_push_signal(hub, "k0", 1, 133, 1, "c"), -1);
    // With k0 this fills all eight keys. The limit of 24 applies per key, so k0 being full does
    // not keep the others out.
    for (int k = 1; k < 8; k++)
        ASSERT_EQ(vnet_host_ice_push_signal(hub, ("k" + std::to_string(k)).c_str(), 1, 133, 1, "c"), 0);
    EXPECT_EQ(vnet_host_ice_push_signal(hub, "k8", 1, 133, 1, "c"), -1);
    const VNetHostIceStatus s = status();
    // The 25th signal for k0 and the first for a ninth key were both well formed, so they count as
    // dropped and not as refused, although the caller gets -1 either way.
    EXPECT_EQ(s.held_dropped, 2);
    EXPECT_EQ(s.refused, 0);
    EXPECT_EQ(vnet_host_ice_held_count(hub, "k0"), 24);

    // Turning the hub off lets go of everything held.
    VNetHostIceConfig off{};
    vnet_host_ice_update(hub, &off);
    EXPECT_EQ(status().mode, VNET_HOST_ICE_MODE_NONE);
    EXPECT_EQ(vnet_host_ice_held_count(hub, "k0"), 0);
}

TEST(HostIceNull, EveryCallToleratesANullHub) {
    VNetHostIceStatus s;
    // Filling the struct with a nonzero pattern first proves that the zeros checked below were
    // written by the call.
    std::memset(&s, 0x5A, sizeof s);
    vnet_host_ice_status(nullptr, &s);
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(s.rows, 0);
    EXPECT_EQ(s.last_path[0], '\0');
    EXPECT_EQ(vnet_host_ice_push_signal(nullptr, "k", 0, 131, 1, "x"), -1);
    EXPECT_EQ(vnet_host_ice_take_completed(nullptr, "k"), nullptr);
    // The answer for no measurement is -1, because 0 is a valid round trip.
    EXPECT_EQ(vnet_host_ice_peer_rtt_ms(nullptr, 0), -1);
    EXPECT_EQ(vnet_host_ice_held_count(nullptr, "k"), 0);
    EXPECT_EQ(vnet_host_ice_peer_completed(nullptr, "k"), 0);
    vnet_host_ice_update(nullptr, nullptr);
    vnet_host_ice_destroy(nullptr);
    VNetHostIce* none = nullptr;
    vnet_host_ice_destroy(&none);
    EXPECT_EQ(vnet_host_ice_available(), 1);
}

}  // namespace
