// The pump's steps for the mod transfer and the latency probes. This build runs none of them:
// no transfer or probe is ever opened, so each step finds nothing to do. (The host relay, the
// hub and the seat pings are the signalling module's.)
#include "netplay/vnet_lobby_client_internal.h"

void lobby_pump_mod_transfer(void) {}

void lobby_pump_automatch_probe(void) {}

void lobby_pump_list_probes(void) {}

void lobby_clear_list_probes(void) {}
