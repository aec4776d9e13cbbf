// The lobby page end to end over the real netplay host: the launcher hosts a LAN room from the
// Host Lobby dialog, another launcher (an np_peer process with a room file of its own, so the
// join goes over Direct IP) joins and readies, and the host's PLAY in the lobby footer settles
// delay and prediction and starts the match. Guards against a PLAY that never enables for a
// ready guest, a start that leaves the launcher without its launch record or play action, a
// guest that never hears of the start, and two launch records that disagree on the session or
// on the delay and prediction PLAY chose.
#include <nlohmann/json.hpp>

#include "launcher/ui/lobby_footer.h"
#include "launcher/ui/netplay_host_dialog.h"
#include "launcher_screen_fixture.h"
#include "lobby_fixture.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vantrel_netplay_host_internal.h"
#include "platform/platform_time.h"
#include "test_ports.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

std::function<bool(const json&)> host_op(const char* op) {
    const std::string name = std::string("host_") + op;
    return [name](const json& e) { return e.value("ev", "") == "host" && e.value("op", "") == name; };
}

class LobbyPageLanMatch : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        vantrel_netplay_host_shutdown();
        std::filesystem::create_directories(m_root + "/host");
        std::filesystem::create_directories(m_root + "/guest");
        m_room_file = m_root + "/host/netplay_lan_lobby.txt";
        m_config.game_name = "Test Quest";
        m_config.game_version = "1.0";
        m_config.default_player_count = 2;
        m_config.room_file_path = m_room_file.c_str();
        // The beacon on a port of this test's own, so rooms of tests running beside it stay apart.
        m_beacon_port = vnet_test_ephemeral_port();
        g_netplay_host_beacon_port = static_cast<uint16_t>(m_beacon_port);
        ASSERT_TRUE(m_guest.start({lobby_test_np_peer()}));
    }
    void TearDown() override {
        m_guest.command({{"cmd", "quit"}});
        EXPECT_EQ(m_guest.stop(), 0);
        vantrel_netplay_host_shutdown();
        g_netplay_host_beacon_port = 0;
        LauncherScreenTest::TearDown();
    }
    // Asks the guest and keeps the launcher's frames going while it answers.
    json ask(const json& cmd, const char* op, int ms = PELLORY_TEST_PATIENCE_MS) {
        m_guest.command(cmd);
        const json answer = m_guest.wait_for(host_op(op), ms, [&] { idle(); });
        EXPECT_FALSE(answer.is_null()) << "no " << op << " after " << cmd.dump();
        return answer.is_null() ? json::object() : answer;
    }
    void idle() {
        frame();
        platform_sleep_ms(2);
    }
    // Launcher frames until `done` holds.
    bool frames_until(const std::function<bool()>& done) {
        return pellory_test_wait_until([&] {
            if (done()) return true;
            frame();
            return false;
        });
    }
    const UiProbeItem* play() const { return ui.find("PLAY"); }

    VantrelNetplayHostConfig m_config{};
    std::string m_room_file;
    int m_beacon_port = 0;
    JsonChild m_guest;
};

