// Guards the same-machine room file against fields that slip onto the wrong line (a line break
// in a name, an over-long line), versions read with the wrong defaults, files of another kind
// taken for rooms, joins that ignore the password or take a taken seat, a password readable by
// other users, and rewrites that leave a reader half a file.
#include "netplay/vnet_lan_lobby.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A fatal check in here only leaves put, not the test that called it. Binary mode replaces any
// earlier content and hands CR LF ends and NUL bytes to the reader exactly as given.
void put(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    std::fclose(f);
}

// Every part gets the ending, the last one included, and an empty part becomes an empty line,
// which in a room file is an empty field: {"a", ""} gives "a\n\n".
std::string lines(std::initializer_list<const char*> parts, const char* end = "\n") {
    std::string text;
    for (const char* p : parts) text += std::string(p) + end;
    return text;
}

// A room that passes publishing unchanged: its delay and prediction are inside the allowed ranges.
// The guest name, started, the host seat and the match key stay empty or zero, so a test sets only
// what it is about.
VNetLanRoom sample_room() {
    VNetLanRoom r{};
    std::strcpy(r.room_name, "Friday");
    std::strcpy(r.game_name, "Game");
    std::strcpy(r.game_version, "1.2");
    std::strcpy(r.host_endpoint, "192.168.1.5:7777");
    std::strcpy(r.host_name, "Ann");
    std::strcpy(r.password, "pw");
    r.input_delay = 4;
    r.rollback = 1;
    r.prediction = 8;
    // The largest 32-bit unsigned value, so a reader that went through a signed int would lose it;
    // the negative variant below checks the opposite case.
    r.session_number = 4294967295u;
    r.session_variant = -3;
    std::strcpy(r.mod_set, "mods=a,b");
    return r;
}

