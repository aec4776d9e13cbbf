// What the lobby list page looks like through the OpenGL renderer with the shipped fonts: rooms of
// each kind (open, locked, with spectators, unknown and probed latency), the players online with
// the local player and an ignored one, and the server chat with a system line, compared with a
// picture a person checked.

#include "fake_netplay_table.h"
#include "launcher/ui/netplay_list_page.h"
#include "launcher_screen_fixture.h"
#include "netplay/vantrel_moderation.h"

namespace {

// Takes the array by reference so N is its real size: longer text is cut to N - 1 characters and
// still terminated. A plain pointer doesn't compile here.
template <size_t N>
void put(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

// The name doubles as the room id, so two rooms of one test need different names. Fields not set
// here stay zero: no password and no spectators.
VantrelLauncherCNetplayRoomRow room(const char* name, int players, int max, int latency, int measured) {
    VantrelLauncherCNetplayRoomRow row{};
    put(row.room_id, name);
    put(row.name, name);
    row.players = players;
    row.max_players = max;
    row.latency_ms = latency;
    row.latency_measured = measured;
    return row;
}

VantrelLauncherCNetplayOnlinePlayer player(const char* name, const char* account, int local, int in_room,
                                           int hosting) {
    VantrelLauncherCNetplayOnlinePlayer p{};
    put(p.name, name);
    put(p.account, account);
    p.is_local = local;
    p.in_room = in_room;
    p.hosting = hosting;
    return p;
}

// The sender's name also fills sender_account, so chat lines carry "Bea" where the player rows
// carry "acc-bea".
VantrelLauncherCNetplayChatLine line(const char* sender, const char* text, int seq, int own, int system) {
    VantrelLauncherCNetplayChatLine l{};
    put(l.sender, sender);
    put(l.sender_account, sender);
    put(l.text, text);
    l.sequence = seq;
    l.own_line = own;
    l.system_line = system;
    return l;
}

// The page's reset takes no model, so its state outlives a test; it is reset on both sides of the
// test to keep the picture independent of test order.
class ListPageGl : public LauncherScreenTest {
   protected:
    void TearDown() override {
        np_list_page_reset();
        LauncherScreenTest::TearDown();
    }
    FakeNetplayTable np;
};

TEST_F(ListPageGl, RoomsPlayersAndServerChat) {
    np_list_page_reset();
    vantrel_moderation_load(".");
    vantrel_moderation_set("acc-ian", "Ian", VANTREL_MODERATION_IGNORED);
    for (const char* slot : {"list_count", "list_get", "online_count", "online_get", "server_chat_count",
                             "server_chat_get", "pump", "request_list", "list_scope_set", "join"})
        np.on(slot, {1});
    np.on("server_chat_send", {0});
    np.on("connected", {1});
    // The last name would misbehave as a printf format (%n) or as an ImGui label, where "##" hides
    // what follows. Only the 120 ms latency is marked as measured; -1 stands for unknown.
    np.rooms = {room("Friday Night Race", 1, 2, 38, 0), room("Locked Practice", 2, 4, 120, 1),
                room("Spectators Welcome", 3, 4, -1, 0), room("%n%n ##x", 1, 8, 99999, 0)};
    // These indices follow the order of the list above: 1 is the locked room, 2 has 3 of 4 players
    // plus 2 of 6 spectators.
    np.rooms[1].has_password = 1;
    np.rooms[2].allow_spectators = 1;
    np.rooms[2].spectator_limit = 6;
    np.rooms[2].spectator_count = 2;
    // One row for each situation: local, hosting, ignored inside a room, and idle.
    np.online = {player("Ada", "acc-ada", 1, 0, 0), player("Bea", "acc-bea", 0, 1, 1),
                 player("Ian", "acc-ian", 0, 1, 0), player("Cleo", "acc-cleo", 0, 0, 0)};
    np.server_chat = {line("", "Welcome to the lobby server.", 1, 0, 1),
                      line("Bea", "anyone up for a race?", 2, 0, 0),
                      line("Ada", "sure, joining now", 3, 1, 0)};
    descriptor.netplay_enabled = 1;
    descriptor.netplay_callbacks = np.table();
    build();
    choose_rom();
    // Same name as the local player's row and the chat line marked as own.
    put(model->settings.netplay_name, "Ada");
    model->view = LAUNCHER_VIEW_NETPLAY;
    model->np_mode = 2;

    // All the rows above are part of the picture, so changing a name, count or latency calls for a
    // newly checked one.
    expect_launcher_picture("netplay_list_page_1280x800", 1280, 800);
}

}  // namespace
