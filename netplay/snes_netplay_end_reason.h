// Every reason this program ends a match with, or refuses to start one with: the engine's
// refusals (netplay/vnet/vnet_end_reason.h) and the host's own. The word a match ends with names
// it in the log ("snes_netplay: ended (...)"); the code a lobby match leaves in the launcher's
// last-error slot is shown to the player as a sentence of its own, so each word here is a stable
// lower-case code that every call site takes from this list and the launcher gives a sentence.
#pragma once

#include <cstring>

#include "netplay/vnet/vnet_end_reason.h"

// X(constant, word): the one place a reason of the host is defined, as the engine's are in
// VNET_END_REASON_TABLE; the constant and the entry on SNES_NETPLAY_END_REASONS come from its row.
#define SNES_NETPLAY_HOST_END_REASON_TABLE(X)                                                  \
    /* A peer's transport, the lobby or the start. */                                          \
    X(SNES_NETPLAY_END_PEER_DISCONNECT, "peer_disconnect")     /* the log's word */            \
    X(SNES_NETPLAY_END_PEER_DISCONNECTED, "peer_disconnected") /* the player's code */         \
    X(SNES_NETPLAY_END_CONNECT_TIMEOUT, "connect_timeout")     /* the log's word */            \
    X(SNES_NETPLAY_END_CONNECT_TIMEOUT_ICE, "connect_timeout_ice")                             \
    X(SNES_NETPLAY_END_CONNECT_TIMEOUT_LAN, "connect_timeout_lan")                             \
    X(SNES_NETPLAY_END_ICE_FAILED, "ice_failed")                                               \
    /* The player's code when another seat's connection never came (its goodbye's word is one  \
       of the two above). */                                                                   \
    X(SNES_NETPLAY_END_PEER_COULD_NOT_CONNECT, "peer_could_not_connect")                       \
    X(SNES_NETPLAY_END_PEER_REFUSED_LAUNCH, "peer_refused_launch")                             \
    X(SNES_NETPLAY_END_LOAD_TIMEOUT, "load_timeout")                                           \
    /* A refusal that named no reason (the in-game menu's failed sync). */                     \
    X(SNES_NETPLAY_END_REFUSED, "refused")                                                     \
    /* A player's leaving: the local player's own, or another's; and a rollback match drained  \
       to its end. */                                                                          \
    X(SNES_NETPLAY_END_ESCAPE, "escape")                                                       \
    X(SNES_NETPLAY_END_WINDOW_CLOSED, "sdl_quit")                                              \
    X(SNES_NETPLAY_END_PEER_LEFT, "peer_left")                                                 \
    X(SNES_NETPLAY_END_QUIESCED, "quiesced")                                                   \
    /* A launch this build refuses. */                                                         \
    X(SNES_NETPLAY_END_START_FAILED, "netplay_start_failed")                                   \
    X(SNES_NETPLAY_END_UNSUPPORTED_VARIANT, "unsupported_session_variant")                     \
    X(SNES_NETPLAY_END_MODS_UNSUPPORTED, "mods_unsupported")                                   \
    X(SNES_NETPLAY_END_HOST_SPECTATES_UNSUPPORTED, "host_spectates_unsupported")               \
    X(SNES_NETPLAY_END_NOT_IN_SEAT_TABLE, "not_in_seat_table")                                 \
    /* After a LAN match: the guest's way back into the host's room. */                        \
    X(SNES_NETPLAY_END_LAN_REJOIN_FAILED, "lan_rejoin_failed")                                 \
    X(SNES_NETPLAY_END_LAN_REJOIN_TIMEOUT, "lan_rejoin_timeout")                               \
    X(SNES_NETPLAY_END_LAN_REJOIN_REFUSED, "lan_rejoin_refused")                               \
    /* Not an end: a LAN room asked for more seats than it carries is made with two. The same  \
       slot shows it, so it is listed with them. */                                            \
    X(SNES_NETPLAY_END_LAN_TWO_SEATS_ONLY, "lan_two_seats_only")                               \
    /* Nor these: a LAN join that dialled nothing, for a host name that does not resolve (said \
       with the look-up's words) or a text that names no address. */                           \
    X(SNES_NETPLAY_END_LAN_HOST_UNRESOLVED, "lan_host_unresolved")                             \
    X(SNES_NETPLAY_END_LAN_NOT_AN_ADDRESS, "lan_not_an_address")                               \
    /* What the launcher is given for a word this build does not know (a peer of a later build \
       can name one in its goodbye); the word itself goes to the log. */                       \
    X(SNES_NETPLAY_END_UNKNOWN_REASON, "unknown_reason")

SNES_NETPLAY_HOST_END_REASON_TABLE(VNET_END_REASON_DEFINE)

// The whole list: the engine's reasons, then the host's.
inline constexpr const char* SNES_NETPLAY_END_REASONS[] = {
    VNET_END_REASON_TABLE(VNET_END_REASON_ENTRY) SNES_NETPLAY_HOST_END_REASON_TABLE(VNET_END_REASON_ENTRY)};

// True when `word` is on the list (exact, case-sensitive); false for null.
inline bool snes_netplay_end_reason_known(const char* word) {
    if (!word) return false;
    for (const char* listed : SNES_NETPLAY_END_REASONS)
        if (std::strcmp(listed, word) == 0) return true;
    return false;
}
