// The lobby page and its footer over a real launcher model and a scripted
// netplay table, headless: rows a guest must not drag, drops that reach the
// right slot, the kick cell's reasons, the swap dialog and its thirty seconds
// of automatic declines on the UI clock, the outgoing swap lines, the layout on
// both sides of 920 pixels, hostile member names drawn as they stand, a room
// that ends during the frame's pump, Leave Lobby, the host's PLAY and the
// guest's right-hand control, and the console-specific sections that only a
// profile asking for them and a table offering their slots bring out.
#include "launcher/ui/lobby_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_netplay_table.h"
#include "launcher/ui/lobby_footer.h"
#include "launcher/ui/lobby_seat_rows.h"
#include "launcher_screen_fixture.h"

namespace {

// The zeroed struct leaves the spectator, mod and memory-card fields off, so a test that needs one
// sets it afterwards in np.members. A name longer than the field is cut by snprintf and stays
// terminated.
VantrelLauncherCNetplayMember member(int seat, const char* name, bool host, bool local, int latency = 40) {
    VantrelLauncherCNetplayMember m{};
    m.seat = seat;
    std::snprintf(m.name, sizeof m.name, "%s", name);
    m.is_host = host;
    m.is_local = local;
    m.ready = 1;
    m.latency_ms = latency;
    return m;
}

class LobbyPage : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        // Both values live outside the fixture and carry over between tests in one process.
        // GuestRightHandControl ends with the second one true, and a decline period still running
        // would keep the swap dialog from opening in a later test.
        s_swap_decline_until = 0.0;
        s_lobby_rom_dismissed = false;
        descriptor.netplay_enabled = 1;
        // The table must be in the descriptor before build(), because the model decides there
        // whether netplay is on. Slots can still be switched on and off later, even between
        // frames.
        descriptor.netplay_callbacks = np.table();
        build();
        ASSERT_TRUE(model->netplay_on);
        choose_rom();
        model->view = LAUNCHER_VIEW_LOBBY;
        for (const char* slot : {"in_lobby", "pump", "member_count", "member_get", "move_member",
                                 "seat_move_self", "seat_swap_request", "kick_member", "lobby_max_slots"})
            np.on(slot);
        // A second on() for the same slot replaces its scripted result. That lets these two follow
        // the loop, and lets a test script in_lobby to 0 later.
        np.on("in_lobby", {1});
        np.on("lobby_max_slots", {4});
    }
    // This player as the host in P1 with a guest in P2, or as that guest.
    void room(bool host) {
        np.on("is_host", {host ? 1 : 0});
        // Exactly one of the two is the local player. Assigning the whole list also drops members
        // added since the last call, and seats 2 and 3 stay open under the four slots set in
        // SetUp().
        np.members = {member(0, "Hosta", true, host), member(1, "Guesto", false, !host, 55)};
    }
    // `base` is the seat number of the first spectator place. With a capacity of 2 and base 8, S1
    // is seat 8 and S2 is seat 9; seats 4 to 7 then belong to neither table.
    void spectators(int capacity, int base = 8) {
        np.on("lobby_allow_spectators", {1});
        np.on("lobby_max_spectators", {capacity});
        np.on("spectator_slot", {base});
    }
    // One frame of the page alone in a window `width` wide.
    void page(float width = 1000.0f) {
        ui.frame([&, width] {
            // A fixed origin and height keep the layout steady at one width, so an item centre
            // taken from one frame is still the right place to point at in the next.
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(width, 600.0f));
            ImGui::Begin("lobby_test", nullptr, ImGuiWindowFlags_NoDecoration);
            draw_lobby(model.get(), theme);
            ImGui::End();
        });
    }
    // Per row in drawing order: its drop target ("##member_row_drop"), or the items drawn next,
    // which tell the probe no label: the drag handle and the kick cell.
    static std::vector<UiProbeItem> items(const char* what) {
        const std::string w = what;
        // Finds the unlabelled cells by position: with a drop target at index 5 of the probe list,
        // the handle is at 6 and the kick cell at 7. If the page draws its row items in another
        // order, or puts one between them, these offsets must change too.
        const size_t after = w == "##member_drag_handle" ? 1 : w == "##kick" ? 2 : 0;
        const std::vector<UiProbeItem>& all = ui_probe_items();
        std::vector<UiProbeItem> out;
        // Adding `after` to the index, rather than subtracting it from size(), keeps the unsigned
        // comparison right for a list shorter than the offset and stops the read at the end.
        for (size_t i = 0; i + after < all.size(); ++i)
            if (all[i].label == "##member_row_drop") out.push_back(all[i + after]);
        return out;
    }
    // Drags from one item's centre to another's over a few frames of the page.
    bool drag(const UiProbeItem& from, const UiProbeItem& to, float width = 1000.0f) {
        // `from` and `to` must be copies such as items() returns, not pointers into the probe
        // list, because each page() call below records that list anew. The first frame only
        // hovers, so that the press in the next one lands on an item already under the pointer.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = from.center();
        page(width);
        io.MouseDown[0] = true;
        page(width);
        bool dragging = false;
        for (int i = 1; i <= 4; ++i) {
            // Moves in quarters: from x 100 to x 300 the pointer passes 150, 200, 250 and 300.
            // ImGui starts a drag only after the held pointer has travelled some distance, so a
            // single jump would leave fewer frames for the drag to begin and the target to notice
            // it.
            io.MousePos = ImVec2(from.center().x + (to.center().x - from.center().x) * i / 4.0f,
                                 from.center().y + (to.center().y - from.center().y) * i / 4.0f);
            page(width);
            // Sampled while the button is still down, since the payload is gone once the drop has
            // ended. The result tells a row that never dragged from a drag whose drop did nothing.
            dragging = dragging || ImGui::GetDragDropPayload() != nullptr;
        }
        // The first frame after the release delivers the drop, and the second draws the page with
        // its effects.
        io.MouseDown[0] = false;
        page(width);
        page(width);
        return dragging;
    }
    bool shows(const std::string& text) const {
        // Wrapped text reaches the draw list in pieces, so they are joined with a space before
        // searching for a sentence. The search is for a substring, which also means that a match
        // may run across two neighbouring texts.
        std::string all;
        for (const std::string& t : drawn_texts()) all += t + " ";
        return all.find(text) != std::string::npos;
    }

    FakeNetplayTable np;
};

