// The lobby list page: everything is polled from the netplay table every frame and fetched row by
// row into stack records; the page keeps nothing between frames but the model's fields. Room
// names, player names and countries come from other players and are drawn with TextUnformatted
// under the page's own identifiers (per-row ids), never as a format or a label.
#include "launcher/ui/netplay_list_page.h"

#include <cstdio>
#include <cstring>

#include "launcher/launcher_jobs.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/netplay_errors.h"
#include "launcher/ui/netplay_mode_page.h"
#include "launcher/ui/netplay_moderation_dialogs.h"
#include "launcher/ui/netplay_widgets.h"
#include "launcher/ui/network_settings.h"
#include "netplay/launcher_udp_port.h"
#include "netplay/vantrel_moderation.h"

// Draws the page that lists lobbies, online players and the server chat, and carries out joining a
// room. Each frame draw_netplay first applies the saved settings, asks for a missing player name
// and starts the list, then pumps the callback table, takes over errors and a pending launch, and
// finally lays out the panels. The settings come first because they give the table its server
// address before a connection is started. A row's Join button or a double click stores the row
// index in the model and calls np_join_selected, which fetches the row again and either opens the
// password dialog or goes on to np_join_room. Outcomes are reported through np_status, the line
// shown above the table. np_refresh_host_ip fills the address list that the Host Lobby dialog
// offers.
NpGuestBind g_np_guest_bind = launcher_udp_prepare_guest_bind;

