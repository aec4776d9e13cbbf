// This build has no netplay session: the configuration keeps its defaults (netplay off), a
// launch record never turns into a pending match, and the barrier never admits a frame, so the
// host always runs frames through its own path.
#include "netplay/snes_host_app.h"

#include <cstdio>
#include <cstring>

void snes_netplay_config_defaults(SnesNetplayConfig* config) {
    if (!config) return;
    std::memset(config, 0, sizeof *config);
    config->seats = 2;
    config->input_player = -1;
    config->input_delay = 2;
    config->rollback = 1;
    config->session_id = 1;
    std::snprintf(config->bind, sizeof config->bind, "%s", "0.0.0.0:7777");
    std::snprintf(config->peer, sizeof config->peer, "%s", "127.0.0.1:7778");
}

void snes_netplay_apply_env(SnesNetplayConfig*) {}

void snes_host_app_apply_launch(const VantrelLauncherCNetplayLaunch*, SnesHostLaunchPlan* plan) {
    if (!plan) return;
    std::memset(plan, 0, sizeof *plan);
    plan->ws_extra = -1;
}

int snes_host_barrier_admit(int, int*, const SnesHostBarrierHooks*) {
    return 0;
}

int snes_host_catchup_budget(void) {
    return 0;
}
