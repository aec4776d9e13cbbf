// Guards the end of a match when a seat goes against the seats that stay naming the wrong reason.
// Regression: a player who left (Escape, the window closed, or a goodbye naming no reason, as a
// build that names none sends it) ended the seats that stayed with peer_disconnect, their logs
// saying "left or was silent" and their players told that the other one stopped responding; a seat
// that falls silent must still end them so. Every seat that stays must end for the same reason,
// whichever goodbye it hears first. Regression: a seat that ended on a drained match, a failed ICE
// connection, its connect time-out or another seat's leaving said goodbye naming nothing, so the
// seats that stayed ended as if a player had left and told their players so. One seat is the
// game's netplay glue behind the host barrier, the others are engine sessions, all on the
// in-memory network.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "netplay/snes_host_app.h"
#include "netplay/snes_host_session.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_netplay_end_reason.h"
#include "netplay/snes_netplay_rb.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vnet/vnet_rb_driver.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "runtime/common_rtl.h"
#include "session_fixtures.h"
#include "test_support.h"
#include "test_wait.h"
#include "vnet_memnet.h"

namespace {

constexpr uint32_t SESSION = 77;
constexpr int BASE_PORT = 7400;
constexpr int DELAY = 2;
// Virtual milliseconds a seat that stays may take to end: past the 1,500 ms of silence.
constexpr int END_WITHIN_MS = 5000;
// Virtual milliseconds a drain may take: past the driver's 10 s for the others' promises, which
// engine sessions without a driver never send.
constexpr int DRAIN_WITHIN_MS = 12000;
// What a match from the lobby leaves for the next program: "v1", "online", the player's code and
// its words.
constexpr char REMATCH_NOTE[] = "VANTREL_NETPLAY_REMATCH";

std::string endpoint(int seat) {
    return "127.0.0.1:" + std::to_string(BASE_PORT + seat);
}

// How the leaving seat goes. A player's leaving and a seat's silence; then the ends of a seat
// whose player stays: a drained rollback match, a connect time-out, a failed ICE connection and a
// refusal (the glue can be brought to the first two here, an engine seat names any in its goodbye).
enum class Way { escape, window_closed, no_reason, silence, drain, connect_timeout, ice_failed, refusal };

const char* way_name(Way w) {
    switch (w) {
        case Way::escape: return "Escape";
        case Way::window_closed: return "window closed";
        case Way::no_reason: return "a goodbye naming no reason";
        case Way::silence: return "silence";
        case Way::drain: return "a drained match";
        case Way::connect_timeout: return "a connect time-out";
        case Way::ice_failed: return "a failed ICE connection";
        case Way::refusal: return "a refusal";
    }
    return "?";
}

// One match: the glue plays seat `glue`, engine sessions the others. Seat `leaver` goes `way`; when
// the glue is that seat its player quits, it drains or its connect time-out runs out, else the
// session says `word` in its goodbye ("" none). With `first` >= 0 the goodbye of the leaver is lost
// and seat `first`, which stays, says goodbye first with `first_word` ("" none). Seat `absent`
// (>= 0) never comes, so the match never runs. `from_lobby`: the match came from the lobby.
struct Pass {
    int seats;
    bool rollback;
    int glue;
    int leaver;
    Way way;
    std::string word;
    int first;
    std::string first_word;
    int absent = -1;
    bool from_lobby = false;
};

struct Outcome {
    std::string ended;  // the reason the glue ended with; empty when it did not end
    std::string log;    // the glue's lines, one per line
    // What the engine seats heard the glue's goodbye name: seat -> reason ("" none); absent when
    // none came.
    std::map<int, std::string> goodbye;
    // From the lobby: the code the glue's player is shown ("" none).
    std::string shown;
};

int s_quit_code = 0;

class NetplayLeave : public ::testing::Test {
   protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_TRUE(platform_get_cwd(cwd, sizeof cwd));
        cwd_ = cwd;
        // A guest seat moves its saves below the working folder.
        ASSERT_TRUE(platform_set_cwd(pellory_test_temp_dir("np-leave").c_str()));
        RtlSetMultitap(1, 1);
        // The rollback driver lives for the process: a mod set an earlier test gave it would hold
        // a drain's long match at its start gate, which the engine seats never answer.
        snes_netplay_rb_set_modset(nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        RtlSetMultitap(1, 0);
        platform_set_cwd(cwd_.c_str());
    }

