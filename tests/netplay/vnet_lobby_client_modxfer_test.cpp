// Guards the lobby's mod transfer against a guest that installs what it did not ask for (another
// package, another version than the room's plan, a header it cannot read, more or fewer bytes
// than announced, a size no package may have, a relayed path over the cap, an archive whose
// manifest names another package than the header), that takes in more than a header may be
// before the header was read, against a host that
// answers requests it should ignore, exports what is outside its plan or another version than
// the plan's, or sends over a relay what the cap forbids, against refusal texts that reach the
// player unclean or uncut, channel signals from strangers that reach the channel, held signals
// that are never replayed or never expire, time limits that never fire, and a state that keeps
// a channel or a package after it ended. The client's messages go out over one end of a socket
// pair; the other side of the transfer is a blob channel of the engine's own over real ICE
// agents, whose signals reach the client as the lobby would deliver them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lobby_wire.h"
#include "mod_xfer_hooks.h"
#include "mods/mod_package.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_state.h"
#include "netplay/snes_host_lobby.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vnet/vnet_ice_state.h"
#include "netplay/vnet/vnet_ice_xfer.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

// Refusal texts are compared word for word, since the player reads them as they stand. These two
// are shared by several cases; the others are written out where they are expected.
constexpr const char* CANNOT_READ = "the host described the mod in a way we cannot read";
constexpr const char* WRONG_SIZE = "the mod arrived a different size than the host said";

// In milliseconds. With s_real false this is the whole time and moves just when a test moves it;
// with s_real true it is an offset added to the machine's monotonic clock.
uint64_t s_now = 0;
bool s_real = false;

// Given to the client in SetUp as its clock. A frozen clock lets a test stand exactly on a limit
// (45000 ms passes, 45001 does not), while tests that push real data through a channel switch
// s_real on and let time run.
uint64_t test_clock(void) {
    return s_real ? vnet_os_monotonic_ms() + s_now : s_now;
}

// One seat or gallery row as the room messages carry it. The display name is derived from the id,
// so "t-3" shows as "Nt-3".
json row(int slot, const char* id) {
    return json{{"slot", slot}, {"player_id", id}, {"display_name", std::string("N") + id}, {"ready", false}};
}

// A signal as the lobby hands it to the client. In these tests type 110 is a guest's request, 111
// a host's refusal, and 121 to 126 belong to the transfer's channel.
json sig(const std::string& from, int type, const std::string& text, int flag = 0) {
    return json{{"op", "signal"}, {"from_player_id", from}, {"type", type}, {"flag", flag}, {"text", text}};
}

// Builds the match_caps object of a room from (id, version) pairs. The list sits under "mod_plan",
// and an empty one gives an empty array, not a missing key.
json plan(const std::vector<std::pair<std::string, std::string>>& rows) {
    json out = json::array();
    for (const auto& r : rows) out.push_back({{"id", r.first}, {"ver", r.second}});
    return json{{"mod_plan", out}};
}

// The announcement that goes ahead of a package. `len` is pasted in without quotes, so a case can
// make it a fraction, a negative number or, by bringing its own quotes, a text. Nothing is
// escaped, so ids and versions must hold no quotes or backslashes.
std::string header(const std::string& id, const std::string& ver, const std::string& len,
                   const std::string& sha) {
    return "{\"id\":\"" + id + "\",\"ver\":\"" + ver + "\",\"len\":" + len + ",\"sha256\":\"" + sha + "\"}";
}

// Enters the client where a parsed lobby frame would, without the socket. The message has been
// handled when this returns, so a test can check state on the next line.
void feed(const json& message) {
    handle_server_json(message.dump().c_str());
}