namespace {

constexpr float kRowHeight = 32.0f;
constexpr float kOnlineRowHeight = 26.0f;
constexpr float kOnlineWidth = 300.0f;
constexpr float kOnlineGap = 20.0f;
// Below this width the online panel is left out. At exactly 880 the lobby list keeps 880 - 300 -
// 20 = 560 pixels.
constexpr float kOnlineMinWidth = 880.0f;
constexpr float kChatHeight = 230.0f;
constexpr char kConnecting[] = "Connecting to lobby server…";

// The network settings file and the relay defaults are applied once per process.
bool s_network_settings_loaded = false;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool call_flag(const VantrelLauncherCNetplayCallbacks* cb, int (*slot)(void*)) {
    // A missing slot counts as no. Callers read the slot out of cb to pass it in, so they must
    // have made sure that cb is not null themselves.
    return cb && slot && slot(cb->user_data) != 0;
}

// Puts the cursor `line` pixels into a row `row_height` tall whose top is at `top`, so that one
// line of text sits in its middle.
void centre_in_row(float top, float row_height) {
    // A 16 pixel line in a 32 pixel row starts 8 pixels below the top.
    ImGui::SetCursorPosY(top + (row_height - ImGui::GetTextLineHeight()) * 0.5f);
}

// ---- once per process ----------------------------------------------------------------------------

void load_network_settings_once(LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb) {
    // np_list_page_reset clears this flag, and the next drawn frame then loads and applies
    // everything again.
    if (s_network_settings_loaded) return;
    s_network_settings_loaded = true;
    np_load_network_settings(model);
    if (!cb) return;
    // Has to happen before start_list, which may connect in this same frame. An empty address
    // leaves the table's own server in force.
    if (cb->set_url && model->lobby_server_url[0]) cb->set_url(cb->user_data, model->lobby_server_url);
    if (cb->relay_via_ice_set) cb->relay_via_ice_set(cb->user_data, 1);
    if (cb->relay_host_set) cb->relay_host_set(cb->user_data, 1);
    // Comes after the load because it chooses the host address by np_preferred_ip, which the host
    // dialog sets just before it saves these settings.
    np_refresh_host_ip(model);
}

void prompt_for_name(LauncherModel* model) {
    const char* name = np_effective_name(model);
    // The prompt opens by itself once: np_name_prompted stays set, so a player who closes the
    // dialog without a name is not asked again on the next frame.
    if ((name && name[0]) || model->np_name_dialog_open || model->np_name_prompted) return;
    model->np_name_prompted = 1;
    np_set_text(model->np_name_edit, name);
    model->np_name_error[0] = '\0';
    model->np_name_dialog_open = 1;
}

void start_list(LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb) {
    // The request is made once, and the rows are then polled on each frame. Clearing
    // np_list_started makes the page ask again.
    if (model->np_list_started) return;
    if (model->np_mode == 1) {
        // Mode 1 asks for its list without connecting to the server. The scope is set before the
        // request so that the request is made for the right list.
        if (cb->list_scope_set) cb->list_scope_set(cb->user_data, 1);
        if (cb->request_list) cb->request_list(cb->user_data);
        model->np_list_started = 1;
        model->np_status[0] = '\0';
    } else {
        // Sets np_list_started itself, which is why this branch does not.
        np_connect_and_list(model);
    }
    // The selection is a row index, so it would point at an unrelated lobby in a newly requested
    // list.
    model->np_selected_row = -1;
}

void connection_line(LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb) {
    const bool connected = call_flag(cb, cb->connected);
    const bool busy = call_flag(cb, cb->connecting);
    const bool connecting_text = std::strncmp(model->np_status, "Connecting", 10) == 0;
    if (connected && connecting_text) model->np_status[0] = '\0';
    if (!connected && !busy && model->np_list_started && connecting_text)
        np_set_text(model->np_status, tr("Could not reach lobby server."));
}

// ---- the lobbies table ---------------------------------------------------------------------------

void lobby_name_cell(const LauncherTheme& theme, const VantrelLauncherCNetplayRoomRow& row, float top) {
    centre_in_row(top, kRowHeight);
    np_draw_country_flag(theme, row.host_country);
    char shown[256];
    // The display text is made first and the marks are added behind it, so a lobby without a name
    // can still be marked as locked.
    emoji_display(row.name[0] ? row.name : tr("Unnamed lobby"), shown, sizeof shown);
    const char* suffix = "";
    if (row.room_kind == 1)
        suffix = row.has_password ? "  [VOD-Link] [locked]" : "  [VOD-Link]";
    else if (row.has_password)
        suffix = "  [locked]";
    const size_t used = std::strlen(shown);
    // Writes into what is left of the buffer. After a 20 character name 236 bytes remain, and with
    // a full buffer the marks are cut off instead of running past the end.
    std::snprintf(shown + used, sizeof shown - used, "%s", suffix);
    ImGui::TextUnformatted(shown);
}

void latency_cell(const LauncherTheme& theme, const VantrelLauncherCNetplayRoomRow& row) {
    char text[32];
    // A negative latency means unknown and shows a dash. A value with latency_measured set appears
    // muted as, for example, ~42 ms; without the flag it appears as 42 ms in the normal colour.
    if (row.latency_ms < 0) {
        np_text_coloured(theme.text_muted, "—");
    } else if (row.latency_measured) {
        std::snprintf(text, sizeof text, "~%d ms", row.latency_ms);
        np_text_coloured(theme.text_muted, text);
    } else {
        std::snprintf(text, sizeof text, "%d ms", row.latency_ms);
        ImGui::TextUnformatted(text);
    }
}

void select_row(LauncherModel* model, int index) {
    model->np_selected_row = index;
    // The message belonged to an earlier choice or attempt, so it goes when a row is picked.
    // np_join_selected can then write a fresh one.
    model->np_status[0] = '\0';
}

void lobby_row(LauncherModel* model, const LauncherTheme& theme, const VantrelLauncherCNetplayCallbacks* cb,
               int index, const VantrelLauncherCNetplayRoomRow& row) {
    // The Selectable and the button use the same labels in every row, so the row index is what
    // keeps their ImGui ids apart.
    ImGui::PushID(index);
    ImGui::TableNextRow(0, kRowHeight);
    ImGui::TableSetColumnIndex(0);
    // Taken before the Selectable moves the cursor. The other cells are centred from this same
    // top, so the whole row lines up.
    const float top = ImGui::GetCursorPosY();
    const float left = ImGui::GetCursorPosX();
    // The Selectable covers the whole row, including the Join cell. AllowItemOverlap lets the
    // button drawn on top of it take its own clicks, and AllowDoubleClick makes the second click
    // of a pair arrive here.
    const ImGuiSelectableFlags flags = ImGuiSelectableFlags_SpanAllColumns |
                                       ImGuiSelectableFlags_AllowDoubleClick |
                                       ImGuiSelectableFlags_AllowItemOverlap;
    if (ImGui::Selectable("##lobby_row", index == model->np_selected_row, flags, ImVec2(0.0f, kRowHeight))) {
        select_row(model, index);
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(model);
    }
    // Goes back to the start of the cell, so the name is drawn over the Selectable and not after
    // it.
    ImGui::SetCursorPosX(left);
    lobby_name_cell(theme, row, top);

    char text[32];
    ImGui::TableSetColumnIndex(1);
    centre_in_row(top, kRowHeight);
    std::snprintf(text, sizeof text, "%d/%d", row.players, row.max_players);
    ImGui::TextUnformatted(text);

    ImGui::TableSetColumnIndex(2);
    centre_in_row(top, kRowHeight);
    // Shows numbers when spectators are allowed and there is room for at least one; a limit of 0
    // reads as No.
    if (row.allow_spectators && row.spectator_limit > 0) {
        std::snprintf(text, sizeof text, "%d/%d", row.spectator_count, row.spectator_limit);
        ImGui::TextUnformatted(text);
    } else {
        np_text_coloured(theme.text_muted, tr("No"));
    }

    ImGui::TableSetColumnIndex(3);
    centre_in_row(top, kRowHeight);
    latency_cell(theme, row);

    ImGui::TableSetColumnIndex(4);
    if (cb->join) {
        const float cell = ImGui::GetContentRegionAvail().x;
        // Centres the 64 by 24 button: in an 80 pixel cell it starts (80 - 64) / 2 = 8 pixels in,
        // and the 4 pixels from the top are half of 32 - 24.
        ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + (cell - 64.0f) * 0.5f, top + 4.0f));
        const ImGuiStyle& style = ImGui::GetStyle();
        // Fits the label to the 24 pixel height. With a 16 pixel font the vertical padding becomes
        // 4.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(style.FramePadding.x, (24.0f - ImGui::GetFontSize()) * 0.5f));
        ImGui::BeginDisabled(!launcher_model_netplay_disc_ok(model));
        if (ImGui::Button(tr("Join"), ImVec2(64.0f, 24.0f))) {
            // Must come before np_join_selected, which takes no row but reads np_selected_row.
            select_row(model, index);
            np_join_selected(model);
        }
        ImGui::EndDisabled();
        ImGui::PopStyleVar();
    }
    ImGui::PopID();
}