// Compares raw bytes, so leftovers behind a string's terminator count as a difference too. Records
// compared here should start out zeroed, or be copies of each other.
bool same_room(const VNetLanRoom& a, const VNetLanRoom& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class LanRoomFile : public ::testing::Test {
   protected:
    // Runs before each test, and only names the room file without creating it, so a test has to
    // publish or put one before it can read.
    void SetUp() override {
        m_dir = pellory_test_temp_dir("lanroom");
        m_path = m_dir + "/netplay_lan_lobby.txt";
    }

    std::string m_dir, m_path;
};

TEST_F(LanRoomFile, PublishWritesTheNormalisedRecordForItsOwnerOnly) {
    VNetLanRoom room = sample_room();
    // Traced: the line feed and the carriage return each become a space, the ESC byte and the
    // three bytes of RLO vanish, and the harmless rest "[2J" stays, which gives "Fri [2Jday ".
    std::strcpy(room.room_name, "Fri\n\x1b[2Jday\xe2\x80\xae\r");  // ESC and RLO are dropped
    room.started = 5;
    room.host_seat = 2;  // only 1 is the second seat
    room.prediction = 0;
    ASSERT_EQ(vnet_lan_lobby_publish(m_path.c_str(), &room), 0);
    // The empty part is the guest name, before the password. Then come started (5 is written as
    // 1), host seat (2 as 0), delay, rollback, prediction (0 as 4), session number, variant and
    // mod set. With a match key of zero no further line follows.
    EXPECT_EQ(pellory_test_read_file(m_path),
              lines({"VNET_LAN_LOBBY_3", "Fri [2Jday ", "Game", "1.2", "192.168.1.5:7777", "Ann", "", "pw",
                     "1", "0", "4", "1", "4", "4294967295", "-3", "mods=a,b"}));
    // The password stands in the file as plain text, so the permission bits must be exactly read
    // and write for the owner; the mask removes the file type bits.
    struct stat st {};
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the room file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator{}), 1);

    VNetLanRoom back{};
    ASSERT_EQ(vnet_lan_lobby_read(m_path.c_str(), "", "", &back), 0);
    // Publishing leaves the caller's record as it was, so `room` still has the raw name, started 5
    // and seat 2. Only a normalised copy can equal what was read back.
    VNetLanRoom expected = room;
    vnet_lan_room_normalise(&expected);
    EXPECT_TRUE(same_room(back, expected));
    EXPECT_STREQ(back.room_name, "Fri [2Jday ");
    EXPECT_EQ(back.prediction, 4);

    // A start's match key follows the mod set on a line of its own (older readers stop before
    // it); a line that is not 16 hex digits is no key.
    room = sample_room();
    room.match_key = 0x00C0FFEE12345678ull;
    ASSERT_EQ(vnet_lan_lobby_publish(m_path.c_str(), &room), 0);
    const std::string text = pellory_test_read_file(m_path);
    // The tail is 9 characters of mod set with its line break, 16 digits and one more line break,
    // 26 in all. The key's leading zeros must be written, or the line would be too short to count
    // as a key.
    EXPECT_EQ(text.substr(text.size() - 26), "mods=a,b\n00c0ffee12345678\n");
    ASSERT_EQ(vnet_lan_lobby_read(m_path.c_str(), "", "", &back), 0);
    EXPECT_EQ(back.match_key, room.match_key);
    // One digit short, one too many, a letter outside the hex range, and a sign in a line that
    // does have 16 characters, which a plain strtoull would accept.
    for (const char* line :
         {"00c0ffee1234567", "00c0ffee123456789", "00c0ffee1234567g", "-0c0ffee12345678"}) {
        // Cutting 17 characters removes the old key and its line break but keeps the mod set line.
        // `back` still holds the good key on the first round, so the zero below also shows that
        // reading clears it.
        put(m_path, text.substr(0, text.size() - 17) + line + "\n");
        ASSERT_EQ(vnet_lan_lobby_read(m_path.c_str(), "", "", &back), 0) << line;
        EXPECT_EQ(back.match_key, 0u) << line;
    }

    // Delay is held to 2 through 20: 1 becomes 2 and 30 becomes 20. Prediction above 16 becomes
    // 16, but one below 2 becomes 4 instead of the nearest bound. The last two rows show that the
    // bounds themselves pass unchanged.
    struct Case {
        int32_t delay, prediction, delay_after, prediction_after;
    } const cases[] = {{1, 1, 2, 4}, {30, 40, 20, 16}, {2, 2, 2, 2}, {20, 16, 20, 16}};
    for (const Case& c : cases) {
        room = sample_room();
        room.input_delay = c.delay;
        room.prediction = c.prediction;
        ASSERT_EQ(vnet_lan_lobby_publish(m_path.c_str(), &room), 0);
        // Null filters accept a room just as empty ones do.
        ASSERT_EQ(vnet_lan_lobby_read(m_path.c_str(), nullptr, nullptr, &back), 0);
        EXPECT_EQ(back.input_delay, c.delay_after) << c.delay;
        EXPECT_EQ(back.prediction, c.prediction_after) << c.prediction;
    }
}

TEST_F(LanRoomFile, PublishRefusesAnIncompleteRoomAndKeepsTheFile) {
    // Content that is no room at all, so any write by a refused publish would show.
    put(m_path, "previous");
    VNetLanRoom rooms[3] = {sample_room(), sample_room(), sample_room()};
    rooms[0].game_name[0] = '\0';
    rooms[1].game_version[0] = '\0';
    rooms[2].host_endpoint[0] = '\0';
    // Each of the three rooms lacks one field that a room cannot do without. The code -4 marks an
    // unusable room, while -1 below stands for a missing argument or a failed write.
    for (const VNetLanRoom& r : rooms) EXPECT_EQ(vnet_lan_lobby_publish(m_path.c_str(), &r), -4);
    EXPECT_EQ(pellory_test_read_file(m_path), "previous");
    const VNetLanRoom good = sample_room();
    EXPECT_EQ(vnet_lan_lobby_publish(nullptr, &good), -1);
    EXPECT_EQ(vnet_lan_lobby_publish(m_path.c_str(), nullptr), -1);

    // A folder where the file should be: the write fails and leaves no temporary behind.
    const std::string folder = m_dir + "/taken";
    // The folder has an entry of its own, so it can be neither replaced by a file nor removed as
    // an empty directory.
    fs::create_directories(folder + "/inside");
    EXPECT_EQ(vnet_lan_lobby_publish(folder.c_str(), &good), -1);
    // The two entries are the old room file and the folder "taken"; a third would be a temporary
    // file left by the failed write.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator{}), 2);
}

