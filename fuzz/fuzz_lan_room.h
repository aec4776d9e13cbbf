// The bounds every LAN room record keeps, whether read from the room file or taken from the wire.
#pragma once

#include "fuzz/fuzz_support.h"
#include "netplay/vnet_lan_lobby.h"

// Texts terminated within their fields, flags 0 or 1, delay 2..20 and prediction 2..16.
inline void fuzz_check_lan_room(const VNetLanRoom& r) {
    FUZZ_CHECK(fuzz_terminated(r.room_name) && fuzz_terminated(r.game_name) &&
               fuzz_terminated(r.game_version) && fuzz_terminated(r.host_endpoint) &&
               fuzz_terminated(r.host_name) && fuzz_terminated(r.guest_name) && fuzz_terminated(r.password) &&
               fuzz_terminated(r.mod_set));
    FUZZ_CHECK((r.started == 0 || r.started == 1) && (r.host_seat == 0 || r.host_seat == 1));
    FUZZ_CHECK(r.rollback == 0 || r.rollback == 1);
    FUZZ_CHECK(r.input_delay >= 2 && r.input_delay <= 20 && r.prediction >= 2 && r.prediction <= 16);
}