// The other side of a transfer: a blob channel with an agent of its own, its signals delivered
// to the client as coming from `id`.
struct Peer {
    // Must be set before the channel opens, because emit reads it to name the sender. The
    // initializer list takes care of that: the constructor's body, which opens the channel, runs
    // after it.
    std::string id;
    VNetIceXfer* x = nullptr;
    std::vector<std::vector<uint8_t>> blobs;
    // `offering` picks the role: true gathers early and stands in for the host, false for the
    // guest. The channel is given `this` as its callback argument, so a Peer has to stay at one
    // address while the channel is open.
    Peer(std::string key, bool offering) : id(std::move(key)) {
        VNetIceConfig config{};
        config.gather_early = offering ? 1 : 0;
        EXPECT_EQ(vnet_ice_xfer_open(&x, &config, emit, this), 0);
    }
    ~Peer() { vnet_ice_xfer_close(&x); }
    // Channel signals travel through the lobby as 120 plus their own type, so type 3 arrives at
    // the client as 123. The feed happens inside the callback, so the client reacts while this
    // peer is still being pumped.
    static void emit(const VNetIceSignal* s, void* user) {
        const Peer* p = static_cast<Peer*>(user);
        feed(sig(p->id, 120 + static_cast<int>(s->type), s->text, s->flag));
    }
    // A channel signal the client sent to this peer.
    void push(int type, int flag, const std::string& text) {
        VNetIceSignal s{};
        // The way back from lobby numbers to channel types is not a plain subtraction: 121 and 122
        // both become 2, 123 and 124 both become 4, 125 becomes 5 and 126 becomes 6.
        s.type = type <= 122 ? 2 : type <= 124 ? 4 : type == 125 ? 5 : 6;
        s.flag = static_cast<uint8_t>(flag);
        s.sender = 255;
        std::snprintf(s.text, sizeof s.text, "%s", text.c_str());
        vnet_ice_xfer_push_signal(x, &s);
    }
    // The channel is handed a malloc'ed copy that nothing here frees afterwards, so the caller's
    // vector may go away at once. A failed ASSERT leaves just this function, not the test that
    // called it.
    void queue(const std::vector<uint8_t>& bytes) {
        void* copy = std::malloc(bytes.size());
        std::memcpy(copy, bytes.data(), bytes.size());
        ASSERT_EQ(vnet_ice_xfer_queue_blob(x, copy, bytes.size()), 0);
    }
    void queue(const std::string& text) { queue(std::vector<uint8_t>(text.begin(), text.end())); }
    // Drives the agent and collects every blob that is complete by now, in order of arrival. A
    // taken block belongs to the taker, hence the free after copying. On the guest's side blobs[0]
    // is the header and blobs[1] the package.
    void pump() {
        vnet_ice_xfer_pump(x);
        void* data = nullptr;
        size_t n = 0;
        while (vnet_ice_xfer_take_blob(x, &data, &n)) {
            blobs.emplace_back(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
            std::free(data);
        }
    }
    // Either state will do: an agent may already have gone on from connected to completed by the
    // time a test looks.
    bool connected() const {
        const uint32_t s = vnet_ice_xfer_state(x);
        return s == VNET_ICE_STATE_CONNECTED || s == VNET_ICE_STATE_COMPLETED;
    }
    // Empty while the channel is well. The tests use it to see that the client's refusal also
    // reached the other end, instead of leaving it sending.
    std::string failure() const {
        char text[128];
        return vnet_ice_xfer_failed(x, text, sizeof text) ? text : "";
    }
};

class ModXfer : public ::testing::Test {
   protected:
    // The client's state is one global, g_lc, so whatever an earlier test left is dropped first.
    // Then one end of a socket pair is put in as its socket and the flags are set as if the
    // connection and its handshake were done, which spares a real server.
    void SetUp() override {
        vnet_lobby_disconnect();
        vnet_lobby_set_launch_blocked(0);
        vnet_lobby_set_mod_offer_supplier(nullptr, nullptr);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        m_far = pair[1];
        // messages() reads this end on each round of pump_until, mostly with nothing waiting; a
        // blocking read would stall the transfer there.
        fcntl(m_far, F_SETFL, O_NONBLOCK);
        m_wire.reset(m_far);
        g_lc.sock = pair[0];
        g_lc.open = 1;
        g_lc.ws_ready = 1;
        std::strcpy(g_lc.player_id, "p-1");
        // Not zero on purpose of the checks: tests take connected_ms != 0 as "the link is up", and
        // a link made at time 0 would look as if it had not come up.
        s_now = 1000000;
        s_real = false;
        lobby_mod_xfer_set_clock(test_clock);
        lobby_mod_xfer_set_path(nullptr);
        // The client now holds a pointer to a member of this fixture, which TearDown has to take
        // back before the fixture is destroyed.
        mod_test_hooks_install(&hooks);
        diag.clear();
    }
    // Disconnecting comes first, because it ends a transfer that still runs while the hooks and
    // the clock are in place. Then each override is withdrawn, so no later test calls into this
    // fixture. It runs even if SetUp failed halfway, hence the check on m_far.
    void TearDown() override {
        vnet_lobby_disconnect();
        lobby_mod_xfer_set_clock(nullptr);
        lobby_mod_xfer_set_path(nullptr);
        mod_test_hooks_install(nullptr);
        if (m_far >= 0) close(m_far);
    }
    // p-1 as a guest in seat 1 of h-1's room, t-3 seated too, with the given plan.
    void guest_room(const json& caps = plan({{"pkg.a", "2.0"}})) {
        ASSERT_EQ(vnet_lobby_join("L7", "", "0.0.0.0:7790"), 0);  // what "joined" answers
        // The answer is what puts the client in the room: its own seat, the host's id, which later
        // decides whose signals count, and the plan a header is checked against. Calling this
        // again also undoes what a case changed in those fields.
        feed({{"op", "joined"},
              {"lobby_id", "L7"},
              {"local_slot", 1},
              {"host_player_id", "h-1"},
              {"slots", {row(0, "h-1"), row(1, "p-1"), row(2, "t-3")}},
              {"spectators", json::array()},
              {"match_caps", caps}});
        // Takes the join off the wire, so that a test's next messages() returns just what the test
        // caused. The join still lands in `sent`.
        messages();
    }
    // p-1 as the host, g-2 and t-3 seated, s-9 in the gallery.
    void host_room(const json& caps = plan({{"pkg.a", "2.0"}})) {
        // What "created" answers.
        ASSERT_EQ(vnet_lobby_create("Room", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 2), 0);
        // p-1 stands in the first row and there is no host_player_id, since the client itself is
        // the host. The spectator s-9 counts as a member too and may ask for mods.
        feed({{"op", "created"},
              {"lobby_id", "L7"},
              {"slots", {row(0, "p-1"), row(1, "g-2"), row(2, "t-3")}},
              {"spectators", {row(64, "s-9")}},
              {"match_caps", caps}});
        messages();
    }
    // Messages the client sent since the last call; channel signals to `peer` are carried to it.
    std::vector<json> messages(Peer* peer = nullptr) {
        // With a peer given, channel signals addressed to it go into its channel and are kept out
        // of both the result and `sent`. Signals to others, and requests and refusals (110 and
        // 111) to anyone, are returned as usual.
        std::vector<json> out;
        for (const json& m : m_wire.read()) {
            const int type = m.value("type", 0);
            if (peer && m.value("op", "") == "signal" && type > 120 && type <= 126 &&
                m.value("to_player_id", "") == peer->id) {
                peer->push(type, m.value("flag", 0), m.value("text", ""));
                continue;
            }
            out.push_back(m);
            sent.push_back(m);
        }
        return out;
    }
    // Searches everything gathered since the last sent.clear(), not just the latest read. A loop
    // over cases that counts refusals must clear `sent` per case, or the earlier ones are counted
    // again.
    std::vector<json> signals_of(int type) const {
        std::vector<json> out;
        for (const json& m : sent)
            if (m.value("op", "") == "signal" && m.value("type", 0) == type) out.push_back(m);
        return out;
    }
    // Pumps the client's transfer and the peer until `done` or the tests' patience ran out.
    bool pump_until(Peer& peer, const std::function<bool()>& done) {
        // The limit runs on the machine's clock, not on test_clock. So a link can be made while
        // the client's own time stands still, and none of its time limits can fire by accident.
        const uint64_t end = vnet_os_monotonic_ms() + PELLORY_TEST_PATIENCE_MS;
        while (vnet_os_monotonic_ms() < end) {
            // One round: the client moves, its signals are carried over, the peer moves, and only
            // then is `done` asked. Without the carrying step in between, neither side would learn
            // of the other's candidates.
            vnet_lobby_mod_xfer_pump();
            messages(&peer);
            peer.pump();
            if (done()) return true;
            vnet_os_sleep_micros(1000);
        }
        return false;
    }
    // Looks through all lines captured since the last diag.clear(). A check that a line is absent,
    // or that it belongs to one case of a loop, needs a clear before it.
    bool diag_has(const std::string& part) {
        for (const std::string& line : diag.texts("vnet_lobby"))
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    // Empty when the client reports no failure, so a test can compare it directly with an expected
    // text or with "". The buffer leaves room for 255 bytes.
    std::string failed() {
        char text[256];
        return vnet_lobby_mod_failed(text, sizeof text) ? text : "";
    }
    ModTestHooks hooks;
    PlatformDiagCapture diag;
    LobbyWire m_wire;
    // Gathers over all messages() calls of a test, apart from the signals carried to a peer.
    std::vector<json> sent;
    // Stays -1 if the socket pair could not be made, which keeps TearDown from closing a
    // descriptor it does not own.
    int m_far = -1;
};

// ---- the guest ---------------------------------------------------------------------------

TEST_F(ModXfer, AGuestAsksOnlyInARoomOfAnotherHostAndOneAtATime) {
    // `arrange` breaks one condition in the client's state after a proper join, so each row shows
    // that this condition alone is enough to refuse.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* id;
    };
    const Case refused[] = {
        {"not connected", [] { g_lc.sock = -1; }, "pkg.a"},
        {"not in a room", [] { g_lc.in_lobby = 0; }, "pkg.a"},
        {"the host itself", [] { g_lc.is_host = 1; }, "pkg.a"},
        {"no host known", [] { g_lc.host_player_id[0] = 0; }, "pkg.a"},
        {"no id", [] {}, nullptr},
        {"an empty id", [] {}, ""},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        guest_room();
        // The first case overwrites the socket with -1, and joining again does not bring a new
        // one. It is put back before messages() is called and before the next case joins.
        const int64_t sock = g_lc.sock;
        c.arrange();
        EXPECT_EQ(vnet_lobby_mod_request(c.id, "1.0"), -1);
        g_lc.sock = sock;
        EXPECT_TRUE(messages().empty());
        EXPECT_EQ(g_lc.modx.channel, nullptr);
        EXPECT_EQ(vnet_lobby_mod_progress(), -1);
    }

