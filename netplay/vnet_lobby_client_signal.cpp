// The match's paths as the lobby describes them: the local bind and peer endpoints derived from
// a launch, the server-input-relay test, and the ICE hand-over that keeps the hub's connected
// agents for the game's netplay glue between the launch message and the session start.
#include <cstdio>
#include <cstring>

#include "netplay/vnet/vnet_host_ice.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"

VNetHostRelay* g_host_relay = nullptr;
VNetHostIce* g_host_ice = nullptr;
int g_launch_named_ice = 0;

namespace {

constexpr int ICE_SEATS = 8;

struct VNetIceLaunch {
    int ready;
    int is_host;
    int seats;
    VNetIceLaunchSeat seat[ICE_SEATS];
    VNetIceAgent* guest_agent;
    uint64_t started_ms;
    char error[200];
};

VNetIceLaunch g_il;

void set_ice_error(const char* text) {
    lobby_copy_text(g_il.error, sizeof g_il.error, text);
}

// Destroys every agent the record holds and clears it, keeping its error text.
void release_held(void) {
    for (int i = 0; i < g_il.seats && i < ICE_SEATS; i++)
        if (g_il.seat[i].agent) vnet_host_ice_destroy_agent(g_il.seat[i].agent);
    if (g_il.guest_agent) vnet_host_ice_destroy_agent(g_il.guest_agent);
    char error[sizeof g_il.error];
    std::memcpy(error, g_il.error, sizeof error);
    g_il = VNetIceLaunch{};
    std::memcpy(g_il.error, error, sizeof error);
}

bool is_self_id(const char* id) {
    return g_lc.player_id[0] && std::strcmp(id, g_lc.player_id) == 0;
}

// The same-endpoint condition: both endpoints end in a usable port and are the same text.
bool same_endpoints(void) {
    const VNetLobbyJoinInfo& j = g_lc.join;
    return lobby_endpoint_port(j.host_endpoint) > 0 && lobby_endpoint_port(j.guest_endpoint) > 0 &&
           std::strcmp(j.host_endpoint, j.guest_endpoint) == 0;
}

void copy_endpoint(char* out, const char* text) {
    lobby_copy_text(out, sizeof g_lc.join.bind_endpoint, text);
}

}  // namespace

int lobby_endpoint_port(const char* text) {
    if (!text) return 0;
    const char* colon = std::strrchr(text, ':');
    if (!colon || !colon[1]) return 0;
    long port = 0;
    for (const char* p = colon + 1; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        port = port * 10 + (*p - '0');
        if (port > 65535) return 0;
    }
    return static_cast<int>(port);
}

int using_server_input_relay(void) {
    if (g_launch_named_ice) return 0;
    if (g_lc.caps.valid && g_lc.caps.force_input_relay) return 1;
    if (!same_endpoints()) return 0;
    return !g_lc.local_bind[0] || std::strcmp(g_lc.local_bind, g_lc.join.host_endpoint) != 0;
}

void fill_peer_bind_from_join(void) {
    VNetLobbyJoinInfo& j = g_lc.join;
    j.bind_endpoint[0] = 0;
    j.peer_endpoint[0] = 0;
    const bool forced = g_lc.caps.valid && g_lc.caps.force_input_relay;
    const bool same = same_endpoints();
    if (!j.host_transport && !g_launch_named_ice && (forced || same)) {
        // The server named this client's own endpoint for both: a direct match after all.
        const bool own_endpoint = !forced && g_lc.local_bind[0] &&
                                  std::strcmp(g_lc.local_bind, j.host_endpoint) == 0 && !j.host_via_ice;
        if (!own_endpoint) {
            copy_endpoint(j.bind_endpoint, "0.0.0.0:0");
            if (!j.host_via_ice) copy_endpoint(j.peer_endpoint, j.host_endpoint);
            return;
        }
    }
    if (j.host_via_ice) {
        copy_endpoint(j.bind_endpoint, "0.0.0.0:0");
        return;
    }
    if (g_lc.is_host) {
        const char* colon = std::strrchr(g_lc.local_bind, ':');
        char bind[64];
        if (colon && colon[1]) {
            std::snprintf(bind, sizeof bind, "0.0.0.0:%s", colon + 1);
        } else {
            lobby_copy_text(bind, sizeof bind, g_lc.local_bind);
        }
        copy_endpoint(j.bind_endpoint, bind);
        if (!j.host_transport && lobby_endpoint_port(j.guest_endpoint) > 0)
            copy_endpoint(j.peer_endpoint, j.guest_endpoint);
        return;
    }
    copy_endpoint(j.bind_endpoint, g_lc.local_bind);
    copy_endpoint(j.peer_endpoint, j.host_endpoint);
}

void ice_launch_discard(void) {
    release_held();
}

void ice_launch_clear_error(void) {
    g_il.error[0] = 0;
}

int ice_launch_prepare(void) {
    release_held();
    g_il.error[0] = 0;
    g_il.is_host = g_lc.is_host;
    g_il.started_ms = vnet_os_monotonic_ms();
    if (!g_host_ice) {
        set_ice_error("no ICE agents exist (this build cannot run ICE, or the room was not seated)");
    } else if (g_lc.is_host) {
        const int rows = g_lc.member_count < 0                    ? 0
                         : g_lc.member_count > VNET_LOBBY_MEMBERS ? VNET_LOBBY_MEMBERS
                                                                  : g_lc.member_count;
        for (int i = 0; i < rows; i++) {
            const VNetLobbyMember& m = g_lc.members[i];
            if (m.spectator || !m.player_id[0] || is_self_id(m.player_id)) continue;
            if (g_il.seats >= ICE_SEATS) {
                set_ice_error("too many guests for the ICE hub");
                break;
            }
            VNetIceAgent* agent = vnet_host_ice_take_completed(g_host_ice, m.player_id);
            if (!agent) {
                std::snprintf(g_il.error, sizeof g_il.error, "\"%s\" (seat %d) is not connected over ICE",
                              m.display_name[0] ? m.display_name : m.player_id, m.slot);
                break;
            }
            VNetIceLaunchSeat& seat = g_il.seat[g_il.seats++];
            seat.slot = m.slot;
            lobby_copy_text(seat.player_id, sizeof seat.player_id, m.player_id);
            seat.agent = agent;
        }
        if (!g_il.error[0] && g_il.seats == 0) set_ice_error("no guest is seated");
    } else {
        g_il.guest_agent = vnet_host_ice_take_completed(g_host_ice, g_lc.host_player_id);
        if (!g_il.guest_agent) set_ice_error("this client is not connected to the host over ICE");
    }
    if (g_il.error[0]) {
        release_held();
        return -1;
    }
    g_il.ready = 1;
    return 0;
}

const char* vnet_lobby_ice_launch_error(void) {
    return g_il.error;
}
