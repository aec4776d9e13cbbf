// The lobby list page over a real launcher model and a scripted netplay table: panels shown for
// the wrong mode or width, rows or chat lines of blocked and ignored players left in view,
// latency drawn in the wrong form, other players' room names taken as formats or labels, joins
// that report the wrong sentence or forget the LAN room, and the once-per-process settings read.
#include "launcher/ui/netplay_list_page.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fake_netplay_table.h"
#include "launcher/ui/network_settings.h"
#include "launcher_screen_fixture.h"
#include "netplay/vantrel_moderation.h"

namespace {

// Feeds made-up rooms, players and chat lines through a scripted callback table to the lobby list
// page, then checks the drawn texts, the button sizes and the model fields it leaves behind. A
// test first changes descriptor or settings, then calls open, which builds the model from them,
// then online_table, and only after that overrides single slots. From there it either draws frames
// with page or calls np_join_selected and np_refresh_host_ip directly. The rooms can be swapped
// between frames, as the next frame reads them again. The page keeps state outside the model, so
// the fixture resets it around each test.
VantrelLauncherCNetplayRoomRow room(const char* id, const char* name, int latency = 20, int measured = 0) {
    VantrelLauncherCNetplayRoomRow row{};
    std::snprintf(row.room_id, sizeof row.room_id, "%s", id);
    std::snprintf(row.name, sizeof row.name, "%s", name);
    row.players = 1;
    row.max_players = 2;
    row.latency_ms = latency;
    row.latency_measured = measured;
    return row;
}

VantrelLauncherCNetplayOnlinePlayer player(const char* name, const char* account, int local = 0) {
    VantrelLauncherCNetplayOnlinePlayer p{};
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.account, sizeof p.account, "%s", account);
    p.is_local = local;
    return p;
}

VantrelLauncherCNetplayChatLine line(const char* sender, const char* account, const char* text, int seq,
                                     int own = 0) {
    VantrelLauncherCNetplayChatLine l{};
    std::snprintf(l.sender, sizeof l.sender, "%s", sender);
    std::snprintf(l.sender_account, sizeof l.sender_account, "%s", account);
    std::snprintf(l.text, sizeof l.text, "%s", text);
    l.own_line = own;
    l.sequence = seq;
    return l;
}

// What fake_guest_bind returns: 0 lets a join go on, -1 stands for no free port. SetUp puts it
// back to 0, so a test that ends early can't pass its failure on.
int s_bind_answer = 0;
int fake_guest_bind(char* buffer, int capacity) {
    // The address is written even when the answer is a failure, so a caller that looked only at
    // the buffer and not at the return value would still go on to join.
    std::snprintf(buffer, static_cast<size_t>(capacity), "%s", "0.0.0.0:7781");
    return s_bind_answer;
}