TEST_F(LobbyPage, GuestDragsOnlyItsOwnRow) {
    room(false);
    // Two frames are drawn before positions are read, so that the rows have settled. Open seats
    // have handles and drop targets as well, hence four of each with only two members in the room.
    page();
    page();
    const std::vector<UiProbeItem> handles = items("##member_drag_handle");
    const std::vector<UiProbeItem> rows = items("##member_row_drop");
    ASSERT_EQ(handles.size(), 4u);
    ASSERT_EQ(rows.size(), 4u);

    EXPECT_FALSE(drag(handles[0], rows[2])) << "the host's row does not drag for a guest";
    // The sum covers all three ways a drop can leave the page, so a wrong call of another kind
    // would show as well.
    EXPECT_EQ(np.calls("move_member") + np.calls("seat_move_self") + np.calls("seat_swap_request"), 0);

    // Row 3 is open, so the guest moves itself there; row 0 holds the host, so the same gesture
    // becomes a request to swap. The scripted move does not change np.members, and therefore
    // handles[1] is still the guest's row for the second drag.
    EXPECT_TRUE(drag(handles[1], rows[3]));
    EXPECT_EQ(np.args("seat_move_self"), std::vector<std::string>{"3"});
    EXPECT_TRUE(drag(handles[1], rows[0]));
    EXPECT_EQ(np.args("seat_swap_request"), std::vector<std::string>{"0"});
}

TEST_F(LobbyPage, HostMovesASpectatorIntoPlay) {
    room(true);
    spectators(2);
    // The spectator flag is set apart from the seat number, because member() knows nothing of
    // tables. Seat 8 is S1, which is drawn as the fifth row, index 4.
    np.members.push_back(member(8, "Watcher", false, false));
    np.members.back().spectator = 1;
    page();
    page();
    const std::vector<UiProbeItem> handles = items("##member_drag_handle");
    const std::vector<UiProbeItem> rows = items("##member_row_drop");
    ASSERT_EQ(handles.size(), 6u) << "four seats and two spectator places";
    // Row indexes and seat numbers part ways here: handles[4] is seat 8 and rows[2] is seat 2, so
    // the logged call must read "8,2" and not "4,2".
    EXPECT_TRUE(drag(handles[4], rows[2]));
    EXPECT_EQ(np.args("move_member"), std::vector<std::string>{"8,2"});

    // Row 5 is the open place S2, yet the host may not go there in this room. The list of
    // move_member calls must stay at one, and the reason goes to the status line instead.
    EXPECT_TRUE(drag(handles[0], rows[5]));
    EXPECT_EQ(np.args("move_member").size(), 1u);
    EXPECT_STREQ(model->np_status, "This room cannot run the match with the host in the spectator table.");
    page();
    EXPECT_TRUE(shows("This room cannot run the match with the host in the spectator table."));
    EXPECT_TRUE(
        shows("Drag a row to move a player; drag between the tables to "
              "move somebody in or out of play."));
    EXPECT_TRUE(shows("Players"));
}

