// The network settings file and the three network dialogs: a hand-edited or damaged file must
// never change more than its three known keys, a value must never add a line when written, a
// failed write must leave what was there, and the dialogs must keep their enable rules, show
// each join failure as its own sentence while staying open, and keep drawing while a host's name
// is looked up, probing the guest's port once for the join and looking the name up again for
// the next one.
#include "launcher/ui/network_settings.h"

#include <fstream>
#include <sstream>
#include <string>

#include "fake_netplay_table.h"
#include "launcher/ui/netplay_list_page.h"
#include "launcher_screen_fixture.h"
#include "netplay/support/vnet_test_resolver.h"
#include "netplay/vantrel_netplay_host.h"
#include "test_wait.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

int s_bind_answer = 0;
int s_bind_calls = 0;  // each call probes a port
int fake_guest_bind(char* buffer, int capacity) {
    s_bind_calls++;
    std::snprintf(buffer, static_cast<size_t>(capacity), "%s", "0.0.0.0:7790");
    return s_bind_answer;
}

class NetworkSettings : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        descriptor.netplay_enabled = 1;
        descriptor.netplay_callbacks = np.table();
        // A named player: the list page under the dialogs asks for no name.
        std::snprintf(settings.netplay_name, sizeof settings.netplay_name, "%s", "Ada");
        build();
        model->view = LAUNCHER_VIEW_NETPLAY;
        model->np_mode = 1;
        s_bind_answer = 0;
        s_bind_calls = 0;
        np_list_page_reset();
        m_saved_bind = g_np_guest_bind;
        g_np_guest_bind = fake_guest_bind;
    }
    void TearDown() override {
        g_np_guest_bind = m_saved_bind;
        np_list_page_reset();
        LauncherScreenTest::TearDown();
    }
    template <size_t N>
    static void put(char (&field)[N], const char* text) {
        std::snprintf(field, N, "%s", text);
    }
    // The item `label` inside the dialog `window` (the footer behind it has buttons of the same
    // names), or null.
    static const UiProbeItem* in_dialog(const char* window, const char* label) {
        for (const UiProbeItem& item : ui_probe_items())
            if (item.window == window && (item.label == label || item.shown() == label)) return &item;
        return nullptr;
    }
    bool click_in(const char* window, const char* label) {
        const UiProbeItem* item = in_dialog(window, label);
        if (!item) return false;
        const UiProbeItem copy = *item;
        return click_item(&copy);
    }
    // Every text of the last frame joined by blanks, so that a wrapped sentence reads whole.
    std::string all_text() const {
        std::string all;
        for (const std::string& t : drawn_texts()) all += t + " ";
        return all;
    }
    bool disabled(const char* label) {
        const UiProbeItem* item = in_dialog("Network Settings", label);
        return !item || item->disabled;
    }
    // The dialog's frame opens on one frame and lays out on the next.
    void open_dialog(uint8_t LauncherModel::*flag) {
        model.get()->*flag = 1;
        frame();
        frame();
    }
    FakeNetplayTable np;
    NpGuestBind m_saved_bind = nullptr;
};

// ---- the file ----------------------------------------------------------------------------------

