// The lobby page. It holds no network code: every operation is a slot of the
// model's netplay table, tested for null before each call, and each frame draws
// from a fresh snapshot of the room. Two process-wide values outlive a frame:
// the end of the swap-decline period and the "Later" of the game-copy dialog.
// Names of requesters and members are drawn as they stand.
#include "launcher/ui/lobby_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "imgui.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/lobby_mod_files.h"
#include "launcher/ui/lobby_mods_dialog.h"
#include "launcher/ui/lobby_seat_rows.h"
#include "launcher/ui/lobby_settings_dialog.h"
#include "launcher/ui/lobby_snapshot.h"
#include "launcher/ui/netplay_errors.h"
#include "launcher/ui/netplay_mode_page.h"
#include "launcher/ui/netplay_widgets.h"

// Runs one frame of the lobby: it pumps the netplay state, leaves early when the player is no
// longer in a room, and otherwise takes a snapshot that the seat tables, notes and dialogs share.
// The seats and the chat stand side by side or stacked, depending on the width. The dialogs come
// after the page, and the one for mod files waits until the mods dialog is shut and the game copy
// can launch. Answers to swap requests go back through the table's slots, while the time limit for
// automatic refusals is kept here and shown in the seat area.
bool s_lobby_rom_dismissed = false;
// A time on ImGui's clock in seconds. swap_dialog sets it and refuses requests until then, and
// seat_area counts it down; the starting value of 0 means no refusal is running.
double s_swap_decline_until = 0.0;

