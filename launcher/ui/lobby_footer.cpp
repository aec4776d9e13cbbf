// The lobby's bottom bar and the host's start sequence.
#include "launcher/ui/lobby_footer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_jobs.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/lobby_mod_files.h"
#include "launcher/ui/lobby_page.h"
#include "launcher/ui/lobby_snapshot.h"
#include "launcher/ui/netplay_errors.h"
#include "launcher/ui/netplay_mode_page.h"

namespace {

// Turns one snapshot of the room into a row of buttons each time the bar is drawn, and runs what
// the pressed button asks for. The host's PLAY is gated by lobby_start_blocker, and a press goes
// to lobby_start_match, which pushes rollback, delay, prediction and readiness through the netplay
// callbacks before it requests the start. The order matters there, because the prediction is
// computed from the delay settled just before it. Dialogs are not drawn here: the bar only sets
// their open flags in the model.
constexpr int kMaxSyncDelay = 20;
constexpr int kMaxPrediction = 16;
constexpr float kBarHeight = 46.0f;
constexpr float kRightWidth = 210.0f;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// The text goes through "%s", so a percent sign in a translation is printed as it is; text longer
// than np_status is cut off.
void set_status(LauncherModel* model, const char* text) {
    std::snprintf(model->np_status, sizeof model->np_status, "%s", text);
}

}  // namespace

// Returns the untranslated English text, which the bar passes to tr() for display. The host's own
// problems come before those of other players: with 2 seated, one local file missing and one
// player not ready, the answer is the local file.
const char* lobby_start_blocker(int seated_count, bool cannot_launch, int local_missing_count,
                                int not_ready_count, int files_pending_count) {
    if (seated_count <= 1) return "Waiting for another player to join";
    if (cannot_launch) return "Select your copy of the game first";
    if (local_missing_count > 0) return "Select the files this lobby's mods need first";
    if (not_ready_count > 0)
        return "Waiting for every player to be ready (their copy of the game, or "
               "this lobby's mods)";
    if (files_pending_count > 0)
        return "Waiting for every player to select the files this lobby's mods "
               "need";
    return nullptr;
}

int lobby_max_peer_latency(const VantrelLauncherCNetplayCallbacks* cb) {
    if (!cb || !cb->member_count || !cb->member_get) return 0;
    const int count = cb->member_count(cb->user_data);
    int largest = 0;
    for (int i = 0; i < count; ++i) {
        // Zeroed on each pass, so a value from the previous member cannot carry over.
        VantrelLauncherCNetplayMember m{};
        if (!cb->member_get(cb->user_data, i, &m) || m.is_local) continue;
        largest = std::max(largest, static_cast<int>(m.latency_ms));
    }
    return largest;
}

// Under rollback, 100 ms falls in the band below 120 and gives 7 frames. In delay-sync the same
// 100 ms gives (100 + 32) / 33 + 3 = 7, and the cap of 20 is reached from 529 ms on. Negative
// input counts as 0.
int lobby_auto_delay(int max_latency_ms, bool rollback) {
    // Widened to long long so that adding 32 below cannot overflow, even for the largest int.
    const long long l = std::max(max_latency_ms, 0);
    if (rollback) {
        // Six frames is never chosen: the bands jump from 5 to 7 at 80 ms.
        if (l < 50) return 4;
        if (l < 80) return 5;
        if (l < 120) return 7;
        if (l < 160) return 8;
        if (l < 200) return 9;
        return 10;
    }
    // Without this case the formula would give 3 for 0 ms, one frame less than for 1 ms.
    if (l == 0) return 4;
    return static_cast<int>(std::min<long long>((l + 32) / 33 + 3, kMaxSyncDelay));
}

// A delay of 7 gives 11, a delay of 0 is raised to 2 and gives 6, and from 12 on the cap holds the
// result at 16.
int lobby_auto_prediction(int delay) {
    return std::min(std::max(delay, 2) + 4, kMaxPrediction);
}

void lobby_start_match(LauncherModel* model) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb) return;
    void* ud = cb->user_data;
    const bool rollback = model->rollback_on != 0;
    if (cb->rollback_set) cb->rollback_set(ud, rollback ? 1 : 0);
    const int latency = lobby_max_peer_latency(cb);
    // A delay set by hand stays in model->input_delay and is not sent again here.
    if (!model->np_manual_delay && cb->input_delay_set) {
        model->input_delay = lobby_auto_delay(latency, rollback);
        cb->input_delay_set(ud, model->input_delay);
    }
    // Must follow the delay step, since it reads model->input_delay, whether that was just chosen
    // or set by hand. At 100 ms under rollback the pair becomes delay 7 and prediction 11.
    if (rollback && !model->np_manual_prediction && cb->input_prediction_set) {
        model->prediction_setting = lobby_auto_prediction(model->input_delay);
        cb->input_prediction_set(ud, model->prediction_setting);
    }
    // The condition groups as (no slot, or nothing missing) ? 1 : 0, so a table without
    // lobby_mods_missing reports the host as ready.
    if (cb->set_ready) cb->set_ready(ud, !cb->lobby_mods_missing || cb->lobby_mods_missing(ud) == 0 ? 1 : 0);
    // Zero means the request was accepted. On failure only the status changes: the delay,
    // prediction and readiness sent above stay as they are.
    if (!cb->request_start || cb->request_start(ud, &model->settings) != 0) {
        set_status(model, tr("Could not start lobby (need at least two players, or "
                             "server rejected start)."));
        return;
    }
    // Clears an earlier failure message before either outcome, since the launch branch writes no
    // status of its own here.
    model->np_status[0] = '\0';
    if (cb->launch_pending && cb->launch_pending(ud) != 0)
        np_try_launch(model);
    else
        set_status(model, tr("Starting match…"));
}

