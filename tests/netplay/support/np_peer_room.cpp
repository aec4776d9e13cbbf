// np_peer's room commands, each answered with {"ev":"room","op":<command>,"result":...} and the
// room's state (in_lobby, is_host, lobby_id, members, launch_pending, last_error, ice_error,
// rtts of seats 0-7, relay_mode, hub_mode, hub_completed):
// - create {name, bind, seats, relay_host, relay_via_ice, plan: [{id, ver}...]}; join {lobby_id, bind};
// set_ready
//   {ready}; start; leave; room_status;
// - send_signal {to, type, flag, text}; poll_signals (with "signals": [{type, flag, text}...]);
// - take_hub {capacity} (with "seats": [{slot, player_id, state}...]) and take_guest (with
//   "state"): the agents taken are reported and destroyed at once;
// - try_fill_launch (with the record's bind, peer and host_via_ice);
// - request_list; list_status (with "rows": [{lobby_id, latency, measured, estimate}...] and
//   "server_rtt").
#include "np_peer_room.h"

#include <cstdio>

#include "netplay/vnet/vnet_host_ice.h"
#include "netplay/vnet/vnet_host_relay.h"
#include "netplay/vnet_lobby_client.h"

namespace {

using nlohmann::json;

// Gives an empty string for a missing key and also for a value of another type, where value()
// would throw.
std::string text_of(const json& cmd, const char* key) {
    const auto it = cmd.find(key);
    return it != cmd.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Queries the client afresh on every call, so the event shows the room as it stands after the
// command rather than a remembered state.
json room_state(const char* op, int result) {
    json rtts = json::array();
    // Asks for all eight seats, occupied or not, so that the position in the array is the seat
    // number.
    for (int seat = 0; seat < 8; seat++) rtts.push_back(vnet_lobby_member_latency_ms(seat));
    json members = json::array();
    for (int i = 0; i < vnet_lobby_member_count(); i++) {
        // A member that cannot be read is left out, so the array can be shorter than the member
        // count; identify members by "slot", not by position.
        VNetLobbyMember m{};
        if (vnet_lobby_member_get(i, &m))
            members.push_back({{"slot", m.slot}, {"player_id", m.player_id}, {"spectator", m.spectator}});
    }
    // Both status records start zeroed, so whatever the calls leave unfilled is reported as 0.
    VNetHostRelayStatus relay{};
    vnet_lobby_host_relay_status(&relay);
    VNetHostIceStatus hub{};
    vnet_lobby_host_ice_status(&hub);
    return {{"ev", "room"},
            {"op", op},
            {"result", result},
            {"in_lobby", vnet_lobby_in_lobby()},
            {"is_host", vnet_lobby_is_host()},
            {"lobby_id", vnet_lobby_join_info()->lobby_id},
            {"members", members},
            {"launch_pending", vnet_lobby_launch_pending()},
            {"last_error", vnet_lobby_join_info()->last_error},
            {"ice_error", vnet_lobby_ice_launch_error()},
            {"rtts", rtts},
            {"relay_mode", relay.mode},
            {"hub_mode", hub.mode},
            {"hub_completed", hub.completed}};
}

}  // namespace

bool np_peer_room_command(const std::string& name, const json& cmd, void (*emit)(const json&)) {
    int result = 0;
    // Holds the fields that only some commands report; they are merged into the common state at
    // the end.
    json extra = json::object();
    if (name == "create") {
        // The created room always has an input delay of 2 and rollback on. Only the two relay
        // settings and the mod plan come from the command.
        VNetMatchCaps caps{};
        caps.valid = 1;
        caps.input_delay = 2;
        caps.rollback = 1;
        caps.relay_host = cmd.value("relay_host", 0);
        caps.relay_via_ice = cmd.value("relay_via_ice", 0);
        if (const auto plan = cmd.find("plan"); plan != cmd.end() && plan->is_array()) {
            for (const json& r : *plan) {
                // Plan rows beyond the fixed table are dropped without an error, and the check
                // must precede the increment below to keep the index inside the table.
                if (caps.mod_plan_count >= VNET_MOD_PLAN_ROWS) break;
                VNetModPkgRow& row = caps.mod_plan[caps.mod_plan_count++];
                std::snprintf(row.id, sizeof row.id, "%s", r.value("id", "").c_str());
                std::snprintf(row.ver, sizeof row.ver, "%s", r.value("ver", "").c_str());
            }
        }
        result = vnet_lobby_create(text_of(cmd, "name").c_str(), nullptr, nullptr, nullptr,
                                   text_of(cmd, "bind").c_str(), &caps, cmd.value("seats", 2));
    } else if (name == "join") {
        result = vnet_lobby_join(text_of(cmd, "lobby_id").c_str(), nullptr, text_of(cmd, "bind").c_str());
    } else if (name == "set_ready") {
        // Without "ready" the seat becomes ready; send 0 to withdraw.
        result = vnet_lobby_set_ready(cmd.value("ready", 1));
    } else if (name == "start") {
        // Starts with the match settings the client currently holds, not with values from this
        // command.
        result = vnet_lobby_request_start(vnet_lobby_match_caps());
    } else if (name == "leave") {
        result = vnet_lobby_leave();
    } else if (name == "room_status") {
    } else if (name == "send_signal") {
        result = vnet_lobby_send_signal_to(text_of(cmd, "to").c_str(), cmd.value("type", 0),
                                           cmd.value("flag", 0), text_of(cmd, "text").c_str());
    } else if (name == "poll_signals") {
        json items = json::array();
        int type = 0, flag = 0;
        static char text[4096];
        // Polls until nothing is left, so the command empties the queue and its result is the
        // number of signals taken. The buffer is reused for each one; that works because the JSON
        // item copies the text before the next poll.
        while (vnet_lobby_poll_signal(&type, &flag, text, sizeof text))
            items.push_back({{"type", type}, {"flag", flag}, {"text", text}});
        result = static_cast<int>(items.size());
        extra["signals"] = items;
    } else if (name == "take_hub") {
        VNetIceLaunchSeat seats[8]{};
        const int capacity = cmd.value("capacity", 8);
        // Limited to the eight entries of `seats`: a capacity of 12 asks for 8, and one of 3 asks
        // for 3.
        result = vnet_lobby_ice_take_hub(seats, capacity < 8 ? capacity : 8);
        json taken = json::array();
        for (int i = 0; i < result; i++) {
            // The state has to be read before the destroy call below ends the agent. Taking the
            // agents makes this command responsible for them, and none is kept for a later one.
            taken.push_back({{"slot", seats[i].slot},
                             {"player_id", seats[i].player_id},
                             {"state", vnet_ice_agent_state(seats[i].agent)}});
            vnet_host_ice_destroy_agent(seats[i].agent);
        }
        extra["seats"] = taken;
    } else if (name == "take_guest") {
        VNetIceAgent* agent = vnet_lobby_ice_take_guest_agent();
        // Result is 1 when an agent was handed over and 0 when there was none. The state is read
        // first here too, since the agent is gone after the destroy.
        result = agent ? 1 : 0;
        extra["state"] = vnet_ice_agent_state(agent);
        if (agent) vnet_host_ice_destroy_agent(agent);
    } else if (name == "try_fill_launch") {
        // Zeroed first because its endpoints are reported whatever the result; those left unfilled
        // come out as empty strings.
        VNetLobbyJoinInfo info{};
        result = vnet_lobby_try_fill_launch(&info);
        extra["bind"] = info.bind_endpoint;
        extra["peer"] = info.peer_endpoint;
        extra["host_via_ice"] = info.host_via_ice;
    } else if (name == "request_list") {
        result = vnet_lobby_request_list();
    } else if (name == "list_status") {
        json rows = json::array();
        for (int i = 0; i < vnet_lobby_list_count(); i++) {
            VNetLobbyListRow row{};
            vnet_lobby_list_get(i, &row);
            int measured = 0;
            // The row, its latency and its estimate are all looked up by the same index within one
            // pass, so they belong together. `measured` is reset for each row so that no flag
            // carries over from the one before.
            const int latency = vnet_lobby_list_latency_ms(i, &measured);
            rows.push_back({{"lobby_id", row.lobby_id},
                            {"latency", latency},
                            {"measured", measured},
                            {"estimate", vnet_lobby_list_latency_estimate_ms(i)}});
        }
        result = static_cast<int>(rows.size());
        extra["rows"] = rows;
        extra["server_rtt"] = vnet_lobby_server_rtt_ms();
    } else {
        return false;
    }
    // Must run after the command, since it reads the resulting state. update() overwrites equal
    // keys, so a new extra field needs a name that room_state does not use.
    json event = room_state(name.c_str(), result);
    event.update(extra);
    emit(event);
    return true;
}
