// The pump's steps for the latency probes. This build runs none of them: no probe is ever
// opened, so each step finds nothing to do. (The host relay, the hub and the seat pings are the
// signalling module's, the mod transfer its own module's.)
#include "netplay/vnet_lobby_client_internal.h"

void lobby_pump_automatch_probe(void) {}

void lobby_pump_list_probes(void) {}

void lobby_clear_list_probes(void) {}