// The page state is reset before the table is looked up, so the launcher returns to the netplay
// view even when there are no callbacks or no leave slot.
void lobby_leave(LauncherModel* model) {
    if (!model) return;
    s_lobby_rom_dismissed = false;
    model->np_in_lan_room = 0;
    model->np_lobby_settings_open = 0;
    model->np_lobby_mods_open = 0;
    model->np_room_max_players = 0;
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (cb && cb->leave) cb->leave(cb->user_data);
    launcher_model_set_view(model, LAUNCHER_VIEW_NETPLAY);
    model->np_list_started = 0;
}

namespace {

// The red colours of Leave Lobby.
void push_leave_colours() {
    // Pushes four colours; the caller has to pop the same number.
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
}

const char* rom_kind(const LauncherModel* model) {
    return model->media_noun && model->media_noun[0] ? model->media_noun : "ROM";
}

}  // namespace

void draw_lobby_footer(LauncherModel* model, const LauncherTheme& theme, ImVec2, float left, float top,
                       float width) {
    const VantrelLauncherCNetplayCallbacks* cb = np_table(model);
    if (!cb) return;
    LobbySnapshot snap;
    np_lobby_snapshot(model, cb, &snap);
    const bool host = snap.cb_is_host;

    ImGui::SetCursorScreenPos(ImVec2(left, top));
    push_leave_colours();
    // The result is kept in a variable so that the colours are popped before the early return
    // below.
    const bool leave = ImGui::Button(tr("Leave Lobby"), ImVec2(150.0f, kBarHeight));
    ImGui::PopStyleColor(4);
    if (leave) {
        lobby_leave(model);
        // The snapshot still describes the room just left, so nothing more may be drawn from it.
        return;
    }

    ImGui::SetCursorScreenPos(ImVec2(left + 160.0f, top));
    if (ImGui::Button(tr(host ? "Settings" : "Room Info"), ImVec2(130.0f, kBarHeight))) {
        // Cleared on every press, before the dialog is marked open.
        g_lobby_settings_synced = false;
        model->np_lobby_settings_open = 1;
    }
    ImCompat::ItemTooltip(tr(host ? "Room address, match settings, and the mod plan"
                                  : "Room address and the settings the host chose"));

    if (model->mod_provider) {
        ImGui::SetCursorScreenPos(ImVec2(left + 300.0f, top));
        if (ImGui::Button(tr(host ? "Mods" : "View Mods"), ImVec2(130.0f, kBarHeight)))
            model->np_lobby_mods_open = 1;
        ImCompat::ItemTooltip(tr(host ? "Pick the mods everyone in this lobby will run"
                                      : "See the mods the host has enabled for this lobby"));
    }

    // Anchored to the right edge: with left 100 and width 900 the button starts at x 790 and ends
    // at 1000.
    const ImVec2 right(left + width - kRightWidth, top);
    ImGui::SetCursorScreenPos(right);
    if (host) {
        const char* blocker =
            lobby_start_blocker(snap.seated_count, snap.cannot_launch, snap.local_missing_count,
                                snap.not_ready_count, snap.files_pending_count);
        if (neon_cta("##lobby_play", tr("PLAY"), ImVec2(kRightWidth, kBarHeight), blocker == nullptr, true))
            lobby_start_match(model);
        if (blocker) ImCompat::ItemTooltip(tr(blocker), true);
    } else if (snap.cannot_launch) {
        char label[96];
        // A translation of this text has to keep its single %s, because it is used as the format
        // string.
        std::snprintf(label, sizeof label, tr("Select %s…"), rom_kind(model));
        if (neon_cta("##lobby_select_rom", label, ImVec2(kRightWidth, kBarHeight), true, false))
            lobby_pick_game_rom(model);
        ImCompat::ItemTooltip(tr("The match cannot start until you select your copy of the game."));
    } else {
        const char* text = tr("Waiting for the host to start…");
        // Plain text has no bar height of its own, so it is centred by hand: an 18 pixel line
        // starts 14 pixels below the top.
        ImGui::SetCursorScreenPos(ImVec2(right.x, top + (kBarHeight - ImGui::GetTextLineHeight()) * 0.5f));
        ImGui::PushStyleColor(ImGuiCol_Text, theme.text_muted);
        ImGui::TextUnformatted(text);
        ImGui::PopStyleColor();
    }
}
