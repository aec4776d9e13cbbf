// The lobby page (launcher view 7): who is in the room and where they sit, the seat tables with
// their drag-and-drop, the room chat, and the dialogs that block a match (a missing game copy,
// missing mod files, an incoming seat-swap request). The bar at the bottom is lobby_footer's.
// draw_lobby itself is declared with the other screens in launcher_imgui.h.
#pragma once

// Below this width the chat column stacks under the seat tables.
constexpr float kLobbySideBySideWidth = 920.0f;

// The player chose "Later" in "Game ROM needed"; cleared when the local copy becomes valid and by
// Leave Lobby.
extern bool s_lobby_rom_dismissed;
// Incoming seat-swap requests are declined without a dialog until this time of the UI clock.
extern double s_swap_decline_until;