TEST_F(LanRoomFile, ReadingEachVersionAndDamagedFiles) {
    const std::string long_name(200, 'n');
    const std::string v3_head =
        lines({"VNET_LAN_LOBBY_3", "Room", "Game", "1.2", "10.0.0.2:7777", "Ann", "Bob", "pw"});
    // Rows that expect an error stop after `result`, since their other values are not looked at. A
    // null room_name stands for the long name cut to 95 characters.
    struct Case {
        const char* name;
        std::string text;
        int result;
        // Checked on success.
        int32_t started = 0, host_seat = 0, delay = 0, rollback = 0, prediction = 0;
        uint32_t session = 0;
        int32_t variant = 0;
        const char* mod_set = "";
        const char* room_name = "";
    } const cases[] = {
        {"version 1",
         lines({"VNET_LAN_LOBBY_1", "Room", "Game", "1.2", "10.0.0.2:7777", "Ann", "Bob", "pw", "1", "1"}), 0,
         1, 1, 2, 0, 4, 0, 0, "", "Room"},
        {"version 2",
         lines({"VNET_LAN_LOBBY_2", "Room", "Game", "1.2", "10.0.0.2:7777", "Ann", "", "", "0", "0", "9"}), 0,
         0, 0, 9, 0, 4, 0, 0, "", "Room"},
        {"version 2, delay not a number",
         lines({"VNET_LAN_LOBBY_2", "Room", "Game", "1.2", "10.0.0.2:7777", "Ann", "", "", "0", "0", "9x"}),
         0, 0, 0, 2, 0, 4, 0, 0, "", "Room"},
        {"version 3 ends after prediction", v3_head + lines({"0", "0", "30", "1", "0"}), 0, 0, 0, 20, 1, 2, 0,
         0, "", "Room"},
        {"version 3 whole", v3_head + lines({"1", "0", "5", "7", "12", "4294967295", "-3", "mods"}), 0, 1, 0,
         5, 1, 12, 4294967295u, -3, "mods", "Room"},
        {"version 3, session out of range",
         v3_head + lines({"0", "0", "5", "0", "99", "4294967296", "2147483648", "m"}), 0, 0, 0, 5, 0, 16, 0,
         0, "m", "Room"},
        {"CR LF ends",
         lines({"VNET_LAN_LOBBY_3", "Room", "Game", "1.2", "10.0.0.2:7777", "Ann", "Bob", "pw", "1", "1", "3",
                "0", "6", "2", "1", "mods"},
               "\r\n"),
         0, 1, 1, 3, 0, 6, 2, 1, "mods", "Room"},
        {"no final line break", v3_head + "1\n1\n3\n1\n6\n2\n1\nmods", 0, 1, 1, 3, 1, 6, 2, 1, "mods",
         "Room"},
        {"started written as true", v3_head + lines({"true", "1 ", "3", "0", "6"}), 0, 0, 0, 3, 0, 6, 0, 0,
         "", "Room"},
        {"200-character room name",
         "VNET_LAN_LOBBY_3\n" + long_name + "\n" +
             lines({"Game", "1.2", "10.0.0.2:7777", "Ann", "Bob", "pw", "1", "0", "3", "1", "6"}),
         0, 1, 0, 3, 1, 6, 0, 0, "", nullptr},
        {"numeric line past its width",
         v3_head + lines({"0", "0", "00000000000000000000000000000007", "0", "6"}), 0, 0, 0, 2, 0, 6, 0, 0,
         "", "Room"},
        {"header 4",
         lines({"VNET_LAN_LOBBY_4", "Room", "Game", "1.2", "10.0.0.2:7777", "Ann", "", "", "0", "0"}), -4},
        {"header with more", lines({"VNET_LAN_LOBBY_3x", "Room"}), -4},
        {"missing host endpoint",
         lines({"VNET_LAN_LOBBY_1", "Room", "Game", "1.2", "", "Ann", "", "", "0", "0"}), -4},
        // Regression: a host endpoint that names no address was read, listed and joined.
        {"host endpoint out of range",
         lines({"VNET_LAN_LOBBY_1", "Room", "Game", "1.2", "999.1.1.1:99999", "Ann", "", "", "0", "0"}), -4},
        {"host endpoint without a port",
         lines({"VNET_LAN_LOBBY_1", "Room", "Game", "1.2", "10.0.0.2", "Ann", "", "", "0", "0"}), -4},
        {"host endpoint with port 0",
         lines({"VNET_LAN_LOBBY_1", "Room", "Game", "1.2", "10.0.0.2:0", "Ann", "", "", "0", "0"}), -4},
        {"host endpoint not an address",
         lines({"VNET_LAN_LOBBY_1", "Room", "Game", "1.2", "ten.0.0.2:7777", "Ann", "", "", "0", "0"}), -4},
        {"version 1 without line 10",
         lines({"VNET_LAN_LOBBY_1", "Room", "Game", "1.2", "10.0.0.2:7777", "Ann", "", "", "0"}), -1},
        {"version 2 without its delay",
         lines({"VNET_LAN_LOBBY_2", "Room", "Game", "1.2", "10.0.0.2:7777", "Ann", "", "", "0", "0"}), -1},
        {"version 3 without its prediction", v3_head + lines({"0", "0", "3", "1"}), -1},
        {"empty file", "", -1},
        {"binary garbage", std::string("\x00\xff\x01PATCH\n\x80\x81", 10), -4},
    };
    // Older versions get defaults for what they lack: version 1 has delay 2, rollback 0 and
    // prediction 4, and version 2 brings only its own delay. A file that ends before the last line
    // its version requires gives -1, while a wrong header or host endpoint gives -4.
    for (const Case& c : cases) {
        put(m_path, c.text);
        VNetLanRoom out;
        // A pattern instead of zeros: on success it exposes a field the reader forgot to set, and
        // on failure it lets the comparison with `before` catch any partial write.
        std::memset(&out, 0x5A, sizeof out);
        const VNetLanRoom before = out;
        EXPECT_EQ(vnet_lan_lobby_read(m_path.c_str(), "", "", &out), c.result) << c.name;
        if (c.result != 0) {
            EXPECT_TRUE(same_room(out, before)) << c.name << ": a failed read changed the record";
            continue;
        }
        // Numbers must fill their line, so "true" and "1 " both count as 0 for started.
        EXPECT_EQ(out.started, c.started) << c.name;
        EXPECT_EQ(out.host_seat, c.host_seat) << c.name;
        // A delay that is no number ("9x") or is wider than its line allows falls back to 2,
        // whereas a readable 30 is limited to 20.
        EXPECT_EQ(out.input_delay, c.delay) << c.name;
        EXPECT_EQ(out.rollback, c.rollback) << c.name;
        // Unlike publishing, which turns 0 into 4, reading a written 0 gives the lower bound 2; 99
        // gives 16.
        EXPECT_EQ(out.prediction, c.prediction) << c.name;
        // One past the 32-bit range, 4294967296, gives 0 and is not wrapped or cut to the maximum.
        // The variant does the same with 2147483648.
        EXPECT_EQ(out.session_number, c.session) << c.name;
        EXPECT_EQ(out.session_variant, c.variant) << c.name;
        EXPECT_STREQ(out.mod_set, c.mod_set) << c.name;
        // The 200-character name keeps its first 95 characters.
        EXPECT_STREQ(out.room_name, c.room_name ? c.room_name : long_name.substr(0, 95).c_str()) << c.name;
        // With the long name, this fails if the remainder of the over-long line is taken for the
        // next field, which would shift every later one.
        EXPECT_STREQ(out.game_name, "Game") << c.name;
        EXPECT_STREQ(out.host_endpoint, "10.0.0.2:7777") << c.name;
    }

    VNetLanRoom out{};
    // The path must be free before a directory can take its place. A missing file and a directory
    // both read as -1, the same code as a missing argument.
    fs::remove(m_path);
    EXPECT_EQ(vnet_lan_lobby_read(m_path.c_str(), "", "", &out), -1);
    fs::create_directories(m_path);
    EXPECT_EQ(vnet_lan_lobby_read(m_path.c_str(), "", "", &out), -1);
    EXPECT_EQ(vnet_lan_lobby_read(nullptr, "", "", &out), -1);
    EXPECT_EQ(vnet_lan_lobby_read(m_path.c_str(), "", "", nullptr), -1);
}