TEST_F(LobbyPage, KickCellTooltips) {
    struct Case {
        const char* name;
        bool host;
        bool kick_slot;
        // An index into the drawn rows. With room() it equals the seat: 0 is the host, 1 the guest
        // and 2 an open slot.
        int row;
        const char* tooltip;
    } const cases[] = {
        {"host on a guest", true, true, 1, "Kick player"},
        {"host on itself", true, true, 0, "Cannot kick the host"},
        {"host on an open slot", true, true, 2, "Open slot"},
        {"host without the kick slot", true, false, 1, "Kick unavailable"},
        {"guest", false, true, 0, "Only the host can kick"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        room(c.host);
        // The cases share one table, so the slot has to be set both ways; otherwise the case
        // without it would leave it off for the guest case after it.
        if (c.kick_slot)
            np.on("kick_member");
        else
            np.off("kick_member");
        // The pointer still rests on the previous case's kick cell. Moving it out of the window
        // first ends that hover, so that an old tooltip cannot satisfy the next check.
        ImGui::GetIO().MousePos = ImVec2(-100.0f, -100.0f);
        page();
        page();
        const std::vector<UiProbeItem> kicks = items("##kick");
        ASSERT_EQ(kicks.size(), 4u);
        ImGui::GetIO().MousePos = kicks[static_cast<size_t>(c.row)].center();
        // The pointer is held still for forty frames to give a tooltip with a hover delay time to
        // appear.
        for (int i = 0; i < 40; ++i) page();
        const std::vector<std::string>& tips = ui_probe_tooltips();
        EXPECT_NE(std::find(tips.begin(), tips.end(), c.tooltip), tips.end());
    }
    room(true);
    np.on("kick_member");
    np.clear_log();
    page();
    // Taken by value, because the click draws more frames and those refill the probe list.
    const UiProbeItem kick = items("##kick")[1];
    EXPECT_TRUE(click_item(&kick));  // frames of the page drawn last
    EXPECT_EQ(np.args("kick_member"), std::vector<std::string>{"1"});
}

TEST_F(LobbyPage, KeepMySeatDeclinesForThirtySeconds) {
    room(false);
    np.on("seat_swap_respond");
    np.on("seat_swap_incoming", {1});
    // The name holds a format specifier and ImGui's ID marker, and must come out unchanged in the
    // dialog. Seat 2 is shown as P3, as labels count from one.
    np.swap_name = "Rival %s ##x";
    np.swap_seat = 2;
    page();
    page();
    ASSERT_TRUE(window_named("Swap seats?"));
    EXPECT_TRUE(shows("Rival %s ##x wants to swap seats with you."));
    EXPECT_TRUE(shows("They are in P3; you would move there."));

    // The request is withdrawn before the click. If the script went on answering 1, the frames
    // after the click would decline it automatically and log further "0" calls, and the single
    // answer expected below would not hold.
    np.on("seat_swap_incoming", {0});
    ImGuiIO& io = ImGui::GetIO();
    const UiProbeItem* keep = ui.find("Keep my seat");
    ASSERT_TRUE(keep);
    io.MousePos = keep->center();
    page();
    io.MouseDown[0] = true;
    page();
    io.MouseDown[0] = false;
    page();
    EXPECT_EQ(np.args("seat_swap_respond"), std::vector<std::string>{"0"});
    page();
    EXPECT_FALSE(window_named("Swap seats?"));
    EXPECT_TRUE(shows("Declining seat requests for another 30 s."));

    // Further requests within the period are answered without a dialog; one
    // second steps.
    np.on("seat_swap_incoming", {1});
    // From here each frame advances the UI clock by one second. Twenty frames stay inside the
    // thirty seconds and must give twenty refusals, one per frame; twelve more bring the total to
    // 32, past the end, and the dialog returns.
    ui.set_frame_seconds(1.0f);
    np.clear_log();
    for (int i = 0; i < 20; ++i) page();
    EXPECT_EQ(np.args("seat_swap_respond"), std::vector<std::string>(20, "0"));
    EXPECT_FALSE(window_named("Swap seats?"));
    // The number of seconds left falls as the frames pass, so only the fixed beginning of the line
    // is compared.
    EXPECT_TRUE(shows("Declining seat requests for another"));
    for (int i = 0; i < 12; ++i) page();
    EXPECT_TRUE(window_named("Swap seats?")) << "the period is over";
    EXPECT_FALSE(shows("Declining seat requests"));
}

TEST_F(LobbyPage, SwapRequestsWithHostileFields) {
    room(false);
    spectators(2);
    np.on("seat_swap_respond");
    np.on("seat_swap_incoming", {1});
    struct Case {
        std::string name;
        // Labels of spectator places are the seat minus the base of 8, plus one: 9 gives S2 and 70
        // gives S63, even though the room has only two places. A negative seat yields no line
        // about where the other player is.
        int seat;
        const char* line;  // null: no seat line
        const char* who;
    } const cases[] = {
        {"", 1, "They are in P2; you would move there.", "Another player wants"},
        {std::string(200, 'n'), 9,
         "They are watching from S2; you would move there and they would take "
         "your seat.",
         "nnnn"},
        {"Minus", -1, nullptr, "Minus wants"},
        {"Seventy", 70,
         "They are watching from S63; you would move there and they would take "
         "your seat.",
         "Seventy wants"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seat);
        np.swap_name = c.name;
        np.swap_seat = c.seat;
        page();
        page();
        ASSERT_TRUE(window_named("Swap seats?"));
        EXPECT_TRUE(shows(c.who));
        // Compares in both directions: the line must be present when a text is expected and absent
        // when it is null.
        EXPECT_EQ(shows("They are"), c.line != nullptr);
        if (c.line) {
            EXPECT_TRUE(shows(c.line));
        }
        const UiProbeItem* swap = ui.find("Swap");
        ASSERT_TRUE(swap);
        ImGuiIO& io = ImGui::GetIO();
        // Withdrawn before the click so that one request gets one answer, then scripted again at
        // the end of the round for the next case. The centre of `swap` is read before page()
        // refills the probe list.
        np.on("seat_swap_incoming", {0});
        io.MousePos = swap->center();
        page();
        io.MouseDown[0] = true;
        page();
        io.MouseDown[0] = false;
        page();
        np.on("seat_swap_incoming", {1});
    }
    // Four cases give four acceptances. Accepting must not start the decline period either, or the
    // dialog of the following case would not open.
    EXPECT_EQ(np.args("seat_swap_respond"), std::vector<std::string>(4, "1"));
}

TEST_F(LobbyPage, OutgoingSwapLines) {
    room(false);
    np.on("seat_swap_clear");
    np.on("seat_swap_outgoing", {1});
    page();
    EXPECT_TRUE(shows("Waiting for the other player to accept the seat swap"));

    // The scripted results are 1 for waiting, 2 for accepted and -1 for refused. The script keeps
    // answering 2 even after the clear, so just one frame is drawn before the calls are counted.
    np.on("seat_swap_outgoing", {2});
    page();
    EXPECT_EQ(np.calls("seat_swap_clear"), 1) << "an accepted swap is cleared at once";
    EXPECT_FALSE(shows("seat swap"));
    EXPECT_FALSE(shows("kept their seat"));

    np.on("seat_swap_outgoing", {-1});
    for (int i = 0; i < 3; ++i) page();
    EXPECT_TRUE(shows("That player kept their seat."));
    EXPECT_EQ(np.calls("seat_swap_clear"), 1) << "a refusal stays until OK";
    // ImGui shows only the part before "##" and uses the rest to tell this button from others
    // named OK, so the probe has to be asked for the full label.
    const UiProbeItem* ok = ui.find("OK##swapres");
    ASSERT_TRUE(ok);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ok->center();
    page();
    io.MouseDown[0] = true;
    page();
    io.MouseDown[0] = false;
    page();
    EXPECT_EQ(np.calls("seat_swap_clear"), 2);
}

TEST_F(LobbyPage, ChatStacksUnderTheSeatsBelow920) {
    room(true);
    // The widths 1000 and 900 lie on either side of the 920 limit. Each is drawn twice, so that
    // the sizes and positions compared come from a settled layout.
    page(1000.0f);
    page(1000.0f);
    const ImGuiWindow* seats = window_named("lobby_seats");
    const ImGuiWindow* side = window_named("lobby_side");
    ASSERT_TRUE(seats && side);
    EXPECT_FLOAT_EQ(side->Size.x, 380.0f);
    EXPECT_FLOAT_EQ(side->Pos.y, seats->Pos.y) << "side by side";
    EXPECT_GT(side->Pos.x, seats->Pos.x + seats->Size.x);

    page(900.0f);
    page(900.0f);
    seats = window_named("lobby_seats");
    side = window_named("lobby_side");
    ASSERT_TRUE(seats && side);
    EXPECT_FLOAT_EQ(side->Size.y, 320.0f);
    EXPECT_GE(side->Pos.y, seats->Pos.y + seats->Size.y + 12.0f) << "stacked under the seats";
    EXPECT_FLOAT_EQ(side->Pos.x, seats->Pos.x);
}

TEST_F(LobbyPage, MemberRowsAsTheyStand) {
    room(true);
    // Fills the name with whole four-byte characters: the loop stops at 60 bytes, fifteen of them,
    // since another would make 64. No character is split by the copy into the name field.
    std::string emoji;
    while (emoji.size() + 4 <= 63) emoji += "\xF0\x9F\x98\x80";
    // Seats 0 to 2 have names and count as seated. Seat 3 has an empty name, so P4 is drawn as an
    // open slot, and the fifth member lies outside the table, which leaves 3 of 4.
    np.members = {member(0, "Hosta", true, true), member(1, "##x", false, false, -1),
                  member(2, "%s%n", false, false, 99999), member(3, "", false, false)};
    np.members.push_back(member(3, emoji.c_str(), false, false));
    np.members[4].seat = 5;  // past the four seats shown
    page();
    page();
    EXPECT_TRUE(drew("##x"));
    EXPECT_TRUE(drew("%s%n"));
    EXPECT_TRUE(drew("99999 ms"));
    EXPECT_TRUE(shows("3 / 4 seated")) << "the nameless member in P4 does not count";
    EXPECT_TRUE(drew("Open slot"));
}

TEST_F(LobbyPage, RoomEndingDuringThePump) {
    room(true);
    // The view still says lobby while the session says the room is gone. The page must pump once,
    // then stop at the leaving notice without drawing the player table.
    np.on("in_lobby", {0});
    page();
    EXPECT_EQ(np.calls("pump"), 1);
    EXPECT_TRUE(drew("Leaving lobby"));
    EXPECT_FALSE(drew("PLAYERS"));
}

TEST_F(LobbyPage, LeaveLobby) {
    room(false);
    np.on("leave");
    // Each field starts at a value other than the one leaving should give it, so the checks below
    // prove a reset and not a default.
    model->np_lobby_mods_open = 1;
    model->np_in_lan_room = 1;
    model->np_room_max_players = 4;
    model->np_list_started = 1;
    s_lobby_rom_dismissed = true;
    // Draws the whole launcher and not page(), because the button belongs to the footer.
    frame();
    ASSERT_TRUE(ui.click("Leave Lobby"));
    EXPECT_EQ(np.calls("leave"), 1);
    EXPECT_EQ(model->view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_FALSE(model->np_lobby_settings_open);
    EXPECT_FALSE(model->np_lobby_mods_open);
    EXPECT_FALSE(model->np_in_lan_room);
    EXPECT_EQ(model->np_room_max_players, 0);
    EXPECT_FALSE(model->np_list_started);
    EXPECT_FALSE(s_lobby_rom_dismissed);

    // The Lobby Settings dialog is modal, so its button is out of reach while it shows; leaving
    // (the room ending) still closes it.
    model->np_lobby_settings_open = 1;
    lobby_leave(model.get());
    EXPECT_FALSE(model->np_lobby_settings_open);
    EXPECT_EQ(np.calls("leave"), 2);
}

TEST_F(LobbyPage, HostPlayFollowsTheStartRule) {
    room(true);
    spectators(2);
    // The room has two members but only one player, since the watcher is in seat 8 with its flag
    // set. PLAY must count players, not members.
    np.members = {member(0, "Hosta", true, true), member(8, "Watcher", false, false)};
    np.members[1].spectator = 1;
    np.on("request_start", {0});
    np.on("input_delay_set");
    frame();
    frame();
    // The button has no visible label and is looked up by its ID, which depends on the window that
    // holds it. The loop tries the other windows until one knows it.
    const UiProbeItem* play = find_id(ImGui::GetCurrentContext()->Windows[0]->Name, "##lobby_play");
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (!play) play = find_id(w->Name, "##lobby_play");
    ASSERT_TRUE(play);
    EXPECT_TRUE(play->disabled) << "spectators do not make a match";
    EXPECT_NE(hover_item(play).find("Waiting for another player to join"), std::string::npos);

    np.members.push_back(member(1, "Guesto", false, false, 90));
    // The non-zero code makes the missing counts apply; without it the file would not hold up the
    // start. The guest is otherwise ready.
    np.members.back().mod_ready_code = 1;
    np.members.back().missing_files = 1;
    frame();
    // The earlier pointer refers to the previous frame's probe items, so it is cleared and looked
    // up again after each frame().
    play = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (!play) play = find_id(w->Name, "##lobby_play");
    ASSERT_TRUE(play);
    EXPECT_TRUE(play->disabled);
    EXPECT_NE(hover_item(play).find("Waiting for every player to select the "
                                    "files this lobby's mods need"),
              std::string::npos);

    np.members.back().missing_files = 0;
    ui.move_away();
    frame();
    play = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (!play) play = find_id(w->Name, "##lobby_play");
    ASSERT_TRUE(play);
    EXPECT_FALSE(play->disabled);
    EXPECT_TRUE(click_item(play));
    EXPECT_EQ(np.args("input_delay_set"), std::vector<std::string>{"7"}) << "90 ms under rollback";
    EXPECT_EQ(np.calls("request_start"), 1);
    EXPECT_STREQ(model->np_status, "Starting match…");
}

TEST_F(LobbyPage, GuestRightHandControl) {
    room(false);
    frame();
    EXPECT_TRUE(drew("Waiting for the host to start"));
    EXPECT_FALSE(drew("Select ROM"));
    EXPECT_TRUE(drew("Room Info"));

    // The same guest now has no ROM, and the control offers one instead of the wait for the host.
    model->rom_selected = 0;
    s_lobby_rom_dismissed = true;
    frame();
    EXPECT_FALSE(drew("Waiting for the host to start"));
    EXPECT_TRUE(drew("Select ROM"));
}

// The sections of another console's profile: the memory-card push and note, the
// two-console layout, and the host in the spectator table.
TEST_F(LobbyPage, ConsoleSpecificSectionsNeedTheirProfileAndSlots) {
    room(true);
    np.on("lobby_max_slots", {4});
    np.on("lobby_kind_get", {1});
    np.on("memcard_share_set");
    np.on("memcard_share_get", {1});
    // All three flags are needed for the guest's card to count as brought: its launcher can bring
    // one, slot 1 holds one, and the owner has offered it.
    np.members[1].memcard_can_bring = np.members[1].memcard_has_slot1 = np.members[1].memcard_offered = 1;

    page();
    EXPECT_EQ(np.calls("memcard_share_set"), 0) << "the SNES profile has no memory cards to share";
    EXPECT_FALSE(shows("brings their memory card"));
    EXPECT_TRUE(shows("Console A")) << "the linked layout follows the room's kind";

    // Only the id differs from the SNES profile, so the sections that appear next depend on the id
    // alone. The model keeps a pointer to this copy, which has to live as long as frames are drawn
    // with it.
    LauncherSystemProfile other = *model->profile;
    other.id = "vod";
    model->profile = &other;
    page();
    page();
    // Compares the last call, since two frames may push more than once. The expected choice is
    // computed from the model, so the test does not fix which card is picked.
    EXPECT_EQ(np.args("memcard_share_set").back(),
              std::to_string(lobby_local_card_choice(model.get())) + ",-1");
    EXPECT_TRUE(shows("P2 (Guesto) brings their memory card"));
    EXPECT_TRUE(shows("Console B is empty"));
    EXPECT_TRUE(shows("Host has selected the replacement BIOS for this session."));

    np.on("memcard_share_get", {0});
    page();
    EXPECT_FALSE(shows("brings their memory card")) << "sharing turned off by the host";

    // Without this slot the linked layout goes. Moving the host takes both the flag and a seat
    // number from the spectator range.
    np.off("lobby_kind_get");
    spectators(2);
    np.members[0].spectator = 1;
    np.members[0].seat = 8;
    page();
    page();
    EXPECT_TRUE(shows("You are hosting from the spectator table"));
    EXPECT_FALSE(shows("Console A"));
}

}  // namespace
