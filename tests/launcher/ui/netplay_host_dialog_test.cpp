// The Host Lobby dialog over a real launcher model and a scripted netplay table. Guards against a
// room created on a port that cannot be one, or on an address still being detected, a LAN room
// that takes a port another program holds, an online room that fails where a free port was near,
// a moved port that is not remembered, a port refused without its range, a player count that
// leaves rollback as it was, address choices that are not saved, and a lobby type row that shows
// where the table offers none.
#include "launcher/ui/netplay_host_dialog.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "fake_netplay_table.h"
#include "launcher/ui/network_settings.h"
#include "launcher_screen_fixture.h"
#include "netplay/vnet/vnet_platform.h"

namespace {

// Ports the test holds: a bind to one of them is refused, as when another program has it.
std::set<int> s_held;

int holding_bind(void* user, uint64_t handle, const VNetSockAddr* addr) {
    if (s_held.count(vnet_sockaddr_port(addr))) return -1;
    return vnet_os_system_table()->bind(user, handle, addr);
}

class NetplayHostDialog : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        VNetOsTable t = *vnet_os_system_table();
        t.bind = holding_bind;
        vnet_os_set_table(&t);
        s_held.clear();
        host_create_status[0] = '\0';
        descriptor.netplay_enabled = 1;
        descriptor.netplay_callbacks = np.table();
        build();
        ASSERT_TRUE(model->netplay_on);
        model->np_mode = 2;
        set(model->room_name, "Ada's Lobby");
        set(model->host_address, "192.0.2.10");
        set(model->host_port, "7777");
        np.on("create", {0});
        np.on("connected", {1});
    }
    void TearDown() override {
        vnet_os_set_table(nullptr);
        LauncherScreenTest::TearDown();
    }
    template <size_t N>
    static void set(char (&field)[N], const char* text) {
        std::snprintf(field, N, "%s", text);
    }
    void address(int i, const char* addr, const char* label) {
        set(model->np_host_addresses[i].address, addr);
        set(model->np_host_addresses[i].adapter, label);
    }
    // Opens the dialog as the footer does and draws two frames.
    void open(bool lan) {
        model->np_host_as_lan = lan ? 1 : 0;
        model->np_host_dialog_open = 1;
        draw();
        draw();
    }
    void draw() {
        ui.frame([&] { draw_netplay_host_modal(model.get(), theme); });
    }
    bool shown() const { return window_named("Host Lobby") != nullptr; }
    // A combo of the dialog (the probe knows combos by no label): by its id, inside the table
    // `table` when given.
    static const UiProbeItem* combo(const char* id, const char* table = nullptr) {
        const ImGuiWindow* w = ImGui::FindWindowByName("Host Lobby");
        if (!w) return nullptr;
        ImGuiID seed = w->ID;
        if (table) seed = ImHashStr(table, 0, seed);
        const ImGuiID want = ImHashStr(id, 0, seed);
        for (const UiProbeItem& item : ui_probe_items())
            if (item.id == want) return &item;
        return nullptr;
    }
    // Clicks the combo open and draws the frame that shows its list.
    bool open_combo(const char* id, const char* table = nullptr) {
        if (!click_item(combo(id, table))) return false;
        draw();
        return true;
    }
    const UiProbeItem* create_button() const { return ui.find("Create Lobby"); }
    std::string settings_file() const {
        std::ifstream in(kNpNetworkSettingsPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    FakeNetplayTable np;
};

constexpr char kPortRange[] = "The port must be a number from 1 to 65535.";

// A port out of range, such as 99999, greyed out Create Lobby and said nothing of why. The
// dialog says the port's range, in the warning colour, for as long as the port is the reason.
TEST_F(NetplayHostDialog, CreateNeedsAUsablePortAndAddress) {
    struct Case {
        const char* port;
        const char* address;
        bool enabled;
        bool says_range;
    } const cases[] = {
        {"7777", "192.0.2.10", true, false},
        {"1", "10.0.0.1", true, false},
        {"65535", "10.0.0.1", true, false},
        {"00080", "10.0.0.1", true, false},
        {"", "10.0.0.1", false, true},
        {"0", "10.0.0.1", false, true},
        {"000", "10.0.0.1", false, true},
        {"65536", "10.0.0.1", false, true},
        {"70000", "10.0.0.1", false, true},
        {"070000", "10.0.0.1", false, true},
        {"7777x", "10.0.0.1", false, true},
        {"-1", "10.0.0.1", false, true},
        {"99999", "192.0.2.10", false, true},
        {"65536", "Detecting...", false, true},
        {"7777", "", false, false},
        {"7777", "Detecting...", false, false},
        {"7777", "Unavailable", false, false},
    };
    open(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " @ " + c.address);
        set(model->host_port, c.port);
        set(model->host_address, c.address);
        draw();
        ASSERT_NE(create_button(), nullptr);
        EXPECT_EQ(!create_button()->disabled, c.enabled);
        const std::vector<UiDrawnText> texts = ui.texts();
        const UiDrawnText* line = ui.drawn(texts, kPortRange);
        EXPECT_EQ(line != nullptr, c.says_range);
        if (line) {
            EXPECT_EQ(line->color, ImGui::GetColorU32(theme.warn));
        }
    }
}

