// np_peer's LAN commands: the room file, UDP port probes and a Direct IP host or guest whose
// pump loops run for a given time and report what happened. See np_peer.cpp for the list.
#include "np_peer_lan.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "netplay/launcher_udp_port.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet_lan_direct.h"
#include "netplay/vnet_lan_lobby.h"
#include "platform/platform_time.h"

namespace {

using nlohmann::json;

// Both contexts are set by a command, direct_host for this one and direct_join for the guest, and
// stay open across later commands until np_peer_lan_shutdown. Open, join and close get the
// pointer's address, the other calls the pointer itself.
VNetLanDirectHost* s_host = nullptr;
VNetLanDirectGuest* s_guest = nullptr;
// The room a run or do command works on. direct_host replaces it, host_do replaces it when the
// command carries a "room", and the pump gets a pointer to it, so its contents can change between
// commands.
VNetLanRoom s_host_room{};
VNetLanRoom s_guest_room{};
// Sockets that udp_hold managed to bind. Keeping them open keeps their ports taken until
// np_peer_lan_shutdown.
std::vector<uint64_t> s_held;

// N is deduced from the array, so the bound is always the field's own size: longer text is cut to
// N - 1 characters and terminated. A missing key gives an empty field, while a value that is not a
// string makes value() throw.
template <size_t N>
void set_text(char (&field)[N], const json& room, const char* key) {
    const std::string text = room.value(key, std::string());
    std::snprintf(field, N, "%s", text.c_str());
}

// Builds a whole room from the keys present and gives the rest their defaults (input_delay 2,
// prediction 4, otherwise empty or 0). Nothing is merged with an earlier room, so a command that
// sends only "guest_name" also resets the endpoint and the seat.
VNetLanRoom room_from(const json& j) {
    VNetLanRoom r{};
    set_text(r.room_name, j, "room_name");
    set_text(r.game_name, j, "game_name");
    set_text(r.game_version, j, "game_version");
    set_text(r.host_endpoint, j, "host_endpoint");
    set_text(r.host_name, j, "host_name");
    set_text(r.guest_name, j, "guest_name");
    set_text(r.password, j, "password");
    set_text(r.mod_set, j, "mod_set");
    r.started = j.value("started", 0);
    r.host_seat = j.value("host_seat", 0);
    r.input_delay = j.value("input_delay", 2);
    r.rollback = j.value("rollback", 0);
    r.prediction = j.value("prediction", 4);
    r.session_number = j.value("session_number", 0u);
    r.session_variant = j.value("session_variant", 0);
    return r;
}

// Uses the same keys as room_from, so a reported room can be sent back as a command's "room". A
// field added to one belongs in the other too.
json room_json(const VNetLanRoom& r) {
    return {{"room_name", r.room_name},
            {"game_name", r.game_name},
            {"game_version", r.game_version},
            {"host_endpoint", r.host_endpoint},
            {"host_name", r.host_name},
            {"guest_name", r.guest_name},
            {"password", r.password},
            {"started", r.started},
            {"host_seat", r.host_seat},
            {"input_delay", r.input_delay},
            {"rollback", r.rollback},
            {"prediction", r.prediction},
            {"session_number", r.session_number},
            {"session_variant", r.session_variant},
            {"mod_set", r.mod_set}};
}

json line_json(const VNetLanChatLine& l) {
    return {{"id", l.sender_id}, {"name", l.sender_name}, {"text", l.text}};
}

std::string text(const json& cmd, const char* key) {
    return cmd.value(key, std::string());
}

// A text argument that may be missing (null pointer).
const char* optional(const json& cmd, const char* key, std::string* keep) {
    // JSON null and other types count as missing as well, but an empty string does not: it gives a
    // pointer to "". The pointer returned points into *keep, so each argument of a call needs a
    // string of its own that outlives the call.
    if (!cmd.contains(key) || !cmd[key].is_string()) return nullptr;
    *keep = cmd[key].get<std::string>();
    return keep->c_str();
}

// Pumps until `until` is seen or `ms` passed, reporting each event on the way.
void run_host(int ms, const std::string& until, void (*emit)(const json&)) {
    // With ms at 0 the deadline has already come, so nothing is pumped and only the closing
    // host_ran event is sent.
    const uint64_t deadline = platform_ticks_ms() + static_cast<uint64_t>(ms);
    bool seen = false;
    // `seen` is tested only here, so the pass that meets the condition still reports its remaining
    // chat lines, swap request and round trip. An empty or unknown `until` matches nothing and the
    // loop runs for the full time.
    while (!seen && platform_ticks_ms() < deadline) {
        // -1 stands for no measurement in this pass; a value of 0 or more after the pump is
        // reported below.
        int rtt = -1;
        if (vnet_lan_direct_host_pump(s_host, &s_host_room, &rtt) == 1) {
            emit({{"ev", "direct"}, {"op", "host_changed"}, {"room", room_json(s_host_room)}});
            seen = seen || until == "change";
        }
        VNetLanChatLine line{};
        // Takes every waiting line before going on, so several lines that arrived together are all
        // reported in one pass, even when the first already satisfied "chat".
        while (vnet_lan_direct_host_take_chat(s_host, &line)) {
            emit({{"ev", "direct"}, {"op", "host_chat"}, {"line", line_json(line)}});
            seen = seen || until == "chat";
        }
        if (vnet_lan_direct_host_take_swap_request(s_host)) {
            emit({{"ev", "direct"}, {"op", "host_swap_request"}});
            seen = seen || until == "swap";
        }
        if (rtt >= 0) emit({{"ev", "direct"}, {"op", "host_rtt"}, {"ms", rtt}});
        platform_sleep_ms(2);
    }
    // Sent both on a match and on a timeout, so the caller can wait for it as the end of the run;
    // which of the two it was shows only in the events before it.
    emit({{"ev", "direct"}, {"op", "host_ran"}, {"room", room_json(s_host_room)}});
}

// Works like run_host, but `until` is a pump code. Code 0 never reaches the comparison, so the
// default of 0 means running for the full time.
void run_guest(int ms, int until, void (*emit)(const json&)) {
    const uint64_t deadline = platform_ticks_ms() + static_cast<uint64_t>(ms);
    bool seen = false;
    while (!seen && platform_ticks_ms() < deadline) {
        int rtt = -1;
        const int code = vnet_lan_direct_guest_pump(s_guest, &s_guest_room, &rtt);
        if (code != 0) {
            emit(
                {{"ev", "direct"}, {"op", "guest_event"}, {"code", code}, {"room", room_json(s_guest_room)}});
            seen = code == until;
        }
        VNetLanChatLine line{};
        // Chat and swap results are taken after the pump whatever its code was, so those already
        // waiting are still reported on the pass that ends the run.
        while (vnet_lan_direct_guest_take_chat(s_guest, &line))
            emit({{"ev", "direct"}, {"op", "guest_chat"}, {"line", line_json(line)}});
        int accepted = 0;
        if (vnet_lan_direct_guest_take_swap_result(s_guest, &accepted))
            emit({{"ev", "direct"}, {"op", "guest_swap_result"}, {"accepted", accepted}});
        // Sleeps only when the pump had nothing to report. After an event the next pump follows at
        // once, so a series of events is not spread out by 2 ms each.
        if (code == 0) platform_sleep_ms(2);
    }
    emit({{"ev", "direct"}, {"op", "guest_ran"}, {"room", room_json(s_guest_room)}});
}

int host_do(const json& cmd) {
    const std::string what = text(cmd, "what");
    // Must come before the choice below: start, caps and room pass s_host_room on, and would
    // otherwise pass the previous one. The room is replaced even when "what" is unknown.
    if (cmd.contains("room")) s_host_room = room_from(cmd["room"]);
    if (what == "start") return vnet_lan_direct_host_notify_start(s_host, &s_host_room);
    if (what == "caps") return vnet_lan_direct_host_notify_caps(s_host, &s_host_room);
    if (what == "room") return vnet_lan_direct_host_notify_room(s_host, &s_host_room);
    if (what == "kick") return vnet_lan_direct_host_notify_kick(s_host);
    if (what == "close") return vnet_lan_direct_host_notify_close(s_host);
    if (what == "ping") return vnet_lan_direct_host_ping(s_host);
    if (what == "swap_result") return vnet_lan_direct_host_send_swap_result(s_host, cmd.value("accepted", 0));
    if (what == "chat")
        return vnet_lan_direct_host_send_chat(s_host, text(cmd, "id").c_str(), text(cmd, "name").c_str(),
                                              text(cmd, "text").c_str());
    // An unknown "what" is still answered: -100 goes out as the event's result, and
    // np_peer_lan_command returns true because it knows the command's name.
    return -100;
}

int guest_do(const json& cmd) {
    const std::string what = text(cmd, "what");
    if (what == "chat")
        return vnet_lan_direct_guest_send_chat(s_guest, text(cmd, "id").c_str(), text(cmd, "text").c_str());
    if (what == "swap") return vnet_lan_direct_guest_send_swap_request(s_guest);
    if (what == "leave") return vnet_lan_direct_guest_leave(s_guest);
    if (what == "ping") return vnet_lan_direct_guest_ping(s_guest);
    if (what == "close") {
        // Takes the pointer's address, unlike the calls above, and has no result of its own to
        // report, hence the fixed 0.
        vnet_lan_direct_guest_close(&s_guest);
        return 0;
    }
    return -100;
}

// Publishes two rooms in turn `count` times; the first failure, or 0.
int rewrite(const std::string& path, int count) {
    // The two rooms share game name and version, so one filter accepts both, but differ in text
    // lengths, mod_set and numbers, so a reader can tell which one it got.
    VNetLanRoom rooms[2] = {};
    for (int i = 0; i < 2; i++) {
        VNetLanRoom& r = rooms[i];
        std::snprintf(r.room_name, sizeof r.room_name, "%s", i ? "Second room" : "First");
        std::snprintf(r.game_name, sizeof r.game_name, "Game");
        std::snprintf(r.game_version, sizeof r.game_version, "1.0");
        std::snprintf(r.host_endpoint, sizeof r.host_endpoint, "%s", i ? "10.0.0.2:7000" : "10.0.0.1:7777");
        std::snprintf(r.host_name, sizeof r.host_name, "%s", i ? "Bea" : "Ann");
        // Fills all but the last byte, which is still zero from the initialiser and ends the
        // string. This gives the longest text the field can hold.
        std::memset(r.mod_set, i ? 'b' : 'a', sizeof r.mod_set - 1);
        r.input_delay = i ? 20 : 2;
        r.prediction = i ? 16 : 2;
        r.session_number = i ? 2 : 1;
    }
    for (int n = 0; n < count; n++) {
        // Even rounds publish the first room and odd rounds the second: a count of 3 gives First,
        // Second room, First, and leaves First published. A count of 0 or less publishes nothing
        // and returns 0.
        const int result = vnet_lan_lobby_publish(path.c_str(), &rooms[n % 2]);
        if (result != 0) return result;
    }
    return 0;
}

}  // namespace