void lobbies(LauncherModel* model, const LauncherTheme& theme, const VantrelLauncherCNetplayCallbacks* cb,
             ImVec2 size) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    ImGui::BeginChild("netplay_lobbies", size, false);
    np_text_coloured(theme.accent_text, tr("LOBBIES"));
    // Wrapped at the list's width, as in the join dialogs: a long reason ran off the window.
    if (model->np_status[0]) np_text_wrapped(theme.warn, ImGui::GetContentRegionAvail().x, model->np_status);
    ImGui::Spacing();
    // The blocks and the scope are handed over before the count is read, so the rows fetched below
    // are asked for under the current mode.
    np_push_blocks(model);
    if (cb->list_scope_set) cb->list_scope_set(cb->user_data, model->np_mode == 1 ? 1 : 2);
    const int count = cb->list_count ? cb->list_count(cb->user_data) : 0;

    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14.0f, 3.0f));
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
    if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
        ImGui::TableSetupColumn(tr("Lobby"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(tr("Players"), ImGuiTableColumnFlags_WidthFixed, 64.0f);
        ImGui::TableSetupColumn(tr("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82.0f);
        ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 64.0f);
        ImGui::TableSetupColumn(tr("Join"), ImGuiTableColumnFlags_WidthFixed, 80.0f);
        ImGui::TableHeadersRow();
        if (count < 1) {
            ImGui::TableNextRow(0, kRowHeight);
            ImGui::TableSetColumnIndex(0);
            centre_in_row(ImGui::GetCursorPosY(), kRowHeight);
            ImGui::TextUnformatted(tr("No lobbies yet - host one."));
        } else {
            // The index i is the slot's own position and also the value stored in np_selected_row.
            // A row that cannot be fetched is skipped without renumbering the ones after it.
            for (int i = 0; i < count; i++) {
                VantrelLauncherCNetplayRoomRow row{};
                if (!cb->list_get || !cb->list_get(cb->user_data, i, &row)) continue;
                lobby_row(model, theme, cb, i, row);
            }
        }
        ImGui::EndTable();
    }
    // Popped outside the table's branch, because the push happened whether or not BeginTable
    // returned true. EndChild likewise has to be called whatever BeginChild returned.
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

// ---- players online ------------------------------------------------------------------------------

void online_row(LauncherModel* model, const LauncherTheme& theme, int index,
                const VantrelLauncherCNetplayOnlinePlayer& player) {
    ImGui::PushID(index);
    ImGui::TableNextRow(0, kOnlineRowHeight);
    ImGui::TableSetColumnIndex(0);
    const float top = ImGui::GetCursorPosY();
    centre_in_row(top, kOnlineRowHeight);
    np_draw_country_flag(theme, player.country);
    char name[96];
    emoji_display(player.name[0] ? player.name : tr("Player"), name, sizeof name);
    if (player.is_local) {
        np_text_coloured(theme.accent_text, name);
        ImGui::SameLine(0.0f, 4.0f);
        np_text_coloured(theme.text_muted, tr("(you)"));
    } else {
        np_text_coloured(theme.text, name);
        // Other players get the menu and, where it applies, the ignored mark, while the local
        // player's row just shows "(you)".
        np_player_menu(model, theme, player.account, player.name, nullptr);
        if (vantrel_moderation_is_ignored(player.account)) {
            ImGui::SameLine(0.0f, 4.0f);
            np_text_coloured(theme.text_muted, tr("(ignored)"));
        }
    }

    ImGui::TableSetColumnIndex(1);
    centre_in_row(top, kOnlineRowHeight);
    if (player.in_room) {
        if (player.hosting)
            np_text_coloured(theme.ok, tr("Hosting"));
        else
            np_text_coloured(theme.text, tr("In lobby"));
        // The hover test refers to the Hosting or In lobby text drawn just above, so nothing may
        // be drawn between them.
        if (player.room_name[0] && ImGui::IsItemHovered()) {
            char room[256];
            emoji_display(player.room_name, room, sizeof room);
            ImGui::SetTooltip("%s", room);
        }
    } else {
        np_text_coloured(theme.text_muted, tr("Browsing"));
    }
    ImGui::PopID();
}

void players_online(LauncherModel* model, const LauncherTheme& theme,
                    const VantrelLauncherCNetplayCallbacks* cb, float height) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    ImGui::BeginChild("netplay_online", ImVec2(kOnlineWidth, height), false);
    np_text_coloured(theme.accent_text, tr("PLAYERS ONLINE"));
    // online_count and online_get are called without a check here; draw_netplay shows this panel
    // only when both exist.
    const int count = cb->online_count(cb->user_data);
    char text[32];
    std::snprintf(text, sizeof text, "%d", count);
    ImGui::SameLine();
    np_text_coloured(theme.text_muted, text);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Players on the lobby server for this game."));
    ImGui::Spacing();
    if (count < 1) {
        np_text_coloured(theme.text_muted, tr("Nobody else is online for this game."));
    } else {
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 3.0f));
        if (ImGui::BeginTable("netplay_online_table", 2)) {
            ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn(tr("Where"), ImGuiTableColumnFlags_WidthFixed, 72.0f);
            for (int i = 0; i < count; i++) {
                VantrelLauncherCNetplayOnlinePlayer player{};
                if (!cb->online_get(cb->user_data, i, &player)) continue;
                // Blocked players are left out of the table, but the local player's own row is
                // kept whatever the block list says.
                if (!player.is_local && vantrel_moderation_is_blocked(player.account)) continue;
                online_row(model, theme, i, player);
            }
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

void server_chat(LauncherModel* model, const LauncherTheme& theme, const VantrelLauncherCNetplayCallbacks* cb,
                 float width, float pad) {
    // ImGui adds its item spacing before and after the Dummy, so just the rest is filled here.
    // With a spacing of 4 and a pad of 10 the Dummy is 2 high, giving 4 + 2 + 4. From a spacing of
    // 5 upwards nothing remains and no Dummy is drawn.
    const float gap = pad - 2.0f * ImGui::GetStyle().ItemSpacing.y;
    if (gap > 0.0f) ImGui::Dummy(ImVec2(0.0f, gap));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    ImGui::BeginChild("netplay_server_chat", ImVec2(width, kChatHeight), false);
    // Hands the chat slots to the shared panel. draw_netplay has checked that the three exist, and
    // the typed text, the sequence and the refocus state live in the model between frames.
    const ChatPanelIo io{cb->user_data, cb->server_chat_send, cb->server_chat_count, cb->server_chat_get};
    draw_chat_panel(
        model, theme, io, "server_chat", tr("SERVER CHAT"),
        tr("Everyone online for this game sees this — no history, only what is said while you are "
           "here."),
        tr("Message everyone playing this game…"), tr("Server chat is not available right now."),
        model->np_server_chat_edit, &model->np_server_chat_seq, &model->np_server_chat_refocus);
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

}  // namespace

// ---- the page ------------------------------------------------------------------------------------

void draw_netplay(LauncherModel* model, const LauncherTheme& theme) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb) return;
    np_display_combo(model);
    load_network_settings_once(model, cb);
    prompt_for_name(model);
    start_list(model, cb);

    // The table is pumped before errors, the launch request and the connection state are read, so
    // this frame works with what the pump brought in.
    np_pump(model);
    np_ingest_last_error(model, cb);
    if (call_flag(cb, cb->launch_pending)) np_try_launch(model);
    connection_line(model, cb);

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const bool online = model->np_mode == 2;
    const bool show_online = online && cb->online_count && cb->online_get && avail.x >= kOnlineMinWidth;
    // The chat also needs a live connection, so it appears and disappears with it and the list
    // below takes its height back.
    const bool show_chat = online && cb->server_chat_send && cb->server_chat_count && cb->server_chat_get &&
                           call_flag(cb, cb->connected);
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // The larger of twice the item spacing and 10 pixels. server_chat works with the same value,
    // so the room kept free here and the gap drawn there follow from one number.
    const float pad = 2.0f * spacing > 10.0f ? 2.0f * spacing : 10.0f;
    const float list_width = show_online ? avail.x - kOnlineWidth - kOnlineGap : avail.x;
    // For an available height of 600 and a pad of 10 the list gets 600 - 230 - 10 - 2 = 358. A
    // height of 0 tells ImGui to use the rest of the region, which is the case without chat or
    // when 430 pixels or less are available.
    const float list_height = show_chat && avail.y > 430.0f ? avail.y - kChatHeight - pad - 2.0f : 0.0f;

    lobbies(model, theme, cb, ImVec2(list_width, list_height));
    if (show_online) {
        ImGui::SameLine(0.0f, kOnlineGap);
        players_online(model, theme, cb, list_height);
    }
    if (show_chat) server_chat(model, theme, cb, avail.x, pad);
}