    static VNetSession* engine_seat(VNetMemNet* net, int seats, int seat) {
        VNetSession* s = vnet_test_session(vnet_test_quiet_hooks(net), seats, seat, DELAY, SESSION);
        if (!s) return nullptr;
        int started;
        if (seats > 2 && seat == 0)
            started = vnet_session_start_lan_hub(s, endpoint(0).c_str());
        else
            started =
                vnet_session_start_lan(s, endpoint(seat).c_str(), endpoint(seats > 2 ? 0 : 1 - seat).c_str());
        if (started != 0) {
            vnet_session_destroy(s);
            return nullptr;
        }
        return s;
    }

    static Outcome run(const Pass& p) {
        Outcome out;
        VNetMemNet* net = vnet_memnet_create(11);
        vnet_memnet_install(net);
        vnet_memnet_advance_ms(net, 1000);
        vantrel_netplay_host_set_runtime_error(nullptr);  // no code of an earlier pass
        PlatformDiagCapture capture;

        SnesNetplayConfig config;
        snes_netplay_config_defaults(&config);
        config.enabled = 1;
        config.seats = p.seats;
        config.local_seat = p.glue;
        config.rollback = p.rollback ? 1 : 0;
        config.input_delay = DELAY;
        config.session_id = SESSION;
        config.lan_hub = p.seats > 2 ? 1 : 0;
        std::snprintf(config.bind, sizeof config.bind, "%s", endpoint(p.glue).c_str());
        const std::string peer = p.seats > 2 ? (p.glue ? endpoint(0) : "") : endpoint(1 - p.glue);
        std::snprintf(config.peer, sizeof config.peer, "%s", peer.c_str());
        EXPECT_EQ(snes_netplay_start(&config), SNES_NETPLAY_START_OK);
        EXPECT_EQ(snes_netplay_rollback_active(), p.rollback);
        EXPECT_NE(snes_netplay_waiting_for(), nullptr) << "no seat has answered yet";

        std::map<int, VNetSession*> others;
        std::map<int, bool> gone, told;
        for (int seat = 0; seat < p.seats; seat++) {
            if (seat == p.glue || seat == p.absent) continue;
            others[seat] = engine_seat(net, p.seats, seat);
            EXPECT_TRUE(others[seat]) << "seat " << seat;
        }

        s_quit_code = 0;
        SnesHostBarrierHooks hooks{};
        hooks.sample_pad = [](void*) -> uint16_t { return 0x0123; };
        hooks.poll_quit = [](void*, int* code) { *code = s_quit_code; };
        int keep_running = 1;
        // One millisecond of the match: every seat that is there pumps and admits what it can.
        auto step = [&] {
            for (auto& [seat, s] : others) {
                if (!s || gone[seat]) continue;
                vnet_session_pump(s);
                if (!vnet_session_is_running(s)) continue;
                if (!told[seat]) {
                    // The delay-sync start check's digest of tick 0 (the glue's, without a machine).
                    told[seat] = vnet_session_send_rb_frame_commit(s, 0, 0) == 0;
                }
                if (vnet_session_try_admit(s, vnet_session_sim_tick(s))) vnet_session_advance(s);
            }
            if (keep_running) {
                snes_netplay_pump();
                if (snes_host_barrier_admit(p.from_lobby, &keep_running, &hooks) && keep_running)
                    snes_netplay_finish_frame();
            }
            vnet_memnet_advance_ms(net, 1);
        };
        auto all_running = [&] {
            for (auto& [seat, s] : others)
                if (!s || !vnet_session_is_running(s)) return false;
            return snes_netplay_is_running();
        };
        if (p.absent < 0) {
            for (int ms = 0; ms < 3000 && !(all_running() && (p.rollback || snes_netplay_sim_tick() >= 40));
                 ms++)
                step();
            EXPECT_TRUE(all_running());
            EXPECT_EQ(snes_netplay_waiting_for(), nullptr) << "the session runs";
            if (!p.rollback) {
                EXPECT_GE(snes_netplay_sim_tick(), 40u) << "the match runs before the seat goes";
            }
        }
        for (int ms = 0; ms < 100; ms++) step();
        EXPECT_TRUE(keep_running) << "nothing ends the match before the seat goes";
        if (p.absent >= 0) {
            EXPECT_FALSE(snes_netplay_is_running()) << "a seat never came";
            for (auto& [seat, s] : others)
                EXPECT_GE(vnet_session_peer_rx_age_ms(s, p.glue), 0) << "seat " << seat << " heard the glue";
        }

        if (p.leaver == p.glue) {
            if (p.way == Way::drain)
                vnet_rb_driver_request_quiesce(snes_netplay_rb_driver());
            else if (p.way == Way::connect_timeout)
                hooks.connect_timeout_ms = 1;  // on the host's clock, which the network does not move
            else
                s_quit_code = p.way == Way::window_closed ? 2 : 1;
        } else {
            VNetSession* leaver = others[p.leaver];
            if (p.first < 0 && p.way != Way::silence) {
                if (p.word.empty())
                    vnet_session_send_bye(leaver);
                else
                    vnet_session_send_bye_reason(leaver, p.word.c_str());
            }
            gone[p.leaver] = true;
            if (p.first >= 0) {
                VNetSession* first = others[p.first];
                if (p.first_word.empty())
                    vnet_session_send_bye(first);
                else
                    vnet_session_send_bye_reason(first, p.first_word.c_str());
                gone[p.first] = true;
            }
        }
        if (p.leaver == p.glue && p.way == Way::connect_timeout) {
            pellory_test_wait_until(
                [&] {
                    step();
                    return !keep_running;
                },
                PELLORY_TEST_PATIENCE_MS, 0);
        }
        const int within = p.way == Way::drain ? DRAIN_WITHIN_MS : END_WITHIN_MS;
        for (int ms = 0; ms < within && keep_running; ms++) step();
        // The glue's goodbye reaches the seats still there.
        for (int ms = 0; ms < 50; ms++) step();
        for (auto& [seat, s] : others) {
            if (gone[seat] || !vnet_session_peer_gone(s, p.glue)) continue;
            const char* reason = vnet_session_peer_bye_reason(s, p.glue);
            out.goodbye[seat] = reason ? reason : "";
        }

        for (const PlatformDiagCapture::Line& line : capture.lines()) {
            out.log += line.text + "\n";
            char reason[64];
            if (std::sscanf(line.text.c_str(), "snes_netplay: ended (%63[^)])", reason) == 1)
                out.ended = reason;
        }
        if (p.from_lobby) {
            const char* note = platform_env_get(REMATCH_NOTE);
            const std::string head = "v1\tonline\t";
            if (note && std::string(note).rfind(head, 0) == 0) {
                const std::string rest = note + head.size();
                out.shown = rest.substr(0, rest.find('\t'));
            }
            platform_env_set(REMATCH_NOTE, nullptr);
            vantrel_netplay_host_set_runtime_error(nullptr);
        }
        snes_netplay_shutdown();
        snes_netplay_clear_return_to_lobby();
        for (auto& [seat, s] : others) vnet_session_destroy(s);
        vnet_memnet_destroy(net);
        return out;
    }

