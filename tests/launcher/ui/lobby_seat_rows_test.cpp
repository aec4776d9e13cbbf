// Guards the lobby's seat rows against moves that go to the wrong seat, the wrong slot or nowhere:
// the drop table for host and guest across both tables, payloads of other types and sizes and
// seats no table holds, the status words and their hover texts, the kick cell's reasons and the
// latency cell; then the refusals as the player reads them in the status line.
#include "launcher/ui/lobby_seat_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_netplay_table.h"

namespace {

// A room of four player seats and two spectator places (base 8): P1 the host, P2 a guest, P3 and
// P4 open; S1 a watching guest, S2 open. `local_seat` marks who this player is.
struct Room {
    // The seats and their presence flags are parallel arrays: an open seat still has an entry with
    // its number, and only the flag says that nobody sits there.
    VantrelLauncherCNetplayMember seats[4]{};
    bool seat_present[4]{};
    VantrelLauncherCNetplayMember spectators[2]{};
    bool spectator_present[2]{};
    // The views point into the arrays of this same object. A copied Room would carry views of the
    // original, so each test builds its own and passes the views while it is alive.
    LobbySeatView views[2];

    explicit Room(int local_seat) {
        add(&seats[0], &seat_present[0], 0, "Hosta", true);
        add(&seats[1], &seat_present[1], 1, "Guesto", false);
        // Open places get their numbers without add(), which leaves their presence flags false and
        // their names empty.
        seats[2].seat = 2;
        seats[3].seat = 3;
        add(&spectators[0], &spectator_present[0], 8, "Watcher", false);
        spectators[0].spectator = 1;
        spectators[1].seat = 9;
        // Works by seat number, so a `local_seat` of 0, 1 or 8 marks the host, the guest or the
        // watcher. A number held by nobody, such as 2, would mark an open seat as local.
        for (VantrelLauncherCNetplayMember& m : seats) m.is_local = m.seat == local_seat;
        for (VantrelLauncherCNetplayMember& m : spectators) m.is_local = m.seat == local_seat;
        // After the arrays come the number of rows, the seat of the first row, whether it is the
        // spectator table, and the label prefix. Row 1 of the second view is thus seat 8 + 1 = 9
        // and is labelled S2.
        views[0] = {seats, seat_present, 4, 0, false, "P"};
        views[1] = {spectators, spectator_present, 2, 8, true, "S"};
    }
    // Sets what an occupied seat needs and raises its presence flag. The local and spectator marks
    // are left to the constructor, which sets them after all seats are filled.
    static void add(VantrelLauncherCNetplayMember* m, bool* present, int seat, const char* name, bool host) {
        m->seat = seat;
        std::snprintf(m->name, sizeof m->name, "%s", name);
        m->is_host = host;
        m->ready = 1;
        m->latency_ms = 40;
        *present = true;
    }
};

// Stands for a table that offers the four seat callbacks. `host_spectate` is a parameter because
// it is not a callback but says whether the room can run with its host watching, which changes the
// outcome of several drops.
LobbySeatSlots all_slots(bool host_spectate = false) {
    LobbySeatSlots s;
    s.move_member = s.seat_move_self = s.seat_swap_request = s.kick_member = true;
    s.host_spectate = host_spectate;
    return s;
}

TEST(LobbySeatRows, DropTable) {
    using K = LobbyDropKind;
    // Each of these variants takes away one callback, so a case that uses it shows what the drop
    // falls back to: nothing, a swap request, or a refusal with a message.
    LobbySeatSlots no_move = all_slots();
    no_move.move_member = false;
    LobbySeatSlots no_self = all_slots();
    no_self.seat_move_self = false;
    LobbySeatSlots no_swap = all_slots();
    no_swap.seat_swap_request = false;
    // With the host allowed to watch but no move_member, dropping the host on the occupied S1
    // becomes a request to swap with seat 8.
    LobbySeatSlots spectate_no_move = all_slots(true);
    spectate_no_move.move_member = false;

    struct Case {
        const char* name;
        int local_seat;  // 0 the host, 1 a seated guest, 8 a watching guest
        // A seat number, as in the payload, while the target is a table and a row. Dragging 8 to
        // table 0, row 3 means S1 to P4 and must give from 8, to 3.
        int dragged;
        int table;  // 0 players, 1 spectators
        int index;
        LobbySeatSlots slots;
        // An occupied target leads to a swap and an open one to a move. A guest without the needed
        // callback gets nothing on a player's row, but a "taken" answer on a spectator's. Where a
        // swap would put the host among the spectators, the host rule comes first unless the room
        // supports it.
        K kind;
        // Seat numbers in the action. They are -1 where nothing should happen, and are not
        // compared in that case.
        int from, to;
    } const cases[] = {
        // The host arranging others.
        {"host moves a guest to an open seat", 0, 1, 0, 2, all_slots(), K::kMoveMember, 1, 2},
        {"host drops a guest on its own row", 0, 1, 0, 1, all_slots(), K::kNothing, -1, -1},
        {"host seats a spectator", 0, 8, 0, 3, all_slots(), K::kMoveMember, 8, 3},
        {"host sends a guest to watch", 0, 1, 1, 1, all_slots(), K::kMoveMember, 1, 9},
        {"host without the move slot", 0, 1, 0, 2, no_move, K::kNothing, -1, -1},
        // The host moving itself.
        {"host into the spectator table", 0, 0, 1, 1, all_slots(), K::kHostSpectator, 0, 9},
        {"host into the spectator table when supported", 0, 0, 1, 1, all_slots(true), K::kMoveMember, 0, 9},
        {"host spectating without the move slot swaps", 0, 0, 1, 0, spectate_no_move, K::kSwapRequest, 0, 8},
        {"host to an open seat", 0, 0, 0, 2, all_slots(), K::kMoveSelf, 0, 2},
        {"host onto a guest asks to swap", 0, 0, 0, 1, all_slots(), K::kSwapRequest, 0, 1},
        {"host onto a guest without the swap slot", 0, 0, 0, 1, no_swap, K::kNothing, -1, -1},
        {"host on its own row", 0, 0, 0, 0, all_slots(), K::kNothing, -1, -1},
        // A seated guest.
        {"guest drags the host", 1, 0, 0, 2, all_slots(), K::kNothing, -1, -1},
        {"guest to an open seat", 1, 1, 0, 2, all_slots(), K::kMoveSelf, 1, 2},
        {"guest onto the host asks to swap", 1, 1, 0, 0, all_slots(), K::kSwapRequest, 1, 0},
        {"guest to an open seat without the self-move slot", 1, 1, 0, 3, no_self, K::kSeatRefused, 1, 3},
        {"guest onto a player without the swap slot", 1, 1, 0, 0, no_swap, K::kNothing, -1, -1},
        {"guest to an open spectator place", 1, 1, 1, 1, all_slots(), K::kMoveSelf, 1, 9},
        {"guest onto a spectator without the swap slot", 1, 1, 1, 0, no_swap, K::kSeatTaken, 1, 8},
        // A watching guest.
        {"spectator onto the host", 8, 8, 0, 0, all_slots(), K::kHostSpectator, 8, 0},
        {"spectator onto the host when supported", 8, 8, 0, 0, all_slots(true), K::kSwapRequest, 8, 0},
        {"spectator onto a guest", 8, 8, 0, 1, all_slots(), K::kSwapRequest, 8, 1},
        {"spectator to an open seat", 8, 8, 0, 2, all_slots(), K::kMoveSelf, 8, 2},
        // Seats that no table holds.
        {"seat 70", 0, 70, 0, 2, all_slots(), K::kNothing, -1, -1},
        {"seat -1", 0, -1, 0, 2, all_slots(), K::kNothing, -1, -1},
        {"seat between the tables", 0, 5, 0, 2, all_slots(), K::kNothing, -1, -1},
        {"seat past the spectators", 0, 10, 0, 2, all_slots(), K::kNothing, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Room room(c.local_seat);
        // The host sits in seat 0 in every Room, so the seat alone decides the role.
        const bool host = c.local_seat == 0;
        // Both views go in besides the target, because the dragged seat may come from the other
        // table. Seats 70, -1, 5 and 10 are found in neither and must give no action, even for the
        // host.
        const LobbyDropAction a =
            lobby_drop_action(c.dragged, room.views[c.table], c.index, room.views, 2, host, c.slots);
        EXPECT_EQ(a.kind, c.kind);
        // An action of kind kNothing has no seats worth comparing.
        if (c.kind == K::kNothing) continue;
        EXPECT_EQ(a.from, c.from);
        EXPECT_EQ(a.to, c.to);
    }
}

TEST(LobbySeatRows, OnlyOurPayloadOfOneIntIsAccepted) {
    // The same value in three widths. Each wrong-size case carries a matching size and valid data,
    // so nothing but the size can cause the refusal.
    const int seat = 3;
    const long long wide = 3;
    const short narrow = 3;
    struct Case {
        const char* name;
        const char* type;
        const void* data;
        int size;
        bool accepted;
    } const cases[] = {
        {"ours", kLobbySeatPayloadType, &seat, 4, true},
        {"another type", "NETPLAY_MEMBER_SLOTS", &seat, 4, false},
        {"no type", nullptr, &seat, 4, false},
        {"eight bytes", kLobbySeatPayloadType, &wide, 8, false},
        {"two bytes", kLobbySeatPayloadType, &narrow, 2, false},
        {"no data", kLobbySeatPayloadType, nullptr, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A start value that no case carries. It must survive a refused payload, which shows that
        // the output is written only on success.
        int out = -7;
        EXPECT_EQ(lobby_payload_seat(c.type, c.data, c.size, &out), c.accepted);
        EXPECT_EQ(out, c.accepted ? 3 : -7);
    }
}

TEST(LobbySeatRows, WhoCanDragARow) {
    // The local player is the guest in P2, while whether it counts as the host is passed to each
    // call separately. The same room can therefore serve both roles.
    Room room(1);
    const VantrelLauncherCNetplayMember& host = room.seats[0];
    const VantrelLauncherCNetplayMember& self = room.seats[1];
    // One callback at a time shows which one each right depends on: move_member for the host
    // dragging others, seat_move_self for players dragging themselves. Neither stands in for the
    // other.
    LobbySeatSlots only_move{};
    only_move.move_member = true;
    LobbySeatSlots only_self{};
    only_self.seat_move_self = true;
    EXPECT_FALSE(lobby_row_draggable(host, true, false, all_slots())) << "a guest cannot drag another member";
    EXPECT_TRUE(lobby_row_draggable(host, true, true, only_move))
        << "the host drags others with the move slot";
    EXPECT_FALSE(lobby_row_draggable(host, true, true, only_self));
    EXPECT_TRUE(lobby_row_draggable(self, true, false, only_self));
    EXPECT_FALSE(lobby_row_draggable(self, true, false, only_move))
        << "a guest does not move itself by move_member";
    EXPECT_FALSE(lobby_row_draggable(self, false, false, all_slots())) << "an empty row never drags";
}

TEST(LobbySeatRows, StatusWordsAndTooltips) {
    struct Case {
        const char* name;
        bool present, spectator_table, host, ready;
        // `code` says whether a mod plan applies; with 0 the two counts are ignored, so 4 and 4
        // still give "Connected". With a plan, missing mods are named before missing files, and
        // both come before the ready flag.
        int code, mods, files;
        // Being the host or watching wins over what is missing: the host case has three missing
        // mods and still reads "Host".
        const char* word;
        LobbyTone tone;
        // Null skips the tooltip check, while an empty string demands that there be no tooltip.
        const char* tooltip;
    } const cases[] = {
        {"empty", false, false, false, false, 0, 0, 0, "Waiting", LobbyTone::kMuted, nullptr},
        {"host", true, false, true, false, 1, 3, 0, "Host", LobbyTone::kSuccess, ""},
        {"watching", true, true, false, true, 1, 2, 0, "Watching", LobbyTone::kMuted,
         "Runs the match in sync. Its controllers do not reach the game."},
        {"needs mods", true, false, false, true, 1, 2, 1, "Needs mods", LobbyTone::kWarning, ""},
        {"needs files even when ready", true, false, false, true, 1, 0, 2, "Needs files", LobbyTone::kWarning,
         "Has to select: Voice pack, Music"},
        {"ready", true, false, false, true, 1, 0, 0, "Connected", LobbyTone::kSuccess, ""},
        {"mods without a plan do not count", true, false, false, true, 0, 4, 4, "Connected",
         LobbyTone::kSuccess, ""},
        {"not ready", true, false, false, false, 0, 0, 0, "Not ready", LobbyTone::kWarning,
         "Has not selected their copy of the game yet."},
        {"not ready, nothing pending under a plan", true, false, false, false, 1, 0, 0, "Not ready",
         LobbyTone::kWarning, "Has not selected their copy of the game yet."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VantrelLauncherCNetplayMember m{};
        m.is_host = c.host;
        m.ready = c.ready;
        m.mod_ready_code = c.code;
        m.missing_mods = c.mods;
        m.missing_files = c.files;
        const LobbyStatusWord w = lobby_member_status(m, c.present, c.spectator_table);
        EXPECT_STREQ(w.word, c.word);
        EXPECT_EQ(w.tone, c.tone);
        if (c.tooltip) {
            // The list of files is passed in every case but may appear only under "Needs files".
            // The empty tooltips expected for "Needs mods" and "Connected" prove that it does not
            // leak into the others.
            EXPECT_EQ(lobby_member_status_tooltip(m, c.spectator_table, "Voice pack, Music"), c.tooltip);
        }
    }
}

TEST(LobbySeatRows, BiosTooltipNamesNoParticularDump) {
    VantrelLauncherCNetplayMember m{};
    m.is_host = 1;
    // Without this flag the host's tooltip is empty, as the status cases show. With it the tooltip
    // tells the kind of BIOS apart by the two flags that follow.
    m.bios_known = 1;
    m.bios_open = 1;
    EXPECT_EQ(lobby_member_status_tooltip(m, false, ""), "BIOS: replacement BIOS (no original BIOS dump)");
    m.bios_open = 0;
    m.bios_has_dump = 1;
    EXPECT_EQ(lobby_member_status_tooltip(m, false, ""), "BIOS: original BIOS dump");
}

TEST(LobbySeatRows, KickCellAndLatency) {
    Room room(0);
    const VantrelLauncherCNetplayMember& host = room.seats[0];
    const VantrelLauncherCNetplayMember& guest = room.seats[1];
    const VantrelLauncherCNetplayMember& open = room.seats[2];
    struct Case {
        const char* name;
        // Points into `room`, which therefore has to outlive the table of cases.
        const VantrelLauncherCNetplayMember* m;
        // An empty row takes its wording from the table it is in, "Open slot" among the players
        // and "Open seat" among the spectators. The cell is enabled only in the case where the
        // host looks at a seated guest and the callback is there.
        bool present, spectator_table, local_host, kick;
        bool enabled;
        const char* tooltip;
    } const cases[] = {
        {"host kicks a guest", &guest, true, false, true, true, true, "Kick player"},
        {"guest", &guest, true, false, false, true, false, "Only the host can kick"},
        {"open slot", &open, false, false, true, true, false, "Open slot"},
        {"open seat", &open, false, true, true, true, false, "Open seat"},
        {"the host's row", &host, true, false, true, true, false, "Cannot kick the host"},
        {"no kick slot", &guest, true, false, true, false, false, "Kick unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LobbyKickCell k = lobby_kick_cell(*c.m, c.present, c.spectator_table, c.local_host, c.kick);
        EXPECT_EQ(k.enabled, c.enabled);
        EXPECT_STREQ(k.tooltip, c.tooltip);
    }

    // A copy, so that the edits below leave the room's guest as it was; the last check reads that
    // guest again with its 40 ms.
    VantrelLauncherCNetplayMember m = guest;
    EXPECT_EQ(lobby_latency_text(m, true), "40 ms");
    m.latency_ms = 99999;
    EXPECT_EQ(lobby_latency_text(m, true), "99999 ms");
    // A negative latency means there is no measurement, and a placeholder takes the place of the
    // number. Zero is not covered by these cases.
    m.latency_ms = -1;
    EXPECT_EQ(lobby_latency_text(m, true), "\xE2\x80\x94");
    // This member has a latency of 40, so the placeholder can come only from the row being the
    // player's own. In the next check, likewise, it comes only from the row being empty.
    m = host;
    m.is_local = 1;
    EXPECT_EQ(lobby_latency_text(m, true), "\xE2\x80\x94") << "the local player's own row";
    EXPECT_EQ(lobby_latency_text(guest, false), "\xE2\x80\x94") << "an empty row";
}

// The refusals as the player reads them, through a scripted table.
TEST(LobbySeatRows, RefusalsReachTheStatusLine) {
    using K = LobbyDropKind;
    struct Case {
        const char* name;
        // The action is written out by hand, so this test covers what is done with a decision and
        // DropTable covers how it is reached.
        LobbyDropAction action;
        // Target table and row, which must agree with the action's `to`: table 1, row 1 is seat 9.
        // The messages name places by prefix and row plus one, so seat 3 reads P4 and seat 9 reads
        // S2.
        int table, index;
        const char* slot;  // the slot that refuses with -1, or null
        const char* call;  // the call it gets
        const char* status;
    } const cases[] = {
        {"move refused", {K::kMoveMember, 8, 2}, 0, 2, "move_member", "8,2", "Could not move Watcher to P3."},
        {"move accepted", {K::kMoveMember, 8, 2}, 0, 2, nullptr, "8,2", ""},
        {"swap refused",
         {K::kSwapRequest, 0, 1},
         0,
         1,
         "seat_swap_request",
         "1",
         "Could not ask Guesto to swap seats."},
        {"self move refused",
         {K::kMoveSelf, 1, 3},
         0,
         3,
         "seat_move_self",
         "3",
         "Could not move to P4 (seat refused by the host)."},
        {"self move accepted", {K::kMoveSelf, 1, 3}, 0, 3, nullptr, "3", ""},
        {"no self-move slot",
         {K::kSeatRefused, 1, 9},
         1,
         1,
         nullptr,
         nullptr,
         "Could not move to S2 (seat refused by the host)."},
        {"taken", {K::kSeatTaken, 1, 8}, 1, 0, nullptr, nullptr, "S1 is taken."},
        {"host spectating",
         {K::kHostSpectator, 0, 9},
         1,
         1,
         nullptr,
         nullptr,
         "This room cannot run the match with the host in the spectator table."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Room room(0);
        FakeNetplayTable np;
        // All three callbacks accept at first, and then the one named by the case is scripted to
        // refuse. The order matters, since a later on() replaces the earlier result.
        np.on("move_member", {0});
        np.on("seat_move_self", {0});
        np.on("seat_swap_request", {0});
        if (c.slot) np.on(c.slot, {-1});
        // The status starts empty, so the accepted cases, which expect an empty text, show that
        // success writes no message.
        LauncherModel model{};
        lobby_drop_apply(&model, np.table(), c.action, room.views[c.table], c.index, room.views, 2);
        EXPECT_STREQ(model.np_status, c.status);
        if (c.call) {
            // One drop must make one call and no second attempt through another callback after a
            // refusal.
            ASSERT_EQ(np.log().size(), 1u);
            // Log entries hold the callback's name, a colon and its arguments, so
            // "move_member:8,2" is cut to "8,2". Without a colon, find() gives npos, and adding
            // one wraps to 0, which keeps the whole entry.
            EXPECT_EQ(np.log()[0].substr(np.log()[0].find(':') + 1), c.call);
        } else {
            // Refused, taken and host-spectating actions are settled on this side: the player gets
            // a message and the table is not called.
            EXPECT_TRUE(np.log().empty());
        }
    }
}

TEST(LobbySeatRows, HostileNamesAreQuotedAsTheyStand) {
    // The names hold format specifiers, ImGui's ID marker and multi-byte characters. Used as a
    // format string, the first would change or corrupt the status text.
    for (const char* name : {"%s%n%d", "##x", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80 ok"}) {
        SCOPED_TRACE(name);
        Room room(0);
        std::snprintf(room.seats[1].name, sizeof room.seats[1].name, "%s", name);
        FakeNetplayTable np;
        // The refusal is what brings the name into the status line, as an accepted request leaves
        // it empty.
        np.on("seat_swap_request", {-1});
        LauncherModel model{};
        lobby_drop_apply(&model, np.table(), {LobbyDropKind::kSwapRequest, 0, 1}, room.views[0], 1,
                         room.views, 2);
        // Compares the full sentence, so a name that was cut, escaped or expanded would fail.
        EXPECT_EQ(std::string(model.np_status), std::string("Could not ask ") + name + " to swap seats.");
    }
}

}  // namespace

namespace {

// The memory-card control of P2 for the console profiles that share cards.
TEST(LobbySeatRows, MemoryCardStatesAndTooltips) {
    struct Case {
        const char* name;
        // The first four describe the card's owner and its launcher; `sharing` is the room's
        // setting, and `host` says whether the viewer is the host.
        bool local, can, has, offered, sharing, host;
        // `card_in` needs a card that is offered while sharing is on. Owners with a card can click
        // to change their own offer, and the host can click when sharing is off, but the host
        // cannot offer a guest's card for them.
        bool card_in, clickable;
        // Only the beginning is fixed, so the rest of a tooltip may change without touching these
        // cases.
        const char* tooltip_start;
    } const cases[] = {
        {"in, seen by its owner", true, true, true, true, true, false, true, true,
         "P2's memory card is in: Ann"},
        {"in, seen by another guest", false, true, true, true, true, false, true, false,
         "P2's memory card is in"},
        {"offer it yourself", true, true, true, false, true, false, false, true, "Bring your memory card"},
        {"not offered, seen by the host", false, true, true, false, true, true, false, false,
         "Ann has a memory card but has not offered it. Only Ann can turn"},
        {"no card, yours", true, true, false, false, true, false, false, false,
         "No memory card enabled in your slot 1."},
        {"no card, another's", false, true, false, false, true, true, false, false,
         "Ann has no slot-1 memory card to bring."},
        {"sharing off, host", false, true, true, true, false, true, false, true,
         "Guest memory cards are turned off by the host"},
        {"older launcher", false, false, false, false, true, true, false, false,
         "Ann's launcher cannot bring a memory card (older build)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VantrelLauncherCNetplayMember m{};
        std::snprintf(m.name, sizeof m.name, "%s", "Ann");
        m.is_local = c.local;
        // False here stands for a launcher that cannot bring a card at all, which has its own
        // message, apart from a launcher that can but has no card in slot 1.
        m.memcard_can_bring = c.can;
        m.memcard_has_slot1 = c.has;
        m.memcard_offered = c.offered;
        const LobbyMemcardState s = lobby_memcard_state(m, c.sharing, c.host);
        EXPECT_EQ(s.card_in, c.card_in);
        EXPECT_EQ(s.clickable, c.clickable);
        // rfind with a start of 0 can match only at the beginning, so a result of 0 means the
        // tooltip starts with the expected text. Any other tooltip gives npos.
        EXPECT_EQ(lobby_memcard_tooltip(m, c.sharing, c.host).rfind(c.tooltip_start, 0), 0u)
            << lobby_memcard_tooltip(m, c.sharing, c.host);
    }
}

}  // namespace
