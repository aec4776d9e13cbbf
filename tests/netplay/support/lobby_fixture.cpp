/*
 * Runs child programs over pipes and turns their output lines into JSON events that a test can
 * wait for. Bytes gather in LineChild until a newline completes a line; JsonChild parses that line
 * and stores the event twice, once for matching and once for the record. FakeLobby builds on both:
 * it reads the server's first line raw to learn the port, then exchanges commands and events.
 * Commands and waits need a successful start() first.
 */
#include "lobby_fixture.h"

#include <cstdlib>
#include <cstring>

#include "../../test_wait.h"
#include "platform/platform_time.h"

#ifndef LOBBY_TEST_PYTHON3
#define LOBBY_TEST_PYTHON3 "/usr/bin/python3"
#endif
#ifndef LOBBY_TEST_OPENSSL
#define LOBBY_TEST_OPENSSL "/usr/bin/openssl"
#endif

bool LineChild::start(const std::vector<std::string>& argv) {
    stop();
    // Bytes left over from an earlier child would otherwise be read as the beginning of the new
    // child's first line.
    m_partial.clear();
    return platform_spawn_process(argv, &m_child) == 0;
}

bool LineChild::read_line(std::string* line, int timeout_ms) {
    const uint64_t deadline = platform_ticks_ms() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        const size_t newline = m_partial.find('\n');
        if (newline != std::string::npos) {
            *line = m_partial.substr(0, newline);
            m_partial.erase(0, newline + 1);
            return true;
        }
        const uint64_t now = platform_ticks_ms();
        // A timeout of zero or less does not give up here: it goes on to a read that waits 0 ms,
        // so what already lies in the pipe is taken in. Either way an unfinished line stays in
        // m_partial for the next call.
        if (now >= deadline && timeout_ms > 0) return false;
        char buffer[65536];
        const int n = platform_child_read(&m_child, buffer, sizeof buffer,
                                          static_cast<int>(deadline > now ? deadline - now : 0));
        if (n <= 0) return false;
        m_partial.append(buffer, static_cast<size_t>(n));
    }
}

bool LineChild::write_line(const std::string& line) {
    const std::string text = line + "\n";
    return platform_child_write(&m_child, text.data(), text.size()) == 0;
}

int LineChild::stop() {
    if (m_child.pid <= 0) return -1;
    platform_child_close_input(&m_child);
    // What it still writes is read and dropped meanwhile: a full pipe must not keep it from ending.
    const uint64_t deadline = platform_ticks_ms() + PELLORY_TEST_PATIENCE_MS;
    int status = -2;
    // A status of -2 means the child still runs. The loop ends on another status or at the
    // deadline, and a child still at -2 after it is stopped by force.
    while ((status = platform_wait_process(m_child.pid, 20)) == -2 && platform_ticks_ms() < deadline) {
        char buffer[4096];
        while (platform_child_read(&m_child, buffer, sizeof buffer, 0) > 0) {
        }
    }
    if (status == -2) status = platform_stop_process(m_child.pid, 0);
    platform_child_close_output(&m_child);
    // With the handle reset, a second stop(), such as the destructor's, finds no pid and returns
    // -1.
    m_child = PlatformChild{};
    return status;
}

void JsonChild::command(const nlohmann::json& cmd) {
    m_child.write_line(cmd.dump());
}

bool JsonChild::read_one(int timeout_ms) {
    std::string line;
    if (!m_child.read_line(&line, timeout_ms)) return false;
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    // A line that does not parse is kept as a "text" event, so stray output shows up in the
    // history instead of being lost.
    if (event.is_discarded()) event = nlohmann::json{{"ev", "text"}, {"text", line}};
    m_unseen.push_back(event);
    m_history.push_back(event);
    return true;
}