    std::string cwd_;
};

bool has(const std::string& log, const std::string& text) {
    return log.find(text) != std::string::npos;
}

std::string seat_left(int seat) {
    return "snes_netplay: seat " + std::to_string(seat) + " left";
}

std::string seat_silent(int seat) {
    return "snes_netplay: seat " + std::to_string(seat) + " was silent for 1500 ms";
}

TEST_F(NetplayLeave, EverySeatThatStaysEndsForHowTheSeatLeft) {
    for (const bool rollback : {false, true}) {
        for (const int seats : {2, 3}) {
            for (const Way way : {Way::escape, Way::window_closed, Way::no_reason, Way::silence}) {
                const std::string expected =
                    way == Way::silence ? SNES_NETPLAY_END_PEER_DISCONNECT : SNES_NETPLAY_END_PEER_LEFT;
                // A guest leaves, and with three seats the hub as well.
                for (int leaver = seats > 2 ? 0 : 1; leaver < 2; leaver++) {
                    const std::string trace = std::string(rollback ? "rollback" : "delay-sync") + ", " +
                                              std::to_string(seats) + " seats, seat " +
                                              std::to_string(leaver) + " leaves by " + way_name(way);
                    SCOPED_TRACE(trace);
                    // The goodbye of a seat whose player leaves, from the glue in that seat.
                    std::string word;
                    if (way == Way::escape || way == Way::window_closed) {
                        const Outcome left = run({seats, rollback, leaver, leaver, way, "", -1, ""});
                        EXPECT_EQ(left.ended, way == Way::escape ? SNES_NETPLAY_END_ESCAPE
                                                                 : SNES_NETPLAY_END_WINDOW_CLOSED)
                            << left.log;
                        ASSERT_EQ(left.goodbye.size(), static_cast<size_t>(seats - 1))
                            << "every other seat hears the goodbye\n"
                            << left.log;
                        word = left.goodbye.begin()->second;
                        for (const auto& [seat, said] : left.goodbye)
                            EXPECT_EQ(said, word) << "seat " << seat;
                    }
                    // Each seat that stays, hearing the leaver (its goodbye, or its silence).
                    std::map<int, std::string> stayed_goodbye;
                    for (int stayer = 0; stayer < seats; stayer++) {
                        if (stayer == leaver) continue;
                        SCOPED_TRACE("seat " + std::to_string(stayer) + " stays");
                        const Outcome o = run({seats, rollback, stayer, leaver, way, word, -1, ""});
                        EXPECT_EQ(o.ended, expected) << o.log;
                        if (way == Way::silence) {
                            EXPECT_TRUE(has(o.log, seat_silent(leaver))) << o.log;
                            EXPECT_FALSE(has(o.log, seat_left(leaver))) << o.log;
                        } else {
                            EXPECT_TRUE(has(o.log, seat_left(leaver))) << o.log;
                            EXPECT_FALSE(has(o.log, " was silent for ")) << o.log;
                        }
                        // Its own goodbye names why it ended, not a leaving of its own.
                        for (const auto& [seat, said] : o.goodbye) {
                            if (seat == leaver) continue;
                            EXPECT_EQ(said, expected) << "seat " << seat << " heard seat " << stayer;
                            stayed_goodbye[stayer] = said;
                        }
                    }
                    if (seats < 3) continue;
                    // A seat that stays and hears first the goodbye of the other one that stays
                    // (the leaver's lost) ends for the same reason. Through a hub that left, the
                    // guests hear each other no more.
                    if (leaver == 0) continue;
                    for (int stayer = 0; stayer < seats; stayer++) {
                        if (stayer == leaver) continue;
                        const int first = 3 - leaver - stayer;
                        SCOPED_TRACE("seat " + std::to_string(stayer) + " stays, seat " +
                                     std::to_string(first) + " said goodbye first");
                        ASSERT_EQ(stayed_goodbye.count(first), 1u) << "seat " << first << " said goodbye";
                        const Outcome o =
                            run({seats, rollback, stayer, leaver, way, word, first, stayed_goodbye[first]});
                        EXPECT_EQ(o.ended, expected) << o.log;
                        EXPECT_TRUE(has(o.log, seat_left(first) + " (" + expected + ")\n")) << o.log;
                    }
                }
            }
        }
    }
}

// A seat whose player stays ends the match for a reason of its own: its goodbye names it, and a
// seat that hears it ends for what happened, says so to its player and in its own goodbye, and
// logs the word. It takes the goodbye for no player's leaving, and for no refusal unless it is one.
// The glue is brought to a drain and to a connect time-out here (its seats are on this network,
// an ICE agent is not); an engine seat names each word.
TEST_F(NetplayLeave, AGoodbyeNamesWhyItsSeatEndedAndTheSeatsThatStayEndForThat) {
    struct Case {
        Way way;
        int seats;
        bool rollback;
        const char* word;   // what the goodbye of the seat that ends names
        const char* stays;  // the reason a seat that hears it ends with, which its goodbye names
        const char* shown;  // the code that seat's player is shown
        const char* own;    // the code the player of the glue's seat that ends is shown
    };
    // Regression: the player of a seat that drained itself was shown no code, while the others
    // read that the match had ended; and a seat that heard another's connection never came told
    // its player to allow the game through the firewall, although its own link worked.
    const Case cases[] = {
        {Way::drain, 2, true, SNES_NETPLAY_END_QUIESCED, SNES_NETPLAY_END_QUIESCED, SNES_NETPLAY_END_QUIESCED,
         SNES_NETPLAY_END_QUIESCED},
        {Way::drain, 3, true, SNES_NETPLAY_END_QUIESCED, SNES_NETPLAY_END_QUIESCED, SNES_NETPLAY_END_QUIESCED,
         SNES_NETPLAY_END_QUIESCED},
        {Way::connect_timeout, 3, false, SNES_NETPLAY_END_CONNECT_TIMEOUT, SNES_NETPLAY_END_CONNECT_TIMEOUT,
         SNES_NETPLAY_END_PEER_COULD_NOT_CONNECT, SNES_NETPLAY_END_CONNECT_TIMEOUT_LAN},
        {Way::ice_failed, 2, false, SNES_NETPLAY_END_ICE_FAILED, SNES_NETPLAY_END_ICE_FAILED,
         SNES_NETPLAY_END_PEER_COULD_NOT_CONNECT, nullptr},
        {Way::ice_failed, 3, true, SNES_NETPLAY_END_ICE_FAILED, SNES_NETPLAY_END_ICE_FAILED,
         SNES_NETPLAY_END_PEER_COULD_NOT_CONNECT, nullptr},
        {Way::refusal, 2, false, VNET_END_STATE_DIVERGED, VNET_END_STATE_DIVERGED, VNET_END_STATE_DIVERGED,
         nullptr},
        {Way::refusal, 3, true, VNET_END_STATE_DIVERGED, VNET_END_STATE_DIVERGED, VNET_END_STATE_DIVERGED,
         nullptr},
    };
    for (const Case& c : cases) {
        const std::string trace = std::string(way_name(c.way)) + ", " + std::to_string(c.seats) + " seats" +
                                  (c.rollback ? ", rollback" : "");
        SCOPED_TRACE(trace);
        // A connect time-out comes while a seat is missing: the third one never comes.
        const int absent = c.way == Way::connect_timeout ? 2 : -1;
        // The seat that ends is the glue, the host and a guest in turn.
        if (c.way == Way::drain || c.way == Way::connect_timeout) {
            for (int ender = 0; ender < 2; ender++) {
                SCOPED_TRACE("seat " + std::to_string(ender) + " ends");
                const Outcome o =
                    run({c.seats, c.rollback, ender, ender, c.way, "", -1, "", absent, /*from_lobby=*/true});
                EXPECT_EQ(o.ended, c.word) << o.log;
                EXPECT_EQ(o.shown, c.own) << o.log;
                ASSERT_EQ(o.goodbye.size(), static_cast<size_t>(c.seats - 1 - (absent >= 0)))
                    << "every other seat there hears the goodbye\n"
                    << o.log;
                for (const auto& [seat, said] : o.goodbye) EXPECT_EQ(said, c.word) << "seat " << seat;
            }
        }
        // The seat that ends is an engine seat; the glue hears it, in every other seat there.
        for (int ender = 0; ender < 2; ender++) {
            for (int stayer = 0; stayer < c.seats; stayer++) {
                if (stayer == ender || stayer == absent) continue;
                SCOPED_TRACE("seat " + std::to_string(ender) + " ends, seat " + std::to_string(stayer) +
                             " hears it");
                const Outcome o = run(
                    {c.seats, c.rollback, stayer, ender, c.way, c.word, -1, "", absent, /*from_lobby=*/true});
                EXPECT_EQ(o.ended, c.stays) << o.log;
                EXPECT_EQ(o.shown, c.shown) << o.log;
                const std::string named =
                    seat_left(ender) + (c.way == Way::refusal ? " refusing the match" : "");
                EXPECT_TRUE(has(o.log, named + " (" + c.word + ")\n")) << o.log;
                EXPECT_EQ(has(o.log, "refus"), c.way == Way::refusal) << o.log;
                EXPECT_FALSE(has(o.log, " was silent for ")) << o.log;
                // The third seat hears the glue's goodbye, unless it was through the hub that left.
                const bool hub_left = ender == 0 && stayer != 0;
                const size_t hearers = hub_left ? 0u : static_cast<size_t>(c.seats - 2 - (absent >= 0));
                EXPECT_EQ(o.goodbye.size(), hearers) << o.log;
                for (const auto& [seat, said] : o.goodbye) EXPECT_EQ(said, c.stays) << "seat " << seat;
                if (c.way == Way::refusal) {
                    // Every seat's player goes back to the lobby, however many there are.
                    const std::string back =
                        c.seats == 2 ? "returning both players to the lobby"
                                     : "returning all " + std::to_string(c.seats) + " players to the lobby";
                    EXPECT_TRUE(
                        has(o.log, "snes_netplay: match refused (" + std::string(c.word) + ") at sim="))
                        << o.log;
                    EXPECT_TRUE(has(o.log, " — leaving the match; " + back + "\n")) << o.log;
                }
            }
        }
    }
}

}  // namespace
