// Guards LAN rooms between real processes: two instances on one machine sharing the room file
// (a join, start, leave or kick one of them makes must be what the other reads, and a reader must
// never meet half a file while the other rewrites it), a Direct IP room between two processes,
// strangers on other ports that forge a join answer, a kick or a password guess, and port probes
// inside a network namespace of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "lobby_fixture.h"
#include "net_namespace.h"
#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet_lan_direct.h"
#include "netplay/vnet_lan_lobby.h"
#include "platform/platform_time.h"
#include "test_ports.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The returned function keeps the two pointers, not copies of the text, so pass string literals or
// strings that outlive it. An event without one of the keys counts as having an empty value and
// does not match.
std::function<bool(const json&)> op_is(const char* ev, const char* op) {
    return [ev, op](const json& e) { return e.value("ev", "") == ev && e.value("op", "") == op; };
}

// Sends a command and waits for the event that answers it.
json ask(JsonChild& peer, const json& cmd, const char* ev, const char* op, int ms = 10000,
         const std::function<void()>& idle = {}) {
    // A missing answer fails the test here without ending it. The caller then gets an empty
    // object, so a lookup such as ["result"] yields null, which is not equal to 0 and fails as
    // well.
    peer.command(cmd);
    const json answer = peer.wait_for(op_is(ev, op), ms, idle);
    EXPECT_FALSE(answer.is_null()) << "no " << op << " after " << cmd.dump();
    return answer.is_null() ? json::object() : answer;
}

// Holds neither started nor a session number; a test that needs one adds it. Delay 4 and
// prediction 6 are inside the allowed ranges, so they come back unchanged.
json room_json(const char* guest = "") {
    return {{"room_name", "Friday"}, {"game_name", "Game"},
            {"game_version", "1.0"}, {"host_endpoint", "127.0.0.1:7777"},
            {"host_name", "Ann"},    {"guest_name", guest},
            {"password", "pw"},      {"input_delay", 4},
            {"rollback", 1},         {"prediction", 6},
            {"session_variant", 2},  {"mod_set", "mods=x"}};
}

// `runner` is put in front of the peer program, so the peer can be started through another
// command, as the namespace test does. An empty one starts it directly.
bool start_peer(JsonChild& peer, const std::vector<std::string>& runner = {}) {
    std::vector<std::string> argv = runner;
    argv.push_back(lobby_test_np_peer());
    return peer.start(argv);
}

class TempFolder : public ::testing::Test {
   protected:
    // Each test gets its own folder, so no room file carries over from one to the next.
    void SetUp() override { m_dir = pellory_test_temp_dir("lanpeers"); }
    std::string m_dir;
};

using LanRoomProcesses = TempFolder;