// A FIFO in place of the room file made every reader wait for a writer, and a link to /dev/zero
// fed one endless line: neither is a room, and reading refuses both at once.
TEST_F(LanRoomFile, FifosAndDevicesAreNoRoomAndNeverHangTheReader) {
    const std::string pipe = m_dir + "/pipe.txt", zero = m_dir + "/zero.txt";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    for (const std::string& path : {pipe, zero}) {
        SCOPED_TRACE(path);
        // The read runs in a child process, so a reader that blocks cannot stop the whole test
        // run. The child reports 0 for the expected -1 and 1 for any other result.
        EXPECT_EQ(pellory_test_in_child([&] {
                      VNetLanRoom out{};
                      return vnet_lan_lobby_read(path.c_str(), "", "", &out) == -1 ? 0 : 1;
                  }),
                  0)
            << "-1: the reader hung";
    }
}

TEST_F(LanRoomFile, GameAndVersionFilters) {
    const VNetLanRoom room = sample_room();
    ASSERT_EQ(vnet_lan_lobby_publish(m_path.c_str(), &room), 0);
    // An empty or null filter matches any room; otherwise the whole text must be equal. A
    // different case, a prefix such as "Gam" and a trailing space as in "1.2 " are all refused
    // with -4.
    struct Case {
        const char* game;
        const char* version;
        int result;
    } const cases[] = {{"", "", 0},     {nullptr, nullptr, 0}, {"Game", "", 0},  {"game", "", -4},
                       {"Gam", "", -4}, {"", "1.2", 0},        {"", "1.2 ", -4}, {"Game", "1.3", -4}};
    for (const Case& c : cases) {
        VNetLanRoom out{};
        EXPECT_EQ(vnet_lan_lobby_read(m_path.c_str(), c.game, c.version, &out), c.result)
            << (c.game ? c.game : "(null)") << " / " << (c.version ? c.version : "(null)");
    }
}