// The return value says only whether the name was known. A known command that fails still returns
// true and carries its failure in the event's "result".
bool np_peer_lan_command(const std::string& name, const json& cmd, void (*emit)(const json&)) {
    const std::string path = text(cmd, "path");
    // Storage for the optional() arguments, one string each, because all the pointers of a call
    // must stay valid at the same time.
    std::string a, b, c, d, e;
    auto lan = [&](const char* op, int result) { emit({{"ev", "lan"}, {"op", op}, {"result", result}}); };
    if (name == "lan_publish") {
        const VNetLanRoom room = room_from(cmd.value("room", json::object()));
        lan("publish", vnet_lan_lobby_publish(path.c_str(), &room));
    } else if (name == "lan_read") {
        // Starts zeroed because the room is reported whatever the result, so fields the call does
        // not fill come out empty or 0.
        VNetLanRoom room{};
        const int result =
            vnet_lan_lobby_read(path.c_str(), optional(cmd, "game", &a), optional(cmd, "version", &b), &room);
        emit({{"ev", "lan"}, {"op", "read"}, {"result", result}, {"room", room_json(room)}});
    } else if (name == "lan_join") {
        VNetLanRoom room{};
        const int result =
            vnet_lan_lobby_join(path.c_str(), optional(cmd, "game", &a), optional(cmd, "version", &b),
                                optional(cmd, "password", &c), optional(cmd, "player", &d), &room);
        emit({{"ev", "lan"}, {"op", "join"}, {"result", result}, {"room", room_json(room)}});
    } else if (name == "lan_leave") {
        lan("leave", vnet_lan_lobby_leave(path.c_str(), cmd.value("remove", 0)));
    } else if (name == "lan_kick") {
        lan("kick", vnet_lan_lobby_kick(path.c_str()));
    } else if (name == "lan_set_started") {
        lan("set_started", vnet_lan_lobby_set_started(path.c_str(), cmd.value("started", 1)));
    } else if (name == "lan_set_host_slot") {
        lan("set_host_slot", vnet_lan_lobby_set_host_slot(path.c_str(), cmd.value("slot", 0)));
    } else if (name == "lan_rewrite") {
        lan("rewrite", rewrite(path, cmd.value("count", 1)));
    } else if (name == "udp_hold") {
        uint64_t socket = vnet_os_socket_create_dgram();
        // Without "port" the bind uses port 0, which lets the system pick a free one; the event
        // does not say which.
        const VNetSockAddr any = vnet_sockaddr_ipv4(0, static_cast<uint16_t>(cmd.value("port", 0)));
        const int result = vnet_os_bind(socket, &any) == 0 ? 0 : -1;
        if (result == 0) {
            // From here s_held owns the socket. One that failed to bind is destroyed at once
            // instead, so the list holds bound sockets only.
            s_held.push_back(socket);
        } else {
            vnet_os_socket_destroy(&socket);
        }
        emit({{"ev", "udp"}, {"op", "hold"}, {"result", result}});
    } else if (name == "udp_guest_bind") {
        char bind[32] = "";
        const int result = launcher_udp_prepare_guest_bind(bind, sizeof bind);
        emit({{"ev", "udp"}, {"op", "guest_bind"}, {"result", result}, {"text", bind}});
    } else if (name == "udp_find") {
        emit({{"ev", "udp"},
              {"op", "find"},
              {"port", launcher_udp_find_free_port(cmd.value("first", 0), cmd.value("count", 0))}});
    } else if (name == "direct_host") {
        // Set before the open, which gets a pointer to this room. A missing "bind" is passed as an
        // empty string here, while direct_join passes a null pointer for it.
        s_host_room = room_from(cmd.value("room", json::object()));
        emit({{"ev", "direct"},
              {"op", "host_open"},
              {"result", vnet_lan_direct_host_open(&s_host, text(cmd, "bind").c_str(), &s_host_room)}});
    } else if (name == "direct_host_run") {
        run_host(cmd.value("ms", 1000), text(cmd, "until"), emit);
    } else if (name == "direct_host_do") {
        emit({{"ev", "direct"}, {"op", "host_do"}, {"what", text(cmd, "what")}, {"result", host_do(cmd)}});
    } else if (name == "direct_join") {
        const int result = vnet_lan_direct_guest_join(
            text(cmd, "endpoint").c_str(), optional(cmd, "game", &a), optional(cmd, "version", &b),
            optional(cmd, "password", &c), optional(cmd, "player", &d), optional(cmd, "bind", &e),
            cmd.value("timeout", 0), &s_guest_room, &s_guest);
        emit({{"ev", "direct"}, {"op", "joined"}, {"result", result}, {"room", room_json(s_guest_room)}});
    } else if (name == "direct_guest_run") {
        run_guest(cmd.value("ms", 1000), cmd.value("until", 0), emit);
    } else if (name == "direct_guest_do") {
        emit({{"ev", "direct"}, {"op", "guest_do"}, {"what", text(cmd, "what")}, {"result", guest_do(cmd)}});
    } else {
        // Leaves before any event is sent, so the caller can offer the command to another handler.
        return false;
    }
    return true;
}

void np_peer_lan_shutdown(void) {
    vnet_lan_direct_guest_close(&s_guest);
    vnet_lan_direct_host_close(&s_host);
    // Iterates by reference because the destroy call takes the address of the stored handle.
    // Clearing the list afterwards keeps a second shutdown from destroying the same handles again.
    for (uint64_t& socket : s_held) vnet_os_socket_destroy(&socket);
    s_held.clear();
}