// The range is said as the player types the digit that puts the port out of it.
TEST_F(NetplayHostDialog, APortThatCannotBeOneSaysTheRange) {
    open(false);
    set(model->host_port, "9999");
    set(model->host_address, "192.0.2.10");
    draw();
    EXPECT_FALSE(drew(kPortRange));
    ASSERT_TRUE(ui.click("##host_port"));
    ui.type("9");
    draw();
    draw();
    EXPECT_STREQ(model->host_port, "99999");
    EXPECT_TRUE(drew(kPortRange));
    ASSERT_NE(create_button(), nullptr);
    EXPECT_TRUE(create_button()->disabled);
}

TEST_F(NetplayHostDialog, WithoutNetplayTheMediaReasonExplainsTheDisabledCreate) {
    open(false);
    model->netplay_on = 0;
    draw();
    ASSERT_NE(create_button(), nullptr);
    EXPECT_TRUE(create_button()->disabled);
    EXPECT_EQ(hover_item(create_button()), "Mount the supported .cue dump for netplay.");
    set(model->disc_identity.detail, "This disc is not the supported release.");
    ui.move_away();
    draw();
    EXPECT_EQ(hover_item(create_button()), "This disc is not the supported release.");
}

TEST_F(NetplayHostDialog, OnlineRoomIsCreatedWithTheHostsSettings) {
    model->rollback_on = 0;
    model->prediction_setting = 9;
    model->input_delay = 4;
    set(model->np_host_password, "pw");
    for (const char* slot : {"rollback_set", "input_prediction_set", "input_delay_set"}) np.on(slot, {1});
    open(false);
    ASSERT_TRUE(ui.click("Create Lobby"));
    EXPECT_EQ(np.args("create"), std::vector<std::string>{"Ada's Lobby|192.0.2.10:7777|pw|0|2"});
    // Settings are handed over before the create, in this order.
    std::vector<std::string> order;
    for (const std::string& e : np.log())
        if (e.rfind("rollback_set", 0) == 0 || e.rfind("input_", 0) == 0 || e.rfind("create:", 0) == 0)
            order.push_back(e);
    EXPECT_EQ(order,
              (std::vector<std::string>{"rollback_set:0", "input_prediction_set:9", "input_delay_set:4",
                                        "create:Ada's Lobby|192.0.2.10:7777|pw|0|2"}));
    EXPECT_EQ(model->np_host_dialog_open, 0);
    EXPECT_STREQ(model->np_lan_room_address, "192.0.2.10:7777");
    EXPECT_STREQ(model->np_preferred_ip, "192.0.2.10");
    EXPECT_EQ(model->np_room_max_players, 2);
    EXPECT_EQ(model->np_in_lan_room, 0);  // connected: the lobby service holds the room
    EXPECT_EQ(settings_file(), "lobby_url=\npreferred_ip=192.0.2.10\npreferred_port=7777\n");
    draw();
    EXPECT_FALSE(shown());
}

TEST_F(NetplayHostDialog, OnlineRoomOnAHeldPortMovesToTheNextFreeOne) {
    s_held = {7777, 7778};
    open(false);
    ASSERT_TRUE(ui.click("Create Lobby"));
    ASSERT_EQ(np.args("create").size(), 1u);
    EXPECT_NE(np.args("create")[0].find("|192.0.2.10:7779|"), std::string::npos);
    EXPECT_STREQ(model->host_port, "7779");
    EXPECT_NE(settings_file().find("preferred_port=7779\n"), std::string::npos);

    // All 32 ports from the wished one held: nothing is created.
    s_held.clear();
    for (int p = 40000; p < 40032; p++) s_held.insert(p);
    np.clear_log();
    set(model->host_port, "40000");
    open(false);
    ASSERT_TRUE(ui.click("Create Lobby"));
    EXPECT_EQ(np.calls("create"), 0);
    EXPECT_STREQ(host_create_status, "No free UDP port near 40000. Try again.");
    draw();
    EXPECT_TRUE(drew("No free UDP port near 40000. Try again."));
    EXPECT_EQ(model->np_host_dialog_open, 1);
}