namespace {

constexpr float kSideWidth = 380.0f;
constexpr float kSideGap = 20.0f;
constexpr float kStackedSideHeight = 320.0f;
constexpr double kSwapDeclineSeconds = 30.0;
constexpr char kMemcardProfile[] = "vod";

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// The text is drawn unformatted, so percent signs in player names or messages come out as written.
void text_coloured(const ImVec4& colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void text_wrapped(const ImVec4& colour, const char* text) {
    // A wrap position of 0 means the right edge of the window, so the text follows the column's
    // width.
    ImGui::PushTextWrapPos(0.0f);
    text_coloured(colour, text);
    ImGui::PopTextWrapPos();
}

// A model without a profile, or a profile without an id, matches nothing.
bool profile_is(const LauncherModel* model, const char* id) {
    return model->profile && model->profile->id && std::strcmp(model->profile->id, id) == 0;
}

// The console-specific memory-card sections: only for the profile that asks for
// them and only when the table offers the share slot.
bool memcard_sharing(const LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb) {
    // draw_lobby calls memcard_share_set on the strength of this test alone, so the slot check has
    // to stay part of it.
    return cb->memcard_share_set && profile_is(model, kMemcardProfile);
}

// The player's memory-card choice for the match: 0 without a card, else 1.
int local_card_choice(const LauncherModel* model) {
    return model->settings.memcard_enabled[0] ? 1 : 0;
}

// The table's own answer wins when it has the slot; the model's LAN flag is read only in its
// absence.
bool in_room(const LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb) {
    if (cb->in_lobby) return cb->in_lobby(cb->user_data) != 0;
    return model->np_in_lan_room != 0;
}

const char* display_or(const char* text, const char* fallback) {
    return text && text[0] ? text : fallback;
}

// The length is bounded by the array, so a name that fills its whole field without a closing zero
// byte does not lead to reading past it.
std::string field(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// ---- the seat area
// -------------------------------------------------------------------------------

struct SeatViews {
    LobbySeatView views[2];
    int count = 1;
};

// Describes the player table and, when the room has spectator places, the spectator table. The
// number in fourth place is where the table begins in the room's common seat numbering: 0 for
// players and spectator_base for spectators, the same base swap_dialog subtracts.
SeatViews seat_views(const LobbySnapshot& snap) {
    SeatViews v;
    v.views[0] = {snap.seats, snap.seat_present, snap.seat_count, 0, false, "P"};
    if (snap.spectator_capacity > 0) {
        v.views[1] = {
            snap.spectators, snap.spectator_present, snap.spectator_capacity, snap.spectator_base, true, "S"};
        v.count = 2;
    }
    return v;
}

// Draws the rows from first up to but not including end, cut to the table's size. Rows also
// receive the full set of views, not just their own, because a seat can be exchanged with one in
// the other table.
void seat_table(LauncherModel* model, const LauncherTheme& theme, const VantrelLauncherCNetplayCallbacks* cb,
                const char* id, const SeatViews& v, int view, int first, int end, bool host) {
    constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
    const LobbySeatView& table = v.views[view];
    // EndTable may be called only after a successful BeginTable, hence the early return. The
    // column count of 6 must match the six setup calls below.
    if (!ImGui::BeginTable(id, 6, kFlags)) return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32.0f);
    ImGui::TableSetupColumn(tr("Slot"), ImGuiTableColumnFlags_WidthFixed, 40.0f);
    ImGui::TableSetupColumn(tr(table.spectator_table ? "Spectator" : "Player"),
                            ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(tr("Status"), ImGuiTableColumnFlags_WidthFixed, 100.0f);
    ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72.0f);
    ImGui::TableSetupColumn(tr("Kick"), ImGuiTableColumnFlags_WidthFixed, 56.0f);
    ImGui::TableHeadersRow();
    const float line = ImGui::GetTextLineHeight();
    for (int i = first; i < end && i < table.count; ++i)
        draw_lobby_seat_row(model, theme, cb, table, i, v.views, v.count, host, line);
    ImGui::EndTable();
}

// Shows one player list as two tables of two seats. Both calls use view 0, so the rows keep their
// room-wide numbers and the second table starts at seat index 2, which is P3.
void two_console_tables(LauncherModel* model, const LauncherTheme& theme,
                        const VantrelLauncherCNetplayCallbacks* cb, const LobbySnapshot& snap,
                        const SeatViews& v) {
    const bool host = snap.cb_is_host;
    text_coloured(theme.accent_text, tr("Linked lobby"));
    ImGui::SameLine(0.0f, 0.0f);
    text_coloured(theme.text_muted, tr(" — two linked consoles, 2 players each"));
    text_coloured(theme.text_muted, tr("Console A — Players 1 & 2"));
    seat_table(model, theme, cb, "lobby_players_a", v, 0, 0, 2, host);
    ImGui::Spacing();
    text_coloured(theme.text_muted, tr("Console B — Players 3 & 4"));
    // With three seats the range is 2 to 3 and a single row is drawn; with two seats it is empty
    // and just the header shows. Seats beyond the fourth are left out.
    seat_table(model, theme, cb, "lobby_players_b", v, 0, 2, std::min(snap.seat_count, 4), host);
    // The seat count is tested before each entry is read: below three seats nothing is looked up,
    // and with exactly three the fourth entry is not consulted.
    const bool b_empty =
        snap.seat_count < 3 || (!snap.seat_present[2] && (snap.seat_count == 3 || !snap.seat_present[3]));
    if (b_empty)
        text_coloured(theme.text_muted, tr("Console B is empty — the match will "
                                           "start as a standard 2-player race."));
}

// The note concerns seat index 1, that is P2. It needs the member to be able to bring a card, to
// have one in slot 1 and to have offered it, all three.
void memcard_note(const LauncherModel* model, const LauncherTheme& theme,
                  const VantrelLauncherCNetplayCallbacks* cb, const LobbySnapshot& snap) {
    if (!memcard_sharing(model, cb) || snap.seat_count < 2 || !snap.seat_present[1]) return;
    const VantrelLauncherCNetplayMember& p2 = snap.seats[1];
    if (!p2.memcard_can_bring || !p2.memcard_has_slot1 || !p2.memcard_offered) return;
    // A table without the getter is taken as sharing; just an explicit 0 hides the note.
    if (cb->memcard_share_get && cb->memcard_share_get(cb->user_data) == 0) return;
    const std::string text = std::string("P2 (") + field(p2.name, sizeof p2.name) +
                             tr(") brings their memory card — it is slot 2 for everyone this match.");
    text_coloured(theme.text_muted, text.c_str());
}

// The host in the spectator table: a note for everyone.
void host_spectating_note(const LauncherTheme& theme, const LobbySnapshot& snap) {
    for (int i = 0; i < snap.spectator_capacity; ++i) {
        // Stops at the first host found in a taken place; an empty place is skipped before its
        // member data is read.
        if (!snap.spectator_present[i] || !snap.spectators[i].is_host) continue;
        text_wrapped(theme.text_muted,
                     tr(snap.spectators[i].is_local ? "You are hosting from the spectator table: you keep "
                                                      "save states and the host controls; "
                                                      "you do not play in the match."
                                                    : "The host is spectating and still runs the match."));
        return;
    }
}

// Whether every seated player runs the same console firmware, for the profiles
// that need one.
void firmware_line(const LauncherModel* model, const LauncherTheme& theme, const LobbySnapshot& snap) {
    // Empty rooms and other profiles get no line. What follows gathers two facts in one pass over
    // the taken seats: who the host is, and whether every player has reported a dump.
    if (!profile_is(model, kMemcardProfile) || snap.seat_count < 1) return;
    const VantrelLauncherCNetplayMember* host = nullptr;
    bool agree = true;
    for (int i = 0; i < snap.seat_count; ++i) {
        if (!snap.seat_present[i]) continue;
        const VantrelLauncherCNetplayMember& m = snap.seats[i];
        if (m.is_host) host = &m;
        // A player whose firmware state has not been reported counts as lacking the dump, so the
        // positive message waits until all have answered.
        if (!m.bios_known || !m.bios_has_dump) agree = false;
    }
    // Only player seats were searched, so a host who is spectating leaves this null and no line is
    // drawn.
    if (!host) return;
    // The host's choice is judged before the agreement of the others: if the host uses the
    // replacement, that message appears even when every player has the original dump. An
    // unreported host counts as using the replacement.
    const bool host_replacement = host->bios_open || !host->bios_known;
    constexpr char kNote[] =
        "\nNote: Save states do not carry over between "
        "sessions on different BIOS.";
    ImGui::Spacing();
    if (host_replacement)
        text_wrapped(theme.ok,
                     (std::string(tr("Host has selected the replacement BIOS for this session.")) + tr(kNote))
                         .c_str());
    else if (agree)
        text_wrapped(theme.ok, (std::string(tr("All players have the original BIOS dump for this session.")) +
                                tr(kNote))
                                   .c_str());
    else
        text_wrapped(theme.warn, (std::string(tr("1 or more players lack the original BIOS "
                                                 "dump; this session uses the "
                                                 "replacement BIOS instead.")) +
                                  tr(kNote))
                                     .c_str());
}

// Shows how the local player's own request stands: 1 is still waiting and -1 was refused. The
// refusal stays on screen until the player confirms it, which clears the request.
void outgoing_swap(const LauncherTheme& theme, const VantrelLauncherCNetplayCallbacks* cb) {
    if (!cb->seat_swap_outgoing) return;
    switch (cb->seat_swap_outgoing(cb->user_data)) {
        case 1:
            text_coloured(theme.text_muted, tr("Waiting for the other player to accept the seat swap…"));
            break;
        case -1:
            text_coloured(theme.warn, tr("That player kept their seat."));
            ImGui::SameLine();
            if (ImGui::SmallButton(tr("OK##swapres")) && cb->seat_swap_clear)
                cb->seat_swap_clear(cb->user_data);
            break;
        case 2:
            // An outcome of 2 needs no message, so it is cleared at once without a click.
            if (cb->seat_swap_clear) cb->seat_swap_clear(cb->user_data);
            break;
        default: break;
    }
}

// Draws the left part of the page from one snapshot. The order matters to the reader: the notes on
// cards, spectators and firmware follow the tables they speak of, and the swap state and hints
// come last.
void seat_area(LauncherModel* model, const LauncherTheme& theme, const VantrelLauncherCNetplayCallbacks* cb,
               const LobbySnapshot& snap) {
    const bool host = snap.cb_is_host;
    const bool spectators = snap.spectator_capacity > 0;
    const SeatViews v = seat_views(snap);

    text_coloured(theme.accent_text, tr("PLAYERS"));
    ImGui::SameLine(0.0f, 0.0f);
    char seated[64];
    std::snprintf(seated, sizeof seated, "  %d / %d seated", snap.seated_count, snap.seat_count);
    text_coloured(theme.text_muted, seated);
    if (model->np_status[0]) text_wrapped(theme.warn, model->np_status);
    ImGui::Spacing();

    if (snap.linked_consoles) {
        two_console_tables(model, theme, cb, snap, v);
    } else {
        // This small heading is useful only when a spectator table follows; otherwise the page
        // heading is enough. Linked lobbies have their own console headings.
        if (spectators) text_coloured(theme.text_muted, tr("Players"));
        seat_table(model, theme, cb, "lobby_players", v, 0, 0, snap.seat_count, host);
    }
    memcard_note(model, theme, cb, snap);
    if (spectators) {
        ImGui::Spacing();
        text_coloured(theme.text_muted, tr("Spectators"));
        seat_table(model, theme, cb, "lobby_spectators", v, 1, 0, snap.spectator_capacity, host);
        host_spectating_note(theme, snap);
    }
    firmware_line(model, theme, snap);
    outgoing_swap(theme, cb);
    const double now = ImGui::GetTime();
    // Adding 1 to the truncated rest rounds the count up: with 12.3 seconds left the line says 13,
    // and during the last part of a second it says 1 and not 0.
    if (now < s_swap_decline_until) {
        char line[96];
        std::snprintf(line, sizeof line, tr("Declining seat requests for another %d s."),
                      static_cast<int>(s_swap_decline_until - now) + 1);
        text_coloured(theme.text_muted, line);
    }
    // Dragging is explained to a host whose table can move or kick members; others would see a
    // hint they cannot follow.
    if (host && (cb->move_member || cb->kick_member)) {
        ImGui::Spacing();
        text_wrapped(theme.text_muted, tr(spectators ? "Drag a row to move a player; drag between the "
                                                       "tables to move somebody in or out "
                                                       "of play."
                                                     : "Drag a row to move a player to another seat."));
    }
}

// ---- the side column
// -----------------------------------------------------------------------------

void side_column(LauncherModel* model, const LauncherTheme& theme,
                 const VantrelLauncherCNetplayCallbacks* cb) {
    // Chat needs all three slots together, since the panel both sends and reads; with any of them
    // missing the column shows a plain notice instead.
    if (cb->chat_send && cb->chat_count && cb->chat_get) {
        const ChatPanelIo io{cb->user_data, cb->chat_send, cb->chat_count, cb->chat_get};
        // The edit text, the sequence value and the refocus flag live in the model, so they last
        // from frame to frame and are separate from those of other chat panels.
        draw_chat_panel(model, theme, io, "lobby_chat", tr("CHAT"),
                        tr("Say hello — everyone in the room sees this."), tr("Message the lobby…"),
                        tr("Chat is not available in this room."), model->np_lobby_chat_edit,
                        &model->np_lobby_chat_seq, &model->np_lobby_chat_refocus);
        return;
    }
    text_coloured(theme.accent_text, tr("CHAT"));
    ImGui::Spacing();
    text_wrapped(theme.text_muted, tr("This build does not have lobby chat."));
}

// ---- the dialogs
// ---------------------------------------------------------------------------------

void swap_dialog(const LauncherTheme& theme, const VantrelLauncherCNetplayCallbacks* cb,
                 const LobbySnapshot& snap) {
    // Hold the last request reported, so the open dialog still has a name and a seat to show on a
    // frame when the slot reports none. A seat of -1 means unknown and leaves out the line about
    // the place.
    static char s_name[64];
    static int s_seat = -1;
    if (cb->seat_swap_incoming) {
        char name[64] = {};
        int seat = -1;
        if (cb->seat_swap_incoming(cb->user_data, name, sizeof name, &seat) != 0) {
            // Closes the name before it is used, even if the slot filled the buffer to its last
            // byte.
            name[sizeof name - 1] = '\0';
            if (ImGui::GetTime() < s_swap_decline_until) {
                if (cb->seat_swap_respond) cb->seat_swap_respond(cb->user_data, 0);
            } else {
                // Copies the full array; both buffers are 64 bytes and must be kept the same size.
                std::memcpy(s_name, name, sizeof s_name);
                s_seat = seat;
                // Opened just once per request: while the popup is up, later polls refresh the
                // name and seat without opening it anew.
                if (!ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
            }
        }
    }
    if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    char shown[256];
    emoji_display(display_or(s_name, tr("Another player")), shown, sizeof shown);
    ImGui::TextUnformatted((std::string(shown) + tr(" wants to swap seats with you.")).c_str());
    if (s_seat >= 0) {
        char where[160];
        // Room-wide seat numbers turn into the labels of the tables. With spectators starting at
        // 4, seat 5 is S2 because 5 - 4 + 1 is 2, while seat 2 lies below the base and is P3. A
        // base of 0 makes every seat a player seat.
        if (snap.spectator_base > 0 && s_seat >= snap.spectator_base)
            std::snprintf(where, sizeof where,
                          tr("They are watching from S%d; you would move there and "
                             "they would take your seat."),
                          s_seat - snap.spectator_base + 1);
        else
            std::snprintf(where, sizeof where, tr("They are in P%d; you would move there."), s_seat + 1);
        text_coloured(theme.text_muted, where);
    }
    if (ImGui::Button(tr("Swap"), ImVec2(120.0f, 0.0f))) {
        if (cb->seat_swap_respond) cb->seat_swap_respond(cb->user_data, 1);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Keep my seat"), ImVec2(140.0f, 0.0f))) {
        if (cb->seat_swap_respond) cb->seat_swap_respond(cb->user_data, 0);
        // Refusing once also starts the quiet period of 30 seconds, so repeated requests do not
        // keep bringing the dialog up.
        s_swap_decline_until = ImGui::GetTime() + kSwapDeclineSeconds;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Asks for the game copy while the snapshot says the local player cannot launch. "Later" holds for
// as long as that state lasts; once launching becomes possible the choice is forgotten, so a new
// problem raises the dialog again.
void rom_dialog(LauncherModel* model, const LauncherTheme& theme, const LobbySnapshot& snap) {
    constexpr char kTitle[] = "Game ROM needed";
    if (!snap.cannot_launch) {
        s_lobby_rom_dismissed = false;
    } else if (!s_lobby_rom_dismissed && !g_picker.open && !ImGui::IsPopupOpen(kTitle)) {
        ImGui::OpenPopup(kTitle);
    }
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The copy may have become valid while the dialog was up, in which case it closes itself
    // without needing a button.
    if (!snap.cannot_launch) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const char* game = display_or(model->title, tr("this game"));
    const char* kind = display_or(model->media_noun, "ROM");
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.0f);
    const std::string body = std::string(tr("Every player runs the match from their own copy of ")) + game +
                             tr(". Select your ") + kind + tr(" so the match can start.");
    ImGui::TextUnformatted(body.c_str());
    // A file is selected and launching still fails, so the dialog names that file to show that the
    // selection was the trouble and not the lack of one.
    if (model->rom_selected) {
        ImGui::Spacing();
        const std::string bad = field(model->rom_display_name, sizeof model->rom_display_name) +
                                tr(" is not a recognized copy of ") + game + ".";
        text_coloured(theme.warn, bad.c_str());
    }
    ImGui::PopTextWrapPos();
    char pick[96];
    std::snprintf(pick, sizeof pick, tr("Select %s…"), kind);
    if (ImGui::Button(pick, ImVec2(180.0f, 0.0f))) lobby_pick_game_rom(model);
    ImGui::SameLine();
    if (ImGui::Button(tr("Later"), ImVec2(120.0f, 0.0f))) {
        // The flag has to be set along with closing, or the popup would be opened again on the
        // next frame.
        s_lobby_rom_dismissed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

void draw_lobby(LauncherModel* model, const LauncherTheme& theme) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb) return;
    void* ud = cb->user_data;

    // The choice is offered only when there are at least two displays, which also keeps last at 1
    // or more for the clamp below.
    if (model->netplay_display_count >= 2 && model->netplay_display_labels) {
        int& choice = model->settings.netplay_display_index;
        const int last = model->netplay_display_count - 1;
        // Clamps the index for the preview alone. If 5 is stored and there are three labels, the
        // third is shown, no entry is marked as selected, and the stored value stays until the
        // player picks one.
        const char* preview = model->netplay_display_labels[std::clamp(choice, 0, last)];
        ImGui::SetNextItemWidth(200.0f);
        if (ImGui::BeginCombo(tr("Your display##netplay_view"), preview ? preview : "")) {
            for (int i = 0; i <= last; ++i) {
                const char* label = model->netplay_display_labels[i] ? model->netplay_display_labels[i] : "";
                // The index serves as identity, so displays with equal or empty labels can still
                // be picked one by one.
                ImGui::PushID(i);
                if (ImGui::Selectable(label, i == choice)) choice = i;
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImCompat::ItemTooltip(tr("Only changes your view. Other players can use a different size."));
        ImGui::Spacing();
    }
    // These calls come before the room test and the snapshot, so both see the state as it stands
    // after this frame's netplay work.
    np_pump(model);
    np_ingest_last_error(model, cb);
    // Sent every frame while sharing is available, so a changed card setting reaches the room
    // without a separate event.
    if (memcard_sharing(model, cb)) cb->memcard_share_set(ud, local_card_choice(model), -1);
    if (cb->launch_pending && cb->launch_pending(ud) != 0) np_try_launch(model);
    // Ends the frame before the snapshot and the dialogs, none of which has a room to describe
    // once the player has left.
    if (!in_room(model, cb)) {
        text_coloured(theme.text_muted, tr("Leaving lobby…"));
        return;
    }

    LobbySnapshot snap;
    np_lobby_snapshot(model, cb, &snap);

    const float width = ImGui::GetContentRegionAvail().x;
    const bool side_by_side = width >= kLobbySideBySideWidth;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    if (side_by_side) {
        // The seats get what the side column and the gap leave over: of a width of 1200, 380 and
        // 20 are taken and 800 remain. Both children use height 0, which fills the space down to
        // the bottom.
        ImGui::BeginChild("lobby_seats", ImVec2(width - kSideWidth - kSideGap, 0.0f));
        seat_area(model, theme, cb, snap);
        ImGui::EndChild();
        ImGui::SameLine(0.0f, kSideGap);
        ImGui::BeginChild("lobby_side", ImVec2(kSideWidth, 0.0f));
        side_column(model, theme, cb);
        ImGui::EndChild();
    } else {
        // When stacked, the seat part takes the height of its content and the page scrolls as a
        // whole, while the chat below keeps a fixed height of 320.
        ImCompat::BeginGrowingChild("lobby_seats", width, ImGuiWindowFlags_NoBackground);
        seat_area(model, theme, cb, snap);
        ImCompat::EndGrowingChild();
        ImGui::Dummy(ImVec2(0.0f, 12.0f));
        ImGui::BeginChild("lobby_side", ImVec2(width, kStackedSideHeight));
        side_column(model, theme, cb);
        ImGui::EndChild();
    }
    // Popped before the dialogs, so the transparent background applies to the page's own panes and
    // not to lists inside a dialog.
    ImGui::PopStyleColor();

    // Dialogs are drawn outside the child panes, in the page's own window, so their popups do not
    // depend on which layout was chosen above.
    draw_lobby_settings_dialog(model, theme, cb, snap.cb_is_host);
    swap_dialog(theme, cb, snap);
    rom_dialog(model, theme, snap);
    if (model->mod_provider) draw_lobby_mods_dialog(model, theme, cb, snap.cb_is_host);
    if (model->np_lobby_mods_open && !model->mod_provider) return;
    // The game copy comes first: as long as it cannot launch or the mods dialog is wanted, the
    // request for mod files is not even evaluated, so these dialogs do not compete for the screen.
    if (!model->np_lobby_mods_open && !snap.cannot_launch)
        draw_lobby_mod_files_popup(model, theme, cb, snap.cb_is_host);
}
