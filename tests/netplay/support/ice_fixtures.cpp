/*
 * Starts a coturn server as a child process and drives two ICE agents against each other in one
 * loop. The server counts as started only once a reply carries the transaction id of a STUN
 * request, sent from inside its network namespace if it has one. Each agent's callback appends to
 * its peer's out list; the pump polls both agents, relabels new entries as remote signals and
 * pushes them to the other agent. The delivered index keeps an entry from being handed over twice.
 */
#include "ice_fixtures.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_platform.h"
#include "platform/platform_process.h"
#include "test_support.h"

#ifndef VNET_TURNSERVER
#define VNET_TURNSERVER "/usr/bin/turnserver"
#endif

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001u;

// One STUN binding request (no attributes) and a wait for any success response.
bool stun_answers(int port, int timeout_ms) {
    uint64_t s = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(s)) return false;
    const VNetSockAddr any = vnet_sockaddr_ipv4(LOOPBACK, 0);
    const VNetSockAddr server = vnet_sockaddr_ipv4(LOOPBACK, static_cast<uint16_t>(port));
    bool ok = vnet_os_bind(s, &any) == 0 && vnet_os_set_nonblocking(s) == 0;
    // The 20-byte STUN header: type 0x0001, length 0 because no attributes follow, the magic
    // cookie 0x2112A442, then 12 bytes for the random transaction id.
    uint8_t request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    vnet_os_random_bytes(request + 8, 12);
    const uint64_t end = vnet_os_monotonic_ms() + static_cast<uint64_t>(timeout_ms);
    bool answered = false;
    while (ok && !answered && vnet_os_monotonic_ms() < end) {
        // Sent again on every pass, since a datagram that arrives before the server listens is
        // lost. The id stays the same, so a late reply to an earlier send still matches.
        vnet_os_sendto(s, request, sizeof request, &server);
        if (vnet_os_poll_recv(s, 100) != 1) continue;
        uint8_t reply[512];
        VNetSockAddr from;
        const int n = vnet_os_recvfrom(s, reply, sizeof reply, &from, nullptr);
        // 0x0101 is the binding success type, and bytes 8 to 19 must repeat our id. A short or
        // foreign datagram leaves answered false and the loop goes on until the deadline.
        answered =
            n >= 20 && reply[0] == 0x01 && reply[1] == 0x01 && std::memcmp(reply + 8, request + 8, 12) == 0;
    }
    vnet_os_socket_destroy(&s);
    return answered;
}

void carry(VNetTestIcePeer* from, VNetTestIcePeer* to) {
    while (from->delivered < from->out.size()) {
        const VNetIceSignal s = vnet_test_as_remote(from->out[from->delivered++]);
        vnet_ice_agent_push_signal(to->agent, &s);
    }
}

void collect(const VNetIceSignal* signal, void* user) {
    static_cast<VNetTestIcePeer*>(user)->out.push_back(*signal);
}

// The state alone is not enough: the agent must also be able to report its selected pair, which
// the 0 result stands for.
bool linked(VNetIceAgent* a) {
    const uint32_t st = vnet_ice_agent_state(a);
    char kind[16];
    return (st == VNET_ICE_STATE_CONNECTED || st == VNET_ICE_STATE_COMPLETED) &&
           vnet_ice_agent_selected_info(a, kind, sizeof kind, nullptr, 0, nullptr, 0) == 0;
}

}  // namespace

namespace {

// The STUN check from a thread that moved into the named namespace (a thread's network
// namespace is its own; the sockets it makes stay in it).
bool stun_answers_in(const std::string& netns, int port, int timeout_ms) {
    if (netns.empty()) return stun_answers(port, timeout_ms);
    bool answered = false;
    // setns moves only the calling thread, so a short-lived thread keeps the caller in its own
    // namespace. If the open or setns fails, answered stays false. The join must come before
    // answered is read, as the thread writes it by reference.
    std::thread check([&] {
        const int fd = open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        if (setns(fd, CLONE_NEWNET) == 0) answered = stun_answers(port, timeout_ms);
        close(fd);
    });
    check.join();
    return answered;
}

}  // namespace

