// The lobby's seat rows. Member names come from other players: they are drawn as they stand
// (never as a format string or a widget label), and messages that quote them are cut on a
// character boundary to fit np_status.
#include "launcher/ui/lobby_seat_rows.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "imgui.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/lobby_mod_files.h"
#include "launcher/ui/netplay_moderation_dialogs.h"
#include "launcher/ui/netplay_widgets.h"

namespace {

// Draws one row of a seat table per call and decides what a drop, a kick or a memory-card click on
// it does. The choices are made by functions that take member records, flags and the callbacks on
// offer and return a plain value; draw_lobby_seat_row, lobby_drop_apply and the card icon turn
// those values into ImGui items, callback calls and np_status text. A drag carries nothing but an
// absolute seat number: lobby_payload_seat reads it on release, lobby_drop_action picks the action
// and lobby_drop_apply carries it out. The code keeps no state of its own between frames, so each
// row is rebuilt from the views it is given.
constexpr float kRowHeight = 42.0f;
constexpr float kHandleWidth = 28.0f;
// Centred in a row: 4 px above, 34 px of button and 4 px below make up the 42 px of kRowHeight.
// The 4 is written out where draw_lobby_seat_row places the button, so the three values change
// together.
constexpr float kKickSize = 34.0f;
constexpr char kHostSpectatorText[] = "This room cannot run the match with the host in the spectator table.";
constexpr char kDash[] = "\xE2\x80\x94";  // —
// The profile id that lobby_memcard_shown requires; under any other id the card icon is not drawn.
constexpr char kMemcardProfile[] = "vod";

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// There is no default case, so a compiler can point out a new tone that is not handled. kMuted and
// any unlisted value share the final return.
ImVec4 tone_colour(const LauncherTheme& theme, LobbyTone tone) {
    switch (tone) {
        case LobbyTone::kSuccess: return theme.ok;
        case LobbyTone::kWarning: return theme.warn;
        case LobbyTone::kMuted: break;
    }
    return theme.text_muted;
}

// `text` into np_status, cut on a character boundary.
void set_status(LauncherModel* model, const std::string& text) {
    utf8_copy(model->np_status, sizeof model->np_status, text.c_str());
}

// The number counts from 1 within the table, not across the room: with prefix "P", index 1 gives
// "P2", and a table whose first_seat is 8 still starts at 1. A null prefix leaves just the number.
std::string seat_label(const LobbySeatView& view, int index) {
    return std::string(view.prefix ? view.prefix : "") + std::to_string(index + 1);
}

// A text field of a member record, terminated within its field whatever the peer sent.
std::string field_text(const char* text, size_t size) {
    // strnlen stops at the field's end, so a field filled to its last byte with no terminator is
    // not read past its size.
    return std::string(text, strnlen(text, size));
}

std::string member_name(const VantrelLauncherCNetplayMember& m) {
    return field_text(m.name, sizeof m.name);
}

void text_coloured(const ImVec4& colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// A name in display form (emoji as sprites), drawn verbatim.
void draw_name(const char* name) {
    char shown[256];
    emoji_display(name, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
}

void draw_handle(ImDrawList* dl, ImVec2 min, ImU32 colour) {
    // With min.y at 0 the centre is 21, so the three strokes lie at y = 17, 21 and 25, each 14 px
    // wide.
    const float cx = min.x + kHandleWidth * 0.5f, cy = min.y + kRowHeight * 0.5f;
    for (int i = -1; i <= 1; ++i) {
        const float y = cy + 4.0f * static_cast<float>(i);
        dl->AddLine(ImVec2(cx - 7.0f, y), ImVec2(cx + 7.0f, y), colour, 1.5f);
    }
}

// Paints through the draw list, so it adds no item and does not move the layout cursor. The caller
// draws the button first, or the button's background would cover the glyph.
void kick_glyph(ImDrawList* dl, ImVec2 min, ImU32 colour) {
    static const char kBoot[] = "\xF0\x9F\xA5\xBE";  // 🥾
    char shown[16];
    emoji_display(kBoot, shown, sizeof shown);
    const ImVec2 size = ImGui::CalcTextSize(shown);
    dl->AddText(ImVec2(min.x + (kKickSize - size.x) * 0.5f, min.y + (kKickSize - size.y) * 0.5f), colour,
                shown);
}

// The card icon after P2's name.
void memcard_icon(LauncherModel* model, const LauncherTheme& theme,
                  const VantrelLauncherCNetplayCallbacks* cb, const VantrelLauncherCNetplayMember& m,
                  bool local_is_host, float line_height) {
    // Without a getter, sharing counts as on.
    const bool sharing = !cb->memcard_share_get || cb->memcard_share_get(cb->user_data) != 0;
    const LobbyMemcardState s = lobby_memcard_state(m, sharing, local_is_host);
    ImGui::SameLine(0.0f, 10.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Centres the 18 px icon on the text line: a line height of 22 moves it down by 2 px.
    const ImVec2 min(at.x, at.y + (line_height - 18.0f) * 0.5f), max(min.x + 26.0f, min.y + 18.0f);
    ImGui::SetCursorScreenPos(min);
    // The button is submitted even when a click would do nothing, because the hover state and the
    // tooltip need an item. Clicks that do not count are dropped after the tooltip.
    const bool pressed = ImGui::InvisibleButton("##p2_memcard", ImVec2(26.0f, 18.0f));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (s.card_in) {
        ImVec4 fill = theme.accent;
        fill.w *= hovered ? 0.55f : 0.35f;
        dl->AddRectFilled(min, max, ImGui::GetColorU32(fill), 3.0f);
        dl->AddRect(min, max, ImGui::GetColorU32(theme.accent), 3.0f);
    } else {
        // The outline is brighter when there is a slot-1 card, or when sharing is off and the
        // member's launcher could bring one. The hover highlight also needs the icon to be
        // clickable.
        const bool lit = m.memcard_has_slot1 || (!sharing && m.memcard_can_bring);
        const ImVec4 colour = !lit ? theme.border : hovered && s.clickable ? theme.text : theme.text_muted;
        dl->AddRect(min, max, ImGui::GetColorU32(colour), 3.0f);
    }
    ImCompat::ItemTooltip(lobby_memcard_tooltip(m, sharing, local_is_host).c_str());
    if (!pressed || !s.clickable) return;
    // The local member toggles their own offer, while a host looking at someone else's row toggles
    // sharing for the room. For that host a clickable icon means either that the card is in, so 0
    // turns sharing off, or that sharing is off, so 1 turns it on. memcard_share_set is called
    // unchecked because the icon is drawn only after lobby_memcard_shown has found it.
    if (m.is_local)
        cb->memcard_share_set(cb->user_data, lobby_local_card_choice(model), m.memcard_offered ? 0 : 1);
    else if (local_is_host && cb->memcard_share_local_set)
        cb->memcard_share_local_set(cb->user_data, s.card_in ? 0 : 1);
}

}  // namespace

// Accepts a payload only if both its type and its exact size match. On false, *seat is left as it
// was. The memcpy avoids assuming that the payload bytes are aligned for an int.
bool lobby_payload_seat(const char* type, const void* data, int size, int* seat) {
    if (!type || !data || size != static_cast<int>(sizeof(int))) return false;
    if (std::strcmp(type, kLobbySeatPayloadType) != 0) return false;
    std::memcpy(seat, data, sizeof(int));
    return true;
}

const LobbySeatView* lobby_view_of_seat(const LobbySeatView* views, int view_count, int seat, int* index) {
    for (int v = 0; views && v < view_count; ++v) {
        const LobbySeatView& view = views[v];
        // Comparing the difference with count avoids adding first_seat and count, which could
        // overflow. With first_seat 8 and count 4, seat 10 gives index 2 and seat 12 is passed
        // over.
        if (view.count <= 0 || seat < view.first_seat || seat - view.first_seat >= view.count) continue;
        if (index) *index = seat - view.first_seat;
        return &view;
    }
    return nullptr;
}

// Records which callbacks exist, so the decision functions need no callback table. A null cb
// returns the struct's defaults.
LobbySeatSlots lobby_seat_slots(const VantrelLauncherCNetplayCallbacks* cb) {
    LobbySeatSlots s;
    if (!cb) return s;
    s.move_member = cb->move_member != nullptr;
    s.seat_move_self = cb->seat_move_self != nullptr;
    s.seat_swap_request = cb->seat_swap_request != nullptr;
    s.kick_member = cb->kick_member != nullptr;
    // Unlike the other slots this is an answer, not just the presence of a pointer: a missing
    // callback counts as no.
    s.host_spectate = cb->host_spectate_supported && cb->host_spectate_supported(cb->user_data) != 0;
    return s;
}

// Tells whether a drag may start, not whether a drop will succeed; lobby_drop_action judges the
// actual target. The local member needs any one way of moving, while other members can be dragged
// only by a host that has move_member.
bool lobby_row_draggable(const VantrelLauncherCNetplayMember& member, bool present, bool local_is_host,
                         const LobbySeatSlots& slots) {
    if (!present) return false;
    if (member.is_local)
        return (local_is_host && slots.move_member) || slots.seat_move_self || slots.seat_swap_request;
    return local_is_host && slots.move_member;
}

// Chooses an action without calling anything. The checks run from the most specific to the most
// general and the first that applies decides, so their order matters. Bad indexes, missing records
// and a dragged seat outside every view give the default action.
LobbyDropAction lobby_drop_action(int dragged_seat, const LobbySeatView& target, int index,
                                  const LobbySeatView* views, int view_count, bool local_is_host,
                                  const LobbySeatSlots& slots) {
    LobbyDropAction none;
    if (index < 0 || index >= target.count || !target.records || !target.present) return none;
    int from_index = 0;
    const LobbySeatView* from_view = lobby_view_of_seat(views, view_count, dragged_seat, &from_index);
    if (!from_view || !from_view->records) return none;
    const VantrelLauncherCNetplayMember& dragged = from_view->records[from_index];
    const int s = dragged_seat, t = target.first_seat + index;
    const bool occupied = target.present[index];
    // Tested together with occupied, so an is_host value left in the record of an empty seat does
    // not count.
    const bool holds_host = occupied && target.records[index].is_host;

    auto move_member = [&]() {
        return slots.move_member ? LobbyDropAction{LobbyDropKind::kMoveMember, s, t} : none;
    };
    // An occupied target calls for a swap request and an empty one for a direct move. If the
    // needed callback is missing, the result is a kind that only reports, so the player still gets
    // a message.
    auto self_move = [&]() {
        if (occupied)
            return slots.seat_swap_request ? LobbyDropAction{LobbyDropKind::kSwapRequest, s, t}
                                           : LobbyDropAction{LobbyDropKind::kSeatTaken, s, t};
        return slots.seat_move_self ? LobbyDropAction{LobbyDropKind::kMoveSelf, s, t}
                                    : LobbyDropAction{LobbyDropKind::kSeatRefused, s, t};
    };
    const LobbyDropAction host_spectator{LobbyDropKind::kHostSpectator, s, t};

    // Moving somebody else is for the host alone. Past this line the dragged member is the local
    // one.
    if (!dragged.is_local) return local_is_host && s != t ? move_member() : none;
    if (s == t) return none;
    const bool either_spectator = from_view->spectator_table || target.spectator_table;
    // The host entering or leaving the spectator table. If the room supports a watching host,
    // move_member is preferred; self_move would turn a drop on an occupied seat into a swap
    // request. If not, entering is refused with a message, but leaving is still allowed.
    if (local_is_host && either_spectator) {
        if (slots.host_spectate) return slots.move_member ? move_member() : self_move();
        return target.spectator_table ? host_spectator : self_move();
    }
    // A swap here would send the host to the spectator table, so a watching guest who drops on the
    // host's seat meets the same condition as a host moving there.
    if (!local_is_host && from_view->spectator_table && holds_host)
        return slots.host_spectate ? self_move() : host_spectator;
    if (either_spectator) return self_move();
    // Between two player seats a drop on a taken seat does nothing when swaps are not available.
    // The same drop to or from the spectator table has already returned through self_move, which
    // reports the seat as taken.
    if (occupied && !slots.seat_swap_request) return none;
    return self_move();
}

// Runs the action and writes np_status only when there is something to tell. The callbacks return
// 0 on success, and that path returns early, leaving the current status text in place.
void lobby_drop_apply(LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb,
                      const LobbyDropAction& action, const LobbySeatView& target, int index,
                      const LobbySeatView* views, int view_count) {
    if (!model || !cb || index < 0 || index >= target.count) return;
    void* ud = cb->user_data;
    const std::string label = seat_label(target, index);
    char text[512];
    switch (action.kind) {
        case LobbyDropKind::kNothing: return;
        case LobbyDropKind::kMoveMember: {
            if (!cb->move_member || cb->move_member(ud, action.from, action.to) == 0) return;
            int from_index = 0;
            const LobbySeatView* from = lobby_view_of_seat(views, view_count, action.from, &from_index);
            const std::string name = from && from->records ? member_name(from->records[from_index]) : "";
            // The translated text is the format string, so a translation must keep both %s, with
            // the member first and the seat second.
            std::snprintf(text, sizeof text, tr("Could not move %s to %s."), name.c_str(), label.c_str());
            break;
        }
        case LobbyDropKind::kSwapRequest:
            // Only the target seat is passed on; the seat the request comes from is left out of
            // the call.
            if (!cb->seat_swap_request || cb->seat_swap_request(ud, action.to) == 0) return;
            std::snprintf(text, sizeof text, tr("Could not ask %s to swap seats."),
                          member_name(target.records[index]).c_str());
            break;
        case LobbyDropKind::kSeatTaken:
            std::snprintf(text, sizeof text, tr("%s is taken."), label.c_str());
            break;
        case LobbyDropKind::kMoveSelf:
            // A move that fails and a missing callback both continue into the refusal text below.
            if (cb->seat_move_self && cb->seat_move_self(ud, action.to) == 0) return;
            [[fallthrough]];
        case LobbyDropKind::kSeatRefused:
            std::snprintf(text, sizeof text, tr("Could not move to %s (seat refused by the host)."),
                          label.c_str());
            break;
        case LobbyDropKind::kHostSpectator:
            // This text takes no arguments, so it goes through "%s" and a percent sign in a
            // translation stays literal.
            std::snprintf(text, sizeof text, "%s", tr(kHostSpectatorText));
            break;
    }
    // Every case that breaks out of the switch must have filled text, which has no initial value.
    // A new kind has to do the same or return.
    set_status(model, text);
}

// The first match wins. A host in the spectator table still reads "Host", and missing mods come
// before missing files: a non-zero code with 2 mods and 1 file missing gives "Needs mods". The
// counts are ignored while mod_ready_code is 0. The words are returned untranslated, and the row
// passes them through tr.
LobbyStatusWord lobby_member_status(const VantrelLauncherCNetplayMember& m, bool present,
                                    bool spectator_table) {
    if (!present) return {"Waiting", LobbyTone::kMuted};
    if (m.is_host) return {"Host", LobbyTone::kSuccess};
    if (spectator_table) return {"Watching", LobbyTone::kMuted};
    if (m.mod_ready_code != 0 && m.missing_mods > 0) return {"Needs mods", LobbyTone::kWarning};
    if (m.mod_ready_code != 0 && m.missing_files > 0) return {"Needs files", LobbyTone::kWarning};
    if (m.ready) return {"Connected", LobbyTone::kSuccess};
    return {"Not ready", LobbyTone::kWarning};
}

std::string lobby_member_status_tooltip(const VantrelLauncherCNetplayMember& m, bool spectator_table,
                                        const char* files_labels) {
    // The spectator table is tested first here, whereas the status word tests for the host first,
    // so a watching host shows "Host" with this tooltip.
    if (spectator_table) return tr("Runs the match in sync. Its controllers do not reach the game.");
    if (!m.is_host) {
        // A member who is not ready but lacks mods or files does not get the "not selected" text,
        // since something else is still pending.
        const bool nothing_pending = m.mod_ready_code == 0 || (m.missing_mods <= 0 && m.missing_files <= 0);
        if (!m.ready && nothing_pending) return tr("Has not selected their copy of the game yet.");
        // Files are listed only once no mods are missing. With mods missing, the tooltip falls
        // through to the BIOS text, or to an empty string if the BIOS is unknown.
        if (m.mod_ready_code != 0 && m.missing_mods <= 0 && m.missing_files > 0)
            return std::string(tr("Has to select: ")) + (files_labels ? files_labels : "");
    }
    if (m.bios_known) {
        std::string text =
            std::string(tr("BIOS: ")) + tr(m.bios_open ? "replacement BIOS" : "original BIOS dump");
        if (!m.bios_has_dump) text += tr(" (no original BIOS dump)");
        return text;
    }
    return "";
}

// The enabled case comes first, and the rest pick the reason for a disabled button. A guest gets
// the same reason on every row. When the last line is reached, the viewer is the host and the row
// holds another member, so only the callback can be missing.
LobbyKickCell lobby_kick_cell(const VantrelLauncherCNetplayMember& m, bool present, bool spectator_table,
                              bool local_is_host, bool has_kick) {
    if (present && local_is_host && !m.is_host && has_kick) return {true, "Kick player"};
    if (!local_is_host) return {false, "Only the host can kick"};
    if (!present) return {false, spectator_table ? "Open seat" : "Open slot"};
    if (m.is_host) return {false, "Cannot kick the host"};
    return {false, "Kick unavailable"};
}

std::string lobby_latency_text(const VantrelLauncherCNetplayMember& m, bool present) {
    // A negative latency shows the dash, as do an empty seat and the local member's own row. A
    // latency of 0 is a real value and shows "0 ms".
    if (!present || m.is_local || m.latency_ms < 0) return kDash;
    return std::to_string(m.latency_ms) + " ms";
}

// Also stands as the null check for memcard_icon, which uses cb and its memcard_share_set without
// testing them again.
bool lobby_memcard_shown(const LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb) {
    return model && cb && cb->memcard_share_set && model->profile && model->profile->id &&
           std::strcmp(model->profile->id, kMemcardProfile) == 0;
}

int lobby_local_card_choice(const LauncherModel* model) {
    // The && binds tighter than the ?:, so a null model gives 0.
    return model && model->settings.memcard_enabled[0] ? 1 : 0;
}

LobbyMemcardState lobby_memcard_state(const VantrelLauncherCNetplayMember& m, bool sharing,
                                      bool local_is_host) {
    const bool can = m.memcard_can_bring, has = m.memcard_has_slot1, offered = m.memcard_offered;
    LobbyMemcardState s;
    // All four conditions must hold: the launcher can bring a card, slot 1 has one, sharing is on
    // and the member has offered it.
    s.card_in = can && has && sharing && offered;
    // A member can toggle their own offer when they have a card to bring. The host can turn
    // sharing back on, or turn it off while a usable card is on offer. With sharing on and no
    // offer made, the icon on a guest's row is not clickable for the host, who cannot offer a card
    // on the guest's behalf.
    s.clickable = (m.is_local && can && has) || (local_is_host && (!sharing || (can && has && offered)));
    return s;
}

// Explains the state in the order that rules it out: card in, launcher unable, sharing off, card
// not offered, no card. Each text relies on the earlier checks having failed, so reordering them
// would make some texts untrue.
std::string lobby_memcard_tooltip(const VantrelLauncherCNetplayMember& m, bool sharing, bool local_is_host) {
    const LobbyMemcardState s = lobby_memcard_state(m, sharing, local_is_host);
    const std::string name = member_name(m);
    if (s.card_in)
        return tr("P2's memory card is in: ") + name +
               tr(" brings their slot-1 card and it becomes\nslot 2 for everyone this match. The host's "
                  "slot-2 card "
                  "is not used.") +
               (s.clickable ? tr("\nClick to turn it off.") : "");
    if (!m.memcard_can_bring) return name + tr("'s launcher cannot bring a memory card (older build).");
    if (!sharing)
        return std::string(
                   tr("Guest memory cards are turned off by the host — the match uses the\nhost's slot "
                      "choices only.")) +
               (local_is_host ? tr("\nClick to allow P2's card.") : "");
    // Here the launcher can bring a card and sharing is on, yet the card is not in, so the one
    // condition left is that it has not been offered.
    if (m.memcard_has_slot1) {
        if (m.is_local)
            return tr(
                "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (for games "
                "where each player\nbrings their own save). Click to turn it on.");
        return name + tr(" has a memory card but has not offered it. Only ") + name +
               tr(" can turn\nthat on.");
    }
    if (m.is_local)
        return tr(
            "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match.");
    return name + tr(" has no slot-1 memory card to bring.");
}

void draw_lobby_seat_row(LauncherModel* model, const LauncherTheme& theme,
                         const VantrelLauncherCNetplayCallbacks* cb, const LobbySeatView& view, int index,
                         const LobbySeatView* views, int view_count, bool local_is_host, float line_height) {
    // Returns before PushID and TableNextRow, so a rejected index leaves ImGui's ID stack and the
    // table untouched.
    if (!model || index < 0 || index >= view.count || !view.records || !view.present) return;
    const VantrelLauncherCNetplayMember& m = view.records[index];
    const bool present = view.present[index];
    const int seat = view.first_seat + index;
    const std::string label = seat_label(view, index);
    const std::string name = member_name(m);
    const LobbySeatSlots slots = lobby_seat_slots(cb);
    const float inset = (kRowHeight - line_height) * 0.5f;
    const ImGuiStyle& style = ImGui::GetStyle();

    // Every row uses the same "##" labels, so the seat number keeps their ids apart. That works
    // across tables as long as their seat ranges do not overlap.
    ImGui::PushID(seat);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, kRowHeight);

    // Column 0: the drop target spanning the row, with the drag handle over it.
    ImGui::TableSetColumnIndex(0);
    // Kept because the selectable moves the cursor: the handle goes back to this point, and the
    // kick button takes its height from it.
    const ImVec2 row_min = ImGui::GetCursorScreenPos();
    // Overlap is allowed so that the handle, the card icon and the kick button, submitted later on
    // top of this full-width item, can still take the mouse.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap,
                      ImVec2(0.0f, kRowHeight));
    // A drop target attaches to the item just submitted, so this block has to stay directly after
    // the selectable.
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kLobbySeatPayloadType)) {
            int dragged = -1;
            if (lobby_payload_seat(payload->DataType, payload->Data, payload->DataSize, &dragged)) {
                const LobbyDropAction action =
                    lobby_drop_action(dragged, view, index, views, view_count, local_is_host, slots);
                lobby_drop_apply(model, cb, action, view, index, views, view_count);
            }
        }
        ImGui::EndDragDropTarget();
    }
    const bool draggable = lobby_row_draggable(m, present, local_is_host, slots);
    ImGui::SetCursorScreenPos(row_min);
    // Submitted even when the row cannot be dragged; then only the strokes turn dimmer and no drag
    // source is opened. draw_handle adds no item, so the hover test and the drag source below
    // still refer to this button.
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(kHandleWidth, kRowHeight));
    draw_handle(ImGui::GetWindowDrawList(), row_min,
                ImGui::GetColorU32(draggable ? theme.text_muted : theme.border));
    if (draggable) {
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) {
            // ImGui copies the payload bytes, so passing the address of a local variable is fine.
            ImGui::SetDragDropPayload(kLobbySeatPayloadType, &seat, sizeof seat);
            ImGui::TextUnformatted(label.c_str());
            ImGui::SameLine();
            draw_name(name.c_str());
            ImGui::SameLine(0.0f, 28.0f);
            text_coloured(theme.ok, tr(m.is_host ? "Host" : view.spectator_table ? "Watching" : "Connected"));
            ImGui::EndDragDropSource();
        }
    }

    // Column 1: the label.
    ImGui::TableSetColumnIndex(1);
    // The inset centres text in the row: a line height of 18 gives 12 px above it. The columns
    // with text each apply it, as every cell starts at the top of the row.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + inset);
    ImGui::TextUnformatted(label.c_str());

    // Column 2: flag and name, or the open place.
    ImGui::TableSetColumnIndex(2);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + inset);
    if (present) {
        np_draw_country_flag(theme, m.country);
        draw_name(name.c_str());
        if (!m.is_local)
            np_player_menu(model, theme, field_text(m.account_id, sizeof m.account_id).c_str(), name.c_str(),
                           nullptr);
        // seat is the absolute number, so 1 is the second seat of the room, and the spectator test
        // keeps the icon off a table that watches. The icon places itself with SameLine and
        // therefore has to follow the name.
        if (!view.spectator_table && seat == 1 && lobby_memcard_shown(model, cb))
            memcard_icon(model, theme, cb, m, local_is_host, line_height);
    } else {
        text_coloured(theme.text_muted, tr(view.spectator_table ? "Open seat" : "Open slot"));
    }

    // Column 3: the status word and its tooltip.
    ImGui::TableSetColumnIndex(3);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + inset);
    const LobbyStatusWord status = lobby_member_status(m, present, view.spectator_table);
    text_coloured(tone_colour(theme, status.tone), tr(status.word));
    // An empty seat has no readiness or BIOS to explain, so its record is not consulted for a
    // tooltip.
    if (present) {
        const std::string files =
            lobby_files_labels(model, field_text(m.readiness_text, sizeof m.readiness_text).c_str());
        const std::string tip = lobby_member_status_tooltip(m, view.spectator_table, files.c_str());
        if (!tip.empty()) ImCompat::ItemTooltip(tip.c_str());
    }

    // Column 4: latency.
    ImGui::TableSetColumnIndex(4);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + inset);
    const std::string latency = lobby_latency_text(m, present);
    // Compares the text itself, so lobby_latency_text has to return exactly kDash for the muted
    // colour to apply.
    if (latency == kDash)
        text_coloured(theme.text_muted, latency.c_str());
    else
        ImGui::TextUnformatted(latency.c_str());

    // Column 5: the kick cell.
    ImGui::TableSetColumnIndex(5);
    const float cell_x = ImGui::GetCursorScreenPos().x;
    const float cell_w = ImGui::GetContentRegionAvail().x;
    // Centred across the cell, so 60 px of width leaves 13 px on each side. The height is measured
    // from the row's top rather than from this column's cursor.
    const ImVec2 kick_min(cell_x + (cell_w - kKickSize) * 0.5f, row_min.y + 4.0f);
    ImGui::SetCursorScreenPos(kick_min);
    const LobbyKickCell kick =
        lobby_kick_cell(m, present, view.spectator_table, local_is_host, slots.kick_member);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (kick.enabled) {
        // The callback takes the absolute seat number, not the index within the table.
        if (ImGui::Button("##kick", ImVec2(kKickSize, kKickSize)) && cb->kick_member)
            cb->kick_member(cb->user_data, seat);
        kick_glyph(dl, kick_min, ImGui::GetColorU32(style.Colors[ImGuiCol_Text]));
    } else {
        // The disabled cell still submits an item of the same size, so the tooltip call after the
        // branch belongs to this cell in both cases. An invisible button has no frame, so the
        // border is drawn by hand.
        ImGui::BeginDisabled();
        ImGui::InvisibleButton("##kick", ImVec2(kKickSize, kKickSize));
        ImGui::EndDisabled();
        dl->AddRect(kick_min, ImVec2(kick_min.x + kKickSize, kick_min.y + kKickSize),
                    ImGui::GetColorU32(style.Colors[ImGuiCol_Border]), style.FrameRounding);
        kick_glyph(dl, kick_min, ImGui::GetColorU32(style.Colors[ImGuiCol_TextDisabled]));
    }
    ImCompat::ItemTooltip(tr(kick.tooltip));

    ImGui::PopID();
}
