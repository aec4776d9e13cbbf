// Guards the host's view of a build without netplay against anything that could start or
// pretend a session: a configuration that defaults to enabled, a launch record turned into a
// pending match, a start reported as success, a barrier that admits frames, a shared save-state
// menu that accepts requests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "launcher/launcher_netplay_callbacks.h"
#include "netplay/snes_host_app.h"
#include "netplay/snes_host_session.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_netplay_rb.h"
#include "platform/platform_env.h"

namespace {

// Calls the netplay entry points directly and compares what they return or write with fixed
// answers. The first test follows the setup path, from defaults through the environment to a
// launch record turned into a plan, and finds netplay disabled after each stage. The second asks
// for a session with an enabled configuration, then walks a table of calls in order. Its rows
// share one configuration, one set of hooks and one running flag, so the row that reads the flag
// must stay after the barrier row that could clear it.
TEST(NetplayNotInBuild, TheConfigurationStaysDisabledAndALaunchPlansNothing) {
    SnesNetplayConfig config;
    // Nonzero filler makes an expected 0 meaningful: on a zeroed struct, those checks would pass
    // even if the call wrote nothing.
    std::memset(&config, 0x7F, sizeof config);
    snes_netplay_config_defaults(&config);
    EXPECT_EQ(config.enabled, 0);
    EXPECT_EQ(config.local_seat, 0);
    EXPECT_EQ(config.seats, 2);
    EXPECT_EQ(config.input_player, -1);
    EXPECT_EQ(config.input_delay, 2);
    EXPECT_EQ(config.prediction, 0);
    EXPECT_EQ(config.rollback, 1);
    EXPECT_EQ(config.session_id, 1u);
    EXPECT_STREQ(config.bind, "0.0.0.0:7777");
    EXPECT_STREQ(config.peer, "127.0.0.1:7778");
    EXPECT_EQ(config.transport, 0);
    snes_netplay_config_defaults(nullptr);

    // Fatal on failure, because without the variable in place the later check of enabled would
    // pass without having tested anything.
    ASSERT_EQ(platform_env_set("SNES_NETPLAY", "1"), 1);
    snes_netplay_apply_env(&config);
    snes_netplay_apply_env(nullptr);
    platform_env_set("SNES_NETPLAY", nullptr);
    EXPECT_EQ(config.enabled, 0);

    VantrelLauncherCNetplayLaunch launch{};
    // Marked valid and given a session number, so an empty plan cannot be put down to a record
    // that was never filled in.
    launch.valid = 1;
    launch.session_number = 9;
    SnesHostLaunchPlan plan;
    std::memset(&plan, 0x7F, sizeof plan);
    snes_host_app_apply_launch(&launch, &plan);
    EXPECT_EQ(plan.pending, 0);
    EXPECT_EQ(plan.from_lobby, 0);
    EXPECT_EQ(plan.config.enabled, 0);
    EXPECT_EQ(plan.ws_extra, -1);
    snes_host_app_apply_launch(nullptr, nullptr);
}

TEST(NetplayNotInBuild, EveryEntryAnswersAsWithoutASession) {
    int keep_running = 1;
    SnesHostBarrierHooks hooks{};
    hooks.sample_pad = [](void*) -> uint16_t { return 0xFFF; };
    // Reports no quit, so the barrier's 0 cannot come from a quit request made here.
    hooks.poll_quit = [](void*, int* code) { *code = 0; };
    SnesNetplayConfig config;
    snes_netplay_config_defaults(&config);
    // Set by hand after the defaults cleared it, so the start is refused even when asked for.
    config.enabled = 1;

    const struct {
        const char* what;
        std::function<int64_t()> call;
        // 64 bits wide so that 0xC0000000 compares as 3221225472; a 32-bit int would turn it
        // negative.
        int64_t expected;
    } answers[] = {
        {"start", [&] { return snes_netplay_start(&config); }, -1},
        {"active", [] { return snes_netplay_active() ? 1 : 0; }, 0},
        {"is host", [] { return snes_netplay_is_host(); }, 0},
        {"input player", [] { return snes_netplay_input_player(); }, 0},
        {"return to lobby", [] { return snes_netplay_return_to_lobby_requested() ? 1 : 0; }, 0},
        {"barrier", [&] { return snes_host_barrier_admit(1, &keep_running, &hooks); }, 0},
        {"barrier keeps running", [&] { return keep_running; }, 1},
        {"catch-up budget", [] { return snes_host_catchup_budget(); }, 0},
        {"poll admit", [] { return snes_netplay_poll_admit(); }, 1},
        {"published inputs",
         [] {
             // Stages a nonzero pad first, so the 0 read back shows that it does not reach the
             // published inputs.
             snes_netplay_stage_local(0xFFF);
             return snes_netplay_published_inputs();
         },
         0},
        {"active mask", [] { return snes_netplay_active_mask(); }, 0xC0000000},
        {"menu open", [] { return snes_netplay_menu_open(); }, 0},
        {"menu save", [] { return snes_netplay_menu_save(0); }, 0},
        {"menu load", [] { return snes_netplay_menu_load(11); }, 0},
        {"menu close", [] { return snes_netplay_menu_close(); }, 0},
        {"menu paused", [] { return snes_netplay_menu_paused(); }, 0},
        {"menu ready", [] { return snes_netplay_menu_ready(); }, 0},
        {"menu idle", [] { return snes_netplay_menu_idle(); }, 1},
    };
    for (const auto& a : answers) EXPECT_EQ(a.call(), a.expected) << a.what;

    // Calls without an answer must be harmless.
    snes_netplay_pump();
    snes_netplay_finish_frame();
    snes_netplay_menu_cursor(3);
    snes_netplay_rb_set_modset("(none)\n", nullptr, nullptr);
    snes_netplay_rb_set_replay_frame(nullptr);
    // Runs although the start above returned -1, so shutdown must cope with having no session to
    // end.
    snes_netplay_shutdown();
}

}  // namespace