void np_connect_and_list(LauncherModel* model) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb) return;
    void* ud = cb->user_data;
    // The name is handed over before the connect call, so a connection started below begins with
    // the current name. An empty name is not sent. The host dialog also relies on this when it
    // creates an online room.
    if (cb->set_player_name && model->settings.netplay_name[0])
        cb->set_player_name(ud, model->settings.netplay_name);
    const bool connected = call_flag(cb, cb->connected);
    const bool busy = call_flag(cb, cb->connecting);
    // The connect slot answers 0 when the connection started; either way the list is asked for
    // and the connection line reports a connection that does not come up.
    if (!connected && !busy && cb->connect) cb->connect(ud);
    if (cb->request_list) cb->request_list(ud);
    // Started either way: a table without a list is not asked to connect again every frame.
    model->np_list_started = 1;
    // Tests the state read before the connect call, so the message also appears when this very
    // call started the connection.
    if (!connected) np_set_text(model->np_status, tr(kConnecting));
}

int np_join_room(LauncherModel* model, const char* room_id, const char* password, int max_players,
                 char* guest_bind) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    // Returns -1 without touching np_status; np_join_selected turns such a result into its general
    // message.
    if (!cb || !cb->join || !room_id) return -1;
    char own[VANTREL_NETPLAY_ENDPOINT_BYTES] = {};
    // A caller that passes guest_bind gets the chosen endpoint back in its own buffer, which must
    // hold VANTREL_NETPLAY_ENDPOINT_BYTES. Without one, a local buffer serves for this call.
    char* bind = guest_bind ? guest_bind : own;
    // An endpoint already in the buffer is used as it is; g_np_guest_bind is asked only when the
    // buffer is empty.
    if (!bind[0] && (!g_np_guest_bind || g_np_guest_bind(bind, VANTREL_NETPLAY_ENDPOINT_BYTES) != 0)) {
        // Emptied so that a retry with the same buffer asks for a port again and does not take a
        // half-written endpoint as ready.
        bind[0] = '\0';
        np_set_text(model->np_status, tr("No free UDP port near 7778. Try again."));
        return NP_JOIN_NO_GUEST_PORT;
    }
    const int result = cb->join(cb->user_data, room_id, password ? password : "", bind);
    if (result == VANTREL_NETPLAY_JOIN_NOT_DIALLED) {
        // The reason comes from the table and goes to np_status. The separate return value tells
        // the caller not to cover it with a general message.
        np_ingest_last_error(model, cb);
        return NP_JOIN_TABLE_SAID;
    }
    // On failure the room fields below keep their old values, because they describe a room that
    // was joined.
    if (result != 0) return result;
    const bool lan = starts_with(room_id, "lan:");
    model->np_in_lan_room = lan ? 1 : 0;
    // The room id of a LAN room is its address behind a four character prefix, so lan:host:7777 is
    // stored as host:7777. For other rooms the field is emptied.
    np_set_text(model->np_lan_room_address, lan ? room_id + 4 : "");
    model->np_room_max_players =
        max_players > 1 ? max_players : launcher_model_netplay_room_max_players(model, lan ? 1 : 0);
    return 0;
}