nlohmann::json JsonChild::wait_for(const std::function<bool(const nlohmann::json&)>& match, int timeout_ms,
                                   const std::function<void()>& idle) {
    const uint64_t deadline = platform_ticks_ms() + static_cast<uint64_t>(timeout_ms);
    for (;;) {
        // The search starts at the oldest unseen event and removes just the match, so events
        // passed over remain for a later wait. It runs before the deadline check, so a timeout of
        // 0 still searches what was read earlier.
        for (auto it = m_unseen.begin(); it != m_unseen.end(); ++it) {
            if (match(*it)) {
                nlohmann::json found = *it;
                m_unseen.erase(it);
                return found;
            }
        }
        if (platform_ticks_ms() >= deadline) return nullptr;
        if (idle) idle();
        while (read_one(idle ? 2 : 20)) {
        }
    }
}

void JsonChild::poll() {
    while (read_one(0)) {
    }
}

void JsonChild::collect(int ms, const std::function<void()>& idle) {
    const uint64_t deadline = platform_ticks_ms() + static_cast<uint64_t>(ms);
    while (platform_ticks_ms() < deadline) {
        if (idle) idle();
        while (read_one(2)) {
        }
    }
}

std::vector<nlohmann::json> JsonChild::events(const char* ev) const {
    std::vector<nlohmann::json> out;
    // A line such as 42 is valid JSON but no object, and value() would throw on it, hence the
    // is_object() test.
    for (const nlohmann::json& e : m_history)
        if (e.is_object() && e.value("ev", "") == ev) out.push_back(e);
    return out;
}

std::function<bool(const nlohmann::json&)> lobby_ev(const char* ev) {
    const std::string name = ev;
    return [name](const nlohmann::json& e) { return e.is_object() && e.value("ev", "") == name; };
}

std::function<bool(const nlohmann::json&)> lobby_ev(const char* ev, const char* key,
                                                    const nlohmann::json& value) {
    const std::string name = ev;
    const std::string member = key;
    return [name, member, value](const nlohmann::json& e) {
        return e.is_object() && e.value("ev", "") == name && e.contains(member) && e[member] == value;
    };
}

bool FakeLobby::start(const std::string& cert, const std::string& key,
                      const std::vector<std::string>& runner) {
    std::vector<std::string> argv = runner;
    for (const std::string& a : {std::string(lobby_test_python3()), lobby_test_script("fake_lobby.py"),
                                 std::string("--listen"), std::string("127.0.0.1:0")})
        argv.push_back(a);
    m_tls = !cert.empty();
    if (m_tls) {
        argv.push_back("--tls");
        argv.push_back(cert);
        argv.push_back(key);
    }
    if (!JsonChild::start(argv)) return false;
    std::string line;
    if (!child().read_line(&line, PELLORY_TEST_PATIENCE_MS) || line.rfind("LISTENING ", 0) != 0) return false;
    // The number follows the 10 characters of "LISTENING ", so "LISTENING 43127" gives 43127. Text
    // that is no number gives 0, which counts as a failed start.
    m_port = std::atoi(line.c_str() + 10);
    return m_port > 0;
}

bool FakeLobby::command_done(const nlohmann::json& cmd, const std::function<void()>& idle) {
    command(cmd);
    // A new id for each call keeps a late answer to an earlier, timed-out sync from passing for
    // this one.
    const int id = ++m_syncs;
    command({{"cmd", "sync"}, {"id", id}});
    return !wait_for(lobby_ev("sync", "id", id), PELLORY_TEST_PATIENCE_MS, idle).is_null();
}

std::string FakeLobby::url() const {
    return std::string(m_tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(m_port) + "/";
}

const char* lobby_test_python3(void) {
    return LOBBY_TEST_PYTHON3;
}

std::string lobby_test_script(const char* name) {
    return std::string(LOBBY_TEST_SOURCE_DIR) + "/" + name;
}

const char* lobby_test_np_peer(void) {
    return LOBBY_TEST_NP_PEER;
}

const char* lobby_test_openssl(void) {
    return LOBBY_TEST_OPENSSL;
}