class ListPage : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        // The page reads its settings once per process. Without this reset, only the first test to
        // draw it would see that first read.
        np_list_page_reset();
        vantrel_moderation_load(".");
        descriptor.netplay_enabled = 1;
        descriptor.netplay_callbacks = np.table();
        // A name has to be there before the model is built: with an empty one the page opens the
        // name dialog on its first frame.
        std::snprintf(settings.netplay_name, sizeof settings.netplay_name, "%s", "Ada");
        s_bind_answer = 0;
        // The bind hook is a global shared by the whole test program, so the previous one is kept
        // here and put back in TearDown.
        m_saved_bind = g_np_guest_bind;
        g_np_guest_bind = fake_guest_bind;
    }
    void TearDown() override {
        g_np_guest_bind = m_saved_bind;
        np_list_page_reset();
        LauncherScreenTest::TearDown();
    }
    // Builds a new model on the list page; mode 1 is LAN and 2 is online. Anything set in
    // descriptor or settings has to be in place before this call.
    void open(int mode) {
        build();
        model->view = LAUNCHER_VIEW_NETPLAY;
        model->np_mode = static_cast<uint8_t>(mode);
    }
    // An online table: connected, with rooms, players online and server chat.
    void online_table() {
        // The 1 only makes these slots answer. How many rows there are follows np.rooms, np.online
        // and np.server_chat: with list_count scripted as 1 and no rooms, the page still shows its
        // empty row.
        for (const char* slot : {"list_count", "list_get", "online_count", "online_get", "server_chat_count",
                                 "server_chat_get", "pump", "request_list", "list_scope_set"})
            np.on(slot, {1});
        np.on("server_chat_send", {0});
        np.on("connected", {1});
        // 0 is a successful join; negative answers are failures.
        np.on("join", {0});
    }
    // The page alone in a region `width` × `height`.
    void page(float width, float height = 600.0f) {
        ui.frame([this, width, height] {
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            // The host window fills the display while the child below has the exact size asked
            // for, so the page lays itself out by the region's width and a one-pixel difference
            // such as 880 against 879 can be tested.
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            // Popped right after Begin, so that only the host window loses its padding and the
            // page is drawn with the normal style.
            ImGui::PopStyleVar();
            ImGui::BeginChild("region", ImVec2(width, height), false);
            draw_netplay(model.get(), theme);
            ImGui::EndChild();
            ImGui::End();
        });
    }
    // The Join buttons of the rows (the column header has the same label).
    int join_buttons() {
        int n = 0;
        for (const UiProbeItem& item : ui_probe_items())
            if (item.label == "Join" && item.max.y - item.min.y > 20.0f && item.max.x - item.min.x < 70.0f)
                n++;
        return n;
    }
    const UiDrawnText* text_at(const char* text) {
        // The texts are kept in a member so that the returned pointer outlives this call. The next
        // call replaces them, so don't hold a pointer from one call across another.
        m_texts = ui.texts();
        return ui.drawn(m_texts, text);
    }

    FakeNetplayTable np;
    NpGuestBind m_saved_bind = nullptr;
    std::vector<UiDrawnText> m_texts;
};

TEST_F(ListPage, NoRoomsShowsOneRowAndNoJoinButtons) {
    open(2);
    online_table();
    page(1000.0f);
    // The first frame also does the page's one-time start of the list; the checks read the second.
    page(1000.0f);
    EXPECT_TRUE(drew("No lobbies yet - host one."));
    EXPECT_EQ(join_buttons(), 0);

    np.rooms = {room("r1", "First"), room("r2", "Second")};
    page(1000.0f);
    EXPECT_FALSE(drew("No lobbies yet - host one."));
    EXPECT_EQ(join_buttons(), 2);
}