TEST(NetworkSettingsFile, ParsesOnlyItsThreeKeys) {
    const std::string long_value(390, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::string url, ip, port;
    } const cases[] = {
        {"plain", "lobby_url=ws://a:8765/\npreferred_ip=10.0.0.5\npreferred_port=7800\n", "ws://a:8765/",
         "10.0.0.5", "7800"},
        {"CR LF endings", "lobby_url=ws://a/\r\npreferred_ip=10.0.0.5\r\npreferred_port=7800\r\n", "ws://a/",
         "10.0.0.5", "7800"},
        {"bare CR endings", "preferred_ip=10.0.0.6\rpreferred_port=7801", "", "10.0.0.6", "7801"},
        {"empty values give nothing", "lobby_url=\npreferred_ip=\n", "", "", ""},
        {"other case and unknown keys", "LOBBY_URL=ws://x/\nLobby_Url=ws://y/\nport=1\nlobby_url =ws://z/\n",
         "", "", ""},
        {"no '=' and value with '='", "lobby_url\nlobby_url=ws://h/?a=b\n", "ws://h/?a=b", "", ""},
        {"later lines win", "preferred_port=1\npreferred_port=2\n", "", "", "2"},
        // A 400-character line is read as its first 319 characters: its tail is not a line.
        {"overlong line", "lobby_url=" + long_value + "preferred_port=9\n", std::string(255, 'a'), "", ""},
        {"NUL ends a line's text",
         std::string("preferred_port=77\0"
                     "99\npreferred_ip=1.2.3.4\n",
                     42),
         "", "1.2.3.4", "77"},
        {"binary bytes kept, cut to the field",
         "preferred_port=\xff\xfe\x01\x02"
         "0123456789abcdef\n",
         "", "",
         "\xff\xfe\x01\x02"
         "0123456789a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NpNetworkSettings out;
        np_parse_network_settings(c.text.data(), c.text.size(), &out);
        EXPECT_EQ(out.lobby_url, c.url);
        EXPECT_EQ(out.preferred_ip, c.ip);
        EXPECT_EQ(out.preferred_port, c.port);
    }
}

TEST_F(NetworkSettings, LoadKeepsWhatTheFileDoesNotGive) {
    put(model->lobby_server_url, "ws://model/");
    put(model->host_port, "7777");
    put(model->host_address, "Detecting...");
    EXPECT_EQ(np_load_network_settings(model.get()), 0) << "no file is no error";
    EXPECT_STREQ(model->lobby_server_url, "ws://model/");

    write_file(kNpNetworkSettingsPath, "lobby_url=\r\npreferred_ip=192.168.1.9\r\nPreferred_Port=1\r\n");
    EXPECT_EQ(np_load_network_settings(model.get()), 1);
    EXPECT_STREQ(model->lobby_server_url, "ws://model/");
    EXPECT_STREQ(model->np_preferred_ip, "192.168.1.9");
    EXPECT_STREQ(model->host_address, "192.168.1.9");
    EXPECT_STREQ(model->host_port, "7777");
}

TEST_F(NetworkSettings, SaveWritesThreeLinesWhateverTheValuesHold) {
    put(model->lobby_server_url, "ws://a/\nlobby_url=ws://evil/\r\x01\x7f");
    model->np_preferred_ip[0] = '\0';
    put(model->host_address, "10.1.1.1");
    put(model->host_port, "78\t00");
    ASSERT_EQ(np_save_network_settings(model.get()), 1);
    EXPECT_EQ(read_file(kNpNetworkSettingsPath),
              "lobby_url=ws://a/lobby_url=ws://evil/\npreferred_ip=10.1.1.1\npreferred_port=7800\n");

    put(model->np_preferred_ip, "10.2.2.2");
    ASSERT_EQ(np_save_network_settings(model.get()), 1);
    put(model->lobby_server_url, "");
    put(model->host_address, "");
    ASSERT_EQ(np_load_network_settings(model.get()), 1);
    EXPECT_STREQ(model->lobby_server_url, "ws://a/lobby_url=ws://evil/");
    EXPECT_STREQ(model->host_address, "10.2.2.2");
    EXPECT_EQ(std::filesystem::directory_iterator(kNpNetworkSettingsFolder)->path().filename(),
              "network settings")
        << "no temporary is left beside the file";
}

TEST_F(NetworkSettings, FailedWriteLeavesWhatWasThere) {
    // A folder where the file belongs: the write fails and the folder keeps its content; the
    // reader takes it as no file.
    std::filesystem::create_directories(kNpNetworkSettingsPath);
    write_file(std::string(kNpNetworkSettingsPath) + "/keep", "kept");
    EXPECT_EQ(np_save_network_settings(model.get()), 0);
    EXPECT_EQ(read_file(std::string(kNpNetworkSettingsPath) + "/keep"), "kept");
    EXPECT_EQ(np_load_network_settings(model.get()), 0);

    // A file where the "saves" folder belongs: nothing can be written, the file stays.
    std::filesystem::remove_all("saves");
    std::ofstream("saves", std::ios::binary) << "not a folder";
    EXPECT_EQ(np_save_network_settings(model.get()), 0);
    EXPECT_EQ(read_file("saves"), "not a folder");
}

// ---- Network Settings ----------------------------------------------------------------------------

TEST_F(NetworkSettings, CancelRestoresTheUrlInForce) {
    np.on_text("default_url", {"ws://in.force:8765/"});
    put(model->lobby_server_url, "ws://edited/");
    open_dialog(&LauncherModel::np_settings_dialog_open);
    ASSERT_NE(window_named("Network Settings"), nullptr);
    ASSERT_TRUE(click_in("Network Settings", "Cancel"));
    EXPECT_STREQ(model->lobby_server_url, "ws://in.force:8765/");
    EXPECT_EQ(model->np_settings_dialog_open, 0);
    EXPECT_EQ(np.calls("set_url"), 0);
    frame();
    EXPECT_EQ(window_named("Network Settings"), nullptr);

    // Without the slot the URL in force is empty.
    np.off("default_url");
    put(model->lobby_server_url, "ws://edited/");
    open_dialog(&LauncherModel::np_settings_dialog_open);
    ASSERT_TRUE(click_in("Network Settings", "Cancel"));
    EXPECT_STREQ(model->lobby_server_url, "");
}

TEST_F(NetworkSettings, SaveSetsTheUrlWritesTheFileAndConnects) {
    np.on("set_url", {1});
    np.on("connect", {0});
    np.on("connected", {0});
    np.on("request_list", {1});
    model->np_mode = 2;
    put(model->lobby_server_url, "");
    open_dialog(&LauncherModel::np_settings_dialog_open);
    EXPECT_TRUE(disabled("Save")) << "no URL, no Save";

    put(model->lobby_server_url, "ws://new.example:8765/");
    frame();
    np.clear_log();  // the list page behind the dialog connected on its first frame
    EXPECT_FALSE(disabled("Save"));
    ASSERT_TRUE(click_in("Network Settings", "Save"));
    EXPECT_EQ(np.args("set_url"), std::vector<std::string>{"ws://new.example:8765/"});
    EXPECT_EQ(np.calls("connect"), 1);
    EXPECT_EQ(np.calls("request_list"), 1);
    EXPECT_EQ(model->np_settings_dialog_open, 0);
    EXPECT_NE(read_file(kNpNetworkSettingsPath).find("lobby_url=ws://new.example:8765/\n"),
              std::string::npos);
}

// ---- Join Direct ---------------------------------------------------------------------------------

TEST_F(NetworkSettings, JoinDirectEnablesOnlyForAHostAndAPortInRange) {
    np.on("join", {-1});
    struct Case {
        const char *host, *port;
        bool enabled;
    } const cases[] = {
        {"10.0.0.2", "7777", true},  {"10.0.0.2", "0", false},     {"10.0.0.2", "65536", false},
        {"10.0.0.2", "65535", true}, {"10.0.0.2", "07777", true},  {"10.0.0.2", "+7", false},
        {"10.0.0.2", "", false},     {"", "7777", false},          {"10.0.0.2", "99999999999999", false},
        {"   ", "7777", false},      {" 10.0.0.2 ", "7777", true},
    };
    open_dialog(&LauncherModel::np_join_direct_open);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " port " + c.port);
        put(model->direct_address, c.host);
        put(model->direct_port, c.port);
        frame();
        const UiProbeItem* button = in_dialog("Join Direct", "Join Direct");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(!button->disabled, c.enabled);
    }
    EXPECT_EQ(all_text().find("Orvane"), std::string::npos)
        << "the help names the lobby server, not a product";
    EXPECT_NE(all_text().find("Online (lobby server) lobbies"), std::string::npos);
    // Regression: the help named a "LAN/Direct IP Only" box the Host Lobby dialog does not have.
    EXPECT_EQ(all_text().find("Only checked"), std::string::npos);
    EXPECT_NE(all_text().find("with Host Lobby on the LAN / Direct IP page"), std::string::npos);
}