TEST_F(LanRoomProcesses, TwoInstancesShareTheRoomFile) {
    const std::string path = m_dir + "/netplay_lan_lobby.txt";
    JsonChild host, guest;
    ASSERT_TRUE(start_peer(host));
    ASSERT_TRUE(start_peer(guest));
    // Reads without game or version filters, through the process named, so a check on one instance
    // sees what the other one wrote.
    auto read = [&](JsonChild& peer) {
        return ask(peer, {{"cmd", "lan_read"}, {"path", path}}, "lan", "read");
    };

    EXPECT_EQ(ask(host, {{"cmd", "lan_publish"}, {"path", path}, {"room", room_json()}}, "lan",
                  "publish")["result"],
              0);
    // The same read with both filters set, as a guest looking for its own game and version would
    // make it.
    json seen = ask(guest, {{"cmd", "lan_read"}, {"path", path}, {"game", "Game"}, {"version", "1.0"}}, "lan",
                    "read");
    EXPECT_EQ(seen["result"], 0);
    EXPECT_EQ(seen["room"]["host_name"], "Ann");
    EXPECT_EQ(seen["room"]["password"], "pw");

    // Kept in a variable because the guest sends the same join again after leaving.
    const json join = {{"cmd", "lan_join"}, {"path", path},     {"game", "Game"},
                       {"version", "1.0"},  {"password", "pw"}, {"player", "Bob"}};
    json joined = ask(guest, join, "lan", "join");
    EXPECT_EQ(joined["result"], 0);
    EXPECT_EQ(joined["room"]["guest_name"], "Bob");
    EXPECT_EQ(read(host)["room"]["guest_name"], "Bob");
    // A third instance finds the seat taken.
    json other = join;
    // The host process plays the third instance. Game, version and password stay right, so -2 can
    // only come from the taken seat.
    other["player"] = "Cid";
    EXPECT_EQ(ask(host, other, "lan", "join")["result"], -2);

    EXPECT_EQ(ask(host, {{"cmd", "lan_set_started"}, {"path", path}, {"started", 1}}, "lan",
                  "set_started")["result"],
              0);
    EXPECT_EQ(read(guest)["room"]["started"], 1);

    // With remove 0 the guest gives up its seat but the file stays. The start set just before has
    // to be cleared too, or the host would go on into a match without an opponent.
    EXPECT_EQ(ask(guest, {{"cmd", "lan_leave"}, {"path", path}, {"remove", 0}}, "lan", "leave")["result"], 0);
    seen = read(host);
    EXPECT_EQ(seen["room"]["guest_name"], "");
    EXPECT_EQ(seen["room"]["started"], 0);

    // Joining again succeeds only because the seat was really freed, and it gives the kick a guest
    // to remove.
    EXPECT_EQ(ask(guest, join, "lan", "join")["result"], 0);
    EXPECT_EQ(ask(host, {{"cmd", "lan_kick"}, {"path", path}}, "lan", "kick")["result"], 0);
    EXPECT_EQ(read(guest)["room"]["guest_name"], "");

    // With remove 1 the host closes the room, after which the guest's read finds no file and gives
    // -1.
    EXPECT_EQ(ask(host, {{"cmd", "lan_leave"}, {"path", path}, {"remove", 1}}, "lan", "leave")["result"], 0);
    EXPECT_EQ(read(guest)["result"], -1);
    host.command({{"cmd", "quit"}});
    guest.command({{"cmd", "quit"}});
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(guest.stop(), 0);
}

// One of the two rooms the rewriting peer alternates, whole.
bool whole_room(const VNetLanRoom& r) {
    // The name decides which of the two rooms is expected, and every other field checked must
    // belong to that one. A first name together with the second room's host or delay therefore
    // counts as torn.
    const bool first = std::strcmp(r.room_name, "First") == 0;
    const char mod = first ? 'a' : 'b';
    // The mod set is 511 characters long, which makes the record big enough for a partial write to
    // show. Its length and its two end characters reveal a cut or mixed text.
    const bool mods_whole = std::strlen(r.mod_set) == 511 && r.mod_set[0] == mod && r.mod_set[510] == mod;
    if (first)
        return std::strcmp(r.host_endpoint, "10.0.0.1:7777") == 0 && std::strcmp(r.host_name, "Ann") == 0 &&
               r.input_delay == 2 && r.prediction == 2 && r.session_number == 1 && mods_whole;
    return std::strcmp(r.room_name, "Second room") == 0 &&
           std::strcmp(r.host_endpoint, "10.0.0.2:7000") == 0 && std::strcmp(r.host_name, "Bea") == 0 &&
           r.input_delay == 20 && r.prediction == 16 && r.session_number == 2 && mods_whole;
}

