// The match settings mirror the room: a guest's follow it every frame, the
// host's are read once per opening (g_lobby_settings_synced) so that what the
// host types is not overwritten by the room's echo. Values the host sets go to
// the room at once; closing sends nothing.
#include "launcher/ui/lobby_settings_dialog.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/lobby_snapshot.h"
#include "launcher/ui/mod_packages_page.h"
#include "launcher/ui/netplay_mode_page.h"
#include "launcher/ui/netplay_widgets.h"

// Becomes true once the host's mirror has been read. It has to be false again before the next
// opening, or the host would be shown the values of an earlier one.
bool g_lobby_settings_synced = false;

namespace {

// Doubles as the popup's ImGui identity: the open test, OpenPopup and BeginPopupModal must all be
// given this same string, which is why it is not passed through tr.
constexpr char kTitle[] = "Lobby Settings";
constexpr float kWidth = 520.0f;
constexpr float kHelpWrap = 360.0f;
constexpr char kDefaultLanPort[] = "7777";
constexpr char kUnavailable[] = "Unavailable";

constexpr char kManualDelayTip[] =
    "Off (default): at match start the host sets input delay from the highest "
    "peer latency in the lobby.\n\n"
    "On: use the frame value to the right for every player.";
// The rules the footer applies at match start.
constexpr char kDelayHelp[] =
    "Input delay D: how many frames each player's input is sent ahead of the "
    "frame that uses it.\n\n"
    "With rollback (Disable Rollback off), automatic D follows the highest "
    "peer latency L:\n"
    "  under 50 ms \xE2\x86\x92 4, 50\xE2\x80\x93"
    "79 \xE2\x86\x92 5, 80\xE2\x80\x93"
    "119 \xE2\x86\x92 7,\n"
    "  120\xE2\x80\x93"
    "159 \xE2\x86\x92 8, 160\xE2\x80\x93"
    "199 \xE2\x86\x92 9, 200 and above \xE2\x86\x92 10.\n\n"
    "With delay-sync (Disable Rollback on), automatic D covers the latency at "
    "60 Hz plus a 3-frame jitter pad:\n"
    "  D = floor((L + 32) / 33) + 3  (4 with no latency, at most 20)\n\n"
    "Too low stalls when packets arrive late. Too high adds input lag for "
    "everyone.";
constexpr char kManualPredictionTip[] =
    "Rollback prediction window P. Off (default): the host sets P from the "
    "input delay at match start. "
    "On: use the frame value to the right.\n\n"
    "Locked when Disable Rollback is on (delay-sync).";
// Worked through: D = 5 gives min(5 + 4, 16) = 9, and from D = 12 upwards the result stays at 16.
constexpr char kPredictionHelp[] =
    "How many frames past a peer's last received input the game may predict "
    "that input before it waits.\n\n"
    "Automatic (checkbox off): P = min(max(D, 2) + 4, 16), with D the input "
    "delay at match start.\n"
    "Manual: keep it 4 above the delay unless you are deliberately tuning.\n\n"
    "Beyond this window the faster peer waits until the slower one catches up; "
    "sustained waits call for "
    "more delay.";
constexpr char kMultitapAnalogTip[] =
    "Analog sticks on the multitap seats for this match, set by the host. Off "
    "keeps those seats digital, as "
    "the hardware is. Every player takes the host's setting at launch.";
constexpr char kPortForwardHelp[] =
    "Direct IP over the internet needs UDP port forwarding on your router.\n\n"
    "1. On your router, forward the Port shown above (UDP) from the Public IP "
    "Address to this PC's LAN IP "
    "Address.\n"
    "2. Remote friends Join Direct with your Public IP and that Port.\n"
    "3. Players on your local network can keep using the LAN IP Address.\n\n"
    "Router menus differ (Port Forwarding, Virtual Server, or NAT). Leave the "
    "lobby open while they connect.";

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

void muted(const LauncherTheme& theme, const char* text) {
    mod_text_coloured(theme.text_muted, text);
}

// A square "?" button whose tooltip shows only while it is enabled.
void help_button(const char* id, const char* help, bool enabled) {
    // The button is submitted in either state so that the row keeps its layout; the caller works
    // out `enabled` itself, since this function does not look at the surrounding BeginDisabled
    // scopes.
    const float side = ImGui::GetFrameHeight();
    ImGui::Button(id, ImVec2(side, side));
    if (enabled) ImCompat::ItemTooltip(help, false, kHelpWrap);
}

// An integer field of the settings: a change, and leaving it after an edit,
// clamp the value, store it and send it to the room.
void frames_field(const char* id, int32_t* value, int lo, int hi, const VantrelLauncherCNetplayCallbacks* cb,
                  int (*set)(void*, int)) {
    // ImGui edits a copy, so a number outside the range never reaches the stored value. In the
    // delay field (2 to 20), 25 is stored as 20 and 0 as 2.
    int shown = *value;
    ImGui::SetNextItemWidth(140.0f);
    const bool changed = ImGui::InputInt(id, &shown, 1);
    // Refers to the last submitted item, so it must directly follow InputInt, before anything else
    // is drawn.
    const bool left = ImGui::IsItemDeactivatedAfterEdit();
    if (!changed && !left) return;
    *value = std::clamp(shown, lo, hi);
    // The room receives the clamped number. Without a setter the model's value still changes, but
    // nothing is sent.
    if (cb && set) set(cb->user_data, *value);
}

// Copies the room's match settings into the model. A null slot leaves the model's own value as the
// source, and the clamps use the same limits as the frames_field calls in match_settings, so a
// field starts from a value it could itself have produced.
void refresh_mirror(LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb) {
    const int delay = cb && cb->input_delay_get ? cb->input_delay_get(cb->user_data) : model->input_delay;
    model->input_delay = std::clamp(delay, 2, 20);
    const int prediction =
        cb && cb->input_prediction_get ? cb->input_prediction_get(cb->user_data) : model->prediction_setting;
    model->prediction_setting = std::clamp(prediction, 2, 16);
    if (cb && cb->rollback_get) model->rollback_on = cb->rollback_get(cb->user_data) ? 1 : 0;
    // The relay flags are forced to 0 in a LAN room, and the early return keeps the slots below
    // from setting them again.
    if (model->np_in_lan_room) {
        model->np_force_input_relay = 0;
        model->np_force_turn = 0;
        return;
    }
    if (cb && cb->force_input_relay_get)
        model->np_force_input_relay = cb->force_input_relay_get(cb->user_data) ? 1 : 0;
    if (cb && cb->force_turn_get) model->np_force_turn = cb->force_turn_get(cb->user_data) ? 1 : 0;
}

void connection_type(const LauncherTheme& theme, const VantrelLauncherCNetplayCallbacks* cb) {
    // The setter is not required here: without it the list still opens and shows the room's
    // choice, but a click changes nothing.
    if (!cb || !cb->session_variant_count || !cb->session_variant_label || !cb->session_variant_get) return;
    const int count = cb->session_variant_count(cb->user_data);
    if (count <= 0) return;
    const int room = cb->session_variant_get(cb->user_data);
    // Stays in place when no listed variant carries the room's id. The string holds its own copy
    // of the label, so later calls to the label slot cannot change the preview.
    std::string preview = tr("Unsupported connection type");
    for (int i = 0; i < count; ++i) {
        // Starts at -1 so that a slot which fills in no id does not leave an indeterminate value
        // for the comparison.
        int id = -1;
        const char* label = cb->session_variant_label(cb->user_data, i, &id);
        if (label && id == room) preview = label;
    }
    muted(theme, tr("Connection type"));
    // The combo's own preview would hide what follows a "##"; the label is drawn as written over
    // its frame instead.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Position, width and draw list are all taken before BeginCombo. That call moves the cursor,
    // and while the list is open the current window is the popup, so a draw list fetched later
    // would put the preview there.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetNextItemWidth(-FLT_MIN);
    const float width = ImGui::CalcItemWidth();
    const bool open = ImGui::BeginCombo("##session_variant", "");
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // Ends the text before the arrow button, which is one frame height wide: with a width of 300
    // and a frame height of 24, the label is cut off 276 pixels from the left edge.
    const ImVec2 clip(at.x + width - ImGui::GetFrameHeight(), at.y + ImGui::GetFrameHeight());
    draw->PushClipRect(at, clip, true);
    draw->AddText(ImVec2(at.x + pad.x, at.y + pad.y), ImGui::GetColorU32(ImGuiCol_Text), preview.c_str());
    draw->PopClipRect();
    // Returns only after the preview is drawn, so the closed combo shows its text too. EndCombo
    // may be called only when BeginCombo returned true.
    if (!open) return;
    for (int i = 0; i < count; ++i) {
        int id = -1;
        const char* label = cb->session_variant_label(cb->user_data, i, &id);
        if (!label) continue;
        // Every selectable below has the same "##variant" id, so the index is what keeps the
        // entries apart.
        ImGui::PushID(i);
        // The label is drawn as written; the selectable carries the identity.
        const ImVec2 at = ImGui::GetCursorPos();
        // The choice is not kept here; the highlight and the preview follow whatever
        // session_variant_get answers on a later frame.
        if (ImGui::Selectable("##variant", id == room) && cb->session_variant_set)
            cb->session_variant_set(cb->user_data, id);
        // Goes back to where the selectable began, so that the label lies on top of it and not on
        // the next line.
        ImGui::SetCursorPos(at);
        ImGui::TextUnformatted(label);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

// `host`: the controls are enabled (a guest's are drawn disabled around them).
void match_settings(LauncherModel* model, const LauncherTheme& theme,
                    const VantrelLauncherCNetplayCallbacks* cb, bool host) {
    ImGui::TextUnformatted(tr("Manual Input Delay"));
    ImGui::SameLine();
    muted(theme, tr("(frames)"));
    bool manual = model->np_manual_delay != 0;
    if (ImGui::Checkbox("##manual_input_delay", &manual)) model->np_manual_delay = manual ? 1 : 0;
    ImCompat::ItemTooltip(tr(kManualDelayTip), false, kHelpWrap);
    ImGui::SameLine();
    // Read after the checkbox has stored its state, so ticking it enables the field within the
    // same frame.
    ImGui::BeginDisabled(!model->np_manual_delay);
    frames_field("##lobby_input_delay", &model->input_delay, 2, 20, cb, cb ? cb->input_delay_set : nullptr);
    ImGui::SameLine();
    // `host` is part of the condition because a guest may have the manual flag set while the whole
    // block is disabled around it.
    help_button("?##input_delay_help", tr(kDelayHelp), host && model->np_manual_delay);
    ImGui::EndDisabled();

    ImGui::Spacing();
    // Covers the entire prediction block, checkbox included, while rollback is off. The scope
    // opened further down for the field nests inside it, so two EndDisabled calls have to close
    // them.
    ImGui::BeginDisabled(!model->rollback_on);
    ImGui::TextUnformatted(tr("Manual Input Prediction"));
    ImGui::SameLine();
    muted(theme, tr("(frames)"));
    manual = model->np_manual_prediction != 0;
    if (ImGui::Checkbox("##manual_input_prediction", &manual)) model->np_manual_prediction = manual ? 1 : 0;
    ImCompat::ItemTooltip(tr(kManualPredictionTip), false, kHelpWrap);
    ImGui::SameLine();
    ImGui::BeginDisabled(!model->np_manual_prediction);
    frames_field("##lobby_input_prediction", &model->prediction_setting, 2, 16, cb,
                 cb ? cb->input_prediction_set : nullptr);
    ImGui::SameLine();
    help_button("?##input_prediction_help", tr(kPredictionHelp),
                host && model->rollback_on && model->np_manual_prediction);
    ImGui::EndDisabled();
    ImGui::EndDisabled();

    ImGui::Spacing();
    if (launcher_model_multitap_analog_available(model)) {
        // The room's answer takes precedence over the saved setting, which is used only when the
        // slot is null. A click then writes both, the setting first.
        bool on = cb && cb->multitap_analog_get ? cb->multitap_analog_get(cb->user_data) != 0
                                                : model->settings.multitap_analog != 0;
        if (ImGui::Checkbox(tr("Multitap analog (hack)"), &on)) {
            model->settings.multitap_analog = on ? 1 : 0;
            if (cb && cb->multitap_analog_set) cb->multitap_analog_set(cb->user_data, on ? 1 : 0);
        }
        ImCompat::ItemTooltip(tr(kMultitapAnalogTip), false, kHelpWrap);
    }
}

void lan_panel(LauncherModel* model, const LauncherTheme& theme, const VantrelLauncherCNetplayCallbacks* cb) {
    char address[64] = "";
    char port[16] = "";
    const char* stored = model->np_lan_room_address;
    const char* colon = std::strrchr(stored, ':');
    if (colon) {
        // The limit leaves one byte of the buffer for the terminator written below.
        const size_t n = utf8_prefix_fit(stored, static_cast<size_t>(colon - stored), sizeof address - 1);
        std::memcpy(address, stored, n);
        address[n] = '\0';
        np_set_text(port, colon + 1);
    } else {
        np_set_text(address, stored);
    }
    if (!colon || !stored[0]) np_set_text(port, kDefaultLanPort);

    // The flag goes up before the call, so a failed lookup is not repeated on every frame; its
    // result, or "Unavailable", stays in the model.
    if (!model->np_public_ip_queried) {
        model->np_public_ip_queried = 1;
        model->np_public_ip[0] = '\0';
        if (model->netplay_on && cb && cb->external_ip &&
            !cb->external_ip(cb->user_data, model->np_public_ip,
                             static_cast<int>(sizeof model->np_public_ip)))
            model->np_public_ip[0] = '\0';
        // Terminates the buffer whatever the slot wrote, before it is read as text.
        model->np_public_ip[sizeof model->np_public_ip - 1] = '\0';
        if (!model->np_public_ip[0]) np_set_text(model->np_public_ip, kUnavailable);
    }

    // The port field takes 96 pixels at the right, with a gap of 8 before it: 480 available pixels
    // put the port column at 384 and make the address field 376 wide.
    const float port_column = ImGui::GetContentRegionAvail().x - 96.0f;
    const float left = ImGui::GetCursorPosX();
    muted(theme, tr("LAN IP Address"));
    ImGui::SameLine(left + port_column);
    muted(theme, tr("Port"));
    ImGui::SetNextItemWidth(port_column - 8.0f);
    np_copyable_readonly_input("##lobby_ip", address, sizeof address, theme);
    ImGui::SameLine(left + port_column);
    ImGui::SetNextItemWidth(96.0f);
    np_copyable_readonly_input("##lobby_port", port, sizeof port, theme);
    ImGui::Spacing();
    muted(theme, tr("Public IP Address"));
    const float side = ImGui::GetFrameHeight();
    // Leaves room for the square help button and the 8-pixel gap in front of it.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - side - 8.0f);
    np_copyable_readonly_input("##lobby_public_ip", model->np_public_ip, sizeof model->np_public_ip, theme);
    ImGui::SameLine(0.0f, 8.0f);
    help_button("?##public_ip_help", tr(kPortForwardHelp), true);
}

void online_panel(LauncherModel* model, const LauncherTheme& theme,
                  const VantrelLauncherCNetplayCallbacks* cb) {
    char server[256] = "";
    // The name is picked in three steps: the slot's answer, then the model's URL, then a fixed
    // text, so the field is never blank.
    if (cb && cb->default_url) np_set_text(server, cb->default_url(cb->user_data));
    if (!server[0]) np_set_text(server, model->lobby_server_url);
    if (!server[0]) np_set_text(server, "lobby server");
    muted(theme, tr("Lobby Server"));
    ImGui::SetNextItemWidth(-FLT_MIN);
    np_copyable_readonly_input("##lobby_server", server, sizeof server, theme);

    // Emptied on each frame, so a status from an earlier frame does not linger when the slot is
    // null or writes nothing.
    model->np_relay_status[0] = '\0';
    if (!cb || !cb->relay_status) return;
    cb->relay_status(cb->user_data, model->np_relay_status, static_cast<int>(sizeof model->np_relay_status));
    model->np_relay_status[sizeof model->np_relay_status - 1] = '\0';
    if (!model->np_relay_status[0]) return;
    ImGui::Spacing();
    muted(theme, tr("Match Relay"));
    // A wrap position of 0 wraps at the right edge of the content area, so a long status does not
    // run out of the fixed-width dialog.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(model->np_relay_status);
    ImGui::PopTextWrapPos();
}

}  // namespace

void draw_lobby_room_panel(LauncherModel* model, const LauncherTheme& theme,
                           const VantrelLauncherCNetplayCallbacks* cb) {
    if (!model) return;
    mod_text_coloured(mod_heading_colour(theme), tr("ROOM"));
    ImGui::Spacing();
    if (model->np_in_lan_room)
        lan_panel(model, theme, cb);
    else
        online_panel(model, theme, cb);
}

void draw_lobby_settings_dialog(LauncherModel* model, const LauncherTheme& theme,
                                const VantrelLauncherCNetplayCallbacks* cb, bool local_is_host) {
    if (!model) return;
    // The model's flag is the request and the ImGui popup follows it; the second test keeps
    // OpenPopup from being called again while the popup is already up.
    if (model->np_lobby_settings_open && !ImGui::IsPopupOpen(kTitle)) ImGui::OpenPopup(kTitle);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Equal minimum and maximum widths fix the width, while the height is left to the auto-resize
    // flag.
    ImGui::SetNextWindowSizeConstraints(ImVec2(kWidth, 0.0f), ImVec2(kWidth, FLT_MAX));
    bool keep = true;
    if (!ImGui::BeginPopupModal(kTitle, &keep,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        // The title bar's close box ends up here. Unless the flag is cleared, the next frame would
        // open the popup again. EndPopup must not be called on this path, because BeginPopupModal
        // returned false.
        if (!keep) model->np_lobby_settings_open = 0;
        return;
    }
    // Handles a flag that was cleared from outside the dialog while the popup was still up.
    // BeginPopupModal returned true, so EndPopup is due here.
    if (!model->np_lobby_settings_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    draw_lobby_room_panel(model, theme, cb);
    ImGui::Dummy(ImVec2(0.0f, 14.0f));
    mod_text_coloured(mod_heading_colour(theme), tr("MATCH SETTINGS"));
    if (!local_is_host) {
        ImGui::SameLine();
        muted(theme, tr(" (set by the host)"));
    }
    ImGui::Spacing();
    // Runs before the controls are drawn, so they show the fresh values in this same frame. A
    // guest passes on each frame, and the host only while the synced flag is false.
    if (!local_is_host || !g_lobby_settings_synced) {
        refresh_mirror(model, cb);
        if (local_is_host) g_lobby_settings_synced = true;
    }
    // The scope ends before the Close button, so a guest can still use that.
    ImGui::BeginDisabled(!local_is_host);
    connection_type(theme, cb);
    match_settings(model, theme, cb, local_is_host);
    ImGui::EndDisabled();
    ImGui::Spacing();
    if (ImGui::Button(tr("Close"), ImVec2(120.0f, 0.0f))) {
        // Both steps are needed: clearing the flag stops the popup from being reopened, and
        // CloseCurrentPopup takes down the one on screen.
        model->np_lobby_settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
