// The Host Lobby dialog end to end: over the real netplay host and the lobby tests' fake lobby
// server, Create makes an online room that another player, an np_peer process of its own, finds
// in the server's room list. Guards against a create that never reaches the service, or reaches
// it with a room no one else can see.
#include <nlohmann/json.hpp>

#include "launcher/ui/netplay_host_dialog.h"
#include "launcher_screen_fixture.h"
#include "lobby_fixture.h"
#include "netplay/launcher_udp_port.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vnet_lobby_client.h"
#include "platform/platform_time.h"
#include "test_wait.h"

namespace {

class NetplayHostDialogLobby : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        vantrel_netplay_host_shutdown();
        m_config.game_name = "Test Quest";
        m_config.game_version = "1.0";
        m_config.default_player_count = 2;
    }
    void TearDown() override {
        vantrel_netplay_host_shutdown();
        LauncherScreenTest::TearDown();
    }
    void draw() {
        ui.frame([&] {
            draw_netplay_host_modal(model.get(), theme);
            const VantrelLauncherCNetplayCallbacks* cb = model->netplay_callbacks;
            if (cb->pump)
                cb->pump(cb->user_data);
            else
                vnet_lobby_pump();
        });
    }
    // Draws the dialog (and pumps the host) until `done` holds.
    bool frames_until(const std::function<bool()>& done) {
        return pellory_test_wait_until([&] {
            if (done()) return true;
            draw();
            return false;
        });
    }
    VantrelNetplayHostConfig m_config{};
};

TEST_F(NetplayHostDialogLobby, CreatedRoomIsListedForAnotherPlayer) {
    FakeLobby lobby;
    ASSERT_TRUE(lobby.start());
    ASSERT_TRUE(lobby.command_done({{"cmd", "rooms"}}));  // the server keeps rooms
    ASSERT_TRUE(lobby.command_done({{"cmd", "list"}}));   // and lists them
    ASSERT_EQ(vantrel_netplay_host_init(&m_config), 0);
    const VantrelLauncherCNetplayCallbacks* cb = vantrel_netplay_host_callbacks();
    ASSERT_NE(cb, nullptr);
    ASSERT_NE(cb->create, nullptr);
    cb->set_url(cb->user_data, lobby.url().c_str());
    descriptor.netplay_enabled = 1;
    descriptor.netplay_callbacks = cb;
    build();
    ASSERT_TRUE(model->netplay_on);
    std::snprintf(model->settings.netplay_name, sizeof model->settings.netplay_name, "%s", "Ada");
    model->np_mode = 2;

    // The dialog as the footer opens it for an online room, on a port that is free now.
    const int port = launcher_udp_find_free_port(43000, 500);
    ASSERT_GT(port, 0);
    model->np_host_as_lan = 0;
    std::snprintf(model->room_name, sizeof model->room_name, "%s", "Ada's E2E Room");
    std::snprintf(model->host_address, sizeof model->host_address, "%s", "127.0.0.1");
    std::snprintf(model->host_port, sizeof model->host_port, "%d", port);
    model->np_host_dialog_open = 1;
    cb->connect(cb->user_data);
    ASSERT_TRUE(frames_until([&] { return cb->connected(cb->user_data) != 0; }));
    draw();
    draw();  // the dialog sizes itself on its first frame and shows from its second
    ASSERT_TRUE(ui.click("Create Lobby"));
    ASSERT_TRUE(frames_until([&] { return cb->in_lobby(cb->user_data) != 0; })) << host_create_status;
    EXPECT_EQ(model->np_host_dialog_open, 0);
    EXPECT_EQ(model->np_in_lan_room, 0);
    EXPECT_EQ(host_create_status[0], '\0');
    const std::string lobby_id = vnet_lobby_join_info()->lobby_id;
    ASSERT_FALSE(lobby_id.empty());

    // The service was asked for the room under its name.
    const nlohmann::json create =
        lobby.wait_for(lobby_ev("op", "op", "create"), PELLORY_TEST_PATIENCE_MS, [&] { draw(); });
    ASSERT_FALSE(create.is_null());
    EXPECT_EQ(create["message"].value("name", ""), "Ada's E2E Room");

    // Another player lists it.
    JsonChild peer;
    ASSERT_TRUE(peer.start({lobby_test_np_peer()}));
    peer.command({{"cmd", "configure"}, {"game_name", "Test Quest"}, {"game_version", "1.0"}});
    ASSERT_FALSE(peer.wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS).is_null());
    peer.command({{"cmd", "connect"}, {"url", lobby.url()}});
    ASSERT_EQ(
        peer.wait_for(lobby_ev("connect"), PELLORY_TEST_PATIENCE_MS, [&] { draw(); }).value("result", -9), 0);
    peer.command({{"cmd", "wait_ready"}, {"ms", PELLORY_TEST_PATIENCE_MS}});
    ASSERT_EQ(peer.wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS, [&] { draw(); }).value("ready", 0),
              1);
    // Asked again until the room is in the answer, as a player presses Refresh.
    bool listed = false;
    pellory_test_wait_until([&] {
        peer.command({{"cmd", "request_list"}});
        peer.wait_for(lobby_ev("room", "op", "request_list"), PELLORY_TEST_PATIENCE_MS, [&] { draw(); });
        peer.command({{"cmd", "pump"}, {"ms", 200}});
        peer.wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS, [&] { draw(); });
        peer.command({{"cmd", "list_status"}});
        const nlohmann::json state =
            peer.wait_for(lobby_ev("room", "op", "list_status"), PELLORY_TEST_PATIENCE_MS, [&] { draw(); });
        for (const nlohmann::json& row : state["rows"])
            if (row.value("lobby_id", "") == lobby_id) listed = true;
        return listed;
    });
    EXPECT_TRUE(listed) << "the room " << lobby_id << " was never in the other player's list";
    peer.command({{"cmd", "quit"}});
    EXPECT_EQ(peer.stop(), 0);
}

}  // namespace