TEST_F(LanRoomProcesses, ReadersNeverMeetHalfARoom) {
    const std::string path = m_dir + "/netplay_lan_lobby.txt";
    JsonChild writer;
    ASSERT_TRUE(start_peer(writer));
    // One rewrite is waited for first, so the file exists before the reading loop starts;
    // otherwise an early read could fail with -1 and look like a torn file.
    ASSERT_EQ(ask(writer, {{"cmd", "lan_rewrite"}, {"path", path}, {"count", 1}}, "lan", "rewrite")["result"],
              0);

    // Sent without waiting for the answer, because the reads below have to run while the 2000
    // rewrites are going on.
    writer.command({{"cmd", "lan_rewrite"}, {"path", path}, {"count", 2000}});
    int reads = 0, whole = 0, firsts = 0, seconds = 0;
    json done;
    while (done.is_null()) {
        VNetLanRoom room{};
        const int result = vnet_lan_lobby_read(path.c_str(), "Game", "1.0", &room);
        reads++;
        // A single failed or mixed read ends the test, with no retry, since a reader must get a
        // whole room at any moment.
        if (result == 0 && whole_room(room)) {
            whole++;
            (std::strcmp(room.room_name, "First") == 0 ? firsts : seconds)++;
        } else {
            ADD_FAILURE() << "read " << reads << " gave " << result << " and room '" << room.room_name << "'";
            break;
        }
        writer.poll();
        // A wait of 0 ms only looks whether the answer has come, so the loop returns to reading at
        // once. `done` stays null until the writer has finished.
        done = writer.wait_for(op_is("lan", "rewrite"), 0);
    }
    EXPECT_EQ(done.value("result", -99), 0);
    // Each read has to be whole, while the two counts below make sure the loop did not merely see
    // one unchanging file.
    EXPECT_EQ(whole, reads);
    // The reads overlapped the rewrites: both rooms were seen.
    EXPECT_GT(firsts, 0);
    EXPECT_GT(seconds, 0);
    writer.command({{"cmd", "quit"}});
    EXPECT_EQ(writer.stop(), 0);
}

// ---- Direct IP between processes ---------------------------------------------------------------------

int free_port() {
    const int port = vnet_test_ephemeral_port();
    EXPECT_GT(port, 0);
    return port;
}