TEST_F(LanRoomFile, Joining) {
    const std::string long_player(100, 'p');
    // A null guest_after stands for the long player name cut to 63 characters. The row with both
    // faults expects -3 and not -2, so the password is checked before the seat.
    struct Case {
        const char* name;
        const char* guest_before;
        const char* game;
        const char* password;
        const char* player;
        int result;
        const char* guest_after;
    } const cases[] = {
        {"free seat", "", "Game", "pw", "Bob", 0, "Bob"},
        {"empty player name", "", "Game", "pw", "", 0, "Player"},
        {"no player name", "", "Game", "pw", nullptr, 0, "Player"},
        {"long player name", "", "Game", "pw", long_player.c_str(), 0, nullptr},
        {"seat taken", "Cid", "Game", "pw", "Bob", -2, "Cid"},
        {"wrong password, seat taken", "Cid", "Game", "nope", "Bob", -3, "Cid"},
        {"wrong password", "", "Game", "PW", "Bob", -3, ""},
        {"missing password", "", "Game", nullptr, "Bob", -3, ""},
        {"other game", "", "Other", "pw", "Bob", -4, ""},
    };
    for (const Case& c : cases) {
        VNetLanRoom room = sample_room();
        // Published as started, so a successful join has to be what resets it to 0.
        room.started = 1;
        std::strcpy(room.guest_name, c.guest_before);
        ASSERT_EQ(vnet_lan_lobby_publish(m_path.c_str(), &room), 0);
        // Kept as raw bytes, because a refused join must not even rewrite the file with equal
        // fields in another form.
        const std::string before = pellory_test_read_file(m_path);
        VNetLanRoom out{};
        EXPECT_EQ(vnet_lan_lobby_join(m_path.c_str(), c.game, "1.2", c.password, c.player, &out), c.result)
            << c.name;
        VNetLanRoom now{};
        ASSERT_EQ(vnet_lan_lobby_read(m_path.c_str(), "", "", &now), 0) << c.name;
        const std::string guest = c.guest_after ? c.guest_after : long_player.substr(0, 63);
        EXPECT_EQ(std::string(now.guest_name), guest) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(now.started, 0) << c.name;
            // The record handed to the joiner must be the one stored, with the seat already filled
            // and the start cleared.
            EXPECT_TRUE(same_room(out, now)) << c.name;
        } else {
            EXPECT_EQ(pellory_test_read_file(m_path), before)
                << c.name << ": a refused join changed the file";
        }
    }

    // A room without a password takes a missing one.
    VNetLanRoom open = sample_room();
    open.password[0] = '\0';
    ASSERT_EQ(vnet_lan_lobby_publish(m_path.c_str(), &open), 0);
    // The null password counts as an empty one here, and the null record shows that a joiner need
    // not ask for the room back.
    EXPECT_EQ(vnet_lan_lobby_join(m_path.c_str(), "Game", "1.2", nullptr, "Bob", nullptr), 0);
}

