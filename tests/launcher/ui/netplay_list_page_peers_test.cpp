// The lobby list page end to end: the launcher over the real netplay host lists the room that
// another player (np_peer, a process of its own) created through the fake lobby, and a double
// click on its row joins it. Guards a list that never shows the server's rooms, a connection line
// left at "Connecting", a row whose double click does not join, a join that does not bring the
// table into the room, a room whose host never sees the player who joined, and a start that
// comes in the pump of the join to a player with no game copy and holds the room or announces the
// player ready.
#include <nlohmann/json.hpp>

#include "launcher/ui/netplay_errors.h"
#include "launcher/ui/netplay_list_page.h"
#include "launcher_screen_fixture.h"
#include "lobby_fixture.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vnet_lobby_client.h"
#include "platform/platform_diag.h"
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
        // The launch gate as a fresh program has it: open, until the launcher sets it.
        vnet_lobby_set_launch_blocked(0);
    }
    void TearDown() override {
        if (m_peer.pid() > 0) {
            m_peer.command({{"cmd", "quit"}});
            m_peer.stop();
        }
        vantrel_netplay_host_shutdown();
        vnet_lobby_set_launch_blocked(0);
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

// Regression: the list page tried a start that came in the same pump as the entry into the room
// with the launch gate at its start value. Without a game copy the refusal was taken as the
// start's hand-over to the game, so every later start of the room was dropped as "its match is
// starting" until the player left, and the entry had announced the player ready. The refusal now
// leaves the room open to the next start, and no ready is announced before the player has a game
// copy.
TEST_F(ListPagePeers, AStartInThePumpOfTheJoinWithoutAGameCopyHoldsNothing) {
    FakeLobby lobby;
    ASSERT_TRUE(lobby.start());
    ASSERT_TRUE(lobby.command_done({{"cmd", "upgrade"}, {"player_id", "me"}}));
    ASSERT_EQ(vantrel_netplay_host_init(&m_config), 0);
    const VantrelLauncherCNetplayCallbacks* cb = vantrel_netplay_host_callbacks();
    ASSERT_NE(cb, nullptr);
    void* ud = cb->user_data;
    cb->set_url(ud, lobby.url().c_str());
    descriptor.netplay_enabled = 1;
    descriptor.netplay_callbacks = cb;
    std::snprintf(settings.netplay_name, sizeof settings.netplay_name, "%s", "Launcher Lou");
    build();
    model->view = LAUNCHER_VIEW_NETPLAY;
    model->np_mode = 2;
    ASSERT_TRUE(pellory_test_wait_until([&] {
        frame();
        return cb->connected(ud) != 0;
    })) << model->np_status;
    ASSERT_FALSE(
        lobby.wait_for(lobby_ev("op", "op", "hello"), PELLORY_TEST_PATIENCE_MS, [&] { frame(); }).is_null());

    // The player asks for the room; the service seats them and the room's host starts at once: the
    // entry and the start wait together for the launcher's next pump.
    ASSERT_EQ(cb->join(ud, "L1", "", "0.0.0.0:7790"), 0);
    ASSERT_FALSE(lobby.wait_for(lobby_ev("op", "op", "join"), PELLORY_TEST_PATIENCE_MS).is_null());
    const json seats =
        json::array({{{"slot", 0}, {"player_id", "h"}, {"display_name", "Host"}, {"ready", true}},
                     {{"slot", 1}, {"player_id", "me"}, {"display_name", "Launcher Lou"}}});
    const auto start = [&](int session, const char* host) {
        return json{{"op", "launch"},
                    {"lobby_id", "L1"},
                    {"transport", "direct"},
                    {"host_endpoint", host},
                    {"guest_endpoint", "0.0.0.0:7790"},
                    {"session_id", session},
                    {"match_caps", json::object()},
                    {"slots", seats}}
            .dump();
    };
    const json joined = {{"op", "joined"}, {"lobby_id", "L1"}, {"host_player_id", "h"}, {"slots", seats}};
    lobby.command({{"cmd", "send"}, {"text", joined.dump()}});
    lobby.command({{"cmd", "send"}, {"text", start(3, "127.0.0.1:9")}});
    ASSERT_TRUE(lobby.command_done({{"cmd", "sync"}}));
    PlatformDiagCapture diag;
    frame();
    ASSERT_EQ(cb->in_lobby(ud), 1) << "the entry came in this frame's pump";
    EXPECT_STREQ(model->np_status, "Cannot start: select your ROM first.");
    EXPECT_EQ(model->action, LAUNCHER_ACTION_NONE);
    EXPECT_EQ(cb->launch_pending(ud), 0) << "the refused start is spent";

    // The player picks their game copy and is announced ready only now.
    choose_rom();
    const json ready = lobby.wait_for(
        [](const json& e) { return e.value("op", "") == "set_ready" && e["message"].value("ready", false); },
        PELLORY_TEST_PATIENCE_MS, [&] { frame(); });
    ASSERT_FALSE(ready.is_null()) << "no ready announced once the player had a game copy";
    std::vector<bool> announced;
    for (const json& e : lobby.events("op"))
        if (e.value("op", "") == "set_ready") announced.push_back(e["message"].value("ready", false));
    EXPECT_EQ(announced, (std::vector<bool>{false, true}))
        << "what the service heard of the player's readiness";

    // The host starts again: the room takes this start, and the launcher plays it.
    lobby.command({{"cmd", "send"}, {"text", start(4, "127.0.0.2:9")}});
    ASSERT_TRUE(lobby.command_done({{"cmd", "sync"}}));
    EXPECT_TRUE(pellory_test_wait_until([&] {
        frame();
        return model->action == LAUNCHER_ACTION_PLAY || diag.count_containing("dropped") > 0;
    }));
    EXPECT_EQ(diag.count_containing("dropped"), 0u) << "the second start was dropped";
    ASSERT_EQ(model->action, LAUNCHER_ACTION_PLAY);
    EXPECT_EQ(model->settings.netplay_launch.session_number, 4u);
    EXPECT_STREQ(model->settings.netplay_launch.peer, "127.0.0.2:9");
}

}  // namespace