TEST_F(NetworkSettings, JoinDirectShowsEachAnswerAndClosesOnSuccess) {
    struct Case {
        int answer;
        const char* status;
    } const cases[] = {
        {-3,
         "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and "
         "the "
         "firewall allows the game port."},
        {-2, "Incorrect password."},
        {-6, "Could not join (lobby full, already started, or game/version mismatch)."},
    };
    put(model->direct_address, "10.0.0.2");
    put(model->direct_port, "7800");
    put(model->np_join_password, "pw%s");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        np.on("join", {c.answer});
        open_dialog(&LauncherModel::np_join_direct_open);
        ASSERT_TRUE(click_in("Join Direct", "Join Direct"));
        EXPECT_STREQ(model->np_status, c.status);
        EXPECT_EQ(model->np_join_direct_open, 1) << "the dialog stays with its text";
        EXPECT_EQ(model->np_in_lan_room, 0);
        // The text wraps at the dialog's width: a long one used to widen the dialog off the window.
        frame();
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(ui.context());
        const ImGuiWindow* dialog = ImGui::FindWindowByName("Join Direct");
        ImGui::SetCurrentContext(previous);
        ASSERT_NE(dialog, nullptr);
        EXPECT_LE(dialog->Size.x, 520.0f);
    }
    EXPECT_EQ(np.args("join").back(), "lan:10.0.0.2:7800|pw%s|0.0.0.0:7790");

    // Blanks around a pasted address are not part of it.
    put(model->direct_address, "  10.0.0.3\t");
    ASSERT_TRUE(click_in("Join Direct", "Join Direct"));
    EXPECT_EQ(np.args("join").back(), "lan:10.0.0.3:7800|pw%s|0.0.0.0:7790");
    put(model->direct_address, "10.0.0.2");

    np.on("join", {0});
    ASSERT_TRUE(click_in("Join Direct", "Join Direct"));
    EXPECT_EQ(model->np_join_direct_open, 0);
    EXPECT_STREQ(model->np_status, "");
    EXPECT_EQ(model->np_in_lan_room, 1);
    EXPECT_STREQ(model->np_lan_room_address, "10.0.0.2:7800");
    EXPECT_EQ(model->np_room_max_players, launcher_model_netplay_room_max_players(model.get(), 1));
}

