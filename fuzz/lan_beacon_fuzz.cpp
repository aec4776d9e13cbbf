// LAN room announcements as any machine on the network may send them: a datagram is either
// refused or lands in the table as a row whose texts are terminated within their fields, whose
// endpoint passes the private-address check and whose flags are 0 or 1; the table never lists
// more than its slots, nor one sender more than its share; an accepted row formatted again is
// accepted again as the same row.
//
// Input: the datagram, then "--8<--" on a line of its own and a second datagram.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/vnet_lan_beacon.h"

namespace {

uint64_t g_now = 100000;
uint64_t now_ms(void*) {
    return g_now;
}

bool terminated(const char* field, size_t size) {
    return std::memchr(field, 0, size) != nullptr;
}

void check_row(const VNetLanBeaconRow& row) {
    FUZZ_CHECK(terminated(row.room_id, sizeof row.room_id) && row.room_id[0]);
    FUZZ_CHECK(terminated(row.endpoint, sizeof row.endpoint));
    FUZZ_CHECK(terminated(row.game_name, sizeof row.game_name));
    FUZZ_CHECK(terminated(row.game_version, sizeof row.game_version));
    FUZZ_CHECK(terminated(row.room_name, sizeof row.room_name));
    FUZZ_CHECK(vnet_lan_beacon_endpoint_ok(row.endpoint) == 1);
    FUZZ_CHECK(row.password == 0 || row.password == 1);
    FUZZ_CHECK(row.started == 0 || row.started == 1);
    for (const char* text : {row.room_id, row.endpoint, row.game_name, row.game_version, row.room_name})
        FUZZ_CHECK(!std::strchr(text, '\n') && !std::strchr(text, '\r'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = fuzz_split(data, size, "\n--8<--\n");
    FuzzGuard guard(64 * 1024 + 2 * size);
    vnet_lan_beacon_set_clock(now_ms, nullptr);
    VNetLanBeacon listener{};
    listener.socket = ~0ull;
    for (const std::string& part : parts) {
        g_now += 10;
        const int before = vnet_lan_beacon_count(&listener);
        const int accepted =
            vnet_lan_beacon_listen_inject(&listener, part.data(), static_cast<int>(part.size()));
        FUZZ_CHECK(accepted == 0 || accepted == 1);
        const int after = vnet_lan_beacon_count(&listener);
        FUZZ_CHECK(after <= VNET_LAN_BEACON_SLOTS);
        if (!accepted) FUZZ_CHECK(after == before);
        int held = 0;
        for (const VNetLanBeaconSlot& s : listener.slots) held += s.row.room_id[0] ? 1 : 0;
        FUZZ_CHECK(held <= VNET_LAN_BEACON_SLOTS_PER_SENDER);
        for (int i = 0; i < after; i++) {
            VNetLanBeaconRow row{};
            FUZZ_CHECK(vnet_lan_beacon_get(&listener, i, &row) == 1);
            check_row(row);
            // An id that live rows give different endpoints is found as no one room.
            bool claimed_elsewhere = false;
            for (int k = 0; k < after; k++) {
                VNetLanBeaconRow other{};
                FUZZ_CHECK(vnet_lan_beacon_get(&listener, k, &other) == 1);
                claimed_elsewhere = claimed_elsewhere || (std::strcmp(other.room_id, row.room_id) == 0 &&
                                                          std::strcmp(other.endpoint, row.endpoint) != 0);
            }
            char endpoint[64];
            const int found = vnet_lan_beacon_lookup(&listener, row.room_id, endpoint, sizeof endpoint);
            FUZZ_CHECK(found == (claimed_elsewhere ? 0 : 1));
            if (found) FUZZ_CHECK(std::strcmp(endpoint, row.endpoint) == 0);
        }
        if (!accepted) continue;
        // The newest row: formatted again, it is accepted as itself.
        VNetLanBeaconRow row{};
        for (const VNetLanBeaconSlot& s : listener.slots)
            if (s.heard_ms == g_now && s.row.room_id[0]) row = s.row;
        FUZZ_CHECK(row.room_id[0]);
        char text[VNET_LAN_BEACON_DATAGRAM];
        const int n = vnet_lan_beacon_format_announce(&row, text, sizeof text);
        FUZZ_CHECK(n > 0 && n < VNET_LAN_BEACON_DATAGRAM);
        VNetLanBeacon again{};
        again.socket = ~0ull;
        FUZZ_CHECK(vnet_lan_beacon_listen_inject(&again, text, n) == 1);
        FUZZ_CHECK(std::memcmp(&again.slots[0].row, &row, sizeof row) == 0);
    }
    vnet_lan_beacon_set_clock(nullptr, nullptr);
    return 0;
}
