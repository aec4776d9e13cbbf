// np_peer's netplay host commands: the launcher's table of netplay operations driven the way the
// launcher drives it, each answered with {"ev":"host","op":...}.
//
// host_init {game_name, game_version, room_file, beacon_port, first_address}: starts the host
// (first_address, when given, stands for this machine's first adapter address); host_create
// {name, bind, password, seats}; host_join {id, password, bind}; host_pump {ms}: pumps the LAN
// side for that long; host_chat {text}; host_swap_request {seat}; host_swap_respond {accept};
// host_kick {seat}; host_start; host_state: mode, members, chat lines, swap state, the room list,
// the last error and, when a launch is pending, the filled launch record.
#include "np_peer_host.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "netplay/vantrel_netplay_host.h"
#include "netplay/vantrel_netplay_host_internal.h"
#include "netplay/vnet_lobby_client.h"
#include "platform/platform_time.h"

namespace {

using nlohmann::json;

std::string s_game, s_version, s_room_file, s_first_address;
const VantrelLauncherCNetplayCallbacks* s_cb = nullptr;

int first_address(VNetIpv4Row* rows, int capacity) {
    if (capacity < 1) return 0;
    rows[0] = VNetIpv4Row{};
    std::snprintf(rows[0].address, sizeof rows[0].address, "%s", s_first_address.c_str());
    return 1;
}

json state() {
    json members = json::array();
    const int count = s_cb->member_count(nullptr);
    for (int i = 0; i < count; i++) {
        VantrelLauncherCNetplayMember m{};
        if (!s_cb->member_get(nullptr, i, &m)) continue;
        members.push_back({{"seat", m.seat},
                           {"name", m.name},
                           {"host", m.is_host},
                           {"local", m.is_local},
                           {"ready", m.ready}});
    }
    json chat = json::array();
    const int lines = s_cb->chat_count(nullptr);
    for (int i = 0; i < lines; i++) {
        VantrelLauncherCNetplayChatLine line{};
        if (s_cb->chat_get(nullptr, i, &line)) chat.push_back({{"sender", line.sender}, {"text", line.text}});
    }
    json rooms = json::array();
    const int room_count = s_cb->list_count(nullptr);
    for (int i = 0; i < room_count; i++) {
        VantrelLauncherCNetplayRoomRow row{};
        if (s_cb->list_get(nullptr, i, &row)) rooms.push_back({{"id", row.room_id}, {"name", row.name}});
    }
    char swap_name[64] = "";
    int swap_seat = -1;
    const int incoming = s_cb->seat_swap_incoming(nullptr, swap_name, sizeof swap_name, &swap_seat);
    json out = {{"ev", "host"},
                {"op", "state"},
                {"mode", static_cast<int>(vnh_mode())},
                {"in_lobby", s_cb->in_lobby(nullptr)},
                {"is_host", s_cb->is_host(nullptr)},
                {"members", members},
                {"chat", chat},
                {"rooms", rooms},
                {"swap_incoming", incoming},
                {"swap_outgoing", s_cb->seat_swap_outgoing(nullptr)},
                {"last_error", s_cb->last_error(nullptr)}};
    if (s_cb->launch_pending(nullptr)) {
        VantrelLauncherCNetplayLaunch launch{};
        if (s_cb->fill_launch(nullptr, &launch))
            out["launch"] = {{"session", launch.session_number},
                             {"bind", launch.bind},
                             {"peer", launch.peer},
                             {"local_slot", launch.local_slot},
                             {"input_delay", launch.input_delay}};
    }
    return out;
}

json answer(const char* op, int result) {
    return {{"ev", "host"}, {"op", op}, {"result", result}};
}

}  // namespace

bool np_peer_host_command(const std::string& name, const json& cmd, void (*emit)(const json&)) {
    if (name == "host_init") {
        s_game = cmd.value("game_name", "Game");
        s_version = cmd.value("game_version", "1.0");
        s_room_file = cmd.value("room_file", "");
        s_first_address = cmd.value("first_address", "");
        g_vnh_beacon_port = static_cast<uint16_t>(cmd.value("beacon_port", 0));
        if (!s_first_address.empty()) g_vnh_seams.enumerate_ipv4 = first_address;
        VantrelNetplayHostConfig config{};
        config.game_name = s_game.c_str();
        config.game_version = s_version.c_str();
        config.room_file_path = s_room_file.c_str();
        config.default_player_count = 2;
        config.max_player_count = 4;
        const int result = vantrel_netplay_host_init(&config);
        s_cb = vantrel_netplay_host_callbacks();
        emit(answer("init", result));
        return true;
    }
    if (name.rfind("host_", 0) != 0) return false;
    if (!s_cb) {
        emit({{"ev", "error"}, {"what", "host_init first"}});
        return true;
    }
    if (name == "host_create") {
        char bind[VANTREL_NETPLAY_ENDPOINT_BYTES];
        std::snprintf(bind, sizeof bind, "%s", cmd.value("bind", "").c_str());
        const std::string room = cmd.value("name", "");
        const std::string password = cmd.value("password", "");
        json out = answer("create", s_cb->create(nullptr, room.c_str(), bind, password.c_str(), nullptr, 1,
                                                 cmd.value("seats", 2)));
        out["bind"] = bind;
        emit(out);
    } else if (name == "host_join") {
        const std::string id = cmd.value("id", "");
        const std::string password = cmd.value("password", "");
        emit(answer("join", s_cb->join(nullptr, id.c_str(), password.c_str(), nullptr)));
    } else if (name == "host_pump") {
        const uint64_t deadline = platform_ticks_ms() + static_cast<uint64_t>(cmd.value("ms", 0));
        do {
            vnh_lan_pump_step();
            platform_sleep_ms(5);
        } while (platform_ticks_ms() < deadline);
        emit(answer("pump", 0));
    } else if (name == "host_chat") {
        emit(answer("chat", s_cb->chat_send(nullptr, cmd.value("text", "").c_str())));
    } else if (name == "host_swap_request") {
        emit(answer("swap_request", s_cb->seat_swap_request(nullptr, cmd.value("seat", 0))));
    } else if (name == "host_swap_respond") {
        emit(answer("swap_respond", s_cb->seat_swap_respond(nullptr, cmd.value("accept", 0))));
    } else if (name == "host_kick") {
        emit(answer("kick", s_cb->kick_member(nullptr, cmd.value("seat", 1))));
    } else if (name == "host_start") {
        emit(answer("start", s_cb->request_start(nullptr, nullptr)));
    } else if (name == "host_display_name") {
        vnet_lobby_set_display_name(cmd.value("name", "").c_str());
        emit(answer("display_name", 0));
    } else if (name == "host_state") {
        emit(state());
    } else {
        return false;
    }
    return true;
}

void np_peer_host_shutdown(void) {
    if (s_cb) vantrel_netplay_host_shutdown();
    s_cb = nullptr;
}
