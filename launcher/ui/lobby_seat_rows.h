// The rows of the lobby's seat tables (players and spectators): drag handle, label, flag and
// name with the player menu, status word, latency and kick cell. Rows are also the lobby's
// drag-and-drop surface: a player drags their own row to a free seat or onto another player to
// ask for a swap, and the host drags anybody between seats and between the two tables. A row only
// asks the netplay table; the room applies the move and the next snapshot shows it.
//
// The decisions of a row are plain functions of the member record and the table's slots, so that
// the drawing and the tests call the same code.
#pragma once

#include <string>

#include "launcher/launcher_model.h"
#include "launcher/ui/runtime_ui_imgui.h"

// One seat table as the rows see it.
struct LobbySeatView {
    const VantrelLauncherCNetplayMember* records;  // the snapshot's seat or spectator records
    const bool* present;                           // per entry: the member has a non-empty name
    int count;                                     // entries shown
    int first_seat;                                // seat number of entry 0
    bool spectator_table;
    const char* prefix;  // "P" or "S"; entry i is labelled prefix followed by i + 1
};

// The drag payload: the dragged row's seat number as a 4-byte int.
constexpr char kLobbySeatPayloadType[] = "NETPLAY_MEMBER_SLOT";

// The seat number a dropped payload carries: only a payload of our type holding exactly one int
// is accepted. False for anything else.
bool lobby_payload_seat(const char* type, const void* data, int size, int* seat);

// The view holding seat `seat` and the entry index in it (first match), or null.
const LobbySeatView* lobby_view_of_seat(const LobbySeatView* views, int view_count, int seat, int* index);

// Which of the seat slots the table offers; `host_spectate` is true only when
// host_spectate_supported is present and answers nonzero.
struct LobbySeatSlots {
    bool move_member = false;
    bool seat_move_self = false;
    bool seat_swap_request = false;
    bool kick_member = false;
    bool host_spectate = false;
};
LobbySeatSlots lobby_seat_slots(const VantrelLauncherCNetplayCallbacks* cb);

// Whether an occupied row can be dragged by the local player.
bool lobby_row_draggable(const VantrelLauncherCNetplayMember& member, bool present, bool local_is_host,
                         const LobbySeatSlots& slots);

enum class LobbyDropKind {
    kNothing,
    kMoveMember,     // cb_move_member(from, to)
    kMoveSelf,       // cb_seat_move_self(to)
    kSwapRequest,    // cb_seat_swap_request(to)
    kSeatTaken,      // occupied target and no swap request slot
    kSeatRefused,    // empty target and no self-move slot
    kHostSpectator,  // the room cannot run with the host in the spectator table
};
struct LobbyDropAction {
    LobbyDropKind kind = LobbyDropKind::kNothing;
    int from = -1;
    int to = -1;
};

// What dropping seat `dragged_seat` on entry `index` of `target` does. Nothing when no view
// holds the dragged seat or the index is outside the target.
LobbyDropAction lobby_drop_action(int dragged_seat, const LobbySeatView& target, int index,
                                  const LobbySeatView* views, int view_count, bool local_is_host,
                                  const LobbySeatSlots& slots);
// Carries the action out through the table and reports a refusal in the model's np_status.
void lobby_drop_apply(LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb,
                      const LobbyDropAction& action, const LobbySeatView& target, int index,
                      const LobbySeatView* views, int view_count);

enum class LobbyTone { kSuccess, kMuted, kWarning };
struct LobbyStatusWord {
    const char* word;
    LobbyTone tone;
};
// The status word of a row ("Waiting" for an empty one).
LobbyStatusWord lobby_member_status(const VantrelLauncherCNetplayMember& member, bool present,
                                    bool spectator_table);
// The hover text of an occupied row's status word, "" for none. `files_labels` names the files
// the member still has to select.
std::string lobby_member_status_tooltip(const VantrelLauncherCNetplayMember& member, bool spectator_table,
                                        const char* files_labels);

// The kick cell: a live button, or an outline with the reason as its tooltip.
struct LobbyKickCell {
    bool enabled;
    const char* tooltip;
};
LobbyKickCell lobby_kick_cell(const VantrelLauncherCNetplayMember& member, bool present, bool spectator_table,
                              bool local_is_host, bool has_kick);

// The latency cell's text, "—" for the local player, an unknown latency and an empty row.
std::string lobby_latency_text(const VantrelLauncherCNetplayMember& member, bool present);

// ---- the memory-card control of P2, for console profiles that share memory cards -----------------
// Whether the memory-card sections show: the profile asks for them and the table offers the share
// slot.
bool lobby_memcard_shown(const LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb);
// The local player's card for the match: 0 without a card in slot 1, else 1.
int lobby_local_card_choice(const LauncherModel* model);
struct LobbyMemcardState {
    bool card_in;    // the member brings its card and sharing is on
    bool clickable;  // the local player may change it
};
// `sharing`: memcard_share_get answers nonzero, or the slot is null.
LobbyMemcardState lobby_memcard_state(const VantrelLauncherCNetplayMember& member, bool sharing,
                                      bool local_is_host);
std::string lobby_memcard_tooltip(const VantrelLauncherCNetplayMember& member, bool sharing,
                                  bool local_is_host);

// One table row: `index` in `view`, with every view of the page so that a dragged seat can be
// found in either table.
void draw_lobby_seat_row(LauncherModel* model, const LauncherTheme& theme,
                         const VantrelLauncherCNetplayCallbacks* cb, const LobbySeatView& view, int index,
                         const LobbySeatView* views, int view_count, bool local_is_host, float line_height);
