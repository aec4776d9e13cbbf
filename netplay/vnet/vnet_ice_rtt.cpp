/*
 * Measures the round-trip time to one peer over an ICE agent that it owns. Open creates the agent
 * and starts gathering; the owner then passes in remote signals and calls pump regularly, which
 * drives everything else: emitting local signals, a single restart through the relay when no link
 * forms in time, answering pings and sending its own. The getters just read what the last pumps
 * left behind.
 */
#include "netplay/vnet/vnet_ice_rtt.h"

#include <cstdio>
#include <new>

#include "netplay/vnet/vnet_platform.h"

namespace {

constexpr uint64_t k_fallback_ms = 3500;
constexpr uint64_t k_ping_interval_ms = 250;

}  // namespace

struct VNetIceRtt {
    VNetIceAgent* agent;
    uint8_t pinger;
    // -1 until a sample arrives, then the smallest since the open or the relay restart.
    int32_t rtt_ms;
    uint32_t samples;
    // Starts at 0, so the first pump that finds a link pings at once.
    uint64_t next_ping_ms;
    uint64_t start_ms;
    uint8_t fallback_done;
    char path[16];
};

namespace {

void set_path(VNetIceRtt* r, const char* text) {
    std::snprintf(r->path, sizeof r->path, "%s", text);
}

bool linked(uint32_t state) {
    return state == VNET_ICE_STATE_CONNECTED || state == VNET_ICE_STATE_COMPLETED;
}

// Keeps the minimum, as delays only ever add to the path's true time: samples 40, 32, 37 leave
// rtt_ms at 32 and samples at 3.
void take_sample(int32_t sample, void* user) {
    auto* r = static_cast<VNetIceRtt*>(user);
    if (r->rtt_ms < 0 || sample < r->rtt_ms) r->rtt_ms = sample;
    r->samples++;
}

}  // namespace

int vnet_ice_rtt_open(VNetIceRtt** out, const VNetIceConfig* config, VNetIceEmitFn emit, void* user) {
    if (!out) return -1;
    *out = nullptr;
    if (!config) return -1;
    auto* r = new (std::nothrow) VNetIceRtt();
    if (!r) return -1;
    r->agent = vnet_ice_agent_create(config, emit, user);
    // Gathering can already call `emit`, while `*out` is still null, so the callback must not
    // reach for the probe through it.
    if (!r->agent || vnet_ice_agent_start_gathering(r->agent) != 0) {
        vnet_ice_agent_destroy(r->agent);
        delete r;
        return -1;
    }
    // The early gatherer pings; the other side just answers.
    r->pinger = config->gather_early ? 1 : 0;
    r->rtt_ms = -1;
    r->start_ms = vnet_os_monotonic_ms();
    set_path(r, "pending");
    *out = r;
    return 0;
}

void vnet_ice_rtt_close(VNetIceRtt** probe) {
    if (!probe || !*probe) return;
    vnet_ice_agent_destroy((*probe)->agent);
    delete *probe;
    *probe = nullptr;
}

void vnet_ice_rtt_push_signal(VNetIceRtt* probe, const VNetIceSignal* signal) {
    if (probe) vnet_ice_agent_push_signal(probe->agent, signal);
}

void vnet_ice_rtt_pump(VNetIceRtt* probe) {
    VNetIceRtt* r = probe;
    if (!r || !r->agent) return;
    vnet_ice_agent_poll(r->agent);
    uint32_t state = vnet_ice_agent_state(r->agent);
    const uint64_t now = vnet_os_monotonic_ms();
    if (!r->fallback_done && !vnet_ice_agent_is_force_relay(r->agent) && vnet_ice_agent_has_turn(r->agent) &&
        !linked(state)) {
        if (state == VNET_ICE_STATE_FAILED) {
            set_path(r, "failed");
            return;
        }
        // Opened at 1000, a pump at 4499 still waits and one at 4500 restarts.
        if (now - r->start_ms < k_fallback_ms) return;
        const int restarted = vnet_ice_agent_restart_force_relay(r->agent);
        // Set even if the restart failed, so it is tried once per probe.
        r->fallback_done = 1;
        if (restarted == 0) {
            r->start_ms = now;
            r->rtt_ms = -1;
            r->samples = 0;
            set_path(r, "pending");
        }
        // The restart outdates `state`, so poll and read it again before the branches below.
        vnet_ice_agent_poll(r->agent);
        state = vnet_ice_agent_state(r->agent);
    }
    if (linked(state)) {
        vnet_ice_agent_selected_info(r->agent, r->path, sizeof r->path, nullptr, 0, nullptr, 0);
        // Empties the receive ring, so no other traffic can share this agent.
        vnet_ice_probe_serve(r->agent, VNET_ICE_RTT_MAGIC, now, take_sample, r);
        if (r->pinger && now >= r->next_ping_ms) {
            vnet_ice_probe_send(r->agent, VNET_ICE_RTT_MAGIC, 'P', now, 0);
            r->next_ping_ms = now + k_ping_interval_ms;
        }
    } else if (state == VNET_ICE_STATE_FAILED) {
        set_path(r, "failed");
    }
}

uint32_t vnet_ice_rtt_state(const VNetIceRtt* probe) {
    return probe ? vnet_ice_agent_state(probe->agent) : 0;
}

int32_t vnet_ice_rtt_ms(const VNetIceRtt* probe) {
    return probe ? probe->rtt_ms : -1;
}

uint32_t vnet_ice_rtt_samples(const VNetIceRtt* probe) {
    return probe ? probe->samples : 0;
}

void vnet_ice_rtt_selected_path(const VNetIceRtt* probe, char* text, size_t size) {
    if (!text || size == 0) return;
    const char* path = !probe ? "none" : probe->path[0] ? probe->path : "pending";
    std::snprintf(text, size, "%s", path);
}
