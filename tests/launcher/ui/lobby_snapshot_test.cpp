// The lobby snapshot over a real launcher model and a scripted netplay table: guards against a
// room drawn from inconsistent or hostile rows (seat counts out of range, seats outside the
// tables, duplicate seats, nameless members), a start that the readiness rules let through or
// hold back wrongly, and name lists that run past their buffers.
#include "launcher/ui/lobby_snapshot.h"

#include <string>

#include "fake_netplay_table.h"
#include "launcher_screen_fixture.h"

namespace {

class LobbySnapshotTest : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        descriptor.netplay_enabled = 1;
        descriptor.netplay_callbacks = np.table();
        build();
        np.on("member_count");
        np.on("member_get");
    }
    LobbySnapshot take() {
        LobbySnapshot s;
        np_lobby_snapshot(model.get(), np.table(), &s);
        return s;
    }
    FakeNetplayTable np;
};

TEST_F(LobbySnapshotTest, MembersLandOnTheirSeatsAndNamelessOnesStayOpen) {
    np.on("lobby_max_slots", {4});
    np.members = {
        FakeNetplayTable::member(0, "Host", true, true, true),
        FakeNetplayTable::member(1, ""),       // occupies seat 1 without counting
        FakeNetplayTable::member(-1, "Lost"),  // no seat
        FakeNetplayTable::member(70, "Far"),   // past every table
        FakeNetplayTable::member(2, "First"),
        FakeNetplayTable::member(2, "Second", true),  // the later row for a seat wins
        FakeNetplayTable::member(6, "Beyond"),        // a seat the page does not show
        FakeNetplayTable::member(3, "Refused"),
    };
    np.refused_members = {7};
    const LobbySnapshot s = take();

    EXPECT_EQ(s.seat_count, 4);
    EXPECT_TRUE(s.cb_is_host == false);
    EXPECT_TRUE(s.seat_present[0]);
    EXPECT_FALSE(s.seat_present[1]);
    EXPECT_EQ(s.seats[1].seat, 1);  // the record is there, only not present
    EXPECT_STREQ(s.seats[2].name, "Second");
    EXPECT_FALSE(s.seat_present[3]);  // the refused index was skipped
    EXPECT_TRUE(s.seat_present[6]);
    EXPECT_EQ(s.seated_count, 2);  // Host and Second; seat 6 lies outside the four shown
    EXPECT_EQ(np.calls("member_get"), 8);
}

TEST_F(LobbySnapshotTest, SeatCountFollowsTheRoomThenTheRememberedCountThenTheRoomRule) {
    struct Case {
        const char* name;
        std::vector<int> max_slots;  // empty: the slot is null
        int remembered;
        int create_max_slots;  // the room rule's answer, 0: the slot is null (the game's player count)
        int seats;
        int stored;
    } const cases[] = {
        {"room answers 3", {3}, 0, 0, 3, 3},
        {"room answers 50", {50}, 0, 0, 8, 50},
        {"room answers 0, remembered 5", {0}, 5, 0, 5, 5},
        {"room answers 1, remembered 12", {1}, 12, 0, 8, 12},
        {"room answers 1, nothing remembered", {1}, 0, 6, 6, 0},
        {"room answers 0, room rule 1", {0}, 0, 1, 2, 0},
        {"remembered 1 is never below two", {0}, 1, 6, 2, 1},
        {"no slot, remembered 4", {}, 4, 0, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.max_slots.empty())
            np.off("lobby_max_slots");
        else
            np.on("lobby_max_slots", c.max_slots);
        if (c.create_max_slots)
            np.on("create_max_slots", {c.create_max_slots});
        else
            np.off("create_max_slots");
        model->np_room_max_players = c.remembered;
        EXPECT_EQ(take().seat_count, c.seats);
        EXPECT_EQ(model->np_room_max_players, c.stored);
    }
}

TEST_F(LobbySnapshotTest, SpectatorTableNeedsPermissionCapacityAndABaseAboveZero) {
    struct Case {
        const char* name;
        int allow, capacity, base;
        bool spectator_slot;
        int shown;
    } const cases[] = {
        {"not allowed", 0, 4, 4, true, 0}, {"capacity 9 cut to 4", 1, 9, 4, true, 4},
        {"capacity 2", 1, 2, 4, true, 2},  {"negative capacity", 1, -3, 4, true, 0},
        {"base 0", 1, 4, 0, true, 0},      {"no base slot", 1, 4, 0, false, 0},
    };
    np.on("lobby_max_slots", {4});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        np.on("lobby_allow_spectators", {c.allow});
        np.on("lobby_max_spectators", {c.capacity});
        if (c.spectator_slot)
            np.on("spectator_slot", {c.base});
        else
            np.off("spectator_slot");
        EXPECT_EQ(take().spectator_capacity, c.shown);
    }

    np.on("lobby_allow_spectators", {1});
    np.on("lobby_max_spectators", {2});
    np.on("spectator_slot", {4});
    VantrelLauncherCNetplayMember watcher = FakeNetplayTable::member(5, "Watcher");
    watcher.spectator = 1;
    VantrelLauncherCNetplayMember below = FakeNetplayTable::member(3, "Below");
    below.spectator = 1;  // under the base: not a spectator entry
    np.members = {watcher, below};
    const LobbySnapshot s = take();
    EXPECT_EQ(s.spectator_base, 4);
    EXPECT_TRUE(s.spectator_present[1]);
    EXPECT_STREQ(s.spectators[1].name, "Watcher");
    EXPECT_FALSE(s.spectator_present[0]);
    EXPECT_FALSE(s.seat_present[5]);
    EXPECT_EQ(s.seated_count, 1);  // "Below" lands on its seat number among the players
}

