// The pump's steps that drive the engine's pre-launch paths, the mod transfer and the latency
// probes. This build runs none of them: no host relay or hub is created, no transfer or probe
// is ever opened, and no room is entered that would start the seat pings, so each step finds
// nothing to do.
#include "netplay/vnet_lobby_client_internal.h"

void lobby_pump_host_paths(void) {}

void lobby_pump_mod_transfer(void) {}

void lobby_pump_automatch_probe(void) {}

void lobby_pump_list_probes(void) {}

void lobby_clear_list_probes(void) {}

void lobby_pump_seat_ping(void) {}
