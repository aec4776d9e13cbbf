// The lobby list page end to end: the launcher over the real netplay host lists the room that
// another player (np_peer, a process of its own) created through the fake lobby, and a double
// click on its row joins it. Guards a list that never shows the server's rooms, a connection line
// left at "Connecting", a row whose double click does not join, a join that does not bring the
// table into the room, and a room whose host never sees the player who joined.
#include <nlohmann/json.hpp>

#include "launcher/ui/netplay_errors.h"
#include "launcher/ui/netplay_list_page.h"
#include "launcher_screen_fixture.h"
#include "lobby_fixture.h"
#include "netplay/vantrel_netplay_host.h"
#include "platform/platform_time.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

class ListPagePeers : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        vantrel_netplay_host_shutdown();
        np_list_page_reset();
        np_push_blocks_reset();
        m_config.game_name = "Star Game";
        m_config.game_version = "1.0.0";
        m_config.default_player_count = 2;
    }
    void TearDown() override {
        if (m_peer.pid() > 0) {
            m_peer.command({{"cmd", "quit"}});
            m_peer.stop();
        }
        vantrel_netplay_host_shutdown();
        np_list_page_reset();
        LauncherScreenTest::TearDown();
    }
    // One host command to the peer and its answer (null when none came within 8 s).
    json peer(const json& cmd) {
        m_peer.command(cmd);
        return m_peer.wait_for(lobby_ev("host", "op", cmd["cmd"]), PELLORY_TEST_PATIENCE_MS);
    }
    // Launcher frames (the page pumps the table) and peer pumps side by side until `done`.
    bool frames_until(const std::function<bool()>& done) {
        const uint64_t deadline = platform_ticks_ms() + PELLORY_TEST_PATIENCE_MS;
        while (!done()) {
            if (platform_ticks_ms() > deadline) return false;
            frame();
            m_last = peer({{"cmd", "host_pump"}, {"ms", 10}});
        }
        return true;
    }
    // A number of the peer's last answer (0 when it had none).
    int last(const char* key) const { return m_last.is_object() ? m_last.value(key, 0) : 0; }
    // The names of the members the peer's table lists in its last answer.
    std::vector<std::string> peer_members() const {
        std::vector<std::string> names;
        if (m_last.is_object() && m_last.contains("members"))
            for (const json& m : m_last["members"]) names.push_back(m.value("name", ""));
        return names;
    }
    VantrelNetplayHostConfig m_config{};
    JsonChild m_peer;
    json m_last;
};

TEST_F(ListPagePeers, ListsAPeersRoomAndJoinsItOnDoubleClick) {
    FakeLobby lobby;
    ASSERT_TRUE(lobby.start());
    // The fake server answers room and list requests only when told to.
    ASSERT_TRUE(lobby.command_done({{"cmd", "rooms"}}));
    ASSERT_TRUE(lobby.command_done({{"cmd", "list"}}));

    // The other player hosts "Peer Arena" and is in it before the launcher asks for the list.
    ASSERT_TRUE(m_peer.start({lobby_test_np_peer()}));
    ASSERT_EQ(peer({{"cmd", "host_init"}, {"game_name", "Star Game"}, {"game_version", "1.0.0"}})
                  .value("result", -9),
              0);
    ASSERT_EQ(peer({{"cmd", "host_display_name"}, {"name", "Peer Pat"}}).value("result", -9), 0);
    ASSERT_EQ(peer({{"cmd", "host_connect"}, {"url", lobby.url()}}).value("result", -9), 0);
    m_peer.command({{"cmd", "wait_ready"}, {"ms", PELLORY_TEST_PATIENCE_MS}});
    ASSERT_EQ(m_peer.wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS).value("ready", 0), 1);
    ASSERT_EQ(peer({{"cmd", "host_create"}, {"name", "Peer Arena"}, {"bind", ""}, {"seats", 2}})
                  .value("result", -9),
              0);
    pellory_test_wait_until([&] {
        m_last = peer({{"cmd", "host_pump"}, {"ms", 20}});
        return last("in_lobby") != 0;
    });
    ASSERT_EQ(last("in_lobby"), 1) << "the server never opened the peer's room";

    // The launcher on the online list page, with a game chosen.
    ASSERT_EQ(vantrel_netplay_host_init(&m_config), 0);
    const VantrelLauncherCNetplayCallbacks* cb = vantrel_netplay_host_callbacks();
    ASSERT_NE(cb, nullptr);
    cb->set_url(cb->user_data, lobby.url().c_str());
    descriptor.netplay_enabled = 1;
    descriptor.netplay_callbacks = cb;
    std::snprintf(settings.netplay_name, sizeof settings.netplay_name, "%s", "Launcher Lou");
    build();
    choose_rom();
    model->view = LAUNCHER_VIEW_NETPLAY;
    model->np_mode = 2;
    // No settings file in this working folder: the URL the host was given stays.
    ASSERT_TRUE(frames_until([&] { return drew("Peer Arena"); })) << model->np_status;
    EXPECT_STREQ(cb->default_url(cb->user_data), lobby.url().c_str());
    EXPECT_EQ(cb->connected(cb->user_data), 1);
    EXPECT_STREQ(model->np_status, "") << "the connection line clears once the lobby is reached";
    EXPECT_TRUE(drew("1/2"));
    EXPECT_EQ(cb->in_lobby(cb->user_data), 0);

    // A double click on the row's name joins the room.
    const std::vector<UiDrawnText> texts = ui.texts();
    const UiDrawnText* name = ui.drawn(texts, "Peer Arena");
    ASSERT_NE(name, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(name->pos.x + 4.0f, name->pos.y + 4.0f);
    frame();
    for (int click = 0; click < 2; click++) {
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }
    EXPECT_EQ(model->np_selected_row, 0);
    ASSERT_TRUE(frames_until([&] { return cb->in_lobby(cb->user_data) != 0; })) << model->np_status;
    EXPECT_EQ(model->np_in_lan_room, 0);
    EXPECT_EQ(model->np_room_max_players, 2);
    frame();
    EXPECT_EQ(model->view, LAUNCHER_VIEW_LOBBY) << "the launcher follows the table into the room";

    // The peer hosting the room sees the launcher's player in the second seat.
    ASSERT_TRUE(frames_until([&] { return peer_members().size() == 2; })) << m_last.dump();
    EXPECT_EQ(peer_members(), (std::vector<std::string>{"Peer Pat", "Launcher Lou"})) << m_last.dump();
    EXPECT_EQ(m_last["members"][1].value("is_local", -1), 0);
    EXPECT_EQ(m_last["members"][1].value("seat", -1), 1);
}

}  // namespace
