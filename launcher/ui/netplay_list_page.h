// The lobby list page (launcher view 3): the rooms of the lobby server or of the local network,
// the players online for this game and the server-wide chat. It also owns three operations the
// footer and the other netplay dialogs call: connect-and-list, join-the-selected-room and
// refresh-the-host-address. The page entry (draw_netplay), np_connect_and_list and
// np_refresh_host_ip are declared with the other screens in launcher_imgui.h.
#pragma once

#include "launcher/launcher_model.h"

// np_join_room's answer when no local UDP port could be prepared for the guest.
constexpr int NP_JOIN_NO_GUEST_PORT = -1000;
// np_join_room's answer when the table said why it dialled nothing (its last error, now in
// np_status).
constexpr int NP_JOIN_TABLE_SAID = -1001;

// What prepares the guest's local endpoint ("0.0.0.0:<port>" into a buffer of `capacity` bytes;
// 0 on success): launcher_udp_prepare_guest_bind unless a test puts its own in place.
using NpGuestBind = int (*)(char* buffer, int capacity);
extern NpGuestBind g_np_guest_bind;

// ---- netplay_list_page.cpp ---------------------------------------------------------------------
// Joins the room selected in the list (np_selected_row): a password room opens the Join Lobby
// dialog instead; failures go to np_status.
void np_join_selected(LauncherModel* model);
// Joins `room_id` through the table's join slot, which must be present, with the guest's own
// local endpoint. The join's answer (0 joined), or NP_JOIN_NO_GUEST_PORT or NP_JOIN_TABLE_SAID
// with the reason in np_status. On success the model remembers a LAN room ("lan:" ids: the rest of the id as
// its address) and the room's seat count (`max_players` when above 1, else the default for the kind).
// A join asked again while the table looks its host up passes `guest_bind` (a buffer of
// VANTREL_NETPLAY_ENDPOINT_BYTES): the endpoint prepared at its first ask goes there and is
// used by the asks after it, which probe no port again.
int np_join_room(LauncherModel* model, const char* room_id, const char* password, int max_players,
                 char* guest_bind = nullptr);
// Forgets that the network settings file was read this process (tests start over with it).
void np_list_page_reset(void);