void np_join_selected(LauncherModel* model) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb) return;
    if (model->np_selected_row < 0) {
        np_set_text(model->np_status, tr("Select a lobby from the server list."));
        return;
    }
    VantrelLauncherCNetplayRoomRow row{};
    // The row is fetched again by index, because the list may have shrunk since it was drawn or
    // selected.
    if (!cb->list_get || !cb->list_get(cb->user_data, model->np_selected_row, &row)) {
        np_set_text(model->np_status, tr("Selected lobby is no longer available."));
        return;
    }
    if (row.has_password) {
        // No join is attempted yet. The password dialog opens with an empty field, so a password
        // typed for an earlier lobby is not carried over.
        model->np_join_password[0] = '\0';
        model->np_join_lobby_open = 1;
        return;
    }
    if (!cb->join) return;
    const int result = np_join_room(model, row.room_id, "", row.max_players);
    // For the two named codes np_join_room has already dealt with the message, so np_status must
    // not be overwritten here.
    if (result == 0 || result == NP_JOIN_NO_GUEST_PORT || result == NP_JOIN_TABLE_SAID) return;
    if (result == -3)
        np_set_text(model->np_status,
                    tr("No LAN/Direct IP lobby at that address. If the host is online, join from "
                       "the server list."));
    else
        np_set_text(model->np_status, tr("Could not join lobby."));
}