    guest_room();
    // Asking without a version is allowed: the request goes out as "pkg.a@", with nothing after
    // the sign. The version is the plan's to decide.
    ASSERT_EQ(vnet_lobby_mod_request("pkg.a", nullptr), 0);
    const std::vector<json> asked = messages();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["type"], 110);
    EXPECT_EQ(asked[0]["to_player_id"], "h-1");
    EXPECT_EQ(asked[0]["text"], "pkg.a@");
    EXPECT_STREQ(vnet_lobby_mod_in_flight(), "pkg.a");
    EXPECT_EQ(vnet_lobby_mod_progress(), 0);
    // A second request while one runs sends nothing.
    EXPECT_EQ(vnet_lobby_mod_request("pkg.b", "1.0"), -2);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(diag_has("not asking for pkg.b - already transferring pkg.a"));
    EXPECT_STREQ(vnet_lobby_mod_in_flight(), "pkg.a");

    // Leaving the lobby connection ends it all.
    vnet_lobby_disconnect();
    // The client's transfer must not outlive the connection. The progress falls back to -1, idle,
    // and not to the -2 of a failure.
    EXPECT_EQ(g_lc.modx.channel, nullptr);
    EXPECT_EQ(vnet_lobby_mod_progress(), -1);
    EXPECT_STREQ(vnet_lobby_mod_in_flight(), "");
}

