// A round-trip probe toward one peer over an ICE agent of its own, with signalling of its own
// through the lobby, so that the lobby can show a member's latency and the kind of path. The
// offering side (the config's gather_early) pings every 250 ms with "VNETIR2" datagrams; the
// other side only answers. The smallest round trip seen is kept. When TURN is configured and
// the path has not connected 3.5 s after the start, the agent restarts once in force-relay mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/vnet/vnet_ice_agent.h"

#define VNET_ICE_RTT_MAGIC "VNETIR2"

struct VNetIceRtt;

// ---- vnet_ice_rtt.cpp -------------------------------------------------------------------
// Creates the probe and its agent and starts gathering; the path is "pending". 0, or -1 with
// *out null.
int vnet_ice_rtt_open(VNetIceRtt** out, const VNetIceConfig* config, VNetIceEmitFn emit, void* user);
// Destroys the agent and the record and clears the pointer.
void vnet_ice_rtt_close(VNetIceRtt** probe);
void vnet_ice_rtt_push_signal(VNetIceRtt* probe, const VNetIceSignal* signal);
// One step of the lobby loop; never waits.
void vnet_ice_rtt_pump(VNetIceRtt* probe);
uint32_t vnet_ice_rtt_state(const VNetIceRtt* probe);
// The smallest round trip in ms, -1 while none (or for a null probe).
int32_t vnet_ice_rtt_ms(const VNetIceRtt* probe);
uint32_t vnet_ice_rtt_samples(const VNetIceRtt* probe);
// "pending", "failed" or the selected path's kind; "none" for a null probe.
void vnet_ice_rtt_selected_path(const VNetIceRtt* probe, char* text, size_t size);