void np_refresh_host_ip(LauncherModel* model) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb) return;
    constexpr int kMax =
        static_cast<int>(sizeof model->np_host_addresses / sizeof model->np_host_addresses[0]);
    int count = 0;
    if (cb->local_address_get) {
        // Adapters are asked for in order until the slot refuses an index or the model's array is
        // full.
        for (int i = 0; i < kMax; i++) {
            VantrelLauncherCNetplayLocalAddress answer{};
            if (!cb->local_address_get(cb->user_data, i, &answer)) break;
            // Both texts are terminated before strcmp or a copy reads them, so a slot that filled
            // a field to the brim does no harm.
            answer.address[sizeof answer.address - 1] = '\0';
            answer.adapter[sizeof answer.adapter - 1] = '\0';
            if (!answer.address[0]) continue;
            bool known = false;
            for (int k = 0; k < count; k++)
                known = known || std::strcmp(model->np_host_addresses[k].address, answer.address) == 0;
            // An address already in the list is dropped, and the first adapter reporting it keeps
            // the label. Three answers with the first address repeated give two rows.
            if (!known) model->np_host_addresses[count++] = answer;
        }
    }
    // Falls back to the single address slot when the adapter list gave nothing usable, and gives
    // that row a general label.
    if (count == 0 && cb->local_ip) {
        char address[64] = {};
        cb->local_ip(cb->user_data, address, sizeof address);
        address[sizeof address - 1] = '\0';
        if (address[0]) {
            VantrelLauncherCNetplayLocalAddress& row = model->np_host_addresses[count++];
            row = VantrelLauncherCNetplayLocalAddress{};
            np_set_text(row.address, address);
            np_set_text(row.adapter, tr("Local network"));
        }
    }
    model->np_host_address_count = count;
    if (count == 0) {
        // address_usable in the host dialog rejects this exact text, which keeps Create Lobby
        // disabled while there is no address.
        np_set_text(model->host_address, "Unavailable");
        return;
    }
    // A preferred address wins over the one shown last. If neither is in the new list, row 0 is
    // taken.
    const char* wanted = model->np_preferred_ip[0] ? model->np_preferred_ip : model->host_address;
    int chosen = 0;
    for (int i = 0; i < count; i++)
        if (std::strcmp(model->np_host_addresses[i].address, wanted) == 0) {
            chosen = i;
            break;
        }
    char address[64];
    np_set_text(address, model->np_host_addresses[chosen].address);
    // From here on `wanted` must not be read, since it may point into either field being
    // overwritten. Both end up with the chosen address, so the dialog finds a matching row.
    np_set_text(model->host_address, address);
    np_set_text(model->np_preferred_ip, address);
}

void np_list_page_reset(void) {
    // Nothing is reloaded here; the work happens on the next draw_netplay that has a callback
    // table.
    s_network_settings_loaded = false;
}