TEST(LanDirectProcesses, HostAndGuestRunARoom) {
    const int port = free_port();
    JsonChild host, guest;
    ASSERT_TRUE(start_peer(host));
    ASSERT_TRUE(start_peer(guest));
    const std::string bind = "127.0.0.1:" + std::to_string(port);
    // The host must be listening before the guest is told to join, so this answer is waited for.
    ASSERT_EQ(ask(host, {{"cmd", "direct_host"}, {"bind", bind}, {"room", room_json()}}, "direct",
                  "host_open")["result"],
              0);

    // Only sent, not waited for: the host has to be running while the guest's join is under way.
    // Waiting here would use up the 5000 ms before the guest had sent anything.
    host.command({{"cmd", "direct_host_run"}, {"ms", 5000}, {"until", "change"}});
    const json joined = ask(guest,
                            {{"cmd", "direct_join"},
                             {"endpoint", bind},
                             {"game", "Game"},
                             {"version", "1.0"},
                             {"password", "pw"},
                             {"player", "Bob"},
                             {"timeout", 3000}},
                            "direct", "joined");
    // Delay, prediction and mod set were given to the host alone, so finding them at the guest
    // shows that they travelled with the join answer.
    EXPECT_EQ(joined["result"], 0);
    EXPECT_EQ(joined["room"]["host_name"], "Ann");
    EXPECT_EQ(joined["room"]["guest_name"], "Bob");
    EXPECT_EQ(joined["room"]["input_delay"], 4);
    EXPECT_EQ(joined["room"]["prediction"], 6);
    EXPECT_EQ(joined["room"]["mod_set"], "mods=x");
    const json changed = host.wait_for(op_is("direct", "host_changed"), PELLORY_TEST_PATIENCE_MS);
    ASSERT_FALSE(changed.is_null());
    EXPECT_EQ(changed["room"]["guest_name"], "Bob");
    // Every host run ends with the same event, so this one is waited for before the next run is
    // started.
    ASSERT_FALSE(host.wait_for(op_is("direct", "host_ran"), PELLORY_TEST_PATIENCE_MS).is_null());

    // Chat from the guest goes to the host and back under the room's name for the guest.
    EXPECT_EQ(ask(guest, {{"cmd", "direct_guest_do"}, {"what", "chat"}, {"id", "g"}, {"text", "hello\x01"}},
                  "direct", "guest_do")["result"],
              0);
    // The host handles what the guest sent only while it runs. The byte 0x01 at the end of the
    // text must be gone when the line arrives, and the name comes from the room, as the guest's
    // command carried only an id and a text.
    host.command({{"cmd", "direct_host_run"}, {"ms", 3000}, {"until", "chat"}});
    const json chat = host.wait_for(op_is("direct", "host_chat"), PELLORY_TEST_PATIENCE_MS);
    ASSERT_FALSE(chat.is_null());
    EXPECT_EQ(chat["line"]["text"], "hello");
    EXPECT_EQ(chat["line"]["name"], "Bob");
    ASSERT_FALSE(host.wait_for(op_is("direct", "host_ran"), PELLORY_TEST_PATIENCE_MS).is_null());

    // A seat swap asked and granted.
    EXPECT_EQ(ask(guest, {{"cmd", "direct_guest_do"}, {"what", "swap"}}, "direct", "guest_do")["result"], 0);
    // The run stops at the request and does not answer it; granting the swap is a separate command
    // below.
    host.command({{"cmd", "direct_host_run"}, {"ms", 3000}, {"until", "swap"}});
    ASSERT_FALSE(host.wait_for(op_is("direct", "host_swap_request"), PELLORY_TEST_PATIENCE_MS).is_null());
    ASSERT_FALSE(host.wait_for(op_is("direct", "host_ran"), PELLORY_TEST_PATIENCE_MS).is_null());
    // The guest is not running at this point, so the answer waits for its next run, together with
    // the chat line.
    EXPECT_EQ(ask(host, {{"cmd", "direct_host_do"}, {"what", "swap_result"}, {"accepted", 1}}, "direct",
                  "host_do")["result"],
              0);

    // The start, with its session number.
    json started_room = room_json("Bob");
    // The record does not set started, yet the guest must read 1: starting sets it. The session
    // number has to reach the guest unchanged.
    started_room["session_number"] = 42;
    EXPECT_EQ(ask(host, {{"cmd", "direct_host_do"}, {"what", "start"}, {"room", started_room}}, "direct",
                  "host_do")["result"],
              0);
    // This is the guest's first run since joining, so it meets the returned chat and the swap
    // answer as well as the start, which is what it stops at.
    guest.command({{"cmd", "direct_guest_run"}, {"ms", 3000}, {"until", VNET_LAN_GUEST_STARTED}});
    const json start = guest.wait_for(op_is("direct", "guest_event"), PELLORY_TEST_PATIENCE_MS);
    ASSERT_FALSE(start.is_null());
    EXPECT_EQ(start["code"], VNET_LAN_GUEST_STARTED);
    EXPECT_EQ(start["room"]["started"], 1);
    EXPECT_EQ(start["room"]["session_number"], 42);
    ASSERT_FALSE(guest.wait_for(op_is("direct", "guest_ran"), PELLORY_TEST_PATIENCE_MS).is_null());
    // Both were sent before the start, so they are looked up among the events already collected
    // instead of being waited for one by one.
    bool chat_back = false, swap_granted = false;
    for (const json& e : guest.events("direct")) {
        if (e["op"] == "guest_chat" && e["line"]["text"] == "hello") chat_back = true;
        if (e["op"] == "guest_swap_result" && e["accepted"] == 1) swap_granted = true;
    }
    EXPECT_TRUE(chat_back);
    EXPECT_TRUE(swap_granted);

    // The guest leaves; the host sees its seat free.
    EXPECT_EQ(ask(guest, {{"cmd", "direct_guest_do"}, {"what", "leave"}}, "direct", "guest_do")["result"], 0);
    // The host learns of the departure only by running, and the change must show an empty guest
    // name.
    host.command({{"cmd", "direct_host_run"}, {"ms", 3000}, {"until", "change"}});
    const json left = host.wait_for(op_is("direct", "host_changed"), PELLORY_TEST_PATIENCE_MS);
    ASSERT_FALSE(left.is_null());
    EXPECT_EQ(left["room"]["guest_name"], "");
    host.command({{"cmd", "quit"}});
    guest.command({{"cmd", "quit"}});
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(guest.stop(), 0);
}

