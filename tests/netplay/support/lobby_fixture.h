// What the lobby tests stand on: child programs that speak JSON lines (the fake lobby server,
// np_peer, a python3-websockets server), started with an argument vector and their standard
// input and output as pipes, read with time limits, and stopped by process id: standard input
// closed first, killed if it is still running when the tests' patience runs out.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ice_fixtures.h"
#include "platform/platform_process.h"

// One child whose standard output is read line by line.
class LineChild {
   public:
    LineChild() = default;
    ~LineChild() { stop(); }
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    bool start(const std::vector<std::string>& argv);
    // The next output line (without its newline) within `timeout_ms`; false at the end of the
    // output or when the time ran out.
    bool read_line(std::string* line, int timeout_ms);
    bool write_line(const std::string& line);
    // Closes the child's input, waits for it to end (for the tests' patience at most), then kills
    // it. Its status (as platform_wait_process gives it), or -1 when nothing ran.
    int stop();
    int64_t pid() const { return m_child.pid; }

   private:
    PlatformChild m_child;
    std::string m_partial;
};

// A child whose output lines after its first are JSON events.
class JsonChild {
   public:
    bool start(const std::vector<std::string>& argv) { return m_child.start(argv); }
    void command(const nlohmann::json& cmd);
    // The first event not matched before that satisfies `match`, calling `idle` between reads
    // (every 2 ms while nothing arrives). Every event is kept in history(). Null when
    // `timeout_ms` passed first.
    nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& match, int timeout_ms,
                            const std::function<void()>& idle = {});
    // Takes in whatever the child has written so far, without waiting.
    void poll();
    // Reads every event that arrives within `ms` (calling `idle` meanwhile).
    void collect(int ms, const std::function<void()>& idle = {});
    const std::vector<nlohmann::json>& history() const { return m_history; }
    // Events of history() whose "ev" is `ev`.
    std::vector<nlohmann::json> events(const char* ev) const;
    int stop() { return m_child.stop(); }
    int64_t pid() const { return m_child.pid(); }
    LineChild& child() { return m_child; }

   private:
    bool read_one(int timeout_ms);
    LineChild m_child;
    std::deque<nlohmann::json> m_unseen;
    std::vector<nlohmann::json> m_history;
};

// Matches events by their "ev" and, when given, one more member.
std::function<bool(const nlohmann::json&)> lobby_ev(const char* ev);
std::function<bool(const nlohmann::json&)> lobby_ev(const char* ev, const char* key,
                                                    const nlohmann::json& value);

// The fake lobby's answer to a TURN credentials request for coturn `turn` on 127.0.0.1 (STUN
// and TURN on one port, its long-term user).
inline nlohmann::json lobby_turn_answer(const VNetTestTurn& turn) {
    return {{"ok", true},
            {"stun_host", "127.0.0.1"},
            {"stun_port", turn.port},
            {"turn_host", "127.0.0.1"},
            {"turn_port", turn.port},
            {"username", turn.user},
            {"password", turn.pass},
            {"ttl_secs", 600}};
}

// tests/netplay/fake_lobby.py on 127.0.0.1, plain or with TLS.
class FakeLobby : public JsonChild {
   public:
    // Starts the server and reads "LISTENING <port>" within 5 s. `runner` goes before the
    // command (NetNamespace::exec_argv({}) runs it inside a namespace).
    bool start(const std::string& cert = "", const std::string& key = "",
               const std::vector<std::string>& runner = {});
    int port() const { return m_port; }
    // "ws://127.0.0.1:<port>/", or wss:// when started with a certificate.
    std::string url() const;
    // The client frames logged so far.
    std::vector<nlohmann::json> frames() const { return events("frame"); }
    // Sends a command and returns once the server has carried it out (its "sync" answer came),
    // calling `idle` while it waits. The server reads commands apart from its connections, so a
    // command merely sent can still be waiting when the client's next message is answered. Every
    // command that configures the server ("upgrade", "rooms", "list", "automatch", "pong",
    // "probe_signal", "auth_..."; "udp_probe" answers with an event of its own) goes through
    // here; command() is left for those whose effect the test then waits to see (a frame sent, a
    // connection dropped). FAKE_LOBBY_COMMAND_DELAY_MS (see fake_lobby.py) makes the server carry
    // out its commands late, which shows a test that does not wait.
    bool command_done(const nlohmann::json& cmd, const std::function<void()>& idle = {});

   private:
    int m_port = 0;
    bool m_tls = false;
    int m_syncs = 0;
};

// The lobby test programs and scripts, as the build names them.
const char* lobby_test_python3(void);
std::string lobby_test_script(const char* name);  // a file of tests/netplay/
const char* lobby_test_np_peer(void);
const char* lobby_test_openssl(void);
