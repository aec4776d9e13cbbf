// np_peer: one lobby client in a process of its own, driven by JSON lines on standard input and
// reporting JSON lines on standard output, so a test can run several peers (in separate network
// namespaces when it needs to). Every diagnostic line of the client is reported as
// {"ev":"diag","text":...} as well as written to standard error.
//
// Commands ("cmd"): configure {game_name, game_version, platform, max_seats, automatch_seats,
// env_prefix}; identity {name, version}; display_name {name}; connect {url}; pump {ms};
// wait_ready {ms}; status; disconnect; quit. Connect answers {"ev":"connect","result":...}, the
// others a status event. Room, signal and hand-over commands: np_peer_room.cpp; mod transfer
// commands: np_peer_modxfer.cpp; netplay host commands: np_peer_host.cpp.
//
// LAN commands (np_peer_lan.cpp), each answered with an event naming its "op":
// - room file ({"ev":"lan"}): lan_publish {path, room}; lan_read {path, game, version} (with the
//   room); lan_join {path, game, version, password, player} (with the room); lan_leave {path,
//   remove}; lan_kick {path}; lan_set_started {path, started}; lan_set_host_slot {path, slot};
//   lan_rewrite {path, count}: publishes two different rooms in turn, count times.
// - ports ({"ev":"udp"}): udp_hold {port} keeps a socket bound on it; udp_guest_bind;
//   udp_find {first, count}.
// - Direct IP ({"ev":"direct"}): direct_host {bind, room}; direct_host_run {ms, until:
//   "change"|"chat"|"swap"} pumps and reports host_changed, host_chat, host_swap_request and
//   host_rtt, then host_ran; direct_host_do {what: start|caps|room|kick|close|ping|chat|
//   swap_result, room?, id, name, text, accepted}; direct_join {endpoint, game, version,
//   password, player, bind, timeout}; direct_guest_run {ms, until: a pump result} reports
//   guest_event, guest_chat and guest_swap_result, then guest_ran; direct_guest_do {what:
//   chat|swap|leave|ping|close, id, text}. Rooms are objects with the record's field names.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "netplay/vnet_lobby_client.h"
#include "np_peer_host.h"
#include "np_peer_lan.h"
#include "np_peer_modxfer.h"
#include "np_peer_room.h"
#include "platform/platform_diag.h"
#include "platform/platform_time.h"

namespace {

void emit(const nlohmann::json& event) {
    const std::string text = event.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void on_diag(const char*, const char* line, void*) {
    std::fprintf(stderr, "%s\n", line);
    emit({{"ev", "diag"}, {"text", line}});
}

// Null members read as null pointers.
std::string text_or(const nlohmann::json& cmd, const char* key, bool* present) {
    const auto it = cmd.find(key);
    *present = it != cmd.end() && it->is_string();
    return *present ? it->get<std::string>() : std::string();
}

void pump_for(int ms, bool (*until)(void)) {
    const uint64_t deadline = platform_ticks_ms() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
    for (;;) {
        vnet_lobby_pump();
        if (until && until()) return;
        if (platform_ticks_ms() >= deadline) return;
        platform_sleep_ms(5);
    }
}

bool is_ready(void) {
    return vnet_lobby_ready() != 0;
}

nlohmann::json status(void) {
    return {{"ev", "status"},
            {"connected", vnet_lobby_connected()},
            {"ready", vnet_lobby_ready()},
            {"player_id", vnet_lobby_player_id()},
            {"display_name", vnet_lobby_display_name()},
            {"game_version", vnet_lobby_game_version()},
            {"version_filter_strict", vnet_lobby_version_filter_strict()},
            {"default_url", vnet_lobby_default_url()},
            {"url", vnet_lobby_url()}};
}

}  // namespace

int main() {
    platform_diag_set_sink(on_diag, nullptr, nullptr);
    std::string line;
    while (std::getline(std::cin, line)) {
        const nlohmann::json cmd = nlohmann::json::parse(line, nullptr, false);
        if (!cmd.is_object() || !cmd.contains("cmd") || !cmd["cmd"].is_string()) {
            emit({{"ev", "error"}, {"what", "not a command"}});
            continue;
        }
        const std::string name = cmd["cmd"];
        bool has_a = false, has_b = false;
        if (name == "configure") {
            const std::string game = text_or(cmd, "game_name", &has_a);
            const std::string version = text_or(cmd, "game_version", &has_b);
            bool has_platform = false, has_prefix = false;
            const std::string platform = text_or(cmd, "platform", &has_platform);
            const std::string prefix = text_or(cmd, "env_prefix", &has_prefix);
            VNetLobbyConfig config{has_a ? game.c_str() : nullptr,
                                   has_b ? version.c_str() : nullptr,
                                   has_platform ? platform.c_str() : nullptr,
                                   cmd.value("max_seats", 4),
                                   cmd.value("automatch_seats", 2),
                                   has_prefix ? prefix.c_str() : nullptr};
            vnet_lobby_configure(&config);
            emit(status());
        } else if (name == "identity") {
            const std::string game = text_or(cmd, "name", &has_a);
            const std::string version = text_or(cmd, "version", &has_b);
            vnet_lobby_set_game_identity(has_a ? game.c_str() : nullptr, has_b ? version.c_str() : nullptr);
            emit(status());
        } else if (name == "display_name") {
            const std::string display = text_or(cmd, "name", &has_a);
            vnet_lobby_set_display_name(has_a ? display.c_str() : nullptr);
            emit(status());
        } else if (name == "connect") {
            const std::string url = text_or(cmd, "url", &has_a);
            emit({{"ev", "connect"}, {"result", vnet_lobby_connect(has_a ? url.c_str() : nullptr)}});
        } else if (name == "pump") {
            pump_for(cmd.value("ms", 0), nullptr);
            emit(status());
        } else if (name == "wait_ready") {
            pump_for(cmd.value("ms", 5000), is_ready);
            emit(status());
        } else if (name == "status") {
            emit(status());
        } else if (name == "disconnect") {
            vnet_lobby_disconnect();
            emit(status());
        } else if (name == "quit") {
            break;
        } else if (!np_peer_lan_command(name, cmd, emit) && !np_peer_room_command(name, cmd, emit) &&
                   !np_peer_mod_command(name, cmd, emit) && !np_peer_host_command(name, cmd, emit)) {
            emit({{"ev", "error"}, {"what", "unknown command " + name}});
        }
    }
    np_peer_host_shutdown();
    np_peer_lan_shutdown();
    vnet_lobby_disconnect();
    return 0;
}
