// What the ICE tests stand on: a coturn server started as a child process on 127.0.0.1 (STUN and
// TURN with one long-term user), stopped by its process id, and a test peer that owns one agent
// and collects the signals it emits, with a loop that carries signals between two peers the way
// a lobby would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_ice_agent.h"

struct VNetTestTurn {
    int64_t pid = -1;
    int port = 0;                    // STUN and TURN
    int min_port = 0, max_port = 0;  // relay allocations
    std::string dir;
    std::string log_path;
    std::string user = "pellory";
    std::string pass = "turn-secret";
};

// Starts coturn with ports taken from [base, base + span); true once it answers a STUN binding
// request on 127.0.0.1:port. With a named network namespace (`ip netns` name) it runs, and is
// asked, inside that namespace. Its files, its log among them, lie in a temporary folder of the
// running test, which a failure keeps.
bool vnet_test_turn_start(VNetTestTurn* t, int base, int span, const std::string& netns = "");
void vnet_test_turn_stop(VNetTestTurn* t);

// One agent and the signals it emitted, in order.
struct VNetTestIcePeer {
    VNetIceAgent* agent = nullptr;
    std::vector<VNetIceSignal> out;
    size_t delivered = 0;  // signals of `out` already handed to the other side

    explicit VNetTestIcePeer(const VNetIceConfig& config);
    ~VNetTestIcePeer();
    VNetTestIcePeer(const VNetTestIcePeer&) = delete;
    VNetTestIcePeer& operator=(const VNetTestIcePeer&) = delete;

    // Every emitted text of a type, in order.
    std::vector<std::string> texts(uint32_t type) const;
    // Every candidate line this peer signalled (in descriptions and trickled).
    std::vector<std::string> candidate_lines() const;
};

// A local signal as the far side receives it (1 becomes 2, 3 becomes 4).
VNetIceSignal vnet_test_as_remote(const VNetIceSignal& local);
// Polls both peers and hands each one's new signals to the other until both are connected or
// completed with a selected pair (true) or `timeout_ms` passed (false).
bool vnet_test_ice_connect(VNetTestIcePeer* a, VNetTestIcePeer* b, int timeout_ms);
// Polls `peer` and carries signals until `done` says so or the time is over.
bool vnet_test_ice_pump_until(VNetTestIcePeer* a, VNetTestIcePeer* b, int timeout_ms, bool (*done)(void*),
                              void* user);
// A VNetIceConfig bound to 127.0.0.1 with nothing else set.
VNetIceConfig vnet_test_ice_config(void);
// The same with `turn` as its TURN server (the texts point into `turn`).
VNetIceConfig vnet_test_ice_turn_config(const VNetTestTurn& turn);