// ---- a raw peer on other ports ---------------------------------------------------------------------------

class LanRawPeer : public ::testing::Test {
   protected:
    // Two sockets on two ports of the same machine: number 0 plays the side that was dialled,
    // number 1 the stranger. The order of the two calls matters, because later commands name a
    // socket by that number while m_sock keeps its port.
    void SetUp() override {
        ASSERT_TRUE(m_raw.start({lobby_test_python3(), lobby_test_script("lan_raw_peer.py")}));
        m_sock[0] = open();
        m_sock[1] = open();
    }
    void TearDown() override {
        m_raw.command({{"cmd", "quit"}});
        m_raw.stop();
    }
    int open() {
        // The command names no port; the script reports the one it got.
        m_raw.command({{"cmd", "open"}});
        const json opened = m_raw.wait_for(lobby_ev("open"), PELLORY_TEST_PATIENCE_MS);
        EXPECT_FALSE(opened.is_null());
        return opened.value("port", 0);
    }
    // Waits until the script confirms the send, so two calls in a row go out in that order, and
    // both datagrams have left before the caller starts polling.
    void send(int sock, const std::string& text, int port) {
        m_raw.command({{"cmd", "send"}, {"sock", sock}, {"port", port}, {"text", text}});
        ASSERT_FALSE(m_raw.wait_for(lobby_ev("sent"), PELLORY_TEST_PATIENCE_MS).is_null());
    }
    // The next datagram at `sock` (null when none came within `ms`), calling `idle` meanwhile.
    json receive(int sock, int ms, const std::function<void()>& idle = {}) {
        // The script answers either with a datagram or with "none" when its time is up. The outer
        // wait is 5000 ms longer, so that "none" normally arrives before it gives up.
        m_raw.command({{"cmd", "recv"}, {"sock", sock}, {"ms", ms}});
        const json e = m_raw.wait_for(
            [](const json& j) { return j.value("ev", "") == "dgram" || j.value("ev", "") == "none"; },
            ms + 5000, idle);
        return e.value("ev", "") == "dgram" ? e : json();
    }

    JsonChild m_raw;
    int m_sock[2] = {};
};