TEST_F(LanRoomFile, LeaveKickStartAndSeat) {
    VNetLanRoom room = sample_room();
    std::strcpy(room.guest_name, "Bob");
    room.started = 1;
    // Uses EXPECT because a fatal check cannot stand in a lambda that returns a value; after a
    // failed read the caller gets the zeroed record.
    auto reread = [&] {
        VNetLanRoom r{};
        EXPECT_EQ(vnet_lan_lobby_read(m_path.c_str(), "", "", &r), 0);
        return r;
    };

    ASSERT_EQ(vnet_lan_lobby_publish(m_path.c_str(), &room), 0);
    // Without the remove flag only the guest and the start are cleared; the room and its password
    // remain for the next player.
    EXPECT_EQ(vnet_lan_lobby_leave(m_path.c_str(), 0), 0);
    VNetLanRoom r = reread();
    EXPECT_STREQ(r.guest_name, "");
    EXPECT_EQ(r.started, 0);
    EXPECT_STREQ(r.password, "pw");

    // Leaving has emptied the seat, so the room is published again to give the kick somebody to
    // remove.
    ASSERT_EQ(vnet_lan_lobby_publish(m_path.c_str(), &room), 0);
    EXPECT_EQ(vnet_lan_lobby_kick(m_path.c_str()), 0);
    EXPECT_STREQ(reread().guest_name, "");

    // Any non-zero value is stored as 1.
    EXPECT_EQ(vnet_lan_lobby_set_started(m_path.c_str(), 7), 0);
    EXPECT_EQ(reread().started, 1);
    EXPECT_EQ(vnet_lan_lobby_set_started(m_path.c_str(), 0), 0);
    EXPECT_EQ(reread().started, 0);

    // Started is set again on each round because changing the seat must clear it. Only slot 1
    // gives seat 1; 2, 0 and -1 all fall back to 0.
    for (int slot : {1, 2, 0, -1}) {
        EXPECT_EQ(vnet_lan_lobby_set_started(m_path.c_str(), 1), 0);
        EXPECT_EQ(vnet_lan_lobby_set_host_slot(m_path.c_str(), slot), 0);
        r = reread();
        EXPECT_EQ(r.host_seat, slot == 1 ? 1 : 0) << slot;
        EXPECT_EQ(r.started, 0) << slot;
    }

    // With the remove flag the file itself goes, and from then on each call that changes the room
    // finds nothing to change and returns -1.
    EXPECT_EQ(vnet_lan_lobby_leave(m_path.c_str(), 1), 0);
    EXPECT_FALSE(fs::exists(m_path));
    EXPECT_EQ(vnet_lan_lobby_leave(m_path.c_str(), 1), -1);
    EXPECT_EQ(vnet_lan_lobby_leave(m_path.c_str(), 0), -1);
    EXPECT_EQ(vnet_lan_lobby_kick(m_path.c_str()), -1);
    EXPECT_EQ(vnet_lan_lobby_set_started(m_path.c_str(), 1), -1);
    EXPECT_EQ(vnet_lan_lobby_set_host_slot(m_path.c_str(), 1), -1);
    EXPECT_EQ(vnet_lan_lobby_leave("", 0), -1);
    EXPECT_EQ(vnet_lan_lobby_leave(nullptr, 1), -1);

    // A file of another kind is not rewritten.
    put(m_path, "not a room\n");
    // The header check comes before any write, so foreign content gives -4 and stays byte for
    // byte.
    EXPECT_EQ(vnet_lan_lobby_set_started(m_path.c_str(), 1), -4);
    EXPECT_EQ(pellory_test_read_file(m_path), "not a room\n");
}

}  // namespace