// Hands header blobs straight to the function that receives them, so no ICE agent is needed and
// each text can be judged alone. An accepted header leaves the transfer running; a refused one
// must end it and close the channel at once.
TEST_F(ModXfer, TheHeaderMustMatchTheRequestAndThePlanBeforeAnyPackageIsTaken) {
    const std::string sha = mod_test_sha256("x", 1);
    std::string upper_sha = sha;
    // toupper is defined for unsigned char values and EOF, hence the casts. The digest is later
    // compared without regard to case.
    for (char& c : upper_sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // 95 characters. The matching case asks for this id and announces one with 96; if the longer
    // one were quietly cut to 95 it would equal the request and pass, so it has to be refused as
    // unreadable instead.
    const std::string long_id(95, 'q');
    struct Case {
        const char* what;
        std::string id;  // requested
        std::string header;
        const char* path;
        std::string fails;  // "" accepted
    };
    // Limits are tried from both sides: 268435456 is 256 * 1048576 and passes, one more fails;
    // over a relay 5242880 (5 MiB) passes and 6291456 (6 MiB) does not. The bait case has its four
    // keys only inside the string of "note", so a reader that searches the text rather than
    // parsing it would be fooled.
    const Case cases[] = {
        {"the plan's version", "pkg.a", header("pkg.a", "2.0", "100", sha), nullptr, ""},
        {"upper-case digits", "pkg.a", header("pkg.a", "2.0", "100", upper_sha), nullptr, ""},
        {"another version than the plan's", "pkg.a", header("pkg.a", "1.0", "100", sha), nullptr,
         "the host offered a version of the mod that is not the one this lobby's plan names"},
        {"another package", "pkg.a", header("pkg.b", "2.0", "100", sha), nullptr,
         "the host offered a different mod than the one requested"},
        {"a package outside the plan", "pkg.z", header("pkg.z", "2.0", "100", sha), nullptr,
         "the host offered a version of the mod that is not the one this lobby's plan names"},
        {"no id", "pkg.a", "{\"ver\":\"2.0\",\"len\":100,\"sha256\":\"" + sha + "\"}", nullptr, CANNOT_READ},
        {"an id one past the width", long_id, header(long_id + "q", "2.0", "100", sha), nullptr, CANNOT_READ},
        {"a 63-digit digest", "pkg.a", header("pkg.a", "2.0", "100", sha.substr(1)), nullptr, CANNOT_READ},
        {"a digest that is not hex", "pkg.a", header("pkg.a", "2.0", "100", "g" + sha.substr(1)), nullptr,
         CANNOT_READ},
        {"len 0", "pkg.a", header("pkg.a", "2.0", "0", sha), nullptr, CANNOT_READ},
        {"a negative len", "pkg.a", header("pkg.a", "2.0", "-100", sha), nullptr, CANNOT_READ},
        {"a fractional len", "pkg.a", header("pkg.a", "2.0", "100.5", sha), nullptr, CANNOT_READ},
        {"len as text", "pkg.a", header("pkg.a", "2.0", "\"100\"", sha), nullptr, CANNOT_READ},
        {"len at the package limit", "pkg.a", header("pkg.a", "2.0", "268435456", sha), nullptr, ""},
        {"len past the package limit", "pkg.a", header("pkg.a", "2.0", "268435457", sha), nullptr,
         "the host offered a mod larger than the 256 MB a mod package may be"},
        {"5 GiB", "pkg.a", header("pkg.a", "2.0", "5368709120", sha), nullptr,
         "the host offered a mod larger than the 256 MB a mod package may be"},
        {"2,000 bytes of padding", "pkg.a",
         "{\"id\":\"pkg.a\"," + std::string(2000, ' ') + "\"ver\":\"2.0\",\"len\":100,\"sha256\":\"" + sha +
             "\"}",
         nullptr, CANNOT_READ},
        {"not JSON", "pkg.a", "id=pkg.a ver=2.0 len=100 sha256=" + sha, nullptr, CANNOT_READ},
        {"a key scan's bait", "pkg.a",
         "{\"note\":\"\\\"id\\\":\\\"pkg.a\\\",\\\"ver\\\":\\\"2.0\\\",\\\"len\\\":100,\\\"sha256\\\":\\\"" +
             sha + "\\\"\"}",
         nullptr, CANNOT_READ},
        {"5 MiB over a relay", "pkg.a", header("pkg.a", "2.0", "5242880", sha), "relay", ""},
        {"6 MiB over a relay", "pkg.a", header("pkg.a", "2.0", "6291456", sha), "relay",
         "pkg.a is 6.0 MB. This connection could not find a direct route between the two of you, so the file "
         "would have to go through the relay server, which is capped at 5 MB. Download the mod from its "
         "original source instead."},
        {"6 MiB over a direct path", "pkg.a", header("pkg.a", "2.0", "6291456", sha), "host", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // pkg.b is in the plan at 2.0, so the "another package" case can fail only because it was
        // not the one requested. pkg.z is requested but not planned, which tests the other check
        // by itself.
        guest_room(plan({{"pkg.a", "2.0"}, {"pkg.b", "2.0"}, {long_id, "2.0"}}));
        lobby_mod_xfer_set_path(c.path);
        // Every case asks for 1.0, yet the plan's 2.0 is what passes and "1.0" is refused: the
        // plan decides, not the version asked for.
        ASSERT_EQ(vnet_lobby_mod_request(c.id.c_str(), "1.0"), 0);
        // A malloc'ed block, because the receiver is handed it and nothing here frees it.
        void* blob = std::malloc(c.header.size());
        std::memcpy(blob, c.header.data(), c.header.size());
        mod_xfer_on_blob(blob, c.header.size());
        if (c.fails.empty()) {
            EXPECT_EQ(g_lc.modx.active, 1);
            EXPECT_STRCASEEQ(g_lc.modx.sha256, sha.c_str());
            EXPECT_STREQ(g_lc.modx.ver, "2.0");
            // The next case's request would be answered with -2 if this accepted transfer were
            // still running.
            vnet_lobby_mod_cancel();
        } else {
            EXPECT_EQ(g_lc.modx.active, 0);
            EXPECT_EQ(g_lc.modx.channel, nullptr);
            EXPECT_EQ(vnet_lobby_mod_progress(), -2);
            EXPECT_EQ(failed(), c.fails);
        }
        // Just a header has been delivered, so nothing may have been installed, accepted or not.
        EXPECT_TRUE(hooks.installed.empty());
    }
}

// Two blobs in a row: the header is always sound in form, then the package arrives. The receiver
// tells them apart by order, so the second one must not be handed over before the first was
// accepted.
TEST_F(ModXfer, ThePackageIsInstalledOnlyThroughTheHookAndOnlyAtTheAnnouncedSize) {
    const std::vector<uint8_t> package = mod_test_package("pkg.a", "2.0", 3000, 7);
    const std::string sha = mod_test_sha256(package.data(), package.size());
    struct Case {
        const char* what;
        size_t length;
        std::string announced_sha;
        bool hook;
        std::string fails;
    };
    // The header announces 3000 bytes in each case. With 2999 the size check fails before the hook
    // matters; a wrong digest is found by the install hook; without a hook the header still passes
    // and the transfer fails at the install.
    const Case cases[] = {
        {"whole", package.size(), sha, true, ""},
        {"one byte short", package.size() - 1, sha, true, WRONG_SIZE},
        {"a digest that does not match", package.size(), mod_test_sha256("x", 1), true,
         "the package does not match its digest"},
        {"no install hook", package.size(), sha, false, "this build cannot install mods"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hooks.installed.clear();
        // Taken out and put back per case, so the last case truly runs without hooks and no case
        // depends on the one before it.
        vnet_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
        if (c.hook) mod_test_hooks_install(&hooks);
        guest_room();
        // The guest was ready before the download. After an install its readiness goes out again
        // with this value, which the check on ready[0] below relies on.
        g_lc.local_ready = 1;
        ASSERT_EQ(vnet_lobby_mod_request("pkg.a", "2.0"), 0);
        const std::string head = header("pkg.a", "2.0", std::to_string(package.size()), c.announced_sha);
        void* blob = std::malloc(head.size());
        std::memcpy(blob, head.data(), head.size());
        mod_xfer_on_blob(blob, head.size());
        sent.clear();
        messages();
        void* bytes = std::malloc(c.length);
        std::memcpy(bytes, package.data(), c.length);
        mod_xfer_on_blob(bytes, c.length);
        EXPECT_EQ(g_lc.modx.active, 0);
        EXPECT_EQ(g_lc.modx.channel, nullptr);
        messages();
        std::vector<json> ready;
        for (const json& m : sent)
            if (m.value("op", "") == "set_ready") ready.push_back(m);
        if (c.fails.empty()) {
            ASSERT_EQ(hooks.installed.size(), 1u);
            EXPECT_EQ(hooks.installed[0].id, "pkg.a");
            EXPECT_EQ(hooks.installed[0].ver, "2.0");
            EXPECT_EQ(hooks.installed[0].bytes, package);
            // The raw field keeps its last value, 100, while the function the launcher would ask
            // reports -1 because nothing is running. Code that shows progress must not read the
            // field for "is it over".
            EXPECT_EQ(g_lc.modx.progress, 100);
            EXPECT_EQ(vnet_lobby_mod_progress(), -1);
            EXPECT_EQ(failed(), "");
            EXPECT_TRUE(diag_has("installed pkg.a@2.0 from the host"));
            // Readiness goes out again, as it was.
            ASSERT_EQ(ready.size(), 1u);
            EXPECT_EQ(ready[0]["ready"], true);
        } else {
            EXPECT_TRUE(hooks.installed.empty());
            EXPECT_EQ(vnet_lobby_mod_progress(), -2);
            EXPECT_EQ(failed(), c.fails);
            // A failed install changes nothing about what the guest can offer, so its readiness is
            // not announced again.
            EXPECT_TRUE(ready.empty());
        }
    }
}

// The guest's own mod runtime installs what arrives, through the hooks the game's host installs:
// a host that names the package asked for in its header, with a digest of its own making, yet
// sends an archive of another package replaces nothing, and the player is told why.
TEST_F(ModXfer, ThePackageInstalledIsTheOneAskedForOrNothingIsReplaced) {
    namespace fs = std::filesystem;
    // 64 hex digits of the form a SHA-256 takes. The same text goes into each manifest and into
    // the runtime's start below, so the packages are meant for this game.
    const std::string rom(64, 'c');
    const fs::path root = pellory_test_temp_dir("modxfer-install");
    auto manifest_of = [&](const std::string& id, const std::string& ver) {
        return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + ver +
               "\"\nname = \"N\"\n[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" + rom +
               "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
    };
    auto write = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    };
    // The player's own: victim.pack 1.0 and wanted.pack 1.0.
    const fs::path mine = root / "guest" / "packages";
    // One folder per id and version. Both hold a text that names the player as owner, so any
    // overwriting shows in the files and not just in a return value.
    for (const char* id : {"victim.pack", "wanted.pack"}) {
        write(mine / id / "1.0" / "manifest.toml", manifest_of(id, "1.0"));
        write(mine / id / "1.0" / "data.txt", std::string("the player's ") + id);
    }
    // The runtime and the host lobby are global to the process, so they are shut down by a
    // destructor: it also runs when an ASSERT leaves the test early.
    struct Ends {
        fs::path root;
        ~Ends() {
            vantrel_netplay_host_shutdown();
            Pellory::state() = Pellory::Runtime{};
        }
    } ends{root};
    ASSERT_EQ(snes_mod_runtime_initialize_c((root / "guest").c_str(), "game", rom.c_str()), 1);
    const SnesHostLobbyConfig config = {"Star Game", "2.1", "netplay_lan_lobby.txt", "Netplay Lobby"};
    // From here the host's own hooks take the place of the recording ones from SetUp, so results
    // are read from the disk and the launcher's callbacks, not from `hooks`.
    ASSERT_EQ(snes_host_lobby_init(&config, nullptr), 0);
    const VantrelLauncherCNetplayCallbacks* launcher = snes_host_lobby_callbacks();
    ASSERT_NE(launcher, nullptr);

    struct Case {
        const char* what;
        std::string id, ver;  // what the archive's manifest names
        std::string fails;    // "" installed
    };
    // The order matters: the two refused cases check that wanted.pack 2.0 does not exist, and the
    // last one creates it.
    const Case cases[] = {
        {"another package the player has", "victim.pack", "1.0",
         "the archive holds victim.pack 1.0, not the wanted.pack 2.0 that was asked for; nothing was "
         "installed"},
        {"the package asked for at another version", "wanted.pack", "1.0",
         "the archive holds wanted.pack 1.0, not the wanted.pack 2.0 that was asked for; nothing was "
         "installed"},
        {"the package asked for", "wanted.pack", "2.0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = root / "host" / c.id / c.ver;
        write(folder / "manifest.toml", manifest_of(c.id, c.ver));
        write(folder / "data.txt", "the host's " + c.id + " " + c.ver);
        std::vector<uint8_t> package;
        std::string why;
        ASSERT_TRUE(Pellory::zip_store_tree(folder, package, &why)) << why;
        // The archive is in memory by now. Removing the source tree shows that the install works
        // from the bytes alone and gives the next case an empty place to build in.
        fs::remove_all(root / "host");

        guest_room(plan({{"wanted.pack", "2.0"}}));
        ASSERT_EQ(vnet_lobby_mod_request("wanted.pack", "2.0"), 0);
        // Size and digest are those of the archive really sent, and the header names what was
        // asked for. So every check made on the header passes, and only the manifest inside the
        // archive can give a false package away.
        const std::string head = header("wanted.pack", "2.0", std::to_string(package.size()),
                                        mod_test_sha256(package.data(), package.size()));
        void* blob = std::malloc(head.size());
        std::memcpy(blob, head.data(), head.size());
        mod_xfer_on_blob(blob, head.size());
        ASSERT_EQ(g_lc.modx.active, 1) << failed();
        void* bytes = std::malloc(package.size());
        std::memcpy(bytes, package.data(), package.size());
        mod_xfer_on_blob(bytes, package.size());
        EXPECT_EQ(g_lc.modx.active, 0);

        // Read through the launcher's callbacks, the way the player gets to see it, and not
        // through the client's own function.
        char shown[256] = "";
        const int said = launcher->mod_xfer_failed(nullptr, shown, sizeof shown);
        if (c.fails.empty()) {
            EXPECT_EQ(said, 0) << shown;
            EXPECT_TRUE(diag_has("installed wanted.pack@2.0 from the host"));
            EXPECT_EQ(pellory_test_read_file((mine / "wanted.pack" / "2.0" / "data.txt").string()),
                      "the host's wanted.pack 2.0");
        } else {
            EXPECT_EQ(said, 1);
            EXPECT_EQ(std::string(shown), c.fails);
            EXPECT_EQ(launcher->mod_xfer_progress(nullptr), -2);
            EXPECT_FALSE(fs::exists(mine / "wanted.pack" / "2.0"));
        }
        // The player's own packages hold what they held.
        for (const char* id : {"victim.pack", "wanted.pack"})
            EXPECT_EQ(pellory_test_read_file((mine / id / "1.0" / "data.txt").string()),
                      std::string("the player's ") + id);
    }
}

TEST_F(ModXfer, RefusalsReachThePlayerCleanedAndCutAndOnlyFromThePeer) {
    // 300 bytes are too many for the 255 that fit. Cutting at 255 would split the 128th character,
    // so 254 bytes, 127 whole characters, are expected.
    std::string accented;
    for (int i = 0; i < 150; i++) accented += "\xC3\xA9";  // 300 bytes of two-byte characters
    struct Case {
        const char* what;
        const char* from;
        std::string text;
        std::string fails;  // "" still running
    };
    // Control characters, 0x7f among them, are removed and not replaced by blanks: "news\n\tfor"
    // becomes "newsfor", while real blanks stay. If nothing is left, a fixed text stands in, so a
    // failure is not shown without a reason.
    const Case cases[] = {
        {"from a stranger", "t-3", "go away", ""},
        {"control characters", "h-1", "bad\x01 news\n\tfor\x7f you\r", "bad newsfor you"},
        {"300 bytes", "h-1", accented, accented.substr(0, 254)},
        {"nothing said", "h-1", "", "the host refused"},
        {"only control characters", "h-1", "\n\r\t", "the host refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        guest_room();
        ASSERT_EQ(vnet_lobby_mod_request("pkg.a", "2.0"), 0);
        feed(sig(c.from, 111, c.text));
        // t-3 sits in the same room but is not the peer of this transfer, so its refusal must not
        // end it. The cancel clears the way for the next case's request.
        if (c.fails.empty()) {
            EXPECT_EQ(vnet_lobby_mod_progress(), 0);
            vnet_lobby_mod_cancel();
            continue;
        }
        EXPECT_EQ(vnet_lobby_mod_progress(), -2);
        EXPECT_EQ(failed(), c.fails);
    }
    // A refusal with nothing running changes nothing.
    feed(sig("h-1", 111, "late"));
    EXPECT_EQ(failed(), "the host refused");
}

// Progress is -1 when idle, -2 after a failure and 0 or more while a transfer runs. A failure
// stays readable until the next transfer starts; the player's own cancel is no failure and leaves
// no text.
TEST_F(ModXfer, ProgressAndTheFailureTextAfterFailuresAndCancels) {
    guest_room();
    EXPECT_EQ(vnet_lobby_mod_progress(), -1);
    EXPECT_EQ(failed(), "");
    ASSERT_EQ(vnet_lobby_mod_request("pkg.a", "2.0"), 0);
    feed(sig("h-1", 111, "no"));
    EXPECT_EQ(vnet_lobby_mod_progress(), -2);
    EXPECT_EQ(failed(), "no");
    // Cancelling with nothing running keeps the failure.
    vnet_lobby_mod_cancel();
    EXPECT_EQ(vnet_lobby_mod_progress(), -2);
    EXPECT_EQ(failed(), "no");
    // The next transfer forgets it; its cancel leaves -1.
    ASSERT_EQ(vnet_lobby_mod_request("pkg.a", "2.0"), 0);
    EXPECT_EQ(failed(), "");
    vnet_lobby_mod_cancel();
    EXPECT_TRUE(diag_has("mod transfer cancelled"));
    EXPECT_EQ(vnet_lobby_mod_progress(), -1);
    EXPECT_EQ(failed(), "");
    EXPECT_STREQ(vnet_lobby_mod_in_flight(), "");
}

TEST_F(ModXfer, ChannelSignalsFromStrangersAreHeldAndExpire) {
    guest_room();
    // Empty senders are dropped; the host's early signals and a stranger's are held.
    feed(sig("", 121, "v=0 early"));
    feed(sig("h-1", 121, "v=0 host"));
    feed(sig("h-1", 123, "a=candidate:1"));
    // Two, not three: the signal without a sender was not filed under anyone else's name.
    EXPECT_EQ(lobby_mod_xfer_held("h-1"), 2);
    feed(sig("t-3", 123, "a=candidate:evil"));
    EXPECT_EQ(lobby_mod_xfer_held("t-3"), 1);
    // At most 24 per sender and 8 senders.
    for (int i = 0; i < 24; i++) feed(sig("t-3", 123, "a=candidate:" + std::to_string(i)));
    EXPECT_EQ(lobby_mod_xfer_held("t-3"), 24);
    EXPECT_TRUE(diag_has("ICE hold buffer full; dropping a candidate"));
    // h-1 and t-3 already take two of the eight places, so x-0 to x-5 fill the rest and x-6, the
    // ninth sender, gets none.
    for (int i = 0; i < 7; i++) feed(sig("x-" + std::to_string(i), 125, ""));
    EXPECT_EQ(lobby_mod_xfer_held("x-5"), 1);
    EXPECT_EQ(lobby_mod_xfer_held("x-6"), 0);

    // Opening replays the host's two and forgets them; the others stay while young.
    s_now += 29000;
    ASSERT_EQ(vnet_lobby_mod_request("pkg.a", "2.0"), 0);
    EXPECT_TRUE(diag_has("replaying 2 held ICE signal(s)"));
    EXPECT_EQ(lobby_mod_xfer_held("h-1"), 0);
    EXPECT_EQ(lobby_mod_xfer_held("t-3"), 24);
    // With the channel open, the peer's go to it and a stranger's are still only held.
    feed(sig("h-1", 123, "a=candidate:2"));
    EXPECT_EQ(lobby_mod_xfer_held("h-1"), 0);
    feed(sig("x-1", 123, "a=candidate:3"));
    // One from the filling above and this one. An open channel does not let strangers in, and it
    // does not stop the holding either.
    EXPECT_EQ(lobby_mod_xfer_held("x-1"), 2);
    vnet_lobby_mod_cancel();

    // Ending a transfer forgets every held signal.
    EXPECT_EQ(lobby_mod_xfer_held("t-3"), 0);
    feed(sig("t-3", 123, "a=candidate:4"));
    feed(sig("h-1", 121, "v=0 stale"));
    // Now t-3's and h-1's signals are 30001 ms old and x-2's, fed next, is new. The request
    // replays h-1's, drops t-3's and keeps x-2's.
    s_now += 30001;
    feed(sig("x-2", 123, "a=candidate:5"));
    ASSERT_EQ(vnet_lobby_mod_request("pkg.a", "2.0"), 0);
    // The host's own are replayed whatever their age; others older than 30 s are dropped.
    EXPECT_TRUE(diag_has("replaying 1 held ICE signal(s)"));
    EXPECT_EQ(lobby_mod_xfer_held("t-3"), 0);
    EXPECT_EQ(lobby_mod_xfer_held("x-2"), 1);
}

TEST_F(ModXfer, TheHostsEarlySignalsAreReplayedAndThePackageArrivesOverTheChannel) {
    guest_room();
    const std::vector<uint8_t> package = mod_test_package("pkg.a", "2.0", 40000, 3);
    const std::string sha = mod_test_sha256(package.data(), package.size());
    // The host's channel gathers before the guest asked: its signals wait for the guest's channel.
    Peer host("h-1", true);
    host.pump();
    EXPECT_GT(lobby_mod_xfer_held("h-1"), 0);
    // The clock jumps from the fixed 1000000 to the machine's time, which may make the held
    // signals look old. That does no harm here, as the host's own are replayed at any age.
    s_real = true;
    s_now = 0;
    ASSERT_EQ(vnet_lobby_mod_request("pkg.a", "1.0"), 0);
    EXPECT_TRUE(diag_has("replaying"));
    // Both ends are asked, since they need not notice the link in the same round. The blobs are
    // queued after that, header first, because the client takes the first blob for the header.
    ASSERT_TRUE(pump_until(host, [&] { return host.connected() && g_lc.modx.connected_ms != 0; }));
    EXPECT_TRUE(diag_has("mod transfer link is"));
    host.queue(header("pkg.a", "2.0", std::to_string(package.size()), sha));
    host.queue(package);
    int most = 0;
    ASSERT_TRUE(pump_until(host, [&] {
        // Sampled before the end is tested, so the last round counts too: the field still holds
        // 100 once the transfer is no longer active.
        most = std::max(most, g_lc.modx.progress);
        return !g_lc.modx.active;
    })) << failed();
    EXPECT_EQ(failed(), "");
    EXPECT_EQ(most, 100);
    ASSERT_EQ(hooks.installed.size(), 1u);
    EXPECT_EQ(hooks.installed[0].bytes, package);
    EXPECT_EQ(hooks.install_digests, std::vector<std::string>{sha});
    // The plan's version, which the header named, whatever version was asked for.
    EXPECT_EQ(hooks.install_asked, std::vector<std::string>{"pkg.a@2.0"});
    EXPECT_TRUE(diag_has("received 40000 byte(s) over the direct link"));
}

// Here a real channel is needed, because the limit has to act while chunks come in, before there
// is a whole blob to hand over. The header says 4999 bytes and the host sends 5000.
TEST_F(ModXfer, AChannelNeverTakesMoreThanTheHeaderAnnounced) {
    guest_room();
    const std::vector<uint8_t> package = mod_test_package("pkg.a", "2.0", 5000, 4);
    s_real = true;
    s_now = 0;
    ASSERT_EQ(vnet_lobby_mod_request("pkg.a", "2.0"), 0);
    Peer host("h-1", true);
    ASSERT_TRUE(pump_until(host, [&] { return host.connected(); }));
    // Announced one byte less than sent.
    const std::string head = header("pkg.a", "2.0", std::to_string(package.size() - 1),
                                    mod_test_sha256(package.data(), package.size() - 1));
    host.queue(head);
    host.queue(package);
    ASSERT_TRUE(pump_until(host, [&] { return !g_lc.modx.active; }));
    EXPECT_EQ(failed(), WRONG_SIZE);
    EXPECT_TRUE(hooks.installed.empty());
    // Refused at its first chunk, not once it was all there.
    EXPECT_TRUE(diag_has("received " + std::to_string(head.size()) + " byte(s)"));
    EXPECT_FALSE(diag_has("received " + std::to_string(package.size()) + " byte(s)"));
    // The host's channel hears of it at once.
    ASSERT_TRUE(pump_until(host, [&] { return !host.failure().empty(); }));
    EXPECT_FALSE(host.failure().empty());
}

TEST_F(ModXfer, BeforeItsHeaderAChannelTakesNoMoreThanAHeaderMayBe) {
    const std::vector<uint8_t> package = mod_test_package("pkg.a", "2.0", 3000, 5);
    const std::string sha = mod_test_sha256(package.data(), package.size());
    // A readable header padded with blanks inside the object to `size` bytes.
    auto padded = [&](size_t size) {
        const std::string head = header("pkg.a", "2.0", std::to_string(package.size()), sha);
        // Takes off the closing brace, adds blanks and puts the brace back. The plain header has
        // 113 bytes, so for 599 it is 112 + 486 + 1. `size` must not be below the header's own
        // length, or the unsigned subtraction wraps.
        return head.substr(0, head.size() - 1) + std::string(size - head.size(), ' ') + "}";
    };
    struct Case {
        const char* what;
        std::string first;
        bool installs;
    };
    const Case cases[] = {
        {"599 bytes, the most a header may have", padded(599), true},
        {"600 bytes", padded(600), false},
        {"100,000 bytes", padded(100000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        guest_room();
        // The check further down asks that a "received" line is absent, so lines of the case
        // before must be gone.
        diag.clear();
        hooks.installed.clear();
        s_real = true;
        s_now = 0;
        ASSERT_EQ(vnet_lobby_mod_request("pkg.a", "2.0"), 0);
        Peer host("h-1", true);
        ASSERT_TRUE(pump_until(host, [&] { return host.connected(); }));
        host.queue(c.first);
        host.queue(package);
        ASSERT_TRUE(pump_until(host, [&] { return !g_lc.modx.active; }));
        if (c.installs) {
            EXPECT_EQ(failed(), "");
            EXPECT_EQ(hooks.installed.size(), 1u);
            continue;
        }
        EXPECT_EQ(failed(), CANNOT_READ);
        EXPECT_TRUE(hooks.installed.empty());
        // Refused as it began, never taken in whole.
        EXPECT_FALSE(diag_has("received " + std::to_string(c.first.size()) + " byte(s)"));
        ASSERT_TRUE(pump_until(host, [&] { return !host.failure().empty(); }));
    }
}

TEST_F(ModXfer, TheTimeLimits) {
    guest_room();
    // 45 s to connect.
    ASSERT_EQ(vnet_lobby_mod_request("pkg.a", "2.0"), 0);
    // The clock stands still except where it is moved here, so both sides of the limit can be hit:
    // at exactly 45000 ms the transfer goes on, one more ends it.
    s_now += 45000;
    vnet_lobby_mod_xfer_pump();
    EXPECT_EQ(g_lc.modx.active, 1);
    s_now += 1;
    vnet_lobby_mod_xfer_pump();
    EXPECT_EQ(g_lc.modx.active, 0);
    EXPECT_EQ(failed(), "could not open a direct connection to the other player (no route found)");

    // 180 s from the connection to the end.
    ASSERT_EQ(vnet_lobby_mod_request("pkg.a", "2.0"), 0);
    Peer host("h-1", true);
    // The link is made in real time while the client's clock does not move, so neither limit can
    // fire during the wait. connected_ms then gives the start of the second limit.
    ASSERT_TRUE(pump_until(host, [&] { return g_lc.modx.connected_ms != 0; }));
    s_now = g_lc.modx.connected_ms + 180000;
    vnet_lobby_mod_xfer_pump();
    EXPECT_EQ(g_lc.modx.active, 1) << failed();
    s_now += 1;
    vnet_lobby_mod_xfer_pump();
    EXPECT_EQ(g_lc.modx.active, 0);
    EXPECT_EQ(failed(), "the transfer stopped making progress");
}

// ---- the host ----------------------------------------------------------------------------

TEST_F(ModXfer, RequestsTheHostIgnoresOrRefuses) {
    struct Case {
        const char* what;
        const char* from;
        std::string text;
        int export_result;  // 1 exports; 0 fails; -1 no hook
        const char* export_error;
        const char* refusal;  // null: no answer
    };
    // Requests from strangers and malformed ones get no answer at all, and nothing is packed for
    // them. A member with a readable request is told why it fails; s-9 shows that this holds for
    // the gallery too.
    const Case cases[] = {
        {"an empty sender", "", "pkg.a@2.0", 1, "", nullptr},
        {"a non-member", "x-7", "pkg.a@2.0", 1, "", nullptr},
        {"no '@'", "g-2", "pkg.a", 1, "", nullptr},
        {"an empty id", "g-2", "@2.0", 1, "", nullptr},
        {"a 200-character id", "g-2", std::string(200, 'a') + "@1.0", 1, "", nullptr},
        {"outside the plan", "g-2", "pkg.z@1.0", 1, "", "that mod is not part of this lobby's plan"},
        {"no export hook", "g-2", "pkg.a@2.0", -1, "", "the host's build cannot send mods"},
        {"packing fails", "s-9", "pkg.a@2.0", 0, "disk full", "disk full"},
        {"packing fails silently", "t-3", "pkg.a@2.0", 0, "", "could not pack the mod"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_room();
        hooks.exported.clear();
        hooks.export_result = c.export_result;
        hooks.export_error = c.export_error;
        if (c.export_result == -1) {
            vnet_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
        } else {
            mod_test_hooks_install(&hooks);
        }
        feed(sig(c.from, 110, c.text));
        // Collects whatever the one request caused: either nothing, or a single refusal addressed
        // to the one who asked.
        const std::vector<json> out = messages();
        EXPECT_EQ(g_lc.modx.active, 0);
        EXPECT_EQ(g_lc.modx.channel, nullptr);
        if (!c.refusal) {
            EXPECT_TRUE(out.empty());
            EXPECT_TRUE(hooks.exported.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]["type"], 111);
        EXPECT_EQ(out[0]["to_player_id"], c.from);
        EXPECT_EQ(out[0]["text"], c.refusal);
    }
    // A guest does not serve.
    hooks.export_result = 1;
    mod_test_hooks_install(&hooks);
    hooks.exported.clear();
    guest_room();
    feed(sig("t-3", 110, "pkg.a@2.0"));
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(hooks.exported.empty());
}

TEST_F(ModXfer, TheHostExportsThePlansVersionAndServesOneAtATime) {
    host_room();
    hooks.size = 20000;
    s_real = true;
    s_now = 0;
    Peer guest("g-2", false);
    // The guest asks for 1.0 and 2.0 is packed: the host goes by the plan, as the guest does when
    // it checks the header.
    feed(sig("g-2", 110, "pkg.a@1.0"));
    EXPECT_EQ(hooks.exported, std::vector<std::string>{"pkg.a@2.0"});
    EXPECT_TRUE(diag_has("g-2 asked for \"pkg.a@1.0\""));
    EXPECT_TRUE(diag_has("packed pkg.a@2.0 (20000 bytes) for g-2 - waiting for the path before sending"));
    EXPECT_EQ(g_lc.modx.serving, 1);
    // Another member asking meanwhile is refused.
    feed(sig("t-3", 110, "pkg.a@2.0"));
    // Carries the host's channel signals to g-2 and at the same time gathers the refusal meant for
    // t-3. The export count stays at 1, so a busy host does not pack a second package first.
    messages(&guest);
    const std::vector<json> busy = signals_of(111);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0]["to_player_id"], "t-3");
    EXPECT_EQ(busy[0]["text"], "the host is already sending a mod; try again in a moment");
    EXPECT_EQ(hooks.exported.size(), 1u);

    ASSERT_TRUE(pump_until(guest, [&] { return guest.blobs.size() == 2; }));
    const std::vector<uint8_t> package = mod_test_package("pkg.a", "2.0", 20000, hooks.seed);
    // The header is compared as text, so the order of its keys and the lack of blanks are part of
    // the check. The package is built anew from the same size and seed.
    const std::string expected =
        header("pkg.a", "2.0", "20000", mod_test_sha256(package.data(), package.size()));
    EXPECT_EQ(std::string(guest.blobs[0].begin(), guest.blobs[0].end()), expected);
    EXPECT_EQ(guest.blobs[1], package);
    // The guest having everything is not the end for the host: it still has to notice that all was
    // sent, and only then is it free to serve the next member.
    ASSERT_TRUE(pump_until(guest, [&] { return !g_lc.modx.active; }));
    EXPECT_TRUE(diag_has("pkg.a@2.0 sent"));
    EXPECT_EQ(vnet_lobby_mod_progress(), -1);
    EXPECT_EQ(failed(), "");
}

TEST_F(ModXfer, TheHostRefusesToRelayOverTheCapAndWaitsToLearnThePath) {
    struct Case {
        const char* what;
        const char* path;
        uint32_t size;
        bool sends;
    };
    const Case cases[] = {
        {"6 MiB relayed", "relay", 6u << 20, false},
        {"5 MiB relayed", "relay", 5u << 20, true},
        {"6 MiB over an unknown path", "unknown", 6u << 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_room();
        sent.clear();
        diag.clear();
        hooks.size = c.size;
        // Counts packages given back through the free hook. A refused package must be released
        // once, neither kept nor released twice.
        const int freed = mod_test_freed();
        lobby_mod_xfer_set_path(c.path);
        feed(sig("g-2", 110, "pkg.a@2.0"));
        Peer guest("g-2", false);
        // Nothing is decided before the link is up.
        ASSERT_TRUE(pump_until(guest, [&] { return g_lc.modx.connected_ms != 0; }));
        const bool unknown = std::strcmp(c.path, "unknown") == 0;
        if (unknown) {
            // While the path is unknown the package is held back for 2000 ms from the connection:
            // at 1999 it is still unsent, one more and it goes out without the cap.
            s_now = g_lc.modx.connected_ms + 1999;
            vnet_lobby_mod_xfer_pump();
            EXPECT_EQ(g_lc.modx.queued, 0);
            EXPECT_NE(g_lc.modx.blob, nullptr);
            s_now += 1;
        }
        vnet_lobby_mod_xfer_pump();
        messages(&guest);
        if (!c.sends) {
            EXPECT_EQ(g_lc.modx.active, 0);
            // To the host a refusal is not a failure of its own, so it reports idle. The reason
            // travels to the guest as a signal.
            EXPECT_EQ(vnet_lobby_mod_progress(), -1);
            EXPECT_EQ(mod_test_freed(), freed + 1);
            const std::vector<json> refusal = signals_of(111);
            ASSERT_EQ(refusal.size(), 1u);
            EXPECT_EQ(refusal[0]["to_player_id"], "g-2");
            EXPECT_EQ(refusal[0]["text"].get<std::string>().rfind("pkg.a is 6.0 MB. This connection", 0), 0u);
            EXPECT_TRUE(diag_has("refusing to relay pkg.a@2.0 - pkg.a is 6.0 MB."));
            continue;
        }
        EXPECT_EQ(g_lc.modx.queued, 1);
        // The line must appear for the unknown path and be absent for the others, which the
        // diag.clear() above makes possible to tell.
        EXPECT_EQ(unknown,
                  diag_has("could not tell whether this link is relayed (path=\"unknown\") - sending "
                           "pkg.a@2.0 uncapped"));
        EXPECT_TRUE(diag_has("sending pkg.a@2.0 (" + std::to_string(c.size) + " bytes) over the " + c.path +
                             " path"));
        EXPECT_TRUE(signals_of(111).empty());
        // Being queued is what this case asks for; cancelling saves sending megabytes and leaves
        // the host idle for the next case.
        vnet_lobby_mod_cancel();
    }
    s_real = false;
}

TEST_F(ModXfer, RelaySizeCheckForCallers) {
    // Filled beforehand, so the check for "" proves that an allowed size empties the buffer and
    // leaves no old refusal in it.
    char text[400] = "stale";
    EXPECT_EQ(vnet_lobby_mod_relay_size_allows(nullptr, 100u << 20, "Big", text, sizeof text), 1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(vnet_lobby_mod_relay_size_allows("host", 100u << 20, "Big", text, sizeof text), 1);
    EXPECT_EQ(vnet_lobby_mod_relay_size_allows("relay", 5u << 20, "Big", text, sizeof text), 1);
    // One byte over the cap is refused though the text still rounds to "5.0 MB". 7864320 is 7.5 *
    // 1048576, hence "7.5 MB", and a missing name becomes "that mod".
    EXPECT_EQ(vnet_lobby_mod_relay_size_allows("relay", (5u << 20) + 1, "Big", text, sizeof text), 0);
    EXPECT_EQ(std::string(text).rfind("Big is 5.0 MB. ", 0), 0u);
    EXPECT_EQ(vnet_lobby_mod_relay_size_allows("relay", 7864320, nullptr, text, sizeof text), 0);
    EXPECT_EQ(std::string(text).rfind("that mod is 7.5 MB. ", 0), 0u);
}

}  // namespace