TEST_F(NetplayHostDialog, LanRoomOnAHeldPortIsRefused) {
    s_held = {7777};
    open(true);
    ASSERT_TRUE(ui.click("Create Lobby"));
    EXPECT_EQ(np.calls("create"), 0);
    draw();
    EXPECT_TRUE(drew("Port 7777 is already in use. Choose a different port for this LAN lobby."));
    EXPECT_EQ(model->np_host_dialog_open, 1);
    // Cancel forgets the failure.
    ASSERT_TRUE(ui.click("Cancel"));
    EXPECT_EQ(host_create_status[0], '\0');
    EXPECT_EQ(model->np_host_dialog_open, 0);

    s_held.clear();
    open(true);
    ASSERT_TRUE(ui.click("Create Lobby"));
    ASSERT_EQ(np.args("create").size(), 1u);
    EXPECT_NE(np.args("create")[0].find("|192.0.2.10:7777||1|2"), std::string::npos);
    EXPECT_EQ(model->np_in_lan_room, 1);
}

TEST_F(NetplayHostDialog, CreateResultsOfTheTable) {
    struct Case {
        const char* name;
        bool lan;
        int rc;
        const char* status;
    } const cases[] = {
        {"online port taken", false, -4, "No free UDP port near 7777. Try again."},
        {"LAN port taken", true, -4,
         "Port 7777 is already in use. Choose a different port for this LAN lobby."},
        {"other failure", false, -1, "Could not create lobby."},
        {"positive failure", true, 3, "Could not create lobby."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        np.on("create", {c.rc});
        open(c.lan);
        ASSERT_TRUE(ui.click("Create Lobby"));
        EXPECT_STREQ(host_create_status, c.status);
        EXPECT_EQ(model->np_host_dialog_open, 1);
        EXPECT_TRUE(shown());
    }
    // A host that moves the endpoint: its port is the one remembered.
    np.on("create", {0});
    np.created_bind = "192.0.2.10:7801";
    open(false);
    ASSERT_TRUE(ui.click("Create Lobby"));
    EXPECT_STREQ(model->host_port, "7801");
    EXPECT_STREQ(model->np_lan_room_address, "192.0.2.10:7801");
    EXPECT_EQ(host_create_status[0], '\0');
}

TEST_F(NetplayHostDialog, RejectedNameShowsInTheNameLine) {
    np.on("name_rejected", {1});
    open(false);
    ASSERT_TRUE(ui.click("Create Lobby"));
    EXPECT_EQ(np.calls("create"), 0);
    EXPECT_STREQ(model->np_host_name_error, "That lobby name can't be used. Please rename the lobby.");
    draw();
    const std::vector<UiDrawnText> texts = ui.texts();
    const UiDrawnText* error = ui.drawn(texts, "That lobby name can't be used. Please rename the lobby.");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->color, ImGui::GetColorU32(theme.warn));
    // Editing the name clears it.
    ASSERT_TRUE(ui.click("##host_lobby_name"));
    ui.type("!");
    draw();
    draw();
    EXPECT_EQ(model->np_host_name_error[0], '\0');
    EXPECT_STREQ(model->room_name, "Ada's Lobby!");
    // An empty name is not asked about and creates "Netplay Lobby".
    np.on("name_rejected", {0});
    model->np_host_dialog_open = 0;
    draw();
    set(model->room_name, "");
    np.clear_log();
    open(false);
    ASSERT_TRUE(ui.click("Create Lobby"));
    EXPECT_EQ(np.calls("name_rejected"), 0);
    ASSERT_EQ(np.args("create").size(), 1u);
    EXPECT_EQ(np.args("create")[0].rfind("Netplay Lobby|", 0), 0u);
}

TEST_F(NetplayHostDialog, PlayerCountAsksForTheDefaultRollback) {
    np.on("create_max_slots", {4});
    np.on("create_default_rollback", {0, 1, -1});
    model->rollback_on = 1;
    open(false);
    ASSERT_NE(combo("##host_max_players"), nullptr);
    EXPECT_FALSE(combo("##host_max_players")->disabled);
    struct Step {
        const char* choice;
        int rollback;
    } const steps[] = {{"3", 0}, {"4", 1}, {"2", 1}};  // -1 gives no answer: rollback stays
    for (const Step& s : steps) {
        SCOPED_TRACE(s.choice);
        ASSERT_TRUE(open_combo("##host_max_players"));
        ASSERT_TRUE(ui.click(s.choice));
        EXPECT_EQ(model->room_max_players, std::atoi(s.choice));
        EXPECT_EQ(model->rollback_on, s.rollback);
    }
    EXPECT_EQ(np.args("create_default_rollback"), (std::vector<std::string>{"3", "4", "2"}));
    // The count offered goes no further than the room.
    ASSERT_TRUE(open_combo("##host_max_players"));
    EXPECT_EQ(ui.find("5"), nullptr);
}