TEST_F(LobbyPageLanMatch, PlayStartsTheMatchForTheHostAndTheGuest) {
    ASSERT_GT(m_beacon_port, 0);
    ASSERT_EQ(vantrel_netplay_host_init(&m_config), 0);
    const VantrelLauncherCNetplayCallbacks* cb = vantrel_netplay_host_callbacks();
    ASSERT_NE(cb, nullptr);
    descriptor.netplay_enabled = 1;
    descriptor.netplay_callbacks = cb;
    build();
    ASSERT_TRUE(model->netplay_on);
    choose_rom();
    ASSERT_EQ(model->rollback_on, 1);
    const int create_delay = model->input_delay;

    // Host Lobby from the netplay page's bar, for a LAN room on a port that is free now.
    const int port = vnet_test_ephemeral_port();
    ASSERT_GT(port, 0);
    std::snprintf(model->settings.netplay_name, sizeof model->settings.netplay_name, "%s", "Ann");
    launcher_model_set_view(model.get(), LAUNCHER_VIEW_NETPLAY);
    model->np_mode = 1;  // LAN and Direct IP: no lobby service
    std::snprintf(model->room_name, sizeof model->room_name, "%s", "Ann's LAN Room");
    frame();
    ASSERT_TRUE(ui.click("Host Lobby"));
    EXPECT_EQ(model->np_host_as_lan, 1);
    ASSERT_TRUE(frames_until([&] { return ui.find("Create Lobby") != nullptr; })) << "no Host Lobby dialog";
    std::snprintf(model->host_address, sizeof model->host_address, "%s", "127.0.0.1");
    std::snprintf(model->host_port, sizeof model->host_port, "%d", port);
    ASSERT_TRUE(ui.click("Create Lobby"));
    ASSERT_TRUE(frames_until([&] { return model->view == LAUNCHER_VIEW_LOBBY; })) << host_create_status;
    EXPECT_EQ(model->np_in_lan_room, 1);
    ASSERT_TRUE(frames_until([&] { return play() != nullptr; })) << "the lobby footer shows no PLAY";
    EXPECT_TRUE(play()->disabled) << "PLAY with nobody to play against";
    EXPECT_EQ(ui.hover("PLAY"), "Waiting for another player to join");
    ui.move_away();

    // The guest, with a room file of its own, joins over Direct IP and readies.
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(ask({{"cmd", "host_init"},
                   {"game_name", "Test Quest"},
                   {"game_version", "1.0"},
                   {"room_file", m_root + "/guest/netplay_lan_lobby.txt"},
                   {"beacon_port", m_beacon_port}},
                  "init")["result"],
              0);
    ask({{"cmd", "host_display_name"}, {"name", "Bob"}}, "display_name");
    ASSERT_EQ(ask({{"cmd", "host_join"}, {"lobby_id", "lan:" + endpoint}}, "join")["result"], 0);
    EXPECT_EQ(ask({{"cmd", "host_set_ready"}, {"ready", 1}}, "set_ready")["result"], 0);

    // The host's page seats Bob and enables PLAY.
    ASSERT_TRUE(frames_until([&] { return play() && !play()->disabled && drew("Bob"); }))
        << "PLAY stayed disabled; status: " << model->np_status;
    ASSERT_TRUE(ui.click("PLAY"));
    ASSERT_TRUE(frames_until([&] { return model->action == LAUNCHER_ACTION_PLAY; }))
        << "no play action; status: " << model->np_status;

    // PLAY chose delay and prediction from the latency (six frames never comes out of it, the
    // value the room was created with) and the launcher took the record it started with.
    EXPECT_NE(model->input_delay, create_delay);
    EXPECT_EQ(model->prediction_setting, lobby_auto_prediction(model->input_delay));
    const VantrelLauncherCNetplayLaunch& mine = model->settings.netplay_launch;
    ASSERT_EQ(mine.valid, 1);
    EXPECT_GE(mine.session_number, 1u);
    EXPECT_EQ(mine.input_delay, model->input_delay);
    EXPECT_EQ(mine.input_prediction, model->prediction_setting);
    EXPECT_EQ(mine.rollback, 1);
    EXPECT_EQ(std::string(mine.bind), "0.0.0.0:" + std::to_string(port));
    EXPECT_STREQ(mine.peer, "");

    // The guest hears of the start, with the same session, delay and prediction.
    json theirs;
    for (int round = 0; round < 20 && theirs.is_null(); round++) {
        ask({{"cmd", "host_pump"}, {"ms", 200}}, "pump");
        if (ask({{"cmd", "host_status"}}, "status").value("launch_pending", 0) == 0) continue;
        const json filled = ask({{"cmd", "host_fill"}}, "fill");
        if (filled.value("result", 0) == 1) theirs = filled["launch"];
    }
    ASSERT_FALSE(theirs.is_null()) << "the guest never saw the start";
    EXPECT_EQ(theirs["session_number"], mine.session_number);
    EXPECT_EQ(theirs["input_delay"], mine.input_delay);
    EXPECT_EQ(theirs["input_prediction"], mine.input_prediction);
    EXPECT_EQ(theirs["rollback"], 1);
    EXPECT_EQ(theirs["peer"], endpoint);
    EXPECT_NE(theirs["local_slot"], mine.local_slot);
}

}  // namespace