TEST_F(LanRawPeer, JoinAnswerAndKickOnlyFromTheDialledPort) {
    VNetLanDirectGuest* guest = nullptr;
    ASSERT_EQ(vnet_lan_direct_guest_join_begin(("127.0.0.1:" + std::to_string(m_sock[0])).c_str(), "Game",
                                               "1.0", "pw", "Bob", nullptr, &guest),
              0);
    // The request is compared whole: header, kind, game, version, password and player, one to a
    // line. The forged answers below use the same line format.
    const json request = receive(0, PELLORY_TEST_PATIENCE_MS);
    ASSERT_FALSE(request.is_null());
    EXPECT_EQ(request["text"], "VNETDJ1\nJOIN_REQ\nGame\n1.0\npw\nBob\n");
    // The guest picks its own port, so the test learns it from the sender of the request.
    const int guest_port = request["from"];

    // A stranger on another port answers first, as the host would.
    VNetLanRoom room{};
    // A complete answer with matching game, version and guest name, so nothing but the sender's
    // port can be the reason to drop it. The refusal that follows must be ignored too.
    send(1, "VNETDJ1\nJOIN_OK\n127.0.0.1:1\nMallory\nBob\n0\nTrap\nGame\n1.0\n2\n0\n4\n0\n\n", guest_port);
    send(1, "VNETDJ1\nJOIN_NAK\nfull\n", guest_port);
    // Both were sent before the wait began: once they are dropped the join is still pending.
    int pending = 1;
    // Ends as soon as the join is decided or both datagrams are counted as foreign, so a guest
    // that fell for the forgery fails quickly instead of running out the wait.
    EXPECT_TRUE(pellory_test_wait_until([&] {
        pending = vnet_lan_direct_guest_join_poll(guest, &room);
        return pending != 1 || vnet_lan_direct_guest_drops(guest).counts[VNET_LAN_DROP_FOREIGN] >= 2;
    }));
    ASSERT_EQ(pending, 1);
    EXPECT_EQ(vnet_lan_direct_guest_drops(guest).counts[VNET_LAN_DROP_FOREIGN], 2u);

    // The same kind of answer from the dialled port ends the join with 0, which proves that the
    // earlier forgeries did not harm the pending attempt.
    send(0, "VNETDJ1\nJOIN_OK\n127.0.0.1:7777\nAnn\nBob\n0\nFriday\nGame\n1.0\n3\n1\n5\n0\n\n", guest_port);
    int result = 1;
    pellory_test_wait_until([&] { return (result = vnet_lan_direct_guest_join_poll(guest, &room)) != 1; });
    ASSERT_EQ(result, 0);
    EXPECT_STREQ(room.host_name, "Ann");
    EXPECT_STREQ(room.room_name, "Friday");

    // A kick from the stranger's port is no kick; the host's is.
    send(1, "VNETDJ1\nKICK\n", guest_port);
    // The count goes from 2 to 3 when the stranger's kick is dropped. Waiting for that number
    // shows that the datagram was really handled and not just still on its way.
    int code = 0;
    EXPECT_TRUE(pellory_test_wait_until([&] {
        code = vnet_lan_direct_guest_pump(guest, &room, nullptr);
        return code != 0 || vnet_lan_direct_guest_drops(guest).counts[VNET_LAN_DROP_FOREIGN] >= 3;
    }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(vnet_lan_direct_guest_drops(guest).counts[VNET_LAN_DROP_FOREIGN], 3u);
    // The identical text from the dialled port now removes the guest, so the port alone makes the
    // difference.
    send(0, "VNETDJ1\nKICK\n", guest_port);
    pellory_test_wait_until([&] { return (code = vnet_lan_direct_guest_pump(guest, &room, nullptr)) != 0; });
    EXPECT_EQ(code, VNET_LAN_GUEST_REMOVED);
    vnet_lan_direct_guest_close(&guest);
}

TEST_F(LanRawPeer, EleventhGuessInAMinuteIsRefusedEvenWhenRight) {
    VNetLanRoom room{};
    std::strcpy(room.game_name, "Game");
    std::strcpy(room.game_version, "1.0");
    std::strcpy(room.password, "pw");
    const int port = free_port();
    VNetLanDirectHost* host = nullptr;
    ASSERT_EQ(vnet_lan_direct_host_open(&host, ("127.0.0.1:" + std::to_string(port)).c_str(), &room), 0);
    // This host lives in the test process and answers only while it is pumped. That is why receive
    // is given this function to call while it waits.
    auto pump = [&] { vnet_lan_direct_host_pump(host, &room, nullptr); };
    auto guess = [&](const char* password) {
        send(0, std::string("VNETDJ1\nJOIN_REQ\nGame\n1.0\n") + password + "\nEve\n", port);
        const json answer = receive(0, 3000, pump);
        // No answer becomes an empty text, which matches none of the expected replies and so fails
        // the check.
        return answer.is_null() ? std::string() : answer["text"].get<std::string>();
    };
    // The first ten wrong guesses use up the allowance, each with an ordinary refusal.
    for (int i = 0; i < 10; i++) ASSERT_EQ(guess("guess"), "VNETDJ1\nJOIN_NAK\npassword\n") << i;
    // The right password gets the same text as a wrong one, so the reply does not tell the sender
    // that it had guessed correctly.
    EXPECT_EQ(guess("pw"), "VNETDJ1\nJOIN_NAK\npassword\n");
    // The other socket of the same address is shut out as well.
    send(1, "VNETDJ1\nJOIN_REQ\nGame\n1.0\npw\nEve\n", port);
    // This socket has sent no guess before, so its refusal shows that the count is kept by address
    // and not by port.
    const json other = receive(1, 3000, pump);
    ASSERT_FALSE(other.is_null());
    EXPECT_EQ(other["text"], "VNETDJ1\nJOIN_NAK\npassword\n");
    // None of the twelve requests may have taken the seat, including the two with the right
    // password.
    EXPECT_STREQ(room.guest_name, "");
    vnet_lan_direct_host_close(&host);
}

// ---- port probes in a namespace of their own
// ----------------------------------------------------------------

TEST(LanPorts, GuestBindSkipsHeldPortsInAFreshNamespace) {
    // An empty text means that a namespace can be made; otherwise it says why not.
    const std::string why = net_namespace_unavailable();
    if (!why.empty()) PELLORY_TEST_NEEDS(why);
    NetNamespace ns;
    ASSERT_TRUE(ns.create());
    JsonChild peer;
    // The namespace's command goes in front of the peer program, so the ports the peer binds are
    // those of the namespace and not the machine's.
    ASSERT_TRUE(start_peer(peer, ns.exec_argv({})));
    // Nothing else runs in the namespace: every port is free until the peer holds some.
    EXPECT_EQ(ask(peer, {{"cmd", "udp_guest_bind"}}, "udp", "guest_bind")["text"], "0.0.0.0:7778");
    // Holding 7778 succeeds only because the bind just before did not keep it. With 7779 held as
    // well, the next guest bind has to move on to 7780.
    for (int port : {7778, 7779})
        EXPECT_EQ(ask(peer, {{"cmd", "udp_hold"}, {"port", port}}, "udp", "hold")["result"], 0) << port;
    const json bind = ask(peer, {{"cmd", "udp_guest_bind"}}, "udp", "guest_bind");
    EXPECT_EQ(bind["result"], 0);
    EXPECT_EQ(bind["text"], "0.0.0.0:7780");
    // A count of 2 from 7778 covers exactly the two held ports, so nothing is found although 7780
    // is free.
    EXPECT_EQ(ask(peer, {{"cmd", "udp_find"}, {"first", 7778}, {"count", 2}}, "udp", "find")["port"], -1);
    // The range of 32 would run to 65561, past the last port 65535, but its first port is free and
    // is returned.
    EXPECT_EQ(ask(peer, {{"cmd", "udp_find"}, {"first", 65530}, {"count", 32}}, "udp", "find")["port"],
              65530);
    // Takes the last six ports, so only numbers beyond 65535 are left in the range asked for next.
    for (int port = 65530; port <= 65535; port++)
        ask(peer, {{"cmd", "udp_hold"}, {"port", port}}, "udp", "hold");
    // The search must stop at 65535 and report -1. If it went on, 65536 would wrap to 0 in 16
    // bits, which binds to a port of the system's choice and looks like a find.
    EXPECT_EQ(ask(peer, {{"cmd", "udp_find"}, {"first", 65530}, {"count", 32}}, "udp", "find")["port"], -1);
    peer.command({{"cmd", "quit"}});
    EXPECT_EQ(peer.stop(), 0);
}

}  // namespace
