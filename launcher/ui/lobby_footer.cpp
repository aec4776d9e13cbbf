// The lobby's bottom bar and the host's start sequence.
#include "launcher/ui/lobby_footer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_jobs.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/lobby_page.h"
#include "launcher/ui/netplay_errors.h"
#include "launcher/ui/netplay_mode_page.h"

namespace {

constexpr int kMaxSyncDelay = 20;
constexpr int kMaxPrediction = 16;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

void set_status(LauncherModel* model, const char* text) {
    std::snprintf(model->np_status, sizeof model->np_status, "%s", text);
}

}  // namespace

const char* lobby_start_blocker(int seated_count, bool cannot_launch, int local_missing_count,
                                int not_ready_count, int files_pending_count) {
    if (seated_count <= 1) return "Waiting for another player to join";
    if (cannot_launch) return "Select your copy of the game first";
    if (local_missing_count > 0) return "Select the files this lobby's mods need first";
    if (not_ready_count > 0)
        return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
    if (files_pending_count > 0) return "Waiting for every player to select the files this lobby's mods need";
    return nullptr;
}

int lobby_max_peer_latency(const VantrelLauncherCNetplayCallbacks* cb) {
    if (!cb || !cb->member_count || !cb->member_get) return 0;
    const int count = cb->member_count(cb->user_data);
    int largest = 0;
    for (int i = 0; i < count; ++i) {
        VantrelLauncherCNetplayMember m{};
        if (!cb->member_get(cb->user_data, i, &m) || m.is_local) continue;
        largest = std::max(largest, static_cast<int>(m.latency_ms));
    }
    return largest;
}

int lobby_auto_delay(int max_latency_ms, bool rollback) {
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
    if (l == 0) return 4;
    return static_cast<int>(std::min<long long>((l + 32) / 33 + 3, kMaxSyncDelay));
}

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
    if (!model->np_manual_delay && cb->input_delay_set) {
        model->input_delay = lobby_auto_delay(latency, rollback);
        cb->input_delay_set(ud, model->input_delay);
    }
    if (rollback && !model->np_manual_prediction && cb->input_prediction_set) {
        model->prediction_setting = lobby_auto_prediction(model->input_delay);
        cb->input_prediction_set(ud, model->prediction_setting);
    }
    if (cb->set_ready) cb->set_ready(ud, !cb->lobby_mods_missing || cb->lobby_mods_missing(ud) == 0 ? 1 : 0);
    if (!cb->request_start || cb->request_start(ud, &model->settings) != 0) {
        set_status(model, tr("Could not start lobby (need at least two players, or server rejected start)."));
        return;
    }
    model->np_status[0] = '\0';
    if (cb->launch_pending && cb->launch_pending(ud) != 0)
        np_try_launch(model);
    else
        set_status(model, tr("Starting match…"));
}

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