bool vnet_test_turn_start(VNetTestTurn* t, int base, int span, const std::string& netns) {
    // With a namespace the base port is taken as it is: a search from this thread would look at
    // the caller's ports, not at those inside.
    t->port = netns.empty() ? vnet_udp_find_free_port(base, 10) : base;
    if (t->port < 0) return false;
    // The first ten ports are kept apart from the relay range: base 5000 with span 40 gives relays
    // 5010 to 5039. The span must therefore be greater than 10.
    t->min_port = base + 10;
    t->max_port = base + span - 1;
    t->dir = pellory_test_temp_dir("turn");
    t->log_path = t->dir + "/turnserver.log";
    // The -n flag makes coturn ignore configuration files, so these arguments alone decide its
    // setup. Loopback peers must be allowed explicitly, because coturn refuses them by default and
    // these tests run on 127.0.0.1. Logging to stdout brings the log into log_path through the
    // spawn below.
    const std::vector<std::string> argv = {VNET_TURNSERVER,
                                           "-n",
                                           "-L",
                                           "127.0.0.1",
                                           "-E",
                                           "127.0.0.1",
                                           "--listening-port",
                                           std::to_string(t->port),
                                           "--min-port",
                                           std::to_string(t->min_port),
                                           "--max-port",
                                           std::to_string(t->max_port),
                                           "-a",
                                           "-u",
                                           t->user + ":" + t->pass,
                                           "-r",
                                           "pellory.test",
                                           "--no-tls",
                                           "--no-dtls",
                                           "--no-cli",
                                           "--allow-loopback-peers",
                                           "--log-file",
                                           "stdout",
                                           "--pidfile",
                                           t->dir + "/turnserver.pid",
                                           "--userdb",
                                           t->dir + "/turndb"};
    std::vector<std::string> command = argv;
    if (!netns.empty()) {
        const char* ip = access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
        command.insert(command.begin(), {ip, "netns", "exec", netns});
    }
    t->pid = platform_spawn_process(command, t->log_path);
    if (t->pid < 0) return false;
    if (stun_answers_in(netns, t->port, 10000)) return true;
    // A server that never answered is ended here, so a failed start leaves no child behind and pid
    // is back at -1.
    vnet_test_turn_stop(t);
    return false;
}

void vnet_test_turn_stop(VNetTestTurn* t) {
    if (t->pid > 0) platform_stop_process(t->pid, 3000);
    t->pid = -1;
}

// The agent keeps this object's address as its callback argument, so the peer must stay where it
// is for as long as the agent lives.
VNetTestIcePeer::VNetTestIcePeer(const VNetIceConfig& config) {
    agent = vnet_ice_agent_create(&config, collect, this);
}

// Runs before the members are destroyed, so out still exists if the agent emits a signal while it
// shuts down.
VNetTestIcePeer::~VNetTestIcePeer() {
    vnet_ice_agent_destroy(agent);
}

std::vector<std::string> VNetTestIcePeer::texts(uint32_t type) const {
    std::vector<std::string> r;
    for (const VNetIceSignal& s : out)
        if (s.type == type) r.emplace_back(s.text);
    return r;
}

std::vector<std::string> VNetTestIcePeer::candidate_lines() const {
    std::vector<std::string> r;
    for (const VNetIceSignal& s : out) {
        if (s.type == VNET_ICE_SIGNAL_LOCAL_CANDIDATE) r.emplace_back(s.text);
        if (s.type != VNET_ICE_SIGNAL_LOCAL_DESCRIPTION) continue;
        std::string text = s.text;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find_first_of("\r\n", at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            if (line.rfind("a=candidate:", 0) == 0) r.push_back(line);
            // Steps over one separator only. After a line ending in \r\n the next round starts at
            // \n and yields an empty line, which the prefix test drops.
            at = end + 1;
        }
    }
    return r;
}

VNetIceSignal vnet_test_as_remote(const VNetIceSignal& local) {
    VNetIceSignal s = local;
    if (s.type == VNET_ICE_SIGNAL_LOCAL_DESCRIPTION) s.type = VNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
    if (s.type == VNET_ICE_SIGNAL_LOCAL_CANDIDATE) s.type = VNET_ICE_SIGNAL_REMOTE_CANDIDATE;
    return s;
}

bool vnet_test_ice_pump_until(VNetTestIcePeer* a, VNetTestIcePeer* b, int timeout_ms, bool (*done)(void*),
                              void* user) {
    const uint64_t end = vnet_os_monotonic_ms() + static_cast<uint64_t>(timeout_ms);
    // The deadline is tested after done, so even a timeout of 0 gives one full round of polling
    // and carrying.
    for (;;) {
        vnet_ice_agent_poll(a->agent);
        vnet_ice_agent_poll(b->agent);
        carry(a, b);
        carry(b, a);
        if (done(user)) return true;
        if (vnet_os_monotonic_ms() >= end) return false;
        vnet_os_sleep_micros(2000);
    }
}

bool vnet_test_ice_connect(VNetTestIcePeer* a, VNetTestIcePeer* b, int timeout_ms) {
    VNetTestIcePeer* both[2] = {a, b};
    return vnet_test_ice_pump_until(
        a, b, timeout_ms,
        [](void* u) {
            // A lambda without captures is needed to convert to the plain function pointer, so
            // both peers travel through the user pointer.
            auto** p = static_cast<VNetTestIcePeer**>(u);
            return linked(p[0]->agent) && linked(p[1]->agent);
        },
        both);
}

VNetIceConfig vnet_test_ice_config(void) {
    VNetIceConfig c{};
    c.bind_address = "127.0.0.1";
    return c;
}

VNetIceConfig vnet_test_ice_turn_config(const VNetTestTurn& turn) {
    VNetIceConfig c = vnet_test_ice_config();
    c.turn_host = "127.0.0.1";
    // The port is copied now, so build the config after the server has started.
    c.turn_port = static_cast<uint16_t>(turn.port);
    c.turn_user = turn.user.c_str();
    c.turn_pass = turn.pass.c_str();
    return c;
}
