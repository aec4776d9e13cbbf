// The Host Lobby dialog. Adapter labels and addresses come from the system and are drawn as text
// under our own identities (rows by index), never as format strings or widget labels.
#include "launcher/ui/netplay_host_dialog.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/netplay_mode_page.h"
#include "launcher/ui/network_settings.h"
#include "netplay/launcher_udp_port.h"

// Draws the modal form for hosting a room and runs the create sequence behind its button. On each
// frame draw_netplay_host_modal draws the rows from top to bottom; they edit the model in place or
// call slots of the callback table. The lobby kind row runs before the player count row, because
// it sets the count that the second row then limits and locks. A click on the create button leads
// to create(), which checks the name, settles the UDP port, passes the match settings on and calls
// the create slot. A failure leaves the dialog open with a message in host_create_status or
// np_host_name_error, while success clears np_host_dialog_open and the popup closes.
char host_create_status[160];

namespace {

constexpr char kTitle[] = "Host Lobby";
// Passed to launcher_udp_find_free_port as the search limit for online rooms; LAN rooms test just
// the one port.
constexpr int kFreePortSearch = 32;
// Goes into the text of spectators_row and is not passed to a slot, so changing it here changes
// the wording alone.
constexpr int kSpectatorLimit = 4;
// Result of the create slot that gets the same message as a port found busy before the call.
constexpr int kPortTaken = -4;
constexpr int kMaxSeats = 8;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// The format goes through the translation first, so a translated text must keep exactly one %s for
// the port.
void status(const char* format, const char* port) {
    std::snprintf(host_create_status, sizeof host_create_status, tr(format), port);
}

const char* kind_label(int kind) {
    return kind == 1 ? tr("VOD-Link — 2 consoles, 4 players") : tr("Standard — 1 console, 2 players");
}

// The lobby type row; true when it was shown. `kind` receives the kind in force.
bool lobby_kind_row(LauncherModel* model, const LauncherTheme& theme,
                    const VantrelLauncherCNetplayCallbacks* cb, int* kind) {
    *kind = 0;
    // Without the availability slot, or when it answers 0, the row is left out and *kind stays 0,
    // so max_players_row does not lock the count on account of the kind.
    if (!cb || !cb->lobby_kind_available || cb->lobby_kind_available(cb->user_data) == 0) return false;
    void* ud = cb->user_data;
    np_text_coloured(theme.text_muted, tr("Lobby Type"));
    ImGui::SetNextItemWidth(220.0f);
    // The kind is kept behind the callback table, not in the model. It is read here for the
    // preview and again after the combo, so a choice made in this frame already decides the hint
    // and the player count below.
    const int current = cb->lobby_kind_get ? cb->lobby_kind_get(ud) : 0;
    if (ImGui::BeginCombo("##host_lobby_kind", kind_label(current))) {
        for (int k = 0; k < 2; k++) {
            ImGui::PushID(k);
            if (ImGui::Selectable(kind_label(k), current == k) && cb->lobby_kind_set)
                cb->lobby_kind_set(ud, k);
            if (current == k) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    *kind = cb->lobby_kind_get ? cb->lobby_kind_get(ud) : 0;
    if (*kind == 1) {
        ImGui::SameLine();
        np_text_coloured(theme.text_muted, tr("P1/P2 on console A, P3/P4 on console B"));
    }
    // Written on every frame the row is shown: kind 1 gives 4 players, any other kind gives 2.
    // max_players_row may still lower the value to what the model allows for the room type.
    model->room_max_players = *kind == 1 ? 4 : 2;
    ImGui::Spacing();
    return true;
}

void max_players_row(LauncherModel* model, const LauncherTheme& theme,
                     const VantrelLauncherCNetplayCallbacks* cb, bool kind_shown, int kind) {
    // The limit depends on whether the room is LAN or online, so both are looked up: `room` for
    // the current choice and `online` for the hint that hosting online would allow more.
    const int lan = model->np_host_as_lan ? 1 : 0;
    const int room = launcher_model_netplay_room_max_players(model, lan);
    const int cap = std::min(room, kMaxSeats);
    const int online = launcher_model_netplay_room_max_players(model, 0);
    const bool locked = room <= 2 || kind_shown;
    // Brings a stored count back into range when the room type or the limit has changed. A stored
    // 6 with a room limit of 4 becomes 4, and a stored 0 becomes 2.
    model->room_max_players = std::min(std::clamp(model->room_max_players, 2, kMaxSeats), room);

    np_text_coloured(theme.text_muted, tr("Max Players"));
    ImGui::SetNextItemWidth(140.0f);
    ImGui::BeginDisabled(locked);
    char preview[16];
    std::snprintf(preview, sizeof preview, "%d", model->room_max_players);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        // With a room limit of 1 or less the list stays empty; otherwise it runs from 2 to cap, so
        // a limit of 4 offers 2, 3 and 4.
        for (int n = 2; room > 1 && n <= cap; n++) {
            char item[16];
            std::snprintf(item, sizeof item, "%d", n);
            const bool current = n == model->room_max_players;
            if (ImGui::Selectable(item, current)) {
                model->room_max_players = n;
                if (cb && cb->create_default_rollback) {
                    const int r = cb->create_default_rollback(cb->user_data, n);
                    // A negative answer means no default for this player count and leaves the
                    // rollback choice as it was; 0 switches it off and a positive answer switches
                    // it on.
                    if (r >= 0) model->rollback_on = r != 0;
                }
            }
            if (current) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    // This hint comes before the reasons for a locked row. With a LAN cap of 2 and an online limit
    // of 8 it says that LAN rooms are 2-player and that hosting online allows up to 8.
    if (lan && cap < online && !kind_shown) {
        char line[96];
        ImGui::SameLine();
        std::snprintf(line, sizeof line, tr("(LAN / Direct IP rooms are %d-player)"), cap);
        np_text_coloured(theme.text_muted, line);
        std::snprintf(line, sizeof line, tr("Host online for up to %d players."), online);
        np_text_coloured(theme.text_muted, line);
    } else if (locked) {
        ImGui::SameLine();
        // Without a lobby kind row, the row can be locked just because the limit is 2 or less, so
        // the game is given as the reason.
        const char* why = !kind_shown ? tr("(this game is 2-player)")
                          : kind == 1 ? tr("(set by lobby type)")
                                      : tr("(one console seats 2)");
        np_text_coloured(theme.text_muted, why);
    }
}

void spectators_row(const LauncherModel* model, const LauncherTheme& theme,
                    const VantrelLauncherCNetplayCallbacks* cb) {
    // The row needs both slots, since the setting is read back from the table on each frame, and
    // it is left out for LAN rooms.
    if (!cb || !cb->allow_spectators_get || !cb->allow_spectators_set || model->np_host_as_lan) return;
    ImGui::Spacing();
    bool allow = cb->allow_spectators_get(cb->user_data) != 0;
    if (ImGui::Checkbox(tr("Allow Spectators"), &allow))
        cb->allow_spectators_set(cb->user_data, allow ? 1 : 0);
    ImGui::SameLine();
    char line[64];
    std::snprintf(line, sizeof line, tr("up to %d, on top of the players"), kSpectatorLimit);
    np_text_coloured(theme.text_muted, line);
}

// One address row as shown: "label (address)", or the address alone.
void address_text(const VantrelLauncherCNetplayLocalAddress& row, char (&out)[144]) {
    // The precisions keep the result whole: 63 characters, a space and bracket, 63 more and the
    // closing bracket make 129, plus the terminator, which fits in 144.
    if (row.adapter[0])
        std::snprintf(out, sizeof out, "%.63s (%.63s)", row.adapter, row.address);
    else
        std::snprintf(out, sizeof out, "%.63s", row.address);
}

void address_field(LauncherModel* model) {
    const int count =
        std::clamp(model->np_host_address_count, 0,
                   static_cast<int>(sizeof model->np_host_addresses / sizeof model->np_host_addresses[0]));
    ImGui::SetNextItemWidth(-FLT_MIN);
    // With no choice to offer, the address is shown in a read-only field, which also covers the
    // placeholder text np_refresh_host_ip stores when it finds no address.
    if (count <= 1) {
        ImGui::InputText("##host_ip", model->host_address, sizeof model->host_address,
                         ImGuiInputTextFlags_ReadOnly);
        return;
    }
    int current = 0;
    for (int i = 0; i < count; i++)
        if (std::strcmp(model->np_host_addresses[i].address, model->host_address) == 0) {
            current = i;
            break;
        }
    char shown[144];
    address_text(model->np_host_addresses[current], shown);
    // Position and width are taken before BeginCombo, which moves the cursor and uses up the width
    // set above. They are needed later to draw the chosen address over the closed combo.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = ImGui::CalcItemWidth();
    // The preview is left empty because the address is drawn over the frame afterwards as plain
    // text.
    if (ImGui::BeginCombo("##host_ip", "")) {
        for (int i = 0; i < count; i++) {
            char item[144];
            address_text(model->np_host_addresses[i], item);
            ImGui::PushID(i);
            // As wide as its text, so the list widens to show every row whole.
            const ImVec2 size(ImGui::CalcTextSize(item).x, 0.0f);
            if (ImGui::Selectable("##host_ip_row", i == current, 0, size)) {
                // host_address is what create() uses now, while np_preferred_ip is what
                // np_refresh_host_ip looks for when it rebuilds the list, so both change together
                // before the settings are saved.
                np_set_text(model->host_address, model->np_host_addresses[i].address);
                np_set_text(model->np_preferred_ip, model->np_host_addresses[i].address);
                np_save_network_settings(model);
            }
            // Must directly follow the Selectable, because the rectangle asked for is that of the
            // last item.
            np_verbatim_text_in(item, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImVec2(0.0f, 0.5f));
            if (i == current) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 min(top.x + style.FramePadding.x, top.y);
    // The right edge stops one frame height short to keep the text off the combo's arrow button.
    // For a width of 290 and a frame height of 20, the text ends at 270.
    const ImVec2 max(top.x + width - ImGui::GetFrameHeight(), top.y + ImGui::GetFrameHeight());
    np_verbatim_text_in(shown, min, max, ImVec2(0.0f, 0.5f));
}

void connection_table(LauncherModel* model, const LauncherTheme& theme) {
    ImGui::Spacing();
    // EndTable belongs only to a BeginTable that returned true, so this early return must not call
    // it.
    if (!ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) return;
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300.0f);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120.0f);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    np_text_coloured(theme.text_muted, tr("Advertised IP Address"));
    ImGui::TableSetColumnIndex(1);
    np_text_coloured(theme.text_muted, tr("Port"));
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    address_field(model);
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(-FLT_MIN);
    // CharsDecimal also lets through signs, points and operators, so the text still has to pass
    // np_port_text_valid before a room can be created.
    ImGui::InputText("##host_port", model->host_port, sizeof model->host_port,
                     ImGuiInputTextFlags_CharsDecimal);
    // Saves once when the field is left after a change, not on every key press.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(model);
    ImGui::EndTable();
}

// The create sequence; true when the room was created.
bool create(LauncherModel* model) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    // An empty name is not sent to this check, because the default lobby name replaces it further
    // down. A rejected name puts its message under the name field and keeps the dialog open.
    if (cb && cb->name_rejected && model->room_name[0] &&
        cb->name_rejected(cb->user_data, model->room_name) != 0) {
        np_set_text(model->np_host_name_error, tr("That lobby name can't be used. Please rename the lobby."));
        return false;
    }
    if (!cb || !cb->create) return false;
    void* ud = cb->user_data;
    const bool lan = model->np_host_as_lan != 0;
    // Sends the player name and starts the connection if there is none. It does not wait for the
    // connection to come up, and the sequence goes on at once.
    if (!lan) np_connect_and_list(model);

    const char* port = model->host_port[0] ? model->host_port : "7777";
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s",
                  model->host_address[0] ? model->host_address : "127.0.0.1", port);
    const int wanted = launcher_endpoint_port(endpoint);
    const char* port_taken = lan ? "Port %s is already in use. Choose a different port for this LAN lobby."
                                 : "No free UDP port near %s. Try again.";
    if (lan) {
        // A LAN room keeps the port the user typed, so a busy port is an error here and not a
        // reason to move to another.
        if (!launcher_udp_port_available(wanted)) {
            status(port_taken, port);
            return false;
        }
    } else {
        // An online room may move to another port. If 7777 is busy and the search returns 7778,
        // the endpoint is rewritten to end in :7778 before it goes to the create slot.
        const int free_port = launcher_udp_find_free_port(wanted, kFreePortSearch);
        if (free_port < 0 ||
            (free_port != wanted && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
            status(port_taken, port);
            return false;
        }
    }

    const char* name = model->room_name[0] ? model->room_name : tr("Netplay Lobby");
    // Repeats the limit of max_players_row, so the count passed on respects the limit for the room
    // type in force now.
    model->room_max_players = std::min(std::clamp(model->room_max_players, 2, kMaxSeats),
                                       launcher_model_netplay_room_max_players(model, lan ? 1 : 0));
    // Rollback, prediction and delay go to the table before the create call, so they are in place
    // when the room is made.
    if (cb->rollback_set) cb->rollback_set(ud, model->rollback_on ? 1 : 0);
    if (cb->input_prediction_set) cb->input_prediction_set(ud, model->prediction_setting);
    if (cb->input_delay_set) cb->input_delay_set(ud, model->input_delay);
    const int rc = cb->create(ud, name, endpoint, model->np_host_password, &model->settings, lan ? 1 : 0,
                              model->room_max_players);
    if (rc == kPortTaken) {
        status(port_taken, port);
        return false;
    }
    if (rc != 0) {
        np_set_text(host_create_status, tr("Could not create lobby."));
        return false;
    }

    // Terminated again after the call, so that strrchr and the copies below stay inside the array.
    endpoint[sizeof endpoint - 1] = '\0';
    const char* colon = std::strrchr(endpoint, ':');
    // Puts the port actually used back into the field, for example 7778 after a move from 7777.
    // This comes before the save, so the saved settings match the room.
    if (colon) np_set_text(model->host_port, colon + 1);
    np_set_text(model->np_lan_room_address, endpoint);
    np_set_text(model->np_preferred_ip, model->host_address);
    np_save_network_settings(model);
    model->np_room_max_players = model->room_max_players;
    host_create_status[0] = '\0';
    // A room also counts as LAN when the table has no connected slot or reports no connection,
    // even if an online room was asked for.
    model->np_in_lan_room = lan || !cb->connected || cb->connected(ud) == 0 ? 1 : 0;
    model->np_host_dialog_open = 0;
    return true;
}

bool address_usable(const char* address) {
    // Both texts are placeholders compared letter by letter. np_refresh_host_ip stores
    // "Unavailable" untranslated, so a change of wording there must be made here too.
    return address[0] && std::strcmp(address, "Unavailable") != 0 &&
           std::strcmp(address, "Detecting...") != 0;
}

}  // namespace

void draw_netplay_host_modal(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    if (!model->np_host_dialog_open) host_create_status[0] = '\0';
    if (!np_begin_modal(kTitle, model->np_host_dialog_open != 0, 520.0f)) return;
    // The popup can still be open after the flag was cleared elsewhere, so it is closed here. Once
    // np_begin_modal has returned true, each way out must call EndPopup.
    if (!model->np_host_dialog_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);

    np_text_coloured(theme.text_muted, tr("Lobby name"));
    ImGui::SetNextItemWidth(430.0f);
    ImGui::InputText("##host_lobby_name", model->room_name, sizeof model->room_name);
    // Typing in the name field removes the rejection set by create(), so the old message does not
    // stand beside a new name.
    if (ImGui::IsItemEdited()) {
        model->np_host_name_error[0] = '\0';
    } else if (model->np_host_name_error[0]) {
        np_text_wrapped(theme.warn, 430.0f, model->np_host_name_error);
    }
    ImGui::Spacing();

    int kind = 0;
    const bool kind_shown = lobby_kind_row(model, theme, cb, &kind);
    max_players_row(model, theme, cb, kind_shown, kind);
    spectators_row(model, theme, cb);
    connection_table(model, theme);

    ImGui::Spacing();
    np_text_coloured(theme.text_muted, tr("Password (optional)"));
    ImGui::SetNextItemWidth(430.0f);
    ImGui::InputText("##host_password", model->np_host_password, sizeof model->np_host_password,
                     ImGuiInputTextFlags_Password);
    ImGui::Spacing();

    if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
        model->np_host_dialog_open = 0;
        host_create_status[0] = '\0';
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    const bool disc_ok = launcher_model_netplay_disc_ok(model) != 0;
    const bool port_ok = np_port_text_valid(model->host_port) != 0;
    const bool can_create = port_ok && address_usable(model->host_address) && disc_ok;
    ImGui::BeginDisabled(!can_create);
    // The click is kept and acted on at the end of the function, so create() runs after the form
    // is drawn and its failure message appears on the next frame.
    const bool clicked = ImGui::Button(tr("Create Lobby"), ImVec2(150.0f, 0.0f));
    ImGui::EndDisabled();
    if (!disc_ok) {
        const char* reason = model->disc_identity.detail;
        // The tooltip belongs to the button just drawn, so no other item may come between them.
        ImCompat::ItemTooltip(reason[0] ? reason : tr("Mount the supported .cue dump for netplay."));
    }
    // Why Create Lobby is greyed out, where the port is the reason.
    if (!port_ok) np_text_coloured(theme.warn, tr("The port must be a number from 1 to 65535."));
    if (host_create_status[0]) np_text_coloured(theme.warn, host_create_status);
    if (clicked && can_create && create(model)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
