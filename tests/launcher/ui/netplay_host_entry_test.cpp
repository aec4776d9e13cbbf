// The netplay entry over the real netplay host and the lobby tests' fake lobby server: the mode
// page is drawn over the host while its connection comes up, the online card leads on as the host's account
// state says, the player's block list reaches the lobby service once, and an error the service
// sends, by its code or in its words alone, comes out as the player's sentence and is cleared.
#include <nlohmann/json.hpp>

#include "launcher/ui/netplay_errors.h"
#include "launcher_screen_fixture.h"
#include "lobby_fixture.h"
#include "netplay/vantrel_moderation.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vnet_lobby_client.h"
#include "platform/platform_time.h"
#include "test_wait.h"

namespace {

class NetplayHostEntry : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        vantrel_netplay_host_shutdown();
        np_push_blocks_reset();
        m_config.game_name = "Test Quest";
        m_config.game_version = "1.0";
        m_config.default_player_count = 2;
    }
    void TearDown() override {
        vantrel_netplay_host_shutdown();
        LauncherScreenTest::TearDown();
    }
    // Advances the lobby connection: through the table's pump when it has one, else directly.
    void pump(const VantrelLauncherCNetplayCallbacks* cb) {
        if (cb->pump)
            cb->pump(cb->user_data);
        else
            vnet_lobby_pump();
    }
    // Draws the mode page (which calls the table's pump) until `done` holds.
    bool frames_until(const VantrelLauncherCNetplayCallbacks* cb, const std::function<bool()>& done) {
        return pellory_test_wait_until([&] {
            if (done()) return true;
            model->view = LAUNCHER_VIEW_NETPLAY_MODE;
            frame();
            if (!cb->pump) vnet_lobby_pump();
            return false;
        });
    }
    VantrelNetplayHostConfig m_config{};
};

TEST_F(NetplayHostEntry, ModePageDrivesTheHostAndItsLobby) {
    FakeLobby lobby;
    ASSERT_TRUE(lobby.start());
    ASSERT_EQ(vantrel_netplay_host_init(&m_config), 0);
    const VantrelLauncherCNetplayCallbacks* cb = vantrel_netplay_host_callbacks();
    ASSERT_NE(cb, nullptr);
    cb->set_url(cb->user_data, lobby.url().c_str());
    descriptor.netplay_enabled = 1;
    descriptor.netplay_callbacks = cb;
    build();
    model->view = LAUNCHER_VIEW_NETPLAY_MODE;
    frame();

    // The online card leads where the host's account state says.
    const bool accounts = cb->account_available && cb->account_available(cb->user_data) != 0;
    const int state = cb->account_state ? cb->account_state(cb->user_data) : 0;
    ASSERT_TRUE(ui.click("Online Netplay"));
    if (!accounts || state == 2) {
        EXPECT_EQ(model->view, LAUNCHER_VIEW_NETPLAY);
        EXPECT_STREQ(model->np_status, "Connecting to lobby server…");
    } else {
        EXPECT_EQ(model->view, LAUNCHER_VIEW_SIGN_IN);
        frame();
        EXPECT_TRUE(drew("SIGN IN"));
    }

    // Connected through the host while the mode page is drawn.
    cb->connect(cb->user_data);
    ASSERT_TRUE(frames_until(cb, [&] { return cb->connected(cb->user_data) != 0; }));

    // The block list reaches the service once.
    ASSERT_EQ(vantrel_moderation_load((m_root + "/work").c_str()), 0);
    vantrel_moderation_set("acct-7", "Troll", VANTREL_MODERATION_BLOCKED);
    np_push_blocks(model.get());
    np_push_blocks(model.get());
    const nlohmann::json blocks =
        lobby.wait_for(lobby_ev("op", "op", "set_blocks"), PELLORY_TEST_PATIENCE_MS, [&] { pump(cb); });
    ASSERT_FALSE(blocks.is_null());
    EXPECT_EQ(blocks["message"]["accounts"], nlohmann::json::array({"acct-7"}));
    lobby.collect(300, [&] { pump(cb); });
    int pushes = 0;
    for (const nlohmann::json& e : lobby.events("op"))
        if (e["op"] == "set_blocks") pushes++;
    EXPECT_EQ(pushes, 1);
    vantrel_moderation_set("acct-7", nullptr, 0);

    // An error the service sends becomes the player's sentence and is cleared.
    // Regression: a refusal in words alone (a "message" and no "code") showed the player nothing.
    struct Refusal {
        const char* text;
        const char* shown;
    } const refusals[] = {
        {R"({"op":"error","code":"room_full"})", "Lobby error: room_full"},
        {R"({"op":"error","message":"Room is closed for tonight"})",
         "Lobby error: Room is closed for tonight"},
        {R"({"op":"error","code":"room_full","message":"That room is full"})", "Lobby error: room_full"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.text);
        model->np_status[0] = '\0';
        lobby.command({{"cmd", "send"}, {"text", r.text}});
        ASSERT_TRUE(frames_until(cb, [&] {
            const char* code = cb->last_error(cb->user_data);
            return code && code[0];
        }));
        // The server list takes it in its next frame and draws it as its status line.
        model->view = LAUNCHER_VIEW_NETPLAY;
        frame();
        EXPECT_STREQ(model->np_status, r.shown);
        EXPECT_TRUE(drew(r.shown));
        const char* after = cb->last_error(cb->user_data);
        EXPECT_TRUE(!after || !after[0]);
    }
}

}  // namespace
