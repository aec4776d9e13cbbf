// The pump's step for the mod transfer. This build runs none: no transfer is ever opened, so the
// step finds nothing to do. (The host relay, the hub and the seat pings are the signalling
// module's; the probes are the list and automatch modules'.)
#include "netplay/vnet_lobby_client_internal.h"

void lobby_pump_mod_transfer(void) {}
