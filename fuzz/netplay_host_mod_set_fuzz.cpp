// A room's mod set text as the netplay host reads it: from a LAN room record (another instance's
// room file, or a Direct IP host) or from the caps the lobby service relays. The plan rows it
// makes are at most 16, each with a non-empty id and version that fit their fields and hold no
// separator; every lobby mod row of the plan is answered with terminated texts; and a guest hands
// the mod runtime lines without ';' that end with a newline.
//
// Input: the room's mod set text (the record keeps at most 511 bytes of it).
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vantrel_netplay_host_internal.h"

namespace {

// Lines the mod runtime was handed: each must be ';'-free and end with a newline.
void check_lines(const char* set) {
    const size_t n = std::strlen(set);
    FUZZ_CHECK(n > 0 && set[n - 1] == '\n');
    FUZZ_CHECK(std::strchr(set, ';') == nullptr);
}

int check_set(void*, const char* set, char* reason, int capacity) {
    check_lines(set);
    std::snprintf(reason, static_cast<size_t>(capacity), "differs");
    return 1;
}

int adopt_set(void*, const char* set, char*, int) {
    check_lines(set);
    return 0;
}

int have_package(void*, const char* id, const char* version, char* name, int capacity) {
    FUZZ_CHECK(id && id[0]);
    std::snprintf(name, static_cast<size_t>(capacity), "%s", id);
    return version ? 0 : 1;
}

const VantrelLauncherCNetplayCallbacks* host() {
    static VantrelNetplayModOps ops{};
    static VantrelNetplayHostConfig config{};
    static const VantrelLauncherCNetplayCallbacks* table = [] {
        ops.check_set = check_set;
        ops.adopt_set = adopt_set;
        ops.have_package = have_package;
        config.game_name = "Fuzz Game";
        config.default_player_count = 2;
        config.mod_ops = &ops;
        FUZZ_CHECK(vantrel_netplay_host_init(&config) == 0);
        return vantrel_netplay_host_callbacks();
    }();
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const VantrelLauncherCNetplayCallbacks* table = host();
    FuzzGuard guard(64 * 1024);
    char* set = g_netplay_host.lan_room.mod_set;
    const size_t n =
        size < sizeof g_netplay_host.lan_room.mod_set - 1 ? size : sizeof g_netplay_host.lan_room.mod_set - 1;
    std::memcpy(set, data, n);
    set[n] = 0;
    g_netplay_host.adopted_set[0] = 0;

    // The room of a Direct IP guest: the record as the host sent it.
    g_netplay_host.hosting_lan = 0;
    g_netplay_host.joined_lan = g_netplay_host.joined_direct = 1;
    const VNetMatchCaps* caps = room_caps();
    FUZZ_CHECK(caps && caps->valid == 1);
    FUZZ_CHECK(caps->mod_plan_count >= 0 && caps->mod_plan_count <= VNET_MOD_PLAN_ROWS);
    for (int i = 0; i < caps->mod_plan_count; i++) {
        const VNetModPkgRow& row = caps->mod_plan[i];
        FUZZ_CHECK(fuzz_terminated(row.id) && fuzz_terminated(row.ver) && fuzz_terminated(row.f) &&
                   fuzz_terminated(row.n) && fuzz_terminated(row.nf));
        FUZZ_CHECK(row.id[0] && row.ver[0]);
        FUZZ_CHECK(!std::strpbrk(row.id, "@;") && !std::strpbrk(row.ver, "/;") && !std::strpbrk(row.f, " ;"));
        // The display name is the id, cut before a character that does not fit.
        const size_t name = std::strlen(row.n), id = std::strlen(row.id);
        FUZZ_CHECK(std::strncmp(row.n, row.id, name) == 0);
        FUZZ_CHECK(name == id || (id >= sizeof row.n - 1 && name + 3 >= sizeof row.n - 1));
    }
    const int rows = table->lobby_mods_count(nullptr);
    FUZZ_CHECK(rows == caps->mod_plan_count);
    for (int i = 0; i <= rows; i++) {
        VantrelLauncherCNetplayLobbyMod mod;
        std::memset(&mod, 0xA5, sizeof mod);
        const int got = table->lobby_mods_get(nullptr, i, &mod);
        FUZZ_CHECK(got == (i < rows ? 1 : 0));
        FUZZ_CHECK(fuzz_terminated(mod.package_id) && fuzz_terminated(mod.version) &&
                   fuzz_terminated(mod.name) && fuzz_terminated(mod.status) &&
                   fuzz_terminated(mod.host_features) && fuzz_terminated(mod.plan_features));
        FUZZ_CHECK(!std::strchr(mod.host_features, ';'));
    }
    mod_set_sync_step();
    room_mods_ready();

    g_netplay_host.joined_lan = g_netplay_host.joined_direct = 0;
    return 0;
}
