// The same-machine LAN room file as another instance (or anyone) may have left it: reading
// gives a record whose texts are terminated and whose numbers are in range, or leaves the
// caller's record untouched; a room read and published again reads back as itself; joining,
// leaving, kicking, starting and seat swaps keep the file a room file and write nowhere but
// the file's folder.
//
// Input: the file's text, then "--8<--" on a line of its own and the password a joiner gives.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_lan_room.h"
#include "fuzz/fuzz_support.h"
#include "netplay/vnet_lan_lobby.h"

namespace {

bool same(const VNetLanRoom& a, const VNetLanRoom& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = fuzz_split(data, size, "\n--8<--\n");
    const std::string password = parts.size() > 1 ? std::string(parts[1].c_str()) : std::string();
    fuzz_temp_clear();
    const std::string path = fuzz_temp_path("netplay_lan_lobby.txt");
    const std::string copy = fuzz_temp_path("copy.txt");
    FUZZ_CHECK(fuzz_write_file(path, parts[0].data(), parts[0].size()));
    FuzzGuard guard(64 * 1024 + 2 * size);

    VNetLanRoom room;
    std::memset(&room, 0xA5, sizeof room);
    const VNetLanRoom untouched = room;
    if (vnet_lan_lobby_read(path.c_str(), nullptr, nullptr, &room) != VNET_LAN_LOBBY_OK) {
        FUZZ_CHECK(same(room, untouched));
    } else {
        fuzz_check_lan_room(room);
        // Published again, the room reads back as itself.
        if (vnet_lan_lobby_publish(copy.c_str(), &room) == VNET_LAN_LOBBY_OK) {
            VNetLanRoom again{};
            FUZZ_CHECK(vnet_lan_lobby_read(copy.c_str(), nullptr, nullptr, &again) == VNET_LAN_LOBBY_OK);
            VNetLanRoom expected = room;
            vnet_lan_room_normalise(&expected);
            FUZZ_CHECK(same(again, expected));
        }
    }

    // The operations of the second instance and the host, each leaving a readable room or none.
    VNetLanRoom joined{};
    const int join = vnet_lan_lobby_join(path.c_str(), nullptr, nullptr, password.c_str(), "Guest", &joined);
    if (join == VNET_LAN_LOBBY_OK) {
        fuzz_check_lan_room(joined);
        FUZZ_CHECK(joined.guest_name[0] != 0 && joined.started == 0);
    }
    vnet_lan_lobby_set_host_slot(path.c_str(), 1);
    vnet_lan_lobby_set_started(path.c_str(), 1);
    vnet_lan_lobby_kick(path.c_str());
    vnet_lan_lobby_leave(path.c_str(), 0);
    VNetLanRoom after{};
    if (vnet_lan_lobby_read(path.c_str(), nullptr, nullptr, &after) == VNET_LAN_LOBBY_OK)
        fuzz_check_lan_room(after);
    // Every step replaced the file whole or left it: it is there to remove.
    FUZZ_CHECK(vnet_lan_lobby_leave(path.c_str(), 1) == VNET_LAN_LOBBY_OK);
    return 0;
}