// The online panel needs online mode and a width of at least 880, connected or not. The chat needs
// online mode and a connection, whatever the width.
TEST_F(ListPage, PanelsFollowModeWidthAndConnection) {
    struct Case {
        const char* name;
        int mode;
        float width;
        int connected;
        bool online, chat;
    } const cases[] = {
        {"online, wide", 2, 880.0f, 1, true, true},
        {"online, narrow", 2, 879.0f, 1, false, true},
        {"online, not connected", 2, 1000.0f, 0, true, false},
        {"LAN, wide", 1, 1000.0f, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset page and a new model, so no case sees what the one before
        // it left.
        np_list_page_reset();
        open(c.mode);
        online_table();
        // Must come after online_table, which scripts the connection as up.
        np.on("connected", {c.connected});
        np.online = {player("Ada", "acc-ada", 1)};
        page(c.width);
        page(c.width);
        EXPECT_EQ(window_named("netplay_online") != nullptr, c.online);
        EXPECT_EQ(window_named("netplay_server_chat") != nullptr, c.chat);
        EXPECT_EQ(drew("PLAYERS ONLINE"), c.online);
        EXPECT_EQ(drew("SERVER CHAT"), c.chat);
        if (c.online) {
            const ImGuiWindow* list = window_named("netplay_lobbies");
            ASSERT_NE(list, nullptr);
            // The online panel takes 320 pixels from the list: a region of 880 leaves 560, one of
            // 1000 leaves 680.
            EXPECT_FLOAT_EQ(list->Size.x, c.width - 320.0f);
        }
    }
}

// Blocking removes a player from the online list and the chat; ignoring removes the chat lines but
// leaves the list entry, marked "(ignored)".
TEST_F(ListPage, BlockedAndIgnoredPlayersVanishExceptTheLocalOne) {
    vantrel_moderation_set("acc-blk", "Blocked Bob", VANTREL_MODERATION_BLOCKED);
    vantrel_moderation_set("acc-ign", "Ignored Ian", VANTREL_MODERATION_IGNORED);
    open(2);
    online_table();
    // The local player shares the blocked account on purpose: is_local has to win over the account
    // match here, as own_line does for the last chat line below.
    np.online = {player("Me Myself", "acc-blk", 1), player("Blocked Bob", "acc-blk"),
                 player("Ignored Ian", "acc-ign"), player("Cleo", "acc-cleo"), player("", "")};
    np.server_chat = {
        line("Blocked Bob", "acc-blk", "blocked says", 1), line("Ignored Ian", "acc-ign", "ignored says", 2),
        line("Cleo", "acc-cleo", "cleo says", 3), line("Me Myself", "acc-blk", "mine says", 4, 1)};
    page(1000.0f);
    page(1000.0f);
    EXPECT_TRUE(drew("Me Myself"));
    EXPECT_TRUE(drew("(you)"));
    EXPECT_FALSE(drew("Blocked Bob"));
    EXPECT_TRUE(drew("Ignored Ian")) << "ignored players stay in the online list";
    EXPECT_TRUE(drew("(ignored)"));
    EXPECT_TRUE(drew("Cleo"));
    EXPECT_TRUE(drew("Player")) << "a nameless player";
    EXPECT_FALSE(drew("blocked says"));
    EXPECT_FALSE(drew("ignored says"));
    EXPECT_TRUE(drew("cleo says"));
    EXPECT_TRUE(drew("mine says"));
    ASSERT_NE(text_at("Me Myself"), nullptr);
    EXPECT_EQ(text_at("Me Myself")->color, ImGui::GetColorU32(theme.accent_text));
}

TEST_F(ListPage, RoomRowsDrawOtherPlayersTextsAsWritten) {
    open(2);
    online_table();
    // The loop adds whole four-byte characters while the result fits in 63 bytes, so it stops at
    // 15 of them, 60 bytes, and no character is cut in half.
    std::string emoji;
    while (emoji.size() + 4 <= 63) emoji += "\xF0\x9F\x98\x80";
    VantrelLauncherCNetplayRoomRow locked = room("r3", "%n%n", 99999, 0);
    locked.has_password = 1;
    // "Z1" is not two letters, so no country tag may be drawn for it.
    std::snprintf(locked.host_country, sizeof locked.host_country, "%s", "Z1");
    VantrelLauncherCNetplayRoomRow vod = room("r4", "", 40, 1);
    vod.room_kind = 1;
    vod.allow_spectators = 1;
    vod.spectator_limit = 4;
    vod.spectator_count = 2;
    // "##x" would vanish if used as an ImGui label, which hides what follows "##", and "%n%n"
    // would be read as directives if used as a format. The -1 is an unknown latency and must not
    // appear as a number.
    np.rooms = {room("r1", "##x", -1), room("r2", emoji.c_str()), locked, vod};
    page(1000.0f);
    page(1000.0f);
    EXPECT_TRUE(drew("##x"));
    EXPECT_TRUE(drew("%n%n  [locked]"));
    EXPECT_TRUE(drew("Unnamed lobby  [VOD-Link]"));
    EXPECT_FALSE(drew("[Z1]"));
    EXPECT_TRUE(drew("2/4"));
    EXPECT_TRUE(drew("No"));
    // Latency: unknown is a dash (drawn "?" by the headless font) in the muted colour, a probe's
    // figure "~N ms" muted, the server's figure "N ms" in the text colour.
    ASSERT_NE(text_at("~40 ms"), nullptr);
    EXPECT_EQ(text_at("~40 ms")->color, ImGui::GetColorU32(theme.text_muted));
    ASSERT_NE(text_at("99999 ms"), nullptr);
    EXPECT_EQ(text_at("99999 ms")->color, ImGui::GetColorU32(theme.text));
    EXPECT_FALSE(drew("-1 ms"));
    EXPECT_EQ(join_buttons(), 4);
}

// Calls np_join_selected without drawing a frame, so every outcome is read from the model and from
// the log of the table's calls.
TEST_F(ListPage, JoinSelectedReportsEachOutcome) {
    open(2);
    online_table();
    // An id starting with "lan:" marks a LAN room, and the rest of the id is the address the model
    // remembers.
    np.rooms = {room("room-1", "Open"), room("lan:192.168.1.20:7777", "LAN room")};
    // With no maximum in the row, the join takes the model's own room maximum instead, checked
    // after the LAN join below.
    np.rooms[1].max_players = 0;
    VantrelLauncherCNetplayRoomRow locked = room("room-3", "Locked");
    locked.has_password = 1;
    np.rooms.push_back(locked);

    model->np_selected_row = -1;
    np_join_selected(model.get());
    EXPECT_STREQ(model->np_status, "Select a lobby from the server list.");

    // Past the end of the three rooms, as when a selected room has left the list. It gets a
    // different sentence from having no selection at all.
    model->np_selected_row = 7;
    np_join_selected(model.get());
    EXPECT_STREQ(model->np_status, "Selected lobby is no longer available.");

    // A locked room opens the password dialog instead of joining. The password typed for an
    // earlier room is emptied, so it can't be sent to this one.
    model->np_selected_row = 2;
    std::snprintf(model->np_join_password, sizeof model->np_join_password, "%s", "old");
    np_join_selected(model.get());
    EXPECT_EQ(model->np_join_lobby_open, 1);
    EXPECT_STREQ(model->np_join_password, "");
    EXPECT_EQ(np.calls("join"), 0);

    struct Case {
        int answer;
        const char* status;
    } const cases[] = {
        {-3, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list."},
        {-2, "Could not join lobby."},
        {-1, "Could not join lobby."},
    };
    model->np_selected_row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        np.on("join", {c.answer});
        np_join_selected(model.get());
        EXPECT_STREQ(model->np_status, c.status);
    }
    // The log joins the arguments with "|": the room id, an empty middle argument, then the
    // address the bind hook wrote.
    EXPECT_EQ(np.args("join").back(), "room-1||0.0.0.0:7781");

    s_bind_answer = -1;
    // The failed bind has to end the join before the table is called, so the count must stay as it
    // is here.
    const int joins = np.calls("join");
    np_join_selected(model.get());
    EXPECT_STREQ(model->np_status, "No free UDP port near 7778. Try again.");
    EXPECT_EQ(np.calls("join"), joins);

    s_bind_answer = 0;
    np.on("join", {0});
    model->np_selected_row = 1;
    np_join_selected(model.get());
    EXPECT_EQ(model->np_in_lan_room, 1);
    EXPECT_STREQ(model->np_lan_room_address, "192.168.1.20:7777");
    EXPECT_EQ(model->np_room_max_players, launcher_model_netplay_room_max_players(model.get(), 1));

    // Joining an online room after a LAN one has to clear both the LAN flag and the address, and
    // the maximum now comes from the row itself, 2.
    model->np_selected_row = 0;
    np_join_selected(model.get());
    EXPECT_EQ(model->np_in_lan_room, 0);
    EXPECT_STREQ(model->np_lan_room_address, "");
    EXPECT_EQ(model->np_room_max_players, 2);
}

TEST_F(ListPage, JoinButtonSelectsAndJoins) {
    open(2);
    online_table();
    np.rooms = {room("room-1", "First"), room("room-2", "Second")};
    page(1000.0f);
    // The loop keeps the last match, which is the second row's button as rows are drawn in list
    // order.
    const UiProbeItem* second = nullptr;
    for (const UiProbeItem& item : ui_probe_items())
        if (item.label == "Join" && item.max.x - item.min.x < 70.0f) second = &item;
    ASSERT_NE(second, nullptr);
    // Copied because clicking draws further frames, which can refill the probe's list under the
    // pointer.
    const UiProbeItem copy = *second;
    ASSERT_TRUE(click_item(&copy));
    EXPECT_EQ(model->np_selected_row, 1);
    EXPECT_EQ(np.args("join").back(), "room-2||0.0.0.0:7781");
}

TEST_F(ListPage, FirstFrameReadsSettingsOnceAndStartsTheList) {
    // The file has to exist before the first frame, the only one that reads it.
    std::filesystem::create_directories(kNpNetworkSettingsFolder);
    // Binary mode keeps the "\r\n" endings as written on every platform; the expected URL below
    // has no "\r", so the reader has to strip it.
    std::ofstream(kNpNetworkSettingsPath, std::ios::binary)
        << "lobby_url=ws://saved:8765/\r\npreferred_ip=10.9.9.9\r\n";
    open(2);
    online_table();
    np.on("connected", {0});
    np.on("connecting", {0});
    np.on("connect", {0});
    np.on("set_url", {1});
    np.on("relay_via_ice_set", {1});
    np.on("relay_host_set", {1});
    np.on("local_address_get", {1});
    VantrelLauncherCNetplayLocalAddress a{}, b{};
    std::snprintf(a.address, sizeof a.address, "%s", "192.168.0.2");
    std::snprintf(b.address, sizeof b.address, "%s", "10.9.9.9");
    // Three rows, one of them a repeat, leave two addresses. The saved one comes last, so picking
    // it shows that the choice doesn't simply fall on the first.
    np.addresses = {a, a, b};
    page(1000.0f);
    EXPECT_EQ(np.args("set_url"), std::vector<std::string>{"ws://saved:8765/"});
    // The file names neither relay setting, yet both are handed to the table as 1.
    EXPECT_EQ(np.args("relay_via_ice_set"), std::vector<std::string>{"1"});
    EXPECT_EQ(np.args("relay_host_set"), std::vector<std::string>{"1"});
    EXPECT_EQ(model->np_host_address_count, 2) << "duplicates are dropped";
    EXPECT_STREQ(model->host_address, "10.9.9.9") << "the saved address is chosen";
    EXPECT_EQ(np.calls("connect"), 1);
    EXPECT_EQ(model->np_list_started, 1);
    EXPECT_EQ(model->np_selected_row, -1);
    EXPECT_STREQ(model->np_status, "Connecting to lobby server…");

    // The connection never came up: the line says so. The settings are not read again.
    page(1000.0f);
    EXPECT_STREQ(model->np_status, "Could not reach lobby server.");
    // Stands for entering the page again: the list starts and connects a second time, while
    // set_url stays at one call.
    model->np_list_started = 0;
    page(1000.0f);
    EXPECT_EQ(np.calls("set_url"), 1);
    EXPECT_EQ(np.calls("connect"), 2);

    // Connected: the "Connecting" line clears.
    np.on("connected", {1});
    std::snprintf(model->np_status, sizeof model->np_status, "%s", "Connecting to lobby server…");
    page(1000.0f);
    EXPECT_STREQ(model->np_status, "");
}

TEST_F(ListPage, LanModeScansWithoutConnecting) {
    open(1);
    online_table();
    np.on("connect", {0});
    np.on("connected", {0});
    page(1000.0f);
    EXPECT_EQ(np.calls("connect"), 0);
    // LAN mode asks for scope 1 and requests the list at once, although the table says it is not
    // connected.
    EXPECT_EQ(np.args("list_scope_set").front(), "1");
    EXPECT_EQ(np.calls("request_list"), 1);
    EXPECT_STREQ(model->np_status, "");
    page(1000.0f);
    EXPECT_EQ(np.calls("request_list"), 1) << "the list starts once per entry";
}

TEST_F(ListPage, NamePromptOnceAndHostAddressFallbacks) {
    settings.netplay_name[0] = '\0';
    open(2);
    online_table();
    page(1000.0f);
    EXPECT_EQ(model->np_name_dialog_open, 1);
    EXPECT_EQ(model->np_name_prompted, 1);
    // Closing the dialog by hand leaves the name empty, so only np_name_prompted keeps the next
    // frame from opening it again.
    model->np_name_dialog_open = 0;
    page(1000.0f);
    EXPECT_EQ(model->np_name_dialog_open, 0) << "asked once per run";

    // No address rows: the local_ip answer, labelled; nothing at all: "Unavailable".
    np.on("local_ip", {1});
    np.local_ip = "172.16.0.4";
    np_refresh_host_ip(model.get());
    ASSERT_EQ(model->np_host_address_count, 1);
    EXPECT_STREQ(model->np_host_addresses[0].address, "172.16.0.4");
    EXPECT_STREQ(model->np_host_addresses[0].adapter, "Local network");
    EXPECT_STREQ(model->host_address, "172.16.0.4");
    // The fallback address also becomes the preferred one, though nobody picked it.
    EXPECT_STREQ(model->np_preferred_ip, "172.16.0.4");
    np.local_ip = "";
    np_refresh_host_ip(model.get());
    EXPECT_EQ(model->np_host_address_count, 0);
    EXPECT_STREQ(model->host_address, "Unavailable");
}

}  // namespace