TEST_F(LobbySnapshotTest, ReadinessSortsGuestsIntoBlockingAndPendingFiles) {
    struct Case {
        const char* name;
        bool ready, local;
        int code, mods, files;
        bool blocks, pending;
    } const cases[] = {
        {"no plan, ready", true, false, 0, 0, 0, false, false},
        {"no plan, not ready", false, false, 0, 0, 3, true, false},
        {"ready with only files pending", true, false, 1, 0, 2, false, true},
        {"not ready with files pending", false, false, 1, 0, 2, true, true},
        {"plan, nothing lacking, not ready", false, false, 1, 0, 0, true, false},
        {"plan, nothing lacking, ready", true, false, 1, 0, -1, false, false},
        {"ready but lacking mods", true, false, 1, 2, 0, true, false},
        {"this player, ready, files pending", true, true, 1, 0, 2, false, false},
        {"this player, not ready", false, true, 1, 0, 0, true, false},
    };
    np.on("lobby_max_slots", {2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VantrelLauncherCNetplayMember guest = FakeNetplayTable::member(1, "Guest", c.ready, false, c.local);
        guest.mod_ready_code = c.code;
        guest.missing_mods = c.mods;
        guest.missing_files = c.files;
        std::snprintf(guest.readiness_text, sizeof guest.readiness_text, "%s", "pack/sky;pack/sea");
        np.members = {FakeNetplayTable::member(0, "Host", false, true), guest};
        const LobbySnapshot s = take();
        EXPECT_EQ(s.not_ready_count, c.blocks ? 1 : 0);  // the host never blocks, ready or not
        EXPECT_STREQ(s.not_ready_names, c.blocks ? "Guest" : "");
        EXPECT_EQ(s.files_pending_count, c.pending ? 1 : 0);
        // Without a mod provider the files are named by their feature ids.
        EXPECT_STREQ(s.files_pending_text, c.pending ? "Guest (sky, sea)" : "");
    }
}

TEST_F(LobbySnapshotTest, LongNameListsAreCutAtTheirBuffers) {
    np.on("lobby_max_slots", {8});
    np.members = {FakeNetplayTable::member(0, "Host", true, true, true)};
    std::string expected;
    for (int seat = 1; seat <= 7; ++seat) {
        const std::string name = std::string(40, static_cast<char>('a' + seat)) + std::to_string(seat);
        np.members.push_back(FakeNetplayTable::member(seat, name.c_str()));
        expected += (expected.empty() ? "" : ", ") + name;
    }
    const LobbySnapshot s = take();
    EXPECT_EQ(s.not_ready_count, 7);
    EXPECT_EQ(std::string(s.not_ready_names), expected.substr(0, 159));

    char text[8] = "abc";
    lobby_text_append(text, sizeof text, ", ", "\xC3\xA9\xC3\xA9");  // room for one é, not half of the second
    EXPECT_STREQ(text, "abc, \xC3\xA9");
}

TEST_F(LobbySnapshotTest, LinkedConsolesNeedFourSeatsAndTheRoomKind) {
    struct Case {
        const char* name;
        int seats;
        std::vector<int> kind_get, kind_available;  // empty: the slot is null
        bool linked;
    } const cases[] = {
        {"no slots", 4, {}, {}, false},
        {"kind 1", 4, {1}, {}, true},
        {"kind 1 in a room of three", 3, {1}, {1}, false},
        {"kind 0, kinds available", 4, {0}, {1}, true},
        {"kind 0, none available", 4, {0}, {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        np.on("lobby_max_slots", {c.seats});
        c.kind_get.empty() ? np.off("lobby_kind_get") : np.on("lobby_kind_get", c.kind_get);
        c.kind_available.empty() ? np.off("lobby_kind_available")
                                 : np.on("lobby_kind_available", c.kind_available);
        EXPECT_EQ(take().linked_consoles, c.linked);
    }
}

TEST_F(LobbySnapshotTest, HostFlagAndGameCopyComeFromTheTableAndTheModel) {
    np.on("is_host", {1});
    LobbySnapshot s = take();
    EXPECT_TRUE(s.cb_is_host);
    EXPECT_TRUE(s.cannot_launch);  // no game copy chosen

    np_lobby_snapshot(model.get(), nullptr, &s);  // no table: an empty room of two seats
    EXPECT_FALSE(s.cb_is_host);
    EXPECT_EQ(s.seat_count, 2);
    EXPECT_EQ(s.seated_count, 0);
}

}  // namespace