// The dialogs over the real netplay host (LAN rooms only: no lobby is reached).
class NetworkSettingsOverTheHost : public NetworkSettings {
   protected:
    void SetUp() override {
        NetworkSettings::SetUp();
        vantrel_netplay_host_shutdown();
        m_room_file = m_root + "/work/room.txt";
        m_config.game_name = "Star Game";
        m_config.game_version = "1.0.0";
        m_config.default_player_count = 2;
        m_config.room_file_path = m_room_file.c_str();
        ASSERT_EQ(vantrel_netplay_host_init(&m_config), 0);
        descriptor.netplay_callbacks = vantrel_netplay_host_callbacks();
        build();
        model->view = LAUNCHER_VIEW_NETPLAY;
        model->np_mode = 1;
    }
    void TearDown() override {
        vantrel_netplay_host_shutdown();
        NetworkSettings::TearDown();
    }
    // Draws frames until the dialog's status line is no longer `text`: false when it stays.
    bool frames_while_status(const std::string& text) {
        return pellory_test_wait_until([&] {
            frame();
            return model->np_status != text;
        });
    }
    VNetTestResolver m_names;  // no test here asks a nameserver
    std::string m_room_file;
    VantrelNetplayHostConfig m_config{};
};

// Regression: Join Direct with a host name said "No response from that IP:port..." though nothing
// had been sent: only dotted addresses were dialled. A name that does not resolve is said in the
// look-up's words, and a text that names no address asks for one; the dialog stays with it.
TEST_F(NetworkSettingsOverTheHost, JoinDirectSaysWhyTheHostWasNotDialled) {
    struct Case {
        const char* host;
        std::string status;
    } const cases[] = {
        {"nothing.invalid",
         std::string("Could not find the host nothing.invalid: ") + kVNetTestResolverWords + "."},
        {" 192.168.1 ",
         "That is not an address. Enter an IPv4 address like 192.168.1.20, or the host's name."},
    };
    put(model->direct_port, "7800");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        put(model->direct_address, c.host);
        open_dialog(&LauncherModel::np_join_direct_open);
        ASSERT_TRUE(click_in("Join Direct", "Join Direct"));
        ASSERT_TRUE(frames_while_status("Looking up the host nothing.invalid…"));
        EXPECT_EQ(std::string(model->np_status), c.status);
        EXPECT_EQ(model->np_join_direct_open, 1);
        EXPECT_EQ(model->np_in_lan_room, 0);
        frame();
        EXPECT_NE(all_text().find(c.status), std::string::npos) << all_text();
        EXPECT_STREQ(vantrel_netplay_host_callbacks()->last_error(nullptr), "") << "taken by the dialog";
    }
}

