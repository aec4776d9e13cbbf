// Every reason this program ends a match with, or refuses to start one with: the engine's
// refusals (netplay/vnet/vnet_end_reason.h) and the host's own. The word a match ends with names
// it in the log ("snes_netplay: ended (...)"); the code a lobby match leaves in the launcher's
// last-error slot is shown to the player as a sentence of its own, so each word here is a stable
// lower-case code that every call site takes from this list and the launcher gives a sentence.
#pragma once

#include <array>
#include <cstddef>

#include "netplay/vnet/vnet_end_reason.h"

// A peer's transport, the lobby or the start.
inline constexpr char SNES_NETPLAY_END_PEER_DISCONNECT[] = "peer_disconnect";      // the log's word
inline constexpr char SNES_NETPLAY_END_PEER_DISCONNECTED[] = "peer_disconnected";  // the player's code
inline constexpr char SNES_NETPLAY_END_PEER_LEFT[] = "peer_left";                  // a player left
inline constexpr char SNES_NETPLAY_END_CONNECT_TIMEOUT[] = "connect_timeout";      // the log's word
inline constexpr char SNES_NETPLAY_END_CONNECT_TIMEOUT_ICE[] = "connect_timeout_ice";
inline constexpr char SNES_NETPLAY_END_CONNECT_TIMEOUT_LAN[] = "connect_timeout_lan";
inline constexpr char SNES_NETPLAY_END_ICE_FAILED[] = "ice_failed";
inline constexpr char SNES_NETPLAY_END_PEER_REFUSED_LAUNCH[] = "peer_refused_launch";
inline constexpr char SNES_NETPLAY_END_LOAD_TIMEOUT[] = "load_timeout";
// A refusal that named no reason (the in-game menu's failed sync).
inline constexpr char SNES_NETPLAY_END_REFUSED[] = "refused";
// The local player's own leaving, and a rollback match drained to its end.
inline constexpr char SNES_NETPLAY_END_ESCAPE[] = "escape";
inline constexpr char SNES_NETPLAY_END_WINDOW_CLOSED[] = "sdl_quit";
inline constexpr char SNES_NETPLAY_END_QUIESCED[] = "quiesced";

// A launch this build refuses.
inline constexpr char SNES_NETPLAY_END_START_FAILED[] = "netplay_start_failed";
inline constexpr char SNES_NETPLAY_END_UNSUPPORTED_VARIANT[] = "unsupported_session_variant";
inline constexpr char SNES_NETPLAY_END_MODS_UNSUPPORTED[] = "mods_unsupported";
inline constexpr char SNES_NETPLAY_END_HOST_SPECTATES_UNSUPPORTED[] = "host_spectates_unsupported";
inline constexpr char SNES_NETPLAY_END_NOT_IN_SEAT_TABLE[] = "not_in_seat_table";

// After a LAN match: the guest's way back into the host's room.
inline constexpr char SNES_NETPLAY_END_LAN_REJOIN_FAILED[] = "lan_rejoin_failed";
inline constexpr char SNES_NETPLAY_END_LAN_REJOIN_TIMEOUT[] = "lan_rejoin_timeout";
inline constexpr char SNES_NETPLAY_END_LAN_REJOIN_REFUSED[] = "lan_rejoin_refused";
// Not an end: a LAN room asked for more seats than it carries is made with two. The same slot
// shows it, so it is listed with them.
inline constexpr char SNES_NETPLAY_END_LAN_TWO_SEATS_ONLY[] = "lan_two_seats_only";

// The host's reasons above: one added there is added here.
inline constexpr const char* SNES_NETPLAY_HOST_END_REASONS[] = {
    SNES_NETPLAY_END_PEER_DISCONNECT,
    SNES_NETPLAY_END_PEER_DISCONNECTED,
    SNES_NETPLAY_END_PEER_LEFT,
    SNES_NETPLAY_END_CONNECT_TIMEOUT,
    SNES_NETPLAY_END_CONNECT_TIMEOUT_ICE,
    SNES_NETPLAY_END_CONNECT_TIMEOUT_LAN,
    SNES_NETPLAY_END_ICE_FAILED,
    SNES_NETPLAY_END_PEER_REFUSED_LAUNCH,
    SNES_NETPLAY_END_LOAD_TIMEOUT,
    SNES_NETPLAY_END_REFUSED,
    SNES_NETPLAY_END_ESCAPE,
    SNES_NETPLAY_END_WINDOW_CLOSED,
    SNES_NETPLAY_END_QUIESCED,
    SNES_NETPLAY_END_START_FAILED,
    SNES_NETPLAY_END_UNSUPPORTED_VARIANT,
    SNES_NETPLAY_END_MODS_UNSUPPORTED,
    SNES_NETPLAY_END_HOST_SPECTATES_UNSUPPORTED,
    SNES_NETPLAY_END_NOT_IN_SEAT_TABLE,
    SNES_NETPLAY_END_LAN_REJOIN_FAILED,
    SNES_NETPLAY_END_LAN_REJOIN_TIMEOUT,
    SNES_NETPLAY_END_LAN_REJOIN_REFUSED,
    SNES_NETPLAY_END_LAN_TWO_SEATS_ONLY,
};

// The whole list: the engine's reasons, then the host's.
inline constexpr auto SNES_NETPLAY_END_REASONS = [] {
    constexpr size_t engine = sizeof VNET_END_REASONS / sizeof VNET_END_REASONS[0];
    constexpr size_t host = sizeof SNES_NETPLAY_HOST_END_REASONS / sizeof SNES_NETPLAY_HOST_END_REASONS[0];
    std::array<const char*, engine + host> all{};
    for (size_t i = 0; i < engine; i++) all[i] = VNET_END_REASONS[i];
    for (size_t i = 0; i < host; i++) all[engine + i] = SNES_NETPLAY_HOST_END_REASONS[i];
    return all;
}();