TEST_F(NetplayHostDialog, PlayerCountNotes) {
    struct Case {
        const char* name;
        bool lan;
        std::vector<int> slots;  // create_max_slots answers: LAN, online (in call order)
        bool locked;
        std::vector<std::string> notes;
    } const cases[] = {
        {"two-player game", false, {2}, true, {"(this game is 2-player)"}},
        {"LAN smaller than online",
         true,
         {2, 6},
         true,
         {"(LAN / Direct IP rooms are 2-player)", "Host online for up to 6 players."}},
        {"online room of six", false, {6}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.lan);
        np.on("create_max_slots", c.slots);  // for this frame's two asks: the room's, then online's
        draw();
        const UiProbeItem* players = combo("##host_max_players");
        ASSERT_NE(players, nullptr);
        EXPECT_EQ(players->disabled, c.locked);
        for (const std::string& note : c.notes) EXPECT_TRUE(drew(note)) << note;
        if (c.notes.empty()) {
            EXPECT_FALSE(drew("-player)"));
        }
        model->np_host_dialog_open = 0;
        draw();
    }
}

TEST_F(NetplayHostDialog, LobbyTypeShowsOnlyWhereTheTableOffersIt) {
    open(false);
    EXPECT_FALSE(drew("Lobby Type"));
    EXPECT_EQ(combo("##host_lobby_kind"), nullptr);

    np.on("create_max_slots", {8});
    np.on("lobby_kind_available", {1});
    np.on("lobby_kind_get", {1});
    np.on("lobby_kind_set", {1});
    model->room_max_players = 6;
    draw();
    EXPECT_TRUE(drew("Lobby Type"));
    EXPECT_TRUE(drew("P1/P2 on console A, P3/P4 on console B"));
    EXPECT_TRUE(drew("(set by lobby type)"));
    EXPECT_EQ(model->room_max_players, 4);
    ASSERT_NE(combo("##host_max_players"), nullptr);
    EXPECT_TRUE(combo("##host_max_players")->disabled);

    np.on("lobby_kind_get", {0});
    draw();
    EXPECT_EQ(model->room_max_players, 2);
    EXPECT_TRUE(drew("(one console seats 2)"));
    EXPECT_FALSE(drew("P1/P2 on console A"));
}

TEST_F(NetplayHostDialog, SpectatorsOnlyForAnOnlineRoom) {
    np.on("allow_spectators_get", {0});
    np.on("allow_spectators_set", {1});
    open(true);
    EXPECT_EQ(ui.find("Allow Spectators"), nullptr);
    model->np_host_dialog_open = 0;
    draw();
    open(false);
    ASSERT_NE(ui.find("Allow Spectators"), nullptr);
    EXPECT_TRUE(drew("up to 4, on top of the players"));
    ASSERT_TRUE(ui.click("Allow Spectators"));
    EXPECT_EQ(np.args("allow_spectators_set"), std::vector<std::string>{"1"});
}

TEST_F(NetplayHostDialog, OneAddressIsReadOnlyTwoAreAChoiceSavedAtOnce) {
    model->np_host_address_count = 1;
    address(0, "192.0.2.10", "eth0");
    open(false);
    const UiProbeItem* field = ui.find("##host_ip");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(ui.click("##host_ip"));
    ui.type("9");
    draw();
    EXPECT_STREQ(model->host_address, "192.0.2.10");  // read-only

    // Twelve rows held at most as the model holds them, labels of 63 bytes and one with "##".
    model->np_host_address_count = 3;
    address(1, "10.1.2.3", std::string(63, 'L').c_str());
    address(2, "172.16.0.9", "wlan##0 %s");
    model->np_host_dialog_open = 0;
    draw();
    open(false);
    EXPECT_TRUE(drew("eth0 (192.0.2.10)"));
    ASSERT_TRUE(open_combo("##host_ip", "##host_lan_conn"));
    EXPECT_TRUE(drew(std::string(63, 'L') + " (10.1.2.3)"));
    EXPECT_TRUE(drew("wlan##0 %s (172.16.0.9)"));
    ASSERT_TRUE(click_text("wlan##0 %s (172.16.0.9)"));
    EXPECT_STREQ(model->host_address, "172.16.0.9");
    EXPECT_STREQ(model->np_preferred_ip, "172.16.0.9");
    EXPECT_NE(settings_file().find("preferred_ip=172.16.0.9\n"), std::string::npos);
}

TEST_F(NetplayHostDialog, PortEditIsSavedWhenTheFieldIsLeft) {
    open(false);
    ASSERT_TRUE(ui.click("##host_port"));
    ui.key(ImGuiKey_Backspace);
    ui.type("8");
    draw();
    EXPECT_STREQ(model->host_port, "7778");
    EXPECT_EQ(settings_file(), "");
    ui.key(ImGuiKey_Enter);
    draw();
    EXPECT_NE(settings_file().find("preferred_port=7778\n"), std::string::npos);
}

}  // namespace