// The same refusal as the player sees it, through the OpenGL renderer with the shipped fonts: the
// sentence under the fields, wrapped inside the dialog.
TEST_F(NetworkSettingsOverTheHost, JoinDirectWithNoAddressAsDrawn) {
    put(model->direct_address, "192.168.1");
    put(model->direct_port, "7800");
    open_dialog(&LauncherModel::np_join_direct_open);
    ASSERT_TRUE(click_in("Join Direct", "Join Direct"));
    ASSERT_STREQ(model->np_status,
                 "That is not an address. Enter an IPv4 address like 192.168.1.20, or the host's name.");
    expect_launcher_picture("netplay_join_direct_not_an_address_900x560", 900, 560);
}

// Regression: Join Direct looked a host name up inside the launcher's frame, so with a nameserver
// that does not answer the window drew nothing for 10 s and more. The dialog goes on drawing,
// saying that it is looking the name up, with Join Direct greyed out (drawn through the OpenGL
// renderer as the player sees it); Cancel leaves it, and the answer that comes is the join's.
TEST_F(NetworkSettingsOverTheHost, JoinDirectSaysItIsLookingTheNameUp) {
    const std::string looking = "Looking up the host upstairs-pc…";
    put(model->direct_address, "upstairs-pc");
    put(model->direct_port, "7800");
    m_names.hold("upstairs-pc");
    open_dialog(&LauncherModel::np_join_direct_open);
    ASSERT_TRUE(click_in("Join Direct", "Join Direct"));
    EXPECT_EQ(std::string(model->np_status), looking);
    ASSERT_TRUE(pellory_test_wait_until([&] { return m_names.waiting() == 1; }));
    for (int i = 0; i < 3; i++) frame();
    // The harness's built-in font has no "…"; the picture below shows it.
    EXPECT_NE(all_text().find("Looking up the host upstairs-pc"), std::string::npos) << all_text();
    const UiProbeItem* join = in_dialog("Join Direct", "Join Direct");
    ASSERT_NE(join, nullptr);
    EXPECT_TRUE(join->disabled);
    expect_launcher_picture("netplay_join_direct_looking_up_900x560", 900, 560);
    frame();

    // Cancel ends the wait; the dialog opened again joins afresh.
    ASSERT_TRUE(click_in("Join Direct", "Cancel"));
    EXPECT_EQ(model->np_join_direct_open, 0);
    EXPECT_STREQ(model->np_status, "");
    open_dialog(&LauncherModel::np_join_direct_open);
    ASSERT_TRUE(click_in("Join Direct", "Join Direct"));
    EXPECT_EQ(std::string(model->np_status), looking);

    m_names.release();
    ASSERT_TRUE(frames_while_status(looking));
    EXPECT_EQ(std::string(model->np_status),
              std::string("Could not find the host upstairs-pc: ") + kVNetTestResolverWords + ".");
    EXPECT_EQ(model->np_join_direct_open, 1);
    // Regression: the look-up the cancelled join started was kept for the next join of the name,
    // which took its answer without asking again. The join after Cancel looks the name up anew.
    EXPECT_EQ(m_names.asked(), 2) << "one look-up for each join of the name";
}

// Regression: while the table looked the host's name up, the join asked again every frame probed
// a guest port each time (a UDP socket bound and closed per frame). One join probes once, and
// its asks all carry that endpoint; the next join, or one after Cancel, probes afresh.
TEST_F(NetworkSettings, JoinDirectProbesTheGuestPortOncePerJoin) {
    const int looking = VANTREL_NETPLAY_JOIN_LOOKING_UP;
    put(model->direct_address, "upstairs-pc");
    put(model->direct_port, "7800");
    open_dialog(&LauncherModel::np_join_direct_open);
    // Draws frames until the table was asked `calls` times in all.
    auto frames_until_asked = [&](int calls) {
        for (int i = 0; i < 20 && np.calls("join") < calls; i++) frame();
        return np.calls("join") == calls;
    };
    const struct {
        const char* what;
        std::vector<int> answers;  // the table's answers to the join's asks
        bool cancel;               // Cancel after the last ask
    } joins[] = {
        {"looked up, then no answer from the host", {looking, looking, looking, -3}, false},
        {"looked up, then joined", {looking, looking, 0}, false},
        {"cancelled while looked up", {looking, looking}, true},
        {"joined at once", {0}, false},
    };
    int asked = 0;
    for (int j = 0; j < static_cast<int>(std::size(joins)); j++) {
        const auto& join = joins[j];
        SCOPED_TRACE(join.what);
        np.on("join", join.answers);
        model->np_join_direct_open = 1;
        frame();
        frame();
        ASSERT_TRUE(click_in("Join Direct", "Join Direct"));
        ASSERT_TRUE(frames_until_asked(asked + static_cast<int>(join.answers.size())));
        if (join.cancel) {
            ASSERT_TRUE(click_in("Join Direct", "Cancel"));
        }
        asked = np.calls("join");
        EXPECT_EQ(s_bind_calls, j + 1) << "one probe for each join";
        EXPECT_EQ(np.args("join").back(), "lan:upstairs-pc:7800||0.0.0.0:7790");
        EXPECT_STREQ(model->np_join_direct_bind, "") << "the join is over";
        model->np_in_lan_room = 0;  // a join that entered a room: back to the list
    }
}

