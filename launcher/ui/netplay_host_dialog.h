// The Host Lobby dialog: creates a room online through the lobby service, or a LAN / Direct IP
// room, with a name, a player count, an optional password and the address and UDP port guests
// reach. draw_netplay_host_modal is declared with the other screens in launcher_imgui.h.
#pragma once

// The last create failure, shown under the dialog's buttons; emptied on every frame the dialog is
// not open and by Cancel.
extern char host_create_status[160];
