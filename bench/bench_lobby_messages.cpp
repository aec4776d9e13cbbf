// The lobby client's dispatcher on one "lobby_update" of a full room: twelve seats, each with a
// sixteen-package mod offer, about 40 KB of JSON. It runs inside a launcher frame, so it should
// stay under 200 µs.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"

namespace {

// Builds one large room update as text, then times the client's handler parsing and applying that
// same text again and again. The handler is called directly and its result is read from the shared
// client state g_lc, so the benchmark disconnects before the first message and after the last one
// to keep other lobby state out. The seat and package counts built here are the ones checked after
// the loop.
std::string full_room_update() {
    nlohmann::json slots = nlohmann::json::array();
    for (int seat = 0; seat < 12; seat++) {
        nlohmann::json pkgs = nlohmann::json::array();
        for (int p = 0; p < 16; p++)
            pkgs.push_back(
                {{"id", "org.example.package-" + std::to_string(p)},
                 {"ver", "1.4." + std::to_string(p)},
                 {"n", "Package number " + std::to_string(p) + " with a longer title"},
                 {"f", "music,palette,hud-" + std::to_string(p) + ",extra-levels,boss-rush,sprites"},
                 {"nf", seat % 3 == 0 ? "palette" : ""}});
        // The double braces around pkgs matter: they make an object with one key, where a single
        // pair would make a two-element array. Even seats are ready and odd ones are not, which
        // agrees with all_ready being false below.
        slots.push_back({{"slot", seat},
                         {"player_id", "player-" + std::to_string(seat) + "-0123456789abcdef"},
                         {"display_name", "Seat holder " + std::to_string(seat)},
                         {"ready", seat % 2 == 0},
                         {"country", "SE"},
                         {"path", "direct"},
                         {"path_fresh", true},
                         {"mod_offer", {{"pkgs", pkgs}}}});
    }
    // These fields must follow the seats above: player_count matches the twelve built, and
    // host_player_id is the player_id of seat 0.
    nlohmann::json message = {{"op", "lobby_update"},
                              {"lobby_id", "L-full"},
                              {"host_endpoint", "203.0.113.5:7777"},
                              {"guest_endpoint", "198.51.100.1:7790"},
                              {"host_player_id", "player-0-0123456789abcdef"},
                              {"player_count", 12},
                              {"max_slots", 12},
                              {"all_ready", false},
                              {"allow_spectators", true},
                              {"max_spectators", 4},
                              {"spectator_count", 0},
                              {"match_caps", {{"v", 1}, {"input_delay", 4}, {"rollback", true}}},
                              {"slots", slots},
                              {"spectators", nlohmann::json::array()}};
    return message.dump();
}

void BM_LobbyUpdateFullRoom(benchmark::State& state) {
    vnet_lobby_disconnect();
    const std::string text = full_room_update();
    for (auto _ : state) {
        handle_server_json(text.c_str());
        benchmark::DoNotOptimize(g_lc.member_count);
    }
    // Seat 11 is the last one built, so its 16 packages show that the message was read to the end
    // of the slots. The check sits outside the loop to stay out of the timing.
    if (g_lc.member_count != 12 || g_lc.member_pkg_count[11] != 16) state.SkipWithError("room not read");
    state.counters["bytes"] = static_cast<double>(text.size());
    vnet_lobby_disconnect();
}
BENCHMARK(BM_LobbyUpdateFullRoom)->Unit(benchmark::kMicrosecond);

}  // namespace