TEST_F(NetworkSettings, NoGuestPortStopsTheJoin) {
    np.on("join", {0});
    s_bind_answer = -1;
    put(model->direct_address, "10.0.0.2");
    put(model->direct_port, "7777");
    open_dialog(&LauncherModel::np_join_direct_open);
    ASSERT_TRUE(click_in("Join Direct", "Join Direct"));
    EXPECT_STREQ(model->np_status, "No free UDP port near 7778. Try again.");
    EXPECT_EQ(np.calls("join"), 0);
    EXPECT_EQ(model->np_join_direct_open, 1);
}

// ---- Join Lobby ----------------------------------------------------------------------------------

TEST_F(NetworkSettings, JoinLobbyShowsEachAnswerAndEntersTheRoom) {
    VantrelLauncherCNetplayRoomRow row{};
    std::snprintf(row.room_id, sizeof row.room_id, "%s", "room-42");
    row.has_password = 1;
    row.max_players = 4;
    np.rooms = {row};
    np.on("list_get", {1});
    model->np_list_started = 1;  // the list behind the dialog keeps its selection
    model->np_selected_row = 0;
    struct Case {
        int answer;
        const char* status;
    } const cases[] = {
        {-2, "Incorrect password."},
        {-3, "No LAN/Direct IP lobby at that address."},
        {-1, "Could not join lobby."},
        {7, "Could not join lobby."},
    };
    put(model->np_join_password, "secret");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        np.on("join", {c.answer});
        open_dialog(&LauncherModel::np_join_lobby_open);
        ASSERT_TRUE(click_in("Join Lobby", "Join"));
        EXPECT_STREQ(model->np_status, c.status);
        EXPECT_EQ(model->np_join_lobby_open, 1);
    }
    EXPECT_EQ(np.args("join").back(), "room-42|secret|0.0.0.0:7790");

    np.on("join", {0});
    ASSERT_TRUE(click_in("Join Lobby", "Join"));
    EXPECT_EQ(model->np_join_lobby_open, 0);
    EXPECT_STREQ(model->np_status, "");
    EXPECT_EQ(model->np_in_lan_room, 0);
    EXPECT_EQ(model->np_room_max_players, 4);

    // A LAN row: the flag and the address; a row without a maximum takes the LAN default.
    std::snprintf(np.rooms[0].room_id, sizeof row.room_id, "%s", "lan:192.168.0.7:7777");
    np.rooms[0].max_players = 0;
    open_dialog(&LauncherModel::np_join_lobby_open);
    ASSERT_TRUE(click_in("Join Lobby", "Join"));
    EXPECT_EQ(model->np_in_lan_room, 1);
    EXPECT_STREQ(model->np_lan_room_address, "192.168.0.7:7777");
    EXPECT_EQ(model->np_room_max_players, launcher_model_netplay_room_max_players(model.get(), 1));

    // A row gone from the list: nothing happens. (Out of the LAN room first: in a room the
    // launcher shows the lobby view.)
    model->np_in_lan_room = 0;
    np.rooms.clear();
    model->np_status[0] = '\0';
    const int joins = np.calls("join");
    open_dialog(&LauncherModel::np_join_lobby_open);
    ASSERT_TRUE(click_in("Join Lobby", "Join"));
    EXPECT_EQ(np.calls("join"), joins);
    EXPECT_EQ(model->np_join_lobby_open, 1);
}

}  // namespace
